#pragma once

// Fixed decisions of the party session at hooked places: what a world reload
// means by the game call site that asked for it (offsets from the game image
// base), whether a world teardown ends the session, room for more members,
// the waits of joining members, a stalled game thread, and the party setting.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/types.h"

namespace Core::Quillmoor {

/// The game's call sites of world reloads.
inline constexpr u64 kReloadStopRequest = 0x193C65C;  ///< the multiplayer stop request
inline constexpr u64 kReloadLeaveSession = 0x193C68E; ///< the game leaves the session
inline constexpr u64 kReloadWipeSiteA = 0x1393323;    ///< the two party-wipe call sites
inline constexpr u64 kReloadWipeSiteB = 0x1380A6A;

bool IsWorldReloadStopRequest(u64 request);
/// The stop request becomes a party trip in a session unless a trip ended
/// less than 90 s ago (`recent_trip`).
bool StartsTripOnWorldReload(u64 request, bool recent_trip, bool in_session);
bool IsWorldReloadLeaveSession(u64 request);
/// A party wipe's reload within 45000 ms of the wipe keeps the session.
bool KeepsSessionAfterWipe(u64 request, bool in_session, s64 since_wipe_ms);
bool ShouldEndSessionOnWorldTeardown(s32 kind, s32 session_state, bool exempt);

/// Open, fewer than 3 members and below the limit.
bool RoomForMore(bool open, u64 members, u64 limit);
bool WaitsForMemberData(s32 role, s32 step);
bool ShouldRecreateAfterTrip(s32 role, s32 trip_state);
bool TakenOverSyncStalled(bool waiting, s32 sync_state, bool arrived);
/// A tick was seen and none for 5000 ms.
bool GameThreadStalled(s64 now_ms, s64 last_tick_ms);

/// The party setting "<name>:<secret>". Its text carries the party's secret:
/// it goes to the boards and web clients that log in with it and nowhere
/// else; a log line shows `Name()` only. It has no text form for fmt.
class PartySetting {
public:
    explicit PartySetting(std::string text) : text_{std::move(text)} {}

    /// The whole setting, for the clients that sign in with it.
    const std::string& Text() const { return text_; }
    /// The part before the first ':'.
    std::string_view Name() const { return std::string_view(text_).substr(0, text_.find(':')); }

    bool operator==(const PartySetting&) const = default;

private:
    std::string text_;
};

/// Trimmed of blanks and control characters 9 to 13 at both ends; present when
/// at most 128 characters without control characters or DEL remain whose first
/// ':' is neither the first nor the last character.
std::optional<PartySetting> ParsePartySetting(std::string_view text);

} // namespace Core::Quillmoor
