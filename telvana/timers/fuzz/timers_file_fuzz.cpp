// Arbitrary bytes as Timers.conf: what the parser keeps must be a list the
// timer rules can run on without end (due test, finish, overlaps, marks at
// times taken from the input), and must write back as the records kept.
#include "telvana/timers/timers_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

using namespace telvana::timers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const TimersFileContents contents = ParseTimers({data, size});
    if (contents.records.size() > static_cast<size_t>(kTimerSlots)) std::abort();
    const std::string written = SerializeTimers(contents.records);
    const TimersFileContents reread =
        ParseTimers({reinterpret_cast<const uint8_t*>(written.data()), written.size()});
    if (reread.records.size() != contents.records.size() || !reread.problems.empty()) std::abort();

    TimerList list;
    list.Load(contents.records);
    if (list.Count() != static_cast<int>(contents.records.size())) std::abort();
    uint32_t now = 0;
    if (size >= 4) std::memcpy(&now, data, 4);
    list.MarkOverlaps();
    for (const TimerRecord& timer : contents.records) (void)list.Mark(EventFromTimer(timer));
    for (int tick = 0; tick < 4; ++tick) {
        const DueCheck check = list.Check(now + static_cast<uint32_t>(tick) * 86400u);
        if (check.action == DueCheck::kStart) list.Finish(check.timer.created, now);
    }
    if (!contents.records.empty()) {
        TimerRecord again = contents.records[0];
        again.created = 0;
        list.Add(again, now);
    }
    return 0;
}
