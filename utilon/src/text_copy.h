#pragma once
// Internal helper of the buffer-filling functions: outputs are never cut
// silently, a text that does not fit leaves the buffer empty.
#include <cstddef>
#include <cstring>
#include <string_view>

namespace telvana::utilon::detail {

// Copies `text` terminated into `out` if it fits; otherwise leaves `out` empty.
// `text` may overlap `out`.
inline bool copyTerminated(char* out, std::size_t outSize, std::string_view text) {
    if (!out || outSize == 0) return false;
    if (text.size() >= outSize) {
        out[0] = '\0';
        return false;
    }
    if (!text.empty()) std::memmove(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

} // namespace telvana::utilon::detail
