// Flattening of the shader resource table: every constant read through the
// pointer tree rooted in the user data becomes a read of one flat-buffer
// dword, reads are grouped by the pointer they go through, numbered so that
// equal reads share a dword, and the walker that copies them is generated.

#include <algorithm>
#include <deque>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/settings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/passes/srt.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/ir/srt_gvn_table.h"

namespace Shader::Optimization {

using IR::Opcode;

// Sorts immediates first by value, then instructions in program order, so offsets 8, 2 and an
// instruction are listed as 2, 8, instruction. AddRead takes two offsets as equal when neither
// comes before the other, so this must stay a strict ordering.
bool PassInfo::PointerListCompare::operator()(const IR::Value& lhs, const IR::Value& rhs) const {
    const bool lhs_imm = lhs.IsImmediate();
    const bool rhs_imm = rhs.IsImmediate();
    if (lhs_imm && rhs_imm) {
        return lhs.U32() < rhs.U32();
    }
    if (lhs_imm != rhs_imm) {
        return lhs_imm;
    }
    const IR::Inst* const a = lhs.InstValue();
    const IR::Inst* const b = rhs.InstValue();
    // Without this test the walk below would meet the instruction and report it as coming before
    // itself, which breaks a strict ordering.
    if (a == b) {
        return false;
    }
    if (a->GetParent() != b->GetParent()) {
        // Blocks in reverse post order, so that every compilation of a shader
        // lays out its flat buffer alike; the address only breaks ties between
        // blocks the order does not reach.
        const IR::Block* const block_a = a->GetParent();
        const IR::Block* const block_b = b->GetParent();
        if (block_a->post_order_index != block_b->post_order_index) {
            return block_a->post_order_index > block_b->post_order_index;
        }
        // std::less gives a total order even for pointers to unrelated objects, which a plain <
        // does not promise.
        return std::less<const IR::Block*>{}(block_a, block_b);
    }
    // Within one block, whichever of the two the walk meets first comes first, so a comparison can
    // cost the length of the block.
    for (const IR::Inst& inst : a->GetParent()->Instructions()) {
        if (&inst == a) {
            return true;
        }
        if (&inst == b) {
            return false;
        }
    }
    return false;
}

// Keeps the list of each pointer sorted by offset through a binary search. An offset already in
// the list keeps its place and takes the new read, so a list holds one read per offset.
void PassInfo::AddRead(IR::Inst* base, const IR::Value& offset, IR::Inst* read) {
    ReadList& list = reads_by_pointer[base];
    const PointerListCompare less;
    const auto it = std::ranges::lower_bound(list, offset, less, &ReadList::value_type::first);
    if (it != list.end() && !less(offset, it->first)) {
        it->second = read;
        return;
    }
    list.insert(it, {offset, read});
}

// Keeps the roots sorted by register with one entry for each; a second base for the same register
// replaces the first.
void PassInfo::AddRoot(IR::ScalarReg reg, IR::Inst* base) {
    const auto it = std::ranges::lower_bound(root_pointers, reg, {},
                                             &decltype(root_pointers)::value_type::first);
    if (it != root_pointers.end() && it->first == reg) {
        it->second = base;
        return;
    }
    root_pointers.insert(it, {reg, base});
}

// The first instruction passed in with a given value number stands for all later ones with that
// number. GroupByPointer fills the same map with the reads, so a read that serves as a pointer
// half resolves to the one that was grouped.
IR::Inst* PassInfo::Representative(IR::Inst* inst) {
    const u32 number = numbering.GetValueNumber(IR::Value{inst});
    return representative.try_emplace(number, inst).first->second;
}

// The offset counts dwords and lives in the instruction's flags: the low 16 bits for ReadConst, a
// field of the buffer info for ReadConstBuffer. Other opcodes are a caller's error.
u16 GetFlatbufOffset(const IR::Inst* inst) {
    switch (inst->GetOpcode()) {
    case Opcode::ReadConst:
        return static_cast<u16>(inst->Flags<u32>() & 0xFFFF);
    case Opcode::ReadConstBuffer:
        return static_cast<u16>(inst->Flags<IR::BufferInstInfo>().flatbuf_off_dw);
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

void SetFlatbufOffset(IR::Inst* inst, u16 offset) {
    switch (inst->GetOpcode()) {
    case Opcode::ReadConst:
        // Only the low half is replaced: flags 0x00030007 with offset 5 become 0x00030005.
        inst->SetFlags<u32>((inst->Flags<u32>() & ~0xFFFFu) | offset);
        break;
    case Opcode::ReadConstBuffer: {
        auto flags = inst->Flags<IR::BufferInstInfo>();
        flags.flatbuf_off_dw = offset;
        inst->SetFlags(flags);
        break;
    }
    default:
        UNREACHABLE_MSG("Instruction not supported");
    }
}

namespace {

using ReadVector = boost::container::small_vector<IR::Inst*, 32>;

// True for the opcodes accepted as one half of a table pointer: a constant read or a user data
// register. Immediates and null instructions are refused before the opcode is looked at.
bool IsPointerSource(const IR::Value& value) {
    if (value.IsImmediate() || value.InstValue() == nullptr) {
        return false;
    }
    switch (value.InstValue()->GetOpcode()) {
    case Opcode::ReadConst:
    case Opcode::ReadConstBuffer:
    case Opcode::GetUserData:
        return true;
    default:
        return false;
    }
}

bool IsInstOf(const IR::Value& value, Opcode op) {
    return !value.IsImmediate() && value.InstValue() != nullptr &&
           value.InstValue()->GetOpcode() == op;
}

// The flags are read as buffer info, so callers test for ReadConstBuffer first.
bool IsSharpSource(const IR::Inst& inst) {
    return inst.Flags<IR::BufferInstInfo>().sharp_source != 0;
}

/// Folds a 64-bit add of a byte offset to a table pointer into the read's
/// dword offset, so the read goes through the pointer itself.
void SimplifyReadConstAddressAdd(IR::Inst* read) {
    // The shape looked for is a pair whose low half is base + offset and whose high half is
    // high_base + select(carry, 1, 0). Each test that fails leaves the read as it was.
    const IR::Value address = read->Arg(0);
    if (!IsInstOf(address, Opcode::CompositeConstructU32x2)) {
        return;
    }
    IR::Inst* const composite = address.InstValue();
    const IR::Value low = composite->Arg(0);
    const IR::Value high = composite->Arg(1);
    if (!IsInstOf(low, Opcode::IAdd32) || !IsInstOf(high, Opcode::IAdd32)) {
        return;
    }
    const IR::Value carry = high.InstValue()->Arg(1);
    if (!IsInstOf(carry, Opcode::SelectU32)) {
        return;
    }
    const IR::Inst* const select = carry.InstValue();
    if (!select->Arg(1).IsImmediate() || select->Arg(1).U32() != 1 ||
        !select->Arg(2).IsImmediate() || select->Arg(2).U32() != 0) {
        return;
    }
    // The pointer half may be on either side of the add; when both sides qualify, the first is
    // taken as the base.
    const IR::Value x = low.InstValue()->Arg(0);
    const IR::Value y = low.InstValue()->Arg(1);
    IR::Value base;
    IR::Value byte_offset;
    if (IsPointerSource(x)) {
        base = x;
        byte_offset = y;
    } else if (IsPointerSource(y)) {
        base = y;
        byte_offset = x;
    } else {
        return;
    }
    // An address with other users keeps its form: only table reads can take
    // the offset.
    for (const IR::Use& use : composite->Uses()) {
        if (use.user->GetOpcode() != Opcode::ReadConst || use.operand != 0) {
            return;
        }
    }
    // The composite is changed in place, which moves all its reads to the plain pointer at once,
    // so each of them must get the offset below. When CollectReads later reaches another of these
    // reads, the low half is no longer an add and the offset is not added twice.
    const IR::Value high_base = high.InstValue()->Arg(0);
    composite->SetArg(0, base);
    composite->SetArg(1, high_base);
    std::vector<IR::Inst*> users;
    for (const IR::Use& use : composite->Uses()) {
        users.push_back(use.user);
    }
    for (IR::Inst* const user : users) {
        IR::Block& block = *user->GetParent();
        // New instructions go right before the read. The byte offset is already defined there,
        // since the address the read takes was computed from it.
        IR::IREmitter ir{block, block.Instructions().iterator_to(*user)};
        // Bytes become dwords: an added 24 gives 6, and a read at dword 3 then reads dword 9 of
        // the base pointer. Two immediates are summed here and need no new instruction.
        const IR::U32 added = byte_offset.IsImmediate()
                                  ? IR::IREmitter::Imm32(byte_offset.U32() >> 2)
                                  : IR::U32{ir.ShiftRightLogical(IR::U32{byte_offset},
                                                                 IR::IREmitter::Imm32(2u))};
        const IR::Value current = user->Arg(1);
        if (current.IsImmediate() && added.IsImmediate()) {
            user->SetArg(1, IR::IREmitter::Imm32(current.U32() + added.U32()));
        } else {
            user->SetArg(1, ir.IAdd(IR::U32{current}, added));
        }
    }
}

/// The reads feeding an offset expression: ReadConstBuffer without a sharp
/// source is collected through it.
void CollectOffsetReads(IR::Inst* start, ReadVector& reads, ReadVector& visited) {
    // The search goes breadth first and stops at anything that is neither an offset operation nor
    // a buffer read without a sharp source. A ReadConst met here is not pushed, because
    // CollectReads picks it up in its own walk.
    std::deque<IR::Inst*> queue{start};
    const auto enqueue = [&](const IR::Value& arg) {
        if (arg.IsImmediate() || arg.InstValue() == nullptr) {
            return;
        }
        IR::Inst* const inst = arg.InstValue();
        // The visited list is shared by all calls for a program, so an operand reached from
        // several offsets is queued once, and operands that form a cycle cannot keep the search
        // going.
        if (std::ranges::find(visited, inst) != visited.end()) {
            return;
        }
        visited.push_back(inst);
        queue.push_back(inst);
    };
    while (!queue.empty()) {
        IR::Inst* const inst = queue.front();
        queue.pop_front();
        if (SrtGvnTable::IsOffsetOperation(inst->GetOpcode())) {
            // The operand order shapes the order of the collected reads, and the first of several
            // equal reads becomes their representative.
            for (size_t i = inst->NumArgs(); i-- > 0;) {
                enqueue(inst->Arg(i));
            }
        } else if (inst->GetOpcode() == Opcode::ReadConstBuffer && !IsSharpSource(*inst)) {
            reads.push_back(inst);
            // The offset of this read may itself depend on further buffer reads, so the search
            // goes on through it.
            enqueue(inst->Arg(1));
        }
    }
}

// Lists reads in reverse post order, each followed by the buffer reads newly found through its
// offset. This order is deterministic and decides which of several equal reads stands for the
// others.
ReadVector CollectReads(IR::Program& program) {
    ReadVector reads;
    if (!IR::MayHaveOpcode(program, {Opcode::ReadConst, Opcode::ReadConstBuffer})) {
        return reads;  // no read to find: the walk is left out
    }
    ReadVector visited;
    for (auto it = program.post_order_blocks.rbegin(); it != program.post_order_blocks.rend();
         ++it) {
        for (IR::Inst& inst : (*it)->Instructions()) {
            if (inst.GetOpcode() == Opcode::ReadConst) {
                // This must run before the offset is taken below, as it may replace the read's
                // offset operand.
                SimplifyReadConstAddressAdd(&inst);
            } else if (inst.GetOpcode() != Opcode::ReadConstBuffer || !IsSharpSource(inst)) {
                continue;
            }
            reads.push_back(&inst);
            const IR::Value offset = inst.Arg(1);
            if (!offset.IsImmediate() && offset.InstValue() != nullptr) {
                CollectOffsetReads(offset.InstValue(), reads, visited);
            }
        }
    }
    return reads;
}

// Enters each distinct read under the pointer it goes through. Reads skipped here keep the flat
// offset already in their flags unless it is set elsewhere.
void GroupByPointer(const ReadVector& reads, PassInfo& pass_info) {
    for (IR::Inst* const read : reads) {
        const u32 number = pass_info.numbering.GetValueNumber(IR::Value{read});
        // Every read gets a representative before any of the tests below can skip it; the pass
        // asserts this when it hands out the offsets.
        const auto [entry, is_new] = pass_info.representative.try_emplace(number, read);
        if (entry->second != read) {
            continue;  // an equal read comes first
        }
        const IR::Value address = read->Arg(0);
        if (address.IsImmediate() || address.InstValue() == nullptr ||
            address.InstValue()->NumArgs() < 2) {
            continue;
        }
        const IR::Value low = address.InstValue()->Arg(0);
        const IR::Value high = address.InstValue()->Arg(1);
        if (IsInstOf(low, Opcode::ReadFirstLane)) {
            continue;
        }
        // Pointers through phis or other arithmetic stay unflattened.
        if (!IsPointerSource(low) || !IsPointerSource(high)) {
            continue;
        }
        // Going through the representative puts reads from two equal loads of a pointer into one
        // list.
        IR::Inst* const base = pass_info.Representative(low.InstValue());
        pass_info.AddRead(base, read->Arg(1), read);
        // Only user data starts the tree. A base that is itself a constant read is entered by its
        // pointer alone, not as a root.
        if (base->GetOpcode() == Opcode::GetUserData) {
            pass_info.AddRoot(base->Arg(0).ScalarReg(), base);
        }
    }
}

} // namespace

// Collects and groups the reads, has the walker generated, then gives every read the flat offset
// of its representative. The grouping has to be complete before generation, and the offsets are
// copied only after it.
void FlattenExtendedUserdataPass(IR::Program& program) {
    Info& info = program.info;
    PassInfo pass_info;
    const ReadVector reads = CollectReads(program);
    GroupByPointer(reads, pass_info);
    // Without a root in the user data there is no tree to walk, so no walker is generated.
    if (!pass_info.root_pointers.empty()) {
        GenerateSrtProgram(info, pass_info);
    }
    bool unflattened = false;
    for (IR::Inst* const read : reads) {
        const u32 number = pass_info.numbering.GetValueNumber(IR::Value{read});
        const auto it = pass_info.representative.find(number);
        ASSERT_MSG(it != pass_info.representative.end(), "A collected read has no representative");
        // Only representatives were grouped, so the offset is taken from there; for the
        // representative itself this writes back its own value.
        const u16 offset = GetFlatbufOffset(it->second);
        SetFlatbufOffset(read, offset);
        // Offset 0 marks a read that has no flat dword of its own. Only ReadConst counts towards
        // the warning, and one such read is enough for it.
        unflattened |= offset == 0 && read->GetOpcode() == Opcode::ReadConst;
    }
    if (unflattened && !EmulatorSettingsImpl::IsDirectMemoryAccessEnabled()) {
        LOG_WARNING("Render.Recompiler",
                    "Shader {:#x} has constant reads that could not be flattened; without "
                    "QM_DIRECT_MEMORY_ACCESS they read flat dword 0",
                    info.pgm_hash);
    }
    info.RefreshFlatBuf();
}

} // namespace Shader::Optimization
