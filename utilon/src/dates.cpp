#include "utilon/dates.h"

#include <algorithm>

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given proleptic Gregorian date, for any month
// 1..12 and day 1..31 (H. Hinnant's days_from_civil). Pure arithmetic: the
// packed date must never see the machine's time zone.
constexpr int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    uint32_t year;
    uint32_t month;
    uint32_t day;
};

// Inverse of daysFromCivil for the non-negative day counts a u32 can reach.
constexpr CivilDate civilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = days / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<uint32_t>(year), month, day};
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(2037, 12, 31) * kSecondsPerDay + 86399 == UTL_DATE_LAST_PACKED);

template <typename T>
void store(T* out, uint32_t value) {
    if (out) *out = value;
}

} // namespace

uint32_t DateToUL(uint32_t year, uint32_t month, uint32_t day,
                  uint32_t hour, uint32_t minute, uint32_t second) {
    year = std::clamp<uint32_t>(year, 1970, 2037);
    month = std::clamp<uint32_t>(month, 1, 12);
    hour = std::min<uint32_t>(hour, 23);
    minute = std::min<uint32_t>(minute, 59);
    second = std::min<uint32_t>(second, 59);

    // The day is added to the first of the month so that any u32 day rolls
    // over without overflowing; day 0 is the eve of the first.
    const int64_t days = daysFromCivil(year, month, 1) + static_cast<int64_t>(day) - 1;
    const int64_t packed = days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
    if (packed < 0 || packed > int64_t{UTL_DATE_LAST_PACKED}) return 0;
    return static_cast<uint32_t>(packed);
}

void ULToDate(uint32_t packed, uint32_t* year, uint32_t* month, uint32_t* day,
              uint32_t* hour, uint32_t* minute, uint32_t* second) {
    if (packed > UTL_DATE_LAST_PACKED) {
        store(year, 2003);
        store(month, 1);
        store(day, 1);
        store(hour, 0);
        store(minute, 0);
        store(second, 0);
        return;
    }
    const CivilDate date = civilFromDays(packed / kSecondsPerDay);
    const uint32_t secondOfDay = packed % kSecondsPerDay;
    store(year, date.year);
    store(month, date.month);
    store(day, date.day);
    store(hour, secondOfDay / 3600);
    store(minute, secondOfDay / 60 % 60);
    store(second, secondOfDay % 60);
}

uint32_t ULToDayOfWeek(uint32_t packed) {
    if (packed > UTL_DATE_LAST_PACKED) return 0;
    // 1970-01-01 was a Thursday.
    return static_cast<uint32_t>((packed / kSecondsPerDay + 4) % 7);
}
