// Render-target lookup: the colour and depth registers of a draw become the
// nine target records. Register values repeat from draw to draw, so a lookup
// is answered first by the target's own slot (the same registers as its last
// draw), then by a 64-entry cache shared by colour and depth, and only then
// by the texture cache's search. Both levels are keyed by the raw register
// bytes and stamped with the texture cache's registration counter: any image
// registered or dropped since makes every remembered answer miss.

#include <bit>
#include <cstring>

#include "common/disabled_optimizations.h"
#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/renderer_vulkan/upscaler/vk_temporal_upscaler.h"

namespace QmStats {
std::atomic<u64> reduced_draws{0};
std::atomic<u64> scene_draws{0};
} // namespace QmStats

namespace Vulkan {

namespace {

using VideoCore::TextureCache;
using DisabledBit = Common::DisabledOptimizations::Bit;

// Register indices of this form index the same register array as the AmdGpu::Reg constants.
// kCbColor0Info is the fifth register of colour target 0, the same word that ColorWanted reads as
// regs[base + 4].
constexpr u32 kCbTargetMask = 0xA08E;
constexpr u32 kDbHtileDataBase = 0xA005;
constexpr u32 kCbColor0Info = AmdGpu::Reg::CbColor0Base + 4;
constexpr u32 kDbZInfo = AmdGpu::Reg::DbDepthInfo + 1;

/// CB_COLOR_CONTROL.DEGAMMA_ENABLE and MODE.
constexpr u32 kDegammaBit = 1u << 3;
// A mode of zero means the draw writes no colour at all, so ColorWanted turns down every target.
constexpr AmdGpu::RegisterField kColorMode{4, 3};

// The 64-bit FNV constants. CacheIndex applies them to 8-byte words instead of single bytes, which
// needs far fewer multiplications per lookup.
constexpr u64 kFnvOffset = 0xCBF29CE484222325ull;
constexpr u64 kFnvPrime = 0x100000001B3ull;

// Appends the raw bytes of value and moves the cursor on by sizeof(T). The argument's type
// therefore sets the key's layout, which is why callers spell out u32{1} or u64{...}.
template <typename T>
void Put(RenderTargetKey& key, u32& at, const T& value) {
    std::memcpy(key.bytes.data() + at, &value, sizeof(T));
    at += sizeof(T);
}

// The key must hold everything BuildColorDesc reads, because a hit skips that function. The extent
// hint comes from outside the registers, so it is added separately: equal registers with another
// hint must not share an answer.
RenderTargetKey ColorKey(const AmdGpu::Regs& regs, u32 index, AmdGpu::CbDbExtent hint) {
    RenderTargetKey key;
    u32 at = 0;
    // The leading tag, 1 for colour and 2 for depth, keeps the two kinds of key apart in the cache
    // they share.
    Put(key, at, u32{1});
    const u32 base = AmdGpu::Reg::CbColor0Base + AmdGpu::Reg::CbColorStride * index;
    for (u32 i = 0; i < AmdGpu::Reg::CbColorStride; ++i) {
        Put(key, at, regs[base + i]);
    }
    Put(key, at, hint.raw);
    key.length = at;
    return key;
}

// Before the hint the key takes 4 bytes of tag, 32 of Z registers, 4 of view, 4 of control and 8
// of HTILE address, 52 in all. View and control are included because BuildDepthDesc derives the
// slice count and the image view from them.
RenderTargetKey DepthKey(const AmdGpu::Regs& regs, AmdGpu::CbDbExtent hint) {
    RenderTargetKey key;
    u32 at = 0;
    Put(key, at, u32{2});
    // DB_Z_INFO to DB_DEPTH_SLICE.
    for (u32 i = 0; i < 8; ++i) {
        Put(key, at, regs[kDbZInfo + i]);
    }
    Put(key, at, regs[AmdGpu::Reg::DbDepthView]);
    Put(key, at, regs[AmdGpu::Reg::DbDepthControl]);
    // The register counts in units of 256 bytes, so 0x1234 stands for address 0x123400.
    // BuildDepthDesc passes on the same shifted value.
    Put(key, at, u64{regs[kDbHtileDataBase]} << 8);
    Put(key, at, hint.raw);
    key.length = at;
    return key;
}

// A colour target counts only if every test passes: colour output is on, its write mask is not
// empty, it has a base address and a format, and the pipeline writes it. The write mask has four
// bits per target, so index 2 looks at bits 8 to 11.
bool ColorWanted(const AmdGpu::Regs& regs, u32 index, u32 mrt_mask) {
    const u32 base = AmdGpu::Reg::CbColor0Base + AmdGpu::Reg::CbColorStride * index;
    return kColorMode.Get(regs[AmdGpu::Reg::CbColorControl]) != 0 &&
           ((regs[kCbTargetMask] >> (4 * index)) & 0xF) != 0 && regs[base] != 0 &&
           AmdGpu::ColorBuffer::Fields::Format.Get(regs[base + 4]) != 0 &&
           ((mrt_mask >> index) & 1) != 0;
}

// Depth or stencil alone is enough to need the target, and each is tested against its own base
// address and format. A stencil-only draw with no Z format still gets an image.
bool DepthWanted(const AmdGpu::Regs& regs) {
    const AmdGpu::DepthControl control = regs.GetDepthControl();
    const AmdGpu::DepthBuffer depth = regs.DepthTarget();
    return (control.DepthEnabled() && depth.z_read_base != 0 &&
            depth.GetZFormat() != AmdGpu::DepthBuffer::ZFormat::Invalid) ||
           (control.StencilEnabled() && depth.stencil_read_base != 0 &&
            (depth.stencil_info & 1) != 0);
}

void BuildColorDesc(const AmdGpu::Regs& regs, u32 index, AmdGpu::CbDbExtent hint,
                    TextureCache::ImageDesc& desc) {
    const AmdGpu::ColorBuffer buffer = regs.ColorTarget(index);
    desc.info = VideoCore::ImageInfo{buffer, hint};
    desc.view_info = VideoCore::ImageViewInfo{buffer};
    desc.type = TextureCache::BindingType::RenderTarget;
}

void BuildDepthDesc(const AmdGpu::Regs& regs, AmdGpu::CbDbExtent hint,
                    TextureCache::ImageDesc& desc) {
    const AmdGpu::DepthBuffer buffer = regs.DepthTarget();
    const AmdGpu::DepthView view = regs.GetDepthView();
    // SliceMax is the last slice's index, not a count: a maximum of 5 means 6 layers.
    desc.info = VideoCore::ImageInfo{buffer, view.SliceMax() + 1, u64{regs[kDbHtileDataBase]} << 8,
                                     hint, false};
    desc.view_info = VideoCore::ImageViewInfo{buffer, view, regs.GetDepthControl()};
    desc.type = TextureCache::BindingType::DepthTarget;
}

} // namespace

// Picks one of the 64 cache entries. Multiplication carries differences only towards higher bits,
// so each round and the final step fold the high bits back down before the low six are taken. Two
// keys may land on the same entry; LookupTarget compares the full key, so a collision costs a
// search and never gives a wrong image.
u32 RenderTargetKey::CacheIndex() const {
    const u32 words = length == kColorLength ? 9 : 7;
    u64 word = 0;
    std::memcpy(&word, bytes.data(), 8);
    u64 h = (word ^ kFnvOffset) * kFnvPrime;
    for (u32 i = 1; i < words; ++i) {
        std::memcpy(&word, bytes.data() + 8 * i, 8);
        h = ((h >> 29) ^ word ^ h) * kFnvPrime;
    }
    return static_cast<u32>(((h >> 29) ^ h) & 63);
}

// Reduces a pipeline to the facts that PrepareRenderState and its users need. A null pipeline
// gives the default record.
PassPipeline PassPipeline::Of(const GraphicsPipeline* pipeline) {
    PassPipeline pass;
    if (pipeline == nullptr) {
        return pass;
    }
    const GraphicsPipelineKey& key = pipeline->GetKey();
    pass.mrt_mask = key.mrt_mask;
    pass.num_samples = std::max<u32>(key.num_samples, 1);
    // Counts up to the highest target written, gaps included: mask 0b101 gives 3, so entries 0 to
    // 2 are copied. The cap keeps the index within the eight colour targets.
    const u32 highest = key.mrt_mask == 0 ? 0 : std::min<u32>(std::bit_width(key.mrt_mask), 8);
    for (u32 i = 0; i < highest; ++i) {
        pass.color_samples[i] = key.color_samples[i];
    }
    pass.writes_motion = key.motion_target != 0;
    const auto& stages = pipeline->GetStages();
    if (const Shader::Info* vs = stages[static_cast<u32>(Shader::SwStage::Vertex)]) {
        pass.vs_hash = vs->pgm_hash;
    }
    // A pass without colour outputs keeps the default ps_hash even when a fragment shader is
    // bound.
    if (const Shader::Info* ps = stages[static_cast<u32>(Shader::SwStage::Fragment)];
        ps != nullptr && key.mrt_mask != 0) {
        pass.ps_hash = ps->pgm_hash;
    }
    return pass;
}

std::array<u32, 9> Rasterizer::TargetSlots() const {
    std::array<u32, 9> slots;
    for (u32 i = 0; i < slots.size(); ++i) {
        slots[i] = render_targets[i].image_id.index;
    }
    return slots;
}

// While staged registers are in use, their own extent hints must go with them, since the live
// hints may belong to another draw. With neither source the hint is empty.
AmdGpu::CbDbExtent Rasterizer::ColorExtent(u32 index) const {
    if (stage_regs != nullptr) {
        return stage_cb_extents[index];
    }
    return liverpool != nullptr ? liverpool->cb_extent_hints[index] : AmdGpu::CbDbExtent{};
}

AmdGpu::CbDbExtent Rasterizer::DepthExtent() const {
    if (stage_regs != nullptr) {
        return stage_db_extent;
    }
    return liverpool != nullptr ? liverpool->db_extent_hint : AmdGpu::CbDbExtent{};
}

bool Rasterizer::AppendBoundImage(Common::SlotId id) {
    if (bound_images.size() >= kMaxBoundImages) {
        // targets_usable doubles as the once-per-draw guard for the log: after the first refusal
        // it is false, and further images are refused silently.
        if (targets_usable) {
            LOG_ERROR("Render.Vulkan",
                      "A draw binds more than {} images; it is skipped", kMaxBoundImages);
        }
        targets_usable = false;
        return false;
    }
    bound_images.push_back(id);
    return true;
}

// Clears the binding flags set for the draw, leaving other bits alone. The list is the only record
// of which images carry them, so it is emptied last.
void Rasterizer::ReleaseBoundImages() {
    for (const Common::SlotId id : bound_images) {
        texture_cache->GetImage(id).binding &= ~(TargetBinding::Texture | TargetBinding::Attachment |
                                                 TargetBinding::Rebind | TargetBinding::Storage);
    }
    bound_images.clear();
    targets_usable = true;
}

void Rasterizer::PrepareRenderState(const GraphicsPipeline* pipeline) {
    PrepareRenderState(PassPipeline::Of(pipeline));
}

// A slot hit returns without touching record.desc, so a valid slot must always match the
// description stored there. Every path that rewrites the description therefore refills the slot or
// invalidates it. With the cache disabled, both levels are skipped for reading but still written.
Common::SlotId Rasterizer::LookupTarget(u32 index, const RenderTargetKey& key,
                                        const AmdGpu::Regs& regs) {
    const bool cache_off = Common::DisabledOptimizations::IsSet(DisabledBit::RenderTargetCache);
    // Read before the search, so that the comparison afterwards shows whether FindImage itself
    // changed the set of images.
    const u64 generation = texture_cache->MemoEpoch();
    RenderTargetSlot& slot = target_slots[index];
    RenderTargetRecord& record = render_targets[index];
    if (!cache_off && slot.generation == generation && slot.key == key) {
        return slot.image_id;
    }
    RenderTargetCacheEntry& entry = target_cache[key.CacheIndex()];
    if (!cache_off && entry.generation == generation && entry.key == key) {
        // The record still describes the slot's previous target, so the cached description is
        // copied in. Filling the slot as well lets the next identical draw stop at the first
        // level.
        record.desc = entry.desc;
        slot.key = key;
        slot.generation = generation;
        slot.image_id = entry.image_id;
        return entry.image_id;
    }
    if (index == kDepthTarget) {
        BuildDepthDesc(regs, DepthExtent(), record.desc);
    } else {
        BuildColorDesc(regs, index, ColorExtent(index), record.desc);
    }
    if (!record.desc.info.IsSupported() || !record.desc.view_info.IsSupported()) {
        // The all-ones generation marks the slot as holding no answer. Its old key could still
        // match a later draw, but record.desc has already been overwritten.
        slot.generation = ~u64{0};
        return {};
    }
    const Common::SlotId id = texture_cache->FindImage(record.desc, false);
    // A null id is not remembered either, so a failed search is run again on the next draw.
    if (id && texture_cache->MemoEpoch() == generation) {
        entry.key = key;
        entry.generation = generation;
        entry.image_id = id;
        entry.desc = record.desc;
        slot.key = key;
        slot.generation = generation;
        slot.image_id = id;
    } else {
        // The search registered or dropped images: its answer is not kept.
        slot.generation = ~u64{0};
    }
    return id;
}

void Rasterizer::NoteTarget(u32 index, Common::SlotId id) {
    render_targets[index].image_id = id;
    if (!id) {
        // An image that cannot exist (unsupported, or beyond the address
        // range): the draw is skipped rather than drawn without the target.
        targets_usable = false;
        return;
    }
    AppendBoundImage(id);
    VideoCore::Image& image = texture_cache->GetImage(id);
    texture_cache->TouchImage(image);
    image.binding |= TargetBinding::Attachment;
}

void Rasterizer::PrepareRenderState(const PassPipeline& pipeline) {
    // Each draw is judged on its own: an earlier draw's failure does not last.
    targets_usable = true;
    const AmdGpu::Regs& regs = Regs();
    if (regs[AmdGpu::Reg::CbColorControl] & kDegammaBit) {
        LOG_WARNING("Render.Vulkan", "Color buffers require gamma correction");
    }

    const u32 mask = pipeline.mrt_mask;
    // The loop ends at the highest bit of the mask. With mask 0b100 it visits 0 to 2: targets 0
    // and 1 fail ColorWanted and are cleared, and target 2 is looked up.
    for (u32 i = 0; mask != 0 && i < std::min<u32>(std::bit_width(mask), 8); ++i) {
        if (!ColorWanted(regs, i, mask)) {
            render_targets[i].image_id = {};
            continue;
        }
        NoteTarget(i, LookupTarget(i, ColorKey(regs, i, ColorExtent(i)), regs));
    }

    if (DepthWanted(regs)) {
        NoteTarget(kDepthTarget, LookupTarget(kDepthTarget, DepthKey(regs, DepthExtent()), regs));
    } else {
        render_targets[kDepthTarget].image_id = {};
    }

    const Common::SlotId depth_id = render_targets[kDepthTarget].image_id;
    // Five or more colour outputs are taken as the sign of a G-buffer pass. Without a depth image
    // the pass is not counted and camera_motion is not told.
    if (camera_motion->Enabled() && std::popcount(mask) >= 5) {
        gbuffer_pass = static_cast<bool>(depth_id);
        if (gbuffer_pass) {
            camera_motion->OnGBufferPass(depth_id);
        }
    } else {
        gbuffer_pass = false;
    }

    if (!upscaler->IsActive()) {
        return;
    }
    const Common::SlotId color_id = render_targets[0].image_id;
    if (color_id) {
        upscaler->OnColorTarget(color_id);
        // OnColorTarget may switch the upscaler off, so its state is asked again before going on.
        if (!upscaler->IsActive()) {
            return;
        }
    }
    // Only a draw that uses the scene's own depth image, with at most two colour outputs, can be a
    // draw into the scene colour. The half-float format and equal size are checked next.
    if (!depth_id || depth_id != camera_motion->SceneDepth() || !color_id ||
        std::popcount(mask) > 2) {
        return;
    }
    const VideoCore::Image& color = texture_cache->GetImage(color_id);
    const VideoCore::Image& depth = texture_cache->GetImage(depth_id);
    if (color.info.pixel_format != vk::Format::eR16G16B16A16Sfloat ||
        color.info.width != depth.info.width || color.info.height != depth.info.height) {
        return;
    }
    upscaler->OnSceneColor(color_id);
    const u32 indices = regs[AmdGpu::Reg::VgtNumIndices];
    const u32 instances = regs[AmdGpu::Reg::VgtNumInstances];
    const bool blended = (regs[AmdGpu::Reg::CbBlend0Control] >> 30) & 1;
    const bool bypass = (regs[kCbColor0Info] >> 16) & 1;
    const bool depth_writes = regs.GetDepthControl().DepthWriteEnabled();
    // Six indices in one instance is a full-screen quad's worth, so a larger or instanced blended
    // draw counts as scene content. A blended draw of 6 indices and 1 instance falls through to
    // OnSceneComposite, while an opaque draw of 36 indices reports neither.
    if (blended && !bypass && !depth_writes && (indices > 6 || instances >= 2)) {
        upscaler->OnBlendedSceneDraw();
        return;
    }
    if (indices <= 6 && instances <= 1) {
        upscaler->OnSceneComposite();
    }
}

} // namespace Vulkan
