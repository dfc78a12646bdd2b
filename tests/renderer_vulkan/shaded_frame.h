#pragma once

// Off-screen frames of guest programs through the command processor: the
// programs (assembled by llvm-mc at build time) in mapped guest memory, the
// frame's state set by PM4 register packets from a FrameState, a quad or a
// point read by a fetch shader, and the targets read back from the GPU.

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "renderer_vulkan/rasterizer_fixture.h"
#include "support/pm4_builder.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan::DeviceTest {

inline u32 FloatBits(float value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

/// The state of one frame: the programs (offsets in the programs file),
/// the pixel program's user data, the colour target 0 and the export and
/// interpolation registers. Register names are the hardware's.
struct FrameState {
    u64 vs = 0;
    u64 fetch = 0;
    u64 ps = 0;
    std::vector<u32> ps_user_data;
    u32 col_format = 9;          ///< SPI_SHADER_COL_FORMAT (32_ABGR)
    u32 cb_info = 0xAu << 2;     ///< CB_COLOR0_INFO (8_8_8_8 unorm)
    u32 blend0 = 0;              ///< CB_BLEND0_CONTROL
    bool depth = false;          ///< a Z32 float target, test always, write on
    u32 z_format = 0;            ///< SPI_SHADER_Z_FORMAT
    u32 db_shader_control = 0;   ///< DB_SHADER_CONTROL
    u32 vs_out_cntl = 0;         ///< PA_CL_VS_OUT_CNTL
    u32 input_cntl0 = 0;         ///< SPI_PS_INPUT_CNTL_0
    u32 input_ena = 2;           ///< SPI_PS_INPUT_ENA and _ADDR (perspective centre)
    u32 prim = 4;                ///< VGT_PRIMITIVE_TYPE (triangle list)
    u32 index_count = 6;
    u32 vs_rsrc1 = 0;            ///< SPI_SHADER_PGM_RSRC1_VS (input VGPR count at bit 24)
    std::vector<u32> vs_user_data;  ///< from s6 on (s2-s3 the V# table, s4-s5 the fetch shader)
    u32 num_instances = 1;
    u32 step_rate_0 = 0;         ///< VGT_INSTANCE_STEP_RATE_0
    u32 vertex_stage = 0x2C48;   ///< the SH block of the program that fetches the vertices
    /// Register writes after the frame's own (SH, context or user-config by
    /// the register number), for the stages past the vertex program.
    std::vector<std::pair<u32, u32>> registers;
    /// PM4 packets sent after the registers, just before the draw.
    std::vector<u32> before_draw;
};

class ShadedFrame : public RasterizerFixture {
protected:
    static constexpr u64 kGuestSize = 8ull << 20;
    static constexpr u32 kSize = 64;  ///< the targets are kSize x kSize

    // Guest memory of one frame.
    static constexpr u64 kPrograms = 0x0000;
    static constexpr u64 kTable = 0x20000;
    static constexpr u64 kVertices = 0x21000;
    static constexpr u64 kIndices = 0x22000;
    static constexpr u64 kLabel = 0x30000;
    static constexpr u64 kCommands = 0x40000;
    static constexpr u64 kTarget = 0x100000;
    static constexpr u64 kDepth = 0x200000;

    /// `variable` names the programs file.
    explicit ShadedFrame(const char* variable_) : RasterizerFixture(kGuestSize, true), variable{variable_} {}

    void SetUp() override {
        RasterizerFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const char* path = std::getenv(variable);
        ASSERT_NE(path, nullptr) << variable;
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        ASSERT_FALSE(bytes.empty()) << "the assembled programs at " << path;
        std::memcpy(Guest(kPrograms), bytes.data(), bytes.size());
        PutQuad();
    }

    u8* Guest(u64 offset) const { return reinterpret_cast<u8*>(base + offset); }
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

    struct Vertex {
        float x, y, z, w, u, v;
    };

    /// The vertices (position and coordinate, 24 bytes apart), the V# table
    /// of the fetch shader and the indices of the draw.
    void PutVertices(const std::vector<Vertex>& vertices, const std::vector<u16>& indices) {
        Put(kVertices, vertices);
        Put(kIndices, indices);
        const auto records = static_cast<u32>(vertices.size());
        const std::array<u32, 8> table{
            static_cast<u32>(At(kVertices)), static_cast<u32>(At(kVertices) >> 32) | 24u << 16,
            records, kSelectXyzw | 7u << 12 | 14u << 15,
            static_cast<u32>(At(kVertices + 16)), static_cast<u32>(At(kVertices + 16) >> 32) | 24u << 16,
            records, kSelectXy01 | 7u << 12 | 11u << 15};
        Put(kTable, table);
    }

    /// The quad over the whole target, the coordinate from (0, 0) at the top
    /// left to (1, 1) at the bottom right; w is w_left on the left, w_right on
    /// the right (the position is scaled by it, so the quad stays in place);
    /// the depth is z.
    void PutQuad(float w_left = 1.0f, float w_right = 1.0f, float z = 0.0f) {
        const float zl = z * w_left;
        const float zr = z * w_right;
        PutVertices({{-w_left, w_left, zl, w_left, 0.0f, 0.0f},
                     {w_right, w_right, zr, w_right, 1.0f, 0.0f},
                     {-w_left, -w_left, zl, w_left, 0.0f, 1.0f},
                     {w_right, -w_right, zr, w_right, 1.0f, 1.0f}},
                    {0, 1, 2, 2, 1, 3});
    }

    /// The frame's state and its draw.
    QmTest::Pm4::Stream Frame(const FrameState& s) {
        namespace Op = QmTest::Pm4::Op;
        QmTest::Pm4::Stream stream = StateOf(s);
        const u64 indices = At(kIndices);
        stream.SetUconfig(0xC242, {s.prim})
            .SetContext(0xA2A8, {s.step_rate_0})
            .Packet(Op::NumInstances, {s.num_instances})
            .Packet(Op::IndexType, {0})
            .Packet(Op::IndexBase, {static_cast<u32>(indices), static_cast<u32>(indices >> 32)})
            .Packet(Op::DrawIndexOffset2, {s.index_count, 0, s.index_count, 0})
            .Eop(At(kLabel), 1, 0, 0x600D);
        return stream;
    }

    /// The frame's state without its draw: the programs, the targets, the
    /// registers and the packets before the draw.
    QmTest::Pm4::Stream StateOf(const FrameState& s) {
        namespace Op = QmTest::Pm4::Op;
        QmTest::Pm4::Stream stream;
        const u64 vs = At(kPrograms + s.vs);
        const u64 ps = At(kPrograms + s.ps);
        const u64 fetch = At(kPrograms + s.fetch);
        const u64 table = At(kTable);
        const u64 target = At(kTarget);
        stream.Packet(Op::ClearState, {0})
            // The vertex program: user data 2-3 the V# table, 4-5 the fetch shader.
            .SetSh(s.vertex_stage, {static_cast<u32>(vs >> 8), static_cast<u32>(vs >> 40), s.vs_rsrc1,
                                    static_cast<u32>(6 + s.vs_user_data.size()) << 1})
            .SetSh(s.vertex_stage + 4, {0, 0, static_cast<u32>(table), static_cast<u32>(table >> 32),
                            static_cast<u32>(fetch), static_cast<u32>(fetch >> 32)})
            .SetSh(0x2C08, {static_cast<u32>(ps >> 8), static_cast<u32>(ps >> 40), 0,
                            static_cast<u32>(s.ps_user_data.size()) << 1});
        for (u32 i = 0; i < s.ps_user_data.size(); ++i) {
            stream.SetSh(0x2C0C + i, {s.ps_user_data[i]});
        }
        for (u32 i = 0; i < s.vs_user_data.size(); ++i) {
            stream.SetSh(s.vertex_stage + 4 + 6 + i, {s.vs_user_data[i]});
        }
        stream.SetContext(0xA202, {1u << 4 | 0xCCu << 16})  // CB_COLOR_CONTROL: normal, copy
            .SetContext(0xA08E, {0xF, 0xF})                  // target and shader masks
            .SetContext(0xA318, {static_cast<u32>(target >> 8), kSize / 8 - 1,
                                 kSize * kSize / 64 - 1, 0, s.cb_info, 0, 0, 0, 0, 0, 0, 0, 0})
            .Raw({0xC0001000u, kSize | kSize << 16})  // the extent hint: kSize x kSize
            .SetContext(0xA1E0, {s.blend0})
            .SetContext(0xA1C4, {s.z_format, s.col_format})
            .SetContext(0xA203, {s.db_shader_control})
            .SetContext(0xA1C3, {4})       // SPI_SHADER_POS_FORMAT: four components
            .SetContext(0xA1B1, {0})       // SPI_VS_OUT_CONFIG: one parameter
            .SetContext(0xA191, {s.input_cntl0})
            .SetContext(0xA1B3, {s.input_ena, s.input_ena})
            .SetContext(0xA1B6, {1})       // SPI_PS_IN_CONTROL: one interpolant
            .SetContext(0xA204, {0, 0, 0x43F, s.vs_out_cntl})  // clip, mode, VTE, outputs
            .SetContext(0xA10F, {FloatBits(32.0f), FloatBits(32.0f), FloatBits(-32.0f),
                                 FloatBits(32.0f), FloatBits(1.0f), FloatBits(0.0f)})
            .SetContext(0xA0B4, {FloatBits(0.0f), FloatBits(1.0f)})
            .SetContext(0xA00C, {0, kSize | kSize << 16})
            .SetContext(0xA080, {0, 1u << 31, kSize | kSize << 16})
            .SetContext(0xA090, {1u << 31, kSize | kSize << 16})
            .SetContext(0xA094, {1u << 31, kSize | kSize << 16});
        if (s.depth) {
            const u32 z_base = static_cast<u32>(At(kDepth) >> 8);
            stream.SetContext(0xA010, {3, 0, z_base, 0, z_base, 0,
                                       (kSize / 8 - 1) | (kSize / 8 - 1) << 11,
                                       kSize * kSize / 64 - 1})
                .SetContext(0xA002, {0})
                .SetContext(0xA200, {0x2 | 0x4 | 7u << 4})  // Z test always, Z write
                .SetContext(0xA1E1, {0, 0, 0, 0})           // blend 1-4 off
                // The extent hint 22 dwords after the depth block's header.
                .Raw({0xC0001000u, kSize | kSize << 16});
        }
        for (const auto& [reg, value] : s.registers) {
            if (reg >= 0xC000) {
                stream.SetUconfig(reg, {value});
            } else if (reg >= 0xA000) {
                stream.SetContext(reg, {value});
            } else {
                stream.SetSh(reg, {value});
            }
        }
        if (!s.before_draw.empty()) {
            stream.Raw(s.before_draw);
        }
        return stream;
    }

    /// Copies the command buffer `dcb` (ended by the label's end-of-pipe
    /// write) to guest memory, submits it as a game does and waits up to 120 s
    /// for the command processor to write the label.
    void SubmitUntilLabel(const std::vector<u32>& dcb) {
        std::memcpy(Guest(kCommands), dcb.data(), dcb.size() * 4);
        std::memset(Guest(kLabel), 0, 4);
        liverpool->SubmitGfx({reinterpret_cast<const u32*>(Guest(kCommands)), dcb.size()}, {});
        liverpool->SubmitDone();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (Word(kLabel) != 0x600D && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }

    /// Runs the frame from guest memory on the command processor's thread
    /// up to its label, then waits for the GPU.
    void Run(const FrameState& state) {
        SubmitUntilLabel(Frame(state).Dwords());
        ASSERT_EQ(Word(kLabel), 0x600Du) << "the end-of-pipe label";
        liverpool->SendCommand<true>([&] { rasterizer->Finish(); });
    }

    /// Runs `work` on the command processor's thread and waits for it: the
    /// scheduler's command buffer and the queue are that thread's.
    template <typename F>
    void OnGpuThread(F&& work) {
        liverpool->SendCommand<true>(std::forward<F>(work));
    }

    /// Level 0 of the image as the GPU holds it, `texel` bytes a texel.
    std::vector<u8> ReadTexels(VideoCore::Image& image, vk::ImageAspectFlagBits aspect, u32 texel) {
        std::vector<u8> texels;
        OnGpuThread([&] { texels = ReadTexelsHere(image, aspect, texel); });
        return texels;
    }

    std::vector<u8> ReadTexelsHere(VideoCore::Image& image, vk::ImageAspectFlagBits aspect, u32 texel) {
        const VideoCore::ImageInfo& info = image.info;
        const u32 bytes = info.width * info.height * texel;
        VideoCore::Buffer out{*instance, 0, bytes, VideoCore::MemoryType::HostCached, "read"};
        const vk::BufferImageCopy copy{0, info.width, info.height,
                                       vk::ImageSubresourceLayers{aspect, 0, 0, 1},
                                       vk::Offset3D{}, vk::Extent3D{info.width, info.height, 1}};
        runtime->DownloadImage(image, out, std::span{&copy, 1});
        const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eTransfer,
                                         vk::AccessFlagBits2::eTransferWrite,
                                         vk::PipelineStageFlagBits2::eHost,
                                         vk::AccessFlagBits2::eHostRead};
        runtime->FlushBarriers();
        scheduler->CommandBuffer().pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
        Complete();
        out.Invalidate(0, bytes);
        const u8* data = out.MappedData().data();
        return {data, data + bytes};
    }

    /// The image of target `index` (colour 0 to 7, Vulkan::kDepthTarget) of
    /// the last draw, `texel` bytes a texel.
    std::vector<u8> TargetTexels(u32 index, vk::ImageAspectFlagBits aspect, u32 texel) {
        const Common::SlotId id = rasterizer->GetRenderTarget(index).image_id;
        EXPECT_TRUE(id) << "target " << index;
        if (!id) {
            return std::vector<u8>(kSize * kSize * texel);
        }
        return ReadTexels(rasterizer->GetTextureCache().GetImage(id), aspect, texel);
    }

    /// Colour target 0 of the last draw, `texel` bytes a texel.
    std::vector<u8> Picture(u32 texel = 4) {
        return TargetTexels(0, vk::ImageAspectFlagBits::eColor, texel);
    }

    /// The depth target of the last draw.
    std::vector<u8> DepthPicture() {
        return TargetTexels(Vulkan::kDepthTarget, vk::ImageAspectFlagBits::eDepth, 4);
    }

    /// Word `component` of texel (x, y) of a picture of `texel` bytes a texel.
    template <typename T = u32>
    static T Read(const std::vector<u8>& pixels, u32 x, u32 y, u32 texel = 4, u32 component = 0) {
        T value{};
        std::memcpy(&value, pixels.data() + texel * (y * kSize + x) + sizeof(T) * component, sizeof(T));
        return value;
    }

    static constexpr u32 kSelectXyzw = 4 | 5 << 3 | 6 << 6 | 7 << 9;
    static constexpr u32 kSelectXy01 = 4 | 5 << 3 | 0 << 6 | 1 << 9;

    const char* variable;
};

} // namespace Vulkan::DeviceTest
