#pragma once

// The pure geometry and texts of the co-op HUD (party panel, glyphs, rings
// and gauges, compass and pings): what the drawing in coop_party.cpp and
// coop_compass.cpp places where, without the GUI, for tests.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace QmHudLayout {

struct Rect {
    float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
};
struct Point {
    float x = 0.0f, y = 0.0f;
};
/// Corners, min and max.
struct Span {
    Point min, max;
};

/// The 16:9 box centred in the frame rectangle.
Rect GameBox(Rect frame);

/// The supply counts, right to left from `right` with unit k, given the
/// widths of the two numbers: where each number ends, the bullet icon's
/// left edge and the vial icon's centre.
struct Supplies {
    float bullets_right = 0.0f;
    float bullet_left = 0.0f;
    float vials_right = 0.0f;
    float vial_centre = 0.0f;
};
Supplies SupplyCounts(float right, float k, float bullets_width, float vials_width);
/// The centre line of supply row i beside the game's own list (1080-line units).
inline float NativeSupplyLine(int i) {
    return 95.0f * static_cast<float>(i) + 309.5f;
}

/// The game's HP gauge over (x, y) w x h at fill f: the three frame slices
/// and the fill, each with its source in gauge pixels.
struct GaugePart {
    Span screen, source;
};
struct Gauge {
    GaugePart left, middle, right, fill;
    bool has_fill = false;
};
Gauge GameHpBar(Point pos, float w, float h, float f);

/// The left edges of a glyph line's pieces of the given widths, centred on
/// `centre_x`, 0.35 x size apart.
std::vector<float> GlyphLine(std::span<const float> widths, float size, float centre_x);

/// The pad button name of a party button number (0..9) for a pad; empty for
/// the keyboard and other numbers.
std::string FirstBinding(int button, bool pad);
/// The game's prompt icon (0..19) that shows party button `button` (0 a ..
/// 9 right stick) on a PlayStation pad; -1 for any other number.
int PromptIconOf(int button);
/// The label of a shoulder or trigger button name in glyph set `set`
/// (p, x, k, s); none for other names.
std::optional<std::string> ShoulderLabel(std::string_view name, char set);

/// The health share of a row: hp / max_hp clamped to 0..1, 0 when max_hp <= 0.
float HealthShare(int hp, int max_hp);
/// A share clamped to 0..1 (not-a-number gives 0).
float Unit(float share);
/// Share x 100 rounded to the nearest integer, of the clamped share.
int Percent(float share);

/// The strip's half width is 280 s; its ticks at heading h every 15 degrees,
/// those at multiples of 45 degrees long. Ticks beyond +-90 degrees are left out.
struct Tick {
    float x = 0.0f;
    bool long_tick = false;
};
std::vector<Tick> StripTicks(float heading, float centre_x, float s);
/// A strip position's x.
inline float StripX(float centre_x, float s, float strip) {
    return centre_x + 280.0f * s * strip;
}
/// The side of a pinned marker: 0 on the strip, else +1 (right) or -1 (left).
int Side(bool off, float strip);
/// The point of a bearing on the reticle ring: straight ahead at the top.
Point ReticlePoint(Point centre, float radius, float bearing);

/// "%.1f m" below 10 m, else "%.0f m".
std::string Distance(float metres);
/// The initial of a name: an ASCII lower-case letter upper-cased, any other
/// first character whole; an empty name takes `hunter`, "?" if that is empty.
std::string Initial(std::string_view name, std::string_view hunter);

/// The co-op hint's clock: the alpha of the hint at GUI time `now`, or none
/// when it is not drawn; restarts after a gap of more than 5 s.
struct HintClock {
    double since = -1.0;
    double last = -1.0;
};
std::optional<float> HintAlpha(HintClock& clock, double now);

/// The rot line of `count` penalty kinds, in the current menu language.
std::string RotText(std::span<const int> kinds);

/// A ping's alpha: seconds left / 1.5 clamped to 0..1.
float PingAlpha(float seconds_left);
/// A ping over the game: the mark's centre and its label's top; an edge spot
/// stays 115 s below the frame's top and, with its chevron pointing up, has
/// the label below the mark.
struct PingPlace {
    Point mark;
    float label_top = 0.0f;
};
PingPlace PlacePing(Rect frame, float s, Point spot, bool edge, float edge_angle);

/// The first `max_bytes` bytes of a formatted text, never cutting a character.
std::string Cut(std::string_view text, std::size_t max_bytes);

} // namespace QmHudLayout
