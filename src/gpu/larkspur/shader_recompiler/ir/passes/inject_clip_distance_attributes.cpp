// Fragment stages that emulate clip distances: the vertex side hands four
// distances on in one extra interpolated input, and a fragment with any
// negative distance is discarded before the program's own code runs.

#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

void InjectClipDistanceAttributes(IR::Program& program, RuntimeInfo& runtime_info) {
    HwFragmentRuntimeInfo& fs = runtime_info.hw_info.fs_info;
    if (program.info.l_stage != SwStage::Fragment || fs.clip_plane_discard != 1) {
        return;
    }
    if (fs.num_inputs >= fs.inputs.size()) {
        throw Gcn::UntranslatableShader(
            "The fragment shader reads {} inputs: none is left for the emulated clip distances",
            fs.num_inputs);
    }
    ASSERT(!program.blocks.empty());
    IR::Block& entry = *program.blocks.front();
    auto prologue = entry.begin();
    while (prologue != entry.end() && prologue->GetOpcode() != IR::Opcode::Prologue) {
        ++prologue;
    }
    ASSERT_MSG(prologue != entry.end(), "The fragment program has no prologue");
    const auto insertion_point = std::next(prologue);
    ASSERT_MSG(insertion_point != entry.end(), "Nothing follows the fragment prologue");

    IR::IREmitter ir{entry, insertion_point};
    const IR::Attribute input = IR::Attribute::Param0 + fs.num_inputs;
    for (u32 component = 0; component < 4; ++component) {
        const IR::F32 distance = ir.GetAttribute(input, component, 0);
        ir.Discard(ir.FPLessThan(distance, IR::IREmitter::Imm32(0.0f), true));
    }
    ++fs.num_inputs;
}

} // namespace Shader
