// Image instructions: samples with implicit or explicit level of detail, with
// or without a depth comparison, gathers, gradients, texel reads and writes,
// the size and level-of-detail queries and the cube face index.
//
// The handle holds the image's index in bits 0-15 and the sampler's in bits
// 16-31. Image and sampler are loaded afresh for every instruction.

#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_report.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/reg.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Backend::SPIRV {

namespace {

using spv::ImageOperandsMask;
using TextureDefinition = EmitContext::TextureDefinition;

/// The image-operand mask and ids of one instruction, added in increasing
/// bit order as SPIR-V requires. An absent operand (id 0) adds nothing.
class ImageOperands {
public:
    void Add(ImageOperandsMask bit, Id value) {
        if (!value.IsValid()) {
            return;
        }
        mask = mask | bit;
        operands.emplace_back(value);
    }
    void Add(ImageOperandsMask bit, Id first, Id second) {
        if (!first.IsValid() || !second.IsValid()) {
            return;
        }
        mask = mask | bit;
        operands.emplace_back(first);
        operands.emplace_back(second);
    }

    /// A constant offset as ConstOffset; a run-time one as Offset where the
    /// instruction allows it, and left out with a warning elsewhere.
    void AddOffset(EmitContext& ctx, const IR::Value& offset, bool runtime_allowed) {
        if (offset.IsEmpty()) {
            return;
        }
        if (offset.IsImmediate()) {
            Add(ImageOperandsMask::ConstOffset, ctx.ConstS32(static_cast<s32>(offset.U32())));
            return;
        }
        const IR::Inst* const inst = offset.InstValue();
        if (inst->AreAllArgsImmediates()) {
            const IR::Opcode opcode = inst->GetOpcode();
            const u32 count = opcode == IR::Opcode::CompositeConstructU32x2   ? 2
                              : opcode == IR::Opcode::CompositeConstructU32x3 ? 3
                                                                              : 0;
            if (count != 0) {
                std::vector<Id> components;
                for (u32 i = 0; i < count; ++i) {
                    components.push_back(ctx.ConstS32(static_cast<s32>(inst->Arg(i).U32())));
                }
                Add(ImageOperandsMask::ConstOffset,
                    ctx.OpConstantComposite(ctx.S32[count], components));
                return;
            }
        }
        if (runtime_allowed) {
            Add(ImageOperandsMask::Offset, ctx.Def(offset));
            return;
        }
        LOG_WARNING("Render.Vulkan", "Runtime offset provided to unsupported image sample instruction");
    }

    ImageOperandsMask Mask() const { return mask; }
    const std::vector<Spirv::Operand>& Operands() const { return operands; }

private:
    ImageOperandsMask mask = ImageOperandsMask::MaskNone;
    std::vector<Spirv::Operand> operands;
};

const TextureDefinition& Texture(EmitContext& ctx, u32 handle) {
    const u32 index = handle & 0xFFFF;
    ASSERT_MSG(index < ctx.images.size(), "Image {} is not declared", index);
    return ctx.images[index];
}

/// The image and sampler of a sampling instruction, combined.
Id SampledImage(EmitContext& ctx, u32 handle) {
    const TextureDefinition& texture = Texture(ctx, handle);
    const Id image = ctx.OpLoad(texture.image_type, texture.id);
    const u32 sampler_index = handle >> 16;
    ASSERT_MSG(sampler_index < ctx.samplers.size(), "Sampler {} is not declared", sampler_index);
    const Id sampler = ctx.OpLoad(ctx.sampler_type, ctx.samplers[sampler_index]);
    return ctx.OpSampledImage(texture.sampled_type, image, sampler);
}

/// Uses the image of one resource at a level: in mip fall-back mode, the
/// array element of the level (level 0 when none is given). A level computed
/// at run time may differ per lane, and an index of the array must be the
/// same in every lane: a switch over the levels reaches each element by a
/// constant index, and the case results meet in a phi (a level past the
/// array writes nothing and reads zeros). `result_type` is empty for a use
/// without result.
template <typename Use>
Id AtLevel(EmitContext& ctx, const TextureDefinition& texture, Id level, bool constant_level,
           Id result_type, Use&& use) {
    if (texture.mip_fallback_mode != 1) {
        return use(ctx.OpLoad(texture.image_type, texture.id));
    }
    const auto element = [&](Id index) {
        return ctx.OpLoad(texture.image_type,
                          ctx.OpAccessChain(texture.pointer_type, texture.id, {index}));
    };
    if (!level.IsValid()) {
        return use(element(ctx.u32_zero_value));
    }
    if (constant_level) {
        return use(element(level));
    }
    const u32 count = std::max(texture.fallback_levels, 1u);
    const Id merge = ctx.OpLabel();
    const Id outside = ctx.OpLabel();
    std::vector<Id> labels(count);
    std::vector<u32> literals(count);
    for (u32 i = 0; i < count; ++i) {
        labels[i] = ctx.OpLabel();
        literals[i] = i;
    }
    ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    ctx.OpSwitch(level, outside, literals, labels);
    std::vector<Id> pairs;
    for (u32 i = 0; i < count; ++i) {
        ctx.AddLabel(labels[i]);
        const Id result = use(element(ctx.ConstU32(i)));
        pairs.push_back(result);
        pairs.push_back(ctx.current_block_label);
        ctx.OpBranch(merge);
    }
    ctx.AddLabel(outside);
    ctx.OpBranch(merge);
    ctx.AddLabel(merge);
    if (!result_type.IsValid()) {
        return {};
    }
    pairs.push_back(ctx.OpConstantNull(result_type));
    pairs.push_back(outside);
    return ctx.OpPhi(result_type, pairs);
}

/// Whether an instruction's level argument is an immediate (the same in
/// every lane).
bool ConstantArg(const IR::Inst* inst, size_t index) {
    return inst != nullptr && index < inst->NumArgs() && inst->Arg(index).IsImmediate();
}

/// A sample's or gather's 4-component result as f32x4.
Id AsF32x4(EmitContext& ctx, const TextureDefinition& texture, Id value) {
    return texture.is_integer ? ctx.OpBitcast(ctx.F32[4], value) : value;
}

/// A depth comparison's scalar result as (result, 0, 0, 0).
Id DrefResult(EmitContext& ctx, const TextureDefinition& texture, Id value) {
    const Id scalar = texture.is_integer ? ctx.OpBitcast(ctx.F32[1], value) : value;
    return ctx.OpCompositeConstruct(ctx.F32[4], {scalar, ctx.f32_zero_value, ctx.f32_zero_value,
                                                 ctx.f32_zero_value});
}

/// A sample: the sampling preamble, then the operands `lod_bit` with `lod`
/// (Bias or Lod, when present) and a constant offset; `emit` makes the
/// instruction and its result.
template <typename Emit>
Id Sample(EmitContext& ctx, u32 handle, ImageOperandsMask lod_bit, Id lod, const IR::Value& offset,
          Emit&& emit) {
    const TextureDefinition& texture = Texture(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    operands.Add(lod_bit, lod);
    operands.AddOffset(ctx, offset, false);
    return emit(texture, sampled, operands);
}

} // namespace

Id EmitImageHandle(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}

Id EmitImageSampleRaw(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}

Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id bias,
                              const IR::Value& offset) {
    return Sample(ctx, handle, ImageOperandsMask::Bias, bias, offset,
                  [&](const TextureDefinition& texture, Id sampled, const ImageOperands& operands) {
                      return AsF32x4(ctx, texture,
                                     ctx.OpImageSampleImplicitLod((*texture.data_types)[4], sampled,
                                                                  coords, operands.Mask(),
                                                                  operands.Operands()));
                  });
}

Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id lod,
                              const IR::Value& offset) {
    return Sample(ctx, handle, ImageOperandsMask::Lod, lod, offset,
                  [&](const TextureDefinition& texture, Id sampled, const ImageOperands& operands) {
                      return AsF32x4(ctx, texture,
                                     ctx.OpImageSampleExplicitLod((*texture.data_types)[4], sampled,
                                                                  coords, operands.Mask(),
                                                                  operands.Operands()));
                  });
}

Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id dref,
                                  Id bias, const IR::Value& offset) {
    return Sample(ctx, handle, ImageOperandsMask::Bias, bias, offset,
                  [&](const TextureDefinition& texture, Id sampled, const ImageOperands& operands) {
                      return DrefResult(ctx, texture,
                                        ctx.OpImageSampleDrefImplicitLod(
                                            (*texture.data_types)[1], sampled, coords, dref,
                                            operands.Mask(), operands.Operands()));
                  });
}

Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id dref,
                                  Id lod, const IR::Value& offset) {
    return Sample(ctx, handle, ImageOperandsMask::Lod, lod, offset,
                  [&](const TextureDefinition& texture, Id sampled, const ImageOperands& operands) {
                      return DrefResult(ctx, texture,
                                        ctx.OpImageSampleDrefExplicitLod(
                                            (*texture.data_types)[1], sampled, coords, dref,
                                            operands.Mask(), operands.Operands()));
                  });
}

Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset) {
    const TextureDefinition& texture = Texture(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    operands.AddOffset(ctx, offset, true);
    const u32 component = inst->Flags<IR::TextureInstInfo>().gather_component;
    return AsF32x4(ctx, texture,
                   ctx.OpImageGather((*texture.data_types)[4], sampled, coords,
                                     ctx.ConstU32(component), operands.Mask(),
                                     operands.Operands()));
}

Id EmitImageGatherDref(EmitContext& ctx, IR::Inst*, u32 handle, Id coords,
                       const IR::Value& offset, Id dref) {
    const TextureDefinition& texture = Texture(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    operands.AddOffset(ctx, offset, true);
    return AsF32x4(ctx, texture,
                   ctx.OpImageDrefGather((*texture.data_types)[4], sampled, coords, dref,
                                         operands.Mask(), operands.Operands()));
}

Id EmitImageGradient(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id derivatives_dx,
                     Id derivatives_dy, const IR::Value& offset, Id) {
    const TextureDefinition& texture = Texture(ctx, handle);
    const Id sampled = SampledImage(ctx, handle);
    ImageOperands operands;
    operands.Add(ImageOperandsMask::Grad, derivatives_dx, derivatives_dy);
    operands.AddOffset(ctx, offset, false);
    if (inst->Flags<IR::TextureInstInfo>().depth_compare) {
        // The depth reference follows the coordinates as their last component.
        const IR::Type type = inst->Arg(1).Type();
        const u32 count = type == IR::Type::F32x4 ? 3 : type == IR::Type::F32x3 ? 2 : 1;
        const Id dref = ctx.OpCompositeExtract(ctx.F32[1], coords, {count});
        std::vector<Id> parts;
        for (u32 i = 0; i < count; ++i) {
            parts.push_back(ctx.OpCompositeExtract(ctx.F32[1], coords, {i}));
        }
        const Id position = count == 1 ? parts[0] : ctx.OpCompositeConstruct(ctx.F32[count], parts);
        return DrefResult(ctx, texture,
                          ctx.OpImageSampleDrefExplicitLod((*texture.data_types)[1], sampled, position,
                                                           dref, operands.Mask(), operands.Operands()));
    }
    return AsF32x4(ctx, texture,
                   ctx.OpImageSampleExplicitLod((*texture.data_types)[4], sampled, coords,
                                                operands.Mask(), operands.Operands()));
}

Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst* inst, u32 handle, Id lod,
                             bool has_mips) {
    const TextureDefinition& texture = Texture(ctx, handle);
    using AmdGpu::ImageType;
    u32 components = 0;
    switch (texture.view_type) {
    case ImageType::Color1D:
        components = 1;
        break;
    case ImageType::Color2D:
    case ImageType::Color1DArray:
    case ImageType::Color2DMsaa:
        components = 2;
        break;
    case ImageType::Color3D:
    case ImageType::Color2DArray:
        components = 3;
        break;
    default:
        FAIL_SHADER("Unreachable code!\nSPIR-V Instruction");
    }
    // A storage image and a multisampled one have no level-of-detail query;
    // in mip fall-back mode each level is an image of its own.
    const bool sized_by_level = texture.is_storage || texture.view_type == ImageType::Color2DMsaa;
    Id image;
    const Id size = AtLevel(ctx, texture, lod, ConstantArg(inst, 1), ctx.U32[components],
                            [&](Id loaded) {
                                image = loaded;
                                return sized_by_level
                                           ? ctx.OpImageQuerySize(ctx.U32[components], loaded)
                                           : ctx.OpImageQuerySizeLod(ctx.U32[components], loaded,
                                                                     lod);
                            });
    // Levels are counted only on sampled single-sample images; in mip
    // fall-back mode they are the images of the array, and the others have
    // the one level they are viewed with.
    const Id levels = !has_mips                       ? ctx.u32_zero_value
                      : texture.mip_fallback_mode == 1 ? ctx.ConstU32(texture.fallback_levels)
                      : sized_by_level                 ? ctx.u32_one_value
                                                       : ctx.OpImageQueryLevels(ctx.U32[1], image);
    std::vector<Id> parts;
    if (components == 1) {
        parts = {size, ctx.u32_zero_value, ctx.u32_zero_value, levels};
    } else if (components == 2) {
        parts = {ctx.OpCompositeExtract(ctx.U32[1], size, {0}),
                 ctx.OpCompositeExtract(ctx.U32[1], size, {1}), ctx.u32_zero_value, levels};
    } else {
        parts = {ctx.OpCompositeExtract(ctx.U32[1], size, {0}),
                 ctx.OpCompositeExtract(ctx.U32[1], size, {1}),
                 ctx.OpCompositeExtract(ctx.U32[1], size, {2}), levels};
    }
    return ctx.OpCompositeConstruct(ctx.U32[4], parts);
}

Id EmitImageQueryLod(EmitContext& ctx, IR::Inst*, u32 handle, Id coords) {
    const Id sampled = SampledImage(ctx, handle);
    return ctx.OpImageQueryLod(ctx.F32[2], sampled, coords);
}

Id EmitImageRead(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id ms) {
    const TextureDefinition& texture = Texture(ctx, handle);
    const Id result_type = (*texture.data_types)[4];
    ImageOperands operands;
    Id texel;
    if (texture.is_storage) {
        const bool with_lod = lod.IsValid() && ctx.profile.support_image_load_store_lod;
        if (with_lod) {
            operands.Add(ImageOperandsMask::Lod, lod);
        } else if (lod.IsValid() && texture.mip_fallback_mode != 1) {
            FAIL_SHADER("Unreachable code!\nUnsupported ImageRead with Lod");
        }
        const auto read = [&](Id image) {
            ImageOperands image_operands = operands;
            if (texture.view_type == AmdGpu::ImageType::Color2DMsaa) {
                // A multisampled read needs its sample, wrapped as a fetch's
                // is; without one it reads sample 0.
                const Id sample =
                    ms.IsValid()
                        ? ctx.OpUMod(ctx.U32[1], ms, ctx.OpImageQuerySamples(ctx.U32[1], image))
                        : ctx.u32_zero_value;
                image_operands.Add(ImageOperandsMask::Sample, sample);
            }
            return ctx.OpImageRead(result_type, image, coords, image_operands.Mask(),
                                   image_operands.Operands());
        };
        if (with_lod) {
            texel = read(ctx.OpLoad(texture.image_type, texture.id));
        } else {
            texel = AtLevel(ctx, texture, lod, ConstantArg(inst, 2), result_type, read);
        }
    } else {
        const Id image = ctx.OpLoad(texture.image_type, texture.id);
        if (texture.view_type == AmdGpu::ImageType::Color2DMsaa) {
            if (ms.IsValid()) {
                // An index beyond the sample count wraps.
                const Id samples = ctx.OpImageQuerySamples(ctx.U32[1], image);
                operands.Add(ImageOperandsMask::Sample, ctx.OpUMod(ctx.U32[1], ms, samples));
            }
        } else {
            operands.Add(ImageOperandsMask::Lod, lod);
            if (ms.IsValid()) {
                LOG_ERROR("Render.Recompiler", "image is not MS but ms operand is provided");
            }
        }
        texel = ctx.OpImageFetch(result_type, image, coords, operands.Mask(), operands.Operands());
    }
    return AsF32x4(ctx, texture, texel);
}

void EmitImageWrite(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id ms,
                    Id color) {
    const TextureDefinition& texture = Texture(ctx, handle);
    ImageOperands operands;
    const bool with_lod = lod.IsValid() && ctx.profile.support_image_load_store_lod;
    if (with_lod) {
        operands.Add(ImageOperandsMask::Lod, lod);
    } else if (lod.IsValid()) {
        LOG_WARNING("Render", "Fallback for ImageWrite with LOD");
        ASSERT(texture.mip_fallback_mode == 1);
    }
    operands.Add(ImageOperandsMask::Sample, ms);
    const Id texel = texture.is_integer ? ctx.OpBitcast((*texture.data_types)[4], color) : color;
    const auto write = [&](Id image) {
        ctx.OpImageWrite(image, coords, texel, operands.Mask(), operands.Operands());
        return Id{};
    };
    if (with_lod) {
        write(ctx.OpLoad(texture.image_type, texture.id));
    } else {
        AtLevel(ctx, texture, lod, ConstantArg(inst, 2), Id{}, write);
    }
}

Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst*, Id cube_coords) {
    // The front end makes this opcode only where the device has the
    // instruction.
    if (!ctx.profile.support_gcn_shader) {
        UNREACHABLE_MSG("SPIR-V Instruction");
    }
    return ctx.OpCubeFaceIndexAMD(ctx.F32[1], cube_coords);
}

} // namespace Shader::Backend::SPIRV
