#pragma once

#include <string>
#include <string_view>

namespace Platform {

/// A text from outside (a file, an environment variable, a server, a peer,
/// the game) made safe for one line of output: control characters (C0, DEL
/// and the C1 range, NUL among them), bytes that are not UTF-8 and the
/// backslash itself are written as escapes (\n, \t, \r, \\, \xNN), so
/// that the sender cannot start a forged line, cut one short or drive the
/// terminal. Valid UTF-8 otherwise passes unchanged.
std::string LogText(std::string_view text);

} // namespace Platform
