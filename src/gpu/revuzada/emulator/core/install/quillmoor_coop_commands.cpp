#include "emulator/core/install/quillmoor_coop_commands.h"

#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "model/party/spectate.h"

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

/// The free camera's switches and the pad it took, under one lock.
struct FreeCameraState {
    bool allowed = false;
    bool on = false;
    u32 buttons_before = 0;
    std::array<float, 2> mouse{};
    std::array<float, 2> turn{};
};
std::mutex g_camera_mutex;
FreeCameraState g_camera;

constexpr u32 kHotkeyBits = 0x8002; // Square and L3

std::mutex g_state_mutex;
bool g_team_pings_on = true;
std::map<u32, std::vector<ExploredCell>> g_explored;
std::optional<StatusModel> g_status_model;
bool g_offscreen_wanted = false;
bool g_skip_pressed = false;
std::optional<Coop::CutsceneVoteState> g_cutscene_vote;
bool g_team_screen_up = false;
bool g_world_list_asked = false;

/// Flips the camera when forced, allowed or on; the new state. Under g_camera_mutex.
bool ToggleLocked(bool force) {
    if (!force && !g_camera.allowed && !g_camera.on) {
        LOG_INFO("Debug", "Quillmoor camera: the free camera's hotkey: it is off in the settings");
        return false;
    }
    g_camera.on = !g_camera.on;
    return g_camera.on;
}

} // namespace

std::vector<CoopCommand> TakeCoopCommands() {
    std::scoped_lock lock(g_command_mutex);
    std::vector<CoopCommand> commands(g_commands.begin(), g_commands.end());
    g_commands.clear();
    return commands;
}

void SetFreeCameraAllowed(bool allowed) {
    std::scoped_lock lock(g_camera_mutex);
    g_camera.allowed = allowed;
    if (!allowed) {
        g_camera.on = false;
    }
}

bool ToggleFreeCamera() {
    std::scoped_lock lock(g_camera_mutex);
    return ToggleLocked(false);
}

bool FreeCameraPad(u32& buttons, std::span<u8, 4> sticks, u8& left_trigger, u8& right_trigger) {
    std::scoped_lock lock(g_camera_mutex);
    if (g_camera.allowed) {
        const bool fired = FreeCameraHotkey(g_camera.buttons_before, buttons);
        g_camera.buttons_before = buttons;
        if (fired) {
            ToggleLocked(false);
            buttons &= ~kHotkeyBits;
        }
    } else {
        g_camera.buttons_before = buttons;
    }
    if (!g_camera.on) {
        return false;
    }
    buttons = 0;
    sticks[0] = sticks[1] = sticks[2] = sticks[3] = 0x80;
    left_trigger = 0;
    right_trigger = 0;
    return true;
}

bool CoopCameraMouse(float x, float y) {
    std::scoped_lock lock(g_camera_mutex);
    if (!g_camera.on) {
        return false;
    }
    g_camera.mouse[0] += x;
    g_camera.mouse[1] += y;
    return true;
}

std::array<float, 2> TakeCameraMouse() {
    std::scoped_lock lock(g_camera_mutex);
    return std::exchange(g_camera.mouse, {});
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
    Queue({.kind = CoopCommand::Kind::MapTrip, .value = lamp});
}

std::vector<ExploredCell> ExploredOn(u32 map) {
    std::scoped_lock lock(g_state_mutex);
    const auto it = g_explored.find(map);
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

bool FreeCameraOn() {
    std::scoped_lock lock(g_camera_mutex);
    return g_camera.on;
}

void CoopCameraTurn(float x, float y) {
    std::scoped_lock lock(g_camera_mutex);
    g_camera.turn = {x, y};
}

std::array<float, 2> CameraTurn() {
    std::scoped_lock lock(g_camera_mutex);
    return g_camera.turn;
}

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
