// The tessellation stages of rectangle and quad lists. Each patch becomes the
// four corners of a quad, and the evaluation stage, with every level at 1,
// emits them so that the rasteriser sees two triangles covering the quad.

#include <algorithm>
#include <vector>


#include "shader_recompiler/backend/spirv/builder/module.h"
#include "shader_recompiler/backend/spirv/emit_spirv_aux_shaders.h"

namespace Shader::Backend::SPIRV {

using Spirv::Id;

// Builds a SPIR-V module holding one tessellation stage. The constructor declares the types, the
// constants and the per-vertex block. One Emit method then calls DefineEntry, which declares
// inputs, outputs and entry point and leaves a block open, writes the stage's body into that block
// and ends it with Finish. Both control stages store their corners in the order that the
// evaluation stage looks up as 2 * v + u, so neither side can change its order alone. The lists of
// variables only grow, so an emitter serves for one Emit call, after which the caller assembles
// the module.
class QuadRectListEmitter : public Spirv::Module {
public:
    // The version word stands for SPIR-V 1.5. The control stage for rectangles needs at least 1.4,
    // because it selects between whole vectors on a single scalar bool.
    explicit QuadRectListEmitter(const HwFragmentRuntimeInfo& fs_info_)
        : Spirv::Module(0x00010500), fs_info{fs_info_} {
        void_id = Name(OpTypeVoid(), "void_id");
        bool_id = Name(OpTypeBool(), "bool_id");
        f32_id = Name(OpTypeFloat(32), "f32_id");
        u32_id = Name(OpTypeInt(32, 0), "u32_id");
        i32_id = Name(OpTypeInt(32, 1), "i32_id");
        bvec2_id = Name(OpTypeVector(bool_id, 2), "bvec2_id");
        vec2_id = Name(OpTypeVector(f32_id, 2), "vec2_id");
        vec3_id = Name(OpTypeVector(f32_id, 3), "vec3_id");
        vec4_id = Name(OpTypeVector(f32_id, 4), "vec4_id");

        float_one = Constant(f32_id, 1.0f);
        float_min_one = Constant(f32_id, -1.0f);
        int_zero = Constant(i32_id, s32{0});

        const Id one_array = OpTypeArray(f32_id, Constant(u32_id, 1u));
        // The struct is a distinct type because the decorations below attach to its id and would
        // otherwise mark every use of an equal struct. Members 2 and 3 are arrays because the clip
        // and cull distance builtins are arrays by definition.
        gl_per_vertex = Name(DistinctTypeStruct({vec4_id, f32_id, one_array, one_array}),
                             "gl_PerVertex");
        MemberDecorate(gl_per_vertex, 0, spv::Decoration::BuiltIn,
                       {static_cast<u32>(spv::BuiltIn::Position)});
        MemberDecorate(gl_per_vertex, 1, spv::Decoration::BuiltIn,
                       {static_cast<u32>(spv::BuiltIn::PointSize)});
        MemberDecorate(gl_per_vertex, 2, spv::Decoration::BuiltIn,
                       {static_cast<u32>(spv::BuiltIn::ClipDistance)});
        MemberDecorate(gl_per_vertex, 3, spv::Decoration::BuiltIn,
                       {static_cast<u32>(spv::BuiltIn::CullDistance)});
        Decorate(gl_per_vertex, spv::Decoration::Block);
    }

    // Finds the right-angle corner of the three input vertices and rotates them so that it comes
    // first, then derives the missing vertex opposite to it. With p0 = (0,0), p1 = (4,0), p2 =
    // (0,2), invocations 0 to 2 pass the vertices on unchanged and invocation 3 writes (4,2).
    void EmitRectListTCS() {
        DefineEntry(spv::ExecutionModel::TessellationControl);
        WriteTessLevels();

        const Id p0 = LoadInputPosition(Int(0));
        const Id p1 = LoadInputPosition(Int(1));
        const Id p2 = LoadInputPosition(Int(2));
        const auto xy = [&](Id p) { return OpVectorShuffle(vec2_id, p, p, {0, 1}); };
        // The comparisons are exact and per component, on x and y as stored, before any division
        // by w. For the points (0,0), (4,0), (0,2) they give e01 = (false, true), e12 = (false,
        // false) and e20 = (true, false).
        const Id e01 = OpFOrdEqual(bvec2_id, xy(p0), xy(p1));
        const Id e12 = OpFOrdEqual(bvec2_id, xy(p1), xy(p2));
        const Id e20 = OpFOrdEqual(bvec2_id, xy(p2), xy(p0));
        // Vertex i is the right-angle corner when it shares one coordinate
        // with one neighbour and the other coordinate with the other.
        const auto corner = [&](Id a, Id b) {
            const Id ax = OpCompositeExtract(bool_id, a, {0});
            const Id ay = OpCompositeExtract(bool_id, a, {1});
            const Id bx = OpCompositeExtract(bool_id, b, {0});
            const Id by = OpCompositeExtract(bool_id, b, {1});
            return OpLogicalOr(bool_id, OpLogicalAnd(bool_id, ax, by), OpLogicalAnd(bool_id, ay, bx));
        };
        // Each call takes the two edges that meet at the vertex. In the example c0 is true, since
        // p0 shares y with p1 and x with p2, while c1 and c2 are false.
        const Id c0 = corner(e01, e20);
        const Id c1 = corner(e12, e01);
        const Id c2 = corner(e20, e12);
        // The corner gets weight -1 and its neighbours +1. The weights then add up to 1, so a w
        // that is equal in all three vertices comes out unchanged in the fourth.
        const Id w0 = OpSelect(f32_id, c0, float_min_one, float_one);
        const Id w1 = OpSelect(f32_id, c1, float_min_one, float_one);
        const Id w2 = OpSelect(f32_id, c2, float_min_one, float_one);
        // Vertex 1 is tested first, then vertex 2; index 0 is what remains when neither is the
        // corner.
        const Id corner_index = OpSelect(i32_id, c1, Int(1), OpSelect(i32_id, c2, Int(2), Int(0)));

        const Id invocation = OpLoad(i32_id, builtin_input);
        // Rotates the vertices so that invocation 0 takes the corner: with corner 1, invocations
        // 0, 1, 2 read vertices 1, 2, 0. Invocation 3 wraps back to the corner, which keeps its
        // load within the three vertices even though the select below drops the result.
        const Id source = OpSMod(i32_id, OpIAdd(i32_id, corner_index, invocation), Int(3));
        const Id is_fourth = OpIEqual(bool_id, invocation, Int(3));
        // The fourth corner: the sum of the two neighbours minus the corner.
        const auto fourth = [&](Id q0, Id q1, Id q2) {
            return OpFAdd(vec4_id, OpVectorTimesScalar(vec4_id, q0, w0),
                          OpFAdd(vec4_id, OpVectorTimesScalar(vec4_id, q1, w1),
                                 OpVectorTimesScalar(vec4_id, q2, w2)));
        };

        // Both operands are computed in every invocation, and the select picks one without a
        // branch.
        const Id position = OpSelect(vec4_id, is_fourth, fourth(p0, p1, p2),
                                     LoadInputPosition(source));
        OpStore(OpAccessChain(output_vec4_ptr, output_vertices, {invocation, int_zero}), position);

        // Attributes use the weights and the rotation found from the positions, so each value
        // stays with its vertex and the fourth corner continues the same linear gradient.
        for (size_t i = 0; i < input_attrs.size(); ++i) {
            const Id a0 = LoadInputAttr(i, Int(0));
            const Id a1 = LoadInputAttr(i, Int(1));
            const Id a2 = LoadInputAttr(i, Int(2));
            const Id value = OpSelect(vec4_id, is_fourth, fourth(a0, a1, a2), LoadInputAttr(i, source));
            OpStore(OpAccessChain(output_vec4_ptr, output_attrs[i], {invocation}), value);
        }
        Finish();
    }

    void EmitQuadListTCS() {
        DefineEntry(spv::ExecutionModel::TessellationControl);
        // Strip order: the evaluation stage's corners (0,0), (1,0), (0,1),
        // (1,1) take the quad's vertices B, C, A, D.
        const Id array_type = OpTypeArray(i32_id, Constant(u32_id, 4u));
        // Invocation 0 reads vertex 1, invocation 1 reads 2, invocation 2 reads 0 and invocation 3
        // reads 3. A and C then lie on opposite corners of the domain, as do B and D, so the
        // outline keeps the order A, B, C, D.
        const Id order = OpConstantComposite(array_type, {Int(1), Int(2), Int(0), Int(3)});
        const Id order_ptr_type = OpTypePointer(spv::StorageClass::Function, array_type);
        // The table lives in a variable because an access chain with a run-time index needs a
        // pointer. SPIR-V wants function variables at the head of the first block, so this comes
        // before WriteTessLevels emits its stores.
        const Id order_var = AddLocalVariable(order_ptr_type, spv::StorageClass::Function, order);
        WriteTessLevels();

        const Id invocation = OpLoad(i32_id, builtin_input);
        const Id source = OpLoad(i32_id, OpAccessChain(OpTypePointer(spv::StorageClass::Function, i32_id),
                                                       order_var, {invocation}));
        OpStore(OpAccessChain(output_vec4_ptr, output_vertices, {invocation, int_zero}),
                LoadInputPosition(source));
        for (size_t i = 0; i < input_attrs.size(); ++i) {
            OpStore(OpAccessChain(output_vec4_ptr, output_attrs[i], {invocation}),
                    LoadInputAttr(i, source));
        }
        Finish();
    }

    void EmitPassthroughTES() {
        DefineEntry(spv::ExecutionModel::TessellationEvaluation);
        const Id coord = OpLoad(vec3_id, builtin_input);
        // With equal spacing and every level at 1, the domain has only its four corners, so u and
        // v are exactly 0 or 1 and the conversion loses nothing.
        const Id u = OpConvertFToS(i32_id, OpCompositeExtract(f32_id, coord, {0}));
        const Id v = OpConvertFToS(i32_id, OpCompositeExtract(f32_id, coord, {1}));
        // Corner (0,0) gives 0, (1,0) gives 1, (0,1) gives 2 and (1,1) gives 3, the invocation of
        // the control stage that wrote the vertex.
        const Id point = OpIAdd(i32_id, OpIMul(i32_id, Int(2), v), u);
        OpStore(OpAccessChain(output_vec4_ptr, output_vertices, {int_zero}), LoadInputPosition(point));
        for (size_t i = 0; i < input_attrs.size(); ++i) {
            OpStore(output_attrs[i], LoadInputAttr(i, point));
        }
        Finish();
    }

private:
    Id Int(s32 value) { return Constant(i32_id, value); }

    // Opens the main function and leaves its first block open for the caller's instructions;
    // Finish must close it. The inputs and outputs are defined before AddEntryPoint because the
    // entry point takes the finished interface list.
    void DefineEntry(spv::ExecutionModel model) {
        AddCapability(spv::Capability::Shader);
        AddCapability(spv::Capability::Tessellation);
        main = Name(OpFunction(void_id, spv::FunctionControlMask::MaskNone, OpTypeFunction(void_id)),
                    "main");
        DefineInputs(model);
        DefineOutputs(model);
        AddEntryPoint(model, main, "main", interfaces);
        if (model == spv::ExecutionModel::TessellationControl) {
            // Four output vertices mean four invocations per patch, one for each corner; the
            // output arrays in DefineOutputs have the same length.
            AddExecutionMode(main, spv::ExecutionMode::OutputVertices, {4u});
        } else {
            AddExecutionMode(main, spv::ExecutionMode::Quads);
            AddExecutionMode(main, spv::ExecutionMode::SpacingEqual);
            AddExecutionMode(main, spv::ExecutionMode::VertexOrderCw);
        }
        AddLabel();
    }

    void DefineInputs(spv::ExecutionModel model) {
        if (model == spv::ExecutionModel::TessellationControl) {
            builtin_input = AddGlobalVariable(OpTypePointer(spv::StorageClass::Input, i32_id),
                                              spv::StorageClass::Input);
            Decorate(builtin_input, spv::Decoration::BuiltIn,
                     {static_cast<u32>(spv::BuiltIn::InvocationId)});
        } else {
            builtin_input = AddGlobalVariable(OpTypePointer(spv::StorageClass::Input, vec3_id),
                                              spv::StorageClass::Input);
            Decorate(builtin_input, spv::Decoration::BuiltIn,
                     {static_cast<u32>(spv::BuiltIn::TessCoord)});
        }
        interfaces.push_back(builtin_input);

        // This length is an upper bound on the vertices of a patch, not their number: the
        // rectangle stage indexes 0 to 2, the other two 0 to 3.
        const Id input_count = Constant(u32_id, 32u);
        const Id vertices_type = OpTypeArray(gl_per_vertex, input_count);
        input_vertices = AddGlobalVariable(OpTypePointer(spv::StorageClass::Input, vertices_type),
                                           spv::StorageClass::Input);
        interfaces.push_back(input_vertices);
        input_vec4_ptr = OpTypePointer(spv::StorageClass::Input, vec4_id);

        const Id attr_type = OpTypeArray(vec4_id, input_count);
        // Control outputs and evaluation inputs meet by location. Both lists come from
        // PassedLocations, so the two stages agree as long as they are built from the same
        // fragment info.
        for (const u32 location : PassedLocations()) {
            const Id var = AddGlobalVariable(OpTypePointer(spv::StorageClass::Input, attr_type),
                                             spv::StorageClass::Input);
            Decorate(var, spv::Decoration::Location, {location});
            input_attrs.push_back(var);
            interfaces.push_back(var);
        }
    }

    void DefineOutputs(spv::ExecutionModel model) {
        output_vec4_ptr = OpTypePointer(spv::StorageClass::Output, vec4_id);
        if (model == spv::ExecutionModel::TessellationControl) {
            const Id vertices_type = OpTypeArray(gl_per_vertex, Constant(u32_id, 4u));
            output_vertices = AddGlobalVariable(
                OpTypePointer(spv::StorageClass::Output, vertices_type), spv::StorageClass::Output);
            interfaces.push_back(output_vertices);

            const Id inner_type = OpTypeArray(f32_id, Constant(u32_id, 2u));
            inner_levels = AddGlobalVariable(OpTypePointer(spv::StorageClass::Output, inner_type),
                                             spv::StorageClass::Output);
            Decorate(inner_levels, spv::Decoration::BuiltIn,
                     {static_cast<u32>(spv::BuiltIn::TessLevelInner)});
            Decorate(inner_levels, spv::Decoration::Patch);
            interfaces.push_back(inner_levels);

            const Id outer_type = OpTypeArray(f32_id, Constant(u32_id, 4u));
            outer_levels = AddGlobalVariable(OpTypePointer(spv::StorageClass::Output, outer_type),
                                             spv::StorageClass::Output);
            Decorate(outer_levels, spv::Decoration::BuiltIn,
                     {static_cast<u32>(spv::BuiltIn::TessLevelOuter)});
            Decorate(outer_levels, spv::Decoration::Patch);
            interfaces.push_back(outer_levels);
        } else {
            // An evaluation invocation writes a single vertex, so the block is not an array here,
            // and the access chain to its position has one index fewer than in the control stages.
            output_vertices = AddGlobalVariable(OpTypePointer(spv::StorageClass::Output, gl_per_vertex),
                                                spv::StorageClass::Output);
            interfaces.push_back(output_vertices);
        }

        const Id attr_type = model == spv::ExecutionModel::TessellationControl
                                 ? OpTypeArray(vec4_id, Constant(u32_id, 4u))
                                 : vec4_id;
        for (const u32 location : PassedLocations()) {
            const Id var = AddGlobalVariable(OpTypePointer(spv::StorageClass::Output, attr_type),
                                             spv::StorageClass::Output);
            Decorate(var, spv::Decoration::Location, {location});
            output_attrs.push_back(var);
            interfaces.push_back(var);
        }
    }

    /// The parameter indices of the inputs that are passed on: all but those
    /// the fragment stage fills with its default value, each once (several
    /// inputs may read one parameter).
    std::vector<u32> PassedLocations() const {
        std::vector<u32> locations;
        // Clamped so that the loop never indexes past the array of inputs.
        const u32 count = std::min<u32>(fs_info.num_inputs, static_cast<u32>(fs_info.inputs.size()));
        for (u32 i = 0; i < count; ++i) {
            const PsInput& input = fs_info.inputs[i];
            // A default input that is also flat is not skipped; its parameter is passed on.
            if (input.use_default && !input.flat) {
                continue;
            }
            // Two variables of one stage must not claim the same location. Parameter indices 2, 0,
            // 2 give the locations 2, 0, in the order of first use.
            if (std::find(locations.begin(), locations.end(), input.param_index) ==
                locations.end()) {
                locations.push_back(input.param_index);
            }
        }
        return locations;
    }

    // Every invocation stores the same constants, so it does not matter which of them writes last.
    // The quad domain uses all four outer and both inner levels.
    void WriteTessLevels() {
        const Id float_ptr = OpTypePointer(spv::StorageClass::Output, f32_id);
        for (s32 i = 0; i < 4; ++i) {
            OpStore(OpAccessChain(float_ptr, outer_levels, {Int(i)}), float_one);
        }
        for (s32 i = 0; i < 2; ++i) {
            OpStore(OpAccessChain(float_ptr, inner_levels, {Int(i)}), float_one);
        }
    }

    Id LoadInputPosition(Id vertex) {
        return OpLoad(vec4_id, OpAccessChain(input_vec4_ptr, input_vertices, {vertex, int_zero}));
    }

    Id LoadInputAttr(size_t attr, Id vertex) {
        return OpLoad(vec4_id, OpAccessChain(input_vec4_ptr, input_attrs[attr], {vertex}));
    }

    void Finish() {
        OpReturn();
        OpFunctionEnd();
    }

    HwFragmentRuntimeInfo fs_info;
    Id void_id, bool_id, f32_id, u32_id, i32_id, bvec2_id, vec2_id, vec3_id, vec4_id;
    Id float_one, float_min_one, int_zero;
    Id gl_per_vertex;
    // The builtin input is the invocation index in a control stage and the tessellation coordinate
    // in the evaluation stage. The level variables are set only for a control stage.
    Id builtin_input, input_vertices, output_vertices, inner_levels, outer_levels;
    Id input_vec4_ptr, output_vec4_ptr;
    // Entry i of both attribute lists belongs to the same location, because both are filled in the
    // order of PassedLocations; the copy loops rely on this.
    std::vector<Id> input_attrs;
    std::vector<Id> output_attrs;
    std::vector<Id> interfaces;
    Id main;
};

// Each call makes one stage with a new emitter, so a control stage and its evaluation stage take
// two calls with the same fragment info.
std::vector<u32> EmitAuxilaryTessShader(AuxShaderType type, const HwFragmentRuntimeInfo& fs_info) {
    QuadRectListEmitter emitter{fs_info};
    switch (type) {
    case AuxShaderType::RectListTCS:
        emitter.EmitRectListTCS();
        break;
    case AuxShaderType::QuadListTCS:
        emitter.EmitQuadListTCS();
        break;
    case AuxShaderType::PassthroughTES:
        emitter.EmitPassthroughTES();
        break;
    }
    return emitter.Assemble();
}

} // namespace Shader::Backend::SPIRV
