// The emitter families that are not built yet. Each reports through
// EmitterNotBuilt, which fails the shader naming the emitter; a family's
// definitions leave this file as its own unit lands.

#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace Shader::Backend::SPIRV {

// Turns a call to one of the emitters below into a Gcn::UntranslatableShader exception, so
// translation stops at the first one reached and a shader that reaches none of them is unaffected.
// Each emitter ignores its arguments and hands its own __func__ to this helper, which builds the
// message and throws. The emitters share no state and need no call order; what binds them is that
// this helper never returns normally. The EmitContext is left untouched, so a failing emitter adds
// nothing to the module, though whatever earlier emitters put there remains for the code that
// catches the exception.
void EmitterNotBuilt(const char* emitter) {
    // The braces are filled with the emitter's name, so a call from EmitDiscard reads "The SPIR-V
    // back end has no EmitDiscard yet". The text lacks the shader's identity and the operands, so
    // a handler that wants those in a log has to add them itself.
    throw Gcn::UntranslatableShader("The SPIR-V back end has no {} yet", emitter);
}

// Parameters are left unnamed because the bodies never read them, which also keeps
// unused-parameter warnings away. The types still matter: they have to match the declaration
// callers compile against. In C++ a definition with different parameter types is a new overload,
// and the declared function would then be left without a body and fail at link time.
void EmitDiscard(EmitContext&) {
    // __func__ has to be written here, in the emitter, because it expands to the name of the
    // function that encloses it; inside EmitterNotBuilt it would give "EmitterNotBuilt" for every
    // failure. It is the bare name, without namespace or parameters, and it names a static array,
    // so the pointer stays valid while the exception is built.
    EmitterNotBuilt(__func__);
}
void EmitDiscardCond(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
// Takes the IR instruction as well as five separate Ids. The Id count is fixed by the signature,
// so a caller with fewer values still has to pass something in each position.
void EmitDebugPrint(EmitContext&, IR::Inst*, Id, Id, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
// The three barrier emitters take only the context and return nothing, so their names alone carry
// the difference in scope. Failing here matters more than it might seem: a barrier that did
// nothing would still yield a module, but one with weaker ordering than the shader asked for.
void EmitBarrier(EmitContext&) {
    EmitterNotBuilt(__func__);
}
void EmitWorkgroupMemoryBarrier(EmitContext&) {
    EmitterNotBuilt(__func__);
}
void EmitDeviceMemoryBarrier(EmitContext&) {
    EmitterNotBuilt(__func__);
}
void EmitEmitVertex(EmitContext&) {
    EmitterNotBuilt(__func__);
}
void EmitEmitPrimitive(EmitContext&) {
    EmitterNotBuilt(__func__);
}
// From here on most emitters return an Id, the handle later instructions use to refer to the
// result. Throwing avoids having to invent one: a default Id returned from here could be passed on
// as an operand and surface as an invalid module far from its cause.
Id EmitLoadSharedU16(EmitContext&, Id) {
    // There is no return statement after this call, and that is only valid because the call always
    // throws. Running off the end of a function that returns a value is undefined behaviour in
    // C++. If EmitterNotBuilt were changed to log and return, the Id emitters would break in this
    // way, while the void ones would silently drop their instruction.
    EmitterNotBuilt(__func__);
}
Id EmitLoadSharedU32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitLoadSharedU64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
// The shared writes return void, unlike the loads above: a store has no result for later
// instructions to refer to. The first failure ends translation, so a shader that both loads and
// stores shared memory reports only whichever emitter is called first.
void EmitWriteSharedU16(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
void EmitWriteSharedU32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
void EmitWriteSharedU64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
// Shared atomics return an Id as well as changing memory, so they are not interchangeable with the
// void writes above. Each operation comes as a 32-bit and a 64-bit function, and the width is
// known only from which function is called; no argument repeats it. The message therefore tells
// the two widths apart, as in EmitSharedAtomicIAdd32 against EmitSharedAtomicIAdd64.
Id EmitSharedAtomicIAdd32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicIAdd64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicISub32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicISub64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicSMin32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicSMin64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicUMin32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicUMin64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicSMax32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicSMax64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicUMax32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicUMax64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
// Increment and decrement take one Id where the other two-operand atomics take two, so a caller
// that treats the shared atomics uniformly has to special-case them.
Id EmitSharedAtomicInc32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicInc64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicDec32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicDec64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicAnd32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicAnd64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicOr32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicOr64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicXor32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicXor64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
// Compare-and-swap needs one Id more than the plain atomics. All three are of the same type, so
// the compiler can't catch two of them passed in the wrong order.
Id EmitSharedAtomicCmpSwap32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSharedAtomicCmpSwap64(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
// The undefined-value emitters take only the context, because the type is the whole request and it
// is fixed by the function chosen. The set covers particular types only: vectors exist for U32
// alone, for example, so another type needs its own declaration and definition.
Id EmitUndefU1(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitUndefU8(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitUndefU16(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitUndefU32(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitUndefU32x2(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitUndefU32x3(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitUndefU32x4(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitUndefF32(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitUndefU64(EmitContext&) {
    EmitterNotBuilt(__func__);
}
// Buffer atomics differ from the shared ones in also receiving the IR instruction and a plain u32.
// The u32 is an ordinary integer, known while the module is being written, whereas an Id stands
// for a value inside the generated module. Passing one where the other is meant would confuse
// translation time with shader run time.
Id EmitBufferAtomicIAdd32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicIAdd64(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
// Widths are not paired here as they are for shared memory: there is a 32-bit subtract and no
// 64-bit one, while add and the signed and unsigned minimum and maximum have both. Code that picks
// an emitter by width can't assume that a 64-bit partner exists.
Id EmitBufferAtomicISub32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicSMin32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicSMin64(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicUMin32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicUMin64(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicFMin32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicSMax32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicSMax64(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicUMax32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicUMax64(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicFMax32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
// As with shared memory, increment and decrement carry one Id fewer than the neighbouring buffer
// atomics. They still take the instruction and the u32.
Id EmitBufferAtomicInc32(EmitContext&, IR::Inst*, u32, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicDec32(EmitContext&, IR::Inst*, u32, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicAnd32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicOr32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicXor32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicSwap32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
// The integer and float compare-and-swap have identical parameter lists, so only the name
// separates them. The distinction matters because float and bitwise equality disagree: +0.0 and
// -0.0 compare equal as floats but have different bits, and a NaN is unequal even to itself.
Id EmitBufferAtomicCmpSwap32(EmitContext&, IR::Inst*, u32, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBufferAtomicFCmpSwap32(EmitContext&, IR::Inst*, u32, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
// The construct emitters receive the IR instruction; the extract, insert and shuffle emitters
// below do not. Anything those would want to know about the instruction has to arrive through
// their operands.
Id EmitCompositeConstructU32x2(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeConstructU32x3(EmitContext&, IR::Inst*, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeConstructU32x4(EmitContext&, IR::Inst*, Id, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
// Takes two Ids, as the plain x2 form does, not four as the x4 form does. The number of Ids
// therefore can't be worked out by multiplying the figures in the name.
Id EmitCompositeConstructU32x2x2(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
// The component index is a u32, not an Id, so it has to be a constant by the time the emitter is
// called. That fits OpCompositeExtract, whose indexes are literals in the instruction; an index
// computed by the shader can't be passed through this signature.
Id EmitCompositeExtractU32x2(EmitContext&, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeExtractU32x3(EmitContext&, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeExtractU32x4(EmitContext&, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeInsertU32x2(EmitContext&, Id, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeInsertU32x3(EmitContext&, Id, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeInsertU32x4(EmitContext&, Id, Id, u32) {
    EmitterNotBuilt(__func__);
}
// A shuffle takes two source Ids and then one u32 per result component: two for x2, three for x3,
// four for x4. In OpVectorShuffle such literals count across both sources in turn, so with two
// 2-component vectors 0 and 1 pick from the first and 2 and 3 from the second.
Id EmitCompositeShuffleU32x2(EmitContext&, Id, Id, u32, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeShuffleU32x3(EmitContext&, Id, Id, u32, u32, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeShuffleU32x4(EmitContext&, Id, Id, u32, u32, u32, u32) {
    EmitterNotBuilt(__func__);
}
// The F32 composites repeat the U32 set with the same parameter lists. A SPIR-V result type has to
// be stated explicitly and Ids carry no C++ type for it, so calling the wrong set would compile
// without complaint.
Id EmitCompositeConstructF32x2(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeConstructF32x3(EmitContext&, IR::Inst*, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeConstructF32x4(EmitContext&, IR::Inst*, Id, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeConstructF32x2x2(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeExtractF32x2(EmitContext&, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeExtractF32x3(EmitContext&, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeExtractF32x4(EmitContext&, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeInsertF32x2(EmitContext&, Id, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeInsertF32x3(EmitContext&, Id, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeInsertF32x4(EmitContext&, Id, Id, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeShuffleF32x2(EmitContext&, Id, Id, u32, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeShuffleF32x3(EmitContext&, Id, Id, u32, u32, u32) {
    EmitterNotBuilt(__func__);
}
Id EmitCompositeShuffleF32x4(EmitContext&, Id, Id, u32, u32, u32, u32) {
    EmitterNotBuilt(__func__);
}
// Each selectable type has its own function, with three Ids apiece. The Ids don't show their
// SPIR-V types to the compiler, so choosing the function that fits the operands is up to the
// caller.
Id EmitSelectU1(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSelectU32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSelectF32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSelectU64(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
// Bit casts keep the bits and change only the type, unlike the Convert emitters further down,
// which change the representation. The float 1.0 becomes the integer 0x3F800000 under a cast but 1
// under a conversion, so one family can't stand in for the other.
Id EmitBitCastU16F16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitCastU32F32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitCastF16U16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitCastF32U32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
// Packing and unpacking both take exactly one Id, whatever the number of fields. The several
// values on the unpacked side therefore travel as one composite, not as separate scalars.
Id EmitPackUint2x32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackUint2x32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackDouble2x32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackDouble2x32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackUnorm2x16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackUnorm2x16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackSnorm2x16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackSnorm2x16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackUint2x16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackUint2x16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackSint2x16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackSint2x16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackHalf2x16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackHalf2x16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackUnorm4x8(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackUnorm4x8(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackSnorm4x8(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackSnorm4x8(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackUint4x8(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackUint4x8(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackSint4x8(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackSint4x8(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
// The packed formats with unequal fields keep the single-Id signature, so the field layout is
// carried by the function name alone and no argument describes it.
Id EmitPackUfloat10_11_11(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackUfloat10_11_11(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackUnorm2_10_10_10(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackUnorm2_10_10_10(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackSnorm2_10_10_10(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackSnorm2_10_10_10(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackUint2_10_10_10(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackUint2_10_10_10(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitPackSint2_10_10_10(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUnpackSint2_10_10_10(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPAbs32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPAbs64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
// The arithmetic emitters for add, subtract, multiply, divide and fused multiply-add also take the
// IR instruction. Abs, negate, minimum, maximum and the rounding functions do not, so
// per-instruction information can't reach those without a change of signature in both the
// declaration and the definition.
Id EmitFPAdd32(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPAdd64(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPSub32(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPFma32(EmitContext&, IR::Inst*, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPFma64(EmitContext&, IR::Inst*, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPMax32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPMax64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPMin32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPMin64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPMinTri32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPMaxTri32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPMedTri32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPMul32(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPMul64(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPDiv32(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPDiv64(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPNeg32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPNeg64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPRecip32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPRecip64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPRecipSqrt32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPRecipSqrt64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
// Square root, sine, cosine, exponent, logarithm, power and ldexp have no width in their names. A
// failure naming EmitFPSqrt therefore doesn't say how wide the operand was, whereas
// EmitFPRecipSqrt64 does.
Id EmitFPSqrt(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPSin(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPExp2(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPPow(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPLdexp(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPCos(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPLog2(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPSaturate32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPSaturate64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPClamp32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPClamp64(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPRoundEven32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPRoundEven64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPFloor32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPFloor64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPCeil32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPCeil64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPTrunc32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPTrunc64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPFract32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPFract64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPFrexpSig32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPFrexpSig64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPFrexpExp32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPFrexpExp64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
// Six relations, each ordered and unordered and each in two widths, give 24 separate functions.
// The order variants differ only for NaN: for NaN < 1.0 an ordered comparison gives false and an
// unordered one gives true. Swapping them leaves ordinary numbers unaffected, which makes such a
// mistake easy to miss.
Id EmitFPOrdEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdNotEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdNotEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordNotEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordNotEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdLessThan32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdLessThan64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordLessThan32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordLessThan64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdGreaterThan32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdGreaterThan64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordGreaterThan32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordGreaterThan64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdLessThanEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdLessThanEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordLessThanEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordLessThanEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdGreaterThanEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPOrdGreaterThanEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordGreaterThanEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPUnordGreaterThanEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPIsNan32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPIsNan64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPIsInf32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFPIsInf64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
// Takes the context alone, so a call conveys no operands, unlike the NaN and infinity tests above,
// which take the value to test.
Id EmitFPCmpClass32(EmitContext&) {
    EmitterNotBuilt(__func__);
}
// The two IAdd emitters are the only ones in the integer group that receive the IR instruction;
// IAddCarry32 and the subtractions get just their operands.
Id EmitIAdd32(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitIAdd64(EmitContext&, IR::Inst*, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitIAddCarry32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitISub32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitISub64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitIMul32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitIMul64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSMulHi(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUMulHi(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSDiv32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUDiv32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSMod32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUMod32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitINeg32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitINeg64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitIAbs32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitShiftLeftLogical32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitShiftLeftLogical64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitShiftRightLogical32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitShiftRightLogical64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitShiftRightArithmetic32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitShiftRightArithmetic64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitwiseAnd32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitwiseAnd64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitwiseOr32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitwiseOr64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitwiseXor32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitwiseXor64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
// The insert takes four Ids and the extracts below take three. Here the positions within the word
// are Ids too, so they may be values computed by the shader, in contrast to the u32 indexes of the
// composite emitters.
Id EmitBitFieldInsert32(EmitContext&, Id, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitFieldInsert64(EmitContext&, Id, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitFieldSExtract(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitFieldUExtract(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitReverse32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitCount32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitCount64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitwiseNot32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBitwiseNot64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitMaskedBitCount32(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitFindSMsb32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFindUMsb32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFindUMsb64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFindILsb32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitFindILsb64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSMin32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUMin32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSMax32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUMax32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSMinTri32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUMinTri32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSMaxTri32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUMaxTri32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSMedTri32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUMedTri32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSClamp32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUClamp32(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
// Ordering needs separate signed and unsigned emitters because the same bits order differently:
// 0xFFFFFFFF is -1 when signed, so less than 1, but 4294967295 when unsigned, so greater. IEqual
// and INotEqual need no such split, since equality depends only on the bits.
Id EmitSLessThan32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSLessThan64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitULessThan32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitULessThan64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitIEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitIEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSLessThanEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSLessThanEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitULessThanEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitULessThanEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSGreaterThan32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSGreaterThan64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUGreaterThan32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUGreaterThan64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitINotEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitINotEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSGreaterThanEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitSGreaterThanEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUGreaterThanEqual32(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitUGreaterThanEqual64(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitLogicalOr(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitLogicalAnd(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitLogicalXor(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitLogicalNot(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
// Conversions take only the value. Both types are fixed by the function called, and mirrored names
// such as EmitConvertF16F32 and EmitConvertF32F16 have identical signatures, so a mix-up would not
// be caught at compile time.
Id EmitConvertS32F32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertS32F64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertU32F32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertF16F32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertF32F16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertF32F64(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertF64F32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertF32S32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertF32U32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertF64S32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertF64U32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertF32U16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertU16U32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertU32U16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertU64U32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertU8U32(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertU32U8(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertS32S8(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitConvertS32S16(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageHandle(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitImageSampleRaw(EmitContext&) {
    EmitterNotBuilt(__func__);
}
// The last parameter is an IR::Value, not an Id, so it reaches the emitter in IR form and has not
// yet been turned into a SPIR-V value. The u32 after the instruction is again a translation-time
// integer.
Id EmitImageSampleImplicitLod(EmitContext&, IR::Inst*, u32, Id, Id, const IR::Value&) {
    EmitterNotBuilt(__func__);
}
Id EmitImageSampleExplicitLod(EmitContext&, IR::Inst*, u32, Id, Id, const IR::Value&) {
    EmitterNotBuilt(__func__);
}
Id EmitImageSampleDrefImplicitLod(EmitContext&, IR::Inst*, u32, Id, Id, Id, const IR::Value&) {
    EmitterNotBuilt(__func__);
}
Id EmitImageSampleDrefExplicitLod(EmitContext&, IR::Inst*, u32, Id, Id, Id, const IR::Value&) {
    EmitterNotBuilt(__func__);
}
// In the gather pair the extra Id of the Dref form comes after the IR::Value, whereas the Dref
// sampling emitters above have theirs before it. The argument order can't be copied from one
// family to the other.
Id EmitImageGather(EmitContext&, IR::Inst*, u32, Id, const IR::Value&) {
    EmitterNotBuilt(__func__);
}
Id EmitImageGatherDref(EmitContext&, IR::Inst*, u32, Id, const IR::Value&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageQueryDimensions(EmitContext&, IR::Inst*, u32, Id, bool) {
    EmitterNotBuilt(__func__);
}
Id EmitImageQueryLod(EmitContext&, IR::Inst*, u32, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageGradient(EmitContext&, IR::Inst*, u32, Id, Id, Id, const IR::Value&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageRead(EmitContext&, IR::Inst*, u32, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
// The one image emitter that returns void. It also has one Id more than EmitImageRead, so the two
// parameter lists are not parallel.
void EmitImageWrite(EmitContext&, IR::Inst*, u32, Id, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicIAdd32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicSMin32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicUMin32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicSMax32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicUMax32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicFMax32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicFMin32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
// Image increment and decrement receive the context alone, while the buffer versions also get the
// instruction, a u32 and an Id. A caller written for one family can't be reused for the other.
Id EmitImageAtomicInc32(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicDec32(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicAnd32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicOr32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicXor32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicExchange32(EmitContext&, IR::Inst*, u32, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitImageAtomicCmpSwap32(EmitContext&, IR::Inst*, u32, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitCubeFaceIndex(EmitContext&, IR::Inst*, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitLaneId(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitWarpId(EmitContext&) {
    EmitterNotBuilt(__func__);
}
// The lane emitters from here on work on values held by other invocations and take them as plain
// Ids. Where there are two or three operands, the compiler again can't tell the value from the
// lane selector, so their order is a matter of convention with the caller.
Id EmitQuadBroadcast(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitShuffle(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitShuffleXor(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitReadFirstLane(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitReadLane(EmitContext&, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitWriteLane(EmitContext&, Id, Id, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBallot(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitBallotFindLsb(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitInverseBallot(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
// Append and consume each return an Id but take no operand, so the call itself says nothing about
// which counter is meant.
Id EmitDataAppend(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitDataConsume(EmitContext&) {
    EmitterNotBuilt(__func__);
}
Id EmitGroupAny(EmitContext&, Id) {
    EmitterNotBuilt(__func__);
}
Id EmitMemtime(EmitContext&) {
    EmitterNotBuilt(__func__);
}

} // namespace Shader::Backend::SPIRV
