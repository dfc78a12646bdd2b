#pragma once

// The port overlay drawn over every presented frame: readouts, warnings, the
// text-entry box, trophy pop-ups and the settings menu, with the menu openers
// and the window events the overlay keeps from the game. This header names
// neither the GUI library nor Vulkan; the presenter's entries (Init, Render,
// Shutdown), which take Vulkan handles, are in overlay_vulkan.h.
//
// Threads: the presenter's (Init, Visible, Render, NotePresent), the window
// thread (HandleEvent, UpdateTextInput, SetTextEntry, CapturesInput) and any
// thread through the plain-function entries (TrophyUnlocked, Warn,
// SetVramUsage, CapturesInput).

#include <cstdint>
#include <string>

struct SDL_Window;
union SDL_Event;

namespace QmOverlay {
/// True when the overlay took the event and the game must not see it.
bool HandleEvent(const SDL_Event& event);
/// Starts or stops SDL text input as the GUI wants it; once per window loop.
void UpdateTextInput(SDL_Window* window);
/// A frame is being presented (frame times, process load samples).
void NotePresent();
/// Whether the overlay draws over the next frame.
bool Visible();
/// Any readout or the frame-time graph is switched on.
bool ReadoutsOn();
/// The menu or the text-entry box is open, or the co-op overlay holds the game.
bool CapturesInput();
/// The settings menu is open.
bool MenuOpen();
/// Opens or closes the settings menu (closing saves a changed setting).
void SetMenuOpen(bool open);
/// A setting was changed in the menu: the next close saves the settings file.
void MarkSettingsChanged();
/// Saves the settings when the menu changed them and they were not saved
/// yet (the menu saves when it closes): every orderly end of the program
/// calls it, so that a change made in the open menu is kept.
void SaveChangedSettings();
/// What the menu's "Apply and restart" calls after saving (start-up sets the
/// runtime's restart; none: the settings are only saved).
void SetRestartHandler(void (*restart)());
/// The ways to open the menu, e.g. "Insert / L3+R3".
std::string MenuOpeners();

/// The game's keyboard dialog: shown, its title and its text so far.
void SetTextEntry(bool active, const std::string& prompt, const std::string& text);
/// A trophy was unlocked: its pop-up is queued (ids below 0 are ignored).
void TrophyUnlocked(std::int32_t id);
/// A warning headline with detail text and a bar fill (-1: no bar), shown 10 s.
void Warn(const std::string& headline, const std::string& detail, float fraction);
/// The video-memory readout's figures, in bytes.
void SetVramUsage(std::uint64_t used, std::uint64_t limit, std::uint64_t pressure,
                  std::uint64_t critical, std::uint64_t card_free);

/// What the overlay was last given, as the texture cache's tests read it.
struct WarnRecord {
    std::string title;
    std::string text;
    float fraction = -1.0f;
    std::uint64_t count = 0;
};
struct VramRecord {
    std::uint64_t used = 0;
    std::uint64_t budget = 0;
    std::uint64_t pressure = 0;
    std::uint64_t critical = 0;
    std::uint64_t card_free = 0;
    std::uint64_t count = 0;
};
WarnRecord LastWarning();
VramRecord LastVramUsage();
/// How many presents the overlay was told of.
std::uint64_t PresentsNoted();
/// Trophy pop-ups waiting or showing.
std::size_t QueuedTrophies();
} // namespace QmOverlay

/// The user-interface language of the overlay's and the FSR 4.1 texts.
namespace Fsr41Ui {
inline constexpr int kLanguageCount = 13;
inline constexpr int kTextCount = 30;
/// "en", "de", "ru", "ar", "es", "pt", "fr", "it", "pl", "tr", "zh", "ja", "ko".
extern const char* const languages[kLanguageCount];
/// The texts of a language (English where a translation is missing).
const char* Text(int language, int entry);
/// 0..12 from QM_UI_LANGUAGE (English when unset or unknown).
int Language();
/// The language a QM_UI_LANGUAGE value selects (null: unset).
int LanguageOf(const char* value);
} // namespace Fsr41Ui
