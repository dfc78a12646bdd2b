// Where a member comes back after a real death: the host's lamp or its own,
// placed at the lamp or travelling there, the wipe's record and lifecycle
// event; and the local character's last alive state.

#include "coop_party_death/party_death_test_base.h"
#include "emulator/core/install/quillmoor_lifecycle.h"

namespace PartyDeathTest {
namespace {

// Global because the reset callback that counts wipes is registered once and outlives any one
// fixture.
int wipes_seen = 0;

// Fixture for the respawn choice. Each test starts with own lamp 20, a non-null lamp table and no
// wipes counted.
class Respawn : public PartyDeathBase {
protected:
    void SetUp() override {
        PartyDeathBase::SetUp();
        // The fake lookup fails on a null table, so one is supplied when the world has none; its
        // contents are not read by the fake.
        if (world->Get<u64>(world->base() + kLampTablePlace) == 0) {
            CoopGame::SetGlobal(*game, kLampTablePlace, world->Allocate(0x40));
        }
        // A function-local static runs the registration once per process. Registering again for
        // each fixture would count one wipe several times.
        static const bool registered = Coop::RegisterLifecycleReset(
            "test wipe count", {Core::Quillmoor::Lifecycle::Wipe}, [] { ++wipes_seen; });
        ASSERT_TRUE(registered);
        wipes_seen = 0;
        SetLamp(20);
    }
    void Before(s32 lamp) {
        const std::lock_guard lock(Coop::own_point_mutex);
        // Starts from an empty history, so the given lamp is the only point known from before the
        // death.
        Coop::own_point_before_death = {};
        Coop::own_point_before_death.Sample(lamp, 0);
    }
    std::string Respawned(bool arrived) {
        ::testing::internal::CaptureStderr();
        // `arrived` false is the respawn after a death, true the end of a trip. The log is
        // captured because it tells which lamp was chosen and why.
        Coop::MoveToRespawnPoint(arrived);
        return ::testing::internal::GetCapturedStderr();
    }
};

// Own lamp 20 matches the 20 sampled before the death, so the host's 50 wins. Once the own lamp is
// 21 it differs from that sample and is kept, and with the host's point at 0 the own lamp is used
// as well.
TEST_F(Respawn, AGuestTakesTheHostsLampWhileItsOwnDidNotMove) {
    Party();
    Coop::host_return_point = 50;
    Before(20);
    std::string log = Respawned(false);
    EXPECT_EQ(calls.lamp_lookups, (std::vector<s32>{50}));
    EXPECT_NE(log.find("Quillmoor revive: respawn at the host's point 50 (own 20)"), std::string::npos) << log;
    ASSERT_EQ(Coop::local_placements.size(), 1u);
    EXPECT_EQ(Coop::local_placements[0].reason, "revive teleport");
    EXPECT_EQ(Coop::local_placements[0].position, calls.lamp_position);

    // The own lamp changed since the death (a boss area's point): it stays.
    SetLamp(21);
    log = Respawned(false);
    EXPECT_EQ(calls.lamp_lookups.back(), 21);
    EXPECT_NE(log.find("Quillmoor revive: respawn at the own special point 21 (the host's 50, before the death 20)"),
              std::string::npos)
        << log;

    // The host's point unknown: the own lamp.
    Coop::host_return_point = 0;
    log = Respawned(false);
    EXPECT_NE(log.find("Quillmoor revive: the host's point is not known; respawn at own 21"), std::string::npos);
}

TEST_F(Respawn, TheChoiceFollowsTheDeath) {
    struct Case {
        std::string what;
        // The death's reset byte: in these rows 0x80 alone is a plain death, 0x82 a wipe and 0x81
        // a map reset. Zero means no death is waiting.
        u8 reset;
        bool void_fall;
        bool arrived;
        bool lamp_known;
        bool travels;
        bool placed;
        bool wipe_trip;
    };
    // Placing at the lamp needs a lookup that succeeds and, after a death, neither a void fall nor
    // a reset that travels. An arrival never starts another trip, so a failed lookup there leaves
    // the member where it is.
    const std::vector<Case> cases = {
        {"a plain death places at the lamp", 0x80, false, false, true, false, true, false},
        {"a void fall travels even with the lamp found", 0x80, true, false, true, true, false, false},
        {"a wipe travels", 0x82, false, false, true, true, false, true},
        {"a map reset travels", 0x81, false, false, true, true, false, true},
        {"an unknown lamp travels after a death", 0x80, false, false, false, true, false, false},
        {"an arrival places at the lamp", 0, false, true, true, false, true, false},
        {"an arrival drops a pending void fall", 0, true, true, true, false, true, false},
        {"an arrival without a lamp stays", 0, false, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        // A respawn changes all of these, so each row starts them afresh; a trip left over from
        // the row before would look like one of its own.
        Coop::party_death_reset.Store(c.reset);
        Coop::party_death_void_fall = c.void_fall;
        Coop::guest_lamp_trip_at.reset();
        Coop::wipe_trip_respawn_pending = false;
        Coop::local_placements.clear();
        calls.lamp_known = c.lamp_known;
        const std::string log = Respawned(c.arrived);
        EXPECT_EQ(Coop::guest_lamp_trip_at.has_value(), c.travels) << c.what;
        EXPECT_EQ(!Coop::local_placements.empty(), c.placed) << c.what;
        EXPECT_EQ(Coop::wipe_trip_respawn_pending.load(), c.wipe_trip) << c.what;
        EXPECT_FALSE(Coop::party_death_void_fall.load()) << c.what;
        if (c.travels) {
            EXPECT_EQ(Coop::guest_trip_point.load(), 20) << c.what;
            // The trip is scheduled and not made at once: its due time is 200 ms after the respawn
            // on the test clock.
            EXPECT_EQ(*Coop::guest_lamp_trip_at, Coop::SteadyMilliseconds() + 200) << c.what;
            EXPECT_NE(log.find("Quillmoor revive: respawn point 20 is on map"), std::string::npos) << log;
        }
        if (!c.travels && !c.placed) {
            EXPECT_NE(log.find("Quillmoor revive: respawn point 20 not reachable; staying put"), std::string::npos)
                << log;
        }
        // The death's reset is taken by a death respawn only.
        EXPECT_EQ(Coop::party_death_reset.Load(), c.arrived ? c.reset : 0) << c.what;
    }
}

TEST_F(Respawn, AWipeIsRecordedOnce) {
    clock->Advance(5000);
    Coop::party_death_reset.Store(0x82);
    Respawned(false);
    EXPECT_EQ(wipes_seen, 1);
    EXPECT_EQ(Coop::LastPartyWipeMs(), Coop::SteadyMilliseconds());
    EXPECT_TRUE(Coop::wipe_trip_respawn_pending.load());
    // A second respawn without a new death neither wipes nor resets again.
    Coop::wipe_trip_respawn_pending = false;
    // The clock moves on so that a second wipe would show as a newer time. The recorded time must
    // still be 100 ms old.
    clock->Advance(100);
    Respawned(false);
    EXPECT_EQ(wipes_seen, 1);
    EXPECT_EQ(Coop::LastPartyWipeMs(), Coop::SteadyMilliseconds() - 100);
    EXPECT_FALSE(Coop::wipe_trip_respawn_pending.load());
    EXPECT_TRUE(server.map_wipes.empty());
}

// Reset 0x81 is reported to the service with the map, and does not raise the wipe event, unlike
// 0x82 in the test before.
TEST_F(Respawn, AMapResetWithOthersStandingTellsTheService) {
    Coop::party_death_reset.Store(0x81);
    const std::string log = Respawned(false);
    EXPECT_EQ(server.map_wipes, (std::vector<u32>{kMap}));
    EXPECT_EQ(wipes_seen, 0);
    EXPECT_NE(log.find("this death is no party wipe"), std::string::npos);
}

TEST_F(Respawn, WithoutTheGlobalStateTheMemberStaysPut) {
    // Without the global state the own lamp cannot be read and the point becomes -1. No lookup is
    // tried with it, and neither a trip nor a placement follows.
    CoopGame::SetGlobal(*game, Coop::kGlobalStatePlace, 0);
    Coop::party_death_reset.Store(0x82);
    const std::string log = Respawned(false);
    EXPECT_TRUE(calls.lamp_lookups.empty());
    EXPECT_FALSE(Coop::guest_lamp_trip_at.has_value());
    EXPECT_TRUE(Coop::local_placements.empty());
    EXPECT_NE(log.find("Quillmoor revive: respawn point -1 not reachable; staying put"), std::string::npos) << log;
    // The wipe is still recorded.
    EXPECT_EQ(wipes_seen, 1);
}

TEST_F(Respawn, ATripAwayFromTheOwnLampIsPlacedAtItsLampOnArrival) {
    Party();
    Coop::host_return_point = 50;
    Before(20);
    Coop::party_death_reset.Store(0x82);
    Respawned(false);
    EXPECT_EQ(Coop::guest_trip_point.load(), 50);
    // The trip's lamp is remembered because the own lamp still says 20 on arrival. Without it, the
    // arrival would choose its point afresh and not place at 50. The arrival uses it up.
    ASSERT_TRUE(Coop::party_death_trip_point.has_value());
    // The trip arrives; the own lamp is still 20, the trip's lamp is placed.
    calls.lamp_lookups.clear();
    Respawned(true);
    EXPECT_EQ(calls.lamp_lookups, (std::vector<s32>{50}));
    EXPECT_FALSE(Coop::party_death_trip_point.has_value());
}

TEST_F(Respawn, ADeadCharacterKeepsTheOldAliveState) {
    world->Put<u64>(local + 0x1E0, 0x1234);
    world->Put<u32>(action + 0x1B4, 7);
    world->Put<u32>(action + 0x1B8, 9);
    Coop::ObserveLocalAliveState();
    const Coop::AliveState alive{0x1234, 7, 9};
    ASSERT_EQ(Coop::local_alive_state, alive);

    // Changes one field first, so that a wrongly taken sample would differ from the kept state.
    world->Put<u32>(action + 0x1B4, 70);
    Hp(0);
    Coop::ObserveLocalAliveState();
    EXPECT_EQ(Coop::local_alive_state, alive);
    // HP is back above zero, so only the flag byte 0x01 can hold the sample back now.
    Hp(5);
    world->Put<u8>(local + 0x1E3, 0x01);
    Coop::ObserveLocalAliveState();
    EXPECT_EQ(Coop::local_alive_state, alive);
    // 0x04 does not count as dead, so the state is taken. The byte at +0x1E3 is the top one of the
    // little-endian 32-bit word at +0x1E0, which makes 0x1234 read as 0x04001234.
    world->Put<u8>(local + 0x1E3, 0x04);
    Coop::ObserveLocalAliveState();
    // The death flags byte is part of the flags word.
    EXPECT_EQ(Coop::local_alive_state, (Coop::AliveState{0x04001234, 70, 9}));
}

} // namespace
} // namespace PartyDeathTest
