/*
 * Derives colour and depth target properties from register fields and puts the register file into
 * its default state. The target methods compute their answers from the current registers on every
 * call and cache nothing. The defaults are built as one contiguous block, which SetDefaults copies
 * over a zeroed file before it sets some scattered registers.
 */
#include "video_core/amdgpu/registers.h"

#include <algorithm>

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
    // Without this exit, components - 1 would wrap around and index far outside the table.
    if (components == 0) {
        return {S::Zero, S::Zero, S::Zero, S::Zero};
    }
    // The swap mode is applied first, then the format's own reordering. Format5_6_5 with mode 0
    // picks Red, Green, Blue, Zero, and the remap turns that into Blue, Green, Red, Zero.
    return RemapForDataFormat(format, MRT_SWIZZLES[CompSwap()][components - 1]);
}

u32 DepthBuffer::GetDepthSliceSize() const {
    const ZFormat format = GetZFormat();
    ASSERT_MSG(format != ZFormat::Invalid, "Invalid depth format");
    const u32 bytes_per_texel = format == ZFormat::Z32Float ? 4 : 2;
    // The field holds the number of 8 x 8 tiles minus one. A 1280 x 720 slice has 14400 tiles, so
    // 14399 with Z32Float and one sample gives 14400 * 64 * 4 = 3686400 bytes; four samples (log2
    // of 2) give four times that.
    return (SliceTileMax() + 1) * 64 * bytes_per_texel * (1u << NumSamplesLog2());
}

namespace {

// Values are appended in register order, so entry i belongs to register 0xA080 + i. The groups add
// up to 4 + 8 + 4 + 4 + 32 + 32 + 1 = 85; adding or removing one value moves all that follow.
constexpr std::array<u32, 85> MakeRegArrayDefault() {
    std::array<u32, 85> values{};
    u32 i = 0;
    const auto put = [&](u32 value) { values[i++] = value; };
    // 0xA080 to 0xA083
    put(0x00000000), put(0x80000000), put(0x40004000), put(0xDEADBEEF);
    // 0xA084 to 0xA08B
    for (u32 n = 0; n < 4; ++n) {
        put(0x00000000), put(0x40004000);
    }
    // 0xA08C to 0xA08F
    put(0xAA99AAAA), put(0x00000000), put(0xDEADBEEF), put(0xDEADBEEF);
    // 0xA090 to 0xA093
    put(0x80000000), put(0x40004000), put(0x00000000), put(0x00000000);
    // 0xA094 to 0xA0B3: the viewport scissors
    for (u32 n = 0; n < 16; ++n) {
        put(0x80000000), put(0x40004000);
    }
    // 0xA0B4 to 0xA0D3: the viewport depth ranges, 0.0 to 1.0
    for (u32 n = 0; n < 16; ++n) {
        put(0x00000000), put(0x3F800000);
    }
    // 0xA0D4
    put(0x2A00161A);
    return values;
}

} // namespace

const std::array<u32, 85> REG_ARRAY_DEFAULT = MakeRegArrayDefault();

void Regs::SetDefaults() {
    // Clearing comes first because it would wipe the defaults written below; registers without a
    // listed default stay 0.
    reg_array.fill(0);
    std::copy(REG_ARRAY_DEFAULT.begin(), REG_ARRAY_DEFAULT.end(), reg_array.begin() + 0xA080);
    struct Value {
        u32 index;
        u32 value;
    };
    // These indices all lie outside the block 0xA080 to 0xA0D4, so they overwrite nothing copied
    // above.
    static constexpr Value kValues[] = {
        {0xA00D, 0x40004000}, {0xA1B6, 2},          {0xA204, 0x00090000}, {0xA205, 4},
        {0xA295, 0x100},      {0xA296, 0x80},       {0xA297, 2},          {0xA2AA, 0x1000},
        {0xA2F7, 0x1000},     {0xA2F9, 5},          {0xA2FA, 0x3F800000}, {0xA2FB, 0x3F800000},
        {0xA2FC, 0x3F800000}, {0xA2FD, 0x3F800000}, {0xA316, 0xE},        {0xA317, 0x10},
    };
    for (const Value& v : kValues) {
        reg_array[v.index] = v.value;
    }
}

} // namespace AmdGpu
