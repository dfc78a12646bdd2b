// The co-op HUD's pure geometry and texts (see hud_layout.h).

#include "gpu/ui/coop_overlay/hud_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/ui_kit.h"

namespace QmHudLayout {

namespace {
constexpr float kPi = 3.14159265358979f;
const char* Tr(const char* english, const char* russian) {
    return QmCoopSettings::MenuText(english, russian);
}
} // namespace

Rect GameBox(Rect g) {
    Rect b = g;
    // Both sides of the 16:9 test are multiplied out, so a frame of zero height divides nothing,
    // and the half-unit slack leaves a nearly exact frame untouched. A 2560x1080 frame gives 23040
    // against 17280.5, so the box becomes 1920 wide and starts 320 further right.
    if (g.w * 9.0f > g.h * 16.0f + 0.5f) {
        b.w = g.h * 16.0f / 9.0f;
        b.x = g.x + (g.w - b.w) / 2.0f;
    } else if (g.w * 9.0f + 0.5f < g.h * 16.0f) {
        // 0.0625 is 1/16. A 1920x1200 frame is too tall, so the box becomes 1080 high and moves
        // down 60.
        b.h = g.w * 9.0f * 0.0625f;
        b.y = g.y + (g.h - b.h) / 2.0f;
    }
    return b;
}

Supplies SupplyCounts(float right, float k, float bullets_width, float vials_width) {
    Supplies out;
    out.bullets_right = right;
    // Each position builds on the one before, from the right edge leftwards, so this order
    // matters. With right 100, k 1 and widths 20 and 10, the bullet icon starts at 70, the vial
    // number ends at 60 and the vial icon is centred at 41.
    out.bullet_left = right - bullets_width - 4.0f * k - 6.0f * k;
    out.vials_right = out.bullet_left - 10.0f * k;
    out.vial_centre = out.vials_right - vials_width - 4.0f * k - 5.0f * k;
    return out;
}

Gauge GameHpBar(Point p, float w, float h, float f) {
    // The source slices are 17 pixels high (4 to 21), so k is screen units per gauge pixel. The
    // two 8-pixel ends keep their proportions and only the middle slice stretches with w.
    const float k = h / 17.0f;
    Gauge g;
    g.left = {{{p.x, p.y}, {p.x + 8 * k, p.y + h}}, {{4, 4}, {12, 21}}};
    g.middle = {{{p.x + 8 * k, p.y}, {p.x + w - 8 * k, p.y + h}}, {{12, 4}, {644, 21}}};
    g.right = {{{p.x + w - 8 * k, p.y}, {p.x + w, p.y + h}}, {{644, 4}, {652, 21}}};
    const float fill = std::min(Unit(f), 1.0f);
    g.has_fill = fill > 0.0f;
    const float top = p.y + (h - 9 * k) / 2.0f;
    // Screen and source widths shrink by the same share, so a partial fill is cropped rather than
    // squeezed. At f 0.5, w 200 and h 17 the fill is 95 wide on screen and takes source pixels 10
    // to 329.
    g.fill = {{{p.x + 6 * k, top}, {p.x + 6 * k + (w - 10 * k) * fill, top + 9 * k}},
              {{10, 26}, {10 + 638 * fill, 35}}};
    return g;
}

std::vector<float> GlyphLine(std::span<const float> widths, float size, float centre_x) {
    std::vector<float> lefts;
    float total = 0.0f;
    for (const float w : widths) {
        total += w;
    }
    const float gap = 0.35f * size;
    // With no pieces, the unsigned size minus one would wrap to a huge gap count.
    if (!widths.empty()) {
        total += gap * static_cast<float>(widths.size() - 1);
    }
    // Widths 10 and 20 at size 20 have a gap of 7 and a total of 37, so around centre 100 they
    // start at 81.5 and 98.5.
    float x = centre_x - total / 2.0f;
    for (const float w : widths) {
        lefts.push_back(x);
        x += w + gap;
    }
    return lefts;
}

std::string FirstBinding(int button, bool pad) {
    static constexpr std::array<const char*, 10> kNames = {
        "a", "b", "x", "y", "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "leftstick", "rightstick"};
    if (!pad || button < 0 || button >= static_cast<int>(kNames.size())) {
        return {};
    }
    std::string name = kNames[static_cast<std::size_t>(button)];
    const std::size_t comma = name.find(", ");
    return comma == std::string::npos ? name : name.substr(0, comma);
}

int PromptIconOf(int button) {
    // a cross, b circle, x square, y triangle, the shoulders, triggers, sticks.
    static constexpr std::array<int, 10> kIcons = {0, 10, 15, 16, 1, 11, 2, 12, 3, 13};
    return button >= 0 && button < static_cast<int>(kIcons.size()) ? kIcons[static_cast<std::size_t>(button)] : -1;
}

std::optional<std::string> ShoulderLabel(std::string_view name, char set) {
    const bool trigger = name.find("trigger") != std::string_view::npos;
    // Names are matched by substring, so the stick and letter buttons leave here without a label.
    if (!trigger && name.find("shoulder") == std::string_view::npos) {
        return std::nullopt;
    }
    const bool right = name.starts_with("right");
    if (set == 's') {
        return std::string(right ? (trigger ? "ZR" : "R") : (trigger ? "ZL" : "L"));
    }
    if (set == 'x') {
        return std::string(right ? (trigger ? "RT" : "RB") : (trigger ? "LT" : "LB"));
    }
    // Sets p and k, and any other letter, end up with these labels.
    return std::string(right ? (trigger ? "R2" : "R1") : (trigger ? "L2" : "L1"));
}

float Unit(float share) {
    // The not-a-number test has to come first, because clamp hands such a value back unchanged.
    return std::isnan(share) ? 0.0f : std::clamp(share, 0.0f, 1.0f);
}

float HealthShare(int hp, int max_hp) {
    // Casting before the division keeps the fraction; in integers 150 of 300 would give 0.
    return max_hp > 0 ? Unit(static_cast<float>(hp) / static_cast<float>(max_hp)) : 0.0f;
}

int Percent(float share) {
    return static_cast<int>(std::lround(Unit(share) * 100.0f));
}

std::vector<Tick> StripTicks(float heading, float cx, float s) {
    std::vector<Tick> ticks;
    // A non-finite heading would otherwise reach lround below, whose result is then unspecified.
    if (!std::isfinite(heading)) {
        return ticks;
    }
    const float step = kPi / 12.0f;
    const float w = 280.0f * s;
    // Snapping to a multiple of 15 degrees ties the ticks to the world, so they slide as the
    // heading turns. Heading 0.3 snaps to 0.2618, which puts that tick about 6.8 s left of the
    // centre.
    const float base = std::round(heading / step) * step;
    for (int j = -24; j <= 24; ++j) {
        const float angle = base + static_cast<float>(j) * step;
        // The remainder is the shortest signed turn, so ticks stay continuous where the heading
        // wraps at half a turn.
        float d = std::remainder(angle - heading, 2.0f * kPi);
        // The small slack keeps a tick lying exactly at 90 degrees from being lost to rounding.
        if (std::fabs(d) > kPi / 2.0f + 1e-5f) {
            continue;
        }
        const long index = std::lround(angle / step);
        ticks.push_back(Tick{cx + d * w / (kPi / 2.0f), index % 3 == 0});
    }
    return ticks;
}

int Side(bool off, float strip) {
    return off ? (strip >= 0.0f ? 1 : -1) : 0;
}

Point ReticlePoint(Point c, float radius, float bearing) {
    // Screen y grows downwards, hence the minus: bearing 0 is the top and a quarter turn is the
    // right side.
    return {c.x + std::sin(bearing) * radius, c.y - std::cos(bearing) * radius};
}

std::string Distance(float metres) {
    char text[40];
    // The format is chosen from the unrounded value, so 9.96 prints as "10.0 m" while 10 prints as
    // "10 m".
    std::snprintf(text, sizeof(text), metres < 10.0f ? "%.1f m" : "%.0f m", static_cast<double>(metres));
    return text;
}

std::string Initial(std::string_view name, std::string_view hunter) {
    std::string_view text = !name.empty() ? name : !hunter.empty() ? hunter : std::string_view("?");
    // The unsigned type keeps bytes above 0x7F from comparing as negative in the length test
    // below.
    const auto first = static_cast<unsigned char>(text[0]);
    if (first >= 'a' && first <= 'z') {
        return std::string(1, static_cast<char>(first - 'a' + 'A'));
    }
    // The lead byte tells the UTF-8 length: 0xD0, which opens many Cyrillic letters, means two
    // bytes. The minimum with the text's size covers a name that ends inside a character.
    const std::size_t n = first < 0xC0 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
    return Ui::ValidUtf8(text.substr(0, std::min(n, text.size())));
}

std::optional<float> HintAlpha(HintClock& clock, double now) {
    if (clock.last < 0.0 || now - clock.last > 5.0) {
        clock.since = now;
    }
    // This is stored even when the hint has run out, so a caller that keeps asking does not bring
    // it back; only a pause of more than 5 s restarts it.
    clock.last = now;
    const double age = now - clock.since;
    // A negative age means the clock has gone backwards since the start was noted.
    if (age < 0.0 || age >= 22.0) {
        return std::nullopt;
    }
    // Full for 20 s, then fading over two: age 21 gives 0.5.
    return age < 20.0 ? 1.0f : static_cast<float>(1.0 - (age - 20.0) * 0.5);
}

std::string RotText(std::span<const int> kinds) {
    // Slot 0 stays empty so that a kind is its own index.
    int counts[6] = {};
    for (const int kind : kinds) {
        if (kind >= 1 && kind <= 5) {
            ++counts[kind];
        }
    }
    char text[64];
    // The first number is the length of the whole span, including kinds outside 1 to 5, which get
    // no segment below.
    std::snprintf(text, sizeof(text), Tr("Rot %d/%d", "Гниль %d/%d"), static_cast<int>(kinds.size()), 5);
    std::string line = Cut(text, 63);
    struct Segment {
        const char* english;
        const char* russian;
        const char* sign;
        int per;
    };
    static constexpr Segment kSegments[5] = {{"Max HP", "Макс. ОЗ", "-", 10},
                                             {"Max stamina", "Макс. выносл.", "-", 10},
                                             {"Stamina use", "Расход выносл.", "+", 10},
                                             {"Rally", "Возврат ОЗ", "-", 15},
                                             {"Discovery", "Находки", "-", 10}};
    for (int kind = 1; kind <= 5; ++kind) {
        if (counts[kind] == 0) {
            continue;
        }
        // Equal kinds merge into one segment: 1, 1, 4 reads in English "Rot 3/5   Max HP -20%
        // Rally -15%". Segments follow the kind number, not the input order.
        const Segment& seg = kSegments[kind - 1];
        char part[160];
        // Kind 5 is shown as plain points, without a percent sign.
        if (kind < 5) {
            std::snprintf(part, sizeof(part), "   %s %s%d%%", Tr(seg.english, seg.russian), seg.sign,
                          seg.per * counts[kind]);
        } else {
            std::snprintf(part, sizeof(part), "   %s -%d", Tr(seg.english, seg.russian), seg.per * counts[kind]);
        }
        line += Cut(part, 63);
    }
    return line;
}

float PingAlpha(float seconds_left) {
    return Unit(seconds_left / 1.5f);
}

PingPlace PlacePing(Rect g, float s, Point spot, bool edge, float edge_angle) {
    PingPlace place;
    const float r = 10.0f * s;
    // The spot is a fraction of the frame, so (0.5, 0.5) is its middle.
    place.mark = {g.x + spot.x * g.w, g.y + spot.y * g.h};
    if (edge) {
        place.mark.y = std::max(place.mark.y, g.y + 115.0f * s);
    }
    // This uses the mark's y after the edge limit, so the label moves with it. At s 1 and mark y
    // 200 the label's top is 164, or 215 when the angle points up, where the sine is negative.
    place.label_top = edge && std::sin(edge_angle) < -0.3f ? place.mark.y + r + 5.0f * s : place.mark.y - r - 26.0f * s;
    return place;
}

std::string Cut(std::string_view text, std::size_t max_bytes) {
    // The result owns its bytes, so a caller may pass a local buffer, as RotText does.
    return std::string(Ui::CutUtf8(text, max_bytes));
}

} // namespace QmHudLayout
