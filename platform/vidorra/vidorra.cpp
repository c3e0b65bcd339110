/*
 * Decodes MPEG-2 video with libavcodec. run() pulls chunks from a CMpvDecoderSource, the parser in
 * State cuts them into pictures, and each decoded 4:2:0 frame goes back through Picture(). The
 * drop hints that Picture returns set the decoder's skip_frame before the next packet is sent. A
 * discontinuity flag, or the end of a run, resets the parser, the decoder and the hints together.
 * open() must succeed before run(), and the C functions at the end wrap one process-wide
 * MpvDecoder behind a mutex.
 */
#include "platform/vidorra/vidorra.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <mutex>
#include <numeric>

namespace telvana::vidorra {

namespace {

// Matches a rate by cross-multiplying, so an unreduced fraction matches too: 60000/2002 gives
// 60000*1001 == 30000*2002, so code 4. Rates that are non-positive or not listed give 0, which
// leaves the rate bits of the picture flags empty.
uint32_t frameRateCode(AVRational rate) {
    struct Entry {
        int num, den;
        uint32_t code;
    };
    static constexpr Entry kRates[] = {{24000, 1001, 1}, {24, 1, 2}, {25, 1, 3},    {30000, 1001, 4},
                                       {30, 1, 5},       {50, 1, 6}, {60000, 1001, 7}, {60, 1, 8}};
    if (rate.num <= 0 || rate.den <= 0) return 0;
    for (const auto& entry : kRates)
        if (int64_t(rate.num) * entry.den == int64_t(entry.num) * rate.den) return entry.code;
    return 0;
}

} // namespace

// Holds everything libavcodec needs for one open decoder; open() creates it whole and close()
// releases it. The counters are atomic so the two count accessors can read them while run() works
// on another thread.
struct MpvDecoder::State {
    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // The drop hints last returned by Picture(); restart() clears them.
    uint32_t hints = 0;
    std::atomic<uint64_t> decoded{0};
    std::atomic<uint64_t> skipped{0};

    bool openCodec() {
        // Damaged broadcast data are normal input here: the decoder conceals
        // them, and a line on stderr per damaged slice helps nobody.
        if (av_log_get_level() > AV_LOG_FATAL) av_log_set_level(AV_LOG_FATAL);
        codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
        if (!codec) return false;
        context = avcodec_alloc_context3(codec);
        parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        // A failed allocation returns false with the other pointers still set, and open() then
        // calls release() on the half-built state.
        if (!context || !parser || !packet || !frame) return false;
        // One thread: the filter's video thread is the decoder's pace, and
        // frame threading would add a picture of latency per thread.
        context->thread_count = 1;
        return avcodec_open2(context, codec, nullptr) == 0;
    }

    void release() {
        if (parser) av_parser_close(parser);
        parser = nullptr;
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }

    // Drops every picture and partial picture held: the data that follows a
    // discontinuity does not continue what came before.
    void restart() {
        avcodec_flush_buffers(context);
        // The parser is replaced by a new one, and hints and skip_frame go back to decoding every
        // picture.
        av_parser_close(parser);
        parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
        hints = 0;
        context->skip_frame = AVDISCARD_DEFAULT;
    }

    void applyHints() {
        // Either hint makes the decoder drop non-reference pictures; with no hint, normal decoding
        // resumes.
        context->skip_frame = (hints & (MPV_HINT_LATE | MPV_HINT_VERY_LATE)) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    }

    void deliverFrames(CMpvDecoderSource* source) {
        for (;;) {
            const int result = avcodec_receive_frame(context, frame);
            // Non-zero means no frame is ready: more input is needed, or the end after a flush.
            if (result != 0) return;
            // Frames in another pixel format or with no size are not passed on and not counted,
            // but are still unreferenced below.
            if (frame->format == AV_PIX_FMT_YUV420P && frame->width > 0 && frame->height > 0) {
                MpvPicture picture{};
                picture.luma = frame->data[0];
                picture.chromaU = frame->data[1];
                picture.chromaV = frame->data[2];
                picture.stride = static_cast<uint32_t>(frame->linesize[0]);
                picture.chromaStride = static_cast<uint32_t>(frame->linesize[1]);
                picture.width = static_cast<uint32_t>(frame->width);
                picture.height = static_cast<uint32_t>(frame->height);
                AVRational sar = frame->sample_aspect_ratio;
                // A missing or invalid sample aspect counts as square pixels. Example: 720x576
                // with SAR 16:15 gives 11520:8640, and dividing both by their gcd 2880 yields 4:3.
                if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
                int64_t ax = int64_t(frame->width) * sar.num;
                int64_t ay = int64_t(frame->height) * sar.den;
                const int64_t divisor = std::gcd(ax, ay);
                picture.aspectX = static_cast<uint32_t>(ax / divisor);
                picture.aspectY = static_cast<uint32_t>(ay / divisor);
                const int64_t pts = frame->pts;
                // Zero and negative stamps count as none, in line with the header's rule that 0
                // means no time.
                if (pts != AV_NOPTS_VALUE && pts > 0) {
                    picture.time = static_cast<uint64_t>(pts);
                    picture.flags |= MPV_PIC_HAS_TIME;
                }
                if (frame->interlaced_frame) picture.flags |= MPV_PIC_INTERLACED;
                if (frame->top_field_first) picture.flags |= MPV_PIC_TOP_FIELD_FIRST;
                if (frame->key_frame) picture.flags |= MPV_PIC_KEY;
                picture.flags |= frameRateCode(context->framerate) << MPV_PIC_RATE_SHIFT;
                picture.repeat = frame->repeat_pict;
                ++decoded;
                // The new hints apply at once, so the next packet sent already decodes with the
                // new skip setting.
                hints = source->Picture(picture);
                applyHints();
            }
            av_frame_unref(frame);
        }
    }

    // Feeds one chunk through the parser and decodes every complete picture it yields. A chunk may
    // hold several pictures or only part of one, and any unfinished picture stays in the parser
    // for the next call.
    void decodeChunk(CMpvDecoderSource* source, const uint8_t* data, size_t length, int64_t pts) {
        // A null buffer with size 0 tells the parser to hand out what it holds.
        const bool draining = data == nullptr;
        do {
            uint8_t* out = nullptr;
            int outSize = 0;
            const int used = av_parser_parse2(parser, context, &out, &outSize, data, static_cast<int>(length), pts,
                                              AV_NOPTS_VALUE, 0);
            if (used < 0) return;
            if (data) {
                data += used;
                length -= static_cast<size_t>(used);
            }
            // Only the first parse call gets the chunk's time, so only the picture starting there
            // inherits it.
            pts = AV_NOPTS_VALUE;
            if (outSize > 0) {
                packet->data = out;
                packet->size = outSize;
                packet->pts = parser->pts;
                packet->dts = AV_NOPTS_VALUE;
                // Counts B pictures sent while dropping is on; such packets are still sent to the
                // decoder.
                if (parser->pict_type == AV_PICTURE_TYPE_B && context->skip_frame >= AVDISCARD_NONREF) ++skipped;
                if (avcodec_send_packet(context, packet) == 0) deliverFrames(source);
            }
            // A drain is a single parse call with no input.
            if (draining) break;
        } while (length > 0);
    }
};

MpvDecoder::MpvDecoder() = default;
MpvDecoder::~MpvDecoder() { close(); }

// Any earlier state is released first, so a reopen starts with fresh counters. On failure state_
// stays empty, and run() then returns kMpvDecoderNotOpen.
bool MpvDecoder::open() {
    close();
    auto state = std::make_unique<State>();
    if (!state->openCodec()) {
        state->release();
        return false;
    }
    state_ = std::move(state);
    return true;
}

int MpvDecoder::run(CMpvDecoderSource* source) {
    if (!source) return kMpvDecoderBadArgument;
    if (!state_) return kMpvDecoderNotOpen;
    State& state = *state_;
    for (;;) {
        const uint8_t* chunk = nullptr;
        uint32_t length = 0;
        uint64_t time = 0;
        int32_t speed = 10;
        uint32_t flags = 0;
        if (source->Read(&chunk, &length, &time, &speed, &flags) != 0) break;
        // The restart happens before the chunk is decoded, so a chunk that carries the flag begins
        // the new data. A flagged read with no data only restarts.
        if (flags & MPV_READ_DISCONTINUITY) state.restart();
        if (!chunk || length == 0) continue;
        // A chunk time of 0 is passed as no time stamp.
        state.decodeChunk(source, chunk, length, time ? static_cast<int64_t>(time) : AV_NOPTS_VALUE);
    }
    // End of input: the last picture still sits in the parser, and the
    // decoder holds one for reordering.
    state.decodeChunk(source, nullptr, 0, AV_NOPTS_VALUE);
    if (avcodec_send_packet(state.context, nullptr) == 0) state.deliverFrames(source);
    // After the drain, the flush inside restart() lets the same decoder accept input for another
    // run().
    state.restart();
    return kMpvDecoderOk;
}

void MpvDecoder::close() {
    if (state_) state_->release();
    state_.reset();
}

// Both counters read 0 when the decoder is not open.
uint64_t MpvDecoder::picturesDecoded() const { return state_ ? state_->decoded.load() : 0; }
uint64_t MpvDecoder::picturesSkipped() const { return state_ ? state_->skipped.load() : 0; }

} // namespace telvana::vidorra

namespace {
std::mutex globalLock;
telvana::vidorra::MpvDecoder* globalDecoder = nullptr;
} // namespace

bool MpvDecoderOpen(void*) {
    std::lock_guard lock(globalLock);
    // The one decoder is created on the first open and reused after that; open() on it releases
    // whatever a previous open held.
    if (!globalDecoder) globalDecoder = new telvana::vidorra::MpvDecoder();
    return globalDecoder->open();
}

int MpvDecoderRun(CMpvDecoderSource* source) {
    telvana::vidorra::MpvDecoder* decoder;
    {
        std::lock_guard lock(globalLock);
        // The lock is held only while the pointer is read, not for the whole run.
        decoder = globalDecoder;
    }
    if (!decoder) return kMpvDecoderNotOpen;
    return decoder->run(source);
}

void MpvDecoderClose() {
    std::lock_guard lock(globalLock);
    delete globalDecoder;
    globalDecoder = nullptr;
}
