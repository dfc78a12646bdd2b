#pragma once

// Fields of the GPU's resource descriptors that the samplers translate to
// Vulkan: the sampler descriptor's (S#) address, filter and border modes.

#include "common/types.h"

namespace AmdGpu {

/// S# CLAMP_X/Y/Z (3-bit).
enum class ClampMode : u32 {
    Wrap = 0,
    Mirror = 1,
    ClampLastTexel = 2,
    MirrorOnceLastTexel = 3,
    ClampHalfBorder = 4,
    MirrorOnceHalfBorder = 5,
    ClampBorder = 6,
    MirrorOnceBorder = 7,
};

/// S# DEPTH_COMPARE_FUNC (3-bit).
enum class DepthCompare : u32 {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};

/// S# XY_MAG_FILTER / XY_MIN_FILTER (2-bit).
enum class Filter : u32 {
    Point = 0,
    Bilinear = 1,
    AnisoPoint = 2,
    AnisoLinear = 3,
};

/// S# FILTER_MODE (2-bit): how the texels of a footprint are combined.
enum class FilterMode : u32 {
    Blend = 0,
    Min = 1,
    Max = 2,
};

/// S# MIP_FILTER (2-bit).
enum class MipFilter : u32 {
    None = 0,
    Point = 1,
    Linear = 2,
};

/// S# BORDER_COLOR_TYPE (2-bit).
enum class BorderColor : u32 {
    TransparentBlack = 0,
    OpaqueBlack = 1,
    White = 2,
    Custom = 3, ///< the colour of the border-colour table
};

} // namespace AmdGpu
