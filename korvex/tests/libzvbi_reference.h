#pragma once
// What libzvbi (through ffmpeg) reads of a teletext page: the reference the
// kernel's teletext tests compare with. Needs ffmpeg.
#include "testsupport/test_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kvxtest {

// Without the blanks (and CR) around it.
inline std::string trimmedRow(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// The first transmission of `page` on `pid` as libzvbi's text rows, trimmed,
// only the rows of plain printable ASCII (mosaics and national characters
// have no one spelling in both; the decoder's own tests compare them).
inline std::vector<std::string> libzvbiPlainRows(const std::filesystem::path& file, uint32_t pid, int page) {
    char command[512];
    std::snprintf(command, sizeof command,
                  "ffmpeg -v quiet -txt_format text -txt_page %d -i '%s' -map 0:i:0x%x -f srt -", page, file.c_str(),
                  pid);
    std::istringstream in(telvana::testsupport::commandOutput(command));
    std::vector<std::string> rows;
    std::string line;
    bool inText = false;
    while (std::getline(in, line)) {
        line = trimmedRow(line);
        if (line.find("-->") != std::string::npos) {
            inText = true;
            continue;
        }
        if (!inText) continue;
        if (line.empty()) break; // the end of the first subtitle
        if (std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) rows.push_back(line);
    }
    return rows;
}

} // namespace kvxtest
