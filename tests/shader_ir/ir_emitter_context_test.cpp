// The emitter's immediates, selection, conditions, registers, flags,
// attributes, shared and buffer memory, and lane operations.

#include <bit>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/emitter_harness.h"
#include "shader_ir/signature_check.h"

namespace {

using namespace Shader::IR;
using QmTest::E;
using QmTest::EmitCase;
using QmTest::EmitTable;
using QmTest::EmitterHarness;
using QmTest::I;
using QmTest::Method;
using QmTest::MethodWith;
using QmTest::One;
using QmTest::S;
using H = EmitterHarness;

// Lambdas that wrap a void emitter method return this empty Value, because each case callable has
// to hand back a Value. Their rows pair it with Type::Void. It has static storage duration, so the
// lambdas use it without a capture.
const Value None{};

// Low and high bits set, so both halves of the flags word are checked.
constexpr BufferInstInfo kInfo{
    .index_enabled = 1, .imm_offset = 0x2A5, .glc = 1, .sharp_source = 1, .flatbuf_off_dw = 0x1234};
// With the positions checked in FlagRecordsKeepTheirBitPositions this is 0x1234000001008A95:
// index_enabled gives 1, 0x2A5 << 2 gives 0xA94, glc gives 0x8000, sharp_source gives 0x1000000
// and 0x1234 sits at bit 48. The number is derived from kInfo, so editing kInfo changes the
// expected flags of all the buffer cases together.
const u64 kInfoBits = std::bit_cast<u64>(kInfo);

// Wraps a scalar register number as the operand an instruction should carry. Register numbers
// travel as immediate arguments of the register opcodes, so the tables compare them through
// I(Reg(n)).
Value Reg(u32 n) {
    return Value{ScalarReg{n}};
}
// Same as Reg for vector registers. The two wrap different types, so a row that expects I(VReg(7))
// states the register file as well as the number.
Value VReg(u32 n) {
    return Value{VectorReg{n}};
}
// The u32 parameter fixes the immediate's type. Imm(1) is a 32-bit integer operand, whereas rows
// that expect a boolean constant write Value{true} or Value{false}.
Value Imm(u32 v) {
    return Value{v};
}

// Select, BitCast and CompositeConstruct take their opcode from the operand or template types, so
// each gets a row per type. BitCast from U1 to U32 is the odd one: it becomes SelectU32 on the
// condition with 1 and 0, so true gives 1 and false gives 0. Pairing two U32x2 or F32x2 operands
// yields a four-element type, not a nested pair.
std::vector<EmitCase> SelectionCases() {
    // The cast names the two-operand form of CompositeConstruct. A bare member pointer to an
    // overloaded name has no single type, so a template helper such as Method could not deduce its
    // signature from it.
    const auto construct2 = static_cast<Value (IREmitter::*)(const Value&, const Value&)>(
        &IREmitter::CompositeConstruct);
    // In a Method row the operand list serves twice: it lists the sources passed to the call and
    // the arguments expected on the instruction, in the same order. The index in S tells apart
    // sources of one type. Select_U1 needs 0, 1 and 2 because its condition and both values are
    // U1; the other Select rows number just the two values.
    return {
        Method("Select_U1", &IREmitter::Select, {S(Type::U1, 0), S(Type::U1, 1), S(Type::U1, 2)},
               Opcode::SelectU1, Type::U1),
        Method("Select_U32", &IREmitter::Select, {S(Type::U1), S(Type::U32, 0), S(Type::U32, 1)},
               Opcode::SelectU32, Type::U32),
        Method("Select_U64", &IREmitter::Select, {S(Type::U1), S(Type::U64, 0), S(Type::U64, 1)},
               Opcode::SelectU64, Type::U64),
        Method("Select_F32", &IREmitter::Select, {S(Type::U1), S(Type::F32, 0), S(Type::F32, 1)},
               Opcode::SelectF32, Type::F32),
        One(
            "BitCast_U32_U1", [](H& h) { return Value{h.ir.BitCast<U32, U1>(h.u1())}; },
            Opcode::SelectU32, {S(Type::U1), I(Imm(1)), I(Imm(0))}, Type::U32),
        Method("BitCast_U32_F32", &IREmitter::BitCast<U32, F32>, {S(Type::F32)},
               Opcode::BitCastU32F32, Type::U32),
        Method("BitCast_F32_U32", &IREmitter::BitCast<F32, U32>, {S(Type::U32)},
               Opcode::BitCastF32U32, Type::F32),
        Method("BitCast_U16_F16", &IREmitter::BitCast<U16, F16>, {S(Type::F16)},
               Opcode::BitCastU16F16, Type::U16),
        Method("BitCast_F16_U16", &IREmitter::BitCast<F16, U16>, {S(Type::U16)},
               Opcode::BitCastF16U16, Type::F16),
        Method("ConditionRef", &IREmitter::ConditionRef, {S(Type::U1)}, Opcode::ConditionRef,
               Type::U1),
        Method("LogicalNot", &IREmitter::LogicalNot, {S(Type::U1)}, Opcode::LogicalNot, Type::U1),
        Method("InverseBallot", &IREmitter::InverseBallot, {S(Type::U64)}, Opcode::InverseBallot,
               Type::U1),
        Method("PackUint2x32", &IREmitter::PackUint2x32, {S(Type::U32x2)}, Opcode::PackUint2x32,
               Type::U64),
        // Two-element constructs, by element type.
        Method("CompositeConstruct2_U32", construct2, {S(Type::U32, 0), S(Type::U32, 1)},
               Opcode::CompositeConstructU32x2, Type::U32x2),
        Method("CompositeConstruct2_F32", construct2, {S(Type::F32, 0), S(Type::F32, 1)},
               Opcode::CompositeConstructF32x2, Type::F32x2),
        Method("CompositeConstruct2_U32x2", construct2, {S(Type::U32x2, 0), S(Type::U32x2, 1)},
               Opcode::CompositeConstructU32x2x2, Type::U32x4),
        Method("CompositeConstruct2_F32x2", construct2, {S(Type::F32x2, 0), S(Type::F32x2, 1)},
               Opcode::CompositeConstructF32x2x2, Type::F32x4),
    };
}

// Conditions expand into a read of the matching flag, and the "zero" forms add a LogicalNot to the
// sequence of the "non-zero" forms. The constant conditions read no flag.
std::vector<EmitCase> ConditionCases() {
    // Turns a condition into the callable a case needs. The inner lambda captures c by value
    // because it is stored in the table and runs after this call has returned, when a reference to
    // the parameter would dangle.
    const auto cond = [](Shader::IR::Condition c) {
        return [c](H& h) { return Value{h.ir.Condition(c)}; };
    };
    // The VCC test takes five instructions, and E(n) means the result of entry n in this list.
    // Entries 0 and 1 read the two 32-bit halves, entry 2 joins them in a U32x2 with the low half
    // first, entry 3 packs that into a U64, and entry 4 turns the U64 mask into the U1 result.
    const std::vector<QmTest::Expect> vcc = {
        {Opcode::GetVccLo, {}},
        {Opcode::GetVccHi, {}},
        {Opcode::CompositeConstructU32x2, {E(0), E(1)}},
        {Opcode::PackUint2x32, {E(2)}},
        {Opcode::InverseBallot, {E(3)}},
    };
    // Vccz is the Vccnz sequence plus one negation, so the list is copied and extended. E(4) names
    // the InverseBallot, the last of the five entries in vcc. If an instruction is added to or
    // removed from vcc, this index has to move with it.
    std::vector<QmTest::Expect> vccz = vcc;
    vccz.push_back({Opcode::LogicalNot, {E(4)}});
    // The False and True rows have an empty instruction list, so they carry an extra field: the
    // immediate the call must return. The other rows give instructions and a result type and leave
    // that field out.
    return {
        {"Condition_False", cond(Shader::IR::Condition::False), {}, Type::U1, I(Value{false})},
        {"Condition_True", cond(Shader::IR::Condition::True), {}, Type::U1, I(Value{true})},
        {"Condition_Scc0",
         cond(Shader::IR::Condition::Scc0),
         {{Opcode::GetScc, {}}, {Opcode::LogicalNot, {E(0)}}},
         Type::U1},
        {"Condition_Scc1", cond(Shader::IR::Condition::Scc1), {{Opcode::GetScc, {}}}, Type::U1},
        {"Condition_Vccz", cond(Shader::IR::Condition::Vccz), vccz, Type::U1},
        {"Condition_Vccnz", cond(Shader::IR::Condition::Vccnz), vcc, Type::U1},
        {"Condition_Execz",
         cond(Shader::IR::Condition::Execz),
         {{Opcode::GetExec, {}}, {Opcode::LogicalNot, {E(0)}}},
         Type::U1},
        {"Condition_Execnz",
         cond(Shader::IR::Condition::Execnz),
         {{Opcode::GetExec, {}}},
         Type::U1},
    };
}

// Register opcodes carry 32-bit integers, so the F32 forms need a bit cast: after the read for a
// get, before the write for a set. The rows pin that order through E(0), which is the register
// read in the first case and the cast in the second.
std::vector<EmitCase> MarkerAndRegisterCases() {
    // A virtual register carries its own type along with its number. GetVirtualReg has no template
    // argument, so the F32 result expected below comes from this Type::F32 field.
    const VirtualReg vf32{4, Type::F32};
    const VirtualReg vu64{5, Type::U64};
    // Discard has a conditional and an unconditional form under one name. These casts choose
    // between them, and the two rows expect different opcodes: DiscardCond with the U1 as its
    // argument, and Discard with none.
    const auto discard_if = static_cast<void (IREmitter::*)(const U1&)>(&IREmitter::Discard);
    const auto discard = static_cast<void (IREmitter::*)()>(&IREmitter::Discard);
    return {
        Method("Prologue", &IREmitter::Prologue, {}, Opcode::Prologue, Type::Void),
        Method("Epilogue", &IREmitter::Epilogue, {}, Opcode::Epilogue, Type::Void),
        Method("Discard", discard, {}, Opcode::Discard, Type::Void),
        Method("DiscardCond", discard_if, {S(Type::U1)}, Opcode::DiscardCond, Type::Void),
        Method("Barrier", &IREmitter::Barrier, {}, Opcode::Barrier, Type::Void),
        Method("WorkgroupMemoryBarrier", &IREmitter::WorkgroupMemoryBarrier, {},
               Opcode::WorkgroupMemoryBarrier, Type::Void),
        Method("DeviceMemoryBarrier", &IREmitter::DeviceMemoryBarrier, {},
               Opcode::DeviceMemoryBarrier, Type::Void),

        One(
            "GetUserData_103", [](H& h) { return Value{h.ir.GetUserData(ScalarReg{103})}; },
            Opcode::GetUserData, {I(Reg(103))}, Type::U32),
        One(
            "GetScalarReg_U32_103",
            [](H& h) { return Value{h.ir.GetScalarReg<U32>(ScalarReg{103})}; },
            Opcode::GetScalarRegister, {I(Reg(103))}, Type::U32),
        {"GetScalarReg_F32",
         [](H& h) { return Value{h.ir.GetScalarReg<F32>(ScalarReg{5})}; },
         {{Opcode::GetScalarRegister, {I(Reg(5))}}, {Opcode::BitCastF32U32, {E(0)}}},
         Type::F32},
        One(
            "GetVectorReg_U32_255",
            [](H& h) { return Value{h.ir.GetVectorReg<U32>(VectorReg{255})}; },
            Opcode::GetVectorRegister, {I(VReg(255))}, Type::U32),
        {"GetVectorReg_F32",
         [](H& h) { return Value{h.ir.GetVectorReg<F32>(VectorReg{9})}; },
         {{Opcode::GetVectorRegister, {I(VReg(9))}}, {Opcode::BitCastF32U32, {E(0)}}},
         Type::F32},
        One(
            "SetScalarReg_U32",
            [](H& h) {
                // The setter returns nothing, so a lambda calls it and returns None. The expected
                // arguments keep the call's order: the register as an immediate, then the source
                // value.
                h.ir.SetScalarReg(ScalarReg{3}, h.u32());
                return None;
            },
            Opcode::SetScalarRegister, {I(Reg(3)), S(Type::U32)}, Type::Void),
        {"SetScalarReg_F32",
         [](H& h) {
             // The float must be cast to U32 before the write, so the cast is entry 0 and the
             // register write takes E(0) in place of the F32 source.
             h.ir.SetScalarReg(ScalarReg{3}, h.f32());
             return None;
         },
         {{Opcode::BitCastU32F32, {S(Type::F32)}}, {Opcode::SetScalarRegister, {I(Reg(3)), E(0)}}},
         Type::Void},
        {"SetScalarReg_F32_immediate",
         [](H& h) {
             // A constant operand gets the same treatment as a computed one: the emitter still
             // makes a BitCastU32F32 whose argument is the immediate 1.5f, and does not fold it
             // into an integer constant.
             h.ir.SetScalarReg(ScalarReg{103}, h.ir.Imm32(1.5f));
             return None;
         },
         {{Opcode::BitCastU32F32, {I(Value{1.5f})}},
          {Opcode::SetScalarRegister, {I(Reg(103)), E(0)}}},
         Type::Void},
        One(
            "SetVectorReg_U32",
            [](H& h) {
                h.ir.SetVectorReg(VectorReg{255}, h.u32());
                return None;
            },
            Opcode::SetVectorRegister, {I(VReg(255)), S(Type::U32)}, Type::Void),
        {"SetVectorReg_F32",
         [](H& h) {
             // Vector registers follow the same rule as scalar ones: cast first, then write E(0)
             // as the stored value.
             h.ir.SetVectorReg(VectorReg{7}, h.f32());
             return None;
         },
         {{Opcode::BitCastU32F32, {S(Type::F32)}}, {Opcode::SetVectorRegister, {I(VReg(7)), E(0)}}},
         Type::Void},
        One(
            "GetVirtualReg", [vf32](H& h) { return h.ir.GetVirtualReg(vf32); },
            Opcode::GetVirtualRegister, {I(Value{vf32})}, Type::F32),
        One(
            "SetVirtualReg",
            [vu64](H& h) {
                // The stored value has the type the register declares, U64 here, and goes into the
                // instruction without any cast.
                h.ir.SetVirtualReg(vu64, h.u64());
                return None;
            },
            Opcode::SetVirtualRegister, {I(Value{vu64}), S(Type::U64)}, Type::Void),
        One(
            "GetGotoVariable", [](H& h) { return Value{h.ir.GetGotoVariable(9)}; },
            Opcode::GetGotoVariable, {I(Imm(9))}, Type::U1),
        One(
            "SetGotoVariable",
            [](H& h) {
                // The goto variable's id becomes a U32 immediate argument, ahead of the U1 that is
                // stored. The matching get takes the same id and yields a U1.
                h.ir.SetGotoVariable(9, h.u1());
                return None;
            },
            Opcode::SetGotoVariable, {I(Imm(9)), S(Type::U1)}, Type::Void),
        Method("GetScc", &IREmitter::GetScc, {}, Opcode::GetScc, Type::U1),
        Method("GetExec", &IREmitter::GetExec, {}, Opcode::GetExec, Type::U1),
        Method("GetVccLo", &IREmitter::GetVccLo, {}, Opcode::GetVccLo, Type::U32),
        Method("GetVccHi", &IREmitter::GetVccHi, {}, Opcode::GetVccHi, Type::U32),
        Method("GetM0", &IREmitter::GetM0, {}, Opcode::GetM0, Type::U32),
        Method("SetScc", &IREmitter::SetScc, {S(Type::U1)}, Opcode::SetScc, Type::Void),
        Method("SetExec", &IREmitter::SetExec, {S(Type::U1)}, Opcode::SetExec, Type::Void),
        Method("SetVccLo", &IREmitter::SetVccLo, {S(Type::U32)}, Opcode::SetVccLo, Type::Void),
        Method("SetVccHi", &IREmitter::SetVccHi, {S(Type::U32)}, Opcode::SetVccHi, Type::Void),
        Method("SetM0", &IREmitter::SetM0, {S(Type::U32)}, Opcode::SetM0, Type::Void),
    };
}

// Attribute and patch names go into the instruction as immediate operands of their own enum types,
// while the plain integers passed beside them become U32 immediates. The getter's name fixes the
// result type: GetAttribute gives F32, GetAttributeU1 gives U1 and GetAttributeU32 gives U32.
std::vector<EmitCase> AttributeCases() {
    // The constexpr lets the capture-free lambdas below use this value and the patch, since both
    // are constants when passed by value. The virtual registers in MarkerAndRegisterCases are
    // captured instead.
    constexpr Attribute param3 = static_cast<Attribute>(35);
    constexpr Patch generic = static_cast<Patch>(7);
    // Three sources of one type with different indices. If a method passed its arguments on in
    // another order, the operands would no longer match, which three identical sources could not
    // reveal.
    const std::vector<QmTest::Operand> abc = {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)};
    return {
        One(
            "GetAttribute", [](H& h) { return Value{h.ir.GetAttribute(param3, 2, 1)}; },
            Opcode::GetAttribute, {I(Value{param3}), I(Imm(2)), I(Imm(1))}, Type::F32),
        One(
            "GetAttributeU1",
            [](H& h) { return Value{h.ir.GetAttributeU1(Attribute::IsFrontFace, 0)}; },
            Opcode::GetAttributeU1, {I(Value{Attribute::IsFrontFace}), I(Imm(0))}, Type::U1),
        One(
            "GetAttributeU32",
            [](H& h) { return Value{h.ir.GetAttributeU32(Attribute::WorkgroupId, 2)}; },
            Opcode::GetAttributeU32, {I(Value{Attribute::WorkgroupId}), I(Imm(2))}, Type::U32),
        One(
            "SetAttribute",
            [](H& h) {
                // The value stands between the attribute and the trailing number, both in the call
                // and in the instruction. The 3 arrives as a U32 immediate.
                h.ir.SetAttribute(Attribute::Position0, h.f32(), 3);
                return None;
            },
            Opcode::SetAttribute, {I(Value{Attribute::Position0}), S(Type::F32), I(Imm(3))},
            Type::Void),
        One(
            "GetPatch", [](H& h) { return Value{h.ir.GetPatch(generic)}; }, Opcode::GetPatch,
            {I(Value{generic})}, Type::F32),
        One(
            "SetPatch",
            [](H& h) {
                h.ir.SetPatch(Patch::TessellationLodTop, h.f32());
                return None;
            },
            Opcode::SetPatch, {I(Value{Patch::TessellationLodTop}), S(Type::F32)}, Type::Void),
        Method("GetTessGenericAttribute", &IREmitter::GetTessGenericAttribute, abc,
               Opcode::GetTessGenericAttribute, Type::F32),
        Method("ReadTcsGenericOuputAttribute", &IREmitter::ReadTcsGenericOuputAttribute, abc,
               Opcode::ReadTcsGenericOuputAttribute, Type::F32),
        Method("SetTcsGenericAttribute", &IREmitter::SetTcsGenericAttribute,
               {S(Type::F32), S(Type::U32, 0), S(Type::U32, 1)}, Opcode::SetTcsGenericAttribute,
               Type::Void),
        Method("GetPcLo", &IREmitter::GetPcLo, {S(Type::U32)}, Opcode::GetPcLo, Type::U32),
    };
}

// The last number in these rows is the expected flags word, and the trailing bool of each call
// decides it: true gives 1, false gives 0. The width of the data picks the 16, 32 or 64-bit
// opcode. The address is a U32 in each row, even where the data is U64.
std::vector<EmitCase> SharedMemoryCases() {
    // Address first, then value. Both are U32 here, so the indices are what shows that the two
    // have not been swapped; in addr64 the types already differ.
    const std::vector<QmTest::Operand> addr32 = {S(Type::U32, 0), S(Type::U32, 1)};
    const std::vector<QmTest::Operand> addr64 = {S(Type::U32), S(Type::U64)};
    // LoadShared takes its width as a number, so 16, 32 and 64 select the opcode and the result
    // type. The 16-bit row passes true as the second argument, yet its instruction has just the
    // address as operand and a flags word of 0: that argument leaves no mark, and the last one
    // alone sets the flags.
    std::vector<EmitCase> cases = {
        One(
            "LoadShared_16", [](H& h) { return h.ir.LoadShared(16, true, h.u32(), false); },
            Opcode::LoadSharedU16, {S(Type::U32)}, Type::U16, 0),
        One(
            "LoadShared_32_gds", [](H& h) { return h.ir.LoadShared(32, false, h.u32(), true); },
            Opcode::LoadSharedU32, {S(Type::U32)}, Type::U32, 1),
        One(
            "LoadShared_64", [](H& h) { return h.ir.LoadShared(64, false, h.u32(), false); },
            Opcode::LoadSharedU64, {S(Type::U32)}, Type::U64, 0),
        One(
            "WriteShared_16_gds",
            [](H& h) {
                // WriteShared takes the value before the address, but the instruction stores the
                // address first. The expected list is therefore reversed compared with the call:
                // U32 address, then U16 value.
                h.ir.WriteShared(16, h.u16(), h.u32(), true);
                return None;
            },
            Opcode::WriteSharedU16, {S(Type::U32), S(Type::U16)}, Type::Void, 1),
        One(
            "WriteShared_32",
            [](H& h) {
                // Value and address are both U32 here, so the indices matter: source 1 is the
                // value, source 0 the address, and the instruction must hold 0 and then 1. If both
                // used index 0, a missing swap would go unnoticed.
                h.ir.WriteShared(32, h.u32(1), h.u32(0), false);
                return None;
            },
            Opcode::WriteSharedU32, {S(Type::U32, 0), S(Type::U32, 1)}, Type::Void, 0),
        One(
            "WriteShared_64",
            [](H& h) {
                // The 64-bit store keeps a 32-bit address, and again the instruction lists the
                // address ahead of the value.
                h.ir.WriteShared(64, h.u64(), h.u32(), false);
                return None;
            },
            Opcode::WriteSharedU64, {S(Type::U32), S(Type::U64)}, Type::Void, 0),
        MethodWith("SharedAtomicCmpSwap_32", &IREmitter::SharedAtomicCmpSwap,
                   {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)}, std::tuple{true},
                   Opcode::SharedAtomicCmpSwap32, Type::U32, 1),
        MethodWith("SharedAtomicCmpSwap_64", &IREmitter::SharedAtomicCmpSwap,
                   {S(Type::U32), S(Type::U64, 0), S(Type::U64, 1)}, std::tuple{false},
                   Opcode::SharedAtomicCmpSwap64, Type::U64, 0),
        MethodWith("SharedAtomicSwap", &IREmitter::SharedAtomicSwap,
                   {S(Type::U32, 0), S(Type::U32, 1)}, std::tuple{true},
                   Opcode::SharedAtomicSwap32, Type::U32, 1),
        MethodWith("SharedAtomicRSub", &IREmitter::SharedAtomicRSub,
                   {S(Type::U32, 0), S(Type::U32, 1)}, std::tuple{false},
                   Opcode::SharedAtomicRSub32, Type::U32, 0),
        MethodWith("SharedAtomicMskOr", &IREmitter::SharedAtomicMskOr,
                   {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)}, std::tuple{true},
                   Opcode::SharedAtomicMskOr32, Type::U32, 1),
        // The limit's width picks the opcode.
        MethodWith("SharedAtomicInc_U32", &IREmitter::SharedAtomicInc,
                   {S(Type::U32, 0), S(Type::U32, 1)}, std::tuple{true},
                   Opcode::SharedAtomicInc32, Type::U32, 1),
        MethodWith("SharedAtomicInc_U64", &IREmitter::SharedAtomicInc,
                   {S(Type::U32), S(Type::U64)}, std::tuple{false}, Opcode::SharedAtomicInc64,
                   Type::U64, 0),
        MethodWith("SharedAtomicDec_U32", &IREmitter::SharedAtomicDec,
                   {S(Type::U32, 0), S(Type::U32, 1)}, std::tuple{false},
                   Opcode::SharedAtomicDec32, Type::U32, 0),
        MethodWith("SharedAtomicDec_U64", &IREmitter::SharedAtomicDec,
                   {S(Type::U32), S(Type::U64)}, std::tuple{true}, Opcode::SharedAtomicDec64,
                   Type::U64, 1),
        // The value's width picks the opcode; the gds flag becomes the flags word.
        MethodWith("SharedAtomicIAdd_32", &IREmitter::SharedAtomicIAdd, addr32, std::tuple{false},
                   Opcode::SharedAtomicIAdd32, Type::U32, 0),
        MethodWith("SharedAtomicIAdd_64_gds", &IREmitter::SharedAtomicIAdd, addr64,
                   std::tuple{true}, Opcode::SharedAtomicIAdd64, Type::U64, 1),
        MethodWith("SharedAtomicISub_32_gds", &IREmitter::SharedAtomicISub, addr32,
                   std::tuple{true}, Opcode::SharedAtomicISub32, Type::U32, 1),
        MethodWith("SharedAtomicISub_64", &IREmitter::SharedAtomicISub, addr64, std::tuple{false},
                   Opcode::SharedAtomicISub64, Type::U64, 0),
        MethodWith("SharedAtomicAnd_32", &IREmitter::SharedAtomicAnd, addr32, std::tuple{false},
                   Opcode::SharedAtomicAnd32, Type::U32, 0),
        MethodWith("SharedAtomicAnd_64", &IREmitter::SharedAtomicAnd, addr64, std::tuple{false},
                   Opcode::SharedAtomicAnd64, Type::U64, 0),
        MethodWith("SharedAtomicOr_32", &IREmitter::SharedAtomicOr, addr32, std::tuple{false},
                   Opcode::SharedAtomicOr32, Type::U32, 0),
        MethodWith("SharedAtomicOr_64_gds", &IREmitter::SharedAtomicOr, addr64, std::tuple{true},
                   Opcode::SharedAtomicOr64, Type::U64, 1),
        MethodWith("SharedAtomicXor_32_gds", &IREmitter::SharedAtomicXor, addr32, std::tuple{true},
                   Opcode::SharedAtomicXor32, Type::U32, 1),
        MethodWith("SharedAtomicXor_64", &IREmitter::SharedAtomicXor, addr64, std::tuple{false},
                   Opcode::SharedAtomicXor64, Type::U64, 0),
    };
    // Minimum and maximum: the signedness flag, then the gds flag.
    const struct {
        const char* name;
        // The two bools are signedness and gds, in that order. Both have the same type, so the
        // compiler cannot catch a mix-up; the cases built from this table have to.
        U32U64 (IREmitter::*method)(const U32&, const U32U64&, bool, bool);
        // Used in two ways: it is passed to the method, and it tells which opcodes belong in the
        // row. A row with true must name the SMin or SMax opcodes, one with false the UMin or UMax
        // ones.
        bool is_signed;
        Opcode op32;
        Opcode op64;
    } minmax[] = {
        {"IMin_signed", &IREmitter::SharedAtomicIMin, true, Opcode::SharedAtomicSMin32,
         Opcode::SharedAtomicSMin64},
        {"IMin_unsigned", &IREmitter::SharedAtomicIMin, false, Opcode::SharedAtomicUMin32,
         Opcode::SharedAtomicUMin64},
        {"IMax_signed", &IREmitter::SharedAtomicIMax, true, Opcode::SharedAtomicSMax32,
         Opcode::SharedAtomicSMax64},
        {"IMax_unsigned", &IREmitter::SharedAtomicIMax, false, Opcode::SharedAtomicUMax32,
         Opcode::SharedAtomicUMax64},
    };
    // Four rows give eight cases, a 32-bit one with gds and a 64-bit one without. In each row one
    // of the two has differing bools, so a swap of signedness and gds would show. For IMin_signed
    // that is the 64-bit case: true and false must give SMin64 with flags 0, while swapped they
    // would ask for an unsigned minimum with flags 1.
    for (const auto& a : minmax) {
        // The explicit std::string is needed because two char pointers cannot be added. The first
        // row becomes SharedAtomicIMin_signed, and the width is appended below.
        const std::string name = std::string("SharedAtomic") + a.name;
        cases.push_back(MethodWith(name + "_32_gds", a.method, addr32,
                                   std::tuple{a.is_signed, true}, a.op32, Type::U32, 1));
        cases.push_back(MethodWith(name + "_64", a.method, addr64, std::tuple{a.is_signed, false},
                                   a.op64, Type::U64, 0));
    }
    return cases;
}

// Buffer operands: an opaque handle and a three-part address.
const auto kHandle = S(Type::Opaque);
// Lambdas that call the emitter themselves must pass h.Src(Type::Opaque) and h.Src(Type::U32x3),
// the same types at the default index, or their operands will not match these two.
const auto kAddress = S(Type::U32x3);

// Ten fixed rows are followed by sixteen built from the dword table. ReadConst takes a U32x2 and
// no info record, so it is a plain Method row; the others pass kInfo and expect its 64 bits
// unchanged in the flags word.
std::vector<EmitCase> BufferCases() {
    // MethodWith appends the contents of this tuple to the call after the source operands. The
    // record is not an operand of the instruction: it shows up as the flags word, kInfoBits.
    const auto info = std::tuple{kInfo};
    std::vector<EmitCase> cases = {
        Method("ReadConst", &IREmitter::ReadConst, {S(Type::U32x2), S(Type::U32)},
               Opcode::ReadConst, Type::U32),
        MethodWith("ReadConstBuffer", &IREmitter::ReadConstBuffer, {kHandle, S(Type::U32)}, info,
                   Opcode::ReadConstBuffer, Type::U32, kInfoBits),
        MethodWith("LoadBufferU8", &IREmitter::LoadBufferU8, {kHandle, kAddress}, info,
                   Opcode::LoadBufferU8, Type::U8, kInfoBits),
        MethodWith("LoadBufferU16", &IREmitter::LoadBufferU16, {kHandle, kAddress}, info,
                   Opcode::LoadBufferU16, Type::U16, kInfoBits),
        MethodWith("LoadBufferU64", &IREmitter::LoadBufferU64, {kHandle, kAddress}, info,
                   Opcode::LoadBufferU64, Type::U64, kInfoBits),
        MethodWith("LoadBufferFormat", &IREmitter::LoadBufferFormat, {kHandle, kAddress}, info,
                   Opcode::LoadBufferFormatF32, Type::F32x4, kInfoBits),
        MethodWith("StoreBufferU8", &IREmitter::StoreBufferU8, {kHandle, kAddress, S(Type::U8)},
                   info, Opcode::StoreBufferU8, Type::Void, kInfoBits),
        MethodWith("StoreBufferU16", &IREmitter::StoreBufferU16, {kHandle, kAddress, S(Type::U16)},
                   info, Opcode::StoreBufferU16, Type::Void, kInfoBits),
        MethodWith("StoreBufferU64", &IREmitter::StoreBufferU64, {kHandle, kAddress, S(Type::U64)},
                   info, Opcode::StoreBufferU64, Type::Void, kInfoBits),
        MethodWith("StoreBufferFormat", &IREmitter::StoreBufferFormat,
                   {kHandle, kAddress, S(Type::F32x4)}, info, Opcode::StoreBufferFormatF32,
                   Type::Void, kInfoBits),
    };
    // One to four dwords, loads and stores.
    const struct {
        // Passed to the emitter as a runtime count. It has to agree with the types in the row,
        // since the count alone picks the opcode for a load: 3 gives LoadBufferU32x3 with a U32x3
        // result, and 1 gives a plain scalar.
        int dwords;
        Opcode load_u32, load_f32, store_u32, store_f32;
        Type u32_type, f32_type;
    } counts[] = {
        {1, Opcode::LoadBufferU32, Opcode::LoadBufferF32, Opcode::StoreBufferU32,
         Opcode::StoreBufferF32, Type::U32, Type::F32},
        {2, Opcode::LoadBufferU32x2, Opcode::LoadBufferF32x2, Opcode::StoreBufferU32x2,
         Opcode::StoreBufferF32x2, Type::U32x2, Type::F32x2},
        {3, Opcode::LoadBufferU32x3, Opcode::LoadBufferF32x3, Opcode::StoreBufferU32x3,
         Opcode::StoreBufferF32x3, Type::U32x3, Type::F32x3},
        {4, Opcode::LoadBufferU32x4, Opcode::LoadBufferF32x4, Opcode::StoreBufferU32x4,
         Opcode::StoreBufferF32x4, Type::U32x4, Type::F32x4},
    };
    // Each row yields four cases: a load and a store, each as U32 and as F32. They are lambdas
    // because the count comes first in the call, ahead of the source operands.
    for (const auto& c : counts) {
        // The count and the two types are copied into locals so that the lambdas can capture them
        // by value. The counts array is local to this function and is gone when the cases run, so
        // a captured reference to c would dangle.
        const int n = c.dwords;
        const std::string suffix = "_" + std::to_string(n);
        const Type ut = c.u32_type;
        const Type ft = c.f32_type;
        cases.push_back(One(
            "LoadBufferU32" + suffix,
            [n](H& h) {
                // The count does not appear among the expected operands. It is used up in choosing
                // the opcode and result type, and the instruction keeps the handle and the
                // address.
                return h.ir.LoadBufferU32(n, h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo);
            },
            c.load_u32, {kHandle, kAddress}, ut, kInfoBits));
        cases.push_back(One(
            "LoadBufferF32" + suffix,
            [n](H& h) {
                return h.ir.LoadBufferF32(n, h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo);
            },
            c.load_f32, {kHandle, kAddress}, ft, kInfoBits));
        cases.push_back(One(
            "StoreBufferU32" + suffix,
            [n, ut](H& h) {
                // A store needs a value whose shape fits the count, so the type is captured with
                // n: for 2 the source is a U32x2, passed as one operand and not as two.
                h.ir.StoreBufferU32(n, h.Src(Type::Opaque), h.Src(Type::U32x3), h.Src(ut), kInfo);
                return None;
            },
            c.store_u32, {kHandle, kAddress, S(ut)}, Type::Void, kInfoBits));
        cases.push_back(One(
            "StoreBufferF32" + suffix,
            [n, ft](H& h) {
                // The F32 store goes to its own opcode and takes the float source directly. No bit
                // cast is expected, unlike the F32 register writes.
                h.ir.StoreBufferF32(n, h.Src(Type::Opaque), h.Src(Type::U32x3), h.Src(ft), kInfo);
                return None;
            },
            c.store_f32, {kHandle, kAddress, S(ft)}, Type::Void, kInfoBits));
    }
    return cases;
}

// Atomic operations on buffers return a result of the same type as the value operand, and that
// type picks the 32 or 64-bit opcode. Each buffer instruction must carry kInfoBits, including the
// one that ends the two-step 64-bit subtraction.
std::vector<EmitCase> BufferAtomicCases() {
    const auto info = std::tuple{kInfo};
    // Builds the operand list for atomics with a single value: handle, address, value. Just the
    // value's type varies, which keeps the 32 and 64-bit rows of one operation alike.
    const auto value = [](Type t) { return std::vector{kHandle, kAddress, S(t)}; };
    // For operations with two value operands, the compare-and-swap and mask-or rows. The indices 0
    // and 1 pin their order, which must be the same in the instruction as in the call.
    const std::vector<QmTest::Operand> pair32 = {kHandle, kAddress, S(Type::U32, 0),
                                                 S(Type::U32, 1)};
    const std::vector<QmTest::Operand> pairf32 = {kHandle, kAddress, S(Type::F32, 0),
                                                  S(Type::F32, 1)};
    std::vector<EmitCase> cases = {
        MethodWith("BufferAtomicIAdd_32", &IREmitter::BufferAtomicIAdd, value(Type::U32), info,
                   Opcode::BufferAtomicIAdd32, Type::U32, kInfoBits),
        MethodWith("BufferAtomicIAdd_64", &IREmitter::BufferAtomicIAdd, value(Type::U64), info,
                   Opcode::BufferAtomicIAdd64, Type::U64, kInfoBits),
        MethodWith("BufferAtomicISub_32", &IREmitter::BufferAtomicISub, value(Type::U32), info,
                   Opcode::BufferAtomicISub32, Type::U32, kInfoBits),
        // No 64-bit subtraction opcode exists: the negated value is added.
        {"BufferAtomicISub_64",
         [](H& h) {
             // Two instructions come out, so this cannot be a MethodWith row. The negation has
             // flags 0, and the add alone carries kInfoBits and gives the result. Wrapping
             // arithmetic makes the two forms equal: with 12 in memory and a value of 5, adding
             // 2^64 - 5 leaves 7.
             return h.ir.BufferAtomicISub(h.Src(Type::Opaque), h.Src(Type::U32x3), h.u64(), kInfo);
         },
         {{Opcode::INeg64, {S(Type::U64)}, 0},
          {Opcode::BufferAtomicIAdd64, {kHandle, kAddress, E(0)}, kInfoBits}},
         Type::U64},
        MethodWith("BufferAtomicFMin", &IREmitter::BufferAtomicFMin, value(Type::F32), info,
                   Opcode::BufferAtomicFMin32, Type::F32, kInfoBits),
        MethodWith("BufferAtomicFMax", &IREmitter::BufferAtomicFMax, value(Type::F32), info,
                   Opcode::BufferAtomicFMax32, Type::F32, kInfoBits),
        MethodWith("BufferAtomicAnd", &IREmitter::BufferAtomicAnd, value(Type::U32), info,
                   Opcode::BufferAtomicAnd32, Type::U32, kInfoBits),
        MethodWith("BufferAtomicOr", &IREmitter::BufferAtomicOr, value(Type::U32), info,
                   Opcode::BufferAtomicOr32, Type::U32, kInfoBits),
        MethodWith("BufferAtomicXor", &IREmitter::BufferAtomicXor, value(Type::U32), info,
                   Opcode::BufferAtomicXor32, Type::U32, kInfoBits),
        MethodWith("BufferAtomicSwap", &IREmitter::BufferAtomicSwap, value(Type::U32), info,
                   Opcode::BufferAtomicSwap32, Type::U32, kInfoBits),
        MethodWith("BufferAtomicInc_32", &IREmitter::BufferAtomicInc, value(Type::U32), info,
                   Opcode::BufferAtomicInc32, Type::U32, kInfoBits),
        MethodWith("BufferAtomicInc_64", &IREmitter::BufferAtomicInc, value(Type::U64), info,
                   Opcode::BufferAtomicInc64, Type::U64, kInfoBits),
        MethodWith("BufferAtomicDec_32", &IREmitter::BufferAtomicDec, value(Type::U32), info,
                   Opcode::BufferAtomicDec32, Type::U32, kInfoBits),
        MethodWith("BufferAtomicDec_64", &IREmitter::BufferAtomicDec, value(Type::U64), info,
                   Opcode::BufferAtomicDec64, Type::U64, kInfoBits),
        MethodWith("BufferAtomicCmpSwap", &IREmitter::BufferAtomicCmpSwap, pair32, info,
                   Opcode::BufferAtomicCmpSwap32, Type::U32, kInfoBits),
        MethodWith("BufferAtomicFCmpSwap", &IREmitter::BufferAtomicFCmpSwap, pairf32, info,
                   Opcode::BufferAtomicFCmpSwap32, Type::F32, kInfoBits),
        MethodWith("BufferAtomicRSub_32", &IREmitter::BufferAtomicRSub, value(Type::U32), info,
                   Opcode::BufferAtomicRSub32, Type::U32, kInfoBits),
        MethodWith("BufferAtomicRSub_64", &IREmitter::BufferAtomicRSub, value(Type::U64), info,
                   Opcode::BufferAtomicRSub64, Type::U64, kInfoBits),
        MethodWith("BufferAtomicMskOr", &IREmitter::BufferAtomicMskOr, pair32, info,
                   Opcode::BufferAtomicMskOr32, Type::U32, kInfoBits),
        MethodWith("BufferAtomicAnd_64", &IREmitter::BufferAtomicAnd, value(Type::U64), info,
                   Opcode::BufferAtomicAnd64, Type::U64, kInfoBits),
        MethodWith("BufferAtomicOr_64", &IREmitter::BufferAtomicOr, value(Type::U64), info,
                   Opcode::BufferAtomicOr64, Type::U64, kInfoBits),
        MethodWith("BufferAtomicXor_64", &IREmitter::BufferAtomicXor, value(Type::U64), info,
                   Opcode::BufferAtomicXor64, Type::U64, kInfoBits),
        MethodWith("BufferAtomicSwap_64", &IREmitter::BufferAtomicSwap, value(Type::U64), info,
                   Opcode::BufferAtomicSwap64, Type::U64, kInfoBits),
        MethodWith("BufferAtomicCmpSwap_64", &IREmitter::BufferAtomicCmpSwap,
                   {kHandle, kAddress, S(Type::U64, 0), S(Type::U64, 1)}, info,
                   Opcode::BufferAtomicCmpSwap64, Type::U64, kInfoBits),
    };
    // Minimum and maximum: the width and the signedness flag pick the opcode.
    const struct {
        const char* name;
        // Here signedness comes before the info record, while the shared versions follow it with
        // the gds bool. The tuples in the loop below must keep this order.
        Value (IREmitter::*method)(const Value&, const Value&, const Value&, bool, BufferInstInfo);
        bool is_signed;
        Opcode op32;
        Opcode op64;
    } minmax[] = {
        {"IMin_signed", &IREmitter::BufferAtomicIMin, true, Opcode::BufferAtomicSMin32,
         Opcode::BufferAtomicSMin64},
        {"IMin_unsigned", &IREmitter::BufferAtomicIMin, false, Opcode::BufferAtomicUMin32,
         Opcode::BufferAtomicUMin64},
        {"IMax_signed", &IREmitter::BufferAtomicIMax, true, Opcode::BufferAtomicSMax32,
         Opcode::BufferAtomicSMax64},
        {"IMax_unsigned", &IREmitter::BufferAtomicIMax, false, Opcode::BufferAtomicUMax32,
         Opcode::BufferAtomicUMax64},
    };
    // Four rows give eight cases, one per width. Signedness has to show in the opcode, because the
    // expected flags word is kInfoBits for signed and unsigned alike.
    for (const auto& a : minmax) {
        const std::string name = std::string("BufferAtomic") + a.name;
        cases.push_back(MethodWith(name + "_32", a.method, value(Type::U32),
                                   std::tuple{a.is_signed, kInfo}, a.op32, Type::U32, kInfoBits));
        cases.push_back(MethodWith(name + "_64", a.method, value(Type::U64),
                                   std::tuple{a.is_signed, kInfo}, a.op64, Type::U64, kInfoBits));
    }
    return cases;
}

// Most of these map one call to one instruction. DataAppend and DataConsume emit two: they read
// the execution flag themselves and pass it as a second argument, so the caller supplies just the
// U32. Ballot turns a U1 into a U64 mask, and BallotFindLsb takes such a mask and gives a U32.
std::vector<EmitCase> LaneCases() {
    // Two U32 sources told apart by index, because the value and the lane operand have the same
    // type and a swap would otherwise pass.
    const std::vector<QmTest::Operand> ab = {S(Type::U32, 0), S(Type::U32, 1)};
    return {
        {"DataAppend",
         [](H& h) { return Value{h.ir.DataAppend(h.u32())}; },
         {{Opcode::GetExec, {}}, {Opcode::DataAppend, {S(Type::U32), E(0)}}},
         Type::U32},
        {"DataConsume",
         [](H& h) { return Value{h.ir.DataConsume(h.u32())}; },
         {{Opcode::GetExec, {}}, {Opcode::DataConsume, {S(Type::U32), E(0)}}},
         Type::U32},
        Method("LaneId", &IREmitter::LaneId, {}, Opcode::LaneId, Type::U32),
        Method("WarpId", &IREmitter::WarpId, {}, Opcode::WarpId, Type::U32),
        Method("QuadBroadcast", &IREmitter::QuadBroadcast, ab, Opcode::QuadBroadcast, Type::U32),
        Method("Shuffle", &IREmitter::Shuffle, ab, Opcode::Shuffle, Type::U32),
        Method("ShuffleXor", &IREmitter::ShuffleXor, ab, Opcode::ShuffleXor, Type::U32),
        Method("ReadLane", &IREmitter::ReadLane, ab, Opcode::ReadLane, Type::U32),
        Method("ReadFirstLane", &IREmitter::ReadFirstLane, {S(Type::U32)}, Opcode::ReadFirstLane,
               Type::U32),
        Method("WriteLane", &IREmitter::WriteLane,
               {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)}, Opcode::WriteLane, Type::U32),
        Method("Ballot", &IREmitter::Ballot, {S(Type::U1)}, Opcode::Ballot, Type::U64),
        Method("BallotFindLsb", &IREmitter::BallotFindLsb, {S(Type::U64)}, Opcode::BallotFindLsb,
               Type::U32),
        Method("GroupAny", &IREmitter::GroupAny, {S(Type::U1)}, Opcode::GroupAny, Type::U1),
    };
}

// The one table test; the other files instantiate it with their cases.
TEST_P(EmitTable, MakesItsInstructions) {
    // GetParam returns one EmitCase, so this body runs once per table row. A new emitter method is
    // covered by adding a row, without a new test body.
    QmTest::CheckCase(GetParam());
}

// GoogleTest puts the first argument in front of the suite name and adds the name CaseName
// produces for the row. The prefixes must differ among the instantiations of EmitTable, and the
// row names must be unique within one table. ValuesIn copies the vector, so passing a temporary is
// fine.
INSTANTIATE_TEST_SUITE_P(Selection, EmitTable, ::testing::ValuesIn(SelectionCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Conditions, EmitTable, ::testing::ValuesIn(ConditionCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Registers, EmitTable, ::testing::ValuesIn(MarkerAndRegisterCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Attributes, EmitTable, ::testing::ValuesIn(AttributeCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(SharedMemory, EmitTable, ::testing::ValuesIn(SharedMemoryCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Buffers, EmitTable, ::testing::ValuesIn(BufferCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(BufferAtomics, EmitTable, ::testing::ValuesIn(BufferAtomicCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Lanes, EmitTable, ::testing::ValuesIn(LaneCases()), QmTest::CaseName{});

// Constants are Values in their own right and need no instruction. The C++ argument type selects
// the overload, so the literals are written with care: 7u, -1 and -0.0f all go to Imm32 but take
// different paths.
TEST(Emitter, ImmediatesEmitNothing) {
    EmitterHarness h;
    EXPECT_EQ(h.ir.Imm1(true), Value{true});
    // 200 and 0xBEEF both have their top bit set, so sign extension or a narrower type on the way
    // would be visible.
    EXPECT_EQ(h.ir.Imm8(u8{200}), Value{u8{200}});
    EXPECT_EQ(h.ir.Imm16(u16{0xBEEF}), Value{u16{0xBEEF}});
    EXPECT_EQ(h.ir.Imm32(7u), Value{u32{7}});
    // A signed argument is stored as an unsigned 32-bit immediate with the same bit pattern, hence
    // -1 equals 0xFFFFFFFF.
    EXPECT_EQ(h.ir.Imm32(-1), Value{u32{0xFFFFFFFF}}) << "signed values keep their bits";
    // The type is what matters here: a float argument must give an F32 immediate, not an integer
    // with the same bits.
    EXPECT_EQ(h.ir.Imm32(-0.0f).Type(), Type::F32);
    // This value does not fit in 32 bits. If it were cut to the low half, it would become 0.
    EXPECT_EQ(h.ir.Imm64(u64{1} << 40), Value{u64{1} << 40});
    // In two's complement -2 has every bit set but the lowest, which is ~1.
    EXPECT_EQ(h.ir.Imm64(s64{-2}), Value{~u64{1}});
    EXPECT_EQ(h.ir.Imm64(2.5), Value{2.5});
    EXPECT_TRUE(h.block->empty());
}

// Builds a block with two marker instructions and emits three more between them. It checks that
// the emitter's position stays put while new instructions line up in front of it in call order,
// and that each is linked to its block and its arguments.
TEST(Emitter, CallsLandInOrderBeforeTheInsertionPoint) {
    EmitterHarness h;
    Block& block = *h.block;
    // Prepending at end() appends to the block. The returned iterator is dereferenced and its
    // address taken, so that the instruction can be compared by identity later.
    Inst* first = &*block.PrependNewInst(block.end(), Opcode::Prologue);
    Inst* second = &*block.PrependNewInst(block.end(), Opcode::Epilogue);
    // The emitter is aimed at the second marker, so the block grows from first, second to first,
    // scc, second and so on. Were the insertion point to move back to each new instruction, the
    // three would come out in reverse order.
    IREmitter ir{block, Block::InstructionList::s_iterator_to(*second)};
    const U1 scc = ir.GetScc();
    const U32 m0 = ir.GetM0();
    ir.SetVccLo(m0);
    const IREmitter copy = ir; // copies write to the same place, independently
    EXPECT_EQ(copy.insertion_point, ir.insertion_point);
    std::vector<Inst*> order;
    for (Inst& inst : block) {
        order.push_back(&inst);
    }
    // An ASSERT, because the lines below index up to order[4] and a shorter vector would be read
    // out of bounds. Five is the two markers plus the three emitted calls.
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], first);
    EXPECT_EQ(order[1], scc.InstValue());
    EXPECT_EQ(order[2], m0.InstValue());
    // SetVccLo returns nothing to compare with, so its instruction is identified by position,
    // opcode and argument.
    EXPECT_EQ(order[3]->GetOpcode(), Opcode::SetVccLo);
    EXPECT_EQ(order[3]->Arg(0), Value{m0});
    EXPECT_EQ(order[4], second);
    // The one use of m0 is the SetVccLo call. Emitting an instruction must count it as a user of
    // its arguments.
    EXPECT_EQ(m0.InstValue()->UseCount(), 1u) << "arguments register their uses";
    EXPECT_EQ(order[1]->GetParent(), &block);
}

// A shift by a constant 0 hands back the base operand itself, at either width. The shift amount is
// a U32 even when the base is 64 bits wide.
TEST(Emitter, ShiftByAnImmediateZeroEmitsNothing) {
    EmitterHarness h;
    // The bases are held as U32U64, the type that can carry either width, so that the result and
    // the base can be compared directly.
    const U32U64 base32 = h.u32();
    const U32U64 base64 = h.u64();
    EXPECT_EQ(h.ir.ShiftLeftLogical(base32, h.ir.Imm32(0u)), base32);
    EXPECT_EQ(h.ir.ShiftRightLogical(base64, h.ir.Imm32(0u)), base64);
    EXPECT_EQ(h.ir.ShiftRightArithmetic(base64, h.ir.Imm32(0u)), base64);
    // This also relies on the harness: taking the sources from h.u32() and h.u64() must not put
    // anything in the block.
    EXPECT_TRUE(h.block->empty());
}

// Pins the layout of the two flag records, one bit field at a time. The table tests cannot do
// this: they compare the flags with kInfoBits, which is itself cast from kInfo, so if a field
// moved, both sides would move together.
TEST(Emitter, FlagRecordsKeepTheirBitPositions) {
    // Naming the parameter type lets the calls pass a braced list with a single field set. The
    // cast needs the record to be exactly 8 bytes, so a change in its size stops the build.
    const auto bits = [](BufferInstInfo info) { return std::bit_cast<u64>(info); };
    EXPECT_EQ(bits({.index_enabled = 1}), 1ull);
    EXPECT_EQ(bits({.voffset_enabled = 1}), 2ull);
    // Multi-bit fields are filled with ones, which checks the width as well as the start. 0xFFF <<
    // 2 covers bits 2 to 13, and slc follows at bit 14.
    EXPECT_EQ(bits({.imm_offset = 0xFFF}), 0xFFFull << 2);
    EXPECT_EQ(bits({.slc = 1}), 1ull << 14);
    EXPECT_EQ(bits({.glc = 1}), 1ull << 15);
    EXPECT_EQ(bits({.is_typed = 1}), 1ull << 16);
    // Four bits from 17 to 20, then number_format in 21 to 23 and sharp_source at 24, so these
    // three fields touch without a gap.
    EXPECT_EQ(bits({.data_format = 0xF}), 0xFull << 17);
    EXPECT_EQ(bits({.number_format = 7}), 7ull << 21);
    EXPECT_EQ(bits({.sharp_source = 1}), 1ull << 24);
    // The last field fills the top 16 bits, 48 to 63. Keeping just 32 bits of the word would lose
    // it entirely.
    EXPECT_EQ(bits({.flatbuf_off_dw = 0xFFFF}), 0xFFFFull << 48);

    // The texture record is cast to a u32, so unlike the buffer record it has to be 4 bytes.
    const auto tex = [](TextureInstInfo info) { return std::bit_cast<u32>(info); };
    EXPECT_EQ(tex({.depth_compare = 1}), 1u);
    EXPECT_EQ(tex({.with_bias = 1}), 1u << 1);
    EXPECT_EQ(tex({.with_lod_clamp = 1}), 1u << 2);
    EXPECT_EQ(tex({.level_zero = 1}), 1u << 3);
    EXPECT_EQ(tex({.with_lod = 1}), 1u << 4);
    EXPECT_EQ(tex({.with_offsets = 1}), 1u << 5);
    // The one field of two bits in the low half: 3 << 6 covers bits 6 and 7, and with_derivatives
    // starts at bit 8.
    EXPECT_EQ(tex({.gather_component = 3}), 3u << 6);
    EXPECT_EQ(tex({.with_derivatives = 1}), 1u << 8);
    EXPECT_EQ(tex({.arrayed = 1}), 1u << 9);
    EXPECT_EQ(tex({.unnormalized = 1}), 1u << 10);
    EXPECT_EQ(tex({.gather = 1}), 1u << 11);
    EXPECT_EQ(tex({.short_descriptor = 1}), 1u << 12);
    // Takes the whole upper half, bits 16 to 31, above the single-bit flags that end at bit 12.
    EXPECT_EQ(tex({.inst_pc = 0xFFFF}), 0xFFFFu << 16);

    // The flags word reads back as the record it was written from.
    EmitterHarness h;
    // The sources do not land in the block, so the instruction made here is its first, and front()
    // below finds it. The returned value is not needed.
    h.ir.ReadConstBuffer(h.Src(Type::Opaque), h.u32(), kInfo);
    // Reads the word back as a record and compares the fields. kInfo has values in both 32-bit
    // halves, so a flags word cut to its low half would lose flatbuf_off_dw and fail here.
    EXPECT_EQ(h.block->front().Flags<BufferInstInfo>(), kInfo);
}

} // namespace
