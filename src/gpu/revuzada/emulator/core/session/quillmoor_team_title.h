#pragma once

// The team at the title and during the load that follows: the title load of
// a save waits while the team screen decides (a team world, the slot ready,
// the team's start, or playing alone) and, once the team starts, until the
// team's world has come (at most 10 s); then every member shows the team's
// load screen over its game until all are in their world and ready (at most
// 90 s), holding the game's sound while it covers the game. A cutscene under
// that screen is skipped by timed Options presses; one the party watches in
// its session is skipped only when every watcher votes to skip.
//
// The title-load, title-menu and cutscene-step hooks call in on the game
// thread; the pad reads, the overlay and the audio output ask from theirs.

#include <string>

#include "common/types.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

/// How long a started team's load waits for the team's world.
inline constexpr s64 kTeamWorldWaitMs = 10000;
/// A cutscene step entered longer ago than this counts as no cutscene.
inline constexpr s64 kCutsceneStepLongestMs = 300000;
/// The cutscene step before the cutscene player has entered any.
inline constexpr u32 kNoRemoStep = 0xFFFFFFFFu;

/// The title load of the save in `slot` asks whether it may go on (every
/// time the game tries); true holds the load.
bool HoldTitleLoadForTeam(s32 slot, bool new_character);
/// The title menu is shown: the team's play, its load and its screen end.
void TeamBackAtTitle();
/// The cutscene player's step hook (the site id is the step, 0 to 6).
void NoteRemoStep(u64 site_id, const GuestRegisterSnapshot* snapshot);

/// The team screen's choice (0 ready, 1 start, 2 alone): only while the
/// title hold is on and the save does not play yet; false otherwise.
bool TitleTeamChoose(s32 choice);
/// The title hold is on and the save does not play yet.
bool TitleHoldScreenUp();
/// How often the title menu has been reached.
u64 TeamTitleVisits();
/// The lobby's team lists this member as playing.
bool TeamLobbySaysPlaying();
/// A started team's guest still has its resume to make; the resume ends it.
bool TeamResumeDue();
void EndTeamResume();
/// The host of the team start this save plays in; empty without one.
std::string TeamStartHost();

/// A team start begins this member's team load (after the title hold, or
/// when the save joins a started team where it stands).
void StartTeamLoad();
/// The team load of this member, each co-op tick: its stage, the others'
/// progress, the load view the overlay shows and the progress sent.
void UpdateTeamLoad();

/// At every pad read: true presses Options for the game in that read
/// (a cutscene under the team's load screen).
bool TeamCutsceneSkip();
/// At every pad read, before `TeamCutsceneSkip`: 0 leaves the pad as it is,
/// 1 clears Options (the party's vote holds it back), 2 presses it.
s32 TeamCutsceneVotePad(bool options_pressed);
/// The vote the overlay shows; false (both 0) when there is none.
bool TeamCutsceneVoteView(u32& want, u32& watching);
/// Scripted play: press Options after `ms` of watching a cutscene (0 or less: at once).
void ArmCutsceneOptions(s64 ms);

/// The first line of the slot's team world file; empty when missing.
std::string ReadTeamWorldHint(s32 slot);
/// The first line of the slot's character file (-1: the last character
/// played), empty when missing or longer than 16 characters.
std::string ReadCharacterName(s32 slot);

/// Puts the title, team load and cutscene state back to its start (tests).
void ResetTeamTitleForTest();

} // namespace Core::Quillmoor::Coop
