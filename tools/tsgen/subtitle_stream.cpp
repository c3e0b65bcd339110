/*
 * Produces a DVB subtitle elementary stream. nextPes is called with the current 90 kHz time and
 * returns the PES packets due within the next 3600 ticks. Each display set is complete (display
 * definition, page, region, CLUT, object data, end) and shows the upper-cased service name with a
 * running counter. render draws the text with the 5x7 font, the subtitle_pixels coders code it
 * line by line, and the pixel depth rotates from set to set. A clearing set with an empty page
 * follows each shown subtitle after two thirds of the period. Impl keeps the schedule, counter and
 * version that both kinds of set share.
 */
#include "tools/tsgen/subtitle_stream.h"

#include "tools/tsgen/subtitle_font.h"
#include "tools/tsgen/subtitle_pixels.h"

#include <algorithm>
#include <cctype>

namespace tsgen {

using namespace subtitle;

namespace {

constexpr uint8_t kStreamIdPrivate1 = 0xBD;
constexpr uint8_t kDataIdentifierSubtitle = 0x20;
constexpr uint8_t kSubtitleStreamId = 0x00;
constexpr uint8_t kSyncByte = 0x0F;
constexpr uint8_t kEndOfPesMarker = 0xFF;

enum SegmentType : uint8_t {
    kPageComposition = 0x10,
    kRegionComposition = 0x11,
    kClutDefinition = 0x12,
    kObjectData = 0x13,
    kDisplayDefinition = 0x14,
    kEndOfDisplaySet = 0x80,
};

enum PageState : uint8_t { kNormalCase = 0, kModeChange = 2 };

enum DataType : uint8_t {
    kPixels2Bit = 0x10,
    kPixels4Bit = 0x11,
    kPixels8Bit = 0x12,
    kEndOfObjectLine = 0xF0,
};

constexpr int kDisplayWidth = 720;
constexpr int kDisplayHeight = 576;
constexpr int kScale = 3;
// Each character cell is the glyph plus one blank column, scaled: 18 pixels.
constexpr int kAdvance = (kGlyphWidth + 1) * kScale;
constexpr int kPadding = 6;
// With 6 pixels of padding on each side, 36 characters make a 660-pixel bitmap and a 662-pixel
// region, within the 720-pixel display.
constexpr size_t kMaxCharacters = 36;
constexpr int kObjectInset = 1;
constexpr uint8_t kRegionId = 0;
constexpr uint8_t kClutId = 0;
constexpr uint16_t kObjectId = 0;
// The look-ahead window of each nextPes call: 3600 ticks, 40 ms at 90 kHz.
constexpr int kIntervalTicks = 3600;

// Colour indices, valid at every depth.
constexpr uint8_t kBackdrop = 0, kText = 1, kOutline = 2, kNumber = 3;

struct ClutEntry {
    uint8_t y, cr, cb, t; // t: 0 opaque, 255 transparent
};
// Index order matches kBackdrop, kText, kOutline and kNumber. t is transparency, so only the
// backdrop lets the picture show through.
constexpr ClutEntry kClut[4] = {
    {16, 128, 128, 0x80}, // half-transparent backdrop
    {235, 128, 128, 0},   // white
    {16, 128, 128, 0},    // black
    {210, 146, 16, 0},    // yellow
};

void put16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Segment framing: sync byte, segment type, page id and a 16-bit length of the body that follows.
void appendSegment(std::vector<uint8_t>& out, uint8_t type, uint16_t pageId,
                   const std::vector<uint8_t>& body) {
    out.push_back(kSyncByte);
    out.push_back(type);
    put16(out, pageId);
    put16(out, static_cast<unsigned>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // Row-major indexing: row y starts at y * width.
    uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The text with a black outline on a backdrop; the counter after the name in yellow.
Bitmap render(const std::string& text, size_t numberStart) {
    // Sizes the bitmap to the padding plus one cell per character. With 21 glyph rows and 12 rows
    // of padding the height is 33, rounded up to 34.
    Bitmap bitmap;
    bitmap.width = 2 * kPadding + static_cast<int>(text.size()) * kAdvance;
    bitmap.height = 2 * kPadding + kGlyphHeight * kScale;
    bitmap.height += bitmap.height % 2; // two fields of equal height
    bitmap.pixels.assign(static_cast<size_t>(bitmap.width) * bitmap.height, kBackdrop);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto& rows = glyph(text[i]);
        // Characters from numberStart on use the number colour; the rest use the text colour.
        const uint8_t ink = i >= numberStart ? kNumber : kText;
        for (int row = 0; row < kGlyphHeight; ++row)
            for (int column = 0; column < kGlyphWidth; ++column) {
                // Bit 4 is the leftmost column, so column c tests 0x10 >> c. Each set bit becomes
                // a kScale by kScale block of ink.
                if (!(rows[row] & (0x10 >> column)))
                    continue;
                for (int dy = 0; dy < kScale; ++dy)
                    for (int dx = 0; dx < kScale; ++dx)
                        bitmap.at(kPadding + static_cast<int>(i) * kAdvance + column * kScale + dx,
                                  kPadding + row * kScale + dy) = ink;
            }
    }
    // The outline pass reads the original bitmap and writes into a copy, so new outline pixels
    // never count as neighbours and the outline stays one pixel wide. The padding keeps it inside
    // the bitmap.
    Bitmap outlined = bitmap;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            if (bitmap.at(x, y) != kBackdrop)
                continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < bitmap.width && ny < bitmap.height &&
                        (bitmap.at(nx, ny) == kText || bitmap.at(nx, ny) == kNumber))
                        outlined.at(x, y) = kOutline;
                }
        }
    return outlined;
}

} // namespace

// started latches the first PTS, nextShow is the PTS of the next display set, and clearPending
// with clearAt records the clearing set still owed for the last one. number feeds both the counter
// text and the depth; version feeds the 4-bit segment versions.
struct SubtitleStream::Impl {
    SubtitleServiceConfig config;
    bool started = false;
    uint64_t nextShow = 0;
    bool clearPending = false;
    uint64_t clearAt = 0;
    unsigned number = 0;
    unsigned version = 0;

    explicit Impl(const SubtitleServiceConfig& c) : config(c) {}

    // One period in 90 kHz ticks; a secondsPerSubtitle of 0 counts as 1 second.
    uint64_t period() const { return 90000ull * std::max<uint32_t>(config.secondsPerSubtitle, 1); }

    // The page time-out in seconds: the same duration, clamped to 1..255 to fit one byte.
    uint8_t timeOut() const {
        return static_cast<uint8_t>(std::min<uint32_t>(std::max<uint32_t>(config.secondsPerSubtitle, 1), 255));
    }

    // Builds a PES packet with a PTS only: 0x84 sets data alignment, 0x80 says a PTS follows, and
    // the header data is 5 bytes. The 33-bit PTS is spread over five bytes with marker bits, so
    // PTS 0 gives 21 00 01 00 01.
    std::vector<uint8_t> pes(uint64_t pts, const std::vector<uint8_t>& segments) const {
        std::vector<uint8_t> out = {0x00, 0x00, 0x01, kStreamIdPrivate1, 0, 0, 0x84, 0x80, 0x05};
        const uint64_t p = pts & 0x1FFFFFFFFull;
        out.insert(out.end(),
                   {static_cast<uint8_t>(0x21 | (p >> 29 & 0x0E)), static_cast<uint8_t>(p >> 22),
                    static_cast<uint8_t>(0x01 | (p >> 14 & 0xFE)), static_cast<uint8_t>(p >> 7),
                    static_cast<uint8_t>(0x01 | (p << 1 & 0xFE))});
        out.push_back(kDataIdentifierSubtitle);
        out.push_back(kSubtitleStreamId);
        out.insert(out.end(), segments.begin(), segments.end());
        out.push_back(kEndOfPesMarker);
        // PES_packet_length counts the bytes after the length field, hence minus the six bytes of
        // start code, stream id and length.
        const size_t length = out.size() - 6;
        out[4] = static_cast<uint8_t>(length >> 8);
        out[5] = static_cast<uint8_t>(length);
        return out;
    }

    std::vector<uint8_t> displaySet() {
        // number is incremented first, so the first set shows #1 with depth code 2 (4-bit), then 3
        // (8-bit), then 1 (2-bit), and so on.
        ++number;
        // Both kinds of set take the next version, wrapping after 16, so each set's version
        // differs from the one before.
        const uint8_t v = static_cast<uint8_t>(version++ & 0x0F);
        const uint16_t page = config.compositionPageId;
        // The depth changes from set to set so that all three pixel codings get used.
        const int depthCode = static_cast<int>(number % 3) + 1; // 1: 2-bit, 2: 4-bit, 3: 8-bit

        std::string name;
        for (char c : config.serviceName)
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string counter = " #" + std::to_string(number);
        // Keeps name plus counter within kMaxCharacters: the counter " #12" leaves 32 characters
        // for the name.
        name = name.substr(0, kMaxCharacters - std::min(kMaxCharacters, counter.size()));
        // numberStart skips the space before '#', which draws no ink either way.
        const Bitmap bitmap = render(name + counter, name.size() + 1);
        // Centres the region, which is the bitmap plus one inset pixel on each side. At 36
        // characters x is (720 - 660 - 2) / 2 = 29, and with height 34 y is 576 - 34 - 48 = 494.
        const int x = (kDisplayWidth - bitmap.width - 2 * kObjectInset) / 2;
        const int y = kDisplayHeight - bitmap.height - 48;

        std::vector<uint8_t> segments, body;
        body = {static_cast<uint8_t>(v << 4 | 0x07)}; // no display window
        put16(body, kDisplayWidth - 1);
        put16(body, kDisplayHeight - 1);
        appendSegment(segments, kDisplayDefinition, page, body);

        // Every set is complete in itself, so decoders may start at any of them.
        body = {timeOut(), static_cast<uint8_t>(v << 4 | kModeChange << 2 | 0x03), kRegionId, 0xFF};
        // The page lists its single region at x, y after a reserved byte. Its state marks a mode
        // change, so a decoder starting here needs nothing earlier.
        put16(body, static_cast<unsigned>(x));
        put16(body, static_cast<unsigned>(y));
        appendSegment(segments, kPageComposition, page, body);

        // The region is filled with the backdrop and is a pixel wider than the
        // object on each side: some decoders expect a line that fills its
        // region to end early, and then mistake the rest of an 8-bit
        // end-of-string code for the next data block.
        body = {kRegionId, static_cast<uint8_t>(v << 4 | 0x08 | 0x07)};
        // The region size includes the inset columns; 0x08 in the byte above asks for the fill
        // colours below to be painted first.
        put16(body, static_cast<unsigned>(bitmap.width + 2 * kObjectInset));
        put16(body, static_cast<unsigned>(bitmap.height));
        // The same depth code goes into the compatibility level and the region depth, so the
        // region matches the coder chosen for the object.
        body.push_back(static_cast<uint8_t>(depthCode << 5 | depthCode << 2 | 0x03));
        body.push_back(kClutId);
        body.push_back(kBackdrop);                                        // 8-bit fill
        body.push_back(static_cast<uint8_t>(kBackdrop << 4 | kBackdrop << 2 | 0x03)); // 4- and 2-bit fill
        put16(body, kObjectId);
        // The low 12 bits are the horizontal position, one pixel in, leaving the inset columns to
        // the fill.
        put16(body, 0x0000 | kObjectInset); // basic bitmap object from the stream
        put16(body, 0xF000 | 0); // y 0
        appendSegment(segments, kRegionComposition, page, body);

        // The CLUT header is followed by twelve six-byte entries: the four colours for each of the
        // 2-, 4- and 8-bit tables.
        body = {kClutId, static_cast<uint8_t>(v << 4 | 0x0F)};
        // The same four colours for each depth, one depth flag per entry:
        // some decoders load an entry only into the first table it names.
        for (uint8_t depthFlag : {0x80, 0x40, 0x20})
            for (uint8_t entry = 0; entry < 4; ++entry) {
                body.push_back(entry);
                body.push_back(static_cast<uint8_t>(depthFlag | 0x1F)); // full-range values
                body.insert(body.end(),
                            {kClut[entry].y, kClut[entry].cr, kClut[entry].cb, kClut[entry].t});
            }
        appendSegment(segments, kClutDefinition, page, body);

        // Even rows go into the top field and odd rows into the bottom one; the even bitmap height
        // gives both fields the same number of lines.
        std::vector<uint8_t> fields[2];
        const uint8_t dataType = depthCode == 1 ? kPixels2Bit : depthCode == 2 ? kPixels4Bit : kPixels8Bit;
        for (int row = 0; row < bitmap.height; ++row) {
            const std::span<const uint8_t> line(bitmap.pixels.data() + static_cast<size_t>(row) * bitmap.width,
                                                static_cast<size_t>(bitmap.width));
            const std::vector<uint8_t> coded = depthCode == 1   ? codeLine2Bit(line)
                                               : depthCode == 2 ? codeLine4Bit(line)
                                                                : codeLine8Bit(line);
            std::vector<uint8_t>& field = fields[row % 2];
            // Each line is its own data block: data type, the coded string (already stuffed to a
            // byte) and the end-of-object-line code.
            field.push_back(dataType);
            field.insert(field.end(), coded.begin(), coded.end());
            field.push_back(kEndOfObjectLine);
        }
        body.clear();
        put16(body, kObjectId);
        body.push_back(static_cast<uint8_t>(v << 4 | 0x00 << 2 | 0x01)); // pixel coding
        // The two 16-bit lengths let a decoder find where the bottom field starts.
        put16(body, static_cast<unsigned>(fields[0].size()));
        put16(body, static_cast<unsigned>(fields[1].size()));
        body.insert(body.end(), fields[0].begin(), fields[0].end());
        body.insert(body.end(), fields[1].begin(), fields[1].end());
        if (body.size() % 2 != 0)
            body.push_back(0x00); // the object data ends on a 16-bit boundary
        appendSegment(segments, kObjectData, page, body);

        // An empty end-of-display-set segment closes the set.
        appendSegment(segments, kEndOfDisplaySet, page, {});
        return segments;
    }

    // An empty page: the subtitle disappears before the next one comes.
    std::vector<uint8_t> clearingSet() {
        // Only a normal-case page composition listing no regions, so the page shown is emptied;
        // the version still advances.
        const uint8_t v = static_cast<uint8_t>(version++ & 0x0F);
        std::vector<uint8_t> segments;
        appendSegment(segments, kPageComposition, config.compositionPageId,
                      {timeOut(), static_cast<uint8_t>(v << 4 | kNormalCase << 2 | 0x03)});
        appendSegment(segments, kEndOfDisplaySet, config.compositionPageId, {});
        return segments;
    }
};

SubtitleStream::SubtitleStream(const SubtitleServiceConfig& config)
    : impl_(std::make_unique<Impl>(config)) {}

SubtitleStream::~SubtitleStream() = default;

// A subtitling descriptor with one entry: the language code, cut or padded with spaces to three
// bytes, then the subtitling type and the composition and ancillary page ids, 8 bytes after tag
// and length.
std::vector<uint8_t> SubtitleStream::pmtDescriptor() const {
    const SubtitleServiceConfig& c = impl_->config;
    std::string language = c.language;
    language.resize(3, ' ');
    constexpr uint8_t kSubtitlingDescriptor = 0x59;
    constexpr uint8_t kDvbSubtitlesNormal = 0x10;
    std::vector<uint8_t> out = {kSubtitlingDescriptor, 8,
                                static_cast<uint8_t>(language[0]), static_cast<uint8_t>(language[1]),
                                static_cast<uint8_t>(language[2]), kDvbSubtitlesNormal};
    put16(out, c.compositionPageId);
    put16(out, c.ancillaryPageId);
    return out;
}

std::vector<std::vector<uint8_t>> SubtitleStream::nextPes(uint64_t pts90k) {
    Impl& s = *impl_;
    // The first call fixes the schedule: the first display set is due at this call's own PTS.
    if (!s.started) {
        s.started = true;
        s.nextShow = pts90k;
    }
    std::vector<std::vector<uint8_t>> out;
    const uint64_t end = pts90k + kIntervalTicks;
    // Anything due before end goes into this call's output. The clearing set comes before the next
    // display set, so their PTS stay in order.
    if (s.clearPending && s.clearAt < end) {
        s.clearPending = false;
        out.push_back(s.pes(s.clearAt, s.clearingSet()));
    }
    if (s.nextShow < end) {
        out.push_back(s.pes(s.nextShow, s.displaySet()));
        s.clearPending = true;
        // The page clears after two thirds of the period: with 3 seconds per subtitle, the period
        // is 270000 ticks and clearAt is nextShow + 180000.
        s.clearAt = s.nextShow + s.period() * 2 / 3;
        // Each call emits at most one display set, and nextShow advances by one period each time.
        s.nextShow += s.period();
    }
    return out;
}

} // namespace tsgen
