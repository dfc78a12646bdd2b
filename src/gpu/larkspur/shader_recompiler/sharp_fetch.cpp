// Rebuilding a shader's buffer, image and sampler descriptors from their
// recipes. Any thread may call these at any time: they read only their
// arguments and the calling thread's user-data snapshots, and allocate
// nothing.

#include "shader_recompiler/sharp_fetch.h"

#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {

namespace {

/// The flat table and code address a recipe is evaluated against: the
/// snapshot the draw-record thread took for this Info, else the Info's own.
struct FetchSource {
    std::span<const u32> table;
    u64 code_base;
};

FetchSource SourceOf(const Info& info) noexcept {
    if (const Info::UserDataSnapshot* snapshot = info.FindSnapshot()) {
        return {snapshot->FlatTable(), snapshot->code_base};
    }
    return {info.flattened_ud_buf, info.pgm_base};
}

using BufferFields = AmdGpu::Buffer::Fields;
using ImageFields = AmdGpu::Image::Fields;
using SamplerFields = AmdGpu::Sampler::Fields;

// The GPU's 40-bit buffer address: word 0 and the low byte of word 1.
constexpr u32 kAddressHiMask = BufferFields::BaseAddressHi.Mask();

} // namespace

template <typename InfoType>
AmdGpu::Buffer BufferResource::GetSharp(const InfoType& info) const noexcept {
    const FetchSource source = SourceOf(info);
    AmdGpu::Buffer sharp;
    if (!Fetch<4>(source.table, &sharp)) {
        return AmdGpu::Buffer::Null();
    }
    auto& w = sharp.words;
    if (base_kind == SharpPatch::StridePatch) {
        w[1] |= patch_value;
    } else if (base_kind == SharpPatch::InlineCbuf) {
        const u64 sum = (u64{w[0]} | u64{w[1]} << 32) + source.code_base;
        w[0] = static_cast<u32>(sum);
        w[1] = (w[1] & ~kAddressHiMask) | (static_cast<u32>(sum >> 32) & kAddressHiMask);
    }
    if (sharp.GetType() != 0) {
        return AmdGpu::Buffer::Null();
    }
    return sharp;
}

template <typename InfoType>
AmdGpu::Image ImageResource::GetSharp(const InfoType& info) const noexcept {
    const FetchSource source = SourceOf(info);
    AmdGpu::Image sharp;
    if (is_r128) {
        // Only words 0 to 3 exist; the pitch is the width and the depth 0.
        if (!Fetch<4>(source.table, &sharp)) {
            return AmdGpu::Image::Null(is_depth);
        }
        ImageFields::Pitch.Set(sharp.words, ImageFields::Width.Get(sharp.words));
    } else if (!Fetch<8>(source.table, &sharp)) {
        return AmdGpu::Image::Null(is_depth);
    }
    if (sharp_patch == SharpPatch::CubeTo2DArray) {
        // Six layers per cube; the field keeps its 13 bits.
        ImageFields::Type.Set(sharp.words, static_cast<u32>(AmdGpu::ImageType::Color2DArray));
        ImageFields::Depth.Set(sharp.words, ImageFields::Depth.Get(sharp.words) * 6 + 5);
    } else if (static_cast<u32>(sharp.GetType()) < static_cast<u32>(AmdGpu::ImageType::Color1D)) {
        return AmdGpu::Image::Null(is_depth);
    }
    if (is_depth) {
        const AmdGpu::DataFormat format = sharp.GetDataFmt();
        if (format != AmdGpu::DataFormat::Format16 && format != AmdGpu::DataFormat::Format32) {
            return AmdGpu::Image::Null(true);
        }
    }
    return sharp;
}

template <typename InfoType>
AmdGpu::Sampler SamplerResource::GetSharp(const InfoType& info) const noexcept {
    const FetchSource source = SourceOf(info);
    AmdGpu::Sampler sharp;
    Fetch<4>(source.table, &sharp); // all zero when it cannot be located
    auto& w = sharp.words;
    switch (sharp_patch) {
    case SharpPatch::DisableAnisoLod0: {
        // The associated T# word 3 holds BASE_LEVEL and LAST_LEVEL; both 0
        // means a single mip level. Without that word there is no fix-up.
        const u16 index = patch_source_off_dw;
        if (index != kNoFlatbufLocation && index < source.table.size()) {
            constexpr u32 kLevels = ImageFields::BaseLevel.Mask() | ImageFields::LastLevel.Mask();
            if ((source.table[index] & kLevels) == 0) {
                SamplerFields::MaxAnisoRatio.Set(w, 0);
            }
        }
        break;
    }
    case SharpPatch::ForceClampToWrap:
        SamplerFields::ClampX.Set(w, 0);
        SamplerFields::ClampY.Set(w, 0);
        SamplerFields::ClampZ.Set(w, 0);
        break;
    case SharpPatch::ForceClampToLastTexel:
        SamplerFields::ClampX.Set(w, static_cast<u32>(AmdGpu::ClampMode::ClampLastTexel));
        SamplerFields::ClampY.Set(w, static_cast<u32>(AmdGpu::ClampMode::ClampLastTexel));
        SamplerFields::ClampZ.Set(w, static_cast<u32>(AmdGpu::ClampMode::Wrap));
        break;
    case SharpPatch::ClearAnisoRatioAndThreshold:
        SamplerFields::MaxAnisoRatio.Set(w, 0);
        SamplerFields::AnisoThreshold.Set(w, 0);
        break;
    default:
        break;
    }
    return sharp;
}

template AmdGpu::Buffer BufferResource::GetSharp<Info>(const Info&) const noexcept;
template AmdGpu::Image ImageResource::GetSharp<Info>(const Info&) const noexcept;
template AmdGpu::Sampler SamplerResource::GetSharp<Info>(const Info&) const noexcept;

} // namespace Shader
