// Instructions decoded per second over the llvm-mc corpus of this generation.

#include <benchmark/benchmark.h>

#include <vector>

#include "shader_frontend/corpus_listing.h"
#include "shader_recompiler/frontend/decode.h"
#include "support/report_main.h"

namespace {

// The corpus's encodings as one program, in listing order.
std::vector<u32> LoadCorpus() {
    // An instruction may span several words; laid end to end, they leave the decoder to find each
    // boundary itself.
    std::vector<u32> words;
    for (const auto& inst : QmTest::ReadListingFile(QM_GCN_CORPUS_LISTING)) {
        words.insert(words.end(), inst.words.begin(), inst.words.end());
    }
    return words;
}

void DecodeCorpus(benchmark::State& state) {
    const std::vector<u32> code = LoadCorpus();
    if (code.empty()) {
        state.SkipWithError("corpus listing not found");
        return;
    }
    Shader::Gcn::GcnDecodeContext context;
    u64 decoded = 0;
    for (auto _ : state) {
        // Decoding moves the slice forward, which ends the inner loop; a new slice per iteration
        // starts again at the first word, while the context is kept.
        Shader::Gcn::GcnCodeSlice slice(code);
        while (!slice.atEnd()) {
            benchmark::DoNotOptimize(context.decodeInstruction(slice));
            ++decoded;
        }
    }
    // `decoded` is summed over all iterations, and kIsRate divides that total by the elapsed time.
    state.counters["instructions"] =
        benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeCorpus);

} // namespace

QM_BENCHMARK_MAIN();
