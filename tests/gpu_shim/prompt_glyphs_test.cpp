// The button glyphs of the co-op overlay follow the device the player used
// last, as the game's own prompts do: the game window made with the
// program's own hooks gets key presses and presses of SDL virtual pads that
// SDL knows by their USB ids, its pass installs the button prompts' set, and
// the key guide and a party glyph drawn by the started overlay are read back
// from the draw list, glyph by glyph. The bindings reach both through the
// runtime host's own entry. QM_ICONS_SET is read once per process: the
// default (unset) follows the device, and a second run with "xbox" keeps the
// Xbox glyphs whatever is used.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "gpu/shim/gpu_shim.h"
#include "gpu/shim/prompts/qmport_prompts.h"
#include "gpu/shim/window_thread.h"
#include "gpu/ui/coop_overlay/coop_party.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "overlay/drawn_text.h"
#include "overlay/overlay_device.h"
#include "platform/window/window_sdl.h"

namespace {

using QmOverlayTest::Squeezed;

class PromptGlyphs : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no X display";
        }
        if (QmOverlayTest::StartedOverlay() == nullptr) {
            GTEST_SKIP() << "no Vulkan device";
        }
        ::unsetenv("QM_WINDOW_MODE");
        ::unsetenv("QM_FULLSCREEN");
        // SDL drops pad events while the window lacks the focus, which on the
        // display the tests share another test's window can hold.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        window = std::make_unique<Frontend::WindowSDL>(640, 360, "Quillmoor", &QmGpu::ProgramWindowHooks());
        ASSERT_EQ(window->GetFailure(), Frontend::WindowSDL::Failure::Ok) << window->Error();
        Pump();
    }
    void TearDown() override {
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i) {
            if (SDL_JoystickIsVirtual(i)) {
                SDL_JoystickDetachVirtual(i);
            }
        }
        if (window) {
            Pump();
        }
        window.reset();
    }
    void Pump(int times = 3) {
        for (int i = 0; i < times; ++i) {
            window->PollEvents();
            SDL_Delay(1);
        }
    }
    /// Polls until the game's prompts show `prompts` (at most about 2 s): on
    /// a busy machine SDL may hand the pad's events over a few polls later.
    void PumpUntilShown(int prompts) {
        for (int i = 0; i < 2000 && QmPrompts::Process().Shown() != prompts; ++i) {
            Pump(1);
        }
    }
    void PressKey() {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_LSHIFT;
        e.key.keysym.sym = SDLK_LSHIFT;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        Pump();
        e.type = SDL_KEYUP;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        Pump();
    }
    /// A virtual pad that SDL takes for the real one of these USB ids.
    SDL_Joystick* AttachPad(const char* name, Uint16 vendor, Uint16 product) {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = vendor;
        desc.product_id = product;
        desc.name = name;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        // A virtual pad's axes start in the middle, which is half pressed
        // for a trigger: at rest, as a real pad's, they are released.
        SDL_Joystick* stick = SDL_JoystickOpen(index);
        EXPECT_NE(stick, nullptr) << SDL_GetError();
        for (const int trigger : {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}) {
            SDL_JoystickSetVirtualAxis(stick, trigger, SDL_JOYSTICK_AXIS_MIN);
        }
        Pump();
        return stick;
    }
    void PressPad(SDL_Joystick* stick) {
        ASSERT_NE(stick, nullptr);
        SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
        Pump();
        SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, SDL_RELEASED);
        Pump();
    }
    /// What the key guide of two hints and the party glyph of the top face
    /// button draw now, read back from the draw list.
    struct Drawn {
        std::string guide;
        std::string glyph;
    };
    static Drawn Draw() {
        std::unique_lock lock(QmOverlay::Detail::St().imgui_mutex);
        ImGui::GetIO().DisplaySize = ImVec2{1280, 720};
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImDrawList* list = ImGui::GetForegroundDrawList();
        const std::vector<Ui::Keys::Hint> hints = {{"Cross", "Enter", "Choose"},
                                                   {"Triangle", "", "Team settings"}};
        Ui::Keys::Guide(list, hints, 100.0f, 1100.0f, 600.0f);
        Drawn drawn;
        drawn.guide = QmOverlayTest::DrawnGlyphs(*list);
        const int from = list->VtxBuffer.Size;
        QmRevuzada::Party::ButtonGlyph(list, 3, Ui::Vec2{100.0f, 650.0f}, 30.0f, 1.0f);
        drawn.glyph = QmOverlayTest::DrawnGlyphs(*list, from);
        ImGui::EndFrame();
        return drawn;
    }
    std::unique_ptr<Frontend::WindowSDL> window;
};

/// The bindings as the runtime host hands them over when the game opens the
/// pad: the keyboard text of each of the 20 prompt icons.
void ConfigureBindings() {
    std::vector<std::string> texts(20);
    texts[0] = "space";    // cross
    texts[10] = "lshift";  // circle
    texts[15] = "e";       // square
    texts[16] = "v";       // triangle
    texts[17] = "enter";   // options
    std::vector<const char*> pointers;
    for (const std::string& text : texts) {
        pointers.push_back(text.c_str());
    }
    qmgpu_prompts_configure(pointers.data(), 20);
}

bool IconsSet(const char* wanted) {
    const char* set = std::getenv("QM_ICONS_SET");
    return wanted == nullptr ? set == nullptr : set != nullptr && std::string(set) == wanted;
}

TEST_F(PromptGlyphs, TheGlyphsFollowTheDeviceUsedLast) {
    if (!IconsSet(nullptr)) {
        GTEST_SKIP() << "runs with QM_ICONS_SET unset";
    }
    ConfigureBindings();
    Pump();

    struct Step {
        const char* what;
        int prompts;        ///< the set the game's prompts install (QmPrompts::Device)
        const char* guide;  ///< what the key guide reads
        const char* glyph;  ///< the party glyph of the top face button: its letter, none for a shape
    };
    const Step keyboard{"the keyboard", QmPrompts::kKeyboard, "Enter Choose", "V"};
    const auto expect = [&](const Step& step) {
        SCOPED_TRACE(step.what);
        PumpUntilShown(step.prompts);
        EXPECT_EQ(QmPrompts::Process().Shown(), step.prompts) << "the game's prompts";
        const Drawn drawn = Draw();
        EXPECT_EQ(drawn.guide, Squeezed(step.guide));
        EXPECT_EQ(drawn.glyph, step.glyph);
    };

    // Before any input, and after a key press: the keys the bindings name;
    // the hint that no key reaches is left out (no pad glyph among the keys).
    expect(keyboard);
    PressKey();
    expect(keyboard);

    struct Pad {
        const char* name;
        Uint16 vendor, product;
        Step step;
    };
    const std::vector<Pad> pads = {
        {"Xbox One S", 0x045E, 0x02EA, {"an Xbox pad", QmPrompts::kXbox, "A Choose Y Team settings", "Y"}},
        {"DualShock 4", 0x054C, 0x09CC, {"a PlayStation pad", QmPrompts::kPlayStation, "Cr Choose Tr Team settings", ""}},
        {"Switch Pro", 0x057E, 0x2009, {"a Switch pad", QmPrompts::kSwitch, "B Choose X Team settings", ""}},
    };
    std::vector<SDL_Joystick*> sticks;
    for (const Pad& pad : pads) {
        sticks.push_back(AttachPad(pad.name, pad.vendor, pad.product));
    }
    // With three pads plugged in, a key press gives the keyboard's glyphs,
    // a button of a pad that pad's, and the next key press the keyboard's.
    PressKey();
    expect(keyboard);
    for (std::size_t i = 0; i < pads.size(); ++i) {
        PressPad(sticks[i]);
        expect(pads[i].step);
        PressKey();
        expect(keyboard);
    }
}

// QM_ICONS_SET=xbox: the Xbox glyphs after a key press and after any pad's
// button; the game's own prompts still follow the device.
TEST_F(PromptGlyphs, ANamedSetStaysWhateverIsUsed) {
    if (!IconsSet("xbox")) {
        GTEST_SKIP() << "runs with QM_ICONS_SET=xbox";
    }
    ConfigureBindings();
    Pump();
    const auto expect_xbox = [&](const char* what, int prompts) {
        SCOPED_TRACE(what);
        PumpUntilShown(prompts);
        EXPECT_EQ(QmPrompts::Process().Shown(), prompts) << "the game's prompts";
        const Drawn drawn = Draw();
        EXPECT_EQ(drawn.guide, Squeezed("A Choose Y Team settings"));
        EXPECT_EQ(drawn.glyph, "Y");
    };
    SDL_Joystick* pad = AttachPad("DualShock 4", 0x054C, 0x09CC);
    PressKey();
    expect_xbox("a key press", QmPrompts::kKeyboard);
    PressPad(pad);
    expect_xbox("a PlayStation pad", QmPrompts::kPlayStation);
}

} // namespace
