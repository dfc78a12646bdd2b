/*
 * Checks the clock and calendar calls against three references: the answers of the system's date
 * program, fixed tables of values and return codes, and readings of the host's real-time clock.
 * Instants travel as ticks, which are microseconds counted from the start of year 1, and the
 * helpers turn Unix seconds, broken-down times and date's text into forms that compare directly.
 * Local time depends on the process's TZ variable, so a test that fixes a zone holds a scope
 * object while it makes its calls, whereas the date child process gets its zone through its own
 * environment. The date comparison runs in two passes, because its second pass asks about local
 * times that the first one produced.
 */
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/rtc/rtc.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

// The codes have the top bit set, so as int32_t they are negative: 0x80B50002 becomes -2135621630.
// The cast gives them the type the calls return, which keeps the comparisons signed on both sides.
constexpr int32_t kNullPointer = static_cast<int32_t>(0x80B50002u);
constexpr int32_t kInvalidValue = static_cast<int32_t>(0x80B50003u);
constexpr int32_t kInvalidYear = static_cast<int32_t>(0x80B50008u);
constexpr int32_t kInvalidMonth = static_cast<int32_t>(0x80B50009u);
constexpr int32_t kInvalidDay = static_cast<int32_t>(0x80B5000Au);
constexpr int32_t kInvalidHour = static_cast<int32_t>(0x80B5000Bu);
constexpr int32_t kInvalidMinute = static_cast<int32_t>(0x80B5000Cu);
constexpr int32_t kInvalidSecond = static_cast<int32_t>(0x80B5000Du);
constexpr int32_t kInvalidMicrosecond = static_cast<int32_t>(0x80B5000Eu);

// Tick of 1970-01-01 00:00:00: 719162 days lie between that date and 0001-01-01, times 86400
// seconds, times 1000000.
constexpr uint64_t kEpochTick = 62135596800000000ull;

/// Sets the process's time zone for the duration of a test.
class ZoneScope {
public:
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned. tzset then makes the C library take up the new zone.
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
            had_ = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        // A variable that was unset must be removed again. An empty TZ is not the same as no TZ,
        // so had_ records the difference that saved_ alone cannot show.
        if (had_) {
            ::setenv("TZ", saved_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would restore the zone a second time, at the end of its own life.
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::string saved_;
    bool had_ = false;
};

// Negative seconds work through unsigned wrap-around: the cast product is added modulo 2^64 and
// the sum comes out below the epoch. For -62135510400 the result is 86400000000, one day after
// tick 0. The microsecond counts forward from the second, also before 1970.
uint64_t TickOfSeconds(int64_t seconds, uint32_t microsecond = 0) {
    return kEpochTick + static_cast<uint64_t>(seconds * 1000000) + microsecond;
}

// Leaves out the microsecond, which date's format does not carry; callers compare it separately.
// No padding is written, so date's fields must go through Normalise first.
std::string Fields(const RtcDateTime& t) {
    std::ostringstream out;
    out << t.year << ' ' << t.month << ' ' << t.day << ' ' << t.hour << ' ' << t.minute << ' ' << t.second;
    return out.str();
}

/// GNU date's answers, one line per instant, in the given zone.
std::vector<std::string> AskDate(const std::vector<int64_t>& seconds, const std::string& zone,
                                 const std::vector<std::string>& format_args) {
    // The instants go through a file so that one date process answers them all. The leading "@"
    // makes date read a line as seconds since 1970, negative ones included.
    QmTest::TempDir dir;
    std::string lines;
    for (const int64_t s : seconds) {
        lines += "@" + std::to_string(s) + "\n";
    }
    QmTest::WriteFile(dir / "instants", lines);
    std::vector<std::string> argv = {"/usr/bin/date", "-f", (dir / "instants").string()};
    argv.insert(argv.end(), format_args.begin(), format_args.end());
    QmTest::ProcessOptions options;
    // The zone is passed to the child only, so the reference does not depend on the TZ of the test
    // process. The C locale keeps the names in the output English.
    options.set_env = {{"TZ", zone}, {"LC_ALL", "C"}};
    const QmTest::ProcessResult result = QmTest::RunProcess(argv, options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::vector<std::string> answers;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
        answers.push_back(line);
    }
    // The checks here do not stop the test, since ASSERT macros need a function returning void.
    // The resize therefore keeps answers[i] valid for each instant when date printed too few
    // lines; the missing ones compare as blank text.
    EXPECT_EQ(answers.size(), seconds.size());
    answers.resize(seconds.size());
    return answers;
}

/// "Y M D h m s w" from date, with the leading zeros dropped.
std::string Normalise(const std::string& date_fields) {
    // The stream reads decimal, so "08" is 8 and not a bad octal number. "2024 02 29 12 00 00 4"
    // becomes "2024 2 29 12 0 0 4".
    std::istringstream in(date_fields);
    std::ostringstream out;
    long value = 0;
    for (int i = 0; in >> value; ++i) {
        out << (i ? " " : "") << value;
    }
    return out.str();
}

/// Seconds of a "+hh:mm:ss" offset.
int64_t OffsetSeconds(const std::string& text) {
    // The sign is read apart from the hours because it belongs to the whole offset. In "-00:01:15"
    // the hours are zero and would lose it; read this way the result is -75.
    int hours = 0, minutes = 0, seconds = 0;
    char sign = '+';
    std::sscanf(text.c_str(), "%c%d:%d:%d", &sign, &hours, &minutes, &seconds);
    const int64_t magnitude = hours * 3600 + minutes * 60 + seconds;
    return sign == '-' ? -magnitude : magnitude;
}

// One moment in UTC: seconds from 1970, negative before it, plus a microsecond counted forward
// from that second.
struct Instant {
    const char* what;
    int64_t seconds;
    uint32_t microsecond;
};

// Changes of summer time come in pairs, the last second before and the first one after. In London
// 1711846799 is 00:59:59 and 1711846800 is 02:00:00. Rows before 1970 have microsecond 0, which
// the division into local seconds below relies on. The last row crosses into year 10000 in a zone
// ahead of UTC.
const Instant kInstants[] = {
    {"epoch", 0, 0},
    {"second day of the calendar", -62135510400, 0},
    {"1600 leap day", -11670976372, 0},
    {"1900, not a leap year", -2208988800, 0},
    {"London double summer time", -716767200, 0},
    {"seconds before 1970", -2, 0},
    {"2000 leap day", 951782400, 999999},
    {"2009", 1234567890, 123456},
    {"2024 leap day", 1709208000, 1},
    {"before London summer time", 1711846799, 500000},
    {"London summer time begins", 1711846800, 0},
    {"before Adelaide standard time", 1712420999, 0},
    {"Adelaide standard time begins", 1712421000, 0},
    {"before Adelaide summer time", 1728145799, 0},
    {"Adelaide summer time begins", 1728145800, 0},
    {"before London winter time", 1729990799, 0},
    {"London winter time begins", 1729990800, 0},
    {"2100, not a leap year", 4107542400, 0},
    {"last second of 9999", 253402300799, 999999},
};

class RtcAgainstDate : public testing::TestWithParam<const char*> {};

TEST_P(RtcAgainstDate, ConversionsMatch) {
    const std::string zone = GetParam();
    // Must be in place before the first conversion and stay until the last, as the calls under
    // test take the local zone from the process.
    const ZoneScope scope(zone.c_str());
    std::vector<int64_t> seconds;
    for (const Instant& instant : kInstants) {
        seconds.push_back(instant.seconds);
    }
    const std::string fields_format = "+%Y %m %d %H %M %S %w";
    // The three answers are indexed like kInstants, so entry i in each belongs to the same moment.
    const auto utc = AskDate(seconds, "UTC0", {fields_format});
    const auto local = AskDate(seconds, zone, {fields_format});
    const auto rfc = AskDate(seconds, zone, {"-R"});

    std::vector<uint64_t> local_ticks;
    std::vector<int64_t> local_seconds;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const Instant& instant = kInstants[i];
        SCOPED_TRACE(instant.what);
        const uint64_t tick = TickOfSeconds(instant.seconds, instant.microsecond);

        // UTC calendar fields, both ways.
        RtcDateTime t{};
        ASSERT_EQ(sceRtcSetTick(&t, &tick), 0);
        EXPECT_EQ(t.microsecond, instant.microsecond);
        const std::string utc_fields = Normalise(utc[i]);
        // The weekday is appended because %w is the last field of the format. Both sides count
        // from Sunday as 0.
        EXPECT_EQ(Fields(t) + " " + std::to_string(sceRtcGetDayOfWeek(t.year, t.month, t.day)), utc_fields);
        uint64_t back = 0;
        EXPECT_EQ(sceRtcGetTick(&t, &back), 0);
        EXPECT_EQ(back, tick);
        // Starts at a value no row expects, so a call that returns 0 without writing is noticed.
        // Moments before 1970 are reported as 0 and not as negative seconds: the row with -2 gives
        // 0.
        int64_t unix_seconds = -5;
        EXPECT_EQ(sceRtcGetTime_t(&t, &unix_seconds), 0);
        EXPECT_EQ(unix_seconds, instant.seconds < 0 ? 0 : instant.seconds);
        // Negative seconds are refused by sceRtcSetTime_t, so the way back exists only from 1970
        // on. Just the fields are compared, as whole seconds carry no microsecond.
        if (instant.seconds >= 0) {
            RtcDateTime from_seconds{};
            EXPECT_EQ(sceRtcSetTime_t(&from_seconds, instant.seconds), 0);
            EXPECT_EQ(Fields(from_seconds), Fields(t));
        }

        // Local time in the zone.
        uint64_t local_tick = 0;
        ASSERT_EQ(sceRtcConvertUtcToLocalTime(&tick, &local_tick), 0);
        RtcDateTime l{};
        ASSERT_EQ(sceRtcSetTick(&l, &local_tick), 0);
        EXPECT_EQ(l.microsecond, instant.microsecond);
        char text[64] = {};
        EXPECT_EQ(sceRtcFormatRFC2822LocalTime(text, &tick), 0);
        // The weekday call refuses years above 9999, so it can be used only inside the calendar.
        // The other branch is reached by the last instant in Adelaide, which is 10000-01-01
        // 10:29:59 there.
        if (l.year <= 9999) {
            EXPECT_EQ(Fields(l) + " " + std::to_string(sceRtcGetDayOfWeek(l.year, l.month, l.day)),
                      Normalise(local[i]));
            EXPECT_EQ(std::string(text), rfc[i]);
        } else {
            // Past the calendar: the fields still agree, the stamp keeps its
            // length with the year's last four digits.
            const std::string expected = Normalise(local[i]);
            // Cuts off date's weekday, the text after the last space.
            EXPECT_EQ(Fields(l), expected.substr(0, expected.rfind(' ')));
            std::string cut = rfc[i];
            // The year starts at index 12, after "Sat, 01 Jan ". For 10000 one character is
            // erased, which leaves "0000".
            cut.erase(12, std::to_string(l.year).size() - 4);
            EXPECT_EQ(std::string(text), cut);
        }

        local_ticks.push_back(local_tick);
        // The local tick is read as if it were a UTC time, which is the instant the second pass
        // must ask date about. The signed cast is needed for ticks below the epoch.
        local_seconds.push_back(static_cast<int64_t>(local_tick - kEpochTick) / 1000000);
    }

    // Local to UTC takes the offset at the local tick read as if it were UTC.
    const auto offsets = AskDate(local_seconds, zone, {"+%::z"});
    for (std::size_t i = 0; i < local_ticks.size(); ++i) {
        SCOPED_TRACE(kInstants[i].what);
        uint64_t utc_tick = 0;
        ASSERT_EQ(sceRtcConvertLocalTimeToUtc(&local_ticks[i], &utc_tick), 0);
        // The expected value is the offset and not the original tick, because the two differ near
        // a change. In Adelaide 1712420999 is local 1712458799; read as UTC that lies after the
        // change, so 34200 is subtracted and not 37800, giving 1712424599. The signed cast covers
        // zones behind UTC.
        EXPECT_EQ(static_cast<int64_t>(local_ticks[i] - utc_tick), OffsetSeconds(offsets[i]) * 1000000);
    }
}

// Northern and southern summer times, whole-hour and half-hour offsets, and
// the seconds of local mean time before standard zones.
INSTANTIATE_TEST_SUITE_P(Zones, RtcAgainstDate, testing::Values("Europe/London", "Australia/Adelaide"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // Test names may not contain a slash, so "Europe/London" becomes
                             // "London".
                             return name.substr(name.find('/') + 1);
                         });

TEST(Rtc, Rfc2822OffsetsBelowAMinuteArePositive) {
    const uint64_t epoch = kEpochTick;
    char text[64] = {};
    {
        // POSIX zone strings count westwards: "AAA-1" is one hour ahead of UTC.
        const ZoneScope scope("AAA-1");
        ASSERT_EQ(sceRtcFormatRFC2822LocalTime(text, &epoch), 0);
        EXPECT_STREQ(text, "Thu, 01 Jan 1970 01:00:00 +0100");
    }
    {
        // Thirty seconds behind UTC: the clock shows them, but the stamp has only hours and
        // minutes, and a zero offset is written with a plus.
        const ZoneScope scope("AAA0:00:30");
        ASSERT_EQ(sceRtcFormatRFC2822LocalTime(text, &epoch), 0);
        EXPECT_STREQ(text, "Wed, 31 Dec 1969 23:59:30 +0000");
    }
    {
        // From a full minute on the minus sign is kept, and it covers hours and minutes together.
        const ZoneScope scope("AAA1:30");
        ASSERT_EQ(sceRtcFormatRFC2822LocalTime(text, &epoch), 0);
        EXPECT_STREQ(text, "Wed, 31 Dec 1969 22:30:00 -0130");
    }
}

struct DayCase {
    int32_t year, month, day;
    // Either a weekday from 0 for Sunday to 6, or a negative code; the call returns both through
    // the same value.
    int32_t expected;
};

class RtcDayOfWeek : public testing::TestWithParam<DayCase> {};

TEST_P(RtcDayOfWeek, IsComputedOrRefused) {
    const DayCase& c = GetParam();
    EXPECT_EQ(sceRtcGetDayOfWeek(c.year, c.month, c.day), c.expected);
}

// Years 1 to 9999 are accepted, and the leap rule shows in 2000 having a 29 February while 1900
// has none. The row -1, 13, 0 is wrong in each field and expects the year's code, so the year is
// checked first.
INSTANTIATE_TEST_SUITE_P(Table, RtcDayOfWeek,
                         testing::Values(DayCase{1, 1, 1, 1}, DayCase{2024, 1, 1, 1}, DayCase{2000, 2, 29, 2},
                                         DayCase{9999, 12, 31, 5}, DayCase{1900, 2, 29, kInvalidDay},
                                         DayCase{2023, 2, 29, kInvalidDay}, DayCase{2024, 4, 31, kInvalidDay},
                                         DayCase{2024, 1, 0, kInvalidDay}, DayCase{0, 1, 1, kInvalidYear},
                                         DayCase{10000, 1, 1, kInvalidYear}, DayCase{-1, 13, 0, kInvalidYear},
                                         DayCase{2024, 0, 1, kInvalidMonth}, DayCase{2024, 13, 1, kInvalidMonth}));

struct TickCase {
    RtcDateTime time;
    int32_t expected;
    // Compared only when expected is 0; refused rows leave it at 0 as a filler.
    uint64_t tick;
};

class RtcGetTick : public testing::TestWithParam<TickCase> {};

// Both conversions must return the same code for the same time, so neither may validate less than
// the other.
TEST_P(RtcGetTick, ValidatesInFieldOrder) {
    const TickCase& c = GetParam();
    uint64_t tick = 12345;
    EXPECT_EQ(sceRtcGetTick(&c.time, &tick), c.expected);
    int64_t seconds = 0;
    EXPECT_EQ(sceRtcGetTime_t(&c.time, &seconds), c.expected);
    if (c.expected == 0) {
        EXPECT_EQ(tick, c.tick);
    }
}

// The time lists year, month, day, hour, minute, second and microsecond. Rows with several bad
// fields fix the order of the checks: with hour 24, minute 60, second 60 and microsecond 1000000
// the hour's code is returned. The largest tick of the first day is 86400000000 - 1.
INSTANTIATE_TEST_SUITE_P(
    Table, RtcGetTick,
    testing::Values(TickCase{{1, 1, 1, 0, 0, 0, 0}, 0, 0}, TickCase{{1970, 1, 1, 0, 0, 0, 0}, 0, kEpochTick},
                    TickCase{{1, 1, 1, 23, 59, 59, 999999}, 0, 86400000000ull - 1},
                    TickCase{{2024, 2, 30, 0, 0, 0, 0}, kInvalidDay, 0},
                    TickCase{{2024, 1, 1, 24, 0, 0, 0}, kInvalidHour, 0},
                    TickCase{{2024, 1, 1, 0, 60, 0, 0}, kInvalidMinute, 0},
                    TickCase{{2024, 1, 1, 0, 0, 60, 0}, kInvalidSecond, 0},
                    TickCase{{2024, 1, 1, 0, 0, 0, 1000000}, kInvalidMicrosecond, 0},
                    TickCase{{0, 1, 1, 24, 0, 0, 0}, kInvalidYear, 0},
                    TickCase{{2024, 0, 1, 24, 0, 0, 0}, kInvalidMonth, 0},
                    TickCase{{2024, 1, 1, 24, 60, 60, 1000000}, kInvalidHour, 0}));

// The two directions treat times before 1970 differently: reading one succeeds and gives 0, while
// setting -1 is refused.
TEST(Rtc, SecondsSince1970) {
    const RtcDateTime in_1969{1969, 7, 20, 20, 17, 40, 0};
    int64_t seconds = -1;
    EXPECT_EQ(sceRtcGetTime_t(&in_1969, &seconds), 0);
    EXPECT_EQ(seconds, 0);
    RtcDateTime t{};
    EXPECT_EQ(sceRtcSetTime_t(&t, -1), kInvalidValue);
    EXPECT_EQ(sceRtcSetTime_t(&t, 0), 0);
    EXPECT_EQ(Fields(t), "1970 1 1 0 0 0");
    EXPECT_EQ(sceRtcGetTickResolution(), 1000000u);
}

// The other pointers of each call are valid, so the code can come only from the null one. A null
// tick for the RFC 2822 stamp is not listed, because that call accepts it, as the test of the
// current time shows.
TEST(Rtc, NullPointers) {
    RtcDateTime t{2024, 1, 1, 0, 0, 0, 0};
    uint64_t tick = kEpochTick;
    int64_t seconds = 0;
    EXPECT_EQ(sceRtcGetCurrentClockLocalTime(nullptr), kNullPointer);
    EXPECT_EQ(sceRtcGetCurrentClock(nullptr, 0), kNullPointer);
    EXPECT_EQ(sceRtcGetCurrentTick(nullptr), kNullPointer);
    EXPECT_EQ(sceRtcConvertUtcToLocalTime(nullptr, &tick), kNullPointer);
    EXPECT_EQ(sceRtcConvertUtcToLocalTime(&tick, nullptr), kNullPointer);
    EXPECT_EQ(sceRtcConvertLocalTimeToUtc(nullptr, &tick), kNullPointer);
    EXPECT_EQ(sceRtcConvertLocalTimeToUtc(&tick, nullptr), kNullPointer);
    EXPECT_EQ(sceRtcGetTick(nullptr, &tick), kNullPointer);
    EXPECT_EQ(sceRtcGetTick(&t, nullptr), kNullPointer);
    EXPECT_EQ(sceRtcSetTick(nullptr, &tick), kNullPointer);
    EXPECT_EQ(sceRtcSetTick(&t, nullptr), kNullPointer);
    EXPECT_EQ(sceRtcSetTime_t(nullptr, 0), kNullPointer);
    EXPECT_EQ(sceRtcGetTime_t(nullptr, &seconds), kNullPointer);
    EXPECT_EQ(sceRtcGetTime_t(&t, nullptr), kNullPointer);
    EXPECT_EQ(sceRtcFormatRFC2822LocalTime(nullptr, &tick), kNullPointer);
}

uint64_t RealtimeTick() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds are cut and not rounded, so the reading never lies ahead of the clock.
    return kEpochTick + static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

uint64_t TickOf(const RtcDateTime& t) {
    uint64_t tick = 0;
    EXPECT_EQ(sceRtcGetTick(&t, &tick), 0);
    return tick;
}

TEST(Rtc, CurrentTimeLiesBetweenTwoClockReadings) {
    const ZoneScope scope("AAA-2");
    constexpr uint64_t kHour = 3600000000ull;
    // The first reading is taken before all the calls and the second after them, so each result
    // must lie between the two. This holds as long as the host's clock is not set back meanwhile.
    const uint64_t before = RealtimeTick();
    uint64_t tick = 0;
    ASSERT_EQ(sceRtcGetCurrentTick(&tick), 0);
    RtcDateTime zoned{};
    // The second argument is an offset in minutes. The result is 90 minutes behind UTC, so the
    // checks add one and a half hours back.
    ASSERT_EQ(sceRtcGetCurrentClock(&zoned, -90), 0);
    RtcDateTime local{};
    ASSERT_EQ(sceRtcGetCurrentClockLocalTime(&local), 0);
    char text[64] = {};
    ASSERT_EQ(sceRtcFormatRFC2822LocalTime(text, nullptr), 0);
    const uint64_t after = RealtimeTick();
    EXPECT_GE(tick, before);
    EXPECT_LE(tick, after);
    EXPECT_GE(TickOf(zoned) + kHour * 3 / 2, before - 1);
    EXPECT_LE(TickOf(zoned) + kHour * 3 / 2, after + 1);
    EXPECT_GE(TickOf(local), before + 2 * kHour);
    EXPECT_LE(TickOf(local), after + 2 * kHour);
    // The offset starts at index 26, behind "Thu, 01 Jan 1970 01:00:00 ".
    EXPECT_EQ(std::string(text).substr(26), "+0200");
    // This call is reached through the export table by name. The pointer starts as null so that a
    // missing entry fails the assertion and is not called.
    auto* network_tick = reinterpret_cast<int32_t (*)(uint64_t*)>(0);
    std::size_t count = 0;
    const runtime_export* table = runtime_rtc_table(&count);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::string(table[i].name) == "sceRtcGetCurrentNetworkTick") {
            network_tick = reinterpret_cast<int32_t (*)(uint64_t*)>(table[i].function);
        }
    }
    ASSERT_NE(network_tick, nullptr);
    EXPECT_EQ(network_tick(&tick), 0);
    // The call ran after the second reading, so here that reading is the lower bound.
    EXPECT_GE(tick, after);
}

// Fourteen hours ahead of UTC add 50400000000 microseconds, which no longer fit on top of the
// largest 64-bit tick. The date itself is not checked, only that the month stays within 1 to 12
// and the weekday is a real name.
TEST(Rtc, TicksPastTheCalendarStayInRange) {
    const ZoneScope scope("AAA-14");
    const uint64_t last = ~0ull;
    RtcDateTime t{};
    EXPECT_EQ(sceRtcSetTick(&t, &last), 0);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    char text[64] = {};
    ASSERT_EQ(sceRtcFormatRFC2822LocalTime(text, &last), 0);
    const std::set<std::string> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    EXPECT_EQ(days.count(std::string(text).substr(0, 3)), 1u) << text;
}

TEST(Rtc, TableHoldsThirteenDistinctNames) {
    std::size_t count = 0;
    const runtime_export* table = runtime_rtc_table(&count);
    ASSERT_EQ(count, 13u);
    // The set drops duplicates, so its size equals the count only if no name occurs twice.
    std::set<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_NE(table[i].function, nullptr);
        names.insert(table[i].name);
    }
    EXPECT_EQ(names.size(), 13u);
    EXPECT_TRUE(names.count("sceRtcFormatRFC2822LocalTime"));
}

} // namespace
