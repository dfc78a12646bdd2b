#pragma once

// The co-op overlay's drawing kit: button glyphs and key caps, the key
// guide, rules and dividers, the hunter card, fitted and wrapped text; and
// two pure layout functions, the key guide's arrangement and the menu focus
// step.

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImDrawList;
struct ImFont;

namespace QmKeyGuide {
struct Entry {
    float glyph = 0.0f;
    float label = 0.0f;
};
struct Place {
    int row = 0;
    float x = 0.0f;
};
struct Layout {
    float scale = 1.0f;
    int rows = 1;
    std::vector<Place> places;
};
/// Lays hints out in centred rows within `width`.
Layout Arrange(std::span<const Entry> entries, float gap, float spacing, float width);
} // namespace QmKeyGuide

namespace QmMenuFocus {
struct Item {
    float min_x = 0.0f, min_y = 0.0f, max_x = 0.0f, max_y = 0.0f;
    bool enabled = true;
};
enum Dir : int { Up = 1, Down = 2, Left = 3, Right = 4, Next = 5 };
/// The focus after moving from `current` in `dir`; -1 for an empty list.
int Step(std::span<const Item> items, int current, int dir);
} // namespace QmMenuFocus

namespace Ui {
struct Vec2 {
    float x = 0.0f, y = 0.0f;
};
struct Colour {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};

extern float base_scale;
extern Colour accent;
extern Colour accent_bright;

/// The fonts: the port overlay's text font and the co-op serif font.
void SetFonts(ImFont* sans, ImFont* serif);
ImFont* Sans();
ImFont* Serif();

/// Whole UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);
/// The byte length of the UTF-8 character starting at text[0] (1 for an invalid one).
std::size_t CharLength(std::string_view text);
/// Cuts a UTF-8 text to at most `max_bytes` bytes, never inside a character.
std::string_view CutUtf8(std::string_view text, std::size_t max_bytes);

/// The text shortened with "..." to fit `max_width` in the current font.
std::string Fit(std::string_view text, float max_width);
/// The same in a given font at a given size.
std::string Fit(ImFont* font, float size, std::string_view text, float max_width);

namespace Keys {
/// One key-guide entry: the pad's glyph text, the keyboard's (null: none
/// known, the keyboard's guide shows the pad text; empty: no key does it, the
/// keyboard's guide leaves the hint out) and the label.
struct Hint {
    const char* pad = nullptr;
    const char* keyboard = nullptr;
    const char* label = nullptr;
};
/// The glyph row of `text`; left at pos.x, centred on pos.y. Measures only without a list.
float Glyphs(ImDrawList* list, std::string_view text, bool caps, Vec2 pos, float size, float alpha);
/// One key cap; measures only without a list.
float Cap(ImDrawList* list, std::string_view text, Vec2 pos, float size, float alpha);
/// The key guide: centred rows whose last ends at `bottom`.
void Guide(ImDrawList* list, std::span<const Hint> hints, float left, float right, float bottom);
/// The glyph set letter: p, x, k or s. QM_ICONS_SET (read once) names a
/// fixed set ("playstation", "xbox", "switch", "keyboard"); unset or "auto"
/// it follows QmRevuzada::QmPrompts::Shown, the button prompts' set.
char GlyphSet();
} // namespace Keys

void Ornament(ImDrawList* list, float left, float right, float y);
void Divider(ImDrawList* list, float left, float right, float y, float alpha);
void ListRule(ImDrawList* list, float left, float right, float y);
void HunterCard(ImDrawList* list, Vec2 min, Vec2 max, bool highlighted, float alpha);
/// A run of wrapped text: plain text, or a button name that was in braces.
struct TextRun {
    bool button = false;
    std::string_view text;
};
/// Splits a text into plain runs and braced button names; braced text that
/// is not a button name (or has no closing brace) stays plain, braces included.
std::vector<TextRun> ButtonRuns(std::string_view text);
void WrappedText(ImDrawList* list, Vec2 pos, float wrap_width, unsigned colour, std::string_view text);

/// Text drawn twice: a black copy offset by max(1, 0.07 x size), then in its colour.
void ShadowedText(ImDrawList* list, ImFont* font, float size, Vec2 pos, Colour colour, std::string_view text);
/// The width of a text in a font at a size.
float TextWidth(ImFont* font, float size, std::string_view text);
} // namespace Ui
