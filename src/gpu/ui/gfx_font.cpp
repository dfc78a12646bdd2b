// The game's menu font: the vector glyphs of the first DefineFont3 record of
// a SWF-family movie (Scaleform "GFX") rebuilt as a TrueType font in memory.
// The SWF shape records are read as the SWF file format defines them; the
// tables written follow the TrueType / OpenType table layouts.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "gpu/ui/art_bytes.h"
#include "gpu/ui/coop_art.h"

namespace QmGameArt {
namespace {

using QmArtBytes::Holds;
using QmArtBytes::Load;
using Span = std::span<const std::uint8_t>;

constexpr std::uint16_t kDefineFont3 = 75;
constexpr int kMaxShapeRecords = 100000;
// A TrueType glyph numbers its points and contours in 16 bits.
constexpr std::size_t kMaxGlyphPoints = 0xFFFF;
constexpr std::size_t kMaxGlyphContours = 0x7FFF;
// Glyph 0 is the empty .notdef glyph, so 65534 converted glyphs at most.
constexpr std::size_t kMaxGlyphs = 0xFFFF - 1;
constexpr std::string_view kFamily = "Quillmoor Menu";
// A DefineFont3 em square is 1024 units (of 20 twips), and so is the
// written font's.
constexpr std::int64_t kUnitsPerEm = 1024;
// A renderer sizes a font by its line (ascender to descender): a line of
// less than a quarter of the em draws the glyphs at more than four times the
// size asked for, and a line of none divides by zero.
constexpr std::int64_t kShortestLine = kUnitsPerEm / 4;
constexpr std::uint32_t kUnixEpochIn1904 = 0x7C259DC0;

// Positions stay 64-bit while shapes are walked: a hostile shape may move
// the pen far outside any font's range without overflowing.
struct GlyphPoint {
    bool on_curve = true;
    std::int64_t x = 0;
    std::int64_t y = 0;
};
using Contour = std::vector<GlyphPoint>;

struct Glyph {
    std::vector<Contour> contours;
    std::int32_t advance = 0;
};

/// A growable big-endian byte buffer.
struct Bytes {
    std::vector<std::uint8_t> data;

    void U16(std::int64_t v) {
        data.push_back(static_cast<std::uint8_t>(v >> 8));
        data.push_back(static_cast<std::uint8_t>(v));
    }
    void U32(std::uint64_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            data.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    void Pad() {
        while (data.size() % 4 != 0) {
            data.push_back(0);
        }
    }
    std::size_t size() const { return data.size(); }
};

// Bits most significant first, as SWF shape records pack them.
class BitReader {
public:
    BitReader(Span bytes, std::size_t first_byte) : bytes_(bytes), bit_(std::uint64_t{first_byte} * 8) {}

    bool Bits(int count, std::uint32_t& value) {
        if (count == 0) {
            value = 0;
            return true;
        }
        if (bit_ + static_cast<std::uint64_t>(count) > std::uint64_t{bytes_.size()} * 8) {
            return false;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i, ++bit_) {
            v = (v << 1) | ((bytes_[bit_ / 8] >> (7 - bit_ % 8)) & 1u);
        }
        value = v;
        return true;
    }
    bool Signed(int count, std::int64_t& value) {
        std::uint32_t raw = 0;
        if (!Bits(count, raw)) {
            return false;
        }
        value = count > 0 && (raw >> (count - 1)) & 1u ? static_cast<std::int64_t>(raw) - (std::int64_t{1} << count)
                                                        : static_cast<std::int64_t>(raw);
        return true;
    }

private:
    Span bytes_;
    std::uint64_t bit_;
};

std::optional<std::vector<Contour>> GlyphContours(Span shape) {
    if (shape.empty()) {
        return std::nullopt;
    }
    const int fill_bits = shape[0] >> 4;
    const int line_bits = shape[0] & 15;
    BitReader in(shape, 1);
    std::int64_t pen_x = 0, pen_y = 0;
    Contour current;
    std::vector<Contour> contours;
    std::uint32_t u = 0;
    for (int record = 0; record < kMaxShapeRecords; ++record) {
        if (!in.Bits(1, u)) {
            return std::nullopt;
        }
        if (u == 0) {
            std::uint32_t flags = 0;
            if (!in.Bits(5, flags)) {
                return std::nullopt;
            }
            if (flags == 0) {
                break;
            }
            if (flags & 0x10) {  // new styles: never in a glyph
                return std::nullopt;
            }
            if (flags & 0x01) {  // move to
                std::uint32_t size = 0;
                if (!in.Bits(5, size) || !in.Signed(static_cast<int>(size), pen_x) ||
                    !in.Signed(static_cast<int>(size), pen_y)) {
                    return std::nullopt;
                }
                if (!current.empty()) {
                    contours.push_back(std::move(current));
                }
                current = {GlyphPoint{true, pen_x, pen_y}};
            }
            if (((flags & 0x02) && !in.Bits(fill_bits, u)) || ((flags & 0x04) && !in.Bits(fill_bits, u)) ||
                ((flags & 0x08) && !in.Bits(line_bits, u))) {
                return std::nullopt;
            }
            continue;
        }
        std::uint32_t straight = 0, k = 0;
        if (!in.Bits(1, straight) || !in.Bits(4, k)) {
            return std::nullopt;
        }
        const int n = static_cast<int>(k) + 2;
        if (current.empty()) {
            current.push_back({true, pen_x, pen_y});
        }
        if (straight) {
            std::uint32_t general = 0, vertical = 0;
            std::int64_t dx = 0, dy = 0;
            if (!in.Bits(1, general)) {
                return std::nullopt;
            }
            if (general) {
                if (!in.Signed(n, dx) || !in.Signed(n, dy)) {
                    return std::nullopt;
                }
            } else if (!in.Bits(1, vertical) || !in.Signed(n, vertical ? dy : dx)) {
                return std::nullopt;
            }
            pen_x += dx;
            pen_y += dy;
            current.push_back({true, pen_x, pen_y});
        } else {
            std::int64_t cx = 0, cy = 0, ax = 0, ay = 0;
            if (!in.Signed(n, cx) || !in.Signed(n, cy) || !in.Signed(n, ax) || !in.Signed(n, ay)) {
                return std::nullopt;
            }
            current.push_back({false, pen_x + cx, pen_y + cy});
            pen_x += cx + ax;
            pen_y += cy + ay;
            current.push_back({true, pen_x, pen_y});
        }
    }
    if (!current.empty()) {
        contours.push_back(std::move(current));
    }
    std::vector<Contour> kept;
    for (Contour& contour : contours) {
        if (contour.size() < 2) {
            continue;
        }
        if (contour.back().x == contour.front().x && contour.back().y == contour.front().y) {
            contour.pop_back();
        }
        if (contour.size() >= 3) {
            kept.push_back(std::move(contour));
        }
    }
    return kept;
}

// Twentieths to whole units, half away from zero.
std::int64_t FromTwips(std::int64_t v) {
    return v >= 0 ? (v + 10) / 20 : -((-v + 10) / 20);
}

struct Table {
    std::array<char, 4> tag;
    Bytes bytes;
};

std::uint32_t Checksum(const std::vector<std::uint8_t>& data) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t word = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            word = (word << 8) | (i + j < data.size() ? data[i + j] : 0u);
        }
        sum += word;
    }
    return sum;
}

void Utf16Be(Bytes& out, std::string_view ascii) {
    for (const char c : ascii) {
        out.data.push_back(0);
        out.data.push_back(static_cast<std::uint8_t>(c));
    }
}

struct Metrics {
    std::int16_t ascent = 0;
    std::int16_t descent = 0;
    std::int16_t leading = 0;
    bool bold = false;
};

struct CodePair {
    std::uint32_t code;
    std::uint32_t glyph;
};

std::vector<std::uint8_t> BuildFont(const std::vector<Glyph>& glyphs, std::vector<CodePair> pairs,
                                    const Metrics& metrics) {
    std::sort(pairs.begin(), pairs.end(),
              [](const CodePair& a, const CodePair& b) { return a.code != b.code ? a.code < b.code : a.glyph < b.glyph; });

    Bytes glyf;
    std::vector<std::uint32_t> loca;
    std::int64_t font_min_x = 0, font_min_y = 0, font_max_x = 0, font_max_y = 0;
    bool any_outline = false;
    std::size_t max_points = 0, max_contours = 0;
    std::int64_t advance_max = 0;
    for (const Glyph& glyph : glyphs) {
        loca.push_back(static_cast<std::uint32_t>(glyf.size()));
        advance_max = std::max<std::int64_t>(advance_max, glyph.advance);
        if (glyph.contours.empty()) {
            continue;
        }
        std::int64_t min_x = glyph.contours[0][0].x, max_x = min_x;
        std::int64_t min_y = glyph.contours[0][0].y, max_y = min_y;
        std::size_t points = 0;
        for (const Contour& contour : glyph.contours) {
            for (const GlyphPoint& p : contour) {
                min_x = std::min(min_x, p.x);
                max_x = std::max(max_x, p.x);
                min_y = std::min(min_y, p.y);
                max_y = std::max(max_y, p.y);
            }
            points += contour.size();
        }
        if (!any_outline) {
            font_min_x = min_x, font_min_y = min_y, font_max_x = max_x, font_max_y = max_y;
            any_outline = true;
        } else {
            font_min_x = std::min(font_min_x, min_x);
            font_min_y = std::min(font_min_y, min_y);
            font_max_x = std::max(font_max_x, max_x);
            font_max_y = std::max(font_max_y, max_y);
        }
        max_points = std::max(max_points, points);
        max_contours = std::max(max_contours, glyph.contours.size());

        glyf.U16(static_cast<std::int64_t>(glyph.contours.size()));
        glyf.U16(min_x);
        glyf.U16(min_y);
        glyf.U16(max_x);
        glyf.U16(max_y);
        std::int64_t running = 0;
        for (const Contour& contour : glyph.contours) {
            running += static_cast<std::int64_t>(contour.size());
            glyf.U16(running - 1);
        }
        glyf.U16(0);  // no instructions
        for (const Contour& contour : glyph.contours) {
            for (const GlyphPoint& p : contour) {
                glyf.data.push_back(p.on_curve ? 1 : 0);
            }
        }
        std::int64_t last = 0;
        for (const Contour& contour : glyph.contours) {
            for (const GlyphPoint& p : contour) {
                glyf.U16(p.x - last);
                last = p.x;
            }
        }
        last = 0;
        for (const Contour& contour : glyph.contours) {
            for (const GlyphPoint& p : contour) {
                glyf.U16(p.y - last);
                last = p.y;
            }
        }
        glyf.Pad();
    }
    loca.push_back(static_cast<std::uint32_t>(glyf.size()));
    const std::int64_t count = static_cast<std::int64_t>(glyphs.size());
    const std::int64_t ascender = metrics.ascent / 20;
    const std::int64_t descender = -(metrics.descent / 20);

    std::vector<Table> tables;
    auto add = [&](const char (&tag)[5]) -> Bytes& {
        tables.push_back({{tag[0], tag[1], tag[2], tag[3]}, {}});
        return tables.back().bytes;
    };
    {
        Bytes& t = add("head");
        t.U32(0x00010000);
        t.U32(0x00010000);
        t.U32(0);  // checkSumAdjustment
        t.U32(0x5F0F3CF5);
        t.U16(11);
        t.U16(kUnitsPerEm);
        // created and modified: 1 January 1970 in the format's 1904 epoch; a
        // lower value reads as a Unix time to font tools, which warn of it.
        for (int stamp = 0; stamp < 2; ++stamp) {
            t.U32(0);
            t.U32(kUnixEpochIn1904);
        }
        t.U16(font_min_x);
        t.U16(font_min_y);
        t.U16(font_max_x);
        t.U16(font_max_y);
        t.U16(metrics.bold ? 1 : 0);
        t.U16(8);
        t.U16(2);
        t.U16(1);  // 32-bit loca offsets
        t.U16(0);
    }
    {
        Bytes& t = add("hhea");
        t.U32(0x00010000);
        t.U16(ascender);
        t.U16(descender);
        t.U16(metrics.leading / 20);
        t.U16(advance_max);
        t.U16(0);
        t.U16(0);
        t.U16(0);
        t.U16(1);  // caretSlopeRise
        for (int i = 0; i < 7; ++i) {
            t.U16(0);  // caretSlopeRun, caretOffset, reserved x 4, metricDataFormat
        }
        t.U16(count);
    }
    {
        Bytes& t = add("maxp");
        t.U32(0x00010000);
        t.U16(count);
        t.U16(static_cast<std::int64_t>(max_points));
        t.U16(static_cast<std::int64_t>(max_contours));
        t.U16(0);
        t.U16(0);
        t.U16(2);  // maxZones
        for (int i = 0; i < 8; ++i) {
            t.U16(0);
        }
    }
    {
        Bytes& t = add("hmtx");
        for (const Glyph& glyph : glyphs) {
            t.U16(std::max<std::int32_t>(glyph.advance, 0));
            t.U16(0);
        }
    }
    {
        Bytes& t = add("loca");
        for (const std::uint32_t offset : loca) {
            t.U32(offset);
        }
    }
    tables.push_back({{'g', 'l', 'y', 'f'}, std::move(glyf)});
    {
        struct Group {
            std::uint32_t start, end, glyph;
        };
        std::vector<Group> groups;
        for (const CodePair& pair : pairs) {
            if (!groups.empty() && pair.code == groups.back().end) {
                continue;  // the lower glyph index keeps the code
            }
            if (!groups.empty() && pair.code == groups.back().end + 1 &&
                pair.glyph == groups.back().glyph + (pair.code - groups.back().start)) {
                groups.back().end = pair.code;
                continue;
            }
            groups.push_back({pair.code, pair.code, pair.glyph});
        }
        Bytes& t = add("cmap");
        t.U16(0);
        t.U16(1);
        t.U16(3);
        t.U16(10);
        t.U32(12);
        t.U16(12);
        t.U16(0);
        t.U32(16 + 12 * groups.size());
        t.U32(0);
        t.U32(groups.size());
        for (const Group& g : groups) {
            t.U32(g.start);
            t.U32(g.end);
            t.U32(g.glyph);
        }
    }
    {
        Bytes& t = add("post");
        t.U32(0x00030000);
        for (int i = 0; i < 7; ++i) {
            t.U32(0);
        }
    }
    {
        const std::array<std::pair<int, std::string_view>, 4> names{
            {{1, kFamily}, {2, "Regular"}, {4, kFamily}, {6, "QuillmoorMenu"}}};
        Bytes& t = add("name");
        t.U16(0);
        t.U16(4);
        t.U16(6 + 12 * 4);
        std::int64_t offset = 0;
        for (const auto& [id, text] : names) {
            t.U16(3);
            t.U16(1);
            t.U16(0x0409);
            t.U16(id);
            t.U16(static_cast<std::int64_t>(2 * text.size()));
            t.U16(offset);
            offset += static_cast<std::int64_t>(2 * text.size());
        }
        for (const auto& name : names) {
            Utf16Be(t, name.second);
        }
    }
    {
        Bytes& t = add("OS/2");
        t.U16(1);
        t.U16(500);
        t.U16(metrics.bold ? 700 : 400);
        t.U16(5);
        for (int i = 0; i < 12; ++i) {
            t.U16(0);  // fsType, sub- and superscript, strikeout, sFamilyClass
        }
        t.data.insert(t.data.end(), 10, 0);  // panose
        for (int i = 0; i < 5; ++i) {
            t.U32(0);  // Unicode ranges, vendor id
        }
        t.U16(0x40);
        t.U16(std::min<std::uint32_t>(pairs.front().code, 0xFFFF));
        t.U16(std::min<std::uint32_t>(pairs.back().code, 0xFFFF));
        t.U16(ascender);
        t.U16(descender);
        t.U16(0);
        t.U16(ascender);
        t.U16(metrics.descent / 20);
        t.U32(1);
        t.U32(0);
    }
    std::sort(tables.begin(), tables.end(), [](const Table& a, const Table& b) {
        return std::memcmp(a.tag.data(), b.tag.data(), 4) < 0;
    });

    Bytes file;
    file.U32(0x00010000);
    file.U16(static_cast<std::int64_t>(tables.size()));
    file.U16(0);
    file.U16(0);
    file.U16(0);
    std::uint64_t offset = 12 + 16 * tables.size();
    for (const Table& table : tables) {
        file.data.insert(file.data.end(), table.tag.begin(), table.tag.end());
        file.U32(Checksum(table.bytes.data));
        file.U32(offset);
        file.U32(table.bytes.size());
        offset += (table.bytes.size() + 3) / 4 * 4;
    }
    for (const Table& table : tables) {
        file.data.insert(file.data.end(), table.bytes.data.begin(), table.bytes.data.end());
        file.Pad();
    }
    return std::move(file.data);
}

} // namespace

std::optional<std::vector<std::uint8_t>> TtfFromGfxFont(std::span<const std::uint8_t> file) {
    if (file.size() <= 12 || !(QmArtBytes::StartsWith(file, "FWS") || QmArtBytes::StartsWith(file, "GFX"))) {
        return std::nullopt;
    }
    const std::uint64_t rect_bits = 5 + 4 * std::uint64_t{static_cast<std::uint8_t>(file[8] >> 3)};
    std::uint64_t at = 12 + (rect_bits + 7) / 8;
    Span tag;
    for (;;) {
        if (!Holds(file, at, 2)) {
            return std::nullopt;
        }
        const std::uint16_t header = Load<std::uint16_t>(file, at);
        at += 2;
        const std::uint16_t code = header >> 6;
        std::uint64_t length = header & 63u;
        if (length == 63) {
            if (!Holds(file, at, 4)) {
                return std::nullopt;
            }
            length = Load<std::uint32_t>(file, at);
            at += 4;
        }
        if (!Holds(file, at, length) || code == 0) {
            return std::nullopt;
        }
        if (code == kDefineFont3) {
            tag = file.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
            break;
        }
        at += length;
    }

    if (tag.size() <= 7) {
        return std::nullopt;
    }
    const std::uint8_t flags = tag[2];
    const std::uint64_t name_length = tag[4];
    const std::uint64_t table = 7 + name_length;
    if (table > tag.size() || (flags & 0x80) == 0 || (flags & 0x04) == 0) {
        return std::nullopt;
    }
    const std::uint16_t count = Load<std::uint16_t>(tag, 5 + name_length);
    const std::uint64_t width = (flags & 0x08) ? 4 : 2;
    if (!Holds(tag, table, (std::uint64_t{count} + 1) * width)) {
        return std::nullopt;
    }
    auto entry = [&](std::uint64_t i) -> std::uint64_t {
        return width == 4 ? Load<std::uint32_t>(tag, table + 4 * i) : Load<std::uint16_t>(tag, table + 2 * i);
    };
    const std::uint64_t codes = table + entry(count);
    if (!Holds(tag, codes, 4 * std::uint64_t{count} + 6)) {
        return std::nullopt;
    }
    Metrics metrics;
    metrics.ascent = Load<std::int16_t>(tag, codes + 2 * std::uint64_t{count});
    metrics.descent = Load<std::int16_t>(tag, codes + 2 * std::uint64_t{count} + 2);
    metrics.leading = Load<std::int16_t>(tag, codes + 2 * std::uint64_t{count} + 4);
    metrics.bold = (flags & 0x01) != 0;
    const std::int64_t line = metrics.ascent / 20 + metrics.descent / 20;
    if (line < kShortestLine) {
        std::printf("Overlay: the game's menu font is not used: its line is %lld/%lld of an em high "
                    "(ascent %d, descent %d twentieths), under a quarter\n",
                    static_cast<long long>(line), static_cast<long long>(kUnitsPerEm), metrics.ascent,
                    metrics.descent);
        std::fflush(stdout);
        return std::nullopt;
    }

    // Glyph 0 stays an empty .notdef: renderers treat the character of glyph
    // 0 as missing, so the first glyph of the file must not land there.
    std::vector<Glyph> glyphs(1);
    std::vector<CodePair> pairs;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t start = table + entry(i);
        const std::uint64_t end = i + 1 < count ? table + entry(i + 1) : codes;
        if (end < start || end > tag.size()) {
            return std::nullopt;
        }
        auto contours = GlyphContours(tag.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        if (!contours || glyphs.size() > kMaxGlyphs || contours->size() > kMaxGlyphContours) {
            continue;
        }
        std::size_t points = 0;
        for (Contour& contour : *contours) {
            points += contour.size();
            for (GlyphPoint& p : contour) {
                p.x = FromTwips(p.x);
                p.y = -FromTwips(p.y);
            }
        }
        if (points > kMaxGlyphPoints) {
            continue;
        }
        const std::uint64_t advance_at = codes + 2 * std::uint64_t{count} + 6 + 2 * i;
        Glyph glyph;
        glyph.contours = std::move(*contours);
        glyph.advance = Holds(tag, advance_at, 2) ? Load<std::int16_t>(tag, advance_at) / 20 : 0;
        pairs.push_back({Load<std::uint16_t>(tag, codes + 2 * i), static_cast<std::uint32_t>(glyphs.size())});
        glyphs.push_back(std::move(glyph));
    }
    if (pairs.empty()) {
        return std::nullopt;
    }
    return BuildFont(glyphs, std::move(pairs), metrics);
}

} // namespace QmGameArt
