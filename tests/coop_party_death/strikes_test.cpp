// The striking side and the other members' bodies through the party death
// tick with the steps the install sets: revive presses by attack rating, real
// hits replacing their presses, downed bodies' teams, spectators' copies,
// stale death marks and the forgotten-targets line.

#include <fmt/format.h>

#include "coop_party_death/party_death_test_base.h"

namespace PartyDeathTest {
namespace {
namespace strikes_test {

// Plays the striker and the onlooker in a party of two: the board carries the own row and the
// host's, the tick runs, and the effects show in the revive totals, in the memory of the host's
// copy or in the log. Attack strength comes from a planted ratings function, so a test sets it
// with one number. The tick reacts to changes in counters, so most tests tick once with the board
// in place before raising one. Counters, hit lists and the patched table slot outlive a test and
// are restored in teardown.
constexpr u32 kHostDown = 7;

/// The attack ratings record the character's virtual hands back.
u64 ratings_record = 0;
// A plain function, since its address goes into the class table; with nothing to capture, it hands
// out the record through the file's variable. The character passed in is ignored.
u64 FakeRatings(u64) {
    return ratings_record;
}

class Strikes : public PartyDeathBase {
protected:
    void SetUp() override {
        PartyDeathBase::SetUp();
        Coop::party_death_hook_installed = true;
        Party(2);
        Coop::SetPartyDeathSteps();
        here = *Coop::LocalPlayerPosition();
        // The ratings: the class table's slot +0x1C8, the equipment record.
        ratings_record = world->Allocate(0x600);
        const u64 table = world->Get<u64>(local);
        // The table belongs to the character's class, not to this one character, so the old entry
        // is kept and written back in teardown.
        old_slot = world->Get<u64>(table + 0x1C8);
        world->Put<u64>(table + 0x1C8, reinterpret_cast<u64>(&FakeRatings));
        equipment = world->Allocate(0x80);
        world->Put<u64>(local + 0x4B8, equipment);
        Rating(300);
    }
    void TearDown() override {
        // Done while the world still stands: the table is found again through the local
        // character's first field.
        world->Put<u64>(world->Get<u64>(local) + 0x1C8, old_slot);
        Coop::real_hits_installed = false;
        Coop::party_attack_presses = 0;
        Coop::party_attack_heavy = false;
        {
            // The hit lists are shared with the hook, so they are cleared under their mutex, which
            // is released before the base teardown runs.
            const std::lock_guard lock(Coop::real_hits_mutex);
            Coop::real_hits.clear();
            Coop::real_hit_bodies.clear();
        }
        PartyDeathBase::TearDown();
    }
    void Rating(u32 rating) { world->Put<u32>(ratings_record + 0x5E4, rating); }
    /// The own row up and the host down (or `host`) at `at`.
    void HostDown(std::array<float, 3> at, Vital host = Vital::Down) {
        MemberVitals own = Row("guest", Coop::party_death_run.down_state.vital);
        own.down_number = Coop::party_death_run.down_state.down_number;
        MemberVitals row = Row("host", host);
        row.down_number = kHostDown;
        row.position = at;
        Board({own, row});
    }
    /// The host's copy in this world at a place.
    u64 HostCopy(std::array<float, 3> at) {
        const u64 copy = world->MakeCharacter(at);
        world->Put<u32>(copy + 0x8, 0x10000A01);
        world->SetSlot(1, copy);
        // The character manager in place is the enemy world's copy.
        world->Put<u32>(enemies->manager() + 0x30, 2);
        return copy;
    }
    std::string Tick() {
        ::testing::internal::CaptureStderr();
        Coop::TickPartyDeath();
        return ::testing::internal::GetCapturedStderr();
    }
    u32 Given() const {
        // Both name and down number must match, so a total from another down of the host is not
        // mistaken for this one. No entry reads as 0.
        for (const auto& total : Coop::party_death_run.revive_hits.totals) {
            if (total.target == "host" && total.down_number == kHostDown) {
                return total.amount;
            }
        }
        return 0;
    }

    Coop::Position here{};
    u64 old_slot = 0;
    u64 equipment = 0;
};

TEST_F(Strikes, PressesCountByAttackRatingAndSeveralBetweenTicksAreOne) {
    struct Case {
        u32 rating;
        bool heavy;
        u32 counted;
    };
    // A light press counts the rating, a heavy one half as much again: 300 gives 450. Heavy at
    // rating 1 gives 1.5, cut to 1, and rating 0 still counts 1.
    const Case cases[] = {{0, false, 1}, {1, false, 1}, {1, true, 1}, {300, false, 300}, {300, true, 450}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("rating {} heavy {}", c.rating, c.heavy));
        // A fresh run drops the totals of the case before, and the tick below takes the press
        // count of 0 as its starting point.
        Coop::party_death_run = Coop::PartyDeathRun();
        Coop::party_attack_presses = 0;
        Rating(c.rating);
        HostDown({here[0] + 2.4f, here[1], here[2]});
        Tick();
        Coop::party_attack_heavy = c.heavy;
        // Three presses before one tick count as one: at rating 300 the total is 300, not 900.
        // Real hits are not installed in this test, so the press counts at once.
        Coop::party_attack_presses += 3;
        const std::string log = Tick();
        EXPECT_EQ(Given(), c.counted);
        EXPECT_EQ(CountOf(log, "Quillmoor party death: revive hit on host (down 7)"), 1) << log;
        clock->Advance(500);
        Tick();
        EXPECT_EQ(Given(), c.counted) << "no new press";
    }
    // Out of reach: nothing counted.
    Coop::party_death_run = Coop::PartyDeathRun();
    Coop::party_attack_presses = 0;
    // The reach ends between 2.4, which counted above, and 2.6.
    HostDown({here[0] + 2.6f, here[1], here[2]});
    Tick();
    ++Coop::party_attack_presses;
    Tick();
    EXPECT_EQ(Given(), 0u);
}

TEST_F(Strikes, ARealHitReplacesItsPressAndALateOneIsNotCountedTwice) {
    Coop::real_hits_installed = true;
    // SetUp chose the steps before the flag was raised. They are chosen again here so that the
    // strike step is in place, which the assert checks.
    Coop::SetPartyDeathSteps();
    ASSERT_NE(Coop::party_death_seams.strike_downed_bodies, nullptr);
    const std::array<float, 3> at{here[0] + 1.0f, here[1], here[2]};
    const u64 copy = HostCopy(at);
    const u32 handle = world->Get<u32>(copy + 8);
    HostDown(at);
    Tick();
    {
        const std::lock_guard lock(Coop::real_hits_mutex);
        ASSERT_EQ(Coop::real_hit_bodies, std::vector<u32>{handle}) << "the body is published for the hook";
    }
    // Stands in for the hook: it files the struck body's handle and the damage under the mutex the
    // tick shares.
    const auto land = [&](u32 damage) {
        const std::lock_guard lock(Coop::real_hits_mutex);
        Coop::real_hits.push_back({handle, damage});
    };

    // A press whose hit lands within 400 ms counts only the hit.
    ++Coop::party_attack_presses;
    Tick();
    EXPECT_EQ(Given(), 0u) << "the swing waits for its hit";
    clock->Advance(399);
    // One millisecond inside the 400 ms wait. The hit brings 200 damage but counts as 300, the
    // rating, and uses up the waiting press.
    land(200);
    Tick();
    EXPECT_EQ(Given(), 300u) << "the hit, scaled to the rating";
    clock->Advance(2000);
    Tick();
    EXPECT_EQ(Given(), 300u) << "the press is not counted after it";

    // A press whose hit never lands counts as a press after 400 ms; its hit
    // landing later is not counted again.
    ++Coop::party_attack_presses;
    Tick();
    clock->Advance(400);
    Tick();
    // The wait ran out, so the press itself adds its 300 to the 300 from before.
    EXPECT_EQ(Given(), 600u);
    clock->Advance(1500);
    // This hit belongs to the press already counted, 1500 ms after the wait ended, so the total
    // stays at 600 instead of reaching 900.
    land(200);
    Tick();
    EXPECT_EQ(Given(), 600u);

    // A striker that is down itself counts no hit.
    ++Coop::party_death_catches;
    Tick();
    ASSERT_EQ(Coop::party_death_run.down_state.vital, Vital::Down);
    land(200);
    // Filed again because the own row is copied from the run, which has just become Down.
    HostDown(at);
    Tick();
    EXPECT_EQ(Given(), 600u);
}

TEST_F(Strikes, ADownedCopyTakesTeam21AndGetsItsTeamBackOnlyWhileStill21) {
    Coop::real_hits_installed = true;
    Coop::SetPartyDeathSteps();
    const std::array<float, 3> at{here[0] + 10.0f, here[1], here[2]};
    const u64 copy = HostCopy(at);
    const u32 handle = world->Get<u32>(copy + 8);
    struct Case {
        const char* name;
        u32 team;
        bool invader;
        u32 down_team;
        u32 then; ///< the team the game gives it while down
        u32 after;
    };
    // Columns after the name: team before, invader or not, team once down, what the game writes
    // meanwhile, team after getting up. In the second row 3 becomes 21, the game writes 4, and 4
    // stays because the old team returns only over a 21.
    const Case cases[] = {
        {"a teammate's copy", 3, false, 21, 21, 3},
        {"changed by the game while down", 3, false, 21, 4, 4},
        {"team 6", 6, false, 6, 6, 6},
        {"an invader", 3, true, 3, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new run forgets the team remembered for the previous case.
        Coop::party_death_run = Coop::PartyDeathRun();
        Coop::party_attack_presses = 0;
        Coop::SetInvaderHandles(c.invader ? std::vector<u32>{handle} : std::vector<u32>{});
        world->Put<u32>(copy + 0x88, c.team);
        HostDown(at);
        Tick();
        EXPECT_EQ(world->Get<u32>(copy + 0x88), c.down_team);
        {
            const std::lock_guard lock(Coop::bar_bodies_mutex);
            // The body is listed for its bar even when its team was left alone, as with team 6;
            // the invader is the one case kept out.
            EXPECT_EQ(Coop::bar_bodies.size(), c.invader ? 0u : 1u);
        }
        world->Put<u32>(copy + 0x88, c.then);
        HostDown(at, Vital::Up);
        Tick();
        EXPECT_EQ(world->Get<u32>(copy + 0x88), c.after);
        // Held to the end of this pass, so it is free again before the next case ticks.
        const std::lock_guard lock(Coop::bar_bodies_mutex);
        EXPECT_TRUE(Coop::bar_bodies.empty());
    }
    Coop::SetInvaderHandles({});
}

TEST_F(Strikes, ALivingCopyLosesAStaleDeathMarkAfter2999Ms) {
    const u64 copy = HostCopy({here[0] + 10.0f, here[1], here[2]});
    const u64 marks = world->Allocate(0x40);
    world->Put<u64>(world->Get<u64>(copy + 0x18) + 0x30, marks);
    // Two bits are set, so the clearing can be seen to take the lowest one and leave 0x10.
    world->Put<u8>(marks + 0x18, 0x11);
    // The first call sees the mark and starts the wait: at 2999 ms the mark is still there, at
    // 3000 ms it goes.
    Coop::ClearStaleDeathMarks();
    clock->Advance(2999);
    Coop::ClearStaleDeathMarks();
    EXPECT_EQ(world->Get<u8>(marks + 0x18), 0x11);
    clock->Advance(1);
    ::testing::internal::CaptureStderr();
    Coop::ClearStaleDeathMarks();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(world->Get<u8>(marks + 0x18), 0x10);
    EXPECT_EQ(CountOf(log, "is up but kept its death mark; cleared"), 1) << log;
    // A dying copy keeps it; outside a session world nothing is timed.
    world->Put<u8>(marks + 0x18, 0x01);
    // This bit makes the copy a dying one. Two calls 5000 ms apart would be enough to clear the
    // mark if its time were being counted.
    world->Put<u8>(copy + 0x1E3, 0x04);
    clock->Advance(5000);
    Coop::ClearStaleDeathMarks();
    clock->Advance(5000);
    Coop::ClearStaleDeathMarks();
    EXPECT_EQ(world->Get<u8>(marks + 0x18), 0x01);
}

TEST_F(Strikes, TheForgottenTargetsLineIsWrittenOncePerSpell) {
    const std::array<float, 3> at{here[0] + 10.0f, here[1], here[2]};
    const u64 copy = HostCopy(at);
    const u32 handle = world->Get<u32>(copy + 8);
    // An enemy whose current target (kind 1, state 1) is a handle.
    const auto enemy = [&](u32 id, u32 target) {
        const u64 character = enemies->AddCharacter(id, id + 0x1000);
        const u64 ai = world->Allocate(184);
        const u64 brain = world->Allocate(0x568);
        const u64 list = world->Allocate(32);
        const u64 node = world->Allocate(84);
        world->Put(character + 0x3B8, ai);
        world->Put(ai + 0xB0, brain);
        world->Put(brain + 0x560, list);
        world->Put(list, world->base() + 0x531B9F0);
        world->Put(list + 0x18, node);
        world->Put<u8>(node + 0x02, 1);
        world->Put<u32>(node + 0x28, 1);
        world->Put<float>(node + 0x2C, 5.0f);
        world->Put<u32>(node + 0x50, target);
        return node;
    };
    const u64 first = enemy(0x700, handle);
    HostDown(at);
    std::string log = Tick();
    EXPECT_EQ(world->Get<float>(first + 0x2C), 0.0001f);
    EXPECT_EQ(CountOf(log, "Quillmoor party death: enemies forgot 1 target(s) on downed players (self down=false, "
                           "others down=1)"),
              1)
        << log;
    // A new target within the spell is still dropped; the log line alone is held back.
    const u64 second = enemy(0x701, handle);
    log = Tick();
    EXPECT_EQ(world->Get<float>(second + 0x2C), 0.0001f);
    EXPECT_EQ(CountOf(log, "enemies forgot"), 0) << "the same spell";
    // A tick without targets ends the spell.
    HostDown(at, Vital::Up);
    Tick();
    // The first two enemies keep their dropped weight, so the new spell counts this one target and
    // not three.
    const u64 third = enemy(0x702, handle);
    HostDown(at);
    log = Tick();
    EXPECT_EQ(world->Get<float>(third + 0x2C), 0.0001f);
    EXPECT_EQ(CountOf(log, "enemies forgot 1 target(s)"), 1) << log;
}

TEST_F(Strikes, ASpectatingTeammatesCopyIsUnseenOnThisMapOnly) {
    // Spectating teammate on this map: its copy is unseen here and shown
    // again once it is up.
    const std::array<float, 3> at{here[0] + 10.0f, here[1], here[2]};
    const u64 copy = HostCopy(at);
    // A value other than 1 proves that the copy gets its own former opacity back and not a fixed
    // one.
    world->Put<float>(copy + 0x20C, 0.75f);
    HostDown(at, Vital::Spectate);
    std::string log = Tick();
    EXPECT_EQ(world->Get<float>(copy + 0x20C), 0.0f);
    EXPECT_EQ(CountOf(log, "spectates: its character"), 1) << log;
    log = Tick();
    EXPECT_EQ(CountOf(log, "spectates: its character"), 0);
    HostDown(at, Vital::Up);
    log = Tick();
    EXPECT_EQ(world->Get<float>(copy + 0x20C), 0.75f);
    EXPECT_EQ(CountOf(log, "is back in the fight: shown again"), 1) << log;
    // On another map it is left as it is.
    MemberVitals own = Row("guest", Vital::Up);
    // The row differs from the one above in its map, and that alone keeps the copy visible.
    MemberVitals row = Row("host", Vital::Spectate, kOtherMap);
    row.position = at;
    Board({own, row});
    Tick();
    EXPECT_EQ(world->Get<float>(copy + 0x20C), 0.75f);
}

TEST_F(Strikes, ANegativeReviveTotalFromTheBoardCountsAsNothing) {
    HostDown({here[0] + 10.0f, here[1], here[2]}, Vital::Up);
    Tick();
    ++Coop::party_death_catches;
    Tick();
    ASSERT_EQ(Coop::party_death_run.down_state.vital, Vital::Down);
    struct Case {
        u32 total;
        u32 progress;
    };
    // The totals are read as signed: 0xFFFFFFFF is -1 and 0xFFFFFF00 is -256. The run is not reset
    // between cases, so the order matters: after 300 has been reached, the last negative total
    // must leave the progress at 300.
    for (const Case& c : {Case{0xFFFFFFFF, 0}, Case{0x80000000, 0}, Case{300, 300}, Case{0xFFFFFF00, 300}}) {
        SCOPED_TRACE(c.total);
        MemberVitals own = Row("guest", Vital::Down);
        // The total is given for the current down, so the number has to match the run's.
        own.down_number = Coop::party_death_run.down_state.down_number;
        own.revive_received = c.total;
        Board({own, Row("host", Vital::Up)});
        Tick();
        EXPECT_EQ(Coop::party_death_run.down_state.vital, Vital::Down);
        EXPECT_EQ(Coop::party_death_run.down_state.damage_done, c.progress);
    }
}

} // namespace strikes_test
} // namespace
} // namespace PartyDeathTest
