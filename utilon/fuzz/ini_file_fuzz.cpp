// Arbitrary bytes as an INI file: parsing must cope, an untouched document
// must render back byte for byte, and a key written must read back, whatever
// names the input suggests.
#include "utilon/ini_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

using telvana::utilon::IniDocument;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniDocument document = IniDocument::parse(text);
    if (document.render() != text) std::abort();

    // Names taken from the input's first bytes exercise the refusal rules:
    // whatever set() accepts must be found again by get().
    const std::size_t split = text.empty() ? 0 : static_cast<unsigned char>(text[0]) % 16;
    const std::string_view section = text.substr(std::min<std::size_t>(1, text.size()), split);
    const std::string_view key = text.substr(std::min(text.size(), split + 1), 8);
    (void)document.get(section, key);
    (void)document.get("Telvana", "Skin");

    for (const auto& [s, k] : {std::pair{section, key}, std::pair{std::string_view("Fuzz"), std::string_view("Key")}}) {
        if (!document.set(s, k, "fuzz value")) continue;
        const IniDocument reread = IniDocument::parse(document.render());
        if (reread.get(s, k) != "fuzz value") std::abort();
    }
    return 0;
}
