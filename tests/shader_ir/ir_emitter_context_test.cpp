// The emitter's immediates, selection, conditions, registers, flags,
// attributes, shared and buffer memory, and lane operations.

#include <bit>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/emitter_harness.h"
#include "shader_ir/signature_check.h"

namespace {

using namespace Shader::IR;
using QmTest::E;
using QmTest::EmitCase;
using QmTest::EmitterHarness;
using QmTest::I;
using QmTest::One;
using QmTest::S;
using H = EmitterHarness;

const Value None{};

// Low and high bits set, so both halves of the flags word are checked.
constexpr BufferInstInfo kInfo{
    .index_enabled = 1, .imm_offset = 0x2A5, .glc = 1, .sharp_source = 1, .flatbuf_off_dw = 0x1234};
const u64 kInfoBits = std::bit_cast<u64>(kInfo);

Value Reg(u32 n) {
    return Value{ScalarReg{n}};
}
Value VReg(u32 n) {
    return Value{VectorReg{n}};
}
Value Imm(u32 v) {
    return Value{v};
}

std::vector<EmitCase> SelectionCases() {
    std::vector<EmitCase> cases = {
        One(
            "Select_U1", [](H& h) { return h.ir.Select(h.u1(0), h.u1(1), h.u1(2)); },
            Opcode::SelectU1, {S(Type::U1, 0), S(Type::U1, 1), S(Type::U1, 2)}, Type::U1),
        One(
            "Select_U32", [](H& h) { return h.ir.Select(h.u1(), h.u32(0), h.u32(1)); },
            Opcode::SelectU32, {S(Type::U1), S(Type::U32, 0), S(Type::U32, 1)}, Type::U32),
        One(
            "Select_U64", [](H& h) { return h.ir.Select(h.u1(), h.u64(0), h.u64(1)); },
            Opcode::SelectU64, {S(Type::U1), S(Type::U64, 0), S(Type::U64, 1)}, Type::U64),
        One(
            "Select_F32", [](H& h) { return h.ir.Select(h.u1(), h.f32(0), h.f32(1)); },
            Opcode::SelectF32, {S(Type::U1), S(Type::F32, 0), S(Type::F32, 1)}, Type::F32),
        One(
            "BitCast_U32_U1", [](H& h) { return Value{h.ir.BitCast<U32, U1>(h.u1())}; },
            Opcode::SelectU32, {S(Type::U1), I(Imm(1)), I(Imm(0))}, Type::U32),
        One(
            "BitCast_U32_F32", [](H& h) { return Value{h.ir.BitCast<U32, F32>(h.f32())}; },
            Opcode::BitCastU32F32, {S(Type::F32)}, Type::U32),
        One(
            "BitCast_F32_U32", [](H& h) { return Value{h.ir.BitCast<F32, U32>(h.u32())}; },
            Opcode::BitCastF32U32, {S(Type::U32)}, Type::F32),
        One(
            "BitCast_U16_F16", [](H& h) { return Value{h.ir.BitCast<U16, F16>(h.f16())}; },
            Opcode::BitCastU16F16, {S(Type::F16)}, Type::U16),
        One(
            "BitCast_F16_U16", [](H& h) { return Value{h.ir.BitCast<F16, U16>(h.u16())}; },
            Opcode::BitCastF16U16, {S(Type::U16)}, Type::F16),
        One(
            "ConditionRef", [](H& h) { return Value{h.ir.ConditionRef(h.u1())}; },
            Opcode::ConditionRef, {S(Type::U1)}, Type::U1),
        One(
            "LogicalNot", [](H& h) { return Value{h.ir.LogicalNot(h.u1())}; }, Opcode::LogicalNot,
            {S(Type::U1)}, Type::U1),
        One(
            "InverseBallot", [](H& h) { return Value{h.ir.InverseBallot(h.u64())}; },
            Opcode::InverseBallot, {S(Type::U64)}, Type::U1),
        One(
            "PackUint2x32", [](H& h) { return Value{h.ir.PackUint2x32(h.Src(Type::U32x2))}; },
            Opcode::PackUint2x32, {S(Type::U32x2)}, Type::U64),
    };
    // Two-element constructs, by element type.
    const struct {
        const char* name;
        Type element;
        Opcode op;
        Type result;
    } constructs[] = {
        {"U32", Type::U32, Opcode::CompositeConstructU32x2, Type::U32x2},
        {"F32", Type::F32, Opcode::CompositeConstructF32x2, Type::F32x2},
        {"U32x2", Type::U32x2, Opcode::CompositeConstructU32x2x2, Type::U32x4},
        {"F32x2", Type::F32x2, Opcode::CompositeConstructF32x2x2, Type::F32x4},
    };
    for (const auto& c : constructs) {
        const Type t = c.element;
        cases.push_back(One(
            std::string("CompositeConstruct2_") + c.name,
            [t](H& h) { return h.ir.CompositeConstruct(h.Src(t, 0), h.Src(t, 1)); }, c.op,
            {S(t, 0), S(t, 1)}, c.result));
    }
    return cases;
}

std::vector<EmitCase> ConditionCases() {
    const auto cond = [](Shader::IR::Condition c) {
        return [c](H& h) { return Value{h.ir.Condition(c)}; };
    };
    const std::vector<QmTest::Expect> vcc = {
        {Opcode::GetVccLo, {}},
        {Opcode::GetVccHi, {}},
        {Opcode::CompositeConstructU32x2, {E(0), E(1)}},
        {Opcode::PackUint2x32, {E(2)}},
        {Opcode::InverseBallot, {E(3)}},
    };
    std::vector<QmTest::Expect> vccz = vcc;
    vccz.push_back({Opcode::LogicalNot, {E(4)}});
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

std::vector<EmitCase> MarkerAndRegisterCases() {
    const VirtualReg vf32{4, Type::F32};
    const VirtualReg vu64{5, Type::U64};
    return {
        One(
            "Prologue",
            [](H& h) {
                h.ir.Prologue();
                return None;
            },
            Opcode::Prologue, {}, Type::Void),
        One(
            "Epilogue",
            [](H& h) {
                h.ir.Epilogue();
                return None;
            },
            Opcode::Epilogue, {}, Type::Void),
        One(
            "Discard",
            [](H& h) {
                h.ir.Discard();
                return None;
            },
            Opcode::Discard, {}, Type::Void),
        One(
            "DiscardCond",
            [](H& h) {
                h.ir.Discard(h.u1());
                return None;
            },
            Opcode::DiscardCond, {S(Type::U1)}, Type::Void),
        One(
            "Barrier",
            [](H& h) {
                h.ir.Barrier();
                return None;
            },
            Opcode::Barrier, {}, Type::Void),
        One(
            "WorkgroupMemoryBarrier",
            [](H& h) {
                h.ir.WorkgroupMemoryBarrier();
                return None;
            },
            Opcode::WorkgroupMemoryBarrier, {}, Type::Void),
        One(
            "DeviceMemoryBarrier",
            [](H& h) {
                h.ir.DeviceMemoryBarrier();
                return None;
            },
            Opcode::DeviceMemoryBarrier, {}, Type::Void),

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
                h.ir.SetScalarReg(ScalarReg{3}, h.u32());
                return None;
            },
            Opcode::SetScalarRegister, {I(Reg(3)), S(Type::U32)}, Type::Void),
        {"SetScalarReg_F32",
         [](H& h) {
             h.ir.SetScalarReg(ScalarReg{3}, h.f32());
             return None;
         },
         {{Opcode::BitCastU32F32, {S(Type::F32)}}, {Opcode::SetScalarRegister, {I(Reg(3)), E(0)}}},
         Type::Void},
        {"SetScalarReg_F32_immediate",
         [](H& h) {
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
                h.ir.SetGotoVariable(9, h.u1());
                return None;
            },
            Opcode::SetGotoVariable, {I(Imm(9)), S(Type::U1)}, Type::Void),
        One(
            "GetScc", [](H& h) { return Value{h.ir.GetScc()}; }, Opcode::GetScc, {}, Type::U1),
        One(
            "GetExec", [](H& h) { return Value{h.ir.GetExec()}; }, Opcode::GetExec, {}, Type::U1),
        One(
            "GetVccLo", [](H& h) { return Value{h.ir.GetVccLo()}; }, Opcode::GetVccLo, {},
            Type::U32),
        One(
            "GetVccHi", [](H& h) { return Value{h.ir.GetVccHi()}; }, Opcode::GetVccHi, {},
            Type::U32),
        One(
            "GetM0", [](H& h) { return Value{h.ir.GetM0()}; }, Opcode::GetM0, {}, Type::U32),
        One(
            "SetScc",
            [](H& h) {
                h.ir.SetScc(h.u1());
                return None;
            },
            Opcode::SetScc, {S(Type::U1)}, Type::Void),
        One(
            "SetExec",
            [](H& h) {
                h.ir.SetExec(h.u1());
                return None;
            },
            Opcode::SetExec, {S(Type::U1)}, Type::Void),
        One(
            "SetVccLo",
            [](H& h) {
                h.ir.SetVccLo(h.u32());
                return None;
            },
            Opcode::SetVccLo, {S(Type::U32)}, Type::Void),
        One(
            "SetVccHi",
            [](H& h) {
                h.ir.SetVccHi(h.u32());
                return None;
            },
            Opcode::SetVccHi, {S(Type::U32)}, Type::Void),
        One(
            "SetM0",
            [](H& h) {
                h.ir.SetM0(h.u32());
                return None;
            },
            Opcode::SetM0, {S(Type::U32)}, Type::Void),
    };
}

std::vector<EmitCase> AttributeCases() {
    const Attribute param3 = static_cast<Attribute>(35);
    const Patch generic = static_cast<Patch>(7);
    return {
        One(
            "GetAttribute", [param3](H& h) { return Value{h.ir.GetAttribute(param3, 2, 1)}; },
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
                h.ir.SetAttribute(Attribute::Position0, h.f32(), 3);
                return None;
            },
            Opcode::SetAttribute, {I(Value{Attribute::Position0}), S(Type::F32), I(Imm(3))},
            Type::Void),
        One(
            "GetPatch", [generic](H& h) { return Value{h.ir.GetPatch(generic)}; }, Opcode::GetPatch,
            {I(Value{generic})}, Type::F32),
        One(
            "SetPatch",
            [](H& h) {
                h.ir.SetPatch(Patch::TessellationLodTop, h.f32());
                return None;
            },
            Opcode::SetPatch, {I(Value{Patch::TessellationLodTop}), S(Type::F32)}, Type::Void),
        One(
            "GetTessGenericAttribute",
            [](H& h) { return Value{h.ir.GetTessGenericAttribute(h.u32(0), h.u32(1), h.u32(2))}; },
            Opcode::GetTessGenericAttribute, {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)},
            Type::F32),
        One(
            "ReadTcsGenericOuputAttribute",
            [](H& h) {
                return Value{h.ir.ReadTcsGenericOuputAttribute(h.u32(0), h.u32(1), h.u32(2))};
            },
            Opcode::ReadTcsGenericOuputAttribute,
            {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)}, Type::F32),
        One(
            "SetTcsGenericAttribute",
            [](H& h) {
                h.ir.SetTcsGenericAttribute(h.f32(), h.u32(0), h.u32(1));
                return None;
            },
            Opcode::SetTcsGenericAttribute, {S(Type::F32), S(Type::U32, 0), S(Type::U32, 1)},
            Type::Void),
        One(
            "GetPcLo", [](H& h) { return Value{h.ir.GetPcLo(h.u32())}; }, Opcode::GetPcLo,
            {S(Type::U32)}, Type::U32),
    };
}

std::vector<EmitCase> SharedMemoryCases() {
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
                h.ir.WriteShared(16, h.u16(), h.u32(), true);
                return None;
            },
            Opcode::WriteSharedU16, {S(Type::U32), S(Type::U16)}, Type::Void, 1),
        One(
            "WriteShared_32",
            [](H& h) {
                h.ir.WriteShared(32, h.u32(1), h.u32(0), false);
                return None;
            },
            Opcode::WriteSharedU32, {S(Type::U32, 0), S(Type::U32, 1)}, Type::Void, 0),
        One(
            "WriteShared_64",
            [](H& h) {
                h.ir.WriteShared(64, h.u64(), h.u32(), false);
                return None;
            },
            Opcode::WriteSharedU64, {S(Type::U32), S(Type::U64)}, Type::Void, 0),
        {"SharedAtomicCmpSwap_32",
         [](H& h) { return Value{h.ir.SharedAtomicCmpSwap(h.u32(0), h.u32(1), h.u32(2), true)}; },
         {{Opcode::SharedAtomicCmpSwap32, {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)}, 1}},
         Type::U32},
        {"SharedAtomicCmpSwap_64",
         [](H& h) { return Value{h.ir.SharedAtomicCmpSwap(h.u32(), h.u64(0), h.u64(1), false)}; },
         {{Opcode::SharedAtomicCmpSwap64, {S(Type::U32), S(Type::U64, 0), S(Type::U64, 1)}, 0}},
         Type::U64},
        One(
            "SharedAtomicInc_U32",
            [](H& h) { return Value{h.ir.SharedAtomicInc<U32>(h.u32(), true)}; },
            Opcode::SharedAtomicInc32, {S(Type::U32)}, Type::U32, 1),
        One(
            "SharedAtomicInc_U64",
            [](H& h) { return Value{h.ir.SharedAtomicInc<U64>(h.u32(), false)}; },
            Opcode::SharedAtomicInc64, {S(Type::U32)}, Type::U64, 0),
        One(
            "SharedAtomicDec_U32",
            [](H& h) { return Value{h.ir.SharedAtomicDec<U32>(h.u32(), false)}; },
            Opcode::SharedAtomicDec32, {S(Type::U32)}, Type::U32, 0),
        One(
            "SharedAtomicDec_U64",
            [](H& h) { return Value{h.ir.SharedAtomicDec<U64>(h.u32(), true)}; },
            Opcode::SharedAtomicDec64, {S(Type::U32)}, Type::U64, 1),
    };
    // The value's width picks the opcode; the gds flag becomes the flags word.
    using Atomic = U32U64 (IREmitter::*)(const U32&, const U32U64&, bool);
    const struct {
        const char* name;
        Atomic method;
        Opcode op32;
        Opcode op64;
    } plain[] = {
        {"IAdd", &IREmitter::SharedAtomicIAdd, Opcode::SharedAtomicIAdd32,
         Opcode::SharedAtomicIAdd64},
        {"ISub", &IREmitter::SharedAtomicISub, Opcode::SharedAtomicISub32,
         Opcode::SharedAtomicISub64},
        {"And", &IREmitter::SharedAtomicAnd, Opcode::SharedAtomicAnd32, Opcode::SharedAtomicAnd64},
        {"Or", &IREmitter::SharedAtomicOr, Opcode::SharedAtomicOr32, Opcode::SharedAtomicOr64},
        {"Xor", &IREmitter::SharedAtomicXor, Opcode::SharedAtomicXor32, Opcode::SharedAtomicXor64},
    };
    for (const auto& a : plain) {
        const Atomic m = a.method;
        cases.push_back(One(
            std::string("SharedAtomic") + a.name + "_32",
            [m](H& h) { return Value{(h.ir.*m)(h.u32(0), h.u32(1), false)}; }, a.op32,
            {S(Type::U32, 0), S(Type::U32, 1)}, Type::U32, 0));
        cases.push_back(One(
            std::string("SharedAtomic") + a.name + "_64_gds",
            [m](H& h) { return Value{(h.ir.*m)(h.u32(), h.u64(), true)}; }, a.op64,
            {S(Type::U32), S(Type::U64)}, Type::U64, 1));
    }
    using SignedAtomic = U32U64 (IREmitter::*)(const U32&, const U32U64&, bool, bool);
    const struct {
        const char* name;
        SignedAtomic method;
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
    for (const auto& a : minmax) {
        const SignedAtomic m = a.method;
        const bool is_signed = a.is_signed;
        cases.push_back(One(
            std::string("SharedAtomic") + a.name + "_32_gds",
            [m, is_signed](H& h) { return Value{(h.ir.*m)(h.u32(0), h.u32(1), is_signed, true)}; },
            a.op32, {S(Type::U32, 0), S(Type::U32, 1)}, Type::U32, 1));
        cases.push_back(One(
            std::string("SharedAtomic") + a.name + "_64",
            [m, is_signed](H& h) { return Value{(h.ir.*m)(h.u32(), h.u64(), is_signed, false)}; },
            a.op64, {S(Type::U32), S(Type::U64)}, Type::U64, 0));
    }
    return cases;
}

// Buffer operands: an opaque handle and a three-part address.
const auto kHandle = S(Type::Opaque);
const auto kAddress = S(Type::U32x3);

std::vector<EmitCase> BufferCases() {
    std::vector<EmitCase> cases = {
        One(
            "ReadConst", [](H& h) { return Value{h.ir.ReadConst(h.Src(Type::U32x2), h.u32())}; },
            Opcode::ReadConst, {S(Type::U32x2), S(Type::U32)}, Type::U32),
        One(
            "ReadConstBuffer",
            [](H& h) { return Value{h.ir.ReadConstBuffer(h.Src(Type::Opaque), h.u32(), kInfo)}; },
            Opcode::ReadConstBuffer, {kHandle, S(Type::U32)}, Type::U32, kInfoBits),
        One(
            "LoadBufferU8",
            [](H& h) {
                return Value{h.ir.LoadBufferU8(h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo)};
            },
            Opcode::LoadBufferU8, {kHandle, kAddress}, Type::U8, kInfoBits),
        One(
            "LoadBufferU16",
            [](H& h) {
                return Value{h.ir.LoadBufferU16(h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo)};
            },
            Opcode::LoadBufferU16, {kHandle, kAddress}, Type::U16, kInfoBits),
        One(
            "LoadBufferU64",
            [](H& h) {
                return Value{h.ir.LoadBufferU64(h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo)};
            },
            Opcode::LoadBufferU64, {kHandle, kAddress}, Type::U64, kInfoBits),
        One(
            "LoadBufferFormat",
            [](H& h) {
                return h.ir.LoadBufferFormat(h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo);
            },
            Opcode::LoadBufferFormatF32, {kHandle, kAddress}, Type::F32x4, kInfoBits),
        One(
            "StoreBufferU8",
            [](H& h) {
                h.ir.StoreBufferU8(h.Src(Type::Opaque), h.Src(Type::U32x3), h.u8(), kInfo);
                return None;
            },
            Opcode::StoreBufferU8, {kHandle, kAddress, S(Type::U8)}, Type::Void, kInfoBits),
        One(
            "StoreBufferU16",
            [](H& h) {
                h.ir.StoreBufferU16(h.Src(Type::Opaque), h.Src(Type::U32x3), h.u16(), kInfo);
                return None;
            },
            Opcode::StoreBufferU16, {kHandle, kAddress, S(Type::U16)}, Type::Void, kInfoBits),
        One(
            "StoreBufferU64",
            [](H& h) {
                h.ir.StoreBufferU64(h.Src(Type::Opaque), h.Src(Type::U32x3), h.u64(), kInfo);
                return None;
            },
            Opcode::StoreBufferU64, {kHandle, kAddress, S(Type::U64)}, Type::Void, kInfoBits),
        One(
            "StoreBufferFormat",
            [](H& h) {
                h.ir.StoreBufferFormat(h.Src(Type::Opaque), h.Src(Type::U32x3), h.Src(Type::F32x4),
                                       kInfo);
                return None;
            },
            Opcode::StoreBufferFormatF32, {kHandle, kAddress, S(Type::F32x4)}, Type::Void,
            kInfoBits),
    };
    // One to four dwords, loads and stores.
    const struct {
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
    for (const auto& c : counts) {
        const int n = c.dwords;
        const std::string suffix = "_" + std::to_string(n);
        cases.push_back(One(
            "LoadBufferU32" + suffix,
            [n](H& h) {
                return h.ir.LoadBufferU32(n, h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo);
            },
            c.load_u32, {kHandle, kAddress}, c.u32_type, kInfoBits));
        cases.push_back(One(
            "LoadBufferF32" + suffix,
            [n](H& h) {
                return h.ir.LoadBufferF32(n, h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo);
            },
            c.load_f32, {kHandle, kAddress}, c.f32_type, kInfoBits));
        const Type ut = c.u32_type;
        const Type ft = c.f32_type;
        cases.push_back(One(
            "StoreBufferU32" + suffix,
            [n, ut](H& h) {
                h.ir.StoreBufferU32(n, h.Src(Type::Opaque), h.Src(Type::U32x3), h.Src(ut), kInfo);
                return None;
            },
            c.store_u32, {kHandle, kAddress, S(ut)}, Type::Void, kInfoBits));
        cases.push_back(One(
            "StoreBufferF32" + suffix,
            [n, ft](H& h) {
                h.ir.StoreBufferF32(n, h.Src(Type::Opaque), h.Src(Type::U32x3), h.Src(ft), kInfo);
                return None;
            },
            c.store_f32, {kHandle, kAddress, S(ft)}, Type::Void, kInfoBits));
    }
    return cases;
}

std::vector<EmitCase> BufferAtomicCases() {
    using Atomic = Value (IREmitter::*)(const Value&, const Value&, const Value&, BufferInstInfo);
    using SignedAtomic =
        Value (IREmitter::*)(const Value&, const Value&, const Value&, bool, BufferInstInfo);
    const auto plain = [](const char* name, Atomic m, Type value_type, Opcode op) {
        return One(
            name,
            [m, value_type](H& h) {
                return (h.ir.*m)(h.Src(Type::Opaque), h.Src(Type::U32x3), h.Src(value_type), kInfo);
            },
            op, {kHandle, kAddress, S(value_type)}, TypeOf(op), kInfoBits);
    };
    const auto signed_op = [](const char* name, SignedAtomic m, bool is_signed, Type value_type,
                              Opcode op) {
        return One(
            name,
            [m, is_signed, value_type](H& h) {
                return (h.ir.*m)(h.Src(Type::Opaque), h.Src(Type::U32x3), h.Src(value_type),
                                 is_signed, kInfo);
            },
            op, {kHandle, kAddress, S(value_type)}, TypeOf(op), kInfoBits);
    };
    return {
        plain("BufferAtomicIAdd_32", &IREmitter::BufferAtomicIAdd, Type::U32,
              Opcode::BufferAtomicIAdd32),
        plain("BufferAtomicIAdd_64", &IREmitter::BufferAtomicIAdd, Type::U64,
              Opcode::BufferAtomicIAdd64),
        plain("BufferAtomicISub_32", &IREmitter::BufferAtomicISub, Type::U32,
              Opcode::BufferAtomicISub32),
        // No 64-bit subtraction opcode exists: the negated value is added.
        {"BufferAtomicISub_64",
         [](H& h) {
             return h.ir.BufferAtomicISub(h.Src(Type::Opaque), h.Src(Type::U32x3), h.u64(), kInfo);
         },
         {{Opcode::INeg64, {S(Type::U64)}, 0},
          {Opcode::BufferAtomicIAdd64, {kHandle, kAddress, E(0)}, kInfoBits}},
         Type::U64},
        signed_op("BufferAtomicIMin_signed_32", &IREmitter::BufferAtomicIMin, true, Type::U32,
                  Opcode::BufferAtomicSMin32),
        signed_op("BufferAtomicIMin_unsigned_32", &IREmitter::BufferAtomicIMin, false, Type::U32,
                  Opcode::BufferAtomicUMin32),
        signed_op("BufferAtomicIMin_signed_64", &IREmitter::BufferAtomicIMin, true, Type::U64,
                  Opcode::BufferAtomicSMin64),
        signed_op("BufferAtomicIMin_unsigned_64", &IREmitter::BufferAtomicIMin, false, Type::U64,
                  Opcode::BufferAtomicUMin64),
        signed_op("BufferAtomicIMax_signed_32", &IREmitter::BufferAtomicIMax, true, Type::U32,
                  Opcode::BufferAtomicSMax32),
        signed_op("BufferAtomicIMax_unsigned_32", &IREmitter::BufferAtomicIMax, false, Type::U32,
                  Opcode::BufferAtomicUMax32),
        signed_op("BufferAtomicIMax_signed_64", &IREmitter::BufferAtomicIMax, true, Type::U64,
                  Opcode::BufferAtomicSMax64),
        signed_op("BufferAtomicIMax_unsigned_64", &IREmitter::BufferAtomicIMax, false, Type::U64,
                  Opcode::BufferAtomicUMax64),
        plain("BufferAtomicFMin", &IREmitter::BufferAtomicFMin, Type::F32,
              Opcode::BufferAtomicFMin32),
        plain("BufferAtomicFMax", &IREmitter::BufferAtomicFMax, Type::F32,
              Opcode::BufferAtomicFMax32),
        plain("BufferAtomicAnd", &IREmitter::BufferAtomicAnd, Type::U32, Opcode::BufferAtomicAnd32),
        plain("BufferAtomicOr", &IREmitter::BufferAtomicOr, Type::U32, Opcode::BufferAtomicOr32),
        plain("BufferAtomicXor", &IREmitter::BufferAtomicXor, Type::U32, Opcode::BufferAtomicXor32),
        plain("BufferAtomicSwap", &IREmitter::BufferAtomicSwap, Type::U32,
              Opcode::BufferAtomicSwap32),
        One(
            "BufferAtomicInc",
            [](H& h) {
                return h.ir.BufferAtomicInc(h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo);
            },
            Opcode::BufferAtomicInc32, {kHandle, kAddress}, Type::U32, kInfoBits),
        One(
            "BufferAtomicDec",
            [](H& h) {
                return h.ir.BufferAtomicDec(h.Src(Type::Opaque), h.Src(Type::U32x3), kInfo);
            },
            Opcode::BufferAtomicDec32, {kHandle, kAddress}, Type::U32, kInfoBits),
        One(
            "BufferAtomicCmpSwap",
            [](H& h) {
                return h.ir.BufferAtomicCmpSwap(h.Src(Type::Opaque), h.Src(Type::U32x3), h.u32(0),
                                                h.u32(1), kInfo);
            },
            Opcode::BufferAtomicCmpSwap32, {kHandle, kAddress, S(Type::U32, 0), S(Type::U32, 1)},
            Type::U32, kInfoBits),
        One(
            "BufferAtomicFCmpSwap",
            [](H& h) {
                return h.ir.BufferAtomicFCmpSwap(h.Src(Type::Opaque), h.Src(Type::U32x3), h.f32(0),
                                                 h.f32(1), kInfo);
            },
            Opcode::BufferAtomicFCmpSwap32, {kHandle, kAddress, S(Type::F32, 0), S(Type::F32, 1)},
            Type::F32, kInfoBits),
    };
}

std::vector<EmitCase> LaneCases() {
    using Binary = U32 (IREmitter::*)(const U32&, const U32&);
    std::vector<EmitCase> cases = {
        {"DataAppend",
         [](H& h) { return Value{h.ir.DataAppend(h.u32())}; },
         {{Opcode::GetExec, {}}, {Opcode::DataAppend, {S(Type::U32), E(0)}}},
         Type::U32},
        {"DataConsume",
         [](H& h) { return Value{h.ir.DataConsume(h.u32())}; },
         {{Opcode::GetExec, {}}, {Opcode::DataConsume, {S(Type::U32), E(0)}}},
         Type::U32},
        One(
            "LaneId", [](H& h) { return Value{h.ir.LaneId()}; }, Opcode::LaneId, {}, Type::U32),
        One(
            "WarpId", [](H& h) { return Value{h.ir.WarpId()}; }, Opcode::WarpId, {}, Type::U32),
        One(
            "ReadFirstLane", [](H& h) { return Value{h.ir.ReadFirstLane(h.u32())}; },
            Opcode::ReadFirstLane, {S(Type::U32)}, Type::U32),
        One(
            "WriteLane", [](H& h) { return Value{h.ir.WriteLane(h.u32(0), h.u32(1), h.u32(2))}; },
            Opcode::WriteLane, {S(Type::U32, 0), S(Type::U32, 1), S(Type::U32, 2)}, Type::U32),
        One(
            "Ballot", [](H& h) { return Value{h.ir.Ballot(h.u1())}; }, Opcode::Ballot,
            {S(Type::U1)}, Type::U64),
        One(
            "BallotFindLsb", [](H& h) { return Value{h.ir.BallotFindLsb(h.u64())}; },
            Opcode::BallotFindLsb, {S(Type::U64)}, Type::U32),
        One(
            "GroupAny", [](H& h) { return Value{h.ir.GroupAny(h.u1())}; }, Opcode::GroupAny,
            {S(Type::U1)}, Type::U1),
    };
    const struct {
        const char* name;
        Binary method;
        Opcode op;
    } binary[] = {
        {"QuadBroadcast", &IREmitter::QuadBroadcast, Opcode::QuadBroadcast},
        {"Shuffle", &IREmitter::Shuffle, Opcode::Shuffle},
        {"ShuffleXor", &IREmitter::ShuffleXor, Opcode::ShuffleXor},
        {"ReadLane", &IREmitter::ReadLane, Opcode::ReadLane},
    };
    for (const auto& b : binary) {
        const Binary m = b.method;
        cases.push_back(One(
            b.name, [m](H& h) { return Value{(h.ir.*m)(h.u32(0), h.u32(1))}; }, b.op,
            {S(Type::U32, 0), S(Type::U32, 1)}, Type::U32));
    }
    return cases;
}

class ContextEmit : public ::testing::TestWithParam<EmitCase> {};

TEST_P(ContextEmit, MakesItsInstructions) {
    QmTest::CheckCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Selection, ContextEmit, ::testing::ValuesIn(SelectionCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Conditions, ContextEmit, ::testing::ValuesIn(ConditionCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Registers, ContextEmit, ::testing::ValuesIn(MarkerAndRegisterCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Attributes, ContextEmit, ::testing::ValuesIn(AttributeCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(SharedMemory, ContextEmit, ::testing::ValuesIn(SharedMemoryCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Buffers, ContextEmit, ::testing::ValuesIn(BufferCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(BufferAtomics, ContextEmit, ::testing::ValuesIn(BufferAtomicCases()),
                         QmTest::CaseName{});
INSTANTIATE_TEST_SUITE_P(Lanes, ContextEmit, ::testing::ValuesIn(LaneCases()), QmTest::CaseName{});

TEST(Emitter, ImmediatesEmitNothing) {
    EmitterHarness h;
    EXPECT_EQ(h.ir.Imm1(true), Value{true});
    EXPECT_EQ(h.ir.Imm8(u8{200}), Value{u8{200}});
    EXPECT_EQ(h.ir.Imm16(u16{0xBEEF}), Value{u16{0xBEEF}});
    EXPECT_EQ(h.ir.Imm32(7u), Value{u32{7}});
    EXPECT_EQ(h.ir.Imm32(-1), Value{u32{0xFFFFFFFF}}) << "signed values keep their bits";
    EXPECT_EQ(h.ir.Imm32(-0.0f).Type(), Type::F32);
    EXPECT_EQ(h.ir.Imm64(u64{1} << 40), Value{u64{1} << 40});
    EXPECT_EQ(h.ir.Imm64(s64{-2}), Value{~u64{1}});
    EXPECT_EQ(h.ir.Imm64(2.5), Value{2.5});
    EXPECT_TRUE(h.block->empty());
}

TEST(Emitter, CallsLandInOrderBeforeTheInsertionPoint) {
    EmitterHarness h;
    Block& block = *h.block;
    Inst* first = &*block.PrependNewInst(block.end(), Opcode::Prologue);
    Inst* second = &*block.PrependNewInst(block.end(), Opcode::Epilogue);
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
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order[0], first);
    EXPECT_EQ(order[1], scc.InstValue());
    EXPECT_EQ(order[2], m0.InstValue());
    EXPECT_EQ(order[3]->GetOpcode(), Opcode::SetVccLo);
    EXPECT_EQ(order[3]->Arg(0), Value{m0});
    EXPECT_EQ(order[4], second);
    EXPECT_EQ(m0.InstValue()->UseCount(), 1u) << "arguments register their uses";
    EXPECT_EQ(order[1]->GetParent(), &block);
}

TEST(Emitter, ShiftByAnImmediateZeroEmitsNothing) {
    EmitterHarness h;
    const U32U64 base32 = h.u32();
    const U32U64 base64 = h.u64();
    EXPECT_EQ(h.ir.ShiftLeftLogical(base32, h.ir.Imm32(0u)), base32);
    EXPECT_EQ(h.ir.ShiftRightLogical(base64, h.ir.Imm32(0u)), base64);
    EXPECT_EQ(h.ir.ShiftRightArithmetic(base64, h.ir.Imm32(0u)), base64);
    EXPECT_TRUE(h.block->empty());
}

TEST(Emitter, FlagRecordsKeepTheirBitPositions) {
    const auto bits = [](BufferInstInfo info) { return std::bit_cast<u64>(info); };
    EXPECT_EQ(bits({.index_enabled = 1}), 1ull);
    EXPECT_EQ(bits({.voffset_enabled = 1}), 2ull);
    EXPECT_EQ(bits({.imm_offset = 0xFFF}), 0xFFFull << 2);
    EXPECT_EQ(bits({.slc = 1}), 1ull << 14);
    EXPECT_EQ(bits({.glc = 1}), 1ull << 15);
    EXPECT_EQ(bits({.is_typed = 1}), 1ull << 16);
    EXPECT_EQ(bits({.data_format = 0xF}), 0xFull << 17);
    EXPECT_EQ(bits({.number_format = 7}), 7ull << 21);
    EXPECT_EQ(bits({.sharp_source = 1}), 1ull << 24);
    EXPECT_EQ(bits({.flatbuf_off_dw = 0xFFFF}), 0xFFFFull << 48);

    const auto tex = [](TextureInstInfo info) { return std::bit_cast<u32>(info); };
    EXPECT_EQ(tex({.depth_compare = 1}), 1u);
    EXPECT_EQ(tex({.with_bias = 1}), 1u << 1);
    EXPECT_EQ(tex({.with_lod_clamp = 1}), 1u << 2);
    EXPECT_EQ(tex({.level_zero = 1}), 1u << 3);
    EXPECT_EQ(tex({.with_lod = 1}), 1u << 4);
    EXPECT_EQ(tex({.with_offsets = 1}), 1u << 5);
    EXPECT_EQ(tex({.gather_component = 3}), 3u << 6);
    EXPECT_EQ(tex({.with_derivatives = 1}), 1u << 8);
    EXPECT_EQ(tex({.arrayed = 1}), 1u << 9);
    EXPECT_EQ(tex({.unnormalized = 1}), 1u << 10);
    EXPECT_EQ(tex({.gather = 1}), 1u << 11);
    EXPECT_EQ(tex({.short_descriptor = 1}), 1u << 12);
    EXPECT_EQ(tex({.inst_pc = 0xFFFF}), 0xFFFFu << 16);

    // The flags word reads back as the record it was written from.
    EmitterHarness h;
    h.ir.ReadConstBuffer(h.Src(Type::Opaque), h.u32(), kInfo);
    EXPECT_EQ(h.block->front().Flags<BufferInstInfo>(), kInfo);
}

} // namespace
