// BC7 and BC1 blocks decoded per second on one thread, beside a plain copy of
// the same number of output bytes (64 per block).

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/ui/game_art.h"
#include "support/report_main.h"

namespace {

// Measures block decoding over a fixed batch that is built before the timed loop, so generating it
// costs nothing in the result. One template serves both formats, and a memcpy run over equally
// many output bytes gives the rate to compare them with.
constexpr std::size_t kBlocks = 4096;

std::vector<std::uint8_t> RandomBlocks(std::size_t block_size, bool bc7) {
    std::vector<std::uint8_t> bytes(kBlocks * block_size);
    std::uint64_t state = 0x5EED;
    for (auto& b : bytes) {
        // The start value is fixed, so each run decodes the same bytes. The top 8 bits are taken
        // because the low bits of such a generator repeat quickly.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<std::uint8_t>(state >> 56);
    }
    if (bc7) {
        for (std::size_t i = 0; i < kBlocks; ++i) {
            const unsigned mode = i % 8;  // every mode alike
            std::uint8_t& first = bytes[i * 16];
            // A BC7 mode is the number of zero bits below the lowest set bit. For mode 3 the byte
            // is shifted left by 4 and 8 is added, so it ends in 1000.
            first = static_cast<std::uint8_t>((first << (mode + 1)) | (1u << mode));
        }
    }
    return bytes;
}

template <std::size_t kBlockSize, QmGameArt::Block (*kDecode)(const std::uint8_t*)>
void Decode(benchmark::State& state) {
    const auto blocks = RandomBlocks(kBlockSize, kBlockSize == 16);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBlocks; ++i) {
            // Keeps the compiler from dropping a decode whose result is not otherwise used.
            benchmark::DoNotOptimize(kDecode(&blocks[i * kBlockSize]));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks * 64));
}
BENCHMARK(Decode<16, QmGameArt::DecodeBc7Block>)->Name("Bc7Decode");
BENCHMARK(Decode<8, QmGameArt::DecodeBc1Block>)->Name("Bc1Decode");

// The floor: writing the same 64 output bytes per block by copying.
void CopyOutput(benchmark::State& state) {
    const std::vector<std::uint8_t> source(kBlocks * 64, 7);
    std::vector<std::uint8_t> target(kBlocks * 64);
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBlocks; ++i) {
            std::memcpy(&target[i * 64], &source[i * 64], 64);
        }
        benchmark::DoNotOptimize(target.data());
        // Makes the copied bytes count as observed, so the writes cannot be removed.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks * 64));
}
BENCHMARK(CopyOutput);

} // namespace

QM_BENCHMARK_MAIN();
