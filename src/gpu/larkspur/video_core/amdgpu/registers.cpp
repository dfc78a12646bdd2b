#include "video_core/amdgpu/registers.h"

#include "common/assert.h"

namespace AmdGpu {

namespace {

using S = CompSwizzle;

// By component-swap mode (row) and number of components minus one (column).
constexpr CompMapping MRT_SWIZZLES[4][4] = {
    {{S::Red, S::Zero, S::Zero, S::Zero},
     {S::Red, S::Green, S::Zero, S::Zero},
     {S::Red, S::Green, S::Blue, S::Zero},
     {S::Red, S::Green, S::Blue, S::Alpha}},
    {{S::Green, S::Zero, S::Zero, S::Zero},
     {S::Red, S::Alpha, S::Zero, S::Zero},
     {S::Red, S::Green, S::Alpha, S::Zero},
     {S::Blue, S::Green, S::Red, S::Alpha}},
    {{S::Blue, S::Zero, S::Zero, S::Zero},
     {S::Green, S::Red, S::Zero, S::Zero},
     {S::Blue, S::Green, S::Red, S::Zero},
     {S::Alpha, S::Blue, S::Green, S::Red}},
    {{S::Alpha, S::Zero, S::Zero, S::Zero},
     {S::Alpha, S::Red, S::Zero, S::Zero},
     {S::Alpha, S::Green, S::Red, S::Zero},
     {S::Alpha, S::Red, S::Green, S::Blue}},
};

} // namespace

CompMapping ColorBuffer::Swizzle() const {
    const DataFormat format = GetDataFmt();
    // FORMAT is 5 bits wide, so the component table always covers it; the
    // gaps in it have no components.
    const u32 components = NumComponents(format);
    if (components == 0) {
        return {S::Zero, S::Zero, S::Zero, S::Zero};
    }
    return RemapForDataFormat(format, MRT_SWIZZLES[CompSwap()][components - 1]);
}

u32 DepthBuffer::GetDepthSliceSize() const {
    const ZFormat format = GetZFormat();
    ASSERT_MSG(format != ZFormat::Invalid, "Invalid depth format");
    const u32 bytes_per_texel = format == ZFormat::Z32Float ? 4 : 2;
    return (SliceTileMax() + 1) * 64 * bytes_per_texel * (1u << NumSamplesLog2());
}

} // namespace AmdGpu
