// Resource discovery and resource patching. Discovery walks the program once
// and records, for every resource-using instruction, the values that make its
// descriptor words (after recognising the descriptor changes the shader makes
// in its own code). Patching makes the Info's buffer, image, sampler and FMask
// records from them, gives every use its record index, then rewrites buffer
// addresses into element indices under the V# in force, fits image operands
// to their T#s and moves global data share accesses to their buffer.

#include "shader_recompiler/ir/passes/resource_tracking.h"

#include <bit>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;
using Gcn::UntranslatableShader;

// Tests opcodes by their position in the Opcode enumeration, both ends included. Each caller
// therefore depends on its group being declared without gaps: an opcode inserted between two
// bounds joins that group at once, and reordering the enumeration changes what these tests answer.
bool InRange(Opcode op, Opcode first, Opcode last) {
    return op >= first && op <= last;
}

bool IsImageAtomic(Opcode op) {
    return InRange(op, Opcode::ImageAtomicIAdd32, Opcode::ImageAtomicCmpSwap32);
}

// The three ways a descriptor word may come to the shader. Every word that is neither a constant
// nor empty must pass this test after the shader's own changes are peeled off.
// SharpLocationFromSource has a case for each of the three, so a new source needs a location there
// as well.
bool IsSharpSource(Opcode op) {
    return op == Opcode::GetUserData || op == Opcode::ReadConst || op == Opcode::ReadConstBuffer;
}

/// The instruction behind v when it has opcode op, else null.
IR::Inst* InstOf(const IR::Value& v, Opcode op) {
    // Immediates and empty values hold no instruction, so they are turned away before InstValue is
    // asked for one. This lets the pattern checks below chain calls on any operand and test only
    // for null.
    if (v.IsImmediate() || v.IsEmpty()) {
        return nullptr;
    }
    IR::Inst* const inst = v.InstValue();
    return inst->GetOpcode() == op ? inst : nullptr;
}

// The type is compared before U32 is read, so an immediate of another type with the same bits,
// such as a floating-point zero, does not match.
bool IsImm(const IR::Value& v, u32 value) {
    return v.IsImmediate() && v.Type() == IR::Type::U32 && v.U32() == value;
}

bool IsImmU32(const IR::Value& v) {
    return v.IsImmediate() && v.Type() == IR::Type::U32;
}

/// A descriptor word supplied by anything but user data or a memory read.
[[noreturn]] void RefuseSharpSource(const IR::Inst& word) {
    throw UntranslatableShader("A descriptor word is made by {}, not read from user data or memory",
                               IR::NameOf(word.GetOpcode()));
}

} // namespace

namespace {

// Two ranges, loads and then stores with atomics, plus the constant-buffer read. The second range
// has the same bounds as IsBufferWrite, which is why every atomic counts as a write there.
bool IsBufferOpcode(Opcode op) {
    return op == Opcode::ReadConstBuffer ||
           InRange(op, Opcode::LoadBufferU8, Opcode::LoadBufferFormatF32) ||
           InRange(op, Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32);
}

bool IsImageOpcode(Opcode op) {
    return op == Opcode::ImageSampleRaw || op == Opcode::ImageQueryDimensions ||
           op == Opcode::ImageQueryLod || op == Opcode::ImageRead || op == Opcode::ImageWrite ||
           IsImageAtomic(op);
}

bool IsSharedMemoryOpcode(Opcode op) {
    return InRange(op, Opcode::LoadSharedU16, Opcode::SharedAtomicCmpSwap64);
}

/// The opcodes of the instructions that resource discovery looks at: buffer
/// and image accesses and the data ring's (shared memory accesses with GDS set
/// among them).
bool MayUseResource(Opcode op) {
    // Looks at opcodes alone, so shared memory accesses pass even when their flags do not select
    // the data ring. That is enough for deciding whether to walk the program at all;
    // IsDataRingInstruction makes the exact choice for each instruction.
    return IsBufferOpcode(op) || IsImageOpcode(op) || op == Opcode::DataAppend ||
           op == Opcode::DataConsume || IsSharedMemoryOpcode(op);
}

} // namespace

bool IsBufferInstruction(const IR::Inst& inst) {
    return IsBufferOpcode(inst.GetOpcode());
}

bool IsImageInstruction(const IR::Inst& inst) {
    return IsImageOpcode(inst.GetOpcode());
}

bool IsDataRingInstruction(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::DataAppend || op == Opcode::DataConsume) {
        return true;
    }
    // Bit 0 of the flags tells a global data share access from one to ordinary shared memory.
    // Without the bit the instruction gets no discovery entry and the patching pass does not touch
    // it.
    return IsSharedMemoryOpcode(op) && (inst.Flags<u32>() & 1) != 0;
}

// The descriptor changes a shader makes in its own code. Each returns the
// values the change was made from, or nothing.

std::optional<std::pair<IR::Value, u32>> CheckStridePatchPattern(const IR::Value& v) {
    // The constant must be the second operand. The first operand is handed back unchecked, so an
    // OR that has nothing to do with strides also matches; MarkReadConstBufferSharpSources then
    // fails the shader if that operand is no descriptor source.
    const IR::Inst* const inst = InstOf(v, Opcode::BitwiseOr32);
    if (inst == nullptr || !IsImmU32(inst->Arg(1))) {
        return std::nullopt;
    }
    return std::pair{inst->Arg(0), inst->Arg(1).U32()};
}

std::optional<u32> CheckInlineCbufPattern(const IR::Value& v) {
    const IR::Inst* const inst = InstOf(v, Opcode::IAdd32);
    if (inst == nullptr) {
        return std::nullopt;
    }
    const IR::Value a = inst->Arg(0);
    const IR::Value b = inst->Arg(1);
    // Two immediates or two instructions cannot be a program counter plus a constant. Once exactly
    // one is known to be an instruction, the operands may stand in either order.
    if (a.IsImmediate() == b.IsImmediate()) {
        return std::nullopt; // exactly one operand must be an instruction
    }
    const IR::Value& pc_value = a.IsImmediate() ? b : a;
    const IR::Value& offset = a.IsImmediate() ? a : b;
    const IR::Inst* const pc = InstOf(pc_value, Opcode::GetPcLo);
    if (pc == nullptr || !IsImmU32(pc->Arg(0)) || !IsImmU32(offset)) {
        return std::nullopt;
    }
    // The sum is known at compile time and wraps at 32 bits. A GetPcLo of 0x100 plus an offset of
    // 0x40 gives 0x140, which becomes word 0 of the descriptor.
    return pc->Arg(0).U32() + offset.U32();
}

std::optional<std::pair<IR::Value, IR::Value>> CheckCubeTo2DArrayPattern(const IR::Value& w3,
                                                                        const IR::Value& w4) {
    // Both words must match, for one changed word alone is no cube conversion. Operand positions
    // are fixed: the type bits are the first operand of the OR, and each mask is the second
    // operand of its AND.
    const IR::Inst* const or3 = InstOf(w3, Opcode::BitwiseOr32);
    if (or3 == nullptr || !IsImm(or3->Arg(0), 0xD0000000u)) {
        return std::nullopt;
    }
    const IR::Inst* const and3 = InstOf(or3->Arg(1), Opcode::BitwiseAnd32);
    if (and3 == nullptr || !IsImm(and3->Arg(1), 0x0FFFFFFFu)) {
        return std::nullopt;
    }
    const IR::Inst* const or4 = InstOf(w4, Opcode::BitwiseOr32);
    // The part ORed into word 4 must come from an instruction. Its value is dropped: the caller
    // gets only the two words as they were before the change and records the change itself as a
    // patch kind.
    if (or4 == nullptr || or4->Arg(0).IsImmediate() || or4->Arg(0).IsEmpty()) {
        return std::nullopt;
    }
    const IR::Inst* const and4 = InstOf(or4->Arg(1), Opcode::BitwiseAnd32);
    if (and4 == nullptr || !IsImm(and4->Arg(1), 0xFFFFE000u)) {
        return std::nullopt;
    }
    return std::pair{and3->Arg(0), and4->Arg(0)};
}

std::optional<std::pair<IR::Value, IR::Value>> CheckDisableAnisoLod0Pattern(const IR::Value& v) {
    const IR::Inst* const select = InstOf(v, Opcode::SelectU32);
    if (select == nullptr) {
        return std::nullopt;
    }
    // The chain is followed from the Select inwards: the condition must compare an 8-bit field
    // starting at bit 12 with zero, and the value chosen when it is zero must be a word with bits
    // 9 to 11 cleared.
    const IR::Inst* const equal = InstOf(select->Arg(0), Opcode::IEqual32);
    if (equal == nullptr || !IsImm(equal->Arg(1), 0)) {
        return std::nullopt;
    }
    // A phi as the compared value or the unchanged operand is no match.
    const IR::Inst* const extract = InstOf(equal->Arg(0), Opcode::BitFieldUExtract);
    if (extract == nullptr || !IsImm(extract->Arg(1), 12) || !IsImm(extract->Arg(2), 8)) {
        return std::nullopt;
    }
    const IR::Inst* const masked = InstOf(select->Arg(1), Opcode::BitwiseAnd32);
    if (masked == nullptr || !IsImm(masked->Arg(1), 0xFFFFF1FFu)) {
        return std::nullopt;
    }
    const IR::Value z = select->Arg(2);
    const IR::Value x = extract->Arg(0);
    if (z.IsPhi() || x.IsPhi()) {
        return std::nullopt;
    }
    return std::pair{z, x};
}

std::optional<IR::Value> CheckForceClampToWrapPattern(const IR::Value& v) {
    const IR::Inst* const inst = InstOf(v, Opcode::BitwiseAnd32);
    // The mask has to be the first operand here, whereas CheckClearAnisoRatioAndThresholdPattern
    // wants its mask second. The constants differ too, so the two AND patterns are told apart by
    // position and by value.
    if (inst == nullptr || !IsImm(inst->Arg(0), 0xFFFFFE00u)) {
        return std::nullopt;
    }
    return inst->Arg(1);
}

std::optional<IR::Value> CheckForceClampToLastTexelPattern(const IR::Value& v) {
    const IR::Inst* const inst = InstOf(v, Opcode::BitwiseOr32);
    if (inst == nullptr || !IsImm(inst->Arg(0), 0x12u)) {
        return std::nullopt;
    }
    const IR::Inst* const masked = InstOf(inst->Arg(1), Opcode::BitwiseAnd32);
    if (masked == nullptr || !IsImm(masked->Arg(0), 0xFFFFFE00u)) {
        return std::nullopt;
    }
    return masked->Arg(1);
}

std::optional<IR::Value> CheckClearAnisoRatioAndThresholdPattern(const IR::Value& v) {
    const IR::Inst* const inst = InstOf(v, Opcode::BitwiseAnd32);
    if (inst == nullptr || !IsImm(inst->Arg(1), 0xFFF8F1FFu)) {
        return std::nullopt;
    }
    return inst->Arg(0);
}

// Must run after the pattern checks have put the original words back. An OR, AND or Select left in
// a word is no sharp source and would fail the shader here. Constants and empty words are skipped,
// as they have no read to mark.
void MarkReadConstBufferSharpSources(const SharpReference& sharp) {
    for (u32 i = 0; i < sharp.num_words; ++i) {
        const IR::Value& word = sharp.words[i];
        if (word.IsImmediate() || word.IsEmpty()) {
            continue;
        }
        IR::Inst* const source = word.InstValue();
        if (!IsSharpSource(source->GetOpcode())) {
            RefuseSharpSource(*source);
        }
        if (source->GetOpcode() == Opcode::ReadConstBuffer) {
            // The flags are read, changed and written back whole, so the other fields of the
            // buffer read, its flat-table offset among them, keep their values.
            auto flags = source->Flags<IR::BufferInstInfo>();
            flags.sharp_source = 1;
            source->SetFlags(flags);
        }
    }
}

IR::Inst* FindSharpSource(IR::Inst* inst) {
    if (!IsSharpSource(inst->GetOpcode())) {
        RefuseSharpSource(*inst);
    }
    return inst;
}

namespace {

/// The words of a composite (or the incoming values of a phi).
void TakeWords(const IR::Value& composite, SharpReference& sharp, u32 first, bool read_first_lane) {
    // Callers rely on this check: DiscoverBufferSharp takes the instruction of the same handle
    // again afterwards without testing it.
    if (composite.IsImmediate() || composite.IsEmpty()) {
        throw UntranslatableShader("A descriptor is no composite of words");
    }
    const IR::Inst* const inst = composite.InstValue();
    const size_t n = inst->NumArgs();
    for (size_t i = 0; i < n && first + i < sharp.words.size(); ++i) {
        IR::Value word = inst->Arg(i);
        // Asked for by buffers only. A buffer word wrapped in ReadFirstLane is replaced by the
        // value under it, while an image or sampler word so wrapped keeps the wrapper and is then
        // refused as a source.
        if (read_first_lane) {
            if (const IR::Inst* const lane = InstOf(word, Opcode::ReadFirstLane)) {
                word = lane->Arg(0);
            }
        }
        sharp.words[first + i] = word;
    }
    // Counts up to the end of what was just written, capped at the eight words there are. With
    // first = 4 and four operands the count is 8; with first = 4 and eight operands only four fit
    // and it is 8 again. The second half of a T# must therefore be taken after the first, or the
    // count would drop back to 4.
    sharp.num_words = first + static_cast<u32>(std::min<size_t>(n, sharp.words.size() - first));
}

// Puts the four address-related facts of one V# use into a new entry: the instruction, its words,
// the kind of change and its constant. At most one change is recorded, and the program-counter
// form is tried first.
void DiscoverBufferSharp(IR::Block&, IR::Inst& inst, ResourceDiscoveryList& out) {
    // The reference holds only until the list grows, so an entry is filled completely before the
    // next one is added.
    ResourceDiscovery& entry = out.emplace_back();
    entry.inst = &inst;
    SharpReference& sharp = entry.sharp;
    const IR::Value handle = inst.Arg(0);
    TakeWords(handle, sharp, 0, true);
    if (const auto base = CheckInlineCbufPattern(sharp.words[0])) {
        // A base made from the program counter is a constant, so words 0 and 1 become immediates
        // and only the remaining words can need a source. Returning here keeps the stride check
        // below from looking at the handle's old word 1 and replacing this patch kind.
        sharp.words[0] = IR::Value{*base};
        sharp.words[1] = IR::Value{0u};
        sharp.patch = SharpPatch::InlineCbuf;
        MarkReadConstBufferSharpSources(sharp);
        return;
    }
    if (const auto stride = CheckStridePatchPattern(handle.InstValue()->Arg(1))) {
        sharp.patch = SharpPatch::StridePatch;
        sharp.patch_value = stride->second;
        // The value under the OR takes the word's place, and the ORed constant travels in
        // patch_value. Without the replacement the marking below would meet the OR and fail the
        // shader.
        sharp.words[1] = stride->first;
    }
    MarkReadConstBufferSharpSources(sharp);
}

/// The S# operand of an image instruction that samples (a sample or gather,
/// or a level-of-detail query that carries one), else empty.
IR::Value SamplerOperand(const IR::Inst& inst) {
    // An empty answer means that the instruction uses no sampler, and both passes branch on it.
    // Patching clears the operand of a level-of-detail query at its end, so this can be asked
    // about such an instruction only before that.
    switch (inst.GetOpcode()) {
    case Opcode::ImageSampleRaw:
        return inst.Arg(1);
    case Opcode::ImageQueryLod:
        return inst.Arg(2);
    default:
        return {};
    }
}

// Adds one entry for an image use and its sampler, if it has one. The T# may come as one or two
// composites; each descriptor is first freed of the shader's own changes and only then has its
// sources checked and marked.
void DiscoverImageSharp(IR::Block&, IR::Inst& inst, ResourceDiscoveryList& out) {
    const IR::Inst* const handle = InstOf(inst.Arg(0), Opcode::ImageHandle);
    if (handle == nullptr) {
        throw UntranslatableShader("The image operand of {} is no image handle",
                                   IR::NameOf(inst.GetOpcode()));
    }
    ResourceDiscovery& entry = out.emplace_back();
    entry.inst = &inst;
    SharpReference& sharp = entry.sharp;
    TakeWords(handle->Arg(0), sharp, 0, false);
    // A short descriptor has no second half. Words 4 to 7 then stay empty, the count stays at what
    // the first half gave, and the cube check cannot match because it finds no instruction in word
    // 4.
    if (!handle->Arg(1).IsImmediate() && !handle->Arg(1).IsEmpty()) {
        TakeWords(handle->Arg(1), sharp, 4, false);
    }
    if (const auto cube = CheckCubeTo2DArrayPattern(sharp.words[3], sharp.words[4])) {
        sharp.patch = SharpPatch::CubeTo2DArray;
        sharp.words[3] = cube->first;
        sharp.words[4] = cube->second;
    }
    MarkReadConstBufferSharpSources(sharp);
    const IR::Value sampler_words = SamplerOperand(inst);
    if (sampler_words.IsEmpty()) {
        return;
    }
    SharpReference& sampler = entry.sampler_sharp;
    TakeWords(sampler_words, sampler, 0, false);
    // One change per sampler, always in word 0, and the first match wins. The tested word of the
    // first pattern is kept apart in patch_source because it is not a word of the descriptor being
    // built.
    if (const auto lod0 = CheckDisableAnisoLod0Pattern(sampler.words[0])) {
        sampler.patch = SharpPatch::DisableAnisoLod0;
        sampler.words[0] = lod0->first;
        sampler.patch_source = lod0->second;
    } else if (const auto wrap = CheckForceClampToWrapPattern(sampler.words[0])) {
        sampler.patch = SharpPatch::ForceClampToWrap;
        sampler.words[0] = *wrap;
    } else if (const auto last = CheckForceClampToLastTexelPattern(sampler.words[0])) {
        sampler.patch = SharpPatch::ForceClampToLastTexel;
        sampler.words[0] = *last;
    } else if (const auto aniso = CheckClearAnisoRatioAndThresholdPattern(sampler.words[0])) {
        sampler.patch = SharpPatch::ClearAnisoRatioAndThreshold;
        sampler.words[0] = *aniso;
    }
    MarkReadConstBufferSharpSources(sampler);
}

} // namespace

// Walks blocks and instructions in program order, which later fixes the record numbers: the first
// distinct buffer becomes buffer 0. The list holds plain pointers to the instructions, so those
// must still exist when ResourcePatchingPass reads it.
ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile&) {
    ResourceDiscoveryList out;
    if (!IR::MayHaveOpcodeWhere(program, MayUseResource)) {
        return out;  // no instruction to find: the walk is left out
    }
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : block->Instructions()) {
            if (IsBufferInstruction(inst)) {
                DiscoverBufferSharp(*block, inst, out);
            } else if (IsImageInstruction(inst)) {
                DiscoverImageSharp(*block, inst, out);
            } else if (IsDataRingInstruction(inst)) {
                out.emplace_back().inst = &inst;
            }
        }
    }
    return out;
}

// Answers a register number for user data and a table offset for memory reads, both in 16 bits.
// The two are not told apart in the result.
u16 SharpLocationFromSource(const IR::Inst* inst) {
    u32 location = 0;
    switch (inst->GetOpcode()) {
    case Opcode::GetUserData:
        // Returned before the zero test below, since register 0 is a real location, while offset 0
        // of a memory read means that no place in the table was assigned.
        return static_cast<u16>(inst->Arg(0).ScalarReg());
    case Opcode::ReadConstBuffer:
        location = static_cast<u32>(inst->Flags<IR::BufferInstInfo>().flatbuf_off_dw);
        break;
    case Opcode::ReadConst:
        location = inst->Flags<u32>() & 0xFFFF;
        break;
    default:
        RefuseSharpSource(*inst);
    }
    if (location == 0) {
        LOG_WARNING("Render.Recompiler", "Sharp source was not flatenned");
        return kNoFlatbufLocation;
    }
    return static_cast<u16>(location);
}

namespace {

/// The recipe of a descriptor from its discovered words: a located source, or
/// a known word (whose location is 0, so that the recipe evaluates).
template <typename Record>
void FillRecipe(Record& record, const SharpReference& sharp) {
    // Bounded by both the record and the reference: a record with fewer words than were discovered
    // takes the leading ones, and a short descriptor leaves the record's last words at their
    // defaults.
    constexpr size_t n = Record::NumWords;
    for (size_t i = 0; i < n && i < sharp.num_words; ++i) {
        const IR::Value& word = sharp.words[i];
        if (word.IsEmpty()) {
            continue;
        }
        if (word.IsImmediate()) {
            record.inline_cbuf[i] = word.U32();
            record.flatbuf_off_dw[i] = 0;
        } else {
            // One bit for each word that has to be fetched; constants leave their bit clear and
            // keep the value in inline_cbuf. A V# with constants in words 0 and 1 and sources for
            // words 2 and 3 gets the mask 0b1100.
            record.flatbuf_word_mask |= static_cast<u8>(1u << i);
            record.flatbuf_off_dw[i] = SharpLocationFromSource(FindSharpSource(word.InstValue()));
        }
    }
}

// Takes the capacity as the hard limit of the list, so it fits containers of fixed capacity and
// not ones that grow. Callers look for an equal record first, so a shader that fills a list can
// still reuse what is in it.
template <typename List>
void CheckRoom(const List& list, const char* what) {
    if (list.size() == list.capacity()) {
        throw UntranslatableShader("The shader uses more than {} {}", list.capacity(), what);
    }
}

// Compares where the words come from, not what they hold now. Two descriptors with equal contents
// read from different places stay two records.
bool SameRecipe(const auto& a, const auto& b) {
    return a.inline_cbuf == b.inline_cbuf && a.flatbuf_off_dw == b.flatbuf_off_dw &&
           a.flatbuf_word_mask == b.flatbuf_word_mask;
}

} // namespace

namespace Descriptors {

u32 Add(Info& info, const BufferResource& desc) {
    for (u32 i = 0; i < info.buffers.size(); ++i) {
        BufferResource& old = info.buffers[i];
        // The patch kind and its constant are part of the identity: the same source words with
        // different ORed values describe different buffers. What the use does with the buffer is
        // not, so a load and a store through one V# share a record that ends up marked as written.
        if (SameRecipe(old, desc) && old.buffer_type == desc.buffer_type &&
            old.base_kind == desc.base_kind && old.patch_value == desc.patch_value) {
            old.used_types = old.used_types | desc.used_types;
            old.is_written |= desc.is_written;
            old.is_formatted |= desc.is_formatted;
            return i;
        }
    }
    CheckRoom(info.buffers, "buffers");
    info.buffers.push_back(desc);
    return static_cast<u32>(info.buffers.size() - 1);
}

} // namespace Descriptors

namespace {

// Chooses the element types under which the buffer must be accessible for this use.
// Descriptors::Add joins them, so a record reached by a byte load and a dword load carries both U8
// and U32.
IR::Type BufferUsedTypes(Opcode op, const Profile& profile) {
    if (IR::IsBufferAtomic64(op)) {
        return IR::Type::U64;
    }
    switch (op) {
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        return IR::Type::U8;
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        return IR::Type::U16;
    case Opcode::LoadBufferU64:
    case Opcode::StoreBufferU64:
        return IR::Type::U64;
    case Opcode::LoadBufferFormatF32:
    case Opcode::StoreBufferFormatF32:
        // The opcode does not tell the format, which may come from the V#. All widths that
        // ElementShift can choose for a formatted access are therefore asked for: bytes, 16-bit
        // units and dwords.
        return IR::Type::F32 | IR::Type::U32 | IR::Type::U16 | IR::Type::U8;
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        return profile.support_buffer_fp32_atomic_min_max != 0 ? IR::Type::F32 : IR::Type::U32;
    default:
        return IR::Type::U32;
    }
}

bool IsBufferWrite(Opcode op) {
    return InRange(op, Opcode::StoreBufferU8, Opcode::BufferAtomicFCmpSwap32);
}

// Replaces operand 0, until now the composite of descriptor words, with the record index.
// PatchBufferArgs reads that index in the second walk, and the words can no longer be reached
// through the instruction, so discovery has to be finished by then.
void PatchBufferSharp(Info& info, const ResourceDiscovery& entry, const Profile& profile) {
    IR::Inst& inst = *entry.inst;
    const Opcode op = inst.GetOpcode();
    BufferResource record;
    FillRecipe(record, entry.sharp);
    record.used_types = BufferUsedTypes(op, profile);
    record.buffer_type = BufferType::Guest;
    record.is_written = IsBufferWrite(op);
    record.is_formatted = op == Opcode::LoadBufferFormatF32 || op == Opcode::StoreBufferFormatF32;
    record.base_kind = entry.sharp.patch;
    record.patch_value = entry.sharp.patch_value;
    inst.SetArg(0, IR::Value{Descriptors::Add(info, record)});
}

bool IsFMaskFormat(AmdGpu::DataFormat format) {
    const u32 value = static_cast<u32>(format);
    return value >= 44 && value <= 56;
}

/// The coordinate component that holds the level of a write with a level.
u32 LevelComponent(AmdGpu::ImageType type, bool is_array) {
    using enum AmdGpu::ImageType;
    // The level follows the last coordinate in use. A 2D array written with its layer has (x, y,
    // layer, level), so the answer is 3; addressed as a single layer it has (x, y, level), so the
    // answer is 2. Cubes carry a face in third place and so answer 3.
    switch (type) {
    case Color1D:
        return 1;
    case Color1DArray:
        return is_array ? 2 : 1;
    case Color2D:
        return 2;
    case Color2DArray:
        return is_array ? 3 : 2;
    case Color3D:
    case Cube:
        return 3;
    default:
        throw UntranslatableShader("Invalid image type {} for a write with a level",
                                   static_cast<u32>(type));
    }
}

void PatchFMask(Info& info, IR::Inst& inst, const ImageResource& record, const AmdGpu::Image& sharp) {
    const Opcode op = inst.GetOpcode();
    // Refused before anything is emitted. The cases below replace results with constants, which is
    // possible for reads and queries but not for an instruction that stores.
    if (op == Opcode::ImageWrite || IsImageAtomic(op)) {
        throw UntranslatableShader("FMask storage instructions are not supported");
    }
    IR::Block& block = *inst.GetParent();
    IR::IREmitter ir{block, block.Instructions().iterator_to(inst)};
    switch (op) {
    case Opcode::ImageSampleRaw:
    case Opcode::ImageRead:
        // The identity sample mapping.
        inst.ReplaceUsesWith(ir.CompositeConstruct(IR::IREmitter::Imm32(std::bit_cast<f32>(0x76543210u)),
                                                   IR::IREmitter::Imm32(std::bit_cast<f32>(0xFEDCBA98u))));
        return;
    case Opcode::ImageQueryDimensions: {
        const u32 width = AmdGpu::Image::Fields::Width.Get(sharp.words);
        const u32 height = AmdGpu::Image::Fields::Height.Get(sharp.words);
        inst.ReplaceUsesWith(ir.CompositeConstruct(IR::IREmitter::Imm32(width), IR::IREmitter::Imm32(height),
                                                   IR::IREmitter::Imm32(1u), IR::IREmitter::Imm32(1u)));
        const FMaskResource fmask{record.flatbuf_off_dw[0]};
        // The lookup comes before the room check, so repeated queries of one descriptor use a
        // single entry. Only the location of word 0 identifies it.
        if (std::ranges::find(info.fmasks, fmask) == info.fmasks.end()) {
            CheckRoom(info.fmasks, "FMask descriptors");
            info.fmasks.push_back(fmask);
        }
        return;
    }
    case Opcode::ImageQueryLod:
        inst.ReplaceUsesWith(IR::Value{1u});
        return;
    default:
        throw UntranslatableShader("Can't patch fmask instruction {}", IR::NameOf(op));
    }
}

// Builds the image record, and the sampler record where there is one, then writes their indices
// into the handle. The record's recipe and patch kind must be set before GetSharp, because the T#
// it returns decides the checks, the level fallback and the FMask branch that follow.
void PatchImageSharp(Info& info, const ResourceDiscovery& entry, const Profile& profile) {
    IR::Inst& inst = *entry.inst;
    const Opcode op = inst.GetOpcode();
    const auto flags = inst.Flags<IR::TextureInstInfo>();
    const bool is_atomic = IsImageAtomic(op);
    const bool is_write = op == Opcode::ImageWrite || is_atomic;
    ImageResource record;
    FillRecipe(record, entry.sharp);
    record.is_depth = flags.depth_compare;
    record.is_atomic = is_atomic;
    record.is_array = flags.arrayed;
    record.is_written = is_write;
    record.is_r128 = flags.short_descriptor;
    record.sharp_patch = entry.sharp.patch;
    if (op == Opcode::ImageQueryDimensions || op == Opcode::ImageRead || is_write) {
        record.needs_native = true;
    } else {
        record.needs_native = flags.with_offsets || flags.unnormalized;
    }
    const AmdGpu::Image sharp = record.GetSharp(info);
    if (sharp.GetType() == AmdGpu::ImageType::Invalid) {
        throw UntranslatableShader("The T# of {} has no type", IR::NameOf(op));
    }
    // Only for devices that cannot write to a chosen level. The T# type gives the position of the
    // level among the coordinates; a constant level is stored in the record as mode 2, and one
    // computed by the shader gives mode 1.
    if (is_write && flags.with_lod && profile.support_image_load_store_lod == 0) {
        const u32 component = LevelComponent(sharp.GetType(), record.is_array);
        IR::Value level{};
        const IR::Value coords = inst.Arg(1);
        if (!coords.IsImmediate() && !coords.IsEmpty() && component < coords.InstValue()->NumArgs()) {
            level = coords.InstValue()->Arg(component);
        }
        if (IsImmU32(level)) {
            record.mip_fallback = 2;
            record.mip_fallback_level = static_cast<u8>(level.U32());
        } else {
            record.mip_fallback = 1;
        }
    }
    // Leaves before the image list is searched, so an FMask never takes an image record or index.
    if (IsFMaskFormat(sharp.GetDataFmt())) {
        PatchFMask(info, inst, record, sharp);
        return;
    }
    // Starts as the index a new record would get. If the search finds no match it is still equal
    // to the size, which is the sign to append.
    u32 image_index = static_cast<u32>(info.images.size());
    for (u32 i = 0; i < info.images.size(); ++i) {
        ImageResource& old = info.images[i];
        // The level fallback takes part in the match, so constant writes to levels 1 and 2 of one
        // image get separate records. The usage flags do not; they are joined into the record
        // found.
        if (SameRecipe(old, record) && old.is_array == record.is_array &&
            old.mip_fallback == record.mip_fallback &&
            old.mip_fallback_level == record.mip_fallback_level &&
            old.sharp_patch == record.sharp_patch) {
            old.is_atomic |= record.is_atomic;
            old.is_written |= record.is_written;
            old.needs_native |= record.needs_native;
            image_index = i;
            break;
        }
    }
    if (image_index == info.images.size()) {
        CheckRoom(info.images, "images");
        info.images.push_back(record);
    }
    if (SamplerOperand(inst).IsEmpty()) {
        inst.SetArg(0, IR::Value{image_index});
        return;
    }
    SamplerResource sampler;
    FillRecipe(sampler, entry.sampler_sharp);
    sampler.sharp_patch = entry.sampler_sharp.patch;
    const IR::Value& source = entry.sampler_sharp.patch_source;
    // Only the anisotropy change with a tested word sets patch_source. For all other samplers the
    // location is the marker for none, which also keeps the equality test below meaningful.
    sampler.patch_source_off_dw =
        source.IsEmpty() || source.IsImmediate()
            ? kNoFlatbufLocation
            : SharpLocationFromSource(FindSharpSource(source.InstValue()));
    sampler.is_depth = flags.depth_compare;
    u32 sampler_index = static_cast<u32>(info.samplers.size());
    for (u32 i = 0; i < info.samplers.size(); ++i) {
        if (info.samplers[i] == sampler) {
            sampler_index = i;
            break;
        }
    }
    if (sampler_index == info.samplers.size()) {
        CheckRoom(info.samplers, "samplers");
        info.samplers.push_back(sampler);
    }
    // The image index takes the low 16 bits and the sampler index the bits above: image 3 with
    // sampler 2 gives 0x20003. Without a sampler the operand is the plain image index.
    inst.SetArg(0, IR::Value{image_index | sampler_index << 16});
    if (op == Opcode::ImageQueryLod) {
        // The handle names the sampler now.
        inst.SetArg(2, IR::Value{});
    }
}

/// The element shift of an access, or nothing for byte addressing.
std::optional<u32> ElementShift(Opcode op, AmdGpu::DataFormat format) {
    using enum AmdGpu::DataFormat;
    if (IR::IsBufferAtomic64(op)) {
        return 3;
    }
    switch (op) {
    case Opcode::LoadBufferU8:
    case Opcode::StoreBufferU8:
        // No shift means that the access counts in bytes. Formatted accesses whose format is not
        // listed below get the same answer.
        return std::nullopt;
    case Opcode::LoadBufferU16:
    case Opcode::StoreBufferU16:
        return 1;
    case Opcode::LoadBufferU64:
    case Opcode::StoreBufferU64:
        return 3;
    case Opcode::LoadBufferFormatF32:
    case Opcode::StoreBufferFormatF32:
        switch (format) {
        // Formats made of dwords count in dwords even when an element is wider: Format32_32_32_32
        // answers 2, not 4, so the index names its first dword.
        case Format32:
        case Format16_16:
        case Format10_11_11:
        case Format2_10_10_10:
        case Format8_8_8_8:
        case Format32_32:
        case Format16_16_16_16:
        case Format32_32_32:
        case Format32_32_32_32:
            return 2;
        case Format16:
        case Format8_8:
            return 1;
        default:
            return std::nullopt;
        }
    default:
        // Everything else, such as plain dword loads and stores and the 32-bit atomics, counts in
        // dwords.
        return 2;
    }
}

// Expects operand 0 to be a record index already. It may run only once for an instruction, because
// it replaces the three-part address with a single index and GetBufferAddressComponent asserts on
// anything but the composite.
void PatchBufferArgs(IR::Inst& inst, Info& info) {
    const u32 handle = inst.Arg(0).U32();
    const AmdGpu::Buffer sharp = info.buffers[handle].GetSharp(info);
    if (inst.GetOpcode() == Opcode::ReadConstBuffer) {
        return; // the dword index stays
    }
    IR::Block& block = *inst.GetParent();
    IR::IREmitter ir{block, block.Instructions().iterator_to(inst)};
    // The emitter stands at the instruction itself, so the new arithmetic is placed ahead of its
    // use.
    inst.SetArg(1, CalculateBufferAddress(ir, inst, info, sharp, sharp.GetStride()));
}

} // namespace

IR::U32 CalculateBufferAddress(IR::IREmitter& ir, const IR::Inst& inst, const Info& info,
                               const AmdGpu::Buffer& sharp, u32 stride) {
    using IR::IREmitter;
    using Fields = AmdGpu::Buffer::Fields;
    const auto flags = inst.Flags<IR::BufferInstInfo>();
    auto format = flags.data_format != 0 ? static_cast<AmdGpu::DataFormat>(flags.data_format)
                                         : sharp.GetDataFmt();
    // These two layouts have the same size as their mirrored forms but are not listed in
    // ElementShift. Without the renaming they would be given byte indices instead of dword
    // indices.
    if (format == AmdGpu::DataFormat::Format11_11_10) {
        format = AmdGpu::DataFormat::Format10_11_11;
    } else if (format == AmdGpu::DataFormat::Format10_10_10_2) {
        format = AmdGpu::DataFormat::Format2_10_10_10;
    }
    const std::optional<u32> shift = ElementShift(inst.GetOpcode(), format);
    const u32 s = shift.value_or(0);
    const bool swizzle = sharp.SwizzleEnabled();
    const bool add_tid = Fields::AddTidEnable.Get(sharp.words) != 0;
    const IR::U32 soffset = IR::GetBufferAddressComponent(&inst, 2);
    const u32 imm_offset = static_cast<u32>(flags.imm_offset);
    const u32 unit = 1u << s;
    // Short form for a plain indexed access. Stride and constant offset must both be whole
    // multiples of the element, so they can be divided beforehand: with stride 16, offset 4 and
    // dword elements the result is index * 4 + 1. The general path gives the same as long as the
    // byte address fits in 32 bits.
    if (flags.index_enabled && !flags.voffset_enabled && soffset.IsImmediate() && !swizzle &&
        !add_tid && stride % unit == 0 && (imm_offset + soffset.U32()) % unit == 0) {
        const IR::U32 index = IR::GetBufferAddressComponent(&inst, 0);
        return IR::U32{ir.IAdd(IR::U32{ir.IMul(index, IREmitter::Imm32(stride >> s))},
                               IREmitter::Imm32((imm_offset + soffset.U32()) >> s))};
    }
    // An access without an index stays at record 0, and the lane number below may still be added
    // to it.
    IR::U32 index = flags.index_enabled ? IR::GetBufferAddressComponent(&inst, 0) : IREmitter::Imm32(0u);
    if (add_tid) {
        if (info.l_stage != SwStage::Compute) {
            throw Gcn::UntranslatableShader(
                "Thread ID buffer addressing is not supported outside of compute.");
        }
        // The lane in the 64-lane wave, whatever the device's subgroup size.
        const IR::U32 lane{ir.BitwiseAnd(ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex),
                                         IREmitter::Imm32(63u))};
        index = IR::U32{ir.IAdd(index, lane)};
    }
    IR::U32 offset{ir.IAdd(IREmitter::Imm32(imm_offset), soffset)};
    if (flags.voffset_enabled) {
        offset = IR::U32{ir.IAdd(offset, IR::GetBufferAddressComponent(&inst, 1))};
    }
    IR::U32 address;
    if (!swizzle) {
        address = IR::U32{ir.IAdd(IR::U32{ir.IMul(index, IREmitter::Imm32(stride))}, offset)};
    } else {
        // Both sizes are powers of two, 8 shifted by one field and 2 shifted by the other, which
        // is what allows shifts and masks to stand for the divisions and remainders below.
        const u32 index_stride = 8u << Fields::IndexStride.Get(sharp.words);
        const u32 element_size = 2u << Fields::ElementSize.Get(sharp.words);
        const u32 index_shift = static_cast<u32>(std::countr_zero(index_stride));
        const u32 element_shift = static_cast<u32>(std::countr_zero(element_size));
        const auto shr = [&](const IR::U32& v, u32 n) {
            return IR::U32{ir.ShiftRightLogical(v, IREmitter::Imm32(n))};
        };
        const auto mask = [&](const IR::U32& v, u32 m) {
            return IR::U32{ir.BitwiseAnd(v, IREmitter::Imm32(m))};
        };
        const auto mul = [&](const IR::U32& a, u32 b) {
            return IR::U32{ir.IMul(a, IREmitter::Imm32(b))};
        };
        const auto add = [&](const IR::U32& a, const IR::U32& b) { return IR::U32{ir.IAdd(a, b)}; };
        // (index / index_stride * stride + offset / element_size * element_size) * index_stride
        //   + (index % index_stride) * element_size + offset % element_size
        const IR::U32 record_part = add(mul(shr(index, index_shift), stride),
                                        mul(shr(offset, element_shift), element_size));
        // For an index stride of 16, element size 4, record stride 16, index 18 and offset 4: the
        // record part is 1 * 16 + 4 = 20, times 16 is 320, plus 2 * 4 for the place in the group
        // gives byte 328, with nothing left over from the offset.
        address = add(add(mul(record_part, index_stride), mul(mask(index, index_stride - 1), element_size)),
                      mask(offset, element_size - 1));
    }
    // Turns the byte address into an element index and drops the low bits: byte 328 becomes dword
    // 82. Byte accesses skip this and keep the address as it is.
    if (shift.has_value() && s != 0) {
        address = IR::U32{ir.ShiftRightLogical(address, IREmitter::Imm32(s))};
    }
    return address;
}

// Needs two walks over the same list. The first makes the records and joins the usage of every use
// that shares one; the second rewrites operands and so sees records that later uses can no longer
// change. Data ring entries have no descriptor and wait for the second walk.
void ResourcePatchingPass(Info& info, const ResourceDiscoveryList& resources,
                          const Profile& profile) {
    for (const ResourceDiscovery& entry : resources) {
        IR::Inst& inst = *entry.inst;
        if (IsBufferInstruction(inst)) {
            PatchBufferSharp(info, entry, profile);
        } else if (IsImageInstruction(inst)) {
            PatchImageSharp(info, entry, profile);
        }
    }
    for (const ResourceDiscovery& entry : resources) {
        IR::Inst& inst = *entry.inst;
        if (IsBufferInstruction(inst)) {
            PatchBufferArgs(inst, info);
        } else if (IsImageInstruction(inst)) {
            PatchImageArgs(inst, info);
        } else if (IsDataRingInstruction(inst)) {
            PatchGlobalDataShareAccess(inst, info);
        }
    }
}

} // namespace Shader::Optimization

namespace Shader::IR {

// Reads the address as the shader gave it, so it is valid only until PatchBufferArgs has replaced
// operand 1. An index of 3 or more is outside the composite.
U32 GetBufferAddressComponent(const Inst* inst, u32 index) {
    const Value address = inst->Arg(1);
    const Inst* const composite =
        address.IsImmediate() || address.IsEmpty() ? nullptr : address.InstValue();
    ASSERT_MSG(composite != nullptr && composite->GetOpcode() == Opcode::CompositeConstructU32x3,
               "The address of {} is no three-part composite", NameOf(inst->GetOpcode()));
    return U32{composite->Arg(index)};
}

} // namespace Shader::IR
