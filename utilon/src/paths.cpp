#include "utilon/paths.h"

#include "text_copy.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

using telvana::utilon::detail::copyTerminated;

std::string_view trimSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// Position of the dot that starts the extension of the last component of
// `path`, or npos. A dot that opens the component (".profile") is part of the
// name, not an extension separator.
std::size_t extensionDot(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot <= componentStart) return std::string_view::npos;
    return dot;
}

} // namespace

bool UtlSplitPath(const char* path,
                  char* directory, std::size_t directorySize,
                  char* name, std::size_t nameSize,
                  char* extension, std::size_t extensionSize) {
    for (auto [out, size] : {std::pair{directory, directorySize}, std::pair{name, nameSize},
                             std::pair{extension, extensionSize}}) {
        if (out && size > 0) out[0] = '\0';
    }
    if (!path) return false;
    const std::size_t length = ::strnlen(path, UTL_MAX_PATH);
    if (length == 0 || length >= UTL_MAX_PATH) return false;

    const std::string_view whole(path, length);
    const std::size_t slash = whole.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : whole.substr(0, slash);
    const std::size_t dot = extensionDot(file);
    const std::string_view stem = file.substr(0, dot);
    const std::string_view suffix = dot == std::string_view::npos ? std::string_view{} : file.substr(dot + 1);

    // Every part is written even when an earlier one failed, so a caller that
    // only looks at the name still gets it.
    const bool directoryFitted = copyTerminated(directory, directorySize, trimSlashes(folder));
    const bool nameFitted = copyTerminated(name, nameSize, stem);
    const bool extensionFitted = copyTerminated(extension, extensionSize, suffix);
    return whole.front() == '/' && !stem.empty() && directoryFitted && nameFitted && extensionFitted;
}

bool UtlMakePath(char* out, std::size_t outSize, const char* directory,
                 const char* name, const char* extension) {
    if (!out || outSize == 0) return false;
    std::memset(out, 0, outSize);
    if (!name || !*name) return false;
    const std::string_view folder = trimSlashes(directory ? directory : "");
    const std::string_view stem(name);
    const std::string_view suffix(extension ? extension : "");

    const std::size_t length = (folder.empty() ? 0 : 1 + folder.size()) + 1 + stem.size() +
                               (suffix.empty() ? 0 : 1 + suffix.size());
    if (length >= outSize) return false;
    char* cursor = out;
    auto append = [&cursor](std::string_view text) {
        std::memcpy(cursor, text.data(), text.size());
        cursor += text.size();
    };
    if (!folder.empty()) {
        append("/");
        append(folder);
    }
    append("/");
    append(stem);
    if (!suffix.empty()) {
        append(".");
        append(suffix);
    }
    return true;
}

bool UtlPathExt(char* out, std::size_t outSize, const char* base, const char* suffix) {
    if (!out || outSize == 0) return false;
    if (!base || !suffix) {
        out[0] = '\0';
        return false;
    }
    // Joined apart first: `out` may be `base`, and the suffix may lie in it.
    std::string joined(base, ::strnlen(base, outSize));
    joined.append(suffix, ::strnlen(suffix, outSize));
    return copyTerminated(out, outSize, joined);
}

bool UtlRemoveExtension(char* path) {
    if (!path) return false;
    const std::size_t dot = extensionDot(path);
    if (dot == std::string_view::npos) return false;
    path[dot] = '\0';
    return true;
}

void UtlEnsureValidFileName(char* text) {
    if (!text) return;
    for (char* cursor = text; *cursor; ++cursor) {
        if (std::strchr("\"*/:<>?\\", *cursor)) *cursor = '_';
    }
}
