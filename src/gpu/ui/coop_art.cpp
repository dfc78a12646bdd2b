// The packed co-op art atlas and party-icon strip: header checks, then the
// zlib stream inflated to exactly the size the header implies.

#include "gpu/ui/coop_art.h"

#include <algorithm>
#include <cstring>

#include "gpu/ui/art_bytes.h"
#include "gpu/ui/game_art.h"

namespace {

using QmArtBytes::Load;

// The pixels of a stream that must inflate to exactly `size` bytes.
std::optional<std::vector<std::uint32_t>> Pixels(std::span<const std::uint8_t> stream, std::size_t size) {
    // Both callers pass width x height x 4, so `size` divides evenly into 32-bit pixels. A stream
    // that inflates to fewer bytes is refused, since the copy below reads exactly `size` of them.
    const auto bytes = QmGameArt::InflateZlib(stream, size);
    if (!bytes || bytes->size() != size) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> pixels(size / 4);
    // Copying bytes instead of building numbers keeps red, green, blue, alpha in that order in
    // memory.
    std::memcpy(pixels.data(), bytes->data(), size);
    return pixels;
}

} // namespace

namespace QmCoopArt {

std::optional<Atlas> Decode(std::span<const std::uint8_t> bytes) {
    // Ten bytes cover the tag and the three uint16 fields read next. The rectangle table needs 122
    // bytes, which is checked before the loop reads it.
    if (bytes.data() == nullptr || bytes.size() < 10 || !QmArtBytes::StartsWith(bytes, "QMCA")) {
        return std::nullopt;
    }
    const std::uint16_t width = Load<std::uint16_t>(bytes, 4);
    const std::uint16_t height = Load<std::uint16_t>(bytes, 6);
    const std::uint16_t count = Load<std::uint16_t>(bytes, 8);
    if (count != kRectCount || width == 0 || height == 0 || bytes.size() < kHeaderSize) {
        return std::nullopt;
    }
    Atlas atlas;
    atlas.width = width;
    atlas.height = height;
    atlas.rects.reserve(kRectCount);
    for (std::size_t k = 0; k < kRectCount; ++k) {
        // The last rectangle, k = 13, starts at 114 and ends at 122, where the zlib stream begins.
        const std::size_t at = 10 + 8 * k;
        const Rect rect{Load<std::uint16_t>(bytes, at), Load<std::uint16_t>(bytes, at + 2),
                        Load<std::uint16_t>(bytes, at + 4), Load<std::uint16_t>(bytes, at + 6)};
        if (rect.width == 0 || rect.height == 0 || rect.x + rect.width > atlas.width ||
            rect.y + rect.height > atlas.height) {
            return std::nullopt;
        }
        atlas.rects.push_back(rect);
    }
    // Widening `width` first makes the product a size_t; as int, 65535 x 65535 x 4 would overflow.
    auto pixels = Pixels(bytes.subspan(kHeaderSize), std::size_t{width} * height * 4);
    if (!pixels) {
        return std::nullopt;
    }
    atlas.pixels = std::move(*pixels);
    return atlas;
}

void Greyed(Atlas& atlas, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const float tint[3] = {static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue)};
    for (std::uint32_t& pixel : atlas.pixels) {
        std::uint8_t c[4];
        std::memcpy(c, &pixel, 4);
        const int r = c[0], g = c[1], b = c[2];
        // A warm tone whose green lies more than 30 % of the way from its blue to its red.
        if (!(r >= g && g >= b && r - b >= 13 && 10 * (r - g) < 7 * (r - b))) {
            // With blue 50 and red 200, green 100 gives 1000 < 1050 and is recoloured; green 90
            // gives 1100 and is left alone.
            continue;
        }
        const float y = 0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g) +
                        0.114f * static_cast<float>(b);
        for (int i = 0; i < 3; ++i) {
            // A luminance of about 176.8 gives the tint itself. For (200, 150, 50) it is 153.55,
            // so a tint channel of 100 becomes 87. Brighter pixels may pass 255 and are capped
            // before the cast. c[3], the alpha, is not touched.
            c[i] = static_cast<std::uint8_t>(std::min(tint[i] * y / 176.7919921875f + 0.5f, 255.0f));
        }
        std::memcpy(&pixel, c, 4);
    }
}

} // namespace QmCoopArt

namespace QmPartyIcons {

std::optional<Strip> Decode(std::span<const std::uint8_t> bytes) {
    if (bytes.data() == nullptr || bytes.size() < 10 || !QmArtBytes::StartsWith(bytes, "QMIC")) {
        return std::nullopt;
    }
    if (Load<std::uint16_t>(bytes, 4) != kWidth || Load<std::uint16_t>(bytes, 6) != kHeight ||
        Load<std::uint16_t>(bytes, 8) != kCount) {
        return std::nullopt;
    }
    // There is no rectangle table here, so the stream starts right after the ten header bytes and
    // must give 458752 bytes.
    auto pixels = Pixels(bytes.subspan(10), std::size_t{kWidth} * kHeight * 4);
    if (!pixels) {
        return std::nullopt;
    }
    return Strip{kWidth, kHeight, kCount, std::move(*pixels)};
}

} // namespace QmPartyIcons
