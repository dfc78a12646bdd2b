/*
 * Finds out whether a device rounds 64-bit floats exactly as the host does, and decides from that
 * whether shaders use its instructions or work on the bits. DecideF64Rounding calls a probe it is
 * given; RunRoundingProbe does the GPU work, running a generated compute program over a fixed
 * table of inputs and reading the answers back as raw bits. FirstWrongRounding then compares such
 * answers with HostRounding. The order of the inputs and of the operations fixes the layout of the
 * result buffer, so the program and the comparison must agree on both.
 */
#include "video_core/renderer_vulkan/device/vk_rounding_probe.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <xxhash.h>

#include "shader_recompiler/backend/spirv/emit_spirv_rounding.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace Vulkan {

namespace {

using Shader::Backend::SPIRV::kRoundingOpCount;
using Shader::Backend::SPIRV::RoundingOp;

constexpr f64 kInf = std::numeric_limits<f64>::infinity();

// Signed zeros and tiny values (whose sign an integer conversion loses),
// halves on both sides of even and odd integers, values past 2^24 and 2^31
// (where a float-sized shortcut gives up), the last halves below 2^52 and
// an integer above it, a huge value, the infinities and NaN.
constexpr std::array<f64, 22> kInputs{
    0.0,        -0.0,          1.0e-300,      -1.0e-300,     0.5,
    -0.5,       1.5,           -1.5,          2.5,           -2.5,
    0.49999999999999994,       -1234567.875,  16777217.5,    2147483647.75,
    -2147483648.5,             0x1p51 + 0.5,  0x1p52 - 0.5,  -(0x1p52 - 0.5),
    0x1p52 + 1.0,              1.0e300,       kInf,          -kInf,
};

// Indexed by the numeric value of RoundingOp, so the order has to follow that of the enum.
constexpr std::string_view kNames[kRoundingOpCount] = {"trunc", "round-even", "floor", "ceil",
                                                       "fract"};

/// The inputs with NaN last: it is no constant expression of the table.
const std::vector<f64>& AllInputs() {
    // Built once, on the first call, and kept until the program ends, so the spans handed out stay
    // valid. It holds 23 values, with NaN at index 22.
    static const std::vector<f64> inputs = [] {
        std::vector<f64> all(kInputs.begin(), kInputs.end());
        all.push_back(std::numeric_limits<f64>::quiet_NaN());
        return all;
    }();
    return inputs;
}

} // namespace

std::span<const f64> RoundingProbeInputs() {
    return AllInputs();
}

f64 HostRounding(RoundingOp op, f64 x) {
    switch (op) {
    case RoundingOp::Trunc:
        return std::trunc(x);
    case RoundingOp::RoundEven:
        // Ties go to even only while the host's rounding mode is the default to-nearest. Then 1.5
        // and 2.5 both give 2, and 0.49999999999999994 gives 0, where adding 0.5 and taking the
        // floor would give 1.
        return std::nearbyint(x);
    case RoundingOp::Floor:
        return std::floor(x);
    case RoundingOp::Ceil:
        return std::ceil(x);
    case RoundingOp::Fract:
        // A tiny negative input makes this exactly 1: for -1.0e-300 the floor is -1, and the
        // difference rounds to 1.0. For -1.5 it is -1.5 + 2 = 0.5.
        return x - std::floor(x);
    }
    return x;
}

u32 CompileSettingsMark(const vk::PhysicalDeviceProperties& properties,
                        const vk::PhysicalDeviceVulkan12Properties& vk12_properties) {
    // Mesa's software drivers read this variable to override the detected CPU features, which can
    // change the code they generate for the same device and driver. Unset and empty give the same
    // mark.
    const char* const caps = std::getenv("GALLIUM_OVERRIDE_CPU_CAPS");
    const std::string settings =
        fmt::format("{}\n{:x}\n{}\n{}", std::string_view{properties.deviceName.data()},
                    properties.driverVersion, std::string_view{vk12_properties.driverInfo.data()},
                    caps != nullptr ? caps : "");
    return static_cast<u32>(XXH3_64bits(settings.data(), settings.size()));
}

namespace {

/// Whether a device's answer of `op` of `x` (its bits) is right: the host's
/// bits, any NaN for NaN; fract is judged on finite inputs only (true for
/// the others).
bool RoundingAnswerRight(RoundingOp op, f64 x, u64 got) {
    // For an infinity the host's formula is infinity minus infinity, a NaN that is no answer to
    // hold a device to.
    if (op == RoundingOp::Fract && !std::isfinite(x)) {
        return true;
    }
    const f64 want = HostRounding(op, x);
    // Comparing bits tells the zeros apart: ceil of -0.5 must be -0.0, and +0.0 counts as wrong,
    // though == on floats would accept it. The sign and payload of a NaN are free.
    return std::isnan(want) ? std::isnan(std::bit_cast<f64>(got)) : got == std::bit_cast<u64>(want);
}

} // namespace

std::optional<std::string> FirstWrongRounding(std::span<const u64> results) {
    const std::span<const f64> inputs = RoundingProbeInputs();
    if (results.size() != inputs.size() * kRoundingOpCount) {
        return fmt::format("{} results for {} inputs", results.size(), inputs.size());
    }
    for (u32 k = 0; k < kRoundingOpCount; ++k) {
        const auto op = static_cast<RoundingOp>(k);
        for (size_t i = 0; i < inputs.size(); ++i) {
            const f64 x = inputs[i];
            // Answers lie operation by operation. With 23 inputs, floor (k = 2) of 0.5 (i = 4) is
            // at 2 * 23 + 4 = 50.
            const u64 got = results[k * inputs.size() + i];
            if (!RoundingAnswerRight(op, x, got)) {
                return fmt::format("{} of {} gives {}, not {}", kNames[k], x,
                                   std::bit_cast<f64>(got), HostRounding(op, x));
            }
        }
    }
    return std::nullopt;
}

// Returns the raw answers, or no value with the reason in error, and blocks until the GPU is done.
// The device needs push descriptors and 64-bit floats in shaders, and queue must belong to
// queue_family, since command buffers can be submitted only to queues of their pool's family.
std::optional<std::vector<u64>> RunRoundingProbe(vk::Device device, vk::Queue queue,
                                                 u32 queue_family, MemoryAllocator& allocator,
                                                 bool preserve, u32 mark, std::string& error) {
    const std::span<const f64> inputs = RoundingProbeInputs();
    const u32 count = static_cast<u32>(inputs.size());
    const VkDeviceSize input_size = count * sizeof(f64);
    // The results, then the mark.
    const VkDeviceSize result_size = input_size * kRoundingOpCount + sizeof(f64);

    // Every object made so far is released on the way out, whatever failed.
    struct Objects {
        vk::Device device;
        MemoryAllocator& allocator;
        std::array<VkBuffer, 2> buffers{};
        std::array<Allocation*, 2> allocations{};
        vk::ShaderModule module;
        vk::DescriptorSetLayout set_layout;
        vk::PipelineLayout layout;
        vk::Pipeline pipeline;
        vk::CommandPool pool;
        vk::Fence fence;
        ~Objects() {
            // Vulkan ignores a null handle in these calls, so a partly filled struct can be torn
            // down. Destroying the command pool also frees its command buffer.
            device.destroyFence(fence);
            device.destroyCommandPool(pool);
            device.destroyPipeline(pipeline);
            device.destroyPipelineLayout(layout);
            device.destroyDescriptorSetLayout(set_layout);
            device.destroyShaderModule(module);
            for (size_t i = 0; i < buffers.size(); ++i) {
                if (buffers[i] != VK_NULL_HANDLE) {
                    allocator.DestroyBuffer(buffers[i], allocations[i]);
                }
            }
        }
    } objects{device, allocator};
    const auto failed = [&](std::string_view what, vk::Result result) {
        error = fmt::format("{}: {}", what, vk::to_string(result));
        return std::nullopt;
    };

    std::array<u8*, 2> mapped{};
    for (u32 i = 0; i < 2; ++i) {
        VkBufferCreateInfo create{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        create.size = i == 0 ? input_size : result_size;
        create.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        const AllocationCreateInfo request{
            AllocationFlag::HostRandomAccess | AllocationFlag::Mapped, MemoryUsage::AutoPreferHost,
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT};
        AllocationInfo info;
        const VkResult made = allocator.CreateBuffer(create, request, &objects.buffers[i],
                                                     &objects.allocations[i], &info);
        if (made != VK_SUCCESS || info.mapped == nullptr) {
            // A failed creation nulls the handle so that the destructor skips it. A buffer that
            // was made but not mapped keeps its handle and is destroyed there.
            objects.buffers[i] = made == VK_SUCCESS ? objects.buffers[i] : VK_NULL_HANDLE;
            return failed("buffer", static_cast<vk::Result>(made));
        }
        mapped[i] = static_cast<u8*>(info.mapped);
    }
    std::memcpy(mapped[0], inputs.data(), input_size);
    // Fills the results with a pattern that cannot pass for a mark: as a 64-bit float it is
    // negative, while a mark is never below zero. A program that writes nothing is thus caught by
    // the mark check.
    std::memset(mapped[1], 0xCD, result_size);

    const std::vector<u32> code =
        Shader::Backend::SPIRV::EmitF64RoundingProbe(count, preserve, mark);
    objects.module = CompileSPV(code, device);
    const std::array<vk::DescriptorSetLayoutBinding, 2> layout_bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute}};
    // With the push flag no descriptor pool or set is needed: pushDescriptorSetKHR records the two
    // buffers straight into the command buffer.
    auto [set_result, set_layout] = device.createDescriptorSetLayout(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, layout_bindings});
    if (set_result != vk::Result::eSuccess) {
        return failed("descriptor set layout", set_result);
    }
    objects.set_layout = set_layout;
    auto [layout_result, layout] = device.createPipelineLayout({{}, objects.set_layout});
    if (layout_result != vk::Result::eSuccess) {
        return failed("pipeline layout", layout_result);
    }
    objects.layout = layout;
    const vk::ComputePipelineCreateInfo pipeline_info{
        {},
        {{}, vk::ShaderStageFlagBits::eCompute, objects.module, "main"},
        objects.layout};
    auto [pipeline_result, pipeline] = device.createComputePipeline({}, pipeline_info);
    if (pipeline_result != vk::Result::eSuccess) {
        return failed("compute pipeline", pipeline_result);
    }
    objects.pipeline = pipeline;
    auto [pool_result, pool] = device.createCommandPool(
        {vk::CommandPoolCreateFlagBits::eTransient, queue_family});
    if (pool_result != vk::Result::eSuccess) {
        return failed("command pool", pool_result);
    }
    objects.pool = pool;
    auto [cmd_result, cmdbufs] =
        device.allocateCommandBuffers({objects.pool, vk::CommandBufferLevel::ePrimary, 1});
    if (cmd_result != vk::Result::eSuccess) {
        return failed("command buffer", cmd_result);
    }
    const vk::CommandBuffer cmdbuf = cmdbufs[0];
    if (const vk::Result begun = cmdbuf.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit});
        begun != vk::Result::eSuccess) {
        return failed("command buffer", begun);
    }
    const vk::DescriptorBufferInfo input_info{objects.buffers[0], 0, input_size};
    const vk::DescriptorBufferInfo result_info{objects.buffers[1], 0, result_size};
    const std::array<vk::WriteDescriptorSet, 2> writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &input_info},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                               &result_info}};
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, objects.pipeline);
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, objects.layout, 0, writes);
    cmdbuf.dispatch(1, 1, 1);
    // Signalling the fence does not by itself make shader writes visible to the host; this barrier
    // does, and coherent memory does not replace it.
    const vk::MemoryBarrier to_host{vk::AccessFlagBits::eShaderWrite, vk::AccessFlagBits::eHostRead};
    cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eComputeShader,
                           vk::PipelineStageFlagBits::eHost, {}, to_host, {}, {});
    if (const vk::Result ended = cmdbuf.end(); ended != vk::Result::eSuccess) {
        return failed("command buffer", ended);
    }
    auto [fence_result, fence] = device.createFence({});
    if (fence_result != vk::Result::eSuccess) {
        return failed("fence", fence_result);
    }
    objects.fence = fence;
    {
        // Vulkan requires access to a queue to be externally synchronised. The lock ends with this
        // block, before the wait, so other threads can submit while the probe runs.
        std::scoped_lock lock{Instance::QueueLock()};
        const vk::Result submitted = queue.submit(vk::SubmitInfo{{}, {}, cmdbuf}, objects.fence);
        if (submitted != vk::Result::eSuccess) {
            return failed("submission", submitted);
        }
    }
    // With this timeout the wait in practice ends with the signal or with an error such as a lost
    // device. The answers are complete only after it succeeds.
    if (const vk::Result waited = device.waitForFences(objects.fence, VK_TRUE, UINT64_MAX);
        waited != vk::Result::eSuccess) {
        return failed("fence wait", waited);
    }
    std::vector<u64> results(count * kRoundingOpCount);
    // Copied as integers, so signed zeros and NaN bits reach the comparison unchanged.
    std::memcpy(results.data(), mapped[1], results.size() * sizeof(u64));
    f64 mark_back = 0.0;
    std::memcpy(&mark_back, mapped[1] + results.size() * sizeof(u64), sizeof(mark_back));
    // A 32-bit integer converts to a 64-bit float exactly, so equality is a sound test. On a
    // mismatch the buffer was not filled by the program as built for this mark, and the answers
    // are dropped.
    if (mark_back != static_cast<f64>(mark)) {
        error = fmt::format("the program wrote {} for its mark {}", mark_back, mark);
        return std::nullopt;
    }
    return results;
}

F64RoundingFact DecideF64Rounding(const char* switch_text, bool has_float64,
                                  const RoundingProbeRun& probe) {
    F64RoundingFact fact;
    if (!has_float64) {
        fact.line = "64-bit rounding: the device has no 64-bit floats (shaders narrow them)";
        return fact;
    }
    std::string error;
    // The probe runs even when the switch will force the choice, so the report still tells what
    // the device does.
    const std::optional<std::vector<u64>> results = probe(error);
    if (!results) {
        fact.probe_failed = true;
        fact.problem = "the probe did not run: " + error;
        fact.line = fmt::format("64-bit rounding: {}; shaders round on the bits", fact.problem);
    } else if (std::optional<std::string> wrong = FirstWrongRounding(*results)) {
        fact.problem = std::move(*wrong);
        fact.line = fmt::format("64-bit rounding: the device's own instructions are wrong ({}); "
                                "shaders round on the bits",
                                fact.problem);
    } else {
        fact.device_right = true;
        fact.line = "64-bit rounding: the device's own instructions are right";
    }
    // Bits are the fallback for a wrong answer and for a failed probe alike; only a full match
    // selects the device's instructions. The switch below changes on_bits and the line, but leaves
    // device_right and problem as found.
    fact.on_bits = !fact.device_right;
    if (switch_text == nullptr) {
        return fact;
    }
    const std::string_view forced{switch_text};
    // The match is exact and case-sensitive: "Bits", or "bits" with a trailing space, ends in the
    // last branch, which keeps the probe's choice.
    if (forced == "bits") {
        fact.on_bits = true;
        fact.line += "; QM_F64_ROUNDING=bits: shaders round on the bits";
    } else if (forced == "device") {
        fact.on_bits = false;
        fact.line += "; QM_F64_ROUNDING=device: shaders use the device's own instructions";
    } else {
        // Outside input: only its printable characters, and not all of them.
        std::string shown;
        for (const char c : forced.substr(0, 32)) {
            shown += c >= 0x20 && c < 0x7F ? c : '?';
        }
        fact.line += fmt::format("; QM_F64_ROUNDING={} is neither bits nor device, ignored", shown);
    }
    return fact;
}

} // namespace Vulkan
