/*
 * Gives names to raw dword positions in the register file, so that a draw step can write
 * `regs[DbDepthControl]` and then shift and mask the field it needs. Nothing here holds state or
 * runs. Indices from 0xA000 address the context block and those from 0xC242 the user-config block.
 * Where a register repeats per viewport only the first is named, and the reader adds the stride
 * itself. The override masks and the colour mode values at the end apply to the contents of a
 * register, not to its position.
 */
#pragma once

// Dword indices of the context and user-config registers that the draw
// steps read directly (dynamic state, draw filters, resolves), as the
// kernel's gfx_7_2_d.h numbers them, with the fields those steps use.

#include "common/types.h"

namespace Vulkan::DrawReg {

inline constexpr u32 DbRenderControl = 0xA000;
inline constexpr u32 DbDepthView = 0xA002;
inline constexpr u32 DbRenderOverride = 0xA003;
inline constexpr u32 DbHtileDataBase = 0xA005;
inline constexpr u32 DbDepthBoundsMin = 0xA008;
inline constexpr u32 DbDepthBoundsMax = 0xA009;
inline constexpr u32 DbStencilClear = 0xA00A;
inline constexpr u32 DbDepthClear = 0xA00B;
inline constexpr u32 PaScScreenScissorTl = 0xA00C;
inline constexpr u32 PaScScreenScissorBr = 0xA00D;
inline constexpr u32 DbZInfo = 0xA010;
inline constexpr u32 DbStencilInfo = 0xA011;
inline constexpr u32 DbZReadBase = 0xA012;
inline constexpr u32 DbStencilReadBase = 0xA013;
inline constexpr u32 DbZWriteBase = 0xA014;
inline constexpr u32 DbStencilWriteBase = 0xA015;
inline constexpr u32 PaScWindowOffset = 0xA080;
inline constexpr u32 PaScWindowScissorTl = 0xA081;
inline constexpr u32 PaScWindowScissorBr = 0xA082;
inline constexpr u32 CbTargetMask = 0xA08E;
inline constexpr u32 PaScGenericScissorTl = 0xA090;
inline constexpr u32 PaScGenericScissorBr = 0xA091;
/// PA_SC_VPORT_SCISSOR_i_TL at + 2 * i, its BR one after.
inline constexpr u32 PaScVportScissor0Tl = 0xA094;
inline constexpr u32 VgtIndxOffset = 0xA102;
inline constexpr u32 VgtMultiPrimIbResetIndx = 0xA103;
inline constexpr u32 CbBlendRed = 0xA105;  ///< then GREEN, BLUE, ALPHA
inline constexpr u32 DbStencilControl = 0xA10B;
inline constexpr u32 DbStencilRefMask = 0xA10C;
inline constexpr u32 DbStencilRefMaskBf = 0xA10D;
/// PA_CL_VPORT_XSCALE of viewport i at + 6 * i: XSCALE, XOFFSET, YSCALE,
/// YOFFSET, ZSCALE, ZOFFSET.
inline constexpr u32 PaClVportXscale = 0xA10F;
inline constexpr u32 PaClVportXoffset = 0xA110;
inline constexpr u32 PaClVportYscale = 0xA111;
inline constexpr u32 PaClVportYoffset = 0xA112;
// The viewport blocks end right before this index: 0xA10F + 6 * 16 = 0xA16F, so a loop over more
// than sixteen viewports would read clip planes as scales.
inline constexpr u32 PaClUcp0X = 0xA16F;
inline constexpr u32 DbDepthControl = 0xA200;
inline constexpr u32 CbColorControl = 0xA202;
inline constexpr u32 PaClClipCntl = 0xA204;
inline constexpr u32 PaSuScModeCntl = 0xA205;
inline constexpr u32 PaClVteCntl = 0xA206;
inline constexpr u32 PaSuLineCntl = 0xA282;
inline constexpr u32 PaScModeCntl0 = 0xA292;
inline constexpr u32 VgtMultiPrimIbResetEn = 0xA2A5;
inline constexpr u32 VgtInstanceStepRate0 = 0xA2A8;
inline constexpr u32 VgtInstanceStepRate1 = 0xA2A9;
inline constexpr u32 PaSuPolyOffsetClamp = 0xA2DF;
inline constexpr u32 PaSuPolyOffsetFrontScale = 0xA2E0;
inline constexpr u32 PaSuPolyOffsetFrontOffset = 0xA2E1;
inline constexpr u32 PaSuPolyOffsetBackScale = 0xA2E2;
inline constexpr u32 PaSuPolyOffsetBackOffset = 0xA2E3;
inline constexpr u32 CbColor0View = 0xA31B;
inline constexpr u32 CbColor0Info = 0xA31C;
inline constexpr u32 VgtPrimitiveType = 0xC242;
inline constexpr u32 VgtNumIndices = 0xC24C;
inline constexpr u32 VgtNumInstances = 0xC24D;

// DB_RENDER_OVERRIDE.
inline constexpr u32 ForceZDirty = 1u << 27;
// Single-bit masks to test on the unshifted word, unlike the ColorMode values, which need their
// field shifted down first.
inline constexpr u32 ForceStencilDirty = 1u << 28;
inline constexpr u32 ForceZValid = 1u << 29;
inline constexpr u32 ForceStencilValid = 1u << 30;

/// CB_COLOR_CONTROL.MODE values.
enum class ColorMode : u32 {
    Disable = 0,
    Normal = 1,
    EliminateFastClear = 2,
    Resolve = 3,
    // The value 4 has no enumerator, so a register field cast to this type may match none of them
    // and a switch needs a default.
    FmaskDecompress = 5,
};

} // namespace Vulkan::DrawReg
