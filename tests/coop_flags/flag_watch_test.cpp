// The 3-second flag-change watch. Built twice: with the comparison on the
// co-op worker (QM_COOP_OFFMAIN unset) and on the game thread ("0"); both
// programs must report the same.

#include <fmt/format.h>

#include "coop_flags/flags_test_base.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_worker.h"
#include "model/rules/flag_table.h"
#include "support/temp_dir.h"

namespace FlagsTest {
namespace {

using Core::Quillmoor::FlagChanges;

/// What the watch acted on, one entry per change it handed on: read from its
/// "flags in session" lines, less those of a load (which are neither kept nor
/// shared). A list longer than 48 shows its first 48 and the count of the rest.
struct Posted {
    std::vector<s32> on;
    std::vector<s32> off;
    // Counts the flags hidden behind the "(+N)" of a long list as well, so it can be larger than
    // the list above.
    std::size_t on_count = 0;
};
// Grows with every captured run and is emptied in SetUp, so the tests check its size to see
// whether a cycle reported anything.
std::vector<Posted> posted;
// Collects the text of all runs, loads included. A test that looks at one cycle clears it first.
std::string last_log;

// Splits one half of a log line at its spaces. " 12000000 (+2)" gives one flag and a count of 3:
// the number counts once and the bracket adds its two.
std::vector<s32> ListedFlags(std::string_view text, std::size_t& count) {
    std::vector<s32> flags;
    count = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string_view word = text.substr(at, end - at);
        if (word.size() > 3 && word.starts_with("(+")) {
            // The word "(+2)" has 4 characters, so the cut from place 2 takes 4 - 3 = 1 of them,
            // the "2" without its bracket.
            count += std::stoul(std::string(word.substr(2, word.size() - 3)));
        } else if (!word.empty()) {
            flags.push_back(std::stoi(std::string(word)));
            ++count;
        }
        at = end + 1;
    }
    return flags;
}

void NotePosted(const std::string& log) {
    last_log += log;
    // The whole text is passed over when it tells of a load, so a run should hold one cycle only;
    // other changes logged with it would be missed.
    if (log.find("flags changed at once (a load), not kept or shared") != std::string::npos) {
        return;
    }
    const std::string head = "Quillmoor flags in session: set";
    for (std::size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const std::size_t line_end = std::min(log.find('\n', at), log.size());
        const std::string_view line = std::string_view(log).substr(at + head.size(), line_end - at - head.size());
        const std::size_t bar = line.find(" | cleared");
        Posted entry;
        std::size_t off_count = 0;
        entry.on = ListedFlags(line.substr(0, bar), entry.on_count);
        // 10 is the length of " | cleared", so the rest of the line holds only the cleared flags.
        entry.off = ListedFlags(line.substr(bar + 10), off_count);
        posted.push_back(std::move(entry));
    }
}

// Runs the steps with the error output captured and turns its log lines into entries of posted.
// Captures cannot be nested, so the steps must not call Cycle or Captured themselves.
template <typename Run>
void Captured(Run run) {
    ::testing::internal::CaptureStderr();
    run();
    NotePosted(::testing::internal::GetCapturedStderr());
}

constexpr u32 kPerBlock = 1000;
constexpr u32 kBytes = 128;
// Block 12000 holds the maps' flags 12000000 to 12000999, which carry to a
// guest's world.
constexpr u32 kMapBlock = 12000;
// Block 12000 times 1000 flags per block: the first flag of the block above.
constexpr s32 kMapFlag = 12000000;

class FlagWatch : public FlagsTestBase {
protected:
    void SetUp() override {
        FlagsTestBase::SetUp();
        posted.clear();
        last_log.clear();
        // All blocks start clear, and the two map blocks have different storage kinds. Block 40
        // lies outside the maps and serves the test of a block that gains storage.
        MakeFlags(kPerBlock, kBytes, {{kMapBlock, {{}, 2}}, {kMapBlock + 1, {{}, 1}}, {40, {{}, 2}}});
        BeHost();
    }
    void TearDown() override {
        // The worker has to be idle before the base class frees the world and clears the state, or
        // a comparison still running could use them.
        Coop::CoopOffMain().WaitIdle();
        FlagsTestBase::TearDown();
    }
    /// One cycle as the tick runs it, then the worker's results applied.
    void Cycle(bool shares = true) {
        Captured([&] {
            Coop::LogFlagChangesInSession(shares);
            // The wait has to come before the apply, so that a result made on the worker is ready.
            // The log is then the same whichever thread compares.
            Coop::CoopOffMain().WaitIdle();
            Coop::OffMainApply();
        });
        // The clock moves only after the cycle, so the next call is due at once and a time taken
        // just before Cycle is the time it ran at.
        clock->Advance(3000);
    }
    void SetRun(s32 first, int count) {
        for (int i = 0; i < count; ++i) {
            flags->Set(first + i, true);
        }
    }
};

TEST_F(FlagWatch, TheFirstSharingCycleReportsNothing) {
    // These flags are set before there is a baseline, so they become part of it and are never
    // reported.
    SetRun(kMapFlag, 5);
    Cycle();
    EXPECT_TRUE(posted.empty());
    flags->Set(kMapFlag + 10, true);
    flags->Set(kMapFlag + 1, false);
    Cycle();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].on, std::vector<s32>{kMapFlag + 10});
    EXPECT_EQ(posted[0].off, std::vector<s32>{kMapFlag + 1});

    // A cycle that does not share drops the baseline: what changed meanwhile is not reported.
    Cycle(false);
    // Set while there is no baseline, this flag goes into the one the next cycle takes, and the
    // count stays at 1.
    flags->Set(kMapFlag + 20, true);
    Cycle();
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(FlagWatch, CyclesRunEveryThreeSeconds) {
    Cycle();
    flags->Set(kMapFlag, true);
    Captured([&] {
        Coop::LogFlagChangesInSession(true); // only 3000 ms later: due
        Coop::CoopOffMain().WaitIdle();
        Coop::OffMainApply();
    });
    flags->Set(kMapFlag + 1, true);
    // One millisecond short of the interval: the call does not compare, and the flag set just
    // before it stays unreported.
    clock->Advance(2999);
    Captured([&] {
        Coop::LogFlagChangesInSession(true);
        Coop::CoopOffMain().WaitIdle();
        Coop::OffMainApply();
    });
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].on, std::vector<s32>{kMapFlag});
}

TEST_F(FlagWatch, NewFlagsPerBlockOrANewBlockReportNothing) {
    Cycle();
    // Offset 0x1C is the number of flags per block. With 2000, block 12000 would start at flag
    // 24000000, so comparing with the old store would name the wrong flags.
    world->Put<u32>(flags->manager() + 0x1C, 2000);
    flags->Set(kMapFlag, true);
    Cycle();
    EXPECT_TRUE(posted.empty()) << "other flags per block: the store is only the new baseline";
    world->Put<u32>(flags->manager() + 0x1C, kPerBlock);
    // Going back to 1000 is a change as well, so this cycle again only takes a baseline, with the
    // flag already set in it.
    Cycle();
    EXPECT_TRUE(posted.empty());

    // Block 40 gains storage: the game made it, none of its set flags count.
    const u64 node = flags->node(40);
    // Kind 7 holds no storage, so the next cycle's baseline is without block 40.
    world->Put<u32>(node + 0x28, 7);
    Cycle();
    const u64 bytes = world->Allocate(kBytes);
    world->Put<u8>(bytes, 0xFF);
    world->Put<u32>(node + 0x28, 2);
    // The block comes back with its first eight flags set. Compared with an empty block, they
    // would be reported as 40000 to 40007.
    world->Put<u64>(node + 0x30, bytes);
    Cycle();
    EXPECT_TRUE(posted.empty());
}

TEST_F(FlagWatch, SixtyFourChangesPostAndSixtyFiveAreALoad) {
    Cycle();
    SetRun(kMapFlag, 64);
    Cycle();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].on_count, 64u);
    EXPECT_EQ(Coop::world_changed_ms.load(), 0);

    // The run starts at 100, clear of the 64 flags already set, so all 65 are real changes and
    // pass the limit by one.
    SetRun(kMapFlag + 100, 65);
    // Taken before Cycle, which moves the clock on when it ends.
    const s64 now = Coop::SteadyMilliseconds();
    last_log.clear();
    Cycle();
    const std::string log = last_log;
    EXPECT_EQ(posted.size(), 1u) << "a load is not posted";
    EXPECT_EQ(Coop::world_changed_ms.load(), now);
    EXPECT_NE(log.find("Quillmoor party: 65 flags changed at once (a load), not kept or shared"), std::string::npos)
        << log;
}

TEST_F(FlagWatch, AGuestKeepsNoneOfALoad) {
    BeGuest();
    Cycle();
    SetRun(kMapFlag, 65);
    Cycle();
    // The kept changes are shared with the co-op code, so they are read under their mutex, after
    // Cycle has waited for the worker.
    std::lock_guard lock(Coop::guest_world_mutex);
    EXPECT_TRUE(Coop::GuestWorldChanges().empty());
}

TEST_F(FlagWatch, FiftyChangesLogFortyEightFlagsAndTheRest) {
    Cycle();
    SetRun(kMapFlag, 50);
    last_log.clear();
    Cycle();
    const std::string log = last_log;
    std::string expected = "Quillmoor flags in session: set";
    for (int i = 0; i < 48; ++i) {
        expected += fmt::format(" {}", kMapFlag + i);
    }
    // The list stops after 48 flags, and 50 - 48 = 2 are given as a number. No flag was cleared,
    // so nothing is expected after the last word.
    expected += " (+2) | cleared";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(FlagWatch, AFollowUpAfterSharingStoppedDoesNothing) {
    // With the comparison on the game thread, the change would be reported before sharing stops,
    // so this order of events cannot occur.
    if (!Coop::OffMainOn(Core::Quillmoor::OffMainPart::Flags)) {
        GTEST_SKIP() << "the comparison runs on the game thread: there is no follow-up";
    }
    Cycle();
    flags->Set(kMapFlag, true);
    Captured([&] {
        Coop::LogFlagChangesInSession(true);
        Coop::CoopOffMain().WaitIdle();
        // The finished result is waiting at this point. Stopping between the comparison and the
        // apply is the case tested: the apply has to drop it.
        Coop::LogFlagChangesInSession(false); // within 3 s: only notes that sharing stopped
        Coop::OffMainApply();
    });
    EXPECT_TRUE(posted.empty());
}

TEST_F(FlagWatch, AGuestKeepsItsOwnChangesButNotTheTeams) {
    BeGuest();
    Cycle();
    flags->Set(kMapFlag + 1, true);
    flags->Set(kMapFlag + 2, true);
    // The note marks this flag as written for the team. It is made just before the cycle, well
    // inside the 30 seconds that notes are kept.
    Coop::NoteTeamFlagWrite(kMapFlag + 2, true);
    Cycle();
    ASSERT_EQ(posted.size(), 1u) << "the party still hears of both";
    EXPECT_EQ(posted[0].on, (std::vector<s32>{kMapFlag + 1, kMapFlag + 2}));
    // The worker is let finish anything the apply may have handed it, such as the file read below.
    // The wait comes before the lock, so a job that needs the mutex cannot block it.
    Coop::CoopOffMain().WaitIdle();
    std::lock_guard lock(Coop::guest_world_mutex);
    const auto& kept = Coop::GuestWorldChanges();
    EXPECT_EQ(kept, (Core::Quillmoor::WorldChanges{{kMapFlag + 1, true}}));
    EXPECT_EQ(Coop::guest_world_kept_ms.count(kMapFlag + 1), 1u);
    // The file holds one line per kept change, the flag and its value: "12000001 1". The team's
    // flag must not appear in it.
    EXPECT_EQ(QmTest::ReadFile(Coop::GuestWorldFile()), fmt::format("{} 1\n", kMapFlag + 1));
}

TEST_F(FlagWatch, TheTickPartRunsTheWatch) {
    // The players-on-this-map part of the tick, with the local player present.
    Coop::TickPlayersOnThisMap();
    Coop::OffMainApply();
    Coop::CoopOffMain().WaitIdle();
    // Makes the second run due; without it the watch would not compare again and the flag would go
    // unreported.
    clock->Advance(3000);
    flags->Set(kMapFlag + 7, true);
    Captured([&] {
        Coop::TickPlayersOnThisMap();
        Coop::CoopOffMain().WaitIdle();
        Coop::OffMainApply();
    });
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].on, std::vector<s32>{kMapFlag + 7});
}

} // namespace
} // namespace FlagsTest
