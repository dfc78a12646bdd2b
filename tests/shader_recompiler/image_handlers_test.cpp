// What the image handlers emit: the raw T# (four or eight words) as the
// image handle, the raw address registers in the hardware's order, the
// modifiers in the flags word, and results written packed by DMASK. Guest
// code the handlers refuse fails only its shader.

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_translation.h"
#include "gcn_program.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace {
namespace image_handlers_test {

using namespace Shader;
using IR::Opcode;

// Positions in programs/image_handlers.s.
enum Position : size_t {
    // The enumerators count up from 0 and index ImageInsts() directly. An instruction inserted
    // into the program needs its enumerator at the same place here, or each later test would
    // translate its neighbour's instruction.
    SampleDmask1010,
    SampleC,
    SampleCDO,
    SampleLz,
    StoreDmask0101,
    ResInfoLevels,
    Gather4Blue,
    Gather4TwoBits,
    Gather4CGreen,
    LoadR128,
    AtomicSwapDa,
    AtomicAddNoGlc,
    SampleCd,
    GetLod,
    AtomicCmpSwapGlc,
    LoadMip,
};

// Decodes the program on the first call and shares it between the tests. The vector lives until
// the process ends, so the reference and pointers to its elements stay valid.
const std::vector<Gcn::GcnInst>& ImageInsts() {
    static const std::vector<Gcn::GcnInst> insts =
        QmTest::DecodeProgram(QmTest::ProgramWords("image_handlers"));
    return insts;
}

// Translates a single instruction into a block and searches the IR that came out. The tests use a
// new Harness for each instruction, so Find() and Writes() see the output of that instruction
// alone.
struct Harness : QmTest::BlockTranslation {
    void Translate(size_t position) {
        const Gcn::GcnInst& inst = ImageInsts().at(position);
        // The start address matters to one test: the handlers see the counter after the 8-byte
        // instruction, so 0x1234 shows up as 0x123C in the flags.
        BlockTranslation::Translate(std::span{&inst, 1}, 0x1234);
    }
    // Returns the first match in block order, or null; callers assert on null before they look at
    // arguments.
    const IR::Inst* Find(Opcode op) const {
        for (const IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == op) {
                return &inst;
            }
        }
        return nullptr;
    }
    /// The register writes, in order: (register, value written).
    std::vector<std::pair<u32, IR::Value>> Writes() const {
        std::vector<std::pair<u32, IR::Value>> out;
        for (const IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == Opcode::SetVectorRegister) {
                out.emplace_back(static_cast<u32>(inst.Arg(0).VectorReg()), inst.Arg(1));
            }
        }
        return out;
    }
};

/// The value behind a float write's reinterpretation.
IR::Value Unwrapped(IR::Value v) {
    // Both cast directions are peeled, however many are stacked, because a cast changes the type
    // and not the bits. The immediate and empty tests come first: such values have no instruction
    // to follow.
    while (!v.IsImmediate() && !v.IsEmpty() &&
           (v.InstValue()->GetOpcode() == Opcode::BitCastU32F32 ||
            v.InstValue()->GetOpcode() == Opcode::BitCastF32U32)) {
        v = v.InstValue()->Arg(0);
    }
    return v;
}

// True when the value is a plain read of vector register reg, with or without casts around it. A
// value computed from that register does not count.
bool IsVectorRead(const IR::Value& value, u32 reg) {
    const IR::Value v = Unwrapped(value);
    return !v.IsImmediate() && !v.IsEmpty() &&
           v.InstValue()->GetOpcode() == Opcode::GetVectorRegister &&
           v.InstValue()->Arg(0).VectorReg() == static_cast<IR::VectorReg>(reg);
}

// Unlike IsVectorRead, this looks through no casts: descriptor words are expected as direct scalar
// register reads.
bool IsScalarRead(const IR::Value& v, u32 reg) {
    return !v.IsImmediate() && !v.IsEmpty() &&
           v.InstValue()->GetOpcode() == Opcode::GetScalarRegister &&
           v.InstValue()->Arg(0).ScalarReg() == static_cast<IR::ScalarReg>(reg);
}

// Accepts the constant in either form. A U32 immediate is compared by its bits, so 1.0f also
// matches 0x3F800000.
bool IsFloat(const IR::Value& value, f32 expected) {
    const IR::Value v = Unwrapped(value);
    return v.IsImmediate() &&
           (v.Type() == IR::Type::F32 ? v.F32() == expected : v.U32() == std::bit_cast<u32>(expected));
}

/// The component of source that v extracts, or nothing.
std::optional<u32> ExtractedComponent(const IR::Value& value, const IR::Inst* source) {
    const IR::Value v = Unwrapped(value);
    if (v.IsImmediate() || v.IsEmpty()) {
        return std::nullopt;
    }
    const IR::Inst* const inst = v.InstValue();
    // An extraction has two arguments, the vector and the index. The vector must be the very
    // instruction asked about, so a component taken from another result gives nothing and fails
    // the comparison in the test.
    if (inst->NumArgs() != 2 || inst->Arg(0).IsImmediate() || inst->Arg(0).InstValue() != source) {
        return std::nullopt;
    }
    return inst->Arg(1).U32();
}

IR::TextureInstInfo FlagsOf(const IR::Inst* inst) {
    return inst->Flags<IR::TextureInstInfo>();
}

TEST(ImageHandlers, ResultsArePackedByDmask) {
    struct Case {
        Position position;
        Opcode op;
        std::vector<u32> components; ///< written to v0, v1, ... in order
    };
    // DMASK 1010 has bits 1 and 3 set, so components 1 and 3 land in v0 and v1 with no gap. The
    // size query with W alone puts component 3 into v0.
    for (const Case& c : {Case{SampleDmask1010, Opcode::ImageSampleRaw, {1, 3}},
                          Case{ResInfoLevels, Opcode::ImageQueryDimensions, {3}},
                          Case{GetLod, Opcode::ImageQueryLod, {0, 1}},
                          Case{LoadMip, Opcode::ImageRead, {0, 1, 2, 3}}}) {
        SCOPED_TRACE(static_cast<int>(c.position));
        Harness h;
        h.Translate(c.position);
        EXPECT_FALSE(h.info.translation_failed);
        const IR::Inst* const op = h.Find(c.op);
        ASSERT_NE(op, nullptr);
        const auto writes = h.Writes();
        // The count has to match before the loop, which indexes both lists with the same i.
        ASSERT_EQ(writes.size(), c.components.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].first, i);
            EXPECT_EQ(ExtractedComponent(writes[i].second, op), c.components[i]);
        }
    }
}

TEST(ImageHandlers, SizeQueryAsksForTheLevelCountOnlyWithDmaskW) {
    Harness h;
    h.Translate(ResInfoLevels);
    const IR::Inst* const query = h.Find(Opcode::ImageQueryDimensions);
    ASSERT_NE(query, nullptr);
    EXPECT_TRUE(IsVectorRead(query->Arg(1), 4));
    ASSERT_TRUE(query->Arg(2).IsImmediate());
    // The third argument asks for the level count; it is true here because this instruction's
    // DMASK selects W.
    EXPECT_TRUE(query->Arg(2).U1());
}

// The level-of-detail query carries its S# (s[16:19]): the level it answers
// is the one the sampler's filters and clamps give, as for a sample.
TEST(ImageHandlers, LevelOfDetailQueryCarriesItsSampler) {
    Harness h;
    h.Translate(GetLod);
    const IR::Inst* const query = h.Find(Opcode::ImageQueryLod);
    ASSERT_NE(query, nullptr);
    // The coordinates are a composite, so the register read sits one level down, in its first
    // element.
    EXPECT_TRUE(IsVectorRead(query->Arg(1).InstValue()->Arg(0), 4));
    const IR::Value sampler = query->Arg(2);
    // An immediate or empty sampler has no instruction, so this must hold before InstValue() is
    // called below.
    ASSERT_FALSE(sampler.IsImmediate() || sampler.IsEmpty());
    ASSERT_EQ(sampler.InstValue()->NumArgs(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_TRUE(IsScalarRead(sampler.InstValue()->Arg(i), 16 + i)) << "word " << i;
    }
}

TEST(ImageHandlers, DepthCompareSampleFillsXyzWithTheResultAndWWithOne) {
    Harness h;
    h.Translate(SampleC);
    const IR::Inst* const raw = h.Find(Opcode::ImageSampleRaw);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(FlagsOf(raw).depth_compare);
    const auto writes = h.Writes();
    ASSERT_EQ(writes.size(), 4u);
    // X, Y and Z all extract component 0, the comparison result; W is the constant checked after
    // the loop.
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(ExtractedComponent(writes[i].second, raw), 0u) << i;
    }
    EXPECT_TRUE(IsFloat(writes[3].second, 1.0f));
}

TEST(ImageHandlers, SampleReadsTheAddressRegistersItsModifiersNeed) {
    struct Case {
        Position position;
        u32 registers;
    };
    // C_D_O: offsets, depth reference, six derivatives, four coordinates = 12.
    for (const Case& c : {Case{SampleCDO, 12}, Case{SampleLz, 4}, Case{SampleDmask1010, 4}}) {
        SCOPED_TRACE(static_cast<int>(c.position));
        Harness h;
        h.Translate(c.position);
        const IR::Inst* const raw = h.Find(Opcode::ImageSampleRaw);
        ASSERT_NE(raw, nullptr);
        for (u32 j = 0; j < 13; ++j) {
            // The address has 13 slots: twelve in three four-element composites, arguments 2 to 4,
            // and the last alone in argument 5. Slot 7, for example, is element 3 of argument 3
            // and should read v11.
            const IR::Value slot = j < 12 ? raw->Arg(2 + j / 4).InstValue()->Arg(j % 4) : raw->Arg(5);
            if (j < c.registers) {
                EXPECT_TRUE(IsVectorRead(slot, 4 + j)) << j;
            } else {
                // Slots beyond the registers the instruction uses must be zero, not reads of
                // whatever registers follow.
                EXPECT_TRUE(IsFloat(slot, 0.0f)) << j;
            }
        }
        // The translator's counter has moved past the 8-byte instruction.
        EXPECT_EQ(FlagsOf(raw).inst_pc, 0x123Cu);
    }
    Harness h;
    h.Translate(SampleCDO);
    const auto flags = FlagsOf(h.Find(Opcode::ImageSampleRaw));
    EXPECT_TRUE(flags.with_offsets);
    EXPECT_TRUE(flags.depth_compare);
    EXPECT_TRUE(flags.with_derivatives);
    EXPECT_FALSE(flags.with_bias);
    Harness lz;
    lz.Translate(SampleLz);
    EXPECT_TRUE(FlagsOf(lz.Find(Opcode::ImageSampleRaw)).level_zero);
}

TEST(ImageHandlers, StorePassesZeroForClearedDmaskBits) {
    Harness h;
    h.Translate(StoreDmask0101);
    const IR::Inst* const write = h.Find(Opcode::ImageWrite);
    ASSERT_NE(write, nullptr);
    // DMASK 0101 selects X and Z. The source registers are packed, so X comes from v0 and Z from
    // v1, not v2, while Y and W are the constant zero.
    const IR::Inst* const value = write->Arg(4).InstValue();
    EXPECT_TRUE(IsVectorRead(value->Arg(0), 0));
    EXPECT_TRUE(IsFloat(value->Arg(1), 0.0f));
    EXPECT_TRUE(IsVectorRead(value->Arg(2), 1));
    EXPECT_TRUE(IsFloat(value->Arg(3), 0.0f));
    // A store returns nothing to the guest, so no vector register may change.
    EXPECT_TRUE(h.Writes().empty());
}

TEST(ImageHandlers, ShortDescriptorHandleCarriesFourWords) {
    struct Case {
        Position position;
        bool r128;
    };
    // LoadMip serves as the counterpart with a full descriptor; it is also the one of the two that
    // carries an explicit level.
    for (const Case& c : {Case{LoadR128, true}, Case{LoadMip, false}}) {
        Harness h;
        h.Translate(c.position);
        const IR::Inst* const read = h.Find(Opcode::ImageRead);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(FlagsOf(read).short_descriptor, c.r128);
        EXPECT_EQ(FlagsOf(read).with_lod, c.position == LoadMip);
        const IR::Inst* const handle = read->Arg(0).InstValue();
        ASSERT_EQ(handle->GetOpcode(), Opcode::ImageHandle);
        const IR::Inst* const low = handle->Arg(0).InstValue();
        // The first four words come from s8 to s11 in both forms.
        for (u32 i = 0; i < 4; ++i) {
            EXPECT_TRUE(IsScalarRead(low->Arg(i), 8 + i));
        }
        if (c.r128) {
            // With a short descriptor the second half must be empty. Reads of s12 to s15 here
            // would take unrelated registers for descriptor words.
            EXPECT_TRUE(handle->Arg(1).IsEmpty());
        } else {
            const IR::Inst* const high = handle->Arg(1).InstValue();
            for (u32 i = 0; i < 4; ++i) {
                // The full form continues with s12 to s15.
                EXPECT_TRUE(IsScalarRead(high->Arg(i), 12 + i));
            }
        }
    }
}

TEST(ImageHandlers, AtomicsKeepTheirFlagsAndWriteBackOnlyWithGlc) {
    {
        // The exchange carries DA like every other atomic.
        Harness h;
        h.Translate(AtomicSwapDa);
        const IR::Inst* const swap = h.Find(Opcode::ImageAtomicExchange32);
        ASSERT_NE(swap, nullptr);
        EXPECT_TRUE(FlagsOf(swap).arrayed);
        EXPECT_TRUE(IsVectorRead(swap->Arg(2), 0));
        // Without GLC the old value is not returned, so v0 still holds the guest's data
        // afterwards.
        EXPECT_TRUE(h.Writes().empty());
    }
    {
        Harness h;
        h.Translate(AtomicAddNoGlc);
        ASSERT_NE(h.Find(Opcode::ImageAtomicIAdd32), nullptr);
        EXPECT_TRUE(h.Writes().empty());
    }
    {
        Harness h;
        h.Translate(AtomicCmpSwapGlc);
        const IR::Inst* const cmpswap = h.Find(Opcode::ImageAtomicCmpSwap32);
        ASSERT_NE(cmpswap, nullptr);
        // The two data operands come from consecutive registers, v0 and then v1, and their order
        // must not be swapped.
        EXPECT_TRUE(IsVectorRead(cmpswap->Arg(2), 0));
        EXPECT_TRUE(IsVectorRead(cmpswap->Arg(3), 1));
        const auto writes = h.Writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].first, 0u);
        // The old value is a single word, so the write takes the atomic's result itself and not a
        // component extracted from it.
        EXPECT_TRUE(!writes[0].second.IsImmediate() && writes[0].second.InstValue() == cmpswap);
    }
}

TEST(ImageHandlers, GatherWritesFourComponentsOfItsOneSelectedComponent) {
    Harness h;
    h.Translate(Gather4Blue);
    const IR::Inst* const raw = h.Find(Opcode::ImageSampleRaw);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(FlagsOf(raw).gather);
    // DMASK picks the component to gather, here 2 for blue; it does not pack the results, which is
    // why four writes follow.
    EXPECT_EQ(FlagsOf(raw).gather_component, 2u);
    const auto writes = h.Writes();
    ASSERT_EQ(writes.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        // Result i goes to register i: these are the four gathered values, all of the one selected
        // component.
        EXPECT_EQ(ExtractedComponent(writes[i].second, raw), i);
    }
}

TEST(ImageHandlers, RefusedFormsFailOnlyTheirShader) {
    struct Case {
        Position position;
        const char* message;
    };
    // The messages are matched as substrings, so each entry holds just the part that identifies
    // the refusal.
    for (const Case& c : {Case{Gather4TwoBits, "Assertion Failed!\nUnexpected bits in gather dmask"},
                          Case{Gather4CGreen, "Assertion Failed!"},
                          Case{SampleCd, "coarse-derivative"}}) {
        SCOPED_TRACE(c.message);
        Harness h;
        try {
            h.Translate(c.position);
            // Reached when the translation went through. An exception of another type is not
            // caught below and fails the test as well.
            ADD_FAILURE() << "no failure";
        } catch (const Gcn::UntranslatableShader& e) {
            EXPECT_NE(std::string{e.what()}.find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace image_handlers_test
} // namespace
