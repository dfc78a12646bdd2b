// The rebirth over a character record in guest memory, reached through the
// game's pointer chain from the synthetic image, and its ledger in a
// temporary user folder.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/fs/file_system.h"
#include "runtime/game_reads/rebirth.h"
#include "runtime_game_reads/game_fixture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace GameReads;

namespace {
namespace rebirth_test {

constexpr std::uint64_t kPlayerRoot = 0x553B130;
constexpr std::array<std::uint64_t, 6> kAttributes = {0x40, 0x48, 0x58, 0x60, 0x68, 0x70};

// A missing file reads as an empty string too, because the iterators of an unopened stream start
// at the end.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// A character: origin, level, Insight, attributes, up to four weapons and a
/// two-letter name, linked from the image as the game links its player.
struct Character {
    std::uint64_t record = 0;

    Character(std::uint8_t origin, std::uint32_t level, std::uint32_t insight, std::array<std::int32_t, 6> attributes,
              std::array<std::uint32_t, 4> weapons, const char16_t* name = u"Al") {
        // Allocate returns zeroed memory, so fields not written below read 0 and the name, copied
        // without its terminator, still ends in 0.
        record = Allocate(0x300);
        const std::uint64_t root = Allocate(16);
        Put(root + 8, record);
        // Replaces the image's link, so the character built last is the one the runtime reaches.
        Put(World().base() + kPlayerRoot, root);
        for (size_t i = 0; i < 6; ++i) Put(record + kAttributes[i], attributes[i]);
        Put(record + 0x84, insight);
        Put(record + 0x90, level);
        for (size_t i = 0; name[i] != 0; ++i) Put(record + 0xA8 + 2 * i, static_cast<std::uint16_t>(name[i]));
        Put(record + 0xCE, origin);
        for (size_t i = 0; i < 4; ++i) Put(record + 0x2A4 + 4 * i, weapons[i]);
    }
    std::uint32_t level() const { return Get<std::uint32_t>(record + 0x90); }
    std::uint32_t insight() const { return Get<std::uint32_t>(record + 0x84); }
    std::int32_t attribute(size_t i) const { return Get<std::int32_t>(record + kAttributes[i]); }
    void set_level(std::uint32_t level) const { Put(record + 0x90, level); }
};

// Gives each case its own app and user folders, and so a fresh ledger, while the image and world
// stay shared by the process. The player link survives from case to case, so a case sets or clears
// it before calling runtime_rebirth.
class Rebirth : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The weapons' needs are read once per run: one table for every case.
        static QmTest::TempDir weapons_dir;
        const fs::path weapons = weapons_dir / "weapons.txt";
        // The temporary stream closes at the end of this statement, so the table is on disk before
        // the variable names it. The first number is the weapon's id, the second its need for
        // attribute 2.
        std::ofstream(weapons) << "100 16 0 0 0\n200 40 0 0 0\n10000 16 0 0 0\n300 0 0 0 0\nnot a weapon\n400 99 0 0 0\n";
        ::setenv("QM_REBIRTH_WEAPONS", weapons.c_str(), 1);
    }
    void SetUp() override {
        fs::create_directories(dir_ / "app");
        runtime_file_configure((dir_ / "app").c_str(), (dir_ / "user").c_str());
        // Starts a new run as far as the rebirth is concerned: what an earlier case left in memory
        // is dropped and the ledger is read again.
        runtime_rebirth_set_image(reinterpret_cast<void*>(World().base()));
    }
    void TearDown() override {
        for (const char* prefix : {"/app0", "/hostapp", "/temp0", "/download0", "/data"}) runtime_file_unmount(prefix);
    }
    fs::path Ledger() const { return dir_ / "user" / "rebirth.txt"; }

    QmTest::TempDir dir_;
};

// Origin 0's base attributes are 11, 10, 12, 10, 9, 8 at level 10.
constexpr std::array<std::int32_t, 6> kStrong = {20, 15, 30, 12, 11, 9};
// Ledger key of a character: the origin, a colon, then the name's UTF-16 units as little-endian
// hex bytes. For origin 0 and "Al", A (0x0041) gives 4100 and l (0x006C) gives 6c00.
const std::string kKey = "0:41006c00";

TEST_F(Rebirth, NoCharacterOrAnUnknownOriginDoesNothing) {
    Put<std::uint64_t>(World().base() + kPlayerRoot, 0);
    EXPECT_EQ(runtime_rebirth(), 0);
    const Character odd(9, 50, 20, kStrong, {100, 0, 0, 0});
    EXPECT_EQ(runtime_rebirth(), 0);
    EXPECT_EQ(odd.level(), 50u);
    EXPECT_FALSE(fs::exists(Ledger()));
}

TEST_F(Rebirth, BackToTheOriginKeepingWhatTheWeaponsNeed) {
    // Weapon 100 needs 16 where the origin has 12 and the character 30, so attribute 2 stops at 16
    // and the others drop to the base. The new level is 10 + (16 - 12) = 14, and 5 Insight are
    // paid: 20 - 5 = 15.
    const Character c(0, 50, 20, kStrong, {100, 0, 0, 0});
    testing::internal::CaptureStdout();
    EXPECT_EQ(runtime_rebirth(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: rebirth: level 50 -> 14 (origin 10, the rest for the equipped weapons), levels up to 50 "
              "free, Insight 20 -> 15\n");
    EXPECT_EQ(c.level(), 14u);
    EXPECT_EQ(c.insight(), 15u);
    const std::array<std::int32_t, 6> expected = {11, 10, 16, 10, 9, 8};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(c.attribute(i), expected[i]) << i;
    // After the key comes the level up to which regaining is free. Behind the bar stand the values
    // a cancel needs: the six old attributes, old level 50, old Insight 20 and new level 14.
    EXPECT_EQ(ReadText(Ledger()), kKey + " 50 | 20 15 30 12 11 9 50 20 14 0\n");
    EXPECT_FALSE(fs::exists(Ledger().string() + ".new"));
}

TEST_F(Rebirth, ANeedAboveTheCurrentValueKeepsTheCurrentValue) {
    const Character c(0, 50, 20, kStrong, {200, 0, 0, 0});
    EXPECT_EQ(runtime_rebirth(), 1);
    EXPECT_EQ(c.attribute(2), 30);
    EXPECT_EQ(c.level(), 28u); // 10 + (30 - 12)
}

TEST_F(Rebirth, AnUnknownIdUsesItsRoundedDownEntry) {
    // 12345 resolves to entry 10000 with its need of 16. 777 has no entry and must not take the
    // next lower one, 400, whose need of 99 would hold attribute 2 at 30.
    const Character c(0, 50, 20, kStrong, {12345, 777, 0, 0});
    EXPECT_EQ(runtime_rebirth(), 1);
    EXPECT_EQ(c.attribute(2), 16);
    EXPECT_EQ(c.level(), 14u);
}

TEST_F(Rebirth, FourInsightIsRefused) {
    const Character c(0, 50, 4, kStrong, {100, 0, 0, 0});
    testing::internal::CaptureStdout();
    EXPECT_EQ(runtime_rebirth(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: rebirth refused: Insight 4 (needs 5)\n");
    EXPECT_EQ(c.level(), 50u);
    EXPECT_EQ(c.insight(), 4u);
    EXPECT_EQ(c.attribute(2), 30);
    EXPECT_FALSE(fs::exists(Ledger()));
}

TEST_F(Rebirth, AtTheOriginsLevelThereIsNothingToDo) {
    // Attribute 2 already sits at the need of 16, so the target level equals the current 14;
    // result 2 costs no Insight.
    const Character c(0, 14, 20, {11, 10, 16, 10, 9, 8}, {100, 0, 0, 0});
    EXPECT_EQ(runtime_rebirth(), 2);
    EXPECT_EQ(c.insight(), 20u);
}

TEST_F(Rebirth, TheLevelsGivenUpAreFreeUntilRegained) {
    const Character c(0, 50, 20, kStrong, {100, 0, 0, 0});
    ASSERT_EQ(runtime_rebirth(), 1);
    testing::internal::CaptureStdout();
    // The argument is the current level and the answer is about the next one: 14 asks for level
    // 15, and 50 asks for 51, which is past the limit.
    EXPECT_TRUE(runtime_rebirth_free_level(14));
    EXPECT_TRUE(runtime_rebirth_free_level(20)); // same answer: not logged again
    EXPECT_FALSE(runtime_rebirth_free_level(50));
    EXPECT_FALSE(runtime_rebirth_free_level(-1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: rebirth: level 15 free (free up to level 50)\n"
              "Runtime: rebirth: level 51 costs Blood Echoes (free up to level 50)\n");
    // A second rebirth while levels are still free is not made.
    EXPECT_EQ(runtime_rebirth(), 1);
    EXPECT_EQ(c.insight(), 15u);

    // The runtime notices the regained level on the next query: it removes the ledger line and
    // ends the offer, so afterwards even level 14 is not free.
    c.set_level(50);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(runtime_rebirth_free_level(50));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Runtime: rebirth: every level regained (50)\n"),
              std::string::npos);
    EXPECT_EQ(ReadText(Ledger()), "");
    EXPECT_FALSE(runtime_rebirth_free_level(14));
}

TEST_F(Rebirth, ClosingTheLevelUpScreenWithoutBuyingCancels) {
    // The level still equals the 14 stored in the ledger, so nothing was bought: the values behind
    // the bar are put back and the line is dropped.
    const Character c(0, 50, 20, kStrong, {100, 0, 0, 0});
    ASSERT_EQ(runtime_rebirth(), 1);
    testing::internal::CaptureStdout();
    runtime_rebirth_closed();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: rebirth cancelled (no level bought): level 50 back, Insight 20\n");
    EXPECT_EQ(c.level(), 50u);
    EXPECT_EQ(c.insight(), 20u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(c.attribute(i), kStrong[i]) << i;
    EXPECT_EQ(ReadText(Ledger()), "");
}

TEST_F(Rebirth, ABoughtLevelKeepsTheRebirthAcrossARestart) {
    const Character c(0, 50, 20, kStrong, {100, 0, 0, 0});
    ASSERT_EQ(runtime_rebirth(), 1);
    // 15 is above the stored 14, so a level was bought and closing must keep the rebirth; the undo
    // values behind the bar go and the free limit of 50 stays.
    c.set_level(15);
    runtime_rebirth_set_image(reinterpret_cast<void*>(World().base())); // a new run: the record comes from the ledger
    testing::internal::CaptureStdout();
    runtime_rebirth_closed();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: rebirth kept (level 15)\n");
    EXPECT_EQ(ReadText(Ledger()), kKey + " 50\n");
}

TEST_F(Rebirth, ALeftoverNewLedgerIsReadAsTheLedger) {
    fs::create_directories(dir_ / "user");
    std::ofstream(Ledger().string() + ".new") << "3:42006200 30\n" << kKey << " 50\n";
    const Character c(0, 20, 20, kStrong, {100, 0, 0, 0});
    testing::internal::CaptureStdout();
    EXPECT_EQ(runtime_rebirth(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: rebirth: levels 20 to 50 still free to regain\n");
    EXPECT_EQ(c.level(), 20u);
    // The next write makes it the ledger, keeping the other character's line.
    c.set_level(50);
    // Called for its effect on the ledger: the record already reads 50, so the entry is finished
    // although 49 is passed.
    runtime_rebirth_free_level(49);
    EXPECT_EQ(ReadText(Ledger()), "3:42006200 30\n");
    EXPECT_FALSE(fs::exists(Ledger().string() + ".new"));
}

TEST_F(Rebirth, AStopBetweenWriteAndRenameLeavesTheOldLedgerWhole) {
    // What a crash after the new ledger was written but before the rename
    // leaves: the old ledger and a complete new one beside it.
    fs::create_directories(dir_ / "user");
    std::ofstream(Ledger()) << "3:42006200 30\n";
    // The 99 shows which file was read: had .new won, level 50 would still be below its limit and
    // no new rebirth would be made.
    std::ofstream(Ledger().string() + ".new") << "3:42006200 30\n" << kKey << " 99\n";
    const Character c(0, 50, 20, kStrong, {100, 0, 0, 0});
    EXPECT_EQ(runtime_rebirth(), 1); // the old ledger holds no line for this key
    EXPECT_EQ(ReadText(Ledger()), "3:42006200 30\n" + kKey + " 50 | 20 15 30 12 11 9 50 20 14 0\n");
    EXPECT_FALSE(fs::exists(Ledger().string() + ".new"));
}

TEST_F(Rebirth, AnUnwritableLedgerRefusesTheRebirth) {
    // A non-empty directory in the place of the .new file can be neither opened for writing nor
    // replaced by a plain file, which makes the save fail.
    fs::create_directories(dir_ / "user" / "rebirth.txt.new" / "blocker");
    const Character c(0, 50, 20, kStrong, {100, 0, 0, 0});
    testing::internal::CaptureStdout();
    EXPECT_EQ(runtime_rebirth(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("could not be saved\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Runtime: rebirth refused: its free levels could not be saved"), std::string::npos) << out;
    EXPECT_EQ(c.level(), 50u);
    EXPECT_EQ(c.insight(), 20u);
}

} // namespace rebirth_test
} // namespace
