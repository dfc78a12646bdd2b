/*
 * Runs ParseOptions on small command lines and checks what it returns. Parse builds the argument
 * array, and each result has either options filled in or the refused word with a note on what it
 * needs. A parameterized suite covers the refusals, and a last test checks which words IsOption
 * knows.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/startup/options.h"

namespace {

using Startup::ParseOptions;

Startup::ParsedOptions Parse(std::vector<const char*> words) {
    // ParseOptions gets an argument array as main would, so a program name has to come first;
    // without it "boot.bin" would sit in the place of the program name.
    words.insert(words.begin(), "qm-runner");
    return ParseOptions(static_cast<int>(words.size()), words.data());
}

TEST(Options, BootFileAloneTakesTheDefaults) {
    const auto parsed = Parse({"boot.bin"});
    ASSERT_TRUE(parsed.options);
    EXPECT_EQ(parsed.options->boot_file, "boot.bin");
    EXPECT_FALSE(parsed.options->cpu_only);
    EXPECT_FALSE(parsed.options->strict_imports);
    EXPECT_FALSE(parsed.options->app0 || parsed.options->user || parsed.options->patches ||
                 parsed.options->content_profile);
}

TEST(Options, EveryOptionIsReadAndTheLastRepeatWins) {
    // The two --patches values show that a repeat replaces the earlier one: p1, then p2, leaves
    // p2. A --timeout value that is no number does not refuse the line.
    const auto parsed = Parse({"boot.bin", "--cpu-only", "--app0", "a", "--user", "u", "--patches",
                               "p1", "--patches", "p2", "--content-profile", "c", "--strict-imports",
                               "--timeout", "not-a-number"});
    ASSERT_TRUE(parsed.options);
    const Startup::Options& o = *parsed.options;
    EXPECT_TRUE(o.cpu_only);
    EXPECT_TRUE(o.strict_imports);
    EXPECT_EQ(o.app0, "a");
    EXPECT_EQ(o.user, "u");
    EXPECT_EQ(o.patches, "p2");
    EXPECT_EQ(o.content_profile, "c");
}

struct Refused {
    std::vector<const char*> words;
    const char* unknown;
    const char* needs;  ///< what a value-taking option in last place needs; null for another word
};

class RefusedOptions : public testing::TestWithParam<Refused> {};

TEST_P(RefusedOptions, NameTheRefusedWordAndWhatItNeeds) {
    const auto parsed = Parse(GetParam().words);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.unknown, GetParam().unknown);
    // EXPECT_STREQ accepts two null pointers as equal, so rows with a null needs check that none
    // was reported.
    EXPECT_STREQ(parsed.needs, GetParam().needs);
}

INSTANTIATE_TEST_SUITE_P(Words, RefusedOptions,
                         testing::Values(Refused{{"boot.bin", "--app0"}, "--app0", "a folder"},
                                         Refused{{"boot.bin", "--timeout"}, "--timeout", "a number of seconds"},
                                         Refused{{"boot.bin", "--vulkan-only"}, "--vulkan-only", nullptr},
                                         Refused{{"boot.bin", "--cpu-only", "extra"}, "extra", nullptr},
                                         Refused{{"boot.bin", "--user", "u", "--patches"}, "--patches", "a file"}));

TEST(Options, TheOptionsAreKnownByName) {
    for (const char* word : {"--cpu-only", "--strict-imports", "--content-profile", "--app0", "--user",
                             "--patches", "--timeout"}) {
        EXPECT_TRUE(Startup::IsOption(word)) << word;
    }
    // The match is on the whole word: "--app" is the start of "--app0" and still unknown.
    for (const char* word : {"boot.bin", "--vulkan-only", "--help", "--app", ""}) {
        EXPECT_FALSE(Startup::IsOption(word)) << word;
    }
}

} // namespace
