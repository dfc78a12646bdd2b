/*
 * Builds game asset files in memory as byte vectors: compressed wrappers, textures, archives, map
 * lists, lights, texts, fonts, models and collision, and from them a sample game folder keyed by
 * path. Most format functions work alike: they append to a Buffer, keep the offset where a record
 * or string landed, and patch it with PutAt into a field that was zero-filled earlier. A field
 * therefore has to be reserved before it is patched, and sizes are filled in once the bytes behind
 * them exist. Zlib and Dcx then wrap finished bytes, and the sample functions at the end combine
 * these pieces. Nothing is written to disk, and the functions share no changing state.
 */
#include "game_art/writer/art_writer.h"

#include <algorithm>
#include <stdexcept>

#include <zlib.h>

namespace ArtWriter {
namespace {

// Splits the value by shifts, so the result is the same on any host: 0x18 becomes the bytes 00 00
// 00 18. The DCX header needs this order.
void PutBigEndian(Buffer& out, std::uint32_t value) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value >> 24),
                               static_cast<std::uint8_t>(value >> 16),
                               static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value)};
    out.PutBytes(b, 4);
}

} // namespace

// Returns the offset at which the data starts, not the new size, so callers can store it straight
// into an offset field. The data must not point into this buffer itself, because the insert may
// move its storage.
std::size_t Buffer::PutBytes(const void* data, std::size_t length) {
    const std::size_t at = bytes_.size();
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + length);
    return at;
}

std::size_t Buffer::PutText(std::string_view text) {
    return PutBytes(text.data(), text.size());
}

// Returns the offset of the first unit. With terminate false nothing marks the end of the text, so
// a reader can stop only at the end of the file or by a length known from elsewhere.
std::size_t Buffer::PutUtf16(const std::u16string& units, bool terminate) {
    const std::size_t at = bytes_.size();
    for (const char16_t unit : units) {
        Put<std::uint16_t>(unit);
    }
    if (terminate) {
        Put<std::uint16_t>(0);
    }
    return at;
}

std::size_t Buffer::PutUtf16(std::string_view ascii, bool terminate) {
    return PutUtf16(Utf16(ascii), terminate);
}

// Rounds the size up to a multiple of the alignment and fills with zeros: size 21 with alignment
// 16 gives 36 / 16 * 16 = 32, while size 32 stays 32. The alignment must not be zero, since it is
// a divisor.
void Buffer::AlignTo(std::size_t alignment) {
    bytes_.resize((bytes_.size() + alignment - 1) / alignment * alignment, 0);
}

// Keeps the first length bytes, for building truncated files. A length past the end is clamped, so
// the result is then a full copy.
Bytes Cut(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + std::min(length, bytes.size()));
}

// Widens each char to one unit without decoding anything, so it is right for ASCII only. A UTF-8
// sequence would come out as several wrong units.
std::u16string Utf16(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

Bytes Zlib(const Bytes& data, int level) {
    // compressBound gives the worst-case size, so the output has room even for data that does not
    // shrink. compress2 then overwrites length with the real size, which the resize below relies
    // on.
    uLongf length = compressBound(data.size());
    Bytes out(length);
    if (compress2(out.data(), &length, data.data(), data.size(), level) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(length);
    return out;
}

// Compresses size zero bytes without ever holding them in memory, so a very large unpacked size
// costs only the small compressed result. A size of 0 still gives a complete, empty stream,
// because the outer loop runs at least once with Z_FINISH.
Bytes ZlibOfZeros(std::size_t size, int level) {
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) {
        throw std::runtime_error("deflateInit failed");
    }
    static const std::uint8_t zeros[1 << 16] = {};
    Bytes out;
    std::uint8_t chunk[1 << 14];
    std::size_t left = size;
    int rc = Z_OK;
    do {
        // Feeds at most 65536 bytes a round. A size of 100000 goes in as 65536 with Z_NO_FLUSH and
        // then 34464 with Z_FINISH; the flush value is chosen after left is reduced, so the last
        // piece is the one that finishes the stream.
        const std::size_t step = std::min(left, sizeof(zeros));
        zs.next_in = const_cast<Bytef*>(zeros);
        zs.avail_in = static_cast<uInt>(step);
        left -= step;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        // Drains deflate until it leaves room in the chunk. A completely full chunk may mean more
        // output is waiting, and moving on to new input then would lose track of input not yet
        // consumed.
        do {
            zs.next_out = chunk;
            zs.avail_out = sizeof(chunk);
            rc = deflate(&zs, flush);
            out.insert(out.end(), chunk, chunk + (sizeof(chunk) - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (left > 0 || rc != Z_STREAM_END);
    deflateEnd(&zs);
    return out;
}

// Puts a 76-byte header in front of an already compressed stream. The unpacked size is taken from
// the caller and not checked against the stream, so a test can pair a stream with any claimed
// size.
Bytes DcxOfStream(const Bytes& stream, std::size_t unpacked_size) {
    Buffer out;
    // The explicit length 4 keeps the zero byte of the tag. A string_view made from the bare
    // literal would stop at it and shift everything after by one byte.
    out.PutText(std::string_view("DCX\0", 4));
    PutBigEndian(out, 0x10000);
    PutBigEndian(out, 0x18);
    PutBigEndian(out, 0x24);
    PutBigEndian(out, 0x24);
    PutBigEndian(out, 0x2C);
    out.PutText(std::string_view("DCS\0", 4));
    PutBigEndian(out, static_cast<std::uint32_t>(unpacked_size));
    PutBigEndian(out, static_cast<std::uint32_t>(stream.size()));
    out.PutText(std::string_view("DCP\0", 4));
    out.PutText("DFLT");
    PutBigEndian(out, 0x20);
    PutBigEndian(out, 0x09000000);
    out.Zeros(12);
    PutBigEndian(out, 0x00010100);
    out.PutText(std::string_view("DCA\0", 4));
    PutBigEndian(out, 8);
    out.PutBytes(stream.data(), stream.size());
    return out.Take();
}

Bytes Dcx(const Bytes& data, int level) {
    return DcxOfStream(Zlib(data, level), data.size());
}

// Reorders rows of blocks into 8 x 8 tiles, with the blocks of a tile in Z-order. Partial tiles
// are padded with zero blocks, so 10 x 3 blocks become 2 x 1 tiles, or 128 blocks. row_major must
// hold blocks_across * blocks_down * block_size bytes.
Bytes TileBlocks(const Bytes& row_major, int blocks_across, int blocks_down, int block_size) {
    const int tiles_across = std::max(1, (blocks_across + 7) / 8);
    const int tiles_down = (blocks_down + 7) / 8;
    Bytes out;
    for (int ty = 0; ty < tiles_down; ++ty) {
        for (int tx = 0; tx < tiles_across; ++tx) {
            for (int k = 0; k < 64; ++k) {
                int x = 8 * tx, y = 8 * ty;
                // The even bits of k make up x and the odd bits make up y. For k = 6, binary
                // 000110, bit 2 gives x = 2 and bit 1 gives y = 1, so the seventh block of a tile
                // comes from column 2, row 1.
                for (int bit = 0; bit < 3; ++bit) {
                    x += ((k >> (2 * bit)) & 1) << bit;
                    y += ((k >> (2 * bit + 1)) & 1) << bit;
                }
                const std::size_t at = out.size();
                out.resize(at + block_size, 0);
                // Blocks outside the picture have no source bytes, so they keep the zeros from the
                // resize. Without the test on x, a block past the right edge would pick up one
                // from the next row.
                if (x < blocks_across && y < blocks_down) {
                    std::memcpy(&out[at],
                                &row_major[(static_cast<std::size_t>(y) * blocks_across + x) * block_size],
                                block_size);
                }
            }
        }
    }
    return out;
}

// Copies the fields in host byte order, which matches the little-endian layout of BC1 on a
// little-endian machine. The indices hold two bits for each of the 16 texels.
std::array<std::uint8_t, 8> Bc1Block(std::uint16_t color0, std::uint16_t color1,
                                     std::uint32_t indices) {
    std::array<std::uint8_t, 8> b{};
    std::memcpy(&b[0], &color0, 2);
    std::memcpy(&b[2], &color1, 2);
    std::memcpy(&b[4], &indices, 4);
    return b;
}

// Drops the low bits of each channel without rounding: (255, 176, 96) becomes 31, 44 and 12,
// packed as 0xFD8C.
std::uint16_t Rgb565(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Writes the value lowest bit first, counting bits from the low end of byte 0, so a field may
// cross bytes: first 6 and count 4 touch bits 6 and 7 of byte 0 and bits 0 and 1 of byte 1. Zero
// bits are cleared too, so a field can be rewritten. first + count must not pass 128.
void SetBits(std::uint8_t* block16, int first, int count, std::uint32_t value) {
    for (int i = 0; i < count; ++i) {
        const int bit = first + i;
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit & 7));
        if ((value >> i) & 1) {
            block16[bit >> 3] |= mask;
        } else {
            block16[bit >> 3] &= static_cast<std::uint8_t>(~mask);
        }
    }
}

std::array<std::uint8_t, 16> SolidBc7(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                      std::uint8_t a) {
    // Mode 5: 6 mode bits, 2 rotation bits, 7-bit colour endpoints (red 0 and 1,
    // green 0 and 1, blue 0 and 1), 8-bit alpha endpoints, then indices (all 0).
    std::array<std::uint8_t, 16> block{};
    SetBits(block.data(), 0, 6, 1u << 5);
    // Colour starts at bit 8, after the mode bits and the two rotation bits, which stay 0 so that
    // no channel is swapped with alpha. Three channels of 14 bits bring at to 50, where the alpha
    // endpoints begin.
    int at = 8;
    for (const std::uint8_t channel : {r, g, b}) {
        // The decoder widens 7 bits to 8 by repeating the top bit at the bottom. A channel
        // survives exactly only if its lowest bit equals its highest: 161 is stored as 80 and
        // comes back as 161, but 200 is stored as 100 and comes back as 201. Expected colours in
        // tests have to allow for this.
        const std::uint32_t e = channel >> 1;
        SetBits(block.data(), at, 7, e);
        SetBits(block.data(), at + 7, 7, e);
        at += 14;
    }
    SetBits(block.data(), at, 8, a);
    SetBits(block.data(), at + 8, 8, a);
    return block;
}

// Lays out the header, the entry table, the terminated names and then the texture data, each block
// padded to 16 bytes. The entries are patched last, when the offsets are known; these count from
// the start of the file. If layout is given it receives those offsets, so a test can corrupt a
// chosen field.
Bytes Tpf(const std::vector<TpfTexture>& textures, TpfLayout* layout) {
    Buffer out;
    out.PutText(std::string_view("TPF\0", 4));
    out.Put<std::uint32_t>(0);  // data size, not read
    out.Put<std::uint32_t>(static_cast<std::uint32_t>(textures.size()));
    out.Put<std::uint32_t>(0x00020300);  // platform and flags, not read
    TpfLayout where;
    for (std::size_t i = 0; i < textures.size(); ++i) {
        where.entry_at.push_back(out.size());
        out.Zeros(kTpfEntrySize);
    }
    where.name_at.resize(textures.size());
    for (std::size_t i = 0; i < textures.size(); ++i) {
        // Unterminated names are held back, because one placed here would run on into the next
        // name or the data. Their name_at stays 0 until the last loop.
        if (textures[i].terminate_name) {
            where.name_at[i] = out.PutUtf16(textures[i].name);
        }
    }
    out.AlignTo(16);
    for (const TpfTexture& t : textures) {
        where.data_at.push_back(out.PutBytes(t.data.data(), t.data.size()));
        out.AlignTo(16);
    }
    for (std::size_t i = 0; i < textures.size(); ++i) {
        const TpfTexture& t = textures[i];
        const std::size_t e = where.entry_at[i];
        // The highest field ends at byte 36 of the entry, so kTpfEntrySize has to be at least
        // that, or the write would land in whatever follows.
        out.PutAt<std::uint32_t>(e + 0, static_cast<std::uint32_t>(where.data_at[i]));
        out.PutAt<std::uint32_t>(e + 4, static_cast<std::uint32_t>(t.data.size()));
        out.PutAt<std::uint16_t>(e + 12, t.width);
        out.PutAt<std::uint16_t>(e + 14, t.height);
        out.PutAt<std::uint32_t>(e + 24, static_cast<std::uint32_t>(where.name_at[i]));
        out.PutAt<std::uint32_t>(e + 32, t.format);
    }
    // A name without a terminator ends the file (only one can).
    for (std::size_t i = 0; i < textures.size(); ++i) {
        if (!textures[i].terminate_name) {
            where.name_at[i] = out.PutUtf16(textures[i].name, false);
            out.PutAt<std::uint32_t>(where.entry_at[i] + 24, static_cast<std::uint32_t>(where.name_at[i]));
            // Stops after the first unterminated name, since a second one behind it would make the
            // first run on. Any further such texture keeps a name offset of 0.
            break;
        }
    }
    if (layout) {
        *layout = std::move(where);
    }
    return out.Take();
}

// Writes only the header half of an archive pair: the size and offset in each entry refer to a
// separate data file that the caller builds. Names follow the whole entry table, so entry i stays
// at kBhf4EntriesAt + i * entry_size. entry_size must be at least 36 to hold the name offset at
// byte 32.
Bytes Bhf4(const std::vector<Bhf4Entry>& entries, bool utf16, std::size_t entry_size) {
    Buffer out;
    out.PutText("BHF4");
    out.Zeros(kBhf4EntriesAt - 4);
    out.PutAt<std::uint32_t>(kBhf4CountAt, static_cast<std::uint32_t>(entries.size()));
    out.PutAt<std::int64_t>(kBhf4EntrySizeAt, static_cast<std::int64_t>(entry_size));
    out.PutAt<std::uint8_t>(48, utf16 ? 1 : 0);
    out.Zeros(entry_size * entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = kBhf4EntriesAt + i * entry_size;
        const std::size_t name_at =
            utf16 ? out.PutUtf16(entries[i].name) : out.PutText(entries[i].name);
        if (!utf16) {
            // PutText adds no terminator, unlike PutUtf16 with its default, so the narrow form
            // needs its own zero byte.
            out.Put<std::uint8_t>(0);
        }
        out.PutAt<std::uint64_t>(at + 8, entries[i].size);
        out.PutAt<std::uint32_t>(at + 24, entries[i].offset);
        out.PutAt<std::uint32_t>(at + 32, static_cast<std::uint32_t>(name_at));
    }
    return out.Take();
}

// Writes a chain of lists in which each list ends with the offset of the next. Lists that are
// switched off are left out entirely, and the last list keeps 0 as its next offset. Parts come
// last, which lets the file be cut inside the final part without losing another list.
Bytes WriteMsb(const Msb& msb, MsbLayout* layout) {
    Buffer out;
    out.PutText("MSB ");
    out.Put<std::uint32_t>(1);
    out.Put<std::uint32_t>(16);
    out.Put<std::uint32_t>(0x01FF);  // not read
    MsbLayout where;
    std::vector<std::size_t> next_slot;  // where each list's next offset goes

    // One list: head, name, then its entries made by `entry` (which returns each entry's offset).
    const auto list = [&](std::string_view name, std::size_t count, auto entry) {
        out.AlignTo(8);
        const std::size_t head = out.size();
        if (!next_slot.empty()) {
            out.PutAt<std::int64_t>(next_slot.back(), static_cast<std::int64_t>(head));
        }
        where.list_at.push_back(head);
        out.Put<std::uint32_t>(0);  // version, not read
        // The stored count includes the slot for the next list. Two entries give a count of 3:
        // slots 0 and 1 point to the entries, and slot 2 to the next head.
        out.Put<std::uint32_t>(static_cast<std::uint32_t>(count + 1));
        const std::size_t name_slot = out.Put<std::int64_t>(0);
        const std::size_t offsets = out.size();
        out.Zeros(8 * (count + 1));
        next_slot.push_back(offsets + 8 * count);
        out.PutAt<std::int64_t>(name_slot, static_cast<std::int64_t>(out.PutUtf16(name)));
        for (std::size_t i = 0; i < count; ++i) {
            out.AlignTo(8);
            out.PutAt<std::int64_t>(offsets + 8 * i, static_cast<std::int64_t>(entry(i)));
        }
    };

    // These lists have no entries, so the lambda is never called. They come before the known
    // lists, which makes a reader follow the chain past them by name.
    for (const std::string& name : msb.extra_lists) {
        list(name, 0, [](std::size_t) { return std::size_t{0}; });
    }
    if (msb.with_models) {
        list("MODEL_PARAM_ST", msb.models.size(), [&](std::size_t i) {
            // The name offset counts from the start of the entry: 8 bytes for the offset itself
            // and 24 zeros put the name at 32.
            const std::size_t e = out.Put<std::int64_t>(32);
            out.Zeros(24);
            out.PutUtf16(msb.models[i]);
            where.model_at.push_back(e);
            return e;
        });
    }
    if (msb.with_points) {
        list("POINT_PARAM_ST", msb.points.size(), [&](std::size_t i) {
            // Again relative to the entry: 8 bytes, 12 zeros and three floats of position come to
            // 32, where the name begins. Adding a field here means changing this number.
            const std::size_t r = out.Put<std::int64_t>(32);
            out.Zeros(12);
            for (const float f : msb.points[i]) {
                out.Put<float>(f);
            }
            out.PutUtf16("point");
            where.point_at.push_back(r);
            return r;
        });
    }
    std::size_t cut_at = 0;
    if (msb.with_parts) {
        list("PARTS_PARAM_ST", msb.parts.size(), [&](std::size_t i) {
            const MsbPart& part = msb.parts[i];
            const bool cut = msb.cut_last_part_after_position && i + 1 == msb.parts.size();
            // A part that ends the file keeps its name in front of it.
            const std::size_t early_name = cut ? out.PutUtf16(part.name) : 0;
            out.AlignTo(8);
            const std::size_t o = out.size();
            out.Zeros(208);
            // The name offset is relative to the part, so a name in front of it gives a negative
            // value: a name at 1000 and a part at 1032 give -32. Otherwise the name follows the
            // 208-byte record directly.
            out.PutAt<std::int64_t>(o + 8, cut ? static_cast<std::int64_t>(early_name) -
                                                     static_cast<std::int64_t>(o)
                                               : 208);
            out.PutAt<std::int32_t>(o + 28, part.model);
            for (int k = 0; k < 3; ++k) {
                out.PutAt<float>(o + 40 + 4 * k, part.position[k]);
                out.PutAt<float>(o + 52 + 4 * k, part.rotation[k]);
                out.PutAt<float>(o + 64 + 4 * k, part.scale[k]);
            }
            if (part.name_id) {
                // The type data starts 192 bytes into the part and the id sits 8 bytes into it,
                // hence 200. Without a name_id the offset stays 0 and the part has no type data.
                out.PutAt<std::int64_t>(o + kPartTypeDataAt, 192);
                out.PutAt<std::int16_t>(o + 200, *part.name_id);
            }
            if (!cut) {
                out.PutUtf16(part.name);
            } else {
                // Rotation occupies bytes 52 to 63, so it is the last field kept. The cut is only
                // noted here and made after Take, because the record must be complete while it is
                // patched.
                cut_at = o + 64;  // scale and everything after it lie past the end
            }
            where.part_at.push_back(o);
            return o;
        });
    }
    Bytes bytes = out.Take();
    // Zero can stand for no cut, because the file header comes before the parts and so no part can
    // start at offset 0.
    if (cut_at) {
        bytes.resize(cut_at);
    }
    if (layout) {
        *layout = std::move(where);
    }
    return bytes;
}

// Sizes the whole file first and patches every field in place. first must leave room for the
// header fields, and light_size is the distance from one light to the next, which may be shorter
// than the fields of a light.
Bytes Btl(const std::vector<BtlLight>& lights, std::uint32_t light_size, std::int32_t first) {
    Buffer out;
    out.Zeros(static_cast<std::size_t>(first) + lights.size() * light_size);
    out.PutAt<std::uint32_t>(0, 2);
    out.PutAt<std::uint32_t>(kBtlCountAt, static_cast<std::uint32_t>(lights.size()));
    out.PutAt<std::int32_t>(kBtlFirstAt, first);
    out.PutAt<std::uint32_t>(kBtlSizeAt, light_size);
    // Lights shorter than 152 bytes overlap; the file still ends after the last one's 152.
    if (light_size < 152 && !lights.empty()) {
        // With a light_size of 100 and three lights, the last starts at first + 200 and needs
        // bytes up to first + 352. The table alone ends at first + 300, so 52 more are added.
        out.Zeros(152 - light_size);
    }
    for (std::size_t i = 0; i < lights.size(); ++i) {
        const BtlLight& l = lights[i];
        const std::size_t b = static_cast<std::size_t>(first) + i * light_size;
        out.PutAt<std::uint8_t>(b + 89, l.r);
        out.PutAt<std::uint8_t>(b + 90, l.g);
        out.PutAt<std::uint8_t>(b + 91, l.b);
        out.PutAt<float>(b + 92, l.intensity);
        out.PutAt<float>(b + 104, l.must_be_zero);
        for (int k = 0; k < 3; ++k) {
            out.PutAt<float>(b + 116 + 4 * k, l.position[k]);
        }
        out.PutAt<float>(b + 148, l.radius);
    }
    return out.Take();
}

// Turns a 16 x 16 x 16 table of 3-byte colours into the 4-byte texels of a picture 16 wide and 256
// high, in the same tiled Z-order as TileBlocks. table must hold 12288 bytes, since every one of
// the 4096 entries is read.
Bytes GradingTexels(const Bytes& table) {
    Bytes texels(16384);
    for (int j = 0; j < 32; ++j) {
        for (int run = 0; run < 2; ++run) {
            for (int k = 0; k < 64; ++k) {
                int column = 8 * run, row = 8 * j;
                for (int bit = 0; bit < 3; ++bit) {
                    column += ((k >> (2 * bit)) & 1) << bit;
                    row += ((k >> (2 * bit + 1)) & 1) << bit;
                }
                // The texel index runs in output order, while column and row find the source. For
                // j = 1, run = 1, k = 3 the output texel is 128 + 64 + 3 = 195, and it reads
                // column 9, row 9, which is table entry 9 + 16 * 9 = 153.
                std::uint8_t* texel = &texels[4 * (j * 128 + run * 64 + k)];
                std::memcpy(texel, &table[3 * (column + 16 * row)], 3);
                texel[3] = 255;
            }
        }
    }
    return texels;
}

TpfTexture GradingTexture(std::string_view name, const Bytes& table) {
    return {Utf16(name), 28, 16, 256, GradingTexels(table)};
}

// Fills the table with red changing fastest, then green, then blue. Each channel also carries a
// second coordinate, so swapped axes show up: r = 1, g = 2, b = 3 with salt 0 gives 19, 33, 50.
// salt shifts only the first byte, wrapping at 256, and makes tables that can be told apart.
Bytes SampleGradeTable(int salt) {
    Bytes table(12288);
    for (int b = 0; b < 16; ++b) {
        for (int g = 0; g < 16; ++g) {
            for (int r = 0; r < 16; ++r) {
                std::uint8_t* e = &table[3 * (r + 16 * g + 256 * b)];
                e[0] = static_cast<std::uint8_t>(r * 16 + b + salt);
                e[1] = static_cast<std::uint8_t>(g * 16 + r);
                e[2] = static_cast<std::uint8_t>(b * 16 + g);
            }
        }
    }
    return table;
}


// Stores texts by slot and ids as runs of consecutive numbers. Ids 5, 6, 7 and 10 give the groups
// {0, 5, 7} and {3, 10, 10}, where the first number is the slot of the group's first text. This
// relies on the map handing out ids in ascending order.
Bytes Fmg(const std::map<std::uint32_t, std::optional<std::u16string>>& texts) {
    struct Group {
        std::int32_t index, first, last;
    };
    std::vector<Group> groups;
    std::int32_t slot = 0;
    for (const auto& [id, text] : texts) {
        const auto signed_id = static_cast<std::int32_t>(id);
        if (groups.empty() || groups.back().last + 1 != signed_id) {
            groups.push_back({slot, signed_id, signed_id});
        } else {
            groups.back().last = signed_id;
        }
        ++slot;
    }
    Buffer b;
    b.Zeros(kFmgGroupsAt);
    b.PutAt<std::uint32_t>(kFmgGroupCountAt, static_cast<std::uint32_t>(groups.size()));
    for (const Group& g : groups) {
        b.Put(g.index);
        b.Put(g.first);
        b.Put(g.last);
        b.Put<std::int32_t>(0);
    }
    b.PutAt<std::uint64_t>(kFmgTableAt, b.size());
    const std::size_t table = b.size();
    b.Zeros(8 * texts.size());
    std::size_t i = 0;
    for (const auto& entry : texts) {
        // A missing text still uses up its slot, with offset 0, so the slots of later ids stay
        // right. An empty string is different: it gets a real offset to a lone terminator.
        if (entry.second) {
            b.PutAt<std::int64_t>(table + 8 * i, static_cast<std::int64_t>(b.PutUtf16(*entry.second)));
        }
        ++i;
    }
    b.AlignTo(4);
    return b.Take();
}

// Unlike Bhf4, this keeps the file data in the same buffer behind the entry table, and it writes
// ids but no names. An entry needs at least 32 bytes to hold the id at byte 28.
Bytes Bnd4(const std::vector<Bnd4File>& files, std::size_t entry_size) {
    Buffer b;
    b.PutText("BND4");
    b.Zeros(kBnd4EntriesAt - 4);
    b.PutAt<std::uint32_t>(kBnd4CountAt, static_cast<std::uint32_t>(files.size()));
    b.PutAt<std::uint64_t>(kBnd4EntrySizeAt, entry_size);
    b.Zeros(entry_size * files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Must come before the offset is recorded below, or the entry would point at the padding
        // and not at the data.
        b.AlignTo(16);
        const std::size_t entry = kBnd4EntriesAt + i * entry_size;
        b.PutAt<std::int64_t>(entry + 8, static_cast<std::int64_t>(files[i].data.size()));
        b.PutAt<std::uint32_t>(entry + 24, static_cast<std::uint32_t>(b.size()));
        b.PutAt<std::int32_t>(entry + 28, files[i].id);
        b.PutBytes(files[i].data.data(), files[i].data.size());
    }
    return b.Take();
}

namespace {

// Packs values highest bit first into bytes, the opposite of SetBits. Unused low bits of the last
// byte stay zero. Take moves the bytes out but leaves the bit count, so an instance serves for one
// stream only.
class BitWriter {
public:
    void Bits(std::uint32_t value, int count) {
        // Only the lowest count bits are written. A negative number cast to unsigned therefore
        // comes out in two's complement, provided SignedBits chose the width.
        for (int i = count - 1; i >= 0; --i) {
            if (bit_ % 8 == 0) {
                bytes_.push_back(0);
            }
            if ((value >> i) & 1u) {
                bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bit_ % 8));
            }
            ++bit_;
        }
    }
    Bytes Take() { return std::move(bytes_); }

private:
    Bytes bytes_;
    std::size_t bit_ = 0;
};

// Bits that hold every value as a signed number, at least `least`.
int SignedBits(std::initializer_list<std::int32_t> values, int least) {
    int bits = least;
    for (const std::int32_t v : values) {
        while (v < -(std::int64_t{1} << (bits - 1)) || v >= (std::int64_t{1} << (bits - 1))) {
            ++bits;
        }
    }
    return bits;
}

} // namespace

// Encodes drawing steps as an SWF shape, a bit stream without byte alignment between records. Each
// record starts with a type bit, 0 for a style change and 1 for an edge, and coordinates use the
// smallest width that holds them. With end false the closing record is left out, so the shape is
// unterminated.
Bytes Shape(const std::vector<ShapeOp>& ops, bool end) {
    BitWriter w;
    w.Bits(0x10, 8);  // fill-style index 1 bit, line-style index 0 bits
    for (const ShapeOp& op : ops) {
        switch (op.kind) {
        case ShapeOp::Move: {
            const int m = SignedBits({op.x, op.y}, 1);
            w.Bits(0, 1);
            w.Bits(0x01 | 0x02, 5);  // move to, fill style 0
            w.Bits(static_cast<std::uint32_t>(m), 5);
            w.Bits(static_cast<std::uint32_t>(op.x), m);
            w.Bits(static_cast<std::uint32_t>(op.y), m);
            // The single bit is a fill-style index; its width was fixed by the first byte of the
            // shape.
            w.Bits(1, 1);
            break;
        }
        case ShapeOp::Styles:  // a style change without move to
            w.Bits(0, 1);
            w.Bits(0x04, 5);
            w.Bits(1, 1);
            break;
        case ShapeOp::Line: {
            const int n = SignedBits({op.x, op.y}, 2);
            w.Bits(1, 1);
            w.Bits(1, 1);
            // The width is stored less 2 in four bits, which is why SignedBits gets a least of 2
            // here. Widths up to 17 fit, so a delta must lie between -65536 and 65535.
            w.Bits(static_cast<std::uint32_t>(n - 2), 4);
            if (op.x != 0 && op.y != 0) {
                w.Bits(1, 1);
                w.Bits(static_cast<std::uint32_t>(op.x), n);
                w.Bits(static_cast<std::uint32_t>(op.y), n);
            } else {
                // A straight line along one axis stores one delta and a bit saying which axis. For
                // (300, 0) the width is 10, and the record takes 18 bits. A line of zero length
                // counts as vertical.
                w.Bits(0, 1);
                w.Bits(op.x == 0 ? 1 : 0, 1);
                w.Bits(static_cast<std::uint32_t>(op.x == 0 ? op.y : op.x), n);
            }
            break;
        }
        case ShapeOp::Curve: {
            const int n = SignedBits({op.x, op.y, op.cx, op.cy}, 2);
            w.Bits(1, 1);
            w.Bits(0, 1);
            w.Bits(static_cast<std::uint32_t>(n - 2), 4);
            for (const std::int32_t v : {op.x, op.y, op.cx, op.cy}) {
                w.Bits(static_cast<std::uint32_t>(v), n);
            }
            break;
        }
        }
    }
    if (end) {
        // A style change with no flags set marks the end of the shape. The style records above
        // always set a flag, so they cannot be mistaken for it.
        w.Bits(0, 6);
    }
    return w.Take();
}

// Writes the body of an SWF font tag, without the tag header that GfxMovie adds. Codes and
// advances follow the shapes in the same glyph order, so index i means the same glyph in each
// table. The name length is one byte, so names must stay within 255 characters.
Bytes DefineFont3(const GfxFont& font) {
    const bool wide = (font.flags & 0x08) != 0;
    const std::size_t n = font.glyphs.size();
    Buffer b;
    b.Put<std::uint16_t>(1);
    b.Put<std::uint8_t>(font.flags);
    b.Put<std::uint8_t>(1);
    b.Put<std::uint8_t>(static_cast<std::uint8_t>(font.name.size()));
    b.PutText(font.name);
    b.Put<std::uint16_t>(static_cast<std::uint16_t>(n));
    const std::size_t table = b.size();
    // Holds one more offset than there are glyphs; the extra one marks the end of the shapes,
    // where the code table begins. Offsets count from the start of this table, so with two glyphs
    // the first is 6 in narrow form and 12 in wide form. Narrow offsets cannot go beyond 65535.
    b.Zeros((n + 1) * (wide ? 4 : 2));
    auto set = [&](std::size_t i, std::size_t offset) {
        if (wide) {
            b.PutAt<std::uint32_t>(table + 4 * i, static_cast<std::uint32_t>(offset));
        } else {
            b.PutAt<std::uint16_t>(table + 2 * i, static_cast<std::uint16_t>(offset));
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        set(i, b.size() - table);
        b.PutBytes(font.glyphs[i].shape.data(), font.glyphs[i].shape.size());
    }
    set(n, b.size() - table);
    for (const GfxGlyph& g : font.glyphs) {
        b.Put(g.code);
    }
    b.Put(font.ascent);
    b.Put(font.descent);
    b.Put(font.leading);
    for (const GfxGlyph& g : font.glyphs) {
        b.Put(g.advance);
    }
    b.Put<std::uint16_t>(0);  // kerning count
    return b.Take();
}

// Wraps the tags in a movie header. Tags are written as given and no end tag is added, so a caller
// who wants one must pass it. rect_bits sets the width of the frame rectangle and with it where
// the tags begin.
Bytes GfxMovie(const std::vector<GfxTag>& tags, int rect_bits) {
    Buffer b;
    b.PutText("GFX");
    b.Put<std::uint8_t>(10);
    b.Put<std::uint32_t>(0);
    BitWriter rect;
    rect.Bits(static_cast<std::uint32_t>(rect_bits), 5);
    for (int i = 0; i < 4; ++i) {
        // The four values are x from 0 to 100 and y from 0 to 100. With rect_bits 8 the rectangle
        // takes 5 + 32 = 37 bits, padded to 5 bytes; 100 needs 8 bits to read back as a positive
        // signed number.
        rect.Bits(i == 1 || i == 3 ? 100 : 0, rect_bits);
    }
    const Bytes r = rect.Take();
    b.PutBytes(r.data(), r.size());
    // The frame rate is 8.8 fixed point, so 30 sits in the high byte.
    b.Put<std::uint16_t>(30 << 8);
    b.Put<std::uint16_t>(1);
    for (const GfxTag& tag : tags) {
        // The low six bits hold the length, and 63 is reserved to announce a 32-bit length. A body
        // of 62 bytes is thus the longest short form; code 9 with 3 bytes gives 9 << 6 | 3 = 579.
        if (tag.body.size() < 63) {
            b.Put<std::uint16_t>(static_cast<std::uint16_t>(tag.code << 6 | tag.body.size()));
        } else {
            b.Put<std::uint16_t>(static_cast<std::uint16_t>(tag.code << 6 | 63));
            b.Put<std::uint32_t>(static_cast<std::uint32_t>(tag.body.size()));
        }
        b.PutBytes(tag.body.data(), tag.body.size());
    }
    // The total includes the header, so it can be filled in only after the last tag.
    b.PutAt<std::uint32_t>(4, static_cast<std::uint32_t>(b.size()));
    return b.Take();
}

Bytes PackedIcons(std::uint16_t width, std::uint16_t height, std::uint16_t count, const Bytes& pixels) {
    Buffer b;
    b.PutText("QMIC");
    // Put takes its width from the argument type, so these fields are two bytes because the
    // parameters are. Changing a parameter type would change the file layout. No stream length is
    // stored; the compressed pixels run to the end of the file.
    b.Put(width);
    b.Put(height);
    b.Put(count);
    const Bytes stream = Zlib(pixels, 9);
    b.PutBytes(stream.data(), stream.size());
    return b.Take();
}

Bytes PackedAtlas(std::uint16_t width, std::uint16_t height,
                  const std::vector<std::array<std::uint16_t, 4>>& rects, const Bytes& pixels) {
    Buffer b;
    b.PutText("QMCA");
    b.Put(width);
    b.Put(height);
    // The cast is needed: size() passed directly would write a field of the width of size_t.
    b.Put(static_cast<std::uint16_t>(rects.size()));
    for (const auto& r : rects) {
        for (const std::uint16_t v : r) {
            b.Put(v);
        }
    }
    const Bytes stream = Zlib(pixels, 9);
    b.PutBytes(stream.data(), stream.size());
    return b.Take();
}

// Reserves all fixed-size tables first, then appends strings, index lists and layouts, and last
// the vertex and index data. String and list offsets count from the start of the file, but vertex
// and index offsets count from data. Each mesh gets its own vertex buffer and layout, both found
// by the mesh's number.
Bytes Flver(const FlverModel& model) {
    const std::size_t materials = model.materials.size();
    const std::size_t meshes = model.meshes.size();
    std::size_t sets = 0, textures = 0;
    for (const auto& m : model.meshes) {
        sets += m.sets.size();
    }
    for (const auto& m : model.materials) {
        textures += m.textures.size();
    }
    const std::size_t material_table = 128;
    const std::size_t mesh_table = material_table + 32 * materials;
    const std::size_t set_table = mesh_table + 48 * meshes;
    const std::size_t buffer_table = set_table + 32 * sets;
    const std::size_t layout_table = buffer_table + 32 * meshes;
    const std::size_t texture_table = layout_table + 16 * meshes;
    Buffer b;
    b.PutText(std::string_view("FLVER\0L\0", 8));
    // Reserves the header and all tables in one go, less the 8 bytes just written, so every record
    // position computed above exists before it is patched.
    b.Zeros(texture_table + 32 * textures - 8);
    b.PutAt<std::uint32_t>(8, model.version);
    b.PutAt<std::int32_t>(24, static_cast<std::int32_t>(materials));
    // The stated mesh count can be overridden to disagree with the meshes present. The tables and
    // the counts of buffers and layouts still follow the real number.
    b.PutAt<std::int32_t>(32, model.mesh_count.value_or(static_cast<std::int32_t>(meshes)));
    b.PutAt<std::int32_t>(36, static_cast<std::int32_t>(meshes));
    b.PutAt<std::uint8_t>(72, 16);
    b.PutAt<std::int32_t>(80, static_cast<std::int32_t>(sets));
    b.PutAt<std::int32_t>(84, static_cast<std::int32_t>(meshes));

    std::size_t texture = 0;
    for (std::size_t i = 0; i < materials; ++i) {
        const auto& m = model.materials[i];
        const std::size_t record = material_table + 32 * i;
        b.PutAt<std::uint32_t>(record + 4, static_cast<std::uint32_t>(b.PutUtf16(m.shader)));
        b.PutAt<std::int32_t>(record + 8, static_cast<std::int32_t>(m.textures.size()));
        b.PutAt<std::int32_t>(record + 12, static_cast<std::int32_t>(texture));
        for (const auto& t : m.textures) {
            const std::size_t at = texture_table + 32 * texture++;
            b.PutAt<std::uint32_t>(at, static_cast<std::uint32_t>(b.PutUtf16(t.path)));
            b.PutAt<std::uint32_t>(at + 4, static_cast<std::uint32_t>(b.PutUtf16(t.type)));
        }
    }
    std::size_t set = 0;
    std::vector<std::size_t> first_set;
    for (std::size_t i = 0; i < meshes; ++i) {
        const auto& m = model.meshes[i];
        const std::size_t record = mesh_table + 48 * i;
        // The strings before this consist of 2-byte units and may end between 4-byte boundaries,
        // while the lists that follow hold 32-bit values.
        b.AlignTo(4);
        b.PutAt<std::int32_t>(record + 4, m.material);
        b.PutAt<std::int32_t>(record + 32, static_cast<std::int32_t>(m.sets.size()));
        b.PutAt<std::uint32_t>(record + 36, static_cast<std::uint32_t>(b.size()));
        // Face sets are numbered through all meshes, so a mesh's first number is kept for the
        // second pass. If mesh 0 has two sets, mesh 1 starts at 2, and its records are found at
        // set_table + 32 * (2 + k).
        first_set.push_back(set);
        for (std::size_t k = 0; k < m.sets.size(); ++k) {
            b.Put<std::int32_t>(static_cast<std::int32_t>(set++));
        }
        b.PutAt<std::int32_t>(record + 40, 1);
        b.PutAt<std::uint32_t>(record + 44, static_cast<std::uint32_t>(b.Put<std::int32_t>(static_cast<std::int32_t>(i))));
        // The layout: position, then the texture coordinates.
        std::vector<std::array<std::uint32_t, 3>> members = {{0, 2, 0}};
        // Each member is a byte offset in the vertex, a type and a usage. The offsets here, the
        // vertex size below and the loop that writes the vertices describe the same bytes and have
        // to change together.
        if (m.uv_type == 1) {
            members.push_back({12, 1, 5});
            members.push_back({20, 1, 5});
        } else if (m.uv_type == 21 || m.uv_type == 22) {
            members.push_back({12, m.uv_type, 5});
        }
        const std::size_t layout = layout_table + 16 * i;
        b.PutAt<std::int32_t>(layout, static_cast<std::int32_t>(members.size()));
        b.PutAt<std::uint32_t>(layout + 12, static_cast<std::uint32_t>(b.size()));
        for (const auto& member : members) {
            b.Put<std::uint32_t>(0);
            b.Put<std::int32_t>(static_cast<std::int32_t>(member[0]));
            b.Put<std::uint32_t>(member[1]);
            b.Put<std::uint32_t>(member[2]);
            b.Put<std::uint32_t>(0);
        }
    }
    b.AlignTo(16);
    const std::size_t data = b.size();
    b.PutAt<std::uint32_t>(12, static_cast<std::uint32_t>(data));
    for (std::size_t i = 0; i < meshes; ++i) {
        const auto& m = model.meshes[i];
        // Position takes 12 bytes; type 1 adds four floats for 28, type 21 two shorts for 16, and
        // type 22 four shorts for 20. Any other type writes positions only.
        const std::uint32_t size = m.uv_type == 1 ? 28 : m.uv_type == 21 ? 16 : m.uv_type == 22 ? 20 : 12;
        const std::size_t buffer = buffer_table + 32 * i;
        b.PutAt<std::int32_t>(buffer + 4, static_cast<std::int32_t>(i));
        b.PutAt<std::int32_t>(buffer + 8, static_cast<std::int32_t>(size));
        b.PutAt<std::uint32_t>(buffer + 12, static_cast<std::uint32_t>(m.positions.size()));
        b.PutAt<std::uint32_t>(buffer + 28, static_cast<std::uint32_t>(b.size() - data));
        for (std::size_t v = 0; v < m.positions.size(); ++v) {
            for (const float f : m.positions[v]) {
                b.Put<float>(f);
            }
            // A mesh with fewer texture coordinates than positions gets zeros for the rest, so the
            // vertex size stays uniform.
            const std::array<float, 4> uv = v < m.uvs.size() ? m.uvs[v] : std::array<float, 4>{};
            if (m.uv_type == 1) {
                for (const float f : uv) {
                    b.Put<float>(f);
                }
            } else if (m.uv_type == 21 || m.uv_type == 22) {
                for (int k = 0; k < (m.uv_type == 21 ? 2 : 4); ++k) {
                    // The fraction is cut off and no scale is applied, so the caller passes values
                    // already in the stored units, within the range of a 16-bit integer.
                    b.Put<std::int16_t>(static_cast<std::int16_t>(uv[k]));
                }
            }
        }
        for (std::size_t k = 0; k < m.sets.size(); ++k) {
            const auto& fs = m.sets[k];
            const std::size_t record = set_table + 32 * (first_set[i] + k);
            b.AlignTo(4);
            b.PutAt<std::uint32_t>(record, fs.flags);
            b.PutAt<std::uint8_t>(record + 4, fs.strip ? 1 : 0);
            b.PutAt<std::uint32_t>(record + 8, static_cast<std::uint32_t>(fs.indices.size()));
            b.PutAt<std::uint32_t>(record + 12, static_cast<std::uint32_t>(b.size() - data));
            b.PutAt<std::int32_t>(record + 24, fs.index_bits);
            for (const std::uint32_t index : fs.indices) {
                // index_bits is stored as given, but every value other than 32 writes 16-bit
                // indices, which keep only the low half of a larger index.
                if (fs.index_bits == 32) {
                    b.Put<std::uint32_t>(index);
                } else {
                    b.Put<std::uint16_t>(static_cast<std::uint16_t>(index));
                }
            }
        }
    }
    return b.Take();
}

// Builds a data section of zeroed objects and keeps their pointers in separate lists: local pairs
// say that the field at one offset points to another, and virtuals tie an object to its class
// name. The lists are appended last, because they can be written only when all objects are placed.
Bytes Havok(const std::vector<HavokMesh>& meshes, const std::vector<HavokBody>& bodies) {
    Buffer b;
    b.PutBytes("\x57\xE0\xE0\x57\x10\xC0\xC0\x10", 8);
    b.Zeros(256 - 8);
    b.PutAt<std::int16_t>(62, 0);
    const std::size_t names = b.size();
    b.PutAt<std::uint32_t>(84, static_cast<std::uint32_t>(names));
    b.PutText(std::string_view("hknpCompressedMeshShapeData\0hknpPhysicsSystemData\0", 50));
    // Offsets into the name text: the first name is 27 characters plus its zero byte, so the
    // second starts at 28. Renaming a class means updating both this number and the length 50
    // above.
    const std::uint32_t mesh_name = 0, system_name = 28;
    b.AlignTo(16);
    const std::size_t d = b.size();
    b.PutAt<std::uint32_t>(212, static_cast<std::uint32_t>(d));
    std::vector<std::array<std::int32_t, 2>> local;
    std::vector<std::array<std::int32_t, 3>> virtuals;
    // Gives the current position relative to the data section, which is what the pointer lists
    // hold. Calls to PutAt use positions in the whole file, so d is added back there.
    const auto here = [&] { return static_cast<std::int32_t>(b.size() - d); };
    std::vector<std::int32_t> mesh_at;
    for (const HavokMesh& m : meshes) {
        const std::int32_t object = here();
        mesh_at.push_back(object);
        virtuals.push_back({object, 2, static_cast<std::int32_t>(mesh_name)});
        b.Zeros(160);
        const std::size_t o = d + static_cast<std::size_t>(object);
        for (int k = 0; k < 3; ++k) {
            b.PutAt<float>(o + 32 + 4 * k, 0.0f);
            b.PutAt<float>(o + 48 + 4 * k, 1.0f);
        }
        // Points the array field at the current end of the buffer, so it must be called directly
        // before the elements are appended. For the first mesh at object 0, array(80, 1) records
        // the pair {80, 160}, as the object itself takes 160 bytes.
        const auto array = [&](std::size_t field, std::uint32_t count) {
            local.push_back({object + static_cast<std::int32_t>(field), here()});
            b.PutAt<std::uint32_t>(o + field + 8, count);
        };
        array(80, 1);
        const std::size_t e = b.size();
        b.Zeros(96);
        for (int k = 0; k < 3; ++k) {
            b.PutAt<float>(e + 60 + 4 * k, 1.0f);
        }
        b.PutAt<std::uint32_t>(e + 80, static_cast<std::uint32_t>(m.primitives.size() & 0xFF));
        b.PutAt<std::uint8_t>(e + 88, static_cast<std::uint8_t>(m.vertices.size()));
        array(96, static_cast<std::uint32_t>(m.primitives.size()));
        for (const std::uint32_t p : m.primitives) {
            b.Put<std::uint32_t>(p);
        }
        array(128, static_cast<std::uint32_t>(m.vertices.size()));
        for (const auto& v : m.vertices) {
            // Packs a vertex into 11, 11 and 10 bits. The parts are not masked, so the first two
            // coordinates must stay below 2048 or they spill into the next one, and the third must
            // stay below 1024.
            b.Put<std::uint32_t>(static_cast<std::uint32_t>(v[0]) | static_cast<std::uint32_t>(v[1]) << 11 |
                                 static_cast<std::uint32_t>(v[2]) << 22);
        }
        b.AlignTo(16);
    }
    if (!bodies.empty()) {
        const std::int32_t system = here();
        virtuals.push_back({system, 2, static_cast<std::int32_t>(system_name)});
        b.Zeros(80);
        local.push_back({system + 64, here()});
        b.PutAt<std::uint32_t>(d + static_cast<std::size_t>(system) + 72, static_cast<std::uint32_t>(bodies.size()));
        const std::int32_t array = here();
        b.Zeros(96 * bodies.size());
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            const std::int32_t body = array + static_cast<std::int32_t>(96 * i);
            for (int k = 0; k < 3; ++k) {
                b.PutAt<float>(d + static_cast<std::size_t>(body) + 48 + 4 * k, bodies[i].position[k]);
            }
            for (int k = 0; k < 4; ++k) {
                b.PutAt<float>(d + static_cast<std::size_t>(body) + 64 + 4 * k, bodies[i].rotation[k]);
            }
        }
        // A second loop, because the bodies have to lie side by side as one array; a shape
        // appended between them would break the 96-byte spacing.
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            const std::int32_t shape = here();
            b.Zeros(104);
            local.push_back({array + static_cast<std::int32_t>(96 * i), shape});
            const std::size_t m = static_cast<std::size_t>(bodies[i].mesh);
            // A negative mesh number becomes huge in the unsigned cast, so it fails this test like
            // any number past the end. The body then has a shape whose mesh pointer is left unset.
            if (m < mesh_at.size()) {
                local.push_back({shape + 88, mesh_at[m]});
            }
        }
    }
    b.PutAt<std::uint32_t>(216, static_cast<std::uint32_t>(here()));
    for (const auto& f : local) {
        b.Put<std::int32_t>(f[0]);
        b.Put<std::int32_t>(f[1]);
    }
    // The same position is stored twice, so the list between the two offsets is empty and the
    // virtuals start right after the local pairs.
    b.PutAt<std::uint32_t>(220, static_cast<std::uint32_t>(here()));
    b.PutAt<std::uint32_t>(224, static_cast<std::uint32_t>(here()));
    for (const auto& f : virtuals) {
        b.Put<std::int32_t>(f[0]);
        b.Put<std::int32_t>(f[1]);
        b.Put<std::int32_t>(f[2]);
    }
    b.PutAt<std::uint32_t>(228, static_cast<std::uint32_t>(here()));
    return b.Take();
}

} // namespace ArtWriter

// ---- a sample game folder of two maps ----

namespace ArtWriter {
namespace {

// A flat plate of `cells` x `cells` squares of `step` units at height y,
// with texture coordinates of one repeat per square.
FlverModel::Mesh Plate(int cells, float step, float y, std::int32_t material) {
    FlverModel::Mesh mesh;
    mesh.material = material;
    mesh.uv_type = 1;
    for (int j = 0; j <= cells; ++j) {
        for (int i = 0; i <= cells; ++i) {
            mesh.positions.push_back({static_cast<float>(i) * step, y, static_cast<float>(j) * step});
            mesh.uvs.push_back({static_cast<float>(i), static_cast<float>(j), 0.1f * i, 0.1f * j});
        }
    }
    FlverModel::FaceSet set;
    set.index_bits = 32;
    const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(j * (cells + 1) + i); };
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            // Both triangles share the diagonal from (i, j) to (i + 1, j + 1) and turn the same
            // way. The first square of a 4-cell plate gives 0, 1, 6 and 0, 6, 5.
            set.indices.insert(set.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            set.indices.insert(set.indices.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    }
    mesh.sets.push_back(std::move(set));
    return mesh;
}

Bytes PlateModel(int cells, float step, float y, std::vector<FlverModel::Texture> textures) {
    FlverModel model;
    model.materials = {{"M_Rock", std::move(textures)}};
    model.meshes = {Plate(cells, step, y, 0)};
    return Flver(model);
}

// A collision archive pair holding these files: header entries named by the
// given names, data their bytes one after another.
void CollisionArchive(std::map<std::string, Bytes>& files, const std::string& stem,
                      const std::vector<std::pair<std::string, Bytes>>& entries, const char* suffix) {
    std::vector<Bhf4Entry> header;
    Bytes data;
    for (const auto& [name, bytes] : entries) {
        // The offset is the data size before the append below; swapping the two steps would make
        // each entry point past its own bytes.
        header.push_back({name, static_cast<std::uint32_t>(data.size()), bytes.size()});
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    files[stem + ".hkxbhd" + suffix] = Bhf4(header);
    files[stem + ".hkxbdt" + suffix] = data;
}

// Makes one square of collision at height 0 from the origin to size. As a z coordinate, size has
// only the 10 bits that Havok gives it, so it must stay below 1024.
Bytes FloorQuad(std::uint16_t size) {
    return Dcx(Havok({{{{0, 0, 0}, {size, 0, 0}, {size, 0, size}, {0, 0, size}}, {0x03020100u}}}, {}));
}

TpfTexture SolidTexture(std::string_view name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // Each block is the same colour, so the position passed to the callback does not matter.
    // Choose channels whose lowest bit equals the highest, as SolidBc7 keeps only those exactly.
    return TiledTexture(name, 98, 8, 8, [&](int, int) { return SolidBc7(r, g, b); });
}

void TextureArchive(std::map<std::string, Bytes>& files, const std::string& stem,
                    const std::vector<std::pair<std::string, TpfTexture>>& textures) {
    std::vector<Bhf4Entry> header;
    Bytes data;
    for (const auto& [name, texture] : textures) {
        // Each texture is packed and compressed on its own, so the size in the entry is the
        // compressed size. The entry name and the texture's own name are separate and may differ.
        const Bytes packed = Dcx(Tpf({texture}));
        header.push_back({name, static_cast<std::uint32_t>(data.size()), packed.size()});
        data.insert(data.end(), packed.begin(), packed.end());
    }
    files[stem + ".tpfbhd"] = Bhf4(header);
    files[stem + ".tpfbdt"] = data;
}

} // namespace

// Returns the files by path. Map A spans 0 to 40 in x and z by its points and map B spans 100 to
// 140 in x, so pieces can be placed clearly inside one or the other. The options add cases without
// changing the rest of the files.
std::map<std::string, Bytes> SampleMapFiles(const SampleOptions& options) {
    std::map<std::string, Bytes> files;
    // Map A: two plates of rock, a raised plate of moss, floors of districts 11, 10 and 20.
    Msb a;
    a.models = {"m001000", "m002000", "h001000", "h002000"};
    a.parts = {
        {"m001000_0000", 0, {0, 0, 0}},
        {"m001000_0001", 0, {20, 0, 20}},
        {"m002000_0000", 1, options.roof ? Vec3{5, 6, 5} : Vec3{10, 2, 30}},
        {"h001000_0000", 2, {0, 0, 0}, {}, {1, 1, 1}, 11},
        {"h001000_0001", 2, {40, 0, 0}, {}, {1, 1, 1}, 11},
        {"h002000_0000", 3, {0, 0, 40}, {}, {1, 1, 1}, 10},
        {"h002000_0001", 3, {20, 0, 40}, {}, {1, 1, 1}, 20},
    };
    for (std::size_t k = 0; k < options.extra_models; ++k) {
        // Gives m100000, m101000 and so on, six digits up to k = 899. No model file is written for
        // these, so each extra part refers to a model that the folder does not contain.
        a.models.push_back("m" + std::to_string(100000 + k * 1000));
        a.parts.push_back({a.models.back() + "_0000", static_cast<std::int32_t>(a.models.size() - 1), {5, 0, 5}});
    }
    a.points = {{0, 0, 0}, {40, 0, 0}, {0, 0, 40}, {40, 0, 40}};
    files["map/MapStudio/m24_01_00_00.msb.dcx"] = Dcx(WriteMsb(a));
    files["map/m24_01_00_00/m24_01_00_00_001000.flver.dcx"] =
        Dcx(PlateModel(4, 2.0f, 0.0f, {{"N:\\map\\tex\\rock_a.dds", "g_DiffuseTexture"},
                                        {"N:\\map\\tex\\rock_lm.dds", "g_DOLTexture1"}}));
    files["map/m24_01_00_00/m24_01_00_00_002000.flver.dcx"] =
        Dcx(PlateModel(3, 3.0f, 0.0f, {{"x/moss_b.dds", "g_DiffuseTexture"}}));
    CollisionArchive(files, "map/m24_01_00_00/h24_01_00_00",
                     {{"N:\\map\\h001000.hkx.dcx", FloorQuad(40)}, {"h24_01_00_00_002000.hkx.dcx", FloorQuad(20)}},
                     "");
    // The patch pair uses the same stem and repeats only one entry, with a floor of 20 instead of
    // 40, so the floor's size tells which archive was read.
    if (options.patch) {
        CollisionArchive(files, "map/m24_01_00_00/h24_01_00_00", {{"N:\\map\\h001000.hkx.dcx", FloorQuad(20)}},
                         ".patch");
    }
    files["map/m24_01_00_00/m24_01_00_00_0000.btl.dcx"] = Dcx(Btl({{255, 176, 96, 3.0f, 0, {10, 1, 10}, 6.0f}}));
    files["map/m24/m24_cgrading.tpf.dcx"] = Dcx(Tpf({GradingTexture("m24_01_CGrading0001", SampleGradeTable())}));
    if (options.textures) {
        TextureArchive(files, "map/m24/m24_0003", {{"rock_a.tpf.dcx", SolidTexture("rock_a", 161, 96, 48)}});
        // rock_a appears in both archives with different colours, so the colour of the result
        // shows which one it came from. The atlas and moss entries have names that differ from the
        // texture names inside them.
        TextureArchive(files, "map/m24/m24_01_0000",
                       {{"rock_a.tpf.dcx", SolidTexture("rock_a", 20, 201, 20)},
                        {"rock_lm_atlas000.tpf.dcx", SolidTexture("rock_lm", 129, 129, 129)},
                        {"moss_b_l.tpf.dcx", SolidTexture("moss_b", 40, 131, 60)}});
    }
    // Map B, east of A: one plate; a stray piece of it lies over A, outside B's area.
    Msb b;
    b.models = {"m003000", "h003000"};
    b.parts = {{"m003000_0000", 0, {110, 0, 10}}, {"h003000_0000", 1, {100, 0, 0}, {}, {1, 1, 1}, 12}};
    if (options.stray_piece) {
        // At (2, 5, 2) this lies within map A's points and far from map B's, though map B lists
        // it.
        b.parts.push_back({"m003000_0001", 0, {2, 5, 2}});
    }
    b.points = {{100, 0, 0}, {140, 0, 0}, {100, 0, 40}, {140, 0, 40}};
    files["map/MapStudio/m24_02_00_00.msb.dcx"] = Dcx(WriteMsb(b));
    files["map/m24_02_00_00/m24_02_00_00_003000.flver.dcx"] = Dcx(PlateModel(4, 2.0f, 0.0f, {}));
    CollisionArchive(files, "map/m24_02_00_00/h24_02_00_00", {{"h003000.hkx", FloorQuad(40)}}, "");
    return files;
}

// Renames only the paths of the sample and leaves out map B. The bytes are copied unchanged, so
// names inside archives and textures still say m24 or h24. name must have the same form as
// m24_01_00_00, because fixed prefixes are cut from it.
std::map<std::string, Bytes> SampleMapFilesAs(const std::string& name, const SampleOptions& options) {
    // Applied in this order, from the most specific to the broadest. For m30_05_00_00,
    // map/m24/m24_01_0000.tpfbhd first gets m30_05_ in its file name and then map/m30/ as its
    // folder. With the last rule first, /m24_01_00_00 would turn into /m30_01_00_00 and the full
    // name would no longer match.
    const std::pair<std::string, std::string> renames[] = {
        {"m24_01_00_00", name},
        {"h24_01_00_00", "h" + name.substr(1)},
        {"map/m24/m24_01_", "map/m24/" + name.substr(0, 6) + "_"},
        {"map/m24/", "map/" + name.substr(0, 3) + "/"},
        {"/m24_", "/" + name.substr(0, 3) + "_"}};
    std::map<std::string, Bytes> files;
    for (const auto& [sample, bytes] : SampleMapFiles(options)) {
        if (sample.find("m24_02_00_00") != std::string::npos) {
            continue;
        }
        std::string file = sample;
        for (const auto& [from, to] : renames) {
            // Searching resumes behind the inserted text. If the new name contains the old one, as
            // when the sample's own name is passed, starting again at the same place would never
            // end.
            for (std::size_t at = file.find(from); at != std::string::npos; at = file.find(from, at + to.size())) {
                file.replace(at, from.size(), to);
            }
        }
        files[file] = bytes;
    }
    return files;
}

} // namespace ArtWriter
