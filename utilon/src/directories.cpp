#include "utilon/directories.h"

#include "utilon/home_folder.h"

#include "text_copy.h"

#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using telvana::utilon::detail::copyTerminated;

bool hasParentComponent(std::string_view name) {
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        if (name.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return false;
}

} // namespace

bool UtlCheckFileExists(const char* fileName) {
    if (!fileName || !*fileName) return false;
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular;
}

void UtlEnsureFileWritable(const char* fileName) {
    if (!fileName || !*fileName) return;
    struct stat status {};
    if (::stat(fileName, &status) != 0 || (status.st_mode & S_IWUSR)) return;
    ::chmod(fileName, (status.st_mode & 07777) | S_IWUSR);
}

bool UtlCheckDirectoryPathOkay(const char* path) {
    if (!path) return false;
    const std::size_t length = std::strlen(path);
    return length > 1 && path[0] == '/' && path[length - 1] != '/';
}

bool UtlCheckDirectoryExists(const char* path) {
    if (!UtlCheckDirectoryPathOkay(path)) return false;
    std::string probe = std::string(path) + "/_XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool UtlCreateDirectoryPath(const char* path) {
    if (path && std::strcmp(path, "/") == 0) return true;
    if (!UtlCheckDirectoryPathOkay(path)) return false;
    const std::string full(path);
    // Each level from the top down; levels that exist but are not ours to
    // write (such as /home) make mkdir fail with EEXIST, which is fine.
    for (std::size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
        if (full[slash - 1] == '/') continue; // "//" names the same level again
        const std::string level = full.substr(0, slash);
        if (!UtlCheckDirectoryExists(level.c_str())) ::mkdir(level.c_str(), 0777);
    }
    if (!UtlCheckDirectoryExists(path)) ::mkdir(path, 0777);
    return UtlCheckDirectoryExists(path);
}

bool GetMyDirectoryPath(char* out, std::size_t outSize) {
    return copyTerminated(out, outSize, telvana::utilon::programFolder());
}

bool GetMyModulePath(char* out, std::size_t outSize) {
    return copyTerminated(out, outSize, telvana::utilon::programPath());
}

bool GetPathRelativeToMyDirectory(char* out, std::size_t outSize, const char* relativeName) {
    if (!out || outSize == 0) return false;
    out[0] = '\0';
    if (!relativeName || !*relativeName || relativeName[0] == '/' || hasParentComponent(relativeName))
        return false;
    std::string joined = telvana::utilon::programFolder();
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += relativeName;
    return copyTerminated(out, outSize, joined);
}
