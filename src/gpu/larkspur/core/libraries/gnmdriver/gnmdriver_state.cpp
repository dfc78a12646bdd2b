// The default hardware and context state: constant packet sequences and the
// exports that copy them into the game's command buffers.

#include <algorithm>
#include <array>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/default_state.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_writer.h"

namespace Libraries::GnmDriver {

namespace {

using AmdGpu::PM4ItOpcode;
using AmdGpu::PM4ShaderType;
using AmdGpu::PM4Type3Header;

constexpr const char* kLog = "Lib.GnmDriver";

// The IEEE-754 bit pattern of 1.0f; registers take raw dwords, so a float is given as its bits.
constexpr u32 kFloatOne = 0x3F800000;
constexpr u32 kContextControlBody = 0x80000000; // load and shadow enables

// Declared from oldest to newest, because AtLeast compares the underlying values; a new version
// has to go in at its place in that order.
enum class Version { Base, V175, V200, V350 };

constexpr bool AtLeast(Version v, Version than) {
    return static_cast<int>(v) >= static_cast<int>(than);
}

// Three dwords: the header and a body of two. The count given to PM4Type3Header throughout this
// file is the number of body dwords, without the header.
constexpr void ContextControl(Pm4Writer& w) {
    w.Dwords({PM4Type3Header(PM4ItOpcode::ContextControl, 2), kContextControlBody,
              kContextControlBody});
}

constexpr void ClearState(Pm4Writer& w) {
    w.Dwords({PM4Type3Header(PM4ItOpcode::ClearState, 1), 0});
}

constexpr void NumInstances(Pm4Writer& w, u32 count) {
    w.Dwords({PM4Type3Header(PM4ItOpcode::NumInstances, 1), count});
}

constexpr void AcquireMem(Pm4Writer& w, u32 coher_cntl, u32 size) {
    w.Dwords({PM4Type3Header(PM4ItOpcode::AcquireMem, 6), coher_cntl, size, 0, 0, 0, 0xA});
}

// The hardware default state of a version; with context_only it keeps only
// the context-register writes and the instance count (no SH and user-config
// writes), as the context-state sequence of SDK 4.00 takes them.
constexpr void HardwareState(Pm4Writer& w, Version v, bool context_only) {
    // The two SH blocks, the late-alloc write and the user-config write come to 33 dwords at V350,
    // so the context-only form takes 91 dwords where the full one takes 124.
    if (!context_only) {
        w.SetSh(0x216, {0xFFFFFFFF}) // COMPUTE_STATIC_THREAD_MGMT_SE0
            .SetSh(0x217, {0xFFFFFFFF}) // COMPUTE_STATIC_THREAD_MGMT_SE1
            .SetSh(0x215, {0});         // COMPUTE_RESOURCE_LIMITS
    }
    w.SetContext(0x2F9, {0x2D})          // PA_SU_VTX_CNTL
        .SetContext(0x282, {0x8})        // PA_SU_LINE_CNTL
        .SetContext(0x280, {0x00080008}) // PA_SU_POINT_SIZE
        .SetContext(0x281, {0xFFFF0000}) // PA_SU_POINT_MINMAX
        .SetContext(0x204, {0})          // PA_CL_CLIP_CNTL
        .SetContext(0x206, {0x43F})      // PA_CL_VTE_CNTL
        .SetContext(0x083, {0xFFFF})     // PA_SC_CLIPRECT_RULE
        .SetContext(0x317, {0x10})       // VGT_OUT_DEALLOC_CNTL
        .SetContext(0x2FA, {kFloatOne})  // PA_CL_GB_VERT_CLIP_ADJ
        .SetContext(0x2FC, {kFloatOne})  // PA_CL_GB_HORZ_CLIP_ADJ
        .SetContext(0x2FB, {kFloatOne})  // PA_CL_GB_VERT_DISC_ADJ
        .SetContext(0x2FD, {kFloatOne})  // PA_CL_GB_HORZ_DISC_ADJ
        .SetContext(0x202, {0x00CC0010}) // CB_COLOR_CONTROL
        .SetContext(0x30E, {0xFFFFFFFF}) // PA_SC_AA_MASK_X0Y0_X1Y0
        .SetContext(0x30F, {0xFFFFFFFF}); // PA_SC_AA_MASK_X0Y1_X1Y1
    NumInstances(w, 1);
    if (!context_only) {
        // From V200 on only the values of these six writes change, not their number, so the choice
        // alone doesn't alter the sequence's length.
        const bool v200 = AtLeast(v, Version::V200);
        w.SetSh(0x07, {v200 ? 0x001701FFu : 0x1FFu})   // SPI_SHADER_PGM_RSRC3_PS
            .SetSh(0x46, {v200 ? 0x001701FDu : 0x1FFu})  // SPI_SHADER_PGM_RSRC3_VS
            .SetSh(0x87, {v200 ? 0x001701FFu : 0x1FFu})  // SPI_SHADER_PGM_RSRC3_GS
            .SetSh(0xC7, {v200 ? 0x001701FDu : 0x1FFu})  // SPI_SHADER_PGM_RSRC3_ES
            .SetSh(0x107, {v200 ? 0x17u : 0u})           // SPI_SHADER_PGM_RSRC3_HS
            .SetSh(0x147, {v200 ? 0x001701FDu : 0x1FFu}); // SPI_SHADER_PGM_RSRC3_LS
        // A packet of its own, header, offset and one value: these 3 dwords make the V200 table
        // 120 long instead of 117.
        if (v200) {
            w.SetSh(0x47, {0x1C}); // SPI_SHADER_LATE_ALLOC_VS
        }
    }
    // A minimum index of 0 and a maximum of 0xFFFFFFFF leave the whole index range open.
    w.SetContext(0x1B1, {2})            // SPI_VS_OUT_CONFIG
        .SetContext(0x101, {0})          // VGT_MIN_VTX_INDX
        .SetContext(0x100, {0xFFFFFFFF}) // VGT_MAX_VTX_INDX
        .SetContext(0x103, {0})          // VGT_MULTI_PRIM_IB_RESET_INDX
        .SetContext(0x284, {0})          // VGT_OUTPUT_PATH_CNTL
        .SetContext(0x290, {0})          // VGT_GS_MODE
        .SetContext(0x2AE, {0});         // VGT_VTX_CNT_EN
    // With the IA_MULTI_VGT_PARAM write at the end this adds 6 dwords, which takes the full
    // sequence from 120 to 126.
    if (AtLeast(v, Version::V350)) {
        w.SetContext(0x102, {0}); // VGT_INDX_OFFSET
    }
    // V175 differs from Base only in the value for 0x293, so both tables are 117 long. The last
    // call writes three consecutive registers, 0x295 to 0x297, with one packet of 5 dwords.
    w.SetContext(0x292, {0}) // PA_SC_MODE_CNTL_0
        .SetContext(0x293, {AtLeast(v, Version::V175) ? 0x06020000u : 0x06000000u}) // _1
        .SetContext(0x2F8, {0})                  // PA_SC_AA_CONFIG
        .SetContext(0x2DE, {0x1E9})              // PA_SU_POLY_OFFSET_DB_FMT_CNTL
        .SetContext(0x295, {0x100, 0x100, 4});   // VGT_GS_PER_ES, VGT_ES_PER_GS, VGT_GS_PER_VS
    if (!context_only) {
        w.SetUconfig(0x200, {0xE0000000}); // GRBM_GFX_INDEX
    }
    if (AtLeast(v, Version::V350)) {
        w.SetContext(0x2AA, {0xFF}); // IA_MULTI_VGT_PARAM
    }
}

// Builds a table at compile time. N has to be the exact dword count for the version: Base is 2 for
// ClearState plus 115 for the hardware state, so 117.
template <std::size_t N>
constexpr std::array<u32, N> InitSequence(Version v) {
    std::array<u32, N> table{};
    Pm4Writer w(table.data());
    ClearState(w);
    HardwareState(w, v, false);
    // Reaching a throw ends constant evaluation, so a wrong N stops the build. Adding or removing
    // a register write above means adjusting the lengths below.
    if (w.Position() != N) {
        throw "the sequence's length is not its table's";
    }
    return table;
}

constexpr auto kInitSequence = InitSequence<117>(Version::Base);
constexpr auto kInitSequence175 = InitSequence<117>(Version::V175);
constexpr auto kInitSequence200 = InitSequence<120>(Version::V200);
constexpr auto kInitSequence350 = InitSequence<126>(Version::V350);

// The common start of the graphics hardware states: 3 dwords of context control, 2 of clear state
// and 7 of acquire-mem fill the 12 exactly.
constexpr std::array<u32, 12> kClearStateSequence = [] {
    std::array<u32, 12> table{};
    Pm4Writer w(table.data());
    ContextControl(w);
    ClearState(w);
    AcquireMem(w, 0x2EC47FC0, 0xFFFFFFFF);
    return table;
}();

// Lengths of the reservations in dwords, not bytes. The first two must be matched exactly by the
// caller, the last is a minimum.
constexpr u32 kContextStateLength = 32;
constexpr u32 kContextState400Length = 256;
constexpr u32 kHardwareStateLength = 256;

// Only the dwords that matter are stored: 13 of packets and the first two of the Nop. The Nop's
// count is 32 - 13 - 1 = 18, so header and body end exactly at dword 32.
constexpr std::array<u32, 15> kCtxInitSequence = [] {
    std::array<u32, 15> table{};
    Pm4Writer w(table.data());
    ContextControl(w);
    ClearState(w);
    NumInstances(w, 1);
    w.SetContext(0x102, {0})           // VGT_INDX_OFFSET
        .SetContext(0x202, {0x00CC0010}); // CB_COLOR_CONTROL
    // The Nop's first two dwords; its body runs to the end of the reservation.
    w.Dwords({PM4Type3Header(PM4ItOpcode::Nop, kContextStateLength - 13 - 1), 0});
    return table;
}();

constexpr std::array<u32, 98> kCtxInitSequence400 = [] {
    std::array<u32, 98> table{};
    Pm4Writer w(table.data());
    ContextControl(w);
    ClearState(w);
    HardwareState(w, Version::V350, true);
    // The packets before it take 3 + 2 + 91 = 96 dwords, and the Nop's body of 159 brings the
    // total to 256. If HardwareState changes length, both the 96 here and the table size of 98
    // must follow.
    w.Dwords({PM4Type3Header(PM4ItOpcode::Nop, kContextState400Length - 96 - 1), 0});
    if (w.Position() != table.size()) {
        throw "the sequence's length is not its table's";
    }
    return table;
}();

// Three register writes of 3 dwords and an acquire-mem of 7 make 16. The writes carry the compute
// shader type in their headers, unlike the same registers in HardwareState.
constexpr std::array<u32, 16> kComputeDefaultState = [] {
    std::array<u32, 16> table{};
    Pm4Writer w(table.data());
    w.SetSh(0x216, {0xFFFFFFFF}, PM4ShaderType::ShaderCompute)
        .SetSh(0x217, {0xFFFFFFFF}, PM4ShaderType::ShaderCompute)
        .SetSh(0x215, {0x170}, PM4ShaderType::ShaderCompute);
    AcquireMem(w, 0x28000000, 0);
    return table;
}();

// Joins the clear-state sequence and a version's sequence, then pads to a fixed length. Sizes are
// in dwords; a larger buffer is accepted, but the result is still 256.
template <std::size_t N>
u32 WriteHardwareState(u32* cmdbuf, u32 size, const std::array<u32, N>& sequence) {
    if (size < kHardwareStateLength) {
        return 0;
    }
    // The sequence's own ClearState gives way to the whole clear-state sequence.
    u32* end = std::copy(kClearStateSequence.begin(), kClearStateSequence.end(), cmdbuf);
    // Skips the two dwords of ClearState that InitSequence puts first. For V350 that gives 12 +
    // 124 = 136 dwords before the padding.
    end = std::copy(sequence.begin() + 2, sequence.end(), end);
    // The new writer starts at the position already reached, so the padding follows the copied
    // packets and doesn't overwrite them.
    Pm4Writer(cmdbuf, static_cast<u32>(end - cmdbuf)).FillTo(kHardwareStateLength);
    return kHardwareStateLength;
}

// The sequence may be shorter than length, since its closing Nop covers the rest.
template <std::size_t N>
u32 WriteContextState(u32* cmdbuf, u32 size, u32 length, const std::array<u32, N>& sequence) {
    // An exact match is needed because the Nop's length is fixed: in a smaller reservation its
    // body would run over whatever follows.
    if (size != length) {
        return 0;
    }
    // Dwords past the sequence keep their old contents; they lie in the Nop's body, which the
    // command processor skips.
    std::copy(sequence.begin(), sequence.end(), cmdbuf);
    return length;
}

// Shared by the internal command and size exports, so that the size a game asks for is the one the
// command accepts.
bool UsesContextState400() {
    return sdk_version >= 0x4000000;
}

} // namespace

// Picks the sequence that PerformSubmit sends ahead of the game's buffers, unpadded and with its
// own ClearState. The span refers to a constant table with static storage, so it stays valid. For
// example, 0x02000000 gets the V200 table and 0x04000000 the V350 one.
std::span<const u32> DefaultStateFor(u32 sdk) {
    if (sdk <= 0x01FFFFFF) {
        return kInitSequence;
    }
    if (sdk <= 0x03FFFFFF) {
        return kInitSequence200;
    }
    return kInitSequence350;
}

// Returns the number of dwords taken up, or 0 with the buffer untouched if it is too small; the
// other exports here that write state report the same way.
u32 sceGnmDrawInitDefaultHardwareState(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    return WriteHardwareState(cmdbuf, size, kInitSequence);
}

u32 sceGnmDrawInitDefaultHardwareState175(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    return WriteHardwareState(cmdbuf, size, kInitSequence175);
}

u32 sceGnmDrawInitDefaultHardwareState200(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    return WriteHardwareState(cmdbuf, size, kInitSequence200);
}

u32 sceGnmDrawInitDefaultHardwareState350(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    return WriteHardwareState(cmdbuf, size, kInitSequence350);
}

u32 sceGnmDispatchInitDefaultHardwareState(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    if (size < kHardwareStateLength) {
        return 0;
    }
    // Compute has no clear-state prefix: the 16 dwords go first and the remaining 240 are padding.
    u32* end = std::copy(kComputeDefaultState.begin(), kComputeDefaultState.end(), cmdbuf);
    Pm4Writer(cmdbuf, static_cast<u32>(end - cmdbuf)).FillTo(kHardwareStateLength);
    return kHardwareStateLength;
}

u32 sceGnmDrawInitToDefaultContextState(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    return WriteContextState(cmdbuf, size, kContextStateLength, kCtxInitSequence);
}

u32 sceGnmDrawInitToDefaultContextState400(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    return WriteContextState(cmdbuf, size, kContextState400Length, kCtxInitSequence400);
}

u32 sceGnmDrawInitToDefaultContextStateInternalCommand(u32* cmdbuf, u32 size) {
    LOG_TRACE(kLog, "called");
    return UsesContextState400() ? sceGnmDrawInitToDefaultContextState400(cmdbuf, size)
                                 : sceGnmDrawInitToDefaultContextState(cmdbuf, size);
}

u32 sceGnmDrawInitToDefaultContextStateInternalSize() {
    LOG_TRACE(kLog, "called");
    return UsesContextState400() ? kContextState400Length : kContextStateLength;
}

} // namespace Libraries::GnmDriver
