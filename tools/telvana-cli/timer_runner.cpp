#include "tools/telvana-cli/timer_runner.h"

#include "korvex/korvex.h"
#include "korvex/live_link.h"
#include "telvana/timers/instance_lock.h"
#include "telvana/timers/recording_name.h"
#include "telvana/timers/timers_file.h"
#include "tools/telvana-cli/command.h"
#include "utilon/settings.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

namespace telvana::cli {
namespace {

using timers::DueCheck;
using timers::TimerRecord;

volatile std::sig_atomic_t stopRequested = 0;
void RequestStop(int) { stopRequested = 1; }

constexpr std::chrono::seconds kTuneLimit{20};

// Telvana's recordings folder: its "movie path", by default the user's
// videos folder.
std::string RecordingsFolder(const std::string& chosen) {
    if (!chosen.empty()) return chosen;
    const char* home = std::getenv("HOME");
    const std::string fallback = std::string(home && home[0] == '/' ? home : ".") + "/Videos/Telvana/";
    char path[1024] = {};
    GetIniString("Telvana", "movie path", fallback.c_str(), path, sizeof path);
    return path;
}


class TimerRunner {
public:
    explicit TimerRunner(const TimerRunOptions& options)
        : options_(options), file_("") {}
    int Run();

private:
    bool Prepare();
    void Tick();
    void Start(const TimerRecord& timer);
    void Stop();
    int ChannelListIndex(const TimerRecord& timer);

    const TimerRunOptions& options_;
    korvex::LiveLink live_;
    StreamSession session_;
    timers::TimersFile file_;
    timers::TimerList list_;
    std::optional<KernelRun> run_; // once connected
    std::string folder_;
    uint32_t recordingTimer_ = 0;
    std::string recordingPath_;
};

bool TimerRunner::Prepare() {
    static constexpr _NXDVRSELDECODERINFO kNoDecoding = {-1, -1, -1, 0};
    session_.live = &live_;
    session_.liveSelection = &kNoDecoding;
    if (!session_.Open(options_.stream) || !session_.Connect()) return false;
    run_.emplace(session_); // in place: a KernelRun ends the session when destroyed
    if (NxDvrStart(nullptr, nullptr, 0, 0, 0, nullptr, nullptr) < 0)
        return fail("timers --run: the kernel does not start"), false;
    run_->started = true;
    const _NXDVRRECORDERPARAMS params{0, 0, 0, 0}; // no time-shift, no tiles
    if (NxDvrSetupRecorder(&params) < 0) return fail("timers --run: the kernel has no recorder"), false;
    live_.SetFeeding(true);
    session_.onTimer = [] { NxDvrTimer100ms(); };
    folder_ = RecordingsFolder(options_.folder);
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    // The home folder is known once the session has opened.
    file_ = timers::TimersFile(timers::DefaultTimersPath());
    file_.who = "telvana-cli";
    list_.onChanged = [this] { file_.Save(list_); };
    file_.LoadInto(list_);
    return true;
}

int TimerRunner::Run() {
    if (!Prepare()) return 1;
    std::printf("timers --run: %d timers in %s; recordings go to %s\n", list_.Count(), file_.Path().c_str(),
                folder_.c_str());
    std::fflush(stdout);
    while (!stopRequested) {
        session_.Pump([] { return stopRequested != 0; }, std::chrono::seconds(1));
        if (!stopRequested) Tick();
    }
    if (recordingTimer_ != 0) Stop();
    std::printf("timers --run: ended\n");
    return 0;
}

void TimerRunner::Tick() {
    if (file_.ChangedOnDisk()) {
        const TimerRecord* running = list_.Running();
        file_.LoadInto(list_, running ? running->created : 0);
    }
    const DueCheck check = list_.Check(timers::LocalNow());
    if (check.action == DueCheck::kStart) Start(check.timer);
    if (check.action == DueCheck::kStop && check.timer.created == recordingTimer_) Stop();
}

// The timer's service in the channel list; -1 when it is gone.
int TimerRunner::ChannelListIndex(const TimerRecord& timer) {
    int count = 0;
    const SERVICE_DESCR* services = session_.Source().GetFullChannelList(&count);
    for (int i = 0; services && i < count; ++i)
        if (services[i].original_network_id == timer.originalNetworkId &&
            services[i].transport_stream_id == timer.transportStreamId && services[i].service_id == timer.serviceId)
            return i;
    return -1;
}

// A timer whose service cannot be tuned or recorded stays running, without
// a recording, until its window ends.
void TimerRunner::Start(const TimerRecord& timer) {
    const int wanted = ChannelListIndex(timer);
    const std::string title = DisplayName(timer.title);
    if (wanted < 0) return (void)fail("timers --run: the service of \"%s\" is not in the channel list", title.c_str());
    SERVICE_DESCR service;
    if (!session_.TuneService(wanted, kTuneLimit, &service)) return;
    const auto [second, millisecond] = timers::NameSecondAndMillisecond();
    const std::string path = folder_ + "/" + timers::TimerRecordingName(timer, second, millisecond);
    if (NxDvrRec(path.c_str(), 0, options_.kinds, &live_.Description()) < 0)
        return (void)fail("timers --run: the recorder refuses %s", path.c_str());
    recordingTimer_ = timer.created;
    recordingPath_ = path;
    std::printf("timers --run: recording \"%s\" to %s at %u\n", title.c_str(), path.c_str(), timers::LocalNow());
    std::fflush(stdout);
}

void TimerRunner::Stop() {
    _NXDVRRECSTATUS status{};
    NxDvrGetRecStatus(&status);
    if (NxDvrRecStop() < 0) {
        fail("timers --run: the recording %s does not stop", recordingPath_.c_str());
        return;
    }
    std::printf("timers --run: stopped %s at %u after %u ms\n", recordingPath_.c_str(), timers::LocalNow(),
                status.recordingLengthMs);
    std::fflush(stdout);
    recordingTimer_ = 0;
}

} // namespace

int runTimers(const TimerRunOptions& options) {
    timers::InstanceLock lock;
    std::string why;
    const timers::InstanceLock::State state = lock.TryAcquire(&why);
    if (state == timers::InstanceLock::kTaken)
        return fail("timers --run: Telvana (or another 'timers --run') is running and records the timers");
    if (state == timers::InstanceLock::kNoLock)
        std::fprintf(stderr, "telvana-cli: timers --run: %s: no check for a running Telvana\n", why.c_str());
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    TimerRunner runner(options);
    return runner.Run();
}

} // namespace telvana::cli
