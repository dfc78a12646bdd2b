#pragma once

#include <string>
#include <string_view>

namespace Common {

/// A text from outside (the online service, a peer) made safe for one log
/// line: control characters (C0, DEL and the C1 range), bytes that are not
/// UTF-8 and the backslash itself are written as escapes (\n, \t, \r, \\,
/// \xNN), so that the sender cannot start a forged line or drive the
/// terminal. Valid UTF-8 otherwise passes unchanged.
std::string LogText(std::string_view text);

} // namespace Common
