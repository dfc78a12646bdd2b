// The team join in play: each co-op tick brings the running game into line
// with the lobby (adopt a team that started while playing, leave one this
// player left, lead, follow the leader) and hosts, announces or joins the
// team's game session with the join data the service passes on.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_join_tasks.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/quillmoor_pending.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "emulator/core/session/quillmoor_team_menu.h"
#include "emulator/core/session/quillmoor_team_title.h"
#include "emulator/core/session/quillmoor_team_world.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/party/team_load.h"
#include "model/party/invasion.h"
#include "model/party/team_lobby.h"
#include "model/rules/coop_types.h"
#include "model/rules/map_boards.h"
#include "model/rules/session_rules.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

namespace {

/// The matching state's bytes the team join reads, its session state word
/// and the word written when the session host moves here.
constexpr u64 kTeamMatchingBytes = 296;
constexpr u64 kTeamSessionStateField = 0x124;
constexpr u64 kTeamHostMovedField = 0x120;
/// The game's join record holds at most this much join data.
constexpr std::size_t kMostJoinData = 512;
/// The event flag of a player on the way out of a world, the local
/// character's type word and the white phantom's type, and how long a lone
/// game waits before it clears either.
constexpr s32 kLeavingPlayerFlag = 4047;
constexpr u64 kTeamCharacterTypeField = 0x78;
constexpr u32 kWhitePhantomType = 1;
constexpr s64 kStandsAloneAfterMs = 5000;
/// The local character's team type word, the bytes of the character read
/// before the type is changed, and the team type of a summoned character.
constexpr u64 kTeamCharacterTeamField = 0x88;
constexpr u64 kTeamCharacterHeadBytes = 140;
constexpr u32 kSummonedTeamType = 20;
/// How often the team's count looks again whether this world's invader is
/// the session's other member.
constexpr s64 kInvaderLookMs = 500;
/// The NetSync word a host stands at.
constexpr u32 kHostNetSync = 4;
/// How long the load home waits out of every session, and how long it waits
/// for the session to end before it gives up.
constexpr s64 kLeaveHomeSettleMs = 1000;
constexpr s64 kLeaveHomeGiveUpMs = 30000;

// Team join state of this unit (team_mutex unless atomic).
TeamJoin team_join;
u64 team_sessions_opened = 0;
bool left_team_in_play = false;
std::atomic<bool> took_over{false};
bool lead_wait_logged = false;
/// Where the player stood when it left its team in another's session, and
/// the load home that waits for that session to end (team_mutex).
struct LeaveHome {
    u32 map = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float heading = 0.0f;
    s64 left_ms = 0;
    s64 settle_since_ms = -1;
    bool pending = false;
};
LeaveHome leave_home;
/// When the invader was last looked for among the session's members, and
/// the answer (game thread).
s64 invader_looked_ms = -1;
bool invader_is_member = false;
/// Since when the guards' conditions hold; -1 while they do not (game thread).
s64 leaving_flag_since_ms = -1;
s64 lone_phantom_since_ms = -1;

void SetControllerRole(u32 role) {
    if (party_controller) {
        party_controller->mode = role;
    }
}

/// The last team start the stream kept, without taking it.
std::optional<qmcoop::TeamStart> LastTeamStart() {
    const std::lock_guard lock(kept_mutex);
    if (kept_for_later.team_starts.empty()) {
        return std::nullopt;
    }
    return kept_for_later.team_starts.back().team_start();
}

bool LeaveSession(u64 matching) {
    const std::optional<bool> left = CallSessionLeave(matching);
    if (!left) {
        LOG_ERROR("Debug", "Co-op team join: the session leave routine is not the game's; not called");
        return false;
    }
    return true;
}

/// A host's character that is still a phantom or a summoned one becomes a
/// live player's through the game's own routine.
void MakeHostALivePlayer() {
    const u64 player = GetLocalPlayer();
    std::vector<u8> head(kTeamCharacterHeadBytes);
    if (player < kPointerFloor || !ReadGameBytes(player, head.data(), head.size())) {
        return;
    }
    const u32 type = ReadValue<unsigned int>(player, kTeamCharacterTypeField);
    const u32 team = ReadValue<unsigned int>(player, kTeamCharacterTeamField);
    if (type == 0 && team != kSummonedTeamType) {
        return;
    }
    if (runtime_thread_has_guest_tls() == 0 || !GameRoutineIntact(kCharacterTypeSetter)) {
        LOG_WARNING("Debug", "Co-op team play: the game's live-player routine is not the expected one; not called");
        return;
    }
    reinterpret_cast<void(QM_GAME_CALL*)(u64, u32, u32)>(image_base + kCharacterTypeSetter)(0, 10000, 0);
    LOG_INFO("Debug", "Co-op team play: this host's character is a live player's now (type {} team {} -> type {} team {})",
             type, team, ReadValue<unsigned int>(player, kTeamCharacterTypeField),
             ReadValue<unsigned int>(player, kTeamCharacterTeamField));
}

void BecomeHost() {
    {
        const std::lock_guard lock(team_mutex);
        team_host = true;
        team_world_reported = {};
        team_world_reported_ms.reset();
    }
    took_over.store(true);
    MakeHostALivePlayer();
}

void Adopt(const qmcoop::TeamStart& start) {
    bool host = false;
    std::string member;
    {
        const std::lock_guard lock(team_mutex);
        team_party = start.party();
        team_world.reset();
        team_session.reset();
        team_world_due = true;
        team_world_taken = false;
        team_world_blocks.clear();
        team_host = start.host() == lobby_member;
        host = team_host;
        personal_world_due = false;
        team_world_reported = {};
        team_world_reported_ms.reset();
        team_join = TeamJoin{};
        left_team_in_play = false;
        leave_home.pending = false;
        member = lobby_member;
    }
    SetControllerRole(host ? 0 : 1);
    StartTeamLoad();
    {
        const std::lock_guard lock(stream_mutex);
        hello_party = start.party();
        hello_due = false;
        if (hello_member.empty()) {
            hello_member = member;
        }
    }
    LOG_INFO("Debug", "Co-op team menu: this save joins team {} where it stands, as its {}", start.team(),
             host ? "host" : "guest");
    TeamMenu(false, false);
}

/// The local player's place for the load home; none when any of it cannot
/// be read or the map is not one to load.
std::optional<LeaveHome> PlaceToGoHome(s64 now) {
    const u64 player = GetLocalPlayer();
    const u32 map = GetCurrentPackedMap();
    if (player < kPointerFloor || !IsUsablePackedMap(map)) {
        return std::nullopt;
    }
    const std::optional<Position> position = CharacterPosition(player);
    const std::optional<float> heading = CharacterHeading(player);
    if (!position || !heading) {
        return std::nullopt;
    }
    LeaveHome home;
    home.map = map;
    home.x = (*position)[0];
    home.y = (*position)[1];
    home.z = (*position)[2];
    home.heading = *heading;
    home.left_ms = now;
    home.pending = true;
    return home;
}

void Leave(u64 matching, u32 state_word, s64 now) {
    std::string old_party;
    bool was_host = false;
    {
        const std::lock_guard lock(team_mutex);
        old_party = team_party;
        was_host = team_host;
        team_party.clear();
        team_world.reset();
        team_session.reset();
        team_world_blocks.clear();
        team_join = TeamJoin{};
        team_world_due = false;
        team_world_taken = false;
        team_host = false;
        personal_world_due = true;
        left_team_in_play = true;
    }
    took_over.store(false);
    {
        const std::lock_guard lock(kept_mutex);
        kept_for_later.team_starts.clear();
    }
    {
        const std::lock_guard lock(stream_mutex);
        hello_party.clear();
    }
    std::string result = "no session to leave";
    if (state_word != 0) {
        if (!was_host) {
            if (const std::optional<LeaveHome> home = PlaceToGoHome(now)) {
                const std::lock_guard lock(team_mutex);
                leave_home = *home;
            }
        }
        LeaveSession(matching);
        result = "left its session";
    }
    LOG_INFO("Debug", "Co-op team menu: out of the team ({}): {}; the save plays on alone where it stands", old_party,
             result);
}

void Lead(u32 state_word) {
    if (state_word != 0) {
        if (!lead_wait_logged) {
            lead_wait_logged = true;
            LOG_INFO("Debug", "Co-op team play: this guest leads the team now; it hosts once out of its session");
        }
        return;
    }
    lead_wait_logged = false;
    BecomeHost();
    {
        const std::lock_guard lock(team_mutex);
        team_join = TeamJoin{};
    }
    SetControllerRole(0);
    RequestServerHello();
    LOG_INFO("Debug", "Co-op team play: this guest leads the team now: it hosts the team's session where it stands");
}

void Follow(u64 matching, u32 state_word, const std::string& leader) {
    {
        const std::lock_guard lock(team_mutex);
        team_host = false;
        team_join = TeamJoin{};
    }
    took_over.store(false);
    SetControllerRole(1);
    std::string result = "no session to leave";
    if (state_word != 0) {
        LeaveSession(matching);
        result = "left its own session";
    }
    RequestServerHello();
    LOG_INFO("Debug", "Co-op team play: {} leads and hosts the team's session: this game is its guest again ({})",
             leader, result);
}

void QueueTeamSession(std::string join_data, u64 serial) {
    qmcoop::Envelope envelope;
    qmcoop::TeamSession* session = envelope.mutable_team_session();
    session->set_join_data(std::move(join_data));
    session->set_kind(0xFFFFFFFFu);
    session->set_sign(7);
    session->set_serial(serial);
    QueueServerWorld(std::move(envelope));
}

/// The session's members that count for the team: of two, an invader of
/// this world does not.
u32 TeamJoinMembers(s64 now) {
    const u32 members = SessionMembers();
    const std::string invader = members == 2 ? InvaderInWorld() : std::string{};
    if (invader.empty()) {
        return members;
    }
    if (invader_looked_ms < 0 || now - invader_looked_ms >= kInvaderLookMs) {
        invader_looked_ms = now;
        std::vector<std::string> ids;
        if (std::optional<std::string> id = OnlineIdOfBoardMember(invader)) {
            ids.push_back(std::move(*id));
        }
        std::vector<std::optional<std::string>> names;
        for (const u64 member : OtherSessionMembers()) {
            names.push_back(SessionMemberBoardName(member, ids, false));
        }
        invader_is_member = InvaderInSession(names, invader);
    }
    return static_cast<u32>(TeamSessionMembers(members, invader_is_member));
}

void SessionJoinStep(u64 matching, u32 state_word, bool want, s64 now) {
    std::optional<qmcoop::TeamSession> announced;
    std::optional<qmcoop::LobbyState> lobby;
    std::string member;
    {
        const std::lock_guard lock(team_mutex);
        if (team_session && !team_session->join_data().empty()) {
            announced = team_session;
        }
        lobby = team_gate;
        member = lobby_member;
    }
    TeamJoin::Frame frame;
    frame.host_role = !IsPartyGuestRole();
    frame.net_sync = static_cast<s32>(state_word);
    frame.ringing = want;
    frame.session_known = announced.has_value();
    frame.owns_room = TheServerWorld().OwnsItsRoom();
    frame.room_has_others = TheServerWorld().OwnedRoomHasOthers();
    frame.members = TeamJoinMembers(now);
    frame.may_leave = true;
    frame.now = now;
    TeamJoin::Action action;
    u64 opened = 0;
    {
        const std::lock_guard lock(team_mutex);
        action = team_join.Tick(frame);
        if (action == TeamJoin::Action::PublishSession) {
            opened = team_sessions_opened;
        }
    }
    switch (action) {
    case TeamJoin::Action::None:
        return;
    case TeamJoin::Action::OpenSession:
        OpenTeamSession();
        return;
    case TeamJoin::Action::PublishSession: {
        const std::optional<std::vector<u8>> data = TeamSessionJoinData();
        if (!data || data->empty() || data->size() > kMostJoinData) {
            LOG_WARNING("Debug", "Co-op team join: this host's session has no join data");
            return;
        }
        {
            const std::lock_guard lock(team_mutex);
            opened = ++team_sessions_opened;
        }
        QueueTeamSession(std::string(data->begin(), data->end()), opened);
        LOG_INFO("Debug", "Co-op team join: this host's session {} to the server ({} bytes)", opened, data->size());
        return;
    }
    case TeamJoin::Action::SessionClosed: {
        {
            const std::lock_guard lock(team_mutex);
            opened = team_sessions_opened;
        }
        QueueTeamSession({}, opened);
        LOG_INFO("Debug", "Co-op team join: this host's session {} closed", opened);
        return;
    }
    case TeamJoin::Action::JoinSession: {
        const std::string& data = announced->join_data();
        if (data.size() > kMostJoinData) {
            LOG_WARNING("Debug", "Co-op team join: {}'s join data of {} bytes is larger than the game's join record; "
                                 "not joined",
                        announced->host(), data.size());
            return;
        }
        const u32 slot = lobby ? static_cast<u32>(TeamGuestSign(*lobby, member, announced->host()))
                               : announced->sign();
        LOG_INFO("Debug", "Co-op team join: joining with player slot {}", slot);
        const std::vector<u8> bytes(data.begin(), data.end());
        JoinTeamSession(bytes, announced->kind(), slot);
        return;
    }
    case TeamJoin::Action::BecomeHost:
        WriteGame<u32>(matching + kTeamSessionStateField, 3);
        WriteGame<u32>(matching + kTeamHostMovedField, 4);
        BecomeHost();
        SetControllerRole(0);
        RequestServerHello();
        LOG_INFO("Debug", "Co-op team join: the session host moved to this game (the room is ours)");
        session_host_moved_ms.store(now);
        return;
    case TeamJoin::Action::LeaveAlone:
        LeaveSession(matching);
        LOG_INFO("Debug", "Co-op team join: alone in the session; leaving it to join the host's next");
        return;
    }
}

/// The load home of a player that left its team in another's session: once
/// out of every session for a second, its own world loads where it stood.
void TickLeaveHome(u32 state_word, s64 now) {
    {
        const std::lock_guard lock(team_mutex);
        if (!leave_home.pending) {
            return;
        }
    }
    const u64 global = GetGlobalState();
    const std::optional<u8> loading = global >= kPointerFloor ? ReadGame<u8>(global + 0x8) : std::nullopt;
    if (!loading || *loading != 0) {
        {
            const std::lock_guard lock(team_mutex);
            leave_home.pending = false;
        }
        LOG_INFO("Debug", "Co-op team menu: out of the team: a load of the game's own takes it home");
        return;
    }
    LeaveHome home;
    if (state_word != 0 || InPartySession()) {
        bool gave_up = false;
        {
            const std::lock_guard lock(team_mutex);
            leave_home.settle_since_ms = -1;
            gave_up = now - leave_home.left_ms >= kLeaveHomeGiveUpMs;
            if (gave_up) {
                leave_home.pending = false;
            }
        }
        if (gave_up) {
            LOG_WARNING("Debug", "Co-op team menu: out of the team, but still in a session after {} s: no load home",
                        kLeaveHomeGiveUpMs / 1000);
        }
        return;
    }
    {
        const std::lock_guard lock(team_mutex);
        if (leave_home.settle_since_ms < 0) {
            leave_home.settle_since_ms = now;
        }
        if (now - leave_home.settle_since_ms < kLeaveHomeSettleMs) {
            return;
        }
        leave_home.pending = false;
        home = leave_home;
    }
    const LampPoint point{-1, home.map, home.x, home.y, home.z, home.heading};
    const bool loads = WarpGuestToLampPoint(point);
    LOG_INFO("Debug",
             "Co-op team menu: out of the team: {} where it stood (map {:#x} at {:.1f} {:.1f} {:.1f}, {} ms after the "
             "leave)",
             loads ? "its own world loads" : "the load home did not start", home.map, home.x, home.y, home.z,
             now - home.left_ms);
}

/// True in the frame the condition has held for kStandsAloneAfterMs without a
/// break; a frame without it starts the time again.
bool HeldLongEnough(bool holds, s64& since, s64 now) {
    if (!holds) {
        since = -1;
        return false;
    }
    if (since < 0) {
        since = now;
    }
    if (now - since < kStandsAloneAfterMs) {
        return false;
    }
    since = -1;
    return true;
}

/// A game out of its team, or in it without a session, stands alone in its
/// world: a lasting "player on the way out" flag goes off and a lone white
/// phantom becomes a player again.
void StandAloneGuards(u32 state_word, s64 now) {
    const bool party_session = InPartySession();
    if (HeldLongEnough(!party_session && EventFlagOn(kLeavingPlayerFlag), leaving_flag_since_ms, now) &&
        SetEventFlag(kLeavingPlayerFlag, false)) {
        LOG_INFO("Debug",
                 "Co-op team join: flag {} (a player on the way out) cleared: this game stands alone in its world",
                 kLeavingPlayerFlag);
    }
    const u64 player = GetLocalPlayer();
    const std::optional<u32> type =
        player >= kPointerFloor ? ReadGame<u32>(player + kTeamCharacterTypeField) : std::nullopt;
    if (HeldLongEnough(type == kWhitePhantomType && !party_session && state_word == 0, lone_phantom_since_ms, now) &&
        WriteGame<u32>(player + kTeamCharacterTypeField, 0)) {
        LOG_INFO("Debug", "Co-op team join: a white phantom out of a session in its own world: a player again");
    }
}

/// A host by take-over whose running session left NetSync at 0 gets the word
/// every host has.
void TakenOverNetSync(u32 state_word) {
    const u64 session = image_base != 0 ? ReadPointer(image_base + kSessionObjectOffset) : 0;
    if (session < kPointerFloor) {
        return;
    }
    const std::optional<u32> sync = ReadGame<u32>(session + kSyncWordOffset);
    if (sync && TakenOverSyncStalled(took_over.load(), static_cast<s32>(state_word), *sync != 0) &&
        WriteGame<u32>(session + kSyncWordOffset, kHostNetSync)) {
        LOG_INFO("Debug",
                 "Co-op team join: this game took the team over and hosts, but NetSync stood at 0: 4, as on any host");
    }
}

} // namespace

bool TeamHostTookOver() {
    return took_over.load();
}

void ForgetTeamJoinAtTitle() {
    {
        const std::lock_guard lock(team_mutex);
        team_join = TeamJoin{};
        left_team_in_play = false;
        leave_home.pending = false;
    }
    took_over.store(false);
}

bool TickTeamJoin(bool want) {
    UpdateTeamLoad();
    if (!TeamModeOn()) {
        return false; // a party of the party setting rings its own bell
    }
    PublishTeamViews();
    const u64 matching = GetMatchingState();
    std::vector<u8> head(kTeamMatchingBytes);
    if (matching == 0 || !ReadGameBytes(matching, head.data(), head.size())) {
        return true;
    }
    const u32 state_word = ReadValue<unsigned int>(matching, kTeamSessionStateField);
    const s64 now = SteadyMilliseconds();

    bool playing = false;
    std::optional<qmcoop::LobbyState> lobby;
    std::string party;
    std::string member;
    bool hosting = false;
    std::string session_host;
    {
        const std::lock_guard lock(team_mutex);
        playing = lobby_playing;
        lobby = team_gate;
        party = team_party;
        member = lobby_member;
        hosting = team_host;
        if (team_session && !team_session->join_data().empty()) {
            session_host = team_session->host();
        }
    }
    if (playing) {
        const std::optional<qmcoop::TeamStart> start = LastTeamStart();
        switch (TeamPlayStepOf(lobby ? &*lobby : nullptr, party, start ? &*start : nullptr, member, hosting,
                               session_host)) {
        case TeamPlayStep::None:
            break;
        case TeamPlayStep::JoinWhereItStands:
            Adopt(*start);
            break;
        case TeamPlayStep::OutOfTeam:
            Leave(matching, state_word, now);
            break;
        case TeamPlayStep::LeadsNow:
            Lead(state_word);
            break;
        case TeamPlayStep::GuestOfLeader:
            Follow(matching, state_word, session_host);
            break;
        }
    }
    TickLeaveHome(ReadValue<unsigned int>(matching, kTeamSessionStateField), now);
    if (!playing) {
        leaving_flag_since_ms = -1;
        lone_phantom_since_ms = -1;
        return true;
    }
    bool left = false;
    {
        const std::lock_guard lock(team_mutex);
        party = team_party;
        left = left_team_in_play;
    }
    const u32 word_now = ReadValue<unsigned int>(matching, kTeamSessionStateField);
    if (!party.empty() || left) {
        StandAloneGuards(word_now, now);
    } else {
        leaving_flag_since_ms = -1;
        lone_phantom_since_ms = -1;
    }
    if (!party.empty()) {
        TakenOverNetSync(word_now);
        SessionJoinStep(matching, ReadValue<unsigned int>(matching, kTeamSessionStateField), want, now);
    }
    return true;
}

} // namespace Core::Quillmoor::Coop
