#pragma once

// The overlay's input, turned into the GUI library's per-frame state. The
// library (1.86) reads input as state at the start of each frame (keys down,
// navigation inputs, mouse buttons and position, modifiers) and keeps no queue
// of events, so a key pressed and released between two frames would never be
// seen. The adapter queues the changes in arrival order and hands them out at
// each frame start: a frame takes changes until one would change an input
// that already changed in that frame; that one and those after it wait for
// the next frame. So a press and its release are each seen for one frame.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

struct ImGuiIO;

namespace QmOverlay {

/// Indices of io.KeysDown the adapter fills. The GUI's own keys use their
/// ImGuiKey number as index (the adapter sets io.KeyMap to match); the
/// modifier keys, which the library reads through its Ctrl, Shift and Alt
/// flags, sit after them.
namespace InputKey {
enum : int {
    LeftCtrl = 64,
    RightCtrl,
    LeftShift,
    RightShift,
    LeftAlt,
    RightAlt,
    Count,
};
}

class InputAdapter {
public:
    /// `key`: an ImGuiKey number or one of InputKey.
    void Key(int key, bool down);
    void Mods(bool ctrl, bool shift, bool alt);
    /// `input`: an ImGuiNavInput number; a button of the pad.
    void GamepadKey(int input, bool down);
    /// `input`: an ImGuiNavInput number; an analog value 0..1.
    void Analog(int input, float value);
    /// 0 left, 1 right, 2 middle (the library's numbering).
    void MouseButton(int button, bool down);
    void MousePos(float x, float y);
    void Wheel(float horizontal, float vertical);
    void Text(std::string_view utf8);
    /// Lets every input go (the menu closed): releases are queued for what is down.
    void ReleaseAll();

    /// Sets io.KeyMap to the adapter's key numbering (once, after the context).
    static void MapKeys(ImGuiIO& io);
    /// Before each GUI frame: writes the state for this frame into io.
    void Apply(ImGuiIO& io);

    /// Changes waiting for a later frame.
    std::size_t Pending() const { return queue.size(); }

private:
    enum class Kind : std::uint8_t { Key, Mods, Gamepad, Analog, Button, Pos, Wheel, Text };
    struct Change {
        Kind kind;
        int index = 0;
        float a = 0.0f;
        float b = 0.0f;
        std::string text;
    };
    /// The slot of an input in the per-frame "changed" marks.
    static int Slot(const Change& change);
    /// The value the input will have once the queue has run.
    float LastValue(Kind kind, int index, float state) const;

    std::deque<Change> queue;
    std::array<bool, 512> keys{};
    std::array<float, 32> nav{};
    std::array<bool, 5> buttons{};
    bool ctrl = false, shift = false, alt = false;
    float mouse_x = -3.4e38f, mouse_y = -3.4e38f;
};

} // namespace QmOverlay
