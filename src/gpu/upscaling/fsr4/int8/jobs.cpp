// The recording half of the INT8 back end: the sixteen pass pipelines, the
// job queue and its recording into the caller's command buffer with one
// descriptor set per compute job, barriers and timestamps, and the return of
// the caller's images to their home state.

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "gpu/upscaling/fsr4/int8/backend_internal.h"

namespace Fsr4Int8 {
namespace {

// Asks the driver for the statistics of the pipeline's first executable and prints them on one
// line. The pipeline must have been created with the capture-statistics flag, which BuildPass sets
// under the same condition that leads here. A failed query just leaves the line out, so it never
// fails the build of a pass.
void PrintPipelineStats(BackendContext& c, std::uint32_t pass, VkPipeline pipeline) {
    if (c.vk.GetPipelineExecutableStatisticsKHR == nullptr) {
        return;
    }
    VkPipelineExecutableInfoKHR info{VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR};
    info.pipeline = pipeline;
    info.executableIndex = 0;
    std::uint32_t count = 0;
    // The first call, with a null array, only fetches the count.
    if (c.vk.GetPipelineExecutableStatisticsKHR(c.device, &info, &count, nullptr) != VK_SUCCESS) {
        return;
    }
    // Each element needs its structure type set before the driver fills the array, hence the
    // prototype value.
    std::vector<VkPipelineExecutableStatisticKHR> stats(
        count, VkPipelineExecutableStatisticKHR{VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR});
    // Only negative results are errors. VK_INCOMPLETE is positive and still leaves `count` valid
    // entries, which the loop below can print.
    if (c.vk.GetPipelineExecutableStatisticsKHR(c.device, &info, &count, stats.data()) < 0) {
        return;
    }
    std::printf("FSR 4 pass %u:", pass);
    // Statistics in the signed integer and floating-point formats are passed over; only booleans
    // and unsigned integers are printed.
    for (std::uint32_t i = 0; i < count && i < stats.size(); ++i) {
        const auto& s = stats[i];
        if (s.format == VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR) {
            std::printf(" %s=%u", s.name, s.value.b32);
        } else if (s.format == VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR) {
            std::printf(" %s=%llu", s.name, static_cast<unsigned long long>(s.value.u64));
        }
    }
    std::printf("\n");
}

// Builds set layout, pipeline layout and pipeline for one pass from its module copy. Handles are
// stored in c.pipelines[pass] as soon as they exist, and a failed step leaves its own handle null,
// so CreateBackendContext can release a half-built pass with DestroyPipelines. The entry is
// overwritten without being released, so earlier pipelines have to be destroyed before this call.
std::int32_t BuildPass(BackendContext& c, std::uint32_t pass, bool stats) {
    const ModuleCopy& m = c.modules[pass];
    // SPIR-V is a stream of 32-bit words and Vulkan requires codeSize to be a multiple of 4; a
    // module of 6 bytes, say, is refused here.
    if (m.size < 4 || m.size % 4 != 0) {
        return FSR4VK_FFX_BACKEND_API_ERROR;
    }
    ReflectedLayout layout;
    // The bindings come from the module itself and are checked against what the pass allows. A
    // module that declares no bindings is refused too, because there would be no set to write.
    if (ReflectShaderLayout(m.code, m.size, pass, m.entry_point, &layout) != VK_SUCCESS ||
        layout.count == 0) {
        return FSR4VK_FFX_BACKEND_API_ERROR;
    }
    std::sort(layout.bindings, layout.bindings + layout.count,
              [](const auto& a, const auto& b) { return a.binding < b.binding; });
    for (std::uint32_t i = 0; i < layout.count; ++i) {
        // Binding 35 is the sampler. Making it immutable fixes it in the set layout, which is why
        // WriteFullSet neither writes it nor reports it as missing. The pointer only has to live
        // until the layout is created.
        if (layout.bindings[i].binding == 35) {
            layout.bindings[i].pImmutableSamplers = &c.sampler;
        }
    }
    PassPipeline& p = c.pipelines[pass];
    p = PassPipeline{};
    // Selects the set writer in RecordJobs: passes 0, 13, 14 and 15 go to WriteFullSet, the model
    // passes 1 to 12 to WriteModelSet.
    p.full_pass = pass == 0 || pass >= 13;
    std::copy(layout.present, layout.present + FSR4VK_BINDING_COUNT, p.present);
    VkDescriptorSetLayoutCreateInfo set{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    set.bindingCount = layout.count;
    set.pBindings = layout.bindings;
    if (c.vk.CreateDescriptorSetLayout(c.device, &set, c.allocator, &p.set_layout) != VK_SUCCESS) {
        p.set_layout = VK_NULL_HANDLE;
        return FSR4VK_FFX_BACKEND_API_ERROR;
    }
    VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pl.setLayoutCount = 1;
    pl.pSetLayouts = &p.set_layout;
    if (c.vk.CreatePipelineLayout(c.device, &pl, c.allocator, &p.layout) != VK_SUCCESS) {
        p.layout = VK_NULL_HANDLE;
        return FSR4VK_FFX_BACKEND_API_ERROR;
    }
    VkShaderModuleCreateInfo sm{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    sm.codeSize = m.size;
    sm.pCode = m.code;
    VkShaderModule module = VK_NULL_HANDLE;
    if (c.vk.CreateShaderModule(c.device, &sm, c.allocator, &module) != VK_SUCCESS) {
        return FSR4VK_FFX_BACKEND_API_ERROR;
    }
    VkComputePipelineCreateInfo cp{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cp.flags = stats ? VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR : 0;
    cp.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    cp.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cp.stage.module = module;
    cp.stage.pName = m.entry_point != nullptr ? m.entry_point : "main";
    cp.layout = p.layout;
    const VkResult result =
        c.vk.CreateComputePipelines(c.device, VK_NULL_HANDLE, 1, &cp, c.allocator, &p.pipeline);
    // Vulkan lets a shader module go once pipeline creation has returned, so it is destroyed here
    // for success and failure alike.
    c.vk.DestroyShaderModule(c.device, module, c.allocator);
    if (result != VK_SUCCESS) {
        p.pipeline = VK_NULL_HANDLE;
        return FSR4VK_FFX_BACKEND_API_ERROR;
    }
    if (stats) {
        PrintPipelineStats(c, pass, p.pipeline);
    }
    return FSR4VK_FFX_OK;
}

// True only for an index in range whose entry is a buffer with a live handle. FSR4VK_INVALID_INDEX
// fails the range test, so callers need no separate check for it.
bool IsBuffer(const BackendContext& c, std::uint32_t index) {
    return index < c.resource_count && c.resources[index].kind == 1 &&
           c.resources[index].buffer != VK_NULL_HANDLE;
}

// Fills the descriptor set of an image pass. Job slots map to fixed bindings: sampled textures to
// 0 to 20, storage textures from 21 up, the storage buffer to 32, the constants to 43 and 34.
// Resources for bindings the module lacks are left out, but every binding it has, apart from the
// sampler, must be filled or the job fails. The set is updated in one call at the end, so an error
// leaves it untouched.
std::int32_t WriteFullSet(BackendContext& c, const PassPipeline& p, VkDescriptorSet set,
                          const Fsr4VkComputeJob& job) {
    // These limits keep the binding numbers and the local arrays in range: at most 21 + 13 + 1 + 2
    // = 37 writes go into 44 elements.
    if (job.srv_texture_count > 21 || job.uav_texture_count > 13 || job.srv_buffer_count != 0 ||
        job.uav_buffer_count > 1 || job.constant_count > 2) {
        return FSR4VK_FFX_OUT_OF_RANGE;
    }
    // Each write points into images or buffers, so both arrays have to outlive the update call at
    // the end. Sharing the index n keeps a write and its info element together.
    VkWriteDescriptorSet writes[FSR4VK_BINDING_COUNT];
    VkDescriptorImageInfo images[FSR4VK_BINDING_COUNT];
    VkDescriptorBufferInfo buffers[FSR4VK_BINDING_COUNT];
    bool written[FSR4VK_BINDING_COUNT] = {};
    std::uint32_t n = 0;
    const auto add_image = [&](std::uint32_t binding, std::uint32_t index, bool storage) {
        // An unused slot is no error at this point. If the module does need the binding, the check
        // of `written` further down catches it.
        if (!p.present[binding] || index == FSR4VK_INVALID_INDEX) {
            return FSR4VK_FFX_OK;
        }
        if (index >= c.resource_count || c.resources[index].kind != 2 ||
            c.resources[index].view == VK_NULL_HANDLE) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
        const ResourceEntry& e = c.resources[index];
        // A registered image may only be used in a way its state bits allow. With state_bits 2, a
        // storage use passes, while a sampled use gives 2 & 4 = 0 and is refused. The back end's
        // own images carry no such restriction.
        const std::uint32_t need = storage ? FSR4VK_STATE_UNORDERED_ACCESS : FSR4VK_STATE_COMPUTE_READ;
        if (e.registered && (e.state_bits & need) == 0) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
        // The general layout named here is the one RecordJobs has put the images into before any
        // dispatch.
        images[n] = {VK_NULL_HANDLE, e.view, VK_IMAGE_LAYOUT_GENERAL};
        writes[n] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[n].dstSet = set;
        writes[n].dstBinding = binding;
        writes[n].descriptorCount = 1;
        writes[n].descriptorType =
            storage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        writes[n].pImageInfo = &images[n];
        written[binding] = true;
        ++n;
        return FSR4VK_FFX_OK;
    };
    for (std::uint32_t j = 0; j < job.srv_texture_count; ++j) {
        if (std::int32_t r = add_image(j, job.srv_textures[j], false); r != FSR4VK_FFX_OK) {
            return r;
        }
    }
    for (std::uint32_t j = 0; j < job.uav_texture_count; ++j) {
        if (std::int32_t r = add_image(21 + j, job.uav_textures[j], true); r != FSR4VK_FFX_OK) {
            return r;
        }
    }
    if (job.uav_buffer_count == 1) {
        const std::uint32_t index = job.uav_buffers[0];
        // Identifier 11 is relative to the first storage binding: 21 + 11 = 32, the binding
        // written below. The buffer is checked even when the module does not use it.
        if (job.uav_buffer_binding != 11 || !IsBuffer(c, index)) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
        if (p.present[32]) {
            buffers[n] = {c.resources[index].buffer, 0, VK_WHOLE_SIZE};
            writes[n] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[n].dstSet = set;
            writes[n].dstBinding = 32;
            writes[n].descriptorCount = 1;
            writes[n].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[n].pBufferInfo = &buffers[n];
            written[32] = true;
            ++n;
        }
    }
    for (std::uint32_t k = 0; k < job.constant_count; ++k) {
        // The first constant block goes to binding 43, the second to 34.
        const std::uint32_t binding = k == 0 ? 43 : 34;
        const Fsr4VkConstantRef& ref = job.constants[k];
        // Comparing the offset first keeps the subtraction from wrapping. With 1572864 bytes of
        // staging, offset 1572608 leaves 256, so a size of 256 passes and 257 fails. The range is
        // checked before the binding, so a bad reference fails even if the module ignores it.
        if (ref.size == 0 || ref.offset > STAGING_SIZE || STAGING_SIZE - ref.offset < ref.size) {
            return FSR4VK_FFX_INVALID_SIZE;
        }
        if (!p.present[binding]) {
            continue;
        }
        buffers[n] = {c.staging, ref.offset, ref.size};
        writes[n] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[n].dstSet = set;
        writes[n].dstBinding = binding;
        writes[n].descriptorCount = 1;
        writes[n].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        writes[n].pBufferInfo = &buffers[n];
        written[binding] = true;
        ++n;
    }
    // Using a descriptor that was never written is undefined in Vulkan, so a binding the shader
    // declares but the job left empty ends the job here.
    for (std::uint32_t b = 0; b < FSR4VK_BINDING_COUNT; ++b) {
        if (b != 35 && p.present[b] && !written[b]) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
    }
    if (n == 0) {
        return FSR4VK_FFX_INVALID_ARGUMENT;
    }
    c.vk.UpdateDescriptorSets(c.device, n, writes, 0, nullptr);
    return FSR4VK_FFX_OK;
}

// Fills the set of a model pass: bindings 0 and 1 are the two read buffers, 2 and 3 the two
// written ones. The job must name two of each even if the module uses fewer; only the bindings it
// has are checked and written. With bindings 0 and 2 present, for example, two writes are made and
// the other two indices are not looked at.
std::int32_t WriteModelSet(BackendContext& c, const PassPipeline& p, VkDescriptorSet set,
                           const Fsr4VkComputeJob& job) {
    if (job.srv_buffer_count != 2 || job.uav_buffer_count != 2) {
        return FSR4VK_FFX_INVALID_ARGUMENT;
    }
    const std::uint32_t sources[4] = {job.srv_buffers[0], job.srv_buffers[1], job.uav_buffers[0],
                                      job.uav_buffers[1]};
    VkWriteDescriptorSet writes[4];
    VkDescriptorBufferInfo buffers[4];
    std::uint32_t n = 0;
    for (std::uint32_t b = 0; b < 4; ++b) {
        if (!p.present[b]) {
            continue;
        }
        if (!IsBuffer(c, sources[b])) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
        buffers[n] = {c.resources[sources[b]].buffer, 0, VK_WHOLE_SIZE};
        writes[n] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[n].dstSet = set;
        writes[n].dstBinding = b;
        writes[n].descriptorCount = 1;
        writes[n].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[n].pBufferInfo = &buffers[n];
        ++n;
    }
    if (n == 0) {
        return FSR4VK_FFX_INVALID_ARGUMENT;
    }
    c.vk.UpdateDescriptorSets(c.device, n, writes, 0, nullptr);
    return FSR4VK_FFX_OK;
}

// A global barrier over all memory, without image layout changes; those go through ImageBarrier.
void MemoryBarrier(BackendContext& c, VkCommandBuffer cmd, VkAccessFlags src, VkAccessFlags dst,
                   VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages) {
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = src;
    barrier.dstAccessMask = dst;
    c.vk.CmdPipelineBarrier(cmd, src_stages, dst_stages, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Records the whole frame in a fixed order: pending uploads, image transitions, start timestamp,
// then the queued jobs. Uploads and transitions come first because the dispatches read their
// results. The caller must have an open slot, as its index picks the descriptor pool and the query
// range. When a job fails the loop stops, but commands recorded up to then remain in the command
// buffer.
std::int32_t RecordJobs(BackendContext& c, VkCommandBuffer cmd) {
    const std::uint32_t slot = static_cast<std::uint32_t>(c.open_slot);
    bool copied = false;
    for (std::uint32_t i = 0; i < c.upload_count; ++i) {
        PendingUpload& u = c.uploads[i];
        if (u.recorded) {
            continue;
        }
        // The destination may have become FSR4VK_INVALID_INDEX when UnregisterResources moved
        // entries, so it is checked again before it is used as an index.
        if (!IsBuffer(c, static_cast<std::uint32_t>(u.destination))) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
        const VkBufferCopy region{0, 0, u.size};
        c.vk.CmdCopyBuffer(cmd, u.buffer, c.resources[u.destination].buffer, 1, &region);
        u.recorded = 1;
        // Remembers the frame whose commands read the staging memory; the buffer has to live until
        // that frame has completed.
        u.free_after = c.slots[slot].frame;
        copied = true;
    }
    // One barrier covers all the copies and makes their data visible to shader reads.
    if (copied) {
        MemoryBarrier(c, cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    }
    constexpr VkAccessFlags RW = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    for (std::uint32_t i = 0; i < c.resource_count; ++i) {
        ResourceEntry& e = c.resources[i];
        if (e.kind != 2) {
            continue;
        }
        // An image of the back end's own has no contents before its first use, so it can leave the
        // undefined layout without waiting for anything. Clearing the flag matters: a second
        // transition from undefined would allow the driver to discard what the image has gathered
        // since.
        if (!e.registered && e.needs_first_transition) {
            ImageBarrier(c, cmd, e.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, RW,
                         VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            e.needs_first_transition = 0;
        } else if (e.registered && e.state_known) {
            // A caller's image moves from the state it was announced in. If that layout is
            // undefined there is no earlier work to wait for, so the source access is 0 and the
            // source stage the top of the pipe.
            const bool undefined = e.layout == VK_IMAGE_LAYOUT_UNDEFINED;
            ImageBarrier(c, cmd, e.image, static_cast<VkImageLayout>(e.layout),
                         VK_IMAGE_LAYOUT_GENERAL, undefined ? 0 : e.access, RW,
                         undefined ? VkPipelineStageFlags{VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT} : e.stages,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            // The entry now describes the state after the barrier, which UnregisterResources needs
            // as its starting point.
            e.layout = VK_IMAGE_LAYOUT_GENERAL;
            e.stages = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
            e.access = RW;
            e.acquired = 1;
        }
    }
    std::uint32_t stamps = 0;
    if (c.query_pool != VK_NULL_HANDLE) {
        // Queries must be reset before they are written again. Each slot has its own range: slot 2
        // owns queries 66 to 98, with the start stamp at 66.
        c.vk.CmdResetQueryPool(cmd, c.query_pool, slot * QUERIES_PER_SLOT, QUERIES_PER_SLOT);
        c.vk.CmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, c.query_pool,
                               slot * QUERIES_PER_SLOT);
    }
    std::int32_t result = FSR4VK_FFX_OK;
    for (std::uint32_t j = 0; j < c.job_count && result == FSR4VK_FFX_OK; ++j) {
        const Fsr4VkJob& job = c.jobs[j];
        if (job.kind == FSR4VK_JOB_COMPUTE) {
            const Fsr4VkComputeJob& cj = job.compute;
            // Job handles are pass numbers plus one, so 0 is never valid and 16 means pass 15.
            if (cj.pipeline < 1 || cj.pipeline > FSR4VK_PASS_COUNT) {
                result = FSR4VK_FFX_INVALID_ARGUMENT;
                break;
            }
            const std::uint32_t pass = cj.pipeline - 1;
            const PassPipeline& p = c.pipelines[pass];
            if (p.pipeline == VK_NULL_HANDLE || p.layout == VK_NULL_HANDLE ||
                p.set_layout == VK_NULL_HANDLE) {
                result = FSR4VK_FFX_BACKEND_API_ERROR;
                break;
            }
            VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
            // A fresh set per compute job, since a set must not be rewritten while recorded
            // commands still refer to it. Sets come from the pool of the open slot, apart from
            // those of the other frames in flight.
            allocate.descriptorPool = c.pools[slot];
            allocate.descriptorSetCount = 1;
            allocate.pSetLayouts = &p.set_layout;
            VkDescriptorSet set = VK_NULL_HANDLE;
            if (c.vk.AllocateDescriptorSets(c.device, &allocate, &set) != VK_SUCCESS) {
                result = FSR4VK_FFX_BACKEND_API_ERROR;
                break;
            }
            result = p.full_pass ? WriteFullSet(c, p, set, cj) : WriteModelSet(c, p, set, cj);
            if (result != FSR4VK_FFX_OK) {
                break;
            }
            c.vk.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
            c.vk.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &set,
                                       0, nullptr);
            c.vk.CmdDispatch(cmd, cj.dispatch[0], cj.dispatch[1], cj.dispatch[2]);
            // Stamp i lands in query 1 + i of the slot and slot_passes records which pass it
            // belongs to. Dispatches after the 32nd still run but are not timed.
            if (c.query_pool != VK_NULL_HANDLE && stamps < PROFILE_ENTRIES) {
                c.vk.CmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, c.query_pool,
                                       slot * QUERIES_PER_SLOT + 1 + stamps);
                c.slot_passes[slot][stamps++] = pass;
            }
            // The next pass may read what this one wrote, and without this barrier the two
            // dispatches could overlap.
            MemoryBarrier(c, cmd, VK_ACCESS_SHADER_WRITE_BIT, RW,
                          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                          VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
        } else if (job.kind == FSR4VK_JOB_COPY) {
            const Fsr4VkCopyJob& cj = job.copy;
            // ScheduleJob checked the indices and byte ranges when the job was queued, so they are
            // used here as they stand.
            const VkBufferCopy region{cj.source_offset, cj.destination_offset, cj.size};
            c.vk.CmdCopyBuffer(cmd, c.resources[cj.source].buffer,
                               c.resources[cj.destination].buffer, 1, &region);
        } else {
            const ResourceEntry& e = c.resources[job.clear.target];
            if (e.kind == 1) {
                // A buffer is filled with zero over its whole size; the colour of the job applies
                // to images only.
                c.vk.CmdFillBuffer(cmd, e.buffer, 0, VK_WHOLE_SIZE, 0);
            } else if (e.kind == 2) {
                // Images rest in the general layout between jobs. The clear moves this one to the
                // transfer layout and back, so a later dispatch finds the layout its descriptor
                // names.
                ImageBarrier(c, cmd, e.image, VK_IMAGE_LAYOUT_GENERAL,
                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, RW,
                             VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT);
                VkClearColorValue colour;
                std::copy(job.clear.colour, job.clear.colour + 4, colour.float32);
                const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
                c.vk.CmdClearColorImage(cmd, e.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                        &colour, 1, &range);
                ImageBarrier(c, cmd, e.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                             VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT, RW,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
            }
        }
    }
    // Stored after a failed job as well, so the count matches the stamps that were really
    // recorded.
    c.slot_timestamps[slot] = stamps;
    return result;
}

} // namespace

// Builds the pipelines of all passes that have a module, so later calls to CreatePipeline only
// look them up. Either every one is built or none remains: the first failure releases those
// already made. The effect context is written on success only and is 0.
std::int32_t CreateBackendContext(FfxInterface* table, std::uint32_t effect, const void*,
                                  std::uint32_t* effect_context) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || effect_context == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    if (effect != FSR4VK_EFFECT_ID) {
        return FSR4VK_FFX_INVALID_ARGUMENT;
    }
    c->job_count = 0;
    // Pipelines of an earlier build are replaced, not leaked.
    DestroyPipelines(*c);
    // Passes 0 to 13 are mandatory. Passes 14 and 15, which CreatePipeline knows as RCAS and SPD,
    // may lack a module and are then left unbuilt.
    for (std::uint32_t pass = 0; pass <= 13; ++pass) {
        if (c->modules[pass].code == nullptr) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
    }
    // Statistics are captured only where the device can answer for them.
    const bool stats = Switch("QM_FSR4_STATS") && c->vk.GetPipelineExecutableStatisticsKHR != nullptr;
    for (std::uint32_t pass = 0; pass < FSR4VK_PASS_COUNT; ++pass) {
        if (c->modules[pass].code == nullptr) {
            continue;
        }
        if (BuildPass(*c, pass, stats) != FSR4VK_FFX_OK) {
            DestroyPipelines(*c);
            c->job_count = 0;
            return FSR4VK_FFX_BACKEND_API_ERROR;
        }
    }
    if (stats) {
        std::fflush(stdout);
    }
    *effect_context = 0;
    return FSR4VK_FFX_OK;
}

// Returns the context to an empty state: pipelines, resources and uploads are released, while the
// descriptor pools are only reset. The sampler and the staging buffer are not touched here either.
std::int32_t DestroyBackendContext(FfxInterface* table, std::uint32_t) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    // Nothing may be destroyed while the GPU could still use it. If the wait fails, only the job
    // queue is emptied and all objects are kept.
    if (c->vk.DeviceWaitIdle(c->device) != VK_SUCCESS) {
        c->job_count = 0;
        return FSR4VK_FFX_BACKEND_API_ERROR;
    }
    DestroyPipelines(*c);
    for (std::uint32_t i = 0; i < c->resource_count; ++i) {
        DestroyResource(*c, c->resources[i]);
    }
    c->resource_count = 0;
    for (std::uint32_t i = 0; i < c->upload_count; ++i) {
        DestroyUpload(*c, c->uploads[i]);
    }
    c->upload_count = 0;
    c->job_count = 0;
    std::int32_t result = FSR4VK_FFX_OK;
    // A pool that fails to reset does not stop the rest of the cleanup; the error is reported at
    // the end.
    for (VkDescriptorPool pool : c->pools) {
        if (c->vk.ResetDescriptorPool(c->device, pool, 0) != VK_SUCCESS) {
            result = FSR4VK_FFX_BACKEND_API_ERROR;
        }
    }
    for (FrameSlot& slot : c->slots) {
        slot = FrameSlot{};
    }
    // With no open slot, ExecuteJobs refuses to record until a frame is opened again.
    c->open_slot = -1;
    return result;
}

// Resolves a pass and hands out its handle; the pipeline itself was built by CreateBackendContext.
// A recognised name takes precedence over the pass number in the description, which in turn takes
// precedence over the argument. The output is zeroed first, so after a later failure it holds
// handle 0, which ScheduleJob rejects.
std::int32_t CreatePipeline(FfxInterface* table, std::uint32_t, std::uint32_t pass_field,
                            const Fsr4VkPipelineDesc* desc, std::uint32_t,
                            Fsr4VkPipelineState* out) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || out == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    *out = Fsr4VkPipelineState{};
    std::uint32_t pass = desc != nullptr ? desc->pass : pass_field;
    const wchar_t* name = desc != nullptr ? desc->name : nullptr;
    // The keywords match anywhere in the name, in capitals only, and the first hit in this order
    // decides.
    if (name != nullptr && std::wcsstr(name, L"PRE") != nullptr) {
        pass = 0;
    } else if (name != nullptr && std::wcsstr(name, L"POST") != nullptr) {
        pass = 13;
    } else if (name != nullptr && std::wcsstr(name, L"RCAS") != nullptr) {
        pass = 14;
    } else if (name != nullptr && std::wcsstr(name, L"SPD") != nullptr) {
        pass = 15;
    } else if (name != nullptr && std::wcslen(name) != 0 &&
               std::iswdigit(name[std::wcslen(name) - 1])) {
        // Walks back over the trailing digits, so a name ending in \"_12\" gives 12 and digits
        // earlier in the name do not count.
        std::size_t start = std::wcslen(name);
        while (start > 0 && std::iswdigit(name[start - 1])) {
            --start;
        }
        std::uint64_t number = 0;
        // Stopping once the value exceeds 15 keeps a long run of digits from overflowing: \"999\"
        // stops at 99 and is refused below.
        for (std::size_t i = start; name[i] != 0 && number <= 15; ++i) {
            number = number * 10 + static_cast<std::uint64_t>(name[i] - L'0');
        }
        if (number > 15) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
        pass = static_cast<std::uint32_t>(number);
    } else if (pass >= FSR4VK_PASS_COUNT) {
        return FSR4VK_FFX_INVALID_ARGUMENT;
    }
    // An optional pass without a module, or a call before the pipelines are built, ends here.
    if (c->modules[pass].code == nullptr || c->pipelines[pass].pipeline == VK_NULL_HANDLE) {
        return FSR4VK_FFX_BACKEND_API_ERROR;
    }
    // The offset of one keeps 0 free to mean no pipeline; RecordJobs subtracts it again.
    out->handle = pass + 1;
    if (desc != nullptr && desc->counts != nullptr) {
        out->uav_textures = desc->counts->uav_textures;
        out->srv_textures = desc->counts->srv_textures;
        out->srv_buffers = desc->counts->srv_buffers;
        out->uav_buffers = desc->counts->uav_buffers;
        out->constants = desc->counts->constants;
    } else {
        // Two read and two written buffers are exactly what WriteModelSet demands of a model pass.
        out->srv_buffers = 2;
        out->uav_buffers = 2;
    }
    return FSR4VK_FFX_OK;
}

// Only invalidates the caller's handle. The pipeline belongs to the context and lives until
// DestroyPipelines, so other states with the same handle keep working.
std::int32_t DestroyPipeline(FfxInterface*, Fsr4VkPipelineState* state, std::uint32_t) {
    if (state != nullptr) {
        state->handle = 0;
    }
    return FSR4VK_FFX_OK;
}

// Checks a job and copies it into the queue, so the caller may reuse its record at once. Checks
// against the resource table happen here for copies and clears; the resources of a compute job are
// checked only when its descriptor set is written. A full queue refuses the 97th job and leaves
// the 96 before it in place.
std::int32_t ScheduleJob(FfxInterface* table, const Fsr4VkJob* job) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || job == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    if (job->kind == FSR4VK_JOB_COMPUTE) {
        const Fsr4VkComputeJob& j = job->compute;
        if (j.pipeline < 1 || j.pipeline > FSR4VK_PASS_COUNT ||
            c->modules[j.pipeline - 1].code == nullptr ||
            c->pipelines[j.pipeline - 1].pipeline == VK_NULL_HANDLE || j.dispatch[0] == 0 ||
            j.dispatch[1] == 0 || j.dispatch[2] == 0) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
    } else if (job->kind == FSR4VK_JOB_COPY) {
        const Fsr4VkCopyJob& j = job->copy;
        // The sums are taken in 64 bits because 32 could wrap: offset 4294967040 plus size 512
        // would come out as 256 and pass for a small range.
        if (!IsBuffer(*c, j.source) || !IsBuffer(*c, j.destination) || j.size == 0 ||
            std::uint64_t{j.source_offset} + j.size > c->resources[j.source].buffer_size ||
            std::uint64_t{j.destination_offset} + j.size >
                c->resources[j.destination].buffer_size) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
    } else if (job->kind == FSR4VK_JOB_CLEAR) {
        if (job->clear.target >= c->resource_count || c->resources[job->clear.target].kind == 0) {
            return FSR4VK_FFX_INVALID_ARGUMENT;
        }
    } else {
        return FSR4VK_FFX_INVALID_ENUM;
    }
    if (c->job_count >= MAX_JOBS) {
        return FSR4VK_FFX_OUT_OF_RANGE;
    }
    c->jobs[c->job_count++] = *job;
    return FSR4VK_FFX_OK;
}

// Records the queue and ends the frame's recording. With a valid command buffer the queue is
// emptied and the slot closed whatever the result, so failed jobs are not retried and a second
// call without a newly opened slot returns an invalid-argument error. A null command buffer
// empties the queue but leaves the slot open.
std::int32_t ExecuteJobs(FfxInterface* table, VkCommandBuffer cmd, std::uint32_t) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    if (cmd == VK_NULL_HANDLE) {
        c->job_count = 0;
        return FSR4VK_FFX_INVALID_POINTER;
    }
    std::int32_t result = FSR4VK_FFX_INVALID_ARGUMENT;
    if (c->open_slot >= 0) {
        result = RecordJobs(*c, cmd);
    }
    c->job_count = 0;
    c->open_slot = -1;
    return result;
}

// Hands the caller's images back and removes every registered entry from the table. The barriers
// go into the given command buffer, which therefore has to run after the one that used the images,
// or be the same. The barriers come first because the compaction below discards the entries they
// are built from.
std::int32_t UnregisterResources(FfxInterface* table, VkCommandBuffer cmd, std::uint32_t) {
    BackendContext* c = ContextOf(table);
    if (c == nullptr || cmd == VK_NULL_HANDLE) {
        return FSR4VK_FFX_INVALID_POINTER;
    }
    for (std::uint32_t i = 0; i < c->resource_count; ++i) {
        ResourceEntry& e = c->resources[i];
        // Only images that RecordJobs really moved are returned; one that was registered but never
        // acquired is still in the caller's state.
        if (e.kind == 2 && e.registered && e.acquired && e.state_known) {
            ImageBarrier(*c, cmd, e.image, static_cast<VkImageLayout>(e.layout),
                         static_cast<VkImageLayout>(e.home_layout), e.access, e.home_access,
                         e.stages, e.home_stages);
            e.layout = e.home_layout;
            e.stages = e.home_stages;
            e.access = e.home_access;
            e.acquired = 0;
        }
    }
    // Owned resources move down to close the gaps, so queued clears and
    // pending uploads follow their entries to the new indices.
    std::uint32_t remap[MAX_RESOURCES];
    // Indices past the end of the table stay invalid as well, so a stale reference cannot turn
    // into a real entry.
    std::fill(remap, remap + MAX_RESOURCES, FSR4VK_INVALID_INDEX);
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < c->resource_count; ++i) {
        // Registered entries are dropped without destroying anything, as their handles are the
        // caller's. For a table of owned, registered, owned the map becomes 0, invalid, 1. Owned
        // entries in front of the first registered one keep their index.
        if (c->resources[i].kind != 0 && c->resources[i].registered) {
            remap[i] = FSR4VK_INVALID_INDEX;
            continue;
        }
        remap[i] = kept;
        // Copying in place works because kept never exceeds i, so no entry is overwritten before
        // it has been read.
        c->resources[kept++] = c->resources[i];
    }
    // Blanks the vacated tail, where copies of moved entries and of the caller's handles would
    // otherwise remain.
    for (std::uint32_t i = kept; i < c->resource_count; ++i) {
        c->resources[i] = ResourceEntry{};
    }
    c->resource_count = kept;
    std::uint32_t jobs = 0;
    for (std::uint32_t j = 0; j < c->job_count; ++j) {
        Fsr4VkJob job = c->jobs[j];
        // Only clears stay queued. Compute and copy jobs hold several resource indices that are
        // not remapped here, so they are dropped, as is a clear whose target was a registered
        // entry.
        if (job.kind != FSR4VK_JOB_CLEAR || job.clear.target >= MAX_RESOURCES ||
            remap[job.clear.target] == FSR4VK_INVALID_INDEX) {
            continue;
        }
        job.clear.target = remap[job.clear.target];
        c->jobs[jobs++] = job;
    }
    c->job_count = jobs;
    for (std::uint32_t u = 0; u < c->upload_count; ++u) {
        // The bound protects the map lookup: a destination already marked invalid lies above it
        // and stays as it is.
        if (c->uploads[u].destination < MAX_RESOURCES) {
            c->uploads[u].destination = remap[c->uploads[u].destination];
        }
    }
    return FSR4VK_FFX_OK;
}

} // namespace Fsr4Int8
