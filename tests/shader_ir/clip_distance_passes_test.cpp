// The clip-distance passes on built programs: the fragment emulation's extra
// input and discards, and the vertex side's user clip planes, with the
// shapes they leave alone and the ones that fail the shader.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/runtime_info.h"

namespace {

using namespace Shader::IR;
using Imm = IREmitter;
using Shader::HwStage;
using Shader::Output;
using Shader::RuntimeInfo;
using Shader::SwStage;

// Returns matches in block order. The pointers refer to instructions inside the block, so collect
// them after the pass has run.
std::vector<const Inst*> Find(const Block& block, Opcode op) {
    std::vector<const Inst*> found;
    for (const Inst& inst : block) {
        if (inst.GetOpcode() == op) {
            found.push_back(&inst);
        }
    }
    return found;
}

// A one-block fragment program that copies a component of Param0 to the render target. The
// constructor's arguments set the input count and whether the pass should emulate clipping; Run
// then applies the pass to this program and this runtime info, which the pass may change.
struct Fragment {
    explicit Fragment(u32 num_inputs, u8 emulate) {
        b.info.l_stage = SwStage::Fragment;
        b.info.stage = HwStage::Fs;
        runtime.hw_info.fs_info.num_inputs = num_inputs;
        runtime.hw_info.fs_info.clip_plane_discard = emulate;
        IREmitter ir = b.At(0);
        ir.Prologue();
        ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::Param0, 0, 0), 0);
        ir.Epilogue();
    }
    void Run() {
        b.Run([this](Program& p) { Shader::InjectClipDistanceAttributes(p, runtime); },
              QmTest::Ssa::Before);
    }
    QmTest::ProgramBuilder b{1};
    RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};
};

TEST(InjectClipDistanceAttributes, FourDistancesOfTheNextInputDiscardWhenNegative) {
    Fragment f{5, 1};
    f.Run();
    // The added input takes the old count as its index: with inputs 0 to 4 in use, the distances
    // are read from Param0 + 5 and the count becomes 6.
    EXPECT_EQ(f.runtime.hw_info.fs_info.num_inputs, 6u);
    const Block& block = f.b[0];
    EXPECT_EQ(block.begin()->GetOpcode(), Opcode::Prologue);
    const std::vector<const Inst*> discards = Find(block, Opcode::DiscardCond);
    ASSERT_EQ(discards.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Walks back from each discard to its condition and then to the read behind it. The
        // comparison is strict and ordered, so a distance of exactly 0 or NaN does not discard.
        const Inst* less = discards[i]->Arg(0).InstValue();
        ASSERT_EQ(less->GetOpcode(), Opcode::FPOrdLessThan32);
        EXPECT_EQ(less->Arg(1).F32(), 0.0f);
        const Inst* read = less->Arg(0).InstValue();
        ASSERT_EQ(read->GetOpcode(), Opcode::GetAttribute);
        EXPECT_EQ(read->Arg(0).Attribute(), Attribute::Param0 + 5);
        EXPECT_EQ(read->Arg(1).U32(), i);
    }
    // The discards come before the program's own first instruction.
    const auto last_discard = Block::InstructionList::s_iterator_to(*discards.back());
    EXPECT_EQ(std::next(last_discard)->GetOpcode(), Opcode::GetAttribute);
    EXPECT_EQ(std::next(last_discard)->Arg(0).Attribute(), Attribute::Param0);
}

TEST(InjectClipDistanceAttributes, OnlyEmulatingFragmentStagesChangeAndAFullInputListFails) {
    Fragment off{5, 0};
    const std::string before = off.b.Text();
    off.Run();
    EXPECT_EQ(off.b.Text(), before);
    EXPECT_EQ(off.runtime.hw_info.fs_info.num_inputs, 5u);

    // Emulation stays switched on and the hardware stage is still Fs; changing the logical stage
    // alone is enough to make the pass do nothing.
    Fragment vertex{5, 1};
    vertex.b.info.l_stage = SwStage::Vertex;
    vertex.Run();
    EXPECT_EQ(vertex.runtime.hw_info.fs_info.num_inputs, 5u);

    Fragment full{32, 1};
    EXPECT_THROW(Shader::InjectClipDistanceAttributes(full.b.program, full.runtime),
                 Shader::Gcn::UntranslatableShader);
    // The failure comes before the count is raised, so the runtime info is left as it was.
    EXPECT_EQ(full.runtime.hw_info.fs_info.num_inputs, 32u);
}

// A one-block vertex program whose position component i is read from component i of Param0. That
// index lets a test tell which coordinate an instruction uses. The Param0 write after the position
// is an output unrelated to clipping.
struct Vertex {
    /// Writes position components 0 .. components - 1 (x = 1, y = 2, ...).
    explicit Vertex(u32 mask, u32 components = 4) {
        b.info.l_stage = SwStage::Vertex;
        b.info.stage = HwStage::Vs;
        runtime.hw_info.vs_info.clip_plane_enable = mask;
        IREmitter ir = b.At(0);
        ir.Prologue();
        for (u32 i = 0; i < components; ++i) {
            ir.SetAttribute(Attribute::Position0, ir.GetAttribute(Attribute::Param0, i, 0), i);
        }
        ir.SetAttribute(Attribute::Param0, Imm::Imm32(1.0f), 0);
        ir.Epilogue();
    }
    // Returns what the pass wrote to stderr. An exception from the pass would leave the capture
    // open, and GoogleTest allows just one at a time, so a case that expects a throw has to call
    // the pass directly.
    std::string Run() {
        testing::internal::CaptureStderr();
        b.Run([this](Program& p) { Shader::Optimization::LowerUserClipPlanes(p, runtime); },
              QmTest::Ssa::Before);
        return testing::internal::GetCapturedStderr();
    }
    std::vector<const Inst*> ClipWrites() {
        std::vector<const Inst*> writes;
        for (const Inst* inst : Find(b[0], Opcode::SetAttribute)) {
            if (inst->Arg(0).Attribute() == Attribute::ClipDistance) {
                writes.push_back(inst);
            }
        }
        return writes;
    }
    QmTest::ProgramBuilder b{1};
    RuntimeInfo runtime{SwStage::Vertex, HwStage::Vs};
};

TEST(LowerUserClipPlanes, EnabledPlanesBecomeDistancesOfTheFinalPosition) {
    // Bits 0 and 5 are set, so planes 0 and 5 are enabled with a gap between them. This separates
    // a plane's number from its place among the enabled ones.
    Vertex v{0b100001};
    // It occupies index 0, so the plane buffer lands at index 1 and the loads must name that
    // index.
    v.b.info.buffers.emplace_back();  // a guest buffer before it
    v.Run();
    ASSERT_EQ(v.b.info.buffers.size(), 2u);
    const Shader::BufferResource& planes = v.b.info.buffers[1];
    EXPECT_EQ(planes.buffer_type, Shader::BufferType::ClipPlanes);
    EXPECT_EQ(planes.used_types, Type::F32);
    EXPECT_FALSE(planes.is_written);

    const std::vector<const Inst*> loads = Find(v.b[0], Opcode::LoadBufferF32x4);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0]->Arg(0).U32(), 1u);
    EXPECT_EQ(loads[0]->Arg(1).U32(), 0u);
    // Each plane has four float coefficients, so plane 5 starts at element 5 * 4 = 20.
    EXPECT_EQ(loads[1]->Arg(1).U32(), 20u);
    const std::vector<const Inst*> writes = v.ClipWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0]->Arg(2).U32(), 0u);
    // Distances keep their plane's number and are not packed: the second write goes to index 5,
    // not 1.
    EXPECT_EQ(writes[1]->Arg(2).U32(), 5u);

    // d = x * p.x, then fma(y, p.y, d), fma(z, p.z, d), fma(w, p.w, d).
    const Inst* d = writes[1]->Arg(1).InstValue();
    // Unwinds the sum from its last step, w, down to y. Argument 2 of each fma is the sum so far,
    // so following it three times leaves the multiplication for x.
    for (u32 i = 3; i >= 1; --i) {
        ASSERT_EQ(d->GetOpcode(), Opcode::FPFma32);
        // The first factor is the very value the program wrote to the position, so its own
        // argument 1 gives the coordinate's index.
        EXPECT_EQ(d->Arg(0).InstValue()->Arg(1).U32(), i);  // GetAttribute Param0, i
        const Inst* coefficient = d->Arg(1).InstValue();
        EXPECT_EQ(coefficient->Arg(0).InstValue(), loads[1]);
        EXPECT_EQ(coefficient->Arg(1).U32(), i);
        d = d->Arg(2).InstValue();
    }
    ASSERT_EQ(d->GetOpcode(), Opcode::FPMul32);
    EXPECT_EQ(d->Arg(0).InstValue()->Arg(1).U32(), 0u);
}

// Each case gives the pass a reason to emit no distances. A null warning means that the log is not
// checked for that case.
TEST(LowerUserClipPlanes, ShapesWithoutPlaneCode) {
    struct Case {
        const char* what;
        u32 mask;
        u32 components;
        Output extra_export;
        const char* warning;
    };
    const Case cases[] = {
        {"no plane enabled", 0, 4, Output::None, nullptr},
        {"a position of three components", 0b1, 3, Output::None, nullptr},
        {"the shader exports ClipDist3", 0b11, 4, static_cast<Output>(18),
         "Skipping user clip plane lowering: shader 0x5eed exports its own clip distances"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vertex v{c.mask, c.components};
        v.b.info.pgm_hash = 0x5EED;
        v.runtime.hw_info.vs_info.num_outputs = 1;
        v.runtime.hw_info.vs_info.outputs[0] = {Output::None, Output::None, Output::None,
                                                c.extra_export};
        const std::string log = v.Run();
        // The plane buffer is still appended in all three cases, even with mask 0; only the loads
        // and the distance writes are absent.
        ASSERT_EQ(v.b.info.buffers.size(), 1u);
        EXPECT_EQ(v.b.info.buffers[0].buffer_type, Shader::BufferType::ClipPlanes);
        EXPECT_TRUE(v.ClipWrites().empty());
        EXPECT_TRUE(Find(v.b[0], Opcode::LoadBufferF32x4).empty());
        if (c.warning != nullptr) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
            // The first and last match coincide only if the text occurs once. Two planes are
            // enabled in that case, so the warning is not repeated per plane.
            EXPECT_EQ(log.find(c.warning), log.rfind(c.warning)) << "logged more than once";
        }
    }
}

TEST(LowerUserClipPlanes, OtherStagesAreLeftAndAFullBufferListFails) {
    // The logical stage is still Vertex, but with hardware stage Es the pass does not even add the
    // buffer.
    Vertex es{0b1};
    es.b.info.stage = HwStage::Es;
    es.Run();
    EXPECT_TRUE(es.b.info.buffers.empty());
    EXPECT_TRUE(es.ClipWrites().empty());

    Vertex full{0b1};
    // Filled to capacity, the list has no slot left for the plane buffer.
    full.b.info.buffers.resize(full.b.info.buffers.capacity());
    EXPECT_THROW(Shader::Optimization::LowerUserClipPlanes(full.b.program, full.runtime),
                 Shader::Gcn::UntranslatableShader);
    // The throw happens before anything is changed: the list keeps its size and the block gains no
    // distance writes.
    EXPECT_EQ(full.b.info.buffers.size(), full.b.info.buffers.capacity());
    EXPECT_TRUE(full.ClipWrites().empty());
}

} // namespace
