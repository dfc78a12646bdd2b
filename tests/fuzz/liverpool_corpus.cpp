// Writes the seed corpus of liverpool_fuzz: one file per stream, each a mode
// byte and the stream's dwords (see liverpool_fuzz.cpp). Addresses point into
// the fuzz target's arena, which holds a copy of the input: an indirect
// buffer at kArenaBase + 4 * n runs the input from its dword n on.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "liverpool_fuzz_support.h"
#include "support/pm4_builder.h"
#include "corpus_writer.h"

namespace {

namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;
using Pm4::u32;
using Pm4::u64;

constexpr u64 kArena = LiverpoolFuzz::kArenaBase;
constexpr u64 kScratch = kArena + 0x80000;  // past any input

u32 Lo(u64 a) {
    return static_cast<u32>(a);
}
u32 Hi(u64 a) {
    return static_cast<u32>(a >> 32);
}

void Write(const std::string& dir, const std::string& name, unsigned char mode,
           const std::vector<u32>& dwords) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.put(static_cast<char>(mode));
    out.write(reinterpret_cast<const char*>(dwords.data()),
              static_cast<std::streamsize>(dwords.size() * 4));
}

Pm4::Stream Registers() {
    Pm4::Stream s;
    s.Packet(Op::ClearState, {0})
        .SetContext(Pm4::Reg::PaSuVtxCntl, {0x2D, 1, 2})
        .SetSh(Pm4::Reg::SpiShaderPgmLoPs, {0x1000, 0})
        .SetSh(Pm4::Reg::ComputeNumThreadX, {64, 1, 1})
        .SetUconfig(Pm4::Reg::GrbmGfxIndex, {0xE0000000})
        .SetConfig(0x2280, {1})
        .Packet(Op::IndexType, {1})
        .Packet(Op::NumInstances, {2})
        .Packet(Op::IndexBase, {0x1000, 0})
        .Packet(Op::IndexBufferSize, {30});
    return s;
}

Pm4::Stream Memory() {
    Pm4::Stream s;
    s.WriteData(kScratch, {1, 2, 3})
        .Eop(kScratch + 0x10, 1, 2, 5)
        .Eop(kScratch + 0x18, 4, 0, 0)
        .WaitMemory(kScratch, 3, 1)
        .Semaphore(kScratch + 0x40, Pm4::kSemSelSignal)
        .Semaphore(kScratch + 0x40, Pm4::kSemSelWait)
        .Packet(Op::CondExec, {Lo(kScratch + 0x100), Hi(kScratch + 0x100), 2})
        .Packet(Op::Nop, {0})
        .Packet(Op::DmaData, {Pm4::DmaDataSrcSel(2), 7, 0, Lo(kScratch + 0x200), Hi(kScratch), 16});
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path dir = FuzzInput::CorpusFolder(argc, argv);
    if (dir.empty()) {
        return 2;
    }
    const std::vector<u32> regs = Registers().Dwords();
    const std::vector<u32> memory = Memory().Dwords();

    Pm4::Stream draws = Registers();
    draws.Packet(Op::SetBase, {1, Lo(kScratch), Hi(kScratch)})
        .Packet(Op::DrawIndex2, {64, 0x2000, 0, 36, 1})
        .Packet(Op::DrawIndexAuto, {3, 2})
        .Packet(Op::DrawIndexOffset2, {9, 7, 3, 2})
        .Packet(Op::DrawIndirect, {0x40, 3, 4, 0})
        .Packet(Op::DrawIndexIndirectMulti, {8, 3, 4, 6, 40, 0})
        .Packet(Op::DrawIndexIndirectCountMulti, {8, 3, 4, 1u << 30, 9, Lo(kScratch), Hi(kScratch), 24, 0})
        .Packet(Op::DispatchDirect, {4, 5, 6, 1})
        .Packet(Op::DispatchIndirect, {0x30, 1})
        .Packet(Op::Nop, {Pm4::kMarkerPush, 0x6D617246, 0x65})
        .Packet(Op::Nop, {Pm4::kMarkerPop, 0})
        .Packet(Op::Nop, {Pm4::kFlipMarker, 0})
        .Packet(Op::EventWrite, {Pm4::EventType(Pm4::kEventPixelPipeStatDump) | Pm4::EventIndex(1),
                                 Lo(kScratch + 0x300), Hi(kScratch)})
        .Packet(Op::EventWriteEos, {6 << 8, Lo(kScratch + 0x20), 2u << 29, 9})
        .Packet(Op::IncrementDeCounter, {0})
        .Packet(Op::WaitOnCeCounter, {0});
    for (const unsigned char mode : {0, 4}) {
        Write(dir, "draws_" + std::to_string(mode), mode, draws.Dwords());
        Write(dir, "memory_" + std::to_string(mode), mode, memory);
    }

    // An indirect buffer that runs the register packets placed after it.
    Pm4::Stream calls;
    calls.IndirectBuffer(kArena + 4 * 4, static_cast<u32>(regs.size()));
    std::vector<u32> with_ib = calls.Dwords();
    with_ib.insert(with_ib.end(), regs.begin(), regs.end());
    Write(dir, "indirect", 0, with_ib);

    // Draw and constant command buffers of equal length.
    std::vector<u32> dcb = Pm4::Stream()
                               .Packet(Op::WaitOnCeCounter, {0})
                               .Packet(Op::IncrementDeCounter, {0})
                               .Packet(Op::Nop, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
                               .Dwords();
    const std::vector<u32> ccb = Pm4::Stream()
                                     .Packet(Op::WriteConstRam, {0x10, 1, 2})
                                     .Packet(Op::IncrementCeCounter, {0})
                                     .Packet(Op::WaitOnDeCounterDiff, {1})
                                     .Packet(Op::DumpConstRam, {0x10, 2, Lo(kScratch), Hi(kScratch)})
                                     .Dwords();
    dcb.resize(ccb.size(), 0x80000000);
    std::vector<u32> both = dcb;
    both.insert(both.end(), ccb.begin(), ccb.end());
    Write(dir, "constant_engine", 2, both);
    Write(dir, "constant_engine_4", 6, both);

    // Compute rings.
    Pm4::Stream compute;
    compute.Packet(Op::SetShReg, {0x204, 1, 2, 3})
        .SetSh(Pm4::Reg::SpiShaderPgmLoPs, {7})
        .Packet(Op::DispatchDirect, {1, 1, 1, 1})
        .Packet(Op::DispatchIndirect, {Lo(kScratch), Hi(kScratch)})
        .Packet(Op::DmaData, {0, Lo(kScratch), Hi(kScratch), Lo(kArena + 4 * 33), Hi(kArena), 12})
        .Packet(Op::DispatchDirect, {1, 1, 1, 1})
        .Packet(Op::ReleaseMem, {Pm4::EventIndex(5), Pm4::DataSel(2) | Pm4::IntSel(2),
                                 Lo(kScratch + 0x80), Hi(kScratch), 1, 2})
        .Packet(Op::SetQueueReg, {(5u << 16) | 2, 0})
        .Raw({0x80000000})
        .Packet(Op::AcquireMem, {0, 0, 0, 0, 0, 0});
    compute.Raw(memory);
    for (const unsigned char mode : {1, 5, 1 | (3 << 5), 5 | (1 << 3)}) {
        Write(dir, "compute_" + std::to_string(mode), mode, compute.Dwords());
    }
    return 0;
}
