#pragma once

#include <string>
#include <vector>

#include "common/types.h"

namespace SpirvTest {

struct ToolResult {
    int exit_code = -1;
    std::string output;
};

/// spirv-val --target-env vulkan1.3 over the words.
ToolResult Validate(const std::vector<u32>& words);
/// spirv-dis --raw-id of the words.
ToolResult Disassemble(const std::vector<u32>& words);

} // namespace SpirvTest
