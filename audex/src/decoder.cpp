// The exported interface: both run forms over one decoding loop.
#include "audex/audex.h"

#include "audex/src/frame_assembler.h"
#include "audex/src/frame_decoder.h"

#include <memory>
#include <new>

// One context per decoder: the user pointer handed back to the context-form callbacks, and the
// FrameDecoder whose filter histories and layer III state carry from frame to frame within a run.
struct _MPADECODER {
    void* user = nullptr;
    audex::FrameDecoder decoder;
};

namespace audex {
namespace {

// Calls `write(pcm, bytes, rate, channels, side)` once per frame until the
// reader reports the end of input.
template <typename WriteFrame>
void decodeStream(_MPADECODER& context, ChunkReader& reader, WriteFrame&& write) {
    // Each run starts from clean decoder state, so a context that is run again, the global one
    // above all, does not mix the previous stream's histories into the new stream's first frames.
    context.decoder.reset();
    // The assembler is local to the run, so buffered bytes, chunk marks and the gap flag never
    // outlive it.
    FrameAssembler assembler(reader);
    Frame frame;
    while (assembler.nextFrame(frame)) {
        // The count is of interleaved samples, e.g. 36 × 32 × 2 = 2304 for a stereo layer II
        // frame, which becomes 4608 bytes; a silenced frame gives 0 and is still written, so the
        // side information keeps flowing.
        const size_t samples = context.decoder.decode(frame.header, frame.bytes, frame.afterGap);
        write(context.decoder.pcm(), uint32_t(samples * sizeof(int16_t)), frame.header.samplingRate,
              frame.header.channels(), frame.side);
    }
}

class SourceReader final : public ChunkReader {
  public:
    explicit SourceReader(CMpaDecoderSource& source) : source_(source) {}
    bool next(const uint8_t** data, size_t* length, SideInfo* side) override {
        uint32_t chunkLength = 0;
        *data = nullptr;
        if (source_.Read(data, &chunkLength, &side->timeStamp, &side->speed, &side->flags) != 0) return false;
        *length = chunkLength;
        return true;
    }

  private:
    CMpaDecoderSource& source_;
};

class FunctionReader final : public ChunkReader {
  public:
    FunctionReader(_MPADECODER& context, MpaDecoderReadFn read) : context_(context), read_(read) {}
    bool next(const uint8_t** data, size_t* length, SideInfo* side) override {
        uint32_t chunkLength = 0;
        *data = nullptr;
        if (read_(&context_, context_.user, data, &chunkLength) != 0) return false;
        *length = chunkLength;
        *side = SideInfo{};
        return true;
    }

  private:
    _MPADECODER& context_;
    MpaDecoderReadFn read_;
};

// A function-local static, built on first use and shared by MpaDecoderRun and by MpaDecoderRun2
// with a null handle; its user pointer stays null because only MpaDecoderOpen2 sets one.
_MPADECODER& globalContext() {
    // The global form is one decoder at a time by contract.
    static _MPADECODER context;
    return context;
}

} // namespace
} // namespace audex

// The global context lives for the whole process, so opening and closing have nothing to do.
void MpaDecoderOpen() {}
void MpaDecoderClose() {}

int MpaDecoderRun(CMpaDecoderSource* source) {
    if (!source) return kMpaDecoderBadArgument;
    _MPADECODER& context = audex::globalContext();
    audex::SourceReader reader(*source);
    audex::decodeStream(context, reader,
                        [source](const int16_t* pcm, uint32_t bytes, uint32_t rate, uint32_t channels,
                                 const audex::SideInfo& side) {
                            // The 64-bit time stamp is split into its low and high 32-bit halves.
                            source->Write(pcm, bytes, rate, channels, uint32_t(side.timeStamp),
                                          uint32_t(side.timeStamp >> 32), side.speed, side.flags);
                        });
    return kMpaDecoderOk;
}

bool MpaDecoderOpen2(HMPADECODER* decoder, void* user) {
    if (!decoder) return false;
    // With nothrow, a failed allocation stores null in *decoder and is reported as false instead
    // of throwing.
    auto* context = new (std::nothrow) _MPADECODER;
    *decoder = context;
    if (!context) return false;
    context->user = user;
    return true;
}

int MpaDecoderRun2(HMPADECODER decoder, MpaDecoderReadFn read, MpaDecoderWriteFn write) {
    if (!read || !write) return kMpaDecoderBadArgument;
    _MPADECODER& context = decoder ? *decoder : audex::globalContext();
    audex::FunctionReader reader(context, read);
    audex::decodeStream(context, reader,
                        [&context, write](const int16_t* pcm, uint32_t bytes, uint32_t rate, uint32_t channels,
                                          const audex::SideInfo&) {
                            write(&context, context.user, pcm, bytes, rate, channels);
                        });
    return kMpaDecoderOk;
}

// Deleting a null handle does nothing; the global context is never released here.
void MpaDecoderClose2(HMPADECODER decoder) { delete decoder; }
