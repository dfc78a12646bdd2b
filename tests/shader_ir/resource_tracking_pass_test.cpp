// Resource discovery and patching on IR made with the emitter: which values
// supply a descriptor's words, the descriptor changes recognised in shader
// code and their near misses, the records patching makes and merges, and the
// element addresses of buffer accesses, evaluated against the address formulas
// of the instruction set. Guest code the passes cannot handle fails only its
// shader.

#include <bit>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shader_ir/program_builder.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "video_core/amdgpu/resource.h"

namespace {

using namespace Shader;
using IR::IREmitter;
using IR::Opcode;
using IR::ScalarReg;
using IR::U32;
using IR::Value;
using Optimization::ResourceDiscoverPass;
using Optimization::ResourcePatchingPass;

/// One block of IR and the Info it is patched into.
struct Fixture {
    // Compute is the stage that thread-id addressing needs. The flat table starts with 16 zero
    // words, so a test whose descriptors lie in later registers has to enlarge it before patching.
    Fixture() {
        program.blocks.push_back(block);
        info.l_stage = SwStage::Compute;
        info.flattened_ud_buf.assign(16, 0);
    }

    // Makes a fresh emitter at the block's end on each call. The register reads made by Ud and the
    // code a test emits through its own emitter thus land in one block, in the order of the calls.
    IREmitter Ir() { return IREmitter{*block, block->end()}; }
    U32 Ud(u32 reg) { return Ir().GetUserData(static_cast<ScalarReg>(reg)); }
    /// The V# made of user-data registers first .. first + 3.
    Value UdSharp(u32 first) {
        return Ir().CompositeConstruct(Ud(first), Ud(first + 1), Ud(first + 2), Ud(first + 3));
    }
    Value Address(const Value& index, const Value& voffset, const Value& soffset) {
        return Ir().CompositeConstruct(index, voffset, soffset);
    }
    // Returns the instruction itself, so a test can look at its operands after patching: operand 0
    // is then the index of the buffer record and operand 1 the computed address.
    IR::Inst* LoadDword(const Value& handle, const Value& address, IR::BufferInstInfo flags = {}) {
        return Ir().LoadBufferU32(1, handle, address, flags).InstValue();
    }
    // Fills words first to first + 3 of the flat table, where patching and GetSharp look up what a
    // GetUserData word holds. The table must already be long enough.
    void SetUserData(u32 first, std::array<u32, 4> words) {
        for (u32 i = 0; i < 4; ++i) {
            info.flattened_ud_buf[first + i] = words[i];
        }
    }
    Optimization::ResourceDiscoveryList Discover() { return ResourceDiscoverPass(program, profile); }
    // Runs discovery first, so an error about a descriptor's source surfaces here too. Tests call
    // either Discover or Patch, not both.
    void Patch() { ResourcePatchingPass(info, Discover(), profile); }

    Info info;
    Profile profile;
    Pools pools;
    // Members are initialised in the order they are declared, so pools has to stand above block.
    // The constructor body, which adds the block to the program, runs after both.
    IR::Block* block = pools.block_pool.Create(pools.inst_pool);
    // Built on info, which must therefore be declared earlier.
    IR::Program program{info};
};

bool IsInst(const Value& v, const IR::Inst* inst) {
    // The first two checks come first so that InstValue is asked only of a value that holds an
    // instruction.
    return !v.IsImmediate() && !v.IsEmpty() && v.InstValue() == inst;
}

/// The value of an address expression over immediates; LocalInvocationIndex reads local_index.
u32 Evaluate(const Value& v, u32 local_index = 0) {
    // Immediates end the recursion; other values are worked out from their operands. The
    // arithmetic is on u32, so it wraps modulo 2^32.
    if (v.IsImmediate()) {
        return v.U32();
    }
    const IR::Inst* inst = v.InstValue();
    const auto arg = [&](size_t i) { return Evaluate(inst->Arg(i), local_index); };
    switch (inst->GetOpcode()) {
    case Opcode::IAdd32:
        return arg(0) + arg(1);
    case Opcode::IMul32:
        return arg(0) * arg(1);
    case Opcode::ShiftRightLogical32:
        return arg(0) >> arg(1);
    case Opcode::BitwiseAnd32:
        return arg(0) & arg(1);
    case Opcode::GetAttributeU32:
        // Another attribute records a failure, but the evaluation goes on with local_index.
        EXPECT_EQ(inst->Arg(0).Attribute(), IR::Attribute::LocalInvocationIndex);
        return local_index;
    default:
        // An opcode without a rule fails the test instead of giving a wrong number unnoticed. The
        // 0 only lets the evaluation finish.
        ADD_FAILURE() << "no value for " << IR::NameOf(inst->GetOpcode());
        return 0;
    }
}

void ExpectFailure(const std::function<void()>& run, const std::string& message) {
    // Passes when run throws UntranslatableShader and its text contains message somewhere.
    // Returning normally is recorded as a failure, and an exception of another type is not caught
    // here.
    try {
        run();
        ADD_FAILURE() << "no failure; expected \"" << message << "\"";
    } catch (const Gcn::UntranslatableShader& e) {
        EXPECT_NE(std::string{e.what()}.find(message), std::string::npos) << e.what();
    }
}

// Discovery

TEST(ResourceDiscovery, UserDataWordsAreTheSourcesOfAPlainBuffer) {
    // Nothing changes the descriptor, so discovery must report the four register reads themselves,
    // in order: words 0 to 3 come from registers 4 to 7.
    Fixture f;
    IR::Inst* const load = f.LoadDword(f.UdSharp(4), f.Address(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)));
    const auto found = f.Discover();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].inst, load);
    ASSERT_EQ(found[0].sharp.num_words, 4u);
    for (u32 i = 0; i < 4; ++i) {
        const Value& word = found[0].sharp.words[i];
        ASSERT_FALSE(word.IsImmediate());
        EXPECT_EQ(word.InstValue()->GetOpcode(), Opcode::GetUserData);
        EXPECT_EQ(word.InstValue()->Arg(0).ScalarReg(), static_cast<ScalarReg>(4 + i));
    }
    EXPECT_EQ(found[0].sharp.patch, SharpPatch::None);
}

TEST(ResourceDiscovery, BufferDescriptorChangesAndTheirNearMisses) {
    {
        // The inline constant buffer: word 0 is the program counter plus a
        // constant; word 1 becomes 0 and the stride check is not made.
        Fixture f;
        IREmitter ir = f.Ir();
        const U32 base{ir.IAdd(ir.GetPcLo(IREmitter::Imm32(0x100u)), IREmitter::Imm32(0x40u))};
        // Taken alone, this OR is the shape of the stride patch tested below. Together with a base
        // relative to the program counter the inline constant buffer wins: the sum folds to 0x100
        // + 0x40 = 0x140, word 1 becomes the immediate 0 and patch_value stays 0.
        const U32 w1{ir.BitwiseOr(f.Ud(5), IREmitter::Imm32(0x00100000u))};
        f.LoadDword(ir.CompositeConstruct(base, w1, f.Ud(6), f.Ud(7)), f.Address(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)));
        const auto found = f.Discover();
        ASSERT_EQ(found.size(), 1u);
        const auto& sharp = found[0].sharp;
        EXPECT_EQ(sharp.patch, SharpPatch::InlineCbuf);
        ASSERT_TRUE(sharp.words[0].IsImmediate());
        EXPECT_EQ(sharp.words[0].U32(), 0x140u);
        ASSERT_TRUE(sharp.words[1].IsImmediate());
        EXPECT_EQ(sharp.words[1].U32(), 0u);
        EXPECT_EQ(sharp.patch_value, 0u);
    }
    {
        // The stride patch: word 1 is the OR's other operand.
        Fixture f;
        IREmitter ir = f.Ir();
        // Kept in a variable because the reported word must be this very instruction, not the OR
        // made from it.
        const U32 w = f.Ud(5);
        const U32 w1{ir.BitwiseOr(w, IREmitter::Imm32(0x00100000u))};
        f.LoadDword(ir.CompositeConstruct(f.Ud(4), w1, f.Ud(6), f.Ud(7)), f.Address(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)));
        const auto found = f.Discover();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].sharp.patch, SharpPatch::StridePatch);
        EXPECT_EQ(found[0].sharp.patch_value, 0x00100000u);
        EXPECT_TRUE(IsInst(found[0].sharp.words[1], w.InstValue()));
    }
    {
        // ReadFirstLane in a word is looked through.
        Fixture f;
        IREmitter ir = f.Ir();
        // The source reported for word 0 must be x, not the ReadFirstLane around it.
        const U32 x = f.Ud(4);
        f.LoadDword(ir.CompositeConstruct(ir.ReadFirstLane(x), f.Ud(5), f.Ud(6), f.Ud(7)), f.Address(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)));
        const auto found = f.Discover();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(IsInst(found[0].sharp.words[0], x.InstValue()));
    }
    {
        // Two instruction operands: no inline constant buffer, and the sum
        // is no source a draw can rebuild.
        Fixture f;
        IREmitter ir = f.Ir();
        const U32 base{ir.IAdd(ir.GetPcLo(IREmitter::Imm32(0x100u)), f.Ud(0))};
        f.LoadDword(ir.CompositeConstruct(base, f.Ud(5), f.Ud(6), f.Ud(7)), f.Address(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)));
        ExpectFailure([&] { f.Discover(); }, "A descriptor word is made by IAdd32");
    }
}

TEST(ResourceDiscovery, AWordMadeByAPhiFailsTheShader) {
    // The phi has a single operand, a plain register read, and is still refused: discovery does
    // not look through phis for a source. The other three words are plain reads, so the phi is
    // what makes the shader fail.
    QmTest::ProgramBuilder b{2};
    const U32 a = b.At(0).GetUserData(static_cast<ScalarReg>(4));
    b.Edges({{0, 1}});
    IR::Inst* const phi = b.Phi(1, IR::Type::U32, {{0, a}});
    IREmitter ir = b.At(1);
    const U32 w1 = ir.GetUserData(static_cast<ScalarReg>(5));
    ir.LoadBufferU32(1, ir.CompositeConstruct(Value{phi}, w1, w1, w1),
                     ir.CompositeConstruct(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)), {});
    ExpectFailure([&] { ResourceDiscoverPass(b.program, Profile{}); }, "A descriptor word is made by Phi");
}

/// An image sample whose T# words come from user data 0-7 and whose S# word 0
/// is made by make_word0 from user data 8 (words 1-3 from 9-11).
struct SampleCase {
    const char* name;
    // Builds word 0 with the given emitter; s8 is the unmodified register read that a recognised
    // pattern should lead back to.
    std::function<U32(IREmitter&, const U32& s8)> make_word0;
    std::optional<SharpPatch> patch;  ///< nothing: the shader fails
};

TEST(ResourceDiscovery, SamplerPatternsInTheirOrderAndTheirNearMisses) {
    // The matcher depends on operand order, so several patterns appear twice, once with the
    // immediate on the other side. A pattern that fits nothing leaves the AND itself as the word's
    // source, which discovery refuses.
    const SampleCase cases[] = {
        {"DisableAnisoLod0",
         [](IREmitter& ir, const U32& s8) {
             // The tested word is register 3. Its bits 12 to 19 are extracted and compared with 0;
             // if they are 0 the Select takes s8 with bits 9 to 11 cleared (the zeros of
             // 0xFFFFF1FF), otherwise s8 unchanged.
             const U32 tested = ir.GetUserData(static_cast<ScalarReg>(3));
             const IR::U1 zero = ir.IEqual(ir.BitFieldExtract(tested, IREmitter::Imm32(12u), IREmitter::Imm32(8u)),
                                           IREmitter::Imm32(0u));
             const U32 cleared{ir.BitwiseAnd(s8, IREmitter::Imm32(0xFFFFF1FFu))};
             return U32{ir.Select(zero, cleared, s8)};
         },
         SharpPatch::DisableAnisoLod0},
        {"ForceClampToWrap",
         [](IREmitter& ir, const U32& s8) { return U32{ir.BitwiseAnd(IREmitter::Imm32(0xFFFFFE00u), s8)}; },
         SharpPatch::ForceClampToWrap},
        {"ForceClampToWrap with the immediate second is no match",
         [](IREmitter& ir, const U32& s8) { return U32{ir.BitwiseAnd(s8, IREmitter::Imm32(0xFFFFFE00u))}; },
         std::nullopt},
        {"ForceClampToLastTexel",
         [](IREmitter& ir, const U32& s8) {
             // The AND clears the low nine bits of s8 and the OR then sets 0x12 in them. The inner
             // AND alone is the ForceClampToWrap shape, so the outer OR has to be recognised as
             // part of the pattern.
             return U32{ir.BitwiseOr(IREmitter::Imm32(0x12u),
                                     U32{ir.BitwiseAnd(IREmitter::Imm32(0xFFFFFE00u), s8)})};
         },
         SharpPatch::ForceClampToLastTexel},
        {"ClearAnisoRatioAndThreshold",
         [](IREmitter& ir, const U32& s8) { return U32{ir.BitwiseAnd(s8, IREmitter::Imm32(0xFFF8F1FFu))}; },
         SharpPatch::ClearAnisoRatioAndThreshold},
        {"ClearAnisoRatioAndThreshold with the immediate first is no match",
         [](IREmitter& ir, const U32& s8) { return U32{ir.BitwiseAnd(IREmitter::Imm32(0xFFF8F1FFu), s8)}; },
         std::nullopt},
        {"both shapes: ForceClampToWrap is tried first",
         [](IREmitter& ir, const U32&) {
             // Two immediates, each in the place its own pattern wants: 0xFFFFFE00 first and
             // 0xFFF8F1FF second. Both patterns would match, so the result shows which is tried
             // first. The register argument plays no part.
             return U32{ir.BitwiseAnd(IREmitter::Imm32(0xFFFFFE00u), IREmitter::Imm32(0xFFF8F1FFu))};
         },
         SharpPatch::ForceClampToWrap},
    };
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        IREmitter ir = f.Ir();
        const Value t0 = ir.CompositeConstruct(f.Ud(0), f.Ud(1), f.Ud(2), f.Ud(3));
        const Value t1 = ir.CompositeConstruct(f.Ud(4), f.Ud(5), f.Ud(6), f.Ud(7));
        const U32 s8 = f.Ud(8);
        const U32 word0 = c.make_word0(ir, s8);
        const Value sampler = ir.CompositeConstruct(word0, f.Ud(9), f.Ud(10), f.Ud(11));
        ir.ImageSampleRaw(ir.ImageHandle(t0, t1), sampler, {}, {}, {}, {}, {});
        if (!c.patch) {
            // The failure comes from Discover itself, so there is no list to look at for these
            // cases.
            ExpectFailure([&] { f.Discover(); }, "A descriptor word is made by BitwiseAnd32");
            continue;
        }
        const auto found = f.Discover();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].sharp.num_words, 8u);
        EXPECT_EQ(found[0].sampler_sharp.patch, *c.patch);
        // This patch needs two sources: the unmodified word 0 and the register whose bits decide
        // at run time whether the change applies. The second one is reported in patch_source.
        if (*c.patch == SharpPatch::DisableAnisoLod0) {
            EXPECT_TRUE(IsInst(found[0].sampler_sharp.words[0], s8.InstValue()));
            ASSERT_FALSE(found[0].sampler_sharp.patch_source.IsEmpty());
            EXPECT_EQ(found[0].sampler_sharp.patch_source.InstValue()->GetOpcode(), Opcode::GetUserData);
        }
    }
}

TEST(ResourceDiscovery, APhiInTheLodZeroAnisotropyShapeIsNoMatch) {
    // Puts a phi into the DisableAnisoLod0 shape at one of its two inputs in turn. Neither may
    // match, so the Select stays as the source of word 0 and is named in the error.
    for (const bool phi_is_tested : {true, false}) {
        SCOPED_TRACE(phi_is_tested ? "the compared value" : "the unchanged operand");
        QmTest::ProgramBuilder b{2};
        const U32 a = b.At(0).GetUserData(static_cast<ScalarReg>(8));
        b.Edges({{0, 1}});
        const Value phi{b.Phi(1, IR::Type::U32, {{0, a}})};
        IREmitter ir = b.At(1);
        const U32 plain = ir.GetUserData(static_cast<ScalarReg>(3));
        const U32 tested = phi_is_tested ? U32{phi} : plain;
        // Used twice, under the mask and as the operand taken otherwise, so the shape is complete
        // except for the phi.
        const U32 z = phi_is_tested ? plain : U32{phi};
        const IR::U1 zero = ir.IEqual(ir.BitFieldExtract(tested, IREmitter::Imm32(12u), IREmitter::Imm32(8u)),
                                      IREmitter::Imm32(0u));
        const U32 word0{ir.Select(zero, U32{ir.BitwiseAnd(z, IREmitter::Imm32(0xFFFFF1FFu))}, z)};
        // Every other descriptor word is the same plain read, which leaves word 0 of the sampler
        // as the one possible cause of the failure.
        const Value t = ir.CompositeConstruct(plain, plain, plain, plain);
        ir.ImageSampleRaw(ir.ImageHandle(t, t), ir.CompositeConstruct(word0, plain, plain, plain), {}, {}, {}, {}, {});
        ExpectFailure([&] { ResourceDiscoverPass(b.program, Profile{}); }, "A descriptor word is made by SelectU32");
    }
}

TEST(ResourceDiscovery, CubeAsArrayOnlyOnAnEightWordDescriptor) {
    for (const bool eight_words : {true, false}) {
        SCOPED_TRACE(eight_words ? "8 words" : "4 words");
        Fixture f;
        IREmitter ir = f.Ir();
        const U32 a = f.Ud(3);
        // Replaces the top four bits of word 3 by 0xD and keeps the low 28 bits of a.
        const U32 w3{ir.BitwiseOr(IREmitter::Imm32(0xD0000000u), U32{ir.BitwiseAnd(a, IREmitter::Imm32(0x0FFFFFFFu))})};
        const Value t0 = ir.CompositeConstruct(f.Ud(0), f.Ud(1), f.Ud(2), eight_words ? w3 : a);
        const U32 b = f.Ud(4);
        // Keeps bits 13 to 31 of b and ORs in register 9. In a match the reported sources are a
        // and b, with both changes stripped off.
        const U32 w4{ir.BitwiseOr(f.Ud(9), U32{ir.BitwiseAnd(b, IREmitter::Imm32(0xFFFFE000u))})};
        // The short descriptor has no second half, so the handle gets an empty value there and the
        // flag below tells discovery to expect four words.
        const Value t1 = eight_words ? ir.CompositeConstruct(w4, f.Ud(5), f.Ud(6), f.Ud(7)) : Value{};
        IR::TextureInstInfo flags{};
        flags.short_descriptor = !eight_words;
        ir.ImageRead(ir.ImageHandle(t0, t1), ir.CompositeConstruct(IREmitter::Imm32(0u), IREmitter::Imm32(0u)),
                     IREmitter::Imm32(0u), IREmitter::Imm32(0u), flags);
        const auto found = f.Discover();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].sharp.num_words, eight_words ? 8u : 4u);
        EXPECT_EQ(found[0].sharp.patch, eight_words ? SharpPatch::CubeTo2DArray : SharpPatch::None);
        if (eight_words) {
            EXPECT_TRUE(IsInst(found[0].sharp.words[3], a.InstValue()));
            EXPECT_TRUE(IsInst(found[0].sharp.words[4], b.InstValue()));
        }
    }
}

TEST(ResourceDiscovery, ImageOperandMustBeAnImageHandle) {
    Fixture f;
    IREmitter ir = f.Ir();
    // Passes the four words directly, without the ImageHandle that joins the two halves of an
    // image descriptor.
    ir.ImageRead(f.UdSharp(0), ir.CompositeConstruct(IREmitter::Imm32(0u), IREmitter::Imm32(0u)),
                 IREmitter::Imm32(0u), IREmitter::Imm32(0u), {});
    ExpectFailure([&] { f.Discover(); }, "no image handle");
}

TEST(ResourceDiscovery, GlobalDataShareWritesAndDescriptorReadsFromConstantBuffers) {
    Fixture f;
    IREmitter ir = f.Ir();
    // The two writes differ in the last argument alone. Discovery lists the one with true and
    // skips the one with false, which is why four entries are expected and not five.
    ir.WriteShared(32, IREmitter::Imm32(1u), IREmitter::Imm32(0u), true);
    ir.WriteShared(32, IREmitter::Imm32(1u), IREmitter::Imm32(0u), false);
    const Value cbuf = f.UdSharp(0);
    // Used directly as word 0 of the image descriptor, so discovery must set sharp_source on this
    // read. The next read goes through an addition into a coordinate and must keep the flag at 0.
    const U32 sharp_word = ir.ReadConstBuffer(cbuf, IREmitter::Imm32(0u), {});
    const U32 plain = ir.ReadConstBuffer(cbuf, IREmitter::Imm32(1u), {});
    const U32 sum{ir.IAdd(plain, IREmitter::Imm32(1u))};
    ir.ImageRead(ir.ImageHandle(ir.CompositeConstruct(sharp_word, f.Ud(5), f.Ud(6), f.Ud(7)), Value{}),
                 ir.CompositeConstruct(sum, IREmitter::Imm32(0u)), IREmitter::Imm32(0u), IREmitter::Imm32(0u), {});
    const auto found = f.Discover();
    // The GDS write (no descriptor), the two constant-buffer reads, the image read.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].inst->GetOpcode(), Opcode::WriteSharedU32);
    // Zero words mark an entry without a descriptor.
    EXPECT_EQ(found[0].sharp.num_words, 0u);
    EXPECT_EQ(found[3].inst->GetOpcode(), Opcode::ImageRead);
    EXPECT_EQ(sharp_word.InstValue()->Flags<IR::BufferInstInfo>().sharp_source, 1u);
    EXPECT_EQ(plain.InstValue()->Flags<IR::BufferInstInfo>().sharp_source, 0u);
}

// Patching: records

constexpr std::array<u32, 4> kRawSharp{0x1000, 0, 256, 0x27FAC};

TEST(ResourcePatching, RecordsMergeAndSplit) {
    Fixture f;
    f.SetUserData(4, kRawSharp);
    IREmitter ir = f.Ir();
    const Value handle = f.UdSharp(4);
    const Value address = f.Address(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u));
    // Two loads and a store through the same four words share record 0. The store makes that
    // record written, and the loads see it through the same index.
    IR::Inst* const a = f.LoadDword(handle, address);
    IR::Inst* const b = f.LoadDword(handle, address);
    ir.StoreBufferU32(1, handle, address, IREmitter::Imm32(7u), {});
    // The same words with a stride patch: a record of its own.
    const U32 w1{ir.BitwiseOr(f.Ud(5), IREmitter::Imm32(0x00100000u))};
    IR::Inst* const patched = f.LoadDword(ir.CompositeConstruct(f.Ud(4), w1, f.Ud(6), f.Ud(7)), address);
    f.Patch();
    ASSERT_EQ(f.info.buffers.size(), 2u);
    const BufferResource& plain = f.info.buffers[0];
    EXPECT_TRUE(plain.is_written);
    EXPECT_EQ(plain.used_types, IR::Type::U32);
    EXPECT_EQ(plain.base_kind, SharpPatch::None);
    // One bit for each word found in the flat table. All four come from registers, at offsets 4 to
    // 7.
    EXPECT_EQ(plain.flatbuf_word_mask, 0xF);
    EXPECT_EQ(plain.flatbuf_off_dw, (std::array<u16, 4>{4, 5, 6, 7}));
    EXPECT_EQ(a->Arg(0).U32(), 0u);
    EXPECT_EQ(b->Arg(0).U32(), 0u);
    EXPECT_EQ(f.info.buffers[1].base_kind, SharpPatch::StridePatch);
    EXPECT_EQ(f.info.buffers[1].patch_value, 0x00100000u);
    EXPECT_EQ(patched->Arg(0).U32(), 1u);
    // The patched record rebuilds the V# with its stride.
    EXPECT_EQ(f.info.buffers[1].GetSharp(f.info).GetStride(), 16u);
}

TEST(ResourcePatching, InlineConstantBufferIsRelativeToTheCode) {
    Fixture f;
    // The address is this base plus the folded constant: 0x12'0000'0000 + 0x140. Word 0 of the
    // table, 0x1000, is not used for it, while the 256 records do come from table word 6.
    f.info.pgm_base = 0x12'0000'0000;
    f.SetUserData(4, kRawSharp);
    IREmitter ir = f.Ir();
    const U32 base{ir.IAdd(ir.GetPcLo(IREmitter::Imm32(0x100u)), IREmitter::Imm32(0x40u))};
    const Value handle = ir.CompositeConstruct(base, IREmitter::Imm32(0u), f.Ud(6), f.Ud(7));
    ir.ReadConstBuffer(handle, IREmitter::Imm32(2u), {});
    f.Patch();
    ASSERT_EQ(f.info.buffers.size(), 1u);
    EXPECT_EQ(f.info.buffers[0].base_kind, SharpPatch::InlineCbuf);
    const AmdGpu::Buffer sharp = f.info.buffers[0].GetSharp(f.info);
    EXPECT_EQ(sharp.BaseAddress(), 0x12'0000'0140u);
    EXPECT_EQ(sharp.NumRecords(), 256u);
}

TEST(ResourcePatching, AReadConstWordWithoutAFlatTableLocationIsNoDescriptor) {
    Fixture f;
    IREmitter ir = f.Ir();
    const Value pointer = ir.CompositeConstruct(f.Ud(0), f.Ud(1));
    std::array<U32, 4> words;
    for (u32 i = 0; i < 4; ++i) {
        // A ReadConst is accepted as the source of a word, so patching does not fail. Nothing in
        // this test gives the reads a place in the flat table, so the record keeps
        // kNoFlatbufLocation and GetSharp yields the null buffer.
        words[i] = ir.ReadConst(pointer, IREmitter::Imm32(i));
    }
    f.LoadDword(ir.CompositeConstruct(words[0], words[1], words[2], words[3]),
                f.Address(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)));
    f.Patch();
    ASSERT_EQ(f.info.buffers.size(), 1u);
    EXPECT_EQ(f.info.buffers[0].flatbuf_off_dw[0], kNoFlatbufLocation);
    EXPECT_EQ(f.info.buffers[0].GetSharp(f.info), AmdGpu::Buffer::Null());
}

TEST(ResourcePatching, AFullRecordListFailsTheShader) {
    Fixture f;
    f.info.flattened_ud_buf.assign(64, 0);
    IREmitter ir = f.Ir();
    // 41 buffers of different immediate base words.
    for (u32 i = 0; i <= kMaxBuffers; ++i) {
        // The base words 0, 16, 32 up to 640 all differ, so no two records merge and the last load
        // is the one that finds the list full.
        f.LoadDword(ir.CompositeConstruct(IREmitter::Imm32(i * 16), IREmitter::Imm32(0u), IREmitter::Imm32(64u),
                                          IREmitter::Imm32(0x27FACu)),
                    f.Address(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)));
    }
    ExpectFailure([&] { f.Patch(); }, "more than 40 buffers");
}

/// A T# of a 2D image in user data 0-7 (8 words), format 32 float.
constexpr std::array<u32, 8> kImage2D{0, 4u << 20 | 7u << 26, 63 | 63u << 14, 9u << 28, 0, 0, 0, 0};

/// A T# of immediate words, word 0 given.
Value ImmediateImage(IREmitter& ir, const Value& word0, const std::array<u32, 8>& words) {
    // Word 0 of the array is ignored in favour of the argument, so a caller can vary it or take it
    // from a register while the rest stays the same.
    const auto imm = [&](size_t i) { return IREmitter::Imm32(words[i]); };
    return ir.ImageHandle(ir.CompositeConstruct(word0, imm(1), imm(2), imm(3)),
                          ir.CompositeConstruct(imm(4), imm(5), imm(6), imm(7)));
}

TEST(ResourcePatching, EveryFullImageSamplerAndFMaskListFailsTheShader) {
    struct Case {
        // Serves both as the label of the case and as the text expected in the error.
        const char* what;
        std::function<void(Fixture&)> build;
    };
    const Case cases[] = {
        {"more than 64 images",
         [](Fixture& f) {
             IREmitter ir = f.Ir();
             // The loop runs one past the limit. Steps of 256 in word 0 keep the 65 images apart.
             for (u32 i = 0; i <= kMaxImages; ++i) {
                 ir.ImageRead(ImmediateImage(ir, IREmitter::Imm32(i * 256), kImage2D),
                              ir.CompositeConstruct(IREmitter::Imm32(0u), IREmitter::Imm32(0u)),
                              IREmitter::Imm32(0u), IREmitter::Imm32(0u), {});
             }
         }},
        {"more than 16 samplers",
         [](Fixture& f) {
             IREmitter ir = f.Ir();
             for (u32 i = 0; i <= kMaxSamplers; ++i) {
                 const Value sampler = ir.CompositeConstruct(IREmitter::Imm32(i), IREmitter::Imm32(0u),
                                                             IREmitter::Imm32(0u), IREmitter::Imm32(0u));
                 // The image is the same in each round and stays one record, so the samplers alone
                 // fill their list.
                 ir.ImageSampleRaw(ImmediateImage(ir, IREmitter::Imm32(0u), kImage2D), sampler, {}, {}, {}, {}, {});
             }
         }},
        {"more than 8 FMask descriptors",
         [](Fixture& f) {
             std::array<u32, 8> fmask = kImage2D;
             fmask[1] = 44u << 20;
             IREmitter ir = f.Ir();
             // Nine FMask queries whose word 0 sits in nine user-data registers.
             for (u32 i = 0; i <= kMaxFMasks; ++i) {
                 // Word 0 comes from a different register each time, so the queries name different
                 // places in the flat table and do not merge.
                 ir.ImageQueryDimension(ImmediateImage(ir, f.Ud(i), fmask), IREmitter::Imm32(0u),
                                        IREmitter::Imm1(false), {});
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.build(f);
        ExpectFailure([&] { f.Patch(); }, c.what);
    }
}

void SetImage(Fixture& f, std::array<u32, 8> words) {
    // Puts the image at table words 0 to 7, so image_ud 0 refers to it.
    for (u32 i = 0; i < 8; ++i) {
        f.info.flattened_ud_buf[i] = words[i];
    }
}

IR::Inst* Sample(Fixture& f, u32 image_ud, u32 sampler_ud, IR::TextureInstInfo flags) {
    IREmitter ir = f.Ir();
    const Value t0 = ir.CompositeConstruct(f.Ud(image_ud), f.Ud(image_ud + 1), f.Ud(image_ud + 2), f.Ud(image_ud + 3));
    const Value t1 = ir.CompositeConstruct(f.Ud(image_ud + 4), f.Ud(image_ud + 5), f.Ud(image_ud + 6), f.Ud(image_ud + 7));
    const Value s = ir.CompositeConstruct(f.Ud(sampler_ud), f.Ud(sampler_ud + 1), f.Ud(sampler_ud + 2), f.Ud(sampler_ud + 3));
    // Makes a new composite of four zeros on each call, one for each of the three address
    // operands.
    const auto zeros = [&] {
        return ir.CompositeConstruct(IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f),
                                     IREmitter::Imm32(0.0f));
    };
    const Value a0 = zeros();
    const Value a1 = zeros();
    const Value a2 = zeros();
    const Value raw = ir.ImageSampleRaw(ir.ImageHandle(t0, t1), s, a0, a1, a2, IREmitter::Imm32(0.0f), flags);
    // Patching replaces the raw sample; its user reaches the replacement.
    return ir.CompositeExtract(raw, 0).InstValue();
}

/// The image and sampler indices the sample behind user got.
u32 SampleHandle(const IR::Inst* user) {
    // Steps from the extract to the instruction that replaced the raw sample and reads its handle.
    // The image index is in the low 16 bits and the sampler index above them, so image 2 with
    // sampler 2 reads 0x20002.
    return user->Arg(0).InstValue()->Arg(0).U32();
}

TEST(ResourcePatching, ImageAndSamplerRecords) {
    Fixture f;
    f.info.flattened_ud_buf.assign(32, 0);
    SetImage(f, kImage2D);
    // The same eight words are stored a second time at 16 to 23. The last sample still gets an
    // image record of its own, so records are told apart by where their words come from, not by
    // what they hold.
    for (u32 i = 0; i < 8; ++i) {
        f.info.flattened_ud_buf[16 + i] = kImage2D[i];
    }
    IR::TextureInstInfo depth{};
    depth.depth_compare = 1;
    IR::TextureInstInfo arrayed{};
    arrayed.arrayed = 1;
    // Four samples, of which the first three use the same image and sampler registers and differ
    // in their flags. What they share and what they split therefore comes from the flags alone.
    IR::Inst* const first = Sample(f, 0, 8, depth);
    IR::Inst* const plain = Sample(f, 0, 8, {});
    IR::Inst* const as_array = Sample(f, 0, 8, arrayed);
    IR::Inst* const third = Sample(f, 16, 12, {});
    f.Patch();
    // The depth-compare sample and the plain one share the image (is_depth of
    // the first); the arrayed use is an image of its own.
    ASSERT_EQ(f.info.images.size(), 3u);
    EXPECT_TRUE(f.info.images[0].is_depth);
    EXPECT_TRUE(f.info.images[1].is_array);
    // Their samplers differ in is_depth.
    ASSERT_EQ(f.info.samplers.size(), 3u);
    EXPECT_TRUE(f.info.samplers[0].is_depth);
    EXPECT_FALSE(f.info.samplers[1].is_depth);
    EXPECT_EQ(SampleHandle(first), 0u);
    EXPECT_EQ(SampleHandle(plain), 1u << 16);
    EXPECT_EQ(SampleHandle(as_array), 1u | 1u << 16);
    // Image 2 with sampler 2 (the samplers of words 12-15).
    EXPECT_EQ(SampleHandle(third), 2u | 2u << 16);
}

TEST(ResourcePatching, ImageTwoWithSamplerOneIsOneImmediate) {
    Fixture f;
    // Room for three images at words 0, 8 and 16 and two samplers at 24 and 28.
    f.info.flattened_ud_buf.assign(40, 0);
    for (const u32 base : {0u, 8u, 16u}) {
        for (u32 i = 0; i < 8; ++i) {
            f.info.flattened_ud_buf[base + i] = kImage2D[i];
        }
    }
    Sample(f, 0, 24, {});
    Sample(f, 8, 28, {});
    // The sampler at 28 is already record 1 from the sample before, while the image at 16 is new
    // and becomes record 2. The handle is therefore 2 | 1 << 16 = 0x10002; indices that differ
    // show that the halves are not swapped.
    IR::Inst* const last = Sample(f, 16, 28, {});
    f.Patch();
    EXPECT_EQ(SampleHandle(last), 0x10002u);
}

/// A level-of-detail query of the image of user data image_ud with the S#
/// of sampler_ud.
IR::Inst* QueryLod(Fixture& f, u32 image_ud, u32 sampler_ud) {
    IREmitter ir = f.Ir();
    const Value t0 = ir.CompositeConstruct(f.Ud(image_ud), f.Ud(image_ud + 1), f.Ud(image_ud + 2), f.Ud(image_ud + 3));
    const Value t1 = ir.CompositeConstruct(f.Ud(image_ud + 4), f.Ud(image_ud + 5), f.Ud(image_ud + 6), f.Ud(image_ud + 7));
    const Value s = ir.CompositeConstruct(f.Ud(sampler_ud), f.Ud(sampler_ud + 1), f.Ud(sampler_ud + 2), f.Ud(sampler_ud + 3));
    const Value coords = ir.CompositeConstruct(IREmitter::Imm32(0.5f), IREmitter::Imm32(0.5f), IREmitter::Imm32(0.0f),
                                               IREmitter::Imm32(0.0f));
    // Returns the query itself and not a user of it, as Sample does: patching keeps this
    // instruction and changes its operands, so the pointer can be read afterwards.
    return ir.ImageQueryLod(ir.ImageHandle(t0, t1), coords, s, {}).InstValue();
}

// A level-of-detail query names its own sampler in its handle, as a sample
// does: the S# of a sample it shares is the same record, another S# a
// record of its own; the handle then carries the sampler and the S#
// operand is dropped.
TEST(ResourcePatching, LevelOfDetailQueriesNameTheirSamplers) {
    Fixture f;
    f.info.flattened_ud_buf.assign(24, 0);
    SetImage(f, kImage2D);
    // Comes first so that its sampler becomes record 0. The query on registers 8 to 11 then reuses
    // that record, and the one on 12 to 15 adds record 1, which gives a handle of 1 << 16 with
    // image 0.
    IR::Inst* const sample = Sample(f, 0, 8, {});
    IR::Inst* const shared = QueryLod(f, 0, 8);
    IR::Inst* const own = QueryLod(f, 0, 12);
    f.Patch();
    ASSERT_EQ(f.info.images.size(), 1u);
    ASSERT_EQ(f.info.samplers.size(), 2u);
    EXPECT_EQ(SampleHandle(sample), 0u);
    ASSERT_TRUE(shared->Arg(0).IsImmediate());
    EXPECT_EQ(shared->Arg(0).U32(), 0u);
    ASSERT_TRUE(own->Arg(0).IsImmediate());
    EXPECT_EQ(own->Arg(0).U32(), 1u << 16);
    EXPECT_TRUE(own->Arg(2).IsEmpty());
}

TEST(ResourcePatching, FMaskReadsBecomeConstantsAndWritesFailTheShader) {
    // Data format 44: an FMask surface.
    std::array<u32, 8> fmask = kImage2D;
    fmask[1] = 44u << 20;
    // The dimension query must return these two fields as they are stored, 15 and 7.
    fmask[2] = 15 | 7u << 14;
    {
        Fixture f;
        SetImage(f, fmask);
        IREmitter ir = f.Ir();
        const Value handle = ir.ImageHandle(ir.CompositeConstruct(f.Ud(0), f.Ud(1), f.Ud(2), f.Ud(3)),
                                            ir.CompositeConstruct(f.Ud(4), f.Ud(5), f.Ud(6), f.Ud(7)));
        const Value coords = ir.CompositeConstruct(IREmitter::Imm32(0u), IREmitter::Imm32(0u));
        const Value read = ir.ImageRead(handle, coords, IREmitter::Imm32(0u), IREmitter::Imm32(0u), {});
        const Value dims = ir.ImageQueryDimension(handle, IREmitter::Imm32(0u), IREmitter::Imm1(false), {});
        // Patching puts constants in place of the read and the query. These extracts are their
        // users, so operand 0 of each leads to the replacement.
        const Value read_x = ir.CompositeExtract(read, 0);
        const Value dims_x = ir.CompositeExtract(dims, 1);
        f.Patch();
        // An FMask descriptor gets its record in fmasks and must not take up an image record as
        // well.
        EXPECT_TRUE(f.info.images.empty());
        ASSERT_EQ(f.info.fmasks.size(), 1u);
        EXPECT_EQ(f.info.fmasks[0].flatbuf_off_dw, 0u);
        const IR::Inst* const mapping = read_x.InstValue()->Arg(0).InstValue();
        ASSERT_EQ(mapping->GetOpcode(), Opcode::CompositeConstructF32x2);
        // The result has float components, so the expected integers are compared by their bits.
        // Each hexadecimal digit equals its own position, 0 to 7 in the first word and 8 to 15 in
        // the second.
        EXPECT_EQ(std::bit_cast<u32>(mapping->Arg(0).F32()), 0x76543210u);
        EXPECT_EQ(std::bit_cast<u32>(mapping->Arg(1).F32()), 0xFEDCBA98u);
        const IR::Inst* const size = dims_x.InstValue()->Arg(0).InstValue();
        ASSERT_EQ(size->GetOpcode(), Opcode::CompositeConstructU32x4);
        EXPECT_EQ(size->Arg(0).U32(), 15u);
        EXPECT_EQ(size->Arg(1).U32(), 7u);
    }
    {
        Fixture f;
        SetImage(f, fmask);
        IREmitter ir = f.Ir();
        const Value handle = ir.ImageHandle(ir.CompositeConstruct(f.Ud(0), f.Ud(1), f.Ud(2), f.Ud(3)),
                                            ir.CompositeConstruct(f.Ud(4), f.Ud(5), f.Ud(6), f.Ud(7)));
        ir.ImageWrite(handle, ir.CompositeConstruct(IREmitter::Imm32(0u), IREmitter::Imm32(0u)),
                      IREmitter::Imm32(0u), IREmitter::Imm32(0u), ir.CompositeConstruct(IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f)), {});
        // Discovery accepts the write; the failure is expected once Patch has read the descriptor
        // and found an FMask surface.
        ExpectFailure([&] { f.Patch(); }, "FMask storage instructions are not supported");
    }
}

TEST(ResourcePatching, MipFallbackLevelOfAWriteWithALevel) {
    for (const bool constant : {true, false}) {
        SCOPED_TRACE(constant ? "constant level" : "run-time level");
        Fixture f;
        SetImage(f, kImage2D);
        IREmitter ir = f.Ir();
        const Value handle = ir.ImageHandle(ir.CompositeConstruct(f.Ud(0), f.Ud(1), f.Ud(2), f.Ud(3)),
                                            ir.CompositeConstruct(f.Ud(4), f.Ud(5), f.Ud(6), f.Ud(7)));
        // A 2D image: the level is component 2 of the coordinates.
        const U32 level = constant ? IREmitter::Imm32(3u) : f.Ud(9);
        IR::TextureInstInfo flags{};
        flags.with_lod = 1;
        // The level is passed twice, as component 2 of the coordinates and as the operand after
        // them.
        ir.ImageWrite(handle, ir.CompositeConstruct(IREmitter::Imm32(0u), IREmitter::Imm32(0u), level),
                      level, IREmitter::Imm32(0u), ir.CompositeConstruct(IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f)), flags);
        f.Patch();
        ASSERT_EQ(f.info.images.size(), 1u);
        // A level known here is stored in the record: kind 2 with level 3. A level read from
        // register 9 is not known until the shader runs, so the record says kind 1 and its level
        // stays 0.
        EXPECT_EQ(f.info.images[0].mip_fallback, constant ? 2 : 1);
        EXPECT_EQ(f.info.images[0].mip_fallback_level, constant ? 3 : 0);
        EXPECT_TRUE(f.info.images[0].is_written);
        EXPECT_TRUE(f.info.images[0].needs_native);
    }
    // On an MSAA image the level has no place: the shader fails.
    Fixture f;
    std::array<u32, 8> msaa = kImage2D;
    // Replaces the image type in the top four bits of word 3: 14 instead of the 9 of the 2D image.
    // The error text names this number.
    msaa[3] = 14u << 28;
    SetImage(f, msaa);
    IREmitter ir = f.Ir();
    const Value handle = ir.ImageHandle(ir.CompositeConstruct(f.Ud(0), f.Ud(1), f.Ud(2), f.Ud(3)),
                                        ir.CompositeConstruct(f.Ud(4), f.Ud(5), f.Ud(6), f.Ud(7)));
    IR::TextureInstInfo flags{};
    flags.with_lod = 1;
    ir.ImageWrite(handle, ir.CompositeConstruct(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)),
                  IREmitter::Imm32(0u), IREmitter::Imm32(0u), ir.CompositeConstruct(IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f), IREmitter::Imm32(0.0f)), flags);
    ExpectFailure([&] { f.Patch(); }, "Invalid image type 14");
}

// Patching: buffer addresses

struct AddressCase {
    const char* name;
    u32 word1;  ///< stride and swizzle of the V#
    u32 word3;  ///< element size, index stride, add-thread-id
    bool byte_access;
    IR::BufferInstInfo flags;
    // Set even where the flags switch them off, so that a disabled index or offset that leaks into
    // the address changes the result.
    u32 index, voffset, soffset;
    // The number Evaluate puts in for LocalInvocationIndex; it matters for the thread-id case.
    u32 local_index;
    u32 expected;     ///< element (or byte) index by the instruction set's formula
    // True where the address must have the short form of one multiplication and one addition.
    bool fast_path;
};

IR::BufferInstInfo Flags(bool idxen, bool offen, u32 imm_offset) {
    // Starts from zeroed flags, so a case switches on nothing but what it names. The immediate
    // offset is in bytes.
    IR::BufferInstInfo info{};
    info.index_enabled = idxen;
    info.voffset_enabled = offen;
    info.imm_offset = imm_offset;
    return info;
}

TEST(ResourcePatching, BufferAddressesFollowTheInstructionSet) {
    // The stride sits from bit 16 of word 1 upwards, and bit 31 of the same word switches
    // swizzling on.
    constexpr u32 kStride16 = 16u << 16;
    constexpr u32 kStride8Swizzled = 8u << 16 | 1u << 31;
    constexpr u32 kSwizzle16x4 = 0x27FAC | 1u << 21 | 1u << 19;  // index stride 16, element size 4
    // Bit 23 of word 3 adds the lane number to the index.
    constexpr u32 kAddTid = 0x27FAC | 1u << 23;
    // Dword cases expect the byte address divided by 4: index 5 with stride 16 and offset 8 gives
    // 88 bytes, dword 22. Swizzled dwords give (1 * 8 + 4) * 16 + 1 * 4 = 196 bytes, dword 49. For
    // the thread id, 70 % 64 = 6 is added to index 2, and 8 * 4 = 32 bytes is dword 8.
    const AddressCase cases[] = {
        // v * 16 + 8 in dwords: v * 4 + 2.
        {"index, fast path", kStride16, 0x27FAC, false, Flags(true, false, 8), 5, 0, 0, 0, 22, true},
        {"index and offset", kStride16, 0x27FAC, false, Flags(true, true, 8), 5, 12, 0, 0, (5 * 16 + 8 + 12) >> 2, false},
        {"offset only, scalar offset", kStride16, 0x27FAC, false, Flags(false, true, 4), 9, 12, 16, 0, (4 + 16 + 12) >> 2, false},
        {"no index and no offset", kStride16, 0x27FAC, false, Flags(false, false, 0), 9, 12, 20, 0, 5, false},
        // A byte access takes the fast path whatever the divisibility.
        {"bytes, odd stride", 3u << 16, 0x27FAC, true, Flags(true, false, 1), 5, 0, 0, 0, 16, true},
        // (17 / 16 * 8 + 6 / 4 * 4) * 16 + 17 % 16 * 4 + 6 % 4 = 198 bytes.
        {"swizzled bytes", kStride8Swizzled, kSwizzle16x4, true, Flags(true, false, 6), 17, 0, 0, 0, 198, false},
        {"swizzled dwords", kStride8Swizzled, kSwizzle16x4, false, Flags(true, false, 4), 17, 0, 0, 0, 196 >> 2, false},
        // The lane of the 64-lane wave: invocation 70 is lane 6.
        {"add thread id", 4u << 16, kAddTid, false, Flags(true, false, 0), 2, 0, 0, 70, 8, false},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The base 0x1000 does not appear in the expected numbers: the address operand is an
        // offset into the buffer, not a guest address.
        f.SetUserData(4, {0x1000, c.word1, 64, c.word3});
        IREmitter ir = f.Ir();
        const Value address = f.Address(IREmitter::Imm32(c.index), IREmitter::Imm32(c.voffset), IREmitter::Imm32(c.soffset));
        // The opcode decides the unit of the result: bytes for LoadBufferU8, dwords for
        // LoadBufferU32.
        IR::Inst* const inst = c.byte_access ? ir.LoadBufferU8(f.UdSharp(4), address, c.flags).InstValue()
                                             : f.LoadDword(f.UdSharp(4), address, c.flags);
        f.Patch();
        // Operand 1 held the composite of index and offsets before patching and holds one U32
        // expression now. It is evaluated rather than compared as text, so its exact form is free
        // outside the fast path.
        const Value result = inst->Arg(1);
        EXPECT_EQ(Evaluate(result, c.local_index), c.expected);
        if (c.fast_path) {
            // index * (stride >> s) + constant: one multiply, one add, no shift.
            ASSERT_FALSE(result.IsImmediate());
            // Evaluate alone would also accept a longer expression with the same value, so the
            // shape is checked here: the addition outermost, the multiplication as its first
            // operand.
            EXPECT_EQ(result.InstValue()->GetOpcode(), Opcode::IAdd32);
            EXPECT_EQ(result.InstValue()->Arg(0).InstValue()->GetOpcode(), Opcode::IMul32);
        }
    }
}

TEST(ResourcePatching, ThreadIdAddressingOutsideComputeFailsTheShader) {
    Fixture f;
    // Overrides the compute stage set by the fixture. The descriptor asks for the thread id
    // through bit 23 of word 3, and patching must refuse it instead of computing an address
    // without it.
    f.info.l_stage = SwStage::Fragment;
    f.SetUserData(4, {0x1000, 4u << 16, 64, 0x27FAC | 1u << 23});
    f.LoadDword(f.UdSharp(4), f.Address(IREmitter::Imm32(0u), IREmitter::Imm32(0u), IREmitter::Imm32(0u)));
    ExpectFailure([&] { f.Patch(); }, "Thread ID buffer addressing is not supported outside of compute.");
}

TEST(ResourcePatching, AConstantBufferReadKeepsItsDwordIndex) {
    Fixture f;
    f.SetUserData(4, kRawSharp);
    IREmitter ir = f.Ir();
    // The index is already in dwords. Patching replaces the descriptor by record 0 but must leave
    // the 5 as an immediate, without the address arithmetic that buffer loads get.
    const U32 read = ir.ReadConstBuffer(f.UdSharp(4), IREmitter::Imm32(5u), {});
    f.Patch();
    EXPECT_EQ(read.InstValue()->Arg(0).U32(), 0u);
    ASSERT_TRUE(read.InstValue()->Arg(1).IsImmediate());
    EXPECT_EQ(read.InstValue()->Arg(1).U32(), 5u);
}

} // namespace
