/*
 * Registers "*.lng" files with the desktop for one user. A shared-mime-info package gives them
 * their own MIME type below text/plain, and a desktop entry that menus do not show opens that type
 * in a terminal editor. UserDataHome picks the folder. RegisterLanguageFileType writes both files
 * into it through WriteIfAbsent, which never replaces a file that is already there.
 */
#include "telvana/lang/file_type_registration.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <unistd.h>

namespace telvana::lang {
namespace {

constexpr std::string_view kMimePackage = R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-telvana-language">
    <comment>Telvana language file</comment>
    <sub-class-of type="text/plain"/>
    <glob pattern="*.lng"/>
  </mime-type>
</mime-info>
)";

constexpr std::string_view kDesktopEntry = R"([Desktop Entry]
Type=Application
Name=Telvana Language Support
Comment=Edit a Telvana language file
Exec=editor %f
Terminal=true
NoDisplay=true
Icon=accessories-text-editor
MimeType=application/x-telvana-language;
)";

// Creates `path` with `text` unless it exists (O_EXCL: never overwrites, even
// when another process creates it at the same moment).
bool WriteIfAbsent(const std::filesystem::path& path, std::string_view text) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // open also fails when the file already exists, so an earlier registration and a failed write
    // both return false.
    if (file < 0) return false;
    bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = ::close(file) == 0 && written;
    // Removing the partial file lets a later call try again; O_EXCL would otherwise refuse that
    // file on every later call.
    if (!written) std::filesystem::remove(path, error);
    return written;
}

} // namespace

std::string UserDataHome() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Only an absolute value counts; a relative or empty XDG_DATA_HOME falls through to HOME.
    if (dataHome && dataHome[0] == '/') return dataHome;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share";
    return {};
}

bool RegisterLanguageFileType(const std::string& dataHome) {
    if (dataHome.empty()) return false;
    const std::filesystem::path folder(dataHome);
    // The desktop entry's outcome is not reported; the result reflects only the MIME package.
    WriteIfAbsent(folder / "applications" / "telvana-language.desktop", kDesktopEntry);
    return WriteIfAbsent(folder / "mime" / "packages" / "telvana-language.xml", kMimePackage);
}

} // namespace telvana::lang
