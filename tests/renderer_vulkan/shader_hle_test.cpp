// The copy-shader HLE on the test device: recognised dispatches over copy
// tables in guest memory mapped through the runtime, through a real
// rasterizer and its buffer cache, leave the destination equal to a host
// memcpy, through buffer copies and through the multi-copy dispatch. The
// recorded Vulkan commands are watched through the dispatcher (the real
// entries still run), the guest ranges through the lookup the HLE calls. The
// binding-offset case runs on buffers of the test's own under an alignment
// of 256 (the device's is 16), and the region list that does not fit on a
// small stream buffer of the test's own. The device work again under the
// validation layer.

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "common/disabled_optimizations.h"
#include "renderer_vulkan/fake_entry.h"
#include "renderer_vulkan/pipelines/pipeline_test_support.h"
#include "renderer_vulkan/rasterizer_fixture.h"
#include "shader_recompiler/info.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"

namespace {

using namespace Vulkan;
namespace Hle = Vulkan::ShaderHle;

constexpr u64 kGuestSize = 8ull << 20;
constexpr u64 kTable = 0;                // copy table
constexpr u64 kSrc = 1ull << 20;         // source region, 3 MiB
constexpr u64 kDst = 4ull << 20;         // destination region, 4 MiB
constexpr u64 kSrcSize = 3ull << 20;
constexpr u64 kSealed = 0x80000;         // a page of the table area made unreadable
constexpr u64 kDstSize = 4ull << 20;

/// One copy as the guest writes it.
struct Entry {
    u32 dst;
    u32 src;
    u32 count_minus_one;
};

// --- What reaches the command buffer ---------------------------------------

struct Seen {
    std::vector<u32> copy_region_counts;          ///< per vkCmdCopyBuffer
    std::vector<u32> dispatch_x;                  ///< per vkCmdDispatch
    std::vector<VkDescriptorBufferInfo> pushed;   ///< bindings 0..2 of each push
};
Seen seen;
PFN_vkCmdCopyBuffer real_copy = nullptr;
PFN_vkCmdDispatch real_dispatch = nullptr;
PFN_vkCmdPushDescriptorSetKHR real_push = nullptr;

VKAPI_ATTR void VKAPI_CALL WatchCopy(VkCommandBuffer cmd, VkBuffer src, VkBuffer dst, uint32_t count,
                                     const VkBufferCopy* regions) {
    seen.copy_region_counts.push_back(count);
    real_copy(cmd, src, dst, count, regions);
}
VKAPI_ATTR void VKAPI_CALL WatchDispatch(VkCommandBuffer cmd, uint32_t x, uint32_t y, uint32_t z) {
    seen.dispatch_x.push_back(x);
    real_dispatch(cmd, x, y, z);
}
VKAPI_ATTR void VKAPI_CALL WatchPush(VkCommandBuffer cmd, VkPipelineBindPoint point,
                                     VkPipelineLayout layout, uint32_t set, uint32_t count,
                                     const VkWriteDescriptorSet* writes) {
    for (u32 i = 0; i < count; ++i) {
        seen.pushed.push_back(*writes[i].pBufferInfo);
    }
    real_push(cmd, point, layout, set, count, writes);
}

/// A guest range the HLE asked for.
struct Request {
    VAddr address;
    u32 size;
    bool written;
    friend bool operator==(const Request&, const Request&) = default;
};
void PrintTo(const Request& r, std::ostream* os) {
    *os << std::hex << "{0x" << r.address << ", 0x" << r.size << (r.written ? ", w}" : ", r}");
}

/// The V# words of a buffer at the address with the stride.
std::array<u32, 4> Descriptor(VAddr address, u32 stride, u32 records) {
    return {static_cast<u32>(address), static_cast<u32>(address >> 32 & 0xFF) | stride << 16, records,
            0};
}

Shader::BufferResource Resource(const std::array<u32, 4>& words) {
    Shader::BufferResource resource;
    resource.inline_cbuf = words;
    resource.flatbuf_off_dw.fill(0);
    resource.flatbuf_word_mask = 0;
    return resource;
}

class ShaderHleTest : public DeviceTest::RasterizerFixture {
protected:
    ShaderHleTest() : RasterizerFixture(kGuestSize, false) {}

    void SetUp() override {
        RasterizerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        seen = {};
        real_copy = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdCopyBuffer;
        real_dispatch = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatch;
        real_push = VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPushDescriptorSetKHR;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdCopyBuffer = WatchCopy;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatch = WatchDispatch;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPushDescriptorSetKHR = WatchPush;
        Common::DisabledOptimizations::Set(Common::DisabledOptimizations::MultiCopy, false);
    }
    void TearDown() override {
        if (real_copy != nullptr) {
            if (scheduler) {
                scheduler->Finish();
            }
            VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdCopyBuffer = real_copy;
            VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdDispatch = real_dispatch;
            VULKAN_HPP_DEFAULT_DISPATCHER.vkCmdPushDescriptorSetKHR = real_push;
            real_copy = nullptr;
        }
        Common::DisabledOptimizations::Set(Common::DisabledOptimizations::MultiCopy, false);
        if (device) {
            Hle::ReleaseDevice(device);
        }
        RasterizerFixture::TearDown();
    }

    u8* Guest(u64 offset) const { return reinterpret_cast<u8*>(base + offset); }

    /// The copy shader's Info over the table, source and destination.
    Shader::Info CopyShader(u32 element_size, u64 hash = Hle::kCopyShaderHash,
                            u32 table_stride = 12, std::optional<u32> dst_stride = {},
                            VAddr table = 0) const {
        Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, hash, {}, 0};
        info.buffers.push_back(
            Resource(Descriptor(table != 0 ? table : base + kTable, table_stride, 1u << 16)));
        info.buffers.push_back(Resource(Descriptor(base + kSrc, element_size, 1u << 20)));
        info.buffers.push_back(
            Resource(Descriptor(base + kDst, dst_stride.value_or(element_size), 1u << 20)));
        return info;
    }

    /// Writes the entries as the copy table; the program's X count is theirs.
    AmdGpu::ComputeProgram WriteTable(const std::vector<Entry>& entries) {
        std::memcpy(Guest(kTable), entries.data(), entries.size() * sizeof(Entry));
        AmdGpu::ComputeProgram program{};
        program.regs[1] = static_cast<u32>(entries.size());
        program.regs[2] = 1;
        program.regs[3] = 1;
        return program;
    }

    /// Entries of whole bytes for element size e: source and destination
    /// byte offsets and the size, each a multiple of e.
    static Entry Bytes(u64 src, u64 dst, u64 size, u32 e) {
        return {static_cast<u32>(dst / e), static_cast<u32>(src / e), static_cast<u32>(size / e - 1)};
    }

    /// The rasterizer's target with the ranges it asks for noted.
    Hle::Target WatchedTarget() {
        Hle::Target target = Hle::TargetOf(*rasterizer);
        target.obtain = [](void* context, VAddr address, u32 size, bool written) {
            auto* self = static_cast<ShaderHleTest*>(context);
            self->requests.push_back({address - self->base, size, written});
            const auto [buffer, offset] =
                self->rasterizer->GetBufferCache().ObtainBuffer(address, size, written, false);
            return Hle::Obtained{buffer, offset};
        };
        target.context = this;
        return target;
    }

    /// The guest range after the GPU is done, read back by the buffer cache.
    std::vector<u8> ReadBack(u64 offset, u64 size) {
        Complete();
        rasterizer->GetBufferCache().ReadMemory(base + offset, size, false, true);
        Complete();
        return {Guest(offset), Guest(offset) + size};
    }

    /// Brings the source and destination regions into the cache now, so
    /// that the uploads of their pages are not among the copies watched.
    void Prime() {
        VideoCore::BufferCache& cache = rasterizer->GetBufferCache();
        (void)cache.ObtainBuffer(base + kSrc, static_cast<u32>(kSrcSize), false, false);
        (void)cache.ObtainBuffer(base + kDst, static_cast<u32>(kDstSize), false, false);
        Complete();
        seen = {};
    }

    std::vector<Request> requests;
};

/// Fills the source with a pattern and the destination with another.
void FillRegions(u8* guest) {
    for (u64 i = 0; i < kSrcSize; i += 4) {
        const u32 value = static_cast<u32>(0x51000000u + i / 4);
        std::memcpy(guest + kSrc + i, &value, 4);
    }
    std::memset(guest + kDst, 0xEE, kDstSize);
}

TEST_F(ShaderHleTest, OtherHashesAreNotRecognised) {
    const AmdGpu::ComputeProgram program = WriteTable({Bytes(0, 0, 64, 4)});
    for (const u64 hash : {0x1'FEFEBF9Full, 0x80000000'FEFEBF9Full, 0xFEFEBF9Eull, 0x7EFEBF9Full,
                           0xFEFEBF9Full << 32, 0ull}) {
        EXPECT_FALSE(ExecuteShaderHLE(CopyShader(4, hash), Regs(), program, *rasterizer)) << hash;
    }
    Complete();
    EXPECT_TRUE(seen.copy_region_counts.empty());
    EXPECT_TRUE(seen.dispatch_x.empty());
}

TEST_F(ShaderHleTest, EmptyTableIsHandledWithNothingRecorded) {
    AmdGpu::ComputeProgram program = WriteTable({});
    Hle::Target target = WatchedTarget();
    EXPECT_TRUE(Hle::ExecuteCopyShaderHLE(CopyShader(4), program, target));
    Complete();
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(seen.copy_region_counts.empty());
    EXPECT_TRUE(seen.dispatch_x.empty());
}

TEST_F(ShaderHleTest, EntryBecomesElementScaledCopy) {
    FillRegions(Guest(0));
    // {D = 3, S = 10, N = 1} with E = 4: source 40, destination 12, 8 bytes.
    const AmdGpu::ComputeProgram program = WriteTable({{3, 10, 1}});
    Prime();
    Hle::Target target = WatchedTarget();
    ASSERT_TRUE(Hle::ExecuteCopyShaderHLE(CopyShader(4), program, target));
    EXPECT_EQ(requests, (std::vector<Request>{{kSrc + 40, 8, false}, {kDst + 12, 8, true}}));
    EXPECT_EQ(seen.copy_region_counts, std::vector<u32>{1});
    const std::vector<u8> out = ReadBack(kDst, 32);
    std::vector<u8> expected(32, 0xEE);
    std::memcpy(expected.data() + 12, Guest(kSrc + 40), 8);
    EXPECT_EQ(out, expected);
}

TEST_F(ShaderHleTest, GroupsFollowTableOrderWithinTheWindowLimit) {
    ASSERT_EQ(Hle::MaxDistanceForMerge(), 65536u) << "QM_COPY_MERGE_KB is set for this test";
    struct Case {
        const char* name;
        std::vector<Entry> entries;      // E = 4
        std::vector<Request> requests;   // source then destination of each group
    };
    const Case cases[] = {
        {"two halves of exactly the limit",
         {Bytes(0, 0, 32768, 4), Bytes(32768, 32768, 32768, 4)},
         {{kSrc, 65536, false}, {kDst, 65536, true}}},
        {"the second source 4 bytes further",
         {Bytes(0, 0, 32768, 4), Bytes(32772, 32768, 32768, 4)},
         {{kSrc, 32768, false}, {kDst, 32768, true}, {kSrc + 32772, 32768, false},
          {kDst + 32768, 32768, true}}},
        {"table order only",
         {Bytes(0, 0, 4096, 4), Bytes(1048576, 4096, 4096, 4), Bytes(4096, 8192, 4096, 4)},
         {{kSrc, 4096, false}, {kDst, 4096, true}, {kSrc + 1048576, 4096, false},
          {kDst + 4096, 4096, true}, {kSrc + 4096, 4096, false}, {kDst + 8192, 4096, true}}},
        {"one copy over the limit",
         {Bytes(0, 0, 131072, 4), Bytes(131072, 131072, 64, 4)},
         {{kSrc, 131072, false}, {kDst, 131072, true}, {kSrc + 131072, 64, false},
          {kDst + 131072, 64, true}}},
        {"a destination window over the limit",
         {Bytes(0, 0, 64, 4), Bytes(64, 65536, 64, 4)},
         {{kSrc, 64, false}, {kDst, 64, true}, {kSrc + 64, 64, false}, {kDst + 65536, 64, true}}},
        {"gaps count, backwards too",
         {Bytes(8192, 8192, 64, 4), Bytes(0, 0, 64, 4)},
         {{kSrc, 8256, false}, {kDst, 8256, true}}},
    };
    for (const Case& c : cases) {
        FillRegions(Guest(0));
        requests.clear();
        const AmdGpu::ComputeProgram program = WriteTable(c.entries);
        Hle::Target target = WatchedTarget();
        ASSERT_TRUE(Hle::ExecuteCopyShaderHLE(CopyShader(4), program, target)) << c.name;
        EXPECT_EQ(requests, c.requests) << c.name;
        // And the bytes land where a memcpy puts them.
        std::vector<u8> expected(Guest(kDst), Guest(kDst) + 2 * 65536 + 4096);
        for (const Entry& e : c.entries) {
            std::memcpy(expected.data() + 4 * u64{e.dst}, Guest(kSrc + 4 * u64{e.src}),
                        4 * (u64{e.count_minus_one} + 1));
        }
        EXPECT_EQ(ReadBack(kDst, expected.size()), expected) << c.name;
    }
}

TEST_F(ShaderHleTest, RecordingChoice) {
    struct Case {
        const char* name;
        u32 element_size;
        std::vector<Entry> entries;
        bool multi_copy_off;
        std::vector<u32> copies;      // regions of each vkCmdCopyBuffer
        std::vector<u32> dispatches;  // groups of each dispatch
    };
    const auto aligned = [](u32 n) {
        std::vector<Entry> entries;
        for (u32 i = 0; i < n; ++i) {
            entries.push_back(Bytes(256 * i, 512 * i, 128, 4));
        }
        return entries;
    };
    // E = 2: seven copies of 8 bytes and one of 6, at 16-byte steps.
    std::vector<Entry> odd;
    for (u32 i = 0; i < 8; ++i) {
        odd.push_back(Bytes(16 * i, 16 * i, i == 5 ? 6 : 8, 2));
    }
    const Case cases[] = {
        {"7 word-aligned copies", 4, aligned(7), false, {7}, {}},
        {"8 word-aligned copies", 4, aligned(8), false, {}, {8}},
        {"20 word-aligned copies", 4, aligned(20), false, {}, {20}},
        {"8 copies, one of size 6", 2, odd, false, {8}, {}},
        {"8 word-aligned copies, multi-copy off", 4, aligned(8), true, {8}, {}},
    };
    for (const Case& c : cases) {
        FillRegions(Guest(0));
        seen = {};
        Common::DisabledOptimizations::Set(Common::DisabledOptimizations::MultiCopy, c.multi_copy_off);
        const AmdGpu::ComputeProgram program = WriteTable(c.entries);
        Prime();
        ASSERT_TRUE(ExecuteShaderHLE(CopyShader(c.element_size), Regs(), program, *rasterizer))
            << c.name;
        std::vector<u8> expected(Guest(kDst), Guest(kDst) + 16384);
        for (const Entry& e : c.entries) {
            const u64 elem = c.element_size;
            std::memcpy(expected.data() + elem * e.dst, Guest(kSrc + elem * e.src),
                        elem * (u64{e.count_minus_one} + 1));
        }
        EXPECT_EQ(ReadBack(kDst, expected.size()), expected) << c.name;
        // The read-back adds copies of its own after the HLE's.
        ASSERT_GE(seen.copy_region_counts.size(), c.copies.size()) << c.name;
        EXPECT_EQ(std::vector<u32>(seen.copy_region_counts.begin(),
                                   seen.copy_region_counts.begin() + c.copies.size()),
                  c.copies)
            << c.name;
        EXPECT_EQ(seen.dispatch_x, c.dispatches) << c.name;
    }
}

TEST_F(ShaderHleTest, SeededRandomTablesMatchMemcpy) {
    struct Case {
        u32 seed;
        u32 element_size;
        u32 count;
        u32 max_elements;
        u32 src_span;  ///< bytes the sources start in (0: the whole source region)
        bool multi;    ///< whether groups of the multi-copy dispatch are expected
    };
    const Case cases[] = {
        {1, 4, 64, 64, 0, false},     {2, 4, 300, 16, 0, false},  {3, 16, 40, 256, 0, false},
        {4, 1, 100, 37, 0, false},    {5, 2, 50, 9, 0, false},    {6, 8, 500, 4, 0, false},
        {7, 4, 1000, 300, 0, false},  {8, 4, 64, 16, 16384, true}, {9, 8, 200, 8, 8192, true},
        {10, 4, 40, 32, 4096, true},  {11, 2, 64, 16, 4096, false},
    };
    for (const Case& c : cases) {
        std::mt19937 random{c.seed};
        FillRegions(Guest(0));
        // Destinations in slots of their own (no two copies write one byte,
        // so the order between groups does not matter); sources anywhere.
        const u32 slot = c.max_elements * c.element_size;
        std::vector<u32> slots(c.count);
        std::iota(slots.begin(), slots.end(), 0);
        std::shuffle(slots.begin(), slots.end(), random);
        const u64 span = c.src_span != 0 ? c.src_span : kSrcSize;
        const u32 src_elements = static_cast<u32>(span / c.element_size) - c.max_elements;
        std::vector<Entry> entries;
        std::vector<u8> expected(Guest(kDst), Guest(kDst) + u64{slot} * c.count);
        for (u32 i = 0; i < c.count; ++i) {
            const u32 n = std::uniform_int_distribution<u32>{0, c.max_elements - 1}(random);
            const u32 s = std::uniform_int_distribution<u32>{0, src_elements}(random);
            const u32 d = slots[i] * c.max_elements;
            entries.push_back({d, s, n});
            std::memcpy(expected.data() + u64{d} * c.element_size, Guest(kSrc + u64{s} * c.element_size),
                        u64{n + 1} * c.element_size);
        }
        const AmdGpu::ComputeProgram program = WriteTable(entries);
        Prime();
        ASSERT_TRUE(ExecuteShaderHLE(CopyShader(c.element_size), Regs(), program, *rasterizer))
            << c.seed;
        EXPECT_EQ(ReadBack(kDst, expected.size()), expected) << "seed " << c.seed;
        EXPECT_EQ(!seen.dispatch_x.empty(), c.multi) << "seed " << c.seed;
    }
}

TEST_F(ShaderHleTest, RefusedGuestDataRunsTheDispatchAsRecompiled) {
    FillRegions(Guest(0));
    const AmdGpu::ComputeProgram program = WriteTable({Bytes(0, 0, 64, 4)});
    // A guest page no one may read, for a table there.
    ASSERT_EQ(::mprotect(Guest(kSealed), 4096, PROT_NONE), 0);
    struct Case {
        const char* name;
        Shader::Info info;
    };
    const Case cases[] = {
        {"strides differ", CopyShader(4, Hle::kCopyShaderHash, 12, 8)},
        {"table stride 16", CopyShader(4, Hle::kCopyShaderHash, 16)},
        {"table stride 0", CopyShader(4, Hle::kCopyShaderHash, 0)},
        {"unreadable table", CopyShader(4, Hle::kCopyShaderHash, 12, {}, base + kSealed)},
    };
    for (const Case& c : cases) {
        Hle::Target target = WatchedTarget();
        EXPECT_FALSE(Hle::ExecuteCopyShaderHLE(c.info, program, target)) << c.name;
        EXPECT_FALSE(ExecuteShaderHLE(c.info, Regs(), program, *rasterizer)) << c.name;
    }
    // Fewer than three buffers.
    Shader::Info two = CopyShader(4);
    two.buffers.pop_back();
    EXPECT_FALSE(ExecuteShaderHLE(two, Regs(), program, *rasterizer));
    ASSERT_EQ(::mprotect(Guest(kSealed), 4096, PROT_READ | PROT_WRITE), 0);
    Complete();
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(seen.copy_region_counts.empty());
    EXPECT_TRUE(seen.dispatch_x.empty());
}

TEST_F(ShaderHleTest, TableRunningIntoAnUnreadablePageIsRefused) {
    FillRegions(Guest(0));
    // Two entries end where the sealed page starts; a count of 3 reads into it.
    const u64 at = kSealed - 2 * sizeof(Entry);
    const Entry two[] = {Bytes(0, 0, 64, 4), Bytes(64, 64, 64, 4)};
    std::memcpy(Guest(at), two, sizeof(two));
    ASSERT_EQ(::mprotect(Guest(kSealed), 4096, PROT_NONE), 0);
    AmdGpu::ComputeProgram program{};
    program.regs[1] = 3;
    Hle::Target target = WatchedTarget();
    const bool long_table =
        Hle::ExecuteCopyShaderHLE(CopyShader(4, Hle::kCopyShaderHash, 12, {}, base + at), program, target);
    // A count far beyond the readable table: refused without reserving for it.
    program.regs[1] = 0xFFFFFFFF;
    const bool huge_count =
        Hle::ExecuteCopyShaderHLE(CopyShader(4, Hle::kCopyShaderHash, 12, {}, base + at), program, target);
    const std::vector<Request> refused = requests;
    // The same table of two entries is carried out.
    program.regs[1] = 2;
    const bool carried =
        Hle::ExecuteCopyShaderHLE(CopyShader(4, Hle::kCopyShaderHash, 12, {}, base + at), program, target);
    ASSERT_EQ(::mprotect(Guest(kSealed), 4096, PROT_READ | PROT_WRITE), 0);
    EXPECT_FALSE(long_table);
    EXPECT_FALSE(huge_count);
    EXPECT_TRUE(refused.empty());
    EXPECT_TRUE(carried);
    EXPECT_EQ(requests, (std::vector<Request>{{kSrc, 128, false}, {kDst, 128, true}}));
}

TEST_F(ShaderHleTest, ZeroSizeCopiesAreDropped) {
    FillRegions(Guest(0));
    // Element size 0: every copy is empty.
    const AmdGpu::ComputeProgram empty = WriteTable({{1, 2, 3}, {4, 5, 6}});
    Hle::Target target = WatchedTarget();
    EXPECT_TRUE(Hle::ExecuteCopyShaderHLE(CopyShader(0), empty, target));
    EXPECT_TRUE(requests.empty());
    // A product that wraps to 0 beside a real copy: only the real one.
    const AmdGpu::ComputeProgram mixed = WriteTable({{0, 0, 0x3FFFFFFF}, {4, 8, 1}});
    Prime();
    EXPECT_TRUE(Hle::ExecuteCopyShaderHLE(CopyShader(4), mixed, target));
    EXPECT_EQ(requests, (std::vector<Request>{{kSrc + 32, 8, false}, {kDst + 16, 8, true}}));
    Complete();
    EXPECT_EQ(seen.copy_region_counts, std::vector<u32>{1});
}

TEST_F(ShaderHleTest, RegionListLargerThanTheStreamBufferBecomesCopies) {
    FillRegions(Guest(0));
    // 300 region records need 4800 bytes; this stream buffer has 4096.
    VideoCore::StreamBuffer small{*instance, *scheduler, VideoCore::MemoryType::Stream, 4096};
    std::vector<Entry> entries;
    for (u32 i = 0; i < 300; ++i) {
        entries.push_back(Bytes(8 * i, 16 * i, 8, 4));
    }
    const AmdGpu::ComputeProgram program = WriteTable(entries);
    Prime();
    Hle::Target target = Hle::TargetOf(*rasterizer);
    Hle::Target with_small{target.instance, target.scheduler, target.runtime, small, target.obtain,
                           target.context};
    ASSERT_TRUE(Hle::ExecuteCopyShaderHLE(CopyShader(4), program, with_small));
    std::vector<u8> expected(Guest(kDst), Guest(kDst) + 16 * 300);
    for (const Entry& e : entries) {
        std::memcpy(expected.data() + 4 * e.dst, Guest(kSrc + 4 * e.src), 8);
    }
    EXPECT_EQ(ReadBack(kDst, expected.size()), expected);
    ASSERT_FALSE(seen.copy_region_counts.empty());
    EXPECT_EQ(seen.copy_region_counts[0], 300u);
    EXPECT_TRUE(seen.dispatch_x.empty());
    // 200 records fit: one dispatch.
    seen = {};
    entries.resize(200);
    const AmdGpu::ComputeProgram fits = WriteTable(entries);
    ASSERT_TRUE(Hle::ExecuteCopyShaderHLE(CopyShader(4), fits, with_small));
    Complete();
    EXPECT_EQ(seen.dispatch_x, std::vector<u32>{200});
}

/// Buffers of the test's own as the guest ranges: the source holds the host
/// bytes at buffer offset 0x1234.
struct OwnBuffers {
    static constexpr u64 kSrcOffset = 0x1234;
    static constexpr u64 kDstOffset = 0x2000;
    static constexpr u64 kSize = 0x10000;

    OwnBuffers(const Instance& instance)
        : src{instance, 0, kSize, VideoCore::MemoryType::HostCached, "hle src"},
          dst{instance, 0, kSize, VideoCore::MemoryType::HostCached, "hle dst"} {}

    static Hle::Obtained Obtain(void* context, VAddr, u32, bool written) {
        auto* self = static_cast<OwnBuffers*>(context);
        return written ? Hle::Obtained{&self->dst, kDstOffset} : Hle::Obtained{&self->src, kSrcOffset};
    }

    VideoCore::Buffer src;
    VideoCore::Buffer dst;
};

TEST_F(ShaderHleTest, BindingsStartAtTheAlignmentBelowTheWindow) {
    OwnBuffers own{*instance};
    for (u64 i = 0; i < OwnBuffers::kSize; ++i) {
        own.src.MappedData()[i] = static_cast<u8>(i * 7 + 3);
    }
    std::memset(own.dst.MappedData().data(), 0, OwnBuffers::kSize);
    own.src.Flush(0, OwnBuffers::kSize);
    own.dst.Flush(0, OwnBuffers::kSize);
    // Eight copies; the window's first byte is the first copy's source.
    std::vector<Entry> entries;
    for (u32 i = 0; i < 8; ++i) {
        entries.push_back(Bytes(64 * i, 128 * i, 32, 4));
    }
    const AmdGpu::ComputeProgram program = WriteTable(entries);
    Hle::Target base_target = Hle::TargetOf(*rasterizer);
    VideoCore::StreamBuffer& stream = rasterizer->GetBufferCache().GetStreamBuffer();
    Hle::Target target{base_target.instance, base_target.scheduler, base_target.runtime, stream,
                       &OwnBuffers::Obtain, &own, 256};
    ASSERT_TRUE(Hle::ExecuteCopyShaderHLE(CopyShader(4), program, target));
    Complete();
    ASSERT_EQ(seen.dispatch_x, std::vector<u32>{8});
    ASSERT_EQ(seen.pushed.size(), 3u);
    EXPECT_EQ(seen.pushed[0].offset, 0x1200u);
    EXPECT_EQ(seen.pushed[0].range, 64u * 7 + 32 + 0x34);
    EXPECT_EQ(seen.pushed[1].offset, 0x2000u);
    EXPECT_EQ(seen.pushed[2].offset % 256, 0u);
    EXPECT_EQ(seen.pushed[2].range, 8u * 16);
    // The region of the first copy: source word 13, destination word 0, 8 words.
    std::array<u32, 4> first;
    std::memcpy(first.data(), stream.MappedData().data() + seen.pushed[2].offset, 16);
    EXPECT_EQ(first, (std::array<u32, 4>{13, 0, 8, 0}));
    // The bytes arrived.
    const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eComputeShader,
                                     vk::AccessFlagBits2::eShaderWrite,
                                     vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
    scheduler->CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
    Complete();
    own.dst.Invalidate(0, OwnBuffers::kSize);
    for (u32 i = 0; i < 8; ++i) {
        EXPECT_EQ(0, std::memcmp(own.dst.MappedData().data() + OwnBuffers::kDstOffset + 128 * i,
                                 own.src.MappedData().data() + OwnBuffers::kSrcOffset + 64 * i, 32))
            << i;
    }
}

TEST_F(ShaderHleTest, ProfilerLabelIsAddedOnce) {
    FillRegions(Guest(0));
    std::vector<Entry> entries;
    for (u32 i = 0; i < 8; ++i) {
        entries.push_back(Bytes(64 * i, 64 * i, 64, 4));
    }
    const AmdGpu::ComputeProgram program = WriteTable(entries);
    // Without a profiler nothing is labelled (and nothing breaks).
    ASSERT_EQ(GpuProfiler::instance_ptr, nullptr);
    ASSERT_TRUE(ExecuteShaderHLE(CopyShader(4), Regs(), program, *rasterizer));
    Complete();
    {
        GpuProfiler profiler{*instance, *scheduler};
        GpuProfiler::instance_ptr = &profiler;
        ASSERT_TRUE(ExecuteShaderHLE(CopyShader(4), Regs(), program, *rasterizer));
        ASSERT_TRUE(profiler.names.contains(Hle::kProfilerLabel));
        EXPECT_EQ(profiler.names.at(Hle::kProfilerLabel), "copy shader HLE: barrier + dispatch");
        EXPECT_EQ(profiler.last_label, Hle::kProfilerLabel);
        // A label already there is left as it is.
        profiler.names[Hle::kProfilerLabel] = "kept";
        ASSERT_TRUE(ExecuteShaderHLE(CopyShader(4), Regs(), program, *rasterizer));
        EXPECT_EQ(profiler.names.at(Hle::kProfilerLabel), "kept");
        Complete();
        GpuProfiler::instance_ptr = nullptr;
    }
    EXPECT_EQ(seen.dispatch_x, (std::vector<u32>{8, 8, 8}));
}

TEST_F(ShaderHleTest, DirectDispatchOfTheCopyShaderIsCarriedOut) {
    PipelineTest::Programs programs;
    ASSERT_TRUE(programs.Loaded());
    FillRegions(Guest(0));
    std::vector<Entry> entries;
    for (u32 i = 0; i < 12; ++i) {
        entries.push_back(Bytes(4096 * i, 256 * (11 - i), 256, 4));
    }
    AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
    cs = WriteTable(entries);
    cs.regs[0] = 1;
    const u64 code = programs.Address(PipelineTest::kCsCopy);
    cs.regs[12] = static_cast<u32>(code >> 8);
    cs.regs[13] = static_cast<u32>(code >> 40);
    cs.regs[7] = 64;
    cs.regs[8] = 1;
    cs.regs[9] = 1;
    cs.regs[19] = 12 << 1;  // twelve user-data registers: three V#s
    const std::array<std::array<u32, 4>, 3> sharps{Descriptor(base + kTable, 12, 1u << 16),
                                                   Descriptor(base + kSrc, 4, 1u << 20),
                                                   Descriptor(base + kDst, 4, 1u << 20)};
    for (u32 i = 0; i < 3; ++i) {
        std::copy(sharps[i].begin(), sharps[i].end(), cs.regs.begin() + 64 + 4 * i);
    }
    Prime();
    // On the command processor's thread, as the game's dispatches come, and
    // waited for through the draw pipe when there is one.
    OnCommandProcessor([&] {
        rasterizer->DispatchDirect();
        rasterizer->Finish();
    });
    // The program was compiled and recognised: one multi-copy dispatch of
    // twelve groups, never the guest's own dispatch of twelve.
    ASSERT_NE(rasterizer->GetPipelineCache().GetComputePipeline(), nullptr);
    std::vector<u8> expected(Guest(kDst), Guest(kDst) + 4096);
    for (const Entry& e : entries) {
        std::memcpy(expected.data() + 4 * u64{e.dst}, Guest(kSrc + 4 * u64{e.src}), 256);
    }
    EXPECT_EQ(ReadBack(kDst, expected.size()), expected);
    EXPECT_EQ(seen.dispatch_x, std::vector<u32>{12});
    ASSERT_FALSE(seen.pushed.empty());
}

TEST(CopyMergeLimit, FromTheSwitchText) {
    struct Case {
        const char* text;
        u64 limit;
    };
    const Case cases[] = {
        {nullptr, 65536}, {"128", 131072}, {"0", 0},   {"x", 0},        {"", 0},
        {"  64", 65536},  {"\t2kb", 2048}, {"7 8", 7168}, {"-1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hle::MergeLimitFromText(c.text), c.limit) << (c.text ? c.text : "(unset)");
    }
}

TEST(CopyMergeLimit, ZeroLimitMakesEveryCopyAGroup) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The limit is read once per process: a child with the switch at 0.
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_COPY_MERGE_KB", "0"}, {"QM_HLE_ZERO_LIMIT", "1"}};
    const auto result = QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=ShaderHleTest.DISABLED_ZeroLimitChild"},
        options);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

TEST_F(ShaderHleTest, DISABLED_ZeroLimitChild) {
    ASSERT_EQ(Hle::MaxDistanceForMerge(), 0u);
    FillRegions(Guest(0));
    const AmdGpu::ComputeProgram program =
        WriteTable({Bytes(0, 0, 8, 4), Bytes(8, 8, 8, 4), Bytes(16, 16, 8, 4)});
    Hle::Target target = WatchedTarget();
    ASSERT_TRUE(Hle::ExecuteCopyShaderHLE(CopyShader(4), program, target));
    EXPECT_EQ(requests, (std::vector<Request>{{kSrc, 8, false}, {kDst, 8, true},
                                              {kSrc + 8, 8, false}, {kDst + 8, 8, true},
                                              {kSrc + 16, 8, false}, {kDst + 16, 8, true}}));
}

TEST(ShaderHleValidation, DeviceWorkShowsNoValidationMessage) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    DeviceTest::ExpectCleanValidationRun("ShaderHleTest.*", 13, {},
                                         {"Copy shader HLE: "});
}

} // namespace
