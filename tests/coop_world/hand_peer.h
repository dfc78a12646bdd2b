#pragma once

// The hand scene's side of a player process: the program's GPU side brought
// up as start-up brings it (the window on the X server, the presenter on the
// installed Vulkan driver, the port overlay drawn over the presenter's blank
// frames while the game has no video out port, the team screen's text entry
// the window's), and the player's hands: keys, typed text and mouse clicks
// put into the window's event queue, which the window thread hands to the
// overlay's input adapter. Nothing of the picture is read back.

#include <sstream>
#include <string>

namespace CoopGame {
class MappedGame;
class SyntheticWorld;
} // namespace CoopGame

namespace CoopWorldHand {

/// The network side and the kernel's first libraries, as start-up registers
/// them before the GPU side (it signs the player in).
void RegisterLibraries();
/// The window, presenter and overlay; false when the overlay did not come up.
bool StartGpuSide();
/// What the game does each frame while its world is up: its camera record
/// stands where the game keeps it, and its HUD step runs (the hooked site
/// after the HUD's name tags), so that a ping can be aimed; its inventory
/// menu and dialog box run from its pad (the trade menu's hooks installed
/// over them by start-up's patch when the world first comes up).
void WorldFrame(CoopGame::MappedGame& game, CoopGame::SyntheticWorld& world);
/// A command of the player's hands or of what its screens show: key NAME,
/// type TEXT, write TEXT, click CONTROL [left PX], pad BUTTON, lobby, pings,
/// menu, duel, controls. False when the verb is no such command.
/// Answers go to `say`, one line each.
bool Command(const std::string& verb, std::istringstream& in, void (*say)(const std::string&));

} // namespace CoopWorldHand
