#pragma once

// What the port overlay calls of the co-op overlay, at the fixed points of
// its frame (built in src/gpu/ui/coop_overlay/).

#include <string>

union SDL_Event;

namespace QmRevuzadaUi {
/// Adds the co-op overlay's fonts to the GUI's atlas (inside the overlay's start).
void AddFonts();
/// The GUI context and its back end exist.
void Ready();
/// Decides an event the settings menu left (true: taken from the game).
bool HandleEvent(const SDL_Event& event, bool text_entry_active);
/// A loading screen is covered: the menu openers do nothing.
bool LoadingCover();
/// The co-op overlay wants SDL text input.
bool TakesEvents();
/// Asked before every present; true when the co-op overlay draws.
bool Visible();
/// The co-op overlay holds the game's input.
bool HoldsGame();
/// The GUI scale for a frame of `width`, given the port's own.
float Scale(float scale, float width);
/// Before the GUI frame starts.
void BeforeFrame(bool menu_open, float scale, float width, float height);
/// Draws inside the GUI frame.
void Draw(bool menu_open);
} // namespace QmRevuzadaUi
