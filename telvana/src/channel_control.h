#pragma once
// ChannelControl: the favourites lists (TV 0, radio 1, none -1), the current
// and previous channel, number entry on the remote, the channel switch that
// tunes the receiver, the first scan of a receiver without channels, and the
// recordings list that channel up and down step through when no live list
// is chosen.
//
// Threads: user-interface thread only. Lifetime: owned by the TvController,
// with the context, devices, stream selection and live link it is given.
#include "korvex/live_link.h"
#include "telvana/src/controller_context.h"
#include "telvana/src/device_control.h"
#include "telvana/src/stream_selection.h"
#include "telvana/recordings/movie_list.h"

#include <memory>
#include <string>

namespace telvana::app {

inline constexpr int kMaxChannels = 4000;
inline constexpr int kNameSize = 256;

// The current favourites list as the views see it (event 16 whole, event 17
// as a pointer whose first member is the current index).
struct ChannelTable {
    int32_t currentIndex;
    int32_t count;
    char names[kMaxChannels][kNameSize]; // as broadcast: a length byte, then the characters
};
static_assert(sizeof(ChannelTable) == 1024008);

// The recordings on disk (event 48), shared with telvana-cli.
using recordings::kMaxMovies;
using recordings::MovieList;

// Data command 147.
struct FavouritesBlock {
    int32_t list;
    const SERVICE_DESCR* services; // kServices entries
};

class ChannelControl {
public:
    ChannelControl(ControllerContext& context, const DeviceControl& devices, StreamSelection& streams,
                   const korvex::LiveLink& link);

    // At start-up: the list of the settings at its stored channel.
    void LoadStartList();
    // A receiver was connected: its first scan, or its last channel.
    void ReceiverConnected();
    // The stream source's channel files are loaded (state code 1).
    void ChannelFilesLoaded();
    // A scan ended (state codes 5, 6): after the first one, the channels.
    void ScanEnded();

    // True when the receiver took the tune.
    bool SwitchChannel(int index);
    // A due timer's channel: its list chosen (when not the current one) and
    // channel `index` of it tuned. False when refused (no receiver, a
    // recording runs, no such channel) or the receiver refused the tune.
    bool TuneForTimer(int list, int index);
    void StepChannel(int step);
    void Digit(int digit);
    // Every 500 ms: a number not typed further for a whole tick is taken.
    void TickNumberEntry();
    void SelectList(int value);
    void StoreFavourites(const FavouritesBlock& block);
    // Events 15 and 16 (commands 75, 76), and event 16 alone (command 145).
    void BroadcastChannelLists(bool withFavourites);
    void BroadcastFavourites(int list);
    void BroadcastMovies();

    // The service's name as broadcast (without its length byte), for the
    // kernel's description.
    std::string CurrentServiceName() const;
    const ChannelTable& Channels() const { return *channels_; }
    const MovieList& Movies() const { return *movies_; }
    // Recording control keeps the list; channel up and down step through it.
    MovieList& Movies() { return *movies_; }
    int ListNumber() const { return listNumber_; }
    int PreviousIndex() const { return previousIndex_; }
    bool NumberEntryActive() const { return entryInProgress_; }

private:
    int StoredIndex(int list) const;
    void StoreChannelIndex(int list, int index);
    bool LoadList(int list, int index);
    void EnsureFavouritesFromChannelList();
    void StartFirstScan();
    void CompleteNumberEntry();
    void StoreListChoice(int list);
    void ChooseLiveList(int list);
    void EndLive();
    bool TuneReceiver(int index);
    void BroadcastChannelTable();
    void BroadcastCurrentIndex();

    ControllerContext& context_;
    const DeviceControl& devices_;
    StreamSelection& streams_;
    const korvex::LiveLink& link_;
    std::unique_ptr<ChannelTable> channels_;
    std::unique_ptr<MovieList> movies_;
    int listNumber_ = -1;
    int previousIndex_ = 0;
    bool entryInProgress_ = false;
    bool entryJustTyped_ = false;
    int entryNumber_ = 0;
    bool firstScanRunning_ = false;
};

} // namespace telvana::app
