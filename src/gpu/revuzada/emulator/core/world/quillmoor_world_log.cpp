/*
 * Keeps this game in step with the party's world log, which reaches it either through the host's
 * own log or through the service. Incoming frames enter at TakeWorldLogFrame, where a guest
 * applies them to world_log_member and any other role hands them to the host log. GatherPartyKills
 * is the regular tick: it carries out a pending reset, ticks the service and the routed log, and
 * merges all known kills. Entries from either route pass through NoteLogEntries, which queues map
 * resets and puts flags in flags_to_set for the world writer. The functions at the end send the
 * host's values to, and read them from, whichever route is active.
 */
#include "emulator/core/world/quillmoor_world_log.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/world/quillmoor_host_log.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/coop/world_log_frames.h"
#include "model/coop/world_log_payloads.h"
#include "model/coop/world_log_snapshot_frames.h"
#include "model/rules/map_items.h"
#include "model/rules/trace_samples.h"
#include "model/rules/world_snapshot.h"

namespace Core::Quillmoor::Coop {

using QuillmoorCoop::WorldLogEntry;
using QuillmoorCoop::WorldLogKind;

QuillmoorCoop::WorldLogMember world_log_member;
// Raised by the lifecycle reset and consumed by GatherPartyKills, so the log state is cleared at a
// fixed point of the tick and not in the middle of other work.
std::atomic<bool> member_reset{false};
// Peer that sent the latest frame that was not stale; emptied when a guest's log is reset.
std::optional<PeerAddress> log_host_peer;
// Lamp of the host's return point; 0 until one is known and again after a reset.
std::atomic<s32> host_return_point{0};
// Holds the times of the last wipe and the last board reset; while it holds proposals,
// GatherPartyKills proposes no kills.
QuillmoorCoop::WorldLogWipeHold wipe_hold;
// Used only under flag_board_mutex in this code, as ApplyFlagEntries locks before asking it.
QuillmoorCoop::FlagEventOnce flag_once;
// Turned on by the first GatherPartyKills.
bool flags_on_log = false;

std::mutex flag_board_mutex;
// Flag and value pairs waiting to be written, under flag_board_mutex, with at most one entry per
// flag after KeepFlagsToSet.
std::vector<std::pair<s32, bool>> flags_to_set;

namespace {

constexpr u32 kMostShownOnlyLines = 400;
constexpr std::size_t kMostEntriesInALine = 8;
constexpr s64 kRefusedLineEveryMs = 10000;

// Read once at start-up, so changing the environment variable later has no effect on a running
// game.
const bool world_log_switch = QuillmoorCoop::WorldLogEnabled(std::getenv("LARKSPUR_QUILLMOOR_WORLD_LOG"));

const bool world_log_reset_registered = RegisterLifecycleReset(
    "world log", {Lifecycle::Join, Lifecycle::Leave, Lifecycle::NewCharacter}, [] { member_reset.store(true); });

// Maps whose Start entry arrived, in order and with repeats, until TakeLogMapResets collects them.
std::vector<u32> log_map_resets;
// The last state written to the log, so only a change between behind and in step makes a line.
bool behind_logged = false;

std::atomic<u64> refused_frames{0};
std::atomic<u64> snapshots_taken{0};
std::optional<s64> refused_line_ms;

bool IsShownChange(const WorldLogEntry& entry) {
    return entry.kind == WorldLogKind::Unshown || entry.kind == WorldLogKind::Shown;
}

std::string PeerText(u32 address, u16 port) {
    return fmt::format("{}.{}.{}.{}:{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF, port);
}

/// A guest takes world-log frames only from the party host's own peer.
bool FromThePartyHost(u8 type, u32 address, u16 port, s64 now) {
    // Address and port must both match. While the host's peer is unknown nothing matches, so each
    // frame is refused until it is learned.
    const std::optional<PeerAddress> host = PartyHostPeer();
    if (host && host->address == address && host->port == port) {
        return true;
    }
    const u64 refused = refused_frames.fetch_add(1) + 1;
    // At most one warning per 10 s; the running total in it accounts for the frames dropped
    // without a line.
    if (!refused_line_ms || now - *refused_line_ms >= kRefusedLineEveryMs) {
        refused_line_ms = now;
        LOG_WARNING("Debug", "Co-op world log: dropped frame {} from {}, which is not the party host's ({}; {} in all)",
                    type, PeerText(address, port), host ? "the host is " + PeerText(host->address, host->port)
                                                         : std::string("the host's peer is not known yet"),
                    refused);
    }
    return false;
}

// The outcome of one decoded frame: what the member log did with it, the sequence number the frame
// reaches, and a name for the trace. The name is a string literal, so the view stays valid.
struct Taken {
    QuillmoorCoop::WorldLogMember::Step step;
    u64 frame_last = 0;
    std::string_view op;
};

// Picks the decoder by frame type. A payload that does not decode and a type not listed both give
// nullopt, and the member log is then left untouched.
std::optional<Taken> TakeByType(u8 type, std::span<const u8> payload, s64 now) {
    switch (type) {
    case 53:
        if (auto batch = QuillmoorCoop::DecodeWorldLogBatch(payload)) {
            // Copied first because the batch is moved into Take before the second member of the
            // result is filled in.
            const u64 last = batch->last;
            return Taken{world_log_member.Take(std::move(*batch), now), last, "entries"};
        }
        return std::nullopt;
    case 55:
        if (auto part = QuillmoorCoop::DecodeWorldLogSnapshot(payload)) {
            return Taken{world_log_member.Take(*part, now), part->sequence, "snapshot"};
        }
        return std::nullopt;
    case 56:
        if (auto part = QuillmoorCoop::DecodeWorldLogShownSnapshot(payload)) {
            return Taken{world_log_member.Take(*part, now), part->sequence, "shown-snapshot"};
        }
        return std::nullopt;
    case 58:
        if (auto part = QuillmoorCoop::DecodeWorldLogMapStateSnapshot(payload)) {
            return Taken{world_log_member.Take(*part, now), part->sequence, "map-state-snapshot"};
        }
        return std::nullopt;
    case 60:
        if (auto part = QuillmoorCoop::DecodeWorldLogHpSnapshot(payload)) {
            return Taken{world_log_member.Take(*part, now), part->sequence, "hp-snapshot"};
        }
        return std::nullopt;
    case 61:
        if (auto part = QuillmoorCoop::DecodeWorldLogFlagsSnapshot(payload)) {
            return Taken{world_log_member.Take(*part, now), part->sequence, "flags-snapshot"};
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// Applies one frame to the member log, then passes its effects on: the host's peer, the wipe time,
// map resets and flags, the log lines and the return point. A frame that does not decode changes
// nothing.
void TakeMemberFrame(u8 type, std::span<const u8> payload, s64 now, std::optional<PeerAddress> origin) {
    std::optional<Taken> taken = TakeByType(type, payload, now);
    if (!taken) {
        return;
    }
    const auto& step = taken->step;
    // A stale frame must not move the host's peer back to an older sender.
    if (!step.stale && origin) {
        log_host_peer = origin;
    }
    // Either the step itself or its entries can show a wipe; both restart the hold on proposals.
    if (step.after_wipe || QuillmoorCoop::StartsAfterAWipe(step.entries)) {
        wipe_hold.wipe = now;
    }
    // Frames that brought nothing new are kept out of the trace.
    if (step.stale || step.new_epoch || step.snapshot_taken || step.behind || !step.entries.empty()) {
        TraceLog("member", taken->op, payload);
    }
    NoteLogEntries(step.entries, now);
    if (step.new_epoch) {
        LOG_INFO("Debug", "Co-op world log: following the host's log {:#x}", world_log_member.epoch);
    }
    if (step.snapshot_taken) {
        snapshots_taken.fetch_add(1);
        const std::string shown = world_log_member.shown_known
                                      ? fmt::format("{} on {:#x}", world_log_member.shown_table.size(),
                                                    world_log_member.shown_map)
                                      : std::string("not in it");
        LOG_INFO("Debug", "Co-op world log: took the host's snapshot to seq {} ({} kills, shown characters {})",
                 world_log_member.applied, QuillmoorCoop::WorldLogKillCount(world_log_member.kills), shown);
    }
    if (const auto text = LoggedEntries(step.entries)) {
        LOG_INFO("Debug", "Co-op world log: applied {}", *text);
    }
    // A stale frame says nothing about the present gap, so it cannot flip the state.
    if (!step.stale && step.behind != behind_logged) {
        behind_logged = step.behind;
        LOG_INFO("Debug", "Co-op world log: {} (has seq {}, the host {})",
                 step.behind ? "behind the host" : "in step again", world_log_member.applied, taken->frame_last);
    }
    const s32 lamp = world_log_member.return_point.lamp;
    // Lamp 0 means none and leaves the last known point in place. The exchange stores and compares
    // in one step, so a line appears only when the lamp changes.
    if (lamp > 0 && host_return_point.exchange(lamp) != lamp) {
        LOG_INFO("Debug", "Co-op world log: the host's return point is {} (map {:#x})", lamp,
                 world_log_member.return_point.map);
    }
}

// Works on a copy of the visit's standing characters, taking out the excluded handles. A map left
// with no handles is dropped too, so no empty set is proposed.
std::map<u32, std::set<u32>> StandingLess(const VisitKills& visit, const std::unordered_set<u32>& excluded) {
    std::map<u32, std::set<u32>> standing = visit.Standing();
    for (auto it = standing.begin(); it != standing.end();) {
        std::erase_if(it->second, [&](u32 handle) { return excluded.contains(handle); });
        it = it->second.empty() ? standing.erase(it) : std::next(it);
    }
    return standing;
}

/// The host's own return point: the lamp of the global state's return point,
/// to its own log when the log goes through the host, else to the service.
void SendHostReturnPoint(bool through_host) {
    const u64 global = GetGlobalState();
    // Without a plausible global state nothing is sent, which differs from sending point 0.
    if (global < kPointerFloor) {
        return;
    }
    const auto lamp = ReadGame<s32>(global + 0x1528);
    // An unreadable value counts as 0, and 0 is still sent, with map 0.
    const s32 point = lamp.value_or(0);
    const u32 map = point > 0 ? PackedMapOfWarpPoint(point) : 0;
    if (through_host) {
        ReturnPointOnHostLog(point, map);
    } else {
        ReturnPointToServer(point, map);
    }
}

/// This member's kills of the visit go straight to the room's peers too, at
/// once when they change (else every 500 ms).
void SendOwnDirectKills(const VisitKills& visit) {
    static std::vector<u32> last_sent;
    std::vector<u32> handles(visit.Kills().begin(), visit.Kills().end());
    // Sorted so that the comparison sees which handles there are and not the order they came in;
    // otherwise a mere reordering would count as a change.
    std::sort(handles.begin(), handles.end());
    const bool changed = handles != last_sent;
    last_sent = handles;
    SendDirectKills(handles, changed);
}

/// The kills room peers sent straight to this game within the last 2000 ms,
/// of the peers the map board has on this map.
std::unordered_set<u32> DirectKillsOnThisMap(u32 map, s64 now) {
    // Names are copied under the map board's lock and the inbox is read under its own afterwards.
    // The two locks are never held together here, so no lock order arises between them.
    std::vector<std::string> here;
    {
        const std::lock_guard lock(map_board_mutex);
        for (const MemberMap& row : map_board) {
            // This member's own row is left out, as its kills come from the visit itself.
            if (row.map == map && row.name != map_board_member) {
                here.push_back(row.name);
            }
        }
    }
    std::vector<DirectKills> fresh;
    {
        const std::lock_guard lock(direct_boards_mutex);
        fresh = direct_kills_inbox.Fresh(now);
    }
    std::erase_if(fresh, [&](const DirectKills& kills) {
        return std::find(here.begin(), here.end(), kills.sender) == here.end();
    });
    return DirectKillHandles(fresh);
}

} // namespace

bool WorldLogSwitchOn() {
    return world_log_switch;
}

u64 RefusedWorldLogFrames() {
    return refused_frames.load();
}

u64 HostSnapshotsTaken() {
    return snapshots_taken.load();
}

// The role is looked up for each frame, so a change of role takes effect with the next one. Only
// the guest's path checks the sender here; the host's log receives the peer along with the frame.
void TakeWorldLogFrame(u8 type, std::span<const u8> payload, u32 address, u16 port) {
    const s64 now = SteadyMilliseconds();
    if (!IsPartyGuestRole()) {
        // The host's own log takes its members' frames; it follows no other.
        TakeHostLogFrame(type, payload, PeerAddress{address, port});
        return;
    }
    if (!FromThePartyHost(type, address, port, now)) {
        return;
    }
    TakeMemberFrame(type, payload, now, PeerAddress{address, port});
}

// Filters the flag entries and queues those that flag_once lets through. Their order is kept,
// which matters because KeepFlagsToSet lets the last value of a flag win.
void ApplyFlagEntries(std::span<const WorldLogEntry> entries, s64 now_ms) {
    const std::lock_guard lock(flag_board_mutex);
    std::vector<std::pair<s32, bool>> taken;
    for (const WorldLogEntry& entry : entries) {
        if (entry.kind != WorldLogKind::FlagOn && entry.kind != WorldLogKind::FlagOff) {
            continue;
        }
        const s32 flag = static_cast<s32>(entry.a);
        const bool on = entry.kind == WorldLogKind::FlagOn;
        if (flag_once.First(flag, on, now_ms)) {
            taken.emplace_back(flag, on);
        }
    }
    if (!taken.empty()) {
        KeepFlagsToSet(taken);
    }
}

// The caller must hold flag_board_mutex. With 5 on and 7 on waiting, the pairs 5 off, 9 on, 5 on
// leave 7 on, 9 on, 5 on: the waiting 5 is erased, 5 off is skipped because index 2 is the latest
// for flag 5, and the rest is appended.
void KeepFlagsToSet(std::span<const std::pair<s32, bool>> pairs) {
    // Only the latest value of a flag is written, so an older entry of it goes:
    // while the world is not shared the list stays one entry per flag.
    std::unordered_map<s32, std::size_t> latest; // flag -> index of its last pair
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        latest[pairs[i].first] = i;
    }
    std::erase_if(flags_to_set, [&](const std::pair<s32, bool>& entry) { return latest.contains(entry.first); });
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (latest[pairs[i].first] == i) {
            flags_to_set.push_back(pairs[i]);
        }
    }
}

// Gives nullopt when there is nothing to log. Shown changes are only counted, while other entries
// are spelled out, up to eight of them; with twelve, the first eight are followed by the total of
// 12.
std::optional<std::string> LoggedEntries(std::span<const WorldLogEntry> entries) {
    static u32 shown_only_calls = 0;
    // Points into the caller's entries, so it must not outlive this call.
    std::vector<const WorldLogEntry*> kept;
    std::size_t shown = 0;
    for (const WorldLogEntry& entry : entries) {
        if (IsShownChange(entry)) {
            ++shown;
        } else {
            kept.push_back(&entry);
        }
    }
    if (kept.empty() && shown == 0) {
        return std::nullopt;
    }
    if (kept.empty()) {
        // The count runs over all callers and is not set back: after 400 texts with nothing but
        // shown changes, further ones are dropped. Texts with other entries are not limited.
        if (++shown_only_calls > kMostShownOnlyLines) {
            return std::nullopt;
        }
        return fmt::format(" ({} shown changes)", shown);
    }
    std::string text;
    for (std::size_t i = 0; i < kept.size() && i < kMostEntriesInALine; ++i) {
        if (i != 0) {
            text += ", ";
        }
        text += FormatWorldLogEntry(*kept[i]);
    }
    if (kept.size() > kMostEntriesInALine) {
        text = fmt::format("{}, ... ({} in all)", text, kept.size());
    }
    if (shown != 0) {
        text += fmt::format(" ({} shown changes)", shown);
    }
    return text;
}

void TraceLog(std::string_view role, std::string_view op, std::span<const u8> payload) {
    // Checked first so that the trace fields are not built when tracing is off.
    if (!CoopTraceOn()) {
        return;
    }
    Trace("wlog-in", WorldLogTraceFields(role, op, payload));
}

// Common sink for entries of the service and of the routed log. A Start entry with a map queues
// that map's reset, and if it is the map being played it also restarts the hold on proposals. Flag
// entries go on to ApplyFlagEntries.
void NoteLogEntries(std::span<const WorldLogEntry> entries, s64 now) {
    for (const WorldLogEntry& entry : entries) {
        if (entry.kind == WorldLogKind::Start && entry.map != 0) {
            log_map_resets.push_back(entry.map);
            if (entry.map == PlayingMap()) {
                wipe_hold.wipe = now;
            }
        }
    }
    ApplyFlagEntries(entries, now);
}

// One tick of the party's kills. A pending reset comes first, then the service's world, then the
// host or member log if routing is on, so that later steps see the reset state. In the result,
// logged_kills holds what the active log knows, while kills adds this member's own and held
// handles and the ones peers sent directly.
PartyKillsNow GatherPartyKills(const VisitKills& visit, u32 map, std::span<const std::pair<int, bool>>, bool reset,
                               const std::unordered_set<u32>& excluded) {
    const s64 now = SteadyMilliseconds();
    if (reset) {
        wipe_hold.board = now;
    }
    const std::map<u32, std::set<u32>> standing = StandingLess(visit, excluded);
    // The exchange consumes the request, so one reset is carried out once however many events
    // raised it since the last tick.
    if (member_reset.exchange(false)) {
        host_return_point.store(0);
        if (IsPartyGuestRole()) {
            world_log_member.Reset();
            log_host_peer.reset();
            TraceLog("member", "reset", {});
        }
    }

    PartyKillsNow party;
    flags_on_log = true;
    const bool in_session = InPartySession();
    // No proposals outside a session, nor while the hold runs, when characters may have just been
    // put back.
    const bool propose = in_session && !wipe_hold.HoldsProposals(now);
    // Through the host's log the service's world takes no proposal of these.
    if (!IsPartyGuestRole()) {
        ForgetMembersGone(now);
    }
    const bool through_host = RouteThroughHostLog(now);
    // The service is ticked even when the host's log is in use; then it gets no proposals, but its
    // entries are still noted below.
    const ServerWorldKills r = TickServerWorld(standing, propose && !through_host, now);
    if (r.after_wipe) {
        wipe_hold.wipe = now;
    }
    NoteLogEntries(r.entries, now);
    // Starts with the service's kills and is replaced, not merged, when the log goes through the
    // host.
    std::unordered_set<u32> logged = r.kills;
    if (through_host) {
        if (IsPartyGuestRole()) {
            TickMemberLog(standing, propose, now);
            logged = QuillmoorCoop::WorldLogHandles(world_log_member.kills);
        } else {
            logged = TickHostLog(standing, propose, now);
        }
    }
    if (in_session) {
        if (!IsPartyGuestRole()) {
            SendHostReturnPoint(through_host);
        } else if (!through_host) {
            // Through the host's log its own entries carry the return point.
            const s32 lamp = r.return_point.lamp;
            if (lamp > 0 && host_return_point.exchange(lamp) != lamp) {
                LOG_INFO("Debug", "Co-op server world: the host's return point is {} (map {:#x})", lamp,
                         r.return_point.map);
            }
        }
        // Outside a session logged_kills stays empty, so kills then comes from the visit alone.
        party.logged_kills = std::move(logged);
        SendOwnDirectKills(visit);
    }

    party.kills = party.logged_kills;
    for (const u32 handle : visit.Kills()) {
        party.kills.insert(handle);
    }
    for (const u32 handle : visit.Held(map)) {
        party.kills.insert(handle);
    }
    if (in_session) {
        for (const u32 handle : DirectKillsOnThisMap(map, now)) {
            party.kills.insert(handle);
        }
    }
    return party;
}

// Hands the queue over and leaves it empty, so each reset is delivered once. The queue has no
// lock, so this belongs on the thread that runs NoteLogEntries.
std::vector<u32> TakeLogMapResets() {
    return std::exchange(log_map_resets, {});
}

// ---- The host's values on the party's log ------------------------------------

namespace {

/// The host's puts go to the log only from the host of a running party session.
bool PutsOnTheLog(u32 map) {
    // Map 0 stands for no map.
    return map != 0 && !IsPartyGuestRole() && InPartySession();
}

} // namespace

void ShowOnTheLog(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown) {
    if (!PutsOnTheLog(map)) {
        return;
    }
    if (HostLogRouted()) {
        ShowOnHostLog(map, shown);
    } else {
        ShownToServer(map, shown);
    }
}

// A guest on the host's log reads its own member log. Everyone else reads the service's table,
// including the host while its own log is routed.
std::optional<QuillmoorCoop::WorldLogShown> HostShownTableNow() {
    if (HostLogRouted() && IsPartyGuestRole()) {
        // An empty table for a known map is a valid answer; only an unknown table or map 0 gives
        // nullopt.
        if (!world_log_member.shown_known || world_log_member.shown_map == 0) {
            return std::nullopt;
        }
        return QuillmoorCoop::WorldLogShown{world_log_member.shown_map, world_log_member.shown_table};
    }
    std::optional<QuillmoorCoop::WorldLogShown> shown = ServerShown();
    if (!shown || shown->map == 0) {
        return std::nullopt;
    }
    return shown;
}

// Encodes the table again as a byte payload, so that shown characters and map state share the
// MemberMapState form.
std::optional<MemberMapState> HostShownNow() {
    const std::optional<QuillmoorCoop::WorldLogShown> shown = HostShownTableNow();
    if (!shown) {
        return std::nullopt;
    }
    const std::vector<QuillmoorCoop::CharacterShown> characters = QuillmoorCoop::WorldLogShownCharacters(*shown);
    return MemberMapState{shown->map, QuillmoorCoop::EncodeShownCharacters(characters)};
}

void MapStateOnTheLog(u32 map, std::span<const u8> state) {
    if (!PutsOnTheLog(map)) {
        return;
    }
    if (HostLogRouted()) {
        MapStateOnHostLog(map, state);
    } else {
        MapStateToServer(map, state);
    }
}

// Chooses its source as HostShownTableNow does. ApplyHostMapState still has to compare the map, as
// this may be the state of a map other than the one loaded.
std::optional<MemberMapState> HostMapStateNow() {
    if (HostLogRouted() && IsPartyGuestRole()) {
        if (!world_log_member.map_state_known || world_log_member.map_state_map == 0) {
            return std::nullopt;
        }
        return MemberMapState{world_log_member.map_state_map, world_log_member.map_state_bytes};
    }
    std::optional<ServerMapStateNews> state = ServerMapState();
    if (!state || state->map == 0) {
        return std::nullopt;
    }
    return MemberMapState{state->map, std::move(state->state)};
}

// Acts only when the host's own log is routed; with the service's log nothing is sent.
void ResetMapOnTheLog(u32 map) {
    if (PutsOnTheLog(map) && HostLogRouted()) {
        ResetMapOnHostLog(map);
    }
}

// Has no role or session check, unlike the host's puts above, so a guest's flags are passed on
// too. The result is true on both routes.
bool TakeFlagsForTheLog(std::span<const std::pair<s32, bool>> flags) {
    if (HostLogRouted()) {
        FlagsForHostLog(flags, SteadyMilliseconds());
    } else {
        FlagsToServer(flags);
    }
    return true;
}

} // namespace Core::Quillmoor::Coop
