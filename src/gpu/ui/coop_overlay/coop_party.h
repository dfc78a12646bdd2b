#pragma once

// The party panel and the glyphs, rings and gauges it draws with (drawn
// into a GUI draw list in screen pixels; without a list the glyph functions
// only measure), and the compass and pings over the running game.

#include <cstdint>
#include <span>
#include <string>

#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/ui_kit.h"

struct ImDrawList;
struct ImFont;

namespace QmRevuzada::Party {

/// One piece of a glyph line: a text (button below 0) or a button's glyph.
struct GlyphPart {
    const char* text = nullptr;
    std::int32_t button = -1;
};

/// The whole panel of this frame, on the background draw list.
void Draw();
/// The rot line, when the rot view shows.
void RotLine(ImDrawList* list);
/// The revive ring at `centre` of radius r for hits of needed.
void ReviveRing(ImDrawList* list, Ui::Vec2 centre, float r, std::uint32_t hits, std::uint32_t needed, float alpha);
/// The two supply counts, right-aligned at `right`, centred on `centre_y`.
void SupplyCounts(ImDrawList* list, float right, float centre_y, float unit, std::uint32_t vials,
                  std::uint32_t bullets, float alpha);
/// The game's HP gauge; false, nothing drawn, without its art.
bool GameHpBar(ImDrawList* list, Ui::Vec2 pos, float width, float height, float fraction, float alpha);
/// One button glyph, left edge at pos.x, centred on pos.y; its width.
float ButtonGlyph(ImDrawList* list, int button, Ui::Vec2 pos, float height, float alpha);
/// A centred line of texts and glyphs; the left edge of its first piece.
float GlyphLine(ImDrawList* list, ImFont* font, float size, float centre_x, float y, std::uint32_t colour,
                std::span<const GlyphPart> parts);
/// The game's HUD carries the down banner (QM_PARTY_HUD is not "0").
bool HudBanner();

} // namespace QmRevuzada::Party

namespace QmRevuzada::Compass {
/// The compass (strip or reticle) of this frame, on `list`.
void Draw(ImDrawList* list);
/// Brings the compass portraits up to date (before the GUI frame).
void RefreshPortraits();
/// Brings one portrait up to date with the member's (before the GUI frame).
void RefreshPortrait(QmRevuzadaUi::State::CompassState::Portrait& portrait, const std::string& key);
} // namespace QmRevuzada::Compass

struct qmcoop_ping;
struct ImVec2;

namespace QmRevuzada::Pings {
/// The pings over the game of this frame, on `list`.
void Draw(ImDrawList* list);
/// A ping's label: its member's name (the translated "Hunter" when it has
/// none), with the distance when asked, else with `extra` when not empty.
std::string Label(const qmcoop_ping& ping, bool with_distance, const std::string& extra = {});
/// A ping's mark of radius r at c, at alpha a (0..1).
void Mark(ImDrawList* list, ImVec2 c, float r, float a);
/// A ping's words, outlined, with their top at p.y; `align` 0 left, 0.5 centred.
void Words(ImDrawList* list, float z, ImVec2 p, float a, const std::string& text, float align);
} // namespace QmRevuzada::Pings
