#pragma once

// A program built block by block for pass tests: blocks[0] is the entry.
//   QmTest::ProgramBuilder b{2};
//   const U32 x = b.At(0).GetUserData(ScalarReg{0});
//   b.Edges({{0, 1}});
//   b.Phi(1, Type::U32, {{0, x}});

#include <initializer_list>
#include <string>
#include <utility>

#include "shader_ir/signature_check.h"
#include "shader_ir/structure_check.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"

namespace QmTest {

struct ProgramBuilder {
    explicit ProgramBuilder(size_t num_blocks);

    /// An emitter at the end of the block.
    Shader::IR::IREmitter At(size_t block);
    Shader::IR::Block& operator[](size_t block) { return *program.blocks.at(block); }

    /// Edges in the given order, then the post order from the entry.
    void Edges(std::initializer_list<std::pair<size_t, size_t>> edges);
    /// A phi at the head of the block with one operand per (predecessor, value).
    Shader::IR::Inst* Phi(size_t block, Shader::IR::Type type,
                          std::initializer_list<std::pair<size_t, Shader::IR::Value>> operands,
                          Shader::IR::RegTag tag = {});

    /// The blocks as IrText prints them.
    std::string Text() const;

    /// Runs a pass on the program, then checks its structure (SSA as given)
    /// and its signatures.
    template <typename Pass>
    void Run(Pass&& pass, Ssa ssa) {
        pass(program);
        EXPECT_TRUE(StructureHolds(program.blocks, ssa));
        EXPECT_TRUE(SignaturesMatch(program.blocks));
    }

    Shader::Info info;
    Shader::Pools pools;
    Shader::IR::Program program{info};
};

} // namespace QmTest
