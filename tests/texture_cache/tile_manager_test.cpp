// The tile manager on the installed driver (lavapipe here): random guest
// bytes detiled against the reference tiler on the CPU, by the shaders and by
// the host path that a CPU device takes, tiling back, the linear and
// partial-mip paths, and the pipeline cache; and the same work under the
// validation layer.

#include <algorithm>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/transfer_test_support.h"
#include "texture_cache/cpu_tiling.h"
#include "video_core/texture_cache/host_tiling.h"
#include "video_core/texture_cache/tile_manager.h"

namespace VideoCore {
namespace {

using AmdGpu::TileMode;
using Vulkan::TransferTest::TransferFixture;

struct Shape {
    const char* name;
    TileMode tile_mode;
    u32 bits;
    u32 width;
    u32 height;
    u32 samples = 1;
    u32 levels = 1;
    u32 layers = 1;
    u32 depth = 1;
    bool block_coded = false;
    /// Whether a CPU device detiles the shape on the host.
    bool on_host = false;
};

/// Which detiling a case runs: the tile manager as the texture cache makes
/// it (on a CPU device the host path, for the shapes it handles), or with
/// host detiling off (the shaders, as on any other device).
enum class Path { Product, Shaders };

ImageInfo Describe(const Shape& shape) {
    ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.tile_mode = shape.tile_mode;
    info.array_mode = AmdGpu::GetArrayMode(shape.tile_mode);
    info.num_bits = shape.bits;
    info.num_samples = shape.samples;
    info.width = shape.width;
    info.height = shape.height;
    info.pitch = shape.width;
    info.levels = shape.levels;
    info.layers = shape.layers;
    info.depth = shape.depth;
    info.props = ImageInfo::Props::Tiled;
    if (shape.depth > 1) {
        info.props |= ImageInfo::Props::Volume;
        info.type = AmdGpu::ImageType::Color3D;
    }
    if (shape.block_coded) {
        info.props |= ImageInfo::Props::BlockCoded;
    }
    info.bank_swizzle = 5;
    info.guest_address = 0x40000000;
    info.UpdateSize();
    return info;
}

/// The reference tiler's view of the image, its pitches in blocks where
/// the image is block-compressed.
CpuTiling::Surface SurfaceOf(const ImageInfo& info) {
    return {static_cast<u32>(info.tile_mode), info.num_bits, info.num_samples, info.bank_swizzle};
}

std::vector<CpuTiling::Mip> MipsOf(const ImageInfo& info, u32 count) {
    std::vector<CpuTiling::Mip> mips;
    for (u32 mip = 0; mip < count; ++mip) {
        const ImageInfo::MipInfo& layout = info.mips_layout[mip];
        CpuTiling::Mip entry{layout.size, layout.pitch, layout.height, layout.offset};
        if (info.IsBlockCoded()) {
            entry.pitch = std::max(1u, (entry.pitch + 3) / 4);
            entry.height = std::max(1u, (entry.height + 3) / 4);
        }
        mips.push_back(entry);
    }
    return mips;
}

std::vector<u8> RandomBytes(size_t size, u32 seed) {
    std::mt19937 random{seed};
    std::vector<u8> bytes(size);
    for (u8& byte : bytes) {
        byte = static_cast<u8>(random());
    }
    return bytes;
}

class TileManagerTest : public TransferFixture {
protected:
    void SetUp() override {
        TransferFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        stream = std::make_unique<StreamBuffer>(*instance, *scheduler, MemoryType::Stream,
                                                16 * 1024 * 1024);
        tiles = std::make_unique<TileManager>(*instance, *scheduler, *runtime, *stream);
    }

    void TearDown() override {
        if (scheduler) {
            scheduler->Finish();
        }
        tiles.reset();
        stream.reset();
        TransferFixture::TearDown();
    }

    /// The tile manager's linear bytes of the guest bytes, as the texture
    /// cache asks for them: with the bytes on the host beside their buffer.
    std::vector<u8> GpuDetile(const ImageInfo& info, const std::vector<u8>& tiled) {
        Buffer& input = Filled(tiled);
        const auto [buffer, offset] = tiles->DetileImage(&input, 0, info, tiled);
        Buffer& output = MakeBuffer(info.guest_size);
        const vk::BufferCopy copy{offset, 0, info.guest_size};
        runtime->CopyBuffer(*buffer, output, {&copy, 1});
        FinishForHost();
        return Bytes(output, 0, info.guest_size);
    }

    /// One tiling (`tiler`) or detiling dispatch of the shaders from `input`
    /// into `output` over the whole image, finished; the bytes written.
    std::vector<u8> GpuDispatch(const ImageInfo& info, bool tiler, Buffer& input, Buffer& output) {
        const TilingInfo params = MakeTilingInfo(info, info.levels);
        const u64 at = stream->Copy(
            &params, sizeof(params),
            instance->GetProperties().limits.minUniformBufferOffsetAlignment);
        // The tiler's first buffer is the tiled one, the detiler's the linear one.
        const vk::Buffer tiled = tiler ? output.Handle() : input.Handle();
        const vk::Buffer linear = tiler ? input.Handle() : output.Handle();
        tiles->RecordTilingDispatch(tiles->GetTilingPipeline(info, tiler),
                                    {tiled, 0, info.guest_size}, {linear, 0, info.guest_size},
                                    {stream->Handle(), at, sizeof(params)},
                                    (info.guest_size / (info.num_bits / 8)) / 64);
        runtime->AccessBuffer(output, 0, info.guest_size,
                              vk::PipelineStageFlagBits2::eComputeShader,
                              vk::AccessFlagBits2::eShaderWrite);
        FinishForHost();
        return Bytes(output, 0, info.guest_size);
    }

    /// The GPU's tiling of linear bytes into a zeroed buffer, dispatched as
    /// TileImage dispatches once the image is downloaded.
    std::vector<u8> GpuTile(const ImageInfo& info, const std::vector<u8>& linear) {
        Buffer& source = Filled(linear);
        Buffer& output = MakeBuffer(info.guest_size);
        std::fill_n(output.MappedData().data(), info.guest_size, u8{0});
        return GpuDispatch(info, true, source, output);
    }

    std::unique_ptr<StreamBuffer> stream;
    std::unique_ptr<TileManager> tiles;
};

class TiledShapes : public TileManagerTest,
                    public ::testing::WithParamInterface<std::tuple<Shape, Path>> {
protected:
    void SetUp() override {
        TileManagerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (std::get<Path>(GetParam()) == Path::Shaders) {
            tiles = std::make_unique<TileManager>(*instance, *scheduler, *runtime, *stream, false);
        }
    }
};

TEST_P(TiledShapes, DetilingMatchesTheReferenceAndTilesBack) {
    const auto& [shape, path] = GetParam();
    const ImageInfo info = Describe(shape);
    ASSERT_GT(info.guest_size, 0u);
    const std::vector<u8> tiled = RandomBytes(info.guest_size, info.guest_size ^ shape.bits);
    const std::vector<CpuTiling::Mip> mips = MipsOf(info, info.levels);
    const std::vector<u8> expected = CpuTiling::Detile(SurfaceOf(info), mips, tiled);
    ASSERT_EQ(expected.size(), info.guest_size);

    const bool cpu_device =
        instance->GetProperties().deviceType == vk::PhysicalDeviceType::eCpu;
    const bool on_host = path == Path::Product && cpu_device && shape.on_host;
    EXPECT_EQ(tiles->DetilesOnHost(info), on_host);
    const std::vector<u8> linear = GpuDetile(info, tiled);
    // The host path makes no pipeline; the shaders make the detiler.
    EXPECT_EQ(tiles->PipelineCount(), on_host ? 0u : 1u);
    EXPECT_TRUE(linear == expected) << shape.name << ": first difference at byte "
                                    << (std::mismatch(linear.begin(), linear.end(),
                                                      expected.begin())
                                            .first -
                                        linear.begin());
    if (on_host) {
        // Tiling back is the shaders' either way: the shader cases do it.
        return;
    }
    const std::vector<u8> again = GpuTile(info, linear);
    // 96-bit texels of macro-tiled images sit at byte addresses that are not
    // all multiples of 12, and the texel index they round down to is shared
    // by some: tiling back loses those, on the GPU as on the reference.
    std::vector<u8> reference = tiled;
    if (shape.bits == 96 && AmdGpu::IsMacroTiled(info.array_mode)) {
        std::fill(reference.begin(), reference.end(), u8{0});
        CpuTiling::Tile(SurfaceOf(info), mips, expected, reference);
        EXPECT_FALSE(reference == tiled);
    }
    EXPECT_TRUE(again == reference) << shape.name << ": tiling back differs at byte "
                                    << (std::mismatch(again.begin(), again.end(),
                                                      reference.begin())
                                            .first -
                                        again.begin());
}

const Shape kShapes[] = {
    // name, tile mode, bits, width, height, samples, levels, layers, depth,
    // block-coded, on the host
    {"Thin1DThin_8_levels", TileMode::Thin1DThin, 8, 64, 32, 1, 3, 1, 1, false, true},
    {"Thin1DThin_16_levels", TileMode::Thin1DThin, 16, 64, 48, 1, 3, 1, 1, false, true},
    {"Thin1DThin_32", TileMode::Thin1DThin, 32, 64, 64, 1, 1, 1, 1, false, true},
    {"Display1DThin_16_layers", TileMode::Display1DThin, 16, 32, 16, 1, 1, 3, 1, false, true},
    {"Thick1DThick_32_volume", TileMode::Thick1DThick, 32, 32, 16, 1, 1, 1, 8},
    {"Thin2DThin_8", TileMode::Thin2DThin, 8, 256, 128, 1, 1, 1, 1, false, true},
    {"Thin2DThin_16", TileMode::Thin2DThin, 16, 256, 128, 1, 1, 1, 1, false, true},
    {"Thin2DThin_32_levels", TileMode::Thin2DThin, 32, 512, 256, 1, 3, 1, 1, false, true},
    {"Thin2DThin_32_layers", TileMode::Thin2DThin, 32, 128, 64, 1, 1, 3, 1, false, true},
    // 4 MiB: written with ordinary stores on the host (below the size whose
    // lines are written past the caches).
    {"Thin2DThin_32_large", TileMode::Thin2DThin, 32, 1024, 1024, 1, 1, 1, 1, false, true},
    // Sizes that are no multiple of a macro tile (128 x 64 texels here).
    {"Thin2DThin_32_large_odd", TileMode::Thin2DThin, 32, 1000, 1100, 1, 2, 1, 1, false, true},
    // 8 MiB: its lines written past the caches on the host.
    {"Thin2DThin_32_streamed", TileMode::Thin2DThin, 32, 2048, 1024, 1, 1, 1, 1, false, true},
    // No multiple of a macro tile, the first level streamed, the second not.
    {"Thin2DThin_32_streamed_odd", TileMode::Thin2DThin, 32, 1500, 1100, 1, 2, 1, 1, false,
     true},
    {"Thin2DThin_32_4_samples", TileMode::Thin2DThin, 32, 128, 64, 4},
    {"Thin2DThin_96", TileMode::Thin2DThin, 96, 128, 64},
    {"Thin2DThin_128", TileMode::Thin2DThin, 128, 64, 64, 1, 1, 1, 1, false, true},
    {"Thin2DThin_128_4_samples", TileMode::Thin2DThin, 128, 64, 64, 4},
    {"Display2DThin_64", TileMode::Display2DThin, 64, 128, 128, 1, 1, 1, 1, false, true},
    {"Thick2DThick_32_volume", TileMode::Thick2DThick, 32, 64, 64, 1, 1, 1, 8},
    {"Thick2DXThick_16_volume", TileMode::Thick2DXThick, 16, 128, 64, 1, 1, 1, 8},
    {"Thin3DThin_32_volume", TileMode::Thin3DThin, 32, 128, 64, 1, 1, 1, 4, false, true},
    {"Thick3DThick_32_volume", TileMode::Thick3DThick, 32, 64, 64, 1, 1, 1, 8},
    {"ThinThinPrt_32", TileMode::ThinThinPrt, 32, 256, 256, 1, 1, 1, 1, false, true},
    {"Thick2DThickPrt_8_volume", TileMode::Thick2DThickPrt, 8, 128, 128, 1, 1, 1, 4},
    {"Depth2DThin64_32_split", TileMode::Depth2DThin64, 32, 256, 128},
    {"Depth2DThin256_32_4_samples", TileMode::Depth2DThin256, 32, 128, 64, 4},
    {"Depth1DThin_16", TileMode::Depth1DThin, 16, 64, 64, 1, 1, 1, 1, false, true},
    {"Thin1DThin_BC_levels", TileMode::Thin1DThin, 64, 128, 128, 1, 3, 1, 1, true, true},
    // Levels of 16, 8, 4 and 2 texels: 4, 2, 1 and 1 blocks.
    {"Thin1DThin_BC_small_levels", TileMode::Thin1DThin, 64, 16, 16, 1, 4, 1, 1, true, true},
    // 16-byte blocks, 64 x 64 of them down to 8 x 8.
    {"Thin1DThin_BC128_levels", TileMode::Thin1DThin, 128, 256, 256, 1, 4, 1, 1, true, true},
};

INSTANTIATE_TEST_SUITE_P(
    ArrayModes, TiledShapes,
    ::testing::Combine(::testing::ValuesIn(kShapes),
                       ::testing::Values(Path::Product, Path::Shaders)),
    [](const ::testing::TestParamInfo<std::tuple<Shape, Path>>& param) {
        return std::string{std::get<Shape>(param.param).name} +
               (std::get<Path>(param.param) == Path::Product ? "" : "_shaders");
    });

TEST_F(TileManagerTest, ALinearImageKeepsItsBytesWhereTheyAre) {
    ImageInfo info = Vulkan::TransferTest::Described(vk::Format::eR8G8B8A8Unorm, 16, 8);
    Buffer& input = MakeBuffer(4096);
    const auto [buffer, offset] = tiles->DetileImage(&input, 256, info);
    EXPECT_EQ(buffer, &input);
    EXPECT_EQ(offset, 256u);
    EXPECT_EQ(tiles->PipelineCount(), 0u);

    // Tiling a linear image is a download straight into the output.
    Image& image = MakeImage(info);
    const std::vector<u8> texels = Vulkan::TransferTest::Pattern(16 * 8 * 4, 3);
    Upload(image, texels);
    Buffer& output = MakeBuffer(4096);
    std::vector<vk::BufferImageCopy> copies{
        {0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {16, 8, 1}}};
    tiles->TileImage(image, copies, &output, 512);
    FinishForHost();
    EXPECT_EQ(copies[0].bufferOffset, 512u);
    EXPECT_EQ(Bytes(output, 512, texels.size()), texels);
    EXPECT_EQ(tiles->PipelineCount(), 0u);
}

// A surface of the guest's registers larger than a storage buffer may span
// on this device: no tiling pass binds it (the validation child run would
// report the range), detiling leaves the bytes where they are, and the
// process goes on.
TEST_F(TileManagerTest, ASurfacePastTheStorageBufferRangeIsNotTiled) {
    const u64 limit = instance->GetProperties().limits.maxStorageBufferRange;
    const Shape shape{"Thin2DThin_32_huge", TileMode::Thin2DThin, 32, 16384, 16384};
    ImageInfo info = Describe(shape);
    if (info.guest_size <= limit) {
        GTEST_SKIP() << "this device's storage buffers span the whole surface";
    }
    Buffer& input = MakeBuffer(4096);
    const auto [buffer, offset] = tiles->DetileImage(&input, 256, info);
    EXPECT_EQ(buffer, &input);
    EXPECT_EQ(offset, 256u);
    EXPECT_EQ(tiles->PipelineCount(), 0u);
}

// A level of a colour target smaller than one macro tile takes only its
// texels' bytes, so the swizzle places some of its texels past them:
// detiled, those are zero (as the reference has them), by the shaders and on
// the host alike, whatever the linear side held before.
TEST_F(TileManagerTest, TexelsPastALevelShorterThanAMacroTileDetileToZero) {
    const Shape shapes[] = {
        {"Depth2DThin64_32_64x64", TileMode::Depth2DThin64, 32, 64, 64},
        {"Thin2DThin_32_64x64", TileMode::Thin2DThin, 32, 64, 64},
        // Levels of more than a macro tile whose last row and column of
        // macro tiles are cut: whole tiles past the level's bytes among
        // tiles inside them, in every texel width the host converts.
        {"Thin2DThin_8_400x200", TileMode::Thin2DThin, 8, 400, 200},
        {"Thin2DThin_16_328x136", TileMode::Thin2DThin, 16, 328, 136},
        {"Thin2DThin_32_320x200", TileMode::Thin2DThin, 32, 320, 200},
        {"Thin2DThin_32_1280x720", TileMode::Thin2DThin, 32, 1280, 720},
        {"Thin2DThin_64_200x104", TileMode::Thin2DThin, 64, 200, 104},
        {"Thin2DThin_128_96x72", TileMode::Thin2DThin, 128, 96, 72},
        {"Thin1DThin_32_100x60", TileMode::Thin1DThin, 32, 100, 60},
        // Heights that are no multiple of a tile's, so that the last tile
        // row holds fewer than eight rows of texels, at pitches that are and
        // are not powers of two, in every texel width the host converts.
        {"Thin2DThin_8_512x99", TileMode::Thin2DThin, 8, 512, 99},
        {"Thin2DThin_8_200x75", TileMode::Thin2DThin, 8, 200, 75},
        {"Thin2DThin_16_256x133", TileMode::Thin2DThin, 16, 256, 133},
        {"Thin2DThin_16_328x69", TileMode::Thin2DThin, 16, 328, 69},
        {"Thin2DThin_32_256x250", TileMode::Thin2DThin, 32, 256, 250},
        {"Thin2DThin_32_300x203", TileMode::Thin2DThin, 32, 300, 203},
        {"Thin2DThin_64_256x61", TileMode::Thin2DThin, 64, 256, 61},
        {"Thin2DThin_64_200x107", TileMode::Thin2DThin, 64, 200, 107},
        {"Thin2DThin_128_128x37", TileMode::Thin2DThin, 128, 128, 37},
        {"Thin2DThin_128_96x71", TileMode::Thin2DThin, 128, 96, 71},
        {"Thin1DThin_8_128x13", TileMode::Thin1DThin, 8, 128, 13},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // As a colour target's registers describe it: the level's bytes are
        // just its texels', without padding to whole macro tiles.
        ImageInfo info = Describe(shape);
        info.guest_size = shape.width * shape.height * shape.bits / 8;
        info.mips_layout[0] = {info.guest_size, shape.width, shape.height, 0};
        const std::vector<u8> tiled = RandomBytes(info.guest_size, 7);
        // The reference's address of every texel: a texel inside the level
        // takes its bytes, one past it zero.
        const u32 bytes = shape.bits / 8;
        std::vector<u8> expected(info.guest_size, u8{0});
        u32 past = 0;
        for (u32 y = 0; y < shape.height; ++y) {
            for (u32 x = 0; x < shape.width; ++x) {
                const u64 address =
                    CpuTiling::Address(SurfaceOf(info), x, y, 0, shape.width, shape.height, 0);
                if (address >= info.guest_size) {
                    ++past;
                    continue;
                }
                std::copy_n(tiled.begin() + static_cast<std::ptrdiff_t>(address / bytes * bytes),
                            bytes, expected.begin() + (y * shape.width + x) * bytes);
            }
        }
        ASSERT_NE(past, 0u) << "no texel lies past the level";

        Buffer& input = Filled(tiled);
        Buffer& output = MakeBuffer(info.guest_size);
        std::fill_n(output.MappedData().data(), info.guest_size, u8{0xAA});
        EXPECT_TRUE(GpuDispatch(info, false, input, output) == expected) << "the shaders";

        const TilingParameters tiling = MakeTilingParameters(info, false);
        if (HostTiling::Handles(tiling, info.num_bits)) {
            const TilingInfo params = MakeTilingInfo(info, info.levels);
            std::vector<u8> linear(info.guest_size, u8{0xAA});
            HostTiling::Detile(params, tiling, info.num_bits, tiled, linear);
            EXPECT_TRUE(linear == expected) << "on the host";
        }
    }
}

struct TwoDThin32Case {
    const char* name;
    u32 width;
    u32 height;
    u32 pitch = 0;  // 0: the width
    u32 levels = 1;
    u32 layers = 1;
    bool target = false;  // a colour target's layout
    u32 swizzle = 5;
    u32 linear_offset = 0;  // bytes before the linear image in its span
};

/// Detiles the case's image on the host into a span `linear_offset` bytes
/// past a 64-byte boundary and checks every byte against the reference (and
/// none outside the image written); adds the texels past their level.
void CheckTwoDThin32(const TwoDThin32Case& c, u64& past_in_targets) {
    SCOPED_TRACE(c.name);
    ImageInfo info;
    info.pixel_format = vk::Format::eR8G8B8A8Unorm;
    info.tile_mode = TileMode::Thin2DThin;
    info.array_mode = AmdGpu::GetArrayMode(TileMode::Thin2DThin);
    info.num_bits = 32;
    info.width = c.width;
    info.height = c.height;
    info.pitch = c.pitch != 0 ? c.pitch : c.width;
    info.levels = c.levels;
    info.layers = c.layers;
    info.props = ImageInfo::Props::Tiled;
    info.bank_swizzle = static_cast<u8>(c.swizzle);
    info.UpdateSize();
    if (c.target) {
        info.guest_size = c.width * c.height * 4;
        info.mips_layout[0] = {info.guest_size, c.width, c.height, 0};
    }
    const TilingParameters params = MakeTilingParameters(info, false);
    ASSERT_TRUE(HostTiling::Handles(params, 32));
    const std::vector<u8> tiled = RandomBytes(info.guest_size, c.width * 31 + c.height);
    // The reference's address of every texel of every level and layer: a
    // texel inside its level takes its bytes, one past it (a colour
    // target's cut macro tiles) zero.
    std::vector<u8> expected(info.guest_size, u8{0});
    u32 past = 0;
    u64 first = 0;
    for (const CpuTiling::Mip& mip : MipsOf(info, info.levels)) {
        const u64 per_slice = u64{mip.pitch} * mip.height;
        for (u32 slice = 0; slice < mip.size / 4 / per_slice; ++slice) {
            for (u32 y = 0; y < mip.height; ++y) {
                for (u32 x = 0; x < mip.pitch; ++x) {
                    const u64 address = CpuTiling::Address(SurfaceOf(info), x, y, slice,
                                                           mip.pitch, mip.height, 0);
                    if (address >= mip.size) {
                        ++past;
                        continue;
                    }
                    std::copy_n(tiled.begin() + static_cast<std::ptrdiff_t>(
                                                    mip.offset + address / 4 * 4),
                                4,
                                expected.begin() + static_cast<std::ptrdiff_t>(
                                                       first + ((slice * mip.height + y) *
                                                                    u64{mip.pitch} +
                                                                x) *
                                                                   4));
                }
            }
        }
        first += mip.size;
    }
    EXPECT_TRUE(c.target || past == 0) << "texels past their level";
    past_in_targets += past;
    // The linear image `linear_offset` bytes past a 64-byte boundary, once
    // with each width of moves this CPU has (16-byte ones everywhere, 32-byte
    // ones where it has them), the default chosen again after.
    const HostTiling::Moves chosen = HostTiling::CurrentMoves();
    for (const HostTiling::Moves moves : {HostTiling::Moves::Bytes16, HostTiling::Moves::Bytes32}) {
        if (!HostTiling::UseMoves(moves)) {
            continue;
        }
        SCOPED_TRACE(moves == HostTiling::Moves::Bytes16 ? "16-byte moves" : "32-byte moves");
        std::vector<u8> storage(64 + c.linear_offset + info.guest_size, u8{0});
        const size_t skew = (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
        const std::span<u8> span = std::span<u8>{storage}.subspan(skew);
        // Every byte of the image is written, those of texels past their
        // level too (zero): what it held before shows where one is not.
        std::fill_n(span.begin() + c.linear_offset, info.guest_size, u8{0xAA});
        HostTiling::Detile(MakeTilingInfo(info, info.levels), params, 32, tiled,
                           span.subspan(c.linear_offset, info.guest_size));
        const u8* const linear = span.data() + c.linear_offset;
        const u8* const end = linear + info.guest_size;
        const auto zero = [](u8 b) { return b == 0; };
        const u8* const at = std::mismatch(linear, end, expected.begin()).first;
        EXPECT_TRUE(at == end) << "first difference at byte " << (at - linear) << " of "
                               << info.guest_size;
        const u8* const whole = storage.data();
        EXPECT_TRUE(std::all_of(whole, linear, zero) &&
                    std::all_of(end, whole + storage.size(), zero))
            << "a byte outside the linear image was written";
    }
    ASSERT_TRUE(HostTiling::UseMoves(chosen));
}

/// Every case as CheckTwoDThin32 checks it; some colour target among them
/// must have texels past its level.
void CheckTwoDThin32Cases(std::span<const TwoDThin32Case> cases) {
    u64 past_in_targets = 0;
    for (const TwoDThin32Case& c : cases) {
        CheckTwoDThin32(c, past_in_targets);
    }
    EXPECT_NE(past_in_targets, 0u) << "no colour target has texels past its level";
}

// Sizes that are no whole tiles or macro tiles, a pitch past the width,
// levels and layers, colour targets without padding (their last macro-tile
// row and column cut), images large enough to be written past the caches,
// with the linear bytes at an offset that no line starts at, and the bank
// swizzles.
constexpr TwoDThin32Case kEdgeSizeCases[] = {
    {"256x256", 256, 256},
    {"256x256, linear 4 bytes in", 256, 256, 0, 1, 1, false, 5, 4},
    {"300x200 (pitch padded to 384)", 300, 200},
    {"130x70", 130, 70},
    {"9x9", 9, 9},
    {"640x360, swizzle 0", 640, 360, 0, 1, 1, false, 0},
    {"1000x1100, 3 levels", 1000, 1100, 0, 3},
    {"1000x600, pitch 1280", 1000, 600, 1280},
    {"128x64, 3 layers, swizzle 7", 128, 64, 0, 1, 3, false, 7},
    // Large enough to be written past the caches, where the lines are
    // aligned (none are 16 bytes in).
    {"1920x1080, linear 16 bytes in", 1920, 1080, 0, 1, 1, false, 5, 16},
    {"target 1920x1080", 1920, 1080, 0, 1, 1, true},
    {"target 1280x720, linear 64 bytes in", 1280, 720, 0, 1, 1, true, 5, 64},
    {"target 1000x1100", 1000, 1100, 0, 1, 1, true},
    {"target 200x100", 200, 100, 0, 1, 1, true},
};

// Levels large enough to be written past the caches: rows a multiple of
// 4 KiB apart (each tile row through a block first, then its rows out one
// line after the other) and not, linear bytes aligned to a line, to 16
// bytes only, or neither; whole and cut macro tiles; levels and layers.
constexpr TwoDThin32Case kPastTheCachesCases[] = {
    // Written past the caches with rows a multiple of 4 KiB apart (each
    // tile row through a block first), aligned or not, whole macro tiles
    // or cut, and levels below that size after them.
    {"2048x1024", 2048, 1024},
    {"2048x1024, linear 16 bytes in", 2048, 1024, 0, 1, 1, false, 5, 16},
    {"1024x2048, 3 levels, swizzle 0", 1024, 2048, 0, 3, 1, false, 0},
    {"1000x800, pitch 1024, 2 layers", 1000, 800, 1024, 1, 2},
    {"target 2048x900", 2048, 900, 0, 1, 1, true},
    {"target 1024x1540, linear 48 bytes in", 1024, 1540, 0, 1, 1, true, 3, 48},
    // Past the caches at pitches whose rows are not 4 KiB apart.
    {"1536x1100, linear 16 bytes in", 1536, 1100, 0, 1, 1, false, 5, 16},
    {"target 2200x720", 2200, 720, 0, 1, 1, true},
};

// The host detiler of 2D thin 32-bit images, straight, against the
// reference, with each width of moves.
TEST(HostTiling, TwoDThin32MatchesTheReferenceAtEdgeSizes) {
    CheckTwoDThin32Cases(kEdgeSizeCases);
}

TEST(HostTiling, TwoDThin32PastTheCachesMatchesTheReference) {
    CheckTwoDThin32Cases(kPastTheCachesCases);
}

// The moves the detiler takes: the widest this CPU has by default, a choice
// it lacks refused without a change (the tables above run each it has).
TEST(HostTiling, MovesDefaultToTheWidestTheCpuHas) {
    const HostTiling::Moves chosen = HostTiling::CurrentMoves();
    EXPECT_TRUE(HostTiling::Supports(HostTiling::Moves::Bytes16));
    EXPECT_EQ(chosen == HostTiling::Moves::Bytes32,
              HostTiling::Supports(HostTiling::Moves::Bytes32));
    for (const HostTiling::Moves moves : {HostTiling::Moves::Bytes16, HostTiling::Moves::Bytes32}) {
        EXPECT_EQ(HostTiling::UseMoves(moves), HostTiling::Supports(moves));
        EXPECT_EQ(HostTiling::CurrentMoves(),
                  HostTiling::Supports(moves) ? moves : HostTiling::Moves::Bytes16);
    }
    ASSERT_TRUE(HostTiling::UseMoves(chosen));
    if (!HostTiling::Supports(HostTiling::Moves::Bytes32)) {
        std::cout << "[ NOTE     ] this CPU has no 32-byte moves: only 16-byte ones are run\n";
    }
}

// Images of one size detiled on the host one after the other in one thread,
// each against the reference: the detiler keeps what it made of a layout for
// the next call, so each case differs from the one before in what that
// depends on (the bank swizzle, the tile mode's pipes and banks and its
// slices' rotation, the texel width, the layers), or in nothing.
TEST(HostTiling, ImagesOfOneSizeInTurnMatchTheReference) {
    struct Case {
        const char* name;
        TileMode mode;
        u32 bits;
        u32 swizzle;
        u32 layers = 1;
    };
    const Case cases[] = {
        {"2D thin, swizzle 5", TileMode::Thin2DThin, 32, 5},
        {"the same again", TileMode::Thin2DThin, 32, 5},
        {"2D thin, swizzle 0", TileMode::Thin2DThin, 32, 0},
        {"2D thin, swizzle 3, 3 layers", TileMode::Thin2DThin, 32, 3, 3},
        {"2D thin, swizzle 3, 2 layers", TileMode::Thin2DThin, 32, 3, 2},
        {"3D thin, swizzle 3", TileMode::Thin3DThin, 32, 3},
        {"3D thin, swizzle 3, 3 layers", TileMode::Thin3DThin, 32, 3, 3},
        {"thin PRT, swizzle 3", TileMode::ThinThinPrt, 32, 3},
        {"2D thin, swizzle 3", TileMode::Thin2DThin, 32, 3},
        {"2D thin 16-bit, swizzle 3", TileMode::Thin2DThin, 16, 3},
        {"2D thin 64-bit, swizzle 3", TileMode::Thin2DThin, 64, 3},
        {"2D thin 32-bit after it", TileMode::Thin2DThin, 32, 3},
        {"2D thin 8-bit, swizzle 1", TileMode::Thin2DThin, 8, 1},
        {"2D thin 8-bit, swizzle 6", TileMode::Thin2DThin, 8, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shape shape{c.name, c.mode, c.bits, 256, 256, 1, 1, c.layers};
        ImageInfo info = Describe(shape);
        info.bank_swizzle = static_cast<u8>(c.swizzle);
        const TilingParameters params = MakeTilingParameters(info, false);
        ASSERT_TRUE(HostTiling::Handles(params, c.bits));
        const std::vector<u8> tiled = RandomBytes(info.guest_size, info.guest_size ^ c.swizzle);
        const std::vector<u8> expected =
            CpuTiling::Detile(SurfaceOf(info), MipsOf(info, info.levels), tiled);
        std::vector<u8> linear(info.guest_size, u8{0xAA});
        HostTiling::Detile(MakeTilingInfo(info, info.levels), params, c.bits, tiled, linear);
        EXPECT_TRUE(linear == expected)
            << "first difference at byte "
            << (std::mismatch(linear.begin(), linear.end(), expected.begin()).first -
                linear.begin());
    }
}

TEST_F(TileManagerTest, TileImageWritesTheTiledLayoutOfTheGivenMipsOnly) {
    // Three levels of a 2D-thin image, each at least one macro tile; the
    // image holds the linear texels of the reference detiling.
    const Shape shape{"Thin2DThin_32_levels", TileMode::Thin2DThin, 32, 512, 256, 1, 3};
    ImageInfo info = Describe(shape);
    const std::vector<u8> tiled = RandomBytes(info.guest_size, 11);
    const std::vector<u8> linear =
        CpuTiling::Detile(SurfaceOf(info), MipsOf(info, info.levels), tiled);
    Image& image = MakeImage(info);
    std::vector<vk::BufferImageCopy> uploads;
    for (u32 mip = 0; mip < info.levels; ++mip) {
        const ImageInfo::MipInfo& layout = info.mips_layout[mip];
        uploads.push_back({layout.offset, layout.pitch, layout.height,
                           {vk::ImageAspectFlagBits::eColor, mip, 0, 1}, {0, 0, 0},
                           {info.width >> mip, info.height >> mip, 1}});
    }
    runtime->UploadImage(image, Filled(linear), uploads);

    // The whole chain comes back as the guest bytes.
    Buffer& whole = MakeBuffer(info.guest_size + 1024);
    std::vector<vk::BufferImageCopy> copies = uploads;
    tiles->TileImage(image, copies, &whole, 1024);
    FinishForHost();
    EXPECT_TRUE(Bytes(whole, 1024, info.guest_size) == tiled);

    // With one copy only the first level is described and written; the
    // bytes past it stay as they were.
    Buffer& first = MakeBuffer(info.guest_size);
    std::fill_n(first.MappedData().data(), info.guest_size, u8{0xEE});
    std::vector<vk::BufferImageCopy> one{uploads[0]};
    tiles->TileImage(image, one, &first, 0);
    FinishForHost();
    const u32 level0 = info.mips_layout[0].size;
    const std::vector<u8> written = Bytes(first, 0, info.guest_size);
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + level0, tiled.begin()));
    EXPECT_TRUE(std::all_of(written.begin() + level0, written.end(),
                            [](u8 byte) { return byte == 0xEE; }));
}

TEST_F(TileManagerTest, PipelinesAreKeptPerKeyAndDirection) {
    const ImageInfo small = Describe({"a", TileMode::Thin2DThin, 32, 128, 64});
    const ImageInfo large = Describe({"b", TileMode::Thin2DThin, 32, 512, 256});
    const vk::Pipeline detiler = tiles->GetTilingPipeline(small, false);
    EXPECT_EQ(tiles->GetTilingPipeline(large, false), detiler);
    EXPECT_EQ(tiles->PipelineCount(), 1u);
    const vk::Pipeline tiler = tiles->GetTilingPipeline(small, true);
    EXPECT_NE(tiler, detiler);
    EXPECT_EQ(tiles->PipelineCount(), 2u);
    // Another width, sample count or tile mode is another key.
    tiles->GetTilingPipeline(Describe({"c", TileMode::Thin2DThin, 16, 128, 64}), false);
    tiles->GetTilingPipeline(Describe({"d", TileMode::Thin2DThin, 32, 128, 64, 4}), false);
    tiles->GetTilingPipeline(Describe({"e", TileMode::Thin1DThin, 32, 128, 64}), false);
    EXPECT_EQ(tiles->PipelineCount(), 5u);
    EXPECT_EQ(tiles->GetTilingPipeline(large, true), tiler);
    EXPECT_EQ(tiles->PipelineCount(), 5u);
}

TEST(TilingDescription, NamesAndKeys) {
    using Key = TileManager::TilingKey;
    EXPECT_EQ(TileManager::PipelineName(Key{TileMode::Thin2DThin, 32, 1, false}),
              "Thin2DThin_32 detiler");
    EXPECT_EQ(TileManager::PipelineName(Key{TileMode::Depth2DThin64, 128, 4, true}),
              "Depth2DThin64_128 tiler");
    EXPECT_EQ(TileManager::PipelineName(Key{static_cast<TileMode>(28), 8, 1, true}), "_8 tiler");
    const TileManager::TilingKeyHash hash;
    EXPECT_EQ(hash(Key{TileMode::Thin2DThin, 32, 1, false}),
              hash(Key{TileMode::Thin2DThin, 32, 1, false}));
    EXPECT_NE(hash(Key{TileMode::Thin2DThin, 32, 1, false}),
              hash(Key{TileMode::Thin2DThin, 32, 1, true}));
}

TEST(TilingDescription, InfoRecordCarriesTheMipLayout) {
    // Block-compressed: 32 texels are 8 blocks, fewer than 4 are one.
    ImageInfo bc = Describe({"bc", TileMode::Thin1DThin, 64, 128, 128, 1, 3, 1, 1, true});
    bc.mips_layout[2].pitch = 3;
    bc.mips_layout[2].height = 2;
    const TilingInfo record = MakeTilingInfo(bc, 3);
    EXPECT_EQ(record.bank_swizzle, 5u);
    EXPECT_EQ(record.num_mips, 3u);
    EXPECT_EQ(record.mips[0].pitch, 32u);
    EXPECT_EQ(record.mips[1].pitch, 16u);
    EXPECT_EQ(record.mips[2].pitch, 1u);
    EXPECT_EQ(record.mips[2].height, 1u);
    EXPECT_EQ(record.mips[1].offset, bc.mips_layout[1].offset);
    EXPECT_EQ(record.mips[1].size, bc.mips_layout[1].size);
    // Entries past the described mips are zero.
    EXPECT_EQ(MakeTilingInfo(bc, 1).mips[1].size, 0u);
    EXPECT_EQ(MakeTilingInfo(bc, 1).num_mips, 1u);

    const ImageInfo pitch32 = Describe({"bc32", TileMode::Thin1DThin, 64, 32, 32, 1, 1, 1, 1, true});
    EXPECT_EQ(MakeTilingInfo(pitch32, 1).mips[0].pitch, 8u);
    // A volume counts its depth as slices, an array its layers.
    EXPECT_EQ(MakeTilingInfo(Describe({"v", TileMode::Thin3DThin, 32, 128, 64, 1, 1, 1, 4}), 1)
                  .num_slices,
              4u);
    EXPECT_EQ(MakeTilingInfo(Describe({"a", TileMode::Thin2DThin, 32, 128, 64, 1, 1, 6}), 1)
                  .num_slices,
              6u);
}

TEST(TilingDescription, ParametersOfMicroAndMacroTiledImages) {
    const TilingParameters micro =
        MakeTilingParameters(Describe({"m", TileMode::Thick1DThick, 32, 32, 16, 1, 1, 1, 8}), true);
    EXPECT_EQ(micro.num_samples, 1u);
    EXPECT_EQ(micro.micro_tile_mode, 4u);
    EXPECT_EQ(micro.micro_tile_thickness, 4u);
    EXPECT_EQ(micro.is_tiler, 1u);
    EXPECT_EQ(micro.array_mode, 0u);
    EXPECT_EQ(micro.num_banks, 0u);

    // 2D thin, 32 bits: macro-tile mode 2 (one bank row, 16 banks, aspect 2).
    const TilingParameters macro =
        MakeTilingParameters(Describe({"t", TileMode::Thin2DThin, 32, 128, 64}), false);
    EXPECT_EQ(macro.micro_tile_mode, 1u);
    EXPECT_EQ(macro.array_mode, 4u);
    EXPECT_EQ(macro.pipe_config, 12u);
    EXPECT_EQ(macro.bank_width, 1u);
    EXPECT_EQ(macro.bank_height, 1u);
    EXPECT_EQ(macro.num_banks, 16u);
    EXPECT_EQ(macro.num_bank_bits, 4u);
    EXPECT_EQ(macro.tile_split_bytes, 512u);
    EXPECT_EQ(macro.macro_tile_aspect, 2u);
    // A depth mode takes the hardware split.
    EXPECT_EQ(MakeTilingParameters(Describe({"d", TileMode::Depth2DThin64, 32, 256, 128}), false)
                  .tile_split_bytes,
              64u);
    EXPECT_EQ(MakeTilingParameters(Describe({"p", TileMode::ThinThinPrt, 32, 256, 256}), false)
                  .pipe_config,
              10u);
}

// The tiling cases under the validation layer take two minutes together:
// they run in parts, each a case of its own.
class TileManagerValidation : public testing::TestWithParam<Vulkan::DeviceTest::ValidationPart> {};

TEST_P(TileManagerValidation, TilingWorkShowsNoValidationMessage) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The surface past the storage buffer range says so in its own line.
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "*TiledShapes*:TileManagerTest.*", 2 * static_cast<int>(std::size(kShapes)) + 5, {},
        {"storage buffer range: its tiling pass is skipped"}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Parts, TileManagerValidation, Vulkan::DeviceTest::ValidationParts(4),
                         Vulkan::DeviceTest::ValidationPartName);

} // namespace
} // namespace VideoCore
