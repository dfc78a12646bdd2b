// The bridge's compiled passes and what is made from them: the embedded
// tables (filled only from a folder named when the build was configured),
// compute pipelines with immutable samplers, one descriptor pool and set per
// dispatch, the FSR 3.1.6 effects' blob hooks and the resource sizes of their
// memory estimates.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/upscaling/fsr3/ffx_vk_fsr3_bridge.h"
#include "gpu/upscaling/fsr3/fsr3_sdk.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Fsr3Bridge {
namespace {

// Hands out compiled compute passes for three effects and builds the Vulkan objects that run them.
// A pass number indexes one of the three tables, so entry order is part of the interface and a
// moved entry gives callers a different shader. The table accessors load the tables on first use,
// and the embedded lookup and blob hooks go through them. Words reach pipeline creation, which
// reflects their bindings; descriptor set creation then matches the caller's resources to those
// bindings by name. Destroy a set before the pipeline it came from, since the pipeline owns the
// immutable samplers its layout refers to.
Module upscaler[] = {
    {"fsr3_3_1_5_prepare_inputs.spv", nullptr, 0},
    {"fsr3_3_1_5_luma_pyramid.spv", nullptr, 0},
    {"fsr3_3_1_5_shading_change_pyramid.spv", nullptr, 0},
    {"fsr3_3_1_5_shading_change.spv", nullptr, 0},
    {"fsr3_3_1_5_prepare_reactivity.spv", nullptr, 0},
    {"fsr3_3_1_5_luma_instability.spv", nullptr, 0},
    {"fsr3_3_1_5_accumulate.spv", nullptr, 0},
    {"fsr3_3_1_5_accumulate_sharpen.spv", nullptr, 0},
    {"fsr3_3_1_5_rcas.spv", nullptr, 0},
    {"fsr3_3_1_5_debug_view.spv", nullptr, 0},
    {"fsr3_3_1_5_autogen_reactive.spv", nullptr, 0},
};

// Indexed by the interpolation pass number: pass 0 is reconstruct_and_dilate, pass 6 the
// interpolation itself and pass 10 the debug view. An entry whose words stay null is refused by
// FillBlob as an invalid argument.
Module interpolation[] = {
    {"fsr3_3_1_6_fi_ffx_frameinterpolation_reconstruct_and_dilate.spv", nullptr, 0},
    {"fsr3_3_1_6_fi_ffx_frameinterpolation_setup.spv", nullptr, 0},
    {"fsr3_3_1_6_fi_ffx_frameinterpolation_reconstruct_previous_depth.spv", nullptr, 0},
    {"fsr3_3_1_6_fi_ffx_frameinterpolation_game_motion_vector_field.spv", nullptr, 0},
    {"fsr3_3_1_6_fi_ffx_frameinterpolation_optical_flow_vector_field.spv", nullptr, 0},
    {"fsr3_3_1_6_fi_ffx_frameinterpolation_disocclusion_mask.spv", nullptr, 0},
    {"fsr3_3_1_6_fi_ffx_frameinterpolation.spv", nullptr, 0},
    {"fsr3_3_1_6_fi_ffx_frameinterpolation_compute_inpainting_pyramid.spv", nullptr, 0},
    {"fsr3_3_1_6_fi_ffx_frameinterpolation_inpainting.spv", nullptr, 0},
    {"fsr3_3_1_6_fi_ffx_frameinterpolation_compute_game_vector_field_inpainting_pyramid.spv",
     nullptr, 0},
    {"fsr3_3_1_6_fi_ffx_frameinterpolation_debug_view.spv", nullptr, 0},
};

// Indexed by the optical flow pass number, 0 to 6. The length is taken with std::size where the
// table is used, so an added entry needs no second edit.
Module optical_flow[] = {
    {"fsr3_3_1_6_of_ffx_opticalflow_prepare_luma.spv", nullptr, 0},
    {"fsr3_3_1_6_of_ffx_opticalflow_compute_luminance_pyramid.spv", nullptr, 0},
    {"fsr3_3_1_6_of_ffx_opticalflow_generate_scd_histogram.spv", nullptr, 0},
    {"fsr3_3_1_6_of_ffx_opticalflow_compute_scd_divergence.spv", nullptr, 0},
    {"fsr3_3_1_6_of_ffx_opticalflow_compute_optical_flow_advanced_v5.spv", nullptr, 0},
    {"fsr3_3_1_6_of_ffx_opticalflow_filter_optical_flow_v5.spv", nullptr, 0},
    {"fsr3_3_1_6_of_ffx_opticalflow_scale_optical_flow_advanced_v5.spv", nullptr, 0},
};

// The tables are filled once, from the folder the build was configured with;
// without one they stay empty.
void LoadTables() {
#ifdef QM_FSR3_SDK_SPIRV_DIR
    static std::once_flag once;
    // Threads that arrive during the first load wait here until it is finished, so no accessor
    // returns a half-filled table. Later calls cost little, which is why each accessor can call
    // this unconditionally.
    std::call_once(once, [] {
        const char* folder = QM_FSR3_SDK_SPIRV_DIR;
        LoadModuleFolder(folder, upscaler, std::size(upscaler));
        LoadModuleFolder(folder, interpolation, std::size(interpolation));
        LoadModuleFolder(folder, optical_flow, std::size(optical_flow));
    });
#endif
}

// Success value of the effect hooks and the size query, which pair it with Fsr3Sdk error codes.
// The ffxVkFsr3 functions return the separate FFX_VK_FSR3_BRIDGE codes, so the two sets must not
// be mixed.
constexpr std::int32_t FFX_OK = 0;

} // namespace

Module* UpscalerModules() {
    LoadTables();
    return upscaler;
}
Module* InterpolationModules() {
    LoadTables();
    return interpolation;
}
Module* OpticalFlowModules() {
    LoadTables();
    return optical_flow;
}

} // namespace Fsr3Bridge

namespace {

using namespace Fsr3Bridge;

// One permutation is accepted per pass: 39 for pass 7, the accumulate_sharpen entry, and 7 for
// every other. The 7 compared here is a table index, so moving that entry means changing this line
// as well.
std::uint32_t UpscalerPermutation(std::uint32_t pass) {
    return pass == 7 ? 39u : 7u;
}

// Releases whatever a pipeline holds, complete or not, by skipping null handles; creation failures
// and the public destroy share it. Samplers go after the set layout because Vulkan requires
// immutable samplers to outlive the layout made with them.
void DestroyPartial(FfxVkFsr3_3_1_5Pipeline& p) {
    const vk::DispatchLoaderDynamic& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    if (p.pipeline != VK_NULL_HANDLE) {
        d.vkDestroyPipeline(p.device, p.pipeline, p.allocator);
    }
    if (p.layout != VK_NULL_HANDLE) {
        d.vkDestroyPipelineLayout(p.device, p.layout, p.allocator);
    }
    if (p.set_layout != VK_NULL_HANDLE) {
        d.vkDestroyDescriptorSetLayout(p.device, p.set_layout, p.allocator);
    }
    if (p.module != VK_NULL_HANDLE) {
        d.vkDestroyShaderModule(p.device, p.module, p.allocator);
    }
    for (VkSampler& sampler : p.samplers) {
        if (sampler != VK_NULL_HANDLE) {
            d.vkDestroySampler(p.device, sampler, p.allocator);
        }
    }
    // Clearing the struct also nulls the device, so a second ffxVkFsr3_3_1_5DestroyPipeline on it
    // returns early instead of destroying handles twice.
    std::memset(&p, 0, sizeof(p));
}

// Used for both the set layout and the descriptor writes, so the two agree on each binding's type.
// Read-only and read-write buffers share one Vulkan type, and a class without its own case becomes
// a uniform buffer.
VkDescriptorType DescriptorType(std::uint32_t descriptor_class) {
    switch (descriptor_class) {
    case FFX_VK_FSR3_BINDING_SAMPLED_IMAGE:
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case FFX_VK_FSR3_BINDING_STORAGE_IMAGE:
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ:
    case FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ_WRITE:
        return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case FFX_VK_FSR3_BINDING_SAMPLER:
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    default:
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    }
}

// Checks everything before touching out_blob, so a failed call leaves the caller's struct as it
// was. The blob points into the table and owns nothing, so the caller must not free its data.
std::int32_t FillBlob(const Module* table, std::size_t count, std::uint32_t pass, void* out_blob) {
    if (out_blob == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    if (pass >= count || table[pass].words == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
    }
    auto* blob = static_cast<Fsr3Sdk::ShaderBlob*>(out_blob);
    *blob = Fsr3Sdk::ShaderBlob{};
    blob->data = table[pass].words;
    // Table lengths count 32-bit words while the blob wants bytes: 1000 words give a size of 4000.
    blob->size = static_cast<std::uint32_t>(table[pass].word_count * 4);
    blob->stage = "CS";
    return FFX_OK;
}

// Bytes of one texel for the format numbers handled here. Zero means the format has no entry, and
// the size query turns that into an error, so a new format needs a case before its resources can
// be measured.
std::uint32_t BytesPerTexel(std::uint32_t format) {
    switch (format) {
    case 2:
    case 3:
        return 16;
    case 4:
    case 6:
    case 38:
        return 8;
    case 8:
    case 18:
    case 19:
    case 20:
    case 28:
        return 4;
    case 21:
    case 22:
    case 23:
    case 24:
    case 26:
    case 27:
        return 2;
    case 7:
    case 25:
    case 39:
        return 1;
    default:
        return 0;
    }
}

} // namespace

extern "C" {

// Returns the file name even when the table has not been loaded, since names are compiled in. A
// name is therefore no proof that the words are present; ffxVkFsr3_3_1_5GetEmbeddedModule answers
// that.
const char* ffxVkFsr3_3_1_5GetModule(std::uint32_t pass, std::uint32_t permutation) {
    if (pass >= std::size(upscaler) || permutation != UpscalerPermutation(pass)) {
        return nullptr;
    }
    return upscaler[pass].file;
}

// Both outputs are cleared before the lookup, so after a not-found result the caller holds null
// and 0 rather than old values. Not found covers a pass out of range, the wrong permutation and an
// entry with no words.
std::int32_t ffxVkFsr3_3_1_5GetEmbeddedModule(std::uint32_t pass, std::uint32_t permutation,
                                              const std::uint32_t** out_words,
                                              std::size_t* out_word_count) {
    if (out_words == nullptr || out_word_count == nullptr) {
        return FFX_VK_FSR3_BRIDGE_ERROR_NULL;
    }
    *out_words = nullptr;
    *out_word_count = 0;
    const Module* table = UpscalerModules();
    if (pass >= std::size(upscaler) || permutation != UpscalerPermutation(pass) ||
        table[pass].words == nullptr) {
        return FFX_VK_FSR3_BRIDGE_ERROR_NOT_FOUND;
    }
    *out_words = table[pass].words;
    *out_word_count = table[pass].word_count;
    return FFX_VK_FSR3_BRIDGE_OK;
}

// Builds into a local struct and copies it to out as the last step, so a failure leaves out
// untouched and releases what was already made. The caller then owns the handles and returns them
// through ffxVkFsr3_3_1_5DestroyPipeline, using the allocator stored here.
std::int32_t ffxVkFsr3_3_1_5CreatePipeline(const FfxVkFsr3_3_1_5PipelineCreateInfo* info,
                                           FfxVkFsr3_3_1_5Pipeline* out) {
    if (info == nullptr || out == nullptr) {
        return FFX_VK_FSR3_BRIDGE_ERROR_NULL;
    }
    // The size is checked before any other field is read, so a shorter struct from the caller is
    // not read past its end. Larger sizes are accepted.
    if (info->size < 40) {
        return FFX_VK_FSR3_BRIDGE_ERROR_STRUCT_SIZE;
    }
    if (info->device == VK_NULL_HANDLE || info->words == nullptr) {
        return FFX_VK_FSR3_BRIDGE_ERROR_NULL;
    }
    FfxVkFsr3_3_1_5Pipeline p{};
    p.device = info->device;
    p.allocator = info->allocator;
    // Goes in as the capacity of p.bindings and comes back as the number of bindings reported by
    // the reflection.
    std::uint32_t count = FFX_VK_FSR3_MAX_BINDINGS;
    const std::int32_t reflected =
        ffxVkFsr3_3_1_5ReflectSpirv(info->words, info->word_count, p.bindings, &count);
    // A malformed result with a count above the capacity means the shader has more bindings than
    // the fixed arrays hold. It is reported as unsupported, so callers can tell it from broken
    // SPIR-V.
    if (reflected == FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED && count > FFX_VK_FSR3_MAX_BINDINGS) {
        return FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED;
    }
    if (reflected != 0) {
        return reflected;
    }
    // A shader without bindings is refused here, which agrees with
    // ffxVkFsr3_3_1_5CreateDescriptorSet rejecting a binding_count of 0.
    if (count == 0) {
        return FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED;
    }
    p.binding_count = count;
    char entry[FFX_VK_FSR3_NAME_CHARS];
    const std::int32_t entry_found =
        ffxVkFsr3_3_1_5ReflectComputeEntryPoint(info->words, info->word_count, entry);
    if (entry_found != 0) {
        return entry_found;
    }

    const vk::DispatchLoaderDynamic& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    // samplers[i] belongs to bindings[i], and slots of other classes stay null. The layout loop
    // below relies on that to decide which bindings get an immutable sampler.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (p.bindings[i].descriptor_class != FFX_VK_FSR3_BINDING_SAMPLER) {
            continue;
        }
        // The filter is chosen from the sampler's name in the shader, case-sensitively: a name
        // containing "Point" gets nearest filtering, and anything else, "point" included, gets
        // linear. Renaming a sampler in a shader can thus change how it filters.
        const bool point = std::strstr(p.bindings[i].name, "Point") != nullptr;
        const VkFilter filter = point ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
        VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
        sampler.magFilter = filter;
        sampler.minFilter = filter;
        sampler.mipmapMode = point ? VK_SAMPLER_MIPMAP_MODE_NEAREST : VK_SAMPLER_MIPMAP_MODE_LINEAR;
        sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        sampler.minLod = 0.0f;
        sampler.maxLod = 1000.0f;
        if (d.vkCreateSampler(p.device, &sampler, p.allocator, &p.samplers[i]) != VK_SUCCESS) {
            // Samplers made in earlier rounds of the loop are released here; nothing else has been
            // created yet.
            DestroyPartial(p);
            return FFX_VK_FSR3_BRIDGE_ERROR_VULKAN;
        }
    }
    VkShaderModuleCreateInfo module{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan takes the code size in bytes, hence four per word.
    module.codeSize = info->word_count * 4;
    module.pCode = info->words;
    if (d.vkCreateShaderModule(p.device, &module, p.allocator, &p.module) != VK_SUCCESS) {
        DestroyPartial(p);
        return FFX_VK_FSR3_BRIDGE_ERROR_VULKAN;
    }
    VkDescriptorSetLayoutBinding layout_bindings[FFX_VK_FSR3_MAX_BINDINGS]{};
    for (std::uint32_t i = 0; i < count; ++i) {
        layout_bindings[i].binding = p.bindings[i].binding;
        layout_bindings[i].descriptorType = DescriptorType(p.bindings[i].descriptor_class);
        layout_bindings[i].descriptorCount = 1;
        layout_bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        if (p.samplers[i] != VK_NULL_HANDLE) {
            // Fixes the sampler into the set layout, so descriptor sets need no write for it. The
            // pointer into the local p only has to last until the layout is created.
            layout_bindings[i].pImmutableSamplers = &p.samplers[i];
        }
    }
    VkDescriptorSetLayoutCreateInfo set_layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    set_layout.bindingCount = count;
    set_layout.pBindings = layout_bindings;
    if (d.vkCreateDescriptorSetLayout(p.device, &set_layout, p.allocator, &p.set_layout) !=
        VK_SUCCESS) {
        DestroyPartial(p);
        return FFX_VK_FSR3_BRIDGE_ERROR_VULKAN;
    }
    VkPipelineLayoutCreateInfo layout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    // A single set layout and no push constant ranges: all shader inputs, constants included,
    // arrive through set 0.
    layout.setLayoutCount = 1;
    layout.pSetLayouts = &p.set_layout;
    if (d.vkCreatePipelineLayout(p.device, &layout, p.allocator, &p.layout) != VK_SUCCESS) {
        DestroyPartial(p);
        return FFX_VK_FSR3_BRIDGE_ERROR_VULKAN;
    }
    VkComputePipelineCreateInfo pipeline{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    pipeline.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipeline.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline.stage.module = p.module;
    // The entry name comes from the SPIR-V itself, so shaders need not call it "main". The local
    // buffer is enough because Vulkan reads the name during the create call.
    pipeline.stage.pName = entry;
    pipeline.layout = p.layout;
    if (d.vkCreateComputePipelines(p.device, VK_NULL_HANDLE, 1, &pipeline, p.allocator,
                                   &p.pipeline) != VK_SUCCESS) {
        // Makes sure DestroyPartial skips the pipeline handle and releases only the objects
        // created before it.
        p.pipeline = VK_NULL_HANDLE;
        DestroyPartial(p);
        return FFX_VK_FSR3_BRIDGE_ERROR_VULKAN;
    }
    *out = p;
    return FFX_VK_FSR3_BRIDGE_OK;
}

// Accepts null and an already cleared struct. As Vulkan requires, the GPU must have finished all
// work using the pipeline before this is called.
void ffxVkFsr3_3_1_5DestroyPipeline(FfxVkFsr3_3_1_5Pipeline* pipeline) {
    if (pipeline == nullptr || pipeline->device == VK_NULL_HANDLE) {
        return;
    }
    DestroyPartial(*pipeline);
}

// Pairs bindings and writes one to one by name, then makes a pool sized for exactly one set. All
// validation comes before the first Vulkan call, so the malformed returns have nothing to release.
// The caller owns the result and frees it with ffxVkFsr3_3_1_5DestroyDescriptorSet.
std::int32_t ffxVkFsr3_3_1_5CreateDescriptorSet(const FfxVkFsr3_3_1_5Pipeline* pipeline,
                                                const FfxVkFsr3_3_1_5DescriptorWrite* writes,
                                                std::uint32_t write_count,
                                                FfxVkFsr3_3_1_5DescriptorSet* out) {
    if (pipeline == nullptr || out == nullptr || (writes == nullptr && write_count != 0)) {
        return FFX_VK_FSR3_BRIDGE_ERROR_NULL;
    }
    if (pipeline->device == VK_NULL_HANDLE || pipeline->set_layout == VK_NULL_HANDLE ||
        pipeline->binding_count == 0 || pipeline->binding_count > FFX_VK_FSR3_MAX_BINDINGS ||
        write_count > FFX_VK_FSR3_MAX_BINDINGS) {
        return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
    }
    // images and buffers are filled at the same index as vk_writes, which points into them. They
    // must stay in place until vkUpdateDescriptorSets has run.
    VkDescriptorImageInfo images[FFX_VK_FSR3_MAX_BINDINGS]{};
    VkDescriptorBufferInfo buffers[FFX_VK_FSR3_MAX_BINDINGS]{};
    VkWriteDescriptorSet vk_writes[FFX_VK_FSR3_MAX_BINDINGS]{};
    bool used[FFX_VK_FSR3_MAX_BINDINGS]{};
    std::uint32_t counts[5]{};  // sampled image, storage image, storage buffer, uniform, sampler
    std::uint32_t write_total = 0;
    for (std::uint32_t b = 0; b < pipeline->binding_count; ++b) {
        const FfxVkFsr3_3_1_5ReflectedBinding& binding = pipeline->bindings[b];
        const VkDescriptorType type = DescriptorType(binding.descriptor_class);
        switch (type) {
        case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
            ++counts[0];
            break;
        case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
            ++counts[1];
            break;
        case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
            ++counts[2];
            break;
        case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
            ++counts[3];
            break;
        default:
            ++counts[4];
            break;
        }
        // Samplers are counted for the pool but take no write, because the layout already holds
        // them. A write that names a sampler stays unused and fails the check after this loop.
        if (type == VK_DESCRIPTOR_TYPE_SAMPLER) {
            continue;
        }
        std::int32_t match = -1;
        for (std::uint32_t w = 0; w < write_count; ++w) {
            if (writes[w].name != nullptr && std::strcmp(writes[w].name, binding.name) == 0) {
                // Two writes with the same name are an error, since choosing either one would hide
                // a caller's mistake.
                if (match >= 0) {
                    return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
                }
                match = static_cast<std::int32_t>(w);
            }
        }
        // Fails when the binding has no write, or when an earlier binding of the same name already
        // took it. As each write is used at most once, write_total cannot exceed write_count or
        // the arrays.
        if (match < 0 || used[match]) {
            return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
        }
        used[match] = true;
        const FfxVkFsr3_3_1_5DescriptorWrite& w = writes[match];
        VkWriteDescriptorSet& out_write = vk_writes[write_total];
        out_write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        out_write.dstBinding = binding.binding;
        out_write.descriptorCount = 1;
        out_write.descriptorType = type;
        if (type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE || type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE) {
            // Image bindings need a view and a real layout. The layout is the one the image will
            // be in when the dispatch runs; nothing here transitions it.
            if (w.view == VK_NULL_HANDLE || w.layout == VK_IMAGE_LAYOUT_UNDEFINED) {
                return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
            }
            images[write_total] = {VK_NULL_HANDLE, w.view, w.layout};
            out_write.pImageInfo = &images[write_total];
        } else {
            if (w.buffer == VK_NULL_HANDLE || w.range == 0) {
                return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
            }
            buffers[write_total] = {w.buffer, w.offset, w.range};
            out_write.pBufferInfo = &buffers[write_total];
        }
        ++write_total;
    }
    // A leftover write names no resource binding of this shader, or has a null name, and is
    // refused rather than ignored.
    for (std::uint32_t w = 0; w < write_count; ++w) {
        if (!used[w]) {
            return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
        }
    }
    // Same order as the counts array, so counts[k] is the number of descriptors of POOL_ORDER[k].
    // Change both together.
    static constexpr VkDescriptorType POOL_ORDER[5] = {
        VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
        VK_DESCRIPTOR_TYPE_SAMPLER};
    VkDescriptorPoolSize sizes[5]{};
    std::uint32_t size_count = 0;
    for (std::uint32_t k = 0; k < 5; ++k) {
        // Vulkan does not allow a pool size of zero descriptors, so unused types are left out.
        // With 3 sampled images, 1 uniform buffer and 2 samplers, counts is {3, 0, 0, 1, 2} and
        // sizes gets three entries: 3, 1 and 2.
        if (counts[k] != 0) {
            sizes[size_count++] = {POOL_ORDER[k], counts[k]};
        }
    }
    const vk::DispatchLoaderDynamic& d = VULKAN_HPP_DEFAULT_DISPATCHER;
    FfxVkFsr3_3_1_5DescriptorSet set{};
    set.device = pipeline->device;
    set.allocator = pipeline->allocator;
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool.maxSets = 1;
    pool.poolSizeCount = size_count;
    pool.pPoolSizes = sizes;
    if (d.vkCreateDescriptorPool(set.device, &pool, set.allocator, &set.pool) != VK_SUCCESS) {
        return FFX_VK_FSR3_BRIDGE_ERROR_VULKAN;
    }
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = set.pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &pipeline->set_layout;
    if (d.vkAllocateDescriptorSets(set.device, &allocate, &set.set) != VK_SUCCESS) {
        // The pool exists by now but has not reached the caller, so it must be released here.
        d.vkDestroyDescriptorPool(set.device, set.pool, set.allocator);
        return FFX_VK_FSR3_BRIDGE_ERROR_VULKAN;
    }
    // The target set is filled in late because its handle does not exist while the writes are
    // being matched.
    for (std::uint32_t w = 0; w < write_total; ++w) {
        vk_writes[w].dstSet = set.set;
    }
    // A shader whose bindings are all samplers has nothing to write, and its set is complete once
    // allocated.
    if (write_total != 0) {
        d.vkUpdateDescriptorSets(set.device, write_total, vk_writes, 0, nullptr);
    }
    *out = set;
    return FFX_VK_FSR3_BRIDGE_OK;
}

// Destroying the pool frees its only set as well. The cleared struct makes a second call do
// nothing. The GPU must be done with the set first.
void ffxVkFsr3_3_1_5DestroyDescriptorSet(FfxVkFsr3_3_1_5DescriptorSet* set) {
    if (set == nullptr || set->pool == VK_NULL_HANDLE) {
        return;
    }
    VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyDescriptorPool(set->device, set->pool, set->allocator);
    std::memset(set, 0, sizeof(*set));
}

// A null blob is reported ahead of a wrong permutation. Only permutation 1 is served; other values
// fail even for a valid pass.
std::int32_t ffxVk316FrameInterpolationGetPermutationBlobByIndex(std::uint32_t pass,
                                                                 std::uint32_t permutation,
                                                                 void* out_blob) {
    if (out_blob == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    if (permutation != 1) {
        return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
    }
    return FillBlob(InterpolationModules(), std::size(interpolation), pass, out_blob);
}

// Works like the interpolation hook but serves permutation 0 only.
std::int32_t ffxVk316OpticalflowGetPermutationBlobByIndex(std::uint32_t pass,
                                                          std::uint32_t permutation,
                                                          void* out_blob) {
    if (out_blob == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    if (permutation != 0) {
        return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
    }
    return FillBlob(OpticalFlowModules(), std::size(optical_flow), pass, out_blob);
}

// Tests a single bit of the permutation. The one permutation the interpolation hook serves is 1,
// and 1 & 8 is 0, so this is false for it.
bool ffxVk316FrameInterpolationIsWave64(std::uint32_t permutation) {
    return (permutation & 8u) != 0;
}

// Uses a different bit from the interpolation test. The served permutation 0 gives false.
bool ffxVk316OpticalflowIsWave64(std::uint32_t permutation) {
    return (permutation & 1u) != 0;
}

// Guards only the interface and its callback; state is handed on unchecked, and the callback's
// result is returned as it is.
std::int32_t ffxVk315SafeReleasePipeline(Fsr3Sdk::BackendInterface* interface, void* state,
                                         std::uint32_t effect_context_id) {
    if (interface == nullptr || interface->destroy_pipeline == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    return interface->destroy_pipeline(interface, static_cast<Fsr3Sdk::PipelineState*>(state),
                                       effect_context_id);
}

std::int32_t ffxVk315SafeReleaseResource(Fsr3Sdk::BackendInterface* interface,
                                         std::uint32_t handle, std::uint32_t effect_context_id) {
    if (interface == nullptr || interface->destroy_resource == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    return interface->destroy_resource(interface, handle, effect_context_id);
}

// Passes handle + 1 to the backend, not the handle given: called with 12, it destroys 13 and
// leaves 12 alone.
std::int32_t ffxVk315SafeReleaseCopyResource(Fsr3Sdk::BackendInterface* interface,
                                             std::uint32_t handle,
                                             std::uint32_t effect_context_id) {
    if (interface == nullptr || interface->destroy_resource == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    return interface->destroy_resource(interface, handle + 1, effect_context_id);
}

// Accepts the callback and drops it, so messages sent to ffxVk315PrintMessage go nowhere.
void ffxVk315SetPrintMessageCallback(void*) {}

void ffxVk315PrintMessage(std::uint32_t, const char16_t*) {}

// Gives the plain sum of texel bytes over all mips, without row padding or driver alignment, so it
// is an estimate and not an allocation size. Alignment is always reported as 1. For a format
// without a known size, out_alignment is already written but out_size is left alone.
std::int32_t GetResourceSizeFromDescription(const void* description, std::uint64_t* out_size,
                                            std::uint64_t* out_alignment) {
    if (description == nullptr || out_size == nullptr || out_alignment == nullptr) {
        return Fsr3Sdk::ERROR_INVALID_POINTER;
    }
    const auto& desc = *static_cast<const Fsr3Sdk::ResourceDescription*>(description);
    *out_alignment = 1;
    // A buffer's width is its length in bytes, so height, depth, format and mips play no part.
    if (desc.type == Fsr3Sdk::ResourceType::Buffer) {
        *out_size = desc.width;
        return FFX_OK;
    }
    const std::uint32_t texel = BytesPerTexel(static_cast<std::uint32_t>(desc.format));
    if (texel == 0) {
        return Fsr3Sdk::ERROR_INVALID_ARGUMENT;
    }
    std::uint32_t mips = desc.mip_count;
    // Zero asks for the full chain down to one texel, counted from the larger of width and height.
    // For 1920x1080, 1920 halves ten times to reach 1, which gives 11 mips.
    if (mips == 0) {
        std::uint32_t largest = std::max(desc.width, desc.height);
        mips = 1;
        while (largest > 1) {
            largest >>= 1;
            ++mips;
        }
    }
    std::uint64_t total = 0;
    std::uint64_t w = desc.width, h = desc.height, depth = std::max(1u, desc.depth);
    for (std::uint32_t m = 0; m < mips; ++m) {
        // Sides that reach 0 count as 1, as mip sizes do. An 8x2 image at 1 byte per texel with a
        // full chain adds 16, 4, 2 and 1, giving 23. The sum is kept in 64 bits so large images do
        // not wrap.
        total += texel * std::max<std::uint64_t>(w, 1) * std::max<std::uint64_t>(h, 1) *
                 std::max<std::uint64_t>(depth, 1);
        w >>= 1;
        h >>= 1;
        depth >>= 1;
    }
    *out_size = total;
    return FFX_OK;
}

} // extern "C"
