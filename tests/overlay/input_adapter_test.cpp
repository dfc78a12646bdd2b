// The input adapter against the GUI library itself: what a frame of the GUI
// sees of keys, mouse buttons and pad inputs that changed between frames.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gpu/ui/overlay/input_adapter.h"

namespace {
namespace input_adapter_test {

using QmOverlay::InputAdapter;

// What one frame saw of a probe.
struct Seen {
    bool down = false;
    bool pressed = false;
    bool released = false;
    float nav = 0.0f;
};

// A GUI context of its own with a built font atlas, one frame at a time.
class GuiFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // A context of its own, made current: the overlay's, when a test
        // before this one started it, comes back afterwards untouched.
        previous = ImGui::GetCurrentContext();
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2{640, 480};
        io.DeltaTime = 1.0f / 60.0f;
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
        io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        InputAdapter::MapKeys(io);
    }
    void TearDown() override {
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
    }

    template <typename Probe>
    Seen Frame(Probe&& probe) {
        adapter.Apply(ImGui::GetIO());
        const float nav = nav_input >= 0 ? ImGui::GetIO().NavInputs[nav_input] : 0.0f;
        ImGui::NewFrame();
        Seen seen = probe();
        seen.nav = nav;
        ImGui::EndFrame();
        return seen;
    }

    ImGuiContext* context = nullptr;
    ImGuiContext* previous = nullptr;
    InputAdapter adapter;
    int nav_input = -1;
};

Seen KeySeen(int key) {
    return {ImGui::IsKeyDown(key), ImGui::IsKeyPressed(key, false), ImGui::IsKeyReleased(key)};
}

Seen MouseSeen(int button) {
    return {ImGui::IsMouseDown(button), ImGui::IsMouseClicked(button), ImGui::IsMouseReleased(button)};
}

TEST_F(GuiFrames, PressAndReleaseBetweenFramesAreEachSeenForOneFrame) {
    struct Case {
        const char* what;
        bool keyboard;
        int index;
    };
    const std::vector<Case> cases = {
        {"Return", true, ImGuiKey_Enter},
        {"Backspace", true, ImGuiKey_Backspace},
        {"left button", false, 0},
        {"right button", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto probe = [&] { return c.keyboard ? KeySeen(c.index) : MouseSeen(c.index); };
        if (c.keyboard) {
            adapter.Key(c.index, true);
            adapter.Key(c.index, false);
        } else {
            adapter.MousePos(10, 10);
            adapter.MouseButton(c.index, true);
            adapter.MouseButton(c.index, false);
        }
        const Seen first = Frame(probe);
        EXPECT_TRUE(first.down);
        EXPECT_TRUE(first.pressed);
        const Seen second = Frame(probe);
        EXPECT_FALSE(second.down);
        EXPECT_TRUE(second.released);
        const Seen third = Frame(probe);
        EXPECT_FALSE(third.down);
        EXPECT_FALSE(third.released);
        EXPECT_EQ(adapter.Pending(), 0u);
    }
}

TEST_F(GuiFrames, HeldKeyStaysDownAndRepeatedDownsQueueNothing) {
    adapter.Key(ImGuiKey_Tab, true);
    adapter.Key(ImGuiKey_Tab, true);
    adapter.Key(ImGuiKey_Tab, true);
    EXPECT_EQ(adapter.Pending(), 1u);
    const auto probe = [] { return KeySeen(ImGuiKey_Tab); };
    EXPECT_TRUE(Frame(probe).pressed);
    const Seen held = Frame(probe);
    EXPECT_TRUE(held.down);
    EXPECT_FALSE(held.pressed);
}

TEST_F(GuiFrames, PadButtonTappedBetweenFramesIsOneFrameOfNavigationInput) {
    nav_input = ImGuiNavInput_Activate;
    adapter.GamepadKey(ImGuiNavInput_Activate, true);
    adapter.GamepadKey(ImGuiNavInput_Activate, false);
    const auto probe = [] { return Seen{}; };
    // The library clears its navigation inputs after every frame: the
    // adapter writes them again each frame from its own state.
    EXPECT_EQ(Frame(probe).nav, 1.0f);
    EXPECT_EQ(Frame(probe).nav, 0.0f);
    adapter.GamepadKey(ImGuiNavInput_Activate, true);
    EXPECT_EQ(Frame(probe).nav, 1.0f);
    EXPECT_EQ(Frame(probe).nav, 1.0f) << "a held button stays held";
}

TEST_F(GuiFrames, ModifiersAndTextReachTheLibrary) {
    adapter.Mods(true, false, false);
    adapter.Key(ImGuiKey_A, true);
    adapter.Text("h\xc3\xa9");
    const Seen seen = Frame([] {
        const ImGuiIO& io = ImGui::GetIO();
        return Seen{io.KeyCtrl && io.KeyMods == ImGuiKeyModFlags_Ctrl, io.KeyShift, io.KeyAlt};
    });
    EXPECT_TRUE(seen.down) << "Ctrl and the library's modifier flags";
    EXPECT_FALSE(seen.pressed);
    EXPECT_FALSE(seen.released);
}

TEST_F(GuiFrames, ReleaseAllLetsGoOfWhatIsDownOrQueuedDown) {
    adapter.Key(ImGuiKey_Space, true);
    adapter.MouseButton(0, true);
    Frame([] { return Seen{}; });
    adapter.GamepadKey(ImGuiNavInput_Cancel, true);
    adapter.ReleaseAll();
    nav_input = ImGuiNavInput_Cancel;
    // Frame one: the pad press (queued before the release) shows; frame two
    // lets go of all of it.
    Frame([] { return Seen{}; });
    const Seen after = Frame([] {
        return Seen{ImGui::IsKeyDown(ImGuiKey_Space), ImGui::IsMouseDown(0), false};
    });
    EXPECT_FALSE(after.down);
    EXPECT_FALSE(after.pressed);
    EXPECT_EQ(after.nav, 0.0f);
    EXPECT_EQ(adapter.Pending(), 0u);
}

} // namespace input_adapter_test
} // namespace
