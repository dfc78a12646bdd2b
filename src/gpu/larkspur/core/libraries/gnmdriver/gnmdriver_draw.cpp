// Draw, dispatch and VGT-control packets; debug markers and waits.

#include <array>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_writer.h"
#include "core/libraries/videoout/video_out.h"

namespace Libraries::GnmDriver {

namespace {

using AmdGpu::PM4ItOpcode;
using AmdGpu::PM4Predicate;
using AmdGpu::PM4ShaderType;
using AmdGpu::PM4Type3Header;

// Builds PM4 packets for draws, dispatches, VGT control, markers and waits in a command buffer
// that the caller supplies. Entry points that take a buffer check their arguments first and return
// kFailed without writing anything when a check fails. The size must equal the dword count
// reserved for that call, not merely be large enough. The single indirect draws share one writer,
// the multi draws a second, and the push and set markers a third. Packets shorter than their
// reservation are completed with FillTo, and nothing is remembered between calls.
constexpr const char* kLog = "Lib.GnmDriver";
constexpr s32 kFailed = -1;

// The SH offset of the first user-data register of the hardware stage that
// receives an indirect draw's base vertex and start instance.
constexpr std::array<u32, 7> kIndirectSgprOffsets = {0, 0, 0x4C, 0, 0xCC, 0, 0x14C};
// These are the stages whose kIndirectSgprOffsets entry is nonzero. The values index that table,
// so the two must change together.
constexpr u32 kVsStage = 2;
constexpr u32 kEsStage = 4;
constexpr u32 kLsStage = 6;

constexpr u32 kIaMultiVgtParam = 0x2AA;
// Vertex indices come from the hardware's own counter. Draws that read an index buffer pass 0
// instead.
constexpr u32 kDrawInitiatorAutoIndex = 2;
// Bytes from one argument record to the next in a multi draw: five dwords for indexed draws, four
// for the others.
constexpr u32 kIndexedDrawStride = 0x14;
constexpr u32 kDrawStride = 0x10;
constexpr u32 kCountIndirectEnable = 0x40000000;

// Tags placed in the first body dword of a Nop packet. The command processor skips a Nop's body,
// so a tag only matters to something that parses the stream.
constexpr u32 kMarkerPush = 0x68750001;
constexpr u32 kMarkerPop = 0x68750002;
constexpr u32 kMarkerSet = 0x68750003;
constexpr u32 kMarkerPushColor = 0x6875000E;

// Only bit 0 of the flags selects predication; the other bits are ignored here.
PM4Predicate Predicate(u32 flags) {
    return (flags & 1) != 0 ? PM4Predicate::PredEnable : PM4Predicate::PredDisable;
}

// body_dwords counts the dwords after the header, so a body of 4 makes a packet of 5. It must
// match what is appended, because the command processor finds the next packet by this count. The
// dispatches override the graphics default with ShaderCompute.
u32 Header(PM4ItOpcode opcode, u32 body_dwords, u32 flags,
           PM4ShaderType type = PM4ShaderType::ShaderGraphics) {
    return PM4Type3Header(opcode, body_dwords, type, Predicate(flags));
}

// Bits 1-28 of a draw modifier have no meaning for the plain draws.
bool DrawModifierValid(u32 flags) {
    // Bit 0 and bits 29-31 are let through, so 1 and 0x20000000 pass while 2 is rejected.
    return (flags & 0x1FFFFFFEu) == 0;
}

// The SH offset that receives a value, 0 when it is not passed.
u32 UserDataOffset(u32 stage, u32 sgpr) {
    // Register 0 doubles as "not passed". Stage 2 with register 3 gives 0x4C + 3 = 0x4F, while a
    // stage whose entry is 0 yields the bare register number. The lookup has no bounds check, so
    // the stage must already be known to be below 7.
    return sgpr != 0 ? kIndirectSgprOffsets[stage] + sgpr : 0;
}

// Narrower than the table bound that the other indirect draws use: the indexed multi draws refuse
// stages 0, 1, 3 and 5, which have no user-data base in the table.
bool IndexedDataStage(u32 stage) {
    return stage == kVsStage || stage == kEsStage || stage == kLsStage;
}

// Bit 0 enables the compute dispatch and is set whatever the caller passes. Of the flags only bits
// 3 and 4 survive, so 0 gives 1 and 0x0A gives 0x09. Predication, bit 0 of the same flags, travels
// in the packet header instead.
u32 DispatchInitiator(u32 flags) {
    return (flags & 0x18) | 1;
}

// The three user-data arguments of the indirect draws.
struct IndirectDraw {
    // Callers fill this struct with positional braces, so the order of the three fields matters.
    u32 stage;
    u32 vertex_sgpr;
    u32 instance_sgpr;

    // A stage has sixteen user-data registers, numbered 0 to 15.
    bool SgprsValid() const { return vertex_sgpr < 16 && instance_sgpr < 16; }
    u32 VertexOffset() const { return UserDataOffset(stage, vertex_sgpr); }
    u32 InstanceOffset() const { return UserDataOffset(stage, instance_sgpr); }
};

// Checks everything itself, including the stage bound that UserDataOffset relies on, so its
// callers only pick the opcode and initiator. The packet takes 5 of the 9 dwords.
s32 WriteIndirect(u32* cmdbuf, u32 size, PM4ItOpcode opcode, u32 data_offset,
                  const IndirectDraw& draw, u32 initiator, u32 flags) {
    if (cmdbuf == nullptr || size != 9 || draw.stage >= kIndirectSgprOffsets.size() ||
        !draw.SgprsValid()) {
        return kFailed;
    }
    Pm4Writer(cmdbuf)
        .Dwords({Header(opcode, 4, flags), data_offset, draw.VertexOffset(), draw.InstanceOffset(),
                 initiator})
        .FillTo(size);
    return 0;
}

// Checks nothing: the callers must already have rejected a null buffer, a wrong size and a bad
// stage or register, because the offsets are looked up in a table here. The packet takes 7 of the
// 11 dwords.
s32 WriteIndirectMulti(u32* cmdbuf, u32 size, PM4ItOpcode opcode, u32 data_offset,
                       u32 max_count, const IndirectDraw& draw, u32 stride, u32 initiator,
                       u32 flags) {
    Pm4Writer(cmdbuf)
        .Dwords({Header(opcode, 6, flags), data_offset, draw.VertexOffset(),
                 draw.InstanceOffset(), max_count, stride, initiator})
        .FillTo(size);
    return 0;
}

// Dwords of a push or set marker's body for a name of n bytes.
u32 TextMarkerBody(u32 n) {
    // A 5-byte name gives 13 / 4 = 3, plus 17 / 4 = 4 rounded down to an even number, so 7. The
    // writer then accepts a size of exactly 9 dwords, so callers have to reserve by the same
    // formula.
    return (n + 8) / 4 + ((n + 12) / 4 & ~1u);
}
u32 ColorMarkerBody(u32 n) {
    // Each term counts four bytes more than in TextMarkerBody, which makes room for the colour. A
    // 5-byte name gives 4 + 4 = 8, hence a reservation of 10 dwords.
    return (n + 12) / 4 + ((n + 16) / 4 & ~1u);
}

s32 WriteTextMarker(u32* cmdbuf, u32 size, const char* marker, u32 tag) {
    if (cmdbuf == nullptr || marker == nullptr) {
        return kFailed;
    }
    const u32 n = static_cast<u32>(std::strlen(marker));
    const u32 body = TextMarkerBody(n);
    if (size != body + 2) {
        return kFailed;
    }
    cmdbuf[0] = PM4Type3Header(PM4ItOpcode::Nop, body);
    cmdbuf[1] = tag;
    auto* bytes = reinterpret_cast<u8*>(cmdbuf);
    // The copy includes the terminator, so clearing starts at byte n + 9 and runs to 4 * body + 8,
    // the end of the reservation in bytes. With n = 5 the copy covers bytes 8 to 13 and the clear
    // bytes 14 to 35.
    std::memcpy(bytes + 8, marker, n + 1);
    std::memset(bytes + n + 9, 0, 4 * body + 8 - (n + 9));
    return 0;
}

} // namespace

// The index address must be nonzero and even, the alignment of 16-bit indices. The last argument
// is ignored.
s32 sceGnmDrawIndex(u32* cmdbuf, u32 size, u32 index_count, u64 index_addr, u32 flags, u32) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 10 || index_addr == 0 || (index_addr & 1) != 0 ||
        !DrawModifierValid(flags)) {
        return kFailed;
    }
    // The count is sent twice: first as the limit on how far the index buffer may be read, then as
    // the number of indices to draw.
    Pm4Writer(cmdbuf)
        .Dwords({PM4Type3Header(PM4ItOpcode::DrawIndex2, 5), index_count,
                 static_cast<u32>(index_addr), static_cast<u32>(index_addr >> 32), index_count, 0})
        .FillTo(size);
    return 0;
}

s32 sceGnmDrawIndexAuto(u32* cmdbuf, u32 size, u32 index_count, u32 flags) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 7 || !DrawModifierValid(flags)) {
        return kFailed;
    }
    Pm4Writer(cmdbuf)
        .Dwords({PM4Type3Header(PM4ItOpcode::DrawIndexAuto, 2), index_count,
                 kDrawInitiatorAutoIndex})
        .FillTo(size);
    return 0;
}

// The packet holds no index buffer address, so one must have been set earlier in the stream.
// index_offset is counted in indices from there.
s32 sceGnmDrawIndexOffset(u32* cmdbuf, u32 size, u32 index_offset, u32 index_count, u32 flags) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 9) {
        return kFailed;
    }
    Pm4Writer(cmdbuf)
        .Dwords({Header(PM4ItOpcode::DrawIndexOffset2, 4, flags), index_count, index_offset,
                 index_count, 0})
        .FillTo(size);
    return 0;
}

// data_offset is relative to an argument base that the stream must have set beforehand; the same
// holds for the other draws that take a data_offset.
s32 sceGnmDrawIndexIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 shader_stage,
                            u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(kLog, "called");
    return WriteIndirect(cmdbuf, size, PM4ItOpcode::DrawIndexIndirect, data_offset,
                         {shader_stage, vertex_sgpr_offset, instance_sgpr_offset}, 0, flags);
}

s32 sceGnmDrawIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 shader_stage,
                       u32 vertex_sgpr_offset, u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(kLog, "called");
    return WriteIndirect(cmdbuf, size, PM4ItOpcode::DrawIndirect, data_offset,
                         {shader_stage, vertex_sgpr_offset, instance_sgpr_offset},
                         kDrawInitiatorAutoIndex, flags);
}

s32 sceGnmDrawIndexIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                 u32 shader_stage, u32 vertex_sgpr_offset,
                                 u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(kLog, "called");
    const IndirectDraw draw{shader_stage, vertex_sgpr_offset, instance_sgpr_offset};
    if (cmdbuf == nullptr || size != 11 || !draw.SgprsValid() || !IndexedDataStage(shader_stage)) {
        return kFailed;
    }
    return WriteIndirectMulti(cmdbuf, size, PM4ItOpcode::DrawIndexIndirectMulti, data_offset,
                              max_count, draw, kIndexedDrawStride, 0, flags);
}

s32 sceGnmDrawIndirectMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                            u32 shader_stage, u32 vertex_sgpr_offset, u32 instance_sgpr_offset,
                            u32 flags) {
    LOG_TRACE(kLog, "called");
    const IndirectDraw draw{shader_stage, vertex_sgpr_offset, instance_sgpr_offset};
    if (cmdbuf == nullptr || size != 11 || shader_stage >= kIndirectSgprOffsets.size() ||
        !draw.SgprsValid()) {
        return kFailed;
    }
    return WriteIndirectMulti(cmdbuf, size, PM4ItOpcode::DrawIndirectMulti, data_offset,
                              max_count, draw, kDrawStride, kDrawInitiatorAutoIndex, flags);
}

// With a nonzero count_addr, bit 30 is set and the GPU reads the number of draws from that
// address, capped at max_count. With 0, max_count itself is the number of draws.
s32 sceGnmDrawIndexIndirectCountMulti(u32* cmdbuf, u32 size, u32 data_offset, u32 max_count,
                                      u64 count_addr, u32 shader_stage, u32 vertex_sgpr_offset,
                                      u32 instance_sgpr_offset, u32 flags) {
    LOG_TRACE(kLog, "called");
    const IndirectDraw draw{shader_stage, vertex_sgpr_offset, instance_sgpr_offset};
    if (cmdbuf == nullptr || size != 16 || !draw.SgprsValid() || !IndexedDataStage(shader_stage)) {
        return kFailed;
    }
    // The first fill makes the packet start at dword 3. Its header and 9 body dwords occupy 3 to
    // 12, and the last fill covers 13 to 15.
    Pm4Writer(cmdbuf)
        .FillTo(3)
        .Dwords({Header(PM4ItOpcode::DrawIndexIndirectCountMulti, 9, flags), data_offset,
                 draw.VertexOffset(), draw.InstanceOffset(),
                 count_addr != 0 ? kCountIndirectEnable : 0, max_count,
                 static_cast<u32>(count_addr), static_cast<u32>(count_addr >> 32),
                 kIndexedDrawStride, 0})
        .FillTo(size);
    return 0;
}

// Each count must fit in 31 bits; zero is accepted.
s32 sceGnmDispatchDirect(u32* cmdbuf, u32 size, u32 threads_x, u32 threads_y, u32 threads_z,
                         u32 flags) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 9 || threads_x >= 0x80000000u ||
        threads_y >= 0x80000000u || threads_z >= 0x80000000u) {
        return kFailed;
    }
    Pm4Writer(cmdbuf)
        .Dwords({Header(PM4ItOpcode::DispatchDirect, 4, flags, PM4ShaderType::ShaderCompute),
                 threads_x, threads_y, threads_z, DispatchInitiator(flags)})
        .FillTo(size);
    return 0;
}

s32 sceGnmDispatchIndirect(u32* cmdbuf, u32 size, u32 data_offset, u32 flags) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 7) {
        return kFailed;
    }
    Pm4Writer(cmdbuf)
        .Dwords({Header(PM4ItOpcode::DispatchIndirect, 2, flags, PM4ShaderType::ShaderCompute),
                 data_offset, DispatchInitiator(flags)})
        .FillTo(size);
    return 0;
}

// Takes a full 64-bit address rather than an offset, so the body is one dword longer than in
// sceGnmDispatchIndirect. The address must be nonzero and a multiple of 4.
s32 sceGnmDispatchIndirectOnMec(u32* cmdbuf, u32 size, u64 args, u32 modifier) {
    if (cmdbuf == nullptr || size != 8 || args == 0 || (args & 3) != 0) {
        return kFailed;
    }
    Pm4Writer(cmdbuf)
        .Dwords({Header(PM4ItOpcode::DispatchIndirect, 3, modifier, PM4ShaderType::ShaderCompute),
                 static_cast<u32>(args), static_cast<u32>(args >> 32),
                 DispatchInitiator(modifier)})
        .FillTo(size);
    return 0;
}

s32 sceGnmSetVgtControl(u32* cmdbuf, u32 size, u32 prim_group_sz_minus_one,
                        u32 partial_vs_wave_mode, u32 wd_switch_only_on_eop_mode) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 3 || prim_group_sz_minus_one >= 0x100 ||
        partial_vs_wave_mode > 1 || wd_switch_only_on_eop_mode > 1) {
        return kFailed;
    }
    // Keeping the group size below 0x100 stops it from reaching the mode bit at 16: 0x3F with
    // partial waves on gives 0x1003F. Header, offset and value use up all 3 dwords.
    Pm4Writer(cmdbuf).SetContext(kIaMultiVgtParam,
                                 {(partial_vs_wave_mode << 16) | prim_group_sz_minus_one});
    return 0;
}

s32 sceGnmResetVgtControl(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 3) {
        return kFailed;
    }
    // Groups of 256 primitives, stored minus one, with the mode bits clear.
    Pm4Writer(cmdbuf).SetContext(kIaMultiVgtParam, {0xFF});
    return 0;
}

s32 sceGnmDrawOpaqueAuto() {
    LOG_ERROR(kLog, "(STUBBED) called");
    return 0;
}

void sceGnmDrawIndexMultiInstanced() {
    LOG_ERROR(kLog, "(STUBBED) called");
    UNREACHABLE();
}

void sceGnmDrawIndirectCountMulti() {
    LOG_ERROR(kLog, "(STUBBED) called");
    UNREACHABLE();
}

s32 sceGnmInsertPushMarker(u32* cmdbuf, u32 size, const char* marker) {
    LOG_TRACE(kLog, "called");
    return WriteTextMarker(cmdbuf, size, marker, kMarkerPush);
}

s32 sceGnmInsertSetMarker(u32* cmdbuf, u32 size, const char* marker) {
    LOG_TRACE(kLog, "called");
    return WriteTextMarker(cmdbuf, size, marker, kMarkerSet);
}

s32 sceGnmInsertPushColorMarker(u32* cmdbuf, u32 size, const char* marker, u32 colour) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || marker == nullptr) {
        return kFailed;
    }
    const u32 n = static_cast<u32>(std::strlen(marker));
    const u32 body = ColorMarkerBody(n);
    if (size != body + 2) {
        return kFailed;
    }
    cmdbuf[0] = PM4Type3Header(PM4ItOpcode::Nop, body);
    cmdbuf[1] = kMarkerPushColor;
    auto* bytes = reinterpret_cast<u8*>(cmdbuf);
    std::memcpy(bytes + 8, marker, n + 1);
    // The colour follows the name after eight bytes that are left as they were.
    std::memcpy(bytes + n + 17, &colour, sizeof(colour));
    // For a 5-byte name the colour sits at bytes 22 to 25 and zeros run from 26 to 39. It is
    // copied bytewise because n + 17 need not be a multiple of 4.
    std::memset(bytes + n + 21, 0, 4 * body + 8 - (n + 21));
    return 0;
}

s32 sceGnmInsertPopMarker(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 6) {
        return kFailed;
    }
    // Header and body fill the required size exactly, so no padding follows.
    Pm4Writer(cmdbuf).Dwords({PM4Type3Header(PM4ItOpcode::Nop, 5), kMarkerPop, 0, 0, 0, 0});
    return 0;
}

s32 sceGnmInsertDingDongMarker(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 4) {
        return kFailed;
    }
    Pm4Writer(cmdbuf).Dwords({PM4Type3Header(PM4ItOpcode::Nop, 3), 0, 0, 0});
    return 0;
}

s32 sceGnmInsertThreadTraceMarker() {
    LOG_TRACE(kLog, "called");
    return 0;
}

namespace {

// Control word of a WaitRegMem packet: bit 4 selects memory instead of a register, and the low
// three bits choose the comparison.
constexpr u32 kWaitMemory = 0x10;
constexpr u32 kWaitEqual = 3;
constexpr u32 kPollInterval = 0xA;

} // namespace

// Makes the command processor stall until the label of the given video-out buffer reads 0.
s32 sceGnmInsertWaitFlipDone(u32* cmdbuf, u32 size, s32 vo_handle, u32 buf_idx) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 7) {
        return kFailed;
    }
    // The call inside the assertion is what fills label_base, so it must run even if the check is
    // ever relaxed. A return value of 16 is expected.
    uintptr_t label_base = 0;
    ASSERT_MSG(VideoOut::sceVideoOutGetBufferLabelAddress(vo_handle, &label_base) == 16,
               "sceVideoOutGetBufferLabelAddress call failed");
    // Labels lie 8 bytes apart, so buffer 3 is at the base plus 0x18. Widening the index first
    // keeps the product from wrapping at 32 bits, and the mask gives the dword alignment the
    // packet needs.
    const u64 label = (label_base + 8 * u64{buf_idx}) & ~u64{3};
    Pm4Writer(cmdbuf).Dwords({PM4Type3Header(PM4ItOpcode::WaitRegMem, 6), kWaitMemory | kWaitEqual,
                              static_cast<u32>(label), static_cast<u32>(label >> 32), 0,
                              0xFFFFFFFF, kPollInterval});
    return 0;
}

s32 sceGnmComputeWaitOnAddress(u32* cmdbuf, u32 size, u64 address, u32 mask, u32 cmp_func,
                               u32 ref) {
    LOG_TRACE(kLog, "called");
    if (cmdbuf == nullptr || size != 14) {
        return kFailed;
    }
    // Addresses below 64 KiB name registers.
    const bool memory = address >= 0x10000;
    // This Nop spans dwords 0 to 3. Only its first body dword is written; the other two keep their
    // old contents, which the command processor skips.
    cmdbuf[0] = PM4Type3Header(PM4ItOpcode::Nop, 3);
    cmdbuf[1] = 0;
    // The wait occupies dwords 4 to 10 and the fill covers 11 to 13. A memory address loses its
    // low two bits, so 0x12347 is polled at 0x12344, while a register number keeps 16 bits.
    // Cutting cmp_func to three bits stops it from setting the memory bit.
    Pm4Writer(cmdbuf, 4)
        .Dwords({PM4Type3Header(PM4ItOpcode::WaitRegMem, 6),
                 (cmp_func & 7) | (memory ? kWaitMemory : 0),
                 memory ? static_cast<u32>(address) & 0xFFFFFFFCu
                        : static_cast<u32>(address) & 0xFFFFu,
                 static_cast<u32>(address >> 32), ref, mask, kPollInterval})
        .FillTo(14);
    return 0;
}

} // namespace Libraries::GnmDriver
