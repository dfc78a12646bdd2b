#pragma once

// The records behind a draw's render targets and its render pass: the nine
// target records (colour 0 to 7, then depth) that the register lookup fills,
// the two levels of that lookup (one slot per target and a 64-entry cache
// shared by colour and depth, both keyed by the raw register bytes and the
// texture cache's registration counter), the pass setup's redirect record,
// and what a draw's pipeline contributes to both.

#include <array>
#include <atomic>
#include <cstring>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/texture_cache/texture_cache.h"

namespace QmStats {
/// Passes set up at the reduced scene size, and passes after the frame's
/// G-buffer pass (counted while frame statistics are on).
extern std::atomic<u64> reduced_draws;
extern std::atomic<u64> scene_draws;
} // namespace QmStats

namespace Vulkan {

class GraphicsPipeline;

/// Index of the depth target among the nine records.
inline constexpr u32 kDepthTarget = 8;
/// The bound-image list's capacity per draw.
inline constexpr u32 kMaxBoundImages = 64;

/// The image's binding flags of the current draw (`VideoCore::Image::binding`).
namespace TargetBinding {
inline constexpr u32 Texture = 0x1;     ///< bound as a shader resource
inline constexpr u32 Attachment = 0x2;  ///< bound as a target
inline constexpr u32 Rebind = 0x4;      ///< replaced during the draw: find it again
inline constexpr u32 Storage = 0x8;     ///< written as a storage image
} // namespace TargetBinding

/// What the pass setup reads of a draw's pipeline.
struct PassPipeline {
    u32 mrt_mask = 0;        ///< the colour-output mask
    u32 num_samples = 1;
    std::array<u8, 8> color_samples{};
    bool writes_motion = false;
    u64 vs_hash = 0;
    u64 ps_hash = 0;

    /// A null pipeline writes nothing.
    static PassPipeline Of(const GraphicsPipeline* pipeline);
};

/// The layout of a depth attachment: read-only aspects where the pass does
/// not write them (a stencil test may write stencil).
vk::ImageLayout DepthAttachmentLayout(bool has_stencil, bool stencil_test, bool depth_write);

/// One colour or depth target of the current draw; the null id when it has none.
struct RenderTargetRecord {
    Common::SlotId image_id{};
    VideoCore::TextureCache::ImageDesc desc;
};

/// The raw register bytes a target is looked up by: 68 bytes for a colour
/// target, 56 for depth, zero beyond; hashed as little-endian 64-bit words.
struct RenderTargetKey {
    static constexpr u32 kColorLength = 68;
    static constexpr u32 kDepthLength = 56;

    std::array<u8, 72> bytes{};
    u32 length = 0;

    bool operator==(const RenderTargetKey& other) const {
        return length == other.length && std::memcmp(bytes.data(), other.bytes.data(), length) == 0;
    }
    /// The cache entry of the key (0 to 63).
    u32 CacheIndex() const;
};

/// The last lookup of one target.
struct RenderTargetSlot {
    RenderTargetKey key;
    u64 generation = ~u64{0};  ///< all ones: matches nothing
    Common::SlotId image_id{};
};

/// One of the 64 remembered lookups, with the description it was built for.
struct RenderTargetCacheEntry {
    RenderTargetKey key;
    u64 generation = ~u64{0};
    Common::SlotId image_id{};
    VideoCore::TextureCache::ImageDesc desc;
};

/// Where the current pass renders when it was redirected into another target.
struct RedirectRecord {
    bool redirected = false;
    bool upscaler_target = false;  ///< the upscaler's own render target, not a display buffer
    u32 native_width = 0;
    u32 native_height = 0;
    u32 target_width = 0;
    u32 target_height = 0;
};

} // namespace Vulkan
