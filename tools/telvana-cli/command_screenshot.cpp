// telvana-cli screenshot: tunes a service as `watch` does and saves one
// picture through the kernel's screenshot functions, as the application's
// screenshot key does: the decoded video as BMP or JPEG, or a teletext page
// as text, BMP or JPEG.
//
// The kernel's writers name their file base + ".BMP", ".JPG" or ".TXT". The
// user names the file: the picture is written beside OUT under a name of
// this run's own and then renamed to OUT, so OUT is exactly the file asked
// for, whatever the case of its extension, and it is replaced only by a
// complete file.
#include "korvex/korvex.h"
#include "platform/video/null_video_surface.h"
#include "tools/telvana-cli/command.h"
#include "tools/telvana-cli/stream_session.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace telvana::cli {

bool SetupCliViewer(video::VideoSurface& surface, const char* command); // command_watch.cpp

namespace {

constexpr long kDefaultTimeout = 20;
constexpr long kDefaultQuality = 90;

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: telvana-cli screenshot N OUT.(bmp|jpg|txt) [--page P] [--quality Q] [--timeout S] [OPTS]\n"
                 "  N              service number of the channel list (see 'telvana-cli services')\n"
                 "  OUT            the file to write; its extension chooses the format:\n"
                 "                 .bmp, .jpg (or .jpeg) picture, .txt teletext page as text\n"
                 "  --page P       the teletext page P (100..899) instead of the video; .txt\n"
                 "                 alone means page 100\n"
                 "  --quality Q    JPEG quality 1..100 (default %ld)\n"
                 "  --timeout S    seconds to wait for the picture or page (default %ld)\n"
                 "  OPTS           --home DIR, --ts-path DIR, --device N\n",
                 kDefaultQuality, kDefaultTimeout);
}

struct ScreenshotOptions {
    StreamOptions stream;
    int service = -1;
    std::string out;
    uint32_t format = 0; // NXDVR_PICTURE_...
    long page = 0;       // 0: the video
    long quality = kDefaultQuality;
    long timeout = kDefaultTimeout;
};

uint32_t formatOf(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".bmp") return NXDVR_PICTURE_BMP;
    if (extension == ".jpg" || extension == ".jpeg") return NXDVR_PICTURE_JPEG;
    if (extension == ".txt") return NXDVR_PICTURE_TEXT;
    return 0;
}

const char* writerExtension(uint32_t format) {
    return format == NXDVR_PICTURE_BMP ? ".BMP" : format == NXDVR_PICTURE_JPEG ? ".JPG" : ".TXT";
}

// Writes `picture` to options.out through the kernel's writer (see the top
// of this file).
int savePicture(const ScreenshotOptions& options, const _BITMAPINFOHEADER* picture) {
    const std::string base = options.out + ".partial-" + std::to_string(::getpid());
    const std::string written = base + writerExtension(options.format);
    if (NxDvrSaveBitmap(picture, base.c_str(), options.format, static_cast<uint32_t>(options.quality)) < 0)
        return fail("screenshot: cannot write %s", options.out.c_str());
    std::error_code error;
    std::filesystem::rename(written, options.out, error);
    if (error) {
        std::filesystem::remove(written, error);
        return fail("screenshot: cannot write %s", options.out.c_str());
    }
    return 0;
}

struct Frees {
    _BITMAPINFOHEADER* picture = nullptr;
    ~Frees() {
        if (picture) NxDvrFreeBitmap(&picture);
    }
};

struct ViewerOnSurface {
    ~ViewerOnSurface() { NxDvrSetupViewer(nullptr, nullptr, nullptr, nullptr); }
};

int videoScreenshot(const ScreenshotOptions& options, StreamSession& session) {
    video::NullVideoSurface surface;
    ViewerOnSurface viewer;
    if (!SetupCliViewer(surface, "screenshot")) return 1;
    SERVICE_DESCR service;
    if (!session.TuneService(options.service, std::chrono::seconds(options.timeout), &service)) return 1;
    Frees shot;
    char name[64];
    // Each attempt waits up to a second for the decoder's next picture.
    const bool taken = session.Pump([&] { return NxDvrVideoScreenShot(&shot.picture, name, sizeof name) >= 0; },
                                    std::chrono::seconds(options.timeout));
    if (!taken)
        return fail("screenshot: service %d (\"%s\") gave no picture within %ld s", options.service,
                    DisplayName(service.service_name).c_str(), options.timeout);
    return savePicture(options, shot.picture);
}

struct PageWait {
    std::atomic<bool> notified{false};
    static void onNotify(uint32_t code, void*, void* context) {
        if (code == NXDVR_NOTIFY_TELETEXT) static_cast<PageWait*>(context)->notified = true;
    }
};

// The page is there once a row below the header holds something.
bool pageHasBody(const _NXDVRTTXPAGE& page) {
    for (int row = 1; row < 25; ++row)
        for (const _NXDVRTTXCELL& cell : page.cells[row])
            if (cell.glyph != 0) return true;
    return false;
}

int teletextScreenshot(const ScreenshotOptions& options, StreamSession& session, PageWait& wait) {
    SERVICE_DESCR service;
    if (!session.TuneService(options.service, std::chrono::seconds(options.timeout), &service)) return 1;
    if (session.Source().GetServiceInfo()->teletext_pid == strevan::kNoPid)
        return fail("screenshot: service %d (\"%s\") has no teletext", options.service,
                    DisplayName(service.service_name).c_str());
    if (NxDvrTeletextReqPage(static_cast<uint32_t>(options.page)) < 0)
        return fail("screenshot: page %ld is refused", options.page);
    _NXDVRTTXPAGE shown{};
    const bool arrived = session.Pump(
        [&] {
            if (!wait.notified.exchange(false)) return false;
            return NxDvrTeletextGetPage(&shown) >= 0 && shown.pageNumber == static_cast<uint32_t>(options.page) &&
                   pageHasBody(shown);
        },
        std::chrono::seconds(options.timeout));
    if (!arrived) return fail("screenshot: page %ld did not arrive within %ld s", options.page, options.timeout);
    Frees shot;
    char name[64];
    if (NxDvrTeletextScreenShot(&shot.picture, name, sizeof name) < 0)
        return fail("screenshot: the kernel has no picture of page %ld", options.page);
    return savePicture(options, shot.picture);
}

int screenshot(const ScreenshotOptions& options) {
    korvex::LiveLink live;
    StreamSession session;
    PageWait wait;
    static constexpr _NXDVRSELDECODERINFO kNoDecoding = {-1, -1, -1, 0};
    session.live = &live;
    if (options.page) session.liveSelection = &kNoDecoding;
    if (!session.Open(options.stream) || !session.Connect()) return 1;
    KernelRun run{session};
    if (NxDvrStart(nullptr, nullptr, options.page ? 1 : 0, 0, 0, &PageWait::onNotify, &wait) < 0)
        return fail("screenshot: the kernel does not start");
    run.started = true;
    live.SetFeeding(true);
    session.onTimer = [] { NxDvrTimer100ms(); };
    return options.page ? teletextScreenshot(options, session, wait) : videoScreenshot(options, session);
}

// Reads one option with a value; -1 when all is well, else the exit status.
int parseValue(std::string_view option, const char* value, ScreenshotOptions& options) {
    if (option == "--page") {
        if (!parseNumber(value, &options.page) || options.page < 100 || options.page > 899)
            return fail("screenshot: page %s is not a page number 100..899", value), 2;
    } else if (option == "--quality") {
        if (!parseNumber(value, &options.quality) || options.quality < 1 || options.quality > 100)
            return fail("screenshot: quality %s is not a number 1..100", value), 2;
    } else if (option == "--timeout") {
        if (!parseNumber(value, &options.timeout) || options.timeout < 1 || options.timeout > 3600)
            return fail("screenshot: timeout %s is not a number of seconds 1..3600", value), 2;
    } else {
        printUsage(stderr);
        return 2;
    }
    return -1;
}

int runScreenshot(int argc, char** argv) {
    ScreenshotOptions options;
    if (const int status = ParseStreamOptions(argc, argv, options.stream); status >= 0) return status;
    const auto& rest = options.stream.rest;
    const int count = static_cast<int>(rest.size());
    for (int i = 0; i < count; ++i) {
        const std::string_view arg = rest[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return 0;
        }
        if (arg.starts_with("--")) {
            if (i + 1 >= count) {
                printUsage(stderr);
                return 2;
            }
            if (const int status = parseValue(arg, rest[++i], options); status >= 0) return status;
        } else if (options.service < 0) {
            long number = -1;
            if (!parseNumber(rest[i], &number) || number < 0 || number > 0xFFFF)
                return fail("screenshot: service %s is not a number from 'telvana-cli services'", rest[i]), 2;
            options.service = static_cast<int>(number);
        } else if (options.out.empty()) {
            options.out = rest[i];
        } else {
            printUsage(stderr);
            return 2;
        }
    }
    if (options.service < 0 || options.out.empty()) {
        printUsage(stderr);
        return 2;
    }
    options.format = formatOf(options.out);
    if (!options.format) return fail("screenshot: %s does not end in .bmp, .jpg or .txt", options.out.c_str()), 2;
    if (options.format == NXDVR_PICTURE_TEXT && !options.page) options.page = 100;
    return screenshot(options);
}

} // namespace

extern const Command kScreenshotCommand;
const Command kScreenshotCommand = {"screenshot", "screenshot N OUT.(bmp|jpg|txt) [--page P] [OPTS]",
                                    "save the video of service N, or its teletext page P, as BMP, JPEG or text",
                                    runScreenshot};

} // namespace telvana::cli
