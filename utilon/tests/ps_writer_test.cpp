// Program-stream headers and the inserted PAT/PMT, byte for byte.
#include "utilon/ps_writer.h"
#include "utilon/stream_headers.h"
#include "utilon/tsp_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

_NXDVRSTREAMDESC descWith(std::initializer_list<uint32_t _NXDVRSTREAMDESC::*> fields) {
    _NXDVRSTREAMDESC sd;
    std::memset(&sd, 0xFF, sizeof sd);
    for (auto field : fields) sd.*field = 0x100;
    return sd;
}

TEST(PsWriter, CrcOfMpegSections) {
    const char* check = "123456789";
    EXPECT_EQ(UtlMpegCrc32(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
    EXPECT_EQ(UtlMpegCrc32(nullptr, 0), 0xFFFFFFFFu);
}

TEST(PsWriter, PackHeader) {
    uint8_t buffer[32];
    ASSERT_EQ(PutPackHeader(buffer, 0, 25200, 0), 14u);
    EXPECT_EQ(Bytes(buffer, buffer + 14),
              (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8}));

    struct Case {
        uint64_t scr;
        uint32_t rate, stuffing;
    } const cases[] = {
        {0, 25200, 0},
        {299, 1, 7},
        {300, 0x3FFFFF, 3},
        {(0x1FFFFFFFFull * 300) + 299, 0x2AAAAA, 2}, // every bit of base and extension
        {0x155555555ull * 300 + 170, 0x155555, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scr);
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_EQ(PutPackHeader(buffer, c.scr, c.rate, c.stuffing), 14 + c.stuffing);
        for (uint32_t i = 0; i < c.stuffing; ++i) EXPECT_EQ(buffer[14 + i], 0xFF);
        // The marker bits of ISO/IEC 13818-1.
        EXPECT_EQ(buffer[4] & 0xC4, 0x44);
        EXPECT_EQ(buffer[6] & 0x04, 0x04);
        EXPECT_EQ(buffer[8] & 0x04, 0x04);
        EXPECT_EQ(buffer[9] & 0x01, 0x01);
        EXPECT_EQ(buffer[12] & 0x03, 0x03);
        uint64_t scr = 0;
        uint32_t rate = 0, stuffing = 9;
        EXPECT_EQ(GetPackHeader(buffer, sizeof buffer, &scr, &rate, &stuffing), 14 + c.stuffing);
        EXPECT_EQ(scr, c.scr);
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(stuffing, c.stuffing);
        EXPECT_EQ(GetPackHeader(buffer, 14 + c.stuffing - 1, nullptr, nullptr, nullptr), 0u);
    }
    buffer[3] = 0xBB;
    EXPECT_EQ(GetPackHeader(buffer, sizeof buffer, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(GetPackHeader(nullptr, sizeof buffer, nullptr, nullptr, nullptr), 0u);
}

TEST(PsWriter, SystemHeader) {
    uint8_t buffer[64];
    const uint8_t ids[] = {0xE0, 0xC0, 0xBD, 0x00, 0xC1};
    ASSERT_EQ(PutSystemHeader(buffer, 25200, ids), 21u);
    EXPECT_EQ(Bytes(buffer, buffer + 21),
              (Bytes{0x00, 0x00, 0x01, 0xBB, 0x00, 0x0F, 0x80, 0xC4, 0xE1, 0x04, 0x21, 0x7F, 0xE0, 0xEF, 0xFF,
                     0xC0, 0xCF, 0xFF, 0xBD, 0xCF, 0xFF}));

    uint8_t out[8];
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(GetSystemHeader(buffer, 21, out, sizeof out), 21u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0xE0, 0xC0, 0xBD, 0, 0, 0, 0, 0}));
    // Room for one id and the terminator.
    EXPECT_EQ(GetSystemHeader(buffer, 21, out, 2), 21u);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0xE0, 0}));
    EXPECT_EQ(GetSystemHeader(buffer, 21, nullptr, 0), 21u);

    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(GetSystemHeader(buffer, 21, out, 0), 0u); // no room even for the terminator
    EXPECT_EQ(out[0], 0xAA);
    EXPECT_EQ(GetSystemHeader(buffer, 20, out, sizeof out), 0u); // cut short
    buffer[5] = 5;                                               // header_length below its fixed part
    EXPECT_EQ(GetSystemHeader(buffer, 21, out, sizeof out), 0u);
    buffer[4] = 0xFF;
    buffer[5] = 0xFF;
    EXPECT_EQ(GetSystemHeader(buffer, sizeof buffer, out, sizeof out), 0u);

    const uint8_t none[] = {0x00};
    EXPECT_EQ(PutSystemHeader(buffer, 0x3FFFFF, none), 12u);
    EXPECT_EQ(Bytes(buffer + 4, buffer + 9), (Bytes{0x00, 0x06, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(GetSystemHeader(buffer, 12, out, sizeof out), 12u);
    EXPECT_EQ(out[0], 0);
}

TEST(PsWriter, PesHeaders) {
    struct Case {
        const char* name;
        uint32_t payload;
        uint8_t streamId;
        uint64_t pts, dts;
        int hasPts, hasDts;
        size_t length;
        uint8_t flags;
    } const cases[] = {
        {"plain", 100, 0xBD, 0, 0, 0, 0, 9, 0x00},
        {"PTS", 2000, 0xE0, 0x123456789ull, 0, 1, 0, 14, 0x80},
        {"PTS and DTS", 65000, 0xE0, 0x1FFFFFFFFull, 0x0AAAAAAAAull, 1, 1, 19, 0xC0},
        {"DTS alone is not written", 10, 0xC0, 0, 90000, 0, 1, 9, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[PS_MAX_PES_HEADER_SIZE + 1];
        std::memset(buffer, 0xEE, sizeof buffer);
        ASSERT_EQ(PutPesHeader(buffer, c.payload, c.streamId, uint32_t(c.pts), uint32_t(c.pts >> 32), c.hasPts,
                               uint32_t(c.dts), uint32_t(c.dts >> 32), c.hasDts),
                  c.length);
        EXPECT_EQ(buffer[c.length], 0xEE);
        EXPECT_EQ(buffer[6], 0x80);
        EXPECT_EQ(buffer[7], c.flags);
        EXPECT_EQ(buffer[8], c.length - 9);
        uint32_t streamId = 0, packetLength = 0, headerLength = 0;
        int ptsPresent = 0, dtsPresent = 0;
        uint64_t pts = 0, dts = 0;
        ASSERT_TRUE(DecodePesHeader(buffer, c.length, &streamId, &packetLength, &ptsPresent, &pts, &dtsPresent, &dts,
                                    &headerLength));
        EXPECT_EQ(streamId, c.streamId);
        EXPECT_EQ(packetLength, c.length - 6 + c.payload);
        EXPECT_EQ(headerLength, c.length);
        EXPECT_EQ(pts, c.hasPts ? c.pts : 0);
        EXPECT_EQ(dts, c.hasPts && c.hasDts ? c.dts : 0);
        if (c.hasPts) {
            EXPECT_EQ(buffer[9] >> 4, c.hasDts ? 0x3 : 0x2);
        }
        if (c.hasPts && c.hasDts) {
            EXPECT_EQ(buffer[14] >> 4, 0x1);
        }
    }
    uint8_t buffer[19];
    PutPesHeader(buffer, 2000, 0xE0, 0, 0, 1, 0, 0, 0);
    EXPECT_EQ(Bytes(buffer, buffer + 14),
              (Bytes{0x00, 0x00, 0x01, 0xE0, 0x07, 0xD8, 0x80, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01}));
}

TEST(PsWriter, PaddingPacket) {
    uint8_t buffer[16];
    std::memset(buffer, 0, sizeof buffer);
    ASSERT_EQ(PutPaddingPesPacket(buffer, 4), 10u);
    EXPECT_EQ(Bytes(buffer, buffer + 11), (Bytes{0x00, 0x00, 0x01, 0xBE, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
}

TEST(PatPmt, PatAndPmtOfAServiceWithVideoAudioAndTeletext) {
    const auto sd = descWith({&_NXDVRSTREAMDESC::videoPid, &_NXDVRSTREAMDESC::teletextPid});
    _NXDVRSTREAMDESC withAudio = sd;
    withAudio.audioPid[0] = 0x101;
    uint8_t buffer[TS_PAT_PMT_SIZE];
    uint32_t counter = 0x23;
    BuildPatPmt(buffer, sizeof buffer, &counter, &withAudio);
    EXPECT_EQ(counter, 0x24u);

    const Bytes patSection{0x00, 0x80, 0x0D, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFE};
    EXPECT_EQ(Bytes(buffer, buffer + 5), (Bytes{0x47, 0x40, 0x00, 0x13, 0x00}));
    EXPECT_EQ(Bytes(buffer + 5, buffer + 17), patSection);
    const uint32_t patCrc = UtlMpegCrc32(patSection.data(), patSection.size());
    EXPECT_EQ(Bytes(buffer + 17, buffer + 21),
              (Bytes{uint8_t(patCrc >> 24), uint8_t(patCrc >> 16), uint8_t(patCrc >> 8), uint8_t(patCrc)}));
    for (int i = 21; i < 188; ++i) ASSERT_EQ(buffer[i], 0xFF) << i;

    const uint8_t* pmt = buffer + 188;
    const Bytes pmtSection{0x02, 0x80, 28,   0x00, 0x01, 0x01, 0x00, 0x00, 0x1F, 0xFF, 0x00, 0x00,
                           0x02, 0x10, 0x00, 0x00, 0x00, 0x04, 0x10, 0x01, 0x00, 0x00, 0x06, 0x10,
                           0x03, 0x00, 0x00};
    EXPECT_EQ(Bytes(pmt, pmt + 5), (Bytes{0x47, 0x40, 0xFE, 0x13, 0x00}));
    EXPECT_EQ(Bytes(pmt + 5, pmt + 5 + pmtSection.size()), pmtSection);
    const uint32_t pmtCrc = UtlMpegCrc32(pmtSection.data(), pmtSection.size());
    const uint8_t* crc = pmt + 5 + pmtSection.size();
    EXPECT_EQ(Bytes(crc, crc + 4),
              (Bytes{uint8_t(pmtCrc >> 24), uint8_t(pmtCrc >> 16), uint8_t(pmtCrc >> 8), uint8_t(pmtCrc)}));
    for (const uint8_t* p = crc + 4; p < pmt + 188; ++p) ASSERT_EQ(*p, 0xFF);
}

TEST(PatPmt, StreamLoopFollowsThePresentStreams) {
    struct Case {
        const char* name;
        _NXDVRSTREAMDESC sd;
        Bytes loop;
    };
    _NXDVRSTREAMDESC ac3 = descWith({});
    ac3.ac3Pid[0] = 8191;
    ac3.ac3Pid[3] = 0x300;
    ac3.ac3Pid[4] = 8192; // not present
    _NXDVRSTREAMDESC audio = descWith({});
    audio.audioPid[7] = 0;
    const Case cases[] = {
        {"nothing present", descWith({}), {}},
        {"AC-3 slots 0 and 3", ac3,
         {0x06, 0x10, 0x02, 0x00, 0x03, 0x6A, 0x01, 0x00, 0x06, 0x12, 0x03, 0x00, 0x03, 0x6A, 0x01, 0x00}},
        {"audio slot 7", audio, {0x04, 0x11, 0x07, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[TS_PAT_PMT_SIZE];
        uint32_t counter = 15;
        BuildPatPmt(buffer, sizeof buffer, &counter, &c.sd);
        const uint8_t* section = buffer + 188 + 5;
        EXPECT_EQ(buffer[188 + 3], 0x1F);
        EXPECT_EQ(section[2], 13 + c.loop.size());
        EXPECT_EQ(Bytes(section + 12, section + 12 + c.loop.size()), c.loop);
        // A section followed by its own CRC leaves no remainder.
        EXPECT_EQ(UtlMpegCrc32(section, 3 + section[2]), 0u);
    }
}

TEST(PatPmt, RefusesIncompleteArguments) {
    const auto sd = descWith({&_NXDVRSTREAMDESC::videoPid});
    uint8_t buffer[TS_PAT_PMT_SIZE + 1];
    std::memset(buffer, 0x55, sizeof buffer);
    uint32_t counter = 4;
    BuildPatPmt(buffer, TS_PAT_PMT_SIZE, nullptr, &sd);
    BuildPatPmt(buffer, TS_PAT_PMT_SIZE + 1, &counter, &sd);
    BuildPatPmt(buffer, TS_PAT_PMT_SIZE - 1, &counter, &sd);
    BuildPatPmt(buffer, TS_PAT_PMT_SIZE, &counter, nullptr);
    BuildPatPmt(nullptr, TS_PAT_PMT_SIZE, &counter, &sd);
    EXPECT_EQ(counter, 4u);
    for (uint8_t b : buffer) ASSERT_EQ(b, 0x55);
}

} // namespace
