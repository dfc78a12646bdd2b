/*
 * Turns typed builder calls into IR instructions at the current insertion point. A method checks
 * its operand types where an opcode depends on them, picks the opcode by type, width, signedness
 * or number format, and hands it to Emit, which inserts it into the block and returns its result
 * as a Value. Several methods are built from others and so emit more than one instruction, and a
 * few return an operand or an immediate without emitting. Operand combinations without an opcode
 * stop the process with a report that names the emitting method. The anonymous helpers take the
 * caller's Location for that reason.
 */
#include "shader_recompiler/ir/ir_emitter.h"

#include <array>
#include <bit>
#include <source_location>
#include <string>
#include <string_view>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::IR {

namespace {

#if defined(__cpp_lib_source_location)
using Location = std::source_location;
#else
// A standard library without std::source_location for this compiler: the
// same answers from the builtins it is made of.
class Location {
public:
    // Default arguments are evaluated where the call is written, so current() describes the
    // function that calls it. That is why the emitting methods call it themselves and pass the
    // result down: called inside a helper such as PickInt, it would name the helper.
    static constexpr Location current(const char* file = __builtin_FILE(),
                                      const char* function = __builtin_FUNCTION(),
                                      unsigned line = __builtin_LINE()) noexcept {
        Location location;
        location.file = file;
        location.function = function;
        location.at_line = line;
        return location;
    }
    constexpr const char* file_name() const noexcept { return file; }
    constexpr const char* function_name() const noexcept { return function; }
    constexpr unsigned line() const noexcept { return at_line; }

private:
    const char* file = "";
    const char* function = "";
    // Named apart from line(), because a data member and a member function of one class cannot
    // share a name.
    unsigned at_line = 0;
};
#endif

// The bare method name within a signature such as
// "Shader::IR::U32U64 Shader::IR::IREmitter::IAdd(const U32U64&, const U32U64&)".
std::string ShortName(std::string_view signature) {
    const size_t paren = signature.find('(');
    std::string_view head = signature.substr(0, paren);
    // In the sample signature the head ends in "IREmitter::IAdd", its last colon or space stands
    // right before "IAdd", and that is the result. Cutting at the first parenthesis beforehand
    // matters, since the parameter list holds colons and spaces of its own. Without a parenthesis
    // the whole text is searched.
    const size_t start = head.find_last_of(": ");
    return std::string{start == std::string_view::npos ? head : head.substr(start + 1)};
}

// The unreachable report on behalf of the emitting method at location.
[[noreturn]] [[gnu::noinline]] void Stop(const Location& location, const std::string& message) {
    // The short name and the joined text are built only when the message would be written.
    if (Common::Log::ShouldLog(Common::Log::Level::Critical)) {
        const std::string function = ShortName(location.function_name());
        Common::Log::Write("Debug", Common::Log::Level::Critical, location.file_name(),
                           static_cast<s32>(location.line()), function.c_str(),
                           "Unreachable code!\n" + message);
    }
    // Runs whether or not the message was logged, which is what lets this function be noreturn and
    // lets callers end a path with it.
    unreachable_impl();
}

[[noreturn]] [[gnu::noinline]] void Mismatch(const Location& location, Type a, Type b) {
    Stop(location, fmt::format("Mismatching types {} and {}", NameOf(a), NameOf(b)));
}

[[noreturn]] [[gnu::noinline]] void Mismatch(const Location& location, Type a, Type b, Type c) {
    Stop(location,
         fmt::format("Mismatching types {}, {}, and {}", NameOf(a), NameOf(b), NameOf(c)));
}

// The operand type that the calling method has no opcode for: logs the
// type, the caller's signature and line, then stops the process.
[[noreturn]] void ThrowInvalidType(Type type, const Location& location) {
    Stop(location, fmt::format("Invalid type = {}, functionName = {}, line = {}", NameOf(type),
                               location.function_name(), location.line()));
}

// Every operand has the first one's type.
void CheckSame(const Value& a, const Value& b, const Location& location) {
    const Type ta = a.Type();
    const Type tb = b.Type();
    // Types must be equal, not merely compatible: a U32 paired with an F32 stops even though both
    // are 32 bits wide.
    if (ta != tb) [[unlikely]] {
        Mismatch(location, ta, tb);
    }
}

void CheckSame(const Value& a, const Value& b, const Value& c, const Location& location) {
    const Type ta = a.Type();
    const Type tb = b.Type();
    const Type tc = c.Type();
    // Comparing the first type with the two others is enough, since both being equal to it makes
    // them equal to each other.
    if (ta != tb || ta != tc) [[unlikely]] {
        Mismatch(location, ta, tb, tc);
    }
}

// The opcode pair of a method that dispatches on an operand's width. A Void
// entry means the method has no opcode of that width.
struct Widths {
    Opcode op32;
    // The default lets a method name a 32-bit opcode alone, as FPSub does with {Opcode::FPSub32};
    // the pickers then refuse 64-bit operands.
    Opcode op64 = Opcode::Void;
};

// F32 takes op32, and F64 takes op64 if the method has one. Everything else, including an F64
// given to a method with a Void op64, is reported as an invalid type. No width is converted here.
Opcode PickFloat(const Value& value, Widths ops, const Location& location) {
    const Type type = value.Type();
    if (type == Type::F32) {
        return ops.op32;
    }
    if (type == Type::F64 && ops.op64 != Opcode::Void) {
        return ops.op64;
    }
    ThrowInvalidType(type, location);
}

// The integer counterpart of PickFloat: U32 and U64 are accepted, so a U8 or U16 operand has to be
// widened first, for instance with UConvert.
Opcode PickInt(const Value& value, Widths ops, const Location& location) {
    const Type type = value.Type();
    if (type == Type::U32) {
        return ops.op32;
    }
    if (type == Type::U64 && ops.op64 != Opcode::Void) {
        return ops.op64;
    }
    ThrowInvalidType(type, location);
}

// The mismatch test over the operands, then the dispatch on the first.
Opcode FloatOp(const Value& a, const Value& b, Widths ops, const Location& location) {
    // The comparison has to come before the dispatch, because the dispatch looks at the first
    // operand alone. With an F32 and an F64 it would otherwise choose the 32-bit opcode for a
    // mixed pair.
    CheckSame(a, b, location);
    return PickFloat(a, ops, location);
}

Opcode FloatOp(const Value& a, const Value& b, const Value& c, Widths ops,
               const Location& location) {
    CheckSame(a, b, c, location);
    return PickFloat(a, ops, location);
}

Opcode IntOp(const Value& a, const Value& b, Widths ops, const Location& location) {
    CheckSame(a, b, location);
    return PickInt(a, ops, location);
}

// The opcode of a one- to four-dword access.
Opcode ByDwords(const std::array<Opcode, 4>& ops, int num_dwords, const Location& location) {
    // Guards the index below: a count of 0 would wrap around and a count of 5 would run past the
    // table.
    if (num_dwords < 1 || num_dwords > 4) [[unlikely]] {
        Stop(location, fmt::format("Invalid number of dwords {}", num_dwords));
    }
    // Counts start at one and the table at zero, so 3 dwords take entry 2, the x3 opcode.
    return ops[static_cast<size_t>(num_dwords - 1)];
}

// Shared-memory instructions carry this in bit 0 of their flags, so one opcode serves both kinds
// of access and a later reader must look at the flags to tell them apart.
constexpr u64 GdsFlag(bool is_gds) {
    return is_gds ? 1 : 0;
}

u64 Raw(BufferInstInfo info) {
    // bit_cast compiles only when both sizes are equal, so a change of BufferInstInfo away from 64
    // bits is caught at build time.
    return std::bit_cast<u64>(info);
}

u64 Raw(TextureInstInfo info) {
    // The texture info is 32 bits wide and is zero-extended here, so the upper half of the flags
    // stays clear for image instructions.
    return std::bit_cast<u32>(info);
}

} // namespace


// Inserts before insertion_point without moving it, so instructions emitted one after another lie
// in call order. PrependNewInst compares the number of arguments with the opcode's own count, so
// each argument list in this file must match its opcode exactly.
Value IREmitter::Emit(Opcode op, std::initializer_list<Value> args, u64 flags) {
    const auto it = block->PrependNewInst(insertion_point, op, args, static_cast<u32>(flags));
    // PrependNewInst takes 32 bits of flags, so the cast above drops the upper half. When that
    // half holds anything, the full value is stored again. For flags of 0x0005000000000000 the
    // instruction is first made with 0 and gets all 64 bits here; flags of 1 skip this step.
    if (flags >> 32) {
        it->SetFlags(flags);
    }
    return Value{&*it};
}

// Selection, bit casts and conditions

Value IREmitter::Select(const U1& condition, const Value& true_value, const Value& false_value) {
    CheckSame(true_value, false_value, Location::current());
    // The opcode follows the type of the two alternatives, which the check above has made equal;
    // the condition plays no part in it. Types without a case, such as F64 or the vectors, stop.
    switch (true_value.Type()) {
    case Type::U1:
        return Emit(Opcode::SelectU1, {condition, true_value, false_value});
    case Type::U32:
        return Emit(Opcode::SelectU32, {condition, true_value, false_value});
    case Type::U64:
        return Emit(Opcode::SelectU64, {condition, true_value, false_value});
    case Type::F32:
        return Emit(Opcode::SelectF32, {condition, true_value, false_value});
    default:
        UNREACHABLE_MSG("Invalid type {}", NameOf(true_value.Type()));
    }
}

// A boolean has no bit pattern to reinterpret, so this one is a selection between the immediates 1
// and 0. The other specializations emit a true bit cast between types of equal width.
template <>
U32 IREmitter::BitCast<U32, U1>(const U1& value) {
    return U32{Select(value, Imm32(1u), Imm32(0u))};
}

template <>
U32 IREmitter::BitCast<U32, F32>(const F32& value) {
    return U32{Emit(Opcode::BitCastU32F32, {value})};
}

template <>
F32 IREmitter::BitCast<F32, U32>(const U32& value) {
    return F32{Emit(Opcode::BitCastF32U32, {value})};
}

template <>
U16 IREmitter::BitCast<U16, F16>(const F16& value) {
    return U16{Emit(Opcode::BitCastU16F16, {value})};
}

template <>
F16 IREmitter::BitCast<F16, U16>(const U16& value) {
    return F16{Emit(Opcode::BitCastF16U16, {value})};
}

// Wraps the value in an instruction even if it is an immediate. Condition can return the immediate
// true or false, while DumpASLNode asserts that a syntax node's condition is an instruction result
// with a number.
U1 IREmitter::ConditionRef(const U1& value) {
    return U1{Emit(Opcode::ConditionRef, {value})};
}

// The constant cases emit nothing and return immediates. The others read the flag at this place in
// the block, and the zero forms negate the matching nonzero form, so Vccz emits the whole Vccnz
// sequence followed by a LogicalNot.
U1 IREmitter::Condition(IR::Condition cond) {
    switch (cond) {
    case IR::Condition::False:
        return Imm1(false);
    case IR::Condition::True:
        return Imm1(true);
    case IR::Condition::Scc0:
        return LogicalNot(GetScc());
    case IR::Condition::Scc1:
        return GetScc();
    case IR::Condition::Vccz:
        return LogicalNot(Condition(IR::Condition::Vccnz));
    case IR::Condition::Vccnz: {
        // The current lane's bit of the mask rebuilt from its two halves.
        const U32 lo = GetVccLo();
        // The two halves are read in separate statements because C++ leaves the order of function
        // arguments open; this keeps the emission order the same with each compiler. The low half
        // goes first in the pair, as PackUint2x32 puts the first component in the low 32 bits.
        const U32 hi = GetVccHi();
        return InverseBallot(PackUint2x32(CompositeConstruct(lo, hi)));
    }
    case IR::Condition::Execz:
        return LogicalNot(GetExec());
    case IR::Condition::Execnz:
        return GetExec();
    }
    UNREACHABLE_MSG("");
}

U1 IREmitter::LogicalNot(const U1& value) {
    return U1{Emit(Opcode::LogicalNot, {value})};
}

U1 IREmitter::InverseBallot(const U64& mask) {
    return U1{Emit(Opcode::InverseBallot, {mask})};
}

U64 IREmitter::PackUint2x32(const Value& vector) {
    return U64{Emit(Opcode::PackUint2x32, {vector})};
}

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2) {
    // Taken once, as both the type comparison and the default case below report with it.
    const Location location = Location::current();
    CheckSame(e1, e2, location);
    switch (e1.Type()) {
    case Type::U32:
        return Emit(Opcode::CompositeConstructU32x2, {e1, e2});
    case Type::F32:
        return Emit(Opcode::CompositeConstructF32x2, {e1, e2});
    // Only this two-element form accepts vectors: two U32x2 values form a U32x2x2. The three- and
    // four-element forms take U32 or F32 scalars.
    case Type::U32x2:
        return Emit(Opcode::CompositeConstructU32x2x2, {e1, e2});
    case Type::F32x2:
        return Emit(Opcode::CompositeConstructF32x2x2, {e1, e2});
    default:
        ThrowInvalidType(e1.Type(), location);
    }
}

// Program markers and barriers

void IREmitter::Prologue() {
    // The Value that Emit returns is dropped here and in the other void methods; the instruction
    // itself stays linked in the block.
    Emit(Opcode::Prologue);
}

void IREmitter::Epilogue() {
    Emit(Opcode::Epilogue);
}

void IREmitter::Discard() {
    Emit(Opcode::Discard);
}

// The condition is an operand of its own opcode, so a conditional discard needs no branch and the
// block goes on after it.
void IREmitter::Discard(const U1& condition) {
    Emit(Opcode::DiscardCond, {condition});
}

void IREmitter::Barrier() {
    Emit(Opcode::Barrier);
}

void IREmitter::WorkgroupMemoryBarrier() {
    Emit(Opcode::WorkgroupMemoryBarrier);
}

void IREmitter::DeviceMemoryBarrier() {
    Emit(Opcode::DeviceMemoryBarrier);
}

// User data, registers, flags and goto variables

U32 IREmitter::GetUserData(IR::ScalarReg reg) {
    // Checked before the register becomes an operand, since the enum type itself does not limit
    // the number to the existing registers.
    ASSERT(static_cast<u32>(reg) < NumScalarRegs);
    return U32{Emit(Opcode::GetUserData, {Value{reg}})};
}

template <>
U32 IREmitter::GetScalarReg<U32>(IR::ScalarReg reg) {
    ASSERT(static_cast<u32>(reg) < NumScalarRegs);
    return U32{Emit(Opcode::GetScalarRegister, {Value{reg}})};
}

// Register reads are emitted as U32 and reinterpreted afterwards, so a register has one word type
// whichever way it is used. The range assertion is in the U32 form that this calls.
template <>
F32 IREmitter::GetScalarReg<F32>(IR::ScalarReg reg) {
    return BitCast<F32>(GetScalarReg<U32>(reg));
}

template <>
U32 IREmitter::GetVectorReg<U32>(IR::VectorReg reg) {
    ASSERT(static_cast<u32>(reg) < NumVectorRegs);
    return U32{Emit(Opcode::GetVectorRegister, {Value{reg}})};
}

// Same scheme as the scalar form: one GetVectorRegister, then one BitCastF32U32.
template <>
F32 IREmitter::GetVectorReg<F32>(IR::VectorReg reg) {
    return BitCast<F32>(GetVectorReg<U32>(reg));
}

void IREmitter::SetScalarReg(IR::ScalarReg reg, const U32F32& value) {
    ASSERT(static_cast<u32>(reg) < NumScalarRegs);
    // An F32 is turned into its bits first, so the stored operand is a U32, matching what the
    // register reads yield. Writing 1.0f stores the word 0x3F800000.
    const U32 word = value.Type() == Type::F32 ? BitCast<U32>(F32{value}) : U32{value};
    Emit(Opcode::SetScalarRegister, {Value{reg}, word});
}

void IREmitter::SetVectorReg(IR::VectorReg reg, const U32F32& value) {
    ASSERT(static_cast<u32>(reg) < NumVectorRegs);
    // As for scalar registers, the write holds a U32 word; a value that already is one costs no
    // extra instruction.
    const U32 word = value.Type() == Type::F32 ? BitCast<U32>(F32{value}) : U32{value};
    Emit(Opcode::SetVectorRegister, {Value{reg}, word});
}

// Virtual registers are read and written as a plain Value, without the word conversion or the
// range assertion that the scalar and vector registers get. The caller has to treat the result as
// the type that was stored.
Value IREmitter::GetVirtualReg(IR::VirtualReg reg) {
    return Emit(Opcode::GetVirtualRegister, {Value{reg}});
}

void IREmitter::SetVirtualReg(IR::VirtualReg reg, const Value& value) {
    Emit(Opcode::SetVirtualRegister, {Value{reg}, value});
}

// The variable is named by an immediate number, not by a register operand, so the reader and the
// writer are matched by equal id values alone.
U1 IREmitter::GetGotoVariable(u32 id) {
    return U1{Emit(Opcode::GetGotoVariable, {Imm32(id)})};
}

void IREmitter::SetGotoVariable(u32 id, const U1& value) {
    Emit(Opcode::SetGotoVariable, {Imm32(id), value});
}

// This read and those of exec, the two vcc halves and m0 are among the opcodes IsRegisterRead
// lists. The block therefore takes them from its read pool, and they stand for a value only until
// SSA construction replaces them.
U1 IREmitter::GetScc() {
    return U1{Emit(Opcode::GetScc)};
}

U1 IREmitter::GetExec() {
    return U1{Emit(Opcode::GetExec)};
}

U32 IREmitter::GetVccLo() {
    return U32{Emit(Opcode::GetVccLo)};
}

U32 IREmitter::GetVccHi() {
    return U32{Emit(Opcode::GetVccHi)};
}

U32 IREmitter::GetM0() {
    return U32{Emit(Opcode::GetM0)};
}

void IREmitter::SetScc(const U1& value) {
    Emit(Opcode::SetScc, {value});
}

void IREmitter::SetExec(const U1& value) {
    Emit(Opcode::SetExec, {value});
}

void IREmitter::SetVccLo(const U32& value) {
    Emit(Opcode::SetVccLo, {value});
}

void IREmitter::SetVccHi(const U32& value) {
    Emit(Opcode::SetVccHi, {value});
}

void IREmitter::SetM0(const U32& value) {
    Emit(Opcode::SetM0, {value});
}

// Attributes, patch constants and tessellation data

F32 IREmitter::GetAttribute(IR::Attribute attribute, u32 comp, u32 index) {
    // The component and the index are host-side numbers and become immediate operands, so they are
    // fixed when the shader is translated. Neither is range-checked here.
    return F32{Emit(Opcode::GetAttribute, {Value{attribute}, Imm32(comp), Imm32(index)})};
}

// The three attribute getters differ in opcode and result type, and only the F32 form has an index
// operand. A caller picks the form by the type it needs; no conversion is emitted.
U1 IREmitter::GetAttributeU1(IR::Attribute attribute, u32 comp) {
    return U1{Emit(Opcode::GetAttributeU1, {Value{attribute}, Imm32(comp)})};
}

U32 IREmitter::GetAttributeU32(IR::Attribute attribute, u32 comp) {
    return U32{Emit(Opcode::GetAttributeU32, {Value{attribute}, Imm32(comp)})};
}

void IREmitter::SetAttribute(IR::Attribute attribute, const F32& value, u32 comp) {
    Emit(Opcode::SetAttribute, {Value{attribute}, value, Imm32(comp)});
}

F32 IREmitter::GetPatch(IR::Patch patch) {
    return F32{Emit(Opcode::GetPatch, {Value{patch}})};
}

void IREmitter::SetPatch(IR::Patch patch, const F32& value) {
    Emit(Opcode::SetPatch, {Value{patch}, value});
}

F32 IREmitter::GetTessGenericAttribute(const U32& a, const U32& b, const U32& c) {
    return F32{Emit(Opcode::GetTessGenericAttribute, {a, b, c})};
}

F32 IREmitter::ReadTcsGenericOuputAttribute(const U32& a, const U32& b, const U32& c) {
    return F32{Emit(Opcode::ReadTcsGenericOuputAttribute, {a, b, c})};
}

// The value comes first in the operand list, ahead of the two U32 operands, unlike SetAttribute
// and SetPatch, where the destination comes first.
void IREmitter::SetTcsGenericAttribute(const F32& value, const U32& a, const U32& b) {
    Emit(Opcode::SetTcsGenericAttribute, {value, a, b});
}

U32 IREmitter::GetPcLo(const U32& value) {
    return U32{Emit(Opcode::GetPcLo, {value})};
}

// Shared memory

Value IREmitter::LoadShared(int bit_size, bool is_signed, const U32& address, bool is_gds) {
    // The size picks the opcode, and the plain Value return type leaves it to the caller to treat
    // the result accordingly. Sizes other than 16, 32 and 64, 8 included, stop.
    switch (bit_size) {
    case 16:
        return Emit(Opcode::LoadSharedU16, {address}, GdsFlag(is_gds));
    case 32:
        return Emit(Opcode::LoadSharedU32, {address}, GdsFlag(is_gds));
    case 64:
        return Emit(Opcode::LoadSharedU64, {address}, GdsFlag(is_gds));
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

// The parameters name the value first, but the instruction has the address first, like the shared
// loads and atomics. Passes that look for the address can therefore use operand 0 throughout.
void IREmitter::WriteShared(int bit_size, const Value& value, const U32& address, bool is_gds) {
    switch (bit_size) {
    case 16:
        Emit(Opcode::WriteSharedU16, {address, value}, GdsFlag(is_gds));
        break;
    case 32:
        Emit(Opcode::WriteSharedU32, {address, value}, GdsFlag(is_gds));
        break;
    case 64:
        Emit(Opcode::WriteSharedU64, {address, value}, GdsFlag(is_gds));
        break;
    default:
        UNREACHABLE_MSG("Invalid bit size {}", bit_size);
    }
}

// The width of the operation is the type of data: U64 data gives SharedAtomicIAdd64. The address
// is a U32 in either case, and the result has the type family of data.
U32U64 IREmitter::SharedAtomicIAdd(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = PickInt(data, {Opcode::SharedAtomicIAdd32, Opcode::SharedAtomicIAdd64},
                              Location::current());
    return U32U64{Emit(op, {address, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicISub(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op = PickInt(data, {Opcode::SharedAtomicISub32, Opcode::SharedAtomicISub64},
                              Location::current());
    return U32U64{Emit(op, {address, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicIMin(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // Two choices in a row: signedness picks the opcode pair, then the type of data picks within
    // it. Signed with U64 data gives SharedAtomicSMin64. The sign must be told by the caller, as
    // U32 and U64 do not carry one.
    const Widths ops = is_signed ? Widths{Opcode::SharedAtomicSMin32, Opcode::SharedAtomicSMin64}
                                 : Widths{Opcode::SharedAtomicUMin32, Opcode::SharedAtomicUMin64};
    return U32U64{Emit(PickInt(data, ops, Location::current()), {address, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicIMax(const U32& address, const U32U64& data, bool is_signed,
                                   bool is_gds) {
    // The signedness matters for words with the top bit set: 0xFFFFFFFF against 1 is the larger
    // one unsigned, but the smaller one signed.
    const Widths ops = is_signed ? Widths{Opcode::SharedAtomicSMax32, Opcode::SharedAtomicSMax64}
                                 : Widths{Opcode::SharedAtomicUMax32, Opcode::SharedAtomicUMax64};
    return U32U64{Emit(PickInt(data, ops, Location::current()), {address, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicAnd(const U32& address, const U32U64& data, bool is_gds) {
    // Bitwise operations give the same bits for signed and unsigned operands, so And, Or and Xor
    // need only the choice of width.
    const Opcode op =
        PickInt(data, {Opcode::SharedAtomicAnd32, Opcode::SharedAtomicAnd64}, Location::current());
    return U32U64{Emit(op, {address, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicOr(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op =
        PickInt(data, {Opcode::SharedAtomicOr32, Opcode::SharedAtomicOr64}, Location::current());
    return U32U64{Emit(op, {address, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicXor(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op =
        PickInt(data, {Opcode::SharedAtomicXor32, Opcode::SharedAtomicXor64}, Location::current());
    return U32U64{Emit(op, {address, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicSwap(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op =
        PickInt(data, {Opcode::SharedAtomicSwap32, Opcode::SharedAtomicSwap64}, Location::current());
    return U32U64{Emit(op, {address, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicRSub(const U32& address, const U32U64& data, bool is_gds) {
    const Opcode op =
        PickInt(data, {Opcode::SharedAtomicRSub32, Opcode::SharedAtomicRSub64}, Location::current());
    return U32U64{Emit(op, {address, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicMskOr(const U32& address, const U32U64& mask, const U32U64& data,
                                    bool is_gds) {
    // The width is taken from data alone, so the caller has to give mask the same type. The mask
    // precedes the data in the operand list.
    const Opcode op = PickInt(data, {Opcode::SharedAtomicMskOr32, Opcode::SharedAtomicMskOr64},
                              Location::current());
    return U32U64{Emit(op, {address, mask, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicCmpSwap(const U32& address, const U32U64& compare, const U32U64& data,
                                      bool is_gds) {
    // The compare value comes before the new value, and it picks the width. The buffer and image
    // forms have the two the other way round, value first and cmp_value last, so operands cannot
    // be carried over by position.
    const Opcode op =
        PickInt(compare, {Opcode::SharedAtomicCmpSwap32, Opcode::SharedAtomicCmpSwap64},
                Location::current());
    return U32U64{Emit(op, {address, compare, data}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicInc(const U32& address, const U32U64& limit, bool is_gds) {
    // The operand that picks the width is the limit; no step is passed to the instruction. The
    // same holds for the decrement.
    const Opcode op =
        PickInt(limit, {Opcode::SharedAtomicInc32, Opcode::SharedAtomicInc64}, Location::current());
    return U32U64{Emit(op, {address, limit}, GdsFlag(is_gds))};
}

U32U64 IREmitter::SharedAtomicDec(const U32& address, const U32U64& limit, bool is_gds) {
    const Opcode op =
        PickInt(limit, {Opcode::SharedAtomicDec32, Opcode::SharedAtomicDec64}, Location::current());
    return U32U64{Emit(op, {address, limit}, GdsFlag(is_gds))};
}

// Constant and buffer memory

U32 IREmitter::ReadConst(const Value& base, const U32& offset) {
    // No flags are given here. DumpBlock prints the flags of this opcode, so what it shows there
    // was set on the instruction elsewhere.
    return U32{Emit(Opcode::ReadConst, {base, offset})};
}

U32 IREmitter::ReadConstBuffer(const Value& handle, const U32& index, BufferInstInfo info) {
    // All 64 bits of the info become the flags. DumpBlock reads bit 24 and bits 48 to 63 back from
    // them, so a change to the layout of BufferInstInfo has to be followed there.
    return U32{Emit(Opcode::ReadConstBuffer, {handle, index}, Raw(info))};
}

U8 IREmitter::LoadBufferU8(const Value& handle, const Value& address, BufferInstInfo info) {
    return U8{Emit(Opcode::LoadBufferU8, {handle, address}, Raw(info))};
}

U16 IREmitter::LoadBufferU16(const Value& handle, const Value& address, BufferInstInfo info) {
    return U16{Emit(Opcode::LoadBufferU16, {handle, address}, Raw(info))};
}

Value IREmitter::LoadBufferU32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    // Ordered by dword count, because ByDwords indexes it with the count less one. Three dwords
    // give LoadBufferU32x3; a count outside 1 to 4 stops in the name of this method.
    static constexpr std::array kOps = {Opcode::LoadBufferU32, Opcode::LoadBufferU32x2,
                                        Opcode::LoadBufferU32x3, Opcode::LoadBufferU32x4};
    return Emit(ByDwords(kOps, num_dwords, Location::current()), {handle, address}, Raw(info));
}

U64 IREmitter::LoadBufferU64(const Value& handle, const Value& address, BufferInstInfo info) {
    // One U64 result rather than a pair of words, so it is no entry of the dword table above.
    return U64{Emit(Opcode::LoadBufferU64, {handle, address}, Raw(info))};
}

Value IREmitter::LoadBufferF32(int num_dwords, const Value& handle, const Value& address,
                               BufferInstInfo info) {
    // A separate table from the U32 loads: the same counts apply, but the results are typed F32,
    // so no bit cast is needed after the load.
    static constexpr std::array kOps = {Opcode::LoadBufferF32, Opcode::LoadBufferF32x2,
                                        Opcode::LoadBufferF32x3, Opcode::LoadBufferF32x4};
    return Emit(ByDwords(kOps, num_dwords, Location::current()), {handle, address}, Raw(info));
}

Value IREmitter::LoadBufferFormat(const Value& handle, const Value& address, BufferInstInfo info) {
    // There is one opcode whatever the buffer's format is, and no component count is passed.
    return Emit(Opcode::LoadBufferFormatF32, {handle, address}, Raw(info));
}

void IREmitter::StoreBufferU8(const Value& handle, const Value& address, const U8& data,
                              BufferInstInfo info) {
    Emit(Opcode::StoreBufferU8, {handle, address, data}, Raw(info));
}

void IREmitter::StoreBufferU16(const Value& handle, const Value& address, const U16& data,
                               BufferInstInfo info) {
    Emit(Opcode::StoreBufferU16, {handle, address, data}, Raw(info));
}

void IREmitter::StoreBufferU32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    static constexpr std::array kOps = {Opcode::StoreBufferU32, Opcode::StoreBufferU32x2,
                                        Opcode::StoreBufferU32x3, Opcode::StoreBufferU32x4};
    // Only num_dwords selects the opcode. The type of data is not compared with it here, so the
    // caller has to pass a value with that many U32 components.
    Emit(ByDwords(kOps, num_dwords, Location::current()), {handle, address, data}, Raw(info));
}

void IREmitter::StoreBufferU64(const Value& handle, const Value& address, const U64& data,
                               BufferInstInfo info) {
    Emit(Opcode::StoreBufferU64, {handle, address, data}, Raw(info));
}

void IREmitter::StoreBufferF32(int num_dwords, const Value& handle, const Value& address,
                               const Value& data, BufferInstInfo info) {
    static constexpr std::array kOps = {Opcode::StoreBufferF32, Opcode::StoreBufferF32x2,
                                        Opcode::StoreBufferF32x3, Opcode::StoreBufferF32x4};
    // As with the U32 stores, the caller keeps num_dwords and the number of components in data
    // equal; data is expected as F32 here.
    Emit(ByDwords(kOps, num_dwords, Location::current()), {handle, address, data}, Raw(info));
}

void IREmitter::StoreBufferFormat(const Value& handle, const Value& address, const Value& data,
                                  BufferInstInfo info) {
    Emit(Opcode::StoreBufferFormatF32, {handle, address, data}, Raw(info));
}

Value IREmitter::BufferAtomicIAdd(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    // The value is a plain Value, so PickInt is also the type check: an F32 stops here instead of
    // reaching an integer opcode.
    const Opcode op = PickInt(value, {Opcode::BufferAtomicIAdd32, Opcode::BufferAtomicIAdd64},
                              Location::current());
    return Emit(op, {handle, address, value}, Raw(info));
}

Value IREmitter::BufferAtomicISub(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    // There is no 64-bit subtraction opcode; adding the two's complement
    // negation leaves the same memory and returns the same old value.
    const Location location = Location::current();
    switch (value.Type()) {
    case Type::U32:
        return Emit(Opcode::BufferAtomicISub32, {handle, address, value}, Raw(info));
    case Type::U64:
        // With 10 in memory and a value of 3, this adds 2^64 - 3, which wraps around to 7 and
        // returns the old 10. The negation is an operand, so its instruction is emitted ahead of
        // the atomic.
        return Emit(Opcode::BufferAtomicIAdd64, {handle, address, INeg(U64{value})}, Raw(info));
    default:
        ThrowInvalidType(value.Type(), location);
    }
}

Value IREmitter::BufferAtomicIMin(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    // As in the shared-memory form, the sign chooses the pair and the operand type the width.
    const Widths ops = is_signed ? Widths{Opcode::BufferAtomicSMin32, Opcode::BufferAtomicSMin64}
                                 : Widths{Opcode::BufferAtomicUMin32, Opcode::BufferAtomicUMin64};
    return Emit(PickInt(value, ops, Location::current()), {handle, address, value}, Raw(info));
}

Value IREmitter::BufferAtomicIMax(const Value& handle, const Value& address, const Value& value,
                                  bool is_signed, BufferInstInfo info) {
    const Widths ops = is_signed ? Widths{Opcode::BufferAtomicSMax32, Opcode::BufferAtomicSMax64}
                                 : Widths{Opcode::BufferAtomicUMax32, Opcode::BufferAtomicUMax64};
    return Emit(PickInt(value, ops, Location::current()), {handle, address, value}, Raw(info));
}

Value IREmitter::BufferAtomicFMin(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    // The test is for U64, so 64-bit floats are expected as their bit pattern. Every other type
    // takes the 32-bit opcode, without a report from PickInt or PickFloat.
    const Opcode op =
        value.Type() == Type::U64 ? Opcode::BufferAtomicFMin64 : Opcode::BufferAtomicFMin32;
    return Emit(op, {handle, address, value}, Raw(info));
}

Value IREmitter::BufferAtomicFMax(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    // Same rule as the minimum: a U64 operand selects the 64-bit opcode and anything else the
    // 32-bit one.
    const Opcode op =
        value.Type() == Type::U64 ? Opcode::BufferAtomicFMax64 : Opcode::BufferAtomicFMax32;
    return Emit(op, {handle, address, value}, Raw(info));
}

Value IREmitter::BufferAtomicInc(const Value& handle, const Value& address, const Value& limit,
                                 BufferInstInfo info) {
    // The limit supplies the width, since it is the only data operand.
    const Opcode op = PickInt(limit, {Opcode::BufferAtomicInc32, Opcode::BufferAtomicInc64},
                              Location::current());
    return Emit(op, {handle, address, limit}, Raw(info));
}

Value IREmitter::BufferAtomicDec(const Value& handle, const Value& address, const Value& limit,
                                 BufferInstInfo info) {
    const Opcode op = PickInt(limit, {Opcode::BufferAtomicDec32, Opcode::BufferAtomicDec64},
                              Location::current());
    return Emit(op, {handle, address, limit}, Raw(info));
}

Value IREmitter::BufferAtomicAnd(const Value& handle, const Value& address, const Value& value,
                                 BufferInstInfo info) {
    const Opcode op =
        PickInt(value, {Opcode::BufferAtomicAnd32, Opcode::BufferAtomicAnd64}, Location::current());
    return Emit(op, {handle, address, value}, Raw(info));
}

Value IREmitter::BufferAtomicOr(const Value& handle, const Value& address, const Value& value,
                                BufferInstInfo info) {
    const Opcode op =
        PickInt(value, {Opcode::BufferAtomicOr32, Opcode::BufferAtomicOr64}, Location::current());
    return Emit(op, {handle, address, value}, Raw(info));
}

Value IREmitter::BufferAtomicXor(const Value& handle, const Value& address, const Value& value,
                                 BufferInstInfo info) {
    const Opcode op =
        PickInt(value, {Opcode::BufferAtomicXor32, Opcode::BufferAtomicXor64}, Location::current());
    return Emit(op, {handle, address, value}, Raw(info));
}

Value IREmitter::BufferAtomicSwap(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    const Opcode op = PickInt(value, {Opcode::BufferAtomicSwap32, Opcode::BufferAtomicSwap64},
                              Location::current());
    return Emit(op, {handle, address, value}, Raw(info));
}

Value IREmitter::BufferAtomicCmpSwap(const Value& handle, const Value& address, const Value& value,
                                     const Value& cmp_value, BufferInstInfo info) {
    // The width comes from the new value; cmp_value is the last operand and is not compared in
    // type, so the caller gives both the same one.
    const Opcode op = PickInt(value, {Opcode::BufferAtomicCmpSwap32, Opcode::BufferAtomicCmpSwap64},
                              Location::current());
    return Emit(op, {handle, address, value, cmp_value}, Raw(info));
}

Value IREmitter::BufferAtomicRSub(const Value& handle, const Value& address, const Value& value,
                                  BufferInstInfo info) {
    const Opcode op = PickInt(value, {Opcode::BufferAtomicRSub32, Opcode::BufferAtomicRSub64},
                              Location::current());
    return Emit(op, {handle, address, value}, Raw(info));
}

Value IREmitter::BufferAtomicMskOr(const Value& handle, const Value& address, const Value& mask,
                                   const Value& value, BufferInstInfo info) {
    // The mask stands before the value, as in the shared-memory form, but the value decides the
    // width.
    const Opcode op = PickInt(value, {Opcode::BufferAtomicMskOr32, Opcode::BufferAtomicMskOr64},
                              Location::current());
    return Emit(op, {handle, address, mask, value}, Raw(info));
}

Value IREmitter::BufferAtomicFCmpSwap(const Value& handle, const Value& address, const Value& value,
                                      const Value& cmp_value, BufferInstInfo info) {
    // Exists in 32 bits only, so there is no dispatch and no look at the type of the operands.
    return Emit(Opcode::BufferAtomicFCmpSwap32, {handle, address, value, cmp_value}, Raw(info));
}

// Append and consume counters, lanes and ballots

U32 IREmitter::DataAppend(const U32& counter) {
    // The lane's exec bit is read at this point and passed as an operand. The instruction thus
    // depends on the exec value in force here, and SSA construction can replace that read like any
    // other.
    const U1 exec = GetExec();
    return U32{Emit(Opcode::DataAppend, {counter, exec})};
}

U32 IREmitter::DataConsume(const U32& counter) {
    const U1 exec = GetExec();
    return U32{Emit(Opcode::DataConsume, {counter, exec})};
}

U32 IREmitter::LaneId() {
    return U32{Emit(Opcode::LaneId)};
}

U32 IREmitter::WarpId() {
    return U32{Emit(Opcode::WarpId)};
}

// This and the lane methods below take and return U32 words. An F32 has to go through BitCast
// before and after.
U32 IREmitter::QuadBroadcast(const U32& value, const U32& id) {
    return U32{Emit(Opcode::QuadBroadcast, {value, id})};
}

U32 IREmitter::Shuffle(const U32& value, const U32& index) {
    return U32{Emit(Opcode::Shuffle, {value, index})};
}

U32 IREmitter::ShuffleXor(const U32& value, const U32& mask) {
    return U32{Emit(Opcode::ShuffleXor, {value, mask})};
}

U32 IREmitter::ReadLane(const U32& value, const U32& lane) {
    return U32{Emit(Opcode::ReadLane, {value, lane})};
}

U32 IREmitter::ReadFirstLane(const U32& value) {
    return U32{Emit(Opcode::ReadFirstLane, {value})};
}

// The result is a new word, not a change to the one passed in: value supplies the lanes that are
// not written, so the caller must go on with the returned U32.
U32 IREmitter::WriteLane(const U32& value, const U32& write_value, const U32& lane) {
    return U32{Emit(Opcode::WriteLane, {value, write_value, lane})};
}

// Gathers one bit per lane into a 64-bit mask. InverseBallot goes the other way and gives a lane
// its own bit back, which is how Condition tests vcc.
U64 IREmitter::Ballot(const U1& bit) {
    return U64{Emit(Opcode::Ballot, {bit})};
}

U32 IREmitter::BallotFindLsb(const U64& mask) {
    return U32{Emit(Opcode::BallotFindLsb, {mask})};
}

// Returns a single boolean for the group where Ballot returns the mask, for callers that need only
// to know whether a lane has the bit set.
U1 IREmitter::GroupAny(const U1& bit) {
    return U1{Emit(Opcode::GroupAny, {bit})};
}

// Floating-point arithmetic

F32F64 IREmitter::FPAdd(const F32F64& a, const F32F64& b) {
    // FloatOp runs before Emit, as its result is Emit's argument. A type error therefore stops
    // before anything is inserted into the block.
    return F32F64{
        Emit(FloatOp(a, b, {Opcode::FPAdd32, Opcode::FPAdd64}, Location::current()), {a, b})};
}

F32F64 IREmitter::FPSub(const F32F64& a, const F32F64& b) {
    // Only F32 is accepted: two F64 operands agree with each other but have no opcode, so they are
    // reported as an invalid type. A 64-bit difference can be formed from FPNeg and FPAdd, which
    // both have F64 opcodes.
    return F32F64{Emit(FloatOp(a, b, {Opcode::FPSub32}, Location::current()), {a, b})};
}

F32F64 IREmitter::FPMul(const F32F64& a, const F32F64& b) {
    return F32F64{
        Emit(FloatOp(a, b, {Opcode::FPMul32, Opcode::FPMul64}, Location::current()), {a, b})};
}

F32F64 IREmitter::FPDiv(const F32F64& a, const F32F64& b) {
    return F32F64{
        Emit(FloatOp(a, b, {Opcode::FPDiv32, Opcode::FPDiv64}, Location::current()), {a, b})};
}

F32F64 IREmitter::FPMax(const F32F64& a, const F32F64& b) {
    return F32F64{
        Emit(FloatOp(a, b, {Opcode::FPMax32, Opcode::FPMax64}, Location::current()), {a, b})};
}

F32F64 IREmitter::FPMin(const F32F64& a, const F32F64& b) {
    return F32F64{
        Emit(FloatOp(a, b, {Opcode::FPMin32, Opcode::FPMin64}, Location::current()), {a, b})};
}

F32F64 IREmitter::FPFma(const F32F64& a, const F32F64& b, const F32F64& c) {
    // All three operands must share one type; an F32 factor is not widened to go with F64
    // operands.
    return F32F64{
        Emit(FloatOp(a, b, c, {Opcode::FPFma32, Opcode::FPFma64}, Location::current()), {a, b, c})};
}

F32F64 IREmitter::FPClamp(const F32F64& value, const F32F64& min_value, const F32F64& max_value) {
    // The value and both bounds must have one type. The operand order is value, lower bound, upper
    // bound, and whether the bounds are in order is not tested here.
    const Opcode op = FloatOp(value, min_value, max_value, {Opcode::FPClamp32, Opcode::FPClamp64},
                              Location::current());
    return F32F64{Emit(op, {value, min_value, max_value})};
}

F32F64 IREmitter::FPAbs(const F32F64& value) {
    return F32F64{
        Emit(PickFloat(value, {Opcode::FPAbs32, Opcode::FPAbs64}, Location::current()), {value})};
}

F32F64 IREmitter::FPNeg(const F32F64& value) {
    return F32F64{
        Emit(PickFloat(value, {Opcode::FPNeg32, Opcode::FPNeg64}, Location::current()), {value})};
}

// The absolute value must be taken before the negation: -3 becomes 3 and then -3, while the
// reverse order would end at 3 and lose the sign. With neither flag set, the value comes back and
// nothing is emitted.
F32F64 IREmitter::FPAbsNeg(const F32F64& value, bool abs, bool neg) {
    F32F64 result = value;
    if (abs) {
        result = FPAbs(result);
    }
    if (neg) {
        result = FPNeg(result);
    }
    return result;
}

F32F64 IREmitter::FPRecip(const F32F64& value) {
    return F32F64{Emit(
        PickFloat(value, {Opcode::FPRecip32, Opcode::FPRecip64}, Location::current()), {value})};
}

F32F64 IREmitter::FPRecipSqrt(const F32F64& value) {
    return F32F64{
        Emit(PickFloat(value, {Opcode::FPRecipSqrt32, Opcode::FPRecipSqrt64}, Location::current()),
             {value})};
}

F32F64 IREmitter::FPSaturate(const F32F64& value) {
    // A dedicated opcode rather than FPClamp, so no operands for the bounds are needed.
    return F32F64{
        Emit(PickFloat(value, {Opcode::FPSaturate32, Opcode::FPSaturate64}, Location::current()),
             {value})};
}

// Together with floor, ceil and trunc below this covers four ways of rounding that differ on ties
// and negative values. For -2.5 they give -2 here, -3 with floor, -2 with ceil and -2 with trunc.
F32F64 IREmitter::FPRoundEven(const F32F64& value) {
    return F32F64{
        Emit(PickFloat(value, {Opcode::FPRoundEven32, Opcode::FPRoundEven64}, Location::current()),
             {value})};
}

F32F64 IREmitter::FPFloor(const F32F64& value) {
    return F32F64{Emit(
        PickFloat(value, {Opcode::FPFloor32, Opcode::FPFloor64}, Location::current()), {value})};
}

F32F64 IREmitter::FPCeil(const F32F64& value) {
    return F32F64{
        Emit(PickFloat(value, {Opcode::FPCeil32, Opcode::FPCeil64}, Location::current()), {value})};
}

F32F64 IREmitter::FPTrunc(const F32F64& value) {
    return F32F64{Emit(
        PickFloat(value, {Opcode::FPTrunc32, Opcode::FPTrunc64}, Location::current()), {value})};
}

F32F64 IREmitter::FPFract(const F32F64& value) {
    return F32F64{Emit(
        PickFloat(value, {Opcode::FPFract32, Opcode::FPFract64}, Location::current()), {value})};
}

// This and FPFrexpExp split a float into two results, each with its own instruction, so a caller
// that needs both calls both on the same value.
F32F64 IREmitter::FPFrexpSig(const F32F64& value) {
    return F32F64{
        Emit(PickFloat(value, {Opcode::FPFrexpSig32, Opcode::FPFrexpSig64}, Location::current()),
             {value})};
}

U32 IREmitter::FPFrexpExp(const F32F64& value) {
    // The exponent is a U32 for F64 input too; only the opcode follows the width of the value.
    return U32{
        Emit(PickFloat(value, {Opcode::FPFrexpExp32, Opcode::FPFrexpExp64}, Location::current()),
             {value})};
}

U1 IREmitter::FPIsNan(const F32F64& value) {
    // The result is a U1 whatever the operand's width. FPOrdered and FPUnordered are built on this
    // method.
    return U1{Emit(PickFloat(value, {Opcode::FPIsNan32, Opcode::FPIsNan64}, Location::current()),
                   {value})};
}

U1 IREmitter::FPIsInf(const F32F64& value) {
    return U1{Emit(PickFloat(value, {Opcode::FPIsInf32, Opcode::FPIsInf64}, Location::current()),
                   {value})};
}

// From here to FPCmpClass32 the parameters are F32 by type, so the opcode is fixed and no type
// dispatch is needed.
F32 IREmitter::FPSqrt(const F32& value) {
    return F32{Emit(Opcode::FPSqrt, {value})};
}

F32 IREmitter::FPSin(const F32& value) {
    return F32{Emit(Opcode::FPSin, {value})};
}

F32 IREmitter::FPCos(const F32& value) {
    return F32{Emit(Opcode::FPCos, {value})};
}

F32 IREmitter::FPExp2(const F32& value) {
    return F32{Emit(Opcode::FPExp2, {value})};
}

F32 IREmitter::FPLog2(const F32& value) {
    return F32{Emit(Opcode::FPLog2, {value})};
}

F32 IREmitter::FPPow(const F32& x, const F32& y) {
    return F32{Emit(Opcode::FPPow, {x, y})};
}

// The exponent is an integer word, not a float: 1.5 with exponent 3 gives 1.5 * 8 = 12.
F32 IREmitter::FPLdexp(const F32& value, const U32& exponent) {
    return F32{Emit(Opcode::FPLdexp, {value, exponent})};
}

U1 IREmitter::FPCmpClass32(const F32& value, const U32& op) {
    return U1{Emit(Opcode::FPCmpClass32, {value, op})};
}

F32 IREmitter::FPMinTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    // The parameters admit F64, but only a 32-bit opcode exists, so three F64 operands stop as an
    // invalid type. The same goes for the maximum and the median below.
    return F32{Emit(FloatOp(a, b, c, {Opcode::FPMinTri32}, Location::current()), {a, b, c})};
}

F32 IREmitter::FPMaxTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    return F32{Emit(FloatOp(a, b, c, {Opcode::FPMaxTri32}, Location::current()), {a, b, c})};
}

F32 IREmitter::FPMedTri(const F32F64& a, const F32F64& b, const F32F64& c) {
    return F32{Emit(FloatOp(a, b, c, {Opcode::FPMedTri32}, Location::current()), {a, b, c})};
}

// Floating-point comparisons

U1 IREmitter::FPEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    // The two pairs differ only when an operand is NaN: 1.0 against NaN is false in the ordered
    // form and true in the unordered one.
    const Widths ops = ordered ? Widths{Opcode::FPOrdEqual32, Opcode::FPOrdEqual64}
                               : Widths{Opcode::FPUnordEqual32, Opcode::FPUnordEqual64};
    return U1{Emit(FloatOp(lhs, rhs, ops, Location::current()), {lhs, rhs})};
}

U1 IREmitter::FPNotEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    // The unordered form is the one that behaves like != in C++, where NaN differs from
    // everything. The ordered form gives false as soon as an operand is NaN.
    const Widths ops = ordered ? Widths{Opcode::FPOrdNotEqual32, Opcode::FPOrdNotEqual64}
                               : Widths{Opcode::FPUnordNotEqual32, Opcode::FPUnordNotEqual64};
    return U1{Emit(FloatOp(lhs, rhs, ops, Location::current()), {lhs, rhs})};
}

U1 IREmitter::FPLessThan(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    // Because of NaN, the negation of an ordered comparison is the opposite unordered one: not (a
    // < b) ordered equals a >= b unordered. Code that inverts a comparison has to flip this flag
    // as well.
    const Widths ops = ordered ? Widths{Opcode::FPOrdLessThan32, Opcode::FPOrdLessThan64}
                               : Widths{Opcode::FPUnordLessThan32, Opcode::FPUnordLessThan64};
    return U1{Emit(FloatOp(lhs, rhs, ops, Location::current()), {lhs, rhs})};
}

U1 IREmitter::FPGreaterThan(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    const Widths ops = ordered ? Widths{Opcode::FPOrdGreaterThan32, Opcode::FPOrdGreaterThan64}
                               : Widths{Opcode::FPUnordGreaterThan32, Opcode::FPUnordGreaterThan64};
    return U1{Emit(FloatOp(lhs, rhs, ops, Location::current()), {lhs, rhs})};
}

U1 IREmitter::FPLessThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    const Widths ops = ordered
                           ? Widths{Opcode::FPOrdLessThanEqual32, Opcode::FPOrdLessThanEqual64}
                           : Widths{Opcode::FPUnordLessThanEqual32, Opcode::FPUnordLessThanEqual64};
    return U1{Emit(FloatOp(lhs, rhs, ops, Location::current()), {lhs, rhs})};
}

U1 IREmitter::FPGreaterThanEqual(const F32F64& lhs, const F32F64& rhs, bool ordered) {
    // The ordered flag picks the pair and FloatOp the width, as in the other comparisons; operands
    // keep their order, so lhs is operand 0.
    const Widths ops =
        ordered ? Widths{Opcode::FPOrdGreaterThanEqual32, Opcode::FPOrdGreaterThanEqual64}
                : Widths{Opcode::FPUnordGreaterThanEqual32, Opcode::FPUnordGreaterThanEqual64};
    return U1{Emit(FloatOp(lhs, rhs, ops, Location::current()), {lhs, rhs})};
}

U1 IREmitter::FPOrdered(const F32F64& lhs, const F32F64& rhs) {
    // The two FPIsNan calls below each look at one operand, so an F32 paired with an F64 would
    // pass them both. This test is what refuses the pair.
    CheckSame(lhs, rhs, Location::current());
    const U1 lhs_ordered = LogicalNot(FPIsNan(lhs));
    const U1 rhs_ordered = LogicalNot(FPIsNan(rhs));
    // True when neither operand is NaN, at the price of five instructions: two NaN tests, two
    // negations and the conjunction.
    return LogicalAnd(lhs_ordered, rhs_ordered);
}

U1 IREmitter::FPUnordered(const F32F64& lhs, const F32F64& rhs) {
    CheckSame(lhs, rhs, Location::current());
    // Each test is its own statement, which fixes the order in which the two instructions enter
    // the block; as arguments of one call their order would be open.
    const U1 lhs_nan = FPIsNan(lhs);
    const U1 rhs_nan = FPIsNan(rhs);
    return LogicalOr(lhs_nan, rhs_nan);
}

// Logic on booleans

U1 IREmitter::LogicalOr(const U1& a, const U1& b) {
    // The logical methods take U1 by type and have one opcode each, in contrast to the bitwise
    // ones further down, which work on U32 and U64 words.
    return U1{Emit(Opcode::LogicalOr, {a, b})};
}

U1 IREmitter::LogicalAnd(const U1& a, const U1& b) {
    return U1{Emit(Opcode::LogicalAnd, {a, b})};
}

U1 IREmitter::LogicalXor(const U1& a, const U1& b) {
    return U1{Emit(Opcode::LogicalXor, {a, b})};
}

// Integer arithmetic and bit operations

U32U64 IREmitter::IAdd(const U32U64& a, const U32U64& b) {
    // No sign flag is needed for sums, differences and low products: with two's complement the
    // resulting bits are the same for signed and unsigned operands.
    return U32U64{Emit(IntOp(a, b, {Opcode::IAdd32, Opcode::IAdd64}, Location::current()), {a, b})};
}

Value IREmitter::IAddCarry(const U32& a, const U32& b) {
    // Returned as a plain Value because the result is not a single U32 as in IAdd.
    return Emit(Opcode::IAddCarry32, {a, b});
}

U32U64 IREmitter::ISub(const U32U64& a, const U32U64& b) {
    return U32U64{Emit(IntOp(a, b, {Opcode::ISub32, Opcode::ISub64}, Location::current()), {a, b})};
}

U32U64 IREmitter::IMul(const U32U64& a, const U32U64& b) {
    return U32U64{Emit(IntOp(a, b, {Opcode::IMul32, Opcode::IMul64}, Location::current()), {a, b})};
}

U32 IREmitter::IMulHi(const U32& a, const U32& b, bool is_signed) {
    // Unlike the low half, the upper 32 bits of a product depend on the sign: 0xFFFFFFFF times 2
    // gives 1 unsigned, but 0xFFFFFFFF signed, as the product is then -2.
    return U32{Emit(is_signed ? Opcode::SMulHi : Opcode::UMulHi, {a, b})};
}

U32 IREmitter::IDiv(const U32& a, const U32& b, bool is_signed) {
    // The sign changes the quotient: 0xFFFFFFFE divided by 2 is 0x7FFFFFFF unsigned and
    // 0xFFFFFFFF, that is -1, signed. A zero divisor is not tested here; only 32-bit operands are
    // taken.
    return U32{Emit(is_signed ? Opcode::SDiv32 : Opcode::UDiv32, {a, b})};
}

U32 IREmitter::IMod(const U32& a, const U32& b, bool is_signed) {
    return U32{Emit(is_signed ? Opcode::SMod32 : Opcode::UMod32, {a, b})};
}

U32U64 IREmitter::INeg(const U32U64& value) {
    // Also used by BufferAtomicISub, which relies on the 64-bit form to turn a subtraction into an
    // addition.
    return U32U64{
        Emit(PickInt(value, {Opcode::INeg32, Opcode::INeg64}, Location::current()), {value})};
}

U32 IREmitter::IAbs(const U32& value) {
    return U32{Emit(Opcode::IAbs32, {value})};
}

namespace {

// A shift amount that is the immediate 0.
bool IsZeroShift(const U32& shift) {
    // The kind has to be tested first, because a shift held in an instruction has no constant that
    // U32() could read. Such a shift counts as nonzero even if it turns out to be 0 when the
    // shader runs.
    return shift.Kind() != Type::Opaque && shift.U32() == 0;
}

} // namespace

U32U64 IREmitter::ShiftLeftLogical(const U32U64& base, const U32& shift) {
    // A shift by the constant 0 returns the base unchanged, so no instruction is added. Callers
    // must not assume that the result is a new instruction.
    if (IsZeroShift(shift)) {
        return base;
    }
    // Only the base decides the width; the shift amount is a U32 even for a U64 base.
    const Opcode op = PickInt(base, {Opcode::ShiftLeftLogical32, Opcode::ShiftLeftLogical64},
                              Location::current());
    return U32U64{Emit(op, {base, shift})};
}

U32U64 IREmitter::ShiftRightLogical(const U32U64& base, const U32& shift) {
    if (IsZeroShift(shift)) {
        return base;
    }
    // Fills with zeros from the top: 0x80000000 shifted by 4 gives 0x08000000.
    const Opcode op = PickInt(base, {Opcode::ShiftRightLogical32, Opcode::ShiftRightLogical64},
                              Location::current());
    return U32U64{Emit(op, {base, shift})};
}

U32U64 IREmitter::ShiftRightArithmetic(const U32U64& base, const U32& shift) {
    if (IsZeroShift(shift)) {
        return base;
    }
    // Copies the sign bit from the top: 0x80000000 shifted by 4 gives 0xF8000000, where the
    // logical shift gives 0x08000000.
    const Opcode op =
        PickInt(base, {Opcode::ShiftRightArithmetic32, Opcode::ShiftRightArithmetic64},
                Location::current());
    return U32U64{Emit(op, {base, shift})};
}

U32U64 IREmitter::BitwiseAnd(const U32U64& a, const U32U64& b) {
    // Both operands must have the same width, so a U32 mask has to be widened with UConvert before
    // it can be applied to a U64.
    return U32U64{Emit(
        IntOp(a, b, {Opcode::BitwiseAnd32, Opcode::BitwiseAnd64}, Location::current()), {a, b})};
}

U32U64 IREmitter::BitwiseOr(const U32U64& a, const U32U64& b) {
    return U32U64{
        Emit(IntOp(a, b, {Opcode::BitwiseOr32, Opcode::BitwiseOr64}, Location::current()), {a, b})};
}

U32U64 IREmitter::BitwiseXor(const U32U64& a, const U32U64& b) {
    return U32U64{Emit(
        IntOp(a, b, {Opcode::BitwiseXor32, Opcode::BitwiseXor64}, Location::current()), {a, b})};
}

U32U64 IREmitter::BitwiseNot(const U32U64& value) {
    return U32U64{
        Emit(PickInt(value, {Opcode::BitwiseNot32, Opcode::BitwiseNot64}, Location::current()),
             {value})};
}

U32U64 IREmitter::BitFieldInsert(const U32U64& base, const U32U64& insert, const U32& offset,
                                 const U32& count) {
    // Base and insert must agree and set the width; offset and count are U32 bit positions in
    // either case. Inserting 0xAB into 0 at offset 8 with count 8 gives 0xAB00.
    const Opcode op = IntOp(base, insert, {Opcode::BitFieldInsert32, Opcode::BitFieldInsert64},
                            Location::current());
    return U32U64{Emit(op, {base, insert, offset, count})};
}

U32 IREmitter::BitFieldExtract(const U32& base, const U32& offset, const U32& count,
                               bool is_signed) {
    // The signed form extends the field's top bit: 4 bits at offset 4 of 0xF0 are 0xF unsigned and
    // 0xFFFFFFFF signed.
    return U32{Emit(is_signed ? Opcode::BitFieldSExtract : Opcode::BitFieldUExtract,
                    {base, offset, count})};
}

U32 IREmitter::BitReverse(const U32& value) {
    return U32{Emit(Opcode::BitReverse32, {value})};
}

U32 IREmitter::BitCount(const U32U64& value) {
    // A count fits in 32 bits for either width, so the result is U32 even for a U64 operand.
    return U32{Emit(PickInt(value, {Opcode::BitCount32, Opcode::BitCount64}, Location::current()),
                    {value})};
}

U32 IREmitter::MaskedBitCount(const U32& a, const U32& b, bool high) {
    // The choice of half is an immediate operand of one opcode, not a choice between two opcodes
    // as with the sign flags in this file.
    return U32{Emit(Opcode::MaskedBitCount32, {a, b, Imm1(high)})};
}

U32 IREmitter::FindSMsb(const U32& value) {
    // The signed search has a 32-bit opcode only, whereas the unsigned search and the search from
    // the low end below also take U64.
    return U32{Emit(Opcode::FindSMsb32, {value})};
}

U32 IREmitter::FindUMsb(const U32U64& value) {
    return U32{Emit(PickInt(value, {Opcode::FindUMsb32, Opcode::FindUMsb64}, Location::current()),
                    {value})};
}

U32 IREmitter::FindILsb(const U32U64& value) {
    return U32{Emit(PickInt(value, {Opcode::FindILsb32, Opcode::FindILsb64}, Location::current()),
                    {value})};
}

U32 IREmitter::SMin(const U32& a, const U32& b) {
    return U32{Emit(Opcode::SMin32, {a, b})};
}

U32 IREmitter::UMin(const U32& a, const U32& b) {
    return U32{Emit(Opcode::UMin32, {a, b})};
}

U32 IREmitter::IMin(const U32& a, const U32& b, bool is_signed) {
    // With 0xFFFFFFFF and 1 the signed minimum is 0xFFFFFFFF, which is -1, and the unsigned one is
    // 1.
    return is_signed ? SMin(a, b) : UMin(a, b);
}

U32 IREmitter::SMax(const U32& a, const U32& b) {
    return U32{Emit(Opcode::SMax32, {a, b})};
}

U32 IREmitter::UMax(const U32& a, const U32& b) {
    return U32{Emit(Opcode::UMax32, {a, b})};
}

U32 IREmitter::IMax(const U32& a, const U32& b, bool is_signed) {
    return is_signed ? SMax(a, b) : UMax(a, b);
}

U32 IREmitter::SMinTri(const U32& a, const U32& b, const U32& c) {
    return U32{Emit(Opcode::SMinTri32, {a, b, c})};
}

U32 IREmitter::UMinTri(const U32& a, const U32& b, const U32& c) {
    return U32{Emit(Opcode::UMinTri32, {a, b, c})};
}

U32 IREmitter::IMinTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    // Both forms are single three-operand instructions, not two nested minimums.
    return is_signed ? SMinTri(a, b, c) : UMinTri(a, b, c);
}

U32 IREmitter::SMaxTri(const U32& a, const U32& b, const U32& c) {
    return U32{Emit(Opcode::SMaxTri32, {a, b, c})};
}

U32 IREmitter::UMaxTri(const U32& a, const U32& b, const U32& c) {
    return U32{Emit(Opcode::UMaxTri32, {a, b, c})};
}

U32 IREmitter::IMaxTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    return is_signed ? SMaxTri(a, b, c) : UMaxTri(a, b, c);
}

U32 IREmitter::SMedTri(const U32& a, const U32& b, const U32& c) {
    return U32{Emit(Opcode::SMedTri32, {a, b, c})};
}

U32 IREmitter::UMedTri(const U32& a, const U32& b, const U32& c) {
    return U32{Emit(Opcode::UMedTri32, {a, b, c})};
}

U32 IREmitter::IMedTri(const U32& a, const U32& b, const U32& c, bool is_signed) {
    // The sign can change which operand is the middle one: of 0xFFFFFFFF, 0 and 5 it is 0 when
    // signed and 5 when unsigned.
    return is_signed ? SMedTri(a, b, c) : UMedTri(a, b, c);
}

U32 IREmitter::SClamp(const U32& value, const U32& min, const U32& max) {
    // Operand order is value, lower bound, upper bound, as in FPClamp; whether the lower bound is
    // below the upper one is not tested.
    return U32{Emit(Opcode::SClamp32, {value, min, max})};
}

U32 IREmitter::UClamp(const U32& value, const U32& min, const U32& max) {
    return U32{Emit(Opcode::UClamp32, {value, min, max})};
}

// Integer comparisons

U1 IREmitter::ILessThan(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    // The sign picks the pair and the operand type the width. With lhs 0xFFFFFFFF and rhs 1 the
    // signed comparison is true and the unsigned one false.
    const Widths ops = is_signed ? Widths{Opcode::SLessThan32, Opcode::SLessThan64}
                                 : Widths{Opcode::ULessThan32, Opcode::ULessThan64};
    return U1{Emit(IntOp(lhs, rhs, ops, Location::current()), {lhs, rhs})};
}

U1 IREmitter::IEqual(const U32U64& lhs, const U32U64& rhs) {
    // Equality compares bits, so it needs no sign flag, and neither does INotEqual.
    return U1{Emit(IntOp(lhs, rhs, {Opcode::IEqual32, Opcode::IEqual64}, Location::current()),
                   {lhs, rhs})};
}

U1 IREmitter::ILessThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    const Widths ops = is_signed ? Widths{Opcode::SLessThanEqual32, Opcode::SLessThanEqual64}
                                 : Widths{Opcode::ULessThanEqual32, Opcode::ULessThanEqual64};
    return U1{Emit(IntOp(lhs, rhs, ops, Location::current()), {lhs, rhs})};
}

U1 IREmitter::IGreaterThan(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    const Widths ops = is_signed ? Widths{Opcode::SGreaterThan32, Opcode::SGreaterThan64}
                                 : Widths{Opcode::UGreaterThan32, Opcode::UGreaterThan64};
    return U1{Emit(IntOp(lhs, rhs, ops, Location::current()), {lhs, rhs})};
}

U1 IREmitter::INotEqual(const U32U64& lhs, const U32U64& rhs) {
    return U1{Emit(IntOp(lhs, rhs, {Opcode::INotEqual32, Opcode::INotEqual64}, Location::current()),
                   {lhs, rhs})};
}

U1 IREmitter::IGreaterThanEqual(const U32U64& lhs, const U32U64& rhs, bool is_signed) {
    const Widths ops = is_signed ? Widths{Opcode::SGreaterThanEqual32, Opcode::SGreaterThanEqual64}
                                 : Widths{Opcode::UGreaterThanEqual32, Opcode::UGreaterThanEqual64};
    return U1{Emit(IntOp(lhs, rhs, ops, Location::current()), {lhs, rhs})};
}

// Composites

namespace {

// The composite opcodes of a vector type; Void where the type has none.
struct VectorOps {
    // Component count of the vector type, the exclusive upper bound for an element index.
    u32 size;
    Opcode extract;
    Opcode insert;
};

// Shared by extraction and insertion, so a new vector type needs its count and both opcodes here.
// A scalar, or a pair of vectors such as U32x2x2, has no case and stops in the name of the calling
// method.
VectorOps OpsOfVector(Type type, const Location& location) {
    switch (type) {
    case Type::U32x2:
        return {2, Opcode::CompositeExtractU32x2, Opcode::CompositeInsertU32x2};
    case Type::U32x3:
        return {3, Opcode::CompositeExtractU32x3, Opcode::CompositeInsertU32x3};
    case Type::U32x4:
        return {4, Opcode::CompositeExtractU32x4, Opcode::CompositeInsertU32x4};
    case Type::F32x2:
        return {2, Opcode::CompositeExtractF32x2, Opcode::CompositeInsertF32x2};
    case Type::F32x3:
        return {3, Opcode::CompositeExtractF32x3, Opcode::CompositeInsertF32x3};
    case Type::F32x4:
        return {4, Opcode::CompositeExtractF32x4, Opcode::CompositeInsertF32x4};
    default:
        ThrowInvalidType(type, location);
    }
}

} // namespace

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3) {
    const Location location = Location::current();
    CheckSame(e1, e2, e3, location);
    switch (e1.Type()) {
    case Type::U32:
        return Emit(Opcode::CompositeConstructU32x3, {e1, e2, e3});
    case Type::F32:
        return Emit(Opcode::CompositeConstructF32x3, {e1, e2, e3});
    default:
        ThrowInvalidType(e1.Type(), location);
    }
}

Value IREmitter::CompositeConstruct(const Value& e1, const Value& e2, const Value& e3,
                                    const Value& e4) {
    const Location location = Location::current();
    const Type t1 = e1.Type();
    // Written out because CheckSame covers at most three values; the report names all four types.
    if (t1 != e2.Type() || t1 != e3.Type() || t1 != e4.Type()) [[unlikely]] {
        Stop(location, fmt::format("Mismatching types {}, {}, {}, and {}", NameOf(t1),
                                   NameOf(e2.Type()), NameOf(e3.Type()), NameOf(e4.Type())));
    }
    switch (t1) {
    case Type::U32:
        return Emit(Opcode::CompositeConstructU32x4, {e1, e2, e3, e4});
    case Type::F32:
        return Emit(Opcode::CompositeConstructF32x4, {e1, e2, e3, e4});
    default:
        ThrowInvalidType(t1, location);
    }
}

Value IREmitter::CompositeConstruct(std::span<const Value> elements) {
    // Forwards to the overload for the count, which then checks the types. An empty span or a
    // single element stops here, so a caller with one component must use the value as it is.
    switch (elements.size()) {
    case 2:
        return CompositeConstruct(elements[0], elements[1]);
    case 3:
        return CompositeConstruct(elements[0], elements[1], elements[2]);
    case 4:
        return CompositeConstruct(elements[0], elements[1], elements[2], elements[3]);
    default:
        UNREACHABLE_MSG("Composite construct with {} elements, only 2-4 are supported",
                        elements.size());
    }
}

Value IREmitter::CompositeExtract(const Value& vector, size_t element) {
    const VectorOps ops = OpsOfVector(vector.Type(), Location::current());
    // Elements count from 0, so for a U32x2 the indices 0 and 1 pass and 2 stops. The index is
    // known during translation and becomes an immediate.
    if (element >= ops.size) {
        UNREACHABLE_MSG("Out of bounds element {}", element);
    }
    return Emit(ops.extract, {vector, Imm32(static_cast<u32>(element))});
}

Value IREmitter::CompositeInsert(const Value& vector, const Value& object, size_t element) {
    const VectorOps ops = OpsOfVector(vector.Type(), Location::current());
    if (element >= ops.size) {
        UNREACHABLE_MSG("Out of bounds element {}", element);
    }
    // Yields a new vector and leaves the operand as it was, so the caller must go on with the
    // returned Value. The type of object is not compared with the component type here.
    return Emit(ops.insert, {vector, object, Imm32(static_cast<u32>(element))});
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b) {
    const Location location = Location::current();
    CheckSame(vector1, vector2, location);
    // The indices run over the components of both vectors in sequence: 0 and 1 are those of
    // vector1, 2 and 3 those of vector2. With a = 1 and b = 2 the result is the second component
    // of vector1 and the first of vector2.
    if (a >= 4 || b >= 4) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}", a, b);
    }
    const U32 ia = Imm32(static_cast<u32>(a));
    const U32 ib = Imm32(static_cast<u32>(b));
    // The number of indices fixes the vector size: this overload takes two-component vectors only,
    // and a U32x3 stops.
    switch (vector1.Type()) {
    case Type::U32x2:
        return Emit(Opcode::CompositeShuffleU32x2, {vector1, vector2, ia, ib});
    case Type::F32x2:
        return Emit(Opcode::CompositeShuffleF32x2, {vector1, vector2, ia, ib});
    default:
        ThrowInvalidType(vector1.Type(), location);
    }
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b,
                                  size_t c) {
    const Location location = Location::current();
    CheckSame(vector1, vector2, location);
    // Two vectors of three components give indices 0 to 5; index 3 is the first component of
    // vector2.
    if (a >= 6 || b >= 6 || c >= 6) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}", a, b, c);
    }
    const U32 ia = Imm32(static_cast<u32>(a));
    const U32 ib = Imm32(static_cast<u32>(b));
    const U32 ic = Imm32(static_cast<u32>(c));
    switch (vector1.Type()) {
    case Type::U32x3:
        return Emit(Opcode::CompositeShuffleU32x3, {vector1, vector2, ia, ib, ic});
    case Type::F32x3:
        return Emit(Opcode::CompositeShuffleF32x3, {vector1, vector2, ia, ib, ic});
    default:
        ThrowInvalidType(vector1.Type(), location);
    }
}

Value IREmitter::CompositeShuffle(const Value& vector1, const Value& vector2, size_t a, size_t b,
                                  size_t c, size_t d) {
    const Location location = Location::current();
    CheckSame(vector1, vector2, location);
    // Two vectors of four components give indices 0 to 7; index 4 is the first component of
    // vector2.
    if (a >= 8 || b >= 8 || c >= 8 || d >= 8) {
        UNREACHABLE_MSG("One or more out of bounds elements {}, {}, {}, {}", a, b, c, d);
    }
    const U32 ia = Imm32(static_cast<u32>(a));
    const U32 ib = Imm32(static_cast<u32>(b));
    const U32 ic = Imm32(static_cast<u32>(c));
    const U32 id = Imm32(static_cast<u32>(d));
    switch (vector1.Type()) {
    case Type::U32x4:
        return Emit(Opcode::CompositeShuffleU32x4, {vector1, vector2, ia, ib, ic, id});
    case Type::F32x4:
        return Emit(Opcode::CompositeShuffleF32x4, {vector1, vector2, ia, ib, ic, id});
    default:
        ThrowInvalidType(vector1.Type(), location);
    }
}

// Packing

Value IREmitter::UnpackUint2x32(const U64& value) {
    // Undoes PackUint2x32: the low word becomes the first component, the high word the second.
    return Emit(Opcode::UnpackUint2x32, {value});
}

F64 IREmitter::PackDouble2x32(const Value& vector) {
    // Reinterprets a pair of words as one F64, low word first, without any numeric conversion.
    // Turning a number into a double is the work of FPConvert and ConvertIToF.
    return F64{Emit(Opcode::PackDouble2x32, {vector})};
}

Value IREmitter::UnpackDouble2x32(const F64& value) {
    return Emit(Opcode::UnpackDouble2x32, {value});
}

namespace {

// The pack and unpack opcodes of one packed layout, by number format.
struct PackRow {
    // The key FindPackRow searches by; both opcodes of a row use this format, so packing and
    // unpacking stay a matching pair.
    AmdGpu::NumberFormat format;
    Opcode pack;
    Opcode unpack;
};

using AmdGpu::NumberFormat;

// The Float row uses the half-float opcodes, as 16 bits per component hold a half.
constexpr PackRow k2x16[] = {
    {NumberFormat::Unorm, Opcode::PackUnorm2x16, Opcode::UnpackUnorm2x16},
    {NumberFormat::Snorm, Opcode::PackSnorm2x16, Opcode::UnpackSnorm2x16},
    {NumberFormat::Uint, Opcode::PackUint2x16, Opcode::UnpackUint2x16},
    {NumberFormat::Sint, Opcode::PackSint2x16, Opcode::UnpackSint2x16},
    {NumberFormat::Float, Opcode::PackHalf2x16, Opcode::UnpackHalf2x16},
};
// There is no Float row, so Pack4x8 and Unpack4x8 stop for that format.
constexpr PackRow k4x8[] = {
    {NumberFormat::Unorm, Opcode::PackUnorm4x8, Opcode::UnpackUnorm4x8},
    {NumberFormat::Snorm, Opcode::PackSnorm4x8, Opcode::UnpackSnorm4x8},
    {NumberFormat::Uint, Opcode::PackUint4x8, Opcode::UnpackUint4x8},
    {NumberFormat::Sint, Opcode::PackSint4x8, Opcode::UnpackSint4x8},
};
// The only layout here with a single row: a format other than Float stops.
constexpr PackRow k10_11_11[] = {
    {NumberFormat::Float, Opcode::PackUfloat10_11_11, Opcode::UnpackUfloat10_11_11},
};
constexpr PackRow k2_10_10_10[] = {
    {NumberFormat::Unorm, Opcode::PackUnorm2_10_10_10, Opcode::UnpackUnorm2_10_10_10},
    {NumberFormat::Snorm, Opcode::PackSnorm2_10_10_10, Opcode::UnpackSnorm2_10_10_10},
    {NumberFormat::Uint, Opcode::PackUint2_10_10_10, Opcode::UnpackUint2_10_10_10},
    {NumberFormat::Sint, Opcode::PackSint2_10_10_10, Opcode::UnpackSint2_10_10_10},
};

// The row of format; a format outside the rows stops, named, with the layout.
const PackRow& FindPackRow(std::span<const PackRow> rows, NumberFormat format,
                           std::string_view layout, const Location& location) {
    // The returned reference points into one of the constexpr tables above, which live as long as
    // the program, so callers can hold on to it.
    for (const PackRow& row : rows) {
        if (row.format == format) {
            return row;
        }
    }
    Stop(location, fmt::format("Unsupported {} number format: {}", layout, AmdGpu::NameOf(format)));
}

} // namespace

U32 IREmitter::Pack2x16(NumberFormat number_format, const Value& vector) {
    // For Snorm this finds the second row and emits PackSnorm2x16. The span converts from the
    // array with its length, so a row added to the table is found without further changes.
    const PackRow& row = FindPackRow(k2x16, number_format, "2x16", Location::current());
    return U32{Emit(row.pack, {vector})};
}

Value IREmitter::Unpack2x16(NumberFormat number_format, const U32& value) {
    const PackRow& row = FindPackRow(k2x16, number_format, "2x16", Location::current());
    // Returned as a Value because the component type depends on the row that was found.
    return Emit(row.unpack, {value});
}

U32 IREmitter::Pack4x8(NumberFormat number_format, const Value& vector) {
    const PackRow& row = FindPackRow(k4x8, number_format, "4x8", Location::current());
    return U32{Emit(row.pack, {vector})};
}

Value IREmitter::Unpack4x8(NumberFormat number_format, const U32& value) {
    const PackRow& row = FindPackRow(k4x8, number_format, "4x8", Location::current());
    return Emit(row.unpack, {value});
}

U32 IREmitter::Pack10_11_11(NumberFormat number_format, const Value& vector) {
    const PackRow& row = FindPackRow(k10_11_11, number_format, "10_11_11", Location::current());
    return U32{Emit(row.pack, {vector})};
}

Value IREmitter::Unpack10_11_11(NumberFormat number_format, const U32& value) {
    const PackRow& row = FindPackRow(k10_11_11, number_format, "10_11_11", Location::current());
    return Emit(row.unpack, {value});
}

U32 IREmitter::Pack2_10_10_10(NumberFormat number_format, const Value& vector) {
    const PackRow& row = FindPackRow(k2_10_10_10, number_format, "2_10_10_10", Location::current());
    return U32{Emit(row.pack, {vector})};
}

Value IREmitter::Unpack2_10_10_10(NumberFormat number_format, const U32& value) {
    const PackRow& row = FindPackRow(k2_10_10_10, number_format, "2_10_10_10", Location::current());
    return Emit(row.unpack, {value});
}

// Conversions

U32U64 IREmitter::ConvertFToS(size_t bitsize, const F32F64& value) {
    // Tested before anything is emitted; 32 bits is the only width for the result.
    if (bitsize != 32) {
        UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    }
    // Both source widths are covered here, whereas ConvertFToU has an opcode for F32 alone.
    const Opcode op =
        PickFloat(value, {Opcode::ConvertS32F32, Opcode::ConvertS32F64}, Location::current());
    return U32{Emit(op, {value})};
}

U32U64 IREmitter::ConvertFToU(size_t bitsize, const F32F64& value) {
    if (bitsize != 32) {
        UNREACHABLE_MSG("Invalid destination bitsize {}", bitsize);
    }
    // An F64 source stops as an invalid type, since the pair has no 64-bit entry.
    return U32{Emit(PickFloat(value, {Opcode::ConvertU32F32}, Location::current()), {value})};
}

U32U64 IREmitter::ConvertFToI(size_t bitsize, bool is_signed, const F32F64& value) {
    return is_signed ? ConvertFToS(bitsize, value) : ConvertFToU(bitsize, value);
}

F32F64 IREmitter::ConvertSToF(size_t dest_bitsize, size_t src_bitsize, const Value& value) {
    // The source width comes from the caller's number, not from the type of value, and the two are
    // not compared here. They have to agree for the opcode to fit its operand.
    if (dest_bitsize == 64 && src_bitsize == 32) {
        return F64{Emit(Opcode::ConvertF64S32, {value})};
    }
    if (dest_bitsize == 32 && src_bitsize == 32) {
        return F32{Emit(Opcode::ConvertF32S32, {value})};
    }
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

F32F64 IREmitter::ConvertUToF(size_t dest_bitsize, size_t src_bitsize, const Value& value) {
    if (dest_bitsize == 64 && src_bitsize == 32) {
        return F64{Emit(Opcode::ConvertF64U32, {value})};
    }
    if (dest_bitsize == 32 && src_bitsize == 32) {
        return F32{Emit(Opcode::ConvertF32U32, {value})};
    }
    // A 16-bit source is possible only here, and only for an F32 result. ConvertSToF has no such
    // case, so a signed 16-bit value is widened with SConvert first.
    if (dest_bitsize == 32 && src_bitsize == 16) {
        return F32{Emit(Opcode::ConvertF32U16, {value})};
    }
    UNREACHABLE_MSG("Invalid bit size combination dst={} src={}", dest_bitsize, src_bitsize);
}

F32F64 IREmitter::ConvertIToF(size_t dest_bitsize, size_t src_bitsize, bool is_signed,
                              const Value& value) {
    return is_signed ? ConvertSToF(dest_bitsize, src_bitsize, value)
                     : ConvertUToF(dest_bitsize, src_bitsize, value);
}

U8U16U32U64 IREmitter::UConvert(size_t result_bitsize, const U8U16U32U64& value) {
    // The routes are U32 to 8, 16 or 64 bits, and U8 or U16 to 32. Others take two steps: U16 to
    // 64 bits goes through 32.
    const Type type = value.Type();
    switch (result_bitsize) {
    case 8:
        if (type == Type::U32) {
            return U8{Emit(Opcode::ConvertU8U32, {value})};
        }
        // Leaves the switch for the common report below. A conversion to the width a value already
        // has ends there too, so a caller must skip it rather than expect the value back.
        break;
    case 16:
        if (type == Type::U32) {
            return U16{Emit(Opcode::ConvertU16U32, {value})};
        }
        break;
    case 32:
        if (type == Type::U16) {
            return U32{Emit(Opcode::ConvertU32U16, {value})};
        }
        if (type == Type::U8) {
            return U32{Emit(Opcode::ConvertU32U8, {value})};
        }
        break;
    case 64:
        if (type == Type::U32) {
            return U64{Emit(Opcode::ConvertU64U32, {value})};
        }
        break;
    default:
        break;
    }
    UNREACHABLE_MSG("Conversion from {} to {} bits", NameOf(type), result_bitsize);
}

U32 IREmitter::SConvert(size_t result_bitsize, const U8U16U32U64& value) {
    // Extends the sign where UConvert fills with zeros: a U8 of 0xFF becomes 0xFFFFFFFF here and
    // 0x000000FF there. The result is 32 bits in both cases handled.
    const Type type = value.Type();
    if (result_bitsize == 32 && type == Type::U16) {
        return U32{Emit(Opcode::ConvertS32S16, {value})};
    }
    if (result_bitsize == 32 && type == Type::U8) {
        return U32{Emit(Opcode::ConvertS32S8, {value})};
    }
    UNREACHABLE_MSG("Signed Conversion from {} to {} bits", NameOf(type), result_bitsize);
}

F16F32F64 IREmitter::FPConvert(size_t result_bitsize, const F16F32F64& value) {
    // The routes all have F32 at one end. F16 to F64 or back thus needs two calls with F32 between
    // them, and equal source and result widths stop.
    const Type type = value.Type();
    switch (result_bitsize) {
    case 16:
        if (type == Type::F32) {
            return F16{Emit(Opcode::ConvertF16F32, {value})};
        }
        break;
    case 32:
        if (type == Type::F64) {
            return F32{Emit(Opcode::ConvertF32F64, {value})};
        }
        if (type == Type::F16) {
            return F32{Emit(Opcode::ConvertF32F16, {value})};
        }
        break;
    case 64:
        if (type == Type::F32) {
            return F64{Emit(Opcode::ConvertF64F32, {value})};
        }
        break;
    default:
        break;
    }
    UNREACHABLE_MSG("Conversion from {} to {} bits", NameOf(type), result_bitsize);
}

// Images

Value IREmitter::ImageHandle(const Value& words0_3, const Value& words4_7) {
    return Emit(Opcode::ImageHandle, {words0_3, words4_7});
}

Value IREmitter::ImageSampleRaw(const Value& handle, const Value& sampler, const Value& address1,
                                const Value& address2, const Value& address3, const Value& address4,
                                TextureInstInfo info) {
    // Keeps the sampler and the four address operands as separate values, in contrast to the
    // sampling methods below, which take composed coordinates and no sampler. DumpBlock prints
    // this opcode's flags.
    return Emit(Opcode::ImageSampleRaw, {handle, sampler, address1, address2, address3, address4},
                Raw(info));
}

Value IREmitter::ImageSampleImplicitLod(const Value& handle, const Value& coords, const F32& bias,
                                        const Value& offset, TextureInstInfo info) {
    // Takes a bias where the explicit form takes a level of detail, in the same operand position,
    // so the opcode decides how operand 2 is to be read.
    return Emit(Opcode::ImageSampleImplicitLod, {handle, coords, bias, offset}, Raw(info));
}

Value IREmitter::ImageSampleExplicitLod(const Value& handle, const Value& coords, const F32& lod,
                                        const Value& offset, TextureInstInfo info) {
    return Emit(Opcode::ImageSampleExplicitLod, {handle, coords, lod, offset}, Raw(info));
}

Value IREmitter::ImageSampleDrefImplicitLod(const Value& handle, const Value& coords,
                                            const F32& dref, const F32& bias, const Value& offset,
                                            TextureInstInfo info) {
    // The reference value comes right after the coordinates and shifts the bias and the offset by
    // one position against the form without it.
    return Emit(Opcode::ImageSampleDrefImplicitLod, {handle, coords, dref, bias, offset},
                Raw(info));
}

Value IREmitter::ImageSampleDrefExplicitLod(const Value& handle, const Value& coords,
                                            const F32& dref, const F32& lod, const Value& offset,
                                            TextureInstInfo info) {
    return Emit(Opcode::ImageSampleDrefExplicitLod, {handle, coords, dref, lod, offset}, Raw(info));
}

Value IREmitter::ImageGather(const Value& handle, const Value& coords, const Value& offset,
                             TextureInstInfo info) {
    return Emit(Opcode::ImageGather, {handle, coords, offset}, Raw(info));
}

Value IREmitter::ImageGatherDref(const Value& handle, const Value& coords, const Value& offset,
                                 const F32& dref, TextureInstInfo info) {
    // The reference value follows the offset here, while the sampling forms have it before. Code
    // that looks for it by position has to tell the opcodes apart.
    return Emit(Opcode::ImageGatherDref, {handle, coords, offset, dref}, Raw(info));
}

Value IREmitter::ImageGradient(const Value& handle, const Value& coords,
                               const Value& derivatives_dx, const Value& derivatives_dy,
                               const Value& offset, const F32& lod_clamp, TextureInstInfo info) {
    // The derivatives are passed as two operands after the coordinates, followed by the offset and
    // the clamp for the level of detail.
    return Emit(Opcode::ImageGradient,
                {handle, coords, derivatives_dx, derivatives_dy, offset, lod_clamp}, Raw(info));
}

Value IREmitter::ImageQueryDimension(const Value& handle, const U32& lod, const U1& has_mips,
                                     TextureInstInfo info) {
    // Whether the image has mips is a U1 operand, so it can be an immediate or a value computed in
    // the shader.
    return Emit(Opcode::ImageQueryDimensions, {handle, lod, has_mips}, Raw(info));
}

Value IREmitter::ImageQueryLod(const Value& handle, const Value& coords, const Value& sampler,
                               TextureInstInfo info) {
    return Emit(Opcode::ImageQueryLod, {handle, coords, sampler}, Raw(info));
}

Value IREmitter::ImageRead(const Value& handle, const Value& coords, const U32& lod,
                           const U32& multisampling, TextureInstInfo info) {
    return Emit(Opcode::ImageRead, {handle, coords, lod, multisampling}, Raw(info));
}

void IREmitter::ImageWrite(const Value& handle, const Value& coords, const U32& lod,
                           const U32& multisampling, const Value& color, TextureInstInfo info) {
    // The first four operands are those of ImageRead in the same order; the colour is added as the
    // fifth.
    Emit(Opcode::ImageWrite, {handle, coords, lod, multisampling, color}, Raw(info));
}

Value IREmitter::ImageAtomicIAdd(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    // The image atomics have fixed 32-bit opcodes and do not look at the type of value, unlike the
    // buffer atomics, which dispatch on it.
    return Emit(Opcode::ImageAtomicIAdd32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicSMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicSMin32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicUMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicUMin32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicIMin(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    // The signed and unsigned forms are separate methods, and this one only forwards to them with
    // the info unchanged.
    return is_signed ? ImageAtomicSMin(handle, coords, value, info)
                     : ImageAtomicUMin(handle, coords, value, info);
}

Value IREmitter::ImageAtomicSMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicSMax32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicUMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicUMax32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicIMax(const Value& handle, const Value& coords, const Value& value,
                                 bool is_signed, TextureInstInfo info) {
    return is_signed ? ImageAtomicSMax(handle, coords, value, info)
                     : ImageAtomicUMax(handle, coords, value, info);
}

Value IREmitter::ImageAtomicFMin(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicFMin32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicFMax(const Value& handle, const Value& coords, const Value& value,
                                 TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicFMax32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicInc(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicInc32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicDec(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicDec32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicAnd(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicAnd32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicOr(const Value& handle, const Value& coords, const Value& value,
                               TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicOr32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicXor(const Value& handle, const Value& coords, const Value& value,
                                TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicXor32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicExchange(const Value& handle, const Value& coords, const Value& value,
                                     TextureInstInfo info) {
    return Emit(Opcode::ImageAtomicExchange32, {handle, coords, value}, Raw(info));
}

Value IREmitter::ImageAtomicCmpSwap(const Value& handle, const Value& coords, const Value& value,
                                    const Value& cmp_value, TextureInstInfo info) {
    // The new value comes before the compare value, the same order as BufferAtomicCmpSwap and the
    // opposite of SharedAtomicCmpSwap.
    return Emit(Opcode::ImageAtomicCmpSwap32, {handle, coords, value, cmp_value}, Raw(info));
}

// The rest

F32 IREmitter::CubeFaceIndex(const Value& cube_coords) {
    return F32{Emit(Opcode::CubeFaceIndex, {cube_coords})};
}

void IREmitter::EmitVertex() {
    Emit(Opcode::EmitVertex);
}

void IREmitter::EmitPrimitive() {
    Emit(Opcode::EmitPrimitive);
}

U64 IREmitter::Memtime() {
    return U64{Emit(Opcode::Memtime)};
}

void IREmitter::DebugPrint(const char* format,
                           boost::container::small_vector<Value, 5> format_args) {
    constexpr size_t kMaxArgs = 4;
    const size_t num_args = format_args.size();
    // The vector has inline room for five values, but the instruction has four argument slots
    // beside the format, so a fifth argument trips this assertion.
    ASSERT_MSG(num_args <= kMaxArgs, "DebugPrint only supports up to {} format args", kMaxArgs);
    std::array<Value, kMaxArgs> slots{};
    for (size_t i = 0; i < kMaxArgs; ++i) {
        // The opcode has a fixed number of arguments, so unused slots are filled with the results
        // of Void instructions. With two arguments, slots 2 and 3 each get a Void instruction of
        // their own, inserted ahead of the DebugPrint.
        slots[i] = i < num_args ? format_args[i] : Emit(Opcode::Void);
    }
    // The true argument count travels in the flags, because the operand list has five entries
    // whatever the caller passed. A reader of the instruction needs it to tell arguments from
    // filler.
    Emit(Opcode::DebugPrint, {Value{format}, slots[0], slots[1], slots[2], slots[3]}, num_args);
}

} // namespace Shader::IR
