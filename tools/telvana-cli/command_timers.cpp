// telvana-cli timers: the timers Telvana records from (Timers.conf in the
// home folder): list them, add one for a service of the channel list,
// remove one, or record them without a window (--run, timer_runner.h).
#include "korvex/recording_kinds.h"
#include "telvana/timers/timers_file.h"
#include "tools/telvana-cli/command.h"
#include "tools/telvana-cli/stream_session.h"
#include "tools/telvana-cli/timer_runner.h"
#include "utilon/dates.h"
#include "utilon/settings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace telvana::cli {
namespace {

using timers::TimerRecord;
namespace flag = timers::timer_flag;

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: telvana-cli timers [OPTS]                       list the timers\n"
                 "       telvana-cli timers add N START DURATION [--repeat once|daily|weekly:Mon,...]\n"
                 "                              [--name TEXT] [--pre MIN] [--post MIN] [OPTS]\n"
                 "       telvana-cli timers remove ID [OPTS]\n"
                 "       telvana-cli timers --run [--out DIR] [--kinds K,...] [OPTS]\n"
                 "  N          service number of the channel list (see 'telvana-cli services')\n"
                 "  START      local time \"YYYY-MM-DD HH:MM\" or \"YYYY-MM-DD HH:MM:SS\"; a daily or\n"
                 "             weekly timer takes its time of day and its next day that fits\n"
                 "  DURATION   minutes, or seconds with an s suffix (\"90s\")\n"
                 "  --pre, --post  minutes (or seconds with s) recorded before and after; default\n"
                 "             Telvana's settings \"pre rec intervall\" and \"post rec intervall\"\n"
                 "  ID         a timer's identity as the list shows it\n"
                 "  --run      record due timers until SIGINT or SIGTERM; not while Telvana runs\n"
                 "  --out DIR  recordings folder (default Telvana's \"movie path\")\n"
                 "  --kinds K  comma-separated tsp, ts, es (default ts)\n"
                 "  OPTS       --home DIR, --ts-path DIR, --device N\n");
}

// "90" minutes or "90s" seconds.
bool ParseSeconds(std::string_view text, uint32_t* seconds) {
    const bool inSeconds = text.ends_with('s');
    if (inSeconds) text.remove_suffix(1);
    long value = 0;
    const std::string digits(text);
    if (!parseNumber(digits.c_str(), &value) || value < 0 || value > 86400) return false;
    *seconds = static_cast<uint32_t>(inSeconds ? value : value * 60);
    return *seconds <= 86400;
}

bool ParseStart(const char* text, TimerRecord& timer) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char end = 0;
    const int fields =
        std::sscanf(text, "%4u-%2u-%2u %2u:%2u:%2u%c", &year, &month, &day, &hour, &minute, &second, &end);
    if (fields != 5 && fields != 6) return false;
    if (fields == 5 && std::strlen(text) != 16) return false;
    if (year < 1970 || year > 2037 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    timer.year = year, timer.month = month, timer.day = day;
    timer.hour = hour, timer.minute = minute, timer.second = second;
    return true;
}

// "once", "daily" or "weekly:Mon,Wed" (one timer per day).
bool ParseRepeat(std::string_view text, uint32_t* kind, std::vector<uint32_t>* weekdays) {
    if (text == "once" || text == "daily") {
        *kind = text == "once" ? flag::kOnce : flag::kDaily;
        return true;
    }
    if (!text.starts_with("weekly:")) return false;
    *kind = flag::kWeekly;
    static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (std::string_view rest = text.substr(7); !rest.empty();) {
        const size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        uint32_t day = 0;
        while (day < 7 && kDays[day] != name) ++day;
        if (day == 7) return false;
        weekdays->push_back(day);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return !weekdays->empty();
}

// Broadcast text: plain ASCII as it is, anything else marked as UTF-8.
void SetBroadcastText(uint8_t (&field)[256], std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    const std::string bytes = (ascii ? "" : "\x15") + std::string(text.substr(0, 250));
    field[0] = static_cast<uint8_t>(bytes.size());
    std::memcpy(field + 1, bytes.data(), bytes.size());
}

std::string When(uint32_t packed) {
    uint32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ULToDate(packed, &y, &mo, &d, &h, &mi, &s);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi, s);
    return text;
}

const char* KindName(const TimerRecord& timer) {
    switch (timer.flags & flag::kKinds) {
    case flag::kDaily: return "daily";
    case flag::kWeekly: return "weekly";
    default: return "once";
    }
}

timers::TimersFile OpenTimersFile() {
    timers::TimersFile file(timers::DefaultTimersPath());
    file.who = "telvana-cli";
    return file;
}

int ListTimers() {
    timers::TimersFile file = OpenTimersFile();
    timers::TimerList list;
    file.LoadInto(list);
    list.MarkOverlaps();
    for (const TimerRecord& timer : list.Used()) {
        std::printf("%u %s start %s duration %us window %s .. %s service \"%s\" title \"%s\"%s\n", timer.created,
                    KindName(timer), When(timers::TimerStart(timer)).c_str(), timer.duration,
                    When(timer.windowStart).c_str(), When(timer.windowEnd).c_str(),
                    DisplayName(timer.serviceName).c_str(), DisplayName(timer.title).c_str(),
                    timer.flags & flag::kOverlaps ? " overlaps" : "");
    }
    std::printf("%d timers\n", list.Count());
    return 0;
}

struct AddRequest {
    long service = -1;
    TimerRecord timer{};
    std::vector<uint32_t> weekdays;
    std::string name = "Timer";
    int pre = -1, post = -1; // seconds; -1: Telvana's settings
};

int IntervalSetting(const char* key, uint32_t fallback) {
    uint32_t value = fallback;
    GetIniUnsignedLong("Telvana", key, fallback, &value);
    return static_cast<int>(std::min<uint32_t>(value, 86400));
}

// The service's identifiers and its place in favourites list 0, which a
// first-time user's channel list becomes when tuned.
bool FillService(StreamSession& session, long wanted, TimerRecord& timer) {
    int count = 0;
    const SERVICE_DESCR* services = session.Source().GetFullChannelList(&count);
    if (wanted >= count)
        return fail("timers add: there is no service %ld (the channel list has %d)", wanted, count), false;
    const SERVICE_DESCR& service = services[wanted];
    int index = session.Source().GetServiceIndex(0, service.original_network_id, service.transport_stream_id,
                                                 service.service_id);
    if (index < 0 && session.Source().FavouriteCount(0) == 0) index = static_cast<int>(wanted);
    timer.originalNetworkId = service.original_network_id;
    timer.transportStreamId = service.transport_stream_id;
    timer.serviceId = service.service_id;
    timer.list = 0;
    timer.channelIndex = index < 0 ? 0 : index;
    std::memcpy(timer.serviceName, service.service_name, sizeof timer.serviceName);
    return true;
}

int AddTimers(const StreamOptions& options, AddRequest& request) {
    StreamSession session;
    if (!session.Open(options) || !session.Connect()) return 1;
    if (!FillService(session, request.service, request.timer)) return 1;
    SetBroadcastText(request.timer.title, request.name);
    timers::TimersFile file = OpenTimersFile();
    timers::TimerList list;
    file.LoadInto(list);
    list.SetIntervals(request.pre >= 0 ? request.pre : IntervalSetting("pre rec intervall", 300),
                      request.post >= 0 ? request.post : IntervalSetting("post rec intervall", 600));
    const uint32_t now = timers::LocalNow();
    if ((request.timer.flags & flag::kOnce) &&
        uint64_t{timers::TimerStart(request.timer)} + request.timer.duration + list.PostInterval() < now)
        return fail("timers add: %s plus its duration lies in the past",
                    When(timers::TimerStart(request.timer)).c_str());
    if (request.weekdays.empty()) request.weekdays.push_back(0);
    for (const uint32_t weekday : request.weekdays) {
        request.timer.dayOfWeek = weekday;
        const uint32_t id = list.Add(request.timer, now);
        if (id == 0) return fail("timers add: the list is full (%d timers) or the timer cannot be made", list.Count());
        const TimerRecord& added = *list.Find(id);
        std::printf("added %u %s start %s\n", id, KindName(added), When(timers::TimerStart(added)).c_str());
    }
    return file.Save(list) == 0 ? 0 : 1;
}

int ParseAdd(const StreamOptions& options) {
    const std::vector<char*>& rest = options.rest;
    AddRequest request;
    std::vector<const char*> positional;
    uint32_t kind = flag::kOnce;
    for (size_t i = 1; i < rest.size(); ++i) {
        const std::string_view arg = rest[i];
        const bool hasValue = i + 1 < rest.size();
        uint32_t seconds = 0;
        if (arg == "--repeat" && hasValue) {
            if (!ParseRepeat(rest[++i], &kind, &request.weekdays))
                return fail("timers add: --repeat takes once, daily or weekly:Mon,Tue,..., not '%s'", rest[i]), 2;
        } else if (arg == "--name" && hasValue) {
            request.name = rest[++i];
        } else if ((arg == "--pre" || arg == "--post") && hasValue) {
            if (!ParseSeconds(rest[++i], &seconds))
                return fail("timers add: %s takes minutes (or 30s), not '%s'", rest[i - 1], rest[i]), 2;
            (arg == "--pre" ? request.pre : request.post) = static_cast<int>(seconds);
        } else if (!arg.starts_with("--")) {
            positional.push_back(rest[i]);
        } else {
            return printUsage(stderr), 2;
        }
    }
    if (positional.size() != 3) return printUsage(stderr), 2;
    if (!parseNumber(positional[0], &request.service) || request.service < 0)
        return fail("timers add: service %s is not a number from 'telvana-cli services'", positional[0]), 2;
    if (!ParseStart(positional[1], request.timer))
        return fail("timers add: START '%s' is not \"YYYY-MM-DD HH:MM\" local time", positional[1]), 2;
    if (!ParseSeconds(positional[2], &request.timer.duration) || request.timer.duration == 0)
        return fail("timers add: DURATION '%s' is not 1..1440 minutes (or 1s..86400s)", positional[2]), 2;
    request.timer.flags = kind;
    return AddTimers(options, request);
}

int RemoveTimer(const char* idText) {
    long id = 0;
    if (!parseNumber(idText, &id) || id <= 0 || id > 0xFFFFFFFFL)
        return fail("timers remove: '%s' is not a timer's identity (see 'telvana-cli timers')", idText), 2;
    timers::TimersFile file = OpenTimersFile();
    timers::TimerList list;
    list.onChanged = [&] { file.Save(list); };
    file.LoadInto(list);
    if (!list.Remove(static_cast<uint32_t>(id))) return fail("timers remove: there is no timer %ld", id);
    std::printf("removed %ld\n", id);
    return 0;
}

int ParseRun(const StreamOptions& options) {
    TimerRunOptions run;
    run.stream = options;
    std::string kinds = "ts";
    for (size_t i = 1; i < options.rest.size(); ++i) {
        const std::string_view arg = options.rest[i];
        if (arg == "--out" && i + 1 < options.rest.size()) run.folder = options.rest[++i];
        else if (arg == "--kinds" && i + 1 < options.rest.size()) kinds = options.rest[++i];
        else return printUsage(stderr), 2;
    }
    run.kinds = parseKinds(kinds);
    if (run.kinds == 0) return fail("timers --run: kinds '%s' are not a list of tsp, ts, es", kinds.c_str()), 2;
    return runTimers(run);
}

int runTimersCommand(int argc, char** argv) {
    StreamOptions options;
    if (const int status = ParseStreamOptions(argc, argv, options); status >= 0) return status;
    const std::string_view first = options.rest.empty() ? "" : options.rest[0];
    if (first == "--help" || first == "-h") return printUsage(stdout), 0;
    if (first == "add") return ParseAdd(options);
    if (first == "--run") return ParseRun(options);
    // The home folder is the session's: opened for the list and removal too.
    StreamSession session;
    if (first != "" && first != "remove") return printUsage(stderr), 2;
    if (first == "remove" && options.rest.size() != 2) return printUsage(stderr), 2;
    if (first == "" && !options.rest.empty()) return printUsage(stderr), 2;
    if (!session.Open(options)) return 1;
    return first == "remove" ? RemoveTimer(options.rest[1]) : ListTimers();
}

} // namespace

extern const Command kTimersCommand;
const Command kTimersCommand = {"timers", "timers [add|remove|--run] [ARGS...] [OPTS]",
                                "list, add or remove timer recordings, or record them headless (--run)",
                                runTimersCommand};

} // namespace telvana::cli
