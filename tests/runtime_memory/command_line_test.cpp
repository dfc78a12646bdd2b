/*
 * Runs one command line per case through Platform::SplitCommandLine and compares the result with
 * the listed arguments, or expects no value when the line is refused.
 */
#include <gtest/gtest.h>

#include "platform/process_exec.h"

namespace {

struct SplitCase {
    const char* line;
    std::vector<std::string> args;  // empty with `bad`: refused
    bool bad = false;
};

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, Arguments) {
    const auto& c = GetParam();
    const auto got = Platform::SplitCommandLine(c.line);
    if (c.bad) {
        EXPECT_FALSE(got.has_value());
    } else {
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.args);
    }
}

// Quotes join with the text beside them, and an empty pair makes an empty argument. Within double
// quotes a backslash escapes a quote or a backslash but stays before f; shell characters are plain
// text. In the last case the final quote is escaped, so the string stays open.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLine,
    ::testing::Values(SplitCase{"", {}}, SplitCase{"   \t ", {}},
                      SplitCase{"python3 run.py --play", {"python3", "run.py", "--play"}},
                      SplitCase{"  a   b  ", {"a", "b"}},
                      SplitCase{"'a b' \"c d\"", {"a b", "c d"}},
                      SplitCase{"x'y z'w", {"xy zw"}},
                      SplitCase{"'' \"\"", {"", ""}},
                      SplitCase{R"("a\"b" "c\\d" "e\f")", {"a\"b", "c\\d", "e\\f"}},
                      SplitCase{R"(a\ b c\'d)", {"a b", "c'd"}},
                      SplitCase{"$HOME `id` $(id) ;&|<>*", {"$HOME", "`id`", "$(id)", ";&|<>*"}},
                      SplitCase{"'open", {}, true}, SplitCase{"\"open", {}, true},
                      SplitCase{R"("a\")", {}, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
