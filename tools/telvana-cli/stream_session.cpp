#include "tools/telvana-cli/stream_session.h"

#include "korvex/korvex.h"
#include "tools/telvana-cli/command.h"
#include "epgorn/dvb_text.h"
#include "utilon/home_folder.h"
#include "utilon/printable_text.h"
#include "utilon/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

namespace telvana::cli {
namespace {

namespace fs = std::filesystem;

bool ParseIndex(const char* text, int& value) {
    const std::string_view view = text;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    return error == std::errc() && end == view.data() + view.size() && value >= 0;
}

// Points this program's settings file at Telvana's (see the header).
bool ShareTelvanaSettings() {
    const std::string& home = telvana::utilon::homeFolder();
    if (telvana::utilon::programName() == "telvana") return true;
    const fs::path own = fs::path(home) / (telvana::utilon::programName() + ".INI");
    std::error_code error;
    if (fs::exists(own, error)) return true;
    fs::create_directories(home, error);
    std::ofstream out(own);
    out << "[INI]\nIniFile=telvana.INI\n";
    return static_cast<bool>(out);
}

// The settings file's default table, unless the command line named one.
void ApplySettingsTextTable() {
    char name[32] = "";
    ::GetIniString(epgorn::kTextTableSection, epgorn::kTextTableKey, "", name, sizeof name);
    if (!ApplyTextTable(name))
        std::fprintf(stderr, "telvana-cli: the setting %s \"%s\" is none of 8859-N, 6937, utf-8; using 8859-9\n",
                     epgorn::kTextTableKey, name);
}

} // namespace

bool ApplyTextTable(const char* name) {
    const auto table = epgorn::ParseTextTable(name);
    epgorn::SetDefaultTextTable(table.value_or(epgorn::kGuideDefaultTextTable));
    return table.has_value();
}

int ParseStreamOptions(int argc, char** argv, StreamOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takesValue = arg == "--home" || arg == "--ts-path" || arg == "--device" || arg == "--text-table";
        if (!takesValue) {
            options.rest.push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc) {
            fail("%s needs a value", argv[i]);
            return 2;
        }
        const char* value = argv[++i];
        if (arg == "--home") {
            options.home = value;
        } else if (arg == "--ts-path") {
            options.tsPath = value;
        } else if (arg == "--text-table") {
            options.textTable = value;
            if (!epgorn::ParseTextTable(value)) {
                fail("--text-table takes 8859-N, 6937, utf-8 or default, not '%s'", value);
                return 2;
            }
        } else if (!ParseIndex(value, options.device)) {
            fail("--device takes a receiver number, not '%s'", value);
            return 2;
        }
    }
    return -1;
}

bool StreamSession::Open(const StreamOptions& options) {
    options_ = options;
    if (!options.home.empty()) {
        std::error_code error;
        fs::create_directories(options.home, error);
        if (!fs::is_directory(options.home, error)) {
            fail("home folder '%s' cannot be created", options.home.c_str());
            return false;
        }
        // The home folder is fixed on its first use in the process.
        ::setenv("TELVANA_HOME", fs::absolute(options.home).string().c_str(), 1);
    }
    if (!ShareTelvanaSettings()) {
        fail("cannot write the settings redirection in '%s'", telvana::utilon::homeFolder().c_str());
        return false;
    }
    if (options.textTable) ApplyTextTable(options.textTable->c_str());
    else ApplySettingsTextTable();
    source_ = std::make_unique<strevan::CNxStreamSource>();
    if (!options.tsPath.empty()) source_->FileInputDevice()->SetFolder(options.tsPath);
    tsPath_ = source_->FileInputDevice()->Folder();
    if (live) LinkKernel();
    else source_->RegisterCallbacks(this, &StreamSession::StateCallback, nullptr);
    return true;
}

void StreamSession::LinkKernel() {
    live->onState = [this](int code) { StateCallback(code, this); };
    live->prepareTune = [this](const _SERVICE_INFO&, korvex::LiveTune& tune) {
        tune.serviceName = BroadcastName(tuned_.service_name);
        tune.hasSelection = liveSelection != nullptr;
        if (liveSelection) tune.selection = *liveSelection;
        return true;
    };
    live->Attach(*source_);
}

bool StreamSession::Connect() {
    source_->Explore();
    int count = 0, current = -1;
    const _NXSS_DEVICE_TRANSPORT_INFO* table = source_->GetServerInfo(&count, &current);
    if (count == 0) {
        fail("no receiver found (file-input recordings are looked for in '%s')", tsPath_.c_str());
        return false;
    }
    if (options_.device >= count) {
        fail("there is no receiver %d (%d found; see 'telvana-cli devices')", options_.device, count);
        return false;
    }
    if (!source_->Connect(options_.device)) {
        fail("cannot open receiver %d (%s)", options_.device, table[options_.device].name);
        return false;
    }
    return true;
}

bool StreamSession::Pump(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto next = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
        source_->Timer100ms();
        if (onTimer) onTimer();
    }
    return true;
}

bool StreamSession::TuneService(int wanted, std::chrono::seconds limit, SERVICE_DESCR* service) {
    int count = 0;
    const SERVICE_DESCR* services = source_->GetFullChannelList(&count);
    if (wanted >= count) return fail("there is no service %d (the channel list has %d)", wanted, count), false;
    *service = services[wanted];

    // Telvana tunes from a favourites list; a first-time user's list 0 is
    // the channel list itself.
    int index =
        source_->GetServiceIndex(0, service->original_network_id, service->transport_stream_id, service->service_id);
    if (index < 0 && source_->FavouriteCount(0) == 0) {
        std::vector<SERVICE_DESCR> list(services, services + strevan::CServiceDatabase::kServices);
        if (!source_->SetFavChannelList(0, list.data())) return fail("cannot write favourites list 0"), false;
        index = wanted;
    }
    if (index < 0) return fail("service %d is not in favourites list 0", wanted), false;

    tuned_ = *service;
    const unsigned kernelTunesBefore = live ? live->Tunes() : 0;
    if (!source_->Tune(0, index)) return fail("no signal on %u kHz", service->frequency), false;
    const size_t codesBefore = codes.size();
    const bool ready = Pump(
        [&] {
            for (size_t i = codesBefore; i < codes.size(); ++i)
                if (codes[i] == strevan::kStateServiceInfoReady) return true;
            return false;
        },
        limit);
    if (!ready) return fail("the service's PMT did not arrive within %lld s", static_cast<long long>(limit.count())), false;
    if (live && live->Tunes() == kernelTunesBefore) return fail("the kernel refuses service %d", wanted), false;
    return true;
}

void StreamSession::StateCallback(int code, void* context) {
    auto* session = static_cast<StreamSession*>(context);
    session->codes.push_back(code);
    if (session->onState) session->onState(code);
}

KernelRun::~KernelRun() {
    if (session.live) session.live->SetFeeding(false);
    session.Source().StopStream();
    session.Source().Disconnect();
    if (started) NxDvrStop();
}

std::string DisplayName(const uint8_t* name) {
    return utilon::printableText(epgorn::DvbTextToUtf8(name + 1, name[0]));
}

std::string BroadcastName(const uint8_t* name) {
    const size_t length = std::min<size_t>(name[0], sizeof(_NXDVRSTREAMDESC::serviceName) - 1);
    return std::string(reinterpret_cast<const char*>(name + 1), length);
}

} // namespace telvana::cli
