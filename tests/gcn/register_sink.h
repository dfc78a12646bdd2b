#pragma once

// The register sink of the GCN device harness: a step for TranslateProgram
// that, before every Epilogue of the structured program, stores the chosen
// registers of the invocation into one storage buffer that it adds to the
// shader's Info. Invocation k (workgroup index times the workgroup size plus
// the local index) writes its i-th register at word k * n + i, so a test
// reads every lane's final registers without any buffer instruction of the
// guest program.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/recompiler.h"

namespace GcnHarness {

/// A register the sink stores, as one 32-bit word.
struct SinkRegister {
    enum class Kind : u8 {
        Vgpr,
        Sgpr,
        Scc,    // 0 or 1
        VccLo,
        VccHi,
        Exec,   // this lane's EXEC bit: 0 or 1
    };
    Kind kind{};
    u32 index = 0;

    /// "v3", "s12", "scc", "vcc_lo", "vcc_hi", "exec"; false for anything else.
    static bool Parse(std::string_view text, SinkRegister& out);
    std::string Name() const;
    friend bool operator==(const SinkRegister&, const SinkRegister&) = default;
};

/// The step, for a workgroup of group_size invocations. It adds the sink's
/// buffer record (32-bit words, written) to the Info behind those the passes
/// found, and writes its index to *buffer_index.
Shader::StructuredStep RegisterSink(std::vector<SinkRegister> registers, u32 group_size,
                                    u32* buffer_index);

} // namespace GcnHarness
