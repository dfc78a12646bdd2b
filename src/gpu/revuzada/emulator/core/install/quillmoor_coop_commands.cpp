/*
 * Holds the requests and small states through which outside callers reach the co-op layer. Pings
 * are queued until a consumer takes them, while other requests are forwarded at once. For the
 * cutscene and team screen queries, a state set here answers first and the live team code is asked
 * only without one. Two separate mutexes guard the queue and the states, and neither is held while
 * another unit is called.
 */
#include "emulator/core/install/quillmoor_coop_commands.h"

#include <atomic>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_team_menu.h"
#include "emulator/core/session/quillmoor_team_title.h"
#include "emulator/core/session/quillmoor_portraits.h"
#include "model/party/spectate.h"
#include "emulator/core/session/quillmoor_map_screen.h"

namespace Core::Quillmoor {

namespace {

std::mutex g_command_mutex;
std::deque<CoopCommand> g_commands;

// Dropping one before adding one keeps the size at 64 or below: with 64 waiting, the 65th request
// pushes out the first.
void Queue(CoopCommand command) {
    std::scoped_lock lock(g_command_mutex);
    if (g_commands.size() == kCoopCommandQueue) {
        g_commands.pop_front();
    }
    g_commands.push_back(std::move(command));
}

// Guards the plain variables below. It is not recursive, so a function holding it must not call
// another one here that locks it.
std::mutex g_state_mutex;
bool g_team_pings_on = true;
std::map<u32, std::vector<ExploredCell>> g_explored;
std::optional<StatusModel> g_status_model;
bool g_offscreen_wanted = false;
bool g_skip_pressed = false;
std::optional<Coop::CutsceneVoteState> g_cutscene_vote;
bool g_team_screen_up = false;
bool g_world_list_asked = false;

} // namespace

std::vector<CoopCommand> TakeCoopCommands() {
    std::scoped_lock lock(g_command_mutex);
    std::vector<CoopCommand> commands(g_commands.begin(), g_commands.end());
    g_commands.clear();
    return commands;
}

// The predicate also collects: it runs once for each command and copies a match before it is
// erased. Finding and removing happen under one lock, so no command is taken twice.
std::vector<CoopCommand> TakeCoopCommandsOf(std::span<const CoopCommand::Kind> kinds) {
    std::scoped_lock lock(g_command_mutex);
    std::vector<CoopCommand> taken;
    std::erase_if(g_commands, [&](const CoopCommand& command) {
        if (std::find(kinds.begin(), kinds.end(), command.kind) == kinds.end()) {
            return false;
        }
        taken.push_back(command);
        return true;
    });
    return taken;
}

void RequestAimPing() {
    Queue({.kind = CoopCommand::Kind::AimPing});
}

void RequestMapPing(u32 area, const std::array<float, 3>& position) {
    Queue({.kind = CoopCommand::Kind::MapPing, .value = area, .position = position});
}

void SetTeamPingsOn(bool on) {
    std::scoped_lock lock(g_state_mutex);
    g_team_pings_on = on;
}

bool TeamPingsOn() {
    std::scoped_lock lock(g_state_mutex);
    return g_team_pings_on;
}

// Bypasses the queue: there is a single slot, and a later request overwrites the earlier one.
void RequestMapTrip(s32 lamp) {
    Coop::map_trip_request.store(lamp);
}

std::vector<ExploredCell> ExploredOn(u32 map) {
    std::scoped_lock lock(g_state_mutex);
    // Clears the low half, so 0x12340005 looks up 0x12340000.
    const auto it = g_explored.find(map & 0xFFFF0000u);
    return it != g_explored.end() ? it->second : std::vector<ExploredCell>{};
}

// Stores under the key as given, so the caller must pass the area with its low 16 bits zero for
// ExploredOn to find it. Earlier cells of that area are replaced, not merged.
void SetExplored(u32 map, std::vector<ExploredCell> cells) {
    std::scoped_lock lock(g_state_mutex);
    g_explored[map] = std::move(cells);
}

// The inner scope releases the lock before the image is handed on, so the receiver may call the
// state functions here without a deadlock.
void NoteStatusModel(std::span<const u8> pixels, s32 width, s32 height) {
    {
        std::scoped_lock lock(g_state_mutex);
        g_status_model = StatusModel{{pixels.begin(), pixels.end()}, width, height};
    }
    TakeStatusModelImage(pixels, width, height);
}

std::optional<StatusModel> LastStatusModel() {
    std::scoped_lock lock(g_state_mutex);
    return g_status_model;
}

bool OffscreenPortraitWanted() {
    std::scoped_lock lock(g_state_mutex);
    return g_offscreen_wanted;
}

void SetOffscreenPortraitWanted(bool wanted) {
    std::scoped_lock lock(g_state_mutex);
    g_offscreen_wanted = wanted;
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

// A press set here can only add to the answer; when it is false, the team's own skip still
// decides.
bool CutsceneSkipPressed() {
    {
        std::scoped_lock lock(g_state_mutex);
        if (g_skip_pressed) {
            return true;
        }
    }
    return TeamCutsceneSkip();
}

void SetCutsceneSkipPressed(bool pressed) {
    std::scoped_lock lock(g_state_mutex);
    g_skip_pressed = pressed;
}

// With a vote set here, its pad answer is returned even when it is 0, and pressed is ignored.
s32 CutsceneVotePad(bool pressed) {
    {
        std::scoped_lock lock(g_state_mutex);
        if (g_cutscene_vote) {
            return g_cutscene_vote->pad;
        }
    }
    return TeamCutsceneVotePad(pressed);
}

bool CutsceneVoteView(u32& want, u32& watching) {
    {
        std::scoped_lock lock(g_state_mutex);
        if (g_cutscene_vote) {
            want = g_cutscene_vote->want;
            watching = g_cutscene_vote->watching;
            return true;
        }
    }
    return TeamCutsceneVoteView(want, watching);
}

// Passing nullopt hands the vote back to the team code.
void SetCutsceneVote(std::optional<CutsceneVoteState> vote) {
    std::scoped_lock lock(g_state_mutex);
    g_cutscene_vote = vote;
}

// Setting the flag to false does not hide anything: an open team menu or title hold screen still
// counts as up.
bool TeamScreenUp() {
    {
        std::scoped_lock lock(g_state_mutex);
        if (g_team_screen_up) {
            return true;
        }
    }
    return TeamMenuOpen() || TitleHoldScreenUp();
}

void SetTeamScreenUp(bool up) {
    std::scoped_lock lock(g_state_mutex);
    g_team_screen_up = up;
}

void TeamMenu(bool open, bool from_menu) {
    SwitchTeamMenu(open, from_menu);
}

bool TeamWorldListAsked() {
    std::scoped_lock lock(g_state_mutex);
    return g_world_list_asked;
}

void SetTeamWorldListAsked(bool asked) {
    std::scoped_lock lock(g_state_mutex);
    g_world_list_asked = asked;
}

void TeamJoinHunt(std::string_view hint) {
    JoinTheHunt(hint);
}

namespace {
// Null until SetInvasionHandlers is called. The two are stored one after the other, not as a pair.
std::atomic<void (*)(bool)> invasion_request_handler{nullptr};
std::atomic<void (*)(bool)> allow_invaders_handler{nullptr};
} // namespace

void SetInvasionHandlers(void (*request)(bool cancel), void (*allow)(bool allow)) {
    invasion_request_handler.store(request);
    allow_invaders_handler.store(allow);
}

void InvasionRequest(bool cancel) {
    // Loaded once, so the pointer tested is the pointer called even if the handlers are replaced
    // meanwhile.
    if (void (*handler)(bool) = invasion_request_handler.load()) {
        handler(cancel);
        return;
    }
    LOG_WARNING("Debug", "Co-op invasion: {} asked before the team lobby started; nothing sent",
                cancel ? "a leave" : "an invasion");
}

void TeamAllowInvaders(bool allow) {
    if (void (*handler)(bool) = allow_invaders_handler.load()) {
        handler(allow);
        return;
    }
    LOG_WARNING("Debug", "Co-op invasion: invaders {} asked before the team lobby started; nothing sent",
                allow ? "allowed" : "refused");
}

// The choice is dropped when no team screen is up. TeamScreenUp takes the state lock itself, so it
// must not be held here.
bool TeamChoose(s32 choice) {
    if (!TeamScreenUp()) {
        return false;
    }
    TitleTeamChoose(choice);
    return true;
}

} // namespace Core::Quillmoor::Coop
