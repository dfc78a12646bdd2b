// Dwords per second through the command processor's packet loop for a
// register-heavy draw command buffer (mostly SET_CONTEXT_REG, some SET_SH_REG,
// a draw every 24 packets, no rasterizer), beside memcpy of the same bytes and
// XXH3-64 over them, and the register-packet function alone.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <xxhash.h>

#include "support/pm4_builder.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "support/report_main.h"

namespace {

namespace Pm4 = QmTest::Pm4;
namespace Op = QmTest::Pm4::Op;
using Pm4::u32;

// About 64 KiB of packets.
const std::vector<u32>& Stream() {
    static const std::vector<u32> stream = [] {
        Pm4::Stream s;
        u32 n = 0;
        // The size is tested before each round, so the last round may carry the stream a few
        // packets past 16,384 dwords (65,536 bytes), and no packet is cut short.
        while (s.Size() < 16 * 1024) {
            const u32 values = 1 + n % 12;
            // The body's first dword is the register offset, followed by 1 to 12 values. Offsets
            // step by 7 and wrap within 0x200 to 0x2FF: n = 37 gives 259 % 256 = 3, so 0x203. As 7
            // and 256 share no factor, 256 rounds pass before the sequence of offsets repeats.
            std::vector<u32> body{0x200 + (n * 7) % 0x100};
            for (u32 i = 0; i < values; ++i) {
                body.push_back(n * 31 + i);
            }
            // Rounds 4, 9, 14 and so on write two user-data registers instead; the body built
            // above is then dropped.
            if (n % 5 == 4) {
                s.SetSh(Pm4::Reg::SpiShaderUserDataVs0 + n % 16, {n, n + 1});
            } else {
                s.Packet(Op::SetContextReg, body);
            }
            if (n % 24 == 23) {
                s.Packet(Op::DrawIndexAuto, {3, 2});
            }
            ++n;
        }
        return s.Dwords();
    }();
    return stream;
}

void Report(benchmark::State& state, std::size_t dwords) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dwords * 4));
    // This rate kind multiplies by the iteration count itself, so the counter takes the dwords of
    // one pass, unlike the byte total above.
    state.counters["dwords/s"] = benchmark::Counter(
        static_cast<double>(dwords), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PacketLoop(benchmark::State& state) {
    // Static, because the library calls this function several times with growing iteration counts;
    // register state carries over from pass to pass.
    static AmdGpu::Liverpool lp;
    const std::vector<u32>& stream = Stream();
    for (auto _ : state) {
        // A new task is made for each pass, so its creation and destruction are part of the
        // measured time.
        AmdGpu::Liverpool::Task task = lp.ProcessGraphics(stream, {}, ~Pm4::u64{0}, nullptr);
        task.Resume();
        benchmark::DoNotOptimize(lp.reg_hash);
    }
    Report(state, stream.size());
}
BENCHMARK(BM_PacketLoop);

void BM_ApplyRegisterPackets(benchmark::State& state) {
    static AmdGpu::Regs regs;
    AmdGpu::RegDirty dirty;
    const std::vector<u32>& stream = Stream();
    for (auto _ : state) {
        Pm4::u64 hash = 0;
        // The index must land on a header every time: it advances by the whole packet length the
        // header reports. Draw packets are handed to the function too.
        for (std::size_t at = 0; at < stream.size();) {
            const auto* header = reinterpret_cast<const AmdGpu::PM4Header*>(&stream[at]);
            AmdGpu::Liverpool::ApplyGraphicsRegisterPacket(regs, header, hash, &dirty);
            at += header->Dwords();
        }
        benchmark::DoNotOptimize(hash);
    }
    Report(state, stream.size());
}
BENCHMARK(BM_ApplyRegisterPackets);

void BM_Memcpy(benchmark::State& state) {
    const std::vector<u32>& stream = Stream();
    // The vector is zero-filled here, so its pages are already touched before timing starts.
    std::vector<u32> copy(stream.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), stream.data(), stream.size() * 4);
        // Makes the compiler treat the copied bytes as observed, so the memcpy cannot be dropped.
        benchmark::ClobberMemory();
    }
    Report(state, stream.size());
}
BENCHMARK(BM_Memcpy);

void BM_Xxh3(benchmark::State& state) {
    const std::vector<u32>& stream = Stream();
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits(stream.data(), stream.size() * 4));
    }
    Report(state, stream.size());
}
BENCHMARK(BM_Xxh3);

} // namespace

QM_BENCHMARK_MAIN();
