// Packets in, services out: every input is cut into 188-byte packets and fed
// through a parser in scan mode (satellite when a short tail after the last
// whole packet starts with an odd byte, else terrestrial), then in live mode
// on each program the scan's PAT named.
#include "strevan/psi_parser.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using telvana::strevan::CPsiParser;
using telvana::strevan::CServiceDatabase;


void FeedAll(CPsiParser& parser, const uint8_t* data, size_t size) {
    for (size_t offset = 0; offset + 188 <= size; offset += 188) parser.HandlePacket(data + offset, 188);
    // A short tail is no packet; handing it over must be refused safely.
    if (size % 188) parser.HandlePacket(data + size - size % 188, static_cast<int>(size % 188));
    parser.HandlePacket(nullptr, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static telvana::sys::ManualClock clock;
    // The parser holds megabytes of tables: one for the whole run.
    static auto parser = std::make_unique<CPsiParser>(clock);
    parser->EmptyServices();
    parser->EmptyTransponders();
    parser->ClearFoundServices();

    const size_t tail = size % 188;
    const uint8_t selector = tail ? data[size - tail] : 0;
    TRANSPONDER_DESCR transponder = CServiceDatabase::EmptyTransponder();
    transponder.tuner_letter = (selector & 1) ? 'S' : 'T';
    transponder.satellite_index = (selector >> 1) & 3;
    transponder.frequency = 514000;
    parser->SetScanContext(transponder);
    parser->StartScanAcquisition();
    FeedAll(*parser, data, size);
    clock.advance(std::chrono::seconds(121));
    parser->HandlePacket(nullptr, 0);

    int count = 0;
    const auto* services = parser->GetFullChannelList(&count);
    for (int i = 0; i < count; ++i) {
        // Names must stay inside their fields.
        if (services[i].service_name[255] != 0 || services[i].provider_name[255] != 0) __builtin_trap();
    }

    const auto programs = parser->PatPrograms();
    const _SERVICE_INFO scanned = parser->CopyServiceInfo();
    int tuned = 0;
    for (const auto& program : programs) {
        if (++tuned > 4) break;
        parser->SetEitDisabled(tuned % 2 == 0);
        parser->StartLiveAcquisition(program.program_number, scanned.transport_stream_id,
                                     scanned.original_network_id);
        FeedAll(*parser, data, size);
        const auto pids = parser->CopyPidList();
        if (pids.count > 32) __builtin_trap();
    }
    return 0;
}
