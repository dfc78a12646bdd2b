/*
 * Signs the local player in to the team lobby, queues the player's requests for it, and keeps the
 * one resume point the service may offer. StartTeamLobby installs the callbacks first and then
 * starts a thread that polls for the online id, stores the lobby identity and only after that
 * starts the server stream. Menu requests become envelopes in lobby_outbox, where another thread
 * picks them up. The identity, the outbox and the resume point are all guarded by team_mutex,
 * which is held only for short copies and updates.
 */
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "emulator/core/session/quillmoor_team_title.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/party/quillmoor_join_resume.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/quillmoor_pending.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_world.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "model/party/team_lobby.h"
#include "model/rules/map_boards.h"

namespace Core::Quillmoor::Coop {

namespace {

// The service's place of this member (team_mutex).
std::optional<ResumePoint> server_resume_point;
// Nothing here sets this back to false, so one refusal lasts for the rest of the process.
bool server_resume_refused = false;

} // namespace

void KeepServerResumePoint(const ResumePoint& point) {
    const std::lock_guard lock(team_mutex);
    // A point that arrives after a refusal is dropped here; before one, a newer point replaces the
    // older.
    if (!server_resume_refused) {
        server_resume_point = point;
    }
}

std::optional<ResumePoint> TakeServerResumePoint() {
    const std::lock_guard lock(team_mutex);
    std::optional<ResumePoint> point;
    // Swapping with an empty local takes the point and clears the slot in one step, so a second
    // call gets nothing until a new point is kept.
    point.swap(server_resume_point);
    if (server_resume_refused) {
        return std::nullopt;
    }
    return point;
}

void RefuseServerResumePoint() {
    const std::lock_guard lock(team_mutex);
    server_resume_refused = true;
    server_resume_point.reset();
}

namespace {

/// Level of this character for a quick match: 1 to 999 while playing, else 0.
u32 QuickMatchLevel() {
    bool playing = false;
    {
        // Copied in its own scope so that the game memory reads below run without team_mutex.
        const std::lock_guard lock(team_mutex);
        playing = lobby_playing;
    }
    if (!playing) {
        return 0;
    }
    const u64 data = OwnGameData();
    if (data == 0) {
        return 0;
    }
    const u32 level = ReadValue<unsigned int>(data, kGameDataLevelField);
    // A level out of range is not clamped: 1000 is sent as 0, not as 999.
    return level >= 1 && level <= 999 ? level : 0;
}

} // namespace

void QueueLobby(qmcoop::Envelope envelope) {
    const std::lock_guard lock(team_mutex);
    // Takes team_mutex itself; code that already holds it, such as JoinTheHunt, appends to
    // lobby_outbox directly.
    lobby_outbox.push_back(std::move(envelope));
}

void TeamLobbyRequest(qmcoop::TeamRequest_Action action, std::string_view text) {
    qmcoop::TeamRequest request = TeamMenuRequest(action, text);
    if (action == qmcoop::TeamRequest::QUICK_MATCH) {
        const u32 level = QuickMatchLevel();
        request.set_level(level);
        LOG_INFO("Debug", "Co-op team lobby: quick match at level {}", level);
    }
    // A join code lets others into a team, so the log gets a placeholder in its place.
    const std::string shown = action == qmcoop::TeamRequest::JOIN_CODE ? std::string("(a code)") : std::string(text);
    LOG_INFO("Debug", "Co-op team lobby: the menu asks {} {}", qmcoop::TeamRequest_Action_Name(action), shown);
    QueueLobby(EnvelopeOf(request));
}

std::string LastCharacterName() {
    std::string text = ReadWholeFile(CharacterNameFile(-1));
    const std::size_t end = text.find_first_of("\r\n");
    if (end != std::string::npos) {
        text.resize(end);
    }
    // Cut on a character boundary: never inside a UTF-8 sequence.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes look like 10xxxxxx, so only bytes that begin a character are
        // counted. The cut falls where the 17th character begins: with two-byte characters
        // throughout, that is byte 32.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == kLobbyNameChars) {
                text.resize(i);
                break;
            }
            ++chars;
        }
    }
    return text;
}

bool SignInToLobby(const std::function<void()>& wait) {
    std::string online_id;
    for (int attempt = 0; attempt < kLobbySignInTries; ++attempt) {
        online_id = LocalOnlineId();
        if (!online_id.empty()) {
            break;
        }
        // There is no wait after the last try, so 600 tries make 599 waits, just under five
        // minutes at 500 ms each.
        if (attempt + 1 < kLobbySignInTries) {
            wait();
        }
    }
    if (online_id.empty()) {
        LOG_ERROR("Debug", "Co-op team lobby: no online id: not signed in to the lobby");
        return false;
    }
    const std::string member = BoardMemberOfOnlineId(online_id);
    const std::string name = LastCharacterName();
    {
        const std::lock_guard lock(team_mutex);
        lobby_member = member;
        // The title load may already have set the name from its own slot while this thread was
        // polling; that name wins.
        if (lobby_name.empty()) {
            lobby_name = name;
        }
        lobby_hello_due = false;
    }
    // Started after the identity is stored and the lock released, so the stream finds a member
    // name from its first pass.
    StartServerWorld();
    LOG_INFO("Debug", "Co-op team lobby: signing in as {} ({})", online_id, member);
    return true;
}

void StartTeamLobby() {
    // The guest's resume takes the service's place from here, and a load that
    // must not use it refuses it here.
    team_resume_seams.take_server_resume_point = &TakeServerResumePoint;
    team_resume_seams.team_resume_due = &TeamResumeDue;
    team_resume_seams.team_start_host = &TeamStartHost;
    team_resume_seams.end_team_resume = &EndTeamResume;
    map_item_seams.refuse_server_resume_point = &RefuseServerResumePoint;
    // A game that took the team over keeps its session through a member's
    // irregular leave.
    party_trip_seams.team_host_took_over = &TeamHostTookOver;
    // Every map load and every party trip's arrival take the team's world.
    InstallTeamWorldSeams();
    // The overlay's invade and invaders entries reach the service from here.
    InstallInvasionSeams();
    try {
        // The thread is detached and captures nothing, so it depends on no object that could go
        // away before it ends.
        std::thread([] {
            SignInToLobby([] { std::this_thread::sleep_for(std::chrono::milliseconds(kLobbySignInWaitMs)); });
        }).detach();
    } catch (const std::system_error&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread constructor failed");
    }
}

} // namespace Core::Quillmoor::Coop
