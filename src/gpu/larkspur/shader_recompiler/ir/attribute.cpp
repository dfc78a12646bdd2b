/*
 * Turns attribute and patch values into readable names and steps an attribute by an offset. The
 * names are found by numeric range, partly through tables indexed by value, so tables and ranges
 * must stay in step with the enums' numbering.
 */
#include "shader_recompiler/ir/attribute.h"

#include <fmt/format.h>

#include "shader_recompiler/ir/reg.h"

namespace Shader::IR {

namespace {

// Names of the attributes from ClipDistance (64) up, in value order.
constexpr const char* kSystemNames[] = {
    "ClipDistance",
    "CullDistance",
    "RenderTargetIndex",
    "ViewportIndex",
    "VertexId",
    "PrimitiveId",
    "InstanceId",
    "IsFrontFace",
    "SampleIndex",
    "GlobalInvocationId",
    "WorkgroupId",
    "WorkgroupIndex",
    "LocalInvocationId",
    "LocalInvocationIndex",
    "FragCoord",
    "BaryCoordNoPersp",
    "BaryCoordNoPerspCentroid",
    "BaryCoordNoPerspSample",
    "BaryCoordSmooth",
    "BaryCoordSmoothCentroid",
    "BaryCoordSmoothSample",
    "BaryCoordPullModel",
    "InvocationId",
    "PatchVertices",
    "TessellationEvaluationPointU",
    "TessellationEvaluationPointV",
    "PackedHullInvocationInfo",
    "OffChipLdsBase",
    "TessFactorsBufferBase",
    "PointSize",
    "StencilRef",
    "SampleMask",
    "PackedAncillary",
    "SubgroupLtMask",
    "BaseVertex",
    "BaseInstance",
    "IsHelperInvocation",
};
// Matches the range 64 to 100 that NameOf looks up here. It catches a missing or extra name, but
// not two in the wrong order.
static_assert(std::size(kSystemNames) == 37);

constexpr const char* kPatchNames[] = {
    "TessellationLodLeft",      "TessellationLodTop",       "TessellationLodRight",
    "TessellationLodBottom",    "TessellationLodInteriorU", "TessellationLodInteriorV",
};

} // namespace

// Values in the gaps, 10, 11 and 16 to 31, and those above 100 get the reserved text, so an
// unexpected value can still be printed.
std::string NameOf(Attribute attribute) {
    const u64 value = static_cast<u64>(attribute);
    if (value <= 7) {
        return fmt::format("RenderTarget{}", value);
    }
    if (value == 8) {
        return "Depth";
    }
    if (value == 9) {
        return "Null";
    }
    if (value >= 12 && value <= 15) {
        return fmt::format("Position{}", value - 12);
    }
    if (value >= 32 && value <= 63) {
        return fmt::format("Param{}", value - 32);
    }
    if (value >= 64 && value <= 100) {
        // Value 68, for example, is entry 4, VertexId.
        return kSystemNames[value - 64];
    }
    return fmt::format("<reserved attribute {}>", value);
}

std::string NameOf(Patch patch) {
    const u64 value = static_cast<u64>(patch);
    if (value < std::size(kPatchNames)) {
        return kPatchNames[value];
    }
    // The components start right after the six named factors, so value 6 is Component0 and 10 is
    // Component4. The 6 has to follow the size of kPatchNames.
    return fmt::format("Component{}", value - 6);
}

Attribute operator+(Attribute attribute, s64 offset) {
    // The bound is the value of ClipDistance: below it lie the numbered families, such as Param,
    // where stepping by an offset leads to the next member.
    constexpr u32 kArithmeticBound = 64;
    return static_cast<Attribute>(
        OffsetRegister(static_cast<u32>(attribute), offset, kArithmeticBound));
}

} // namespace Shader::IR
