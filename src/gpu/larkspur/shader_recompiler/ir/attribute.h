#pragma once

#include <string>

#include "common/types.h"

namespace Shader::IR {

/// Shader inputs, outputs and system values.
enum class Attribute : u64 {
    RenderTarget0 = 0,
    RenderTarget1 = 1,
    RenderTarget2 = 2,
    RenderTarget3 = 3,
    RenderTarget4 = 4,
    RenderTarget5 = 5,
    RenderTarget6 = 6,
    RenderTarget7 = 7,
    Depth = 8,
    Null = 9,
    Position0 = 12,
    Position1 = 13,
    Position2 = 14,
    Position3 = 15,
    Param0 = 32,
    Param31 = 63,
    ClipDistance = 64,
    CullDistance = 65,
    RenderTargetIndex = 66,
    ViewportIndex = 67,
    VertexId = 68,
    PrimitiveId = 69,
    InstanceId = 70,
    IsFrontFace = 71,
    SampleIndex = 72,
    GlobalInvocationId = 73,
    WorkgroupId = 74,
    WorkgroupIndex = 75,
    LocalInvocationId = 76,
    LocalInvocationIndex = 77,
    FragCoord = 78,
    BaryCoordNoPersp = 79,
    BaryCoordNoPerspCentroid = 80,
    BaryCoordNoPerspSample = 81,
    BaryCoordSmooth = 82,
    BaryCoordSmoothCentroid = 83,
    BaryCoordSmoothSample = 84,
    BaryCoordPullModel = 85,
    InvocationId = 86,
    PatchVertices = 87,
    TessellationEvaluationPointU = 88,
    TessellationEvaluationPointV = 89,
    PackedHullInvocationInfo = 90,
    OffChipLdsBase = 91,
    TessFactorsBufferBase = 92,
    PointSize = 93,
    StencilRef = 94,
    SampleMask = 95,
    PackedAncillary = 96,
    SubgroupLtMask = 97,
    BaseVertex = 98,
    BaseInstance = 99,
    IsHelperInvocation = 100,
    Max,
};

/// Number of attribute values that per-attribute tables cover (0 to 100).
inline constexpr size_t NumAttributes = static_cast<size_t>(Attribute::Max);

/// Tessellation patch constants; 6 + 4k + c is component c of generic constant k.
enum class Patch : u64 {
    TessellationLodLeft = 0,
    TessellationLodTop = 1,
    TessellationLodRight = 2,
    TessellationLodBottom = 3,
    TessellationLodInteriorU = 4,
    TessellationLodInteriorV = 5,
};

/// Attribute arithmetic stays within 0 to 63 (the render targets, positions
/// and parameters); a result outside fails the shader as register arithmetic does.
Attribute operator+(Attribute attribute, s64 offset);

std::string NameOf(Attribute attribute);
std::string NameOf(Patch patch);

} // namespace Shader::IR
