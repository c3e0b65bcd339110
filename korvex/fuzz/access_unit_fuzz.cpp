// Arbitrary bytes as PES payload for the three access-unit parsers behind
// one program-stream multiplexer, with arbitrary time stamps and settings:
// nothing may read out of bounds, hang, or write a pack of the wrong size.
#include "korvex/program_stream_mux.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t byte() {
        if (size == 0) return 0;
        --size;
        return *data++;
    }
    uint64_t word(int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | byte();
        return value;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace telvana::korvex;
    Input in{data, size};
    MuxSettings settings;
    const uint8_t mode = in.byte();
    settings.cbr = mode & 1;
    settings.vbv = mode & 2;
    settings.packSize = MUX_MIN_PACK_SIZE + uint32_t(in.byte()) * 16;
    settings.muxRate = 1 + (in.byte() & 63);
    settings.videoVbvMaxSize = uint32_t(in.word(2)) * 16;
    settings.videoVbvMaxEntry = in.byte() & 7;
    settings.numVideoFifoEntry = in.byte() & 15;
    settings.videoFifoAuSize = uint32_t(in.word(2));
    settings.audioCombineSize = in.byte() * 8;
    const uint32_t packSize = settings.packSize;
    ProgramStreamMux mux(settings, [packSize](const uint8_t* pack, size_t bytes, bool) {
        if (bytes != packSize || pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA) std::abort();
        return true;
    });
    const int streams[3] = {mux.addStream(AuStreamKind::Video, 0), mux.addStream(AuStreamKind::MpegAudio, 0),
                            mux.addStream(AuStreamKind::Ac3, 0)};
    if (!mux.start()) return 0;
    TimestampUnwrapper unwrapper;
    while (in.size > 0) {
        const uint8_t control = in.byte();
        AccessUnitParser* parser = mux.parser(streams[control % 3]);
        if (control & 0x80) {
            const bool hasPts = control & 0x40;
            const bool hasDts = control & 0x20;
            // Stamps span at most 12 s (with CBR every second of it is
            // written out as packs), optionally just before the wrap.
            const uint64_t origin = (control & 0x10) ? (uint64_t(1) << 33) - (uint64_t(1) << 19) : 0;
            const int64_t pts = unwrapper.unwrap(origin + (in.word(3) & 0xFFFFF));
            const int64_t dts = unwrapper.unwrap(origin + (in.word(3) & 0xFFFFF));
            parser->startPes(hasPts, pts, hasDts, dts);
        }
        const size_t length = std::min<size_t>(in.word(2) & 0x3FFF, in.size);
        parser->feed(in.data, length);
        in.data += length;
        in.size -= length;
        mux.run();
    }
    mux.finish();
    return 0;
}
