// Atomics on storage buffers (32- and 64-bit integers, float minimum and
// maximum, compare-and-swap of float bits) and on storage images, run on the
// test device. Float minimum and maximum run twice: with the device's float
// atomics, and through the integer fall-back a device without them takes.
//
// Every invocation of one workgroup works on the same few words; the final
// contents are fixed, and the previous contents handed back are checked
// where they are (increments hand out every count once, one swap wins).

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_device.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/ir/microinstruction.h"

namespace {
namespace atomic_device_test {

using namespace Shader;
using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;
using IR::IREmitter;
using QmTest::BackendDevice;
using QmTest::ProgramBuilder;
using Vulkan::ComputeTest::Binding;
using Vulkan::ComputeTest::DeviceImage;
using Vulkan::ComputeTest::HostBuffer;
using Vulkan::ComputeTest::ImageShape;
using Vulkan::ComputeTest::StorageBuffer;
using Vulkan::ComputeTest::StorageImages;

// The tests build a small compute shader through the IR emitter, load chosen starting words into a
// host buffer or a storage image, dispatch one workgroup and compare the words left behind; the
// last test stops at emission, which has to throw. The order in which invocations reach a word is
// not fixed, so exact checks are kept for results that do not depend on it, and the rest are
// checked as ranges or as sorted sets. A table of float cases and one value generator serve both
// the buffer and the image test, which run them under the fixture's profile and under a copy with
// float atomics switched off. Floats are carried and compared as bit patterns throughout.
constexpr u32 kInvocations = 32;

IR::U32 Imm(u32 value) {
    return IREmitter::Imm32(value);
}
// Comparing the bits makes float checks exact and keeps -0 (0x80000000) apart from +0 (0), which a
// float comparison would treat as equal.
u32 B(f32 value) {
    return std::bit_cast<u32>(value);
}

class AtomicDevice : public BackendDevice {
protected:
    /// The profile without the device's float atomics.
    Profile FallBack() const {
        // The change is made on a copy, so the fixture's own profile still describes the device
        // for the native runs.
        Profile p = profile;
        p.support_buffer_fp32_atomic_min_max = 0;
        p.support_image_fp32_atomic_min_max = 0;
        return p;
    }
};

TEST_F(AtomicDevice, BufferAtomicsOf32BitWords) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 words = b.AddBuffer(IR::Type::U32, true);
    const u32 old = b.AddBuffer(IR::Type::U32, true);
    // The number of operations is also the number of words and the stride of one invocation's
    // results. The list of previous values, the starting contents and the word numbers in the
    // checks have to stay in step with it.
    constexpr u32 kOps = 12;
    QmTest::BuildCompute(
        b,
        [&](IREmitter& ir) {
            const IR::U32 i{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex)};
            const IR::U32 bit{ir.ShiftLeftLogical(Imm(1), i)};
            // This runs from -16 to 15. Read as unsigned, invocations 0 to 15 give 0xFFFFFFF0 to
            // 0xFFFFFFFF and 16 to 31 give 0 to 15, so the signed and unsigned forms of minimum
            // and maximum end on different values.
            const IR::U32 signed_value{ir.ISub(i, Imm(16))};
            const IR::Value h = Imm(words);
            // A braced list is evaluated from left to right, so the atomics are emitted in this
            // order, and entry k holds what word k contained before the operation.
            std::vector<IR::Value> previous{
                ir.BufferAtomicIAdd(h, Imm(0), i, {}),
                ir.BufferAtomicISub(h, Imm(1), i, {}),
                ir.BufferAtomicIMin(h, Imm(2), signed_value, true, {}),
                ir.BufferAtomicIMin(h, Imm(3), signed_value, false, {}),
                ir.BufferAtomicIMax(h, Imm(4), signed_value, true, {}),
                ir.BufferAtomicIMax(h, Imm(5), signed_value, false, {}),
                ir.BufferAtomicAnd(h, Imm(6), ir.BitwiseNot(bit), {}),
                ir.BufferAtomicOr(h, Imm(7), bit, {}),
                ir.BufferAtomicXor(h, Imm(8), Imm(0x5A5A5A5Au), {}),
                ir.BufferAtomicInc(h, Imm(9), Imm(0xFFFFFFFFu), {}),
                ir.BufferAtomicCmpSwap(h, Imm(10), ir.IAdd(i, Imm(1)), Imm(0), {}),
                ir.BufferAtomicSwap(h, Imm(11), ir.IAdd(i, Imm(100)), {}),
            };
            for (u32 k = 0; k < kOps; ++k) {
                // Invocation i owns the twelve words from i * 12 on, so no two invocations store
                // to the same place. The last one is 31 * 12 + 11 = 383, the end of a buffer of
                // 384 words.
                ir.StoreBufferU32(1, Imm(old), IR::U32{ir.IAdd(ir.IMul(i, Imm(kOps)), Imm(k))},
                                  IR::U32{previous[k]}, {});
            }
        },
        {kInvocations, 1, 1});
    HostBuffer contents{*instance, kOps * 4};
    // Each minimum or maximum starts where the values can move it: all ones for the unsigned
    // minimum, 0x80000000 for the signed maximum. The 7 in the last word lies outside the
    // exchanged range of 100 to 131, so it can be recognised later.
    const u32 initial[kOps] = {0, 0, 0, 0xFFFFFFFFu, 0x80000000u, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 7};
    std::memcpy(contents.Data(), initial, sizeof(initial));
    HostBuffer result{*instance, kInvocations * kOps * 4};
    const Binding bindings[] = {StorageBuffer(0, contents), StorageBuffer(1, result)};
    Run(b, bindings, PushData{});

    const auto w = contents.As<u32>();
    // The sum of 0 to 31 is 31 * 32 / 2 = 496. The subtraction in the next word starts from 0 and
    // wraps modulo 2^32.
    EXPECT_EQ(w[0], 496u);
    EXPECT_EQ(w[1], 0u - 496u);
    EXPECT_EQ(w[2], static_cast<u32>(-16)) << "signed minimum";
    EXPECT_EQ(w[3], 0u) << "unsigned minimum: 16 - 16";
    EXPECT_EQ(w[4], 15u) << "signed maximum";
    EXPECT_EQ(w[5], 0xFFFFFFFFu) << "unsigned maximum: 15 - 16";
    // Every invocation clears its own bit, and 32 invocations cover all 32 bits. The OR in the
    // next word sets them in the same way.
    EXPECT_EQ(w[6], 0u);
    EXPECT_EQ(w[7], 0xFFFFFFFFu);
    EXPECT_EQ(w[8], 0u) << "an even number of flips";
    EXPECT_EQ(w[9], kInvocations);
    // Which invocation wins the swap is not fixed, so the stored i + 1 can be anything from 1 to
    // 32.
    EXPECT_GE(w[10], 1u);
    EXPECT_LE(w[10], kInvocations);
    EXPECT_GE(w[11], 100u);
    const auto r = result.As<u32>();
    std::vector<u32> counts;
    std::vector<u32> swapped;
    u32 swaps_seeing_zero = 0;
    for (u32 i = 0; i < kInvocations; ++i) {
        // These pick columns 9, 10 and 11 out of each invocation's row: the increment, the
        // compare-and-swap and the exchange.
        counts.push_back(r[i * kOps + 9]);
        swaps_seeing_zero += r[i * kOps + 10] == 0 ? 1 : 0;
        swapped.push_back(r[i * kOps + 11]);
    }
    // The value stored last was handed back to nobody and is still in the buffer. With it the list
    // has 33 entries: the starting 7 and one value from each invocation.
    swapped.push_back(w[11]);
    std::sort(counts.begin(), counts.end());
    std::sort(swapped.begin(), swapped.end());
    for (u32 k = 0; k < kInvocations; ++k) {
        EXPECT_EQ(counts[k], k);
        // The 7 sorts first, so the exchanged values begin at index 1. A lost or doubled exchange
        // would leave a gap or a repeat in 100 to 131.
        EXPECT_EQ(swapped[k + 1], 100 + k) << "every exchanged value seen once";
    }
    EXPECT_EQ(swapped[0], 7u);
    EXPECT_EQ(swaps_seeing_zero, 1u);
}

TEST_F(AtomicDevice, BufferAtomicsOf64BitWords) {
    // Without 64-bit integer atomics on the device the test fails here and goes no further.
    ASSERT_NE(profile.support_buffer_int64_atomics, 0);
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 words = b.AddBuffer(IR::Type::U64, true);
    QmTest::BuildCompute(
        b,
        [&](IREmitter& ir) {
            const IR::U32 i{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex)};
            const IR::U64 wide{ir.UConvert(64, i)};
            // Values past 32 bits: (i << 33) + 1, and i - 16 sign-extended
            // times 2^40.
            const IR::U64 big{ir.IAdd(ir.ShiftLeftLogical(wide, Imm(33)), IREmitter::Imm64(u64{1}))};
            // The subtraction wraps in 64 bits, so i = 0 gives 0xFFFFF00000000000 and i = 31 gives
            // 15 * 2^40. The low 32 bits are zero for every i, so an operation that handled just
            // the low half would be noticed.
            const IR::U64 signed_value{ir.ShiftLeftLogical(ir.ISub(wide, IREmitter::Imm64(u64{16})), Imm(40))};
            const IR::Value h = Imm(words);
            ir.BufferAtomicIAdd(h, Imm(0), big, {});
            ir.BufferAtomicIMin(h, Imm(1), signed_value, true, {});
            ir.BufferAtomicIMin(h, Imm(2), signed_value, false, {});
            ir.BufferAtomicIMax(h, Imm(3), signed_value, true, {});
            ir.BufferAtomicIMax(h, Imm(4), signed_value, false, {});
        },
        {kInvocations, 1, 1});
    const std::string text = QmTest::ValidText(b.Emit(profile));
    EXPECT_NE(text.find("OpCapability Int64Atomics"), std::string::npos);
    HostBuffer contents{*instance, 5 * 8};
    // The starting values follow the same plan as in the 32-bit test: all ones for the unsigned
    // minimum and the most negative signed value for the signed maximum.
    const u64 initial[] = {0, 0, ~u64{0}, u64{1} << 63, 0};
    std::memcpy(contents.Data(), initial, sizeof(initial));
    const Binding bindings[] = {StorageBuffer(0, contents)};
    Run(b, bindings, PushData{});
    const auto w = contents.As<u64>();
    u64 sum = 0;
    // The expected total is built from the shader's formula and comes to 496 * 2^33 + 32.
    for (u64 i = 0; i < kInvocations; ++i) {
        sum += (i << 33) + 1;
    }
    EXPECT_EQ(w[0], sum);
    EXPECT_EQ(w[1], static_cast<u64>(s64{-16} * (s64{1} << 40))) << "signed minimum";
    // Invocation 16 contributes exactly 0, the smallest unsigned value.
    EXPECT_EQ(w[2], 0u) << "unsigned minimum";
    EXPECT_EQ(w[3], u64{15} << 40) << "signed maximum";
    // Read as unsigned, the largest value comes from i = 15, which gives -1 * 2^40 or
    // 0xFFFFFF0000000000.
    EXPECT_EQ(w[4], static_cast<u64>(s64{-1} * (s64{1} << 40))) << "unsigned maximum";
}

/// Float minimum and maximum: the values (i - 16) / 2 and -(i + 1) against
/// starting contents that test the ends and the zeros.
struct FloatMinMaxCase {
    const char* name;
    bool is_max;
    // Kept as bits, so the starting contents can be copied into a buffer or image as they are and
    // the sign of a zero survives.
    u32 initial;
    /// 0: (i - 16) / 2; 1: -(i + 1); 2: i (non-negative, zero first).
    u32 values;
    // The bits left after all 32 invocations have run. When zero_order is set, the native run
    // compares just the magnitude with zero and does not use this value.
    u32 expected;
    /// Only the integer fall-back orders the zeros: -0 below +0.
    bool zero_order = false;
};

std::vector<FloatMinMaxCase> FloatMinMaxCases() {
    constexpr f32 inf = std::numeric_limits<f32>::infinity();
    // The position in this list is also the buffer word or texel column the case works on. The
    // value sets span -8 to 7.5, -32 to -1 and 0 to 31, so the maximum from -Inf ends on 7.5 and
    // the minimum against +0 on -32. Two cases expect the starting zero to survive: no negative
    // may replace +0 in a maximum, and +0 may not replace -0 in the fall-back's minimum.
    return {
        {"max from -Inf", true, B(-inf), 0, B(7.5f)},
        {"min from +Inf", false, B(inf), 0, B(-8.0f)},
        {"max of negatives against +0", true, B(0.0f), 1, B(0.0f)},
        {"min of negatives against +0", false, B(0.0f), 1, B(-32.0f)},
        {"max of non-negatives against a negative", true, B(-5.0f), 2, B(31.0f)},
        {"min of non-negatives against a large one", false, B(1.0e9f), 2, B(0.0f)},
        {"min of non-negatives against -0", false, B(-0.0f), 2, B(-0.0f), true},
        {"max of negatives against -Inf", true, B(-inf), 1, B(-1.0f)},
    };
}

IR::F32 MinMaxValue(IREmitter& ir, const IR::U32& i, u32 values) {
    const IR::F32 f{ir.ConvertUToF(32, 32, i)};
    switch (values) {
    case 0:
        // For i = 0 this is (0 - 16) * 0.5 = -8 and for i = 31 it is 7.5. Every step is exact in
        // 32-bit floats, which lets the results be compared bit for bit.
        return IR::F32{ir.FPMul(ir.FPSub(f, IREmitter::Imm32(16.0f)), IREmitter::Imm32(0.5f))};
    case 1:
        return IR::F32{ir.FPNeg(ir.FPAdd(f, IREmitter::Imm32(1.0f)))};
    default:
        return f;
    }
}

TEST_F(AtomicDevice, BufferFloatMinimumAndMaximumNativeAndThroughTheFallBack) {
    const auto cases = FloatMinMaxCases();
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "device float atomics" : "integer fall-back");
        const Profile use = native ? profile : FallBack();
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        // The buffer is declared for both word types because the same IR is emitted once with
        // float atomics and once with integer operations on the float bits.
        const u32 words = b.AddBuffer(IR::Type::U32 | IR::Type::F32, true);
        QmTest::BuildCompute(
            b,
            [&](IREmitter& ir) {
                const IR::U32 i{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex)};
                // The loop and the branch run while the shader is built. The shader itself holds
                // one atomic per case in a straight line, each on its own word.
                for (u32 k = 0; k < cases.size(); ++k) {
                    const IR::F32 v = MinMaxValue(ir, i, cases[k].values);
                    if (cases[k].is_max) {
                        ir.BufferAtomicFMax(Imm(words), Imm(k), v, {});
                    } else {
                        ir.BufferAtomicFMin(Imm(words), Imm(k), v, {});
                    }
                }
            },
            {kInvocations, 1, 1});
        // The code is emitted once, then both inspected and dispatched, so the instructions looked
        // for below belong to the shader that runs.
        const std::vector<u32> code = b.Emit(use);
        const std::string text = QmTest::ValidText(code);
        // Comparing with the flag checks both directions: the capability and the instruction must
        // be present in the native run and absent in the fall-back.
        EXPECT_EQ(text.find("OpCapability AtomicFloat32MinMaxEXT") != std::string::npos, native);
        EXPECT_EQ(text.find("OpAtomicFMaxEXT") != std::string::npos, native);
        HostBuffer contents{*instance, cases.size() * 4};
        for (u32 k = 0; k < cases.size(); ++k) {
            std::memcpy(contents.Data() + 4 * k, &cases[k].initial, 4);
        }
        const Binding bindings[] = {StorageBuffer(0, contents)};
        runner->Dispatch(code, bindings, PushData{}, {1, 1, 1});
        const auto w = contents.As<u32>();
        for (u32 k = 0; k < cases.size(); ++k) {
            // Clearing the sign bit accepts 0x00000000 and 0x80000000 alike. The fall-back goes on
            // to the exact check, where -0 has to win.
            if (cases[k].zero_order && native) {
                EXPECT_EQ(w[k] & 0x7FFFFFFFu, 0u) << cases[k].name;
                continue;
            }
            EXPECT_EQ(w[k], cases[k].expected) << cases[k].name << std::hex << " got " << w[k];
        }
    }
}

TEST_F(AtomicDevice, FloatCompareAndSwapComparesBits) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 words = b.AddBuffer(IR::Type::U32 | IR::Type::F32, true);
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    QmTest::BuildCompute(
        b,
        [&](IREmitter& ir) {
            // The word number picks both the word to swap and the place for its previous value.
            // That value is stored as its bits, so a NaN can be checked by its exact pattern.
            const auto swap = [&](u32 word, f32 value, f32 comparator) {
                const IR::F32 old{ir.BufferAtomicFCmpSwap(Imm(words), Imm(word), IREmitter::Imm32(value),
                                                          IREmitter::Imm32(comparator), {})};
                ir.StoreBufferU32(1, Imm(out), Imm(word), ir.BitCast<IR::U32, IR::F32>(old), {});
            };
            // -0 does not match +0; a NaN matches its own bits.
            swap(0, 5.0f, 0.0f);
            // A float comparison finds a NaN unequal even to itself, so this swap can succeed only
            // if the bits are compared.
            swap(1, 6.0f, std::bit_cast<f32>(0x7FC00001u));
            swap(2, 7.0f, 1.5f);
        },
        {1, 1, 1});
    HostBuffer contents{*instance, 12};
    const u32 initial[] = {B(-0.0f), 0x7FC00001u, B(1.5f)};
    std::memcpy(contents.Data(), initial, sizeof(initial));
    HostBuffer result{*instance, 12};
    const Binding bindings[] = {StorageBuffer(0, contents), StorageBuffer(1, result)};
    Run(b, bindings, PushData{});
    const auto w = contents.As<u32>();
    EXPECT_EQ(w[0], B(-0.0f)) << "-0 is not +0 as bits";
    EXPECT_EQ(w[1], B(6.0f)) << "a NaN matches its own pattern";
    EXPECT_EQ(w[2], B(7.0f));
    for (u32 k = 0; k < 3; ++k) {
        // The previous value comes back whether or not the swap took place, so word 0 reports -0
        // too.
        EXPECT_EQ(result.As<u32>()[k], initial[k]);
    }
}

// Image atomics on R32 texels: integer operations on a UINT image; float
// minimum and maximum natively on a FLOAT image, and without the device's
// float atomics as integer atomics on the float bits of a UINT image (a
// FLOAT image has no integer texel pointer, so its shader fails there).

TEST_F(AtomicDevice, ImageAtomics) {
    constexpr u32 kTexels = 9;
    ImageShape uint_shape{vk::ImageType::e2D, vk::Format::eR32Uint, 4, {kTexels, 1, 1}};
    uint_shape.usage = vk::ImageUsageFlagBits::eStorage;
    DeviceImage uints{*instance, *runner, uint_shape};
    // One starting value per texel, chosen as for the buffer words: all ones for the unsigned
    // minimum and the AND, 0x7FFFFFFF for the signed minimum. The closing 3 lies outside the
    // exchanged values of 100 to 131.
    const std::vector<u32> initial{0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 0xFFFFFFFFu, 0, 0, 0, 3};
    uints.Upload(0, 0, initial);
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    const u32 out = b.AddBuffer(IR::Type::U32, true);
    ImageResource image = QmTest::InlineImage(AmdGpu::ImageType::Color2D, DataFormat::Format32,
                                              NumberFormat::Uint);
    image.is_written = true;
    image.is_atomic = true;
    // This is the first image in the list, which is why the atomics below name it with handle 0.
    b.info.images.push_back(image);
    QmTest::BuildCompute(
        b,
        [&](IREmitter& ir) {
            const IR::U32 i{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex)};
            const IR::U32 bit{ir.ShiftLeftLogical(Imm(1), i)};
            const IR::U32 signed_value{ir.ISub(i, Imm(16))};
            const auto at = [&](u32 x) { return ir.CompositeConstruct(Imm(x), Imm(0)); };
            const IR::Value h = Imm(0);
            ir.ImageAtomicIAdd(h, at(0), i, {});
            ir.ImageAtomicIMin(h, at(1), signed_value, false, {});
            ir.ImageAtomicIMin(h, at(2), signed_value, true, {});
            ir.ImageAtomicIMax(h, at(3), signed_value, true, {});
            ir.ImageAtomicAnd(h, at(4), ir.BitwiseNot(bit), {});
            ir.ImageAtomicOr(h, at(5), bit, {});
            ir.ImageAtomicXor(h, at(6), Imm(0x0F0F0F0Fu), {});
            ir.ImageAtomicCmpSwap(h, at(7), ir.IAdd(i, Imm(1)), Imm(0), {});
            // The exchange is the one operation whose previous value is kept, so each invocation
            // needs a single word of the result buffer.
            const IR::U32 exchanged{ir.ImageAtomicExchange(h, at(8), ir.IAdd(i, Imm(100)), {})};
            ir.StoreBufferU32(1, Imm(out), i, exchanged, {});
        },
        {kInvocations, 1, 1});
    HostBuffer result{*instance, kInvocations * 4};
    // The buffer takes binding 0 and the image follows at 1. In the float image test there is no
    // buffer, and the image is at binding 0.
    const Binding bindings[] = {StorageBuffer(0, result),
                                StorageImages(1, {uints.View(vk::ImageViewType::e2D)})};
    Run(b, bindings, PushData{});
    const std::vector<u8> bytes = uints.Download(0, 0);
    std::vector<u32> w(kTexels);
    std::memcpy(w.data(), bytes.data(), kTexels * 4);
    EXPECT_EQ(w[0], 496u);
    EXPECT_EQ(w[1], 0u);
    // The signed minimum falls from 0x7FFFFFFF to -16, the value of invocation 0.
    EXPECT_EQ(w[2], static_cast<u32>(-16));
    EXPECT_EQ(w[3], 15u);
    EXPECT_EQ(w[4], 0u);
    EXPECT_EQ(w[5], 0xFFFFFFFFu);
    EXPECT_EQ(w[6], 0u);
    EXPECT_GE(w[7], 1u);
    EXPECT_LE(w[7], kInvocations);
    std::vector<u32> seen(result.As<u32>().begin(), result.As<u32>().end());
    // As with the buffer exchange, the value still in the texel completes the set: 3 first, then
    // 100 to 131 once each.
    seen.push_back(w[8]);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen[0], 3u);
    for (u32 k = 0; k < kInvocations; ++k) {
        EXPECT_EQ(seen[k + 1], 100 + k);
    }
}

TEST_F(AtomicDevice, ImageFloatMinimumAndMaximumNativeAndThroughTheFallBack) {
    const auto cases = FloatMinMaxCases();
    const u32 n = static_cast<u32>(cases.size());
    for (const bool native : {true, false}) {
        SCOPED_TRACE(native ? "device float atomics" : "integer fall-back");
        const Profile use = native ? profile : FallBack();
        // The format of the image and the number format in the resource below switch together, so
        // the shader's view of the texels agrees with the image bound to it.
        ImageShape shape{vk::ImageType::e2D, native ? vk::Format::eR32Sfloat : vk::Format::eR32Uint,
                         4, {n, 1, 1}};
        shape.usage = vk::ImageUsageFlagBits::eStorage;
        DeviceImage texels{*instance, *runner, shape};
        std::vector<u32> initial;
        for (const auto& c : cases) {
            initial.push_back(c.initial);
        }
        // The same bits are uploaded in both runs. The FLOAT image reads them as floats, while the
        // UINT image holds them as plain words for the integer fall-back.
        texels.Upload(0, 0, initial);
        ProgramBuilder b{HwStage::Cs, SwStage::Compute};
        ImageResource image = QmTest::InlineImage(AmdGpu::ImageType::Color2D, DataFormat::Format32,
                                                  native ? NumberFormat::Float : NumberFormat::Uint);
        image.is_written = true;
        image.is_atomic = true;
        b.info.images.push_back(image);
        QmTest::BuildCompute(
            b,
            [&](IREmitter& ir) {
                const IR::U32 i{ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex)};
                // Case k works on texel (k, 0) of an image one row high and as wide as the case
                // list, so a new case needs no change here.
                for (u32 k = 0; k < n; ++k) {
                    const IR::F32 v = MinMaxValue(ir, i, cases[k].values);
                    const IR::Value at = ir.CompositeConstruct(Imm(k), Imm(0));
                    if (cases[k].is_max) {
                        ir.ImageAtomicFMax(Imm(0), at, v, {});
                    } else {
                        ir.ImageAtomicFMin(Imm(0), at, v, {});
                    }
                }
            },
            {kInvocations, 1, 1});
        const std::vector<u32> code = b.Emit(use);
        const std::string text = QmTest::ValidText(code);
        EXPECT_EQ(text.find("OpAtomicFMinEXT") != std::string::npos, native);
        const Binding bindings[] = {StorageImages(0, {texels.View(vk::ImageViewType::e2D)})};
        runner->Dispatch(code, bindings, PushData{}, {1, 1, 1});
        const std::vector<u8> bytes = texels.Download(0, 0);
        for (u32 k = 0; k < n; ++k) {
            u32 got;
            // The download is a byte array, so each texel is copied out as a word and its bits are
            // compared without a conversion to float.
            std::memcpy(&got, bytes.data() + 4 * k, 4);
            if (cases[k].zero_order && native) {
                EXPECT_EQ(got & 0x7FFFFFFFu, 0u) << cases[k].name;
                continue;
            }
            EXPECT_EQ(got, cases[k].expected) << cases[k].name << std::hex << " got " << got;
        }
    }
}

TEST_F(AtomicDevice, ImageFloatMinimumOnAFloatImageWithoutDeviceSupportFailsTheShader) {
    ProgramBuilder b{HwStage::Cs, SwStage::Compute};
    ImageResource image = QmTest::InlineImage(AmdGpu::ImageType::Color2D, DataFormat::Format32,
                                              NumberFormat::Float);
    image.is_written = true;
    image.is_atomic = true;
    b.info.images.push_back(image);
    // One atomic is enough, because the shader is emitted but not dispatched and needs no image
    // behind the resource.
    QmTest::BuildCompute(b, [&](IREmitter& ir) {
        ir.ImageAtomicFMin(Imm(0), ir.CompositeConstruct(Imm(0), Imm(0)), IREmitter::Imm32(1.0f), {});
    });
    ::testing::internal::CaptureStderr();
    // The capture begins just before this call, so the log holds what emission writes. The macro
    // catches the exception, which lets the test go on to end the capture and read the message.
    EXPECT_THROW(b.Emit(FallBack()), Gcn::UntranslatableShader);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("needs the device's float atomics"), std::string::npos) << log;
}

} // namespace atomic_device_test
} // namespace
