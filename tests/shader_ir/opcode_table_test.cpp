#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/opcodes.h"

namespace {

using namespace Shader::IR;

// The opcode numbering, 0 to 414.
const char* const kNumbering[] = {
    "Phi Void ConditionRef Prologue Epilogue Discard",
    "DiscardCond DebugPrint ReadConst ReadConstBuffer Barrier WorkgroupMemoryBarrier",
    "DeviceMemoryBarrier EmitVertex EmitPrimitive LoadSharedU16 LoadSharedU32 LoadSharedU64",
    "WriteSharedU16 WriteSharedU32 WriteSharedU64 SharedAtomicIAdd32 SharedAtomicIAdd64 SharedAtomicISub32",
    "SharedAtomicISub64 SharedAtomicSMin32 SharedAtomicSMin64 SharedAtomicUMin32 SharedAtomicUMin64 SharedAtomicSMax32",
    "SharedAtomicSMax64 SharedAtomicUMax32 SharedAtomicUMax64 SharedAtomicInc32 SharedAtomicInc64 SharedAtomicDec32",
    "SharedAtomicDec64 SharedAtomicAnd32 SharedAtomicAnd64 SharedAtomicOr32 SharedAtomicOr64 SharedAtomicXor32",
    "SharedAtomicXor64 SharedAtomicCmpSwap32 SharedAtomicCmpSwap64 GetUserData GetScalarRegister SetScalarRegister",
    "GetVectorRegister SetVectorRegister GetVirtualRegister SetVirtualRegister GetGotoVariable SetGotoVariable",
    "GetAttribute GetAttributeU1 GetAttributeU32 SetAttribute GetPatch SetPatch",
    "GetTessGenericAttribute SetTcsGenericAttribute ReadTcsGenericOuputAttribute GetPcLo GetScc GetExec",
    "GetVcc GetVccLo GetVccHi GetM0 SetScc SetExec",
    "SetVcc SetVccLo SetVccHi SetM0 UndefU1 UndefU8",
    "UndefU16 UndefU32 UndefU32x2 UndefU32x3 UndefU32x4 UndefF32",
    "UndefU64 LoadBufferU8 LoadBufferU16 LoadBufferU32 LoadBufferU32x2 LoadBufferU32x3",
    "LoadBufferU32x4 LoadBufferU64 LoadBufferF32 LoadBufferF32x2 LoadBufferF32x3 LoadBufferF32x4",
    "LoadBufferFormatF32 StoreBufferU8 StoreBufferU16 StoreBufferU32 StoreBufferU32x2 StoreBufferU32x3",
    "StoreBufferU32x4 StoreBufferU64 StoreBufferF32 StoreBufferF32x2 StoreBufferF32x3 StoreBufferF32x4",
    "StoreBufferFormatF32 BufferAtomicIAdd32 BufferAtomicIAdd64 BufferAtomicISub32 BufferAtomicSMin32 BufferAtomicSMin64",
    "BufferAtomicUMin32 BufferAtomicUMin64 BufferAtomicFMin32 BufferAtomicSMax32 BufferAtomicSMax64 BufferAtomicUMax32",
    "BufferAtomicUMax64 BufferAtomicFMax32 BufferAtomicInc32 BufferAtomicDec32 BufferAtomicAnd32 BufferAtomicOr32",
    "BufferAtomicXor32 BufferAtomicSwap32 BufferAtomicCmpSwap32 BufferAtomicFCmpSwap32 CompositeConstructU32x2 CompositeConstructU32x3",
    "CompositeConstructU32x4 CompositeConstructU32x2x2 CompositeExtractU32x2 CompositeExtractU32x3 CompositeExtractU32x4 CompositeInsertU32x2",
    "CompositeInsertU32x3 CompositeInsertU32x4 CompositeShuffleU32x2 CompositeShuffleU32x3 CompositeShuffleU32x4 CompositeConstructF32x2",
    "CompositeConstructF32x3 CompositeConstructF32x4 CompositeConstructF32x2x2 CompositeExtractF32x2 CompositeExtractF32x3 CompositeExtractF32x4",
    "CompositeInsertF32x2 CompositeInsertF32x3 CompositeInsertF32x4 CompositeShuffleF32x2 CompositeShuffleF32x3 CompositeShuffleF32x4",
    "SelectU1 SelectU32 SelectF32 SelectU64 BitCastU16F16 BitCastU32F32",
    "BitCastF16U16 BitCastF32U32 PackUint2x32 UnpackUint2x32 PackDouble2x32 UnpackDouble2x32",
    "PackUnorm2x16 UnpackUnorm2x16 PackSnorm2x16 UnpackSnorm2x16 PackUint2x16 UnpackUint2x16",
    "PackSint2x16 UnpackSint2x16 PackHalf2x16 UnpackHalf2x16 PackUnorm4x8 UnpackUnorm4x8",
    "PackSnorm4x8 UnpackSnorm4x8 PackUint4x8 UnpackUint4x8 PackSint4x8 UnpackSint4x8",
    "PackUfloat10_11_11 UnpackUfloat10_11_11 PackUnorm2_10_10_10 UnpackUnorm2_10_10_10 PackSnorm2_10_10_10 UnpackSnorm2_10_10_10",
    "PackUint2_10_10_10 UnpackUint2_10_10_10 PackSint2_10_10_10 UnpackSint2_10_10_10 FPAbs32 FPAbs64",
    "FPAdd32 FPAdd64 FPSub32 FPFma32 FPFma64 FPMax32",
    "FPMax64 FPMin32 FPMin64 FPMinTri32 FPMaxTri32 FPMedTri32",
    "FPMul32 FPMul64 FPDiv32 FPDiv64 FPNeg32 FPNeg64",
    "FPRecip32 FPRecip64 FPRecipSqrt32 FPRecipSqrt64 FPSqrt FPSin",
    "FPExp2 FPPow FPLdexp FPCos FPLog2 FPSaturate32",
    "FPSaturate64 FPClamp32 FPClamp64 FPRoundEven32 FPRoundEven64 FPFloor32",
    "FPFloor64 FPCeil32 FPCeil64 FPTrunc32 FPTrunc64 FPFract32",
    "FPFract64 FPFrexpSig32 FPFrexpSig64 FPFrexpExp32 FPFrexpExp64 FPOrdEqual32",
    "FPOrdEqual64 FPUnordEqual32 FPUnordEqual64 FPOrdNotEqual32 FPOrdNotEqual64 FPUnordNotEqual32",
    "FPUnordNotEqual64 FPOrdLessThan32 FPOrdLessThan64 FPUnordLessThan32 FPUnordLessThan64 FPOrdGreaterThan32",
    "FPOrdGreaterThan64 FPUnordGreaterThan32 FPUnordGreaterThan64 FPOrdLessThanEqual32 FPOrdLessThanEqual64 FPUnordLessThanEqual32",
    "FPUnordLessThanEqual64 FPOrdGreaterThanEqual32 FPOrdGreaterThanEqual64 FPUnordGreaterThanEqual32 FPUnordGreaterThanEqual64 FPIsNan32",
    "FPIsNan64 FPIsInf32 FPIsInf64 FPCmpClass32 IAdd32 IAdd64",
    "IAddCarry32 ISub32 ISub64 IMul32 IMul64 SMulHi",
    "UMulHi SDiv32 UDiv32 SMod32 UMod32 INeg32",
    "INeg64 IAbs32 ShiftLeftLogical32 ShiftLeftLogical64 ShiftRightLogical32 ShiftRightLogical64",
    "ShiftRightArithmetic32 ShiftRightArithmetic64 BitwiseAnd32 BitwiseAnd64 BitwiseOr32 BitwiseOr64",
    "BitwiseXor32 BitwiseXor64 BitFieldInsert32 BitFieldInsert64 BitFieldSExtract BitFieldUExtract",
    "BitReverse32 BitCount32 BitCount64 BitwiseNot32 BitwiseNot64 MaskedBitCount32",
    "FindSMsb32 FindUMsb32 FindUMsb64 FindILsb32 FindILsb64 SMin32",
    "UMin32 SMax32 UMax32 SMinTri32 UMinTri32 SMaxTri32",
    "UMaxTri32 SMedTri32 UMedTri32 SClamp32 UClamp32 SLessThan32",
    "SLessThan64 ULessThan32 ULessThan64 IEqual32 IEqual64 SLessThanEqual32",
    "SLessThanEqual64 ULessThanEqual32 ULessThanEqual64 SGreaterThan32 SGreaterThan64 UGreaterThan32",
    "UGreaterThan64 INotEqual32 INotEqual64 SGreaterThanEqual32 SGreaterThanEqual64 UGreaterThanEqual32",
    "UGreaterThanEqual64 LogicalOr LogicalAnd LogicalXor LogicalNot ConvertS32F32",
    "ConvertS32F64 ConvertU32F32 ConvertF16F32 ConvertF32F16 ConvertF32F64 ConvertF64F32",
    "ConvertF32S32 ConvertF32U32 ConvertF64S32 ConvertF64U32 ConvertF32U16 ConvertU16U32",
    "ConvertU32U16 ConvertU64U32 ConvertU8U32 ConvertU32U8 ConvertS32S8 ConvertS32S16",
    "ImageHandle ImageSampleRaw ImageSampleImplicitLod ImageSampleExplicitLod ImageSampleDrefImplicitLod ImageSampleDrefExplicitLod",
    "ImageGather ImageGatherDref ImageQueryDimensions ImageQueryLod ImageGradient ImageRead",
    "ImageWrite ImageAtomicIAdd32 ImageAtomicSMin32 ImageAtomicUMin32 ImageAtomicSMax32 ImageAtomicUMax32",
    "ImageAtomicFMax32 ImageAtomicFMin32 ImageAtomicInc32 ImageAtomicDec32 ImageAtomicAnd32 ImageAtomicOr32",
    "ImageAtomicXor32 ImageAtomicExchange32 ImageAtomicCmpSwap32 CubeFaceIndex LaneId WarpId",
    "QuadBroadcast Shuffle ShuffleXor ReadFirstLane ReadLane WriteLane",
    "Ballot BallotFindLsb InverseBallot DataAppend DataConsume GroupAny",
    "Memtime",
};

std::vector<std::string> Numbering() {
    std::vector<std::string> names;
    for (const char* group : kNumbering) {
        std::istringstream in(group);
        std::string name;
        while (in >> name) {
            names.push_back(name);
        }
    }
    return names;
}

Opcode Op(size_t index) {
    return static_cast<Opcode>(index);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

TEST(OpcodeTable, NumberingAndNames) {
    const std::vector<std::string> names = Numbering();
    ASSERT_EQ(names.size(), 415u);
    ASSERT_EQ(NumOpcodes, 415u);
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(NameOf(Op(i)), names[i]) << "opcode " << i;
    }
    EXPECT_EQ(static_cast<u32>(Opcode::Memtime), 414u);
    EXPECT_EQ(static_cast<u32>(Opcode::ImageWrite), 384u);
    EXPECT_EQ(static_cast<u32>(Opcode::StoreBufferU8), 97u);
}

// Every row against the naming rules that decide its types.
TEST(OpcodeTable, EveryRowFitsItsName) {
    for (size_t i = 0; i < NumOpcodes; ++i) {
        const Opcode op = Op(i);
        const std::string name(NameOf(op));
        size_t arity = 0;
        while (arity < 6 && ArgTypeOf(op, arity) != Type::Void) {
            ++arity;
        }
        EXPECT_EQ(NumArgsOf(op), arity) << name;
        for (size_t a = arity; a < 6; ++a) {
            EXPECT_EQ(ArgTypeOf(op, a), Type::Void) << name << " trailing argument " << a;
        }
        if (StartsWith(name, "Undef")) {
            EXPECT_EQ(arity, 0u) << name;
            EXPECT_EQ(NameOf(TypeOf(op)), name.substr(5)) << name;
        }
        if (StartsWith(name, "Store") || StartsWith(name, "WriteShared") || StartsWith(name, "Set")) {
            EXPECT_EQ(TypeOf(op), Type::Void) << name;
        }
        if (StartsWith(name, "FPOrd") || StartsWith(name, "FPUnord") ||
            StartsWith(name, "FPIsNan") || StartsWith(name, "IEqual") ||
            StartsWith(name, "INotEqual") || StartsWith(name, "SLessThan") ||
            StartsWith(name, "ULessThan") || StartsWith(name, "SGreaterThan") ||
            StartsWith(name, "UGreaterThan")) {
            EXPECT_EQ(TypeOf(op), Type::U1) << name;
        }
        if (StartsWith(name, "Select")) {
            EXPECT_EQ(ArgTypeOf(op, 0), Type::U1) << name;
            EXPECT_EQ(ArgTypeOf(op, 1), TypeOf(op)) << name;
            EXPECT_EQ(ArgTypeOf(op, 2), TypeOf(op)) << name;
        }
        if (StartsWith(name, "LoadBuffer") || StartsWith(name, "StoreBuffer") ||
            StartsWith(name, "BufferAtomic")) {
            EXPECT_EQ(ArgTypeOf(op, 0), Type::Opaque) << name;
            EXPECT_EQ(ArgTypeOf(op, 1), Type::Opaque) << name;
        }
        if (StartsWith(name, "CompositeExtract")) {
            EXPECT_EQ(ArgTypeOf(op, 1), Type::U32) << name;
        }
    }
}

struct Row {
    Opcode op;
    Type result;
    std::vector<Type> args;
};

class OpcodeRows : public ::testing::TestWithParam<Row> {};

TEST_P(OpcodeRows, Signature) {
    const Row& row = GetParam();
    EXPECT_EQ(TypeOf(row.op), row.result) << NameOf(row.op);
    ASSERT_EQ(NumArgsOf(row.op), row.args.size()) << NameOf(row.op);
    for (size_t i = 0; i < row.args.size(); ++i) {
        EXPECT_EQ(ArgTypeOf(row.op, i), row.args[i]) << NameOf(row.op) << " argument " << i;
    }
}

void PrintTo(const Row& row, std::ostream* os) {
    *os << NameOf(row.op);
}

using enum Type;
INSTANTIATE_TEST_SUITE_P(
    Table, OpcodeRows,
    ::testing::Values(
        Row{Opcode::Phi, Opaque, {}}, Row{Opcode::DebugPrint, Void, {StringLiteral, Opaque, Opaque, Opaque, Opaque}},
        Row{Opcode::ReadConst, U32, {U32x2, U32}}, Row{Opcode::GetVirtualRegister, Opaque, {VirtualReg}},
        Row{Opcode::SharedAtomicInc64, U64, {U32}}, Row{Opcode::SharedAtomicCmpSwap32, U32, {U32, U32, U32}},
        Row{Opcode::BufferAtomicFCmpSwap32, F32, {Opaque, Opaque, F32, F32}},
        Row{Opcode::BufferAtomicDec32, U32, {Opaque, Opaque}},
        Row{Opcode::CompositeConstructU32x3, U32x3, {U32, U32, U32}},
        Row{Opcode::CompositeConstructF32x2x2, F32x4, {F32x2, F32x2}},
        Row{Opcode::CompositeInsertF32x4, F32x4, {F32x4, F32, U32}},
        Row{Opcode::CompositeShuffleU32x2, U32x2, {U32x2, U32x2, U32, U32}},
        Row{Opcode::BitCastU32F32, U32, {F32}}, Row{Opcode::PackUfloat10_11_11, U32, {F32x3}},
        Row{Opcode::UnpackSnorm2_10_10_10, F32x4, {U32}}, Row{Opcode::PackDouble2x32, F64, {U32x2}},
        Row{Opcode::FPAdd32, F32, {F32, F32}}, Row{Opcode::FPFma64, F64, {F64, F64, F64}},
        Row{Opcode::FPFrexpExp64, U32, {F64}}, Row{Opcode::FPIsInf32, U1, {F32}},
        Row{Opcode::FPCmpClass32, U1, {F32, U32}}, Row{Opcode::UMax32, U32, {U32, U32}},
        Row{Opcode::IAddCarry32, U32x2, {U32, U32}}, Row{Opcode::ShiftRightArithmetic64, U64, {U64, U32}},
        Row{Opcode::BitFieldInsert64, U64, {U64, U64, U32, U32}}, Row{Opcode::FindILsb64, U32, {U64}},
        Row{Opcode::SMedTri32, U32, {U32, U32, U32}}, Row{Opcode::ConvertS32F64, U32, {F64}},
        Row{Opcode::ConvertS32S8, U32, {U8}}, Row{Opcode::ConvertF32U16, F32, {U16}},
        Row{Opcode::ImageSampleRaw, F32x4, {Opaque, Opaque, F32x4, F32x4, F32x4, F32}},
        Row{Opcode::ImageAtomicFMin32, F32, {Opaque, Opaque, F32}},
        Row{Opcode::ImageAtomicCmpSwap32, U32, {Opaque, Opaque, U32, U32}},
        Row{Opcode::ImageQueryDimensions, U32x4, {Opaque, U32, U1}}, Row{Opcode::WriteLane, U32, {U32, U32, U32}},
        Row{Opcode::DataAppend, U32, {U32, U1}}, Row{Opcode::Memtime, U64, {}}));

TEST(OpcodeTable, SideEffectsExactly) {
    std::set<u32> expected = {2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 57, 59, 61};
    for (u32 op = 18; op <= 44; ++op) expected.insert(op);
    for (u32 op = 97; op <= 129; ++op) expected.insert(op);
    for (u32 op = 384; op <= 398; ++op) expected.insert(op);
    for (size_t i = 0; i < NumOpcodes; ++i) {
        Inst inst(Op(i), 0);
        EXPECT_EQ(inst.MayHaveSideEffects(), expected.count(static_cast<u32>(i)) == 1)
            << NameOf(Op(i));
    }
}

} // namespace
