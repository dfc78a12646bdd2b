// The plain rounding instructions and the probe of the device's own 64-bit
// ones: every operation of every input, written with the instruction the
// float unit emits on a device that rounds right.

#include "shader_recompiler/backend/spirv/emit_spirv_rounding.h"

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/builder/module.h"

namespace Shader::Backend::SPIRV {

using Spirv::Id;

// Maps each rounding operation to its instruction and builds a compute module around that mapping.
// The probe declares two storage buffers of doubles, loads one input per invocation and passes it
// to PlainRounding once for each operation, so it tests the very instructions that function gives
// its other callers. The results form one run of `count` doubles per operation, followed by the
// mark.
Id PlainRounding(Spirv::Module& module, Id type, RoundingOp op, Id value) {
    switch (op) {
    case RoundingOp::Trunc:
        return module.OpTrunc(type, value);
    case RoundingOp::RoundEven:
        return module.OpRoundEven(type, value);
    case RoundingOp::Floor:
        return module.OpFloor(type, value);
    case RoundingOp::Ceil:
        return module.OpCeil(type, value);
    case RoundingOp::Fract:
        return module.OpFract(type, value);
    }
    // Each named operation has returned by now, so only a value outside the enumeration gets here.
    // The probe casts its loop counter to RoundingOp, so kRoundingOpCount must match the number of
    // cases.
    UNREACHABLE_MSG("Rounding operation {}", static_cast<u32>(op));
}

std::vector<u32> EmitF64RoundingProbe(u32 count, bool preserve, u32 mark) {
    using spv::Decoration;
    using spv::StorageClass;
    Spirv::Module m{0x00010600};
    m.AddCapability(spv::Capability::Shader);
    m.AddCapability(spv::Capability::Float64);
    // The capability only permits the mode; the execution mode further down switches it on for
    // 64-bit floats. The two conditions must stay the same.
    if (preserve) {
        m.AddCapability(spv::Capability::SignedZeroInfNanPreserve);
    }
    m.SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);

    const Id void_type = m.Name(m.OpTypeVoid(), "void_id");
    const Id u32_type = m.Name(m.OpTypeInt(32, 0), "u32_id");
    const Id f64_type = m.Name(m.OpTypeFloat(64), "f64_id");
    // The stride is a decoration of the array type itself, hence a type of its own. Eight bytes
    // pack the doubles tightly.
    const Id doubles = m.DistinctTypeRuntimeArray(f64_type);
    m.Decorate(doubles, Decoration::ArrayStride, {8});
    const Id block = m.DistinctTypeStruct({doubles});
    m.Decorate(block, Decoration::Block);
    m.MemberDecorate(block, 0, Decoration::Offset, {0});
    m.Name(block, "Doubles");
    const Id block_pointer = m.OpTypePointer(StorageClass::StorageBuffer, block);
    const Id element_pointer = m.OpTypePointer(StorageClass::StorageBuffer, f64_type);
    const auto buffer = [&](u32 binding, const char* name) {
        const Id variable = m.AddGlobalVariable(block_pointer, StorageClass::StorageBuffer);
        m.Decorate(variable, Decoration::DescriptorSet, {0});
        m.Decorate(variable, Decoration::Binding, {binding});
        return m.Name(variable, name);
    };
    const Id inputs = buffer(0, "inputs");
    const Id results = buffer(1, "results");
    const Id index_variable =
        m.AddGlobalVariable(m.OpTypePointer(StorageClass::Input, u32_type), StorageClass::Input);
    m.Decorate(index_variable, Decoration::BuiltIn, {static_cast<u32>(spv::BuiltIn::LocalInvocationIndex)});
    m.Name(index_variable, "gl_LocalInvocationIndex");

    const Id main = m.Name(m.OpFunction(void_type, spv::FunctionControlMask::MaskNone,
                                        m.OpTypeFunction(void_type)),
                           "main");
    // From SPIR-V 1.4 on, the interface lists every global variable the entry point uses, storage
    // buffers included.
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main",
                    {inputs, results, index_variable});
    // With y and z at 1, the local invocation index runs from 0 to count - 1, one value for each
    // input.
    m.AddExecutionMode(main, spv::ExecutionMode::LocalSize, {count, 1, 1});
    if (preserve) {
        m.AddExecutionMode(main, spv::ExecutionMode::SignedZeroInfNanPreserve, {64});
    }
    m.AddLabel();
    const Id zero = m.Constant(u32_type, 0u);
    const Id index = m.OpLoad(u32_type, index_variable);
    const Id value = m.OpLoad(f64_type, m.OpAccessChain(element_pointer, inputs, {zero, index}));
    for (u32 k = 0; k < kRoundingOpCount; ++k) {
        const Id rounded = PlainRounding(m, f64_type, static_cast<RoundingOp>(k), value);
        // With a count of 16, operation 2 of input 3 goes to double 2 * 16 + 3 = 35.
        const Id slot = m.OpIAdd(u32_type, m.Constant(u32_type, k * count), index);
        m.OpStore(m.OpAccessChain(element_pointer, results, {zero, slot}), rounded);
    }
    // The mark follows the last run, at double 80 for a count of 16, so the result buffer must
    // hold 5 * count + 1 doubles. A double represents every u32 exactly.
    m.OpStore(m.OpAccessChain(element_pointer, results,
                              {zero, m.Constant(u32_type, kRoundingOpCount * count)}),
              m.Constant(f64_type, static_cast<f64>(mark)));
    m.OpReturn();
    m.OpFunctionEnd();
    return m.Assemble();
}

} // namespace Shader::Backend::SPIRV
