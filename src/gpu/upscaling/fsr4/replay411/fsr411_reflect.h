#pragma once

// The reflection of one captured FSR 4.1.1 pass: its compute entry point,
// local size and bound variables with their descriptor types and names.
// Every word read is checked against the module's length.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

namespace Fsr411 {

struct ReflectedBinding {
    std::uint32_t binding;
    VkDescriptorType type;
    std::string name;  ///< the variable's name, a final "_1" removed
};

struct ReflectedPass {
    std::string entry = "main";
    std::uint32_t local[3] = {1, 1, 1};
    std::vector<ReflectedBinding> bindings;
};

/// Reflects `words` (at least 6, the first the magic number) into `pass`.
/// False with `error`: "malformed SPIR-V", or `path` + ": no compute entry
/// point" / ": dispatch size 0".
bool ReflectPass(const std::uint32_t* code, std::size_t words, const std::string& path,
                 ReflectedPass& pass, std::string& error);

} // namespace Fsr411
