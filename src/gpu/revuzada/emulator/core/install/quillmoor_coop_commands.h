#pragma once

// The co-op layer's commands and small states that the qmcoop_ entries reach:
// the free camera, the cutscene vote, pings, map trips and explored cells, the
// status model of the portraits, the team screen and the Discord answers.
// Pings wait in one bounded queue (the oldest dropped first) for the pings
// tick; every other command goes straight to the unit that acts on it. The
// states read as "nothing there" until their producers (and tests) set them.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "emulator/core/session/quillmoor_camera.h"
#include "model/party/map_lamps.h"

namespace Core::Quillmoor {

/// A ping asked for, waiting for the pings tick (`TickPings`) to place it.
struct CoopCommand {
    enum class Kind {
        AimPing,
        MapPing,
    };
    Kind kind = Kind::AimPing;
    s64 value = 0; ///< the area of a map ping
    std::array<float, 3> position{};

    bool operator==(const CoopCommand&) const = default;
};

/// The waiting commands, oldest first; the queue is left empty.
std::vector<CoopCommand> TakeCoopCommands();
/// The waiting commands of these kinds, oldest first; the others stay queued.
std::vector<CoopCommand> TakeCoopCommandsOf(std::span<const CoopCommand::Kind> kinds);
/// At most this many wait; a newer command drops the oldest.
inline constexpr std::size_t kCoopCommandQueue = 64;

// ---- Pings and the map screen ----
void RequestAimPing();
void RequestMapPing(u32 area, const std::array<float, 3>& position);
void SetTeamPingsOn(bool on);
bool TeamPingsOn();
void RequestMapTrip(s32 lamp);
/// The explored cells of the map's area (the map's low 16 bits are ignored),
/// in the order their producer set them.
std::vector<ExploredCell> ExploredOn(u32 map);
void SetExplored(u32 map, std::vector<ExploredCell> cells);

// ---- Portraits ----
/// The status model read back by the GPU side: RGBA pixels, width x height.
struct StatusModel {
    std::vector<u8> pixels;
    s32 width = 0;
    s32 height = 0;
};
void NoteStatusModel(std::span<const u8> pixels, s32 width, s32 height);
std::optional<StatusModel> LastStatusModel();
bool OffscreenPortraitWanted();
void SetOffscreenPortraitWanted(bool wanted);

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

// ---- Cutscenes under the team load screen ----
// A vote or skip press set here (scripted play, the entries' tests) is
// answered as it is; without one the team's cutscene skip and vote answer.
struct CutsceneVoteState {
    u32 want = 0;     ///< members that want to skip
    u32 watching = 0; ///< members watching
    s32 pad = 0;      ///< the pad answer: 0 leave, 1 hold Options back, 2 press it
};
/// An Options press during a cutscene under the load screen.
bool CutsceneSkipPressed();
void SetCutsceneSkipPressed(bool pressed);
s32 CutsceneVotePad(bool pressed);
/// The vote shown to the overlay; false (both 0) when there is none.
bool CutsceneVoteView(u32& want, u32& watching);
void SetCutsceneVote(std::optional<CutsceneVoteState> vote);

// ---- The team screen ----
bool TeamScreenUp();
void SetTeamScreenUp(bool up);
/// True while the team load screen covers the game (its load view has rows).
bool TeamLoadCovers();
/// Opens or closes the team menu (from the game's menu or the port's).
void TeamMenu(bool open, bool from_menu);
bool TeamWorldListAsked();
void SetTeamWorldListAsked(bool asked);
void TeamJoinHunt(std::string_view hint);
/// Asks to invade, or cancels the ask.
void InvasionRequest(bool cancel);
void TeamAllowInvaders(bool allow);
/// Where the two calls above go once the session installs its invasions;
/// until then (and with nulls) they are dropped with a line in the log.
void SetInvasionHandlers(void (*request)(bool cancel), void (*allow)(bool allow));
/// True when a team screen is up to take the choice.
bool TeamChoose(s32 choice);

} // namespace Core::Quillmoor::Coop

namespace ZiriIntegration {
/// Queues the answer to a Discord join request for the Discord thread.
void AnswerDiscordJoinRequest(std::string_view user, bool accept);
} // namespace ZiriIntegration
