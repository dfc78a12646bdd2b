// The party death state machine on the test clock: downs and the damage they
// need, revive progress and its decay, giving up, the board going quiet and
// the session ending, standing up, the downed pose, wipes, real deaths and
// the reset they ask of the respawn, and the game's kill routine behind its
// guards.

#include <fmt/format.h>

#include "coop_party_death/party_death_test_base.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "model/rules/party_death_rules.h"

namespace PartyDeathTest {
namespace {

constexpr u32 kCircle = Core::Quillmoor::PadButton::kCircle;

class DeathMachine : public PartyDeathBase {
protected:
    void SetUp() override {
        PartyDeathBase::SetUp();
        Coop::party_death_hook_installed = true;
        Party(2);
        // Standing guards of the game, to be written back after a down.
        world->Put<u8>(world->base() + kSwitchA, 3);
        world->Put<u8>(world->base() + kSwitchA + 1, 4);
        Standing();
    }

    Coop::PartyDeathRun& Run() { return Coop::party_death_run; }
    Core::Quillmoor::DownedState& State() { return Coop::party_death_run.down_state; }

    /// The board as heard now: the own row (with the revive damage the others
    /// counted for the current down) and the host up on this map.
    void Standing(u32 revive = 0, std::vector<Core::Quillmoor::PartyWipe> wipes = {}, u32 host_map = kMap) {
        MemberVitals own = Row("guest", State().vital);
        own.down_number = State().down_number;
        own.revive_received = revive;
        Board({own, Row("host", Vital::Up, host_map)}, 0, std::move(wipes));
    }
    std::string Tick() {
        ::testing::internal::CaptureStderr();
        Coop::TickPartyDeath();
        return ::testing::internal::GetCapturedStderr();
    }
    /// A lethal hit caught by the hooks, then the tick.
    std::string LethalHit() {
        ++Coop::party_death_catches;
        return Tick();
    }
    /// Revived with the need reached; the board is fresh again after it.
    void Revive() {
        Standing(State().damage_needed);
        Tick();
        ASSERT_EQ(State().vital, Vital::Up);
        Standing();
    }
};

TEST_F(DeathMachine, DownsInARowNeedMoreDamage) {
    const u32 expected[] = {1000, 2000, 4000, 4000};
    for (const u32 need : expected) {
        const std::string log = LethalHit();
        ASSERT_EQ(State().vital, Vital::Down);
        EXPECT_EQ(State().damage_needed, need);
        EXPECT_EQ(State().decay_step, 333u);
        EXPECT_EQ(Hp(), 1);
        EXPECT_TRUE(Coop::party_death_down.load());
        EXPECT_NE(log.find(fmt::format("Quillmoor party death: down {} on map", State().down_number)),
                  std::string::npos)
            << log;
        clock->Advance(1000);
        Revive();
    }
    // Standing 180000 ms before the next down starts over.
    for (int i = 0; i < 180; ++i) {
        clock->Advance(1000);
        Standing();
        Tick();
    }
    LethalHit();
    EXPECT_EQ(State().damage_needed, 1000u);
}

TEST_F(DeathMachine, ReviveProgressRisesWithTheTotalsAndDecays) {
    LethalHit();
    const u32 down = State().down_number;
    for (const auto& [total, progress] : std::vector<std::pair<u32, u32>>{{300, 300}, {300, 300}, {900, 900}}) {
        clock->Advance(500);
        Standing(total);
        Tick();
        EXPECT_EQ(State().damage_done, progress) << total;
    }
    // HP follows the progress between 1 and max HP - 1.
    EXPECT_EQ(Hp(), Core::Quillmoor::DownedHp(1000, 900, 1000));
    clock->Advance(3499);
    Standing(900);
    Tick();
    EXPECT_EQ(State().damage_done, 900u);
    clock->Advance(1);
    Standing(900);
    Tick();
    EXPECT_EQ(State().damage_done, 567u);
    clock->Advance(1000);
    Standing(900);
    Tick();
    EXPECT_EQ(State().damage_done, 234u);
    // Damage counted for another down does not count.
    MemberVitals own = Row("guest", Vital::Down);
    own.down_number = down + 1;
    own.revive_received = 5000;
    Board({own, Row("host", Vital::Up)});
    Tick();
    EXPECT_EQ(State().vital, Vital::Down);
}

TEST_F(DeathMachine, GivingUpNeedsAFreshThreeSecondHold) {
    Coop::party_pad_buttons = kCircle;
    LethalHit();
    ASSERT_EQ(State().vital, Vital::Down);
    // Circle held from before the down: it does not count however long.
    for (int i = 0; i < 4; ++i) {
        clock->Advance(1000);
        Standing();
        Tick();
    }
    EXPECT_EQ(State().vital, Vital::Down);
    Coop::party_pad_buttons = 0;
    Tick();
    Coop::party_pad_buttons = kCircle;
    Tick();
    clock->Advance(2999);
    Standing();
    Tick();
    EXPECT_EQ(State().vital, Vital::Down);
    clock->Advance(1);
    Standing();
    const std::string log = Tick();
    EXPECT_EQ(State().vital, Vital::Dead);
    EXPECT_NE(log.find("Quillmoor party death: giving up ends down"), std::string::npos) << log;
    // The host stands on this map: no reset.
    EXPECT_EQ(Coop::party_death_reset.Load(), 0x80);
}

TEST_F(DeathMachine, TheNoReviveRuleEndsADownAtOnce) {
    server.host_rules.no_revive = true;
    LethalHit();
    ASSERT_EQ(State().vital, Vital::Down);
    const std::string log = Tick();
    EXPECT_EQ(State().vital, Vital::Dead);
    EXPECT_NE(log.find("giving up ends down"), std::string::npos);
}

TEST_F(DeathMachine, AQuietBoardEndsTheDownAfterTenSeconds) {
    LethalHit();
    // The board stops: stale after 3000 ms, the down goes on until 10000 ms.
    clock->Advance(9999);
    Tick();
    EXPECT_EQ(State().vital, Vital::Down);
    clock->Advance(1);
    const std::string log = Tick();
    EXPECT_EQ(State().vital, Vital::Dead);
    EXPECT_NE(log.find("the vitals board going quiet ends down"), std::string::npos) << log;
    EXPECT_EQ(Coop::party_death_reset.Load() & 0x7F, 2) << "nobody stands in a stale view";
}

TEST_F(DeathMachine, BeingAloneEndsTheDownAfterThreeSeconds) {
    LethalHit();
    world->SetSessionMembers(1);
    Tick();
    clock->Advance(2999);
    Standing();
    Tick();
    EXPECT_EQ(State().vital, Vital::Down);
    clock->Advance(1);
    Standing();
    const std::string log = Tick();
    EXPECT_EQ(State().vital, Vital::Dead);
    EXPECT_NE(log.find("the party session ending ends down"), std::string::npos) << log;
    EXPECT_EQ(Coop::party_death_reset.Load(), 0x80);
}

TEST_F(DeathMachine, StandingUpGivesHalfTheHpAndKeepsTheGraceBits) {
    struct Case {
        s32 max_hp;
        s32 hp;
    };
    for (const Case c : {Case{1000, 500}, Case{3, 1}, Case{4, 2}}) {
        MaxHp(c.max_hp);
        // The game had set bit 0x02 itself; party death leaves it.
        world->Put<u8>(stats + 0x200, 0x02);
        LethalHit();
        ASSERT_EQ(State().vital, Vital::Down);
        EXPECT_EQ(StateBits(), 0x0A);
        EXPECT_EQ(SwitchA(), 1);
        EXPECT_EQ(SwitchB(), 1);
        clock->Advance(100);
        Revive();
        EXPECT_EQ(Hp(), c.hp) << c.max_hp;
        EXPECT_EQ(SwitchA(), 3);
        EXPECT_EQ(SwitchB(), 4);
        EXPECT_EQ(StateBits(), 0x0A);
        clock->Advance(1999);
        Standing();
        Tick();
        EXPECT_EQ(StateBits(), 0x0A);
        clock->Advance(1);
        Standing();
        Tick();
        EXPECT_EQ(StateBits(), 0x02) << c.max_hp;
        clock->Advance(200000);
        Standing();
    }
}

TEST_F(DeathMachine, TheDownedPose) {
    TakeAnimations(true);
    struct Case {
        s32 animation;
        std::vector<s32> kneel;
        std::vector<s32> stood;
        int resets;
    };
    const std::vector<Case> cases = {
        {101260, {101260}, {101260, 101262}, 0},
        {4321, {4321}, {4321}, 1},
        {0, {}, {}, 0},
    };
    for (const Case& c : cases) {
        calls.animations.clear();
        calls.resets = 0;
        Coop::downed_animation = c.animation;
        LethalHit();
        clock->Advance(399);
        Standing();
        Tick();
        EXPECT_TRUE(calls.animations.empty()) << c.animation;
        clock->Advance(1);
        Standing();
        const std::string log = Tick();
        EXPECT_EQ(calls.animations, c.kneel) << c.animation;
        if (!c.kneel.empty()) {
            EXPECT_NE(log.find(fmt::format("Quillmoor party death: pose {} asked for 400 ms into down", c.animation)),
                      std::string::npos)
                << log;
        }
        Revive();
        EXPECT_EQ(calls.animations, c.stood) << c.animation;
        EXPECT_EQ(calls.resets, c.resets) << c.animation;
        clock->Advance(200000);
        Standing();
    }
}

TEST_F(DeathMachine, TheKneelWaitsForTheGameToTakeRequests) {
    Coop::downed_animation = 101260;
    TakeAnimations(false);
    LethalHit();
    clock->Advance(1000);
    Standing();
    Tick();
    EXPECT_TRUE(calls.animations.empty());
    TakeAnimations(true);
    Tick();
    EXPECT_EQ(calls.animations, (std::vector<s32>{101260}));
    Revive();
    EXPECT_EQ(calls.animations, (std::vector<s32>{101260, 101262}));
    // Standing up before the kneel was played asks for the reset instead.
    calls.animations.clear();
    LethalHit();
    TakeAnimations(false);
    clock->Advance(500);
    Revive();
    EXPECT_TRUE(calls.animations.empty());
    EXPECT_EQ(calls.resets, 1);
}

TEST_F(DeathMachine, OneWipeEndsOneDown) {
    const std::vector<Core::Quillmoor::PartyWipe> wipes = {{7, 0, {"other"}}, {9, 0, {"host", "guest"}}};
    LethalHit();
    Standing(0, wipes);
    const std::string log = Tick();
    EXPECT_EQ(State().vital, Vital::Dead);
    EXPECT_NE(log.find("Quillmoor party death: wipe 9 ends down"), std::string::npos) << log;
    EXPECT_EQ(Run().last_wipe, 9);
    EXPECT_EQ(Coop::party_death_reset.Load(), 0x81) << "the host stands";
    EXPECT_EQ(SwitchA(), 3);
    EXPECT_EQ(SwitchB(), 4);
    EXPECT_EQ(calls.kills, (std::vector<u64>{local}));

    // The game respawns the member; the same wipe on the board ends no other down.
    Hp(1000);
    Standing(0, wipes);
    EXPECT_NE(Tick().find("Quillmoor party death: up again after a real death"), std::string::npos);
    EXPECT_EQ(Coop::party_death_reset.Load(), 0);
    LethalHit();
    Standing(0, wipes);
    Tick();
    EXPECT_EQ(State().vital, Vital::Down);
}

TEST_F(DeathMachine, RealDeathsAskTheRespawnToResetTheMap) {
    struct Case {
        std::string what;
        std::vector<MemberVitals> others;
        u8 reset;
    };
    const std::vector<Case> cases = {
        {"nobody up anywhere", {Row("host", Vital::Down)}, 0x82},
        {"someone up on another map", {Row("host", Vital::Up, kOtherMap)}, 0x81},
        {"someone up here", {Row("host", Vital::Up)}, 0x80},
    };
    for (const Case& c : cases) {
        std::vector<MemberVitals> rows = {Row("guest", Vital::Up)};
        rows.insert(rows.end(), c.others.begin(), c.others.end());
        Board(rows);
        Hp(0);
        const std::string log = Tick();
        EXPECT_EQ(State().vital, Vital::Dead) << c.what;
        EXPECT_EQ(Coop::party_death_reset.Load(), c.reset) << c.what;
        EXPECT_NE(log.find("Quillmoor party death: died for real on map"), std::string::npos) << log;
        Hp(1000);
        Tick();
        ASSERT_EQ(State().vital, Vital::Up);
    }
}

TEST_F(DeathMachine, StillDeadWhenTheLastStandingMemberFallsRaisesTheReset) {
    Hp(0);
    Tick();
    ASSERT_EQ(Coop::party_death_reset.Load(), 0x80);
    Board({Row("guest", Vital::Dead), Row("host", Vital::Dead)});
    const std::string log = Tick();
    EXPECT_EQ(Coop::party_death_reset.Load(), 0x82);
    EXPECT_NE(log.find("nobody else stands on map"), std::string::npos);
    EXPECT_EQ(Tick().find("nobody else stands on map"), std::string::npos);
}

TEST_F(DeathMachine, TheKillRoutineRunsOnlyBehindItsGuards) {
    struct Case {
        std::string what;
        bool changed_prologue;
        bool kill_hook;
        bool character;
        bool game_kill;
    };
    const std::vector<Case> cases = {
        {"the routine as the game has it", false, false, true, true},
        {"hooked by another and not by us", true, false, true, false},
        {"hooked by our kill hook", true, true, true, true},
        {"the player is no character", false, false, false, false},
    };
    const u64 vtable = world->Get<u64>(local);
    static const std::uint8_t kOtherPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x90, 0x90};
    static const std::uint8_t kOtherUndo[] = {0x5D};
    for (const Case& c : cases) {
        calls.kills.clear();
        calls.kill_sets_hp_zero = false;
        // A hook written over the routine starts with other bytes but still runs.
        CoopGame::WriteRoutineStub(*game, kKillRoutine, reinterpret_cast<const void*>(calls.kill_routine),
                                   c.changed_prologue ? std::span<const std::uint8_t>(kOtherPrologue)
                                                      : std::span<const std::uint8_t>(kKillPrologue),
                                   c.changed_prologue ? std::span<const std::uint8_t>(kOtherUndo)
                                                      : std::span<const std::uint8_t>(kKillUndo));
        Coop::kill_hook_installed = c.kill_hook;
        server.host_rules.no_revive = true;
        LethalHit();
        world->Put<u64>(local, c.character ? vtable : world->base() + 0x100);
        const std::string log = Tick();
        world->Put<u64>(local, vtable);
        EXPECT_EQ(State().vital, Vital::Dead) << c.what;
        EXPECT_EQ(calls.kills.size(), c.game_kill ? 1u : 0u) << c.what;
        EXPECT_EQ(Hp(), c.game_kill ? 1 : 0) << c.what;
        EXPECT_NE(log.find(fmt::format("game kill={})", c.game_kill)), std::string::npos) << log;
        EXPECT_FALSE(Coop::party_death_own_kill.load());
        EXPECT_EQ(Coop::party_death_data.load(), 0u);
        server.host_rules.no_revive = false;
        Hp(1000);
        Tick();
        ASSERT_EQ(State().vital, Vital::Up) << c.what;
    }
}

// The vitals post tells the party which bosses this player runs (the boss
// runner's pick of other members reads them) and that a death came from an
// invader's blow, which reloads the member's map.
TEST_F(DeathMachine, TheVitalsPostCarriesTheBossesThisPlayerRunsAndADeathByAnInvader) {
    Coop::party_death_seams.post_vitals_and_panel = Coop::PostVitalsAndPanel;
    const u64 boss = enemies->AddCharacter(0x30, 0x130, 900, {3, 0, 0});
    enemies->MakeBoss(boss);
    world->Put<s32>(world->Get<u64>(world->Get<u64>(boss + 0x3B0) + 0x20) + 0xFC, 2000);
    MemberVitals own = Row("guest", Vital::Up);
    own.boss_claims = {0x30};
    Board({own, Row("host", Vital::Up)});
    ASSERT_EQ(Coop::BossRunnerOf(boss), "guest") << "this player runs the boss";
    Tick();
    ASSERT_FALSE(server.posted_vitals.empty());
    EXPECT_EQ(server.posted_vitals.back().row.boss_claims, std::vector<u32>{0x30});
    EXPECT_FALSE(server.posted_vitals.back().row.death_resets);

    // An invader's blow that the party death let through: dead, and the death resets.
    Coop::NoteInvaderHit();
    Coop::died_to_invader = true;
    server.host_rules.no_revive = true;
    LethalHit();
    Tick();
    ASSERT_EQ(State().vital, Vital::Dead);
    EXPECT_EQ(server.posted_vitals.back().row.vital, Vital::Dead);
    EXPECT_TRUE(server.posted_vitals.back().row.death_resets);
    // A claim older than 2000 ms is gone from the post.
    clock->Advance(2001);
    Standing();
    Tick();
    EXPECT_TRUE(server.posted_vitals.back().row.boss_claims.empty());
}

TEST_F(DeathMachine, WithoutTheHookOnlyBasicVitalsArePosted) {
    Coop::party_death_hook_installed = false;
    Hp(640);
    Tick();
    ASSERT_EQ(server.posted_vitals.size(), 1u);
    const MemberVitals& posted = server.posted_vitals[0].row;
    EXPECT_EQ(posted.vital, Vital::Up);
    EXPECT_EQ(posted.map, kMap);
    EXPECT_EQ(posted.hp, 640);
    EXPECT_EQ(posted.max_hp, 1000);
    EXPECT_TRUE(server.posted_vitals[0].revive_hits.empty());
    // A lethal hit changes nothing.
    LethalHit();
    EXPECT_EQ(State().vital, Vital::Up);
    OutOfSession();
    Tick();
    EXPECT_EQ(server.posted_vitals.back().row.vital, Vital::Off);
    EXPECT_EQ(server.posted_vitals.back().row.map, 0u);
}

TEST_F(DeathMachine, TheCoopTickRunsTheMachine) {
    ++Coop::party_death_catches;
    ::testing::internal::CaptureStderr();
    Coop::TickPartyController();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(State().vital, Vital::Down) << log;
    EXPECT_EQ(Hp(), 1);
}

} // namespace
} // namespace PartyDeathTest
