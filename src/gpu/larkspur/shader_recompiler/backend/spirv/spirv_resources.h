#pragma once

// How image descriptors become SPIR-V image declarations: the effective number
// format, the view type, the image type and the storage format of an
// atomically used image.

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace AmdGpu {
struct Image;
enum class NumberFormat : u32;
} // namespace AmdGpu

namespace Shader::Backend::SPIRV {

/// The number format a shader reads the image with: integer views of 32-bit
/// unorm formats, and the scaled and a few special formats mapped to what
/// they read as.
AmdGpu::NumberFormat EffectiveNumberFormat(const AmdGpu::Image& image);

/// The descriptor's type as the shader declares it: a cube is a 2D array, and
/// without the resource's array flag the array types lose their layers.
AmdGpu::ImageType ViewType(const AmdGpu::Image& image, bool is_array);

/// The image type of a resource with `sampled_type` as its component type.
/// A descriptor type with no SPIR-V image fails the shader.
Id ImageType(EmitContext& ctx, const ImageResource& desc, Id sampled_type);

/// The storage format of an atomically used image; one outside the table fails
/// the shader.
spv::ImageFormat GetFormat(const AmdGpu::Image& image);

} // namespace Shader::Backend::SPIRV
