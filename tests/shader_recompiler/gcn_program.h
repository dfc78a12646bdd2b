#pragma once

// The test programs of programs/: their committed code, decoded.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.h"
#include "shader_recompiler/frontend/instruction.h"

namespace QmTest {

/// The words of programs/<name>.bin; a test failure when it cannot be read.
std::vector<u32> ProgramWords(const std::string& name);

/// The program decoded, instruction by instruction.
std::vector<Shader::Gcn::GcnInst> DecodeProgram(const std::vector<u32>& words);

/// What body writes to stderr (the log).
inline std::string CapturedLog(const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    body();
    return ::testing::internal::GetCapturedStderr();
}

} // namespace QmTest
