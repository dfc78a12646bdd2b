// The runtime's buffer side on the installed driver: copies, fills and
// inline writes read back, with the recorder thread and without; one barrier
// flush for each conflicting access and none for the others; the access
// bookkeeping against an interval model with page widening; arrays too large
// for one record chunk; and a tracker that fills up.

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/disabled_optimizations.h"
#include "renderer_vulkan/recorded_calls.h"
#include "renderer_vulkan/transfer_test_support.h"

namespace Vulkan {
namespace {

using namespace TransferTest;
namespace Bits = Common::DisabledOptimizations;
using A = vk::AccessFlagBits2;
using S = vk::PipelineStageFlagBits2;

class RuntimeBuffers : public TransferFixture, public ::testing::WithParamInterface<bool> {
protected:
    bool UseRecorder() const override { return GetParam(); }
    void TearDown() override {
        Bits::Store(0);
        TransferFixture::TearDown();
    }
};

TEST_P(RuntimeBuffers, CopiesFillsAndInlineWritesReadBack) {
    const std::vector<u8> source_bytes = Pattern(0x10000, 1);
    Buffer& source = Filled(source_bytes);
    Buffer& middle = MakeBuffer(0x10000, MemoryType::DeviceLocal);
    Buffer& result = MakeBuffer(0x10000);
    RecordedCalls::Scope calls;

    const std::vector<vk::BufferCopy> in{
        {0, 0, 0x4000}, {0x8000, 0x4000, 0x4000}, {0x4000, 0x8000, 0x8000}};
    runtime->CopyBuffer(source, middle, in);
    runtime->FillBuffer(middle, 0x100, 0x200, 0xA5A5A5A5u);  // write after write: a flush
    runtime->InlineData(middle, 0x1000, 0x11223344u);
    runtime->InlineData(middle, 0x1004, 0x55667788u);  // a neighbour: no flush
    const vk::BufferCopy out{0, 0, 0x10000};
    runtime->CopyBuffer(middle, result, {&out, 1});  // read after write: a flush
    FinishForHost();

    std::vector<u8> expected(0x10000);
    std::copy_n(source_bytes.begin(), 0x4000, expected.begin());
    std::copy_n(source_bytes.begin() + 0x8000, 0x4000, expected.begin() + 0x4000);
    std::copy_n(source_bytes.begin() + 0x4000, 0x8000, expected.begin() + 0x8000);
    std::fill_n(expected.begin() + 0x100, 0x200, 0xA5);
    const u32 words[2] = {0x11223344u, 0x55667788u};
    std::memcpy(expected.data() + 0x1000, words, sizeof(words));
    EXPECT_EQ(Bytes(result, 0, 0x10000), expected);

    // The fill, the second copy and the host barrier of FinishForHost.
    const auto barriers = calls.Calls("vkCmdPipelineBarrier2");
    ASSERT_EQ(barriers.size(), 4u);
    EXPECT_EQ(calls.Count("vkCmdCopyBuffer"), 2u);
    EXPECT_EQ(calls.Count("vkCmdFillBuffer"), 1u);
    EXPECT_EQ(calls.Count("vkCmdUpdateBuffer"), 2u);
    // The first flush orders the copy: its stage and its write, one global
    // barrier and no image barriers.
    EXPECT_EQ(barriers[0].args[1], 1);
    EXPECT_EQ(barriers[0].args[3], 0);
    EXPECT_EQ(barriers[0].args[4], static_cast<double>(VK_PIPELINE_STAGE_2_COPY_BIT));
    EXPECT_EQ(barriers[0].args[5], static_cast<double>(VK_ACCESS_2_TRANSFER_WRITE_BIT));
    // The second carries the fill's clear stage with the copy stage of the
    // inline writes.
    EXPECT_EQ(barriers[1].args[4], static_cast<double>(VK_PIPELINE_STAGE_2_CLEAR_BIT |
                                                        VK_PIPELINE_STAGE_2_COPY_BIT));
}

// Words past the 64 KiB one update command takes go in pieces, in order.
TEST_P(RuntimeBuffers, InlineWritesOfManyWordsGoInPieces) {
    Buffer& middle = MakeBuffer(0x20000, MemoryType::DeviceLocal);
    Buffer& result = MakeBuffer(0x20000);
    std::vector<u32> words(0x10000 / 4 + 8);
    for (u32 i = 0; i < words.size(); ++i) {
        words[i] = 0x9E3779B9u * (i + 1);
    }
    RecordedCalls::Scope calls;
    runtime->FillBuffer(middle, 0, 0x20000, 0);
    runtime->InlineData(middle, 0x100, words);
    const vk::BufferCopy out{0, 0, 0x20000};
    runtime->CopyBuffer(middle, result, {&out, 1});
    FinishForHost();
    EXPECT_EQ(calls.Count("vkCmdUpdateBuffer"), 2u);
    std::vector<u8> expected(0x20000, 0);
    std::memcpy(expected.data() + 0x100, words.data(), words.size() * 4);
    EXPECT_EQ(Bytes(result, 0, 0x20000), expected);
}

INSTANTIATE_TEST_SUITE_P(Recorder, RuntimeBuffers, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Deferred" : "Direct"; });

class RuntimeAccess : public TransferFixture {
protected:
    void TearDown() override {
        Bits::Store(0);
        TransferFixture::TearDown();
    }
};

TEST_F(RuntimeAccess, EachConflictFlushesOnce) {
    Buffer& a = MakeBuffer(0x4000, MemoryType::DeviceLocal);
    Buffer& b = MakeBuffer(0x4000, MemoryType::DeviceLocal);
    struct Case {
        const char* name;
        u64 src_offset;  ///< a second copy a -> b after a first copy [0, 0x100) a -> b
        u64 dst_offset;
        bool flushes;
    };
    // Reads of a are widened to its first page; the write of b is not.
    const Case cases[] = {
        {"write after write", 0x2000, 0x80, true},
        {"disjoint write", 0x2000, 0x100, false},
        {"read after read", 0x80, 0x1000, false},
        {"the same source again", 0, 0x3000, false},
    };
    for (const Case& c : cases) {
        runtime->FlushBarriers();
        RecordedCalls::Scope calls;
        const vk::BufferCopy first{0, 0, 0x100};
        runtime->CopyBuffer(a, b, {&first, 1});
        const vk::BufferCopy second{c.src_offset, c.dst_offset, 0x100};
        runtime->CopyBuffer(a, b, {&second, 1});
        EXPECT_EQ(calls.Count("vkCmdPipelineBarrier2"), c.flushes ? 1u : 0u) << c.name;
    }
    // Writing what a copy reads: the copy from b into a reads b's written range.
    runtime->FlushBarriers();
    RecordedCalls::Scope calls;
    const vk::BufferCopy fill_then_read{0, 0, 0x100};
    runtime->FillBuffer(b, 0, 0x100, 0);
    runtime->CopyBuffer(b, a, {&fill_then_read, 1});
    runtime->FillBuffer(b, 0x800, 0x10, 0);  // b's page 0 was read: a write there flushes
    EXPECT_EQ(calls.Count("vkCmdPipelineBarrier2"), 2u);
}

TEST_F(RuntimeAccess, ReadsWidenToPagesAndOnlyWritesAreMadeAvailable) {
    Buffer& buffer = MakeBuffer(0x10000, MemoryType::DeviceLocal);
    Buffer& other = MakeBuffer(0x10000, MemoryType::DeviceLocal);
    runtime->AccessBuffer(buffer, 0x1234, 4, S::eVertexInput, A::eVertexAttributeRead);
    // The read covers its page: a coming write at the page's end meets it.
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 0x1FF0, 0x10, true));
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0x1FF0, 0x10, false));
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0x2000, 0x10, true));
    EXPECT_FALSE(runtime->IsBufferAccessed(other, 0x1234, 4, true));
    // A read adds its stages, not its access.
    EXPECT_EQ(runtime->PendingMemoryBarrier().srcStageMask, S::eVertexInput);
    EXPECT_EQ(runtime->PendingMemoryBarrier().srcAccessMask, vk::AccessFlags2{});
    // Writes never widen.
    runtime->AccessBuffer(buffer, 0x4010, 0x10, S::eComputeShader, A::eShaderWrite);
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 0x401F, 1, false));
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0x4020, 1, true));
    EXPECT_EQ(runtime->PendingMemoryBarrier().srcAccessMask, A::eShaderWrite);
    // Read and write at once: both kinds, unwidened.
    runtime->AccessBuffer(buffer, 0x8010, 0x10, S::eComputeShader,
                          A::eShaderRead | A::eShaderWrite);
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 0x8010, 1, false));
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0x8020, 1, true));
    // An empty range touches nothing.
    runtime->AccessBuffer(buffer, 0, 0, S::eCopy, A::eTransferWrite);
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0, 1, true));
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0x4010, 0, true));

    // With widening switched off a read stays its own size.
    runtime->FlushBarriers();
    Bits::Set(Bits::PageWidening, true);
    runtime->AccessBuffer(buffer, 0x1234, 4, S::eVertexInput, A::eVertexAttributeRead);
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 0x1237, 1, true));
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0x1238, 0x10, true));
}

TEST_F(RuntimeAccess, FlushRecordsOnlyWhatIsPending) {
    Buffer& buffer = MakeBuffer(0x1000, MemoryType::DeviceLocal);
    RecordedCalls::Scope calls;
    const u32 epoch = runtime->FlushEpoch();
    runtime->FlushBarriers();
    EXPECT_EQ(calls.Count("vkCmdPipelineBarrier2"), 0u);
    EXPECT_EQ(runtime->FlushEpoch(), epoch);

    for (const bool cache_off : {false, true}) {
        Bits::Set(Bits::RecentAccessCache, cache_off);
        runtime->AccessBuffer(buffer, 0, 0x10, S::eCopy, A::eTransferWrite);
        runtime->AccessBuffer(buffer, 0, 0x10, S::eCopy, A::eTransferWrite);
        EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 0, 1, false));
        runtime->FlushBarriers();
        EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0, 1, true));
        // The same access after the flush is tracked again, not taken for a
        // repeat of the old epoch.
        runtime->AccessBuffer(buffer, 0, 0x10, S::eCopy, A::eTransferWrite);
        EXPECT_TRUE(runtime->IsBufferAccessed(buffer, 0, 1, false));
        runtime->FlushBarriers();
    }
    EXPECT_EQ(calls.Count("vkCmdPipelineBarrier2"), 4u);
    EXPECT_EQ(runtime->FlushEpoch(), epoch + 4);

    // The barrier hook runs before every flush, also an empty one.
    int hooked = 0;
    runtime->barrier_hook = [](void* data) { ++*static_cast<int*>(data); };
    runtime->barrier_hook_data = &hooked;
    runtime->FlushBarriers();
    EXPECT_EQ(hooked, 1);
    runtime->barrier_hook = nullptr;
}

// The bookkeeping as seen through AccessBuffer and IsBufferAccessed, against
// a model of its own: reads widened to pages unless written, both kinds
// forgotten at a flush.
TEST_F(RuntimeAccess, AgreesWithAnIntervalModel) {
    std::vector<Buffer*> targets{&MakeBuffer(0x40000, MemoryType::DeviceLocal),
                                 &MakeBuffer(0x40000, MemoryType::DeviceLocal),
                                 &MakeBuffer(0x40000, MemoryType::DeviceLocal)};
    struct Model {
        std::map<std::pair<const Buffer*, bool>, std::vector<std::pair<u64, u64>>> ranges;
        bool Hit(const Buffer* buffer, bool write, u64 begin, u64 end) const {
            const auto found = ranges.find({buffer, write});
            return found != ranges.end() &&
                   std::any_of(found->second.begin(), found->second.end(), [&](const auto& r) {
                       return r.second >= begin && r.first <= end;
                   });
        }
    } model;
    const vk::AccessFlags2 masks[] = {A::eShaderRead, A::eUniformRead, A::eTransferWrite,
                                      A::eShaderRead | A::eShaderWrite, A::eIndexRead};
    for (const u32 seed : {7u, 8u, 9u}) {
        std::mt19937 random{seed};
        runtime->FlushBarriers();
        model.ranges.clear();
        for (int step = 0; step < 3000; ++step) {
            Buffer* buffer = targets[random() % targets.size()];
            const u64 offset = random() % 0x3F000;
            const u64 size = 1 + random() % (random() % 4 == 0 ? 0x3000 : 0x40);
            const u32 action = random() % 10;
            if (action < 5) {
                const vk::AccessFlags2 access = masks[random() % std::size(masks)];
                runtime->AccessBuffer(*buffer, offset, size, S::eAllCommands, access);
                const bool writes =
                    static_cast<bool>(access & vk::AccessFlags2{Runtime::WRITE_ACCESS});
                const bool reads =
                    static_cast<bool>(access & vk::AccessFlags2{Runtime::READ_ACCESS});
                u64 begin = offset;
                u64 end = offset + size - 1;
                if (writes) {
                    model.ranges[{buffer, true}].emplace_back(begin, end);
                } else {
                    begin &= ~u64{0xFFF};
                    end |= 0xFFF;
                }
                if (reads) {
                    model.ranges[{buffer, false}].emplace_back(begin, end);
                }
            } else if (action == 9 && random() % 8 == 0) {
                runtime->FlushBarriers();
                model.ranges.clear();
            } else {
                const bool writes = random() % 2 == 0;
                const u64 end = offset + size - 1;
                const bool expected = model.Hit(buffer, true, offset, end) ||
                                      (writes && model.Hit(buffer, false, offset, end));
                ASSERT_EQ(runtime->IsBufferAccessed(*buffer, offset, size, writes), expected)
                    << "seed " << seed << " step " << step;
            }
        }
    }
}

TEST_F(RuntimeAccess, AFullTrackerIsFlushedFirst) {
    // Disjoint writes, one node each, until the 21-bit node indices run out.
    Buffer& buffer = MakeBuffer(0x1000, MemoryType::DeviceLocal);
    RecordedCalls::Scope calls;
    calls.ForwardCommands(false);
    const u64 writes = u64{BarrierTracker::MAX_NODE_INDEX} + 10;
    for (u64 i = 0; i < writes; ++i) {
        runtime->AccessBuffer(buffer, i * 4, 1, S::eCopy, A::eTransferWrite);
    }
    EXPECT_EQ(calls.Count("vkCmdPipelineBarrier2"), 1u);
    EXPECT_LE(runtime->Tracker().NodeCount(), BarrierTracker::MAX_NODE_INDEX + 1);
    // What came after the flush is tracked, what came before is ordered.
    EXPECT_TRUE(runtime->IsBufferAccessed(buffer, (writes - 1) * 4, 1, false));
    EXPECT_FALSE(runtime->IsBufferAccessed(buffer, 0, 1, false));
    runtime->FlushBarriers();
}

class RuntimeChunks : public TransferFixture {
protected:
    bool UseRecorder() const override { return true; }
};

TEST_F(RuntimeChunks, ArraysLargerThanAChunkAreSplit) {
    // 6000 copies of 16 bytes each: more than the 5418 regions one chunk holds.
    constexpr u32 REGIONS = 6000;
    const std::vector<u8> source_bytes = Pattern(REGIONS * 16, 3);
    Buffer& source = Filled(source_bytes);
    Buffer& result = MakeBuffer(REGIONS * 32);
    std::vector<vk::BufferCopy> regions;
    for (u32 i = 0; i < REGIONS; ++i) {
        regions.push_back({u64{i} * 16, u64{REGIONS - 1 - i} * 32, 16});
    }
    RecordedCalls::Scope calls;
    runtime->CopyBuffer(source, result, regions);
    FinishForHost();
    const auto copies = calls.Calls("vkCmdCopyBuffer");
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].args[3], 5418);
    EXPECT_EQ(copies[1].args[3], REGIONS - 5418);
    for (u32 i = 0; i < REGIONS; ++i) {
        ASSERT_EQ(
            Bytes(result, u64{REGIONS - 1 - i} * 32, 16),
            std::vector<u8>(source_bytes.begin() + i * 16, source_bytes.begin() + i * 16 + 16))
            << i;
    }

    // 1400 layer transitions queued: more than the 1354 barriers of one chunk.
    constexpr u32 LAYERS = 1400;
    Image& array = MakeImage(Described(vk::Format::eR8G8B8A8Unorm, 4, 4, 1, LAYERS));
    for (u32 layer = 0; layer < LAYERS; ++layer) {
        EXPECT_TRUE(runtime->Transit(array, vk::ImageLayout::eGeneral, S::eComputeShader,
                                     A::eShaderRead, VideoCore::SubresourceRange{0, layer, 1, 1}));
    }
    EXPECT_EQ(runtime->PendingImageBarriers(), LAYERS);
    calls.Clear();
    runtime->FlushBarriers();
    scheduler->Finish();
    const auto barriers = calls.Calls("vkCmdPipelineBarrier2");
    ASSERT_EQ(barriers.size(), 2u);
    EXPECT_EQ(barriers[0].args[3], 1354);
    EXPECT_EQ(barriers[1].args[3], LAYERS - 1354);
}

TEST(TransferValidation, BufferWorkShowsNoValidationMessage) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The full tracker's two million accesses record one barrier: not again.
    DeviceTest::ExpectCleanValidationRun(
        "Recorder/RuntimeBuffers.*:RuntimeAccess.*:RuntimeChunks.*:StagingPool.*:StreamBuffers.*"
        "-*FullTracker*",
        23);
}

} // namespace
} // namespace Vulkan
