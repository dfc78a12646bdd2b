/*
 * Builds small SPIR-V modules through Spirv::Module, assembles them to words, and checks those
 * words with a validator and by searching their disassembly; no shader is executed. The fixture
 * cases share a module and a set of basic types, and follow one path: declare globals, open
 * "main", emit its blocks, close it, then add the entry point and execution modes before
 * assembling. Requests that the module refuses are tested as process exits with code 23. A
 * parameterized case builds a module of its own for each shader stage, and the last case reads the
 * header and first instructions word by word.
 */
#include <regex>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/builder/module.h"
#include "support/spirv_tools.h"

namespace {

using Spirv::Id;
using Spirv::Module;
using Spirv::Operand;

// A module with the common types and an empty "main" being built.
class ModuleTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no type, name or decoration leaks from one
    // test into the next. These ids double as the reference in the sharing tests: asking again for
    // OpTypeInt(32, 0) has to give back u32_t.
    ModuleTest() {
        m.AddCapability(spv::Capability::Shader);
        void_t = m.Name(m.OpTypeVoid(), "void");
        fn_t = m.OpTypeFunction(void_t);
        bool_t = m.OpTypeBool();
        // The name is looked up again in disassembly text by several tests, so renaming it here
        // breaks their search strings.
        u32_t = m.Name(m.OpTypeInt(32, 0), "u32_id");
        s32_t = m.OpTypeInt(32, 1);
        f32_t = m.OpTypeFloat(32);
        v4f_t = m.OpTypeVector(f32_t, 4);
        v3u_t = m.OpTypeVector(u32_t, 3);
    }

    // Opens "main"; the caller fills its first block.
    void BeginMain() {
        // The function id is kept because AddEntryPoint and AddExecutionMode need it after the
        // body is finished.
        main_fn = m.OpFunction(void_t, spv::FunctionControlMask::MaskNone, fn_t);
        m.Name(main_fn, "main");
        // A phi that merges a value from the first block has to name this label as the parent, as
        // the loop test does.
        entry_label = m.AddLabel();
    }

    // OpReturn ends the block that is open at this point, so the caller must leave its last block
    // without a terminator of its own.
    void EndMain() {
        m.OpReturn();
        m.OpFunctionEnd();
    }

    // A storage buffer whose block type has the given member offsets.
    Id StorageBlock(Id type, std::initializer_list<u32> offsets, u32 binding) {
        // The decorations go on the type itself, so the caller must hand in a struct that only one
        // request has returned. If two requests share it, Decorate stops the process.
        m.Decorate(type, spv::Decoration::Block);
        u32 member = 0;
        // Offsets are matched to members by position: {0, 8} puts member 0 at byte 0 and member 1
        // at byte 8. The list therefore needs one entry for each member, in declaration order.
        for (const u32 offset : offsets) {
            m.MemberDecorate(type, member++, spv::Decoration::Offset, {offset});
        }
        const Id var = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::StorageBuffer, type),
                                           spv::StorageClass::StorageBuffer);
        // Blocks made here all go to descriptor set 0, so callers tell them apart by passing
        // different bindings.
        m.Decorate(var, spv::Decoration::DescriptorSet, {0});
        m.Decorate(var, spv::Decoration::Binding, {binding});
        return var;
    }

    void ExpectValid() {
        // Assembling does not close the module: tests call this and then assemble again, or go on
        // requesting types from it.
        const auto words = m.Assemble();
        const auto result = SpirvTest::Validate(words);
        // A non-fatal expectation, so the checks after it still run. On failure the validator's
        // message is followed by the disassembly of the same words.
        EXPECT_EQ(result.exit_code, 0) << result.output << SpirvTest::Disassemble(words).output;
    }

    Module m;
    Id void_t, fn_t, bool_t, u32_t, s32_t, f32_t, v4f_t, v3u_t, main_fn, entry_label;
};

TEST_F(ModuleTest, TypesAndConstantsAreMadeOnce) {
    // Width and signedness are both part of what identifies an integer type, hence the same id for
    // (32, 0) and a different one for (32, 1).
    EXPECT_EQ(m.OpTypeInt(32, 0), u32_t);
    EXPECT_NE(m.OpTypeInt(32, 1), u32_t);
    EXPECT_EQ(m.OpTypeVector(f32_t, 4), v4f_t);
    const Id one = m.Constant(u32_t, 1u);
    EXPECT_EQ(m.Constant(u32_t, 1u), one);
    EXPECT_NE(m.Constant(s32_t, 1), one) << "constants of other types are other constants";
    EXPECT_NE(m.Constant(f32_t, 1.0f), one);
    const Id half = m.Constant(f32_t, 0.5f);
    const Id vec = m.OpConstantComposite(v4f_t, {half, half, half, half});
    EXPECT_EQ(m.OpConstantComposite(v4f_t, {half, half, half, half}), vec);
    EXPECT_EQ(m.OpConstantTrue(bool_t), m.OpConstantTrue(bool_t));
    EXPECT_EQ(m.OpConstantNull(v4f_t), m.OpConstantNull(v4f_t));
    const Id u64_t = m.OpTypeInt(64, 0);
    m.AddCapability(spv::Capability::Int64);
    // The repeat is deliberate: the end of the test checks that the capability is still written
    // once.
    m.AddCapability(spv::Capability::Int64);
    EXPECT_NE(m.Constant(u64_t, u64{1} << 40), m.Constant(u64_t, u64{1}));
    EXPECT_EQ(m.GetGLSLstd450(), m.GetGLSLstd450());

    // A shader module without the Linkage capability must have an entry point to validate, so even
    // a test about types needs an empty "main".
    BeginMain();
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main");
    m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {1, 1, 1});
    ExpectValid();

    const auto dis = SpirvTest::Disassemble(m.Assemble());
    ASSERT_EQ(dis.exit_code, 0) << dis.output;
    // The trailing \b makes the match stop after the signedness operand. The distance between the
    // two iterators is the number of matches, as a default-made sregex_iterator marks the end.
    const std::regex int32(R"(OpTypeInt 32 0\b)");
    const auto count = std::distance(std::sregex_iterator(dis.output.begin(), dis.output.end(), int32),
                                     std::sregex_iterator());
    EXPECT_EQ(count, 1) << dis.output;
    // Disassembly with the default argument shows ids as numbers, so the expected text is built
    // from the id's value.
    EXPECT_NE(dis.output.find("OpName %" + std::to_string(u32_t.value) + " \"u32_id\""),
              std::string::npos)
        << dis.output;
    EXPECT_NE(dis.output.find("OpCapability Int64"), std::string::npos);
    // Equal first and last positions mean one occurrence. Two failed searches would be equal too,
    // which is why the line before first checks that the text is there.
    EXPECT_EQ(dis.output.find("OpCapability Int64"), dis.output.rfind("OpCapability Int64"));
}

TEST_F(ModuleTest, MemoryBlocksAndAccessChains) {
    // layout(set 0, binding 0) buffer { uint data[]; } and a push-constant block.
    const Id rt = m.OpTypeRuntimeArray(u32_t);
    // The stride is in bytes: element n of the array starts at byte 4 * n, which packs the 32-bit
    // values tightly.
    m.Decorate(rt, spv::Decoration::ArrayStride, {4});
    m.Decorate(rt, spv::Decoration::ArrayStride, {4});  // kept once
    // SPIR-V allows a runtime array only as the last member of a block; here it is the sole
    // member.
    const Id block = m.Name(m.OpTypeStruct({rt}), "ssbo_block");
    m.Decorate(block, spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, {0});
    m.MemberName(block, 0, "data");
    const Id block_ptr = m.OpTypePointer(spv::StorageClass::StorageBuffer, block);
    const Id ssbo = m.Name(m.AddGlobalVariable(block_ptr, spv::StorageClass::StorageBuffer),
                           "ssbo_0");
    m.Decorate(ssbo, spv::Decoration::DescriptorSet, {0});
    m.Decorate(ssbo, spv::Decoration::Binding, {0});

    const Id push = m.OpTypeStruct({u32_t, f32_t});
    m.Decorate(push, spv::Decoration::Block);
    m.MemberDecorate(push, 0, spv::Decoration::Offset, {0});
    // Member 0 takes bytes 0 to 3, so the float follows directly at byte 4.
    m.MemberDecorate(push, 1, spv::Decoration::Offset, {4});
    const Id push_var = m.Name(
        m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::PushConstant, push),
                            spv::StorageClass::PushConstant),
        "push_data");
    const Id gid_ptr = m.OpTypePointer(spv::StorageClass::Input, v3u_t);
    const Id gid = m.AddGlobalVariable(gid_ptr, spv::StorageClass::Input);
    // Decoration operands are plain words, so the built-in's enum value is cast to u32. This
    // built-in has to be a vector of three 32-bit integers, which is why the variable points to
    // v3u_t.
    m.Decorate(gid, spv::Decoration::BuiltIn, {static_cast<u32>(spv::BuiltIn::GlobalInvocationId)});

    BeginMain();
    // SPIR-V wants function variables at the start of the first block, so this comes before any
    // load. The initializer must be a constant or a module-scope variable, not a value computed in
    // the function.
    const Id local = m.AddLocalVariable(m.OpTypePointer(spv::StorageClass::Function, u32_t),
                                        spv::StorageClass::Function, m.Constant(u32_t, 7u));
    // OpCompositeExtract takes its index as a literal number, while the access chains below take
    // ids of constants or computed values.
    const Id x = m.OpCompositeExtract(u32_t, m.OpLoad(v3u_t, gid), {0});
    const Id zero = m.Constant(u32_t, 0u);
    const Id push_u = m.OpLoad(
        u32_t, m.OpAccessChain(m.OpTypePointer(spv::StorageClass::PushConstant, u32_t), push_var,
                               {zero}));
    const Id elem_ptr_t = m.OpTypePointer(spv::StorageClass::StorageBuffer, u32_t);
    // The first index selects the struct member and the second the array element, so this points
    // at data[x]. The result type is a pointer to the element, in the same storage class as the
    // base.
    const Id elem = m.OpAccessChain(elem_ptr_t, ssbo, {zero, x});
    // The Aligned bit in the mask calls for one more operand, the alignment in bytes.
    // Operand::Literal marks the 4 as a number rather than an id.
    const Id old = m.OpLoad(u32_t, elem, spv::MemoryAccessMask::Aligned, {Operand::Literal(4)});
    // With data[x] = 5 and a push value of 3, the sum is 5 + 3 + 7 = 15, the 7 coming from the
    // local variable's initializer.
    const Id sum = m.OpIAdd(u32_t, m.OpIAdd(u32_t, old, push_u), m.OpLoad(u32_t, local));
    m.OpStore(elem, sum);
    EndMain();
    // SPIR-V 1.3 lists only the Input and Output variables of an entry point.
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main", {gid});
    // The execution mode refers to the function by the same id that was given to the entry point.
    m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {64, 1, 1});
    ExpectValid();
}

// Chains each result into a later operand, so a wrong result type or operand order in one
// instruction shows up as a validation error further on.
TEST_F(ModuleTest, ArithmeticAndExtendedSets) {
    const Id out_ptr = m.OpTypePointer(spv::StorageClass::Output, v4f_t);
    const Id out = m.AddGlobalVariable(out_ptr, spv::StorageClass::Output);
    m.Decorate(out, spv::Decoration::Location, {0});
    const Id in_ptr = m.OpTypePointer(spv::StorageClass::Input, v4f_t);
    const Id in = m.AddGlobalVariable(in_ptr, spv::StorageClass::Input);
    m.Decorate(in, spv::Decoration::Location, {0});

    BeginMain();
    const Id v = m.OpLoad(v4f_t, in);
    const Id a = m.OpCompositeExtract(f32_t, v, {0});
    const Id b = m.OpCompositeExtract(f32_t, v, {1});
    const Id fma = m.OpFma(f32_t, a, b, m.Constant(f32_t, 1.0f));
    const Id clamped = m.OpFClamp(f32_t, m.OpFAbs(f32_t, fma), m.Constant(f32_t, 0.0f),
                                  m.Constant(f32_t, 1.0f));
    // The conversion drops the fraction, so after the clamp to 0..1 the integer is 1 for an input
    // of exactly 1.0 and 0 for anything below it.
    const Id as_int = m.OpConvertFToS(s32_t, clamped);
    // The bitcast keeps the 32 bits and changes only the type from signed to unsigned.
    const Id bits = m.OpBitwiseXor(u32_t, m.OpBitcast(u32_t, as_int), m.Constant(u32_t, 0xFFu));
    const Id shifted = m.OpShiftLeftLogical(u32_t, bits, m.Constant(u32_t, 2u));
    // Takes 3 bits starting at bit 1. For as_int = 1: 1 ^ 0xFF = 0xFE, shifted left by 2 gives
    // 0x3F8, and bits 1 to 3 of that are 0, 0, 1, so field is 4.
    const Id field = m.OpBitFieldUExtract(u32_t, shifted, m.Constant(u32_t, 1u),
                                          m.Constant(u32_t, 3u));
    const Id back = m.OpConvertUToF(f32_t, field);
    // An ordered comparison is false when either side is NaN, so the select then falls to the
    // product a * b.
    const Id less = m.OpFOrdLessThan(bool_t, back, a);
    const Id chosen = m.OpSelect(f32_t, less, back, m.OpFMul(f32_t, a, b));
    // Shuffle indices count through both vectors in a row: 0 to 3 are the first, 4 to 7 the
    // second. {0, 5} is therefore component 0 of the first and component 1 of the second, here x
    // and y of the same v.
    const Id packed = m.OpPackHalf2x16(u32_t, m.OpVectorShuffle(m.OpTypeVector(f32_t, 2), v, v,
                                                                {0, 5}));
    // Unpacking gives two floats again, with the precision lost to the 16-bit format; element 1 is
    // the rounded y.
    const Id unpacked = m.OpUnpackHalf2x16(m.OpTypeVector(f32_t, 2), packed);
    const Id result = m.OpCompositeConstruct(
        v4f_t, {chosen, m.OpCompositeExtract(f32_t, unpacked, {1}), m.OpFNegate(f32_t, b),
                m.OpExp2(f32_t, a)});
    m.OpStore(out, result);
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::Fragment, main_fn, "main", {in, out});
    // A Fragment entry point must declare where its pixel origin is, or validation fails.
    m.AddExecutionMode(main_fn, spv::ExecutionMode::OriginUpperLeft);
    ExpectValid();
}

// Builds a loop that counts i from 0 to 10 with an early-exit selection in its body. It covers a
// phi whose incoming value is defined in a later block and so cannot be given when the phi is
// emitted.
TEST_F(ModuleTest, LoopsSelectionsAndDeferredPhis) {
    const Id out_ptr = m.OpTypePointer(spv::StorageClass::Output, v4f_t);
    const Id out = m.AddGlobalVariable(out_ptr, spv::StorageClass::Output);
    m.Decorate(out, spv::Decoration::Location, {0});

    BeginMain();
    const Id entry = entry_label;
    // Branches, merges and the phi below name blocks that are placed later, so their ids have to
    // exist first.
    const Id header = m.AllocateId();
    const Id body = m.AllocateId();
    const Id cont = m.AllocateId();
    const Id merge = m.AllocateId();
    const Id then_block = m.AllocateId();
    const Id if_merge = m.AllocateId();
    // The loop header needs a block of its own, because the continue block branches back to it and
    // a function's entry block may not be a branch target.
    m.OpBranch(header);

    m.AddLabel(header);
    // i = phi(0 from entry, next from continue): values filled in after the body.
    const Id i = m.DeferredOpPhi(u32_t, {entry, cont});
    // A phi has to stand at the start of its block, so it is emitted before this. OpLoopMerge in
    // turn must come directly before the branch that ends the header.
    m.OpLoopMerge(merge, cont, spv::LoopControlMask::MaskNone);
    m.OpBranch(body);

    m.AddLabel(body);
    const Id done = m.OpUGreaterThanEqual(bool_t, i, m.Constant(u32_t, 10u));
    m.OpSelectionMerge(if_merge, spv::SelectionControlMask::MaskNone);
    m.OpBranchConditional(done, then_block, if_merge);
    m.AddLabel(then_block);
    m.OpBranch(if_merge);
    m.AddLabel(if_merge);
    // The value tells which way control came. At i = 9 the body jumps straight here and exit_now
    // is false; at i = 10 it passes through then_block and exit_now is true.
    const Id exit_now = m.OpPhi(bool_t, {m.OpConstantTrue(bool_t), then_block,
                                         m.OpConstantFalse(bool_t), body});
    const Id next_block = m.AllocateId();
    // One target is the loop's merge block, so this is a break and needs no selection merge of its
    // own.
    m.OpBranchConditional(exit_now, merge, next_block);
    m.AddLabel(next_block);
    m.OpBranch(cont);

    m.AddLabel(cont);
    const Id next = m.OpIAdd(u32_t, i, m.Constant(u32_t, 1u));
    // This is the back edge. Apart from the entry block, only cont reaches the header, which
    // matches the phi's two parents.
    m.OpBranch(header);

    m.AddLabel(merge);
    // The header is on every path to the merge block, so i may be used here. The loop leaves with
    // i = 10, and the stored components are 10.0.
    const Id value = m.OpConvertUToF(f32_t, i);
    m.OpStore(out, m.OpCompositeConstruct(v4f_t, {value, value, value, value}));

    std::vector<std::pair<std::size_t, Id>> visits;
    // Runs once next exists. The callback gets each operand's index and parent block and returns
    // the value to put there with its parent: constant 0 for the entry edge, next for the back
    // edge. It also requests a constant while the patching is under way.
    m.PatchDeferredPhi([&](std::size_t index, Id parent) {
        visits.emplace_back(index, parent);
        return std::pair{index == 0 ? m.Constant(u32_t, 0u) : next, parent};
    });
    // The operands must be visited in the order in which the parents were given to DeferredOpPhi.
    EXPECT_EQ(visits, (std::vector<std::pair<std::size_t, Id>>{{0, entry}, {1, cont}}));
    // The merge block is still open after patching, so the return ends that block.
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::Fragment, main_fn, "main", {out});
    m.AddExecutionMode(main_fn, spv::ExecutionMode::OriginUpperLeft);
    ExpectValid();
}

TEST_F(ModuleTest, SwitchAndFunctionCalls) {
    // The function type lists the return type first and then the parameter types; the function and
    // its parameters must agree with it.
    const Id helper_t = m.OpTypeFunction(u32_t, {u32_t});
    const Id helper = m.OpFunction(u32_t, spv::FunctionControlMask::Inline, helper_t);
    // Parameters must follow OpFunction directly, before the first label.
    const Id param = m.OpFunctionParameter(u32_t);
    m.AddLabel();
    const Id a = m.AllocateId();
    const Id b = m.AllocateId();
    const Id def = m.AllocateId();
    const Id merge = m.AllocateId();
    m.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    // Literals and targets pair up by position: 1 goes to a, 2 goes to b, and any other value goes
    // to def.
    m.OpSwitch(param, def, {1, 2}, {a, b});
    m.AddLabel(a);
    m.OpBranch(merge);
    m.AddLabel(b);
    m.OpBranch(merge);
    m.AddLabel(def);
    m.OpBranch(merge);
    m.AddLabel(merge);
    // Operands alternate between a value and the block it comes from: 10 from a, 20 from b, and
    // the unchanged parameter from def.
    const Id r = m.OpPhi(u32_t, {m.Constant(u32_t, 10u), a, m.Constant(u32_t, 20u), b,
                                 param, def});
    m.OpReturnValue(r);
    m.OpFunctionEnd();

    BeginMain();
    // An argument of 2 takes the second case, so the call yields 20. The result is not used; the
    // call only has to match the helper's signature.
    m.OpFunctionCall(u32_t, helper, {m.Constant(u32_t, 2u)});
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main");
    m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {1, 1, 1});
    ExpectValid();
}

TEST_F(ModuleTest, ImagesSampledAndStorage) {
    // The storage image below has the Unknown format, and writing to such an image requires this
    // capability.
    m.AddCapability(spv::Capability::StorageImageWriteWithoutFormat);
    // The three zeros mean no depth, not arrayed and not multisampled. The next operand is 1 for
    // an image used with a sampler and 2 for a storage image, so image_t and storage_t are
    // different types though all else is equal.
    const Id image_t = m.OpTypeImage(f32_t, spv::Dim::Dim2D, 0, 0, 0, 1, spv::ImageFormat::Unknown);
    const Id sampled_t = m.OpTypeSampledImage(image_t);
    const Id sampler_t = m.OpTypeSampler();
    const Id storage_t = m.OpTypeImage(f32_t, spv::Dim::Dim2D, 0, 0, 0, 2, spv::ImageFormat::Unknown);
    // Images and samplers are opaque handles: they live in UniformConstant and are not wrapped in
    // a Block struct, so StorageBlock cannot serve for them.
    const auto uniform = [&](Id type, u32 binding) {
        const Id var = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::UniformConstant, type),
                                           spv::StorageClass::UniformConstant);
        m.Decorate(var, spv::Decoration::DescriptorSet, {0});
        m.Decorate(var, spv::Decoration::Binding, {binding});
        return var;
    };
    const Id tex = uniform(image_t, 0);
    const Id samp = uniform(sampler_t, 1);
    const Id img = uniform(storage_t, 2);
    const Id out = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::Output, v4f_t),
                                       spv::StorageClass::Output);
    m.Decorate(out, spv::Decoration::Location, {0});
    const Id v2f = m.OpTypeVector(f32_t, 2);
    const Id v2s = m.OpTypeVector(s32_t, 2);

    BeginMain();
    const Id coords = m.OpConstantComposite(v2f, {m.Constant(f32_t, 0.5f), m.Constant(f32_t, 0.5f)});
    // The image and sampler are separate bindings and are joined in the function. SPIR-V requires
    // the joined value to be used in the block that creates it.
    const Id combined = m.OpSampledImage(sampled_t, m.OpLoad(image_t, tex), m.OpLoad(sampler_t, samp));
    // Implicit level of detail depends on derivatives between neighbouring pixels, so the case is
    // built as a Fragment shader.
    const Id s1 = m.OpImageSampleImplicitLod(v4f_t, combined, coords);
    const Id s2 = m.OpImageSampleExplicitLod(v4f_t, combined, coords, spv::ImageOperandsMask::Lod,
                                             {m.Constant(f32_t, 0.0f)});
    const Id icoords = m.OpConstantComposite(v2s, {m.Constant(s32_t, 1), m.Constant(s32_t, 2)});
    // A fetch reads a texel by integer coordinates without a sampler, so it takes the plain image,
    // and its Lod operand is an integer where the explicit sample above takes a float.
    const Id fetched = m.OpImageFetch(v4f_t, m.OpLoad(image_t, tex), icoords,
                                      spv::ImageOperandsMask::Lod, {m.Constant(s32_t, 0)});
    const Id size = m.OpImageQuerySizeLod(v2s, m.OpLoad(image_t, tex), m.Constant(s32_t, 0));
    // Added while a function is open, after the query that needs it. Capabilities have their own
    // place at the front of the module, so the order of these calls does not matter.
    m.AddCapability(spv::Capability::ImageQuery);
    // The queried size serves as the coordinate, as both are vectors of two signed integers.
    m.OpImageWrite(m.OpLoad(storage_t, img), size, fetched);
    m.OpStore(out, m.OpFAdd(v4f_t, s1, s2));
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::Fragment, main_fn, "main", {out});
    m.AddExecutionMode(main_fn, spv::ExecutionMode::OriginUpperLeft);
    ExpectValid();
}

TEST_F(ModuleTest, AtomicsBarriersAndSubgroups) {
    m.AddCapability(spv::Capability::GroupNonUniform);
    m.AddCapability(spv::Capability::GroupNonUniformBallot);
    // An array length is the id of a constant, not a literal number.
    const Id shared_arr = m.OpTypeArray(u32_t, m.Constant(u32_t, 64u));
    const Id shared = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::Workgroup, shared_arr),
                                          spv::StorageClass::Workgroup);
    const Id rt = m.OpTypeRuntimeArray(u32_t);
    m.Decorate(rt, spv::Decoration::ArrayStride, {4});
    const Id block = m.OpTypeStruct({rt});
    m.Decorate(block, spv::Decoration::Block);
    m.MemberDecorate(block, 0, spv::Decoration::Offset, {0});
    const Id ssbo = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::StorageBuffer, block),
                                        spv::StorageClass::StorageBuffer);
    m.Decorate(ssbo, spv::Decoration::DescriptorSet, {0});
    m.Decorate(ssbo, spv::Decoration::Binding, {0});

    BeginMain();
    const Id zero = m.Constant(u32_t, 0u);
    const Id one = m.Constant(u32_t, 1u);
    // Scopes and memory semantics are ids of integer constants as well, so each enum value is
    // first turned into one.
    const Id workgroup = m.Constant(u32_t, static_cast<u32>(spv::Scope::Workgroup));
    const Id device = m.Constant(u32_t, static_cast<u32>(spv::Scope::Device));
    const Id subgroup = m.Constant(u32_t, static_cast<u32>(spv::Scope::Subgroup));
    // The order bit is joined with the kind of memory it applies to: 0x8 | 0x100 = 0x108. Without
    // the second bit the barrier would name no storage to order.
    const Id acq_rel = m.Constant(
        u32_t, static_cast<u32>(spv::MemorySemanticsMask::AcquireRelease |
                                spv::MemorySemanticsMask::WorkgroupMemory));
    const Id relaxed = m.Constant(u32_t, 0u);
    const Id shared_elem = m.OpAccessChain(m.OpTypePointer(spv::StorageClass::Workgroup, u32_t),
                                           shared, {zero});
    m.OpAtomicIAdd(u32_t, shared_elem, workgroup, relaxed, one);
    m.OpControlBarrier(workgroup, workgroup, acq_rel);
    const Id ssbo_elem = m.OpAccessChain(m.OpTypePointer(spv::StorageClass::StorageBuffer, u32_t),
                                         ssbo, {zero, zero});
    // After the two semantics come the new value and then the comparator: the element becomes 1 if
    // it was 0, and the old value is returned either way.
    const Id previous = m.OpAtomicCompareExchange(u32_t, ssbo_elem, device, relaxed, relaxed, one,
                                                  zero);
    m.OpAtomicUMax(u32_t, ssbo_elem, device, relaxed, previous);
    const Id v4u = m.OpTypeVector(u32_t, 4);
    // The predicate is true for every invocation, so the result has one set bit for each active
    // invocation, spread over four 32-bit words.
    const Id ballot = m.OpGroupNonUniformBallot(v4u, subgroup, m.OpConstantTrue(bool_t));
    // Reduce counts the set bits of the whole ballot: a ballot of 0b1011 gives 3.
    const Id lanes = m.OpGroupNonUniformBallotBitCount(u32_t, subgroup,
                                                       spv::GroupOperation::Reduce, ballot);
    m.OpAtomicOr(u32_t, ssbo_elem, device, relaxed, lanes);
    m.OpMemoryBarrier(device, acq_rel);
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main");
    m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {64, 1, 1});
    ExpectValid();
}

// Blocks are named first and written later, as a program emitter does: every
// label is allocated before any is placed.
TEST_F(ModuleTest, LabelsAreAllocatedBeforeTheyArePlaced) {
    const Id out = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::Output, v4f_t),
                                       spv::StorageClass::Output);
    m.Decorate(out, spv::Decoration::Location, {0});
    // Written out instead of calling BeginMain, which would open a first block with a label of its
    // own.
    main_fn = m.OpFunction(void_t, spv::FunctionControlMask::MaskNone, fn_t);
    std::vector<Id> labels;
    for (int i = 0; i < 4; ++i) {
        // OpLabel only hands out an id here; the block begins when AddLabel is called with it.
        // Index 0 is the entry, 1 and 2 are the two arms, and 3 is the merge.
        labels.push_back(m.OpLabel());
    }
    m.AddLabel(labels[0]);
    const Id cond = m.OpConstantTrue(bool_t);
    m.OpSelectionMerge(labels[3], spv::SelectionControlMask::MaskNone);
    m.OpBranchConditional(cond, labels[1], labels[2]);
    m.AddLabel(labels[1]);
    m.OpBranch(labels[3]);
    m.AddLabel(labels[2]);
    m.OpBranch(labels[3]);
    m.AddLabel(labels[3]);
    // The parents are the arms that end by branching to the merge: 1.0 arrives from the first, 2.0
    // from the second.
    const Id value = m.OpPhi(f32_t, {m.Constant(f32_t, 1.0f), labels[1],
                                     m.Constant(f32_t, 2.0f), labels[2]});
    m.OpStore(out, m.OpCompositeConstruct(v4f_t, {value, value, value, value}));
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::Fragment, main_fn, "main", {out});
    m.AddExecutionMode(main_fn, spv::ExecutionMode::OriginUpperLeft);
    ExpectValid();
    const auto dis = SpirvTest::Disassemble(m.Assemble()).output;
    const std::regex label(R"(OpLabel\b)");
    // Four labels were allocated and four placed, so a count above four would mean that allocating
    // one had already written an instruction.
    EXPECT_EQ(std::distance(std::sregex_iterator(dis.begin(), dis.end(), label),
                            std::sregex_iterator()),
              4)
        << dis;

    // The statement runs in a child process, so the exit does not end the test run, and the
    // message is matched against what the child writes to stderr.
    EXPECT_EXIT(m.AddLabel(labels[1]), ::testing::ExitedWithCode(23), "placed twice");
}

// Constants take the words of their type's width.
TEST_F(ModuleTest, ConstantsTakeTheirTypesWidth) {
    // Validation needs these capabilities because the types below are 16 or 64 bits wide.
    m.AddCapability(spv::Capability::Int64);
    m.AddCapability(spv::Capability::Int16);
    m.AddCapability(spv::Capability::Float64);
    m.AddCapability(spv::Capability::Float16);
    const Id u64_t = m.Name(m.OpTypeInt(64, 0), "u64_id");
    const Id s64_t = m.Name(m.OpTypeInt(64, 1), "i64_id");
    const Id s16_t = m.Name(m.OpTypeInt(16, 1), "i16_id");
    const Id u16_t = m.Name(m.OpTypeInt(16, 0), "u16_id");
    const Id f64_t = m.Name(m.OpTypeFloat(64), "f64_id");
    const Id f16_t = m.Name(m.OpTypeFloat(16), "f16_id");
    const Id zero64 = m.Constant(u64_t, 0);  // an int literal for a 64-bit type
    EXPECT_EQ(m.Constant(u64_t, u64{0}), zero64);
    // 1 << 32 has the same low word as 0 and differs only in the high word, so the comparison has
    // to cover both words.
    EXPECT_NE(m.Constant(u64_t, u64{1} << 32), zero64);
    m.Name(m.Constant(s64_t, -1), "minus_one_64");
    // A value narrower than a word still takes a full word, and a signed type must be
    // sign-extended: -2 is stored as 0xFFFFFFFE. The unsigned 0xFFFF below is filled with zeros
    // instead.
    m.Name(m.Constant(s16_t, -2), "minus_two_16");
    m.Name(m.Constant(u16_t, 0xFFFFu), "max_u16");
    m.Name(m.Constant(f64_t, 1.5), "one_and_half_64");
    m.Name(m.Constant(f64_t, 0.25f), "quarter_from_f32");
    // In the 16-bit format -0.5 is 0xB800: sign 1, exponent field 14, fraction 0. The disassembler
    // prints it as a hexadecimal float, hence -0x1p-1 in the list below.
    m.Name(m.Constant(f16_t, -0.5f), "minus_half_16");
    // A double is accepted for a 32-bit float when it converts exactly, as 0.5 does; 0.1 is
    // refused in the next test.
    m.Name(m.Constant(f32_t, 0.5), "half_from_f64");
    BeginMain();
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main");
    m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {1, 1, 1});
    ExpectValid();
    // Passing false gives readable names instead of numeric ids, so the names set above appear in
    // the text. %float is the disassembler's own name for the unnamed 32-bit float.
    const auto dis = SpirvTest::Disassemble(m.Assemble(), false).output;
    // The first two entries have no result name because those constants were not given one;
    // 4294967296 is 1 << 32.
    for (const char* line : {"OpConstant %u64_id 0", "OpConstant %u64_id 4294967296",
                             "%minus_one_64 = OpConstant %i64_id -1",
                             "%minus_two_16 = OpConstant %i16_id -2",
                             "%max_u16 = OpConstant %u16_id 65535",
                             "%one_and_half_64 = OpConstant %f64_id 1.5",
                             "%quarter_from_f32 = OpConstant %f64_id 0.25",
                             "%minus_half_16 = OpConstant %f16_id -0x1p-1",
                             "%half_from_f64 = OpConstant %float 0.5"}) {
        EXPECT_NE(dis.find(line), std::string::npos) << line << "\n" << dis;
    }
}

// A value its type cannot hold stops the program instead of writing a
// malformed module.
TEST_F(ModuleTest, ConstantsThatDoNotFitTheirTypeStop) {
    // The 8-bit and 16-bit types need no capabilities here, since this module is not assembled.
    const Id u8_t = m.OpTypeInt(8, 0);
    const Id s8_t = m.OpTypeInt(8, 1);
    const Id f16_t = m.OpTypeFloat(16);
    EXPECT_EXIT(m.Constant(u32_t, u64{1} << 40), ::testing::ExitedWithCode(23),
                "does not fit a 32-bit integer");
    // The largest unsigned 8-bit value is 255, and the smallest signed one is -128, so 300 and
    // -129 are the kind of value to be refused.
    EXPECT_EXIT(m.Constant(u8_t, 300u), ::testing::ExitedWithCode(23),
                "does not fit a 8-bit integer");
    EXPECT_EXIT(m.Constant(s8_t, -129), ::testing::ExitedWithCode(23),
                "does not fit a 8-bit integer");
    // Integers are not converted to floats or the other way round: the kind of the argument must
    // match the kind of the type, and a bool or a vector is neither.
    EXPECT_EXIT(m.Constant(f32_t, 1u), ::testing::ExitedWithCode(23), "no integer type");
    EXPECT_EXIT(m.Constant(bool_t, 1u), ::testing::ExitedWithCode(23), "no integer type");
    EXPECT_EXIT(m.Constant(u32_t, 1.0f), ::testing::ExitedWithCode(23), "no float type");
    EXPECT_EXIT(m.Constant(v4f_t, 1.0f), ::testing::ExitedWithCode(23), "no float type");
    // 0.1 as a double has no exact 32-bit equal, so it stops rather than being rounded silently.
    EXPECT_EXIT(m.Constant(f32_t, 0.1), ::testing::ExitedWithCode(23),
                "does not fit a 32-bit float");
    // The smallest positive 16-bit float is 2^-24, about 6e-8, so 1e-9 would turn into zero.
    EXPECT_EXIT(m.Constant(f16_t, 1e-9f), ::testing::ExitedWithCode(23),
                "does not fit a 16-bit float");
}

// De-duplication keeps undecorated types shared; decorated aggregates get
// types of their own.
TEST_F(ModuleTest, DecoratedAggregatesAreNotShared) {
    // Made and decorated one after the other: the second request is a new type.
    const Id packed = m.OpTypeStruct({u32_t, u32_t});
    // The order matters: this decorates packed before the next struct of the same shape is
    // requested. With both requests made first, they would share one id and the Decorate call
    // would stop.
    const Id a = StorageBlock(packed, {0, 4}, 0);
    const Id spaced = m.OpTypeStruct({u32_t, u32_t});
    EXPECT_NE(spaced, packed);
    // Offset 8 leaves bytes 4 to 7 unused, a layout that differs from the first block's and could
    // not sit on the same type.
    const Id b = StorageBlock(spaced, {0, 8}, 1);
    // Undecorated, as the result of OpIAddCarry: shared, and none of the above.
    const Id carry_t = m.OpTypeStruct({u32_t, u32_t});
    EXPECT_NE(carry_t, packed);
    EXPECT_NE(carry_t, spaced);
    EXPECT_EQ(m.OpTypeStruct({u32_t, u32_t}), carry_t);
    // A strided array inside a block, and a private array of the same shape.
    const Id four = m.Constant(u32_t, 4u);
    const Id strided = m.OpTypeArray(u32_t, four);
    // Elements start at bytes 0, 16, 32 and 48. A later request for the same element type and
    // length must not inherit this stride.
    m.Decorate(strided, spv::Decoration::ArrayStride, {16});
    const Id c = StorageBlock(m.OpTypeStruct({strided}), {0}, 2);
    const Id plain = m.OpTypeArray(u32_t, four);
    EXPECT_NE(plain, strided);
    const Id priv = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::Private, plain),
                                        spv::StorageClass::Private);

    BeginMain();
    const Id zero = m.Constant(u32_t, 0u);
    const Id one = m.Constant(u32_t, 1u);
    const Id sb_u32 = m.OpTypePointer(spv::StorageClass::StorageBuffer, u32_t);
    // OpIAddCarry returns a struct of the low 32 bits and the carry: 0xFFFFFFFF + 1 gives {0, 1}.
    // Its type must have two equal unsigned members, which is why carry_t has the same shape as
    // the blocks.
    const Id sum = m.OpIAddCarry(carry_t, m.OpLoad(u32_t, m.OpAccessChain(sb_u32, a, {zero})),
                                 m.OpLoad(u32_t, m.OpAccessChain(sb_u32, b, {one})));
    // Member 1, the carry, goes to element 1 of the strided array, at byte 16 of the block. The
    // low bits go to element 1 of the private array below.
    m.OpStore(m.OpAccessChain(sb_u32, c, {zero, one}), m.OpCompositeExtract(u32_t, sum, {1}));
    m.OpStore(m.OpAccessChain(m.OpTypePointer(spv::StorageClass::Private, u32_t), priv, {one}),
              m.OpCompositeExtract(u32_t, sum, {0}));
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main");
    m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {1, 1, 1});
    ExpectValid();

    // Scalar types stay one type whatever decorates them.
    m.Decorate(u32_t, spv::Decoration::RelaxedPrecision);
    // Decorating the id does not take it out of sharing, unlike the structs and arrays above.
    EXPECT_EQ(m.OpTypeInt(32, 0), u32_t);

    // A type two requests already share cannot take a layout of its own.
    const Id shared = m.OpTypeStruct({f32_t, u32_t});
    // This second request gives back the same id and thereby makes it shared, which is what the
    // Decorate call below is refused for.
    EXPECT_EQ(m.OpTypeStruct({f32_t, u32_t}), shared);
    EXPECT_EXIT(m.Decorate(shared, spv::Decoration::Block), ::testing::ExitedWithCode(23),
                "2 requests share it");
}

// The Distinct forms never share, whatever was made before.
TEST_F(ModuleTest, DistinctAggregates) {
    const Id carry_t = m.OpTypeStruct({u32_t, u32_t});
    const Id d1 = m.DistinctTypeStruct({u32_t, u32_t});
    const Id d2 = m.DistinctTypeStruct({u32_t, u32_t});
    EXPECT_NE(d1, d2);
    EXPECT_NE(d1, carry_t);
    // The distinct types do not replace the shared entry: a plain request still finds carry_t
    // after both were made.
    EXPECT_EQ(m.OpTypeStruct({u32_t, u32_t}), carry_t);
    const Id four = m.Constant(u32_t, 4u);
    const Id plain = m.OpTypeArray(u32_t, four);
    EXPECT_NE(m.DistinctTypeArray(u32_t, four), plain);
    const Id rt = m.OpTypeRuntimeArray(u32_t);
    EXPECT_NE(m.DistinctTypeRuntimeArray(u32_t), rt);

    // Two layouts for one shape: member 1 lies at byte 4 in the first block and at byte 12 in the
    // second. Both types can be requested up front because neither is shared.
    const Id vars[] = {StorageBlock(d1, {0, 4}, 0), StorageBlock(d2, {0, 12}, 1)};
    BeginMain();
    const Id one = m.Constant(u32_t, 1u);
    const Id sb_u32 = m.OpTypePointer(spv::StorageClass::StorageBuffer, u32_t);
    const Id sum = m.OpIAddCarry(carry_t, one, one);
    m.OpStore(m.OpAccessChain(sb_u32, vars[0], {one}), m.OpCompositeExtract(u32_t, sum, {0}));
    // Copies the sum, 1 + 1 = 2, from the first block to the second. The same member index reaches
    // different bytes because the offset comes from each type.
    m.OpStore(m.OpAccessChain(sb_u32, vars[1], {one}),
              m.OpLoad(u32_t, m.OpAccessChain(sb_u32, vars[0], {one})));
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main");
    m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {1, 1, 1});
    ExpectValid();
}

// Debug strings, source records, line records and processing records land in
// their debug sections; DebugPrintf brings its import and extension.
TEST_F(ModuleTest, DebugStringsSourceAndDebugPrintf) {
    const Id hash = m.OpString("0x1234abcd");
    // Equal strings share one id, like equal constants.
    EXPECT_EQ(m.OpString("0x1234abcd"), hash);
    const Id file = m.OpString("shader.gcn");
    m.OpSourceExtension("GL_EXT_debug_printf");
    // Longer than one instruction holds: it continues in OpSourceContinued.
    const std::string text = "s_endpgm\n" + std::string(300000, 'x');
    // The word count of an instruction is a 16-bit field, so one instruction holds at most 65535
    // words, or 262140 bytes. The text has 300009 characters and has to be split.
    m.OpSource(spv::SourceLanguage::Unknown, 0, file, text);
    m.OpModuleProcessed("recompiled");
    const Id format = m.OpString("value %u");
    BeginMain();
    m.OpLine(file, 3, 1);
    // The %u in the format takes the one value in the list, here 7. The line record above applies
    // to this instruction, and OpNoLine ends its reach.
    m.OpDebugPrintf(format, {m.Constant(u32_t, 7u)});
    m.OpNoLine();
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main");
    m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {1, 1, 1});
    ExpectValid();
    // Nothing here calls AddExtension, so the extension must have come from OpDebugPrintf.
    EXPECT_TRUE(m.HasExtension("SPV_KHR_non_semantic_info"));
    const auto dis = SpirvTest::Disassemble(m.Assemble()).output;
    const auto at = [&](const std::string& needle) {
        const auto pos = dis.find(needle);
        // Only the first 2000 characters are printed, as the disassembly contains the whole long
        // source text.
        EXPECT_NE(pos, std::string::npos) << needle << "\n" << dis.substr(0, 2000);
        return pos;
    };
    const auto import_pos = at("OpExtInstImport \"NonSemantic.DebugPrintf\"");
    const auto string_pos = at("OpString \"0x1234abcd\"");
    const auto source_pos = at("OpSource Unknown 0 %" + std::to_string(file.value));
    const auto continued_pos = at("OpSourceContinued");
    // This name was set in the fixture's constructor, before any string was made, yet must come
    // after the source text: the place in the module follows from the kind of instruction, not
    // from the order of calls.
    const auto name_pos = at("OpName %" + std::to_string(u32_t.value));
    const auto processed_pos = at("OpModuleProcessed \"recompiled\"");
    // Only the presence counts, since the line record stands inside the function body.
    at("OpLine %" + std::to_string(file.value) + " 3 1");
    EXPECT_LT(import_pos, string_pos);
    EXPECT_LT(string_pos, source_pos);
    EXPECT_LT(source_pos, continued_pos);
    EXPECT_LT(continued_pos, name_pos);
    EXPECT_LT(name_pos, processed_pos);
}

// The remaining declarations written by hand: specialization constant
// operations, id and string decorations, and forward pointers.
TEST_F(ModuleTest, SpecConstantOpsIdDecorationsAndForwardPointers) {
    m.AddExtension("SPV_GOOGLE_hlsl_functionality1");
    m.AddExtension("SPV_KHR_physical_storage_buffer");
    m.AddCapability(spv::Capability::PhysicalStorageBufferAddresses);
    // The capability for physical storage pointers goes with this addressing model, under which
    // such pointers are 64 bits wide.
    m.SetMemoryModel(spv::AddressingModel::PhysicalStorageBuffer64, spv::MemoryModel::GLSL450);

    const Id spec = m.SpecConstant(u32_t, 8);
    m.Decorate(spec, spv::Decoration::SpecId, {0});
    // With the default of 8 this gives 8 + 8 = 16. It stays an operation in the module, so
    // specializing the constant changes the array length below as well.
    const Id doubled = m.OpSpecConstantOp(u32_t, spv::Op::OpIAdd, {spec, spec});
    const Id arr = m.OpTypeArray(u32_t, doubled);
    const Id priv = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::Private, arr),
                                        spv::StorageClass::Private);

    // struct Node { u32 value; Node* next; } reached through a device address.
    const Id node_ptr = m.OpTypeForwardPointer(spv::StorageClass::PhysicalStorageBuffer);
    // The struct contains a pointer to itself, so the pointer's id has to exist before the struct
    // does. The forward declaration supplies that id, and its pointee is filled in below.
    const Id node = m.DistinctTypeStruct({u32_t, node_ptr});
    m.MemberDecorate(node, 0, spv::Decoration::Offset, {0});
    // The pointer is 8 bytes wide and aligned to 8, so bytes 4 to 7 after the u32 stay unused.
    m.MemberDecorate(node, 1, spv::Decoration::Offset, {8});
    m.MemberDecorateString(node, 0, spv::Decoration::UserSemantic, "VALUE");
    // This overload takes the reserved id and completes it with its pointee. The plain request
    // that follows must find the same pointer type instead of making a second one.
    EXPECT_EQ(m.OpTypePointer(node_ptr, spv::StorageClass::PhysicalStorageBuffer, node), node_ptr);
    EXPECT_EQ(m.OpTypePointer(spv::StorageClass::PhysicalStorageBuffer, node), node_ptr);
    const Id root = m.DistinctTypeStruct({node_ptr});
    m.Decorate(root, spv::Decoration::Block);
    m.MemberDecorate(root, 0, spv::Decoration::Offset, {0});
    const Id root_ptr = m.OpTypePointer(spv::StorageClass::StorageBuffer, root);
    const Id buffer = m.AddGlobalVariable(root_ptr, spv::StorageClass::StorageBuffer);
    m.Decorate(buffer, spv::Decoration::DescriptorSet, {0});
    m.Decorate(buffer, spv::Decoration::Binding, {0});
    const Id counter = m.AddGlobalVariable(root_ptr, spv::StorageClass::StorageBuffer);
    m.Decorate(counter, spv::Decoration::DescriptorSet, {0});
    m.Decorate(counter, spv::Decoration::Binding, {1});
    // CounterBuffer takes the id of another variable as its operand, so the form for ids is used
    // rather than Decorate with its literal words.
    m.DecorateId(buffer, spv::Decoration::CounterBuffer, {counter});

    BeginMain();
    const Id zero = m.Constant(u32_t, 0u);
    // The chain gives a pointer to the member, and the member is itself a pointer, so the loaded
    // value is the address of the first node.
    const Id head = m.OpLoad(
        node_ptr,
        m.OpAccessChain(m.OpTypePointer(spv::StorageClass::StorageBuffer, node_ptr), buffer, {zero}));
    const Id psb_u32 = m.OpTypePointer(spv::StorageClass::PhysicalStorageBuffer, u32_t);
    // Accesses through physical storage pointers must state an alignment. 8 fits because the node
    // contains an 8-byte pointer.
    const Id value = m.OpLoad(u32_t, m.OpAccessChain(psb_u32, head, {zero}),
                              spv::MemoryAccessMask::Aligned, {Operand::Literal(8)});
    m.OpStore(m.OpAccessChain(m.OpTypePointer(spv::StorageClass::Private, u32_t), priv, {zero}),
              value);
    EndMain();
    m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main");
    m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {1, 1, 1});
    ExpectValid();
    const auto dis = SpirvTest::Disassemble(m.Assemble(), false).output;
    for (const char* needle : {"OpSpecConstantOp %u32_id IAdd", "OpDecorateId",
                               "OpMemberDecorateString", "OpTypeForwardPointer"}) {
        EXPECT_NE(dis.find(needle), std::string::npos) << needle << "\n" << dis;
    }
}

struct StageCase {
    const char* name;
    spv::ExecutionModel model;
};

// GoogleTest finds this by argument-dependent lookup and prints the stage name for the parameter
// instead of its raw bytes.
void PrintTo(const StageCase& c, std::ostream* os) {
    *os << c.name;
}

class EntryPoints : public ::testing::TestWithParam<StageCase> {};

// Emits the smallest body that uses each stage's own features, then adds the execution modes that
// stage needs. The module is local, so the test does not use the other fixture's types.
TEST_P(EntryPoints, EveryStageValidates) {
    const spv::ExecutionModel model = GetParam().model;
    Module m;
    m.AddCapability(spv::Capability::Shader);
    const Id void_t = m.OpTypeVoid();
    const Id f32_t = m.OpTypeFloat(32);
    const Id v4f = m.OpTypeVector(f32_t, 4);
    const Id u32_t = m.OpTypeInt(32, 0);
    std::vector<Id> interface;
    const Id main_fn = m.OpFunction(void_t, spv::FunctionControlMask::MaskNone,
                                    m.OpTypeFunction(void_t));
    m.AddLabel();
    // Declares a global while the function is open, which works because globals have their own
    // section. It also records the variable in the interface list that is handed to the entry
    // point after the body.
    const auto builtin_out = [&](Id type, spv::BuiltIn builtin) {
        const Id var = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::Output, type),
                                           spv::StorageClass::Output);
        m.Decorate(var, spv::Decoration::BuiltIn, {static_cast<u32>(builtin)});
        interface.push_back(var);
        return var;
    };
    const Id zero4 = m.OpConstantNull(v4f);
    switch (model) {
    case spv::ExecutionModel::Vertex:
        m.OpStore(builtin_out(v4f, spv::BuiltIn::Position), zero4);
        break;
    case spv::ExecutionModel::Fragment: {
        // This output has a location instead of a built-in, so it cannot go through builtin_out
        // and must be added to the interface by hand.
        const Id out = m.AddGlobalVariable(m.OpTypePointer(spv::StorageClass::Output, v4f),
                                           spv::StorageClass::Output);
        m.Decorate(out, spv::Decoration::Location, {0});
        interface.push_back(out);
        const Id discard = m.AllocateId();
        const Id keep = m.AllocateId();
        const Id bool_t = m.OpTypeBool();
        m.OpSelectionMerge(keep, spv::SelectionControlMask::MaskNone);
        m.OpBranchConditional(m.OpConstantFalse(bool_t), discard, keep);
        m.AddLabel(discard);
        m.AddExtension("SPV_EXT_demote_to_helper_invocation");
        m.AddCapability(spv::Capability::DemoteToHelperInvocation);
        m.OpDemoteToHelperInvocation();
        // Demoting does not end a block, so a branch still has to follow it.
        m.OpBranch(keep);
        m.AddLabel(keep);
        m.OpStore(out, zero4);
        break;
    }
    case spv::ExecutionModel::Geometry:
        m.AddCapability(spv::Capability::Geometry);
        m.OpStore(builtin_out(v4f, spv::BuiltIn::Position), zero4);
        // The vertex takes the output values as they are at this moment, so Position is stored
        // first.
        m.OpEmitVertex();
        m.OpEndPrimitive();
        break;
    case spv::ExecutionModel::TessellationControl: {
        m.AddCapability(spv::Capability::Tessellation);
        // The lengths are fixed by the built-ins: two inner and four outer tessellation levels.
        const Id arr2 = m.OpTypeArray(f32_t, m.Constant(u32_t, 2u));
        const Id arr4 = m.OpTypeArray(f32_t, m.Constant(u32_t, 4u));
        const Id inner = builtin_out(arr2, spv::BuiltIn::TessLevelInner);
        const Id outer = builtin_out(arr4, spv::BuiltIn::TessLevelOuter);
        // Tessellation levels belong to the whole patch, while undecorated outputs of this stage
        // are per vertex.
        m.Decorate(inner, spv::Decoration::Patch);
        m.Decorate(outer, spv::Decoration::Patch);
        m.OpStore(inner, m.OpConstantNull(arr2));
        m.OpStore(outer, m.OpConstantNull(arr4));
        break;
    }
    case spv::ExecutionModel::TessellationEvaluation:
        m.AddCapability(spv::Capability::Tessellation);
        m.OpStore(builtin_out(v4f, spv::BuiltIn::Position), zero4);
        break;
    default:
        break;
    }
    m.OpReturn();
    m.OpFunctionEnd();
    // The interface is complete only now, since the cases above fill it while they emit the body.
    m.AddEntryPoint(model, main_fn, "main", interface);
    switch (model) {
    case spv::ExecutionModel::Fragment:
        m.AddExecutionMode(main_fn, spv::ExecutionMode::OriginUpperLeft);
        break;
    case spv::ExecutionModel::Geometry:
        m.AddExecutionMode(main_fn, spv::ExecutionMode::InputPoints);
        m.AddExecutionMode(main_fn, spv::ExecutionMode::OutputPoints);
        // The limit of one vertex matches the single OpEmitVertex in the body.
        m.AddExecutionMode(main_fn, spv::ExecutionMode::OutputVertices, {1});
        m.AddExecutionMode(main_fn, spv::ExecutionMode::Invocations, {1});
        break;
    case spv::ExecutionModel::TessellationControl:
        m.AddExecutionMode(main_fn, spv::ExecutionMode::OutputVertices, {4});
        break;
    case spv::ExecutionModel::TessellationEvaluation:
        m.AddExecutionMode(main_fn, spv::ExecutionMode::Quads);
        m.AddExecutionMode(main_fn, spv::ExecutionMode::SpacingEqual);
        m.AddExecutionMode(main_fn, spv::ExecutionMode::VertexOrderCw);
        break;
    case spv::ExecutionModel::GLCompute:
        m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {8, 8, 1});
        break;
    default:
        break;
    }
    const auto result = SpirvTest::Validate(m.Assemble());
    EXPECT_EQ(result.exit_code, 0) << GetParam().name << ": " << result.output
                                   << SpirvTest::Disassemble(m.Assemble()).output;
}

// The last argument makes the stage name the test's suffix, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Stages, EntryPoints,
    ::testing::Values(StageCase{"vertex", spv::ExecutionModel::Vertex},
                      StageCase{"fragment", spv::ExecutionModel::Fragment},
                      StageCase{"geometry", spv::ExecutionModel::Geometry},
                      StageCase{"tess_control", spv::ExecutionModel::TessellationControl},
                      StageCase{"tess_eval", spv::ExecutionModel::TessellationEvaluation},
                      StageCase{"compute", spv::ExecutionModel::GLCompute}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModuleLayout, HeaderAndStrings) {
    // The version word holds the major number in its third byte and the minor in its second:
    // 0x00010500 is 1.5.
    Module m(0x00010500);
    m.AddCapability(spv::Capability::Shader);
    m.AddExtension("SPV_KHR_shader_clock");
    m.AddExtension("SPV_KHR_shader_clock");
    const Id t = m.OpTypeVoid();
    m.Name(t, "abcd");  // four characters: the terminator takes a word of its own
    const auto words = m.Assemble();
    // The header is five words long: magic number, version, generator, id bound and schema. The
    // check is fatal because the lines below index into the vector.
    ASSERT_GE(words.size(), 5u);
    EXPECT_EQ(words[0], 0x07230203u);
    EXPECT_EQ(words[1], 0x00010500u);
    // The bound is greater than every id in the module.
    EXPECT_EQ(words[3], m.Bound());
    // OpCapability Shader, then OpExtension "SPV_KHR_shader_clock" once.
    EXPECT_EQ(words[5], (2u << 16) | 17u);
    // An instruction's first word holds its length in the high 16 bits and its opcode in the low
    // 16. The header ends at word 4 and OpCapability takes words 5 and 6, so the extension starts
    // at word 7.
    EXPECT_EQ(words[7] & 0xFFFFu, 10u);
    EXPECT_EQ(words[7] >> 16, 1u + 6u);  // 20 characters + terminator = 6 words
    // The extension is 7 words long, so the next instruction starts at word 14. Its opcode would
    // be 10 again if the repeated AddExtension had been written.
    EXPECT_NE(words[7 + 7] & 0xFFFFu, 10u) << "the extension appears once";
    EXPECT_TRUE(m.HasExtension("SPV_KHR_shader_clock"));
    EXPECT_FALSE(m.HasCapability(spv::Capability::Int64));
}

} // namespace
