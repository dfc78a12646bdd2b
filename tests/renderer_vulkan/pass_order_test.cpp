// The order of a frame's draws against what the same command buffer does
// between them, through the command processor and the rasterizer, the
// targets read back from the GPU: a second clear of a target while the
// render pass of the draws before it is still open, indexed indirect draws
// with other draws between them, and a dispatch that writes what the next
// draw reads. Every draw of a frame lands in a block of its own (the generic
// scissor), and every block is checked.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded/pixel_check_programs.h"
#include "renderer_vulkan/shaded_frame.h"
#include "support/pm4_builder.h"
#include "support/test_time.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"

namespace {
namespace pass_order_test {

namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;
using Vulkan::DeviceTest::FloatBits;
using Vulkan::DeviceTest::FrameState;

using namespace Vulkan::DeviceTest::PixelChecks;

// Guest memory past the frame's own.
constexpr u64 kArgs = 0x23000;
constexpr u64 kBuffer = 0x24000;  ///< what the dispatch writes and the draws read
constexpr u64 kSource = 0x25000;  ///< what the dispatch reads
constexpr u64 kStencilDepth = 0x280000;  ///< the depth of the target with stencil
constexpr u64 kStencil = 0x2C0000;
constexpr u64 kCmask = 0x300000;
constexpr u64 kHtile = 0x310000;
constexpr u32 kMetaBytes = 256;

// VGT_EVENT_TYPE values and the EVENT_INDEX they go with.
constexpr u32 kCsPartialFlush = 0x07 | 4u << 8;
constexpr u32 kPsPartialFlush = 0x10 | 4u << 8;
constexpr u32 kCacheFlushAndInv = 0x16;

constexpr u32 kBlocks = 8;  ///< 32 x 16 blocks, two a row

constexpr u32 kSelectXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;

/// A V# of `records` records of four floats.
std::array<u32, 4> FloatsSharp(u64 address, u32 records) {
    return {static_cast<u32>(address), static_cast<u32>(address >> 32) | 16u << 16, records,
            kSelectXyzw | 7u << 12 | 14u << 15};
}

/// The four float words of an 8_8_8_8 colour (byte r lowest).
std::array<u32, 4> ColourWords(u32 rgba) {
    std::array<u32, 4> words{};
    for (u32 i = 0; i < 4; ++i) {
        words[i] = FloatBits(static_cast<float>((rgba >> (8 * i)) & 0xFF) / 255.0f);
    }
    return words;
}

/// Whether the pixel (x, y) lies in the block.
bool InBlock(u32 block, u32 x, u32 y) {
    const u32 x0 = (block % 2) * 32;
    const u32 y0 = (block / 2) * 16;
    return x >= x0 && x < x0 + 32 && y >= y0 && y < y0 + 16;
}

class PassOrder : public Vulkan::DeviceTest::ShadedFrame {
protected:
    PassOrder() : ShadedFrame("QM_PIXEL_CHECK_PROGRAMS") {}

    /// The generic scissor over the block (all blocks: the whole target).
    static void Scissor(Pm4::Stream& stream, u32 block = kBlocks) {
        if (block == kBlocks) {
            stream.SetContext(0xA090, {1u << 31, kSize | kSize << 16});
            return;
        }
        const u32 x = (block % 2) * 32;
        const u32 y = (block / 2) * 16;
        stream.SetContext(0xA090, {1u << 31 | x | y << 16, (x + 32) | (y + 16) << 16});
    }

    /// The pixel program's user data: the colour and a depth.
    static void Colour(Pm4::Stream& stream, u32 rgba, float depth = 0.0f) {
        const std::array<u32, 4> c = ColourWords(rgba);
        stream.SetSh(0x2C0C, {c[0], c[1], c[2], c[3], FloatBits(depth)});
    }

    /// The triangle list and the index buffer of the quad.
    void IndexState(Pm4::Stream& stream) {
        const u64 indices = At(kIndices);
        stream.SetUconfig(0xC242, {4})
            .Packet(Op::NumInstances, {1})
            .Packet(Op::IndexType, {0})
            .Packet(Op::IndexBase, {static_cast<u32>(indices), static_cast<u32>(indices >> 32)});
    }

    static void DrawQuad(Pm4::Stream& stream) { stream.Packet(Op::DrawIndexOffset2, {6, 0, 6, 0}); }

    /// A DMA_DATA fill of the guest range with the word.
    void Fill(Pm4::Stream& stream, u64 offset, u32 bytes, u32 value) {
        const u64 address = At(offset);
        stream.Packet(Op::DmaData, {Pm4::DmaDataSrcSel(2) | Pm4::DmaDataDstSel(0), value, 0,
                                    static_cast<u32>(address), static_cast<u32>(address >> 32),
                                    bytes});
    }

    /// What a game puts between a draw and a write of what the draw used.
    static void DrawFlush(Pm4::Stream& stream) {
        stream.Packet(Op::EventWrite, {kCacheFlushAndInv}).Packet(Op::EventWrite, {kPsPartialFlush});
    }

    /// One 64-thread group of the copy program from `source` to `target`,
    /// `records` elements of four floats.
    void CopyDispatch(Pm4::Stream& stream, u64 source, u64 target, u32 records) {
        const u64 cs = At(kPrograms + kCsCopy);
        const auto from = FloatsSharp(At(source), records);
        const auto to = FloatsSharp(At(target), records);
        stream.SetSh(0x2E07, {64, 1, 1})
            .SetSh(0x2E0C, {static_cast<u32>(cs >> 8), static_cast<u32>(cs >> 40)})
            .SetSh(0x2E13, {8u << 1})
            .SetSh(0x2E40, {from[0], from[1], from[2], from[3], to[0], to[1], to[2], to[3]})
            .Packet(Op::DispatchDirect, {1, 1, 1, 1});
    }

    /// Ends the stream with the label's end-of-pipe write, runs it and waits
    /// for the GPU.
    void RunStream(Pm4::Stream stream) {
        stream.Eop(At(kLabel), 1, 0, 0x600D);
        SubmitUntilLabel(stream.Dwords());
        ASSERT_EQ(Word(kLabel), 0x600Du) << "the end-of-pipe label";
        OnGpuThread([&] { rasterizer->Finish(); });
    }

    /// Counts the texels of `bytes` bytes that differ from want(x, y) and
    /// describes the first; empty when all are right.
    static std::string Differences(const std::vector<u8>& texels, u32 bytes,
                                   const std::function<u32(u32, u32)>& want) {
        if (texels.size() != size_t{kSize} * kSize * bytes) {
            return fmt::format("{} bytes read", texels.size());
        }
        std::string first;
        u32 wrong = 0;
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                u32 got = 0;
                std::memcpy(&got, texels.data() + (size_t{y} * kSize + x) * bytes, bytes);
                if (got != want(x, y) && wrong++ == 0) {
                    first = fmt::format("({}, {}) holds {:#x}, not {:#x}", x, y, got, want(x, y));
                }
            }
        }
        return wrong == 0 ? std::string{} : fmt::format("{} texels wrong, first {}", wrong, first);
    }
};

// Clears of one target between the draws of one open pass: the first clear,
// draw A (and draw C), the flush a game puts before it clears again, the
// second clear (the same value or another), draw B. The second clear covers
// everything but B, A and C included. The clears are the colour target's
// fast clear (its CMASK filled), the same followed by an eliminate-fast-clear
// draw, the depth target's fast clear (its HTILE filled) and clear draws of
// depth and stencil (DB_RENDER_CONTROL, colour writes off).
enum class Clear { Cmask, Eliminate, Htile, DepthDraw, StencilDraw };

struct ClearCase {
    const char* name;
    Clear kind;
    u32 first;   ///< the clear word, depth bits or stencil value
    u32 second;
    bool two_draws;  ///< draws A and C before the second clear, else A only
};

constexpr u32 kWordOne = 0xFF204060u;
constexpr u32 kWordTwo = 0xFF996633u;
constexpr u32 kColourA = 0xFF0000FFu;
constexpr u32 kColourB = 0xFF00FF00u;
constexpr u32 kColourC = 0xFFFF0000u;
constexpr u32 kBackground = 0xFF333333u;
constexpr u32 kBlockA = 0;
constexpr u32 kBlockB = 3;
constexpr u32 kBlockC = 6;

const ClearCase kClearCases[] = {
    {"fast clear, another word", Clear::Cmask, kWordOne, kWordTwo, true},
    {"fast clear, the same word", Clear::Cmask, kWordOne, kWordOne, true},
    {"fast clear, another word, one draw between", Clear::Cmask, kWordOne, kWordTwo, false},
    {"fast clear, the same word, one draw between", Clear::Cmask, kWordOne, kWordOne, false},
    {"eliminate-fast-clear draw", Clear::Eliminate, kWordOne, kWordTwo, true},
    {"eliminate-fast-clear draw, the same word, one draw between", Clear::Eliminate, kWordOne,
     kWordOne, false},
    {"depth fast clear, another depth", Clear::Htile, FloatBits(1.0f), FloatBits(0.75f), true},
    {"depth fast clear, the same depth, one draw between", Clear::Htile, FloatBits(0.75f),
     FloatBits(0.75f), false},
    {"depth clear draw, another depth", Clear::DepthDraw, FloatBits(1.0f), FloatBits(0.75f), true},
    {"depth clear draw, the same depth, one draw between", Clear::DepthDraw, FloatBits(0.75f),
     FloatBits(0.75f), false},
    {"stencil clear draw, another value", Clear::StencilDraw, 0x11, 0x22, true},
    {"stencil clear draw, the same value, one draw between", Clear::StencilDraw, 0x22, 0x22,
     false},
};

class PassClears : public PassOrder {
protected:
    /// The frame of the case, with the value the clear gives at `clear`.
    Pm4::Stream ClearFrame(const ClearCase& c) {
        const bool colour = c.kind == Clear::Cmask || c.kind == Clear::Eliminate;
        const bool stencil = c.kind == Clear::StencilDraw;
        FrameState s;
        s.vs = kVsQuad;
        s.fetch = kFetchQuad;
        s.ps = colour ? kPsConstant : kPsDepth;
        s.ps_user_data = {0, 0, 0, 0, 0};
        if (colour) {
            s.cb_info = 10u << 2 | 1u << 13;  // 8_8_8_8 unorm, fast clear
            s.registers = {{0xA318 + 7, static_cast<u32>(At(kCmask) >> 8)},  // CB_COLOR0_CMASK
                           {0xA318 + 11, c.first}, {0xA318 + 12, 0}};
        } else {
            s.depth = true;
            s.z_format = 1;          // 32_R
            s.db_shader_control = 1;  // Z export
            u32 depth_control = 0x2 | 0x4 | 7u << 4;  // Z test always, Z write
            if (c.kind == Clear::Htile) {
                s.registers.emplace_back(0xA010, 3u | 1u << 29);  // Z32 float, HTILE
                s.registers.emplace_back(0xA005, static_cast<u32>(At(kHtile) >> 8));
            }
            if (stencil) {
                // A depth image of its own: the other cases' has no stencil.
                const u32 depth = static_cast<u32>(At(kStencilDepth) >> 8);
                const u32 base = static_cast<u32>(At(kStencil) >> 8);
                s.registers.emplace_back(0xA011, 1);  // DB_STENCIL_INFO: 8-bit stencil
                s.registers.emplace_back(0xA012, depth);
                s.registers.emplace_back(0xA013, base);
                s.registers.emplace_back(0xA014, depth);
                s.registers.emplace_back(0xA015, base);
                s.registers.emplace_back(0xA10B, 3u << 4);  // pass: replace with the test value
                depth_control |= 1u | 7u << 8;              // stencil on, always
            }
            s.registers.emplace_back(0xA200, depth_control);
        }
        Pm4::Stream stream = StateOf(s);
        IndexState(stream);
        const auto clear = [&](u32 value) {
            switch (c.kind) {
            case Clear::Cmask:
            case Clear::Eliminate:
                stream.SetContext(0xA318 + 11, {value});
                Fill(stream, kCmask, kMetaBytes, 0xFFFFFFFFu);
                if (c.kind == Clear::Eliminate) {
                    Scissor(stream);
                    stream.SetContext(0xA202, {2u << 4 | 0xCCu << 16});
                    DrawQuad(stream);
                    stream.SetContext(0xA202, {1u << 4 | 0xCCu << 16});
                }
                break;
            case Clear::Htile:
                stream.SetContext(0xA00B, {value});  // DB_DEPTH_CLEAR
                Fill(stream, kHtile, kMetaBytes, 0);
                break;
            case Clear::DepthDraw:
            case Clear::StencilDraw:
                stream.SetContext(stencil ? 0xA00A : 0xA00B, {value});
                stream.SetContext(0xA000, {stencil ? 2u : 1u});  // DB_RENDER_CONTROL
                stream.SetContext(0xA08E, {0});                  // no colour
                Scissor(stream);
                Colour(stream, 0xFFFFFFFFu, 0.9f);
                DrawQuad(stream);
                stream.SetContext(0xA000, {0}).SetContext(0xA08E, {0xF});
                break;
            }
        };
        const auto draw = [&](u32 block, u32 rgba, float depth, u32 reference) {
            Scissor(stream, block);
            Colour(stream, rgba, depth);
            if (stencil) {
                stream.SetContext(0xA10C, {reference | 0xFFu << 8 | 0xFFu << 16});
            }
            DrawQuad(stream);
        };
        if (!colour) {
            // The colour no clear touches: the background first.
            draw(kBlocks, kBackground, 0.9f, 0);
        }
        clear(c.first);
        draw(kBlockA, kColourA, 0.25f, 0x5A);
        if (c.two_draws) {
            draw(kBlockC, kColourC, 0.5f, 0x5C);
        }
        DrawFlush(stream);
        clear(c.second);
        draw(kBlockB, kColourB, 0.3f, 0x5B);
        return stream;
    }

    void ExpectCase(const ClearCase& c) {
        RunStream(ClearFrame(c));
        ASSERT_FALSE(HasFatalFailure());
        const auto second_but_b = [&](u32 b) {
            return [&c, b](u32 x, u32 y) { return InBlock(kBlockB, x, y) ? b : c.second; };
        };
        switch (c.kind) {
        case Clear::Cmask:
        case Clear::Eliminate:
            EXPECT_EQ(Differences(Picture(), 4, second_but_b(kColourB)), "") << "colour";
            break;
        case Clear::Htile:
        case Clear::DepthDraw:
        case Clear::StencilDraw: {
            if (c.kind == Clear::StencilDraw) {
                EXPECT_EQ(Differences(TargetTexels(Vulkan::kDepthTarget,
                                                   vk::ImageAspectFlagBits::eStencil, 1),
                                      1, second_but_b(0x5B)),
                          "")
                    << "stencil";
            } else {
                EXPECT_EQ(Differences(DepthPicture(), 4, second_but_b(FloatBits(0.3f))), "")
                    << "depth";
            }
            // Each draw's colour, where no clear of colour comes.
            const auto colours = [&c](u32 x, u32 y) {
                if (InBlock(kBlockA, x, y)) {
                    return kColourA;
                }
                if (InBlock(kBlockB, x, y)) {
                    return kColourB;
                }
                return c.two_draws && InBlock(kBlockC, x, y) ? kColourC : kBackground;
            };
            EXPECT_EQ(Differences(Picture(), 4, colours), "") << "colour";
            break;
        }
        }
    }
};

TEST_F(PassClears, SecondClearCoversEverythingButTheDrawAfterIt) {
    for (const ClearCase& c : kClearCases) {
        SCOPED_TRACE(c.name);
        ExpectCase(c);
        ASSERT_FALSE(HasFatalFailure());
    }
}

// Indexed indirect draws of one index buffer in one frame, with non-indexed
// auto-index draws and a direct indexed draw between them, which leave other
// index counts in the registers, and a WRITE_DATA of one draw's arguments
// just before it. Each draw fills its block.
TEST_F(PassOrder, EveryIndexedIndirectDrawDraws) {
    // The quad as two triangles of their own vertices (the auto-index draws
    // read them in order), and three index ranges of it.
    PutVertices({{-1.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
                 {1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f},
                 {-1.0f, -1.0f, 0.0f, 1.0f, 0.0f, 1.0f},
                 {-1.0f, -1.0f, 0.0f, 1.0f, 0.0f, 1.0f},
                 {1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f},
                 {1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f}},
                {0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0, 3, 4, 5, 0, 1, 2});
    constexpr u32 kIndexCount = 18;
    // Indices, instances, first index, base vertex, first instance; the
    // fourth set is written by the command buffer before its draw.
    const std::array<u32, 20> args{6, 1, 0, 0, 0, 6, 1, 6, 0, 0, 6, 1, 12, 0, 0, 0, 0, 0, 0, 0};
    Put(kArgs, args);

    FrameState s;
    s.vs = kVsQuad;
    s.fetch = kFetchQuad;
    s.ps = kPsConstant;
    s.ps_user_data = {0, 0, 0, 0, 0};
    Pm4::Stream stream = StateOf(s);
    IndexState(stream);
    const u64 base = At(kArgs);
    stream.Packet(Op::SetBase, {1, static_cast<u32>(base), static_cast<u32>(base >> 32)})
        .Packet(Op::IndexBufferSize, {kIndexCount});
    const auto indirect = [&](u32 set) {
        stream.Packet(Op::DrawIndexIndirect, {set * 20, 0, 0, 0});
    };
    const auto automatic = [&] { stream.Packet(Op::DrawIndexAuto, {6, 2}); };
    const struct {
        const char* name;
        std::function<void()> draw;
    } draws[kBlocks] = {
        {"indirect, the first index range", [&] { indirect(0); }},
        {"auto-index", automatic},
        {"indirect after an auto-index draw", [&] { indirect(1); }},
        {"auto-index again", automatic},
        {"indirect, the last index range", [&] { indirect(2); }},
        {"direct indexed", [&] { stream.Packet(Op::DrawIndexOffset2, {kIndexCount, 6, 6, 0}); }},
        {"indirect after a direct draw, its arguments written just before",
         [&] {
             stream.WriteData(At(kArgs + 60), {6, 1, 12, 0, 0});
             indirect(3);
         }},
        {"indirect, the first range again", [&] { indirect(0); }},
    };
    const auto colour_of = [](u32 i) { return 0xFF000000u | (0x33u * (i + 1)) << 8 | (0xFFu - 0x11u * i); };
    for (u32 i = 0; i < kBlocks; ++i) {
        Scissor(stream, i);
        Colour(stream, colour_of(i));
        draws[i].draw();
    }
    RunStream(stream);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<u8> picture = Picture();
    for (u32 i = 0; i < kBlocks; ++i) {
        SCOPED_TRACE(draws[i].name);
        u32 wrong = 0;
        for (u32 y = 0; y < kSize; ++y) {
            for (u32 x = 0; x < kSize; ++x) {
                if (InBlock(i, x, y) && Read(picture, x, y) != colour_of(i) && wrong++ == 0) {
                    ADD_FAILURE() << fmt::format("({}, {}) holds {:#x}, not {:#x}", x, y,
                                                 Read(picture, x, y), colour_of(i));
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
}

// A dispatch writes what the next draw reads, after the flushes a game puts
// between them: a draw before the dispatch shows what the CPU wrote, the
// draw after it what the dispatch wrote. With the draw pipe, the two threads
// are held so that the command processor queues the draw after the dispatch
// exactly while the draw-record thread is starting to record the dispatch:
// the command processor must neither copy the CPU's bytes for the draw then
// nor wait for the dispatch. The readers: the vertex program's own vertex
// buffer and the pixel program's constant buffer, both small enough for the
// command processor's copies.
class DispatchThenDraw : public PassOrder {
protected:
    void SetUp() override {
        PassOrder::SetUp();
        if (IsSkipped() || HasFatalFailure() || !rasterizer->HasDrawPipe()) {
            return;
        }
        rasterizer->SetPipeHook(&DispatchThenDraw::Hold, this);
    }

    void TearDown() override {
        if (rasterizer && rasterizer->HasDrawPipe()) {
            OnGpuThread([&] {
                rasterizer->DrainDrawPipe(Vulkan::kDrainRasterizer, __LINE__, "test");
                rasterizer->SetPipeHook(nullptr, nullptr);
            });
        }
        PassOrder::TearDown();
    }

    /// Waits for the condition until the test gives up (a hang, not a slow
    /// machine).
    template <typename F>
    static bool WaitFor(F&& done) {
        const auto deadline = QmTest::GiveUpTime();
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return done();
    }

    /// The first draw queued after the frame's first dispatch waits until
    /// the draw-record thread starts that dispatch, which waits until a
    /// packet after it is queued.
    static void Hold(void* data, Vulkan::Rasterizer::PipeStep step, bool dispatch) {
        auto& self = *static_cast<DispatchThenDraw*>(data);
        using Step = Vulkan::Rasterizer::PipeStep;
        if (step == Step::Posting) {
            if (dispatch) {
                self.dispatch_posted = true;
            } else if (self.dispatch_posted && !self.draw_posted) {
                self.draw_posted = true;
                self.draw_waited = WaitFor([&] { return self.at_dispatch.load(); });
            }
            return;
        }
        if (!dispatch || self.at_dispatch.exchange(true)) {
            return;
        }
        const Vulkan::DrawPipe& pipe = *self.rasterizer->GetDrawPipe();
        const u64 end = pipe.ReplayEnd();
        self.dispatch_waited = WaitFor([&] { return pipe.PublishedPosition() > end; });
    }

    /// Runs the frame; with the pipe, each thread was held as said.
    void RunHeld(const Pm4::Stream& stream) {
        dispatch_posted = draw_posted = false;
        at_dispatch = draw_waited = dispatch_waited = false;
        RunStream(stream);
        if (rasterizer->HasDrawPipe()) {
            EXPECT_TRUE(draw_waited.load()) << "the draw waited for the dispatch's recording";
            EXPECT_TRUE(dispatch_waited.load()) << "the dispatch waited for the draw";
        }
    }

    // The command processor's.
    bool dispatch_posted = false;
    bool draw_posted = false;
    // Either thread's.
    std::atomic<bool> at_dispatch{false};
    std::atomic<bool> draw_waited{false};
    std::atomic<bool> dispatch_waited{false};
};

TEST_F(DispatchThenDraw, VertexBufferWrittenByADispatch) {
    // The CPU's vertices: the top half; the dispatch's: the bottom half.
    const auto quad = [](float top, float bottom) {
        return std::array<float, 16>{-1.0f, top,    0.0f, 1.0f, 1.0f, top,    0.0f, 1.0f,
                                     -1.0f, bottom, 0.0f, 1.0f, 1.0f, bottom, 0.0f, 1.0f};
    };
    constexpr u32 kFirst = 0xFF3366CCu;
    constexpr u32 kSecond = 0xFFCC9933u;
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "the next frame, the halves swapped" : "the first frame");
        const float cpu_top = swapped ? 0.0f : 1.0f;
        const float gpu_top = swapped ? 1.0f : 0.0f;
        Put(kBuffer, quad(cpu_top, cpu_top - 1.0f));
        Put(kSource, quad(gpu_top, gpu_top - 1.0f));
        FrameState s;
        s.vs = kVsPulled;
        s.fetch = kFetchQuad;
        s.ps = kPsConstant;
        s.ps_user_data = {0, 0, 0, 0, 0};
        const auto vertices = FloatsSharp(At(kBuffer), 4);
        s.vs_user_data = {0, 0, vertices[0], vertices[1], vertices[2], vertices[3]};
        Pm4::Stream stream = StateOf(s);
        IndexState(stream);
        Scissor(stream);
        Colour(stream, kFirst);
        DrawQuad(stream);
        stream.Packet(Op::EventWrite, {kPsPartialFlush});
        CopyDispatch(stream, kSource, kBuffer, 4);
        stream.Packet(Op::EventWrite, {kCsPartialFlush});
        Colour(stream, kSecond);
        DrawQuad(stream);
        RunHeld(stream);
        ASSERT_FALSE(HasFatalFailure());
        const u32 top = swapped ? kSecond : kFirst;
        const u32 bottom = swapped ? kFirst : kSecond;
        EXPECT_EQ(Differences(Picture(), 4,
                              [&](u32, u32 y) { return y < kSize / 2 ? top : bottom; }),
                  "");
    }
}

TEST_F(DispatchThenDraw, ConstantBufferWrittenByADispatch) {
    constexpr u32 kCpuColour = 0xFF0033FFu;
    constexpr u32 kGpuColour = 0xFF66CC00u;
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "the next frame" : "the first frame");
        const auto cpu = ColourWords(kCpuColour);
        const auto gpu = ColourWords(kGpuColour);
        Put(kBuffer, cpu);
        Put(kSource, gpu);
        FrameState s;
        s.vs = kVsQuad;
        s.fetch = kFetchQuad;
        s.ps = kPsBuffer;
        const auto constants = FloatsSharp(At(kBuffer), 1);
        s.ps_user_data = {constants[0], constants[1], constants[2], constants[3]};
        Pm4::Stream stream = StateOf(s);
        IndexState(stream);
        // Blocks 0 and 1 before the dispatch, 2 to 7 after it.
        for (u32 block = 0; block < kBlocks; ++block) {
            if (block == 2) {
                stream.Packet(Op::EventWrite, {kPsPartialFlush});
                CopyDispatch(stream, kSource, kBuffer, 1);
                stream.Packet(Op::EventWrite, {kCsPartialFlush});
            }
            Scissor(stream, block);
            DrawQuad(stream);
        }
        RunHeld(stream);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(Differences(Picture(), 4,
                              [&](u32 x, u32 y) {
                                  return InBlock(0, x, y) || InBlock(1, x, y) ? kCpuColour
                                                                              : kGpuColour;
                              }),
                  "");
    }
}

// The cases again in a child under the validation layer, with the draw pipe
// as this run has it: not one message.
TEST(PassOrderValidation, NoMessage) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("PassClears.*:PassOrder.*:DispatchThenDraw.*", 4);
}

} // namespace pass_order_test
} // namespace
