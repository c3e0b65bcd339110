#pragma once
// Ownership wrappers for the libavcodec objects the essence encoders use.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}
#include <memory>
#include <string>

#include "tools/tsgen/essence.h"
#include "tools/tsgen/video_essence.h"

namespace tsgen::av {

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

std::string errorText(int code);

// Sends `frame` (null to flush) and hands every packet that comes out to
// `sink`. Throws EncoderError on failure.
template <typename Sink>
void encode(AVCodecContext* context, const AVFrame* frame, AVPacket* packet, Sink&& sink) {
    int result = avcodec_send_frame(context, frame);
    if (result < 0)
        throw EncoderError("encoder refused a frame: " + errorText(result));
    for (;;) {
        result = avcodec_receive_packet(context, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        if (result < 0)
            throw EncoderError("encoder failed: " + errorText(result));
        sink(*packet);
        av_packet_unref(packet);
    }
}

} // namespace tsgen::av
