#pragma once

// The game's multiplayer session as the party sees it: the other members of
// the session, whether the host has room for one more, which party member a
// session record is (by its board name, searched in the memory the record
// points to and cached), the team session opened by the host and joined by a
// guest with the host's join data, the host's lamps opened to the party, and
// a guest placed at a lamp.
//
// Everything here runs on the game's thread. Game routines are called only
// after their first bytes match a row with known bytes of the site tables.

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/lamps.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

// ---- the session and its members ----

/// The summon-manager root (pointer at image + 0x553B120), or 0.
u64 GetSummonManagerRoot();
/// The summon manager (pointer at root + 0xC50), or 0.
u64 GetSummonManager();

/// The session array's 32-byte records other than the local member's, in
/// array order; none for an array that is low, empty, unreadable or longer
/// than 8 records.
std::vector<u64> OtherSessionMembers();
/// This game hosts (session kind 3) with fewer than 3 members and fewer
/// members than a map board at most 3 s old lists.
bool HostHasRoomForMore();
/// The board name of the session member whose identity memory holds one of
/// the online ids; none when none does (or a recent search failed, unless
/// `force`).
std::optional<std::string> SessionMemberBoardName(u64 member, std::span<const std::string> online_ids,
                                                  bool force);
/// Hands the two session readers above to the party's vitals view.
void InstallSessionMemberSeams();

// ---- the team session ----

/// The host opens its session to joiners; false when it cannot be asked.
bool OpenTeamSession();
/// The host's session join data as the game serializes it (1 to 512 bytes).
std::optional<std::vector<u8>> TeamSessionJoinData();
/// The guest joins the host's session with its join data where it stands;
/// the game's join result, 0 when not joined.
int JoinTeamSession(std::span<const u8> join_data, u32 session_word, u32 player_slot);

// ---- lamps ----

/// What the lamp step at "HealingFountain.Availability.Host" did last.
struct HealingFountainAvailability {
    std::string_view result = "invalid_object";
    u64 object = 0;
    u64 player = 0;
    bool blocked_before = false;
    bool has_effect_9001 = false;
    bool blocked_after = false;
};
extern thread_local HealingFountainAvailability healing_fountain_availability;

/// Clears the lamp record's (r13) blocking bytes for a party member.
void ApplyHealingFountainHostAvailability(const GuestRegisterSnapshot* snapshot);

/// Writes the point as the transported placement and drives the game's warp
/// routines there; true when the stage transition started.
bool WarpGuestToLampPoint(const LampPoint& point);
/// Sends the guest to a lamp: placed at its point when the lamp table has
/// it and the placement warp starts, else by the game's own lamp warp (none).
std::optional<LampPoint> StartTripToLamp(s32 lamp_id);

} // namespace Core::Quillmoor::Coop
