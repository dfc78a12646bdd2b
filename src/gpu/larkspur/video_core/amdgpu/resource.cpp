/*
 * Derives from image and sampler descriptors the values that need more than a bit-field read:
 * component mapping, bank swizzle, anisotropy and a type's log name. The methods only read the
 * descriptor words. Those words come from guest memory and can hold any bit pattern, so reserved
 * values end in a fallback result.
 */
#include "video_core/amdgpu/resource.h"

#include "common/logging/log.h"
#include "video_core/amdgpu/tiling.h"

namespace AmdGpu {

CompMapping Image::DstSelect() const {
    const CompMapping selects{static_cast<CompSwizzle>(Fields::DstSelX.Get(words)),
                              static_cast<CompSwizzle>(Fields::DstSelY.Get(words)),
                              static_cast<CompSwizzle>(Fields::DstSelZ.Get(words)),
                              static_cast<CompSwizzle>(Fields::DstSelW.Get(words))};
    return RemapForDataFormat(GetDataFmt(), selects);
}

u8 Image::GetBankSwizzle() const {
    const DataFormat format = GetDataFmt();
    const TileMode tile_mode = static_cast<TileMode>(TilingIndex());
    // The order matters: the name test short-circuits, so GetArrayMode sees only tile modes that
    // have a name.
    if (format == DataFormat::FormatInvalid || !AltTileMode() || NameOf(tile_mode).empty() ||
        !IsMacroTiled(GetArrayMode(tile_mode))) {
        return 0;
    }
    // DATA_FORMAT is 6 bits wide; the gaps and the values past the table
    // name no element size.
    if (static_cast<u32>(format) > static_cast<u32>(DataFormat::FormatBc7) ||
        TryNameOf(format).empty()) {
        return 0;
    }
    // On MSAA types LAST_LEVEL holds log2 of the sample count, not a mip level: 3 gives 8 samples,
    // and 5 to 15 are rejected below.
    const u32 samples = IsMsaa() ? 1u << LastLevel() : 1u;
    if (samples > 16) {
        return 0;
    }
    // Elements below 8 bits (BC1, BC4) fill no row of the macro-tile table.
    const MacroTileMode mode = CalculateMacrotileMode(tile_mode, NumBitsPerElement(format), samples);
    if (static_cast<u32>(mode) >= 16) {
        return 0;
    }
    const u32 banks = GetAltNumBanks(mode);
    // BASE_ADDRESS counts 256-byte units.
    const u64 base_address = BaseAddress() >> 8;
    // The mask needs a power-of-two bank count. With 8 banks, address 0x5000 is 0x50 units, and 5
    // & 7 gives 5.
    return static_cast<u8>((base_address >> 4) & (banks - 1));
}

float Sampler::MaxAniso() const {
    const u32 ratio = MaxAnisoRatio();
    if (ratio <= 4) {
        // The field is a log2, so 3 gives 8.0.
        return static_cast<float>(1u << ratio);
    }
    LOG_WARNING("Render.Vulkan", "Reserved max anisotropy ratio {}, using 16", ratio);
    return 16.0f;
}

std::string_view NameOf(ImageType type) {
    switch (type) {
    case ImageType::Invalid:
        return "Invalid";
    case ImageType::Color1D:
        return "Color1D";
    case ImageType::Color2D:
        return "Color2D";
    case ImageType::Color3D:
        return "Color3D";
    case ImageType::Cube:
        return "Cube";
    case ImageType::Color1DArray:
        return "Color1DArray";
    case ImageType::Color2DArray:
        return "Color2DArray";
    case ImageType::Color2DMsaa:
        return "Color2DMsaa";
    case ImageType::Color2DMsaaArray:
        return "Color2DMsaaArray";
    }
    // Values 1 to 7 fit the 4-bit TYPE field but match no case, so they arrive here.
    return {};
}

} // namespace AmdGpu
