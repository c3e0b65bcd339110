#include "korvex/src/picture_files.h"

#include "korvex/korvex_screenshots.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvana::korvex {

std::optional<std::string> pictureFileName(const char* base, const char* extension) {
    if (!base || !extension) return std::nullopt;
    const size_t length = std::strlen(base) + std::strlen(extension);
    if (length + 1 >= NXDVR_PICTURE_PATH_MAX) return std::nullopt;
    return std::string(base) + extension;
}

NewFile::NewFile(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat status{};
    regular_ = fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
}

NewFile::~NewFile() {
    if (fd_ >= 0) discard();
}

bool NewFile::finish(bool written) {
    if (fd_ < 0) return false;
    if (!written) {
        discard();
        return false;
    }
    // close() reports what the file system could not store only now (a
    // full disk on a network file system, a quota).
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed == 0) return true;
    if (regular_) ::unlink(path_.c_str());
    return false;
}

void NewFile::discard() {
    ::close(fd_);
    fd_ = -1;
    if (regular_) ::unlink(path_.c_str());
}

bool writeBmpFile(const PictureView& picture, const std::string& path) {
    // SaveDibEx on an open file, so that a close that fails is seen too.
    NewFile file(path);
    if (!file.isOpen()) return false;
    return file.finish(SaveDibEx(file.fd(), nullptr, &picture.dib()));
}

} // namespace telvana::korvex
