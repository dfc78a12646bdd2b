#pragma once

// The copy shader of a geometry pipeline reads each output component of the
// geometry stage back from the GS-to-VS ring and exports it. The host has a
// real geometry stage, so the copy shader is never translated: it is parsed
// for the ring layout, which ring offset carries which attribute component.

#include <span>

#include "common/types.h"
#include "shader_recompiler/info.h"

namespace Shader {

/// The ring layout the copy shader's loads and exports describe. A shape the
/// parse cannot follow (a wrong first word, a shift or mask of anything but
/// two positive inline constants, a ring load into v64 or above or with an
/// offset register never set) fails the shader (Gcn::UntranslatableShader).
CopyShaderData ParseCopyShader(std::span<const u32> code);

} // namespace Shader
