#pragma once
// The kernel's picture writers: one file per format, each named by its base
// path and extension. Every writer either leaves the complete file or no
// file of its name at all: what it could not finish it removes (an existing
// file of that name is replaced, and gone when the writer fails after
// opening it).
//
// Threads: any; the writers keep no state. The teletext text writer reads
// glyphs from an immutable table of its own, never from a decoder that a
// feed thread may be writing.
#include "korvex/src/picture_view.h"

#include <cstdint>
#include <optional>
#include <string>

namespace telvana::korvex {

inline constexpr const char* kBmpExtension = ".BMP";
inline constexpr const char* kJpegExtension = ".JPG";
inline constexpr const char* kTextExtension = ".TXT";

// base + extension; nullopt when that name with its terminator would take
// NXDVR_PICTURE_PATH_MAX (292) bytes or more.
KORVEX_API std::optional<std::string> pictureFileName(const char* base, const char* extension);

// The BMP file of SaveDib: file header, the picture's header, its rows.
KORVEX_API bool writeBmpFile(const PictureView& picture, const std::string& path);

// A baseline JPEG through libjpeg, quality capped at 100, rows from the
// top. A fatal libjpeg error fails the writer (the process goes on) and no
// message is printed.
KORVEX_API bool writeJpegFile(const PictureView& picture, const std::string& path, uint32_t quality);

// The text of a rendered teletext picture (32 bits, uncompressed): one line
// per 18-pixel cell row, one character per 14-pixel cell (each at most
// 80), every line ended by CR LF, characters as Windows-1252 bytes.
// nullopt for any other picture.
KORVEX_API std::optional<std::string> teletextPictureText(const PictureView& picture);
// That text written line by line, one write per line.
KORVEX_API bool writeTeletextTextFile(const PictureView& picture, const std::string& path);

// The file descriptor of a file being written, removed again unless
// finish() succeeds. Only a regular file is ever removed: a name that leads
// to a device or a pipe is not the writer's to delete.
class KORVEX_API NewFile {
public:
    explicit NewFile(const std::string& path); // creates or truncates
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // Closes the file; true when it was written completely and closed
    // without error, else it is removed.
    bool finish(bool written);

private:
    void discard();
    std::string path_;
    int fd_ = -1;
    bool regular_ = false;
};

} // namespace telvana::korvex
