// The co-op overlay's drawing kit and its two pure layout functions. The
// divider and the hunter card are drawn from the program's own co-op art
// when it is loaded, else as an ornament and a framed panel of the kit's own
// shapes; listed buttons draw as key caps.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <imgui.h>

#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/menu_art.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "platform/environment.h"

namespace QmKeyGuide {

// Works out where key hints and focus go, and draws the overlay's text, caps, rules and cards.
// Arrange and Step only compute from the sizes and boxes they are given, while the drawing
// functions share the scale, accent colours and fonts kept in this namespace's variables. Guide
// first measures its hints by drawing them to a null list, has Arrange place them, then draws them
// for real at the scale it returned. WrappedText splits its text with ButtonRuns and sets words
// and key caps along one pen position. Dividers and cards ask for the art's size first and fall
// back to plain shapes when there is none.
Layout Arrange(std::span<const Entry> entries, float gap, float spacing, float width) {
    Layout layout;
    const std::size_t n = entries.size();
    layout.places.resize(n);
    if (n == 0) {
        return layout;
    }
    std::vector<float> widths(n);
    float total = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        // The gap belongs between glyph and label, so an entry without a label does not pay for
        // it.
        widths[i] = entries[i].glyph + entries[i].label + (entries[i].label > 0.0f ? gap : 0.0f);
        total += widths[i];
    }
    total += static_cast<float>(n - 1) * spacing;
    // Shrinks the row only if that alone fits it on one line and takes no more than 15 percent
    // off. A total of 1000 in a width of 900 is scaled by 0.9; in a width of 800 the entries keep
    // full size and wrap.
    layout.scale = width < total && width >= 0.85f * total ? width / total : 1.0f;
    const float k = layout.scale;

    // Greedy rows: (first entry, entry count, width) each.
    struct Row {
        std::size_t first, count;
        float width;
    };
    std::vector<Row> rows;
    // Reading widths[0] relies on the early return for an empty list.
    Row row{0, 1, widths[0] * k};
    for (std::size_t i = 1; i < n; ++i) {
        const float grown = row.width + spacing * k + widths[i] * k;
        // An entry wider than the whole width still gets a row to itself, since each row starts
        // with one entry unchecked. Three entries of 120 with spacing 20 in a width of 300 give
        // rows of 260 and 120.
        if (grown > width) {
            rows.push_back(row);
            row = Row{i, 1, widths[i] * k};
        } else {
            row.width = grown;
            ++row.count;
        }
    }
    rows.push_back(row);
    layout.rows = std::max<int>(1, static_cast<int>(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Centres each row by itself, at 20 and 90 for those two rows. A row that is too wide
        // starts at 0 instead of left of the edge.
        float x = std::max(0.0f, (width - rows[r].width) / 2.0f);
        for (std::size_t i = rows[r].first; i < rows[r].first + rows[r].count; ++i) {
            // Places are stored under the entry's own index, so the caller can walk its entries
            // and the places side by side.
            layout.places[i] = Place{static_cast<int>(r), x};
            x += spacing * k + widths[i] * k;
        }
    }
    return layout;
}

} // namespace QmKeyGuide

namespace QmMenuFocus {
namespace {
float CentreX(const Item& item) {
    return (item.min_x + item.max_x) / 2.0f;
}
float CentreY(const Item& item) {
    return (item.min_y + item.max_y) / 2.0f;
}
// Two items share a row when their centres are closer than half the lower one's height: with
// heights of 40 and 20 they must be less than 10 apart. The test gives the same answer either way
// round, which Step relies on.
bool SameRow(const Item& a, const Item& b) {
    return std::fabs(CentreY(a) - CentreY(b)) <
           std::min(a.max_y - a.min_y, b.max_y - b.min_y) / 2.0f;
}
float Gap(const Item& current, const Item& item) {
    return std::max(0.0f, std::max(current.min_x - item.max_x, item.min_x - current.max_x));
}
} // namespace

// Picks the item that gets the focus next from the boxes alone. The result is a valid index unless
// the list is empty, when it is -1; if no enabled item lies that way the current index comes back.
int Step(std::span<const Item> items, int current, int dir) {
    const int n = static_cast<int>(items.size());
    if (n == 0) {
        return -1;
    }
    // Without a valid current item the direction is ignored and the first enabled item is taken.
    // If all are disabled, index 0 is still returned so that the caller has an index it can use.
    if (current < 0 || current >= n) {
        for (int i = 0; i < n; ++i) {
            if (items[i].enabled) {
                return i;
            }
        }
        return 0;
    }
    const Item& here = items[current];
    if (dir == Up || dir == Down) {
        // The sign turns distances so that positive means the wanted direction. Down is positive
        // because y grows downwards on screen.
        const float sign = dir == Down ? 1.0f : -1.0f;
        int nearest = -1, farthest = -1;
        float near_d = 0.0f, far_d = 0.0f;
        for (int i = 0; i < n; ++i) {
            if (i == current || !items[i].enabled || SameRow(here, items[i])) {
                continue;
            }
            const float d = (CentreY(items[i]) - CentreY(here)) * sign;
            // The strict comparison keeps the lower index when two items are equally far away.
            if (d > 0.0f && (nearest < 0 || d < near_d)) {
                nearest = i;
                near_d = d;
            }
            // The wrap target: farthest in the opposite direction.
            if (d < 0.0f && (farthest < 0 || d < far_d)) {
                farthest = i;
                far_d = d;
            }
        }
        // Wraps only when nothing lies ahead. With centres at 100, 200 and 300, Down from 300
        // finds nothing below and goes to 100.
        const int chosen = nearest >= 0 ? nearest : farthest;
        if (chosen < 0) {
            return current;
        }
        // The item found so far only settles which row to go to; this second pass picks the item
        // within that row. The current item cannot come up again, since the chosen one is by
        // construction not in its row.
        int best = chosen;
        float best_gap = Gap(here, items[chosen]);
        float best_centre = std::fabs(CentreX(items[chosen]) - CentreX(here));
        for (int i = 0; i < n; ++i) {
            if (!items[i].enabled || !SameRow(items[chosen], items[i])) {
                continue;
            }
            const float gap = Gap(here, items[i]);
            const float centre = std::fabs(CentreX(items[i]) - CentreX(here));
            // The smallest horizontal gap wins, then the nearest centre, then the lower index.
            // From a box spanning 0..400 to three below at 0..100, 150..250 and 300..400 all gaps
            // are 0, so the middle one is taken.
            if (gap < best_gap || (gap == best_gap && centre < best_centre) ||
                (gap == best_gap && centre == best_centre && i < best)) {
                best = i;
                best_gap = gap;
                best_centre = centre;
            }
        }
        return best;
    }
    if (dir == Left || dir == Right) {
        // Sideways moves stay in the current row and wrap to its far end.
        const float sign = dir == Right ? 1.0f : -1.0f;
        int nearest = -1, farthest = -1;
        float near_d = 0.0f, far_d = 0.0f;
        for (int i = 0; i < n; ++i) {
            if (i == current || !items[i].enabled || !SameRow(here, items[i])) {
                continue;
            }
            const float d = (CentreX(items[i]) - CentreX(here)) * sign;
            if (d > 0.0f && (nearest < 0 || d < near_d)) {
                nearest = i;
                near_d = d;
            }
            if (d < 0.0f && (farthest < 0 || d < far_d)) {
                farthest = i;
                far_d = d;
            }
        }
        return nearest >= 0 ? nearest : farthest >= 0 ? farthest : current;
    }
    if (dir == Next) {
        // Next follows the order of the list and ignores where the items are. With four items,
        // from index 3 it tries 0, 1 and 2, skipping disabled ones, and never comes back to the
        // start within the loop.
        for (int step = 1; step < n; ++step) {
            const int i = (current + step) % n;
            if (items[i].enabled) {
                return i;
            }
        }
        return current;
    }
    return current;
}

} // namespace QmMenuFocus

namespace Ui {

// Multiplies the fixed sizes of lines, insets and ornaments here. Text sizes come from the caller
// or the current font instead.
float base_scale = 1.0f;
Colour accent{0.80f, 0.68f, 0.46f, 1.0f};
Colour accent_bright{0.96f, 0.88f, 0.70f, 1.0f};

namespace {
// Both stay null until SetFonts is called; Sans and Serif then fall back to ImGui's current font.
ImFont* kit_sans = nullptr;
ImFont* kit_serif = nullptr;

// Fading is done through the alpha alone, and the product is clamped so that a scale above 1
// cannot exceed full opacity.
ImU32 Col(Colour c, float alpha_scale = 1.0f) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4{c.r, c.g, c.b, std::clamp(c.a * alpha_scale, 0.0f, 1.0f)});
}

ImFont* KitFont(ImFont* font) {
    if (font != nullptr) {
        return font;
    }
    // ImGui::GetFont needs a context, so this is checked first. The null result lets text be
    // measured, as width 0, before a context exists.
    return ImGui::GetCurrentContext() != nullptr ? ImGui::GetFont() : nullptr;
}

/// The button names that name a key-guide picture.
constexpr const char* kButtonNames[] = {"Cross", "Circle", "Square", "Triangle", "L1", "R1", "L2",
                                        "R2", "L3", "R3", "Options", "TouchLeft", "TouchRight", "Up",
                                        "Down", "LeftRight", "UpDown", "Dpad", "LS", "RS"};

bool IsButtonName(std::string_view name) {
    return std::any_of(std::begin(kButtonNames), std::end(kButtonNames),
                       [&](const char* button) { return name == button; });
}

/// What an Xbox and a Nintendo pad print on the button in the place of a
/// PlayStation button (the same places as the drawn prompt icons).
struct PadLabel {
    std::string_view button;
    std::string_view xbox;
    std::string_view nintendo;
};
// Direction and stick names have no entry and keep their shortened own name in these sets.
// TouchLeft and TouchRight share one label.
constexpr PadLabel kPadLabels[] = {
    {"Cross", "A", "B"},   {"Circle", "B", "A"},      {"Square", "X", "Y"},       {"Triangle", "Y", "X"},
    {"L1", "LB", "L"},     {"R1", "RB", "R"},         {"L2", "LT", "ZL"},         {"R2", "RT", "ZR"},
    {"L3", "LS", "LS"},    {"R3", "RS", "RS"},        {"Options", "Menu", "+"},   {"TouchLeft", "View", "-"},
    {"TouchRight", "View", "-"},
};

/// The cap text of a listed button whose picture is not loaded: the Xbox or
/// Nintendo name of the button in those sets, else its first two letters.
std::string_view ButtonCapText(std::string_view name) {
    // Asked on each call, so the caps can change from one frame to the next when the set does.
    const char set = Keys::GlyphSet();
    if (set == 'x' || set == 's') {
        for (const PadLabel& label : kPadLabels) {
            if (label.button == name) {
                return set == 'x' ? label.xbox : label.nintendo;
            }
        }
    }
    // Only names of four or more characters are cut: Cross becomes Cr and Dpad becomes Dp, while
    // L1, LS and Up stay whole.
    return name.size() >= 4 ? name.substr(0, 2) : name;
}
} // namespace

// Keeps bare pointers and takes no ownership, so it has to be called again when the fonts are
// replaced.
void SetFonts(ImFont* sans, ImFont* serif) {
    kit_sans = sans;
    kit_serif = serif;
}
ImFont* Sans() {
    return KitFont(kit_sans);
}
ImFont* Serif() {
    // A missing serif falls back to the sans face first, and only then to ImGui's current font.
    return KitFont(kit_serif != nullptr ? kit_serif : kit_sans);
}

// The byte length of the first character, checked as strict UTF-8. A malformed start counts as one
// byte and only empty text gives 0, so loops that step by this value always move on.
std::size_t CharLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto b = static_cast<unsigned char>(text[0]);
    std::size_t n = 0;
    std::uint32_t min = 0;
    // 0x80 to 0xC1 and 0xF5 upwards cannot begin a valid character and end in the last branch. min
    // is the lowest code point that needs n bytes.
    if (b < 0x80) {
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 1;
    }
    if (text.size() < n) {
        return 1;
    }
    // Masks off the length bits of the first byte, leaving 5, 4 or 3 bits for 2, 3 or 4 bytes. For
    // D0 90 this gives 0x10, and the loop then makes 0x10 * 64 + 0x10 = 0x410.
    std::uint32_t c = b & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto k = static_cast<unsigned char>(text[i]);
        if ((k & 0xC0) != 0x80) {
            return 1;
        }
        c = (c << 6) | (k & 0x3F);
    }
    // Well-formed bytes can still be invalid: a code point written longer than needed, one past
    // 0x10FFFF, or a surrogate. E0 80 80 decodes to 0, below 0x800, and so counts as a single bad
    // byte.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 1;
    }
    return n;
}

namespace {
// CharLength returns 1 both for ASCII and for a malformed byte; this tells the two apart.
bool ValidAt(std::string_view text) {
    const std::size_t n = CharLength(text);
    return n > 1 || (n == 1 && static_cast<unsigned char>(text[0]) < 0x80);
}
} // namespace

// Copies valid characters and puts U+FFFD in place of each bad byte, so damaged text stays
// readable around the damage. One bad byte becomes three, so the result may be longer than the
// reserved input size.
std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t n = CharLength(bytes);
        if (ValidAt(bytes)) {
            out.append(bytes.substr(0, n));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        bytes.remove_prefix(n);
    }
    return out;
}

// Cuts at a character boundary so that no character is split: two letters of two bytes each with a
// limit of 3 give the first letter only. The result points into text and must not outlive it.
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t n = CharLength(text.substr(end));
        if (end + n > max_bytes) {
            break;
        }
        end += n;
    }
    return text.substr(0, end);
}

float TextWidth(ImFont* font, float size, std::string_view text) {
    font = KitFont(font);
    if (font == nullptr || text.empty()) {
        return 0.0f;
    }
    // The huge limit and the wrap width of 0 keep ImGui from cutting or wrapping, so this is the
    // full unwrapped width.
    return font->CalcTextSizeA(size, 1e30f, 0.0f, text.data(), text.data() + text.size()).x;
}

std::string Fit(std::string_view text, float max_width) {
    // A null font means the current one. Without an ImGui context the size 13 is only a filler, as
    // every width is then measured as 0.
    return Fit(nullptr, ImGui::GetCurrentContext() != nullptr ? ImGui::GetFontSize() : 13.0f, text, max_width);
}

// Returns the text whole if it fits, else its longest beginning that leaves room for the dots.
// When not even the dots fit they are returned all the same, so the result can be wider than
// max_width.
std::string Fit(ImFont* font, float size, std::string_view text, float max_width) {
    font = KitFont(font);
    if (TextWidth(font, size, text) <= max_width) {
        return std::string(text);
    }
    const float dots = TextWidth(font, size, "...");
    // Character starts, so that whole characters come off the end.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); i += CharLength(text.substr(i))) {
        starts.push_back(i);
    }
    std::size_t keep = starts.size();
    while (keep > 0) {
        // The whole text has already failed, so the search starts one character short. With four
        // characters of 10, dots of 9 and a width of 30, three need 39 and two need 29, so two are
        // kept.
        --keep;
        const std::string_view rest = text.substr(0, starts[keep]);
        if (TextWidth(font, size, rest) + dots <= max_width) {
            return std::string(rest) + "...";
        }
    }
    return "...";
}

void ShadowedText(ImDrawList* list, ImFont* font, float size, Vec2 pos, Colour colour, std::string_view text) {
    font = KitFont(font);
    if (list == nullptr || font == nullptr || text.empty()) {
        return;
    }
    const float d = std::max(1.0f, 0.07f * size);
    const char* b = text.data();
    const char* e = b + text.size();
    // The shadow goes in first so that the text covers it. Its alpha follows the text's, so both
    // fade together.
    list->AddText(font, size, ImVec2{pos.x + d, pos.y + d}, Col(Colour{0, 0, 0, colour.a * 0.8f}), b, e);
    list->AddText(font, size, ImVec2{pos.x, pos.y}, Col(colour), b, e);
}

namespace Keys {

char GlyphSet() {
    // Unset (or "auto"), the set follows the button prompts (the device used
    // last, or the button_prompts setting); a named set stays.
    static const char letter = [] {
        // The order has to match that of the names passed to Choice, which returns an index into
        // both. The static keeps the first answer for the life of the process.
        static constexpr char kLetters[] = {'p', 'x', 'k', 's', 'a'};
        return kLetters[Platform::Environment::Choice(
            "QM_ICONS_SET", {"playstation", "xbox", "keyboard", "switch", "auto"}, 4)];
    }();
    if (letter != 'a') {
        return letter;
    }
    switch (QmRevuzada::QmPrompts::Shown()) {
    case 1: return 'x';
    case 2: return 'k';
    case 3: return 's';
    default: return 'p';
    }
}

// Draws a key cap with pos.y as its vertical centre and returns its width. With a null list it
// only measures, by the same arithmetic, so a measured layout matches the drawn one.
float Cap(ImDrawList* list, std::string_view text, Vec2 pos, float size, float alpha) {
    const float t = 0.55f * size;
    ImFont* font = Sans();
    const float w_t = TextWidth(font, t, text);
    // A cap is never narrower than its size, so short texts such as single letters share one
    // width. At size 20 a text of 11 gives 21, and anything up to 10 gives 20.
    const float width = std::max(size, 0.5f * size + w_t);
    if (list != nullptr) {
        const ImVec2 a{pos.x, pos.y - 0.425f * size};
        const ImVec2 b{pos.x + width, pos.y + 0.425f * size};
        list->AddRectFilled(a, b, Col(Colour{0.06f, 0.05f, 0.05f, 0.85f}, alpha), 0.16f * size);
        list->AddRect(a, b, Col(Colour{0.80f, 0.77f, 0.70f, 0.75f}, alpha), 0.16f * size, 0,
                      std::max(1.0f, 0.06f * size));
        if (font != nullptr && !text.empty()) {
            list->AddText(font, t, ImVec2{pos.x + (width - w_t) / 2.0f, pos.y - 0.55f * t},
                          Col(Colour{0.80f, 0.77f, 0.70f, 1.0f}, alpha), text.data(), text.data() + text.size());
        }
    }
    return width;
}

// Draws tokens separated by spaces or plus signs as a row of caps and returns the total width; a
// null list only measures. With caps set each token is shown as written, otherwise button names go
// through ButtonCapText.
float Glyphs(ImDrawList* list, std::string_view text, bool caps, Vec2 pos, float size, float alpha) {
    const float g = 0.12f * size;
    float pen = pos.x;
    std::size_t i = 0;
    while (i <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(" +", i), text.size());
        const std::string_view token = text.substr(i, end - i);
        if (!token.empty()) {
            // The gap goes in front of a cap, never before the first one, so the returned width
            // has no blank at either end. L1+R1 comes out as cap, gap, plus, gap, cap.
            if (pen != pos.x) {
                pen += g;
            }
            const std::string_view cap = !caps && IsButtonName(token) ? ButtonCapText(token) : token;
            pen += Cap(list, cap, Vec2{pen, pos.y}, size, alpha);
        }
        if (end < text.size() && text[end] == '+') {
            const float plus_size = 0.6f * size;
            if (list != nullptr && Sans() != nullptr) {
                list->AddText(Sans(), plus_size, ImVec2{pen + g, pos.y - 0.55f * plus_size},
                              Col(Colour{0.80f, 0.77f, 0.70f, 0.8f}, alpha), "+");
            }
            pen += TextWidth(Sans(), plus_size, "+") + g;
        }
        i = end + 1;
    }
    return pen - pos.x;
}

void Guide(ImDrawList* list, std::span<const Hint> hints, float left, float right, float bottom) {
    const float f = ImGui::GetFontSize();
    const float s = base_scale;
    const bool keyboard = GlyphSet() == 'k';
    struct Kept {
        std::string_view glyphs;
        bool caps;
        std::string_view label;
    };
    std::vector<Kept> kept;
    std::vector<QmKeyGuide::Entry> entries;
    for (const Hint& hint : hints) {
        // In the keyboard's guide a hint whose keyboard text is empty (an
        // action that no key reaches, which the mouse or the focus does) is
        // left out; one without any keyboard text keeps its pad text.
        const bool use_keys = keyboard && hint.keyboard != nullptr;
        const char* text = use_keys ? hint.keyboard : hint.pad;
        if (text == nullptr || text[0] == '\0') {
            continue;
        }
        const std::string_view label = hint.label != nullptr ? hint.label : "";
        kept.push_back(Kept{text, use_keys, label});
        // Measured at the unscaled size, since the scale is known only after Arrange has seen all
        // widths. kept and entries grow together, so one index serves both and the places.
        entries.push_back(QmKeyGuide::Entry{Glyphs(nullptr, text, use_keys, Vec2{}, 1.45f * f, 1.0f),
                                            TextWidth(nullptr, f, label)});
    }
    // The gap of 6 and the glyph size of 1.45 times the font must match those used in the drawing
    // loop, or the rows would be centred by widths that are not drawn.
    const QmKeyGuide::Layout layout = QmKeyGuide::Arrange(entries, 6.0f * s, 28.0f * s, right - left);
    const float k = layout.scale;
    const float glyph = 1.45f * f * k;
    const float row_height = glyph + 8.0f * s;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const QmKeyGuide::Place& place = layout.places[i];
        // Rows are counted up from the bottom edge. In the last row the terms cancel to bottom -
        // glyph / 2, so its caps stand on bottom however many rows there are.
        const float y = bottom - static_cast<float>(layout.rows) * row_height +
                        static_cast<float>(place.row) * row_height + 8.0f * s + glyph / 2.0f;
        const float w = Glyphs(list, kept[i].glyphs, kept[i].caps, Vec2{left + place.x, y}, glyph, 1.0f);
        if (list != nullptr && !kept[i].label.empty()) {
            list->AddText(ImGui::GetFont(), f * k, ImVec2{left + place.x + w + 6.0f * s * k, y - f * k / 2.0f},
                          Col(Colour{0.80f, 0.77f, 0.70f, 0.85f}), kept[i].label.data(),
                          kept[i].label.data() + kept[i].label.size());
        }
    }
}

} // namespace Keys

void Ornament(ImDrawList* list, float left, float right, float y) {
    if (list == nullptr) {
        return;
    }
    const float s = base_scale;
    const float mid = (left + right) / 2.0f;
    const float d = 5.0f * s;
    const float h = 0.6f * s;
    // The accent at zero alpha rather than plain black, so the line fades out without turning
    // dark.
    const ImU32 clear = Col(accent, 0.0f);
    const ImU32 solid = Col(Colour{accent.r, accent.g, accent.b, 0.85f});
    // ImGui takes the corner colours clockwise from the upper left. This half runs from clear at
    // the left end to solid in the middle, and the next one mirrors it.
    list->AddRectFilledMultiColor(ImVec2{left, y - h}, ImVec2{mid, y + h}, clear, solid, solid, clear);
    list->AddRectFilledMultiColor(ImVec2{mid, y - h}, ImVec2{right, y + h}, solid, clear, clear, solid);
    auto diamond = [&](float x, float r, float a) {
        list->AddQuadFilled(ImVec2{x, y - r}, ImVec2{x + r, y}, ImVec2{x, y + r}, ImVec2{x - r, y},
                            Col(Colour{accent.r, accent.g, accent.b, a}));
    };
    diamond(mid, d, 0.95f);
    diamond(mid - 3.0f * d, 0.5f * d, 0.7f);
    diamond(mid + 3.0f * d, 0.5f * d, 0.7f);
}

void Divider(ImDrawList* list, float left, float right, float y, float alpha) {
    const MenuArt::Point native = MenuArt::NativeSize(MenuArt::Divider);
    if (native.x <= 0.0f || native.y <= 0.0f) {
        // Neither the co-op art nor the game's divider: the ornament stands in.
        Ornament(list, left, right, y);
        return;
    }
    const float mid = (left + right) / 2.0f;
    // The art may grow to 1.1 times its scaled native width but not past the given span, and the
    // height follows in proportion. At a scale of 1, art of 500 x 50 in a span of 400 is drawn 400
    // x 40.
    const float w = std::min(1.1f * native.x * base_scale, right - left);
    const float h = w * native.y / native.x;
    MenuArt::Draw(list, MenuArt::Divider, {mid - w / 2.0f, y - h / 2.0f}, {mid + w / 2.0f, y + h / 2.0f}, alpha);
}

void ListRule(ImDrawList* list, float left, float right, float y) {
    if (list == nullptr) {
        return;
    }
    const float s = base_scale;
    const float c = 4.0f * s;
    const ImU32 start = Col(Colour{accent.r, accent.g, accent.b, 0.7f});
    const ImU32 end = Col(accent, 0.0f);
    // Starts 10 units in, just past the diamond that covers the first 8, and fades out towards the
    // right.
    list->AddRectFilledMultiColor(ImVec2{left + 10.0f * s, y - 0.6f * s}, ImVec2{right, y + 0.6f * s}, start, end,
                                  end, start);
    list->AddQuadFilled(ImVec2{left + c, y - c}, ImVec2{left + 2 * c, y}, ImVec2{left + c, y + c}, ImVec2{left, y},
                        Col(Colour{accent.r, accent.g, accent.b, 0.9f}));
}

namespace {

/// The co-op art's card.
constexpr int kCardRect = 6;

/// The card of the co-op art over min..max as a nine-slice of its w x h
/// rectangle, with a crest over the top and the bottom edges.
void ArtCard(ImDrawList* list, Vec2 min, Vec2 max, MenuArt::Point art, float alpha) {
    // One factor for both axes keeps the corners in proportion. Art of 500 x 800 on a card of 300
    // x 400 gives 0.5, and so corners 40 wide and 46 high. The division needs both art sizes to be
    // positive, which HunterCard checks.
    const float k = std::min((max.x - min.x) / art.x, (max.y - min.y) / art.y);
    const float cw = 0.16f * art.x * k;
    const float ch = 0.115f * art.y * k;
    const float cx = (min.x + max.x) / 2.0f;
    struct Slice {
        MenuArt::Point min, max, from, to;
    };
    // Half the width of the top crest; 0.29 is the span 0.355 to 0.645 that its slice reads from
    // the art. The bottom crest's 0.53 matches 0.24 to 0.77 in the same way, so each pair has to
    // change together.
    const float top_crest = 0.29f * art.x * k / 2.0f;
    const float bottom_crest = 0.53f * art.x * k / 2.0f;
    // Each slice has its target corners first, then the part of the art to read as fractions. The
    // centre and edges are stretched while the corners are not. The two crests come last because
    // they have to lie over the edges.
    const Slice slices[] = {
        {{min.x + cw, min.y + ch}, {max.x - cw, max.y - ch}, {0.4f, 0.4f}, {0.6f, 0.6f}},
        {{min.x + cw, min.y}, {max.x - cw, min.y + ch}, {0.2f, 0.0f}, {0.3f, 0.115f}},
        {{min.x + cw, max.y - ch}, {max.x - cw, max.y}, {0.17f, 0.885f}, {0.23f, 1.0f}},
        {{min.x, min.y + ch}, {min.x + cw, max.y - ch}, {0.0f, 0.4f}, {0.16f, 0.6f}},
        {{max.x - cw, min.y + ch}, {max.x, max.y - ch}, {0.84f, 0.4f}, {1.0f, 0.6f}},
        {{min.x, min.y}, {min.x + cw, min.y + ch}, {0.0f, 0.0f}, {0.16f, 0.115f}},
        {{max.x - cw, min.y}, {max.x, min.y + ch}, {0.84f, 0.0f}, {1.0f, 0.115f}},
        {{min.x, max.y - ch}, {min.x + cw, max.y}, {0.0f, 0.885f}, {0.16f, 1.0f}},
        {{max.x - cw, max.y - ch}, {max.x, max.y}, {0.84f, 0.885f}, {1.0f, 1.0f}},
        {{cx - top_crest, min.y}, {cx + top_crest, min.y + 0.195f * art.y * k}, {0.355f, 0.0f}, {0.645f, 0.195f}},
        {{cx - bottom_crest, max.y - 0.115f * art.y * k}, {cx + bottom_crest, max.y}, {0.24f, 0.885f},
         {0.77f, 1.0f}},
    };
    for (const Slice& slice : slices) {
        MenuArt::CoopPart(list, kCardRect, slice.min, slice.max, slice.from, slice.to, alpha);
    }
}

} // namespace

void HunterCard(ImDrawList* list, Vec2 min, Vec2 max, bool highlighted, float alpha) {
    if (list == nullptr) {
        return;
    }
    const float s = base_scale;
    const MenuArt::Point art = MenuArt::CoopSize(kCardRect);
    // A size of 0 means the art is not there, and the panel of plain shapes below is drawn
    // instead.
    if (art.x > 0.0f && art.y > 0.0f) {
        ArtCard(list, min, max, art, alpha);
        if (highlighted) {
            const float inset = 9.0f * s;
            list->AddRect(ImVec2{min.x + inset, min.y + inset}, ImVec2{max.x - inset, max.y - inset},
                          Col(Colour{accent.r, accent.g, accent.b, 0.55f}, alpha), 0.0f, 0, 1.2f * s);
        }
        return;
    }
    // Without the co-op art: a dark panel framed in the bone colour.
    list->AddRectFilled(ImVec2{min.x, min.y}, ImVec2{max.x, max.y}, Col(Colour{0.08f, 0.07f, 0.06f, 0.92f}, alpha),
                        3.0f * s);
    list->AddRect(ImVec2{min.x, min.y}, ImVec2{max.x, max.y}, Col(Colour{0.55f, 0.50f, 0.42f, 0.9f}, alpha), 3.0f * s,
                  0, std::max(1.0f, 1.2f * s));
    if (highlighted) {
        const float inset = 4.0f * s;
        const ImVec2 a{min.x + inset, min.y + inset};
        const ImVec2 b{max.x - inset, max.y - inset};
        list->AddRectFilled(a, b, Col(Colour{accent.r, accent.g, accent.b, 0.06f}, alpha));
        list->AddRect(a, b, Col(Colour{accent.r, accent.g, accent.b, 0.85f}, alpha), 0.0f, 0, 1.5f * s);
    }
}

// Splits text into plain runs and button runs without copying, so the runs are valid only as long
// as text is. "Press {Cross} or {x}" gives "Press ", the button Cross, and " or {x}", as an
// unknown name stays plain text with its braces.
std::vector<TextRun> ButtonRuns(std::string_view text) {
    std::vector<TextRun> runs;
    std::size_t plain = 0; // start of the plain run being gathered
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('{', i);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (IsButtonName(name)) {
            if (open > plain) {
                runs.push_back(TextRun{false, text.substr(plain, open - plain)});
            }
            runs.push_back(TextRun{true, name});
            plain = close + 1;
            i = close + 1;
        } else {
            // Goes on just past the opening brace, not past the closing one, so the button in
            // "{{Cross}" is still found. plain is left where it was, which keeps the skipped brace
            // in the text.
            i = open + 1;
        }
    }
    // The rest after the last button, including an opening brace that is never closed.
    if (plain < text.size()) {
        runs.push_back(TextRun{false, text.substr(plain)});
    }
    return runs;
}

// Sets text and key caps in lines of wrap_width at the current ImGui font size. The pen carries
// over from run to run, so a cap sits within its sentence.
void WrappedText(ImDrawList* list, Vec2 pos, float wrap_width, unsigned colour, std::string_view text) {
    ImFont* font = KitFont(nullptr);
    if (list == nullptr || font == nullptr) {
        return;
    }
    const float f = ImGui::GetFontSize();
    const float line = std::round(1.3f * f);
    const float glyph = 1.3f * f;
    const float right = pos.x + wrap_width;
    float pen = pos.x;
    float y = pos.y;
    // Takes the opacity out of the packed colour so that the caps fade along with the text.
    const float alpha = static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    for (const TextRun& run : ButtonRuns(text)) {
        if (run.button) {
            const float w = Keys::Cap(nullptr, ButtonCapText(run.text), Vec2{}, glyph, alpha);
            // A cap is never split; it moves to the next line unless it already stands at the
            // start of one, where moving would gain nothing.
            if (pen > pos.x && pen + w > right) {
                pen = pos.x;
                y += line;
            }
            // Cap centres itself on y while text hangs from its top, so the cap is lowered by
            // about half the font size.
            Keys::Cap(list, ButtonCapText(run.text), Vec2{pen, y + 0.55f * f}, glyph, alpha);
            pen += w;
            continue;
        }
        const char* p = run.text.data();
        const char* end = p + run.text.size();
        while (p < end) {
            if (*p == '\n') {
                pen = pos.x;
                y += line;
                ++p;
                continue;
            }
            const float room = right - pen;
            const char* cut = font->CalcWordWrapPositionA(f / font->FontSize, p, end, room);
            // Nothing fits in the room left. After other content the same text is tried again on a
            // fresh line; at the start of a line one whole character is forced out, since
            // otherwise p would not move and the loop would not end.
            if (cut == p) {
                if (pen > pos.x) {
                    pen = pos.x;
                    y += line;
                    continue;
                }
                cut = p + CharLength(std::string_view(p, static_cast<std::size_t>(end - p)));
            }
            list->AddText(font, f, ImVec2{pen, y}, colour, p, cut);
            pen += font->CalcTextSizeA(f, 1e30f, 0.0f, p, cut).x;
            p = cut;
            if (p < end && (*p == ' ' || *p == '\n')) {
                pen = pos.x;
                y += line;
                // The blanks at a break are dropped so that the new line does not begin indented.
                // A line break right after them is used up too, or it would add an empty line.
                while (p < end && *p == ' ') {
                    ++p;
                }
                if (p < end && *p == '\n') {
                    ++p;
                }
            }
        }
    }
}

} // namespace Ui
