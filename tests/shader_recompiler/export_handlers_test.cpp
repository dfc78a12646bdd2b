// What the export handlers emit: colour writes by export format, swap,
// number conversion and bias; depth writes by the accepted components;
// position slots by the vertex-output mapping; and the export forms that fail
// only their shader.

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "block_translation.h"
#include "gcn_program.h"
#include "shader_recompiler/frontend/translation_error.h"

namespace {
namespace export_handlers_test {

using namespace Shader;
using AmdGpu::ShaderExportFormat;
using IR::Attribute;

// Positions of the instructions in programs/exports.s.
enum Exp : size_t {
    // The values are indices into ExportInsts(), so they must follow the order of the program: an
    // export inserted in the middle shifts every later number.
    Mrt0 = 0,
    Mrt1 = 1,
    Mrt2 = 2,
    Mrt0Compr = 3,
    MrtzXy = 4,
    MrtzCompr = 5,
    Pos0 = 6,
    Pos1 = 7,
    Param3 = 8,
    NullVm = 9,
    Mrt0Vm = 10,
    Pos0Compr = 11,
    MrtzXyzw = 12,
};

// Decoded on the first call and then shared by all tests. The vector is never changed, so
// Harness::Translate can hand out a span over one element without copying it.
const std::vector<Gcn::GcnInst>& ExportInsts() {
    static const std::vector<Gcn::GcnInst> insts =
        QmTest::DecodeProgram(QmTest::ProgramWords("exports"));
    return insts;
}

// One SetAttribute found in the block. The value points at the instruction that produced it, so it
// is valid only as long as the harness that owns the block, and it is null for an immediate.
struct Write {
    Attribute attribute;
    u32 comp;
    const IR::Inst* value;

    friend bool operator==(const Write&, const Write&) = default;
};

// Packs the fields of a colour buffer's first word: dfmt from bit 0, nfmt from bit 6, conversion
// from bit 10 and the export format from bit 13. Nothing is masked, so a value too wide for its
// field would spill into the next. GR32, which is 2, with the defaults gives 10 | 2 << 13 =
// 0x400A. The swizzle holds one selector per byte, lowest byte for r; 4 to 7 pick slots 0 to 3, so
// the default changes nothing.
PsColorBuffer Buffer(ShaderExportFormat format, u32 swizzle = 0x07060504, u32 dfmt = 10,
                     u32 nfmt = 0, u32 conversion = 0) {
    return {dfmt | nfmt << 6 | conversion << 10 | static_cast<u32>(format) << 13, swizzle};
}

// Translates single exports into one block and reads the result back from its instructions. A test
// fills in runtime, info and profile first, calls Translate, then looks at Writes or Count.
// Several Translate calls add to the same block, as the position test uses.
struct Harness : QmTest::BlockTranslation {
    explicit Harness(HwStage hw = HwStage::Fs, SwStage sw = SwStage::Fragment) {
        // The stage is held in both runtime and info, and the two have to agree; a test that
        // changes the stage later must set all of them again.
        runtime = RuntimeInfo{sw, hw};
        info.stage = hw;
        info.l_stage = sw;
    }
    std::string Translate(size_t position) {
        const Gcn::GcnInst& inst = ExportInsts().at(position);
        // The qualified name is needed because this overload hides the one of the base, which
        // takes a span of instructions.
        return BlockTranslation::Translate(std::span{&inst, 1});
    }
    // Lists the writes in instruction order, so tests that compare whole lists also check the
    // order. SetAttribute carries the attribute, the value and the component, in that order.
    std::vector<Write> Writes() const {
        std::vector<Write> writes;
        for (const IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() == IR::Opcode::SetAttribute) {
                const IR::Value value = inst.Arg(1);
                writes.push_back({inst.Arg(0).Attribute(), inst.Arg(2).U32(),
                                  value.IsImmediate() ? nullptr : value.InstValue()});
            }
        }
        return writes;
    }
    size_t Count(IR::Opcode op) const {
        size_t n = 0;
        for (const IR::Inst& inst : block->Instructions()) {
            n += inst.GetOpcode() == op ? 1 : 0;
        }
        return n;
    }
    /// The VGPR a written value reads (through the float view), or -1.
    static int SourceVgpr(const IR::Inst* value) {
        while (value != nullptr && value->GetOpcode() == IR::Opcode::BitCastF32U32) {
            value = value->Arg(0).IsImmediate() ? nullptr : value->Arg(0).InstValue();
        }
        // Any other instruction on the way, such as a conversion or a subtraction, also ends in
        // -1. A matching register number therefore shows that the value was passed on unchanged.
        if (value == nullptr || value->GetOpcode() != IR::Opcode::GetVectorRegister) {
            return -1;
        }
        return static_cast<int>(value->Arg(0).VectorReg());
    }
    // Pairs of written component and source VGPR for one target: {0, 2} means that r was written
    // from v2.
    std::vector<std::pair<u32, int>> ColourSources(Attribute target) const {
        std::vector<std::pair<u32, int>> sources;
        for (const Write& w : Writes()) {
            if (w.attribute == target) {
                sources.emplace_back(w.comp, SourceVgpr(w.value));
            }
        }
        return sources;
    }
    // A reference into runtime, so that the registers can be set in place before Translate reads
    // them.
    HwFragmentRuntimeInfo& Fs() { return runtime.hw_info.fs_info; }
};

// Every case translates the same export of v0 to v3 and changes only the buffer, so the pairs show
// what format and swizzle do. For GR32 with 0x07060405 the bytes are 5, 4, 6, 7: r takes v1, g
// takes v0, and b and a select slots that GR32 drops.
TEST(ExportRenderTarget, FormatsMaskAndSwapTheComponents) {
    using Sources = std::vector<std::pair<u32, int>>;
    struct Case {
        const char* name;
        PsColorBuffer buffer;
        Sources expected;
    };
    const Case cases[] = {
        {"ABGR32", Buffer(ShaderExportFormat::ABGR32), Sources{{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"GR32 keeps x and y", Buffer(ShaderExportFormat::GR32), Sources{{0, 0}, {1, 1}}},
        {"AR32 keeps x and w", Buffer(ShaderExportFormat::AR32), Sources{{0, 0}, {3, 3}}},
        {"R32 keeps x", Buffer(ShaderExportFormat::R32), Sources{{0, 0}}},
        // (6, 5, 4, 7): slot 2 to r, 1 to g, 0 to b, 3 to a.
        {"swap 6 5 4 7", Buffer(ShaderExportFormat::ABGR32, 0x07040506),
         Sources{{0, 2}, {1, 1}, {2, 0}, {3, 3}}},
        // Selectors 0 and 1 keep the component's own slot.
        {"constant selectors", Buffer(ShaderExportFormat::ABGR32, 0x07010004),
         Sources{{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        // A selector of a slot the format drops writes nothing.
        {"GR32 swapped", Buffer(ShaderExportFormat::GR32, 0x07060405),
         Sources{{0, 1}, {1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, since writes and mask bits would otherwise pile up.
        Harness h;
        h.Fs().color_buffers[0] = c.buffer;
        h.Translate(Mrt0);
        EXPECT_EQ(h.ColourSources(Attribute::RenderTarget0), c.expected);
        // The mask has one bit per target, not per component, so it is 1 even where the format
        // drops components.
        EXPECT_EQ(h.info.mrt_mask, 1);
    }
}

TEST(ExportRenderTarget, FormatZeroSetsTheMaskBitAndWritesNothing) {
    Harness h;
    h.Fs().color_buffers[2] = Buffer(ShaderExportFormat::Zero);
    h.Translate(Mrt2);
    EXPECT_EQ(h.info.mrt_mask, 1 << 2);
    EXPECT_TRUE(h.Writes().empty());
}

// Buffer 1 is set to Zero as a trap: if its format were used, nothing would be written. The two
// components show that the format came from buffer 0, while the attribute and the mask bit still
// belong to target 1.
TEST(ExportRenderTarget, DualSourceBlendingTakesColourBufferZero) {
    Harness h;
    h.Fs().dual_source_blend = 1;
    h.Fs().color_buffers[0] = Buffer(ShaderExportFormat::GR32);
    h.Fs().color_buffers[1] = Buffer(ShaderExportFormat::Zero);
    h.Translate(Mrt1);
    EXPECT_EQ(h.ColourSources(Attribute::RenderTarget1),
              (std::vector<std::pair<u32, int>>{{0, 0}, {1, 1}}));
    EXPECT_EQ(h.info.mrt_mask, 1 << 1);
}

TEST(ExportRenderTarget, CompressedHalvesUnpackIntoTwoComponentsEach) {
    Harness h;
    h.Fs().color_buffers[0] = Buffer(ShaderExportFormat::ABGR_FP16);
    h.Translate(Mrt0Compr);
    const std::vector<Write> writes = h.Writes();
    // Fatal, because the loop below indexes four writes; the same holds for the two unpacks.
    ASSERT_EQ(writes.size(), 4u);
    std::vector<const IR::Inst*> unpacks;
    for (const IR::Inst& inst : h.block->Instructions()) {
        if (inst.GetOpcode() == IR::Opcode::UnpackHalf2x16) {
            unpacks.push_back(&inst);
        }
    }
    ASSERT_EQ(unpacks.size(), 2u);
    EXPECT_EQ(Harness::SourceVgpr(unpacks[0]->Arg(0).InstValue()), 4);
    EXPECT_EQ(Harness::SourceVgpr(unpacks[1]->Arg(0).InstValue()), 5);
    for (u32 i = 0; i < 4; ++i) {
        const IR::Inst* extract = writes[i].value;
        ASSERT_EQ(extract->GetOpcode(), IR::Opcode::CompositeExtractF32x2);
        // Component i comes from register i / 2 and half i % 2: component 3 is the second half of
        // v5.
        EXPECT_EQ(extract->Arg(0).InstValue(), unpacks[i / 2]);
        EXPECT_EQ(extract->Arg(1).U32(), i % 2);
        EXPECT_EQ(writes[i].comp, i);
    }
}

TEST(ExportRenderTarget, NumberConversionAndTheUnorm8BiasApplyPerComponent) {
    struct Case {
        const char* name;
        u32 dfmt, nfmt, conversion;
        bool fixup;
        // Expected number of FPSub32 instructions, one for each biased component; converted counts
        // ConvertU32F32 in the same way.
        size_t biased;
        size_t converted;
    };
    const Case cases[] = {
        {"8_8_8_8 unorm with the driver fix", 10, 0, 0, true, 4, 0},
        {"8_8_8_8 srgb with the driver fix", 10, 9, 0, true, 4, 0},
        {"8_8_8_8 unorm without it", 10, 0, 0, false, 0, 0},
        {"16_16_16_16 unorm: no bias", 12, 0, 0, true, 0, 0},
        {"8_8_8_8 uint: no bias", 10, 4, 0, true, 0, 0},
        {"uscaled writes integers", 10, 2, 1, false, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile;
        profile.needs_unorm8_export_fixup = c.fixup ? 1 : 0;
        Harness h;
        h.profile = profile;
        h.Fs().color_buffers[0] =
            Buffer(ShaderExportFormat::ABGR32, 0x07060504, c.dfmt, c.nfmt, c.conversion);
        h.Translate(Mrt0);
        size_t biased = 0;
        for (const IR::Inst& inst : h.block->Instructions()) {
            if (inst.GetOpcode() == IR::Opcode::FPSub32) {
                ASSERT_TRUE(inst.Arg(1).IsImmediate());
                // Compared as bits, so only this exact constant passes, with no rounding
                // tolerance.
                EXPECT_EQ(std::bit_cast<u32>(inst.Arg(1).F32()), 0x37039605u);
                ++biased;
            }
        }
        EXPECT_EQ(biased, c.biased);
        EXPECT_EQ(h.Count(IR::Opcode::ConvertU32F32), c.converted);
        // Bias and conversion change the values, never how many components are written.
        EXPECT_EQ(h.Writes().size(), 4u);
    }
}

// Both the format and export_flags can hold a component back. Flags 3 give depth and stencil, 5
// depth and mask, while 7 with R32 still gives depth alone because the format accepts only x. The
// compressed case writes all three attributes with flags 0.
TEST(ExportDepth, AcceptedComponentsGoToDepthStencilAndSampleMask) {
    struct Case {
        const char* name;
        size_t position;
        ShaderExportFormat z_format;
        u8 export_flags;
        std::vector<Attribute> expected;
    };
    const Case cases[] = {
        {"R32 keeps depth", MrtzXy, ShaderExportFormat::R32, 7, {Attribute::Depth}},
        {"GR32 with stencil export", MrtzXy, ShaderExportFormat::GR32, 3,
         {Attribute::Depth, Attribute::StencilRef}},
        {"GR32 without stencil export", MrtzXy, ShaderExportFormat::GR32, 1, {Attribute::Depth}},
        {"ABGR32 with the mask export", MrtzXyzw, ShaderExportFormat::ABGR32, 5,
         {Attribute::Depth, Attribute::SampleMask}},
        {"compressed: z takes component 0 only", MrtzCompr, ShaderExportFormat::ABGR_FP16, 0,
         {Attribute::Depth, Attribute::StencilRef, Attribute::SampleMask}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.Fs().z_export_format = static_cast<u32>(c.z_format);
        h.Fs().export_flags = c.export_flags;
        h.Translate(c.position);
        std::vector<Attribute> written;
        for (const Write& w : h.Writes()) {
            // Each attribute here is a scalar of its own, so stencil and mask are also written as
            // component 0 and not at their place in the export.
            EXPECT_EQ(w.comp, 0u);
            written.push_back(w.attribute);
        }
        EXPECT_EQ(written, c.expected);
    }
}

TEST(EmitExport, ValidMaskDiscardsOnlyInPixelShaders) {
    {
        Harness h;
        h.Fs().color_buffers[0] = Buffer(ShaderExportFormat::ABGR32);
        h.Translate(Mrt0Vm);
        // The execution mask is read ahead of everything else the export emits.
        ASSERT_EQ(h.block->Instructions().front().GetOpcode(), IR::Opcode::GetExec);
        EXPECT_EQ(h.Count(IR::Opcode::DiscardCond), 1u);
        // The discard comes before the colour writes.
        bool discarded = false;
        for (const IR::Inst& inst : h.block->Instructions()) {
            // Once set, the flag stays set, so any attribute write ahead of the first discard
            // fails the check.
            discarded |= inst.GetOpcode() == IR::Opcode::DiscardCond;
            if (inst.GetOpcode() == IR::Opcode::SetAttribute) {
                EXPECT_TRUE(discarded);
            }
        }
    }
    {
        // An export to the null target writes nothing, yet its valid mask must still discard.
        Harness h;
        h.Translate(NullVm);
        EXPECT_EQ(h.Count(IR::Opcode::DiscardCond), 1u);
        EXPECT_TRUE(h.Writes().empty());
    }
    {
        // The same instruction as above in a vertex shader, where there is no pixel to discard.
        Harness h{HwStage::Vs, SwStage::Vertex};
        h.Translate(NullVm);
        EXPECT_EQ(h.Count(IR::Opcode::DiscardCond), 0u);
    }
}

// Position0 is written straight through; outputs[0] describes Position1, one entry per component.
// Here x goes to the point size, y nowhere, z to clip distance 3 and w to cull distance 1, and the
// number of the distance becomes the written component.
TEST(ExportPosition, ExtraSlotsFollowTheOutputMapping) {
    Harness h{HwStage::Vs, SwStage::Vertex};
    h.runtime.hw_info.vs_info.outputs[0] = {Output::PointSize, Output::None,
                                            static_cast<Output>(18) /* ClipDist3 */,
                                            static_cast<Output>(8) /* CullDist1 */};
    // A component without a mapping is only logged and skipped, so the log is the one place where
    // the dropped y can be seen.
    const std::string log = QmTest::CapturedLog([&] {
        h.Translate(Pos0);
        h.Translate(Pos1);
    });
    std::vector<std::pair<Attribute, u32>> written;
    for (const Write& w : h.Writes()) {
        written.emplace_back(w.attribute, w.comp);
    }
    const std::vector<std::pair<Attribute, u32>> expected{
        {Attribute::Position0, 0}, {Attribute::Position0, 1},    {Attribute::Position0, 2},
        {Attribute::Position0, 3}, {Attribute::PointSize, 0},    {Attribute::ClipDistance, 3},
        {Attribute::CullDistance, 1},
    };
    EXPECT_EQ(written, expected);
    EXPECT_NE(log.find("The y component of Position1 isn't mapped, skipping"), std::string::npos)
        << log;
}

TEST(EmitExport, ParametersKeepTheirComponents) {
    Harness h{HwStage::Vs, SwStage::Vertex};
    h.Translate(Param3);
    const std::vector<Write> writes = h.Writes();
    ASSERT_EQ(writes.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        // Relies on the parameter attributes being numbered consecutively from Param0.
        EXPECT_EQ(writes[i].attribute, static_cast<Attribute>(static_cast<u64>(Attribute::Param0) + 3));
        EXPECT_EQ(writes[i].comp, i);
        EXPECT_EQ(Harness::SourceVgpr(writes[i].value), static_cast<int>(i));
    }
}

TEST(EmitExport, ExportsWithoutAHostFormFailOnlyTheShader) {
    struct Case {
        const char* name;
        size_t position;
        // Runs after the harness is built and before Translate, so it can replace the default
        // pixel stage as well as set registers.
        std::function<void(Harness&)> setup;
        const char* message;
    };
    const Case cases[] = {
        {"compressed position", Pos0Compr, [](Harness&) {},
         "Compressed exports only supported for render targets"},
        {"16-bit format uncompressed", Mrt0,
         [](Harness& h) { h.Fs().color_buffers[0] = Buffer(ShaderExportFormat::ABGR_FP16); },
         "Unimplemented uncompressed export format 4"},
        {"compressed 32-bit format", Mrt0Compr,
         [](Harness& h) { h.Fs().color_buffers[0] = Buffer(ShaderExportFormat::GR32); },
         "Unimplemented compressed export format 2"},
        {"edge flag output", Pos1,
         [](Harness& h) {
             // The whole runtime is replaced first; setting the outputs before this would lose
             // them.
             h.runtime = RuntimeInfo{SwStage::Vertex, HwStage::Vs};
             h.info.stage = HwStage::Vs;
             h.info.l_stage = SwStage::Vertex;
             h.runtime.hw_info.vs_info.outputs[0] = {Output::EdgeFlag, Output::None,
                                                     Output::None, Output::None};
         },
         "Unhandled output EdgeFlag on attribute Position1"},
        {"kill flag output", Pos1,
         [](Harness& h) {
             h.runtime = RuntimeInfo{SwStage::Vertex, HwStage::Vs};
             h.info.stage = HwStage::Vs;
             h.info.l_stage = SwStage::Vertex;
             // The flag sits in the last component here and in the first one above, so the check
             // has to cover both ends of the mapping.
             h.runtime.hw_info.vs_info.outputs[0] = {Output::None, Output::None,
                                                     Output::None, Output::KillFlag};
         },
         "Unhandled output KillFlag on attribute Position1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.setup(h);
        // Only UntranslatableShader is accepted. Another exception type leaves the loop and fails
        // the test, and a translation that succeeds is reported by ADD_FAILURE.
        try {
            h.Translate(c.position);
            ADD_FAILURE() << "translated";
        } catch (const Gcn::UntranslatableShader& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

} // namespace export_handlers_test
} // namespace
