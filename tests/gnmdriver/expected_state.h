/*
 * Builds the dword sequences that default-state output is compared with, so the order of the
 * writes matters as much as their values. InitSequence puts a ClearState packet before
 * HardwareStatePackets and trims the buffer to what was written, while ClearStatePackets gives the
 * longer prefix. Both the prefix and the state functions append at the builder's current position,
 * so callers can chain them on one builder. A version is a threshold: later ones keep the
 * additions of earlier ones.
 */
#pragma once

// The default-state sequences as the test builder writes them from their
// register tables: the hardware default state of each SDK version and the
// clear-state prefix of the hardware-state exports.

#include <vector>

#include "support/pm4_builder.h"

namespace GnmTest {

using QmTest::Pm4::u32;

// Must stay in ascending order, because AtLeast compares the underlying integers.
enum class StateVersion { Base, V175, V200, V350 };

inline bool AtLeast(StateVersion v, StateVersion than) {
    return static_cast<int>(v) >= static_cast<int>(than);
}

/// The hardware default state from the builder's position; context_only
/// leaves out the SH and user-config writes.
inline void HardwareStatePackets(QmTest::Pm4::Builder& e, StateVersion v, bool context_only) {
    namespace Reg = QmTest::Pm4::Reg;
    namespace Op = QmTest::Pm4::Op;
    // The bit pattern of the float 1.0, as the register tables hold raw dwords.
    const u32 one = 0x3F800000;
    if (!context_only) {
        e.SetSh(Reg::ComputeStaticThreadMgmtSe0, {0xFFFFFFFF})
            .SetSh(Reg::ComputeStaticThreadMgmtSe1, {0xFFFFFFFF})
            .SetSh(Reg::ComputeResourceLimits, {0});
    }
    e.SetContext(Reg::PaSuVtxCntl, {0x2D})
        .SetContext(Reg::PaSuLineCntl, {0x8})
        .SetContext(Reg::PaSuPointSize, {0x00080008})
        .SetContext(Reg::PaSuPointMinmax, {0xFFFF0000})
        .SetContext(Reg::PaClClipCntl, {0})
        .SetContext(Reg::PaClVteCntl, {0x43F})
        .SetContext(Reg::PaScCliprectRule, {0xFFFF})
        .SetContext(Reg::VgtOutDeallocCntl, {0x10})
        .SetContext(Reg::PaClGbVertClipAdj, {one})
        .SetContext(Reg::PaClGbHorzClipAdj, {one})
        .SetContext(Reg::PaClGbVertDiscAdj, {one})
        .SetContext(Reg::PaClGbHorzDiscAdj, {one})
        .SetContext(Reg::CbColorControl, {0x00CC0010})
        .SetContext(Reg::PaScAaMaskX0Y0X1Y0, {0xFFFFFFFF})
        .SetContext(Reg::PaScAaMaskX0Y1X1Y1, {0xFFFFFFFF})
        .Packet(Op::NumInstances, {1});
    if (!context_only) {
        // New values in the same registers leave the length alone. Only the extra
        // SpiShaderLateAllocVs write, three dwords, takes the sequence from 117 to 120.
        const bool v200 = AtLeast(v, StateVersion::V200);
        e.SetSh(Reg::SpiShaderPgmRsrc3Ps, {v200 ? 0x001701FFu : 0x1FFu})
            .SetSh(Reg::SpiShaderPgmRsrc3Vs, {v200 ? 0x001701FDu : 0x1FFu})
            .SetSh(Reg::SpiShaderPgmRsrc3Gs, {v200 ? 0x001701FFu : 0x1FFu})
            .SetSh(Reg::SpiShaderPgmRsrc3Es, {v200 ? 0x001701FDu : 0x1FFu})
            .SetSh(Reg::SpiShaderPgmRsrc3Hs, {v200 ? 0x17u : 0u})
            .SetSh(Reg::SpiShaderPgmRsrc3Ls, {v200 ? 0x001701FDu : 0x1FFu});
        if (v200) {
            e.SetSh(Reg::SpiShaderLateAllocVs, {0x1C});
        }
    }
    e.SetContext(Reg::SpiVsOutConfig, {2})
        .SetContext(Reg::VgtMinVtxIndx, {0})
        .SetContext(Reg::VgtMaxVtxIndx, {0xFFFFFFFF})
        .SetContext(Reg::VgtMultiPrimIbResetIndx, {0})
        .SetContext(Reg::VgtOutputPathCntl, {0})
        .SetContext(Reg::VgtGsMode, {0})
        .SetContext(Reg::VgtVtxCntEn, {0});
    // This write and the IaMultiVgtParam one at the end add three dwords each, hence 126 instead
    // of 120.
    if (AtLeast(v, StateVersion::V350)) {
        e.SetContext(Reg::VgtIndxOffset, {0});
    }
    // The V175 difference is a single value here, which is why its sequence is as long as the base
    // one. VgtGsPerEs starts a run of three consecutive registers set by one packet.
    e.SetContext(Reg::PaScModeCntl0, {0})
        .SetContext(Reg::PaScModeCntl1, {AtLeast(v, StateVersion::V175) ? 0x06020000u : 0x06000000u})
        .SetContext(Reg::PaScAaConfig, {0})
        .SetContext(Reg::PaSuPolyOffsetDbFmtCntl, {0x1E9})
        .SetContext(Reg::VgtGsPerEs, {0x100, 0x100, 4});
    if (!context_only) {
        e.SetUconfig(Reg::GrbmGfxIndex, {0xE0000000});
    }
    if (AtLeast(v, StateVersion::V350)) {
        e.SetContext(Reg::IaMultiVgtParam, {0xFF});
    }
}

/// InitSequence (117 dwords), InitSequence175 (117), InitSequence200 (120)
/// or InitSequence350 (126): ClearState, then the hardware default state.
inline std::vector<u32> InitSequence(StateVersion v) {
    // 200 dwords leave room for the longest sequence, 126. The unused end is cut off below, so the
    // vector's size is the sequence length.
    QmTest::Pm4::Builder e(std::vector<u32>(200, 0));
    e.Packet(QmTest::Pm4::Op::ClearState, {0});
    HardwareStatePackets(e, v, false);
    std::vector<u32> dwords = e.Dwords();
    dwords.resize(e.Position());
    return dwords;
}

inline void ContextControl(QmTest::Pm4::Builder& e) {
    e.Packet(QmTest::Pm4::Op::ContextControl, {0x80000000, 0x80000000});
}

/// ContextControl, ClearState and the AcquireMem that the hardware-state
/// exports put first.
inline void ClearStatePackets(QmTest::Pm4::Builder& e) {
    ContextControl(e);
    e.Packet(QmTest::Pm4::Op::ClearState, {0})
        .Packet(QmTest::Pm4::Op::AcquireMem, {0x2EC47FC0, 0xFFFFFFFF, 0, 0, 0, 0xA});
}

} // namespace GnmTest
