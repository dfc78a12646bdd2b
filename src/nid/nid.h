#pragma once

// The console's identifier of a symbol name, the first part of every import
// name of a boot file.

#include <string>
#include <string_view>

namespace Nid {

/// The 11-letter identifier of a symbol name: SHA-1 of the name followed by a
/// fixed 16-byte suffix, the first 8 digest bytes in reverse order, base64
/// without padding and with '-' for '/'.
std::string FromSymbol(std::string_view symbol);

} // namespace Nid
