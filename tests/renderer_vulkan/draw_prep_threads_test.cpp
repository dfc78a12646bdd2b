// Draw preparation's threads over a selection of the test's own: the
// submitting thread queues submissions, the scanner hands each one's
// register changes to the workers, the workers prepare every draw from the
// right starting state and publish it, and the command processor's side
// walks the prepared draws and collects the ended submissions. The
// selection records what each draw's registers held; the prepared state
// hashes must equal the hashes of the same packets applied in order. The
// statistics line of the prepared-pipeline counts is checked over a clock
// of the test's own. Without a device, so it also runs under the thread
// sanitizer.

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/pm4_builder.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "support/test_time.h"

namespace {

namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;
using Vulkan::DrawPreparation;
using Vulkan::PreparedDraw;

constexpr u32 kRegA = 0xA08E;  // CB_TARGET_MASK
constexpr u32 kRegB = 0xA08F;  // CB_SHADER_MASK

/// The test's selection: notes the two registers of every draw it sees; a
/// draw whose first register is odd has no pipeline.
struct Selection {
    std::mutex mutex;
    std::vector<std::pair<u32, u32>> seen;

    static bool Select(void* context, Vulkan::PipelineSelection& sel) {
        auto& self = *static_cast<Selection*>(context);
        const u32 a = (*sel.regs)[kRegA];
        {
            std::scoped_lock lock{self.mutex};
            self.seen.emplace_back(a, (*sel.regs)[kRegB]);
        }
        return (a & 1) == 0;
    }
};

/// Submission k: register A set to 2k, a draw, register B set to k (A keeps
/// its value), a draw; every third submission also sets A to 2k + 1 before
/// a third draw (which finds no pipeline).
std::vector<u32> SubmissionWords(u32 k) {
    Pm4::Stream stream;
    stream.SetContext(kRegA, {2 * k})
        .Packet(Op::DrawIndexAuto, {3, 2})
        .SetContext(kRegB, {k})
        .Packet(Op::DrawIndexAuto, {3, 2});
    if (k % 3 == 0) {
        stream.SetContext(kRegA, {2 * k + 1}).Packet(Op::DrawIndexAuto, {3, 2});
    }
    return stream.Dwords();
}

/// The register-state hash at each draw of the words, applied in order.
std::vector<u64> DrawHashes(AmdGpu::Regs& regs, u64& hash, const std::vector<u32>& words) {
    std::vector<u64> hashes;
    size_t at = 0;
    while (at < words.size()) {
        const u32 header = words[at];
        const size_t length = (((header >> 16) & 0x3FFF) + 1) % 0x4000 + 1;
        AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(
            regs, reinterpret_cast<const AmdGpu::PM4Header*>(&words[at]), hash, nullptr);
        if (((header >> 8) & 0xFF) == 0x2D) {
            hashes.push_back(hash);
        }
        at += length;
    }
    return hashes;
}

TEST(DrawPreparationThreads, WorkersPrepareEveryDrawFromItsOwnState) {
    const struct {
        const char* name;
        u32 workers;
    } cases[] = {{"one worker", 1}, {"three workers", 3}};
    constexpr u32 kSubmissions = 24;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Selection selection;
        DrawPreparation preparation(&Selection::Select, &selection, c.workers);
        ASSERT_EQ(preparation.Workers(), c.workers);
        auto live = std::make_unique<AmdGpu::Regs>();
        live->SetDefaults();
        u64 hash = 0x1234;
        preparation.BeginSubmission(0, *live, hash);
        preparation.EndSubmission();

        std::vector<std::shared_ptr<DrawPreparation::Submission>> submissions;
        for (u32 k = 1; k <= kSubmissions; ++k) {
            const std::vector<u32> words = SubmissionWords(k);
            auto submission = preparation.Build(words);
            ASSERT_TRUE(submission);
            ASSERT_EQ(submission->draw_count, k % 3 == 0 ? 3u : 2u);
            submissions.push_back(submission);
            preparation.Enqueue(k, std::move(submission));
        }
        for (const auto& submission : submissions) {
            ASSERT_TRUE(preparation.WaitPrepared(*submission, std::chrono::seconds(120)));
        }

        // The command processor's walk: each draw prepared at the state
        // hash of the same packets applied in order.
        for (u32 k = 1; k <= kSubmissions; ++k) {
            SCOPED_TRACE(k);
            const std::vector<u64> expected = DrawHashes(*live, hash, SubmissionWords(k));
            preparation.BeginSubmission(k, *live, hash);
            ASSERT_EQ(preparation.Current(), submissions[k - 1]);
            for (u32 i = 0; i < expected.size(); ++i) {
                const PreparedDraw* draw = preparation.NextDraw();
                ASSERT_NE(draw, nullptr) << i;
                const bool selectable = !(k % 3 == 0 && i == 2);
                ASSERT_EQ(draw->State(),
                          selectable ? PreparedDraw::kPrepared : PreparedDraw::kNoPipeline)
                    << i;
                if (selectable) {
                    EXPECT_EQ(draw->reg_digest, expected[i]) << i;
                    EXPECT_EQ(draw->num_stages, 0u);
                    EXPECT_EQ(draw->vertex.valid, 0) << "no vertex stage";
                }
            }
            EXPECT_EQ(preparation.NextDraw(), nullptr);
            preparation.EndSubmission();
            EXPECT_EQ(preparation.Current(), nullptr);
        }
        EXPECT_EQ(preparation.Rebases(), 0u);

        std::vector<std::pair<u32, u32>> expected_seen;
        auto defaults = std::make_unique<AmdGpu::Regs>();
        defaults->SetDefaults();
        for (u32 k = 1; k <= kSubmissions; ++k) {
            const u32 previous_b = k == 1 ? (*defaults)[kRegB] : k - 1;
            expected_seen.emplace_back(2 * k, previous_b);
            expected_seen.emplace_back(2 * k, k);
            if (k % 3 == 0) {
                expected_seen.emplace_back(2 * k + 1, k);
            }
        }
        std::scoped_lock lock{selection.mutex};
        std::sort(selection.seen.begin(), selection.seen.end());
        std::sort(expected_seen.begin(), expected_seen.end());
        EXPECT_EQ(selection.seen, expected_seen);
    }
}

// The command processor takes a submission while its worker is still
// preparing it and reads each draw as soon as its state word is published:
// the fields behind the word are the worker's complete ones.
TEST(DrawPreparationThreads, DrawsAreReadAsTheyArePublished) {
    Selection selection;
    DrawPreparation preparation(&Selection::Select, &selection, 1);
    auto live = std::make_unique<AmdGpu::Regs>();
    live->SetDefaults();
    u64 hash = 0x99;
    preparation.BeginSubmission(0, *live, hash);
    preparation.EndSubmission();
    Pm4::Stream stream;
    for (u32 i = 0; i < 64; ++i) {
        stream.SetContext(kRegA, {2 * i}).Packet(Op::DrawIndexAuto, {3, 2});
    }
    const std::vector<u32> words = stream.Dwords();
    const std::vector<u64> expected = DrawHashes(*live, hash, words);
    preparation.Enqueue(1, preparation.Build(words));
    preparation.BeginSubmission(1, *live, hash);
    ASSERT_TRUE(preparation.Current());
    const auto deadline = QmTest::GiveUpTime();
    for (u32 i = 0; i < expected.size(); ++i) {
        const PreparedDraw* draw = preparation.NextDraw();
        ASSERT_NE(draw, nullptr) << i;
        while (draw->State() == PreparedDraw::kNotPrepared &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(draw->State(), PreparedDraw::kPrepared) << i;
        EXPECT_EQ(draw->reg_digest, expected[i]) << i;
        EXPECT_EQ(draw->num_stages, 0u) << i;
    }
    preparation.EndSubmission();
}

// Without workers nothing is built, queued or handed out.
TEST(DrawPreparationThreads, NoWorkersPrepareNothing) {
    DrawPreparation preparation(&Selection::Select, nullptr, 0);
    EXPECT_EQ(preparation.Workers(), 0u);
    EXPECT_FALSE(preparation.Build(SubmissionWords(1)));
    AmdGpu::Regs registers{};
    preparation.BeginSubmission(1, registers, 0);
    EXPECT_EQ(preparation.Current(), nullptr);
    EXPECT_EQ(preparation.NextDraw(), nullptr);
    preparation.EndSubmission();
}

s64 test_clock_ns = 0;
s64 TestClock() {
    return test_clock_ns;
}

// The statistics line: every 1024 counted draws, the first check starts the
// window, a line only once 5 s have passed, then the counts start afresh.
TEST(DrawPreparationThreads, StatisticsLinePerWindow) {
    DrawPreparation preparation(&Selection::Select, nullptr, 0);
    const s64 t0 = 7'000'000'000;
    const auto count = [&](u32 hits, u32 misses) {
        std::string lines;
        for (u32 i = 0; i < hits + misses; ++i) {
            lines += preparation.CountStats(i < hits, &TestClock);
        }
        return lines;
    };
    test_clock_ns = t0;
    EXPECT_EQ(count(1000, 24), "") << "the window starts at the 1024th draw";
    test_clock_ns = t0 + 4'999'999'999;
    EXPECT_EQ(count(1024, 0), "") << "under 5 s";
    test_clock_ns = t0 + 5'000'000'000;
    EXPECT_EQ(count(24, 1000),
              "Draw preparation: 2048 prepared pipelines used, 1024 not (0 workers, 0 scanner "
              "rebases)\n");
    EXPECT_EQ(preparation.Hits(), 0u);
    EXPECT_EQ(preparation.Misses(), 0u);
    test_clock_ns = t0 + 9'000'000'000;
    EXPECT_EQ(count(1024, 0), "") << "the next window began at the line";
    test_clock_ns = t0 + 10'000'000'000;
    EXPECT_EQ(count(512, 512),
              "Draw preparation: 1536 prepared pipelines used, 512 not (0 workers, 0 scanner "
              "rebases)\n");
}

} // namespace
