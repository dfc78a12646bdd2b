// The pipeline cache over a command processor's register file in host memory
// (guest addresses are host addresses here): keys and their hash against
// xxhsum, stage keys, the build-worker count, binary-info records, compute
// programs assembled by llvm-mc built and dispatched on the test device
// through BindResources (pushed and from the descriptor heap, directly and
// through the recorder thread; a storing program's write checked in both),
// refused programs, and draws that share a pipeline when only registers the
// key does not read differ; the device work again under the validation layer.

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "renderer_vulkan/compute_runner.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/pipelines/pipeline_test_support.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"

namespace {

using namespace Vulkan;
using PipelineTest::Programs;

std::string XxhsumOf(const void* data, size_t size) {
    const QmTest::TempDir temp;
    const std::string path = (temp / "key.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const QmTest::ProcessResult result = QmTest::RunProcess({"/usr/bin/xxhsum", "-H3", path});
    // "XXH3 (path) = <16 hex digits>", or "<16 hex digits>  path".
    const std::string& text = result.out;
    const size_t eq = text.find(" = ");
    return eq != std::string::npos ? text.substr(eq + 3, 16) : text.substr(0, 16);
}

TEST(GraphicsPipelineKey, HashIsXxh3OfTheBytes) {
    GraphicsPipelineKey key{};
    key.Clear();
    key.stage_keys[0] = 0x9E4778C9;
    key.stage_keys[3] = 0x1122334455667788;
    key.num_color_attachments = 2;
    key.color_buffers[1] = {0x12345, 0x07060504};
    key.raster_state = 0x204;
    key.depth_samples = 1;
    key.num_samples = 4;
    EXPECT_EQ(fmt::format("{:016x}", key.Hash()), XxhsumOf(&key, sizeof(key)));
    GraphicsPipelineKey other = key;
    EXPECT_TRUE(other == key);
    other.padding1[3] = 1;
    EXPECT_FALSE(other == key);
}

TEST(PipelineCache, StageKeys) {
    EXPECT_EQ(PipelineCache::StageKey(0x100, 0), 0x9E4778C9u);
    EXPECT_EQ(PipelineCache::StageKey(0x100, 2), 0x9E4778CBu);
}

TEST(PipelineCache, BuildWorkerCount) {
    const std::array<std::pair<u32, u32>, 7> table{{{1, 1}, {6, 1}, {8, 2}, {12, 3}, {15, 3}, {16, 4}, {64, 4}}};
    for (const auto& [threads, workers] : table) {
        EXPECT_EQ(PipelineCache::BuildWorkers::ThreadCount(threads), workers) << threads;
    }
}

TEST(SearchBinaryInfo, PointerThenScan) {
    std::vector<u32> code(64, 0xBF810000);
    code[0] = 0xBEEB03FF;
    code[1] = 5;  // names dword 12
    std::memcpy(&code[12], "OrbShdr\x07", 8);
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(code.data()), &code[12]);
    // The named place lacks the magic: the scan finds it further on.
    std::memset(&code[12], 0, 8);
    std::memcpy(&code[40], "OrbShdr\x07", 8);
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(code.data()), &code[40]);
    // None within the first 16384 dwords.
    std::vector<u32> none(16384 + 8, 0);
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(none.data()), nullptr);
    // Bounded: a record that does not lie wholly inside is not looked at.
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(code.data(), 40 * 4 + 24), &code[40]);
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(code.data(), 40 * 4 + 23), nullptr);
    code[0] = 0xBEEB03FF;
    code[1] = 0x7FFFFFFF;  // names a dword 16 GiB away
    EXPECT_EQ(AmdGpu::SearchBinaryInfo(code.data(), code.size() * 4), &code[40]);
}

/// Two host pages of which the second has no access: programs placed at the
/// end of the first lie at the end of their mapping.
class GuardedPages {
public:
    GuardedPages() {
        page = static_cast<u64>(::sysconf(_SC_PAGESIZE));
        void* area = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = area == MAP_FAILED ? nullptr : static_cast<u8*>(area);
        if (base != nullptr) {
            ::mprotect(base + page, page, PROT_NONE);
        }
    }
    ~GuardedPages() {
        if (base != nullptr) {
            ::munmap(base, 2 * page);
        }
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    bool Ok() const { return base != nullptr; }
    /// The address `back` bytes before the end of the readable page.
    u64 Before(u64 back) const { return reinterpret_cast<u64>(base) + page - back; }
    u64 Guard() const { return reinterpret_cast<u64>(base) + page; }
    void Write(u64 address, const void* bytes, size_t size) {
        std::memcpy(reinterpret_cast<void*>(address), bytes, size);
    }

private:
    u8* base = nullptr;
    u64 page = 0;
};

constexpr u32 kPgmLoPs = 0x2C08;
constexpr u32 kPgmLoVs = 0x2C48;

class PipelineCacheDevice : public DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(programs.Loaded());
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        scheduler = std::make_unique<Scheduler>(*instance, UseRecorder());
        cache = std::make_unique<PipelineCache>(*instance, *scheduler, liverpool.get(), 16);
    }
    void TearDown() override {
        if (device) {
            (void)device.waitIdle();
        }
        cache.reset();
        scheduler.reset();
        liverpool.reset();
        DeviceFixture::TearDown();
    }
    virtual bool UseRecorder() const { return false; }

    AmdGpu::ComputeProgram& Compute() { return liverpool->queues[0].compute_regs; }

    void SetComputeProgram(u64 address, u64 buffer_address = 0x1000) {
        AmdGpu::ComputeProgram& cs = Compute();
        cs.regs[12] = static_cast<u32>(address >> 8);
        cs.regs[13] = static_cast<u32>(address >> 40);
        cs.regs[7] = 64;
        cs.regs[8] = 1;
        cs.regs[9] = 1;
        cs.regs[19] = 4 << 1;  // four user-data registers
        // V#: 64 bytes of 32-bit words.
        cs.regs[64] = static_cast<u32>(buffer_address);
        cs.regs[65] = 0;
        cs.regs[66] = 64;
        cs.regs[67] = (4u << 15) | (4u << 12) | 0xFAC;
    }

    void SetGraphicsPrograms(u64 vs, u64 ps) {
        AmdGpu::Regs& regs = liverpool->registers;
        regs[kPgmLoVs] = static_cast<u32>(vs >> 8);
        regs[kPgmLoVs + 1] = static_cast<u32>(vs >> 40);
        regs[kPgmLoPs] = static_cast<u32>(ps >> 8);
        regs[kPgmLoPs + 1] = static_cast<u32>(ps >> 40);
        regs[0xC242] = 4;  // triangle list
    }

    /// The compiled program's Info with `count` buffer resources, for layouts
    /// with that many storage-buffer slots around the same module.
    static Shader::Info WithBuffers(const Shader::Info& info, size_t count) {
        Shader::Info wide = info;
        wide.buffers.clear();
        wide.buffers.resize(count);
        return wide;
    }

    /// Binds a buffer at binding 0 and the push data, dispatches once and
    /// waits for the device; the set the heap committed, if any.
    vk::DescriptorSet Run(const ComputePipeline& pipeline, bool reuse_caller_memory) {
        ComputeTest::HostBuffer buffer{*instance, 64};
        std::memset(buffer.Data(), 0, 64);
        auto info = std::make_unique<vk::DescriptorBufferInfo>(buffer.Handle(), 0, 64);
        std::vector<vk::WriteDescriptorSet> writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, info.get()}};
        Shader::PushData push{};
        Shader::Backend::Bindings bindings{};
        pipeline.GetStages()[5]->PushUd(bindings, push);
        push.AddOffset(0, 16);
        const vk::Pipeline handle = pipeline.Handle();
        scheduler->Record([handle](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        });
        pipeline.BindResources(writes, push);
        if (reuse_caller_memory) {
            // Everything the deferred commands read was copied.
            *info = vk::DescriptorBufferInfo{};
            writes.assign(4, vk::WriteDescriptorSet{});
            info.reset();
        }
        const vk::DescriptorSet set = writes.empty() ? vk::DescriptorSet{} : writes[0].dstSet;
        scheduler->Record([](vk::CommandBuffer cmdbuf) { cmdbuf.dispatch(1, 1, 1); });
        scheduler->Finish();
        return set;
    }

    Programs programs;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<PipelineCache> cache;
};

TEST_F(PipelineCacheDevice, ComputeProgramIsBuiltOnceAndFoundAgain) {
    SetComputeProgram(programs.Address(PipelineTest::kCsStore));
    const ComputePipeline* pipeline = cache->GetComputePipeline();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->Key(), PipelineCache::StageKey(0xC5701, 0));
    // No resources: an empty layout, pushed (0 is below any limit).
    EXPECT_TRUE(pipeline->UsesPushDescriptors());
    EXPECT_EQ(pipeline->GetStages()[5]->pgm_hash, 0xC5701u);
    EXPECT_EQ(cache->GetComputePipeline(), pipeline);
    EXPECT_EQ(cache->PendingDriverSaves(), 1u);
    // A layout of one buffer around the same module, bound by pushing.
    ComputePipeline::SerializationSupport sdata;
    const Shader::Info info = WithBuffers(*pipeline->GetStages()[5], 1);
    ComputePipeline one{*instance, *scheduler, cache->GetDescriptorHeap(), cache->GetProfile(),
                        cache->DriverCache(), 1, info, cache->Selection().modules[0], sdata, false};
    ASSERT_TRUE(one.Handle());
    EXPECT_TRUE(one.UsesPushDescriptors());
    EXPECT_FALSE(Run(one, false));
}

TEST_F(PipelineCacheDevice, SlotsAtThePushLimitComeFromTheDescriptorHeap) {
    SetComputeProgram(programs.Address(PipelineTest::kCsStore));
    const ComputePipeline* small = cache->GetComputePipeline();
    ASSERT_NE(small, nullptr);
    const u32 limit = instance->GetPushDescriptorProperties().maxPushDescriptors;
    ASSERT_LE(limit, Shader::kMaxBuffers);
    ComputePipeline::SerializationSupport sdata;
    const Shader::Info below = WithBuffers(*small->GetStages()[5], limit - 1);
    ComputePipeline pushed{*instance, *scheduler, cache->GetDescriptorHeap(), cache->GetProfile(),
                           cache->DriverCache(), 1, below, cache->Selection().modules[0], sdata, false};
    EXPECT_TRUE(pushed.UsesPushDescriptors());
    const Shader::Info at = WithBuffers(*small->GetStages()[5], limit);
    ComputePipeline wide{*instance, *scheduler, cache->GetDescriptorHeap(), cache->GetProfile(),
                         cache->DriverCache(), 2, at, cache->Selection().modules[0], sdata, false};
    ASSERT_TRUE(wide.Handle());
    EXPECT_FALSE(wide.UsesPushDescriptors());
    // The caller's writes target the committed set.
    EXPECT_TRUE(Run(wide, false));
}

TEST_F(PipelineCacheDevice, AStoringProgramWritesThroughPushedAndHeapDescriptors) {
    // 0x1234 stored through the V# of user data 0-3 (stride 4, 16 records).
    SetComputeProgram(programs.Address(PipelineTest::kCsBuffer));
    Compute().regs[65] = 4u << 16;
    Compute().regs[66] = 16;
    const ComputePipeline* pipeline = cache->GetComputePipeline();
    ASSERT_NE(pipeline, nullptr);
    ASSERT_EQ(pipeline->GetStages()[5]->buffers.size(), 1u);
    EXPECT_TRUE(pipeline->UsesPushDescriptors());
    const auto stored = [&](const ComputePipeline& p) {
        ComputeTest::HostBuffer buffer{*instance, 64};
        std::memset(buffer.Data(), 0, 64);
        const vk::DescriptorBufferInfo info{buffer.Handle(), 0, 64};
        std::vector<vk::WriteDescriptorSet> writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &info}};
        Shader::PushData push{};
        Shader::Backend::Bindings bindings{};
        p.GetStages()[5]->PushUd(bindings, push);
        const vk::Pipeline handle = p.Handle();
        scheduler->Record([handle](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        });
        p.BindResources(writes, push);
        scheduler->Record([](vk::CommandBuffer cmdbuf) { cmdbuf.dispatch(1, 1, 1); });
        scheduler->Finish();
        const auto words = buffer.As<u32>();
        return std::vector<u32>(words.begin(), words.end());
    };
    std::vector<u32> expected(16, 0);
    expected[0] = 0x1234;
    EXPECT_EQ(stored(*pipeline), expected);
    // The same module in a layout at the push limit: from the heap.
    const u32 limit = instance->GetPushDescriptorProperties().maxPushDescriptors;
    ComputePipeline::SerializationSupport sdata;
    Shader::Info wide = *pipeline->GetStages()[5];
    wide.buffers.resize(limit, wide.buffers[0]);
    ComputePipeline heap{*instance, *scheduler, cache->GetDescriptorHeap(), cache->GetProfile(),
                         cache->DriverCache(), 3, wide, cache->Selection().modules[0], sdata, false};
    ASSERT_TRUE(heap.Handle());
    EXPECT_FALSE(heap.UsesPushDescriptors());
    EXPECT_EQ(stored(heap), expected);
}

TEST_F(PipelineCacheDevice, RefusedProgramIsNeverTranslatedAgain) {
    SetComputeProgram(programs.Address(PipelineTest::kCsRefused));
    EXPECT_EQ(cache->GetComputePipeline(), nullptr);
    EXPECT_EQ(cache->GetComputePipeline(), nullptr);
    // Another program still compiles.
    SetComputeProgram(programs.Address(PipelineTest::kCsStoreCopy));
    EXPECT_NE(cache->GetComputePipeline(), nullptr);
}

TEST_F(PipelineCacheDevice, DispatchWithoutProgramIsSkipped) {
    SetComputeProgram(0);
    EXPECT_EQ(cache->GetComputePipeline(), nullptr);
}

TEST_F(PipelineCacheDevice, DispatchWithoutBinaryInfoIsSkipped) {
    // Zeroed memory past the programs holds no record.
    SetComputeProgram(programs.Address(PipelineTest::kNoRecord));
    EXPECT_EQ(cache->GetComputePipeline(), nullptr);
}

// A program at the end of its mapping, or one whose memory cannot be read:
// the record search stays inside the mapping and the dispatch or the draw is
// skipped with its line instead of faulting the host.
TEST_F(PipelineCacheDevice, ProgramsAtTheEndOfTheirMappingAreSkipped) {
    struct Case {
        const char* what;
        u64 back;  ///< bytes before the guard page; 0: the guard page itself
        std::vector<u32> words;
    };
    const u32 cut_magic = 0x5362724F;  // "OrbS", the rest would lie past the end
    const std::vector<Case> cases = {
        {"no record before the end", 64, {0xBF810000}},
        {"a first word naming a record far past the end", 64, {0xBEEB03FF, 0x40000000}},
        {"a record cut by the end", 8, {0xBF810000, cut_magic}},
        {"memory without access", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedPages pages;
        ASSERT_TRUE(pages.Ok());
        const u64 address = c.back == 0 ? pages.Guard() : pages.Before(c.back);
        if (!c.words.empty()) {
            pages.Write(address, c.words.data(), c.words.size() * 4);
        }
        SetComputeProgram(address);
        EXPECT_EQ(cache->GetComputePipeline(), nullptr);
        SetGraphicsPrograms(address, programs.Address(PipelineTest::kPsEmpty));
        EXPECT_EQ(cache->GetGraphicsPipeline(), nullptr);
    }
    // The cache still serves a good program afterwards.
    SetGraphicsPrograms(programs.Address(PipelineTest::kVsEmpty),
                        programs.Address(PipelineTest::kPsEmpty));
    EXPECT_NE(cache->GetGraphicsPipeline(), nullptr);
}

// A pipeline is never built with the fragment stage alone: a draw whose
// vertex program is missing is skipped like one whose program does not
// decode, and the pixel program on its own still serves a full draw later.
TEST_F(PipelineCacheDevice, ADrawWithoutItsVertexProgramIsRefused) {
    SetGraphicsPrograms(0, programs.Address(PipelineTest::kPsEmpty));
    EXPECT_EQ(cache->GetGraphicsPipeline(), nullptr);
    EXPECT_EQ(cache->GetGraphicsPipeline(), nullptr) << "and again";
    SetGraphicsPrograms(programs.Address(PipelineTest::kVsEmpty),
                        programs.Address(PipelineTest::kPsEmpty));
    const GraphicsPipeline* full = cache->GetGraphicsPipeline();
    ASSERT_NE(full, nullptr);
    EXPECT_NE(full->GetKey().stage_keys[3], 0u);
}

TEST_F(PipelineCacheDevice, DrawsDifferingInUnreadRegistersShareKeyAndPipeline) {
    SetGraphicsPrograms(programs.Address(PipelineTest::kVsEmpty), programs.Address(PipelineTest::kPsEmpty));
    const GraphicsPipeline* first = cache->GetGraphicsPipeline();
    ASSERT_NE(first, nullptr);
    const GraphicsPipelineKey key = first->GetKey();
    EXPECT_EQ(key.stage_keys[0], PipelineCache::StageKey(0xF501, 0));
    EXPECT_EQ(key.stage_keys[3], PipelineCache::StageKey(0xE501, 0));
    EXPECT_EQ(key.PrimitiveType(), 4u);
    EXPECT_EQ(key.PolygonMode(), 2u);
    // A register no key field reads (a viewport scale).
    liverpool->registers[0xA10F] = 0x3F800000;
    const GraphicsPipeline* second = cache->GetGraphicsPipeline();
    EXPECT_EQ(second, first);
    EXPECT_TRUE(cache->Selection().key == key);
    // The primitive type is read: another pipeline.
    liverpool->registers[0xC242] = 6;
    const GraphicsPipeline* strip = cache->GetGraphicsPipeline();
    ASSERT_NE(strip, nullptr);
    EXPECT_NE(strip, first);
}

TEST_F(PipelineCacheDevice, ColourTargetsInTheKey) {
    SetGraphicsPrograms(programs.Address(PipelineTest::kVsEmpty), programs.Address(PipelineTest::kPsEmpty));
    AmdGpu::Regs& regs = liverpool->registers;
    regs[0xA202] = 1u << 4 | 0xCCu << 16;  // colour on, copy
    regs[0xA08E] = 0xF0F;                  // targets 0 and 2 write; 1 bound with mask 0
    const auto set_target = [&](u32 i, u32 format, u32 number_type, u32 swap) {
        regs[0xA318 + 15 * i] = 0x100;
        regs[0xA318 + 15 * i + 4] = format << 2 | number_type << 8 | swap << 11;
    };
    set_target(0, 11, 0, 0);  // 32_32 unorm: uint with conversion 6
    set_target(1, 10, 0, 0);
    set_target(2, 10, 0, 1);  // 8_8_8_8, swap 1: B, G, R, A
    ASSERT_TRUE(cache->RefreshGraphicsKey(cache->Selection()));
    const GraphicsPipelineKey& key = cache->Selection().key;
    EXPECT_EQ(key.color_buffers[0].DataFormat(), 11u);
    EXPECT_EQ(key.color_buffers[0].NumberFormat(), 4u);
    EXPECT_EQ(key.color_buffers[0].NumberConversion(), 6u);
    EXPECT_EQ(key.color_buffers[1].word0, 0u);
    EXPECT_EQ(key.color_buffers[1].comp_mapping, 0u);
    EXPECT_EQ(key.color_buffers[2].comp_mapping, 0x07040506u);
    // The fragment program writes no target.
    EXPECT_EQ(key.num_color_attachments, 0u);
    EXPECT_EQ(key.logic_op, 0xCCu);
}

TEST_F(PipelineCacheDevice, FragmentInputCountAbove32IsClamped) {
    SetGraphicsPrograms(programs.Address(PipelineTest::kVsEmpty), programs.Address(PipelineTest::kPsEmpty));
    liverpool->registers[0xA1B6] = 63;
    const Shader::RuntimeInfo& info =
        cache->BuildRuntimeInfo(cache->Selection(), Shader::HwStage::Fs, Shader::SwStage::Fragment);
    EXPECT_EQ(info.hw_info.fs_info.num_inputs, 32u);
}

class PipelineCacheRecorder : public PipelineCacheDevice {
protected:
    bool UseRecorder() const override { return true; }
};

TEST_F(PipelineCacheRecorder, DeferredBindingLetsCallersReuseTheirMemory) {
    ASSERT_TRUE(scheduler->UsesRecorder());
    SetComputeProgram(programs.Address(PipelineTest::kCsStore));
    const ComputePipeline* pipeline = cache->GetComputePipeline();
    ASSERT_NE(pipeline, nullptr);
    ComputePipeline::SerializationSupport sdata;
    const Shader::Info info = WithBuffers(*pipeline->GetStages()[5], 1);
    ComputePipeline one{*instance, *scheduler, cache->GetDescriptorHeap(), cache->GetProfile(),
                        cache->DriverCache(), 1, info, cache->Selection().modules[0], sdata, false};
    ASSERT_TRUE(one.UsesPushDescriptors());
    EXPECT_FALSE(Run(one, true));
}

TEST(PipelineCacheValidation, DeviceWorkShowsNoValidationMessage) {
    if (!DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The refused program and the skipped dispatches and draws log their own
    // error lines.
    DeviceTest::ExpectCleanValidationRun(
        "PipelineCacheDevice.*:PipelineCacheRecorder.*", 12, {},
        {"Dispatch skipped: ", "Draw skipped: ", "Unknown opcode S_SETHALT"});
}

} // namespace
