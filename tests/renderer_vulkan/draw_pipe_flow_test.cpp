// The draw pipe reached through the command processor: in-order work queued
// or run at once by its mask, drains from other threads, the pending-fence
// answer of WAIT_REG_MEM refused when a newer queued write covers the
// address, the constant-ring copies of a queued draw and the verification
// of the packets' register copies. The cases need the pipe on at start-up,
// so they run in child processes with QM_DRAW_PIPE=1 (and skip otherwise);
// the scenario tests of this program run there too, with every packet
// verified, and must give the same pictures as without the pipe.

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/disabled_optimizations.h"
#include "renderer_vulkan/rasterizer_fixture.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "support/pm4_builder.h"
#include "support/process.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "support/test_time.h"

namespace {
namespace draw_pipe_flow_test {

namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;
using Common::DisabledOptimizations::Store;

constexpr u64 kGuestSize = 4ull << 20;
constexpr u64 kFence = 0x1000;
constexpr u64 kLabel = 0x2000;
constexpr u64 kCommands = 0x10000;
constexpr u64 kBuffers = 0x100000;

// What the in-order callbacks saw.
struct Calls {
    std::atomic<u32> count{0};
    std::atomic<bool> on_stage_b{false};
    std::atomic<bool> bytes_match{false};
    std::atomic<bool> gate{true};
};
Calls calls;

constexpr std::array<u8, 12> kBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

void Record(AmdGpu::Liverpool&, AmdGpu::RasterizerCalls&, const void* data) {
    calls.on_stage_b = Vulkan::DrawPipe::on_stage_b;
    calls.bytes_match = std::memcmp(data, kBytes.data(), kBytes.size()) == 0;
    calls.count.fetch_add(1, std::memory_order_release);
}

// Holds the draw-record thread until the gate opens.
void Gate(AmdGpu::Liverpool&, AmdGpu::RasterizerCalls&, const void*) {
    calls.gate.wait(false, std::memory_order_acquire);
}

class DrawPipeOn : public Vulkan::DeviceTest::RasterizerFixture {
protected:
    // No recorder: a fence the draw-record thread signals is written at once.
    DrawPipeOn() : RasterizerFixture(kGuestSize, false) {}

    void SetUp() override {
        RasterizerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!rasterizer->HasDrawPipe()) {
            GTEST_SKIP() << "the draw pipe is off (run with QM_DRAW_PIPE=1)";
        }
        calls.count = 0;
        calls.gate = true;
    }

    void TearDown() override {
        Store(0);
        OpenGate();
        RasterizerFixture::TearDown();
    }

    u8* Guest(u64 offset) const { return reinterpret_cast<u8*>(base + offset); }
    u64 At(u64 offset) const { return base + offset; }
    u32 Word(u64 offset) const {
        return std::atomic_ref<u32>(*reinterpret_cast<u32*>(Guest(offset)))
            .load(std::memory_order_acquire);
    }
    void SetWord(u64 offset, u32 value) {
        std::atomic_ref<u32>(*reinterpret_cast<u32*>(Guest(offset)))
            .store(value, std::memory_order_release);
    }

    /// Runs on the command processor's thread and waits for it.
    template <typename F>
    void OnCp(F&& f) {
        liverpool->SendCommand<true>(std::forward<F>(f));
    }
    /// Everything queued recorded and the GPU idle.
    void Settle() {
        OnCp([&] { rasterizer->Finish(); });
    }
    /// On the command processor's thread: queues a call that holds the
    /// draw-record thread. (A later host call would drain first: queue what
    /// must wait behind the gate in the same call.)
    void QueueGate() {
        calls.gate = false;
        ASSERT_TRUE(rasterizer->RunInOrder(Gate, nullptr, 0, 0));
    }
    void OpenGate() {
        calls.gate.store(true, std::memory_order_release);
        calls.gate.notify_all();
    }
    void Submit(const Pm4::Stream& stream) {
        const std::vector<u32>& dcb = stream.Dwords();
        std::memcpy(Guest(kCommands), dcb.data(), dcb.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(Guest(kCommands)), dcb.size()}, {});
        liverpool->SubmitDone();
    }
    bool WaitForWord(u64 offset, u32 value) {
        const auto deadline = QmTest::GiveUpTime();
        while (Word(offset) != value && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return Word(offset) == value;
    }
};

// In-order work goes behind the queued draws unless its mask bit (or the
// bypass bit 37) is set in the disabled-optimisations mask: then it runs at
// once, on the command processor's thread, and RunInOrder says so.
TEST_F(DrawPipeOn, RunInOrderQueuesUnlessMasked) {
    const struct {
        const char* name;
        u64 disabled;
        bool queued;
    } cases[] = {
        {"nothing disabled: queued", 0, true},
        {"its own bit set: at once", u64{1} << 42, false},
        {"another bit set: queued", u64{1} << 38, true},
        {"the pipe bypassed: at once", u64{1} << 37, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store(c.disabled);
        calls.count = 0;
        bool queued = !c.queued;
        OnCp([&] {
            queued = rasterizer->RunInOrder(Record, kBytes.data(), kBytes.size(), u64{1} << 42);
        });
        Settle();
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(calls.count.load(std::memory_order_acquire), 1u);
        EXPECT_EQ(calls.on_stage_b.load(), c.queued);
        EXPECT_TRUE(calls.bytes_match.load());
    }
}

// Only the command processor's thread waits in a drain; another thread
// returns at once even with records queued.
// A constant-ring copy of the camera block's size that came from guest
// memory is offered to the camera-motion tracker at its guest address during
// a G-buffer pass; a copy of another size, or of inline data (no guest
// address), is not. Each binds the ring copy.
TEST_F(DrawPipeOn, RingCopyOfTheCameraBlockIsOffered) {
    const struct {
        const char* name;
        u32 size;
        u64 address;
        bool offered;
    } cases[] = {
        {"864 bytes from guest memory", 864, At(kBuffers), true},
        {"880 bytes", 880, At(kBuffers), false},
        {"864 bytes of inline data", 864, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Shader::Info info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0xCA3, {}, 0};
        info.buffers.emplace_back();
        const Vulkan::Rasterizer::RingBinding ring{0, c.size, 0x400, c.address};
        const Vulkan::Rasterizer::StageRingSlot slot{&info, &ring, 1};
        rasterizer->GetCameraMotion().TakeOffered();
        rasterizer->SetGBufferPass(true);
        rasterizer->SetStageRings({&slot, 1});
        rasterizer->BeginBinding();
        Shader::Backend::Bindings bindings{};
        Shader::PushData push{};
        u32 write_index = 0;
        rasterizer->BindBuffers(info, nullptr, bindings, push, write_index);
        rasterizer->SetStageRings({});
        rasterizer->SetGBufferPass(false);
        ASSERT_EQ(rasterizer->BufferInfos().size(), 1u);
        EXPECT_EQ(rasterizer->BufferInfos()[0].buffer,
                  rasterizer->GetConstantRing()->GetBuffer().Handle());
        EXPECT_EQ(rasterizer->BufferInfos()[0].offset, 0x400u);
        EXPECT_EQ(rasterizer->BufferInfos()[0].range, c.size);
        EXPECT_EQ(rasterizer->GetCameraMotion().TakeOffered(),
                  c.offered ? reinterpret_cast<const float*>(c.address) : nullptr);
    }
}

TEST_F(DrawPipeOn, DrainOnAnotherThreadReturnsAtOnce) {
    OnCp([&] {
        QueueGate();
        rasterizer->RunInOrder(Record, kBytes.data(), kBytes.size(), 0);
    });
    rasterizer->DrainDrawPipe(Vulkan::kDrainRasterizer, __LINE__, "test");
    EXPECT_EQ(calls.count.load(), 0u);
    OpenGate();
    Settle();
    EXPECT_EQ(calls.count.load(std::memory_order_acquire), 1u);
}

// A queued end-of-pipe fence of 1 at an address, then a newer queued write of
// 5 over it, then WAIT_REG_MEM for 1: the fence's queued value is stale, so
// the wait must not pass on it but wait for memory to read 1. Without the
// newer write the queued value answers at once.
TEST_F(DrawPipeOn, PendingFenceAnswerRefusedUnderNewerWrite) {
    const u64 fence = At(kFence);
    const struct {
        const char* name;
        std::vector<u32> newer;  ///< the packet after the fence, empty for none
    } cases[] = {
        {"DMA_DATA fill",
         {Pm4::Header(Op::DmaData, 6), Pm4::DmaDataSrcSel(2) | Pm4::DmaDataDstSel(0), 5, 0,
          static_cast<u32>(fence), static_cast<u32>(fence >> 32), 4}},
        {"WRITE_DATA of 12 bytes",
         {Pm4::Header(Op::WriteData, 6), Pm4::WriteDataDstSel(5), static_cast<u32>(fence),
          static_cast<u32>(fence >> 32), 5, 6, 7}},
        {"no newer write", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetWord(kFence, 7);
        SetWord(kLabel, 0);
        const u64 drains = rasterizer->GetDrawPipe()->Drains();
        Pm4::Stream stream;
        stream.Eop(fence, 1, 0, 1);
        if (!c.newer.empty()) {
            stream.Raw(c.newer);
        }
        stream.WaitMemory(fence, 3, 1).Eop(At(kLabel), 1, 0, 0x600D);
        // The hold and the submission in one host call: the command processor
        // drains at the end of a pass without work.
        OnCp([&] {
            QueueGate();
            Submit(stream);
        });
        // The command processor decided on the wait: it drains either for the
        // real wait or at the end of the submission.
        const auto deadline = QmTest::GiveUpTime();
        while (rasterizer->GetDrawPipe()->Drains() == drains &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_GT(rasterizer->GetDrawPipe()->Drains(), drains);
        OpenGate();
        Settle();
        if (c.newer.empty()) {
            EXPECT_EQ(Word(kLabel), 0x600Du) << "passed on the queued value";
            continue;
        }
        EXPECT_EQ(Word(kFence), 5u);
        EXPECT_EQ(Word(kLabel), 0u) << "the wait passed on a stale queued value";
        SetWord(kFence, 1);
        EXPECT_TRUE(WaitForWord(kLabel, 0x600D)) << "the wait did not see memory";
        Settle();
    }
}

// Ring snapshots of a queued draw's buffers: a read-only buffer of up to
// 16384 bytes is copied; a larger one, a written one, one the GPU modified
// and one a queued write will change are bound from guest memory. The flat
// table is always copied.
TEST_F(DrawPipeOn, RingSnapshotsOfReadOnlyBuffers) {
    const struct {
        const char* name;
        u32 size;
        bool written, gpu_modified, pending;
        bool copied;
    } cases[] = {
        {"16384 bytes", 16384, false, false, false, true},
        {"16385 bytes", 16385, false, false, false, false},
        {"written", 256, true, false, false, false},
        {"modified by the GPU", 256, false, true, false, false},
        {"under a queued write", 256, false, false, true, false},
    };
    Vulkan::ConstantRing& ring = *rasterizer->GetConstantRing();
    const u8* const mapped = ring.GetBuffer().MappedData().data();
    u64 address = At(kBuffers);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (u32 i = 0; i < c.size; ++i) {
            Guest(address - base)[i] = static_cast<u8>(i * 13 + c.size);
        }
        Shader::Info info{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0xF1A7, {}, 0};
        Shader::BufferResource& resource = info.buffers.emplace_back();
        resource.is_written = c.written;
        const std::array<u32, 4> sharp{static_cast<u32>(address),
                                       static_cast<u32>(address >> 32) | 1u << 16, c.size,
                                       4 | 5 << 3 | 6 << 6 | 7 << 9 | 4u << 15};
        for (u32 i = 0; i < 4; ++i) {
            resource.flatbuf_off_dw[i] = static_cast<u16>(i);
            info.flattened_ud_buf.push_back(sharp[i]);
        }
        resource.flatbuf_word_mask = 0xF;
        info.buffers.emplace_back().buffer_type = Shader::BufferType::Flatbuf;
        if (c.gpu_modified) {
            VideoCore::BufferCache& cache = rasterizer->GetBufferCache();
            // A range the GPU is to write.
            cache.ObtainBuffer(address, c.size, true, false);
            ASSERT_TRUE(cache.IsRegionGpuModified(address, c.size));
        }
        Vulkan::Rasterizer::RingList list;
        OnCp([&] {
            if (c.pending) {
                // A queued record for the write to be pending behind.
                QueueGate();
                rasterizer->NotePendingGpuWrite(address + 16, 16);
            }
            ASSERT_TRUE(rasterizer->CollectRingBindings(info, nullptr, list));
        });
        OpenGate();
        const auto guest = std::find_if(list.begin(), list.end(), [](const auto& b) {
            return b.index == 0;
        });
        EXPECT_EQ(guest != list.end(), c.copied);
        if (guest != list.end()) {
            EXPECT_EQ(guest->size, c.size);
            EXPECT_EQ(guest->address, address);
            EXPECT_EQ(std::memcmp(mapped + guest->offset, Guest(address - base), c.size), 0);
        }
        const auto flat = std::find_if(list.begin(), list.end(), [](const auto& b) {
            return b.index == 1;
        });
        ASSERT_NE(flat, list.end()) << "the flat table";
        EXPECT_EQ(flat->address, 0u);
        EXPECT_EQ(flat->size, 16u);
        EXPECT_EQ(std::memcmp(mapped + flat->offset, sharp.data(), 16), 0);
        const bool noted = std::any_of(
            rasterizer->PendingWrites().begin(), rasterizer->PendingWrites().end(),
            [&](const auto& entry) { return entry.start <= address && address < entry.end; });
        EXPECT_EQ(noted, c.written) << "a written buffer is a pending write";
        Settle();
        address += 0x10000;
    }
}

// A stage whose copies would pass the 40 ring bindings of its list answers
// false (the draw is then skipped with a line); 40 exactly fit.
TEST_F(DrawPipeOn, RingBindingsStopAtTheListCapacity) {
    const u64 address = At(kBuffers);
    Shader::Info info{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0xCA9A, {}, 0};
    const std::array<u32, 4> sharp{static_cast<u32>(address),
                                   static_cast<u32>(address >> 32) | 1u << 16, 64,
                                   4 | 5 << 3 | 6 << 6 | 7 << 9 | 4u << 15};
    for (u32 i = 0; i < 4; ++i) {
        info.flattened_ud_buf.push_back(sharp[i]);
    }
    for (u32 b = 0; b < 2; ++b) {
        Shader::BufferResource& resource = info.buffers.emplace_back();
        for (u32 i = 0; i < 4; ++i) {
            resource.flatbuf_off_dw[i] = static_cast<u16>(i);
        }
        resource.flatbuf_word_mask = 0xF;
    }
    const struct {
        const char* name;
        u32 taken;  ///< entries already in the list
        bool fits;
    } cases[] = {
        {"two more reach 40", 38, true},
        {"the second would be the 41st", 39, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vulkan::Rasterizer::RingList list(c.taken);
        bool fits = !c.fits;
        OnCp([&] { fits = rasterizer->CollectRingBindings(info, nullptr, list); });
        EXPECT_EQ(fits, c.fits);
        EXPECT_EQ(list.size(), std::min<size_t>(c.taken + 2, 40));
    }
}

// The ring's space: copies in order at the alignment, one that would cross a
// 32 MiB boundary starts at the next one, space comes back only once the GPU
// finished the tick that last used it, and a full ring makes no copy.
TEST(ConstantRingSpace, WrapsAtTheBoundaryAndReusesByGpuProgress) {
    Vulkan::ConstantRingSpace space;
    constexpr u64 kSize = Vulkan::ConstantRingSpace::kSize;
    u64 completed = 0;
    const auto done = [&completed] { return completed; };
    u64 offset = 0;
    ASSERT_TRUE(space.Allocate(100, 256, done, offset));
    EXPECT_EQ(offset, 0u);
    ASSERT_TRUE(space.Allocate(16, 256, done, offset));
    EXPECT_EQ(offset, 256u);
    space.NoteRecorded(space.Position(), 1);
    // Up to 4096 bytes before the end, recorded in tick 2.
    ASSERT_TRUE(space.Allocate(kSize - 4096 - 512, 256, done, offset));
    EXPECT_EQ(offset, 512u);
    space.NoteRecorded(space.Position(), 2);  // queues {272, 1}
    // 8192 bytes do not fit before the end: they start at the boundary, which
    // needs the space of ticks 1 and 2 back.
    EXPECT_FALSE(space.Allocate(8192, 256, done, offset)) << "tick 1 not finished";
    ASSERT_TRUE(space.Allocate(64, 256, done, offset));
    EXPECT_EQ(offset, kSize - 4096) << "64 bytes still fit before the end";
    space.NoteRecorded(space.Position(), 3);  // queues {kSize - 4096, 2}
    completed = 1;
    EXPECT_FALSE(space.Allocate(8192, 256, done, offset)) << "only 272 bytes came back";
    completed = 2;
    ASSERT_TRUE(space.Allocate(8192, 256, done, offset));
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(space.Position(), kSize + 8192);
}

// With every packet verified, a register written behind the changed-block
// tracking (the shadow copy never sees it) is reported once per block.
TEST_F(DrawPipeOn, VerifyReportsARegisterTheShadowMissed) {
    // Primitive type 0: a filter packet, which needs no pipeline.
    OnCp([&] { rasterizer->Draw(false, 0, nullptr); });
    OnCp([&] {
        liverpool->registers[0xA2FF] = 0x1234;
        rasterizer->Draw(false, 0, nullptr);
    });
    Settle();
}

TEST(DrawPipeDecision, ValueAndProcessors) {
    const struct {
        const char* value;
        unsigned processors;
        bool on;
    } cases[] = {
        {"1", 1, true},      {"1", 64, true},    {"0", 64, false},  {"yes", 64, false},
        {"", 4, false},      {"", 16, true},     {nullptr, 4, false}, {nullptr, 7, false},
        {nullptr, 8, true},  {nullptr, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Vulkan::Rasterizer::DrawPipeDecision(c.value, c.processors), c.on)
            << (c.value ? c.value : "unset") << " with " << c.processors;
    }
}

QmTest::ProcessResult RunChild(const std::string& filter,
                               const std::map<std::string, std::string>& env) {
    QmTest::ProcessOptions options;
    options.set_env = env;
    return QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter},
        options);
}

// The scenario and the cases above with the pipe on and every packet
// verified: all pass, and no packet's view differs from the command
// processor's; the scenario alone with the pipe off passes alike. One child
// per test, so that each stays well inside its time limit under load.
struct ChildRun {
    const char* name;
    const char* pipe;
    const char* filter;
    int passed;
};

void PrintTo(const ChildRun& run, std::ostream* out) {
    *out << run.name;
}

class DrawPipeChildRun : public testing::TestWithParam<ChildRun> {};

#define QM_SCENARIO_FILTER                                                                    \
    "ShadedDraw.TexturedQuad*:ShadedDraw.PushData*:ShadedDraw.NullAnd*:ShadedDraw.VertexRanges*"

TEST_P(DrawPipeChildRun, ScenarioWithoutDifferences) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    const ChildRun& run = GetParam();
    const auto result = RunChild(run.filter, {{"QM_DRAW_PIPE", run.pipe}, {"QM_PIPE_VERIFY", "1"}});
    const std::string out = Vulkan::DeviceTest::ChildOutput(result.out);
    ASSERT_EQ(result.exit_code, 0) << out << Vulkan::DeviceTest::ChildOutput(result.err);
    EXPECT_NE(result.out.find("[  PASSED  ] " + std::to_string(run.passed) + " test"),
              std::string::npos)
        << out;
    EXPECT_EQ(result.out.find("SKIPPED"), std::string::npos) << out;
    EXPECT_EQ(result.out.find("Draw pipe:"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    BothWays, DrawPipeChildRun,
    testing::Values(ChildRun{"PipeOff", "0", QM_SCENARIO_FILTER, 4},
                    ChildRun{"PipeOn", "1",
                             QM_SCENARIO_FILTER
                             ":ShadedDraw.QueuedDraw*:DrawPipeOn.*-DrawPipeOn.Verify*",
                             11}),
    [](const testing::TestParamInfo<ChildRun>& info) { return std::string(info.param.name); });

#undef QM_SCENARIO_FILTER

TEST(DrawPipeChild, VerifyPrintsTheDifference) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    const auto result = RunChild("DrawPipeOn.Verify*", {{"QM_DRAW_PIPE", "1"},
                                                        {"QM_PIPE_VERIFY", "1"}});
    ASSERT_EQ(result.exit_code, 0) << Vulkan::DeviceTest::ChildOutput(result.out)
                                   << Vulkan::DeviceTest::ChildOutput(result.err);
    EXPECT_NE(result.out.find("Draw pipe: register copy differs at word 0xa2ff (0 vs 0x1234)\n"),
              std::string::npos)
        << Vulkan::DeviceTest::ChildOutput(result.out);
}

// The pipe-on cases under the validation layer: not one message.
TEST(DrawPipeChild, ValidationIsClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "ShadedDraw.TexturedQuad*:ShadedDraw.QueuedDraw*:DrawPipeOn.*", 9,
        {{"QM_DRAW_PIPE", "1"}});
}

} // namespace draw_pipe_flow_test
} // namespace
