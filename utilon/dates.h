#pragma once
// Packed dates: the u32 stored in timer and EPG records.
//
// A packed date counts the seconds since 1970-01-01 00:00:00 of calendar
// fields taken as they are: no time zone and no daylight-saving shift is ever
// applied, so a value written on one machine reads back as the same fields on
// any other. The representable range is 1970-01-01 00:00:00 to
// 2037-12-31 23:59:59 (UTL_DATE_LAST_PACKED).
#include "utilon/utilon_api.h"

#include <cstdint>

// The last second that packs and unpacks: 2037-12-31 23:59:59.
inline constexpr uint32_t UTL_DATE_LAST_PACKED = 2145916799u;

// Clamps year to 1970..2037, month to 1..12 (0 becomes 1), hour to 23 and
// minute and second to 59, then packs. The day is not clamped: day 0 is the
// last day of the previous month and an overflowing day rolls into the
// following months. Returns 0 when the rolled date leaves the representable
// range (which makes 0 ambiguous with 1970-01-01 00:00:00, as it always was).
UTILON_API uint32_t DateToUL(uint32_t year, uint32_t month, uint32_t day,
                             uint32_t hour, uint32_t minute, uint32_t second);

// Unpacks into any of the outputs that are not null. A value past
// UTL_DATE_LAST_PACKED cannot have come from DateToUL; it unpacks as
// 2003-01-01 00:00:00 so that a damaged record shows an obviously stale date.
UTILON_API void ULToDate(uint32_t packed, uint32_t* year, uint32_t* month, uint32_t* day,
                         uint32_t* hour, uint32_t* minute, uint32_t* second);

// Day of the week of a packed date, 0 = Sunday .. 6 = Saturday; 0 for a value
// past UTL_DATE_LAST_PACKED.
UTILON_API uint32_t ULToDayOfWeek(uint32_t packed);
