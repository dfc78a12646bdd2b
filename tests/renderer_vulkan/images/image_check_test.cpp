// Image instructions of guest compute programs (assembled by llvm-mc for
// Bonaire at build time) through the decoder, the translator, the passes,
// the SPIR-V back end and spirv-val to the device: loads of every image kind
// (1D, 2D, 3D, arrays with and without DA, cubes read as arrays, 4-sample
// images, loads with a level), stores (selects, DMASK packing, levels through
// the mip fall-back), atomics, size queries and the explicit-level sample
// forms. Each image record is bound to a device image the test makes from
// its T# and fills with texels that name their place; loads, stores, atomics
// and queries are checked against those texels, samples against GLSL reads
// of the same image with the same sampler (the texture cache's sampler of the
// S#) at the same coordinates. A child run repeats everything under the
// validation layer.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gcn/device_run.h"
#include "host_shaders/image_cube_array_comp.h"
#include "host_shaders/image_cube_comp.h"
#include "host_shaders/image_sample_compare_comp.h"
#include "host_shaders/image_samples_comp.h"
#include "host_shaders/msaa_fill_comp.h"
#include "renderer_vulkan/compute_runner.h"
#include "renderer_vulkan/device_test_support.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/texture_cache/sampler.h"

namespace {

using namespace GcnHarness;
using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using Vulkan::ComputeTest::Binding;
using Vulkan::ComputeTest::ComputeRunner;
using Vulkan::ComputeTest::DeviceImage;
using Vulkan::ComputeTest::HostBuffer;
using Vulkan::ComputeTest::ImageShape;

constexpr u32 kSlotWords = 0x200 / 4;
constexpr u32 kSelectXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;

u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

/// A T# of the given kind (linear aligned, based at 0: the device image the
/// test binds stands for the memory). `depth` is the depth of a 3D image or
/// the layer count of an array; `last_level` the level count less one (the
/// sample count's log2 for a multisampled image).
AmdGpu::Image Sharp(ImageType type, DataFormat data, NumberFormat number, u32 width, u32 height,
                    u32 depth, u32 last_level, u32 selects = kSelectXyzw) {
    AmdGpu::Image sharp{};
    sharp.words[1] = static_cast<u32>(data) << 20 | static_cast<u32>(number) << 26;
    sharp.words[2] = (width - 1) | (height - 1) << 14;
    sharp.words[3] = selects | last_level << 16 | 8u << 20 | static_cast<u32>(type) << 28;
    sharp.words[4] = (depth - 1) | (width - 1) << 13;
    sharp.words[5] = (depth - 1) << 13;
    return sharp;
}

/// The S# words of a clamped sampler, bilinear with linear levels unless
/// `point`.
std::array<u32, 4> SamplerWords(bool point = false, u32 extra_word0 = 0) {
    const u32 filter = point ? 0u : 1u;
    return {2u | 2u << 3 | 2u << 6 | extra_word0, 0xFFFu << 12,
            filter << 20 | filter << 22 | (point ? 1u : 2u) << 26, 0};
}

AmdGpu::Sampler SamplerOfWords(const std::array<u32, 4>& words) {
    AmdGpu::Sampler sharp{};
    sharp.words = words;
    return sharp;
}

/// The word texel (x, y) of layer (or slice) `layer`, level `level`,
/// component `c` holds: every place its own.
u32 Texel(u32 level, u32 layer, u32 x, u32 y, u32 c) {
    return 0x10000000u | level << 24 | layer << 16 | y << 8 | x << 2 | c;
}

class ImageCheck : public Vulkan::DeviceTest::DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const char* path = std::getenv("QM_IMAGE_CHECK_PROGRAMS");
        ASSERT_NE(path, nullptr) << "QM_IMAGE_CHECK_PROGRAMS";
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        ASSERT_FALSE(bytes.empty()) << "the assembled programs at " << path;
        programs.resize((bytes.size() + 3) / 4);
        std::memcpy(programs.data(), bytes.data(), bytes.size());
        runner = std::make_unique<ComputeRunner>(*instance);
        run = std::make_unique<DeviceRun>(*instance);
    }

    void TearDown() override {
        run.reset();
        samplers.clear();
        images.clear();
        runner.reset();
        DeviceFixture::TearDown();
    }

    /// The program of `slot`, `lanes` invocations, with the T# (and S#) in
    /// its user data followed by `extra`, ending with `outputs` stored.
    CorpusProgram Program(u32 slot, u32 lanes, const AmdGpu::Image& sharp,
                          const std::vector<std::string>& outputs,
                          const std::vector<u32>& extra = {},
                          const std::array<u32, 4>* sampler = nullptr) {
        CorpusProgram program;
        program.name = fmt::format("image_check_{}", slot);
        program.hash = 0x1A6E0000u + slot;
        const size_t begin = size_t{slot} * kSlotWords;
        EXPECT_LE(begin + kSlotWords, programs.size()) << "slot " << slot;
        program.code.assign(programs.begin() + static_cast<std::ptrdiff_t>(begin),
                            programs.begin() + static_cast<std::ptrdiff_t>(begin + kSlotWords));
        Header& header = program.header;
        header.stage = "compute";
        header.workgroup = {lanes, 1, 1};
        std::vector<u32> user(sharp.words.begin(), sharp.words.end());
        if (sampler != nullptr) {
            user.insert(user.end(), sampler->begin(), sampler->end());
        } else if (!extra.empty()) {
            user.resize(12);
        }
        user.insert(user.end(), extra.begin(), extra.end());
        for (const u32 word : user) {
            header.user_data.push_back(word);
            header.user_words.push_back(UserWord{word, {}});
        }
        for (const std::string& name : outputs) {
            SinkRegister reg;
            EXPECT_TRUE(SinkRegister::Parse(name, reg)) << name;
            header.outputs.push_back(reg);
        }
        return program;
    }

    /// A device image of the shape, kept for the test.
    DeviceImage& MakeImage(const ImageShape& shape) {
        images.push_back(std::make_unique<DeviceImage>(*instance, *runner, shape));
        return *images.back();
    }

    /// Fills every level and layer of a 32-bit-a-channel image with Texel().
    static void Fill(DeviceImage& image, u32 channels) {
        const ImageShape& shape = image.Shape();
        for (u32 level = 0; level < shape.levels; ++level) {
            const vk::Extent3D e = image.LevelExtent(level);
            for (u32 layer = 0; layer < shape.layers; ++layer) {
                std::vector<u32> words;
                for (u32 z = 0; z < e.depth; ++z) {
                    for (u32 y = 0; y < e.height; ++y) {
                        for (u32 x = 0; x < e.width; ++x) {
                            for (u32 c = 0; c < channels; ++c) {
                                words.push_back(Texel(level, layer + z, x, y, c));
                            }
                        }
                    }
                }
                image.Upload(level, layer, words);
            }
        }
    }

    /// Binds every image record to `image`, viewed as the record needs, and
    /// every sampler record to the texture cache's sampler of its S#.
    ResourceBinder BinderFor(DeviceImage& image) {
        ResourceBinder binder;
        binder.image = [&image](const ImageRecord& record) { return Views(image, record); };
        binder.sampler = [this](u32, const AmdGpu::Sampler& sharp, bool is_depth) {
            return SamplerOf(sharp, is_depth);
        };
        return binder;
    }

    vk::Sampler SamplerOf(const AmdGpu::Sampler& sharp, bool is_depth) {
        samplers.push_back(std::make_unique<VideoCore::Sampler>(*instance, sharp,
                                                                AmdGpu::BorderColorBuffer{}, is_depth,
                                                                0.0f));
        EXPECT_TRUE(samplers.back()->IsSupported());
        return samplers.back()->Handle();
    }

    /// The views of a record: by the T#'s type and the record's array flag
    /// (a cube is read as a 2D array of six layers; an array without DA as
    /// its first layer), one a level in the mip fall-back array, the one
    /// level of a constant-level store, level 0 of any other written image.
    static ImageBinding Views(DeviceImage& image, const ImageRecord& record) {
        const ImageShape& shape = image.Shape();
        vk::ImageViewType type{};
        u32 layers = shape.layers;
        switch (record.sharp.GetType()) {
        case ImageType::Color1D:
            type = vk::ImageViewType::e1D;
            break;
        case ImageType::Color1DArray:
            type = record.is_array ? vk::ImageViewType::e1DArray : vk::ImageViewType::e1D;
            break;
        case ImageType::Color3D:
            type = vk::ImageViewType::e3D;
            break;
        case ImageType::Cube:
            type = vk::ImageViewType::e2DArray;
            break;
        case ImageType::Color2DArray:
        case ImageType::Color2DMsaaArray:
            type = record.is_array ? vk::ImageViewType::e2DArray : vk::ImageViewType::e2D;
            break;
        default:
            type = vk::ImageViewType::e2D;
            break;
        }
        if (type == vk::ImageViewType::e1D || type == vk::ImageViewType::e2D) {
            layers = 1;
        }
        ImageBinding views;
        if (record.mip_fallback == 1) {
            for (u32 level = 0; level < record.fallback_levels; ++level) {
                views.views.push_back(image.View(type, level, 1, 0, layers));
            }
        } else if (record.mip_fallback == 2) {
            views.views.push_back(image.View(type, record.fallback_level, 1, 0, layers));
        } else if (record.is_written) {
            views.views.push_back(image.View(type, 0, 1, 0, layers));
        } else {
            views.views.push_back(image.View(type, 0, shape.levels, 0, layers));
        }
        return views;
    }

    /// Runs the program over `image`; the translation and spirv-val must pass.
    RunResult Run(const CorpusProgram& program, DeviceImage& image) {
        const ResourceBinder binder = BinderFor(image);
        RunResult result = run->Run(program, &binder);
        EXPECT_EQ(result.failure, "") << program.name;
        EXPECT_EQ(result.validation_exit, 0) << program.name << "\n" << result.validation_output;
        return result;
    }

    std::vector<u32> programs;
    std::unique_ptr<ComputeRunner> runner;
    std::unique_ptr<DeviceRun> run;
    std::vector<std::unique_ptr<DeviceImage>> images;
    std::vector<std::unique_ptr<VideoCore::Sampler>> samplers;
};

/// Lane `lane`'s words of a result of `n` outputs.
std::vector<u32> LaneWords(const RunResult& result, u32 lane, u32 n) {
    if (result.words.size() < size_t{lane + 1} * n) {
        return {};
    }
    return {result.words.begin() + lane * n, result.words.begin() + (lane + 1) * n};
}

ImageShape Shape(vk::ImageType type, vk::Format format, u32 texel_bytes, vk::Extent3D extent,
                 u32 levels, u32 layers, vk::ImageUsageFlags usage = vk::ImageUsageFlagBits::eSampled) {
    ImageShape shape;
    shape.type = type;
    shape.format = format;
    shape.texel_bytes = texel_bytes;
    shape.extent = extent;
    shape.levels = levels;
    shape.layers = layers;
    shape.usage = usage;
    return shape;
}

// Loads of every image kind return the texel of the place each lane names:
// the coordinates, layer, slice and level the image kind takes from the
// address registers, an array without DA read as its first layer, a cube as
// a 2D array of its six faces.
TEST_F(ImageCheck, LoadsReadThePlaceTheAddressNames) {
    if (IsSkipped()) {
        return;
    }
    using Place = std::array<u32, 4>;  // level, layer, x, y
    const auto load_3 = [](u32 lane) {
        return Place{0, lane >> 4, lane & 3, (lane >> 2) & 3};
    };
    const struct {
        const char* name;
        u32 slot;
        u32 lanes;
        AmdGpu::Image sharp;
        ImageShape shape;
        std::function<Place(u32)> place;
    } cases[] = {
        {"1D", 0, 16, Sharp(ImageType::Color1D, DataFormat::Format32_32_32_32, NumberFormat::Uint, 16, 1, 1, 0),
         Shape(vk::ImageType::e1D, vk::Format::eR32G32B32A32Uint, 16, {16, 1, 1}, 1, 1),
         [](u32 lane) { return Place{0, 0, lane & 15, 0}; }},
        {"1D array, DA", 1, 64,
         Sharp(ImageType::Color1DArray, DataFormat::Format32_32_32_32, NumberFormat::Uint, 16, 1, 4, 0),
         Shape(vk::ImageType::e1D, vk::Format::eR32G32B32A32Uint, 16, {16, 1, 1}, 1, 4),
         [](u32 lane) { return Place{0, lane >> 4, lane & 15, 0}; }},
        {"1D array without DA", 2, 64,
         Sharp(ImageType::Color1DArray, DataFormat::Format32_32_32_32, NumberFormat::Uint, 16, 1, 4, 0),
         Shape(vk::ImageType::e1D, vk::Format::eR32G32B32A32Uint, 16, {16, 1, 1}, 1, 4),
         [](u32 lane) { return Place{0, 0, lane & 15, 0}; }},
        {"2D", 3, 64, Sharp(ImageType::Color2D, DataFormat::Format32_32_32_32, NumberFormat::Uint, 8, 8, 1, 0),
         Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {8, 8, 1}, 1, 1),
         [](u32 lane) { return Place{0, 0, lane & 7, lane >> 3}; }},
        {"2D array, DA", 4, 64,
         Sharp(ImageType::Color2DArray, DataFormat::Format32_32_32_32, NumberFormat::Uint, 4, 4, 4, 0),
         Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {4, 4, 1}, 1, 4), load_3},
        {"2D array without DA", 5, 64,
         Sharp(ImageType::Color2DArray, DataFormat::Format32_32_32_32, NumberFormat::Uint, 4, 4, 4, 0),
         Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {4, 4, 1}, 1, 4),
         [](u32 lane) { return Place{0, 0, lane & 3, (lane >> 2) & 3}; }},
        {"3D", 6, 64, Sharp(ImageType::Color3D, DataFormat::Format32_32_32_32, NumberFormat::Uint, 4, 4, 4, 0),
         Shape(vk::ImageType::e3D, vk::Format::eR32G32B32A32Uint, 16, {4, 4, 4}, 1, 1), load_3},
        {"cube, faces as layers", 4, 96,
         Sharp(ImageType::Cube, DataFormat::Format32_32_32_32, NumberFormat::Uint, 4, 4, 1, 0),
         Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {4, 4, 1}, 1, 6), load_3},
        {"cube array of two, faces as twelve layers", 4, 192,
         Sharp(ImageType::Cube, DataFormat::Format32_32_32_32, NumberFormat::Uint, 4, 4, 2, 0),
         Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {4, 4, 1}, 1, 12), load_3},
        {"2D with levels", 8, 64,
         Sharp(ImageType::Color2D, DataFormat::Format32_32_32_32, NumberFormat::Uint, 8, 8, 1, 2),
         Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {8, 8, 1}, 3, 1),
         [](u32 lane) { return Place{std::min((lane >> 2) & 3, 2u), 0, lane & 1, (lane >> 1) & 1}; }},
        {"2D array with levels, DA", 9, 64,
         Sharp(ImageType::Color2DArray, DataFormat::Format32_32_32_32, NumberFormat::Uint, 8, 8, 2, 2),
         Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {8, 8, 1}, 3, 2),
         [](u32 lane) {
             return Place{std::min((lane >> 2) & 3, 2u), (lane >> 4) & 1, lane & 1, (lane >> 1) & 1};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        DeviceImage& image = MakeImage(c.shape);
        Fill(image, 4);
        const RunResult result = Run(Program(c.slot, c.lanes, c.sharp, {"v4", "v5", "v6", "v7"}), image);
        ASSERT_EQ(result.words.size(), size_t{c.lanes} * 4);
        for (u32 lane = 0; lane < c.lanes; ++lane) {
            const Place p = c.place(lane);
            const std::vector<u32> want{Texel(p[0], p[1], p[2], p[3], 0), Texel(p[0], p[1], p[2], p[3], 1),
                                        Texel(p[0], p[1], p[2], p[3], 2), Texel(p[0], p[1], p[2], p[3], 3)};
            ASSERT_EQ(LaneWords(result, lane, 4), want) << "lane " << lane;
        }
    }
}

// A 4-sample image: the third address register is the sample.
TEST_F(ImageCheck, MultisampledLoadsReadTheSampleTheAddressNames) {
    if (IsSkipped()) {
        return;
    }
    ImageShape shape = Shape(vk::ImageType::e2D, vk::Format::eR32Uint, 4, {4, 4, 1}, 1, 1,
                             vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage);
    shape.samples = vk::SampleCountFlagBits::e4;
    DeviceImage& image = MakeImage(shape);
    const std::array<Binding, 1> fill{
        Vulkan::ComputeTest::StorageImages(0, {image.View(vk::ImageViewType::e2D)})};
    runner->Dispatch(MSAA_FILL_COMP, fill, Shader::PushData{}, {1, 1, 1});
    const AmdGpu::Image sharp =
        Sharp(ImageType::Color2DMsaa, DataFormat::Format32, NumberFormat::Uint, 4, 4, 1, 2);
    const RunResult result = Run(Program(7, 64, sharp, {"v4"}), image);
    ASSERT_EQ(result.words.size(), 64u);
    for (u32 lane = 0; lane < 64; ++lane) {
        const u32 want = 0xA0000000u | (lane >> 4) << 8 | ((lane >> 2) & 3) << 4 | (lane & 3);
        ASSERT_EQ(result.words[lane], want) << "lane " << lane;
    }
}

// A sample of a multisampled image reads sample 0 of the texel under the
// coordinate: normalized (0.5, 0.5) is texel (4, 4) of the 8 x 8 image, the
// unnormalized (5.7, 3.2) texel (5, 3).
TEST_F(ImageCheck, SamplesOfAMultisampledImageReadSampleZeroOfTheTexel) {
    if (IsSkipped()) {
        return;
    }
    ImageShape shape = Shape(vk::ImageType::e2D, vk::Format::eR32Uint, 4, {8, 8, 1}, 1, 1,
                             vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage);
    shape.samples = vk::SampleCountFlagBits::e4;
    DeviceImage& image = MakeImage(shape);
    const std::array<Binding, 1> fill{
        Vulkan::ComputeTest::StorageImages(0, {image.View(vk::ImageViewType::e2D)})};
    runner->Dispatch(MSAA_FILL_COMP, fill, Shader::PushData{}, {2, 2, 1});
    const AmdGpu::Image sharp =
        Sharp(ImageType::Color2DMsaa, DataFormat::Format32, NumberFormat::Uint, 8, 8, 1, 2);
    const struct {
        const char* name;
        f32 s, t;
        bool unnormalized;
        u32 want;
    } cases[] = {
        {"normalized (0.5, 0.5)", 0.5f, 0.5f, false, 0xA0000044u},
        {"unnormalized (5.7, 3.2)", 5.7f, 3.2f, true, 0xA0000035u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<u32, 4> sampler = SamplerWords(true, c.unnormalized ? 1u << 15 : 0u);
        const RunResult result =
            Run(Program(33, 4, sharp, {"v4"}, {Bits(c.s), Bits(c.t)}, &sampler), image);
        EXPECT_EQ(result.words, std::vector<u32>(4, c.want));
    }
}

/// The 8 x 8 texels of level `level` of a four-channel 32-bit image, as words.
std::vector<u32> Words(DeviceImage& image, u32 level, u32 layer = 0) {
    const std::vector<u8> bytes = image.Download(level, layer);
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// Stores write the channels the T#'s selects name (the first select of a
// channel gives it its value, a channel no select names gets 0), and DMASK
// packs the data registers: 0b0101 stores (v4, 0, v5, 0).
TEST_F(ImageCheck, StoresWriteTheChannelsTheSelectsName) {
    if (IsSkipped()) {
        return;
    }
    constexpr u32 kBgra = 6 | 5 << 3 | 4 << 6 | 7 << 9;
    constexpr u32 kRed001 = 4 | 0 << 3 | 0 << 6 | 1 << 9;
    const struct {
        const char* name;
        u32 slot;
        u32 selects;
        std::function<std::array<u32, 4>(u32)> texel;
    } cases[] = {
        {"identity", 10, kSelectXyzw,
         [](u32 l) { return std::array<u32, 4>{l, l + 0x100, l + 0x200, l + 0x300}; }},
        {"(blue, green, red, alpha)", 10, kBgra,
         [](u32 l) { return std::array<u32, 4>{l + 0x200, l + 0x100, l, l + 0x300}; }},
        {"(red, zero, zero, one)", 10, kRed001,
         [](u32 l) { return std::array<u32, 4>{l, 0, 0, 0}; }},
        {"DMASK 0b0101", 11, kSelectXyzw,
         [](u32 l) { return std::array<u32, 4>{l + 1, 0, l + 2, 0}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        DeviceImage& image =
            MakeImage(Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {8, 8, 1}, 1, 1,
                            vk::ImageUsageFlagBits::eStorage));
        image.Clear(vk::ClearColorValue{std::array<u32, 4>{0xEEEEEEEEu, 0xEEEEEEEEu, 0xEEEEEEEEu, 0xEEEEEEEEu}});
        const AmdGpu::Image sharp = Sharp(ImageType::Color2D, DataFormat::Format32_32_32_32,
                                          NumberFormat::Uint, 8, 8, 1, 0, c.selects);
        const RunResult result = Run(Program(c.slot, 64, sharp, {"v0"}), image);
        ASSERT_EQ(result.failure, "");
        const std::vector<u32> words = Words(image, 0);
        ASSERT_EQ(words.size(), 64u * 4);
        for (u32 lane = 0; lane < 64; ++lane) {
            const std::array<u32, 4> want = c.texel(lane);
            const std::array<u32, 4> got{words[4 * lane], words[4 * lane + 1], words[4 * lane + 2],
                                         words[4 * lane + 3]};
            ASSERT_EQ(got, want) << "texel " << lane % 8 << ", " << lane / 8;
        }
    }
}

// Stores with a level on a device without level access to storage images:
// a level computed at run time binds an array of one view a level and
// reaches the level it names (three runs into one image, levels 0 to 2); a
// constant level binds that level's view alone. The other texels and levels
// keep what they held. (The computed level is the same in every lane: an
// index of the view array that differs between lanes is not dynamically
// uniform, and the device then writes every lane's value to the level of
// one lane.)
TEST_F(ImageCheck, StoresWithALevelReachThatLevelThroughTheMipFallBack) {
    if (IsSkipped()) {
        return;
    }
    const struct {
        const char* name;
        u32 slot;
        u32 lanes;
        std::vector<u32> levels;  ///< s12 of each run
        u32 mode;
        /// The value texel (x, y) of `level` ends with, 0 where nothing wrote.
        std::function<u32(u32 level, u32 x, u32 y)> want;
    } cases[] = {
        {"computed level", 12, 4, {0, 1, 2}, 1,
         [](u32 level, u32 x, u32 y) { return x < 2 && y < 2 ? 4 * level + 2 * y + x + 1 : 0u; }},
        {"constant level 1", 13, 16, {0}, 2,
         [](u32 level, u32 x, u32 y) { return level == 1 ? 4 * y + x + 1 : 0u; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        DeviceImage& image =
            MakeImage(Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {8, 8, 1}, 3, 1,
                            vk::ImageUsageFlagBits::eStorage));
        image.Clear(vk::ClearColorValue{std::array<u32, 4>{0, 0, 0, 0}});
        const AmdGpu::Image sharp =
            Sharp(ImageType::Color2D, DataFormat::Format32_32_32_32, NumberFormat::Uint, 8, 8, 1, 2);
        for (const u32 level : c.levels) {
            const RunResult result = Run(Program(c.slot, c.lanes, sharp, {"v0"}, {level}), image);
            ASSERT_EQ(result.images.size(), 1u);
            EXPECT_EQ(result.images[0].mip_fallback, c.mode);
            if (c.mode == 2) {
                EXPECT_EQ(result.images[0].fallback_level, 1u);
            }
        }
        for (u32 level = 0; level < 3; ++level) {
            const u32 side = 8 >> level;
            const std::vector<u32> words = Words(image, level);
            for (u32 y = 0; y < side; ++y) {
                for (u32 x = 0; x < side; ++x) {
                    for (u32 ch = 0; ch < 4; ++ch) {
                        ASSERT_EQ(words[4 * (y * side + x) + ch], c.want(level, x, y))
                            << "level " << level << " texel " << x << ", " << y << " channel " << ch;
                    }
                }
            }
        }
    }
}

// A store whose level differs between the lanes of one wave (lane & 3 of a
// four-level image): each lane reaches its level's view through a switch
// over the levels, and every level holds exactly the texels of its own
// lanes.
TEST_F(ImageCheck, StoresWithAPerLaneLevelReachEachLanesLevel) {
    if (IsSkipped()) {
        return;
    }
    DeviceImage& image =
        MakeImage(Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {16, 16, 1}, 4, 1,
                        vk::ImageUsageFlagBits::eStorage));
    image.Clear(vk::ClearColorValue{std::array<u32, 4>{0, 0, 0, 0}});
    const AmdGpu::Image sharp =
        Sharp(ImageType::Color2D, DataFormat::Format32_32_32_32, NumberFormat::Uint, 16, 16, 1, 3);
    const RunResult result = Run(Program(37, 16, sharp, {"v0"}, {0}), image);
    ASSERT_EQ(result.failure, "");
    ASSERT_EQ(result.images.size(), 1u);
    EXPECT_EQ(result.images[0].mip_fallback, 1u);
    for (u32 level = 0; level < 4; ++level) {
        const u32 side = 16 >> level;
        const std::vector<u32> words = Words(image, level);
        ASSERT_EQ(words.size(), side * side * 4);
        for (u32 y = 0; y < side; ++y) {
            for (u32 x = 0; x < side; ++x) {
                const u32 want = x < 2 && y < 2 ? level + 4 * x + 8 * y + 1 : 0u;
                for (u32 ch = 0; ch < 4; ++ch) {
                    ASSERT_EQ(words[4 * (y * side + x) + ch], want)
                        << "level " << level << " texel " << x << ", " << y << " channel " << ch;
                }
            }
        }
    }
}

// A load with a level and a store with a level to the same image: the
// load reads through a sampled record that keeps its levels, the store
// writes through the mip fall-back array, and the texels of level 1 end up
// one above what they held (red only), every other texel unchanged.
TEST_F(ImageCheck, LoadAndStoreWithALevelOnOneImage) {
    if (IsSkipped()) {
        return;
    }
    DeviceImage& image = MakeImage(Shape(vk::ImageType::e2D, vk::Format::eR32G32B32A32Uint, 16, {8, 8, 1}, 3, 1,
                                         vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eSampled));
    Fill(image, 4);
    const AmdGpu::Image sharp =
        Sharp(ImageType::Color2D, DataFormat::Format32_32_32_32, NumberFormat::Uint, 8, 8, 1, 2);
    const RunResult result = Run(Program(34, 4, sharp, {"v4"}, {1}), image);
    ASSERT_EQ(result.images.size(), 2u);
    EXPECT_FALSE(result.images[0].is_written);
    EXPECT_EQ(result.images[0].mip_fallback, 0u);
    EXPECT_TRUE(result.images[1].is_written);
    EXPECT_EQ(result.images[1].mip_fallback, 1u);
    for (u32 level = 0; level < 3; ++level) {
        const u32 side = 8 >> level;
        const std::vector<u32> words = Words(image, level);
        for (u32 y = 0; y < side; ++y) {
            for (u32 x = 0; x < side; ++x) {
                for (u32 c = 0; c < 4; ++c) {
                    const bool stored = level == 1 && x < 2 && y < 2 && c == 0;
                    ASSERT_EQ(words[4 * (y * side + x) + c], Texel(level, 0, x, y, c) + (stored ? 1 : 0))
                        << "level " << level << " texel " << x << ", " << y << " channel " << c;
                }
            }
        }
    }
}

// Atomics of 64 lanes on four texels (lane & 3): the texel ends with the
// operation folded over its lanes' data (lane - 32) and its first value;
// without GLC the data register keeps the data.
TEST_F(ImageCheck, AtomicsFoldEveryLanesData) {
    if (IsSkipped()) {
        return;
    }
    const auto first = [](u32 x) { return 0x7FFFFFF0u + x * 9; };  // above and below s32's limit
    const struct {
        const char* name;
        u32 slot;
        std::function<u32(u32, u32)> op;
    } cases[] = {
        {"add", 14, [](u32 a, u32 b) { return a + b; }},
        {"subtract", 36, [](u32 a, u32 b) { return a - b; }},
        {"signed min", 15, [](u32 a, u32 b) { return u32(std::min(s32(a), s32(b))); }},
        {"signed max", 16, [](u32 a, u32 b) { return u32(std::max(s32(a), s32(b))); }},
        {"unsigned min", 17, [](u32 a, u32 b) { return std::min(a, b); }},
        {"unsigned max", 18, [](u32 a, u32 b) { return std::max(a, b); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        DeviceImage& image = MakeImage(Shape(vk::ImageType::e2D, vk::Format::eR32Uint, 4, {4, 1, 1}, 1, 1,
                                             vk::ImageUsageFlagBits::eStorage));
        image.Upload(0, 0, std::vector<u32>{first(0), first(1), first(2), first(3)});
        const AmdGpu::Image sharp = Sharp(ImageType::Color2D, DataFormat::Format32, NumberFormat::Uint, 4, 1, 1, 0);
        const RunResult result = Run(Program(c.slot, 64, sharp, {"v4"}), image);
        ASSERT_EQ(result.words.size(), 64u);
        std::array<u32, 4> want{first(0), first(1), first(2), first(3)};
        for (u32 lane = 0; lane < 64; ++lane) {
            want[lane & 3] = c.op(want[lane & 3], lane - 32);
            EXPECT_EQ(result.words[lane], lane - 32) << "lane " << lane << ": a register without GLC";
        }
        EXPECT_EQ(Words(image, 0), std::vector<u32>(want.begin(), want.end()));
    }
}

// With GLC the old values come back: the sixteen adds of 1 on a texel see
// its first value and the fifteen after it, each once.
TEST_F(ImageCheck, AtomicAddWithGlcReturnsEveryOldValueOnce) {
    if (IsSkipped()) {
        return;
    }
    DeviceImage& image = MakeImage(Shape(vk::ImageType::e2D, vk::Format::eR32Uint, 4, {4, 1, 1}, 1, 1,
                                         vk::ImageUsageFlagBits::eStorage));
    image.Upload(0, 0, std::vector<u32>{100, 200, 300, 400});
    const AmdGpu::Image sharp = Sharp(ImageType::Color2D, DataFormat::Format32, NumberFormat::Uint, 4, 1, 1, 0);
    const RunResult result = Run(Program(19, 64, sharp, {"v4"}), image);
    ASSERT_EQ(result.words.size(), 64u);
    for (u32 x = 0; x < 4; ++x) {
        std::vector<u32> olds;
        for (u32 lane = x; lane < 64; lane += 4) {
            olds.push_back(result.words[lane]);
        }
        std::ranges::sort(olds);
        std::vector<u32> want(16);
        for (u32 i = 0; i < 16; ++i) {
            want[i] = 100 * (x + 1) + i;
        }
        EXPECT_EQ(olds, want) << "texel " << x;
    }
    EXPECT_EQ(Words(image, 0), (std::vector<u32>{116, 216, 316, 416}));
}

// INC and DEC with a limit (7): the increment gives 0 from the limit up,
// else one more; the decrement gives the limit from 0 and from above it,
// else one less. Sixteen lanes on each texel, which start below the limit,
// at 0, at it and above it: each texel's old values (each lane's, in some
// order) and its last value are those of sixteen steps of the definition.
TEST_F(ImageCheck, IncrementAndDecrementWrapAtTheirLimit) {
    if (IsSkipped()) {
        return;
    }
    constexpr u32 kLimit = 7;
    const std::array<u32, 4> first{5, 0, kLimit, 20};
    const struct {
        const char* name;
        u32 slot;
        bool increment;
    } cases[] = {{"increment", 38, true}, {"decrement", 39, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        DeviceImage& image = MakeImage(Shape(vk::ImageType::e2D, vk::Format::eR32Uint, 4, {4, 1, 1}, 1, 1,
                                             vk::ImageUsageFlagBits::eStorage));
        image.Upload(0, 0, std::vector<u32>(first.begin(), first.end()));
        const AmdGpu::Image sharp = Sharp(ImageType::Color2D, DataFormat::Format32, NumberFormat::Uint, 4, 1, 1, 0);
        const RunResult result = Run(Program(c.slot, 64, sharp, {"v4"}, {kLimit}), image);
        ASSERT_EQ(result.words.size(), 64u);
        std::vector<u32> last;
        for (u32 x = 0; x < 4; ++x) {
            std::vector<u32> olds;
            for (u32 lane = x; lane < 64; lane += 4) {
                olds.push_back(result.words[lane]);
            }
            std::vector<u32> want;
            u32 value = first[x];
            for (u32 step = 0; step < 16; ++step) {
                want.push_back(value);
                if (c.increment) {
                    value = value >= kLimit ? 0 : value + 1;
                } else {
                    value = value == 0 || value > kLimit ? kLimit : value - 1;
                }
            }
            last.push_back(value);
            std::ranges::sort(olds);
            std::ranges::sort(want);
            EXPECT_EQ(olds, want) << "texel " << x;
        }
        EXPECT_EQ(Words(image, 0), last);
    }
}

// CMPSWAP stores where the compare value matches (the even lanes) and
// returns the old value everywhere; SWAP on an array with DA reaches the
// layer of the third address register (layer 2) and no other.
TEST_F(ImageCheck, CompareSwapAndSwapOnAnArrayLayer) {
    if (IsSkipped()) {
        return;
    }
    {
        SCOPED_TRACE("CMPSWAP");
        DeviceImage& image = MakeImage(Shape(vk::ImageType::e2D, vk::Format::eR32Uint, 4, {4, 1, 1}, 1, 1,
                                             vk::ImageUsageFlagBits::eStorage));
        image.Upload(0, 0, std::vector<u32>{1000, 1001, 1002, 1003});
        const AmdGpu::Image sharp =
            Sharp(ImageType::Color2D, DataFormat::Format32, NumberFormat::Uint, 4, 1, 1, 0);
        const RunResult result = Run(Program(20, 4, sharp, {"v4"}, {1000}), image);
        EXPECT_EQ(result.words, (std::vector<u32>{1000, 1001, 1002, 1003}));
        EXPECT_EQ(Words(image, 0), (std::vector<u32>{100, 1001, 102, 1003}));
    }
    {
        SCOPED_TRACE("SWAP, layer 2");
        DeviceImage& image = MakeImage(Shape(vk::ImageType::e2D, vk::Format::eR32Uint, 4, {4, 1, 1}, 1, 4,
                                             vk::ImageUsageFlagBits::eStorage));
        for (u32 layer = 0; layer < 4; ++layer) {
            image.Upload(0, layer, std::vector<u32>{2000 + 16 * layer, 2001 + 16 * layer, 2002 + 16 * layer,
                                                   2003 + 16 * layer});
        }
        const AmdGpu::Image sharp =
            Sharp(ImageType::Color2DArray, DataFormat::Format32, NumberFormat::Uint, 4, 1, 4, 0);
        const RunResult result = Run(Program(21, 4, sharp, {"v4"}), image);
        EXPECT_EQ(result.words, (std::vector<u32>{2032, 2033, 2034, 2035}));
        for (u32 layer = 0; layer < 4; ++layer) {
            const std::vector<u32> want =
                layer == 2 ? std::vector<u32>{100, 101, 102, 103}
                           : std::vector<u32>{2000 + 16 * layer, 2001 + 16 * layer, 2002 + 16 * layer,
                                              2003 + 16 * layer};
            EXPECT_EQ(Words(image, 0, layer), want) << "layer " << layer;
        }
    }
}

// Float min and max of (lane - 32) / 4 over the sixteen lanes of a texel.
TEST_F(ImageCheck, FloatAtomicsFoldEveryLanesData) {
    if (IsSkipped()) {
        return;
    }
    const struct {
        const char* name;
        u32 slot;
        bool max;
    } cases[] = {{"min", 22, false}, {"max", 23, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        DeviceImage& image = MakeImage(Shape(vk::ImageType::e2D, vk::Format::eR32Sfloat, 4, {4, 1, 1}, 1, 1,
                                             vk::ImageUsageFlagBits::eStorage));
        image.Upload(0, 0, std::vector<f32>{0.1f, -0.1f, 100.0f, -100.0f});
        const AmdGpu::Image sharp = Sharp(ImageType::Color2D, DataFormat::Format32, NumberFormat::Float, 4, 1, 1, 0);
        const RunResult result = Run(Program(c.slot, 64, sharp, {"v4"}), image);
        std::array<f32, 4> want{0.1f, -0.1f, 100.0f, -100.0f};
        for (u32 lane = 0; lane < 64; ++lane) {
            const f32 data = static_cast<f32>(static_cast<s32>(lane) - 32) * 0.25f;
            want[lane & 3] = c.max ? std::max(want[lane & 3], data) : std::min(want[lane & 3], data);
        }
        const std::vector<u32> words = Words(image, 0);
        for (u32 x = 0; x < 4; ++x) {
            EXPECT_EQ(std::bit_cast<f32>(words[x]), want[x]) << "texel " << x;
        }
    }
}

// IMAGE_GET_RESINFO: width, height, depth or layers (0 where the kind has
// none) and the level count at each level; DMASK 0b1000 writes the level
// count alone to the first register. The level is the same in every lane
// (the device answers a lane-varying level with the first lane's).
TEST_F(ImageCheck, SizeQueriesGiveTheSizeAtEachLevelAndTheLevelCount) {
    if (IsSkipped()) {
        return;
    }
    const struct {
        const char* name;
        AmdGpu::Image sharp;
        ImageShape shape;
        std::function<std::array<u32, 4>(u32 level)> want;
    } cases[] = {
        {"2D, four levels", Sharp(ImageType::Color2D, DataFormat::Format32, NumberFormat::Uint, 8, 16, 1, 3),
         Shape(vk::ImageType::e2D, vk::Format::eR32Uint, 4, {8, 16, 1}, 4, 1),
         [](u32 l) { return std::array<u32, 4>{8u >> l, 16u >> l, 0, 4}; }},
        {"1D, four levels", Sharp(ImageType::Color1D, DataFormat::Format32, NumberFormat::Uint, 16, 1, 1, 3),
         Shape(vk::ImageType::e1D, vk::Format::eR32Uint, 4, {16, 1, 1}, 4, 1),
         [](u32 l) { return std::array<u32, 4>{16u >> l, 0, 0, 4}; }},
        {"3D, four levels", Sharp(ImageType::Color3D, DataFormat::Format32, NumberFormat::Uint, 8, 8, 8, 3),
         Shape(vk::ImageType::e3D, vk::Format::eR32Uint, 4, {8, 8, 8}, 4, 1),
         [](u32 l) { return std::array<u32, 4>{8u >> l, 8u >> l, 8u >> l, 4}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        DeviceImage& image = MakeImage(c.shape);
        for (u32 level = 0; level < 4; ++level) {
            const RunResult result =
                Run(Program(24, 4, c.sharp, {"v4", "v5", "v6", "v7", "v8"}, {level}), image);
            ASSERT_EQ(result.words.size(), 4u * 5);
            const std::array<u32, 4> want = c.want(level);
            EXPECT_EQ(LaneWords(result, 3, 5), (std::vector<u32>{want[0], want[1], want[2], want[3], want[3]}))
                << "level " << level;
        }
    }
}

/// The 8 x 8 RGBA8 texels of an image of four levels, every one different.
u32 ColourTexel(u32 level, u32 x, u32 y) {
    return (0x10 + 0x1D * x + 0x40 * level) % 256 | ((0xF0 - 0x1B * y) % 256) << 8 |
           ((0x20 + 0x13 * x + 0x0B * y + 0x50 * level) % 256) << 16 | ((0xFF - 0x07 * (x + 8 * y)) % 256) << 24;
}

// The explicit-level sample forms equal the GLSL reads of the same image
// with the same sampler: L at levels -0.25 to 1.25, LZ, D with derivatives
// of a quarter (level 1), L with the offsets 0x3F3F (-1, -1), and LZ at the
// unnormalized (16, 8) of a 64 x 32 image (the GLSL read at (0.25, 0.25)).
TEST_F(ImageCheck, SampleFormsEqualTheGlslReads) {
    if (IsSkipped()) {
        return;
    }
    const struct {
        const char* name;
        u32 slot;
        u32 mode;
        bool unnormalized;
    } cases[] = {
        {"IMAGE_SAMPLE_L", 25, 0, false},
        {"IMAGE_SAMPLE_LZ", 26, 1, false},
        {"IMAGE_SAMPLE_D", 27, 2, false},
        {"IMAGE_SAMPLE_L_O, offsets 0x3F3F", 28, 3, false},
        {"IMAGE_SAMPLE_LZ, unnormalized (16, 8)", 30, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        const u32 width = c.unnormalized ? 64 : 8;
        const u32 height = c.unnormalized ? 32 : 8;
        const u32 levels = c.unnormalized ? 1 : 4;
        DeviceImage& image = MakeImage(
            Shape(vk::ImageType::e2D, vk::Format::eR8G8B8A8Unorm, 4, {width, height, 1}, levels, 1));
        for (u32 level = 0; level < levels; ++level) {
            std::vector<u32> texels;
            for (u32 y = 0; y < std::max(height >> level, 1u); ++y) {
                for (u32 x = 0; x < std::max(width >> level, 1u); ++x) {
                    texels.push_back(ColourTexel(level, x % 8, (y + x / 8) % 8));
                }
            }
            image.Upload(level, 0, texels);
        }
        const std::array<u32, 4> sampler = SamplerWords(false, c.unnormalized ? 1u << 15 : 0u);
        const AmdGpu::Image sharp = Sharp(ImageType::Color2D, DataFormat::Format8_8_8_8, NumberFormat::Unorm,
                                          width, height, 1, levels - 1);
        const std::vector<u32> extra = c.unnormalized ? std::vector<u32>{Bits(16.0f), Bits(8.0f)}
                                                      : std::vector<u32>{Bits(0.0f), Bits(0.25f)};
        const RunResult result =
            Run(Program(c.slot, 64, sharp, {"v4", "v5", "v6", "v7"}, extra, &sampler), image);
        ASSERT_EQ(result.words.size(), 64u * 4);

        // The reference, with the sampler of the same S# (normalized).
        const AmdGpu::Sampler reference_sharp = SamplerOfWords(SamplerWords());
        HostBuffer out{*instance, 64 * 16};
        const std::array<Binding, 3> bindings{
            Vulkan::ComputeTest::SampledImages(0, {image.View(vk::ImageViewType::e2D, 0, levels)}),
            Vulkan::ComputeTest::SamplerBinding(1, SamplerOf(reference_sharp, false)),
            Vulkan::ComputeTest::StorageBuffer(2, out)};
        Shader::PushData push{};
        const std::array<u32, 4> push_words{c.mode, Bits(0.25f), Bits(16.0f / 64.0f), Bits(8.0f / 32.0f)};
        std::memcpy(static_cast<void*>(&push), push_words.data(), sizeof(push_words));
        runner->Dispatch(IMAGE_SAMPLES_COMP, bindings, push, {1, 1, 1});
        const std::span<const f32> want = out.As<f32>();
        // Every lane reads one place at the unnormalized coordinate.
        ASSERT_TRUE(c.unnormalized || want[0] != want[4 * 63]) << "a reference that varies";
        ASSERT_NE(want[0], 0.0f) << "a reference that reads texels";
        for (u32 i = 0; i < 64 * 4; ++i) {
            ASSERT_NEAR(std::bit_cast<f32>(result.words[i]), want[i], 1e-6f)
                << "lane " << i / 4 << " channel " << i % 4;
        }
    }
}

// The depth-compare forms equal GLSL's comparisons of the same depth image
// with the same sampler: C_LZ, and C_D_O with the offsets 0x3F3F (-1, -1)
// and derivatives of a quarter (the reference, the derivatives and the
// coordinate behind the offsets in the registers the form reads); the
// result goes to x, y and z, and w is 1.0.
TEST_F(ImageCheck, DepthCompareSamplesEqualTheGlslComparisons) {
    if (IsSkipped()) {
        return;
    }
    const struct {
        const char* name;
        u32 slot;
        u32 mode;
    } cases[] = {
        {"IMAGE_SAMPLE_C_LZ", 29, 0},
        {"IMAGE_SAMPLE_C_D_O", 31, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        DeviceImage& image =
            MakeImage(Shape(vk::ImageType::e2D, vk::Format::eD32Sfloat, 4, {8, 8, 1}, 1, 1));
        std::vector<f32> depths;
        for (u32 y = 0; y < 8; ++y) {
            for (u32 x = 0; x < 8; ++x) {
                depths.push_back(static_cast<f32>((x * 5 + y * 3) % 8) / 8.0f);
            }
        }
        image.Upload(0, 0, depths);
        // LESS: the texel passes when the reference is below it.
        const std::array<u32, 4> sampler = SamplerWords(false, 1u << 12);
        const AmdGpu::Image sharp =
            Sharp(ImageType::Color2D, DataFormat::Format32, NumberFormat::Float, 8, 8, 1, 0);
        const RunResult result = Run(
            Program(c.slot, 64, sharp, {"v4", "v5", "v6", "v7"}, {Bits(0.45f), Bits(0.25f)}, &sampler),
            image);
        ASSERT_EQ(result.words.size(), 64u * 4);

        HostBuffer out{*instance, 64 * 4};
        const std::array<Binding, 3> bindings{
            Vulkan::ComputeTest::SampledImages(0, {image.View(vk::ImageViewType::e2D)}),
            Vulkan::ComputeTest::SamplerBinding(1, SamplerOf(SamplerOfWords(sampler), true)),
            Vulkan::ComputeTest::StorageBuffer(2, out)};
        Shader::PushData push{};
        const std::array<u32, 3> push_words{Bits(0.45f), c.mode, Bits(0.25f)};
        std::memcpy(static_cast<void*>(&push), push_words.data(), sizeof(push_words));
        runner->Dispatch(IMAGE_SAMPLE_COMPARE_COMP, bindings, push, {1, 1, 1});
        const std::span<const f32> want = out.As<f32>();
        bool varies = false;
        for (u32 lane = 0; lane < 64; ++lane) {
            varies |= want[lane] != want[0];
            for (u32 ch = 0; ch < 3; ++ch) {
                ASSERT_NEAR(std::bit_cast<f32>(result.words[4 * lane + ch]), want[lane], 1e-6f)
                    << "lane " << lane << " channel " << ch;
            }
            ASSERT_EQ(std::bit_cast<f32>(result.words[4 * lane + 3]), 1.0f) << "lane " << lane;
        }
        EXPECT_TRUE(varies) << "a reference that varies";
    }
}

// A cube addressed the way compiled shaders address it (V_CUBEMA, V_CUBESC,
// V_CUBETC and V_CUBEID to face coordinates in 1.0 to 2.0 and the face id,
// plus 8 * the cube in an array) and read as a 2D array of its faces equals
// GLSL's cube sampling of the same direction, over directions on every face
// (point sampling, so the seams' filtering plays no part): a cube against
// samplerCube, a cube array of two (layer 6 * cube + face) against
// samplerCubeArray.
TEST_F(ImageCheck, CubeFaceAddressedThroughTheCubeInstructionsEqualsGlslCubeSampling) {
    if (IsSkipped()) {
        return;
    }
    const struct {
        const char* name;
        u32 slot;
        u32 cubes;
        std::span<const u32> reference;
    } cases[] = {
        {"cube", 32, 1, IMAGE_CUBE_COMP},
        {"cube array of two", 35, 2, IMAGE_CUBE_ARRAY_COMP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        const u32 layers = 6 * c.cubes;
        const u32 lanes = 64 * c.cubes;
        ImageShape shape = Shape(vk::ImageType::e2D, vk::Format::eR8G8B8A8Unorm, 4, {8, 8, 1}, 1, layers);
        shape.flags = vk::ImageCreateFlagBits::eCubeCompatible;
        DeviceImage& image = MakeImage(shape);
        for (u32 layer = 0; layer < layers; ++layer) {
            std::vector<u32> texels;
            for (u32 y = 0; y < 8; ++y) {
                for (u32 x = 0; x < 8; ++x) {
                    texels.push_back(ColourTexel(layer, x, y));
                }
            }
            image.Upload(0, layer, texels);
        }
        const std::array<u32, 4> sampler = SamplerWords(true);
        const AmdGpu::Image sharp =
            Sharp(ImageType::Cube, DataFormat::Format8_8_8_8, NumberFormat::Unorm, 8, 8, c.cubes, 0);
        const RunResult result =
            Run(Program(c.slot, lanes, sharp, {"v4", "v5", "v6", "v7", "v12"}, {}, &sampler), image);
        ASSERT_EQ(result.words.size(), size_t{lanes} * 5);

        HostBuffer out{*instance, lanes * 16};
        const vk::ImageViewType cube_view =
            c.cubes == 1 ? vk::ImageViewType::eCube : vk::ImageViewType::eCubeArray;
        const std::array<Binding, 3> bindings{
            Vulkan::ComputeTest::SampledImages(0, {image.View(cube_view, 0, 1, 0, layers)}),
            Vulkan::ComputeTest::SamplerBinding(1, SamplerOf(SamplerOfWords(sampler), false)),
            Vulkan::ComputeTest::StorageBuffer(2, out)};
        runner->Dispatch(c.reference, bindings, Shader::PushData{}, {1, 1, 1});
        const std::span<const f32> want = out.As<f32>();
        std::vector<bool> layers_read(layers);
        for (u32 lane = 0; lane < lanes; ++lane) {
            // The third address register: 8 * cube + face.
            const f32 z = std::bit_cast<f32>(result.words[5 * lane + 4]);
            const u32 cube = lane >> 6;
            ASSERT_TRUE(z >= 8.0f * cube && z <= 8.0f * cube + 5.0f) << "lane " << lane << ": z " << z;
            layers_read[6 * cube + static_cast<u32>(z - 8.0f * cube)] = true;
            for (u32 ch = 0; ch < 4; ++ch) {
                ASSERT_EQ(std::bit_cast<f32>(result.words[5 * lane + ch]), want[4 * lane + ch])
                    << "lane " << lane << " channel " << ch << " (z " << z << ")";
            }
        }
        EXPECT_EQ(layers_read, std::vector<bool>(layers, true)) << "directions on every face of every cube";
    }
}

// Everything again in a child under the validation layer: not one message.
TEST(ImageCheckValidation, RunsCleanUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    if (std::getenv("QM_VK_VALIDATION") != nullptr) {
        GTEST_SKIP() << "already the child run";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("ImageCheck.*", 16);
}

} // namespace
