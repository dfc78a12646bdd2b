// The register file: the state after CLEAR_STATE, register packets with their
// changed blocks and running hash, the registers other packets write, and the
// register and event numbers against the kernel's AMD headers.

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "cp_fixture.h"
#include "video_core/amdgpu/pm4_cmds.h"

#if QM_KERNEL_HEADERS
#include "drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_d.h"
// The enumeration header also defines SEM_FAILED, which <semaphore.h> owns.
#pragma push_macro("SEM_FAILED")
#undef SEM_FAILED
#include "drivers/gpu/drm/amd/include/asic_reg/gca/gfx_7_2_enum.h"
#undef SEM_FAILED
#pragma pop_macro("SEM_FAILED")
#include "drivers/gpu/drm/radeon/cikd.h"
#endif

namespace CpTest {
namespace {

using AmdGpu::RegDirty;
using AmdGpu::Regs;

// The running hash written out, packet by packet (n dwords each): the
// packet's digest is n * M plus, for each 16-byte piece k, the 128-bit
// product of (its first 8 bytes ^ s_k) and (its last 8 bytes ^ s_k ^ H), the
// product's halves XORed, s_k = S + k * T. The pieces are dwords 4k to 4k + 3;
// a packet whose length is not a multiple of 4 has one piece more, its last
// four dwords; a packet of fewer than four dwords is the one piece of its
// first, middle and last dwords and a zero. Then h ^= digest, h *= M,
// h ^= h >> 29.
u64 ReferenceHash(u64 h, const std::vector<u32>& stream) {
    constexpr u64 M = 0x9E3779B97F4A7C15ull;
    constexpr u64 S = 0x2D358DCCAA6C78A5ull;
    constexpr u64 T = 0x8BB84B93962EACC9ull;
    constexpr u64 H = 0x4B33A62ED433D4A3ull;
    for (size_t at = 0; at < stream.size();) {
        const u32 n = ((stream[at] >> 16) & 0x3FFF) + 2;
        const u32* const p = &stream[at];
        std::vector<std::array<u32, 4>> pieces;
        if (n < 4) {
            pieces.push_back({p[0], p[n / 2], p[n - 1], 0});
        } else {
            for (u32 k = 0; 4 * k + 4 <= n; ++k) {
                pieces.push_back({p[4 * k], p[4 * k + 1], p[4 * k + 2], p[4 * k + 3]});
            }
            if (n % 4 != 0) {
                pieces.push_back({p[n - 4], p[n - 3], p[n - 2], p[n - 1]});
            }
        }
        u64 digest = n * M;
        for (u64 k = 0; k < pieces.size(); ++k) {
            const u64 s = S + k * T;
            const u64 first = (pieces[k][0] | u64{pieces[k][1]} << 32) ^ s;
            const u64 last = (pieces[k][2] | u64{pieces[k][3]} << 32) ^ s ^ H;
            const unsigned __int128 product = static_cast<unsigned __int128>(first) * last;
            digest += static_cast<u64>(product) ^ static_cast<u64>(product >> 64);
        }
        h ^= digest;
        h *= M;
        h ^= h >> 29;
        at += n;
    }
    return h;
}

struct Applied {
    std::unique_ptr<Regs> regs = std::make_unique<Regs>();
    RegDirty dirty;
    u64 hash = 0;
};

// Applies every packet of the stream.
void Apply(Applied& a, const std::vector<u32>& stream, bool with_dirty = true) {
    std::size_t at = 0;
    while (at < stream.size()) {
        const auto* header = reinterpret_cast<const AmdGpu::PM4Header*>(&stream[at]);
        Liverpool::ApplyGraphicsRegisterPacket(*a.regs, header, a.hash,
                                               with_dirty ? &a.dirty : nullptr);
        at += header->Dwords();
    }
}

std::vector<u32> DirtyBlocks(const RegDirty& dirty) {
    std::vector<u32> out;
    for (u32 b = 0; b < RegDirty::NumBlocks; ++b) {
        if (dirty.Test(b)) {
            out.push_back(b);
        }
    }
    return out;
}

TEST(RegisterFile, DefaultsAreTheClearStateValues) {
    auto regs = std::make_unique<Regs>();
    regs->reg_array.fill(0x5A5A5A5A);
    regs->SetDefaults();
    std::vector<u32> expected(Regs::NumRegs, 0);
    const auto put = [&](u32 at, std::initializer_list<u32> values) {
        for (const u32 v : values) {
            expected[at++] = v;
        }
    };
    put(0xA080, {0x00000000, 0x80000000, 0x40004000, 0xDEADBEEF});
    for (u32 i = 0; i < 4; ++i) {
        put(0xA084 + 2 * i, {0x00000000, 0x40004000});
    }
    put(0xA08C, {0xAA99AAAA, 0x00000000, 0xDEADBEEF, 0xDEADBEEF, 0x80000000, 0x40004000, 0, 0});
    for (u32 i = 0; i < 16; ++i) {
        put(0xA094 + 2 * i, {0x80000000, 0x40004000});
        put(0xA0B4 + 2 * i, {0x00000000, 0x3F800000});
    }
    put(0xA0D4, {0x2A00161A});
    put(0xA00D, {0x40004000});
    put(0xA1B6, {2});
    put(0xA204, {0x00090000, 4});
    put(0xA295, {0x100, 0x80, 2});
    put(0xA2AA, {0x1000});
    put(0xA2F7, {0x1000});
    put(0xA2F9, {5, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000});
    put(0xA316, {0xE, 0x10});
    for (u32 i = 0; i < Regs::NumRegs; ++i) {
        ASSERT_EQ((*regs)[i], expected[i]) << std::hex << i;
    }
    EXPECT_EQ(AmdGpu::REG_ARRAY_DEFAULT.size(), 85u);
}

struct PacketCase {
    const char* name;
    std::vector<u32> stream;
    std::vector<std::pair<u32, u32>> registers;  ///< index, value after
    std::vector<u32> blocks;                     ///< dirty blocks after
    bool hashed;
};

class RegisterPackets : public testing::TestWithParam<PacketCase> {};

TEST_P(RegisterPackets, WriteMarkAndHash) {
    const PacketCase& c = GetParam();
    Applied a;
    (*a.regs)[AmdGpu::Reg::VgtDmaBaseHi] = 0xABCDEF00;
    Apply(a, c.stream);
    for (const auto& [index, value] : c.registers) {
        EXPECT_EQ((*a.regs)[index], value) << std::hex << index;
    }
    EXPECT_EQ(DirtyBlocks(a.dirty), c.blocks);
    EXPECT_FALSE(a.dirty.all);
    EXPECT_EQ(a.hash, c.hashed ? ReferenceHash(0, c.stream) : 0u);
}

std::vector<u32> S(Pm4::Stream s) {
    return s.Dwords();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterPackets,
    testing::Values(
        // Context offset 0x1F with two values crosses from block 0x500 to 0x501.
        PacketCase{"ContextAcrossBlocks", S(Pm4::Stream().SetContext(0xA01F, {7, 8})),
                   {{0xA01F, 7}, {0xA020, 8}}, {0x500, 0x501}, true},
        // User-config offset 0xFFF is the file's last register, in its last block.
        PacketCase{"UconfigLastRegister", S(Pm4::Stream().SetUconfig(0xCFFF, {9})),
                   {{0xCFFF, 9}}, {0x67F}, true},
        PacketCase{"Config", S(Pm4::Stream().SetConfig(0x2280, {1, 2, 3})),
                   {{0x2280, 1}, {0x2282, 3}}, {0x114}, true},
        PacketCase{"Sh", S(Pm4::Stream().SetSh(Pm4::Reg::SpiShaderPgmLoPs, {0x1234})),
                   {{0x2C08, 0x1234}}, {0x160}, true},
        // The compute program registers are not in the file, but the packet is hashed.
        PacketCase{"ShComputeRange", S(Pm4::Stream().SetSh(Pm4::Reg::ComputePgmLo + 4, {5})),
                   {{0x2E10, 0}}, {}, true},
        // 0x250 is past the 80 compute registers: an ordinary SH register.
        PacketCase{"ShPastComputeRange", S(Pm4::Stream().Packet(Op::SetShReg, {0x250, 6})),
                   {{0x2E50, 6}}, {0x172}, true},
        // The count is also the index buffer's size, which indexed indirect
        // draws read past later draws' counts.
        PacketCase{"IndexBufferSize", S(Pm4::Stream().Packet(Op::IndexBufferSize, {300})),
                   {{0xC24C, 300}, {0xA29E, 300}}, {0x514, 0x612}, true},
        // Only the low byte of the high address register is replaced.
        PacketCase{"IndexBase", S(Pm4::Stream().Packet(Op::IndexBase, {0x1000, 0x1234})),
                   {{0xA1FA, 0x1000}, {0xA1F9, 0xABCDEF34}}, {0x50F}, true},
        PacketCase{"DrawIndex2",
                   S(Pm4::Stream().Packet(Op::DrawIndex2, {64, 0x2000, 0x56, 36, 0x1})),
                   {{0xA29E, 64}, {0xA1FA, 0x2000}, {0xA1F9, 0xABCDEF56}, {0xC24C, 36},
                    {0xA1FC, 1}},
                   {0x50F, 0x514, 0x612}, true},
        PacketCase{"IndexType", S(Pm4::Stream().Packet(Op::IndexType, {1})), {{0xA29F, 1}},
                   {0x514}, true},
        PacketCase{"DrawIndexAuto", S(Pm4::Stream().Packet(Op::DrawIndexAuto, {3, 2})),
                   {{0xC24C, 3}, {0xA1FC, 2}}, {0x50F, 0x612}, true},
        PacketCase{"NumInstances", S(Pm4::Stream().Packet(Op::NumInstances, {4})),
                   {{0xC24D, 4}}, {0x612}, true},
        PacketCase{"DrawIndexOffset2",
                   S(Pm4::Stream().Packet(Op::DrawIndexOffset2, {10, 20, 30, 40})),
                   {{0xA29E, 10}, {0xC24C, 30}, {0xA1FC, 40}}, {0x50F, 0x514, 0x612}, true},
        // Only the streamout flush changes a register; other events are not hashed.
        PacketCase{"StreamoutFlushEvent",
                   S(Pm4::Stream().Packet(Op::EventWrite, {Pm4::kEventSoVgtStreamoutFlush})),
                   {{0xC03F, 1}}, {0x601}, true},
        PacketCase{"OtherEvent", S(Pm4::Stream().Packet(Op::EventWrite, {4})), {{0xC03F, 0}},
                   {}, false},
        PacketCase{"NotARegisterPacket", S(Pm4::Stream().Packet(Op::Nop, {1, 2})), {}, {},
                   false}),
    [](const testing::TestParamInfo<PacketCase>& info) { return std::string(info.param.name); });

TEST(RegisterFile, ClearStateRestoresTheDefaultsAndMarksEverything) {
    Applied a;
    Apply(a, S(Pm4::Stream()
                   .SetContext(0xA080, {1, 2, 3})
                   .SetUconfig(0xC100, {4})
                   .Packet(Op::ClearState, {0})));
    auto defaults = std::make_unique<Regs>();
    defaults->SetDefaults();
    EXPECT_EQ(a.regs->reg_array, defaults->reg_array);
    EXPECT_TRUE(a.dirty.all);
    EXPECT_TRUE(DirtyBlocks(a.dirty).empty());
}

TEST(RegisterFile, TwoFilesFedTheSamePacketsAgree) {
    Pm4::Stream stream;
    for (u32 i = 0; i < 40; ++i) {
        stream.SetContext(0xA000 + 37 * i, {i, i * 3, ~i});
        stream.SetSh(0x2C00 + 11 * i, {i ^ 0x55});
        if (i % 7 == 0) {
            stream.Packet(Op::DrawIndex2, {i, i, i, i, i});
        }
        if (i == 20) {
            stream.Packet(Op::ClearState, {0});
        }
    }
    Applied a;
    Applied b;
    a.hash = b.hash = 0x1234;
    Apply(a, stream.Dwords());
    Apply(b, stream.Dwords(), false);  // without dirty tracking, as the pre-scan runs it
    EXPECT_EQ(a.regs->reg_array, b.regs->reg_array);
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_EQ(a.hash, ReferenceHash(0x1234, [&] {
                  // Every packet of this stream changes registers, so all are hashed.
                  return stream.Dwords();
              }()));
}

TEST(RegisterFile, WritesPastTheFileAreClipped) {
    Applied a;
    // User-config offset 0xFFE with four values: two fit.
    const auto stream = S(Pm4::Stream().Packet(Op::SetUconfigReg, {0xFFE, 1, 2, 3, 4}));
    testing::internal::CaptureStderr();
    Apply(a, stream);
    // Offset 0xFFFF lies wholly past the file.
    Apply(a, S(Pm4::Stream().Packet(Op::SetContextReg, {0xFFFF, 5})));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ((*a.regs)[0xCFFE], 1u);
    EXPECT_EQ((*a.regs)[0xCFFF], 2u);
    EXPECT_EQ(DirtyBlocks(a.dirty), std::vector<u32>{0x67F});
    EXPECT_NE(err.find("runs past the register file; 2 dropped"), std::string::npos) << err;
    EXPECT_NE(err.find("runs past the register file; 1 dropped"), std::string::npos) << err;
}

TEST(RegisterFile, HashOfNothingIsTheStart) {
    EXPECT_EQ(Liverpool::HashRegisterPacket(77, nullptr, 0), 77u);
}

TEST(RegisterFile, HashOfEachLengthClassFollowsTheDefinition) {
    // NOP packets of each length class: under four dwords, a multiple of
    // four, and longer than four but not a multiple of it.
    for (const u32 n : {2u, 3u, 4u, 8u, 9u, 14u}) {
        std::vector<u32> packet{0xC0001000u | (n - 2) << 16};
        for (u32 i = 1; i < n; ++i) {
            packet.push_back(0x1000u * i + n);
        }
        EXPECT_EQ(Liverpool::HashRegisterPacket(77, packet.data(), n), ReferenceHash(77, packet))
            << n;
    }
}

TEST(RegisterFile, NamedBlocksReadTheirRegisters) {
    auto regs = std::make_unique<Regs>();
    (*regs)[0xA318 + 15 * 3] = 0x123;        // CB_COLOR3_BASE
    (*regs)[0xA318 + 15 * 3 + 4] = 10 << 2;  // CB_COLOR3_INFO
    (*regs)[0xA00F + 1] = 3;                 // DB_Z_INFO
    (*regs)[0xA1E0 + 2] = 1u << 30;          // CB_BLEND2_CONTROL
    EXPECT_EQ(regs->ColorTarget(3).BaseAddress(), 0x12300u);
    EXPECT_EQ(regs->ColorTarget(3).GetDataFmt(), AmdGpu::DataFormat::Format8_8_8_8);
    EXPECT_EQ(regs->DepthTarget().GetZFormat(), AmdGpu::DepthBuffer::ZFormat::Z32Float);
    EXPECT_TRUE(regs->Blend(2).Enable());
    EXPECT_FALSE(regs->Blend(1).Enable());
}

#if QM_KERNEL_HEADERS

TEST(RegisterFileKernelHeaders, RegisterIndices) {
    using namespace AmdGpu::Reg;
    EXPECT_EQ(DbDepthView, u32{mmDB_DEPTH_VIEW});
    EXPECT_EQ(DbDepthInfo, u32{mmDB_DEPTH_INFO});
    EXPECT_EQ(TaBcBaseAddr, u32{mmTA_BC_BASE_ADDR});
    EXPECT_EQ(CbBlend0Control, u32{mmCB_BLEND0_CONTROL});
    EXPECT_EQ(VgtDmaBaseHi, u32{mmVGT_DMA_BASE_HI});
    EXPECT_EQ(VgtDmaBase, u32{mmVGT_DMA_BASE});
    EXPECT_EQ(VgtDrawInitiator, u32{mmVGT_DRAW_INITIATOR});
    EXPECT_EQ(DbDepthControl, u32{mmDB_DEPTH_CONTROL});
    EXPECT_EQ(CbColorControl, u32{mmCB_COLOR_CONTROL});
    EXPECT_EQ(VgtDmaMaxSize, u32{mmVGT_DMA_MAX_SIZE});
    EXPECT_EQ(VgtDmaIndexType, u32{mmVGT_DMA_INDEX_TYPE});
    EXPECT_EQ(CbColor0Base, u32{mmCB_COLOR0_BASE});
    EXPECT_EQ(CbColorStride, u32{mmCB_COLOR1_BASE - mmCB_COLOR0_BASE});
    EXPECT_EQ(CpStrmoutCntl, u32{mmCP_STRMOUT_CNTL});
    EXPECT_EQ(VgtNumIndices, u32{mmVGT_NUM_INDICES});
    EXPECT_EQ(VgtNumInstances, u32{mmVGT_NUM_INSTANCES});
    EXPECT_EQ(ComputeDispatchInitiator, u32{mmCOMPUTE_DISPATCH_INITIATOR});
    // The compute block sits at SH offset 0x200 and the extent hints follow
    // DB_Z_INFO and CB_COLORi_BASE / CB_COLORi_CMASK.
    EXPECT_EQ(AmdGpu::ComputeProgram::ShOffset,
              u32{mmCOMPUTE_DISPATCH_INITIATOR} - AmdGpu::kShRegWindowBase);
    EXPECT_EQ(0x10u, u32{mmDB_Z_INFO} - AmdGpu::kContextRegWindowBase);
    EXPECT_EQ(0x31Fu, u32{mmCB_COLOR0_CMASK} - AmdGpu::kContextRegWindowBase);
    EXPECT_EQ(AmdGpu::kConfigRegWindowBase, u32{PACKET3_SET_CONFIG_REG_START} / 4);
    EXPECT_EQ(AmdGpu::kShRegWindowBase, u32{PACKET3_SET_SH_REG_START} / 4);
    EXPECT_EQ(AmdGpu::kContextRegWindowBase, u32{PACKET3_SET_CONTEXT_REG_START} / 4);
    EXPECT_EQ(AmdGpu::kUconfigRegWindowBase, u32{PACKET3_SET_UCONFIG_REG_START} / 4);
}

TEST(RegisterFileKernelHeaders, EventTypes) {
    using AmdGpu::EventType;
    const std::pair<EventType, u32> cases[] = {
        {EventType::CacheFlushTs, CACHE_FLUSH_TS},
        {EventType::CsPartialFlush, CS_PARTIAL_FLUSH},
        {EventType::CacheFlushAndInvTsEvent, CACHE_FLUSH_AND_INV_TS_EVENT},
        {EventType::ZpassDone, ZPASS_DONE},
        {EventType::SoVgtStreamoutFlush, SO_VGTSTREAMOUT_FLUSH},
        {EventType::BottomOfPipeTs, BOTTOM_OF_PIPE_TS},
        {EventType::FlushAndInvCbMeta, FLUSH_AND_INV_CB_META},
        {EventType::CsDone, CS_DONE},
        {EventType::PsDone, PS_DONE},
        {EventType::PixelPipeStatDump, PIXEL_PIPE_STAT_DUMP},
        {EventType::ContextSuspend, CONTEXT_SUSPEND},
    };
    for (const auto& [ours, kernel] : cases) {
        EXPECT_EQ(static_cast<u32>(ours), kernel) << AmdGpu::NameOf(ours);
    }
    EXPECT_EQ(AmdGpu::NameOf(EventType::PixelPipeStatDump), "PixelPipeStatDump");
    EXPECT_EQ(AmdGpu::NameOf(static_cast<EventType>(0x3F)), "");
    EXPECT_EQ(Pm4::kEventPixelPipeStatDump, u32{PIXEL_PIPE_STAT_DUMP});
    EXPECT_EQ(Pm4::kEventSoVgtStreamoutFlush, u32{SO_VGTSTREAMOUT_FLUSH});
    EXPECT_EQ(Pm4::kEventBottomOfPipeTs, u32{BOTTOM_OF_PIPE_TS});
    EXPECT_EQ(Pm4::kEventCacheFlushAndInvTs, u32{CACHE_FLUSH_AND_INV_TS_EVENT});
}

TEST(RegisterFileKernelHeaders, PacketFields) {
    for (const u32 x : {0u, 1u, 2u, 3u, 5u, 6u, 7u}) {
        EXPECT_EQ(Pm4::WriteDataDstSel(x), u32{WRITE_DATA_DST_SEL(x)});
        EXPECT_EQ(Pm4::WaitRegMemFunction(x), u32{WAIT_REG_MEM_FUNCTION(x)});
        EXPECT_EQ(Pm4::EventType(x), u32{EVENT_TYPE(x)});
        EXPECT_EQ(Pm4::EventIndex(x), u32{EVENT_INDEX(x)});
        EXPECT_EQ(Pm4::DataSel(x), u32{DATA_SEL(x)});
    }
    for (const u32 x : {0u, 1u, 2u, 3u}) {
        EXPECT_EQ(Pm4::IntSel(x), u32{INT_SEL(x)});
        EXPECT_EQ(Pm4::DmaDataSrcSel(x), u32{PACKET3_DMA_DATA_SRC_SEL(x)});
        EXPECT_EQ(Pm4::DmaDataDstSel(x), u32{PACKET3_DMA_DATA_DST_SEL(x)});
    }
    for (const u32 x : {0u, 1u}) {
        EXPECT_EQ(Pm4::WaitRegMemMemSpace(x), u32{WAIT_REG_MEM_MEM_SPACE(x)});
        EXPECT_EQ(Pm4::WaitRegMemEngine(x), u32{WAIT_REG_MEM_ENGINE(x)});
    }
    EXPECT_EQ(Pm4::kWrOneAddr, u32{WR_ONE_ADDR});
    EXPECT_EQ(Pm4::kSemSelSignal, static_cast<u32>(PACKET3_SEM_SEL_SIGNAL));
    EXPECT_EQ(Pm4::kSemSelWait, static_cast<u32>(PACKET3_SEM_SEL_WAIT));
    EXPECT_EQ(Pm4::kSemSignalTypeWrite1, u32{PACKET3_SEM_SEL_SIGNAL_TYPE});
    EXPECT_EQ(Pm4::kDmaDataCmdDas, u32{PACKET3_DMA_DATA_CMD_DAS});
    EXPECT_EQ(Pm4::kConfigRegStart, u32{PACKET3_SET_CONFIG_REG_START});
}

#else

TEST(RegisterFileKernelHeaders, NeedTheKernelSource) {
    GTEST_SKIP() << "/usr/src/linux-source-6.1.tar.xz is missing (package linux-source-6.1)";
}

#endif

} // namespace
} // namespace CpTest
