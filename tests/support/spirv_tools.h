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
/// spirv-as of the text for Vulkan 1.3, %N ids kept as N (--preserve-numeric-ids).
/// The words are empty when the text does not assemble; output says why.
struct Assembled {
    std::vector<u32> words;
    std::string output;
};
Assembled Assemble(const std::string& text);

} // namespace SpirvTest
