// Flags kept to this player through the production tick: the Dream flags of
// a guest out in the world, the Messenger shop lines cleared once per save
// slot, the flags that follow the player's goods, gestures and weapons (with
// one full recheck per save slot), and the Dream headstones with the guest's
// own lamps lit again.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/fake_inventory.h"
#include "coop_game_state/coop_install_fixture.h"
#include "common/fs/path_util.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_kept_flags.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "model/rules/coop_types.h"
#include "support/temp_dir.h"

namespace {
namespace kept_flags_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using Core::Quillmoor::PartyRole;
using u8 = std::uint8_t;
using u32 = std::uint32_t;

// Flag numbers fall into blocks by division: flag 12101003 is in block 12101, at place 3. A block
// of 128 bytes has 1024 bits, room for its 1000 flags at one bit each.
constexpr u32 kPerBlock = 1000;
constexpr u32 kBlockBytes = 128;
constexpr u32 kWorldMap = 0x0B010000;
constexpr u32 kDreamMap = 0x15000000;
constexpr std::int32_t kSlot = 1;

constexpr std::int32_t kDreamVisited = 9401;
constexpr std::int32_t kWorkshopFlag = 9403;
constexpr std::int32_t kWorkshopOpen = 12410900;
constexpr std::int32_t kHeadstone = 12105030;
constexpr std::int32_t kHeadstoneLamp = 12417810;

/// Every flag these cases touch, for its block.
constexpr std::int32_t kFlagsUsed[] = {kDreamVisited, kWorkshopOpen, 12101000, 5100,     6630,      70000007,
                                       73200330,      kHeadstone,    kHeadstoneLamp};

// Each case starts as a guest in save slot 1, in session type 6, with the used flag blocks zeroed
// and its own user directory; a case that needs a host or another state changes it after SetUp.
class KeptFlags : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        TakePartyRole(PartyRole::Guest);
        // The marker files of a save slot must not carry over from one case to the next: gtest
        // builds a new fixture object for each case, and the user directory follows that object's
        // own TempDir.
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
        std::map<u32, CoopGame::FakeBlock> blocks;
        // One flag stands for its whole block, so 9403 needs no entry beside 9401, and 5100 also
        // covers 5120 and 5510. A second flag of the same block would just replace one zeroed
        // block with another.
        for (const std::int32_t flag : kFlagsUsed) {
            blocks[static_cast<u32>(flag) / kPerBlock] = CoopGame::FakeBlock{std::vector<u8>(kBlockBytes), 2};
        }
        flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, kPerBlock, kBlockBytes, blocks);
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        Coop::character_slot = kSlot;
        SetSessionType(6);
    }
    void TearDown() override {
        inventory.reset();
        flags.reset();
        InstalledGame::TearDown();
    }
    /// Frames until the place step plays the map; what they logged.
    std::string PlayMap(u32 map) {
        world->SetMaps({map}, 0);
        std::string log;
        // At 100 ms a frame this waits at most 30 s of test time. If the map is already being
        // played, the loop runs no frame and only the 2 s at the end pass.
        for (int i = 0; i < 300 && Coop::PlayingMap() != map; ++i) {
            log += Frames(1, 100);
        }
        EXPECT_EQ(Coop::PlayingMap(), map) << "the place step did not play the map";
        return log + Frames(20, 100);
    }
    void NewInventory() {
        inventory.reset(); // one at a time
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
    }
    // A slot counts as rechecked once its file exists, so writing it first turns the full recheck
    // off for a case. ASSERT_TRUE ends only this helper, not the calling test.
    static void MarkSlotFile(const std::filesystem::path& file) { ASSERT_TRUE(Coop::WriteWholeFile(file, "rechecked\n")); }

    QmTest::TempDir user;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    std::unique_ptr<CoopGame::FakeInventory> inventory;
};

// 9403 comes with the first stay in the world, while 9401 needs a Dream visit before it, so the
// maps are played in the order world, Dream, world.
TEST_F(KeptFlags, AGuestOutInTheWorldGets9403And9401OnlyAfterTheDream) {
    flags->Set(kWorkshopOpen, true);
    std::string log = PlayMap(kWorldMap);
    EXPECT_TRUE(flags->Get(kWorkshopFlag)) << log;
    EXPECT_FALSE(flags->Get(kDreamVisited)) << "this slot has not been in the Dream";
    EXPECT_NE(log.find("TickPlayersOnThisMap"), std::string::npos) << log;
    EXPECT_NE(log.find("Quillmoor party: guest out in the world; set Dream flag 9403"), std::string::npos) << log;

    PlayMap(kDreamMap);
    EXPECT_FALSE(flags->Get(kDreamVisited)) << "not set in the Dream itself";
    log = PlayMap(kWorldMap);
    EXPECT_TRUE(flags->Get(kDreamVisited));
    EXPECT_NE(log.find("set Dream flag 9401"), std::string::npos) << log;
}

TEST_F(KeptFlags, AHostGetsNoDreamFlags) {
    TakePartyRole(PartyRole::Host);
    SetSessionType(3);
    flags->Set(kWorkshopOpen, true);
    PlayMap(kDreamMap);
    PlayMap(kWorldMap);
    EXPECT_FALSE(flags->Get(kWorkshopFlag));
    EXPECT_FALSE(flags->Get(kDreamVisited));
}

TEST_F(KeptFlags, ShopLinesAreClearedOncePerSlotNeverInTheDreamOrOnMap0) {
    const std::int32_t lines[] = {12101000, 12101003, 12101009};
    for (const std::int32_t line : lines) {
        flags->Set(line, true);
    }
    PlayMap(kDreamMap);
    Coop::ResetPlaceStep();
    world->SetMaps({0}, 0);
    Frames(30, 100);
    for (const std::int32_t line : lines) {
        EXPECT_TRUE(flags->Get(line)) << line << " cleared in the Dream or on map 0";
    }
    const std::string log = PlayMap(kWorldMap);
    for (const std::int32_t line : lines) {
        EXPECT_FALSE(flags->Get(line)) << line;
    }
    EXPECT_EQ(CoopInstallTest::Occurrences(log, "Quillmoor party: cleared 3 messenger weapon lines in save slot 1; the "
                                                "next Dream visit opens them for this character's badges"),
              1)
        << log;
    EXPECT_TRUE(std::filesystem::exists(Coop::ShopLinesFile(kSlot)));

    // The game sets a line again: it stays, also after the slot was left and
    // taken again (its file remembers).
    flags->Set(12101000, true);
    Frames(20, 100);
    // Slot -1 for 0.5 s and then slot 1 again makes the slot count as newly taken; the marker file
    // checked above is what keeps the lines from being cleared a second time.
    Coop::character_slot = -1;
    Frames(5, 100);
    Coop::character_slot = kSlot;
    EXPECT_EQ(Frames(20, 100).find("messenger weapon lines"), std::string::npos);
    EXPECT_TRUE(flags->Get(12101000));
}

TEST_F(KeptFlags, AWeaponFlagCountsTheWeaponAtItsTenUpgradeSteps) {
    MarkSlotFile(Coop::OwnedWeaponsFile(kSlot)); // no full recheck
    PlayMap(kWorldMap);
    struct Case {
        u32 held;
        bool set;
    };
    // With steps of 100, 7110000 + 300 is the weapon at step 3 and still counts as 7110000, as the
    // log shows, while + 1100 would be step 11, past the ten, and leaves the flag clear.
    const Case cases[] = {{7110000, true}, {7110000 + 300, true}, {7110000 + 1100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        // The flag and the inventory both start afresh in each row, so a true result can't be left
        // over from the row before.
        flags->Set(5120, false);
        NewInventory();
        inventory->AddWeapon(c.held, {});
        const std::string log = Frames(15, 100);
        EXPECT_EQ(flags->Get(5120), c.set) << log;
        if (c.set) {
            EXPECT_NE(log.find("owned-weapon flag 5120 set: this player holds 7110000"), std::string::npos) << log;
        }
    }
}

TEST_F(KeptFlags, OutsideAFullRecheck5100StaysWhile5510IsCleared) {
    MarkSlotFile(Coop::OwnedWeaponsFile(kSlot));
    inventory->AddWeapon(14000000, {});
    flags->Set(5100, true);
    flags->Set(5510, true);
    const std::string log = PlayMap(kWorldMap);
    EXPECT_TRUE(flags->Get(5100));
    EXPECT_FALSE(flags->Get(5510));
    EXPECT_NE(log.find("owned-weapon flag 5510 cleared: this player has no 27010000"), std::string::npos) << log;
}

// No marker file exists yet, so this check covers 5100 as well. The log counts 2, the cleared 5100
// and 5510; 5120 is set for the held 7110000 and isn't part of that count.
TEST_F(KeptFlags, TheFirstCheckOfASlotRechecksEveryWeaponFlagOnce) {
    inventory->AddWeapon(7110000, {});
    flags->Set(5100, true);
    flags->Set(5510, true);
    const std::string log = PlayMap(kWorldMap);
    EXPECT_FALSE(flags->Get(5100));
    EXPECT_FALSE(flags->Get(5510));
    EXPECT_TRUE(flags->Get(5120));
    EXPECT_EQ(CoopInstallTest::Occurrences(log, "Quillmoor party: cleared 2 owned-weapon flags in save slot 1 (weapons "
                                                "this character does not hold)"),
              1)
        << log;
    EXPECT_TRUE(std::filesystem::exists(Coop::OwnedWeaponsFile(kSlot)));
    flags->Set(5100, true); // after the recheck, the game's own again
    Frames(20, 100);
    EXPECT_TRUE(flags->Get(5100));
}

// The gesture number is stored plus one above a learned bit: gesture 4 learned is 5 << 1 | 1 = 11,
// gesture 7 not learned is 8 << 1 = 16. Gesture 0 thus doesn't give a zero word.
u32 GestureWord(int gesture, bool learned) {
    return static_cast<u32>((gesture + 1) << 1) | (learned ? 1u : 0u);
}

TEST_F(KeptFlags, GoodsAndGestureFlagsFollowWhatThisPlayerHasAndLearned) {
    inventory->AddKeyGoods(4103, 1);
    flags->Set(6631, true);     // goods 4104 not held
    flags->Set(73200330, true); // goods 4310 not held
    // Both words matter: with gesture 4 learned the list is acted on, and gesture 7 beside it then
    // counts as not learned, which clears 6747 and 70000007.
    inventory->SetGestureWord(0, GestureWord(4, true));
    inventory->SetGestureWord(1, GestureWord(7, false));
    flags->Set(6744, true);     // gesture 4, learned
    flags->Set(6747, true);     // gesture 7, not learned: both its flags
    flags->Set(70000007, true);
    const std::string log = PlayMap(kWorldMap);
    EXPECT_TRUE(flags->Get(6630)) << log;
    EXPECT_NE(log.find("held-item flag 6630 set: this player holds goods 4103"), std::string::npos) << log;
    EXPECT_FALSE(flags->Get(6631));
    EXPECT_NE(log.find("held-item flag 6631 cleared: this player has no goods 4104"), std::string::npos) << log;
    EXPECT_FALSE(flags->Get(73200330));
    EXPECT_NE(log.find("gift talk flag 73200330 cleared: this player has no goods 4310"), std::string::npos) << log;
    EXPECT_TRUE(flags->Get(6744));
    EXPECT_FALSE(flags->Get(6747));
    EXPECT_FALSE(flags->Get(70000007));
    EXPECT_NE(log.find("gesture flag 70000007 cleared: this player has not learned gesture 7"), std::string::npos)
        << log;
}

// A list without one learned gesture isn't taken as proof that the player lacks them: 6744 stays,
// where an unlearned gesture beside a learned one loses its flag.
TEST_F(KeptFlags, AGestureListWithNothingLearnedChangesNoFlag) {
    inventory->SetGestureWord(0, GestureWord(4, false));
    flags->Set(6744, true);
    PlayMap(kWorldMap);
    EXPECT_TRUE(flags->Get(6744));
}

// The headstone is derived from the lamp, so lighting the lamp again in a session also keeps the
// headstone. The lamp is lit during the first PlayMap, which is when it becomes known as this
// guest's own.
TEST_F(KeptFlags, HeadstonesFollowTheirLampsAndAGuestsOwnLampIsLitAgainInSession) {
    flags->Set(kHeadstoneLamp, true);
    std::string log = PlayMap(kWorldMap);
    EXPECT_TRUE(flags->Get(kHeadstone)) << log;
    EXPECT_NE(log.find("headstone flag 12105030 set: this player's lamps"), std::string::npos) << log;

    flags->Set(kHeadstoneLamp, false); // the session's world has it unlit
    log = Frames(20, 100);
    EXPECT_TRUE(flags->Get(kHeadstoneLamp)) << log;
    EXPECT_NE(log.find("lamps lit again for this guest (its own and the team's): 12417810"), std::string::npos)
        << log;
    EXPECT_TRUE(flags->Get(kHeadstone));

    // Out of a session nothing is lit again; a headstone without a lit lamp is cleared.
    SetSessionType(0);
    // Twenty frames let the tick see that the session is over before the lamp goes out; put out at
    // once, it could still be lit again as in a session.
    Frames(20, 100);
    flags->Set(kHeadstoneLamp, false);
    log = Frames(20, 100);
    EXPECT_FALSE(flags->Get(kHeadstoneLamp)) << log;
    EXPECT_FALSE(flags->Get(kHeadstone)) << log;
    EXPECT_NE(log.find("headstone flag 12105030 cleared: this player's lamps"), std::string::npos) << log;
}

} // namespace kept_flags_test
} // namespace
