// DCX unpacking, TPF archives, texture pieces, the HP-bar art and icon names.

#include "gpu/ui/game_art.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <zlib.h>

#include "gpu/ui/art_bytes.h"

namespace QmGameArt {
namespace {

using QmArtBytes::Holds;
using QmArtBytes::Load;
using QmArtBytes::Say;

// Names longer than this are cut: no texture of the game comes near it, and it
// keeps a small archive whose entries all name one huge string from asking
// for gigabytes.
constexpr std::size_t kMaxTextureName = 256;

constexpr std::size_t kTpfHeader = 16;
constexpr std::size_t kTpfEntry = 36;
// The count comes from the file, so ParseTpf checks it against this before sizing its vector. At
// the limit the entry table takes 4096 x 36 = 147456 bytes.
constexpr std::uint32_t kMaxTpfTextures = 4096;

// Inflates a zlib stream into at most `cap` bytes, growing the output in
// steps. False when the stream is damaged, ends early or holds more than cap.
bool InflateCapped(Bytes in, std::size_t cap, std::vector<std::uint8_t>& out,
                   std::string_view* why) {
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        Say(why, "the inflater could not start");
        return false;
    }
    std::size_t fed = 0;
    std::size_t used = 0;
    std::uint8_t probe = 0;  // room for one byte once the output reached the cap
    // The first buffer is four times the input, but at least 64 KiB and never above the cap.
    // Dividing the cap by 4 before multiplying keeps the product from overflowing. With 100000
    // bytes in and a cap of 1048576 the buffer starts at 400000, grows to 800000, then to the cap
    // itself.
    const std::size_t first = std::min<std::size_t>(
        cap, std::max<std::size_t>(std::size_t{64} << 10, std::min(in.size(), cap / 4) * 4));
    out.reserve(first);
    out.resize(first);
    bool ok = false;
    for (;;) {
        // zlib counts its input in a 32-bit uInt, so a larger input goes in by slices, the next
        // one only when the last is used up. `fed` counts bytes handed over, not bytes consumed.
        if (zs.avail_in == 0 && fed < in.size()) {
            const std::size_t step = std::min<std::size_t>(in.size() - fed, UINT_MAX);
            zs.next_in = const_cast<Bytef*>(in.data() + fed);
            zs.avail_in = static_cast<uInt>(step);
            fed += step;
        }
        if (used == out.size() && out.size() < cap) {
            // Exactly the next size: the old and the new buffer together stay below twice the cap.
            const std::size_t next = out.size() <= cap / 2 ? out.size() * 2 : cap;
            out.reserve(next);
            out.resize(next);
        }
        // A full buffer does not yet mean too much data: the stream may still have its end block
        // and checksum to read. Inflating into the one-byte probe lets it finish, so output of
        // exactly `cap` bytes succeeds and one byte more is refused.
        const bool at_cap = used == out.size();
        const std::size_t room = std::min<std::size_t>(out.size() - used, UINT_MAX);
        // The output pointer is worked out anew each round, because the resize above may have
        // moved the buffer.
        zs.next_out = at_cap ? &probe : out.data() + used;
        zs.avail_out = at_cap ? 1 : static_cast<uInt>(room);
        const uInt room_before = zs.avail_out;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t made = room_before - zs.avail_out;
        // This has to come before the Z_STREAM_END test: a stream that ends on the very byte that
        // went into the probe is still over the cap, and that byte is not in `out`.
        if (at_cap && made > 0) {
            Say(why, "the file unpacks to more than the allowed size");
            break;
        }
        used += made;
        // Success needs the stream's own end mark. Input left over after it is ignored.
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        // Z_BUF_ERROR only says that no progress was possible. It is final when all input has been
        // handed over and used, which also covers an empty input; otherwise the next round
        // supplies more input or room.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == in.size()) {
            Say(why, "the compressed stream ends early");
            break;
        }
        // Z_NEED_DICT lands here too, so a stream that needs a preset dictionary is refused.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            Say(why, "the compressed stream is damaged");
            break;
        }
    }
    // Every way out of the loop is a break, so zlib's state is released here on success and
    // failure alike.
    inflateEnd(&zs);
    if (!ok) {
        out.clear();
        out.shrink_to_fit();
        return false;
    }
    out.resize(used);
    // Shrinking may copy the whole buffer, so up to 1 MiB of slack is left in place.
    if (out.capacity() - used > (std::size_t{1} << 20)) {
        out.shrink_to_fit();
    }
    return true;
}

// Returns everything from the first marker to the end of the file, or an empty view when there is
// none. The caller gets the marker's position back from the view's length.
std::string_view FindMarker(Bytes bytes) {
    static constexpr std::uint8_t kMarker[4] = {'D', 'C', 'A', 0};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(kMarker), std::end(kMarker));
    return at == bytes.end()
               ? std::string_view{}
               : std::string_view(reinterpret_cast<const char*>(&*at),
                                  static_cast<std::size_t>(bytes.end() - at));
}

// The 20 buttons of the game's key guide and their textures.
struct ButtonRow {
    std::string_view button;
    std::string_view texture;
};
constexpr ButtonRow kButtons[] = {
    {"Cross", "KG_Cancel"},  {"Circle", "KG_OK"},        {"Square", "KG_R_L"},
    {"Triangle", "KG_R_U"},  {"L1", "KG_L1"},            {"R1", "KG_R1"},
    {"L2", "KG_L2"},         {"R2", "KG_R2"},            {"L3", "KG_L3"},
    {"R3", "KG_R3"},         {"Options", "KG_Start"},    {"TouchLeft", "KG_TP_L"},
    {"TouchRight", "KG_TP_R"}, {"Up", "KG_L_U"},         {"Down", "KG_L_D"},
    {"LeftRight", "KG_L_LR"}, {"UpDown", "KG_L_UD"},     {"Dpad", "KG_L_UDLR"},
    {"LS", "KG_LS"},         {"RS", "KG_RS"},
};

// Key-guide icon numbers 0..24 and their textures.
constexpr std::string_view kIconTextures[25] = {
    "KG_Cancel", "KG_OK",   "KG_R_L",  "KG_R_U",  "KG_L1",   "KG_R1",   "KG_L2",
    "KG_R2",     "KG_L3",   "KG_R3",   "KG_Start", "KG_TP_L", "KG_TP_R", "KG_L_U",
    "KG_L_D",    "KG_L_LR", "KG_L_LR", "KG_LS",   "KG_LS",   "KG_LS",   "KG_LS",
    "KG_RS",     "KG_RS",   "KG_RS",   "KG_RS",
};

} // namespace

std::optional<std::vector<std::uint8_t>> InflateZlib(Bytes stream, std::size_t cap,
                                                     std::string_view* why) {
    std::vector<std::uint8_t> out;
    if (!InflateCapped(stream, cap, out, why)) {
        return std::nullopt;
    }
    Say(why, "");
    return out;
}

std::optional<std::vector<std::uint8_t>> InflateDcx(Bytes file, std::size_t cap,
                                                    std::string_view* why) {
    // The length 4 is given because the tag includes a zero byte, at which a plain literal would
    // be cut off.
    if (file.size() < 16 || !QmArtBytes::StartsWith(file, std::string_view("DCX\0", 4))) {
        Say(why, "not a DCX file");
        return std::nullopt;
    }
    const std::string_view marker = FindMarker(file);
    if (marker.empty()) {
        Say(why, "no DCA marker");
        return std::nullopt;
    }
    // The marker and the four bytes after it must be present. A view of exactly 8 bytes passes and
    // leaves an empty stream, which InflateCapped then reports as ending early.
    if (marker.size() < 8) {
        Say(why, "the DCA marker lies too close to the end");
        return std::nullopt;
    }
    // File size less view length is the marker's offset, and the stream starts 8 bytes on. For a
    // marker at 68 in a 1000-byte file the view holds 932 bytes, so the start is 1000 - 932 + 8 =
    // 76.
    const std::size_t start = file.size() - marker.size() + 8;
    std::vector<std::uint8_t> out;
    if (!InflateCapped(file.subspan(start), cap, out, why)) {
        return std::nullopt;
    }
    Say(why, "");
    return out;
}

std::optional<std::vector<TpfTexture>> ParseTpf(Bytes archive, std::string_view* why) {
    if (archive.size() < kTpfHeader || !QmArtBytes::StartsWith(archive, std::string_view("TPF\0", 4))) {
        Say(why, "not a TPF archive");
        return std::nullopt;
    }
    const std::uint32_t count = Load<std::uint32_t>(archive, 8);
    if (count > kMaxTpfTextures) {
        Say(why, "the TPF archive lists more than 4096 textures");
        return std::nullopt;
    }
    // The whole table is checked once here, so the loads in the loop need no checks of their own.
    // Three entries need 16 + 3 x 36 = 124 bytes.
    if (!Holds(archive, kTpfHeader, std::uint64_t{kTpfEntry} * count)) {
        Say(why, "the TPF entries run past the end");
        return std::nullopt;
    }
    std::vector<TpfTexture> textures(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = kTpfHeader + kTpfEntry * i;
        TpfTexture& t = textures[i];
        t.offset = Load<std::uint32_t>(archive, at + 0);
        t.size = Load<std::uint32_t>(archive, at + 4);
        t.width = Load<std::uint16_t>(archive, at + 12);
        t.height = Load<std::uint16_t>(archive, at + 14);
        t.format = Load<std::uint32_t>(archive, at + 32);
        // One texture out of bounds rejects the whole archive, so each entry in a returned list
        // has its data inside `archive`.
        if (!Holds(archive, t.offset, t.size)) {
            Say(why, "a texture's data run past the end");
            return std::nullopt;
        }
        t.name = QmArtBytes::ReadUtf16Name(archive, Load<std::uint32_t>(archive, at + 24),
                                           kMaxTextureName, 128);
    }
    Say(why, "");
    return textures;
}

std::optional<TpfFile> TpfFile::Read(Bytes file, std::string_view* why) {
    auto bytes = InflateDcx(file, kDefaultInflateCap, why);
    if (!bytes) {
        return std::nullopt;
    }
    auto textures = ParseTpf(*bytes, why);
    if (!textures) {
        return std::nullopt;
    }
    // The entries refer to the data by offset, not by pointer, so they stay right when the buffer
    // moves into the result. The two must stay together, as Piece reads `bytes` through those
    // offsets.
    return TpfFile{std::move(*bytes), std::move(*textures)};
}

std::optional<Picture> TpfFile::Piece(std::string_view name, PixelRect rect,
                                      std::string_view* why) const {
    // When several textures share a name, the first in the archive wins.
    const auto found = std::find_if(textures.begin(), textures.end(),
                                    [&](const TpfTexture& t) { return t.name == name; });
    if (found == textures.end()) {
        Say(why, "no texture of that name");
        return std::nullopt;
    }
    const TpfTexture& t = *found;
    if (t.format != kFormatBc1 && t.format != kFormatBc7) {
        Say(why, "the texture is neither BC1 nor BC7");
        return std::nullopt;
    }
    const int width = static_cast<int>(t.width), height = static_cast<int>(t.height);
    // An empty rectangle asks for the whole texture. If it is still empty after this, the texture
    // itself has a zero width or height.
    if (rect.Empty()) {
        rect = {0, 0, width, height};
    }
    if (rect.Empty()) {
        Say(why, "the texture has no pixels");
        return std::nullopt;
    }
    if (rect.left < 0 || rect.top < 0 || rect.right > width || rect.bottom > height) {
        Say(why, "the rectangle lies outside the texture");
        return std::nullopt;
    }
    // Blocks cover 4 x 4 pixels and partial ones at the edges count in full: a width of 130 needs
    // 33 blocks.
    const int bw = (width + 3) / 4, bh = (height + 3) / 4;
    const int block_size = t.format == kFormatBc1 ? 8 : 16;
    if (t.size < static_cast<std::uint64_t>(bw) * bh * block_size ||
        !Holds(bytes, t.offset, t.size)) {
        Say(why, "the texture's data are too short");
        return std::nullopt;
    }
    // The whole texture is put in row order even for a small piece, because the loop below finds a
    // block by row and column.
    const std::vector<std::uint8_t> blocks =
        DeswizzleBlocks(Bytes(bytes).subspan(t.offset, t.size), bw, bh, block_size);

    Picture picture;
    picture.width = rect.right - rect.left;
    picture.height = rect.bottom - rect.top;
    picture.pixels.assign(static_cast<std::size_t>(picture.width) * picture.height, 0);
    // The last block is found from `bottom - 1`, as `bottom` is exclusive. Rows 6 to 9 touch block
    // rows 1 and 2, which cover pixels 4 to 11; the test inside keeps only 6, 7 and 8.
    for (int by = rect.top / 4; by <= (rect.bottom - 1) / 4; ++by) {
        for (int bx = rect.left / 4; bx <= (rect.right - 1) / 4; ++bx) {
            const std::uint8_t* src = &blocks[(static_cast<std::size_t>(by) * bw + bx) * block_size];
            const Block block = t.format == kFormatBc1 ? DecodeBc1Block(src) : DecodeBc7Block(src);
            for (int k = 0; k < 16; ++k) {
                // A decoded block holds its pixels row by row, four bytes each: k = 6 is column 2
                // of row 1.
                const int x = bx * 4 + (k & 3), y = by * 4 + (k >> 2);
                if (x < rect.left || x >= rect.right || y < rect.top || y >= rect.bottom) {
                    continue;
                }
                std::memcpy(&picture.pixels[static_cast<std::size_t>(y - rect.top) * picture.width +
                                            (x - rect.left)],
                            &block[k * 4], 4);
            }
        }
    }
    Say(why, "");
    return picture;
}

// Expects blocks already in row order. Unlike TpfFile::Piece it does not fail on missing data:
// pixels at negative coordinates, or whose block lies outside `blocks`, stay 0.
std::vector<std::uint32_t> DecodeBc7Rect(Bytes blocks, int width, PixelRect rect) {
    if (rect.Empty() || width <= 0) {
        return {};
    }
    const std::int64_t per_row = (static_cast<std::int64_t>(width) + 3) / 4;
    const std::int64_t w = std::int64_t{rect.right} - rect.left;
    const std::int64_t h = std::int64_t{rect.bottom} - rect.top;
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w * h), 0);
    // Neighbouring pixels mostly share a block, so the last one decoded is kept. No offset is
    // negative, so -1 forces the first decode.
    std::int64_t decoded_at = -1;
    Block block{};
    for (std::int64_t y = rect.top; y < rect.bottom; ++y) {
        for (std::int64_t x = rect.left; x < rect.right; ++x) {
            // Must come before the division, which rounds toward zero: -1 / 4 is 0 and would pick
            // a pixel from the first block.
            if (x < 0 || y < 0) {
                continue;
            }
            // For width 1024 and pixel (9, 5), the block is (1 x 256 + 2) x 16 = byte 4128, and
            // the pixel inside it is 1 x 4 + 1 = 5, at byte 20.
            const std::int64_t offset = ((y / 4) * per_row + x / 4) * 16;
            if (!Holds(blocks, static_cast<std::uint64_t>(offset), 16)) {
                continue;
            }
            if (offset != decoded_at) {
                block = DecodeBc7Block(blocks.data() + offset);
                decoded_at = offset;
            }
            std::memcpy(&out[static_cast<std::size_t>((y - rect.top) * w + (x - rect.left))],
                        &block[((y & 3) * 4 + (x & 3)) * 4], 4);
        }
    }
    return out;
}

std::optional<Picture> LoadGaugeArt(Bytes file, std::string_view* why) {
    const auto tpf = TpfFile::Read(file, why);
    if (!tpf) {
        return std::nullopt;
    }
    const auto found = std::find_if(tpf->textures.begin(), tpf->textures.end(),
                                    [](const TpfTexture& t) { return t.name == "MENU_Common_00091"; });
    if (found == tpf->textures.end()) {
        Say(why, "no texture MENU_Common_00091");
        return std::nullopt;
    }
    // The fixed numbers below rest on this check: 1024 x 512 pixels are 256 x 128 blocks of 16
    // bytes, which is 0x80000. Changing the accepted size means changing them too.
    if (found->format != kFormatBc7 || found->width != 1024 || found->height != 512 ||
        found->size < 0x80000) {
        Say(why, "MENU_Common_00091 is not a 1024 x 512 BC7 texture");
        return std::nullopt;
    }
    const std::vector<std::uint8_t> blocks =
        DeswizzleBlocks(Bytes(tpf->bytes).subspan(found->offset, found->size), 256, 128, 16);
    Picture picture;
    picture.width = 656;
    picture.height = 48;
    picture.pixels = DecodeBc7Rect(blocks, 1024, {0, 0, 656, 48});
    Say(why, "");
    return picture;
}

// Several numbers share a picture: 15 and 16 give the same texture, as do 17 to 20 and 21 to 24. A
// number outside the table gives an empty view.
std::string_view KeyGuideTexture(int number) {
    if (number < 0 || number > 24) {
        return {};
    }
    return kIconTextures[number];
}

// The match is exact, including case. The view returned points at a string literal, so it may be
// kept; an empty one means the name is unknown, which GameMenuIcons relies on.
std::string_view KeyGuideTextureNamed(std::string_view button) {
    for (const ButtonRow& row : kButtons) {
        if (row.button == button) {
            return row.texture;
        }
    }
    return {};
}

std::string GameMenuIcons(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t p = 0;
    while (p < text.size()) {
        const std::size_t open = text.find('{', p);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find('}', open + 1);
        const std::string_view texture =
            close == std::string_view::npos ? std::string_view{}
                                            : KeyGuideTextureNamed(text.substr(open + 1, close - open - 1));
        if (!texture.empty()) {
            out.append(text.substr(p, open - p));
            out.append("<img src=\"").append(texture).append("\" vspace='-8'>");
            p = close + 1;
        } else {
            // An unknown name or a missing closing brace passes only the opening brace through,
            // and the search resumes right behind it. So in "{x{Cross}" the name "x{Cross" fails,
            // "{x" is kept as text and {Cross} still becomes its picture.
            out.append(text.substr(p, open + 1 - p));
            p = open + 1;
        }
    }
    // Copies what follows the last brace handled, or the whole text if it has none.
    out.append(text.substr(std::min(p, text.size())));
    return out;
}

} // namespace QmGameArt
