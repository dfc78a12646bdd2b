// What kills and bosses give this game, over the synthetic world: a member
// kill's item drop (the NPC row through the character's own method, the
// item-lot table, the giver object and the award routine's stub recording its
// calls, the fake flag manager), the co-op HP of a boss-sized character that
// gains a co-op HP effect (through the production tick), the party's kill echoes paid through the player's
// own add-echoes method (a recording stub) from the production driver, and the
// add-echoes hook's two answers.

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "coop_enemies/enemy_test_base.h"
#include "coop_game/game_fixture.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "model/rules/map_items.h"
#include "qmcoop/guest_hooks.h"

namespace EnemyTest {
namespace {
namespace kill_rewards_test {

// Causes kills, boss effects and party echoes in a synthetic game and checks which item lots, HP
// and echoes this game hands out. SetUp writes stubs over the game's award, NPC row and add-echoes
// routines; being plain functions, they share the globals calls, npc_results and hook_base with
// the tests, and SetUp resets these each time. Tests enter through the installed drop seam,
// through the enemy step on the player's map, or through the party controller's tick. The periodic
// parts depend on the fixture's clock, which is advanced before each tick.
constexpr u64 kAwardAt = 0x17DDC50;
constexpr u64 kGiverPlace = 0x553D6E0;
constexpr u64 kGiverVtable = 0x532D850;
constexpr u64 kNpcRowMethodAt = 0x1FF0000;
constexpr u64 kAddEchoesAt = 0x18FC600;
constexpr s32 kLot = 100;
constexpr s32 kLotFlag = 50100;
constexpr s32 kOtherLot = 101;
constexpr s32 kOtherLotFlag = 50101;

// RecordAward adds one entry to awards, marked and held_by_the_hook for each award, so equal
// indexes belong to the same award.
struct Calls {
    std::vector<std::pair<u64, s32>> awards;
    // Whether giving_deferred_item_lot was on during the award. It is off again once the drop is
    // given, so only the stub can sample it.
    std::vector<bool> marked;
    /// What the boss-item hook answers for the award made from the game's award site.
    std::vector<bool> held_by_the_hook;
    std::vector<std::pair<u64, s32>> echoes;
};
Calls calls;
std::map<u64, u64> npc_results; // character -> the method's result
// The current game's base, kept here because RecordAward has no access to the fixture.
u64 hook_base = 0;

// Stands in for the award routine and asks the boss-item hook while the award is still running, so
// the hook sees the same co-op state as in the game. The lot goes in rsi and the award site's
// return address on top of a made-up stack.
void RecordAward(u64 giver, s32 lot, s32) {
    calls.awards.emplace_back(giver, lot);
    calls.marked.push_back(Core::Quillmoor::Coop::giving_deferred_item_lot);
    // The boss-item hook at the award routine, as the game's boss reward site reaches it.
    u64 return_address = hook_base + Core::Quillmoor::kItemLotAwardSite;
    Core::GuestRegisterSnapshot snapshot{};
    snapshot.rsi = static_cast<u32>(lot);
    snapshot.rsp = reinterpret_cast<u64>(&return_address);
    calls.held_by_the_hook.push_back(Core::Quillmoor::Coop::HoldGuestBossItem(0, &snapshot));
}
// Answers 0, no row, for a character that EnemyWithLot did not make, such as the local player.
u64 NpcResultOf(u64 character) {
    const auto found = npc_results.find(character);
    return found == npc_results.end() ? 0 : found->second;
}
void RecordEchoes(u64 me, s32 amount, s32, s32) {
    calls.echoes.emplace_back(me, amount);
}
// A zeroed row of 0x90 bytes in which only the lot's event flag, at 0x80, is filled in.
CoopGame::ParamRow LotRow(s32 lot, s32 flag) {
    CoopGame::ParamRow row{lot, std::vector<u8>(0x90)};
    std::memcpy(row.data.data() + 0x80, &flag, sizeof(flag));
    return row;
}

class KillRewards : public EnemyTestBase {
protected:
    void SetUp() override {
        EnemyTestBase::SetUp();
        calls = {};
        npc_results.clear();
        hook_base = game->base();
        Coop::InstallMemberKills();
        Coop::InstallKillDrops();
        enemies->AddExisting(world->local());
        // Flag 50100 is flag 100 of block 50: 50100 / 1000 = 50, remainder 100. Only block 50
        // exists here, and it holds both lots' flags.
        flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, 1000, 128,
                                                             std::map<u32, CoopGame::FakeBlock>{
                                                                 {50, {std::vector<u8>(128)}}});
        // The item-lot table in the game's parameter repository.
        params = std::make_unique<CoopGame::FakeParamRepository>(*game, *world);
        params->AddTable(3, "ITEMLOT_PARAM_ST", {LotRow(kLot, kLotFlag), LotRow(kOtherLot, kOtherLotFlag)});
        // The giver is recognised by its vtable, which one of the drop cases replaces.
        giver = CoopGame::MakeGameObject(*game, *world, kGiverVtable);
        CoopGame::SetGlobal(*game, kGiverPlace, giver);
        CoopGame::WriteRoutineStub(*game, kAwardAt, reinterpret_cast<const void*>(&RecordAward));
        CoopGame::WriteRoutineStub(*game, kNpcRowMethodAt, reinterpret_cast<const void*>(&NpcResultOf));
        CoopGame::WriteRoutineStub(*game, kAddEchoesAt, reinterpret_cast<const void*>(&RecordEchoes));
        // Every character class gets both stubs in its vtable, so the row lookup (0x168) and the
        // add-echoes call (0x3D0) arrive at them whatever the class of the character.
        for (const u64 vtable : Core::Quillmoor::CharacterVtables) {
            world->Put<u64>(game->base() + vtable + 0x168, game->base() + kNpcRowMethodAt);
            world->Put<u64>(game->base() + vtable + 0x3D0, game->base() + kAddEchoesAt);
        }
    }
    // Both fakes are built over the game and the world, so they go before the base fixture takes
    // those down.
    void TearDown() override {
        params.reset();
        flags.reset();
        EnemyTestBase::TearDown();
    }

    /// An enemy whose NPC row names this item lot.
    u64 EnemyWithLot(u32 handle, s32 lot, std::array<float, 3> at = {50, 0, 0}) {
        const u64 c = enemies->AddCharacter(handle, handle + 0x100, 500, at);
        // The lot is reached as the game does it: the character's method returns a result, the
        // result points at the row at +8, and the row holds the lot at +0x2C.
        const u64 result = world->Allocate(0x10);
        const u64 row = world->Allocate(0x40);
        world->Put<u64>(result + 8, row);
        world->Put<s32>(row + 0x2C, lot);
        npc_results[c] = result;
        return c;
    }
    // Goes through the seam's pointer, not the function itself, so it works only after the install
    // calls in SetUp.
    std::string Give(u64 c, u32 handle, bool this_guest_killed) {
        ::testing::internal::CaptureStderr();
        Coop::enemy_seams.give_member_kill_drop(c, handle, this_guest_killed);
        return ::testing::internal::GetCapturedStderr();
    }
    // Runs one enemy step. The step is marked due before every call, and the time is moved first
    // so that the step sees the new time.
    std::string Tick(s64 ms = 100) {
        clock->Advance(ms);
        Coop::enemy_step_due = true;
        ::testing::internal::CaptureStderr();
        Coop::TickPlayersOnThisMap();
        return ::testing::internal::GetCapturedStderr();
    }

    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    std::unique_ptr<CoopGame::FakeParamRepository> params;
    u64 giver = 0;
};

// ---- Member kill drops ----------------------------------------------------------

TEST_F(KillRewards, TheSeamIsSetAtInstallAndAMembersKillGivesItsDropOnce) {
    ASSERT_EQ(Coop::enemy_seams.give_member_kill_drop, &Coop::GiveMemberKillDrop);
    InSession(false);
    const u64 c = EnemyWithLot(0x10, kLot);
    const std::string log = Give(c, 0x10, false);
    EXPECT_EQ(calls.awards, (std::vector<std::pair<u64, s32>>{{giver, kLot}}));
    EXPECT_EQ(calls.marked, std::vector<bool>{true}) << "the award runs as a co-op drop";
    EXPECT_FALSE(Coop::giving_deferred_item_lot);
    // The stub sets no flag, so this one was set by the co-op code that gave the drop. It is what
    // stops the second call.
    EXPECT_TRUE(flags->Get(kLotFlag));
    EXPECT_NE(log.find("Quillmoor party: a member killed 0x10; gave its drop, item lot 100 (flag 50100)"),
              std::string::npos)
        << log;

    Give(c, 0x10, false);
    EXPECT_EQ(calls.awards.size(), 1u) << "the flag is set: a second call gives nothing";
}

TEST_F(KillRewards, AGuestsDropPassesTheBossItemHookAsACoopDrop) {
    InSession(true);
    const u64 c = EnemyWithLot(0x12, kLot);
    Give(c, 0x12, true);
    ASSERT_EQ(calls.awards.size(), 1u);
    // False lets the award go on. The same hook holds back a guest's boss rewards, and the
    // deferred-lot mark tells the two apart.
    EXPECT_EQ(calls.held_by_the_hook, std::vector<bool>{false}) << "not held back like a boss reward";
    EXPECT_EQ(Coop::HeldBossItems(), 0u);
}

TEST_F(KillRewards, DropsThatAreNotDueGiveNothing) {
    struct Case {
        const char* name;
        s32 lot;
        bool in_session;
        bool guest;
        bool this_guest_killed;
        bool flag_already_on;
        bool foreign_giver;
        bool given;
    };
    // Each refused case differs in one respect from a drop that would be given. A guest's own kill
    // is the only one here that pays, while a host's own kill does not.
    const Case cases[] = {
        {"item lot 0", 0, true, true, false, false, false, false},
        {"item lot below 0", -3, true, true, false, false, false, false},
        {"outside a session", kLot, false, true, false, false, false, false},
        {"a host's own kill", kLot, true, false, true, false, false, false},
        {"a guest's own kill", kLot, true, true, true, false, false, true},
        {"the lot's flag already set", kLot, true, true, false, true, false, false},
        {"a giver of another class", kLot, true, true, false, false, true, false},
        {"a lot the table does not hold", 555, true, true, false, false, false, false},
    };
    // Each case gets a new handle, so nothing remembered about an earlier enemy can decide it.
    u32 handle = 0x40;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        calls = {};
        // Written in both directions: the guest's own kill sets the flag by being paid, and the
        // giver case after it needs it off.
        flags->Set(kLotFlag, test.flag_already_on);
        if (test.in_session) {
            InSession(test.guest);
        } else {
            OutOfSession();
        }
        // Eight bytes off is enough to make the giver another class. The right vtable is put back
        // for the other cases.
        world->Put<u64>(giver, game->base() + (test.foreign_giver ? kGiverVtable + 8 : kGiverVtable));
        const u64 c = EnemyWithLot(++handle, test.lot);
        const std::string log = Give(c, handle, test.this_guest_killed);
        EXPECT_EQ(calls.awards.size(), test.given ? 1u : 0u);
        EXPECT_EQ(log.find("gave its drop") != std::string::npos, test.given) << log;
    }
}

TEST_F(KillRewards, AMembersLoggedKillHiddenHereStillGivesTheDrop) {
    InSession(true);
    enemies->MoveTo(world->local(), {0, 0, 0});
    const u64 far = EnemyWithLot(0x11, kOtherLot);
    Tick(); // first seen
    server.log.Start(QuillmoorCoop::WorldLogEpoch(7, 1), false);
    QuillmoorCoop::WorldLogKills kills;
    kills[kMap] = {0x11};
    // The proposal carries the log's current epoch, so the log has to be started first. The kill
    // reaches this game only through the log; nothing here calls the seam directly.
    server.log.Propose({"carol", server.log.epoch, 7, 1, kills}, "carol");
    Tick(2500);
    Tick(100);
    EXPECT_EQ(world->Get<u8>(far + 0x28), 1) << "hidden here";
    EXPECT_EQ(calls.awards, (std::vector<std::pair<u64, s32>>{{giver, kOtherLot}}));
    EXPECT_TRUE(flags->Get(kOtherLotFlag));
}

// ---- Boss HP in step ------------------------------------------------------------

class BossHp : public KillRewards {
protected:
    u64 Boss(u32 handle, s32 max, s32 hp) {
        const u64 c = enemies->AddCharacter(handle, handle + 0x100, hp, {5, 0, 0});
        Set(c, max, hp);
        return c;
    }
    // Follows the character's module record at +0x3B0 to its data module at +0x20. It is read anew
    // each time, so a test can point the record at another module.
    u64 Data(u64 c) const { return world->Get<u64>(world->Get<u64>(c + 0x3B0) + 0x20); }
    // HP is at 0xF8 and the maximum at both 0xFC and 0x104; scaling has to change both maxima.
    void Set(u64 c, s32 max, s32 hp) {
        world->Put<s32>(Data(c) + 0xFC, max);
        world->Put<s32>(Data(c) + 0x104, max);
        world->Put<s32>(Data(c) + 0xF8, hp);
    }
    std::pair<s32, s32> MaxAndHp(u64 c) const {
        return {world->Get<s32>(Data(c) + 0xFC), world->Get<s32>(Data(c) + 0xF8)};
    }
    // Returns only the boss HP lines, so that output of the tick's other parts cannot disturb a
    // comparison with an empty string.
    std::string Run(s64 ms = 500) {
        clock->Advance(ms);
        ::testing::internal::CaptureStderr();
        Coop::TickPartyController(); // the production tick, with its part "KeepBossHpInStep"
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Only the boss HP part's lines.
        std::string lines;
        for (std::size_t at = log.find("Quillmoor boss HP"); at != std::string::npos;
             at = log.find("Quillmoor boss HP", at + 1)) {
            // If the last line has no line break, the length passed is huge and substr stops at
            // the end of the log.
            lines += log.substr(at, log.find('\n', at) - at) + "\n";
        }
        return lines;
    }
};

TEST_F(BossHp, ABossGainingTheEffectIsScaledOnceAtTheNextRun) {
    const u64 full = Boss(0x20, 10000, 10000);
    const u64 hurt = Boss(0x21, 10000, 8000);
    const u64 small = Boss(0x22, 1499, 1499);
    // This run comes before the effects so that the unscaled maxima are noted; a boss first met
    // with the effect is not scaled.
    Run();
    world->AddEffect(full, 7501);
    world->AddEffect(hurt, 7501);
    world->AddEffect(small, 7502);
    // 7501 doubles the maximum and HP keeps its share of it: 8000 of 10000 becomes 16000 of 20000.
    // The third character, at 1499, is too small to count as a boss and keeps its HP despite its
    // effect.
    const std::string log = Run();
    EXPECT_EQ(MaxAndHp(full), std::make_pair(20000, 20000));
    EXPECT_EQ(world->Get<s32>(Data(full) + 0x104), 20000);
    EXPECT_EQ(MaxAndHp(hurt), std::make_pair(20000, 16000));
    EXPECT_EQ(MaxAndHp(small), std::make_pair(1499, 1499)) << "not boss-sized";
    EXPECT_NE(log.find("Quillmoor boss HP: scaled 0x20 for co-op: max 10000 -> 20000"), std::string::npos) << log;
    EXPECT_NE(log.find("[0x20 entity -1 hp 20000 20000 0 20000 effects 7501]"), std::string::npos) << log;
    EXPECT_EQ(log.find("0x22 entity"), std::string::npos) << log;

    // The effect is still on, so scaling again from the current maximum would give 40000.
    Run();
    Run();
    EXPECT_EQ(MaxAndHp(full), std::make_pair(20000, 20000)) << "the following runs leave it";
}

TEST_F(BossHp, RunsAtMostEvery500MsAndNotWhileEnemiesAreHarder) {
    const u64 boss = Boss(0x20, 10000, 10000);
    Run();
    world->AddEffect(boss, 7500);
    Run(499);
    EXPECT_EQ(MaxAndHp(boss).first, 10000) << "499 ms after the last run";
    // The harder-enemies rule on: the host-rules tick says so.
    Coop::SetHarderEnemiesSetting(Core::Quillmoor::HarderEnemies{2.0f, 2.0f, 2.0f});
    EXPECT_EQ(Run(1000), "") << "nothing is logged while enemies are harder";
    EXPECT_TRUE(Coop::EnemiesAreHarder());
    EXPECT_EQ(MaxAndHp(boss).first, 10000);
    Coop::SetHarderEnemiesSetting(std::nullopt);
    // One more millisecond is enough: the ticks passed over while enemies were harder did not
    // restart the 500 ms wait. 7500 raises the maximum by half, from the 10000 noted in the first
    // run.
    Run(1);
    EXPECT_EQ(MaxAndHp(boss), std::make_pair(15000, 15000));
}

TEST_F(BossHp, ANewVisitForgetsTheUnscaledMaxima) {
    const u64 boss = Boss(0x20, 10000, 10000);
    Run();
    // Leaving the map and coming back drops the 10000 noted above. The next run meets the boss
    // with the effect already on and has no earlier maximum to scale from.
    Play(kOtherMap);
    Play(kMap); // re-entered: another visit
    world->AddEffect(boss, 7501);
    Run();
    EXPECT_EQ(MaxAndHp(boss).first, 10000) << "first met with the effect in this visit";
}

TEST_F(BossHp, UnreadableOrUnwritableBossDataLeavesTheBoss) {
    const u64 boss = Boss(0x20, 10000, 10000);
    Run();
    world->AddEffect(boss, 7501);
    // The module record points at a read-only copy of the data module.
    CoopGame::GuestPage page;
    // 0x140 bytes cover the HP fields, the last of which ends at 0x108. The page is filled before
    // it is made read-only.
    std::memcpy(reinterpret_cast<void*>(page.address()), reinterpret_cast<const void*>(Data(boss)), 0x140);
    world->Put<u64>(world->Get<u64>(boss + 0x3B0) + 0x20, page.address());
    page.MakeReadOnly();
    const std::string log = Run();
    EXPECT_EQ(MaxAndHp(boss).first, 10000);
    EXPECT_EQ(log.find("scaled"), std::string::npos) << log;
    EXPECT_NE(log.find("[0x20 entity -1 hp 10000 10000"), std::string::npos) << "the state line shows it" << log;
    // Now even reading fails, so the boss drops out of the state line. MaxAndHp must not be called
    // from here on, as it would follow the same pointer.
    world->Put<u64>(world->Get<u64>(boss + 0x3B0) + 0x20, CoopGame::GuestPage::Unmapped());
    EXPECT_NE(Run().find("Quillmoor boss HP: none"), std::string::npos);
}

// ---- Kill echoes ----------------------------------------------------------------

class PartyEchoes : public KillRewards {
protected:
    // Stamps the amounts with the current clock time, as kills on another map. The lock is
    // released before the test ticks.
    void Receive(std::vector<s32> amounts) {
        const std::lock_guard lock(Coop::echo_board_mutex);
        for (const s32 amount : amounts) {
            Coop::echo_ledger.Received({amount, kOtherMap}, Coop::SteadyMilliseconds());
        }
    }
};

TEST_F(PartyEchoes, DueAmountsArePaidThroughThePlayersMethodFromTheDriver) {
    Receive({120, 300, 0, -5});
    const std::string log = Tick(2100);
    // 0 and -5 are dropped; the other two are paid separately and in the order received, not as
    // one sum of 420.
    EXPECT_EQ(calls.echoes, (std::vector<std::pair<u64, s32>>{{world->local(), 120}, {world->local(), 300}}));
    EXPECT_EQ(CountOf(log, "Quillmoor party: added "), 2) << log;
    EXPECT_NE(log.find("added 300 echoes from a kill another member made apart"), std::string::npos) << log;
    Tick(2100);
    EXPECT_EQ(calls.echoes.size(), 2u) << "each paid once";
}

TEST_F(PartyEchoes, AForeignMethodOrNoPlayerKeepsThemDue) {
    Receive({77});
    const u64 vtable = world->Get<u64>(world->local());
    // The slot now points 0x10 past the known add-echoes address, so the method is not called and
    // the amount stays due.
    world->Put<u64>(vtable + 0x3D0, game->base() + kAddEchoesAt + 0x10);
    Tick(2100);
    EXPECT_TRUE(calls.echoes.empty());
    // The first entry of the character manager's table at +0x60 is the local player; zeroing it
    // leaves the game without one.
    const u64 slots = world->Get<u64>(game->base() + Coop::kCharacterManagerPlace) + 0x60;
    const u64 player = world->Get<u64>(slots);
    ASSERT_EQ(player, world->local());
    world->Put<u64>(slots, 0);
    // The method is put right while the player is missing, so each obstacle is tested alone.
    world->Put<u64>(vtable + 0x3D0, game->base() + kAddEchoesAt);
    Tick(100);
    EXPECT_TRUE(calls.echoes.empty());
    world->Put<u64>(slots, player);
    Tick(100);
    EXPECT_EQ(calls.echoes, (std::vector<std::pair<u64, s32>>{{world->local(), 77}}));
}

TEST_F(PartyEchoes, WhoPostsTheMapsKillEchoes) {
    struct Case {
        const char* name;
        std::vector<Core::Quillmoor::MemberMap> board;
        s64 age_ms;
        bool session;
        bool posts;
    };
    // This game plays as "guest". It posts only if somebody is on another map and no lower name is
    // on this one: amy sorts before guest but is elsewhere in the first case, while bob, on this
    // map, takes over in the second.
    const Case cases[] = {
        {"someone elsewhere, lowest name here", {{"guest", kMap}, {"zed", kMap}, {"amy", kOtherMap}}, 0, true, true},
        {"a lower name here", {{"guest", kMap}, {"bob", kMap}, {"amy", kOtherMap}}, 0, true, false},
        {"everybody on this map", {{"guest", kMap}, {"amy", kMap}}, 0, true, false},
        {"a board 3001 ms old", {{"guest", kMap}, {"amy", kOtherMap}}, 3001, true, false},
        {"outside a session", {{"guest", kMap}, {"amy", kOtherMap}}, 0, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.session) {
            InSession(true);
        } else {
            OutOfSession();
        }
        SetBoard(test.board, test.age_ms);
        EXPECT_EQ(Coop::PostsKillEchoesInSession(), test.posts);
    }
}

TEST_F(PartyEchoes, AQuietKillCountsFor10000Ms) {
    {
        const std::lock_guard lock(Coop::quiet_kills_mutex);
        // Both kills are noted at the same time, so one can be taken just inside the limit and the
        // other tried just past it.
        Coop::quiet_kills.Killed(0xA0, Coop::SteadyMilliseconds());
        Coop::quiet_kills.Killed(0xB0, Coop::SteadyMilliseconds());
    }
    clock->Advance(9999);
    EXPECT_TRUE(Coop::TakesQuietKillReward(0xA0));
    EXPECT_FALSE(Coop::TakesQuietKillReward(0xA0)) << "taken once";
    // 9999 + 2 = 10001 ms since the kill.
    clock->Advance(2);
    EXPECT_FALSE(Coop::TakesQuietKillReward(0xB0)) << "10001 ms old";
    EXPECT_FALSE(Coop::TakesQuietKillReward(0xC0));
}

} // namespace kill_rewards_test
} // namespace
} // namespace EnemyTest
