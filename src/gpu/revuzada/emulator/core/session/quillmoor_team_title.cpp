// The team at the title: the title load's hold while the team screen decides
// and the team's world comes, the team load screen after it, and the
// cutscene skip under that screen and the party's vote on a cutscene it
// watches together.

#include "emulator/core/session/quillmoor_team_title.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "emulator/core/session/quillmoor_team_world.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/party/character_items.h"
#include "model/party/team_load.h"
#include "model/party/team_lobby.h"

namespace Core::Quillmoor::Coop {

namespace {

/// The global state's byte that is non-zero while the game loads, and the
/// matching state's session state word (3: in the team's session).
constexpr u64 kTitleLoadingByte = 0x8;
constexpr u64 kTitleSessionStateField = 0x124;
constexpr u32 kInTeamSession = 3;
/// How long a READY stage settles with others expected, and how long a
/// non-READY stage after a READY frame keeps the timer.
constexpr s64 kReadySettleMs = 5000;
// Measured from the last READY frame, so a brief flicker does not restart the settling time.
constexpr s64 kReadyLapseMs = 1000;
/// The map board and the vitals board count only this fresh.
constexpr s64 kTitleMapBoardFreshNs = 10'000'000'000;
constexpr s64 kVoteBoardFreshMs = 3000;
// Indexed by the step number that NoteRemoStep receives, so the order is fixed.
constexpr std::array<std::string_view, 7> kRemoStepNames{"Init",   "RegistWait", "Prologue", "PrologueWait",
                                                         "Update", "Epilog",     "EpilogWait"};
// Indexed by the numeric stage value; the order must match the stage enum.
constexpr std::array<std::string_view, 4> kLoadStageNames{"waiting", "loading", "joining", "ready"};

// ---- Title and team load (team_mutex unless atomic) ----
TeamGate title_gate;
// Set on the first call of a title hold and read later in the same hold, when the starting world
// is picked.
bool title_fresh = false;
std::string team_world_hint;
// Limits the starting world request to one per title hold.
bool team_world_default_sent = false;
// When the current team start was first seen; the wait for the team's world counts from here.
s64 team_world_wait_ms = 0;
TeamLoad team_load;
// Holds back READY until it has lasted a while, so that a load screen does not open on a session
// that is still filling up.
struct LoadSettle {
    s64 start_ms = 0;
    bool armed = false;
    s64 last_ready_ms = 0;
};
LoadSettle team_load_settle;
std::string team_start_host;
/// What the load logged and said last (game thread).
std::optional<TeamLoad::Stage> load_stage_logged;
std::optional<TeamLoad::Stage> load_stage_said;
bool load_view_shown = false;

std::atomic<bool> team_resume_due{false};
std::atomic<bool> team_load_covers{false};
std::atomic<u64> title_visits{0};
std::atomic<u32> remo_step{kNoRemoStep};
// When remo_step last changed, not when it was last reported.
std::atomic<s64> remo_step_ms{0};

// ---- Cutscene skip (skip_mutex) and vote (cutscene_vote_mutex) ----
std::mutex skip_mutex;
CutsceneSkip cutscene_skip;
std::atomic<bool> skip_pressed{false};
std::mutex cutscene_vote_mutex;
CutsceneVote cutscene_vote;
// Zero means no cutscene is being watched.
s64 cutscene_watch_since_ms = 0;
u32 vote_logged_own = 0;
u32 vote_logged_watching = 0;
u64 vote_logged_shown = 0;
// Delay in milliseconds before a scripted Options press; -1 means none is armed.
std::atomic<s64> cutscene_options_after{-1};
// Votes in the high 32 bits and votes needed in the low 32, in one atomic so that a reader gets a
// matching pair. Zero means nothing to show.
std::atomic<u64> cutscene_vote_shown{0};

std::string_view TeamLoadStageName(TeamLoad::Stage stage) {
    const auto index = static_cast<std::size_t>(stage);
    // A stage value beyond the table reads as "waiting" instead of indexing past its end.
    return index < kLoadStageNames.size() ? kLoadStageNames[index] : "waiting";
}

/// The last team start the stream kept.
std::optional<qmcoop::TeamStart> TitleKeptTeamStart() {
    // The title hold calls this with team_mutex held, so the order is team_mutex first, then
    // kept_mutex. Taking them the other way round elsewhere could deadlock.
    const std::lock_guard lock(kept_mutex);
    if (kept_for_later.team_starts.empty()) {
        return std::nullopt;
    }
    // The newest start wins, and it stays in the list, so each tick of the hold sees it again.
    return kept_for_later.team_starts.back().team_start();
}

/// Queues the requests to the lobby outbox; team_mutex held.
void QueueTitleRequestsLocked(const std::vector<qmcoop::TeamRequest>& requests) {
    for (const qmcoop::TeamRequest& request : requests) {
        lobby_outbox.push_back(EnvelopeOf(request));
    }
}

/// The party controller's role for the start, resumed.
void ResumeControllerForStart(bool host) {
    if (party_controller) {
        // Mode 0 is the host and 1 the guest.
        party_controller->mode = host ? 0 : 1;
        party_controller->waiting = false;
    }
}

/// The load progress the stream kept from the other members, taken out.
std::vector<qmcoop::LoadProgress> TakeHeardLoadProgress() {
    std::vector<qmcoop::LoadProgress> heard;
    const std::lock_guard lock(kept_mutex);
    auto& kinds = kept_for_later.lobby_kinds;
    for (auto it = kinds.begin(); it != kinds.end();) {
        if (it->body_case() == qmcoop::Envelope::kLoadProgress) {
            heard.push_back(it->load_progress());
            // Erase already returns the next element, so only the other branch advances. Envelopes
            // of other kinds stay in place for their own readers.
            it = kinds.erase(it);
        } else {
            ++it;
        }
    }
    return heard;
}

bool RemoStepPlays(u32 step, s64 now, bool prologue_too) {
    // The wide range covers RegistWait to Update, the narrow one only PrologueWait and Update.
    const bool plays = prologue_too ? step >= 1 && step <= 4 : step == 3 || step == 4;
    // The age limit keeps a step that never moves on from counting as a running cutscene forever.
    return plays && now - remo_step_ms.load() < kCutsceneStepLongestMs;
}

} // namespace

// Runs one tick of the title gate and returns true while the load must stay held. The first call
// of a hold sets up its state; later ones wait for the team screen's verdict and then, in a team,
// for the team's world. The call that returns false has already fixed whether the save plays
// alone, as host or as guest.
bool HoldTitleLoadForTeam(s32 slot, bool new_character) {
    const s64 now = SteadyMilliseconds();
    const u32 load_slot = static_cast<u32>(std::max(slot, 0));
    std::unique_lock lock(team_mutex);
    const std::string member = lobby_member;
    // Read before the gate ticks, so it tells the first call of a hold from the later ones.
    const bool holding = title_gate.Active();
    title_gate.lobby = team_gate;
    if (const std::optional<qmcoop::TeamStart> kept = TitleKeptTeamStart()) {
        title_gate.TakeStart(*kept);
    }
    const TeamGate::Verdict verdict = title_gate.Tick(member, load_slot, now);

    if (!holding) {
        ForgetStoryRemovals();
        // A new character has no world hint and no name of its own yet, so the slot's files, which
        // may belong to an earlier character, are not read.
        title_fresh = new_character;
        team_world_hint = new_character ? std::string() : ReadTeamWorldHint(slot);
        team_world_default_sent = false;
        lobby_name = new_character ? std::string() : ReadCharacterName(slot);
        title_load_ms = now;
        lobby_hello_due = false;
        const bool in_a_team = team_gate && team_gate->has_team();
        LOG_INFO("Debug", "Co-op team lobby: the title loads slot {}{}: the team screen decides ({}; its team world {})",
                 load_slot, new_character ? " (a new character)" : "",
                 !team_gate ? "no word from the lobby yet" : in_a_team ? "in a team" : "not in a team",
                 team_world_hint.empty() ? "none" : team_world_hint);
    }

    // Only a player without a team or the team's leader proposes a world. For another member the
    // flag stays unset, so one who becomes leader during the hold can still send the proposal.
    if (verdict.hold && !team_world_default_sent && team_gate) {
        const bool no_team = !team_gate->has_team();
        const bool leads = team_gate->has_team() && team_gate->team().leader() == member;
        if (no_team || leads) {
            // Set even when no world is picked below, so the pick is tried once per hold.
            team_world_default_sent = true;
            // No value sends nothing, while an empty string is sent and stands for a new world.
            if (const std::optional<std::string> world =
                    TeamScreenWorldPick(*team_gate, member, team_world_hint, title_fresh)) {
                qmcoop::TeamRequest request;
                request.set_action(qmcoop::TeamRequest::WORLD);
                request.set_world(*world);
                lobby_outbox.push_back(EnvelopeOf(request));
                LOG_INFO("Debug", "Co-op team lobby: the team screen starts on {}",
                         world->empty() ? std::string("a new world") : "world " + *world);
            }
        }
    }

    if (verdict.ask_ready) {
        LOG_INFO("Debug", "Co-op team lobby: the team screen says slot {} is ready", load_slot);
        QueueTitleRequestsLocked(title_gate.Choose(TeamGate::Choice::Ready, member));
    }

    if (verdict.hold) {
        return true;
    }

    const std::optional<qmcoop::TeamStart>& start = verdict.start;
    const bool host = start && start->host() == member;
    // True once per start, since team_party is set right here. World and session left from another
    // party are cleared so they can't be taken for this one's.
    if (start && start->party() != team_party) {
        team_party = start->party();
        team_world.reset();
        team_session.reset();
        team_world_wait_ms = now;
        // Dropped so that stream_mutex is not taken under team_mutex. The start belongs to the
        // local verdict and stays valid while unlocked.
        lock.unlock();
        ResumeControllerForStart(host);
        {
            const std::lock_guard stream_lock(stream_mutex);
            if (hello_party != start->party()) {
                hello_party = start->party();
                hello_due = false;
            }
            // A member name the stream already has is kept.
            if (hello_member.empty()) {
                hello_member = member;
            }
        }
        lock.lock();
    }
    if (start && !team_world) {
        // The load stays held, and the lock is free between calls, so the world can arrive. Once
        // the wait is over the save goes on without it instead of hanging at the title.
        if (now - team_world_wait_ms < kTeamWorldWaitMs) {
            return true;
        }
        LOG_WARNING("Debug", "Co-op team world: no word of the team's world in {} ms: the save loads without it",
                    kTeamWorldWaitMs);
    }

    lobby_playing = true;
    lobby_hello_due = false;
    // Playing alone must not leave a party or world from an earlier start behind, since other code
    // reads a non-empty team_party as being in a team.
    if (!start) {
        team_party.clear();
        team_world.reset();
    }
    // This and personal_world_due are opposites: a load is due either the team's world or the
    // player's own.
    team_world_due = start.has_value();
    team_world_taken = false;
    team_world_blocks.clear();
    team_host = host;
    personal_world_due = !start.has_value();
    team_world_reported = {};
    team_world_reported_ms.reset();
    team_start_host = start ? start->host() : std::string();
    // Released before StartTeamLoad, which locks team_mutex itself.
    lock.unlock();

    if (start) {
        ResumeControllerForStart(host);
        StartTeamLoad();
        // Only a guest has a host to resume to. While this is set, UpdateTeamLoad does not count
        // the guest as in the session.
        team_resume_due.store(!host);
        LOG_INFO("Debug", "Co-op team lobby: the save plays in team {} as its {}", start->team(),
                 host ? "host" : "guest");
    } else {
        team_resume_due.store(false);
        if (party_controller) {
            party_controller->waiting = true;
        }
        LOG_INFO("Debug", "Co-op team lobby: the save plays alone");
    }
    return false;
}

bool TitleTeamChoose(s32 choice) {
    // The number is checked before the cast; Alone is the highest choice accepted.
    if (choice < 0 || choice > static_cast<s32>(TeamGate::Choice::Alone)) {
        return false;
    }
    const auto chosen = static_cast<TeamGate::Choice>(choice);
    const std::lock_guard lock(team_mutex);
    // A choice made after the save began to play, or with no hold running, is turned down and
    // queues nothing.
    if (!title_gate.Active() || lobby_playing) {
        return false;
    }
    title_gate.lobby = team_gate;
    LOG_INFO("Debug", "Co-op team lobby: the team screen chose {}", ChoiceWord(chosen));
    QueueTitleRequestsLocked(title_gate.Choose(chosen, lobby_member));
    return true;
}

bool TitleHoldScreenUp() {
    const std::lock_guard lock(team_mutex);
    return title_gate.Active() && !lobby_playing;
}

// Ends the play's team state so that the next title load starts from nothing. The locks are taken
// one after another, never nested, so this order adds no deadlock risk.
void TeamBackAtTitle() {
    title_visits.fetch_add(1);
    ForgetTeamJoinAtTitle();
    {
        const std::lock_guard lock(stream_mutex);
        hello_party.clear();
    }
    {
        const std::lock_guard lock(team_mutex);
        team_party.clear();
        // The gate is reset only if a hold or a play was under way; the party, session and world
        // around this block are cleared in any case.
        if (lobby_playing || title_gate.Active()) {
            title_gate.Reset();
            lobby_playing = false;
            lobby_hello_due = false;
        }
        team_session.reset();
        team_world.reset();
        team_world_due = false;
        team_load = TeamLoad{};
        team_load_settle = {};
        team_world_default_sent = false;
        team_start_host.clear();
    }
    {
        // A start of the play that ends does not start the next.
        const std::lock_guard lock(kept_mutex);
        kept_for_later.team_starts.clear();
    }
    team_resume_due.store(false);
    team_load_covers.store(false);
    load_view_shown = false;
    load_stage_said.reset();
    SetTeamMenuOpen(false);
    // An empty list of rows takes the load view down.
    SetTeamLoadView({});
}

u64 TeamTitleVisits() {
    return title_visits.load();
}

bool TeamLobbySaysPlaying() {
    const std::lock_guard lock(team_mutex);
    if (!team_gate || !team_gate->has_team()) {
        return false;
    }
    for (const qmcoop::TeamMember& row : team_gate->team().members()) {
        // Answers from the service's own row for this member, which can lag behind the local
        // lobby_playing. Without a team or a row the answer is false.
        if (row.member() == lobby_member) {
            return row.state() == qmcoop::LobbyPlayer::PLAYING;
        }
    }
    return false;
}

void StartTeamLoad() {
    const s64 now = SteadyMilliseconds();
    const std::lock_guard lock(team_mutex);
    team_load.Start(now);
    // A fresh settle timer, so a READY from an earlier load can't shorten this one.
    team_load_settle = {};
}

bool TeamResumeDue() {
    return team_resume_due.load();
}

void EndTeamResume() {
    team_resume_due.store(false);
}

std::string TeamStartHost() {
    const std::lock_guard lock(team_mutex);
    return team_start_host;
}

// Works out how far this game's team load has come, in three steps: it gathers game memory, boards
// and heard progress without team_mutex, decides the stage and view under it, then sends, logs and
// publishes after releasing it. The values carried between those steps are locals for that reason.
void UpdateTeamLoad() {
    const s64 now = SteadyMilliseconds();
    const u64 global = GetGlobalState();
    const std::optional<u8> loading_byte =
        global >= kPointerFloor ? ReadGame<u8>(global + kTitleLoadingByte) : std::nullopt;
    // A byte that can't be read counts as loading, so a missing global state can't make the game
    // look ready.
    const bool loading = !loading_byte || *loading_byte != 0;
    bool in_session = false;
    if (IsPartyGuestRole()) {
        // A guest still waiting to resume may be in a session other than the team's, so it does
        // not count yet.
        in_session = InPartySession() && !team_resume_due.load();
    } else {
        const u64 matching = GetMatchingState();
        in_session = matching >= kPointerFloor &&
                     ReadGame<u32>(matching + kTitleSessionStateField).value_or(0) == kInTeamSession;
    }
    u64 seen = 0;
    // Characters are counted only once the load is over and the session joined; before that the
    // count stays 0.
    if (in_session && !loading) {
        for (const OtherPlayer& other : OtherPlayers()) {
            // Entries without a usable character pointer, or with a disabled character, are not in
            // the world yet.
            if (other.character >= kPointerFloor && !IsCharacterDisabled(other.character)) {
                ++seen;
            }
        }
    }
    std::vector<std::pair<std::string, u32>> placed;
    {
        const std::lock_guard lock(map_board_mutex);
        // Zero means the board has never been filled. One older than 10 seconds is ignored, so
        // members are not placed on maps they may have left.
        if (map_board_time != 0 && SteadyNanoseconds() - map_board_time <= kTitleMapBoardFreshNs) {
            for (const MemberMap& row : map_board) {
                placed.emplace_back(row.name, row.map);
            }
        }
    }
    const std::vector<qmcoop::LoadProgress> heard = TakeHeardLoadProgress();
    const u32 map = GetCurrentPackedMap();
    const u32 step = remo_step.load();
    const bool cutscene = RemoStepPlays(step, now, true);

    std::optional<qmcoop::LoadProgress> progress;
    TeamLoad::View view;
    u64 expected = 0;
    TeamLoad::Stage stage = qmcoop::LoadProgress::WAITING;
    bool log_own = false;
    TeamLoad::Stage own = qmcoop::LoadProgress::WAITING;
    {
        const std::lock_guard lock(team_mutex);
        for (const qmcoop::LoadProgress& row : heard) {
            team_load.Take(row, now);
        }
        const std::vector<TeamLoadMember> members =
            team_gate ? TeamLoadMembers(*team_gate, lobby_member) : std::vector<TeamLoadMember>{};
        expected = TeamLoad::OthersHere(members, lobby_member, placed, map);
        own = TeamLoad::OwnStage(loading, in_session, seen, expected);
        stage = own;
        if (cutscene) {
            // A cutscene turns READY into JOINING and disarms the timer, so the full settling time
            // runs again after it.
            if (stage == qmcoop::LoadProgress::READY) {
                stage = qmcoop::LoadProgress::JOINING;
            }
            team_load_settle.armed = false;
        } else if (expected > 0) {
            // If READY first shows at 1000 ms, the stage stays JOINING until 5999 and becomes
            // READY at 6000. A drop out of READY shows at once, but the timer survives it while
            // the last READY frame is at most 1000 ms old.
            if (stage == qmcoop::LoadProgress::READY) {
                if (!team_load_settle.armed) {
                    team_load_settle.armed = true;
                    team_load_settle.start_ms = now;
                }
                team_load_settle.last_ready_ms = now;
                if (now - team_load_settle.start_ms < kReadySettleMs) {
                    stage = qmcoop::LoadProgress::JOINING;
                }
            } else if (team_load_settle.armed && now - team_load_settle.last_ready_ms > kReadyLapseMs) {
                team_load_settle.armed = false;
            }
        } else {
            // With nobody else expected there is nothing to settle, so READY passes straight
            // through.
            team_load_settle.armed = false;
        }
        // Said only while a team load runs: at the title and alone there is none.
        if (team_load.started && !team_load.done && own != load_stage_logged) {
            // Compares the stage before settling, so the log shows when this game first got there.
            load_stage_logged = own;
            log_own = true;
        }
        team_load.SetStage(stage, now);
        // Read back after SetStage, so the log and the view use the stage the load really holds.
        stage = team_load.stage;
        progress = team_load.ToSend(now);
        view = team_load.Tick(members, lobby_member, now);
    }
    if (log_own) {
        LOG_INFO("Debug", "Co-op team load: in the session {}, {} of {} others seen, cutscene {}: {}", in_session,
                 seen, expected, cutscene,
                 own == qmcoop::LoadProgress::READY ? "ready (settling)" : "not ready");
    }
    if (progress) {
        // Sent after team_mutex is released.
        QueueServerWorld(EnvelopeOf(*progress));
    }
    if ((view.covers || load_view_shown) && load_stage_said != stage) {
        load_stage_said = stage;
        LOG_INFO("Debug", "Co-op team load: this game is {}, {} of {} other hunters' characters in its world",
                 TeamLoadStageName(stage), seen, expected);
    }
    const bool view_changed = view.covers != load_view_shown;
    if (view_changed) {
        load_view_shown = view.covers;
        // TeamCutsceneSkip and the vote read this flag to tell a cutscene under the screen from
        // one the party watches.
        team_load_covers.store(view.covers);
        LOG_INFO("Debug", "Co-op team load: the team's load view is {} ({} rows)", view.covers ? "up" : "gone",
                 view.rows.size());
        LOG_INFO("Debug", "Co-op team load: {}",
                 view.covers ? "the screen covers the game, its sound held" : "the screen opens, the sound back");
        if (!view.covers) {
            // Cleared so that the next load logs its first stage even when it equals this one's
            // last.
            load_stage_said.reset();
        }
    }
    // With the view down and unchanged there is nothing to publish. On the tick it goes down, the
    // code goes on once with no rows, which removes it.
    if (!view.covers && !view_changed) {
        return;
    }
    std::vector<TeamLoadRow> rows;
    if (view.covers) {
        for (const TeamLoad::Row& row : view.rows) {
            // A member without a name is shown by member id; the progress is out of 100.
            rows.push_back({row.name.empty() ? row.member : row.name, row.percent, 100, static_cast<u32>(row.stage)});
        }
    }
    SetTeamLoadView(std::move(rows));
}

void NoteRemoStep(u64 site_id, const GuestRegisterSnapshot*) {
    const auto step = static_cast<u32>(site_id);
    // Repeated reports of one step return here, so remo_step_ms keeps the time the step began and
    // the age limit in RemoStepPlays can work.
    if (remo_step.load() == step) {
        return;
    }
    // Stored before the step: a reader that loads the new step and then the time can't pair it
    // with the old step's time.
    remo_step_ms.store(SteadyMilliseconds());
    remo_step.store(step);
    // The remainder keeps the index inside the seven names.
    LOG_INFO("Debug", "Co-op cutscene: the cutscene player's step is {}", kRemoStepNames[step % 7]);
}

bool TeamCutsceneSkip() {
    const s64 now = SteadyMilliseconds();
    const std::lock_guard lock(skip_mutex);
    // The rule for when to press gets the screen state, the step and its start time; this function
    // adds only the lock and the log.
    const bool press = cutscene_skip.Press(team_load_covers.load(), static_cast<int>(remo_step.load()),
                                           remo_step_ms.load(), now);
    if (!press) {
        skip_pressed.store(false);
        return false;
    }
    // Logs the first tick of a press and not the ticks it is held for.
    if (!skip_pressed.exchange(true)) {
        LOG_INFO("Debug", "Co-op team load: a cutscene plays under the screen: Options pressed to skip it (press {})",
                 cutscene_skip.presses);
    }
    return true;
}

// Runs one tick of the party's vote on skipping a cutscene and returns the vote's result as a
// number for the pad code. It counts the others from the vitals board, adds this player's press,
// and publishes its own state so that the other games can count it in turn.
s32 TeamCutsceneVotePad(bool options_pressed) {
    const s64 now = SteadyMilliseconds();
    // Prologue steps don't count here, and cutscenes under the load screen are left to
    // TeamCutsceneSkip.
    const bool watching =
        RemoStepPlays(remo_step.load(), now, false) && !team_load_covers.load() && InPartySession();
    u32 others_watching = 0;
    u32 others_wanting = 0;
    const u32 map = party_map_now.load();
    // Map 0 means no known map, so no other member can be matched to it.
    if (watching && map != 0) {
        const VitalsView view = ReadVitalsBoard();
        if (view.age <= kVoteBoardFreshMs) {
            for (const MemberVitals& row : view.board.rows) {
                // The board value uses the same scale as `own` below: 0 out of a cutscene, 1
                // watching, 2 wanting to skip. Three others on this map with 0, 1 and 2 give two
                // watching and one wanting. This member's own row is skipped, as its vote goes in
                // directly.
                if (row.member == view.member || row.map != map || row.board_a == 0) {
                    continue;
                }
                ++others_watching;
                others_wanting += row.board_a == 2 ? 1 : 0;
            }
        }
    }
    bool pressed = options_pressed;
    CutsceneVote::Result result;
    u32 own = 0;
    u64 shown = 0;
    bool log = false;
    {
        const std::lock_guard lock(cutscene_vote_mutex);
        if (watching) {
            if (cutscene_watch_since_ms == 0) {
                cutscene_watch_since_ms = now;
            }
            const s64 after = cutscene_options_after.load();
            // The delay counts from the first tick of watching, not from arming, and the press is
            // disarmed as it fires, so it happens once.
            if (after >= 0 && now - cutscene_watch_since_ms >= after) {
                pressed = true;
                cutscene_options_after.store(-1);
                LOG_INFO("Debug", "Co-op cutscene vote: the script presses Options");
            }
        } else {
            cutscene_watch_since_ms = 0;
        }
        // Also ticked while not watching, so the vote learns that the cutscene is over.
        result = cutscene_vote.Tick({watching, pressed, others_watching, others_wanting, now});
        own = !watching ? 0 : cutscene_vote.voted ? 2 : 1;
        if (watching && cutscene_vote.needed > 1 && cutscene_vote.count > 0) {
            // Shown only when more than one vote is needed and at least one is cast. One vote of
            // three packs to 0x100000003.
            shown = (static_cast<u64>(cutscene_vote.count) << 32) | cutscene_vote.needed;
        }
        const u32 watchers = watching ? cutscene_vote.needed : 0;
        // Compared with the last logged values, so a steady vote does not write a line every tick.
        if (shown != vote_logged_shown || own != vote_logged_own || watchers != vote_logged_watching) {
            vote_logged_shown = shown;
            vote_logged_own = own;
            vote_logged_watching = watchers;
            log = true;
        }
    }
    NoteCutsceneVote(own);
    cutscene_vote_shown.store(shown);
    if (log) {
        LOG_INFO("Debug", "Co-op cutscene vote: this member {}, {} of {} watching want to skip",
                 own == 0   ? "is out of a cutscene"
                 : own == 1 ? "watches"
                            : "wants to skip",
                 watching ? cutscene_vote.count : 0, watching ? cutscene_vote.needed : 0);
    }
    return static_cast<s32>(result);
}

bool TeamCutsceneVoteView(u32& want, u32& watching) {
    const u64 shown = cutscene_vote_shown.load();
    // Both numbers come from a single load, so they belong to the same tick.
    want = static_cast<u32>(shown >> 32);
    watching = static_cast<u32>(shown);
    return shown != 0;
}

void ArmCutsceneOptions(s64 ms) {
    // Negative delays become 0, a press on the first watched tick, because a negative value means
    // disarmed.
    cutscene_options_after.store(std::max<s64>(ms, 0));
}

std::string ReadTeamWorldHint(s32 slot) {
    const std::string text = ReadWholeFile(TeamWorldHintFile(slot));
    // Without a line break, find gives npos and the whole text is the line. The check below strips
    // the carriage return of a CRLF file, which would otherwise become part of the world's name.
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::string ReadCharacterName(s32 slot) {
    const std::string text = ReadWholeFile(CharacterNameFile(slot));
    // The view points into `text`, which lives until the return is done.
    return TitleLoadCharacterName(false, std::string_view(text).substr(0, text.find('\n')));
}

// Puts this unit's own state back to its starting values. Shared team state such as team_party and
// lobby_playing is left alone, so a test must reset that separately.
void ResetTeamTitleForTest() {
    {
        const std::lock_guard lock(team_mutex);
        title_gate = TeamGate{};
        title_fresh = false;
        team_world_hint.clear();
        team_world_default_sent = false;
        team_world_wait_ms = 0;
        team_load = TeamLoad{};
        team_load_settle = {};
        team_start_host.clear();
    }
    // TeamBackAtTitle leaves this one alone, so only this reset makes an unchanged stage log
    // again.
    load_stage_logged.reset();
    load_stage_said.reset();
    load_view_shown = false;
    team_resume_due.store(false);
    team_load_covers.store(false);
    title_visits.store(0);
    remo_step.store(kNoRemoStep);
    remo_step_ms.store(0);
    {
        const std::lock_guard lock(skip_mutex);
        cutscene_skip = CutsceneSkip{};
    }
    skip_pressed.store(false);
    {
        const std::lock_guard lock(cutscene_vote_mutex);
        cutscene_vote = CutsceneVote{};
        cutscene_watch_since_ms = 0;
        vote_logged_own = 0;
        vote_logged_watching = 0;
        vote_logged_shown = 0;
    }
    cutscene_options_after.store(-1);
    cutscene_vote_shown.store(0);
}

} // namespace Core::Quillmoor::Coop
