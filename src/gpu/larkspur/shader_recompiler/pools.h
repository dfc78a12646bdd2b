#pragma once

#include "common/object_pool.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader {

/// The object pools of one translator, reused from one translation to the
/// next: a program's instructions and blocks live until the next translation
/// on the same pools releases them.
struct Pools {
    static constexpr size_t kInstChunk = 8192;
    static constexpr size_t kBlockChunk = 32;
    static constexpr size_t kPhiChunk = 1024;

    /// The use records of values with more than one user (IR::UseList).
    IR::UseArena use_arena;
    Common::ObjectPool<IR::Inst> inst_pool{kInstChunk};
    /// The register reads, which SSA construction replaces (see IR::Block).
    Common::ObjectPool<IR::Inst> read_pool{kInstChunk};
    /// The operands of the phis made in the blocks of NewBlock.
    Common::ObjectPool<IR::Inst::PhiData> phi_pool{kPhiChunk};
    Common::ObjectPool<IR::Block> block_pool{kBlockChunk};
    /// The opcodes of the instructions made in the blocks of NewBlock.
    IR::OpcodeRecord created;

    IR::Block* NewBlock() {
        return block_pool.Create(inst_pool, &read_pool, &created, &use_arena, &phi_pool);
    }

    void ReleaseContents() {
        block_pool.ReleaseContents();
        inst_pool.ReleaseContents();
        read_pool.ReleaseContents();
        phi_pool.ReleaseContents();
        use_arena.Release();
        created.Clear();
    }
};

} // namespace Shader
