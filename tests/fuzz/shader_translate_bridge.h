#pragma once

// The recompiler's side of shader_translate_fuzz: built by the main build's
// compiler into a shared library with the recompiler and the SPIR-V back end,
// so that the fuzz target links them as they are.

#include <cstddef>
#include <cstdint>

extern "C" {

enum QmShaderFuzzResult {
    /// A module came out and spirv-val (the SPIRV-Tools validator, Vulkan 1.3)
    /// accepts it.
    kQmShaderFuzzValid = 0,
    /// The shader failed cleanly: its code does not decode or cannot be
    /// translated (the caller skips its draw or dispatch).
    kQmShaderFuzzRefused = 1,
    /// A finding: a module spirv-val refuses, or an exception the callers do
    /// not take as a failed shader.
    kQmShaderFuzzFinding = 2,
};

/// Translates `count` words of GCN code as the stage `mode` names (bits 0-1:
/// 0 compute, 1 pixel, 2 compute with a float-format T# in user data 0-7,
/// 3 pixel with it; for a pixel program, bits 2-7 the parameters of its
/// inputs 1 to 3; otherwise bit 2 a vertex program instead of a compute one)
/// and checks the module. `message` receives why on a
/// refusal or a finding.
int QmShaderFuzzTranslate(const std::uint32_t* code, std::size_t count, unsigned mode,
                          char* message, std::size_t message_size);
}
