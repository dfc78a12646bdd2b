// Image argument patching: the translator leaves every image operation with
// the raw address registers of its instruction. Here they are fitted to the
// image as its T# describes it: the coordinates, level and sample index the
// view type needs are picked, a sample's registers are split into offsets,
// bias, depth reference, derivatives, coordinates, level and clamp, and the
// raw sample becomes the specific sample, gather, gradient or read.
// Unnormalized and multisample coordinates become what the host expects,
// cube maps are read as 2D arrays, images the shader also writes get the
// descriptor's swizzle, and the number conversion of the descriptor's number
// format is applied.

#include <array>
#include <bit>
#include <span>
#include <string>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/number_conversion.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Optimization {

namespace {

using AmdGpu::ImageType;
using IR::IREmitter;
using IR::Opcode;

/// A report guest code can reach: logged as the recompiler's own checks log,
/// then only this shader fails.
template <typename... Args>
[[noreturn]] void Fail(fmt::format_string<Args...> format, Args&&... args) {
    // The text is formatted once and handed on as an argument of "{}", so braces inside a finished
    // report are not parsed as a second format string. Logging comes before the throw, which
    // leaves the function.
    const std::string report = fmt::format(format, std::forward<Args>(args)...);
    LOG_CRITICAL("Debug", "{}", report);
    throw Gcn::UntranslatableShader("{}", report);
}

/// The coordinates an offset or a derivative has for the view: cubes and
/// multisampled arrays have none, which fails the shader.
u32 SpatialComponents(ImageType view, std::string_view what) {
    // An array layer is not counted: Color2DArray gives 2 although its coordinates take three
    // registers, because neither offsets nor derivatives apply to the layer.
    switch (view) {
    case ImageType::Color1D:
    case ImageType::Color1DArray:
        return 1;
    case ImageType::Color2D:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
        return 2;
    case ImageType::Color3D:
        return 3;
    default:
        Fail("Unreachable code!\nNo {} for image type {}", what, AmdGpu::NameOf(view));
    }
}

bool IsMultisampled(ImageType view) {
    return view == ImageType::Color2DMsaa || view == ImageType::Color2DMsaaArray;
}

/// Component i of a vector: the operand of its construct, else an extract.
IR::Value Component(IREmitter& ir, const IR::Value& vector, u32 i) {
    // Immediates and empty values have no instruction behind them, so they are ruled out before
    // InstValue. Only four-component constructs are looked through; for a vector from elsewhere an
    // extract is emitted at the emitter's position.
    if (!vector.IsImmediate() && !vector.IsEmpty()) {
        const IR::Inst* const inst = vector.InstValue();
        switch (inst->GetOpcode()) {
        case Opcode::CompositeConstructU32x4:
        case Opcode::CompositeConstructF32x4:
            return inst->Arg(i);
        default:
            break;
        }
    }
    return ir.CompositeExtract(vector, i);
}

// A single part is returned as the plain scalar, which is the form a 1D offset or derivative
// takes. The span must hold at least one part; SpatialComponents, which sizes it for the callers
// here, yields one to three.
IR::Value Construct(IREmitter& ir, std::span<const IR::Value> parts) {
    return parts.size() == 1 ? parts[0] : ir.CompositeConstruct(parts);
}

/// The coordinates (one to three components) followed by the depth reference.
IR::Value WithDepthReference(IREmitter& ir, const IR::Value& coords, const IR::F32& dref) {
    const IR::Type type = coords.Type();
    // A type other than F32x3 and F32x2 counts as one component, so the coordinates must be float
    // values.
    const u32 count = type == IR::Type::F32x3 ? 3 : type == IR::Type::F32x2 ? 2 : 1;
    // The coordinates are a construct of their components (or one value):
    // its operands are taken as they are.
    const IR::Inst* const construct = count == 1 || coords.IsImmediate() ? nullptr : coords.InstValue();
    // The operand count is compared as well as the opcode, so Arg(i) below stays within the
    // construct for each i under count.
    const bool constructed = construct != nullptr && construct->NumArgs() == count &&
                             (construct->GetOpcode() == IR::Opcode::CompositeConstructF32x2 ||
                              construct->GetOpcode() == IR::Opcode::CompositeConstructF32x3);
    std::array<IR::Value, 4> parts{};
    for (u32 i = 0; i < count; ++i) {
        parts[i] = count == 1      ? coords
                   : constructed ? construct->Arg(i)
                                 : ir.CompositeExtract(coords, i);
    }
    parts[count] = dref;
    // Coordinates (x, y) become (x, y, dref). Three coordinates and the reference fill all four
    // slots of the array, which is the largest case.
    return ir.CompositeConstruct(std::span<const IR::Value>{parts.data(), count + 1});
}

// A value that is computed at run time counts as not zero, and so does a float zero.
// PatchImageArgs relies on this to accept a level on a multisampled image only when it is known to
// be 0.
bool IsImmZero(const IR::Value& v) {
    return v.IsImmediate() && v.Type() == IR::Type::U32 && v.U32() == 0;
}

/// The bits of a register value that is an immediate.
u32 ImmediateBits(const IR::Value& v) {
    // A float immediate is reinterpreted, not converted, because the register may hold packed
    // integer fields. The caller checks beforehand that the value is an immediate.
    return v.Type() == IR::Type::F32 ? std::bit_cast<u32>(v.F32()) : v.U32();
}

} // namespace

// Picks the view that decides how many address registers are coordinates. A cube turns into a 2D
// array whatever is_array says, while an array image loses its layer when the shader does not
// address it as an array. An image that is not an array stays so even if is_array is set.
ImageType ImageViewType(ImageType type, bool is_array) {
    switch (type) {
    case ImageType::Cube:
        return ImageType::Color2DArray;
    case ImageType::Color1DArray:
        return is_array ? type : ImageType::Color1D;
    case ImageType::Color2DArray:
        return is_array ? type : ImageType::Color2D;
    case ImageType::Color2DMsaaArray:
        return is_array ? type : ImageType::Color2DMsaa;
    default:
        return type;
    }
}

// Chooses the conversion from the number format and, for some of these, from the component layout
// too. Reads apply the result to the texel, and ImageWrite applies its write form to the value.
// Combinations not listed give None and leave the values as they are.
AmdGpu::NumberConversion ImageNumberConversion(const AmdGpu::Image& tsharp) {
    using AmdGpu::DataFormat;
    using AmdGpu::NumberConversion;
    using AmdGpu::NumberFormat;
    const DataFormat format = tsharp.GetDataFmt();
    switch (tsharp.GetNumberFmt()) {
    case NumberFormat::Unorm:
        switch (format) {
        case DataFormat::Format32:
        case DataFormat::Format32_32:
        case DataFormat::Format32_32_32:
        case DataFormat::Format32_32_32_32:
            return NumberConversion::Uint32ToUnorm;
        default:
            return NumberConversion::None;
        }
    case NumberFormat::Uscaled:
        return NumberConversion::UintToUscaled;
    case NumberFormat::Sscaled:
        return NumberConversion::SintToSscaled;
    case NumberFormat::SnormNz:
        // The component width decides here, since 8-bit and 16-bit integers are scaled by
        // different maxima.
        switch (format) {
        case DataFormat::Format8:
        case DataFormat::Format8_8:
        case DataFormat::Format8_8_8_8:
            return NumberConversion::Sint8ToSnormNz;
        case DataFormat::Format16:
        case DataFormat::Format16_16:
        case DataFormat::Format16_16_16_16:
            return NumberConversion::Sint16ToSnormNz;
        default:
            return NumberConversion::None;
        }
    // GammaToLinear comes from this one combination, which is why the write path in PatchImageArgs
    // can name sRGB BC6 in its report.
    case NumberFormat::Srgb:
        return format == DataFormat::FormatBc6 ? NumberConversion::GammaToLinear
                                               : NumberConversion::None;
    case NumberFormat::Ubnorm:
        return NumberConversion::UnormToUbnorm;
    default:
        return NumberConversion::None;
    }
}

IR::Value FixCubeCoords(IREmitter& ir, const AmdGpu::Image& tsharp, const IR::Value& s,
                        const IR::Value& t, const IR::Value& z) {
    // The descriptor's own type is tested, not the view: ImageViewType has already made cubes and
    // plain 2D arrays look alike, and a plain array must keep its coordinates and layer unchanged.
    if (tsharp.GetType() != ImageType::Cube) {
        return ir.CompositeConstruct(s, t, z);
    }
    // Face coordinates run from 1.0 to 2.0; z is 8 * slice + face, the layer
    // 6 * slice + face.
    const IR::F32 one = IREmitter::Imm32(1.0f);
    const IR::F32 x{ir.FPSub(IR::F32{s}, one)};
    const IR::F32 y{ir.FPSub(IR::F32{t}, one)};
    const IR::F32 slice{ir.FPFloor(ir.FPDiv(IR::F32{z}, IREmitter::Imm32(8.0f)))};
    // Subtracting 2 * slice closes the gap of two unused faces per slice. Slice 2, face 3 arrives
    // as z = 19: floor(19 / 8) is 2 and 19 - 4 is 15, which equals 6 * 2 + 3.
    const IR::F32 layer{ir.FPFma(slice, IREmitter::Imm32(-2.0f), IR::F32{z})};
    return ir.CompositeConstruct(x, y, layer);
}

// Consumes the address registers from front to back with the cursor next. An operand whose flag is
// clear takes no register, so the blocks below must keep their order: moving one would make it and
// those after it read the wrong registers. The replacement is then built and the uses of the raw
// sample are redirected to it.
void PatchImageSampleArgs(IR::Inst& inst, Info& info, const ImageResource& image,
                          const AmdGpu::Image& tsharp) {
    // The handle packs two indices: the image in the low 16 bits and the sampler in the high 16.
    // 0x00020005 means image 5 with sampler 2.
    const u32 handle = inst.Arg(0).U32();
    const AmdGpu::Sampler ssharp = info.samplers[handle >> 16].GetSharp(info);
    const auto flags = inst.Flags<IR::TextureInstInfo>();
    const ImageType view = ImageViewType(tsharp.GetType(), image.is_array);
    const bool multisampled = IsMultisampled(view);
    IR::Block& block = *inst.GetParent();
    // New instructions go directly before the raw sample, so their results are defined ahead of
    // the uses that are redirected to them.
    IREmitter ir{block, block.Instructions().iterator_to(inst)};

    // Maps a flat register number to the raw arguments: arguments 2 to 4 hold four registers each
    // and argument 5 the last one, so register 6 is component 2 of argument 3. The longest list
    // has 13 registers (offsets, bias, reference, six derivatives, three coordinates, and a level
    // or clamp), which exactly fills 0 to 12.
    const auto reg = [&](u32 i) -> IR::F32 {
        if (i < 4) {
            return IR::F32{Component(ir, inst.Arg(2), i)};
        }
        if (i < 8) {
            return IR::F32{Component(ir, inst.Arg(3), i - 4)};
        }
        if (i < 12) {
            return IR::F32{Component(ir, inst.Arg(4), i - 8)};
        }
        if (i == 12) {
            return IR::F32{inst.Arg(5)};
        }
        Fail("Unreachable code!\nAddress register {} of a sample", i);
    };
    u32 next = 0;

    IR::Value offsets{};
    if (flags.with_offsets) {
        // All offsets share one register, as signed 6-bit fields that start at bits 0, 8 and 16.
        const IR::Value raw = reg(next++);
        const u32 count = SpatialComponents(view, "offsets");
        std::array<IR::Value, 3> parts;
        if (raw.IsImmediate()) {
            const u32 bits = ImmediateBits(raw);
            for (u32 k = 0; k < count; ++k) {
                // The left shift drops the bits above the field, and the signed right shift then
                // extends its sign. For 0x0000023F the first offset is -1 (0x3F) and the second is
                // 2.
                const s32 field = static_cast<s32>(bits << (26 - 8 * k)) >> 26;
                parts[k] = IREmitter::Imm32(field);
            }
        } else {
            const IR::Inst* const cast = raw.InstValue();
            // Registers arrive as floats, so a computed offset word must be a bit cast of an
            // integer, whose operand is used directly. A value from another producer fails the
            // shader.
            if (cast->GetOpcode() != Opcode::BitCastF32U32) {
                Fail("Assertion Failed!");
            }
            const IR::U32 bits{cast->Arg(0)};
            for (u32 k = 0; k < count; ++k) {
                parts[k] = ir.BitFieldExtract(bits, IREmitter::Imm32(8 * k), IREmitter::Imm32(6u), true);
            }
        }
        offsets = Construct(ir, std::span<const IR::Value>{parts.data(), count});
    }
    // Both lines advance next, so the bias must be taken before the depth reference. An absent
    // operand stays an empty value.
    const IR::F32 bias = flags.with_bias ? reg(next++) : IR::F32{};
    const IR::F32 dref = flags.depth_compare ? reg(next++) : IR::F32{};

    IR::Value derivatives_dx{};
    IR::Value derivatives_dy{};
    if (flags.with_derivatives) {
        const u32 count = SpatialComponents(view, "derivatives");
        std::array<IR::Value, 3> dx;
        std::array<IR::Value, 3> dy;
        // The x derivatives of all components come first, followed by those for y. For a 2D view
        // with next at 1, dx takes registers 1 and 2, dy takes 3 and 4, and next moves on to 5.
        for (u32 k = 0; k < count; ++k) {
            dx[k] = reg(next + k);
        }
        for (u32 k = 0; k < count; ++k) {
            dy[k] = reg(next + count + k);
        }
        next += 2 * count;
        derivatives_dx = Construct(ir, std::span<const IR::Value>{dx.data(), count});
        derivatives_dy = Construct(ir, std::span<const IR::Value>{dy.data(), count});
    }

    const bool unnormalized =
        flags.unnormalized || AmdGpu::Sampler::Fields::ForceUnnormalized.Get(ssharp.words) != 0;
    IR::Value dims{};
    // The size is needed only when exactly one of the two holds. Normalized coordinates of an
    // ordinary image pass through, and unnormalized ones of a multisampled image are texel
    // positions already, so neither case pays for a query.
    if (unnormalized != multisampled) {
        dims = ir.ImageQueryDimension(inst.Arg(0), IREmitter::Imm32(0u), IREmitter::Imm1(false), flags);
    }
    // A multisampled image is read by integer texel, the others are sampled with normalized
    // coordinates. With a width of 1920, an unnormalized 960.0 becomes 0.5 for a sample, and a
    // normalized 0.5 becomes texel 960 for a multisampled read.
    const auto coordinate = [&](const IR::F32& c, u32 d) -> IR::Value {
        if (!multisampled && !unnormalized) {
            return c;
        }
        if (multisampled && unnormalized) {
            return ir.ConvertFToU(32, c);
        }
        const IR::F32 size{ir.ConvertUToF(32, 32, ir.CompositeExtract(dims, d))};
        if (unnormalized) {
            return ir.FPDiv(c, size);
        }
        return ir.ConvertFToU(32, ir.FPMul(c, size));
    };
    IR::Value coords;
    switch (view) {
    case ImageType::Color1D:
        coords = coordinate(reg(next), 0);
        next += 1;
        break;
    case ImageType::Color2D:
    case ImageType::Color1DArray:
    case ImageType::Color2DMsaa:
        coords = ir.CompositeConstruct(coordinate(reg(next), 0), coordinate(reg(next + 1), 1));
        next += 2;
        break;
    case ImageType::Color3D:
        coords = ir.CompositeConstruct(coordinate(reg(next), 0), coordinate(reg(next + 1), 1),
                                       coordinate(reg(next + 2), 2));
        next += 3;
        break;
    // The third register is a layer, or slice and face for a cube, not a position, so it is not
    // scaled by the image size.
    case ImageType::Color2DArray:
        coords = FixCubeCoords(ir, tsharp, coordinate(reg(next), 0), coordinate(reg(next + 1), 1),
                               reg(next + 2));
        next += 3;
        break;
    default:
        Fail("Unreachable code!\nNo sample coordinates for image type {}", AmdGpu::NameOf(view));
    }

    IR::F32 level{};
    bool explicit_level = false;
    if (flags.with_lod) {
        // A level and a level clamp in one instruction are rejected, so at most one of them takes
        // a register after the coordinates.
        if (flags.with_lod_clamp) {
            Fail("Assertion Failed!");
        }
        level = reg(next++);
        explicit_level = true;
    } else if (flags.level_zero) {
        level = IREmitter::Imm32(0.0f);
        explicit_level = true;
    }
    const IR::F32 clamp = flags.with_lod_clamp ? reg(next++) : IR::F32{};

    const IR::Value image_arg = inst.Arg(0);
    const IR::Value result = [&]() -> IR::Value {
        // The order of these tests matters. A multisampled image cannot be filtered, so it is
        // taken first and becomes a read of sample 0; gathers and gradients come next, and only
        // plain samples choose between an explicit and an implicit level.
        if (multisampled) {
            return ir.ImageRead(image_arg, coords, {}, IREmitter::Imm32(0u), flags);
        }
        if (flags.gather) {
            return flags.depth_compare ? ir.ImageGatherDref(image_arg, coords, offsets, dref, flags)
                                       : ir.ImageGather(image_arg, coords, offsets, flags);
        }
        if (flags.with_derivatives) {
            // A comparison with derivatives (the C_D forms) carries its depth
            // reference as one more coordinate component, which the back end
            // takes off again; without it the comparison would be lost.
            const IR::Value grad_coords =
                flags.depth_compare ? WithDepthReference(ir, coords, dref) : coords;
            return ir.ImageGradient(image_arg, grad_coords, derivatives_dx, derivatives_dy, offsets,
                                    clamp, flags);
        }
        // The bias is passed on only with an implicit level, since an explicit level replaces the
        // computed one that a bias would shift.
        if (flags.depth_compare) {
            return explicit_level
                       ? ir.ImageSampleDrefExplicitLod(image_arg, coords, dref, level, offsets, flags)
                       : ir.ImageSampleDrefImplicitLod(image_arg, coords, dref, bias, offsets, flags);
        }
        return explicit_level ? ir.ImageSampleExplicitLod(image_arg, coords, level, offsets, flags)
                              : ir.ImageSampleImplicitLod(image_arg, coords, bias, offsets, flags);
    }();

    const bool force_degamma = AmdGpu::Sampler::Fields::ForceDegamma.Get(ssharp.words) != 0;
    const AmdGpu::DataFormat format = tsharp.GetDataFmt();
    const bool block_compressed = format == AmdGpu::DataFormat::FormatBc4 ||
                                  format == AmdGpu::DataFormat::FormatBc5 ||
                                  format == AmdGpu::DataFormat::FormatBc6;
    IR::Value outcome;
    // Exactly one of the two conversions is applied. With the sampler's bit set, an sRGB format
    // still takes the ordinary path unless it is BC4, BC5 or BC6; for sRGB BC6 the forced
    // conversion thus replaces GammaToLinear and does not come on top of it.
    if (force_degamma &&
        (tsharp.GetNumberFmt() != AmdGpu::NumberFormat::Srgb || block_compressed)) {
        outcome = IR::ApplyForceDegamma(ir, result);
    } else {
        outcome = IR::ApplyReadNumberConversionVec4(ir, result, ImageNumberConversion(tsharp));
    }
    // The new instructions read the arguments of the raw sample but not its result, so redirecting
    // its uses cannot make them depend on themselves.
    inst.ReplaceUsesWith(outcome);
}

void PatchImageArgs(IR::Inst& inst, Info& info) {
    const Opcode op = inst.GetOpcode();
    // A size query has no coordinates to fit. PatchImageSampleArgs emits such queries itself, with
    // their final arguments.
    if (op == Opcode::ImageQueryDimensions) {
        return;
    }
    const ImageResource& image = info.images[inst.Arg(0).U32() & 0xFFFF];
    const AmdGpu::Image tsharp = image.GetSharp(info);
    if (op == Opcode::ImageSampleRaw) {
        PatchImageSampleArgs(inst, info, image, tsharp);
        return;
    }
    // This is a copy: a change to it takes effect only where it is passed to ImageRead or stored
    // back by the write case.
    auto flags = inst.Flags<IR::TextureInstInfo>();
    const ImageType view = ImageViewType(tsharp.GetType(), image.is_array);
    IR::Block& block = *inst.GetParent();
    IREmitter ir{block, block.Instructions().iterator_to(inst)};
    const IR::Value raw = inst.Arg(1);
    const auto c = [&](u32 i) { return Component(ir, raw, i); };

    IR::Value coords;
    // The register right after the coordinates, which is a level or a sample index depending on
    // the view and flags. For a 2D array the coordinates are registers 0 to 2 and this is register
    // 3.
    IR::Value extra;
    IR::Value sample_extra;
    switch (view) {
    case ImageType::Color1D:
        coords = c(0);
        extra = c(1);
        break;
    case ImageType::Color2D:
    case ImageType::Color1DArray:
        coords = ir.CompositeConstruct(c(0), c(1));
        extra = c(2);
        break;
    case ImageType::Color3D:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaaArray:
        coords = ir.CompositeConstruct(c(0), c(1), c(2));
        extra = c(3);
        break;
    case ImageType::Color2DMsaa:
        coords = ir.CompositeConstruct(c(0), c(1));
        extra = c(2);
        if (flags.with_lod) {
            // Only a constant 0 is accepted; a level computed at run time fails the shader even if
            // it would turn out to be 0.
            if (!IsImmZero(extra)) {
                Fail("Unreachable code!\nEncountered a _mip instruction with MSAA image, and mipid is "
                     "non-zero");
            }
            LOG_WARNING("Render.Recompiler",
                        "Encountered a _mip instruction with MSAA image, and mipid is 0, skipping LoD");
            // With the flag cleared, the check after the switch passes and no level is attached.
            // The level still occupied register 2, so the sample index is found in register 3.
            flags.with_lod = 0;
            sample_extra = c(3);
        }
        break;
    default:
        Fail("Unreachable code!\nUnknown image type {}", AmdGpu::NameOf(tsharp.GetType()));
    }
    const bool multisampled = IsMultisampled(view);
    // The switch has cleared the flag for Color2DMsaa, so a multisampled array with a level is
    // what ends here.
    if (flags.with_lod && multisampled) {
        Fail("Assertion Failed!");
    }
    const IR::U32 level = flags.with_lod && image.mip_fallback != 2 ? IR::U32{extra} : IR::U32{};
    const IR::U32 sample =
        multisampled ? IR::U32{sample_extra.IsEmpty() ? extra : sample_extra} : IR::U32{};
    const AmdGpu::NumberConversion conversion = ImageNumberConversion(tsharp);
    const AmdGpu::CompMapping selects = tsharp.DstSelect();
    // The selectors serve directly as shuffle indices over constants() followed by the texel: 0
    // picks 0.0, 1 picks 1.0, and 4 to 7 pick the four channels. Selectors (6, 5, 4, 1) therefore
    // read as (b, g, r, 1.0). Changing the order of the constants would break this.
    const std::array<u32, 4> select{static_cast<u32>(selects.r), static_cast<u32>(selects.g),
                                    static_cast<u32>(selects.b), static_cast<u32>(selects.a)};
    const auto constants = [&] {
        return ir.CompositeConstruct(IREmitter::Imm32(0.0f), IREmitter::Imm32(1.0f),
                                     IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f));
    };

    switch (op) {
    case Opcode::ImageRead: {
        IR::Value texel = ir.ImageRead(inst.Arg(0), coords, level, sample, flags);
        if (image.is_written) {
            texel = ir.CompositeShuffle(constants(), texel, select[0], select[1], select[2], select[3]);
        }
        inst.ReplaceUsesWith(IR::ApplyReadNumberConversionVec4(ir, texel, conversion));
        return;
    }
    case Opcode::ImageWrite: {
        // Checked before the instruction is touched, so a failing write is not left half patched.
        if (conversion == AmdGpu::NumberConversion::GammaToLinear) {
            Fail("Unreachable code!\nA write to an sRGB BC6 image needs GammaToLinear, which has no "
                 "write form");
        }
        // A write has no result to redirect, so it is patched in place: coordinates, level, sample
        // index and finally the value.
        inst.SetArg(1, coords);
        inst.SetArg(2, level);
        inst.SetArg(3, sample);
        inst.SetFlags(flags); // a skipped multisample level is no level
        // Inverts the selectors, so that a written value lands in the channels a read would fetch
        // it from. With (6, 5, 4, 7), channel 0 is selected by output 2, so inverse[0] is 6 and
        // red and blue swap. A channel that no output selects keeps index 0 and is written as 0.0;
        // if several outputs select it, the first one wins.
        std::array<u32, 4> inverse{};
        for (u32 channel = 0; channel < 4; ++channel) {
            for (u32 k = 0; k < 4; ++k) {
                if (select[k] == 4 + channel) {
                    inverse[channel] = 4 + k;
                    break;
                }
            }
        }
        const IR::Value value = ir.CompositeShuffle(constants(), inst.Arg(4), inverse[0], inverse[1],
                                                    inverse[2], inverse[3]);
        inst.SetArg(4, IR::ApplyWriteNumberConversionVec4(ir, value, conversion));
        return;
    }
    // These take only the fitted coordinates; neither the swizzle nor the number conversion is
    // applied to their operands or results.
    default:
        // ImageQueryLod and the atomics.
        inst.SetArg(1, coords);
        return;
    }
}

} // namespace Shader::Optimization
