// The tick's settings as the process starts with them: QM_COOP_SPIKE_MS set
// to "20ms" and QM_COOP_OFFMAIN to "0" (see this program's CMake entry).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_coop_tick.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::OffMainPart;

TEST(TickSettings, SpikeThresholdOfTheSetting) {
    struct Case {
        const char* setting;
        std::int64_t ms;
    };
    // A number above 0 at the front of the setting becomes the threshold, after blanks or a plus
    // sign and with any unit ignored. Everything else falls back to 8 ms, so "-20" gives 8 and not
    // 20.
    const Case cases[] = {{nullptr, 8}, {"", 8},    {"letters", 8}, {"0", 8},     {"-1", 8},
                          {"20", 20},   {"20ms", 20}, {"  20", 20},  {"+20", 20}, {"-20", 8}};
    for (const Case& c : cases) {
        EXPECT_EQ(Coop::SpikeThresholdNs(c.setting), c.ms * 1'000'000) << (c.setting ? c.setting : "unset");
    }
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST(TickSettings, SpikeLinesAboveTwentyMillisecondsAtMost200) {
    ASSERT_STREQ(std::getenv("QM_COOP_SPIKE_MS"), "20ms");
    ::testing::internal::CaptureStderr();
    // Exactly 20'000'000 ns equals the threshold, and a spike has to be longer, so the captured
    // text is the complaint about the setting alone.
    Coop::NoteTickSpike("TickPlace", 20'000'000, 3);
    // The unit is no part of the number: said once, and its number taken.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "QM_COOP_SPIKE_MS: \"20ms\" is not a whole number of ms above 0; using 20\n")
        << "exactly the threshold is no spike";

    ::testing::internal::CaptureStderr();
    // The durations run from 20'000'001 to 20'000'205 ns, which all print as 20.00 ms. The last
    // five calls pass the limit of 200 lines and print nothing.
    for (int i = 0; i < 205; ++i) {
        Coop::NoteTickSpike("TickPlace", 20'000'001 + i, 7);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, "Co-op tick spike: TickPlace 20.00 ms t="), 200) << log.substr(0, 500);
    EXPECT_EQ(Count(log, " role none, 7 memory checks"), 200);
    EXPECT_EQ(Count(log, " (the last spike line)"), 1);
    const auto last = log.rfind("Co-op tick spike: ");
    EXPECT_NE(log.find("(the last spike line)", last), std::string::npos) << "the 200th is marked";
}

TEST(TickSettings, OffMainZeroKeepsWorkOnTheGameThreadUntilTheFileSaysOtherwise) {
    ASSERT_STREQ(std::getenv("QM_COOP_OFFMAIN"), "0");
    EXPECT_FALSE(Coop::OffMainOn(OffMainPart::Flags));
    EXPECT_FALSE(Coop::OffMainOn(OffMainPart::WorldFile));
    const auto path = Coop::OffMainFilePath();
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before ReadOffMainFile runs.
    std::ofstream(path, std::ios::trunc) << "worldfile=1\n";
    Coop::ReadOffMainFile();
    // The file names just worldfile, so Flags keeps the 0 from the environment.
    EXPECT_FALSE(Coop::OffMainOn(OffMainPart::Flags));
    EXPECT_TRUE(Coop::OffMainOn(OffMainPart::WorldFile));
    std::filesystem::remove(path);
}

} // namespace
