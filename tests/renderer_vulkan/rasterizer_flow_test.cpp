// The rasterizer on the test device over a real command processor and guest
// memory mapped through the runtime's memory services: its mapped set as the
// memory hooks keep it, the write-fault window at the end of a mapping, the
// PM4 fills, copies and GDS reads, a shaderless frame's PM4 stream run by
// the command processor's own thread up to its label and Finish (its picture
// read from the GPU and from guest memory), draws with the system's built-in
// programs, markers draining the draw pipe, and display draws with the
// upscaler off, where no scene helper runs.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../runtime_memory/test_support.h"
#include "common/qm_stats.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/memory/memory_manager.h"
#include "platform/thread.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/rasterizer_fixture.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_services.h"
#include "support/pm4_builder.h"
#include "support/process.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_tracking/page_manager.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_camera_motion.h"
#include "video_core/renderer_vulkan/upscaler/vk_object_motion.h"
#include "video_core/renderer_vulkan/upscaler/vk_temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"
#include "support/test_time.h"

namespace {

using Vulkan::Rasterizer;
namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;

constexpr u64 kGuestSize = 8ull << 20;

class RasterizerFlow : public Vulkan::DeviceTest::RasterizerFixture {
protected:
    RasterizerFlow() : RasterizerFixture(kGuestSize, true) {}

    void TearDown() override {
        if (extra != 0) {
            Runtime::Memory::direct_unmap(reinterpret_cast<void*>(extra), kGuestSize);
        }
        extra_block.reset();
        RasterizerFixture::TearDown();
    }

    u8* Guest(u64 offset) const { return reinterpret_cast<u8*>(base + offset); }
    u32 Word(u64 offset) const {
        u32 value;
        std::memcpy(&value, Guest(offset), 4);
        return value;
    }

    /// Runs the stream from guest memory at `commands` on the command
    /// processor's thread up to its end-of-pipe label 0x600D at `label`,
    /// then records what is left and waits for the GPU.
    void RunFrame(const Pm4::Stream& stream, u64 commands, u64 label) {
        const std::vector<u32> dcb = stream.Dwords();
        std::memcpy(Guest(commands), dcb.data(), dcb.size() * 4);
        std::memset(Guest(label), 0, 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(Guest(commands)), dcb.size()}, {});
        liverpool->SubmitDone();
        const auto deadline = QmTest::GiveUpTime();
        while (Word(label) != 0x600D && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(Word(label), 0x600Du) << "the end-of-pipe label";
        liverpool->SendCommand<true>([&] { rasterizer->Finish(); });
    }

    std::unique_ptr<MemoryTest::DirectBlock> extra_block;
    u64 extra = 0;
};

u32 FloatBits(float value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// What the game writes to bind the system's built-in programs: the vertex
// program's full-screen rectangle and pixel program `ps_id`.
std::vector<u32> BuiltInProgramPackets(u32 ps_id) {
    namespace Gnm = Libraries::GnmDriver;
    std::vector<u32> packets(29 + 40);
    EXPECT_EQ(Gnm::sceGnmSetEmbeddedVsShader(packets.data(), 29, 0, 0), 0);
    EXPECT_EQ(Gnm::sceGnmSetEmbeddedPsShader(packets.data() + 29, 40, ps_id, 0), 0);
    return packets;
}

// A 64 x 64 linear 8_8_8_8 unorm colour target at `target`, the viewport
// over it, the built-in programs (they read no resource: the position comes
// from the vertex index) and triangle strips of one instance.
Pm4::Stream BuiltInTarget(u64 target, u32 ps_id) {
    Pm4::Stream stream;
    stream.Packet(Op::ClearState, {0})
        .Raw(BuiltInProgramPackets(ps_id))
        .SetContext(0xA202, {1u << 4 | 0xCCu << 16})  // CB_COLOR_CONTROL: normal, copy
        .SetContext(0xA08E, {0xF})                     // CB_TARGET_MASK
        .SetContext(0xA318, {static_cast<u32>(target >> 8), 7, 63, 0, 0xAu << 2, 8, 0, 0, 0, 0,
                             0, 0, 0})
        .Raw({0xC0001000u, 64u | 64u << 16})  // the extent hint: 64 x 64
        .SetContext(0xA204, {0, 0, 0x43F, 0})  // clip, mode, VTE, outputs
        .SetContext(0xA10F, {FloatBits(32.0f), FloatBits(32.0f), FloatBits(-32.0f),
                             FloatBits(32.0f), FloatBits(1.0f), FloatBits(0.0f)})
        .SetContext(0xA0B4, {FloatBits(0.0f), FloatBits(1.0f)})
        .SetContext(0xA00C, {0, 64u | 64u << 16})
        .SetContext(0xA080, {0, 1u << 31, 64u | 64u << 16})
        .SetContext(0xA090, {1u << 31, 64u | 64u << 16})
        .SetContext(0xA094, {1u << 31, 64u | 64u << 16})
        .SetUconfig(0xC242, {6})  // VGT_PRIMITIVE_TYPE: triangle strip
        .Packet(Op::NumInstances, {1});
    return stream;
}

// That target with one strip of four vertices drawn, then the label.
Pm4::Stream BuiltInClearFrame(u64 target, u32 ps_id, u64 label) {
    Pm4::Stream stream = BuiltInTarget(target, ps_id);
    stream.Packet(Op::DrawIndexAuto, {4, 2}).Eop(label, 1, 0, 0x600D);
    return stream;
}

// The memory manager replays the mappings made before the rasterizer into
// its hooks at once; later maps and unmaps arrive as they happen.
TEST_F(RasterizerFlow, HooksReplayAndFollowTheMemoryMap) {
    EXPECT_TRUE(rasterizer->IsMapped(base, kGuestSize));
    EXPECT_EQ(Core::MemoryManager::Instance().GetRasterizer(), rasterizer.get());
    EXPECT_EQ(liverpool->GetRasterizer(), rasterizer.get());

    extra = MapGuest(extra_block, kGuestSize);
    ASSERT_NE(extra, 0u);
    EXPECT_TRUE(rasterizer->IsMapped(extra, kGuestSize));
    EXPECT_TRUE(rasterizer->IsMapped(extra + kGuestSize - 8, 8));
    ASSERT_EQ(Runtime::Memory::direct_unmap(reinterpret_cast<void*>(extra), kGuestSize), 0);
    EXPECT_FALSE(rasterizer->IsMapped(extra, 1));
    EXPECT_FALSE(rasterizer->IsMapped(extra + kGuestSize - 1, 1));
    extra = 0;
    // The first mapping stays.
    EXPECT_TRUE(rasterizer->IsMapped(base, kGuestSize));
}

TEST_F(RasterizerFlow, IsMappedEdgeCases) {
    // Two adjacent ranges of the set's own (far from the guest block).
    constexpr u64 kFar = 0x7E00'0000'0000ull;
    rasterizer->MapMemory(kFar, 0x1000);
    rasterizer->MapMemory(kFar + 0x1000, 0x1000);
    struct Case {
        u64 address;
        u64 size;
        bool mapped;
    };
    const Case cases[] = {
        {kFar, 0, false},                   // empty, even inside
        {kFar + 0x10, 0, false},
        {kFar, 0x2000, true},               // spans the two adjacent ranges
        {kFar + 0x800, 0x1000, true},
        {kFar + 0x1FFF, 1, true},           // the last byte
        {kFar + 0x1FFF, 2, false},          // touches the byte behind
        {kFar - 1, 2, false},               // and the one before
        {kFar + 0x10, ~u64{0} - 0x8, false}, // its end passes 2^64
        {~u64{0} - 4, 8, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rasterizer->IsMapped(c.address, c.size), c.mapped)
            << std::hex << c.address << " + " << c.size;
    }
}

// Readers enter the mapped set's lock again while they hold it.
TEST_F(RasterizerFlow, MappedSetReadersNest) {
    Common::SharedFirstMutex mutex;
    Common::RecursiveSharedLock outer{mutex};
    {
        Common::RecursiveSharedLock inner{mutex};
        std::atomic<bool> other_read{false};
        std::thread reader([&] {
            Common::RecursiveSharedLock lock{mutex};
            other_read = true;
        });
        reader.join();
        EXPECT_TRUE(other_read.load());
    }
}

// A CPU write into the last bytes of a watched mapping: the fault window
// ends with the mapping, so the write is the caches' and goes through.
TEST_F(RasterizerFlow, WriteFaultAtTheEndOfAMapping) {
    const u64 last_page = base + kGuestSize - 0x1000;
    VideoCore::BufferCache& cache = rasterizer->GetBufferCache();
    const auto pair = cache.ObtainBuffer(base + kGuestSize - (1u << 20), 1u << 20, false, false);
    ASSERT_NE(pair.buffer, nullptr);
    scheduler->Finish();
    ASSERT_NE(rasterizer->GetPageManager().PageStateOf(last_page) & 0x7F, 0)
        << "the cached page is watched";
    // The 4 last bytes: an 8-byte window would reach past the mapping.
    const u32 value = 0xC0FFEE11u;
    std::thread([&] { *reinterpret_cast<volatile u32*>(Guest(kGuestSize - 4)) = value; }).join();
    EXPECT_EQ(rasterizer->GetPageManager().PageStateOf(last_page) & 0x7F, 0)
        << "the written page is open";
    EXPECT_EQ(Word(kGuestSize - 4), value);
    EXPECT_FALSE(rasterizer->OnWriteFault(base + kGuestSize, false)) << "past the mapping";
}

TEST_F(RasterizerFlow, FillWritesCpuMemoryDirectly) {
    rasterizer->FillBuffer(base + 0x100, 64, 0xDEADBEEFu, false);
    for (u64 i = 0; i < 16; ++i) {
        EXPECT_EQ(Word(0x100 + 4 * i), 0xDEADBEEFu) << i;
    }
    EXPECT_EQ(Word(0x100 + 64), 0u);
    // Across the end of the mapping: the mapped words are written, the rest dropped.
    rasterizer->FillBuffer(base + kGuestSize - 8, 16, 0x12345678u, false);
    EXPECT_EQ(Word(kGuestSize - 8), 0x12345678u);
    EXPECT_EQ(Word(kGuestSize - 4), 0x12345678u);
}

TEST_F(RasterizerFlow, CopyBetweenCpuRanges) {
    for (u32 i = 0; i < 8; ++i) {
        const u32 value = 0x1000 + i;
        std::memcpy(Guest(kGuestSize - 32 + 4 * i), &value, 4);
    }
    rasterizer->CopyBuffer(base + 0x200, base + kGuestSize - 32, 32, false, false);
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(Word(0x200 + 4 * i), 0x1000 + i) << i;
    }
    // A source that runs past the mapping reads zeros there.
    rasterizer->CopyBuffer(base + 0x400, base + kGuestSize - 8, 16, false, false);
    EXPECT_EQ(Word(0x400), 0x1006u);
    EXPECT_EQ(Word(0x404), 0x1007u);
    EXPECT_EQ(Word(0x408), 0u);
    EXPECT_EQ(Word(0x40C), 0u);
}

TEST_F(RasterizerFlow, GdsFillCopyAndRead) {
    rasterizer->FillBuffer(0x40, 16, 0xA5A5A5A5u, true);
    std::memcpy(Guest(0x600), "\x11\x22\x33\x44", 4);
    rasterizer->CopyBuffer(0x50, base + 0x600, 4, true, false);
    rasterizer->Finish();
    EXPECT_EQ(rasterizer->ReadDataFromGds(0x40), 0xA5A5A5A5u);
    EXPECT_EQ(rasterizer->ReadDataFromGds(0x4C), 0xA5A5A5A5u);
    EXPECT_EQ(rasterizer->ReadDataFromGds(0x50), 0x44332211u);
    EXPECT_EQ(rasterizer->ReadDataFromGds(0x44 + (64u << 10)), 0u) << "past the GDS";
}

// A fill of a colour target's fast-clear metadata makes the whole surface
// cleared again, whatever the mask said before.
TEST_F(RasterizerFlow, MetadataFillSetsTheClearMask) {
    using VideoCore::TextureCache;
    TextureCache& textures = rasterizer->GetTextureCache();
    const u64 target = base + 0x100000;
    const u64 cmask = base + 0x180000;
    TextureCache::ImageDesc desc;
    desc.info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    desc.info.width = 64;
    desc.info.height = 64;
    desc.info.pitch = 64;
    desc.info.num_bits = 32;
    desc.info.tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    desc.info.array_mode = AmdGpu::GetArrayMode(desc.info.tile_mode);
    desc.info.guest_address = target;
    desc.info.UpdateSize();
    desc.info.cmask_addr = cmask;
    desc.view_info.format = desc.info.pixel_format;
    desc.type = TextureCache::BindingType::RenderTarget;
    const Common::SlotId id = textures.FindImage(desc);
    ASSERT_TRUE(id != Common::SlotId{});
    textures.FindRenderTarget(id, desc);
    ASSERT_TRUE(textures.HasMeta(cmask));
    ASSERT_TRUE(textures.SetMetaClearMask(cmask, 0x5));
    EXPECT_FALSE(textures.SetMetaClearMask(cmask + 4, 0)) << "not registered there";

    rasterizer->FillBuffer(cmask, 64, 0, false);
    TextureCache::MetaDataInfo meta;
    ASSERT_TRUE(textures.HasMeta(cmask, &meta));
    EXPECT_EQ(meta.clear_mask, 0xFFFFFFFFu);
    EXPECT_EQ(Word(0x180000), 0u);
    scheduler->Finish();
}

// The ranges queued draws will write: touching ranges merge, and a range
// counts until the draw pipe's consumer passes the position of its last write
// and nothing it ran is still landing.
TEST(PendingWrites, MergeAndExpireWithThePipe) {
    Rasterizer::PendingWriteList list;
    list.Note(0x1000, 0x1000, 5);
    list.Note(0x2000, 0x1000, 7);
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries()[0].start, 0x1000u);
    EXPECT_EQ(list.Entries()[0].end, 0x3000u);
    EXPECT_EQ(list.Entries()[0].position, 7u);
    EXPECT_TRUE(list.Overlaps(0x2800, 16, 6));
    EXPECT_FALSE(list.Overlaps(0x2800, 16, 7)) << "consumed";
    EXPECT_FALSE(list.Overlaps(0x3000, 16, 0)) << "behind the end";
    EXPECT_FALSE(list.Overlaps(0x800, 0x800, 0)) << "before the start";
    list.Note(0x8000, 0x100, 9);
    EXPECT_EQ(list.Entries().size(), 2u);
    list.Note(0x9000, 0, 10);
    EXPECT_EQ(list.Entries().size(), 2u) << "an empty write is not kept";
    // Every 64th call drops what the consumer passed.
    for (int i = 0; i < 64; ++i) {
        (void)list.Overlaps(0x8000, 4, 8);
    }
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries()[0].start, 0x8000u);
    EXPECT_TRUE(list.Overlaps(0x80F0, 0x100, 8));
    EXPECT_FALSE(list.Overlaps(0x2800, 16, 0)) << "gone with its entry";
    // While writes the consumer ran may still be on their way to memory
    // (end-of-pipe values behind the host copies), a consumed write counts,
    // and is not dropped.
    EXPECT_FALSE(list.Overlaps(0x8000, 4, 9));
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(list.Overlaps(0x8000, 4, 9, true));
    }
    EXPECT_EQ(list.Entries().size(), 1u);
}

using RasterizerFlowDeath = RasterizerFlow;

TEST_F(RasterizerFlowDeath, UnalignedFillStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(rasterizer->FillBuffer(base + 2, 8, 0, false), testing::ExitedWithCode(23),
                "FillBuffer address and size must be a multiple of 4 bytes");
    EXPECT_EXIT(rasterizer->FillBuffer(base, 2, 0, false), testing::ExitedWithCode(23),
                "multiple of 4 bytes");
}

// In-order work runs at once when there is no draw pipe to queue it behind
// (a machine of fewer than 8 processors, or QM_DRAW_PIPE=0); with the pipe
// DrawPipeOn.RunInOrderQueuesUnlessMasked holds what it does.
TEST_F(RasterizerFlow, InOrderWorkRunsAtOnce) {
    if (rasterizer->HasDrawPipe()) {
        GTEST_SKIP() << "for the draw pipe off (run with QM_DRAW_PIPE=0)";
    }
    static int runs = 0;
    runs = 0;
    const u32 payload = 7;
    const auto callback = [](AmdGpu::Liverpool&, AmdGpu::RasterizerCalls&, const void* data) {
        runs += static_cast<int>(*static_cast<const u32*>(data));
    };
    EXPECT_FALSE(rasterizer->RunInOrder(callback, &payload, 4, 0));
    EXPECT_EQ(runs, 7);
    // Without a draw pipe no pending write is kept.
    rasterizer->NotePendingGpuWrite(base, 0x1000);
    EXPECT_TRUE(rasterizer->PendingWrites().empty());
    EXPECT_FALSE(rasterizer->PendingWriteOverlaps(base, 16));
}

// The thread that records the draws is the GPU side: the command processor's
// without a draw pipe, the draw-record thread with one; the test's own thread
// is neither.
TEST_F(RasterizerFlow, ThreadIdentity) {
    EXPECT_FALSE(rasterizer->IsGpuSideThread());
    EXPECT_FALSE(rasterizer->OnStageA());
    EXPECT_EQ(Rasterizer::CurrentThreadId(), static_cast<u32>(Platform::CurrentThreadId()));
    static std::atomic<u32> recorder{0};
    recorder = 0;
    const auto note_recorder = [](AmdGpu::Liverpool&, AmdGpu::RasterizerCalls&, const void*) {
        recorder = Rasterizer::CurrentThreadId();
    };
    std::atomic<int> on_cp{-1};
    liverpool->SendCommand<true>([&] {
        on_cp = rasterizer->IsGpuSideThread() ? 1 : 0;
        rasterizer->RunInOrder(note_recorder, nullptr, 0, 0);
        rasterizer->Finish();
    });
    EXPECT_EQ(on_cp.load(), 1);
    const u32 cp = liverpool->cp_native_thread_id.load();
    ASSERT_NE(recorder.load(), 0u);
    EXPECT_EQ(recorder.load() == cp, !rasterizer->HasDrawPipe());
    EXPECT_TRUE(rasterizer->IsGpuSideThreadId(recorder.load()));
    EXPECT_EQ(rasterizer->IsGpuSideThreadId(cp), !rasterizer->HasDrawPipe());
    EXPECT_FALSE(rasterizer->IsGpuSideThreadId(Rasterizer::CurrentThreadId()));
}

// A shaderless frame as the game submits it: CLEAR_STATE, a colour target
// with fast-clear metadata, a draw in eliminate-fast-clear mode, a DMA_DATA
// fill of the metadata, an end-of-pipe label; the command processor's own
// thread runs it through the rasterizer, and the frame ends with a Finish.
// The picture is read from the GPU and, with QM_READBACK_LINEAR (set by the
// child run of ShaderlessFrameReadBackLinear), from guest memory, which the
// end-of-pipe event fills with the linear target's pixels.
TEST_F(RasterizerFlow, ShaderlessFrameReachesTheRasterizer) {
    const u64 target = base + 0x10000;
    const u64 cmask = base + 0x20000;
    const u64 label = base + 0x30000;
    constexpr u32 kBefore = 0x11223344u;  // what guest memory held before the frame
    constexpr u32 kClear = 0xFF0000FFu;
    for (u64 i = 0; i < 64 * 64; ++i) {
        std::memcpy(Guest(0x10000 + 4 * i), &kBefore, 4);
    }
    std::memset(Guest(0x20000), 0, 256);
    Pm4::Stream stream;
    stream.Packet(Op::ClearState, {0})
        .SetContext(Pm4::Reg::CbColorControl, {2u << 4 | 0xCC0000})
        // CB_COLOR0: 64 x 64 linear (ATTRIB tile mode 8) 8_8_8_8 unorm with
        // the fast-clear bit, its CMASK and the clear words.
        .SetContext(0xA318, {static_cast<u32>(target >> 8), 7, 63, 0, 0xAu << 2 | 1u << 13, 8, 0,
                             static_cast<u32>(cmask >> 8), 0, 0, 0, 0xFF0000FFu, 0})
        .Raw({0xC0001000u, 64u | 64u << 16})  // the extent hint behind the block: 64 x 64
        .Packet(Op::DrawIndexAuto, {4, 2})
        .Packet(Op::DmaData, {Pm4::DmaDataSrcSel(2) | Pm4::DmaDataDstSel(0), 0xFFFFFFFFu, 0,
                              static_cast<u32>(cmask), static_cast<u32>(cmask >> 32), 256})
        .Packet(Op::DrawIndexAuto, {4, 2})
        .Eop(label, 1, 0, 0x600D);
    std::vector<u32> dcb = stream.Dwords();
    // The packets live in guest memory, as the game's do.
    std::memcpy(Guest(0x40000), dcb.data(), dcb.size() * 4);
    const std::span<const u32> guest_dcb{reinterpret_cast<const u32*>(Guest(0x40000)),
                                         dcb.size()};
    const u64 draws_before = QmStats::draws.load();
    liverpool->SubmitGfx(guest_dcb, {});
    liverpool->SubmitDone();
    const auto deadline = QmTest::GiveUpTime();
    while (Word(0x30000) != 0x600D && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(Word(0x30000), 0x600Du) << "the end-of-pipe label";
    liverpool->SendCommand<true>([&] { rasterizer->Finish(); });
    EXPECT_EQ(QmStats::draws.load(), draws_before + 2) << "both draws reached the rasterizer";
    for (u64 i = 0; i < 64; ++i) {
        ASSERT_EQ(Word(0x20000 + 4 * i), 0xFFFFFFFFu) << "the metadata fill, word " << i;
    }
    // The eliminate-fast-clear draws wrote CLEAR_WORD0/1 into the target
    // where the metadata said cleared: every pixel, whatever guest memory held.
    const std::vector<u8> picture =
        ReadImage(ColorImage(0, liverpool->cb_extent_hints[0]), vk::ImageAspectFlagBits::eColor);
    ASSERT_EQ(picture.size(), 64u * 64 * 4);
    EXPECT_TRUE(AllPixels(picture, kClear));
    const std::vector<u8> memory(Guest(0x10000), Guest(0x10000) + picture.size());
    if (std::getenv("QM_READBACK_LINEAR") != nullptr) {
        // Read back before the label: guest memory holds the same picture.
        EXPECT_EQ(memory, picture) << "guest memory after the end-of-pipe read-back";
    } else {
        EXPECT_TRUE(AllPixels(memory, kBefore)) << "without read-back the picture stays on the GPU";
    }
}

TEST(RasterizerFlowSwitches, ShaderlessFrameReadBackLinear) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "RasterizerFlow.ShaderlessFrame*", 1, {{"QM_READBACK_LINEAR", "1"}},
        {"Unimplemented primitive type: 0", "its primitive type has no Vulkan topology"});
}

// The built-in pixel programs write zero over a target that holds a
// colour: program 0 all four channels (as 16-bit floats), program 1 red and
// green.
TEST_F(RasterizerFlow, BuiltInProgramsWriteZerosOverATarget) {
    constexpr u64 kTarget = 0x100000;
    constexpr u32 kBefore = 0xC0A08060u;
    const struct {
        u32 ps_id;
        u32 written;  ///< the bits of each pixel the program writes (to zero)
    } cases[] = {
        {0, 0xFFFFFFFFu},
        {1, 0x0000FFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ps_id);
        const u64 target = base + kTarget + 0x10000 * c.ps_id;
        for (u64 i = 0; i < 64 * 64; ++i) {
            std::memcpy(Guest(target - base + 4 * i), &kBefore, 4);
        }
        RunFrame(BuiltInClearFrame(target, c.ps_id, base + 0x30000), 0x40000, 0x30000);
        const std::vector<u8> picture = ReadImage(ColorImage(0, liverpool->cb_extent_hints[0]),
                                                  vk::ImageAspectFlagBits::eColor);
        ASSERT_EQ(picture.size(), 64u * 64 * 4);
        u32 wrong = 0;
        u32 first = 0;
        for (size_t i = 0; i < picture.size(); i += 4) {
            u32 pixel;
            std::memcpy(&pixel, picture.data() + i, 4);
            if ((pixel & c.written) != 0 && wrong++ == 0) {
                first = pixel;
            }
        }
        EXPECT_EQ(wrong, 0u) << std::hex << "first wrong pixel " << first;
    }
}

// Markers with QM_VK_MARKERS unset record nothing; called on the command
// processor's thread they still wait until the draw-record thread recorded
// everything queued before them. Runs with the draw pipe on, in the child
// of MarkersDrainSwitch.
std::atomic<bool> record_gate{true};
std::atomic<u32> queued_runs{0};

void HoldTheRecordThread(AmdGpu::Liverpool&, AmdGpu::RasterizerCalls&, const void*) {
    record_gate.wait(false, std::memory_order_acquire);
}

void NoteQueuedRun(AmdGpu::Liverpool&, AmdGpu::RasterizerCalls&, const void*) {
    queued_runs.fetch_add(1, std::memory_order_release);
}

TEST_F(RasterizerFlow, MarkersDrainTheDrawPipe) {
    if (!rasterizer->HasDrawPipe()) {
        GTEST_SKIP() << "runs in the child of MarkersDrainSwitch";
    }
    ASSERT_EQ(std::getenv("QM_VK_MARKERS"), nullptr);
    EXPECT_FALSE(rasterizer->HostMarkersEnabled());
    const struct {
        const char* name;
        void (*mark)(Rasterizer&);
    } cases[] = {
        {"ScopeMarkerBegin", [](Rasterizer& r) { r.ScopeMarkerBegin("scope", true); }},
        {"ScopeMarkerEnd", [](Rasterizer& r) { r.ScopeMarkerEnd(true); }},
        {"ScopedMarkerInsert", [](Rasterizer& r) { r.ScopedMarkerInsert("insert", false); }},
        {"ScopedMarkerInsertColor",
         [](Rasterizer& r) { r.ScopedMarkerInsertColor("colour", 0xFF00FF00u, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        record_gate = false;
        queued_runs = 0;
        const u64 drains = rasterizer->GetDrawPipe()->Drains();
        const u64 recordings = Vulkan::Scheduler::direct_recordings.load();
        std::atomic<bool> queued{false};
        std::atomic<u32> runs_at_return{~0u};
        std::atomic<bool> returned{false};
        liverpool->SendCommand([&] {
            // Both in one call: a later host call would drain before it.
            queued = rasterizer->RunInOrder(HoldTheRecordThread, nullptr, 0, 0) &&
                     rasterizer->RunInOrder(NoteQueuedRun, nullptr, 0, 0);
            c.mark(*rasterizer);
            runs_at_return = queued_runs.load(std::memory_order_acquire);
            returned.store(true, std::memory_order_release);
            returned.notify_all();
        });
        // The marker waits in a drain while the held call is queued.
        const auto deadline = QmTest::GiveUpTime();
        while (rasterizer->GetDrawPipe()->Drains() == drains && !returned.load() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_GT(rasterizer->GetDrawPipe()->Drains(), drains) << "the marker did not drain";
        record_gate.store(true, std::memory_order_release);
        record_gate.notify_all();
        returned.wait(false, std::memory_order_acquire);
        EXPECT_TRUE(queued.load());
        EXPECT_EQ(runs_at_return.load(), 1u) << "the marker returned before the queued call ran";
        EXPECT_EQ(Vulkan::Scheduler::direct_recordings.load(), recordings);
        // The next case starts with the pipe empty.
        liverpool->SendCommand<true>([&] { rasterizer->Finish(); });
    }
}

TEST(RasterizerFlowSwitches, MarkersDrainSwitch) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("RasterizerFlow.MarkersDrainTheDrawPipe", 1,
                                                 {{"QM_DRAW_PIPE", "1"}});
}

// With the upscaler off (QM_UPSCALER=none, set by the child run below) the
// camera motion never captures, so a draw into a display buffer runs no
// frame-start hooks. The scene-debug trigger named by QM_SCENE_DEBUG (set by
// the same run) is left in place, no frame is counted, no pass is
// redirected, and the draw's picture is the plain one.
TEST_F(RasterizerFlow, DisplayDrawWithoutTheSceneHelpers) {
    const char* trigger = std::getenv("QM_SCENE_DEBUG");
    if (trigger == nullptr) {
        GTEST_SKIP() << "runs in the child of SceneDebugSwitch";
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(trigger));
    const u64 target = base + 0x100000;
    Vulkan::FrameCapture::AddDisplayBuffer(target);
    ASSERT_TRUE(Vulkan::FrameCapture::IsDisplayBuffer(target));
    std::memset(Guest(0x100000), 0x5A, 64 * 64 * 4);
    const u64 frames = QmStats::gpu_frames.load();
    RunFrame(BuiltInClearFrame(target, 0, base + 0x30000), 0x40000, 0x30000);
    EXPECT_TRUE(std::filesystem::exists(trigger)) << "the scene-debug trigger was consumed";
    EXPECT_EQ(QmStats::gpu_frames.load(), frames) << "a frame start ran";
    EXPECT_FALSE(rasterizer->GetUpscaler().enabled);
    EXPECT_EQ(rasterizer->GetUiTransform(), (Vulkan::UiComposition::Transform{1.0f, 1.0f}));
    EXPECT_TRUE(AllPixels(ReadImage(ColorImage(0, liverpool->cb_extent_hints[0]),
                                    vk::ImageAspectFlagBits::eColor),
                          0u));
}

TEST(RasterizerFlowSwitches, SceneDebugSwitch) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    char pattern[] = "/tmp/qm-scene-debug-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir{pattern};
    const std::filesystem::path trigger = dir / "scene_debug";
    std::FILE* file = std::fopen(trigger.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    QmTest::ProcessOptions options;
    // Without the upscaler the camera motion captures nothing, so a display
    // draw runs none of the frame hooks.
    options.set_env = {{"QM_SCENE_DEBUG", trigger.string()}, {"QM_GPU_LOG", "info"},
                       {"QM_UPSCALER", "none"}};
    const auto result =
        QmTest::RunProcess({std::filesystem::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=RasterizerFlow.DisplayDrawWithoutTheSceneHelpers"},
                           options);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    // None of the helpers speaks: no redirection report, no upscaler line.
    EXPECT_EQ(result.out.find("Upscaler"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("Upscaler"), std::string::npos) << result.err;
}

// A frame whose display pass is `draws` draws with the built-in programs
// into the 64 x 64 display buffer at `target`, ended by the flip marker of
// the frame's last command buffer, then the end-of-pipe label.
Pm4::Stream DisplayFrame(u64 target, u32 draws, u64 label) {
    Pm4::Stream stream = BuiltInTarget(target, 0);
    for (u32 i = 0; i < draws; ++i) {
        stream.Packet(Op::DrawIndexAuto, {4, 2});
    }
    // The NOP of the driver's flip packet with its marker.
    stream.Raw({0xC0011000u, 0x68750776u, 0}).Eop(label, 1, 0, 0x600D);
    return stream;
}

// A display pass of several draws starts one frame, at its first draw: the
// frame count and the object-motion history advance once, and the next
// frame starts at the first display draw after the flip marker. The history
// is read where the shaders read it: a draw of one frame finds the vertices
// it stored there as its previous ones in the next frame's record; and the
// camera motion keeps the frame's camera block through the whole display
// pass, so that the next frame has two cameras to take the motion from.
TEST_F(RasterizerFlow, ADisplayPassOfSeveralDrawsStartsOneFrame) {
    const u64 target = base + 0x100000;
    Vulkan::FrameCapture::AddDisplayBuffer(target);
    Vulkan::ObjectMotion& motion = rasterizer->GetObjectMotion();
    Vulkan::CameraMotion& camera = rasterizer->GetCameraMotion();
    ASSERT_TRUE(camera.Enabled()) << "the upscaler is on by default";
    ASSERT_TRUE(motion.Enabled()) << "lavapipe is neither AMD nor discrete";
    // The game's camera block at 1920 x 1080: view and camera-to-world the
    // identity, a projection with the near plane at 1.
    std::array<float, 216> block{};
    block[0] = 3000.0f;
    block[1] = 1.0f / 3000.0f;
    block[4] = 1920.0f;
    block[5] = 1080.0f;
    for (u32 i = 0; i < 3; ++i) {
        block[8 + i * 5] = 1.0f;
        block[180 + i * 5] = 1.0f;
    }
    block[52] = 1.5f;
    block[57] = 2.0f;
    block[62] = 1.0f / 0.99f;
    block[63] = -1.0f / 0.99f;
    block[66] = 1.0f;
    Vulkan::Motion::Draw draw;
    draw.vs_hash = 0x5EED;
    draw.token = 0x70CE;
    draw.num_indices = 36;
    draw.vertex_count = 36;
    const Pm4::Stream frame = DisplayFrame(target, 3, base + 0x30000);
    // The first frame start is a change of the upscaler's configuration,
    // which restarts the history.
    RunFrame(frame, 0x40000, 0x30000);

    u32 first = 0;
    std::array<u32, 8> stored{};
    liverpool->SendCommand<true>([&] {
        EXPECT_TRUE(camera.OnConstants(block.data()));
        first = motion.PrepareDraw(draw);
        stored = motion.Record(first);
    });
    ASSERT_NE(first, 0u);
    const u64 frames = QmStats::gpu_frames.load();
    const u64 history = motion.Frame();
    RunFrame(frame, 0x40000, 0x30000);
    EXPECT_EQ(QmStats::gpu_frames.load(), frames + 1) << "frame starts for one display pass";
    EXPECT_EQ(motion.Frame(), history + 1);

    u32 second = 0;
    std::array<u32, 8> next{};
    float projection[16], to_previous[16], to_current[16];
    bool transforms = false;
    liverpool->SendCommand<true>([&] {
        EXPECT_TRUE(camera.OnConstants(block.data()));
        transforms = camera.ClipTransforms(projection, to_previous, to_current);
        second = motion.PrepareDraw(draw);
        next = motion.Record(second);
    });
    ASSERT_NE(second, 0u);
    EXPECT_NE(next[0], stored[0]) << "the frames store into halves of their own";
    EXPECT_EQ(next[1], stored[0]) << "the previous frame's vertices";
    EXPECT_EQ(next[3], 3u) << "both bases valid";
    EXPECT_TRUE(transforms) << "this frame's camera and the one before";
}

// One draw binds at most 64 images; a further one marks the draw as skipped
// and the list never grows past its capacity.
TEST_F(RasterizerFlow, BoundImageListStopsAt64) {
    for (u32 i = 0; i < Rasterizer::kMaxBoundImages; ++i) {
        ASSERT_TRUE(rasterizer->AppendBoundImage(Common::SlotId{i})) << i;
    }
    EXPECT_FALSE(rasterizer->AppendBoundImage(Common::SlotId{64}));
    EXPECT_EQ(rasterizer->BoundImages().size(), Rasterizer::kMaxBoundImages);
    EXPECT_EQ(rasterizer->BoundImages().back(), Common::SlotId{63});
}

TEST_F(RasterizerFlow, FrameStartCountsFrames) {
    const u64 before = QmStats::gpu_frames.load();
    rasterizer->NoteFrameStart();
    rasterizer->NoteFrameStart();
    EXPECT_EQ(QmStats::gpu_frames.load(), before + 2);
    // A flush hands back the tick that was open before it.
    const u64 open = scheduler->GetMasterSemaphore()->CurrentTick();
    EXPECT_EQ(rasterizer->FlushTick(), open);
    EXPECT_EQ(scheduler->GetMasterSemaphore()->CurrentTick(), open + 1);
}

// The end of a guest submission waits until the GPU has finished the guest
// submission three before it: end-of-pipe values reach the guest ahead of
// the GPU, and without the wait a guest that waits for each of them still
// runs ahead without limit. A semaphore that the test signals holds the GPU
// at the first submission; the fourth submission's end returns only once the
// GPU's own timeline (read from the driver) has passed the first.
TEST_F(RasterizerFlow, AGuestSubmissionWaitsForTheGpuThreeSubmissionsBehind) {
    const vk::SemaphoreTypeCreateInfo timeline{vk::SemaphoreType::eTimeline, 0};
    auto [made, gate] = device.createSemaphoreUnique(vk::SemaphoreCreateInfo{{}, &timeline});
    ASSERT_EQ(made, vk::Result::eSuccess);
    Vulkan::Semaphore& master = *scheduler->GetMasterSemaphore();
    scheduler->WaitExternal(*gate, 1);
    const u64 first = master.CurrentTick();
    std::atomic<int> ended{0};
    u64 reached = 0;
    std::thread guest{[&] {
        for (int i = 0; i < 4; ++i) {
            rasterizer->Flush();
            ended.fetch_add(1);
        }
        reached = device.getSemaphoreCounterValue(master.Handle()).value;
    }};
    const bool three =
        QmTest::PollUntil([&] { return ended.load() >= 3; }, std::chrono::milliseconds(1));
    EXPECT_EQ(device.signalSemaphore(vk::SemaphoreSignalInfo{*gate, 1}), vk::Result::eSuccess);
    guest.join();
    ASSERT_TRUE(three);
    EXPECT_GE(reached, first) << "the fourth submission ended while the GPU held the first";
}

// With QM_EARLY_SUBMIT (set by the child run below), the 48th draw since the
// last flush submits.
TEST_F(RasterizerFlow, EarlySubmitAfter48Draws) {
    if (std::getenv("QM_EARLY_SUBMIT") == nullptr) {
        GTEST_SKIP() << "runs in the child of EarlySubmitSwitch";
    }
    Vulkan::Semaphore& master = *scheduler->GetMasterSemaphore();
    const u64 open = master.CurrentTick();
    for (int i = 0; i < 47; ++i) {
        rasterizer->MaybeSubmitEarly();
    }
    EXPECT_EQ(master.CurrentTick(), open);
    rasterizer->MaybeSubmitEarly();
    EXPECT_EQ(master.CurrentTick(), open + 1);
    // Right after a flush the next 48 draws wait for the millisecond to pass.
    rasterizer->Flush();
    for (int i = 0; i < 48; ++i) {
        rasterizer->MaybeSubmitEarly();
    }
    EXPECT_LE(master.CurrentTick(), open + 3);
}

TEST(RasterizerFlowSwitches, EarlySubmitSwitch) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_EARLY_SUBMIT", "1"}};
    const auto result =
        QmTest::RunProcess({std::filesystem::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=RasterizerFlow.EarlySubmitAfter48Draws"},
                           options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    // lavapipe is no AMD device: the switch turns early submission on, once.
    EXPECT_NE(result.out.find("Early submit: on\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("off on AMD"), std::string::npos) << result.out;
}

// With QM_BUFFER_STATS (set by the child run below) every frame start counts
// how many frames the GPU is behind, and frame 600 prints the histogram.
TEST_F(RasterizerFlow, FrameLagHistogram) {
    if (std::getenv("QM_BUFFER_STATS") == nullptr) {
        GTEST_SKIP() << "runs in the child of FrameLagSwitch";
    }
    QmStats::gpu_frames.store(596);
    rasterizer->NoteFrameStart();  // 597: nothing before it
    rasterizer->NoteFrameStart();  // 598: 597 unfinished
    rasterizer->NoteFrameStart();  // 599: 597 and 598 unfinished, the oldest counts
    rasterizer->Finish();
    std::fflush(stdout);
    rasterizer->NoteFrameStart();  // 600: all finished; prints
    std::fflush(stdout);
}

TEST(RasterizerFlowSwitches, FrameLagSwitch) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_BUFFER_STATS", "1"}};
    const auto result =
        QmTest::RunProcess({std::filesystem::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=RasterizerFlow.FrameLagHistogram"},
                           options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("GPU lag at frame start (frames not finished: count): 0:2 1:1 2:1\n"),
              std::string::npos)
        << result.out;
}

// QM_NULL_GPU (set by the child run below) leaves the command processor
// without a rasterizer; the memory hooks still reach it.
TEST_F(RasterizerFlow, NullGpuStaysDetached) {
    if (std::getenv("QM_NULL_GPU") == nullptr) {
        GTEST_SKIP() << "runs in the child of NullGpuSwitch";
    }
    EXPECT_EQ(liverpool->GetRasterizer(), nullptr);
    EXPECT_EQ(Core::MemoryManager::Instance().GetRasterizer(), rasterizer.get());
    EXPECT_TRUE(rasterizer->IsMapped(base, kGuestSize));
}

TEST(RasterizerFlowSwitches, NullGpuSwitch) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_NULL_GPU", "1"}};
    const auto result =
        QmTest::RunProcess({std::filesystem::read_symlink("/proc/self/exe").string(),
                            "--gtest_filter=RasterizerFlow.NullGpuStaysDetached"},
                           options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

// The frame, the fills, copies and GDS work again in a child under the
// validation layer: not one message.
TEST(RasterizerFlowValidation, FrameFillsAndCopiesAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "RasterizerFlow.ShaderlessFrame*:RasterizerFlow.Fill*:RasterizerFlow.Copy*:"
        "RasterizerFlow.Gds*:RasterizerFlow.WriteFault*:RasterizerFlow.Metadata*:"
        "RasterizerFlow.BuiltInPrograms*",
        7, {},
        // The frame's eliminate-fast-clear draw (primitive type 0) is a
        // filter pass; while the filters pass every draw, the pipeline
        // cache turns it down with these lines.
        {"Unimplemented primitive type: 0", "its primitive type has no Vulkan topology"});
}

} // namespace
