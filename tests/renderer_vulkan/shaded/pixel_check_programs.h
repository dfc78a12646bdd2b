#pragma once

#include "common/types.h"

/// Offsets of the guest programs in shaded/pixel_checks.s (the file the tests
/// load through QM_PIXEL_CHECK_PROGRAMS), for the tests that name them.
namespace Vulkan::DeviceTest::PixelChecks {

constexpr u64 kFetchQuad = 0x000;   ///< fetch_quad: a position and a coordinate
constexpr u64 kVsQuad = 0x100;      ///< vs_quad: the coordinate as parameter 0
constexpr u64 kPsConstant = 0x400;  ///< ps_constant: the colour of s[0:3]
constexpr u64 kPsDepth = 0x700;     ///< ps_depth: depth s4, the colour of s[0:3]
constexpr u64 kPsParameter = 0x900; ///< ps_interpolate: parameter 0's components
constexpr u64 kPsTexture = 0xE00;   ///< ps_image_sample: the T# of s[0:7] at (u, v)
constexpr u64 kVsPulled = 0x1600;   ///< vs_pulled: the position read from a buffer
constexpr u64 kPsBuffer = 0x1700;   ///< ps_buffer: the constant buffer of s[0:3]
constexpr u64 kCsCopy = 0x1800;     ///< cs_copy: a formatted buffer copied
constexpr u64 kVsPoint = 0x1900;    ///< the position and a point size of 64
constexpr u64 kCsStore = 0x1A00;    ///< threads putting s4 into their dword
constexpr u64 kCsSwap = 0x1B00;     ///< the same by an atomic swap

} // namespace Vulkan::DeviceTest::PixelChecks
