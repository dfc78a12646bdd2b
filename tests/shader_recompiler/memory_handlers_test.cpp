// What the scalar and buffer memory handlers emit: one constant read per
// dword at its own offset, the V# and the three address parts of a buffer
// access with the addressing mode in its flags, the written-back old value of
// a returning atomic, and the operations that have no handler.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_translation.h"
#include "gcn_program.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace {
namespace memory_handlers_test {

using namespace Shader;

// The program is decoded on the first call and then shared by the tests, which name instructions
// by position in it. Inserting or reordering instructions in memory_handlers therefore shifts the
// positions used below. The reference is const, so a test that needs a different opcode copies an
// instruction and edits the copy.
const std::vector<Gcn::GcnInst>& MemoryInsts() {
    static const std::vector<Gcn::GcnInst> insts =
        QmTest::DecodeProgram(QmTest::ProgramWords("memory_handlers"));
    return insts;
}

// Translates one instruction and searches the resulting block. Translate(size_t) hides the base
// class overload, so tests with an edited instruction have to call h.BlockTranslation::Translate
// with a span. Tests use a new Harness per translation, so the counts from FindAll belong to a
// single instruction.
struct Harness : QmTest::BlockTranslation {
    std::string Translate(size_t position) {
        // at() throws when the position is past the end of the decoded program, so a shortened
        // program fails the test instead of reading out of bounds.
        const Gcn::GcnInst& inst = MemoryInsts().at(position);
        return BlockTranslation::Translate(std::span{&inst, 1});
    }
    /// The first instruction of the block with this opcode.
    const IR::Inst* Find(IR::Opcode op) const {
        for (const IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == op) {
                return &inst;
            }
        }
        // Null means that the opcode is absent. Some tests expect exactly that, the others must
        // check for it before using the result.
        return nullptr;
    }
    // Keeps the order of the block, so element i can be matched with dword i. The pointers refer
    // to the block's own instructions, which lets tests compare them by identity with an
    // argument's InstValue().
    std::vector<const IR::Inst*> FindAll(IR::Opcode op) const {
        std::vector<const IR::Inst*> found;
        for (const IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == op) {
                found.push_back(&inst);
            }
        }
        return found;
    }
};

/// Argument i of the composite behind v.
IR::Value Part(const IR::Value& v, size_t i) {
    // There is no check that v is an instruction, so pass only an argument known to be a
    // composite, such as the V# or the address.
    return v.InstValue()->Arg(i);
}

bool IsScalarRead(const IR::Value& v, u32 reg) {
    // The immediate test has to come first: an immediate has no instruction behind it whose opcode
    // could be read.
    return !v.IsImmediate() && v.InstValue()->GetOpcode() == IR::Opcode::GetScalarRegister &&
           v.InstValue()->Arg(0).ScalarReg() == static_cast<IR::ScalarReg>(reg);
}

bool IsVectorRead(IR::Value v, u32 reg) {
    // A float read is the register's word reinterpreted.
    if (!v.IsImmediate() && v.InstValue()->GetOpcode() == IR::Opcode::BitCastF32U32) {
        // v is taken by value so that it can be replaced here by the cast's source. Integer and
        // float reads of a register then pass the same check below.
        v = v.InstValue()->Arg(0);
    }
    return !v.IsImmediate() && v.InstValue()->GetOpcode() == IR::Opcode::GetVectorRegister &&
           v.InstValue()->Arg(0).VectorReg() == static_cast<IR::VectorReg>(reg);
}

bool IsImm(const IR::Value& v, u32 value) {
    // For integer immediates only. Float constants are compared through F32() instead, as the
    // format store test does.
    return v.IsImmediate() && v.U32() == value;
}

// Position 0 has base 4 and count 4, so its reads are at dwords 4, 5, 6 and 7 and go to s8 to s11.
// The offset and base are checked for each read, then the writes are matched with the reads by
// index.
TEST(ScalarMemoryHandlers, LoadsAreOneReadPerDwordAtTheirOwnOffset) {
    struct Case {
        size_t position;
        IR::Opcode read;
        u32 count;
        u32 first_dst;
    };
    // s_load_dwordx4 s[8:11], s[2:3], 4; s_buffer_load_dword s12, s[4:7], s10;
    // s_buffer_load_dwordx2 s[14:15], s[4:7], literal 0x103.
    for (const Case& c : {Case{0, IR::Opcode::ReadConst, 4, 8}, Case{1, IR::Opcode::ReadConstBuffer, 1, 12},
                          Case{2, IR::Opcode::ReadConstBuffer, 2, 14}}) {
        // The cases share the assertions below, so the trace tells which position failed.
        SCOPED_TRACE(c.position);
        Harness h;
        h.Translate(c.position);
        EXPECT_FALSE(h.info.translation_failed);
        const auto reads = h.FindAll(c.read);
        // Must be fatal, because the loop indexes reads up to c.count.
        ASSERT_EQ(reads.size(), c.count);
        for (u32 i = 0; i < c.count; ++i) {
            const IR::Value offset = reads[i]->Arg(1);
            ASSERT_FALSE(offset.IsImmediate());
            ASSERT_EQ(offset.InstValue()->GetOpcode(), IR::Opcode::IAdd32);
            // The add is expected even for dword 0, as base + 0; folding it away in the translator
            // would fail the opcode check above.
            EXPECT_TRUE(IsImm(offset.InstValue()->Arg(1), i));
            const IR::Value base = offset.InstValue()->Arg(0);
            switch (c.position) {
            case 0:
                EXPECT_TRUE(IsImm(base, 4));
                EXPECT_TRUE(IsScalarRead(Part(reads[i]->Arg(0), 0), 2));
                EXPECT_TRUE(IsScalarRead(Part(reads[i]->Arg(0), 1), 3));
                break;
            case 1:
                // The register holds a byte offset.
                ASSERT_FALSE(base.IsImmediate());
                // The read takes a dword index, hence the shift right by 2: a value of 20 in s10
                // selects dword 5.
                EXPECT_EQ(base.InstValue()->GetOpcode(), IR::Opcode::ShiftRightLogical32);
                EXPECT_TRUE(IsScalarRead(base.InstValue()->Arg(0), 10));
                EXPECT_TRUE(IsImm(base.InstValue()->Arg(1), 2));
                break;
            default:
                // The literal is already in dwords and is not shifted: the two reads are at 0x103
                // and 0x104.
                EXPECT_TRUE(IsImm(base, 0x103));
                for (u32 w = 0; w < 4; ++w) {
                    EXPECT_TRUE(IsScalarRead(Part(reads[i]->Arg(0), w), 4 + w));
                }
                EXPECT_EQ(reads[i]->Flags<u64>(), 0u);
            }
        }
        const auto writes = h.FindAll(IR::Opcode::SetScalarRegister);
        ASSERT_EQ(writes.size(), c.count);
        for (u32 i = 0; i < c.count; ++i) {
            EXPECT_EQ(writes[i]->Arg(0).ScalarReg(), static_cast<IR::ScalarReg>(c.first_dst + i));
            // Compares instruction identity, not just the opcode, so swapped dwords are caught:
            // s14 must receive the read at 0x103 and s15 the one at 0x104.
            EXPECT_EQ(writes[i]->Arg(1).InstValue(), reads[i]);
        }
    }
}

TEST(ScalarMemoryHandlers, MemtimeWritesBothRegistersOfThePair) {
    Harness h;
    const std::string text = h.Translate(3);
    EXPECT_NE(text.find("Memtime"), std::string::npos) << text;
    const auto writes = h.FindAll(IR::Opcode::SetScalarRegister);
    ASSERT_EQ(writes.size(), 2u);
    const u32 a = static_cast<u32>(writes[0]->Arg(0).ScalarReg());
    const u32 b = static_cast<u32>(writes[1]->Arg(0).ScalarReg());
    // Minimum and maximum accept the two writes in either order, as long as they cover s16 and
    // s17.
    EXPECT_EQ(std::min(a, b), 16u);
    EXPECT_EQ(std::max(a, b), 17u);
}

TEST(MemoryHandlers, ScalarCacheInvalidationEmitsNothing) {
    // S_DCACHE_INV as the decoder gives it: scalar memory, no operands.
    Gcn::GcnInst dcache_inv = MemoryInsts().at(3);
    // Starts from a copy of the S_MEMTIME instruction. Its operands are cleared below because the
    // new opcode has neither a source nor a destination.
    dcache_inv.opcode = Gcn::Opcode::S_DCACHE_INV;
    dcache_inv.src_count = 0;
    dcache_inv.src[0] = {};
    dcache_inv.src[1] = {};
    dcache_inv.dst[0] = {};
    dcache_inv.dst_count = 0;
    Harness h;
    std::string text;
    const std::string log = QmTest::CapturedLog([&] { text = h.BlockTranslation::Translate(std::span{&dcache_inv, 1}); });
    EXPECT_EQ(text, "");
    // Empty text alone proves little, since an opcode without a handler also yields it. The flag
    // and the log tell the two outcomes apart.
    EXPECT_FALSE(h.info.translation_failed);
    EXPECT_EQ(log.find("Unknown opcode"), std::string::npos) << log;
}

TEST(MemoryHandlers, BufferSubtractionIsOneAtomicSubtraction) {
    Harness h;
    h.Translate(4);
    EXPECT_FALSE(h.info.translation_failed);
    EXPECT_NE(h.Find(IR::Opcode::BufferAtomicISub32), nullptr);
    // Rules out a translation that adds a negated operand.
    EXPECT_EQ(h.Find(IR::Opcode::BufferAtomicIAdd32), nullptr);
}

TEST(MemoryHandlers, ReverseSubtractionIsItsOwnAtomic) {
    // BUFFER_ATOMIC_RSUB: the decoded BUFFER_ATOMIC_SUB with its opcode changed.
    Gcn::GcnInst rsub = MemoryInsts().at(4);
    rsub.opcode = Gcn::Opcode::BUFFER_ATOMIC_RSUB;
    Harness h;
    const std::string log = QmTest::CapturedLog([&] { h.BlockTranslation::Translate(std::span{&rsub, 1}); });
    EXPECT_FALSE(h.info.translation_failed) << log;
    EXPECT_NE(h.Find(IR::Opcode::BufferAtomicRSub32), nullptr);
    EXPECT_EQ(h.Find(IR::Opcode::BufferAtomicISub32), nullptr);
}

TEST(MemoryHandlers, OperationsWithoutAHandlerAreMissingOpcodes) {
    // IMAGE_ATOMIC_FCMPSWAP: the decoded BUFFER_ATOMIC_SUB with its opcode changed.
    Gcn::GcnInst fmin = MemoryInsts().at(4);
    // The test depends on this opcode having no handler. Once it gets one, another unhandled
    // opcode has to take its place.
    fmin.opcode = Gcn::Opcode::IMAGE_ATOMIC_FCMPSWAP;
    Harness h;
    std::string text;
    const std::string log = QmTest::CapturedLog([&] { text = h.BlockTranslation::Translate(std::span{&fmin, 1}); });
    EXPECT_EQ(text, "");
    EXPECT_TRUE(h.info.translation_failed);
    EXPECT_NE(log.find("Unknown opcode IMAGE_ATOMIC_FCMPSWAP"), std::string::npos) << log;
}

TEST(BufferHandlers, AddressPartsAndFlagsFollowTheAddressingMode) {
    {
        // Neither IDXEN nor OFFEN: {0, 0, SOFFSET}.
        Harness h;
        h.Translate(5);
        const IR::Inst* const load = h.Find(IR::Opcode::LoadBufferU32);
        ASSERT_NE(load, nullptr);
        // Argument 0 of the load is the V# and argument 1 the address, whose parts are index, VGPR
        // offset and SOFFSET in that order. Parts that the mode leaves out are immediate zeros.
        EXPECT_TRUE(IsImm(Part(load->Arg(1), 0), 0));
        EXPECT_TRUE(IsImm(Part(load->Arg(1), 1), 0));
        EXPECT_TRUE(IsScalarRead(Part(load->Arg(1), 2), 9));
        for (u32 w = 0; w < 4; ++w) {
            EXPECT_TRUE(IsScalarRead(Part(load->Arg(0), w), 4 + w));
        }
        EXPECT_EQ(load->Flags<u64>(), 0u);
    }
    {
        // Both: the index from VADDR, the offset from VADDR+1; SBYTE sign-extends.
        Harness h;
        const std::string text = h.Translate(14);
        const IR::Inst* const load = h.Find(IR::Opcode::LoadBufferU8);
        ASSERT_NE(load, nullptr);
        EXPECT_TRUE(IsVectorRead(Part(load->Arg(1), 0), 4));
        EXPECT_TRUE(IsVectorRead(Part(load->Arg(1), 1), 5));
        const auto flags = load->Flags<IR::BufferInstInfo>();
        EXPECT_EQ(flags.index_enabled, 1u);
        EXPECT_EQ(flags.voffset_enabled, 1u);
        // The instruction's constant offset travels in the flags. It is not added to the address,
        // whose second part is still the plain read of v5.
        EXPECT_EQ(flags.imm_offset, 7u);
        // The load itself yields an unsigned byte, so the sign extension shows up as a separate
        // instruction.
        EXPECT_NE(h.Find(IR::Opcode::ConvertS32S8), nullptr) << text;
    }
    {
        // Format and typed loads: is_typed, the formats only from TBUFFER.
        for (const auto& [position, dfmt] : {std::pair<size_t, u32>{6, 0}, std::pair<size_t, u32>{7, 10}}) {
            Harness h;
            h.Translate(position);
            const IR::Inst* const load = h.Find(IR::Opcode::LoadBufferFormatF32);
            ASSERT_NE(load, nullptr);
            const auto flags = load->Flags<IR::BufferInstInfo>();
            EXPECT_EQ(flags.is_typed, 1u);
            // Position 6 is the untyped format load and leaves the format fields 0; position 7
            // carries data format 10 from its own encoding.
            EXPECT_EQ(flags.data_format, dfmt);
            EXPECT_EQ(flags.number_format, 0u);
            EXPECT_EQ(h.FindAll(IR::Opcode::SetVectorRegister).size(), 3u);
        }
    }
    {
        // A format store of two components passes (v1, v2, 0.0, 0.0).
        Harness h;
        h.Translate(8);
        const IR::Inst* const store = h.Find(IR::Opcode::StoreBufferFormatF32);
        ASSERT_NE(store, nullptr);
        const IR::Value data = store->Arg(2);
        EXPECT_TRUE(IsVectorRead(Part(data, 0), 1));
        EXPECT_TRUE(IsVectorRead(Part(data, 1), 2));
        // The padding consists of float immediates, so it is read with F32() and not through
        // IsImm.
        EXPECT_TRUE(Part(data, 2).IsImmediate() && Part(data, 2).F32() == 0.0f);
        EXPECT_TRUE(Part(data, 3).IsImmediate() && Part(data, 3).F32() == 0.0f);
    }
}

TEST(BufferHandlers, AtomicsReturnTheOldValueOnlyWithGlc) {
    for (const bool glc : {false, true}) {
        Harness h;
        h.Translate(glc ? 10 : 9);
        const IR::Inst* const add = h.Find(IR::Opcode::BufferAtomicIAdd32);
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add->Flags<IR::BufferInstInfo>().glc, glc ? 1u : 0u);
        const auto writes = h.FindAll(IR::Opcode::SetVectorRegister);
        ASSERT_EQ(writes.size(), glc ? 1u : 0u);
        if (glc) {
            // The register must receive the result of the atomic itself, which is the value from
            // before the addition.
            EXPECT_EQ(writes[0]->Arg(1).InstValue(), add);
        }
    }
    // CMPSWAP: data from VDATA, the compare value from VDATA+1.
    Harness h;
    h.Translate(11);
    const IR::Inst* const swap = h.Find(IR::Opcode::BufferAtomicCmpSwap32);
    ASSERT_NE(swap, nullptr);
    // Swapping arguments 2 and 3 would store the compare value, so both registers are pinned: v1
    // is the new data and v2 the value compared against.
    EXPECT_TRUE(IsVectorRead(swap->Arg(2), 1));
    EXPECT_TRUE(IsVectorRead(swap->Arg(3), 2));
}

TEST(BufferHandlers, SixtyFourBitAtomicsReturnTheOldPairWithGlc) {
    Harness plain;
    plain.Translate(12);
    EXPECT_NE(plain.Find(IR::Opcode::BufferAtomicSMin64), nullptr);
    EXPECT_FALSE(plain.info.translation_failed);
    EXPECT_TRUE(plain.FindAll(IR::Opcode::SetVectorRegister).empty());

    // With GLC the old qword goes to VDATA (low word) and VDATA+1 (high word).
    Harness glc;
    glc.Translate(13);
    EXPECT_FALSE(glc.info.translation_failed);
    const IR::Inst* const smin = glc.Find(IR::Opcode::BufferAtomicSMin64);
    ASSERT_NE(smin, nullptr);
    const auto writes = glc.FindAll(IR::Opcode::SetVectorRegister);
    ASSERT_EQ(writes.size(), 2u);
    // Follows each write back to the atomic: register write, extract of component 0 or 1, unpack
    // of the qword, then the SMin64 result. Component 0 is the low word.
    for (u32 half = 0; half < 2; ++half) {
        const IR::Inst* const extract = writes[half]->Arg(1).InstValue();
        ASSERT_EQ(extract->GetOpcode(), IR::Opcode::CompositeExtractU32x2);
        EXPECT_EQ(extract->Arg(1).U32(), half);
        const IR::Inst* const unpack = extract->Arg(0).InstValue();
        ASSERT_EQ(unpack->GetOpcode(), IR::Opcode::UnpackUint2x32);
        EXPECT_EQ(unpack->Arg(0).InstValue(), smin);
    }
    // Checks only that the registers are adjacent and in low, high order, not which pair it is.
    EXPECT_EQ(writes[1]->Arg(0).VectorReg(), writes[0]->Arg(0).VectorReg() + 1);
}

TEST(BufferHandlers, SixtyFourBitFloatMinimumAndMaximumWorkOnTheBits) {
    // The decoded BUFFER_ATOMIC_SMIN_X2 with its opcode changed.
    for (const auto& [opcode, ir_opcode] :
         {std::pair{Gcn::Opcode::BUFFER_ATOMIC_FMIN_X2, IR::Opcode::BufferAtomicFMin64},
          std::pair{Gcn::Opcode::BUFFER_ATOMIC_FMAX_X2, IR::Opcode::BufferAtomicFMax64}}) {
        Gcn::GcnInst inst = MemoryInsts().at(12);
        inst.opcode = opcode;
        Harness h;
        const std::string log =
            QmTest::CapturedLog([&] { h.BlockTranslation::Translate(std::span{&inst, 1}); });
        EXPECT_FALSE(h.info.translation_failed) << log;
        const IR::Inst* const atomic = h.Find(ir_opcode);
        ASSERT_NE(atomic, nullptr);
        // The operand is two register words packed into one 64-bit integer, so the bits reach the
        // atomic without a conversion to a double.
        EXPECT_EQ(atomic->Arg(2).InstValue()->GetOpcode(), IR::Opcode::PackUint2x32);
    }
}

} // namespace memory_handlers_test
} // namespace
