#pragma once

// GPU register values to Vulkan values: pure functions over two constant
// format lists and one lookup table built from them at compile time.
//
// A value that comes from the game's registers or descriptors and has no
// Vulkan counterpart gives std::nullopt ("unsupported"): the function has
// logged why at Error level, and the caller skips the draw, dispatch or image
// that needed it. Values that the GPU defines but Vulkan lacks are replaced by
// the closest Vulkan value, some with a warning that repeats on every call.
// Every function may be called from any thread.

#include <optional>
#include <span>

#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/registers.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan::LiverpoolToVK {

/// One row of the surface-format list: a GPU pair, its Vulkan format and the
/// format features the renderer wants of it.
struct SurfaceFormatInfo {
    AmdGpu::DataFormat data_format;
    AmdGpu::NumberFormat number_format;
    vk::Format vk_format;
    vk::FormatFeatureFlags2 flags;
};

/// One row of the depth-format list.
struct DepthFormatInfo {
    AmdGpu::DepthBuffer::ZFormat z_format;
    AmdGpu::DepthBuffer::StencilFormat stencil_format;
    vk::Format vk_format;
    vk::FormatFeatureFlags2 flags;
};

/// The 80 surface rows in their fixed order; pairs without a row have no format.
std::span<const SurfaceFormatInfo> SurfaceFormats();
/// The 6 depth rows.
std::span<const DepthFormatInfo> DepthFormats();

// Formats

/// The table entry of the pair, eUndefined when it has no row or lies outside
/// the table. Silent.
vk::Format TrySurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat number_format);

/// The table entry of the pair; an unmapped pair falls back within its data
/// format (Uint, then Unorm, then Float), reported once per pair. eUndefined
/// for FormatInvalid, silently. Unsupported when no fallback exists or the
/// pair lies outside the table.
std::optional<vk::Format> SurfaceFormat(AmdGpu::DataFormat data_format,
                                        AmdGpu::NumberFormat number_format);

/// The Vulkan format of a depth target's Z and stencil formats; unsupported for
/// pairs without a row.
std::optional<vk::Format> DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format,
                                      AmdGpu::DepthBuffer::StencilFormat stencil_format);

/// The depth format that stands in for a colour format bound as depth
/// (R16Unorm, R32Uint, R32Sfloat); unsupported for any other format.
std::optional<vk::Format> PromoteFormatToDepth(vk::Format format);
/// The same, silent: eUndefined for a format without a depth form.
vk::Format TryPromoteFormatToDepth(vk::Format format);

/// The clear colour of a colour target's fast-clear words, converted for its
/// format and routed through its component mapping. A data format or number
/// type without a conversion logs and keeps black with alpha 1 (before the
/// mapping); unsupported only for a selector that names no component.
std::optional<vk::ClearValue> ColorBufferClearValue(const AmdGpu::ColorBuffer& color_buffer);

/// The same for explicit format, clear words and mapping.
std::optional<vk::ClearValue> ClearValueOf(AmdGpu::DataFormat data_format,
                                           AmdGpu::NumberFormat number_format, u32 word0, u32 word1,
                                           AmdGpu::CompMapping mapping);

/// The Vulkan clear colour that stores `value`'s colour in an image or view of
/// `format`, where `value` holds the colour as the target keeps it: a fast
/// clear's words give an 8-bit channel as byte / 255, the byte itself. Vulkan
/// encodes the red, green and blue of a clear colour for an sRGB format, so
/// for the 8-bit sRGB formats each of those is rounded to its byte (NaN and
/// values below 0 as 0, above 1 as 255) and decoded from sRGB to the linear
/// value that encodes back to that byte. Alpha, and every other format, keep
/// the value.
vk::ClearValue StoredClearColor(const vk::ClearValue& value, vk::Format format);

/// The linear value of an 8-bit sRGB byte: the sRGB transfer function's
/// inverse, worked out in double precision and rounded to float.
float SrgbByteToLinear(u8 byte);

/// The sample-count bit of 1, 2, 4, 8 or 16; any other count is a fatal stop
/// (the renderer only forms counts as 1 shifted left).
vk::SampleCountFlagBits RawNumSamples(u32 samples);

/// The largest of the supported counts not above `samples`, halving from it;
/// e1 when none is supported.
vk::SampleCountFlagBits NumSamples(u32 samples, vk::SampleCountFlags supported);

// Render state

std::optional<vk::StencilOp> StencilOp(AmdGpu::StencilFunc op);
std::optional<vk::CompareOp> CompareOp(AmdGpu::CompareFunc func);
/// Whether the topology has faces that culling applies to.
std::optional<bool> IsPrimitiveCulled(AmdGpu::PrimitiveType type);
/// Rectangle and quad lists become patch lists, which the renderer's
/// tessellation stages expand.
std::optional<vk::PrimitiveTopology> PrimitiveType(AmdGpu::PrimitiveType type);
std::optional<vk::PolygonMode> PolygonMode(AmdGpu::PolygonMode mode);
std::optional<vk::CullModeFlagBits> CullMode(AmdGpu::CullMode mode);
std::optional<vk::FrontFace> FrontFace(AmdGpu::FrontFace face);
std::optional<vk::BlendFactor> BlendFactor(AmdGpu::BlendControl::BlendFactor factor);
/// True for the second-source factors (15 to 18); never fails.
bool IsDualSourceBlendFactor(AmdGpu::BlendControl::BlendFactor factor);
std::optional<vk::BlendOp> BlendOp(AmdGpu::BlendControl::BlendFunc func);
/// The sixteen two-operand raster-operation codes; 0x5A (pattern xor
/// destination) becomes xor with a warning; any other code is unsupported.
std::optional<vk::LogicOp> LogicOp(AmdGpu::ColorControl::LogicOp op);

// Samplers and views

std::optional<vk::SamplerAddressMode> ClampMode(AmdGpu::ClampMode mode);
std::optional<vk::CompareOp> DepthCompare(AmdGpu::DepthCompare compare);
std::optional<vk::Filter> Filter(AmdGpu::Filter filter);
std::optional<vk::SamplerReductionMode> FilterMode(AmdGpu::FilterMode mode);
std::optional<vk::SamplerMipmapMode> MipFilter(AmdGpu::MipFilter filter);
std::optional<vk::BorderColor> BorderColor(AmdGpu::BorderColor color);
std::optional<vk::ComponentSwizzle> ComponentSwizzle(AmdGpu::CompSwizzle swizzle);
/// Unsupported when any of the four selectors is.
std::optional<vk::ComponentMapping> ComponentMapping(AmdGpu::CompMapping mapping);

} // namespace Vulkan::LiverpoolToVK
