// Party gifts and bonuses through the production tick: boss insight for a
// guest that watched the boss go down, the Impurity rune's HP bonus with the
// session (never removing one the game applied), a phantom's key items (goods
// 4312 never move), and the starter weapons of a late joiner: a save in
// a team world past the first Dream visit that holds weapons but no trick
// weapon gets the starter weapons it lacks 5 s later, once per save slot; the
// slot's file is written before anything is given, and a slot whose file
// cannot be written gets nothing until a later check writes it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/fake_inventory.h"
#include "coop_game_state/coop_install_fixture.h"
#include "common/fs/path_util.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_party_gifts.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "model/rules/coop_types.h"
#include "support/temp_dir.h"

namespace {
namespace party_gifts_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr u32 kPerBlock = 1000;
constexpr u32 kBlockBytes = 128;
constexpr std::int32_t kDreamVisited = 9401;
constexpr u32 kFirearm = 14000000;

std::vector<u32> GivenIds(const CoopGame::FakeInventory& inventory) {
    std::vector<u32> ids;
    for (const CoopGame::ItemGetCall& call : inventory.gives) {
        for (u32 i = 0; i < call.count; ++i) {
            ids.push_back(call.entries[i][1]);
        }
    }
    return ids;
}

class StarterWeapons : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        TakePartyRole(Core::Quillmoor::PartyRole::Guest);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
        std::map<u32, CoopGame::FakeBlock> blocks;
        blocks[kDreamVisited / kPerBlock] = CoopGame::FakeBlock{std::vector<u8>(kBlockBytes), 2};
        flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, kPerBlock, kBlockBytes, blocks);
        flags->Set(kDreamVisited, true);
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        Coop::TakeServerTradeWelcome(true);
        Coop::character_slot = 2;
        SetSessionType(6);
        world->SetMaps({0x0B010000}, 0);
    }
    void TearDown() override {
        Coop::SetWholeFileWriter(nullptr);
        inventory.reset();
        flags.reset();
        InstalledGame::TearDown();
    }

    QmTest::TempDir user;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    std::unique_ptr<CoopGame::FakeInventory> inventory;
};

TEST_F(StarterWeapons, ALateJoinerWithOnlyAFirearmGetsTheFourOthersOncePerSlot) {
    inventory->AddWeapon(kFirearm, {});
    Frames(40, 100); // 4 s: counting, not yet
    EXPECT_TRUE(inventory->gives.empty());
    const std::string log = Frames(30, 100);
    EXPECT_EQ(GivenIds(*inventory), (std::vector<u32>{7000000, 5000000, 22000000, 6000000})) << log;
    EXPECT_NE(log.find("save slot 2 has no trick weapon in a team world past the first Dream visit (a late join); "
                       "gave 4 starter weapons"),
              std::string::npos)
        << log;
    EXPECT_TRUE(std::filesystem::exists(Coop::StarterWeaponsFile(2)));
    // Still no trick weapon in the fake (the gives are only recorded): never again in this slot.
    Frames(100, 100);
    EXPECT_EQ(inventory->gives.size(), 1u);
}

TEST_F(StarterWeapons, ATrickWeaponAtAnyUpgradeOrNoWeaponGetsNothing) {
    struct Case {
        const char* what;
        std::vector<u32> weapons;
    };
    const Case cases[] = {
        {"the saw cleaver at +7", {kFirearm, 7000700}},
        {"no weapon at all", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inventory.reset(); // one inventory at a time
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        for (const u32 id : c.weapons) {
            inventory->AddWeapon(id, {});
        }
        Frames(80, 100);
        EXPECT_TRUE(inventory->gives.empty());
        EXPECT_FALSE(std::filesystem::exists(Coop::StarterWeaponsFile(2)));
    }
}

TEST_F(StarterWeapons, AGameOutOfSessionOrASaveNotYetPastTheDreamGetsNothing) {
    inventory->AddWeapon(kFirearm, {});
    SetSessionType(0);
    Frames(80, 100);
    EXPECT_TRUE(inventory->gives.empty());
    // Another save, never in the Dream: its first visit flag stays off in session.
    Coop::character_slot = 3;
    flags->Set(kDreamVisited, false);
    SetSessionType(6);
    Frames(80, 100);
    EXPECT_FALSE(flags->Get(kDreamVisited));
    EXPECT_TRUE(inventory->gives.empty());
}

TEST_F(StarterWeapons, ASlotWhoseFileCannotBeWrittenGetsNothingUntilItIs) {
    inventory->AddWeapon(kFirearm, {});
    static int refused = 0;
    refused = 0;
    Coop::SetWholeFileWriter([](const std::string&, const void*, std::size_t) {
        ++refused;
        return false;
    });
    Frames(100, 100);
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(inventory->gives.empty()) << "weapons given without the slot's file would be given again";
    EXPECT_FALSE(std::filesystem::exists(Coop::StarterWeaponsFile(2)));
    // The writer works again: the next check writes the file and gives them, once.
    Coop::SetWholeFileWriter(nullptr);
    Frames(30, 100);
    EXPECT_EQ(GivenIds(*inventory), (std::vector<u32>{7000000, 5000000, 22000000, 6000000}));
    EXPECT_TRUE(std::filesystem::exists(Coop::StarterWeaponsFile(2)));
    Frames(100, 100);
    EXPECT_EQ(inventory->gives.size(), 1u);
}

} // namespace party_gifts_test
} // namespace

namespace {
namespace party_gifts_insight_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using u8 = std::uint8_t;
using u32 = std::uint32_t;

constexpr u32 kFlagsPerBlock = 1000;
constexpr u32 kFlagBlockBytes = 128;
constexpr std::int32_t kBoss = 12101800;
constexpr std::int32_t kBossFound = 9343;
constexpr std::int32_t kFiveBoss = 12101850;
constexpr std::uint64_t kInsight = 4680;

class EncounterInsight : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        TakePartyRole(Core::Quillmoor::PartyRole::Guest);
        std::map<u32, CoopGame::FakeBlock> blocks;
        for (const std::int32_t flag : {kBoss, kBossFound, 9307}) {
            blocks[static_cast<u32>(flag) / kFlagsPerBlock] = CoopGame::FakeBlock{std::vector<u8>(kFlagBlockBytes), 2};
        }
        flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, kFlagsPerBlock, kFlagBlockBytes, blocks);
        join = std::make_unique<CoopGame::FakeJoinGame>(*game, *world);
        Coop::character_slot = 1; // a save is open
        world->SetMaps({0x0B010000}, 0);
    }
    void TearDown() override {
        join.reset();
        flags.reset();
        InstalledGame::TearDown();
    }
    std::size_t Paid() const { return join->Count("add effect", kInsight); }

    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    std::unique_ptr<CoopGame::FakeJoinGame> join;
};

TEST_F(EncounterInsight, ABossDownBeforeTheSessionPaysNothingOneWatchedPaysOne) {
    flags->Set(kBoss, true);
    SetSessionType(6);
    Frames(120, 100); // until the place step plays the map
    EXPECT_FALSE(flags->Get(kBossFound));
    EXPECT_EQ(Paid(), 0u);
    // A new session, the boss up, then down while watched.
    SetSessionType(0);
    Frames(5, 100);
    flags->Set(kBoss, false);
    SetSessionType(6);
    Frames(5, 100);
    flags->Set(kBoss, true);
    const std::string log = Frames(20, 100);
    EXPECT_TRUE(flags->Get(kBossFound)) << log;
    EXPECT_EQ(Paid(), 1u) << log;
    EXPECT_NE(log.find("boss of 12101800 down; 1 insight for finding it (flag 9343)"), std::string::npos) << log;
}

TEST_F(EncounterInsight, FivePointsArePaidOneEvery300Ms) {
    SetSessionType(6);
    Frames(120, 100); // until the place step plays the map
    flags->Set(kFiveBoss, true);
    Frames(1, 100); // the boss is seen down: the first point
    EXPECT_EQ(Paid(), 1u);
    Frames(2, 100); // 200 ms later: not yet
    EXPECT_EQ(Paid(), 1u);
    Frames(30, 100);
    EXPECT_EQ(Paid(), 5u);
}

TEST_F(EncounterInsight, AHostGetsNone) {
    TakePartyRole(Core::Quillmoor::PartyRole::Host);
    SetSessionType(3);
    Frames(120, 100);
    flags->Set(kBoss, true);
    Frames(20, 100);
    EXPECT_FALSE(flags->Get(kBossFound));
    EXPECT_EQ(Paid(), 0u);
}

} // namespace party_gifts_insight_test
} // namespace

namespace {
namespace party_gifts_bonus_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using u32 = std::uint32_t;

constexpr u32 kRune = 6142;
constexpr u32 kBonus = 180040;

class ImpurityBonus : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        TakePartyRole(Core::Quillmoor::PartyRole::Guest);
        join = std::make_unique<CoopGame::FakeJoinGame>(*game, *world);
        world->WriteEndEffectRoutine(true);
        world->SetMaps({0x0B010000}, 0);
        Frames(120, 100); // until the place step plays the map
    }
    void TearDown() override {
        join.reset();
        InstalledGame::TearDown();
    }
    std::size_t Adds() const { return join->Count("add effect", kBonus); }

    std::unique_ptr<CoopGame::FakeJoinGame> join;
};

TEST_F(ImpurityBonus, TheBonusComesWithTheSessionAndTheRuneAndGoesWithTheSession) {
    world->AddEffect(world->local(), kRune);
    std::string log = Frames(15, 100);
    EXPECT_EQ(Adds(), 0u) << "out of a session";
    SetSessionType(6);
    log = Frames(15, 100);
    ASSERT_GE(Adds(), 1u) << log;
    EXPECT_NE(log.find("Impurity rune worn in the party; HP bonus 180040 on"), std::string::npos) << log;
    world->AddEffect(world->local(), kBonus); // the game applies it
    const std::size_t adds = Adds();
    Frames(15, 100);
    EXPECT_EQ(Adds(), adds) << "a bonus in force is not added again";
    EXPECT_EQ(world->LastRoutineCall().calls, 0u);

    SetSessionType(0);
    log = Frames(15, 100);
    EXPECT_EQ(world->LastRoutineCall().effect, kBonus) << log;
    EXPECT_EQ(world->LastRoutineCall().calls, 1u);
    EXPECT_EQ(Occurrences(log, "Impurity HP bonus 180040 off (ended=true)"), 1) << log;
}

TEST_F(ImpurityBonus, ABonusTheGameAppliedIsNeverRemoved) {
    world->AddEffect(world->local(), kRune);
    world->AddEffect(world->local(), kBonus);
    SetSessionType(6);
    Frames(15, 100);
    SetSessionType(0);
    const std::string log = Frames(15, 100);
    EXPECT_EQ(Adds(), 0u);
    EXPECT_EQ(world->LastRoutineCall().calls, 0u) << log;
    EXPECT_EQ(log.find("Impurity HP bonus"), std::string::npos) << log;
}

constexpr u32 kNeverMoved = 4312;

/// The goods the give-items fake received, {id, count}, in order.
std::vector<std::pair<u32, u32>> GivenGoods(const CoopGame::FakeInventory& inventory, bool& all_silent) {
    std::vector<std::pair<u32, u32>> goods;
    all_silent = true;
    for (const CoopGame::ItemGetCall& call : inventory.gives) {
        all_silent = all_silent && call.silent;
        for (u32 i = 0; i < call.count; ++i) {
            goods.emplace_back(call.entries[i][1] & 0x0FFFFFFF, call.entries[i][2]);
        }
    }
    return goods;
}

class PhantomKeyItems : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        TakePartyRole(Core::Quillmoor::PartyRole::Guest);
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        SetSessionType(6);
    }
    void TearDown() override {
        inventory.reset();
        InstalledGame::TearDown();
    }
    void Phantom(bool phantom) { world->Put<u32>(world->local() + 0x78, phantom ? 1 : 0); }

    std::unique_ptr<CoopGame::FakeInventory> inventory;
};

TEST_F(PhantomKeyItems, APhantomGetsItsOwnKeyGoodsAndKeepsWhatItGainedButNeverGoods4312) {
    inventory->AddKeyGoods(300, 1);
    inventory->AddKeyGoods(305, 1);
    inventory->AddKeyGoods(kNeverMoved, 1);
    Frames(19, 50); // the own goods are looked at; the last look is 200 ms old at the next frame

    // The game gives the phantom a list of its own, which keeps 305 only.
    const std::uint64_t own_list = inventory->NewKeyList();
    inventory->AddKeyGoods(305, 1);
    Phantom(true);
    std::string log = Frames(1, 50);
    bool silent = false;
    EXPECT_EQ(GivenGoods(*inventory, silent), (std::vector<std::pair<u32, u32>>{{300, 1}})) << log;
    EXPECT_TRUE(silent);
    EXPECT_NE(log.find("Quillmoor party: 1 x goods 300 of the guest's own in the phantom's key items"),
              std::string::npos)
        << log;

    // Gained as a phantom; then the game puts its own list back.
    inventory->AddKeyGoods(302, 2);
    inventory->AddKeyGoods(kNeverMoved, 1);
    Frames(10, 100);
    inventory->gives.clear();
    inventory->SetKeyList(own_list);
    Phantom(false);
    log = Frames(10, 100);
    EXPECT_EQ(GivenGoods(*inventory, silent), (std::vector<std::pair<u32, u32>>{{302, 2}})) << log;
    EXPECT_TRUE(silent);
    EXPECT_NE(log.find("gave back 2 x goods 302: gained as a phantom, dropped by the game with its key item list"),
              std::string::npos)
        << log;
}

} // namespace party_gifts_bonus_test
} // namespace
