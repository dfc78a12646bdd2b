// The draw pipe's ring on its own: records of many sizes come out on the
// draw-record thread whole and in order across the 16 MiB wraps, a record
// that would straddle the end starts at the ring's start, the 4 MiB record
// limit, drains counted by their reason, a consumer woken from its sleep,
// and the destructor finishing what is queued; the statistics lines; and the
// start-up decisions.
// Every hand-off is an acquire/release pair or the pipe's own wait, so the
// program also runs under the thread sanitizer.

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"

namespace {

using Vulkan::DrawPipe;

// A record's payload: its sequence number, then bytes derived from it.
struct Checker {
    std::atomic<u64> seen{0};
    std::atomic<u64> bad{0};
    std::atomic<bool> on_stage_b{true};
    std::atomic<const u8*> last_payload{nullptr};

    static u8 Byte(u64 sequence, u32 i) { return static_cast<u8>(sequence * 131 + i * 7); }

    static void Consume(void* user, const u8* payload, u32 length) {
        auto& self = *static_cast<Checker*>(user);
        if (!DrawPipe::on_stage_b) {
            self.on_stage_b = false;
        }
        u64 sequence = 0;
        std::memcpy(&sequence, payload, 8);
        bool ok = sequence == self.seen.load(std::memory_order_relaxed) && length >= 8;
        for (u32 i = 8; ok && i < length; ++i) {
            ok = payload[i] == Byte(sequence, i);
        }
        if (!ok) {
            self.bad.fetch_add(1, std::memory_order_relaxed);
        }
        self.last_payload.store(payload, std::memory_order_relaxed);
        self.seen.fetch_add(1, std::memory_order_release);
    }
};

void Fill(u8* payload, u64 sequence, u32 length) {
    std::memcpy(payload, &sequence, 8);
    for (u32 i = 8; i < length; ++i) {
        payload[i] = Checker::Byte(sequence, i);
    }
}

// Records of sizes from 8 bytes to 4 MiB, over more than two laps of the
// ring: each arrives whole, in order, on the draw-record thread.
TEST(DrawPipe, RecordsArriveWholeAndInOrderAcrossWraps) {
    Checker checker;
    DrawPipe pipe(&Checker::Consume, &checker);
    const u32 sizes[] = {8, 64, 56, 57, 4096, 100000, DrawPipe::kMaxRecord - 8, 3000000, 200};
    u64 sequence = 0;
    while (pipe.WritePosition() < 2 * DrawPipe::kRingSize + DrawPipe::kRingSize / 2) {
        const u32 length = sizes[sequence % std::size(sizes)];
        Fill(pipe.Begin(length), sequence, length);
        pipe.Commit(length);
        ++sequence;
    }
    pipe.Drain(Vulkan::kDrainRasterizer, __LINE__, "test");
    EXPECT_EQ(pipe.ConsumerPosition(), pipe.WritePosition());
    EXPECT_EQ(checker.seen.load(std::memory_order_acquire), sequence);
    EXPECT_EQ(checker.bad.load(), 0u);
    EXPECT_TRUE(checker.on_stage_b.load());
    EXPECT_EQ(pipe.Packets(), sequence);
}

// A record that does not fit before the end of the ring is preceded by a
// wrap marker and starts at the ring's start; the consumer follows it.
TEST(DrawPipe, StraddlingRecordStartsAtTheRingStart) {
    Checker checker;
    DrawPipe pipe(&Checker::Consume, &checker);
    u8* const first = pipe.Begin(8);
    Fill(first, 0, 8);
    pipe.Commit(8);
    u8* const ring = first - DrawPipe::kHeaderSize;
    u64 sequence = 1;
    // Fill up to 128 bytes before the end.
    while (pipe.WritePosition() < DrawPipe::kRingSize - 128) {
        const u64 left = DrawPipe::kRingSize - 128 - pipe.WritePosition();
        const u32 length = static_cast<u32>(std::min<u64>(left - DrawPipe::kHeaderSize,
                                                          DrawPipe::kMaxRecord - 8));
        Fill(pipe.Begin(length), sequence++, length);
        pipe.Commit(length);
    }
    ASSERT_EQ(pipe.WritePosition(), DrawPipe::kRingSize - 128);
    // 120 payload bytes still fit exactly; 121 would not.
    u8* const last_fit = pipe.Begin(120);
    EXPECT_EQ(last_fit, ring + DrawPipe::kRingSize - 128 + DrawPipe::kHeaderSize);
    Fill(last_fit, sequence++, 120);
    pipe.Commit(120);
    EXPECT_EQ(pipe.WritePosition(), DrawPipe::kRingSize);

    // Back 64 bytes short of the end: the next record of 200 bytes wraps.
    pipe.Drain(Vulkan::kDrainRasterizer, __LINE__, "test");
    while (pipe.WritePosition() % DrawPipe::kRingSize != DrawPipe::kRingSize - 64) {
        const u64 left = DrawPipe::kRingSize - 64 - pipe.WritePosition() % DrawPipe::kRingSize;
        const u32 length = static_cast<u32>(std::min<u64>(left - DrawPipe::kHeaderSize,
                                                          DrawPipe::kMaxRecord - 8));
        Fill(pipe.Begin(length), sequence++, length);
        pipe.Commit(length);
    }
    const u64 lap = pipe.WritePosition() / DrawPipe::kRingSize;
    u8* const wrapped = pipe.Begin(200);
    EXPECT_EQ(wrapped, ring + DrawPipe::kHeaderSize);
    Fill(wrapped, sequence++, 200);
    pipe.Commit(200);
    EXPECT_EQ(pipe.WritePosition(), (lap + 1) * DrawPipe::kRingSize + 256);
    pipe.Drain(Vulkan::kDrainRasterizer, __LINE__, "test");
    EXPECT_EQ(checker.seen.load(std::memory_order_acquire), sequence);
    EXPECT_EQ(checker.bad.load(), 0u);
    EXPECT_EQ(checker.last_payload.load(), ring + DrawPipe::kHeaderSize);
}

// A payload of 4 MiB less the header fits; one byte more stops the process.
TEST(DrawPipeDeathTest, RecordLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Checker checker;
    {
        DrawPipe pipe(&Checker::Consume, &checker);
        const u32 length = DrawPipe::kMaxRecord - DrawPipe::kHeaderSize;
        Fill(pipe.Begin(length), 0, length);
        pipe.Commit(length);
        EXPECT_EQ(pipe.WritePosition(), u64{DrawPipe::kMaxRecord});
    }
    EXPECT_EQ(checker.seen.load(), 1u);
    EXPECT_DEATH(
        {
            Checker other;
            DrawPipe pipe(&Checker::Consume, &other);
            pipe.Begin(DrawPipe::kMaxRecord - DrawPipe::kHeaderSize + 1);
        },
        "Assertion Failed");
}

// A blocked consumer: the drain waits and is counted under its reason (larger
// codes count as "rasterizer"); a drain of an empty pipe is not counted.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<u64> done{0};

    static void Consume(void* user, const u8*, u32) {
        auto& self = *static_cast<Gate*>(user);
        self.open.wait(false, std::memory_order_acquire);
        self.done.fetch_add(1, std::memory_order_release);
    }
};

TEST(DrawPipe, DrainsCountByReason) {
    const struct {
        u32 reason;
        u32 counted_as;
        const char* name;
    } cases[] = {
        {0x3C, 0x3C, "WaitRegMem"},
        {Vulkan::kDrainSubmissionEnd, Vulkan::kDrainSubmissionEnd, "submission end"},
        {Vulkan::kDrainDraw, Vulkan::kDrainDraw, "draw"},
        {1000, Vulkan::kDrainRasterizer, "rasterizer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        DrawPipe pipe(&Gate::Consume, &gate);
        pipe.Drain(c.reason, __LINE__, "test");
        EXPECT_EQ(pipe.Drains(), 0u) << "an empty pipe does not wait";
        pipe.Begin(16);
        pipe.Commit(16);
        std::thread opener([&] {
            while (pipe.Drains() == 0) {
                std::this_thread::yield();
            }
            gate.open.store(true, std::memory_order_release);
            gate.open.notify_all();
        });
        pipe.Drain(c.reason, __LINE__, "test");
        opener.join();
        EXPECT_EQ(gate.done.load(std::memory_order_acquire), 1u);
        EXPECT_TRUE(pipe.Empty());
        EXPECT_EQ(pipe.Drains(), 1u);
        EXPECT_EQ(pipe.DrainsFor(c.counted_as), 1u);
        EXPECT_EQ(Vulkan::DrainReasonName(c.reason), c.name);
    }
}

// A consumer that handles record i once i passes were granted.
struct Turnstile {
    std::atomic<u64> granted{0};
    std::atomic<u64> done{0};

    static void Consume(void* user, const u8*, u32) {
        auto& self = *static_cast<Turnstile*>(user);
        const u64 mine = self.done.load(std::memory_order_relaxed);
        for (u64 g = self.granted.load(std::memory_order_acquire); g <= mine;
             g = self.granted.load(std::memory_order_acquire)) {
            self.granted.wait(g, std::memory_order_acquire);
        }
        self.done.fetch_add(1, std::memory_order_release);
    }
    void Grant(u64 passes) {
        granted.fetch_add(passes, std::memory_order_release);
        granted.notify_all();
    }
};

/// One record the consumer holds until the drain is under way: the drain
/// waits, and is counted under its reason and site.
void BlockedDrain(DrawPipe& pipe, Turnstile& turnstile, u32 reason, u32 line,
                  const char* function) {
    const u64 drains = pipe.Drains();
    pipe.Begin(16);
    pipe.Commit(16);
    std::thread opener([&] {
        while (pipe.Drains() == drains) {
            std::this_thread::yield();
        }
        turnstile.Grant(1);
    });
    pipe.Drain(reason, line, function);
    opener.join();
}

// The statistics lines over windows of the steady clock and the time-stamp
// counter given to them: nothing at the first call (the window starts) nor
// before 5 s; then the rates per second, the drains by reason in code order,
// and the waiting sites above half a percent of the window's cycles; every
// per-window count starts afresh.
TEST(DrawPipe, StatisticsLinesPerWindow) {
    Turnstile turnstile;
    DrawPipe pipe(&Turnstile::Consume, &turnstile);
    const s64 t0 = 1'000'000'000'000;
    const u64 c0 = 1000;
    EXPECT_EQ(pipe.TakeStats(t0, c0), "");
    for (u32 i = 0; i < 5; ++i) {
        BlockedDrain(pipe, turnstile, Vulkan::kDrainDraw, 100, "Draw");
    }
    for (u32 i = 0; i < 10; ++i) {
        BlockedDrain(pipe, turnstile, 0x3C, 7, "WaitRegMem");
    }
    turnstile.Grant(2033);
    for (u32 i = 0; i < 2033; ++i) {
        pipe.Begin(8);
        pipe.Commit(8);
    }
    while (!pipe.Empty()) {
        std::this_thread::yield();
    }
    ASSERT_EQ(pipe.Packets(), 2048u);
    EXPECT_EQ(pipe.TakeStats(t0 + 4'999'999'999, c0 + 10), "") << "a window under 5 s";

    // A window of very many cycles: every share rounds to 0.0% and no site
    // passes half a percent.
    const s64 t1 = t0 + 5'000'000'000;
    const u64 c1 = c0 + 1'000'000'000'000'000'000ull;
    EXPECT_EQ(pipe.TakeStats(t1, c1),
              "Draw pipe: 410 draws/s pipelined, 3 drains/s that waited, stage A waited 0.0%, "
              "stage B busy 0.0%\n"
              "  drains by reason/s: WaitRegMem=2 (0.0%) draw=1 (0.0%)\n"
              "  stage A waits over 0.5%:\n");
    EXPECT_EQ(pipe.TakeStats(t1 + 1'000'000'000, c1 + 1), "") << "the next window has begun";

    // A window of one cycle: any wait passes half a percent of it.
    BlockedDrain(pipe, turnstile, Vulkan::kDrainSubmissionEnd, 200, "EndSubmission");
    const std::string text = pipe.TakeStats(t1 + 5'000'000'000, c1 + 1);
    const std::string head = "Draw pipe: 0 draws/s pipelined, 0 drains/s that waited, stage A waited ";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_NE(text.find("\n  drains by reason/s: submission end=0 ("), std::string::npos) << text;
    EXPECT_EQ(text.find("WaitRegMem"), std::string::npos) << "reason counts start afresh: " << text;
    EXPECT_NE(text.find("\n  stage A waits over 0.5%: EndSubmission:200 "), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Draw:100"), std::string::npos) << "sites start afresh: " << text;
    EXPECT_EQ(text.back(), '\n');
}

// A consumer asleep on the doorbell is woken by the next commit (a lost
// wake-up would hang the drain).
TEST(DrawPipe, SleepingConsumerWakes) {
    Checker checker;
    DrawPipe pipe(&Checker::Consume, &checker);
    for (u64 sequence = 0; sequence < 3; ++sequence) {
        while (!pipe.ConsumerSleeping()) {
            std::this_thread::yield();
        }
        Fill(pipe.Begin(64), sequence, 64);
        pipe.Commit(64);
        pipe.Drain(Vulkan::kDrainRasterizer, __LINE__, "test");
        EXPECT_EQ(checker.seen.load(std::memory_order_acquire), sequence + 1);
    }
    EXPECT_EQ(checker.bad.load(), 0u);
}

// The destructor waits for every queued record before it stops the thread.
TEST(DrawPipe, DestructionFinishesTheQueue) {
    Gate gate;
    auto pipe = std::make_unique<DrawPipe>(&Gate::Consume, &gate);
    for (int i = 0; i < 5; ++i) {
        pipe->Begin(100);
        pipe->Commit(100);
    }
    std::thread opener([&] {
        gate.open.store(true, std::memory_order_release);
        gate.open.notify_all();
    });
    pipe.reset();
    opener.join();
    EXPECT_EQ(gate.done.load(std::memory_order_acquire), 5u);
}

TEST(DrawPipe, ReasonNames) {
    const struct {
        u32 reason;
        const char* name;
    } cases[] = {
        {0x12, "ClearState"}, {0x47, "EventWriteEop"}, {0x50, "DmaData"},
        {0x01, "op0x1"},      {256, "ConstRam"},       {257, "commands"},
        {258, "compute"},     {261, "rasterizer"},     {262, "rasterizer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Vulkan::DrainReasonName(c.reason), c.name) << c.reason;
    }
}

TEST(DrawPipe, SpinTime) {
    const struct {
        const char* value;
        unsigned processors;
        u32 expected;
    } cases[] = {
        {nullptr, 4, 50},  {nullptr, 11, 50}, {nullptr, 12, 200}, {nullptr, 64, 200},
        {"0", 64, 0},      {"-5", 4, 0},      {"75", 4, 75},      {"300", 64, 300},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Vulkan::PipeSpinMicroseconds(c.value, c.processors), c.expected)
            << (c.value ? c.value : "unset") << " with " << c.processors;
    }
}

} // namespace
