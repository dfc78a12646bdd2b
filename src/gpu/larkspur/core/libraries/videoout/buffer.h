#pragma once

// Display-buffer attributes as the game describes them, and the attribute
// groups the port, the presenter and the texture cache share.

#include <string_view>

#include "common/types.h"

namespace Libraries::VideoOut {

enum class PixelFormat : u32 {
    A8R8G8B8Srgb = 0x80000000,
    A8B8G8R8Srgb = 0x80002200,
    A2R10G10B10Srgb = 0x88000000,
    A2R10G10B10 = 0x88060000,
    A2R10G10B10Bt2020Pq = 0x88740000,
    A16R16G16B16Float = 0xC1060000,
};

/// The format's name; a value outside the table is an unreachable-code stop.
std::string_view GetPixelFormatString(PixelFormat format);

/// Guest record, 40 bytes.
struct BufferAttribute {
    PixelFormat pixelFormat;
    u32 tilingMode;  ///< 0 or 1
    u32 aspectRatio; ///< must be 0
    u32 width;       ///< pixels, not above pitchInPixel
    u32 height;
    u32 pitchInPixel;
    u32 option;
    u32 reserved0;
    u64 reserved1;
};
static_assert(sizeof(BufferAttribute) == 40);

struct BufferAttributeGroup {
    bool occupied = false;
    BufferAttribute attribute{};
};

} // namespace Libraries::VideoOut
