#pragma once

// What the shared-memory loads and stores and the shared atomics have in
// common.

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

/// The element of a shared-memory view at a byte offset: the offset shifted
/// right by `shift` (1, 2 or 3 for the 16-, 32- and 64-bit views).
Id SharedPointer(EmitContext& ctx, Id variable, Id element_pointer, u32 shift, Id offset);

} // namespace Shader::Backend::SPIRV
