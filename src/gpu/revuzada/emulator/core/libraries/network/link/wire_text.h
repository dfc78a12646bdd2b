#pragma once

#include <string_view>

namespace Libraries::Net::LinkAuth {

/// Texts on the server link travel behind one length byte, so at most 255 bytes go out.
inline constexpr std::size_t kMaxWireText = 255;

/// The bytes of a text that the link sends: its first 255 bytes. Everything
/// that must agree with the server about a text (the hello and the proof of
/// work) uses this same cut.
inline std::string_view WireText(std::string_view text) {
    return text.substr(0, kMaxWireText);
}

} // namespace Libraries::Net::LinkAuth
