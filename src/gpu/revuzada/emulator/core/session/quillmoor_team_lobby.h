#pragma once

// The team lobby while the save plays: the lobby thread that signs this
// player in once its online id exists, and the lobby requests the menu and
// scripted play queue for the stream thread. The stream thread sends the
// lobby hello and the queue only once a member name is set. The co-op tick
// runs the team join in play each frame.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"
#include "model/rules/resume_point.h"

namespace qmcoop {
class Envelope;
enum TeamRequest_Action : int;
} // namespace qmcoop

namespace Core::Quillmoor::Coop {

/// Tries the lobby thread makes for the online id, 500 ms apart.
inline constexpr int kLobbySignInTries = 600;
inline constexpr s64 kLobbySignInWaitMs = 500;
/// Longest character name the lobby is told.
inline constexpr std::size_t kLobbyNameChars = 16;

/// Starts the detached lobby thread (once, from the party controller's start).
void StartTeamLobby();

/// The team join in play, each co-op tick; `want` is the party controller's
/// ask to open or join a session this frame. True: team mode handled the frame.
bool TickTeamJoin(bool want);
/// Back at the title: the team join of the play that ended is forgotten (its
/// state, a team left in play, a pending load home, a take-over).
void ForgetTeamJoinAtTitle();
/// This game became the team's host by taking over in play (any thread).
bool TeamHostTookOver();

/// Appends the envelope to the lobby outbox.
void QueueLobby(qmcoop::Envelope envelope);
/// Queues the menu's request for the action with its text (the level of this
/// character for a quick match).
void TeamLobbyRequest(qmcoop::TeamRequest_Action action, std::string_view text);

/// Keeps the place the service has for this member (its resume_at), for the
/// resume to take once; kept no more after a refusal.
void KeepServerResumePoint(const ResumePoint& point);
/// The kept place, handed out once (none after a refusal or when none came).
std::optional<ResumePoint> TakeServerResumePoint();
/// Drops the kept place; no later one is handed out.
void RefuseServerResumePoint();

/// The lobby thread's body: waits for the online id (calling `wait` between
/// tries), then sets this player's lobby identity and starts the stream
/// thread; false when no id came.
bool SignInToLobby(const std::function<void()>& wait);
/// The last played character's name from its character file (first line,
/// at most 16 characters); empty when there is none.
std::string LastCharacterName();

} // namespace Core::Quillmoor::Coop
