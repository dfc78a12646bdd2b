// Resource binding of one draw or dispatch, on the thread that records: the
// push data, each stage's buffers, images and samplers as descriptor writes
// numbered stage by stage in the pipeline's stage-slot order, and the vertex
// and index buffers of a draw. The lists are fixed-capacity and reused; a
// draw that would pass one of them is skipped with a line naming it.

#include <algorithm>
#include <bit>
#include <cstdlib>

#include <xxhash.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/memory/memory_manager.h"
#include "runtime/memory/memory_services.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_constant_ring.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

// Indices into the register file that Regs() returns. kPaClUcp0X is the first of 24 registers read
// in a row for the clip planes.
constexpr u32 kPaClVportXscale = 0xA10F;
constexpr u32 kPaClVportXoffset = 0xA110;
constexpr u32 kPaClVportYscale = 0xA111;
constexpr u32 kPaClVportYoffset = 0xA112;
constexpr u32 kPaClUcp0X = 0xA16F;
constexpr u32 kPaClClipCntl = 0xA204;
constexpr u32 kPaClVteCntl = 0xA206;
// Both step rates are handed to GetVertexInputs, which builds the vertex input descriptions of a
// draw.
constexpr u32 kVgtInstanceStepRate0 = 0xA2A8;
constexpr u32 kVgtInstanceStepRate1 = 0xA2A9;
/// COMPUTE_PGM_RSRC2 in a queue's compute program registers.
constexpr u32 kComputePgmRsrc2 = 0x13;
/// COMPUTE_NUM_THREAD_X, the same way.
constexpr u32 kComputeNumThreadX = 7;

// Registers hold floats as raw bits, so this reinterprets and does not convert: 0x3F800000 gives
// 1.0.
float Bits(u32 value) {
    return std::bit_cast<float>(value);
}

// The environment is read once, on the first call. The variable's presence is what counts, so an
// empty value also turns the warning on, and setting it later has no effect.
bool WarnMetaTexture() {
    static const bool enabled = std::getenv("QM_WARN_META_TEXTURE") != nullptr;
    return enabled;
}

/// The formats a T# is bound with: data formats 7, 18 and 8 read as 6, 17
/// and 9; number formats folded onto the ones the views are made in.
std::pair<u32, u32> RemapImageFormats(u32 dfmt, u32 nfmt) {
    // The data format is folded first because the number format tests below look at the folded
    // value.
    if (dfmt == 7) {
        dfmt = 6;
    } else if (dfmt == 18) {
        dfmt = 17;
    } else if (dfmt == 8) {
        dfmt = 9;
    }
    // One chain, so a number format is folded at most once. The pair (8, 10) becomes (9, 0), and
    // (4, 10) becomes (4, 0): the resulting 0 does not go through the first test again to become
    // 4.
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

// Takes the formats after RemapImageFormats. The gaps are data formats 15, 23 to 31, 42 and 43,
// and number formats 8, 14 and 15; a T# with one of these is bound as a null image.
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
    // Without per-subresource states the whole image shares one layout.
    if (backing.subresource_states.empty()) {
        return backing.state.layout;
    }
    // States are stored level by level, with the layers of a level side by side. With 6 layers,
    // level 2 and layer 3 sit at 2 * 6 + 3 = 15. An index past the end falls back to the state of
    // the whole image.
    const size_t at = size_t{range.base_level} * image.info.layers + range.base_layer;
    return at < backing.subresource_states.size() ? backing.subresource_states[at].layout
                                                  : backing.state.layout;
}

// The program set in stage_cs takes precedence. Without one it is the live program of the active
// queue, where a negative queue number falls back to queue 0. The result is a reference, not a
// snapshot.
const AmdGpu::ComputeProgram& ComputeProgramOf(const AmdGpu::Liverpool& liverpool) {
    if (Rasterizer::stage_cs != nullptr) {
        return *Rasterizer::stage_cs;
    }
    const s32 active = liverpool.active_queue.load();
    return liverpool.queues[active < 0 ? 0 : static_cast<u32>(active)].compute_regs;
}

} // namespace

// Starts the lists of a draw or dispatch afresh. The descriptor writes point into buffer_infos and
// image_infos, so these three are cleared together, and a bias or overflow from the previous draw
// must not leak into this one.
void Rasterizer::BeginBinding() {
    set_writes.clear();
    buffer_infos.clear();
    image_infos.clear();
    bind_overflow = nullptr;
    scene_lod_bias = 0.0f;
}

// Hands out the next descriptor write and advances the index, growing the list if the caller did
// not size it ahead. The entry is reset, so callers set just the fields that differ from the
// defaults; BindTextures relies on this for dstArrayElement.
vk::WriteDescriptorSet& Rasterizer::NextWrite(u32& write_index) {
    if (set_writes.size() <= write_index) {
        set_writes.resize(write_index + 1);
    }
    vk::WriteDescriptorSet& write = set_writes[write_index++];
    write = vk::WriteDescriptorSet{};
    return write;
}

namespace {

/// A V#'s guest address and its size in bytes.
struct GuestRange {
    u64 address;
    u64 size;
};

// A stride of 0 counts as 1, which makes the record count a byte count. Stride 16 with 100 records
// gives 1600 bytes, and so does stride 0 with 1600 records. The product is taken in 64 bits so
// that it cannot wrap.
GuestRange RangeOf(const AmdGpu::Buffer& sharp) {
    return {sharp.BaseAddress(), u64{std::max(sharp.GetStride(), 1u)} * sharp.NumRecords()};
}

} // namespace

// The three dispatch shortcuts below go through here; null for a graphics pipeline makes each of
// them answer false.
const Shader::Info* Rasterizer::ShortcutStage(const Pipeline* pipeline) const {
    if (!pipeline->IsCompute()) {
        return nullptr;
    }
    return pipeline->GetStages()[static_cast<u32>(Shader::SwStage::Compute)];
}

// Recognises a dispatch that copies one image to another through two formatted buffers and does it
// as an image copy. True means the copy has been recorded, so the caller must not dispatch as
// well. Any mismatch returns false before anything is recorded.
bool Rasterizer::IsComputeImageCopy(const Pipeline* pipeline) {
    const Shader::Info* info = ShortcutStage(pipeline);
    if (info == nullptr || info->buffers.size() != 2 || !info->images.empty()) {
        return false;
    }
    const AmdGpu::ComputeProgram& program = ComputeProgramOf(*liverpool);
    const auto& b0 = info->buffers[0];
    const auto& b1 = info->buffers[1];
    // Exactly one of the two buffers may be written. This is what lets a single flag tell source
    // from destination further down.
    if (program.regs[kComputeNumThreadX] != 64 || !b0.is_formatted || !b1.is_formatted ||
        b0.is_written == b1.is_written) {
        return false;
    }
    const GuestRange r0 = RangeOf(b0.GetSharp(*info));
    const GuestRange r1 = RangeOf(b1.GetSharp(*info));
    // Each group must account for 256 bytes, that is 4 for each of its 64 threads: 100 groups
    // match 25600 bytes. The division rounds down, and the later comparison with the image's guest
    // size makes the match exact.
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
    // Both images must agree in size, pitch and bit depth, and fill the buffer range exactly. A
    // range that covers just part of an image is left to the shader.
    if (a.info.guest_size != b.info.guest_size || a.info.pitch != b.info.pitch ||
        a.info.guest_size != r0.size || a.info.num_bits != b.info.num_bits) {
        return false;
    }
    VideoCore::Image& source = b0.is_written ? b : a;
    VideoCore::Image& destination = b0.is_written ? a : b;
    runtime.CopyColorAndDepth(source, destination);
    return true;
}

// Recognises a dispatch that fills surface metadata. Instead of running it, the clear is noted in
// the texture cache, and true tells the caller to drop the dispatch.
bool Rasterizer::IsComputeMetaClear(const Pipeline* pipeline) {
    const Shader::Info* info = ShortcutStage(pipeline);
    if (info == nullptr) {
        return false;
    }
    // This pass over the read buffers has to finish before the second loop marks anything: a
    // metadata read may come later in the list than the metadata write.
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (buffer.buffer_type == Shader::BufferType::Guest && !buffer.is_written &&
            texture_cache->HasMeta(buffer.GetSharp(*info).BaseAddress())) {
            return false;  // the shader reads metadata: not a clear
        }
    }
    // A shader that uses xor is not taken for a plain fill, so it runs as written.
    if (info->has_bitwise_xor) {
        return false;
    }
    for (const Shader::BufferResource& buffer : info->buffers) {
        if (buffer.buffer_type != Shader::BufferType::Guest || !buffer.is_written) {
            continue;
        }
        const u64 address = buffer.GetSharp(*info).BaseAddress();
        if (texture_cache->HasMeta(address)) {
            // All mask bits are set, so the clear is noted for the whole of the metadata at this
            // address.
            texture_cache->SetMetaClearMask(address, ~0u);
            LOG_TRACE("Render.Vulkan", "Metadata update skipped");
            return true;
        }
    }
    return false;
}

// Recognises a dispatch that fills an image through a formatted buffer with a value from a small
// constant buffer, and clears the image directly. The order is fixed: buffer 0 is the value,
// buffer 1 the target. True means the clear is recorded and the dispatch must be dropped.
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
    // The value must be exactly 16 bytes, the four words read below.
    if (value.size != 16) {
        return false;
    }
    u32 dfmt = static_cast<u32>(target_sharp.GetDataFmt());
    // Formats 7 and 8 are folded to 6 and 9 as in RemapImageFormats, before the block size is
    // looked up and compared with the image's.
    dfmt = dfmt == 7 ? 6 : dfmt == 8 ? 9 : dfmt;
    const u32 bits = AmdGpu::NumBitsPerBlock(static_cast<AmdGpu::DataFormat>(dfmt));
    // Each group must fill 128 elements, two for each of its 64 threads. At 32 bits, 240 groups
    // give 4 * 240 * 128 = 122880 bytes. A block size of 0 has no usable element size and is
    // turned down.
    if (bits == 0 || target.size != u64{bits / 8} * program.DimX() * 128) {
        return false;
    }
    const Common::SlotId id = texture_cache->FindImageFromRange(target.address, target.size, false);
    if (!id) {
        return false;
    }
    VideoCore::Image& image = texture_cache->GetImage(id);
    texture_cache->TouchImage(image);
    // The image must match the range exactly, because the clear covers all its levels and layers.
    // Depth images are turned down since the value is filled in as a colour.
    if (image.info.guest_size != target.size || image.info.num_bits != bits ||
        image.info.IsDepth()) {
        return false;
    }
    // The clear value is guest memory: read through the backing, so that an
    // unmapped or protected page reads as zero instead of faulting here.
    std::array<u32, 4> words{};
    runtime_memory_read_backing(value.address, words.data(), sizeof(words));
    vk::ClearValue clear{};
    // The words are copied as raw bits into the colour union, so no conversion is applied whether
    // the image holds floats or integers.
    std::memcpy(&clear.color, words.data(), sizeof(words));
    runtime.ClearImage(image, VideoCore::SubresourceRange{0, 0, image.info.levels, image.info.layers},
                       clear);
    return true;
}

/// The image descriptions one BindTextures call copies.
struct Rasterizer::BindScratch {
    // Fixed capacity matters here: BindTextures keeps pointers to these entries while it appends
    // more, and a vector that reallocates would leave them dangling.
    boost::container::static_vector<VideoCore::TextureCache::ImageDesc, kMaxImageDescs> descs;
};

// Defined in this file because BindScratch is complete only here, and delete needs the complete
// type.
void Rasterizer::BindScratchDelete::operator()(BindScratch* scratch) const {
    delete scratch;
}

// Binds the resources of the pipeline's stages. False means that the caller must not issue the
// draw or dispatch: either a shortcut has already done its work, or it does not fit the fixed
// lists. The shortcuts come first, so a dispatch they handle never touches the binding lists.
bool Rasterizer::BindResources(const Pipeline* pipeline) {
    if (IsComputeImageCopy(pipeline) || IsComputeMetaClear(pipeline) ||
        IsComputeImageClear(pipeline)) {
        return false;
    }
    BeginBinding();
    const AmdGpu::Regs& regs = Regs();
    push_data = Shader::PushData{};
    if (!pipeline->IsCompute()) {
        // Each enable bit picks between the register and the neutral value: bit 0 the x scale, bit
        // 1 the x offset, bit 2 the y scale, bit 3 the y offset. With 0 the transform is scale 1
        // and offset 0; with 0xF all four come from the registers.
        const u32 vte = regs[kPaClVteCntl];
        push_data.xoffset = (vte & 2) != 0 ? Bits(regs[kPaClVportXoffset]) : 0.0f;
        push_data.yoffset = (vte & 8) != 0 ? Bits(regs[kPaClVportYoffset]) : 0.0f;
        push_data.xscale = (vte & 1) != 0 ? Bits(regs[kPaClVportXscale]) : 1.0f;
        push_data.yscale = (vte & 4) != 0 ? Bits(regs[kPaClVportYscale]) : 1.0f;
    }
    // The stage-slot order (fragment, the tessellation stages, vertex,
    // geometry; or compute) numbers the bindings as the pipeline's layout did.
    Shader::Backend::Bindings bindings{};
    // The write index, the binding numbers and the push data run on from stage to stage;
    // restarting them for a stage would overwrite the one before.
    u32 write_index = 0;
    bool uses_dma = false;
    for (const Shader::Info* info : pipeline->GetStages()) {
        if (info == nullptr) {
            continue;
        }
        // Each resource takes one descriptor write, also an image bound as an array of levels, so
        // the sum of the three lists is the number of writes this stage adds.
        const size_t n = info->buffers.size() + info->images.size() + info->samplers.size();
        set_writes.resize(set_writes.size() + n);
        info->PushUd(bindings, push_data);
        BindBuffers(*info, nullptr, bindings, push_data, write_index);
        BindTextures(*info, nullptr, bindings, write_index, pending_barriers, false);
        uses_dma |= info->uses_dma;
        // An overflow leaves the stage half bound, so further stages are pointless; the draw is
        // dropped below before its writes are used.
        if (bind_overflow != nullptr) {
            break;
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
    // Done once after the stages, however many of them use DMA, and not at all for a draw that was
    // dropped above.
    if (uses_dma) {
        buffer_cache->SynchronizeDmaBuffers();
        dma_sync = true;
    }
    return true;
}

// Gives each buffer of the stage one descriptor, one binding number and one buffer number, also
// when there is nothing to bind. Running out of room returns early, and the caller finds the
// reason in bind_overflow.
void Rasterizer::BindBuffers(const Shader::Info& info, const PreparedStage* prepared,
                             Shader::Backend::Bindings& bindings, Shader::PushData& push,
                             u32& write_index) {
    (void)prepared;
    const AmdGpu::Regs& regs = Regs();
    const auto& limits = instance.GetProperties().limits;
    // At least 1, so that the remainder taken from it below cannot divide by zero.
    const u64 alignment = std::max<u64>(limits.minStorageBufferOffsetAlignment, 1);
    VideoCore::StreamBuffer& stream = buffer_cache->GetStreamBuffer();
    // Counts each buffer of the stage, whether or not it has a ring copy, since the ring lookup
    // goes by position in the list.
    u32 resource_index = 0;
    for (const Shader::BufferResource& resource : info.buffers) {
        if (!Room(buffer_infos, 1, "40 buffer descriptors")) {
            return;
        }
        // A copy the command processor's thread made when it queued the draw.
        if (const RingBinding* ring = FindRingBinding(info, resource_index++)) {
            // The descriptor starts exactly at the copy, so the shader has nothing to add.
            if (resource.buffer_type == Shader::BufferType::Guest) {
                push.AddOffset(bindings.next_buffer, 0);
            }
            buffer_infos.push_back(
                vk::DescriptorBufferInfo{constant_ring->GetBuffer().Handle(), ring->offset,
                                         ring->size});
            vk::WriteDescriptorSet& write = NextWrite(write_index);
            write.dstBinding = bindings.next_binding;
            write.dstArrayElement = 0;
            write.descriptorCount = 1;
            write.descriptorType = vk::DescriptorType::eStorageBuffer;
            write.pBufferInfo = &buffer_infos.back();
            ++bindings.next_binding;
            ++bindings.next_buffer;
            continue;
        }
        // The null descriptor: no handle, offset 0 and whole size, the form Vulkan asks for. Each
        // case below that breaks out early leaves it in place, so the binding is still written.
        vk::DescriptorBufferInfo buffer_info{{}, 0, VK_WHOLE_SIZE};
        switch (resource.buffer_type) {
        case Shader::BufferType::Guest: {
            const AmdGpu::Buffer sharp = resource.GetSharp(info);
            const u64 address = sharp.BaseAddress();
            const u64 size = u64{std::max(sharp.GetStride(), 1u)} * sharp.NumRecords();
            if (address == 0 || size == 0) {
                break;
            }
            if (!Room(buffer_accesses, 1, "40 buffer accesses")) {
                return;
            }
            // The V# may reach past what is mapped. The clamped size is used from here on, for the
            // lookup, the descriptor and the access tracking alike; if nothing is left, the null
            // descriptor stays.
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
            // A descriptor offset must be a multiple of the device's alignment, so it is rounded
            // down and the shader adds the rest from the push data. With alignment 64 and offset
            // 4660 the rest is 52: the descriptor starts at 4608 and its range grows by 52 so that
            // the end stays put.
            const u64 adjust = offset % alignment;
            if (adjust % 4 != 0) {
                LOG_WARNING("Render.Vulkan", "Buffer binding in shader {:#x} isn't dword aligned",
                            info.pgm_hash);
            }
            push.AddOffset(bindings.next_buffer, static_cast<u32>(adjust));
            buffer_info = vk::DescriptorBufferInfo{buffer->Handle(), offset - adjust,
                                                   clamped + adjust};
            // The access is recorded with the real offset and size, without the bytes that the
            // rounding added in front.
            buffer_accesses.push_back({buffer, offset, clamped, resource.is_written});
            // A shader's buffer write does not pass through the texture cache, so the cache is
            // told which range may change under its images.
            if (resource.is_written) {
                texture_cache->InvalidateMemoryFromGPU(address, clamped);
            }
            // The compound assignment runs the call even when a barrier is already pending, and
            // keeps a true answer from an earlier buffer.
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
            // The table is host memory, so it is copied into the stream buffer, at an aligned
            // offset that needs no push-data adjustment.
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
            // Bits 15 to 23 give the shared memory of one group in units of 512 bytes, and each
            // group gets its own part. A field of 4 with 8 x 4 x 1 groups gives 2048 * 32 = 65536
            // bytes. A group count of 0 is taken as 1, so the size is 0 just when the field is.
            const u64 lds = u64{(program.regs[kComputePgmRsrc2] >> 15) & 0x1FF} * 512;
            const u64 size = lds * std::max(program.DimX(), 1u) * std::max(program.DimY(), 1u) *
                             std::max(program.DimZ(), 1u);
            if (size == 0) {
                break;
            }
            const auto [data, offset] = stream.Map(size, alignment);
            ASSERT_MSG(data != nullptr, "Failed to copy {:#x} bytes", size);
            // Stream memory is reused and may hold older data, so it is zeroed while mapped,
            // before the commit.
            std::memset(data, 0, size);
            stream.Commit();
            buffer_info = vk::DescriptorBufferInfo{stream.Handle(), offset, size};
            break;
        }
        case Shader::BufferType::ClipPlanes: {
            // The low six bits are the plane enables. With none set no planes are uploaded; with
            // any set all six go up, four floats each, 96 bytes, so a plane keeps its position
            // whichever others are enabled.
            if ((regs[kPaClClipCntl] & 0x3F) == 0) {
                break;
            }
            std::array<float, 24> planes;
            for (u32 i = 0; i < 24; ++i) {
                planes[i] = Bits(regs[kPaClUcp0X + i]);
            }
            const u64 offset = stream.Copy(planes.data(), sizeof(planes), alignment);
            buffer_info = vk::DescriptorBufferInfo{stream.Handle(), offset, sizeof(planes)};
            break;
        }
        default:
            UNREACHABLE_MSG("Unexpected buffer type {}", static_cast<u32>(resource.buffer_type));
        }
        // Room was checked at the top of the loop. The write below keeps a pointer to this entry,
        // which holds because the list has fixed capacity and does not move.
        buffer_infos.push_back(buffer_info);
        vk::WriteDescriptorSet& write = NextWrite(write_index);
        write.dstBinding = bindings.next_binding;
        write.dstArrayElement = 0;
        write.descriptorCount = 1;
        write.descriptorType = vk::DescriptorType::eStorageBuffer;
        write.pBufferInfo = &buffer_infos.back();
        // Both counters advance for null descriptors too; otherwise the resources after one would
        // be numbered differently from the pipeline's layout.
        ++bindings.next_binding;
        ++bindings.next_buffer;
    }
}

// Works in passes: the first finds the images and flags how they are bound, the second makes the
// views and chooses layouts, the third writes the descriptors. The split matters because a layout
// depends on flags that a later resource of the stage can still set. Samplers follow last and
// continue the numbering.
void Rasterizer::BindTextures(const Shader::Info& info, const PreparedStage* prepared,
                              Shader::Backend::Bindings& bindings, u32& write_index,
                              bool& barriers, bool on_helper) {
    (void)prepared;
    using VideoCore::TextureCache;
    struct ImageBinding {
        Common::SlotId id;
        TextureCache::ImageDesc* desc;
    };
    // The descriptions of this call, one per binding; reused per call.
    if (!bind_scratch) {
        bind_scratch.reset(new BindScratch);
    }
    auto& descs = bind_scratch->descs;
    boost::container::static_vector<ImageBinding, kMaxImageInfos> image_bindings;
    boost::container::static_vector<u32, Shader::kMaxImages> counts;
    descs.clear();
    const bool feedback_layout = instance.Flags().attachment_feedback_loop;

    for (const Shader::ImageResource& resource : info.images) {
        AmdGpu::Image sharp = resource.GetSharp(info);
        // The T# holds the address in units of 256 bytes: the first word plus six bits of the
        // second. A first word of 0x00123456 with those bits zero gives 0x12345600.
        const u64 address = (u64{sharp.words[0]} | u64{sharp.words[1] & 0x3F} << 32) << 8;
        if (WarnMetaTexture() && texture_cache->HasMeta(address)) {
            LOG_WARNING("Render.Vulkan", "Unexpected metadata read by a shader (texture)");
        }
        const auto [dfmt, nfmt] =
            RemapImageFormats((sharp.words[1] >> 20) & 0x3F, (sharp.words[1] >> 26) & 0xF);
        // Adds a null image that still takes a place in each of the three lists, so that the later
        // passes stay in step. False means there was no room.
        const auto add_null = [&] {
            if (!Room(descs, 1, "128 copied image descriptions") ||
                !Room(image_bindings, 1, "64 image descriptors")) {
                return false;
            }
            descs.emplace_back();
            image_bindings.push_back({Common::SlotId{}, &descs.back()});
            counts.push_back(1);
            return true;
        };
        if (address == 0 || dfmt == 0) {
            if (!add_null()) {
                return;
            }
            continue;
        }
        // Non-zero upper address bits put the image at or above 2^40, which is taken as a broken
        // T#. It is logged and bound as null, so that one bad descriptor does not cost the whole
        // draw.
        if ((sharp.words[1] & 0x3F) != 0 || !IsKnownFormat(dfmt, nfmt)) {
            LOG_WARNING("Render.Vulkan",
                        "Rejecting invalid T# address={:#x}, pitch={}, width={}, data_format={}, "
                        "num_format={}",
                        address, (sharp.words[4] >> 13) & 0x3FFF, sharp.words[2] & 0x3FFF, dfmt,
                        nfmt);
            if (!add_null()) {
                return;
            }
            continue;
        }
        // The folded formats are written back into this local copy, because the image and view
        // descriptions below are built from it. Both fields are cleared first so that old bits do
        // not mix in.
        sharp.words[1] = (sharp.words[1] & ~(0x3Fu << 20 | 0xFu << 26)) | dfmt << 20 | nfmt << 26;
        const u32 mode = resource.mip_fallback;
        const u32 base_level = (sharp.words[3] >> 12) & 0xF;
        const u32 last_level = (sharp.words[3] >> 16) & 0xF;
        // Mode 1 binds each level as a descriptor of its own: levels 2 to 5 give 4. If the base
        // lies above the last level, the minimum keeps the subtraction from wrapping and the count
        // is 1.
        const u32 count = mode == 1 ? last_level - std::min(base_level, last_level) + 1 : 1;
        // Room for the whole array is checked at once, so the loop below cannot stop partway
        // through a resource.
        if (!Room(descs, count, "128 copied image descriptions") ||
            !Room(image_bindings, count, "64 image descriptors")) {
            return;
        }
        TextureCache::ImageDesc base_desc;
        base_desc.info = VideoCore::ImageInfo(sharp, resource);
        base_desc.view_info = VideoCore::ImageViewInfo(sharp, resource);
        base_desc.type = resource.is_written ? TextureCache::BindingType::Storage
                                             : TextureCache::BindingType::Texture;
        for (u32 i = 0; i < count; ++i) {
            TextureCache::ImageDesc& desc = descs.emplace_back(base_desc);
            // Mode 2 selects a single level at a fixed distance from the base; mode 1 gives
            // descriptor i the level i above the base. In other modes the view keeps the range of
            // the T#.
            if (mode == 2) {
                desc.view_info.range.base_level += resource.mip_fallback_level;
                desc.view_info.range.levels = 1;
            } else if (mode == 1) {
                desc.view_info.range.base_level += i;
                desc.view_info.range.levels = 1;
            }
            const Common::SlotId id = texture_cache->FindImage(desc, false);
            image_bindings.push_back({id, &desc});
            // The entry stays in the list without an id, and the second pass turns it into a null
            // descriptor.
            if (!id) {
                continue;
            }
            VideoCore::Image& image = texture_cache->GetImage(id);
            texture_cache->TouchImage(image);
            // Tested before Texture is set, so a lone written binding does not get Storage. A
            // written image bound level by level gets it at its second level, and then takes the
            // whole-image transition below.
            if ((image.binding & TargetBinding::Texture) != 0 && resource.is_written) {
                image.binding |= TargetBinding::Storage;
            }
            image.binding |= TargetBinding::Texture;
        }
        counts.push_back(count);
    }

    // image_infos runs on across the stages and also holds samplers, while storage starts empty on
    // each call. The difference between an index and first_info connects them: with first_info 10,
    // entry 12 is storage[2].
    const u32 first_info = static_cast<u32>(image_infos.size());
    boost::container::static_vector<bool, kMaxImageInfos> storage;
    for (ImageBinding& binding : image_bindings) {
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
        // The flag says that the id found in the first pass is out of date. The low four flag bits
        // are dropped and the image is looked up again, which may give another id or none.
        if ((image->binding & TargetBinding::Rebind) != 0) {
            image->binding &= ~0xFu;
            binding.id = texture_cache->FindImage(*binding.desc, false);
            if (!binding.id) {
                image_infos.push_back({{}, {}, vk::ImageLayout::eGeneral});
                storage.push_back(false);
                continue;
            }
            // Fetched again because the id may have changed; the old reference would name the
            // wrong image.
            image = &texture_cache->GetImage(binding.id);
        }
        if (!AppendBoundImage(binding.id)) {
            return;
        }
        // The view comes before the transition, since its range decides which subresources are
        // moved.
        VideoCore::ImageView& view =
            texture_cache->FindTexture(binding.id, *binding.desc, nullptr, !on_helper);
        const bool is_storage = binding.desc->view_info.is_storage;
        const VideoCore::SubresourceRange range = view.info.range;
        const u32 flags = image->binding;
        const bool target_or_twice =
            (flags & (TargetBinding::Attachment | TargetBinding::Storage)) != 0;
        const vk::AccessFlags2 read_write =
            vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite;
        // The simple case: the image is neither a target nor flagged as bound for storage on top
        // of another use, so just the view's range changes layout. Depth images take this path
        // whatever their flags.
        if (!target_or_twice || image->info.IsDepth()) {
            if (is_storage) {
                barriers |= runtime.Transit(*image, vk::ImageLayout::eGeneral,
                                            vk::PipelineStageFlagBits2::eAllCommands, read_write,
                                            range);
            } else {
                barriers |= runtime.Transit(*image,
                                            image->info.IsDepth()
                                                ? vk::ImageLayout::eDepthStencilReadOnlyOptimal
                                                : vk::ImageLayout::eShaderReadOnlyOptimal,
                                            vk::PipelineStageFlagBits2::eAllCommands,
                                            vk::AccessFlagBits2::eShaderRead, range);
            }
        } else if (feedback_layout && (flags & TargetBinding::Attachment) != 0) {
            // A colour target sampled by its own draw. No range is passed here or in the branch
            // below: the uses share one layout for the image, so it is not split by view.
            barriers |= runtime.Transit(*image, vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT,
                                        vk::PipelineStageFlagBits2::eAllGraphics,
                                        vk::AccessFlagBits2::eShaderRead);
        } else {
            barriers |= runtime.Transit(*image, vk::ImageLayout::eGeneral,
                                        vk::PipelineStageFlagBits2::eAllCommands, read_write);
        }
        image->usage |= is_storage ? 0x2u : 0x1u;
        // The layout is read back after the transition, so the descriptor states what the image is
        // tracked in and the choice above need not be repeated here.
        image_infos.push_back({{}, view.Handle(), CurrentLayout(*image, range)});
        storage.push_back(is_storage);
    }

    u32 at = first_info;
    for (const u32 count : counts) {
        vk::WriteDescriptorSet& write = NextWrite(write_index);
        write.dstBinding = bindings.next_binding;
        write.descriptorCount = count;
        write.descriptorType = storage[at - first_info] ? vk::DescriptorType::eStorageImage
                                                        : vk::DescriptorType::eSampledImage;
        write.pImageInfo = &image_infos[at];
        // An array takes as many binding numbers as it has descriptors: four levels at binding 7
        // move the next resource to 11. Its entries lie side by side in image_infos, so a single
        // pointer and a count describe them.
        bindings.next_binding += count;
        at += count;
    }
    BindSamplers(info, prepared, bindings, write_index);
}

void Rasterizer::BindSamplers(const Shader::Info& info, const PreparedStage* prepared,
                              Shader::Backend::Bindings& bindings, u32& write_index) {
    (void)prepared;
    const AmdGpu::Regs& regs = Regs();
    for (const Shader::SamplerResource& resource : info.samplers) {
        // Samplers share the list and its limit of 64 with the images of the stages.
        if (!Room(image_infos, 1, "64 image descriptors")) {
            return;
        }
        const AmdGpu::Sampler sharp = resource.GetSharp(info);
        // Samplers marked as depth get no bias; the others take the scene's, which BeginBinding
        // sets back to 0.
        const float bias = resource.is_depth ? 0.0f : scene_lod_bias;
        // The border colours come from the registers, as the sampler words alone do not carry
        // them.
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

// Works out the vertex input of a draw and leaves it in the vertex member, recording nothing;
// EmitVertexBuffers records it. Returns the number of buffers, which is 0 without a fetch shader,
// without bindings or on overflow. Overflow alone also sets bind_overflow.
u32 Rasterizer::ResolveVertexBuffers(const GraphicsPipeline* pipeline,
                                     const PreparedDraw* prepared) {
    (void)prepared;
    // Cleared before any early return, so that a draw without vertex input does not inherit the
    // buffers of the previous one.
    vertex.attributes.clear();
    vertex.bindings.clear();
    vertex.handles.clear();
    vertex.offsets.clear();
    vertex.sizes.clear();
    vertex.strides.clear();
    vertex.ranges.clear();
    vertex.binding_count = 0;
    const auto& fetch = pipeline->GetFetchShader();
    if (!fetch) {
        return 0;
    }
    // Checked before GetVertexInputs fills the lists, which hold 32 entries.
    if (fetch->attributes.size() > kMaxVertexEntries) {
        bind_overflow = "32 vertex entries";
        return 0;
    }
    const AmdGpu::Regs& regs = Regs();
    GraphicsPipeline::List32<vk::VertexInputBindingDivisorDescriptionEXT> divisors;
    GraphicsPipeline::List32<AmdGpu::Buffer> sharps;
    pipeline->GetVertexInputs(vertex.attributes, vertex.bindings, divisors, sharps,
                              regs[kVgtInstanceStepRate0], regs[kVgtInstanceStepRate1]);
    if (vertex.bindings.empty()) {
        return 0;
    }

    // Ranges that overlap or touch share one lookup.
    boost::container::static_vector<std::pair<u64, u64>, kMaxVertexEntries> spans;
    for (const AmdGpu::Buffer& sharp : sharps) {
        const u64 size = u64{std::max(sharp.GetStride(), 1u)} * sharp.NumRecords();
        if (sharp.BaseAddress() != 0 && size != 0) {
            spans.emplace_back(sharp.BaseAddress(), sharp.BaseAddress() + size);
        }
    }
    // Merging compares each span with the last range alone, which is right just for spans ordered
    // by start.
    std::sort(spans.begin(), spans.end());
    for (const auto& [start, end] : spans) {
        // Equal ends and starts merge too: 0x1000-0x1400 and 0x1400-0x1800 become one range, while
        // 0x2000-0x2100 stays apart. The maximum keeps the longer end when a span lies wholly
        // inside the range before it.
        if (vertex.ranges.empty() || start > vertex.ranges.back().end) {
            vertex.ranges.push_back({start, end, nullptr, 0});
        } else {
            vertex.ranges.back().end = std::max(vertex.ranges.back().end, end);
        }
    }
    for (VertexRange& range : vertex.ranges) {
        const u64 clamped = memory->ClampRangeSize(range.start, range.end - range.start);
        const auto [buffer, offset] =
            buffer_cache->ObtainBuffer(range.start, static_cast<u32>(clamped), false, false);
        range.buffer = buffer;
        range.offset = offset;
        if (buffer != nullptr) {
            pending_barriers |= runtime.IsBufferAccessed(*buffer, offset, clamped, false);
        }
    }
    // This pass follows the order of the V#s, not the sorted ranges, because the position in the
    // lists is the binding slot. An empty V# keeps its slot with a null handle and offset 0.
    for (const AmdGpu::Buffer& sharp : sharps) {
        const u64 address = sharp.BaseAddress();
        const u64 size = u64{std::max(sharp.GetStride(), 1u)} * sharp.NumRecords();
        vk::Buffer handle{};
        u64 offset = 0;
        if (address != 0 && size != 0) {
            const auto range = std::ranges::find_if(vertex.ranges, [&](const VertexRange& r) {
                return r.start <= address && address < r.end;
            });
            ASSERT_MSG(range != vertex.ranges.end(), "V# at {:#x} lies in no vertex range",
                       address);
            if (range->buffer != nullptr) {
                handle = range->buffer->Handle();
                // The V#'s distance into its range plus the range's offset in the cached buffer:
                // address 0x1100 in a range from 0x1000 placed at 0x40 gives 0x140.
                offset = address - range->start + range->offset;
            }
        }
        vertex.handles.push_back(handle);
        vertex.offsets.push_back(offset);
        vertex.sizes.push_back(size);
        vertex.strides.push_back(sharp.GetStride());
    }
    vertex.binding_count = static_cast<u32>(sharps.size());
    return vertex.binding_count;
}

// Finds the index buffer of a draw and leaves it in index_buffer. The first index is folded into
// the address: base 0x10000 with first index 100 and 16-bit indices gives 0x100C8.
void Rasterizer::ResolveIndexBuffer(u32 first) {
    const AmdGpu::Regs& regs = Regs();
    const bool wide = (regs[AmdGpu::Reg::VgtDmaIndexType] & 3) != 0;
    const u64 index_size = wide ? 4 : 2;
    const u64 address = ((u64{regs[AmdGpu::Reg::VgtDmaBaseHi] & 0xFF} << 32) |
                         (regs[AmdGpu::Reg::VgtDmaBase] & ~1u)) +
                        u64{first} * index_size;
    const u64 size = u64{regs[AmdGpu::Reg::VgtNumIndices]} * index_size;
    // Stored with a null handle before the lookup, so if that fails EmitIndexBuffer finds nothing
    // to bind, not the previous draw's buffer. The type values 0 and 1 are Vulkan's own for 16-bit
    // and 32-bit indices.
    index_buffer = IndexState{address, {}, 0, wide ? 1u : 0u};
    const auto [buffer, offset] =
        buffer_cache->ObtainBuffer(address, static_cast<u32>(size), false, false);
    if (buffer == nullptr) {
        return;
    }
    pending_barriers |= runtime.IsBufferAccessed(*buffer, offset, size, false);
    index_buffer.handle = buffer->Handle();
    index_buffer.offset = offset;
}

// Records what ResolveVertexBuffers left in the vertex member. The commands capture copies,
// because the next draw refills that member.
void Rasterizer::EmitVertexBuffers() {
    const bool dynamic_input = instance.Flags().vertex_input_dynamic_state;
    using Handles = boost::container::static_vector<vk::Buffer, kMaxVertexEntries>;
    using Words = boost::container::static_vector<vk::DeviceSize, kMaxVertexEntries>;
    if (dynamic_input) {
        // Recorded also when there are no bindings, so that an empty input replaces the one set
        // for an earlier draw. The strides travel in the binding descriptions here.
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
    // Without vertex-input dynamic state the strides are dynamic state.
    Words sizes;
    for (u32 i = 0; i < count; ++i) {
        // A null buffer has no extent of its own, so its size is given as the whole size; its
        // offset is already 0.
        sizes.push_back(handles[i] ? vertex.sizes[i] : VK_WHOLE_SIZE);
    }
    Words strides(vertex.strides.begin(), vertex.strides.end());
    scheduler.Record([count, handles, offsets, sizes, strides](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindVertexBuffers2EXT(0, count, handles.data(), offsets.data(), sizes.data(),
                                     strides.data());
    });
}

// Records nothing when the index buffer was not found.
void Rasterizer::EmitIndexBuffer() {
    const IndexState state = index_buffer;
    if (!state.handle) {
        return;
    }
    scheduler.Record([state](vk::CommandBuffer cmdbuf) {
        cmdbuf.bindIndexBuffer(state.handle, state.offset, static_cast<vk::IndexType>(state.type));
    });
}

// Resolves and records in one step; ResolveDrawInputs and EmitDrawInputs offer the same two halves
// separately.
u32 Rasterizer::BindVertexBuffers(const GraphicsPipeline* pipeline, const PreparedDraw* prepared) {
    const u32 count = ResolveVertexBuffers(pipeline, prepared);
    EmitVertexBuffers();
    return count;
}

void Rasterizer::BindIndexBuffer(u32 first) {
    ResolveIndexBuffer(first);
    EmitIndexBuffer();
}

// The half that looks things up, without recording a bind; EmitDrawInputs must follow before the
// members are refilled. False means too many vertex entries, and the draw is to be skipped. A draw
// with no vertex buffers at all still returns true.
bool Rasterizer::ResolveDrawInputs(const GraphicsPipeline* pipeline, const PreparedDraw* prepared,
                                   bool is_indexed, u32 first) {
    // Cleared here because the test below must see just what ResolveVertexBuffers reports, not an
    // overflow from earlier binding.
    bind_overflow = nullptr;
    ResolveVertexBuffers(pipeline, prepared);
    if (bind_overflow != nullptr) {
        LOG_ERROR("Render.Vulkan", "A draw needs more than {}; it is skipped", bind_overflow);
        return false;
    }
    if (is_indexed) {
        ResolveIndexBuffer(first);
    }
    return true;
}

// Takes the same is_indexed as ResolveDrawInputs: with true after a resolve with false, it would
// bind the index buffer left by an earlier draw.
void Rasterizer::EmitDrawInputs(bool is_indexed) {
    EmitVertexBuffers();
    if (is_indexed) {
        EmitIndexBuffer();
    }
}

} // namespace Vulkan
