// The overlay's events as the window thread hands them over: which it takes
// from the game and how they open and close the menu, under each setting of
// the menu openers (read once per process, so each setting runs in a child
// of its own), with the settings file written on a close after a change.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "gpu/ui/overlay/overlay.h"
#include "overlay/overlay_device.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {
namespace overlay_events_test {

// event{} zeroes the rest, so no modifier is held. repeat is what SDL sets on the extra key-downs
// of a held key.
SDL_Event Key(SDL_Keycode key, bool down, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = key;
    event.key.repeat = repeat ? 1 : 0;
    return event;
}

SDL_Event Pad(Uint8 button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    event.cbutton.button = button;
    return event;
}

SDL_Event Motion(int x, int y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    return event;
}

// Text longer than SDL's fixed buffer is cut to fit and still ends in a zero.
SDL_Event Text(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, text, sizeof(event.text.text));
    return event;
}

SDL_Event Button(Uint8 button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = button;
    return event;
}

SDL_Event Other() {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    return event;
}

// One event and what must follow: taken is HandleEvent's answer, true when the game must not see
// it, and open_after is the state the menu and the input capture must both be in afterwards. The
// steps of a list run in order on one overlay, so each row starts from the state the rows above it
// left, held buttons included.
struct Step {
    const char* what;
    SDL_Event event;
    bool taken;
    bool open_after;
};

constexpr Uint8 kL3 = SDL_CONTROLLER_BUTTON_LEFTSTICK;
constexpr Uint8 kR3 = SDL_CONTROLLER_BUTTON_RIGHTSTICK;
constexpr Uint8 kBack = SDL_CONTROLLER_BUTTON_BACK;
constexpr Uint8 kStart = SDL_CONTROLLER_BUTTON_START;

// The default openers, also expected for unknown names. The pad pair works in either order: R3
// pressed while L3 is down opens, and later L3 pressed while R3 is down closes. Releases go where
// the menu's state at that moment sends them: taken while it is open, passed to the game once it
// is closed.
std::vector<Step> DefaultSteps() {
    return {
        {"a key while closed is the game's", Key(SDLK_a, true), false, false},
        {"Escape never opens", Key(SDLK_ESCAPE, true), false, false},
        {"Insert opens", Key(SDLK_INSERT, true), true, true},
        {"held Insert repeats do nothing", Key(SDLK_INSERT, true, true), true, true},
        {"Insert released", Key(SDLK_INSERT, false), true, true},
        {"a key while open is taken", Key(SDLK_a, true), true, true},
        {"Return goes to the menu", Key(SDLK_RETURN, true), true, true},
        {"text goes to the menu", Text("x"), true, true},
        {"mouse motion goes to the menu", Motion(5, 5), true, true},
        {"mouse button goes to the menu", Button(SDL_BUTTON_LEFT, true), true, true},
        {"other events stay the game's", Other(), false, true},
        {"Escape closes", Key(SDLK_ESCAPE, true), true, false},
        {"mouse motion while closed is the game's", Motion(6, 6), false, false},
        {"Insert opens again", Key(SDLK_INSERT, true), true, true},
        {"Insert closes", Key(SDLK_INSERT, true), true, false},
        {"L3 alone is the game's", Pad(kL3, true), false, false},
        {"L3+R3 opens", Pad(kR3, true), true, true},
        {"L3 released goes to the menu", Pad(kL3, false), true, true},
        {"R3 released goes to the menu", Pad(kR3, false), true, true},
        {"Cross goes to the menu", Pad(SDL_CONTROLLER_BUTTON_A, true), true, true},
        {"R3 held", Pad(kR3, true), true, true},
        {"L3+R3 closes", Pad(kL3, true), true, false},
        {"L3 released while closed is the game's", Pad(kL3, false), false, false},
        {"R3 released while closed is the game's", Pad(kR3, false), false, false},
        {"Back+Start is the game's", Pad(kBack, true), false, false},
        {"Start with Back held is the game's", Pad(kStart, true), false, false},
    };
}

// Back is pressed once and stays down throughout: Start with it opens, and after a release Start
// alone closes, so the pair fires on the press that completes it. QM_MENU_PAD leaves the key
// alone, so Insert opens at the end.
std::vector<Step> BackStartSteps() {
    return {
        {"L3", Pad(kL3, true), false, false},
        {"L3+R3 passes on", Pad(kR3, true), false, false},
        {"Back", Pad(kBack, true), false, false},
        {"Back+Start opens", Pad(kStart, true), true, true},
        {"Start released", Pad(kStart, false), true, true},
        {"Start again closes", Pad(kStart, true), true, false},
        {"Insert still opens", Key(SDLK_INSERT, true), true, true},
    };
}

std::vector<Step> LauncherOnlySteps() {
    return {
        {"Insert is the game's", Key(SDLK_INSERT, true), false, false},
        {"L3", Pad(kL3, true), false, false},
        {"L3+R3 is the game's", Pad(kR3, true), false, false},
        {"Back", Pad(kBack, true), false, false},
        {"Back+Start is the game's", Pad(kStart, true), false, false},
    };
}

// Naming a key replaces Insert rather than adding to it. The second F12 press closes without a
// release between, since only events marked as repeats are held back.
std::vector<Step> OtherKeySteps() {
    return {
        {"Insert is the game's", Key(SDLK_INSERT, true), false, false},
        {"F12 opens", Key(SDLK_F12, true), true, true},
        {"F12 closes", Key(SDLK_F12, true), true, false},
    };
}

// One opener setting: its environment, the menu-ready line and the steps.
struct Setting {
    // Passed to the child in QM_OVERLAY_EVENTS to pick its row, so each name must be different;
    // the first match is run.
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    const char* ready_line;
    std::vector<Step> (*steps)();
};

// Parent and child are the same program and read the same table: the parent takes env and
// ready_line from a row, the child its steps.
const std::vector<Setting>& Settings() {
    static const std::vector<Setting> settings = {
        {"default", {}, "Overlay: menu ready (Insert / L3+R3)", DefaultSteps},
        {"back+start", {{"QM_MENU_PAD", "Back+Start"}}, "Overlay: menu ready (Insert / Select+Start)",
         BackStartSteps},
        {"none/off", {{"QM_MENU_KEY", "None"}, {"QM_MENU_PAD", "off"}},
         "Overlay: menu ready (the launcher only)", LauncherOnlySteps},
        {"unknown key", {{"QM_MENU_KEY", "NoSuchKeyName"}, {"QM_MENU_PAD", "anything"}},
         "Overlay: menu ready (Insert / L3+R3)", DefaultSteps},
        {"F12", {{"QM_MENU_KEY", "F12"}}, "Overlay: menu ready (F12 / L3+R3)", OtherKeySteps},
    };
    return settings;
}

// Runs in the child: the steps of the setting QM_OVERLAY_EVENTS names.
TEST(OverlayEventsChild, DISABLED_Steps) {
    const char* name = std::getenv("QM_OVERLAY_EVENTS");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(QmOverlayTest::StartedOverlay(), nullptr);
    for (const Setting& setting : Settings()) {
        if (setting.name != std::string{name}) {
            continue;
        }
        for (const Step& step : setting.steps()) {
            // EXPECT rather than ASSERT: the later steps still run, and the step's label tells
            // which one went wrong.
            EXPECT_EQ(QmOverlay::HandleEvent(step.event), step.taken) << step.what;
            EXPECT_EQ(QmOverlay::MenuOpen(), step.open_after) << step.what;
            EXPECT_EQ(QmOverlay::CapturesInput(), step.open_after) << step.what;
        }
        return;
    }
    // Without this a name that matches no row would pass having checked nothing.
    FAIL() << "no setting " << name;
}

// Runs in the child: the settings file on closing the menu.
TEST(OverlayEventsChild, DISABLED_SettingsFile) {
    ASSERT_NE(QmOverlayTest::StartedOverlay(), nullptr);
    const std::filesystem::path file = std::getenv("QM_CONFIG");
    ASSERT_FALSE(std::filesystem::exists(file));
    QmOverlay::HandleEvent(Key(SDLK_INSERT, true));
    QmOverlay::HandleEvent(Key(SDLK_INSERT, true));
    EXPECT_FALSE(std::filesystem::exists(file)) << "closing without a change writes nothing";

    QmOverlay::HandleEvent(Key(SDLK_INSERT, true));
    QmOverlay::MarkSettingsChanged();
    EXPECT_FALSE(std::filesystem::exists(file)) << "a change alone writes nothing";
    QmOverlay::HandleEvent(Key(SDLK_ESCAPE, true));
    ASSERT_TRUE(std::filesystem::exists(file)) << "closing after a change writes the file";
    EXPECT_NE(QmTest::ReadFile(file).find("show_fps"), std::string::npos);
    // Removed so that a second write would show as the file coming back.
    std::filesystem::remove(file);
    QmOverlay::HandleEvent(Key(SDLK_INSERT, true));
    QmOverlay::HandleEvent(Key(SDLK_INSERT, true));
    EXPECT_FALSE(std::filesystem::exists(file)) << "the file is written once per change";
}

TEST(OverlayEvents, EachOpenerSettingTakesAndRoutesTheEvents) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    for (const Setting& setting : Settings()) {
        SCOPED_TRACE(setting.name);
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_OVERLAY_EVENTS", setting.name}};
        // Settings from the shell that runs the tests must not reach the child. The F12 row has
        // QM_MENU_KEY both here and in set_env, so the set value has to win.
        options.unset_env = {"QM_MENU_KEY", "QM_MENU_PAD"};
        for (const auto& [key, value] : setting.env) {
            options.set_env[key] = value;
        }
        // /proc/self/exe is a link to this very test program; the child's tests are marked
        // DISABLED_, so a plain run passes them by and only the extra flag runs them.
        const auto result = QmTest::RunProcess(
            {std::filesystem::read_symlink("/proc/self/exe").string(),
             "--gtest_also_run_disabled_tests", "--gtest_filter=OverlayEventsChild.DISABLED_Steps"},
            options);
        EXPECT_EQ(result.exit_code, 0) << Vulkan::DeviceTest::ChildOutput(result.out);
        // The newline pins the end of the line, so a longer line that only begins with ready_line
        // does not match.
        EXPECT_NE(result.out.find(std::string{setting.ready_line} + "\n"), std::string::npos)
            << Vulkan::DeviceTest::ChildOutput(result.out);
    }
}

TEST(OverlayEvents, ClosingAfterAChangeWritesTheSettingsFileOnce) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    QmTest::TempDir dir;
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_CONFIG", (dir / "qmport.ini").string()}};
    options.unset_env = {"QM_MENU_KEY", "QM_MENU_PAD"};
    const auto result = QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=OverlayEventsChild.DISABLED_SettingsFile"},
        options);
    EXPECT_EQ(result.exit_code, 0) << Vulkan::DeviceTest::ChildOutput(result.out);
    // googletest exits with 0 also when the filter matches nothing, so the output must show that
    // one test ran and passed.
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos)
        << Vulkan::DeviceTest::ChildOutput(result.out);
}

TEST(OverlayLanguage, UiLanguageValuesPickTheirLanguages) {
    struct Case {
        const char* value;
        const char* code;
    };
    // A code counts only when the value ends after it or goes on with - or _: pt-BR gives pt,
    // while deu and frx give English. Unset and empty give English as well.
    const Case cases[] = {
        {nullptr, "en"}, {"pt-BR", "pt"}, {"zh_TW", "zh"}, {"de", "de"},     {"deu", "en"},
        {"english", "en"}, {"ko", "ko"},  {"ja_JP", "ja"}, {"x", "en"},      {"", "en"},
        {"tr-TR", "tr"},   {"frx", "en"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Fsr41Ui::languages[Fsr41Ui::LanguageOf(c.value)], c.code)
            << (c.value != nullptr ? c.value : "unset");
    }
    // The texts: translated where a table exists, English otherwise, never empty.
    EXPECT_STREQ(Fsr41Ui::Text(0, 17), "Close");
    EXPECT_STREQ(Fsr41Ui::Text(Fsr41Ui::LanguageOf("pt-BR"), 17), "Fechar");
    // The literal is split because a hex escape takes every hex digit that follows: \x9f joined to
    // en would read as \x9fe.
    EXPECT_STREQ(Fsr41Ui::Text(Fsr41Ui::LanguageOf("de"), 17), "Schlie\xc3\x9f" "en");
    EXPECT_STREQ(Fsr41Ui::Text(Fsr41Ui::LanguageOf("ru"), 17), "Закрыть");
    // An entry past the table gives an empty text, not null. The loop below wants each entry under
    // kTextCount to have text, so 30 can pass here only if kTextCount is 30 or less.
    EXPECT_STREQ(Fsr41Ui::Text(0, 30), "");
    for (int language = 0; language < Fsr41Ui::kLanguageCount; ++language) {
        for (int entry = 0; entry < Fsr41Ui::kTextCount; ++entry) {
            EXPECT_GT(std::string{Fsr41Ui::Text(language, entry)}.size(), 0u)
                << language << " " << entry;
        }
    }
    // Language() reads the environment.
    setenv("QM_UI_LANGUAGE", "pt-BR", 1);
    // Two calls with different answers: the variable is read on each call, not once per process.
    EXPECT_EQ(Fsr41Ui::Language(), 5);
    unsetenv("QM_UI_LANGUAGE");
    EXPECT_EQ(Fsr41Ui::Language(), 0);
}

} // namespace overlay_events_test
} // namespace
