// The export category: EXP writes up to four values to a colour target, the
// depth target, a position slot or a parameter. Colour exports follow the
// target's export format, component swap and number conversion; depth
// exports the depth export format and the accepted components; the extra
// position slots of a vertex shader map to point size, layer, viewport and
// clip or cull distances as the vertex-output control says.
//
// Export forms that pipeline state or guest code can produce but that have no
// host meaning (a compressed export to a non-colour target, a 16-bit format
// exported uncompressed, an edge flag output) fail only this shader.

#include <bit>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/number_conversion.h"
#include "shader_recompiler/ir/position.h"

namespace Shader::Gcn {

namespace {

using AmdGpu::ShaderExportFormat;
using IR::Attribute;

// The target numbers as the EXP field encodes them: 0 to 7 colour, 8 depth, 9 null, 12 to 15
// position, 32 to 63 parameters. EmitExport casts an accepted number straight to Attribute, so
// these ranges and the Attribute enumerators must stay in step.
constexpr u32 kDepthTarget = 8;
constexpr u32 kNullTarget = 9;
constexpr u32 kPosition0Target = 12;
constexpr u32 kPosition3Target = 15;
constexpr u32 kParam0Target = 32;

// The export bias of 8-bit normalised targets, about 1/127500.
constexpr u32 kUnorm8ExportBias = 0x37039605;

bool IsColorTarget(u32 target) {
    return target < kDepthTarget;
}

// True for 8-bit formats of one, two or four components read as Unorm, Snorm or Srgb. Integer
// formats and wider normalised ones are left out, so they get no export bias.
bool IsUnorm8Target(u32 dfmt, u32 nfmt) {
    using AmdGpu::DataFormat;
    using AmdGpu::NumberFormat;
    const auto df = static_cast<DataFormat>(dfmt);
    const auto nf = static_cast<NumberFormat>(nfmt);
    const bool eight_bit = df == DataFormat::Format8 || df == DataFormat::Format8_8 ||
                           df == DataFormat::Format8_8_8_8;
    const bool normalised =
        nf == NumberFormat::Unorm || nf == NumberFormat::Snorm || nf == NumberFormat::Srgb;
    return eight_bit && normalised;
}

/// The components that the depth target accepts: x depth, y stencil, z
/// sample mask, as the depth control's export enables say.
u32 MrtzMask(const HwFragmentRuntimeInfo& fs) {
    // Bits 0 to 2, one per component, so ANDing this into an export's enables also clears bit 3.
    // Flags ending in 0b101 with enables 0b1111 leave depth and sample mask and drop stencil.
    return fs.export_flags & 0x7;
}

} // namespace

// Gives the number type by which Unpack2x16 splits a source word into two 16-bit values, for
// colour and depth exports alike. Zero and the 32-bit formats end in the throw, which is why
// ExportRenderTarget returns on Zero before it calls this.
AmdGpu::NumberFormat NumberFormatCompressed(ShaderExportFormat format) {
    switch (format) {
    case ShaderExportFormat::ABGR_FP16:
        return AmdGpu::NumberFormat::Float;
    case ShaderExportFormat::ABGR_UNORM16:
        return AmdGpu::NumberFormat::Unorm;
    case ShaderExportFormat::ABGR_SNORM16:
        return AmdGpu::NumberFormat::Snorm;
    case ShaderExportFormat::ABGR_UINT16:
        return AmdGpu::NumberFormat::Uint;
    case ShaderExportFormat::ABGR_SINT16:
        return AmdGpu::NumberFormat::Sint;
    default:
        throw UntranslatableShader("Unimplemented compressed export format {}",
                                   static_cast<u32>(format));
    }
}

// Limits the enables to the components the format carries, bit i standing for source i. AR32 keeps
// bits 0 and 3, since alpha stays in its own slot and is not packed next to red: enables 0b1111
// become 0b1001. Zero and the 16-bit formats throw.
u32 MaskFromExportFormat(u8 mask, ShaderExportFormat format) {
    switch (format) {
    case ShaderExportFormat::R32:
        return mask & 1;
    case ShaderExportFormat::GR32:
        return mask & 3;
    case ShaderExportFormat::AR32:
        return mask & 9;
    case ShaderExportFormat::ABGR32:
        return mask;
    default:
        throw UntranslatableShader("Unimplemented uncompressed export format {}",
                                   static_cast<u32>(format));
    }
}

void Translator::EmitExport(const GcnInst& inst) {
    const auto& exp = inst.control.exp;
    // With the valid-mask bit set, lanes switched off in EXEC are discarded before the target is
    // looked at. The kill therefore also happens for a null export and for a colour export that
    // returns early.
    if (info.stage == HwStage::Fs && exp.vm != 0) {
        ir.Discard(ir.LogicalNot(ir.GetExec()));
    }
    const u32 target = static_cast<u32>(exp.target);
    if (IsColorTarget(target)) {
        return ExportRenderTarget(inst);
    }
    if (target == kDepthTarget) {
        return ExportDepth(inst);
    }
    // Colour and depth exports have left by now. The test stands before the null target's return,
    // so a compressed null export fails the shader too.
    if (exp.compr != 0) {
        throw UntranslatableShader("Compressed exports only supported for render targets");
    }
    if (target == kNullTarget) {
        return; // an export that only ends the pixel shader's exports
    }
    // Targets 10, 11, 16 to 31 and anything from 64 up lie in neither range and throw, which keeps
    // them from being cast to an Attribute below.
    const bool is_param = target >= kParam0Target && target < kParam0Target + 32;
    if (!is_param && (target < kPosition0Target || target > kPosition3Target)) {
        throw UntranslatableShader("Export to reserved target {}", target);
    }
    const bool tess_emulated = false; // no draw emulates its primitive with tessellation
    const bool is_position = target >= kPosition0Target && target <= kPosition3Target;
    // Bit i of the enables guards source i: a disabled component is neither read nor written.
    for (u32 i = 0; i < 4; ++i) {
        if (((exp.en >> i) & 1) == 0) {
            continue;
        }
        const IR::F32 value{GetSrc<IR::F32>(inst.src[i])};
        const auto attribute = static_cast<Attribute>(target);
        if (is_position) {
            // Only a vertex shader running on the hardware vertex stage has its positions mapped
            // through vs_info. Elsewhere Position0 is stored as it is, and positions 1 to 3 throw
            // because nothing there gives them a meaning.
            if (info.l_stage == SwStage::Vertex && info.stage == HwStage::Vs) {
                IR::ExportPosition(ir, runtime_info.hw_info.vs_info, tess_emulated, attribute, i,
                                   value);
            } else if (attribute == Attribute::Position0) {
                ir.SetAttribute(attribute, value, i);
            } else {
                throw UntranslatableShader("{} exported outside a vertex shader",
                                           IR::NameOf(attribute));
            }
        } else {
            ir.SetAttribute(attribute, value, i);
        }
    }
}

void Translator::ExportRenderTarget(const GcnInst& inst) {
    const auto& exp = inst.control.exp;
    const u32 target = static_cast<u32>(exp.target);
    // Recorded before the early return below, so a target counts as exported even when its format
    // or enables leave nothing to write.
    info.mrt_mask |= static_cast<u8>(1u << target);

    const auto& fs = runtime_info.hw_info.fs_info;
    // With dual-source blending, target 1 is the second blend input of buffer 0, so it takes that
    // buffer's format, swap and conversion. The attribute written at the end is still that of
    // target 1.
    const PsColorBuffer& buffer =
        fs.dual_source_blend != 0 && target == 1 ? fs.color_buffers[0] : fs.color_buffers[target];
    const auto export_format = static_cast<ShaderExportFormat>(buffer.ExportFormat());
    if (export_format == ShaderExportFormat::Zero || exp.en == 0) {
        return;
    }

    std::array<IR::F32, 4> slots{};
    std::array<bool, 4> filled{};
    if (exp.compr != 0) {
        const AmdGpu::NumberFormat nf = NumberFormatCompressed(export_format);
        // Each source word holds two components, and the lower enable bit of a pair decides for
        // both: bit 0 fills slots 0 and 1 from source 0, bit 2 fills slots 2 and 3 from source 1.
        for (u32 half = 0; half < 2; ++half) {
            if (((exp.en >> (half * 2)) & 1) == 0) {
                continue;
            }
            const IR::Value pair = ir.Unpack2x16(nf, GetSrc(inst.src[half]));
            for (u32 c = 0; c < 2; ++c) {
                slots[half * 2 + c] = IR::F32{ir.CompositeExtract(pair, c)};
                filled[half * 2 + c] = true;
            }
        }
    } else {
        const u32 mask = MaskFromExportFormat(static_cast<u8>(exp.en), export_format);
        for (u32 i = 0; i < 4; ++i) {
            if (((mask >> i) & 1) != 0) {
                slots[i] = GetSrc<IR::F32>(inst.src[i]);
                filled[i] = true;
            }
        }
    }

    const bool bias = profile.needs_unorm8_export_fixup != 0 &&
                      IsUnorm8Target(buffer.DataFormat(), buffer.NumberFormat());
    const auto conversion = static_cast<AmdGpu::NumberConversion>(buffer.NumberConversion());
    // Tested before the first attribute is set. GammaToLinear and every enumerator above it are
    // rejected, so the order of NumberConversion matters here.
    if (conversion == AmdGpu::NumberConversion::GammaToLinear ||
        static_cast<u32>(conversion) > static_cast<u32>(AmdGpu::NumberConversion::GammaToLinear)) {
        throw UntranslatableShader("Render target {} has no write conversion {}", target,
                                   static_cast<u32>(conversion));
    }
    const auto target_attribute = static_cast<Attribute>(target);
    // The loop runs over the target's components and looks up the shader slot that feeds each. If
    // the mapping answers slot 2 for component 0, the shader's third value is written first. A
    // slot that was not exported leaves its component unwritten.
    for (u32 i = 0; i < 4; ++i) {
        const u32 slot = ExportedComponentAt(buffer.comp_mapping, i);
        if (!filled[slot]) {
            continue;
        }
        IR::F32 value = IR::ApplyWriteNumberConversion(ir, slots[slot], conversion);
        // The bias comes off after the number conversion, so it applies to the value that is
        // actually written.
        if (bias) {
            value = IR::F32{ir.FPSub(value, ir.Imm32(std::bit_cast<f32>(kUnorm8ExportBias)))};
        }
        ir.SetAttribute(target_attribute, value, i);
    }
}

void Translator::ExportDepth(const GcnInst& inst) {
    const auto& exp = inst.control.exp;
    if (exp.en == 0) {
        return;
    }
    const auto& fs = runtime_info.hw_info.fs_info;
    const auto z_format = static_cast<ShaderExportFormat>(fs.z_export_format & 0xF);
    std::array<IR::F32, 4> slots{};
    std::array<bool, 4> filled{};
    if (exp.compr != 0) {
        const AmdGpu::NumberFormat nf = NumberFormatCompressed(z_format);
        // One enable bit brings in both halves of the first word: depth from the first, stencil
        // from the second.
        if ((exp.en & 1) != 0) {
            const IR::Value pair = ir.Unpack2x16(nf, GetSrc(inst.src[0]));
            slots[0] = IR::F32{ir.CompositeExtract(pair, 0)};
            slots[1] = IR::F32{ir.CompositeExtract(pair, 1)};
            filled[0] = filled[1] = true;
        }
        // Bit 2 stands for the second source word, of which only the first half is used, as the
        // sample mask.
        if ((exp.en & 4) != 0) {
            const IR::Value pair = ir.Unpack2x16(nf, GetSrc(inst.src[1]));
            slots[2] = IR::F32{ir.CompositeExtract(pair, 0)};
            filled[2] = true;
        }
    } else {
        const u32 mask = MaskFromExportFormat(static_cast<u8>(exp.en & MrtzMask(fs)), z_format);
        for (u32 i = 0; i < 4; ++i) {
            if (((mask >> i) & 1) != 0) {
                slots[i] = GetSrc<IR::F32>(inst.src[i]);
                filled[i] = true;
            }
        }
    }
    // Slot 3 goes to the null target: nothing on the host stores it.
    constexpr Attribute kDepthSlots[] = {Attribute::Depth, Attribute::StencilRef,
                                         Attribute::SampleMask};
    // Depth, stencil and sample mask are separate outputs of one component each, hence component
    // index 0 for all three.
    for (u32 i = 0; i < 3; ++i) {
        if (filled[i]) {
            ir.SetAttribute(kDepthSlots[i], slots[i], 0);
        }
    }
}

} // namespace Shader::Gcn
