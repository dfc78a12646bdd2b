#include "lane_evaluator.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include <fmt/format.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/value.h"

namespace QmTest {

namespace {

using Shader::IR::Block;
using Shader::IR::Inst;
using Shader::IR::Opcode;
using Shader::IR::Type;
using Shader::IR::Value;

constexpr u32 kMaxBlocks = 10000;

/// A value as the bit patterns of up to four elements. An undefined value
/// (what the IR leaves undefined) spreads to every result computed from it;
/// it is an error only where it reaches the lane's state or a branch.
struct Bits {
    std::array<u64, 4> e{};
    const char* undefined = nullptr;
};

class Evaluator {
public:
    explicit Evaluator(LaneState& state_) : state{state_} {}

    std::string Run(std::span<Block* const> blocks) {
        if (blocks.empty()) {
            return "no blocks";
        }
        const Block* block = blocks.front();
        for (u32 step = 0; step < kMaxBlocks; ++step) {
            for (const Inst& inst : block->Instructions()) {
                if (inst.GetOpcode() == Opcode::Void) {
                    continue;
                }
                poison = nullptr;
                Bits result = Execute(inst);
                if (poison != nullptr && result.undefined == nullptr) {
                    result.undefined = poison;
                }
                values[&inst] = result;
                if (!error.empty()) {
                    return fmt::format("{} (block {}, {})", error, BlockIndex(blocks, block),
                                       Shader::IR::NameOf(inst.GetOpcode()));
                }
            }
            const auto successors = block->ImmSuccessors();
            if (successors.empty()) {
                return {};
            }
            if (successors.size() == 1) {
                block = successors[0];
                continue;
            }
            if (block->cond.IsEmpty()) {
                return fmt::format("block {} has two successors and no condition",
                                   BlockIndex(blocks, block));
            }
            const u64 taken = Keep(block->cond);
            if (!error.empty()) {
                return error;
            }
            block = taken != 0 ? successors[0] : successors[1];
        }
        return "the lane runs past 10000 blocks";
    }

private:
    static size_t BlockIndex(std::span<Block* const> blocks, const Block* block) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i] == block) {
                return i;
            }
        }
        return blocks.size();
    }

    /// The argument's value as it is.
    Bits Raw(const Value& value) {
        if (!value.IsImmediate()) {
            const auto it = values.find(value.InstValue());
            if (it == values.end()) {
                Fail("a value used before its definition ran");
                return {};
            }
            return it->second;
        }
        Bits bits;
        switch (value.Kind()) {
        case Type::U1:
            bits.e[0] = value.U1() ? 1 : 0;
            break;
        case Type::U8:
            bits.e[0] = value.U8();
            break;
        case Type::U16:
            bits.e[0] = value.U16();
            break;
        case Type::F16:
            bits.e[0] = value.F16();
            break;
        case Type::U32:
            bits.e[0] = value.U32();
            break;
        case Type::F32:
            bits.e[0] = std::bit_cast<u32>(value.F32());
            break;
        case Type::U64:
            bits.e[0] = value.U64();
            break;
        case Type::F64:
            bits.e[0] = std::bit_cast<u64>(value.F64());
            break;
        case Type::ScalarReg:
            bits.e[0] = static_cast<u64>(value.ScalarReg());
            break;
        case Type::VectorReg:
            bits.e[0] = static_cast<u64>(value.VectorReg());
            break;
        case Type::Attribute:
            bits.e[0] = static_cast<u64>(value.Attribute());
            break;
        default:
            Fail(fmt::format("an immediate of type {}", Shader::IR::NameOf(value.Kind())));
            break;
        }
        return bits;
    }

    void Fail(std::string message) {
        if (error.empty()) {
            error = std::move(message);
        }
    }

    static Bits Undefined(const char* what) {
        Bits bits;
        bits.undefined = what;
        return bits;
    }

    /// The argument's value; an undefined one makes the instruction's result undefined.
    Bits GetBits(const Value& value) {
        const Bits bits = Raw(value);
        if (bits.undefined != nullptr && poison == nullptr) {
            poison = bits.undefined;
        }
        return bits;
    }

    u64 Get(const Value& value) {
        return GetBits(value).e[0];
    }

    /// A value that the lane keeps (a register or flag write, a branch condition).
    u64 Keep(const Value& value) {
        const Bits bits = Raw(value);
        if (bits.undefined != nullptr) {
            Fail(fmt::format("undefined result kept: {}", bits.undefined));
        }
        return bits.e[0];
    }

    static Bits Of(u64 value) {
        Bits bits;
        bits.e[0] = value;
        return bits;
    }
    static Bits Of32(u32 value) {
        return Of(value);
    }
    static Bits OfBool(bool value) {
        return Of(value ? 1 : 0);
    }

    static u32 FindUMsb(u64 value) {
        return value == 0 ? 0xFFFFFFFFu : static_cast<u32>(63 - std::countl_zero(value));
    }

    Bits Execute(const Inst& inst);
    Bits ExecuteInteger(const Inst& inst, bool& handled);

    LaneState& state;
    std::unordered_map<const Inst*, Bits> values;
    std::string error;
    /// The first undefined argument of the instruction being executed.
    const char* poison = nullptr;
};

Bits Evaluator::Execute(const Inst& inst) {
    const auto arg = [&](size_t i) { return Get(inst.Arg(i)); };
    // What the lane keeps: an undefined value there is an error.
    const auto kept32 = [&](size_t i) { return static_cast<u32>(Keep(inst.Arg(i))); };
    switch (inst.GetOpcode()) {
    case Opcode::Prologue:
    case Opcode::Epilogue:
        return {};
    case Opcode::Barrier:
        ++state.barriers;
        return {};
    case Opcode::EmitVertex:
        ++state.vertices;
        return {};
    case Opcode::EmitPrimitive:
        ++state.primitives;
        return {};
    case Opcode::ConditionRef:
    case Opcode::GetPcLo:
        return GetBits(inst.Arg(0));
    case Opcode::GetUserData: {
        const u64 index = arg(0);
        if (index >= state.user_data.size()) {
            return Undefined("user data past the 16 words");
        }
        return Of32(state.user_data[index]);
    }
    case Opcode::GetScalarRegister:
        return Of32(state.sgpr.at(arg(0)));
    case Opcode::SetScalarRegister:
        state.sgpr.at(arg(0)) = kept32(1);
        return {};
    case Opcode::GetVectorRegister:
        return Of32(state.vgpr.at(arg(0)));
    case Opcode::SetVectorRegister:
        state.vgpr.at(arg(0)) = kept32(1);
        return {};
    case Opcode::GetScc:
        return OfBool(state.scc);
    case Opcode::SetScc:
        state.scc = kept32(0) != 0;
        return {};
    case Opcode::GetExec:
        return OfBool(state.exec);
    case Opcode::SetExec:
        state.exec = kept32(0) != 0;
        return {};
    case Opcode::GetVccLo:
        return Of32(state.vcc_lo);
    case Opcode::GetVccHi:
        return Of32(state.vcc_hi);
    case Opcode::SetVccLo:
        state.vcc_lo = kept32(0);
        return {};
    case Opcode::SetVccHi:
        state.vcc_hi = kept32(0);
        return {};
    case Opcode::GetM0:
        return Of32(state.m0);
    case Opcode::SetM0:
        state.m0 = kept32(0);
        return {};

    // Lanes: this lane's bit of every mask.
    case Opcode::Ballot:
        return Of(arg(0) != 0 ? u64{1} << state.lane : 0);
    case Opcode::InverseBallot:
        return OfBool(((arg(0) >> state.lane) & 1) != 0);
    case Opcode::BallotFindLsb:
        if (arg(0) == 0) {
            return Undefined("ballot search of an empty mask");
        }
        return Of32(static_cast<u32>(std::countr_zero(arg(0))));
    case Opcode::LaneId:
        return Of32(state.lane);

    // Selection, logic, casts and composites.
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectU64:
    case Opcode::SelectF32:
        // Only the chosen value counts: the other may be undefined.
        return arg(0) != 0 ? Raw(inst.Arg(1)) : Raw(inst.Arg(2));
    case Opcode::LogicalOr:
        return OfBool(arg(0) != 0 || arg(1) != 0);
    case Opcode::LogicalAnd:
        return OfBool(arg(0) != 0 && arg(1) != 0);
    case Opcode::LogicalXor:
        return OfBool((arg(0) != 0) != (arg(1) != 0));
    case Opcode::LogicalNot:
        return OfBool(arg(0) == 0);
    case Opcode::BitCastU16F16:
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF16U16:
    case Opcode::BitCastF32U32:
        return GetBits(inst.Arg(0));
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructU32x4:
    case Opcode::CompositeConstructF32x2:
    case Opcode::CompositeConstructF32x3:
    case Opcode::CompositeConstructF32x4: {
        Bits bits;
        for (size_t i = 0; i < inst.NumArgs(); ++i) {
            bits.e[i] = arg(i);
        }
        return bits;
    }
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeExtractU32x3:
    case Opcode::CompositeExtractU32x4:
    case Opcode::CompositeExtractF32x2:
    case Opcode::CompositeExtractF32x3:
    case Opcode::CompositeExtractF32x4: {
        const u64 index = arg(1);
        if (index >= 4) {
            return Undefined("element past the vector");
        }
        return Of(GetBits(inst.Arg(0)).e[index]);
    }
    case Opcode::PackUint2x32: {
        const Bits v = GetBits(inst.Arg(0));
        return Of((v.e[0] & 0xFFFFFFFF) | (v.e[1] << 32));
    }
    case Opcode::UnpackUint2x32: {
        Bits bits;
        bits.e[0] = arg(0) & 0xFFFFFFFF;
        bits.e[1] = arg(0) >> 32;
        return bits;
    }
    default:
        break;
    }
    bool handled = true;
    Bits result = ExecuteInteger(inst, handled);
    if (!handled) {
        Fail(fmt::format("the evaluator does not know {}", Shader::IR::NameOf(inst.GetOpcode())));
    }
    return result;
}

Bits Evaluator::ExecuteInteger(const Inst& inst, bool& handled) {
    const auto a32 = [&] { return static_cast<u32>(Get(inst.Arg(0))); };
    const auto b32 = [&] { return static_cast<u32>(Get(inst.Arg(1))); };
    const auto c32 = [&] { return static_cast<u32>(Get(inst.Arg(2))); };
    const auto d32 = [&] { return static_cast<u32>(Get(inst.Arg(3))); };
    const auto a64 = [&] { return Get(inst.Arg(0)); };
    const auto b64 = [&] { return Get(inst.Arg(1)); };
    const auto s = [](u32 value) { return static_cast<s32>(value); };
    const auto sw = [](u64 value) { return static_cast<s64>(value); };
    switch (inst.GetOpcode()) {
    case Opcode::IAdd32:
        return Of32(a32() + b32());
    case Opcode::IAdd64:
        return Of(a64() + b64());
    case Opcode::ISub32:
        return Of32(a32() - b32());
    case Opcode::ISub64:
        return Of(a64() - b64());
    case Opcode::IMul32:
        return Of32(a32() * b32());
    case Opcode::IMul64:
        return Of(a64() * b64());
    case Opcode::SMulHi:
        return Of32(static_cast<u32>((s64{s(a32())} * s64{s(b32())}) >> 32));
    case Opcode::UMulHi:
        return Of32(static_cast<u32>((u64{a32()} * u64{b32()}) >> 32));
    case Opcode::INeg32:
        return Of32(0u - a32());
    case Opcode::INeg64:
        return Of(0 - a64());
    case Opcode::IAbs32:
        return Of32(s(a32()) < 0 ? 0u - a32() : a32());
    case Opcode::ShiftLeftLogical32:
        if (b32() >= 32) {
            return Undefined("32-bit shift by 32 or more");
        }
        return Of32(a32() << b32());
    case Opcode::ShiftLeftLogical64:
        if (b32() >= 64) {
            return Undefined("64-bit shift by 64 or more");
        }
        return Of(a64() << b32());
    case Opcode::ShiftRightLogical32:
        if (b32() >= 32) {
            return Undefined("32-bit shift by 32 or more");
        }
        return Of32(a32() >> b32());
    case Opcode::ShiftRightLogical64:
        if (b32() >= 64) {
            return Undefined("64-bit shift by 64 or more");
        }
        return Of(a64() >> b32());
    case Opcode::ShiftRightArithmetic32:
        if (b32() >= 32) {
            return Undefined("32-bit shift by 32 or more");
        }
        return Of32(static_cast<u32>(s(a32()) >> b32()));
    case Opcode::ShiftRightArithmetic64:
        if (b32() >= 64) {
            return Undefined("64-bit shift by 64 or more");
        }
        return Of(static_cast<u64>(sw(a64()) >> b32()));
    case Opcode::BitwiseAnd32:
        return Of32(a32() & b32());
    case Opcode::BitwiseAnd64:
        return Of(a64() & b64());
    case Opcode::BitwiseOr32:
        return Of32(a32() | b32());
    case Opcode::BitwiseOr64:
        return Of(a64() | b64());
    case Opcode::BitwiseXor32:
        return Of32(a32() ^ b32());
    case Opcode::BitwiseXor64:
        return Of(a64() ^ b64());
    case Opcode::BitwiseNot32:
        return Of32(~a32());
    case Opcode::BitwiseNot64:
        return Of(~a64());
    case Opcode::BitFieldInsert32:
    case Opcode::BitFieldInsert64: {
        const u32 width = inst.GetOpcode() == Opcode::BitFieldInsert32 ? 32 : 64;
        const u32 offset = c32();
        const u32 count = d32();
        if (u64{offset} + count > width) {
            return Undefined("bit field past the word");
        }
        if (count == 0) {
            return Of(a64());
        }
        const u64 field = (count == 64 ? ~u64{0} : (u64{1} << count) - 1) << offset;
        const u64 result = (a64() & ~field) | ((b64() << offset) & field);
        return Of(width == 32 ? result & 0xFFFFFFFF : result);
    }
    case Opcode::BitFieldUExtract:
    case Opcode::BitFieldSExtract: {
        const u32 offset = b32();
        const u32 count = c32();
        if (u64{offset} + count > 32) {
            return Undefined("bit field past the word");
        }
        if (count == 0) {
            return Of32(0);
        }
        const u32 field = static_cast<u32>((u64{a32()} >> offset) & ((u64{1} << count) - 1));
        if (inst.GetOpcode() == Opcode::BitFieldSExtract && ((field >> (count - 1)) & 1) != 0) {
            return Of32(count == 32 ? field : field | ~((1u << count) - 1));
        }
        return Of32(field);
    }
    case Opcode::BitReverse32:
        return Of32([](u32 v) {
            u32 r = 0;
            for (u32 i = 0; i < 32; ++i) {
                r |= ((v >> i) & 1) << (31 - i);
            }
            return r;
        }(a32()));
    case Opcode::BitCount32:
        return Of32(static_cast<u32>(std::popcount(a32())));
    case Opcode::BitCount64:
        return Of32(static_cast<u32>(std::popcount(a64())));
    case Opcode::FindUMsb32:
        return Of32(FindUMsb(a32()));
    case Opcode::FindUMsb64:
        return Of32(FindUMsb(a64()));
    case Opcode::FindSMsb32: {
        // The most significant bit that differs from the sign; -1 for 0 and -1.
        const u32 value = s(a32()) < 0 ? ~a32() : a32();
        return Of32(FindUMsb(value));
    }
    case Opcode::FindILsb32:
        return Of32(a32() == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countr_zero(a32())));
    case Opcode::FindILsb64:
        return Of32(a64() == 0 ? 0xFFFFFFFFu : static_cast<u32>(std::countr_zero(a64())));
    case Opcode::SMin32:
        return Of32(static_cast<u32>(std::min(s(a32()), s(b32()))));
    case Opcode::UMin32:
        return Of32(std::min(a32(), b32()));
    case Opcode::SMax32:
        return Of32(static_cast<u32>(std::max(s(a32()), s(b32()))));
    case Opcode::UMax32:
        return Of32(std::max(a32(), b32()));
    case Opcode::SClamp32:
        return Of32(static_cast<u32>(std::min(std::max(s(a32()), s(b32())), s(c32()))));
    case Opcode::UClamp32:
        return Of32(std::min(std::max(a32(), b32()), c32()));
    case Opcode::SLessThan32:
        return OfBool(s(a32()) < s(b32()));
    case Opcode::SLessThan64:
        return OfBool(sw(a64()) < sw(b64()));
    case Opcode::ULessThan32:
        return OfBool(a32() < b32());
    case Opcode::ULessThan64:
        return OfBool(a64() < b64());
    case Opcode::IEqual32:
        return OfBool(a32() == b32());
    case Opcode::IEqual64:
        return OfBool(a64() == b64());
    case Opcode::SLessThanEqual32:
        return OfBool(s(a32()) <= s(b32()));
    case Opcode::SLessThanEqual64:
        return OfBool(sw(a64()) <= sw(b64()));
    case Opcode::ULessThanEqual32:
        return OfBool(a32() <= b32());
    case Opcode::ULessThanEqual64:
        return OfBool(a64() <= b64());
    case Opcode::SGreaterThan32:
        return OfBool(s(a32()) > s(b32()));
    case Opcode::SGreaterThan64:
        return OfBool(sw(a64()) > sw(b64()));
    case Opcode::UGreaterThan32:
        return OfBool(a32() > b32());
    case Opcode::UGreaterThan64:
        return OfBool(a64() > b64());
    case Opcode::INotEqual32:
        return OfBool(a32() != b32());
    case Opcode::INotEqual64:
        return OfBool(a64() != b64());
    case Opcode::SGreaterThanEqual32:
        return OfBool(s(a32()) >= s(b32()));
    case Opcode::SGreaterThanEqual64:
        return OfBool(sw(a64()) >= sw(b64()));
    case Opcode::UGreaterThanEqual32:
        return OfBool(a32() >= b32());
    case Opcode::UGreaterThanEqual64:
        return OfBool(a64() >= b64());
    case Opcode::ConvertU64U32:
        return Of(a32());
    case Opcode::ConvertU16U32:
        return Of(a32() & 0xFFFF);
    case Opcode::ConvertU32U16:
        return Of32(a32() & 0xFFFF);
    default:
        handled = false;
        return {};
    }
}

} // namespace

std::string RunLane(std::span<Shader::IR::Block* const> blocks, LaneState& state) {
    return Evaluator{state}.Run(blocks);
}

} // namespace QmTest
