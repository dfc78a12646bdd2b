#include "emulator/core/world/quillmoor_host_log.h"

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <string>

#include "common/logging/log.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/coop/world_log_frames.h"
#include "model/coop/world_log_payloads.h"
#include "model/coop/world_log_snapshot_frames.h"
#include "model/rules/coop_frame.h"
#include "model/rules/world_snapshot.h"

namespace Core::Quillmoor::Coop {

using QuillmoorCoop::WorldLogEntry;
using QuillmoorCoop::WorldLogFrame;

QuillmoorCoop::WorldLogHost world_log_host;
QuillmoorCoop::WorldLogPath world_log_path;

namespace {

/// The log starts again at the next host step: 1 plainly, 2 after a party wipe.
std::atomic<int> start_due{1};
std::atomic<bool> routed{false};
/// A member left the party: the host's log forgets the gone at the next step.
std::atomic<bool> drop_due{false};

const bool host_log_resets_registered = [] {
    RegisterLifecycleReset("host log", {Lifecycle::Join, Lifecycle::Leave, Lifecycle::NewCharacter}, [] {
        int expected = 0;
        start_due.compare_exchange_strong(expected, 1);
    });
    RegisterLifecycleReset("host log (wipe)", {Lifecycle::Wipe}, [] { start_due.store(2); });
    RegisterLifecycleReset("host log (member left)", {Lifecycle::MemberLeft}, [] { drop_due.store(true); });
    return true;
}();

// The host's side (game thread).
u32 host_counter = 0;
u32 own_number = 0;
std::optional<std::map<u32, std::set<u32>>> own_proposed;
std::vector<WorldLogEntry> unsent;
/// The newest entries sent, at most a batch's: the idle batch carries them
/// again, so a member that lost a batch catches up without a snapshot.
std::deque<WorldLogEntry> recent;
/// When the newest entries go again (0: before the first batch), and the gap
/// after that.
s64 repeat_at_ms = 0;
s64 repeat_gap_ms = kHostLogRepeatFirstMs;
std::map<u64, s64> answered_ms;
std::mutex packed_mutex;
std::optional<PackedHostSnapshot> packed; // packed_mutex

// A member's side (game thread), and the flags of either side (flags_mutex).
u32 kill_number = 0;
std::optional<std::map<u32, std::set<u32>>> member_proposed;
s64 member_proposed_ms = 0;
s64 member_again_gap_ms = kMemberKillsEveryMs;
std::mutex flags_mutex;
QuillmoorCoop::WorldLogFlagOutbox flag_outbox;
s64 flags_sent_ms = 0;

// Either side's HP reports (game thread): the number of the last one, when the
// next unchanged one is due and the gap before the one after.
u32 hp_number = 0;
std::optional<s64> hp_due_ms;
s64 hp_gap_ms = kHpReportEveryMs;

void SendToHostLogPeers(WorldLogFrame type, std::span<const u8> payload) {
    SendToRoomPeers(EncodeCoopFrame(static_cast<u8>(type), payload));
}

void SendToHostLogPeer(u8 type, std::span<const u8> payload, PeerAddress to) {
    SendToPeer(EncodeCoopFrame(type, payload), to.address, to.port);
}

/// A member's frame to the party host's log, this game's hello first. The host
/// takes a member's frames only in the name its hello bound; the room's hellos
/// back off to one in 10 s, and the first may come before the host lists this
/// member among its room peers (it is dropped then). Without a hello of its
/// own a proposal could wait that long for the name, and the flag outbox lets
/// a change go after 10 s: each frame brings the name itself.
void SendToPartyHost(WorldLogFrame type, std::span<const u8> payload, PeerAddress host) {
    SendPeerHelloTo(host.address, host.port);
    SendToHostLogPeer(static_cast<u8>(type), payload, host);
}

/// Entries of the host's log wait for the next step's batches; this game takes
/// them as a member takes the log's entries (the flags among them to set, a
/// map's reset to take its own kills there back).
void Keep(std::vector<WorldLogEntry> entries, s64 now) {
    if (entries.empty()) {
        return;
    }
    NoteLogEntries(entries, now);
    unsent.insert(unsent.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

/// A host input that changed the log is traced ("wlog-in", role "host") and
/// its entries kept; one that changed nothing leaves no record.
template <typename Payload>
void KeepHostInput(std::string_view op, std::vector<WorldLogEntry> entries, Payload payload) {
    if (entries.empty()) {
        return;
    }
    TraceLog("host", op, payload());
    Keep(std::move(entries), SteadyMilliseconds());
}

void StartHostLog(bool wipe, s64 now) {
    const u64 epoch = QuillmoorCoop::WorldLogEpoch(run, ++host_counter);
    TraceLog("host", "start", QuillmoorCoop::EncodeWorldLogStart(epoch, wipe));
    unsent.clear();
    recent.clear();
    own_proposed.reset();
    answered_ms.clear();
    Keep(world_log_host.Start(epoch, wipe), now);
    LOG_INFO("Debug", "Co-op world log: this host starts its log {:#x}{}", epoch, wipe ? " after a party wipe" : "");
}

/// What waits in the flag outbox for a proposal now; empty when nothing is due.
std::vector<QuillmoorCoop::WorldLogFlagEvent> PendingFlags(s64 now) {
    const std::lock_guard lock(flags_mutex);
    const bool due = flag_outbox.added || now - flags_sent_ms >= kMemberFlagsEveryMs;
    flag_outbox.added = false;
    if (!due) {
        return {};
    }
    std::vector<QuillmoorCoop::WorldLogFlagEvent> pending = flag_outbox.Pending(now);
    if (!pending.empty()) {
        flags_sent_ms = now;
    }
    return pending;
}

/// New entries go out at once; the newest entries go again kHostLogRepeatFirstMs
/// after new ones went, then after twice the last gap, up to once a second (an
/// empty batch before the first). New entries going out meanwhile do not put
/// the due repeat off: a due repeat carries them with the newest.
void SendUnsent(const std::string& own, s64 now) {
    const bool fresh = !unsent.empty();
    const bool repeat = now >= repeat_at_ms;
    if (!fresh && !repeat) {
        return;
    }
    const auto send = [&](std::span<const WorldLogEntry> entries) {
        for (const QuillmoorCoop::WorldLogBatch& batch :
             QuillmoorCoop::BatchWorldLog(own, world_log_host.epoch, world_log_host.sequence, entries)) {
            SendToHostLogPeers(WorldLogFrame::Batch, QuillmoorCoop::EncodeWorldLogBatch(batch));
        }
    };
    // More new entries than the newest kept go as they are; the rest of the
    // time a repeat's batches hold the new entries after the older newest.
    if (fresh && (!repeat || unsent.size() > QuillmoorCoop::kBatchEntries)) {
        send(unsent);
    }
    for (const WorldLogEntry& entry : unsent) {
        recent.push_back(entry);
        if (recent.size() > QuillmoorCoop::kBatchEntries) {
            recent.pop_front();
        }
    }
    if (repeat && unsent.size() <= QuillmoorCoop::kBatchEntries) {
        const std::vector<WorldLogEntry> again(recent.begin(), recent.end());
        send(again);
    }
    unsent.clear();
    if (repeat) {
        repeat_gap_ms = NextResendGap(fresh, repeat_gap_ms, kHostLogRepeatFirstMs, kHostLogBatchEveryMs);
        repeat_at_ms = now + (recent.empty() ? kHostLogBatchEveryMs : repeat_gap_ms);
    } else {
        repeat_gap_ms = kHostLogRepeatFirstMs;
        repeat_at_ms = std::min(repeat_at_ms, now + repeat_gap_ms);
    }
}

/// The five parts of the host's snapshot, as the world snapshot packs them.
WorldSnapshotEntries SnapshotFrames(const std::string& own) {
    WorldSnapshotEntries frames;
    const auto add = [&](WorldLogFrame type, std::vector<u8> payload) {
        frames.emplace_back(static_cast<u8>(type), std::move(payload));
    };
    for (const QuillmoorCoop::WorldLogSnapshot& part : world_log_host.Snapshot(own)) {
        add(WorldLogFrame::Snapshot, QuillmoorCoop::EncodeWorldLogSnapshot(part));
    }
    for (const QuillmoorCoop::WorldLogShownSnapshot& part : world_log_host.ShownSnapshot(own)) {
        add(WorldLogFrame::ShownSnapshot, QuillmoorCoop::EncodeWorldLogShownSnapshot(part));
    }
    add(WorldLogFrame::MapStateSnapshot,
        QuillmoorCoop::EncodeWorldLogMapStateSnapshot(world_log_host.MapStateSnapshot(own)));
    for (const QuillmoorCoop::WorldLogHpSnapshot& part : world_log_host.HpSnapshot(own)) {
        add(WorldLogFrame::HpSnapshot, QuillmoorCoop::EncodeWorldLogHpSnapshot(part));
    }
    add(WorldLogFrame::FlagsSnapshot, QuillmoorCoop::EncodeWorldLogFlagsSnapshot(world_log_host.FlagsSnapshot(own)));
    return frames;
}

/// The newest packed snapshot, built again when it is 2 s old or the log moved on.
std::optional<WorldSnapshotEntries> CurrentSnapshot(const std::string& own, s64 now) {
    const std::lock_guard lock(packed_mutex);
    if (!packed || now - packed->built_ms >= kHostLogSnapshotEveryMs || packed->epoch != world_log_host.epoch ||
        packed->sequence != world_log_host.sequence) {
        WorldSnapshotEntries frames = SnapshotFrames(own);
        std::optional<std::vector<u8>> bytes = EncodeWorldSnapshot(frames);
        if (!bytes) {
            packed.reset();
            return frames;
        }
        packed = PackedHostSnapshot{std::move(*bytes), now, world_log_host.epoch, world_log_host.sequence};
        if (CoopTraceOn()) {
            Trace("wlog-snapshot", {{"epoch", std::to_string(packed->epoch)},
                                    {"seq", std::to_string(packed->sequence)},
                                    {"snapshot", EncodeWorldSnapshotUpdate("world", packed->bytes)}});
        }
    }
    return DecodeWorldSnapshot(packed->bytes);
}

void AnswerSnapshot(PeerAddress to, const std::string& own, s64 now) {
    const u64 key = PeerKey(to.address, to.port);
    if (const auto answered = answered_ms.find(key);
        answered != answered_ms.end() && now - answered->second < kHostLogAnswerGapMs) {
        return;
    }
    answered_ms[key] = now;
    const std::optional<WorldSnapshotEntries> frames = CurrentSnapshot(own, now);
    if (!frames) {
        return;
    }
    for (const auto& [type, payload] : *frames) {
        SendToHostLogPeer(type, payload, to);
    }
    LOG_INFO("Debug", "Co-op world log: sent {} the host's snapshot at seq {} ({} frames)", BoundPeerName(key),
             world_log_host.sequence, frames->size());
}

} // namespace

bool RouteThroughHostLog(s64 now_ms) {
    bool decision = false;
    if (InPartySession()) {
        const u64 peers = Libraries::Np::NpMatching2::GetActiveRoomPeers().size();
        // Without a log at the service the host's is the party's, whatever the switch.
        decision = world_log_path.Decide(WorldLogSwitchOn() || !ServerWorldKeepsLog(), peers, now_ms);
        if (const std::optional<std::string> line = world_log_path.TakeChange()) {
            LOG_INFO("Debug", "{}", *line);
        }
    }
    routed.store(decision);
    return decision;
}

bool HostLogRouted() {
    return routed.load();
}

std::unordered_set<u32> TickHostLog(const std::map<u32, std::set<u32>>& standing, bool propose, s64 now_ms) {
    const std::string own = ThisGamesBoardName();
    if (own.empty()) {
        // Batches name their host: none go out before this game has its name.
        return QuillmoorCoop::WorldLogHandles(world_log_host.Kills());
    }
    const int due = start_due.exchange(0);
    if (world_log_host.epoch == 0 || due != 0) {
        StartHostLog(due == 2, now_ms);
    }
    if (propose && own_proposed != standing) {
        own_proposed = standing;
        QuillmoorCoop::WorldLogHost::Result result =
            world_log_host.Propose({own, world_log_host.epoch, run, ++own_number, standing}, own);
        Keep(std::move(result.entries), now_ms);
    }
    std::vector<QuillmoorCoop::WorldLogFlagEvent> flags = PendingFlags(now_ms);
    if (!flags.empty()) {
        QuillmoorCoop::WorldLogHost::Result result =
            world_log_host.ProposeFlags({own, world_log_host.epoch, run, std::move(flags)}, own, now_ms);
        Keep(std::move(result.entries), now_ms);
    }
    SendUnsent(own, now_ms);
    return QuillmoorCoop::WorldLogHandles(world_log_host.Kills());
}

void TickMemberLog(const std::map<u32, std::set<u32>>& standing, bool propose, s64 now_ms) {
    const std::optional<PeerAddress> host = PartyHostPeer();
    const std::string own = ThisGamesBoardName();
    if (!host || own.empty()) {
        return;
    }
    const u64 epoch = world_log_member.epoch;
    const bool changed = member_proposed != standing;
    if (propose && (changed || now_ms - member_proposed_ms >= member_again_gap_ms)) {
        // A change goes at once and again soon after; the gap doubles up to a second.
        member_again_gap_ms =
            NextResendGap(changed, member_again_gap_ms, kMemberKillsAgainFirstMs, kMemberKillsEveryMs);
        member_proposed = standing;
        member_proposed_ms = now_ms;
        SendToPartyHost(WorldLogFrame::Proposal,
                        QuillmoorCoop::EncodeWorldLogProposal({own, epoch, run, ++kill_number, standing}), *host);
    }
    std::vector<QuillmoorCoop::WorldLogFlagEvent> flags = PendingFlags(now_ms);
    if (!flags.empty()) {
        SendToPartyHost(WorldLogFrame::FlagProposal,
                        QuillmoorCoop::EncodeWorldLogFlagProposal({own, epoch, run, std::move(flags)}), *host);
    }
    if (world_log_member.SnapshotDue(now_ms)) {
        SendToPartyHost(WorldLogFrame::SnapshotRequest,
                        QuillmoorCoop::EncodeWorldLogSnapshotRequest({own, epoch, world_log_member.applied}), *host);
        LOG_INFO("Debug", "Co-op world log: asked the host for its snapshot (log {:#x}, seq {})", epoch,
                 world_log_member.applied);
    }
}

void ForgetMembersGone(s64 now_ms) {
    if (!drop_due.load()) {
        return;
    }
    const std::string own = ThisGamesBoardName();
    if (own.empty()) {
        return;
    }
    drop_due.store(false);
    std::set<std::string> present{own};
    for (const RoomPeerAddress& peer : Libraries::Np::NpMatching2::GetActiveRoomPeers()) {
        if (std::string name = BoundPeerName(PeerKey(peer.address, peer.port)); !name.empty()) {
            present.insert(std::move(name));
        }
    }
    std::set<std::string> gone;
    const auto note = [&](const auto& table) {
        for (const auto& [name, record] : table) {
            if (!present.contains(name)) {
                gone.insert(name);
            }
        }
    };
    note(world_log_host.members);
    note(world_log_host.hp_senders);
    note(world_log_host.flag_senders);
    for (const std::string& name : gone) {
        std::vector<WorldLogEntry> entries = world_log_host.Drop(name);
        LOG_INFO("Debug", "Co-op world log: {} left the party: the host's log lets its kills and HP go ({} entries)",
                 name, entries.size());
        if (!entries.empty()) {
            TraceLog("host", "drop", std::span(reinterpret_cast<const u8*>(name.data()), name.size()));
            Keep(std::move(entries), now_ms);
        }
    }
}

void ResetMapOnHostLog(u32 map) {
    if (world_log_host.epoch == 0) {
        return;
    }
    std::vector<WorldLogEntry> entries = world_log_host.ResetMap(map);
    if (entries.empty()) {
        return;
    }
    LOG_INFO("Debug", "Co-op world log: the host's log resets map {:#x} ({} entries)", map, entries.size());
    const std::array<u8, 4> payload{static_cast<u8>(map), static_cast<u8>(map >> 8), static_cast<u8>(map >> 16),
                                    static_cast<u8>(map >> 24)};
    TraceLog("host", "reset-map", payload);
    Keep(std::move(entries), SteadyMilliseconds());
}

void TakeHostLogFrame(u8 type, std::span<const u8> payload, PeerAddress from) {
    if (!routed.load()) {
        return;
    }
    const std::string own = ThisGamesBoardName();
    const std::string sender = BoundPeerName(PeerKey(from.address, from.port));
    if (own.empty() || sender.empty()) {
        return;
    }
    const s64 now = SteadyMilliseconds();
    switch (static_cast<WorldLogFrame>(type)) {
    case WorldLogFrame::Proposal:
        if (const auto proposal = QuillmoorCoop::DecodeWorldLogProposal(payload)) {
            TraceLog("host", "propose", payload);
            Keep(world_log_host.Propose(*proposal, sender).entries, now);
        }
        return;
    case WorldLogFrame::FlagProposal:
        if (const auto proposal = QuillmoorCoop::DecodeWorldLogFlagProposal(payload)) {
            TraceLog("host", "propose-flags", payload);
            Keep(world_log_host.ProposeFlags(*proposal, sender, now).entries, now);
        }
        return;
    case WorldLogFrame::HpProposal:
        if (const auto proposal = QuillmoorCoop::DecodeWorldLogHpProposal(payload)) {
            TraceLog("host", "propose-hp", payload);
            Keep(world_log_host.ProposeHp(*proposal, sender).entries, now);
        }
        return;
    case WorldLogFrame::SnapshotRequest:
        if (const auto request = QuillmoorCoop::DecodeWorldLogSnapshotRequest(payload);
            request && request->member == sender && world_log_host.epoch != 0) {
            TraceLog("host", "snapshot-request", payload);
            AnswerSnapshot(from, own, now);
        }
        return;
    default:
        return;
    }
}

void HpForHostLog(u32 map, const QuillmoorCoop::EnemyHpReport& report, bool force, s64 now_ms) {
    if (!force && hp_due_ms && now_ms < *hp_due_ms) {
        return;
    }
    const std::string own = ThisGamesBoardName();
    if (own.empty()) {
        return;
    }
    const bool guest = IsPartyGuestRole();
    const std::optional<PeerAddress> host = guest ? PartyHostPeer() : std::nullopt;
    if (guest ? !host : world_log_host.epoch == 0) {
        return;
    }
    // The host's own report cannot be lost: it waits the plain 500 ms.
    hp_gap_ms = guest ? NextResendGap(force, hp_gap_ms, kMemberHpAgainFirstMs, kHpReportEveryMs) : kHpReportEveryMs;
    hp_due_ms = now_ms + hp_gap_ms;
    const u64 epoch = guest ? world_log_member.epoch : world_log_host.epoch;
    const QuillmoorCoop::WorldLogHpProposal proposal{own, epoch, run, ++hp_number, map, report.source, report.enemies};
    if (guest) {
        SendToPartyHost(WorldLogFrame::HpProposal, QuillmoorCoop::EncodeWorldLogHpProposal(proposal), *host);
        return;
    }
    KeepHostInput("propose-hp", world_log_host.ProposeHp(proposal, own).entries,
                  [&] { return QuillmoorCoop::EncodeWorldLogHpProposal(proposal); });
}

QuillmoorCoop::WorldLogHpTable HostLogHpReports() {
    return IsPartyGuestRole() ? world_log_member.hp_reports : world_log_host.hp_reports;
}

void ShowOnHostLog(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown) {
    if (world_log_host.epoch != 0) {
        KeepHostInput("show", world_log_host.Show(map, shown),
                      [&] { return QuillmoorCoop::EncodeWorldLogShow(map, shown); });
    }
}

void MapStateOnHostLog(u32 map, std::span<const u8> state) {
    if (world_log_host.epoch != 0) {
        KeepHostInput("map-state", world_log_host.MapState(map, state),
                      [&] { return QuillmoorCoop::EncodeWorldLogMapStateInput(map, state); });
    }
}

void ReturnPointOnHostLog(s32 lamp, u32 map) {
    if (world_log_host.epoch != 0) {
        KeepHostInput("return-point", world_log_host.ReturnPoint(lamp, map),
                      [&] { return QuillmoorCoop::EncodeWorldLogReturnPointInput({lamp, map}); });
    }
}

void FlagsForHostLog(std::span<const std::pair<s32, bool>> flags, s64 now_ms) {
    const std::lock_guard lock(flags_mutex);
    flag_outbox.Add(flags, now_ms);
}

std::optional<PackedHostSnapshot> HostLogPackedSnapshot() {
    const std::lock_guard lock(packed_mutex);
    return packed;
}

void ResetHostLogForTest() {
    world_log_host = {};
    world_log_path = {};
    start_due.store(1);
    routed.store(false);
    drop_due.store(false);
    host_counter = 0;
    own_number = 0;
    own_proposed.reset();
    unsent.clear();
    recent.clear();
    repeat_at_ms = 0;
    repeat_gap_ms = kHostLogRepeatFirstMs;
    answered_ms.clear();
    {
        const std::lock_guard lock(packed_mutex);
        packed.reset();
    }
    kill_number = 0;
    member_proposed.reset();
    member_proposed_ms = 0;
    member_again_gap_ms = kMemberKillsEveryMs;
    const std::lock_guard lock(flags_mutex);
    flag_outbox = {};
    flags_sent_ms = 0;
    hp_number = 0;
    hp_due_ms.reset();
    hp_gap_ms = kHpReportEveryMs;
}

} // namespace Core::Quillmoor::Coop
