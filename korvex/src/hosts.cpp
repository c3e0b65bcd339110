/*
 * Wraps three stream consumers for the kernel. TeletextHost turns the teletext packets of each TSP
 * block into a page record and draws that record into 32-bit bitmaps. SubtitleHost passes subtitle
 * packets to the subtitle intake, and EpgHost feeds raw packets to the PSI/EPG library and answers
 * event, schedule and table-capture queries. Each host guards its state with its own lock and
 * ignores blocks until start(). The decoder calls back into TeletextHost through the hooks set in
 * configureLocked(), and EpgHost's tick() turns the timestamps left by reset() into delayed
 * notifications.
 */
#include "korvex/src/hosts.h"

#include "utilon/bitmap.h"
#include "utilon/ts_packet.h"

#include <new>

namespace telvana::korvex {

namespace {

// Packets the view rejects as unusable never match, so a damaged packet is skipped rather than fed
// to a decoder.
bool packetHasPid(const uint8_t* packet, uint32_t wanted) {
    const utilon::TsPacket view(packet);
    return view.IsUsable() && view.Pid() == wanted;
}

} // namespace

// ---- TeletextHost

namespace {

constexpr uint32_t kFirstPage = 100;
constexpr uint32_t kLastPage = 899;
constexpr int kCellWidth = 14;
constexpr int kCellHeight = 18;

// The decimal number of a page code, only for real pages 100..899: link
// fields and navigation hand out codes of data pages (hex digits) or none,
// which the decoder's own conversion would turn into page 100.
std::optional<uint32_t> decimalPageOf(uint32_t code) {
    if (code == kTtxNoPage) return std::nullopt;
    // Reads the three digit nibbles from the top of the code, so 0x01230000 gives magazine 1, tens
    // 2, units 3, and the result is 123; a units nibble of 0xA yields nullopt.
    const uint32_t magazine = (code >> 24) & 0xF, tens = (code >> 20) & 0xF, units = (code >> 16) & 0xF;
    if (magazine < 1 || magazine > 8 || tens > 9 || units > 9) return std::nullopt;
    return magazine * 100 + tens * 10 + units;
}

uint32_t pageFlagsOf(uint32_t controlBits) {
    // A page is marked boxed when either the newsflash or the subtitle control bit is set; the
    // three national option bits are moved from the control word into the flag word's own field.
    uint32_t flags = (controlBits & (kTtxC5Newsflash | kTtxC6Subtitle)) ? NXDVR_TTXPAGE_BOXED : 0;
    flags |= ((controlBits >> kTtxNationalShift) & 0x7) << NXDVR_TTXPAGE_NATIONAL_SHIFT;
    return flags;
}

// The colour table is ordered by the colour bits read blue-green-red, the
// teletext codes red-green-blue: red (1) and blue (4), yellow (3) and cyan
// (6) trade places. 8 is the decoder's transparent colour.
uint32_t colourSlotOf(uint8_t index) {
    static constexpr uint8_t kSlots[9] = {0, 4, 2, 6, 1, 5, 3, 7, 8};
    // Indices 9 to 15 fold back onto 1 to 7, so 12 takes the slot of 4; only the low nibble
    // counts, which keeps the table lookup in range.
    uint32_t colour = index & 0xF;
    if (colour > 8) colour -= 8;
    return kSlots[colour];
}

// Table values are 0x00BBGGRR; a 32-bit DIB pixel read as a word is 0xXXRRGGBB.
uint32_t pixelOf(uint32_t colour) {
    // Keeps the green byte and the top byte and swaps the low and third bytes, so 0x00112233
    // becomes 0x00332211.
    return (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
}

} // namespace

TeletextHost::TeletextHost(Notifications& notifications) : notifications_(notifications) {}

TeletextHost::~TeletextHost() = default;

bool TeletextHost::start() {
    std::lock_guard guard(lock_);
    if (!decoder_) {
        // Nearly 10 MB of cache: running out must fail the setup, not throw
        // through the export.
        try {
            // Everything is allocated into locals first: if any allocation throws, the members
            // stay as they were, and a later start() can try again.
            auto decoder = std::make_unique<_TTXDECDATA>();
            auto page = std::make_unique<_NXDVRTTXPAGE>();
            // The decoder keeps a pointer into this vector after configureLocked(), so cache_ must
            // not be resized or reassigned while the decoder exists.
            std::vector<_TTXDECCACHEPAGE> cache(kCachePages);
            decoder_ = std::move(decoder);
            page_ = std::move(page);
            cache_ = std::move(cache);
        } catch (const std::bad_alloc&) {
            return false;
        }
        // Runs only on the first successful start; later starts keep the decoder and its cached
        // pages and just resume feeding.
        configureLocked();
    }
    running_ = true;
    return true;
}

void TeletextHost::stop() {
    std::lock_guard guard(lock_);
    running_ = false;
}

void TeletextHost::configureLocked() {
    _TTXDECDATA* decoder = decoder_.get();
    TTXDECPrep(decoder);
    // Clears the boxed/unboxed display flag and enables the page-number field, subpage arrows,
    // navigation line and both link systems on top of whatever TTXDECPrep set.
    decoder->flags = (decoder->flags & ~kTtxFlagShowBoxedUnboxed) | kTtxFlagPageNumberField | kTtxFlagSubpageArrows |
                     kTtxFlagNavigationLine | kTtxFlagFlof | kTtxFlagTop;
    decoder->headerDivider = 10;
    decoder->searchDivider = 10;
    decoder->user = this;
    // A captureless lambda, so it converts to the plain function pointer the decoder stores; the
    // host comes back through `user`. Cells outside the 40 x 25 grid are dropped so the record's
    // array is never overrun.
    decoder->drawCell = [](void* user, int column, int row, const _TTXDECCELL* cell) {
        auto* host = static_cast<TeletextHost*>(user);
        if (!cell || column < 0 || column >= 40 || row < 0 || row >= 25) return;
        host->page_->cells[row][column] = _NXDVRTTXCELL{cell->foreground, cell->background, cell->glyph};
    };
    decoder->pageChanged = [](void* user) { static_cast<TeletextHost*>(user)->onPageChanged(); };
    // The decoder is given the host-owned cache and its size before TTXDECReset, which sets the
    // decoder up on them.
    decoder->cache = cache_.data();
    decoder->cacheSize = kCachePages;
    TTXDECReset(decoder);
    // The decoder starts over at page 100 with blank cells; so does the record.
    page_->pageNumber = kFirstPage;
    page_->pageFlags = 0;
    for (int row = 0; row < 25; ++row)
        for (int column = 0; column < 40; ++column) {
            // Seeds the record from the decoder's own cells after the reset, so page() and
            // render() see the blank page the decoder now holds.
            const _TTXDECCELL& cell = decoder->cells[row][column];
            page_->cells[row][column] = _NXDVRTTXCELL{cell.foreground, cell.background, cell.glyph};
        }
}

void TeletextHost::onPageChanged() {
    // Runs inside the decoder's callback, on the thread and under the lock of the call that fed or
    // requested the page.
    page_->pageFlags = pageFlagsOf(TTXDECGetPageInfo(decoder_.get(), 0));
    // A copy: the handler may replace itself.
    const auto handler = pageChangedHandler_;
    if (handler) handler(page_->pageFlags);
    notifications_.notify(NXDVR_NOTIFY_TELETEXT);
}

void TeletextHost::putBlock(const _NXDVR_TSP_PACKET& block) {
    std::lock_guard guard(lock_);
    if (!running_ || !decoder_) return;
    // Counts every block while running, even one with no teletext packet; packets_ counts only
    // those handed to the decoder.
    ++blocks_;
    for (const auto& packet : block.packets) {
        if (!packetHasPid(packet, TSP_TELETEXT_PID)) continue;
        ++packets_;
        TTXDECPutTs(decoder_.get(), packet);
    }
}

void TeletextHost::reset(const _NXDVRSTREAMDESC&) {
    std::lock_guard guard(lock_);
    ++resets_;
    // Re-preparing the decoder also restarts the record at page 100. The reset is counted even
    // when no decoder exists yet.
    if (decoder_) configureLocked();
}

void TeletextHost::tick() {
    std::lock_guard guard(lock_);
    if (running_ && decoder_) TTXDECFlash(decoder_.get());
}

bool TeletextHost::requestPage(uint32_t number) {
    std::lock_guard guard(lock_);
    if (!decoder_ || number < kFirstPage || number > kLastPage) return false;
    // The record takes the requested number at once, before the page arrives, so a caller sees the
    // page being waited for.
    page_->pageNumber = number;
    // The decoder works on page codes, so the decimal number is converted first; numbers outside
    // 100 to 899 were refused above.
    TTXDECGetPage(decoder_.get(), TTXDECDecPageToHexPage(static_cast<int>(number)));
    return true;
}

std::optional<uint32_t> TeletextHost::requestStep(Step step) {
    std::lock_guard guard(lock_);
    if (!decoder_) return std::nullopt;
    _TTXDECDATA* decoder = decoder_.get();
    // Page steps go on from a page still being waited for; subpage steps
    // only make sense on the page that is shown.
    const uint32_t current = TTXDECGetUserPageOrGetPage(decoder);
    uint32_t code = kTtxNoPage;
    switch (step) {
    case Step::PageUp: code = TTXDECGetNextPage(decoder, current); break;
    case Step::PageDown: code = TTXDECGetPrevPage(decoder, current); break;
    case Step::NextTopic: code = TTXDECGetNext10Page(decoder, current); break;
    case Step::PrevTopic: code = TTXDECGetPrev10Page(decoder, current); break;
    case Step::Red: code = TTXDECGetLinkPageRED(decoder); break;
    case Step::Green: code = TTXDECGetLinkPageGREEN(decoder); break;
    case Step::Yellow: code = TTXDECGetLinkPageYELLOW(decoder); break;
    case Step::Blue: code = TTXDECGetLinkPageBLUE(decoder); break;
    case Step::SubPageUp:
    case Step::SubPageDown: {
        const uint32_t shown = TTXDECGetUserPage(decoder);
        code = step == Step::SubPageUp ? TTXDECGetNextSubPage(decoder, shown) : TTXDECGetPrevSubPage(decoder, shown);
        // Subpage steps request the returned code itself, keeping its subpage, and leave the
        // record's page number alone. requestPage() would rebuild the code from the decimal number
        // and lose the subpage.
        const auto number = decimalPageOf(code);
        if (number) TTXDECGetPage(decoder, code);
        return number;
    }
    }
    const auto number = decimalPageOf(code);
    // Re-enters requestPage(), which takes the re-entrant lock again and rechecks the range.
    if (number) requestPage(*number);
    return number;
}

_NXDVRTTXPAGE TeletextHost::page() const {
    std::lock_guard guard(lock_);
    // Before the first start there is no record; callers get blank cells numbered 100, matching
    // what the decoder shows after configuration.
    if (!page_) {
        _NXDVRTTXPAGE empty{};
        empty.pageNumber = kFirstPage;
        return empty;
    }
    return *page_;
}

std::optional<uint32_t> TeletextHost::pageAtPosition(int column, int row) {
    std::lock_guard guard(lock_);
    // The same 40 x 25 grid bounds as the cell callback; a position outside it asks nothing of the
    // decoder.
    if (!decoder_ || column < 0 || column >= 40 || row < 0 || row >= 25) return std::nullopt;
    return decimalPageOf(TTXDECGetPageAtPosition(decoder_.get(), column, row));
}

void TeletextHost::conceal() {
    std::lock_guard guard(lock_);
    if (decoder_) TTXDECConceal(decoder_.get());
}

void TeletextHost::setTopUiText(const char* text) {
    std::lock_guard guard(lock_);
    if (decoder_) TTXDECSetTopUIText(decoder_.get(), text);
}

bool TeletextHost::renderable(const _BITMAPINFOHEADER& bitmap) {
    // Bit-field bitmaps keep their masks between header and pixels; only
    // the plain layout has its pixels right behind the header.
    return CheckBitmapInfoHeader(&bitmap) && bitmap.biBitCount == 32 && bitmap.biCompression == BI_RGB &&
           bitmap.biWidth >= NXDVR_TTX_RENDER_WIDTH && bitmap.biHeight >= NXDVR_TTX_RENDER_HEIGHT;
}

bool TeletextHost::render(const _NXDVRTTXPAGE& page, const _NXDVRTTXPAGE* previous, const _NXDVRTTXCOLORS& colors,
                          _BITMAPINFOHEADER& bitmap) {
    // The bitmap checks need no decoder state, so an unusable bitmap is refused before the lock is
    // taken.
    if (!renderable(bitmap)) return false;
    std::lock_guard guard(lock_);
    // The glyph of a double-height or accented cell is built in the
    // decoder's scratch bitmap, hence the lock and a decoder even when none
    // is fed.
    if (!decoder_) return false;
    const uint32_t stride = GetDIBStride(&bitmap);
    // Valid only because renderable() admits the plain layout alone, where the pixels follow the
    // header directly.
    uint8_t* const pixels = reinterpret_cast<uint8_t*>(&bitmap) + bitmap.biSize;
    const int height = bitmap.biHeight;
    for (int row = 0; row < 25; ++row) {
        for (int column = 0; column < 40; ++column) {
            const _NXDVRTTXCELL& cell = page.cells[row][column];
            if (previous) {
                const _NXDVRTTXCELL& before = previous->cells[row][column];
                // With a previous record, cells equal in colours and glyph are left as already
                // drawn in the bitmap. Without one, every cell is drawn.
                if (before.foreground == cell.foreground && before.background == cell.background &&
                    before.glyph == cell.glyph)
                    continue;
            }
            const uint32_t foreground = pixelOf(colors.colors[colourSlotOf(cell.foreground)]);
            // Foreground colours use entries 0 to 8 of the table and backgrounds entries 9 to 17,
            // so the same teletext colour can differ between the two roles.
            const uint32_t background = pixelOf(colors.colors[9 + colourSlotOf(cell.background)]);
            const uint8_t* glyph = TTXDECGetCharBitmap(decoder_.get(), cell.glyph);
            for (int y = 0; y < kCellHeight; ++y) {
                // Bottom-up rows: image row 0 is the last in memory.
                const int imageRow = row * kCellHeight + y;
                // Rows are counted from the bitmap's full height, so in a bitmap taller than 450
                // the page sits at the top. For example, imageRow 0 lands in memory row height -
                // 1.
                auto* line = reinterpret_cast<uint32_t*>(pixels + size_t(height - 1 - imageRow) * stride);
                // Each glyph row is two bytes, read most significant bit first; only the top 14
                // bits are drawn, so bit 0x8000 is x = 0 and 0x0004 is x = 13.
                const uint16_t bits = static_cast<uint16_t>(glyph[2 * y] << 8 | glyph[2 * y + 1]);
                for (int x = 0; x < kCellWidth; ++x)
                    line[column * kCellWidth + x] = (bits & (0x8000u >> x)) ? foreground : background;
            }
        }
    }
    return true;
}

_BITMAPINFOHEADER* TeletextHost::screenshot(uint32_t* pageNumber) {
    static constexpr uint32_t kScreenshotColours[9] = {0x000000, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF,
                                                       0xFF00FF, 0x00FFFF, 0xFFFFFF, 0x404040};
    _NXDVRTTXCOLORS colours{};
    // The same nine colours fill both the foreground and background halves of the table, so a
    // background looks as its teletext colour does.
    for (int slot = 0; slot < 9; ++slot) colours.colors[slot] = colours.colors[9 + slot] = kScreenshotColours[slot];

    std::lock_guard guard(lock_);
    if (!decoder_ || !page_ || decoder_->displayPage.pageCode == kTtxNoPage) return nullptr;
    _BITMAPINFOHEADER* picture = NewDIB(NXDVR_TTX_RENDER_WIDTH, NXDVR_TTX_RENDER_HEIGHT, 32, nullptr);
    if (!picture) return nullptr;
    // render() takes the lock again; the recursive mutex allows that while this call holds it.
    if (!render(*page_, nullptr, colours, *picture)) {
        // The DIB is freed here on failure so the caller receives either a drawn bitmap or null,
        // never a half-made one.
        FreeDIB(&picture);
        return nullptr;
    }
    if (pageNumber) *pageNumber = page_->pageNumber;
    return picture;
}

void TeletextHost::setPageChangedHandler(std::function<void(uint32_t flags)> handler) {
    std::lock_guard guard(lock_);
    pageChangedHandler_ = std::move(handler);
}

uint64_t TeletextHost::blocks() const {
    std::lock_guard guard(lock_);
    return blocks_;
}

uint64_t TeletextHost::teletextPackets() const {
    std::lock_guard guard(lock_);
    return packets_;
}

uint64_t TeletextHost::resets() const {
    std::lock_guard guard(lock_);
    return resets_;
}

// ---- SubtitleHost

SubtitleHost::SubtitleHost() : data_(std::make_unique<_SUBDECDATA>()) {}

bool SubtitleHost::start() {
    std::lock_guard guard(lock_);
    enabled_ = true;
    return true;
}

void SubtitleHost::stop() {
    std::lock_guard guard(lock_);
    enabled_ = false;
    // Clears the view, leaving it holding no pointer to a block that came in before the stop.
    packet_.setPacket(nullptr);
}

void SubtitleHost::putBlock(const _NXDVR_TSP_PACKET& block) {
    std::lock_guard guard(lock_);
    if (!enabled_) return;
    for (const auto& bytes : block.packets) {
        // One view is reused for every packet of the block; it is reset after the loop.
        packet_.setPacket(bytes);
        if (packet_.isValid() && packet_.pid() == TSP_SUBTITLE_PID) SUBDECPutTs(data_.get(), &packet_);
    }
    // The block is only valid during this call.
    packet_.setPacket(nullptr);
}

// Intentionally empty: state for the old service stays, and the continuity check is left to catch
// the change.
void SubtitleHost::reset(const _NXDVRSTREAMDESC&) {}

void SubtitleHost::setPesConsumer(SubdecPesCallback consumer, void* user) {
    std::lock_guard guard(lock_);
    // The consumer and its user pointer are set together under the lock, so the intake never sees
    // one without the other.
    data_->onPes = consumer;
    data_->user = user;
}

uint32_t SubtitleHost::pesCount() const {
    std::lock_guard guard(lock_);
    return data_->pesCount;
}

uint32_t SubtitleHost::continuityErrors() const {
    std::lock_guard guard(lock_);
    return data_->continuityErrors;
}

// ---- EpgHost

EpgHost::EpgHost(Notifications& notifications, const sys::Clock& clock)
    : notifications_(notifications), clock_(clock) {}

// Stopping in the destructor hands the library's instance back to NxPsiStop before the memory is
// freed.
EpgHost::~EpgHost() { stop(); }

bool EpgHost::start() {
    std::lock_guard guard(lock_);
    // A second start keeps the running instance and its data.
    if (running_) return true;
    auto psi = std::make_unique<_NXPSIDATA>();
    if (!NxPsiStart(psi.get())) {
        // A failed start still goes through NxPsiStop on the local instance. psi_ is left empty
        // and running_ false, so every query refuses.
        NxPsiStop(psi.get());
        return false;
    }
    psi_ = std::move(psi);
    running_ = true;
    return true;
}

void EpgHost::stop() {
    std::lock_guard guard(lock_);
    // Cleared first, so that with psi_ gone no query reaches the library.
    running_ = false;
    if (!psi_) return;
    NxPsiStop(psi_.get());
    psi_.reset();
}

void EpgHost::putRawPackets(const uint8_t* packets, uint32_t count, uint32_t stride) {
    // Checked before the lock because they need no state; a stride larger than the packet size
    // lets the caller skip extra bytes between packets.
    if (!packets || stride < TSP_TS_PACKET_SIZE) return;
    std::lock_guard guard(lock_);
    if (!running_) return;
    // The offset is widened to size_t before multiplying, so a large count times stride cannot
    // wrap in 32 bits.
    for (uint32_t i = 0; i < count; ++i) NxPsiProcessTsPacket(psi_.get(), packets + size_t(i) * stride);
    packets_ += count;
}

void EpgHost::reset(const _NXDVRSTREAMDESC&) {
    std::lock_guard guard(lock_);
    ++resets_;
    if (running_) NxPsiReset(psi_.get());
    const uint32_t now = clock_.tickMs();
    // A tick of 0 would read as nothing pending, so it is stored as 1; both delays restart from
    // this moment.
    presentFollowingPendingSince_ = schedulePendingSince_ = now != 0 ? now : 1;
}

void EpgHost::tick() {
    bool presentFollowingDue = false, scheduleDue = false;
    {
        std::lock_guard guard(lock_);
        const uint32_t now = clock_.tickMs();
        if (presentFollowingPendingSince_ != 0 &&
            sys::tickElapsed(presentFollowingPendingSince_, now) > kPresentFollowingDelayMs) {
            presentFollowingPendingSince_ = 0;
            presentFollowingDue = true;
        }
        if (schedulePendingSince_ != 0 && sys::tickElapsed(schedulePendingSince_, now) > kScheduleDelayMs) {
            schedulePendingSince_ = 0;
            scheduleDue = true;
        }
    }
    // Sent after the host's lock is released, as the header requires. Present/following maps to
    // the SECOND notification and the schedule to the FIRST.
    if (presentFollowingDue) notifications_.notify(NXDVR_NOTIFY_EPG_SECOND);
    if (scheduleDue) notifications_.notify(NXDVR_NOTIFY_EPG_FIRST);
}

bool EpgHost::presentFollowingLocked(const _NXDVRSTREAMDESC& service, _NXPSIEITEVENT& event, bool next) {
    if (!running_) return false;
    _NXPSITDT now{};
    // The broadcast time comes from the library's TDT, not from the host's clock, so events match
    // the stream's notion of now.
    NxPsiGetTDT(psi_.get(), &now);
    const auto query = next ? &NxPsiGetEitNext : &NxPsiGetEitCurrent;
    // Only a return of exactly 1 counts as an event found.
    return query(psi_.get(), service.serviceId, service.transportStreamId, service.origNetworkId, now.mjd,
                 now.seconds, &event) == 1;
}

bool EpgHost::currentEvent(const _NXDVRSTREAMDESC& service, _NXPSIEITEVENT& event) {
    std::lock_guard guard(lock_);
    return presentFollowingLocked(service, event, false);
}

bool EpgHost::nextEvent(const _NXDVRSTREAMDESC& service, _NXPSIEITEVENT& event) {
    std::lock_guard guard(lock_);
    return presentFollowingLocked(service, event, true);
}

bool EpgHost::schedule(const _NXDVRSTREAMDESC& service, std::vector<_NXPSIEITEVENT>& events) {
    // Emptied before any check, so an early false always leaves `events` empty.
    events.clear();
    std::lock_guard guard(lock_);
    if (!running_ || schedulePendingSince_ != 0) return false;
    // The library holds the schedule from the lock on, even when it reports
    // no events: every path out must release it, or the next lock waits.
    struct Unlock {
        _NXPSIDATA* psi;
        ~Unlock() { NxPsiUnlockSchedule(psi); }
    } unlock{psi_.get()};
    const int count = NxPsiLockSchedule(psi_.get(), service.serviceId, service.transportStreamId,
                                        service.origNetworkId);
    if (count <= 0) return false;
    events.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        _NXPSIEITEVENT event{};
        // A failed fetch ends the call with false and keeps the events already copied.
        if (NxPsiGetSchedule(psi_.get(), 0, &event) != 1) return false;
        events.push_back(event);
    }
    return true;
}

void EpgHost::beginSdtCapture() {
    std::lock_guard guard(lock_);
    // Each scan step silently does nothing while the library is not running.
    if (running_) NxPsiBeginCaptureSDT(psi_.get());
}

bool EpgHost::checkSdt(_NXPSISDT& sdt) {
    std::lock_guard guard(lock_);
    return running_ && NxPsiCheckSDT(psi_.get(), &sdt) == 1;
}

void EpgHost::cancelSdtCapture() {
    std::lock_guard guard(lock_);
    if (running_) NxPsiCancelCaptureSDT(psi_.get());
}

void EpgHost::beginPmtCapture(uint32_t programNumber) {
    std::lock_guard guard(lock_);
    if (running_) NxPsiBeginCapturePMT(psi_.get(), programNumber);
}

bool EpgHost::checkPmt(uint32_t programNumber, _NXPSIPMT& pmt) {
    std::lock_guard guard(lock_);
    return running_ && NxPsiCheckPMT(psi_.get(), programNumber, &pmt) == 1;
}

void EpgHost::cancelPmtCapture() {
    std::lock_guard guard(lock_);
    if (running_) NxPsiCancelCapturePMT(psi_.get());
}

uint64_t EpgHost::rawPackets() const {
    std::lock_guard guard(lock_);
    return packets_;
}

uint64_t EpgHost::resets() const {
    std::lock_guard guard(lock_);
    return resets_;
}

} // namespace telvana::korvex
