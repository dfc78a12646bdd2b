// The generated resource-table walker per call, beside a hand-written C++
// copy of the same tree and a memcpy of the flat buffer's size: a tree of
// three levels and 38 dwords, and the same walker on a null root.

#include <array>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/srt_walker.h"
#include "support/report_main.h"

namespace {

using namespace Shader;

// Four tables of 8 reads make 32 dwords, and the three child pointers add 2 each, which gives the
// 38 of the tree.
constexpr u32 kReadsPerTable = 8;
constexpr u32 kChildSlot = 16;  // dwords 16-17 and 18-19 hold child pointers

// The tables point into one another by address, so the object has to stay where it was built: a
// copy would still lead to the tables of the first. Each table's values start at a different base
// (0, 0x100, 0x200, 0x300), which tells the source of a copied dword.
struct Tables {
    Tables() {
        for (u32 i = 0; i < 32; ++i) {
            root[i] = i;
            child[0][i] = 0x100 + i;
            child[1][i] = 0x200 + i;
            grandchild[i] = 0x300 + i;
        }
        // Stored after the fill loop, which would otherwise overwrite the pointers with plain
        // values. Only the first child has a child of its own.
        Store(&root[kChildSlot], child[0].data());
        Store(&root[kChildSlot + 2], child[1].data());
        Store(&child[0][kChildSlot], grandchild.data());
    }
    // Low dword first: 0x7F1234567890 becomes 0x34567890 and 0x7F12.
    static void Store(u32* at, const void* pointer) {
        const auto address = reinterpret_cast<u64>(pointer);
        at[0] = static_cast<u32>(address);
        at[1] = static_cast<u32>(address >> 32);
    }
    std::array<u32, 32> root{};
    std::array<std::array<u32, 32>, 2> child{};
    std::array<u32, 32> grandchild{};
};

/// Reads kReadsPerTable dwords of the table behind pointer.
void ReadTable(IR::IREmitter& ir, const IR::Value& pointer) {
    for (u32 i = 0; i < kReadsPerTable; ++i) {
        // Takes dwords 0, 2, up to 14: no two are adjacent, and all lie below the pointer slots at
        // 16.
        ir.ReadConst(pointer, IR::IREmitter::Imm32(i * 2));
    }
}

IR::Value ChildPointer(IR::IREmitter& ir, const IR::Value& pointer, u32 slot) {
    return ir.CompositeConstruct(ir.ReadConst(pointer, IR::IREmitter::Imm32(slot)),
                                 ir.ReadConst(pointer, IR::IREmitter::Imm32(slot + 1)));
}

/// Compiles the tree's walker; the Info keeps it.
struct CompiledTree {
    // Emits the reads of the whole tree into a single block, then runs the flatten pass, which
    // must come last because it works from those reads. Its result lands in `info.srt_info`, where
    // the benchmarks find the walker and the buffer size.
    CompiledTree() {
        IR::Block* const block = pools.block_pool.Create(pools.inst_pool);
        program.blocks.push_back(block);
        program.post_order_blocks = IR::PostOrder(block);
        IR::IREmitter ir{*block};
        const IR::Value root = ir.CompositeConstruct(ir.GetUserData(IR::ScalarReg{0}),
                                                     ir.GetUserData(IR::ScalarReg{1}));
        ReadTable(ir, root);
        const IR::Value first = ChildPointer(ir, root, kChildSlot);
        ReadTable(ir, first);
        ReadTable(ir, ChildPointer(ir, root, kChildSlot + 2));
        ReadTable(ir, ChildPointer(ir, first, kChildSlot));
        // The root's address fills user data 0 and 1, the two registers the root pointer is
        // composed from above.
        Tables::Store(&user_data[0], tables.root.data());
        info.user_data = user_data;
        Optimization::FlattenExtendedUserdataPass(program);
    }
    Tables tables;
    std::array<u32, 16> user_data{};
    Info info;
    Pools pools;
    IR::Program program{info};
};

const u32* Follow(const u32* table, u32 slot) {
    // Keeps the low 48 bits, so anything in the top 16 is dropped: 0x34567890 and 0xABCD7F12 give
    // 0x7F1234567890. Two zero dwords give null.
    const u64 address = (u64{table[slot + 1]} << 32 | table[slot]) & 0xFFFFFFFFFFFFull;
    return reinterpret_cast<const u32*>(address);
}

/// The same copy written by hand, in the walker's order.
void CopyByHand(const u32* user_data, u32* flat) {
    // Output starts behind the sixteen user-data dwords, which are left untouched. With all
    // pointers set the last write is flat[53], so `flat` needs at least 54 dwords.
    u32 next = 16;
    const auto copy = [&](const u32* table, u32 count) {
        for (u32 i = 0; i < count; ++i) {
            // A null table still takes up its `count` dwords, as zeros.
            flat[next++] = table != nullptr ? table[i * 2] : 0;
        }
    };
    const u32* const root = Follow(user_data, 0);
    if (root == nullptr) {
        std::memset(flat + 16, 0, 4 * 38);
        return;
    }
    copy(root, kReadsPerTable);
    flat[next++] = root[kChildSlot];
    flat[next++] = root[kChildSlot + 1];
    flat[next++] = root[kChildSlot + 2];
    flat[next++] = root[kChildSlot + 3];
    const u32* const first = Follow(root, kChildSlot);
    copy(first, kReadsPerTable);
    if (first != nullptr) {
        flat[next++] = first[kChildSlot];
        flat[next++] = first[kChildSlot + 1];
        copy(Follow(first, kChildSlot), kReadsPerTable);
    }
    // The second child comes after the grandchild, depth first, although the IR above reads it
    // before. It fills flat[46] to flat[53].
    copy(Follow(root, kChildSlot + 2), kReadsPerTable);
}

void BM_GeneratedWalker(benchmark::State& state) {
    CompiledTree tree;
    // Clearing the root after compilation leaves the walker as it was; only its input changes, so
    // this case times the null path.
    if (state.range(0) == 0) {
        tree.user_data[0] = tree.user_data[1] = 0;
    }
    std::vector<u32> flat(tree.info.srt_info.flat_size_dw);
    for (auto _ : state) {
        RunSrtWalker(tree.info.srt_info, tree.user_data, flat.data());
        benchmark::DoNotOptimize(flat.data());
    }
    state.counters["flat_dwords"] = static_cast<double>(flat.size());
}
BENCHMARK(BM_GeneratedWalker)->Arg(1)->Arg(0)->ArgName("root");

// The compiled tree serves here only for its tables and buffer size; the generated walker is not
// run.
void BM_HandWrittenCopy(benchmark::State& state) {
    CompiledTree tree;
    if (state.range(0) == 0) {
        tree.user_data[0] = tree.user_data[1] = 0;
    }
    std::vector<u32> flat(tree.info.srt_info.flat_size_dw);
    for (auto _ : state) {
        CopyByHand(tree.user_data.data(), flat.data());
        benchmark::DoNotOptimize(flat.data());
    }
}
BENCHMARK(BM_HandWrittenCopy)->Arg(1)->Arg(0)->ArgName("root");

// A contiguous copy with no pointers to follow, as a floor for the two walks; the source's
// contents do not matter.
void BM_MemcpyFlatSize(benchmark::State& state) {
    CompiledTree tree;
    const size_t size = tree.info.srt_info.flat_size_dw;
    std::vector<u32> source(size, 7);
    std::vector<u32> flat(size);
    for (auto _ : state) {
        std::memcpy(flat.data(), source.data(), size * sizeof(u32));
        benchmark::DoNotOptimize(flat.data());
    }
}
BENCHMARK(BM_MemcpyFlatSize);

} // namespace

QM_BENCHMARK_MAIN();
