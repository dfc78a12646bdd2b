#pragma once

// The failure of one shader whose code decodes but cannot be translated: a
// missing handler, a branch the graph cannot follow, an operand or register
// the translator refuses. It derives from UndecodableShader, so every caller
// that skips an undecodable shader skips this one too; the process goes on.
// Broken invariants of the recompiler itself still stop the process.

#include <string>
#include <utility>

#include <fmt/format.h>

#include "shader_recompiler/frontend/decode.h"

namespace Shader::Gcn {

class UntranslatableShader : public UndecodableShader {
public:
    /// throw UntranslatableShader("Out of VGPRs");
    /// throw UntranslatableShader("Unexpected operand: {}", name);
    template <typename... Args>
    explicit UntranslatableShader(fmt::format_string<Args...> format, Args&&... args)
        : UndecodableShader(fmt::format(format, std::forward<Args>(args)...)) {}
};

} // namespace Shader::Gcn
