// What a command buffer writes into guest memory between two draws, seen by
// the draws after the write and by none before it: one table of the ways
// the command buffer (and the CPU between two submissions) writes memory
// against the ways a draw reads it. Each cell is a frame of three draws into
// three blocks of one target, A, then a write of new bytes, B, a second write
// of other bytes, C, with the flush a game puts between a draw and a write
// of what it reads; A must show the old bytes, B the first write's and C the
// second's. Every frame runs twice over the same memory, as a game's frames
// do. The picture is read back from the GPU; the draw pipe runs off and on
// (the program runs a second time with QM_DRAW_PIPE=1).

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "renderer_vulkan/device_test_support.h"
#include "renderer_vulkan/shaded/pixel_check_programs.h"
#include "renderer_vulkan/shaded_frame.h"
#include "support/pm4_builder.h"
#include "support/test_time.h"

namespace {

namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;
using Vulkan::DeviceTest::FloatBits;
using Vulkan::DeviceTest::FrameState;

using namespace Vulkan::DeviceTest::PixelChecks;

// Guest memory of a cell, from its base on (each reader of a row 64 KiB of
// its own; every row maps memory afresh).
constexpr u64 kCells = 0x300000;
constexpr u64 kCellSize = 0x10000;
constexpr u64 kRead = 0x0000;      ///< what the draws read (up to 32 KiB)
constexpr u64 kSource1 = 0x8000;   ///< the first write's bytes (up to 8 KiB), for copies
constexpr u64 kSource2 = 0xA000;   ///< the second write's
constexpr u64 kTable = 0xC000;     ///< the fetch shader's two V#s
constexpr u64 kPositions = 0xC100; ///< 16 positions, 16 bytes apart
constexpr u64 kCoords = 0xC200;    ///< 16 coordinates, 8 bytes apart
constexpr u64 kStrip = 0xC300;     ///< the indices 0, 1, 2, 3
constexpr u64 kLabels = 0xC400;    ///< the compute ring's start and end labels

// The command buffers of a frame's submissions, one 128 KiB slot each, and
// the compute ring's.
constexpr u64 kSegments = 0x40000;
constexpr u64 kSegmentSize = 0x20000;
constexpr u64 kComputeRing = 0xA0000;

constexpr u32 kBlock = 32;          ///< draws A, B and C fill a block each
constexpr u32 kBackground = 0xFF402010;
constexpr u32 kRed = 0xFF0000FF;
constexpr u32 kGreen = 0xFF00FF00;
constexpr u32 kBlue = 0xFFFF0000;
constexpr u32 kYellow = 0xFF00FFFF;

/// RGBA8 of four floats in [0, 1], rounded to nearest.
u32 Rgba(float r, float g, float b, float a) {
    const auto byte = [](float v) { return static_cast<u32>(v * 255.0f + 0.5f); };
    return byte(r) | byte(g) << 8 | byte(b) << 16 | byte(a) << 24;
}

/// A V# of `records` records of `stride` bytes, float data of `dfmt`.
std::array<u32, 4> BufferSharp(u64 address, u32 stride, u32 records, u32 dfmt) {
    constexpr u32 kXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
    return {static_cast<u32>(address), static_cast<u32>(address >> 32) | stride << 16, records,
            kXyzw | 7u << 12 | dfmt << 15};
}

/// The T# of a 64 x 4 linear 8_8_8_8 unorm image of one level (1 KiB).
std::array<u32, 8> TextureSharp(u64 address) {
    constexpr u32 kXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
    return {static_cast<u32>(address >> 8), static_cast<u32>(address >> 40) | 10u << 20,
            63u | 3u << 14, kXyzw | 8u << 20 | 9u << 28, 63u << 13, 0, 0, 0};
}

/// The pixel program's user data of a texture: its T#, a point-sampling S#
/// clamped to the edge, M0.
std::vector<u32> TextureUserData(u64 address) {
    const auto t = TextureSharp(address);
    std::vector<u32> words(t.begin(), t.end());
    words.insert(words.end(), {2u | 2u << 3 | 2u << 6, 0, 0, 0, 0});
    return words;
}

std::vector<u32> Floats(float r, float g, float b, float a) {
    return {FloatBits(r), FloatBits(g), FloatBits(b), FloatBits(a)};
}

/// One draw of a cell: its programs and resources, and how it is drawn.
struct DrawSpec {
    u64 vs = kVsQuad;
    u64 ps = kPsConstant;
    std::vector<u32> ps_user_data;
    u64 table = 0;          ///< the V# table (absolute)
    u32 prim = 4;           ///< VGT_PRIMITIVE_TYPE: 1 points, 4 a list, 6 a strip
    u32 vs_out_cntl = 0;    ///< PA_CL_VS_OUT_CNTL
    u64 indices = 0;        ///< 16-bit indices (absolute); 0: an indirect draw
    u32 index_count = 6;
    u64 arguments = 0;      ///< DRAW_INDIRECT arguments (absolute)
    /// The first pixel user-data register the draw writes: those below keep
    /// what the command buffer put there.
    u32 user_data_from = 0;
};

class MemoryOrder;

/// A way a draw reads memory: the bytes a write changes (`size` of them at
/// the cell's kRead, the old ones first), the dwords two writes repeat over
/// them, the draw, and the colour each of A, B and C must show.
struct Reader {
    const char* name;
    u32 size;
    std::function<std::vector<u8>()> old_bytes;
    u32 first;
    u32 second;
    std::array<u32, 3> colours;
    /// The cell's other data (tables, vertices), written by the CPU.
    std::function<void(MemoryOrder&, u64 cell)> data;
    std::function<DrawSpec(MemoryOrder&, u64 cell)> draw;
    /// Packets after the frame's state, before draw A.
    std::function<void(MemoryOrder&, Pm4::Stream&, u64 cell)> before = nullptr;
};

/// What a writer puts where: `word` over [address, address + size), the
/// same bytes at `source` for copies; `second` for the frame's second write;
/// two labels of the cell's for a compute ring's handshake.
struct Write {
    u64 address;
    u32 size;
    u32 word;
    u64 source;
    bool second;
    u64 labels;
};

/// A way the command buffer writes memory: the packets of a write into the
/// graphics stream (and into the compute ring), or, for the CPU, a new
/// submission after which the test writes the bytes.
struct Writer {
    std::string name;
    std::function<void(MemoryOrder&, Pm4::Stream& gfx, Pm4::Stream& compute, const Write&)> write;
    bool by_cpu = false;
};

class MemoryOrder : public Vulkan::DeviceTest::ShadedFrame {
public:
    MemoryOrder() : ShadedFrame("QM_PIXEL_CHECK_PROGRAMS") {}

    using ShadedFrame::At;
    using ShadedFrame::Guest;
    using ShadedFrame::kPrograms;
    using ShadedFrame::kSize;
    using ShadedFrame::kTarget;

    static constexpr u64 kCommonTable = ShadedFrame::kTable;
    static constexpr u64 kCommonIndices = ShadedFrame::kIndices;

    /// Dword `word` repeated over `size` bytes.
    static std::vector<u8> Repeated(u32 word, u32 size) {
        std::vector<u8> bytes(size);
        for (u32 at = 0; at < size; at += 4) {
            std::memcpy(bytes.data() + at, &word, std::min<u32>(4, size - at));
        }
        return bytes;
    }

    void PutBytes(u64 offset, const std::vector<u8>& bytes) {
        std::memcpy(Guest(offset), bytes.data(), bytes.size());
    }

    /// Runs the cell's frame (twice) and checks the three blocks of each.
    void RunCell(const Writer& writer, const Reader& reader, u32 index) {
        const u64 cell = kCells + index * kCellSize;
        for (u32 frame = 0; frame < 2; ++frame) {
            SCOPED_TRACE(fmt::format("{} into {}, frame {}", writer.name, reader.name, frame));
            PutBytes(cell + kRead, reader.old_bytes());
            PutBytes(cell + kSource1, Repeated(reader.first, reader.size));
            PutBytes(cell + kSource2, Repeated(reader.second, reader.size));
            std::memset(Guest(cell + kLabels), 0, 16);
            reader.data(*this, cell);
            RunFrame(writer, reader, cell);
            if (HasFatalFailure()) {
                return;
            }
            const std::vector<u8> picture = Picture();
            for (u32 i = 0; i < 3; ++i) {
                ExpectBlock(picture, i, reader.colours[i]);
            }
        }
    }

protected:
    /// The background colour of the frames.
    static std::vector<u32> Background() { return Floats(0.0625f, 0.125f, 0.25f, 1.0f); }

    /// The frame's state, the pixel program that of a constant colour.
    Pm4::Stream ColourState(const std::vector<u32>& colour) {
        FrameState state;
        state.vs = kVsQuad;
        state.fetch = kFetchQuad;
        state.ps = kPsConstant;
        state.ps_user_data = colour;
        return StateOf(state);
    }

    /// A draw of the colour over the whole target.
    void DrawWhole(Pm4::Stream& stream, const std::vector<u32>& colour) {
        Draw(stream, {.ps_user_data = colour, .table = At(kCommonTable),
                      .indices = At(kCommonIndices)},
             kWhole);
    }

    /// Submits the stream ended by the label's end-of-pipe write and waits
    /// for the label.
    void RunUntilLabel(Pm4::Stream& stream) {
        SubmitUntilLabel(stream.Eop(At(kLabel), 1, 0, 0x600D).Dwords());
        ASSERT_EQ(Word(kLabel), 0x600Du) << "the end-of-pipe label";
    }

    static std::pair<u32, u32> BlockOrigin(u32 i) {
        return {(i % 2) * kBlock, (i / 2) * kBlock};
    }

    void ExpectBlock(const std::vector<u8>& picture, u32 i, u32 want) {
        const auto [x0, y0] = BlockOrigin(i);
        u32 wrong = 0;
        u32 first = 0;
        for (u32 y = y0; y < y0 + kBlock; ++y) {
            for (u32 x = x0; x < x0 + kBlock; ++x) {
                const u32 got = Read(picture, x, y);
                bool near = true;
                for (u32 c = 0; c < 32; c += 8) {
                    const int d = static_cast<int>((got >> c) & 0xFF) -
                                  static_cast<int>((want >> c) & 0xFF);
                    near = near && d >= -1 && d <= 1;
                }
                if (!near && wrong++ == 0) {
                    first = got;
                }
            }
        }
        EXPECT_EQ(wrong, 0u) << "draw " << "ABC"[i] << std::hex << " shows " << first
                             << " for " << want;
    }

    /// The draw into block `block`, or the whole target for kWhole.
    static constexpr u32 kWhole = ~0u;
    void Draw(Pm4::Stream& stream, const DrawSpec& d, u32 block) {
        const auto [x, y] = block == kWhole ? std::pair<u32, u32>{0, 0} : BlockOrigin(block);
        const u32 extent = block == kWhole ? kSize : kBlock;
        const u64 vs = At(kPrograms + d.vs);
        const u64 fetch = At(kPrograms + kFetchQuad);
        const u64 ps = At(kPrograms + d.ps);
        stream.SetContext(0xA090, {1u << 31 | x | y << 16, (x + extent) | (y + extent) << 16})
            .SetSh(0x2C48, {static_cast<u32>(vs >> 8), static_cast<u32>(vs >> 40), 0, 6u << 1})
            .SetSh(0x2C4C, {0, 0, static_cast<u32>(d.table), static_cast<u32>(d.table >> 32),
                            static_cast<u32>(fetch), static_cast<u32>(fetch >> 32)})
            .SetSh(0x2C08, {static_cast<u32>(ps >> 8), static_cast<u32>(ps >> 40), 0,
                            static_cast<u32>(d.ps_user_data.size()) << 1});
        for (u32 i = d.user_data_from; i < d.ps_user_data.size(); ++i) {
            stream.SetSh(0x2C0C + i, {d.ps_user_data[i]});
        }
        stream.SetContext(0xA207, {d.vs_out_cntl}).SetUconfig(0xC242, {d.prim});
        if (d.indices != 0) {
            stream.Packet(Op::IndexType, {0})
                .Packet(Op::IndexBase,
                        {static_cast<u32>(d.indices), static_cast<u32>(d.indices >> 32)})
                .Packet(Op::DrawIndexOffset2, {d.index_count, 0, d.index_count, 0});
        } else {
            stream
                .Packet(Op::SetBase,
                        {1, static_cast<u32>(d.arguments), static_cast<u32>(d.arguments >> 32)})
                .Packet(Op::DrawIndirect, {0, 0, 0, 2});
        }
    }

    /// The frame as submissions: the state and the background, A, the
    /// writes and B and C; a CPU writer ends a submission at each write.
    void RunFrame(const Writer& writer, const Reader& reader, u64 cell) {
        std::vector<Pm4::Stream> segments(1);
        segments[0] = ColourState(Background());
        // The background over the whole target, so that a draw that draws
        // nothing shows.
        DrawWhole(segments[0], Background());
        if (reader.before) {
            reader.before(*this, segments[0], cell);
        }
        const DrawSpec draw = reader.draw(*this, cell);
        Draw(segments.back(), draw, 0);
        const u64 read = At(cell + kRead);
        Pm4::Stream compute;
        for (u32 w = 0; w < 2; ++w) {
            const u32 word = w == 0 ? reader.first : reader.second;
            const u64 source = At(cell + (w == 0 ? kSource1 : kSource2));
            if (writer.by_cpu) {
                segments.emplace_back();
            } else {
                Pm4::Stream& s = segments.back();
                s.Event(Pm4::kEventPsPartialFlush);
                writer.write(*this, s, compute,
                             {read, reader.size, word, source, w == 1, At(cell + kLabels + 8 * w)});
            }
            Draw(segments.back(), draw, w + 1);
        }
        if (compute.Size() != 0) {
            // The ring waits for the graphics stream's labels.
            std::memcpy(Guest(kComputeRing), compute.Dwords().data(), compute.Size() * 4);
            liverpool->SubmitAsc(1, {reinterpret_cast<const u32*>(Guest(kComputeRing)),
                                     compute.Dwords().size()});
        }
        for (u32 i = 0; i < segments.size(); ++i) {
            const bool last = i + 1 == segments.size();
            segments[i].Eop(At(kLabel), 1, 0, 0x600D + i);
            const std::vector<u32>& dcb = segments[i].Dwords();
            ASSERT_LE(dcb.size() * 4, kSegmentSize);
            std::memset(Guest(kLabel), 0, 4);
            std::memcpy(Guest(kSegments + i * kSegmentSize), dcb.data(), dcb.size() * 4);
            const auto* placed = reinterpret_cast<const u32*>(Guest(kSegments + i * kSegmentSize));
            liverpool->SubmitGfx({placed, dcb.size()}, {});
            if (last) {
                liverpool->SubmitDone();
            }
            const auto deadline = QmTest::GiveUpTime();
            while (Word(kLabel) != 0x600D + i && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            ASSERT_EQ(Word(kLabel), 0x600D + i) << "the label of submission " << i;
            if (!last) {
                // The CPU's write between two submissions.
                const u32 word = i == 0 ? reader.first : reader.second;
                PutBytes(cell + kRead, Repeated(word, reader.size));
            }
        }
        liverpool->SendCommand<true>([&] { rasterizer->Finish(); });
    }
};

// The readers.

/// The quad over the target with coordinates from (0, 0) to (1, 1).
DrawSpec QuadDraw(MemoryOrder& t, u64 ps, std::vector<u32> user_data) {
    return {.ps = ps,
            .ps_user_data = std::move(user_data),
            .table = t.At(MemoryOrder::kCommonTable),
            .indices = t.At(MemoryOrder::kCommonIndices)};
}

/// A table of 16 vertices at the cell: positions (x, y, 0, 1) and
/// coordinates (u, v).
void PutVertexTable(MemoryOrder& t, u64 cell, const std::vector<std::array<float, 4>>& vertices,
                    u64 coords) {
    std::vector<float> positions;
    std::vector<float> uv;
    for (const auto& v : vertices) {
        positions.insert(positions.end(), {v[0], v[1], 0.0f, 1.0f});
        uv.insert(uv.end(), {v[2], v[3]});
    }
    std::memcpy(t.Guest(cell + kPositions), positions.data(), positions.size() * 4);
    std::memcpy(t.Guest(cell + kCoords), uv.data(), uv.size() * 4);
    const auto records = static_cast<u32>(vertices.size());
    const auto p = BufferSharp(t.At(cell + kPositions), 16, records, 14);
    const auto c = BufferSharp(coords, 8, records, 11);
    const std::array<u32, 8> table{p[0], p[1], p[2], p[3], c[0], c[1], c[2], c[3]};
    std::memcpy(t.Guest(cell + kTable), table.data(), sizeof(table));
}

/// Vertex `i` of a quad in strip order: top left, top right, bottom left,
/// bottom right.
std::array<float, 2> Corner(u32 i) {
    return {i % 2 == 0 ? -1.0f : 1.0f, (i / 2) % 2 == 0 ? 1.0f : -1.0f};
}

std::vector<u8> FloatBytes(const std::vector<float>& values) {
    std::vector<u8> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

const float kQuarter = 0.25f;
const float kThreeQuarters = 0.75f;

std::vector<Reader> Readers() {
    const u32 quarter = FloatBits(kQuarter);
    const u32 three_quarters = FloatBits(kThreeQuarters);
    const u32 grey_1 = Rgba(kQuarter, kQuarter, kQuarter, kQuarter);
    const u32 grey_3 = Rgba(kThreeQuarters, kThreeQuarters, kThreeQuarters, kThreeQuarters);
    // (u, v, u, v) of the old coordinates (1, 0).
    const u32 magenta = Rgba(1.0f, 0.0f, 1.0f, 0.0f);
    const auto no_data = [](MemoryOrder&, u64) {};
    const auto constant_buffer = [](u32 records) {
        return [records](MemoryOrder& t, u64 cell) {
            const auto v = BufferSharp(t.At(cell + kRead), 16, records, 14);
            return QuadDraw(t, kPsBuffer, {v[0], v[1], v[2], v[3]});
        };
    };
    return {
        {"a 16-byte constant buffer", 16, [] { return FloatBytes({1.0f, 0.0f, 0.0f, 1.0f}); },
         quarter, three_quarters, {kRed, grey_1, grey_3}, no_data, constant_buffer(1)},
        // Past the 16 KiB that draws copy: read through the buffer cache's arenas.
        {"a 32 KiB constant buffer", 16, [] { return FloatBytes({1.0f, 0.0f, 0.0f, 1.0f}); },
         quarter, three_quarters, {kRed, grey_1, grey_3}, no_data, constant_buffer(2048)},
        {"a vertex buffer", 32,
         [] { return FloatBytes({1, 0, 1, 0, 1, 0, 1, 0}); }, quarter, three_quarters,
         {magenta, grey_1, grey_3},
         [](MemoryOrder& t, u64 cell) {
             // The coordinates of the four vertices are what the writes change.
             std::vector<std::array<float, 4>> quad;
             for (u32 i = 0; i < 4; ++i) {
                 quad.push_back({Corner(i)[0], Corner(i)[1], 0.0f, 0.0f});
             }
             PutVertexTable(t, cell, quad, t.At(cell + kRead));
             const std::array<u16, 4> strip{0, 1, 2, 3};
             std::memcpy(t.Guest(cell + kStrip), strip.data(), sizeof(strip));
         },
         [](MemoryOrder& t, u64 cell) {
             return DrawSpec{.ps = kPsParameter, .ps_user_data = {0}, .table = t.At(cell + kTable),
                             .prim = 6, .indices = t.At(cell + kStrip), .index_count = 4};
         }},
        // Points of size 64 at the centre, from vertex 0 (magenta), 5 or 6.
        {"a 16-bit index buffer", 4, [] { return std::vector<u8>(4, 0); }, 0x00050005u,
         0x00060006u, {magenta, grey_1, grey_3},
         [](MemoryOrder& t, u64 cell) {
             std::vector<std::array<float, 4>> points(8, {0.0f, 0.0f, 0.0f, 0.0f});
             points[0] = {0.0f, 0.0f, 1.0f, 0.0f};
             points[5] = {0.0f, 0.0f, kQuarter, kQuarter};
             points[6] = {0.0f, 0.0f, kThreeQuarters, kThreeQuarters};
             PutVertexTable(t, cell, points, t.At(cell + kCoords));
         },
         [](MemoryOrder& t, u64 cell) {
             return DrawSpec{.vs = kVsPoint, .ps = kPsParameter, .ps_user_data = {0},
                             .table = t.At(cell + kTable), .prim = 1,
                             .vs_out_cntl = 1u << 16 | 1u << 21, .indices = t.At(cell + kRead),
                             .index_count = 2};
         }},
        {"a 64 x 4 texture", 1024, [] { return MemoryOrder::Repeated(kRed, 1024); }, kGreen, kBlue,
         {kRed, kGreen, kBlue}, no_data,
         [](MemoryOrder& t, u64 cell) {
             return QuadDraw(t, kPsTexture, TextureUserData(t.At(cell + kRead)));
         }},
        // DRAW_INDIRECT of a strip: 4 vertices from 0 (magenta), then 4 and
        // 8 instances of 4 or 8 vertices from vertex 4 or 8.
        {"DRAW_INDIRECT arguments", 16,
         [] {
             std::vector<u8> bytes(16);
             const std::array<u32, 4> args{4, 1, 0, 0};
             std::memcpy(bytes.data(), args.data(), 16);
             return bytes;
         },
         4, 8, {magenta, grey_1, grey_3},
         [](MemoryOrder& t, u64 cell) {
             std::vector<std::array<float, 4>> vertices;
             for (u32 i = 0; i < 16; ++i) {
                 const float c = i < 4 ? -1.0f : i < 8 ? kQuarter : kThreeQuarters;
                 vertices.push_back(
                     {Corner(i)[0], Corner(i)[1], c < 0 ? 1.0f : c, c < 0 ? 0.0f : c});
             }
             PutVertexTable(t, cell, vertices, t.At(cell + kCoords));
         },
         [](MemoryOrder& t, u64 cell) {
             return DrawSpec{.ps = kPsParameter, .ps_user_data = {0}, .table = t.At(cell + kTable),
                             .prim = 6, .indices = 0, .arguments = t.At(cell + kRead)};
         }},
        // A colour target that a draw fills yellow first, then sampled: A
        // shows the GPU's yellow, B the CPU's first bytes written back.
        {"a colour target sampled later", 1024, [] { return MemoryOrder::Repeated(kRed, 1024); },
         kRed, kGreen, {kYellow, kRed, kGreen}, no_data,
         [](MemoryOrder& t, u64 cell) {
             return QuadDraw(t, kPsTexture, TextureUserData(t.At(cell + kRead)));
         },
         [](MemoryOrder& t, Pm4::Stream& s, u64 cell) {
             const u64 target = t.At(cell + kRead);
             const u64 ps = t.At(MemoryOrder::kPrograms + kPsConstant);
             const std::vector<u32> yellow = Floats(1.0f, 1.0f, 0.0f, 1.0f);
             // CB_COLOR0 at the texture: 64 x 4, linear aligned (tile mode 8).
             s.SetContext(0xA318, {static_cast<u32>(target >> 8), 64 / 8 - 1, 64 * 4 / 64 - 1, 0,
                                   0xAu << 2, 8, 0, 0, 0, 0, 0, 0, 0})
                 .Raw({0xC0001000u, 64u | 4u << 16})
                 .SetContext(0xA090, {1u << 31, 64u | 4u << 16})
                 .SetSh(0x2C08,
                        {static_cast<u32>(ps >> 8), static_cast<u32>(ps >> 40), 0, 4u << 1});
             for (u32 i = 0; i < 4; ++i) {
                 s.SetSh(0x2C0C + i, {yellow[i]});
             }
             s.Packet(Op::DrawIndexOffset2, {6, 0, 6, 0});
             // Back to the picture.
             const u64 picture = t.At(MemoryOrder::kTarget);
             s.SetContext(0xA318, {static_cast<u32>(picture >> 8), MemoryOrder::kSize / 8 - 1,
                                   MemoryOrder::kSize * MemoryOrder::kSize / 64 - 1, 0, 0xAu << 2,
                                   0, 0, 0, 0, 0, 0, 0, 0})
                 .Raw({0xC0001000u, MemoryOrder::kSize | MemoryOrder::kSize << 16})
                 .Event(Pm4::kEventPsPartialFlush);
         }},
        // A 64 x 64 Z16 depth target the draws test against (less, at depth
        // 0.5) without writing it: A fails against 0.25, B passes against
        // 1.0, C fails against 0.
        {"a depth target tested", 64 * 64 * 2,
         [] { return MemoryOrder::Repeated(0x40004000, 8192); }, 0xFFFFFFFFu, 0,
         {kBackground, kGreen, kBackground}, no_data,
         [](MemoryOrder& t, u64) {
             return QuadDraw(t, kPsConstant, Floats(0.0f, 1.0f, 0.0f, 1.0f));
         },
         [](MemoryOrder& t, Pm4::Stream& s, u64 cell) {
             const u32 z = static_cast<u32>(t.At(cell + kRead) >> 8);
             // Z16, 1D thin tiling (mode 5): 64 x 64 texels in 8 KiB.
             s.SetContext(0xA010, {1u | 5u << 20, 0, z, 0, z, 0, 7u | 7u << 11, 64 * 64 / 64 - 1})
                 .SetContext(0xA002, {0})
                 .SetContext(0xA200, {0x2 | 1u << 4})  // Z test less, no Z write
                 .SetContext(0xA1E1, {0, 0, 0, 0})
                 // The extent hint 22 dwords after the depth block's header.
                 .Raw({0xC0001000u, MemoryOrder::kSize | MemoryOrder::kSize << 16})
                 .SetContext(0xA114, {FloatBits(0.5f)});  // PA_CL_VPORT_ZOFFSET
         }},
    };
}

// The writers.

/// A compute dispatch that puts `word` into each dword of the range, one
/// thread each in groups of up to 64 (by a store or an atomic exchange),
/// then the flush after it.
void Dispatch(MemoryOrder& t, Pm4::Stream& s, u64 program, u64 address, u32 size, u32 word) {
    const u64 cs = t.At(MemoryOrder::kPrograms + program);
    const u32 dwords = size / 4;
    const u32 group = std::min(dwords, 64u);
    const std::array<u32, 4> v{static_cast<u32>(address),
                               static_cast<u32>(address >> 32) | 4u << 16, dwords,
                               4u << 15 | 4u << 12 | (4 | 5 << 3 | 6 << 6 | 7 << 9)};
    s.SetSh(0x2E07, {group, 1, 1})
        .SetSh(0x2E0C, {static_cast<u32>(cs >> 8), static_cast<u32>(cs >> 40)})
        .SetSh(0x2E12, {0, 5u << 1 | 1u << 7})  // five user-data registers, the group id x
        .SetSh(0x2E40, {v[0], v[1], v[2], v[3], word})
        .Packet(Op::DispatchDirect, {dwords / group, 1, 1, 1})
        .Event(Pm4::kEventCsPartialFlush);
}

std::vector<Writer> Writers() {
    std::vector<Writer> writers{
        {"WRITE_DATA",
         [](MemoryOrder&, Pm4::Stream& s, Pm4::Stream&, const Write& w) {
             std::vector<u32> body{Pm4::WriteDataDstSel(5), static_cast<u32>(w.address),
                                   static_cast<u32>(w.address >> 32)};
             body.insert(body.end(), w.size / 4, w.word);
             s.Packet(Op::WriteData, body);
         }},
        {"a DMA_DATA fill",
         [](MemoryOrder&, Pm4::Stream& s, Pm4::Stream&, const Write& w) {
             s.Packet(Op::DmaData, {Pm4::DmaDataSrcSel(2) | Pm4::DmaDataDstSel(0), w.word, 0,
                                    static_cast<u32>(w.address), static_cast<u32>(w.address >> 32),
                                    w.size});
         }},
        {"a DMA_DATA copy",
         [](MemoryOrder&, Pm4::Stream& s, Pm4::Stream&, const Write& w) {
             s.Packet(Op::DmaData, {Pm4::DmaDataSrcSel(0) | Pm4::DmaDataDstSel(0),
                                    static_cast<u32>(w.source), static_cast<u32>(w.source >> 32),
                                    static_cast<u32>(w.address), static_cast<u32>(w.address >> 32),
                                    w.size});
         }},
        {"COPY_DATA of its own 32-bit data",
         [](MemoryOrder&, Pm4::Stream& s, Pm4::Stream&, const Write& w) {
             for (u32 at = 0; at < w.size; at += 4) {
                 s.CopyData(Pm4::CopyDataSrcSel(Pm4::kCopyImmediate) |
                                Pm4::CopyDataDstSel(Pm4::kCopyToMemory) | Pm4::kCopyDataWrConfirm,
                            w.word, w.address + at);
             }
         }},
        {"COPY_DATA of 64 bits from memory",
         [](MemoryOrder&, Pm4::Stream& s, Pm4::Stream&, const Write& w) {
             for (u32 at = 0; at < w.size; at += 8) {
                 s.CopyData(Pm4::CopyDataSrcSel(Pm4::kCopyMemory) |
                                Pm4::CopyDataDstSel(Pm4::kCopyToMemory) | Pm4::kCopyDataCount64,
                            w.source + at, w.address + at);
             }
         }},
        // 32-bit data for the first write, 64-bit for the second; the last
        // word waited for, then ACQUIRE_MEM.
        {"EVENT_WRITE_EOP data",
         [](MemoryOrder&, Pm4::Stream& s, Pm4::Stream&, const Write& w) {
             const bool wide = w.second && w.size % 8 == 0;
             const u32 step = wide ? 8 : 4;
             for (u32 at = 0; at < w.size; at += step) {
                 s.Eop(w.address + at, wide ? 2 : 1, 0, u64{w.word} | u64{w.word} << 32,
                       Pm4::kEventBottomOfPipeTs);
             }
             s.WaitMemory(w.address + w.size - 4, 3, w.word)
                 .Packet(Op::AcquireMem, {0x28000000, 0xFFFFFFFF, 0, 0, 0, 0xA});
         }},
        // A compute ring that waits for the graphics stream's label, writes
        // with RELEASE_MEM (64-bit data) and answers with a label of its own
        // that the graphics stream waits for.
        {"RELEASE_MEM data of a compute ring",
         [](MemoryOrder&, Pm4::Stream& s, Pm4::Stream& compute, const Write& w) {
             const auto release = [&](u64 address, u64 data, u32 data_sel) {
                 compute.Packet(Op::ReleaseMem,
                                {Pm4::EventType(Pm4::kEventCacheFlushAndInvTs) | Pm4::EventIndex(5),
                                 Pm4::DataSel(data_sel), static_cast<u32>(address),
                                 static_cast<u32>(address >> 32), static_cast<u32>(data),
                                 static_cast<u32>(data >> 32)},
                                {.compute = true});
             };
             compute.WaitMemory(w.labels, 3, 1);
             for (u32 at = 0; at < w.size; at += 8) {
                 release(w.address + at, u64{w.word} | u64{w.word} << 32, w.size - at >= 8 ? 2 : 1);
             }
             release(w.labels + 4, 1, 1);
             s.Eop(w.labels, 1, 0, 1)
                 .WaitMemory(w.labels + 4, 3, 1)
                 .Packet(Op::AcquireMem, {0x28000000, 0xFFFFFFFF, 0, 0, 0, 0xA});
         }},
        {"a compute store",
         [](MemoryOrder& t, Pm4::Stream& s, Pm4::Stream&, const Write& w) {
             Dispatch(t, s, kCsStore, w.address, w.size, w.word);
         }},
        {"a compute atomic exchange",
         [](MemoryOrder& t, Pm4::Stream& s, Pm4::Stream&, const Write& w) {
             Dispatch(t, s, kCsSwap, w.address, w.size, w.word);
         }},
        {"the CPU between two submissions", nullptr, true},
    };
    // The second write over the GPU's own data: a dispatch stores the first
    // bytes, the command buffer writes the second over them.
    for (const char* name : {"WRITE_DATA", "a DMA_DATA fill", "EVENT_WRITE_EOP data"}) {
        const Writer& second = *std::find_if(writers.begin(), writers.end(), [&](const Writer& w) {
            return std::string_view{w.name} == name;
        });
        writers.push_back(
            {std::string(name) + " over a compute store",
             [write = second.write](MemoryOrder& t, Pm4::Stream& s, Pm4::Stream& compute,
                                    const Write& w) {
                 if (w.second) {
                     write(t, s, compute, w);
                 } else {
                     Dispatch(t, s, kCsStore, w.address, w.size, w.word);
                 }
             }});
    }
    return writers;
}

class MemoryOrderTable : public MemoryOrder, public testing::WithParamInterface<u32> {};

TEST_P(MemoryOrderTable, EachDrawSeesTheWritesBeforeIt) {
    const std::vector<Writer> writers = Writers();
    const std::vector<Reader> readers = Readers();
    const Writer& writer = writers[GetParam()];
    for (u32 r = 0; r < readers.size(); ++r) {
        RunCell(writer, readers[r], r);
        if (HasFatalFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, MemoryOrderTable, testing::Range(0u, static_cast<u32>(Writers().size())),
    [](const testing::TestParamInfo<u32>& info) {
        std::string name = Writers()[info.param].name;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

// The rows that record the GPU's own writes (the inline update of the GPU's
// copy, its fill, a copy, a fence in the command stream, a compute ring) and
// the CPU's, again in a child under the validation layer (with the draw pipe
// as this run has it): not one message.
TEST(MemoryOrderValidation, TheRowsAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "Writers/MemoryOrderTable.*/WRITE_DATA_over_a_compute_store:"
        "Writers/MemoryOrderTable.*/a_DMA_DATA_fill_over_a_compute_store:"
        "Writers/MemoryOrderTable.*/a_DMA_DATA_copy:"
        "Writers/MemoryOrderTable.*/EVENT_WRITE_EOP_data:"
        "Writers/MemoryOrderTable.*/RELEASE_MEM_data_of_a_compute_ring:"
        "Writers/MemoryOrderTable.*/the_CPU_between_two_submissions",
        6);
}

// COPY_DATA from each of its sources, each written by the command buffer
// itself just before the copy (by WRITE_DATA, a compute store that leaves
// the bytes on the GPU, a register packet, a DMA_DATA fill of the GDS or
// COPY_DATA into the GDS), into the constant buffer or the user-data
// register that the next draw reads: A shows the old value, B the first
// write's, C the second's, in each of two frames over the same memory. The
// picture is read back from the GPU, with the draw pipe off and on.

constexpr u32 kGdsSource = 16;  ///< the GDS bytes the rows write and copy
constexpr u32 kUserData0 = 0x2C0C;  ///< SPI_SHADER_USER_DATA_PS_0
const float kOld = 0.0625f;
const float kHalf = 0.5f;

/// A source of COPY_DATA: `copy` writes `word` into both dwords of the
/// source, then copies 4 or 8 bytes of it (`flags`) to `destination`, an
/// address or a register as `dst_sel` says.
struct CopySource {
    const char* name;
    std::function<void(MemoryOrder&, Pm4::Stream&, u64 cell, u32 word, u32 control,
                       u64 destination)>
        copy;
};

std::vector<CopySource> CopySources() {
    const auto both = [](u32 word) { return u64{word} | u64{word} << 32; };
    return {
        {"an_immediate",
         [both](MemoryOrder&, Pm4::Stream& s, u64, u32 word, u32 control, u64 to) {
             s.CopyData(control | Pm4::CopyDataSrcSel(Pm4::kCopyImmediate), both(word), to);
         }},
        {"memory_written_by_WRITE_DATA",
         [](MemoryOrder& t, Pm4::Stream& s, u64 cell, u32 word, u32 control, u64 to) {
             const u64 source = t.At(cell + kSource1);
             s.WriteData(source, {word, word})
                 .CopyData(control | Pm4::CopyDataSrcSel(Pm4::kCopyMemory), source, to);
         }},
        {"memory_a_compute_store_wrote",
         [](MemoryOrder& t, Pm4::Stream& s, u64 cell, u32 word, u32 control, u64 to) {
             const u64 source = t.At(cell + kSource1);
             Dispatch(t, s, kCsStore, source, 8, word);
             s.CopyData(control | Pm4::CopyDataSrcSel(Pm4::kCopyMemory), source, to);
         }},
        {"a_context_register",
         [](MemoryOrder&, Pm4::Stream& s, u64, u32 word, u32 control, u64 to) {
             // CB_BLEND_RED and _GREEN: the draws blend nothing.
             s.SetContext(0xA105, {word, word})
                 .CopyData(control | Pm4::CopyDataSrcSel(Pm4::kCopyRegister), 0xA105, to);
         }},
        {"a_compute_register",
         [](MemoryOrder&, Pm4::Stream& s, u64, u32 word, u32 control, u64 to) {
             // COMPUTE_USER_DATA_0 and _1, the queue's as SET_SH_REG puts them.
             s.SetSh(0x2E40, {word, word})
                 .CopyData(control | Pm4::CopyDataSrcSel(Pm4::kCopyRegister), 0x2E40, to);
         }},
        {"the_GDS_after_a_DMA_DATA_fill",
         [](MemoryOrder&, Pm4::Stream& s, u64, u32 word, u32 control, u64 to) {
             s.Packet(Op::DmaData,
                      {Pm4::DmaDataSrcSel(2) | Pm4::DmaDataDstSel(1), word, 0, kGdsSource, 0, 8})
                 .CopyData(control | Pm4::CopyDataSrcSel(Pm4::kCopyGds), kGdsSource, to);
         }},
        {"the_GDS_after_COPY_DATA_of_an_immediate",
         [both](MemoryOrder&, Pm4::Stream& s, u64, u32 word, u32 control, u64 to) {
             s.CopyData(Pm4::CopyDataSrcSel(Pm4::kCopyImmediate) |
                            Pm4::CopyDataDstSel(Pm4::kCopyGds) | Pm4::kCopyDataCount64,
                        both(word), kGdsSource)
                 .CopyData(control | Pm4::CopyDataSrcSel(Pm4::kCopyGds), kGdsSource, to);
         }},
        {"the_GDS_after_COPY_DATA_from_memory_a_compute_store_wrote",
         [](MemoryOrder& t, Pm4::Stream& s, u64 cell, u32 word, u32 control, u64 to) {
             const u64 source = t.At(cell + kSource1);
             Dispatch(t, s, kCsStore, source, 8, word);
             s.CopyData(Pm4::CopyDataSrcSel(Pm4::kCopyMemory) | Pm4::CopyDataDstSel(Pm4::kCopyGds) |
                            Pm4::kCopyDataCount64,
                        source, kGdsSource)
                 .CopyData(control | Pm4::CopyDataSrcSel(Pm4::kCopyGds), kGdsSource, to);
         }},
    };
}

/// A row: a source into the constant buffer (64 bits: red and green) or
/// into the first user-data register (32 bits: red).
struct CopyRow {
    CopySource source;
    bool into_register;
};

std::vector<CopyRow> CopyRows() {
    std::vector<CopyRow> rows;
    for (const CopySource& source : CopySources()) {
        rows.push_back({source, false});
        rows.push_back({source, true});
    }
    return rows;
}

std::string CopyRowName(const CopyRow& row) {
    return std::string(row.source.name) + (row.into_register ? "_into_a_register" : "_into_memory");
}

class CopyDataTable : public MemoryOrder, public testing::WithParamInterface<u32> {
protected:
    /// The row's frame: the background, A, then twice a write of the source,
    /// the copy and a draw (B, C); the picture's blocks checked.
    void RunCopyFrame(const CopyRow& row, u64 cell) {
        Pm4::Stream s = ColourState(Background());
        DrawWhole(s, Background());
        const std::vector<u32> old = Floats(kOld, kHalf, 0.0f, 1.0f);
        const bool wide = !row.into_register;
        DrawSpec draw;
        u64 destination = 0;
        u32 control = 0;
        if (row.into_register) {
            draw = {.ps = kPsConstant, .ps_user_data = old, .table = At(kCommonTable),
                    .indices = At(kCommonIndices), .user_data_from = 1};
            s.SetSh(kUserData0, {old[0]});
            destination = kUserData0;
            control = Pm4::CopyDataDstSel(Pm4::kCopyRegister);
        } else {
            const std::vector<u8> bytes = FloatBytes({kOld, kHalf, 0.0f, 1.0f});
            PutBytes(cell + kRead, bytes);
            const auto v = BufferSharp(At(cell + kRead), 16, 1, 14);
            draw = QuadDraw(*this, kPsBuffer, {v[0], v[1], v[2], v[3]});
            destination = At(cell + kRead);
            control = Pm4::CopyDataDstSel(Pm4::kCopyToMemory) | Pm4::kCopyDataCount64;
        }
        Draw(s, draw, 0);
        const std::array<float, 2> values{kQuarter, kThreeQuarters};
        for (u32 w = 0; w < 2; ++w) {
            s.Event(Pm4::kEventPsPartialFlush);
            row.source.copy(*this, s, cell, FloatBits(values[w]), control, destination);
            Draw(s, draw, w + 1);
        }
        RunUntilLabel(s);
        if (HasFatalFailure()) {
            return;
        }
        OnGpuThread([&] { rasterizer->Finish(); });
        const std::vector<u8> picture = Picture();
        ExpectBlock(picture, 0, Rgba(kOld, kHalf, 0.0f, 1.0f));
        for (u32 w = 0; w < 2; ++w) {
            ExpectBlock(picture, w + 1, Rgba(values[w], wide ? values[w] : kHalf, 0.0f, 1.0f));
        }
    }
};

TEST_P(CopyDataTable, EachDrawSeesTheCopyBeforeIt) {
    const CopyRow row = CopyRows()[GetParam()];
    for (u32 frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(fmt::format("frame {}", frame));
        RunCopyFrame(row, kCells);
        if (HasFatalFailure()) {
            return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, CopyDataTable,
                         testing::Range(0u, static_cast<u32>(CopyRows().size())),
                         [](const testing::TestParamInfo<u32>& info) {
                             return CopyRowName(CopyRows()[info.param]);
                         });

// The GPU clock into memory that WRITE_DATA cleared just before, twice with a
// draw between: guest memory holds both readings, in their order.
TEST_F(CopyDataTable, TheGpuClockLandsAfterTheWriteBeforeIt) {
    const u64 at = At(kCells + kRead);
    std::memset(Guest(kCells + kRead), 0xEE, 16);
    Pm4::Stream s = ColourState(Background());
    const u32 clock = Pm4::CopyDataSrcSel(Pm4::kCopyGpuClock) |
                      Pm4::CopyDataDstSel(Pm4::kCopyToMemory) | Pm4::kCopyDataCount64;
    for (u32 i = 0; i < 2; ++i) {
        s.WriteData(at + 8 * i, {0, 0}).CopyData(clock, 0, at + 8 * i);
        DrawWhole(s, Background());
    }
    RunUntilLabel(s);
    if (HasFatalFailure()) {
        return;
    }
    u64 first = 0;
    u64 second = 0;
    std::memcpy(&first, Guest(kCells + kRead), 8);
    std::memcpy(&second, Guest(kCells + kRead + 8), 8);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, 0xEEEEEEEEEEEEEEEEull);
    EXPECT_GE(second, first);
}

// COPY_DATA of its own data into the GDS at byte offsets that are not dword
// aligned, on the graphics ring and on a compute ring: the bytes land
// between the GDS bytes around them, which COPY_DATA then copies to memory,
// and the command buffer goes on to its draw and its label.
TEST_F(CopyDataTable, ImmediatesIntoTheGdsAtAnyByteOffset) {
    const u32 to_gds = Pm4::CopyDataSrcSel(Pm4::kCopyImmediate) | Pm4::CopyDataDstSel(Pm4::kCopyGds);
    const u32 from_gds = Pm4::CopyDataSrcSel(Pm4::kCopyGds) |
                         Pm4::CopyDataDstSel(Pm4::kCopyToMemory) | Pm4::kCopyDataCount64;
    const auto packets = [&](Pm4::Stream& s, u32 gds, u64 out, Pm4::HeaderFlags flags) {
        s.Packet(Op::DmaData,
                 {Pm4::DmaDataSrcSel(2) | Pm4::DmaDataDstSel(1), 0x11111111u, 0, gds, 0, 24}, flags)
            .Packet(Op::CopyData, {to_gds, 0xAABBCCDDu, 0, gds + 2, 0}, flags)
            .Packet(Op::CopyData,
                    {to_gds | Pm4::kCopyDataCount64, 0x44332211u, 0x88776655u, gds + 9, 0}, flags);
        for (u32 i = 0; i < 3; ++i) {
            s.Packet(Op::CopyData,
                     {from_gds, gds + 8 * i, 0, static_cast<u32>(out + 8 * i),
                      static_cast<u32>((out + 8 * i) >> 32)},
                     flags);
        }
    };
    const std::array<u8, 24> expected{0x11, 0x11, 0xDD, 0xCC, 0xBB, 0xAA, 0x11, 0x11,
                                      0x11, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    const u64 out = At(kCells + kRead);
    std::memset(Guest(kCells + kRead), 0, 64);

    const std::vector<u32> colour = Floats(0.25f, 0.5f, 0.75f, 1.0f);
    Pm4::Stream gfx = ColourState(colour);
    packets(gfx, 0x100, out, {});
    DrawWhole(gfx, colour);
    RunUntilLabel(gfx);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(0, std::memcmp(Guest(kCells + kRead), expected.data(), expected.size()))
        << "the graphics ring's bytes";
    OnGpuThread([&] { rasterizer->Finish(); });
    ExpectBlock(Picture(), 0, Rgba(0.25f, 0.5f, 0.75f, 1.0f));

    // The same on a compute ring, whose last copy is the label the test waits for.
    Pm4::Stream compute;
    packets(compute, 0x200, out + 32, {.compute = true});
    compute.Packet(Op::CopyData,
                   {Pm4::CopyDataSrcSel(Pm4::kCopyImmediate) | Pm4::CopyDataDstSel(Pm4::kCopyToMemory),
                    0x600Du, 0, static_cast<u32>(At(kCells + kLabels)),
                    static_cast<u32>(At(kCells + kLabels) >> 32)},
                   {.compute = true});
    std::memset(Guest(kCells + kLabels), 0, 4);
    std::memcpy(Guest(kComputeRing), compute.Dwords().data(), compute.Size() * 4);
    liverpool->SubmitAsc(1, {reinterpret_cast<const u32*>(Guest(kComputeRing)), compute.Dwords().size()});
    const auto deadline = QmTest::GiveUpTime();
    while (Word(kCells + kLabels) != 0x600D && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(Word(kCells + kLabels), 0x600Du) << "the compute ring's label";
    EXPECT_EQ(0, std::memcmp(Guest(kCells + kRead + 32), expected.data(), expected.size()))
        << "the compute ring's bytes";
}

// The GDS rows and the unaligned bytes again in a child under the validation
// layer (with the draw pipe as this run has it): not one message.
TEST(CopyDataValidation, TheGdsRowsAreClean) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun(
        "Sources/CopyDataTable.*GDS*:CopyDataTable.ImmediatesIntoTheGdsAtAnyByteOffset", 7);
}

} // namespace
