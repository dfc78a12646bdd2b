#pragma once

#include <string_view>

#include "common/types.h"

namespace Shader {

/// The hardware stage that runs a program.
enum class HwStage : u32 {
    Fs = 0,
    Vs = 1,
    Gs = 2,
    Es = 3,
    Hs = 4,
    Ls = 5,
    Cs = 6,
};

/// The logical stage of a program in the host pipeline.
enum class SwStage : u32 {
    Fragment = 0,
    TessellationControl = 1,
    TessellationEval = 2,
    Vertex = 3,
    Geometry = 4,
    Compute = 5,
};

inline constexpr size_t NumSwStages = 6;

/// "fs", "vs", ... as used in dump file names.
constexpr std::string_view NameOf(HwStage stage) {
    constexpr std::string_view kNames[] = {"fs", "vs", "gs", "es", "hs", "ls", "cs"};
    const auto index = static_cast<size_t>(stage);
    return index < std::size(kNames) ? kNames[index] : std::string_view{};
}

} // namespace Shader
