/*
 * Holds the channel table and the movie list that the views are sent, and moves the receiver and
 * kernel between services. listNumber_ sets the mode: 0 and 1 are the TV and radio favourites,
 * while a negative value means no live list, and channel steps then walk the movie list. At start,
 * LoadStartList runs first; ReceiverConnected then either starts a first scan, which ScanEnded
 * follows up, or loads and tunes the stored channel of the live list. Switching goes through
 * SwitchChannel, which stores the index, announces it and then tunes. Digit entry builds a number
 * that TickNumberEntry completes.
 */
#include "telvana/src/channel_control.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace telvana::app {

ChannelControl::ChannelControl(ControllerContext& context, const DeviceControl& devices, StreamSelection& streams,
                               const korvex::LiveLink& link)
    : context_(context),
      devices_(devices),
      streams_(streams),
      link_(link),
      channels_(std::make_unique<ChannelTable>()),
      movies_(std::make_unique<MovieList>()) {
    // Both records start empty, with count 0 and index 0, until LoadList or a scan fills them.
    std::memset(channels_.get(), 0, sizeof(ChannelTable));
    std::memset(movies_.get(), 0, sizeof(MovieList));
}

int ChannelControl::StoredIndex(int list) const {
    // Any list other than 1, a negative one included, reads the TV index.
    return list == 1 ? context_.settings.radioChannel : context_.settings.tvChannel;
}

void ChannelControl::StoreChannelIndex(int list, int index) {
    // Only lists 0 and 1 have a stored index; other values are ignored.
    if (list == 0) {
        context_.settings.tvChannel = index;
        context_.store.PutInt(kSettingsSection, "tv channel", index);
    } else if (list == 1) {
        context_.settings.radioChannel = index;
        context_.store.PutInt(kSettingsSection, "radio channel", index);
    }
}

std::string ChannelControl::CurrentServiceName() const {
    const SERVICE_DESCR* service = context_.source.GetServiceDescriptor(listNumber_, channels_->currentIndex);
    if (!service) return {};
    // service_name is length-prefixed: its first byte is the length. That length is capped to the
    // stream description's name field less its terminator.
    const size_t length = std::min<size_t>(service->service_name[0], sizeof(_NXDVRSTREAMDESC::serviceName) - 1);
    return std::string(reinterpret_cast<const char*>(service->service_name + 1), length);
}

// ---------------------------------------------------------------- lists

bool ChannelControl::LoadList(int list, int index) {
    // Returns false for a negative list or one the source cannot give. A list that exists but is
    // empty clears the table and still counts as loaded.
    if (list < 0) return false;
    int count = 0;
    const SERVICE_DESCR* services = context_.source.GetFavChannelList(list, &count);
    if (!services || count <= 0) {
        channels_->count = 0;
        channels_->currentIndex = 0;
        return services != nullptr;
    }
    // Lists longer than the table are cut to kMaxChannels; each name is copied whole, length byte
    // included.
    count = std::min(count, kMaxChannels);
    for (int i = 0; i < count; ++i) std::memcpy(channels_->names[i], services[i].service_name, kNameSize);
    channels_->count = count;
    // An index equal to the count is one past the end, as much out of range
    // as any larger one.
    channels_->currentIndex = index >= 0 && index < count ? index : 0;
    return true;
}

void ChannelControl::LoadStartList() {
    listNumber_ = context_.settings.favList;
    LoadList(listNumber_, StoredIndex(listNumber_));
    // previousIndex_ starts equal to the current channel, so a step back before any switch stays
    // where it is.
    previousIndex_ = channels_->currentIndex;
}

void ChannelControl::ReceiverConnected() {
    int all = 0;
    context_.source.GetFullChannelList(&all);
    // A full channel list with no entries means the receiver was never scanned; the rest then
    // waits for ScanEnded.
    if (all == 0) {
        StartFirstScan();
        return;
    }
    EnsureFavouritesFromChannelList();
    if (listNumber_ >= 0) {
        LoadList(listNumber_, StoredIndex(listNumber_));
        SwitchChannel(channels_->currentIndex);
    }
}

void ChannelControl::ChannelFilesLoaded() {
    if (LoadList(listNumber_, StoredIndex(listNumber_))) {
        BroadcastChannelTable();
        BroadcastCurrentIndex();
    }
}

void ChannelControl::ScanEnded() {
    // Only the scan started by StartFirstScan is followed up here; other scans end without a
    // reload.
    if (!firstScanRunning_) return;
    firstScanRunning_ = false;
    EnsureFavouritesFromChannelList();
    if (listNumber_ < 0) listNumber_ = 0;
    if (LoadList(listNumber_, StoredIndex(listNumber_))) {
        BroadcastChannelTable();
        SwitchChannel(channels_->currentIndex);
    }
}

void ChannelControl::SelectList(int value) {
    if (value == listNumber_ || context_.Recording()) return;
    // -2 cycles TV, radio, no live list: from 0 it gives 1, from 1 it gives -1, and from anything
    // else 0.
    if (value == -2) value = listNumber_ == 0 ? 1 : listNumber_ == 1 ? -1 : 0;
    if (value == 1 && !context_.source.IsServiceTypeAvailable(2)) value = -1;
    // Checked again because the mapping can land on the current list. Example: with radio
    // unavailable and no live list, asking for 1 gives -1 again.
    if (value == listNumber_) return;
    if (value == 0 || value == 1) {
        ChooseLiveList(value);
    } else {
        EndLive();
    }
}

// The list chosen is remembered, and playback gives way to live television.
void ChannelControl::StoreListChoice(int list) {
    listNumber_ = list;
    context_.settings.favList = list;
    context_.store.PutInt(kSettingsSection, "favlist", list);
    // The playing flag is cleared only when the kernel stops playback without error; a failed stop
    // leaves it set.
    if ((context_.stateFlags & state::kPlaying) && context_.kernel.PlayStop() >= 0) context_.stateFlags &= ~state::kPlaying;
}

void ChannelControl::ChooseLiveList(int list) {
    StoreListChoice(list);
    LoadList(list, StoredIndex(list));
    // Set before SwitchChannel, which then records this same channel as the one left, so the new
    // list's step back is its own current channel.
    previousIndex_ = channels_->currentIndex;
    SwitchChannel(channels_->currentIndex);
    BroadcastChannelTable();
    context_.Notify(evt::kLiveListSelected, nullptr, 0);
    context_.NotifyValue(evt::kFavouritesListNumber, list);
}

void ChannelControl::EndLive() {
    // A negative list number makes StepChannel walk the movie list.
    listNumber_ = -1;
    context_.kernel.TuneStop();
    context_.stateFlags &= ~state::kLive;
    context_.Notify(evt::kLiveEnded, nullptr, 0);
    context_.NotifyValue(evt::kFavouritesListNumber, -1);
}

// A first-time user's TV list is the whole channel list, as the headless
// front end also makes it.
void ChannelControl::EnsureFavouritesFromChannelList() {
    int favourites = 0;
    context_.source.GetFavChannelList(0, &favourites);
    if (favourites > 0) return;
    int count = 0;
    const SERVICE_DESCR* all = context_.source.GetFullChannelList(&count);
    if (!all || count <= 0) return;
    // The favourites take the whole kServices-slot array of the full list, not only its first
    // count entries.
    std::vector<SERVICE_DESCR> list(all, all + strevan::CServiceDatabase::kServices);
    context_.source.SetFavChannelList(0, list.data());
}

void ChannelControl::StartFirstScan() {
    SCAN_SEED_DESCR* base = context_.source.GetScanSeed(0);
    if (!base) return;
    SCAN_SEED_DESCR seed = *base;
    // A satellite tuner scans as 'S'; every other tuner type scans as 'T'.
    seed.tuner_letter = context_.source.GetCurrentTunerType() == 'S' ? 'S' : 'T';
    seed.scan_options = strevan::kScanNew;
    std::fprintf(stderr, "telvana: no channels yet: scanning the receiver's transponders\n");
    context_.NotifyValue(evt::kScanState, 0);
    // The scan state goes out as 0 before the start and as 1 after. firstScanRunning_ is set only
    // when StartScan returns nonzero, so ScanEnded ignores a scan that did not start.
    firstScanRunning_ = context_.source.StartScan(&seed) != 0;
    context_.NotifyValue(evt::kScanState, 1);
}

void ChannelControl::StoreFavourites(const FavouritesBlock& block) {
    if (!devices_.Connected() || !block.services) return;
    char currentName[kNameSize] = {};
    const bool isCurrent = block.list == listNumber_ && channels_->count > 0;
    // The current service's name is kept so that it can be found again in the new order.
    if (isCurrent) std::memcpy(currentName, channels_->names[channels_->currentIndex], kNameSize);
    if (!context_.source.SetFavChannelList(block.list, block.services)) return;
    if (!isCurrent) return;
    // The current service keeps its place in the rearranged list.
    int index = 0;
    for (int i = 0; i < strevan::CServiceDatabase::kServices; ++i) {
        const SERVICE_DESCR& entry = block.services[i];
        // Slots with service id 0xFFFF are skipped. A match compares the length byte and that many
        // name bytes; when nothing matches, index 0 stays current.
        if (entry.service_id == 0xFFFF) continue;
        const int length = entry.service_name[0];
        if (length == static_cast<uint8_t>(currentName[0]) &&
            std::memcmp(entry.service_name, currentName, static_cast<size_t>(length) + 1) == 0) {
            index = i;
            break;
        }
    }
    StoreChannelIndex(block.list, index);
    LoadList(block.list, index);
    BroadcastChannelTable();
}

void ChannelControl::BroadcastChannelLists(bool withFavourites) {
    int count = 0;
    const SERVICE_DESCR* all = context_.source.GetFullChannelList(&count);
    context_.Notify(evt::kFullChannelList, all, sizeof all);
    if (!withFavourites) return;
    int favCount = 0;
    const int list = std::max(listNumber_, 0);
    FavouritesBlock block{list, context_.source.GetFavChannelList(0, &favCount)};
    context_.Notify(evt::kFavouritesList, &block, sizeof block);
}

void ChannelControl::BroadcastFavourites(int list) {
    // A negative list asks for the live list, or the TV list when none is live.
    if (list < 0) list = std::max(listNumber_, 0);
    int count = 0;
    if (const SERVICE_DESCR* services = context_.source.GetFavChannelList(list, &count)) {
        FavouritesBlock block{list, services};
        context_.Notify(evt::kFavouritesList, &block, sizeof block);
    }
}

void ChannelControl::BroadcastMovies() {
    context_.Notify(evt::kMovieList, movies_.get(), sizeof(MovieList));
    context_.Notify(evt::kCurrentMovie, &movies_->currentIndex, sizeof(int32_t));
}

void ChannelControl::BroadcastChannelTable() {
    context_.Notify(evt::kChannelList, channels_.get(), sizeof(ChannelTable));
}

void ChannelControl::BroadcastCurrentIndex() {
    const ChannelTable* table = channels_.get();
    // The event carries the address of a pointer to the table, so receivers read the current index
    // through the table itself.
    context_.Notify(evt::kCurrentChannel, &table, sizeof table);
}

// ---------------------------------------------------------------- switching

bool ChannelControl::SwitchChannel(int index) {
    if (!devices_.Connected()) return false;
    context_.Step("channel switch");
    context_.source.AllowEpgScan(0); // the background guide scan pauses on every switch
    // While recording, the channel stays. The decoder flags are refreshed, the unchanged index is
    // announced again, and the call reports false.
    if (context_.Recording()) {
        streams_.UpdateDecoderFlags();
        BroadcastCurrentIndex();
        return false;
    }
    const int count = channels_->count;
    if (count <= 0 || listNumber_ < 0) return false;
    // A negative index means back: previousIndex_ holds the channel left last, so repeated calls
    // toggle between two channels. An index still out of range becomes 0.
    if (index < 0) index = previousIndex_;
    if (index < 0 || index >= count) index = 0;

    streams_.StartNewService();
    previousIndex_ = channels_->currentIndex;
    channels_->currentIndex = index;
    // The index is stored and announced before tuning, so a failed tune still leaves it recorded
    // as current.
    StoreChannelIndex(listNumber_, index);
    BroadcastCurrentIndex();
    if (!TuneReceiver(index)) return false;
    // The receiver may have the service's tables already (another service
    // of the same transponder was watched): the kernel is tuned now rather
    // than after whatever the views queued in reaction to this switch. The
    // decoder flags follow the kernel's tune then (they describe the old
    // service until it, and asking the decoder may wait for its picture
    // output).
    const unsigned kernelTunesBefore = link_.Tunes();
    context_.source.ProcessQueuedWork();
    if (link_.Tunes() == kernelTunesBefore || context_.settings.disableEpg) streams_.UpdateDecoderFlags();
    return true;
}

bool ChannelControl::TuneForTimer(int list, int index) {
    if (!devices_.Connected() || context_.Recording() || (list != 0 && list != 1)) return false;
    if (list != listNumber_) {
        StoreListChoice(list);
        // The new list is loaded with the timer's own index, not the stored one. An index outside
        // it then fails below without tuning, while the list change stays.
        LoadList(list, index);
        BroadcastChannelTable();
        context_.NotifyValue(evt::kFavouritesListNumber, list);
    }
    if (index < 0 || index >= channels_->count) return false;
    return SwitchChannel(index);
}

bool ChannelControl::TuneReceiver(int index) {
    context_.Step("receiver tune");
    if (!context_.source.Tune(listNumber_, index)) return false;
    context_.Step("receiver tuned");
    const SERVICE_DESCR* service = context_.source.GetServiceDescriptor(listNumber_, index);
    // Bit 0 of sdt_flags marks the service scrambled. The flag is cleared for any other service,
    // or when there is no descriptor.
    if (service && (service->sdt_flags & 0x1)) {
        context_.stateFlags |= state::kScrambled;
    } else {
        context_.stateFlags &= ~state::kScrambled;
    }
    context_.stateFlags |= state::kLive;
    context_.source.DataFlowState() = -1;
    context_.EmptyEventList();
    return true;
}

void ChannelControl::StepChannel(int step) {
    if (listNumber_ < 0) {
        if (movies_->count <= 0) return;
        // Movie steps only move and announce the current index, wrapping round: with 10 movies,
        // index 0 and step -1 give (0 - 1 + 10) % 10 = 9.
        movies_->currentIndex = (movies_->currentIndex + step + movies_->count) % movies_->count;
        context_.Notify(evt::kCurrentMovie, &movies_->currentIndex, sizeof(int32_t));
        return;
    }
    const int count = channels_->count;
    if (count <= 0) return;
    SwitchChannel((channels_->currentIndex + step + count) % count);
}

// ---------------------------------------------------------------- number entry

void ChannelControl::Digit(int digit) {
    if (digit < 0 || digit > 9) return;
    if (entryInProgress_ && entryNumber_ >= 100) {
        // Three digits make a whole number: the fourth starts the next one,
        // and the finished one is not lost.
        CompleteNumberEntry();
    }
    // Example: 1, 2, 3 build 123. A fourth digit 4 completes 123, which clears the entry, so 4
    // starts the next number.
    if (entryInProgress_ && entryNumber_ < 100) {
        entryNumber_ = entryNumber_ * 10 + digit;
    } else {
        entryNumber_ = digit;
    }
    entryInProgress_ = true;
    entryJustTyped_ = true;
}

void ChannelControl::TickNumberEntry() {
    if (!entryInProgress_) return;
    // A tick right after a digit only clears the flag. The next tick without a new digit completes
    // the entry, so it ends after one to two idle ticks.
    if (entryJustTyped_) {
        entryJustTyped_ = false;
        return;
    }
    CompleteNumberEntry();
}

void ChannelControl::CompleteNumberEntry() {
    const int number = entryNumber_;
    entryInProgress_ = false;
    entryJustTyped_ = false;
    entryNumber_ = 0;
    const int count = channels_->count;
    if (count <= 0) return;
    // Numbers count from 1: with 50 channels, 7 selects index 6, 123 selects the last (49), and 0
    // the first.
    SwitchChannel(count < number ? count - 1 : std::max(number - 1, 0));
}

} // namespace telvana::app
