// An invasion as the program runs it: the co-op install over the synthetic
// image (complete site table, QM_ONLINE on) routes the overlay's invade entry
// to the service, the fake online service's start and end arrive through the
// session's stream, and the co-op tick (the party controller's step) takes the
// trip: the save's own world kept aside, the target's session asked for, the
// way home and the own world back in the game's flag manager.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/fs/path_util.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/fake_service.h"
#include "coop_session/install_rig.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "model/party/invasion.h"
#include "qmcoop/qmcoop.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace invasion_install_test {

namespace Coop = Core::Quillmoor::Coop;
using Core::Quillmoor::InvaderTrip;

constexpr std::uint32_t kPerBlock = 1000;
constexpr std::int32_t kOwnFlag = 11007;
constexpr std::int32_t kTargetFlag = 11005;
constexpr std::uint32_t kDream = 0x15000000;

class InvasionInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    void SetUp() override {
        runtime_thread_attach_host("game");
        ASSERT_TRUE(PrepareCoopInstall(app0.path(), game, clock));
        installed_log = InstallCoopCapturingLog(*game, app0.path());
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        flags = std::make_unique<CoopGame::FakeFlagManager>(
            *game, *world, kPerBlock, 125, std::map<std::uint32_t, CoopGame::FakeBlock>{{11, {}}});
        world->SetMaps({kDream}, 0);
        world->Put<std::uint8_t>(world->global() + 0x8, 0);
        // A live player: the party death state reads its HP and action record.
        std::uint64_t holder = world->Get<std::uint64_t>(world->local() + 0x3B0);
        if (holder == 0) {
            holder = world->Allocate(0x40);
            world->Put<std::uint64_t>(world->local() + 0x3B0, holder);
        }
        const std::uint64_t stats = world->Allocate(0x210);
        world->Put<std::uint64_t>(holder + 0x08, world->Allocate(0x200));
        world->Put<std::uint64_t>(holder + 0x20, stats);
        world->Put<std::uint64_t>(stats + 0x8, world->local());
        world->Put<std::int32_t>(stats + 0xF8, 400);
        world->Put<std::int32_t>(stats + 0xFC, 900);
        Coop::character_slot.store(0);
        std::filesystem::remove(Coop::InvasionHomeFile(0));
    }
    void TearDown() override {
        flags.reset();
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
    }

    static std::int64_t Now() { return CoopGame::FakeClock::now_ns.load() / 1'000'000; }
    static std::uint32_t Stage() {
        const std::lock_guard lock(Coop::team_mutex);
        return Coop::invader_trip.stage;
    }

    /// Frames of 50 ms: the session's tick, the co-op tick, the service's step.
    bool RunUntil(const std::function<bool()>& predicate, int rounds = 800) {
        for (int round = 0; round < rounds; ++round) {
            if (predicate()) {
                return true;
            }
            clock->Advance(50);
            Coop::TickServerWorld({}, false, Now());
            Coop::TickPartyController();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            service.Step(Now());
        }
        return predicate();
    }

    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    std::string installed_log;
    FakeService service;
};

TEST_F(InvasionInstall, AScriptedStartAndEndRunTheTripThroughTheCoopTick) {
    flags->Set(kOwnFlag, true);
    // The overlay's invade choice reaches the service.
    qmcoop_invade(1);
    ASSERT_TRUE(RunUntil([&] { return !service.Got(qmcoop::Envelope::kInvadeRequest).empty(); }));
    EXPECT_FALSE(service.Got(qmcoop::Envelope::kInvadeRequest).at(0).invade_request().leave());
    EXPECT_EQ(Stage(), InvaderTrip::Asked);

    qmcoop::Envelope notice;
    notice.mutable_invasion_notice()->set_invasion(31);
    notice.mutable_invasion_notice()->set_arrive_ms(3000);
    service.Push(notice, Now());
    ASSERT_TRUE(RunUntil([] { return Stage() == InvaderTrip::Noticed; }));
    qmcoop_invasion view{};
    ASSERT_TRUE(RunUntil([&] { return qmcoop_invasion_view(&view) != 0 && view.first == 2; }));
    EXPECT_EQ(view.kind, 2);

    qmcoop::Envelope start;
    qmcoop::InvasionStart* body = start.mutable_invasion_start();
    body->set_invasion(31);
    body->mutable_session()->set_join_data(std::string(24, '\x33'));
    body->mutable_session()->set_host("ada-host");
    body->set_target("Ada");
    body->set_map(kDream);
    body->mutable_position()->set_x(4.0f);
    service.Push(start, Now());
    // Kept aside at the first tick of the start, then the join is asked for.
    ASSERT_TRUE(RunUntil([] { return std::filesystem::exists(Coop::InvasionHomeFile(0)); }));
    ASSERT_TRUE(RunUntil([] { return Stage() == InvaderTrip::Joining; }));
    EXPECT_TRUE(Coop::invader_away.load());

    // The target's world while away; the service ends the invasion.
    flags->Set(kOwnFlag, false);
    flags->Set(kTargetFlag, true);
    qmcoop::Envelope end;
    end.mutable_invasion_end()->set_invasion(31);
    end.mutable_invasion_end()->set_reason(qmcoop::InvasionEnd::HOST_LEFT);
    service.Push(end, Now());
    ASSERT_TRUE(RunUntil([] { return Stage() == InvaderTrip::Idle; }));
    EXPECT_TRUE(flags->Get(kOwnFlag));
    EXPECT_FALSE(flags->Get(kTargetFlag));
    EXPECT_FALSE(std::filesystem::exists(Coop::InvasionHomeFile(0)));
    EXPECT_FALSE(Coop::invader_away.load());
    // The service ended it: only the ask went out.
    EXPECT_EQ(service.Got(qmcoop::Envelope::kInvadeRequest).size(), 1u);
}

} // namespace invasion_install_test
} // namespace
} // namespace SessionTest
