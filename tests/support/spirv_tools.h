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
/// spirv-dis of the words: ids as numbers (--raw-id), or by their debug names.
ToolResult Disassemble(const std::vector<u32>& words, bool raw_ids = true);

} // namespace SpirvTest
