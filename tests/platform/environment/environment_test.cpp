// The common readers of environment switches: what each value reads as, and
// the one line a value they cannot use gets, with what is used instead.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/scoped_env.h"

namespace {

namespace Env = Platform::Environment;

// Sets an environment variable, reads it through a small wrapper and compares both the result and
// the text captured from stderr. The wrappers fix a reader's default, bounds or word list and
// return std::int64_t, so booleans, list indexes and scaled gains fit one table. The loop builds
// the expected line from the variable's name, its value and the row's text. Two further tests
// cover the escaping of the printed value and the language number, which has a reader and message
// of its own.
struct Case {
    const char* value;  ///< null: unset
    std::function<std::int64_t(const char* name)> read;
    std::int64_t expected;
    const char* said;  ///< after 'NAME: "VALUE" is not '; empty: nothing said
};

// The default serves an unset variable only: an empty or rejected value reads as 0 even in FlagOn,
// where "2" gives 0 and not 1.
std::int64_t FlagOff(const char* name) {
    return Env::Flag(name, false);
}
std::int64_t FlagOn(const char* name) {
    return Env::Flag(name, true);
}
std::int64_t Seconds(const char* name) {
    // Both ends count: 86400 is taken, 86401 falls back to 20.
    return Env::Integer(name, 20, 0, 86400, "seconds");
}
std::int64_t Any(const char* name) {
    // With the full 64-bit range the message names no bounds. A number too large for 64 bits falls
    // back to -1 and is not clamped.
    return Env::Integer(name, -1, INT64_MIN, INT64_MAX);
}
std::int64_t Mode(const char* name) {
    // The result is an index into the list, so "fullscreen" gives 2. Case matters here:
    // "Fullscreen" falls back to index 0.
    return Env::Choice(name, {"window", "borderless", "fullscreen"}, 0);
}
std::int64_t Pad(const char* name) {
    // The trailing true makes the match ignore case: "Back+Start" gives 1.
    return Env::Choice(name, {"l3+r3", "back+start", "off"}, 0, true);
}
std::int64_t BitOff(const char* name) {
    // Unlike Flag, an empty or rejected value keeps the default. A leading 1 or 0 decides and the
    // rest is ignored: "10" gives 1, "0x" gives 0.
    return Env::Bit(name, false);
}
std::int64_t BitOn(const char* name) {
    return Env::Bit(name, true);
}
// A device index or the program's choice (-1): Whole with words of its own.
std::int64_t Device(const char* name) {
    return Env::Whole(name, -1000, 1000, "a device index", "the program's choice").value_or(-1);
}
// Gains as thousandths: above 0, at most 8.
std::int64_t Gain(const char* name) {
    // The text "1" feeds only the message; the number used comes from value_or below, and the two
    // must agree.
    const std::optional<double> gain =
        Env::Real(name, [](double g) { return g > 0 && g <= 8; }, "a gain above 0 and at most 8", "1");
    // 0.5 gives 500. A rejected "0x1" gives 1000, just as an accepted 1 would, so its row rests on
    // the message.
    return static_cast<std::int64_t>(gain.value_or(1.0) * 1000);
}

TEST(Environment, ReadersSayWhatTheyCannotUse) {
    const Case cases[] = {
        {nullptr, FlagOn, 1, ""},
        {"", FlagOn, 0, ""},
        {"1", FlagOff, 1, ""},
        {"yes", FlagOff, 1, ""},
        {"true", FlagOff, 1, ""},
        {"0", FlagOn, 0, ""},
        {"no", FlagOn, 0, ""},
        {"False", FlagOn, 0, ""},
        {"on", FlagOff, 0, "1 or 0 (or true/false, yes/no); using 0\n"},
        {"TRUE", FlagOff, 0, "1 or 0 (or true/false, yes/no); using 0\n"},
        {"2", FlagOn, 0, "1 or 0 (or true/false, yes/no); using 0\n"},
        {nullptr, Seconds, 20, ""},
        {"", Seconds, 20, ""},
        {"0", Seconds, 0, ""},
        {"86400", Seconds, 86400, ""},
        {"86401", Seconds, 20, "a whole number of seconds from 0 to 86400; using 20\n"},
        {"abc", Seconds, 20, "a whole number of seconds from 0 to 86400; using 20\n"},
        {"30s", Seconds, 20, "a whole number of seconds from 0 to 86400; using 20\n"},
        {" 30", Seconds, 20, "a whole number of seconds from 0 to 86400; using 20\n"},
        {"-5", Seconds, 20, "a whole number of seconds from 0 to 86400; using 20\n"},
        {"-5", Any, -5, ""},
        {"+5", Any, -1, "a whole number; using -1\n"},
        {"99999999999999999999", Any, -1, "a whole number; using -1\n"},
        {"fullscreen", Mode, 2, ""},
        {"Fullscreen", Mode, 0, "one of window, borderless or fullscreen; using window\n"},
        {"", Mode, 0, ""},
        {"Back+Start", Pad, 1, ""},
        {"none", Pad, 0, "one of l3+r3, back+start or off; using l3+r3\n"},
        {nullptr, BitOff, 0, ""},
        {"", BitOn, 1, ""},
        {"1", BitOff, 1, ""},
        {"10", BitOff, 1, ""},
        {"0", BitOn, 0, ""},
        {"0x", BitOn, 0, ""},
        {"yes", BitOff, 0, "1 or 0; using 0\n"},
        {"off", BitOn, 1, "1 or 0; using 1\n"},
        {"7", Device, 7, ""},
        {"-1", Device, -1, ""},
        {"abc", Device, -1, "a device index; using the program's choice\n"},
        {"1001", Device, -1, "a device index; using the program's choice\n"},
        {"2 ", Device, -1, "a device index; using the program's choice\n"},
        {"0.5", Gain, 500, ""},
        {"8", Gain, 8000, ""},
        {"2e0", Gain, 2000, ""},
        {"0", Gain, 1000, "a gain above 0 and at most 8; using 1\n"},
        {"9", Gain, 1000, "a gain above 0 and at most 8; using 1\n"},
        {"nan", Gain, 1000, "a gain above 0 and at most 8; using 1\n"},
        {"0x1", Gain, 1000, "a gain above 0 and at most 8; using 1\n"},
        {" 1", Gain, 1000, "a gain above 0 and at most 8; using 1\n"},
        {"1.5x", Gain, 1000, "a gain above 0 and at most 8; using 1\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A name of its own: a switch and value are said once per process.
        const std::string name = "QM_ENVIRONMENT_TEST_" + std::to_string(index++);
        const QmTest::ScopedEnv env(name.c_str(), c.value);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.read(name.c_str()), c.expected) << name << "=" << (c.value ? c.value : "(unset)");
        // The capture spans both reads, so a message printed again here would fail the comparison
        // below.
        EXPECT_EQ(c.read(name.c_str()), c.expected);
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Silent rows take the empty branch, which keeps a null value out of the concatenation; a
        // row with a null value must therefore have an empty said.
        const std::string want =
            *c.said == '\0' ? "" : name + ": \"" + c.value + "\" is not " + c.said;
        EXPECT_EQ(said, want) << name;
    }
}

// The value reaches the terminal escaped: a CR or an ESC of it can neither
// start a forged line nor drive the terminal.
TEST(Environment, TheSaidValueIsEscaped) {
    // The hex escape ends at the bracket, which is not a hex digit.
    const QmTest::ScopedEnv env("QM_ENVIRONMENT_TEST_ESCAPED", "1\r\x1b[2J\nQM_FAKE: ok");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Env::Integer("QM_ENVIRONMENT_TEST_ESCAPED", 3, 0, 9), 3);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "QM_ENVIRONMENT_TEST_ESCAPED: \"1\\r\\x1b[2J\\nQM_FAKE: ok\" is not a whole number from 0 "
              "to 9; using 3\n");
}

// The console's language, which the game, the file paths and the co-op
// overlay all take from one reader: a number the console has, else English.
TEST(Environment, SystemLanguageIsAConsoleNumberElseEnglish) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {nullptr, 1}, {"", 1}, {"0", 0}, {"17", 17}, {"29", 29},
        {"xx", 1},    {"99", 1}, {"-1", 1}, {"17x", 1},
    };
    for (const auto& [value, language] : cases) {
        // The rows share one name, so a rejected value may appear just once: a repeat would print
        // nothing and fail.
        const QmTest::ScopedEnv env("QM_LANGUAGE", value);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Env::SystemLanguage(), language) << (value != nullptr ? value : "(unset)");
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Result 1 from a non-empty value is taken as a rejection, so a row for a valid "1" would
        // need a condition of its own.
        if (language == 1 && value != nullptr && *value != '\0') {
            EXPECT_EQ(said, std::string{"QM_LANGUAGE: \""} + value +
                                "\" is not a system-language number from 0 to 29 (1 English, 8 "
                                "Russian, 17 Portuguese (Brazil), ...); using 1 (English)\n");
        } else {
            EXPECT_EQ(said, "") << value;
        }
    }
}

} // namespace
