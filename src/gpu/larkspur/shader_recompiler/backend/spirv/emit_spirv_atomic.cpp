// Atomic read-modify-write operations on shared memory, storage buffers and
// storage images. Every one runs at Device scope with no memory semantics and
// returns the previous contents; ordering against other accesses comes from
// the program's barriers.

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_report.h"
#include "shader_recompiler/backend/spirv/emit_spirv_shared.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

using AtomicOp = Id (Spirv::Module::*)(Id, Id, Id, Id, Id);

// SPIR-V takes the scope of an atomic as the id of a constant, not as a literal, so the enum value
// is made into a 32-bit constant here.
Id DeviceScope(EmitContext& ctx) {
    return ctx.ConstU32(static_cast<u32>(spv::Scope::Device));
}

// The pointer is built once, before any atomic or loop that uses it. The 2 is the base-2 logarithm
// of the 4-byte element, as the 3 in SharedU64 is of the 8-byte one; each must match the view
// passed beside it.
Id SharedU32(EmitContext& ctx, Id offset) {
    return SharedPointer(ctx, ctx.shared_memory_u32, ctx.shared_u32, 2, offset);
}
Id SharedU64(EmitContext& ctx, Id offset) {
    return SharedPointer(ctx, ctx.shared_memory_u64, ctx.shared_u64, 3, offset);
}

// The op is a pointer to a module member that takes result type, pointer, scope, semantics and
// value, in that order. Only instructions of exactly this shape fit. Compare-exchange needs a
// second semantics and a comparator, and the plain increment and decrement take no value, so those
// are emitted without these helpers.
Id SharedAtomicU32(EmitContext& ctx, Id offset, Id value, AtomicOp op) {
    return (ctx.*op)(ctx.U32[1], SharedU32(ctx, offset), DeviceScope(ctx), ctx.u32_zero_value,
                     value);
}
// The scope and the semantics stay 32-bit constants even though the result type, the pointer and
// the value are 64 bits wide.
Id SharedAtomicU64(EmitContext& ctx, Id offset, Id value, AtomicOp op) {
    return (ctx.*op)(ctx.U64, SharedU64(ctx, offset), DeviceScope(ctx), ctx.u32_zero_value, value);
}

/// The element of a buffer view at an address in the view's units, with the
/// buffer's offset in those units added when the prologue defined one.
Id BufferPointer(EmitContext& ctx, u32 handle, Id address, PointerType view) {
    // A buffer handle is the index itself, used whole, while ImageTexel takes only the low 16 bits
    // of an image handle.
    ASSERT(handle < ctx.buffers.size());
    const auto& buffer = ctx.buffers[handle];
    // Only the 64-bit view counts in qwords; the U32 and F32 views share the dword offset. A
    // buffer that starts 16 bytes in has 4 as its dword offset and 2 as its qword offset, so
    // mixing them up would address another element.
    const Id offset = view == PointerType::U64 ? buffer.offset_qwords : buffer.offset_dwords;
    // An invalid id means that no offset was defined, and the address is then used as it is. With
    // a valid one, address 10 and a dword offset of 4 give element 14.
    if (offset.IsValid()) {
        address = ctx.OpIAdd(ctx.U32[1], address, offset);
    }
    const auto& spv = buffer[view];
    // A view exists only if it was declared for this buffer, so an atomic that moves to another
    // view type also needs that view declared for it.
    ASSERT_MSG(spv.id.IsValid(), "Buffer {} has no view for its atomics", handle);
    // The first index selects member 0 of the block, the second the element inside that member.
    return ctx.OpAccessChain(spv.pointer_type, spv.id, {ctx.u32_zero_value, address});
}

Id BufferAtomicU32(EmitContext& ctx, u32 handle, Id address, Id value, AtomicOp op) {
    return (ctx.*op)(ctx.U32[1], BufferPointer(ctx, handle, address, PointerType::U32),
                     DeviceScope(ctx), ctx.u32_zero_value, value);
}
// Needs the F32 view of the buffer and a float atomic on the device. BufferFloatMinMax checks the
// device's support before it comes here.
Id BufferAtomicF32(EmitContext& ctx, u32 handle, Id address, Id value, AtomicOp op) {
    return (ctx.*op)(ctx.F32[1], BufferPointer(ctx, handle, address, PointerType::F32),
                     DeviceScope(ctx), ctx.u32_zero_value, value);
}
Id BufferAtomicU64(EmitContext& ctx, u32 handle, Id address, Id value, AtomicOp op) {
    return (ctx.*op)(ctx.U64, BufferPointer(ctx, handle, address, PointerType::U64),
                     DeviceScope(ctx), ctx.u32_zero_value, value);
}
// Two semantics operands are passed because SPIR-V has one for the exchange that takes and one for
// the exchange that does not. The new value comes before the comparator, and swapping them would
// still give a valid module. The result is the old contents in both cases, so a caller learns of
// success by comparing it with the comparator.
Id BufferAtomicU32CmpSwap(EmitContext& ctx, u32 handle, Id address, Id value, Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U32[1],
                                       BufferPointer(ctx, handle, address, PointerType::U32),
                                       DeviceScope(ctx), ctx.u32_zero_value, ctx.u32_zero_value,
                                       value, comparator);
}

/// A read-modify-write that no single atomic instruction does: each round
/// reads the location, computes the new value from it and stores that with a
/// compare-exchange, which only takes when the location still holds what was
/// read; a lane whose exchange did not take tries again in the next round.
/// Returns the value replaced. The loop's own blocks sit inside the calling IR
/// block, whose last SPIR-V block becomes the merge block.
///
/// The lanes leave the loop together, once none is left (a subgroup vote),
/// and the replaced value and the lane's state live in function variables:
/// lavapipe keeps neither a value live out of a loop that lanes leave in
/// different rounds nor the stores of a lane that has left.
template <typename Compute>
Id CompareExchangeLoop(EmitContext& ctx, Id type, Id pointer, Compute&& compute) {
    // Any type other than U64 gets the 32-bit variable, so the type must be U32[1] or U64. Floats
    // have to come here as their bits.
    const Id result = type == ctx.U64 ? ctx.loop_result_u64 : ctx.loop_result_u32;
    ASSERT_MSG(result.IsValid() && ctx.loop_done.IsValid(),
               "A compare-exchange loop without its variables");
    // All labels are reserved up front because the branches and merge instructions name blocks
    // that are only added later. The order of the AddLabel calls below is the order of the blocks
    // in the module.
    const Id header = ctx.OpLabel();
    const Id body = ctx.OpLabel();
    const Id work = ctx.OpLabel();
    const Id taken = ctx.OpLabel();
    const Id work_end = ctx.OpLabel();
    const Id round_end = ctx.OpLabel();
    const Id continue_label = ctx.OpLabel();
    const Id merge = ctx.OpLabel();
    // The flag is a function variable shared by all loops of the function and may still be true
    // from an earlier one. Without this store a second loop would skip its work, leave at once and
    // return the value of the loop before it.
    ctx.OpStore(ctx.loop_done, ctx.false_value);
    ctx.OpBranch(header);
    ctx.AddLabel(header);
    // A block can hold only one merge instruction. The header therefore does nothing but declare
    // the loop, and the selection on the done flag gets a block of its own.
    ctx.OpLoopMerge(merge, continue_label, spv::LoopControlMask::MaskNone);
    ctx.OpBranch(body);

    ctx.AddLabel(body);
    // A lane that has finished keeps going round until the others have too. It must skip the work
    // block, or it would apply its operation to the location a second time.
    const Id done = ctx.OpLoad(ctx.U1[1], ctx.loop_done);
    ctx.OpSelectionMerge(round_end, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(done, round_end, work);

    ctx.AddLabel(work);
    // The read is an atomic addition of zero.
    const Id zero = type == ctx.U64 ? ctx.Constant(ctx.U64, u64{0}) : ctx.u32_zero_value;
    // Adding zero leaves the location as it is and returns its contents. The result is only a
    // guess at what the exchange will find, since another invocation may write in between.
    const Id old = ctx.OpAtomicIAdd(type, pointer, DeviceScope(ctx), ctx.u32_zero_value, zero);
    // The instructions of compute are emitted here, between the read and the exchange, because the
    // argument is evaluated before the call. Compute may depend only on old and on values defined
    // before the loop. For a reverse subtract of 7 on a location holding 10, old is 10 and the
    // exchange offers 7 - 10, which is 0xFFFFFFFD.
    const Id seen = ctx.OpAtomicCompareExchange(type, pointer, DeviceScope(ctx), ctx.u32_zero_value,
                                                ctx.u32_zero_value, compute(old), old);
    // Equal patterns mean that the exchange took. If the location changed and changed back between
    // the two atomics it takes as well, which does no harm: the new value follows from old alone,
    // and old is what was replaced.
    const Id exchanged = ctx.OpIEqual(ctx.U1[1], seen, old);
    ctx.OpSelectionMerge(work_end, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(exchanged, taken, work_end);

    ctx.AddLabel(taken);
    // Only the round that succeeds stores, so the variable ends up with the contents that this
    // lane really replaced and not with those read in a failed round.
    ctx.OpStore(result, old);
    ctx.OpStore(ctx.loop_done, ctx.true_value);
    ctx.OpBranch(work_end);

    ctx.AddLabel(work_end);
    // This block exists to close the inner selection before the outer one. Each selection needs a
    // merge block of its own, so work_end cannot be joined with round_end.
    ctx.OpBranch(round_end);

    ctx.AddLabel(round_end);
    // The flag is loaded again because the work block may have set it since the load at the top of
    // the round.
    const Id left = ctx.OpLogicalNot(ctx.U1[1], ctx.OpLoad(ctx.U1[1], ctx.loop_done));
    // The vote covers the active lanes of the subgroup, and finished lanes take part with false.
    // Each lane gets the same answer, so they all branch the same way. With four lanes of which
    // one has failed, all four go round again and three of them skip the work.
    const Id any_left = ctx.OpGroupNonUniformAny(
        ctx.U1[1], ctx.ConstU32(static_cast<u32>(spv::Scope::Subgroup)), left);
    // This conditional branch needs no selection merge: its targets are the continue target and
    // the merge block that the loop header has already declared.
    ctx.OpBranchConditional(any_left, continue_label, merge);

    ctx.AddLabel(continue_label);
    ctx.OpBranch(header);

    ctx.AddLabel(merge);
    // The variable has been written by now, since the loop ends only when no lane is left undone.
    // The load stands in the merge block, where code emitted after this call goes on.
    return ctx.OpLoad(type, result);
}

/// The hardware's increment and decrement with a limit, on a 32- or 64-bit
/// location: the increment wraps to 0 from limit and above (new = old >= limit
/// ? 0 : old + 1), the decrement to limit from 0 and from above it (new = old
/// == 0 || old > limit ? limit : old - 1). With the largest limit of the width
/// those are the plain atomic steps; SPIR-V has no other, so the rest take a
/// compare-exchange loop. Returns the value replaced.
Id WrappingStep(EmitContext& ctx, IR::Inst* inst, Id type, Id pointer, Id limit, bool increment) {
    // The test looks at the instruction and not at the limit's SPIR-V id, which is why the
    // increment and decrement emitters pass inst on while others leave it unnamed. With a limit of
    // 0xFFFFFFFF, old + 1 reaches 0 exactly where the 32-bit addition wraps by itself, and old - 1
    // reaches the limit from 0 in the same way.
    if (LimitIsWholeRange(*inst)) {
        return increment ? ctx.OpAtomicIIncrement(type, pointer, DeviceScope(ctx),
                                                  ctx.u32_zero_value)
                         : ctx.OpAtomicIDecrement(type, pointer, DeviceScope(ctx),
                                                  ctx.u32_zero_value);
    }
    const bool wide = type == ctx.U64;
    const Id zero = wide ? ctx.u64_zero_value : ctx.u32_zero_value;
    const Id one = wide ? ctx.u64_one_value : ctx.u32_one_value;
    return CompareExchangeLoop(ctx, type, pointer, [&](Id old) {
        if (increment) {
            // With limit 5, an old value of 4 becomes 5, while 5 and 9 become 0. The comparison
            // must be unsigned, or an old value of 0x80000000 would count as below the limit. A
            // limit of 0 stores 0 each time.
            const Id wraps = ctx.OpUGreaterThanEqual(ctx.U1[1], old, limit);
            // A select computes both of its operands, so old + 1 may overflow here, but the
            // overflowed sum is never the one chosen: the largest old value always meets the
            // limit.
            return ctx.OpSelect(type, wraps, zero, ctx.OpIAdd(type, old, one));
        }
        // With limit 5, an old value of 3 becomes 2, while 0 and 9 become 5. The test for zero is
        // needed on its own, since 0 is never above the limit and old - 1 would wrap to the
        // largest value.
        const Id wraps = ctx.OpLogicalOr(ctx.U1[1], ctx.OpIEqual(ctx.U1[1], old, zero),
                                         ctx.OpUGreaterThan(ctx.U1[1], old, limit));
        return ctx.OpSelect(type, wraps, limit, ctx.OpISub(type, old, one));
    });
}

// The operands are the other way round from OpAtomicISub, which stores old - value; this stores
// value - old, modulo the width. No single SPIR-V atomic does that, hence the loop. The pointer is
// already built when the loop starts, so it is not computed again in each round.
Id ReverseSubtract(EmitContext& ctx, Id type, Id pointer, Id value) {
    return CompareExchangeLoop(ctx, type, pointer,
                               [&](Id old) { return ctx.OpISub(type, value, old); });
}

// Clears the bits of the mask, then ORs in the value. The value itself is not masked, so its bits
// outside the mask are set too: old 0xFF, mask 0x0F and value 0x103 give 0xF0 | 0x103 = 0x1F3.
Id MaskedOr(EmitContext& ctx, Id type, Id pointer, Id mask, Id value) {
    return CompareExchangeLoop(ctx, type, pointer, [&](Id old) {
        const Id kept = ctx.OpBitwiseAnd(type, old, ctx.OpNot(type, mask));
        return ctx.OpBitwiseOr(type, kept, value);
    });
}

Id ImageTexel(EmitContext& ctx, u32 handle, Id coords, Id pointer_type) {
    // Only the low 16 bits of the handle are the index into the images; the upper bits have to be
    // cut off before the range check.
    const u32 index = handle & 0xFFFF;
    ASSERT(index < ctx.images.size());
    // The texel pointer's type must be the image's own texel type.
    const bool integer_pointer = pointer_type == ctx.image_u32;
    if (integer_pointer != ctx.images[index].is_integer) {
        FAIL_SHADER(fmt::format("Shader translation has failed: an {} image atomic on an image of "
                                "{} texels",
                                integer_pointer ? "integer" : "float",
                                ctx.images[index].is_integer ? "integer" : "float"));
    }
    // The last operand is the sample number, which SPIR-V requires to be 0 for an image that is
    // not multisampled.
    return ctx.OpImageTexelPointer(pointer_type, ctx.images[index].id, coords, ctx.u32_zero_value);
}

Id ImageAtomicU32(EmitContext& ctx, u32 handle, Id coords, Id value, AtomicOp op) {
    return (ctx.*op)(ctx.U32[1], ImageTexel(ctx, handle, coords, ctx.image_u32), DeviceScope(ctx),
                     ctx.u32_zero_value, value);
}

/// Float minimum or maximum on the bits of a 32- or 64-bit location without
/// the device's float atomics: the ordering of non-negative floats is that of
/// their patterns as signed integers, and that of negative floats the reverse
/// of their patterns as unsigned integers. Exactly one integer atomic runs.
/// So -0.0 orders below +0.0, and a NaN above the infinity of its sign.
/// Returns the replaced bits.
Id MinMaxOnBits(EmitContext& ctx, Id type, Id pointer, Id bits, bool is_max) {
    const bool wide = type == ctx.U64;
    // The sign of a 64-bit float is bit 63, which is bit 31 of its upper word, so one 32-bit test
    // serves both widths. The double -2.0 is 0xC000000000000000; its upper word is 0xC0000000 and
    // the sign extracted from that is 1.
    const Id high = wide ? ctx.OpUConvert(ctx.U32[1], ctx.OpShiftRightLogical(
                                                          ctx.U64, bits, ctx.ConstU32(32u)))
                         : bits;
    const Id sign = ctx.OpBitFieldUExtract(ctx.U32[1], high, ctx.ConstU32(31u), ctx.ConstU32(1u));
    // The branch depends on the sign of the operand alone; the sign of the stored value need not
    // be known. This is what allows one atomic without a read before it, and so without a retry
    // loop.
    const Id negative = ctx.OpINotEqual(ctx.U1[1], sign, ctx.u32_zero_value);
    const Id negative_label = ctx.OpLabel();
    const Id positive_label = ctx.OpLabel();
    const Id merge_label = ctx.OpLabel();
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(negative, negative_label, positive_label);

    ctx.AddLabel(negative_label);
    // With a negative operand the maximum is an unsigned minimum. For -1.0 (0xBF800000) on a
    // stored -2.0 (0xC0000000) the smaller pattern, -1.0, wins. A stored 1.0 (0x3F800000) is
    // smaller than either and stays. The minimum is the mirror image, where a negative operand
    // beats any stored non-negative float.
    const Id negative_old =
        is_max ? ctx.OpAtomicUMin(type, pointer, DeviceScope(ctx), ctx.u32_zero_value, bits)
               : ctx.OpAtomicUMax(type, pointer, DeviceScope(ctx), ctx.u32_zero_value, bits);
    ctx.OpBranch(merge_label);

    ctx.AddLabel(positive_label);
    // With a non-negative operand, patterns with the sign bit set are negative as signed integers,
    // so they lose a maximum and win a minimum. For the minimum of 1.0 and a stored -2.0, the
    // pattern 0xC0000000 is the lower signed value and stays.
    const Id positive_old =
        is_max ? ctx.OpAtomicSMax(type, pointer, DeviceScope(ctx), ctx.u32_zero_value, bits)
               : ctx.OpAtomicSMin(type, pointer, DeviceScope(ctx), ctx.u32_zero_value, bits);
    ctx.OpBranch(merge_label);

    ctx.AddLabel(merge_label);
    // Just one of the two atomics has run, and the phi picks its result by the block that control
    // came from. Code emitted after this call continues in the merge block, not in the block it
    // started in.
    return ctx.OpPhi(type, {negative_old, negative_label, positive_old, positive_label});
}

// The bitcasts change only the type and never the bits, so a NaN or -0.0 passes through with its
// pattern whole. The pointer must be to a U32 location, since the atomic on it is an integer one.
Id FloatMinMaxOnBits(EmitContext& ctx, Id pointer, Id value, bool is_max) {
    const Id old = MinMaxOnBits(ctx, ctx.U32[1], pointer, ctx.OpBitcast(ctx.U32[1], value), is_max);
    return ctx.OpBitcast(ctx.F32[1], old);
}

// The profile decides which view is used: F32 with the device's float atomics, U32 without. A
// buffer with only the other view stops at the assertion in BufferPointer. How NaN and signed
// zeros are ordered can differ between the paths, as the first leaves that to the device.
Id BufferFloatMinMax(EmitContext& ctx, u32 handle, Id address, Id value, bool is_max) {
    if (ctx.profile.support_buffer_fp32_atomic_min_max) {
        return BufferAtomicF32(ctx, handle, address, value,
                               is_max ? &Spirv::Module::OpAtomicFMaxEXT
                                      : &Spirv::Module::OpAtomicFMinEXT);
    }
    return FloatMinMaxOnBits(ctx, BufferPointer(ctx, handle, address, PointerType::U32), value,
                             is_max);
}

Id ImageFloatMinMax(EmitContext& ctx, u32 handle, Id coords, Id value, bool is_max) {
    if (ctx.profile.support_image_fp32_atomic_min_max) {
        // Asking for a float pointer makes ImageTexel fail the shader if the image has integer
        // texels.
        const Id pointer = ImageTexel(ctx, handle, coords, ctx.image_f32);
        return is_max ? ctx.OpAtomicFMaxEXT(ctx.F32[1], pointer, DeviceScope(ctx),
                                            ctx.u32_zero_value, value)
                      : ctx.OpAtomicFMinEXT(ctx.F32[1], pointer, DeviceScope(ctx),
                                            ctx.u32_zero_value, value);
    }
    // Integer atomics need a U32 texel pointer, which only an image of
    // integer texels has: a float image cannot take the fall-back.
    ASSERT((handle & 0xFFFF) < ctx.images.size());
    // ImageTexel would refuse a float image below as well, but its message speaks only of
    // mismatched texels. Checking here first lets the message name the missing device feature.
    if (!ctx.images[handle & 0xFFFF].is_integer) {
        FAIL_SHADER("Image float minimum or maximum on a float image needs the device's float "
                    "atomics");
    }
    return FloatMinMaxOnBits(ctx, ImageTexel(ctx, handle, coords, ctx.image_u32), value, is_max);
}

} // namespace

using M = Spirv::Module;

// Integer addition wraps modulo the width and has no carry out. As with the emitters below, the
// result is the value before the operation, so adding 1 to a location that holds 7 returns 7.
Id EmitSharedAtomicIAdd32(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU32(ctx, offset, value, &M::OpAtomicIAdd);
}
Id EmitSharedAtomicIAdd64(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU64(ctx, offset, value, &M::OpAtomicIAdd);
}
Id EmitSharedAtomicISub32(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU32(ctx, offset, value, &M::OpAtomicISub);
}
Id EmitSharedAtomicISub64(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU64(ctx, offset, value, &M::OpAtomicISub);
}
// Signedness lies in the instruction and not in the type, so signed and unsigned forms share the
// U32 pointer and result type. With 1 on a location that holds 0xFFFFFFFF, the signed minimum
// keeps the contents, read as -1, while the unsigned one stores 1.
Id EmitSharedAtomicSMin32(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU32(ctx, offset, value, &M::OpAtomicSMin);
}
Id EmitSharedAtomicSMin64(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU64(ctx, offset, value, &M::OpAtomicSMin);
}
Id EmitSharedAtomicUMin32(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU32(ctx, offset, value, &M::OpAtomicUMin);
}
Id EmitSharedAtomicUMin64(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU64(ctx, offset, value, &M::OpAtomicUMin);
}
Id EmitSharedAtomicSMax32(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU32(ctx, offset, value, &M::OpAtomicSMax);
}
Id EmitSharedAtomicSMax64(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU64(ctx, offset, value, &M::OpAtomicSMax);
}
Id EmitSharedAtomicUMax32(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU32(ctx, offset, value, &M::OpAtomicUMax);
}
Id EmitSharedAtomicUMax64(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU64(ctx, offset, value, &M::OpAtomicUMax);
}
Id EmitSharedAtomicAnd32(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU32(ctx, offset, value, &M::OpAtomicAnd);
}
Id EmitSharedAtomicAnd64(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU64(ctx, offset, value, &M::OpAtomicAnd);
}
Id EmitSharedAtomicOr32(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU32(ctx, offset, value, &M::OpAtomicOr);
}
Id EmitSharedAtomicOr64(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU64(ctx, offset, value, &M::OpAtomicOr);
}
Id EmitSharedAtomicXor32(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU32(ctx, offset, value, &M::OpAtomicXor);
}
Id EmitSharedAtomicXor64(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU64(ctx, offset, value, &M::OpAtomicXor);
}
// The last argument picks the direction, true for the increment and false for the decrement. The
// operand is the limit and not an amount to add; the step is always one.
Id EmitSharedAtomicInc32(EmitContext& ctx, IR::Inst* inst, Id offset, Id limit) {
    return WrappingStep(ctx, inst, ctx.U32[1], SharedU32(ctx, offset), limit, true);
}
Id EmitSharedAtomicInc64(EmitContext& ctx, IR::Inst* inst, Id offset, Id limit) {
    return WrappingStep(ctx, inst, ctx.U64, SharedU64(ctx, offset), limit, true);
}
Id EmitSharedAtomicDec32(EmitContext& ctx, IR::Inst* inst, Id offset, Id limit) {
    return WrappingStep(ctx, inst, ctx.U32[1], SharedU32(ctx, offset), limit, false);
}
Id EmitSharedAtomicDec64(EmitContext& ctx, IR::Inst* inst, Id offset, Id limit) {
    return WrappingStep(ctx, inst, ctx.U64, SharedU64(ctx, offset), limit, false);
}
// An exchange has the same operands as the arithmetic atomics, so it goes through the common
// helper and needs no loop.
Id EmitSharedAtomicSwap32(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU32(ctx, offset, value, &M::OpAtomicExchange);
}
Id EmitSharedAtomicRSub32(EmitContext& ctx, Id offset, Id value) {
    return ReverseSubtract(ctx, ctx.U32[1], SharedU32(ctx, offset), value);
}
Id EmitSharedAtomicMskOr32(EmitContext& ctx, Id offset, Id mask, Id value) {
    return MaskedOr(ctx, ctx.U32[1], SharedU32(ctx, offset), mask, value);
}
Id EmitSharedAtomicSwap64(EmitContext& ctx, Id offset, Id value) {
    return SharedAtomicU64(ctx, offset, value, &M::OpAtomicExchange);
}
Id EmitSharedAtomicRSub64(EmitContext& ctx, Id offset, Id value) {
    return ReverseSubtract(ctx, ctx.U64, SharedU64(ctx, offset), value);
}
Id EmitSharedAtomicMskOr64(EmitContext& ctx, Id offset, Id mask, Id value) {
    return MaskedOr(ctx, ctx.U64, SharedU64(ctx, offset), mask, value);
}
// Written out in full because a compare-exchange does not fit AtomicOp. The value is stored only
// where the contents equal the comparator, and the old contents come back either way.
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id offset, Id value, Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U32[1], SharedU32(ctx, offset), DeviceScope(ctx),
                                       ctx.u32_zero_value, ctx.u32_zero_value, value, comparator);
}
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id offset, Id value, Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U64, SharedU64(ctx, offset), DeviceScope(ctx),
                                       ctx.u32_zero_value, ctx.u32_zero_value, value, comparator);
}

// The unnamed instruction argument is not used here. It keeps the parameters the same as those of
// the buffer increment and decrement, which do read it.
Id EmitBufferAtomicIAdd32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &M::OpAtomicIAdd);
}
Id EmitBufferAtomicIAdd64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &M::OpAtomicIAdd);
}
Id EmitBufferAtomicISub32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &M::OpAtomicISub);
}
Id EmitBufferAtomicSMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &M::OpAtomicSMin);
}
Id EmitBufferAtomicSMin64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &M::OpAtomicSMin);
}
Id EmitBufferAtomicUMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &M::OpAtomicUMin);
}
Id EmitBufferAtomicUMin64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &M::OpAtomicUMin);
}
Id EmitBufferAtomicFMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferFloatMinMax(ctx, handle, address, value, false);
}
Id EmitBufferAtomicSMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &M::OpAtomicSMax);
}
Id EmitBufferAtomicSMax64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &M::OpAtomicSMax);
}
Id EmitBufferAtomicUMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &M::OpAtomicUMax);
}
Id EmitBufferAtomicUMax64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &M::OpAtomicUMax);
}
Id EmitBufferAtomicFMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferFloatMinMax(ctx, handle, address, value, true);
}
Id EmitBufferAtomicInc32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id limit) {
    return WrappingStep(ctx, inst, ctx.U32[1],
                        BufferPointer(ctx, handle, address, PointerType::U32), limit, true);
}
Id EmitBufferAtomicDec32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id limit) {
    return WrappingStep(ctx, inst, ctx.U32[1],
                        BufferPointer(ctx, handle, address, PointerType::U32), limit, false);
}
Id EmitBufferAtomicInc64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id limit) {
    return WrappingStep(ctx, inst, ctx.U64, BufferPointer(ctx, handle, address, PointerType::U64),
                        limit, true);
}
Id EmitBufferAtomicDec64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id limit) {
    return WrappingStep(ctx, inst, ctx.U64, BufferPointer(ctx, handle, address, PointerType::U64),
                        limit, false);
}
Id EmitBufferAtomicAnd32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &M::OpAtomicAnd);
}
Id EmitBufferAtomicOr32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &M::OpAtomicOr);
}
Id EmitBufferAtomicXor32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &M::OpAtomicXor);
}
Id EmitBufferAtomicSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &M::OpAtomicExchange);
}
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value,
                             Id comparator) {
    return BufferAtomicU32CmpSwap(ctx, handle, address, value, comparator);
}
Id EmitBufferAtomicRSub32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return ReverseSubtract(ctx, ctx.U32[1], BufferPointer(ctx, handle, address, PointerType::U32),
                           value);
}
Id EmitBufferAtomicRSub64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return ReverseSubtract(ctx, ctx.U64, BufferPointer(ctx, handle, address, PointerType::U64),
                           value);
}
// The mask comes before the value, as in MaskedOr. Both are plain ids, so the compiler would not
// notice if they were exchanged.
Id EmitBufferAtomicMskOr32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id mask,
                           Id value) {
    return MaskedOr(ctx, ctx.U32[1], BufferPointer(ctx, handle, address, PointerType::U32), mask,
                    value);
}
Id EmitBufferAtomicAnd64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &M::OpAtomicAnd);
}
Id EmitBufferAtomicOr64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &M::OpAtomicOr);
}
Id EmitBufferAtomicXor64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &M::OpAtomicXor);
}
Id EmitBufferAtomicSwap64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &M::OpAtomicExchange);
}
Id EmitBufferAtomicCmpSwap64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value,
                             Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U64,
                                       BufferPointer(ctx, handle, address, PointerType::U64),
                                       DeviceScope(ctx), ctx.u32_zero_value, ctx.u32_zero_value,
                                       value, comparator);
}
Id EmitBufferAtomicMskOr64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id mask,
                           Id value) {
    return MaskedOr(ctx, ctx.U64, BufferPointer(ctx, handle, address, PointerType::U64), mask,
                    value);
}
// Unlike the 32-bit form, this has no path for device float atomics and does no bitcast. The value
// must already be a 64-bit integer holding the double's pattern, because MinMaxOnBits shifts it as
// one, and the old contents are returned in the same form.
Id EmitBufferAtomicFMin64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    // Doubles as bits, on the 64-bit view, with the ordering of the 32-bit fall-back.
    return MinMaxOnBits(ctx, ctx.U64, BufferPointer(ctx, handle, address, PointerType::U64), value,
                        false);
}
Id EmitBufferAtomicFMax64(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value) {
    return MinMaxOnBits(ctx, ctx.U64, BufferPointer(ctx, handle, address, PointerType::U64), value,
                        true);
}
// The compare-exchange instruction works on integers only, so both floats are cast to bits and the
// old bits are cast back. It uses the U32 view of the buffer, even on a device that has float
// atomics.
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id address, Id value,
                              Id comparator) {
    // Compared as bits: -0.0 differs from 0.0, a NaN matches its own pattern.
    const Id old = BufferAtomicU32CmpSwap(ctx, handle, address, ctx.OpBitcast(ctx.U32[1], value),
                                          ctx.OpBitcast(ctx.U32[1], comparator));
    return ctx.OpBitcast(ctx.F32[1], old);
}

// The image must have integer texels, or ImageTexel fails the shader before an atomic is emitted.
// This holds for each image atomic here that uses image_u32.
Id EmitImageAtomicIAdd32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &M::OpAtomicIAdd);
}
Id EmitImageAtomicSMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &M::OpAtomicSMin);
}
Id EmitImageAtomicUMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &M::OpAtomicUMin);
}
Id EmitImageAtomicSMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &M::OpAtomicSMax);
}
Id EmitImageAtomicUMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &M::OpAtomicUMax);
}
Id EmitImageAtomicFMax32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageFloatMinMax(ctx, handle, coords, value, true);
}
Id EmitImageAtomicFMin32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageFloatMinMax(ctx, handle, coords, value, false);
}
// The texel pointer is made once, ahead of a possible retry loop, and all rounds work on the same
// texel.
Id EmitImageAtomicInc32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id limit) {
    return WrappingStep(ctx, inst, ctx.U32[1], ImageTexel(ctx, handle, coords, ctx.image_u32),
                        limit, true);
}
Id EmitImageAtomicDec32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id limit) {
    return WrappingStep(ctx, inst, ctx.U32[1], ImageTexel(ctx, handle, coords, ctx.image_u32),
                        limit, false);
}
Id EmitImageAtomicAnd32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &M::OpAtomicAnd);
}
Id EmitImageAtomicOr32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &M::OpAtomicOr);
}
Id EmitImageAtomicXor32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &M::OpAtomicXor);
}
Id EmitImageAtomicExchange32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &M::OpAtomicExchange);
}
Id EmitImageAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, u32 handle, Id coords, Id value,
                            Id comparator) {
    return ctx.OpAtomicCompareExchange(ctx.U32[1], ImageTexel(ctx, handle, coords, ctx.image_u32),
                                       DeviceScope(ctx), ctx.u32_zero_value, ctx.u32_zero_value,
                                       value, comparator);
}
// Fails the shader instead of returning an id, so a program that still holds this instruction when
// it reaches the back end is not translated.
Id EmitDataAppend(EmitContext&) {
    FAIL_SHADER("Unreachable code!\nSPIR-V Instruction");
}
Id EmitDataConsume(EmitContext&) {
    FAIL_SHADER("Unreachable code!\nSPIR-V Instruction");
}

} // namespace Shader::Backend::SPIRV
