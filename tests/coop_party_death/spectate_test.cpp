// Spectating through the party death tick with the steps the install sets:
// whom the spectator watches and how pad steps move through the teammates,
// the target the co-op camera follows, and how spectating ends (the party's
// wipe, nobody left on the map, a boss going down).

#include <memory>

#include <fmt/format.h>

#include "coop_game/game_fixture.h"
#include "coop_party_death/party_death_test_base.h"
#include "emulator/core/install/quillmoor_coop_views.h"

namespace PartyDeathTest {
namespace {
namespace spectate_test {

// Drives the party death tick by hand: a test files a board of teammates' vitals, ticks once, then
// reads the outcome from the shared Coop globals, the fake world's memory and the captured log.
// The four tests enter spectating the same way, through a boss catch between two ticks, and then
// change one thing: pad steps, deaths, the map or a boss flag. The board goes in before its tick,
// since the tick works from the rows heard so far. The globals outlive a test, so teardown puts
// them back.
const std::string kNames[] = {"a", "b", "c"};
constexpr s32 kBossEncounter = 12101800;

class Spectating : public PartyDeathBase {
protected:
    void SetUp() override {
        PartyDeathBase::SetUp();
        Coop::party_death_hook_installed = true;
        Party(2);
        Coop::SetPartyDeathSteps();
        here = *Coop::LocalPlayerPosition();
        // One index ties name, place, handle and slot together: teammate i stands 30 * (i + 1)
        // away along the first axis and fills slot i + 1, so "b" is at 60 in slot 2.
        for (u32 i = 0; i < 3; ++i) {
            places[i] = {here[0] + 30.0f * static_cast<float>(i + 1), here[1], here[2]};
            const u64 copy = world->MakeCharacter(places[i]);
            handles[i] = 0x10000B01 + i;
            world->Put<u32>(copy + 0x8, handles[i]);
            world->SetSlot(i + 1, copy);
        }
        // One past the highest slot filled: the copies take 1 to 3, so 4. It is written to the
        // enemy world's manager, the one in place here.
        world->Put<u32>(enemies->manager() + 0x30, 4);
        SetLamp(0);
    }
    void TearDown() override {
        // The flag manager was built on the fixture's game and world, so it goes before the base
        // is torn down. In tests that never made one this does nothing.
        flags.reset();
        Coop::party_spectating = false;
        Coop::spectate_steps = 0;
        Coop::PublishSpectateTarget(0, {});
        PartyDeathBase::TearDown();
    }
    /// The own row and the three teammates with these vitals, heard now.
    void Teammates(std::array<Vital, 3> vitals, u32 map = kMap) {
        // The own row repeats the vital the run holds at this moment, so the board agrees with the
        // local state before and after spectating starts.
        std::vector<MemberVitals> rows{Row("guest", Coop::party_death_run.down_state.vital)};
        for (u32 i = 0; i < 3; ++i) {
            MemberVitals row = Row(kNames[i], vitals[i], map);
            row.position = places[i];
            rows.push_back(row);
        }
        Board(std::move(rows));
    }
    std::string Tick() {
        ::testing::internal::CaptureStderr();
        Coop::TickPartyDeath();
        return ::testing::internal::GetCapturedStderr();
    }
    /// A death in a boss fight caught to spectate.
    void StartSpectating() {
        Teammates({Vital::Up, Vital::Up, Vital::Up});
        Tick();
        // The first tick has seen the old count; the second finds it one higher and turns the own
        // vital to Spectate.
        ++Coop::party_death_boss_catches;
        Tick();
        ASSERT_EQ(Coop::party_death_run.down_state.vital, Vital::Spectate);
    }
    std::optional<std::string> Watched() const { return Coop::party_death_run.watched; }

    Coop::Position here{};
    std::array<Coop::Position, 3> places{};
    std::array<u32, 3> handles{};
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
};

TEST_F(Spectating, PadStepsMoveThroughTheTeammatesStandingHere) {
    StartSpectating();
    EXPECT_TRUE(Coop::party_spectating.load());
    EXPECT_EQ(Watched(), "a");
    EXPECT_EQ(Coop::SpectateTargetNow().handle, handles[0]) << "the camera follows the first teammate";
    EXPECT_EQ(world->Get<float>(local + 0x20C), 0.0f) << "the body is unseen";
    struct Case {
        s32 step;
        u32 picked;
    };
    // Starting from "b" at index 1: step 1 gives 2, step 2 gives 3 and wraps to 0, step -1 gives
    // 0, and step 0 stays at 1.
    for (const Case& c : {Case{1, 2}, Case{2, 0}, Case{-1, 0}, Case{0, 1}}) {
        SCOPED_TRACE(fmt::format("step {}", c.step));
        Coop::party_death_run.watched = "b";
        Coop::party_death_run.watched_handle = handles[1];
        Coop::spectate_steps = c.step;
        // Handle 0 means no target. Clearing it shows whether the tick publishes again: with step
        // 0 the watched teammate stays the same and the handle still reads 0.
        Coop::PublishSpectateTarget(0, {});
        Teammates({Vital::Up, Vital::Up, Vital::Up});
        Tick();
        EXPECT_EQ(Watched(), kNames[c.picked]);
        EXPECT_EQ(Coop::party_death_run.watched_handle, handles[c.picked]);
        EXPECT_EQ(Coop::SpectateTargetNow().handle, c.picked == 1 ? 0u : handles[c.picked])
            << "handed to the camera on a change only";
        // The tick consumes the steps, so one pad press does not move the spectator again on the
        // next tick.
        EXPECT_EQ(Coop::spectate_steps.load(), 0);
    }
    // The watched teammate dies: the first remaining one is watched.
    Coop::party_death_run.watched = "a";
    Coop::party_death_run.watched_handle = handles[0];
    // The dead teammate leaves the count as well as the choice, hence "1 of 2" in the log.
    Teammates({Vital::Dead, Vital::Up, Vital::Up});
    const std::string log = Tick();
    EXPECT_EQ(Watched(), "b");
    EXPECT_EQ(Coop::SpectateTargetNow().handle, handles[1]);
    EXPECT_NE(log.find("Quillmoor spectate: watching " + Coop::CharacterNameOf("b") + " (1 of 2 teammates standing "
                       "here)"),
              std::string::npos)
        << log;
}

TEST_F(Spectating, AllOthersDeadEndsInThePartysWipe) {
    StartSpectating();
    Teammates({Vital::Dead, Vital::Dead, Vital::Dead});
    const std::string log = Tick();
    EXPECT_EQ(Coop::party_death_run.down_state.vital, Vital::Dead);
    EXPECT_FALSE(Coop::party_spectating.load());
    EXPECT_FALSE(Coop::party_death_down.load());
    // Comparing the whole list proves a single kill call, made on the local character.
    EXPECT_EQ(calls.kills, std::vector<u64>{local});
    EXPECT_EQ(Coop::party_death_reset.Load(), 0x82) << "nobody else stands anywhere";
    EXPECT_EQ(Coop::SpectateTargetNow().handle, 0u);
    EXPECT_NE(log.find("Quillmoor spectate: the party's wipe ends spectating; dies (reset=true, game kill=true)"),
              std::string::npos)
        << log;
}

TEST_F(Spectating, NobodyOnTheMapFor2000MsWakesThePlayerWhereItIs) {
    StartSpectating();
    MaxHp(800);
    // The teammates are up but on another map, so this is not a wipe; the tick below starts the
    // 2000 ms wait.
    Teammates({Vital::Up, Vital::Up, Vital::Up}, kOtherMap);
    Tick();
    clock->Advance(1999);
    Teammates({Vital::Up, Vital::Up, Vital::Up}, kOtherMap);
    Tick();
    EXPECT_EQ(Coop::party_death_run.down_state.vital, Vital::Spectate);
    // 1999 + 1 reaches 2000 ms exactly. The board is filed again after the clock moves so that its
    // rows count as heard now.
    clock->Advance(1);
    Teammates({Vital::Up, Vital::Up, Vital::Up}, kOtherMap);
    const std::string log = Tick();
    EXPECT_EQ(Coop::party_death_run.down_state.vital, Vital::Up);
    EXPECT_EQ(Hp(), 800) << "full HP";
    EXPECT_EQ(StateBits() & 0x0A, 0x0A) << "the down bits stay for the grace time";
    EXPECT_EQ(world->Get<float>(local + 0x20C), 1.0f) << "shown again";
    EXPECT_NE(log.find("Quillmoor spectate: nobody left on the map wakes this player at its own lamp 0 (staying "
                       "put) with 800 HP, no reload"),
              std::string::npos)
        << log;
}

TEST_F(Spectating, ABossGoingDownEndsItButNotOneAlreadyDown) {
    std::vector<u8> bytes(128);
    // With 1000 flags to a block, 12101800 falls in block 12101, the one block given here, at 800;
    // the boss set beforehand sits at 850.
    flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, 1000, 128,
                                                        std::map<u32, CoopGame::FakeBlock>{{12101, {bytes}}});
    flags->Set(kBossEncounter + 50, true); // a boss down before
    StartSpectating();
    // Three ticks 1000 ms apart are all due for a boss check, and the flag set before spectating
    // began must not end it in any of them.
    for (int i = 0; i < 3; ++i) {
        clock->Advance(1000);
        Teammates({Vital::Up, Vital::Up, Vital::Up});
        Tick();
    }
    EXPECT_EQ(Coop::party_death_run.down_state.vital, Vital::Spectate);
    flags->Set(kBossEncounter, true);
    // The last check ran at the loop's final tick. The flag goes up right after it, is passed over
    // at 500 ms and is seen at 1000 ms.
    clock->Advance(500);
    Teammates({Vital::Up, Vital::Up, Vital::Up});
    Tick();
    EXPECT_EQ(Coop::party_death_run.down_state.vital, Vital::Spectate) << "the next check is 1000 ms after the last";
    clock->Advance(500);
    Teammates({Vital::Up, Vital::Up, Vital::Up});
    const std::string log = Tick();
    EXPECT_EQ(Coop::party_death_run.down_state.vital, Vital::Up);
    EXPECT_NE(log.find("Quillmoor spectate: the boss down wakes this player"), std::string::npos) << log;
}

} // namespace spectate_test
} // namespace
} // namespace PartyDeathTest
