#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/pools.h"
#include "support/report_main.h"

namespace {

using namespace Shader::IR;

// Builds a chain of instructions in one block, rewrites every third one's
// uses, and releases the pools for the next round, as translations do.
void BM_BuildEditDiscard(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Shader::Pools pools;
    std::vector<Inst*> insts;
    insts.reserve(static_cast<size_t>(count));
    for (auto _ : state) {
        Block* block = pools.block_pool.Create(pools.inst_pool);
        insts.clear();
        Value last(u32{1});
        for (int i = 0; i < count; ++i) {
            Inst* inst = &*block->PrependNewInst(block->end(), Opcode::IAdd32,
                                                 {last, Value(static_cast<u32>(i))});
            insts.push_back(inst);
            last = Value(inst);
        }
        for (int i = 1; i + 1 < count; i += 3) {
            insts[static_cast<size_t>(i)]->ReplaceUsesWith(Value(insts[static_cast<size_t>(i - 1)]));
        }
        pools.ReleaseContents();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BuildEditDiscard)->Arg(10000);

} // namespace

QM_BENCHMARK_MAIN();
