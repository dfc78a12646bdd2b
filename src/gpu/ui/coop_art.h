#pragma once

// The program's own packed art (the co-op art atlas and the party-icon
// strip) and the game's menu font converted to TrueType. This build holds
// none of the packed art and has no decoders for these formats yet: every
// entry answers none, and callers take their fallbacks.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace QmCoopArt {

struct Rect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};
struct Atlas {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;  ///< RGBA, row by row
    std::vector<Rect> rects;            ///< exactly 14
};

/// The packed co-op art held in the program (empty in this build).
std::span<const std::uint8_t> Packed();
/// The atlas of packed co-op art; none without a decoder or on bad input.
std::optional<Atlas> Decode(std::span<const std::uint8_t> bytes);
/// Recolours the atlas's warm pixels to `tint` scaled by their brightness.
void Greyed(Atlas& atlas, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

} // namespace QmCoopArt

namespace QmPartyIcons {

struct Strip {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
};
/// The packed party-icon strip held in the program (empty in this build).
std::span<const std::uint8_t> Packed();
/// The strip of packed party icons; none without a decoder or on bad input.
std::optional<Strip> Decode(std::span<const std::uint8_t> bytes);

} // namespace QmPartyIcons

namespace QmGameArt {
/// The game's menu font file as TrueType bytes; none without a converter.
std::optional<std::vector<std::uint8_t>> TtfFromGfxFont(std::span<const std::uint8_t> bytes);
} // namespace QmGameArt
