// Gives compute shaders GCN's 64-lane waves on devices whose subgroups hold
// S < 64 lanes. Each 64-lane wave of the workgroup is 64 / S subgroups; they
// exchange their parts of a ballot, or the lane a ReadLane names, through an
// area of workgroup memory behind the shader's own: one U32 slot per
// subgroup, the slots of one wave side by side and aligned to their size, so
// that a wave's first slot is a slot address with its low bits cleared.
//
//   subgroup s = LocalInvocationIndex >> log2(S), slot = base + 4 * s
//   ballot     = the wave's 64 / S slots, subgroup j's S bits at bit j * S
//   ReadLane(v, k) = lane k & (S - 1) of the wave's subgroup (k & 63) >> log2(S),
//                    k a constant or a register
//   ReadFirstLane(v) = ReadLane(v, the lowest bit of the wave's ballot of true)
//
// The lane of an invocation in its wave is LocalInvocationIndex & 63, which
// is what a lane mask's bit and WriteLane's lane name:
//
//   InverseBallot(m) = bit (LocalInvocationIndex & 63) of m
//   WriteLane(v, x, k) = x where LocalInvocationIndex & 63 is k, else v
//
// The exchange is ordered with workgroup barriers, so only code that every
// invocation of the workgroup reaches together is lowered; the lane masks
// of other code stay the subgroup's, and so do the lanes that read them.

#include <algorithm>
#include <bit>
#include <deque>
#include <unordered_set>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {
namespace {

using IR::AbstractSyntaxNode;
using IR::Attribute;
using IR::Inst;
using IR::IREmitter;
using IR::Opcode;

constexpr bool kNotGds = false;

bool DependsOnInvocation(const IR::U1& condition) {
    if (condition.IsImmediate() || condition.IsEmpty()) {
        return false;
    }
    std::deque<const Inst*> queue{condition.InstValue()};
    std::vector<const Inst*> visited{condition.InstValue()};
    while (!queue.empty()) {
        const Inst* const inst = queue.front();
        queue.pop_front();
        if (inst->GetOpcode() == Opcode::LaneId ||
            (inst->GetOpcode() == Opcode::GetAttributeU32 &&
             inst->Arg(0).Attribute() == Attribute::LocalInvocationId)) {
            return true;
        }
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (arg.IsImmediate() || arg.IsEmpty() ||
                std::ranges::find(visited, arg.InstValue()) != visited.end()) {
                continue;
            }
            visited.push_back(arg.InstValue());
            queue.push_back(arg.InstValue());
        }
    }
    return false;
}

struct ConditionalScope {
    const IR::Block* merge;
    bool divergent;
};

/// The geometry of the exchange area for subgroups of S lanes.
struct Exchange {
    u32 subgroup_size;
    u32 log2_subgroup;
    u32 wave_bytes; // the slots of one wave
    u32 base;
    u32 subgroups; // of the workgroup: the slots written
    u32 threads;

    IR::U32 Slot(IREmitter& ir, const IR::U32& subgroup) const {
        return IR::U32{ir.IAdd(IREmitter::Imm32(base),
                               IR::U32{ir.ShiftLeftLogical(subgroup, IREmitter::Imm32(2u))})};
    }
    IR::U32 WaveSlots(IREmitter& ir, const IR::U32& slot) const {
        return IR::U32{ir.BitwiseAnd(slot, IREmitter::Imm32(~(wave_bytes - 1)))};
    }
};

void LowerLtMask(IREmitter& ir, Inst& inst, const IR::U32& index) {
    const IR::U32 lane{ir.BitwiseAnd(index, IREmitter::Imm32(63u))};
    const IR::U64 below{ir.ISub(ir.ShiftLeftLogical(IREmitter::Imm64(u64{1}), lane),
                                IREmitter::Imm64(u64{1}))};
    inst.ReplaceUsesWith(ir.CompositeExtract(ir.UnpackUint2x32(below), inst.Arg(1).U32()));
}

IR::U32 WaveLane(IREmitter& ir, const IR::U32& index) {
    return IR::U32{ir.BitwiseAnd(index, IREmitter::Imm32(63u))};
}

void LowerInverseBallot(IREmitter& ir, Inst& inst, const IR::U32& index) {
    const IR::U64 shifted{ir.ShiftRightLogical(IR::U64{inst.Arg(0)}, WaveLane(ir, index))};
    const IR::U64 bit{ir.BitwiseAnd(shifted, IREmitter::Imm64(u64{1}))};
    inst.ReplaceUsesWith(ir.INotEqual(bit, IREmitter::Imm64(u64{0})));
}

void LowerWriteLane(IREmitter& ir, Inst& inst, const IR::U32& index) {
    const IR::U1 is_lane = ir.IEqual(WaveLane(ir, index), IR::U32{inst.Arg(2)});
    inst.ReplaceUsesWith(ir.Select(is_lane, IR::U32{inst.Arg(1)}, IR::U32{inst.Arg(0)}));
}

void LowerReadLane(IREmitter& ir, Inst& inst, const Exchange& ex, const IR::U32& subgroup) {
    const IR::U32 value{inst.Arg(0)};
    // The hardware reads the lane's low six bits.
    const IR::U32 named{inst.Arg(1)};
    const IR::U32 k = named.IsImmediate() ? IREmitter::Imm32(named.U32() & 63u)
                                          : IR::U32{ir.BitwiseAnd(named, IREmitter::Imm32(63u))};
    const IR::U32 own =
        ir.ReadLane(value, IR::U32{ir.BitwiseAnd(k, IREmitter::Imm32(ex.subgroup_size - 1))});
    const IR::U32 slot = ex.Slot(ir, subgroup);
    ir.WriteShared(32, own, slot, kNotGds);
    ir.Barrier();
    const IR::U32 subgroup_of_k{ir.ShiftRightLogical(k, IREmitter::Imm32(ex.log2_subgroup))};
    // One emit per statement: the order of the instructions does not hang
    // on the order the compiler evaluates arguments in.
    const IR::U32 offset{ir.ShiftLeftLogical(subgroup_of_k, IREmitter::Imm32(2u))};
    const IR::U32 holder{ir.IAdd(ex.WaveSlots(ir, slot), offset)};
    const IR::Value result = ir.LoadShared(32, false, holder, kNotGds);
    ir.Barrier();
    inst.ReplaceUsesWith(result);
}

void LowerBallot(IREmitter& ir, Inst& inst, const Exchange& ex, const IR::U32& subgroup) {
    const IR::U64 own_mask = ir.Ballot(IR::U1{inst.Arg(0)});
    const IR::U32 own{ir.CompositeExtract(ir.UnpackUint2x32(own_mask), 0)};
    const IR::U32 slot = ex.Slot(ir, subgroup);
    ir.WriteShared(32, own, slot, kNotGds);
    ir.Barrier();
    const IR::U32 first = ex.WaveSlots(ir, slot);
    IR::U64 wave_mask;
    // The slots of subgroups past the workgroup's last are never written:
    // their lanes do not exist, and count as clear. Only a workgroup whose
    // last wave is partial has such slots; under 64 threads they are known
    // here, else each is asked at run time.
    const bool partial = ex.threads % 64 != 0;
    if (ex.subgroup_size == 32 && !partial) {
        wave_mask = IR::U64{ir.LoadShared(64, false, first, kNotGds)};
    } else {
        const u32 num_slots = ex.threads < 64 ? ex.subgroups : 64 / ex.subgroup_size;
        const bool asked = partial && ex.threads > 64;
        const IR::U32 wave_subgroup =
            asked ? IR::U32{ir.BitwiseAnd(subgroup,
                                          IREmitter::Imm32(~(64 / ex.subgroup_size - 1)))}
                  : IR::U32{};
        for (u32 j = 0; j < num_slots; ++j) {
            const IR::U32 address =
                j == 0 ? first : IR::U32{ir.IAdd(first, IREmitter::Imm32(4 * j))};
            IR::U32 part{ir.LoadShared(32, false, address, kNotGds)};
            if (asked) {
                const IR::U32 of_slot{ir.IAdd(wave_subgroup, IREmitter::Imm32(j))};
                const IR::U1 exists = ir.ILessThan(of_slot, IREmitter::Imm32(ex.subgroups), false);
                part = IR::U32{ir.Select(exists, part, IREmitter::Imm32(0u))};
            }
            IR::U64 wide{ir.UConvert(64, part)};
            if (j != 0) {
                wide = IR::U64{
                    ir.ShiftLeftLogical(wide, IREmitter::Imm32(j * ex.subgroup_size))};
            }
            wave_mask = j == 0 ? wide : IR::U64{ir.BitwiseOr(wave_mask, wide)};
        }
    }
    ir.Barrier();
    inst.ReplaceUsesWith(wave_mask);
}

/// The first active lane of the wave: the lowest bit of the wave's ballot of
/// true, read through the exchange.
void LowerReadFirstLane(IREmitter& ir, Inst& inst, const Exchange& ex, const IR::U32& subgroup) {
    // Each new instruction is lowered by the code put in front of it, which
    // its uses then read: the ballot's by the lane search, the read's by
    // the instruction's own.
    const auto in_front = [](Inst& of) {
        IR::Block& block = *of.GetParent();
        return IREmitter{block, block.Instructions().iterator_to(of)};
    };
    const IR::U64 active = ir.Ballot(IREmitter::Imm1(true));
    const IR::U32 first{ir.FindILsb(active)};
    Inst& ballot = *active.InstValue();
    IREmitter at_ballot = in_front(ballot);
    LowerBallot(at_ballot, ballot, ex, subgroup);
    Inst& read = *ir.ReadLane(IR::U32{inst.Arg(0)}, first).InstValue();
    inst.ReplaceUsesWith(IR::Value{&read});
    IREmitter at_read = in_front(read);
    LowerReadLane(at_read, read, ex, subgroup);
}

} // namespace

std::vector<IR::Block*> FindUniformBlocks(const IR::Program& program) {
    std::vector<IR::Block*> uniform;
    std::vector<ConditionalScope> conditionals;
    std::vector<const IR::Block*> loops;
    u32 depth = 0;
    for (const AbstractSyntaxNode& node : program.syntax_list) {
        switch (node.type) {
        case AbstractSyntaxNode::Type::Block:
            if (depth == 0 && loops.empty()) {
                uniform.push_back(node.data.block);
            }
            break;
        case AbstractSyntaxNode::Type::If: {
            const bool divergent = DependsOnInvocation(node.data.if_node.cond);
            conditionals.push_back({node.data.if_node.merge, divergent});
            depth += divergent ? 1 : 0;
            break;
        }
        case AbstractSyntaxNode::Type::EndIf:
            ASSERT_MSG(!conditionals.empty() &&
                           conditionals.back().merge == node.data.end_if.merge,
                       "FindUniformBlocks: an EndIf closes no open If");
            depth -= conditionals.back().divergent ? 1 : 0;
            conditionals.pop_back();
            break;
        case AbstractSyntaxNode::Type::Loop:
            loops.push_back(node.data.loop.merge);
            break;
        case AbstractSyntaxNode::Type::Repeat:
            if (loops.empty() || loops.back() != node.data.repeat.merge) {
                return {};
            }
            loops.pop_back();
            break;
        default:
            break;
        }
    }
    if (!conditionals.empty() || !loops.empty()) {
        return {};
    }
    return uniform;
}

void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile) {
    Info& info = program.info;
    const u32 subgroup_size = profile.subgroup_size;
    if (info.stage != HwStage::Cs || subgroup_size >= 64 || subgroup_size == 0 ||
        !std::has_single_bit(subgroup_size)) {
        return;
    }
    const HwComputeRuntimeInfo& cs = runtime_info.hw_info.cs_info;
    const u32 threads = cs.workgroup_size[0] * cs.workgroup_size[1] * cs.workgroup_size[2];
    if (threads <= subgroup_size) {
        return;
    }
    // Sorted, so that each block's look-up is a binary search, not a scan.
    std::vector<IR::Block*> uniform = FindUniformBlocks(program);
    std::ranges::sort(uniform);
    std::vector<Inst*> lower;
    for (IR::Block* const block : program.blocks) {
        const bool is_uniform = std::ranges::binary_search(uniform, block);
        for (Inst& inst : block->Instructions()) {
            IR::PrefetchPoolSlot(inst, IR::kWalkPrefetchSlots);
            bool candidate = false;
            // Outside uniform code these keep the subgroup's lanes, as the
            // ballots there do, without a word.
            bool quiet = false;
            switch (inst.GetOpcode()) {
            case Opcode::GetAttributeU32:
                if (inst.Arg(0).Attribute() == Attribute::SubgroupLtMask) {
                    lower.push_back(&inst);
                }
                break;
            case Opcode::Ballot:
                // In uniform code every lane mask is the wave's (a lane's bit
                // of one is its bit in the wave, see InverseBallot), so every
                // ballot that anything reads takes the exchange: its words
                // unpacked, the whole mask compared (the SCC of a 64-bit
                // result), counted or searched.
                candidate = inst.HasUses();
                break;
            case Opcode::ReadLane:
                // A lane held in a register (the wave's lowest from
                // s_ff1_i32_b64 of a mask, say) is a lane of the wave as a
                // constant one is; outside uniform code only the constant
                // ones are said.
                candidate = true;
                quiet = !inst.Arg(1).IsImmediate();
                break;
            case Opcode::ReadFirstLane:
            case Opcode::InverseBallot:
            case Opcode::WriteLane:
                candidate = quiet = true;
                break;
            default:
                break;
            }
            if (!candidate) {
                continue;
            }
            if (is_uniform) {
                lower.push_back(&inst);
            } else if (!quiet) {
                LOG_WARNING("Render.Recompiler", "{} instruction in non uniform control flow",
                            IR::NameOf(inst.GetOpcode()));
            }
        }
    }
    if (lower.empty()) {
        return;
    }
    Exchange ex{};
    ex.subgroup_size = subgroup_size;
    ex.log2_subgroup = static_cast<u32>(std::countr_zero(subgroup_size));
    ex.wave_bytes = 4 * (64 / subgroup_size);
    const u32 alignment = std::max<u32>(8, ex.wave_bytes);
    ex.base = (cs.shared_memory_size + alignment - 1) & ~(alignment - 1);
    ex.threads = threads;
    ex.subgroups = (threads + subgroup_size - 1) / subgroup_size;
    const u32 wave_threads = (threads + 63) & ~63u;
    info.extra_shared_memory_size =
        (ex.base - cs.shared_memory_size) + 4 * wave_threads / subgroup_size;

    for (Inst* const inst : lower) {
        LOG_INFO("Render.Recompiler", "Lowering {} instruction for wave64",
                 IR::NameOf(inst->GetOpcode()));
        IR::Block& block = *inst->GetParent();
        IREmitter ir{block, block.Instructions().iterator_to(*inst)};
        const IR::U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
        const IR::U32 subgroup{
            ir.ShiftRightLogical(index, IREmitter::Imm32(ex.log2_subgroup))};
        switch (inst->GetOpcode()) {
        case Opcode::GetAttributeU32:
            LowerLtMask(ir, *inst, index);
            break;
        case Opcode::ReadLane:
            LowerReadLane(ir, *inst, ex, subgroup);
            break;
        case Opcode::Ballot:
            LowerBallot(ir, *inst, ex, subgroup);
            break;
        case Opcode::ReadFirstLane:
            LowerReadFirstLane(ir, *inst, ex, subgroup);
            break;
        case Opcode::InverseBallot:
            LowerInverseBallot(ir, *inst, index);
            break;
        case Opcode::WriteLane:
            LowerWriteLane(ir, *inst, index);
            break;
        default:
            UNREACHABLE();
        }
    }
}

} // namespace Shader::Optimization
