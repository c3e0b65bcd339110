#include "tools/tsgen/video_essence.h"

#include <cstring>

#include "tools/tsgen/av_helpers.h"
#include "tools/tsgen/test_picture.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace tsgen {

namespace av {
std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}
} // namespace av

ElementaryStream encodeVideo(const VideoSettings& settings) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (!codec)
        throw EncoderError("libavcodec has no MPEG-2 video encoder");
    av::CodecContext context(avcodec_alloc_context3(codec));
    AVCodecContext* c = context.get();
    c->width = kPictureWidth;
    c->height = kPictureHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, kFramesPerSecond};
    c->framerate = AVRational{kFramesPerSecond, 1};
    // Square-pixel 720x576 shown as 4:3 or 16:9.
    c->sample_aspect_ratio = settings.wide ? AVRational{64, 45} : AVRational{16, 15};
    c->gop_size = kGopLength;
    c->max_b_frames = 2;
    c->bit_rate = settings.bitrate;
    c->rc_max_rate = settings.bitrate * 2;
    c->rc_buffer_size = 1835008; // VBV of Main Level
    c->profile = FF_PROFILE_MPEG2_MAIN;
    c->level = 8; // Main Level
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_CLOSED_GOP | AV_CODEC_FLAG_BITEXACT;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "sc_threshold", "1000000000", 0); // GOP length stays fixed
    av_dict_set(&options, "mpv_flags", "+strict_gop", 0);
    const int opened = avcodec_open2(c, codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        throw EncoderError("cannot open MPEG-2 video encoder: " + av::errorText(opened));

    const TestPicture picture(settings.serviceName, settings.wide);
    Planes planes;
    av::Packet packet(av_packet_alloc());
    ElementaryStream stream;
    stream.reserve(settings.frameCount);
    auto collect = [&](const AVPacket& p) {
        AccessUnit unit;
        unit.data.assign(p.data, p.data + p.size);
        unit.pts90k = p.pts * kFrameTicks90k;
        unit.dts90k = p.dts * kFrameTicks90k;
        unit.keyFrame = (p.flags & AV_PKT_FLAG_KEY) != 0;
        stream.push_back(std::move(unit));
    };

    for (int frameNumber = 0; frameNumber < settings.frameCount; ++frameNumber) {
        av::Frame frame(av_frame_alloc());
        frame->format = c->pix_fmt;
        frame->width = c->width;
        frame->height = c->height;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            throw EncoderError("out of memory for a video frame");
        picture.render(frameNumber, settings.firstFrameUtc + frameNumber / kFramesPerSecond,
                       frameNumber % kFramesPerSecond, planes);
        for (int row = 0; row < kPictureHeight; ++row)
            std::memcpy(frame->data[0] + row * frame->linesize[0], &planes.y[row * kPictureWidth], kPictureWidth);
        for (int row = 0; row < kPictureHeight / 2; ++row) {
            std::memcpy(frame->data[1] + row * frame->linesize[1], &planes.cb[row * kPictureWidth / 2],
                        kPictureWidth / 2);
            std::memcpy(frame->data[2] + row * frame->linesize[2], &planes.cr[row * kPictureWidth / 2],
                        kPictureWidth / 2);
        }
        frame->pts = frameNumber;
        av::encode(c, frame.get(), packet.get(), collect);
    }
    av::encode(c, nullptr, packet.get(), collect);
    return stream;
}

} // namespace tsgen
