/*
 * Pins the IR opcode table: the number, name, result type, argument types and side-effect answer
 * of its opcodes. The expected values come from a string list in numeric order, from rules that
 * read a signature out of a name, and from written-out rows for names that do not say enough.
 * Those rows are looked up before the rules, since some of their names would also match a rule and
 * get the wrong types. A parameterized suite then checks a sample of signatures without using the
 * rules. Adding or moving an opcode means updating the list, the counts and the side-effect ranges
 * together.
 */
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/opcodes.h"

namespace {

using namespace Shader::IR;

// The opcode numbering, 0 to 433.
const char* const kNumbering[] = {
    "Phi Void ConditionRef Prologue Epilogue Discard",
    "DiscardCond DebugPrint ReadConst ReadConstBuffer Barrier WorkgroupMemoryBarrier",
    "DeviceMemoryBarrier EmitVertex EmitPrimitive LoadSharedU16 LoadSharedU32 LoadSharedU64",
    "WriteSharedU16 WriteSharedU32 WriteSharedU64 SharedAtomicIAdd32 SharedAtomicIAdd64 SharedAtomicISub32",
    "SharedAtomicISub64 SharedAtomicSMin32 SharedAtomicSMin64 SharedAtomicUMin32 SharedAtomicUMin64 SharedAtomicSMax32",
    "SharedAtomicSMax64 SharedAtomicUMax32 SharedAtomicUMax64 SharedAtomicInc32 SharedAtomicInc64 SharedAtomicDec32",
    "SharedAtomicDec64 SharedAtomicAnd32 SharedAtomicAnd64 SharedAtomicOr32 SharedAtomicOr64 SharedAtomicXor32",
    "SharedAtomicXor64 SharedAtomicSwap32 SharedAtomicRSub32 SharedAtomicMskOr32 SharedAtomicSwap64 SharedAtomicRSub64",
    "SharedAtomicMskOr64 SharedAtomicCmpSwap32 SharedAtomicCmpSwap64",
    "GetUserData GetScalarRegister SetScalarRegister GetVectorRegister SetVectorRegister GetVirtualRegister",
    "SetVirtualRegister GetGotoVariable SetGotoVariable GetAttribute GetAttributeU1 GetAttributeU32",
    "SetAttribute GetPatch SetPatch GetTessGenericAttribute SetTcsGenericAttribute ReadTcsGenericOuputAttribute",
    "GetPcLo GetScc GetExec GetVcc GetVccLo GetVccHi",
    "GetM0 SetScc SetExec SetVcc SetVccLo SetVccHi",
    "SetM0 UndefU1 UndefU8 UndefU16 UndefU32 UndefU32x2",
    "UndefU32x3 UndefU32x4 UndefF32 UndefU64 LoadBufferU8 LoadBufferU16",
    "LoadBufferU32 LoadBufferU32x2 LoadBufferU32x3 LoadBufferU32x4 LoadBufferU64 LoadBufferF32",
    "LoadBufferF32x2 LoadBufferF32x3 LoadBufferF32x4 LoadBufferFormatF32 StoreBufferU8 StoreBufferU16",
    "StoreBufferU32 StoreBufferU32x2 StoreBufferU32x3 StoreBufferU32x4 StoreBufferU64 StoreBufferF32",
    "StoreBufferF32x2 StoreBufferF32x3 StoreBufferF32x4 StoreBufferFormatF32 BufferAtomicIAdd32 BufferAtomicIAdd64",
    "BufferAtomicISub32 BufferAtomicSMin32 BufferAtomicSMin64 BufferAtomicUMin32 BufferAtomicUMin64 BufferAtomicFMin32",
    "BufferAtomicSMax32 BufferAtomicSMax64 BufferAtomicUMax32 BufferAtomicUMax64 BufferAtomicFMax32 BufferAtomicInc32",
    "BufferAtomicDec32 BufferAtomicAnd32 BufferAtomicOr32 BufferAtomicXor32 BufferAtomicSwap32 BufferAtomicCmpSwap32",
    "BufferAtomicRSub32 BufferAtomicRSub64 BufferAtomicMskOr32 BufferAtomicAnd64 BufferAtomicOr64 BufferAtomicXor64",
    "BufferAtomicSwap64 BufferAtomicCmpSwap64 BufferAtomicMskOr64 BufferAtomicFMin64 BufferAtomicFMax64 BufferAtomicInc64",
    "BufferAtomicDec64 BufferAtomicFCmpSwap32 CompositeConstructU32x2 CompositeConstructU32x3 CompositeConstructU32x4",
    "CompositeConstructU32x2x2 CompositeExtractU32x2 CompositeExtractU32x3 CompositeExtractU32x4 CompositeInsertU32x2 CompositeInsertU32x3",
    "CompositeInsertU32x4 CompositeShuffleU32x2 CompositeShuffleU32x3 CompositeShuffleU32x4 CompositeConstructF32x2 CompositeConstructF32x3",
    "CompositeConstructF32x4 CompositeConstructF32x2x2 CompositeExtractF32x2 CompositeExtractF32x3 CompositeExtractF32x4 CompositeInsertF32x2",
    "CompositeInsertF32x3 CompositeInsertF32x4 CompositeShuffleF32x2 CompositeShuffleF32x3 CompositeShuffleF32x4 SelectU1",
    "SelectU32 SelectF32 SelectU64 BitCastU16F16 BitCastU32F32 BitCastF16U16",
    "BitCastF32U32 PackUint2x32 UnpackUint2x32 PackDouble2x32 UnpackDouble2x32 PackUnorm2x16",
    "UnpackUnorm2x16 PackSnorm2x16 UnpackSnorm2x16 PackUint2x16 UnpackUint2x16 PackSint2x16",
    "UnpackSint2x16 PackHalf2x16 UnpackHalf2x16 PackUnorm4x8 UnpackUnorm4x8 PackSnorm4x8",
    "UnpackSnorm4x8 PackUint4x8 UnpackUint4x8 PackSint4x8 UnpackSint4x8 PackUfloat10_11_11",
    "UnpackUfloat10_11_11 PackUnorm2_10_10_10 UnpackUnorm2_10_10_10 PackSnorm2_10_10_10 UnpackSnorm2_10_10_10 PackUint2_10_10_10",
    "UnpackUint2_10_10_10 PackSint2_10_10_10 UnpackSint2_10_10_10 FPAbs32 FPAbs64 FPAdd32",
    "FPAdd64 FPSub32 FPFma32 FPFma64 FPMax32 FPMax64",
    "FPMin32 FPMin64 FPMinTri32 FPMaxTri32 FPMedTri32 FPMul32",
    "FPMul64 FPDiv32 FPDiv64 FPNeg32 FPNeg64 FPRecip32",
    "FPRecip64 FPRecipSqrt32 FPRecipSqrt64 FPSqrt FPSin FPExp2",
    "FPPow FPLdexp FPCos FPLog2 FPSaturate32 FPSaturate64",
    "FPClamp32 FPClamp64 FPRoundEven32 FPRoundEven64 FPFloor32 FPFloor64",
    "FPCeil32 FPCeil64 FPTrunc32 FPTrunc64 FPFract32 FPFract64",
    "FPFrexpSig32 FPFrexpSig64 FPFrexpExp32 FPFrexpExp64 FPOrdEqual32 FPOrdEqual64",
    "FPUnordEqual32 FPUnordEqual64 FPOrdNotEqual32 FPOrdNotEqual64 FPUnordNotEqual32 FPUnordNotEqual64",
    "FPOrdLessThan32 FPOrdLessThan64 FPUnordLessThan32 FPUnordLessThan64 FPOrdGreaterThan32 FPOrdGreaterThan64",
    "FPUnordGreaterThan32 FPUnordGreaterThan64 FPOrdLessThanEqual32 FPOrdLessThanEqual64 FPUnordLessThanEqual32 FPUnordLessThanEqual64",
    "FPOrdGreaterThanEqual32 FPOrdGreaterThanEqual64 FPUnordGreaterThanEqual32 FPUnordGreaterThanEqual64 FPIsNan32 FPIsNan64",
    "FPIsInf32 FPIsInf64 FPCmpClass32 IAdd32 IAdd64 IAddCarry32",
    "ISub32 ISub64 IMul32 IMul64 SMulHi UMulHi",
    "SDiv32 UDiv32 SMod32 UMod32 INeg32 INeg64",
    "IAbs32 ShiftLeftLogical32 ShiftLeftLogical64 ShiftRightLogical32 ShiftRightLogical64 ShiftRightArithmetic32",
    "ShiftRightArithmetic64 BitwiseAnd32 BitwiseAnd64 BitwiseOr32 BitwiseOr64 BitwiseXor32",
    "BitwiseXor64 BitFieldInsert32 BitFieldInsert64 BitFieldSExtract BitFieldUExtract BitReverse32",
    "BitCount32 BitCount64 BitwiseNot32 BitwiseNot64 MaskedBitCount32 FindSMsb32",
    "FindUMsb32 FindUMsb64 FindILsb32 FindILsb64 SMin32 UMin32",
    "SMax32 UMax32 SMinTri32 UMinTri32 SMaxTri32 UMaxTri32",
    "SMedTri32 UMedTri32 SClamp32 UClamp32 SLessThan32 SLessThan64",
    "ULessThan32 ULessThan64 IEqual32 IEqual64 SLessThanEqual32 SLessThanEqual64",
    "ULessThanEqual32 ULessThanEqual64 SGreaterThan32 SGreaterThan64 UGreaterThan32 UGreaterThan64",
    "INotEqual32 INotEqual64 SGreaterThanEqual32 SGreaterThanEqual64 UGreaterThanEqual32 UGreaterThanEqual64",
    "LogicalOr LogicalAnd LogicalXor LogicalNot ConvertS32F32 ConvertS32F64",
    "ConvertU32F32 ConvertF16F32 ConvertF32F16 ConvertF32F64 ConvertF64F32 ConvertF32S32",
    "ConvertF32U32 ConvertF64S32 ConvertF64U32 ConvertF32U16 ConvertU16U32 ConvertU32U16",
    "ConvertU64U32 ConvertU8U32 ConvertU32U8 ConvertS32S8 ConvertS32S16 ImageHandle",
    "ImageSampleRaw ImageSampleImplicitLod ImageSampleExplicitLod ImageSampleDrefImplicitLod ImageSampleDrefExplicitLod ImageGather",
    "ImageGatherDref ImageQueryDimensions ImageQueryLod ImageGradient ImageRead ImageWrite",
    "ImageAtomicIAdd32 ImageAtomicSMin32 ImageAtomicUMin32 ImageAtomicSMax32 ImageAtomicUMax32 ImageAtomicFMax32",
    "ImageAtomicFMin32 ImageAtomicInc32 ImageAtomicDec32 ImageAtomicAnd32 ImageAtomicOr32 ImageAtomicXor32",
    "ImageAtomicExchange32 ImageAtomicCmpSwap32 CubeFaceIndex LaneId WarpId QuadBroadcast",
    "Shuffle ShuffleXor ReadFirstLane ReadLane WriteLane Ballot",
    "BallotFindLsb InverseBallot DataAppend DataConsume GroupAny Memtime",
};

// Flattens the groups into one vector whose index is the opcode's number. Only the running order
// matters: groups may hold different numbers of names, as some have three or five, because the
// names are split at white space and appended.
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

// A plain cast with no range check, so callers keep the index below NumOpcodes.
Opcode Op(size_t index) {
    return static_cast<Opcode>(index);
}

TEST(OpcodeTable, NumberingAndNames) {
    const std::vector<std::string> names = Numbering();
    // Both sizes are asserted before the loop, which uses one index for the list and the table;
    // with a shorter table it would ask for names past the end.
    ASSERT_EQ(names.size(), 434u);
    ASSERT_EQ(NumOpcodes, 434u);
    std::set<std::string> unique(names.begin(), names.end());
    // A name listed twice would make the set smaller than the vector. The signature test relies on
    // distinct names too, because it looks its rows up by name.
    EXPECT_EQ(unique.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(NameOf(Op(i)), names[i]) << "opcode " << i;
    }
    // Ties three enumerators to literal numbers, since the loop above compares only names found by
    // index. Memtime is the last opcode, so its number is the count less one, and the other two
    // begin ranges used in SideEffectsExactly.
    EXPECT_EQ(static_cast<u32>(Opcode::Memtime), 433u);
    EXPECT_EQ(static_cast<u32>(Opcode::ImageWrite), 403u);
    EXPECT_EQ(static_cast<u32>(Opcode::StoreBufferU8), 103u);
}

// Every row's result and argument types, derived independently of the table:
// the naming rules for the 325 opcodes whose names say everything, and the
// explicit rows for the rest.
struct Signature {
    // The order of args is the operand order, and its length is the expected argument count. An
    // opcode without a result has Void here.
    Type result;
    std::vector<Type> args;
    friend bool operator==(const Signature&, const Signature&) = default;
};

// Matches the whole name, so a leftover such as "FormatF32" gives nullopt instead of F32. The
// rules depend on this to turn down names they do not cover.
std::optional<Type> TypeNamed(std::string_view name) {
    static const std::map<std::string_view, Type> kTypes = {
        {"Void", Type::Void},         {"Opaque", Type::Opaque},   {"ScalarReg", Type::ScalarReg},
        {"VectorReg", Type::VectorReg}, {"VirtualReg", Type::VirtualReg},
        {"Attribute", Type::Attribute}, {"Patch", Type::Patch},   {"U1", Type::U1},
        {"U8", Type::U8},             {"U16", Type::U16},         {"U32", Type::U32},
        {"U64", Type::U64},           {"F16", Type::F16},         {"F32", Type::F32},
        {"F64", Type::F64},           {"U32x2", Type::U32x2},     {"U32x3", Type::U32x3},
        {"U32x4", Type::U32x4},       {"F32x2", Type::F32x2},     {"F32x3", Type::F32x3},
        {"F32x4", Type::F32x4},       {"StringLiteral", Type::StringLiteral}};
    const auto it = kTypes.find(name);
    return it == kTypes.end() ? std::nullopt : std::optional(it->second);
}

// The rows whose types no naming rule gives.
const std::map<std::string, Signature>& ExplicitRows() {
    // Built once on first use and handed out by reference, so the repeated lookups in the
    // signature test do not rebuild the map.
    static const std::map<std::string, Signature> rows = [] {
        using enum Type;
        std::map<std::string, Signature> r;
        const auto add = [&](std::initializer_list<const char*> names, Type result,
                             std::vector<Type> args) {
            // Gives each listed name its own copy of the signature. A name entered twice would
            // silently replace the earlier row, and the size check in EveryRowFitsItsName would
            // then come out short.
            for (const char* name : names) r[name] = Signature{result, args};
        };
        add({"Phi"}, Opaque, {});
        add({"Void", "Prologue", "Epilogue", "Discard", "Barrier", "WorkgroupMemoryBarrier",
             "DeviceMemoryBarrier", "EmitVertex", "EmitPrimitive"},
            Void, {});
        add({"ConditionRef"}, U1, {U1});
        add({"DiscardCond"}, Void, {U1});
        add({"DebugPrint"}, Void, {StringLiteral, Opaque, Opaque, Opaque, Opaque});
        add({"ReadConst"}, U32, {U32x2, U32});
        add({"ReadConstBuffer"}, U32, {Opaque, U32});
        add({"GetUserData", "GetScalarRegister"}, U32, {ScalarReg});
        add({"SetScalarRegister"}, Void, {ScalarReg, U32});
        add({"GetVectorRegister"}, U32, {VectorReg});
        add({"SetVectorRegister"}, Void, {VectorReg, U32});
        add({"GetVirtualRegister"}, Opaque, {VirtualReg});
        add({"SetVirtualRegister"}, Void, {VirtualReg, Opaque});
        add({"GetGotoVariable"}, U1, {U32});
        add({"SetGotoVariable"}, Void, {U32, U1});
        add({"GetAttribute"}, F32, {Attribute, U32, U32});
        // The names ending in 32 here show why listed rows take priority: by the last rule
        // GetAttributeU32 would be an operation on two U32 values, while its first operand is
        // really an Attribute.
        add({"GetAttributeU1"}, U1, {Attribute, U32});
        add({"GetAttributeU32"}, U32, {Attribute, U32});
        add({"SetAttribute"}, Void, {Attribute, F32, U32});
        add({"GetPatch"}, F32, {Patch});
        add({"SetPatch"}, Void, {Patch, F32});
        add({"GetTessGenericAttribute", "ReadTcsGenericOuputAttribute"}, F32, {U32, U32, U32});
        add({"SetTcsGenericAttribute"}, Void, {F32, U32, U32});
        add({"GetPcLo"}, U32, {U32});
        add({"GetScc", "GetExec", "GetVcc"}, U1, {});
        add({"GetVccLo", "GetVccHi", "GetM0"}, U32, {});
        add({"SetScc", "SetExec", "SetVcc"}, Void, {U1});
        add({"SetVccLo", "SetVccHi", "SetM0"}, Void, {U32});
        // Without its prefix this name leaves "FormatF32", which is no type, so the buffer rule
        // cannot supply the four-component result.
        add({"LoadBufferFormatF32"}, F32x4, {Opaque, Opaque});
        add({"StoreBufferFormatF32"}, Void, {Opaque, Opaque, F32x4});
        // The pack rule covers formats packed into 32 bits. These four join or split a 64-bit
        // value and two 32-bit words, so they are spelled out.
        add({"PackUint2x32"}, U64, {U32x2});
        add({"UnpackUint2x32"}, U32x2, {U64});
        add({"PackDouble2x32"}, F64, {U32x2});
        add({"UnpackDouble2x32"}, U32x2, {F64});
        // These names carry no width, and the general rule needs a trailing 32 or 64 to choose a
        // type.
        add({"FPSqrt", "FPSin", "FPExp2", "FPCos", "FPLog2"}, F32, {F32});
        add({"FPPow"}, F32, {F32, F32});
        add({"FPLdexp"}, F32, {F32, U32});
        // The exponent comes back as U32 whatever the width of the input, whereas the general rule
        // would give a float result and two operands.
        add({"FPFrexpExp32"}, U32, {F32});
        add({"FPFrexpExp64"}, U32, {F64});
        add({"FPCmpClass32"}, U1, {F32, U32});
        // The result is a pair of words, not the single U32 the suffix suggests.
        add({"IAddCarry32"}, U32x2, {U32, U32});
        add({"SMulHi", "UMulHi"}, U32, {U32, U32});
        // Only the shifted value is 64 bits wide; the shift count stays U32. The 32-bit shifts
        // need no row, because there the count and the value have the same type.
        add({"ShiftLeftLogical64", "ShiftRightLogical64", "ShiftRightArithmetic64"}, U64,
            {U64, U32});
        add({"BitFieldInsert32"}, U32, {U32, U32, U32, U32});
        add({"BitFieldInsert64"}, U64, {U64, U64, U32, U32});
        add({"BitFieldSExtract", "BitFieldUExtract"}, U32, {U32, U32, U32});
        // The input is 64 bits wide but the result is a U32. The 32-bit forms have matching types
        // and are left to the unary rule.
        add({"BitCount64", "FindUMsb64", "FindILsb64"}, U32, {U64});
        add({"MaskedBitCount32"}, U32, {U32, U32, U1});
        add({"LogicalOr", "LogicalAnd", "LogicalXor"}, U1, {U1, U1});
        add({"LogicalNot"}, U1, {U1});
        add({"ImageHandle"}, Opaque, {U32x4, U32x4});
        // Uses six operands, as many as the signature test looks at for an opcode.
        add({"ImageSampleRaw"}, F32x4, {Opaque, Opaque, F32x4, F32x4, F32x4, F32});
        add({"ImageSampleImplicitLod"}, F32x4, {Opaque, F32x4, F32, Opaque});
        add({"ImageSampleExplicitLod"}, F32x4, {Opaque, Opaque, F32, Opaque});
        add({"ImageSampleDrefImplicitLod", "ImageSampleDrefExplicitLod"}, F32x4,
            {Opaque, Opaque, F32, F32, Opaque});
        add({"ImageGather"}, F32x4, {Opaque, Opaque, Opaque});
        add({"ImageGatherDref"}, F32x4, {Opaque, Opaque, Opaque, F32});
        add({"ImageQueryDimensions"}, U32x4, {Opaque, U32, U1});
        add({"ImageQueryLod"}, F32x4, {Opaque, Opaque, Opaque});
        add({"ImageGradient"}, F32x4, {Opaque, Opaque, Opaque, Opaque, Opaque, F32});
        add({"ImageRead"}, F32x4, {Opaque, Opaque, U32, U32});
        add({"ImageWrite"}, Void, {Opaque, Opaque, U32, U32, F32x4});
        add({"CubeFaceIndex"}, F32, {F32x3});
        add({"LaneId", "WarpId"}, U32, {});
        add({"QuadBroadcast", "Shuffle", "ShuffleXor", "ReadLane"}, U32, {U32, U32});
        add({"ReadFirstLane"}, U32, {U32});
        add({"WriteLane"}, U32, {U32, U32, U32});
        add({"Ballot"}, U64, {U1});
        add({"BallotFindLsb"}, U32, {U64});
        add({"InverseBallot"}, U1, {U64});
        add({"DataAppend", "DataConsume"}, U32, {U32, U1});
        add({"GroupAny"}, U1, {U1});
        add({"Memtime"}, U64, {});
        return r;
    }();
    return rows;
}

// substr stops at the end of a short string, so a name shorter than the prefix simply compares
// unequal.
bool Starts(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The size test must come first: with a longer suffix the unsigned subtraction would wrap, and
// substr throws when its start lies past the end.
bool Ends(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The signature the naming rules give a name, if any.
std::optional<Signature> ByNamingRule(std::string_view name) {
    using enum Type;
    // Cuts by length without looking at the characters, so it is meant to be called once Starts
    // has matched the same prefix.
    const auto after = [&](std::string_view prefix) { return name.substr(prefix.size()); };
    // Only the last two characters are read. "IAdd64" has width 64, while "CompositeExtractU32x2"
    // has neither width even though it contains 32.
    const bool w32 = Ends(name, "32"), w64 = Ends(name, "64");
    // Falls back to U32 when there is no width, so rules that use uw check w32 or w64 before they
    // rely on it.
    const Type uw = w64 ? U64 : U32;
    // Has meaning only for a name that ends in a width: "FPAbs32" becomes "FPAbs", but
    // "CubeFaceIndex" would just lose two letters.
    const std::string_view body = name.substr(0, name.size() - 2); // without the width
    if (Starts(name, "Undef")) {
        const auto t = TypeNamed(after("Undef"));
        return t ? std::optional(Signature{*t, {}}) : std::nullopt;
    }
    // The U32 operand comes first in both forms. LoadSharedU16 gives U16 from {U32}, and
    // WriteSharedU64 gives Void from {U32, U64}.
    if (Starts(name, "LoadShared") || Starts(name, "WriteShared")) {
        const bool load = Starts(name, "LoadShared");
        const auto t = TypeNamed(after(load ? "LoadShared" : "WriteShared"));
        if (!t) return std::nullopt;
        return load ? Signature{*t, {U32}} : Signature{Void, {U32, *t}};
    }
    if (Starts(name, "SharedAtomic") && (w32 || w64)) {
        // "SharedAtomic" is 12 characters long, so SharedAtomicCmpSwap64 leaves "CmpSwap". That
        // form and MskOr take two data operands, the others one, and the result has the type of
        // the data.
        const std::string_view op = body.substr(12);
        if (op == "CmpSwap") return Signature{uw, {U32, uw, uw}};
        if (op == "MskOr") return Signature{uw, {U32, uw, uw}};
        return Signature{uw, {U32, uw}};
    }
    // The type named after the prefix is the result of a load and the last operand of a store:
    // StoreBufferF32x3 is Void from {Opaque, Opaque, F32x3}.
    if (Starts(name, "LoadBuffer") || Starts(name, "StoreBuffer")) {
        const bool load = Starts(name, "LoadBuffer");
        const auto t = TypeNamed(after(load ? "LoadBuffer" : "StoreBuffer"));
        if (!t) return std::nullopt;
        return load ? Signature{*t, {Opaque, Opaque}} : Signature{Void, {Opaque, Opaque, *t}};
    }
    if (Starts(name, "BufferAtomic") && (w32 || w64)) {
        const std::string_view op = body.substr(12);
        // The 64-bit float minimum and maximum work on the bits of doubles.
        const bool float_op = op == "FMin" || op == "FMax" || op == "FCmpSwap";
        // FMin32, FMax32 and FCmpSwap32 use F32, but FMin64 and FMax64 fall through to uw and so
        // use U64. The integer operations take uw as well.
        const Type t = float_op && !(w64 && op != "FCmpSwap") ? F32 : uw;
        if (op == "CmpSwap" || op == "FCmpSwap" || op == "MskOr") return Signature{t, {Opaque, Opaque, t, t}};
        return Signature{t, {Opaque, Opaque, t}};
    }
    if (Starts(name, "ImageAtomic") && w32) {
        const std::string_view op = body.substr(11);
        // FMax and FMin are the only float cases. Other names, Exchange among them, default to
        // U32, which fits because the rule accepts only names ending in 32.
        const Type t = op == "FMax" || op == "FMin" ? F32 : U32;
        if (op == "CmpSwap") return Signature{t, {Opaque, Opaque, t, t}};
        return Signature{t, {Opaque, Opaque, t}};
    }
    for (const std::string_view kind : {"Construct", "Extract", "Insert", "Shuffle"}) {
        const std::string prefix = "Composite" + std::string(kind);
        if (!Starts(name, prefix)) continue;
        std::string_view rest = after(prefix); // "U32x3", "F32x2x2"
        const Type element = Starts(rest, "U32") ? U32 : F32;
        rest.remove_prefix(3);
        // Has to precede the digit parsing: "x2x2" also has a 2 after its first x, but its
        // operands are two pairs and not two scalars. CompositeConstructU32x2x2 gives U32x4 from
        // {U32x2, U32x2}.
        if (rest == "x2x2" && kind == "Construct") {
            const Type pair = element == U32 ? U32x2 : F32x2;
            return Signature{element == U32 ? U32x4 : F32x4, {pair, pair}};
        }
        // rest is now an x and one digit, so "x3" gives 3. The digit serves both as the operand
        // count and as part of the vector's name.
        const u32 n = static_cast<u32>(rest[1] - '0');
        const auto vector = TypeNamed(std::string(element == U32 ? "U32" : "F32") + "x" +
                                      std::string(1, rest[1]));
        if (!vector || rest.size() != 2) return std::nullopt;
        if (kind == "Construct") return Signature{*vector, std::vector<Type>(n, element)};
        if (kind == "Extract") return Signature{element, {*vector, U32}};
        if (kind == "Insert") return Signature{*vector, {*vector, element, U32}};
        // A shuffle takes two vectors and then one index for each result component. For U32x2 that
        // makes four operands, and for U32x4 it makes six.
        std::vector<Type> args{*vector, *vector};
        args.insert(args.end(), n, U32);
        return Signature{*vector, args};
    }
    // The condition comes first and the two candidates share the result type: SelectU64 is U64
    // from {U1, U64, U64}.
    if (Starts(name, "Select")) {
        const auto t = TypeNamed(after("Select"));
        return t ? std::optional(Signature{*t, {U1, *t, *t}}) : std::nullopt;
    }
    if (Starts(name, "BitCast")) {
        const std::string_view pair = after("BitCast");
        // The fixed split works because the type names in these casts are three characters long.
        // The result is named first, so BitCastU32F32 gives U32 from F32.
        const auto a = TypeNamed(pair.substr(0, 3)), b = TypeNamed(pair.substr(3));
        return a && b ? std::optional(Signature{*a, {*b}}) : std::nullopt;
    }
    if (Starts(name, "Pack") || Starts(name, "Unpack")) {
        // Only the layout at the end of the name decides the component count, so PackUint4x8 and
        // PackSnorm4x8 both take F32x4. The packed side is U32 in both directions; a layout not
        // listed leaves v empty and the rule declines.
        std::optional<Type> v;
        if (Ends(name, "2x16")) v = F32x2;
        if (Ends(name, "4x8") || Ends(name, "2_10_10_10")) v = F32x4;
        if (Ends(name, "Ufloat10_11_11")) v = F32x3;
        if (!v) return std::nullopt;
        return Starts(name, "Pack") ? Signature{U32, {*v}} : Signature{*v, {U32}};
    }
    if (Starts(name, "Convert")) {
        // Signedness exists only in the opcode names, so S32 and U32 map to the same type, as do
        // the 16-bit and 8-bit pairs. ConvertS32S8 is therefore U32 from U8.
        const std::pair<std::string_view, Type> kParts[] = {
            {"S32", U32}, {"U32", U32}, {"S16", U16}, {"U16", U16}, {"S8", U8},  {"U8", U8},
            {"U64", U64}, {"F16", F16}, {"F32", F32}, {"F64", F64}};
        const std::string_view rest = after("Convert");
        // The parts are two or three characters long, so no fixed split would work. Trying the
        // ordered pairs against the whole remainder finds "U8" and "U32" in ConvertU8U32,
        // destination first.
        for (const auto& [d, dt] : kParts) {
            for (const auto& [s, st] : kParts) {
                if (rest == std::string(d) + std::string(s)) return Signature{dt, {st}};
            }
        }
        return std::nullopt;
    }
    // From here on the width sets the operand type, so a name without one is declined and must
    // have a listed row.
    if (!w32 && !w64) return std::nullopt;
    const bool fp = Starts(name, "FP");
    const Type t = fp ? (w64 ? F64 : F32) : uw;
    // Comparisons come before the general arity rule because their result is U1, not the operand
    // type. Matching by prefix lets "SLessThan" cover SLessThanEqual32 too, and "FPOrd" and
    // "FPUnord" cover the ordered and unordered float forms.
    for (const std::string_view compare :
         {"FPOrd", "FPUnord", "FPIsNan", "FPIsInf", "SLessThan", "ULessThan", "SGreaterThan",
          "UGreaterThan", "IEqual", "INotEqual"}) {
        if (Starts(name, compare)) {
            // The NaN and infinity tests have one operand, so FPIsNan64 is U1 from {F64}; the
            // other comparisons have two.
            const bool unary = compare == "FPIsNan" || compare == "FPIsInf";
            return Signature{U1, unary ? std::vector<Type>{t} : std::vector<Type>{t, t}};
        }
    }
    // Keys are names without the width, so one entry serves both widths. BitCount is here for the
    // 32-bit form alone, since the 64-bit one has its own row.
    static const std::set<std::string_view> kUnary = {
        "FPAbs",  "FPNeg",      "FPRecip",   "FPRecipSqrt", "FPSaturate", "FPRoundEven",
        "FPFloor", "FPCeil",    "FPTrunc",   "FPFract",     "FPFrexpSig", "INeg",
        "IAbs",   "BitwiseNot", "BitReverse", "BitCount",   "FindSMsb",   "FindUMsb",
        "FindILsb"};
    static const std::set<std::string_view> kTernary = {
        "FPFma",   "FPClamp", "FPMinTri", "FPMaxTri", "FPMedTri", "SMinTri", "UMinTri",
        "SMaxTri", "UMaxTri", "SMedTri",  "UMedTri",  "SClamp",   "UClamp"};
    // A name in neither set is taken as binary, so IAdd64 becomes U64 from {U64, U64}. A new
    // operation of another shape is not turned down here: it needs a set entry or a listed row, or
    // the comparison with the table fails.
    const std::size_t arity = kUnary.contains(body) ? 1 : kTernary.contains(body) ? 3 : 2;
    return Signature{t, std::vector<Type>(arity, t)};
}

TEST(OpcodeTable, EveryRowFitsItsName) {
    std::size_t by_rule = 0;
    for (size_t i = 0; i < NumOpcodes; ++i) {
        const Opcode op = Op(i);
        const std::string name(NameOf(op));
        std::optional<Signature> expected;
        // The order matters for names such as BitCount64, which a rule would also accept but with
        // a U64 result.
        if (const auto it = ExplicitRows().find(name); it != ExplicitRows().end()) {
            expected = it->second;
        } else {
            expected = ByNamingRule(name);
            by_rule += expected.has_value() ? 1 : 0;
        }
        // Asserted rather than expected, because the lines below dereference the optional.
        ASSERT_TRUE(expected.has_value()) << name << ": neither a naming rule nor a listed row";
        EXPECT_EQ(TypeOf(op), expected->result) << name;
        EXPECT_EQ(NumArgsOf(op), expected->args.size()) << name;
        // Goes through six argument positions even when the opcode has fewer, so unused ones are
        // also checked to be Void. An opcode with two operands is compared with Void at positions
        // 2 to 5.
        for (size_t a = 0; a < 6; ++a) {
            const Type want = a < expected->args.size() ? expected->args[a] : Type::Void;
            EXPECT_EQ(ArgTypeOf(op, a), want) << name << " argument " << a;
        }
    }
    // The two counts work together: 325 names go to the rules and the remaining 109 find a listed
    // row. With 109 rows in the map, each row must belong to a real opcode, so a stale or
    // misspelled entry cannot go unnoticed.
    EXPECT_EQ(by_rule, 325u);
    EXPECT_EQ(ExplicitRows().size(), NumOpcodes - 325);
}

// Names the enumerator directly, so these cases depend on neither the string list nor the naming
// rules.
struct Row {
    Opcode op;
    Type result;
    std::vector<Type> args;
};

// Has no state of its own; it only lets googletest hand one Row to each run of the test below.
class OpcodeRows : public ::testing::TestWithParam<Row> {};

TEST_P(OpcodeRows, Signature) {
    const Row& row = GetParam();
    EXPECT_EQ(TypeOf(row.op), row.result) << NameOf(row.op);
    // Stops this case on a wrong count, so the loop does not ask for arguments the opcode lacks.
    ASSERT_EQ(NumArgsOf(row.op), row.args.size()) << NameOf(row.op);
    for (size_t i = 0; i < row.args.size(); ++i) {
        EXPECT_EQ(ArgTypeOf(row.op, i), row.args[i]) << NameOf(row.op) << " argument " << i;
    }
}

// Googletest finds this overload through the namespace of Row and prints the opcode's name for a
// failing parameter, where it would otherwise dump raw bytes.
void PrintTo(const Row& row, std::ostream* os) {
    *os << NameOf(row.op);
}

using enum Type;
// The sample leans towards signatures that are easy to get wrong: mixed widths as in
// ShiftRightArithmetic64, results unlike their inputs as in FindILsb64, float atomics, and the six
// operands of ImageSampleRaw.
INSTANTIATE_TEST_SUITE_P(
    Table, OpcodeRows,
    ::testing::Values(
        Row{Opcode::Phi, Opaque, {}}, Row{Opcode::DebugPrint, Void, {StringLiteral, Opaque, Opaque, Opaque, Opaque}},
        Row{Opcode::ReadConst, U32, {U32x2, U32}}, Row{Opcode::GetVirtualRegister, Opaque, {VirtualReg}},
        Row{Opcode::SharedAtomicInc64, U64, {U32, U64}}, Row{Opcode::SharedAtomicCmpSwap32, U32, {U32, U32, U32}},
        Row{Opcode::BufferAtomicFCmpSwap32, F32, {Opaque, Opaque, F32, F32}},
        Row{Opcode::BufferAtomicDec32, U32, {Opaque, Opaque, U32}},
        Row{Opcode::BufferAtomicInc64, U64, {Opaque, Opaque, U64}},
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
    // Single numbers outside the ranges: 2 to 7 run from ConditionRef to DebugPrint, 10 to 14 are
    // the barriers and the emit opcodes, and 63, 65 and 67 are SetAttribute, SetPatch and
    // SetTcsGenericAttribute.
    std::set<u32> expected = {2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 63, 65, 67};
    // Shared-memory writes and atomics, from WriteSharedU16 to SharedAtomicCmpSwap64. The shared
    // loads at 15 to 17 stay outside.
    for (u32 op = 18; op <= 50; ++op) expected.insert(op);
    // Buffer stores and atomics, from StoreBufferU8 to BufferAtomicFCmpSwap32.
    for (u32 op = 103; op <= 148; ++op) expected.insert(op);
    // ImageWrite and the image atomics, up to ImageAtomicCmpSwap32.
    for (u32 op = 403; op <= 417; ++op) expected.insert(op);
    for (size_t i = 0; i < NumOpcodes; ++i) {
        Inst inst(Op(i), 0);
        // Checked in both directions, so an opcode missing from the set must report no side
        // effects. SetVectorRegister, number 55, is one of those.
        EXPECT_EQ(inst.MayHaveSideEffects(), expected.count(static_cast<u32>(i)) == 1)
            << NameOf(Op(i));
    }
}

} // namespace
