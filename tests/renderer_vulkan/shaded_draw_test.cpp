// Shaded draws through the whole road: guest vertex and pixel programs
// (assembled by llvm-mc at build time) in mapped guest memory, the state of a
// frame set by PM4 register packets, and the draw run by the command
// processor's own thread through the rasterizer's binding: a vertex buffer
// read by a fetch shader, an index buffer with an index offset, a sampled
// 4x4 texture and a constant buffer. The picture is read back from the GPU.

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/disabled_optimizations.h"
#include "common/qm_stats.h"
#include "platform/thread.h"
#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/rasterizer_fixture.h"
#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "support/pm4_builder.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_prep.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/texture_cache/texture_cache.h"
#include "support/test_time.h"

namespace {

namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;

constexpr u64 kGuestSize = 8ull << 20;

// Offsets of the programs in shaded/programs.s.
constexpr u64 kVsTextured = 0x000;
constexpr u64 kPsTextured = 0x100;
constexpr u64 kFetchTextured = 0x200;
constexpr u64 kPsConstant = 0x300;
constexpr u64 kCsClear = 0x400;
constexpr u64 kCsCopy = 0x500;
constexpr u64 kPsConstantTurned = 0x600;

// Guest memory of one frame.
constexpr u64 kPrograms = 0x0000;
constexpr u64 kTarget = 0x10000;
constexpr u64 kTable = 0x20000;
constexpr u64 kVertices = 0x21000;
constexpr u64 kIndices = 0x22000;
constexpr u64 kTexture = 0x23000;
constexpr u64 kConstants = 0x24000;
constexpr u64 kLabel = 0x30000;
constexpr u64 kCommands = 0x40000;
constexpr u64 kHold = 0x30100;
constexpr u64 kHoldCommands = 0x50000;

constexpr u32 kSize = 64;  // the target is kSize x kSize

u32 F(float value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

/// A V# of `records` records of `stride` bytes, float data of `dfmt` with
/// the destination selects of word 3.
std::array<u32, 4> BufferSharp(u64 address, u32 stride, u32 records, u32 dfmt, u32 selects) {
    return {static_cast<u32>(address), static_cast<u32>(address >> 32) | stride << 16, records,
            selects | 7u << 12 | dfmt << 15};
}

// A compute dispatch of `groups` 64-wide groups of `program` with eight
// user-data registers, holding the buffers `first` and `second`: the form
// of the game's image clears and copies.
void SetTwoBufferDispatch(AmdGpu::ComputeProgram& cs, u64 program, u32 groups,
                          const std::array<u32, 4>& first, const std::array<u32, 4>& second) {
    cs.regs = {};
    cs.regs[0] = 1;
    cs.regs[1] = groups;
    cs.regs[2] = 1;
    cs.regs[3] = 1;
    cs.regs[7] = 64;
    cs.regs[8] = 1;
    cs.regs[9] = 1;
    cs.regs[12] = static_cast<u32>(program >> 8);
    cs.regs[13] = static_cast<u32>(program >> 40);
    cs.regs[19] = 8 << 1;  // eight user-data registers
    std::copy(first.begin(), first.end(), &cs.regs[64]);
    std::copy(second.begin(), second.end(), &cs.regs[68]);
}

constexpr u32 kSelectXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
constexpr u32 kSelectXy01 = 4 | 5 << 3 | 0 << 6 | 1 << 9;

/// A T# of a 4x4 linear 8_8_8_8 unorm image whose rows are 64 texels apart.
std::array<u32, 8> TextureSharp(u64 address) {
    return {static_cast<u32>(address >> 8),
            static_cast<u32>(address >> 40) | 10u << 20 | 0u << 26,
            3u | 3u << 14,
            kSelectXyzw | 0u << 12 | 0u << 16 | 8u << 20 | 9u << 28,
            63u << 13,
            0,
            0,
            0};
}

/// A T# of a width x height linear 8_8_8_8 unorm image of one level, pitch = width.
std::array<u32, 8> TextureSharpSized(u64 address, u32 width, u32 height) {
    return {static_cast<u32>(address >> 8),
            static_cast<u32>(address >> 40) | 10u << 20,
            (width - 1) | (height - 1) << 14,
            kSelectXyzw | 8u << 20 | 9u << 28,
            (width - 1) << 13,
            0,
            0,
            0};
}

/// The texture cache's description of the image and view of a T#.
VideoCore::TextureCache::ImageDesc ImageDescOf(const std::array<u32, 8>& sharp) {
    VideoCore::TextureCache::ImageDesc desc;
    Shader::ImageResource resource;
    AmdGpu::Image tsharp;
    std::copy(sharp.begin(), sharp.end(), tsharp.words.begin());
    desc.info = VideoCore::ImageInfo(tsharp, resource);
    desc.view_info = VideoCore::ImageViewInfo(tsharp, resource);
    return desc;
}

/// The texel (x, y) of the test texture: red and blue by column and row.
u32 Texel(u32 x, u32 y) {
    return (0x20 + 0x40 * x) | 0x80u << 8 | (0x20 + 0x40 * y) << 16 | 0xFFu << 24;
}

class ShadedDraw : public Vulkan::DeviceTest::RasterizerFixture {
protected:
    ShadedDraw() : RasterizerFixture(kGuestSize, true) {}

    void SetUp() override {
        RasterizerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const char* path = std::getenv("QM_SHADED_PROGRAMS");
        std::ifstream in(path ? path : "programs.bin", std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        ASSERT_FALSE(bytes.empty()) << "the assembled programs";
        std::memcpy(Guest(kPrograms), bytes.data(), bytes.size());
    }

    u8* Guest(u64 offset) const { return reinterpret_cast<u8*>(base + offset); }

    /// The six user clip planes, x y z w each, as the frame sets them.
    std::vector<u32> user_clip_planes = std::vector<u32>(24, 0);
    u64 At(u64 offset) const { return base + offset; }
    u32 Word(u64 offset) const {
        u32 value;
        std::memcpy(&value, Guest(offset), 4);
        return value;
    }
    template <typename T>
    void Put(u64 offset, const T& data) {
        std::memcpy(Guest(offset), std::data(data), std::size(data) * sizeof(data[0]));
    }

    /// The dispatch of the compute registers on the command processor's
    /// thread, as the game's dispatches come, waited for through the draw
    /// pipe when there is one.
    void DispatchAndWait() {
        OnCommandProcessor([&] {
            rasterizer->DispatchDirect();
            rasterizer->Finish();
        });
    }

    /// The quad over the whole target with texture coordinates from (0, 0)
    /// at the top left to (1, 1) at the bottom right, the texture and the
    /// constants (1, 0.5, 1, 1).
    void PutScene() {
        const std::array<float, 24> vertices{
            -1.0f, 1.0f,  0.0f, 1.0f, 0.0f, 0.0f,  // top left
            1.0f,  1.0f,  0.0f, 1.0f, 1.0f, 0.0f,  // top right
            -1.0f, -1.0f, 0.0f, 1.0f, 0.0f, 1.0f,  // bottom left
            1.0f,  -1.0f, 0.0f, 1.0f, 1.0f, 1.0f,  // bottom right
        };
        Put(kVertices, vertices);
        // Three indices the index offset skips, then the two triangles.
        const std::array<u16, 10> indices{3, 3, 3, 0, 1, 2, 2, 1, 3, 0};
        Put(kIndices, indices);
        std::memset(Guest(kTexture), 0, 4 * 256);
        for (u32 y = 0; y < 4; ++y) {
            for (u32 x = 0; x < 4; ++x) {
                const u32 texel = Texel(x, y);
                std::memcpy(Guest(kTexture + 256 * y + 4 * x), &texel, 4);
            }
        }
        const std::array<float, 4> constants{1.0f, 0.5f, 1.0f, 1.0f};
        Put(kConstants, constants);
        std::array<u32, 8> table{};
        const auto position = BufferSharp(At(kVertices), 24, 4, 14, kSelectXyzw);
        const auto uv = BufferSharp(At(kVertices + 16), 24, 4, 11, kSelectXy01);
        std::copy(position.begin(), position.end(), table.begin());
        std::copy(uv.begin(), uv.end(), table.begin() + 4);
        Put(kTable, table);
    }

    /// The frame's state and its draw of 6 indices from index 3 on.
    Pm4::Stream Frame(u64 ps_program, const std::vector<u32>& ps_user_data, u32 clip_cntl = 0,
                      u32 vte_cntl = 0x43F, u32 draws = 1, const std::vector<u32>& tail = {}) {
        Pm4::Stream stream;
        const u64 vs = At(kPrograms + kVsTextured);
        const u64 ps = At(kPrograms + ps_program);
        const u64 fetch = At(kPrograms + kFetchTextured);
        const u64 table = At(kTable);
        const u64 indices = At(kIndices);
        stream.Packet(Op::ClearState, {0})
            // The vertex program: user data 2-3 the V# table, 4-5 the fetch shader.
            .SetSh(0x2C48, {static_cast<u32>(vs >> 8), static_cast<u32>(vs >> 40), 0, 6u << 1})
            .SetSh(0x2C4C, {0, 0, static_cast<u32>(table), static_cast<u32>(table >> 32),
                            static_cast<u32>(fetch), static_cast<u32>(fetch >> 32)})
            .SetSh(0x2C08, {static_cast<u32>(ps >> 8), static_cast<u32>(ps >> 40), 0,
                            static_cast<u32>(ps_user_data.size()) << 1});
        std::vector<u32> user_data = ps_user_data;
        for (u32 i = 0; i < user_data.size(); ++i) {
            stream.SetSh(0x2C0C + i, {user_data[i]});
        }
        for (u32 i = 0; i < user_clip_planes.size(); ++i) {
            stream.SetContext(0xA16F + i, {user_clip_planes[i]});  // PA_CL_UCP_0_X on
        }
        stream.SetContext(0xA202, {1u << 4 | 0xCCu << 16})  // CB_COLOR_CONTROL: normal, copy
            .SetContext(0xA08E, {0xF, 0xF})                  // target and shader masks
            .SetContext(0xA318, {static_cast<u32>(At(kTarget) >> 8), kSize / 8 - 1,
                                 kSize * kSize / 64 - 1, 0, 0xAu << 2, 0, 0, 0, 0, 0, 0, 0, 0})
            .Raw({0xC0001000u, kSize | kSize << 16})  // the extent hint: kSize x kSize
            .SetContext(0xA1C5, {9})                  // SPI_SHADER_COL_FORMAT: 32_ABGR
            .SetContext(0xA1C3, {4})                  // SPI_SHADER_POS_FORMAT: four components
            .SetContext(0xA1B1, {0})                  // SPI_VS_OUT_CONFIG: one parameter
            .SetContext(0xA191, {0})                  // SPI_PS_INPUT_CNTL_0: parameter 0
            .SetContext(0xA1B3, {2, 2})               // SPI_PS_INPUT_ENA/ADDR: perspective centre
            .SetContext(0xA1B6, {1})                  // SPI_PS_IN_CONTROL: one interpolant
            .SetContext(0xA204, {clip_cntl, 0, vte_cntl})  // clip, mode, VTE
            .SetContext(0xA10F, {F(32.0f), F(32.0f), F(-32.0f), F(32.0f), F(1.0f), F(0.0f)})
            .SetContext(0xA0B4, {F(0.0f), F(1.0f)})
            .SetContext(0xA00C, {0, kSize | kSize << 16})
            .SetContext(0xA080, {0, 1u << 31, kSize | kSize << 16})
            .SetContext(0xA090, {1u << 31, kSize | kSize << 16})
            .SetContext(0xA094, {1u << 31, kSize | kSize << 16})
            .SetUconfig(0xC242, {4})  // triangle list
            .Packet(Op::IndexType, {0})
            .Packet(Op::IndexBase, {static_cast<u32>(indices), static_cast<u32>(indices >> 32)});
        for (u32 i = 0; i < draws; ++i) {
            stream.Packet(Op::DrawIndexOffset2, {10, 3, 6, 0});
        }
        if (!tail.empty()) {
            stream.Raw(tail);
        }
        stream.Eop(At(kLabel), 1, 0, 0x600D);
        return stream;
    }

    /// Runs the stream from guest memory on the command processor's thread
    /// up to its label, then waits for the GPU.
    void Run(const Pm4::Stream& stream) {
        std::memset(Guest(kLabel), 0, 4);
        const u64 frames = liverpool->FramesDone();
        Submit(stream, kCommands);
        liverpool->SubmitDone();
        WaitForFrame(frames);
    }

    /// Copies the stream to guest memory at the offset and submits it.
    void Submit(const Pm4::Stream& stream, u64 offset) {
        const std::vector<u32> dcb = stream.Dwords();
        std::memcpy(Guest(offset), dcb.data(), dcb.size() * 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(Guest(offset)), dcb.size()}, {});
    }

    /// Waits for the end-of-pipe label and for the command processor to
    /// close the frame (it records the frame's housekeeping after the label),
    /// then for the GPU.
    void WaitForFrame(u64 frames_before) {
        const auto deadline = QmTest::GiveUpTime();
        while ((Word(kLabel) != 0x600D || liverpool->FramesDone() == frames_before) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(Word(kLabel), 0x600Du) << "the end-of-pipe label";
        ASSERT_NE(liverpool->FramesDone(), frames_before) << "the frame end";
        liverpool->SendCommand<true>([&] { rasterizer->Finish(); });
    }

    /// The scenario's expected pixels at the corners and the centre.
    void ExpectScenarioPicture() {
        const std::vector<u8> picture = Picture();
        const auto expected = [](u32 tx, u32 ty) {
            return (Texel(tx, ty) & 0xFFFF00FFu) | 0x40u << 8;  // green halved
        };
        EXPECT_EQ(Pixel(picture, 0, 0), expected(0, 0)) << "top left";
        EXPECT_EQ(Pixel(picture, kSize - 1, 0), expected(3, 0)) << "top right";
        EXPECT_EQ(Pixel(picture, 0, kSize - 1), expected(0, 3)) << "bottom left";
        EXPECT_EQ(Pixel(picture, kSize - 1, kSize - 1), expected(3, 3)) << "bottom right";
        EXPECT_EQ(Pixel(picture, kSize / 2 + 1, kSize / 2 + 1), expected(2, 2)) << "centre";
    }

    /// Runs the scenario's frame behind a submission that waits for a word
    /// in guest memory, so that draw preparation finishes the frame's
    /// submission before the command processor reaches it; `before_release`
    /// runs once it is prepared.
    template <typename F>
    void RunPrepared(const Pm4::Stream& frame, F&& before_release) {
        Vulkan::DrawPreparation& preparation = rasterizer->GetPreparation();
        std::memset(Guest(kLabel), 0, 4);
        std::memset(Guest(kHold), 0, 4);
        const u64 frames = liverpool->FramesDone();
        Pm4::Stream hold;
        hold.WaitMemory(At(kHold), 3, 1);
        Submit(hold, kHoldCommands);
        // The hold runs (or waits) before the frame's submission is queued.
        const auto deadline = QmTest::GiveUpTime();
        bool started = false;
        while (!started && std::chrono::steady_clock::now() < deadline) {
            liverpool->SendCommand<true>([&] { started = preparation.Current() != nullptr; });
        }
        ASSERT_TRUE(started) << "the holding submission runs";
        Submit(frame, kCommands);
        liverpool->SubmitDone();
        std::shared_ptr<Vulkan::PreparedSubmission> queued;
        liverpool->SendCommand<true>([&] {
            const auto current = preparation.Current();
            queued = current ? preparation.Queued(current->sequence + 1) : nullptr;
        });
        ASSERT_TRUE(queued) << "the frame's submission is queued for preparation";
        EXPECT_TRUE(preparation.WaitPrepared(*queued, std::chrono::seconds(120)));
        before_release(*queued);
        const u32 one = 1;
        std::memcpy(Guest(kHold), &one, 4);
        WaitForFrame(frames);
    }

    /// The target's pixel (x, y) as the GPU holds it.
    static u32 Pixel(const std::vector<u8>& pixels, u32 x, u32 y) {
        u32 value;
        std::memcpy(&value, pixels.data() + 4 * (y * kSize + x), 4);
        return value;
    }

    std::vector<u8> Picture() {
        return ReadImage(ColorImage(0, liverpool->cb_extent_hints[0]),
                         vk::ImageAspectFlagBits::eColor);
    }
};

/// The T# and S# of the pixel program's user data, then the constant V#.
std::vector<u32> TexturedUserData(u64 texture, u64 constants) {
    std::vector<u32> words;
    const auto t = TextureSharp(texture);
    words.insert(words.end(), t.begin(), t.end());
    // Point sampling, clamped to the edge.
    words.insert(words.end(), {2u | 2u << 3 | 2u << 6, 0, 0, 0});
    const auto c = BufferSharp(constants, 16, 1, 14, kSelectXyzw);
    words.insert(words.end(), c.begin(), c.end());
    return words;
}

// The scenario: a textured quad through a fetch shader, indices from an
// offset, a point-sampled 4x4 texture and a constant buffer that halves the
// green. Each 16 x 16 block of the target shows one texel, the top left one
// at the top left; the corners give the orientation, the centre the colour.
TEST_F(ShadedDraw, TexturedQuadShowsTheTexelsInPlace) {
    PutScene();
    Run(Frame(kPsTextured, TexturedUserData(At(kTexture), At(kConstants))));
    const std::vector<u8> picture = Picture();
    const auto expected = [](u32 tx, u32 ty) {
        return (Texel(tx, ty) & 0xFFFF00FFu) | 0x40u << 8;  // green halved
    };
    const struct {
        const char* name;
        u32 x, y, tx, ty;
    } points[] = {
        {"top left", 0, 0, 0, 0},
        {"top right", kSize - 1, 0, 3, 0},
        {"bottom left", 0, kSize - 1, 0, 3},
        {"bottom right", kSize - 1, kSize - 1, 3, 3},
        {"centre", kSize / 2 + 1, kSize / 2 + 1, 2, 2},
        {"left of the centre", kSize / 2 - 2, kSize / 2 - 2, 1, 1},
    };
    for (const auto& p : points) {
        EXPECT_EQ(Pixel(picture, p.x, p.y), expected(p.tx, p.ty))
            << p.name << std::hex << " got " << Pixel(picture, p.x, p.y);
    }
}

// The same programs drawn with another texture, as a game's consecutive
// draws of one material are: each draw shows its own texture's texels,
// whichever of the pipeline cache's paths gave it its pipeline; a texture in
// scaled integers (read as their values, another specialisation of the pixel
// program) shows what that format reads, and the first texture again its
// texels again.
TEST_F(ShadedDraw, TheSameProgramsWithAnotherTextureShowItsTexels) {
    constexpr u64 kOtherTexture = 0x26000;
    PutScene();
    std::memset(Guest(kOtherTexture), 0, 4 * 256);
    for (u32 y = 0; y < 4; ++y) {
        for (u32 x = 0; x < 4; ++x) {
            const u32 texel = Texel(3 - x, 3 - y);
            std::memcpy(Guest(kOtherTexture + 256 * y + 4 * x), &texel, 4);
        }
    }
    // The texel at (tx, ty) as drawn: green halved by the constants.
    const auto drawn = [](u32 texel) { return (texel & 0xFFFF00FFu) | 0x40u << 8; };
    const auto first = [&](u32 tx, u32 ty) { return drawn(Texel(tx, ty)); };
    const auto other = [&](u32 tx, u32 ty) { return drawn(Texel(3 - tx, 3 - ty)); };
    // Every component 32 or more: 1 once scaled, the green's 64 too.
    const auto scaled = [](u32, u32) { return 0xFFFFFFFFu; };
    const struct {
        const char* name;
        u64 texture;
        u32 number_format;
        std::function<u32(u32, u32)> expected;
    } cases[] = {
        {"the texture", kTexture, 0, first},
        {"another texture", kOtherTexture, 0, other},
        {"the texture again", kTexture, 0, first},
        {"the texture in scaled integers", kTexture, 2, scaled},
        {"another texture in scaled integers", kOtherTexture, 2, scaled},
        {"the texture in its own format again", kTexture, 0, first},
    };
    const struct {
        u32 x, y, tx, ty;
    } points[] = {{0, 0, 0, 0}, {kSize - 1, 0, 3, 0}, {0, kSize - 1, 0, 3}, {kSize / 2 + 1, kSize / 2 + 1, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> user_data = TexturedUserData(At(c.texture), At(kConstants));
        user_data[1] |= c.number_format << 26;
        Run(Frame(kPsTextured, user_data));
        const std::vector<u8> picture = Picture();
        for (const auto& p : points) {
            EXPECT_EQ(Pixel(picture, p.x, p.y), c.expected(p.tx, p.ty))
                << p.x << ", " << p.y << std::hex << " got " << Pixel(picture, p.x, p.y);
        }
    }
}

// Indirect indexed draws whose arguments the host command cannot take: the
// arguments are the game's to give, so a stride other than 20 and arguments
// or a count outside mapped memory skip the draw (the red quad drawn before
// stays), with one error line for the submission however many draws it
// skips, and never stop the process; the next frame draws again.
TEST_F(ShadedDraw, IndirectDrawsWithArgumentsTheHostCannotTakeAreSkipped) {
    constexpr u64 kArgs = 0x25000;
    constexpr u64 kCount = 0x25100;
    constexpr u64 kUnmapped = u64{1} << 39;
    // Indices, instances, first index, base vertex, first instance.
    const std::array<u32, 5> quad = {6, 1, 3, 0, 0};
    // SET_BASE (draw arguments), INDEX_BUFFER_SIZE, then the draw packet.
    const auto draw = [&](u64 args, std::vector<u32> packet) {
        Pm4::Stream stream;
        stream.Packet(0x11, {1, static_cast<u32>(args), static_cast<u32>(args >> 32)})
            .Packet(0x13, {10});
        const u32 opcode = packet.front();
        packet.erase(packet.begin());
        stream.Packet(opcode, packet);
        return stream.Dwords();
    };
    const auto count_multi = [&](u64 args, u32 max, u64 count, u32 stride) {
        return draw(args, {0x9D, 0, 0, 0, 1u << 30, max, static_cast<u32>(count),
                           static_cast<u32>(count >> 32), stride});
    };
    struct Case {
        const char* what;
        std::vector<u32> packets;
        const char* error;  // the one error line's reason
    };
    const std::vector<u32> twice_24 = [&] {
        std::vector<u32> words = draw(At(kArgs), {0x38, 0, 0, 0, 1, 24});
        const std::vector<u32> again = draw(At(kArgs), {0x38, 0, 0, 0, 1, 24});
        words.insert(words.end(), again.begin(), again.end());
        return words;
    }();
    const Case cases[] = {
        {"stride 24, twice in one submission", twice_24, "its stride is not 20"},
        {"count form with stride 16", count_multi(At(kArgs), 1, At(kCount), 16),
         "its stride is not 20"},
        {"arguments outside mapped memory", draw(kUnmapped, {0x38, 0, 0, 0, 1, 20}),
         "its arguments leave mapped memory"},
        {"count outside mapped memory", count_multi(At(kArgs), 1, kUnmapped, 20),
         "its count leaves mapped memory"},
    };
    PutScene();
    const std::vector<u32> user_data = TexturedUserData(At(kTexture), At(kConstants));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A red quad first covers what the case before left.
        Run(Frame(kPsConstant, {F(1.0f), F(0.0f), F(0.0f), F(1.0f)}));
        Put(kArgs, quad);
        Put(kCount, std::array<u32, 1>{1});
        ::testing::internal::CaptureStderr();
        Run(Frame(kPsTextured, user_data, 0, 0x43F, 0, c.packets));
        const std::string log = ::testing::internal::GetCapturedStderr();
        const std::vector<u8> picture = Picture();
        EXPECT_EQ(Pixel(picture, kSize / 2 + 1, kSize / 2 + 1), 0xFF0000FFu) << "still red";
        EXPECT_EQ(Pixel(picture, 0, 0), 0xFF0000FFu) << "still red";
        size_t lines = 0;
        for (size_t at = log.find("Indirect indexed draw skipped"); at != std::string::npos;
             at = log.find("Indirect indexed draw skipped", at + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 1u) << log;
        EXPECT_NE(log.find(c.error), std::string::npos) << log;
    }
    // The direct draw of the same frame still runs after them.
    Run(Frame(kPsTextured, user_data));
    ExpectScenarioPicture();
}

// The push data's viewport terms follow the VTE enable bits: a cleared bit
// gives offset 0 and scale 1. Without CLIP_DISABLE the offsets carry the
// jitter term instead (none here).
TEST_F(ShadedDraw, PushDataFollowsTheViewportEnables) {
    PutScene();
    const struct {
        const char* name;
        u32 clip_cntl, vte;
        std::array<float, 4> expected;  ///< xoffset, yoffset, xscale, yscale
    } cases[] = {
        {"all enabled", 1u << 16, 0x43F, {32.0f, 32.0f, 32.0f, -32.0f}},
        {"all clear", 1u << 16, 0, {0.0f, 0.0f, 1.0f, 1.0f}},
        {"scales only", 1u << 16, 0x5, {0.0f, 0.0f, 32.0f, -32.0f}},
        {"offsets only", 1u << 16, 0xA, {32.0f, 32.0f, 1.0f, 1.0f}},
        {"clipping on: the offsets are the jitter", 0, 0x43F, {0.0f, 0.0f, 32.0f, -32.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Run(Frame(kPsTextured, TexturedUserData(At(kTexture), At(kConstants)), c.clip_cntl, c.vte));
        const Shader::PushData& push = rasterizer->GetPushData();
        EXPECT_EQ(push.xoffset, c.expected[0]);
        EXPECT_EQ(push.yoffset, c.expected[1]);
        EXPECT_EQ(push.xscale, c.expected[2]);
        EXPECT_EQ(push.yscale, c.expected[3]);
    }
}

// A user clip plane: with plane 0 (1, 0, 0, 0) enabled the vertex program
// computes the clip distance x of its position, so the left half of the
// quad (x < 0 in clip space) is clipped away and keeps what was there
// before; the right half shows the texels. With the plane off the whole
// quad draws again.
TEST_F(ShadedDraw, UserClipPlaneRemovesTheNegativeSide) {
    PutScene();
    const auto expected = [](u32 tx, u32 ty) {
        return (Texel(tx, ty) & 0xFFFF00FFu) | 0x40u << 8;
    };
    user_clip_planes[0] = F(1.0f);
    Run(Frame(kPsTextured, TexturedUserData(At(kTexture), At(kConstants)), 0x1));
    std::vector<u8> picture = Picture();
    for (u32 y : {2u, kSize / 2 + 1, kSize - 3}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(Pixel(picture, 2, y), 0u);
        EXPECT_EQ(Pixel(picture, kSize / 2 - 2, y), 0u);
        EXPECT_EQ(Pixel(picture, kSize / 2 + 1, y), expected(2, y / 16));
        EXPECT_EQ(Pixel(picture, kSize - 2, y), expected(3, y / 16));
    }
    // Plane 1 (-1, 0, 0, 0) alone keeps the left half: a red quad there, the
    // texels of the first draw on the right.
    user_clip_planes[4] = F(-1.0f);
    Run(Frame(kPsConstant, {F(1.0f), F(0.0f), F(0.0f), F(1.0f)}, 0x2));
    picture = Picture();
    for (u32 y : {2u, kSize - 3}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(Pixel(picture, 2, y), 0xFF0000FFu);
        EXPECT_EQ(Pixel(picture, kSize / 2 - 2, y), 0xFF0000FFu);
        EXPECT_EQ(Pixel(picture, kSize / 2 + 1, y), expected(2, y / 16));
    }
}

// Null and rejected descriptors in a real draw: each draw first paints the
// textured quad, then draws again with one descriptor null or rejected; the
// second draw runs (the colour becomes black) on null descriptors, which the
// validation child checks for messages.
TEST_F(ShadedDraw, NullAndRejectedDescriptorsDraw) {
    PutScene();
    const struct {
        const char* name;
        u64 texture, constants;
    } cases[] = {
        {"a T# without an address", 0, At(kConstants)},
        {"a T# at or above 2^40", u64{1} << 40, At(kConstants)},
        {"a constant V# without an address", At(kTexture), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Run(Frame(kPsTextured, TexturedUserData(At(kTexture), At(kConstants))));
        ASSERT_NE(Pixel(Picture(), kSize / 2, kSize / 2) & 0xFFFFFFu, 0u);
        Run(Frame(kPsTextured, TexturedUserData(c.texture, c.constants)));
        const std::vector<u8> picture = Picture();
        EXPECT_EQ(Pixel(picture, kSize / 2, kSize / 2) & 0xFFFFFFu, 0u);
        EXPECT_EQ(Pixel(picture, 0, 0) & 0xFFFFFFu, 0u);
    }
}

// The vertex state of the scenario's pipeline over other V# tables: ranges
// that overlap or touch share one lookup, a gap keeps them apart, and a V#
// without an address binds a null buffer with its size and stride.
TEST_F(ShadedDraw, VertexRangesMerge) {
    PutScene();
    Run(Frame(kPsTextured, TexturedUserData(At(kTexture), At(kConstants))));
    const Vulkan::GraphicsPipeline* pipeline =
        rasterizer->GetPipelineCache().GetGraphicsPipeline();
    ASSERT_NE(pipeline, nullptr);
    const u64 v = At(0x100000);
    const struct {
        const char* name;
        u64 first, second;  ///< addresses of the two V#s
        u32 stride, records;
        u32 ranges;
    } cases[] = {
        {"touching", v, v + 0x100, 16, 16, 1},
        {"a byte apart", v, v + 0x101, 16, 16, 2},
        {"overlapping", v + 0x10, v, 16, 16, 1},
        {"the second without an address", v, 0, 16, 16, 1},
        {"stride 0", v, v + 0x1000, 0, 64, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<u32, 8> table{};
        const auto a = BufferSharp(c.first, c.stride, c.records, 14, kSelectXyzw);
        const auto b = BufferSharp(c.second, c.stride, c.records, 11, kSelectXy01);
        std::copy(a.begin(), a.end(), table.begin());
        std::copy(b.begin(), b.end(), table.begin() + 4);
        Put(kTable, table);
        ASSERT_EQ(rasterizer->ResolveVertexBuffers(pipeline, nullptr), 2u);
        const auto& state = rasterizer->GetVertexState();
        EXPECT_EQ(state.ranges.size(), c.ranges);
        const u64 size = u64{std::max(c.stride, 1u)} * c.records;
        ASSERT_EQ(state.handles.size(), 2u);
        for (u32 i = 0; i < 2; ++i) {
            EXPECT_EQ(state.sizes[i], size) << i;
            EXPECT_EQ(state.strides[i], c.stride) << i;
        }
        EXPECT_TRUE(state.handles[0]);
        if (c.second == 0) {
            EXPECT_FALSE(state.handles[1]);
            EXPECT_EQ(state.offsets[1], 0u);
        } else {
            EXPECT_TRUE(state.handles[1]);
        }
        if (c.ranges == 1 && c.second != 0) {
            EXPECT_EQ(state.handles[0], state.handles[1]);
            EXPECT_EQ(static_cast<s64>(state.offsets[1] - state.offsets[0]),
                      static_cast<s64>(c.second - c.first));
        }
    }
}

// A dispatch of the image-clear form (64-wide groups, a 16-byte value
// buffer, a formatted written buffer over a whole registered image of
// bits / 8 x groups x 128 bytes) clears the image with the value and records
// no dispatch; the value is read through the guest memory backing, so an
// unmapped one clears to zero. Any other size is an ordinary dispatch.
TEST_F(ShadedDraw, ImageClearDispatchClearsTheImage) {
    const u64 image_address = At(0x300000);
    const u64 value_address = At(0x310000);
    const std::array<float, 4> value{1.0f, 0.0f, 0.0f, 1.0f};
    Put(0x310000, value);
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    const auto sharp = TextureSharpSized(image_address, 64, 64);
    VideoCore::TextureCache::ImageDesc desc = ImageDescOf(sharp);
    const Common::SlotId id = cache.FindImage(desc, false);
    ASSERT_TRUE(id);
    ASSERT_EQ(cache.GetImage(id).info.guest_size, 64u * 64 * 4);
    runtime->ClearImage(cache.GetImage(id), {0, 0, 1, 1}, vk::ClearValue{});

    const struct {
        const char* name;
        u64 value_address;
        u32 groups;
        u32 expected;
    } cases[] = {
        {"a smaller dispatch is not a clear", value_address, 16, 0},
        {"the value", value_address, 32, 0xFF0000FFu},
        {"an unmapped value reads as zero", 0x10000, 32, 0},
    };
    AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
    const u64 program = At(kPrograms + kCsClear);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected == 0 && c.groups == 32) {
            runtime->ClearImage(cache.GetImage(id), {0, 0, 1, 1},
                                vk::ClearValue{vk::ClearColorValue{1.0f, 1.0f, 1.0f, 1.0f}});
        }
        const auto v = BufferSharp(c.value_address, 16, 1, 14, kSelectXyzw);
        auto t = BufferSharp(image_address, 4, 4096, 10, kSelectXyzw);
        t[3] &= ~(7u << 12);  // 8_8_8_8 unorm
        SetTwoBufferDispatch(cs, program, c.groups, v, t);
        DispatchAndWait();
        const std::vector<u8> pixels = ReadImage(cache.GetImage(id), vk::ImageAspectFlagBits::eColor);
        EXPECT_TRUE(AllPixels(pixels, c.expected)) << std::hex << Pixel(pixels, 0, 0);
    }
}

// The image-clear dispatch stores its float value through an 8_8_8_8 unorm
// buffer: each channel becomes round(value x 255), and the image keeps those
// bytes whatever its own number format. An sRGB image holds them too (its
// colour channels are not encoded a second time).
TEST_F(ShadedDraw, ImageClearDispatchStoresTheUnormBytesInAnSrgbImage) {
    const u64 value_address = At(0x310000);
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    const u64 program = At(kPrograms + kCsClear);
    const struct {
        const char* name;
        u32 number_format;  ///< the image's T# number format
        std::array<float, 4> value;
        u32 expected;
    } cases[] = {
        {"sRGB 0, 1, 32, 128", 9, {0.0f, 1 / 255.0f, 32 / 255.0f, 128 / 255.0f}, 0x80200100u},
        {"sRGB 200, 255, 32, 200", 9, {200 / 255.0f, 1.0f, 32 / 255.0f, 200 / 255.0f}, 0xC820FFC8u},
        {"sRGB rounds to the nearest byte and clamps", 9, {0.502f, 0.498f, -1.0f, 2.0f}, 0xFF007F80u},
        {"unorm 0, 1, 32, 128", 0, {0.0f, 1 / 255.0f, 32 / 255.0f, 128 / 255.0f}, 0x80200100u},
        {"unorm 200, 255, 32, 200", 0, {200 / 255.0f, 1.0f, 32 / 255.0f, 200 / 255.0f},
         0xC820FFC8u},
    };
    // An image of its own for each case, one after the other, clear of the
    // value's buffer.
    u64 image_address = At(0x400000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        image_address += 64 * 64 * 4;
        auto sharp = TextureSharpSized(image_address, 64, 64);
        sharp[1] |= c.number_format << 26;
        VideoCore::TextureCache::ImageDesc desc = ImageDescOf(sharp);
        const Common::SlotId id = cache.FindImage(desc, false);
        ASSERT_TRUE(id);
        ASSERT_EQ(cache.GetImage(id).info.guest_size, 64u * 64 * 4);
        Put(0x310000, c.value);

        AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
        const auto v = BufferSharp(value_address, 16, 1, 14, kSelectXyzw);
        auto t = BufferSharp(image_address, 4, 4096, 10, kSelectXyzw);
        t[3] &= ~(7u << 12);  // 8_8_8_8 unorm
        SetTwoBufferDispatch(cs, program, 32, v, t);
        DispatchAndWait();
        const std::vector<u8> pixels = ReadImage(cache.GetImage(id), vk::ImageAspectFlagBits::eColor);
        EXPECT_TRUE(AllPixels(pixels, c.expected)) << std::hex << Pixel(pixels, 0, 0);
    }
}

std::atomic<bool> record_gate{true};

// Holds the draw-record thread until record_gate opens.
void HoldRecording(AmdGpu::Liverpool&, AmdGpu::RasterizerCalls&, const void*) {
    record_gate.wait(false, std::memory_order_acquire);
}

// With the draw pipe on, the constant buffer a draw reads is copied when the
// command processor queues the draw: a rewrite before the draw is recorded
// does not show. Without the copies (bit 36) the draw reads the new values.
TEST_F(ShadedDraw, QueuedDrawKeepsItsConstants) {
    if (!rasterizer->HasDrawPipe()) {
        GTEST_SKIP() << "the draw pipe is off (run with QM_DRAW_PIPE=1)";
    }
    const struct {
        const char* name;
        u64 disabled;
        u32 green;
    } cases[] = {
        {"copied when queued", 0, 0x40},
        {"no copies: the rewrite shows", u64{1} << 36, 0x80},
    };
    constexpr u64 kGo = 0x30100;
    constexpr u64 kDone = 0x30200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PutScene();
        Common::DisabledOptimizations::Store(c.disabled);
        std::memset(Guest(kGo), 0, 4);
        std::memset(Guest(kDone), 0, 4);
        std::memset(Guest(kLabel), 0, 4);
        const u64 drains = rasterizer->GetDrawPipe()->Drains();
        Pm4::Stream stream = Frame(kPsTextured, TexturedUserData(At(kTexture), At(kConstants)));
        stream.WaitMemory(At(kGo), 3, 1).Eop(At(kDone), 1, 0, 0xD0E);
        const std::vector<u32> dcb = stream.Dwords();
        std::memcpy(Guest(kCommands), dcb.data(), dcb.size() * 4);
        // The hold and the submission in one host call: the command
        // processor drains at the end of a pass without work.
        record_gate = false;
        liverpool->SendCommand<true>([&] {
            ASSERT_TRUE(rasterizer->RunInOrder(HoldRecording, nullptr, 0, 0));
            liverpool->SubmitGfx({reinterpret_cast<const u32*>(Guest(kCommands)), dcb.size()},
                                 {});
            liverpool->SubmitDone();
        });
        // The draw is queued once the command processor drains for the wait.
        const auto deadline = QmTest::GiveUpTime();
        while (rasterizer->GetDrawPipe()->Drains() == drains &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_GT(rasterizer->GetDrawPipe()->Drains(), drains);
        const std::array<float, 4> rewritten{1.0f, 1.0f, 1.0f, 1.0f};
        Put(kConstants, rewritten);
        std::atomic_ref<u32>(*reinterpret_cast<u32*>(Guest(kGo))).store(1);
        record_gate.store(true, std::memory_order_release);
        record_gate.notify_all();
        while (std::atomic_ref<u32>(*reinterpret_cast<u32*>(Guest(kDone))).load() != 0xD0E &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_EQ(Word(kDone), 0xD0Eu);
        liverpool->SendCommand<true>([&] { rasterizer->Finish(); });
        Common::DisabledOptimizations::Store(0);
        const u32 centre = Pixel(Picture(), kSize / 2 + 1, kSize / 2 + 1);
        EXPECT_EQ(centre, (Texel(2, 2) & 0xFFFF00FFu) | c.green << 8) << std::hex << centre;
    }
}

// A dispatch of the image-copy form (64-wide groups, a formatted buffer
// read and a formatted buffer written, each over a whole registered image of
// 256 bytes per group, the one read written by the GPU) copies the image and
// records no dispatch. With another group count it is an ordinary dispatch
// and the destination image is left alone.
TEST_F(ShadedDraw, ImageCopyDispatchCopiesTheImage) {
    const u64 source_address = At(0x300000);
    const u64 destination_address = At(0x340000);
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    const auto make = [&](u64 address) {
        const auto sharp = TextureSharpSized(address, 64, 64);
        VideoCore::TextureCache::ImageDesc desc = ImageDescOf(sharp);
        return cache.FindImage(desc, false);
    };
    const Common::SlotId source = make(source_address);
    const Common::SlotId destination = make(destination_address);
    ASSERT_TRUE(source);
    ASSERT_TRUE(destination);
    const struct {
        const char* name;
        u32 groups;
        u32 expected;
    } cases[] = {
        {"a smaller dispatch is not a copy", 32, 0},
        {"the copy", 64, 0xFF0000FFu},
    };
    AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
    const u64 program = At(kPrograms + kCsCopy);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source written by the GPU (a clear), the destination zero.
        runtime->ClearImage(cache.GetImage(source), {0, 0, 1, 1},
                            vk::ClearValue{vk::ClearColorValue{1.0f, 0.0f, 0.0f, 1.0f}});
        runtime->ClearImage(cache.GetImage(destination), {0, 0, 1, 1}, vk::ClearValue{});
        auto from = BufferSharp(source_address, 4, 4096, 10, kSelectXyzw);
        auto to = BufferSharp(destination_address, 4, 4096, 10, kSelectXyzw);
        from[3] &= ~(7u << 12);  // 8_8_8_8 unorm
        to[3] &= ~(7u << 12);
        SetTwoBufferDispatch(cs, program, c.groups, from, to);
        DispatchAndWait();
        const std::vector<u8> pixels =
            ReadImage(cache.GetImage(destination), vk::ImageAspectFlagBits::eColor);
        EXPECT_TRUE(AllPixels(pixels, c.expected)) << std::hex << Pixel(pixels, 0, 0);
    }
}

// A dispatch that writes a buffer over a surface's metadata (here a colour
// target's CMASK) is a metadata clear: the clear mask is set again and no
// dispatch is recorded. One that reads the metadata is not.
TEST_F(ShadedDraw, MetadataClearDispatchSetsTheClearMask) {
    VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
    const u64 cmask = At(0x380000);
    const auto sharp = TextureSharpSized(At(0x300000), 64, 64);
    VideoCore::TextureCache::ImageDesc desc = ImageDescOf(sharp);
    const Common::SlotId id = cache.FindImage(desc, false);
    ASSERT_TRUE(id);
    desc.info.cmask_addr = cmask;
    cache.FindRenderTarget(id, desc);
    ASSERT_TRUE(cache.HasMeta(cmask));

    const struct {
        const char* name;
        u64 value_address, written_address;
        u32 expected_mask;
    } cases[] = {
        {"written over the metadata: a clear", At(0x310000), cmask, ~0u},
        {"read from the metadata: not a clear", cmask, At(0x390000), 0u},
    };
    AmdGpu::ComputeProgram& cs = liverpool->queues[0].compute_regs;
    const u64 program = At(kPrograms + kCsClear);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(cache.SetMetaClearMask(cmask, 0));
        const auto v = BufferSharp(c.value_address, 16, 1, 14, kSelectXyzw);
        auto t = BufferSharp(c.written_address, 4, 4096, 10, kSelectXyzw);
        t[3] &= ~(7u << 12);
        SetTwoBufferDispatch(cs, program, 32, v, t);
        DispatchAndWait();
        VideoCore::TextureCache::MetaDataInfo meta;
        ASSERT_TRUE(cache.HasMeta(cmask, &meta));
        EXPECT_EQ(meta.clear_mask, c.expected_mask);
    }
}

// Draw preparation: a frame's submission prepared while the command
// processor waits in the one before it gives its draw a prepared pipeline,
// which the pipeline cache accepts, and the picture is the scenario's. A
// prepared draw made stale (the pixel program's binary hash changed after
// preparation) is refused and the draw is recorded the ordinary way, with
// the same picture. Both count as prepared pipelines used: the registers
// matched and a pipeline was found.
TEST_F(ShadedDraw, PreparedDrawsAreUsedWhileTheyMatch) {
    if (rasterizer->GetPreparation().Workers() == 0) {
        GTEST_SKIP() << "draw preparation is off";
    }
    PutScene();
    const Pm4::Stream frame = Frame(kPsTextured, TexturedUserData(At(kTexture), At(kConstants)));
    Run(frame);  // compiles the pipeline
    Vulkan::DrawPreparation& preparation = rasterizer->GetPreparation();
    const u32* record = AmdGpu::SearchBinaryInfo(reinterpret_cast<const u32*>(Guest(kPrograms + kPsTextured)));
    ASSERT_NE(record, nullptr);
    u8* const binary_hash = const_cast<u8*>(reinterpret_cast<const u8*>(record)) + 16;
    u64 original_hash = 0;
    std::memcpy(&original_hash, binary_hash, 8);

    const struct {
        const char* name;
        bool stale;
    } cases[] = {{"matching", false}, {"stale", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const u64 hits = preparation.Hits();
        const u64 misses = preparation.Misses();
        u32 state = 0;
        const Vulkan::PreparedDraw* draw = nullptr;
        RunPrepared(frame, [&](const Vulkan::PreparedSubmission& submission) {
            ASSERT_EQ(submission.draw_count, 1u);
            state = submission.draws[0].State();
            draw = &submission.draws[0];
            if (c.stale) {
                const u64 other = original_hash ^ 0x5A5A;
                std::memcpy(binary_hash, &other, 8);
            }
        });
        std::memcpy(binary_hash, &original_hash, 8);
        EXPECT_EQ(state, Vulkan::PreparedDraw::kPrepared);
        ExpectScenarioPicture();
        liverpool->SendCommand<true>([&] {
            const Vulkan::PreparedDraw* accepted = rasterizer->GetPipelineCache().LastPrepared();
            EXPECT_EQ(accepted, c.stale ? nullptr : draw);
            EXPECT_EQ(preparation.Hits() - hits, 1u);
            EXPECT_EQ(preparation.Misses() - misses, 0u);
        });
    }
}

// A prepared draw carries the vertex inputs the worker read ahead: one entry
// per fetch attribute, the same descriptions the pipeline gives, the V#s'
// ranges merged. The recorder takes them while every V# is what the fetch
// reads now; a V# table rewritten after preparation (the same vertices
// copied elsewhere) makes the record stale, and the draw resolves its
// vertex buffers afresh. The picture is the scenario's either way.
TEST_F(ShadedDraw, PreparedVertexInputsAreUsedWhileTheyMatch) {
    if (rasterizer->GetPreparation().Workers() == 0) {
        GTEST_SKIP() << "draw preparation is off";
    }
    if (!instance->Flags().vertex_input_dynamic_state) {
        GTEST_SKIP() << "the device sets no vertex input dynamically";
    }
    PutScene();
    const Pm4::Stream frame = Frame(kPsTextured, TexturedUserData(At(kTexture), At(kConstants)));
    Run(frame);  // compiles the pipeline
    std::array<u32, 8> table;
    std::memcpy(table.data(), Guest(kTable), sizeof(table));
    constexpr u64 kCopy = 0x28000;
    std::memcpy(Guest(kCopy), Guest(kVertices), 96);
    std::array<u32, 8> moved{};
    const auto position = BufferSharp(At(kCopy), 24, 4, 14, kSelectXyzw);
    const auto uv = BufferSharp(At(kCopy + 16), 24, 4, 11, kSelectXy01);
    std::copy(position.begin(), position.end(), moved.begin());
    std::copy(uv.begin(), uv.end(), moved.begin() + 4);

    const struct {
        const char* name;
        bool rewrite_table;
    } cases[] = {{"matching", false}, {"table rewritten", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(kTable, table);
        // The inputs point into the submission's storage, which goes with
        // it: what they point at is copied while it is held.
        Vulkan::PreparedVertexInputs inputs{};
        std::vector<vk::VertexInputAttributeDescription2EXT> attributes;
        std::vector<vk::VertexInputBindingDescription2EXT> bindings;
        std::vector<Vulkan::PreparedVertexInputs::Range> ranges;
        std::vector<u8> range_index;
        RunPrepared(frame, [&](const Vulkan::PreparedSubmission& submission) {
            ASSERT_EQ(submission.draw_count, 1u);
            ASSERT_EQ(submission.draws[0].State(), Vulkan::PreparedDraw::kPrepared);
            inputs = submission.draws[0].vertex;
            attributes.assign(inputs.attributes, inputs.attributes + inputs.attribute_count);
            bindings.assign(inputs.bindings, inputs.bindings + inputs.attribute_count);
            ranges.assign(inputs.ranges, inputs.ranges + inputs.range_count);
            range_index.assign(inputs.range_index, inputs.range_index + inputs.attribute_count);
            if (c.rewrite_table) {
                Put(kTable, moved);
            }
        });
        ASSERT_EQ(inputs.valid, 1);
        ASSERT_EQ(inputs.attribute_count, 2u);
        // Position [0, 96) and coordinates [16, 112) overlap: one range.
        ASSERT_EQ(inputs.range_count, 1u);
        EXPECT_EQ(ranges[0].start, At(kVertices));
        EXPECT_EQ(ranges[0].end, At(kVertices) + 112);
        EXPECT_EQ(range_index[0], 0);
        EXPECT_EQ(range_index[1], 0);
        ExpectScenarioPicture();
        liverpool->SendCommand<true>([&] {
            const auto& state = rasterizer->GetVertexState();
            // The prepared pipeline was taken in both cases: only the vertex
            // inputs were refused.
            EXPECT_NE(rasterizer->GetPipelineCache().LastPrepared(), nullptr);
            EXPECT_EQ(state.from_prepared, !c.rewrite_table);
            ASSERT_EQ(state.handles.size(), 2u);
            EXPECT_EQ(state.ranges.size(), 1u);
            EXPECT_EQ(state.offsets[1] - state.offsets[0], 16u);
            // The worker's descriptions are the pipeline's own.
            const Vulkan::GraphicsPipeline* pipeline =
                rasterizer->GetPipelineCache().GetGraphicsPipeline();
            ASSERT_NE(pipeline, nullptr);
            Put(kTable, table);
            ASSERT_EQ(rasterizer->ResolveVertexBuffers(pipeline, nullptr), 2u);
            const auto& live = rasterizer->GetVertexState();
            EXPECT_FALSE(live.from_prepared);
            ASSERT_EQ(live.attributes.size(), attributes.size());
            for (size_t i = 0; i < attributes.size(); ++i) {
                EXPECT_EQ(live.attributes[i].location, attributes[i].location) << i;
                EXPECT_EQ(live.attributes[i].binding, attributes[i].binding) << i;
                EXPECT_EQ(live.attributes[i].format, attributes[i].format) << i;
                EXPECT_EQ(live.bindings[i].stride, bindings[i].stride) << i;
                EXPECT_EQ(live.bindings[i].inputRate, bindings[i].inputRate) << i;
                EXPECT_EQ(live.bindings[i].divisor, bindings[i].divisor) << i;
            }
        });
    }
    Put(kTable, table);
}

// The look-ahead is rebased onto the live registers when the command
// processor starts a submission more than 64 past the worker base while the
// oldest queued one is not yet scanned; with it scanned, or 64 apart, not.
TEST_F(ShadedDraw, PreparationRebasesWhenFarBehind) {
    const struct {
        const char* name;
        bool scanned;
        u64 start;
        u64 rebases;
    } cases[] = {
        {"65 ahead, oldest not scanned", false, 65, 1},
        {"64 ahead", false, 64, 0},
        {"65 ahead, oldest scanned", true, 65, 0},
    };
    Pm4::Stream stream;
    stream.SetContext(0xA08E, {0xF, 0xF});
    const std::vector<u32> words = stream.Dwords();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vulkan::DrawPreparation preparation(rasterizer->GetPipelineCache(), 1);
        AmdGpu::Regs registers{};
        preparation.BeginSubmission(0, registers, 0);
        preparation.EndSubmission();
        preparation.PauseScanning(!c.scanned);
        std::shared_ptr<Vulkan::PreparedSubmission> first;
        for (u64 sequence = 1; sequence <= 70; ++sequence) {
            auto submission = preparation.Build(words);
            ASSERT_TRUE(submission);
            if (sequence == 1) {
                first = submission;
            }
            preparation.Enqueue(sequence, std::move(submission));
        }
        if (c.scanned) {
            ASSERT_TRUE(preparation.WaitPrepared(*first, std::chrono::seconds(120)));
        }
        preparation.BeginSubmission(c.start, registers, 0);
        EXPECT_EQ(preparation.Rebases(), c.rebases);
        ASSERT_TRUE(preparation.Current());
        EXPECT_EQ(preparation.Current()->sequence, c.start);
        // Submissions older than the start are dropped only by a rebase.
        EXPECT_EQ(preparation.Queued(1) != nullptr, c.rebases == 0);
        preparation.PauseScanning(false);
        preparation.EndSubmission();
    }
}

// The texture fork (QM_TEXTURE_HELPER=1, in the child below): once the
// image-descriptor cache holds the scenario's texture, the helper binds the
// pixel stage's texture while this thread binds the buffers (the fork counts
// as parallel when it bound both stages); the picture is
// the same, and a runtime join issued from inside a forked task returns at
// once instead of waiting for itself.
TEST_F(ShadedDraw, TextureForkBindsOnTheHelper) {
    Vulkan::BindHelper& helper = rasterizer->GetBindHelper();
    if (!helper.Enabled()) {
        GTEST_SKIP() << "the bind helper is off";
    }
    PutScene();
    // Two draws a frame: the helper binds only images already touched in the
    // frame, so the first draw of a frame binds on this thread.
    const Pm4::Stream frame =
        Frame(kPsTextured, TexturedUserData(At(kTexture), At(kConstants)), 0, 0x43F, 2);
    // The first frames make the texture's image and store it in its cache
    // entry once a lookup registers nothing; from then on the helper binds.
    bool parallel = false;
    for (u32 frames = 0; frames < 6 && !parallel; ++frames) {
        const auto before = rasterizer->GetForkCounts();
        Run(frame);
        liverpool->SendCommand<true>([&] {
            parallel = rasterizer->GetForkCounts().parallel != before.parallel;
        });
    }
    ASSERT_TRUE(parallel) << "the helper bound a frame's texture";
    ExpectScenarioPicture();
    liverpool->SendCommand<true>([&] {
        EXPECT_EQ(rasterizer->TextureTasksDone(), rasterizer->TextureTaskCount());
        EXPECT_FALSE(helper.Pending());
    });

    struct Probe {
        Vulkan::Rasterizer* rasterizer;
        bool on_helper = false;
        bool joined = false;
    } probe{rasterizer.get()};
    liverpool->SendCommand<true>([&] {
        helper.Fork(
            [](void* data) {
                auto& p = *static_cast<Probe*>(data);
                p.on_helper = Vulkan::BindHelper::on_helper;
                Vulkan::Rasterizer::JoinBindHelper(p.rasterizer);
                p.joined = true;
            },
            &probe);
        EXPECT_TRUE(helper.Pending());
        Vulkan::Rasterizer::JoinBindHelper(rasterizer.get());
        EXPECT_FALSE(helper.Pending());
        // A second join has nothing to wait for.
        helper.Join();
    });
    EXPECT_TRUE(probe.on_helper);
    EXPECT_TRUE(probe.joined);
}

// Draws of one frame into one target, each into a 32 x 16 block of its own
// (the generic scissor), that change one thing at a time: only the push
// data (the pixel program's constant colour, in its user data), only the
// pipeline (a pixel program that turns the same colour), only the
// resources (another texture), nothing, the same after a dispatch between
// them, and everything. What a draw does not change it takes from the
// command buffer, which holds the draw before's; each block shows its own
// draw's colour.
class DrawBindings : public ShadedDraw {};

TEST_F(DrawBindings, EachDrawShowsWhatItChangedAndWhatItKept) {
    constexpr u64 kTurnedTexture = 0x27000;
    constexpr u64 kDispatchValue = 0x28000;
    constexpr u64 kDispatchOut = 0x29000;
    PutScene();
    // The second texture: the first one turned upside down and mirrored.
    const auto turned_texel = [](u32 x, u32 y) { return Texel(3 - x, 3 - y); };
    std::memset(Guest(kTurnedTexture), 0, 4 * 256);
    for (u32 y = 0; y < 4; ++y) {
        for (u32 x = 0; x < 4; ++x) {
            const u32 texel = turned_texel(x, y);
            std::memcpy(Guest(kTurnedTexture + 256 * y + 4 * x), &texel, 4);
        }
    }
    const std::array<float, 4> value{0.25f, 0.5f, 0.75f, 1.0f};
    Put(kDispatchValue, value);
    std::memset(Guest(kDispatchOut), 0, 64 * 16);

    const std::vector<u32> red{F(1.0f), F(0.0f), F(0.0f), F(1.0f)};
    const std::vector<u32> green{F(0.0f), F(1.0f), F(0.5f), F(1.0f)};
    const std::vector<u32> first = TexturedUserData(At(kTexture), At(kConstants));
    const std::vector<u32> second = TexturedUserData(At(kTurnedTexture), At(kConstants));
    // Bytes of a constant colour, and the textured picture (green halved).
    const auto constant = [](float r, float g, float b) {
        const auto byte = [](float v) { return static_cast<u32>(std::lround(v * 255.0f)); };
        return [=](u32, u32) { return byte(r) | byte(g) << 8 | byte(b) << 16 | 0xFFu << 24; };
    };
    const auto textured = [](auto texel) {
        return [=](u32 x, u32 y) { return (texel(x / 16, y / 16) & 0xFFFF00FFu) | 0x40u << 8; };
    };
    const struct {
        const char* name;
        u64 program;
        std::vector<u32> user_data;
        bool dispatch_before;
        std::function<u32(u32, u32)> expected;
    } draws[] = {
        {"the first draw", kPsConstant, red, false, constant(1.0f, 0.0f, 0.0f)},
        {"only the push data", kPsConstant, green, false, constant(0.0f, 1.0f, 0.5f)},
        {"only the pipeline", kPsConstantTurned, green, false, constant(0.5f, 0.0f, 1.0f)},
        {"pipeline and resources", kPsTextured, first, false, textured(Texel)},
        {"only the resources", kPsTextured, second, false, textured(turned_texel)},
        {"nothing", kPsTextured, second, false, textured(turned_texel)},
        {"nothing, after a dispatch", kPsTextured, second, true, textured(turned_texel)},
        {"everything", kPsConstant, red, false, constant(1.0f, 0.0f, 0.0f)},
    };
    // Draw i goes into block (i + shift) mod 8, two blocks a row.
    const auto block = [&](u32 i, u32 shift) {
        const u32 b = (i + shift) % std::size(draws);
        return std::pair<u32, u32>{(b % 2) * 32, (b / 2) * 16};
    };
    const auto run = [&](u32 shift) {
        Pm4::Stream steps;
        for (u32 i = 0; i < std::size(draws); ++i) {
            const auto& d = draws[i];
            if (d.dispatch_before) {
                // 64 threads store the value through a formatted buffer that
                // no image lies in: an ordinary dispatch with its own push data.
                const u64 cs = At(kPrograms + kCsClear);
                const auto v = BufferSharp(At(kDispatchValue), 16, 1, 14, kSelectXyzw);
                const auto out = BufferSharp(At(kDispatchOut), 16, 64, 14, kSelectXyzw);
                steps.SetSh(0x2E07, {64, 1, 1})
                    .SetSh(0x2E0C, {static_cast<u32>(cs >> 8), static_cast<u32>(cs >> 40)})
                    .SetSh(0x2E13, {8u << 1})
                    .SetSh(0x2E40, {v[0], v[1], v[2], v[3], out[0], out[1], out[2], out[3]})
                    .Packet(Op::DispatchDirect, {1, 1, 1, 1});
            }
            const auto [x, y] = block(i, shift);
            const u64 ps = At(kPrograms + d.program);
            steps.SetContext(0xA090, {1u << 31 | x | y << 16, (x + 32) | (y + 16) << 16})
                .SetSh(0x2C08, {static_cast<u32>(ps >> 8), static_cast<u32>(ps >> 40), 0,
                                static_cast<u32>(d.user_data.size()) << 1});
            for (u32 w = 0; w < d.user_data.size(); ++w) {
                steps.SetSh(0x2C0C + w, {d.user_data[w]});
            }
            steps.Packet(Op::DrawIndexOffset2, {10, 3, 6, 0});
        }
        const u64 dispatches = QmStats::dispatches.load();
        Run(Frame(kPsConstant, red, 0, 0x43F, 0, steps.Dwords()));
        EXPECT_EQ(QmStats::dispatches.load(), dispatches + 1);

        const std::vector<u8> picture = Picture();
        for (u32 i = 0; i < std::size(draws); ++i) {
            const auto& d = draws[i];
            SCOPED_TRACE(d.name);
            const auto [x0, y0] = block(i, shift);
            u32 wrong = 0;
            for (u32 y = y0; y < y0 + 16; ++y) {
                for (u32 x = x0; x < x0 + 32; ++x) {
                    if (Pixel(picture, x, y) != d.expected(x, y) && wrong++ == 0) {
                        ADD_FAILURE() << std::hex << "first wrong pixel at " << std::dec << x
                                      << "," << y << std::hex << ": " << Pixel(picture, x, y)
                                      << " for " << d.expected(x, y);
                    }
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    };
    {
        SCOPED_TRACE("the first frame, which uploads the textures between its draws");
        run(0);
    }
    {
        // Nothing is recorded between the draws now but what they change.
        SCOPED_TRACE("the next frame, each draw in another block");
        run(3);
    }
}

// A frame of many materials drawn in turn, as a game's frame draws them:
// draw d, into an 8 x 8 block of its own, writes the colour of its own user
// data through material d % 30 (the constant pixel program or the one that
// turns the colour, under one of the 15 colour masks) over a background the
// first draw lays. Each material's pipeline is selected once and found again
// by the frame's later draws, and by the next frame's, which take the
// materials in another order; every block shows its draw's colour in the
// components its mask writes and the background in the others.
TEST_F(DrawBindings, ManyMaterialsInTurnEachShowTheirOwnColour) {
    constexpr u32 kMaterials = 30;
    constexpr u32 kDraws = 64;  // 8 x 8 blocks of 8 x 8
    PutScene();
    const auto words = [](const std::array<u32, 4>& bytes) {
        std::vector<u32> out;
        for (const u32 b : bytes) {
            out.push_back(F(static_cast<float>(b) / 255.0f));
        }
        return out;
    };
    const std::array<u32, 4> background{51, 102, 153, 204};
    const auto colour = [](u32 d) {
        return std::array<u32, 4>{40 + 3 * d, 250 - 2 * d, 17 + 3 * d, 255 - d};
    };
    struct Material {
        u64 program;
        u32 mask;
    };
    const auto material = [](u32 m) {
        return Material{m < 15 ? kPsConstant : kPsConstantTurned, 1 + m % 15};
    };
    const auto run = [&](const std::function<u32(u32)>& material_of) {
        Pm4::Stream steps;
        const u64 constant = At(kPrograms + kPsConstant);
        const std::vector<u32> back = words(background);
        steps.SetSh(0x2C08, {static_cast<u32>(constant >> 8), static_cast<u32>(constant >> 40), 0, 4u << 1})
            .SetSh(0x2C0C, {back[0], back[1], back[2], back[3]})
            .Packet(Op::DrawIndexOffset2, {10, 3, 6, 0});
        for (u32 d = 0; d < kDraws; ++d) {
            const Material mat = material(material_of(d));
            const u32 x = (d % 8) * 8;
            const u32 y = (d / 8) * 8;
            const u64 ps = At(kPrograms + mat.program);
            const std::vector<u32> own = words(colour(d));
            steps.SetContext(0xA090, {1u << 31 | x | y << 16, (x + 8) | (y + 8) << 16})
                .SetContext(0xA08E, {mat.mask})
                .SetSh(0x2C08, {static_cast<u32>(ps >> 8), static_cast<u32>(ps >> 40), 0, 4u << 1})
                .SetSh(0x2C0C, {own[0], own[1], own[2], own[3]})
                .Packet(Op::DrawIndexOffset2, {10, 3, 6, 0});
        }
        Run(Frame(kPsConstant, back, 0, 0x43F, 0, steps.Dwords()));
        const std::vector<u8> picture = Picture();
        for (u32 d = 0; d < kDraws; ++d) {
            const Material mat = material(material_of(d));
            SCOPED_TRACE(::testing::Message() << "draw " << d << ", material " << material_of(d));
            std::array<u32, 4> out = colour(d);
            if (mat.program == kPsConstantTurned) {
                out = {out[2], out[0], out[1], out[3]};
            }
            u32 expected = 0;
            for (u32 k = 0; k < 4; ++k) {
                expected |= (((mat.mask >> k) & 1) != 0 ? out[k] : background[k]) << (8 * k);
            }
            u32 wrong = 0;
            for (u32 y = (d / 8) * 8; y < (d / 8) * 8 + 8; ++y) {
                for (u32 x = (d % 8) * 8; x < (d % 8) * 8 + 8; ++x) {
                    if (Pixel(picture, x, y) != expected && wrong++ == 0) {
                        ADD_FAILURE() << std::hex << "first wrong pixel at " << std::dec << x << ","
                                      << y << std::hex << ": " << Pixel(picture, x, y) << " for "
                                      << expected;
                    }
                }
            }
            EXPECT_EQ(wrong, 0u);
        }
    };
    {
        SCOPED_TRACE("the materials in turn, twice and a part");
        run([](u32 d) { return d % kMaterials; });
    }
    {
        SCOPED_TRACE("the next frame, the materials in another order");
        run([](u32 d) { return (d * 7 + 3) % kMaterials; });
    }
}

// The cases above again in a child under the validation layer (with the
// draw pipe as this run has it): not one message.
TEST(DrawBindingsValidation, NoMessage) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("DrawBindings.*", 2);
}

// The scenario with the bind helper and with draw preparation off and on:
// the same pixels, without a validation message. One child per test, so that
// each stays well inside its time limit under load. The fork and preparation
// tests skip themselves where their switch is off.
struct SwitchRun {
    const char* name;
    const char* helper;
    const char* workers;
    int passed;
};

void PrintTo(const SwitchRun& run, std::ostream* out) {
    *out << run.name;
}

class ShadedDrawSwitches : public testing::TestWithParam<SwitchRun> {};

TEST_P(ShadedDrawSwitches, ScenarioIsTheSame) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    const SwitchRun& c = GetParam();
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "ShadedDraw.TexturedQuad*:ShadedDraw.NullAndRejected*:ShadedDraw.Prepared*:"
        "ShadedDraw.TextureFork*",
        c.passed, {{"QM_TEXTURE_HELPER", c.helper}, {"QM_PREP_WORKERS", c.workers}},
        {"Rejecting invalid T#"});
}

INSTANTIATE_TEST_SUITE_P(
    EachSwitch, ShadedDrawSwitches,
    testing::Values(SwitchRun{"HelperOnly", "1", "0", 3}, SwitchRun{"PreparationOnly", "0", "2", 4},
                    SwitchRun{"Both", "1", "2", 5}),
    [](const testing::TestParamInfo<SwitchRun>& info) { return std::string(info.param.name); });

// The scenario and the binding cases again in children under the validation
// layer: not one message. One child each, so that each stays well inside its
// time limit on a loaded machine.
TEST(ShadedDrawValidation, ScenarioIsClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // The child runs as this process does; QueuedDrawKeepsItsConstants needs
    // the draw pipe, TextureForkBindsOnTheHelper the bind helper (on in the
    // switch runs below).
    const bool pipe = Vulkan::Rasterizer::DrawPipeDecision(std::getenv("QM_DRAW_PIPE"),
                                                           Platform::AvailableProcessors());
    Vulkan::DeviceTest::ExpectCleanValidationRun("ShadedDraw.*", pipe ? 15 : 14, {},
                                                 {"Rejecting invalid T#", "Indirect indexed draw skipped"});
}

TEST(ShadedDrawValidation, BindingIsClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("ResourceBinding.*", 15, {},
                                                 {"Rejecting invalid T#", "its alias"});
}

} // namespace
