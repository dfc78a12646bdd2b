#pragma once

// The console's real-time clock library (sceRtc...): the current date and
// time, conversions between date-time records, ticks (microseconds since
// 0001-01-01 in the proleptic Gregorian calendar) and seconds since 1970,
// UTC and the host's local time zone (TZ), and an RFC 2822 time stamp.
// Functions return 0 or a 0x80B5xxxx code unless noted.

#include <stddef.h>
#include <stdint.h>

#include "runtime/library_table.h"

extern "C" {

struct RtcDateTime {
    uint16_t year;
    uint16_t month;  ///< 1 to 12
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t microsecond;
};

int32_t sceRtcGetCurrentClockLocalTime(struct RtcDateTime* time);
/// UTC moved by the given time zone in minutes.
int32_t sceRtcGetCurrentClock(struct RtcDateTime* time, int32_t time_zone_minutes);
/// Also bound as sceRtcGetCurrentNetworkTick.
int32_t sceRtcGetCurrentTick(uint64_t* tick);
int32_t sceRtcConvertUtcToLocalTime(const uint64_t* utc, uint64_t* local);
/// Takes the offset at the local tick read as if it were UTC.
int32_t sceRtcConvertLocalTimeToUtc(const uint64_t* local, uint64_t* utc);
/// 0 (Sunday) to 6 (Saturday), or a code.
int32_t sceRtcGetDayOfWeek(int32_t year, int32_t month, int32_t day);
int32_t sceRtcGetTick(const struct RtcDateTime* time, uint64_t* tick);
int32_t sceRtcSetTick(struct RtcDateTime* time, const uint64_t* tick);
/// Ticks per second.
uint32_t sceRtcGetTickResolution(void);
int32_t sceRtcSetTime_t(struct RtcDateTime* time, int64_t seconds);
/// A date before 1970 gives 0 seconds.
int32_t sceRtcGetTime_t(const struct RtcDateTime* time, int64_t* seconds);
/// text: at least 32 bytes; utc: null for now.
int32_t sceRtcFormatRFC2822LocalTime(char* text, const uint64_t* utc);

/// The library table (13 entries) that import binding looks names up in.
const runtime_export* runtime_rtc_table(size_t* count);
void* runtime_rtc_resolve(const char* import_name);

} // extern "C"
