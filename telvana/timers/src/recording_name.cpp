/*
 * Builds a recording's file name from the timer's service name, its start date and time of day,
 * the given second and millisecond and its title, and reads that second and millisecond from the
 * wall clock.
 */
#include "telvana/timers/recording_name.h"

#include "epgorn/dvb_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace telvana::timers {
namespace {

std::string FileNamePart(const uint8_t (&text)[256]) {
    // text[0] is the byte length of the broadcast text that follows it.
    std::string part = epgorn::DvbTextToUtf8(text + 1, text[0]);
    for (char& c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    }
    return part;
}

} // namespace

std::string TimerRecordingName(const TimerRecord& timer, uint32_t second, uint32_t millisecond) {
    char when[64];
    // Each field is reduced modulo its width, so the middle part is at most 26 characters and
    // always fits the 64-byte buffer.
    std::snprintf(when, sizeof when, "_%04u-%02u-%02u_%02u_%02u_%02u_%04u_", timer.year % 10000, timer.month % 100,
                  timer.day % 100, timer.hour % 100, timer.minute % 100, second % 100, millisecond % 10000);
    return FileNamePart(timer.serviceName) + when + FileNamePart(timer.title);
}

std::pair<uint32_t, uint32_t> NameSecondAndMillisecond() {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The second is the local one; only the milliseconds within that second come from the epoch
    // count.
    return {static_cast<uint32_t>(local.tm_sec), static_cast<uint32_t>(ms % 1000)};
}

} // namespace telvana::timers
