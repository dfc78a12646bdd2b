#pragma once

// Table-driven checks of IR emitter calls. A case names one call and the
// instructions it must leave in the emitter's block: their opcodes, their
// arguments in order, their flags words, and the value the call returns.
// Operands are distinct instruction results of the wanted types, made in a
// block of their own, so the emitter's block holds only what the call made.

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/pools.h"

namespace QmTest {

/// An expected argument or result.
struct Operand {
    enum class Kind { Source, Immediate, Emitted, Empty };
    Kind kind = Kind::Empty;
    Shader::IR::Type type = Shader::IR::Type::Void;
    int index = 0;
    Shader::IR::Value imm{};
};

class EmitterHarness {
public:
    EmitterHarness();
    /// Every instruction left in the emitter's block must fit its opcode row.
    ~EmitterHarness();
    EmitterHarness(const EmitterHarness&) = delete;
    EmitterHarness& operator=(const EmitterHarness&) = delete;

    /// The n-th operand of the given type (the same value on every call).
    Shader::IR::Value Src(Shader::IR::Type type, int n = 0);
    Shader::IR::U1 u1(int n = 0) { return Shader::IR::U1{Src(Shader::IR::Type::U1, n)}; }
    Shader::IR::U8 u8(int n = 0) { return Shader::IR::U8{Src(Shader::IR::Type::U8, n)}; }
    Shader::IR::U16 u16(int n = 0) { return Shader::IR::U16{Src(Shader::IR::Type::U16, n)}; }
    Shader::IR::U32 u32(int n = 0) { return Shader::IR::U32{Src(Shader::IR::Type::U32, n)}; }
    Shader::IR::U64 u64(int n = 0) { return Shader::IR::U64{Src(Shader::IR::Type::U64, n)}; }
    Shader::IR::F16 f16(int n = 0) { return Shader::IR::F16{Src(Shader::IR::Type::F16, n)}; }
    Shader::IR::F32 f32(int n = 0) { return Shader::IR::F32{Src(Shader::IR::Type::F32, n)}; }
    Shader::IR::F64 f64(int n = 0) { return Shader::IR::F64{Src(Shader::IR::Type::F64, n)}; }

    /// A source or immediate operand as a value.
    Shader::IR::Value Input(const Operand& operand);

    /// The instructions of the emitter's block, in order.
    std::vector<Shader::IR::Inst*> Emitted() const;

    Shader::Pools pools;
    Shader::IR::Block* sources;
    Shader::IR::Block* block;
    Shader::IR::IREmitter ir;
    /// Cleared by tests that build mismatching instructions on purpose.
    bool check_signatures = true;

private:
    std::map<std::pair<Shader::IR::Type, int>, Shader::IR::Value> made;
};

/// The harness's n-th operand of a type.
inline Operand S(Shader::IR::Type type, int n = 0) {
    return {Operand::Kind::Source, type, n, {}};
}
/// An immediate (or register, attribute, patch, text) value.
inline Operand I(Shader::IR::Value value) {
    return {Operand::Kind::Immediate, Shader::IR::Type::Void, 0, value};
}
/// The result of the k-th instruction the call made.
inline Operand E(int k) {
    return {Operand::Kind::Emitted, Shader::IR::Type::Void, k, {}};
}
/// The empty value.
inline Operand Empty() {
    return {};
}

struct Expect {
    Shader::IR::Opcode op;
    std::vector<Operand> args;
    u64 flags = 0;
};

struct EmitCase {
    std::string name;
    std::function<Shader::IR::Value(EmitterHarness&)> call;
    std::vector<Expect> insts;
    /// The returned value's type; Void for calls that return nothing.
    Shader::IR::Type result = Shader::IR::Type::Void;
    /// What the call returns when it is not the last instruction's value.
    std::optional<Operand> returns{};
};

/// A call that makes one instruction and returns its value.
EmitCase One(std::string name, std::function<Shader::IR::Value(EmitterHarness&)> call,
             Shader::IR::Opcode op, std::vector<Operand> args, Shader::IR::Type result,
             u64 flags = 0);

/// A case for a method whose leading parameters are operands: the call passes
/// the inputs (sources or immediates) in order, then the extra arguments, and
/// the one instruction it makes takes the inputs as its arguments in order.
template <typename R, typename... P, typename... X>
EmitCase MethodWith(std::string name, R (Shader::IR::IREmitter::*method)(P...),
                    std::vector<Operand> inputs, std::tuple<X...> extras, Shader::IR::Opcode op,
                    Shader::IR::Type result, u64 flags = 0) {
    constexpr size_t num_operands = sizeof...(P) - sizeof...(X);
    auto call = [method, inputs, extras](EmitterHarness& h) -> Shader::IR::Value {
        using Params = std::tuple<std::decay_t<P>...>;
        return [&]<size_t... I, size_t... J>(std::index_sequence<I...>, std::index_sequence<J...>)
            ->Shader::IR::Value {
            if constexpr (std::is_void_v<R>) {
                (h.ir.*method)(std::tuple_element_t<I, Params>{h.Input(inputs[I])}...,
                               std::get<J>(extras)...);
                return {};
            } else {
                return Shader::IR::Value{
                    (h.ir.*method)(std::tuple_element_t<I, Params>{h.Input(inputs[I])}...,
                                   std::get<J>(extras)...)};
            }
        }
        (std::make_index_sequence<num_operands>{}, std::index_sequence_for<X...>{});
    };
    return One(std::move(name), std::move(call), op, std::move(inputs), result, flags);
}

/// MethodWith for a method that takes operands only.
template <typename R, typename... P>
EmitCase Method(std::string name, R (Shader::IR::IREmitter::*method)(P...),
                std::vector<Operand> inputs, Shader::IR::Opcode op, Shader::IR::Type result,
                u64 flags = 0) {
    return MethodWith(std::move(name), method, std::move(inputs), std::tuple<>{}, op, result,
                      flags);
}

/// Runs the call on a fresh harness, checks what it made and returned, and
/// that every instruction fits its opcode row.
void CheckCase(const EmitCase& c);

inline void PrintTo(const EmitCase& c, std::ostream* os) {
    *os << c.name;
}

/// The table test over emit cases (defined once; each file instantiates it).
class EmitTable : public ::testing::TestWithParam<EmitCase> {};

/// A call that must stop the process with exit code 23 and a message.
struct DeathCase {
    std::string name;
    std::function<void(EmitterHarness&)> call;
    std::string pattern; ///< the log text, as a regular expression
};

inline void PrintTo(const DeathCase& c, std::ostream* os) {
    *os << c.name;
}

/// Test names from the cases' names.
struct CaseName {
    template <typename T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const {
        return info.param.name;
    }
};

} // namespace QmTest
