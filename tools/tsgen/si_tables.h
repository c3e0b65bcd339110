#pragma once
// DVB service information of a generated network: SDT actual, NIT actual,
// TDT and TOT, plus the time coding they share with the EIT (MJD + BCD).
#include <cstdint>
#include <vector>

#include "tools/tsgen/psi_tables.h"
#include "tools/tsgen/transponder_set.h"

namespace tsgen {

// 40-bit UTC field: 16-bit Modified Julian Date, then hh mm ss in BCD.
uint64_t dvbUtcTime(int64_t unixSeconds);
// 24-bit duration (hh mm ss in BCD); hours above 99 are not representable.
uint32_t dvbDuration(int64_t seconds);
inline void appendU24(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value >> 16));
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}
void appendU40(Bytes& out, uint64_t value);

// Service descriptor types used on the line-up.
inline constexpr uint8_t kServiceTypeTv = 0x01;
inline constexpr uint8_t kServiceTypeRadio = 0x02;

Bytes makeSdtActual(const NetworkPlan& network, const TransponderPlan& transponder, uint8_t version);

// NIT actual: network name, then every transponder of the network with its
// service list and delivery system descriptor. One section per transponder
// group that fits; the result is the complete table.
std::vector<Bytes> makeNitActual(const NetworkPlan& network, uint8_t version);

Bytes makeTdt(int64_t utc);

// Local time in Central Europe: UTC+1, summer time UTC+2 between the last
// Sundays of March and October at 01:00 UTC.
struct LocalTimeOffset {
    int minutesNow;      // offset in effect at `utc`
    int64_t nextChange;  // UTC of the next change
    int minutesNext;     // offset after it
};
LocalTimeOffset centralEuropeanOffset(int64_t utc);

// TOT with one local_time_offset_descriptor entry (country "DEU").
Bytes makeTot(int64_t utc);

} // namespace tsgen
