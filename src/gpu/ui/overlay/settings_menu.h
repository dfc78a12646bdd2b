#pragma once

// The overlay's settings menu: one GUI window over the game that shows and
// edits the user's settings, the back ends' status and the restart line.
// Only the overlay's own sources and its tests include this header.

#include <string>
#include <vector>

namespace QmOverlay::Detail {

/// One item the menu drew, as a test reads it: its text (a control's label,
/// a line's text, "preview:" + a combo's label + "=" + its preview, or
/// "(?) " + a hint), whether it was disabled or shown on, and where it is.
struct MenuItem {
    std::string label;
    bool disabled = false;
    bool on = false;
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
};

/// Draws the settings menu into the current GUI frame; imgui_mutex held.
/// Closing it (close box or "Close") closes the menu and saves a change.
void Menu();

/// Every item the following Menu() calls draw is appended to `probe`
/// (null: nothing is recorded).
void SetMenuProbe(std::vector<MenuItem>* probe);

} // namespace QmOverlay::Detail
