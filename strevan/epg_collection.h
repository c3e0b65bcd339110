#pragma once
// The stream source's own programme guide: every EIT section (table_id
// 0x4E..0x6F) of the tuned multiplex goes into one store that tuning never
// empties, and the application asks for the present and following event,
// the schedule, and one event's details of a service. Also the background
// EPG scan, which tunes through the first favourites list so that the store
// fills for every service.
//
// Texts leave as broadcast: a length byte, the characters, zero fill.
// Times leave as local time of the system's zone, with the daylight-saving
// rule in force at the event's start.
//
// Threads: AddSections() runs on the receiver's data thread (parser lock
// held); everything else on the application thread. One lock inside the
// collection covers the store for the whole of a lookup, so a reader never
// sees a sub-table change or vanish under it.
#include "strevan/strevan_api.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

// One event of the schedule list, 844 bytes.
struct _EPG_SCHEDULE_ENTRY {
    uint32_t reserved0;
    uint32_t in_use; // 1 = holds an event
    uint32_t reserved1;
    uint16_t original_network_id;
    uint16_t transport_stream_id;
    uint16_t service_id;
    uint16_t event_id;
    uint8_t application[8]; // the application's own (list number, channel index)
    uint32_t year;          // local start
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second; // always 0
    uint32_t reserved2;
    uint32_t duration; // seconds
    uint32_t flags;    // running_status (bits 3..1) and free_CA_mode (bit 0); further bits the application's
    uint8_t reserved3[12];
    uint8_t service_name[256]; // as in SERVICE_DESCR; zeros when the service is unknown
    uint8_t event_name[256];
    uint8_t short_text[256];
};
static_assert(sizeof(_EPG_SCHEDULE_ENTRY) == 844);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, in_use) == 4);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, original_network_id) == 12);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, transport_stream_id) == 14);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, service_id) == 16);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, event_id) == 18);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, application) == 20);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, year) == 28);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, second) == 48);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, reserved2) == 52);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, duration) == 56);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, flags) == 60);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, reserved3) == 64);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, service_name) == 76);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, event_name) == 332);
static_assert(offsetof(_EPG_SCHEDULE_ENTRY, short_text) == 588);

// Present and following event of the tuned service.
struct _PRESENT_FOLLOWING_INFO {
    uint32_t found;              // bit 0: present valid; bit 1: following valid
    uint32_t present_start[6];   // year, month, day, hour, minute, second (local; second 0)
    uint32_t following_start[6];
    uint8_t present_name[256];
    uint8_t following_name[256];
    uint8_t present_text[256];
    uint8_t following_text[256];
    uint32_t present_duration;   // seconds
    uint32_t present_running_ca; // running_status and free_CA_mode
};
static_assert(sizeof(_PRESENT_FOLLOWING_INFO) == 1084);
static_assert(offsetof(_PRESENT_FOLLOWING_INFO, present_start) == 4);
static_assert(offsetof(_PRESENT_FOLLOWING_INFO, following_start) == 28);
static_assert(offsetof(_PRESENT_FOLLOWING_INFO, present_name) == 52);
static_assert(offsetof(_PRESENT_FOLLOWING_INFO, following_name) == 308);
static_assert(offsetof(_PRESENT_FOLLOWING_INFO, present_text) == 564);
static_assert(offsetof(_PRESENT_FOLLOWING_INFO, following_text) == 820);
static_assert(offsetof(_PRESENT_FOLLOWING_INFO, present_duration) == 1076);
static_assert(offsetof(_PRESENT_FOLLOWING_INFO, present_running_ca) == 1080);

// One event with its extended texts. The caller sets the four identifiers.
struct _EXTENDED_EVENT_ENTRY {
    uint16_t original_network_id;
    uint16_t transport_stream_id;
    uint16_t service_id;
    uint16_t event_id; // replaced by the running event's when that is what was found
    uint32_t extended_text_count; // 0..16
    uint8_t service_name[256];
    uint8_t event_name[256];
    uint8_t short_text[256];
    uint8_t extended_text[16][256]; // one per extended_event_descriptor, in descriptor order
};
static_assert(sizeof(_EXTENDED_EVENT_ENTRY) == 4876);
static_assert(offsetof(_EXTENDED_EVENT_ENTRY, event_id) == 6);
static_assert(offsetof(_EXTENDED_EVENT_ENTRY, extended_text_count) == 8);
static_assert(offsetof(_EXTENDED_EVENT_ENTRY, service_name) == 12);
static_assert(offsetof(_EXTENDED_EVENT_ENTRY, event_name) == 268);
static_assert(offsetof(_EXTENDED_EVENT_ENTRY, short_text) == 524);
static_assert(offsetof(_EXTENDED_EVENT_ENTRY, extended_text) == 780);

namespace telvana::strevan {

struct EpgServiceKey {
    uint16_t serviceId = 0;
    uint16_t transportStreamId = 0;
    uint16_t originalNetworkId = 0;
};

class STREVAN_API CEpgCollection {
public:
    static constexpr int kScheduleEntries = 256;
    static constexpr int kExtendedTexts = 16;
    // UTC seconds since 1970.
    using WallClock = std::function<int64_t()>;

    CEpgCollection();
    ~CEpgCollection();
    CEpgCollection(const CEpgCollection&) = delete;
    CEpgCollection& operator=(const CEpgCollection&) = delete;

    // The system clock unless replaced (tests); empty restores it.
    void SetWallClock(WallClock clock);
    int64_t UtcNow() const;

    // Data thread: a buffer of EIT sections back to back (CRC checked by the
    // caller); each is bounded by the buffer. Must return at once.
    void AddSections(std::span<const uint8_t> buffer);

    // Lookups. `serviceName` is the service's SERVICE_DESCR name (256
    // bytes), null when the service is not in the services table.
    int CurrentNext(const EpgServiceKey& service, _PRESENT_FOLLOWING_INFO* info);
    uint16_t CurrentEventId() const;
    int EventList(const EpgServiceKey& service, const uint8_t* serviceName, _EPG_SCHEDULE_ENTRY** list);
    int EventData(_EPG_SCHEDULE_ENTRY* entry, const uint8_t* serviceName);
    int EventData(_EXTENDED_EVENT_ENTRY* entry, const uint8_t* serviceName);

    // The schedule table's flags words (see _EPG_SCHEDULE_ENTRY::flags):
    // Set clears the bits and Clear sets them, as the application expects.
    void SetEventFlag(int index, uint8_t bits);
    void ClearEventFlag(int index, uint8_t bits);
    unsigned long GetEventFlag(int index) const;

    // Bytes of event data held, and sub-tables in use.
    size_t BytesUsed() const;
    size_t SubTablesInUse() const;

private:
    struct Store;
    mutable std::mutex lock_;
    std::unique_ptr<Store> store_;
    WallClock wallClock_;
    uint16_t presentEventId_ = 0;
    std::array<_EPG_SCHEDULE_ENTRY, kScheduleEntries> schedule_{};
};

// The background EPG scan's state machine. The interval between two scan
// tunings is measured on a monotonic clock, so that a change of the wall
// clock (daylight saving, a time sync) neither stalls nor rushes it; the
// start time of day and the weekday come from local wall time.
class STREVAN_API CEpgScan {
public:
    enum State { kWaitingForStartTime = 1, kScanning = 2, kDoneForToday = 3 };
    static constexpr int kLastFavourite = 3999;

    struct Tuner {
        virtual ~Tuner() = default;
        // The first favourite at or after `from` worth tuning; past
        // kLastFavourite when none is left.
        virtual int NextFavourite(int from) = 0;
        virtual void TuneFavourite(int index) = 0;
    };

    void SetStartTime(uint32_t secondsSinceLocalMidnight);
    void SetDurationPerService(uint32_t seconds) { durationPerService_ = seconds; }
    uint32_t StartTime() const { return startTime_; }
    void Allow(int allow) { allowed_ = allow; }
    int Allowed() const { return allowed_; }
    // A Tune by the application: a running scan waits for its start time
    // again; a successful one also withdraws the permission.
    void OnTune(bool success);
    int State() const { return state_; }

    // One step; 1 while scanning. The next favourite and the time of the
    // last scan tuning are per process, shared by every stream source.
    int Step(std::chrono::nanoseconds monotonicNow, const std::tm& localNow, Tuner& tuner);

private:
    int allowed_ = 0;
    int state_ = kWaitingForStartTime;
    uint32_t startTime_ = 0;
    uint32_t durationPerService_ = 60;
    int dayMark_ = 0;
};

} // namespace telvana::strevan
