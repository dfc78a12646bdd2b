#pragma once

// Checks a decoded instruction against llvm-mc's listing text of the same
// words. Failures are reported through GoogleTest with `where` in front.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shader_recompiler/frontend/decode.h"

namespace Shader::Gcn::Listing {

std::string Lower(std::string_view s);
// The mnemonic without its _e32, _e64, _sdwa or _dpp suffix.
std::string StripSuffix(std::string mnemonic);

// The listing split into mnemonic, comma-separated operands and the named
// modifiers that follow them.
struct ParsedText {
    std::string mnemonic;
    std::vector<std::string> operands;
    std::map<std::string, std::string> modifiers; // "offset" -> "16", "glc" -> ""
};
ParsedText Parse(const std::string& text);

// Operands, modifiers, the hwreg/sendmsg/waitcnt immediates, the MTBUF format
// and the control fields the decoder derives from the operation.
void CheckAgainstListing(const GcnInst& inst, const std::string& text, const std::string& where);

} // namespace Shader::Gcn::Listing
