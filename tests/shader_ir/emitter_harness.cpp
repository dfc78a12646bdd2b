/*
 * The harness runs one emitter call and compares the instructions it made, and the value it
 * returned, with an expected list. Operands come from a separate block and are cached by type and
 * number, so the call and the later comparison see the same values. CheckCase drives this: it
 * makes the call, collects the emitted instructions, resolves each expected operand and compares
 * it. Signatures are checked last, when the harness is destroyed.
 */
#include "shader_ir/emitter_harness.h"

#include <fmt/format.h>

#include "shader_ir/signature_check.h"

namespace QmTest {

using namespace Shader::IR;

// The emitter is bound to the second block only, so operands made in the first are not counted as
// output of the call.
EmitterHarness::EmitterHarness()
    : sources{pools.block_pool.Create(pools.inst_pool)},
      block{pools.block_pool.Create(pools.inst_pool)}, ir{*block} {}

// The block is checked in the state the test leaves it in. The pools are members and are destroyed
// after this body, so the instructions still exist here.
EmitterHarness::~EmitterHarness() {
    if (check_signatures) {
        EXPECT_TRUE(SignaturesMatch(*block));
    }
}

// Values are compared by identity later on, so asking again for the same type and number has to
// return the instruction made the first time.
Value EmitterHarness::Src(Type type, int n) {
    const auto key = std::make_pair(type, n);
    if (const auto it = made.find(key); it != made.end()) {
        return it->second;
    }
    // A phi without operands takes its type from its flags: a value of any type.
    Inst* const inst = &*sources->PrependNewInst(sources->end(), Opcode::Phi);
    inst->SetFlags(type);
    inst->SetDefinition(static_cast<::u32>(n)); // for failure messages
    const Value value{inst};
    made.emplace(key, value);
    return value;
}

Value EmitterHarness::Input(const Operand& operand) {
    switch (operand.kind) {
    case Operand::Kind::Source:
        return Src(operand.type, operand.index);
    case Operand::Kind::Immediate:
        return operand.imm;
    case Operand::Kind::Empty:
        return {};
    case Operand::Kind::Emitted:
        // A result of the call cannot be one of its inputs, so this kind falls through to the
        // failure below.
        break;
    }
    ADD_FAILURE() << "a call's input is a source, an immediate or empty";
    return {};
}

std::vector<Inst*> EmitterHarness::Emitted() const {
    std::vector<Inst*> result;
    for (Inst& inst : *block) {
        result.push_back(&inst);
    }
    return result;
}

EmitCase One(std::string name, std::function<Value(EmitterHarness&)> call, Opcode op,
             std::vector<Operand> args, Type result, u64 flags) {
    // The returns field stays unset, which makes CheckCase expect the value of the single
    // instruction.
    return EmitCase{std::move(name), std::move(call), {Expect{op, std::move(args), flags}}, result};
}

namespace {

// Inputs go through the harness and its cache, giving the same values the call received; an
// Emitted operand is an index into the instructions the call made, counted from 0.
Value Resolve(EmitterHarness& h, const std::vector<Inst*>& emitted, const Operand& operand) {
    switch (operand.kind) {
    case Operand::Kind::Source:
    case Operand::Kind::Immediate:
    case Operand::Kind::Empty:
        return h.Input(operand);
    case Operand::Kind::Emitted:
        // A wrong index in a case is reported as a failure and yields the empty value, so the
        // vector is not read out of bounds.
        if (operand.index < 0 || static_cast<size_t>(operand.index) >= emitted.size()) {
            ADD_FAILURE() << "the case refers to instruction " << operand.index << " of "
                          << emitted.size();
            return {};
        }
        return Value{emitted[static_cast<size_t>(operand.index)]};
    }
    return {};
}

// Equality that also covers the kinds Value::operator== has no rule for.
bool Same(const Value& a, const Value& b) {
    // An immediate and an instruction result differ in kind even when their types agree, so they
    // are unequal before any contents are read.
    if (a.Kind() != b.Kind()) {
        return false;
    }
    switch (a.Kind()) {
    case Type::VirtualReg:
        return a.VirtualReg() == b.VirtualReg();
    case Type::Patch:
        return a.Patch() == b.Patch();
    default:
        return a == b;
    }
}

std::string Describe(const Value& value) {
    switch (value.Kind()) {
    case Type::Void:
        return "empty";
    case Type::Opaque:
        // Source operands are phis carrying their number as definition, so this prints, for
        // example, "U32 operand 1".
        if (value.InstValue()->GetOpcode() == Opcode::Phi) {
            return fmt::format("{} operand {}", NameOf(value.Type()),
                               value.InstValue()->Definition());
        }
        return fmt::format("{} result of {}", NameOf(value.Type()),
                           NameOf(value.InstValue()->GetOpcode()));
    case Type::U1:
        return fmt::format("U1 {}", value.U1());
    case Type::U32:
    case Type::ScalarReg:
    case Type::VectorReg:
        return fmt::format("{} {}", NameOf(value.Kind()), value.U32());
    case Type::F32:
        return fmt::format("F32 {}", value.F32());
    case Type::U64:
        return fmt::format("U64 {}", value.U64());
    case Type::StringLiteral:
        return fmt::format("\"{}\"", value.StringLiteral());
    default:
        return NameOf(value.Kind());
    }
}

std::string Listing(const std::vector<Inst*>& emitted) {
    std::string text;
    for (const Inst* inst : emitted) {
        text += fmt::format("{} ", NameOf(inst->GetOpcode()));
    }
    return text.empty() ? "(nothing)" : text;
}

} // namespace

void CheckCase(const EmitCase& c) {
    EmitterHarness h;
    const Value returned = c.call(h);
    const std::vector<Inst*> emitted = h.Emitted();
    // A mismatch leaves the function here, because the loop below indexes the expected list by the
    // position of the emitted instruction.
    ASSERT_EQ(emitted.size(), c.insts.size()) << "made: " << Listing(emitted);
    for (size_t k = 0; k < emitted.size(); ++k) {
        const Inst& inst = *emitted[k];
        const Expect& expect = c.insts[k];
        SCOPED_TRACE(fmt::format("instruction {} ({})", k, NameOf(expect.op)));
        ASSERT_EQ(inst.GetOpcode(), expect.op) << "made: " << Listing(emitted);
        // The count has to agree before the arguments are read one by one.
        ASSERT_EQ(expect.args.size(), inst.NumArgs()) << "the case lists a wrong argument count";
        for (size_t i = 0; i < expect.args.size(); ++i) {
            const Value wanted = Resolve(h, emitted, expect.args[i]);
            EXPECT_TRUE(Same(inst.Arg(i), wanted))
                << "argument " << i << " is " << Describe(inst.Arg(i)) << ", wanted "
                << Describe(wanted);
        }
        EXPECT_EQ(inst.Flags<u64>(), expect.flags);
    }
    if (c.result == Type::Void) {
        EXPECT_TRUE(returned.IsEmpty());
    } else {
        // An explicit returns entry takes precedence. Otherwise the last instruction's value is
        // expected, or the empty value when the call made none.
        const Value wanted = c.returns ? Resolve(h, emitted, *c.returns)
                                       : (emitted.empty() ? Value{} : Value{emitted.back()});
        EXPECT_TRUE(Same(returned, wanted))
            << "returned " << Describe(returned) << ", wanted " << Describe(wanted);
        // Comparing names instead of the enum values makes a failure readable.
        EXPECT_EQ(NameOf(returned.Type()), NameOf(c.result)) << "result type";
    }
}

} // namespace QmTest
