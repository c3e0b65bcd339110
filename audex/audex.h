#pragma once
// Audex: MPEG-1 audio (ISO/IEC 11172-3) decoder to 16-bit PCM.
//
// The decoder pulls the elementary stream in chunks of any size through a read
// operation and hands every decoded frame to a write operation, on the
// caller's thread, until the read operation reports the end of input.
//
// Layers I, II and III are decoded. A frame whose CRC does not match is
// silenced: a write of zero bytes, so that time stamps keep flowing. A layer
// III frame whose main data lies before the start of the stream or before a
// gap (skipped bytes) gives silence of the frame's full length.
#include "audex/audex_api.h"

#include <cstdint>

// Source object of the global form. Both operations are called on the thread
// that runs MpaDecoderRun.
class AUDEX_API CMpaDecoderSource {
  public:
    virtual ~CMpaDecoderSource() = default;
    // Hands out the next chunk of the stream with its side information. The
    // chunk must stay readable until the next Read call or until the run ends.
    // May block until data arrive. Non-zero means end of input.
    virtual int Read(const uint8_t** chunk, uint32_t* length, uint64_t* timeStamp, int32_t* speed,
                     uint32_t* flags) = 0;
    // One decoded frame: interleaved signed 16-bit native-order samples
    // (byteLength may be 0 for a silenced frame), with the side information of
    // the chunk from which the frame's last byte was read. The buffer is only
    // valid during the call.
    virtual void Write(const int16_t* pcm, uint32_t byteLength, uint32_t samplingRate, uint32_t channels,
                       uint32_t timeStampLow, uint32_t timeStampHigh, int32_t speed, uint32_t flags) = 0;
};

struct _MPADECODER; // a decoder context; opaque
typedef _MPADECODER* HMPADECODER;

// Read function of the context form: the next chunk; non-zero means end of input.
typedef int (*MpaDecoderReadFn)(HMPADECODER decoder, void* user, const uint8_t** chunk, uint32_t* length);
// Write function of the context form: one decoded frame (see CMpaDecoderSource::Write).
typedef void (*MpaDecoderWriteFn)(HMPADECODER decoder, void* user, const int16_t* pcm, uint32_t byteLength,
                                  uint32_t samplingRate, uint32_t channels);

// Status values of the run functions.
constexpr int kMpaDecoderOk = 0;         // ran to the end of input
constexpr int kMpaDecoderBadArgument = -1; // a missing source or function

// The global form: one static context, so one decoder per process at a time.
AUDEX_API void MpaDecoderOpen();
AUDEX_API int MpaDecoderRun(CMpaDecoderSource* source);
AUDEX_API void MpaDecoderClose();

// The context form: any number of decoders, one context each.
AUDEX_API bool MpaDecoderOpen2(HMPADECODER* decoder, void* user);
// decoder null = the global context (with a null user pointer).
AUDEX_API int MpaDecoderRun2(HMPADECODER decoder, MpaDecoderReadFn read, MpaDecoderWriteFn write);
AUDEX_API void MpaDecoderClose2(HMPADECODER decoder);
