/*
 * Turns shader operations into IR instructions and hands back typed values that serve as operands
 * for later calls. The only state is the target block and a position in it, so an emitter must be
 * positioned before an emitting call, while the static immediates work without one. Arithmetic
 * links its steps through the returned values; registers, flags, attributes and memory are linked
 * by the order in which reads and writes are emitted. Types such as U32F32 or U32U64 accept either
 * kind of operand, and a plain Value is used where the shape depends on a run-time argument. The
 * private Emit is the point where an opcode, its arguments and its flags word become an
 * instruction.
 */
#pragma once

// The builder through which the translator and the passes create IR. Every
// method places its instructions directly before the insertion point, in call
// order, and returns the result typed; the opcode variant follows from the
// operand types or from a flag argument. Misuse is a programming error of the
// caller and stops the process (exit code 23); nothing returns an error.

#include <cstddef>
#include <span>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/condition.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace AmdGpu {
// The fixed underlying type makes this a complete type, so the packing methods can take it by
// value without the full header. The type given here must match the one in the definition, or the
// two declarations conflict.
enum class NumberFormat : u32;  // video_core/amdgpu/pixel_format.h
}

namespace Shader::IR {

// An emitter is a cursor and owns no IR: copying one gives a second, independent cursor at the
// same place. Destroying an emitter leaves what it has emitted in the block.
class IREmitter {
public:
    /// Not yet positioned: assign a positioned emitter before the first call.
    IREmitter() = default;
    /// Appends to the end of the block.
    explicit IREmitter(Block& block_) : block{&block_}, insertion_point{block_.end()} {}
    // The iterator must belong to block_. With instructions A B C and the insertion point at C,
    // emitting X and then Y gives A B X Y C.
    IREmitter(Block& block_, Block::iterator insertion_point_)
        : block{&block_}, insertion_point{insertion_point_} {}

    // Not owned, and null until the emitter is positioned. To move an emitter to another block,
    // change this together with insertion_point; changing one alone pairs a block with an iterator
    // of a different one.
    Block* block = nullptr;
    // Value-initialised by default, so it names no place in a block until it is assigned.
    Block::iterator insertion_point{};

    // Immediates: nothing is emitted.
    static U1 Imm1(bool value) { return U1{Value{value}}; }
    // A wider argument is narrowed by the implicit conversion before it is stored: Imm8(0x1FF)
    // gives 0xFF.
    static U8 Imm8(u8 value) { return U8{Value{value}}; }
    static U16 Imm16(u16 value) { return U16{Value{value}}; }
    static U32 Imm32(u32 value) { return U32{Value{value}}; }
    // Keeps the bits, since U32 carries no sign: Imm32(-1) gives 0xFFFFFFFF. Without this overload
    // a plain int literal would convert equally well to u32 and f32, and the call would be
    // ambiguous.
    static U32 Imm32(s32 value) { return U32{Value{static_cast<u32>(value)}}; }
    // Needs a float argument: a double literal such as 1.0 converts equally well to all three
    // overloads and does not compile, while 1.0f lands here.
    static F32 Imm32(f32 value) { return F32{Value{value}}; }
    static U64 Imm64(u64 value) { return U64{Value{value}}; }
    // An int or u32 argument matches none of the three Imm64 overloads exactly and makes the call
    // ambiguous, so widen it first, as in Imm64(u64{1}).
    static U64 Imm64(s64 value) { return U64{Value{static_cast<u64>(value)}}; }
    static F64 Imm64(f64 value) { return F64{Value{value}}; }

    // Selection, bit casts and conditions.
    Value Select(const U1& condition, const Value& true_value, const Value& false_value);
    // The caller names Dest and the compiler deduces Source: BitCast<U32>(x) with an F32 x picks
    // the <U32, F32> form. The pairs that can be used are the specialisations declared after the
    // class.
    template <typename Dest, typename Source>
    Dest BitCast(const Source& value);
    U1 ConditionRef(const U1& value);
    // The method hides the type of the same name inside the class, which is why the parameter is
    // written IR::Condition.
    U1 Condition(IR::Condition cond);
    U1 LogicalNot(const U1& value);
    // Counterpart of Ballot: each lane gets its own bit of the mask as a boolean. A mask of 0b0101
    // yields true in lanes 0 and 2 and false in the others.
    U1 InverseBallot(const U64& mask);
    // Element 0 becomes the low half: the pair (1, 2) gives 0x0000000200000001. UnpackUint2x32 is
    // the way back.
    U64 PackUint2x32(const Value& vector);
    Value CompositeConstruct(const Value& e1, const Value& e2);

    // Program markers and barriers.
    void Prologue();
    void Epilogue();
    void Discard();
    // Takes the condition as an operand, so a conditional discard needs no extra block around it.
    void Discard(const U1& condition);
    void Barrier();
    void WorkgroupMemoryBarrier();
    void DeviceMemoryBarrier();

    // User data, registers, flags and goto variables.
    U32 GetUserData(IR::ScalarReg reg);
    // T appears only in the return type and cannot be deduced: a bare call yields U32, and
    // GetScalarReg<F32>(reg) reads the same register as a float.
    template <typename T = U32>
    T GetScalarReg(IR::ScalarReg reg);
    template <typename T = U32>
    T GetVectorReg(IR::VectorReg reg);
    // Accepts either 32-bit type, so a float needs no BitCast before the write; the reader picks
    // its own view with the template argument of the getter.
    void SetScalarReg(IR::ScalarReg reg, const U32F32& value);
    void SetVectorReg(IR::VectorReg reg, const U32F32& value);
    // The result is untyped: a virtual register has no type in its name, so the reader must know
    // what kind of value was written.
    Value GetVirtualReg(IR::VirtualReg reg);
    void SetVirtualReg(IR::VirtualReg reg, const Value& value);
    // The id is the whole identity of the variable. A branch flag set under one id must be read
    // under the same id, and two unrelated flags must not share one.
    U1 GetGotoVariable(u32 id);
    void SetGotoVariable(u32 id, const U1& value);
    U1 GetScc();
    // EXEC is handled as one boolean for the current lane, like SCC, and not as a mask word. Use
    // Ballot to obtain a 64-bit mask from such a boolean.
    U1 GetExec();
    U32 GetVccLo();
    U32 GetVccHi();
    U32 GetM0();
    void SetScc(const U1& value);
    void SetExec(const U1& value);
    // VCC is exposed as two separate 32-bit halves, so replacing a 64-bit value takes this call
    // and SetVccHi.
    void SetVccLo(const U32& value);
    void SetVccHi(const U32& value);
    void SetM0(const U32& value);

    // Attributes, patch constants and tessellation data. The index of
    // GetAttribute is the vertex number of a per-vertex input, else 0.
    F32 GetAttribute(IR::Attribute attribute, u32 comp = 0, u32 index = 0);
    // This and the U32 form have no index parameter, so a per-vertex input of a chosen vertex can
    // be read only through GetAttribute.
    U1 GetAttributeU1(IR::Attribute attribute, u32 comp = 0);
    U32 GetAttributeU32(IR::Attribute attribute, u32 comp = 0);
    // The value comes before the component, unlike in the getters: SetAttribute(attr, v, 2) writes
    // component 2.
    void SetAttribute(IR::Attribute attribute, const F32& value, u32 comp = 0);
    // There is no component argument, so the enumerator alone has to identify the scalar that is
    // read.
    F32 GetPatch(IR::Patch patch);
    void SetPatch(IR::Patch patch, const F32& value);
    F32 GetTessGenericAttribute(const U32& a, const U32& b, const U32& c);
    F32 ReadTcsGenericOuputAttribute(const U32& a, const U32& b, const U32& c);
    // The value comes first, and two operands locate it, where the generic reads above take three.
    void SetTcsGenericAttribute(const F32& value, const U32& a, const U32& b);
    U32 GetPcLo(const U32& value);

    // Shared memory; is_gds selects the global data share (flags word 1).
    // The signedness of LoadShared does not change what it emits: callers
    // extend narrow results themselves.
    Value LoadShared(int bit_size, bool is_signed, const U32& address, bool is_gds);
    // The size counts bits, so a dword is 32 and not 4. Since value is untyped, the compiler
    // cannot check it against bit_size.
    void WriteShared(int bit_size, const Value& value, const U32& address, bool is_gds);
    U32U64 SharedAtomicIAdd(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicISub(const U32& address, const U32U64& data, bool is_gds);
    // The two flags are adjacent bools, and swapping them compiles: (true, false) means signed on
    // local memory, (false, true) unsigned on the global share. Signedness matters for a word of
    // 0xFFFFFFFF and data 1: the signed minimum is 0xFFFFFFFF (-1), the unsigned one is 1.
    U32U64 SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed, bool is_gds);
    U32U64 SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed, bool is_gds);
    U32U64 SharedAtomicAnd(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicOr(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicXor(const U32& address, const U32U64& data, bool is_gds);
    U32U64 SharedAtomicSwap(const U32& address, const U32U64& data, bool is_gds);
    /// The word becomes data minus the word.
    U32U64 SharedAtomicRSub(const U32& address, const U32U64& data, bool is_gds);
    /// The word becomes (word & ~mask) | data; mask and data of one width.
    U32U64 SharedAtomicMskOr(const U32& address, const U32U64& mask, const U32U64& data,
                             bool is_gds);
    // The compare value comes before the new data here, while the buffer and image versions take
    // the new value first. Both have the same type, so a swapped pair compiles.
    U32U64 SharedAtomicCmpSwap(const U32& address, const U32U64& compare, const U32U64& data,
                               bool is_gds);
    /// The word becomes 0 when it is limit or more, else it goes up by one.
    U32U64 SharedAtomicInc(const U32& address, const U32U64& limit, bool is_gds);
    /// The word becomes limit when it is 0 or above limit, else it goes down by one.
    U32U64 SharedAtomicDec(const U32& address, const U32U64& limit, bool is_gds);

    // Constant and buffer memory; the info becomes the flags word.
    U32 ReadConst(const Value& base, const U32& offset);
    U32 ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info);
    // The result stays 8 bits wide. Widen it with UConvert or SConvert: 0x80 becomes 0x00000080
    // with the first and 0xFFFFFF80 with the second.
    U8 LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info);
    U16 LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info);
    // The dword count decides the shape of the result, a single U32 or a vector, which is why the
    // return type is a plain Value.
    Value LoadBufferU32(int num_dwords, const Value& handle, const Value& address,
                        BufferInstInfo info);
    U64 LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info);
    Value LoadBufferF32(int num_dwords, const Value& handle, const Value& address,
                        BufferInstInfo info);
    // Takes no element count, unlike the dword loads, and returns an untyped Value.
    Value LoadBufferFormat(const Value& handle, const Value& address, BufferInstInfo info);
    void StoreBufferU8(const Value& handle, const Value& address, const U8& data,
                       BufferInstInfo info);
    void StoreBufferU16(const Value& handle, const Value& address, const U16& data,
                        BufferInstInfo info);
    // num_dwords and the shape of data must agree: a count of 3 goes with a three-element vector.
    // Both are run-time facts, so the compiler does not check them.
    void StoreBufferU32(int num_dwords, const Value& handle, const Value& address,
                        const Value& data, BufferInstInfo info);
    void StoreBufferU64(const Value& handle, const Value& address, const U64& data,
                        BufferInstInfo info);
    void StoreBufferF32(int num_dwords, const Value& handle, const Value& address,
                        const Value& data, BufferInstInfo info);
    void StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                           BufferInstInfo info);

    // Operands and result of the buffer atomics are untyped, so a wrong width is not a compile
    // error. The shared-memory atomics accept only U32U64 data.
    Value BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    /// A 64-bit subtraction is an addition of the negated value.
    Value BufferAtomicISub(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    Value BufferAtomicIMin(const Value& handle, const Value& address, const Value& value,
                           bool is_signed, BufferInstInfo info);
    Value BufferAtomicIMax(const Value& handle, const Value& address, const Value& value,
                           bool is_signed, BufferInstInfo info);
    /// An F32 value, or the bits of a double as U64 (the result is then U64 too).
    Value BufferAtomicFMin(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    // Takes the same two kinds of value as BufferAtomicFMin. BitCast has no F64 to U64 pair, so
    // the bits of a double are obtained with UnpackDouble2x32 followed by PackUint2x32.
    Value BufferAtomicFMax(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    /// The steps of SharedAtomicInc and SharedAtomicDec, on a U32 or U64 element.
    Value BufferAtomicInc(const Value& handle, const Value& address, const Value& limit,
                          BufferInstInfo info);
    // With a limit of 3, a decrement takes 2 to 1, 0 to 3 and 7 to 3; the matching increment takes
    // 2 to 3, and both 3 and 7 to 0.
    Value BufferAtomicDec(const Value& handle, const Value& address, const Value& limit,
                          BufferInstInfo info);
    Value BufferAtomicAnd(const Value& handle, const Value& address, const Value& value,
                          BufferInstInfo info);
    Value BufferAtomicOr(const Value& handle, const Value& address, const Value& value,
                         BufferInstInfo info);
    Value BufferAtomicXor(const Value& handle, const Value& address, const Value& value,
                          BufferInstInfo info);
    Value BufferAtomicSwap(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    // The new value comes first and the comparison second, the reverse of SharedAtomicCmpSwap.
    // With value 9 and cmp_value 5, an element of 5 becomes 9 and an element of 6 stays 6.
    Value BufferAtomicCmpSwap(const Value& handle, const Value& address, const Value& value,
                              const Value& cmp_value, BufferInstInfo info);
    /// The element becomes value minus the element.
    Value BufferAtomicRSub(const Value& handle, const Value& address, const Value& value,
                           BufferInstInfo info);
    /// The element becomes (element & ~mask) | value.
    Value BufferAtomicMskOr(const Value& handle, const Value& address, const Value& mask,
                            const Value& value, BufferInstInfo info);
    Value BufferAtomicFCmpSwap(const Value& handle, const Value& address, const Value& value,
                               const Value& cmp_value, BufferInstInfo info);

    // Append and consume counters, lanes and ballots.
    U32 DataAppend(const U32& counter);
    U32 DataConsume(const U32& counter);
    U32 LaneId();
    U32 WarpId();
    U32 QuadBroadcast(const U32& value, const U32& id);
    U32 Shuffle(const U32& value, const U32& index);
    // Reads from the lane whose number is the current one XOR mask: with mask 1, lanes 4 and 5
    // exchange their values.
    U32 ShuffleXor(const U32& value, const U32& mask);
    U32 ReadLane(const U32& value, const U32& lane);
    U32 ReadFirstLane(const U32& value);
    // Changes no operand; the result is a new value that the caller must use. With value 7,
    // write_value 9 and lane 3, the result holds 9 in lane 3 and 7 elsewhere.
    U32 WriteLane(const U32& value, const U32& write_value, const U32& lane);
    // Collects the boolean of each active lane into one mask, with lane n at bit n. InverseBallot
    // goes the other way.
    U64 Ballot(const U1& bit);
    U32 BallotFindLsb(const U64& mask);
    // Gives the lanes of the group one common answer: true as soon as one active lane passes true.
    U1 GroupAny(const U1& bit);

    // Floating-point arithmetic.
    F32F64 FPAdd(const F32F64& a, const F32F64& b);
    // Both operands must have one width. F32F64 accepts either, so mixing an F32 with an F64 is
    // not rejected at compile time; convert with FPConvert first.
    F32F64 FPSub(const F32F64& a, const F32F64& b);
    F32F64 FPMul(const F32F64& a, const F32F64& b);
    F32F64 FPDiv(const F32F64& a, const F32F64& b);
    F32F64 FPMax(const F32F64& a, const F32F64& b);
    F32F64 FPMin(const F32F64& a, const F32F64& b);
    F32F64 FPFma(const F32F64& a, const F32F64& b, const F32F64& c);
    F32F64 FPClamp(const F32F64& value, const F32F64& min_value, const F32F64& max_value);

    F32F64 FPAbs(const F32F64& value);
    F32F64 FPNeg(const F32F64& value);
    // The absolute value is taken before the negation, so with both flags set 3.0 and -3.0 both
    // give -3.0.
    F32F64 FPAbsNeg(const F32F64& value, bool abs, bool neg);
    F32F64 FPRecip(const F32F64& value);
    F32F64 FPRecipSqrt(const F32F64& value);
    F32F64 FPSaturate(const F32F64& value);
    // Ties go to the even neighbour: 2.5 gives 2.0 and 3.5 gives 4.0.
    F32F64 FPRoundEven(const F32F64& value);
    F32F64 FPFloor(const F32F64& value);
    F32F64 FPCeil(const F32F64& value);
    // Rounds toward zero, so -1.5 gives -1.0 where FPFloor gives -2.0.
    F32F64 FPTrunc(const F32F64& value);
    F32F64 FPFract(const F32F64& value);
    F32F64 FPFrexpSig(const F32F64& value);
    // Belongs with FPFrexpSig: 8.0 splits into 0.5 and 4, as 0.5 * 2^4. Negative exponents are
    // held in two's complement in the U32, so 0.25 gives 0xFFFFFFFF (-1).
    U32 FPFrexpExp(const F32F64& value);
    U1 FPIsNan(const F32F64& value);
    U1 FPIsInf(const F32F64& value);

    // From here to FPCmpClass32 the operand type is F32 and not F32F64, so these operations have
    // no 64-bit form.
    F32 FPSqrt(const F32& value);
    F32 FPSin(const F32& value);
    F32 FPCos(const F32& value);
    F32 FPExp2(const F32& value);
    F32 FPLog2(const F32& value);
    F32 FPPow(const F32& x, const F32& y);
    // Multiplies by two to the exponent, whose bits are read as signed: 0xFFFFFFFF halves the
    // value.
    F32 FPLdexp(const F32& value, const U32& exponent);
    U1 FPCmpClass32(const F32& value, const U32& op);
    /// 32-bit only: 64-bit operands are an invalid type.
    F32 FPMinTri(const F32F64& a, const F32F64& b, const F32F64& c);
    F32 FPMaxTri(const F32F64& a, const F32F64& b, const F32F64& c);
    // Returns the middle one of the three, so with 0.0 and 1.0 as two of the operands it clamps
    // the third: (1.5, 0.0, 1.0) gives 1.0.
    F32 FPMedTri(const F32F64& a, const F32F64& b, const F32F64& c);

    // Floating-point comparisons: ordered selects the ordered opcode.
    U1 FPEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    // With a NaN operand the ordered form is false and the unordered form is true. The C++
    // operator != behaves like the unordered form, so a translation of x != x as a NaN test must
    // pass false.
    U1 FPNotEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPLessThan(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPGreaterThan(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    U1 FPLessThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    // The exact negation of a < b is this comparison with ordered = false: for a NaN, an ordered
    // less-than is false, so its negation must be true.
    U1 FPGreaterThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered = true);
    // True when neither operand is NaN; FPUnordered is the exact opposite.
    U1 FPOrdered(const F32F64& lhs, const F32F64& rhs);
    U1 FPUnordered(const F32F64& lhs, const F32F64& rhs);

    // Logic on booleans.
    U1 LogicalOr(const U1& a, const U1& b);
    // There is no short circuit: both operands are values that were emitted before this call.
    U1 LogicalAnd(const U1& a, const U1& b);
    U1 LogicalXor(const U1& a, const U1& b);

    // Integer arithmetic and bit operations.
    U32U64 IAdd(const U32U64& a, const U32U64& b);
    /// The sum and the carry, as a U32x2.
    Value IAddCarry(const U32& a, const U32& b);
    U32U64 ISub(const U32U64& a, const U32U64& b);
    // Keeps the low bits of the product, which are the same for signed and unsigned operands,
    // hence no flag. IMulHi does need one.
    U32U64 IMul(const U32U64& a, const U32U64& b);
    // Gives the upper 32 bits of the 64-bit product. For 0xFFFFFFFF times 2 that is 1 when
    // unsigned and 0xFFFFFFFF when signed, as -1 * 2 is -2.
    U32 IMulHi(const U32& a, const U32& b, bool is_signed = false);
    // Unsigned unless told otherwise, so a forgotten flag goes unnoticed: 0xFFFFFFF8 divided by 2
    // is 0x7FFFFFFC, but 0xFFFFFFFC (-4) when signed.
    U32 IDiv(const U32& a, const U32& b, bool is_signed = false);
    U32 IMod(const U32& a, const U32& b, bool is_signed = false);
    U32U64 INeg(const U32U64& value);
    U32 IAbs(const U32& value);
    /// A shift by the immediate 0 returns the base and emits nothing.
    U32U64 ShiftLeftLogical(const U32U64& base, const U32& shift);
    U32U64 ShiftRightLogical(const U32U64& base, const U32& shift);
    // Fills with copies of the sign bit: 0x80000000 shifted by 4 gives 0xF8000000, where the
    // logical shift gives 0x08000000. The shift count is a U32 even for a 64-bit base.
    U32U64 ShiftRightArithmetic(const U32U64& base, const U32& shift);
    U32U64 BitwiseAnd(const U32U64& a, const U32U64& b);
    U32U64 BitwiseOr(const U32U64& a, const U32U64& b);
    U32U64 BitwiseXor(const U32U64& a, const U32U64& b);
    U32U64 BitwiseNot(const U32U64& value);
    // Places the low count bits of insert at offset and keeps the rest of base: base 0xFFFF,
    // insert 0x5, offset 4 and count 4 give 0xFF5F.
    U32U64 BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset,
                          const U32& count);
    // The flag decides how the upper bits are filled: base 0xF0 with offset 4 and count 4 gives
    // 0xF, or 0xFFFFFFFF when signed.
    U32 BitFieldExtract(const U32& base, const U32& offset, const U32& count,
                        bool is_signed = false);
    U32 BitReverse(const U32& value);
    U32 BitCount(const U32U64& value);
    /// The lanes of the mask pair below the current one; high selects the upper half.
    U32 MaskedBitCount(const U32& a, const U32& b, bool high);
    U32 FindSMsb(const U32& value);
    // Bit positions count from the least significant bit: 0x18 gives 4 here and 3 from FindILsb.
    U32 FindUMsb(const U32U64& value);
    U32 FindILsb(const U32U64& value);

    U32 SMin(const U32& a, const U32& b);
    U32 UMin(const U32& a, const U32& b);
    // The flag chooses between the operations of SMin and UMin; the other I-prefixed variants in
    // this group follow the same pattern.
    U32 IMin(const U32& a, const U32& b, bool is_signed);
    U32 SMax(const U32& a, const U32& b);
    U32 UMax(const U32& a, const U32& b);
    U32 IMax(const U32& a, const U32& b, bool is_signed);
    U32 SMinTri(const U32& a, const U32& b, const U32& c);
    U32 UMinTri(const U32& a, const U32& b, const U32& c);
    U32 IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U32 SMaxTri(const U32& a, const U32& b, const U32& c);
    U32 UMaxTri(const U32& a, const U32& b, const U32& c);
    U32 IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    U32 SMedTri(const U32& a, const U32& b, const U32& c);
    U32 UMedTri(const U32& a, const U32& b, const U32& c);
    U32 IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed);
    // The order is value, lower bound, upper bound. Unlike in the median operations, the operands
    // are not interchangeable.
    U32 SClamp(const U32& value, const U32& min, const U32& max);
    U32 UClamp(const U32& value, const U32& min, const U32& max);

    // Integer comparisons.
    U1 ILessThan(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 IEqual(const U32U64& lhs, const U32U64& rhs);
    // is_signed has no default in the ordering comparisons, so the caller has to decide. IEqual
    // and INotEqual lack it because equality does not depend on the sign.
    U1 ILessThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 IGreaterThan(const U32U64& lhs, const U32U64& rhs, bool is_signed);
    U1 INotEqual(const U32U64& lhs, const U32U64& rhs);
    U1 IGreaterThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed);

    // Composites: vectors of two to four U32 or F32 elements.
    Value CompositeConstruct(const Value& e1, const Value& e2, const Value& e3);
    Value CompositeConstruct(const Value& e1, const Value& e2, const Value& e3, const Value& e4);
    // For callers whose element count is known only at run time; the span must hold a count that
    // the fixed overloads also support.
    Value CompositeConstruct(std::span<const Value> elements);
    // The index is a C++ number fixed while the IR is built, so it cannot come from a value the
    // shader computes. The element comes back untyped.
    Value CompositeExtract(const Value& vector, size_t element);
    // Returns a new vector with one element replaced. The operand vector keeps its old contents,
    // so the result must be carried on.
    Value CompositeInsert(const Value& vector, const Value& object, size_t element);
    /// Indices below the element count name elements of a, higher ones of b.
    Value CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b);
    // The number of indices sets the size of the result. For (a0, a1) and (b0, b1), the indices 1,
    // 2, 3 give (a1, b0, b1).
    Value CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b,
                           size_t c);
    Value CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b, size_t c,
                           size_t d);

    // Packing.
    Value UnpackUint2x32(const U64& value);
    // Element 0 holds the low word: (0, 0x3FF00000) gives 1.0.
    F64 PackDouble2x32(const Value& vector);
    Value UnpackDouble2x32(const F64& value);
    U32 Pack2x16(AmdGpu::NumberFormat number_format, const Value& vector);
    // The packed word does not record its format, so it must be unpacked with the number_format it
    // was packed with. The format is a C++ argument and is therefore settled when the IR is built.
    Value Unpack2x16(AmdGpu::NumberFormat number_format, const U32& value);
    U32 Pack4x8(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack4x8(AmdGpu::NumberFormat number_format, const U32& value);
    U32 Pack10_11_11(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack10_11_11(AmdGpu::NumberFormat number_format, const U32& value);
    U32 Pack2_10_10_10(AmdGpu::NumberFormat number_format, const Value& vector);
    Value Unpack2_10_10_10(AmdGpu::NumberFormat number_format, const U32& value);

    // Conversions; sizes are in bits.
    U32U64 ConvertFToS(size_t bitsize, const F32F64& value);
    U32U64 ConvertFToU(size_t bitsize, const F32F64& value);
    // bitsize is the width of the integer result; the width of the source comes from the type of
    // value. The flag chooses between the signed and unsigned conversions above.
    U32U64 ConvertFToI(size_t bitsize, bool is_signed, const F32F64& value);
    // The destination size comes first, and swapping the two sizes compiles. src_bitsize must
    // match the untyped value: ConvertSToF(32, 16, v) turns the 16-bit pattern 0xFFFF into -1.0,
    // while ConvertUToF gives 65535.0.
    F32F64 ConvertSToF(size_t dest_bitsize, size_t src_bitsize, const Value& value);
    F32F64 ConvertUToF(size_t dest_bitsize, size_t src_bitsize, const Value& value);
    F32F64 ConvertIToF(size_t dest_bitsize, size_t src_bitsize, bool is_signed, const Value& value);
    // Widening fills with zeros and narrowing drops the upper bits: 0x1FF converted to 8 bits
    // gives 0xFF.
    U8U16U32U64 UConvert(size_t result_bitsize, const U8U16U32U64& value);
    U32 SConvert(size_t result_bitsize, const U8U16U32U64& value);
    // Also the way in and out of half floats: a U16 loaded from memory goes through BitCast<F16>
    // and then FPConvert(32, ...) before it can enter the arithmetic above, which takes no F16.
    F16F32F64 FPConvert(size_t result_bitsize, const F16F32F64& value);

    // Images; the info becomes the flags word. Operands an instruction does
    // not use are empty values.
    Value ImageHandle(const Value& words0_3, const Value& words4_7);
    // Takes the sampler separately and the address as four unsorted operands. The sampling methods
    // below take one handle and name coordinates, bias, level and offset individually.
    Value ImageSampleRaw(const Value& handle, const Value& sampler, const Value& address1,
                         const Value& address2, const Value& address3, const Value& address4,
                         TextureInstInfo info);
    // The mip level follows from the derivatives of the coordinates, with bias added to it.
    // ImageSampleExplicitLod takes the level itself and needs no derivatives.
    Value ImageSampleImplicitLod(const Value& handle, const Value& coords, const F32& bias,
                                 const Value& offset, TextureInstInfo info);
    Value ImageSampleExplicitLod(const Value& handle, const Value& coords, const F32& lod,
                                 const Value& offset, TextureInstInfo info);
    Value ImageSampleDrefImplicitLod(const Value& handle, const Value& coords, const F32& dref,
                                     const F32& bias, const Value& offset, TextureInstInfo info);
    Value ImageSampleDrefExplicitLod(const Value& handle, const Value& coords, const F32& dref,
                                     const F32& lod, const Value& offset, TextureInstInfo info);
    Value ImageGather(const Value& handle, const Value& coords, const Value& offset,
                      TextureInstInfo info);
    // The reference value comes after the offset here, but directly after the coordinates in the
    // two Dref sampling methods.
    Value ImageGatherDref(const Value& handle, const Value& coords, const Value& offset,
                          const F32& dref, TextureInstInfo info);
    // The caller supplies the derivatives, so the level does not depend on neighbouring
    // invocations.
    Value ImageGradient(const Value& handle, const Value& coords, const Value& derivatives_dx,
                        const Value& derivatives_dy, const Value& offset, const F32& lod_clamp,
                        TextureInstInfo info);
    Value ImageQueryDimension(const Value& handle, const U32& lod, const U1& has_mips,
                              TextureInstInfo info);
    /// `sampler` is the S# (U32x4) the level is computed with; empty for a
    /// handle that already names its sampler.
    Value ImageQueryLod(const Value& handle, const Value& coords, const Value& sampler,
                        TextureInstInfo info);
    Value ImageRead(const Value& handle, const Value& coords, const U32& lod,
                    const U32& multisampling, TextureInstInfo info);
    void ImageWrite(const Value& handle, const Value& coords, const U32& lod,
                    const U32& multisampling, const Value& color, TextureInstInfo info);

    Value ImageAtomicIAdd(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicSMin(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicUMin(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    // The flag chooses between the signed and unsigned minimum, as in ImageAtomicSMin and
    // ImageAtomicUMin. ImageAtomicIMax does the same for the maximum.
    Value ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value,
                          bool is_signed, TextureInstInfo info);
    Value ImageAtomicSMax(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicUMax(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value,
                          bool is_signed, TextureInstInfo info);
    Value ImageAtomicFMin(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicFMax(const Value& handle, const Value& coords, const Value& value,
                          TextureInstInfo info);
    Value ImageAtomicInc(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicDec(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicAnd(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicOr(const Value& handle, const Value& coords, const Value& value,
                        TextureInstInfo info);
    Value ImageAtomicXor(const Value& handle, const Value& coords, const Value& value,
                         TextureInstInfo info);
    Value ImageAtomicExchange(const Value& handle, const Value& coords, const Value& value,
                              TextureInstInfo info);
    // The new value comes before the comparison value, as in BufferAtomicCmpSwap and unlike
    // SharedAtomicCmpSwap.
    Value ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value,
                             const Value& cmp_value, TextureInstInfo info);

    // The rest.
    F32 CubeFaceIndex(const Value& cube_coords);
    // Captures the outputs as they stand, so the SetAttribute calls for a vertex must come before
    // it. EmitPrimitive then ends the strip formed by the vertices emitted so far.
    void EmitVertex();
    void EmitPrimitive();
    U64 Memtime();
    /// At most four values; the format text must outlive the program.
    void DebugPrint(const char* format, boost::container::small_vector<Value, 5> format_args);

private:
    /// Creates op with args before the insertion point.
    Value Emit(Opcode op, std::initializer_list<Value> args = {}, u64 flags = 0);
};

// Specialisations have to be declared before a use would instantiate the general template, so a
// new pair needs its declaration here. This is the one pair whose two sides differ in width, and
// it has no reverse.
template <>
U32 IREmitter::BitCast<U32, U1>(const U1& value);
// Reinterprets the bits without converting the number: 1.0 gives 0x3F800000, where ConvertFToU
// gives 1.
template <>
U32 IREmitter::BitCast<U32, F32>(const F32& value);
template <>
F32 IREmitter::BitCast<F32, U32>(const U32& value);
template <>
U16 IREmitter::BitCast<U16, F16>(const F16& value);
template <>
F16 IREmitter::BitCast<F16, U16>(const U16& value);
// The register getters exist for U32 and F32 alone. Both forms read a 32-bit register, so a 64-bit
// operand has to be assembled from two reads, for example with CompositeConstruct and
// PackUint2x32.
template <>
U32 IREmitter::GetScalarReg<U32>(IR::ScalarReg reg);
template <>
F32 IREmitter::GetScalarReg<F32>(IR::ScalarReg reg);
template <>
U32 IREmitter::GetVectorReg<U32>(IR::VectorReg reg);
template <>
F32 IREmitter::GetVectorReg<F32>(IR::VectorReg reg);

} // namespace Shader::IR
