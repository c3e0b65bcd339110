#pragma once
// The kernel's exported interface: the only way in which the application
// reaches recording, playback, decoding and display.
//
// Results are 32-bit signed statuses: 0 for success, negative for failure;
// the kernel's own failure is NXDVR_E_FAIL. Callers test the sign.
//
// Threads: the application's user-interface thread calls every export; the
// stream source's delivery thread calls NxDvrSendRawTS; the kernel's own
// player threads call the distribution callback. One kernel lock
// serialises the exports and the live entry; a second lock, the
// notification lock, is held while the application's callback runs.
//
// Windows and bitmaps pass as `void*`, so that this interface needs neither
// the video nor the filter headers: a window is always a
// telvana::video::VideoSurface* (platform/video/video_surface.h) and an OSD
// bitmap a const telvana::osdrel::OsdBitmap* (filters/osdrel/osd_control.h).
#include "korvex/korvex_api.h"
#include "utilon/nxdvr_stream_desc.h"

#include <cstddef>
#include <cstdint>

inline constexpr int32_t NXDVR_S_OK = 0;
inline constexpr int32_t NXDVR_E_FAIL = static_cast<int32_t>(0x80004005u);

// Notification codes passed to the application's callback.
inline constexpr uint32_t NXDVR_NOTIFY_TELETEXT = 0x10000; // teletext or subtitle content ready
inline constexpr uint32_t NXDVR_NOTIFY_EPG_FIRST = 0x20000;
inline constexpr uint32_t NXDVR_NOTIFY_EPG_SECOND = 0x20001;

// Kinds of the internal distribution callback.
inline constexpr uint32_t NXDVR_DATA_RAW = 0;         // _NXDVRRAWPACKETS*
inline constexpr uint32_t NXDVR_DATA_BLOCK = 1;       // _NXDVR_TSP_PACKET* (12220 bytes)
inline constexpr uint32_t NXDVR_DATA_ELEMENTARY = 2;  // elementary-stream record of the players

inline constexpr int16_t NXDVR_SPEED_NORMAL = 10;     // tenths of normal speed
inline constexpr uint32_t NXDVR_VOLUME_MAX = 100;

// Decoder selection. In a request -2 keeps the current value of a field.
struct _NXDVRSELDECODERINFO {
    int32_t video;     // 0 = decode video, -1 = none
    int32_t audioSlot; // 0..7 = audioPid[slot], -1 = no MPEG audio
    int32_t ac3Slot;   // 0..7 = ac3Pid[slot], -1 = no AC-3
    int32_t audioMode; // 0, 1 or 2: channel mode for the audio decoder
};
static_assert(sizeof(_NXDVRSELDECODERINFO) == 16);
static_assert(offsetof(_NXDVRSELDECODERINFO, audioSlot) == 4);
static_assert(offsetof(_NXDVRSELDECODERINFO, ac3Slot) == 8);
static_assert(offsetof(_NXDVRSELDECODERINFO, audioMode) == 12);
inline constexpr int32_t NXDVR_SEL_KEEP = -2;

// Words 0..15: the decoder's status block (flag words 0 and 12 keep only
// bits 0 and 1); words 16..19: the current selection.
struct _NXDVRDECODERINFO {
    uint32_t status[16];
    _NXDVRSELDECODERINFO selection;
};
static_assert(sizeof(_NXDVRDECODERINFO) == 20 * 4);
static_assert(offsetof(_NXDVRDECODERINFO, selection) == 64);

struct _NXDVRRECORDERPARAMS {
    uint64_t timeShiftSize; // bytes
    uint64_t tileSize;      // bytes per tile of a recording; 0 = no tiling
    uint32_t flags;         // NXDVR_REC_SPLIT_EXACT
    uint32_t reserved;
};
static_assert(sizeof(_NXDVRRECORDERPARAMS) == 24);
static_assert(offsetof(_NXDVRRECORDERPARAMS, tileSize) == 8);
static_assert(offsetof(_NXDVRRECORDERPARAMS, flags) == 16);
static_assert(offsetof(_NXDVRRECORDERPARAMS, reserved) == 20);
inline constexpr uint32_t NXDVR_REC_SPLIT_EXACT = 0x1;

struct _NXDVRRECSTATUS {
    uint32_t lengthMs;          // longest active recording or played file
    uint32_t recordingLengthMs; // the active recording, else 0
    uint32_t positionMs;        // play position after the oldest block
    uint32_t speed;             // active player's speed (tenths, as signed), 0 when nothing plays
    uint32_t atEnd;             // playback has caught up with live
    uint32_t atStart;           // position 0 while playing backwards
};
static_assert(sizeof(_NXDVRRECSTATUS) == 24);
static_assert(offsetof(_NXDVRRECSTATUS, positionMs) == 8);
static_assert(offsetof(_NXDVRRECSTATUS, atStart) == 20);

// Live packets handed on with distribution kind NXDVR_DATA_RAW.
struct _NXDVRRAWPACKETS {
    const uint8_t* packets;
    uint32_t count;
    uint32_t stride; // bytes from one packet to the next, at least 188
};
static_assert(sizeof(_NXDVRRAWPACKETS) == 16);
static_assert(offsetof(_NXDVRRAWPACKETS, count) == 8);
static_assert(offsetof(_NXDVRRAWPACKETS, stride) == 12);

// Local calendar time.
struct _NXDVRSYSTEMTIME {
    uint16_t year;
    uint16_t month;     // 1..12
    uint16_t dayOfWeek; // 0 = Sunday
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};
static_assert(sizeof(_NXDVRSYSTEMTIME) == 16);
static_assert(offsetof(_NXDVRSYSTEMTIME, day) == 6);
static_assert(offsetof(_NXDVRSYSTEMTIME, milliseconds) == 14);

// The application's notification callback: may be called on any kernel
// thread, never twice at once; it should only record the event (set a flag)
// and must not call back into the kernel.
using NxDvrNotifyCallback = void (*)(uint32_t code, void* parameter, void* context);

// Lifecycle. NxDvrStart fails (E_FAIL) on a kernel that is already started;
// any failure leaves the kernel stopped. `window` (a VideoSurface*, may be
// null) gets the viewer as with NxDvrSetupViewer.
KORVEX_API int32_t NxDvrStart(const _NXDVRRECORDERPARAMS* params, void* window, int teletextOn, int epgOn,
                              int subtitlesOn, NxDvrNotifyCallback callback, void* context);
KORVEX_API int32_t NxDvrStop();

// Window given: creates the viewer (re-applying selection, OSD bitmap and
// volume) or re-targets the existing one; null destroys it. The window is a
// telvana::video::VideoSurface* (platform/video) that the caller keeps
// alive until the viewer is torn down or re-targeted. The decoder and OSD
// filters are created by class id from the filter registry (noOverlay: they
// are not registered: NxDvrInstallFilter); a missing sound device only sets
// noAudioRenderer. The outputs (may be null) report missing video renderer,
// audio renderer and overlay.
KORVEX_API int32_t NxDvrSetupViewer(void* window, int* noVideoRenderer, int* noAudioRenderer, int* noOverlay);
// Null tears the recorder down; otherwise creates it if there is none.
KORVEX_API int32_t NxDvrSetupRecorder(const _NXDVRRECORDERPARAMS* params);
KORVEX_API int32_t NxDvrSetupTeletextDecoder(int on);
KORVEX_API int32_t NxDvrSetupSubTitleDecoder(int on);
KORVEX_API int32_t NxDvrSetupEpgDecoder(int on);
KORVEX_API int32_t NxDvrTimer100ms();

// Live entry: E_FAIL for null packets; a count of 0 does nothing. A stride
// below 188 is refused by the block builder (nothing is built).
KORVEX_API int32_t NxDvrSendRawTS(const uint8_t* packets, uint32_t count, uint32_t stride);
// E_FAIL for a null description; a null selection means {0, 0, -1, 0}.
KORVEX_API int32_t NxDvrTuneStream(const _NXDVRSTREAMDESC* desc, const _NXDVRSELDECODERINFO* selection);
KORVEX_API int32_t NxDvrTuneStop();
KORVEX_API int32_t NxDvrSelectAVStream(const _NXDVRSELDECODERINFO* selection);
KORVEX_API void NxDvrResetStreamDesc(_NXDVRSTREAMDESC* desc);
KORVEX_API void NxDvrGetDecoderInfo(_NXDVRDECODERINFO* info);
// Lists are allocated by the kernel with the guarded heap.
KORVEX_API int32_t NxDvrFreeStreamDescList(_NXDVRSTREAMDESC** list);
// Frees the `parameter` that a notification came with (null does nothing).
KORVEX_API int32_t NxDvrFreeNotificationParam(void* parameter);

// Recording. Without a recorder E_FAIL; the writers behind it come with the
// recorder, until then a configured recorder refuses too.
KORVEX_API int32_t NxDvrRec(const char* baseName, int tag, uint32_t kinds, const _NXDVRSTREAMDESC* desc);
KORVEX_API int32_t NxDvrRecStop();
KORVEX_API int32_t NxDvrGetRecStatus(_NXDVRRECSTATUS* status);

// Teletext: the decoder's current page as display cells and its rendering.
// Every function returns E_FAIL while the teletext host does not exist.
// Page numbers are decimal, 100..899; anything else is refused with E_FAIL
// and requests nothing. An `out` pointer may be null.
struct _NXDVRTTXCELL {
    uint8_t foreground; // colour index: 0..7 teletext colours, 8 transparent (low 4 bits used)
    uint8_t background;
    uint16_t glyph;     // the decoder's glyph code
};
static_assert(sizeof(_NXDVRTTXCELL) == 4);
static_assert(offsetof(_NXDVRTTXCELL, background) == 1);
static_assert(offsetof(_NXDVRTTXCELL, glyph) == 2);
struct _NXDVRTTXPAGE {
    uint32_t pageNumber; // the page last requested by number (100..899)
    uint32_t pageFlags;  // NXDVR_TTXPAGE_...
    _NXDVRTTXCELL cells[25][40];
};
static_assert(sizeof(_NXDVRTTXPAGE) == 8 + 25 * 40 * 4);
static_assert(offsetof(_NXDVRTTXPAGE, pageFlags) == 4);
static_assert(offsetof(_NXDVRTTXPAGE, cells) == 8);
inline constexpr uint32_t NXDVR_TTXPAGE_BOXED = 0x1;       // newsflash or subtitle page (C5 or C6)
inline constexpr uint32_t NXDVR_TTXPAGE_NATIONAL_SHIFT = 2; // bits 2..4: national option C12..C14
// Colours as 0x00BBGGRR. Slots 0..8 foregrounds, 9..17 backgrounds; slot n
// holds the teletext colour whose three bits, blue-green-red, read n.
struct _NXDVRTTXCOLORS {
    uint32_t colors[18];
};
static_assert(sizeof(_NXDVRTTXCOLORS) == 72);
inline constexpr int NXDVR_TTX_RENDER_WIDTH = 560;  // 40 cells of 14 pixels
inline constexpr int NXDVR_TTX_RENDER_HEIGHT = 450; // 25 rows of 18 pixels
struct _BITMAPINFOHEADER;

KORVEX_API int32_t NxDvrTeletextReqPage(uint32_t page);
KORVEX_API int32_t NxDvrTeletextReqPageUp(uint32_t* out);
KORVEX_API int32_t NxDvrTeletextReqPageDown(uint32_t* out);
// Subpages leave the page record's number as it is.
KORVEX_API int32_t NxDvrTeletextReqSubPageUp(uint32_t* out);
KORVEX_API int32_t NxDvrTeletextReqSubPageDown(uint32_t* out);
KORVEX_API int32_t NxDvrTeletextReqPageNextTopic(uint32_t* out);
KORVEX_API int32_t NxDvrTeletextReqPagePrevTopic(uint32_t* out);
KORVEX_API int32_t NxDvrTeletextReqLinkPageRED(uint32_t* out);
KORVEX_API int32_t NxDvrTeletextReqLinkPageGREEN(uint32_t* out);
KORVEX_API int32_t NxDvrTeletextReqLinkPageYELLOW(uint32_t* out);
KORVEX_API int32_t NxDvrTeletextReqLinkPageBLUE(uint32_t* out);
KORVEX_API int32_t NxDvrTeletextGetPage(_NXDVRTTXPAGE* page);
// The page number shown at a cell (column 0..39, row 0..24): *out = that
// number and 0; none there: *out = 100 and E_FAIL. `page` is not used.
KORVEX_API int32_t NxDvrGetPageAtPosition(const _NXDVRTTXPAGE* page, int column, int row, uint32_t* out);
// Draws `page` into *bitmap (32 bits, at least 560 x 450), creating a
// 560 x 450 one when *bitmap is null; with `previous`, only the cells that
// differ from it. A null page only provides the bitmap. Free the bitmap with
// NxDvrFreeTeletextRenderedPage.
KORVEX_API int32_t NxDvrTeletextRenderPage(const _NXDVRTTXPAGE* page, const _NXDVRTTXPAGE* previous,
                                           const _NXDVRTTXCOLORS* colors, _BITMAPINFOHEADER** bitmap);
// Draws nothing; returns 0.
KORVEX_API int32_t NxDvrTeletextRenderPageDcRect(const _NXDVRTTXPAGE* page, const _NXDVRTTXPAGE* previous,
                                                 const _NXDVRTTXCOLORS* colors, const void* rect, void* dc);
KORVEX_API int32_t NxDvrFreeTeletextRenderedPage(_BITMAPINFOHEADER** bitmap);
KORVEX_API int32_t NxDvrTeletextConceal();
// The entry text of the top line, as bytes; the wide form takes characters
// up to U+00FF and at most 1023 of them.
KORVEX_API int32_t NxDvrTeletextSetTextTopUI(const char* text);
KORVEX_API int32_t NxDvrTeletextSetTextTopUIW(const wchar_t* text);

// Programme guide of the current service (its serviceId, transportStreamId
// and origNetworkId), read from the live packets while the EPG host exists.
// Every function returns E_FAIL while it does not.
struct _NXDVREITEVENT {
    uint32_t eventId;
    uint32_t serviceId;
    uint32_t transportStreamId;
    uint32_t origNetworkId;
    uint32_t day; // start date and time in local time
    uint32_t month;
    uint32_t year;
    uint32_t startHour;
    uint32_t startMinute;
    uint32_t durationHours;
    uint32_t durationMinutes;
    uint8_t language[4]; // ISO 639, always terminated
    uint8_t nameLength;
    uint8_t name[256];   // as broadcast: see NxDvrEpgEventDataToSZ
    uint8_t textLength;
    uint8_t text[256];
    uint8_t content;     // first byte of the content descriptor
    uint8_t reserved;
};
static_assert(sizeof(_NXDVREITEVENT) == 564);
static_assert(offsetof(_NXDVREITEVENT, day) == 16);
static_assert(offsetof(_NXDVREITEVENT, durationMinutes) == 40);
static_assert(offsetof(_NXDVREITEVENT, language) == 44);
static_assert(offsetof(_NXDVREITEVENT, nameLength) == 48);
static_assert(offsetof(_NXDVREITEVENT, name) == 49);
static_assert(offsetof(_NXDVREITEVENT, textLength) == 305);
static_assert(offsetof(_NXDVREITEVENT, text) == 306);
static_assert(offsetof(_NXDVREITEVENT, content) == 562);

KORVEX_API int32_t NxDvrEpgGetCurrEvent(_NXDVREITEVENT* event);
KORVEX_API int32_t NxDvrEpgGetNextEvent(_NXDVREITEVENT* event);
// *events = the schedule followed by an all-zero event, in one block of the
// guarded heap that the caller frees with NxDvrEpgFreeScheduleEvents. No
// events: E_FAIL and null. A failed read: E_FAIL, the block ends early.
KORVEX_API int32_t NxDvrEpgGetScheduleEvents(_NXDVREITEVENT** events);
KORVEX_API int32_t NxDvrEpgFreeScheduleEvents(_NXDVREITEVENT** events);
// A broadcast name or text as a terminated string of printable bytes and the
// umlauts (Latin-1), as much as fits; E_FAIL for null pointers or size 0.
KORVEX_API int32_t NxDvrEpgEventDataToSZ(const uint8_t* source, uint32_t length, char* destination,
                                         uint32_t size);
// Lists the TV services of the current multiplex with their PIDs, after the
// SDT (at most 5 s) and each service's PMT (at most 5 s each): *list = the
// descriptions followed by an all-zero one, freed with
// NxDvrFreeStreamDescList. A service whose PMT did not arrive has every PID
// all-ones. Resets the current stream description. Blocks the caller, but
// holds no kernel lock while it waits. E_FAIL without the EPG host or SDT.
KORVEX_API int32_t NxDvrScanTransponder(_NXDVRSTREAMDESC** list);

KORVEX_API int32_t NxDvrGetVolume(uint32_t* volume);
KORVEX_API int32_t NxDvrSetVolume(uint32_t volume);
KORVEX_API int32_t NxDvrGetTime(_NXDVRSYSTEMTIME* time);
// major * 65536 + minor * 256 + letter (1 = "a").
KORVEX_API int32_t NxDvrGetDXVersion(uint32_t* version);
// Knows no code: E_FAIL, `in` and `out` untouched.
KORVEX_API int32_t NxDvrTest(uint32_t code, void* in, void* out);

// MPEG export: a TS or TSP recording (kinds 0: from the source's
// extension, else `source` is a base name) becomes `dest` + ".MPG", or for a
// recording without video the ".MP2" and ".AC3" files of its audio slots,
// tiled by `params` (may be null). `progress` (may be null) is called after
// every block with the bytes read and the total; returning 0 cancels, which
// keeps what was written and still succeeds. E_FAIL for a source that is not
// TS or TSP or cannot be read to its end, settings ("MpgMux") that cannot
// work, or an output that cannot be written.
using NxDvrExportProgress = int (*)(uint64_t done, uint64_t total, void* user);
KORVEX_API int32_t NxDvrExportMPEG(const char* source, const char* dest, uint32_t kinds,
                                   const _NXDVRRECORDERPARAMS* params, void* user, NxDvrExportProgress progress);

// Playback, time-shift and the recordings on disk.
#include "korvex/korvex_playback.h"

// Screenshots and picture files.
#include "korvex/korvex_screenshots.h"

// Viewer geometry and OSD overlay.
// S_FALSE: success, but not everything asked for was there to do.
inline constexpr int32_t NXDVR_S_FALSE = 1;
// Picture geometry: a group's words count only when its `...Valid` is
// nonzero, else they are taken as 0.
struct _NXDVRVIDEOSIZEDATA {
    uint32_t cropValid;
    uint32_t mode; // display mode, reported back in the decoder information
    uint32_t cropLeft, cropTop, cropRight, cropBottom; // per cent; all 0 = the whole picture
    uint32_t aspectValid;
    uint32_t aspectX, aspectY; // picture aspect told to the output; 0:0 keeps the stream's
    uint32_t zoomValid;
    uint32_t zoomX, zoomY;     // display aspect the decoder crops for; 0:0 = the stream's
};
static_assert(sizeof(_NXDVRVIDEOSIZEDATA) == 48);
static_assert(offsetof(_NXDVRVIDEOSIZEDATA, cropLeft) == 8);
static_assert(offsetof(_NXDVRVIDEOSIZEDATA, aspectValid) == 24);
static_assert(offsetof(_NXDVRVIDEOSIZEDATA, zoomY) == 44);
// Fill colour around the OSD bitmap, red in the low byte.
struct _NXDVROSDPARAM {
    uint32_t fillColour;
};
static_assert(sizeof(_NXDVROSDPARAM) == 4);
// Re-targets the viewer to `window` (a VideoSurface*) with `geometry` (null
// = the default: all zero, mode 1). E_FAIL without a viewer. Takes no
// kernel lock.
KORVEX_API int32_t NxDvrUpdateViewer(void* window, const _NXDVRVIDEOSIZEDATA* geometry);
// Stops the graph, flushes the decoder, runs it again and re-targets to
// `window` (a VideoSurface*) with the default geometry. E_FAIL without a
// viewer.
KORVEX_API int32_t NxDvrRestartViewer(void* window);
// `bitmap` is a const telvana::osdrel::OsdBitmap* (filters/osdrel/
// osd_control.h) that the application keeps valid until it sets another
// one; null removes the OSD. Stored for later viewers; with a viewer the
// OSD filter's status, else 0.
KORVEX_API int32_t NxDvrSetOsdBitmap(void* bitmap);
KORVEX_API int32_t NxDvrSetOsdBitmap(void* bitmap, const _NXDVROSDPARAM* param);
// The OSD filter's colour key (red in the low byte), else the last one
// read (0 after start). Always 0.
KORVEX_API int32_t NxDvrGetOsdColorKey(uint32_t* key);
// Registers decorra.so and osdrel.so, then capvel.so, from `directory`
// (null: beside the program, or in ../lib from it) in the filter registry.
// E_FAIL when one of the viewer's two cannot be registered (missing, not a
// module, registry not writable) or capvel.so is there but refused;
// NXDVR_S_FALSE when capvel.so is not there at all.
KORVEX_API int32_t NxDvrInstallFilter(const char* directory);
// Unregisters capvel.so, osdrel.so and decorra.so of `directory`. E_FAIL
// when one of the viewer's two was not registered from there or the
// registry cannot be written; NXDVR_S_FALSE when capvel.so was not.
KORVEX_API int32_t NxDvrUninstallFilter(const char* directory);
