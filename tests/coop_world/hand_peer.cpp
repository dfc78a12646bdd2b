#include "coop_world/hand_peer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <vector>
#include <mutex>
#include <optional>
#include <thread>

#include <SDL.h>
#include <imgui.h>

#include "coop_game/fake_game_menu.h"
#include "coop_game/fake_inventory.h"
#include "coop_game/game_fixture.h"
#include "coop_game_state/trade_menu_fake.h"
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
#include "qmcoop/coop_game_menu.h"
#include "qmcoop/qmcoop_duel_trade.h"
#include "qmcoop/qmcoop_views.h"
#include "qmcoop/qmport_trade_menu.h"
#include "runtime/pad/pad.h"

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

/// Text typed on the keyboard, a character at a time.
bool PushText(const std::string& text) {
    bool pushed = true;
    for (const char c : text) {
        SDL_Event typed{};
        typed.type = SDL_TEXTINPUT;
        typed.text.text[0] = c;
        pushed = pushed && Push(typed);
    }
    return pushed;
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
    // Its own name as its team card shows it (blanks as _).
    std::string own_name;
    for (int i = 0; i < view.team_member_count && i < 5; ++i) {
        if (Field(view.team_members[i].member, sizeof(view.team_members[i].member)) ==
            Field(view.own_member, sizeof(view.own_member))) {
            own_name = Field(view.team_members[i].name, sizeof(view.team_members[i].name));
        }
    }
    std::replace(own_name.begin(), own_name.end(), ' ', '_');
    line += " name " + OrDash(own_name);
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
    bool friends_open = false;
    {
        const std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        friends_open = QmRevuzadaUi::Team::Friends().open;
    }
    line += " friendsview " + std::string(friends_open ? "1" : "0");
    // The notice last: it may hold blanks.
    line += " notice " + Field(view.notice, sizeof(view.notice));
    Say(line);
}

/// The player's duel as its team screen reads it: its role (0 none, 1 asked,
/// 2 accepted and waiting, 3 counting down, 4 fighting, 5 out), whether it
/// may propose one, whether it is in one, and the duelists who accepted and
/// are not out.
void Duel() {
    qmcoop_duel_view_record view{};
    qmcoop_duel_view(&view);
    Say("duel role " + std::to_string(view.phase) + " may " + std::to_string(view.may_propose) + " in " +
        std::to_string(view.in_duel) + " fighters " + std::to_string(view.duelists) + " teams " +
        std::to_string(view.team_duel));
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

/// The game's inventory menu, its item commands, quantity picker and
/// dialog box, as the game runs them each frame from its pad (read through
/// the runtime's pad library, which reads the window's game controllers):
/// the pad's Options opens the inventory (its goods, a row each), up and
/// down move the cursor, cross picks and circle goes back; a box on screen
/// takes the pad before all of them (left and right between yes and no,
/// cross answers, circle says no). The game's routines are the trade menu
/// fakes, and start-up's patch installs the trade menu's hooks over them.
class GameMenus {
public:
    void Start(CoopGame::MappedGame& game, CoopGame::SyntheticWorld& world) {
        game_ = &game;
        world_ = &world;
        game_menu_ = std::make_unique<CoopGame::FakeGameMenu>(game, world);
        TradeMenuFake::Install(game, world, record_);
        qmrevuzada_patch_image(game.image(), CoopGame::kImageSize);
        entry_ = TradeMenuFake::ItemCommandsEntry(game);
        select_ = std::make_unique<TradeMenuFake::SelectThunk>(entry_ + 64);
        scePadInit();
        pad_ = scePadOpen(1, 0, 0, nullptr);
    }
    bool started() const { return game_ != nullptr; }

    void Frame(CoopGame::FakeInventory* inventory) {
        inventory_ = inventory;
        PadState state{};
        const std::uint32_t buttons = pad_ > 0 && scePadReadState(pad_, &state) == 0 ? state.buttons : 0;
        const std::uint32_t pressed = buttons & ~held_;
        held_ = buttons;
        if (record_.aborts.size() > box_) {
            // The box on screen: the game polls whether it is to close.
            if (TradeMenuFake::AbortPoll(record_, box_)) {
                Close(0);
                return;
            }
            if ((pressed & (PAD_LEFT | PAD_RIGHT)) != 0) {
                no_ = !no_;
            } else if ((pressed & PAD_CROSS) != 0) {
                Close(no_ ? 2 : 1);
            } else if ((pressed & PAD_CIRCLE) != 0) {
                Close(2);
            }
            return;
        }
        switch (screen_) {
        case Screen::Closed:
            if ((pressed & PAD_OPTIONS) != 0) {
                screen_ = Screen::Inventory;
                cursor_ = 0;
            }
            return;
        case Screen::Inventory: {
            const std::vector<CoopGame::InventoryEntry> goods = Goods();
            Move(pressed, goods.size());
            if ((pressed & PAD_CIRCLE) != 0) {
                screen_ = Screen::Closed;
            } else if ((pressed & PAD_CROSS) != 0 && cursor_ < goods.size()) {
                OpenCommands(goods[cursor_]);
            }
            return;
        }
        case Screen::Commands:
            Move(pressed, rows_.size());
            if ((pressed & PAD_CIRCLE) != 0) {
                screen_ = Screen::Inventory;
                cursor_ = item_cursor_;
            } else if ((pressed & PAD_CROSS) != 0 && cursor_ < rows_.size()) {
                Pick(rows_[cursor_]);
            }
            return;
        case Screen::Picker: {
            const TradeMenuFake::PickerCall& picker = record_.pickers.back();
            if ((pressed & PAD_UP) != 0 && count_ < picker.most) {
                ++count_;
            } else if ((pressed & PAD_DOWN) != 0 && count_ > 1) {
                --count_;
            } else if ((pressed & PAD_CIRCLE) != 0) {
                screen_ = Screen::Commands;
            } else if ((pressed & PAD_CROSS) != 0) {
                const std::uint64_t count = world_->Allocate(0x10);
                world_->Put<std::uint32_t>(count, count_);
                TradeMenuFake::ConfirmPicker(picker, picker.ok, world_->Allocate(0x10), count);
                // The commands close with the offer; the inventory stays.
                screen_ = Screen::Inventory;
                cursor_ = item_cursor_;
            }
            return;
        }
        }
    }

    /// What the game's screen shows: the screen, its cursor, the picker's
    /// count and most, the goods or rows listed, and the text of a box on
    /// screen last.
    std::string Shown() const {
        const char* names[] = {"closed", "inventory", "commands", "picker"};
        std::string line = "menu screen " + std::string(record_.aborts.size() > box_ ? "box" : names[static_cast<int>(screen_)]);
        line += " cursor " + std::to_string(cursor_);
        // Whether the game's input is held by a co-op screen over it (the team's load view, say).
        line += " covered " + std::to_string(qmgpu_overlay_captures_input() ? 1 : 0);
        line += " count " + std::to_string(count_) + " most " +
                std::to_string(record_.pickers.empty() ? 0 : record_.pickers.back().most);
        std::string listed;
        if (screen_ == Screen::Commands) {
            for (const TradeMenuFake::Row& row : rows_) {
                std::string label = QmTradeRows::Utf8(row.label.c_str());
                std::replace(label.begin(), label.end(), ' ', '_');
                listed += (listed.empty() ? "" : ",") + label;
            }
        } else {
            for (const CoopGame::InventoryEntry& entry : Goods()) {
                listed += (listed.empty() ? "" : ",") + std::to_string(entry.id & 0x0FFFFFFF) + ":" +
                          std::to_string(entry.count);
            }
        }
        line += " rows " + OrDash(listed);
        line += " no " + std::to_string(no_ ? 1 : 0);
        line += " question " + (record_.aborts.size() > box_ && box_ < record_.boxes.size()
                               ? QmTradeRows::Utf8(record_.boxes[box_].text.c_str())
                               : std::string("-"));
        return line;
    }

private:
    enum class Screen { Closed, Inventory, Commands, Picker };

    /// The goods the inventory lists, in its order.
    std::vector<CoopGame::InventoryEntry> Goods() const {
        std::vector<CoopGame::InventoryEntry> goods;
        if (inventory_ != nullptr) {
            for (const CoopGame::InventoryEntry& entry : inventory_->Entries()) {
                if ((entry.id >> 28) == 0x4 && entry.count > 0) {
                    goods.push_back(entry);
                }
            }
        }
        return goods;
    }
    void Move(std::uint32_t pressed, std::size_t rows) {
        if ((pressed & PAD_DOWN) != 0 && cursor_ + 1 < rows) {
            ++cursor_;
        } else if ((pressed & PAD_UP) != 0 && cursor_ > 0) {
            --cursor_;
        }
    }
    /// The game builds the item's command list (the hooked call adds the Give rows).
    void OpenCommands(const CoopGame::InventoryEntry& entry) {
        const std::uint64_t item = CoopGame::MakeGameObject(*game_, *world_, QmTradeMenu::kInventoryItemTable);
        world_->Put<std::uint32_t>(item + 0x54, entry.id);
        world_->Put<std::uint32_t>(item + 0x78, entry.handle);
        context_ = world_->Allocate(0x100);
        world_->Put<std::uint64_t>(context_ + 0x20, item);
        const std::size_t from = record_.rows.size();
        TradeMenuFake::OpenCommands(entry_, 0x11, world_->Allocate(0x40), context_);
        rows_.assign(record_.rows.begin() + static_cast<std::ptrdiff_t>(from), record_.rows.end());
        item_cursor_ = cursor_;
        cursor_ = 0;
        screen_ = Screen::Commands;
    }
    /// A row picked: the game's select check (the row's label in its frame), then its command.
    void Pick(const TradeMenuFake::Row& row) {
        const std::uint64_t frame_area = world_->Allocate(0x200);
        const std::uint64_t frame = frame_area + 0x100;
        const std::uint64_t text = world_->Allocate((row.label.size() + 1) * 2);
        std::memcpy(reinterpret_cast<void*>(text), row.label.c_str(), (row.label.size() + 1) * 2);
        world_->Put<std::uint64_t>(frame - 0xA8, text);
        if (!(*select_)(cursor_, frame)) {
            return;
        }
        const std::size_t pickers = record_.pickers.size();
        TradeMenuFake::RunRow(row, world_->Allocate(0x10), context_);
        if (record_.pickers.size() > pickers) {
            count_ = record_.pickers.back().start;
            screen_ = Screen::Picker;
        }
    }
    /// The game closes the box on screen with the answer (0: none).
    void Close(std::int32_t answer) {
        if (answer != 0) {
            world_->Put<std::int32_t>(record_.dialog + TradeMenuFake::kDialogAnswer, answer);
        }
        TradeMenuFake::GameCloses(record_, box_);
        ++box_;
        no_ = false;
    }

    CoopGame::MappedGame* game_ = nullptr;
    CoopGame::SyntheticWorld* world_ = nullptr;
    CoopGame::FakeInventory* inventory_ = nullptr;
    std::unique_ptr<CoopGame::FakeGameMenu> game_menu_;
    std::unique_ptr<TradeMenuFake::SelectThunk> select_;
    TradeMenuFake::Recorder record_;
    std::uint64_t entry_ = 0;
    std::int32_t pad_ = -1;
    std::uint32_t held_ = 0;
    Screen screen_ = Screen::Closed;
    std::size_t cursor_ = 0;
    std::size_t item_cursor_ = 0;
    std::vector<TradeMenuFake::Row> rows_;
    std::uint64_t context_ = 0;
    std::uint32_t count_ = 0;
    std::size_t box_ = 0; ///< the pushed boxes the game closed
    bool no_ = false;
};

GameMenus menus;

/// The player's game controller: a virtual one on SDL's joystick list, which
/// the window and the runtime's pad library open as they open any. A press
/// holds its button for a few game frames, then lets go for as many.
class Hands {
public:
    bool Press(const std::string& name) {
        static const std::map<std::string, SDL_GameControllerButton> buttons{
            {"cross", SDL_CONTROLLER_BUTTON_A},       {"circle", SDL_CONTROLLER_BUTTON_B},
            {"options", SDL_CONTROLLER_BUTTON_START}, {"up", SDL_CONTROLLER_BUTTON_DPAD_UP},
            {"down", SDL_CONTROLLER_BUTTON_DPAD_DOWN}, {"left", SDL_CONTROLLER_BUTTON_DPAD_LEFT},
            {"right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT}};
        const auto found = buttons.find(name);
        if (found == buttons.end() || !Plugged()) {
            return false;
        }
        queue_.push_back(found->second);
        return true;
    }
    /// Presses not yet let go.
    std::size_t pending() const { return queue_.size(); }
    /// Each game frame, before the game reads its pad.
    void Frame() {
        if (queue_.empty()) {
            return;
        }
        if (frames_ == 0) {
            SDL_JoystickSetVirtualButton(stick_, queue_.front(), SDL_PRESSED);
        } else if (frames_ == kHold) {
            SDL_JoystickSetVirtualButton(stick_, queue_.front(), SDL_RELEASED);
        }
        if (++frames_ == 2 * kHold) {
            frames_ = 0;
            queue_.pop_front();
        }
    }

private:
    static constexpr int kHold = 4;
    bool Plugged() {
        if (stick_ == nullptr) {
            const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
            stick_ = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        }
        return stick_ != nullptr;
    }
    SDL_Joystick* stick_ = nullptr;
    std::deque<SDL_GameControllerButton> queue_;
    int frames_ = 0;
};

Hands hands;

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
    // The game's inventory menu and its boxes, from the game's pad.
    if (!menus.started()) {
        menus.Start(game, world);
    }
    hands.Frame();
    menus.Frame(CoopGame::FakeInventory::current);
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
        const bool pushed = PushText(text);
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
        const bool pushed = PushText(text);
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
    if (verb == "pad") {
        // A button of the player's game controller pressed and let go.
        std::string name;
        in >> name;
        if (!menus.started()) {
            Say("fail pad the game's world is not up");
        } else {
            Say(hands.Press(name) ? "pad " + name : "fail pad no such button or no controller " + name);
        }
        return true;
    }
    if (verb == "menu") {
        // What the game's menu screen shows, and the presses not yet let go.
        Say(menus.started() ? "menu pending " + std::to_string(hands.pending()) + " " + menus.Shown().substr(5)
                            : std::string("menu none"));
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
    if (verb == "duel") {
        Duel();
        return true;
    }
    return false;
}

} // namespace CoopWorldHand
