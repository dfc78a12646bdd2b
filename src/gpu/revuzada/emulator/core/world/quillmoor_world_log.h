#pragma once

// The game side of the party's world log. The online service keeps the log
// for the party; this unit holds the log's switch, this game's member log of
// the host's frames, the hold after a party wipe, the host's return point and
// the flag entries waiting to be written into the game, and it takes the
// world-log frames (52 to 61) that room peers send. Once per enemy step it
// gathers this member's kills for the party's log and answers what the party
// holds as killed. Everything here runs on the game's thread unless a member
// says otherwise.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/types.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/coop/flag_outbox.h"
#include "model/coop/world_log.h"
#include "model/coop/world_log_member.h"
#include "model/rules/coop_types.h"
#include "model/rules/visit_kills.h"

namespace Core::Quillmoor::Coop {

/// What the party holds as killed after one step.
struct PartyKillsNow {
    std::unordered_set<u32> kills;        ///< every handle this game treats as killed now
    std::unordered_set<u32> logged_kills; ///< the handles the party's log holds as killed
};

/// A guest takes frames 53, 55, 56, 58, 60 and 61 from the party host's peer
/// only (others are counted and dropped before they are decoded, and all are
/// while the host's peer is not known); the host drops every frame.
void TakeWorldLogFrame(u8 type, std::span<const u8> payload, u32 address, u16 port);
/// The world-log switch (`LARKSPUR_QUILLMOOR_WORLD_LOG`, off for "off" or "0").
bool WorldLogSwitchOn();
/// Flag entries (kinds 5 and 6) join `flags_to_set`, each (flag, value) once
/// within 10000 ms.
void ApplyFlagEntries(std::span<const QuillmoorCoop::WorldLogEntry> entries, s64 now_ms);
/// What every step of the party's log hands this game: a reset of a map's part
/// of the log (kind 0 with a map) takes this member's kills there back and,
/// for the map being played, holds proposals as a wipe does; the flag entries
/// join `flags_to_set` (`ApplyFlagEntries`).
void NoteLogEntries(std::span<const QuillmoorCoop::WorldLogEntry> entries, s64 now_ms);
/// The text of an "applied" line for the entries, none when nothing is worth a line.
std::optional<std::string> LoggedEntries(std::span<const QuillmoorCoop::WorldLogEntry> entries);
/// A "wlog-in" trace record while the co-op trace runs.
void TraceLog(std::string_view role, std::string_view op, std::span<const u8> payload);

/// Carries this member's standing kills (less the excluded handles) to the
/// party's log and answers what the party holds as killed.
PartyKillsNow GatherPartyKills(const VisitKills& visit, u32 map, std::span<const std::pair<int, bool>> changes,
                               bool reset, const std::unordered_set<u32>& excluded);
/// The maps whose part of the party's log was reset since the last call.
std::vector<u32> TakeLogMapResets();

/// World-log frames dropped because they did not come from the party host.
u64 RefusedWorldLogFrames();
/// The host's snapshots this member completed (any thread).
u64 HostSnapshotsTaken();

extern QuillmoorCoop::WorldLogMember world_log_member;
extern std::atomic<bool> member_reset;
extern std::optional<PeerAddress> log_host_peer;
extern std::atomic<s32> host_return_point;
extern QuillmoorCoop::WorldLogWipeHold wipe_hold;
extern QuillmoorCoop::FlagEventOnce flag_once;
/// Set at the first enemy step: from then on flag changes go to the service.
extern bool flags_on_log;

/// The party's flag changes to be written into the game, under `flag_board_mutex`:
/// one entry per flag, its latest value at the place of its latest arrival.
extern std::mutex flag_board_mutex;
extern std::vector<std::pair<s32, bool>> flags_to_set;
/// Adds the pairs, in order, to `flags_to_set` (caller holds
/// `flag_board_mutex`): an earlier entry of a flag goes, the new one joins the
/// end. Linear in the list and the pairs.
void KeepFlagsToSet(std::span<const std::pair<s32, bool>> pairs);

// ---- The host's values on the party's log ------------------------------------

/// The host's shown characters of its map go to the log (nothing on a guest,
/// for map 0 or outside a party session).
void ShowOnTheLog(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown);
/// The host's shown characters as the log holds them: the map and the encoded
/// list; none for map 0 or before the log carried them.
std::optional<MemberMapState> HostShownNow();
/// The same as the log's table (what the enemy step reads).
std::optional<QuillmoorCoop::WorldLogShown> HostShownTableNow();
/// The host's map state goes to the log (the same rules as `ShowOnTheLog`).
void MapStateOnTheLog(u32 map, std::span<const u8> state);
/// The host's map state as the log holds it; none for map 0.
std::optional<MemberMapState> HostMapStateNow();
/// This game's respawn reset its map (others stand elsewhere): the host's
/// routed log resets the map (the same rules as `ShowOnTheLog`).
void ResetMapOnTheLog(u32 map);
/// This game's shared flag changes join the log's flag outbox; always taken.
bool TakeFlagsForTheLog(std::span<const std::pair<s32, bool>> flags);

// ---- What the party's kills and trophies give this game ----------------------

/// The game's trophy count: a team board is taken with at most this many ids.
inline constexpr std::size_t kGameTrophyCount = 128;
/// Most party trophies unlocked in one frame; the rest wait for later frames.
inline constexpr std::size_t kPartyTrophiesPerFrame = 4;

/// Every trophy this game earned while sharing or took from the team's board,
/// and those of the board still to unlock here; both under `trophy_mutex`.
extern std::vector<s32> trophies_handled;
extern std::vector<s32> trophies_to_unlock;

/// The trophy library's unlock of a trophy the party earned; set by the
/// co-op entry at install (none: the trophies wait).
extern s32 (*unlock_party_trophy)(s32 trophy);
/// The team's trophy board (stream thread): its new trophies wait to be unlocked.
void ReadTrophyBoard(std::span<const s32> board);
/// Game thread, every frame: notes whether the party shares, then unlocks the
/// board's trophies through the trophy library, at most four a frame.
void UnlockPartyTrophies(bool shares);
/// Game thread, once per co-op tick: pays the due kill echoes of members apart
/// through the player's own add-echoes method.
void GrantPartyEchoes();
/// This member posts the kill echoes of its map to the party.
bool PostsKillEchoesInSession();
/// The character's kill reward is to be taken quietly (a kill made for a member).
bool TakesQuietKillReward(u64 character);

} // namespace Core::Quillmoor::Coop
