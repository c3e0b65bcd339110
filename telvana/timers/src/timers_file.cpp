/*
 * Reads and writes Timers.conf as raw TimerRecord images back to back, with no header. ParseTimers
 * splits bytes into records, keeps at most kTimerSlots valid ones with distinct nonzero identities
 * and describes each thing it drops; SerializeTimers writes records back byte for byte. TimersFile
 * does the file work under a companion .lock file: Read caps how much it reads, prints the
 * problems and keeps a stamp (device, inode, size, modification time) that ChangedOnDisk compares
 * with; Save replaces the contents and refreshes the stamp.
 */
#include "telvana/timers/timers_file.h"

#include "platform/sys/file_lock.h"
#include "utilon/file_replace.h"
#include "utilon/home_folder.h"
#include "utilon/printable_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace telvana::timers {
namespace {

constexpr size_t kRecordSize = sizeof(TimerRecord);

// "record 3 (created 1234, "News")" for the messages.
std::string NameRecord(size_t number, const TimerRecord& record) {
    // title[0] is the length byte; at most 255 bytes follow inside the 256-byte field.
    const size_t length = record.title[0];
    const std::string title(reinterpret_cast<const char*>(record.title + 1), length);
    return "record " + std::to_string(number) + " (created " + std::to_string(record.created) + ", \"" +
           utilon::printableText(title) + "\")";
}

} // namespace

TimersFileContents ParseTimers(std::span<const uint8_t> bytes) {
    TimersFileContents contents;
    // Only whole records are parsed: 2.5 records' worth of bytes give 2 records and a problem for
    // the half.
    const size_t whole = bytes.size() / kRecordSize;
    for (size_t i = 0; i < whole; ++i) {
        TimerRecord record;
        std::memcpy(&record, bytes.data() + i * kRecordSize, kRecordSize);
        const size_t number = i + 1;
        // The limit counts kept records, so dropped ones take no slot; the message counts every
        // record from this one on, valid or not.
        if (contents.records.size() == static_cast<size_t>(kTimerSlots)) {
            contents.problems.push_back(std::to_string(whole - i) + " records past the " +
                                        std::to_string(kTimerSlots) + " a list holds: ignored");
            break;
        }
        if (const char* problem = TimerProblem(record); *problem) {
            contents.problems.push_back(NameRecord(number, record) + ": " + problem + ": dropped");
            continue;
        }
        // Identity 0 is refused, and of records sharing an identity the first one kept wins.
        bool duplicate = record.created == 0;
        for (const TimerRecord& kept : contents.records) duplicate = duplicate || kept.created == record.created;
        if (duplicate) {
            contents.problems.push_back(NameRecord(number, record) + ": identity 0 or already used: dropped");
            continue;
        }
        contents.records.push_back(record);
    }
    if (const size_t rest = bytes.size() % kRecordSize)
        contents.problems.push_back(std::to_string(rest) + " bytes at the end are not a whole record: ignored");
    return contents;
}

std::string SerializeTimers(std::span<const TimerRecord> records) {
    std::string bytes(records.size() * kRecordSize, '\0');
    // The file holds each record's in-memory bytes; an empty list makes an empty file.
    if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
    return bytes;
}

std::string DefaultTimersPath() { return utilon::homeFolder() + "/Timers.conf"; }

TimersFile::TimersFile(std::string path) : path_(std::move(path)) {}

TimersFile::Stamp TimersFile::CurrentStamp() const {
    struct stat status {};
    // A missing file gives the default stamp, so a file that appears later compares as changed.
    if (::stat(path_.c_str(), &status) != 0) return {};
    return {true, status.st_dev, status.st_ino, status.st_size,
            int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
}

bool TimersFile::ChangedOnDisk() const { return CurrentStamp() != stamp_; }

TimersFileContents TimersFile::Read() {
    // Read under the writers' lock: never half of someone's list.
    const telvana::sys::FileLock lock(path_ + ".lock");
    // The stamp is taken before reading, so a write landing after it shows up in ChangedOnDisk.
    stamp_ = CurrentStamp();
    std::ifstream in(path_, std::ios::binary);
    if (!in) return {};
    // More than a full list plus one record is damage: read no further.
    std::vector<uint8_t> bytes((kTimerSlots + 1) * kRecordSize + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // gcount is the number of bytes actually read, so a short file is not padded with zeros.
    bytes.resize(static_cast<size_t>(in.gcount()));
    TimersFileContents contents = ParseTimers(bytes);
    for (const std::string& problem : contents.problems)
        std::fprintf(stderr, "%s: %s: %s\n", who.c_str(), path_.c_str(), problem.c_str());
    return contents;
}

void TimersFile::LoadInto(TimerList& list, uint32_t runningId) {
    const TimersFileContents contents = Read();
    list.Load(contents.records, runningId);
}

int TimersFile::Save(const TimerList& list) { return Save(list.Used()); }

int TimersFile::Save(std::span<const TimerRecord> records) {
    const telvana::sys::FileLock lock(path_ + ".lock");
    // Leftover replacement files are cleaned up only under a valid lock.
    if (lock.valid()) utilon::RemoveStaleReplacements(path_);
    const int error = utilon::ReplaceFileContents(path_, SerializeTimers(records), utilon::ExistingFileMode(path_));
    if (error != 0)
        std::fprintf(stderr, "%s: %s cannot be written: %s\n", who.c_str(), path_.c_str(), std::strerror(error));
    // The stamp is refreshed even after a failed write, so ChangedOnDisk compares with the file as
    // it now is.
    stamp_ = CurrentStamp();
    return error;
}

} // namespace telvana::timers
