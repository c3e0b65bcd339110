#pragma once
// The window of `telvana-cli watch`, kept in a module of its own
// (lib/telvana-cli-window.so) that the program loads only when a window is
// wanted: every other command then starts without loading Qt and the
// libraries behind it, which would cost more than most commands' own work.
#include "platform/video/video_surface.h"

#include <cstdint>
#include <functional>

namespace telvana::cli {

// What the window asks of the command. All calls come on the thread that
// called the module, which also runs the window's event loop.
struct WatchWindowCalls {
    // Builds the viewer on the window's surface and tunes; false ends the
    // run at once with status 1 (the callee has printed why).
    std::function<bool(video::VideoSurface& surface)> start;
    // Every 100 ms while the window is open.
    std::function<void()> tick;
    // Before the surface goes: the viewer lets go of it.
    std::function<void()> stop;
    long seconds = 0; // 0: until the window is closed
    uint64_t framesPresented = 0; // set by the module at the end
};

inline constexpr const char* kWatchWindowModule = "telvana-cli-window.so";
inline constexpr const char* kWatchWindowSymbol = "TelvanaCliRunWatchWindow";
using WatchWindowFn = int (*)(WatchWindowCalls* calls);

// Loads the module from beside the program (bin/../lib, or the program's own
// folder) by absolute path and runs the window. Returns the exit status;
// when the module cannot be loaded, says so and returns 1.
int RunWatchWindow(WatchWindowCalls& calls);

} // namespace telvana::cli
