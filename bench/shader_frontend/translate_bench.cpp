// TranslateProgram (decoding, the control-flow graph, translation, the SSA
// rewrite, phi lowering, structuring and the late passes) on generated
// programs of about 100, 1,000 and 10,000 instructions, beside decoding alone
// of the same words. Instructions per second should stay about level as
// programs grow: the work is close to linear in their size.
//
// The programs use waits, no-ops and branches only, so the cost measured is
// the graph's, the translator's dispatch, the structure and the SSA
// construction over the conditions' flag reads and the goto variables.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"

namespace {

constexpr u32 Sopp(u32 op, s32 simm = 0) {
    return 0xBF800000u | (op << 16) | (static_cast<u32>(simm) & 0xFFFF);
}
constexpr u32 kNop = Sopp(0);
constexpr u32 kEndPgm = Sopp(1);
constexpr u32 kWaitCnt = Sopp(12, 0x7F);
// Conditional branches: SCC0, SCC1, VCCZ, VCCNZ, EXECZ, EXECNZ.
constexpr u32 kBranchOps[] = {4, 5, 6, 7, 8, 9};

// A branch at word `from` to word `to` (both in 4-byte instructions).
u32 Branch(u32 op, size_t from, size_t to) {
    return Sopp(op, static_cast<s32>(to) - static_cast<s32>(from) - 1);
}

enum Shape : int { kStraight, kNested, kLoops };

std::vector<u32> Generate(Shape shape, size_t size) {
    std::vector<u32> code;
    while (code.size() + 1 < size) {
        const size_t base = code.size();
        switch (shape) {
        case kStraight:
            code.push_back(code.size() % 4 == 3 ? kWaitCnt : kNop);
            break;
        case kNested: {
            // Eight branches, each skipping to just behind its partner of the
            // eight ends: if-nests eight deep.
            constexpr size_t depth = 8;
            for (size_t i = 0; i < depth; ++i) {
                code.push_back(Branch(kBranchOps[i % 6], base + i, base + 2 * depth - i));
            }
            for (size_t i = 0; i < depth; ++i) {
                code.push_back(kNop);
            }
            break;
        }
        case kLoops:
            // A loop nest two deep: outer head, inner body, two back edges.
            code.push_back(kNop);                                // outer header
            code.push_back(kNop);                                // inner header
            code.push_back(kWaitCnt);
            code.push_back(Branch(kBranchOps[3], base + 3, base + 1)); // inner back edge
            code.push_back(kNop);
            code.push_back(Branch(kBranchOps[1], base + 5, base));     // outer back edge
            break;
        }
    }
    code.push_back(kEndPgm);
    return code;
}

void Translate(benchmark::State& state) {
    const auto code = Generate(static_cast<Shape>(state.range(0)), static_cast<size_t>(state.range(1)));
    Shader::Pools pools;
    Shader::RuntimeInfo runtime{Shader::SwStage::Compute, Shader::HwStage::Cs};
    Shader::Profile profile;
    profile.support_float64 = 1;
    for (auto _ : state) {
        Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0, {}, 0};
        benchmark::DoNotOptimize(
            Shader::TranslateProgram(code, pools, info, runtime, profile).blocks.size());
    }
    state.counters["instructions"] = benchmark::Counter(
        static_cast<double>(code.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void DecodeOnly(benchmark::State& state) {
    const auto code = Generate(static_cast<Shape>(state.range(0)), static_cast<size_t>(state.range(1)));
    Shader::Gcn::GcnDecodeContext decoder;
    std::vector<Shader::Gcn::GcnInst> insts;
    for (auto _ : state) {
        insts.clear();
        Shader::Gcn::GcnCodeSlice slice{code};
        while (!slice.atEnd()) {
            insts.push_back(decoder.decodeInstruction(slice));
        }
        benchmark::DoNotOptimize(insts.data());
    }
    state.counters["instructions"] = benchmark::Counter(
        static_cast<double>(code.size()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void Sizes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"shape", "size"});
    for (const int shape : {kStraight, kNested, kLoops}) {
        for (const int size : {100, 1000, 10000}) {
            bench->Args({shape, size});
        }
    }
}

BENCHMARK(Translate)->Apply(Sizes);
BENCHMARK(DecodeOnly)->Apply(Sizes);

} // namespace

int main(int argc, char** argv) {
    // The generated programs lack the console compiler's first instruction:
    // keep its warning out of the measurement.
    setenv("QM_GPU_LOG", "error", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
