// Packed dates are written by one library and read by another, possibly on a
// machine in another zone: every result here is checked against std::chrono
// calendar arithmetic, with the process running in several time zones.
#include "utilon/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cctype>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace std::chrono;

struct Fields {
    uint32_t year, month, day, hour, minute, second;
    bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Fields& f) {
    return out << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':' << f.minute << ':' << f.second;
}

// Seconds since the epoch of valid calendar fields, by the standard library.
uint32_t chronoPacked(const Fields& f) {
    const sys_days date{year{static_cast<int>(f.year)} / month{f.month} / day{f.day}};
    const auto instant = date + hours{f.hour} + minutes{f.minute} + seconds{f.second};
    return static_cast<uint32_t>(instant.time_since_epoch().count());
}

Fields chronoFields(uint32_t packed) {
    const sys_seconds instant{seconds{packed}};
    const auto date = floor<days>(instant);
    const year_month_day ymd{date};
    const hh_mm_ss time{instant - date};
    return {static_cast<uint32_t>(static_cast<int>(ymd.year())), static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day()), static_cast<uint32_t>(time.hours().count()),
            static_cast<uint32_t>(time.minutes().count()), static_cast<uint32_t>(time.seconds().count())};
}

Fields unpack(uint32_t packed) {
    Fields f{99, 99, 99, 99, 99, 99};
    ULToDate(packed, &f.year, &f.month, &f.day, &f.hour, &f.minute, &f.second);
    return f;
}

struct Zone {
    const char* tz;
    bool offsetFromUtc; // the zone is really in effect only if localtime shifts
};

void PrintTo(const Zone& zone, std::ostream* out) { *out << zone.tz; }

// Runs every test of the suite with TZ set, and proves the zone took effect,
// so that a forgotten mktime/localtime would show.
class PackedDateTest : public ::testing::TestWithParam<Zone> {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) savedTz_ = old;
        ::setenv("TZ", GetParam().tz, 1);
        ::tzset();
        const std::time_t january = 1105747200; // 2005-01-15 00:00:00 UTC
        std::tm local{};
        ASSERT_NE(::localtime_r(&january, &local), nullptr);
        ASSERT_EQ(local.tm_gmtoff != 0, GetParam().offsetFromUtc) << "time zone " << GetParam().tz << " not in effect";
    }
    void TearDown() override {
        if (savedTz_) ::setenv("TZ", savedTz_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> savedTz_;
};

struct PackCase {
    Fields given;
    std::optional<Fields> packs; // normalised fields; nullopt: conversion fails, 0
};

const PackCase kPackCases[] = {
    {{2005, 13, 1, 25, 70, 70}, Fields{2005, 12, 1, 23, 59, 59}},
    {{1969, 1, 1, 0, 0, 0}, Fields{1970, 1, 1, 0, 0, 0}},
    {{0, 0, 1, 0, 0, 0}, Fields{1970, 1, 1, 0, 0, 0}},
    {{2004, 2, 29, 12, 0, 0}, Fields{2004, 2, 29, 12, 0, 0}},
    {{2010, 0, 15, 8, 30, 0}, Fields{2010, 1, 15, 8, 30, 0}},
    {{2100, 6, 1, 0, 0, 0}, Fields{2037, 6, 1, 0, 0, 0}},
    {{0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, Fields{2037, 12, 1, 23, 59, 59}},
    // Local times that do not exist or exist twice in European and American
    // zones: a packer that goes through local time shifts them by an hour.
    {{2005, 3, 27, 2, 30, 0}, Fields{2005, 3, 27, 2, 30, 0}},
    {{2005, 10, 30, 2, 30, 0}, Fields{2005, 10, 30, 2, 30, 0}},
    {{2005, 4, 3, 2, 30, 0}, Fields{2005, 4, 3, 2, 30, 0}},
    // The day is not clamped: it rolls over, leap years included.
    {{2005, 1, 32, 0, 0, 0}, Fields{2005, 2, 1, 0, 0, 0}},
    {{2004, 2, 30, 0, 0, 0}, Fields{2004, 3, 1, 0, 0, 0}},
    {{2005, 2, 29, 0, 0, 0}, Fields{2005, 3, 1, 0, 0, 0}},
    {{2004, 12, 32, 6, 0, 0}, Fields{2005, 1, 1, 6, 0, 0}},
    {{2004, 1, 366, 0, 0, 0}, Fields{2004, 12, 31, 0, 0, 0}},
    {{2005, 3, 0, 0, 0, 0}, Fields{2005, 2, 28, 0, 0, 0}},
    {{2000, 3, 0, 0, 0, 0}, Fields{2000, 2, 29, 0, 0, 0}},
    {{2037, 12, 31, 23, 59, 59}, Fields{2037, 12, 31, 23, 59, 59}},
    // Rolled past the representable range, or before the epoch.
    {{2037, 12, 32, 0, 0, 0}, std::nullopt},
    {{1970, 1, 0, 23, 59, 59}, std::nullopt},
    {{2000, 1, 0xFFFFFFFF, 0, 0, 0}, std::nullopt},
};

TEST_P(PackedDateTest, PacksClampedFieldsAndUnpacksThemAgain) {
    for (const PackCase& c : kPackCases) {
        SCOPED_TRACE(::testing::Message() << "given " << c.given);
        const Fields& g = c.given;
        const uint32_t packed = DateToUL(g.year, g.month, g.day, g.hour, g.minute, g.second);
        if (!c.packs) {
            EXPECT_EQ(packed, 0u);
            continue;
        }
        EXPECT_EQ(packed, chronoPacked(*c.packs));
        EXPECT_EQ(unpack(packed), *c.packs);
    }
}

// Every stride of the representable range, across leap days, month and year
// ends: unpacking and the weekday agree with the calendar, and packing the
// unpacked fields gives the value back.
TEST_P(PackedDateTest, AgreesWithTheCalendarAcrossTheWholeRange) {
    constexpr uint32_t kStride = 86400 * 3 + 3607; // moves through days and hours
    for (uint64_t value = 0; value <= UTL_DATE_LAST_PACKED; value += kStride) {
        const auto packed = static_cast<uint32_t>(value);
        const Fields expected = chronoFields(packed);
        const Fields got = unpack(packed);
        ASSERT_EQ(got, expected) << "packed " << packed;
        ASSERT_EQ(DateToUL(got.year, got.month, got.day, got.hour, got.minute, got.second), packed);
        const weekday dayOfWeek{floor<days>(sys_seconds{seconds{packed}})};
        ASSERT_EQ(ULToDayOfWeek(packed), dayOfWeek.c_encoding()) << "packed " << packed;
    }
}

TEST_P(PackedDateTest, ValuesPastTheRangeUnpackAsTheFallbackDate) {
    const Fields fallback{2003, 1, 1, 0, 0, 0};
    for (uint32_t packed : {UTL_DATE_LAST_PACKED + 1, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(packed);
        EXPECT_EQ(unpack(packed), fallback);
        EXPECT_EQ(ULToDayOfWeek(packed), 0u);
    }
    // The range ends exactly at the last second of 2037, a Thursday.
    EXPECT_EQ(unpack(UTL_DATE_LAST_PACKED), (Fields{2037, 12, 31, 23, 59, 59}));
    EXPECT_EQ(UTL_DATE_LAST_PACKED, chronoPacked({2037, 12, 31, 23, 59, 59}));
    EXPECT_EQ(ULToDayOfWeek(UTL_DATE_LAST_PACKED), 4u);
}

INSTANTIATE_TEST_SUITE_P(Zones, PackedDateTest,
                         ::testing::Values(Zone{"UTC", false}, Zone{"Europe/Rome", true},
                                           Zone{"America/New_York", true}, Zone{"Pacific/Chatham", true},
                                           Zone{"Asia/Kolkata", true}, Zone{"<-0330>3:30", true}),
                         [](const ::testing::TestParamInfo<Zone>& info) {
                             std::string name = info.param.tz;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(PackedDate, NullOutputsAreSkippedAndTheOthersStillFilled) {
    const uint32_t packed = chronoPacked({2004, 2, 29, 12, 34, 56});
    uint32_t month = 0;
    uint32_t second = 0;
    ULToDate(packed, nullptr, &month, nullptr, nullptr, nullptr, &second);
    EXPECT_EQ(month, 2u);
    EXPECT_EQ(second, 56u);
    ULToDate(packed, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ULToDate(0xFFFFFFFFu, nullptr, nullptr, nullptr, nullptr, nullptr, &second);
    EXPECT_EQ(second, 0u);
}

} // namespace
