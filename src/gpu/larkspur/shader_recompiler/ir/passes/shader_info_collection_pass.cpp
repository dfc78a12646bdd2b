/*
 * Walks a program's instructions once and records in its Info which features, attribute
 * components, patch slots and buffers the shader needs. CollectShaderInfoPass drives the walk and
 * hands each instruction to Visit, which sets flags and mask bits but clears none, so those
 * results don't depend on instruction order. Requirements that can only be settled after the walk,
 * namely the direct memory access ones, are dropped or turned into extra buffers at the end. Only
 * instructions present at that moment count, so passes that rewrite stores into SetAttribute, such
 * as ring access elimination, must run first for their outputs to be recorded.
 */
#include "common/logging/log.h"
#include "common/settings.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

/// Patch constants 6 and up are the generic ones, four components a bit.
constexpr u64 kFirstGenericPatch = 6;

// Appends one buffer to the shader's list and fills in three of its fields. The list is held to
// its capacity: a full one fails the shader with an exception before anything is appended.
void AddBuffer(Info& info, IR::Type used_types, BufferType type, bool is_written) {
    if (info.buffers.size() == info.buffers.capacity()) {
        throw Gcn::UntranslatableShader("The shader uses more than {} buffers",
                                        info.buffers.capacity());
    }
    BufferResource& buffer = info.buffers.emplace_back();
    buffer.used_types = used_types;
    buffer.buffer_type = type;
    buffer.is_written = is_written;
}

// Sets the mask bit for the group of four that holds a generic patch component: indices 6 to 9
// give bit 0, and index 13 gives (13 - 6) / 4 = 1. Lower indices return early, because the
// unsigned subtraction would wrap.
void MarkGenericPatch(Info& info, IR::Patch patch) {
    const u64 index = static_cast<u64>(patch);
    if (index < kFirstGenericPatch) {
        return;
    }
    const u64 bit = (index - kFirstGenericPatch) / 4;
    // The mask has 32 bits, so indices from 134 up are left unrecorded rather than shifted out of
    // range.
    if (bit < 32) {
        info.uses_patches |= 1u << bit;
    }
}

// Ors one component bit into the attribute's byte, so component 2 adds 0b100 and repeats change
// nothing. The component must be an immediate, since its value is read here. An attribute outside
// the table or a component above 7 is ignored.
void MarkComponent(std::array<u8, IR::NumAttributes>& table, IR::Attribute attribute,
                   const IR::Value& component) {
    const auto index = static_cast<size_t>(attribute);
    const u32 comp = component.U32();
    if (index < table.size() && comp < 8) {
        table[index] |= static_cast<u8>(1u << comp);
    }
}

/// Whether the instruction makes or takes a double. Pack and unpack pairs
/// fold away when an f64 result only feeds f64 operations (a conversion into
/// a comparison), so the operations themselves must say the module needs it.
bool TouchesFp64(const IR::Inst& inst) {
    if (inst.Type() == IR::Type::F64) {
        return true;
    }
    // A comparison of doubles does not return a double, so the arguments have to be checked as
    // well as the result type.
    for (size_t i = 0; i < inst.NumArgs(); ++i) {
        if (inst.Arg(i).Type() == IR::Type::F64) {
            return true;
        }
    }
    return false;
}

} // namespace

void Visit(Info& info, const IR::Inst& inst) {
    // Once the flag is set, the argument scan is skipped for the rest of the program.
    if (!info.uses_fp64 && TouchesFp64(inst)) {
        info.uses_fp64 = true;
    }
    if (IR::IsBufferAtomic64(inst.GetOpcode())) {
        info.uses_buffer_int64_atomics = true;
    }
    switch (inst.GetOpcode()) {
    case Opcode::Discard:
    case Opcode::DiscardCond:
        info.has_discard = true;
        break;
    case Opcode::ReadConst:
        // All constant reads share one flat buffer, so only the first read adds it.
        if (!info.has_readconst) {
            AddBuffer(info, IR::Type::U32, BufferType::Flatbuf, false);
            info.has_readconst = true;
        }
        if (inst.Flags<u64>() == 0) {
            // Not served from the flat buffer: read from memory.
            info.readconst_types |= 0b11;
            // Provisional: the end of the pass clears this again when direct memory access is
            // disabled.
            info.uses_dma = true;
        }
        break;
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        // One bit per access width: 1 for 16-bit, 2 for 32-bit, 4 for 64-bit. A shader using
        // 16-bit and 64-bit accesses ends up with 5.
        info.shared_types |= 1;
        break;
    case Opcode::LoadSharedU32:
    case Opcode::WriteSharedU32:
    case Opcode::SharedAtomicIAdd32:
    case Opcode::SharedAtomicISub32:
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicUMin32:
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicUMax32:
    case Opcode::SharedAtomicInc32:
    case Opcode::SharedAtomicDec32:
    case Opcode::SharedAtomicAnd32:
    case Opcode::SharedAtomicOr32:
    case Opcode::SharedAtomicXor32:
    case Opcode::SharedAtomicSwap32:
    case Opcode::SharedAtomicRSub32:
    case Opcode::SharedAtomicMskOr32:
    case Opcode::SharedAtomicCmpSwap32:
        info.shared_types |= 2;
        break;
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
        info.shared_types |= 4;
        break;
    case Opcode::SharedAtomicIAdd64:
    case Opcode::SharedAtomicISub64:
    case Opcode::SharedAtomicSMin64:
    case Opcode::SharedAtomicUMin64:
    case Opcode::SharedAtomicSMax64:
    case Opcode::SharedAtomicUMax64:
    case Opcode::SharedAtomicInc64:
    case Opcode::SharedAtomicDec64:
    case Opcode::SharedAtomicAnd64:
    case Opcode::SharedAtomicOr64:
    case Opcode::SharedAtomicXor64:
    case Opcode::SharedAtomicSwap64:
    case Opcode::SharedAtomicRSub64:
    case Opcode::SharedAtomicMskOr64:
    case Opcode::SharedAtomicCmpSwap64:
        info.uses_shared_int64_atomics = true;
        info.shared_types |= 4;
        break;
    case Opcode::GetUserData:
        // Register 5 sets bit 5, or 0x20. The modulo keeps the shift below 32.
        info.ud_mask |= 1u << (static_cast<u32>(inst.Arg(0).ScalarReg()) % 32);
        break;
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU1:
    case Opcode::GetAttributeU32:
        MarkComponent(info.loads, inst.Arg(0).Attribute(), inst.Arg(1));
        break;
    case Opcode::SetAttribute:
        // The component is argument 2 here, not 1 as in the reads, because the written value sits
        // between attribute and component.
        MarkComponent(info.stores, inst.Arg(0).Attribute(), inst.Arg(2));
        break;
    case Opcode::GetPatch:
        MarkGenericPatch(info, inst.Arg(0).Patch());
        break;
    case Opcode::SetPatch: {
        const IR::Patch patch = inst.Arg(0).Patch();
        // The two comparisons rely on the enum order: outer levels first, then inner levels, then
        // everything else.
        if (patch <= IR::Patch::TessellationLodBottom) {
            info.stores_tess_level_outer = true;
        } else if (patch <= IR::Patch::TessellationLodInteriorV) {
            info.stores_tess_level_inner = true;
        } else {
            MarkGenericPatch(info, patch);
        }
        break;
    }
    case Opcode::BufferAtomicFMin32:
    case Opcode::BufferAtomicFMax32:
        info.uses_buffer_atomic_float_min_max = true;
        break;
    case Opcode::ImageAtomicFMax32:
    case Opcode::ImageAtomicFMin32:
        info.uses_image_atomic_float_min_max = true;
        break;
    case Opcode::BitCastU16F16:
    case Opcode::BitCastF16U16:
    case Opcode::ConvertF16F32:
    case Opcode::ConvertF32F16:
        info.uses_fp16 = true;
        break;
    case Opcode::PackDouble2x32:
    case Opcode::UnpackDouble2x32:
        info.uses_fp64 = true;
        break;
    case Opcode::PackUfloat10_11_11:
        info.uses_pack_10_11_11 = true;
        break;
    case Opcode::UnpackUfloat10_11_11:
        info.uses_unpack_10_11_11 = true;
        break;
    case Opcode::BitwiseXor32:
        info.has_bitwise_xor = true;
        break;
    case Opcode::ImageWrite:
        info.has_storage_images = true;
        break;
    case Opcode::ImageGather:
    case Opcode::ImageGatherDref:
        info.has_image_gather = true;
        break;
    case Opcode::ImageQueryDimensions:
    case Opcode::ImageQueryLod:
        info.has_image_query = true;
        break;
    case Opcode::QuadBroadcast:
        info.uses_group_quad = true;
        break;
    case Opcode::Shuffle:
    case Opcode::ShuffleXor:
        info.uses_group_shuffle = true;
        break;
    case Opcode::ReadFirstLane:
    case Opcode::ReadLane:
        info.uses_group_ballot = true;
        break;
    case Opcode::WriteLane:
        // Only the lane whose index matches takes the written value.
        info.uses_lane_id = true;
        break;
    case Opcode::Ballot:
    case Opcode::BallotFindLsb:
    case Opcode::InverseBallot:
    case Opcode::DataAppend:
    case Opcode::DataConsume:
        info.uses_group_ballot = true;
        info.uses_lane_id = true;
        break;
    case Opcode::LaneId:
        info.uses_lane_id = true;
        break;
    case Opcode::GroupAny:
        info.uses_group_vote = true;
        break;
    case Opcode::Memtime:
        info.uses_shader_clock = true;
        break;
    default:
        break;
    }
}

void CollectShaderInfoPass(IR::Program& program, const Profile&) {
    Info& info = program.info;
    // Blocks are taken from the post-order list, so an instruction in a block absent from it
    // contributes nothing.
    for (const IR::Block* const block : program.post_order_blocks) {
        for (const IR::Inst& inst : *block) {
            IR::PrefetchPoolSlot(inst, IR::kWalkPrefetchSlots);
            Visit(info, inst);
        }
    }
    // With the setting off, what Visit noted about memory reads is discarded and the early return
    // keeps the two buffers below out of the list. The flat buffer and has_readconst stay.
    if (!EmulatorSettingsImpl::IsDirectMemoryAccessEnabled()) {
        info.uses_dma = false;
        info.readconst_types = 0;
        return;
    }
    // Added after the walk so that they appear once, however many reads need them, and follow the
    // flat buffer. Either call can still fail the shader if the list is full. A second run over
    // the same Info would append both again, as uses_dma stays set.
    if (info.uses_dma) {
        AddBuffer(info, IR::Type::U64, BufferType::BdaPagetable, true);
        AddBuffer(info, IR::Type::U32, BufferType::FaultBuffer, true);
        LOG_ERROR("Render", "Enabling DMA for shader {:#x}", info.pgm_hash);
    }
}

} // namespace Shader::Optimization
