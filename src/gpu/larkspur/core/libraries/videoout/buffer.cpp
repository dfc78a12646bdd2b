/*
 * Turns a display pixel format into its enumerator name, which the registration log lines print.
 */
#include "core/libraries/videoout/buffer.h"

#include "common/assert.h"

namespace Libraries::VideoOut {

std::string_view GetPixelFormatString(PixelFormat format) {
    switch (format) {
    case PixelFormat::A8R8G8B8Srgb: return "A8R8G8B8Srgb";
    case PixelFormat::A8B8G8R8Srgb: return "A8B8G8R8Srgb";
    case PixelFormat::A2R10G10B10Srgb: return "A2R10G10B10Srgb";
    case PixelFormat::A2R10G10B10: return "A2R10G10B10";
    case PixelFormat::A2R10G10B10Bt2020Pq: return "A2R10G10B10Bt2020Pq";
    case PixelFormat::A16R16G16B16Float: return "A16R16G16B16Float";
    }
    // Reached when no case matches, since an enum class variable can hold any u32 value.
    UNREACHABLE_MSG("Unknown pixel format {}", static_cast<u32>(format));
}

} // namespace Libraries::VideoOut
