// The ring of LRU touches that lookups without the cache lock leave: every
// touch appended is taken once, in the order each thread appended its own,
// while threads append and another takes; a full ring refuses until taken
// from. The program built with ThreadSanitizer runs it too.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/texture_cache/pending_touches.h"

namespace {

using VideoCore::PendingTouches;

TEST(PendingTouches, AFullRingRefusesUntilTakenFrom) {
    auto ring = std::make_unique<PendingTouches>();
    EXPECT_FALSE(ring->Any());
    for (u64 i = 0; i < PendingTouches::kCells; ++i) {
        ASSERT_TRUE(ring->TryPush(static_cast<u32>(i % PendingTouches::kMaxId), i)) << i;
    }
    EXPECT_FALSE(ring->TryPush(7, 1)) << "full";
    EXPECT_TRUE(ring->Any());
    u64 taken = 0;
    ring->Drain([&](u32 id, u64 tick) {
        EXPECT_EQ(tick, taken);
        EXPECT_EQ(id, static_cast<u32>(taken % PendingTouches::kMaxId));
        ++taken;
    });
    EXPECT_EQ(taken, PendingTouches::kCells);
    EXPECT_FALSE(ring->Any());
    // The largest slot and tick fit; the cells go round.
    ASSERT_TRUE(ring->TryPush(PendingTouches::kMaxId - 1, (u64{1} << 40) - 1));
    ring->Drain([&](u32 id, u64 tick) {
        EXPECT_EQ(id, PendingTouches::kMaxId - 1);
        EXPECT_EQ(tick, (u64{1} << 40) - 1);
    });
}

TEST(PendingTouches, TouchesFromThreadsAreTakenOnceInEachThreadsOrder) {
    auto ring = std::make_unique<PendingTouches>();
    constexpr u32 kThreads = 4;
    constexpr u64 kEach = 200000;  // past the ring's size several times
    std::atomic<u32> finished{0};
    std::vector<std::thread> threads;
    for (u32 t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (u64 n = 0; n < kEach;) {
                if (ring->TryPush(t, n)) {
                    ++n;
                } else {
                    std::this_thread::yield();  // full: the taker goes on
                }
            }
            finished.fetch_add(1);
        });
    }
    std::vector<u64> next(kThreads, 0);
    u64 wrong = 0;
    const auto take = [&] {
        ring->Drain([&](u32 id, u64 tick) {
            if (id >= kThreads || tick != next[id]) {
                ++wrong;
                return;
            }
            ++next[id];
        });
    };
    while (finished.load() < kThreads) {
        take();
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    take();
    EXPECT_EQ(wrong, 0u);
    for (u32 t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[t], kEach) << t;
    }
    EXPECT_FALSE(ring->Any());
}

} // namespace
