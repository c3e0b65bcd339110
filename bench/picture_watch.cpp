// picture_watch: times a program's first picture of the demo transponders on
// the screen, from outside and the same way for any program (ours, ffplay),
// by grabbing its window from the X server every few milliseconds.
//
//   picture_watch launch [OPTIONS] WINDOW-NAME -- COMMAND [ARG...]
//       starts COMMAND and waits until its window named WINDOW-NAME shows
//       the test picture. OPTIONS:
//       --feed FILE BYTES-PER-SECOND  writes FILE into the command's standard
//                input at that rate from the start, as a live source delivers
//                it (7 packets at a time, like a multicast stream);
//       --from BYTES  starts the feed at that offset of FILE (0);
//       --keep   leaves the command running (its pid is printed); otherwise
//                it is ended (SIGTERM) once the picture is seen.
//   picture_watch zap [OPTIONS] WINDOW-NAME KEYSYM
//       checks that the window shows a test picture, presses the key in it
//       and waits until it shows the picture of another service (the name
//       under the bars changed).
//   picture_watch still [--hold MS] WINDOW-NAME KEYSYM
//       presses the key in a window that shows a moving test picture and
//       waits until the picture stands still: the same pixels for MS (600)
//       milliseconds. The figure is the first grab of that still picture.
//   picture_watch moving WINDOW-NAME KEYSYM
//       presses the key in a window that shows a still test picture and
//       waits until the picture changes.
//   All: --interval MS (5) pause between grabs, --timeout S (60).
//
// Prints "start WALL-MS" (the launch or the key, wall clock in milliseconds),
// then "picture MS" (milliseconds after it) and "grabs N, one every X ms" (the
// resolution the figure has), or "pid PID" with --keep. Exits 1 when no
// picture came in time. The command's standard output is discarded, its
// standard error is ours.
//
// Everything runs on the main thread but the feed, which has its own; the
// X connection is opened before the launch, so its cost is not counted.
#include "bench/test_picture_finder.h"
#include "telvana/tools/x_window.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string mode, windowName, keysym, feedPath;
    double feedBytesPerSecond = 0;
    long long feedFrom = 0;
    bool keep = false;
    int intervalMs = 5;
    int holdMs = 600;
    double timeoutSeconds = 60;
    std::vector<char*> command;
};

[[noreturn]] void usage() {
    std::fputs("usage: picture_watch launch [--feed FILE BYTES-PER-SECOND] [--keep] [--interval MS] [--timeout S] "
               "WINDOW-NAME -- COMMAND [ARG...]\n"
               "       picture_watch zap [--interval MS] [--timeout S] WINDOW-NAME KEYSYM\n"
               "       picture_watch still [--hold MS] [--interval MS] [--timeout S] WINDOW-NAME KEYSYM\n"
               "       picture_watch moving [--interval MS] [--timeout S] WINDOW-NAME KEYSYM\n",
               stderr);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    if (argc < 2) usage();
    options.mode = argv[1];
    int i = 2;
    for (; i < argc && std::string_view(argv[i]).starts_with("--"); ++i) {
        const std::string_view name = argv[i];
        if (name == "--keep") options.keep = true;
        else if (name == "--feed" && i + 2 < argc) options.feedPath = argv[++i], options.feedBytesPerSecond = std::atof(argv[++i]);
        else if (name == "--from" && i + 1 < argc) options.feedFrom = std::atoll(argv[++i]);
        else if (name == "--interval" && i + 1 < argc) options.intervalMs = std::atoi(argv[++i]);
        else if (name == "--timeout" && i + 1 < argc) options.timeoutSeconds = std::atof(argv[++i]);
        else if (name == "--hold" && i + 1 < argc) options.holdMs = std::atoi(argv[++i]);
        else usage();
    }
    if (i >= argc) usage();
    options.windowName = argv[i++];
    if (options.mode == "launch") {
        if (i >= argc || std::string_view(argv[i]) != "--" || i + 1 >= argc) usage();
        options.command.assign(argv + i + 1, argv + argc);
        options.command.push_back(nullptr);
        if (options.keep && !options.feedPath.empty()) usage(); // the feed ends with this process
    } else if (options.mode == "zap" || options.mode == "still" || options.mode == "moving") {
        if (i + 1 != argc) usage();
        options.keysym = argv[i];
    } else {
        usage();
    }
    return options;
}

long long wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A window that is not mapped yet, or goes away between the lookup and the
// grab, makes the grab fail; that is a "not yet", not an error.
bool xFailed = false;
int noteXError(Display*, XErrorEvent*) {
    xFailed = true;
    return 0;
}

// The window's content as RGB, or nothing while it is not viewable.
std::optional<bench::Grab> grabWindow(Display* display, Window window) {
    XWindowAttributes attributes{};
    xFailed = false;
    if (!XGetWindowAttributes(display, window, &attributes) || xFailed || attributes.map_state != IsViewable)
        return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    XSync(display, False);
    if (!image || xFailed) {
        if (image) XDestroyImage(image);
        return std::nullopt;
    }
    bench::Grab grab;
    grab.width = image->width;
    grab.height = image->height;
    grab.rgb.resize(size_t(grab.width) * grab.height * 3);
    auto shiftOf = [](unsigned long mask) { int shift = 0; while (mask && !(mask & 1)) mask >>= 1, ++shift; return shift; };
    const int redShift = shiftOf(image->red_mask), greenShift = shiftOf(image->green_mask),
              blueShift = shiftOf(image->blue_mask);
    const bool direct32 = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    uint8_t* out = grab.rgb.data();
    for (int y = 0; y < grab.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image->data + size_t(y) * image->bytes_per_line);
        for (int x = 0; x < grab.width; ++x) {
            const unsigned long value = direct32 ? row[x] : XGetPixel(image, x, y);
            *out++ = uint8_t(value >> redShift);
            *out++ = uint8_t(value >> greenShift);
            *out++ = uint8_t(value >> blueShift);
        }
    }
    XDestroyImage(image);
    return grab;
}

// How often the window was grabbed once it was there: the resolution of the
// figure.
struct GrabCount {
    int grabs = 0;
    Clock::time_point first;
    void count() {
        if (grabs++ == 0) first = Clock::now();
    }
};

// Set once the launched program has ended and been waited for: its pid may
// belong to another process by then.
bool childReaped = false;

// Grabs the named window until WANTED accepts a grab, or the time is up or
// the program ended (CHILD, when it is ours).
template <typename Wanted>
bool watch(Display* display, const Options& options, Clock::time_point start, Wanted wanted, GrabCount& grabs,
           pid_t child = 0) {
    const auto deadline = start + std::chrono::duration<double>(options.timeoutSeconds);
    Window window = 0;
    while (Clock::now() < deadline) {
        if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) {
            childReaped = true;
            std::fputs("picture_watch: the program ended\n", stderr);
            return false;
        }
        if (!window) window = telvana::xwindow::findWindow(display, DefaultRootWindow(display), options.windowName.c_str());
        if (window) {
            const auto grab = grabWindow(display, window);
            grabs.count();
            if (grab && wanted(*grab)) return true;
            if (!grab && xFailed) window = 0; // gone or replaced: look it up again
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options.intervalMs));
    }
    return false;
}

// Writes the feed file from its offset into FD at the given rate, 7 packets at a time, on a
// schedule from START (a late write is caught up, not spread), until the
// file ends, the reader goes away or STOP is set.
void feed(int fd, const Options& options, Clock::time_point start, const std::atomic<bool>& stop) {
    const double bytesPerSecond = options.feedBytesPerSecond;
    std::ifstream file(options.feedPath, std::ios::binary);
    file.seekg(options.feedFrom);
    std::vector<char> chunk(7 * 188);
    long long sent = 0;
    while (!stop && file.read(chunk.data(), std::streamsize(chunk.size())).gcount() > 0) {
        const auto count = size_t(file.gcount());
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(sent / bytesPerSecond)));
        for (size_t done = 0; done < count;) {
            const ssize_t written = write(fd, chunk.data() + done, count - done);
            if (written <= 0) return;
            done += size_t(written);
        }
        sent += (long long)count;
    }
}

void report(Clock::time_point start, Clock::time_point seen, const GrabCount& grabs) {
    const auto ms = [](Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); };
    std::printf("picture %.0f\ngrabs %d, one every %.1f ms\n", ms(seen - start), grabs.grabs,
                ms(seen - grabs.first) / std::max(grabs.grabs - 1, 1));
}

// SIGTERM, and SIGKILL a second later: a player stuck reading its input
// (still probing) does not look at its events, where SDL turns SIGTERM into
// a quit.
void endChild(pid_t child) {
    if (childReaped) return;
    kill(child, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(child, nullptr, WNOHANG) == child) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

int launch(Display* display, const Options& options) {
    int feedPipe[2] = {-1, -1};
    if (!options.feedPath.empty() && pipe(feedPipe) != 0) return 1;
    std::printf("start %lld\n", wallClockMs());
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (feedPipe[0] >= 0) dup2(feedPipe[0], STDIN_FILENO), close(feedPipe[0]), close(feedPipe[1]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execvp(options.command[0], options.command.data());
        std::perror(options.command[0]);
        _exit(127);
    }
    std::atomic<bool> stopFeed = false;
    std::thread feeder;
    if (feedPipe[0] >= 0) {
        close(feedPipe[0]);
        feeder = std::thread(feed, feedPipe[1], std::cref(options), start, std::cref(stopFeed));
    }
    GrabCount grabs;
    const bool seen = watch(display, options, start, [](const bench::Grab& grab) {
        return bench::findTestPicture(grab).has_value();
    }, grabs, child);
    const auto seenAt = Clock::now();
    if (seen) report(start, seenAt, grabs);
    else std::fprintf(stderr, "picture_watch: no picture in %s within %.0f s\n", options.windowName.c_str(), options.timeoutSeconds);
    if (options.keep && seen) {
        std::printf("pid %d\n", int(child));
        return 0;
    }
    endChild(child);
    // The reader is gone, so a feeder blocked in write() returns.
    stopFeed = true;
    if (feeder.joinable()) feeder.join();
    if (feedPipe[1] >= 0) close(feedPipe[1]);
    return seen ? 0 : 1;
}

// The window, the key's code and the test picture it shows before the key;
// nothing (after a message) when one of them is missing.
struct KeyTarget {
    Window window = 0;
    unsigned keycode = 0;
    bench::Grab before;
    bench::PicturePlace place;
};

std::optional<KeyTarget> keyTarget(Display* display, const Options& options) {
    KeyTarget target;
    target.window = telvana::xwindow::findWindow(display, DefaultRootWindow(display), options.windowName.c_str());
    const KeySym symbol = XStringToKeysym(options.keysym.c_str());
    target.keycode = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    const auto before = target.window ? grabWindow(display, target.window) : std::nullopt;
    const auto place = before ? bench::findTestPicture(*before) : std::nullopt;
    if (!place || !target.keycode) {
        std::fprintf(stderr, "picture_watch: %s\n", !target.keycode ? "unknown key" : "no picture before the key");
        return std::nullopt;
    }
    target.before = *before;
    target.place = *place;
    return target;
}

int zap(Display* display, const Options& options) {
    const auto target = keyTarget(display, options);
    if (!target) return 1;
    const auto oldName = bench::nameSignature(target->before, target->place);
    std::printf("start %lld\n", wallClockMs());
    const auto start = Clock::now();
    telvana::xwindow::pressKey(display, target->window, target->keycode);
    GrabCount grabs;
    const bool seen = watch(display, options, start, [&](const bench::Grab& grab) {
        const auto now = bench::findTestPicture(grab);
        return now && bench::namesDiffer(oldName, bench::nameSignature(grab, *now));
    }, grabs);
    if (!seen) {
        std::fprintf(stderr, "picture_watch: no new picture in %s within %.0f s\n", options.windowName.c_str(), options.timeoutSeconds);
        return 1;
    }
    report(start, Clock::now(), grabs);
    return 0;
}

// The pixels of the test picture (bars, name, clock, frame counter, moving
// bar): equal digests, the same picture. The status line and menu around it
// are left out, as they change while the picture stands.
uint64_t pictureDigest(const bench::Grab& grab, const bench::PicturePlace& place) {
    uint64_t hash = 1469598103934665603ull;
    for (int y = place.top; y < place.top + place.height && y < grab.height; ++y)
        for (int x = place.left; x < place.left + place.width && x < grab.width; ++x)
            for (int c = 0; c < 3; ++c) hash = (hash ^ grab.pixel(x, y)[c]) * 1099511628211ull;
    return hash;
}

// Presses the key and watches the picture until `settled` says it changed
// the way wanted: still (no change for the hold time) or moving (a change).
int pauseOrResume(Display* display, const Options& options) {
    const auto target = keyTarget(display, options);
    if (!target) return 1;
    const bool wantStill = options.mode == "still";
    const uint64_t oldDigest = pictureDigest(target->before, target->place);
    std::printf("start %lld\n", wallClockMs());
    const auto start = Clock::now();
    telvana::xwindow::pressKey(display, target->window, target->keycode);
    uint64_t lastDigest = oldDigest;
    auto lastChange = start;
    GrabCount grabs;
    const bool seen = watch(display, options, start, [&](const bench::Grab& grab) {
        const auto now = bench::findTestPicture(grab);
        if (!now) return false;
        const uint64_t digest = pictureDigest(grab, *now);
        if (!wantStill) return digest != oldDigest;
        if (digest != lastDigest) {
            lastDigest = digest;
            lastChange = Clock::now();
            return false;
        }
        return Clock::now() - lastChange >= std::chrono::milliseconds(options.holdMs);
    }, grabs);
    if (!seen) {
        std::fprintf(stderr, "picture_watch: the picture in %s did not %s within %.0f s\n", options.windowName.c_str(),
                     wantStill ? "stand still" : "move", options.timeoutSeconds);
        return 1;
    }
    report(start, wantStill ? lastChange : Clock::now(), grabs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("picture_watch: no X display\n", stderr);
        return 1;
    }
    XSetErrorHandler(noteXError);
    const int status = options.mode == "launch" ? launch(display, options)
                       : options.mode == "zap"  ? zap(display, options)
                                                : pauseOrResume(display, options);
    std::fflush(stdout);
    XCloseDisplay(display);
    return status;
}
