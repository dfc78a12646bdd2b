#pragma once

// Hand-built IR programs for the back end: blocks made with the IR emitter,
// the structured syntax list the back end walks, phis, buffer resources, and
// the Info fields that the info collection fills. Emit() runs EmitSPIRV on
// the result.

#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "shader_recompiler/backend/bindings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/resource.h"

namespace QmTest {

/// An image resource whose T# is given inline: its type, formats and last
/// mip level (base level 0).
Shader::ImageResource InlineImage(AmdGpu::ImageType type, AmdGpu::DataFormat data,
                                  AmdGpu::NumberFormat number, u32 last_level = 0);

/// A device profile like lavapipe's: 8-wide subgroups, 32 KiB of shared
/// memory, 16-byte buffer alignment (so buffer offsets are passed), no float
/// flushing or round-to-zero, signed zero/Inf/NaN preserved.
Shader::Profile LavapipeLikeProfile();

class ProgramBuilder {
public:
    ProgramBuilder(Shader::HwStage stage, Shader::SwStage l_stage);
    ProgramBuilder(const ProgramBuilder&) = delete;
    ProgramBuilder& operator=(const ProgramBuilder&) = delete;

    /// A fresh block, not yet in the syntax list.
    Shader::IR::Block* NewBlock();
    /// An emitter that appends to the block.
    static Shader::IR::IREmitter At(Shader::IR::Block* block) {
        return Shader::IR::IREmitter{*block};
    }

    // Syntax-list nodes, in program order; Block also appends to the block list.
    void Block(Shader::IR::Block* block);
    void If(const Shader::IR::U1& cond, Shader::IR::Block* body, Shader::IR::Block* merge);
    void EndIf(Shader::IR::Block* merge);
    void Loop(Shader::IR::Block* body, Shader::IR::Block* continue_block, Shader::IR::Block* merge);
    void Repeat(const Shader::IR::U1& cond, Shader::IR::Block* header, Shader::IR::Block* merge);
    void Break(const Shader::IR::U1& cond, Shader::IR::Block* merge, Shader::IR::Block* skip);
    void Return();

    /// A phi of `type` at the head of `block` with (predecessor, value) operands.
    Shader::IR::Inst* Phi(Shader::IR::Block* block, Shader::IR::Type type,
                          std::initializer_list<std::pair<Shader::IR::Block*, Shader::IR::Value>>
                              operands);

    /// A buffer resource; returns its handle.
    u32 AddBuffer(Shader::IR::Type used_types, bool is_written,
                  Shader::BufferType type = Shader::BufferType::Guest);

    /// What the info collection records of the program's instructions
    /// (constant reads aside: tests add the flat buffer themselves).
    void CollectInfo();

    /// CollectInfo, then EmitSPIRV.
    std::vector<u32> Emit(const Shader::Profile& profile, Shader::Backend::Bindings& bindings);
    std::vector<u32> Emit(const Shader::Profile& profile = LavapipeLikeProfile());

    Shader::Pools pools;
    Shader::Info info;
    Shader::RuntimeInfo runtime_info;
    Shader::IR::Program program{info};
};

/// The module passes spirv-val --target-env vulkan1.3; returns its spirv-dis
/// text with debug names.
std::string ValidText(const std::vector<u32>& words);

/// Every line of `present` is in the text and none of `absent`.
void ExpectText(const std::string& text, std::span<const char* const> present,
                std::span<const char* const> absent = {});

/// A one-block compute program of the given workgroup size: Prologue, the
/// instructions `body` adds, Epilogue, Return.
template <typename Body>
void BuildCompute(ProgramBuilder& b, Body&& body, std::array<u32, 3> size = {64, 1, 1}) {
    b.runtime_info.hw_info.cs_info.workgroup_size = size;
    Shader::IR::Block* const block = b.NewBlock();
    Shader::IR::IREmitter ir = ProgramBuilder::At(block);
    ir.Prologue();
    body(ir);
    ir.Epilogue();
    b.Block(block);
    b.Return();
}

} // namespace QmTest
