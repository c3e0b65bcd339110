// telvana-cli tune N: tunes service N of the channel list and prints the
// state codes as they come and then the service's PIDs and languages.
#include "tools/telvana-cli/command.h"
#include "tools/telvana-cli/stream_session.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

namespace telvana::cli {
namespace {

using namespace std::chrono_literals;

std::string Language(const char* code) {
    if (static_cast<uint8_t>(code[0]) == 0xFF) return "";
    std::string text = " ";
    for (int i = 0; i < 3; ++i) text += (code[i] >= 0x20 && code[i] < 0x7F) ? code[i] : '?';
    return text;
}

void PrintPid(const char* what, uint16_t pid, const std::string& language = "") {
    if (pid != strevan::kNoPid) std::printf("%s 0x%x%s\n", what, pid, language.c_str());
}

int runTune(int argc, char** argv) {
    StreamOptions options;
    if (const int status = ParseStreamOptions(argc, argv, options); status >= 0) return status;
    int wanted = -1;
    if (options.rest.size() == 1) {
        const std::string_view value = options.rest[0];
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), wanted);
        if (error != std::errc() || end != value.data() + value.size()) wanted = -1;
    }
    if (wanted < 0) return fail("usage: tune N (N: a number from 'telvana-cli services')"), 2;

    StreamSession session;
    session.onState = [](int code) {
        std::printf("state %d\n", code);
        std::fflush(stdout);
    };
    if (!session.Open(options) || !session.Connect()) return 1;
    SERVICE_DESCR service;
    if (!session.TuneService(wanted, 30s, &service)) return 1;
    strevan::CNxStreamSource& source = session.Source();

    const _SERVICE_INFO info = *source.GetServiceInfo();
    std::printf("service 0x%x \"%s\" tsid 0x%x onid 0x%x\n", info.service_id,
                DisplayName(service.service_name).c_str(), info.transport_stream_id, info.original_network_id);
    PrintPid("pmt", info.pmt_pid);
    PrintPid("pcr", info.pcr_pid);
    for (uint16_t pid : info.video_pid) PrintPid("video", pid);
    for (int i = 0; i < strevan::kAudioSlots; ++i) PrintPid("audio", info.audio_pid[i], Language(info.audio_language[i]));
    PrintPid("ac3", info.ac3_pid, Language(info.audio_language[strevan::kAudioSlots]));
    PrintPid("teletext", info.teletext_pid);
    for (int i = 0; i < strevan::kSubtitleSlots; ++i)
        PrintPid("subtitle", info.subtitle_pid[i], Language(info.subtitle_language[i]));
    source.StopStream();
    return 0;
}

} // namespace

extern const Command kTuneCommand = {"tune", "tune N [OPTS]",
                                     "tune service N of the channel list; print its PIDs", runTune};

} // namespace telvana::cli
