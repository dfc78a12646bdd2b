/*
 * Input calls append changes to one queue, and Apply replays them into a held state that it copies
 * to ImGuiIO before a frame. Key, Mods and MouseButton first look back through the queue, so a
 * call that would leave the input as it is adds nothing. ReleaseAll works out the state at the end
 * of the queue and appends the opposite changes, leaving the waiting ones in place. Nothing here
 * takes a lock, so callers must keep input calls and Apply from overlapping.
 */
#include "gpu/ui/overlay/input_adapter.h"

#include <imgui.h>

namespace QmOverlay {

namespace {
// The per-frame "changed" marks: keys, then pad inputs, then mouse buttons,
// then the modifier flags; the position, the wheel and text have none (the
// latest position wins, wheel amounts and characters add up).
constexpr int kPadSlots = 512;
// The blocks are as long as the arrays in the class, so ranges cannot overlap: keys 0 to 511, pad
// 512 to 543, mouse buttons 544 to 548, modifiers 549, 550 slots in all. A longer array needs a
// longer block here.
constexpr int kButtonSlots = kPadSlots + 32;
constexpr int kModsSlot = kButtonSlots + 5;
constexpr int kSlotCount = kModsSlot + 1;
} // namespace

void InputAdapter::Key(int key, bool down) {
    if (key >= 0 && key < static_cast<int>(keys.size())) {
        const float value = down ? 1.0f : 0.0f;
        // The comparison is with the last queued value, not the held one: while a press still
        // waits, keys[key] is false, yet its release must be queued.
        if (LastValue(Kind::Key, key, keys[key] ? 1.0f : 0.0f) != value) {
            queue.push_back({Kind::Key, key, value});
        }
    }
}

void InputAdapter::Mods(bool ctrl_down, bool shift_down, bool alt_down) {
    // The three flags travel as one change, with Ctrl as 1, Shift as 2 and Alt as 4, so Ctrl with
    // Alt is 5. The bits sit in index, which LastValue matches on, hence the separate search
    // below.
    const int bits = (ctrl_down ? 1 : 0) | (shift_down ? 2 : 0) | (alt_down ? 4 : 0);
    const int now = (ctrl ? 1 : 0) | (shift ? 2 : 0) | (alt ? 4 : 0);
    int last = now;
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        if (it->kind == Kind::Mods) {
            last = it->index;
            break;
        }
    }
    if (last != bits) {
        queue.push_back({Kind::Mods, bits});
    }
}

float InputAdapter::LastValue(Kind kind, int index, float state) const {
    for (auto it = queue.rbegin(); it != queue.rend(); ++it) {
        if (it->kind == kind && it->index == index) {
            return it->a;
        }
    }
    return state;
}

void InputAdapter::GamepadKey(int input, bool down) {
    if (input >= 0 && input < ImGuiNavInput_InternalStart_) {
        queue.push_back({Kind::Gamepad, input, down ? 1.0f : 0.0f});
    }
}

void InputAdapter::Analog(int input, float value) {
    if (input >= 0 && input < ImGuiNavInput_InternalStart_) {
        // Clamping lets a caller send one stick axis to two opposite inputs: -0.5 negated gives
        // 0.5 on one side, and -0.5 itself becomes 0 on the other.
        queue.push_back({Kind::Analog, input, value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value)});
    }
}

void InputAdapter::MouseButton(int button, bool down) {
    if (button >= 0 && button < static_cast<int>(buttons.size())) {
        const float value = down ? 1.0f : 0.0f;
        if (LastValue(Kind::Button, button, buttons[button] ? 1.0f : 0.0f) != value) {
            queue.push_back({Kind::Button, button, value});
        }
    }
}

void InputAdapter::MousePos(float x, float y) {
    queue.push_back({Kind::Pos, 0, x, y});
}

void InputAdapter::Wheel(float horizontal, float vertical) {
    queue.push_back({Kind::Wheel, 0, horizontal, vertical});
}

void InputAdapter::Text(std::string_view utf8) {
    if (!utf8.empty()) {
        queue.push_back({Kind::Text, 0, 0.0f, 0.0f, std::string{utf8}});
    }
}

void InputAdapter::ReleaseAll() {
    // Judged on the state as it will be once the queue has run.
    std::array<bool, 512> key_state = keys;
    std::array<float, 32> nav_state = nav;
    std::array<bool, 5> button_state = buttons;
    bool any_mod = ctrl || shift || alt;
    for (const Change& change : queue) {
        switch (change.kind) {
        case Kind::Key:
            key_state[change.index] = change.a != 0.0f;
            break;
        case Kind::Gamepad:
        case Kind::Analog:
            nav_state[change.index] = change.a;
            break;
        case Kind::Button:
            button_state[change.index] = change.a != 0.0f;
            break;
        case Kind::Mods:
            any_mod = change.index != 0;
            break;
        default:
            break;
        }
    }
    for (int i = 0; i < static_cast<int>(key_state.size()); ++i) {
        if (key_state[i]) {
            Key(i, false);
        }
    }
    for (int i = 0; i < static_cast<int>(nav_state.size()); ++i) {
        if (nav_state[i] != 0.0f) {
            // This lets pad buttons go too, since both pad kinds write the same nav entry and
            // share a slot.
            queue.push_back({Kind::Analog, i, 0.0f});
        }
    }
    for (int i = 0; i < static_cast<int>(button_state.size()); ++i) {
        if (button_state[i]) {
            MouseButton(i, false);
        }
    }
    if (any_mod) {
        Mods(false, false, false);
    }
}

int InputAdapter::Slot(const Change& change) {
    switch (change.kind) {
    case Kind::Key:
        return change.index;
    case Kind::Gamepad:
    case Kind::Analog:
        return kPadSlots + change.index;
    case Kind::Button:
        return kButtonSlots + change.index;
    case Kind::Mods:
        return kModsSlot;
    default:
        // No mark, so one frame can take several of these changes.
        return -1;
    }
}

void InputAdapter::MapKeys(ImGuiIO& io) {
    for (int key = 0; key < ImGuiKey_COUNT; ++key) {
        io.KeyMap[key] = key;
    }
}

void InputAdapter::Apply(ImGuiIO& io) {
    std::array<bool, kSlotCount> changed{};
    while (!queue.empty()) {
        const Change& change = queue.front();
        const int slot = Slot(change);
        if (slot >= 0) {
            // Stopping here, rather than skipping ahead, keeps arrival order. With press, release
            // and text queued, the first frame takes the press, the next one the release and the
            // text.
            if (changed[slot]) {
                break;
            }
            changed[slot] = true;
        }
        switch (change.kind) {
        case Kind::Key:
            keys[change.index] = change.a != 0.0f;
            break;
        case Kind::Mods:
            ctrl = (change.index & 1) != 0;
            shift = (change.index & 2) != 0;
            alt = (change.index & 4) != 0;
            break;
        case Kind::Gamepad:
        case Kind::Analog:
            nav[change.index] = change.a;
            break;
        case Kind::Button:
            buttons[change.index] = change.a != 0.0f;
            break;
        case Kind::Pos:
            mouse_x = change.a;
            mouse_y = change.b;
            break;
        case Kind::Wheel:
            io.MouseWheelH += change.a;
            io.MouseWheel += change.b;
            break;
        case Kind::Text:
            io.AddInputCharactersUTF8(change.text.c_str());
            break;
        }
        // change refers to the front element, so the pop must come after its last use.
        queue.pop_front();
    }
    // The whole state is written even when the queue was empty, so a held input stays down from
    // frame to frame.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        io.KeysDown[i] = keys[i];
    }
    for (int i = 0; i < ImGuiNavInput_InternalStart_; ++i) {
        io.NavInputs[i] = nav[i];
    }
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        io.MouseDown[i] = buttons[i];
    }
    io.KeyCtrl = ctrl;
    io.KeyShift = shift;
    io.KeyAlt = alt;
    io.KeySuper = false;
    io.MousePos = ImVec2{mouse_x, mouse_y};
}

} // namespace QmOverlay
