/*
 * Runs both sides of an invasion: this player's trip into another team's world, and the state
 * shown when the own team is invaded. Service messages and menu choices change the shared
 * `invader_trip` and `invaded_team` under `team_mutex`; the per-frame `TickInvasion` then reads
 * the scene, steps the trip and carries out the action it returns. Session calls, requests to the
 * service and view updates happen after the lock is released, on copies taken under it. The tick
 * steps a usable start only once the own world is on disk, and ends a visit only once that world
 * is put back. Timers and marks that span several ticks sit in `tick_state`, which has no lock.
 */
#include "emulator/core/session/quillmoor_invasion.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_join_tasks.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_party_revive.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/party/invasion.h"
#include "model/rules/resume_point.h"
#include "model/rules/vitals.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

InvaderTrip invader_trip;
InvadedTeam invaded_team;

namespace {

// Byte in the global state: nonzero is busy, and `TickInvasion` reads an unreadable one as busy
// too.
constexpr u64 kInvasionBusyField = 0x8;
constexpr u64 kInvasionRespawnField = 0x1528;
constexpr u64 kInvasionCharacterTypeField = 0x78;
constexpr s32 kInvasionLeaveFlag = 4000;
// How long one usable map must hold without a break before a frame counts as settled.
constexpr s64 kInvasionSettleMs = 3000;
// The wait between a death that `TakeInvaderDeath` did not report and the way home.
constexpr s64 kInvasionReviveMs = 8000;
constexpr s64 kInvasionLateLeaveMs = 10001;
constexpr s64 kInvasionHomeSettledMs = 5000;
// Upper bound on the wait for a settled scene at home; the session must still have ended before
// the own world is restored.
constexpr s64 kInvasionHomeAnywayMs = 120001;
constexpr s64 kInvasionHomeTripDelayMs = 1500;
constexpr u32 kMostInvaderLevel = 999;
constexpr u32 kInvadersAction = 15;
/// The areas of the game's maps (the packed id's top byte): 21 to 36.
constexpr u32 kFirstGameArea = 21;
constexpr u32 kLastGameArea = 36;

/// The tick's own state: the game thread's only.
struct InvasionTickState {
    // Set once the own world is on disk for this trip. While it is set, `TickInvasion` does not
    // take its idle exit, so a trip that falls back to Idle still gets its world restored.
    bool home_kept = false;
    // Time the way home began, -1 while it has not; the late leave and the restore are both
    // measured from it.
    s64 going_home_ms = -1;
    // Time at which a dead invader is revived and sent home, -1 when nothing is pending.
    s64 revive_due_ms = -1;
    // The trip's `tell_server` as it stood at GoHomeNow, kept because the way home may begin
    // seconds later.
    bool home_tells_server = false;
    bool late_cancel_sent = false;
    // Start of the present unbroken stay on `stable_map`, -1 while the scene is unstable.
    s64 stable_since = -1;
    u32 stable_map = 0;
};
InvasionTickState tick_state;

// Does nothing when there is no matching state to hand to the game's leave call.
void LeaveSessionByStopRequest() {
    const u64 matching = GetMatchingState();
    if (matching != 0) {
        CallSessionLeave(matching);
    }
}

const InvasionGameCalls kOwnInvasionCalls{
    .in_session = &InPartySession,
    .join = &JoinTeamSession,
    .leave = &LeaveSessionByStopRequest,
    .place = &TeleportLocalPlayer,
};
InvasionGameCalls game_calls = kOwnInvasionCalls; // game thread

void SendInvadeRequest(bool leave) {
    qmcoop::Envelope envelope;
    qmcoop::InvadeRequest* request = envelope.mutable_invade_request();
    request->set_leave(leave);
    if (!leave) {
        const u64 data = OwnGameData();
        // The level goes out as 0 when it is unreadable or out of range: without game data it is 0
        // already, and a value of 1000 fails the 1 to 999 check and also becomes 0.
        const u32 level = data != 0 ? ReadValue<unsigned int>(data, kGameDataLevelField) : 0;
        request->set_level(level >= 1 && level <= kMostInvaderLevel ? level : 0);
    }
    QueueLobby(std::move(envelope));
}

/// Why the service's start cannot be used, empty when it can.
std::string RefusedStartReason(const qmcoop::InvasionStart& start) {
    const std::size_t data = start.session().join_data().size();
    if (data > kMostInvasionJoinData) {
        return fmt::format("join data of {} bytes, larger than the game's join record", data);
    }
    // A map of 0 means none was given and passes. Otherwise the top byte must be a game area:
    // 0x15000000 >> 24 is 21 and lies in range, while 0x25000000 >> 24 is 37 and is refused.
    const u32 area = start.map() >> 24;
    if (start.map() != 0 && (!IsUsablePackedMap(start.map()) || area < kFirstGameArea || area > kLastGameArea)) {
        return fmt::format("map {:#x}, which the game does not know", start.map());
    }
    if (start.has_position()) {
        const qmcoop::Position& at = start.position();
        // These coordinates reach `game_calls.place` on arrival, so a NaN or an infinity has to
        // stop the start here, before the own world is kept aside.
        if (!std::isfinite(at.x()) || !std::isfinite(at.y()) || !std::isfinite(at.z())) {
            return "a position that is not a number";
        }
    }
    return {};
}

// Starts the way home but does not wait for it: it leaves the session, resets the character type
// and schedules the lamp trip. `TickInvasion` notes the time and later restores the own world, so
// the home file must still be there when this returns.
void InvaderGoHome(bool died, bool tell_service) {
    ForgetServerEnemyOwners();
    if (GetMatchingState() != 0 && game_calls.in_session()) {
        game_calls.leave();
    }
    const u64 player = GetLocalPlayer();
    // The setter is a routine inside the game image, called by address. It therefore needs a
    // thread with guest TLS and an intact routine, and it is skipped when the character type is
    // already 0 or cannot be read.
    if (player >= kPointerFloor && ReadGame<u32>(player + kInvasionCharacterTypeField).value_or(0) != 0 &&
        runtime_thread_has_guest_tls() != 0 && GameRoutineIntact(kCharacterTypeSetter)) {
        reinterpret_cast<void(QM_GAME_CALL*)(u64, u32, u32)>(image_base + kCharacterTypeSetter)(0, 10000, 0);
    }
    s32 lamp = 0;
    const s32 slot = character_slot.load();
    if (slot >= 0) {
        const std::optional<InvasionHome> home = ParseInvasionHome(ReadWholeFile(InvasionHomeFile(slot)));
        // A kept respawn of 0 means no lamp was known, so no trip is scheduled and the log shows
        // lamp 0.
        if (home && home->respawn != 0) {
            lamp = home->respawn;
            guest_trip_point = lamp;
            // Due 1500 ms from now rather than at once. While this is set the scene counts as
            // unstable, so the settled clock cannot run before the lamp trip has been taken up.
            guest_lamp_trip_at = SteadyMilliseconds() + kInvasionHomeTripDelayMs;
        }
    }
    if (tell_service) {
        SendInvadeRequest(true);
    }
    LOG_INFO("Debug", "Co-op invasion: going home ({}{}), to lamp {}", died ? "died" : "ended",
             tell_service ? ", the server told" : "", lamp);
}

/// Keeps the own world aside for a trip that started; false when it cannot
/// be kept this tick. Under team_mutex.
bool SaveInvasionHomeLocked() {
    const s32 slot = character_slot.load();
    const u64 global = GetGlobalState();
    if (slot < 0 || global < kPointerFloor) {
        return false;
    }
    const std::filesystem::path file = InvasionHomeFile(slot);
    std::error_code error;
    // A file that is already there wins and is not written again. Otherwise a second call could
    // replace the kept world with whatever flags the game holds now.
    if (std::filesystem::exists(file, error)) {
        LOG_INFO("Debug", "Co-op invasion: slot {}'s own world is kept aside already", slot);
        return true;
    }
    const std::optional<WorldStore> store = ReadWorldStore();
    if (!store) {
        return false;
    }
    InvasionHome home;
    // An unreadable respawn is stored as 0, which `InvaderGoHome` treats as no lamp to travel to.
    home.respawn = ReadGame<s32>(global + kInvasionRespawnField).value_or(0);
    home.flags = CaptureWorldFlags(store->flags_per_block, store->views, true);
    if (!WriteWholeFile(file, FormatInvasionHome(home))) {
        return false;
    }
    LOG_INFO("Debug", "Co-op invasion: slot {}'s own world kept aside for the visit (respawn {}, {} flags on in {} "
                      "blocks)",
             slot, home.respawn, home.flags.on.size(), home.flags.blocks.size());
    return true;
}

/// The overlay's view of the trip and the team. Under team_mutex; it is
/// published (`SetInvasionView`) after the lock is released.
InvasionView InvasionViewLocked(s64 now) {
    // Converts the model's view into the overlay's type of the same name, hence the qualified name
    // here.
    const Core::Quillmoor::InvasionView view = InvasionViewOf(invader_trip, invaded_team, now);
    return {.kind = static_cast<s32>(view.side),
            .first = view.state,
            .second = static_cast<u32>(view.seconds),
            .value = static_cast<s32>(view.reason),
            .member = view.name};
}

// Started is not among these stages, so `invader_away` is still false while the own world is being
// written aside.
bool AwayStage(u32 stage) {
    return stage == InvaderTrip::Joining || stage == InvaderTrip::Visiting || stage == InvaderTrip::GoingHome;
}

} // namespace

bool FileInvasionMessage(const qmcoop::Envelope& envelope, s64 now) {
    const std::lock_guard lock(team_mutex);
    switch (envelope.body_case()) {
    case qmcoop::Envelope::kInvasionNotice:
        // A notice carries no side of its own here, so the trip's stage decides: while this player
        // has asked or been noticed it belongs to the invader's trip, otherwise to the invaded
        // team.
        if (invader_trip.stage == InvaderTrip::Asked || invader_trip.stage == InvaderTrip::Noticed) {
            invader_trip.TakeNotice(envelope.invasion_notice(), now);
        } else {
            invaded_team.TakeNotice(envelope.invasion_notice(), now);
        }
        return false;
    case qmcoop::Envelope::kInvaderJoined:
        invaded_team.TakeJoined(envelope.invader_joined(), now);
        return false;
    case qmcoop::Envelope::kInvasionEnd:
        // An end is offered to both sides, and each decides from its own state whether it applies.
        invader_trip.TakeEnd(envelope.invasion_end(), now);
        invaded_team.TakeEnd(envelope.invasion_end(), now);
        return false;
    case qmcoop::Envelope::kInvasionStart:
        // A missing session reads as empty join data too, so such a start is dropped before it can
        // change the trip.
        if (envelope.invasion_start().session().join_data().empty()) {
            return false;
        }
        return invader_trip.TakeStart(envelope.invasion_start(), now);
    default:
        return false;
    }
}

bool InvasionTripUnderWay() {
    const std::lock_guard lock(team_mutex);
    return invader_trip.stage != InvaderTrip::Idle;
}

void AskOrLeaveInvasion(bool leave) {
    const s64 now = SteadyMilliseconds();
    bool tell = false;
    {
        const std::lock_guard lock(team_mutex);
        if (leave) {
            // `Cancel` must run first, because the stage is compared as it stands afterwards. When
            // the cancel leaves the trip GoingHome nothing is sent here; the tick sends the leave
            // along the way home if one is due.
            tell = invader_trip.Cancel(now) && invader_trip.stage != InvaderTrip::GoingHome;
        } else if (team_gate && team_gate->has_team()) {
            LOG_INFO("Debug", "Co-op invasion: a player in a team does not invade");
            return;
        } else {
            tell = invader_trip.Ask(now);
        }
    }
    LOG_INFO("Debug", "Co-op invasion: the menu {} ({})", leave ? "leaves" : "asks to invade",
             tell ? "to the server" : "nothing to send");
    // Sent outside the lock; `tell` carries the decision out of the locked block.
    if (tell) {
        SendInvadeRequest(leave);
    }
}

void AllowInvadersToTeam(bool allow) {
    qmcoop::Envelope envelope;
    qmcoop::TeamRequest* request = envelope.mutable_team_request();
    request->set_action(static_cast<qmcoop::TeamRequest_Action>(kInvadersAction));
    request->set_invaders(allow);
    LOG_INFO("Debug", "Co-op team lobby: the leader {} invaders", allow ? "allows" : "turns off");
    QueueLobby(std::move(envelope));
}

bool TeamAllowsInvaders() {
    const std::lock_guard lock(team_mutex);
    return team_gate && team_gate->has_team() && team_gate->team().invaders();
}

// Works in a fixed order: publish the view and leave if idle, read the scene, step the trip under
// the lock, handle a trip that ended before the join, run the action, then serve the timers of the
// way home. The steps after the lock use the copies taken in it, as messages may change the trip
// meanwhile.
void TickInvasion() {
    InvasionTickState& s = tick_state;
    const s64 now = SteadyMilliseconds();
    {
        InvasionView view;
        bool idle = false;
        {
            const std::lock_guard lock(team_mutex);
            invaded_team.Tick(now);
            view = InvasionViewLocked(now);
            // Idle alone is not enough to stop: with a world still kept aside the tick has to go
            // on to the restore below.
            idle = invader_trip.stage == InvaderTrip::Idle && !s.home_kept;
        }
        SetInvasionView(std::move(view));
        if (idle) {
            invader_link.store(false);
            invader_away.store(false);
            return;
        }
    }

    // The scene, read with the lock released.
    const u64 global = GetGlobalState();
    const bool busy = global < kPointerFloor || ReadGame<u8>(global + kInvasionBusyField).value_or(1) != 0;
    const u32 map_now = GetCurrentPackedMap();
    const std::optional<Position> position = LocalPlayerPosition();
    // A pending or running trip makes the scene unstable even on a usable map, so the map about to
    // be left is not taken for the place of arrival.
    const bool stable =
        !busy && IsUsablePackedMap(map_now) && position && !PartyTripActive() && !guest_lamp_trip_at.has_value();
    // Any unstable frame restarts the settled clock. If a map becomes stable at 10000 ms, frames
    // are settled from 13000 ms; a direct change to another map at 12000 ms moves that to 15000
    // ms.
    if (!stable) {
        s.stable_since = -1;
        s.stable_map = 0;
    } else if (map_now != s.stable_map) {
        s.stable_since = now;
        s.stable_map = map_now;
    }
    const bool died_now = TakeInvaderDeath();
    const bool party_dead = party_death_run.down_state.vital == Vital::Dead;
    InvaderTrip::Frame frame;
    frame.now_ms = now;
    frame.map = stable ? map_now : 0;
    frame.settled = stable && s.stable_since >= 0 && now - s.stable_since >= kInvasionSettleMs;
    frame.in_session = game_calls.in_session();
    frame.dead = party_dead || died_now;
    // The leave flag is ignored while the party counts this player as dead, so that case is
    // handled as a death.
    frame.leave_flag = !party_dead && EventFlagOn(kInvasionLeaveFlag);

    InvaderTrip::Action action = InvaderTrip::Nothing;
    std::optional<qmcoop::InvasionStart> start;
    InvasionJoin join;
    bool died = false;
    bool tell = false;
    u32 reason = 0;
    u32 stage = InvaderTrip::Idle;
    std::string refused;
    InvasionView view;
    {
        const std::lock_guard lock(team_mutex);
        if (invader_trip.stage == InvaderTrip::Started && !s.home_kept) {
            // A start the game cannot use goes home before anything is kept.
            if (invader_trip.start) {
                refused = RefusedStartReason(*invader_trip.start);
            }
            if (!refused.empty()) {
                // Idle with `tell_server` set leads into the branch for trips that end before the
                // join. Nothing was kept aside yet, so that branch only sends the leave and resets
                // the timers.
                invader_trip.stage = InvaderTrip::Idle;
                invader_trip.tell_server = true;
                invader_trip.end_reason = qmcoop::InvasionEnd::REFUSED;
                invader_trip.since_ms = now;
            } else {
                s.home_kept = SaveInvasionHomeLocked();
                if (!s.home_kept) {
                    // The trip is not stepped without a kept world; it stays Started and the next
                    // tick tries to save again.
                    return;
                }
            }
        }
        if (refused.empty()) {
            action = invader_trip.Tick(frame);
        }
        stage = invader_trip.stage;
        invader_away.store(AwayStage(stage));
        start = invader_trip.start;
        join = invader_trip.Join(false, 0);
        died = invader_trip.died;
        tell = invader_trip.tell_server;
        reason = invader_trip.end_reason;
        view = InvasionViewLocked(now);
    }
    SetInvasionView(std::move(view));
    invader_link.store(invader_away.load());
    if (!refused.empty()) {
        LOG_WARNING("Debug", "Co-op invasion: the server's start is refused ({}); going home", refused);
    }

    // Reached when the trip ended without a visit, or when it fell back to Idle after the own
    // world was kept.
    if (stage == InvaderTrip::Idle) {
        if (s.home_kept) {
            RestoreInvasionHome(true);
        }
        if (tell) {
            SendInvadeRequest(true);
        }
        s.home_kept = false;
        s.going_home_ms = -1;
        s.revive_due_ms = -1;
        LOG_INFO("Debug", "Co-op invasion: over before the join ({})", InvasionEndReasonName(reason));
        return;
    }

    switch (action) {
    case InvaderTrip::OtherMap: {
        s32 lamp = 0;
        if (start) {
            const ResumePoint point{start->map(), start->position().x(), start->position().y(), start->position().z(),
                                    0};
            const ResumeStep step =
                ChooseResumeStep(point, map_now, position.value_or(Position{}), 0, 0, std::nullopt);
            // Only this kind of step needs a lamp trip first. It is due at once, unlike the
            // delayed trip home; for other steps nothing is scheduled and the log shows lamp 0.
            if (step.kind == ResumeStepKind::TravelFirst) {
                lamp = static_cast<s32>(step.warp);
                guest_trip_point = lamp;
                guest_lamp_trip_at = SteadyMilliseconds();
            }
        }
        LOG_INFO("Debug", "Co-op invasion: travelling to the target's map {:#x} (lamp {})", start ? start->map() : 0,
                 lamp);
        break;
    }
    case InvaderTrip::JoinNow: {
        const std::string& data = start->session().join_data();
        const std::vector<u8> bytes(data.begin(), data.end());
        // The result goes only to the log. Later ticks hand the trip the session state through
        // `frame.in_session`.
        const int joined = game_calls.join(bytes, join.kind, join.sign);
        LOG_INFO("Debug", "Co-op invasion: joining {}'s session (kind {:#x}, sign {}{}): {}", start->session().host(),
                 join.kind, join.sign, "", joined != 0 ? "joined" : "not joined");
        break;
    }
    case InvaderTrip::Arrived:
        // Without a position in the start the invader is not moved.
        if (start && start->has_position()) {
            game_calls.place({start->position().x(), start->position().y(), start->position().z()}, 0.0f);
        }
        LOG_INFO("Debug", "Co-op invasion: in {}'s world, hunting {}", start ? start->session().host() : "",
                 start ? start->target() : "");
        break;
    case InvaderTrip::GoHomeNow:
        s.home_tells_server = tell;
        // A visit that ended without a death, or a death reported in this very tick, goes home
        // now. A death seen earlier waits: decided at 50000 ms, it is revived and sent home from
        // 58000 ms.
        if (!died || died_now) {
            InvaderGoHome(died, tell);
            s.going_home_ms = now;
        } else {
            s.revive_due_ms = now + kInvasionReviveMs;
        }
        break;
    default:
        break;
    }

    // `going_home_ms` guards against starting the way home twice. A freshly reported death cuts
    // the wait short, and then the revive is skipped.
    if (s.revive_due_ms >= 0 && s.going_home_ms < 0 &&
        (now >= s.revive_due_ms || (died_now && action != InvaderTrip::GoHomeNow))) {
        if (party_dead && !died_now) {
            ReviveInvaderInPlace();
            TakeInvaderDeath();
        }
        s.revive_due_ms = -1;
        InvaderGoHome(true, s.home_tells_server);
        s.going_home_ms = now;
    }

    // The service should have sent an end by now. If it gave none and was not told on the way
    // home, one leave is sent; `late_cancel_sent` keeps later ticks from repeating it.
    if (stage == InvaderTrip::GoingHome && s.going_home_ms >= 0 && !s.late_cancel_sent && !s.home_tells_server &&
        reason == qmcoop::InvasionEnd::NONE && now - s.going_home_ms >= kInvasionLateLeaveMs) {
        s.late_cancel_sent = true;
        SendInvadeRequest(true);
        LOG_INFO("Debug", "Co-op invasion: no end from the server after the death; told it");
    }

    // The session must be over in both cases. If the way home began at 60000 ms, a settled scene
    // is accepted from 65000 ms and an unsettled one from 180001 ms.
    if (stage == InvaderTrip::GoingHome && s.going_home_ms >= 0 && !frame.in_session &&
        ((now - s.going_home_ms >= kInvasionHomeSettledMs && frame.settled) ||
         now - s.going_home_ms >= kInvasionHomeAnywayMs)) {
        // On failure the trip stays GoingHome with its times unchanged, so the next tick tries the
        // restore again.
        if (!RestoreInvasionHome(false)) {
            return;
        }
        // The settled way home can finish before the late leave is due, so the service is told
        // here if nothing else has told it.
        if (reason == qmcoop::InvasionEnd::NONE && !s.home_tells_server && !s.late_cancel_sent) {
            SendInvadeRequest(true);
        }
        {
            const std::lock_guard lock(team_mutex);
            // Comes after the restore, so a new invasion cannot begin while the own world is still
            // only on disk.
            invader_trip.Home();
            invader_away.store(AwayStage(invader_trip.stage));
            view = InvasionViewLocked(now);
        }
        SetInvasionView(std::move(view));
        invader_link.store(invader_away.load());
        s.home_kept = false;
        s.going_home_ms = -1;
        s.late_cancel_sent = false;
        LOG_INFO("Debug", "Co-op invasion: home");
    }
}

void SetInvasionGameCallsForTest(InvasionGameCalls calls) {
    game_calls.in_session = calls.in_session ? calls.in_session : kOwnInvasionCalls.in_session;
    game_calls.join = calls.join ? calls.join : kOwnInvasionCalls.join;
    game_calls.leave = calls.leave ? calls.leave : kOwnInvasionCalls.leave;
    game_calls.place = calls.place ? calls.place : kOwnInvasionCalls.place;
}

void InstallInvasionSeams() {
    SetInvasionHandlers(&AskOrLeaveInvasion, &AllowInvadersToTeam);
}

// Only the trip and the team are reset under the lock. The tick's state and the game calls have
// none, so `TickInvasion` must not run at the same time.
void ResetInvasionForTest() {
    {
        const std::lock_guard lock(team_mutex);
        invader_trip = InvaderTrip{};
        invaded_team = InvadedTeam{};
    }
    tick_state = InvasionTickState{};
    game_calls = kOwnInvasionCalls;
    SetInvasionView({});
}

} // namespace Core::Quillmoor::Coop
