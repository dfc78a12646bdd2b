// The common readers of environment switches: what each value reads as, and
// the one line a value they cannot use gets, with what is used instead.

#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "support/scoped_env.h"

namespace {

namespace Env = Platform::Environment;

struct Case {
    const char* value;  ///< null: unset
    std::function<std::int64_t(const char* name)> read;
    std::int64_t expected;
    const char* said;  ///< after 'NAME: "VALUE" is not '; empty: nothing said
};

std::int64_t FlagOff(const char* name) {
    return Env::Flag(name, false);
}
std::int64_t FlagOn(const char* name) {
    return Env::Flag(name, true);
}
std::int64_t Seconds(const char* name) {
    return Env::Integer(name, 20, 0, 86400, "seconds");
}
std::int64_t Any(const char* name) {
    return Env::Integer(name, -1, INT64_MIN, INT64_MAX);
}
std::int64_t Mode(const char* name) {
    return Env::Choice(name, {"window", "borderless", "fullscreen"}, 0);
}
std::int64_t Pad(const char* name) {
    return Env::Choice(name, {"l3+r3", "back+start", "off"}, 0, true);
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
    };
    int index = 0;
    for (const Case& c : cases) {
        // A name of its own: a switch and value are said once per process.
        const std::string name = "QM_ENVIRONMENT_TEST_" + std::to_string(index++);
        const QmTest::ScopedEnv env(name.c_str(), c.value);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.read(name.c_str()), c.expected) << name << "=" << (c.value ? c.value : "(unset)");
        EXPECT_EQ(c.read(name.c_str()), c.expected);
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string want =
            *c.said == '\0' ? "" : name + ": \"" + c.value + "\" is not " + c.said;
        EXPECT_EQ(said, want) << name;
    }
}

} // namespace
