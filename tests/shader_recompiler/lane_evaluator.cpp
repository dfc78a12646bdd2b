/*
 * Interprets shader IR on the CPU and leaves the effects in the caller's LaneState. RunLane walks
 * the blocks for one lane; RunWave gives each invocation its own Evaluator and steps them all
 * through one instruction at a time, so that cross-lane operations can read the other evaluators'
 * values. Results are stored under the address of their instruction, and later arguments are
 * looked up there. Undefined values travel along with the results, while an error ends the run and
 * comes back as a string, which is empty on success.
 */
#include "lane_evaluator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <numbers>
#include <unordered_map>

#include <immintrin.h>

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

// Limits the blocks executed, not the blocks in the program. A loop over two blocks hits it after
// 5000 rounds, so a program that never ends gives an error instead of a hang.
constexpr u32 kMaxBlocks = 10000;

/// A value as the bit patterns of up to four elements. An undefined value
/// (what the IR leaves undefined) spreads to every result computed from it;
/// it is an error only where it reaches the lane's state or a branch.
struct Bits {
    // Narrow values are zero-extended: an F32 sits in the low 32 bits and a U1 is 0 or 1. Scalars
    // use e[0] alone and the other elements stay 0.
    std::array<u64, 4> e{};
    // Null for a defined value, otherwise the reason. The pointer is copied from result to result
    // and never freed, so it must outlive the run, as the string literals used here do.
    const char* undefined = nullptr;
};

class Evaluator;

/// The invocations of one workgroup run together (wave mode).
struct WaveContext {
    // Indexed by invocation number, not by lane: with subgroups of 32, lane 3 of the second
    // subgroup is entry 35. The pointers are borrowed from RunWave, which owns the evaluators.
    std::vector<Evaluator*> lanes;
    u32 subgroup_size = 64;
    // This is the caller's memory, so what the shader writes is still there after the run. Its
    // size is the limit that shared_at checks.
    std::span<u8> shared;
};

// One invocation's interpreter, with its computed values and its first error. The constructor
// picks the mode: without a wave, lane operations are answered from state.lane alone; with one,
// ExecuteWave is asked first.
class Evaluator {
public:
    explicit Evaluator(LaneState& state_) : state{state_} {}
    Evaluator(LaneState& state_, WaveContext& wave_, u32 invocation_)
        : state{state_}, wave{&wave_}, invocation{invocation_} {}

    /// Runs one instruction; false when it failed (error holds why).
    bool Step(const Inst& inst) {
        // A skipped Void instruction leaves no entry in values, so a use of it is reported as a
        // value used before its definition.
        if (inst.GetOpcode() == Opcode::Void) {
            return true;
        }
        // The reason belongs to one instruction. Left uncleared, a single undefined argument would
        // mark the results of all instructions after it.
        poison = nullptr;
        Bits result = Execute(inst);
        // A reason the instruction gave itself wins over one inherited from an argument.
        if (poison != nullptr && result.undefined == nullptr) {
            result.undefined = poison;
        }
        // In a loop this overwrites the entry of the previous round, so arguments see the latest
        // value.
        values[&inst] = result;
        return error.empty();
    }

    /// The block after this one, null at the end or on an error.
    const Block* Next(std::span<Block* const> blocks, const Block* block) {
        const auto successors = block->ImmSuccessors();
        if (successors.empty()) {
            return nullptr;
        }
        // With one way out the condition is not looked at, so even an undefined one causes no
        // error.
        if (successors.size() == 1) {
            return successors[0];
        }
        if (block->cond.IsEmpty()) {
            Fail(fmt::format("block {} has two successors and no condition",
                             BlockIndex(blocks, block)));
            return nullptr;
        }
        // Successor 0 is the side for a true condition. An undefined condition sets the error but
        // still selects a successor from the raw bits, so callers must check Error() before they
        // follow the returned block.
        const u64 taken = Keep(block->cond);
        return taken != 0 ? successors[0] : successors[1];
    }

    const std::string& Error() const {
        return error;
    }

    /// The value as this invocation computed it.
    Bits ValueOf(const Value& value) {
        // Raw and not GetBits, because another evaluator asks: in_lane notes an undefined value in
        // the poison of the lane that reads it, and this lane's own poison must stay as it is.
        return Raw(value);
    }

    // A linear search used for error messages. A block that is not in the list gives
    // blocks.size().
    static size_t BlockIndex(std::span<Block* const> blocks, const Block* block) {
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i] == block) {
                return i;
            }
        }
        return blocks.size();
    }

    // Runs a single lane from the first block until a block has no successors. Nothing is rolled
    // back on an error, so the state keeps the writes made up to that point. Phis have no case in
    // this evaluator; they must be lowered before a program is run.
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
            // Keep reports an undefined condition through error alone, so this check has to come
            // before the branch is followed.
            if (!error.empty()) {
                return error;
            }
            block = taken != 0 ? successors[0] : successors[1];
        }
        return "the lane runs past 10000 blocks";
    }

private:
    /// The argument's value as it is.
    Bits Raw(const Value& value) {
        // An instruction's result exists once it has run in this evaluator. A missing entry means
        // that the path taken did not pass its definition, which is an error and not an undefined
        // value.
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
            // Floats are stored as bit patterns, not converted: 1.0f becomes 0x3F800000, and AsF32
            // turns it back.
            bits.e[0] = std::bit_cast<u32>(value.F32());
            break;
        case Type::U64:
            bits.e[0] = value.U64();
            break;
        case Type::F64:
            bits.e[0] = std::bit_cast<u64>(value.F64());
            break;
        case Type::ScalarReg:
            // A register operand becomes its plain number, which Execute then uses as an index
            // into the register arrays.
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
        // The first error is the one reported, as later ones may just follow from it. It is never
        // cleared, so an evaluator that has failed stays failed.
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
        // The first undefined argument names the reason. Its bits are still returned, so the
        // instruction computes with them as usual, and the caller marks the result afterwards.
        if (bits.undefined != nullptr && poison == nullptr) {
            poison = bits.undefined;
        }
        return bits;
    }

    u64 Get(const Value& value) {
        // Element 0 is the whole value of a scalar. An undefined argument is noted in poison here
        // too.
        return GetBits(value).e[0];
    }

    /// A value that the lane keeps (a register or flag write, a branch condition).
    u64 Keep(const Value& value) {
        // Raw and not GetBits, because an undefined value is an error here and need not be passed
        // on as poison. The bits are returned even then; the run stops once the instruction is
        // done.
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
    // The parameter type cuts the value to 32 bits, so sums wrap: 0xFFFFFFFF + 1 gives 0 and the
    // upper half of e[0] stays clear.
    static Bits Of32(u32 value) {
        return Of(value);
    }
    static Bits OfBool(bool value) {
        return Of(value ? 1 : 0);
    }

    static u32 FindUMsb(u64 value) {
        // The index is the same for 32-bit and 64-bit input because the narrow one is
        // zero-extended: 0x10 has 59 leading zeros in 64 bits, which gives bit 4. Zero has no set
        // bit and gives all ones, -1 as a signed number.
        return value == 0 ? 0xFFFFFFFFu : static_cast<u32>(63 - std::countl_zero(value));
    }

    Bits Execute(const Inst& inst);
    /// Cross-lane operations, attributes and shared memory in wave mode;
    /// handled false for every other operation.
    Bits ExecuteWave(const Inst& inst, bool& handled);
    // This helper and the two below clear handled for an opcode they have no case for and
    // otherwise leave it alone, so the caller must set it to true first.
    Bits ExecuteInteger(const Inst& inst, bool& handled);
    Bits ExecuteFloat(const Inst& inst, bool& handled);
    Bits ExecuteConversion(const Inst& inst, bool& handled);

    LaneState& state;
    // Null in single-lane mode, which is how Execute tells the modes apart.
    WaveContext* wave = nullptr;
    // The number within the workgroup; ExecuteWave derives the subgroup and the lane from it.
    u32 invocation = 0;
    // Keyed by the instruction's address, so the blocks must not be changed or moved while a run
    // is under way.
    std::unordered_map<const Inst*, Bits> values;
    std::string error;
    /// The first undefined argument of the instruction being executed.
    const char* poison = nullptr;
};

// Asks the wave handler first, then its own switch, then the integer, float and conversion
// helpers; an opcode none of them knows ends the run. The wave handler must come first because
// opcodes such as Ballot have a case in both places, and the one below knows a single lane.
Bits Evaluator::Execute(const Inst& inst) {
    if (wave != nullptr) {
        bool handled = true;
        Bits result = ExecuteWave(inst, handled);
        if (handled) {
            return result;
        }
    }
    const auto arg = [&](size_t i) { return Get(inst.Arg(i)); };
    // What the lane keeps: an undefined value there is an error.
    const auto kept32 = [&](size_t i) { return static_cast<u32>(Keep(inst.Arg(i))); };
    switch (inst.GetOpcode()) {
    case Opcode::Prologue:
    case Opcode::Epilogue:
        return {};
    case Opcode::Barrier:
        // A lone lane has nobody to wait for, so a barrier just raises a count in the state, as
        // vertices and primitives do below.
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
        // Reading past the words is no error in itself: the run fails only if the undefined result
        // is later kept.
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
        // EXEC is this lane's own bit held as a bool, unlike VCC and M0, which are kept as 32-bit
        // words.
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
        // Lane 5 with a true condition gives 0x20; the bits of other lanes stay 0.
        return Of(arg(0) != 0 ? u64{1} << state.lane : 0);
    case Opcode::InverseBallot:
        return OfBool(((arg(0) >> state.lane) & 1) != 0);
    case Opcode::BallotFindLsb:
        // countr_zero would return 64 for an empty mask, which is no lane number.
        if (arg(0) == 0) {
            return Undefined("ballot search of an empty mask");
        }
        return Of32(static_cast<u32>(std::countr_zero(arg(0))));
    case Opcode::LaneId:
        return Of32(state.lane);
    // One lane knows only its own lane.
    case Opcode::ReadLane:
        return arg(1) == state.lane ? GetBits(inst.Arg(0)) : Undefined("a read of another lane");
    case Opcode::ReadFirstLane:
        return state.lane == 0 ? GetBits(inst.Arg(0)) : Undefined("a read of another lane");
    case Opcode::WriteLane:
        // The arguments are the old value, the new value and the lane to write. Just the one that
        // is returned gets read, so an undefined value in the other does no harm.
        return arg(2) == state.lane ? GetBits(inst.Arg(1)) : GetBits(inst.Arg(0));

    // Selection, logic, casts and composites.
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectU64:
    case Opcode::SelectF32:
        // Only the chosen value counts: the other may be undefined.
        return arg(0) != 0 ? Raw(inst.Arg(1)) : Raw(inst.Arg(2));
    case Opcode::LogicalOr:
        // The operators short-circuit, so true OR undefined is a defined true, and below, false
        // AND undefined is a defined false. An undefined first operand marks the result in either
        // case.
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
        // Values are held as bit patterns already, so a reinterpretation passes them on unchanged.
        return GetBits(inst.Arg(0));
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructU32x4:
    case Opcode::CompositeConstructF32x2:
    case Opcode::CompositeConstructF32x3:
    case Opcode::CompositeConstructF32x4: {
        Bits bits;
        // Bits has one undefined reason for all four elements, so one undefined element makes the
        // whole vector undefined, including the elements extracted from it later.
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
        // The limit is the size of the array e, which the index goes into next.
        if (index >= 4) {
            return Undefined("element past the vector");
        }
        return Of(GetBits(inst.Arg(0)).e[index]);
    }
    case Opcode::PackUint2x32:
    case Opcode::PackDouble2x32: {
        const Bits v = GetBits(inst.Arg(0));
        // Element 0 becomes the low word: elements 1 and 2 pack to 0x200000001. The unpacking
        // below splits the word in the same order.
        return Of((v.e[0] & 0xFFFFFFFF) | (v.e[1] << 32));
    }
    case Opcode::UnpackUint2x32:
    case Opcode::UnpackDouble2x32: {
        Bits bits;
        bits.e[0] = arg(0) & 0xFFFFFFFF;
        bits.e[1] = arg(0) >> 32;
        return bits;
    }
    default:
        break;
    }
    // Each helper may clear the flag, so it is set to true again before the next one is asked.
    bool handled = true;
    Bits result = ExecuteInteger(inst, handled);
    if (!handled) {
        handled = true;
        result = ExecuteFloat(inst, handled);
    }
    if (!handled) {
        handled = true;
        result = ExecuteConversion(inst, handled);
    }
    if (!handled) {
        Fail(fmt::format("the evaluator does not know {}", Shader::IR::NameOf(inst.GetOpcode())));
    }
    return result;
}

// Cross-lane reads work because RunWave runs each instruction for all invocations before it goes
// on: an argument in a higher lane has been computed by the time a lower lane reads it. What is
// read is the other lane's argument, not its result of the instruction now running.
Bits Evaluator::ExecuteWave(const Inst& inst, bool& handled) {
    const u32 size = wave->subgroup_size;
    // With subgroups of 32, invocation 35 is lane 3 of the subgroup whose base is 32.
    const u32 lane = invocation % size;
    const u32 base = invocation - lane;
    const auto arg = [&](size_t i) { return Get(inst.Arg(i)); };
    // The value of v in lane k of this invocation's subgroup.
    const auto in_lane = [&](u64 k, const Value& v) -> Bits {
        // The second test covers a last subgroup that is only partly filled: 40 invocations in
        // subgroups of 32 leave lanes 8 to 31 of the second one without an evaluator.
        if (k >= size || base + k >= wave->lanes.size()) {
            return Undefined("a lane outside the subgroup");
        }
        Bits bits = wave->lanes[base + k]->ValueOf(v);
        // The reason goes to the lane that reads, whose result depends on the value.
        if (bits.undefined != nullptr && poison == nullptr) {
            poison = bits.undefined;
        }
        return bits;
    };
    const auto shared_at = [&](u64 address, u32 bytes) -> u8* {
        // An access must be aligned to its own size and end inside the memory, so 8 bytes at
        // address 4 are refused. This is an error, not an undefined value. The null return makes
        // the callers skip the copy.
        if (address % bytes != 0 || address + bytes > wave->shared.size()) {
            Fail(fmt::format("shared memory access of {} bytes at {:#x}", bytes, address));
            return nullptr;
        }
        return wave->shared.data() + address;
    };
    const auto load = [&](u32 bytes) -> Bits {
        // Starting from 0 makes a 2-byte load zero-extended, since the copy fills just the low
        // bytes on a little-endian host.
        u64 word = 0;
        if (u8* const at = shared_at(arg(0), bytes)) {
            std::memcpy(&word, at, bytes);
        }
        return Of(word);
    };
    const auto store = [&](u32 bytes) -> Bits {
        const u64 word = arg(1);
        if (u8* const at = shared_at(arg(0), bytes)) {
            std::memcpy(at, &word, bytes);
        }
        return {};
    };
    // Needs no lock, because the evaluators run one after another in invocation order. Three
    // invocations that each add 1 to a word holding 0 get back 0, 1 and 2 and leave 3.
    const auto atomic32 = [&](auto&& op) -> Bits {
        u32 old = 0;
        if (u8* const at = shared_at(arg(0), 4)) {
            std::memcpy(&old, at, 4);
            const u32 now = op(old);
            std::memcpy(at, &now, 4);
        }
        return Of32(old);
    };
    switch (inst.GetOpcode()) {
    case Opcode::LaneId:
        return Of32(lane);
    case Opcode::Ballot: {
        u64 mask = 0;
        // A true condition in lanes 0 and 2 gives mask 5. An undefined condition in any lane of
        // the subgroup makes the whole mask undefined through poison.
        for (u32 k = 0; k < size && base + k < wave->lanes.size(); ++k) {
            if (in_lane(k, inst.Arg(0)).e[0] != 0) {
                mask |= u64{1} << k;
            }
        }
        return Of(mask);
    }
    case Opcode::InverseBallot:
        return OfBool(((arg(0) >> lane) & 1) != 0);
    case Opcode::ReadLane:
        return in_lane(arg(1), inst.Arg(0));
    case Opcode::ReadFirstLane:
        return in_lane(0, inst.Arg(0));
    case Opcode::WriteLane:
        return arg(2) == lane ? GetBits(inst.Arg(1)) : GetBits(inst.Arg(0));
    case Opcode::Shuffle:
        return in_lane(arg(1), inst.Arg(0));
    case Opcode::ShuffleXor:
        // Lane 5 with a mask of 1 reads lane 4, and lane 4 reads lane 5.
        return in_lane(lane ^ arg(1), inst.Arg(0));
    case Opcode::QuadBroadcast:
        // Clearing the low two bits gives the first lane of the quad: for lane 6 and index 1 that
        // is 4 + 1 = 5.
        return in_lane((lane & ~3u) + arg(1), inst.Arg(0));
    case Opcode::GetAttributeU32:
        switch (inst.Arg(0).Attribute()) {
        case Shader::IR::Attribute::LocalInvocationIndex:
            return Of32(invocation);
        case Shader::IR::Attribute::LocalInvocationId:
            // The workgroup is treated as a single row: x is the invocation number, and the other
            // components are 0.
            return Of32(arg(1) == 0 ? invocation : 0);
        case Shader::IR::Attribute::WorkgroupIndex:
        case Shader::IR::Attribute::WorkgroupId:
            return Of32(0);
        case Shader::IR::Attribute::SubgroupLtMask: {
            // One bit for each lane below this one. For lane 35 the low word is all ones and the
            // next word is 0x7.
            const u64 below = (u64{1} << lane) - 1;
            return Of32(static_cast<u32>(arg(1) == 0 ? below : below >> 32));
        }
        default:
            handled = false;
            return {};
        }
    case Opcode::LoadSharedU16:
        return load(2);
    case Opcode::LoadSharedU32:
        return load(4);
    case Opcode::LoadSharedU64:
        return load(8);
    case Opcode::WriteSharedU16:
        return store(2);
    case Opcode::WriteSharedU32:
        return store(4);
    case Opcode::WriteSharedU64:
        return store(8);
    case Opcode::SharedAtomicIAdd32: {
        // Read once, before the memory is touched, so that the operation works on a plain number.
        const u32 data = static_cast<u32>(arg(1));
        return atomic32([&](u32 old) { return old + data; });
    }
    case Opcode::SharedAtomicAnd32: {
        const u32 data = static_cast<u32>(arg(1));
        return atomic32([&](u32 old) { return old & data; });
    }
    case Opcode::SharedAtomicOr32: {
        const u32 data = static_cast<u32>(arg(1));
        return atomic32([&](u32 old) { return old | data; });
    }
    case Opcode::Barrier:
        // The invocations run each instruction together: every write
        // before the barrier is done.
        ++state.barriers;
        return {};
    default:
        handled = false;
        return {};
    }
}

// Arguments are fetched anew on each call of a32, b32 and so on. Repeated calls give the same
// number, and an argument that is never fetched cannot make the result undefined. Arithmetic is
// done on unsigned types, which wrap; s and sw are applied where the sign changes the result.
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
        // The product is formed in 64 bits first. For 0xFFFFFFFF times 1 the signed high word is
        // 0xFFFFFFFF, as the product is -1, while the unsigned one below is 0.
        return Of32(static_cast<u32>((s64{s(a32())} * s64{s(b32())}) >> 32));
    case Opcode::UMulHi:
        return Of32(static_cast<u32>((u64{a32()} * u64{b32()}) >> 32));
    case Opcode::INeg32:
        return Of32(0u - a32());
    case Opcode::INeg64:
        return Of(0 - a64());
    case Opcode::IAbs32:
        // Negating as unsigned avoids signed overflow: 0x80000000 has no positive counterpart and
        // stays as it is.
        return Of32(s(a32()) < 0 ? 0u - a32() : a32());
    case Opcode::ShiftLeftLogical32:
        // A C++ shift by the full width or more is itself undefined, so each shift tests its count
        // before it shifts.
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
        // The signed shift copies the sign bit down: 0x80000000 shifted by 4 gives 0xF8000000.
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
        // Added in 64 bits so that the sum cannot wrap: offset 0xFFFFFFFF with count 1 would come
        // out as 0 in 32 bits and pass.
        if (u64{offset} + count > width) {
            return Undefined("bit field past the word");
        }
        // An empty field leaves the base unchanged. It must return before the shift, because its
        // offset may equal the full width, 64.
        if (count == 0) {
            return Of(a64());
        }
        // A count of 64 needs its own mask, since shifting 1 by 64 is undefined. With offset 4 and
        // count 8 the field is 0xFF0, so inserting 0x12 into 0xFFFFFFFF gives 0xFFFFF12F.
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
        // Has to come before the sign test, which would otherwise shift by count - 1 with count 0.
        if (count == 0) {
            return Of32(0);
        }
        const u32 field = static_cast<u32>((u64{a32()} >> offset) & ((u64{1} << count) - 1));
        // The field's top bit decides the sign. From 0xF0, offset 4 and count 4 give 0xF; its top
        // bit is set, so the upper 28 bits are filled and the result is -1. A full 32-bit field
        // has nothing to fill, and a shift by 32 would be undefined.
        if (inst.GetOpcode() == Opcode::BitFieldSExtract && ((field >> (count - 1)) & 1) != 0) {
            return Of32(count == 32 ? field : field | ~((1u << count) - 1));
        }
        return Of32(field);
    }
    case Opcode::BitReverse32:
        return Of32([](u32 v) {
            u32 r = 0;
            for (u32 i = 0; i < 32; ++i) {
                // Bit i moves to bit 31 - i, so 1 becomes 0x80000000.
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
        // Inverting a negative number turns its leading sign bits into zeros: -8 becomes 7, whose
        // highest set bit is 2.
        return Of32(FindUMsb(value));
    }
    case Opcode::FindILsb32:
        // countr_zero gives 32 for zero, so that case is answered with all ones, as in FindUMsb.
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
    case Opcode::SMinTri32:
        return Of32(static_cast<u32>(std::min({s(a32()), s(b32()), s(c32())})));
    case Opcode::UMinTri32:
        return Of32(std::min({a32(), b32(), c32()}));
    case Opcode::SMaxTri32:
        return Of32(static_cast<u32>(std::max({s(a32()), s(b32()), s(c32())})));
    case Opcode::UMaxTri32:
        return Of32(std::max({a32(), b32(), c32()}));
    case Opcode::SMedTri32: {
        const s32 a = s(a32());
        const s32 b = s(b32());
        // The median is the larger of the smaller one of a and b and of c capped by the larger
        // one. For 5, 1, 3 that is max(1, min(5, 3)) = 3.
        return Of32(static_cast<u32>(std::max(std::min(a, b), std::min(std::max(a, b), s(c32())))));
    }
    case Opcode::UMedTri32:
        return Of32(std::max(std::min(a32(), b32()), std::min(std::max(a32(), b32()), c32())));
    case Opcode::SClamp32:
        // The upper bound is applied last, so it wins when the bounds are reversed: 5 clamped to
        // 10 and 3 gives 3.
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
    case Opcode::MaskedBitCount32: {
        // The bits of a below this lane, in the low or high half of the wave.
        const u64 below = (u64{1} << state.lane) - 1;
        // The third argument picks the half. For lane 35 the low half is all ones and the high
        // half is 0x7. Because b is added, two such counts chain: a full mask gives 32 from the
        // low half, then 32 + 3 = 35, the number of lanes below.
        const u32 half = Get(inst.Arg(2)) != 0 ? static_cast<u32>(below >> 32)
                                                : static_cast<u32>(below);
        return Of32(static_cast<u32>(std::popcount(a32() & half)) + b32());
    }
    default:
        handled = false;
        return {};
    }
}

namespace {

// Just the low 32 bits count, which is where Raw and OfF32 put a float.
f32 AsF32(u64 bits) {
    return std::bit_cast<f32>(static_cast<u32>(bits));
}
f64 AsF64(u64 bits) {
    return std::bit_cast<f64>(bits);
}
Bits OfF32(f32 value) {
    Bits bits;
    bits.e[0] = std::bit_cast<u32>(value);
    return bits;
}
Bits OfF64(f64 value) {
    Bits bits;
    bits.e[0] = std::bit_cast<u64>(value);
    return bits;
}

// Half conversions as the device does them by default: to nearest, ties to even.
u16 ToHalf(f32 value) {
    // This intrinsic and the one in FromHalf need a build target with F16C.
    return _cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT);
}
f32 FromHalf(u16 half) {
    return _cvtsh_ss(half);
}

} // namespace

// Computes with the host's float arithmetic. Where the device is free to choose, as for the
// minimum of a NaN, the result is undefined instead of the host's pick. The first switch holds the
// arithmetic; the comparisons follow in a second one, after the helpers they share.
Bits Evaluator::ExecuteFloat(const Inst& inst, bool& handled) {
    const auto f = [&](size_t i) { return AsF32(Get(inst.Arg(i))); };
    const auto d = [&](size_t i) { return AsF64(Get(inst.Arg(i))); };
    // The device's min and max of a NaN, or of zeros of both signs, are its own.
    const auto min_max = [&](auto a, auto b, bool is_max) -> std::optional<decltype(a)> {
        // Zeros of both signs compare equal, so signbit has to tell them apart. Without this test
        // std::max and std::min would return one by argument order.
        if (std::isnan(a) || std::isnan(b) || (a == b && std::signbit(a) != std::signbit(b))) {
            return std::nullopt;
        }
        return is_max ? std::max(a, b) : std::min(a, b);
    };
    const auto min32 = [&](f32 a, f32 b) { return min_max(a, b, false); };
    const auto max32 = [&](f32 a, f32 b) { return min_max(a, b, true); };
    const auto of = [&](const auto& value) -> Bits {
        if (!value) {
            return Undefined("minimum, maximum or clamp of a NaN or of zeros of both signs");
        }
        // The type inside the optional picks the width, so one helper serves f32 and f64 results.
        if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, f64>) {
            return OfF64(*value);
        } else {
            return OfF32(*value);
        }
    };
    const auto clamp32 = [&](f32 x, f32 lo, f32 hi) {
        // An undecided first step leaves the clamp undecided as well. Saturating -0.0 is such a
        // case: its maximum with 0.0 involves zeros of both signs.
        const auto low = max32(x, lo);
        return low ? min32(*low, hi) : std::nullopt;
    };
    // FPSin and FPCos take their angle in turns, so it is scaled to radians: an input of 0.25 is a
    // quarter turn, with a sine of about 1.
    constexpr f32 kTwoPi = static_cast<f32>(2 * std::numbers::pi);
    switch (inst.GetOpcode()) {
    case Opcode::FPAbs32:
        // Absolute value and negation touch the sign bit alone, so they also work on NaNs and
        // zeros.
        return Of32(static_cast<u32>(Get(inst.Arg(0))) & 0x7FFFFFFF);
    case Opcode::FPAbs64:
        return Of(Get(inst.Arg(0)) & ~(u64{1} << 63));
    case Opcode::FPNeg32:
        return Of32(static_cast<u32>(Get(inst.Arg(0))) ^ 0x80000000);
    case Opcode::FPNeg64:
        return Of(Get(inst.Arg(0)) ^ (u64{1} << 63));
    case Opcode::FPAdd32:
        return OfF32(f(0) + f(1));
    case Opcode::FPAdd64:
        return OfF64(d(0) + d(1));
    case Opcode::FPSub32:
        return OfF32(f(0) - f(1));
    case Opcode::FPMul32:
        return OfF32(f(0) * f(1));
    case Opcode::FPMul64:
        return OfF64(d(0) * d(1));
    case Opcode::FPDiv32:
        return OfF32(f(0) / f(1));
    case Opcode::FPDiv64:
        return OfF64(d(0) / d(1));
    case Opcode::FPFma32:
        // std::fma rounds once; a separate multiply and add would round twice and could differ in
        // the last bit.
        return OfF32(std::fma(f(0), f(1), f(2)));
    case Opcode::FPFma64:
        return OfF64(std::fma(d(0), d(1), d(2)));
    case Opcode::FPMax32:
        return of(max32(f(0), f(1)));
    case Opcode::FPMin32:
        return of(min32(f(0), f(1)));
    case Opcode::FPMax64:
        return of(min_max(d(0), d(1), true));
    case Opcode::FPMin64:
        return of(min_max(d(0), d(1), false));
    case Opcode::FPMinTri32: {
        const auto bc = min32(f(1), f(2));
        return of(bc ? min32(f(0), *bc) : std::nullopt);
    }
    case Opcode::FPMaxTri32: {
        const auto bc = max32(f(1), f(2));
        return of(bc ? max32(f(0), *bc) : std::nullopt);
    }
    case Opcode::FPMedTri32: {
        // The same median formula as for integers. If any of its steps is undecided, the whole
        // result is undefined.
        const auto low = min32(f(0), f(1));
        const auto high = max32(f(0), f(1));
        const auto high_c = high ? min32(*high, f(2)) : std::nullopt;
        return of(low && high_c ? max32(*low, *high_c) : std::nullopt);
    }
    case Opcode::FPSaturate32:
        return of(clamp32(f(0), 0.0f, 1.0f));
    case Opcode::FPClamp32:
        return of(clamp32(f(0), f(1), f(2)));
    case Opcode::FPRecip32:
        return OfF32(1.0f / f(0));
    case Opcode::FPRecip64:
        return OfF64(1.0 / d(0));
    case Opcode::FPRecipSqrt32:
        return OfF32(1.0f / std::sqrt(f(0)));
    case Opcode::FPRecipSqrt64:
        return OfF64(1.0 / std::sqrt(d(0)));
    case Opcode::FPSqrt:
        return OfF32(std::sqrt(f(0)));
    case Opcode::FPSin:
        return OfF32(std::sin(kTwoPi * f(0)));
    case Opcode::FPCos:
        return OfF32(std::cos(kTwoPi * f(0)));
    case Opcode::FPExp2:
        return OfF32(std::exp2(f(0)));
    case Opcode::FPLog2:
        return OfF32(std::log2(f(0)));
    case Opcode::FPPow:
        return OfF32(std::pow(f(0), f(1)));
    case Opcode::FPLdexp:
        // The exponent arrives as a 32-bit pattern, and the cast restores its sign: 0xFFFFFFFF is
        // -1 and halves the value.
        return OfF32(std::ldexp(f(0), static_cast<s32>(Get(inst.Arg(1)))));
    case Opcode::FPRoundEven32:
        // nearbyint follows the host's rounding mode, by default to nearest with ties to even: 2.5
        // gives 2 and 3.5 gives 4. std::round would give 3 for the first.
        return OfF32(std::nearbyint(f(0)));
    case Opcode::FPRoundEven64:
        return OfF64(std::nearbyint(d(0)));
    case Opcode::FPFloor32:
        return OfF32(std::floor(f(0)));
    case Opcode::FPFloor64:
        return OfF64(std::floor(d(0)));
    case Opcode::FPCeil32:
        return OfF32(std::ceil(f(0)));
    case Opcode::FPCeil64:
        return OfF64(std::ceil(d(0)));
    case Opcode::FPTrunc32:
        return OfF32(std::trunc(f(0)));
    case Opcode::FPTrunc64:
        return OfF64(std::trunc(d(0)));
    case Opcode::FPFract32:
        // Subtracting the floor and not the truncated value keeps the result from going negative:
        // -0.25 gives 0.75.
        return OfF32(f(0) - std::floor(f(0)));
    case Opcode::FPFract64:
        return OfF64(d(0) - std::floor(d(0)));
    case Opcode::FPFrexpSig32:
    case Opcode::FPFrexpExp32:
    case Opcode::FPFrexpSig64:
    case Opcode::FPFrexpExp64: {
        const bool is64 =
            inst.GetOpcode() == Opcode::FPFrexpSig64 || inst.GetOpcode() == Opcode::FPFrexpExp64;
        // Widening an f32 to f64 is exact, so one frexp call serves both widths.
        const f64 value = is64 ? d(0) : f(0);
        // The exponent that std::frexp stores for an infinity or NaN is unspecified.
        if (!std::isfinite(value)) {
            return Undefined("frexp of an infinity or NaN");
        }
        int exponent = 0;
        // The significand's magnitude is at least 0.5 and below 1: 8.0 splits into 0.5 and
        // exponent 4. Zero gives 0 for both.
        const f64 significand = std::frexp(value, &exponent);
        if (inst.GetOpcode() == Opcode::FPFrexpExp32 || inst.GetOpcode() == Opcode::FPFrexpExp64) {
            return Of32(static_cast<u32>(exponent));
        }
        return is64 ? OfF64(significand) : OfF32(static_cast<f32>(significand));
    }
    case Opcode::FPIsNan32:
        return OfBool(std::isnan(f(0)));
    case Opcode::FPIsNan64:
        return OfBool(std::isnan(d(0)));
    case Opcode::FPIsInf32:
        return OfBool(std::isinf(f(0)));
    case Opcode::FPIsInf64:
        return OfBool(std::isinf(d(0)));
    default:
        break;
    }
    // Comparisons: ordered ones are false on NaN, unordered ones true.
    const auto compare = [&](auto a, auto b, auto op, bool ordered) {
        // Must come before op: C++ answers true for != with a NaN, while the ordered comparison
        // needs false.
        if (std::isnan(a) || std::isnan(b)) {
            return OfBool(!ordered);
        }
        return OfBool(op(a, b));
    };
    const auto compare_op = [&](bool ordered, auto op) {
        // The list decides how the arguments are read. A 64-bit comparison that is missing from it
        // would be computed from the low halves as f32.
        static constexpr Opcode k64[] = {
            Opcode::FPOrdEqual64,          Opcode::FPUnordEqual64,
            Opcode::FPOrdNotEqual64,       Opcode::FPUnordNotEqual64,
            Opcode::FPOrdLessThan64,       Opcode::FPUnordLessThan64,
            Opcode::FPOrdGreaterThan64,    Opcode::FPUnordGreaterThan64,
            Opcode::FPOrdLessThanEqual64,  Opcode::FPUnordLessThanEqual64,
            Opcode::FPOrdGreaterThanEqual64, Opcode::FPUnordGreaterThanEqual64,
        };
        const bool is64 = std::ranges::find(k64, inst.GetOpcode()) != std::end(k64);
        return is64 ? compare(d(0), d(1), op, ordered) : compare(f(0), f(1), op, ordered);
    };
    switch (inst.GetOpcode()) {
    case Opcode::FPOrdEqual32:
    case Opcode::FPOrdEqual64:
        return compare_op(true, std::equal_to<>{});
    case Opcode::FPUnordEqual32:
    case Opcode::FPUnordEqual64:
        return compare_op(false, std::equal_to<>{});
    case Opcode::FPOrdNotEqual32:
    case Opcode::FPOrdNotEqual64:
        return compare_op(true, std::not_equal_to<>{});
    case Opcode::FPUnordNotEqual32:
    case Opcode::FPUnordNotEqual64:
        return compare_op(false, std::not_equal_to<>{});
    case Opcode::FPOrdLessThan32:
    case Opcode::FPOrdLessThan64:
        return compare_op(true, std::less<>{});
    case Opcode::FPUnordLessThan32:
    case Opcode::FPUnordLessThan64:
        return compare_op(false, std::less<>{});
    case Opcode::FPOrdGreaterThan32:
    case Opcode::FPOrdGreaterThan64:
        return compare_op(true, std::greater<>{});
    case Opcode::FPUnordGreaterThan32:
    case Opcode::FPUnordGreaterThan64:
        return compare_op(false, std::greater<>{});
    case Opcode::FPOrdLessThanEqual32:
    case Opcode::FPOrdLessThanEqual64:
        return compare_op(true, std::less_equal<>{});
    case Opcode::FPUnordLessThanEqual32:
    case Opcode::FPUnordLessThanEqual64:
        return compare_op(false, std::less_equal<>{});
    case Opcode::FPOrdGreaterThanEqual32:
    case Opcode::FPOrdGreaterThanEqual64:
        return compare_op(true, std::greater_equal<>{});
    case Opcode::FPUnordGreaterThanEqual32:
    case Opcode::FPUnordGreaterThanEqual64:
        return compare_op(false, std::greater_equal<>{});
    case Opcode::CubeFaceIndex: {
        // The face of the largest-magnitude axis, ties to Z, then Y.
        const Bits v = GetBits(inst.Arg(0));
        const f32 x = AsF32(v.e[0]);
        const f32 y = AsF32(v.e[1]);
        const f32 z = AsF32(v.e[2]);
        f32 face;
        // The >= tests carry the tie rule: for (1, -2, 2) the axes Y and Z tie, Z is taken, and
        // its positive sign gives face 4.
        if (std::abs(z) >= std::abs(x) && std::abs(z) >= std::abs(y)) {
            face = z < 0 ? 5.0f : 4.0f;
        } else if (std::abs(y) >= std::abs(x)) {
            face = y < 0 ? 3.0f : 2.0f;
        } else {
            face = x < 0 ? 1.0f : 0.0f;
        }
        return OfF32(face);
    }
    default:
        handled = false;
        return {};
    }
}

// The last helper in the chain, so an opcode it does not know is reported by Execute as an error.
// Narrow integers and halves are returned zero-extended; the conversions from signed narrow types
// extend the sign to 32 bits and no further.
Bits Evaluator::ExecuteConversion(const Inst& inst, bool& handled) {
    const auto f = [&](size_t i) { return AsF32(Get(inst.Arg(i))); };
    const auto d = [&](size_t i) { return AsF64(Get(inst.Arg(i))); };
    const auto a32 = [&] { return static_cast<u32>(Get(inst.Arg(0))); };
    // Float to integer, toward zero; a value outside the type is undefined.
    const auto to_int = [&](f64 value, bool is_signed) -> Bits {
        const f64 truncated = std::trunc(value);
        const f64 low = is_signed ? -2147483648.0 : 0.0;
        const f64 high = is_signed ? 2147483647.0 : 4294967295.0;
        // The truncated value is tested, so -0.5 as unsigned is in range and gives 0, while -1.0
        // is not. The limits are f64 because an f32 cannot hold 2147483647 exactly. The test has
        // to precede the casts, which are undefined in C++ for a value out of range.
        if (std::isnan(value) || truncated < low || truncated > high) {
            return Undefined("float to integer conversion out of range");
        }
        return Of32(is_signed ? static_cast<u32>(static_cast<s32>(truncated))
                              : static_cast<u32>(truncated));
    };
    const auto halves = [&](u32 word) {
        Bits bits;
        // Element 0 is the low half of the word, the order that the packing cases use as well.
        bits.e[0] = word & 0xFFFF;
        bits.e[1] = word >> 16;
        return bits;
    };
    // Unorm and snorm packing, as GLSL defines it: round(clamp(c) * scale).
    const auto norm = [&](f32 value, bool is_signed) -> std::optional<u32> {
        // std::clamp would let a NaN through to the integer cast, so it is caught first.
        if (std::isnan(value)) {
            return std::nullopt;
        }
        const f32 scale = is_signed ? 32767.0f : 65535.0f;
        const f32 clamped = std::clamp(value, is_signed ? -1.0f : 0.0f, 1.0f) * scale;
        // A unorm of 0.5 scales to 32767.5, which lies exactly between two integers.
        if (clamped - std::floor(clamped) == 0.5f) {
            return std::nullopt; // the rounding of a tie is the device's
        }
        // The cast goes through s32 because a negative float cannot be cast to u32 directly. The
        // mask then keeps the low 16 bits: -1.0 scales to -32767 and is stored as 0x8001.
        return static_cast<u32>(static_cast<s32>(std::round(clamped))) & 0xFFFF;
    };
    switch (inst.GetOpcode()) {
    case Opcode::ConvertS32F32:
        return to_int(f(0), true);
    case Opcode::ConvertS32F64:
        return to_int(d(0), true);
    case Opcode::ConvertU32F32:
        return to_int(f(0), false);
    case Opcode::ConvertF16F32:
        return Of(ToHalf(f(0)));
    case Opcode::ConvertF32F16:
        return OfF32(FromHalf(static_cast<u16>(Get(inst.Arg(0)))));
    case Opcode::ConvertF32F64:
        return OfF32(static_cast<f32>(d(0)));
    case Opcode::ConvertF64F32:
        return OfF64(f(0));
    case Opcode::ConvertF32S32:
        // The s32 cast decides the meaning of the top bit: 0xFFFFFFFF becomes -1.0 here but
        // 4294967296.0, after rounding, in ConvertF32U32.
        return OfF32(static_cast<f32>(static_cast<s32>(a32())));
    case Opcode::ConvertF32U32:
        return OfF32(static_cast<f32>(a32()));
    case Opcode::ConvertF64S32:
        return OfF64(static_cast<s32>(a32()));
    case Opcode::ConvertF64U32:
        return OfF64(a32());
    case Opcode::ConvertF32U16:
        return OfF32(static_cast<f32>(a32() & 0xFFFF));
    case Opcode::ConvertU16U32:
        return Of(a32() & 0xFFFF);
    case Opcode::ConvertU32U16:
        return Of32(a32() & 0xFFFF);
    case Opcode::ConvertU8U32:
        return Of(a32() & 0xFF);
    case Opcode::ConvertU32U8:
        return Of32(a32() & 0xFF);
    case Opcode::ConvertS32S16:
        // The s16 cast drops the upper half, and the s32 cast then repeats the sign: 0x8000 gives
        // 0xFFFF8000.
        return Of32(static_cast<u32>(static_cast<s32>(static_cast<s16>(a32()))));
    case Opcode::ConvertS32S8:
        return Of32(static_cast<u32>(static_cast<s32>(static_cast<s8>(a32()))));
    case Opcode::ConvertU64U32:
        return Of(a32());
    case Opcode::PackHalf2x16: {
        const Bits v = GetBits(inst.Arg(0));
        // The shift binds tighter than the OR, so the second element lands in the high half: 1.0
        // and 2.0 pack to 0x40003C00.
        return Of32(ToHalf(AsF32(v.e[0])) | u32{ToHalf(AsF32(v.e[1]))} << 16);
    }
    case Opcode::UnpackHalf2x16: {
        const Bits h = halves(a32());
        Bits bits;
        bits.e[0] = std::bit_cast<u32>(FromHalf(static_cast<u16>(h.e[0])));
        bits.e[1] = std::bit_cast<u32>(FromHalf(static_cast<u16>(h.e[1])));
        return bits;
    }
    case Opcode::PackUint2x16:
    case Opcode::PackSint2x16: {
        const Bits v = GetBits(inst.Arg(0));
        // Signed and unsigned packing share this code because just the low 16 bits of each element
        // are kept: -1 is stored as 0xFFFF either way.
        return Of32(static_cast<u32>((v.e[0] & 0xFFFF) | (v.e[1] & 0xFFFF) << 16));
    }
    case Opcode::UnpackUint2x16:
        return halves(a32());
    case Opcode::UnpackSint2x16: {
        Bits bits = halves(a32());
        for (size_t i = 0; i < 2; ++i) {
            // Goes back through u32 so that a negative half fills 32 bits and not all 64 of the
            // element.
            bits.e[i] = static_cast<u32>(static_cast<s32>(static_cast<s16>(bits.e[i])));
        }
        return bits;
    }
    case Opcode::PackUnorm2x16:
    case Opcode::PackSnorm2x16: {
        const bool is_signed = inst.GetOpcode() == Opcode::PackSnorm2x16;
        const Bits v = GetBits(inst.Arg(0));
        const auto lo = norm(AsF32(v.e[0]), is_signed);
        const auto hi = norm(AsF32(v.e[1]), is_signed);
        // One undecided half makes the whole word undefined.
        if (!lo || !hi) {
            return Undefined("normalized packing of a NaN or of a tie");
        }
        return Of32(*lo | *hi << 16);
    }
    case Opcode::UnpackUnorm2x16:
    case Opcode::UnpackSnorm2x16: {
        const bool is_signed = inst.GetOpcode() == Opcode::UnpackSnorm2x16;
        const Bits h = halves(a32());
        Bits bits;
        for (size_t i = 0; i < 2; ++i) {
            // The signed range has one extra value at the bottom: 0x8000 is -32768, which would
            // give slightly less than -1, so the result is held at -1.
            const f32 value = is_signed ? std::max(static_cast<s16>(h.e[i]) / 32767.0f, -1.0f)
                                        : static_cast<f32>(h.e[i]) / 65535.0f;
            bits.e[i] = std::bit_cast<u32>(value);
        }
        return bits;
    }
    default:
        handled = false;
        return {};
    }
}

} // namespace

// Each call starts with a new evaluator, so nothing but the caller's state carries over from one
// run to the next.
std::string RunLane(std::span<Shader::IR::Block* const> blocks, LaneState& state) {
    return Evaluator{state}.Run(blocks);
}

// Runs all invocations of a workgroup in lockstep. This needs uniform control flow: when two
// invocations leave a block for different successors, the run ends with an error. The result is
// empty on success, and on failure the lanes keep what they had done so far.
std::string RunWave(std::span<Shader::IR::Block* const> blocks, std::span<LaneState> lanes,
                    u32 subgroup_size, std::span<u8> shared) {
    if (blocks.empty() || lanes.empty()) {
        return "no blocks or no invocations";
    }
    // Lane masks are a u64, so 64 lanes is the most they can describe. A size of 0 would also
    // break the modulo in ExecuteWave.
    if (subgroup_size == 0 || !std::has_single_bit(subgroup_size) || subgroup_size > 64) {
        return "subgroups are 1 to 64 lanes, a power of two";
    }
    // Declared before the evaluators, which hold a pointer to it, so it is also destroyed after
    // them.
    WaveContext wave;
    wave.subgroup_size = subgroup_size;
    wave.shared = shared;
    // Held through unique_ptr so that the raw pointers in wave.lanes stay valid while this vector
    // grows. All evaluators exist before the first step, since even invocation 0 may read a higher
    // lane.
    std::vector<std::unique_ptr<Evaluator>> evaluators;
    for (u32 i = 0; i < lanes.size(); ++i) {
        lanes[i].lane = i;
        evaluators.push_back(std::make_unique<Evaluator>(lanes[i], wave, i));
        wave.lanes.push_back(evaluators.back().get());
    }
    const Block* block = blocks.front();
    for (u32 step = 0; step < kMaxBlocks && block != nullptr; ++step) {
        // The order of these loops is what makes lockstep: instructions outside, invocations
        // inside. The other way round, a lane would read values its neighbours had not computed
        // yet, and a barrier would no longer separate the writes before it from the reads after
        // it.
        for (const Inst& inst : block->Instructions()) {
            for (u32 i = 0; i < lanes.size(); ++i) {
                // Stops at the first failure. Invocations with a lower number have already run
                // this instruction, and the higher ones have not.
                if (!evaluators[i]->Step(inst)) {
                    return fmt::format("{} (invocation {}, block {}, {})", evaluators[i]->Error(),
                                       i, Evaluator::BlockIndex(blocks, block),
                                       Shader::IR::NameOf(inst.GetOpcode()));
                }
            }
        }
        // Invocation 0's choice is the one the others are compared with; the loop reuses it for i
        // = 0, so the condition is evaluated once per invocation.
        const Block* const next = evaluators[0]->Next(blocks, block);
        for (u32 i = 0; i < lanes.size(); ++i) {
            const Block* const own = i == 0 ? next : evaluators[i]->Next(blocks, block);
            // Checked before the comparison, because after an error the returned block means
            // nothing and would be reported as diverging control flow.
            if (!evaluators[i]->Error().empty()) {
                return evaluators[i]->Error();
            }
            if (own != next) {
                return fmt::format("invocations {} and 0 leave block {} apart: wave mode runs "
                                   "uniform control flow only",
                                   i, Evaluator::BlockIndex(blocks, block));
            }
        }
        block = next;
    }
    // A null block means that the end was reached, even if that took the last permitted step; a
    // block still waiting means the cap ended the loop.
    return block == nullptr ? std::string{} : "the wave runs past 10000 blocks";
}

} // namespace QmTest
