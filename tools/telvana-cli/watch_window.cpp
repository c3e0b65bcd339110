#include "tools/telvana-cli/watch_window.h"

#include "tools/telvana-cli/command.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>

namespace telvana::cli {

namespace {

// Programs land in bin/ and the modules in lib/ beside it; an installation
// may also keep the module next to the program.
std::string modulePath() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const auto folder = program.parent_path();
    if (std::filesystem::exists(folder / kWatchWindowModule, error)) return (folder / kWatchWindowModule).string();
    return (folder.parent_path() / "lib" / kWatchWindowModule).string();
}

} // namespace

int RunWatchWindow(WatchWindowCalls& calls) {
    const std::string path = modulePath();
    // Loaded once and never unloaded: Qt does not survive being unloaded.
    void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = path.empty() ? "the program's folder is unknown" : dlerror();
        return fail("watch: the window module cannot be loaded: %s", why ? why : path.c_str());
    }
    const auto run = reinterpret_cast<WatchWindowFn>(dlsym(handle, kWatchWindowSymbol));
    if (!run) return fail("watch: %s is not the window module", path.c_str());
    return run(&calls);
}

} // namespace telvana::cli
