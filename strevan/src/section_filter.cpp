#include "strevan/section_filter.h"
#include "strevan/src/section_syntax.h"
#include "utilon/ps_writer.h"

#include <algorithm>
#include <cstring>

namespace telvana::strevan {
namespace {

constexpr uint32_t kCallerModeMask = kMatchVersion | kMatchTableIdExtension | kModeReserved | kAwaitNextVersion;
constexpr size_t kHeaderLengthBytes = 3;
constexpr size_t kLongHeaderBytes = 8;

struct KindTraits {
    uint16_t pid;
    uint8_t tableIdLow;
    uint8_t tableIdHigh;
    size_t bufferSize;
    uint32_t timeoutSeconds; // 0: no time-out
    uint32_t resultBit;
};

KindTraits TraitsOf(SectionKind kind) {
    switch (kind) {
    case SectionKind::Pat: return {kPatPid, 0x00, 0x00, 1024, 20, kResultPat};
    case SectionKind::Pmt: return {0, 0x02, 0x02, 1024, 10, kResultPmt};
    case SectionKind::Sdt: return {kSdtPid, 0x42, 0x42, 1024, 120, kResultSdt};
    case SectionKind::Nit: return {kNitPid, 0x40, 0x40, 1024, 20, kResultNit};
    case SectionKind::Eit: return {kEitPid, 0x00, 0xFF, 4096, 0, kResultEit};
    }
    return {};
}

} // namespace

uint32_t SectionCrc32(std::span<const uint8_t> bytes) { return UtlMpegCrc32(bytes.data(), bytes.size()); }

CSectionFilter::CSectionFilter(SectionKind kind, uint32_t modeFlags, uint16_t pid, uint16_t tableIdExtension,
                               uint32_t startTick)
    : kind_(kind),
      modeFlags_((modeFlags & kCallerModeMask) | kMatchPid | kMatchTableId),
      startTick_(startTick),
      pid_(pid),
      tableIdExtension_(tableIdExtension) {
    const KindTraits traits = TraitsOf(kind);
    if (kind != SectionKind::Pmt) pid_ = traits.pid;
    pid_ &= 0x1FFF;
    tableIdLow_ = traits.tableIdLow;
    tableIdHigh_ = traits.tableIdHigh;
    bufferSize_ = traits.bufferSize;
    hasTimeout_ = traits.timeoutSeconds != 0;
    timeoutMs_ = traits.timeoutSeconds * 1000;
    buffer_ = std::make_unique<uint8_t[]>(bufferSize_);
}

bool CSectionFilter::TimedOut(uint32_t nowTick) const {
    return hasTimeout_ && telvana::sys::tickElapsed(startTick_, nowTick) >= timeoutMs_;
}

void CSectionFilter::ClearBuffer() {
    inProgress_ = false;
    expected_ = 0;
    collected_ = 0;
}

bool CSectionFilter::AcceptPacket(uint8_t continuityCounter, uint64_t packetSerial) {
    if (packetSerial == lastSerial_) return lastAccepted_;
    lastSerial_ = packetSerial;
    continuityCounter &= 0x0F;
    if (lastContinuity_ == 0xFF || continuityCounter == ((lastContinuity_ + 1) & 0x0F)) {
        lastAccepted_ = true;
    } else if (continuityCounter == lastContinuity_) {
        // A packet sent twice carries nothing new; the section in progress
        // is still whole.
        lastAccepted_ = false;
    } else {
        ClearBuffer();
        lastAccepted_ = false;
    }
    lastContinuity_ = continuityCounter;
    return lastAccepted_;
}

bool CSectionFilter::MatchesStart(std::span<const uint8_t> header) const {
    if (header.empty()) return false;
    if ((modeFlags_ & kMatchTableId) && (header[0] < tableIdLow_ || header[0] > tableIdHigh_)) return false;
    if (header.size() < kLongHeaderBytes) return true; // the rest is checked when it arrives
    return MatchesFullHeader(header);
}

bool CSectionFilter::MatchesFullHeader(std::span<const uint8_t> header) const {
    if ((modeFlags_ & kMatchVersion) && syntax::VersionOf(header) != versionToMatch_) return false;
    if ((modeFlags_ & kMatchTableIdExtension) && syntax::TableIdExtensionOf(header) != tableIdExtension_)
        return false;
    if ((modeFlags_ & kMatchCurrentNext) && syntax::CurrentNextOf(header) != currentNextToMatch_) return false;
    return true;
}

void CSectionFilter::NoteHeader(std::span<const uint8_t> header) {
    if (header.size() >= 6) lastVersionSeen_ = syntax::VersionOf(header);
}

CSectionFilter::Progress CSectionFilter::Start(std::span<const uint8_t> bytes) {
    inProgress_ = true;
    headerVerified_ = false;
    expected_ = 0;
    collected_ = 0;
    return Append(bytes);
}

CSectionFilter::Progress CSectionFilter::Append(std::span<const uint8_t> bytes) {
    if (!inProgress_) return Progress::Dropped;
    while (!bytes.empty()) {
        const size_t want = expected_ == 0 ? kHeaderLengthBytes - collected_ : expected_ - collected_;
        const size_t take = std::min(want, bytes.size());
        std::memcpy(buffer_.get() + collected_, bytes.data(), take);
        collected_ += take;
        bytes = bytes.subspan(take);
        if (expected_ == 0) {
            if (collected_ < kHeaderLengthBytes) break;
            const size_t announced = syntax::AnnouncedSize({buffer_.get(), collected_});
            if (announced > bufferSize_ || announced < kLongHeaderBytes + 4) {
                ClearBuffer();
                return Progress::Dropped;
            }
            expected_ = announced;
        } else {
            break;
        }
    }
    if (!headerVerified_ && collected_ >= kLongHeaderBytes) {
        const std::span<const uint8_t> header{buffer_.get(), collected_};
        NoteHeader(header);
        if (!MatchesFullHeader(header)) {
            ClearBuffer();
            return Progress::Dropped;
        }
        headerVerified_ = true;
    }
    if (expected_ != 0 && collected_ == expected_) return Finish();
    return Progress::NeedMore;
}

CSectionFilter::Progress CSectionFilter::Finish() {
    inProgress_ = false;
    const std::span<const uint8_t> section{buffer_.get(), collected_};
    if (SectionCrc32(section) != 0) return Progress::Dropped;
    if (!syntax::IsWellFormed(kind_, section)) return Progress::Dropped;
    return Progress::Good;
}

uint32_t CSectionFilter::ApplyCompletionRule(std::span<const uint8_t> section) {
    const KindTraits traits = TraitsOf(kind_);
    uint32_t result = traits.resultBit;
    if (kind_ != SectionKind::Eit) {
        const uint8_t version = syntax::VersionOf(section);
        const uint8_t sectionNumber = section[6];
        const uint8_t lastSectionNumber = section[7];
        // A new version starts the table over: sections of the old one
        // must not complete it.
        if (!mapValid_ || version != mapVersion_) {
            sectionMap_.reset();
            mapVersion_ = version;
            mapValid_ = true;
        }
        sectionMap_.set(sectionNumber);
        bool complete = true;
        for (unsigned n = 0; n <= lastSectionNumber && complete; ++n) complete = sectionMap_.test(n);
        if (complete) {
            sectionMap_.reset();
            mapValid_ = false;
            result |= kResultTableComplete;
            if (modeFlags_ & kAwaitNextVersion) {
                versionToMatch_ = (version + 1) & 0x1F;
                modeFlags_ |= kMatchVersion;
            }
        }
    }
    result_ = result;
    return result;
}

} // namespace telvana::strevan
