// Moves workgroup memory into a storage buffer when the device cannot hold
// it: larger than the device's limit, or of several widths that the device
// cannot alias. Each workgroup takes its own slice of the buffer, at its
// workgroup index times the shader's shared memory size. Buffer operations
// address elements of their width, so the byte address is shifted down.
//
// Every shared atomic has a buffer form of its width; the increments and
// decrements keep their limit.

#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/passes/shared_memory.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimization {
namespace {

using IR::Inst;
using IR::IREmitter;
using IR::Opcode;

// The argument is an OR of the widths in use, so equality with one flag means one width. U16 | U32
// equals none of the three and gives false, and so does Void.
bool HasSingleWidth(IR::Type types) {
    return types == IR::Type::U16 || types == IR::Type::U32 || types == IR::Type::U64;
}

// Base-2 logarithm of the access width in bytes. Byte address 24 becomes element 12 for U16, 6 for
// U32 and 3 for U64. The default stands for U32, as the pass skips opcodes of width Void before it
// asks.
u32 ElementShift(Opcode op) {
    switch (SharedAccessWidth(op)) {
    case IR::Type::U16:
        return 1;
    case IR::Type::U64:
        return 3;
    default:
        return 2;
    }
}

/// The buffer operation that replaces a shared one; empty for a store.
IR::Value EmitBufferAccess(IREmitter& ir, Inst& inst, const IR::Value& handle,
                           const IR::U32& address) {
    // The same default info goes with every operation, so the opcode, the address and the operands
    // alone tell one access from another.
    const IR::BufferInstInfo info{};
    const Opcode op = inst.GetOpcode();
    switch (op) {
    case Opcode::LoadSharedU16:
        return ir.LoadBufferU16(handle, address, info);
    case Opcode::LoadSharedU32:
        return ir.LoadBufferU32(1, handle, address, info);
    case Opcode::LoadSharedU64:
        return ir.LoadBufferU64(handle, address, info);
    case Opcode::WriteSharedU16:
        ir.StoreBufferU16(handle, address, IR::U16{inst.Arg(1)}, info);
        // The empty value tells the caller that there is no result to hand on and that the store
        // can be invalidated.
        return {};
    case Opcode::WriteSharedU32:
        ir.StoreBufferU32(1, handle, address, inst.Arg(1), info);
        return {};
    case Opcode::WriteSharedU64:
        ir.StoreBufferU64(handle, address, IR::U64{inst.Arg(1)}, info);
        return {};
    case Opcode::SharedAtomicIAdd32:
    case Opcode::SharedAtomicIAdd64:
        return ir.BufferAtomicIAdd(handle, address, inst.Arg(1), info);
    case Opcode::SharedAtomicISub32:
    case Opcode::SharedAtomicISub64:
        return ir.BufferAtomicISub(handle, address, inst.Arg(1), info);
    // Signed and unsigned forms share one buffer call, and the flag before info keeps them apart:
    // true for signed, false for unsigned.
    case Opcode::SharedAtomicSMin32:
    case Opcode::SharedAtomicSMin64:
        return ir.BufferAtomicIMin(handle, address, inst.Arg(1), true, info);
    case Opcode::SharedAtomicUMin32:
    case Opcode::SharedAtomicUMin64:
        return ir.BufferAtomicIMin(handle, address, inst.Arg(1), false, info);
    case Opcode::SharedAtomicSMax32:
    case Opcode::SharedAtomicSMax64:
        return ir.BufferAtomicIMax(handle, address, inst.Arg(1), true, info);
    case Opcode::SharedAtomicUMax32:
    case Opcode::SharedAtomicUMax64:
        return ir.BufferAtomicIMax(handle, address, inst.Arg(1), false, info);
    case Opcode::SharedAtomicInc32:
    case Opcode::SharedAtomicInc64:
        return ir.BufferAtomicInc(handle, address, inst.Arg(1), info);
    case Opcode::SharedAtomicDec32:
    case Opcode::SharedAtomicDec64:
        return ir.BufferAtomicDec(handle, address, inst.Arg(1), info);
    case Opcode::SharedAtomicAnd32:
    case Opcode::SharedAtomicAnd64:
        return ir.BufferAtomicAnd(handle, address, inst.Arg(1), info);
    case Opcode::SharedAtomicOr32:
    case Opcode::SharedAtomicOr64:
        return ir.BufferAtomicOr(handle, address, inst.Arg(1), info);
    case Opcode::SharedAtomicXor32:
    case Opcode::SharedAtomicXor64:
        return ir.BufferAtomicXor(handle, address, inst.Arg(1), info);
    case Opcode::SharedAtomicSwap32:
    case Opcode::SharedAtomicSwap64:
        return ir.BufferAtomicSwap(handle, address, inst.Arg(1), info);
    case Opcode::SharedAtomicRSub32:
    case Opcode::SharedAtomicRSub64:
        return ir.BufferAtomicRSub(handle, address, inst.Arg(1), info);
    // Two-operand atomics pass both arguments on in the order the shared instruction holds them.
    case Opcode::SharedAtomicMskOr32:
    case Opcode::SharedAtomicMskOr64:
        return ir.BufferAtomicMskOr(handle, address, inst.Arg(1), inst.Arg(2), info);
    case Opcode::SharedAtomicCmpSwap32:
    case Opcode::SharedAtomicCmpSwap64:
        return ir.BufferAtomicCmpSwap(handle, address, inst.Arg(1), inst.Arg(2), info);
    // Reached when SharedAccessWidth gives an opcode a width but this switch has no case for it,
    // so the two lists must grow together.
    default:
        UNREACHABLE_MSG("{} has no buffer counterpart", IR::NameOf(op));
    }
}

} // namespace

// Decides first, then reserves a buffer slot, then rewrites the instructions. Each early return
// and the throw come before the first change to the program or its Info, so a shader that stays in
// workgroup memory is left as it was.
void SharedMemoryToStoragePass(IR::Program& program, const RuntimeInfo& runtime_info,
                               const Profile& profile) {
    Info& info = program.info;
    if (info.stage != HwStage::Cs || !IR::MayHaveOpcodeWhere(program, [](IR::Opcode op) {
            return SharedAccessWidth(op) != IR::Type::Void;
        })) {
        return;
    }
    const u32 size = runtime_info.hw_info.cs_info.shared_memory_size;
    const IR::Type types = CalculateSharedMemoryTypes(program);
    // The scan over the actual instructions has the last word: with no width found there is
    // nothing to move and no buffer slot is used up.
    if (types == IR::Type::Void) {
        return;
    }
    // Workgroup memory stays only if it fits and its widths can live together. With a limit of
    // 32768 bytes, 40000 bytes always move, while 1024 bytes move only if the shader mixes widths
    // and the device lacks the explicit layout.
    if (size <= profile.max_shared_memory_size &&
        (profile.support_explicit_workgroup_layout != 0 || HasSingleWidth(types))) {
        return;
    }
    // The buffer list has a fixed capacity, so the check must come before push_back.
    if (info.buffers.size() == info.buffers.capacity()) {
        throw Gcn::UntranslatableShader(
            "Shared memory moves to a storage buffer, but the shader already uses {} buffers",
            info.buffers.capacity());
    }
    BufferResource record{};
    record.used_types = types;
    record.buffer_type = BufferType::SharedMemory;
    // Set for a shader that only loads as well, since the instructions are not examined for stores
    // here.
    record.is_written = true;
    // Taken before push_back, so the old size is the index of the new record.
    const u32 binding = static_cast<u32>(info.buffers.size());
    info.buffers.push_back(record);

    const IR::Value handle{binding};
    for (IR::Block* const block : program.blocks) {
        // The emitter inserts in front of the current instruction, so the loop does not visit the
        // buffer operations it has just added.
        for (auto it = block->begin(); it != block->end(); ++it) {
            Inst& inst = *it;
            if (SharedAccessWidth(inst.GetOpcode()) == IR::Type::Void) {
                continue;
            }
            IREmitter ir{*block, it};
            const IR::U32 slice{ir.IMul(ir.GetAttributeU32(IR::Attribute::WorkgroupIndex, 0),
                                        IREmitter::Imm32(size))};
            // With a size of 4096, workgroup index 3 and shared address 20, the byte address is
            // 12288 + 20 = 12308, which a 32-bit access turns into element 3077.
            const IR::U32 byte_address{ir.IAdd(IR::U32{inst.Arg(0)}, slice)};
            // Buffer operations take the element index of their width.
            const IR::U32 address{
                ir.ShiftRightLogical(byte_address, IREmitter::Imm32(ElementShift(inst.GetOpcode())))};
            const IR::Value result = EmitBufferAccess(ir, inst, handle, address);
            // A store leaves no value behind and is dropped. For loads and atomics the users of
            // the old result must be pointed at the new one.
            if (result.IsEmpty()) {
                inst.Invalidate();
            } else {
                inst.ReplaceUsesWith(result);
            }
        }
    }
}

} // namespace Shader::Optimization
