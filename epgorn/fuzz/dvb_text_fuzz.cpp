// Arbitrary bytes as broadcast text, with every default table and both
// treatments of the formatting marks. The copy has exactly the text's size,
// so a read past the length is caught; the result must be valid UTF-8.
#include "epgorn/dvb_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool isValidUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<uint8_t>(text[at]);
        const size_t count = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (count == 0 || at + count > text.size()) return false;
        for (size_t i = 1; i < count; ++i)
            if ((static_cast<uint8_t>(text[at + i]) & 0xC0) != 0x80) return false;
        at += count;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using epgorn::TextTable;
    const TextTable tables[] = {epgorn::kGuideDefaultTextTable, {TextTable::Kind::kIso6937, 0},
                                {TextTable::Kind::kUtf8, 0}, {TextTable::Kind::kIso8859, 7}};
    const std::vector<uint8_t> text(bytes, bytes + size);
    for (const TextTable& table : tables)
        for (const auto marks : {epgorn::TextMarks::kStrip, epgorn::TextMarks::kKeep})
            if (!isValidUtf8(epgorn::DvbTextToUtf8(text.data(), text.size(), table, marks))) std::abort();
    return 0;
}
