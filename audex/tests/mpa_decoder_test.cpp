// Audex on hand-built layer I frames: requantisation, intensity stereo, frame
// sync, CRC, free format, side information and the two interface forms.
#include "audex/audex.h"
#include "audex/src/layer3_tables.h"
#include "audex/tests/mpa_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

namespace {

using namespace audex::test;

constexpr size_t kLayer1StereoSamples = 384 * 2;

// A frame whose sub-band 0 holds the same code in every sample of each channel.
Layer1Frame constantFrame(unsigned bits, uint32_t code, unsigned scaleIndex) {
    // Layer1Band defaults leave every other sub-band at 0 bits, so buildLayer1Frame writes
    // allocation 0 for them and no scale factors or samples; only sub-band 0 carries signal.
    Layer1Frame frame;
    // The default mode is 0 (stereo, bound 32), so both channels get their own allocation, scale
    // factor and codes for sub-band 0.
    for (auto& channel : frame.bands) {
        channel[0].bits = bits;
        channel[0].scaleIndex = scaleIndex;
        std::fill(std::begin(channel[0].codes), std::end(channel[0].codes), code);
    }
    return frame;
}

// Several copies are needed because the synthesis filter starts from empty history; only later
// frames show the steady level.
std::vector<uint8_t> repeatFrame(const std::vector<uint8_t>& frame, int count) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < count; ++i) append(stream, frame);
    return stream;
}

// A varied frame: a few sub-bands with pseudo-random codes.
Layer1Frame variedFrame(uint32_t seed, unsigned mode = 0) {
    // A fixed seed makes the frame reproducible, so two builds from the same seed are
    // byte-identical and their decodes can be compared exactly.
    std::mt19937 random(seed);
    Layer1Frame frame;
    frame.mode = mode;
    for (unsigned ch = 0; ch < 2; ++ch)
        for (unsigned sb = 0; sb < 10; ++sb) {
            Layer1Band& band = frame.bands[ch][sb];
            // Allocations range over 2 to 8 bits per sample.
            band.bits = 2 + random() % 7;
            // Scale factor indices range over 6 to 25.
            band.scaleIndex = 6 + random() % 20;
            // The modulus keeps each code below the all-ones value: with 3 bits, codes run 0..6
            // and 7 is never written.
            for (auto& code : band.codes) code = random() % ((1u << band.bits) - 1);
        }
    return frame;
}

TEST(MpaDecoderLayer1, ConstantSubbandZeroDecodesToItsRequantisedLevel) {
    // Sub-band 0 with a constant value gives a constant output once the filter
    // history is full; the level is C (s''' + D) times the scale factor.
    struct Case {
        unsigned bits;
        uint32_t code;
        unsigned scaleIndex;
        // The level is relative to full scale 1; the check multiplies it by 32768 to get int16
        // units.
        double level; // full scale = 1
    };
    // Each level is (2·code − (2^bits − 2)) / (2^bits − 1) times 2^(1 − scaleIndex/3). For
    // example, bits 4 and code 14 give (28 − 14)/15 = 14/15, and scale index 3 gives 2^0 = 1.
    const Case cases[] = {
        {4, 14, 3, 14.0 / 15.0},             // largest 4-bit code, scale factor 1.0
        {4, 0, 3, -14.0 / 15.0},             // smallest code
        {4, 7, 3, 0.0},                      // mid code
        {2, 2, 6, 2.0 / 3.0 * 0.5},          // 3-level quantiser, scale factor 0.5
        {6, 40, 4, 18.0 / 63.0 * 0.7937005}, // scale factor 2^(1 - 4/3)
        {15, 1000, 5, (2000.0 - 32766.0) / 32767.0 * 0.6299605},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " code " << c.code << " scale " << c.scaleIndex);
        // Four 448-byte frames (448 kbit/s at 48 kHz) fit in one 4096-byte chunk, so the whole
        // stream is handed over at once.
        const auto result = decodeInChunks(repeatFrame(buildLayer1Frame(constantFrame(c.bits, c.code, c.scaleIndex)), 4), 4096);
        ASSERT_EQ(result.frames.size(), 4u);
        // The fourth frame is checked because the earlier ones still carry the filter's start-up
        // from empty history.
        const auto& settled = result.frames[3].pcm;
        ASSERT_EQ(settled.size(), kLayer1StereoSamples);
        for (size_t i = 0; i < settled.size(); ++i)
            ASSERT_NEAR(settled[i], c.level * 32768.0, 4.0) << "sample " << i;
    }
}

TEST(MpaDecoderLayer1, IntensityBandsShareSamplesWithOwnScaleFactors) {
    // Joint stereo with bound 4: sub-band 6 is coded once; the right channel's
    // scale factor is half the left one (3 index steps = 2^-1).
    Layer1Frame frame = variedFrame(7, 1);
    // In joint stereo, mode extension 0 gives bound 4·(0+1) = 4, so sub-band 6 lies above the
    // bound and is coded once for both channels.
    frame.modeExtension = 0;
    // Every sub-band except 6 is cleared, so any output comes from that single shared band.
    for (unsigned sb = 0; sb < 32; ++sb)
        if (sb != 6) frame.bands[0][sb].bits = frame.bands[1][sb].bits = 0;
    // Above the bound, the builder takes the allocation from channel 0 (bitsOf) and writes codes
    // only for channel 0, but it writes a scale factor for each channel.
    frame.bands[0][6].bits = 8;
    frame.bands[0][6].scaleIndex = 6;
    // Index 6 gives 2^(1−2) = 0.5 and index 9 gives 2^(1−3) = 0.25, so the right channel is
    // exactly half the left.
    frame.bands[1][6].scaleIndex = 9;
    const auto pcm = decodeInChunks(repeatFrame(buildLayer1Frame(frame), 3), 4096).pcm();
    ASSERT_EQ(pcm.size(), 3 * kLayer1StereoSamples);
    int loudest = 0;
    // Samples are interleaved left, right, so i steps over pairs.
    for (size_t i = 0; i < pcm.size(); i += 2) {
        // The tolerance of 1 allows for each channel's independent rounding to int16.
        ASSERT_NEAR(pcm[i + 1], pcm[i] / 2.0, 1.0) << "sample pair " << i / 2;
        loudest = std::max(loudest, std::abs(int(pcm[i])));
    }
    // Without this check, an all-zero output would satisfy the halving test trivially.
    EXPECT_GT(loudest, 1000); // the band is really there
}

// Sampling indices 0, 1 and 2 map to 44100, 48000 and 32000 Hz, and mode 3 (single channel) is the
// only one with one channel.
TEST(MpaDecoderLayer1, ReportsFormatOfEachFrame) {
    struct Case {
        unsigned samplingIndex, mode;
        uint32_t rate, channels;
    };
    const Case cases[] = {{0, 0, 44100, 2}, {1, 3, 48000, 1}, {2, 2, 32000, 2}, {1, 1, 48000, 2}};
    for (const Case& c : cases) {
        Layer1Frame frame = variedFrame(3, c.mode);
        frame.samplingIndex = c.samplingIndex;
        // At 44.1 kHz, layer1FrameBytes truncates 12·448000/44100 to 121 slots, so the frame is
        // 484 bytes with the padding bit always 0.
        const auto result = decodeInChunks(buildLayer1Frame(frame), 4096);
        ASSERT_EQ(result.frames.size(), 1u) << "sampling index " << c.samplingIndex;
        EXPECT_EQ(result.frames[0].samplingRate, c.rate);
        EXPECT_EQ(result.frames[0].channels, c.channels);
        // The sample count is 384 per channel, interleaved.
        EXPECT_EQ(result.frames[0].pcm.size(), 384 * c.channels);
    }
}

TEST(MpaDecoderSync, ChunkSizeDoesNotChangeTheOutput) {
    std::vector<uint8_t> stream;
    // Frames alternate between stereo and joint stereo; in joint stereo, sub-bands 4 to 9 are
    // coded once per the builder's bound of 4.
    for (uint32_t i = 0; i < 6; ++i) append(stream, buildLayer1Frame(variedFrame(i, i % 2 ? 1 : 0)));
    // A single chunk holding the whole stream gives the reference output.
    const auto whole = decodeInChunks(stream, stream.size());
    ASSERT_EQ(whole.frames.size(), 6u);
    // One-byte chunks split every header and field across reads; 7 does not divide the 448-byte
    // frame length, so frame starts fall at different offsets within chunks.
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)})
        EXPECT_EQ(decodeInChunks(stream, chunk).pcm(), whole.pcm()) << "chunks of " << chunk;
}

TEST(MpaDecoderSync, SkipsGarbageAndFramesOfOtherVersions) {
    const auto first = buildLayer1Frame(variedFrame(1));
    const auto second = buildLayer1Frame(variedFrame(2));
    auto otherVersion = buildLayer1Frame(variedFrame(9));
    otherVersion[1] &= ~0x08; // ID 0: the low sampling frequencies of ISO/IEC 13818-3

    std::vector<uint8_t> clean;
    append(clean, first);
    append(clean, second);
    // Sync words followed by a bit rate index 15, ID 0 twice, and a reserved
    // sampling frequency.
    std::vector<uint8_t> dirty = {0x00, 0xFF, 0xFF, 0xF2, 0x00, 0xFF, 0xF0, 0x55, 0xFF, 0xFE, 0x0C, 0x00};
    // The valid frames come only after the leading bytes, so the decoder has to reject each false
    // sync candidate and keep searching.
    append(dirty, first);
    // The frame with ID cleared must produce no write at all, since the frame count has to stay 2.
    append(dirty, otherVersion);
    append(dirty, second);
    std::vector<uint8_t> garbageTail = {0xFF, 0xFB, 0x90};
    // Three bytes are fewer than a four-byte header, so the stream ends inside a header that can
    // never complete.
    append(dirty, garbageTail);

    const auto expected = decodeInChunks(clean, 4096);
    ASSERT_EQ(expected.frames.size(), 2u);
    // One-byte chunks also make the resynchronisation work byte by byte across reads.
    for (size_t chunk : {size_t(1), size_t(4096)}) {
        const auto result = decodeInChunks(dirty, chunk);
        ASSERT_EQ(result.frames.size(), 2u) << "chunks of " << chunk;
        EXPECT_EQ(result.pcm(), expected.pcm());
    }
}

TEST(MpaDecoderSync, FreeFormatFramesDecodeLikeFixedRateOnes) {
    // The layer I payload does not depend on the bit rate, so the same frames
    // in free format (length found from the next header) decode identically.
    std::vector<uint8_t> fixed, free;
    for (uint32_t i = 0; i < 4; ++i) {
        Layer1Frame frame = variedFrame(20 + i);
        // At 48 kHz, index 12 gives 12·384000/48000 = 96 slots of 4 bytes, so 384 bytes; this
        // matches freeFormatBytes below, and the two streams differ only in the bit rate field.
        frame.bitrateIndex = 12; // 384 kbit/s at 48 kHz: 384 bytes
        append(fixed, buildLayer1Frame(frame));
        frame.bitrateIndex = 0;
        frame.freeFormatBytes = 384;
        append(free, buildLayer1Frame(frame));
    }
    const auto expected = decodeInChunks(fixed, 4096);
    ASSERT_EQ(expected.frames.size(), 4u);
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
        const auto result = decodeInChunks(free, chunk);
        ASSERT_EQ(result.frames.size(), 4u) << "chunks of " << chunk;
        EXPECT_EQ(result.pcm(), expected.pcm());
    }
}

// The second frame keeps only half its bytes, so it must produce no write at all, not a partial
// one.
TEST(MpaDecoderSync, FrameCutShortAtEndOfInputIsDropped) {
    std::vector<uint8_t> stream;
    append(stream, buildLayer1Frame(variedFrame(4)));
    auto last = buildLayer1Frame(variedFrame(5));
    last.resize(last.size() / 2);
    append(stream, last);
    // Seven-byte chunks mean the truncated frame ends partway through a chunk read, not at a chunk
    // boundary.
    EXPECT_EQ(decodeInChunks(stream, 7).frames.size(), 1u);
}

TEST(MpaDecoderSync, LayerThreeFramesWithoutSpectrumDecodeToFullLengthSilence) {
    // 128 kbit/s at 44.1 kHz stereo: 417 bytes, side information all zero
    // (no Huffman bits at all): every frame is 1152 silent samples per channel.
    std::vector<uint8_t> frame(417, 0);
    // Zeros after the header make main_data_begin 0 and every granule's part2_3_length 0, so no
    // spectral data is read.
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x44;
    // Hundred-byte chunks split each 417-byte frame over five reads.
    const auto result = decodeInChunks(repeatFrame(frame, 3), 100);
    ASSERT_EQ(result.frames.size(), 3u);
    for (const auto& decoded : result.frames) {
        ASSERT_EQ(decoded.pcm.size(), 1152u * 2);
        EXPECT_EQ(decoded.samplingRate, 44100u);
        EXPECT_EQ(decoded.channels, 2u);
        EXPECT_TRUE(std::all_of(decoded.pcm.begin(), decoded.pcm.end(), [](int16_t v) { return v == 0; }));
    }
}

// An empty frame also counts as silent, since all_of is true on an empty range; the corrupt CRC
// case relies on this with its 0-sample frames.
bool silent(const DecodedFrame& frame) {
    return std::all_of(frame.pcm.begin(), frame.pcm.end(), [](int16_t v) { return v == 0; });
}

// Main data of a frame: `lead` zero bytes, then two one-line granules.
std::vector<uint8_t> oneLineMainData(size_t lead = 0) {
    // Lead bytes position the granule data: with lead = 396 − 40 = 356, the six granule bits sit
    // in byte 356, the first of the last 40 bytes of a frame's 396-byte main data region.
    BitWriter bits;
    for (size_t i = 0; i < lead; ++i) bits.put(0, 8);
    putOneLineGranule(bits);
    // Two 3-bit granules fill 6 bits, so the result is lead + 1 bytes.
    putOneLineGranule(bits);
    return bits.bytes();
}

TEST(MpaDecoderLayer3, MainDataIsTakenFromTheReservoirOfEarlierFrames) {
    // Frame 2's granules are either in its own main data or in the last bytes
    // of frame 1's (main_data_begin counts back from frame 2's main data);
    // frame 1 itself is silent either way, so both streams must decode alike.
    const Layer3MonoGranule silentGranules[2] = {};
    const Layer3MonoGranule toneGranules[2] = {oneLineGranule(), oneLineGranule()};
    // Frame 2's main_data_begin of 40 points at byte 356 of frame 1's main data, where
    // oneLineMainData(356) put the granule bits.
    const size_t back = 40;
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
        SCOPED_TRACE(testing::Message() << "chunks of " << chunk);
        std::vector<uint8_t> own, reservoir;
        append(own, buildLayer3MonoFrame(0, silentGranules, {}));
        append(own, buildLayer3MonoFrame(0, toneGranules, oneLineMainData()));
        append(reservoir, buildLayer3MonoFrame(0, silentGranules, oneLineMainData(kLayer3MonoMainDataBytes - back)));
        // Frame 2 carries no main data of its own, so its region is only zero padding and the tone
        // can come only from frame 1's bytes.
        append(reservoir, buildLayer3MonoFrame(back, toneGranules, {}));
        const auto expected = decodeInChunks(own, chunk);
        const auto result = decodeInChunks(reservoir, chunk);
        ASSERT_EQ(expected.frames.size(), 2u);
        ASSERT_EQ(result.frames.size(), 2u);
        EXPECT_TRUE(silent(expected.frames[0]));
        // Without an audible second frame, equality of the two streams would prove nothing.
        ASSERT_FALSE(silent(expected.frames[1])) << "the one-line granules must be audible";
        EXPECT_EQ(result.pcm(), expected.pcm());
    }
}

TEST(MpaDecoderLayer3, MainDataNotInTheReservoirDecodesAsSilenceOfFullLength) {
    // Main data before the start of the stream, or before a gap (bytes that
    // are not frames), cannot be decoded: silence of the frame's length, not
    // samples made of whatever the reservoir holds.
    const Layer3MonoGranule silentGranules[2] = {};
    const Layer3MonoGranule toneGranules[2] = {oneLineGranule(), oneLineGranule()};
    const size_t back = 40;
    const auto first = buildLayer3MonoFrame(0, silentGranules, oneLineMainData(kLayer3MonoMainDataBytes - back));
    const auto referring = buildLayer3MonoFrame(back, toneGranules, {});
    // The standalone frame needs no earlier bytes, so it shows that decoding resumes after a
    // silenced frame.
    const auto standalone = buildLayer3MonoFrame(0, toneGranules, oneLineMainData());
    const std::vector<uint8_t> garbage = {0x00, 0x11, 0x22};

    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> pieces;
        std::vector<bool> silentFrames;
    };
    const Case cases[] = {
        {"reaching back before the start", {referring, standalone}, {true, false}},
        {"reaching back across a gap", {first, garbage, referring, standalone}, {true, true, false}},
        {"reaching back without a gap", {first, referring}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream;
        for (const auto& piece : c.pieces) append(stream, piece);
        // Each frame is mono, so 1152 int16 values per frame; garbage produces no frame, hence
        // three entries in the gap case.
        const auto result = decodeInChunks(stream, 7);
        ASSERT_EQ(result.frames.size(), c.silentFrames.size());
        for (size_t i = 0; i < c.silentFrames.size(); ++i) {
            EXPECT_EQ(result.frames[i].pcm.size(), 1152u) << "frame " << i;
            EXPECT_EQ(silent(result.frames[i]), c.silentFrames[i]) << "frame " << i;
        }
    }
}

TEST(MpaDecoderLayer3, CorruptSideInformationStaysWithinTheFrame) {
    // Lengths and counts beyond what the frame holds: each frame still gives
    // its full length, and Huffman data that runs past its granule is dropped.
    struct Case {
        const char* name;
        Layer3MonoGranule granule;
        bool expectSilence;
    };
    // Only the first case expects silence: its 288 big values need far more than the 3 bits its
    // part2_3_length allows. The random-payload cases check only that each frame keeps its full
    // length.
    const Case cases[] = {
        {"big_values beyond the granule's bits", {kOneLineGranuleBits, 288, 210, 1}, true},
        {"part2_3_length beyond the main data", {4095, 288, 210, 24}, false},
        {"largest global gain with escapes", {4095, 511, 255, 31}, false},
        {"unused code table 4", {kOneLineGranuleBits, 1, 210, 4}, false},
        {"unused code table 14", {kOneLineGranuleBits, 200, 210, 14}, false},
    };
    // A fixed seed keeps the random main data the same on every run.
    std::mt19937 random(77);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layer3MonoGranule granules[2] = {c.granule, c.granule};
        std::vector<uint8_t> payload = oneLineMainData();
        // Random bytes fill the whole 396-byte main data region so that overlong lengths and
        // escape tables have bits to consume.
        if (!c.expectSilence) { // random bits for the decoder to chew on
            payload.resize(kLayer3MonoMainDataBytes);
            for (auto& byte : payload) byte = uint8_t(random());
        }
        std::vector<uint8_t> stream;
        // Frames after the first use main_data_begin 100, so they also read from the previous
        // frame's bytes.
        for (int i = 0; i < 4; ++i) append(stream, buildLayer3MonoFrame(i ? 100 : 0, granules, payload));
        const auto result = decodeInChunks(stream, 4096);
        ASSERT_EQ(result.frames.size(), 4u);
        for (const auto& frame : result.frames) {
            ASSERT_EQ(frame.pcm.size(), 1152u);
            if (c.expectSilence) {
                EXPECT_TRUE(silent(frame));
            }
        }
    }
}

TEST(MpaDecoderLayer3, CrcCoversTheSideInformation) {
    const Layer3MonoGranule toneGranules[2] = {oneLineGranule(), oneLineGranule()};
    struct Case {
        bool corrupt;
        size_t expectedSamples;
    };
    // A corrupt CRC must still produce one write per frame, but with no samples.
    for (const Case c : {Case{false, 1152}, Case{true, 0}}) {
        SCOPED_TRACE(c.corrupt ? "corrupt CRC" : "matching CRC");
        const auto frame = buildLayer3MonoFrame(0, toneGranules, oneLineMainData(), true, c.corrupt);
        const auto result = decodeInChunks(repeatFrame(frame, 2), 4096);
        ASSERT_EQ(result.frames.size(), 2u);
        for (const auto& decoded : result.frames) {
            EXPECT_EQ(decoded.pcm.size(), c.expectedSamples);
            EXPECT_EQ(decoded.channels, 1u);
        }
        // Silence would mean that a frame with a matching CRC was discarded as well.
        if (!c.corrupt) {
            EXPECT_FALSE(silent(result.frames[1]));
        }
    }
}

TEST(MpaDecoderLayer3, HuffmanCodeTablesAreCompletePrefixCodes) {
    // A mistyped code word or length breaks either property.
    auto check = [](const audex::HuffmanCode* codes, size_t count) {
        double kraft = 0;
        for (size_t i = 0; i < count; ++i) {
            // Each code adds 2^−length to the Kraft sum; for example, lengths 1, 2 and 2 give 0.5
            // + 0.25 + 0.25 = 1.
            kraft += std::ldexp(1.0, -int(codes[i].length));
            // A code word must fit in its stated length.
            ASSERT_LT(codes[i].code, 1u << codes[i].length) << "entry " << i;
            for (size_t j = 0; j < count; ++j) {
                if (i == j || codes[j].length < codes[i].length) continue;
                // Shifting a code that is at least as long down to entry i's length exposes its
                // leading bits; a match means entry i is a prefix of it, or a duplicate when the
                // lengths are equal.
                const unsigned prefix = codes[j].code >> (codes[j].length - codes[i].length);
                ASSERT_NE(prefix, codes[i].code) << "entry " << i << " is a prefix of entry " << j;
            }
        }
        // The exact comparison holds because every term is a power of two, which a double sums
        // exactly while the lengths stay within its 53-bit mantissa.
        EXPECT_EQ(kraft, 1.0);
    };
    for (unsigned t = 0; t < 32; ++t) {
        SCOPED_TRACE(testing::Message() << "table " << t);
        const audex::PairCodeTable& table = audex::kPairCodeTables[t];
        // Table entries without codes are skipped; the others hold dimension² pairs.
        if (table.codes) check(table.codes, table.dimension * table.dimension);
    }
    for (unsigned t = 0; t < 2; ++t) {
        SCOPED_TRACE(testing::Message() << "count1 table " << t);
        // Both count1 tables code the 16 quadruples of 0/1 values.
        check(audex::kQuadCodeTables[t], 16);
    }
}

// Source object for the global form: hands out preset chunks with their own
// time stamps and records every write.
class RecordingSource : public CMpaDecoderSource {
  public:
    // Chunk holds one preset read: its bytes plus the time stamp, speed and flags reported with
    // it.
    struct Chunk {
        std::vector<uint8_t> bytes;
        uint64_t timeStamp;
        int32_t speed;
        uint32_t flags;
    };
    // Write holds one recorded decoder write, with the time stamp put back together from its two
    // halves.
    struct Write {
        uint32_t bytes;
        uint64_t timeStamp;
        int32_t speed;
        uint32_t flags;
    };
    std::vector<Chunk> chunks;
    std::vector<Write> writes;

    // Read hands out the next chunk and returns 0, or returns 1 once all chunks are used. The
    // returned pointer aims into `chunks`, so that vector must not change during a run.
    int Read(const uint8_t** chunk, uint32_t* length, uint64_t* timeStamp, int32_t* speed,
             uint32_t* flags) override {
        if (next_ >= chunks.size()) return 1;
        const Chunk& c = chunks[next_++];
        *chunk = c.bytes.data();
        *length = uint32_t(c.bytes.size());
        *timeStamp = c.timeStamp;
        *speed = c.speed;
        *flags = c.flags;
        return 0;
    }
    void Write(const int16_t*, uint32_t byteLength, uint32_t, uint32_t, uint32_t low, uint32_t high, int32_t speed,
               uint32_t flags) override {
        // The 64-bit stamp is rebuilt as high·2^32 + low; for example, 0x200000002 arrives as high
        // 2 and low 2.
        writes.push_back({byteLength, uint64_t(high) << 32 | low, speed, flags});
    }

  private:
    // next_ is the index of the next chunk that Read will hand out.
    size_t next_ = 0;
};

TEST(MpaDecoderSideInfo, WriteCarriesTheChunkInWhichTheFrameEnded) {
    const auto a = buildLayer1Frame(variedFrame(30));
    const auto b = buildLayer1Frame(variedFrame(31));
    RecordingSource source;
    // Frame a ends in the second chunk, frame b in the third.
    source.chunks.push_back({{a.begin(), a.begin() + 100}, 0x100000001ull, 10, 1});
    // The second chunk holds the tail of frame a and the first 50 bytes of frame b, so frame a
    // completes here.
    std::vector<uint8_t> middle(a.begin() + 100, a.end());
    middle.insert(middle.end(), b.begin(), b.begin() + 50);
    source.chunks.push_back({middle, 0x200000002ull, 20, 2});
    source.chunks.push_back({{b.begin() + 50, b.end()}, 0x300000003ull, -10, 3});
    ASSERT_EQ(MpaDecoderRun(&source), kMpaDecoderOk);
    ASSERT_EQ(source.writes.size(), 2u);
    // Frame a's write carries the second chunk's stamp, speed and flags, not those of the first
    // chunk in which it started.
    EXPECT_EQ(source.writes[0].timeStamp, 0x200000002ull);
    EXPECT_EQ(source.writes[0].speed, 20);
    EXPECT_EQ(source.writes[0].flags, 2u);
    EXPECT_EQ(source.writes[1].timeStamp, 0x300000003ull);
    EXPECT_EQ(source.writes[1].speed, -10);
    EXPECT_EQ(source.writes[1].flags, 3u);
    // The byte count is 768 samples × 2 bytes = 1536.
    EXPECT_EQ(source.writes[1].bytes, kLayer1StereoSamples * 2);
}

TEST(MpaDecoderCrc, MismatchSilencesOnlyThatFrame) {
    Layer1Frame good = variedFrame(40);
    good.crc = true;
    Layer1Frame bad = variedFrame(41);
    bad.crc = true;
    bad.corruptCrc = true;
    RecordingSource source;
    // Each frame arrives in its own chunk, so its time stamp identifies the frame in the writes.
    source.chunks.push_back({buildLayer1Frame(good), 1, 10, 0});
    source.chunks.push_back({buildLayer1Frame(bad), 2, 10, 0});
    source.chunks.push_back({buildLayer1Frame(good), 3, 10, 0});
    ASSERT_EQ(MpaDecoderRun(&source), kMpaDecoderOk);
    ASSERT_EQ(source.writes.size(), 3u);
    EXPECT_EQ(source.writes[0].bytes, kLayer1StereoSamples * 2);
    // The bad frame still gets a write, with 0 bytes but its own chunk's stamp, so timing stays
    // aligned.
    EXPECT_EQ(source.writes[1].bytes, 0u);
    EXPECT_EQ(source.writes[1].timeStamp, 2u);
    EXPECT_EQ(source.writes[2].bytes, kLayer1StereoSamples * 2);
}

TEST(MpaDecoderCrc, ProtectedFrameDecodesLikeUnprotectedOne) {
    Layer1Frame frame = variedFrame(42);
    const auto plain = decodeInChunks(buildLayer1Frame(frame), 4096);
    frame.crc = true;
    // With the same bit rate the frame length is unchanged, and the 16 CRC bits are the only
    // difference in the payload.
    const auto protectedResult = decodeInChunks(buildLayer1Frame(frame), 4096);
    ASSERT_EQ(protectedResult.frames.size(), 1u);
    EXPECT_EQ(protectedResult.pcm(), plain.pcm());
}

TEST(MpaDecoderInterface, RejectsMissingArguments) {
    EXPECT_EQ(MpaDecoderRun(nullptr), kMpaDecoderBadArgument);
    EXPECT_EQ(MpaDecoderRun2(nullptr, nullptr, nullptr), kMpaDecoderBadArgument);
    EXPECT_FALSE(MpaDecoderOpen2(nullptr, nullptr));
    MpaDecoderClose2(nullptr); // must be harmless
}

TEST(MpaDecoderInterface, EveryRunStartsWithFreshFilterHistory) {
    std::vector<uint8_t> stream;
    for (uint32_t i = 0; i < 3; ++i) append(stream, buildLayer1Frame(variedFrame(50 + i)));
    struct State {
        const std::vector<uint8_t>* stream;
        bool handedOut = false;
        std::vector<int16_t> pcm;
    } state{&stream, false, {}};
    // Read hands the whole stream out once and then returns 1 to end the run.
    auto read = [](HMPADECODER, void* user, const uint8_t** chunk, uint32_t* length) -> int {
        auto& s = *static_cast<State*>(user);
        if (s.handedOut) return 1;
        s.handedOut = true;
        *chunk = s.stream->data();
        *length = uint32_t(s.stream->size());
        return 0;
    };
    auto write = [](HMPADECODER, void* user, const int16_t* pcm, uint32_t bytes, uint32_t, uint32_t) {
        auto& s = *static_cast<State*>(user);
        // Each int16 sample is 2 bytes, so bytes / 2 gives the sample count.
        s.pcm.insert(s.pcm.end(), pcm, pcm + bytes / 2);
    };
    HMPADECODER decoder = nullptr;
    ASSERT_TRUE(MpaDecoderOpen2(&decoder, &state));
    MpaDecoderRun2(decoder, read, write);
    const auto firstRun = state.pcm;
    state.pcm.clear();
    // Re-arming the read feeds the same stream to the second run; any history left from the first
    // run would change its output.
    state.handedOut = false;
    MpaDecoderRun2(decoder, read, write);
    MpaDecoderClose2(decoder);
    ASSERT_EQ(firstRun.size(), 3 * kLayer1StereoSamples);
    EXPECT_EQ(state.pcm, firstRun);
    // The global context is reset the same way.
    state.pcm.clear();
    state.handedOut = false;
    // A null handle selects the global context; a read that ends at once must still let the run
    // finish with kMpaDecoderOk.
    auto globalRead = [](HMPADECODER, void*, const uint8_t**, uint32_t*) -> int { return 1; };
    EXPECT_EQ(MpaDecoderRun2(nullptr, globalRead, write), kMpaDecoderOk);
}

TEST(MpaDecoderRobustness, DamagedStreamsNeverOverrunOrMisreport) {
    // Truncations and flipped bits in every region of a valid stream: each
    // write must still describe a legal frame.
    std::vector<uint8_t> stream;
    // i % 4 covers all four modes, including single channel.
    for (uint32_t i = 0; i < 4; ++i) append(stream, buildLayer1Frame(variedFrame(60 + i, i % 4)));
    std::mt19937 random(99);
    for (int round = 0; round < 300; ++round) {
        auto damaged = stream;
        // Each round flips 1 to 8 random bits, cuts the stream to 1..size bytes and decodes with
        // chunks of 1 to 500 bytes.
        const int flips = 1 + random() % 8;
        for (int f = 0; f < flips; ++f) damaged[random() % damaged.size()] ^= uint8_t(1u << random() % 8);
        damaged.resize(random() % damaged.size() + 1);
        for (const auto& frame : decodeInChunks(damaged, 1 + random() % 500).frames) {
            // A legal frame has 0 samples, or exactly 384 or 1152 per reported channel; any other
            // length would describe a frame that does not exist.
            ASSERT_TRUE(frame.pcm.size() == 0 || frame.pcm.size() == 384 * frame.channels ||
                        frame.pcm.size() == 1152 * frame.channels);
            ASSERT_TRUE(frame.samplingRate == 32000 || frame.samplingRate == 44100 || frame.samplingRate == 48000);
        }
    }
}

} // namespace
