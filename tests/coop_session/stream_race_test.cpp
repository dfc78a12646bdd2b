// The stream thread beside the game thread, built under ThreadSanitizer with
// the session's units: the stream thread files the service's envelopes and
// sends the outbox while the game thread queues reports, runs its tick, takes
// the filed lists, flips the invader link and reads the team's world.

#include <thread>

#include "coop_session/session_test_base.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "np/room_rig.h"

// The sign-in's service threads live for the process: threads still running
// at exit are not reports.
extern "C" const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() {
    return "report_thread_leaks=0";
}

namespace SessionTest {
namespace {

class StreamRace : public SessionBase {};

TEST_F(StreamRace, TheStreamThreadRunsBesideTheGameThread) {
    Identity("party-1", "aa11");
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_member = "lobby-aa";
    }
    std::atomic<bool> done{false};
    std::atomic<s64> service_now{now};
    std::atomic<u32> rounds{0};
    std::thread stream_thread([&] {
        // 400 steps, and on until the game thread has had a few rounds: on a
        // busy machine it may not get a CPU before the 400 are done.
        for (int i = 0; i < 400 || (rounds.load() < 4 && i < 400000); ++i) {
            const s64 at = service_now.fetch_add(20) + 20;
            if (i < 400 && i % 4 == 0) {
                qmcoop::Envelope hit;
                hit.mutable_enemy_hit()->set_enemy(static_cast<u32>(i));
                service.Push(hit, at);
                qmcoop::Envelope world;
                world.mutable_team_world()->set_has_world(true);
                world.mutable_team_world()->add_flags(4000 + i);
                service.Push(world, at);
            }
            service.Step(at);
        }
        done.store(true);
    });
    u64 hits = 0;
    u32 round = 0;
    s64 last = -1;
    while (!done.load()) {
        // One game round per service step at most: the outbox stays the size
        // a real frame rate gives it.
        const s64 at = service_now.load();
        if (at == last) {
            std::this_thread::yield();
            continue;
        }
        last = at;
        Coop::SendServerMap(0x1000 + round);
        Coop::HpToServer(0x2000, {0x77, {{1, 2, 3}}}, true);
        Coop::FlagsToServer(std::vector<std::pair<s32, bool>>{{static_cast<s32>(4000 + round), true}});
        Coop::SessionTick({{0x2000, {round}}}, true, at);
        hits += Coop::TakeEnemyHits().size();
        Coop::TakeServerWorldNews();
        Coop::invader_link.store(round % 2 == 0);
        (void)Coop::TeamWorldFlagsOnForGuest();
        (void)Coop::HeardEnemyOwners(at);
        ++round;
        rounds.store(round);
        std::this_thread::yield();
    }
    stream_thread.join();
    hits += Coop::TakeEnemyHits().size();
    EXPECT_GT(service.Got(qmcoop::Envelope::kHello).size(), 0u);
    EXPECT_GT(round, 0u);
    EXPECT_LE(hits, 100u);
}

TEST_F(StreamRace, TheBoardsThreadRunsBesideTheGameAndStreamThreads) {
    Identity("party-1", "");
    ASSERT_TRUE(NpTest::SignInAs("Qm-1"));
    std::jthread boards(Coop::RunServerBoards);
    Core::Quillmoor::MemberVitals row;
    row.vital = Core::Quillmoor::Vital::Up;
    for (int round = 0; round < 3000 && service.Got(qmcoop::Envelope::kMap).size() < 4; ++round) {
        row.hp = round % 7;
        Coop::PostVitals(row, {});
        Coop::NoteCutsceneVote(static_cast<u32>(round % 3));
        Coop::party_map_now.store(0x2000 + static_cast<u32>(round / 50));
        {
            const std::lock_guard lock(Coop::echo_board_mutex);
            Coop::echoes_to_post.push_back({1, 0x2000});
        }
        if (round % 10 == 0) {
            qmcoop::Envelope board;
            board.mutable_map_board()->add_entries()->set_member("bb22");
            service.Push(board, now);
        }
        Coop::SessionTick({}, false, now);
        Step(50);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    boards.request_stop();
    boards.join();
    EXPECT_GE(service.Got(qmcoop::Envelope::kMap).size(), 4u);
    EXPECT_FALSE(service.Got(qmcoop::Envelope::kVitals).empty());
    const std::lock_guard lock(Coop::map_board_mutex);
    EXPECT_EQ(Coop::map_board_member, "516d2d31");
}

} // namespace
} // namespace SessionTest
