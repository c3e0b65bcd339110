#include "utilon/debug_log.h"

#include "utilon/home_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

constexpr mode_t kLogMode = 0600;

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

bool validLogName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool writeToLog(const std::string& path, int extraFlags, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | extraFlags, kLogMode);
    if (fd < 0) return false;
    bool ok = true;
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return ::close(fd) == 0 && ok;
}

} // namespace

bool GlbOutputDebugString(const char* text) {
    if (!text) return false;
    static const std::string path = telvana::utilon::homeFolder() + "/GLBDBG.TXT";
    static std::once_flag freshStart;
    std::call_once(freshStart, [] { ::unlink(path.c_str()); });
    std::lock_guard<std::mutex> lock(logMutex());
    return writeToLog(path, O_APPEND, text);
}

bool LogFileCreate(const char* fileName) {
    if (!fileName || !validLogName(fileName)) return false;
    std::lock_guard<std::mutex> lock(logMutex());
    return writeToLog(telvana::utilon::homeFolder() + "/" + fileName, O_TRUNC, {});
}

bool LogFileAppend(const char* fileName, const char* text) {
    if (!fileName || !text || !validLogName(fileName)) return false;
    std::lock_guard<std::mutex> lock(logMutex());
    return writeToLog(telvana::utilon::homeFolder() + "/" + fileName, O_APPEND, text);
}
