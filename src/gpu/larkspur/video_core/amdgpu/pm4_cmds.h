#pragma once

// The PM4 packets the command processor executes: the header, the event
// enumerations, and the fixed-layout packets that are read field by field or
// copied whole to run later in order with the draws.

#include <cstring>
#include <string_view>

#include "common/types.h"
#include "video_core/amdgpu/pm4_opcodes.h"

namespace AmdGpu {

/// One packet header: type in bits 30-31; for type 3, the body dwords minus
/// one in bits 16-29 and the opcode in bits 8-15. Type 2 is a one-dword
/// filler; types 0 and 1 are not used by the console.
struct PM4Header {
    u32 raw;

    u32 Type() const { return raw >> 30; }
    u32 Count() const { return (raw >> 16) & 0x3FFF; }
    u32 Opcode() const { return (raw >> 8) & 0xFF; }
    /// Dwords of a type-3 packet with its header.
    u32 Dwords() const { return Count() + 2; }
};
static_assert(sizeof(PM4Header) == 4);

/// The packet header of a Nop with an empty body, which follows the register
/// writes of a colour or depth target and carries the target's extent.
inline constexpr u32 kExtentHintNop = 0xC0001000;

/// A fixed-layout packet of `dwords` dwords from the stream. A packet shorter
/// than its layout reads 0 for the dwords it does not have.
template <typename T>
T LoadPacket(const u32* packet, u32 dwords) {
    static_assert(sizeof(T) % 4 == 0);
    T out{};
    const u32 n = dwords < sizeof(T) / 4 ? dwords : static_cast<u32>(sizeof(T) / 4);
    std::memcpy(&out, packet, n * 4);
    return out;
}

/// VGT_EVENT_TYPE: what an EVENT_WRITE, EOP or EOS packet reports.
enum class EventType : u32 {
    Reserved0x00 = 0x00,
    SampleStreamoutStats1 = 0x01,
    SampleStreamoutStats2 = 0x02,
    SampleStreamoutStats3 = 0x03,
    CacheFlushTs = 0x04,
    ContextDone = 0x05,
    CacheFlush = 0x06,
    CsPartialFlush = 0x07,
    VgtStreamoutSync = 0x08,
    Reserved0x09 = 0x09,
    VgtStreamoutReset = 0x0A,
    EndOfPipeIncrDe = 0x0B,
    EndOfPipeIbEnd = 0x0C,
    RstPixCnt = 0x0D,
    Reserved0x0E = 0x0E,
    VsPartialFlush = 0x0F,
    PsPartialFlush = 0x10,
    FlushHsOutput = 0x11,
    FlushLsOutput = 0x12,
    Reserved0x13 = 0x13,
    CacheFlushAndInvTsEvent = 0x14,
    ZpassDone = 0x15,
    CacheFlushAndInvEvent = 0x16,
    PerfcounterStart = 0x17,
    PerfcounterStop = 0x18,
    PipelinestatStart = 0x19,
    PipelinestatStop = 0x1A,
    PerfcounterSample = 0x1B,
    FlushEsOutput = 0x1C,
    FlushGsOutput = 0x1D,
    SamplePipelinestat = 0x1E,
    SoVgtStreamoutFlush = 0x1F,
    SampleStreamoutStats = 0x20,
    ResetVtxCnt = 0x21,
    BlockContextDone = 0x22,
    CsContextDone = 0x23,
    VgtFlush = 0x24,
    Reserved0x25 = 0x25,
    SqNonEvent = 0x26,
    ScSendDbVpz = 0x27,
    BottomOfPipeTs = 0x28,
    FlushSxTs = 0x29,
    DbCacheFlushAndInv = 0x2A,
    FlushAndInvDbDataTs = 0x2B,
    FlushAndInvDbMeta = 0x2C,
    FlushAndInvCbDataTs = 0x2D,
    FlushAndInvCbMeta = 0x2E,
    CsDone = 0x2F,
    PsDone = 0x30,
    FlushAndInvCbPixelData = 0x31,
    SxCbRatAckRequest = 0x32,
    ThreadTraceStart = 0x33,
    ThreadTraceStop = 0x34,
    ThreadTraceMarker = 0x35,
    ThreadTraceFlush = 0x36,
    ThreadTraceFinish = 0x37,
    PixelPipeStatControl = 0x38,
    PixelPipeStatDump = 0x39,
    PixelPipeStatReset = 0x3A,
    ContextSuspend = 0x3B,
};

/// EVENT_INDEX of an EVENT_WRITE packet.
enum class EventIndex : u32 {
    Other = 0,
    ZpassDone = 1,  ///< also the pixel-pipe statistics events
    SamplePipelineStat = 2,
    SampleStreamoutStat = 3,
    CsVsPsPartialFlush = 4,
    EndOfPipe = 5,
    EndOfShader = 6,
    Reserved7 = 7,
};

/// SOURCE_SELECT of STRMOUT_BUFFER_UPDATE.
enum class SourceSelect : u32 {
    BufferOffset = 0,
    VgtStrmoutBufferFilledSize = 1,
    SrcAddress = 2,
    None = 3,
};

/// Enumerator names, empty for a value without one.
std::string_view NameOf(EventType type);
std::string_view NameOf(EventIndex index);
std::string_view NameOf(SourceSelect select);

/// WAIT_REG_MEM: waits until (value & mask) compares with the reference.
struct PM4CmdWaitRegMem {
    enum class Function : u32 {
        Always = 0,
        LessThan = 1,
        LessThanEqual = 2,
        Equal = 3,
        NotEqual = 4,
        GreaterThanEqual = 5,
        GreaterThan = 6,
        Reserved = 7,
    };

    u32 header;
    u32 control;  ///< bits 0-2 function, bit 4 memory space, bit 8 engine
    u32 poll_addr_lo;
    u32 poll_addr_hi;
    u32 reference;
    u32 mask;
    u32 poll_interval;

    Function Func() const { return static_cast<Function>(control & 7); }
    /// True for a memory dword, false for a register of the file.
    bool Memory() const { return (control >> 4) & 1; }
    u32 Engine() const { return (control >> 8) & 1; }
    VAddr Address() const { return (poll_addr_lo & ~3u) | (u64{poll_addr_hi} << 32); }
    u32 Register() const { return poll_addr_lo & 0xFFFF; }
    /// The comparison, unsigned; function 7 is an unreachable-code stop.
    bool TestValue(u32 value) const;
};
static_assert(sizeof(PM4CmdWaitRegMem) == 7 * 4);

/// EVENT_WRITE_EOP, 6 dwords.
struct PM4CmdEventWriteEop {
    u32 header;
    u32 event_control;
    u32 address_lo;
    u32 data_control;  ///< bits 0-15 address high, 24-25 interrupt select, 29-31 data select
    u32 data_lo;
    u32 data_hi;

    VAddr Address() const { return address_lo | (u64{data_control & 0xFFFF} << 32); }
    u32 IntSel() const { return (data_control >> 24) & 3; }
    u32 DataSel() const { return (data_control >> 29) & 7; }
    u64 Data64() const { return data_lo | (u64{data_hi} << 32); }
};
static_assert(sizeof(PM4CmdEventWriteEop) == 24);

/// EVENT_WRITE_EOS, 5 dwords.
struct PM4CmdEventWriteEos {
    u32 header;
    u32 event_control;
    u32 address_lo;
    u32 command_info;  ///< bits 0-15 address high, 29-31 command
    u32 data;          ///< the value (command 2), or GDS index and size (command 1)

    VAddr Address() const { return address_lo | (u64{command_info & 0xFFFF} << 32); }
    u32 Command() const { return (command_info >> 29) & 7; }
    u32 GdsIndex() const { return data & 0xFFFF; }
    u32 GdsDwords() const { return data >> 16; }
};
static_assert(sizeof(PM4CmdEventWriteEos) == 20);

/// RELEASE_MEM of a compute queue, 7 dwords.
struct PM4CmdReleaseMem {
    u32 header;
    u32 event_control;
    u32 data_control;  ///< bits 24-26 interrupt select, 29-31 data select
    u32 address_lo;
    u32 address_hi;
    u32 data_lo;  ///< data select 5: GDS index in bits 0-15, dwords in 16-31
    u32 data_hi;

    VAddr Address() const { return address_lo | (u64{address_hi} << 32); }
    u32 IntSel() const { return (data_control >> 24) & 7; }
    u32 DataSel() const { return (data_control >> 29) & 7; }
    u64 Data64() const { return data_lo | (u64{data_hi} << 32); }
    u32 GdsIndex() const { return data_lo & 0xFFFF; }
    u32 GdsDwords() const { return data_lo >> 16; }
};
static_assert(sizeof(PM4CmdReleaseMem) == 28);

/// WRITE_DATA: its data dwords follow the four fixed ones.
struct PM4CmdWriteData {
    u32 header;
    u32 control;  ///< bits 8-11 destination select, bit 16 write to one address
    u32 address_lo;
    u32 address_hi;

    u32 DstSel() const { return (control >> 8) & 0xF; }
    bool WriteOneAddress() const { return (control >> 16) & 1; }
    VAddr Address() const { return address_lo | (u64{address_hi} << 32); }
};
static_assert(sizeof(PM4CmdWriteData) == 16);

/// EVENT_WRITE, up to 4 dwords.
struct PM4CmdEventWrite {
    u32 header;
    u32 event_control;  ///< bits 0-5 event type, bits 8-11 event index
    u32 address_lo;
    u32 address_hi;

    EventType Type() const { return static_cast<EventType>(event_control & 0x3F); }
    EventIndex Index() const { return static_cast<EventIndex>((event_control >> 8) & 0xF); }
    /// The destination of the sampling events (index 1 to 3; others are an
    /// assertion stop).
    VAddr Address() const;
};
static_assert(sizeof(PM4CmdEventWrite) == 16);

/// DMA_DATA, 7 dwords.
struct PM4CmdDmaData {
    enum Select : u32 {
        Memory = 0,
        Gds = 1,
        Data = 2,       ///< source only: the immediate value of d2
        MemoryL2 = 3,
    };

    u32 header;
    u32 control;  ///< bits 20-21 destination select, 29-30 source select
    u32 src_addr_lo;  ///< or the data
    u32 src_addr_hi;
    u32 dst_addr_lo;
    u32 dst_addr_hi;
    u32 command;  ///< bits 0-20 byte count, bit 27 must be clear

    u32 SrcSel() const { return (control >> 29) & 3; }
    u32 DstSel() const { return (control >> 20) & 3; }
    u32 ByteCount() const { return command & 0x1FFFFF; }
    VAddr Src() const { return src_addr_lo | (u64{src_addr_hi} << 32); }
    VAddr Dst() const { return dst_addr_lo | (u64{dst_addr_hi} << 32); }
    static bool IsMemory(u32 select) { return select == Memory || select == MemoryL2; }
};
static_assert(sizeof(PM4CmdDmaData) == 28);

} // namespace AmdGpu
