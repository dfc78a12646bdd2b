#pragma once

#include <span>

namespace QmRevuzadaUi {
/// The bytes of the embedded co-op serif font (DejaVu Serif, a TrueType file).
std::span<const unsigned char> SerifFont();
} // namespace QmRevuzadaUi
