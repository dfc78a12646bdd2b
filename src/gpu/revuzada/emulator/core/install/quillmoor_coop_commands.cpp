#include "emulator/core/install/quillmoor_coop_commands.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/session/quillmoor_map_screen.h"

namespace Core::Quillmoor {

namespace {

std::mutex g_command_mutex;
std::deque<CoopCommand> g_commands;

void Queue(CoopCommand command) {
    std::scoped_lock lock(g_command_mutex);
    if (g_commands.size() == kCoopCommandQueue) {
        g_commands.pop_front();
    }
    g_commands.push_back(std::move(command));
}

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

void RequestAimPing() {
    Queue({.kind = CoopCommand::Kind::AimPing});
}

void RequestMapPing(u32 area, const std::array<float, 3>& position) {
    Queue({.kind = CoopCommand::Kind::MapPing, .value = area, .position = position});
}

void SetTeamPingsOn(bool on) {
    {
        std::scoped_lock lock(g_state_mutex);
        g_team_pings_on = on;
    }
    Queue({.kind = CoopCommand::Kind::TeamPings, .value = on});
}

bool TeamPingsOn() {
    std::scoped_lock lock(g_state_mutex);
    return g_team_pings_on;
}

void RequestMapTrip(s32 lamp) {
    Coop::map_trip_request.store(lamp);
    Queue({.kind = CoopCommand::Kind::MapTrip, .value = lamp});
}

std::vector<ExploredCell> ExploredOn(u32 map) {
    std::scoped_lock lock(g_state_mutex);
    const auto it = g_explored.find(map & 0xFFFF0000u);
    return it != g_explored.end() ? it->second : std::vector<ExploredCell>{};
}

void SetExplored(u32 map, std::vector<ExploredCell> cells) {
    std::scoped_lock lock(g_state_mutex);
    g_explored[map] = std::move(cells);
}

void NoteStatusModel(std::span<const u8> pixels, s32 width, s32 height) {
    std::scoped_lock lock(g_state_mutex);
    g_status_model = StatusModel{{pixels.begin(), pixels.end()}, width, height};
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

bool CutsceneSkipPressed() {
    std::scoped_lock lock(g_state_mutex);
    return g_skip_pressed;
}

void SetCutsceneSkipPressed(bool pressed) {
    std::scoped_lock lock(g_state_mutex);
    g_skip_pressed = pressed;
}

s32 CutsceneVotePad(bool) {
    std::scoped_lock lock(g_state_mutex);
    return g_cutscene_vote ? g_cutscene_vote->pad : 0;
}

bool CutsceneVoteView(u32& want, u32& watching) {
    std::scoped_lock lock(g_state_mutex);
    want = g_cutscene_vote ? g_cutscene_vote->want : 0;
    watching = g_cutscene_vote ? g_cutscene_vote->watching : 0;
    return g_cutscene_vote.has_value();
}

void SetCutsceneVote(std::optional<CutsceneVoteState> vote) {
    std::scoped_lock lock(g_state_mutex);
    g_cutscene_vote = vote;
}

bool TeamScreenUp() {
    std::scoped_lock lock(g_state_mutex);
    return g_team_screen_up;
}

void SetTeamScreenUp(bool up) {
    std::scoped_lock lock(g_state_mutex);
    g_team_screen_up = up;
}

void TeamMenu(bool open, bool from_menu) {
    SetTeamMenuOpen(open);
    Queue({.kind = CoopCommand::Kind::TeamMenu, .value = open, .second = from_menu});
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
    Queue({.kind = CoopCommand::Kind::TeamJoinHunt, .text = std::string(hint)});
}

void InvasionRequest(bool cancel) {
    Queue({.kind = CoopCommand::Kind::Invasion, .value = !cancel});
}

void TeamAllowInvaders(bool allow) {
    Queue({.kind = CoopCommand::Kind::AllowInvaders, .value = allow});
}

bool TeamChoose(s32 choice) {
    if (!TeamScreenUp()) {
        return false;
    }
    Queue({.kind = CoopCommand::Kind::TeamChoose, .value = choice});
    return true;
}

void TeamLobbyRequest(s32 kind, std::string_view text) {
    Queue({.kind = CoopCommand::Kind::LobbyRequest, .value = kind, .text = std::string(text)});
}

} // namespace Core::Quillmoor::Coop

namespace ZiriIntegration {

void AnswerDiscordJoinRequest(std::string_view user, bool accept) {
    Core::Quillmoor::Queue(
        {.kind = Core::Quillmoor::CoopCommand::Kind::DiscordAnswer, .second = accept, .text = std::string(user)});
}

} // namespace ZiriIntegration
