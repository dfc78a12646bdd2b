#include <benchmark/benchmark.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/pools.h"

namespace {

using namespace Shader::IR;

// A translator-like mix per step: two register reads, float arithmetic with
// operand checks, an integer shift and add, a comparison and two writes.
void BM_EmitTranslatorMix(benchmark::State& state) {
    const int steps = static_cast<int>(state.range(0));
    Shader::Pools pools;
    for (auto _ : state) {
        Block* block = pools.block_pool.Create(pools.inst_pool);
        IREmitter ir{*block};
        for (int i = 0; i < steps; ++i) {
            const auto reg = static_cast<u32>(i & 255);
            const F32 a = ir.GetVectorReg<F32>(VectorReg{reg});
            const U32 b = ir.GetVectorReg<U32>(VectorReg{(reg + 1) & 255});
            const F32F64 sum = ir.FPFma(a, ir.Imm32(2.0f), ir.FPAbsNeg(a, true, false));
            const U32U64 shifted = ir.IAdd(ir.ShiftLeftLogical(b, ir.Imm32(3u)), b);
            ir.SetVectorReg(VectorReg{reg}, F32{sum});
            ir.SetVccLo(U32{shifted});
            benchmark::DoNotOptimize(ir.FPLessThan(a, ir.Imm32(0.5f), true));
        }
        pools.ReleaseContents();
    }
    state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BM_EmitTranslatorMix)->Arg(2000);

} // namespace
