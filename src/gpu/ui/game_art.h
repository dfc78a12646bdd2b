#pragma once

// Readers of the game's own containers and texture data: the DCX compressed
// wrapper, the TPF texture archive, the console's tiled block order, BC1 and
// BC7 block decoding, cut-outs of texture rectangles, the HP-bar art, the
// key-guide icon names and the rewrite of button names into image tags.
//
// Every function is pure: it takes bytes, returns values, keeps no state and
// never throws on bad input. A malformed input gives an empty result; where a
// caller passes `why`, it receives a short constant text naming the check that
// failed (empty on success), for the caller to print. Nothing is logged here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace QmGameArt {

using Bytes = std::span<const std::uint8_t>;

/// Largest unpacked size InflateDcx accepts unless the caller says otherwise;
/// well above the largest file of the game.
inline constexpr std::size_t kDefaultInflateCap = std::size_t{512} << 20;

/// DXGI format numbers of the texel formats read here.
inline constexpr std::uint32_t kFormatBc1 = 71;
inline constexpr std::uint32_t kFormatBc7 = 98;

struct TpfTexture {
    std::string name;  ///< ASCII; units of 128 and above read as '?'
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t offset = 0;  ///< of the texel data, from the start of the archive
    std::uint32_t size = 0;    ///< of the texel data in bytes
};

/// Pixels [left, right) x [top, bottom); empty when right <= left or bottom <= top.
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool Empty() const { return right <= left || bottom <= top; }
};

/// Row by row from the top; each value's bytes in memory are red, green, blue, alpha.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

/// 16 pixels of red, green, blue, alpha, row by row, four to a row.
using Block = std::array<std::uint8_t, 64>;

/// The file wrapped in a DCX container, inflated. Empty when the input is not
/// DCX, has no "DCA" marker with eight bytes after it, does not inflate, or
/// would unpack to more than `cap` bytes (memory stays bounded by the cap).
std::optional<std::vector<std::uint8_t>> InflateDcx(Bytes file,
                                                    std::size_t cap = kDefaultInflateCap,
                                                    std::string_view* why = nullptr);

/// A zlib (RFC 1950) stream inflated. Empty when it is damaged, ends early
/// or would unpack to more than `cap` bytes (memory stays bounded by the cap).
std::optional<std::vector<std::uint8_t>> InflateZlib(Bytes stream, std::size_t cap,
                                                     std::string_view* why = nullptr);

/// The textures of an unpacked TPF archive, in entry order. Empty when the
/// archive is malformed or any entry's data run past the end.
std::optional<std::vector<TpfTexture>> ParseTpf(Bytes archive, std::string_view* why = nullptr);

struct TpfFile {
    std::vector<std::uint8_t> bytes;  ///< the unpacked archive
    std::vector<TpfTexture> textures;

    /// A DCX-wrapped TPF, unpacked and parsed.
    static std::optional<TpfFile> Read(Bytes file, std::string_view* why = nullptr);

    /// The pixels of `rect` of the first texture named `name` (an empty rect
    /// means the whole texture), decoded from BC1 or BC7.
    std::optional<Picture> Piece(std::string_view name, PixelRect rect,
                                 std::string_view* why = nullptr) const;
};

/// Undoes the console's tile order: tiles of 8 x 8 blocks left to right, then
/// top to bottom, Morton order inside a tile. Blocks the source does not reach
/// stay zero.
std::vector<std::uint8_t> DeswizzleBlocks(Bytes src, int blocks_across, int blocks_down,
                                          int block_size);

Block DecodeBc1Block(const std::uint8_t* block8);
Block DecodeBc7Block(const std::uint8_t* block16);

/// The pixels of `rect` from row-major BC7 blocks of a texture `width` pixels
/// wide; pixels whose block lies past the data stay zero. The rect is the
/// caller's and must not be empty.
std::vector<std::uint32_t> DecodeBc7Rect(Bytes blocks, int width, PixelRect rect);

/// The HP-bar art (656 x 48 pixels) from the game's common menu texture file.
std::optional<Picture> LoadGaugeArt(Bytes file, std::string_view* why = nullptr);

/// The texture name of key-guide icon `number` (0..24), empty when out of range.
std::string_view KeyGuideTexture(int number);
/// The texture name of a button ("Cross", "L1", ...), empty when unknown.
std::string_view KeyGuideTextureNamed(std::string_view button);
/// The text with every {Button} of a known button replaced by the game's
/// inline image tag; other braces stay as they are.
std::string GameMenuIcons(std::string_view text);

} // namespace QmGameArt
