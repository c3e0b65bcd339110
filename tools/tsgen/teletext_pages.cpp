#include "tools/tsgen/teletext_pages.h"

#include "tools/tsgen/teletext_coding.h"

#include <algorithm>
#include <cstdio>

namespace tsgen::teletext {

namespace {

// Level 1 spacing attributes.
constexpr uint8_t kAlphaRed = 0x01, kAlphaGreen = 0x02, kAlphaYellow = 0x03, kAlphaBlue = 0x04,
                  kAlphaMagenta = 0x05, kAlphaCyan = 0x06, kAlphaWhite = 0x07;
constexpr uint8_t kDoubleHeight = 0x0D;
constexpr uint8_t kMosaicRed = 0x11, kMosaicBlue = 0x14;
constexpr uint8_t kSeparatedMosaics = 0x1A, kContiguousMosaics = 0x19;
constexpr uint8_t kBlackBackground = 0x1C, kNewBackground = 0x1D;

// The thirteen code positions a national option subset redefines, and what
// each subset puts there, indexed by C12 + 2*C13 + 4*C14. These are the
// subsets of the western European character set group, which receivers
// assume when nothing else is signalled.
constexpr std::array<uint8_t, 13> kNationalPositions = {
    0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};
constexpr char32_t kNationalGlyphs[8][13] = {
    {U'£', U'$', U'@', U'←', U'½', U'→', U'↑', U'#', U'―', U'¼', U'‖', U'¾', U'÷'}, // English
    {U'é', U'ï', U'à', U'ë', U'ê', U'ù', U'î', U'#', U'è', U'â', U'ô', U'û', U'ç'}, // French
    {U'#', U'¤', U'É', U'Ä', U'Ö', U'Å', U'Ü', U'_', U'é', U'ä', U'ö', U'å', U'ü'}, // Swedish
    {U'₺', U'ğ', U'İ', U'Ş', U'Ö', U'Ç', U'Ü', U'Ğ', U'ı', U'ş', U'ö', U'ç', U'ü'}, // Turkish
    {U'#', U'$', U'§', U'Ä', U'Ö', U'Ü', U'^', U'_', U'°', U'ä', U'ö', U'ü', U'ß'}, // German
    {U'ç', U'$', U'¡', U'á', U'é', U'í', U'ó', U'ú', U'¿', U'ü', U'ñ', U'è', U'à'}, // Spanish
    {U'£', U'$', U'é', U'°', U'ç', U'→', U'↑', U'#', U'ù', U'à', U'ò', U'è', U'ì'}, // Italian
    {U'£', U'$', U'@', U'←', U'½', U'→', U'↑', U'#', U'―', U'¼', U'‖', U'¾', U'÷'}, // (reserved)
};
constexpr const char* kLanguages[8] = {"eng", "fra", "swe", "tur", "deu", "spa", "ita", "eng"};

// A line of each language that needs its subset's own letters, so a wrong
// subset is visible on every page.
constexpr const char* kSampleLines[8] = {
    "Tickets from £5, ½ price, offer #1",
    "Noël à la forêt: où est l'hôtel? Sûr",
    "Åsa köper ärtor på ön. Överst: Änglar",
    "İstanbul: öğle, çiçek, şeker, Ünye",
    "Grüße aus München: Äpfel, Öl, Übung",
    "¿Qué año? ¡Mañana! Canción, pingüino",
    "Perché la città è già così? Più tè!",
    "Tickets from £5, ½ price, offer #1",
};

struct Topic {
    const char* name;
    uint8_t colour;
};
constexpr Topic kTopics[9] = {
    {"", kAlphaWhite},          {"NEWS", kAlphaYellow},  {"SPORT", kAlphaGreen},
    {"WEATHER", kAlphaCyan},    {"TRAVEL", kAlphaWhite}, {"ENTERTAINMENT", kAlphaMagenta},
    {"TV GUIDE", kAlphaYellow}, {"FINANCE", kAlphaGreen}, {"SERVICE", kAlphaCyan},
};

// Pages that rotate through subpages, and how many each has.
constexpr struct {
    uint16_t page;
    int subpages;
} kRotatingPages[] = {{0x101, 3}, {0x105, 2}, {0x150, 4}, {0x200, 2}, {0x300, 3}};

constexpr const char* kWords[] = {
    "council", "plans",  "new",     "bridge",  "river",  "station", "opens",  "today",
    "market",  "rises",  "storm",   "expected", "north", "train",   "delays", "concert",
    "season",  "final",  "team",    "wins",    "match",  "record",  "crowd",  "city",
    "museum",  "repairs", "school", "holiday", "traffic", "airport", "harbour", "festival"};

class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int bound) { return static_cast<int>(next() % static_cast<uint64_t>(bound)); }

private:
    uint64_t state_;
};

char32_t nextCodePoint(std::string_view text, size_t& at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
    ++at;
    for (; extra > 0 && at < text.size(); --extra, ++at)
        value = (value << 6) | (byte(at) & 0x3F);
    return value;
}

std::string pageText(uint16_t page) {
    char text[8];
    std::snprintf(text, sizeof text, "%03X", page);
    return text;
}

// Builds one display row: attributes and text placed at columns.
class Row {
public:
    explicit Row(const TextEncoder& encoder) : encoder_(encoder) { codes_.fill(' '); }
    Row& at(int column) {
        column_ = std::clamp(column, 0, 40);
        return *this;
    }
    Row& control(uint8_t code) { return put(code); }
    Row& text(std::string_view utf8) {
        for (uint8_t code : encoder_.encode(utf8))
            put(code);
        return *this;
    }
    Row& mosaic(uint8_t sixels, int count = 1) {
        // Mosaic characters live in columns 2, 3, 6 and 7 of the code table.
        const uint8_t code = static_cast<uint8_t>(0x20 | (sixels & 0x1F) | ((sixels & 0x20) << 1));
        for (int i = 0; i < count; ++i)
            put(code);
        return *this;
    }
    RowBytes coded() const {
        RowBytes bytes;
        std::transform(codes_.begin(), codes_.end(), bytes.begin(), oddParity);
        return bytes;
    }

private:
    Row& put(uint8_t code) {
        if (column_ < 40)
            codes_[column_++] = code;
        return *this;
    }
    const TextEncoder& encoder_;
    std::array<uint8_t, 40> codes_{};
    int column_ = 0;
};

struct PagePlan {
    uint16_t number;
    int subpages;
    bool flof;
};

class ContentBuilder {
public:
    ContentBuilder(const std::string& serviceName, uint8_t nationalOption, bool withTopTables,
                   uint64_t seed)
        : name_(serviceName), national_(nationalOption & 7), top_(withTopTables),
          encoder_(national_), random_(seed) {
        for (uint16_t page = 0x100; page <= 0x199; ++page)
            if ((page & 0x0F) <= 9)
                addPlan(page);
        for (uint16_t magazine = 2; magazine <= 8; ++magazine)
            for (uint16_t tail : {0x00, 0x01, 0x02, 0x10, 0x20})
                addPlan(static_cast<uint16_t>(magazine << 8 | tail));
    }

    ServiceContent build() {
        ServiceContent content;
        for (size_t i = 0; i < plans_.size(); ++i) {
            PageSet set{plans_[i].number, {}};
            for (int sub = 1; sub <= plans_[i].subpages; ++sub)
                set.subpages.push_back(buildPage(i, plans_[i].subpages > 1 ? sub : 0));
            content.pages.push_back(std::move(set));
        }
        if (top_)
            content.topTables = buildTopTables();
        return content;
    }

private:
    void addPlan(uint16_t page) {
        int subpages = 1;
        for (const auto& rotating : kRotatingPages)
            if (rotating.page == page)
                subpages = rotating.subpages;
        const bool flof = !top_ && (page <= 0x119 || (page & 0xFF) == 0);
        plans_.push_back({page, subpages, flof});
    }

    static int magazineOf(uint16_t page) { return page >> 8; }
    static uint16_t sectionIndex(int magazine) { return static_cast<uint16_t>(magazine << 8); }

    std::string sentence(int words) {
        std::string text;
        for (int i = 0; i < words; ++i) {
            if (!text.empty())
                text += ' ';
            text += kWords[random_.below(static_cast<int>(std::size(kWords)))];
        }
        if (!text.empty())
            text[0] = static_cast<char>(text[0] - 'a' + 'A');
        return text + '.';
    }

    std::vector<std::string> wrap(const std::string& text, size_t width) {
        std::vector<std::string> lines;
        std::string line;
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos)
                end = text.size();
            const std::string word = text.substr(start, end - start);
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                lines.push_back(line);
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            start = end + 1;
        }
        if (!line.empty())
            lines.push_back(line);
        return lines;
    }

    void put(Page& page, int packet, const Row& row) { page.packets[packet] = row.coded(); }

    Page buildPage(size_t planIndex, int subpage) {
        const PagePlan& plan = plans_[planIndex];
        Page page;
        page.number = plan.number;
        page.subcode = static_cast<uint16_t>(subpage);
        if (plan.number == 0x100)
            buildIndexPage(page);
        else
            buildStoryPage(page, plan, subpage);
        Row sample(encoder_);
        sample.control(kAlphaCyan).text(kSampleLines[national_]);
        put(page, 22, sample);
        if (plan.flof)
            addFlof(page, planIndex);
        return page;
    }

    void buildIndexPage(Page& page) {
        Row title(encoder_);
        title.control(kAlphaBlue).control(kNewBackground).control(kAlphaYellow)
            .control(kDoubleHeight).text(name_.substr(0, 26) + " TELETEXT");
        put(page, 1, title);
        // Row 2 is covered by the double-height title and stays untransmitted.
        Row heading(encoder_);
        heading.control(kAlphaWhite).text("PAGE 100").at(12).control(kAlphaCyan).text("INDEX");
        put(page, 3, heading);

        Row stripe(encoder_), blocks(encoder_);
        for (uint8_t colour = 0; colour < 8; ++colour) {
            stripe.control(static_cast<uint8_t>(kMosaicRed + colour % 7)).mosaic(0x3F, 4);
            blocks.control(static_cast<uint8_t>(kMosaicRed + (colour + 3) % 7))
                .control(colour % 2 ? kSeparatedMosaics : kContiguousMosaics)
                .mosaic(colour % 2 ? 0x15 : 0x2A, 3);
        }
        put(page, 5, stripe);
        put(page, 6, blocks);

        int row = 8;
        for (int magazine = 1; magazine <= 8; ++magazine) {
            const uint16_t target = magazine == 1 ? 0x101 : sectionIndex(magazine);
            std::string label = kTopics[magazine].name;
            label.resize(28, '.');
            Row entry(encoder_);
            entry.control(magazine % 2 ? kAlphaWhite : kAlphaYellow).text(label + ' ' +
                                                                          pageText(target));
            put(page, row++, entry);
        }
        Row footer(encoder_);
        footer.control(kAlphaGreen).text("Headlines rotate on pages 101 and 150");
        put(page, 18, footer);
    }

    void buildStoryPage(Page& page, const PagePlan& plan, int subpage) {
        const int magazine = magazineOf(plan.number);
        const Topic& topic = kTopics[magazine];
        Row bar(encoder_);
        bar.control(kAlphaBlue).control(kNewBackground).control(topic.colour).text(topic.name)
            .at(33).text(pageText(plan.number));
        put(page, 1, bar);

        // Section indexes and every third page carry a double-height headline.
        const bool tall = (plan.number & 0xFF) == 0 || plan.number % 3 == 0;
        Row headline(encoder_);
        headline.control(kAlphaWhite);
        if (tall)
            headline.control(kDoubleHeight);
        headline.text(sentence(3).substr(0, 36));
        put(page, 3, headline);

        int row = tall ? 5 : 4;
        for (const std::string& line : wrap(sentence(24 + random_.below(14)), 38)) {
            if (row > 15)
                break;
            Row body(encoder_);
            body.control(row % 2 ? kAlphaWhite : kAlphaCyan).text(line);
            put(page, row++, body);
        }
        if (plan.number % 4 == 0) {
            Row graphics(encoder_);
            graphics.control(kMosaicBlue).mosaic(0x3F, 10).control(kMosaicRed).mosaic(0x0F, 10)
                .control(kBlackBackground).control(kSeparatedMosaics).mosaic(0x33, 10);
            put(page, 17, graphics);
        }
        if (subpage > 0) {
            Row counter(encoder_);
            counter.at(30).control(kAlphaYellow).text("Story " + std::to_string(subpage) + '/' +
                                                      std::to_string(plan.subpages));
            put(page, 20, counter);
        }
        Row more(encoder_);
        more.control(kAlphaGreen).text("Index 100").at(20).text(topic.name).text(" ")
            .text(pageText(sectionIndex(magazine)));
        put(page, 23, more);
    }

    void addFlof(Page& page, size_t planIndex) {
        const uint16_t previous = plans_[(planIndex + plans_.size() - 1) % plans_.size()].number;
        const uint16_t next = plans_[(planIndex + 1) % plans_.size()].number;
        const int magazine = magazineOf(page.number);
        const uint16_t nextSection = sectionIndex(magazine % 8 + 1);
        const std::array<PageLink, 4> links = {
            PageLink{previous}, PageLink{next}, PageLink{nextSection}, PageLink{0x300}};
        page.packets[27] = codeFlofPacket(magazine, links, PageLink{0x100});
        Row labels(encoder_);
        labels.control(kAlphaRed).text("Back " + pageText(previous)).at(10).control(kAlphaGreen)
            .text("Next " + pageText(next)).at(20).control(kAlphaYellow)
            .text(kTopics[magazineOf(nextSection)].name).at(31).control(kAlphaCyan)
            .text("Weather");
        page.packets[24] = labels.coded();
    }

    // TOP: the basic TOP table lists every page's kind, the multipage table
    // its number of subpages, and the additional information table gives the
    // block and group pages their titles.
    std::vector<PageSet> buildTopTables() {
        Page btt, mpt, ait;
        btt.number = 0x1F0;
        mpt.number = 0x1F1;
        ait.number = 0x1F2;
        std::array<uint8_t, 800> kinds{}, counts{};
        std::vector<std::pair<uint16_t, std::string>> titles;
        for (const PagePlan& plan : plans_) {
            const int decimal = ((plan.number >> 8) * 100 + ((plan.number >> 4) & 0xF) * 10 +
                                 (plan.number & 0xF)) - 100;
            const bool multi = plan.subpages > 1;
            const bool block = (plan.number & 0xFF) == 0;
            const bool group = (plan.number & 0x0F) == 0 && !block;
            kinds[decimal] = static_cast<uint8_t>((block ? 4 : group ? 6 : 8) + (multi ? 1 : 0));
            counts[decimal] = static_cast<uint8_t>(multi ? std::min(plan.subpages, 9) : 0);
            if (block || group) {
                std::string title = block ? kTopics[magazineOf(plan.number)].name
                                          : std::string("More ") + pageText(plan.number);
                if (plan.number == 0x100)
                    title = "Index";
                titles.emplace_back(plan.number, title);
            }
        }
        for (int row = 0; row < 20; ++row) {
            RowBytes kindRow, countRow;
            for (int i = 0; i < 40; ++i) {
                kindRow[i] = hamming84(kinds[row * 40 + i]);
                countRow[i] = hamming84(counts[row * 40 + i]);
            }
            btt.packets[row + 1] = kindRow;
            mpt.packets[row + 1] = countRow;
        }
        // Rows 21 and 22 link to the other tables: five links of eight nibbles.
        const auto link = [](uint16_t page, uint8_t type) {
            std::array<uint8_t, 8> nibbles = {static_cast<uint8_t>(page >> 8),
                                              static_cast<uint8_t>(page >> 4 & 0xF),
                                              static_cast<uint8_t>(page & 0xF), 0, 0, 0, 0, type};
            return nibbles;
        };
        RowBytes links21, links22;
        links22.fill(hamming84(0xF));
        std::array<std::array<uint8_t, 8>, 5> first = {link(0x1F1, 1), link(0x1F2, 2),
                                                       link(0x8FF, 0xF), link(0x8FF, 0xF),
                                                       link(0x8FF, 0xF)};
        for (int i = 0; i < 5; ++i)
            for (int n = 0; n < 8; ++n)
                links21[i * 8 + n] = hamming84(first[i][n]);
        btt.packets[21] = links21;
        btt.packets[22] = links22;

        // Two entries a row: a page link of eight nibbles, then twelve characters.
        for (size_t i = 0; i < titles.size() && i < 44; ++i) {
            const int packet = static_cast<int>(i / 2) + 1;
            RowBytes& row = ait.packets[packet];
            if (i % 2 == 0)
                row.fill(oddParity(' '));
            const auto nibbles = link(titles[i].first, 0);
            const size_t base = (i % 2) * 20;
            for (int n = 0; n < 8; ++n)
                row[base + n] = hamming84(nibbles[n]);
            std::vector<uint8_t> codes = encoder_.encode(titles[i].second);
            codes.resize(12, ' ');
            for (int n = 0; n < 12; ++n)
                row[base + 8 + n] = oddParity(codes[n]);
        }
        return {PageSet{0x1F0, {btt}}, PageSet{0x1F1, {mpt}}, PageSet{0x1F2, {ait}}};
    }

    std::string name_;
    uint8_t national_;
    bool top_;
    TextEncoder encoder_;
    Random random_;
    std::vector<PagePlan> plans_;
};

} // namespace

TextEncoder::TextEncoder(uint8_t nationalOption) : nationalOption_(nationalOption & 7) {}

std::vector<uint8_t> TextEncoder::encode(std::string_view utf8) const {
    std::vector<uint8_t> codes;
    for (size_t at = 0; at < utf8.size();) {
        const char32_t glyph = nextCodePoint(utf8, at);
        uint8_t code = '?';
        const auto& glyphs = kNationalGlyphs[nationalOption_];
        const auto national = std::find(std::begin(glyphs), std::end(glyphs), glyph);
        if (national != std::end(glyphs)) {
            code = kNationalPositions[national - std::begin(glyphs)];
        } else if (glyph >= 0x20 && glyph < 0x7F &&
                   std::find(kNationalPositions.begin(), kNationalPositions.end(), glyph) ==
                       kNationalPositions.end()) {
            code = static_cast<uint8_t>(glyph);
        }
        codes.push_back(code);
    }
    return codes;
}

std::string languageOfNationalOption(uint8_t nationalOption) {
    return kLanguages[nationalOption & 7];
}

ServiceContent buildServiceContent(const std::string& serviceName, uint8_t nationalOption,
                                   bool withTopTables, uint64_t seed) {
    return ContentBuilder(serviceName, nationalOption, withTopTables, seed).build();
}

std::array<uint8_t, 6> codePageLink(int magazine, const PageLink& link) {
    // The magazine of a link is sent as the difference to the page's own.
    const int relative = ((link.page >> 8) & 7) ^ (magazine & 7);
    const uint16_t subcode = link.subcode;
    return {hamming84(link.page & 0xF),
            hamming84(link.page >> 4 & 0xF),
            hamming84(subcode & 0xF),
            hamming84(static_cast<uint8_t>((subcode >> 4 & 0x7) | (relative & 1) << 3)),
            hamming84(subcode >> 8 & 0xF),
            hamming84(static_cast<uint8_t>((subcode >> 12 & 0x3) | (relative >> 1) << 2))};
}

RowBytes codeFlofPacket(int magazine, const std::array<PageLink, 4>& colourLinks,
                        const PageLink& index) {
    RowBytes bytes{};
    bytes[0] = hamming84(0); // designation code 0: editorial links
    const std::array<PageLink, 6> links = {colourLinks[0], colourLinks[1], colourLinks[2],
                                           colourLinks[3], PageLink{}, index};
    for (size_t i = 0; i < links.size(); ++i) {
        const auto coded = codePageLink(magazine, links[i]);
        std::copy(coded.begin(), coded.end(), bytes.begin() + 1 + 6 * i);
    }
    // Link control: show row 24 with the link labels.
    bytes[37] = hamming84(0x8);
    // Bytes 38-39 would carry a page check word; zero means "not computed".
    return bytes;
}

} // namespace tsgen::teletext
