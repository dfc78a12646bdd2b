// Formatted buffer loads and stores become raw accesses of the element's
// width with unpacking or packing, number conversion and component swizzle,
// so that the back end only sees raw accesses. The format comes from a typed
// instruction itself or from the binding's V#. A format without a host form
// (a null V#, the reserved data format 15, a 32-bit format read as Snorm, a
// number format the element's packing has no form for) reads as zeros and
// stores nothing.

#include <array>
#include <optional>

#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/number_conversion.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Optimization {

namespace {

using AmdGpu::CompSwizzle;
using AmdGpu::DataFormat;
using AmdGpu::NumberConversion;
using AmdGpu::NumberFormat;
using IR::IREmitter;

// The access format once DeriveFormat has settled it. The data and number formats are those handed
// to the unpacking and packing, and conversion covers what the number format still needs beyond
// that. Each entry of selects belongs to one shader component and names the memory channel or
// constant it reads. A load applies the record forwards; a store has to invert selects.
struct LoweredFormat {
    DataFormat data_fmt;
    NumberFormat number_fmt;
    std::array<CompSwizzle, 4> selects;
    NumberConversion conversion;
    // Stays 0 until the format has been accepted, then holds the channels present in memory, such
    // as 3 for Format10_11_11.
    u32 component_count;
};

// Formats whose components each fill a whole dword. They are moved without an unpacking step that
// could scale an integer to 0..1, so DeriveFormat has to treat Unorm specially for them.
bool Is32BitFormat(DataFormat format) {
    return format == DataFormat::Format32 || format == DataFormat::Format32_32 ||
           format == DataFormat::Format32_32_32 || format == DataFormat::Format32_32_32_32;
}

/// Whether the unpacking and packing of the element have a form for the
/// number format used.
bool HasHostForm(DataFormat format, NumberFormat nf) {
    // Uscaled, Sscaled and SnormNz need no mention: DeriveFormat has replaced them by Uint or Sint
    // before it asks.
    const bool integer_or_norm = nf == NumberFormat::Unorm || nf == NumberFormat::Snorm ||
                                 nf == NumberFormat::Uint || nf == NumberFormat::Sint;
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format8_8:
    case DataFormat::Format8_8_8_8:
    case DataFormat::Format2_10_10_10:
        return integer_or_norm;
    case DataFormat::Format16:
    case DataFormat::Format16_16:
    case DataFormat::Format16_16_16_16:
        return integer_or_norm || nf == NumberFormat::Float;
    case DataFormat::Format10_11_11:
        return nf == NumberFormat::Float;
    case DataFormat::Format32:
    case DataFormat::Format32_32:
    case DataFormat::Format32_32_32:
    case DataFormat::Format32_32_32_32:
        return nf == NumberFormat::Uint || nf == NumberFormat::Sint || nf == NumberFormat::Float;
    // Format11_11_10 and Format10_10_10_2 end up here too, so they must be renamed to their
    // counterparts before this check, or their accesses would be dropped.
    default:
        return false;
    }
}

/// The lowered format, or nothing when the access has no host form (is_null
/// then tells whether the data format was 0).
std::optional<LoweredFormat> DeriveFormat(const IR::Inst& inst, const Info& info, bool& is_null) {
    is_null = false;
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    DataFormat data_fmt;
    NumberFormat raw_nf;
    std::array<CompSwizzle, 4> selects{CompSwizzle::Red, CompSwizzle::Green, CompSwizzle::Blue,
                                       CompSwizzle::Alpha};
    // A typed instruction brings its own format and keeps the identity selects. A data format of 0
    // in the flags means that format and selects both come from the V#.
    if (flags.data_format != 0) {
        data_fmt = static_cast<DataFormat>(flags.data_format);
        raw_nf = static_cast<NumberFormat>(flags.number_format);
    } else {
        // The handle has to be an immediate here, because it indexes info.buffers while the pass
        // runs.
        const u32 binding = inst.Arg(0).U32();
        const AmdGpu::Buffer sharp = info.buffers.at(binding).GetSharp(info);
        data_fmt = sharp.GetDataFmt();
        raw_nf = sharp.GetNumberFmt();
        const AmdGpu::CompMapping dst = sharp.DstSelect();
        selects = {dst.r, dst.g, dst.b, dst.a};
    }
    // Tested before the format is adjusted, so that is_null separates an empty binding from a
    // format that is present but unsupported. Only the log message in LowerBufferFormatInst
    // depends on the difference.
    if (data_fmt == DataFormat::FormatInvalid) {
        is_null = true;
        return std::nullopt;
    }
    switch (data_fmt) {
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32:
        // The sole value sits in channel 0, and a select of Alpha would pick up the 0.0 that fills
        // the absent channels. With selects {Zero, Zero, Zero, Alpha}, the last becomes Red: a
        // load puts the value into component 3, and a store takes channel 0 from component 3.
        for (CompSwizzle& s : selects) {
            if (s == CompSwizzle::Alpha) {
                s = CompSwizzle::Red;
            }
        }
        break;
    case DataFormat::Format11_11_10:
        // From here on the element counts as Format10_11_11, with the first and third selects
        // exchanged: {Red, Green, Blue, One} becomes {Blue, Green, Red, One}. The load and store
        // switches therefore need no case for this format.
        selects = {selects[2], selects[1], selects[0], selects[3]};
        data_fmt = DataFormat::Format10_11_11;
        break;
    case DataFormat::Format10_10_10_2:
        // All four selects are reversed, so {Red, Green, Blue, Alpha} becomes {Alpha, Blue, Green,
        // Red}. The right side is built in full before the assignment, so no entry is read after
        // being overwritten.
        selects = {selects[3], selects[2], selects[1], selects[0]};
        data_fmt = DataFormat::Format2_10_10_10;
        break;
    default:
        break;
    }

    // The default is the raw number format without a conversion; the switch changes only what the
    // unpacking and packing cannot do themselves.
    LoweredFormat format{data_fmt, raw_nf, selects, NumberConversion::None, 0};
    switch (raw_nf) {
    case NumberFormat::Unorm:
        // Narrower Unorm elements are scaled by the unpacking. A 32-bit one is moved as an integer
        // and scaled by the conversion; left as Unorm, it would fail HasHostForm and read as
        // zeros.
        if (Is32BitFormat(data_fmt)) {
            format.number_fmt = NumberFormat::Uint;
            format.conversion = NumberConversion::Uint32ToUnorm;
        }
        break;
    case NumberFormat::Snorm:
    case NumberFormat::Uint:
    case NumberFormat::Sint:
        break;
    case NumberFormat::Uscaled:
        // A scaled format holds an integer that the shader sees as a float of the same value: the
        // byte 200 reads as 200.0, not as 200/255. Hence an integer unpack followed by a
        // conversion.
        format.number_fmt = NumberFormat::Uint;
        format.conversion = NumberConversion::UintToUscaled;
        break;
    case NumberFormat::Sscaled:
        format.number_fmt = NumberFormat::Sint;
        format.conversion = NumberConversion::SintToSscaled;
        break;
    case NumberFormat::SnormNz:
        format.number_fmt = NumberFormat::Sint;
        if (data_fmt == DataFormat::Format8 || data_fmt == DataFormat::Format8_8 ||
            data_fmt == DataFormat::Format8_8_8_8) {
            format.conversion = NumberConversion::Sint8ToSnormNz;
        } else if (data_fmt == DataFormat::Format16 || data_fmt == DataFormat::Format16_16 ||
                   data_fmt == DataFormat::Format16_16_16_16) {
            format.conversion = NumberConversion::Sint16ToSnormNz;
        }
        break;
    case NumberFormat::Float:
        // HasHostForm refuses Float for 8-bit elements, so a single byte is passed on as an
        // unsigned integer instead. Format8_8 and Format8_8_8_8 get no such treatment and are
        // refused.
        if (data_fmt == DataFormat::Format8) {
            format.number_fmt = NumberFormat::Uint;
        }
        break;
    default:
        return std::nullopt;
    }
    // This looks at the adjusted pair, not at raw_nf: Uscaled on Format10_11_11 has become Uint by
    // now and is refused, because that element only unpacks as Float.
    if (!HasHostForm(format.data_fmt, format.number_fmt)) {
        return std::nullopt;
    }
    format.component_count = AmdGpu::NumComponents(format.data_fmt);
    return format;
}

/// The index of a select in the concatenation (0.0, 1.0, 0.0, 0.0, value).
size_t ShuffleIndex(CompSwizzle select) {
    switch (select) {
    case CompSwizzle::One:
        return 1;
    case CompSwizzle::Red:
    case CompSwizzle::Green:
    case CompSwizzle::Blue:
    case CompSwizzle::Alpha:
        // Works because Red to Alpha are numbered 4 to 7, exactly the places of the value's
        // components behind the four constants. A different numbering would need a table here.
        return static_cast<size_t>(select);
    default:
        return 0; // Zero and the selects without a component
    }
}

// The first operand of the shuffles in both directions. Its length of four makes the second
// operand start at index 4; index 0 supplies 0.0 and index 1 supplies 1.0, while the last two
// entries are padding.
IR::Value ConstantPrefix(IREmitter& ir) {
    return ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(1.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
}

// Loads the element with a raw access, unpacks it, converts the channels present, pads to four and
// applies the selects. Format8_8 with selects {Red, Green, Zero, One} gives components (r, g, 0.0,
// 0.0) and shuffle indices {4, 5, 0, 1}, so the result is (r, g, 0.0, 1.0). Conversion comes
// before the shuffle, so the constants of the prefix are never converted.
IR::Value LoadBufferFormat(IREmitter& ir, const IR::Inst& inst, const LoweredFormat& format) {
    const IR::Value handle = inst.Arg(0);
    const IR::Value address = inst.Arg(1);
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    const NumberFormat nf = format.number_fmt;
    IR::Value raw;
    switch (format.data_fmt) {
    case DataFormat::Format8: {
        // The byte is widened with zeros only to suit the four-way unpack; component 0 is the
        // element, and the other three are dropped.
        const IR::U32 word{ir.UConvert(32, ir.LoadBufferU8(handle, address, flags))};
        raw = ir.CompositeExtract(ir.Unpack4x8(nf, word), 0);
        break;
    }
    case DataFormat::Format16: {
        const IR::U32 word{ir.UConvert(32, ir.LoadBufferU16(handle, address, flags))};
        raw = ir.CompositeExtract(ir.Unpack2x16(nf, word), 0);
        break;
    }
    case DataFormat::Format8_8: {
        const IR::U32 word{ir.UConvert(32, ir.LoadBufferU16(handle, address, flags))};
        const IR::Value all = ir.Unpack4x8(nf, word);
        raw = ir.CompositeConstruct(ir.CompositeExtract(all, 0), ir.CompositeExtract(all, 1));
        break;
    }
    case DataFormat::Format16_16:
        raw = ir.Unpack2x16(nf, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
        break;
    case DataFormat::Format10_11_11:
        raw = ir.Unpack10_11_11(nf, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
        break;
    case DataFormat::Format2_10_10_10:
        raw = ir.Unpack2_10_10_10(nf, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
        break;
    case DataFormat::Format8_8_8_8:
        raw = ir.Unpack4x8(nf, IR::U32{ir.LoadBufferU32(1, handle, address, flags)});
        break;
    case DataFormat::Format16_16_16_16: {
        // The first dword holds channels 0 and 1, the second channels 2 and 3.
        const IR::Value words = ir.LoadBufferU32(2, handle, address, flags);
        const IR::Value lo = ir.Unpack2x16(nf, IR::U32{ir.CompositeExtract(words, 0)});
        const IR::Value hi = ir.Unpack2x16(nf, IR::U32{ir.CompositeExtract(words, 1)});
        raw = ir.CompositeConstruct(ir.CompositeExtract(lo, 0), ir.CompositeExtract(lo, 1),
                                    ir.CompositeExtract(hi, 0), ir.CompositeExtract(hi, 1));
        break;
    }
    default: // the 32-bit formats
        // HasHostForm lets only the 32-bit formats get this far. The number format is not passed
        // on: Uint, Sint and Float elements all travel as dwords typed F32, and only the
        // conversion below may change them.
        raw = ir.LoadBufferF32(static_cast<int>(format.component_count), handle, address, flags);
        break;
    }
    std::array<IR::Value, 4> components;
    for (u32 i = 0; i < 4; ++i) {
        if (i < format.component_count) {
            // With one component raw is a scalar, so there is nothing to extract from.
            const IR::F32 c{format.component_count == 1 ? raw : ir.CompositeExtract(raw, i)};
            components[i] = IR::ApplyReadNumberConversion(ir, c, format.conversion);
        } else {
            // An absent Alpha is 0.0 as well; a 1.0 comes only from a select of One.
            components[i] = ir.Imm32(0.0f);
        }
    }
    const IR::Value value =
        ir.CompositeConstruct(components[0], components[1], components[2], components[3]);
    return ir.CompositeShuffle(ConstantPrefix(ir), value, ShuffleIndex(format.selects[0]),
                               ShuffleIndex(format.selects[1]), ShuffleIndex(format.selects[2]),
                               ShuffleIndex(format.selects[3]));
}

// The load run backwards: selects are inverted to bring the shader's components into memory order,
// then each channel is converted, packed and written with an access of the element's exact width.
void StoreBufferFormat(IREmitter& ir, const IR::Inst& inst, const LoweredFormat& format) {
    const IR::Value handle = inst.Arg(0);
    const IR::Value address = inst.Arg(1);
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    const NumberFormat nf = format.number_fmt;

    // Channel c in memory takes the first component whose select names it.
    std::array<size_t, 4> inverse{};
    for (u32 channel = 0; channel < 4; ++channel) {
        const auto wanted = static_cast<CompSwizzle>(static_cast<u32>(CompSwizzle::Red) + channel);
        for (u32 j = 0; j < 4; ++j) {
            if (format.selects[j] == wanted) {
                // For selects {Blue, Green, Red, Alpha} the result is {6, 5, 4, 7}: channel 0
                // wants Red, found at j = 2. If two selects name the same channel, the lower j
                // wins. A channel nobody names keeps index 0 and is stored from the prefix's 0.0.
                inverse[channel] = 4 + j;
                break;
            }
        }
    }
    const IR::Value channels = ir.CompositeShuffle(ConstantPrefix(ir), inst.Arg(2), inverse[0],
                                                   inverse[1], inverse[2], inverse[3]);
    std::array<IR::Value, 4> c;
    // Entries of c beyond the element's channels stay empty, so each case below may use only as
    // many as its format has.
    for (u32 i = 0; i < format.component_count; ++i) {
        c[i] = IR::ApplyWriteNumberConversion(ir, IR::F32{ir.CompositeExtract(channels, i)},
                                              format.conversion);
    }
    const IR::Value zero = ir.Imm32(0.0f);
    switch (format.data_fmt) {
    case DataFormat::Format8: {
        // The element lands in the low byte of the packed dword. Narrowing to 8 bits keeps the
        // store from overwriting the three bytes behind it.
        const IR::U32 packed = ir.Pack4x8(nf, ir.CompositeConstruct(c[0], zero, zero, zero));
        ir.StoreBufferU8(handle, address, IR::U8{ir.UConvert(8, packed)}, flags);
        break;
    }
    case DataFormat::Format16: {
        const IR::U32 packed = ir.Pack2x16(nf, ir.CompositeConstruct(c[0], zero));
        ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, packed)}, flags);
        break;
    }
    case DataFormat::Format8_8: {
        const IR::U32 packed = ir.Pack4x8(nf, ir.CompositeConstruct(c[0], c[1], zero, zero));
        ir.StoreBufferU16(handle, address, IR::U16{ir.UConvert(16, packed)}, flags);
        break;
    }
    case DataFormat::Format16_16:
        ir.StoreBufferU32(1, handle, address, ir.Pack2x16(nf, ir.CompositeConstruct(c[0], c[1])),
                          flags);
        break;
    case DataFormat::Format10_11_11:
        ir.StoreBufferU32(1, handle, address,
                          ir.Pack10_11_11(nf, ir.CompositeConstruct(c[0], c[1], c[2])), flags);
        break;
    case DataFormat::Format2_10_10_10:
        ir.StoreBufferU32(1, handle, address,
                          ir.Pack2_10_10_10(nf, ir.CompositeConstruct(c[0], c[1], c[2], c[3])),
                          flags);
        break;
    case DataFormat::Format8_8_8_8:
        ir.StoreBufferU32(1, handle, address,
                          ir.Pack4x8(nf, ir.CompositeConstruct(c[0], c[1], c[2], c[3])), flags);
        break;
    case DataFormat::Format16_16_16_16: {
        const IR::U32 lo = ir.Pack2x16(nf, ir.CompositeConstruct(c[0], c[1]));
        const IR::U32 hi = ir.Pack2x16(nf, ir.CompositeConstruct(c[2], c[3]));
        ir.StoreBufferU32(2, handle, address, ir.CompositeConstruct(lo, hi), flags);
        break;
    }
    default: { // the 32-bit formats
        const u32 n = format.component_count;
        const IR::Value data = n == 1   ? c[0]
                               : n == 2 ? ir.CompositeConstruct(c[0], c[1])
                               : n == 3 ? ir.CompositeConstruct(c[0], c[1], c[2])
                                        : ir.CompositeConstruct(c[0], c[1], c[2], c[3]);
        ir.StoreBufferF32(static_cast<int>(n), handle, address, data, flags);
        break;
    }
    }
}

// Lowers one formatted access. Whatever the outcome, the instruction is finished afterwards: a
// load has its uses redirected, and a store, which has no result, is invalidated.
void LowerBufferFormatInst(IR::Block& block, IR::Inst& inst, const Info& info) {
    const bool is_load = inst.GetOpcode() == IR::Opcode::LoadBufferFormatF32;
    // New instructions go in front of inst, so its operands are available to them and the caller's
    // walk, which continues behind inst, does not meet them.
    IREmitter ir{block, block.Instructions().iterator_to(inst)};
    bool is_null = false;
    const std::optional<LoweredFormat> format = DeriveFormat(inst, info, is_null);
    if (!format) {
        if (is_null) {
            LOG_WARNING("Render.Recompiler", "Skipping lowering for null buffer sharp");
        } else {
            LOG_WARNING("Render.Recompiler",
                        "Buffer format without a host form, treated as a null buffer sharp");
        }
        if (is_load) {
            // The selects are not applied here, so even a component selected as One reads 0.0.
            const IR::Value zero = ir.Imm32(0.0f);
            inst.ReplaceUsesWith(ir.CompositeConstruct(zero, zero, zero, zero));
        } else {
            inst.Invalidate();
        }
        return;
    }
    if (is_load) {
        inst.ReplaceUsesWith(LoadBufferFormat(ir, inst, *format));
    } else {
        StoreBufferFormat(ir, inst, *format);
        inst.Invalidate();
    }
}

} // namespace

void LowerBufferFormatToRaw(IR::Program& program) {
    // A quick way out for programs without formatted accesses. The answer is only a "may", so the
    // loop still tests each opcode.
    if (!IR::MayHaveOpcode(program,
                           {IR::Opcode::LoadBufferFormatF32, IR::Opcode::StoreBufferFormatF32})) {
        return;
    }
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            const IR::Opcode op = inst.GetOpcode();
            if (op == IR::Opcode::LoadBufferFormatF32 || op == IR::Opcode::StoreBufferFormatF32) {
                LowerBufferFormatInst(*block, inst, program.info);
            }
        }
    }
}

} // namespace Shader::Optimization
