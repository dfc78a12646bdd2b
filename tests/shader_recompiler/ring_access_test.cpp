// The copy shader's ring layout, parsed from programs assembled by llvm-mc,
// and the ring rewrite of export, local and geometry stages on built IR:
// which attribute component each ring or LDS offset becomes, the accesses
// left alone, and the shapes that fail the shader.

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "gcn_program.h"
#include "shader_ir/program_builder.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/runtime_info.h"

namespace {
namespace ring_access_test {

using namespace Shader::IR;
using Imm = IREmitter;
using Shader::HwStage;
using Shader::RuntimeInfo;
using Shader::SwStage;
using Shader::Gcn::UntranslatableShader;

using Entry = std::pair<Attribute, u32>;

/// What a failing parse or pass reports.
template <typename Body>
std::string FailureOf(Body&& body) {
    // Catches UntranslatableShader and nothing else, so an exception of another type leaves the
    // helper. A body that returns normally gives the text "no failure", which a caller's search
    // for the expected message cannot match and then prints.
    try {
        body();
    } catch (const UntranslatableShader& e) {
        return e.what();
    }
    return "no failure";
}

// The map is keyed by ring byte offset, so an offset exported twice keeps one entry. The keys
// follow from the scalar arithmetic in the program: s_bfm_b32 4, 8 builds four one bits shifted by
// eight, 0xF00 = 3840, and 0x800 plus the immediate 16 is 2064.
TEST(ParseCopyShader, RingOffsetsMapToTheComponentsExportedFromThem) {
    const std::vector<u32> code = QmTest::ProgramWords("copy_shader_layout");
    const Shader::CopyShaderData data = Shader::ParseCopyShader(code);
    const std::map<u32, Entry> expected{
        {0, {Attribute::Param0 + 3, 3}},      // a load without offset register; the later export
        {256, {Attribute::Param0 + 3, 0}},    // the later export of the same ring offset
        {512, {Attribute::Param0, 0}},        // s_movk_i32 then s_addk_i32
        {1024, {Attribute::Position0, 3}},    // s_lshl_b32 1, 10
        {2064, {Attribute::Position0, 2}},    // s_mov_b32 0x800 and offset 16
        {3840, {Attribute::Param0, 1}},       // s_bfm_b32 4, 8
    };
    EXPECT_EQ(data.attr_map, expected);
    // The count is the highest parameter index plus one, not the number of parameters exported:
    // only Param0 and Param3 occur in the map.
    EXPECT_EQ(data.num_attrs, 4u);  // Param0 to Param3
    // The highest ring offset divided by 64 gives 60. The single-offset program below has only one
    // offset to go by and reports 0.
    EXPECT_EQ(data.output_vertices, 3840u / 64);
    // Counts ring offsets, not attribute components, and matches the six entries of the map.
    EXPECT_EQ(data.num_comps, 6u);

    const Shader::CopyShaderData single = Shader::ParseCopyShader(QmTest::ProgramWords("copy_shader_position"));
    EXPECT_EQ(single.attr_map.size(), 1u);
    EXPECT_EQ(single.num_attrs, 0u);  // positions only
    EXPECT_EQ(single.output_vertices, 0u);
    EXPECT_EQ(single.num_comps, 1u);
}

TEST(ParseCopyShader, ShapesItCannotFollowFailTheShader) {
    struct Case {
        const char* program;
        const char* message;
    };
    const Case cases[] = {
        {"copy_shader_high_vgpr", "offsets array for geometry shaders is too short"},
        {"copy_shader_unset_offset", "never set"},
        {"copy_shader_shift_register", "no positive inline constant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::vector<u32> code = QmTest::ProgramWords(c.program);
        const std::string failure = FailureOf([&] { Shader::ParseCopyShader(code); });
        EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
    }
    // Only the first word is replaced, so the parse has to stop at the destination register of the
    // opening move. The whole message is compared here, not a part of it.
    std::vector<u32> moved = QmTest::ProgramWords("copy_shader_position");
    moved[0] = 0xBE8003FF;  // s_mov_b32 s0 with a literal
    EXPECT_EQ(FailureOf([&] { Shader::ParseCopyShader(moved); }),
              "First instruction is not s_mov_b32 vcc_hi, #imm");
}

// An access belongs to the ring only when glc and slc are both set, hence the defaults. Clearing
// one of them builds an ordinary buffer access at the same offset, which the pass must leave
// alone.
BufferInstInfo Ring(u32 offset, bool glc = true, bool slc = true) {
    BufferInstInfo info{};
    info.imm_offset = offset;
    info.glc = glc ? 1 : 0;
    info.slc = slc ? 1 : 0;
    return info;
}

// A program of one block for the given stage. The constructor emits the prologue and a buffer
// handle from four user data registers, a test appends its accesses through ir, and then Run or
// Failure closes the block. Call just one of the two, once, since both append the epilogue.
struct Stage {
    Stage(HwStage hw, SwStage sw) : runtime{sw, hw} {
        b.info.stage = hw;
        b.info.l_stage = sw;
        ir.Prologue();
        handle = ir.CompositeConstruct(ir.GetUserData(ScalarReg{0}), ir.GetUserData(ScalarReg{1}),
                                       ir.GetUserData(ScalarReg{2}), ir.GetUserData(ScalarReg{3}));
    }
    Value Address(const U32& index, const U32& voffset, const U32& soffset) {
        return ir.CompositeConstruct(index, voffset, soffset);
    }
    /// A U32 the pass cannot see through.
    U32 Data(u32 reg) { return ir.GetVectorReg(VectorReg{reg}); }
    // Index and both register offsets are zero, so the immediate offset alone decides which ring
    // position is written.
    void Store(u32 offset, const U32& data, bool glc = true, bool slc = true) {
        ir.StoreBufferU32(1, handle, Address(Imm::Imm32(0u), Imm::Imm32(0u), Imm::Imm32(0u)), data,
                          Ring(offset, glc, slc));
    }
    void Run() {
        ir.Epilogue();
        b.Run([this](Program& p) { Shader::Optimization::RingAccessElimination(p, runtime); },
              QmTest::Ssa::Before);
    }
    // Calls the pass directly on the program, so that its exception arrives in FailureOf and comes
    // back as text.
    std::string Failure() {
        ir.Epilogue();
        return FailureOf(
            [this] { Shader::Optimization::RingAccessElimination(b.program, runtime); });
    }
    /// (attribute, component, value) of every attribute write, in order.
    std::vector<std::tuple<Attribute, u32, Value>> Writes() {
        std::vector<std::tuple<Attribute, u32, Value>> writes;
        for (const Inst& inst : b[0]) {
            if (inst.GetOpcode() == Opcode::SetAttribute) {
                // The instruction keeps the value as argument 1 and the component as argument 2;
                // the tuple swaps them.
                writes.emplace_back(inst.Arg(0).Attribute(), inst.Arg(2).U32(), inst.Arg(1));
            }
        }
        return writes;
    }
    bool Has(Opcode op) {
        for (const Inst& inst : b[0]) {
            if (inst.GetOpcode() == op) {
                return true;
            }
        }
        return false;
    }

    // Members are initialised in the order of declaration, and ir is made from b, so b has to stay
    // in front of it.
    QmTest::ProgramBuilder b{1};
    IREmitter ir = b.At(0);
    RuntimeInfo runtime;
    Value handle;
};

/// The stored word reaches the attribute as its bit pattern.
void ExpectBitsOf(const Value& written, const U32& stored) {
    // Ring and LDS words are U32 while attributes are written as F32, so a bit cast must sit
    // between them; a numeric conversion would change the value. A failing ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_FALSE(written.IsImmediate());
    const Inst* cast = written.InstValue();
    ASSERT_EQ(cast->GetOpcode(), Opcode::BitCastF32U32);
    EXPECT_EQ(cast->Arg(0), Value{stored});
}

TEST(RingAccessElimination, ExportRingStoresBecomePositionAndParameterWrites) {
    Stage es{HwStage::Es, SwStage::Vertex};
    // The size is in dwords: 8 dwords are 32 bytes, room for Position0 at bytes 0 to 15 and Param0
    // at bytes 16 to 31.
    es.runtime.hw_info.es_info.vertex_data_size = 8;
    std::vector<U32> data;
    // Offset 20 is dword 5, which is component 1 of the second group of four, Param0. Offset 16 is
    // left out here because the two stores below use it: if the pass took them for ring accesses,
    // extra Param0 writes would show up in the list. The offset also serves as register number,
    // which keeps the stored values distinct.
    for (const u32 offset : {0u, 4u, 8u, 12u, 20u}) {
        data.push_back(es.Data(offset));
        es.Store(offset, data.back());
    }
    es.Store(16, es.Data(40), true, false);  // glc only: not the ring
    es.Store(16, es.Data(41), false, true);  // slc only
    es.Run();
    const auto writes = es.Writes();
    const std::vector<Entry> expected{{Attribute::Position0, 0}, {Attribute::Position0, 1},
                                      {Attribute::Position0, 2}, {Attribute::Position0, 3},
                                      {Attribute::Param0, 1}};
    // Has to be an ASSERT, since the loop indexes writes by the expected size.
    ASSERT_EQ(writes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::get<0>(writes[i]), expected[i].first);
        EXPECT_EQ(std::get<1>(writes[i]), expected[i].second);
        ExpectBitsOf(std::get<2>(writes[i]), data[i]);
    }
    size_t stores = 0;
    for (const Inst& inst : es.b[0]) {
        stores += inst.GetOpcode() == Opcode::StoreBufferU32 ? 1 : 0;
    }
    EXPECT_EQ(stores, 2u) << "the stores that are no ring accesses stay";

    Stage past{HwStage::Es, SwStage::Vertex};
    past.runtime.hw_info.es_info.vertex_data_size = 8;
    // Byte 32 is the first one behind the 8 dwords, so this checks the exact limit.
    past.Store(32, past.Data(0));
    EXPECT_NE(past.Failure().find("past the ring item"), std::string::npos);
}

TEST(RingAccessElimination, LocalStageLdsWritesBecomeParameterWrites) {
    // Unlike the export ring, the LDS layout has no position in front: address 0 is already
    // Param0. Address 8 is therefore component 2 of Param0.
    Stage ls{HwStage::Ls, SwStage::Vertex};
    const U32 word = ls.Data(1);
    ls.ir.WriteShared(32, word, Imm::Imm32(8u), false);
    const U64 pair{ls.ir.PackUint2x32(ls.ir.CompositeConstruct(ls.Data(2), ls.Data(3)))};
    // The pair at 28 crosses from one parameter to the next. Its low word is at 28 = 16 + 12,
    // Param1 component 3, and its high word at 32, Param2 component 0, so the two halves need
    // separate attribute writes.
    ls.ir.WriteShared(64, pair, Imm::Imm32(28u), false);
    ls.Run();
    EXPECT_FALSE(ls.Has(Opcode::WriteSharedU32));
    EXPECT_FALSE(ls.Has(Opcode::WriteSharedU64));
    const auto writes = ls.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(std::get<0>(writes[0]), Attribute::Param0);
    EXPECT_EQ(std::get<1>(writes[0]), 2u);
    ExpectBitsOf(std::get<2>(writes[0]), word);
    EXPECT_EQ(std::get<0>(writes[1]), Attribute::Param0 + 1);  // the U64 at 28
    EXPECT_EQ(std::get<1>(writes[1]), 3u);
    EXPECT_EQ(std::get<0>(writes[2]), Attribute::Param0 + 2);
    EXPECT_EQ(std::get<1>(writes[2]), 0u);

    Stage computed{HwStage::Ls, SwStage::Vertex};
    // The address comes from a register, so no attribute can be chosen when the pass runs, and the
    // shader has to fail.
    computed.ir.WriteShared(32, computed.Data(1), computed.Data(2), false);
    EXPECT_NE(computed.Failure().find("computed address"), std::string::npos);
}

// A geometry stage together with the copy shader that describes its output ring. The runtime info
// refers to the words held in code by address, so code must stay alive and unchanged until the
// pass has run, and a copy of this object would still point into the source's vector.
struct Geometry : Stage {
    explicit Geometry(const char* copy_shader, u32 max_vertices = 4, u32 item_size = 2)
        : Stage{HwStage::Gs, SwStage::Geometry}, code{QmTest::ProgramWords(copy_shader)} {
        Shader::HwGeometryRuntimeInfo& gs = runtime.hw_info.gs_info;
        gs.copy_shader = {reinterpret_cast<u64>(code.data()), code.size()};
        gs.output_vertices = max_vertices;
        gs.out_vertex_data_size = item_size;
    }
    std::vector<u32> code;
};

TEST(RingAccessElimination, GeometryRingReadsTakeTheInputVertexAttribute) {
    Geometry gs{"copy_shader_two"};
    BufferInstInfo indexed = Ring(0);
    // With the index enabled, the vertex offset is given in the index operand, and the vector
    // offset stays 0.
    indexed.index_enabled = 1;
    // The scalar offset picks the component in steps of 256 bytes and the vertex offset picks the
    // vertex in steps of 4. For the first load 1280 / 256 = 5, component 1 of Param0, and 8 / 4 =
    // 2. For the second 512 / 256 = 2, component 2 of Position0, and 12 / 4 = 3.
    const Value loads[] = {
        gs.ir.LoadBufferU32(1, gs.handle, gs.Address(Imm::Imm32(0u), Imm::Imm32(8u), Imm::Imm32(1280u)),
                            Ring(0)),
        gs.ir.LoadBufferU32(1, gs.handle, gs.Address(Imm::Imm32(12u), Imm::Imm32(0u), Imm::Imm32(512u)),
                            indexed),
    };
    // The register writes give the loaded values a use and a fixed order, by which the loop below
    // finds what replaced them.
    gs.ir.SetVectorReg(VectorReg{0}, U32{loads[0]});
    gs.ir.SetVectorReg(VectorReg{1}, U32{loads[1]});
    gs.Run();
    struct Read {
        Attribute attribute;
        u32 component;
        u32 vertex;
    };
    const Read expected[] = {{Attribute::Param0, 1, 2}, {Attribute::Position0, 2, 3}};
    size_t n = 0;
    for (const Inst& inst : gs.b[0]) {
        if (inst.GetOpcode() != Opcode::SetVectorRegister) {
            continue;
        }
        SCOPED_TRACE(n);
        // Guards the access to expected before n is used as its index.
        ASSERT_LT(n, 2u);
        const Inst* cast = inst.Arg(1).InstValue();
        ASSERT_EQ(cast->GetOpcode(), Opcode::BitCastU32F32);
        const Inst* read = cast->Arg(0).InstValue();
        ASSERT_EQ(read->GetOpcode(), Opcode::GetAttribute);
        EXPECT_EQ(read->Arg(0).Attribute(), expected[n].attribute);
        EXPECT_EQ(read->Arg(1).U32(), expected[n].component);
        EXPECT_EQ(read->Arg(2).U32(), expected[n].vertex);
        ++n;
    }
    // Without this count the loop would pass even if it found no register write at all.
    EXPECT_EQ(n, 2u);
    EXPECT_FALSE(gs.Has(Opcode::LoadBufferU32));

    // Here the vertex offset is a register value, so the input vertex is unknown to the pass.
    Geometry computed{"copy_shader_two"};
    computed.ir.SetVectorReg(
        VectorReg{0},
        U32{computed.ir.LoadBufferU32(1, computed.handle,
                                      computed.Address(Imm::Imm32(0u), computed.Data(4), Imm::Imm32(0u)),
                                      Ring(0))});
    EXPECT_NE(computed.Failure().find("computed vertex offset"), std::string::npos);
}

TEST(RingAccessElimination, GeometryRingWritesBecomeTheCopyShadersExports) {
    // VERT_ITEMSIZE 1 is below the copy shader's two dwords: one warning, and
    // the offsets are reduced with two.
    Geometry gs{"copy_shader_two", 4, 1};
    // With four vertices a component takes 16 bytes, and two components take 32. Offset 24 is
    // component 1, vertex 2, and 44 wraps to 12, component 0, vertex 3. Reducing with the single
    // dword of VERT_ITEMSIZE would wrap 24 to 8 and turn the Param0 write into a Position0 write.
    const U32 x = gs.Data(1);
    const U32 param = gs.Data(2);
    gs.Store(4, x);        // vertex 1 of ring slot 0: the position's x
    gs.Store(16 + 8, param);  // vertex 2 of ring slot 16 (ring offset 256): Param0's x
    gs.Store(32 + 12, gs.Data(3));  // slot 32 is past the 4 * 4 * 2 bytes: slot 0 again
    gs.Store(0, gs.Data(4), true, false);  // not the ring
    const std::string log = QmTest::CapturedLog([&] { gs.Run(); });
    const std::string warning = "VERT_ITEMSIZE 1 is different than actual number of dwords per vertex 2";
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // The first and the last match are the same, so the warning appears exactly once although
    // several stores are rewritten.
    EXPECT_EQ(log.find(warning), log.rfind(warning));
    EXPECT_EQ(gs.b.info.gs_copy_data.attr_map.size(), 2u);
    EXPECT_EQ(gs.b.info.gs_copy_data.output_vertices, 4u);
    const auto writes = gs.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(std::get<0>(writes[0]), Attribute::Position0);
    EXPECT_EQ(std::get<1>(writes[0]), 0u);
    ExpectBitsOf(std::get<2>(writes[0]), x);
    EXPECT_EQ(std::get<0>(writes[1]), Attribute::Param0);
    ExpectBitsOf(std::get<2>(writes[1]), param);
    EXPECT_EQ(std::get<0>(writes[2]), Attribute::Position0);
    // The store with glc alone is still in the block.
    EXPECT_TRUE(gs.Has(Opcode::StoreBufferU32));
}

// The output ring holds component c of vertex v at byte 4 (c * maximum
// vertex count + v): with six components the copy shader's ring offsets span
// far more than the vertex count, and each write still finds its component.
// A copy shader of one ring offset has a layout too.
TEST(RingAccessElimination, GeometryRingWritesStrideByTheMaximumVertexCount) {
    struct Case {
        const char* copy_shader;
        u32 component;  ///< the ring component written
        u32 vertex;     ///< of this output vertex
        Entry written;
    };
    const Case cases[] = {
        {"copy_shader_strided", 0, 0, {Attribute::Position0, 0}},
        {"copy_shader_strided", 1, 2, {Attribute::Position0, 1}},
        {"copy_shader_strided", 3, 1, {Attribute::Position0, 3}},
        {"copy_shader_strided", 4, 0, {Attribute::Param0 + 1, 0}},
        {"copy_shader_strided", 5, 2, {Attribute::Param0 + 1, 1}},
        {"copy_shader_position", 0, 2, {Attribute::Position0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.copy_shader << " component " << c.component
                                        << " of vertex " << c.vertex);
        Geometry gs{c.copy_shader, 3, 6};
        const U32 value = gs.Data(1);
        // Three vertices of 4 bytes make a stride of 12: component 4 of vertex 0 is at 48, and
        // component 5 of vertex 2 at 68, the last dword of the 72 bytes. The one-component copy
        // shader writes at 8, inside its first 12 bytes, so no wrapping is involved there.
        gs.Store(4 * (3 * c.component + c.vertex), value);
        gs.Run();
        const auto writes = gs.Writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(std::get<0>(writes[0]), c.written.first);
        EXPECT_EQ(std::get<1>(writes[0]), c.written.second);
        ExpectBitsOf(std::get<2>(writes[0]), value);
    }
}

TEST(RingAccessElimination, GeometryWritesWithoutALayoutFailTheShader) {
    struct Case {
        const char* what;
        const char* copy_shader;
        u32 max_vertices;
        u32 item_size;
        u32 offset;
        const char* message;
    };
    // With 0 vertices there is no stride to split an offset by. In the second case 240 lies past
    // the item: it wraps to 112 with 8 dwords per vertex, or to 48 with the copy shader's six,
    // which are ring offsets 1792 and 768 at 256 bytes per component. The layout has an export at
    // neither.
    const Case cases[] = {
        {"no output vertices", "copy_shader_two", 0, 2, 4, "with 0 output vertices"},
        {"no copy-shader export at the offset", "copy_shader_layout", 4, 8, 240,
         "has no copy-shader export"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Geometry gs{c.copy_shader, c.max_vertices, c.item_size};
        gs.Store(c.offset, gs.Data(1));
        const std::string failure = gs.Failure();
        EXPECT_NE(failure.find(c.message), std::string::npos) << failure;
    }
}

} // namespace ring_access_test
} // namespace
