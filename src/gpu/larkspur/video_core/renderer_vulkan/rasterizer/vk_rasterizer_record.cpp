// The recording of one draw or dispatch, on the thread that records: render
// targets, binding, the render pass, dynamic state and the command itself,
// then the images and buffer ranges it used.

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include <xxhash.h>

#include "common/assert.h"
#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "core/memory/memory_manager.h"
#include "platform/environment.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/vk_checkpoints.h"
#include "video_core/renderer_vulkan/device/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/pipelines/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_registers.h"
#include "video_core/renderer_vulkan/rasterizer/vk_frame_capture.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/rasterizer/vk_shader_hle.h"
#include "video_core/renderer_vulkan/transfers/vk_runtime.h"
#include "video_core/renderer_vulkan/upscaler/vk_object_motion.h"
#include "video_core/renderer_vulkan/upscaler/vk_scene_targets.h"
#include "video_core/renderer_vulkan/upscaler/vk_temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

/// Why an indirect draw cannot be recorded, or null when it can: the
/// arguments are guest memory the game controls, so a stride other than the
/// host command's (16, indexed 20) or an argument or count range outside
/// mapped memory skips the draw.
const char* IndirectDrawRefusal(const Rasterizer::IndirectDraw& indirect, bool is_indexed,
                                const Core::MemoryManager& memory) {
    // A Vulkan indirect command is four 32-bit words, 16 bytes, and the indexed one five, 20
    // bytes. The stride reaches the host draw unchanged, so any other value is refused before the
    // memory tests.
    if (indirect.stride != (is_indexed ? 20u : 16u)) {
        return is_indexed ? "its stride is not 20" : "its stride is not 16";
    }
    // The product is formed in 64 bits so that a huge count cannot wrap: 0x10000000 indexed draws
    // need 0x140000000 bytes, which 32 bits would cut to 0x40000000. A count of zero needs no
    // arguments and skips the range test.
    const u64 args_size = u64{indirect.stride} * indirect.max_count;
    if (args_size != 0 && memory.ClampRangeSize(indirect.address, args_size) != args_size) {
        return "its arguments leave mapped memory";
    }
    // A count address of zero means the draw has no count buffer and runs max_count draws.
    // Otherwise the count is a single 32-bit word, hence the four bytes.
    if (indirect.count_address != 0 && memory.ClampRangeSize(indirect.count_address, 4) != 4) {
        return "its count leaves mapped memory";
    }
    return nullptr;
}

constexpr u32 kPrimRectList = 17;

constexpr vk::PipelineStageFlags2 kAllGraphics = vk::PipelineStageFlagBits2::eAllGraphics;
constexpr vk::PipelineStageFlags2 kComputeShader = vk::PipelineStageFlagBits2::eComputeShader;

// The jitter term of a viewport scale: 0 for a scale that is zero or not finite.
float JitterOver(float jitter, float scale) {
    // Dividing by such a scale would put an infinity or a NaN into the push constants, so the draw
    // goes without jitter instead.
    if (scale == 0.0f || !std::isfinite(scale)) {
        return 0.0f;
    }
    return jitter / scale;
}

// A pipeline without the stage answers 0, so a zero hash in a checkpoint note or a capture line
// means that no program runs there.
u64 StageHash(const Pipeline& pipeline, Shader::SwStage stage) {
    const Shader::Info* info = pipeline.GetStages()[static_cast<u32>(stage)];
    return info != nullptr ? info->pgm_hash : 0;
}

} // namespace

// Closes a draw or dispatch, and the paths that give one up after binding has begun come through
// here too. It empties the per-command lists, so nothing bound for one command is carried into the
// next.
void Rasterizer::ResetBindings(bool compute) {
    // The images are touched while bound_images still names them, which is why the release comes
    // after the loop.
    for (const Common::SlotId id : bound_images) {
        texture_cache->TouchImage(texture_cache->GetImage(id));
    }
    ReleaseBoundImages();
    const vk::PipelineStageFlags2 stage = compute ? kComputeShader : kAllGraphics;
    // The ranges this command used are reported to the runtime, whose IsBufferAccessed later
    // commands ask before they use a buffer. A written range counts as read as well, since a
    // shader can do both to a storage buffer.
    for (const BufferAccess& access : buffer_accesses) {
        const vk::AccessFlags2 flags =
            access.written ? vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite
                           : vk::AccessFlagBits2::eShaderRead;
        runtime.AccessBuffer(*access.buffer, access.offset, access.size, stage, flags);
    }
    buffer_accesses.clear();
    // The flag is gathered with |= while a command is prepared, so it has to start from false for
    // the next one.
    pending_barriers = false;
    motion_draw = false;
}

namespace {

/// Appends the bytes of the descriptor writes that decide what they bind:
/// per write its slot, type and count, then the buffer ranges, images and
/// samplers or texel views its type names.
void AppendWrites(std::span<const vk::WriteDescriptorSet> writes, std::vector<u8>& out) {
    const auto append = [&out](const void* data, size_t size) {
        const u8* bytes = static_cast<const u8*>(data);
        out.insert(out.end(), bytes, bytes + size);
    };
    for (const vk::WriteDescriptorSet& write : writes) {
        // Type and count lead each write, so the length of what follows is fixed by what came
        // before. Two different lists of writes therefore cannot flatten to the same bytes, and
        // comparing the byte vectors is enough.
        const std::array<u32, 4> head{write.dstBinding, write.dstArrayElement,
                                      write.descriptorCount,
                                      static_cast<u32>(write.descriptorType)};
        append(head.data(), sizeof(head));
        switch (write.descriptorType) {
        case vk::DescriptorType::eUniformBuffer:
        case vk::DescriptorType::eStorageBuffer:
        case vk::DescriptorType::eUniformBufferDynamic:
        case vk::DescriptorType::eStorageBufferDynamic:
            for (u32 i = 0; i < write.descriptorCount; ++i) {
                const vk::DescriptorBufferInfo& info = write.pBufferInfo[i];
                const std::array<u64, 3> words{
                    reinterpret_cast<u64>(static_cast<VkBuffer>(info.buffer)), info.offset,
                    info.range};
                append(words.data(), sizeof(words));
            }
            break;
        case vk::DescriptorType::eUniformTexelBuffer:
        case vk::DescriptorType::eStorageTexelBuffer:
            for (u32 i = 0; i < write.descriptorCount; ++i) {
                const u64 view =
                    reinterpret_cast<u64>(static_cast<VkBufferView>(write.pTexelBufferView[i]));
                append(&view, sizeof(view));
            }
            break;
        // Types not named above are read through pImageInfo. A type that keeps its data elsewhere,
        // such as an inline uniform block, needs a case of its own before a pipeline may use it.
        default:
            for (u32 i = 0; i < write.descriptorCount; ++i) {
                const vk::DescriptorImageInfo& info = write.pImageInfo[i];
                // The layout is widened to a full 64-bit word. The descriptor struct itself ends
                // in four bytes of padding on a 64-bit host, and copying those could make equal
                // writes compare as different.
                const std::array<u64, 3> words{
                    reinterpret_cast<u64>(static_cast<VkSampler>(info.sampler)),
                    reinterpret_cast<u64>(static_cast<VkImageView>(info.imageView)),
                    static_cast<u64>(info.imageLayout)};
                append(words.data(), sizeof(words));
            }
            break;
        }
    }
}

} // namespace

// Puts everything but the pipeline bind and the draw into the command stream, and returns whether
// the caller must bind the pipeline. The pass is opened last, so barriers must have been flushed
// before this is called. Callers hold a TrackedBindings scope around it and the draw.
bool Rasterizer::RecordDrawSetup(const GraphicsPipeline* pipeline, const RenderState& state,
                                 bool is_indexed) {
    const bool bind = BindDrawResources(*pipeline);
    UpdateDynamicState(pipeline, is_indexed);
    EmitDrawInputs(is_indexed);
    MarkPass(pipeline, state);
    scheduler.BeginRendering(state);
    return bind;
}

// Sends only what differs from the last recorded draw. If two draws share layout and push data but
// sample other textures, the push data compares equal, the descriptor bytes do not, and only the
// descriptors are pushed. The result is true when the pipeline itself must be bound.
bool Rasterizer::BindDrawResources(const GraphicsPipeline& pipeline) {
    DrawBindings& held = draw_bindings;
    // A new command buffer, or anything recorded since the last draw that
    // may have bound something else (another pass's pipeline, a dispatch's
    // push constants), and everything is bound again.
    const bool kept = held.epoch == scheduler.BindingEpoch() &&
                      !Common::DisabledOptimizations::IsSet(
                          Common::DisabledOptimizations::DrawBindings);
    // Another layout takes the push data and the descriptors anew.
    const bool same_layout = kept && held.layout == pipeline.GetLayout();
    // The held copy says something about the command buffer only while the epoch and the layout
    // match, so those are tested before the bytes are compared.
    if (!same_layout || std::memcmp(&held.push, &push_data, sizeof(push_data)) != 0) {
        pipeline.PushConstants(push_data);
        held.push = push_data;
    }
    // The scratch vector is a member: clearing keeps its capacity, and the swap below hands back
    // the old one for the next draw, so steady drawing needs no new allocation here.
    draw_writes.clear();
    AppendWrites(set_writes, draw_writes);
    if (!same_layout || draw_writes != held.writes) {
        pipeline.PushDescriptors(set_writes);
        held.writes.swap(draw_writes);
    }
    held.layout = pipeline.GetLayout();
    held.kept = kept;
    // Two pipelines may share a layout, so the handle is compared on its own and a bind can be
    // needed even when push data and descriptors were kept.
    const bool bind = !kept || held.pipeline != pipeline.Handle();
    held.pipeline = pipeline.Handle();
    // Held only once the draw is recorded (KeepDrawBindings).
    held.epoch = ~u64{0};
    return bind;
}

// The caller read this epoch before RecordDrawSetup. If it has moved since, something recorded in
// between may have disturbed the bindings, so the all-ones value stays and the next draw binds
// everything. A draw abandoned before this call leaves the same value behind.
void Rasterizer::KeepDrawBindings(u64 epoch) {
    draw_bindings.epoch = scheduler.BindingEpoch() == epoch ? epoch : ~u64{0};
}

bool Rasterizer::CameraCaptures() const {
    return camera_motion->Enabled();
}

// Looks at colour target 0 alone. A zero base or a zero format field means that the slot is not in
// use, and the address is not looked up.
bool Rasterizer::IsDisplayTarget(const AmdGpu::Regs& regs) {
    const u32 info = regs[DrawReg::CbColor0Info];
    if (regs[AmdGpu::Reg::CbColor0Base] == 0 || ((info >> 2) & 0x1F) == 0) {
        return false;
    }
    // The base register counts in units of 256 bytes and is widened before the shift: 0x12345678
    // becomes 0x1234567800, which needs more than 32 bits. With bit 7 of the info register set,
    // the view register supplies the low byte that the shift leaves at zero.
    const u64 address = (u64{regs[AmdGpu::Reg::CbColor0Base]} << 8) +
                        (((info >> 7) & 1) != 0 ? (regs[DrawReg::CbColor0View] & 0xFF) : 0);
    return FrameCapture::IsDisplayBuffer(address);
}

// Starts a new frame for the upscaler and for both kinds of motion. It reads render_targets[0], so
// it must run after PrepareRenderState, and DrawRecord guards it with frame_started so that
// further draws of the same display pass do not start another frame.
void Rasterizer::DisplayPass() {
    scene_pass = false;
    // The display image is this draw's own colour target 0, whose component
    // swap (CB_COLOR0_INFO bits 11-12, 1 the alternate B G R A) says how its
    // colours lie. A changed render configuration takes no motion across it.
    const u32 swap = (Regs()[DrawReg::CbColor0Info] >> 11) & 3;
    camera_motion->OnDisplayPass(render_targets[0].image_id, swap == 1);
    if (upscaler->OnFrameStart()) {
        object_motion->AdvanceHistory();
        object_motion->AdvanceHistory();
        camera_motion->ClearValid();
    }
    // Read after OnFrameStart, so the camera motion gets the same jitter that DrawRecord will read
    // for the scene draws that follow.
    const std::array<float, 2> jitter = upscaler->CurrentJitter();
    camera_motion->SetJitter(jitter[0], jitter[1]);
    object_motion->OnFrameStart();
    NoteFrameStart();
    // Sampled at the start of the frame. BeginRenderingFull reads the flag to decide whether a
    // scene pass prints its debug line.
    scene_debug = SceneDebugTriggered();
    scene_targets->SetSceneDebug(scene_debug);
}

// Gives the value that the shader receives as motion_param, with 0 for a draw that gets no object
// motion: there is no vertex program, motion is off, or the gate finds the draw's constants
// unchanged. DrawRecord asks only for pipelines with a motion target and after binding has set a
// token.
u32 Rasterizer::ObjectMotionParam(const GraphicsPipeline& pipeline, bool is_indexed) {
    const Shader::Info* vs = pipeline.GetStages()[static_cast<u32>(Shader::SwStage::Vertex)];
    if (vs == nullptr || !object_motion->Enabled()) {
        return 0;
    }
    // The gate's hash: the small constant buffers of the vertex shader, which
    // hold the object's own transform.
    u64 constants = 0;
    bool gated = true;
    for (const Shader::BufferResource& desc : vs->buffers) {
        if (desc.buffer_type != Shader::BufferType::Guest) {
            continue;
        }
        const AmdGpu::Buffer sharp = desc.GetSharp(*vs);
        // Only guest buffers of 16-byte records are considered. The bound on the record count
        // drops descriptors that claim an enormous range before their size is used.
        if (sharp.GetStride() != 16 || sharp.NumRecords() >= 0x40000000u) {
            continue;
        }
        const u64 size = u64{16} * sharp.NumRecords();
        // A buffer of the camera block's size is passed over, because its contents would change
        // with the camera and not with the object.
        if (size == CameraMotion::kCameraBlockSize || size >= 16385) {
            continue;
        }
        // Sizes here are multiples of 16, so this catches 640 to 16384 bytes. Such a buffer is not
        // hashed; it switches the gate off, and the draw is prepared whether or not anything
        // changed. The partial hash left by the break is then never used.
        if (size > 639) {
            gated = false;
            break;
        }
        // What is left to hash is 96, 144, 192 and so on up to 624 bytes.
        if (size < 96 || size % 48 != 0) {
            continue;
        }
        const u64 address = sharp.BaseAddress();
        // The hash reads guest memory directly, so a buffer that is not mapped over its whole
        // length is left out.
        if (memory->ClampRangeSize(address, size) == size) {
            // Each hash is seeded with the one before, so the result depends on the contents of
            // all the hashed buffers and on their order.
            constants = XXH3_64bits_withSeed(reinterpret_cast<const void*>(address), size, constants);
        }
    }
    const AmdGpu::Regs& regs = Regs();
    const auto [vertex_offset, first_instance] = DrawOffsets(pipeline);
    Motion::Draw draw;
    draw.vs_hash = vs->pgm_hash;
    draw.token = motion_token;
    draw.index_address = is_indexed ? index_buffer.address : 0;
    draw.num_indices = regs[AmdGpu::Reg::VgtNumIndices];
    draw.instance_count = std::max(regs[AmdGpu::Reg::VgtNumInstances], 1u);
    draw.first_instance = first_instance;
    // Read once per process, at the first draw that gets this far; a later change of the
    // environment has no effect.
    static const bool all = Platform::Environment::Bit("QM_OBJECT_MOTION_ALL", false);
    // GateChanged is not asked when the gate is off or the setting forces all draws, so in those
    // cases it sees neither the draw nor its hash.
    if (gated && !all && !object_motion->GateChanged(draw, constants)) {
        return 0;
    }
    if (is_indexed) {
        const u32 index_size = index_buffer.type != 0 ? 4 : 2;
        const u64 bytes = u64{draw.num_indices} * index_size;
        const u64 address = index_buffer.address;
        // The start is tested before the sum. The range is at most 2^32 indices of 4 bytes, or
        // 2^34 bytes, so with a start below 2^40 the addition cannot wrap. If a test fails, the
        // draw is still prepared, with its vertex range and index hash left at their defaults.
        if (address < (u64{1} << 40) && address + bytes <= (u64{1} << 40) &&
            memory->ClampRangeSize(address, bytes) == bytes) {
            const Motion::IndexRangeCache::Key key{
                address, static_cast<s32>(draw.num_indices), static_cast<s32>(vertex_offset),
                index_size, (regs[DrawReg::VgtMultiPrimIbResetEn] & 1) != 0};
            // The callback captures locals by reference, the key among them, so it may run only
            // during this call and must not be stored.
            const Motion::IndexRangeCache::Result range = object_motion->IndexRange(key, [&] {
                return Motion::IndexRangeCache::IndexData{reinterpret_cast<const u8*>(address),
                                                          index_size, draw.num_indices,
                                                          static_cast<s32>(vertex_offset),
                                                          key.restart, bytes};
            });
            draw.first_vertex = range.first;
            draw.vertex_count = range.count;
            draw.index_hash = range.hash;
        }
    } else {
        // Without indices the vertices are consecutive: an offset of 100 and a count of 36 cover
        // vertices 100 to 135.
        draw.first_vertex = vertex_offset;
        draw.vertex_count = draw.num_indices;
    }
    return object_motion->PrepareDraw(draw);
}

// Finds the first vertex and first instance. The register wins for the vertex offset: if it holds
// 50, the result is 50, and only when it is 0 is the user-data word named by the fetch shader
// taken. The first instance comes from user data alone. ObjectMotionParam and the draw share this,
// so both describe the same vertices.
std::pair<u32, u32> Rasterizer::DrawOffsets(const GraphicsPipeline& pipeline) const {
    u32 vertex_offset = Regs()[DrawReg::VgtIndxOffset];
    u32 first_instance = 0;
    const auto& fetch = pipeline.GetFetchShader();
    const Shader::Info* vs = pipeline.GetStages()[static_cast<u32>(Shader::SwStage::Vertex)];
    if (fetch && vs != nullptr) {
        const std::span<const u32> user_data = vs->UserData();
        const auto word = [&](u8 sgpr) -> u32 {
            // A register index past the user data reads as 0, which is the same as having no
            // offset.
            return sgpr < user_data.size() ? user_data[sgpr] : 0;
        };
        if (vertex_offset == 0 && fetch->vertex_offset_sgpr != Shader::Gcn::kNoOffsetSgpr) {
            vertex_offset = word(fetch->vertex_offset_sgpr);
        }
        if (fetch->instance_offset_sgpr != Shader::Gcn::kNoOffsetSgpr) {
            first_instance = word(fetch->instance_offset_sgpr);
        }
    }
    return {vertex_offset, first_instance};
}

// Records one direct draw. Targets are set up first, then resources and vertex inputs, then the
// render state; barriers are flushed before RecordDrawSetup opens the pass. A step that fails
// releases what was bound and returns with no draw recorded.
void Rasterizer::DrawRecord(const GraphicsPipeline* pipeline, const PreparedDraw* prepared,
                            bool is_indexed, u32 index_offset) {
    if (DrawPipe::on_stage_b) {
        // The command processor's thread does these itself before an inline draw.
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    const AmdGpu::Regs& regs = Regs();
    const bool display_pass = CameraCaptures() && IsDisplayTarget(regs);
    if (display_pass) {
        ClearScenePass();
    }

    current_prepared = prepared;
    // motion_draw and motion_token are set before the targets and resources are prepared. The
    // token is cleared here and tested again for motion_param, so a draw whose preparation leaves
    // it at zero gets no object motion.
    motion_draw = pipeline->GetKey().motion_target != 0;
    motion_token = 0;
    PrepareRenderState(pipeline);
    if (display_pass && !frame_started) {
        // A frame's display pass may be many draws: the frame starts once.
        frame_started = true;
        DisplayPass();
    }
    if (SkipOutputlessDraw(pipeline)) {
        current_prepared = nullptr;
        ResetBindings(false);
        return;
    }
    // The upscaler is told only of passes that write exactly one colour target.
    if (upscaler->enabled && std::popcount(PassPipeline::Of(pipeline).mrt_mask) == 1) {
        // The registers hold float bits, and a viewport scale is half the extent: a scale of 960
        // stands for a width of 1920.
        const float vp_w = 2.0f * std::bit_cast<float>(regs[DrawReg::PaClVportXscale]);
        const float vp_h = 2.0f * std::bit_cast<float>(regs[DrawReg::PaClVportYscale]);
        upscaler->OnDraw(StageHash(*pipeline, Shader::SwStage::Vertex), render_targets[0].image_id,
                         render_targets[kDepthTarget].image_id,
                         UiComposition::NativeViewport(vp_w, vp_h));
    }
    // These members describe the draw to BindResources while draw_being_bound is set. Binding may
    // settle the vertex inputs on the way; if it does, vertex_inputs_resolved turns true and
    // ResolveDrawInputs below is skipped.
    bind_pipeline = pipeline;
    bind_index_offset = index_offset;
    bind_is_indexed = is_indexed;
    draw_being_bound = true;
    vertex_inputs_resolved = false;
    const bool bound = BindResources(pipeline);
    current_prepared = nullptr;
    draw_being_bound = false;
    bind_pipeline = nullptr;
    if (!bound) {
        ResetBindings(false);
        return;
    }
    if (!TargetsUsable()) {
        // Said when the targets were looked up: the list of bound images is
        // full, or a target cannot exist.
        ResetBindings(false);
        return;
    }
    if (!vertex_inputs_resolved &&
        !ResolveDrawInputs(pipeline, prepared, is_indexed, index_offset,
                           regs[AmdGpu::Reg::VgtNumIndices])) {
        ResetBindings(false);
        return;
    }
    // This only computes the state; the pass opens in RecordDrawSetup. Its layout transitions can
    // raise pending_barriers, so the flush has to come after it and before the pass.
    const RenderState state = BeginRendering(pipeline);
    const u32 num_indices = regs[AmdGpu::Reg::VgtNumIndices];
    if (pending_barriers) {
        runtime.FlushBarriers();
    }
    // ui_transform was set by BeginRendering just above, so the scaling cannot move ahead of that
    // call. With a factor of 0.5, an xscale of 960 becomes 480.
    push_data.xoffset *= ui_transform.x;
    push_data.yoffset *= ui_transform.y;
    push_data.xscale *= ui_transform.x;
    push_data.yscale *= ui_transform.y;

    // Scene draws carry the upscaler's jitter.
    float jitter_x = 0.0f;
    float jitter_y = 0.0f;
    const Common::SlotId depth_id = render_targets[kDepthTarget].image_id;
    // Only draws into the scene's depth image are jittered, and of those only draws with more than
    // six indices or several instances. A single quad of six indices drawn once stays still.
    if (upscaler->enabled && depth_id && depth_id == camera_motion->SceneDepth() &&
        (num_indices > 6 || regs[AmdGpu::Reg::VgtNumInstances] >= 2)) {
        const std::array<float, 2> jitter = upscaler->CurrentJitter();
        jitter_x = jitter[0];
        jitter_y = jitter[1];
    }
    // For ordinary draws the offsets scaled above are replaced by the jitter term alone: a jitter
    // of 0.25 over a scale of 0.5 gives 0.5. With bit 16 of the clip control set, or for rectangle
    // lists, the scaled offsets stay and no jitter is applied.
    if ((regs[DrawReg::PaClClipCntl] & (1u << 16)) == 0 && regs[DrawReg::VgtPrimitiveType] != kPrimRectList) {
        push_data.xoffset = JitterOver(jitter_x, push_data.xscale);
        push_data.yoffset = JitterOver(jitter_y, push_data.yscale);
    }

    push_data.motion_param =
        motion_draw && motion_token != 0 ? ObjectMotionParam(*pipeline, is_indexed) : 0;
    motion_draw = false;

    const auto [vertex_offset, first_instance] = DrawOffsets(*pipeline);
    const u32 instances = std::max(regs[AmdGpu::Reg::VgtNumInstances], 1u);
    const u64 vs_hash = StageHash(*pipeline, Shader::SwStage::Vertex);
    const u64 ps_hash = StageHash(*pipeline, Shader::SwStage::Fragment);
    {
        // From the binds to the draw nothing else is recorded.
        const Scheduler::TrackedBindings tracked{scheduler};
        // Taken before anything is bound, so KeepDrawBindings can tell whether the epoch moved
        // while the draw was being recorded.
        const u64 epoch = scheduler.BindingEpoch();
        const bool bind = RecordDrawSetup(pipeline, state, is_indexed);

        const u32 marker = Checkpoints::Note("draw vs/ps/indices", vs_hash, ps_hash, num_indices);
        const vk::Pipeline handle = pipeline->Handle();
        // Everything is captured by value, the pipeline as its handle, so the closure does not
        // depend on this function's locals or on the member state that ResetBindings clears.
        scheduler.Record([handle, bind, marker, is_indexed, num_indices, instances, vertex_offset,
                          first_instance](vk::CommandBuffer cmdbuf) {
            if (bind) {
                cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
            }
            Checkpoints::Start(cmdbuf, marker);
            if (is_indexed) {
                // The first index is 0 because index_offset was already handed to the step that
                // resolves the index buffer. The vertex offset is signed here: 0xFFFFFFFF means
                // -1.
                cmdbuf.drawIndexed(num_indices, instances, 0, static_cast<s32>(vertex_offset),
                                   first_instance);
            } else {
                cmdbuf.draw(num_indices, instances, vertex_offset, first_instance);
            }
            Checkpoints::Finish(cmdbuf, marker);
        });
        KeepDrawBindings(epoch);
    }

    if (FrameCapture::state.load(std::memory_order_relaxed) == 2) {
        FrameCapture::Draw(vs_hash, ps_hash, num_indices, instances);
        const u32 blend = regs[AmdGpu::Reg::CbBlend0Control];
        if (((blend >> 30) & 1) != 0 && regs[AmdGpu::Reg::CbColor0Base] != 0) {
            const u32 depth = regs[AmdGpu::Reg::DbDepthControl];
            char note[128];
            std::snprintf(note, sizeof(note), "\n  blend ps %08x idx %u: src %u dst %u func %u z %u%u",
                          static_cast<u32>(ps_hash), num_indices, blend & 0x1F, (blend >> 8) & 0x1F,
                          (blend >> 5) & 7, (depth >> 1) & 1, (depth >> 2) & 1);
            FrameCapture::Note(note);
        }
    }
    ResetBindings(false);
    scheduler.KickRecording(false);
}

// Returns true when the draw must be skipped. The exchange returns the value stored last, so a
// line is logged only when the retired-submission counter has moved since the previous report; a
// run of refused draws under one counter value logs once.
bool Rasterizer::RefuseIndirectDraw(const IndirectDraw& indirect, bool is_indexed) {
    const char* refusal = IndirectDrawRefusal(indirect, is_indexed, *memory);
    if (refusal == nullptr) {
        return false;
    }
    const u64 submission = submissions_retired.load(std::memory_order_relaxed);
    if (indirect_refusal_reported.exchange(submission, std::memory_order_relaxed) != submission) {
        LOG_ERROR("Render.Vulkan",
                  "Indirect {}draw skipped: {} (arguments {:#x}, stride {}, at most {} draws, "
                  "count {:#x})",
                  is_indexed ? "indexed " : "", refusal, indirect.address, indirect.stride,
                  indirect.max_count, indirect.count_address);
    }
    return true;
}

// Records a draw whose counts the GPU reads from a buffer. It follows DrawRecord's order but takes
// no prepared draw, jitter or object motion, since the vertex counts are not read on this side.
void Rasterizer::DrawIndirectRecord(const GraphicsPipeline* pipeline, bool is_indexed,
                                    const IndirectDraw& indirect) {
    if (DrawPipe::on_stage_b) {
        FrameCapture::Poll();
        scheduler.PopPendingOperations();
    }
    const AmdGpu::Regs& regs = Regs();
    current_prepared = nullptr;
    motion_draw = false;
    motion_token = 0;
    PrepareRenderState(pipeline);
    if (SkipOutputlessDraw(pipeline)) {
        ResetBindings(false);
        return;
    }
    // The tests run left to right, so vertex inputs are resolved only once the resources are bound
    // and the targets usable. The counts are not known here, so the index buffer is sized from the
    // registers instead.
    if (!BindResources(pipeline) || !TargetsUsable() ||
        !ResolveDrawInputs(pipeline, nullptr, is_indexed, 0, IndirectIndexCount())) {
        ResetBindings(false);
        return;
    }
    // This may record a copy, so it comes before the pass is opened, and before RecordDrawSetup
    // binds the index buffer that it replaces.
    if (is_indexed) {
        PlaceIndicesAtBufferStart();
    }
    const RenderState state = BeginRendering(pipeline);
    const u64 args_size = u64{indirect.stride} * indirect.max_count;
    const auto [args, args_offset] = buffer_cache->ObtainBuffer(
        indirect.address, static_cast<u32>(args_size), false, false);
    if (args == nullptr) {
        ResetBindings(false);
        return;
    }
    // Argument and count buffers are checked like any other resource: if earlier work calls for a
    // barrier, it joins those flushed below, ahead of the pass.
    pending_barriers |= runtime.IsBufferAccessed(*args, args_offset, args_size, false);
    vk::Buffer count_handle{};
    u64 count_offset = 0;
    if (indirect.count_address != 0) {
        const auto [count, offset] = buffer_cache->ObtainBuffer(indirect.count_address, 4, false,
                                                                false);
        if (count != nullptr) {
            pending_barriers |= runtime.IsBufferAccessed(*count, offset, 4, false);
            count_handle = count->Handle();
            count_offset = offset;
        }
    }
    if (pending_barriers) {
        runtime.FlushBarriers();
    }
    push_data.xoffset *= ui_transform.x;
    push_data.yoffset *= ui_transform.y;
    push_data.xscale *= ui_transform.x;
    push_data.yscale *= ui_transform.y;
    // With a jitter of zero this sets both offsets to zero for ordinary draws, the same
    // replacement DrawRecord makes for a draw that carries no jitter.
    if ((regs[DrawReg::PaClClipCntl] & (1u << 16)) == 0 && regs[DrawReg::VgtPrimitiveType] != kPrimRectList) {
        push_data.xoffset = JitterOver(0.0f, push_data.xscale);
        push_data.yoffset = JitterOver(0.0f, push_data.yscale);
    }
    {
        // From the binds to the draw nothing else is recorded.
        const Scheduler::TrackedBindings tracked{scheduler};
        const u64 epoch = scheduler.BindingEpoch();
        const bool bind = RecordDrawSetup(pipeline, state, is_indexed);

        const u64 vs_hash = StageHash(*pipeline, Shader::SwStage::Vertex);
        const u64 ps_hash = StageHash(*pipeline, Shader::SwStage::Fragment);
        const u32 marker =
            Checkpoints::Note("draw indirect vs/ps/count", vs_hash, ps_hash, indirect.max_count);
        const vk::Pipeline handle = pipeline->Handle();
        const vk::Buffer args_handle = args->Handle();
        const u32 max_count = indirect.max_count;
        const u32 stride = indirect.stride;
        scheduler.Record([handle, bind, marker, is_indexed, count_handle, args_handle, args_offset,
                          count_offset, max_count, stride](vk::CommandBuffer cmdbuf) {
            if (bind) {
                cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
            }
            Checkpoints::Start(cmdbuf, marker);
            // A null count handle selects the plain indirect form, where max_count is the exact
            // number of draws; with a count buffer it is the upper limit.
            if (count_handle) {
                if (is_indexed) {
                    cmdbuf.drawIndexedIndirectCount(args_handle, args_offset, count_handle,
                                                    count_offset, max_count, stride);
                } else {
                    cmdbuf.drawIndirectCount(args_handle, args_offset, count_handle, count_offset,
                                             max_count, stride);
                }
            } else if (is_indexed) {
                cmdbuf.drawIndexedIndirect(args_handle, args_offset, max_count, stride);
            } else {
                cmdbuf.drawIndirect(args_handle, args_offset, max_count, stride);
            }
            Checkpoints::Finish(cmdbuf, marker);
        });
        KeepDrawBindings(epoch);
    }
    ResetBindings(false);
    scheduler.KickRecording(false);
}

// Gives the number of indices to make available for an indirect draw: the maximum size register if
// it is set, otherwise the ordinary index count.
u32 Rasterizer::IndirectIndexCount() const {
    const AmdGpu::Regs& regs = Regs();
    const u32 size = regs[AmdGpu::Reg::VgtDmaMaxSize];
    return size != 0 ? size : regs[AmdGpu::Reg::VgtNumIndices];
}

// For drivers that ignore the index buffer's offset in indirect draws, copies the indices into a
// buffer where they start at 0, then points index_buffer at it. With an offset of 0x400 and a size
// of 600, bytes 0x400 to 0x657 land at 0 to 599. Other drivers, an offset of 0 or an empty buffer
// leave it as it is.
void Rasterizer::PlaceIndicesAtBufferStart() {
    if (index_buffer.offset == 0 || index_buffer.owner == nullptr || index_buffer.size == 0 ||
        !instance.IndirectDrawsIgnoreIndexOffset()) {
        return;
    }
    static std::once_flag said;
    std::call_once(said, [] {
        LOG_INFO("Render.Vulkan", "Indexed indirect draws: this driver reads indices from the "
                                  "start of the bound buffer; they are copied to a buffer of "
                                  "their own");
    });
    auto own = std::make_shared<VideoCore::Buffer>(instance, 0, index_buffer.size,
                                                   VideoCore::MemoryType::DeviceLocal,
                                                   "indirect draw indices");
    const vk::BufferCopy region{index_buffer.offset, 0, index_buffer.size};
    runtime.CopyBuffer(*index_buffer.owner, *own, {&region, 1});
    // The draw reads what the copy has just written, so the new buffer has to take part in the
    // barrier flush.
    pending_barriers |= runtime.IsBufferAccessed(*own, 0, index_buffer.size, false);
    index_buffer.handle = own->Handle();
    index_buffer.offset = 0;
    // index_buffer keeps a raw pointer and the deferred closure holds the owning one. The pointer
    // must be taken first, since own is null after the move.
    index_buffer.owner = own.get();
    // Kept until the GPU has passed this submission.
    scheduler.DeferOperation([own = std::move(own)] {});
}

// Records one direct dispatch. Unlike a draw it compares nothing with what was bound before:
// descriptors, push data and the pipeline are set every time.
void Rasterizer::DispatchRecord(const ComputePipeline* pipeline) {
    FrameCapture::Poll();
    scheduler.PopPendingOperations();
    const AmdGpu::ComputeProgram& program = CurrentComputeProgram();
    const u64 hash = StageHash(*pipeline, Shader::SwStage::Compute);
    if (upscaler->enabled) {
        upscaler->OnDispatch(hash);
    }
    // A shader with a built-in replacement is handled there and the dispatch is not recorded.
    // Nothing has been bound at this point, so the path returns without ResetBindings.
    if (const Shader::Info* info = pipeline->GetStages()[5];
        info != nullptr && ExecuteShaderHLE(*info, Regs(), program, *this)) {
        scheduler.KickRecording(false);
        return;
    }
    if (!BindResources(pipeline)) {
        ResetBindings(true);
        return;
    }
    if (pending_barriers) {
        runtime.FlushBarriers();
    }
    // Vulkan allows a dispatch only outside a render pass, and the pass of an earlier draw may
    // still be open.
    scheduler.EndRendering();
    const u32 x = program.DimX();
    const u32 y = program.DimY();
    const u32 z = program.DimZ();
    if (GpuProfiler* profiler = GpuProfiler::instance_ptr) {
        // The constant keeps the key apart from the bare program hash. The label is built once per
        // key, so the group counts it shows are those of the first dispatch of that program.
        const u64 key = hash ^ 0xD15A;
        if (!profiler->names.contains(key)) {
            profiler->names.emplace(
                key, fmt::format("dispatch cs {:016x} ({}x{}x{} groups)", hash, x, y, z));
        }
        profiler->WriteTimestamp(key);
    }
    pipeline->BindResources(set_writes, push_data);
    if (FrameCapture::state.load(std::memory_order_relaxed) == 2) {
        FrameCapture::Dispatch(hash, x, y, z);
    }
    // The group total is multiplied in 64 bits: 2048 x 2048 x 1024 groups is 2^32, which would
    // read as 0 in 32 bits.
    const u32 marker = Checkpoints::Note("dispatch cs/groups", hash, 0, u64{x} * y * z);
    const vk::Pipeline handle = pipeline->Handle();
    scheduler.Record([handle, marker, x, y, z](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        Checkpoints::Start(cmdbuf, marker);
        cmdbuf.dispatch(x, y, z);
        Checkpoints::Finish(cmdbuf, marker);
    });
    ResetBindings(true);
    scheduler.KickRecording(false);
}

// Like DispatchRecord, but the GPU reads the group counts from guest memory. They are unknown
// here, so the checkpoint note carries zeros, and no replacement shader is tried.
void Rasterizer::DispatchIndirectRecord(const ComputePipeline* pipeline, VAddr address,
                                        u32 size) {
    scheduler.PopPendingOperations();
    if (upscaler->enabled) {
        upscaler->OnDispatch(StageHash(*pipeline, Shader::SwStage::Compute));
    }
    if (!BindResources(pipeline)) {
        ResetBindings(true);
        return;
    }
    const auto [args, args_offset] = buffer_cache->ObtainBuffer(address, size, false, false);
    // The resources are already bound at this point, so giving up has to release them as well.
    if (args == nullptr) {
        ResetBindings(true);
        return;
    }
    pending_barriers |= runtime.IsBufferAccessed(*args, args_offset, size, false);
    if (pending_barriers) {
        runtime.FlushBarriers();
    }
    scheduler.EndRendering();
    pipeline->BindResources(set_writes, push_data);
    const u64 hash = StageHash(*pipeline, Shader::SwStage::Compute);
    const u32 marker = Checkpoints::Note("dispatch indirect cs", hash, 0, 0);
    const vk::Pipeline handle = pipeline->Handle();
    const vk::Buffer args_handle = args->Handle();
    scheduler.Record([handle, marker, args_handle, args_offset](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, handle);
        Checkpoints::Start(cmdbuf, marker);
        cmdbuf.dispatchIndirect(args_handle, args_offset);
        Checkpoints::Finish(cmdbuf, marker);
    });
    ResetBindings(true);
    scheduler.KickRecording(false);
}

} // namespace Vulkan
