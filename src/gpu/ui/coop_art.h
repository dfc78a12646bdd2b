#pragma once

// The program's own packed art: the co-op art atlas and the party-icon strip,
// each a short little-endian header followed by a zlib stream of RGBA pixels.
// The decoders are pure functions over bytes; a malformed image gives none.
// Packed() gives the program's own images (drawn at build time by
// packed_art/draw_packed_art.py, held by the qm_packed_art library).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace QmCoopArt {

/// "QMCA", uint16 width, height and rectangle count (14), 14 rectangles of
/// four uint16 (x, y, width, height), then the zlib stream from offset 122.
inline constexpr std::size_t kRectCount = 14;
inline constexpr std::size_t kHeaderSize = 10 + 8 * kRectCount;

struct Rect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};
struct Atlas {
    std::int32_t width = 0;
    std::int32_t height = 0;
    /// Row by row from the top; each value's bytes in memory are red, green, blue, alpha.
    std::vector<std::uint32_t> pixels;
    std::vector<Rect> rects;  ///< exactly 14, in file order, each inside the atlas
};

/// The packed co-op art held in the program: 2048 x 2048 with its 14 rectangles.
std::span<const std::uint8_t> Packed();
/// The atlas of a packed "QMCA" image; none when the header, a rectangle or
/// the pixel stream is wrong (the stream must give exactly W x H x 4 bytes).
std::optional<Atlas> Decode(std::span<const std::uint8_t> bytes);
/// Recolours the atlas's warm pixels (gold, orange, brown) to the tint scaled
/// by their luminance; every other colour and all alpha stay.
void Greyed(Atlas& atlas, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

} // namespace QmCoopArt

namespace QmPartyIcons {

/// "QMIC", uint16 width 896, height 128 and icon count 7, then the zlib stream.
inline constexpr int kWidth = 896;
inline constexpr int kHeight = 128;
inline constexpr int kCount = 7;

struct Strip {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t count = 0;  ///< icons of height x height pixels, side by side
    /// Row by row from the top; each value's bytes in memory are red, green, blue, alpha.
    std::vector<std::uint32_t> pixels;
};
/// The packed party-icon strip held in the program: seven icons of 128 x 128.
std::span<const std::uint8_t> Packed();
/// The strip of a packed "QMIC" image; none unless the header is exactly
/// 896 x 128 x 7 and the stream gives exactly 896 x 128 x 4 bytes.
std::optional<Strip> Decode(std::span<const std::uint8_t> bytes);

} // namespace QmPartyIcons

namespace QmGameArt {
/// The glyphs of the first DefineFont3 record of the game's menu font file (a
/// SWF-family "GFX" or "FWS" movie) as a complete TrueType font; none when the
/// file is unusable. Everything in the file is treated as untrusted.
std::optional<std::vector<std::uint8_t>> TtfFromGfxFont(std::span<const std::uint8_t> bytes);
} // namespace QmGameArt
