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

    Common::ObjectPool<IR::Inst> inst_pool{kInstChunk};
    Common::ObjectPool<IR::Block> block_pool{kBlockChunk};

    void ReleaseContents() {
        block_pool.ReleaseContents();
        inst_pool.ReleaseContents();
    }
};

} // namespace Shader
