// The party's kills applied to this game through the enemy step of the
// production tick: killed by the game's routine near this player, hidden
// farther, fresh copies left, stuck deaths finished, take-backs shown again
// and bring-backs guarded; the refused calls and the bad reports that change
// nothing. The game's kill and switch routines are stubs that record calls.

#include <cstring>
#include <set>
#include <vector>

#include "coop_enemies/enemy_test_base.h"
#include "coop_game/game_fixture.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "model/coop/world_log_payloads.h"
#include "model/rules/coop_frame.h"

namespace EnemyTest {
namespace {
namespace member_kills_test {

// Runs the enemy step against a synthetic game and checks what it did to characters in that game's
// memory. The fixtures write stubs over two game routines and hook the bring-back seam, so calls
// land in the shared `calls` record. Each test places characters, feeds in kills, host reports or
// peer frames, then drives time with Tick, which moves the fake clock and runs one step. Results
// are read back from the calls, the bytes at fixed character offsets, the Coop sets and the
// captured log. MemberKills holds the basic set-up, and ShownState and StoryRemovals add helpers
// on top of it. Because time moves only when a test moves it, limits are checked to the exact 100
// ms tick.
constexpr u64 kKillAt = 0x18BF9A0;
constexpr u64 kSwitchAt = 0x18C6390;
constexpr u8 kKillPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
constexpr u8 kKillUndo[] = {0x41, 0x5F, 0x5D};
constexpr u8 kSwitchPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56};
constexpr u8 kSwitchUndo[] = {0x41, 0x5E, 0x41, 0x5F, 0x5D};

struct Calls {
    std::vector<u64> kills;
    // Parallel to kills: entry i tells whether the character in kills[i] was on the quiet list
    // when the routine was entered.
    std::vector<bool> quiet_at_kill;
    std::vector<std::pair<u64, bool>> switches;
    // When false, the kill stub records the call but leaves the character as it was, so a test can
    // see whether the step would call the routine a second time.
    bool kill_marks_dead = true;
    std::vector<std::vector<u32>> bring_backs;
};
// The stubs are plain functions reached through an address and carry no context, so their record
// and the world they write to must be globals.
Calls calls;
// Not owned. It points at the fixture's world between SetUp and TearDown and is null otherwise.
CoopGame::SyntheticWorld* the_world = nullptr;

// Stands in for the game's kill. It records first and then, unless told otherwise, leaves the
// marks of a death, so the following ticks see a dead character.
void RecordKill(u64 character) {
    calls.kills.push_back(character);
    {
        const std::lock_guard lock(Coop::quiet_kills_mutex);
        // Asked inside the kill itself, because a check after the tick could not show that the
        // quiet note was made before the call.
        calls.quiet_at_kill.push_back(Coop::quiet_kills.Takes(character, Coop::SteadyMilliseconds()));
    }
    if (calls.kill_marks_dead) {
        the_world->Put<u8>(character + 0x1E3, 0x01);
        // Two pointers are followed: +0x3B0 of the character, then +0x20 of that block. The value
        // zeroed below is at +0xF8 of the block reached last.
        const u64 parameters = the_world->Get<u64>(the_world->Get<u64>(character + 0x3B0) + 0x20);
        the_world->Put<s32>(parameters + 0xF8, 0);
    }
}

// Stands in for the game's switch. Besides recording the call it changes the state, so a later
// tick finds the character really off or on.
void RecordSwitch(u64 character, bool off) {
    calls.switches.emplace_back(character, off);
    const u64 state = the_world->Get<u64>(character + 0x18);
    const u8 bits = the_world->Get<u8>(state + 0x20);
    // Changes only bit 0 and keeps the rest: 0x06 becomes 0x07 when switched off and 0x06 again
    // when switched on.
    the_world->Put<u8>(state + 0x20, static_cast<u8>(off ? bits | 1 : bits & ~1));
}

bool RecordBringBack(std::span<const u32> handles) {
    // The span does not own its handles, so they are copied to outlive the call.
    calls.bring_backs.emplace_back(handles.begin(), handles.end());
    return true;
}

class MemberKills : public EnemyTestBase {
protected:
    // The base set-up must run first because it makes the world that the lines below use.
    void SetUp() override {
        EnemyTestBase::SetUp();
        // Also puts kill_marks_dead back to true, so a test that cleared it does not affect the
        // next one.
        calls = {};
        the_world = world.get();
        Coop::InstallMemberKills();
        Coop::enemy_seams.bring_back = RecordBringBack;
        InSession(true);
        enemies->AddExisting(world->local());
        // With this player at the origin, a character placed on one axis is as far away as its
        // coordinate. The tests use 10 to 30 for near and 50 or 60 for far.
        enemies->MoveTo(world->local(), {0, 0, 0});
        // The prologue constant describes the start of the routine that callers expect. Tests that
        // later overwrite a byte of it expect the call to be refused.
        CoopGame::WriteRoutineStub(*game, kKillAt, reinterpret_cast<const void*>(&RecordKill), kKillPrologue,
                                   kKillUndo);
        CoopGame::WriteRoutineStub(*game, kSwitchAt, reinterpret_cast<const void*>(&RecordSwitch), kSwitchPrologue,
                                   kSwitchUndo);
    }
    void TearDown() override {
        // Cleared before the base tears down, so the stubs' pointer does not outlast the world.
        the_world = nullptr;
        EnemyTestBase::TearDown();
    }

    /// One production tick, `ms` later, with the enemy step due.
    std::string Tick(s64 ms = 100) {
        // The clock moves before the step runs, so anything stamped "now + 100" ahead of a default
        // Tick carries that tick's own time.
        clock->Advance(ms);
        // Set on every call, so each Tick asks for an enemy step however few milliseconds have
        // passed.
        Coop::enemy_step_due = true;
        ::testing::internal::CaptureStderr();
        Coop::TickPlayersOnThisMap();
        // Holds just this tick's output, which lets tests count or search lines per tick.
        return ::testing::internal::GetCapturedStderr();
    }
    /// Another member claims these kills on the party's log (none: takes them back).
    void CarolKills(std::set<u32> handles) {
        // Epoch 0 marks a log not yet started. Later calls keep the running epoch, so their
        // proposals belong to the same log.
        if (server.log.epoch == 0) {
            server.log.Start(QuillmoorCoop::WorldLogEpoch(7, 1), false);
        }
        QuillmoorCoop::WorldLogKills kills;
        // Each call states Carol's whole set, so earlier handles must be repeated to stay claimed.
        // An empty set leaves the map out altogether instead of sending an empty entry.
        if (!handles.empty()) {
            kills[kMap] = std::move(handles);
        }
        // The number rises before use, so her proposals are numbered 1, 2, 3 and none repeats an
        // earlier one.
        server.log.Propose({"carol", server.log.epoch, 7, ++carol_number, kills}, "carol");
    }
    // 1 means hidden and 0 means shown.
    u8 HiddenByte(u64 c) const { return world->Get<u8>(c + 0x28); }
    int KillsOf(u64 c) const { return static_cast<int>(std::count(calls.kills.begin(), calls.kills.end(), c)); }
    // A finished death needs both changes. A character with 0 HP but no death flag is the stuck
    // case that another test covers.
    void Dead(u64 c) {
        enemies->SetHp(c, 0);
        enemies->SetDeathFlags(c, 0x01);
    }

    u32 carol_number = 0;
};

TEST_F(MemberKills, NearIsKilledQuietlyFarIsHiddenAFreshCopyIsLeft) {
    const u64 near = enemies->AddCharacter(0x10, 0x21, 500, {30, 0, 0});
    const u64 far = enemies->AddCharacter(0x11, 0x22, 500, {50, 0, 0});
    Tick(); // both first seen at 100 ms
    // Added one tick later than the others on purpose: all three kills arrive together, so age is
    // the only thing that holds this near one back.
    const u64 fresh = enemies->AddCharacter(0x12, 0x23, 500, {0, 0, 30});
    Tick(500); // the fresh copy first seen at 600 ms
    CarolKills({0x10, 0x11, 0x12});
    const std::string log = Tick(1500); // 2100 ms: 2000 ms for the first two, 1500 ms for the fresh copy

    EXPECT_EQ(calls.kills, std::vector<u64>{near});
    EXPECT_EQ(calls.quiet_at_kill, std::vector<bool>{true}) << "noted quiet before the game's kill";
    EXPECT_TRUE(Coop::died_for_others.contains(0x10));
    EXPECT_EQ(HiddenByte(near), 0);
    EXPECT_EQ(HiddenByte(far), 1);
    // The map goes from character address to handle, and the near enemy is missing from it because
    // it was killed, not hidden.
    EXPECT_EQ(Coop::hidden, (std::map<u64, u32>{{far, 0x11}}));
    EXPECT_EQ(HiddenByte(fresh), 0);
    EXPECT_EQ(KillsOf(fresh), 0);
    EXPECT_NE(log.find("Quillmoor party: hid 1 enemies a member killed on map 0xa0b0000, 1 near died"),
              std::string::npos)
        << log;

    Tick(500); // the fresh copy is 2000 ms old
    // It stands at distance 30, so once old enough it is killed like the first near one and not
    // hidden.
    EXPECT_EQ(KillsOf(fresh), 1);
    EXPECT_EQ(KillsOf(near), 1) << "killed once";
    // ASSERT and not EXPECT, since the next line calls back(), which needs a non-empty list.
    ASSERT_FALSE(server.ticks.empty());
    EXPECT_FALSE(server.ticks.back().standing.contains(kMap) && server.ticks.back().standing.at(kMap).contains(0x10))
        << "a kill made for another member is never reported as this member's";
}

TEST_F(MemberKills, RefusedKillsFallBackToHiding) {
    const u64 not_character = enemies->AddCharacter(0x10, 0x21, 500, {30, 0, 0});
    // Replaces the first eight bytes of the character with another address inside the game, so it
    // no longer passes as a character. At distance 30 it would otherwise have been killed.
    world->Put<u64>(not_character, game->base() + 0x100);
    Tick();
    CarolKills({0x10});
    const std::string log = Tick(2000);
    EXPECT_TRUE(calls.kills.empty());
    EXPECT_EQ(HiddenByte(not_character), 1);
    EXPECT_NE(log.find("member kill"), std::string::npos) << "the refused call is logged: " << log;

    // The kill routine no longer begins as the game's: hidden instead.
    world->Put<u8>(game->base() + kKillAt, 0xE9);
    // A proper character at distance 20, so the changed kill routine is the only reason left for
    // hiding it.
    const u64 near = enemies->AddCharacter(0x11, 0x22, 500, {20, 0, 0});
    Tick();
    // Names 0x10 again, because leaving it out would take that kill back and show the first enemy.
    CarolKills({0x10, 0x11});
    Tick(2000);
    EXPECT_TRUE(calls.kills.empty());
    EXPECT_EQ(HiddenByte(near), 1);
    EXPECT_EQ(Coop::hidden.size(), 2u);
}

// At distance 10 this enemy would normally be killed. Having died and come back here beforehand is
// what turns the kill into a hide.
TEST_F(MemberKills, ALocallyRevivedEnemyIsHiddenNotKilled) {
    const u64 c = enemies->AddCharacter(0x10, 0x21, 500, {10, 0, 0});
    Tick();
    Dead(c);
    // Lets the step see the character dead before it is revived. Without a tick in between, no
    // death would have been observed.
    Tick(2000);
    enemies->SetHp(c, 500);
    enemies->SetDeathFlags(c, 0);
    Tick();
    CarolKills({0x10});
    Tick(10000); // past the hold of this member's own take-back
    EXPECT_TRUE(calls.kills.empty());
    EXPECT_EQ(HiddenByte(c), 1);
}

TEST_F(MemberKills, AStuckDeathIsFinishedAtThreeSecondsOncePerVisit) {
    // The stub must not finish the death, or the character would be dead after the first call and
    // the once-per-visit rule would go untested.
    calls.kill_marks_dead = false;
    const u64 c = enemies->AddCharacter(0x10, 0x21, 500, {10, 0, 0});
    Tick();
    clock->Advance(2000);
    enemies->SetHp(c, 0);
    {
        const std::lock_guard lock(Coop::own_hits_mutex);
        // Dated 100 ms ahead, which is when the next Tick runs. In numbers: the first tick is at
        // 100 ms, the clock then stands at 2100, and the hit and first sight of 0 HP are both at
        // 2200.
        Coop::own_damage.HitLeft(0x10, 0, Coop::SteadyMilliseconds() + 100);
    }
    CarolKills({0x10});
    Tick(); // first seen at 0 HP
    // Reaches 5100 ms, 2900 after 2200. The next default Tick reaches 5200, exactly 3000.
    Tick(2900);
    EXPECT_TRUE(calls.kills.empty()) << "2900 ms at 0 HP";
    const std::string log = Tick();
    EXPECT_EQ(calls.kills, std::vector<u64>{c}) << "3000 ms at 0 HP";
    EXPECT_NE(log.find("Quillmoor party: 0x10 sat at 0 HP without dying (death flags 0x0) after a member's kill; "
                       "the game's kill now"),
              std::string::npos)
        << log;
    Tick();
    // The character still sits at 0 HP, so the single recorded call shows that the step remembers
    // having acted.
    Tick(1000);
    EXPECT_EQ(calls.kills.size(), 1u) << "never again in the visit";

    // With the kill routine changed a stuck death is not finished.
    world->Put<u8>(game->base() + kKillAt, 0xE9);
    const u64 other = enemies->AddCharacter(0x11, 0x22, 500, {10, 0, 0});
    Tick();
    clock->Advance(2000);
    enemies->SetHp(other, 0);
    {
        const std::lock_guard lock(Coop::own_hits_mutex);
        Coop::own_damage.HitLeft(0x11, 0, Coop::SteadyMilliseconds() + 100);
    }
    CarolKills({0x10, 0x11});
    // Forty ticks of 100 ms. The first one sees 0 HP and the last comes 3900 ms later, well past
    // the 3000 ms limit, so a kill would have shown up.
    for (int i = 0; i < 40; ++i) {
        Tick();
    }
    EXPECT_EQ(calls.kills.size(), 1u);
}

TEST_F(MemberKills, ATakenBackKillShowsTheEnemyAgain) {
    // At distance 50 the kill hides the enemy, which can be undone. A near one would have been
    // killed by the game's routine.
    const u64 c = enemies->AddCharacter(0x10, 0x21, 500, {50, 0, 0});
    Tick();
    CarolKills({0x10});
    Tick(2000);
    ASSERT_EQ(HiddenByte(c), 1);
    CarolKills({});
    Tick();
    EXPECT_EQ(HiddenByte(c), 0);
    EXPECT_TRUE(Coop::hidden.empty());
}

// One near and one far character are put on a read-only page, so both the kill path and the hide
// path meet a record that cannot be written.
TEST_F(MemberKills, AnUnwritableHiddenByteLeavesTheCharacterAsItIs) {
    CoopGame::GuestPage page;
    struct Case {
        u32 handle;
        float distance;
    };
    const Case cases[] = {{0x10, 30}, {0x11, 50}};
    std::vector<u64> records;
    for (const Case& k : cases) {
        const u64 made = world->MakeCharacter({k.distance, 0, 0}, 0, 500);
        // Records are 0x400 apart and 0x3B8 bytes long, so the second begins at 0x400, clear of
        // the first one's end.
        const u64 at = page.address() + 0x400 * records.size();
        // The copy of 0x3B8 bytes just takes in the eight-byte pointer at +0x3B0. Pointers are
        // copied as they are, so the copies share the blocks of the characters they were made
        // from.
        std::memcpy(reinterpret_cast<void*>(at), reinterpret_cast<const void*>(made), 0x3B8);
        world->Put(at + 0x08, k.handle);
        enemies->AddExisting(at);
        records.push_back(at);
    }
    // Must come after the last write to the page, as the copies and handles above could not be
    // stored once it is read-only.
    page.MakeReadOnly();
    Tick();
    CarolKills({0x10, 0x11});
    Tick(2000);
    // A second step with the kills still claimed checks that a repeated attempt leaves no trace
    // either.
    Tick();
    EXPECT_TRUE(calls.kills.empty());
    EXPECT_TRUE(Coop::hidden.empty());
    EXPECT_TRUE(Coop::died_for_others.empty());
    for (const u64 at : records) {
        EXPECT_EQ(HiddenByte(at), 0);
    }
}

// All three characters are dead here and alive at the host, but only the plain one may return: one
// has a boss-sized value at +0xFC and one is claimed by Carol's kill.
TEST_F(MemberKills, BringBacksFollowTheGuard) {
    const u64 plain = enemies->AddCharacter(0x10, 0x21, 0);
    const u64 boss = enemies->AddCharacter(0x11, 0x22, 0);
    const u64 claimed = enemies->AddCharacter(0x12, 0x23, 0);
    for (const u64 c : {plain, boss, claimed}) {
        enemies->SetDeathFlags(c, 0x01);
    }
    const u64 parameters = world->Get<u64>(world->Get<u64>(boss + 0x3B0) + 0x20);
    world->Put<s32>(parameters + 0xFC, 1500);
    CarolKills({0x12});
    // The host has all three alive, shown, on and near.
    server.shown_override = QuillmoorCoop::WorldLogShown{kMap, {{0x10, 0}, {0x11, 0}, {0x12, 0}}};
    Tick();     // dead here from this watch
    Tick(2900); // 2900 ms later
    EXPECT_TRUE(calls.bring_backs.empty());
    Tick();     // 3000 ms
    EXPECT_EQ(calls.bring_backs, (std::vector<std::vector<u32>>{{0x10}}));
    Tick();
    EXPECT_EQ(calls.bring_backs.size(), 1u) << "not brought back again";
}

// A kill a room peer sends straight to this game stands here while the peer
// is on this map and its record is fresh: the enemy is hidden, and shown again
// once no fresh record names it. A peer on another map hides nothing.
TEST_F(MemberKills, ARoomPeersDirectKillOnThisMapHidesTheEnemyWhileItsRecordIsFresh) {
    const u64 far = enemies->AddCharacter(0x10, 0x21, 500, {50, 0, 0});
    const u64 other = enemies->AddCharacter(0x11, 0x22, 500, {0, 0, 50});
    Tick();
    Tick(2100); // no fresh copies any more
    SetBoard({{"bob", kMap}, {"cid", kOtherMap}});
    const u32 bobs[] = {0x10};
    const u32 cids[] = {0x11};
    // Both peers send the same kind of record about equally distant enemies, so the map each peer
    // is on is the only thing that separates the outcomes.
    server.frames = {
        {Core::Quillmoor::kCoopFrameDirectKills, Core::Quillmoor::EncodeDirectKills("bob", bobs), {0x7F000002, 1}, "",
         "bob"},
        {Core::Quillmoor::kCoopFrameDirectKills, Core::Quillmoor::EncodeDirectKills("cid", cids), {0x7F000003, 2}, "",
         "cid"},
    };
    Tick();
    EXPECT_EQ(HiddenByte(far), 1) << "Bob, on this map, killed it";
    EXPECT_EQ(HiddenByte(other), 0) << "Cid is on another map";
    Tick(1000);
    EXPECT_EQ(HiddenByte(far), 1) << "the record is 1000 ms old";
    // Now 2100 ms after the tick that first hid the enemy. The test places the end of freshness
    // between 1000 and 2100 ms without fixing it more closely.
    Tick(1100);
    EXPECT_EQ(HiddenByte(far), 0) << "no fresh record names it: shown again";
}

TEST_F(MemberKills, AGuestWhoseHostMovedHoldsBringBacksAndLogsTwentyLines) {
    const u64 c = enemies->AddCharacter(0x10, 0x21, 0);
    enemies->SetDeathFlags(c, 0x01);
    server.shown_override = QuillmoorCoop::WorldLogShown{kMap, {{0x10, 0}}};
    Tick();
    // The enemy has been dead long enough for a bring-back, so from here the host's recent move is
    // what holds it.
    clock->Advance(3000);
    int lines = 0;
    for (int i = 0; i < 25; ++i) {
        // Set again before each tick so that the tick always sees a move exactly 10000 ms old. The
        // logged text then stays identical, and the count of 20 out of 25 shows the cap.
        Coop::session_host_moved_ms = Coop::SteadyMilliseconds() + 100 - 10000;
        lines += CountOf(Tick(), "Quillmoor party: 1 bring-backs held, the session host moved 10000 ms ago");
    }
    EXPECT_EQ(lines, 20);
    EXPECT_TRUE(calls.bring_backs.empty());
}

// Each report is tried with one enemy dead past the 3000 ms wait and one alive, so wrongly
// applying it could show as a bring-back, a switch or a hide.
TEST_F(MemberKills, ABadHostReportChangesNothing) {
    struct Case {
        const char* name;
        QuillmoorCoop::WorldLogShown report;
    };
    const Case cases[] = {
        {"another map", {kOtherMap, {{0x10, 0}}}},
        {"map 0", {0, {{0x10, 0}}}},
        {"handles this game does not have", {kMap, {{0x99, 0}, {0x98, 0x08}}}},
    };
    const u64 c = enemies->AddCharacter(0x10, 0x21, 0);
    enemies->SetDeathFlags(c, 0x01);
    const u64 alive = enemies->AddCharacter(0x11, 0x22, 500, {50, 0, 0});
    Tick();
    clock->Advance(3000);
    for (const Case& k : cases) {
        server.shown_override = k.report;
        Tick();
        Tick();
        EXPECT_TRUE(calls.bring_backs.empty()) << k.name;
        EXPECT_TRUE(calls.switches.empty()) << k.name;
        EXPECT_EQ(HiddenByte(alive), 0) << k.name;
        EXPECT_TRUE(Coop::hidden.empty()) << k.name;
        EXPECT_TRUE(Coop::guest_hidden_here.empty()) << k.name;
    }
}

// ---- Shown characters following the host -------------------------------------

class ShownState : public MemberKills {
protected:
    // Writes the byte directly and not through the stub, so calls.switches still lists just what
    // the step itself did.
    void SwitchedOff(u64 c, bool off) {
        const u64 state = world->Get<u64>(c + 0x18);
        world->Put<u8>(state + 0x20, off ? 1 : 0);
    }
    // Sets the u16 at +0x114 of the block behind +0x58 to 2, the bit that IsHitsOff tests.
    void HitsOff(u64 c) {
        const u64 collision = world->Get<u64>(c + 0x58);
        world->Put<u16>(collision + 0x114, 2);
    }
    bool IsHitsOff(u64 c) const { return (world->Get<u16>(world->Get<u64>(c + 0x58) + 0x114) & 2) != 0; }
    // Counts exact pairs, so switching a character off and switching it on are told apart.
    int SwitchesOf(u64 c, bool off) const {
        return static_cast<int>(std::count(calls.switches.begin(), calls.switches.end(), std::pair{c, off}));
    }
};

TEST_F(ShownState, TheHostPostsNothingForEightSecondsAfterItsWorldChanged) {
    // Replaces the guest session from SetUp, because this test needs the game to act as the host.
    InSession(false);
    const u64 near = enemies->AddCharacter(0x10, 0x21, 500, {10, 0, 0});
    const u64 far = enemies->AddCharacter(0x11, 0x22, 500, {60, 0, 0});
    const u64 dead = enemies->AddCharacter(0x12, 0x23, 500, {10, 0, 0});
    const u64 boss = enemies->AddCharacter(0x13, 0x24, 500, {10, 0, 0});
    world->Put<s32>(world->Get<u64>(world->Get<u64>(boss + 0x3B0) + 0x20) + 0xFC, 2000);
    Dead(dead);
    Dead(boss);
    HitsOff(near);
    (void)far;
    Coop::world_changed_ms = Coop::SteadyMilliseconds();
    // 79 ticks of 100 ms end at 7900 ms, and the single Tick after them lands on 8000.
    for (int i = 0; i < 79; ++i) {
        Tick();
    }
    EXPECT_TRUE(server.posted_shown.empty()) << "7900 ms after the change";
    Tick();
    ASSERT_EQ(server.posted_shown.size(), 1u) << "8000 ms after the change";
    using QuillmoorCoop::CharacterShown;
    // Each row after the handle differs by one cause: hits off sets the last field, distance 60
    // the third, and a finished death the fourth.
    const std::vector<CharacterShown> expected = {
        {0x10, false, false, false, false, true},
        {0x11, false, false, true, false, false},
        {0x12, false, false, false, true, false},
        {0x13, false, false, false, false, false}, // a boss-sized death is not posted dead
    };
    EXPECT_EQ(server.posted_shown[0], (std::pair{kMap, expected}));
    EXPECT_EQ(server.log.shown.map, kMap) << "on the party's log";
    EXPECT_EQ(server.log.shown.shown.at(0x12) & QuillmoorCoop::kShownDeadBit, QuillmoorCoop::kShownDeadBit);
    // local_shown is read under its mutex, which stays held until the end of the test.
    const std::lock_guard lock(Coop::shown_board_mutex);
    EXPECT_EQ(Coop::local_shown.map, kMap);
    EXPECT_EQ(Coop::local_shown.payload, QuillmoorCoop::EncodeShownCharacters(expected));
}

TEST_F(ShownState, AWantedSwitchOnWaitsTwoSecondsUnlessThisGuestSwitchedItOff) {
    const u64 waits = enemies->AddCharacter(0x10, 0x21, 500, {10, 0, 0});
    const u64 mine = enemies->AddCharacter(0x11, 0x22, 500, {10, 0, 0});
    SwitchedOff(waits, true);
    server.shown_override = QuillmoorCoop::WorldLogShown{kMap, {{0x10, 0}, {0x11, 0x02}}};
    // Starts the two-second wait at 100 ms on the clock. The ticks below fall at 200, 2000 and
    // 2100 ms, so the switch-on is due at the last one.
    Tick();
    EXPECT_EQ(SwitchesOf(mine, true), 1) << "a switch-off goes at once";
    EXPECT_TRUE(Coop::guest_switched_off.contains(0x11));
    EXPECT_EQ(SwitchesOf(waits, false), 0);
    server.shown_override = QuillmoorCoop::WorldLogShown{kMap, {{0x10, 0}, {0x11, 0}}};
    // Works because the stub really set the off bit in the previous tick, so there is something to
    // switch back on.
    Tick();
    EXPECT_EQ(SwitchesOf(mine, false), 1) << "switched off by this guest: on at once";
    EXPECT_FALSE(Coop::guest_switched_off.contains(0x11));
    Tick(1800); // 1900 ms after first wanted
    EXPECT_EQ(SwitchesOf(waits, false), 0);
    Tick(); // 2000 ms
    EXPECT_EQ(SwitchesOf(waits, false), 1);
}

TEST_F(ShownState, TheGuestsOwnCharactersAreRestoredAndNeverFollow) {
    const u64 own = enemies->AddCharacter(0x10, 0x21, 500, {10, 0, 0});
    enemies->NameEntity(own, 2100215);
    world->Put<u8>(own + 0x28, 1);
    SwitchedOff(own, true);
    // The character starts hidden, switched off and listed in both sets, as if it had followed the
    // host. The report of 0x03 asks for the same state again, so a restored character shows that
    // the report was not followed.
    Coop::guest_hidden_here.insert(0x10);
    Coop::guest_switched_off.insert(0x10);
    server.shown_override = QuillmoorCoop::WorldLogShown{kMap, {{0x10, 0x03}}};
    Tick();
    // 3000 ms exceeds the two-second wait for a switch-on, so a delayed one would have happened
    // too.
    Tick(3000);
    EXPECT_EQ(HiddenByte(own), 0);
    EXPECT_EQ(SwitchesOf(own, false), 1);
    EXPECT_EQ(SwitchesOf(own, true), 0);
    EXPECT_FALSE(Coop::ChangedLikeTheHost(0x10));
}

TEST_F(ShownState, CharactersHiddenForAKillAreNeverShownSwitchedOrGivenHits) {
    const u64 c = enemies->AddCharacter(0x10, 0x21, 500, {50, 0, 0});
    Tick();
    CarolKills({0x10});
    Tick(2000);
    ASSERT_EQ(Coop::hidden.count(c), 1u);
    SwitchedOff(c, true);
    HitsOff(c);
    // A report of 0 asks for shown, on and hittable, the opposite of the state set up above. The
    // kill must outrank it.
    server.shown_override = QuillmoorCoop::WorldLogShown{kMap, {{0x10, 0}}};
    // 3000 ms of ticks, longer than the two-second switch-on wait, so a merely delayed change
    // would be caught.
    for (int i = 0; i < 30; ++i) {
        Tick();
    }
    EXPECT_EQ(HiddenByte(c), 1);
    EXPECT_TRUE(calls.switches.empty());
    EXPECT_TRUE(IsHitsOff(c));
}

TEST_F(ShownState, AFarCharacterKeepsItsLastNearState) {
    const u64 c = enemies->AddCharacter(0x10, 0x21, 500, {10, 0, 0});
    server.shown_override = QuillmoorCoop::WorldLogShown{kMap, {{0x10, 0x01}}};
    const std::string log = Tick();
    EXPECT_EQ(HiddenByte(c), 1);
    EXPECT_NE(log.find("Quillmoor party: characters as the host has them on map 0xa0b0000: hid 1, showed 0: 0x10"),
              std::string::npos)
        << log;
    // 0x04 marks the character as far from the host and carries no hidden bit. Read as a plain
    // state it would show the enemy, but far reports do not change it.
    server.shown_override = QuillmoorCoop::WorldLogShown{kMap, {{0x10, 0x04}}};
    Tick();
    Tick();
    EXPECT_EQ(HiddenByte(c), 1) << "far: the last near state stands";
    server.shown_override = QuillmoorCoop::WorldLogShown{kMap, {{0x10, 0x00}}};
    Tick();
    EXPECT_EQ(HiddenByte(c), 0);
}

// ---- Story removals, a lone guest's characters, the undo on a map change ------

class StoryRemovals : public ShownState {
protected:
    /// The story removed these characters at a load 20 s ago: the map remembers them.
    std::string Remember(std::span<const u64> characters) {
        // With a load this old, the hidden bytes seen by the tick below are taken as story
        // removals.
        Coop::world_loaded_ms = Coop::SteadyMilliseconds() - 20000;
        for (const u64 c : characters) {
            world->Put<u8>(c + 0x28, 1);
        }
        const std::string log = Tick();
        // Shown again after the tick, so the next load starts with the characters present and the
        // remembered removal is all that can hold them.
        for (const u64 c : characters) {
            world->Put<u8>(c + 0x28, 0);
        }
        return log;
    }
    // The default Tick that follows then runs exactly at the load time, which is why the log reads
    // 0.0 s.
    void FreshLoad() { Coop::world_loaded_ms = Coop::SteadyMilliseconds() + 100; }
    // Fills two values in the same record behind +0x18 that holds the off bit at +0x20.
    void SwitchRecord(u64 c, s32 at_10, s32 at_14) {
        const u64 record = world->Get<u64>(c + 0x18);
        world->Put<s32>(record + 0x10, at_10);
        world->Put<s32>(record + 0x14, at_14);
    }
    // The host's map is set in the server and on the board together, so the two sources agree. The
    // call also renews the board, which counts for nothing when too old.
    void HostOn(u32 map) {
        server.host_map = map;
        SetBoard({{"guest", kMap}, {"host", map}});
    }
};

TEST_F(StoryRemovals, ARememberedCharacterIsHeldOffUntilTheStoryHidesItOrTwentySeconds) {
    const u64 hidden_later = enemies->AddCharacter(0x10, 0x21);
    const u64 never_hidden = enemies->AddCharacter(0x11, 0x22);
    const u64 both[] = {hidden_later, never_hidden};
    std::string log = Remember(both);
    EXPECT_NE(log.find("Quillmoor party: the story removed 2 characters on map 0xa0b0000"), std::string::npos)
        << log;
    FreshLoad();
    log = Tick();
    EXPECT_EQ(SwitchesOf(hidden_later, true), 1);
    EXPECT_EQ(SwitchesOf(never_hidden, true), 1);
    EXPECT_NE(log.find("Quillmoor party: story removals held on map 0xa0b0000 until the story runs (off, +on, "
                       "=handed over): 0x10 0x11 (0.0 s after the load)"),
              std::string::npos)
        << log;

    world->Put<u8>(hidden_later + 0x28, 1); // the story runs 8 s after the load
    log = Tick(8000);
    EXPECT_EQ(SwitchesOf(hidden_later, false), 1);
    EXPECT_NE(log.find(": +0x10 (8.0 s after the load)"), std::string::npos) << log;
    // Clock since the load: 0, 8000, 19900, then 20000 at the next tick, where the hold ends
    // although the story never hid this one.
    Tick(11900); // 19900 ms after the hold began
    EXPECT_EQ(SwitchesOf(never_hidden, false), 0);
    log = Tick();
    EXPECT_EQ(SwitchesOf(never_hidden, false), 1) << "20000 ms after the hold began";
    EXPECT_NE(log.find(": +0x11 ("), std::string::npos) << log;
}

TEST_F(StoryRemovals, ForgottenRemovalsLogOnceAndHoldNothing) {
    const u64 c = enemies->AddCharacter(0x10, 0x21);
    const u64 one[] = {c};
    Remember(one);
    Coop::ForgetStoryRemovals();
    FreshLoad();
    // The two calls may run in either order, which does not matter because they are the same and
    // only the total count is checked. Two ticks are needed to show that the line is not repeated.
    const std::string log = Tick() + Tick();
    EXPECT_EQ(CountOf(log, "Quillmoor party: story removals forgotten (another save)"), 1) << log;
    EXPECT_TRUE(calls.switches.empty());
}

TEST_F(StoryRemovals, ALoneGuestSwitchesOffItsHiddenCharactersUntilTheHostReturns) {
    struct Case {
        u32 handle;
        bool hidden;
        s32 at_10;
        s32 at_14;
        bool switched_off;
    };
    // The first row meets all three conditions: hidden, +0x10 above 0 and +0x14 equal to 0. Each
    // other row breaks exactly one.
    const Case cases[] = {
        {0x10, true, 1, 0, true},
        {0x11, true, 1, 5, false}, // + 0x14 not 0
        {0x12, true, 0, 0, false}, // + 0x10 not above 0
        {0x13, false, 1, 0, false},
    };
    std::vector<u64> characters;
    for (const Case& k : cases) {
        const u64 c = enemies->AddCharacter(k.handle, k.handle + 0x10);
        world->Put<u8>(c + 0x28, k.hidden ? 1 : 0);
        SwitchRecord(c, k.at_10, k.at_14);
        characters.push_back(c);
    }
    HostOn(kOtherMap);
    std::string log;
    // Three passes with the same situation check that the switch and its log line come once and
    // not on each tick.
    for (int i = 0; i < 3; ++i) {
        log += Tick();
        HostOn(kOtherMap);
    }
    for (std::size_t i = 0; i < characters.size(); ++i) {
        EXPECT_EQ(SwitchesOf(characters[i], true), cases[i].switched_off ? 1 : 0) << std::hex << cases[i].handle;
    }
    EXPECT_EQ(CountOf(log, "Quillmoor party: this lone guest's hidden characters its game kept loaded on map "
                           "0xa0b0000: off 0x10 | on"),
              1)
        << log;

    HostOn(kMap);
    log = Tick();
    EXPECT_EQ(SwitchesOf(characters[0], false), 1) << "the host is back";
    EXPECT_NE(log.find("kept loaded on map 0xa0b0000: off | on 0x10"), std::string::npos) << log;
}

TEST_F(StoryRemovals, AMapChangeUndoesTheGuestsChangesAndEmptiesBothSets) {
    const u64 hidden_here = enemies->AddCharacter(0x10, 0x21);
    const u64 switched_here = enemies->AddCharacter(0x11, 0x22);
    // Lets the step see the first map, so that the later Play counts as a change of map.
    Tick();
    world->Put<u8>(hidden_here + 0x28, 1);
    SwitchedOff(switched_here, true);
    Coop::guest_hidden_here.insert(0x10);
    Coop::guest_switched_off.insert(0x11);
    // The sets and bytes above stand for changes made on the old map, and the next tick must undo
    // them before both sets are emptied.
    Play(kOtherMap);
    std::string log = Tick();
    EXPECT_EQ(HiddenByte(hidden_here), 0);
    EXPECT_EQ(SwitchesOf(switched_here, false), 1);
    EXPECT_NE(log.find("Quillmoor party: map 0xc0d0000: showed 1 and switched on 1 characters this guest had changed "
                       "to match the host"),
              std::string::npos)
        << log;
    EXPECT_TRUE(Coop::guest_hidden_here.empty());
    EXPECT_TRUE(Coop::guest_switched_off.empty());

    // Nothing changed: nothing logged, both sets still emptied.
    Coop::guest_hidden_here.insert(0x10);
    // Both characters were already restored by the first change, so there is no work to report,
    // yet stale handles must not be carried to the next map.
    Coop::guest_switched_off.insert(0x11);
    Play(kMap);
    log = Tick();
    EXPECT_EQ(CountOf(log, "characters this guest had changed"), 0) << log;
    EXPECT_TRUE(Coop::guest_hidden_here.empty());
    EXPECT_TRUE(Coop::guest_switched_off.empty());
}

// ---- Host away ---------------------------------------------------------------

TEST_F(StoryRemovals, TheHostIsAwayOnlyInASessionOnAUsableMapWithAFreshBoard) {
    struct Case {
        const char* name;
        bool session;
        u32 map;
        s64 board_age_ms;
        bool away;
    };
    const Case cases[] = {
        {"host elsewhere, fresh board", true, kMap, 0, true},
        {"board 3100 ms old", true, kMap, 3100, false},
        {"outside a session", false, kMap, 0, false},
        {"map 0", true, 0, 0, false},
        {"map 0xffffffff", true, 0xFFFFFFFF, 0, false},
    };
    for (const Case& k : cases) {
        // Every case sets its session anew, since the case before may have left one or ended it.
        if (k.session) {
            InSession(true);
        } else {
            OutOfSession();
        }
        Play(k.map);
        server.host_map = kOtherMap;
        SetBoard({{"guest", k.map}, {"host", kOtherMap}}, k.board_age_ms);
        EXPECT_EQ(Coop::HostAwayFromMyMap(), k.away) << k.name;
        EXPECT_EQ(Coop::HostAwayFromThisMap(), k.away) << k.name;
    }
}

TEST_F(StoryRemovals, TheSwitchIsCalledOnlyForACharacterWithASwitchRecordAndTheGamesRoutine) {
    struct Case {
        const char* name;
        // A plain function pointer, which the lambdas below can convert to because they capture
        // nothing.
        void (*spoil)(CoopGame::SyntheticWorld& world, CoopGame::MappedGame& game, u64 c);
        bool called;
    };
    const Case cases[] = {
        {"a character", [](CoopGame::SyntheticWorld&, CoopGame::MappedGame&, u64) {}, true},
        {"not a character",
         [](CoopGame::SyntheticWorld& w, CoopGame::MappedGame& g, u64 c) { w.Put<u64>(c, g.base() + 0x100); }, false},
        {"no switch record", [](CoopGame::SyntheticWorld& w, CoopGame::MappedGame&, u64 c) { w.Put<u64>(c + 0x18, 0); },
         false},
        {"a switch record below 0x10000",
         [](CoopGame::SyntheticWorld& w, CoopGame::MappedGame&, u64 c) { w.Put<u64>(c + 0x18, 0xFFFF); }, false},
        {"the routine changed",
         [](CoopGame::SyntheticWorld& w, CoopGame::MappedGame& g, u64) { w.Put<u8>(g.base() + kSwitchAt + 7, 0x90); },
         false},
    };
    u32 handle = 0x10;
    // The cases share one game and nothing is restored between them, so the one that overwrites
    // the routine has to stay last. Its offset of 7 is the final byte of the eight-byte prologue,
    // which shows that the whole prologue is compared.
    for (const Case& k : cases) {
        const u64 c = enemies->AddCharacter(handle++, 0x21);
        k.spoil(*world, *game, c);
        calls.switches.clear();
        EXPECT_EQ(Coop::SetCharacterDisabled(c, true), k.called) << k.name;
        EXPECT_EQ(calls.switches.size(), k.called ? 1u : 0u) << k.name;
    }
}

TEST_F(StoryRemovals, TheSessionHostsMoveIsNotedWhenItsPostedMapChanges) {
    server.host_map = kOtherMap;
    // The first map only sets what later maps are compared with. Taking it for a move would hold
    // bring-backs from the start of a session.
    Tick();
    EXPECT_EQ(Coop::session_host_moved_ms.load(), 0) << "the first map heard is no move";
    server.host_map = kMap;
    Tick(500);
    EXPECT_EQ(Coop::session_host_moved_ms.load(), Coop::SteadyMilliseconds());
}

TEST_F(ShownState, OnTheAmbushMapAFarGoneCharacterIsSwitchedOffOnlyInASlotWhoseFlagIsOn) {
    constexpr u32 kAmbushMap = 0x16000000;
    // 128 bytes give 1024 bits, enough for the 1000 flags of a group. Flags count from the top
    // bit, so 0x80 in byte 0 turns on the group's first flag and leaves the second off.
    std::vector<u8> bytes(128);
    bytes[0] = 0x80; // flag 12204000 on, 12204001 off
    CoopGame::FakeFlagManager flags(*game, *world, 1000, 128, {{12204, {bytes}}});
    Play(kAmbushMap);
    struct Case {
        u32 handle;
        u32 entity_id;
        bool switched_off;
    };
    const Case cases[] = {
        {0x10, 2200500, true},  // slot flag on
        {0x11, 2200501, false}, // slot flag off
        {0x12, 2100100, false}, // no ambush slot
    };
    std::vector<u64> characters;
    QuillmoorCoop::WorldLogShown report{kAmbushMap, {}};
    for (const Case& k : cases) {
        // Near this player at distance 10. The "far" in the report is about the host's distance,
        // so it is not this player's position that decides.
        const u64 c = enemies->AddCharacter(k.handle, k.handle + 0x10, 500, {10, 0, 0});
        enemies->NameEntity(c, k.entity_id);
        characters.push_back(c);
        report.shown[k.handle] = 0x04 | 0x01; // far from the host and hidden there
    }
    server.shown_override = report;
    Tick();
    for (std::size_t i = 0; i < characters.size(); ++i) {
        EXPECT_EQ(SwitchesOf(characters[i], true), cases[i].switched_off ? 1 : 0) << std::hex << cases[i].handle;
    }

    // Elsewhere the same report switches nothing off.
    calls.switches.clear();
    // Reuses the entity id and the 0x05 report that led to a switch-off above, so the map is what
    // makes the difference.
    const u64 elsewhere = enemies->AddCharacter(0x20, 0x30, 500, {10, 0, 0});
    enemies->NameEntity(elsewhere, 2200500);
    Play(kMap);
    server.shown_override = QuillmoorCoop::WorldLogShown{kMap, {{0x20, 0x05}}};
    Tick();
    EXPECT_EQ(SwitchesOf(elsewhere, true), 0);
}

} // namespace member_kills_test
} // namespace
} // namespace EnemyTest
