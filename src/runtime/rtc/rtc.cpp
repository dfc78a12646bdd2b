/*
 * Answers the console's clock and calendar calls with a single measure, the tick: microseconds
 * since 0001-01-01. Records are checked and turned into ticks through a day count, and ticks are
 * split back into records by the inverse, so time zones and Unix time are mere additions in
 * between. Local time comes from compat_utc_offset, asked for the instant concerned. Functions
 * that return a status give 0 or a negative code, and the export table ties them to the import
 * names. Apart from the system clock and the time zone data, no state is kept between calls.
 */
#include "runtime/rtc/rtc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "runtime/compat.h"

namespace {

// The top bit is set, so each code is negative as a signed number and cannot be mistaken for 0 or
// for a weekday.
constexpr std::int32_t kNullPointer = static_cast<std::int32_t>(0x80B50002u);
constexpr std::int32_t kInvalidValue = static_cast<std::int32_t>(0x80B50003u);
constexpr std::int32_t kInvalidYear = static_cast<std::int32_t>(0x80B50008u);
constexpr std::int32_t kInvalidMonth = static_cast<std::int32_t>(0x80B50009u);
constexpr std::int32_t kInvalidDay = static_cast<std::int32_t>(0x80B5000Au);
constexpr std::int32_t kInvalidHour = static_cast<std::int32_t>(0x80B5000Bu);
constexpr std::int32_t kInvalidMinute = static_cast<std::int32_t>(0x80B5000Cu);
constexpr std::int32_t kInvalidSecond = static_cast<std::int32_t>(0x80B5000Du);
constexpr std::int32_t kInvalidMicrosecond = static_cast<std::int32_t>(0x80B5000Eu);

constexpr std::uint64_t kTicksPerSecond = 1000000;
constexpr std::uint64_t kTicksPerDay = 86400 * kTicksPerSecond;
/// Tick of 1970-01-01 00:00:00.
constexpr std::uint64_t kUnixEpochTick = 62135596800ull * kTicksPerSecond;
/// Days from 0000-03-01 (the start of the calendar's leap cycle) to 0001-01-01.
constexpr std::uint64_t kDaysBeforeYear1 = 306;

// Callers hand over this record by pointer, so its size is part of the interface.
static_assert(sizeof(RtcDateTime) == 16);

// 1900 is not a leap year, 2000 is.
constexpr bool IsLeap(std::uint64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month must be 1 to 12, as it indexes the table; CheckDate tests it before calling.
constexpr unsigned MonthLength(std::uint64_t year, unsigned month) {
    constexpr unsigned kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kLengths[month - 1];
}

/// Days since 0001-01-01 of a valid date. Years are counted from March so
/// that the leap day ends the year (civil-days method, 400-year eras).
constexpr std::uint64_t DaysFromDate(std::uint64_t year, unsigned month, unsigned day) {
    // January and February count as the end of the year before. Valid years start at 1, so this
    // cannot go below 0.
    const std::uint64_t y = month <= 2 ? year - 1 : year;
    const std::uint64_t era = y / 400;
    const std::uint64_t year_of_era = y - era * 400;
    // Days before the month, counted from March: (153 * m + 2) / 5 gives 0 for March, 31 for April
    // and 61 for May, following the 31 and 30 day pattern without a table.
    const std::uint64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::uint64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 400 years always have 146097 days. For 0001-01-01 the day of the year is (1530 + 2) / 5 =
    // 306, and taking off 306 leaves 0.
    return era * 146097 + day_of_era - kDaysBeforeYear1;
}

struct Date {
    std::uint64_t year;
    unsigned month;
    unsigned day;
};

// The exact inverse of DaysFromDate, working down from era to year, month and day.
constexpr Date DateFromDays(std::uint64_t days) {
    const std::uint64_t z = days + kDaysBeforeYear1;
    const std::uint64_t era = z / 146097;
    const std::uint64_t day_of_era = z - era * 146097;
    // Takes out the leap days before dividing by 365. Day 1460 is the leap day that ends year 3:
    // (1460 - 1) / 365 is 3, where a plain division would give 4. The last term does the same for
    // the final day of the era.
    const std::uint64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Inverts the month formula; 0 is March and 11 is February.
    const unsigned mp = static_cast<unsigned>((5 * day_of_year + 2) / 153);
    const unsigned day = static_cast<unsigned>(day_of_year - (153 * mp + 2) / 5 + 1);
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year they were moved out of.
    const std::uint64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// Checked while compiling: the zero day, the Unix epoch constant and a leap day carried there and
// back.
static_assert(DaysFromDate(1, 1, 1) == 0);
static_assert(DaysFromDate(1970, 1, 1) * kTicksPerDay == kUnixEpochTick);
static_assert(DateFromDays(DaysFromDate(2000, 2, 29)).day == 29);

/// A tick split into calendar fields; the year is not cut to 16 bits.
struct Civil {
    Date date;
    unsigned hour, minute, second, microsecond;
    unsigned day_of_week;
};

Civil CivilFromTick(std::uint64_t tick) {
    const std::uint64_t days = tick / kTicksPerDay;
    std::uint64_t rest = tick % kTicksPerDay;
    Civil civil{};
    civil.date = DateFromDays(days);
    civil.microsecond = static_cast<unsigned>(rest % kTicksPerSecond);
    // From here on rest is in whole seconds, so the microseconds had to be taken first.
    rest /= kTicksPerSecond;
    civil.second = static_cast<unsigned>(rest % 60);
    civil.minute = static_cast<unsigned>(rest / 60 % 60);
    civil.hour = static_cast<unsigned>(rest / 3600);
    // 0001-01-01 was a Monday and 0 stands for Sunday, hence the added day. 1970-01-01 is day
    // 719162, and 719163 % 7 = 4, a Thursday.
    civil.day_of_week = static_cast<unsigned>((days + 1) % 7);
    return civil;
}

/// Beyond the year 65535 the record's year keeps only its low 16 bits.
void WriteDateTime(RtcDateTime& time, std::uint64_t tick) {
    const Civil civil = CivilFromTick(tick);
    time.year = static_cast<std::uint16_t>(civil.date.year);
    time.month = static_cast<std::uint16_t>(civil.date.month);
    time.day = static_cast<std::uint16_t>(civil.date.day);
    time.hour = static_cast<std::uint16_t>(civil.hour);
    time.minute = static_cast<std::uint16_t>(civil.minute);
    time.second = static_cast<std::uint16_t>(civil.second);
    time.microsecond = civil.microsecond;
}

// The wide signed parameters take both the record's 16-bit fields and a caller's negative numbers.
// The first bad field, from the year down, decides the code.
std::int32_t CheckDate(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (year < 1 || year > 9999) {
        return kInvalidYear;
    }
    if (month < 1 || month > 12) {
        return kInvalidMonth;
    }
    if (day < 1 || day > MonthLength(static_cast<std::uint64_t>(year), static_cast<unsigned>(month))) {
        return kInvalidDay;
    }
    return 0;
}

// Leaves tick unwritten when a field is out of range. A leap second, 60, is refused.
std::int32_t TickOf(const RtcDateTime& time, std::uint64_t& tick) {
    if (const std::int32_t result = CheckDate(time.year, time.month, time.day); result != 0) {
        return result;
    }
    if (time.hour > 23) {
        return kInvalidHour;
    }
    if (time.minute > 59) {
        return kInvalidMinute;
    }
    if (time.second > 59) {
        return kInvalidSecond;
    }
    if (time.microsecond > 999999) {
        return kInvalidMicrosecond;
    }
    // The ull makes the sum 64 bits wide before it is multiplied up to microseconds.
    tick = DaysFromDate(time.year, time.month, time.day) * kTicksPerDay +
           ((time.hour * 60ull + time.minute) * 60 + time.second) * kTicksPerSecond + time.microsecond;
    return 0;
}

std::uint64_t NowTick() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are cut, not rounded, to microseconds.
    return static_cast<std::uint64_t>(now.tv_sec) * kTicksPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000 + kUnixEpochTick;
}

/// Seconds since 1970 of a tick, truncated toward zero.
std::int64_t UnixSeconds(std::uint64_t tick) {
    // For a tick before 1970 the unsigned difference wraps, and the cast turns it into the
    // negative distance: 1.5 seconds before gives -1.
    return static_cast<std::int64_t>(tick - kUnixEpochTick) / static_cast<std::int64_t>(kTicksPerSecond);
}

/// The tick moved by a signed number of seconds (wrapping like the console's
/// unsigned arithmetic).
std::uint64_t Shift(std::uint64_t tick, std::int64_t seconds) {
    // A negative shift becomes a large unsigned number whose addition wraps to a subtraction: -60
    // seconds lowers the tick by 60,000,000.
    return tick + static_cast<std::uint64_t>(seconds * static_cast<std::int64_t>(kTicksPerSecond));
}

// Sunday comes first to match day_of_week, while months are looked up with month - 1.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Ties each import name to its function. The network tick shares the function of the current tick,
// so both read the system clock.
const runtime_export kTable[] = {
    RUNTIME_EXPORT("sceRtcGetCurrentClockLocalTime", sceRtcGetCurrentClockLocalTime),
    RUNTIME_EXPORT("sceRtcGetCurrentClock", sceRtcGetCurrentClock),
    RUNTIME_EXPORT("sceRtcGetCurrentTick", sceRtcGetCurrentTick),
    RUNTIME_EXPORT("sceRtcGetCurrentNetworkTick", sceRtcGetCurrentTick),
    RUNTIME_EXPORT("sceRtcConvertUtcToLocalTime", sceRtcConvertUtcToLocalTime),
    RUNTIME_EXPORT("sceRtcConvertLocalTimeToUtc", sceRtcConvertLocalTimeToUtc),
    RUNTIME_EXPORT("sceRtcGetDayOfWeek", sceRtcGetDayOfWeek),
    RUNTIME_EXPORT("sceRtcGetTick", sceRtcGetTick),
    RUNTIME_EXPORT("sceRtcSetTick", sceRtcSetTick),
    RUNTIME_EXPORT("sceRtcGetTickResolution", sceRtcGetTickResolution),
    RUNTIME_EXPORT("sceRtcSetTime_t", sceRtcSetTime_t),
    RUNTIME_EXPORT("sceRtcGetTime_t", sceRtcGetTime_t),
    RUNTIME_EXPORT("sceRtcFormatRFC2822LocalTime", sceRtcFormatRFC2822LocalTime),
};

} // namespace

extern "C" {

int32_t sceRtcGetCurrentClockLocalTime(RtcDateTime* time) {
    if (time == nullptr) {
        return kNullPointer;
    }
    // Read once, so that the offset and the time shown belong to the same instant.
    const std::uint64_t now = NowTick();
    WriteDateTime(*time, Shift(now, compat_utc_offset(UnixSeconds(now))));
    return 0;
}

int32_t sceRtcGetCurrentClock(RtcDateTime* time, int32_t time_zone_minutes) {
    if (time == nullptr) {
        return kNullPointer;
    }
    // Widened before the multiplication, so a large number of minutes cannot overflow 32 bits.
    WriteDateTime(*time, Shift(NowTick(), static_cast<std::int64_t>(time_zone_minutes) * 60));
    return 0;
}

int32_t sceRtcGetCurrentTick(uint64_t* tick) {
    if (tick == nullptr) {
        return kNullPointer;
    }
    *tick = NowTick();
    return 0;
}

// The result is complete before it is stored, so both pointers may name the same tick.
int32_t sceRtcConvertUtcToLocalTime(const uint64_t* utc, uint64_t* local) {
    if (utc == nullptr || local == nullptr) {
        return kNullPointer;
    }
    *local = Shift(*utc, compat_utc_offset(UnixSeconds(*utc)));
    return 0;
}

// The reverse of the conversion above: the offset is looked up with the local tick's own seconds
// and then subtracted.
int32_t sceRtcConvertLocalTimeToUtc(const uint64_t* local, uint64_t* utc) {
    if (local == nullptr || utc == nullptr) {
        return kNullPointer;
    }
    *utc = Shift(*local, -static_cast<std::int64_t>(compat_utc_offset(UnixSeconds(*local))));
    return 0;
}

// Returns 0 for Sunday to 6 for Saturday, or a negative code for an invalid date. 2000-01-01 gives
// 6.
int32_t sceRtcGetDayOfWeek(int32_t year, int32_t month, int32_t day) {
    if (const std::int32_t result = CheckDate(year, month, day); result != 0) {
        return result;
    }
    return static_cast<std::int32_t>((DaysFromDate(year, month, day) + 1) % 7);
}

// On an invalid record the caller's tick keeps its value.
int32_t sceRtcGetTick(const RtcDateTime* time, uint64_t* tick) {
    if (time == nullptr || tick == nullptr) {
        return kNullPointer;
    }
    return TickOf(*time, *tick);
}

int32_t sceRtcSetTick(RtcDateTime* time, const uint64_t* tick) {
    if (time == nullptr || tick == nullptr) {
        return kNullPointer;
    }
    WriteDateTime(*time, *tick);
    return 0;
}

uint32_t sceRtcGetTickResolution(void) {
    return static_cast<uint32_t>(kTicksPerSecond);
}

int32_t sceRtcSetTime_t(RtcDateTime* time, int64_t seconds) {
    if (time == nullptr) {
        return kNullPointer;
    }
    // Times before 1970 are refused here, although the records themselves can hold them.
    if (seconds < 0) {
        return kInvalidValue;
    }
    WriteDateTime(*time, static_cast<std::uint64_t>(seconds) * kTicksPerSecond + kUnixEpochTick);
    return 0;
}

// Drops the microseconds, and writes nothing when the record is invalid.
int32_t sceRtcGetTime_t(const RtcDateTime* time, int64_t* seconds) {
    if (time == nullptr || seconds == nullptr) {
        return kNullPointer;
    }
    // A valid date before 1970 gives 0. The comparison comes first because the unsigned
    // subtraction would wrap.
    std::uint64_t tick = 0;
    if (const std::int32_t result = TickOf(*time, tick); result != 0) {
        return result;
    }
    *seconds = tick < kUnixEpochTick ? 0 : static_cast<std::int64_t>((tick - kUnixEpochTick) / kTicksPerSecond);
    return 0;
}

int32_t sceRtcFormatRFC2822LocalTime(char* text, const uint64_t* utc) {
    if (text == nullptr) {
        return kNullPointer;
    }
    // A null utc asks for the current time.
    const std::uint64_t tick = utc != nullptr ? *utc : NowTick();
    const std::int32_t offset = compat_utc_offset(UnixSeconds(tick));
    const Civil local = CivilFromTick(Shift(tick, offset));
    const std::int32_t offset_minutes = offset / 60;
    const std::int32_t magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    // Chosen so that the sign agrees with the whole minutes: an offset of -30 seconds has 0
    // minutes and prints +0000, while -12600 seconds is -210 minutes and prints -0330.
    const char sign = offset < -59 ? '-' : '+';
    // Past the year 9999 only the year's last four digits are printed, so
    // the text never outgrows the console's 32-byte buffers; the names stay
    // in range because month and weekday come from the calendar.
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s, %02u %s %04llu %02u:%02u:%02u %c%02d%02d",
                  kDayNames[local.day_of_week], local.date.day, kMonthNames[local.date.month - 1],
                  static_cast<unsigned long long>(local.date.year % 10000), local.hour, local.minute, local.second,
                  sign, magnitude / 60, magnitude % 60);
    // Copies only the text and its terminator, 32 bytes in all, so nothing behind them in the
    // caller's buffer is touched.
    std::memcpy(text, buffer, std::strlen(buffer) + 1);
    return 0;
}

void* runtime_rtc_resolve(const char* import_name) {
    return runtime_lookup(kTable, import_name);
}

// The count is optional; the table is static and stays valid.
const runtime_export* runtime_rtc_table(size_t* count) {
    if (count != nullptr) {
        *count = sizeof(kTable) / sizeof(kTable[0]);
    }
    return kTable;
}

} // extern "C"
