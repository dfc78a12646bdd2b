#include "gcn/device_run.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "renderer_vulkan/compute_runner.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "support/spirv_tools.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace GcnHarness {
namespace {

// The compute program record's registers (COMPUTE_* from 0x2E00 on).
constexpr u32 kNumThreadX = 7;
constexpr u32 kPgmLo = 12;
constexpr u32 kPgmRsrc1 = 18;
constexpr u32 kPgmRsrc2 = 19;
constexpr u32 kUserData0 = 64;

/// The program's code at a 256-byte aligned address, as the command processor
/// finds a program (the address register holds it shifted right by 8).
class AlignedCode {
public:
    explicit AlignedCode(std::span<const u32> code) : size{(code.size_bytes() + 255) & ~size_t{255}} {
        memory = static_cast<u32*>(std::aligned_alloc(256, size));
        std::memset(memory, 0, size);
        std::memcpy(memory, code.data(), code.size_bytes());
        words = {memory, code.size()};
    }
    ~AlignedCode() { std::free(memory); }
    AlignedCode(const AlignedCode&) = delete;
    AlignedCode& operator=(const AlignedCode&) = delete;

    u64 Address() const { return reinterpret_cast<u64>(memory); }
    std::span<const u32> Words() const { return words; }

private:
    size_t size;
    u32* memory = nullptr;
    std::span<const u32> words;
};

void FillComputeRecord(AmdGpu::ComputeProgram& cs, const Header& header, u64 address) {
    cs = {};
    cs.regs[0] = 1;  // the initiator: the dispatch runs the compute shader
    for (u32 i = 0; i < 3; ++i) {
        cs.regs[1 + i] = header.groups[i];
    }
    cs.regs[kPgmLo] = static_cast<u32>(address >> 8);
    cs.regs[kPgmLo + 1] = static_cast<u32>(address >> 40);
    for (u32 i = 0; i < 3; ++i) {
        cs.regs[kNumThreadX + i] = header.workgroup[i];
    }
    // All 256 VGPRs; f32 and f64 denormals kept in and out (mode 3), as the
    // references compute them.
    cs.regs[kPgmRsrc1] = 63u | 3u << 16 | 3u << 18;
    cs.regs[kPgmRsrc2] = static_cast<u32>(header.user_data.size()) << 1 |
                         u32{header.tgid_enable[0]} << 7 | u32{header.tgid_enable[1]} << 8 |
                         u32{header.tgid_enable[2]} << 9;
    for (size_t i = 0; i < header.user_data.size(); ++i) {
        cs.regs[kUserData0 + i] = header.user_data[i];
    }
}

} // namespace

void DumpModule(const std::string& name, const std::vector<u32>& words) {
    const char* dir = std::getenv("QM_TEST_SPV_DUMP");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    std::filesystem::create_directories(dir);
    std::ofstream out{std::filesystem::path{dir} / (name + ".spv"), std::ios::binary};
    out.write(reinterpret_cast<const char*>(words.data()),
              static_cast<std::streamsize>(words.size() * sizeof(u32)));
}

DeviceRun::DeviceRun(Vulkan::Instance& instance_) : instance{instance_} {
    liverpool = std::make_unique<AmdGpu::Liverpool>();
    scheduler = std::make_unique<Vulkan::Scheduler>(instance, false);
    cache = std::make_unique<Vulkan::PipelineCache>(instance, *scheduler, liverpool.get(), 16);
}

DeviceRun::~DeviceRun() {
    (void)instance.GetDevice().waitIdle();
    cache.reset();
    scheduler.reset();
    liverpool.reset();
}

RunResult DeviceRun::Run(const CorpusProgram& program) {
    using namespace Shader;
    const Header& header = program.header;
    RunResult result;
    const AlignedCode code{program.code};
    AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
    liverpool->active_queue.store(0);
    FillComputeRecord(cs, header, code.Address());

    RuntimeInfo runtime = cache->BuildRuntimeInfo(cache->Selection(), HwStage::Cs, SwStage::Compute);
    const ShaderParams params{std::span<const u32>{&cs.regs[kUserData0], 16}, code.Words(), program.hash};
    Info info = Vulkan::PipelineCache::FreshInfo(HwStage::Cs, SwStage::Compute, params);
    info.RefreshFlatBuf();
    const Profile& profile = cache->GetProfile();

    u32 sink = 0;
    Pools pools;
    Backend::Bindings bindings{};
    try {
        const IR::Program ir =
            TranslateProgram(code.Words(), pools, info, runtime, profile,
                             RegisterSink(header.outputs, header.GroupSize(), &sink));
        result.spirv = Backend::SPIRV::EmitSPIRV(profile, runtime, ir, bindings);
    } catch (const Gcn::UndecodableShader& e) {
        result.failure = e.what();
        return result;
    }
    DumpModule(program.name, result.spirv);
    const SpirvTest::ToolResult valid = SpirvTest::Validate(result.spirv);
    result.validation_exit = valid.exit_code;
    result.validation_output = valid.output;
    if (valid.exit_code != 0) {
        return result;
    }
    if (info.buffers.size() != 1) {
        result.failure = "the program uses buffers of its own, which the harness does not bind";
        return result;
    }

    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(result.spirv, device);
    {
        Vulkan::ComputePipeline::SerializationSupport sdata;
        const Vulkan::ComputePipeline pipeline{instance,           *scheduler, cache->GetDescriptorHeap(),
                                               profile,            cache->DriverCache(),
                                               program.hash,       info,
                                               module,             sdata,
                                               false};
        if (!pipeline.Handle()) {
            device.destroyShaderModule(module);
            result.failure = "the compute pipeline was not built";
            return result;
        }
        const size_t count = size_t{header.Invocations()} * header.outputs.size();
        Vulkan::ComputeTest::HostBuffer buffer{instance, count * sizeof(u32)};
        std::ranges::fill(buffer.As<u32>(), kUnwritten);
        const vk::DescriptorBufferInfo buffer_info{buffer.Handle(), 0, buffer.Size()};
        std::vector<vk::WriteDescriptorSet> writes{vk::WriteDescriptorSet{
            {}, sink, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &buffer_info}};
        PushData push{};
        Backend::Bindings push_bindings{};
        info.PushUd(push_bindings, push);
        const vk::Pipeline handle = pipeline.Handle();
        scheduler->Record([handle](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        });
        pipeline.BindResources(writes, push);
        const std::array<u32, 3> groups = header.groups;
        scheduler->Record([groups](vk::CommandBuffer cmdbuf) {
            cmdbuf.dispatch(groups[0], groups[1], groups[2]);
        });
        scheduler->Finish();
        const std::span<const u32> words = buffer.As<u32>();
        result.words.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count));
    }
    device.destroyShaderModule(module);
    return result;
}

} // namespace GcnHarness
