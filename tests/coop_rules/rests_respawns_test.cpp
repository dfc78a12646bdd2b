// Lamp rests, respawns and bring-backs, the party controller on nanosecond
// time points, and the sequences of game routines (placement, revive in
// place, summon search, lamp refresh) with fakes that record their calls.

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/rules/lamp_rests.h"
#include "model/rules/party_controller.h"
#include "model/rules/placement.h"
#include "model/rules/respawn_rules.h"

namespace {
namespace rests_respawns_test {

using namespace Core::Quillmoor;
using Point = std::array<float, 3>;

// ---- lamp rests ------------------------------------------------------------------

LampRest Rest(std::string member, s32 lamp, std::optional<Point> at) {
    // A missing position is stored as zeros with the flag off, so two rests without a position
    // compare equal and a real rest at the origin stays distinct from them.
    return {std::move(member), lamp, at.value_or(Point{}), at.has_value()};
}

// Use returns true when it ends a rest, so both starting one and switching lamps give false. Tick
// returns the lamp for as long as the rest lasts and ends it when the player walks off or the
// session stops.
TEST(LampRestState, UseRestJoinAndLeave) {
    LampRestState state;
    EXPECT_FALSE(state.Use(7, {1, 0, 0}));
    EXPECT_EQ(state.Tick(Point{1, 0, 0}, true), 7);
    EXPECT_EQ(state.JoinablePosition(), (Point{1, 0, 0}));
    EXPECT_FALSE(state.Use(8, {2, 0, 0})); // another lamp moves the rest
    EXPECT_EQ(state.lamp, 8);
    EXPECT_TRUE(state.Use(8, {2, 0, 0})); // the same lamp again ends it
    EXPECT_FALSE(state.resting);
    EXPECT_EQ(state.Tick(Point{2, 0, 0}, true), std::nullopt);

    state.Rest(7, {0, 0, 0});
    // The distance is measured from where the rest began and the limit of 4 is inclusive: 4.0
    // keeps the rest, 4.01 ends it.
    EXPECT_EQ(state.Tick(Point{4.0f, 0, 0}, true), 7);
    EXPECT_EQ(state.Tick(std::nullopt, true), 7); // no position keeps it
    EXPECT_EQ(state.Tick(Point{4.01f, 0, 0}, true), std::nullopt);
    // The previous rest has just ended, so a new one is needed to show that leaving the session
    // ends it even with the player standing still.
    state.Rest(7, {0, 0, 0});
    EXPECT_EQ(state.Tick(Point{0, 0, 0}, false), std::nullopt); // out of a party session
}

TEST(LampRestState, JoinsTheFirstRestWithin2Point5AndNeverChains) {
    // Each entry tests one rule from the origin: a is at distance 0 but has lamp 0, b has no
    // position, c is just too far at 2.6, d sits exactly on the inclusive limit of 2.5, and e is
    // nearer but comes later.
    const std::vector<LampRest> board{Rest("a", 0, Point{0, 0, 0}), Rest("b", 5, std::nullopt),
                                      Rest("c", 6, Point{0, 2.6f, 0}), Rest("d", 9, Point{0, 0, 2.5f}),
                                      Rest("e", 3, Point{0, 0, 1})};
    LampRestState state;
    EXPECT_FALSE(state.JoinNearby(board, std::nullopt));
    EXPECT_TRUE(state.JoinNearby(board, Point{0, 0, 0}));
    EXPECT_EQ(state.lamp, 9); // the first in board order, not the nearest
    // The joined rest takes over the position of the rest on the board, not that of the player who
    // joined.
    EXPECT_EQ(state.position, (Point{0, 0, 2.5f}));
    EXPECT_TRUE(state.joined);
    // A joined rest offers no position to others. If it did, players could join one another in
    // steps of 2.5 and end up resting far from the lamp.
    EXPECT_EQ(state.JoinablePosition(), std::nullopt);
    EXPECT_FALSE(state.JoinNearby(board, Point{0, 0, 1})); // already resting

    LampRestState own;
    own.Rest(9, {0, 0, 2.5f});
    EXPECT_EQ(own.JoinablePosition(), (Point{0, 0, 2.5f}));
    EXPECT_FALSE(LampRestState{}.JoinNearby(std::vector{Rest("a", 0, Point{0, 0, 0}), Rest("b", 4, Point{0, 0, 2.51f})},
                                            Point{0, 0, 0}));
}

// Tick takes the player's own lamp, the party size and the board. It fires on the change from not
// all resting to all resting, so staying gathered stays quiet until somebody leaves the lamp or
// the own rest ends.
TEST(LampRestCoordinator, FiresOncePerGathering) {
    LampRestCoordinator coordinator;
    const std::vector<LampRest> three{Rest("a", 7, {}), Rest("b", 7, {}), Rest("c", 7, {})};
    const std::vector<LampRest> two{Rest("a", 7, {}), Rest("b", 8, {}), Rest("c", 7, {})};
    EXPECT_FALSE(coordinator.Tick(7, 3, two));
    EXPECT_TRUE(coordinator.Tick(7, 3, three));
    EXPECT_TRUE(coordinator.all_resting);
    EXPECT_FALSE(coordinator.Tick(7, 3, three));
    // Member b is at lamp 8 now, which breaks the gathering and lets the next complete one fire.
    EXPECT_FALSE(coordinator.Tick(7, 3, two));
    EXPECT_TRUE(coordinator.Tick(7, 3, three));
    EXPECT_FALSE(coordinator.Tick(std::nullopt, 3, three));
    // Three rests at the lamp satisfy a party of 2, so more rests than members still count as
    // complete.
    EXPECT_TRUE(coordinator.Tick(7, 2, three));

    LampRestCoordinator alone;
    // A party of one does not fire, even with three matching rests on the board.
    EXPECT_FALSE(alone.Tick(7, 1, three));
    EXPECT_FALSE(alone.Tick(7, 1, three));
}

// The fakes are plain functions passed as pointers and cannot capture anything, so they share this
// log. A test must clear it before checking the calls, or it sees those of an earlier step.
std::vector<std::string> g_calls;

QM_GAME_CALL void Heal() { g_calls.push_back("heal"); }
QM_GAME_CALL void Restock() { g_calls.push_back("restock"); }
QM_GAME_CALL void WorldStep() { g_calls.push_back("world_step"); }
QM_GAME_CALL void ReadRespawnState() { g_calls.push_back("read_respawn_state"); }

TEST(LampRestCalls, RefreshRunsAllFourInOrderOrNone) {
    g_calls.clear();
    LampRestCalls calls{Heal, Restock, WorldStep, ReadRespawnState};
    EXPECT_TRUE(RefreshAtLamp(calls));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"heal", "restock", "world_step", "read_respawn_state"}));
    for (int missing = 0; missing < 4; ++missing) {
        g_calls.clear();
        LampRestCalls partial = calls;
        // These point into the copy made in this round, so clearing one by index leaves the full
        // table intact for the next round. Whichever routine is missing, the check has to come
        // before the first call, or the log would hold a partial sequence.
        LampRestCalls::Routine* routines[] = {&partial.heal, &partial.restock, &partial.world_step,
                                              &partial.read_respawn_state};
        *routines[missing] = nullptr;
        EXPECT_FALSE(RefreshAtLamp(partial)) << missing;
        EXPECT_TRUE(g_calls.empty()) << missing;
    }
}

TEST(LampRestTexts, UpdatesAndTheBoard) {
    // Lamp 0 means no rest to join, so the position is dropped from the text even when one is
    // given.
    EXPECT_EQ(EncodeLampRestUpdate("a1b2", 0, Point{1, 2, 3}), "a1b2 0");
    EXPECT_EQ(EncodeLampRestUpdate("a1b2", -3, Point{1.5f, -0.25f, 1e-7f}), "a1b2 -3 1.5 -0.25 1e-07");
    EXPECT_EQ(EncodeLampRestUpdate("a1b2", 2102950, std::nullopt), "a1b2 2102950");

    // Covers a blank line, which is skipped, an entry without position, a negative lamp and the
    // largest s32.
    const auto board = ParseLampRestBoard("a1b2 7\n\nc3 -3 1.5 -0.25 1e-07\nd4 2147483647 0 0 0");
    ASSERT_TRUE(board);
    EXPECT_EQ(*board, (std::vector<LampRest>{Rest("a1b2", 7, std::nullopt), Rest("c3", -3, Point{1.5f, -0.25f, 1e-7f}),
                                             Rest("d4", 2147483647, Point{0, 0, 0})}));
    EXPECT_EQ(ParseLampRestBoard(""), std::vector<LampRest>{});
    // An entry has either no coordinates or exactly three. A missing member, doubled spaces, a
    // plus sign, a lamp beyond s32, a float out of range such as 1e39 and inf are all refused. The
    // last case shows that one bad line rejects the whole board, including its good lines.
    for (const char* bad : {"a1b2 7 1", "a1b2 7 1 2", "a1b2", " 7", "a1b2  7", "a1b2 7 1 2 3 4", "a1b2 x",
                            "a1b2 +7", "a1b2 2147483648", "a1b2 7 1 2 z", "a1b2 7 1 2 1e39", "a1b2 7 1 2 inf",
                            "ok 1\na1b2 7 1 2"}) {
        EXPECT_EQ(ParseLampRestBoard(bad), std::nullopt) << bad;
    }
    // A single trailing space is tolerated, unlike a leading or doubled one.
    EXPECT_TRUE(ParseLampRestBoard("a1b2 7 "));
}

// ---- respawns and bring-backs ------------------------------------------------------

RespawnCandidate Dead() {
    // Only hp and max_hp are set, so a test can change one field and know that it alone caused the
    // different answer.
    RespawnCandidate c;
    c.hp = 0;
    c.max_hp = 100;
    return c;
}

TEST(Respawn, WhichDeadCharactersComeBack) {
    EXPECT_TRUE(LeftDeadByItsSave(Dead()));
    // These four bits add up to 0x27, and each blocks the respawn alone. The 0xD8 below is the
    // other four bits of the byte, which must not block it even when all are set.
    for (const u8 flags : {0x01, 0x02, 0x04, 0x20}) {
        RespawnCandidate c = Dead();
        c.death_flags = flags;
        EXPECT_FALSE(LeftDeadByItsSave(c)) << int{flags};
    }
    RespawnCandidate other_bits = Dead();
    other_bits.death_flags = 0xD8;
    EXPECT_TRUE(LeftDeadByItsSave(other_bits));
    RespawnCandidate disabled = Dead();
    disabled.disabled = true;
    EXPECT_FALSE(LeftDeadByItsSave(disabled));
    // This overrides the disabled flag: a character disabled the way the host has it still counts
    // as left dead.
    disabled.changed_like_host = true;
    EXPECT_TRUE(LeftDeadByItsSave(disabled));
    RespawnCandidate byte40 = Dead();
    byte40.byte_40_set = true;
    EXPECT_FALSE(LeftDeadByItsSave(byte40));
    RespawnCandidate no_max = Dead();
    // Without a maximum, 0 hp says nothing about being dead.
    no_max.max_hp = 0;
    EXPECT_FALSE(LeftDeadByItsSave(no_max));
    RespawnCandidate alive = Dead();
    alive.hp = 1;
    EXPECT_FALSE(LeftDeadByItsSave(alive));

    RespawnCandidate remembered = byte40;
    remembered.remembered = true;
    // Each kind has its own test. Respawning wants a dead character and the last argument, and
    // ignores byte_40_set. LeftBySave follows LeftDeadByItsSave whatever the last argument is.
    // Remembered goes by the remembered flag. A kind outside the enum respawns nobody.
    EXPECT_TRUE(RespawnsInWorldRespawn(WorldRespawnKind::Respawning, byte40, true));
    EXPECT_FALSE(RespawnsInWorldRespawn(WorldRespawnKind::Respawning, byte40, false));
    EXPECT_FALSE(RespawnsInWorldRespawn(WorldRespawnKind::Respawning, alive, true));
    EXPECT_TRUE(RespawnsInWorldRespawn(WorldRespawnKind::LeftBySave, Dead(), false));
    EXPECT_FALSE(RespawnsInWorldRespawn(WorldRespawnKind::LeftBySave, byte40, true));
    EXPECT_TRUE(RespawnsInWorldRespawn(WorldRespawnKind::Remembered, remembered, false));
    EXPECT_FALSE(RespawnsInWorldRespawn(WorldRespawnKind::Remembered, Dead(), true));
    EXPECT_FALSE(RespawnsInWorldRespawn(static_cast<WorldRespawnKind>(3), remembered, true));

    // With a nonzero third argument, the bits of 0x40024000 come from the first value and all
    // others from the second. Ones then zeros give just the mask; zeros then ones give everything
    // but the mask. With 0 as the third argument nothing is carried over from the first.
    EXPECT_EQ(RestoreScriptFlagsAfterRespawn(~u64{0}, 0, 5), 0x40024000u);
    EXPECT_EQ(RestoreScriptFlagsAfterRespawn(~u64{0}, 0, 0), 0u);
    EXPECT_EQ(RestoreScriptFlagsAfterRespawn(0, ~u64{0}, 1), ~u64{0x40024000});
    EXPECT_TRUE(RespawnsAtPartyRest(0, true));
    EXPECT_FALSE(RespawnsAtPartyRest(1, true));
    EXPECT_FALSE(RespawnsAtPartyRest(-1, false));
    EXPECT_TRUE(KeepDisabledAfterRespawn(true, 1));
    EXPECT_FALSE(KeepDisabledAfterRespawn(true, 0));
    EXPECT_FALSE(KeepDisabledAfterRespawn(false, 1));
}

// The bits fill the bools of CharacterShown in declaration order, so reordering those fields
// changes what the tests mean. In the tests below, 2 marks disabled, 8 dead and 16 hits off.
QuillmoorCoop::CharacterShown Shown(u32 handle, u8 bits = 0) {
    return {handle, (bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0, (bits & 16) != 0};
}

TEST(Respawn, BroughtBackByTheHostAfter3000Ms) {
    const std::vector<QuillmoorCoop::CharacterShown> host{Shown(1), Shown(2), Shown(3, 16), Shown(4, 2), Shown(5),
                                                          Shown(6), Shown(7, 8)};
    // Entries are the handle, the time of death and a flag that excludes the copy, as for 2. At
    // 10000, 5 has been dead for exactly 3000 ms and returns, while 6 has 2999 ms and waits one
    // more. Handle 9 is not in the host's record and stays dead. The result follows the host's
    // order, not this one.
    const std::vector<DeadCopy> dead{{6, 7001, false}, {5, 7000, false}, {1, 0, false}, {2, 0, true},
                                     {3, 0, false},    {4, 0, false},    {7, 0, false}, {9, 0, false}};
    // 3 only has its hits off: still shown alive; 4 is disabled, 7 dead there.
    EXPECT_EQ(BroughtBackByTheHost(host, dead, {}, 10000), (std::vector<u32>{1, 3, 5}));
    EXPECT_EQ(BroughtBackByTheHost(host, dead, {}, 10001), (std::vector<u32>{1, 3, 5, 6}));
    // The handles in the third argument are left out even though they qualify.
    EXPECT_EQ(BroughtBackByTheHost(host, dead, {3, 5}, 10001), (std::vector<u32>{1, 6}));
}

TEST(Respawn, TheGuardHoldsAnEnemyThatDiedAgainWithin5Seconds) {
    BringBackGuard guard;
    const std::vector<u32> handles{1, 2};
    const std::vector<QuillmoorCoop::CharacterShown> alive{Shown(1), Shown(2)};
    EXPECT_EQ(guard.Filter(100, handles, alive, {}), handles);
    guard.Brought(handles, 1000);
    // Both were brought back at 1000. Handle 1 died after 4999 ms and is held; handle 2 died after
    // exactly 5000 ms and passes.
    const std::vector<DeadCopy> again{{1, 5999, false}, {2, 6000, false}};
    EXPECT_EQ(guard.Filter(100, handles, alive, again), (std::vector<u32>{2}));
    EXPECT_TRUE(guard.held.contains(1));
    // Holding moves the handle from brought to held, so the later calls keep it back without
    // needing the time it was brought.
    EXPECT_FALSE(guard.brought.contains(1));
    EXPECT_EQ(guard.Filter(100, handles, alive, again), (std::vector<u32>{2}));

    // The host's record shows it dead: released.
    EXPECT_EQ(guard.Filter(100, handles, std::vector{Shown(1, 8)}, again), handles);
    // Or the place changes.
    guard.Brought(std::vector<u32>{1}, 1000);
    EXPECT_EQ(guard.Filter(100, handles, alive, again), (std::vector<u32>{2}));
    // Another place id forgets both the held and the brought handles, so the same deaths no longer
    // hold anything.
    EXPECT_EQ(guard.Filter(200, handles, alive, again), handles);
    EXPECT_TRUE(guard.brought.empty());

    EXPECT_FALSE(HoldsBringBacks(20000, std::nullopt));
    // 20000 minus 5001 is 14999 ms, which still holds; at 15000 ms the hold is over.
    EXPECT_TRUE(HoldsBringBacks(20000, 5001));
    EXPECT_FALSE(HoldsBringBacks(20000, 5000));
}

// ---- party controller ------------------------------------------------------------

SteadyTime At(double seconds) {
    // Adding 0.5 before the cast, which truncates, rounds to the nearest nanosecond. Without it a
    // value such as 111.9 could land one nanosecond early and miss the exact limits tested below.
    return SteadyTime(std::chrono::nanoseconds(static_cast<s64>(seconds * 1e9 + 0.5)));
}

PartyObservation Host(bool bell) {
    PartyObservation o;
    o.player = true;
    o.playing = true;
    o.room = true;
    o.bell = bell;
    return o;
}

// Tick returns 0 for nothing, 2 for ringing again while the old bell is still seen, and 1 for a
// ring with no bell present. The 12 seconds start with the first tick that sees the bell, here at
// 100.
TEST(PartyController, AStaleBellRingsAgainAfter12SecondsThenEvery15) {
    PartyController controller;
    EXPECT_EQ(controller.Tick(Host(true), At(100)), 0);
    EXPECT_EQ(controller.Tick(Host(true), At(111.9)), 0);
    EXPECT_EQ(controller.Tick(Host(true), At(112)), 2);
    EXPECT_EQ(controller.Tick(Host(true), At(126.999999999)), 0);
    EXPECT_EQ(controller.Tick(Host(true), At(127)), 2);
    EXPECT_EQ(controller.Tick(Host(true), At(128)), 0);
    // The bell is gone after the 2 at 127, so the second half of ringing again follows at once. It
    // waits neither for 20 quiet ticks nor for 15 seconds.
    EXPECT_EQ(controller.Tick(Host(false), At(129)), 1);
    EXPECT_EQ(controller.last_ring, At(129));
    // Forty ticks are twice the quiet limit, but they end before 129.5, so the 15 seconds since
    // the ring at 129 still block them.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(controller.Tick(Host(false), At(129.1 + i * 0.01)), 0) << i; // the next ring waits 15 s
    }
}

TEST(PartyController, ANewerSearchMovesTheStart) {
    PartyController controller;
    PartyObservation o = Host(true);
    EXPECT_EQ(controller.Tick(o, At(0)), 0);
    o.last_search = At(5);
    // Counted from the first tick, the 12 seconds would be over here. The search at 5 moved the
    // start, so the bell is stale at 17.
    EXPECT_EQ(controller.Tick(o, At(12)), 0);
    EXPECT_EQ(controller.Tick(o, At(16.9)), 0);
    EXPECT_EQ(controller.Tick(o, At(17)), 2);
    EXPECT_EQ(controller.RingAgain(Host(false), At(18)), 1);

    PartyController older;
    // A search from before the bell was first seen must not move the start back, so the 12 seconds
    // still run from 0.
    o.last_search = At(-50);
    older.Tick(o, At(0));
    EXPECT_EQ(older.Tick(o, At(12)), 2);
}

TEST(PartyController, QuietTicksRingAfter20ThenAtMostEvery15Seconds) {
    PartyController controller;
    PartyObservation idle = Host(false);
    idle.idle = true;
    idle.room = false;
    for (int i = 1; i < 20; ++i) {
        EXPECT_EQ(controller.Tick(idle, At(i * 0.016)), 0) << i;
    }
    // This is the 20th quiet tick, as 20 times 0.016 is 0.32. Ringing sets the count back to 0.
    EXPECT_EQ(controller.Tick(idle, At(0.32)), 1);
    EXPECT_EQ(controller.quiet_ticks, 0u);
    for (int i = 1; i <= 40; ++i) {
        EXPECT_EQ(controller.Tick(idle, At(0.32 + i * 0.016)), 0) << i;
    }
    // The 40 ticks before this already passed the quiet limit, so the ring comes as soon as 15
    // seconds have gone by since 0.32.
    EXPECT_EQ(controller.Tick(idle, At(15.32)), 1);

    // Waiting changes nothing, not even the count.
    controller.quiet_ticks = 7;
    // Waiting freezes the controller, whereas the boss fight and the transition below clear the
    // count.
    controller.waiting = true;
    EXPECT_EQ(controller.Tick(idle, At(40)), 0);
    EXPECT_EQ(controller.quiet_ticks, 7u);
    controller.waiting = false;

    // A boss fight or a transition starts the count over.
    PartyObservation boss = idle;
    boss.boss = true;
    // Set by hand to show that a boss fight also drops a second ring that is still pending.
    controller.ringing_again = true;
    EXPECT_EQ(controller.Tick(boss, At(41)), 0);
    EXPECT_EQ(controller.quiet_ticks, 0u);
    EXPECT_FALSE(controller.ringing_again);
    controller.quiet_ticks = 7;
    PartyObservation moving = idle;
    moving.transition = true;
    EXPECT_EQ(controller.Tick(moving, At(42)), 0);
    EXPECT_EQ(controller.quiet_ticks, 0u);

    // A game with something going on (hosting without room, a guest in a
    // session), a bell, or a phantom never rings quietly.
    PartyObservation full_host = Host(false);
    full_host.room = false;
    PartyObservation belled = idle;
    belled.bell = true;
    PartyObservation phantom = idle;
    phantom.phantom = true;
    for (const auto& [mode, busy] : {std::pair{0u, full_host}, std::pair{1u, Host(false)}, std::pair{1u, belled},
                                     std::pair{0u, phantom}}) {
        PartyController c;
        c.mode = mode;
        // Thirty ticks one second apart pass both the 20 ticks and the 15 seconds, so it is the
        // state of the game alone that prevents the ring.
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(c.Tick(busy, At(i)), 0) << mode << " " << i;
        }
        EXPECT_FALSE(c.last_ring);
    }
}

TEST(PartyController, HostWithRoomRingsQuietlyAndGuestsDoNotCheckTheBell) {
    PartyController host;
    for (int i = 1; i < 20; ++i) {
        EXPECT_EQ(host.Tick(Host(false), At(i)), 0);
    }
    // A host with room needs no idle flag to ring quietly; the 20 ticks are enough.
    EXPECT_EQ(host.Tick(Host(false), At(20)), 1);

    PartyController guest;
    guest.mode = 1;
    PartyObservation o = Host(true);
    o.idle = true;
    // No value means that the bell check does not apply to a guest, which differs from 0, a check
    // that found nothing to do. For the same reason bell_since stays unset after the tick below.
    EXPECT_EQ(guest.RingAgain(o, At(0)), std::nullopt);
    EXPECT_EQ(guest.Tick(o, At(100)), 0); // the bell stops the quiet ring
    EXPECT_FALSE(guest.bell_since);

    EXPECT_TRUE(IsPartySession(true, 6));
    EXPECT_TRUE(IsPartySession(true, 3));
    EXPECT_FALSE(IsPartySession(false, 3));
    EXPECT_FALSE(IsPartySession(true, 4));
}

// ---- routine sequences -------------------------------------------------------------

QM_GAME_CALL void Warp(u64 c, const float* p, const float* h, s32 mode) {
    // Index 3 is read from both arrays, so the caller has to hand over four floats each, not
    // three.
    g_calls.push_back(fmt::format("warp {:#x} {} {} {} {} {}", c, p[0], p[3], h[0], h[3], mode));
}
QM_GAME_CALL void PlaceAt(u64 c, const float* p) { g_calls.push_back(fmt::format("place {:#x} {} {}", c, p[1], p[2])); }
QM_GAME_CALL void Rotate(u64 c, const float* h) { g_calls.push_back(fmt::format("rotate {:#x} {}", c, h[1])); }
QM_GAME_CALL void Update(u64 c, s32 mode) { g_calls.push_back(fmt::format("update {:#x} {}", c, mode)); }
QM_GAME_CALL void Settle() { g_calls.push_back("settle"); }

// The log proves the order and that the position and heading reach the routines unchanged. Warp
// and Update both get 1 as their mode. With any one of the five missing, none may run, or the
// character would be left half placed.
TEST(Placement, RunsTheFiveRoutinesOrRefusesToStart) {
    const PlacementCalls calls{Warp, PlaceAt, Rotate, Update, Settle};
    const float position[4] = {1.5f, 2, 3, 1};
    const float heading[4] = {0.25f, 0.5f, 0, 0};
    g_calls.clear();
    EXPECT_TRUE(PlaceCharacter(calls, 0xABC, position, heading));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"warp 0xabc 1.5 1 0.25 0 1", "place 0xabc 2 3", "rotate 0xabc 0.5",
                                                 "update 0xabc 1", "settle"}));
    for (int missing = 0; missing < 5; ++missing) {
        PlacementCalls partial = calls;
        switch (missing) {
        case 0: partial.warp = nullptr; break;
        case 1: partial.place = nullptr; break;
        case 2: partial.rotate = nullptr; break;
        case 3: partial.update = nullptr; break;
        default: partial.settle = nullptr; break;
        }
        g_calls.clear();
        EXPECT_FALSE(PlaceCharacter(partial, 0xABC, position, heading)) << missing;
        EXPECT_TRUE(g_calls.empty()) << missing;
    }
}

// The answer step 0 gives. It is shared by the tests, so one that sets it to false has to set it
// back.
bool g_may_revive = true;
QM_GAME_CALL bool MayRevive() {
    g_calls.push_back("step 0");
    return g_may_revive;
}
QM_GAME_CALL void SetFlag(u64 object, s32 flag, s32 value) {
    g_calls.push_back(fmt::format("set flag {} {} {}", object, flag, value));
}
// Each number gives a separate function with its own address, so the log shows which slot was
// called and in what order.
template <int N>
QM_GAME_CALL void Step() {
    g_calls.push_back(fmt::format("step {}", N));
}
QM_GAME_CALL void Step9(u64 object, s32 flag, s32 value) {
    g_calls.push_back(fmt::format("step 9 {} {} {}", object, flag, value));
}
QM_GAME_CALL void Step10(u64 object, s32 flag) { g_calls.push_back(fmt::format("step 10 {} {}", object, flag)); }

GhostDeathCalls AllSteps() {
    GhostDeathCalls calls;
    calls.step0 = MayRevive;
    calls.set_flag = SetFlag;
    // The array starts at step 2, because step 0 and the flag call have fields of their own; slot
    // i holds step i + 2.
    calls.steps[0] = Step<2>;
    calls.steps[1] = Step<3>;
    calls.steps[2] = Step<4>;
    calls.steps[3] = Step<5>;
    calls.steps[4] = Step<6>;
    calls.steps[5] = Step<7>;
    calls.steps[6] = Step<8>;
    calls.step9 = Step9;
    calls.step10 = Step10;
    calls.step11 = Step<11>;
    return calls;
}

// The guest runs the whole sequence, and step 0 decides whether it goes on. The host runs the same
// one without steps 0 and 9.
TEST(Placement, ReviveInPlaceForTheGuestAndTheHost) {
    const std::vector<std::string> middle{"step 2", "step 3", "step 4", "step 5", "step 6", "step 7", "step 8"};
    std::vector<std::string> guest{"step 0", "set flag 0 4000 0"};
    guest.insert(guest.end(), middle.begin(), middle.end());
    guest.insert(guest.end(), {"step 9 0 10000 1", "step 10 0 10000", "step 11"});

    g_calls.clear();
    g_may_revive = true;
    EXPECT_TRUE(ReviveDeadPartyGuest(AllSteps()));
    EXPECT_EQ(g_calls, guest);

    g_calls.clear();
    g_may_revive = false;
    EXPECT_FALSE(ReviveDeadPartyGuest(AllSteps()));
    // Step 0 ran and said no, so nothing after it may run, not even the flag call.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"step 0"}));
    g_may_revive = true;

    GhostDeathCalls no_middle = AllSteps();
    // A gap in the middle is noticed before the first call, so neither sequence starts and the log
    // stays empty.
    no_middle.steps[4] = nullptr;
    g_calls.clear();
    EXPECT_FALSE(ReviveDeadPartyGuest(no_middle));
    EXPECT_FALSE(ReviveDeadPartyHost(no_middle));
    EXPECT_TRUE(g_calls.empty());

    std::vector<std::string> host{"set flag 0 4000 0"};
    host.insert(host.end(), middle.begin(), middle.end());
    host.insert(host.end(), {"step 10 0 10000", "step 11"});
    GhostDeathCalls host_calls = AllSteps();
    // The host does not use these two, so their absence must not stop it. The same table is
    // refused for the guest, who needs both.
    host_calls.step0 = nullptr;
    host_calls.step9 = nullptr;
    g_calls.clear();
    EXPECT_TRUE(ReviveDeadPartyHost(host_calls));
    EXPECT_EQ(g_calls, host);
    g_calls.clear();
    EXPECT_FALSE(ReviveDeadPartyGuest(host_calls));
    EXPECT_TRUE(g_calls.empty());

    EXPECT_TRUE(ShouldReviveHostInPlace(3));
    EXPECT_TRUE(ShouldReviveHostInPlace(6));
    EXPECT_FALSE(ShouldReviveHostInPlace(4));
}

QM_GAME_CALL void Search(u64 object, s32 mode, u64 same, s32 a, s32 b, s32 c, float f1, float f2, float f3,
                         float f4, float f5, s32 last) {
    g_calls.push_back(fmt::format("search {:#x} {} {:#x} {} {} {} {} {} {} {} {} {}", object, mode, same, a, b, c, f1,
                                  f2, f3, f4, f5, last));
}

TEST(Placement, SummonSearch) {
    g_calls.clear();
    EXPECT_TRUE(StartSummonSearch(0x500, 2, Search));
    // The object is passed twice, as first and third argument. The five floats are 1, and the log
    // shows them without decimals.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"search 0x500 2 0x500 0 1 0 1 1 1 1 1 0"}));
    EXPECT_FALSE(StartSummonSearch(0, 2, Search));
    EXPECT_FALSE(StartSummonSearch(0x500, 2, nullptr));
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST(Placement, DeathRespawnChoices) {
    struct Case {
        s32 lamp;
        bool here, keep, reset, void_fall;
        DeathRespawn want;
    };
    // A lamp of 0 or below stays, whatever else is set. With keep set, the answer is LampHere if
    // the lamp is here and Stay if not, and a reset or void fall does not matter. Without keep,
    // LampHere needs the lamp here and neither of those two; otherwise the player travels there.
    const Case cases[] = {
        {0, true, false, true, true, DeathRespawn::Stay},
        {-1, true, true, false, false, DeathRespawn::Stay},
        {2102950, true, false, false, false, DeathRespawn::LampHere},
        {2102950, false, true, false, false, DeathRespawn::Stay},
        {2102950, true, false, true, false, DeathRespawn::TravelThere},
        {2102950, true, false, false, true, DeathRespawn::TravelThere},
        {2102950, true, true, true, true, DeathRespawn::LampHere},
        {2102950, false, false, false, false, DeathRespawn::TravelThere},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseDeathRespawn(c.lamp, c.here, c.keep, c.reset, c.void_fall), c.want)
            << c.lamp << c.here << c.keep << c.reset << c.void_fall;
    }
    EXPECT_TRUE(WipeTripRespawnsOnArrival(true, DeathRespawn::TravelThere));
    EXPECT_FALSE(WipeTripRespawnsOnArrival(true, DeathRespawn::LampHere));
    EXPECT_FALSE(WipeTripRespawnsOnArrival(false, DeathRespawn::TravelThere));
    // The flag alone is enough. Without it the number decides, and it must be below 1: 0.99
    // counts, 1 does not.
    EXPECT_TRUE(DeathWasAVoidFall(true, 5));
    EXPECT_TRUE(DeathWasAVoidFall(false, 0.99f));
    EXPECT_FALSE(DeathWasAVoidFall(false, 1));

    // The last value, 7, is used only in a party session, when the second and third values are
    // equal and it is present and not 0. In every other case here the second value, 5, is
    // returned.
    EXPECT_EQ(PartyRespawnPoint(true, 5, 5, 7), 7);
    EXPECT_EQ(PartyRespawnPoint(true, 5, 6, 7), 5);
    EXPECT_EQ(PartyRespawnPoint(true, 5, 5, 0), 5);
    EXPECT_EQ(PartyRespawnPoint(false, 5, 5, 7), 5);
    EXPECT_EQ(PartyRespawnPoint(true, 5, std::nullopt, 7), 5);
    EXPECT_EQ(PartyRespawnPoint(true, 5, 5, std::nullopt), 5);
}

TEST(Placement, ReturnPointBeforeDeathHolds10Seconds) {
    ReturnPointBeforeDeath point;
    point.Sample(1, 0);
    point.Sample(2, 1000);
    // The new point 2 has held for 9999 ms, so 1 is still current; at 11000 it has held for the
    // full 10 seconds and replaces it.
    point.Sample(2, 10999);
    EXPECT_EQ(point.current, 1);
    point.Sample(2, 11000);
    EXPECT_EQ(point.current, 2);
    EXPECT_FALSE(point.has_candidate);

    ReturnPointBeforeDeath restarted;
    restarted.Sample(1, 0);
    restarted.Sample(2, 1000);
    restarted.Sample(3, 5000);
    // The sample of 3 replaced the candidate, so 2 starts over here. Had it kept its first time of
    // 1000, it would be accepted at 11000, where it has in fact held for 5999 ms.
    restarted.Sample(2, 5001);
    restarted.Sample(2, 11000);
    EXPECT_EQ(restarted.current, 1);
    restarted.Sample(1, 12000); // back to the current point drops the candidate
    // Just over 10 seconds after 5001, so a candidate that outlived the sample of 1 would be
    // accepted now. It was dropped, so the hold runs from here to 25002.
    restarted.Sample(2, 15002);
    EXPECT_EQ(restarted.current, 1);
    restarted.Sample(2, 25002);
    EXPECT_EQ(restarted.current, 2);
}

} // namespace rests_respawns_test
} // namespace
