// The party death hooks' handlers on the game fixture, with the registers the
// game hands them: which no-dead checks keep the player alive and what they
// count, the unlisted callers' log, the hit reaction, kill, area and HP-bar
// overrides, and the real hits recorded on downed bodies (64 per frame).

#include <fmt/format.h>

#include "coop_party_death/party_death_test_base.h"

namespace PartyDeathTest {
namespace {
namespace hooks_test {

using Core::GuestRegisterSnapshot;

// Return addresses as offsets from the game's base; NoDeadExit adds the base before it stores one.
// They differ in the rule they fall under: the first is held alive while armed, the second
// likewise but only at HP 0, the third only in a boss fight or while spectating, and the fourth
// not even in a boss fight.
constexpr u64 kKeepsAlive = 0x1A2BF7D;
constexpr u64 kAliveAtZero = 0x1A2C05F;
constexpr u64 kDying = 0x18BF9EE;
constexpr u64 kDyingNoBoss = 0x18BC5C5;

// Fixture for calling the hook handlers directly with hand-filled registers. It makes the base's
// stats record the watched one and keeps a scratch stack frame, so a test needs to set only the
// flags and registers its rule depends on.
class PartyDeathHooks : public PartyDeathBase {
protected:
    // The base set-up has to come first: it creates the world and fills in `local` and `stats`,
    // which the lines after it use.
    void SetUp() override {
        PartyDeathBase::SetUp();
        Coop::party_death_data = stats;
        // Links the record back to its player. The base writes only the HP fields at +0xF8 and
        // +0xFC.
        world->Put<u64>(stats + 0x8, local);
        frame = world->Allocate(0x400);
    }
    // Puts back the global flags these tests turn on that the base TearDown does not touch. The
    // base resets the rest, such as the down flag, the watched record and both catch counters.
    void TearDown() override {
        Coop::party_death_armed = false;
        Coop::party_death_boss_fight = false;
        Coop::party_spectating = false;
        Coop::party_death_own_kill = false;
        Coop::party_death_boss_void = false;
        Coop::died_to_invader = false;
        PartyDeathBase::TearDown();
    }
    /// The void bit of the local player (+0x58, +0x38, byte +0x48, bit 0x02).
    void InTheVoid(bool on) {
        // Walks the two pointers from the player and creates what is absent, so the first call
        // builds the chain and later calls reuse it. It is built for `on` false as well, which
        // leaves a readable byte with the bit clear.
        u64 at = local;
        for (const u64 offset : {u64{0x58}, u64{0x38}}) {
            u64 next = world->Get<u64>(at + offset);
            if (next == 0) {
                next = world->Allocate(0x100);
                world->Put(at + offset, next);
            }
            at = next;
        }
        // Changes bit 0x02 alone and keeps the others: 0x05 becomes 0x07 when on, and 0x05 again
        // when off.
        const u8 bits = world->Get<u8>(at + 0x48);
        world->Put<u8>(at + 0x48, static_cast<u8>(on ? bits | 0x02 : bits & ~0x02));
    }
    /// The no-dead check's exit with rbx the record, the caller's return
    /// address at rbp + 8 and the game's answer in r14; returns r14 after.
    u64 NoDeadExit(u64 caller, u64 record, u64 r14 = 0) {
        // With rbp saved at the frame's start, the return address sits 8 bytes above it. That slot
        // is how the handler tells its callers apart, so it must be rewritten before each call.
        world->Put<u64>(frame + 8, world->base() + caller);
        GuestRegisterSnapshot snapshot{};
        snapshot.rbx = record;
        snapshot.rbp = frame;
        snapshot.r14 = r14;
        Coop::KeepPartyMemberUp(0, &snapshot);
        // The handler answers by changing the snapshot in place; a value equal to the r14 passed
        // in means the game's answer stood.
        return snapshot.r14;
    }

    u64 frame = 0;
};

// Runs one no-dead check per row and compares the answer, the change in both counters and the
// three outcome flags. Every input global is set again for each row, so rows do not depend on
// their order.
TEST_F(PartyDeathHooks, NoDeadChecksKeepThePlayerAliveOnlyWhereTheRulesSay) {
    struct Case {
        const char* name;
        u64 caller;
        s32 hp;
        bool armed;
        bool boss;
        bool in_void;
        // The game's own answer, passed in as r14. When it is already 1 the row expects no catch,
        // since the handler saved nobody.
        u64 game_said;
        s64 invader_hit_ago; // -1: none
        bool down;
        bool spectating;
        bool own_kill;
        // The expected outcome starts here: r14's low byte, how far each counter moves, then the
        // flags the handler may raise.
        u64 r14;
        u32 catches;
        u32 boss_catches;
        bool boss_void;
        bool void_fall;
        bool died_to_invader;
    };
    // Neighbouring rows mostly differ in one input, to pin one rule. For example, the first row
    // has HP 0, armed, and a game answer of 0, so r14 becomes 1 and `catches` rises by 1; with
    // `armed` off the answer stays 0 and nothing is counted. The 999 and 1000 ms rows fix the edge
    // of the invader window: a hit exactly 1000 ms old no longer counts.
    const Case cases[] = {
        {"another member up on the map", kKeepsAlive, 0, true, false, false, 0, -1, false, false, false, 1, 1, 0,
         false, false, false},
        {"nobody up and no boss fight: the player dies", kKeepsAlive, 0, false, false, false, 0, -1, false, false,
         false, 0, 0, 0, false, false, false},
        {"the game already answers no death", kKeepsAlive, 0, true, false, false, 1, -1, false, false, false, 1, 0,
         0, false, false, false},
        {"in the void with the boss rule: a spectate catch", kKeepsAlive, 0, true, true, true, 0, -1, false, false,
         false, 1, 0, 1, true, false, false},
        {"in the void without it: the death goes through", kKeepsAlive, 0, true, false, true, 0, -1, false, false,
         false, 0, 0, 0, false, true, false},
        {"kind 3 with HP 1 is left alone", kAliveAtZero, 1, true, false, false, 0, -1, false, false, false, 0, 0, 0,
         false, false, false},
        {"kind 3 with HP 0 is like kind 1", kAliveAtZero, 0, true, false, false, 0, -1, false, false, false, 1, 1, 0,
         false, false, false},
        {"an invader's hit 999 ms ago", kKeepsAlive, 0, true, false, false, 0, 999, false, false, false, 0, 0, 0,
         false, false, true},
        {"an invader's hit 1000 ms ago", kKeepsAlive, 0, true, false, false, 0, 1000, false, false, false, 1, 1, 0,
         false, false, false},
        {"while down: alive, nothing counted", kKeepsAlive, 0, false, false, false, 0, -1, true, false, false, 1, 0,
         0, false, false, false},
        {"a death path in a boss fight", kDying, 0, false, true, false, 0, -1, false, false, false, 1, 0, 1, false,
         false, false},
        {"a death path without the boss rule", kDying, 0, true, false, false, 0, -1, false, false, false, 0, 0, 0,
         false, false, false},
        {"a death path the boss rule leaves out", kDyingNoBoss, 0, false, true, false, 0, -1, false, false, false, 0,
         0, 0, false, false, false},
        {"a death path while spectating", kDying, 0, false, false, false, 0, -1, false, true, false, 1, 0, 1, false,
         false, false},
        {"party death's own kill goes through", kDying, 0, false, true, false, 0, -1, false, true, true, 0, 0, 0,
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hp(c.hp);
        InTheVoid(c.in_void);
        Coop::party_death_armed = c.armed;
        Coop::party_death_boss_fight = c.boss;
        Coop::party_death_down = c.down;
        Coop::party_spectating = c.spectating;
        Coop::party_death_own_kill = c.own_kill;
        // The handler raises these flags, so they must be cleared per row; the void row with the
        // boss rule would otherwise leave `party_death_boss_void` set for the rows after it.
        Coop::party_death_boss_void = false;
        Coop::party_death_void_fall = false;
        Coop::died_to_invader = false;
        Coop::invader_hit_ms = -1;
        // The hit is stamped with the test clock's present time and the clock then moves on, so
        // the age at the check is exact. A value of 0 would mean a hit at this very moment; only a
        // negative one means none.
        if (c.invader_hit_ago >= 0) {
            Coop::NoteInvaderHit();
            clock->Advance(c.invader_hit_ago);
        }
        // The counters run on through the whole table, so each row compares the difference and not
        // the total.
        const u32 catches = Coop::party_death_catches.load();
        const u32 boss_catches = Coop::party_death_boss_catches.load();
        // Only the low byte is compared, so the upper bits of r14 play no part in the answer.
        EXPECT_EQ(NoDeadExit(c.caller, stats, c.game_said) & 0xFF, c.r14);
        EXPECT_EQ(Coop::party_death_catches.load() - catches, c.catches);
        EXPECT_EQ(Coop::party_death_boss_catches.load() - boss_catches, c.boss_catches);
        EXPECT_EQ(Coop::party_death_boss_void.load(), c.boss_void);
        EXPECT_EQ(Coop::party_death_void_fall.load(), c.void_fall);
        EXPECT_EQ(Coop::died_to_invader.load(), c.died_to_invader);
    }
    // A check about another character, or with nothing watched, is left alone.
    Coop::party_death_armed = true;
    // The last row leaves spectating and the own-kill flag on. They are switched off here so that
    // the record alone decides the next checks; with the own-kill flag still on, the death would
    // go through for another reason.
    Coop::party_death_down = false;
    Coop::party_spectating = false;
    Coop::party_death_own_kill = false;
    Coop::invader_hit_ms = -1;
    const u32 catches = Coop::party_death_catches.load();
    // The address lies inside the allocated 0x300 bytes, so it is readable memory, but it is not
    // the watched record.
    EXPECT_EQ(NoDeadExit(kKeepsAlive, stats + 0x100), 0u);
    // With nothing watched, a record of 0 equals the watched value. A bare comparison would match
    // here, so this pins that zero never counts as the player's record.
    Coop::party_death_data = 0;
    EXPECT_EQ(NoDeadExit(kKeepsAlive, 0), 0u);
    EXPECT_EQ(Coop::party_death_catches.load(), catches);
}

// The handler remembers which callers it has logged across calls, so the counts below hold only
// from a fresh process with nothing logged before.
TEST_F(PartyDeathHooks, AnUnlistedCallerIsLoggedOnceAndSixtyFourCallersAtMost) {
    Coop::party_death_armed = true;
    ::testing::internal::CaptureStderr();
    // Makes 70 callers, 0x10 apart, and asks twice for each. The second call must add no line, and
    // the callers after the 64th must add none at all.
    for (u64 i = 0; i < 70; ++i) {
        NoDeadExit(0x100000 + i * 0x10, stats);
        NoDeadExit(0x100000 + i * 0x10, stats);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountOf(log, "(left alone)"), 64) << log;
    EXPECT_EQ(CountOf(log, "Quillmoor party death: IsNoDead asked from 0x100000 (left alone)"), 1);
    // The 64th caller is 0x100000 + 63 * 0x10 = 0x1003f0, the last one logged. The next, 0x100400,
    // is the first past the limit.
    EXPECT_EQ(CountOf(log, "asked from 0x1003f0 (left alone)"), 1);
    EXPECT_EQ(CountOf(log, "asked from 0x100400 "), 0);
    // The rule is armed throughout, so a zero count shows that an unlisted caller is not held
    // alive even when a listed one would be.
    EXPECT_EQ(Coop::party_death_catches.load(), 0u);
}

// Checks which game routines are skipped for each player state. A handler's true result means the
// game's own routine is not run.
TEST_F(PartyDeathHooks, TheOverridesSkipTheGameOnlyForTheDownedPlayer) {
    const u64 hit = world->Allocate(0x20);
    // A hit record names its character by the pointer at +8, so the handler must follow it from
    // rdi before it can compare with the player.
    world->Put<u64>(hit + 8, local);
    const u64 other_hit = world->Allocate(0x20);
    // Any address other than the local player's will do here; the stats record stands in when the
    // world holds no second character.
    world->Put<u64>(other_hit + 8, world->characters().size() > 1 ? world->characters()[1] : stats);
    struct Case {
        const char* name;
        bool down;
        bool spectating;
        bool boss;
        bool own_kill;
        bool in_void;
        bool hit_reaction_local;
        bool hit_reaction_other;
        bool kill;
        // The catch counter rises only when the kill is stopped while still standing. Once down,
        // the kill is skipped without being counted again.
        u32 kill_counts;
        bool area_player;
        bool area_other_entity;
    };
    // The void row differs from the plain down row only in the area check, which lets the game see
    // the player there. The own-kill row lets the kill run although boss fight, down and
    // spectating are all on, while the hit reaction and area checks still skip.
    const Case cases[] = {
        {"standing", false, false, false, false, false, false, false, false, 0, false, false},
        {"standing in a boss fight", false, false, true, false, false, false, false, true, 1, false, false},
        {"down", true, false, false, false, false, true, false, false, 0, true, false},
        {"down in a boss fight", true, false, true, false, false, true, false, true, 0, true, false},
        {"down in the void", true, false, false, false, true, true, false, false, 0, false, false},
        {"spectating", true, true, false, false, false, true, false, true, 0, true, false},
        {"party death's own kill", true, true, true, true, false, true, false, false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coop::party_death_down = c.down;
        Coop::party_spectating = c.spectating;
        Coop::party_death_boss_fight = c.boss;
        Coop::party_death_own_kill = c.own_kill;
        InTheVoid(c.in_void);
        GuestRegisterSnapshot snapshot{};
        snapshot.rdi = hit;
        EXPECT_EQ(Coop::SkipDownedHitReaction(0, &snapshot), c.hit_reaction_local);
        snapshot.rdi = other_hit;
        EXPECT_EQ(Coop::SkipDownedHitReaction(0, &snapshot), c.hit_reaction_other);
        const u32 boss_catches = Coop::party_death_boss_catches.load();
        // The kill handler takes the character itself in rdi, not a record that points to it, so
        // `local` is passed directly.
        snapshot.rdi = local;
        EXPECT_EQ(Coop::SkipBossFightKill(0, &snapshot), c.kill);
        EXPECT_EQ(Coop::party_death_boss_catches.load() - boss_catches, c.kill_counts);
        snapshot.rdi = other_hit;
        EXPECT_FALSE(Coop::SkipBossFightKill(0, &snapshot)) << "another character's kill";
        // The area check takes an entity number in rsi: 10000 is the player, and 10001 must be
        // left to the game in every state.
        snapshot.rsi = 10000;
        EXPECT_EQ(Coop::SkipDownedPlayerInArea(0, &snapshot), c.area_player);
        snapshot.rsi = 10001;
        EXPECT_EQ(Coop::SkipDownedPlayerInArea(0, &snapshot), c.area_other_entity);
    }
    // The HP-bar number is skipped exactly for the listed bodies.
    {
        // The lock is dropped at the end of this scope, so the handler calls below run without
        // this thread holding the mutex.
        const std::lock_guard lock(Coop::bar_bodies_mutex);
        Coop::bar_bodies = {0x10000055};
    }
    GuestRegisterSnapshot snapshot{};
    snapshot.rsi = 0x10000055;
    EXPECT_TRUE(Coop::SkipDownedBodyBarDamage(0, &snapshot));
    snapshot.rsi = 0x10000056;
    EXPECT_FALSE(Coop::SkipDownedBodyBarDamage(0, &snapshot));
    const std::lock_guard lock(Coop::bar_bodies_mutex);
    // The base TearDown does not clear this list, so the test empties it itself.
    Coop::bar_bodies.clear();
}

// Feeds hits to the recorder with the registers and stack slot it reads, and checks the filter on
// damage, the listed bodies and the limit per frame.
TEST_F(PartyDeathHooks, RealHitsOnDownedBodiesAreRecordedSixtyFourPerFrame) {
    const u64 body = world->MakeCharacter({1.0f, 0.0f, 1.0f});
    const u32 handle = world->Get<u32>(body + 8);
    const u64 target = world->Allocate(0x20);
    world->Put<u64>(target + 8, body);
    const u64 stack = world->Allocate(0x400);
    // rbp is set 0x380 into the 0x400 block so that the slot at rbp - 0x318 falls inside it, at
    // stack + 0x68. That slot holds the character dealing the hit, here the local player.
    const u64 rbp = stack + 0x380;
    world->Put<u64>(rbp - 0x318, local);
    {
        const std::lock_guard lock(Coop::real_hits_mutex);
        // Only bodies listed here are recorded, by the handle read from the character's +8.
        Coop::real_hit_bodies = {handle};
        Coop::real_hits.clear();
    }
    const auto hit = [&](s32 damage, u64 at) {
        GuestRegisterSnapshot snapshot{};
        // The cast keeps the damage in the low 32 bits: -5 arrives as 0xFFFFFFFB with the upper
        // half zero. It is negative only when read back as a signed 32-bit value.
        snapshot.rax = static_cast<u32>(damage);
        snapshot.r14 = at;
        snapshot.rbp = rbp;
        Coop::RecordReviveHit(0, &snapshot);
    };
    // Hits of zero or negative damage must not be recorded. If either were, the front entry
    // checked below would not be damage 1.
    hit(0, target);
    hit(-5, target);
    // The damage doubles as a sequence number. Hits 1 to 64 fill the list and 65 to 70 are
    // dropped, so the earliest hits survive and not the latest.
    for (int i = 1; i <= 70; ++i) {
        hit(i, target);
    }
    {
        const std::lock_guard lock(Coop::real_hits_mutex);
        // This must stop the test on failure, because front() and back() on an empty list are
        // undefined.
        ASSERT_EQ(Coop::real_hits.size(), Coop::kRealHitsPerFrame);
        EXPECT_EQ(Coop::real_hits.front(), (Coop::RealHit{handle, 1}));
        EXPECT_EQ(Coop::real_hits.back(), (Coop::RealHit{handle, 64}));
        Coop::real_hits.clear();
        Coop::real_hit_bodies.clear();
    }
    hit(10, target);
    {
        const std::lock_guard lock(Coop::real_hits_mutex);
        EXPECT_TRUE(Coop::real_hits.empty()) << "not a downed body at the last tick";
    }
    // An invader's hit on the local player is noted, and is no revive hit.
    const u64 own = world->Allocate(0x20);
    // The roles are turned round: the player is now the target, and the body, listed as an invader
    // by its handle, deals the hit.
    world->Put<u64>(own + 8, local);
    world->Put<u64>(rbp - 0x318, body);
    Coop::SetInvaderHandles({handle});
    Coop::invader_hit_ms = -1;
    hit(30, own);
    // The test clock does not move between the hit and this check, so the two times must be equal.
    EXPECT_EQ(Coop::invader_hit_ms.load(), Coop::SteadyMilliseconds());
    EXPECT_TRUE(Coop::InvaderHitFresh());
    // The handles outlive the test's own objects and the base TearDown leaves them, so they are
    // emptied here.
    Coop::SetInvaderHandles({});
}

} // namespace hooks_test
} // namespace
} // namespace PartyDeathTest
