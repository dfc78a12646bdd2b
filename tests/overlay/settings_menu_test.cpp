// The settings menu driven through Menu() in a GUI context of its own: the
// mouse clicks the items the menu drew, the back ends' status fields are set
// by each case, and the settings file is read back after the menu closes.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "gpu/ui/overlay/settings_menu.h"
#include "support/own_gui_context.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using QmOverlay::Detail::MenuItem;

// Counts across calls, so a test that uses it sets it to 0 first.
int g_restarts = 0;
void CountRestart() {
    ++g_restarts;
}

// A GUI context of the test's own with the menu open in it.
class MenuDriver : public QmTest::SettingsMenuFrames {
public:
    // The settings and the overlay state are process-wide, so each driver starts by putting them
    // back: QM_CONFIG names a file in its own directory, the values are reset, and a change left
    // by an earlier test is no longer pending. The file itself is not created here.
    MenuDriver() : config_{"QM_CONFIG", nullptr} {
        setenv("QM_CONFIG", file().c_str(), 1);
        QmSettings::Reset(QmSettings::Get());
        QmOverlay::Detail::State& s = QmOverlay::Detail::St();
        std::scoped_lock lock{s.imgui_mutex};
        s.dirty = false;
        s.base_scale = 1.0f;
        s.menu_open.store(true);
    }
    // Runs while the directory and QM_CONFIG are still in place, and leaves the shared state
    // closed and unchanged for the next test.
    ~MenuDriver() {
        QmOverlay::Detail::St().menu_open.store(false);
        QmOverlay::Detail::St().dirty = false;
        QmSettings::Reset(QmSettings::Get());
    }

    // Exists only once a save or the test itself has written it; several cases rely on its absence
    // to show that nothing was saved.
    fs::path file() const { return dir_ / "qmport.ini"; }

    /// Opens a combo by its preview item and clicks one of its entries.
    bool Choose(const std::string& preview, const std::string& entry) {
        // The entries are drawn only while the combo is open, so the second click is tried only if
        // the first one found its item.
        return Click(preview) && Click(entry);
    }

    bool Open() const { return QmOverlay::Detail::St().menu_open.load(); }

private:
    // Declared before config_, so it is made first and removed last: QM_CONFIG is given up while
    // the directory still exists.
    QmTest::TempDir dir_;
    QmTest::ScopedEnv config_;
};

using Values = QmSettings::Values;

// One row of the table: setup changes the fresh settings before the first frame, check looks at
// the drawn menu and clicks in it.
struct MenuCase {
    const char* what;
    std::function<void(Values&)> setup;
    std::function<void(MenuDriver&, Values&)> check;
};

// Built on the first call and shared after that. The lambdas capture nothing and get the driver
// and the values as arguments, so no case can hand state to the next.
const std::vector<MenuCase>& Cases() {
    static const std::vector<MenuCase> cases = {
        {"no FSR 4.1 route: its item is disabled with the unavailable note",
         [](Values&) {},
         [](MenuDriver& m, Values& v) {
             ASSERT_NE(m.Find("FSR 4.1 unavailable"), nullptr) << "the line under the button";
             ASSERT_TRUE(m.Click("preview:Upscaler=FSR 3.1"));
             const MenuItem* item = m.Find("FSR 4.1 (experimental)");
             ASSERT_NE(item, nullptr);
             EXPECT_TRUE(item->disabled);
             EXPECT_NE(m.Find("- FSR 4.1 unavailable"), nullptr);
             const MenuItem* xess = m.Find("XeSS");
             ASSERT_NE(xess, nullptr);
             EXPECT_TRUE(xess->disabled);
             // The result is ignored on purpose; what counts is that the upscaler keeps 1, the
             // value shown as FSR 3.1.
             m.Click("FSR 4.1 (experimental)");
             EXPECT_EQ(v.upscaler.load(), 1);
         }},
        {"only the FSR 4.1.1 DX12 route: choosing FSR 4.1 takes it",
         [](Values& v) { v.fsr41_route_ok[1].store(true); },
         [](MenuDriver& m, Values& v) {
             // Route 1 stands for version 3 with back end 1. Choosing the entry writes both, and
             // the upscaler takes the version's number, so it goes from 1 to 3.
             ASSERT_TRUE(m.Choose("preview:Upscaler=FSR 3.1", "FSR 4.1 (experimental)"));
             EXPECT_EQ(v.fsr41_version.load(), 3);
             EXPECT_EQ(v.fsr411_backend.load(), 1);
             EXPECT_EQ(v.upscaler.load(), 3);
             EXPECT_NE(m.Find("Selected: FSR 4.1.1 - AMD DX12"), nullptr);
         }},
        {"the saved route, when available, is kept",
         [](Values& v) {
             // Two routes are usable here, and the saved pair 6 and 1 names route 3. Route 1,
             // which the case above takes, must not win over it.
             v.fsr41_route_ok[1].store(true);
             v.fsr41_route_ok[3].store(true);
             v.fsr41_version.store(6);
             v.fsr411_backend.store(1);
         },
         [](MenuDriver& m, Values& v) {
             ASSERT_TRUE(m.Choose("preview:Upscaler=FSR 3.1", "FSR 4.1 (experimental)"));
             EXPECT_EQ(v.upscaler.load(), 6);
             EXPECT_EQ(v.fsr411_backend.load(), 1);
         }},
        {"TAA: the preset combo is disabled and shows the native preset",
         [](Values& v) {
             // Preset 3 is not the native one, so the text shown must come from TAA being chosen,
             // while the stored 3 has to survive for the day another upscaler is picked.
             v.upscaler.store(4);
             v.preset.store(3);
         },
         [](MenuDriver& m, Values& v) {
             const MenuItem* preset = m.Find("preview:Preset=Native AA (x1.0)");
             ASSERT_NE(preset, nullptr);
             EXPECT_TRUE(preset->disabled);
             EXPECT_NE(m.FindPrefix("TAA smooths the scene"), nullptr);
             // A click on the disabled combo must not open its list, so none of the other presets'
             // entries may be drawn.
             m.Click("preview:Preset=Native AA (x1.0)");
             EXPECT_EQ(m.Find("Performance (x2.0, render 1920x1080)"), nullptr);
             EXPECT_EQ(v.preset.load(), 3);
         }},
        {"3840 x 2160: the presets' scales and render sizes",
         [](Values& v) { v.output_res.store(3); },
         [](MenuDriver& m, Values& v) {
             ASSERT_TRUE(m.Click("preview:Preset=Native AA (x1.0)"));
             EXPECT_NE(m.Find("Performance (x2.0, render 1920x1080)"), nullptr);
             // The sizes are cut, not rounded: 3840 / 1.7 is 2258.8 and gives 2258, 2160 / 1.7 is
             // 1270.6 and gives 1270.
             EXPECT_NE(m.Find("Balanced (x1.7, render 2258x1270)"), nullptr);
             m.Click("Balanced (x1.7, render 2258x1270)");
             EXPECT_EQ(v.preset.load(), 2);
         }},
        {"a readout change shows no restart line, a field-of-view change shows it",
         [](Values&) {},
         [](MenuDriver& m, Values& v) {
             // Both changes are made in one session, so the restart line must depend on which
             // setting changed and not merely on there being a change.
             ASSERT_TRUE(m.Click("FPS"));
             EXPECT_TRUE(v.show_fps.load());
             EXPECT_EQ(m.Find("Changes will apply after restarting the game"), nullptr);
             ASSERT_TRUE(m.Click("Field of view", 0.02f));
             EXPECT_EQ(v.fov.load(), 30);
             EXPECT_NE(m.Find("Changes will apply after restarting the game"), nullptr);
             EXPECT_NE(m.Find("Apply and restart"), nullptr);
         }},
        {"the FSR 4.1 window: routes with their support texts",
         [](Values& v) {
             // The route index goes by version, then back end: 0 and 1 are FSR 4.1.1 on Vulkan and
             // DX12, 2 and 3 are FSR 4.1.2 on Vulkan and DX12. Only route 2 is usable; the others
             // get a state each, and 42 must end in the general "Support check failed" text.
             v.upscaler.store(6);
             v.fsr41_route_ok[2].store(true);
             v.fsr41_route_state[3].store(2);
             v.fsr41_route_state[1].store(3);
             v.fsr41_route_state[0].store(42);
         },
         [](MenuDriver& m, Values& v) {
             EXPECT_NE(m.Find("Selected: FSR 4.1.2 - AMD Vulkan"), nullptr);
             // ImGui does not draw what follows "##", it only feeds the item's id; the recorded
             // label keeps it, so the search needs the whole string.
             ASSERT_TRUE(m.Click("FSR 4.1 Settings##FSR41SettingsButton"));
             EXPECT_NE(m.Find("FSR 4.1.2 - AMD Vulkan: Supported"), nullptr);
             EXPECT_NE(m.Find("FSR 4.1.2 - AMD DX12: GPU/driver feature missing"), nullptr);
             EXPECT_NE(m.Find("FSR 4.1.1 - AMD DX12: Driver support missing"), nullptr);
             EXPECT_NE(m.Find("FSR 4.1.1 - Vulkan (fsr4vk): Support check failed"), nullptr);
             const MenuItem* dx12 = m.Find("FSR 4.1.2 - AMD DX12");
             ASSERT_NE(dx12, nullptr);
             EXPECT_TRUE(dx12->disabled);
             const MenuItem* vulkan = m.Find("FSR 4.1.2 - AMD Vulkan");
             ASSERT_NE(vulkan, nullptr);
             EXPECT_TRUE(vulkan->on);
             m.Click("FSR 4.1.2 - AMD DX12");
             // Version 6 with back end 0 is the Vulkan route in use; 1 would mean that the click
             // had switched to DX12.
             EXPECT_EQ(v.fsr411_backend.load(), 0) << "a disabled route is not taken";
             // The prefix tells this window's button from the settings window's own "Close".
             ASSERT_TRUE(m.Click("fsr41:Close"));
             EXPECT_EQ(m.Find("FSR 4.1.2 - AMD Vulkan: Supported"), nullptr);
         }},
        {"frame generation: unusable kinds are disabled with their notes",
         [](Values& v) { v.mlfg401_problem.store("no ML device"); },
         [](MenuDriver& m, Values& v) {
             ASSERT_TRUE(m.Click("preview:Frame generation=Off"));
             const MenuItem* dlss = m.Find("DLSS (NVIDIA RTX 40/50)");
             ASSERT_NE(dlss, nullptr);
             EXPECT_TRUE(dlss->disabled);
             EXPECT_NE(m.Find("(?) no ML device"), nullptr);
             m.Click("FSR 3.1 (any GPU)");
             EXPECT_EQ(v.frame_gen.load(), 1);
         }},
    };
    return cases;
}

TEST(SettingsMenu, TableOfMenuStates) {
    // Setup has to follow the driver's constructor, whose reset would wipe it. ImGui settles a new
    // window's layout over its first frames, hence two before the check. A failed ASSERT in a
    // check only leaves that lambda, so the remaining cases still run.
    for (const MenuCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        MenuDriver menu;
        Values& v = QmSettings::Get();
        c.setup(v);
        menu.Frame();
        menu.Frame();
        c.check(menu, v);
    }
}

// The game effects' two help marks each on the row of the switches they
// explain (the patches' note on the picture effects it names, the keys on
// the debug menu's), every other effect's row without one.
TEST(SettingsMenu, EachGameEffectsHelpMarkSitsOnTheRowItExplains) {
    MenuDriver menu;
    menu.Frame();
    menu.Frame();
    // The mark texts are prefixes: the menu may go on after them, as the comparison below uses
    // starts_with.
    const std::pair<const char*, const char*> expected[] = {
        {"Dynamic shadows", "(?) Effects are applied through game patches at startup"},
        {"Debug menu (requires font files)", "(?) Free camera: hold Cross and press L3"},
    };
    for (const QmSettings::Effect& effect : QmSettings::Effects) {
        SCOPED_TRACE(effect.label);
        const MenuItem* row = menu.Find(effect.label);
        ASSERT_NE(row, nullptr);
        std::vector<std::string> marks;
        for (const MenuItem& item : menu.Items()) {
            // A mark belongs to a row if its vertical middle lies within the row. For a row from
            // 100 to 120, a mark from 102 to 118 has its middle at 110 and counts; one from 124 to
            // 140 has it at 132 and does not.
            const float middle = 0.5f * (item.y0 + item.y1);
            if (item.label.starts_with("(?) ") && middle >= row->y0 && middle <= row->y1) {
                marks.push_back(item.label);
            }
        }
        // The std::string makes this a comparison of characters; two plain pointers would compare
        // addresses.
        const auto wanted = std::find_if(std::begin(expected), std::end(expected),
                                         [&](const auto& e) { return e.first == std::string{effect.label}; });
        if (wanted == std::end(expected)) {
            // The message is evaluated only when the check fails, that is when marks has a front
            // element.
            EXPECT_TRUE(marks.empty()) << marks.front();
            continue;
        }
        ASSERT_EQ(marks.size(), 1u);
        EXPECT_TRUE(marks.front().starts_with(wanted->second)) << marks.front();
    }
}

TEST(SettingsMenu, ClosingAfterAChangeWritesTheFileOnceAndDebugViewsWriteNothing) {
    MenuDriver menu;
    Values& v = QmSettings::Get();
    // Set straight in the record, this does not count as a change made in the menu: the Close
    // below still writes no file.
    v.reactive.store(true);
    menu.Frame();
    menu.Frame();
    ASSERT_TRUE(menu.Click("Show mask (debug)"));
    EXPECT_EQ(v.debug_view.load(), 1);
    ASSERT_TRUE(menu.Click("Close"));
    EXPECT_FALSE(menu.Open());
    EXPECT_FALSE(fs::exists(menu.file())) << "a debug view alone writes no file";

    // Opens the menu again within the same driver, so the debug view set above is still in the
    // record when the FPS change causes a save of it all.
    QmOverlay::Detail::St().menu_open.store(true);
    menu.Frame();
    menu.Frame();
    ASSERT_TRUE(menu.Click("FPS"));
    EXPECT_FALSE(fs::exists(menu.file())) << "nothing is written while the menu is open";
    // The window's close box: the title bar's right end.
    const MenuItem* first = menu.FindPrefix("preview:Upscaler=");
    ASSERT_NE(first, nullptr);
    // ImGui takes the id from "###" onwards, so the window is found by "###settings" whatever
    // title stands before it.
    ImGuiWindow* window = ImGui::FindWindowByName("Quillmoor - Settings (Insert / L3+R3)###settings");
    ASSERT_NE(window, nullptr);
    // One font size in from the right edge and half a title bar down. A window at (100, 100), 600
    // wide, with font size 13 and frame height 19 gives (687, 109.5).
    const ImVec2 box{window->Pos.x + window->Size.x - ImGui::GetFontSize(),
                     window->Pos.y + 0.5f * ImGui::GetFrameHeight()};
    // ImGui's close button acts on the release, so the press and the release need a frame each.
    menu.Frame(box, true);
    menu.Frame(box, false);
    EXPECT_FALSE(menu.Open());
    ASSERT_TRUE(fs::exists(menu.file()));
    const std::string text = QmTest::ReadFile(menu.file());
    // The line break in the search text pins the whole value; "show_fps=10" would not match.
    EXPECT_NE(text.find("show_fps=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("debug_view=1\n"), std::string::npos) << "saved with the later change";
}

// A save that fails is shown where the menu says where settings are saved:
// the file, the reason and QM_CONFIG, until a save works again.
TEST(SettingsMenu, AFailedSaveIsShownWithItsReasonUntilASaveWorks) {
    MenuDriver menu;
    menu.Frame();
    menu.Frame();
    EXPECT_NE(menu.Find("Settings are saved to qmport.ini"), nullptr);
    // The folder "none" is never created, so opening the file fails with the "No such file or
    // directory" that the menu must repeat.
    const std::string unwritable = (menu.file().parent_path() / "none" / "qmport.ini").string();
    // Takes the place of the driver's own path while the menu is open; the save on closing must
    // use the path set now.
    QmTest::ScopedEnv config{"QM_CONFIG", unwritable.c_str()};
    ASSERT_TRUE(menu.Click("FPS"));
    ASSERT_TRUE(menu.Click("Close"));
    QmOverlay::Detail::St().menu_open.store(true);
    menu.Frame();
    menu.Frame();
    EXPECT_EQ(menu.Find("Settings are saved to qmport.ini"), nullptr);
    EXPECT_NE(menu.Find("Settings cannot be saved to " + unwritable +
                        ": No such file or directory; set QM_CONFIG to a file that can be written"),
              nullptr);
    ::setenv("QM_CONFIG", menu.file().c_str(), 1);
    // Switches FPS back, which is a change all the same, so closing tries another save, this time
    // to the driver's file.
    ASSERT_TRUE(menu.Click("FPS"));
    ASSERT_TRUE(menu.Click("Close"));
    QmOverlay::Detail::St().menu_open.store(true);
    menu.Frame();
    menu.Frame();
    EXPECT_NE(menu.Find("Settings are saved to qmport.ini"), nullptr);
}

TEST(SettingsMenu, HandEditedValuesShowValidItemsAndAreNotRewritten) {
    MenuDriver menu;
    Values& v = QmSettings::Get();
    const std::string text = "upscaler=99\npreset=-3\nfov=1000\n";
    {
        // The block closes the stream, so the text is on disk before the file's state is recorded
        // below.
        std::ofstream out{menu.file(), std::ios::binary};
        out << text;
    }
    QmSettings::Parse(v, text, "qmport.ini");
    // Values a loader would not leave: the menu clamps what it shows, not the record.
    v.upscaler.store(99);
    v.preset.store(-3);
    v.fov.store(1000);
    v.output_res.store(42);
    struct stat before {};
    ASSERT_EQ(::stat(menu.file().c_str(), &before), 0);
    menu.Frame();
    menu.Frame();
    // Too large shows the last item (99 and 42), too small the first (-3). Drawing must leave the
    // record as it is, which the two checks of preset and fov confirm.
    EXPECT_NE(menu.Find("preview:Upscaler=FSR 4.1 (experimental)"), nullptr);
    EXPECT_NE(menu.Find("preview:Preset=Native AA (x1.0)"), nullptr);
    EXPECT_NE(menu.Find("preview:Output resolution=5120 x 1440 (32:9)"), nullptr);
    EXPECT_EQ(v.preset.load(), -3);
    EXPECT_EQ(v.fov.load(), 1000);
    ASSERT_TRUE(menu.Click("Close"));
    EXPECT_FALSE(menu.Open());
    struct stat after {};
    ASSERT_EQ(::stat(menu.file().c_str(), &after), 0);
    EXPECT_EQ(QmTest::ReadFile(menu.file()), text);
    // Equal text alone would not rule out a rewrite: replacing the file gives it a new inode,
    // writing in place a new modification time.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(SettingsMenu, QuitNeedsTwoPressesInARow) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    // A quit event left in the queue by an earlier test would pass for this one's.
    SDL_FlushEvent(SDL_QUIT);
    MenuDriver menu;
    menu.Frame();
    menu.Frame();
    ASSERT_TRUE(menu.Click("Quit game"));
    ASSERT_NE(menu.Find("Press again to quit"), nullptr);
    // Both frames keep the mouse away from the button, so that the label drawn last is the
    // disarmed one.
    menu.Frame({5.0f, 5.0f});
    menu.Frame({5.0f, 5.0f});
    ASSERT_NE(menu.Find("Quit game"), nullptr) << "moving away disarms the button";
    // Counts as a first press again, so it arms the button and must not post SDL_QUIT.
    ASSERT_TRUE(menu.Click("Quit game"));
    SDL_PumpEvents();
    EXPECT_FALSE(SDL_HasEvent(SDL_QUIT));
    ASSERT_TRUE(menu.Click("Press again to quit"));
    SDL_PumpEvents();
    EXPECT_TRUE(SDL_HasEvent(SDL_QUIT));
    // Taken out again so that no later test in this process finds it.
    SDL_FlushEvent(SDL_QUIT);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// Armed from the keyboard, then one slow frame takes both the mouse's move
// off the button and the next press: that press arms it again, and only a
// press after it, the mouse still, quits.
TEST(SettingsMenu, APressThatComesWithAMoveOffIsAFirstPress) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvent(SDL_QUIT);
    MenuDriver menu;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // KeyMap turns an ImGuiKey into an index of KeysDown; mapping each key to itself lets the
    // key's own number serve as that index.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) {
        io.KeyMap[key] = key;
    }
    menu.Frame();
    menu.Frame();
    const MenuItem* item = menu.Find("Quit game");
    ASSERT_NE(item, nullptr);
    // Worked out before the click, since an armed button goes by another label and "Quit game"
    // would no longer be found.
    const ImVec2 on{0.5f * (item->x0 + item->x1), 0.5f * (item->y0 + item->y1)};
    // A click gives the button the focus (and arms it); the keyboard then
    // holds it, with its highlight shown, and the mouse rests over it.
    ASSERT_TRUE(menu.Click("Quit game"));
    // ImGui hides the highlight after a mouse click, so it is switched on by hand through the
    // internal context.
    GImGui->NavDisableHighlight = false;
    menu.Frame(on);
    ASSERT_NE(menu.Find("Press again to quit"), nullptr);

    const ImVec2 off{5.0f, 5.0f};
    // The move and the key arrive in this one frame; the next frame lets the key go. The move has
    // to be handled first, or the press would count as the second one.
    menu.Frame(off, false, true);
    menu.Frame(off);
    SDL_PumpEvents();
    EXPECT_FALSE(SDL_HasEvent(SDL_QUIT)) << "the press that came with the move quit";
    ASSERT_NE(menu.Find("Press again to quit"), nullptr) << "that press armed the button again";
    menu.Frame(off, false, true);
    menu.Frame(off);
    SDL_PumpEvents();
    EXPECT_TRUE(SDL_HasEvent(SDL_QUIT)) << "two presses in a row, the mouse still";
    SDL_FlushEvent(SDL_QUIT);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST(SettingsMenu, ApplyAndRestartSavesThenRestarts) {
    MenuDriver menu;
    QmOverlay::SetRestartHandler(&CountRestart);
    g_restarts = 0;
    menu.Frame();
    menu.Frame();
    // The button is offered only after a change that needs a restart.
    EXPECT_EQ(menu.Find("Apply and restart"), nullptr);
    // Motion blur is on after the reset, so this click turns it off, which is the 0 looked for in
    // the file.
    ASSERT_TRUE(menu.Click("Motion blur"));
    ASSERT_TRUE(menu.Click("Apply and restart"));
    EXPECT_EQ(g_restarts, 1);
    ASSERT_TRUE(fs::exists(menu.file()));
    EXPECT_NE(QmTest::ReadFile(menu.file()).find("effect_motion_blur=0\n"), std::string::npos);
    // The handler is process-wide and would otherwise still count for later tests.
    QmOverlay::SetRestartHandler(nullptr);
}

} // namespace
