/*
 * Turns PM4 enumeration values into printable names and does two packet reads: the comparison
 * behind a register or memory wait, and the destination address of a sampling event. The names
 * come from tables indexed by the enumerator's value, so table order must follow enumerator order.
 * No state is kept between calls.
 */
#include "video_core/amdgpu/pm4_cmds.h"

#include <array>

#include "common/assert.h"

namespace AmdGpu {

namespace {

// Row n names event type n, so the reserved codes need rows too: they keep ZpassDone at 0x15. A
// dropped row still compiles, but shifts the later names and leaves the last one empty. The
// packet's 6-bit type field can also hold 0x3C to 0x3F, which lie past the end.
constexpr std::array<std::string_view, 0x3C> kEventTypeNames = {
    "Reserved0x00",
    "SampleStreamoutStats1",
    "SampleStreamoutStats2",
    "SampleStreamoutStats3",
    "CacheFlushTs",
    "ContextDone",
    "CacheFlush",
    "CsPartialFlush",
    "VgtStreamoutSync",
    "Reserved0x09",
    "VgtStreamoutReset",
    "EndOfPipeIncrDe",
    "EndOfPipeIbEnd",
    "RstPixCnt",
    "Reserved0x0E",
    "VsPartialFlush",
    "PsPartialFlush",
    "FlushHsOutput",
    "FlushLsOutput",
    "Reserved0x13",
    "CacheFlushAndInvTsEvent",
    "ZpassDone",
    "CacheFlushAndInvEvent",
    "PerfcounterStart",
    "PerfcounterStop",
    "PipelinestatStart",
    "PipelinestatStop",
    "PerfcounterSample",
    "FlushEsOutput",
    "FlushGsOutput",
    "SamplePipelinestat",
    "SoVgtStreamoutFlush",
    "SampleStreamoutStats",
    "ResetVtxCnt",
    "BlockContextDone",
    "CsContextDone",
    "VgtFlush",
    "Reserved0x25",
    "SqNonEvent",
    "ScSendDbVpz",
    "BottomOfPipeTs",
    "FlushSxTs",
    "DbCacheFlushAndInv",
    "FlushAndInvDbDataTs",
    "FlushAndInvDbMeta",
    "FlushAndInvCbDataTs",
    "FlushAndInvCbMeta",
    "CsDone",
    "PsDone",
    "FlushAndInvCbPixelData",
    "SxCbRatAckRequest",
    "ThreadTraceStart",
    "ThreadTraceStop",
    "ThreadTraceMarker",
    "ThreadTraceFlush",
    "ThreadTraceFinish",
    "PixelPipeStatControl",
    "PixelPipeStatDump",
    "PixelPipeStatReset",
    "ContextSuspend",
};

constexpr std::array<std::string_view, 8> kEventIndexNames = {
    "Other",      "ZpassDone", "SamplePipelineStat", "SampleStreamoutStat", "CsVsPsPartialFlush",
    "EndOfPipe",  "EndOfShader", "Reserved7",
};

constexpr std::array<std::string_view, 4> kSourceSelectNames = {
    "BufferOffset", "VgtStrmoutBufferFilledSize", "SrcAddress", "None"};

template <std::size_t N>
std::string_view Lookup(const std::array<std::string_view, N>& names, u32 value) {
    // The value may come straight from packet bits: a 4-bit event index of 9 exceeds its eight
    // names and must not index the table.
    return value < N ? names[value] : std::string_view{};
}

} // namespace

std::string_view NameOf(EventType type) {
    return Lookup(kEventTypeNames, static_cast<u32>(type));
}

std::string_view NameOf(EventIndex index) {
    return Lookup(kEventIndexNames, static_cast<u32>(index));
}

std::string_view NameOf(SourceSelect select) {
    return Lookup(kSourceSelectNames, static_cast<u32>(select));
}

bool PM4CmdWaitRegMem::TestValue(u32 value) const {
    // Only the value is masked, not the reference. With mask 0xFF and reference 0x100, Equal can
    // never hold and LessThan always does.
    const u32 v = value & mask;
    switch (Func()) {
    case Function::Always:
        return true;
    case Function::LessThan:
        return v < reference;
    case Function::LessThanEqual:
        return v <= reference;
    case Function::Equal:
        return v == reference;
    case Function::NotEqual:
        return v != reference;
    case Function::GreaterThanEqual:
        return v >= reference;
    case Function::GreaterThan:
        return v > reference;
    case Function::Reserved:
        break;
    }
    UNREACHABLE();
}

VAddr PM4CmdEventWrite::Address() const {
    const u32 index = static_cast<u32>(Index());
    // Other event indices are stopped here, before their address dwords could be taken for a
    // destination.
    ASSERT(index >= 1 && index <= 3);
    // The high dword is widened before the shift, which would be undefined on 32 bits.
    return address_lo | (u64{address_hi} << 32);
}

} // namespace AmdGpu
