// Fragment attribute interpolation (VINTRP encoding). GCN interpolates in
// two steps from the barycentric coordinates the hardware preloads into
// VGPRs; here the device interpolates instead, with the qualifier that the
// barycentric register names, unless the profile asks for interpolation in
// the shader from the three vertex values. Each handler that reads a
// parameter records how the back end declares that input.

#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Gcn {

namespace {

using IR::IREmitter;

// One row of a lookup from a preloaded barycentric attribute to the two qualifiers an input needs
// to be interpolated the same way by the device.
struct BarycentricQualifiers {
    IR::Attribute attribute;
    Qualifier type;
    Qualifier sampling;
};

// V_INTERP_P2_F32 searches this table linearly and fails the shader when no row matches, so a
// barycentric attribute that vgpr_to_interp can hold needs a row here. The pull model row gets the
// same qualifiers as plain smooth.
constexpr BarycentricQualifiers kBarycentricQualifiers[] = {
    {IR::Attribute::BaryCoordNoPersp, Qualifier::NoPerspective, Qualifier::None},
    {IR::Attribute::BaryCoordNoPerspCentroid, Qualifier::NoPerspective, Qualifier::Centroid},
    {IR::Attribute::BaryCoordNoPerspSample, Qualifier::NoPerspective, Qualifier::Sample},
    {IR::Attribute::BaryCoordSmooth, Qualifier::Smooth, Qualifier::None},
    {IR::Attribute::BaryCoordSmoothCentroid, Qualifier::Smooth, Qualifier::Centroid},
    {IR::Attribute::BaryCoordSmoothSample, Qualifier::Smooth, Qualifier::Sample},
    {IR::Attribute::BaryCoordPullModel, Qualifier::Smooth, Qualifier::None},
};

} // namespace

// The outer index is the two-bit default_value of the input, the inner one the channel:
// default_value 1 with channel 3 gives 1.0, and its other channels give 0.0.
const std::array<std::array<f32, 4>, 4> DefaultValTable{{
    {0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
}};

void Translator::EmitVectorInterpolation(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_INTERP_P1_F32:
        return V_INTERP_P1_F32(inst);
    case Opcode::V_INTERP_P2_F32:
        return V_INTERP_P2_F32(inst);
    case Opcode::V_INTERP_MOV_F32:
        return V_INTERP_MOV_F32(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// First half of manual interpolation: leaves P0 + I * (P1 - P0) in the destination for
// V_INTERP_P2_F32 to finish. With P0 = 2, P1 = 6 and I = 0.25 it writes 3.
void Translator::V_INTERP_P1_F32(const GcnInst& inst) {
    if (profile.needs_manual_interpolation == 0) {
        // The second step reads the whole interpolated value.
        return;
    }
    const u32 attr = inst.control.vintrp.attr;
    const u32 comp = inst.control.vintrp.attr_chan;
    const PsInput& input = runtime_info.hw_info.fs_info.inputs[attr];
    if ((input.use_default != 0) != (input.flat != 0)) {
        // A default value, or a flat one that the second step reads.
        return;
    }
    const IR::Attribute param = IR::Attribute::Param0 + static_cast<s64>(attr);
    const IR::F32 p0 = ir.GetAttribute(param, comp, 0);
    const IR::F32 p1 = ir.GetAttribute(param, comp, 1);
    const IR::F32 i = GetSrc<IR::F32>(inst.src[0]);
    SetDst(inst.dst[0], IR::F32{ir.FPFma(IR::F32{ir.FPSub(p1, p0)}, i, p0)});
}

// Produces the final value in one of four ways, tested in this order: a constant default, a flat
// read, the second half of manual interpolation, or a read that the device has already
// interpolated.
void Translator::V_INTERP_P2_F32(const GcnInst& inst) {
    const u32 attr = inst.control.vintrp.attr;
    const u32 comp = inst.control.vintrp.attr_chan;
    const PsInput& input = runtime_info.hw_info.fs_info.inputs[attr];
    Interpolation& record = info.fs_interpolation[attr];
    const IR::Attribute param = IR::Attribute::Param0 + static_cast<s64>(attr);
    if (input.use_default != 0 && input.flat == 0) {
        // No input is read here, so the interpolation record is left untouched.
        SetDst(inst.dst[0], IREmitter::Imm32(DefaultValTable[input.default_value & 3][comp]));
        return;
    }
    if (input.flat != 0) {
        // A flat parameter is the provoking vertex's value whatever the
        // coordinates; the first step of the pair emitted nothing for it.
        record.type = Qualifier::Flat;
        SetDst(inst.dst[0], ir.GetAttribute(param, comp, 0));
        return;
    }
    // Only parameters that are neither flat nor defaulted get this far, and for those the first
    // step has emitted its partial sum.
    if (profile.needs_manual_interpolation != 0) {
        const IR::F32 p0 = ir.GetAttribute(param, comp, 0);
        const IR::F32 p2 = ir.GetAttribute(param, comp, 2);
        const IR::F32 j = GetSrc<IR::F32>(inst.src[0]);
        // The destination is also an operand: it holds the partial sum of the first step, so both
        // instructions must name the same register. Continuing with a partial sum of 3, P0 = 2, P2
        // = 10 and J = 0.5, the result is 3 + 0.5 * 8 = 7.
        const IR::F32 d = GetSrc<IR::F32>(inst.dst[0]);
        SetDst(inst.dst[0], IR::F32{ir.FPFma(IR::F32{ir.FPSub(p2, p0)}, j, d)});
        record.type = Qualifier::PerVertex;
        return;
    }
    const u32 vgpr = inst.src[0].code;
    // The register number indexes the table of preloaded coordinates, so it is bounded before the
    // lookup below.
    if (vgpr >= vgpr_to_interp.size()) {
        throw UntranslatableShader("V_INTERP_P2_F32 reads its coordinate from v{}, past v15",
                                   vgpr);
    }
    // The coordinate's value is not used on this path. Which register it sits in tells which
    // barycentric mode the shader chose, and that alone decides the qualifiers.
    const IR::Attribute bary = vgpr_to_interp[vgpr];
    for (const BarycentricQualifiers& row : kBarycentricQualifiers) {
        if (row.attribute == bary) {
            record.type = row.type;
            record.sampling = row.sampling;
            SetDst(inst.dst[0], ir.GetAttribute(param, comp, 0));
            return;
        }
    }
    throw UntranslatableShader("Unreachable code!\nUnhandled barycentric attribute {}",
                               IR::NameOf(bary));
}

// Reads a parameter without interpolating it. Selector 0 asks for P1 - P0, 1 for P2 - P0 and 2 for
// P0 itself.
void Translator::V_INTERP_MOV_F32(const GcnInst& inst) {
    const u32 attr = inst.control.vintrp.attr;
    const u32 comp = inst.control.vintrp.attr_chan;
    const u32 selector = inst.src[0].code;
    const PsInput& input = runtime_info.hw_info.fs_info.inputs[attr];
    Interpolation& record = info.fs_interpolation[attr];
    const IR::Attribute param = IR::Attribute::Param0 + static_cast<s64>(attr);
    if (selector >= 3) {
        throw UntranslatableShader("Invalid V_INTERP_MOV_F32 selector {}", selector);
    }
    const bool per_vertex = profile.support_explicit_vertex_parameter != 0 ||
                            profile.support_fragment_barycentric != 0;
    // P0 can be had from a flat input on a device without per-vertex access, but the two
    // differences of a parameter that is not flat need the other vertices, so the shader is
    // refused.
    if (selector != 2 && input.flat == 0 && !per_vertex) {
        throw UntranslatableShader(
            "V_INTERP_MOV_F32 reads vertex {} of parameter {}, which the device cannot give",
            selector == 0 ? 1 : 2, attr);
    }
    IR::F32 value;
    if (per_vertex) {
        record.type = Qualifier::PerVertex;
        // Turns the selector into a vertex index: 0 becomes 1, 1 becomes 2 and 2 becomes 0.
        value = ir.GetAttribute(param, comp, (selector + 1) % 3);
        if (selector != 2 && !(input.use_default != 0 && input.flat != 0)) {
            value = IR::F32{ir.FPSub(value, ir.GetAttribute(param, comp, 0))};
        }
    } else {
        record.type = Qualifier::Flat;
        value = ir.GetAttribute(param, comp, 0);
    }
    SetDst(inst.dst[0], value);
}

} // namespace Shader::Gcn
