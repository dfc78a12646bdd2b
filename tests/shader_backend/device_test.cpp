// Modules of hand-built IR run on the test device (lavapipe here) with the
// profile filled from it: buffer views at aligned offsets, user data and
// constants from the push data and the flat buffer, guest memory read through
// the device-address page table, phis, and the context's small-float
// conversions. The whole suite runs once more under the validation layer.

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "backend_device.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/microinstruction.h"
#include "support/spirv_tools.h"
#include "video_core/renderer_vulkan/device/number_utils.h"
#include "video_core/renderer_vulkan/pipelines/vk_shader_profile.h"

namespace {

using namespace Shader;
using IR::Attribute;
using IR::IREmitter;
using QmTest::ProgramBuilder;
using Vulkan::ComputeTest::Binding;
using Vulkan::ComputeTest::HostBuffer;
using Vulkan::ComputeTest::StorageBuffer;

using QmTest::BackendDevice;

// One input is read at four element widths, so one byte offset has to become a different element
// offset in each view. The checks index the host buffers from byte 0, so a dropped or wrongly
// scaled offset shows as a mismatch.
TEST_F(BackendDevice, BufferViewsAtAlignedOffsets) {
    // The guest's buffers start between the device's 16-byte offset steps:
    // each is bound at the step below and the rest goes in the push data.
    ASSERT_EQ(profile.needs_buffer_offsets, 1);
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    // The 8 bytes pushed for this buffer are 8, 4, 2 and 1 elements of its U8, U16, U32 and U64
    // views. The descriptors below are numbered in the order of these AddBuffer calls.
    const u32 in = b.AddBuffer(IR::Type::U32 | IR::Type::U16 | IR::Type::U8 | IR::Type::U64, false);
    const u32 out32 = b.AddBuffer(IR::Type::U32, true);
    const u32 out8 = b.AddBuffer(IR::Type::U8, true);
    const u32 out16 = b.AddBuffer(IR::Type::U16, true);
    const u32 out64 = b.AddBuffer(IR::Type::U64, true);
    QmTest::BuildCompute(
        b,
        [&](IREmitter& ir) {
            const IR::U32 i = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
            const auto h = [](u32 handle) { return IREmitter::Imm32(handle); };
            ir.StoreBufferU32(1, h(out32), i, ir.LoadBufferU32(1, h(in), i, {}), {});
            // This access does not depend on i, so the 16 invocations write the same three values
            // to elements 16 to 18, just past the 16 written above.
            ir.StoreBufferU32(3, h(out32), IREmitter::Imm32(16u),
                              ir.LoadBufferU32(3, h(in), IREmitter::Imm32(10u), {}), {});
            ir.StoreBufferU8(h(out8), i, ir.LoadBufferU8(h(in), i, {}), {});
            ir.StoreBufferU16(h(out16), i, ir.LoadBufferU16(h(in), i, {}), {});
            ir.StoreBufferU64(h(out64), i, ir.LoadBufferU64(h(in), i, {}), {});
        },
        {16, 1, 1});

    HostBuffer input{*instance, 512};
    auto bytes = input.As<u8>();
    for (size_t k = 0; k < bytes.size(); ++k) {
        // The step of 7 is odd, so 256 bytes in a row all differ: a byte read at a slightly wrong
        // offset cannot match by chance. Byte 24 is 24 * 7 + 3 = 171.
        bytes[k] = static_cast<u8>(k * 7 + 3);
    }
    HostBuffer words{*instance, 256};
    HostBuffer small{*instance, 64};
    HostBuffer halves{*instance, 64};
    HostBuffer quads{*instance, 256};
    PushData push;
    // in: guest start at byte 24, bound at 16; out32: guest start at 36, bound at 32.
    push.AddOffset(in, 8);
    push.AddOffset(out32, 4);
    // The third argument is the byte offset of the descriptor, a multiple of 16. The shader adds
    // the pushed rest: 16 + 8 = 24 for the input and 32 + 4 = 36 for the dword output.
    const Binding bindings[] = {StorageBuffer(0, input, 16), StorageBuffer(1, words, 32),
                                StorageBuffer(2, small), StorageBuffer(3, halves),
                                StorageBuffer(4, quads)};
    Run(b, bindings, push);

    const auto in32 = input.As<u32>();
    const auto out_words = words.As<u32>();
    for (u32 i = 0; i < 16; ++i) {
        EXPECT_EQ(out_words[9 + i], in32[6 + i]) << i;
        EXPECT_EQ(small.As<u8>()[i], bytes[24 + i]) << i;
        EXPECT_EQ(halves.As<u16>()[i], input.As<u16>()[12 + i]) << i;
        EXPECT_EQ(quads.As<u64>()[i], input.As<u64>()[3 + i]) << i;
    }
    // The three-word load at element 10 of a buffer whose dword offset is 2
    // reads the bound range's elements 12, 13 and 14.
    for (u32 k = 0; k < 3; ++k) {
        // On the output side, guest start 9 plus element 16. On the input side, the bound range
        // starts at dword 16 / 4 = 4, then come the 12 above. For k = 0 that is dword 16 at byte
        // 64, which is also 24 + 10 * 4.
        EXPECT_EQ(out_words[9 + 16 + k], in32[4 + 12 + k]) << k;
    }
}

TEST_F(BackendDevice, UserDataAndConstantsFromThePushDataAndTheFlatBuffer) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 flat = b.AddBuffer(IR::Type::U32, false, BufferType::Flatbuf);
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    b.info.readconst_types = ReadConstType::Immediate;
    const std::array<u32, 16> user_data{100, 101, 102, 103, 104, 105, 106, 107,
                                        108, 109, 110, 111, 112, 113, 114, 115};
    b.info.user_data = user_data;
    QmTest::BuildCompute(
        b,
        [&](IREmitter& ir) {
            u32 slot = 0;
            // The registers are not adjacent, but user data is packed: one slot for each register
            // the stage reads, here slots 3, 4 and 5, so the next free one is 6.
            for (const u32 reg : {0u, 2u, 5u}) {
                ir.StoreBufferU32(1, IREmitter::Imm32(out), IREmitter::Imm32(slot++),
                                  ir.GetUserData(static_cast<IR::ScalarReg>(reg)), {});
            }
            const IR::Value base =
                ir.LoadBufferU32(2, IREmitter::Imm32(flat), IREmitter::Imm32(0u), {});
            const IR::U32 constant = ir.ReadConst(base, IREmitter::Imm32(0u));
            // Flags other than 0 give the flat-buffer element that holds the constant. With 5 the
            // result is 0xF05, although the offset operand is 0 and base points nowhere useful.
            constant.InstValue()->SetFlags<u32>(5);
            ir.StoreBufferU32(1, IREmitter::Imm32(out), IREmitter::Imm32(3u), constant, {});
            ir.StoreBufferU32(1, IREmitter::Imm32(out), IREmitter::Imm32(4u),
                              ir.ReadConstBuffer(IREmitter::Imm32(flat), IREmitter::Imm32(6u), {}),
                              {});
        },
        {1, 1, 1});
    // An earlier stage of the pipeline took user-data slots 0 to 2.
    Backend::Bindings bindings{0, 0, 3};
    // Emit advances the bindings it is given, here from user-data slot 3 to 6. That is why the
    // push data below is filled from a second copy that starts at 3 again.
    const std::vector<u32> code = b.Emit(profile, bindings);
    ASSERT_EQ(SpirvTest::Validate(code).exit_code, 0) << SpirvTest::Validate(code).output;
    EXPECT_EQ(bindings.next_user_data, 6u);

    HostBuffer table{*instance, 64};
    for (u32 k = 0; k < 16; ++k) {
        table.As<u32>()[k] = 0xF00 + k;
    }
    HostBuffer result{*instance, 64};
    PushData push;
    Backend::Bindings push_bindings{0, 0, 3};
    // PushUd has to start from the same slot as Emit did. From slot 0 the values would sit three
    // slots below the ones the shader reads.
    b.info.PushUd(push_bindings, push);
    const Binding descriptors[] = {StorageBuffer(0, table), StorageBuffer(1, result)};
    runner->Dispatch(code, descriptors, push, {1, 1, 1});
    const auto words = result.As<u32>();
    EXPECT_EQ(words[0], 100u);
    EXPECT_EQ(words[1], 102u);
    EXPECT_EQ(words[2], 105u);
    EXPECT_EQ(words[3], 0xF05u);
    EXPECT_EQ(words[4], 0xF06u);
}

TEST_F(BackendDevice, GuestMemoryThroughTheDeviceAddressPageTable) {
    // Invocation i reads the dword at offset i / 8 of guest page 3 + i % 8.
    // Pages 3 and 5 are resident; the others read as 0 and are marked in the
    // fault buffer, by several invocations of one subgroup at once.
    constexpr u32 kInvocations = 256;
    // The start of the lowest guest page the shader reads. ReadConst offsets count dwords and 1024
    // of them make a page, so page 3 + n begins at offset 1024 * n.
    constexpr u64 kBase = 3ull << kPageBits;
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    b.info.uses_dma = true;
    b.info.readconst_types = ReadConstType::Immediate | ReadConstType::Dynamic;
    b.AddBuffer(IR::Type::U32, false, BufferType::Flatbuf);
    const u32 args = b.AddBuffer(IR::Type::U32, false);
    const u32 offsets = b.AddBuffer(IR::Type::U32, false);
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    b.AddBuffer(IR::Type::U64, true, BufferType::BdaPagetable);
    b.AddBuffer(IR::Type::U32, true, BufferType::FaultBuffer);
    QmTest::BuildCompute(
        b,
        [&](IREmitter& ir) {
            const IR::U32 i = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
            const IR::Value base =
                ir.LoadBufferU32(2, IREmitter::Imm32(args), IREmitter::Imm32(0u), {});
            const IR::U32 offset{ir.LoadBufferU32(1, IREmitter::Imm32(offsets), i, {})};
            // Flags 0: the offset is known only at run time.
            ir.StoreBufferU32(1, IREmitter::Imm32(out), i, ir.ReadConst(base, offset), {});
        },
        {kInvocations, 1, 1});

    HostBuffer flat{*instance, 64};
    HostBuffer arguments{*instance, 16};
    arguments.As<u32>()[0] = static_cast<u32>(kBase);
    arguments.As<u32>()[1] = static_cast<u32>(kBase >> 32);
    HostBuffer offset_table{*instance, kInvocations * 4};
    for (u32 i = 0; i < kInvocations; ++i) {
        // For i = 10 this is 2 * 1024 + 1 = 2049: guest page 3 + 2 = 5, dword 1. Page 5 is the
        // second page of the host data, so the value read is 0xA0000401. Neighbouring invocations
        // go to different pages, which mixes resident and absent ones.
        offset_table.As<u32>()[i] = (i % 8) * 1024 + i / 8;
    }
    HostBuffer result{*instance, kInvocations * 4};
    HostBuffer data{*instance, 2 << kPageBits, true};
    // The address goes into the page table, where 0 stands for a page that is not resident, so a
    // null address would turn the expected values into zeros.
    ASSERT_NE(data.Address(), 0u);
    for (u32 k = 0; k < data.Size() / 4; ++k) {
        data.As<u32>()[k] = 0xA0000000u | k;
    }
    HostBuffer page_table{*instance, 16 * 8};
    // Guest pages 3 and 5 are apart while their host pages are adjacent, so each needs its own
    // lookup. The entries not written here and the fault words below have to start at zero.
    page_table.As<u64>()[3] = data.Address();
    page_table.As<u64>()[5] = data.Address() + (1u << kPageBits);
    HostBuffer faults{*instance, 16};
    const Binding bindings[] = {StorageBuffer(0, flat),         StorageBuffer(1, arguments),
                                StorageBuffer(2, offset_table), StorageBuffer(3, result),
                                StorageBuffer(4, page_table),   StorageBuffer(5, faults)};
    Run(b, bindings, PushData{});

    for (u32 i = 0; i < kInvocations; ++i) {
        const u32 page = 3 + i % 8;
        const u32 expected = page == 3   ? 0xA0000000u | (i / 8)
                             : page == 5 ? 0xA0000000u | (1024 + i / 8)
                                         : 0u;
        EXPECT_EQ(result.As<u32>()[i], expected) << i;
    }
    // Every page that was not resident is marked, none of the others.
    EXPECT_EQ(faults.As<u32>()[0], (1u << 4) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 9) |
                                       (1u << 10));
    // Page n is bit n % 32 of word n / 32. Pages 3 to 10 fall in word 0, so word 1 has to stay
    // empty.
    EXPECT_EQ(faults.As<u32>()[1], 0u);
}

// The branch condition is an immediate, so a separate module is built and run for each of the two
// edges into the merge block.
TEST_F(BackendDevice, PhiTakesTheValueOfTheEdgeTaken) {
    for (const bool taken : {true, false}) {
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        b.runtime_info.hw_info.cs_info.workgroup_size = {1, 1, 1};
        const u32 in = b.AddBuffer(IR::Type::U32, false);
        const u32 out = b.AddBuffer(IR::Type::U32, true);
        IR::Block* const a = b.NewBlock();
        IR::Block* const body = b.NewBlock();
        IR::Block* const merge = b.NewBlock();
        // Each load is put in the block its phi operand comes from, so the value is defined on
        // that edge.
        const IR::Value from_a =
            ProgramBuilder::At(a).LoadBufferU32(1, IREmitter::Imm32(in), IREmitter::Imm32(0u), {});
        const IR::Value from_body = ProgramBuilder::At(body).LoadBufferU32(
            1, IREmitter::Imm32(in), IREmitter::Imm32(1u), {});
        // These calls lay out the structured order: a, the branch, body, the end of the branch,
        // then merge. With taken false, control goes from a straight to merge, the edge that gives
        // 0xAAAA.
        b.Block(a);
        b.If(IREmitter::Imm1(taken), body, merge);
        b.Block(body);
        b.EndIf(merge);
        IR::Inst* const phi = b.Phi(merge, IR::Type::U32, {{a, from_a}, {body, from_body}});
        ProgramBuilder::At(merge).StoreBufferU32(1, IREmitter::Imm32(out), IREmitter::Imm32(0u),
                                                 IR::Value{phi}, {});
        b.Block(merge);
        b.Return();

        HostBuffer input{*instance, 16};
        input.As<u32>()[0] = 0xAAAA;
        input.As<u32>()[1] = 0xBBBB;
        HostBuffer result{*instance, 16};
        const Binding bindings[] = {StorageBuffer(0, input), StorageBuffer(1, result)};
        Run(b, bindings, PushData{});
        EXPECT_EQ(result.As<u32>()[0], taken ? 0xBBBBu : 0xAAAAu);
    }
}


/// A compute module made on the emit context directly: out[2i] and out[2i + 1]
/// are the context's two conversion functions of in[i] (f32_to_uf11 and
/// f32_to_uf10 when packing, uf11_to_f32 and uf10_to_f32 otherwise).
std::vector<u32> ConversionModule(const Profile& profile, bool pack) {
    using Backend::SPIRV::EmitContext;
    using Backend::SPIRV::Id;
    using Backend::SPIRV::PointerType;
    // The context makes its declarations in its constructor, so info has to be complete before ctx
    // is created: the conversion functions and the buffer views used below depend on it.
    Info info{HwStage::Cs, SwStage::Compute, 1, {}, 0};
    info.uses_pack_10_11_11 = pack;
    info.uses_unpack_10_11_11 = !pack;
    // The type set decides which views the context declares, so the lookups in ctx.buffers below
    // must ask for the same types: F32 in and U32 out when packing, the reverse otherwise.
    info.buffers.emplace_back().used_types = pack ? IR::Type::F32 : IR::Type::U32;
    BufferResource& out = info.buffers.emplace_back();
    out.used_types = pack ? IR::Type::U32 : IR::Type::F32;
    out.is_written = true;
    RuntimeInfo runtime_info{SwStage::Compute, HwStage::Cs};
    Backend::Bindings bindings;
    EmitContext ctx{profile, runtime_info, info, bindings};
    const Id global_id =
        ctx.DefineVariable(ctx.U32[3], spv::BuiltIn::GlobalInvocationId, spv::StorageClass::Input);
    const Id main = ctx.OpFunction(ctx.void_id, spv::FunctionControlMask::MaskNone,
                                   ctx.OpTypeFunction(ctx.void_id));
    ctx.AddLabel();
    const Id index = ctx.OpCompositeExtract(ctx.U32[1], ctx.OpLoad(ctx.U32[3], global_id), {0});
    const auto& in_view = ctx.buffers[0][pack ? PointerType::F32 : PointerType::U32];
    const auto& out_view = ctx.buffers[1][pack ? PointerType::U32 : PointerType::F32];
    const Id in_type = pack ? ctx.F32[1] : ctx.U32[1];
    const Id out_type = pack ? ctx.U32[1] : ctx.F32[1];
    const Id value = ctx.OpLoad(
        in_type, ctx.OpAccessChain(in_view.pointer_type, in_view.id, {ctx.u32_zero_value, index}));
    const Id first = ctx.OpIMul(ctx.U32[1], index, ctx.ConstU32(2));
    const Id functions[] = {pack ? ctx.f32_to_uf11 : ctx.uf11_to_f32,
                            pack ? ctx.f32_to_uf10 : ctx.uf10_to_f32};
    // The loop runs while the module is built and emits two calls and two stores. For index 5 the
    // results go to elements 10 and 11.
    for (u32 k = 0; k < 2; ++k) {
        const Id element = ctx.OpIAdd(ctx.U32[1], first, ctx.ConstU32(k));
        ctx.OpStore(
            ctx.OpAccessChain(out_view.pointer_type, out_view.id, {ctx.u32_zero_value, element}),
            ctx.OpFunctionCall(out_type, functions[k], {value}));
    }
    ctx.OpReturn();
    ctx.OpFunctionEnd();
    ctx.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", ctx.interfaces);
    // Callers divide by this 64 to get their group counts, so the two must change together.
    ctx.AddExecutionMode(main, spv::ExecutionMode::LocalSize, {64, 1, 1});
    for (const auto capability : {spv::Capability::Int8, spv::Capability::Int16,
                                  spv::Capability::Int64}) {
        ctx.AddCapability(capability);
    }
    return ctx.Assemble();
}

TEST_F(BackendDevice, SmallUnsignedFloatConversions) {
    // Packing: the special values, the clamp of finite values from 2^16 up,
    // and every finite code read back through NumberUtils.
    struct Case {
        f32 value;
        u32 uf11;
        u32 uf10;
    };
    const f32 inf = std::numeric_limits<f32>::infinity();
    // Neither format has a sign. Both have 5 exponent bits, with 6 or 5 mantissa bits, so 1.0 is
    // 15 << 6 = 0x3C0 or 15 << 5 = 0x1E0. 2^-20 is the smallest 11-bit value but half the smallest
    // 10-bit one, and becomes 0 there. 65024 is the 11-bit maximum; in 10 bits it lies halfway
    // between 64512 and 2^16 and rounds up to infinity, while finite values from 2^16 are clamped
    // to the maximum.
    std::vector<Case> cases = {
        {1.0f, 0x3C0, 0x1E0},
        {0.0f, 0, 0},
        {-0.0f, 0, 0},
        {-1.0f, 0, 0},
        {-inf, 0, 0},
        {std::bit_cast<f32>(0xFFC00000u), 0, 0},
        {inf, 0x7C0, 0x3E0},
        {std::bit_cast<f32>(0x7FC00000u), 0x7C1, 0x3E1},
        {std::ldexp(1.0f, -14), 0x40, 0x20},
        {std::ldexp(1.0f, -20), 0x001, 0x000},
        {65024.0f, 0x7BF, 0x3E0},
        {65536.0f, 0x7BF, 0x3DF},
        {131072.0f, 0x7BF, 0x3DF},
        {1e20f, 0x7BF, 0x3DF},
        {std::numeric_limits<f32>::max(), 0x7BF, 0x3DF},
    };
    // 0x7C0 is the code of infinity, so this covers the finite codes. An f32 holds each of them
    // exactly, so packing must give the code back. The other format may have to round, and ~0u
    // leaves it unchecked.
    for (u16 code = 0; code < 0x7C0; ++code) {
        cases.push_back({NumberUtils::Uf11ToF32(code), code, ~0u});
    }
    for (u16 code = 0; code < 0x3E0; ++code) {
        cases.push_back({NumberUtils::Uf10ToF32(code), ~0u, code});
    }
    // Rounded up to whole groups: 15 + 1984 + 992 = 2991 cases give 47 groups, or 3008
    // invocations. The buffers are sized for the padding too, so the last invocations stay in
    // bounds; their results are not looked at.
    const u32 groups = static_cast<u32>((cases.size() + 63) / 64);
    const std::vector<u32> code = ConversionModule(profile, true);
    ASSERT_EQ(SpirvTest::Validate(code).exit_code, 0) << SpirvTest::Validate(code).output;
    HostBuffer input{*instance, groups * 64 * 4};
    for (size_t i = 0; i < cases.size(); ++i) {
        input.As<f32>()[i] = cases[i].value;
    }
    HostBuffer output{*instance, groups * 64 * 8};
    const Binding bindings[] = {StorageBuffer(0, input), StorageBuffer(1, output)};
    runner->Dispatch(code, bindings, PushData{}, {groups, 1, 1});
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.uf11 != ~0u) {
            EXPECT_EQ(output.As<u32>()[2 * i], c.uf11) << c.value;
        }
        if (c.uf10 != ~0u) {
            EXPECT_EQ(output.As<u32>()[2 * i + 1], c.uf10) << c.value;
        }
    }

    // Unpacking: every code, bit for bit as NumberUtils gives it (any NaN for
    // the NaN codes).
    const std::vector<u32> unpack = ConversionModule(profile, false);
    ASSERT_EQ(SpirvTest::Validate(unpack).exit_code, 0) << SpirvTest::Validate(unpack).output;
    HostBuffer codes{*instance, 0x800 * 4};
    for (u32 c = 0; c < 0x800; ++c) {
        codes.As<u32>()[c] = c;
    }
    HostBuffer floats{*instance, 0x800 * 8};
    const Binding unpack_bindings[] = {StorageBuffer(0, codes), StorageBuffer(1, floats)};
    runner->Dispatch(unpack, unpack_bindings, PushData{}, {0x800 / 64, 1, 1});
    for (u16 c = 0; c < 0x800; ++c) {
        const f32 uf11 = floats.As<f32>()[2 * c];
        const f32 expected = NumberUtils::Uf11ToF32(c);
        // A NaN does not compare equal to itself and its payload is left open, so just its being a
        // NaN is checked. Other results are compared as bits, which also tells 0.0 from -0.0.
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(uf11)) << c;
        } else {
            EXPECT_EQ(std::bit_cast<u32>(uf11), std::bit_cast<u32>(expected)) << c;
        }
        if (c < 0x400) {
            const f32 uf10 = floats.As<f32>()[2 * c + 1];
            const f32 expected10 = NumberUtils::Uf10ToF32(c);
            if (std::isnan(expected10)) {
                EXPECT_TRUE(std::isnan(uf10)) << c;
            } else {
                EXPECT_EQ(std::bit_cast<u32>(uf10), std::bit_cast<u32>(expected10)) << c;
            }
        }
    }
}

TEST_F(BackendDevice, ValidationLayerStaysSilent) {
    // The variable marks the child process of this test. Skipping there keeps a child from
    // starting another one.
    if (std::getenv("QM_VK_VALIDATION") != nullptr) {
        GTEST_SKIP() << "already the child run";
    }
    // In a googletest filter the part after the dash excludes tests, so the child runs the suite
    // without this one.
    Vulkan::DeviceTest::ExpectCleanValidationRun("BackendDevice.*-*ValidationLayerStaysSilent", 5);
}

} // namespace
