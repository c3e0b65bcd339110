#pragma once
// The numbered vocabulary between the controller and its views. Views send
// commands (without argument, with one integer, or with a data block) and
// hear events; codes are fixed because settings pages, dialogs and remote
// key maps are written against them.
#include <cstdint>

namespace telvana::app {

// Commands without argument (ControlHub::Command).
namespace cmd {
inline constexpr int kExit = -1;
inline constexpr int kChannelUp = 6;
inline constexpr int kChannelDown = 7;
inline constexpr int kChannelPageUp = 8;
inline constexpr int kChannelPageDown = 9;
inline constexpr int kOsdKey = 10;
inline constexpr int kRed = 16;
inline constexpr int kGreen = 17;
inline constexpr int kBlue = 18;
inline constexpr int kYellow = 19;
inline constexpr int kUp = 20;
inline constexpr int kDown = 21;
inline constexpr int kLeft = 22;
inline constexpr int kRight = 23;
inline constexpr int kSelect = 24;
inline constexpr int kMute = 32;
inline constexpr int kVolumeUp = 33;
inline constexpr int kVolumeDown = 34;
inline constexpr int kSlowMotion = 47;
inline constexpr int kPlay = 48;
inline constexpr int kPause = 49;
inline constexpr int kStop = 50;
inline constexpr int kFaster = 51;
inline constexpr int kSlower = 52;
inline constexpr int kRecord = 55;
inline constexpr int kOpenRecordingsFolder = 59;
inline constexpr int kBack = 60;
inline constexpr int kBackspace = 61;
inline constexpr int kGoToStart = 64;
inline constexpr int kGoToEnd = 65;
inline constexpr int kToggleViewer = 77;
inline constexpr int kPanelOrder = 79;
inline constexpr int kMainMenu = 95; // the main menu as with cmdi::kMainMenu: `telvana /cmd 95`
inline constexpr int kRescanRecordings = 98;
inline constexpr int kSatelliteConfig = 112;
inline constexpr int kDeviceList = 128;
inline constexpr int kDeviceListRefresh = 129;
inline constexpr int kChannelLists = 144;
inline constexpr int kFullChannelList = 145;
inline constexpr int kStopScan = 258;
inline constexpr int kViewerSize = 516;
inline constexpr int kTimerList = 773;
inline constexpr int kRecordingSettings = 1024;
inline constexpr int kScreenshot = 1536;
inline constexpr int kSignalInfo = 1537;
inline constexpr int kTransponderDump = 1538;
} // namespace cmd

// Commands with one integer (ControlHub::CommandParam).
namespace cmdi {
inline constexpr int kDigit = 1;
inline constexpr int kSetVolume = 2;
inline constexpr int kSeek = 53;
inline constexpr int kOsdListChoice = 56;
inline constexpr int kAspectMode = 57;
inline constexpr int kTeletextPage = 58;
inline constexpr int kViewMode = 62;
inline constexpr int kFullScreen = 63;
inline constexpr int kEpgDetails = 78;
inline constexpr int kTimerListToggle = 80;
inline constexpr int kTeletext = 81;
inline constexpr int kEpgSchedule = 82;
inline constexpr int kInformation = 83;
inline constexpr int kTvFavouritesMenu = 84;
inline constexpr int kRadioFavouritesMenu = 85;
inline constexpr int kRecordingsMenu = 86;
inline constexpr int kAudioLanguageMenu = 87;
inline constexpr int kOsdTestDialog = 90; // the OSD test dialog, closing after `value` OSD ticks (0 never)
inline constexpr int kMainMenu = 95;
inline constexpr int kSelectChannel = 96; // -1: previous channel
inline constexpr int kSelectRecording = 97;
inline constexpr int kDeleteRecording = 99;
inline constexpr int kExportRecording = 100;
inline constexpr int kTimerProgramming = 104;
inline constexpr int kConnectDevice = 130; // -1: disconnect
inline constexpr int kFavouritesList = 146;
inline constexpr int kSelectList = 148; // 0 TV, 1 radio, -1 none, -2 next
inline constexpr int kScanSeed = 259;
inline constexpr int kPreRecInterval = 774;
inline constexpr int kPostRecInterval = 775;
inline constexpr int kCancelExport = 1281;
inline constexpr int kNextVideo = 1808;
inline constexpr int kSelectVideo = 1809;
inline constexpr int kAudioKey = 1824;
inline constexpr int kSelectAudio = 1825;
inline constexpr int kVideoChoice = 1840;
inline constexpr int kSignalRequests = 4096; // +1 when the signal dialog opens, -1 when it closes
} // namespace cmdi

// Commands with a data block (ControlHub::CommandData).
namespace cmdd {
inline constexpr int kSelectAudioLanguage = 103; // three-byte language code
inline constexpr int kEpgEventDetails = 105;
inline constexpr int kSetSatellites = 113;
inline constexpr int kStoreFavourites = 147; // FavouritesBlock
inline constexpr int kStartScan = 257;       // scan seed
inline constexpr int kRelayOsdChoosePoint = 513;
inline constexpr int kRelayOsdClick = 514;
inline constexpr int kRelayViewerSize = 515;
inline constexpr int kRelayOsdWheel = 517;
inline constexpr int kAddTimer = 768;
inline constexpr int kRemoveTimerForEvent = 769;
inline constexpr int kToggleTimerForEvent = 770;
inline constexpr int kShowTimerForEditing = 771;
inline constexpr int kEditTimer = 772;
inline constexpr int kApplyRecordingSettings = 1025;
inline constexpr int kExportProgress = 1280; // ExportProgress
inline constexpr int kCycleAudioMode = 1792; // one int, see TvController
inline constexpr int kRelay4097 = 4097;
inline constexpr int kRelay4098 = 4098;
inline constexpr int kRelay4099 = 4099;
} // namespace cmdd

// Events broadcast to the views (ControlHub::OnNotify).
namespace evt {
inline constexpr int kStateChanged = 0;
inline constexpr int kFirstTick = 1;
inline constexpr int kChannelList = 16;
inline constexpr int kCurrentChannel = 17;
inline constexpr int kMovieList = 48;
inline constexpr int kCurrentMovie = 64;
inline constexpr int kPlaybackPosition = 65;
inline constexpr int kVolume = 80;
inline constexpr int kAudioPosition = 81;
inline constexpr int kSatellites = 256;
inline constexpr int kDeviceList = 257;
inline constexpr int kDeviceConnected = 258;
inline constexpr int kFullChannelList = 259;
inline constexpr int kFavouritesList = 260;
inline constexpr int kDeviceType = 261;
inline constexpr int kScanSeed = 512;
inline constexpr int kScanProgress = 514;
inline constexpr int kViewerSize = 768;
inline constexpr int kOsdChoosePoint = 769;
inline constexpr int kOsdClick = 770;
inline constexpr int kOsdWheel = 771;
inline constexpr int kTeletext = 1024;
inline constexpr int kTeletextPage = 1025;
inline constexpr int kRecordingSettings = 1026;
inline constexpr int kGoToTeletextPage = 1027;
inline constexpr int kViewMode = 1028;
inline constexpr int kZapList = 1152;
inline constexpr int kTvInformation = 1280;
inline constexpr int kPresentFollowing = 1281;
inline constexpr int kReplayInformation = 1282;
inline constexpr int kServiceInformation = 1283;
inline constexpr int kPlaybackServiceInformation = 1284;
inline constexpr int kEpgSchedule = 1536;
inline constexpr int kEpgEventList = 1537;
inline constexpr int kTimerListToggle = 1792;
inline constexpr int kTimerList = 1793;
inline constexpr int kEventDetails = 1794;
inline constexpr int kEventDescription = 1795;
inline constexpr int kTimerToEdit = 1796;
inline constexpr int kTimersOverlap = 1797;
inline constexpr int kMainMenu = 2048;
inline constexpr int kRecordingsMenu = 2051;
inline constexpr int kRadioFavouritesMenu = 2052;
inline constexpr int kTvFavouritesMenu = 2053;
inline constexpr int kAudioLanguageMenu = 2054;
inline constexpr int kTimerProgramming = 2055;
inline constexpr int kEpgDetails = 2056;
inline constexpr int kOsdTestDialog = 2057;
inline constexpr int kFavouritesListNumber = 2128;
inline constexpr int kExportProgress = 4096; // ExportProgress of one slot
inline constexpr int kSignalInformation = 4097;
inline constexpr int kSignalStatus = 4098;
inline constexpr int kTunerStatus = 4099;
inline constexpr int kTunerInfo = 4100;
inline constexpr int kCurrentTransponder = 4101;
inline constexpr int kCurrentSatellite = 4102;
inline constexpr int kSignalServiceInfo = 4103;
inline constexpr int kScanState = 4105;
inline constexpr int kNoSignal = 4106;
inline constexpr int kSignalBack = 4107;
inline constexpr int kLiveEnded = 8192;
inline constexpr int kLiveListSelected = 8193;
inline constexpr int kAudioMode = 8448;
inline constexpr int kVideoIndex = 8449;
inline constexpr int kVideoSelection = 8704;
inline constexpr int kNoSignalText = 16384;
inline constexpr int kRelay4097 = 16385;
inline constexpr int kRelay4099 = 16386;
} // namespace evt

// Keys reaching an open OSD menu.
namespace osd {
inline constexpr int kKeyUnused = 2304;
inline constexpr int kRed = 2305;
inline constexpr int kGreen = 2306;
inline constexpr int kBlue = 2307;
inline constexpr int kYellow = 2308;
inline constexpr int kUp = 2310;
inline constexpr int kDown = 2311;
inline constexpr int kPageUp = 2312;
inline constexpr int kPageDown = 2313;
inline constexpr int kLeft = 2314;
inline constexpr int kRight = 2315;
inline constexpr int kSelect = 2316;
inline constexpr int kDigit = 2317;
inline constexpr int kBackspace = 2318;
inline constexpr int kBack = 2319;
} // namespace osd

// StateFlags bits.
namespace state {
inline constexpr uint32_t kPlaying = 0x1;
inline constexpr uint32_t kRecording = 0x2;
inline constexpr uint32_t kLive = 0x4;
inline constexpr uint32_t kMuted = 0x10;
inline constexpr uint32_t kTimeShift = 0x20;
inline constexpr uint32_t kAc3 = 0x80;
inline constexpr uint32_t kScrambled = 0x100;
inline constexpr uint32_t kStereo = 0x200;
inline constexpr uint32_t kSpeedMinus4 = 0x1000;
inline constexpr uint32_t kSpeedMinus2 = 0x2000;
inline constexpr uint32_t kSpeed1 = 0x4000;
inline constexpr uint32_t kSpeedHalf = 0x8000;
inline constexpr uint32_t kSpeed2 = 0x10000;
inline constexpr uint32_t kSpeed4 = 0x20000;
inline constexpr uint32_t kPaused = 0x40000;
inline constexpr uint32_t kSpeedMinus1 = 0x80000;
inline constexpr uint32_t kSpeedMask = 0xFF000;
inline constexpr uint32_t kAspect4x3 = 0x100000;
inline constexpr uint32_t kAspect16x9 = 0x200000;
inline constexpr uint32_t kAspectWide = 0x400000;
inline constexpr uint32_t kAspectZoom = 0x800000;
inline constexpr uint32_t kAspectMask = 0xF00000;
} // namespace state

// How a command is routed: the one table for the keys an open OSD menu
// takes over. A command not in the table always has its own effect.
struct CommandRoute {
    int command;
    int kind;      // 0 without argument, 1 with an integer
    int menuEvent; // broadcast instead of the command's own effect while a menu is open
    bool always;   // broadcast the event even without an open menu (and then nothing else)
    bool menuOnly; // without an open menu the command does nothing
};

struct RouteDecision {
    int event = -1;        // OSD key event to broadcast, -1 none
    bool ownEffect = true; // run the command's own behaviour
};

RouteDecision RouteCommand(int kind, int command, bool menuOpen);

// A numbered command from outside the program (`telvana /cmd N [P]`):
// without a value it is a command without argument, with one a command
// with an integer.
struct NumberedCommand {
    int code = 0;
    bool hasValue = false;
    int value = 0;
    bool operator==(const NumberedCommand&) const = default;
};

class ControlHub;
// Hands the command to `hub` as the kind it is.
void PostCommand(ControlHub& hub, const NumberedCommand& command);

} // namespace telvana::app
