#pragma once
// Epgorn: PSI capture and EIT store of one live transport stream.
//
// The caller allocates an _NXPSIDATA, starts it with NxPsiStart and feeds it
// every 188-byte packet of the live stream; it then asks for the present and
// following event of a service, a service's whole schedule, the broadcast
// time, and during a transponder scan for one program's PMT or the TV
// services of the SDT. Every function accepts a null record and returns at
// once (0 where it returns a value). Results are 1 for success, 0 otherwise.
//
// Threads: every function of one record may be called from any thread; they
// are serialised by one lock inside the record, which also covers the store
// and the schedule reader.
#include "epgorn/epgorn_api.h"

#include <cstddef>
#include <cstdint>

// The instance record. Only its size is part of the interface: NxPsiStart
// fills it in, the caller never reads or writes its fields.
struct _NXPSIDATA {
    int32_t started; // 1 between a successful NxPsiStart and NxPsiStop
    uint32_t reserved0;
    void* instance; // owned by the library
    uint8_t reserved[240];
};
static_assert(sizeof(_NXPSIDATA) == 256);
static_assert(offsetof(_NXPSIDATA, started) == 0);
static_assert(offsetof(_NXPSIDATA, instance) == 8);

// One event. Start date and time are UTC unless NxPsiEventToLocalTime has
// turned them into local time. name and text are as broadcast (character
// table selector included), not terminated beyond the zero fill.
struct _NXPSIEITEVENT {
    uint32_t event_id;
    uint32_t service_id;
    uint32_t transport_stream_id;
    uint32_t original_network_id;
    uint32_t day;
    uint32_t month;
    uint32_t year;
    uint32_t start_hour;
    uint32_t start_minute;
    uint32_t duration_hours;
    uint32_t duration_minutes;
    uint8_t language[3]; // ISO 639, from the short_event_descriptor
    uint8_t reserved0;
    uint8_t name_length;
    uint8_t name[256];
    uint8_t text_length;
    uint8_t text[256];
    uint8_t content; // first byte of the content_descriptor (level-1 nibble high)
    uint8_t reserved1;
};
static_assert(offsetof(_NXPSIEITEVENT, language) == 44);
static_assert(offsetof(_NXPSIEITEVENT, name_length) == 48);
static_assert(offsetof(_NXPSIEITEVENT, name) == 49);
static_assert(offsetof(_NXPSIEITEVENT, text_length) == 305);
static_assert(offsetof(_NXPSIEITEVENT, text) == 306);
static_assert(offsetof(_NXPSIEITEVENT, content) == 562);
static_assert(sizeof(_NXPSIEITEVENT) == 564);

struct _NXPSITDT {
    uint32_t mjd;
    uint32_t seconds; // since midnight UTC
    uint32_t milliseconds_since_received;
};
static_assert(sizeof(_NXPSITDT) == 12);

// PIDs of one program; a stream that is absent stays 0.
struct _NXPSIPMT {
    uint32_t pmt_pid;
    uint32_t video_pid;
    uint32_t audio_pid;
    uint32_t ac3_pid;
    uint32_t teletext_pid;
    uint32_t pcr_pid;
};
static_assert(sizeof(_NXPSIPMT) == 24);

struct _NXPSISDTSERVICE {
    uint32_t service_id;
    uint32_t transport_stream_id;
    uint32_t original_network_id;
    char service_name[256]; // plain text, at most 31 characters, zero-terminated
};
struct _NXPSISDT {
    uint32_t count;
    _NXPSISDTSERVICE services[256];
};
static_assert(sizeof(_NXPSISDTSERVICE) == 268);
static_assert(sizeof(_NXPSISDT) == 68612);

extern "C" {

// 1 on success; 0 when memory is short (nothing is left allocated). A record
// already started is stopped first.
EPGORN_API int NxPsiStart(_NXPSIDATA* data);
// Releases everything, all EIT data included. The record may be started again.
EPGORN_API void NxPsiStop(_NXPSIDATA* data);
// On channel change: forgets PAT, SDT, PMT and TDT assembly and the capture
// context; the EIT store is kept as a cache across services.
EPGORN_API void NxPsiReset(_NXPSIDATA* data);
// Reads exactly 188 bytes.
EPGORN_API void NxPsiProcessTsPacket(_NXPSIDATA* data, const uint8_t* packet);

// Number of schedule events (table_id 0x50..0x5F) of the service; the
// service's schedule is held unchanged until NxPsiUnlockSchedule, and
// NxPsiGetSchedule returns exactly that many events. 0 when none.
EPGORN_API int NxPsiLockSchedule(_NXPSIDATA* data, uint32_t serviceId, uint32_t transportStreamId,
                                 uint32_t originalNetworkId);
EPGORN_API int NxPsiGetSchedule(_NXPSIDATA* data, uint32_t unused, _NXPSIEITEVENT* event);
EPGORN_API void NxPsiUnlockSchedule(_NXPSIDATA* data);

// The event running at (mjd, seconds since midnight UTC), and the one that
// follows it in the broadcast order.
EPGORN_API int NxPsiGetEitCurrent(_NXPSIDATA* data, uint32_t serviceId, uint32_t transportStreamId,
                                  uint32_t originalNetworkId, uint32_t mjd, uint32_t seconds,
                                  _NXPSIEITEVENT* event);
EPGORN_API int NxPsiGetEitNext(_NXPSIDATA* data, uint32_t serviceId, uint32_t transportStreamId,
                               uint32_t originalNetworkId, uint32_t mjd, uint32_t seconds,
                               _NXPSIEITEVENT* event);

// The text parts of every extended_event_descriptor of the first stored event
// with this event_id (present/following tables first, then the schedule),
// joined in descriptor order as broadcast. Returns the number of bytes
// written (at most capacity); 0 when the event has none or is not stored.
EPGORN_API uint32_t NxPsiGetExtendedText(_NXPSIDATA* data, uint32_t serviceId, uint32_t transportStreamId,
                                         uint32_t originalNetworkId, uint32_t eventId, uint8_t* text,
                                         uint32_t capacity);

// Turns the UTC start of an event into the local time of the machine's time
// zone, with the daylight-saving rule in force at that event's start. 1 on
// success; 0 (event unchanged) when the date cannot be converted.
EPGORN_API int NxPsiEventToLocalTime(_NXPSIEITEVENT* event);

// Broadcast time: the last TDT/TOT (or the system clock at NxPsiStart)
// advanced by the time elapsed since it was received.
EPGORN_API void NxPsiGetTDT(_NXPSIDATA* data, _NXPSITDT* tdt);

EPGORN_API void NxPsiBeginCaptureSDT(_NXPSIDATA* data);
EPGORN_API void NxPsiCancelCaptureSDT(_NXPSIDATA* data);
// 1 and the TV services (service_type 1) of the PAT in PAT order once PAT and
// SDT are complete; 0 before.
EPGORN_API int NxPsiCheckSDT(_NXPSIDATA* data, _NXPSISDT* sdt);

EPGORN_API void NxPsiBeginCapturePMT(_NXPSIDATA* data, uint32_t programNumber);
EPGORN_API void NxPsiCancelCapturePMT(_NXPSIDATA* data);
// Polled: finds the PMT PID once the PAT is complete (returns 0), then 1 and
// the program's PIDs once its PMT arrived. While the PMT PID is captured every
// other PID is ignored; cancel to resume (also after success).
EPGORN_API int NxPsiCheckPMT(_NXPSIDATA* data, uint32_t programNumber, _NXPSIPMT* pmt);

// EN 300 468 Annex C conversions. Outputs may be null.
EPGORN_API void NxPsiMjdToDate(uint32_t mjd, uint32_t* year, uint32_t* month, uint32_t* day);
EPGORN_API uint32_t NxPsiDateToMjd(uint32_t year, uint32_t month, uint32_t day);
EPGORN_API void NxPsiSsmToTime(uint32_t seconds, uint32_t* hour, uint32_t* minute, uint32_t* second);
EPGORN_API uint32_t NxPsiTimeToSsm(uint32_t hour, uint32_t minute, uint32_t second);
// 1 when every MJD of 1901..2099 and every second of the day convert both ways.
EPGORN_API int NxPsiTest();

} // extern "C"
