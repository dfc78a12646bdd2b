// Rebuilding buffer, image and sampler descriptors from their recipes, under
// the Info's own flat table or the draw's user-data snapshot.

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {
namespace {

using AmdGpu::Buffer;
using AmdGpu::Image;
using AmdGpu::Sampler;

constexpr u16 X = kNoFlatbufLocation;

/// An Info whose own flat table is table.
Info MakeInfo(std::vector<u32> table, u64 code_base = 0) {
    Info info(HwStage::Fs, SwStage::Fragment, 0x1234, {}, code_base);
    info.flattened_ud_buf = std::move(table);
    return info;
}

/// A recipe reading word i from table index first + i for every word.
template <typename Resource>
Resource FromTable(u16 first) {
    Resource r;
    for (size_t i = 0; i < Resource::NumWords; ++i) {
        r.flatbuf_off_dw[i] = static_cast<u16>(first + i);
    }
    r.flatbuf_word_mask = static_cast<u8>((1u << Resource::NumWords) - 1);
    return r;
}

/// A recipe of constant words (located at index 0, read from nothing).
template <typename Resource, size_t N>
Resource Inline(const std::array<u32, N>& words) {
    Resource r;
    for (size_t i = 0; i < N; ++i) {
        r.inline_cbuf[i] = words[i];
        r.flatbuf_off_dw[i] = 0;
    }
    return r;
}

TEST(BufferSharp, WordsComeFromTheTableOrInline) {
    const Info info = MakeInfo({0, 0, 0xAAAA0000, 0x12345678, 0x100, 0x00070000});
    BufferResource r = FromTable<BufferResource>(2);
    r.flatbuf_word_mask = 0b0101; // words 0 and 2 from the table
    r.inline_cbuf = {0, 0x55, 0, 0x0000ABCD};
    EXPECT_EQ(r.GetSharp(info).words, (std::array<u32, 4>{0xAAAA0000, 0x55, 0x100, 0x0000ABCD}));
    r.flatbuf_word_mask = 0b1111;
    const Buffer sharp = r.GetSharp(info);
    EXPECT_EQ(sharp.words, (std::array<u32, 4>{0xAAAA0000, 0x12345678, 0x100, 0x00070000}));
    EXPECT_EQ(sharp.BaseAddress(), 0x78AAAA0000u);
    EXPECT_EQ(sharp.GetStride(), 0x1234u);
    EXPECT_EQ(sharp.NumRecords(), 0x100u);
    EXPECT_EQ(sharp.GetDataFmt(), AmdGpu::DataFormat::Format32_32_32_32);
}

TEST(BufferSharp, UnlocatedWordsAndOtherDescriptorTypesGiveTheNullBuffer) {
    const Info info = MakeInfo({0xAAAA0000, 0x1, 0x100, 0x0});
    const Buffer null{{1, 0, 0, 0}};
    ASSERT_EQ(Buffer::Null(), null);

    BufferResource r = FromTable<BufferResource>(0);
    r.flatbuf_off_dw[2] = X;
    r.flatbuf_word_mask = 0b1011; // word 2 inline, yet its location is unknown
    EXPECT_EQ(r.GetSharp(info), null);

    for (const u32 word3 : {0x40000000u, 0x80000000u, 0xC0000000u}) {
        const auto typed = Inline<BufferResource>(std::array<u32, 4>{0x1000, 0, 16, word3});
        EXPECT_EQ(typed.GetSharp(info), null) << std::hex << word3;
    }
    const auto buffer = Inline<BufferResource>(std::array<u32, 4>{0x1000, 0, 16, 0x3FFFFFFF});
    EXPECT_EQ(buffer.GetSharp(info).words[3], 0x3FFFFFFFu);
}

TEST(BufferSharp, WordsPastTheTableAreNotLocated) {
    const Info info = MakeInfo({0xAAAA0000, 0x1, 0x100, 0x0});
    BufferResource r = FromTable<BufferResource>(0);
    r.flatbuf_off_dw[3] = 4; // one past the end
    EXPECT_EQ(r.GetSharp(info), Buffer::Null());
    r.flatbuf_off_dw[3] = 0xFFFE;
    EXPECT_EQ(r.GetSharp(info), Buffer::Null());
    // An inline word is not read from the table, wherever its index points.
    r.flatbuf_word_mask = 0b0111;
    r.inline_cbuf[3] = 0x7;
    EXPECT_EQ(r.GetSharp(info).words, (std::array<u32, 4>{0xAAAA0000, 0x1, 0x100, 0x7}));
    // An empty table locates no word that reads it.
    const Info empty = MakeInfo({});
    EXPECT_EQ(FromTable<BufferResource>(0).GetSharp(empty), Buffer::Null());
}

TEST(BufferSharp, AddressPatches) {
    const Info info = MakeInfo({0xFFFFFFF0, 0xABCDEFFF, 0x40, 0x0}, 0x20);
    BufferResource r = FromTable<BufferResource>(0);

    r.base_kind = SharpPatch::StridePatch;
    r.patch_value = 0x00100000;
    EXPECT_EQ(r.GetSharp(info).words[1], 0xABDDEFFFu);

    // 0xFF_FFFF_FFF0 + 0x20 wraps to 0x10 within the 40-bit address; bits
    // 8 to 31 of word 1 stay as they were.
    r.base_kind = SharpPatch::InlineCbuf;
    const Buffer rebased = r.GetSharp(info);
    EXPECT_EQ(rebased.words[0], 0x10u);
    EXPECT_EQ(rebased.words[1], 0xABCDEF00u);
    EXPECT_EQ(rebased.BaseAddress(), 0x10u);

    // A carry out of word 0 lands in the low byte of word 1.
    const Info carry = MakeInfo({0xFFFFFFF0, 0x00000012, 0x40, 0x0}, 0x1'0000'0020);
    EXPECT_EQ(r.GetSharp(carry).BaseAddress(), 0x14'0000'0010u);
}

TEST(ImageSharp, TypesBelowTheImagesGiveTheNullImage) {
    const u32 w1 = 0x00A00000;            // 8_8_8_8 unorm
    const u32 type7 = 0x70000000 | 0xFAC; // word 3 bit 31 clear
    const u32 type8 = 0x80000000 | 0xFAC; // 1D
    Info info = MakeInfo({0x1000, w1, 0x0003C077, type7, 0, 0, 0, 0});
    const auto r = FromTable<ImageResource>(0);
    const Image null = r.GetSharp(info);
    EXPECT_EQ(null, Image::Null(false));
    EXPECT_EQ(null.words[0] | u64{null.words[1]} << 32, 0x00A0000000000000u);
    EXPECT_EQ(null.words[2] | u64{null.words[3]} << 32, 0x90D00FAC00000000u);
    EXPECT_EQ(null.GetType(), AmdGpu::ImageType::Color2D);
    EXPECT_EQ(null.TilingIndex(), 13u);
    EXPECT_EQ(null.Width(), 1u);
    EXPECT_EQ(null.Height(), 1u);

    info.flattened_ud_buf[3] = type8;
    const Image one_d = r.GetSharp(info);
    EXPECT_EQ(one_d.words, (std::array<u32, 8>{0x1000, w1, 0x0003C077, type8, 0, 0, 0, 0}));
    EXPECT_EQ(one_d.GetType(), AmdGpu::ImageType::Color1D);
    EXPECT_EQ(one_d.Width(), 0x78u);
    EXPECT_EQ(one_d.Height(), 0x10u);
    EXPECT_EQ(one_d.BaseAddress(), 0x100000u);
}

TEST(ImageSharp, DepthResources) {
    const auto words_with = [](u32 data_format) {
        return std::vector<u32>{0, data_format << 20, 0, 0x90000000, 0, 0, 0, 0};
    };
    auto r = FromTable<ImageResource>(0);
    r.is_depth = true;
    const Image depth_null = Image::Null(true);
    EXPECT_EQ(depth_null.words[0] | u64{depth_null.words[1]} << 32, 0x1C40000000000000u);
    EXPECT_EQ(depth_null.GetDataFmt(), AmdGpu::DataFormat::Format32);
    EXPECT_EQ(depth_null.GetNumberFmt(), AmdGpu::NumberFormat::Float);

    EXPECT_EQ(r.GetSharp(MakeInfo(words_with(10))), depth_null); // 8_8_8_8
    EXPECT_EQ(r.GetSharp(MakeInfo(words_with(2))).GetDataFmt(), AmdGpu::DataFormat::Format16);
    EXPECT_EQ(r.GetSharp(MakeInfo(words_with(4))).GetDataFmt(), AmdGpu::DataFormat::Format32);
    // Unlocated and non-image descriptors of a depth resource are the depth
    // null image too.
    r.flatbuf_off_dw[6] = X;
    EXPECT_EQ(r.GetSharp(MakeInfo(words_with(4))), depth_null);
}

TEST(ImageSharp, CubeReadAsAnArray) {
    const u32 cube = 0xB0000000 | 0xFAC;
    auto r = FromTable<ImageResource>(0);
    r.sharp_patch = SharpPatch::CubeTo2DArray;
    const Image array = r.GetSharp(MakeInfo({0, 0x00A00000, 0, cube, 0x2000 /*pitch*/, 0, 0, 0}));
    EXPECT_EQ(array.GetType(), AmdGpu::ImageType::Color2DArray);
    EXPECT_EQ(array.DepthField(), 5u); // six layers
    EXPECT_EQ(array.words[3] & 0x0FFFFFFF, 0xFACu);
    EXPECT_EQ(array.Pitch(), 2u) << "the rest of word 4 stays";
    // The field keeps its 13 bits: 2000 cubes give (12005 mod 8192) layers - 1.
    const Image many = r.GetSharp(MakeInfo({0, 0x00A00000, 0, cube, 2000, 0, 0, 0}));
    EXPECT_EQ(many.DepthField(), 12005u % 8192u);
    // The patch also turns a non-image type into an array.
    const Image typed = r.GetSharp(MakeInfo({0, 0x00A00000, 0, 0x0, 0, 0, 0, 0}));
    EXPECT_EQ(typed.GetType(), AmdGpu::ImageType::Color2DArray);
}

TEST(ImageSharp, OneHundredTwentyEightBitRecipe) {
    // 1920 x 1080 2D image in the four words the shader reads.
    const u32 w2 = 1919 | (1079u << 14);
    auto r = FromTable<ImageResource>(0);
    r.is_r128 = true;
    for (size_t i = 4; i < 8; ++i) {
        r.flatbuf_off_dw[i] = X; // words 4 to 7 do not exist
    }
    const Image sharp = r.GetSharp(MakeInfo({0x1000, 0x00A00000, w2, 0x90000FAC}));
    EXPECT_EQ(sharp.words[4], (w2 << 13) & 0x07FFE000);
    EXPECT_EQ(sharp.Pitch(), 1920u);
    EXPECT_EQ(sharp.Width(), 1920u);
    EXPECT_EQ(sharp.Height(), 1080u);
    EXPECT_EQ(sharp.DepthField(), 0u);
    EXPECT_EQ(sharp.words[5] | sharp.words[6] | sharp.words[7], 0u);

    r.flatbuf_off_dw[1] = X;
    EXPECT_EQ(r.GetSharp(MakeInfo({0x1000, 0x00A00000, w2, 0x90000FAC})), Image::Null(false));
    // Without the flag the same recipe cannot be located.
    r = FromTable<ImageResource>(0);
    r.flatbuf_off_dw[7] = X;
    EXPECT_EQ(r.GetSharp(MakeInfo({0x1000, 0x00A00000, w2, 0x90000FAC, 0, 0, 0, 0})),
              Image::Null(false));
}

TEST(ImageSharp, FetchOfEightWords) {
    const std::vector<u32> table{1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto r = FromTable<ImageResource>(1);
    r.flatbuf_word_mask = 0x7F;
    r.inline_cbuf[7] = 0x77;
    Image out;
    ASSERT_TRUE(r.Fetch<8>(table, &out));
    EXPECT_EQ(out.words, (std::array<u32, 8>{2, 3, 4, 5, 6, 7, 8, 0x77}));

    Image untouched;
    untouched.words.fill(0xEE);
    r.flatbuf_off_dw[5] = X;
    EXPECT_FALSE(r.Fetch<8>(table, &untouched));
    EXPECT_EQ(untouched.words[0], 0xEEu);
    r.flatbuf_off_dw[5] = 9; // past the table
    EXPECT_FALSE(r.Fetch<8>(table, &untouched));
    EXPECT_EQ(untouched.words[5], 0xEEu);
}

TEST(SamplerSharp, UnlocatedSamplersAreAllZero) {
    auto r = FromTable<SamplerResource>(0);
    r.flatbuf_off_dw[0] = X;
    EXPECT_EQ(r.GetSharp(MakeInfo({0x49, 1, 2, 3})), Sampler{});
    r.flatbuf_off_dw[0] = 4;
    EXPECT_EQ(r.GetSharp(MakeInfo({0x49, 1, 2, 3})), Sampler{});
}

TEST(SamplerSharp, ClampAndAnisotropyFixUps) {
    // CLAMP_X, CLAMP_Y and CLAMP_Z 1, MAX_ANISO_RATIO 4, ANISO_THRESHOLD 5,
    // DEPTH_COMPARE_FUNC 3, FORCE_DEGAMMA.
    const u32 word0 = 0x49 | (4u << 9) | (3u << 12) | (5u << 16) | (1u << 20);
    const Info info = MakeInfo({word0, 0x11, 0x22, 0x33});
    auto r = FromTable<SamplerResource>(0);
    EXPECT_EQ(r.GetSharp(info).words, (std::array<u32, 4>{word0, 0x11, 0x22, 0x33}));

    r.sharp_patch = SharpPatch::ForceClampToLastTexel;
    const Sampler last_texel = r.GetSharp(info);
    EXPECT_EQ(last_texel.ClampX(), AmdGpu::ClampMode::ClampLastTexel);
    EXPECT_EQ(last_texel.ClampY(), AmdGpu::ClampMode::ClampLastTexel);
    EXPECT_EQ(last_texel.ClampZ(), AmdGpu::ClampMode::Wrap);
    EXPECT_EQ(last_texel.words[0], (word0 & 0xFFFFFE00) | 0x12);

    r.sharp_patch = SharpPatch::ForceClampToWrap;
    EXPECT_EQ(r.GetSharp(info).words[0], word0 & 0xFFFFFE00);

    r.sharp_patch = SharpPatch::ClearAnisoRatioAndThreshold;
    const Sampler plain = r.GetSharp(info);
    EXPECT_EQ(plain.words[0], word0 & 0xFFF8F1FF);
    EXPECT_EQ(plain.MaxAnisoRatio(), 0u);
    EXPECT_EQ(plain.AnisoThreshold(), 0u);
    EXPECT_EQ(plain.DepthCompareFunc(), AmdGpu::DepthCompare::LessEqual);
}

TEST(SamplerSharp, AnisotropyOffForSingleLevelImages) {
    const u32 word0 = 4u << 9;
    const u32 levels_0_3 = 0x90000FAC | (3u << 16); // last level 3
    const u32 single = 0x90000FAC;
    const Info info = MakeInfo({word0, 0, 0, 0, levels_0_3, single, 0x90001FAC /*base 1*/});
    auto r = FromTable<SamplerResource>(0);
    r.sharp_patch = SharpPatch::DisableAnisoLod0;

    const std::pair<u16, u32> cases[] = {
        {4, 4}, // last level 3: kept
        {5, 0}, // one level: cleared
        {6, 4}, // base level 1: kept
        {X, 4}, // no associated image: no fix-up
        {7, 4}, // past the table: no fix-up
    };
    for (const auto& [index, ratio] : cases) {
        r.patch_source_off_dw = index;
        EXPECT_EQ(r.GetSharp(info).MaxAnisoRatio(), ratio) << index;
    }
}

TEST(Snapshots, TheDrawsSnapshotStandsInForItsInfoOnly) {
    Info a = MakeInfo({0x1000, 0, 16, 0}, 0x100);
    Info b = MakeInfo({0x2000, 0, 16, 0}, 0x200);
    const std::vector<u32> queued{0x3000, 0, 32, 0};
    auto r = FromTable<BufferResource>(0);

    EXPECT_EQ(r.GetSharp(a).words[0], 0x1000u) << "no snapshot: the Info's own table";
    a.PushSnapshot({}, queued, 0x9000);
    EXPECT_EQ(r.GetSharp(a).words[0], 0x3000u);
    EXPECT_EQ(r.GetSharp(b).words[0], 0x2000u);

    // The snapshot's program base rebases the address, and its table's size
    // bounds the indices.
    r.base_kind = SharpPatch::InlineCbuf;
    EXPECT_EQ(r.GetSharp(a).BaseAddress(), 0x3000u + 0x9000u);
    EXPECT_EQ(r.GetSharp(b).BaseAddress(), 0x2000u + 0x200u);
    r.flatbuf_off_dw[3] = 4;
    a.flattened_ud_buf.resize(8);
    EXPECT_EQ(r.GetSharp(a), Buffer::Null());

    // Snapshots belong to the thread that made them.
    r = FromTable<BufferResource>(0);
    u32 seen = 0;
    std::thread([&] { seen = r.GetSharp(a).words[0]; }).join();
    EXPECT_EQ(seen, 0x1000u);

    a.PopSnapshot();
    EXPECT_EQ(r.GetSharp(a).words[0], 0x1000u);
    EXPECT_EQ(Info::num_ud_snapshots, 0u);
}

TEST(Snapshots, ImagesAndSamplersReadTheSnapshotToo) {
    Info info = MakeInfo({0, 0x00A00000, 0, 0x90000FAC, 0, 0, 0, 0});
    const std::vector<u32> queued{0x55, 0x00A00000, 0, 0x90000FAC, 0, 0, 0, 0};
    info.PushSnapshot({}, queued, 0);
    EXPECT_EQ(FromTable<ImageResource>(0).GetSharp(info).words[0], 0x55u);
    EXPECT_EQ(FromTable<SamplerResource>(0).GetSharp(info).words[0], 0x55u);
    info.PopSnapshot();
    EXPECT_EQ(FromTable<ImageResource>(0).GetSharp(info).words[0], 0u);
}

} // namespace
} // namespace Shader
