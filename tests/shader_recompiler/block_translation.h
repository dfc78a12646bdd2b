#pragma once

// One block of decoded instructions translated on its own (a compute shader
// without its prologue), for tests that look at the IR the handlers emit.

#include <span>
#include <string>

#include <gtest/gtest.h>

#include "shader_ir/ir_text.h"
#include "shader_ir/signature_check.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/pools.h"

namespace QmTest {

struct BlockTranslation {
    explicit BlockTranslation(const Shader::Profile& profile_ = {})
        : profile{profile_}, block{pools.block_pool.Create(pools.inst_pool)} {}

    /// The block's IR once insts are translated into it as one block at pc.
    std::string Translate(std::span<const Shader::Gcn::GcnInst> insts, u32 pc = 0,
                          Shader::IR::Condition cond = Shader::IR::Condition::True) {
        translator.Translate(block, pc, cond, insts);
        EXPECT_TRUE(SignaturesMatch(*block));
        return IrText(*block);
    }

    Shader::Info info;
    Shader::RuntimeInfo runtime{Shader::SwStage::Compute, Shader::HwStage::Cs};
    Shader::Profile profile;
    Shader::Pools pools;
    Shader::IR::Block* block;
    Shader::Gcn::Translator translator{info, runtime, profile};
};

} // namespace QmTest
