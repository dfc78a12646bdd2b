// Instructions decoded per second over the llvm-mc corpus of this generation.

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shader_recompiler/frontend/decode.h"

namespace {

// The corpus's encodings, one program of all instructions in listing order.
std::vector<u32> LoadCorpus() {
    std::ifstream in(QM_GCN_CORPUS_LISTING);
    std::vector<u32> words;
    std::string line;
    while (std::getline(in, line)) {
        const auto marker = line.find("; encoding: [");
        if (marker == std::string::npos) {
            continue;
        }
        std::vector<u8> bytes;
        std::stringstream list(line.substr(marker + 13));
        std::string byte;
        while (std::getline(list, byte, ',')) {
            bytes.push_back(static_cast<u8>(std::stoul(byte, nullptr, 16)));
        }
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
            words.push_back(u32{bytes[i]} | u32{bytes[i + 1]} << 8 | u32{bytes[i + 2]} << 16 |
                            u32{bytes[i + 3]} << 24);
        }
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
        Shader::Gcn::GcnCodeSlice slice(code);
        while (!slice.atEnd()) {
            benchmark::DoNotOptimize(context.decodeInstruction(slice));
            ++decoded;
        }
    }
    state.counters["instructions"] =
        benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeCorpus);

} // namespace

BENCHMARK_MAIN();
