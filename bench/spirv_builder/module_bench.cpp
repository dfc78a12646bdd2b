#include <benchmark/benchmark.h>

#include "shader_recompiler/backend/spirv/builder/module.h"
#include "support/report_main.h"

namespace {

using Spirv::Id;

// A compute module whose body is a chain of 10,000 arithmetic instructions
// over a handful of constants, with the type and constant look-ups that an
// emitter makes for every instruction.
void BM_BuildAndAssemble(benchmark::State& state) {
    const int instructions = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Spirv::Module m;
        m.AddCapability(spv::Capability::Shader);
        const Id void_t = m.OpTypeVoid();
        const Id main_fn = m.OpFunction(void_t, spv::FunctionControlMask::MaskNone,
                                        m.OpTypeFunction(void_t));
        m.AddLabel();
        Id value = m.Constant(m.OpTypeInt(32, 0), 1u);
        for (int i = 0; i < instructions; ++i) {
            const Id u32_t = m.OpTypeInt(32, 0);
            const Id k = m.Constant(u32_t, static_cast<u32>(i & 15));
            value = (i & 1) ? m.OpIAdd(u32_t, value, k) : m.OpBitwiseXor(u32_t, value, k);
        }
        m.OpReturn();
        m.OpFunctionEnd();
        m.AddEntryPoint(spv::ExecutionModel::GLCompute, main_fn, "main");
        m.AddExecutionMode(main_fn, spv::ExecutionMode::LocalSize, {1, 1, 1});
        benchmark::DoNotOptimize(m.Assemble());
    }
    state.SetItemsProcessed(state.iterations() * instructions);
}
BENCHMARK(BM_BuildAndAssemble)->Arg(10000);

} // namespace

QM_BENCHMARK_MAIN();
