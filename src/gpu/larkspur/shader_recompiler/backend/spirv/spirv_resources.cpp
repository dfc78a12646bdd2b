/*
 * Turns an image descriptor into the pieces of a SPIR-V image declaration. ImageType reads the
 * descriptor through the context's shader info, lets ViewType settle dimension and layering, and
 * asks GetFormat for a storage format only when the image is used by atomics. GetFormat in turn
 * leans on EffectiveNumberFormat, which folds number formats into the ones they read as. Nothing
 * is kept here between calls; the side effects are the types, capabilities and extension added to
 * the context's module. Combinations without a SPIR-V counterpart throw UntranslatableShader.
 */
#include "shader_recompiler/backend/spirv/spirv_resources.h"

#include "shader_recompiler/frontend/translation_error.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Backend::SPIRV {

using AmdGpu::DataFormat;
using ViewKind = AmdGpu::ImageType;
using AmdGpu::NumberFormat;

// Unorm, Float and Srgb depend on the data format as well; the other remapped formats are decided
// by the number format alone. Formats without a case, such as Snorm, pass through unchanged.
AmdGpu::NumberFormat EffectiveNumberFormat(const AmdGpu::Image& image) {
    const DataFormat data = image.GetDataFmt();
    switch (const NumberFormat number = image.GetNumberFmt()) {
    case NumberFormat::Unorm:
        // Only the formats made of 32-bit channels switch to integers: Format32_32 with Unorm
        // yields Uint, while Format8_8 with Unorm stays Unorm.
        if (data == DataFormat::Format32 || data == DataFormat::Format32_32 ||
            data == DataFormat::Format32_32_32 || data == DataFormat::Format32_32_32_32) {
            return NumberFormat::Uint;
        }
        return NumberFormat::Unorm;
    case NumberFormat::Ubnorm:
        return NumberFormat::Unorm;
    case NumberFormat::Uscaled:
        return NumberFormat::Uint;
    case NumberFormat::Sscaled:
    case NumberFormat::SnormNz:
        return NumberFormat::Sint;
    case NumberFormat::Float:
        return data == DataFormat::Format8 ? NumberFormat::Uint : NumberFormat::Float;
    case NumberFormat::Srgb:
        // These block formats have no sRGB variant, so the flag is dropped and they read as plain
        // Unorm.
        if (data == DataFormat::FormatBc4 || data == DataFormat::FormatBc5 ||
            data == DataFormat::FormatBc6) {
            return NumberFormat::Unorm;
        }
        return NumberFormat::Srgb;
    default:
        return number;
    }
}

AmdGpu::ImageType ViewType(const AmdGpu::Image& image, bool is_array) {
    const ViewKind type = image.GetType();
    // Tested before the array flag, so a cube keeps its faces as layers even when the resource is
    // not declared as an array.
    if (type == ViewKind::Cube) {
        return ViewKind::Color2DArray;
    }
    // Color2DArray without the flag becomes Color2D, for example. The reverse does not happen: a
    // Color2D descriptor stays Color2D even when is_array is set.
    if (!is_array) {
        switch (type) {
        case ViewKind::Color1DArray:
            return ViewKind::Color1D;
        case ViewKind::Color2DArray:
            return ViewKind::Color2D;
        case ViewKind::Color2DMsaaArray:
            return ViewKind::Color2DMsaa;
        default:
            break;
        }
    }
    return type;
}

// The descriptor is read at translation time, so the dimension and format it holds at that moment
// are fixed in the module.
Id ImageType(EmitContext& ctx, const ImageResource& desc, Id sampled_type) {
    const AmdGpu::Image image = desc.GetSharp(ctx.info);
    // A non-atomic image keeps the Unknown format and so cannot fail in GetFormat.
    const spv::ImageFormat format = desc.is_atomic ? GetFormat(image) : spv::ImageFormat::Unknown;
    // The Sampled operand of OpTypeImage: 1 for an image used with a sampler, 2 for a storage
    // image.
    const u32 sampled = desc.is_written ? 2 : 1;
    if (desc.is_written) {
        // A storage image (written, or the target of atomics): of any
        // format, read and written without one, and at a level of its own
        // where the device loads and stores with a LOD.
        ctx.AddCapability(spv::Capability::StorageImageExtendedFormats);
        // Both are required because a storage image not used by atomics is declared with format
        // Unknown.
        ctx.AddCapability(spv::Capability::StorageImageReadWithoutFormat);
        ctx.AddCapability(spv::Capability::StorageImageWriteWithoutFormat);
        if (ctx.profile.support_image_load_store_lod != 0) {
            ctx.AddExtension("SPV_AMD_shader_image_load_store_lod");
            ctx.AddCapability(spv::Capability::ImageReadWriteLodAMD);
        }
    }
    const auto make = [&](spv::Dim dim, bool arrayed, bool multisampled) {
        // Sampled multisampled images need no extra capability, so this is added for storage
        // images alone.
        if (multisampled && desc.is_written) {
            ctx.AddCapability(spv::Capability::StorageImageMultisample);
        }
        return ctx.OpTypeImage(sampled_type, dim, 0, arrayed ? 1 : 0, multisampled ? 1 : 0,
                               sampled, format);
    };
    // By the view type, so the declared image matches the view the texture
    // cache binds: without the array flag an array descriptor is viewed as
    // its first layer.
    switch (const ViewKind type = ViewType(image, desc.is_array)) {
    case ViewKind::Color1D:
        return make(spv::Dim::Dim1D, false, false);
    case ViewKind::Color1DArray:
        return make(spv::Dim::Dim1D, true, false);
    case ViewKind::Color2D:
        return make(spv::Dim::Dim2D, false, false);
    case ViewKind::Color2DArray:
        return make(spv::Dim::Dim2D, true, false);
    case ViewKind::Color2DMsaa:
        return make(spv::Dim::Dim2D, false, true);
    case ViewKind::Color3D:
        return make(spv::Dim::Dim3D, false, false);
    // Reached by a type without a case above, including Color2DMsaaArray when the array flag kept
    // its layers.
    default:
        throw Gcn::UntranslatableShader("Invalid texture type {}", static_cast<u32>(type));
    }
}

// Some cases match the descriptor's raw number format and others the effective one. The effective
// test also takes in the formats folded into it: for Format8_8_8_8, Ubnorm passes as Unorm and
// Uscaled as Uint, whereas Srgb stays Srgb, matches neither test and throws.
spv::ImageFormat GetFormat(const AmdGpu::Image& image) {
    const DataFormat data = image.GetDataFmt();
    const NumberFormat raw = image.GetNumberFmt();
    const NumberFormat effective = EffectiveNumberFormat(image);
    const auto raw_is = [raw](std::initializer_list<NumberFormat> formats) {
        for (const NumberFormat format : formats) {
            if (raw == format) {
                return true;
            }
        }
        return false;
    };
    using F = spv::ImageFormat;
    switch (data) {
    case DataFormat::Format16:
        if (raw_is({NumberFormat::Float})) {
            return F::R16f;
        }
        if (raw_is({NumberFormat::Uscaled, NumberFormat::Uint})) {
            return F::R16ui;
        }
        break;
    case DataFormat::Format8_8:
        if (raw_is({NumberFormat::Unorm, NumberFormat::Ubnorm})) {
            return F::Rg8;
        }
        break;
    case DataFormat::Format32:
        // Unorm sits with the integer formats because EffectiveNumberFormat reads 32-bit unorm as
        // Uint; the image format has to agree with that component type.
        if (raw_is({NumberFormat::Unorm, NumberFormat::Uscaled, NumberFormat::Uint})) {
            return F::R32ui;
        }
        if (raw_is({NumberFormat::Sscaled, NumberFormat::Sint, NumberFormat::SnormNz})) {
            return F::R32i;
        }
        if (raw_is({NumberFormat::Float})) {
            return F::R32f;
        }
        break;
    case DataFormat::Format16_16:
        if (raw_is({NumberFormat::Snorm})) {
            return F::Rg16Snorm;
        }
        if (raw_is({NumberFormat::Float})) {
            return F::Rg16f;
        }
        break;
    case DataFormat::Format32_32:
        if (raw_is({NumberFormat::Float})) {
            return F::Rg32f;
        }
        if (raw_is({NumberFormat::Unorm, NumberFormat::Uscaled, NumberFormat::Uint})) {
            return F::Rg32ui;
        }
        break;
    case DataFormat::Format16_16_16_16:
        if (raw_is({NumberFormat::Float})) {
            return F::Rgba16f;
        }
        if (effective == NumberFormat::Unorm) {
            return F::Rgba16;
        }
        break;
    case DataFormat::Format32_32_32_32:
        if (raw_is({NumberFormat::Unorm, NumberFormat::Uscaled, NumberFormat::Uint})) {
            return F::Rgba32ui;
        }
        if (effective == NumberFormat::Float) {
            return F::Rgba32f;
        }
        break;
    case DataFormat::Format8:
        if (effective == NumberFormat::Unorm) {
            return F::R8;
        }
        break;
    case DataFormat::Format8_8_8_8:
        if (effective == NumberFormat::Unorm) {
            return F::Rgba8;
        }
        if (effective == NumberFormat::Uint) {
            return F::Rgba8ui;
        }
        break;
    case DataFormat::Format10_11_11:
    case DataFormat::Format11_11_10:
        if (effective == NumberFormat::Float) {
            return F::R11fG11fB10f;
        }
        break;
    default:
        break;
    }
    // A break from a listed data format ends here too, not just an unlisted one. The message
    // carries the raw number format, as the descriptor holds it.
    throw Gcn::UntranslatableShader("Unknown storage format data_format={}, num_format={}", data,
                                    raw);
}

} // namespace Shader::Backend::SPIRV
