// The prompt icons in software: 4 x 4 supersampled shapes and stb_truetype
// glyphs over a float canvas, finished into straight-alpha RGBA bytes.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include "gpu/shim/prompts/qmport_prompts.h"

namespace QmPromptIcons {

// The position in this list is the icon number used on both sides: IconShowing sends "circle" to
// 10, which is KG_OK here. PlayStationHash runs in the same order, so an entry can only move in
// both lists at once.
const std::array<std::string_view, kIconCount> Names = {
    "KG_Cancel", "KG_L1",  "KG_L2",  "KG_L3",  "KG_LS",    "KG_L_D",  "KG_L_LR",
    "KG_L_U",    "KG_L_UD", "KG_L_UDLR", "KG_OK", "KG_R1", "KG_R2", "KG_R3",
    "KG_RS",     "KG_R_L", "KG_R_U", "KG_Start", "KG_TP_L", "KG_TP_R"};

// OnUpload compares the hash of an uploaded 32 x 32 texture with these, and the index that matches
// becomes the entry's icon number.
const std::array<std::uint64_t, kIconCount> PlayStationHash = {
    0x681cd54bf1ebfaeaull, 0xc2e52c29caf88e58ull, 0xa865b38e932d16bbull, 0x22fb8049bd638e46ull,
    0x67620ed3bf36878aull, 0x29ad9450b1d02186ull, 0x8e97d270d7b066cfull, 0xe11b417f55904354ull,
    0xde3b2100c5c414b1ull, 0x3dd2dbcbb8432b36ull, 0xc42aa25bf0baffedull, 0xb3e95215d4a042adull,
    0xc80ea56ca1f84870ull, 0x568eba23a284c2a8ull, 0x0c1d8189222d57a6ull, 0xd8b19c9041c32644ull,
    0x18ba522de454258dull, 0xbbf2bc267e780389ull, 0xe6e94727c7bcf1bbull, 0xdae39773f2aadd03ull};

// In texels of the 1024 x 512 texture, all multiples of four so that they cut cleanly into 4 x 4
// blocks. The first area starts at block column 660 / 4 = 165 and block row 30 and covers 7 x 8 =
// 56 blocks.
const std::array<Area, 3> HudAreas = {Area{660, 120, 28, 32}, Area{692, 120, 28, 32},
                                      Area{724, 120, 28, 32}};
// Parallel to HudAreas and HudPlayStationHash: index k names the same spot in all three.
const std::array<int, 3> HudIcon = {kOk, kCancel, kL3};
const std::array<std::uint64_t, 3> HudPlayStationHash = {
    0xf5681001af8a6d1full, 0xd5d7e8ebf85a63f6ull, 0x75f17fcc6aff2036ull};

namespace {

constexpr int kSize = 32;
// The centres of four equal quarters of a pixel. Used on both axes they give 16 samples, each
// worth 1/16 of coverage.
constexpr float kOffsets[4] = {0.125f, 0.375f, 0.625f, 0.875f};

// All four channels run from 0 to 255, alpha included. Blend does the division.
struct Color {
    float r, g, b, a;
};
struct Clip {
    float x0, y0, x1, y1;
};
constexpr Clip kWhole{0, 0, kSize, kSize};

constexpr Color kRim{30, 30, 30, 255};
constexpr Color kPlate{46, 46, 46, 255};
constexpr Color kGlyph{195, 161, 113, 255};
constexpr Color kXboxA{96, 168, 58, 255};
constexpr Color kXboxB{206, 54, 48, 255};
constexpr Color kXboxX{48, 112, 208, 255};
constexpr Color kXboxY{222, 176, 38, 255};
constexpr Color kPsCross{58, 104, 232, 255};
constexpr Color kPsCircle{222, 50, 50, 255};
constexpr Color kPsTriangle{52, 186, 150, 255};
constexpr Color kPsSquare{218, 112, 180, 255};

// Colour is stored already multiplied by alpha, which lets Blend add layers without dividing. The
// zeros it starts with mean fully transparent, and Finish turns the result back into straight
// alpha.
struct Canvas {
    std::array<float, kSize * kSize * 4> px{};
};

// stb_truetype keeps a pointer into the font bytes instead of copying them, so the data given to
// SetFont must outlive the drawing of text. No lock guards this pair.
stbtt_fontinfo g_font;
bool g_font_ready = false;

// The blending rule every shape shares: coverage scales the colour's alpha.
void Blend(Canvas& canvas, int j, int i, float c, const Color& colour) {
    // Pixels off the canvas are dropped here, so Text can let a glyph hang over the edge without
    // it wrapping into the next row.
    if (j < 0 || i < 0 || j >= kSize || i >= kSize || c <= 0.0f) {
        return;
    }
    const float a = std::min(c, 1.0f) * colour.a / 255.0f;
    // Colour and alpha follow the same "over" rule, with 255 as the source alpha. A half covered
    // pixel of red 195 on an empty canvas gives a = 0.5, p[0] = 97.5 and p[3] = 127.5.
    float* p = &canvas.px[(i * kSize + j) * 4];
    p[0] = colour.r * a + p[0] * (1.0f - a);
    p[1] = colour.g * a + p[1] * (1.0f - a);
    p[2] = colour.b * a + p[2] * (1.0f - a);
    p[3] = 255.0f * a + p[3] * (1.0f - a);
}

// Coverage is counted sample by sample, so edges may lie at fractions of a pixel. The clip cuts
// the finished shape and does not reshape it: corners stay where the full rectangle has them.
void FillRoundRect(Canvas& canvas, float x0, float y0, float x1, float y1, float r,
                   const Color& colour, const Clip& clip = kWhole) {
    const int row0 = static_cast<int>(y0);
    // The last row the shape touches: y1 = 31 ends at row 30, y1 = 29.4 at row 29.
    const int row1 = static_cast<int>(std::ceil(y1)) - 1;
    const int col0 = static_cast<int>(x0);
    const int col1 = static_cast<int>(std::ceil(x1)) - 1;
    for (int i = row0; i <= row1; ++i) {
        for (int j = col0; j <= col1; ++j) {
            int inside = 0;
            for (const float oy : kOffsets) {
                for (const float ox : kOffsets) {
                    const float x = static_cast<float>(j) + ox;
                    const float y = static_cast<float>(i) + oy;
                    if (x < x0 || x >= x1 || y < y0 || y >= y1 || x < clip.x0 || x >= clip.x1 ||
                        y < clip.y0 || y >= clip.y1) {
                        continue;
                    }
                    // The distance runs to the nearest point of the rectangle shrunk by r, so it
                    // is zero along straight edges and only matters in the corners. With x0 = 1,
                    // x1 = 31 and r = 7, x is clamped to 8..24; a sample at (1.125, 1.125) is
                    // 6.875 away on both axes, and 94.5 > 49 puts it outside. The inner max keeps
                    // the upper bound from falling below the lower one, which std::clamp does not
                    // allow, when r reaches half the side.
                    const float dx = x - std::clamp(x, x0 + r, std::max(x0 + r, x1 - r));
                    const float dy = y - std::clamp(y, y0 + r, std::max(y0 + r, y1 - r));
                    if (dx * dx + dy * dy <= r * r) {
                        ++inside;
                    }
                }
            }
            Blend(canvas, j, i, static_cast<float>(inside) / 16.0f, colour);
        }
    }
}

// A sample counts when it lies within width / 2 of the segment, which gives the stroke round ends.
// Strokes that share an end point therefore join without a notch, as in the triangle.
void Line(Canvas& canvas, float x0, float y0, float x1, float y1, float width,
          const Color& colour) {
    const float ex = x1 - x0;
    const float ey = y1 - y0;
    const float length2 = ex * ex + ey * ey;
    // Half the width, squared, to compare with squared distances without a root: width 2.6 gives
    // 1.69.
    const float limit = width * width / 4.0f;
    for (int i = 0; i < kSize; ++i) {
        for (int j = 0; j < kSize; ++j) {
            int inside = 0;
            for (const float oy : kOffsets) {
                for (const float ox : kOffsets) {
                    const float px = static_cast<float>(j) + ox;
                    const float py = static_cast<float>(i) + oy;
                    // How far along the segment the sample projects, 0 at the start and 1 at the
                    // end. A segment of no length would divide by zero, so it is treated as a dot
                    // at its start.
                    float t = length2 > 0.0f ? ((px - x0) * ex + (py - y0) * ey) / length2 : 0.0f;
                    // Past either end the nearest point is the end itself; without the clamp the
                    // line would run on across the canvas.
                    t = std::clamp(t, 0.0f, 1.0f);
                    const float dx = px - (x0 + t * ex);
                    const float dy = py - (y0 + t * ey);
                    if (dx * dx + dy * dy <= limit) {
                        ++inside;
                    }
                }
            }
            Blend(canvas, j, i, static_cast<float>(inside) / 16.0f, colour);
        }
    }
}

// UTF-8 without validation: the lead byte tells the length.
std::vector<int> CodePoints(std::string_view text) {
    std::vector<int> out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned lead = static_cast<unsigned char>(text[i++]);
        int more = 0;
        unsigned cp = lead;
        if (lead >= 0x80) {
            // Each branch keeps the payload bits of the lead byte, and the loop below adds six
            // bits per following byte. E2 96 B2 goes from 0x2 to 0x96 to 0x25B2, the upward
            // triangle Mouse draws.
            if ((lead & 0xE0) == 0xC0) {
                more = 1;
                cp = lead & 0x1F;
            } else if ((lead & 0xF0) == 0xE0) {
                more = 2;
                cp = lead & 0x0F;
            } else {
                more = 3;
                cp = lead & 0x07;
            }
        }
        // The second condition ends a sequence that the text cuts short, and what was collected so
        // far is still pushed.
        for (; more > 0 && i < text.size(); --more) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
        }
        out.push_back(static_cast<int>(cp));
    }
    return out;
}

// Takes glyph indices, not code points. It must add up advances and kerning just as the drawing
// loop in Text steps, or centred labels drift to one side.
float TextWidth(const std::vector<int>& glyphs, float scale) {
    float width = 0.0f;
    for (size_t k = 0; k < glyphs.size(); ++k) {
        int advance = 0;
        int bearing = 0;
        stbtt_GetGlyphHMetrics(&g_font, glyphs[k], &advance, &bearing);
        width += static_cast<float>(advance) * scale;
        if (k + 1 < glyphs.size()) {
            width += static_cast<float>(stbtt_GetGlyphKernAdvance(&g_font, glyphs[k], glyphs[k + 1])) *
                     scale;
        }
    }
    return width;
}

// Centres the text on cx and shrinks it in half steps until it fits max_width. At min_size it
// stops shrinking and draws the text even if it is wider. Without a font it draws nothing, and the
// plate beneath stays blank.
void Text(Canvas& canvas, std::string_view text, float cx, float cy, float max_width, float size,
          float min_size, const Color& colour) {
    if (!g_font_ready || text.empty()) {
        return;
    }
    std::vector<int> glyphs;
    for (const int cp : CodePoints(text)) {
        // A character the font lacks becomes glyph 0, which is measured and drawn like the others.
        glyphs.push_back(stbtt_FindGlyphIndex(&g_font, cp));
    }
    int ascent = 0;
    int descent = 0;
    int gap = 0;
    stbtt_GetFontVMetrics(&g_font, &ascent, &descent, &gap);
    // The descent is negative in stb_truetype, so the subtraction gives the full height. size is
    // thus the height from ascent to descent in pixels, not the height of a capital.
    const float em = static_cast<float>(ascent - descent);
    if (size > min_size) {
        float width = TextWidth(glyphs, size / em);
        while (width > max_width) {
            // From 19 with a minimum of 12 the sizes tried are 18.5, 18 and so on. Reaching 12
            // leaves the loop without another measurement.
            size -= 0.5f;
            if (size <= min_size) {
                break;
            }
            width = TextWidth(glyphs, size / em);
        }
    }
    const float scale = size / em;
    const float width = TextWidth(glyphs, scale);
    // The baseline goes below cy by 0.365 of the scaled ascent, so that the letters stand around
    // cy and not on top of it. With a scaled ascent of 16 and cy = 16 that is 21.84, rounded to
    // row 22. Whole rows keep horizontal strokes sharp.
    const int baseline =
        static_cast<int>(std::round(cy + static_cast<float>(ascent) * scale * 0.73f * 0.5f));
    // Two passes half a pixel apart thicken the strokes. They blend over each other, so a pixel
    // half covered in both ends at 0.75 in an opaque colour.
    for (const float offset : {-0.25f, 0.25f}) {
        float x = cx - width / 2.0f + offset;
        for (size_t k = 0; k < glyphs.size(); ++k) {
            const int g = glyphs[k];
            // The fraction of x goes to the rasteriser and the whole part into col below. The box
            // and the bitmap need the same shift, or the bitmap's size would not match its
            // contents.
            const float shift = x - std::floor(x);
            int left = 0;
            int top = 0;
            int right = 0;
            int bottom = 0;
            stbtt_GetGlyphBitmapBoxSubpixel(&g_font, g, scale, scale, shift, 0.0f, &left, &top,
                                            &right, &bottom);
            const int w = right - left;
            const int h = bottom - top;
            // A space has an empty box: there is nothing to draw, but the step below still
            // applies.
            if (w > 0 && h > 0) {
                std::vector<unsigned char> bitmap(static_cast<size_t>(w) * h);
                stbtt_MakeGlyphBitmapSubpixel(&g_font, bitmap.data(), w, h, w, scale, scale, shift,
                                              0.0f, g);
                const int col = static_cast<int>(std::floor(x)) + left;
                const int row = baseline + top;
                for (int r = 0; r < h; ++r) {
                    for (int c = 0; c < w; ++c) {
                        Blend(canvas, col + c, row + r,
                              static_cast<float>(bitmap[r * w + c]) / 255.0f, colour);
                    }
                }
            }
            int advance = 0;
            int bearing = 0;
            stbtt_GetGlyphHMetrics(&g_font, g, &advance, &bearing);
            float step = static_cast<float>(advance);
            if (k + 1 < glyphs.size()) {
                step += static_cast<float>(stbtt_GetGlyphKernAdvance(&g_font, g, glyphs[k + 1]));
            }
            x += step * scale;
        }
    }
}

// The clamp comes before the cast because converting a float outside the target's range is
// undefined.
std::uint8_t Byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

Picture Finish(const Canvas& canvas) {
    Picture out{};
    for (int k = 0; k < kSize * kSize; ++k) {
        const float* p = &canvas.px[k * 4];
        for (int c = 0; c < 3; ++c) {
            // Divides the alpha back out: 97.5 at alpha 127.5 becomes 195 again. Where alpha would
            // round to zero the division is skipped and the pixel gets 46, the grey of kPlate, so
            // filtering at the edge of the icon blends towards the plate's grey and not towards
            // black.
            out[k * 4 + c] = p[3] > 0.5f ? Byte(p[c] * 255.0f / p[3]) : 46;
        }
        out[k * 4 + 3] = Byte(p[3]);
    }
    return out;
}

// "button" may stand anywhere in the name, which covers "leftbutton" as well as "sidebuttonback".
bool IsMouse(std::string_view name) {
    return name == "mouse" || name.find("button") != std::string_view::npos ||
           name.starts_with("mousewheel");
}

// The plates paint the rim first and then a face one pixel smaller on each side. The radius
// shrinks by one as well, which keeps the rim equally wide around the corners. A plate has to come
// before its label, since it covers what is beneath it.
void KeyPlate(Canvas& canvas) {
    FillRoundRect(canvas, 1, 1, 31, 31, 7, kRim);
    FillRoundRect(canvas, 2, 2, 30, 30, 6, kPlate);
}

// A radius of half the side, 15 of 30, turns the rectangle into a circle.
void RoundPlate(Canvas& canvas) {
    FillRoundRect(canvas, 1, 1, 31, 31, 15, kRim);
    FillRoundRect(canvas, 2, 2, 30, 30, 14, kPlate);
}

// Spans rows 5 to 28, so its middle is 16.5, where Shoulder centres the label.
void ShoulderPlate(Canvas& canvas) {
    FillRoundRect(canvas, 1, 5, 31, 28, 5, kRim);
    FillRoundRect(canvas, 2, 6, 30, 27, 4, kPlate);
}

// The body reaches from top down to 28 and squeezes when a line of modifiers needs the space
// above. The buttons end at split: 14.37 for top = 4.5, 18.14 for top = 11.
void Mouse(Canvas& canvas, std::string_view name, float top) {
    const float split = top + (28.0f - top) * 0.42f;
    FillRoundRect(canvas, 8.6f, top - 1.4f, 23.4f, 29.4f, 7.4f, kGlyph);
    FillRoundRect(canvas, 10, top, 22, 28, 6, kPlate);
    if (name == "leftbutton") {
        // Paints the whole body again but clips it to one button, so the lit part keeps the
        // rounded outer corner and a straight inner edge.
        FillRoundRect(canvas, 10, top, 22, 28, 6, kGlyph, Clip{10, top, 16, split});
    } else if (name == "rightbutton") {
        FillRoundRect(canvas, 10, top, 22, 28, 6, kGlyph, Clip{16, top, 22, split});
    }
    // The dividing lines follow the button fill, which would otherwise cover half their width.
    Line(canvas, 16, top, 16, split, 1.3f, kGlyph);
    Line(canvas, 10, split, 22, split, 1.3f, kGlyph);
    const bool lit = name == "middlebutton" || name.starts_with("mousewheel");
    FillRoundRect(canvas, 14.4f, top + 2.5f, 17.6f, split - 1.5f, 1.5f, lit ? kGlyph : kRim);
    if (name == "mousewheelup") {
        // Column 27 lies to the right of the body, whose outline ends at 23.4.
        Text(canvas, "\u25B2", 27, (top + split) / 2.0f, 8, 7, 5, kGlyph);
    } else if (name == "mousewheeldown") {
        Text(canvas, "\u25BC", 27, (top + split) / 2.0f, 8, 7, 5, kGlyph);
    } else if (name == "sidebuttonback") {
        Text(canvas, "4", 16, (split + 28.0f) / 2.0f + 1.0f, 8, 9, 6, kGlyph);
    } else if (name == "sidebuttonforward") {
        Text(canvas, "5", 16, (split + 28.0f) / 2.0f + 1.0f, 8, 9, 6, kGlyph);
    }
}

void Face(Canvas& canvas, std::string_view label, const Color& colour) {
    RoundPlate(canvas);
    Text(canvas, label, 16, 16, 20, 19, 12, colour);
}

void Shoulder(Canvas& canvas, std::string_view label) {
    ShoulderPlate(canvas);
    Text(canvas, label, 16, 16.5f, 26, 19, 9, kGlyph);
}

// "lctrl+lshift+a" gives "a". A word without a plus comes back whole, and Draw tells the two cases
// apart by comparing lengths.
std::string_view KeyPart(std::string_view word) {
    const size_t plus = word.rfind('+');
    return plus == std::string_view::npos ? word : word.substr(plus + 1);
}

bool IsDirection(std::string_view word) {
    return word == "up" || word == "down" || word == "left" || word == "right";
}

// Returns false with the canvas untouched for icons that have no picture here, such as the stick
// directions. DrawPad passes that on.
bool DrawXboxSwitch(Canvas& canvas, int icon, bool xbox) {
    switch (icon) {
    // The icons stand for a button's position, not its letter. Xbox and Switch swap A with B and X
    // with Y, so the same position gets a different letter on each.
    case kCancel: Face(canvas, xbox ? "A" : "B", xbox ? kXboxA : kGlyph); return true;
    case kOk: Face(canvas, xbox ? "B" : "A", xbox ? kXboxB : kGlyph); return true;
    case kRLeft: Face(canvas, xbox ? "X" : "Y", xbox ? kXboxX : kGlyph); return true;
    case kRUp: Face(canvas, xbox ? "Y" : "X", xbox ? kXboxY : kGlyph); return true;
    case kL1: Shoulder(canvas, xbox ? "LB" : "L"); return true;
    case kL2: Shoulder(canvas, xbox ? "LT" : "ZL"); return true;
    case kR1: Shoulder(canvas, xbox ? "RB" : "R"); return true;
    case kR2: Shoulder(canvas, xbox ? "RT" : "ZR"); return true;
    case kL3:
    case kR3:
        RoundPlate(canvas);
        Text(canvas, icon == kL3 ? "LS" : "RS", 16, 16, 22, 15, 9, kGlyph);
        return true;
    case kStart:
        RoundPlate(canvas);
        if (xbox) {
            for (const float y : {11.0f, 16.0f, 21.0f}) {
                Line(canvas, 10.5f, y, 21.5f, y, 2.2f, kGlyph);
            }
        } else {
            Line(canvas, 9.5f, 16, 22.5f, 16, 3, kGlyph);
            Line(canvas, 16, 9.5f, 16, 22.5f, 3, kGlyph);
        }
        return true;
    case kTouchLeft:
        RoundPlate(canvas);
        if (xbox) {
            FillRoundRect(canvas, 12, 9, 23, 18, 1.5f, kGlyph);
            FillRoundRect(canvas, 13.6f, 10.6f, 21.4f, 16.4f, 0.5f, kPlate);
            // The second window must come after the first, as its frame and fill hide the corner
            // where the two overlap.
            FillRoundRect(canvas, 9, 14, 20, 23, 1.5f, kGlyph);
            FillRoundRect(canvas, 10.6f, 15.6f, 18.4f, 21.4f, 0.5f, kPlate);
        } else {
            Line(canvas, 9.5f, 16, 22.5f, 16, 3, kGlyph);
        }
        return true;
    default: return false;
    }
}

// Same contract as DrawXboxSwitch: false means nothing was drawn.
bool DrawPlayStation(Canvas& canvas, int icon) {
    switch (icon) {
    case kCancel:
        RoundPlate(canvas);
        Line(canvas, 10.5f, 10.5f, 21.5f, 21.5f, 2.6f, kPsCross);
        Line(canvas, 21.5f, 10.5f, 10.5f, 21.5f, 2.6f, kPsCross);
        return true;
    case kOk:
        RoundPlate(canvas);
        FillRoundRect(canvas, 8.5f, 8.5f, 23.5f, 23.5f, 7.5f, kPsCircle);
        // Covering the disc with a smaller one in the plate's colour leaves a ring 7.5 - 4.9 = 2.6
        // wide, the width of the cross strokes. The square is hollowed out in the same way.
        FillRoundRect(canvas, 11.1f, 11.1f, 20.9f, 20.9f, 4.9f, kPlate);
        return true;
    case kRLeft:
        RoundPlate(canvas);
        FillRoundRect(canvas, 9.5f, 9.5f, 22.5f, 22.5f, 0.8f, kPsSquare);
        FillRoundRect(canvas, 12, 12, 20, 20, 0.2f, kPlate);
        return true;
    case kRUp:
        RoundPlate(canvas);
        Line(canvas, 16, 9, 23.2f, 21.5f, 2.4f, kPsTriangle);
        Line(canvas, 23.2f, 21.5f, 8.8f, 21.5f, 2.4f, kPsTriangle);
        Line(canvas, 8.8f, 21.5f, 16, 9, 2.4f, kPsTriangle);
        return true;
    case kL1: Shoulder(canvas, "L1"); return true;
    case kR1: Shoulder(canvas, "R1"); return true;
    case kL2: Shoulder(canvas, "L2"); return true;
    case kR2: Shoulder(canvas, "R2"); return true;
    case kL3:
    case kR3:
        RoundPlate(canvas);
        Text(canvas, icon == kL3 ? "L3" : "R3", 16, 16, 22, 15, 9, kGlyph);
        return true;
    case kStart:
        RoundPlate(canvas);
        for (const float y : {11.5f, 16.0f, 20.5f}) {
            Line(canvas, 11, y, 21, y, 2, kGlyph);
        }
        return true;
    case kTouchLeft:
        RoundPlate(canvas);
        FillRoundRect(canvas, 7, 10, 25, 22, 2.5f, kGlyph);
        FillRoundRect(canvas, 8.6f, 11.6f, 23.4f, 20.4f, 1.2f, kPlate);
        // Fills the pad's inside up to column 16, its middle, to mark the left half.
        FillRoundRect(canvas, 8.6f, 11.6f, 16, 20.4f, 1.2f, kGlyph);
        return true;
    default: return false;
    }
}

} // namespace

// The flag drops first, so a rejected font leaves text switched off even if an earlier one had
// loaded. Sizes are tested here because stb_truetype receives only a pointer.
bool SetFont(std::span<const unsigned char> font) {
    g_font_ready = false;
    if (font.size() >= 12) {
        const int offset = stbtt_GetFontOffsetForIndex(font.data(), 0);
        g_font_ready = offset >= 0 && static_cast<size_t>(offset) < font.size() &&
                       stbtt_InitFont(&g_font, font.data(), offset) != 0;
    }
    return g_font_ready;
}

// The first rule that fits wins: mouse names, the table, single characters, function keys, keypad,
// and last the name as given. Mouse names yield an empty string because they are drawn as a
// picture.
std::string KeyLabel(std::string_view key) {
    static const std::map<std::string_view, std::string_view> names = {
        {"space", "Space"},     {"lshift", "Shift"},   {"rshift", "Shift"},
        {"lctrl", "Ctrl"},      {"rctrl", "Ctrl"},     {"lalt", "Alt"},
        {"ralt", "Alt"},        {"tab", "Tab"},        {"escape", "Esc"},
        {"enter", "Enter"},     {"backspace", "Bksp"}, {"delete", "Del"},
        {"insert", "Ins"},      {"home", "Home"},      {"end", "End"},
        {"kpplus", "Num+"},     {"pgup", "PgUp"},      {"pgdown", "PgDn"},
        {"capslock", "Caps"},   {"lmeta", "Win"},      {"rmeta", "Win"},
        {"lwin", "Win"},        {"rwin", "Win"},       {"up", "\u2191"},
        {"down", "\u2193"},     {"left", "\u2190"},    {"right", "\u2192"},
        {"grave", "`"},         {"minus", "-"},        {"equals", "="},
        {"kpasterisk", "Num*"}, {"kpequals", "Num="},  {"lbracket", "["},
        {"rbracket", "]"},      {"backslash", "\\"},   {"semicolon", ";"},
        {"apostrophe", "'"},    {"comma", ","},        {"period", "."},
        {"slash", "/"},         {"printscreen", "PrtSc"}, {"scrolllock", "ScrLk"},
        {"pausebreak", "Pause"}, {"kpperiod", "Num."}, {"kpcomma", "Num,"},
        {"kpslash", "Num/"},    {"kpminus", "Num-"},   {"kpenter", "Enter"},
    };
    if (IsMouse(key)) {
        return {};
    }
    if (const auto found = names.find(key); found != names.end()) {
        return std::string(found->second);
    }
    if (key.size() == 1) {
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        // Digits and signs pass unchanged.
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
    }
    // "f12" becomes "F12". Asking for a digit leaves longer names that merely begin with f to the
    // last rule.
    if (key.size() > 1 && key[0] == 'f' && key[1] >= '0' && key[1] <= '9') {
        return "F" + std::string(key.substr(1));
    }
    // Comes after the table, so "kpplus" has already become "Num+" and only names like "kp7"
    // arrive here, giving "Num7".
    if (key.starts_with("kp")) {
        return "Num" + std::string(key.substr(2));
    }
    return std::string(key);
}

// The number of words picks the layout: none gives a dash, one gives a key with its modifiers
// above, directions alone give arrows around the centre, and other groups are joined into one
// label or shown as a mouse.
Picture Draw(const std::vector<std::string>& words) {
    Canvas canvas;
    KeyPlate(canvas);
    if (words.empty()) {
        Text(canvas, "\u2013", 16, 16, 24, 18, 10, kGlyph);
    } else if (words.size() == 1) {
        const std::string_view word = words[0];
        const std::string_view key = KeyPart(word);
        std::string modifiers;
        if (key.size() != word.size()) {
            // Cuts off the key and the plus before it: "lctrl+lshift+a" has 14 characters, of
            // which the first 12 remain. The loop then builds "Ctrl+Shift" from them.
            std::string_view rest = word.substr(0, word.size() - key.size() - 1);
            bool first = true;
            while (true) {
                const size_t plus = rest.find('+');
                // For the last modifier plus is npos, and substr then takes all that is left.
                const std::string label = KeyLabel(rest.substr(0, plus));
                modifiers += (first ? "" : "+") + label;
                first = false;
                if (plus == std::string_view::npos) {
                    break;
                }
                rest = rest.substr(plus + 1);
            }
        }
        const bool has_line = !modifiers.empty();
        if (has_line) {
            Text(canvas, modifiers, 16, 7.5f, 25, 8, 5.5f, kGlyph);
        }
        if (IsMouse(key)) {
            Mouse(canvas, key, has_line ? 11.0f : 4.5f);
        } else {
            // With modifiers above, the key moves down from 16 to 20 and starts at size 13 instead
            // of 17.
            Text(canvas, KeyLabel(key), 16, has_line ? 20.0f : 16.0f, 25, has_line ? 13.0f : 17.0f,
                 7, kGlyph);
        }
    } else if (std::all_of(words.begin(), words.end(),
                           [](const std::string& w) { return IsDirection(w); })) {
        for (const std::string& w : words) {
            // Each arrow sits on its own side of the plate, 6.5 pixels from the centre, so any mix
            // of directions fits without overlap.
            const float x = w == "left" ? 9.5f : w == "right" ? 22.5f : 16.0f;
            const float y = w == "up" ? 9.5f : w == "down" ? 22.5f : 16.0f;
            Text(canvas, KeyLabel(w), x, y, 12, 12, 8, kGlyph);
        }
    } else {
        std::string text;
        bool mouse = false;
        for (const std::string& w : words) {
            if (IsMouse(w)) {
                mouse = true;
                continue;
            }
            // "w a s d" reads "WASD". KeyPart drops modifiers here, as there is no second line for
            // them.
            text += KeyLabel(KeyPart(w));
        }
        // Keys win over the mouse when a group has both. The plain name "mouse" lights neither
        // button nor wheel.
        if (text.empty() && mouse) {
            Mouse(canvas, "mouse", 4.5f);
        } else {
            Text(canvas, text, 16, 16, 26, 14, 6, kGlyph);
        }
    }
    return Finish(canvas);
}

// Leaves out as it was when the icon has no picture, so callers must look at the result first. A
// pad that is neither PlayStation nor Xbox is drawn as Switch.
bool DrawPad(int icon, int pad, Picture& out) {
    Canvas canvas;
    const bool drawn = pad == kPadPlayStation ? DrawPlayStation(canvas, icon)
                                              : DrawXboxSwitch(canvas, icon, pad == kPadXbox);
    if (drawn) {
        out = Finish(canvas);
    }
    return drawn;
}

} // namespace QmPromptIcons
