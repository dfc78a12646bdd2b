#pragma once

// The pixel rules of the party portrait slots: the marker colour that makes a
// texture a slot, the size a portrait is shown at, the picture fitted to it
// and its mip chain.

#include <cstdint>
#include <span>
#include <vector>

namespace QmPortraits {

/// The side of a member's picture (RGBA, 8 bits a channel).
constexpr int kPictureSize = 128;
constexpr std::uint64_t kPictureBytes = std::uint64_t{kPictureSize} * kPictureSize * 4;

/// The marker colour of slot 0 to 3 as a little-endian word (R, G, B, A bytes
/// 0x3D, 0xC0 + slot, 0x3D, 0xFF).
constexpr std::uint32_t MarkerWord(int slot) {
    return 0xFF3DC03Du + static_cast<std::uint32_t>(slot) * 0x100u;
}

/// The pixels' portrait slot: 0 to 3 when the pixels are exactly
/// size × size × 4 bytes all of one slot's marker colour, else -1.
int PlaceholderSlot(std::span<const unsigned char> pixels, int size);

/// The portrait's height on the screen at an output height: 42 at 1080 and
/// in proportion (42 for a height of 0 or less).
int ShownPixels(int output_height);

/// The byte offset of `level` in a mip chain of a `size` square.
std::uint64_t MipOffset(int level, int size);

/// The `source` square picture fitted to a `target` square as it is shown
/// at `shown` pixels: box-filtered down to the shown size, then bilinearly
/// scaled up to the target. Empty for a picture of the wrong size.
std::vector<unsigned char> FitToScreen(std::span<const unsigned char> pixels, int source,
                                       int target, int shown);

/// The mip chain of a `size` square (MipOffset(levels, size) bytes), red and
/// blue exchanged when `swap`; zeros for pixels of the wrong size.
std::vector<unsigned char> MipChain(std::span<const unsigned char> pixels, bool swap, int levels,
                                    int size);

} // namespace QmPortraits
