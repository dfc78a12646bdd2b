#include "coop_world/hand_peer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <SDL.h>
#include <imgui.h>

#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/party/quillmoor_pings_game.h"
#include "gpu/shim/gpu_shim.h"
#include "model/party/pings.h"
#include "model/rules/coop_sites.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/team_screen.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "qmcoop/qmcoop_views.h"

namespace CoopWorldHand {

namespace {

void (*say_to)(const std::string&) = nullptr;

void Say(const std::string& line) {
    say_to(line);
}

template <typename Done>
bool WaitFor(int ms, Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

/// Waits for the presenter to show `frames` more frames with the overlay over them.
bool Frames(int frames) {
    const std::uint64_t from = QmOverlay::PresentsNoted();
    return WaitFor(20000, [&] { return QmOverlay::PresentsNoted() >= from + static_cast<std::uint64_t>(frames); });
}

bool Push(SDL_Event event) {
    return SDL_PushEvent(&event) == 1;
}

/// The team screen's control of this frame with the id: its centre, or
/// with `left` the point that far left of its left edge at its middle height.
std::optional<std::pair<float, float>> ControlCentre(const std::string& id, float left = 0.0f) {
    const std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
    const QmRevuzadaUi::Team::FocusState& focus = QmRevuzadaUi::Team::Focus();
    for (std::size_t i = 0; i < focus.ids.size() && i < focus.items.size(); ++i) {
        if (focus.ids[i] == id && focus.items[i].enabled) {
            const float x = left > 0.0f ? focus.items[i].min_x - left : (focus.items[i].min_x + focus.items[i].max_x) / 2.0f;
            return std::pair{x, (focus.items[i].min_y + focus.items[i].max_y) / 2.0f};
        }
    }
    return std::nullopt;
}

std::string Field(const char* bytes, std::size_t size) {
    return std::string(bytes, strnlen(bytes, size));
}
std::string OrDash(const std::string& text) {
    return text.empty() ? std::string("-") : text;
}

/// What the player's lobby view holds, as its team screen draws it.
void Lobby() {
    static qmcoop_lobby view;
    std::memset(&view, 0, sizeof(view));
    const int shown = qmcoop_lobby_view(&view);
    std::string line = "lobby shown " + std::to_string(shown != 0 && view.shown != 0 ? 1 : 0);
    line += " open " + std::to_string(QmRevuzadaUi::State::TeamOpenFlag() ? 1 : 0);
    line += " menu " + std::to_string(view.team_menu_open);
    line += " team " + std::to_string(view.in_team) + " lead " + std::to_string(view.i_lead);
    line += " self " + OrDash(Field(view.own_member, sizeof(view.own_member)));
    // The code as the card shows it, less the blank in its middle.
    std::string code = Field(view.team_code, sizeof(view.team_code));
    std::erase(code, ' ');
    line += " code " + OrDash(code);
    line += " join " + std::to_string(view.team_mode) + " deaths " + std::to_string(view.death_mode);
    std::string members;
    for (int i = 0; i < view.team_member_count && i < 5; ++i) {
        members += (members.empty() ? "" : ",") + Field(view.team_members[i].member, sizeof(view.team_members[i].member));
    }
    line += " members " + OrDash(members);
    std::string online;
    for (int i = 0; i < view.online_count && i < 16; ++i) {
        const qmcoop_lobby_entry& entry = view.online[i];
        std::string leader = Field(entry.team_leader, sizeof(entry.team_leader));
        std::erase(leader, ' ');
        online += (online.empty() ? "" : ",") + Field(entry.member, sizeof(entry.member)) + ":" + OrDash(leader) + ":" +
                  std::to_string(entry.team_size);
    }
    line += " online " + OrDash(online);
    // The friends view's lists: friends, asks received, asks made, and what
    // the last search found (member:relation).
    const auto members_of = [](const qmcoop_lobby_entry* entries, int count, int most, bool relation) {
        std::string text;
        for (int i = 0; i < count && i < most; ++i) {
            text += (text.empty() ? "" : ",") + Field(entries[i].member, sizeof(entries[i].member)) +
                    (relation ? ":" + std::to_string(entries[i].kind) : std::string());
        }
        return OrDash(text);
    };
    line += " friends " + members_of(view.friends, view.friend_count, 32, false);
    line += " asks " + members_of(view.requests_to_me, view.request_to_me_count, 8, false);
    line += " asked " + members_of(view.my_requests, view.my_request_count, 8, false);
    line += " found " + members_of(view.found, view.found_count, 20, true);
    line += " friendsview " + std::string(QmRevuzadaUi::Team::Friends().open ? "1" : "0");
    // The notice last: it may hold blanks.
    line += " notice " + Field(view.notice, sizeof(view.notice));
    Say(line);
}

/// The game's look-up of an element of its HUD movie: the HUD of this game
/// has none of the co-op party rows, so it finds nothing.
void NoHudElement(std::uint8_t*, std::uint64_t, const char*, std::uint64_t) {}
/// Where the game keeps that look-up.
constexpr std::uint64_t kHudLookUp = 0x1ADB220;

/// The pings the player's compass shows.
void Pings() {
    qmcoop_pings view{};
    const int shown = qmcoop_pings_view(&view);
    std::string line = "pings " + std::to_string(shown != 0 ? view.count : 0);
    for (int i = 0; shown != 0 && i < view.count && i < 4; ++i) {
        line += " " + OrDash(Field(view.pings[i].label, sizeof(view.pings[i].label))) + ":" +
                std::to_string(view.pings[i].mine);
    }
    Say(line);
}

} // namespace

void WorldFrame(CoopGame::MappedGame& game, CoopGame::SyntheticWorld& world) {
    namespace Coop = Core::Quillmoor::Coop;
    static std::uint64_t hud = 0;
    if (hud == 0) {
        // The camera behind the player, looking along +z.
        Core::Quillmoor::PingCamera camera;
        camera.right = {1, 0, 0, 0};
        camera.up = {0, 1, 0, 0};
        camera.forward = {0, 0, 1, 0};
        camera.position = {0, 1.5f, -3, 1};
        camera.fov_y = 1.0f;
        camera.aspect = 16.0f / 9.0f;
        camera.near_z = 0.1f;
        camera.far_z = 1000.0f;
        const std::uint64_t root = world.Allocate(Coop::kPingCameraLink + 8);
        const std::uint64_t record = world.Allocate(Coop::kPingCameraRecord + sizeof(camera));
        std::memcpy(reinterpret_cast<void*>(record + Coop::kPingCameraRecord), &camera, sizeof(camera));
        world.Put<std::uint64_t>(root + Coop::kPingCameraLink, record);
        world.Put<std::uint64_t>(game.base() + Coop::kPingCameraRoot, root);
        hud = world.Allocate(0x400);
        CoopGame::WriteRoutineStub(game, kHudLookUp, reinterpret_cast<const void*>(&NoHudElement));
    }
    CoopGame::CallSite(game.base() + Core::Quillmoor::FindCoopSite("HUD tags done")->offset, {.r15 = hud});
}

void RegisterLibraries() {
    qmgpu_register_kernel();
}

bool StartGpuSide() {
    QmGpuConfig config{};
    config.title = "Quillmoor";
    config.title_id = "CUSA99901";
    config.width = 1280;
    config.height = 720;
    qmgpu_init(&config);
    return WaitFor(60000, [] { return QmRevuzadaUi::State::Ui().initialized && QmOverlay::PresentsNoted() > 2; });
}

bool Command(const std::string& verb, std::istringstream& in, void (*say)(const std::string&)) {
    say_to = say;
    if (verb == "key") {
        // A key pressed and let go on the keyboard.
        std::string name;
        in >> name;
        const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
        if (key == SDLK_UNKNOWN) {
            Say("fail key unknown " + name);
            return true;
        }
        SDL_Event down{};
        down.type = SDL_KEYDOWN;
        down.key.keysym.sym = key;
        down.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        SDL_Event up = down;
        up.type = SDL_KEYUP;
        const bool pushed = Push(down) && Frames(2) && Push(up) && Frames(2);
        Say(pushed ? "key " + name : "fail key not taken");
        return true;
    }
    if (verb == "type") {
        // Text typed on the keyboard, a character at a time, into the window's text entry once it is open.
        std::string text;
        in >> text;
        if (!WaitFor(10000, [] { return QmOverlay::Detail::St().text_entry_active.load(); })) {
            Say("fail type no text entry is open");
            return true;
        }
        bool pushed = true;
        for (const char c : text) {
            SDL_Event typed{};
            typed.type = SDL_TEXTINPUT;
            typed.text.text[0] = c;
            pushed = pushed && Push(typed);
        }
        Say(pushed && Frames(2) ? "type " + text : "fail type not taken");
        return true;
    }
    if (verb == "write") {
        // Text typed on the keyboard into the overlay's text field that has the keyboard.
        std::string text;
        in >> text;
        if (!WaitFor(10000, [] {
                const std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
                return QmOverlay::Detail::St().initialized && ImGui::GetIO().WantTextInput;
            })) {
            Say("fail write no text field has the keyboard");
            return true;
        }
        bool pushed = true;
        for (const char c : text) {
            SDL_Event typed{};
            typed.type = SDL_TEXTINPUT;
            typed.text.text[0] = c;
            pushed = pushed && Push(typed);
        }
        Say(pushed && Frames(2) ? "write " + text : "fail write not taken");
        return true;
    }
    if (verb == "click") {
        // The mouse moved onto the control (or, with "left PX", onto what
        // lies that far left of it, as a text field beside its button), then
        // its left button pressed and let go.
        std::string id;
        std::string side;
        float left = 0;
        in >> id >> side >> left;
        std::optional<std::pair<float, float>> at;
        WaitFor(5000, [&] { return (at = ControlCentre(id, side == "left" ? left : 0.0f)).has_value(); });
        if (!at) {
            Say("fail click no control " + id);
            return true;
        }
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = static_cast<Sint32>(at->first);
        motion.motion.y = static_cast<Sint32>(at->second);
        SDL_Event down{};
        down.type = SDL_MOUSEBUTTONDOWN;
        down.button.button = SDL_BUTTON_LEFT;
        SDL_Event up = down;
        up.type = SDL_MOUSEBUTTONUP;
        const bool pushed = Push(motion) && Frames(2) && Push(down) && Frames(2) && Push(up) && Frames(2);
        Say(pushed ? "click " + id : "fail click not taken");
        return true;
    }
    if (verb == "controls") {
        std::string ids;
        {
            const std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
            for (const std::string& id : QmRevuzadaUi::Team::Focus().ids) {
                ids += (ids.empty() ? "" : ",") + id;
            }
        }
        Say("controls " + OrDash(ids));
        return true;
    }
    if (verb == "lobby") {
        Lobby();
        return true;
    }
    if (verb == "pings") {
        Pings();
        return true;
    }
    return false;
}

} // namespace CoopWorldHand
