/*
 * Records the compute work of an upscaling frame into a caller's command buffer and owns the
 * Vulkan objects it needs. The fsr4 half computes group counts and records the model passes; the
 * fsr4core half builds the context and keeps a ring of eight frame slots. Each record call takes
 * the next slot, fills descriptors and constants, runs the exposure pass if there is one, then the
 * model, and sets an event. Image layouts and history carry over between calls, so frames have to
 * run in recording order. Release reads the remaining timings before it destroys the objects.
 */
#include "quality_context.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <unistd.h>

#include "assets.h"
#include "device_features.h"
#include "provider_log.h"
#include "spirv_guards.h"
#include "vk_result.h"

#include "host_shaders/external_exposure_comp.h"

namespace fsr4 {

// The rows are in execution order, and their index is the pass number used by
// record_quality_frame, build and collect_profile. The pair after the module name equals the group
// counts computed for a 1920x1080 output: model_9 gives ceil(240/8) = 30 and ceil(135/8) = 17. The
// next pair holds push constant words, and the last number says how many of them a middle pass
// pushes.
const std::array<QualityPass, 14> kQualityPasses = {{
    {"pre", "9e5877bf41984816", {120, 68}, {0, 12}, 2},
    {"model_1", "3d9ec844637ea028", {15, 540}, {19, 0}, 1},
    {"model_2", "c23238ca713f8f78", {15, 540}, {21, 0}, 1},
    {"model_3", "5dab395eb925383e", {8, 270}, {23, 0}, 1},
    {"model_4", "6df946114912c931", {8, 270}, {25, 0}, 1},
    {"model_5", "32ada0046ef27f1b", {8, 270}, {27, 0}, 1},
    {"model_6", "0531325fe892e91e", {4, 135}, {29, 31}, 2},
    {"model_7", "85eaf87348d33113", {4, 135}, {33, 35}, 2},
    {"model_8", "a2411c43d0d109fe", {4, 135}, {37, 39}, 2},
    {"model_9", "bdd6574e0d73e2f0", {30, 17}, {41, 43}, 2},
    {"model_10", "1e12c37876ceeb66", {8, 270}, {45, 0}, 1},
    {"model_11", "607b5889b24360d4", {8, 270}, {47, 0}, 1},
    {"model_12", "2436e9ea16dc2fb4", {15, 540}, {49, 0}, 1},
    {"post", "c008d8a012f99497", {120, 68}, {51, 63}, 2},
}};

// Indexed by pass number. Odd entries are border passes, the same parity that fsr411_dispatch and
// record_fsr411_frame test, so a name moved here would label another pass's time in the profile.
const std::array<const char*, 27> k411PassNames = {
    "pre",      "border_0", "model_1",  "border_1",  "model_2",  "border_2",  "model_3",
    "border_3", "model_4",  "border_4", "model_5",   "border_5", "model_6",   "border_6",
    "model_7",  "border_7", "model_8",  "border_8",  "model_9",  "border_9",  "model_10",
    "border_10", "model_11", "border_11", "model_12", "border_12", "post"};

// Odd pass n uses entry n / 2: pass 1 takes entry 0, pass 25 entry 12. The divisors are 2, 4 or 8,
// so they divide a size rounded to a multiple of 8 without remainder.
const std::array<uint32_t, 13> k411BorderDivisors = {2, 2, 2, 4, 4, 4, 8, 8, 8, 4, 4, 2, 2};
// record writes one 16-byte entry per divisor into the constants block from byte 1024 on, 272
// bytes in all, so the order here is part of the memory layout the shaders receive.
const std::array<uint32_t, 17> k411TensorDivisors = {2, 1, 2, 2, 4, 4, 4, 8, 8, 8,
                                                     4, 4, 2, 2, 1, 1, 1};

namespace {

// Group counts round up so that a partly filled last group still runs: 1080 / 16 becomes 68, not
// 67. Zero stays 0; b must not be 0.
constexpr uint32_t ceil_div(uint32_t a, uint32_t b) {
    return (a + b - 1) / b;
}
// Adds 7 and clears the low three bits: 1080 stays 1080, 1081 becomes 1088. The result divides
// evenly by 2, 4 and 8 for the smaller model levels.
constexpr uint32_t round8(uint32_t v) {
    return (v + 7u) & ~7u;
}

void memory_barrier(VkCommandBuffer cb, PFN_vkCmdPipelineBarrier2 barrier,
                    VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess,
                    VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess) {
    VkMemoryBarrier2 m{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    m.srcStageMask = srcStage;
    m.srcAccessMask = srcAccess;
    m.dstStageMask = dstStage;
    m.dstAccessMask = dstAccess;
    VkDependencyInfo d{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    d.memoryBarrierCount = 1;
    d.pMemoryBarriers = &m;
    barrier(cb, &d);
}

// Builds the barrier without recording it, so several can share one dependency. The old layout has
// to be the one the image is really in, or VK_IMAGE_LAYOUT_UNDEFINED, which gives up the contents.
VkImageMemoryBarrier2 image_barrier(VkImage image, VkImageLayout from, VkImageLayout to,
                                    VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess,
                                    VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess) {
    VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    b.srcStageMask = srcStage;
    b.srcAccessMask = srcAccess;
    b.dstStageMask = dstStage;
    b.dstAccessMask = dstAccess;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return b;
}

// Goes between passes that share storage: the next dispatch may read or overwrite what the
// previous one wrote only once those writes are visible.
void storage_barrier(VkCommandBuffer cb, PFN_vkCmdPipelineBarrier2 barrier) {
    memory_barrier(cb, barrier, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                   VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                   VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT);
}

/// Before the post pass: the histories become storage, the intermediate is sampled.
void history_to_post(VkCommandBuffer cb, PFN_vkCmdPipelineBarrier2 barrier, VkImage history0,
                     VkImage history1, VkImage intermediate) {
    // The old layouts rely on record having left both histories ready for sampling and the
    // intermediate as storage. The next record call swaps them back before its first pass.
    const VkImageMemoryBarrier2 b[3] = {
        image_barrier(history0, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                      VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT,
                      VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                      VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT),
        image_barrier(history1, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL,
                      VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT,
                      VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                      VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT),
        image_barrier(intermediate, VK_IMAGE_LAYOUT_GENERAL,
                      VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                      VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                      VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT),
    };
    VkDependencyInfo d{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    d.imageMemoryBarrierCount = 3;
    d.pImageMemoryBarriers = b;
    barrier(cb, &d);
}

void bind_buffers(VkCommandBuffer cb, VkPipelineLayout layout,
                  const std::array<uint64_t, 3>& addresses,
                  PFN_vkCmdBindDescriptorBuffersEXT bindBuffers,
                  PFN_vkCmdSetDescriptorBufferOffsetsEXT setOffsets) {
    // Binding i serves descriptor set i at offset 0: samplers in 0, images in 1, storage buffers
    // in 2. Each usage repeats the descriptor usage its buffer was created with in build, so the
    // first entry differs.
    VkDescriptorBufferBindingInfoEXT infos[3]{};
    for (int i = 0; i < 3; ++i) {
        infos[i].sType = VK_STRUCTURE_TYPE_DESCRIPTOR_BUFFER_BINDING_INFO_EXT;
        infos[i].address = addresses[i];
        infos[i].usage = i == 0 ? VK_BUFFER_USAGE_SAMPLER_DESCRIPTOR_BUFFER_BIT_EXT
                                : VK_BUFFER_USAGE_RESOURCE_DESCRIPTOR_BUFFER_BIT_EXT;
    }
    bindBuffers(cb, 3, infos);
    const uint32_t indices[3] = {0, 1, 2};
    const VkDeviceSize offsets[3] = {0, 0, 0};
    setOffsets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 3, indices, offsets);
}

void timestamp(VkCommandBuffer cb, PFN_vkCmdWriteTimestamp2 write, VkQueryPool pool,
               uint32_t query) {
    // Profiling off means a null pool, so callers need no test of their own. The ALL_COMMANDS
    // stage takes the time after earlier commands have finished.
    if (pool != VK_NULL_HANDLE) {
        write(cb, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, pool, query);
    }
}

} // namespace

// Packs the group counts of one of the 27 passes into one value, x in the low 32 bits and y in the
// high 32 bits. Sizes beyond the model are refused first, because the border formula subtracts the
// current size from the model size.
uint64_t fsr411_dispatch(uint32_t pass, uint32_t width, uint32_t height, uint32_t modelWidth,
                         uint32_t modelHeight) {
    if (pass > 26 || width > modelWidth || height > modelHeight) {
        throw std::invalid_argument("invalid 4.1.1 dispatch dimensions");
    }
    uint32_t x = 0;
    uint32_t y = 0;
    // The two end passes use the unrounded size, in steps of 16 and 32: 1920x1080 gives 120 by 68
    // and 60 by 34.
    if (pass == 0) {
        x = ceil_div(width, 16);
        y = ceil_div(height, 16);
    } else if (pass == 26) {
        x = ceil_div(width, 32);
        y = ceil_div(height, 32);
    } else {
        const uint32_t W = round8(width);
        const uint32_t H = round8(height);
        if (pass % 2 == 0) {
            // s is the level as a shift: 1 for half, 2 for a quarter, 3 for an eighth of the size.
            // x counts blocks of 64 and y single rows, so at 1920x1080 pass 2 gives 15 by 540 and
            // pass 12 gives ceil(240/64) = 4 by 135.
            uint32_t s = 2;
            if (pass == 2 || pass == 4 || pass == 24) {
                s = 1;
            } else if (pass == 12 || pass == 14 || pass == 16 || pass == 18) {
                s = 3;
            }
            x = ceil_div(W >> s, 64);
            y = H >> s;
        } else {
            const uint32_t d = k411BorderDivisors[pass / 2];
            const uint32_t gw = W / d;
            const uint32_t gh = H / d;
            // Border passes are one-dimensional. For pass 1 with 1920x1080 in a model of the same
            // size, d is 2, gw 960 and gh 540; c is min(960 - 960 + 1, 5) = 1, and t is 1 because
            // 541 differs from 540. That makes (962 << 1) + 2 * 540 = 3004, so 94 groups. With a
            // narrower output c grows but stops at 5.
            const uint32_t c = std::min<uint32_t>(modelWidth / d - gw + 1, 5u);
            const uint32_t t = modelHeight / d + 1 != gh ? 1u : 0u;
            x = ceil_div(((gw + c + 1) << t) + (c + 1) * gh, 32);
            y = 1;
        }
    }
    return uint64_t{x} | uint64_t{y} << 32;
}

// Records the 14 passes in order, with a barrier between neighbours. Handles and functions are
// checked first, so bad arguments throw before the command buffer is touched. The caller must
// already have cleared the scratch buffer, filled constants and descriptors, put the images into
// the layouts history_to_post expects, and reset the queries.
void record_quality_frame(VkCommandBuffer cb, VkPipelineLayout layout,
                          std::span<const VkPipeline> pipelines,
                          const std::array<uint64_t, 3>& addresses, uint64_t constantsAddress,
                          VkImage history0, VkImage history1, VkImage intermediate,
                          PFN_vkCmdBindDescriptorBuffersEXT bindBuffers,
                          PFN_vkCmdSetDescriptorBufferOffsetsEXT setOffsets,
                          PFN_vkCmdBindDescriptorBufferEmbeddedSamplersEXT bindSamplers,
                          VkQueryPool queryPool, uint32_t firstQuery, uint32_t outputWidth,
                          uint32_t outputHeight, PFN_vkCmdPipelineBarrier2 pipelineBarrier,
                          PFN_vkCmdWriteTimestamp2 writeTimestamp, const PassFunctions& pass) {
    if (cb == VK_NULL_HANDLE || layout == VK_NULL_HANDLE || history0 == VK_NULL_HANDLE ||
        history1 == VK_NULL_HANDLE || intermediate == VK_NULL_HANDLE || bindBuffers == nullptr ||
        setOffsets == nullptr || bindSamplers == nullptr || pipelineBarrier == nullptr ||
        constantsAddress == 0 || pipelines.size() != 14 ||
        (queryPool != VK_NULL_HANDLE && writeTimestamp == nullptr) ||
        pass.bindPipeline == nullptr || pass.pushConstants == nullptr || pass.dispatch == nullptr) {
        throw std::invalid_argument("incomplete upscaler frame recording arguments");
    }
    for (const VkPipeline p : pipelines) {
        if (p == VK_NULL_HANDLE) {
            throw std::invalid_argument("null upscaler pipeline");
        }
    }
    for (const uint64_t a : addresses) {
        if (a == 0) {
            throw std::invalid_argument("null descriptor buffer address");
        }
    }
    bind_buffers(cb, layout, addresses, bindBuffers, setOffsets);
    bindSamplers(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 3);
    const uint32_t W = round8(outputWidth);
    const uint32_t H = round8(outputHeight);
    for (uint32_t p = 0; p < 14; ++p) {
        const QualityPass& row = kQualityPasses[p];
        if (p == 13) {
            history_to_post(cb, pipelineBarrier, history0, history1, intermediate);
        }
        pass.bindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[p]);
        // Pass p uses queries 2p and 2p + 1 counted from firstQuery, so 14 passes take 28;
        // collect_profile pairs them up the same way.
        timestamp(cb, writeTimestamp, queryPool, firstQuery + 2 * p);
        unsigned char push[24]{};
        uint32_t pushSize = 0;
        // The first pass gets two addresses, the second half of the constants block and then its
        // start, followed by two words: 24 bytes, the whole push range of the pipeline layout.
        if (p == 0) {
            const uint64_t first = constantsAddress + 1024;
            std::memcpy(push, &first, 8);
            std::memcpy(push + 8, &constantsAddress, 8);
            std::memcpy(push + 16, row.push, 8);
            pushSize = 24;
        } else if (p == 13) {
            std::memcpy(push, &constantsAddress, 8);
            std::memcpy(push + 8, row.push, 8);
            pushSize = 16;
        } else {
            pushSize = 4 * row.push_count;
            std::memcpy(push, row.push, pushSize);
        }
        pass.pushConstants(cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, pushSize, push);
        uint32_t x = 0;
        uint32_t y = 0;
        // The cases follow the level a pass works on: half, quarter or eighth of the rounded size,
        // x in blocks of 64 and y in single rows. For 1920x1080 the quarter level gives
        // ceil(480/64) = 8 by 270.
        switch (p) {
        case 0:
        case 13:
            x = ceil_div(W, 16);
            y = ceil_div(H, 16);
            break;
        case 1:
        case 2:
        case 12:
            x = ceil_div(W / 2, 64);
            y = H / 2;
            break;
        case 6:
        case 7:
        case 8:
            x = ceil_div(W / 8, 64);
            y = H / 8;
            break;
        case 9:
            // Pass 9 uses 8 by 8 blocks on the eighth level, from the unrounded size: 1080 goes to
            // 135, then to 17.
            x = ceil_div(ceil_div(outputWidth, 8), 8);
            y = ceil_div(ceil_div(outputHeight, 8), 8);
            break;
        default:
            x = ceil_div(W / 4, 64);
            y = H / 4;
            break;
        }
        pass.dispatch(cb, x, y, 1);
        timestamp(cb, writeTimestamp, queryPool, firstQuery + 2 * p + 1);
        if (p != 13) {
            storage_barrier(cb, pipelineBarrier);
        }
    }
}

// The 27-pass counterpart of record_quality_frame, with model and border passes alternating.
// fsr411_dispatch throws when the output is larger than the model; by then the descriptor buffers
// are already bound, so a command buffer that saw an exception here is incomplete.
void record_fsr411_frame(VkCommandBuffer cb, VkPipelineLayout layout,
                         std::span<const VkPipeline> pipelines,
                         const std::array<uint64_t, 3>& addresses, uint64_t constantsAddress,
                         VkImage history0, VkImage history1, VkImage intermediate,
                         PFN_vkCmdBindDescriptorBuffersEXT bindBuffers,
                         PFN_vkCmdSetDescriptorBufferOffsetsEXT setOffsets,
                         PFN_vkCmdBindDescriptorBufferEmbeddedSamplersEXT bindSamplers,
                         VkQueryPool queryPool, uint32_t firstQuery, uint32_t outputWidth,
                         uint32_t outputHeight, uint32_t modelWidth, uint32_t modelHeight,
                         PFN_vkCmdPipelineBarrier2 pipelineBarrier,
                         PFN_vkCmdWriteTimestamp2 writeTimestamp, const PassFunctions& pass) {
    if (pipelines.size() != 27) {
        throw std::invalid_argument("4.1.1 requires 27 model passes");
    }
    bind_buffers(cb, layout, addresses, bindBuffers, setOffsets);
    bindSamplers(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 3);
    const uint64_t a = constantsAddress;
    // The second half of the constants block holds the tensor sizes that record writes for this
    // model.
    const uint64_t a1024 = constantsAddress + 1024;
    for (uint32_t l = 0; l < 27; ++l) {
        const uint64_t groups = fsr411_dispatch(l, outputWidth, outputHeight, modelWidth, modelHeight);
        pass.bindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipelines[l]);
        unsigned char push[16]{};
        uint32_t size = 0;
        const auto put64 = [&](uint32_t at, uint64_t v) { std::memcpy(push + at, &v, 8); };
        const auto put32 = [&](uint32_t at, uint32_t v) { std::memcpy(push + at, &v, 4); };
        // The push blocks differ by pass: 16 bytes for the two ends, 12 for borders, 8 without an
        // address for passes 6, 12, 14 and 16, and 16 for the other model passes. Sizes and byte
        // positions have to agree with what each shader declares.
        if (l == 0) {
            put64(0, a), put32(8, 0), put32(12, 12), size = 16;
        } else if (l == 26) {
            put64(0, a), put32(8, 51), put32(12, 63), size = 16;
        } else if (l % 2 == 1) {
            put64(0, a1024), put32(8, 0), size = 12;
        } else if (l == 6 || l == 12 || l == 14 || l == 16) {
            put32(0, 0), put32(4, 12), size = 8;
        } else {
            put64(0, a1024), put32(8, 0), put32(12, 12), size = 16;
        }
        pass.pushConstants(cb, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, size, push);
        timestamp(cb, writeTimestamp, queryPool, firstQuery + 2 * l);
        // Undoes the packing of fsr411_dispatch: the cast keeps the low half for x, the shift
        // brings down y.
        pass.dispatch(cb, static_cast<uint32_t>(groups), static_cast<uint32_t>(groups >> 32), 1);
        timestamp(cb, writeTimestamp, queryPool, firstQuery + 2 * l + 1);
        if (l != 26) {
            storage_barrier(cb, pipelineBarrier);
        }
        // Comes after the barrier of pass 25, so the layouts are swapped just before pass 26
        // starts.
        if (l == 25) {
            history_to_post(cb, pipelineBarrier, history0, history1, intermediate);
        }
    }
}

} // namespace fsr4

namespace fsr4core {

namespace {

// Shared by the contexts of the process: each profile file takes the next number, so two files
// named in the same microsecond still differ.
std::atomic<uint64_t> identities{0};

// Coherent memory makes plain memcpy writes available without a flush; record relies on this for
// constants and descriptors.
constexpr uint32_t kHostVisibleCoherent =
    VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr uint32_t kImageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                 VK_IMAGE_USAGE_STORAGE_BIT;

// The values are positions in images and follow the order in which build creates them; the
// intermediate sits between the two histories. Positions 3 to 5 exist only with the general
// layout.
enum ImageSlot : std::size_t {
    kHistory0 = 0,
    kIntermediate = 1,
    kHistory1 = 2,
    kExposurePair = 3,
    kExposureCounter = 4,
    kExposureTiles = 5,
};

std::string two_digit_name(uint32_t number) {
    return std::string{"pass-"} + (number < 10 ? "0" : "") + std::to_string(number) + ".spv";
}

// Replaces the last four characters, which must be .spv: pass-01.spv becomes pass-01.portable.spv.
std::string with_portable(const std::string& name) {
    return name.substr(0, name.size() - 4) + ".portable.spv";
}

std::string fixed6(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

} // namespace

const std::vector<uint32_t>& external_exposure_spirv() {
    static const std::vector<uint32_t> words(std::begin(EXTERNAL_EXPOSURE_COMP),
                                             std::end(EXTERNAL_EXPOSURE_COMP));
    return words;
}

// These names are also folder names of the colour variants and values in the profile records, so
// changing one breaks the lookup of its shader files. A value outside the enum falls past the
// switch and throws.
const char* color_space_name(ColorSpace space) {
    switch (space) {
    case ColorSpace::Linear:
        return "linear";
    case ColorSpace::Nonlinear:
        return "nonlinear";
    case ColorSpace::Srgb:
        return "srgb";
    case ColorSpace::Pq:
        return "pq";
    }
    throw std::invalid_argument("unknown color space");
}

// Loads the device functions, then hands over to build. When build throws, this object's
// destructor does not run, so the constructor itself releases what was created so far and passes
// the exception on.
QualityContext::QualityContext(VkPhysicalDevice physicalDevice, VkDevice device_,
                               const std::filesystem::path& modelDir,
                               const std::filesystem::path& initializersFile,
                               const std::filesystem::path& weightsFile, bool generalLayout,
                               PFN_vkGetDeviceProcAddr getDeviceProcAddr, uint32_t maxRenderWidth,
                               uint32_t maxRenderHeight, uint32_t maxOutputWidth,
                               uint32_t maxOutputHeight, uint32_t apiVersion,
                               bool externalExposure, bool fsr411_,
                               std::optional<bool> robustBufferAccess,
                               std::optional<bool> nativeMixedDotEnabled,
                               std::function<void(const std::string&)> log_,
                               uint32_t queueFamilyIndex)
    : physical_device(physicalDevice),
      device(device_),
      get_device_proc_addr(getDeviceProcAddr),
      log(std::move(log_)),
      fsr411(fsr411_),
      general_layout(generalLayout),
      external_exposure(externalExposure) {
    device_dispatch.load(device, getDeviceProcAddr, apiVersion, false);
    descriptor_dispatch.emplace(device, getDeviceProcAddr);
    vk.load(device, getDeviceProcAddr);
    if (fsr411 && !generalLayout) {
        throw std::invalid_argument("4.1.1 requires the general layout");
    }
    try {
        build(modelDir, initializersFile, weightsFile, maxRenderWidth, maxRenderHeight,
              maxOutputWidth, maxOutputHeight, robustBufferAccess, nativeMixedDotEnabled,
              queueFamilyIndex);
    } catch (...) {
        release();
        throw;
    }
}

QualityContext::~QualityContext() {
    release();
}

void QualityContext::log_line(const std::string& text) const {
    if (log) {
        log(text);
    }
}

// Later steps depend on earlier ones: pipelines need the pipeline layout and the cache, frame
// buffers need the queried set sizes, and record relies on the order in which buffers and images
// are added. Objects go into members as they are made, so that release can find them after an
// exception.
void QualityContext::build(const std::filesystem::path& modelDir,
                           const std::filesystem::path& initializersFile,
                           const std::filesystem::path& weightsFile, uint32_t maxRenderWidth,
                           uint32_t maxRenderHeight, uint32_t maxOutputWidth,
                           uint32_t maxOutputHeight, std::optional<bool> robustBufferAccess,
                           std::optional<bool> nativeMixedDotEnabled, uint32_t queueFamilyIndex) {
    // One side beyond the limit is enough: 1920x1200 selects the 3840x2160 model. The choice also
    // sets the scratch size and the limits fsr411_dispatch checks.
    if (maxOutputWidth > 1920 || maxOutputHeight > 1080) {
        model_size[0] = 3840;
        model_size[1] = 2160;
    }
    // The folder's last two names are also joined into the colour-variant
    // path and the profile records: only the known ones are taken.
    const std::string presetName = modelDir.filename().string();
    const std::string sizeClass = modelDir.parent_path().filename().string();
    bool knownPreset = false;
    for (const char* known : {"native", "quality", "balanced", "performance", "drs", "ultraperf"}) {
        knownPreset = knownPreset || presetName == known;
    }
    // A path with a trailing slash has an empty last name and is refused here too.
    if (!knownPreset || (sizeClass != "1080" && sizeClass != "2160")) {
        throw std::invalid_argument("model folder is not <1080|2160>/<known preset>: " +
                                    modelDir.string());
    }
    // Goes three folders up from the preset: root/models/1080/quality leads to
    // root/colors/1080/quality, where set_color_space looks for its shaders.
    colors_dir = modelDir.parent_path().parent_path().parent_path() / "colors" /
                 modelDir.parent_path().filename() / modelDir.filename();
    fsr4vk::validate_descriptor_commands(device, get_device_proc_addr);
    if (external_exposure && !general_layout) {
        throw std::invalid_argument("external exposure adapter requires general model layout");
    }
    // An explicit false switches the native shaders off. Both an absent value and true lead to the
    // device query, so true cannot force them onto a device that lacks support.
    if (fsr411 || nativeMixedDotEnabled == std::optional<bool>{false}) {
        native_mixed_dot = false;
    } else {
        native_mixed_dot = fsr4vk::supportsNativeMixedDot(physical_device,
                                                          vk.getPhysicalDeviceFeatures2,
                                                          vk.enumerateDeviceExtensionProperties);
    }

    VkPipelineCacheCreateInfo cacheInfo{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    VkPipelineCache cache = VK_NULL_HANDLE;
    const VkResult cacheResult = vk.createPipelineCache(device, &cacheInfo, nullptr, &cache);
    // The cache only speeds up pipeline creation, so other failures are logged and the null handle
    // is used, which Vulkan accepts. After a lost device no later step could work, so that result
    // goes to check.
    if (cacheResult == VK_ERROR_DEVICE_LOST) {
        check(cacheResult, "vkCreatePipelineCache");
    }
    if (cacheResult != VK_SUCCESS) {
        if (cache != VK_NULL_HANDLE) {
            vk.destroyPipelineCache(device, cache, nullptr);
        }
        log_line("pipeline cache unavailable: " + fsr4vk::result_description(cacheResult) +
                 "; using uncached creation");
    } else {
        pipeline_cache = cache;
    }

    if (std::getenv("FSR4_VK_PROFILE_PATH") != nullptr) {
        start_profile(modelDir, queueFamilyIndex);
    }

    create_binding_model();

    // With the general layout one more pipeline is built, the exposure pass. It goes last, so
    // record can take it from the back while the model passes keep their indexes.
    const uint32_t modelPasses = fsr411 ? 27 : 14;
    const uint32_t iterations = modelPasses + (general_layout ? 1 : 0);
    pass_pipelines.reserve(iterations);
    // File numbers start at 1 for the model passes, so loop step 0 loads pass-01.spv and 00 is
    // kept for the exposure pass.
    const bool numbered = fsr4assets::is_embedded(modelDir) ||
                          std::filesystem::exists(modelDir / "pass-00.spv");
    const bool portable = !fsr411 && !native_mixed_dot;
    for (uint32_t k = 0; k < iterations; ++k) {
        const bool exposurePass = k == modelPasses;
        const uint32_t number = exposurePass ? 0 : k + 1;
        std::string name;
        if (numbered) {
            name = two_digit_name(number);
        } else if (exposurePass) {
            name = "996136f00380aba8.spv";
        } else if (k == 0 && general_layout) {
            name = "c853540cef1e8d64.spv";
        } else if (fsr411) {
            name = ".spv";
        } else {
            name = std::string{fsr4::kQualityPasses[k].legacy_module} + ".spv";
        }
        if (portable) {
            name = with_portable(name);
        }
        std::vector<uint32_t> words = exposurePass && external_exposure
                                          ? external_exposure_spirv()
                                          : read_spirv(modelDir / name);
        if (!fsr411 && k == 11) {
            (void)fsr4::guard_model11_rows(words);
        } else if (fsr411 && k == 0) {
            fsr4::guard_fsr411_prepass_quads(words);
        }
        std::string pipelineName = exposurePass ? "auto_exposure"
                                   : fsr411     ? name
                                                : fsr4::kQualityPasses[k].name;
        pass_pipelines.push_back(create_pipeline(words, pipelineName.c_str()));
    }
    // The first and last passes are the ones that depend on the colour space. Slots 0 and 1 are
    // those of colour space value 0 under the 2 * c + post rule of set_color_space, so returning
    // to it loads nothing again.
    color_pipelines[0] = pass_pipelines[0];
    color_pipelines[1] = pass_pipelines[fsr411 ? 26 : 13];

    // The descriptor sizes, asked once more of the device's own lookup.
    for (const char* name :
         {"vkGetDescriptorSetLayoutSizeEXT", "vkGetDescriptorSetLayoutBindingOffsetEXT",
          "vkGetDescriptorEXT", "vkCmdBindDescriptorBuffersEXT",
          "vkCmdSetDescriptorBufferOffsetsEXT", "vkCmdBindDescriptorBufferEmbeddedSamplersEXT"}) {
        if (get_device_proc_addr(device, name) == nullptr) {
            throw std::runtime_error("descriptor buffer entry point is unavailable");
        }
    }
    VkPhysicalDeviceDescriptorBufferPropertiesEXT properties{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_BUFFER_PROPERTIES_EXT};
    VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    properties2.pNext = &properties;
    vk.getPhysicalDeviceProperties2(physical_device, &properties2);
    std::array<uint64_t, 3> setSizes{};
    std::array<uint64_t, 3> offsets{};
    // The binding that holds the 128-entry array of each set. Set 1 keeps four plain storage
    // buffers in binding 0, so its array is binding 1. The offset queried for it is where index 0
    // of the array begins.
    const uint32_t arrayBinding[3] = {0, 1, 0};
    for (int s = 0; s < 3; ++s) {
        VkDeviceSize size = 0;
        VkDeviceSize offset = 0;
        descriptor_dispatch->getDescriptorSetLayoutSize(device, set_layouts[s], &size);
        descriptor_dispatch->getDescriptorSetLayoutBindingOffset(device, set_layouts[s],
                                                                 arrayBinding[s], &offset);
        setSizes[s] = size;
        offsets[s] = offset;
    }
    log_line(fsr4vk::descriptor_size_report(properties, setSizes, offsets, robustBufferAccess));
    descriptor_layout = fsr4vk::DescriptorLayout(properties, setSizes, offsets, robustBufferAccess);

    const auto adoptBuffer = [&](Buffer b) {
        adopt_resource(buffers, b, [&](Buffer& lost) { destroy_buffer(vk, device, lost); });
    };
    // Three empty entries put the scratch buffer at index 3 and the initializers at index 4, the
    // indexes record uses.
    for (int i = 0; i < 3; ++i) {
        adoptBuffer(Buffer{});
    }
    // Scratch memory on the device, shared by the eight frame slots and sized by the chosen model.
    // record fills it with zeros for each frame, which is why it needs the transfer usage.
    adoptBuffer(create_buffer(vk, physical_device, device,
                              model_size[0] > 1920 ? 83232256ull : 20880256ull,
                              VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                  VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                              VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, true, 0));
    const std::vector<uint8_t> initializers = read_bytes(initializersFile);
    adoptBuffer(create_buffer(vk, physical_device, device, initializers.size(),
                              VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                  VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                              kHostVisibleCoherent, true, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
    std::memcpy(buffers[4].mapped, initializers.data(), initializers.size());
    // The 4.1.1 model does not open the weights file and keeps zeros. The other model needs
    // exactly 1024 bytes, because record copies that many into the second half of the 2048-byte
    // constants block.
    weights = fsr411 ? std::vector<uint8_t>(1024, 0) : read_bytes(weightsFile);
    if (weights.size() != 1024) {
        throw std::runtime_error("weights must be 1024 bytes");
    }
    adoptBuffer(create_buffer(vk, physical_device, device, 2048,
                              VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT, kHostVisibleCoherent, true,
                              0));
    // The buffer moves to frame 0, and the entry at index 5 is emptied so that release does not
    // destroy the same buffer twice.
    frames[0].constants = buffers[5];
    buffers[5] = Buffer{};

    // Each slot has its own descriptors, constants and event, so the host can prepare a new frame
    // while the device still reads earlier ones. The descriptor buffers get exactly the queried
    // set sizes.
    for (Frame& frame : frames) {
        const uint32_t resourceUsage = VK_BUFFER_USAGE_RESOURCE_DESCRIPTOR_BUFFER_BIT_EXT |
                                       VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
        frame.sampler_descriptors = create_buffer(
            vk, physical_device, device, setSizes[0],
            VK_BUFFER_USAGE_SAMPLER_DESCRIPTOR_BUFFER_BIT_EXT |
                VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
            kHostVisibleCoherent, true, 0);
        frame.image_descriptors = create_buffer(vk, physical_device, device, setSizes[1],
                                                resourceUsage, kHostVisibleCoherent, true, 0);
        frame.buffer_descriptors = create_buffer(vk, physical_device, device, setSizes[2],
                                                 resourceUsage, kHostVisibleCoherent, true, 0);
        if (frame.constants.buffer == VK_NULL_HANDLE) {
            frame.constants = create_buffer(vk, physical_device, device, 2048,
                                            VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                                            kHostVisibleCoherent, true, 0);
        }
        // The event starts unset; the device sets it at the end of a frame, and record polls it to
        // learn whether the slot is free again.
        VkEventCreateInfo eventInfo{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
        check(vk.createEvent(device, &eventInfo, nullptr, &frame.event), "vkCreateEvent");
    }

    // The 14-pass model works on sizes rounded up to multiples of 8, so its images have to be that
    // large. The order of the calls below defines the ImageSlot values.
    const uint32_t W = fsr411 ? maxOutputWidth : fsr4::round8(maxOutputWidth);
    const uint32_t H = fsr411 ? maxOutputHeight : fsr4::round8(maxOutputHeight);
    const auto adoptImage = [&](uint32_t w, uint32_t h, VkFormat format) {
        adopt_resource(images, create_image(vk, physical_device, device, w, h, format, kImageUsage),
                       [&](Image& lost) { destroy_image(vk, device, lost); });
    };
    adoptImage(W, H, VK_FORMAT_R16G16B16A16_SFLOAT);
    adoptImage(W, H, VK_FORMAT_R16G16B16A16_SFLOAT);
    adoptImage(W, H, VK_FORMAT_R8G8B8A8_UNORM);
    if (general_layout) {
        adoptImage(2, 1, VK_FORMAT_R32_SFLOAT);
        adoptImage(1, 1, VK_FORMAT_R32_UINT);
        adoptImage(fsr4::ceil_div(maxRenderWidth, 16), fsr4::ceil_div(maxRenderHeight, 16),
                   VK_FORMAT_R32_SFLOAT);
    }
}

// Sets up timing records, or leaves profiling off with a log line, so a device without usable
// timestamps can still build a context. Profiling counts as on when query_pool is set, which is
// what the other methods test.
void QualityContext::start_profile(const std::filesystem::path& modelDir,
                                   uint32_t queueFamilyIndex) {
    VkPhysicalDeviceProperties properties{};
    vk.getPhysicalDeviceProperties(physical_device, &properties);
    timestamp_period_ns = static_cast<double>(properties.limits.timestampPeriod);
    uint32_t familyCount = 0;
    vk.getPhysicalDeviceQueueFamilyProperties(physical_device, &familyCount, nullptr);
    if (queueFamilyIndex < familyCount) {
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vk.getPhysicalDeviceQueueFamilyProperties(physical_device, &familyCount, families.data());
        if (queueFamilyIndex < familyCount) {
            timestamp_valid_bits = families[queueFamilyIndex].timestampValidBits;
        }
    }
    // collect_profile builds a mask from the valid bits and multiplies by the period, so 0 bits or
    // a useless period rule profiling out. The form !(x > 0.0) also catches NaN.
    if (timestamp_valid_bits < 1 || timestamp_valid_bits > 64 || !(timestamp_period_ns > 0.0) ||
        !std::isfinite(timestamp_period_ns)) {
        log_line("profiling disabled: recording queue family unknown or timestampValidBits "
                 "unavailable");
        return;
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    profile_path = std::string{std::getenv("FSR4_VK_PROFILE_PATH")} + "." +
                   std::to_string(micros) + "." + std::to_string(identities++) + ".jsonl";
    preset = modelDir.filename().string();
    // The preset goes into the JSON without escaping, so a name with other characters is replaced
    // as a whole.
    if (preset.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos) {
        preset = "unknown";
    }
    queue_family = queueFamilyIndex;
    // Two queries per pass: 2 * 28 for 27 passes plus exposure, 2 * 15 for 14 plus exposure, 2 *
    // 14 without it. The stamps array in collect_profile holds 56, so a larger count needs a
    // larger array.
    queries_per_frame = fsr411 ? 56 : (general_layout ? 30 : 28);

    // The profile file is never an existing name and never outside a
    // folder of this user: exclusive creation, owner-only mode.
    std::string refusal;
    const int fd = fsr4vk::create_private_file(profile_path, refusal);
    VkResult result = VK_ERROR_INITIALIZATION_FAILED;
    if (fd >= 0) {
        // On success the stream owns the descriptor and fclose closes it; on failure it still has
        // to be closed by hand.
        profile_stream = ::fdopen(fd, "a");
        if (profile_stream == nullptr) {
            ::close(fd);
            refusal = "cannot be opened";
        }
    }
    if (profile_stream != nullptr) {
        VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
        info.queryType = VK_QUERY_TYPE_TIMESTAMP;
        // Each of the eight slots has its own stretch of the pool, up to 8 * 56 = 448 queries, so
        // one frame's results survive while others are recorded.
        info.queryCount = 8 * queries_per_frame;
        VkQueryPool pool = VK_NULL_HANDLE;
        result = vk.createQueryPool(device, &info, nullptr, &pool);
        if (result == VK_SUCCESS) {
            query_pool = pool;
        } else if (pool != VK_NULL_HANDLE) {
            vk.destroyQueryPool(device, pool, nullptr);
        }
    }
    // File and pool come as a pair: without the pool the new file is closed and deleted, so no
    // empty file stays behind.
    if (query_pool == VK_NULL_HANDLE) {
        if (profile_stream != nullptr) {
            std::fclose(profile_stream);
            profile_stream = nullptr;
            std::error_code ignored;
            std::filesystem::remove(profile_path, ignored);
        }
        queries_per_frame = 0;
        log_line("profiling disabled: query pool/file initialization failed: " +
                 fsr4vk::result_description(result) +
                 (refusal.empty() ? std::string{} : "; profile file refused: " + refusal));
        return;
    }
    log_line("profile samples=" + profile_path.string());
}

// Creates the sampler, the four set layouts and the pipeline layout that the pipelines share. Sets
// 0 to 2 read their descriptors from the buffers of a frame slot. The sampler has to come first,
// because the layout of set 3 embeds it.
void QualityContext::create_binding_model() {
    VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    s.magFilter = VK_FILTER_LINEAR;
    s.minFilter = VK_FILTER_LINEAR;
    s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    s.maxAnisotropy = 16.0f;
    s.maxLod = std::numeric_limits<float>::max();
    s.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    check(vk.createSampler(device, &s, nullptr, &sampler), "vkCreateSampler");

    const VkDescriptorType mutableTypes[] = {
        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,       VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,        VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
        VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,        VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER};
    // Type lists are matched to bindings by position. Binding 0 of set 1 is a plain storage buffer
    // array, so it gets an empty list to keep the full list lined up with binding 1.
    const VkMutableDescriptorTypeListEXT emptyList{0, nullptr};
    const VkMutableDescriptorTypeListEXT fullList{6, mutableTypes};
    const VkShaderStageFlags compute = VK_SHADER_STAGE_COMPUTE_BIT;

    // The mutable type info is chained behind the binding flags, so a set with type lists needs
    // bindingFlags to be true; otherwise the lists never reach Vulkan.
    const auto make = [&](std::vector<VkDescriptorSetLayoutBinding> bindings,
                          std::vector<VkMutableDescriptorTypeListEXT> lists, bool bindingFlags,
                          VkDescriptorSetLayoutCreateFlags extraFlags, VkDescriptorSetLayout& out) {
        std::vector<VkDescriptorBindingFlags> zeros(bindings.size(), 0);
        VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo{
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
        flagsInfo.bindingCount = static_cast<uint32_t>(zeros.size());
        flagsInfo.pBindingFlags = zeros.data();
        VkMutableDescriptorTypeCreateInfoEXT mutableInfo{
            VK_STRUCTURE_TYPE_MUTABLE_DESCRIPTOR_TYPE_CREATE_INFO_EXT};
        mutableInfo.mutableDescriptorTypeListCount = static_cast<uint32_t>(lists.size());
        mutableInfo.pMutableDescriptorTypeLists = lists.data();
        if (!lists.empty()) {
            flagsInfo.pNext = &mutableInfo;
        }
        VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        info.pNext = bindingFlags ? &flagsInfo : nullptr;
        info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_DESCRIPTOR_BUFFER_BIT_EXT | extraFlags;
        info.bindingCount = static_cast<uint32_t>(bindings.size());
        info.pBindings = bindings.data();
        check(vk.createDescriptorSetLayout(device, &info, nullptr, &out),
              "vkCreateDescriptorSetLayout");
    };
    make({{0, VK_DESCRIPTOR_TYPE_SAMPLER, 128, compute, nullptr}}, {}, true, 0, set_layouts[0]);
    make({{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 4, compute, nullptr},
          {1, VK_DESCRIPTOR_TYPE_MUTABLE_EXT, 128, compute, nullptr}},
         {emptyList, fullList}, true, 0, set_layouts[1]);
    make({{0, VK_DESCRIPTOR_TYPE_MUTABLE_EXT, 128, compute, nullptr}}, {fullList}, true, 0,
         set_layouts[2]);
    make({{0, VK_DESCRIPTOR_TYPE_SAMPLER, 1, compute, &sampler}}, {}, false,
         VK_DESCRIPTOR_SET_LAYOUT_CREATE_EMBEDDED_IMMUTABLE_SAMPLERS_BIT_EXT, set_layouts[3]);

    // 24 bytes is the largest push in use, that of the first pass of the 14-pass model: two
    // addresses and two words.
    const VkPushConstantRange range{VK_SHADER_STAGE_COMPUTE_BIT, 0, 24};
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 4;
    layoutInfo.pSetLayouts = set_layouts.data();
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    check(vk.createPipelineLayout(device, &layoutInfo, nullptr, &pipeline_layout),
          "vkCreatePipelineLayout");
}

// Creates one compute pipeline and logs the time it took; the line logged beforehand names the
// shader in case the driver does not return. Module and pipeline go into owning lists, so the
// returned handle is a loan that lasts until release.
VkPipeline QualityContext::create_pipeline(const std::vector<uint32_t>& spirv, const char* name) {
    const auto start = std::chrono::steady_clock::now();
    log_line(std::string{"pipeline_enter name="} + name + " words=" +
             std::to_string(spirv.size()));
    VkShaderModuleCreateInfo moduleInfo{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    moduleInfo.codeSize = spirv.size() * 4;
    moduleInfo.pCode = spirv.data();
    VkShaderModule module = VK_NULL_HANDLE;
    check(vk.createShaderModule(device, &moduleInfo, nullptr, &module), name);
    adopt_resource(shader_modules, module,
                   [&](VkShaderModule m) { vk.destroyShaderModule(device, m, nullptr); });
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.flags = VK_PIPELINE_CREATE_DESCRIPTOR_BUFFER_BIT_EXT;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.layout = pipeline_layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result =
        vk.createComputePipelines(device, pipeline_cache, 1, &info, nullptr, &pipeline);
    // The handle is taken into ownership before the result is checked, so a pipeline returned
    // along with a failing code is still destroyed by release.
    if (pipeline != VK_NULL_HANDLE) {
        adopt_resource(owned_pipelines, pipeline,
                       [&](VkPipeline p) { vk.destroyPipeline(device, p, nullptr); });
    }
    check(result, name);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    log_line(std::string{"pipeline_complete name="} + name + " cpu_ms=" + fixed6(ms));
    return pipeline;
}

// Swaps in the first and last pipelines of another colour space and returns true when the choice
// changed. Variants are loaded on first use and kept, so frames still in flight keep their
// pipelines. If loading throws, pass_pipelines and color_space still describe the old choice.
bool QualityContext::set_color_space(ColorSpace space) {
    if (static_cast<uint32_t>(space) > 3) {
        throw std::invalid_argument("unknown color space");
    }
    if (space == color_space) {
        return false;
    }
    if (!general_layout) {
        throw std::invalid_argument("color variants require general model layout");
    }
    const uint32_t c = static_cast<uint32_t>(space);
    const char* suffix = fsr411 || native_mixed_dot ? ".spv" : ".portable.spv";
    for (int post = 0; post < 2; ++post) {
        // Two slots per colour space: value 2 uses slot 4 for the first pass and slot 5 for the
        // last.
        VkPipeline& slot = color_pipelines[2 * c + post];
        if (slot != VK_NULL_HANDLE) {
            continue;
        }
        // File numbers start at 1, so the last pass is pass-27 or pass-14 although its index is 26
        // or 13.
        const std::string file =
            std::string{post == 0 ? "pass-01" : (fsr411 ? "pass-27" : "pass-14")} + suffix;
        std::vector<uint32_t> words = read_spirv(colors_dir / color_space_name(space) / file);
        if (fsr411 && post == 0) {
            fsr4::guard_fsr411_prepass_quads(words);
        }
        slot = create_pipeline(words, color_space_name(space));
    }
    pass_pipelines[0] = color_pipelines[2 * c];
    pass_pipelines[fsr411 ? 26 : 13] = color_pipelines[2 * c + 1];
    color_space = space;
    return true;
}

uint64_t QualityContext::owned_allocation_bytes() const {
    uint64_t total = 0;
    for (const Buffer& b : buffers) {
        total += b.allocation_size;
    }
    for (const Image& i : images) {
        total += i.allocation_size;
    }
    for (const Frame& f : frames) {
        total += f.sampler_descriptors.allocation_size + f.image_descriptors.allocation_size +
                 f.buffer_descriptors.allocation_size + f.constants.allocation_size;
    }
    return total;
}

// Copes with a half-built context, since the constructor calls it after a failed build. It does
// not wait for the device, so the recorded frames must have finished before it runs.
void QualityContext::release() noexcept {
    if (device == VK_NULL_HANDLE || vk.destroyBuffer == nullptr) {
        return;
    }
    if (query_pool != VK_NULL_HANDLE) {
        std::array<Frame*, 8> order{};
        for (std::size_t i = 0; i < 8; ++i) {
            order[i] = &frames[i];
        }
        // Slots form a ring, so slot 0 may hold a newer frame than slot 7; sorting by frame number
        // keeps the profile lines in recording order. Slots without a pending result write
        // nothing.
        std::sort(order.begin(), order.end(),
                  [](const Frame* a, const Frame* b) { return a->number < b->number; });
        for (Frame* f : order) {
            collect_profile(*f);
        }
        if (profile_stream != nullptr) {
            std::fflush(profile_stream);
            std::fclose(profile_stream);
            profile_stream = nullptr;
        }
        vk.destroyQueryPool(device, query_pool, nullptr);
        query_pool = VK_NULL_HANDLE;
    }
    for (Frame& f : frames) {
        for (VkImageView v : f.views) {
            vk.destroyImageView(device, v, nullptr);
        }
        f.views.clear();
        if (f.event != VK_NULL_HANDLE) {
            vk.destroyEvent(device, f.event, nullptr);
            f.event = VK_NULL_HANDLE;
        }
        for (Buffer* b : {&f.sampler_descriptors, &f.image_descriptors, &f.buffer_descriptors,
                          &f.constants}) {
            destroy_buffer(vk, device, *b);
        }
    }
    // pass_pipelines and color_pipelines repeat handles from owned_pipelines, so destruction goes
    // through this one list and the other two are just emptied.
    for (VkPipeline p : owned_pipelines) {
        vk.destroyPipeline(device, p, nullptr);
    }
    owned_pipelines.clear();
    pass_pipelines.clear();
    color_pipelines = {};
    if (pipeline_cache != VK_NULL_HANDLE) {
        vk.destroyPipelineCache(device, pipeline_cache, nullptr);
        pipeline_cache = VK_NULL_HANDLE;
    }
    for (VkShaderModule m : shader_modules) {
        vk.destroyShaderModule(device, m, nullptr);
    }
    shader_modules.clear();
    if (pipeline_layout != VK_NULL_HANDLE) {
        vk.destroyPipelineLayout(device, pipeline_layout, nullptr);
        pipeline_layout = VK_NULL_HANDLE;
    }
    for (VkDescriptorSetLayout& l : set_layouts) {
        if (l != VK_NULL_HANDLE) {
            vk.destroyDescriptorSetLayout(device, l, nullptr);
            l = VK_NULL_HANDLE;
        }
    }
    if (sampler != VK_NULL_HANDLE) {
        vk.destroySampler(device, sampler, nullptr);
        sampler = VK_NULL_HANDLE;
    }
    for (Image& i : images) {
        destroy_image(vk, device, i);
    }
    for (Buffer& b : buffers) {
        destroy_buffer(vk, device, b);
    }
    if (profile_stream != nullptr) {
        std::fclose(profile_stream);
        profile_stream = nullptr;
    }
}

// ---- recording ----

uint64_t QualityContext::address_of(Buffer& buffer) {
    // 0 marks an address not asked for yet. A found one is cached, because it stays the same for
    // the life of the buffer.
    if (buffer.device_address == 0) {
        VkBufferDeviceAddressInfo info{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
        info.buffer = buffer.buffer;
        buffer.device_address = device_dispatch.getBufferDeviceAddress(device, &info);
        if (buffer.device_address == 0) {
            throw std::runtime_error(
                "FSR4VK_ERROR_MISSING_DEVICE_FEATURES: owned buffer returned a null device "
                "address; bufferDeviceAddress must be enabled");
        }
    }
    return buffer.device_address;
}

void QualityContext::write_descriptor(Buffer& target, uint64_t set, uint32_t index,
                                      const VkDescriptorGetInfoEXT& info, uint64_t size) {
    // The place is checked against the queried set size before anything is
    // written; the buffer was made exactly that size.
    const uint64_t offset = descriptor_layout.offset(set, index, size);
    // getDescriptor writes size bytes at the target, so the end of the descriptor has to lie
    // within the mapped buffer.
    if (target.mapped == nullptr || offset + size > target.size) {
        throw std::runtime_error("descriptor write exceeds queried layout size");
    }
    descriptor_dispatch->getDescriptor(device, &info, size,
                                       static_cast<unsigned char*>(target.mapped) + offset);
}

// Writes into set 1. The layout stored in a descriptor has to be the one the image is in when a
// shader uses it, so images used both ways get separate indexes, one per layout.
void QualityContext::write_image(Buffer& target, uint32_t index, VkImageView view, bool storage) {
    VkDescriptorImageInfo image{VK_NULL_HANDLE, view,
                                storage ? VK_IMAGE_LAYOUT_GENERAL
                                        : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorGetInfoEXT info{VK_STRUCTURE_TYPE_DESCRIPTOR_GET_INFO_EXT};
    if (storage) {
        info.type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        info.data.pStorageImage = &image;
    } else {
        info.type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        info.data.pSampledImage = &image;
    }
    write_descriptor(target, 1, index, info,
                     storage ? descriptor_layout.properties.storageImageDescriptorSize
                             : descriptor_layout.properties.sampledImageDescriptorSize);
}

// Makes a view just for images that arrive without one and stores it in the given Image. The view
// belongs to the frame slot, which destroys it on reuse or release, so it lasts as long as the
// device may use that frame.
VkImageView QualityContext::view_for(Frame& frame, Image& image) {
    if (image.view != VK_NULL_HANDLE || image.image == VK_NULL_HANDLE) {
        return image.view;
    }
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = image.image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = image.format;
    // A sampled view of a depth-stencil image may name just one aspect; depth is taken.
    const bool depth =
        image.format == VK_FORMAT_D32_SFLOAT || image.format == VK_FORMAT_D32_SFLOAT_S8_UINT;
    info.subresourceRange = {
        static_cast<VkImageAspectFlags>(depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT),
        0, 1, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    check(vk.createImageView(device, &info, nullptr, &view), "external image view");
    adopt_resource(frame.views, view,
                   [&](VkImageView v) { vk.destroyImageView(device, v, nullptr); });
    image.view = view;
    return view;
}

void QualityContext::barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from,
                             VkImageLayout to, VkPipelineStageFlags2 srcStage,
                             VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStage,
                             VkAccessFlags2 dstAccess) {
    const VkImageMemoryBarrier2 b =
        fsr4::image_barrier(image, from, to, srcStage, srcAccess, dstStage, dstAccess);
    VkDependencyInfo d{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    d.imageMemoryBarrierCount = 1;
    d.pImageMemoryBarriers = &b;
    device_dispatch.cmdPipelineBarrier2(cb, &d);
}

void QualityContext::bind_descriptor_buffers(VkCommandBuffer cb,
                                             const std::array<uint64_t, 3>& addresses) {
    fsr4::bind_buffers(cb, pipeline_layout, addresses,
                       descriptor_dispatch->cmdBindDescriptorBuffers,
                       descriptor_dispatch->cmdSetDescriptorBufferOffsets);
}

// Claims a slot, writes descriptors and constants, brings the images into their starting layouts,
// clears the scratch buffer, runs exposure and model, and sets the event. Layouts and history are
// tracked at recording time, so command buffers must be submitted in the order recorded, none left
// out. The images come by value, so views added here stay out of the caller's structures.
void QualityContext::record(VkCommandBuffer cb, Image color, Image depth, Image motionVectors,
                            Image exposure, Image output, OptimizedConstants constants) {
    Frame& slot = frames[frame_index];
    // The event tells whether the device has finished this slot. If so, the timings are read
    // before their queries are reused. If it is still unset, the ring is full and the call throws
    // before anything is recorded, so the caller can try again later.
    if (slot.in_flight) {
        const VkResult status = vk.getEventStatus(device, slot.event);
        if (status == VK_EVENT_SET) {
            collect_profile(slot);
            check(vk.resetEvent(device, slot.event), "vkResetEvent");
            slot.in_flight = false;
        } else if (status == VK_EVENT_RESET) {
            throw std::runtime_error("Quality context has eight frames still in flight");
        } else {
            throw std::runtime_error("vkGetEventStatus failed with " +
                                     fsr4vk::result_description(status));
        }
    }
    for (VkImageView v : slot.views) {
        vk.destroyImageView(device, v, nullptr);
    }
    slot.views.clear();
    // Slot 3 with 30 queries per frame starts at query 90.
    const uint32_t queryBase = queries_per_frame * static_cast<uint32_t>(frame_index);

    const Image hostExposure = exposure;
    // With the general layout the model reads exposure from the context's own image, which the
    // exposure pass fills. The host's exposure image then serves just as the source of the
    // external adapter.
    if (general_layout) {
        exposure = images[kExposurePair];
    }
    Image adapterSource = external_exposure ? hostExposure : exposure;
    for (Image* record : {&color, &depth, &motionVectors, &exposure, &output, &adapterSource}) {
        view_for(slot, *record);
    }
    Image& history0 = images[kHistory0];
    Image& intermediate = images[kIntermediate];
    Image& history1 = images[kHistory1];

    if (!slot.descriptors_written) {
        for (Buffer* b : {&slot.sampler_descriptors, &slot.image_descriptors,
                          &slot.buffer_descriptors}) {
            std::memset(b->mapped, 0, b->size);
        }
    }
    Buffer& set1 = slot.image_descriptors;
    // Image descriptors are rewritten for each frame, since the host may pass other images. The
    // histories appear as sampled images at 12 and 16 and as storage at 52 and 57; the
    // intermediate is storage at 3 and sampled at 72, matching the swap in history_to_post.
    write_image(set1, 3, intermediate.view, true);
    write_image(set1, 12, history0.view, false);
    write_image(set1, 13, motionVectors.view, false);
    write_image(set1, 14, depth.view, false);
    write_image(set1, 15, color.view, false);
    write_image(set1, 16, history1.view, false);
    write_image(set1, 29, exposure.view, false);
    write_image(set1, 52, history0.view, true);
    write_image(set1, 53, output.view, true);
    write_image(set1, 57, history1.view, true);
    write_image(set1, 66, color.view, false);
    write_image(set1, 72, intermediate.view, false);
    write_image(set1, 80, exposure.view, false);
    if (general_layout) {
        write_image(set1, 90, images[kExposureCounter].view, true);
        write_image(set1, 91, images[kExposureTiles].view, true);
        write_image(set1, 92, images[kExposurePair].view, true);
        // Index 93 is the input of the exposure pass: the host's exposure image with the adapter,
        // else the colour image.
        write_image(set1, 93, external_exposure ? adapterSource.view : color.view, false);
    }
    // The buffers in set 2 belong to the context and do not change, so one write per slot is
    // enough. The flag is set last, so an exception on the way leads to a full rewrite next time.
    if (!slot.descriptors_written) {
        const auto writeBuffer = [&](uint32_t index, Buffer& source) {
            VkDescriptorAddressInfoEXT address{VK_STRUCTURE_TYPE_DESCRIPTOR_ADDRESS_INFO_EXT};
            address.address = address_of(source);
            address.range = source.size;
            address.format = VK_FORMAT_UNDEFINED;
            VkDescriptorGetInfoEXT info{VK_STRUCTURE_TYPE_DESCRIPTOR_GET_INFO_EXT};
            info.type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            info.data.pStorageBuffer = &address;
            write_descriptor(slot.buffer_descriptors, 2, index, info,
                             descriptor_layout.storage_buffer_size);
        };
        Buffer& scratch = buffers[3];
        Buffer& initializers = buffers[4];
        writeBuffer(11, scratch);
        if (fsr411) {
            writeBuffer(62, scratch);
            writeBuffer(30, initializers);
        } else {
            for (uint32_t i : {20u, 22u, 24u, 26u, 28u, 30u, 34u, 38u, 42u, 46u, 48u, 50u, 62u}) {
                writeBuffer(i, scratch);
            }
            for (uint32_t i : {32u, 36u, 40u, 44u}) {
                writeBuffer(i, initializers);
            }
        }
        slot.descriptors_written = true;
    }

    // Two fields are overruled: the previous pre-exposure comes from the last recorded frame, and
    // the first frame is a reset because there is no history to read.
    constants.previousPreExposure = last_pre_exposure;
    constants.resetHistory = constants.resetHistory != 0 || !has_history ? 1u : 0u;
    auto* mapping = static_cast<unsigned char*>(slot.constants.mapped);
    // Layout of the 2048 bytes: the constants from 0, exposure parameters from 512, tensor sizes
    // or weights from 1024. The constants have to fit in 512 bytes, or the later writes overwrite
    // their end.
    std::memset(mapping, 0, 2048);
    std::memcpy(mapping, &constants, sizeof constants);
    const uint32_t renderW = constants.renderExtent[0];
    const uint32_t renderH = constants.renderExtent[1];
    if (general_layout) {
        const uint32_t larger = std::max(renderW, renderH);
        uint32_t mips = 0;
        if (larger >= 2) {
            // The number of halvings of the longer side: 1920 has a log2 of about 10.9, so 10;
            // 4096 and more give 12. Sides of 0 and 1 skip the logarithm and give 0.
            mips = std::min(static_cast<uint32_t>(std::floor(std::log2(static_cast<double>(larger)))),
                            12u);
        }
        // Same count as the groups of the internal exposure dispatch below: 1920x1080 gives 30 *
        // 17 = 510.
        const uint32_t tiles = fsr4::ceil_div(renderW, 64) * fsr4::ceil_div(renderH, 64);
        const float params[4] = {renderW != 0 ? 1.0f / static_cast<float>(renderW) : 0.0f,
                                 renderH != 0 ? 1.0f / static_cast<float>(renderH) : 0.0f,
                                 constants.preExposureValue, 0.0f};
        std::memcpy(mapping + 512, &mips, 4);
        std::memcpy(mapping + 516, &tiles, 4);
        std::memcpy(mapping + 528, params, 16);
    }
    if (fsr411) {
        // For 1920x1080 entry 7 has divisor 8 and holds 240, 135, 0, 0 at byte 1024 + 112 = 1136.
        const uint32_t w8 = fsr4::round8(constants.outputExtent[0]);
        const uint32_t h8 = fsr4::round8(constants.outputExtent[1]);
        for (std::size_t i = 0; i < fsr4::k411TensorDivisors.size(); ++i) {
            const uint32_t d = fsr4::k411TensorDivisors[i];
            const uint32_t entry[4] = {w8 / d, h8 / d, 0, 0};
            std::memcpy(mapping + 1024 + 16 * i, entry, 16);
        }
    } else {
        std::memcpy(mapping + 1024, weights.data(), 1024);
    }

    const VkPipelineStageFlags2 computeStage = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    // Later frames undo the swap history_to_post made in the previous frame, keeping the contents.
    // The barriers also make this frame wait for the previous frame's last pass to finish writing
    // the histories.
    if (has_history) {
        barrier(cb, history0.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                computeStage, VK_ACCESS_2_SHADER_WRITE_BIT, computeStage, VK_ACCESS_2_SHADER_READ_BIT);
        barrier(cb, history1.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                computeStage, VK_ACCESS_2_SHADER_WRITE_BIT, computeStage, VK_ACCESS_2_SHADER_READ_BIT);
        barrier(cb, intermediate.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_IMAGE_LAYOUT_GENERAL, computeStage, VK_ACCESS_2_SHADER_READ_BIT, computeStage,
                VK_ACCESS_2_SHADER_WRITE_BIT);
    } else {
        const VkClearColorValue zero{};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // On the first frame the images have no contents to keep, so they start from UNDEFINED and
        // are cleared to zero. Histories end up ready for sampling and the others in GENERAL, the
        // state the later steps start from; the exposure pair therefore needs no barrier of its
        // own on this frame.
        for (std::size_t i = 0; i < images.size(); ++i) {
            barrier(cb, images[i].image, VK_IMAGE_LAYOUT_UNDEFINED,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_NONE,
                    VK_ACCESS_2_NONE, VK_PIPELINE_STAGE_2_CLEAR_BIT,
                    VK_ACCESS_2_TRANSFER_WRITE_BIT);
            vk.cmdClearColorImage(cb, images[i].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero,
                                  1, &range);
            const bool history = i == kHistory0 || i == kHistory1;
            barrier(cb, images[i].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    history ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_GENERAL,
                    VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT, computeStage,
                    VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);
        }
    }

    // One scratch buffer serves the eight slots, so earlier work that may still use it has to
    // finish before the fill.
    fsr4::memory_barrier(cb, device_dispatch.cmdPipelineBarrier2,
                         VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                         VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                         VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    vk.cmdFillBuffer(cb, buffers[3].buffer, 0, VK_WHOLE_SIZE, 0);
    // Makes the zeros and the host's writes visible to the compute passes, including the reads the
    // device makes from descriptor buffers.
    fsr4::memory_barrier(cb, device_dispatch.cmdPipelineBarrier2,
                         VK_PIPELINE_STAGE_2_CLEAR_BIT | VK_PIPELINE_STAGE_2_HOST_BIT,
                         VK_ACCESS_2_TRANSFER_WRITE_BIT | VK_ACCESS_2_HOST_WRITE_BIT, computeStage,
                         VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT |
                             VK_ACCESS_2_DESCRIPTOR_BUFFER_READ_BIT_EXT);

    const std::array<uint64_t, 3> addresses = {address_of(slot.sampler_descriptors),
                                               address_of(slot.image_descriptors),
                                               address_of(slot.buffer_descriptors)};
    const uint64_t constantsAddress = address_of(slot.constants);

    if (general_layout) {
        Image& pair = images[kExposurePair];
        // The previous frame left the pair ready for sampling at the end of this block, so it goes
        // back to storage use here.
        if (has_history) {
            barrier(cb, pair.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                    VK_IMAGE_LAYOUT_GENERAL, computeStage, VK_ACCESS_2_SHADER_READ_BIT,
                    computeStage, VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);
        }
        fsr4::storage_barrier(cb, device_dispatch.cmdPipelineBarrier2);
        bind_descriptor_buffers(cb, addresses);
        vk.cmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pass_pipelines.back());
        const uint64_t parameters = constantsAddress + 512;
        // The internal shader receives the address of the parameters at byte 512 as low and high
        // words; the external one gets the reset flag in the first word instead. 90 and 93 are
        // descriptor indexes written above.
        const uint32_t push[4] = {external_exposure ? constants.resetHistory
                                                    : static_cast<uint32_t>(parameters),
                                  static_cast<uint32_t>(parameters >> 32), 90, 93};
        vk.cmdPushConstants(cb, pipeline_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 16, push);
        if (query_pool != VK_NULL_HANDLE) {
            // Queries must be reset before they are written again; this covers the slot's whole
            // range, the model passes included.
            vk.cmdResetQueryPool(cb, query_pool, queryBase, queries_per_frame);
            fsr4::timestamp(cb, device_dispatch.cmdWriteTimestamp2, query_pool, queryBase);
        }
        if (external_exposure) {
            vk.cmdDispatch(cb, 1, 1, 1);
        } else {
            vk.cmdDispatch(cb, fsr4::ceil_div(renderW, 64), fsr4::ceil_div(renderH, 64), 1);
        }
        fsr4::timestamp(cb, device_dispatch.cmdWriteTimestamp2, query_pool, queryBase + 1);
        barrier(cb, pair.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                computeStage, VK_ACCESS_2_SHADER_WRITE_BIT, computeStage,
                VK_ACCESS_2_SHADER_READ_BIT);
    } else if (query_pool != VK_NULL_HANDLE) {
        // Without an exposure pass the model's first timestamp is the slot's first query, so the
        // reset stands alone here.
        vk.cmdResetQueryPool(cb, query_pool, queryBase, queries_per_frame);
    }

    const fsr4::PassFunctions passFunctions{vk.cmdBindPipeline, vk.cmdPushConstants,
                                            vk.cmdDispatch};
    const fsr4vk::DescriptorDispatch& dd = *descriptor_dispatch;
    if (fsr411) {
        // The span leaves out the exposure pipeline at the end of the list, since both recorders
        // insist on the exact count. The first two queries of the slot belong to the exposure
        // pass, so the model starts at 2.
        fsr4::record_fsr411_frame(
            cb, pipeline_layout, std::span<const VkPipeline>(pass_pipelines.data(), 27), addresses,
            constantsAddress, history0.image, history1.image, intermediate.image,
            dd.cmdBindDescriptorBuffers, dd.cmdSetDescriptorBufferOffsets,
            dd.cmdBindDescriptorBufferEmbeddedSamplers, query_pool, queryBase + 2,
            constants.outputExtent[0], constants.outputExtent[1], model_size[0], model_size[1],
            device_dispatch.cmdPipelineBarrier2, device_dispatch.cmdWriteTimestamp2, passFunctions);
    } else {
        fsr4::record_quality_frame(
            cb, pipeline_layout, std::span<const VkPipeline>(pass_pipelines.data(), 14), addresses,
            constantsAddress, history0.image, history1.image, intermediate.image,
            dd.cmdBindDescriptorBuffers, dd.cmdSetDescriptorBufferOffsets,
            dd.cmdBindDescriptorBufferEmbeddedSamplers, query_pool,
            general_layout ? queryBase + 2 : queryBase, constants.outputExtent[0],
            constants.outputExtent[1], device_dispatch.cmdPipelineBarrier2,
            device_dispatch.cmdWriteTimestamp2, passFunctions);
    }

    // The source scope takes in all earlier commands, so the event is set when the whole frame is
    // done, which is what lets the slot be reused.
    VkMemoryBarrier2 done{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    done.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    done.srcAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    VkDependencyInfo doneInfo{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    doneInfo.memoryBarrierCount = 1;
    doneInfo.pMemoryBarriers = &done;
    device_dispatch.cmdSetEvent2(cb, slot.event, &doneInfo);

    // An exception before this point leaves the slot index, frame number and history flag as they
    // were. Sizes and colour space are copied into the slot, because the context may have moved on
    // by the time the timings are read.
    slot.in_flight = true;
    slot.profile_pending = query_pool != VK_NULL_HANDLE;
    slot.query_base = queryBase;
    slot.output_size[0] = constants.outputExtent[0];
    slot.output_size[1] = constants.outputExtent[1];
    slot.render_size[0] = renderW;
    slot.render_size[1] = renderH;
    slot.color_space = static_cast<uint32_t>(color_space);
    slot.number = frame_counter++;
    last_query_base = queryBase;
    frame_index = (frame_index + 1) % 8;
    has_history = true;
    last_pre_exposure = constants.preExposureValue;
}

// Writes one JSON line for a finished frame. The pending flag is cleared first, so a frame is
// reported at most once even if a later step fails. Exceptions are swallowed, because release,
// itself noexcept, calls this.
void QualityContext::collect_profile(Frame& frame) noexcept {
    try {
        if (query_pool == VK_NULL_HANDLE || !frame.profile_pending) {
            return;
        }
        frame.profile_pending = false;
        uint64_t stamps[56]{};
        // No wait flag is given: results that are not ready come back as a code other than
        // VK_SUCCESS, and the line then has available false and passes null.
        const VkResult result =
            vk.getQueryPoolResults(device, query_pool, frame.query_base, queries_per_frame,
                                   sizeof stamps, stamps, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
        if (profile_stream == nullptr) {
            return;
        }
        const auto number = [](double v) {
            char text[64];
            std::snprintf(text, sizeof text, "%.12g", v);
            return std::string{text};
        };
        std::string line = "{\"schema\":2,\"frame\":" + std::to_string(frame.number) +
                           ",\"model\":\"" + (fsr411 ? "4.1.1" : "4.0.2") + "\",\"backend\":\"" +
                           (native_mixed_dot ? "native-mixed-dot" : "portable-int8") +
                           "\",\"preset\":\"" + preset + "\",\"color\":\"" +
                           color_space_name(static_cast<ColorSpace>(frame.color_space)) +
                           "\",\"render_size\":[" + std::to_string(frame.render_size[0]) + "," +
                           std::to_string(frame.render_size[1]) + "],\"output_size\":[" +
                           std::to_string(frame.output_size[0]) + "," +
                           std::to_string(frame.output_size[1]) +
                           "],\"queue_family\":" + std::to_string(queue_family) +
                           ",\"timestamp_valid_bits\":" + std::to_string(timestamp_valid_bits) +
                           ",\"timestamp_period_ns\":" + number(timestamp_period_ns) +
                           ",\"vk_result\":" + std::to_string(static_cast<int32_t>(result)) +
                           ",\"available\":" + (result == VK_SUCCESS ? "true" : "false") +
                           ",\"passes\":";
        if (result != VK_SUCCESS) {
            line += "null";
        } else {
            // Shifting a 64-bit value by 64 is undefined, so full width is a case of its own. The
            // mask keeps the difference right when the counter wraps: with 36 valid bits, a start
            // 10 ticks before the wrap and an end at 5 give 15.
            const uint64_t mask = timestamp_valid_bits >= 64
                                      ? ~uint64_t{0}
                                      : (uint64_t{1} << timestamp_valid_bits) - 1;
            line += "{";
            // Pair 0 is the exposure pass when there is one, so model names are found one position
            // lower: pair 1 is pre. 30 queries make 15 pairs.
            for (uint32_t i = 0; i < queries_per_frame / 2; ++i) {
                const char* name = nullptr;
                if (i == 0) {
                    name = general_layout ? "auto_exposure" : "pre";
                } else if (fsr411) {
                    name = fsr4::k411PassNames[i - 1];
                } else {
                    name = fsr4::kQualityPasses[general_layout ? i - 1 : i].name;
                }
                // Ticks times nanoseconds per tick, then to milliseconds: 2000000 ticks at 1 ns
                // are 2 ms.
                const double ms = static_cast<double>((stamps[2 * i + 1] - stamps[2 * i]) & mask) *
                                  timestamp_period_ns / 1000000.0;
                line += std::string{i == 0 ? "" : ","} + "\"" + name + "\":" + number(ms);
            }
            line += "}";
        }
        line += "}\n";
        // The line is complete before it is written, so an exception while building it leaves no
        // partial record. It may stay in the stream's buffer until release flushes it.
        std::fputs(line.c_str(), profile_stream);
    } catch (...) {
    }
}

} // namespace fsr4core
