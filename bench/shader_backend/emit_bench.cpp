/*
 * Measures the SPIR-V emitter and the SPIR-V Tools validator on a synthetic compute program whose
 * IR is built directly, with no translated shader behind it. The program is laid out once per
 * benchmark run, along with the info and profile records the emitter is given. One benchmark then
 * emits that same program repeatedly; the other emits it once and validates the resulting words
 * repeatedly. Both count items by the program's own instruction tally, so their rates can be set
 * side by side.
 */
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <spirv-tools/libspirv.hpp>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "support/report_main.h"

namespace {

using namespace Shader;
using IR::IREmitter;

/// A compute program of about `size` IR instructions: runs of buffer loads
/// and stores, user-data and attribute reads, each run behind a condition
/// and merged by a phi, as translated shaders are laid out.
struct BenchProgram {
    explicit BenchProgram(u32 size) {
        runtime_info.hw_info.cs_info.workgroup_size = {64, 1, 1};
        for (int i = 0; i < 2; ++i) {
            BufferResource& buffer = info.buffers.emplace_back();
            buffer.used_types = IR::Type::U32 | IR::Type::F32;
            // Loads below use handle 0 and stores use handle 1, so only the second buffer is
            // marked as written.
            buffer.is_written = i == 1;
        }
        using Node = IR::AbstractSyntaxNode;
        // The order of syntax_list carries the structure (If, body, EndIf, merge), so the calls
        // below must keep that sequence.
        const auto block_node = [&](IR::Block* block) {
            Node node;
            node.type = Node::Type::Block;
            node.data.block = block;
            program.syntax_list.push_back(node);
            program.blocks.push_back(block);
        };
        IR::Block* current = pools.block_pool.Create(pools.inst_pool);
        IREmitter(*current).Prologue();
        const IR::U32 index =
            IREmitter(*current).GetAttributeU32(IR::Attribute::LocalInvocationIndex);
        block_node(current);
        u32 emitted = 2;
        u32 run = 0;
        // The tally starts at 2 and grows by 34 a run, so it passes `size` by less than one run:
        // 500 gives 15 runs and a tally of 512, 5000 gives 147 runs and exactly 5000.
        while (emitted < size) {
            IR::Block* const body = pools.block_pool.Create(pools.inst_pool);
            IR::Block* const merge = pools.block_pool.Create(pools.inst_pool);
            Node if_node;
            if_node.type = Node::Type::If;
            if_node.data.if_node.cond = IR::U1{IR::Value{(run & 1) != 0}};
            if_node.data.if_node.body = body;
            if_node.data.if_node.merge = merge;
            program.syntax_list.push_back(if_node);
            IREmitter ir{*body};
            IR::Value last;
            for (u32 k = 0; k < 8; ++k) {
                const IR::U32 ud = ir.GetUserData(static_cast<IR::ScalarReg>((run + k) % 16));
                last = ir.LoadBufferU32(1, IREmitter::Imm32(0u), index, {});
                ir.StoreBufferU32(1, IREmitter::Imm32(1u), ud, last, {});
                const IR::Value pair = ir.LoadBufferF32(2, IREmitter::Imm32(0u), ud, {});
                ir.StoreBufferF32(2, IREmitter::Imm32(1u), index, pair, {});
            }
            emitted += 32;
            block_node(body);
            Node end_if;
            end_if.type = Node::Type::EndIf;
            end_if.data.end_if.merge = merge;
            program.syntax_list.push_back(end_if);
            // The phi goes to the front of the merge block because SPIR-V wants phis ahead of a
            // block's other instructions. It yields `index` when the condition skips the body and
            // `last` when the body ran. `current` must still be the block before the If here, so
            // it moves on to `merge` only at the end of the run.
            IR::Inst* const phi = &*merge->PrependNewInst(merge->begin(), IR::Opcode::Phi);
            phi->SetFlags(IR::Type::U32);
            phi->AddPhiOperand(current, index);
            phi->AddPhiOperand(body, last);
            IREmitter(*merge).StoreBufferU32(1, IREmitter::Imm32(1u), IREmitter::Imm32(run),
                                             IR::Value{phi}, {});
            emitted += 2;
            block_node(merge);
            current = merge;
            ++run;
        }
        IREmitter(*current).Epilogue();
        Node ret;
        ret.type = Node::Type::Return;
        program.syntax_list.push_back(ret);
        instructions = emitted + 1;
        // What the info collection records of such a program.
        info.ud_mask = 0xFFFF;
        info.loads[static_cast<size_t>(IR::Attribute::LocalInvocationIndex)] = 1;
        // SPIR-V 1.6, the newest version the validator's Vulkan 1.3 environment takes.
        profile.supported_spirv = 0x00010600;
        profile.needs_buffer_offsets = 1;
        profile.support_fp32_signed_zero_inf_nan_preserve = 1;
        profile.support_fp32_denorm_flush = 1;
    }

    // Starts from fresh bindings on each call, so that none carry over from one emission to the
    // next.
    std::vector<u32> Emit() {
        Backend::Bindings bindings;
        return Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
    }

    // Declared first and so destroyed last: `program` holds plain pointers to blocks made in these
    // pools.
    Pools pools;
    Info info{HwStage::Cs, SwStage::Compute, 0xbe9c4, {}, 0};
    RuntimeInfo runtime_info{SwStage::Compute, HwStage::Cs};
    IR::Program program{info};
    Profile profile{};
    u32 instructions = 0;
};

void BM_EmitSPIRV(benchmark::State& state) {
    BenchProgram program{static_cast<u32>(state.range(0))};
    for (auto _ : state) {
        benchmark::DoNotOptimize(program.Emit());
    }
    state.SetItemsProcessed(state.iterations() * program.instructions);
    state.counters["ir_instructions"] = program.instructions;
}
BENCHMARK(BM_EmitSPIRV)->Arg(500)->Arg(5000);

void BM_ValidateWithSpirvTools(benchmark::State& state) {
    BenchProgram program{static_cast<u32>(state.range(0))};
    const std::vector<u32> words = program.Emit();
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    // The timed loop ignores the verdict, so a rejected module has to be caught here, before an
    // early exit is timed as a full validation.
    if (!tools.Validate(words)) {
        state.SkipWithError("the module does not validate");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tools.Validate(words));
    }
    state.SetItemsProcessed(state.iterations() * program.instructions);
    state.counters["spirv_words"] = static_cast<double>(words.size());
}
BENCHMARK(BM_ValidateWithSpirvTools)->Arg(500)->Arg(5000);

} // namespace

QM_BENCHMARK_MAIN();
