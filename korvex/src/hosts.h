#pragma once
// The kernel's hosts of the teletext decoder, the subtitle intake and the
// PSI/EPG library. Each is created by its setup export under the kernel
// lock and fed by the distribution callback.
//
// Threads and locks: putBlock()/putRawPackets() run on the live thread
// (under the kernel lock) or on a player thread (without it); reset(),
// tick(), start() and stop() run on the user-interface thread under the
// kernel lock. Each host has its own lock, taken after the kernel lock;
// notifications are sent while it is held (the notification lock comes
// last). None of them blocks beyond its own lock.
#include "korvex/korvex.h"
#include "korvex/src/notifications.h"
#include "epgorn/epgorn.h"
#include "platform/sys/clock.h"
#include "subvel/subvel.h"
#include "texvale/texvale.h"
#include "utilon/tsp_file.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace telvana::korvex {

// Hosts the teletext decoder: feeds it the teletext packets (PID 0x1003) of
// each block, keeps the page record that the application copies, and draws
// pages into bitmaps.
//
// Its lock is re-entrant: the decoder calls back (cells, page changed) from
// inside whichever call caused the change, on that call's thread, and the
// page-changed handler may call this host again. The handler must not call
// kernel exports from a player thread (the kernel lock comes before this one).
class KORVEX_API TeletextHost {
public:
    static constexpr uint32_t kCachePages = 5000;
    // Numbered steps of the NxDvrTeletextReq... exports.
    enum class Step { PageUp, PageDown, SubPageUp, SubPageDown, NextTopic, PrevTopic, Red, Green, Yellow, Blue };

    explicit TeletextHost(Notifications& notifications);
    ~TeletextHost();
    TeletextHost(const TeletextHost&) = delete;
    TeletextHost& operator=(const TeletextHost&) = delete;

    bool start();
    void stop();
    void putBlock(const _NXDVR_TSP_PACKET& block);
    void reset(const _NXDVRSTREAMDESC& desc); // a new service: forget its pages
    void tick();                              // every 100 ms: flashing

    // False for a number outside 100..899 (nothing is requested).
    bool requestPage(uint32_t number);
    // The decimal number of the page requested, or nullopt when the step
    // leads to no page of 100..899 (nothing is requested then).
    std::optional<uint32_t> requestStep(Step step);
    _NXDVRTTXPAGE page() const;
    std::optional<uint32_t> pageAtPosition(int column, int row);
    void conceal();
    void setTopUiText(const char* text);
    // 32 bits per pixel, uncompressed, bottom-up, at least 560 x 450.
    static bool renderable(const _BITMAPINFOHEADER& bitmap);
    // Draws the cells of `page` that differ from `previous` (all without it);
    // false, drawing nothing, for a bitmap that is not renderable.
    bool render(const _NXDVRTTXPAGE& page, const _NXDVRTTXPAGE* previous, const _NXDVRTTXCOLORS& colors,
                _BITMAPINFOHEADER& bitmap);

    // The page record drawn into a new 560 x 450 32-bit DIB (guarded heap,
    // the caller frees it) with the screenshot colours (teletext colours
    // 0..7 as themselves, transparent as dark grey), and its page number.
    // Null without a decoder or while the decoder shows no page.
    _BITMAPINFOHEADER* screenshot(uint32_t* pageNumber);

    // Runs under the host's lock after each page change, with the page flags
    // (NXDVR_TTXPAGE_...); the kernel notification is sent after it.
    void setPageChangedHandler(std::function<void(uint32_t flags)> handler);

    uint64_t blocks() const;
    uint64_t teletextPackets() const;
    uint64_t resets() const;

private:
    void configureLocked();
    void onPageChanged();
    bool requestCodeLocked(uint32_t code, bool keepsNumber, uint32_t* number);

    mutable std::recursive_mutex lock_;
    Notifications& notifications_;
    std::unique_ptr<_TTXDECDATA> decoder_;     // 32 KiB: kept out of the object
    std::vector<_TTXDECCACHEPAGE> cache_;
    std::unique_ptr<_NXDVRTTXPAGE> page_;
    std::function<void(uint32_t)> pageChangedHandler_;
    bool running_ = false;
    uint64_t blocks_ = 0;
    uint64_t packets_ = 0;
    uint64_t resets_ = 0;
};

// Feeds the subtitle intake with the packets of subtitle slot 0 (PID 0x1004).
class KORVEX_API SubtitleHost {
public:
    SubtitleHost();
    bool start();
    // Disables the host and clears its packet view; a block arriving later
    // is ignored.
    void stop();
    void putBlock(const _NXDVR_TSP_PACKET& block);
    // Reassembly state is kept across a service change on purpose: the
    // first packets of the new service are caught by the continuity check.
    void reset(const _NXDVRSTREAMDESC& desc);

    // The intake's output; called under the host's lock on the feeding thread.
    void setPesConsumer(SubdecPesCallback consumer, void* user);
    uint32_t pesCount() const;
    uint32_t continuityErrors() const;

private:
    mutable std::mutex lock_;
    std::unique_ptr<_SUBDECDATA> data_; // 64 KiB: kept off the stack and out of the object
    CTSPacket packet_;
    bool enabled_ = false;
};

// Feeds the PSI/EPG library with the raw live packets and answers guide
// questions for one service. Times in the events it returns are UTC, as the
// library keeps them. After every reset it raises the present/following
// notification 2.5 s later and the schedule notification 11 s later, and
// refuses the schedule until then.
class KORVEX_API EpgHost {
public:
    static constexpr uint32_t kPresentFollowingDelayMs = 2500;
    static constexpr uint32_t kScheduleDelayMs = 11000;

    // The clock measures the notification delays; it must outlive the host.
    explicit EpgHost(Notifications& notifications, const sys::Clock& clock = sys::SteadyClock::instance());
    ~EpgHost();
    EpgHost(const EpgHost&) = delete;
    EpgHost& operator=(const EpgHost&) = delete;

    // False when the library cannot start (it is left stopped).
    bool start();
    // Discards every guide datum of the library.
    void stop();
    void putRawPackets(const uint8_t* packets, uint32_t count, uint32_t stride);
    // A new service or a scan: the table assembly starts over, the event
    // store is kept, and both notifications are due again.
    void reset(const _NXDVRSTREAMDESC& desc);
    // Every 100 ms: raises the notifications that are due (outside the
    // host's lock).
    void tick();

    // The event running at the broadcast time, and the one after it.
    bool currentEvent(const _NXDVRSTREAMDESC& service, _NXPSIEITEVENT& event);
    bool nextEvent(const _NXDVRSTREAMDESC& service, _NXPSIEITEVENT& event);
    // The service's schedule; false when it has no events, when the
    // schedule notification of the last reset is still pending, or when a
    // fetch failed (`events` then holds those fetched before it).
    bool schedule(const _NXDVRSTREAMDESC& service, std::vector<_NXPSIEITEVENT>& events);

    // Transponder scan steps; each false when the host is not started.
    void beginSdtCapture();
    bool checkSdt(_NXPSISDT& sdt);
    void cancelSdtCapture();
    void beginPmtCapture(uint32_t programNumber);
    bool checkPmt(uint32_t programNumber, _NXPSIPMT& pmt);
    void cancelPmtCapture();

    uint64_t rawPackets() const;
    uint64_t resets() const;

private:
    bool presentFollowingLocked(const _NXDVRSTREAMDESC& service, _NXPSIEITEVENT& event, bool next);

    mutable std::mutex lock_;
    Notifications& notifications_;
    const sys::Clock& clock_;
    std::unique_ptr<_NXPSIDATA> psi_; // owns the library's instance between start() and stop()
    bool running_ = false;
    uint64_t packets_ = 0;
    uint64_t resets_ = 0;
    // Tick of the last reset; 0 = nothing pending.
    uint32_t presentFollowingPendingSince_ = 0;
    uint32_t schedulePendingSince_ = 0;
};

} // namespace telvana::korvex
