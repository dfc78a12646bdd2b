// The game thread's half of the server world: the hello's identity, the
// world-log member that follows the party's log the service keeps, the kill and
// flag proposals; the senders that build one envelope each; and the program's
// `ServerWorld`, which is this session.

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_world.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "model/convert/board_messages.h"
#include "model/convert/world_log_messages.h"
#include "model/coop/flag_outbox.h"
#include "model/coop/world_log_member.h"
#include "model/party/character_items.h"
#include "model/rules/world_snapshot.h"

namespace Core::Quillmoor::Coop {

namespace {

// SessionTick holds this for its whole run and takes stream_mutex, team_mutex, vitals_mutex and
// reports_mutex inside it. Code that already holds one of those four must not take this one, or
// the two threads could wait on each other for good.
std::mutex member_mutex;
QuillmoorCoop::WorldLogMember member;      // member_mutex
// The kills of the last proposal. SessionTick compares the standing kills with it, so a change
// goes out at once while an unchanged table waits for the repeat time.
std::map<u32, std::set<u32>> last_proposed; // member_mutex
s64 proposed_ms = 0;                        // member_mutex
// Number of the last kill proposal, counted from 1. A member reset leaves it alone, so the numbers
// keep rising within one run.
u32 proposals = 0;                          // member_mutex

std::mutex reports_mutex;
// FlagsToServer fills it on a report, and SessionTick takes what is pending from it. A flag
// reported while proposing is off waits here.
QuillmoorCoop::WorldLogFlagOutbox flag_outbox; // reports_mutex
s64 flags_sent_ms = 0;                         // reports_mutex

// The last value queued of one kind of report, and when. An empty `last` means nothing was queued
// yet, so the first value passes Repeats whatever the clock says.
template <typename Value>
struct Repeat {
    std::optional<Value> last;
    s64 sent_ms = 0;
};
Repeat<std::pair<u32, std::vector<QuillmoorCoop::CharacterShown>>> last_shown; // reports_mutex
Repeat<std::pair<u32, std::vector<u8>>> last_map_state;                        // reports_mutex
Repeat<std::pair<s32, u32>> last_return_point;                                 // reports_mutex
std::atomic<s64> hp_sent_ms{0};
std::atomic<u32> hp_proposals{0};
// Needed beside hp_sent_ms, whose 0 at the start is also a clock value: without this flag a first
// report in the clock's first 500 ms would be held back.
bool hp_ever_sent = false; // reports_mutex

std::mutex sheet_mutex;
std::string sheet_sent;
// In nanoseconds, unlike the other times here, and empty until a first sheet was sent. It is
// guarded by sheet_mutex together with sheet_sent.
std::optional<s64> sheet_sent_at;
std::atomic<u32> save_edits{0};
std::atomic<s64> save_opened_ms{0};
s64 lobby_name_read_ms = 0; // team_mutex
bool lobby_name_ever_read = false; // team_mutex

// No trades until a welcome allows them.
std::atomic<bool> server_trades{false};
// Starts as true, so until a welcome says otherwise the service is taken to keep the log. An
// accepted welcome with log 0 turns it off.
std::atomic<bool> server_keeps_log{true};

constexpr s64 kKillRepeatMs = 2000;
constexpr s64 kFlagsLookMs = 500;
constexpr s64 kReportRepeatMs = 5000;
constexpr s64 kHpEveryMs = 500;
constexpr s64 kSheetRepeatMs = 30000;
// A step with 11 entries logs the first 8 and then "... (11 in all)".
constexpr std::size_t kMostEntriesInALine = 8;
constexpr s64 kNameLookMs = 2000;
// The highest offset written out in the sheet code is 0x94, a 4-byte value, so the readable range
// must reach 0x98, which is 152. A field added further up needs a larger number here.
constexpr u64 kSheetGameDataBytes = 152;
// The sheet carries these as a plain list without names, so a value is known by its place alone.
// Changing the order here changes what the receiver reads.
constexpr std::array<u64, 6> kSheetAttributeFields{0x40, 0x48, 0x58, 0x60, 0x68, 0x70};

// Takes stream_mutex inside QueueServerWorld, so a caller must not hold that mutex. The envelope
// then waits in the outbox for the stream's next tick.
void Queue(qmcoop::Envelope envelope) {
    QueueServerWorld(std::move(envelope));
}

/// True when the value is to be queued: another than the last, or the last
/// queued 5000 ms ago or more. Stores it as the last.
template <typename Value>
bool Repeats(Repeat<Value>& repeat, const Value& value) {
    const s64 now = SteadyMilliseconds();
    // Comparing and storing share one hold, so two callers with the same value cannot both be told
    // to queue it.
    const std::lock_guard lock(reports_mutex);
    // A value stored at 1000 ms is refused again at 5999 ms (4999 passed) and goes at 6000 ms.
    // Another value goes at once and starts the time anew.
    if (repeat.last && *repeat.last == value && now - repeat.sent_ms < kReportRepeatMs) {
        return false;
    }
    repeat.last = value;
    repeat.sent_ms = now;
    return true;
}

// A variable that is set but empty counts as not set, so both give the fallback.
std::string SheetSetting(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

// Does more than log: it also adds the step's entries and its wipe mark to the tick's result. It
// reads `member`, so the caller must hold member_mutex.
void LogStep(const QuillmoorCoop::WorldLogMember::Step& step, const char* label, ServerWorldKills& result) {
    // Once one step of a tick has set the mark, later steps of the same tick cannot clear it.
    if (!result.after_wipe) {
        result.after_wipe = step.after_wipe || QuillmoorCoop::StartsAfterAWipe(step.entries);
    }
    result.entries.insert(result.entries.end(), step.entries.begin(), step.entries.end());
    if (step.new_epoch) {
        LOG_INFO("Debug", "Co-op server world: following the party's log {:#x}", member.epoch);
    }
    if (step.snapshot_taken) {
        LOG_INFO("Debug", "Co-op server world: took the party's world to seq {} ({} kills)", member.applied,
                 QuillmoorCoop::WorldLogKillCount(member.kills));
    }
    if (!step.entries.empty()) {
        std::string text;
        for (std::size_t i = 0; i < step.entries.size() && i < kMostEntriesInALine; ++i) {
            if (i != 0) {
                text += ", ";
            }
            text += FormatWorldLogEntry(step.entries[i]);
        }
        if (step.entries.size() > kMostEntriesInALine) {
            text = fmt::format("{}, ... ({} in all)", text, step.entries.size());
        }
        LOG_INFO("Debug", "Co-op server world: applied {}", text);
    }
    // A step that changed nothing and found neither a gap nor a stale batch leaves no trace line,
    // which keeps the trace short at the tick's rate.
    if (step.new_epoch || step.snapshot_taken || step.stale || step.behind || !step.entries.empty()) {
        Trace("srvworld", {{"event", label},
                           {"epoch", fmt::format("{:#x}", member.epoch)},
                           {"seq", std::to_string(member.applied)},
                           {"applied", std::to_string(step.entries.size())},
                           {"gap", step.behind ? "1" : "0"},
                           {"stale", step.stale ? "1" : "0"}});
    }
}

void ApplyWelcome(const qmcoop::Welcome& welcome) {
    // A refusal allows no trades, whatever its trade flag says.
    TakeServerTradeWelcome(welcome.accepted() && welcome.trades());
    // A refusal changes the trade permission only; whether the service keeps the log stays as the
    // last accepted welcome left it.
    if (welcome.accepted()) {
        // A service without a world of its own names no log: the party's log
        // then goes through its host.
        server_keeps_log.store(welcome.log() != 0);
        if (welcome.log() != 0) {
            LOG_INFO("Debug", "Co-op server world: LarkNet took this member (log {:#x} at seq {})", welcome.log(),
                     welcome.seq());
        } else {
            LOG_INFO("Debug", "Co-op server world: LarkNet took this member and keeps no world log for the party: "
                              "its kills, flags and HP go through the party host's log");
        }
    } else {
        LOG_ERROR("Debug", "Co-op server world: LarkNet refused this member: {}", welcome.text());
    }
    Trace("srvworld", {{"event", welcome.accepted() ? "welcome" : "refused"}, {"text", welcome.text()}});
}

// The lifecycle resets that tell the service about this member.
const bool lifecycle_registered = [] {
    // The registrations run when the program's globals are initialised, the inner functions only
    // when their lifecycle event happens. Map 0 stands for a wipe that is not limited to one map.
    RegisterLifecycleReset("server world (wipe)", {Lifecycle::Wipe},
                           [] { SendLifecycle(qmcoop::Lifecycle::WIPE, 0); });
    RegisterLifecycleReset("server world (join)", {Lifecycle::Join}, [] {
        // The follower is not reset here, because it belongs to member_mutex. The flag makes the
        // next SessionTick reset it before it applies the inbox.
        server_member_reset.store(true);
        SendLifecycle(qmcoop::Lifecycle::JOIN, 0);
    });
    RegisterLifecycleReset("team world (join)", {Lifecycle::Join}, [] {
        if (!IsPartyGuestRole()) {
            return;
        }
        const std::lock_guard lock(team_mutex);
        // The team's host keeps its blocks, and with no blocks noted there is nothing to forget.
        if (team_host || team_world_blocks.empty()) {
            return;
        }
        LOG_INFO("Debug", "Co-op team world: joined; the join's reload takes the team's world again in {} blocks",
                 team_world_blocks.size());
        team_world_blocks.clear();
    });
    RegisterLifecycleReset("server world (leave)", {Lifecycle::Leave}, [] {
        server_member_reset.store(true);
        SendLifecycle(qmcoop::Lifecycle::LEAVE, 0);
    });
    RegisterLifecycleReset("server world (new character)", {Lifecycle::NewCharacter}, [] {
        server_member_reset.store(true);
        // The follower is reset for a new character in any case, but the service hears of it only
        // from a member who is in a party session.
        if (InPartySession()) {
            SendLifecycle(qmcoop::Lifecycle::NEW_CHARACTER, 0);
        }
    });
    return true;
}();

} // namespace

// One game-thread step, in an order that matters: refresh what the hello says, carry out a wanted
// reset, run the team steps, apply the inbox, propose flags and kills, ask for a snapshot when one
// is due, and fill the result from the follower as it then stands.
ServerWorldKills SessionTick(const std::map<u32, std::set<u32>>& kills, bool propose, s64 now) {
    // Does its work on the first call alone, so it can stand in every tick.
    StartServerWorld();
    const bool host = !IsPartyGuestRole();
    // Held to the end of the tick. The mutex is not recursive, so nothing called from here may use
    // ServerHp, ServerMapState, ServerMemberView, HpToServer or the class's Shown, which lock it
    // themselves.
    const std::lock_guard member_lock(member_mutex);
    {
        // stream_mutex comes before team_mutex here just as in StreamTick. The opposite nesting in
        // either place could lock the two threads against each other.
        const std::lock_guard lock(stream_mutex);
        hello_host = host;
        std::string party;
        {
            const std::lock_guard team_lock(team_mutex);
            party = team_party;
        }
        // Going from party "A" to "B" clears the mark, and StreamTick then says a hello that names
        // "B". Going from "A" to no party clears it too, but no hello goes out until a party is
        // named again.
        if (!hello_party.empty() && hello_party != party) {
            hello_due = false;
        }
        hello_party = std::move(party);
        const std::lock_guard vitals_lock(vitals_mutex);
        // With no name in the vitals the last known one stays, so a short gap there does not take
        // the name out of the hello.
        if (!vitals_member.empty()) {
            hello_member = vitals_member;
        }
    }
    // The exchange takes the wish and clears it in one step. It comes before the inbox is read, so
    // this tick's envelopes are applied to the fresh follower, and proposed_ms = 0 makes the kills
    // due again at once.
    if (server_member_reset.exchange(false)) {
        member.Reset();
        last_proposed.clear();
        proposed_ms = 0;
    }
    // These four steps run after the stream and team locks are released; NoteCharacterName, for
    // one, takes team_mutex itself.
    TickTeamWorld(now);
    FollowTeamTimeOfDay(now);
    FollowTeamStory(now);
    NoteCharacterName(now);

    std::deque<qmcoop::Envelope> taken;
    {
        const std::lock_guard lock(stream_mutex);
        // The swap empties the shared inbox in one short hold, so the stream thread does not wait
        // while the envelopes are applied. Their order of arrival is kept.
        taken.swap(inbox);
    }
    ServerWorldKills result;
    for (const qmcoop::Envelope& envelope : taken) {
        switch (envelope.body_case()) {
        case qmcoop::Envelope::kEntries:
            LogStep(member.Take(QuillmoorCoop::BatchOf(envelope.entries()), now), "entries", result);
            break;
        case qmcoop::Envelope::kSnapshot: {
            // A snapshot is split into kills, shown characters, map state, HP and flags, all
            // handed to the follower with the same time. The tick's result and the log get the
            // step returned for the flags, the last of the five.
            const QuillmoorCoop::SnapshotParts parts = QuillmoorCoop::PartsOf(envelope.snapshot());
            member.Take(parts.kills, now);
            member.Take(parts.shown, now);
            member.Take(parts.map_state, now);
            member.Take(parts.hp, now);
            LogStep(member.Take(parts.flags, now), "snapshot", result);
            break;
        }
        case qmcoop::Envelope::kWelcome:
            ApplyWelcome(envelope.welcome());
            break;
        // Kinds the stream does not file elsewhere land in the inbox too; one that is unknown here
        // is dropped.
        default:
            break;
        }
    }

    // With `propose` off nothing leaves the flag outbox and no kill proposal is counted, while
    // news from the service is still applied above.
    if (propose) {
        std::vector<QuillmoorCoop::WorldLogFlagEvent> pending;
        {
            const std::lock_guard lock(reports_mutex);
            // A newly added flag is looked at in the same tick, others 500 ms after the last send.
            // After a send at 1000 ms, a tick at 1300 ms looks only if a flag was added meanwhile.
            const bool due = flag_outbox.added || now - flags_sent_ms >= kFlagsLookMs;
            flag_outbox.added = false;
            if (due) {
                pending = flag_outbox.Pending(now);
                // The time moves only when something is sent, so an empty look does not hold back
                // a flag that falls due shortly after.
                if (!pending.empty()) {
                    flags_sent_ms = now;
                }
            }
        }
        if (!pending.empty()) {
            qmcoop::Envelope envelope;
            *envelope.mutable_flags() =
                QuillmoorCoop::ToMessage(QuillmoorCoop::WorldLogFlagProposal{{}, member.epoch, run, std::move(pending)});
            Queue(std::move(envelope));
        }
        // Goes when the kills differ from the last proposal, when none was made since a reset, or
        // 2000 ms after the last one. The repeat covers a proposal that did not reach the log.
        if (kills != last_proposed || proposed_ms == 0 || now - proposed_ms >= kKillRepeatMs) {
            last_proposed = kills;
            proposed_ms = now;
            ++proposals;
            qmcoop::Envelope envelope;
            *envelope.mutable_kills() =
                QuillmoorCoop::ToMessage(QuillmoorCoop::WorldLogProposal{{}, member.epoch, run, proposals, kills});
            Queue(std::move(envelope));
        }
    }

    // Asked after the inbox was applied, so the sequence number in the request counts the entries
    // taken in this very tick.
    if (member.SnapshotDue(now)) {
        qmcoop::Envelope envelope;
        envelope.mutable_snapshot_request()->set_epoch(member.epoch);
        envelope.mutable_snapshot_request()->set_seq(member.applied);
        Queue(std::move(envelope));
        LOG_INFO("Debug", "Co-op server world: asked LarkNet for the party's world (log {:#x}, seq {})", member.epoch,
                 member.applied);
    }

    // `kills` is the follower's whole table, whereas `entries`, gathered by LogStep, holds just
    // what this tick applied.
    result.kills = QuillmoorCoop::WorldLogHandles(member.kills);
    result.fresh = member.Fresh(now);
    result.return_point = member.return_point;
    return result;
}

// Returns a copy, so the caller can use it without the lock. None means that no map state is known
// yet, which differs from a known state with no bytes.
std::optional<ServerMapStateNews> ServerMapState() {
    const std::lock_guard lock(member_mutex);
    if (!member.map_state_known) {
        return std::nullopt;
    }
    return ServerMapStateNews{member.map_state_map, member.map_state_bytes};
}

QuillmoorCoop::WorldLogHpTable ServerHp() {
    const std::lock_guard lock(member_mutex);
    return member.hp_reports;
}

void TakeServerTradeWelcome(bool trades) {
    server_trades.store(trades);
}

bool ServerTradesAllowed() {
    return server_trades.load();
}

bool ServerKeepsWorldLog() {
    return server_keeps_log.load();
}

// Only notes the time; NoteCharacterName hands it to CharacterNameReadable to decide whether the
// name can be read yet.
void NoteSaveOpenedForNameAt(s64 now) {
    save_opened_ms.store(now);
}

// Replaces the whole file with the name and a newline. A file that cannot be opened is skipped
// without a word, and the name in memory is unaffected.
void WriteCharacterName(s32 slot, std::string_view name) {
    std::ofstream file(CharacterNameFile(slot), std::ios::binary | std::ios::trunc);
    if (file) {
        file << name << "\n";
    }
}

// Works in two holds of team_mutex with the name read between them, so the stream thread does not
// wait for that read.
void NoteCharacterName(s64 now) {
    {
        const std::lock_guard lock(team_mutex);
        if (lobby_name_ever_read && now - lobby_name_read_ms < kNameLookMs) {
            return;
        }
        lobby_name_ever_read = true;
        // Noted before the check below, so a look that comes too early also uses up its turn and
        // the next one follows 2000 ms later.
        lobby_name_read_ms = now;
        if (!CharacterNameReadable(title_load_ms, save_opened_ms.load(), now)) {
            return;
        }
    }
    const std::string name = OwnCharacterName();
    // An empty name leaves the last known one standing rather than clearing it.
    if (name.empty()) {
        return;
    }
    const std::lock_guard lock(team_mutex);
    if (name == lobby_name) {
        return;
    }
    LOG_INFO("Debug", "Co-op team lobby: this character is \"{}\"", name);
    // The file of slot -1 is written at each change of name, a numbered slot's file only once the
    // slot is known.
    const s32 slot = character_slot.load();
    if (slot >= 0) {
        WriteCharacterName(slot, name);
    }
    WriteCharacterName(-1, name);
    lobby_name = name;
    // Makes StreamTick send the lobby hello again, which is how the new name reaches the lobby.
    lobby_hello_due = false;
}

// All four values come from one hold of the lock, so epoch, sequence number and freshness belong
// together.
MemberView ServerMemberView(s64 now) {
    const std::lock_guard lock(member_mutex);
    return {member.epoch, member.applied, proposals, member.Fresh(now)};
}

// ---- Senders ---------------------------------------------------------------------

void SendLifecycle(qmcoop::Lifecycle_Event event, u32 map) {
    const bool host = !IsPartyGuestRole();
    qmcoop::Envelope envelope;
    qmcoop::Lifecycle* body = envelope.mutable_lifecycle();
    body->set_event(event);
    body->set_host(host);
    body->set_map(map);
    Queue(std::move(envelope));
    LOG_INFO("Debug", "Co-op server world: told LarkNet this member's {} ({}{})", qmcoop::Lifecycle_Event_Name(event),
             host ? "the host" : "a guest", map != 0 ? fmt::format(", its map {:#x} alone", map) : std::string{});
}

void SendEnemyPlaces(u32 map, std::span<const EnemyPlace> places) {
    qmcoop::Envelope envelope;
    *envelope.mutable_enemy_places() = QuillmoorCoop::ToMessage(map, places);
    Queue(std::move(envelope));
}

// PostEnemyHit passes the enemy's full HP as `fourth`.
void SendEnemyHit(u32 map, u32 handle, s32 hp, s32 fourth) {
    qmcoop::Envelope envelope;
    *envelope.mutable_enemy_hit() = QuillmoorCoop::ToMessage(QuillmoorCoop::EnemyHitReport{map, handle, hp, fourth, {}});
    Queue(std::move(envelope));
}

void SendTeamPing(const QuillmoorCoop::TeamPing& ping) {
    qmcoop::Envelope envelope;
    *envelope.mutable_ping() = QuillmoorCoop::ToMessage(ping);
    Queue(std::move(envelope));
}

void SendTeamTravel(const qmcoop::TeamTravel& travel) {
    qmcoop::Envelope envelope;
    *envelope.mutable_team_travel() = travel;
    Queue(std::move(envelope));
}

void SendDuelRequest(qmcoop::DuelRequest_Action action, u32 duel, u32 map,
                     std::span<const std::pair<std::string, u32>> picks) {
    qmcoop::Envelope envelope;
    qmcoop::DuelRequest* body = envelope.mutable_duel_request();
    body->set_action(action);
    body->set_duel(duel);
    body->set_map(map);
    for (const auto& [name, team] : picks) {
        qmcoop::DuelPick* pick = body->add_picks();
        pick->set_member(name);
        pick->set_team(team);
    }
    Queue(std::move(envelope));
}

// The bytes go as they are, whatever their number; the receiving side files a record only when it
// has exactly kAltarRecordBytes.
void SendAltarRecord(u32 altar, std::span<const u8> record) {
    qmcoop::Envelope envelope;
    envelope.mutable_altar_record()->set_altar(altar);
    envelope.mutable_altar_record()->set_record(record.data(), record.size());
    Queue(std::move(envelope));
}

void ShowToServer(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown) {
    // The span is copied into a vector because the value has to outlive the call for the next
    // comparison. The same characters in another order count as a change.
    if (!Repeats(last_shown, std::pair{map, std::vector(shown.begin(), shown.end())})) {
        return;
    }
    qmcoop::Envelope envelope;
    *envelope.mutable_shown() = QuillmoorCoop::ToMessage(map, shown);
    Queue(std::move(envelope));
}

void MapStateToServer(u32 map, std::span<const u8> state) {
    if (!Repeats(last_map_state, std::pair{map, std::vector(state.begin(), state.end())})) {
        return;
    }
    qmcoop::Envelope envelope;
    envelope.mutable_map_state()->set_map(map);
    envelope.mutable_map_state()->set_state(state.data(), state.size());
    Queue(std::move(envelope));
}

void SendReturnPointToServer(s32 point, u32 map) {
    // A point below 1 stops before Repeats is asked, so it cannot replace the last real point and
    // make that one look new.
    if (point < 1 || !Repeats(last_return_point, std::pair{point, map})) {
        return;
    }
    qmcoop::Envelope envelope;
    envelope.mutable_return_point()->set_lamp(point);
    envelope.mutable_return_point()->set_map(map);
    Queue(std::move(envelope));
}

// Queues nothing itself. The flags wait in flag_outbox until a SessionTick with `propose` set
// builds the envelope.
void FlagsToServer(std::span<const std::pair<s32, bool>> flags) {
    const s64 now = SteadyMilliseconds();
    const std::lock_guard lock(reports_mutex);
    flag_outbox.Add(flags, now);
}

// A report inside the 500 ms is dropped, not kept for later, so the caller has to report again.
// `force` passes the limit but also restarts it: sent at 1000 ms and forced at 1400 ms, the next
// unforced one goes from 1900 ms.
void HpToServer(u32 map, const QuillmoorCoop::EnemyHpReport& report, bool force) {
    const s64 now = SteadyMilliseconds();
    {
        const std::lock_guard lock(reports_mutex);
        if (!force && hp_ever_sent && now - hp_sent_ms.load() < kHpEveryMs) {
            return;
        }
        hp_ever_sent = true;
        hp_sent_ms.store(now);
    }
    u64 log = 0;
    {
        // Taken only after reports_mutex is released. SessionTick takes reports_mutex while
        // holding member_mutex, so nesting them the other way round here could lock both threads
        // for good.
        const std::lock_guard lock(member_mutex);
        log = member.epoch;
    }
    // fetch_add gives the old value, so the first proposal has number 1.
    const u32 number = hp_proposals.fetch_add(1) + 1;
    qmcoop::Envelope envelope;
    *envelope.mutable_hp() = QuillmoorCoop::ToMessage(
        QuillmoorCoop::WorldLogHpProposal{{}, log, run, number, map, report.source, report.enemies});
    Queue(std::move(envelope));
}

void SendServerMap(u32 map) {
    qmcoop::Envelope envelope;
    envelope.mutable_map()->set_map(map);
    Queue(std::move(envelope));
}

void SendServerRest(s32 lamp, std::optional<std::array<float, 3>> position) {
    qmcoop::Envelope envelope;
    *envelope.mutable_rest() = QuillmoorCoop::ToRest(lamp, position);
    Queue(std::move(envelope));
}

void SendServerTrophies(std::span<const s32> ids) {
    // An empty list goes as an envelope without a body.
    qmcoop::Envelope envelope;
    if (!ids.empty()) {
        *envelope.mutable_trophies() = QuillmoorCoop::ToTrophies(ids);
    }
    Queue(std::move(envelope));
}

void SendServerEchoes(std::span<const KillEchoes> echoes) {
    qmcoop::Envelope envelope;
    // As with the trophies, an empty list is sent as an envelope without a body.
    if (!echoes.empty()) {
        *envelope.mutable_echoes() = QuillmoorCoop::ToMessage(echoes);
    }
    Queue(std::move(envelope));
}

void SendServerVitals(const MemberVitals& vitals, std::span<const ReviveHitTotal> revive_hits) {
    qmcoop::Envelope envelope;
    *envelope.mutable_vitals() = QuillmoorCoop::ToMessage(vitals, revive_hits);
    Queue(std::move(envelope));
}

void SendServerPortrait(u32 value, std::span<const u8> image) {
    qmcoop::Envelope envelope;
    envelope.mutable_portrait()->set_id(value);
    envelope.mutable_portrait()->set_picture(image.data(), image.size());
    Queue(std::move(envelope));
}

// Builds the whole sheet on each call and then decides by its bytes whether it goes: a changed
// sheet at once, an unchanged one again after 30 seconds.
void SendServerCharacterSheet() {
    qmcoop::CharacterSheet sheet;
    sheet.set_mark_a(true);
    sheet.set_mark_b(false);
    sheet.set_save_edits(save_edits.load());
    sheet.set_cheats(SheetSetting("QM_PATCH_GAMEPLAY", "none"));
    const std::string other = SheetSetting("QM_PATCH_OTHER", "");
    std::string tools;
    if (other.find("Restore Debug Menu") != std::string::npos) {
        tools = "debug menu";
    }
    if (other.find("Restore Debug Camera") != std::string::npos) {
        // With both tools on, the text becomes "debug menu, debug camera".
        tools += tools.empty() ? "debug camera" : ", debug camera";
    }
    sheet.set_dev_tools(tools);
    // The character's own fields, once a character is loaded.
    const u64 data = OwnGameData();
    // The checks stand in this order because ReadValue goes straight to the game's memory: first a
    // plausible pointer, then a readable range, then the read. A failed check gives level 0.
    const u32 level = data >= kPointerFloor && HasMemoryAccess(data, kSheetGameDataBytes, MemoryProt::Read)
                          ? ReadValue<unsigned int>(data, kGameDataLevelField)
                          : 0;
    // Level 0 stands for no character loaded, and the character's fields then stay unset instead
    // of carrying zeros.
    if (level > 0) {
        sheet.set_character(OwnCharacterName());
        sheet.set_level(level);
        for (const u64 field : kSheetAttributeFields) {
            sheet.add_attributes(static_cast<s32>(ReadValue<unsigned int>(data, field)));
        }
        sheet.set_echoes(static_cast<s64>(ReadValue<int>(data, 0x94)));
        sheet.set_insight(ReadValue<int>(data, 0x84));
        sheet.set_hp(ReadValue<int>(data, 0x14));
        sheet.set_max_hp(ReadValue<int>(data, 0x18));
    }
    // Must come before the sheet is moved into the envelope, since the comparison needs its full
    // content.
    const std::string bytes = sheet.SerializeAsString();
    const s64 now = SteadyNanoseconds();
    {
        const std::lock_guard lock(sheet_mutex);
        // 30000 ms times 1'000'000 is 30'000'000'000 ns, which needs the 64-bit type of
        // kSheetRepeatMs.
        if (sheet_sent_at && bytes == sheet_sent && now - *sheet_sent_at < kSheetRepeatMs * 1'000'000) {
            return;
        }
        sheet_sent = bytes;
        sheet_sent_at = now;
    }
    qmcoop::Envelope envelope;
    *envelope.mutable_character_sheet() = std::move(sheet);
    Queue(std::move(envelope));
}

// Sends nothing itself. The raised count changes the sheet's bytes, so the next
// SendServerCharacterSheet goes out without waiting for the repeat time.
void NoteSaveEdit() {
    save_edits.fetch_add(1);
}

// ---- The program's ServerWorld ------------------------------------------------------

namespace {

// Has no state of its own: its methods pass on to the functions of this session and its
// neighbours, which do their own locking.
class SessionServerWorld final : public ServerWorld {
public:
    ServerWorldKills Tick(const std::map<u32, std::set<u32>>& standing, bool propose, s64 now_ms) override {
        return SessionTick(standing, propose, now_ms);
    }
    std::vector<EnemyOwnerEntry> EnemyOwners(s64 now_ms) override { return HeardEnemyOwners(now_ms); }
    void ReturnPoint(s32 lamp, u32 map) override { SendReturnPointToServer(lamp, map); }
    std::vector<PeerFrame> TakePeerFrames() override { return ReceiveRoomFrames(); }
    // Reading clears the mark, so a second caller in the same moment gets false. StreamTick sets
    // it for new inbox envelopes and File for an enemy hit.
    bool TakeNews() override { return inbox_news.exchange(false); }
    void SendHello() override { SendRoomHello(); }
    void ForgetEnemyPlaces() override { ForgetHeardEnemyPlaces(); }
    void PostEnemyPlaces(u32 map, std::span<const EnemyPlace> places) override { SendEnemyPlaces(map, places); }
    std::vector<EnemyPlace> HeardPlaces(u32 map) override { return HeardEnemyPlaces(map); }
    void DropHeardPlaces(u32 map) override { DropEnemyPlaces(map); }
    void PostVitals(const MemberVitals& vitals, std::span<const ReviveHitTotal> totals) override {
        PostBoardVitals(vitals, totals);
    }
    void MapWipe(u32 map) override { SendLifecycle(qmcoop::Lifecycle::WIPE, map); }
    HostRules ActiveHostRules() override { return TeamOrOwnHostRules(); }
    void PostHp(u32 map, const QuillmoorCoop::EnemyHpReport& report, bool force) override {
        HpToServer(map, report, force);
    }
    QuillmoorCoop::WorldLogHpTable HpReports() override { return ServerHp(); }
    bool KeepsWorldLog() override { return ServerKeepsWorldLog(); }
    void PostEnemyHit(u32 map, u32 handle, s32 hp, s32 max_hp) override { SendEnemyHit(map, handle, hp, max_hp); }
    std::vector<EnemyHitNews> TakeHitNews() override { return TakeEnemyHits(); }
    void PostShown(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown) override {
        ShowToServer(map, shown);
    }
    // Gives a copy of the table with its map, or none until the follower knows one.
    std::optional<QuillmoorCoop::WorldLogShown> Shown() override {
        const std::lock_guard lock(member_mutex);
        if (!member.shown_known) {
            return std::nullopt;
        }
        return QuillmoorCoop::WorldLogShown{member.shown_map, member.shown_table};
    }
};

} // namespace

// Built on the first call, which the language makes safe for several threads, and kept until the
// program ends.
ServerWorld& SessionWorld() {
    static SessionServerWorld session;
    return session;
}

// Takes one lock after the other and never two at once, so it adds no lock order of its own.
void ResetServerWorldForTest() {
    ResetStreamStateForTest();
    ResetTeamWorldForTest();
    ResetInvasionForTest();
    ResetBoardsForTest();
    {
        const std::lock_guard lock(member_mutex);
        member.Reset();
        last_proposed.clear();
        proposed_ms = 0;
        proposals = 0;
    }
    {
        const std::lock_guard lock(reports_mutex);
        flag_outbox = {};
        flags_sent_ms = 0;
        last_shown = {};
        last_map_state = {};
        last_return_point = {};
        hp_ever_sent = false;
    }
    hp_sent_ms.store(0);
    server_trades.store(false);
    server_keeps_log.store(true);
    save_opened_ms.store(0);
    {
        const std::lock_guard lock(team_mutex);
        lobby_name_read_ms = 0;
        lobby_name_ever_read = false;
    }
    {
        const std::lock_guard lock(sheet_mutex);
        sheet_sent.clear();
        sheet_sent_at.reset();
    }
}

} // namespace Core::Quillmoor::Coop
