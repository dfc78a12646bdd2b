// Resource binding of one draw or dispatch, on the thread that records: the
// push data, each stage's buffers, images and samplers as descriptor writes
// numbered stage by stage in the pipeline's stage-slot order, and the vertex
// and index buffers of a draw. The lists are fixed-capacity and reused; a
// draw that would pass one of them is skipped with a line naming it.

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <xxhash.h>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "common/qm_stats.h"
#include "core/memory/memory_manager.h"
#include "platform/environment.h"
#include "runtime/memory/memory_services.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/pipelines/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_registers.h"
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaler/vk_temporal_upscaler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

/// COMPUTE_PGM_RSRC2 in a queue's compute program registers.
constexpr u32 kComputePgmRsrc2 = 0x13;
/// COMPUTE_NUM_THREAD_X, the same way.
constexpr u32 kComputeNumThreadX = 7;

// Register words hold raw float bits, so the word is reinterpreted, not converted: 0x3F800000
// gives 1.0.
float Bits(u32 value) {
    return std::bit_cast<float>(value);
}

// The environment is looked at on the first call and the answer kept, so a change to the variable
// while running has no effect.
bool WarnMetaTexture() {
    static const bool enabled = std::getenv("QM_WARN_META_TEXTURE") != nullptr;
    return enabled;
}

/// The formats a T# is bound with: data formats 7, 18 and 8 read as 6, 17
/// and 9; number formats folded onto the ones the views are made in.
std::pair<u32, u32> RemapImageFormats(u32 dfmt, u32 nfmt) {
    // The data format is settled first, but the number rules below name none of the codes changed
    // here or produced here (7, 18, 8 and 6, 17, 9), so the two steps do not influence each other.
    if (dfmt == 7) {
        dfmt = 6;
    } else if (dfmt == 18) {
        dfmt = 17;
    } else if (dfmt == 8) {
        dfmt = 9;
    }
    // At most one rule of this chain applies and its result is not fed back in. Data format 4 with
    // number format 0 becomes 4, while the same data format with number format 10 becomes 0 and
    // stays there.
    if (nfmt == 0 && (dfmt == 4 || dfmt == 11 || dfmt == 13 || dfmt == 14)) {
        nfmt = 4;
    } else if (nfmt == 2) {
        nfmt = 4;
    } else if (nfmt == 3 || nfmt == 6) {
        nfmt = 5;
    } else if (nfmt == 7 && dfmt == 1) {
        nfmt = 4;
    } else if (nfmt == 9 && dfmt >= 38 && dfmt <= 40) {
        nfmt = 0;
    } else if (nfmt == 10) {
        nfmt = 0;
    }
    return {dfmt, nfmt};
}

// Tells whether both codes lie in the accepted ranges. The gaps are 15, 23 to 31, 42 and 43 for
// data formats, and 8, 14 and 15 for number formats. Data format 0 passes here, so the callers
// test for it separately and treat it as a null image.
bool IsKnownFormat(u32 dfmt, u32 nfmt) {
    const bool data = dfmt <= 14 || (dfmt >= 16 && dfmt <= 22) || (dfmt >= 32 && dfmt <= 41) ||
                      (dfmt >= 44 && dfmt <= 63);
    const bool number = nfmt <= 7 || (nfmt >= 9 && nfmt <= 13);
    return data && number;
}

/// The layout the backing holds at the first subresource of the range.
vk::ImageLayout CurrentLayout(const VideoCore::Image& image,
                              const VideoCore::SubresourceRange& range) {
    const VideoCore::Image::BackingImage& backing = *image.backing_image;
    // An empty list means that the whole image shares one state. Once there are entries,
    // subresources can be in different layouts and the one asked for must be looked up.
    if (backing.subresource_states.empty()) {
        return backing.state.layout;
    }
    // States are stored level by level, with all layers of a level together. With 6 layers, level
    // 2 and layer 3 land at 2 * 6 + 3 = 15. An index past the end falls back to the state of the
    // whole image.
    const size_t at = size_t{range.base_level} * image.info.layers + range.base_layer;
    return at < backing.subresource_states.size() ? backing.subresource_states[at].layout
                                                  : backing.state.layout;
}

// A set bit turns the optimization off, so the code guarded by a clear bit is the fast path.
// Nothing is cached here: the mask is loaded for every test.
bool OptimizationOff(u32 bit) {
    return (Common::DisabledOptimizations::Load() >> bit) & 1;
}

// Decided once per process, so CountBind pays for a single flag test when statistics are off.
bool FrameStatsOn() {
    static const bool enabled = QmStats::Enabled();
    return enabled;
}

// A monotonic clock, so that the statistics window is not stretched or cut when the system time is
// set.
s64 SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// The texture fork's statistics window (process-wide).
std::atomic<s64> fork_window_start{0};

/// T# address in bytes, and the formats it binds with.
struct TextureFormats {
    u64 address;
    u32 dfmt;
    u32 nfmt;
};

TextureFormats FormatsOf(const AmdGpu::Image& sharp) {
    // The T# stores its address in units of 256 bytes: 32 bits in word 0 and six more at the
    // bottom of word 1. Word 0 of 0x1000 with those six bits clear gives 0x100000. One of the six
    // bits set puts the address at 2^40 or above, which the binding code turns into a null image.
    const u64 address = (u64{sharp.words[0]} | u64{sharp.words[1] & 0x3F} << 32) << 8;
    // The data format sits in bits 20 to 25 of word 1 and the number format in bits 26 to 29, the
    // same places that Remapped writes back to.
    const auto [dfmt, nfmt] = RemapImageFormats((sharp.words[1] >> 20) & 0x3F,
                                                (sharp.words[1] >> 26) & 0xF);
    return {address, dfmt, nfmt};
}

/// The T# with its formats replaced by the remapped ones.
AmdGpu::Image Remapped(AmdGpu::Image sharp, const TextureFormats& formats) {
    // Both format fields are cleared before the new ones are put in, because an OR alone would mix
    // old and new bits. The other bits of word 1 are kept, and as the T# is taken by value the
    // caller's raw copy stays as it was for hashing.
    sharp.words[1] = (sharp.words[1] & ~(0x3Fu << 20 | 0xFu << 26)) | formats.dfmt << 20 |
                     formats.nfmt << 26;
    return sharp;
}

const AmdGpu::ComputeProgram& ComputeProgramOf(const AmdGpu::Liverpool& liverpool) {
    // A compute stage set explicitly takes precedence over the queues. Without one the registers
    // come from the active queue, and a negative index, meaning no active queue, selects queue 0.
    if (Rasterizer::stage_cs != nullptr) {
        return *Rasterizer::stage_cs;
    }
    const s32 active = liverpool.active_queue.load();
    return liverpool.queues[active < 0 ? 0 : static_cast<u32>(active)].compute_regs;
}

} // namespace

// Must run before the first descriptor of a draw or dispatch, since the writes hold pointers into
// the info lists and all of them have to start empty together. The LOD bias goes back to zero so
// that a pass without the upscaler's bias does not inherit it from the draw before.
void Rasterizer::BeginBinding() {
    set_writes.clear();
    buffer_infos.clear();
    image_infos.clear();
    bind_overflow = nullptr;
    scene_lod_bias = 0.0f;
}

// Hands out the write at the given position and advances the position. The list grows only when
// the position is past its end. In the forked path BindResources has already sized it for all
// stages, so two threads can fill different positions without either one resizing the list under
// the other.
vk::WriteDescriptorSet& Rasterizer::NextWrite(u32& write_index) {
    if (set_writes.size() <= write_index) {
        set_writes.resize(write_index + 1);
    }
    vk::WriteDescriptorSet& write = set_writes[write_index++];
    // The list is reused and slots may hold the pointers and counts of an earlier use, so the slot
    // is reset before the caller sets the fields it needs.
    write = vk::WriteDescriptorSet{};
    return write;
}

namespace {

/// A V#'s guest address and its size in bytes.
struct GuestRange {
    u64 address;
    u64 size;
};

GuestRange RangeOf(const AmdGpu::Buffer& sharp) {
    // A stride of 0 counts as 1, which makes the record count a byte count: stride 16 with 256
    // records is 4096 bytes, stride 0 with 64 records is 64. The product is formed in 64 bits so
    // that it cannot wrap at 32.
    return {sharp.BaseAddress(), u64{std::max(sharp.GetStride(), 1u)} * sharp.NumRecords()};
}

} // namespace

// Gives the compute stage to the three shortcut tests below and null for a graphics pipeline,
// which each of them takes as "not a shortcut".
const Shader::Info* Rasterizer::ShortcutStage(const Pipeline* pipeline) const {
    if (!pipeline->IsCompute()) {
        return nullptr;
    }
    return pipeline->GetStages()[static_cast<u32>(Shader::SwStage::Compute)];
}

// Recognises a dispatch that copies one image to another through two formatted buffers and,
// despite its name, performs the copy too. True means that the work is done and the dispatch must
// not run. Each test that fails returns before anything has been copied, so the dispatch can still
// go the normal way.
bool Rasterizer::IsComputeImageCopy(const Pipeline* pipeline) {
    const Shader::Info* info = ShortcutStage(pipeline);
    if (info == nullptr || info->buffers.size() != 2 || !info->images.empty()) {
        return false;
    }
    const AmdGpu::ComputeProgram& program = ComputeProgramOf(*liverpool);
    const auto& b0 = info->buffers[0];
    const auto& b1 = info->buffers[1];
    // The pattern needs 64 threads per group, two formatted buffers, and exactly one of them
    // written. Two written or two read buffers give no direction for the copy.
    if (program.regs[kComputeNumThreadX] != 64 || !b0.is_formatted || !b1.is_formatted ||
        b0.is_written == b1.is_written) {
        return false;
    }
    const GuestRange r0 = RangeOf(b0.GetSharp(*info));
    const GuestRange r1 = RangeOf(b1.GetSharp(*info));
    // One group has to cover 256 bytes, which is 4 bytes for each of its 64 threads. A range of
    // 8,294,400 bytes therefore needs 32,400 groups in X. Any other count means that the dispatch
    // covers a different amount than the buffers describe.
    if (r0.size != r1.size || r0.size / 256 != program.DimX()) {
        return false;
    }
    const Common::SlotId id0 = texture_cache->FindImageFromRange(r0.address, r0.size, true);
    const Common::SlotId id1 = texture_cache->FindImageFromRange(r1.address, r1.size, false);
    if (!id0 || !id1) {
        return false;
    }
    VideoCore::Image& a = texture_cache->GetImage(id0);
    VideoCore::Image& b = texture_cache->GetImage(id1);
    texture_cache->TouchImage(a);
    texture_cache->TouchImage(b);
    // The copy replaces a byte-wise one, so both images must agree in size, pitch and bits per
    // element, and must fill the buffer range exactly. Otherwise the copy would touch more or less
    // memory than the shader does.
    if (a.info.guest_size != b.info.guest_size || a.info.pitch != b.info.pitch ||
        a.info.guest_size != r0.size || a.info.num_bits != b.info.num_bits) {
        return false;
    }
    // The buffer order says nothing about direction; the written buffer is the destination.
    VideoCore::Image& source = b0.is_written ? b : a;
    VideoCore::Image& destination = b0.is_written ? a : b;
    runtime.CopyColorAndDepth(source, destination);
    return true;
}

// Recognises a dispatch that fills image metadata and replaces it with a note in the texture
// cache. It needs two passes over the buffers: all reads are checked before any write is acted on,
// because a shader that reads metadata computes its result from it and cannot be replaced by a
// constant state.
bool Rasterizer::IsComputeMetaClear(const Pipeline* pipeline) {
    const Shader::Info* info = ShortcutStage(pipeline);
    if (info == nullptr) {
        return false;
    }
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (buffer.buffer_type == Shader::BufferType::Guest && !buffer.is_written &&
            texture_cache->HasMeta(buffer.GetSharp(*info).BaseAddress())) {
            return false;  // the shader reads metadata: not a clear
        }
    }
    // A shader that uses a bitwise xor is left to run: what it writes is not assumed to be a plain
    // clear value.
    if (info->has_bitwise_xor) {
        return false;
    }
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (buffer.buffer_type != Shader::BufferType::Guest || !buffer.is_written) {
            continue;
        }
        const u64 address = buffer.GetSharp(*info).BaseAddress();
        if (texture_cache->HasMeta(address)) {
            // All mask bits are set, so the whole metadata range counts as cleared. Returning true
            // makes BindResources return false, and the dispatch is not recorded.
            texture_cache->SetMetaClearMask(address, ~0u);
            LOG_TRACE("Render.Vulkan", "Metadata update skipped");
            return true;
        }
    }
    return false;
}

// Recognises a dispatch that fills an image with one value: a small unformatted buffer supplies
// the value and a formatted, written buffer covers the image. When each test passes it clears the
// image itself and returns true, so the dispatch is dropped.
bool Rasterizer::IsComputeImageClear(const Pipeline* pipeline) {
    const Shader::Info* info = ShortcutStage(pipeline);
    if (info == nullptr || info->buffers.size() != 2 || !info->images.empty()) {
        return false;
    }
    const AmdGpu::ComputeProgram& program = ComputeProgramOf(*liverpool);
    const auto& value_buffer = info->buffers[0];
    const auto& image_buffer = info->buffers[1];
    if (program.regs[kComputeNumThreadX] != 64 || value_buffer.is_formatted ||
        value_buffer.is_written || !image_buffer.is_formatted || !image_buffer.is_written) {
        return false;
    }
    const GuestRange value = RangeOf(value_buffer.GetSharp(*info));
    const AmdGpu::Buffer target_sharp = image_buffer.GetSharp(*info);
    const GuestRange target = RangeOf(target_sharp);
    // The value has to be exactly four 32-bit words, the size of the array it is read into further
    // down.
    if (value.size != 16) {
        return false;
    }
    u32 dfmt = static_cast<u32>(target_sharp.GetDataFmt());
    // The same folding of data formats 7 and 8 as for T#s, so that the bit count can be compared
    // with that of the cached image.
    dfmt = dfmt == 7 ? 6 : dfmt == 8 ? 9 : dfmt;
    const u32 bits = AmdGpu::NumBitsPerBlock(static_cast<AmdGpu::DataFormat>(dfmt));
    // Each group writes 128 elements, two for each of its 64 threads. With 32-bit elements and 100
    // groups the target must be 4 * 100 * 128 = 51,200 bytes. A format with no known bit count is
    // refused before it can match an empty range.
    if (bits == 0 || target.size != u64{bits / 8} * program.DimX() * 128) {
        return false;
    }
    const Common::SlotId id = texture_cache->FindImageFromRange(target.address, target.size, false);
    if (!id) {
        return false;
    }
    VideoCore::Image& image = texture_cache->GetImage(id);
    texture_cache->TouchImage(image);
    // The clear below covers every level and layer, so the buffer must span the whole image and
    // not just part of it. Depth images are excluded because the clear value is built as a color.
    if (image.info.guest_size != target.size || image.info.num_bits != bits ||
        image.info.IsDepth()) {
        return false;
    }
    // The clear value is guest memory: read through the backing, so that an
    // unmapped or protected page reads as zero instead of faulting here.
    std::array<u32, 4> words{};
    runtime_memory_read_backing(value.address, words.data(), sizeof(words));
    // The program stores the value through the buffer's format: a Unorm one
    // turns the floats into the bytes the image keeps.
    vk::ClearValue clear{vk::ClearColorValue{words}};
    if (target_sharp.GetNumberFmt() == AmdGpu::NumberFormat::Unorm) {
        clear = LiverpoolToVK::StoredClearColor(clear, image.GetFormat());
    }
    runtime.ClearImage(image, VideoCore::SubresourceRange{0, 0, image.info.levels, image.info.layers},
                       clear);
    return true;
}

/// The image descriptions one BindTextures call copies.
struct Rasterizer::BindScratch {
    // Bindings keep pointers to these entries while more are appended. That works because a
    // static_vector does not move its elements when it grows; a reallocating container would leave
    // the pointers dangling.
    boost::container::static_vector<VideoCore::TextureCache::ImageDesc, kMaxImageDescs> descs;
};

// Deleting needs the complete type, which is defined just above, so the deleter has its body here
// and users of the class can hold the pointer with the type merely declared.
void Rasterizer::BindScratchDelete::operator()(BindScratch* scratch) const {
    delete scratch;
}

// Prepares all descriptors of one draw or dispatch. False tells the caller to record nothing, for
// one of two kinds of reason: a compute shortcut has already done the work, or the draw cannot be
// bound and is skipped. On true the writes, push data and pending barriers are ready for use.
bool Rasterizer::BindResources(const Pipeline* pipeline) {
    if (IsComputeImageCopy(pipeline) || IsComputeMetaClear(pipeline) ||
        IsComputeImageClear(pipeline)) {
        return false;
    }
    BeginBinding();
    helper_overflow = nullptr;
    // The cache counts refused ranges over its lifetime. The count is taken before binding and
    // compared after it, which catches a refusal in any of the buffers bound in between without
    // checking each call.
    const u64 refused_before = buffer_cache->RefusedRanges();
    const AmdGpu::Regs& regs = Regs();
    push_data = Shader::PushData{};
    // Passes that write at least five color targets get the upscaler's texture LOD bias. A mask of
    // 0x1F has five bits set and qualifies; 0x0F has four and keeps the bias of zero set by
    // BeginBinding.
    if (!pipeline->IsCompute() && !OptimizationOff(57) &&
        std::popcount(PassPipeline::Of(static_cast<const GraphicsPipeline*>(pipeline)).mrt_mask &
                      0xFFu) >= 5) {
        scene_lod_bias = upscaler->SceneMipBias();
        static float reported = 0.0f;
        // Printed when the value differs from the last one reported, so a steady bias gives one
        // line and not one per draw.
        if (!(scene_lod_bias == reported)) {
            reported = scene_lod_bias;
            std::printf("Upscaler: scene texture LOD bias %.2f\n", scene_lod_bias);
            std::fflush(stdout);
        }
    }
    if (!pipeline->IsCompute()) {
        // The low four bits enable X scale, X offset, Y scale and Y offset in that order. A
        // disabled part takes its neutral value: with 0x3 the X values come from the registers
        // while Y uses scale 1 and offset 0.
        const u32 vte = regs[DrawReg::PaClVteCntl];
        push_data.xoffset = (vte & 2) != 0 ? Bits(regs[DrawReg::PaClVportXoffset]) : 0.0f;
        push_data.yoffset = (vte & 8) != 0 ? Bits(regs[DrawReg::PaClVportYoffset]) : 0.0f;
        push_data.xscale = (vte & 1) != 0 ? Bits(regs[DrawReg::PaClVportXscale]) : 1.0f;
        push_data.yscale = (vte & 4) != 0 ? Bits(regs[DrawReg::PaClVportYscale]) : 1.0f;
    }
    // The stage-slot order (fragment, the tessellation stages, vertex,
    // geometry; or compute) numbers the bindings as the pipeline's layout did.
    Shader::Backend::Bindings bindings{};
    u32 write_index = 0;
    bool uses_dma = false;
    if (HelperEligible(pipeline)) {
        // The texture fork: every image takes one binding, so each stage's
        // texture bindings and write positions are known before binding.
        struct Own {
            const Shader::Info* info;
            const PreparedStage* prepared;
            Shader::Backend::Bindings bindings;
            u32 write_index;
        };
        // One entry per stage bound on this thread, keeping the positions at which its buffers
        // start. The texture tasks keep the matching positions just behind those buffers.
        std::array<Own, 6> own{};
        u32 own_count = 0;
        texture_task_count = 0;
        texture_tasks_done.store(0, std::memory_order_relaxed);
        helper_barriers = false;
        for (const Shader::Info* info : pipeline->GetStages()) {
            if (info == nullptr || own_count == own.size()) {
                continue;
            }
            const u32 buffers = static_cast<u32>(info->buffers.size());
            // A stage starting at binding 0 with 3 buffers, 2 images and 1 sampler takes 6
            // positions: the buffers get 0 to 2, the texture task starts at 3 and the next stage
            // at 6. This holds because HelperEligible refuses images that need more than one
            // descriptor.
            const u32 n = buffers + static_cast<u32>(info->images.size() + info->samplers.size());
            set_writes.resize(set_writes.size() + n);
            // Runs in stage order before the positions are copied, since it advances the user data
            // position that both the stage's own entry and its texture task carry.
            info->PushUd(bindings, push_data);
            const PreparedStage* prepared = FindPreparedStage(*info);
            own[own_count++] = {info, prepared, bindings, write_index};
            texture_tasks[texture_task_count++] = {
                info, prepared,
                Shader::Backend::Bindings{bindings.next_binding + buffers,
                                          bindings.next_buffer + buffers, bindings.next_user_data},
                write_index + buffers};
            bindings.next_binding += n;
            bindings.next_buffer += buffers;
            write_index += n;
            uses_dma |= info->uses_dma;
        }
        // The helper binds with the registers and user data snapshots in force now. They are
        // stored before the fork so that RunTextureTask can install them before it reads any
        // resource.
        fork_regs = stage_regs;
        fork_num_snapshots = Shader::Info::num_ud_snapshots;
        fork_snapshots = Shader::Info::ud_snapshots;
        bind_helper.Fork(&Rasterizer::RunTextureTask, this);
        // From the fork to the join this thread fills the buffer infos and the helper the image
        // infos, each writing its own descriptor positions. Texture work started here before the
        // join would have both threads in the image lists at once.
        for (u32 i = 0; i < own_count; ++i) {
            Own& stage = own[i];
            BindBuffers(*stage.info, stage.prepared, stage.bindings, push_data, stage.write_index);
        }
        // Vertex and index buffers are resolved while the helper is still busy, which uses time
        // otherwise spent waiting. The flag tells later steps that the lookups have been made for
        // this draw.
        if (draw_being_bound && bind_pipeline != nullptr && !OptimizationOff(35)) {
            ResolveVertexBuffers(bind_pipeline, current_prepared);
            if (bind_is_indexed) {
                ResolveIndexBuffer(bind_index_offset);
            }
            vertex_inputs_resolved = true;
        }
        // The helper's barrier flag, overflow and image infos may be read only after this point,
        // as it can write them until the join returns.
        bind_helper.Join();
        pending_barriers |= helper_barriers;
        if (bind_overflow == nullptr) {
            bind_overflow = helper_overflow;
        }
        const u32 done = texture_tasks_done.load(std::memory_order_acquire);
        CountBind(done, texture_task_count, true);
        // The helper finishes tasks strictly in order, so the count marks where this thread takes
        // over. With 3 tasks and 1 done, tasks 1 and 2 are bound here. Each starts from the stored
        // positions, which the helper left untouched by working on copies.
        for (u32 t = done; t < texture_task_count && bind_overflow == nullptr; ++t) {
            TextureTask& task = texture_tasks[t];
            Shader::Backend::Bindings task_bindings = task.bindings;
            u32 task_write = task.write_index;
            BindTextures(*task.info, task.prepared, task_bindings, task_write, pending_barriers,
                         false);
        }
    } else {
        CountBind(0, 0, false);
        // Without the helper a stage's buffers and textures are bound back to back, both advancing
        // the same positions. That gives the same numbering as the forked path, so the pipeline
        // layout fits either way.
        for (const Shader::Info* info : pipeline->GetStages()) {
            if (info == nullptr) {
                continue;
            }
            const size_t n = info->buffers.size() + info->images.size() + info->samplers.size();
            set_writes.resize(set_writes.size() + n);
            info->PushUd(bindings, push_data);
            const PreparedStage* prepared = FindPreparedStage(*info);
            BindBuffers(*info, prepared, bindings, push_data, write_index);
            BindTextures(*info, prepared, bindings, write_index, pending_barriers, false);
            uses_dma |= info->uses_dma;
            // The draw is lost once a list is full, so the remaining stages are not bound.
            if (bind_overflow != nullptr) {
                break;
            }
        }
    }
    if (bind_overflow != nullptr) {
        LOG_ERROR("Render.Vulkan", "A draw needs more than {}; it is skipped", bind_overflow);
        return false;
    }
    if (!TargetsUsable()) {
        // The bound-image list is full (said where it filled).
        return false;
    }
    if (buffer_cache->RefusedRanges() != refused_before) {
        // A range the game memory cannot mirror (said where it was refused).
        return false;
    }
    // Comes after all tests that can skip the draw, so that a skipped one does not pay for
    // synchronizing the DMA buffers.
    if (uses_dma) {
        buffer_cache->SynchronizeDmaBuffers();
        dma_sync = true;
    }
    return true;
}

// Finds the descriptors a worker read ahead for this stage, or null, in which case the callers
// read each one through the shader info instead. The match is by the identity of the info object
// and by all three resource counts, since the binding code indexes the prepared arrays by resource
// number without a further check.
const PreparedStage* Rasterizer::FindPreparedStage(const Shader::Info& info) const {
    if (current_prepared == nullptr || OptimizationOff(12)) {
        return nullptr;
    }
    for (u32 k = 0; k < current_prepared->num_stages && k < current_prepared->stages.size(); ++k) {
        const PreparedStage& stage = current_prepared->stages[k];
        if (stage.info == &info && stage.buffer_count == info.buffers.size() &&
            stage.image_count == info.images.size() &&
            stage.sampler_count == info.samplers.size()) {
            return &stage;
        }
    }
    return nullptr;
}

// The helper is off by default; the environment is read once and the answer holds for the whole
// run.
bool Rasterizer::BindHelperWanted() {
    static const bool wanted = Platform::Environment::Bit("QM_TEXTURE_HELPER", false);
    return wanted;
}

bool Rasterizer::HelperEligible(const Pipeline* pipeline) const {
    // The upscaler's sampled redirect of a display pass records barriers:
    // only the recording thread binds then.
    if (pipeline->IsCompute() || !bind_helper.Enabled() || upscaler->display_redirect ||
        FrameCapture::state.load(std::memory_order_relaxed) == 2 || OptimizationOff(34) ||
        OptimizationOff(10) || OptimizationOff(30)) {
        return false;
    }
    for (const Shader::Info* info : pipeline->GetStages()) {
        if (info == nullptr) {
            continue;
        }
        // A mip fallback can turn one image into several descriptors, which would break the fixed
        // positions worked out before the fork.
        for (const Shader::ImageResource& image : info->images) {
            if (image.mip_fallback != 0) {
                return false;
            }
        }
        // Binding a written guest buffer invalidates images in the texture cache. That would
        // happen on this thread while the helper is reading the same cache, so such a draw is
        // bound serially.
        for (const Shader::BufferResource& buffer : info->buffers) {
            if (buffer.buffer_type == Shader::BufferType::Guest && buffer.is_written) {
                return false;
            }
        }
    }
    return true;
}

// Checks, before anything of the stage is bound, that each image can be bound from what the caches
// already know: no new lookup, upload, rebind or proxy choice. A stage is thus bound whole by the
// helper or left whole to the recording thread, and a refusal leaves no half-written descriptors
// behind.
bool Rasterizer::TexturesBindableOnHelper(const Shader::Info& info,
                                          const PreparedStage* prepared) {
    const u64 generation = texture_cache->MemoEpoch();
    for (size_t i = 0; i < info.images.size(); ++i) {
        const Shader::ImageResource& resource = info.images[i];
        // A storage image is left to the recording thread, which decides on layouts for images
        // that are written.
        if (resource.is_written) {
            return false;
        }
        const AmdGpu::Image raw = prepared != nullptr ? prepared->images[i] : resource.GetSharp(info);
        const TextureFormats formats = FormatsOf(raw);
        // The same tests as in BindTextures, which binds a null descriptor for such an image. No
        // lookup is needed for it, so it does not keep the stage off the helper.
        if (formats.address == 0 || (raw.words[1] & 0x3F) != 0 || formats.dfmt == 0 ||
            !IsKnownFormat(formats.dfmt, formats.nfmt)) {
            continue;  // a null image
        }
        const u64 key_hash = prepared != nullptr ? prepared->image_key_hashes[i]
                                                 : ImageKeyHash(raw, ImageKeyFlags(resource));
        const ImageDescEntry* entry =
            CachedImageDescEntry(Remapped(raw, formats), resource, key_hash);
        // The image must have been found earlier, with nothing registered since. A null entry
        // means that the overflow pool is used up; a different generation or an empty id would
        // call for a fresh lookup.
        if (entry == nullptr || entry->resolved_generation != generation || !entry->image_id) {
            return false;
        }
        const Common::SlotId id = texture_cache->ResolveAlias(entry->image_id, false);
        const VideoCore::Image& image = texture_cache->GetImage(id);
        // An image to be rebound or refreshed needs work that can change the cache, which stays on
        // the recording thread.
        if ((image.binding & TargetBinding::Rebind) != 0 || !texture_cache->IsUpToDate(id)) {
            return false;
        }
        SceneTargets* const scene = runtime.scene_targets;
        if (scene != nullptr && image.scene_proxy) {
            return false;  // the recording thread decides between image and proxy
        }
    }
    return true;
}

// The helper's side of the fork. It first installs the registers and snapshots stored by
// BindResources, then binds the stages' textures in order, and clears its state at the end so that
// nothing of this draw is seen by the next task.
void Rasterizer::RunTextureTask(void* argument) {
    Rasterizer& r = *static_cast<Rasterizer*>(argument);
    stage_regs = r.fork_regs;
    Shader::Info::ud_snapshots = r.fork_snapshots;
    Shader::Info::num_ud_snapshots = r.fork_num_snapshots;
    for (u32 t = 0; t < r.texture_task_count; ++t) {
        TextureTask& task = r.texture_tasks[t];
        if (!r.TexturesBindableOnHelper(*task.info, task.prepared)) {
            // Stops here and does not try the next stage, because the finished count can express a
            // leading run of tasks but no gaps.
            break;
        }
        Shader::Backend::Bindings task_bindings = task.bindings;
        u32 task_write = task.write_index;
        r.BindTextures(*task.info, task.prepared, task_bindings, task_write, r.helper_barriers,
                       true);
        if (r.helper_overflow != nullptr) {
            break;
        }
        // Published with release order after the task's descriptors are complete. The acquire load
        // in BindResources then sees the writes of each task it counts as done.
        r.texture_tasks_done.store(t + 1, std::memory_order_release);
    }
    stage_regs = nullptr;
    Shader::Info::num_ud_snapshots = 0;
}

// A callback for code that must not run alongside the helper. On the helper thread itself it
// returns at once, since a thread waiting for its own task to end would wait forever; without a
// rasterizer there is nothing to join.
void Rasterizer::JoinBindHelper(void* user_data) {
    if (BindHelper::on_helper || user_data == nullptr) {
        return;
    }
    static_cast<Rasterizer*>(user_data)->bind_helper.Join();
}

// Sorts each bind by how far the helper got: all tasks done is parallel, some is partly, none is
// serial. With 3 tasks, 2 done counts as partly. A draw that could not be forked passes zeros and
// counts as serial.
void Rasterizer::CountBind(u32 done, u32 tasks, bool eligible) {
    if (!eligible || done == 0) {
        ++fork_counts.serial;
    } else if (done == tasks) {
        ++fork_counts.parallel;
    } else {
        ++fork_counts.partly;
    }
    if (!FrameStatsOn()) {
        return;
    }
    const u64 sum = fork_counts.parallel + fork_counts.partly + fork_counts.serial;
    // The clock is read once per 1024 binds to keep the cost low. The sum grows by one on each
    // call, so it does not step over a multiple.
    if (sum % 1024 != 0) {
        return;
    }
    const s64 now = SteadyNowNs();
    s64 start = fork_window_start.load(std::memory_order_relaxed);
    // Zero means that no window has begun yet; the first check starts one and prints nothing.
    if (start == 0) {
        fork_window_start.store(now, std::memory_order_relaxed);
        start = now;
    }
    if (now - start <= 4'999'999'999) {
        return;
    }
    const double forks =
        static_cast<double>(std::max<u64>(fork_counts.parallel + fork_counts.partly, 1));
    std::printf("Texture helper: %llu binds in parallel, %llu partly, %llu serial; per fork %.0f "
                "cycles helper task, %.0f cycles GPU thread wait\n",
                static_cast<unsigned long long>(fork_counts.parallel),
                static_cast<unsigned long long>(fork_counts.partly),
                static_cast<unsigned long long>(fork_counts.serial),
                static_cast<double>(bind_helper.TakeTaskCycles()) / forks,
                static_cast<double>(bind_helper.JoinWaitCycles()) / forks);
    // Counters, wait cycles and window start are reset together, so that the next line describes
    // its own window and not a mix of two.
    fork_counts = {};
    bind_helper.ResetJoinWaitCycles();
    fork_window_start.store(now, std::memory_order_relaxed);
}

// Moves an image to the read-only layout that fits its kind and returns whether a barrier came out
// of it. Callers OR the result into their flag, so one image that needs no barrier does not hide
// another that does.
bool Rasterizer::SampledTransit(VideoCore::Image& image, const VideoCore::SubresourceRange& range) {
    return runtime.Transit(image,
                           image.info.IsDepth() ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                                                : vk::ImageLayout::eShaderReadOnlyOptimal,
                           vk::PipelineStageFlagBits2::eAllCommands,
                           vk::AccessFlagBits2::eShaderRead, range);
}

// Binds all images of a stage from the result of an earlier, identical bind. True means that the
// image infos were handled here. On false, a non-null set is the slot in which BindTextures may
// record its own result; a null set means that this stage is not to be recorded.
bool Rasterizer::BindTexturesFromSet(const Shader::Info& info, const PreparedStage* prepared,
                                     u32, bool& barriers, TextureSet*& set) {
    set = nullptr;
    const size_t n = info.images.size();
    // The records hold at most 16 images, and the key is built from the prepared hashes, so a
    // stage without prepared data cannot use the sets.
    if (n == 0 || n > 16 || prepared == nullptr || OptimizationOff(45) ||
        FrameCapture::state.load(std::memory_order_relaxed) == 2) {
        return false;
    }
    // Written images depend on the other bindings of the draw and mip fallbacks can take several
    // descriptors; neither fits one fixed record per image.
    for (const Shader::ImageResource& resource : info.images) {
        if (resource.is_written || resource.mip_fallback != 0) {
            return false;
        }
    }
    if (!texture_sets) {
        texture_sets = std::make_unique<std::array<TextureSet, 32768>>();
    }
    // Hashes the n image keys, seeded with the address of the shader info, so that the same
    // textures in another shader give another key. The lowest bit is forced to 1, which keeps a
    // real key from being 0, the value that marks a discarded slot.
    const u64 key = XXH3_64bits_withSeed(prepared->image_key_hashes, 8 * n,
                                         reinterpret_cast<u64>(&info)) |
                    1;
    TextureSet& entry = (*texture_sets)[key & 0x7FFF];
    set = &entry;
    const u64 generation = texture_cache->MemoEpoch();
    SceneTargets* const scene = runtime.scene_targets;
    const u64 scene_generation = scene != nullptr ? scene->Generation() : 0;
    const bool proxies_off = OptimizationOff(48);
    // The key picks the slot but is not proof of equality, so the info and all image hashes are
    // compared too. The generations make sure that no image was registered and no scene target
    // changed since the records were made.
    const bool same = entry.key == key && entry.info == &info && entry.image_count == n &&
                      entry.generation == generation &&
                      entry.scene_generation == scene_generation &&
                      std::equal(prepared->image_key_hashes, prepared->image_key_hashes + n,
                                 entry.key_hashes.begin());
    if (same) {
        // All records are checked in a pass of their own before any is used. A stale image found
        // halfway then leaves the image infos untouched, and the normal path can start over from a
        // clean position.
        for (u32 k = 0; k < n; ++k) {
            const TextureSet::Record& record = entry.records[k];
            // This id marks a T# that was null when recorded; there is no image to check.
            if (record.image_id == ~0u) {
                continue;
            }
            const Common::SlotId id{record.image_id};
            VideoCore::Image& image = texture_cache->GetImage(id);
            texture_cache->TouchImage(image);
            // Proxy and native records go stale in opposite ways. A proxy record needs the proxy
            // to be allowed and current for its levels, while a native one must be looked at again
            // once the image has a proxy that could be read instead.
            const bool proxy_stale =
                record.proxy ? proxies_off || scene == nullptr ||
                                   !scene->ProxyCurrent(image, record.range.base_level,
                                                        record.range.levels)
                             : !proxies_off && image.scene_proxy;
            // A new backing makes the recorded view wrong, an image bound as attachment needs
            // another layout, and an outdated image must be refreshed first. The generation alone
            // shows none of these.
            if (image.backing_image != record.backing ||
                (image.binding & (TargetBinding::Attachment | TargetBinding::Rebind)) != 0 ||
                !texture_cache->IsUpToDate(id) || proxy_stale) {
                ++texture_set_misses;
                ++texture_set_miss_image;
                // No real generation has this value, so the slot cannot match again until
                // BindTextures has recorded it anew. The caller still receives the slot for that
                // purpose.
                entry.generation = ~u64{0};
                return false;
            }
        }
        if (!Room(image_infos, n, "64 image descriptors")) {
            return false;
        }
        ++texture_set_hits;
        // The records stay valid, so the caller gets no slot and records nothing.
        set = nullptr;
        const u64 tick = scheduler.GetMasterSemaphore()->CurrentTick();
        for (u32 k = 0; k < n; ++k) {
            const TextureSet::Record& record = entry.records[k];
            if (record.image_id == ~0u) {
                image_infos.push_back({{}, {}, vk::ImageLayout::eGeneral});
                continue;
            }
            const Common::SlotId id{record.image_id};
            VideoCore::Image& image = texture_cache->GetImage(id);
            image.tick_accessed_last = tick;
            texture_cache->TouchImage(image);
            image.binding |= TargetBinding::Texture;
            if (!AppendBoundImage(id)) {
                return true;  // the draw is unusable (said where the list filled)
            }
            image.usage |= 0x1u;
            if (record.proxy) {
                ++scene_proxy_bindings;
                image_infos.push_back(
                    {{}, record.view, scene->PrepareSample(image, record.range.base_level)});
                continue;
            }
            // The transition comes first and the layout is read afterwards, because the descriptor
            // must name the layout the image will have when the shader samples it.
            barriers |= SampledTransit(image, record.range);
            image_infos.push_back({{}, record.view, CurrentLayout(image, record.range)});
        }
        return true;
    }
    ++texture_set_misses;
    if (entry.key != key) {
        ++texture_set_miss_key;
    } else if (entry.generation != generation) {
        ++texture_set_miss_generation;
    } else {
        ++texture_set_miss_other;
    }
    // Claims the slot for this key straight away, whoever held it before. The zero count and the
    // impossible generation keep it from matching until BindTextures has stored a full set of
    // records.
    entry.key = key;
    entry.info = &info;
    std::copy(prepared->image_key_hashes, prepared->image_key_hashes + n, entry.key_hashes.begin());
    entry.image_count = 0;
    entry.generation = ~u64{0};
    return false;
}

// A two-way cache from T# to image description. It returns a matching entry, or builds one in the
// older way. An entry in use by the current BindTextures call is not overwritten; if both ways are
// in use, the entry comes from a small overflow pool, and when that is empty the result is null.
Rasterizer::ImageDescEntry* Rasterizer::CachedImageDescEntry(const AmdGpu::Image& sharp,
                                                             const Shader::ImageResource& resource,
                                                             u64 hash) {
    if (!image_desc_cache) {
        image_desc_cache = std::make_unique<std::array<std::array<ImageDescEntry, 2>, 2048>>();
        image_desc_overflow = std::make_unique<std::array<ImageDescEntry, 64>>();
    }
    const u32 flags = ImageKeyFlags(resource);
    // The low 11 bits of the hash choose one of 2048 sets of two entries.
    std::array<ImageDescEntry, 2>& ways = (*image_desc_cache)[hash & 2047];
    const u64 stamp = ++image_desc_stamp;
    const bool lookup = !OptimizationOff(5);
    const auto matches = [&](const ImageDescEntry& entry) {
        // All words of the T# and the flags are compared, so two descriptors whose hashes collide
        // are not mistaken for each other. With the lookup switched off nothing matches and each
        // call builds its entry afresh.
        return lookup && entry.key_flags == flags && entry.sharp.words == sharp.words;
    };
    for (ImageDescEntry& way : ways) {
        if (matches(way)) {
            way.stamp = stamp;
            return &way;
        }
    }
    // The way used longest ago is replaced, unless the current call has bindings that point at its
    // description. Overwriting it then would change an image already chosen, so the other way is
    // tried.
    u32 victim = ways[0].stamp <= ways[1].stamp ? 0 : 1;
    if (ways[victim].bind_generation == bind_generation) {
        victim ^= 1;
    }
    ImageDescEntry* entry = &ways[victim];
    if (entry->bind_generation == bind_generation) {
        if (image_desc_overflow_used == image_desc_overflow->size()) {
            return nullptr;
        }
        entry = &(*image_desc_overflow)[image_desc_overflow_used++];
    }
    entry->stamp = stamp;
    entry->sharp = sharp;
    entry->key_flags = flags;
    entry->desc = VideoCore::TextureCache::ImageDesc{};
    entry->desc.info = VideoCore::ImageInfo(sharp, resource);
    entry->desc.view_info = VideoCore::ImageViewInfo(sharp, resource);
    entry->desc.type = resource.is_written ? VideoCore::TextureCache::BindingType::Storage
                                           : VideoCore::TextureCache::BindingType::Texture;
    // The new entry knows its description but no image yet. The impossible generation forces a
    // lookup on first use, and the view memo is emptied because it belonged to the T# held here
    // before.
    entry->resolved_generation = ~u64{0};
    entry->image_id = Common::SlotId{};
    entry->bind_generation = 0;
    entry->memo = VideoCore::TextureCache::ViewMemo{};
    return entry;
}

// Passes constants on to the motion tracking when they have the size of a camera block and the
// G-buffer pass is being drawn. The guest address is used directly as a host pointer, which is why
// zero and anything from 2^40 up are turned away first.
void Rasterizer::OfferCameraBlock(u64 address, u64 size) {
    if (size == CameraMotion::kCameraBlockSize && gbuffer_pass && address != 0 &&
        address < (u64{1} << 40)) {
        camera_motion->OnConstants(reinterpret_cast<const float*>(address));
    }
}

// Writes one storage buffer descriptor per resource, in order. Empty, clamped-out or missing
// buffers still get one with a null handle, because skipping a binding would shift the numbers of
// all that follow. The early returns happen when a list is full, and then the whole draw is
// skipped.
void Rasterizer::BindBuffers(const Shader::Info& info, const PreparedStage* prepared,
                             Shader::Backend::Bindings& bindings, Shader::PushData& push,
                             u32& write_index) {
    const AmdGpu::Regs& regs = Regs();
    const auto& limits = instance.GetProperties().limits;
    // Held at 1 or more, as it is used as a divisor below.
    const u64 alignment = std::max<u64>(limits.minStorageBufferOffsetAlignment, 1);
    VideoCore::StreamBuffer& stream = buffer_cache->GetStreamBuffer();
    // One storage-buffer descriptor at the stage's next binding.
    const auto write_buffer = [&](const vk::DescriptorBufferInfo& buffer_info) {
        buffer_infos.push_back(buffer_info);
        vk::WriteDescriptorSet& write = NextWrite(write_index);
        write.dstBinding = bindings.next_binding;
        write.dstArrayElement = 0;
        write.descriptorCount = 1;
        write.descriptorType = vk::DescriptorType::eStorageBuffer;
        // Points into the info list, so the list must not move until the descriptors are used. The
        // room check before each resource keeps it within its fixed capacity.
        write.pBufferInfo = &buffer_infos.back();
        ++bindings.next_binding;
        // The buffer number advances apart from the binding number: images and samplers take
        // bindings too, while the push data offsets are indexed by buffer alone.
        ++bindings.next_buffer;
    };
    u32 resource_index = 0;
    for (const Shader::BufferResource& resource : info.buffers) {
        const u32 i = resource_index++;
        if (!Room(buffer_infos, 1, "40 buffer descriptors")) {
            return;
        }
        // A copy the command processor's thread made when it queued the draw.
        if (const RingBinding* ring = FindRingBinding(info, i)) {
            if (resource.buffer_type == Shader::BufferType::Guest) {
                OfferCameraBlock(ring->address, ring->size);
                // The descriptor starts exactly at the ring copy, so the shader has no remainder
                // to add.
                push.AddOffset(bindings.next_buffer, 0);
            }
            write_buffer(vk::DescriptorBufferInfo{constant_ring->GetBuffer().Handle(),
                                                  ring->offset, ring->size});
            continue;
        }
        vk::DescriptorBufferInfo buffer_info{{}, 0, VK_WHOLE_SIZE};
        switch (resource.buffer_type) {
        case Shader::BufferType::Guest: {
            // The V# read ahead by the worker is used where there is one. For the InlineCbuf kind
            // it is always read through the shader info at bind time.
            const AmdGpu::Buffer sharp =
                prepared != nullptr && resource.base_kind != Shader::SharpPatch::InlineCbuf
                    ? prepared->buffers[i]
                    : resource.GetSharp(info);
            const u64 address = sharp.BaseAddress();
            const u64 size = u64{std::max(sharp.GetStride(), 1u)} * sharp.NumRecords();
            // Leaving the switch keeps the null descriptor set up above, and it is still written
            // at the end of the loop.
            if (address == 0 || size == 0) {
                break;
            }
            OfferCameraBlock(address, size);
            if (!Room(buffer_accesses, 1, "40 buffer accesses")) {
                return;
            }
            const u64 clamped = memory->ClampRangeSize(address, size);
            if (clamped != size) {
                LOG_ERROR("Render", "Clamped size from {} to {} for stage {:#x}", size, clamped,
                          info.pgm_hash);
            }
            if (clamped == 0) {
                break;
            }
            const auto [buffer, offset] =
                buffer_cache->ObtainBuffer(address, static_cast<u32>(clamped), resource.is_written,
                                           resource.is_formatted);
            if (buffer == nullptr) {
                break;
            }
            // Vulkan wants descriptor offsets at a multiple of the alignment, which guest buffers
            // need not have. With an alignment of 64 and an offset of 100 the descriptor starts at
            // 64 and is 36 bytes longer, and the shader adds the 36 passed in the push data.
            const u64 adjust = offset % alignment;
            if (adjust % 4 != 0) {
                LOG_WARNING("Render.Vulkan", "Buffer binding in shader {:#x} isn't dword aligned",
                            info.pgm_hash);
            }
            push.AddOffset(bindings.next_buffer, static_cast<u32>(adjust));
            buffer_info = vk::DescriptorBufferInfo{buffer->Handle(), offset - adjust,
                                                   clamped + adjust};
            // Records the range the guest asked for, without the alignment padding, so that
            // accesses are compared on real data.
            buffer_accesses.push_back({buffer, offset, clamped, resource.is_written});
            // Images cached over this range are about to be outdated by the shader's writes, so
            // the texture cache must hear of it before a later draw samples them.
            if (resource.is_written) {
                texture_cache->InvalidateMemoryFromGPU(address, clamped);
            }
            pending_barriers |=
                runtime.IsBufferAccessed(*buffer, offset, clamped, resource.is_written);
            break;
        }
        case Shader::BufferType::Flatbuf: {
            const std::span<const u32> words = info.FlatTable();
            const u64 bytes = words.size_bytes();
            if (bytes == 0) {
                break;
            }
            // The table is copied into the stream buffer, so later changes to it do not reach a
            // draw already bound.
            const u64 offset = stream.Copy(words.data(), bytes, alignment);
            buffer_info = vk::DescriptorBufferInfo{stream.Handle(), offset, bytes};
            break;
        }
        case Shader::BufferType::BdaPagetable: {
            VideoCore::Buffer& table = buffer_cache->GetPageTable();
            buffer_info = vk::DescriptorBufferInfo{table.Handle(), 0, table.SizeBytes()};
            break;
        }
        case Shader::BufferType::FaultBuffer: {
            VideoCore::Buffer& faults = buffer_cache->GetFaultManager().GetFaultBuffer();
            buffer_info = vk::DescriptorBufferInfo{faults.Handle(), 0, faults.SizeBytes()};
            break;
        }
        case Shader::BufferType::GdsBuffer: {
            VideoCore::Buffer& gds = buffer_cache->GetGdsBuffer();
            buffer_info = vk::DescriptorBufferInfo{gds.Handle(), 0, gds.SizeBytes()};
            pending_barriers |= runtime.IsBufferAccessed(gds, 0, gds.SizeBytes(), false);
            break;
        }
        case Shader::BufferType::SharedMemory: {
            const AmdGpu::ComputeProgram& program = ComputeProgramOf(*liverpool);
            // Shared memory is emulated by a plain buffer with a separate part for each group. The
            // register field counts units of 512 bytes: a value of 4 is 2048 bytes per group, and
            // 8 x 8 x 1 groups need 131,072 bytes. A dimension of 0 counts as 1.
            const u64 lds = u64{(program.regs[kComputePgmRsrc2] >> 15) & 0x1FF} * 512;
            const u64 size = lds * std::max(program.DimX(), 1u) * std::max(program.DimY(), 1u) *
                             std::max(program.DimZ(), 1u);
            if (size == 0) {
                break;
            }
            const auto [data, offset] = stream.Map(size, alignment);
            ASSERT_MSG(data != nullptr, "Failed to copy {:#x} bytes", size);
            // The stream buffer is shared by many draws, so the mapped bytes are zeroed before the
            // commit; otherwise groups would start with leftovers of other data.
            std::memset(data, 0, size);
            stream.Commit();
            buffer_info = vk::DescriptorBufferInfo{stream.Handle(), offset, size};
            break;
        }
        case Shader::BufferType::ClipPlanes: {
            // With none of the six enable bits set the shader gets a null descriptor and nothing
            // is copied.
            if ((regs[DrawReg::PaClClipCntl] & 0x3F) == 0) {
                break;
            }
            // Six planes of four floats. All are copied even if one is enabled, so that a plane's
            // position in the buffer does not depend on which others are on.
            std::array<float, 24> planes;
            for (u32 i = 0; i < 24; ++i) {
                planes[i] = Bits(regs[DrawReg::PaClUcp0X + i]);
            }
            const u64 offset = stream.Copy(planes.data(), sizeof(planes), alignment);
            buffer_info = vk::DescriptorBufferInfo{stream.Handle(), offset, sizeof(planes)};
            break;
        }
        default:
            UNREACHABLE_MSG("Unexpected buffer type {}", static_cast<u32>(resource.buffer_type));
        }
        write_buffer(buffer_info);
    }
}

// Binds a stage's images in three passes, then its samplers. The first finds every image and marks
// how it is used, the second picks views and layouts, and the third writes the descriptors.
// Layouts must wait for the first pass, because an image's layout depends on whether another
// binding writes it. On the helper, recorded sets and scene proxies are left out.
void Rasterizer::BindTextures(const Shader::Info& info, const PreparedStage* prepared,
                              Shader::Backend::Bindings& bindings, u32& write_index,
                              bool& barriers, bool on_helper) {
    using VideoCore::TextureCache;
    struct ImageBinding {
        Common::SlotId id;
        // Points into the scratch list, or into a cache entry marked as used by this call; both
        // stay in place until the call ends.
        TextureCache::ImageDesc* desc;
        ImageDescEntry* entry;
        bool proxy;  ///< may be read through a reduced-size scene proxy
    };
    // The descriptions of this call, one per binding; reused per call.
    if (!bind_scratch) {
        bind_scratch.reset(new BindScratch);
    }
    auto& descs = bind_scratch->descs;
    boost::container::static_vector<ImageBinding, kMaxImageInfos> image_bindings;
    boost::container::static_vector<u32, Shader::kMaxImages> counts;
    descs.clear();
    TextureSet* texture_set = nullptr;
    if (!on_helper) {
        // The position is remembered because earlier stages have already added infos; this stage's
        // images follow from here, one per resource.
        const size_t first = image_infos.size();
        if (BindTexturesFromSet(info, prepared, 0, barriers, texture_set)) {
            for (size_t r = 0; r < info.images.size(); ++r) {
                vk::WriteDescriptorSet& write = NextWrite(write_index);
                write.dstBinding = bindings.next_binding++;
                write.descriptorCount = 1;
                write.descriptorType = vk::DescriptorType::eSampledImage;
                write.pImageInfo = &image_infos[first + r];
            }
            BindSamplers(info, prepared, bindings, write_index);
            return;
        }
    }
    // Starts true if the stage may be recorded and turns false at the first image whose binding
    // cannot be repeated as it is.
    bool recording = texture_set != nullptr;
    std::array<TextureSet::Record, 16> set_records{};
    image_desc_overflow_used = 0;
    // Entries marked by earlier calls become free for replacement, since their bindings are no
    // longer in use. The overflow pool is emptied along with it for the same reason.
    ++bind_generation;
    const bool feedback_layout = instance.Flags().attachment_feedback_loop;
    // Reads of reduced-size scene targets may go to their proxies.
    SceneTargets* const scene = on_helper || OptimizationOff(48) ? nullptr : runtime.scene_targets;
    bool reduced = false;
    if (scene != nullptr) {
        const SceneTargets::Size raster = scene->RasterSize();
        // Proxies matter when the scene is rendered below 1920 x 1080; at that size the native
        // images are read.
        reduced = raster.width != 1920 || raster.height != 1080;
    }
    const u64 tick = scheduler.GetMasterSemaphore()->CurrentTick();

    for (size_t r = 0; r < info.images.size(); ++r) {
        const Shader::ImageResource& resource = info.images[r];
        const AmdGpu::Image raw = prepared != nullptr ? prepared->images[r] : resource.GetSharp(info);
        const TextureFormats formats = FormatsOf(raw);
        const u64 address = formats.address;
        if (WarnMetaTexture() && texture_cache->HasMeta(address)) {
            LOG_WARNING("Render.Vulkan", "Unexpected metadata read by a shader (texture)");
        }
        const u32 dfmt = formats.dfmt;
        const u32 nfmt = formats.nfmt;
        // Adds a binding without an image. It still takes one descriptor, so the bindings after it
        // keep the numbers of the pipeline layout.
        const auto add_null = [&] {
            if (!Room(descs, 1, "128 copied image descriptions") ||
                !Room(image_bindings, 1, "64 image descriptors")) {
                return false;
            }
            descs.emplace_back();
            image_bindings.push_back({Common::SlotId{}, &descs.back(), nullptr, false});
            counts.push_back(1);
            return true;
        };
        if (address == 0 || dfmt == 0) {
            if (!add_null()) {
                return;
            }
            continue;
        }
        // Words that do not form a usable T# are reported and bound as null, so that the draw
        // itself can go on. Address bits from 40 up or an unknown format count as such.
        if ((raw.words[1] & 0x3F) != 0 || !IsKnownFormat(dfmt, nfmt)) {
            LOG_WARNING("Render.Vulkan",
                        "Rejecting invalid T# address={:#x}, pitch={}, width={}, data_format={}, "
                        "num_format={}",
                        address, (raw.words[4] >> 13) & 0x3FFF, raw.words[2] & 0x3FFF, dfmt,
                        nfmt);
            if (!add_null()) {
                return;
            }
            continue;
        }
        const AmdGpu::Image sharp = Remapped(raw, formats);
        const u32 mode = resource.mip_fallback;
        const u32 base_level = (sharp.words[3] >> 12) & 0xF;
        const u32 last_level = (sharp.words[3] >> 16) & 0xF;
        // Mode 1 binds each level as a descriptor of its own: levels 2 to 5 give 4. If the base
        // level lies above the last one the result is 1, so the unsigned subtraction cannot wrap.
        const u32 count = mode == 1 ? last_level - std::min(base_level, last_level) + 1 : 1;
        const bool proxy = reduced && count == 1 && mode == 0 && !resource.needs_native &&
                           !resource.is_written;
        // Room for all levels is checked at once, so an image is not left with part of its
        // descriptors.
        if (!Room(descs, count, "128 copied image descriptions") ||
            !Room(image_bindings, count, "64 image descriptors")) {
            return;
        }
        const u64 key_hash = prepared != nullptr ? prepared->image_key_hashes[r]
                                                 : ImageKeyHash(raw, ImageKeyFlags(resource));
        ImageDescEntry* const entry = CachedImageDescEntry(sharp, resource, key_hash);
        for (u32 i = 0; i < count; ++i) {
            // Read before the lookup, since finding an image can register a new one and move the
            // epoch on. The comparison further down needs the value from before.
            const u64 generation = texture_cache->MemoEpoch();
            Common::SlotId id;
            if (entry != nullptr && mode == 0 && entry->resolved_generation == generation &&
                !OptimizationOff(10)) {
                // The image found for this T# before, and nothing registered since.
                entry->bind_generation = bind_generation;
                // No description is copied here: the binding uses the entry's own, which the mark
                // set just above protects from being replaced during this call.
                id = entry->image_id;
                image_bindings.push_back({id, &entry->desc, entry, proxy});
                if (id) {
                    texture_cache->GetImage(id).tick_accessed_last = tick;
                }
            } else {
                TextureCache::ImageDesc& desc = descs.emplace_back();
                if (entry != nullptr) {
                    // Works on a copy, because the level changes below belong to this one
                    // descriptor and must not end up in the cached description.
                    desc = entry->desc;
                } else {
                    desc.info = VideoCore::ImageInfo(sharp, resource);
                    desc.view_info = VideoCore::ImageViewInfo(sharp, resource);
                    desc.type = resource.is_written ? TextureCache::BindingType::Storage
                                                    : TextureCache::BindingType::Texture;
                }
                // Mode 2 binds a single level at a fixed distance from the base. Mode 1 binds
                // level after level: with base level 2, the second pass of the loop (i = 1) binds
                // level 3.
                if (mode == 2) {
                    desc.view_info.range.base_level += resource.mip_fallback_level;
                    desc.view_info.range.levels = 1;
                } else if (mode == 1) {
                    desc.view_info.range.base_level += i;
                    desc.view_info.range.levels = 1;
                }
                id = texture_cache->FindImage(desc, false);
                image_bindings.push_back({id, &desc, nullptr, proxy});
                // The result is kept if the lookup registered nothing, as it would otherwise be
                // outdated at once. An entry already used in this call is left alone too, because
                // an earlier binding points at its description.
                if (entry != nullptr && mode == 0 && texture_cache->MemoEpoch() == generation &&
                    entry->bind_generation != bind_generation) {
                    entry->resolved_generation = generation;
                    entry->image_id = id;
                    entry->desc = desc;
                    entry->memo = TextureCache::ViewMemo{};
                }
            }
            if (!id) {
                continue;
            }
            texture_cache->TouchImage(texture_cache->GetImage(id));
            const Common::SlotId target = texture_cache->ResolveAlias(id);
            // The memo in the entry holds a view of the image first found. For the image the alias
            // leads to it would be the wrong view, so the binding goes on without the entry.
            if (target != id) {
                // The alias stands for the image: its own view memo.
                id = target;
                image_bindings.back().id = id;
                image_bindings.back().entry = nullptr;
            }
            VideoCore::Image& image = texture_cache->GetImage(id);
            if (scene_debug && !proxy && image.scene_proxy) {
                std::printf("Scene native read: %s %016llx %s %ux%u needs_native %d written %d "
                            "bindings %u mip_fallback %d\n",
                            info.stage == Shader::HwStage::Cs ? "cs" : "gfx",
                            static_cast<unsigned long long>(info.pgm_hash),
                            vk::to_string(image.info.pixel_format).c_str(), image.info.width,
                            image.info.height, resource.needs_native ? 1 : 0,
                            resource.is_written ? 1 : 0, count, static_cast<int>(mode));
            }
            // An image already bound in this draw and now written needs one layout for both uses.
            // The Storage mark makes the next pass choose the general layout for each of its
            // bindings.
            if ((image.binding & TargetBinding::Texture) != 0 && resource.is_written) {
                image.binding |= TargetBinding::Storage;
            }
            image.binding |= TargetBinding::Texture;
        }
        counts.push_back(count);
    }

    const u32 first_info = static_cast<u32>(image_infos.size());
    boost::container::static_vector<bool, kMaxImageInfos> storage;
    u32 k = 0;  // the binding's number from 1, for the texture set's records
    for (ImageBinding& binding : image_bindings) {
        ++k;
        if (!Room(image_infos, 1, "64 image descriptors")) {
            return;
        }
        if (!binding.id) {
            image_infos.push_back({{}, {}, vk::ImageLayout::eGeneral});
            storage.push_back(false);
            continue;
        }
        VideoCore::Image* image = &texture_cache->GetImage(binding.id);
        texture_cache->TouchImage(*image);
        // The image was marked for replacement, so the id from the first pass is no longer good.
        // The use marks are cleared, the cached result is dropped and the lookup is repeated with
        // the same description. The stage is not recorded this time.
        if ((image->binding & TargetBinding::Rebind) != 0) {
            image->binding &= ~0xFu;
            recording = false;
            if (binding.entry != nullptr) {
                binding.entry->resolved_generation = ~u64{0};
                binding.entry = nullptr;
            }
            binding.id = texture_cache->FindImage(*binding.desc, false);
            if (!binding.id) {
                image_infos.push_back({{}, {}, vk::ImageLayout::eGeneral});
                storage.push_back(false);
                continue;
            }
            image = &texture_cache->GetImage(binding.id);
        }
        if (!AppendBoundImage(binding.id)) {
            return;
        }
        VideoCore::ImageView& view = texture_cache->FindTexture(
            binding.id, *binding.desc, binding.entry != nullptr ? &binding.entry->memo : nullptr,
            !on_helper);
        const bool is_storage = binding.desc->view_info.is_storage;
        const VideoCore::SubresourceRange range = view.info.range;
        const u32 flags = image->binding;
        // True if the image is also a render target of this draw or is both read and written. Such
        // an image cannot simply go to a read-only layout.
        const bool target_or_twice =
            (flags & (TargetBinding::Attachment | TargetBinding::Storage)) != 0;
        const vk::AccessFlags2 read_write =
            vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite;
        // The display pass samples the upscaler's UI target instead of a proxy.
        const bool sampled_redirect = upscaler->display_redirect && binding.id == upscaler->ui_color;
        if (binding.proxy && !is_storage && !target_or_twice && !sampled_redirect) {
            // There may be no proxy for this view; the image is then sampled natively through the
            // transition below.
            const SceneTargets::ProxyView proxy = scene->SampleProxy(*image, view.info);
            if (proxy.view) {
                image->usage |= 0x1u;
                image_infos.push_back({{}, proxy.view, proxy.layout});
                storage.push_back(false);
                ++scene_proxy_bindings;
                // Records are numbered by binding, including null ones, whose records keep their
                // initial value.
                if (recording && k <= set_records.size()) {
                    set_records[k - 1] = {binding.id.index, proxy.view, image->backing_image,
                                          range, true};
                }
                continue;
            }
            barriers |= SampledTransit(*image, range);
        } else if (!target_or_twice || image->info.IsDepth()) {
            if (is_storage) {
                barriers |= runtime.Transit(*image, vk::ImageLayout::eGeneral,
                                            vk::PipelineStageFlagBits2::eAllCommands, read_write,
                                            range);
            } else {
                barriers |= SampledTransit(*image, range);
            }
        } else if (feedback_layout && (flags & TargetBinding::Attachment) != 0) {
            barriers |= runtime.Transit(*image, vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT,
                                        vk::PipelineStageFlagBits2::eAllGraphics,
                                        vk::AccessFlagBits2::eShaderRead);
        } else {
            barriers |= runtime.Transit(*image, vk::ImageLayout::eGeneral,
                                        vk::PipelineStageFlagBits2::eAllCommands, read_write);
        }
        image->usage |= is_storage ? 0x2u : 0x1u;
        if (FrameCapture::state.load(std::memory_order_relaxed) == 2) {
            FrameCapture::Sampled(image->info, is_storage);
        }
        vk::ImageView view_handle = view.Handle();
        // Read after the transitions above, so that it names the layout the image will be in.
        vk::ImageLayout view_layout = CurrentLayout(*image, range);
        bool redirected = false;
        if (sampled_redirect && !is_storage && !on_helper) {
            // The upscaler can put its own view and layout in place of the image's. Such a binding
            // depends on the display pass, so the set is not recorded.
            redirected = upscaler->RedirectSampled(binding.id, view.info, view_handle, view_layout);
        }
        image_infos.push_back({{}, view_handle, view_layout});
        storage.push_back(is_storage);
        if (redirected) {
            recording = false;
        }
        if (recording) {
            if (k <= set_records.size()) {
                set_records[k - 1] = {binding.id.index, view.Handle(), image->backing_image,
                                      range, false};
            }
            // One attachment or storage image is enough to rule out the whole set, since its
            // layout depends on the other bindings of the draw and not on the image alone.
            recording = (flags & (TargetBinding::Attachment | TargetBinding::Storage)) == 0 &&
                        !is_storage;
        }
    }
    if (texture_set != nullptr) {
        // The set is stored whole or not at all. The generations are read now, after the lookups,
        // so that they cover images registered by this very call. An incomplete set gets key 0,
        // which no lookup can match.
        if (recording && image_bindings.size() == info.images.size()) {
            texture_set->generation = texture_cache->MemoEpoch();
            texture_set->scene_generation = scene != nullptr ? scene->Generation() : 0;
            texture_set->image_count = static_cast<u32>(info.images.size());
            texture_set->records = set_records;
        } else {
            texture_set->key = 0;
        }
    }

    u32 at = first_info;
    // Runs once all infos are in place, as each write points at the first of its run. Counts of 1,
    // 4 and 1 give writes that start at infos 0, 1 and 5 from the first, and the binding numbers
    // advance by the same amounts.
    for (const u32 count : counts) {
        vk::WriteDescriptorSet& write = NextWrite(write_index);
        write.dstBinding = bindings.next_binding;
        write.descriptorCount = count;
        write.descriptorType = storage[at - first_info] ? vk::DescriptorType::eStorageImage
                                                        : vk::DescriptorType::eSampledImage;
        write.pImageInfo = &image_infos[at];
        bindings.next_binding += count;
        at += count;
    }
    BindSamplers(info, prepared, bindings, write_index);
}

// Adds the samplers behind the stage's images, in the same info list and under the same limit of
// 64 descriptors, so a stage with many images leaves less room for them.
void Rasterizer::BindSamplers(const Shader::Info& info, const PreparedStage* prepared,
                              Shader::Backend::Bindings& bindings, u32& write_index) {
    const AmdGpu::Regs& regs = Regs();
    u32 i = 0;
    for (const Shader::SamplerResource& resource : info.samplers) {
        if (!Room(image_infos, 1, "64 image descriptors")) {
            return;
        }
        const AmdGpu::Sampler sharp =
            prepared != nullptr ? prepared->samplers[i] : resource.GetSharp(info);
        ++i;
        // Samplers marked as depth ones take no bias, so that the upscaler's setting does not
        // shift which level of a depth image they read.
        const float bias = resource.is_depth ? 0.0f : scene_lod_bias;
        const vk::Sampler sampler =
            texture_cache->GetSampler(sharp, regs.BorderColors(), resource.is_depth, bias);
        image_infos.push_back({sampler, {}, vk::ImageLayout::eGeneral});
        vk::WriteDescriptorSet& write = NextWrite(write_index);
        write.dstBinding = bindings.next_binding++;
        write.descriptorCount = 1;
        write.descriptorType = vk::DescriptorType::eSampler;
        write.pImageInfo = &image_infos.back();
    }
}

// Decides whether the vertex inputs a worker prepared still describe this draw. Null sends
// ResolveVertexBuffers to the slower path, which reads everything anew, so a refusal costs time
// but does not change the result.
const PreparedVertexInputs* Rasterizer::UsablePreparedVertexInputs(
    const GraphicsPipeline* pipeline, const PreparedDraw* prepared) const {
    if (prepared == nullptr || prepared->vertex.valid != 1 ||
        !instance.Flags().vertex_input_dynamic_state ||
        FrameCapture::state.load(std::memory_order_relaxed) != 0 || OptimizationOff(12)) {
        return nullptr;
    }
    const auto& fetch = pipeline->GetFetchShader();
    const Shader::Info* vs = pipeline->GetStages()[static_cast<size_t>(Shader::SwStage::Vertex)];
    const PreparedVertexInputs& inputs = prepared->vertex;
    // The counts are checked first because the loop below indexes the prepared arrays by
    // attribute, and the caller copies as many elements as they state.
    if (!fetch || vs == nullptr || inputs.attribute_count != fetch->attributes.size() ||
        inputs.attribute_count > kMaxVertexEntries || inputs.range_count > kMaxVertexEntries) {
        return nullptr;
    }
    // The worker read the V#s ahead; the game may have rewritten a V# or its
    // table since. The fetch reads them now: any difference makes the record
    // stale.
    const AmdGpu::Regs& regs = Regs();
    const u32 step_rate_0 = regs[DrawReg::VgtInstanceStepRate0];
    const u32 step_rate_1 = regs[DrawReg::VgtInstanceStepRate1];
    for (u32 i = 0; i < inputs.attribute_count; ++i) {
        const Shader::Gcn::VertexAttribute& attr = fetch->attributes[i];
        if (Shader::Gcn::ReadAttributeSharp(*vs, attr) != inputs.buffers[i].words) {
            return nullptr;
        }
        const u32 mode = attr.instance_data;
        // Mode 1 steps at the first rate, mode 2 at the second, and others use 1. If a mode 2
        // attribute was prepared with divisor 4 and the register now holds 2, the record is
        // dropped.
        const u32 divisor = mode == 1 ? step_rate_0 : mode == 2 ? step_rate_1 : 1;
        if (inputs.bindings[i].divisor != divisor) {
            return nullptr;
        }
    }
    return &inputs;
}

// Fills the vertex state with attributes, bindings and the host buffer behind each V#, without
// recording a command; EmitVertexBuffers does that later. A result of 0 can mean no inputs or too
// many, and the overflow name tells which.
u32 Rasterizer::ResolveVertexBuffers(const GraphicsPipeline* pipeline,
                                     const PreparedDraw* prepared) {
    // Emptied before any early return, so that a draw without vertex inputs does not emit those of
    // the draw before.
    vertex.attributes.clear();
    vertex.bindings.clear();
    vertex.handles.clear();
    vertex.offsets.clear();
    vertex.sizes.clear();
    vertex.strides.clear();
    vertex.ranges.clear();
    vertex.binding_count = 0;
    vertex.from_prepared = false;
    const auto& fetch = pipeline->GetFetchShader();
    if (!fetch) {
        return 0;
    }
    if (fetch->attributes.size() > kMaxVertexEntries) {
        bind_overflow = "32 vertex entries";
        return 0;
    }
    GraphicsPipeline::List32<AmdGpu::Buffer> sharps;
    const PreparedVertexInputs* ready = UsablePreparedVertexInputs(pipeline, prepared);
    if (ready != nullptr) {
        vertex.from_prepared = true;
        vertex.attributes.assign(ready->attributes, ready->attributes + ready->attribute_count);
        vertex.bindings.assign(ready->bindings, ready->bindings + ready->attribute_count);
        sharps.assign(ready->buffers, ready->buffers + ready->attribute_count);
        // Attributes alone need no buffers, so there is nothing to look up.
        if (vertex.bindings.empty()) {
            return 0;
        }
        for (u32 r = 0; r < ready->range_count; ++r) {
            vertex.ranges.push_back({ready->ranges[r].start, ready->ranges[r].end, nullptr, 0});
        }
    } else {
        const AmdGpu::Regs& regs = Regs();
        GraphicsPipeline::List32<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
        pipeline->GetVertexInputs(vertex.attributes, vertex.bindings, divisors, sharps,
                                  regs[DrawReg::VgtInstanceStepRate0],
                                  regs[DrawReg::VgtInstanceStepRate1]);
        if (vertex.bindings.empty()) {
            return 0;
        }
        // Ranges that overlap or touch share one lookup.
        boost::container::static_vector<std::pair<u64, u64>, kMaxVertexEntries> spans;
        for (const AmdGpu::Buffer& sharp : sharps) {
            const u64 size = PreparedVertexInputs::BufferSize(sharp);
            if (sharp.BaseAddress() != 0 && size != 0) {
                spans.emplace_back(sharp.BaseAddress(), sharp.BaseAddress() + size);
            }
        }
        // Sorting by start lets one pass merge the ranges. From 100-200, 200-300 and 400-450 it
        // makes 100-300 and 400-450; interleaved attributes of one vertex buffer thus end in a
        // single lookup.
        std::sort(spans.begin(), spans.end());
        for (const auto& [start, end] : spans) {
            if (vertex.ranges.empty() || start > vertex.ranges.back().end) {
                vertex.ranges.push_back({start, end, nullptr, 0});
            } else {
                vertex.ranges.back().end = std::max(vertex.ranges.back().end, end);
            }
        }
    }
    for (VertexRange& range : vertex.ranges) {
        // A range is clamped to the mapped memory behind it before the lookup. If no buffer comes
        // back the range keeps a null one, and its V#s are bound as null below.
        const u64 clamped = memory->ClampRangeSize(range.start, range.end - range.start);
        const auto [buffer, offset] =
            buffer_cache->ObtainBuffer(range.start, static_cast<u32>(clamped), false, false);
        range.buffer = buffer;
        range.offset = offset;
        if (buffer != nullptr) {
            pending_barriers |= runtime.IsBufferAccessed(*buffer, offset, clamped, false);
        }
    }
    for (u32 i = 0; i < sharps.size(); ++i) {
        const AmdGpu::Buffer& sharp = sharps[i];
        const u64 address = sharp.BaseAddress();
        const u64 size = PreparedVertexInputs::BufferSize(sharp);
        vk::Buffer handle{};
        u64 offset = 0;
        if (address != 0 && size != 0) {
            const VertexRange* range = nullptr;
            if (ready != nullptr) {
                // Prepared inputs name the range of each V#; otherwise it is searched for by
                // address. Each usable V# has added its own span above, so a miss means
                // inconsistent data and is caught by the assertion.
                const u8 r = ready->range_index[i];
                range = r < vertex.ranges.size() ? &vertex.ranges[r] : nullptr;
            } else {
                const auto found = std::ranges::find_if(vertex.ranges, [&](const VertexRange& v) {
                    return v.start <= address && address < v.end;
                });
                range = found != vertex.ranges.end() ? &*found : nullptr;
            }
            ASSERT_MSG(range != nullptr && range->start <= address && address < range->end,
                       "V# at {:#x} lies in no vertex range", address);
            if (range->buffer != nullptr) {
                handle = range->buffer->Handle();
                // The V# keeps its distance from the start of the merged range. If the range
                // begins at 0x1000 and sits at buffer offset 512, a V# at 0x1010 gets 528.
                offset = address - range->start + range->offset;
            }
        }
        // The five lists run in step with the binding numbers, so a V# without a buffer still adds
        // an entry. Its offset stays 0, as Vulkan requires for a null vertex buffer.
        vertex.handles.push_back(handle);
        vertex.offsets.push_back(offset);
        vertex.sizes.push_back(size);
        vertex.strides.push_back(sharp.GetStride());
    }
    vertex.binding_count = static_cast<u32>(sharps.size());
    if (motion_draw && !sharps.empty()) {
        // Identifies the draw by the raw words of its V#s, so draws with the same vertex buffers
        // get the same token.
        motion_token = XXH3_64bits(sharps.data(), sizeof(AmdGpu::Buffer) * sharps.size());
    }
    return vertex.binding_count;
}

// Takes the index count from the draw registers, for callers that have none of their own.
void Rasterizer::ResolveIndexBuffer(u32 first) {
    ResolveIndexBuffer(first, Regs()[AmdGpu::Reg::VgtNumIndices]);
}

void Rasterizer::ResolveIndexBuffer(u32 first, u32 count) {
    const AmdGpu::Regs& regs = Regs();
    const bool wide = (regs[AmdGpu::Reg::VgtDmaIndexType] & 3) != 0;
    const u64 index_size = wide ? 4 : 2;
    // The address has 40 bits, with bit 0 cleared, and the first index is added in bytes. From
    // base 0x10000, first index 6 gives 0x1000C with 16-bit indices and 0x10018 with 32-bit ones.
    const u64 address = ((u64{regs[AmdGpu::Reg::VgtDmaBaseHi] & 0xFF} << 32) |
                         (regs[AmdGpu::Reg::VgtDmaBase] & ~1u)) +
                        u64{first} * index_size;
    const u64 size = u64{count} * index_size;
    // The state is replaced at once with an empty handle. If the lookup fails, EmitIndexBuffer
    // finds no buffer and binds nothing, instead of binding the one of an earlier draw. The type 1
    // is Vulkan's 32-bit index type and 0 its 16-bit one.
    index_buffer = IndexState{address, {}, 0, wide ? 1u : 0u};
    const auto [buffer, offset] =
        buffer_cache->ObtainBuffer(address, static_cast<u32>(size), false, false);
    if (buffer == nullptr) {
        return;
    }
    pending_barriers |= runtime.IsBufferAccessed(*buffer, offset, size, false);
    index_buffer.handle = buffer->Handle();
    index_buffer.offset = offset;
    index_buffer.owner = buffer;
    index_buffer.size = size;
}

void Rasterizer::EmitVertexBuffers() {
    const bool dynamic_input = instance.Flags().vertex_input_dynamic_state;
    using Handles = boost::container::static_vector<vk::Buffer, kMaxVertexEntries>;
    using Words = boost::container::static_vector<vk::DeviceSize, kMaxVertexEntries>;
    if (dynamic_input) {
        // The lists are copied into the command, because the vertex state may be refilled for the
        // next draw before it runs. This is recorded even with no bindings, so that the layout of
        // an earlier draw does not stay in force.
        scheduler.Record([bindings = vertex.bindings,
                          attributes = vertex.attributes](vk::CommandBuffer cmdbuf) {
            cmdbuf.setVertexInputEXT(static_cast<u32>(bindings.size()), bindings.data(),
                                     static_cast<u32>(attributes.size()), attributes.data());
        });
    }
    const u32 count = vertex.binding_count;
    if (count == 0) {
        return;
    }
    Handles handles(vertex.handles.begin(), vertex.handles.end());
    Words offsets(vertex.offsets.begin(), vertex.offsets.end());
    if (dynamic_input) {
        scheduler.Record([count, handles, offsets](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindVertexBuffers(0, count, handles.data(), offsets.data());
        });
        return;
    }
    // Without vertex-input dynamic state the strides are dynamic state, set
    // through the core command (the extension's alias is not enabled).
    Words sizes;
    for (u32 i = 0; i < count; ++i) {
        // A null buffer has no size of its own to state, so the whole-size value stands in for the
        // guest's.
        sizes.push_back(handles[i] ? vertex.sizes[i] : VK_WHOLE_SIZE);
    }
    Words strides(vertex.strides.begin(), vertex.strides.end());
    scheduler.Record([count, handles, offsets, sizes, strides](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindVertexBuffers2(0, count, handles.data(), offsets.data(), sizes.data(),
                                  strides.data());
    });
}

void Rasterizer::EmitIndexBuffer() {
    // Copied by value for the deferred command, as the member is overwritten by the next indexed
    // draw.
    const IndexState state = index_buffer;
    if (!state.handle) {
        return;
    }
    scheduler.Record([state](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindIndexBuffer(state.handle, state.offset, static_cast<vk::IndexType>(state.type));
    });
}

// Looks up and records in one step, for callers that do not compare with what an earlier draw
// bound.
u32 Rasterizer::BindVertexBuffers(const GraphicsPipeline* pipeline, const PreparedDraw* prepared) {
    const u32 count = ResolveVertexBuffers(pipeline, prepared);
    EmitVertexBuffers();
    return count;
}

void Rasterizer::BindIndexBuffer(u32 first) {
    ResolveIndexBuffer(first);
    EmitIndexBuffer();
}

// Does the lookups of a draw's vertex and index buffers without recording binds, so the draw can
// still be dropped before any of its commands exist. It resets the overflow itself, as it reports
// its own failures. False means that the draw must be skipped.
bool Rasterizer::ResolveDrawInputs(const GraphicsPipeline* pipeline, const PreparedDraw* prepared,
                                   bool is_indexed, u32 first, u32 index_count) {
    bind_overflow = nullptr;
    const u64 refused_before = buffer_cache->RefusedRanges();
    ResolveVertexBuffers(pipeline, prepared);
    if (bind_overflow != nullptr) {
        LOG_ERROR("Render.Vulkan", "A draw needs more than {}; it is skipped", bind_overflow);
        return false;
    }
    if (is_indexed) {
        ResolveIndexBuffer(first, index_count);
    }
    // A vertex or index range the game memory cannot mirror (said where it
    // was refused) skips the draw.
    return buffer_cache->RefusedRanges() == refused_before;
}

namespace {

/// Whether two vertex states record the same vertex input state and vertex
/// buffer binds: attributes, bindings, buffers, offsets, sizes and strides.
bool SameVertexInputs(const Rasterizer::VertexState& a, const Rasterizer::VertexState& b) {
    // Compared field by field, since the structures also carry Vulkan's type tag and extension
    // pointer, which say nothing about the input layout.
    const auto same_attribute = [](const vk::VertexInputAttributeDescription2EXT& x,
                                   const vk::VertexInputAttributeDescription2EXT& y) {
        return x.location == y.location && x.binding == y.binding && x.format == y.format &&
               x.offset == y.offset;
    };
    const auto same_binding = [](const vk::VertexInputBindingDescription2EXT& x,
                                 const vk::VertexInputBindingDescription2EXT& y) {
        return x.binding == y.binding && x.stride == y.stride && x.inputRate == y.inputRate &&
               x.divisor == y.divisor;
    };
    // The binding count comes first as the cheapest difference. The guest ranges are not compared:
    // the recorded commands contain just the buffers and offsets derived from them.
    return a.binding_count == b.binding_count &&
           std::ranges::equal(a.attributes, b.attributes, same_attribute) &&
           std::ranges::equal(a.bindings, b.bindings, same_binding) &&
           std::ranges::equal(a.handles, b.handles) && std::ranges::equal(a.offsets, b.offsets) &&
           std::ranges::equal(a.sizes, b.sizes) && std::ranges::equal(a.strides, b.strides);
}

} // namespace

void Rasterizer::EmitDrawInputs(bool is_indexed) {
    // The draw's binds keep what the last draw bound (BindDrawResources):
    // the vertex input state and vertex buffers are recorded again only
    // where they differ.
    DrawBindings& held = draw_bindings;
    // The held copy may be relied on if the earlier binds are still in force and vertex inputs
    // were recorded since. Otherwise they are recorded again even if they look equal, as the
    // command buffer may not contain them.
    if (!held.kept || !held.inputs_held || !SameVertexInputs(held.inputs, vertex)) {
        EmitVertexBuffers();
        held.inputs = vertex;
        held.inputs_held = true;
    }
    // The index buffer is not compared with the last one, so each indexed draw records its own.
    if (is_indexed) {
        EmitIndexBuffer();
    }
}

} // namespace Vulkan
