#pragma once

// The team menu while the save plays, and the lobby as the overlay and the
// other co-op parts see it. The menu opens from the game's System menu or from
// the port's Insert menu; closing it back into the game's menu has the pad
// reader press Circle once, so the game's menu steps back too. The lobby
// views (the last lobby state, this player's member name, whether the save
// plays and in a team, the members' character names) are copies the stream
// thread and the game thread publish for readers on other threads. The rot
// penalties the service keeps for this member are handed to the host rules
// once per lobby state that lists them.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace qmcoop {
class LobbyState;
} // namespace qmcoop

namespace Core::Quillmoor::Coop {

/// The pad reader presses Circle while the menu closed back into the game's
/// System menu at least this long ago and less than `kTeamMenuBackUntilMs`.
inline constexpr s64 kTeamMenuBackFromMs = 100;
inline constexpr s64 kTeamMenuBackUntilMs = 250;
/// Longest character name the lobby views hand on.
inline constexpr std::size_t kLobbyViewNameChars = 16;

/// Opens or closes the team menu (the overlay's entry, the team adopt in
/// play); nothing happens when it already is so. Logs where it opened from
/// or closed back to.
void SwitchTeamMenu(bool open, bool from_game_menu);

/// Publishes the lobby state the stream thread filed, with this player's
/// member name and character name, to the lobby views: the state (its names
/// cut to 16 characters, one Warning for the cut ones) and every named
/// member's character name.
void PublishLobbyViews(const qmcoop::LobbyState& state, const std::string& member, const std::string& name);
/// Publishes whether the save plays (and in a team) and this player's member
/// name from the team state; each frame from the team join.
void PublishTeamViews();

/// The team menu's join: an ACCEPT of the invitation's team first when not
/// in a team (nothing without an invitation), then READY with the character
/// slot and name, and for the team's leader a new world when due and START.
/// Only while the save plays alone and a lobby state is known.
void JoinTheHunt(std::string_view invitation);

/// The rot penalties the service keeps for this member, as last heard;
/// each list heard is handed out once.
std::optional<std::vector<u32>> TakeKeptRot();
/// Reports this member's rot penalties to the team's server (a ROT request
/// listing them in order), only while in a team; outside one nothing is sent.
void ReportRot(std::span<const u32> penalties);
/// The last penalties reported, whether or not a team took them.
std::optional<std::vector<u32>> ReportedRot();

/// The text cut to `most` characters, never inside a UTF-8 sequence; `cut`
/// tells whether anything was dropped.
std::string CutToCharacters(std::string_view text, std::size_t most, bool& cut);

} // namespace Core::Quillmoor::Coop
