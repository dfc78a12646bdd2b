/*
 * Checks the two-way links between shader IR instructions: an argument slot names the instruction
 * whose result it reads, and that instruction keeps a use record of the reader and the slot
 * number. The tests build instructions in a block taken from the pools, edit them through SetArg,
 * AddPhiOperand, ReplaceUsesWith, ReplaceOpcode and ClearArgs, then compare arguments with
 * records. A randomized test repeats such edits and recounts the links from scratch after each
 * step. The arena that supplies arrays of use records is tested on its own, by pointer arithmetic
 * on what it hands out.
 */
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader::IR;

class InstTest : public ::testing::Test {
protected:
    // Inserting before end() puts the new instruction last in the block. The iterator that comes
    // back is turned into a plain pointer, which the tests keep while they go on adding
    // instructions.
    Inst* Append(Opcode op, std::initializer_list<Value> args, u32 flags = 0) {
        return &*block->PrependNewInst(block->end(), op, args, flags);
    }
    // Gives the tests an instruction to refer to, not an immediate: an addition of value and zero.
    // Both of its own arguments are immediates, so it adds no use records to other instructions,
    // and its result can have its uses counted.
    Inst* Constant(u32 value) {
        return Append(Opcode::IAdd32, {Value(value), Value(u32{0})});
    }
    /// An instruction of op with every argument zero.
    Inst* AppendZeros(Opcode op) {
        const Value z{u32{0}};
        // The length of an initializer list is fixed when compiling, so each arity needs its own
        // call. The default passes six zeros; an opcode of another arity that ends up there would
        // stop on the argument count check.
        switch (NumArgsOf(op)) {
        case 0:
            return Append(op, {});
        case 1:
            return Append(op, {z});
        case 2:
            return Append(op, {z, z});
        case 3:
            return Append(op, {z, z, z});
        case 4:
            return Append(op, {z, z, z, z});
        case 5:
            return Append(op, {z, z, z, z, z});
        default:
            return Append(op, {z, z, z, z, z, z});
        }
    }

    // Must stay declared before block: members are initialized in declaration order, and the
    // initializer of block already allocates from these pools.
    Shader::Pools pools;
    Block* block = pools.block_pool.Create(pools.inst_pool);
};

// Counts the records that match both the user and the slot. UseCount alone cannot tell a record
// with a wrong slot number from a right one, and a result of 2 here would reveal a duplicate.
size_t CountUses(const Inst& inst, Inst* user, u32 operand) {
    size_t count = 0;
    for (const Use& use : inst.Uses()) {
        count += use.user == user && use.operand == operand;
    }
    return count;
}

TEST_F(InstTest, SettingTheSameArgumentTwiceKeepsOneRecord) {
    Inst* v = Constant(1);
    Inst* x = Append(Opcode::IAdd32, {Value(u32{0}), Value(u32{0})});
    x->SetArg(0, Value(v));
    // Writing the value that is already there must remove the old record as it adds the new one;
    // otherwise the count would reach 2.
    x->SetArg(0, Value(v));
    EXPECT_EQ(v->UseCount(), 1u);
    EXPECT_EQ(CountUses(*v, x, 0), 1u);
}

TEST_F(InstTest, ReplaceUsesWithRewritesEverySlot) {
    Inst* v = Constant(1);
    Inst* w = Constant(2);
    // One user may appear twice in the records of v, told apart by operand 0 and operand 1. Both
    // must move to w.
    Inst* x = Append(Opcode::IAdd32, {Value(v), Value(v)});
    EXPECT_EQ(v->UseCount(), 2u);
    v->ReplaceUsesWith(Value(w));
    EXPECT_EQ(v->UseCount(), 0u);
    EXPECT_EQ(v->GetOpcode(), Opcode::Void);
    EXPECT_EQ(x->Arg(0), Value(w));
    EXPECT_EQ(x->Arg(1), Value(w));
    EXPECT_EQ(w->UseCount(), 2u);
}

TEST_F(InstTest, PhiOperands) {
    Inst* a = Constant(1);
    Inst* b = Constant(2);
    Inst* phi = Append(Opcode::Phi, {});
    phi->SetFlags(Type::U32);
    EXPECT_EQ(phi->Type(), Type::U32) << "a phi's type is in its flags";
    phi->AddPhiOperand(block, Value(a));
    phi->AddPhiOperand(block, Value(b));
    phi->AddPhiOperand(block, Value(a));  // beyond the two inline pairs
    EXPECT_EQ(phi->NumArgs(), 3u);
    // The first and third operands are both a, so a has records for slots 0 and 2. This looks at
    // the one made after the inline pairs were full.
    EXPECT_EQ(CountUses(*a, phi, 2), 1u);
    EXPECT_EQ(phi->PhiBlock(2), block);
    phi->ClearArgs();
    EXPECT_EQ(phi->NumArgs(), 0u);
    EXPECT_EQ(a->UseCount(), 0u);
    EXPECT_EQ(b->UseCount(), 0u);
    // After ClearArgs the numbering starts again, so this operand gets slot 0 and not slot 3.
    phi->AddPhiOperand(block, Value(b));
    EXPECT_EQ(CountUses(*b, phi, 0), 1u);
}

TEST_F(InstTest, TypesFollowTheInstruction) {
    Inst* reg = Append(Opcode::GetVirtualRegister, {Value(VirtualReg{3, Type::F32})});
    EXPECT_EQ(reg->Type(), Type::F32);
    Inst* add = Constant(4);
    // Built once and queried on both sides of ReplaceOpcode, so the second answer cannot come from
    // a type stored when the Value was made.
    const Value value(add);
    EXPECT_EQ(value.Type(), Type::U32);
    add->ReplaceOpcode(Opcode::ConvertF32U32);
    EXPECT_EQ(value.Type(), Type::F32) << "a value's type follows its instruction";
}

TEST_F(InstTest, ImmediatesAndCopies) {
    Inst* v = Constant(1);
    // An empty Value counts as an immediate too, as only a reference to an instruction makes the
    // answer false.
    Inst* imm = Append(Opcode::IAdd32, {Value(u32{1}), Value()});
    EXPECT_TRUE(imm->AreAllArgsImmediates());
    Inst* uses_v = Append(Opcode::IAdd32, {Value(v), Value(v)});
    EXPECT_FALSE(uses_v->AreAllArgsImmediates());
    // Lives on the stack and belongs to no block, which is why GetParent asserts below. Its two
    // slots add two records to the two from uses_v, giving four.
    Inst copy(*uses_v);
    EXPECT_EQ(v->UseCount(), 4u) << "the copy registers its own uses";
    EXPECT_EQ(copy.GetRegTag().type, RegType::Invalid);
    EXPECT_EXIT(copy.GetParent(), ::testing::ExitedWithCode(23), "Assertion Failed!");
    // Takes the copy's records out of v while the copy still exists; v lives in the pools and
    // outlasts this scope.
    copy.ClearArgs();
}

/// The same kind and the same bits of what that kind holds.
bool SameValue(const Value& a, const Value& b) {
    // Kind tells what the Value itself holds, so a reference to an instruction is Opaque here,
    // whatever type that instruction produces.
    if (a.Kind() != b.Kind()) {
        return false;
    }
    switch (a.Kind()) {
    case Type::Void:
        return true;
    case Type::Opaque:
        return a.InstValue() == b.InstValue();
    case Type::ScalarReg:
        return a.ScalarReg() == b.ScalarReg();
    case Type::VectorReg:
        return a.VectorReg() == b.VectorReg();
    case Type::VirtualReg:
        return a.VirtualReg() == b.VirtualReg();
    case Type::Attribute:
        return a.Attribute() == b.Attribute();
    case Type::Patch:
        return a.Patch() == b.Patch();
    case Type::U1:
        return a.U1() == b.U1();
    case Type::U8:
        return a.U8() == b.U8();
    case Type::U16:
        return a.U16() == b.U16();
    case Type::F16:
        return a.F16() == b.F16();
    case Type::U32:
        return a.U32() == b.U32();
    case Type::F32:
        // Compared as bits because == on floats is wrong for this purpose both ways: 0.0f equals
        // -0.0f although the bits are 0x00000000 and 0x80000000, and a NaN does not equal itself.
        return std::bit_cast<u32>(a.F32()) == std::bit_cast<u32>(b.F32());
    case Type::U64:
        return a.U64() == b.U64();
    case Type::F64:
        return std::bit_cast<u64>(a.F64()) == std::bit_cast<u64>(b.F64());
    case Type::StringLiteral:
        return a.StringLiteral() == b.StringLiteral();
    // A kind without a case compares unequal, so adding one to the test values fails until it is
    // handled here.
    default:
        return false;
    }
}

TEST_F(InstTest, ArgumentsKeepEveryKindOfValueBitForBit) {
    Opcode widest = Opcode::Void;
    for (size_t i = 0; i < NumOpcodes; ++i) {
        const auto op = static_cast<Opcode>(i);
        // Phi is left out because its operands are added one by one with AddPhiOperand instead of
        // being fixed by the opcode.
        if (op != Opcode::Phi && NumArgsOf(op) > NumArgsOf(widest)) {
            widest = op;
        }
    }
    // Four or more arguments are needed to reach payloads that lie out of line, as three still fit
    // in the instruction.
    ASSERT_GE(NumArgsOf(widest), 4u);
    Inst* producer = Constant(7);
    static const char kText[] = "text";
    // The order matters: the checks below pick entries by position, 11 for minus zero, 13 for the
    // 64-bit NaN and 14 for the text. The NaN is a signalling one, whose bits could change if it
    // passed through floating-point arithmetic.
    const std::vector<Value> values{
        Value(producer), Value(Shader::IR::ScalarReg{103}), Value(Shader::IR::VectorReg{255}),
        Value(VirtualReg{9, Type::U32x4}), Value(Attribute::Param0), Value(static_cast<Patch>(5)),
        Value(true), Value(u8{0xAB}), Value(u16{0xBEEF}), Value::F16Bits(0x7E01),
        Value(u32{0xDEADBEEF}), Value(-0.0f), Value(u64{0x0123456789ABCDEFull}),
        Value(std::bit_cast<f64>(0x7FF4000000000123ull)), Value(kText), Value{}};
    Inst inst(widest, 0);
    for (size_t slot = 0; slot < NumArgsOf(widest); ++slot) {
        for (size_t k = 0; k < values.size(); ++k) {
            // The start is shifted by the slot number so that neighbouring slots end on different
            // values. With sixteen values, slot 0 ends on values[15], the empty one, and slot 1 on
            // values[0], the producer.
            const Value& value = values[(k + slot) % values.size()];
            inst.SetArg(slot, value);
            const Value kept = inst.Arg(slot);
            EXPECT_TRUE(SameValue(kept, value)) << "slot " << slot << " value " << k;
        }
    }
    // The last pass left each slot on a different value; every one reads back.
    const size_t slots = NumArgsOf(widest);
    size_t holding_producer = 0;
    for (size_t slot = 0; slot < slots; ++slot) {
        const Value& value = values[(values.size() - 1 + slot) % values.size()];
        EXPECT_TRUE(SameValue(inst.Arg(slot), value)) << "slot " << slot;
        holding_producer += value.Kind() == Type::Opaque;
    }
    // The producer was written to each slot at some point and mostly overwritten. Only slots that
    // still hold it may have a record.
    EXPECT_EQ(producer->UseCount(), holding_producer);
    // Makes sure the list itself kept the NaN bits, so that a failure of the next check points to
    // the argument slot.
    EXPECT_EQ(std::bit_cast<u64>(values[13].F64()), 0x7FF4000000000123ull);
    inst.SetArg(0, values[13]);
    EXPECT_EQ(std::bit_cast<u64>(inst.Arg(0).F64()), 0x7FF4000000000123ull) << "a NaN keeps its payload";
    inst.SetArg(0, values[11]);
    EXPECT_EQ(std::bit_cast<u32>(inst.Arg(0).F32()), 0x80000000u) << "minus zero stays";
    inst.SetArg(0, values[14]);
    EXPECT_EQ(inst.Arg(0).StringLiteral(), kText);
    // Reading past the arity is allowed and yields an empty value, whereas SetArg with such an
    // index stops the program.
    EXPECT_TRUE(inst.Arg(slots).IsEmpty()) << "past the arity an argument is empty";
    inst.ClearArgs();
    EXPECT_EQ(producer->UseCount(), 0u);
}

TEST_F(InstTest, UsesAreNewestFirstPastTheFirstRecord) {
    Inst* v = Constant(1);
    std::vector<Inst*> users;
    for (u32 i = 0; i < 11; ++i) {
        users.push_back(Append(Opcode::IAdd32, {Value(v), Value(u32{i})}));
    }
    const auto order = [&] {
        std::vector<Inst*> seen;
        for (const Use& use : v->Uses()) {
            seen.push_back(use.user);
        }
        return seen;
    };
    // The last user to be added comes first in the records, hence the reversed copy.
    std::vector<Inst*> expected(users.rbegin(), users.rend());
    EXPECT_EQ(order(), expected);
    // Taking records from the middle and the ends keeps the order of the rest.
    users[5]->SetArg(0, Value(u32{0}));
    users[0]->SetArg(0, Value(u32{0}));
    users[10]->SetArg(0, Value(u32{0}));
    // Users 5, 0 and 10 no longer refer to v, which leaves eight of the eleven, still from newest
    // to oldest.
    expected = {users[9], users[8], users[7], users[6], users[4], users[3], users[2], users[1]};
    EXPECT_EQ(order(), expected);
    Inst* w = Constant(2);
    v->ReplaceUsesWith(Value(w));
    EXPECT_EQ(v->UseCount(), 0u);
    EXPECT_EQ(w->UseCount(), 8u);
    for (Inst* const user : expected) {
        EXPECT_EQ(user->Arg(0), Value(w));
    }
}

TEST_F(InstTest, SideEffectSamples) {
    // These instructions have no block and no arguments set, so the answer has to come from the
    // opcode.
    EXPECT_FALSE(Inst(Opcode::SetScalarRegister, 0).MayHaveSideEffects());
    EXPECT_FALSE(Inst(Opcode::DataAppend, 0).MayHaveSideEffects());
    EXPECT_TRUE(Inst(Opcode::ConditionRef, 0).MayHaveSideEffects());
    EXPECT_TRUE(Inst(Opcode::SetTcsGenericAttribute, 0).MayHaveSideEffects());
}

TEST_F(InstTest, MisuseStops) {
    Inst* v = Constant(1);
    // EXPECT_EXIT runs the statement in a child process, so v is unchanged for the checks that
    // follow. IAdd32 has slots 0 and 1, which makes 2 the first index out of range.
    EXPECT_EXIT(v->SetArg(2, Value(u32{0})), ::testing::ExitedWithCode(23),
                "Unreachable code!\nOut of bounds argument index 2 in opcode IAdd32");
    EXPECT_EXIT(v->ReplaceOpcode(Opcode::Phi), ::testing::ExitedWithCode(23),
                "Unreachable code!\nCannot transition into Phi");
    EXPECT_EXIT(v->PhiBlock(0), ::testing::ExitedWithCode(23),
                "Unreachable code!\nIAdd32 is not a Phi instruction");
    Inst* phi = Append(Opcode::Phi, {});
    EXPECT_EXIT(phi->AreAllArgsImmediates(), ::testing::ExitedWithCode(23),
                "Testing for all arguments are immediates on phi instruction");
    EXPECT_EXIT(Inst{*phi}, ::testing::ExitedWithCode(23), "Assertion Failed!\nCopying phi node");
    EXPECT_EXIT(Append(Opcode::IAdd32, {Value(u32{1})}), ::testing::ExitedWithCode(23),
                "Unreachable code!\nInvalid number of arguments 1 in IAdd32");
    // A phi has to start with an empty argument list, since each operand needs a block beside its
    // value.
    EXPECT_EXIT(Append(Opcode::Phi, {Value(u32{1})}), ::testing::ExitedWithCode(23),
                "Invalid number of arguments 1 in Phi");
}

// Random edits of a web of instructions; after each, every instruction's use
// records equal a recount over all argument slots. The web holds instructions
// whose payloads lie out of line (CompositeConstructU32x4), and edits move
// some into such an opcode. The seed is fixed so that a run is repeatable;
// QM_USE_LIST_SEED chooses another one.
void CheckUseListsUnderRandomEdits(Block* block) {
    const auto append = [block](Opcode op, std::initializer_list<Value> args) {
        return &*block->PrependNewInst(block->end(), op, args);
    };
    const char* chosen = std::getenv("QM_USE_LIST_SEED");
    // Base 0 lets the variable be written in decimal, in hexadecimal with 0x or in octal with a
    // leading 0. Unset or empty text selects the default.
    const unsigned seed =
        chosen && chosen[0] ? static_cast<unsigned>(std::strtoul(chosen, nullptr, 0)) : 0x1D5EEDu;
    std::printf("use-list edit seed %u\n", seed);
    std::mt19937 rng(seed);
    std::vector<Inst*> insts;
    for (u32 i = 0; i < 24; ++i) {
        insts.push_back(append(Opcode::IAdd32, {Value(i), Value(u32{0})}));
    }
    // Each of these reads insts[i] in slots 0 and 3, so the web starts with repeated uses by one
    // user as well as with out-of-line payloads.
    for (u32 i = 0; i < 4; ++i) {
        insts.push_back(append(Opcode::CompositeConstructU32x4,
                               {Value(insts[i]), Value(i), Value(insts[i + 4]), Value(insts[i])}));
    }
    for (u32 i = 0; i < 8; ++i) {
        insts.push_back(append(Opcode::Phi, {}));
    }
    // May return the instruction being edited, so instructions that use themselves, and cycles,
    // occur as well.
    const auto pick = [&] { return insts[rng() % insts.size()]; };
    const auto random_value = [&]() -> Value {
        return (rng() % 4 == 0) ? Value(static_cast<u32>(rng())) : Value(pick());
    };
    for (int step = 0; step < 4000; ++step) {
        Inst* target = pick();
        const bool is_phi = target->GetOpcode() == Opcode::Phi;
        switch (rng() % 6) {
        case 0:
        case 1:
            if (is_phi) {
                target->AddPhiOperand(block, random_value());
            } else if (target->NumArgs() > 0) {
                target->SetArg(rng() % target->NumArgs(), random_value());
            }
            break;
        case 2:
            // The size check keeps the remainder from dividing by zero, as a phi has no operands
            // at the start or after ClearArgs.
            if (is_phi && target->NumArgs() > 0) {
                target->SetArg(rng() % target->NumArgs(), random_value());
            }
            break;
        case 3:
            if (rng() % 8 == 0) {
                target->ClearArgs();
            }
            break;
        case 4: {
            Inst* replacement = pick();
            if (replacement != target && rng() % 8 == 0) {
                // This leaves target as Void, and a phi comes back as IAdd32, so phis only become
                // fewer during a run. Records from target's own former arguments must be gone too,
                // because the recount below looks at no slot beyond the new arity.
                target->ReplaceUsesWith(Value(replacement));
                // Bring it back as a plain instruction so it can be used again.
                target->ReplaceOpcode(Opcode::IAdd32);
            }
            break;
        }
        default:
            if (!is_phi && target->GetOpcode() == Opcode::IAdd32 && rng() % 4 == 0) {
                target->ReplaceOpcode(rng() % 4 == 0 ? Opcode::CompositeConstructU32x4
                                                     : Opcode::ISub32);
            }
            break;
        }
        // Maps a used instruction to its (user, slot) pairs as read from the arguments. A multiset
        // keeps duplicates, so a record entered twice shows up as a difference; the order of
        // records is not compared.
        std::map<const Inst*, std::multiset<std::pair<const Inst*, u32>>> recount;
        for (Inst* user : insts) {
            for (size_t slot = 0; slot < user->NumArgs(); ++slot) {
                const Value arg = user->Arg(slot);
                if (arg.Kind() == Type::Opaque) {
                    recount[arg.InstValue()].insert({user, static_cast<u32>(slot)});
                }
            }
        }
        for (Inst* inst : insts) {
            std::multiset<std::pair<const Inst*, u32>> recorded;
            for (const Use& use : inst->Uses()) {
                recorded.insert({use.user, use.operand});
            }
            // Indexing creates an empty set for an instruction nobody refers to, which therefore
            // must have no records. A failed ASSERT leaves this helper at once, so the printed
            // step is the first that went wrong.
            ASSERT_EQ(recorded, recount[inst]) << "step " << step << " seed " << seed;
        }
    }
}

TEST_F(InstTest, UseListsStayExactUnderRandomEdits) {
    CheckUseListsUnderRandomEdits(block);
}

// The same edits on a block of the pools, whose use records come from their arena.
TEST_F(InstTest, UseListsInTheArenaStayExactUnderRandomEdits) {
    CheckUseListsUnderRandomEdits(pools.NewBlock());
    // Released and filled again, the arena's arrays serve the next program.
    pools.ReleaseContents();
    CheckUseListsUnderRandomEdits(pools.NewBlock());
}

TEST(UseArenaTest, HandsOutArraysBySizeAndTakesThemBackAtOnce) {
    UseArena arena;
    Use* const first = arena.Allocate(4);
    Use* const second = arena.Allocate(8);
    EXPECT_EQ(second, first + 4) << "arrays follow each other in a chunk";
    arena.Free(first, 4);
    // Counted in records from first, the arrays so far cover 0 to 3 and 4 to 11. The free one at 0
    // is too short for eight, so the new array takes 12 to 19 and the next fresh one starts at 20.
    EXPECT_EQ(arena.Allocate(8), first + 12) << "an array of another size is not reused";
    EXPECT_EQ(arena.Allocate(4), first) << "a given-back array serves the next of its size";
    arena.Free(second, 8);
    EXPECT_EQ(arena.Allocate(4), first + 20) << "nor is a larger one";
    EXPECT_EQ(arena.Allocate(8), second);
    Use* const large = arena.Allocate(1u << 14);  // more than a chunk holds
    // Writing the last element shows that the whole length is usable.
    large[(1u << 14) - 1] = Use{nullptr, 7};
    EXPECT_EQ(large[(1u << 14) - 1].operand, 7u);
    arena.Release();
    Use* const again = arena.Allocate(4);
    // Before the release an array this long did not fit into a chunk with others; now it directly
    // follows the small one. Pointers from before the release are no longer used.
    Use* const after = arena.Allocate(1u << 14);
    EXPECT_EQ(after, again + 4) << "after a release one chunk holds what all chunks held";
    arena.Release();
    EXPECT_EQ(arena.Allocate(4), again) << "a release takes back the arrays given out";
}

struct OpcodeChange {
    Opcode from;
    Opcode to;
};

// Arguments and use records survive a change of opcode, whether the payloads
// stay in place, move out of line (more than three arguments) or were there.
TEST_F(InstTest, ArgumentsSurviveOpcodeChangesAcrossTheInlineSlots) {
    static constexpr OpcodeChange kChanges[] = {
        {Opcode::IAdd32, Opcode::ISub32},
        {Opcode::IAdd32, Opcode::CompositeConstructU32x4},
        {Opcode::BitFieldUExtract, Opcode::BitFieldInsert32},
        {Opcode::CompositeConstructU32x4, Opcode::IAdd32},
        {Opcode::CompositeConstructU32x4, Opcode::CompositeShuffleU32x4},
        {Opcode::ImageSampleRaw, Opcode::Void},
    };
    for (const OpcodeChange& change : kChanges) {
        SCOPED_TRACE(fmt::format("{} to {}", NameOf(change.from), NameOf(change.to)));
        Inst* const producer = Constant(3);
        Inst* const inst = AppendZeros(change.from);
        // Even slots refer to the producer and odd ones hold their own number, so a payload that
        // moved to the wrong slot is noticed.
        for (size_t slot = 0; slot < NumArgsOf(change.from); ++slot) {
            inst->SetArg(slot, slot % 2 == 0 ? Value(producer) : Value(static_cast<u32>(slot)));
        }
        const size_t kept = std::min(NumArgsOf(change.from), NumArgsOf(change.to));
        const size_t uses_before = producer->UseCount();
        inst->ReplaceOpcode(change.to);
        // The count must hold even when the new opcode has fewer slots. Going from four arguments
        // to two, the producer was in slots 0 and 2 and still has two records; the final ClearArgs
        // has to remove the one for slot 2 as well.
        EXPECT_EQ(producer->UseCount(), uses_before);
        for (size_t slot = 0; slot < kept; ++slot) {
            EXPECT_EQ(inst->Arg(slot),
                      slot % 2 == 0 ? Value(producer) : Value(static_cast<u32>(slot)))
                << "slot " << slot;
        }
        // Slots gained by the change must be writable and get records like the old ones, so all
        // are filled before the last is checked.
        for (size_t slot = 0; slot < NumArgsOf(change.to); ++slot) {
            inst->SetArg(slot, Value(producer));
        }
        if (NumArgsOf(change.to) > 0) {
            EXPECT_EQ(CountUses(*producer, inst, static_cast<u32>(NumArgsOf(change.to) - 1)), 1u);
        }
        // A copy of a wide instruction has payloads of its own.
        if (NumArgsOf(change.to) > 3) {
            Inst* const copy = &*block->PrependNewInst(block->end(), *inst);
            for (size_t slot = 0; slot < NumArgsOf(change.to); ++slot) {
                EXPECT_EQ(copy->Arg(slot), Value(producer)) << "copy slot " << slot;
            }
            // The last slot of a wide instruction lies out of line. If both shared that storage,
            // this write would change inst too.
            copy->SetArg(NumArgsOf(change.to) - 1, Value(u32{9}));
            EXPECT_EQ(inst->Arg(NumArgsOf(change.to) - 1), Value(producer));
            // Without this the copy's remaining records would keep the producer's count above zero
            // in the check after the last ClearArgs.
            copy->ClearArgs();
        }
        inst->ClearArgs();
        EXPECT_EQ(producer->UseCount(), 0u);
    }
}

} // namespace
