// The fragment stage of a pipeline without a fragment program whose user clip
// planes are applied by discarding: a fragment with any negative clip
// distance becomes a helper invocation.

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/builder/module.h"
#include "shader_recompiler/backend/spirv/emit_spirv_aux_shaders.h"

namespace Shader::Backend::SPIRV {

using Spirv::Id;

// Builds a small fragment module that reads the vectors carrying clip distances and demotes the
// fragment once for every negative one. The constructor declares the shared types and records
// which components are clip distances; EmitDiscardShader then turns that list into inputs, loads
// and a chain of tests. Emission appends to the module itself, so an emitter serves for one call.
class DiscardShaderEmitter : public Spirv::Module {
public:
    explicit DiscardShaderEmitter(std::array<OutputMap, 3> outputs) : Spirv::Module(0x00010500) {
        void_id = Name(OpTypeVoid(), "void_id");
        bool_id = Name(OpTypeBool(), "bool_id");
        f32_id = Name(OpTypeFloat(32), "f32_id");
        vec4_id = Name(OpTypeVector(f32_id, 4), "vec4_id");
        float_zero = Constant(f32_id, 0.0f);
        for (u32 i = 0; i < outputs.size(); ++i) {
            for (u32 j = 0; j < 4; ++j) {
                const auto out = static_cast<u32>(outputs[i][j]);
                // Keeps (vector, component) pairs for the eight clip distances only. The loops
                // leave them sorted by vector, which EmitDiscardShader relies on.
                if (out >= static_cast<u32>(Output::ClipDist0) &&
                    out < static_cast<u32>(Output::ClipDist0) + 8) {
                    clip_components.emplace_back(i, j);
                }
            }
        }
    }

    std::vector<u32> EmitDiscardShader() {
        std::vector<u32> locations;
        // Comparing with the last entry is enough to drop duplicates because the pairs are sorted:
        // (0,1), (0,3), (2,0) give locations 0 and 2. With no pairs, the shader has no inputs and
        // simply returns.
        for (const auto& [vector, component] : clip_components) {
            if (locations.empty() || locations.back() != vector) {
                locations.push_back(vector);
            }
        }
        ASSERT_MSG(locations.size() <= 2, "more than 2 clip planes locations");

        AddCapability(spv::Capability::Shader);
        AddExtension("SPV_EXT_demote_to_helper_invocation");
        AddCapability(spv::Capability::DemoteToHelperInvocation);
        SetMemoryModel(spv::AddressingModel::Logical, spv::MemoryModel::GLSL450);
        const Id main = Name(OpFunction(void_id, spv::FunctionControlMask::MaskNone,
                                        OpTypeFunction(void_id)),
                             "main");
        std::vector<Id> inputs;
        const Id input_ptr = OpTypePointer(spv::StorageClass::Input, vec4_id);
        for (size_t k = 0; k < locations.size(); ++k) {
            const Id var = AddGlobalVariable(input_ptr, spv::StorageClass::Input);
            // The location is the index in the output map, not k, so gaps between vectors are
            // preserved.
            Decorate(var, spv::Decoration::Location, {locations[k]});
            Name(var, fmt::format("ccdist{}_in", k));
            inputs.push_back(var);
        }
        AddEntryPoint(spv::ExecutionModel::Fragment, main, "main", inputs);
        AddExecutionMode(main, spv::ExecutionMode::OriginUpperLeft);
        AddLabel();

        std::vector<Id> values;
        // Loading in the entry block makes the values dominate, and so usable in, all the later
        // blocks.
        for (size_t k = 0; k < inputs.size(); ++k) {
            values.push_back(Name(OpLoad(vec4_id, inputs[k]), fmt::format("ccdist{}", k)));
        }
        for (const auto& [vector, component] : clip_components) {
            size_t k = 0;
            // Needs no bound, since every vector in clip_components was put into locations above.
            while (locations[k] != vector) {
                ++k;
            }
            const Id plane = Name(OpCompositeExtract(f32_id, values[k], {component}),
                                  fmt::format("plane{}", 4 * vector + component));
            // An ordered comparison is false for NaN, so a NaN distance keeps the fragment, as do
            // 0.0 and -0.0.
            const Id negative = OpFOrdLessThan(bool_id, plane, float_zero);
            const Id demote = OpLabel();
            const Id merge = OpLabel();
            // SPIR-V requires the merge instruction directly before the conditional branch.
            OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
            OpBranchConditional(negative, demote, merge);
            AddLabel(demote);
            OpDemoteToHelperInvocationEXT();
            // Demotion does not end the block or the invocation, so a branch is still needed and
            // the remaining planes are tested too.
            OpBranch(merge);
            AddLabel(merge);
        }
        OpReturn();
        OpFunctionEnd();
        return Assemble();
    }

private:
    Id void_id, bool_id, f32_id, vec4_id, float_zero;
    std::vector<std::pair<u32, u32>> clip_components;
};

std::vector<u32> EmitDiscardFragmentShader(std::array<OutputMap, 3> outputs) {
    return DiscardShaderEmitter{outputs}.EmitDiscardShader();
}

} // namespace Shader::Backend::SPIRV
