#pragma once

#include <span>

namespace QmOverlay {
/// The bytes of the embedded main font (a TrueType file).
std::span<const unsigned char> MainFont();
} // namespace QmOverlay
