/*
 * Provides the operand handle that instructions and passes exchange, in an untyped and a typed
 * form. A constructor sets the kind together with the matching payload member, and readers must
 * test the kind before they choose an accessor. TypedValue adds no data, only a check on
 * construction, and the std::hash specialization lets values serve as map keys.
 */
#pragma once

// The value handle of the IR: a kind and a 64-bit payload. Values are copied
// freely and own nothing; an instruction value only points at its Inst.

#include <bit>
#include <type_traits>

#include "common/assert.h"
#include "common/types.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

// A declaration is enough here because the header only stores pointers to it; members that look
// inside an Inst are defined in the source file.
class Inst;

class Value {
public:
    // Gives an empty value: kind Void with a null instruction pointer.
    Value() noexcept = default;
    // The argument's static type picks the kind, so 1u makes a U32 and 1.0f an F32. The
    // constructors are explicit so that a plain number or pointer never turns into a Value
    // unasked.
    explicit Value(Inst* value) noexcept : type{Type::Opaque}, inst{value} {}
    explicit Value(IR::ScalarReg reg) noexcept : type{Type::ScalarReg}, sreg{reg} {}
    explicit Value(IR::VectorReg reg) noexcept : type{Type::VectorReg}, vreg{reg} {}
    explicit Value(IR::VirtualReg reg) noexcept : type{Type::VirtualReg}, virtual_reg{reg} {}
    explicit Value(IR::Attribute value) noexcept : type{Type::Attribute}, attribute{value} {}
    explicit Value(IR::Patch value) noexcept : type{Type::Patch}, patch{value} {}
    explicit Value(bool value) noexcept : type{Type::U1}, imm_u1{value} {}
    explicit Value(u8 value) noexcept : type{Type::U8}, imm_u8{value} {}
    explicit Value(u16 value) noexcept : type{Type::U16}, imm_u16{value} {}
    explicit Value(u32 value) noexcept : type{Type::U32}, imm_u32{value} {}
    explicit Value(f32 value) noexcept : type{Type::F32}, imm_f32{value} {}
    explicit Value(u64 value) noexcept : type{Type::U64}, imm_u64{value} {}
    explicit Value(f64 value) noexcept : type{Type::F64}, imm_f64{value} {}
    // Keeps the pointer alone; the characters must outlive every copy of the value.
    explicit Value(const char* value) noexcept : type{Type::StringLiteral}, string_literal{value} {}
    /// A half float immediate from its bit pattern.
    static Value F16Bits(u16 bits) noexcept {
        // Filled in by hand because the u16 constructor would mark the value as U16.
        Value v;
        v.type = Type::F16;
        v.imm_f16 = bits;
        return v;
    }

    bool IsPhi() const noexcept;
    bool IsEmpty() const noexcept { return type == Type::Void; }
    /// Neither Void nor an instruction: registers, attributes and patches count.
    bool IsImmediate() const noexcept { return type != Type::Void && type != Type::Opaque; }
    /// The kind, or for an instruction value its instruction's result type.
    IR::Type Type() const noexcept;
    // Unlike Type(), stays Opaque for an instruction value and never reads the instruction.
    IR::Type Kind() const noexcept { return type; }

    // The accessors do not check the kind. Reading a member other than the one stored gives no
    // meaningful value, so test Kind() or IsImmediate() first.
    Inst* InstValue() const { return inst; }
    IR::ScalarReg ScalarReg() const { return sreg; }
    IR::VectorReg VectorReg() const { return vreg; }
    IR::VirtualReg VirtualReg() const { return virtual_reg; }
    IR::Attribute Attribute() const { return attribute; }
    IR::Patch Patch() const { return patch; }
    bool U1() const { return imm_u1; }
    u8 U8() const { return imm_u8; }
    u16 U16() const { return imm_u16; }
    u16 F16() const { return imm_f16; }
    u32 U32() const { return imm_u32; }
    f32 F32() const { return imm_f32; }
    u64 U64() const { return imm_u64; }
    f64 F64() const { return imm_f64; }
    const char* StringLiteral() const { return string_literal; }

    u64 Hash() const;
    // Compares kinds first, so a U32 of 1 and a U64 of 1 are different values.
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }

private:
    friend class Inst;  // keeps arguments as kind and payload

    IR::Type type{};
    // The kind tells which member is live. A narrow constructor sets only its own bytes, so
    // comparing or hashing must not read the full 64 bits for a U8 or U16.
    union {
        Inst* inst{};
        IR::ScalarReg sreg;
        IR::VectorReg vreg;
        IR::VirtualReg virtual_reg;
        IR::Attribute attribute;
        IR::Patch patch;
        bool imm_u1;
        u8 imm_u8;
        u16 imm_u16;
        u16 imm_f16;
        u32 imm_u32;
        f32 imm_f32;
        u64 imm_u64;
        f64 imm_f64;
        const char* string_literal;
    };
};
// Four bytes of kind, padding and an eight-byte payload make 16, which keeps passing by value
// cheap.
static_assert(sizeof(Value) <= 16);
static_assert(std::is_trivially_copyable_v<Value>);

/// A value known to fit the type set `type_`; the check runs on construction.
template <IR::Type type_>
class TypedValue : public Value {
public:
    // Leaves the value empty and unchecked, whatever type_ is.
    TypedValue() = default;

    /// A value of a narrower set passes without a further check.
    template <IR::Type other_type>
        requires((static_cast<u32>(other_type) & ~static_cast<u32>(type_)) == 0)
    TypedValue(const TypedValue<other_type>& value) : Value(value) {}

    // One common bit is enough: an F32 fits F32F64, while a U32 or an empty value fails the
    // assertion. Narrowing, such as U32U64 to U32, also comes through here and must be written
    // out.
    explicit TypedValue(const Value& value) : Value(value) {
        if ((value.Type() & type_) == IR::Type::Void) {
            ASSERT_MSG(false, "Incompatible types {} and {}", NameOf(type_), NameOf(value.Type()));
        }
    }

    // Delegates so that the instruction's result type is checked too; the pointer must not be
    // null, since the check reads through it.
    explicit TypedValue(Inst* inst) : TypedValue(Value(inst)) {}
};

using U1 = TypedValue<Type::U1>;
using U8 = TypedValue<Type::U8>;
using U16 = TypedValue<Type::U16>;
using U32 = TypedValue<Type::U32>;
using U64 = TypedValue<Type::U64>;
using F16 = TypedValue<Type::F16>;
using F32 = TypedValue<Type::F32>;
using F64 = TypedValue<Type::F64>;
using U32U64 = TypedValue<Type::U32 | Type::U64>;
using F32F64 = TypedValue<Type::F32 | Type::F64>;
using U32F32 = TypedValue<Type::U32 | Type::F32>;
using U64F64 = TypedValue<Type::U64 | Type::F64>;
using F16F32F64 = TypedValue<Type::F16 | Type::F32 | Type::F64>;
using U8U16U32U64 = TypedValue<Type::U8 | Type::U16 | Type::U32 | Type::U64>;

} // namespace Shader::IR

// Lets Value key the standard unordered containers, together with operator==; kinds that
// Value::Hash rejects cannot be used as keys.
template <>
struct std::hash<Shader::IR::Value> {
    std::size_t operator()(const Shader::IR::Value& value) const {
        return static_cast<std::size_t>(value.Hash());
    }
};
