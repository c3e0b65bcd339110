// A generated multiplex through the live entry: the teletext host must show
// page 100 of service "Two" with the text that libzvbi (through ffmpeg)
// decodes from the same stream, notify the application, and map a click on
// a page number of that page. Needs tsgen and ffmpeg.
#include "kernel_fixture.h"
#include "libzvbi_reference.h"

#include "testsupport/test_support.h"
#include "texvale/stream_probe.h"
#include "texvale/tests/ttx_test_support.h"

#include <algorithm>
#include <sstream>
#include <string>

using namespace kvxtest;

namespace {

std::string rowText(const _NXDVRTTXPAGE& page, int row) {
    std::string text;
    for (const auto& cell : page.cells[row]) {
        uint32_t glyph = cell.glyph;
        if (glyph >= 586 && glyph < 586 + 2 * 96) glyph = (glyph - 586) / 2;
        text += glyph < 96 ? static_cast<char>(glyph + 0x20) : '?';
    }
    return trimmedRow(text);
}

} // namespace

class TeletextThroughKernel : public StartedKernel {};

TEST_F(TeletextThroughKernel, Page100OfServiceTwoEqualsLibzvbiAndNotifies) {
    if (!telvana::testsupport::programAvailable("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    std::string log;
    const auto file = telvana::testsupport::generatedTransport("--duration 6", &log);
    ASSERT_FALSE(file.empty()) << log;
    const std::vector<uint8_t> ts = texvale::test::readFile(file.string());
    const auto pids = texvale::findTeletextPids(ts);
    ASSERT_EQ(pids.size(), 2u);
    const uint32_t pid = uint32_t(pids[1]); // service "Two"
    const std::vector<std::string> expected = libzvbiPlainRows(file, pid, 100);
    ASSERT_GE(expected.size(), 5u) << "ffmpeg gave no page 100";

    _NXDVRSTREAMDESC desc;
    NxDvrResetStreamDesc(&desc);
    desc.teletextPid = pid;
    ASSERT_EQ(NxDvrTuneStream(&desc, nullptr), 0);
    ASSERT_EQ(NxDvrTeletextReqPage(100), 0);
    const int before = notifications_.load();
    const uint32_t total = uint32_t(ts.size() / 188);
    for (uint32_t at = 0, chunk = 1; at < total; at += chunk, chunk = chunk % 97 + 13)
        ASSERT_EQ(NxDvrSendRawTS(ts.data() + size_t(at) * 188, std::min(chunk, total - at), 188), 0);
    EXPECT_GT(notifications_.load(), before);

    _NXDVRTTXPAGE page{};
    ASSERT_EQ(NxDvrTeletextGetPage(&page), 0);
    EXPECT_EQ(page.pageNumber, 100u);
    std::vector<std::string> ours;
    for (int row = 1; row < 24; ++row) ours.push_back(rowText(page, row));
    // Every row of the reference appears, in order (a double-height row
    // fills two of ours).
    auto from = ours.begin();
    for (const std::string& row : expected) {
        const auto found = std::find(from, ours.end(), row);
        EXPECT_NE(found, ours.end()) << "missing row \"" << row << "\"";
        if (found != ours.end()) from = found + 1;
    }

    // A click on "150" in the row that names it.
    int clicked = 0;
    for (int row = 1; row < 24; ++row) {
        const std::string text = [&] {
            std::string t;
            for (const auto& cell : page.cells[row]) t += cell.glyph < 96 ? char(cell.glyph + 0x20) : '?';
            return t;
        }();
        const size_t at = text.find(" 150");
        if (at == std::string::npos) continue;
        uint32_t number = 0;
        EXPECT_EQ(NxDvrGetPageAtPosition(&page, int(at) + 2, row, &number), 0);
        EXPECT_EQ(number, 150u);
        ++clicked;
    }
    EXPECT_GT(clicked, 0) << "page 100 names page 150";
}
