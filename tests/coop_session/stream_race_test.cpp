// The stream thread beside the game thread, built under ThreadSanitizer with
// the session's units: the stream thread files the service's envelopes and
// sends the outbox while the game thread queues reports, runs its tick, takes
// the filed lists, flips the invader link and reads the team's world.

#include <thread>

#include "coop_session/session_test_base.h"
#include "emulator/core/session/quillmoor_world_store.h"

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
    std::thread stream_thread([&] {
        for (int i = 0; i < 400; ++i) {
            const s64 at = service_now.fetch_add(20) + 20;
            if (i % 4 == 0) {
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
        std::this_thread::yield();
    }
    stream_thread.join();
    hits += Coop::TakeEnemyHits().size();
    EXPECT_GT(service.Got(qmcoop::Envelope::kHello).size(), 0u);
    EXPECT_GT(round, 0u);
    EXPECT_LE(hits, 100u);
}

} // namespace
} // namespace SessionTest
