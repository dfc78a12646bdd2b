/*
 * Declares the functions that turn IR instructions into SPIR-V, so that the dispatch and the
 * emitter sources share one set of signatures. An emitter appends its code through the shared
 * EmitContext, and the id it returns is what later instructions take as their operand. The
 * parameter type decides what may vary: an Id can name a value computed while the shader runs,
 * whereas a u32, bool or enumeration is fixed when the module is written. Many parameters are
 * plain Ids, so two swapped operands still compile. A definition whose parameters differ from its
 * declaration here is a separate C++ overload, and the mismatch surfaces at link time.
 */
#pragma once

// One emitter per IR opcode, named Emit followed by the opcode's name. Each
// takes the emit context first; then, for those that read the instruction
// itself, the instruction; then the instruction's arguments in order: a
// SPIR-V id for a value, a plain number (u32, bool) or the IR's enumeration
// (attribute, patch, scalar register) for an immediate the emitter reads as
// such, or the IR value itself for an emitter that inspects it. Emitters that
// return an id give the instruction's definition. The dispatch (emit_spirv.cpp)
// reaches every one of them; an opcode without its emitter does not compile.

#include "common/types.h"

namespace Spirv {
// An incomplete type is enough to declare functions that take or return an Id by value. A source
// that defines or calls an emitter needs the full definition first, which this header does not
// bring in.
struct Id;
}

namespace Shader::IR {
// Inst and Value appear below only behind a pointer or a reference, so forward declarations do and
// the IR headers stay out of this one. An emitter that looks inside them includes those headers
// itself, as the image emitters do with microinstruction.h.
class Inst;
class Value;
// Naming the underlying type makes an enumeration complete without its enumerators, which lets it
// be passed by value here. The type must match the full definition exactly: u64 here against u32
// there would be a compile error wherever both are seen.
enum class Attribute : u64;
enum class Patch : u64;
enum class ScalarReg : u32;
} // namespace Shader::IR

namespace Shader::Backend::SPIRV {

using Spirv::Id;
// The context is passed by non-const reference because emitting changes it: instructions,
// constants and labels are added through it, and its current block label moves on when an emitter
// opens new blocks. An emitter that branches therefore returns with a different block current than
// the one it started in.
class EmitContext;

// Control and special.
Id EmitPhi(EmitContext& ctx, IR::Inst* inst);
void EmitVoid(EmitContext& ctx);
// Takes the IR value rather than an id, so the emitter itself decides how and when the value is
// turned into a definition.
Id EmitConditionRef(EmitContext& ctx, const IR::Value& value);
void EmitPrologue(EmitContext& ctx);
void EmitEpilogue(EmitContext& ctx);
void EmitDiscard(EmitContext& ctx);
void EmitDiscardCond(EmitContext& ctx, Id condition);
// The four argument slots are fixed, so an instruction always supplies four ids after the format,
// however many of them the message uses.
void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2,
                    Id arg3);
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset);
// Unlike the base of the constant read above, the buffer is a plain number chosen while emitting;
// only the index into it can be computed by the shader.
Id EmitReadConstBuffer(EmitContext& ctx, u32 handle, Id index);
void EmitBarrier(EmitContext& ctx);
void EmitWorkgroupMemoryBarrier(EmitContext& ctx);
void EmitDeviceMemoryBarrier(EmitContext& ctx);
void EmitEmitVertex(EmitContext& ctx);
void EmitEmitPrimitive(EmitContext& ctx);

// Shared memory: byte offset, then value (and comparator).
Id EmitLoadSharedU16(EmitContext& ctx, Id offset);
Id EmitLoadSharedU32(EmitContext& ctx, Id offset);
Id EmitLoadSharedU64(EmitContext& ctx, Id offset);
void EmitWriteSharedU16(EmitContext& ctx, Id offset, Id value);
void EmitWriteSharedU32(EmitContext& ctx, Id offset, Id value);
void EmitWriteSharedU64(EmitContext& ctx, Id offset, Id value);
// The shared atomics return an id where the shared writes return nothing, because an atomic also
// yields a result that the program may use.
Id EmitSharedAtomicIAdd32(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicIAdd64(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicISub32(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicISub64(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicSMin32(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicSMin64(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicUMin32(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicUMin64(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicSMax32(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicSMax64(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicUMax32(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicUMax64(EmitContext& ctx, Id offset, Id value);
// Increment and decrement take a limit where the other atomics take an operand value. They also
// receive the instruction itself, which the neighbouring shared atomics do not.
Id EmitSharedAtomicInc32(EmitContext& ctx, IR::Inst* inst, Id offset, Id limit);
Id EmitSharedAtomicInc64(EmitContext& ctx, IR::Inst* inst, Id offset, Id limit);
Id EmitSharedAtomicDec32(EmitContext& ctx, IR::Inst* inst, Id offset, Id limit);
Id EmitSharedAtomicDec64(EmitContext& ctx, IR::Inst* inst, Id offset, Id limit);
Id EmitSharedAtomicAnd32(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicAnd64(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicOr32(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicOr64(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicXor32(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicXor64(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicSwap32(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicRSub32(EmitContext& ctx, Id offset, Id value);
// The mask comes before the value. Both are ids of the same C++ type, so only the argument order
// tells them apart.
Id EmitSharedAtomicMskOr32(EmitContext& ctx, Id offset, Id mask, Id value);
Id EmitSharedAtomicSwap64(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicRSub64(EmitContext& ctx, Id offset, Id value);
Id EmitSharedAtomicMskOr64(EmitContext& ctx, Id offset, Id mask, Id value);
// The new value comes before the comparator, the order OpAtomicCompareExchange uses as well. It is
// the reverse of C++'s compare_exchange, which takes the expected value first.
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id offset, Id value, Id comparator);
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id offset, Id value, Id comparator);

// Context access.
Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg);
// The register accessors from here to the goto variables receive only the context: no register
// number and no value reaches them, so they have nothing to tell one register from another.
Id EmitGetScalarRegister(EmitContext& ctx);
void EmitSetScalarRegister(EmitContext& ctx);
Id EmitGetVectorRegister(EmitContext& ctx);
void EmitSetVectorRegister(EmitContext& ctx);
Id EmitGetVirtualRegister(EmitContext& ctx);
void EmitSetVirtualRegister(EmitContext& ctx);
Id EmitGetGotoVariable(EmitContext& ctx);
void EmitSetGotoVariable(EmitContext& ctx);
// Attribute, component and index are all settled while emitting. An index that the shader computes
// cannot pass through this signature; the tessellation accessors below take ids for that purpose.
Id EmitGetAttribute(EmitContext& ctx, IR::Attribute attribute, u32 comp, u32 index);
Id EmitGetAttributeU1(EmitContext& ctx, IR::Attribute attribute, u32 comp);
Id EmitGetAttributeU32(EmitContext& ctx, IR::Attribute attribute, u32 comp);
// The value stands between the attribute and the component. Since Id and u32 are different types,
// this order matters to the dispatch, which passes arguments by position.
void EmitSetAttribute(EmitContext& ctx, IR::Attribute attribute, Id value, u32 comp);
Id EmitGetPatch(EmitContext& ctx, IR::Patch patch);
void EmitSetPatch(EmitContext& ctx, IR::Patch patch, Id value);
// All three indices are ids, so vertex, attribute and component may each be computed at run time.
// They run from the outermost index to the innermost.
Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex_index, Id attr_index, Id comp_index);
// Here the value comes first and the indices follow, unlike the other attribute setters, where the
// attribute or patch leads. All three are ids, so a call in the wrong order compiles and stores to
// the wrong place.
void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attr_index, Id comp_index);
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex_index, Id attr_index,
                                    Id comp_index);

// Program counter and the scalar condition registers.
Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value);
// As with the register accessors, the getters and setters from here to M0 see only the context, so
// a setter is not even given the value to be set.
Id EmitGetScc(EmitContext& ctx);
Id EmitGetExec(EmitContext& ctx);
Id EmitGetVcc(EmitContext& ctx);
Id EmitGetVccLo(EmitContext& ctx);
Id EmitGetVccHi(EmitContext& ctx);
Id EmitGetM0(EmitContext& ctx);
void EmitSetScc(EmitContext& ctx);
void EmitSetExec(EmitContext& ctx);
void EmitSetVcc(EmitContext& ctx);
void EmitSetVccLo(EmitContext& ctx);
void EmitSetVccHi(EmitContext& ctx);
void EmitSetM0(EmitContext& ctx);

// Undefined values.
Id EmitUndefU1(EmitContext& ctx);
// An undefined value still needs a type in SPIR-V, which is why each type has its own emitter
// rather than one shared by all.
Id EmitUndefU8(EmitContext& ctx);
Id EmitUndefU16(EmitContext& ctx);
Id EmitUndefU32(EmitContext& ctx);
Id EmitUndefU32x2(EmitContext& ctx);
Id EmitUndefU32x3(EmitContext& ctx);
Id EmitUndefU32x4(EmitContext& ctx);
Id EmitUndefF32(EmitContext& ctx);
Id EmitUndefU64(EmitContext& ctx);

// Buffers: handle (the buffer's index), address in elements (and value).
Id EmitLoadBufferU8(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
// The buffer is selected by a number known while emitting, and the address is an id that may
// differ for every invocation. The instruction comes along so that the emitter can consult more
// than its operands.
Id EmitLoadBufferU16(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferU32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferU32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferU32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferU32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferU64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferF32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferF32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferF32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferF32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
Id EmitLoadBufferFormatF32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address);
// A store has the parameters of the matching load with the value added at the end, and returns
// nothing, so no later instruction can refer to it.
void EmitStoreBufferU8(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU16(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferU64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferF32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferF32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferF32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferF32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
void EmitStoreBufferFormatF32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);

// Buffer atomics: handle, address in elements, value (and comparator).
Id EmitBufferAtomicIAdd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicIAdd64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicISub32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMin64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMin64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicFMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMax64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMax64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicFMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
// The last operand is a limit and not an amount to add, so this call is not interchangeable with
// the integer add above although the C++ types are identical.
Id EmitBufferAtomicInc32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id limit);
Id EmitBufferAtomicDec32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id limit);
Id EmitBufferAtomicInc64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id limit);
Id EmitBufferAtomicDec64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id limit);
Id EmitBufferAtomicAnd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicOr32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicXor32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
// Value, then comparator, as in the shared-memory form. The comparator is the operand compared
// with memory; the value is what is stored on a match.
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value,
                             Id comparator);
Id EmitBufferAtomicRSub32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicRSub64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
// The mask precedes the value here too, so the value is the last argument, as in the plain buffer
// atomics.
Id EmitBufferAtomicMskOr32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id mask,
                           Id value);
Id EmitBufferAtomicAnd64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicOr64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicXor64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSwap64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicCmpSwap64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value,
                             Id comparator);
Id EmitBufferAtomicMskOr64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id mask,
                           Id value);
Id EmitBufferAtomicFMin64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicFMax64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
// A separate emitter for floats matters because float and bit equality differ: 0.0 equals -0.0 as
// a float although the bits differ, and a NaN does not equal itself although the bits agree.
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value,
                              Id comparator);

// Composites and select.
Id EmitCompositeConstructU32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeConstructU32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3);
Id EmitCompositeConstructU32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4);
// Takes two ids for a 2x2 composite, so each operand is already a two-component vector and not a
// single number.
Id EmitCompositeConstructU32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
// The index is a plain number because OpCompositeExtract encodes it as a literal in the
// instruction. A component picked at run time needs another instruction, such as
// OpVectorExtractDynamic.
Id EmitCompositeExtractU32x2(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractU32x3(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractU32x4(EmitContext& ctx, Id composite, u32 index);
// The composite comes before the object, while SPIR-V's OpCompositeInsert takes the object first.
// Both are ids, so keep the two orders apart when editing the emitter or a call. The result is a
// new composite; the operand keeps its value, as every SPIR-V id does.
Id EmitCompositeInsertU32x2(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertU32x3(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertU32x4(EmitContext& ctx, Id composite, Id object, u32 index);
// The selectors are literals, as in OpVectorShuffle. That instruction numbers the components of
// both vectors in one run: with two-component inputs, 0 and 1 pick from the first and 2 and 3 from
// the second, so selectors 1 and 2 give (first.y, second.x).
Id EmitCompositeShuffleU32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1);
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2);
// With four-component inputs the run in OpVectorShuffle is 0-3 for the first vector and 4-7 for
// the second, so the same selector means different things at different widths: 2 is first.z here
// but second.x for two-component inputs.
Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3);
Id EmitCompositeConstructF32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeConstructF32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3);
Id EmitCompositeConstructF32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4);
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeExtractF32x2(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractF32x3(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractF32x4(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeInsertF32x2(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertF32x3(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertF32x4(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1);
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2);
Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3);
Id EmitSelectU1(EmitContext& ctx, Id cond, Id true_value, Id false_value);
// The operand order is that of OpSelect: condition, value if true, value if false. Both values
// exist before the choice is made, so a select does not skip the work of the side it rejects.
Id EmitSelectU32(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectF32(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectU64(EmitContext& ctx, Id cond, Id true_value, Id false_value);

// Bit casts, pack and unpack.
Id EmitBitCastU16F16(EmitContext& ctx, Id value);
// A bit cast keeps the bits and changes only the type: the float 1.0 and the integer 0x3F800000
// are the same 32 bits. The conversions further down change the bits to keep the number.
Id EmitBitCastU32F32(EmitContext& ctx, Id value);
Id EmitBitCastF16U16(EmitContext& ctx, Id value);
Id EmitBitCastF32U32(EmitContext& ctx, Id value);
// A pack takes its components together in one id, so separate scalars have to be joined by a
// composite construct first. An unpack likewise returns one composite, whose parts are reached
// with an extract.
Id EmitPackUint2x32(EmitContext& ctx, Id value);
Id EmitUnpackUint2x32(EmitContext& ctx, Id value);
Id EmitPackDouble2x32(EmitContext& ctx, Id value);
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value);
Id EmitPackUnorm2x16(EmitContext& ctx, Id value);
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value);
Id EmitPackSnorm2x16(EmitContext& ctx, Id value);
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value);
Id EmitPackUint2x16(EmitContext& ctx, Id value);
Id EmitUnpackUint2x16(EmitContext& ctx, Id value);
Id EmitPackSint2x16(EmitContext& ctx, Id value);
Id EmitUnpackSint2x16(EmitContext& ctx, Id value);
Id EmitPackHalf2x16(EmitContext& ctx, Id value);
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value);
Id EmitPackUnorm4x8(EmitContext& ctx, Id value);
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value);
Id EmitPackSnorm4x8(EmitContext& ctx, Id value);
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value);
Id EmitPackUint4x8(EmitContext& ctx, Id value);
Id EmitUnpackUint4x8(EmitContext& ctx, Id value);
Id EmitPackSint4x8(EmitContext& ctx, Id value);
Id EmitUnpackSint4x8(EmitContext& ctx, Id value);
Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value);
Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value);
Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value);

// Floating point.
Id EmitFPAbs32(EmitContext& ctx, Id value);
Id EmitFPAbs64(EmitContext& ctx, Id value);
// The arithmetic emitters that can carry per-instruction settings receive the instruction besides
// the operands; the absolute value, negation, minimum and maximum do not.
Id EmitFPAdd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPAdd64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPSub32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPFma32(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c);
Id EmitFPFma64(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c);
Id EmitFPMax32(EmitContext& ctx, Id a, Id b);
Id EmitFPMax64(EmitContext& ctx, Id a, Id b);
Id EmitFPMin32(EmitContext& ctx, Id a, Id b);
Id EmitFPMin64(EmitContext& ctx, Id a, Id b);
Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMul32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPMul64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPDiv32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPDiv64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPNeg32(EmitContext& ctx, Id value);
Id EmitFPNeg64(EmitContext& ctx, Id value);
Id EmitFPRecip32(EmitContext& ctx, Id value);
Id EmitFPRecip64(EmitContext& ctx, Id value);
Id EmitFPRecipSqrt32(EmitContext& ctx, Id value);
Id EmitFPRecipSqrt64(EmitContext& ctx, Id value);
Id EmitFPSqrt(EmitContext& ctx, Id value);
Id EmitFPSin(EmitContext& ctx, Id value);
Id EmitFPExp2(EmitContext& ctx, Id value);
Id EmitFPPow(EmitContext& ctx, Id x, Id y);
Id EmitFPLdexp(EmitContext& ctx, Id value, Id exp);
Id EmitFPCos(EmitContext& ctx, Id value);
Id EmitFPLog2(EmitContext& ctx, Id value);
Id EmitFPSaturate32(EmitContext& ctx, Id value);
Id EmitFPSaturate64(EmitContext& ctx, Id value);
// The value comes first, then the lower and the upper bound. Exchanged bounds are not caught by
// the compiler, and GLSL-style clamps leave the result undefined when the minimum exceeds the
// maximum.
Id EmitFPClamp32(EmitContext& ctx, Id value, Id min_value, Id max_value);
Id EmitFPClamp64(EmitContext& ctx, Id value, Id min_value, Id max_value);
Id EmitFPRoundEven32(EmitContext& ctx, Id value);
Id EmitFPRoundEven64(EmitContext& ctx, Id value);
Id EmitFPFloor32(EmitContext& ctx, Id value);
Id EmitFPFloor64(EmitContext& ctx, Id value);
Id EmitFPCeil32(EmitContext& ctx, Id value);
Id EmitFPCeil64(EmitContext& ctx, Id value);
Id EmitFPTrunc32(EmitContext& ctx, Id value);
Id EmitFPTrunc64(EmitContext& ctx, Id value);
Id EmitFPFract32(EmitContext& ctx, Id value);
Id EmitFPFract64(EmitContext& ctx, Id value);
Id EmitFPFrexpSig32(EmitContext& ctx, Id value);
Id EmitFPFrexpSig64(EmitContext& ctx, Id value);
Id EmitFPFrexpExp32(EmitContext& ctx, Id value);
Id EmitFPFrexpExp64(EmitContext& ctx, Id value);
// An ordered comparison is false when either side is NaN and an unordered one is true. With lhs
// NaN and rhs 1.0, ordered equal gives false and unordered equal gives true; for ordinary numbers
// the two agree.
Id EmitFPOrdEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordEqual64(EmitContext& ctx, Id lhs, Id rhs);
// Ordered not-equal is false for a NaN operand, so it is not the negation of ordered equal. The
// exact opposite of ordered equal is unordered not-equal.
Id EmitFPOrdNotEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdNotEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordNotEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordNotEqual64(EmitContext& ctx, Id lhs, Id rhs);
// Negating a comparison also flips its NaN behaviour: not (a < b, ordered) is a >= b, unordered.
// Swapping in the ordered form changes the result as soon as one operand is NaN.
Id EmitFPOrdLessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdLessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordLessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPOrdGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPUnordGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitFPIsNan32(EmitContext& ctx, Id value);
Id EmitFPIsNan64(EmitContext& ctx, Id value);
Id EmitFPIsInf32(EmitContext& ctx, Id value);
Id EmitFPIsInf64(EmitContext& ctx, Id value);
Id EmitFPCmpClass32(EmitContext& ctx);

// Integer.
Id EmitIAdd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitIAdd64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
// One id comes back for an operation with two results. SPIR-V's OpIAddCarry gives such a pair as a
// struct of the low bits and the carry: 0xFFFFFFFF + 1 yields 0 with carry 1.
Id EmitIAddCarry32(EmitContext& ctx, Id a, Id b);
Id EmitISub32(EmitContext& ctx, Id a, Id b);
Id EmitISub64(EmitContext& ctx, Id a, Id b);
Id EmitIMul32(EmitContext& ctx, Id a, Id b);
Id EmitIMul64(EmitContext& ctx, Id a, Id b);
// The high half depends on signedness, hence two emitters, while the low half does not. For
// 0xFFFFFFFF times 2 the signed high word is 0xFFFFFFFF (the product is -2) and the unsigned one
// is 1.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b);
Id EmitUMulHi(EmitContext& ctx, Id a, Id b);
Id EmitSDiv32(EmitContext& ctx, Id a, Id b);
Id EmitUDiv32(EmitContext& ctx, Id a, Id b);
Id EmitSMod32(EmitContext& ctx, Id a, Id b);
Id EmitUMod32(EmitContext& ctx, Id a, Id b);
Id EmitINeg32(EmitContext& ctx, Id value);
Id EmitINeg64(EmitContext& ctx, Id value);
Id EmitIAbs32(EmitContext& ctx, Id value);
// The base comes before the shift count. SPIR-V leaves a shift by the operand's width or more
// undefined, so a count of 32 on a 32-bit base has no result that the shift instruction itself
// guarantees.
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift);
// An arithmetic shift copies the sign bit downwards and a logical one brings in zeros: 0x80000000
// shifted right by 4 is 0xF8000000 here and 0x08000000 in the logical form.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift);
Id EmitBitwiseAnd32(EmitContext& ctx, Id a, Id b);
Id EmitBitwiseAnd64(EmitContext& ctx, Id a, Id b);
Id EmitBitwiseOr32(EmitContext& ctx, Id a, Id b);
Id EmitBitwiseOr64(EmitContext& ctx, Id a, Id b);
Id EmitBitwiseXor32(EmitContext& ctx, Id a, Id b);
Id EmitBitwiseXor64(EmitContext& ctx, Id a, Id b);
// Offset and count are in bits, offset before count. Inserting 0xAB into base 0 at offset 8 with
// count 8 gives 0xAB00; base bits outside the field stay as they are.
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count);
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count);
// Signed and unsigned extraction differ in how the field is widened. From base 0xF0, offset 4 and
// count 4 select the bits 1111, which are -1 when sign-extended and 15 when zero-extended.
Id EmitBitFieldSExtract(EmitContext& ctx, Id base, Id offset, Id count);
Id EmitBitFieldUExtract(EmitContext& ctx, Id base, Id offset, Id count);
Id EmitBitReverse32(EmitContext& ctx, Id value);
Id EmitBitCount32(EmitContext& ctx, Id value);
Id EmitBitCount64(EmitContext& ctx, Id value);
Id EmitBitwiseNot32(EmitContext& ctx, Id value);
Id EmitBitwiseNot64(EmitContext& ctx, Id value);
Id EmitMaskedBitCount32(EmitContext& ctx);
Id EmitFindSMsb32(EmitContext& ctx, Id value);
Id EmitFindUMsb32(EmitContext& ctx, Id value);
Id EmitFindUMsb64(EmitContext& ctx, Id value);
Id EmitFindILsb32(EmitContext& ctx, Id value);
Id EmitFindILsb64(EmitContext& ctx, Id value);
Id EmitSMin32(EmitContext& ctx, Id a, Id b);
Id EmitUMin32(EmitContext& ctx, Id a, Id b);
Id EmitSMax32(EmitContext& ctx, Id a, Id b);
Id EmitUMax32(EmitContext& ctx, Id a, Id b);
Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSClamp32(EmitContext& ctx, Id value, Id min, Id max);
Id EmitUClamp32(EmitContext& ctx, Id value, Id min, Id max);
// Signedness belongs to the opcode and not to the ids. With lhs 0xFFFFFFFF and rhs 1, the signed
// comparison sees -1 < 1 and is true, and the unsigned one sees 4294967295 < 1 and is false.
Id EmitSLessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSLessThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitULessThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitULessThan64(EmitContext& ctx, Id lhs, Id rhs);
// Equality has no signed and unsigned variants because equal bits mean equal numbers under either
// reading.
Id EmitIEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitIEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSLessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSLessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitULessThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitULessThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThan32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThan64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitINotEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitINotEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitSGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThanEqual32(EmitContext& ctx, Id lhs, Id rhs);
Id EmitUGreaterThanEqual64(EmitContext& ctx, Id lhs, Id rhs);

// Logical.
Id EmitLogicalOr(EmitContext& ctx, Id a, Id b);
// Both operands are ids already defined, so there is no short-circuit as in C++: whatever computes
// b has been emitted regardless of a.
Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b);
Id EmitLogicalXor(EmitContext& ctx, Id a, Id b);
Id EmitLogicalNot(EmitContext& ctx, Id value);

// Conversions.
Id EmitConvertS32F32(EmitContext& ctx, Id value);
// The conversions share one C++ signature, a single id in and one out, so choosing the wrong
// source or target type is not seen by the compiler and shows only as mismatched types in the
// SPIR-V module.
Id EmitConvertS32F64(EmitContext& ctx, Id value);
Id EmitConvertU32F32(EmitContext& ctx, Id value);
Id EmitConvertF16F32(EmitContext& ctx, Id value);
Id EmitConvertF32F16(EmitContext& ctx, Id value);
Id EmitConvertF32F64(EmitContext& ctx, Id value);
Id EmitConvertF64F32(EmitContext& ctx, Id value);
Id EmitConvertF32S32(EmitContext& ctx, Id value);
Id EmitConvertF32U32(EmitContext& ctx, Id value);
Id EmitConvertF64S32(EmitContext& ctx, Id value);
Id EmitConvertF64U32(EmitContext& ctx, Id value);
Id EmitConvertF32U16(EmitContext& ctx, Id value);
Id EmitConvertU16U32(EmitContext& ctx, Id value);
Id EmitConvertU32U16(EmitContext& ctx, Id value);
Id EmitConvertU64U32(EmitContext& ctx, Id value);
Id EmitConvertU8U32(EmitContext& ctx, Id value);
Id EmitConvertU32U8(EmitContext& ctx, Id value);
Id EmitConvertS32S8(EmitContext& ctx, Id value);
Id EmitConvertS32S16(EmitContext& ctx, Id value);

// Images: the handle holds the image's index in bits 0-15 and the sampler's
// in bits 16-31.
Id EmitImageHandle(EmitContext& ctx);
// Like the handle emitter above, its body is just an UNREACHABLE_MSG. It exists because every
// opcode needs an emitter; the instruction itself must be gone from the program before emission
// begins.
Id EmitImageSampleRaw(EmitContext& ctx);
// A handle of 0x00020005 selects image 5 and sampler 2; an index past either list trips an
// assertion. An absent bias (id 0) simply leaves out the Bias operand. The texel offset must be
// constant: one computed at run time is dropped with a warning. Integer textures are sampled in
// their own type and then bit-cast, so callers always receive f32x4.
Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id bias,
                              const IR::Value& offset);
// The level must be a valid id. An absent one adds no operand, and OpImageSampleExplicitLod
// requires either Lod or Grad. Offsets follow the same constant-only rule as in the implicit form.
Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod,
                              const IR::Value& offset);
// The comparison yields one scalar, which is widened so that all samples return the same shape:
// 0.75 comes back as (0.75, 0, 0, 0). The reference is a separate operand after the coordinates.
Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                                  Id dref, Id bias, const IR::Value& offset);
Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                                  Id dref, Id lod, const IR::Value& offset);
// Which component to gather comes from the instruction's TextureInstInfo flags, so inst must not
// be null. A gather accepts an offset computed at run time, which the sample emitters leave out.
Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset);
// The offset precedes the reference here, whereas the comparing samples take the reference right
// after the coordinates. The four comparison results are returned as they are, not widened from
// one scalar.
Id EmitImageGatherDref(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                       const IR::Value& offset, Id dref);
// Returns u32x4 with the level count last and unused sizes zero: a 256x128 2D image with 9 levels
// gives (256, 128, 0, 9), and an array view puts its layer count after the texel sizes. Without
// has_mips the last component is 0. In mip fall-back mode lod picks the array element to measure
// and the count is the array's length. A view type outside the switch fails the shader.
Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst* inst, u32 handle, Id lod, bool has_mips);
// Needs the sampler half of the handle as well as the image, since the level depends on both. The
// result is the f32x2 of OpImageQueryLod: the mip level accessed, then the computed level of
// detail.
Id EmitImageQueryLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords);
// Both derivatives must be valid, or the Grad operand is left out as a pair. When the
// instruction's flags ask for a depth comparison, the reference is the last component of coords,
// located by the type of argument 1: an f32x3 is split into a two-component position and the
// reference from component 2, and the result is (result, 0, 0, 0). Otherwise it is a plain f32x4
// sample.
Id EmitImageGradient(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id derivatives_dx,
                     Id derivatives_dy, const IR::Value& offset, Id lod_clamp);
// Storage images are read with OpImageRead and sampled ones with OpImageFetch. A level on a
// storage image needs either device support or mip fall-back mode; with neither, the shader fails.
// On multisampled images ms wraps at the sample count, so sample 5 of 4 reads sample 1. In
// fall-back mode a run-time level past the array reads zeros.
Id EmitImageRead(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id ms);
// The colour arrives as floats and is bit-cast to the image's own type when that is an integer,
// mirroring the cast after a read. A level without device support asserts mip fall-back mode,
// where it selects the image to write; a run-time level past the array writes nothing.
void EmitImageWrite(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id ms,
                    Id color);
// The image atomics take neither a level nor a sample index, unlike the read and write above, so
// the handle and coordinates alone must identify the texel.
Id EmitImageAtomicIAdd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicSMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicUMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicSMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicUMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicFMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicFMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
// The last operand is a limit, as in the shared and buffer forms, and not an amount to add.
Id EmitImageAtomicInc32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id limit);
Id EmitImageAtomicDec32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id limit);
Id EmitImageAtomicAnd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicOr32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicXor32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicExchange32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
// Value before comparator, the same order as in the shared-memory and buffer versions.
Id EmitImageAtomicCmpSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value,
                            Id comparator);
// Takes no handle because the face follows from the direction vector alone. It is emitted as
// OpCubeFaceIndexAMD, so the profile must report support_gcn_shader; without it the emitter stops
// at an UNREACHABLE_MSG. The face index is returned as an f32, not an integer.
Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst* inst, Id cube_coords);

// Lanes and subgroups.
Id EmitLaneId(EmitContext& ctx);
Id EmitWarpId(EmitContext& ctx);
// The index is an id like the value, so which lane of the quad supplies the result is not a number
// fixed by this signature.
Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index);
Id EmitShuffle(EmitContext& ctx, Id value, Id index);
Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask);
Id EmitReadFirstLane(EmitContext& ctx, Id value);
Id EmitReadLane(EmitContext& ctx, Id value, Id lane);
// Two values and a lane, all ids: the first two can be exchanged without a compile error, so keep
// to the order value, write_value, lane.
Id EmitWriteLane(EmitContext& ctx, Id value, Id write_value, Id lane);
// Takes one boolean per lane. SPIR-V's subgroup ballot gathers these into a four-word mask, 128
// bits in all, with one bit for each lane: lanes 0 and 2 voting true set the first word to 5.
Id EmitBallot(EmitContext& ctx, Id bit);
// Works on a whole mask rather than on a lane's own boolean, so its operand has the shape a ballot
// produces. For a mask whose first word is 4 the lowest set bit is 2.
Id EmitBallotFindLsb(EmitContext& ctx, Id mask);
Id EmitInverseBallot(EmitContext& ctx, Id mask);
// Append and consume receive only the context, so no counter address or handle is passed to them.
Id EmitDataAppend(EmitContext& ctx);
Id EmitDataConsume(EmitContext& ctx);
Id EmitGroupAny(EmitContext& ctx, Id bit);

// Memory time.
Id EmitMemtime(EmitContext& ctx);

} // namespace Shader::Backend::SPIRV
