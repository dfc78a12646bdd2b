// Party death as the program runs it: the co-op install over the synthetic
// image with the complete site table puts the party death hooks in and
// reports them; the fake online service sends the party's vitals board with a
// teammate up on this map; a lethal hit run through the hooked exit of the
// game's no-dead check is kept from killing the player; the per-frame co-op
// tick puts the player down and the boards thread posts the downed row to the
// fake service.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/fake_service.h"
#include "coop_session/install_rig.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/map_boards.h"
#include "np/room_rig.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace party_death_install_test {

namespace Coop = Core::Quillmoor::Coop;

constexpr std::uint64_t kPerFrameRoutine = 0x1872360;
constexpr std::uint64_t kNoDeadExit = 0x1A57923;
/// A caller of the no-dead check that keeps the player alive.
constexpr std::uint64_t kLethalCaller = 0x1A2BF7D;
/// Free code of the synthetic image for the test's call frame.
constexpr std::uint64_t kFrameStub = CoopGame::kCodeSize - 0x100;
constexpr std::uint32_t kMap = 0x0A0B0000;

class PartyDeathInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    /// The environment the install reads.
    virtual void BeforeInstall() {}

    void SetUp() override {
        runtime_thread_attach_host("game");
        BeforeInstall();
        ASSERT_TRUE(PrepareCoopInstall(app0.path(), game, clock));
        installed_log = InstallCoopCapturingLog(*game, app0.path());
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
        world->SetMaps({kMap}, 0);
        world->Put<std::uint8_t>(world->global() + 0x8, 0);
        holder = world->Get<std::uint64_t>(world->local() + 0x3B0);
        if (holder == 0) {
            holder = world->Allocate(0x40);
            world->Put<std::uint64_t>(world->local() + 0x3B0, holder);
        }
        stats = world->Allocate(0x210);
        // The action record the alive state reads.
        world->Put<std::uint64_t>(holder + 0x08, world->Allocate(0x200));
        world->Put<std::uint64_t>(holder + 0x20, stats);
        world->Put<std::uint64_t>(stats + 0x8, world->local());
        world->Put<std::int32_t>(stats + 0xF8, 40);
        world->Put<std::int32_t>(stats + 0xFC, 900);
        WriteFrameStub();
    }
    void TearDown() override {
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
        ::unsetenv("LARKSPUR_QUILLMOOR_REVIVE_HITS");
        ::unsetenv("QM_PARTY_HUD");
    }

    /// The game reaches the exit of its no-dead check inside a routine whose
    /// frame pointer (r13 here) holds the check's return address at +8 and
    /// whose exit drops one more stack slot:
    /// push rbp; mov rbp, r13; call inner; pop rbp; ret;
    /// inner: sub rsp, 8; jmp exit.
    void WriteFrameStub() {
        const std::uint64_t jump_from = kFrameStub + 20;
        const auto rel = static_cast<std::int32_t>(static_cast<std::int64_t>(kNoDeadExit) -
                                                   static_cast<std::int64_t>(jump_from));
        std::uint8_t code[20] = {0x55, 0x4C, 0x89, 0xED, 0xE8, 0x02, 0x00, 0x00, 0x00, 0x5D,
                                 0xC3, 0x48, 0x83, 0xEC, 0x08, 0xE9, 0, 0, 0, 0};
        std::memcpy(code + 16, &rel, sizeof(rel));
        std::memcpy(game->at(kFrameStub), code, sizeof(code));
    }
    /// The no-dead check about this player's stats record, asked by the
    /// lethal caller; returns the check's answer (the low byte of r14).
    std::uint8_t LethalCheck() {
        const std::uint64_t frame = world->Allocate(0x20);
        world->Put<std::uint64_t>(frame + 8, game->base() + kLethalCaller);
        CoopGame::SiteRegisters registers;
        registers.rbx = stats;
        registers.r13 = frame;
        registers.r14 = 0;
        return static_cast<std::uint8_t>(CoopGame::CallSite(game->base() + kFrameStub, registers) & 0xFF);
    }
    void Frame() { CoopGame::CallSite(game->base() + kPerFrameRoutine); }
    /// In a party session, in the session's world, with the board name known;
    /// the teammate is the game's other session member (its online id in its
    /// identity record), so its board row is kept. The teammate's board name.
    std::string InPartyWithTeammate() {
        world->Put<std::int32_t>(world->matching() + 0x124, 3);
        const std::uint64_t own_identity = world->Allocate(0x200);
        const std::uint64_t teammate_identity = world->Allocate(0x200);
        const std::string teammate_id = "Tm-2";
        std::memcpy(reinterpret_cast<void*>(teammate_identity + 0x101), teammate_id.data(), teammate_id.size());
        const std::uint64_t members = world->Allocate(32 * 3);
        world->Put<std::uint64_t>(members, own_identity);
        world->Put<std::uint64_t>(members + 32, teammate_identity);
        world->Put<std::uint64_t>(world->matching() + 0xF8, members);
        world->Put<std::uint64_t>(world->matching() + 0x100, members + 64);
        world->Put<std::uint64_t>(world->matching() + 0xD0, own_identity);
        const std::string teammate = Core::Quillmoor::BoardMemberOfOnlineId(teammate_id);
        EXPECT_TRUE(RunUntil([&] {
            const std::lock_guard lock(Coop::vitals_mutex);
            own = Coop::vitals_member;
            return !own.empty();
        }));
        return teammate;
    }
    /// The service's boards: this member up and others (name, vital) on this map.
    bool PostBoard(const std::vector<std::pair<std::string, std::uint32_t>>& others) {
        qmcoop::Envelope envelope;
        std::vector<std::pair<std::string, std::uint32_t>> rows{{own, 1}};
        rows.insert(rows.end(), others.begin(), others.end());
        for (const auto& [member, vital] : rows) {
            auto* row = envelope.mutable_vitals_board()->add_members();
            row->set_member(member);
            row->mutable_vitals()->set_map(kMap);
            row->mutable_vitals()->set_vital(vital);
            row->mutable_vitals()->set_hp(500);
            row->mutable_vitals()->set_max_hp(900);
        }
        service.Push(envelope, CoopGame::FakeClock::now_ns.load() / 1'000'000);
        return RunUntil([&] {
            const std::lock_guard lock(Coop::vitals_mutex);
            return Coop::vitals_board.rows.size() == rows.size() &&
                   Coop::vitals_board.rows.back().member == rows.back().first;
        });
    }
    bool RunUntil(const std::function<bool()>& predicate) {
        for (int round = 0; round < 2000; ++round) {
            if (predicate()) {
                return true;
            }
            clock->Advance(50);
            Coop::TickServerWorld({}, false, CoopGame::FakeClock::now_ns.load() / 1'000'000);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            service.Step(CoopGame::FakeClock::now_ns.load() / 1'000'000);
        }
        return predicate();
    }
    std::optional<std::string> Reason(const std::string& feature) const {
        for (const auto& result : Coop::coop_features.Results()) {
            if (result.name == feature) {
                return result.skipped.value_or("on");
            }
        }
        return std::nullopt;
    }

    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::uint64_t holder = 0;
    std::uint64_t stats = 0;
    std::string installed_log;
    std::string own;
    FakeService service;
};

TEST_F(PartyDeathInstall, ALethalHitAtTheNoDeadExitPutsThePlayerDownAndTheDownedRowReachesTheService) {
    // The report and the steps the install set.
    EXPECT_EQ(Reason("party death"), "on") << installed_log;
    EXPECT_EQ(Reason("real revive hits"), "on");
    EXPECT_EQ(Reason("party nameplates"), "on");
    EXPECT_EQ(Reason("party list in the HUD"), "on");
    EXPECT_EQ(Reason("no hit reaction while down"), "on");
    EXPECT_EQ(Reason("boss fight deaths"), "on");
    EXPECT_EQ(Reason("no area events while down"), "on");
    EXPECT_EQ(Reason("no damage number on downed bodies"), "on");
    EXPECT_TRUE(Coop::party_death_hook_installed.load());
    EXPECT_TRUE(Coop::kill_hook_installed.load());
    EXPECT_NE(Coop::party_death_seams.start_spectating, nullptr);
    EXPECT_NE(Coop::party_death_seams.tick_spectating, nullptr);
    EXPECT_NE(Coop::party_death_seams.revive_strikes, nullptr);
    EXPECT_NE(Coop::party_death_seams.forget_targets_on_downed, nullptr);
    EXPECT_NE(Coop::party_death_seams.strike_downed_bodies, nullptr);
    EXPECT_NE(installed_log.find("Quillmoor party death: a lethal hit puts a party member down while another stands "
                                 "on its map"),
              std::string::npos);

    const std::string teammate = InPartyWithTeammate();
    ASSERT_FALSE(own.empty());
    const auto board = [&](const std::vector<std::pair<std::string, std::uint32_t>>& others) {
        return PostBoard(others);
    };
    // A row of a player outside the game's session is ignored: only the
    // stranger stands, and nobody counts as up here.
    const std::string stranger = Core::Quillmoor::BoardMemberOfOnlineId("Xx-9");
    ASSERT_TRUE(board({{teammate, 3}, {stranger, 1}}));
    clock->Advance(1000);
    Frame();
    Frame();
    EXPECT_FALSE(Coop::party_death_armed.load());
    ASSERT_TRUE(board({{teammate, 1}}));
    clock->Advance(1000);
    Frame();
    Frame();
    ASSERT_TRUE(Coop::party_death_armed.load());
    ASSERT_EQ(Coop::party_death_data.load(), stats);

    // The lethal hit: the check answers "no death" and one catch is counted.
    const std::uint32_t catches = Coop::party_death_catches.load();
    EXPECT_EQ(LethalCheck(), 1);
    EXPECT_EQ(Coop::party_death_catches.load(), catches + 1);

    // The next frames put the player down and post the downed row.
    Frame();
    EXPECT_EQ(Coop::party_death_run.down_state.vital, Core::Quillmoor::Vital::Down);
    EXPECT_TRUE(Coop::party_death_down.load());
    EXPECT_EQ(world->Get<std::int32_t>(stats + 0xF8), 1);
    const std::uint32_t down = Coop::party_death_run.down_state.down_number;
    ASSERT_TRUE(RunUntil([&] {
        Frame();
        for (const qmcoop::Envelope& got : service.Got(qmcoop::Envelope::kVitals)) {
            if (got.vitals().vital() == 2 && got.vitals().down_number() == down) {
                return true;
            }
        }
        return false;
    })) << [&] {
        std::string seen;
        for (const qmcoop::Envelope& got : service.Got(qmcoop::Envelope::kVitals)) {
            seen += " " + std::to_string(got.vitals().vital()) + "/" + std::to_string(got.vitals().down_number());
        }
        return seen;
    }();
    for (const qmcoop::Envelope& got : service.Got(qmcoop::Envelope::kVitals)) {
        if (got.vitals().vital() == 2) {
            EXPECT_EQ(got.vitals().map(), kMap);
            EXPECT_EQ(got.vitals().revive_needed(), 900u);
            break;
        }
    }
    // While down, the same check is answered again but counts nothing more.
    EXPECT_EQ(LethalCheck(), 1);
    EXPECT_EQ(Coop::party_death_catches.load(), catches + 1);
}

TEST_F(PartyDeathInstall, ALethalHitInADuelIsTheDuelsAndPutsNobodyDown) {
    const std::string teammate = InPartyWithTeammate();
    ASSERT_FALSE(own.empty());
    ASSERT_TRUE(PostBoard({{teammate, 1}}));
    clock->Advance(1000);
    Frame();
    Frame();
    ASSERT_TRUE(Coop::party_death_armed.load());
    // The service's duel: both fight on this map; the frames' co-op tick runs
    // the duel driver, which takes it.
    qmcoop::Envelope envelope;
    qmcoop::DuelState* state = envelope.mutable_duel_state();
    state->set_duel(3);
    state->set_stage(qmcoop::DuelState::FIGHTING);
    state->set_map(kMap);
    for (const auto& [member, team] : {std::pair{own, 1u}, std::pair{teammate, 2u}}) {
        qmcoop::Duelist* duelist = state->add_duelists();
        duelist->set_member(member);
        duelist->set_team(team);
        duelist->set_answer(1);
    }
    service.Push(envelope, CoopGame::FakeClock::now_ns.load() / 1'000'000);
    ASSERT_TRUE(RunUntil([&] {
        Frame();
        return Coop::DuelCatchesLethal();
    }));
    EXPECT_EQ(Coop::ReadDuel().role, static_cast<std::uint32_t>(Core::Quillmoor::DuelRole::Fighting));

    // The lethal hit at the hooked no-dead exit belongs to the duel.
    world->Put<std::int32_t>(stats + 0xF8, 0);
    const std::uint32_t catches = Coop::party_death_catches.load();
    EXPECT_EQ(LethalCheck(), 1) << "the player does not die";
    EXPECT_EQ(Coop::party_death_catches.load(), catches) << "party death counts nothing";
    Frame();
    Frame();
    EXPECT_EQ(world->Get<std::int32_t>(stats + 0xF8), 1);
    EXPECT_EQ(world->Get<std::uint8_t>(stats + 0x200) & 0x0A, 0x0A);
    EXPECT_NE(Coop::party_death_run.down_state.vital, Core::Quillmoor::Vital::Down) << "not down";
    EXPECT_FALSE(Coop::party_death_down.load());
    ASSERT_TRUE(RunUntil([&] {
        for (const qmcoop::Envelope& got : service.Got(qmcoop::Envelope::kDuelRequest)) {
            if (got.duel_request().action() == qmcoop::DuelRequest::DEFEATED && got.duel_request().duel() == 3) {
                return true;
            }
        }
        return false;
    }));
    // Out of the duel, another lethal hit is party death's again, yet no
    // duelist goes down while the duel runs.
    EXPECT_FALSE(Coop::DuelCatchesLethal());
    EXPECT_TRUE(Coop::DuelUnderWay());
    world->Put<std::int32_t>(stats + 0xF8, 0);
    EXPECT_EQ(LethalCheck(), 1);
    Frame();
    EXPECT_FALSE(Coop::party_death_down.load());
    EXPECT_GE(world->Get<std::int32_t>(stats + 0xF8), 1);
}

class RevivePressesOnly : public PartyDeathInstall {
protected:
    void BeforeInstall() override { ::setenv("LARKSPUR_QUILLMOOR_REVIVE_HITS", "presses", 1); }
};

TEST_F(RevivePressesOnly, RealReviveHitsAreReportedSkippedAndNoBodiesAreStruck) {
    EXPECT_EQ(Reason("party death"), "on");
    EXPECT_EQ(Reason("real revive hits"), "LARKSPUR_QUILLMOOR_REVIVE_HITS=presses");
    EXPECT_FALSE(Coop::real_hits_installed.load());
    EXPECT_EQ(Coop::party_death_seams.strike_downed_bodies, nullptr);
    EXPECT_NE(Coop::party_death_seams.revive_strikes, nullptr);
}

/// Only the exact word counts.
class RevivePressesMisspelt : public PartyDeathInstall {
protected:
    void BeforeInstall() override { ::setenv("LARKSPUR_QUILLMOOR_REVIVE_HITS", "Presses", 1); }
};

TEST_F(RevivePressesMisspelt, RealReviveHitsStayOn) {
    EXPECT_EQ(Reason("real revive hits"), "on");
    EXPECT_TRUE(Coop::real_hits_installed.load());
    EXPECT_NE(Coop::party_death_seams.strike_downed_bodies, nullptr);
}

class PartyHudOff : public PartyDeathInstall {
protected:
    void BeforeInstall() override { ::setenv("QM_PARTY_HUD", "0", 1); }
};

TEST_F(PartyHudOff, NoHudFeatureIsReported) {
    EXPECT_EQ(Reason("party death"), "on");
    EXPECT_EQ(Reason("party nameplates"), std::nullopt);
    EXPECT_EQ(Reason("party list in the HUD"), std::nullopt);
}

} // namespace party_death_install_test
} // namespace
} // namespace SessionTest
