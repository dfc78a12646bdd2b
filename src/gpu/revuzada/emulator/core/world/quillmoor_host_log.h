#pragma once

// The party's world log held by the party host's game. While the world-log
// switch is on and a party session has room peers, the kills, shown
// characters, flags and enemy HP reports go through the host's log (the
// path's decision); else the online service's world keeps the party's log.
// The host proposes its own kills, flags and HP to its log, takes its members'
// proposals from the peer frames, sends every new entry (and the newest entries
// again soon after, backing off to once a second) to the room's peers and
// answers a member's snapshot request with the five parts; a member proposes
// its kills, flags and HP to the host's peer and asks for a snapshot while it
// is behind. Game thread unless a member says otherwise.

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/types.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/coop/world_log.h"
#include "model/coop/world_log_host.h"
#include "model/coop/world_log_member.h"

namespace Core::Quillmoor::Coop {

/// The host's log, zero until its first start, and the path's decision.
extern QuillmoorCoop::WorldLogHost world_log_host;
extern QuillmoorCoop::WorldLogPath world_log_path;

/// A batch goes to the members at least this often: with no new entries, the
/// newest 100 again (none before the first).
inline constexpr s64 kHostLogBatchEveryMs = 1000;
/// The newest entries go again this soon after new ones went, then after twice
/// the last gap each time, up to kHostLogBatchEveryMs: a member that lost the
/// batch of a change has it within a few hundred ms, a quiet log costs one
/// batch a second. The repeat is kept to while new entries keep coming.
inline constexpr s64 kHostLogRepeatFirstMs = 100;
/// A member proposes its unchanged kills again this often.
inline constexpr s64 kMemberKillsEveryMs = 1000;
/// A member's changed kills go again this soon, then after twice the last gap
/// each time, up to kMemberKillsEveryMs: the host has a kill whose first
/// proposal was lost within a few hundred ms.
inline constexpr s64 kMemberKillsAgainFirstMs = 100;
/// A member looks at its flag outbox this often when nothing new was added.
inline constexpr s64 kMemberFlagsEveryMs = 500;
/// An unchanged HP report goes to the log at most this often (as to the
/// service's world).
inline constexpr s64 kHpReportEveryMs = 500;
/// A member's changed HP report goes again this soon, then after twice the last
/// gap each time, up to kHpReportEveryMs: the host has a report whose first
/// frame was lost within a few hundred ms.
inline constexpr s64 kMemberHpAgainFirstMs = 100;
/// The packed snapshot is built again once it is this old.
inline constexpr s64 kHostLogSnapshotEveryMs = 2000;
/// One snapshot answer per peer within this time.
inline constexpr s64 kHostLogAnswerGapMs = 500;

/// Decides, once per enemy step, whether the kills, shown characters, flags
/// and enemy HP go through the host's log: in a party session, the switch on
/// (or the service keeping no world log) and at least one room peer (a peer
/// gone keeps the log for 5 s). Logs each change.
bool RouteThroughHostLog(s64 now_ms);
/// The last decision (any thread).
bool HostLogRouted();

/// The host's step while routed: (re)starts the log when due, proposes this
/// game's standing kills and waiting flags under its board name, sends the
/// new entries as batches to the room's peers (the newest again soon after a
/// change, backing off to once a second) and returns the handles the log holds as killed.
std::unordered_set<u32> TickHostLog(const std::map<u32, std::set<u32>>& standing, bool propose, s64 now_ms);
/// A member's step while routed: proposes its standing kills to the host's
/// peer (at once when they change, again soon after, backing off to once a
/// second), its waiting flags, and asks for a snapshot while behind (at most
/// once a second, its peer hello to the host's peer before each request).
void TickMemberLog(const std::map<u32, std::set<u32>>& standing, bool propose, s64 now_ms);

/// The host's log forgets the members who left the party: after the
/// lifecycle's member left, each member, HP sender and flag sender of the log
/// whose name no room peer's hello binds any more (this game's own kept) is
/// dropped, its claims let go and its HP source gone, the entries sent with the
/// next batches. Host, once per enemy step, routed or not (a drop waits while
/// this game has no board name).
void ForgetMembersGone(s64 now_ms);
/// A map of the host's log reset: the map's kills and HP reports go, its shown
/// characters and state are restated (nothing before the log's start).
void ResetMapOnHostLog(u32 map);

/// The host takes a member's frame (52 kills, 54 snapshot request, 57 flags,
/// 59 HP) in the name the sender's peer hello bound; nothing while not routed.
void TakeHostLogFrame(u8 type, std::span<const u8> payload, PeerAddress from);

/// This game's enemy-HP report of the map while routed: the host proposes it
/// to its own log under its board name; a member sends it to the host's peer
/// (frame 59), a changed one (`force`) at once and again 100 ms later, the gap
/// doubling up to 500 ms. An unchanged report goes at most once per 500 ms.
void HpForHostLog(u32 map, const QuillmoorCoop::EnemyHpReport& report, bool force, s64 now_ms);
/// The HP reports of the party's log as this game holds it while routed: the
/// host's own log's, or a member's copy of the host's log.
QuillmoorCoop::WorldLogHpTable HostLogHpReports();

/// The host's values on its log (entries sent at the next step).
void ShowOnHostLog(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown);
void MapStateOnHostLog(u32 map, std::span<const u8> state);
void ReturnPointOnHostLog(s32 lamp, u32 map);
/// This game's flag changes for the host's log (any thread).
void FlagsForHostLog(std::span<const std::pair<s32, bool>> flags, s64 now_ms);

/// The newest packed snapshot of the host's log (the world snapshot of its
/// frames 55, 56, 58, 60 and 61) and the time it was built.
struct PackedHostSnapshot {
    std::vector<u8> bytes;
    s64 built_ms = 0;
    u64 epoch = 0;
    u64 sequence = 0;
};
std::optional<PackedHostSnapshot> HostLogPackedSnapshot();

/// Puts the host's log and both sides' state back to their start (tests).
void ResetHostLogForTest();

} // namespace Core::Quillmoor::Coop
