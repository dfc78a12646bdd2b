// FSR 4.1.1 replayed from its captured passes: per-variant loading with a
// SPIR-V reflection of binding names, entry point and local size, the
// model's images and buffers, the three constant blocks in a ring of eight
// frame slots, and the recording of the passes with push descriptors.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/upscaling/fsr4/int8/asset_files.h"
#include "gpu/upscaling/fsr4/replay411/fsr411_reflect.h"
#include "gpu/upscaling/fsr4/replay411/fsr411_upscaler.h"
#include "platform/environment.h"

namespace Fsr411 {

// Records the network's compute passes into the caller's command buffer. Record validates the
// sizes, rebuilds all size-dependent objects through Create when the variant or output size
// changes, then fills one slot of constants and records the passes. Shader resources are matched
// by name: LoadPass refuses names that Resolve does not know, and RecordPasses uses the same
// lookup to choose what to push. The order of this array is the execution order, and the index
// into it also selects the shader file, the entry in `passes` and the profile total.
const char* const kPasses[29] = {
    "spd",         "prepass",    "pass0_post",  "pass1",       "pass1_post", "pass2",
    "pass2_post",  "pass3",      "pass3_post",  "pass4",       "pass4_post", "pass5",
    "pass5_post",  "pass6",      "pass6_post",  "pass7",       "pass7_post", "pass8",
    "pass8_post",  "pass9",      "pass9_post",  "pass10",      "pass10_post", "pass11",
    "pass11_post", "pass12",     "pass12_post", "postpass",    "rcas"};

namespace {

// Right shift applied to the padded output size for the numbered passes without "_post". For pass3
// at 3840x2160 the level is 2, so it covers 960x540.
constexpr std::uint32_t kRunLevel[13] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 2, 2, 1};
// The same for the "_post" passes. The two tables differ where the resolution changes between a
// pass and its post step: pass 9 runs at level 3 but its post step at level 2.
constexpr std::uint32_t kPostLevel[13] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 1, 1};
// Shift for each of the 17 size entries that Create writes to the tensor buffer. Their number must
// agree with the loop there and with the 272 bytes bound in RecordPasses, which is 17 entries of
// 16 bytes.
constexpr std::uint32_t kShift[17] = {1, 0, 1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 1, 1, 0, 0, 0};
constexpr std::uint32_t PASS_COUNT = 29;
// A slot comes round again after eight recorded frames, and its constants are overwritten by the
// CPU at record time. The GPU must therefore be done with a frame before the eighth one after it
// is recorded.
constexpr std::uint32_t RING = 8;
// One start stamp plus one stamp after each of the 29 passes.
constexpr std::uint32_t QUERIES_PER_SLOT = 30;
constexpr std::size_t INITIALIZER_BYTES = 131072;
constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;

// The order is also the row order of `image_table` in Create, so a new id needs a row at the same
// place. IMG_FIXED_EXPOSURE has no shader name of its own and is reached through
// Source::AutoExposureRead.
enum ImageId { IMG_RECURRENT, IMG_HISTORY, IMG_REPROJECTED, IMG_RCAS_INPUT, IMG_AUTO_EXPOSURE,
               IMG_FIXED_EXPOSURE, IMG_SPD_COUNTER, IMG_SPD_MIP, IMG_COUNT };
enum BufferId { BUF_SCRATCH, BUF_INITIALIZER, BUF_STAGING, BUF_CONSTANTS, BUF_TENSORS,
                BUF_COUNT };

/// What a binding name resolves to.
enum class Source { FrameColour, FrameDepth, FrameMotion, FrameOutput, MlsrOutput, Image,
                    AutoExposureRead, Buffer, Constants, Tensors, Unknown };

struct Resolved {
    Source source = Source::Unknown;
    std::uint32_t index = 0;  ///< image, buffer or constant block
};

// Exact match on the name that reflection returns. Read and write names such as r_recurrent_0 and
// rw_recurrent_0 lead to the same image, which is how one pass hands data to another. A name not
// in the table gives Source::Unknown. For constants the index is the block's position within a
// ring slot.
Resolved Resolve(const std::string& name) {
    static const struct {
        const char* name;
        Source source;
        std::uint32_t index;
    } table[] = {
        {"r_input_color", Source::FrameColour, 0},
        {"r_depth", Source::FrameDepth, 0},
        {"r_velocity", Source::FrameMotion, 0},
        {"rw_rcas_output", Source::FrameOutput, 0},
        {"rw_mlsr_output_color", Source::MlsrOutput, 0},
        {"r_recurrent_0", Source::Image, IMG_RECURRENT},
        {"rw_recurrent_0", Source::Image, IMG_RECURRENT},
        {"r_history_color", Source::Image, IMG_HISTORY},
        {"rw_history_color", Source::Image, IMG_HISTORY},
        {"r_reprojected_color", Source::Image, IMG_REPROJECTED},
        {"rw_reprojected_color", Source::Image, IMG_REPROJECTED},
        {"r_rcas_input", Source::Image, IMG_RCAS_INPUT},
        {"rw_auto_exposure_texture", Source::Image, IMG_AUTO_EXPOSURE},
        {"r_auto_exposure_texture", Source::AutoExposureRead, 0},
        {"rw_spd_global_atomic", Source::Image, IMG_SPD_COUNTER},
        {"rw_autoexp_mip_5", Source::Image, IMG_SPD_MIP},
        {"ScratchBuffer", Source::Buffer, BUF_SCRATCH},
        {"InitializerBuffer", Source::Buffer, BUF_INITIALIZER},
        {"MLSR_Optimized_Constants", Source::Constants, 0},
        {"AutoExposureSPDConstants", Source::Constants, 1},
        {"cbRCAS", Source::Constants, 2},
        {"CsTensorSizes", Source::Tensors, 0},
    };
    for (const auto& row : table) {
        if (name == row.name) {
            return {row.source, row.index};
        }
    }
    return {};
}

// Decides both the descriptor type LoadPass accepts and whether RecordPasses fills pImageInfo or
// pBufferInfo. A new image source must be listed here, or its write would be given a buffer info.
bool IsImageSource(Source s) {
    return s == Source::FrameColour || s == Source::FrameDepth || s == Source::FrameMotion ||
           s == Source::FrameOutput || s == Source::MlsrOutput || s == Source::Image ||
           s == Source::AutoExposureRead;
}

// Copies the bytes, since reading a float through an integer pointer would break the aliasing
// rules.
std::uint32_t FloatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

/// IEEE half precision rounded to nearest even; below the half range ±0,
/// above it ±infinity.
std::uint16_t HalfNearestEven(float value) {
    const std::uint32_t bits = FloatBits(value);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    // Moves the exponent from the float bias of 127 to the half bias of 15: 1.0 has 127 stored and
    // ends up with 15.
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFF;
    // Infinity keeps an empty mantissa. A NaN gets the top mantissa bit, so it cannot turn into
    // infinity when its low bits are dropped.
    if (((bits >> 23) & 0xFF) == 0xFF) {
        return static_cast<std::uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
    }
    // Magnitudes below 2^-14 land here, including those a half could still hold as subnormals.
    if (exponent <= 0) {
        return sign;
    }
    std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
    const std::uint32_t rest = mantissa & 0x1FFF;
    // Rounds on the 13 dropped bits, a tie going to the even neighbour. The increment may carry
    // into the exponent, which is the right result: float bits 0x3F7FF000 give 0x3BFF with a tie,
    // and become 0x3C00, which is 1.0.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1) != 0)) {
        ++half;
    }
    // Catches both exponents that were too large from the start and a carry out of the largest
    // finite half: 65520 gives 0x7BFF, rounds up to 0x7C00 and becomes infinity.
    if (half >= 0x7C00) {
        return static_cast<std::uint16_t>(sign | 0x7C00);
    }
    return static_cast<std::uint16_t>(sign | half);
}

// Rounds up, so a partly covered group still counts: 1080 by 64 gives 17. `b` must not be 0.
std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) { return (a + b - 1) / b; }

// Read once, in the constructor. Everything after that tests `query_pool`, so changing the
// variable later has no effect on an existing upscaler.
bool ProfileSwitch() {
    return Platform::Environment::Bit("QM_FSR4_PROFILE", false);
}

} // namespace

// Holds all Vulkan objects and the per-frame state. A handle is null unless it is owned, and this
// lets Destroy clean up after a Create that stopped at any step.
struct Upscaler::Impl {
    using Binding = ReflectedBinding;
    struct Pass : ReflectedPass {
        VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkPipeline pipeline = VK_NULL_HANDLE;
        std::uint32_t dispatch[2] = {0, 0};  ///< for the loaded output size; spd at record time
    };
    struct Img {
        VkImage image = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
    };
    struct Buf {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkDeviceSize size = 0;
        void* mapped = nullptr;
    };

    VkPhysicalDevice physical_device;
    VkDevice device;
    std::string folder;
    std::string error;
    VkPhysicalDeviceMemoryProperties memory{};
    // Distance between constant blocks. It is at least the device's minimum uniform offset
    // alignment, and at 256 or more it has room for the largest block of 104 bytes.
    VkDeviceSize align = 256;
    PFN_vkCmdPushDescriptorSetKHR push = nullptr;
    std::string variant;
    std::uint32_t width = 0, height = 0;
    // `created` is set once Create has finished every step. `uploaded` is set once the initial
    // clears and copies have been recorded, which needs a command buffer and so happens in Record.
    bool created = false, uploaded = false;
    Pass passes[PASS_COUNT];
    VkSampler sampler = VK_NULL_HANDLE;
    Img images[IMG_COUNT];
    Buf buffers[BUF_COUNT];
    std::vector<std::uint8_t> initializer;
    // The float's bits, as they go into the constant block. It is 0 after Create, so the first
    // frame sees a previous pre-exposure of 0.
    std::uint32_t previous_pre_exposure = 0;
    std::uint64_t frame_counter = 0;
    VkQueryPool query_pool = VK_NULL_HANDLE;
    float timestamp_period = 1;
    // Number of passes stamped in each slot, without the start stamp. 0 means the slot has nothing
    // to collect.
    std::uint32_t slot_stamps[RING] = {};
    // Which pass each stamp belongs to. It is needed because a skipped spd or rcas pass writes no
    // stamp, so stamp position and pass index can differ.
    std::uint32_t slot_passes[RING][PASS_COUNT] = {};
    double pass_ms[PASS_COUNT] = {};
    std::uint64_t profiled_frames = 0;

    Impl(VkPhysicalDevice physical, VkDevice dev, std::string dir)
        : physical_device{physical}, device{dev}, folder{std::move(dir)} {
        vkGetPhysicalDeviceMemoryProperties(physical_device, &memory);
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(physical_device, &properties);
        align = std::max<VkDeviceSize>(properties.limits.minUniformBufferOffsetAlignment, 256);
        timestamp_period = properties.limits.timestampPeriod;
        // Stays null when the device does not offer the extension function; Create reports that as
        // an error, since a constructor here has no way to return one.
        push = reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(
            vkGetDeviceProcAddr(device, "vkCmdPushDescriptorSetKHR"));
        if (ProfileSwitch()) {
            VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
            info.queryType = VK_QUERY_TYPE_TIMESTAMP;
            info.queryCount = QUERIES_PER_SLOT * RING;
            // Profiling is optional: if the pool cannot be made, the upscaler runs on without
            // timing.
            if (vkCreateQueryPool(device, &info, nullptr, &query_pool) != VK_SUCCESS) {
                query_pool = VK_NULL_HANDLE;
            }
        }
    }

    ~Impl() {
        Destroy();
        if (query_pool != VK_NULL_HANDLE) {
            vkDestroyQueryPool(device, query_pool, nullptr);
        }
    }

    std::string PassPath(std::uint32_t i) const {
        return folder + "/" + variant + "/" + kPasses[i] + ".spv";
    }

    // Releases everything that depends on the variant or size and resets the fields, so a second
    // call does nothing. Views go before their images, and images and buffers before their memory.
    // It does not wait for the device, so work that uses these objects must be complete. The query
    // pool survives, as it does not depend on the variant.
    void Destroy() {
        for (Pass& p : passes) {
            if (p.pipeline != VK_NULL_HANDLE) {
                vkDestroyPipeline(device, p.pipeline, nullptr);
            }
            if (p.layout != VK_NULL_HANDLE) {
                vkDestroyPipelineLayout(device, p.layout, nullptr);
            }
            if (p.set_layout != VK_NULL_HANDLE) {
                vkDestroyDescriptorSetLayout(device, p.set_layout, nullptr);
            }
            p = Pass{};
        }
        if (sampler != VK_NULL_HANDLE) {
            vkDestroySampler(device, sampler, nullptr);
            sampler = VK_NULL_HANDLE;
        }
        for (Img& img : images) {
            if (img.view != VK_NULL_HANDLE) {
                vkDestroyImageView(device, img.view, nullptr);
            }
            if (img.image != VK_NULL_HANDLE) {
                vkDestroyImage(device, img.image, nullptr);
            }
            if (img.memory != VK_NULL_HANDLE) {
                vkFreeMemory(device, img.memory, nullptr);
            }
            img = Img{};
        }
        for (Buf& buf : buffers) {
            if (buf.mapped != nullptr) {
                vkUnmapMemory(device, buf.memory);
            }
            if (buf.buffer != VK_NULL_HANDLE) {
                vkDestroyBuffer(device, buf.buffer, nullptr);
            }
            if (buf.memory != VK_NULL_HANDLE) {
                vkFreeMemory(device, buf.memory, nullptr);
            }
            buf = Buf{};
        }
        // Stamps not yet collected are dropped, so the first frames after a rebuild are not mixed
        // with timings of the old size.
        std::fill(std::begin(slot_stamps), std::end(slot_stamps), 0u);
        created = false;
        uploaded = false;
        variant.clear();
        width = height = 0;
    }

    // Returns the first memory type that the resource allows and that has all requested flags, or
    // -1. Bit i of `allowed` stands for type i.
    std::int32_t MemoryType(std::uint32_t allowed, VkMemoryPropertyFlags flags) const {
        for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
            if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & flags) == flags) {
                return static_cast<std::int32_t>(i);
            }
        }
        return -1;
    }

    // Creates the image, its device-local memory and a view. On failure the handles made so far
    // stay in `img`, and Destroy frees them later. Transfer-destination usage is needed by the
    // clears in Upload; sampled and storage usage are both set because one pass writes an image
    // that another reads.
    bool MakeImage(Img& img, VkFormat format, std::uint32_t w, std::uint32_t h) {
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {w, h, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                     VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
        if (vkCreateImage(device, &info, nullptr, &img.image) != VK_SUCCESS) {
            img.image = VK_NULL_HANDLE;
            error = "image creation failed";
            return false;
        }
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(device, img.image, &req);
        const std::int32_t type = MemoryType(req.memoryTypeBits,
                                             VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
        if (type < 0) {
            error = "no memory type";
            return false;
        }
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocate.allocationSize = req.size;
        allocate.memoryTypeIndex = static_cast<std::uint32_t>(type);
        if (vkAllocateMemory(device, &allocate, nullptr, &img.memory) != VK_SUCCESS) {
            img.memory = VK_NULL_HANDLE;
            error = "out of memory";
            return false;
        }
        if (vkBindImageMemory(device, img.image, img.memory, 0) != VK_SUCCESS) {
            return false;
        }
        VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        view.image = img.image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = format;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (vkCreateImageView(device, &view, nullptr, &img.view) != VK_SUCCESS) {
            img.view = VK_NULL_HANDLE;
            error = "image view creation failed";
            return false;
        }
        return true;
    }

    // Works like MakeImage. Host-visible buffers are also coherent and stay mapped until Destroy,
    // so the CPU can write them with a plain memcpy and no flush.
    bool MakeBuffer(Buf& buf, VkDeviceSize size, VkBufferUsageFlags usage, bool host_visible) {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = size;
        info.usage = usage;
        if (vkCreateBuffer(device, &info, nullptr, &buf.buffer) != VK_SUCCESS) {
            buf.buffer = VK_NULL_HANDLE;
            error = "buffer creation failed";
            return false;
        }
        // Kept for RecordPasses, which binds storage buffers over this size. The allocation itself
        // may be larger.
        buf.size = size;
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(device, buf.buffer, &req);
        const VkMemoryPropertyFlags flags =
            host_visible ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                         : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        const std::int32_t type = MemoryType(req.memoryTypeBits, flags);
        if (type < 0) {
            error = "no memory type";
            return false;
        }
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        allocate.allocationSize = req.size;
        allocate.memoryTypeIndex = static_cast<std::uint32_t>(type);
        if (vkAllocateMemory(device, &allocate, nullptr, &buf.memory) != VK_SUCCESS) {
            buf.memory = VK_NULL_HANDLE;
            error = "out of memory";
            return false;
        }
        if (vkBindBufferMemory(device, buf.buffer, buf.memory, 0) != VK_SUCCESS) {
            return false;
        }
        if (host_visible &&
            vkMapMemory(device, buf.memory, 0, VK_WHOLE_SIZE, 0, &buf.mapped) != VK_SUCCESS) {
            buf.mapped = nullptr;
            error = "map failed";
            return false;
        }
        return true;
    }

    // Turns one shader file into a pipeline: read, reflect, check every resource name, then build
    // the layouts from the reflected bindings. It needs `variant` and `sampler` to be set already,
    // and leaves partly built objects in `passes[i]` for Destroy.
    bool LoadPass(std::uint32_t i) {
        const std::string path = PassPath(i);
        std::vector<std::uint8_t> bytes;
        const auto read = Fsr4Assets::ReadFile(
            folder, {variant, std::string{kPasses[i]} + ".spv"}, Fsr4Assets::MAX_SPIRV_BYTES, bytes);
        if (read != Fsr4Assets::ReadResult::Ok || bytes.size() % 4 != 0) {
            error = "missing " + path + " (tools/ploverkit: capture and extract the FSR 4.1.1 assets)";
            return false;
        }
        std::vector<std::uint32_t> code(bytes.size() / 4);
        std::memcpy(code.data(), bytes.data(), bytes.size());
        // The size is tested first so that `code[0]` is not read from an empty vector. With the
        // multiple-of-4 check above, at least five words remain from here on.
        if (bytes.size() <= 16 || code[0] != SPIRV_MAGIC) {
            error = "not SPIR-V";
            return false;
        }
        Pass& pass = passes[i];
        // Five words are a header with no instructions, which can hold no entry point. ReflectPass
        // gets at least six.
        if (code.size() > 5) {
            if (!ReflectPass(code.data(), code.size(), path, pass, error)) {
                return false;
            }
            for (const Binding& b : pass.bindings) {
                const VkDescriptorType type = b.type;
                const std::string& name = b.name;
                // Samplers are exempt from the name check, because every sampler binding gets the
                // one linear clamping sampler whatever its name.
                if (type != VK_DESCRIPTOR_TYPE_SAMPLER) {
                    // Every name must be one this upscaler binds, with a matching
                    // kind of descriptor: a module that asks for anything else is
                    // refused before any of it is recorded.
                    const Resolved r = Resolve(name);
                    const bool image = type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE ||
                                       type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                    // Image sources take sampled or storage images, the scratch and initializer
                    // buffers take storage buffers, and constants and tensor sizes take uniform
                    // buffers. Texel buffers, which reflection can report, fit none of these and
                    // are refused.
                    const bool fits =
                        r.source == Source::Unknown ? false
                        : IsImageSource(r.source)   ? image
                        : r.source == Source::Buffer
                            ? type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER
                            : type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
                    if (r.source == Source::Unknown) {
                        error = path + ": unknown resource " + name;
                        return false;
                    }
                    if (!fits) {
                        error = path + ": resource " + name + " has the wrong descriptor type";
                        return false;
                    }
                }
            }
        } else {
            error = path + ": no compute entry point";
            return false;
        }
        if (!Fsr4Assets::ValidSpirv(code.data(), code.size())) {
            error = path + ": invalid SPIR-V";
            return false;
        }
        std::vector<VkDescriptorSetLayoutBinding> layout;
        for (const Binding& b : pass.bindings) {
            VkDescriptorSetLayoutBinding lb{};
            lb.binding = b.binding;
            lb.descriptorType = b.type;
            lb.descriptorCount = 1;
            lb.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
            // The sampler is baked into the layout, so RecordPasses writes no descriptor for it.
            // Create must therefore make the sampler before it loads the first pass.
            lb.pImmutableSamplers = b.type == VK_DESCRIPTOR_TYPE_SAMPLER ? &sampler : nullptr;
            layout.push_back(lb);
        }
        VkDescriptorSetLayoutCreateInfo set{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        // With push descriptors the bindings are written straight into the command buffer, so
        // there is no descriptor pool and no set to keep alive per frame.
        set.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
        set.bindingCount = static_cast<std::uint32_t>(layout.size());
        set.pBindings = layout.data();
        VkShaderModule module = VK_NULL_HANDLE;
        VkShaderModuleCreateInfo sm{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        sm.codeSize = bytes.size();
        sm.pCode = code.data();
        bool ok = vkCreateDescriptorSetLayout(device, &set, nullptr, &pass.set_layout) == VK_SUCCESS;
        if (ok) {
            VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
            pl.setLayoutCount = 1;
            pl.pSetLayouts = &pass.set_layout;
            ok = vkCreatePipelineLayout(device, &pl, nullptr, &pass.layout) == VK_SUCCESS;
        } else {
            pass.set_layout = VK_NULL_HANDLE;
        }
        if (!ok || vkCreateShaderModule(device, &sm, nullptr, &module) != VK_SUCCESS) {
            error = path + ": layout or module creation failed";
            return false;
        }
        VkComputePipelineCreateInfo cp{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        cp.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        cp.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        cp.stage.module = module;
        cp.stage.pName = pass.entry.c_str();
        cp.layout = pass.layout;
        const VkResult result =
            vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &cp, nullptr, &pass.pipeline);
        // A pipeline does not need its shader module once creation has returned, so it is released
        // here on success and failure alike.
        vkDestroyShaderModule(device, module, nullptr);
        if (result != VK_SUCCESS) {
            pass.pipeline = VK_NULL_HANDLE;
            error = path + ": pipeline creation failed (" + std::to_string(result) + ")";
            return false;
        }
        return true;
    }

    /// The dispatch size of pass i for the loaded output size (spd: 0, set per frame).
    void DispatchSize(std::uint32_t i, bool large, std::uint32_t out[2]) const {
        // The output size rounded up to a multiple of 8, so that the shifts of up to 3 levels
        // divide evenly: 1366 becomes 1368.
        const std::uint32_t PW = (width + 7) / 8 * 8, PH = (height + 7) / 8 * 8;
        const std::uint32_t TW = large ? 3840 : 1920, TH = large ? 2160 : 1080;
        const std::string name = kPasses[i];
        out[0] = out[1] = 0;
        // Only a non-zero placeholder that passes the check in Create. RecordPasses replaces it
        // with a count based on the render size, which can change from frame to frame.
        if (name == "spd") {
            out[0] = out[1] = 1;
        } else if (name == "prepass" || name == "rcas") {
            out[0] = CeilDiv(PW, 16);
            out[1] = CeilDiv(PH, 16);
        } else if (name == "postpass") {
            out[0] = CeilDiv(PW, 32);
            out[1] = CeilDiv(PH, 32);
        } else {
            // Skips the four letters of "pass"; atoi stops at the underscore, so "pass12_post"
            // gives 12. The names that do not start with "pass" were handled above.
            const std::uint32_t n = static_cast<std::uint32_t>(std::atoi(name.c_str() + 4));
            if (name.find("_post") == std::string::npos) {
                const std::uint32_t L = kRunLevel[n];
                // Groups of 64 across and one per row down: pass1 at 1920x1080 has level 1 and
                // gets 15 x 540.
                out[0] = CeilDiv(PW >> L, 64);
                out[1] = PH >> L;
            } else {
                const std::uint32_t L = n == 0 ? 1 : kPostLevel[n];
                const std::uint32_t a = PW >> L, b = PH >> L;
                // Between 1 and 5 extra columns, depending on the room left up to the variant's
                // full width. The subtraction cannot wrap, because Record picks `large` so that
                // the padded width never exceeds TW.
                const std::uint32_t c = std::min((TW >> L) - a + 1, 5u);
                const std::uint32_t e = b == (TH >> L) + 1 ? 0 : a + c + 1;
                // The post passes run as one flat list of items, split into groups of the shader's
                // own local size. At 1920x1080 and level 1, a is 960, b is 540, c is 1 and e is
                // 962, so the total is 540 + 962 + 540 + 962 = 3004. With a local size of 64 that
                // would be 47 groups.
                const std::uint64_t total =
                    std::uint64_t{b} + (a + c + 1) + std::uint64_t{c} * b + e;
                out[0] = static_cast<std::uint32_t>((total + passes[i].local[0] - 1) /
                                                    passes[i].local[0]);
                out[1] = 1;
            }
        }
    }

    // Builds everything for one variant and output size. The name and size are stored first
    // because PassPath, LoadPass and DispatchSize read them. A false return leaves a partial state
    // with `created` still false, which Record then clears.
    bool Create(const std::string& name, std::uint32_t w, std::uint32_t h, bool large) {
        Destroy();
        if (push == nullptr) {
            error = "VK_KHR_push_descriptor is required";
            return false;
        }
        variant = name;
        width = w;
        height = h;
        VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        info.magFilter = VK_FILTER_LINEAR;
        info.minFilter = VK_FILTER_LINEAR;
        info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
        info.addressModeU = info.addressModeV = info.addressModeW =
            VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        info.maxLod = 1000.0f;
        if (vkCreateSampler(device, &info, nullptr, &sampler) != VK_SUCCESS) {
            sampler = VK_NULL_HANDLE;
            error = "sampler creation failed";
            return false;
        }
        for (std::uint32_t i = 0; i < PASS_COUNT; ++i) {
            if (!LoadPass(i)) {
                return false;
            }
            DispatchSize(i, large, passes[i].dispatch);
            if (passes[i].dispatch[0] == 0 || passes[i].dispatch[1] == 0) {
                error = PassPath(i) + ": dispatch size 0";
                return false;
            }
        }
        const auto read = Fsr4Assets::ReadFile(folder, {variant, "initializer.bin"},
                                               INITIALIZER_BYTES, initializer);
        // The exact size is required because the staging copy below and the GPU copy in Upload
        // both move INITIALIZER_BYTES without looking at the vector again.
        if (read != Fsr4Assets::ReadResult::Ok || initializer.size() != INITIALIZER_BYTES) {
            error = "missing or wrong " + folder + "/" + variant + "/initializer.bin";
            return false;
        }
        const VkFormat rgba16 = VK_FORMAT_R16G16B16A16_SFLOAT;
        // One row per ImageId, in enum order. The two exposure images share format and size, so
        // that either can stand behind the same shader binding. The last row has one texel per 16
        // output pixels, rounded up: 120x68 for 1920x1080.
        const struct {
            VkFormat format;
            std::uint32_t w, h;
        } image_table[IMG_COUNT] = {
            {VK_FORMAT_R8G8B8A8_UNORM, w, h}, {rgba16, w, h}, {rgba16, w, h}, {rgba16, w, h},
            {VK_FORMAT_R32_SFLOAT, 2, 1}, {VK_FORMAT_R32_SFLOAT, 2, 1}, {VK_FORMAT_R32_UINT, 1, 1},
            {VK_FORMAT_R32_SFLOAT, CeilDiv(w, 16), CeilDiv(h, 16)}};
        for (std::uint32_t i = 0; i < IMG_COUNT; ++i) {
            if (!MakeImage(images[i], image_table[i].format, image_table[i].w, image_table[i].h)) {
                return false;
            }
        }
        const VkBufferUsageFlags storage =
            VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        // Stops at the first buffer that fails. The constant buffer holds 8 slots of 4 aligned
        // blocks, which makes 8192 bytes at an alignment of 256.
        if (!MakeBuffer(buffers[BUF_SCRATCH], large ? 83232256 : 20880256, storage, false) ||
            !MakeBuffer(buffers[BUF_INITIALIZER], INITIALIZER_BYTES, storage, false) ||
            !MakeBuffer(buffers[BUF_STAGING], INITIALIZER_BYTES, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                        true) ||
            !MakeBuffer(buffers[BUF_CONSTANTS], 32 * align, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                        true) ||
            !MakeBuffer(buffers[BUF_TENSORS], 512, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true)) {
            return false;
        }
        std::memcpy(buffers[BUF_STAGING].mapped, initializer.data(), INITIALIZER_BYTES);
        std::uint32_t tensors[128] = {};
        const std::uint32_t PW = (w + 7) / 8 * 8, PH = (h + 7) / 8 * 8;
        // Each entry takes four words, of which width and height fill the first two. Entry 4 has
        // shift 2, so at 1920x1080 words 16 and 17 hold 480 and 270.
        for (std::uint32_t k = 0; k < 17; ++k) {
            tensors[4 * k] = PW >> kShift[k];
            tensors[4 * k + 1] = PH >> kShift[k];
        }
        std::memcpy(buffers[BUF_TENSORS].mapped, tensors, sizeof(tensors));
        created = true;
        uploaded = false;
        previous_pre_exposure = 0;
        return true;
    }

    // Records the first-use setup into the frame's command buffer, ahead of the passes. The images
    // go to the GENERAL layout and stay there, which is the layout RecordPasses names in its
    // descriptors.
    void Upload(VkCommandBuffer cmd) {
        VkImageMemoryBarrier barriers[IMG_COUNT];
        for (std::uint32_t i = 0; i < IMG_COUNT; ++i) {
            barriers[i] = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            barriers[i].srcAccessMask = 0;
            barriers[i].dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barriers[i].oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            barriers[i].newLayout = VK_IMAGE_LAYOUT_GENERAL;
            barriers[i].srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barriers[i].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barriers[i].image = images[i].image;
            barriers[i].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        }
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, IMG_COUNT,
                             barriers);
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        for (std::uint32_t i = 0; i < IMG_COUNT; ++i) {
            // Zero bits mean 0 for the normalised, float and integer formats alike, so one clear
            // value serves them all. The fixed exposure image is the exception and gets 1, the
            // neutral exposure for frames without auto exposure.
            VkClearColorValue colour{};
            if (i == IMG_FIXED_EXPOSURE) {
                colour.float32[0] = colour.float32[1] = colour.float32[2] = colour.float32[3] = 1;
            }
            vkCmdClearColorImage(cmd, images[i].image, VK_IMAGE_LAYOUT_GENERAL, &colour, 1, &range);
        }
        vkCmdFillBuffer(cmd, buffers[BUF_SCRATCH].buffer, 0, VK_WHOLE_SIZE, 0);
        const VkBufferCopy copy{0, 0, INITIALIZER_BYTES};
        vkCmdCopyBuffer(cmd, buffers[BUF_STAGING].buffer, buffers[BUF_INITIALIZER].buffer, 1,
                        &copy);
        // Makes the clears, the fill and the copy visible to the first compute pass.
        VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0,
                             nullptr);
        // Set when the commands are recorded, not when they have run. The caller has to submit
        // this command buffer, or later frames would use images that never got their layout and
        // contents.
        uploaded = true;
    }

    // Reads the stamps written the last time this slot was used and adds them to the totals per
    // pass. Must run before the slot's queries are reset.
    void CollectProfile(std::uint32_t s) {
        const std::uint32_t n = slot_stamps[s];
        if (query_pool == VK_NULL_HANDLE || n == 0) {
            return;
        }
        // Cleared before the read, so a slot whose results are not ready is skipped once and not
        // tried again. The query does not wait for the GPU.
        slot_stamps[s] = 0;
        std::uint64_t stamps[QUERIES_PER_SLOT];
        if (vkGetQueryPoolResults(device, query_pool, QUERIES_PER_SLOT * s, n + 1, sizeof(stamps),
                                  stamps, sizeof(std::uint64_t), VK_QUERY_RESULT_64_BIT) !=
            VK_SUCCESS) {
            return;
        }
        // n passes need n + 1 stamps, and each pass is the gap between two neighbours. The period
        // is in nanoseconds per tick, so 1e-6 gives milliseconds: 2,000,000 ticks of 1 ns are 2
        // ms.
        for (std::uint32_t k = 0; k < n; ++k) {
            pass_ms[slot_passes[s][k]] +=
                static_cast<double>(stamps[k + 1] - stamps[k]) * timestamp_period * 1e-6;
        }
        // Prints an average after every 300 collected frames and starts the totals again. Frames
        // with unread stamps do not count, so the divisor matches what was summed.
        if (++profiled_frames % 300 == 0) {
            double sum = 0;
            for (double ms : pass_ms) {
                sum += ms;
            }
            std::printf("FSR 4.1.1 profile: %.3f ms/frame\n", sum / 300);
            for (std::uint32_t p = 0; p < PASS_COUNT; ++p) {
                if (pass_ms[p] > 0) {
                    std::printf("  %6.3f ms/frame  %s\n", pass_ms[p] / 300, kPasses[p]);
                }
                pass_ms[p] = 0;
            }
            std::fflush(stdout);
        }
    }

    // Fills the slot's three blocks: the main constants at 0, the spd constants at one `align` and
    // the rcas constants at two. RecordPasses computes the same offsets. It also advances the
    // pre-exposure history, so it must run once per frame.
    void WriteConstants(const Frame& f, std::uint32_t slot) {
        auto* base = static_cast<std::uint8_t*>(buffers[BUF_CONSTANTS].mapped) + 4 * align * slot;
        const float RW = static_cast<float>(f.render_width), RH = static_cast<float>(f.render_height);
        const float OW = static_cast<float>(width), OH = static_cast<float>(height);
        // Zero, negative and NaN values all fail the comparison and become 1.
        const float pre = f.pre_exposure > 0 ? f.pre_exposure : 1.0f;
        // 26 words are 104 bytes, the range bound for block 0. Words not assigned below stay 0.
        std::uint32_t k[26] = {};
        const float floats[14] = {1 / OW, 1 / OH, OW / RW, OH / RH, RW / OW, RH / OH,
                                  f.jitter_x, f.jitter_y, f.motion_scale_x / RW,
                                  f.motion_scale_y / RH, OW, OH, OW, OH};
        for (int i = 0; i < 14; ++i) {
            k[i] = FloatBits(floats[i]);
        }
        k[16] = width;
        k[17] = height;
        k[18] = f.reset ? 1 : 0;
        k[19] = f.render_width;
        k[20] = f.render_height;
        k[21] = FloatBits(pre);
        k[22] = previous_pre_exposure;
        k[23] = f.sharpen ? 1 : 0;
        k[24] = FloatBits(f.sharpness);
        std::memcpy(base, k, sizeof(k));
        const std::uint32_t larger = std::max(f.render_width, f.render_height);
        std::uint32_t mips = 0;
        // Finds the whole part of the base-2 logarithm: for a larger side of 1920, 1920 >> 10 is 1
        // and 1920 >> 11 is 0, so the result is 10.
        while ((larger >> (mips + 1)) != 0) {
            ++mips;
        }
        // The second word is the total number of groups and must agree with the spd dispatch in
        // RecordPasses. A 1920x1080 render gives 30 * 17 = 510.
        const std::uint32_t spd[8] = {std::min(mips, 12u),
                                      CeilDiv(f.render_width, 64) * CeilDiv(f.render_height, 64),
                                      0, 0, FloatBits(1 / RW), FloatBits(1 / RH), FloatBits(pre),
                                      0};
        std::memcpy(base + align, spd, sizeof(spd));
        // Maps sharpness 0 to 1 onto 0.25 to 1 in powers of two: 0.5 gives 2^-1 = 0.5. Negative
        // input acts like 0 and input above 1 like 1. The main block above receives the unmapped
        // value.
        const float s = f.sharpness < 0 ? 0.25f
                                        : std::exp2(-(2.0f - 2.0f * std::min(f.sharpness, 1.0f)));
        // The multiplication places the same half in both 16-bit parts of the word: 1.0 is 0x3C00
        // and gives 0x3C003C00.
        const std::uint32_t rcas[8] = {FloatBits(s), std::uint32_t{HalfNearestEven(s)} * 0x10001u,
                                       0, 0, FloatBits(pre), 0, 0, 0};
        std::memcpy(base + 2 * align, rcas, sizeof(rcas));
        // Stored last, because the main block above still needed the value of the frame before.
        previous_pre_exposure = FloatBits(pre);
    }

    // Pushes descriptors and dispatches for each pass in turn, and notes in the slot which passes
    // were stamped.
    bool RecordPasses(const Frame& f, std::uint32_t slot) {
        VkCommandBuffer cmd = f.command_buffer;
        std::uint32_t stamps = 0;
        for (std::uint32_t i = 0; i < PASS_COUNT; ++i) {
            const std::string name = kPasses[i];
            // These two passes are optional, and the bindings below follow the same flags: without
            // rcas the model writes straight to the output, and without spd the fixed exposure is
            // read.
            if ((name == "rcas" && !f.sharpen) || (name == "spd" && !f.auto_exposure)) {
                continue;
            }
            const Pass& pass = passes[i];
            std::vector<VkWriteDescriptorSet> writes;
            std::vector<VkDescriptorImageInfo> image_infos;
            std::vector<VkDescriptorBufferInfo> buffer_infos;
            // The descriptor writes keep pointers into these vectors, so they must not reallocate
            // while entries are added. One entry per binding is the most either can need.
            image_infos.reserve(pass.bindings.size());
            buffer_infos.reserve(pass.bindings.size());
            for (const Binding& b : pass.bindings) {
                if (b.type == VK_DESCRIPTOR_TYPE_SAMPLER) {
                    continue;
                }
                const Resolved r = Resolve(b.name);
                VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
                w.dstBinding = b.binding;
                w.descriptorCount = 1;
                w.descriptorType = b.type;
                VkImageView view = VK_NULL_HANDLE;
                switch (r.source) {
                case Source::FrameColour: view = f.colour.view; break;
                case Source::FrameDepth: view = f.depth.view; break;
                case Source::FrameMotion: view = f.motion.view; break;
                case Source::FrameOutput: view = f.output.view; break;
                // When sharpening follows, the result goes to an intermediate image that rcas
                // reads as r_rcas_input, and rcas writes the final output.
                case Source::MlsrOutput:
                    view = f.sharpen ? images[IMG_RCAS_INPUT].view : f.output.view;
                    break;
                case Source::Image: view = images[r.index].view; break;
                case Source::AutoExposureRead:
                    view = images[f.auto_exposure ? IMG_AUTO_EXPOSURE : IMG_FIXED_EXPOSURE].view;
                    break;
                case Source::Buffer:
                    buffer_infos.push_back({buffers[r.index].buffer, 0, buffers[r.index].size});
                    break;
                // The offset is a multiple of `align`, as the device requires. The ranges are the
                // byte sizes WriteConstants copies: 26 words for block 0 and 8 words for the other
                // two.
                case Source::Constants:
                    buffer_infos.push_back({buffers[BUF_CONSTANTS].buffer,
                                            4 * align * slot + align * r.index,
                                            r.index == 0 ? 104u : 32u});
                    break;
                case Source::Tensors:
                    buffer_infos.push_back({buffers[BUF_TENSORS].buffer, 0, 272});
                    break;
                case Source::Unknown:
                    error = name + ": unknown resource " + b.name;
                    return false;
                }
                if (IsImageSource(r.source)) {
                    // The caller's colour, depth, motion and output images are bound as GENERAL
                    // too. No layout transition is recorded for them here, so they must already be
                    // in that layout.
                    image_infos.push_back({VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL});
                    w.pImageInfo = &image_infos.back();
                } else {
                    w.pBufferInfo = &buffer_infos.back();
                }
                writes.push_back(w);
            }
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline);
            if (!writes.empty()) {
                push(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.layout, 0,
                     static_cast<std::uint32_t>(writes.size()), writes.data());
            }
            std::uint32_t x = pass.dispatch[0], y = pass.dispatch[1];
            // One group per 64 render pixels in each direction, in place of the placeholder from
            // DispatchSize.
            if (name == "spd") {
                x = CeilDiv(f.render_width, 64);
                y = CeilDiv(f.render_height, 64);
            }
            vkCmdDispatch(cmd, x, y, 1);
            // Query 0 of the slot is the start stamp from Record, so pass stamps begin at 1.
            // Counting only the passes that ran keeps the queries contiguous, which CollectProfile
            // relies on.
            if (query_pool != VK_NULL_HANDLE) {
                vkCmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, query_pool,
                                    QUERIES_PER_SLOT * slot + 1 + stamps);
                slot_passes[slot][stamps++] = i;
            }
            // Each pass reads what earlier ones wrote, so every dispatch is followed by a full
            // compute-to-compute barrier. Use of the output in another stage needs a barrier from
            // the caller.
            VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
            barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &barrier, 0, nullptr,
                                 0, nullptr);
        }
        slot_stamps[slot] = stamps;
        return true;
    }

    // The entry point for each frame. Checks come before any state changes, so a refused size
    // leaves the loaded variant intact. After that the order matters: objects, first upload, old
    // timings, query reset, constants, passes.
    bool Record(const Frame& f) {
        error.clear();
        const std::uint32_t RW = f.render_width, RH = f.render_height;
        const std::uint32_t OW = f.output.width, OH = f.output.height;
        // The render size must be at least 1x1 and no larger than the output in either direction,
        // and the output at most 3840x2160.
        if (RW < 1 || RW > OW || OW > 3840 || RH < 1 || RH > OH || OH > 2160) {
            error = "unsupported size " + std::to_string(RW) + "x" + std::to_string(RH) + " -> " +
                    std::to_string(OW) + "x" + std::to_string(OH);
            return false;
        }
        if (f.command_buffer == VK_NULL_HANDLE) {
            error = "no command buffer";
            return false;
        }
        // Exceeding 1080p in one direction is enough: 1920x1200 uses the large variant. The name
        // built from this is the asset folder, for example "t2160_m0".
        const bool large = OW > 1920 || OH > 1080;
        const std::string name = std::string{large ? "t2160" : "t1080"} +
                                 (f.model_switch ? "_m1" : "_m0");
        // A change of render size alone does not rebuild anything, as the objects depend on the
        // output size and variant. A rebuild clears the recurrent and history images through the
        // new upload.
        if (!created || name != variant || OW != width || OH != height) {
            if (!Create(name, OW, OH, large)) {
                const std::string kept = error;
                Destroy();
                error = kept;
                return false;
            }
        }
        if (!uploaded) {
            Upload(f.command_buffer);
        }
        // The counter moves on only for frames that got past the checks and Create. It is not
        // reset by a rebuild, so the slots keep rotating.
        const std::uint32_t slot = static_cast<std::uint32_t>(frame_counter % RING);
        ++frame_counter;
        // The previous results of this slot have to be read before the reset below discards them.
        CollectProfile(slot);
        // Queries must be reset before they are written again. The stamp that follows marks the
        // start of the first pass.
        if (query_pool != VK_NULL_HANDLE) {
            vkCmdResetQueryPool(f.command_buffer, query_pool, QUERIES_PER_SLOT * slot,
                                QUERIES_PER_SLOT);
            vkCmdWriteTimestamp(f.command_buffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, query_pool,
                                QUERIES_PER_SLOT * slot);
        }
        WriteConstants(f, slot);
        return RecordPasses(f, slot);
    }
};

Upscaler::Upscaler(VkPhysicalDevice physical_device, VkDevice device, std::string folder)
    : impl{std::make_unique<Impl>(physical_device, device, std::move(folder))} {}

// Defined here, where Impl is a complete type, as the unique_ptr needs that to delete it.
Upscaler::~Upscaler() = default;

bool Upscaler::Record(const Frame& frame) { return impl->Record(frame); }

// Refers to the live string, which the next Record clears; copy it to keep the message.
const std::string& Upscaler::Error() const { return impl->error; }

// Before the first successful Record, or after a failed Create, the variant is empty and the size
// reads 0x0.
std::string Upscaler::Describe() const {
    return impl->variant + " output " + std::to_string(impl->width) + "x" +
           std::to_string(impl->height);
}

} // namespace Fsr411
