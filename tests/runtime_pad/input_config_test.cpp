// "input.ini": creation, the blocks a file is given, the line grammar, the
// reserved keys, and the key and controller tables checked against SDL2.
// SDL's key map comes from its video subsystem (dummy driver here).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "runtime/pad/input_config.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using namespace Runtime::Input;

// Starts SDL's video with the dummy driver before the first test, so that key names can be
// resolved on a machine without a display.
class SdlVideo : public testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("QM_INPUT_WITHOUT_VIDEO") != nullptr) {
            return;  // a child run without the window
        }
        ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    // This also runs in the child that skipped SDL_Init, which SDL permits.
    void TearDown() override { SDL_Quit(); }
};
// The initializer registers the environment before the tests run, and googletest takes ownership
// of it and deletes it. The variable exists for that side effect, hence maybe_unused.
[[maybe_unused]] testing::Environment* const kSdl = testing::AddGlobalTestEnvironment(new SdlVideo);

// Feeds the text straight to the parser, with no file involved. The blocks that a load may add to
// a file therefore stay out of the result, and a test sees just the bindings it wrote.
input_config Parse(const std::string& text) {
    input_config c;
    input_config_parse(&c, text.c_str());
    return c;
}

// Uses EXPECT because googletest's ASSERT macros need a function that returns void.
int OutputId(const char* name) {
    int id = -1;
    EXPECT_TRUE(input_output_from_name(name, &id)) << name;
    return id;
}

std::uint8_t Count(const input_config& c, const char* output) {
    return c.binding_counts[OutputId(output)];
}

// Returns a reference into the record and reads slot 0 whatever the count is, so the caller checks
// Count first where the binding may be absent. With a temporary from Parse the reference is good
// until the end of the full expression, so use it in the same statement.
const input_binding& First(const input_config& c, const char* output) {
    return c.bindings[OutputId(output)][0];
}

// Gives each test its own directory and a menu key that is looked up afresh. A change of
// QM_MENU_KEY takes ForgetMenuKey after it, or the next lookup could still answer with the earlier
// key.
class InputFile : public testing::Test {
protected:
    void SetUp() override { ForgetMenuKey(); }
    void TearDown() override {
        ::unsetenv("QM_MENU_KEY");
        ForgetMenuKey();
    }
    // Captures stderr around the load alone and returns what was printed, so an empty string means
    // the load had nothing to report. The optional result receives the load's return value: 1 when
    // the file was read or created, 0 when the built-in defaults had to serve.
    std::string Load(const std::string& name, input_config& c, int* result = nullptr) {
        const std::string path = (dir / name).string();
        testing::internal::CaptureStderr();
        const int r = input_config_load(&c, path.c_str());
        if (result != nullptr) {
            *result = r;
        }
        return testing::internal::GetCapturedStderr();
    }
    QmTest::TempDir dir;
};

TEST_F(InputFile, AMissingFileIsCreatedWithTheDefaultTextAndReadBackUnchanged) {
    input_config first;
    int result = 0;
    EXPECT_EQ(Load("input.ini", first, &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(QmTest::ReadFile(dir / "input.ini"), input_config_default_text());
    input_config defaults;
    input_config_defaults(&defaults);
    // memcmp looks at every byte, padding included, so loading and input_config_defaults must
    // leave identical records and not merely equal fields.
    EXPECT_EQ(std::memcmp(&first, &defaults, sizeof(first)), 0);
    EXPECT_EQ(first.ignored_lines, 0u);

    // This load reads the file the first one wrote. Equal records show that the default text
    // parses to the built-in defaults, and the unchanged file shows that the default text already
    // has what a load would otherwise add.
    input_config second;
    EXPECT_EQ(Load("input.ini", second, &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::memcmp(&first, &second, sizeof(first)), 0);
    EXPECT_EQ(QmTest::ReadFile(dir / "input.ini"), input_config_default_text());

    const std::string text = input_config_default_text();
    // 26 is the length of the expected last line with its newline; change both together.
    EXPECT_EQ(text.substr(text.size() - 26), "hotkey_reload_inputs = f8\n");
    EXPECT_EQ(Count(first, "r3"), 3);  // q, c and the controller's r3
    EXPECT_EQ(first.hotkey_toggle_mouse, SDL_SCANCODE_F7);
    EXPECT_EQ(first.hotkey_reload, SDL_SCANCODE_F8);
}

// Every binding of a record, one line each, to compare records across processes.
std::string BindingLines(const input_config& c) {
    std::string out;
    for (int o = 0; o < INPUT_OUTPUT_COUNT; ++o) {
        // Slots past the count hold no binding and are left out. The controller's cross button
        // bound to cross gives the line "cross 4 0"; the extra inputs of a chord and the direction
        // of a half axis are not printed.
        for (int i = 0; i < c.binding_counts[o]; ++i) {
            const input_binding& b = c.bindings[o][i];
            out += std::string(input_output_name(o)) + " " + std::to_string(b.kind) + " " +
                   std::to_string(b.code) + "\n";
        }
    }
    return out;
}

// Lists the key names with the codes they resolve to. Parent and child both run this function, so
// a difference between their texts comes from the missing SDL video and not from the formatting.
std::string KeyLines() {
    std::string out;
    for (const NamedValue& row : KeyNames()) {
        input_binding b{};
        const bool resolved = ResolveInput(row.name, b);
        out += std::string(row.name) + " " + (resolved ? std::to_string(b.code) : "unresolved") + "\n";
    }
    return out;
}

// The run of a program without the window (--cpu-only): SDL's video, and so
// its keyboard, was never started in this process (the parent sets
// QM_INPUT_WITHOUT_VIDEO, which the environment above honours).
TEST(InputWithoutWindow, ChildRun) {
    // The variable is both the switch and the path of the file to load. In an ordinary run it is
    // unset and the test skips itself.
    const char* file = std::getenv("QM_INPUT_WITHOUT_VIDEO");
    if (file == nullptr) {
        GTEST_SKIP() << "run by InputWithoutWindow.KeysResolveAndTheDefaultFileIsNotAddedTo";
    }
    // The run proves nothing if SDL's video is up, so this is checked before anything is resolved.
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    input_config first;
    const int loaded = input_config_load(&first, file);
    // The second load shows whether the first one left a file that is read back the same and gets
    // nothing added.
    input_config second;
    const int again = input_config_load(&second, file);
    // The parent builds this same text to compare with: the return values, the key list, then the
    // bindings of both loads, with "--" lines between the blocks. A change of the format has to be
    // made on both sides.
    std::printf("loaded %d %d\n%s--\n%s--\n%s", loaded, again, KeyLines().c_str(),
                BindingLines(first).c_str(), BindingLines(second).c_str());
}

TEST(InputWithoutWindow, KeysResolveAndTheDefaultFileIsNotAddedTo) {
    QmTest::TempDir dir;
    const std::string file = (dir / "input.ini").string();
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_INPUT_WITHOUT_VIDEO", file}};
    // Starts this same test program again through Linux's /proc/self/exe, with a filter that
    // leaves the child test alone.
    const QmTest::ProcessResult r = QmTest::RunProcess(
        {"/proc/self/exe", "--gtest_filter=InputWithoutWindow.ChildRun"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The names resolve as SDL's own keyboard (dummy driver here) resolves them.
    input_config defaults;
    input_config_defaults(&defaults);
    const std::string want = "loaded 1 1\n" + KeyLines() + "--\n" + BindingLines(defaults) + "--\n" +
                             BindingLines(defaults);
    // A search rather than a comparison, since googletest prints its own lines before and after
    // the child's text.
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    // A load that adds a block reports it on stderr with this prefix, so its absence covers both
    // loads of the child.
    EXPECT_EQ(r.err.find("Input config:"), std::string::npos) << r.err;
    EXPECT_EQ(QmTest::ReadFile(file), input_config_default_text()) << "the default file is never added to";
}

TEST_F(InputFile, AFileThatCannotBeCreatedGivesTheBuiltInDefaults) {
    input_config c;
    // Starts at 1 so that the 0 expected below must have come from the load.
    int result = 1;
    // The directory "missing" does not exist, so the file can be neither opened nor created in it.
    const std::string message = Load("missing/input.ini", c, &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(message.find("Input config: cannot create or open"), std::string::npos) << message;
    EXPECT_NE(message.find("; using built-in defaults\n"), std::string::npos);
    EXPECT_EQ(Count(c, "cross"), 2);
}

TEST_F(InputFile, AKeyboardOnlyFileGetsTheControllerBlockOnce) {
    // The line has no newline at its end. The expected text shows that one is supplied, so that
    // the added comment starts on its own line; the next test ends its line with a newline and
    // still gets a single blank line.
    QmTest::WriteFile(dir / "input.ini", "cross = space");
    input_config c;
    const std::string path = (dir / "input.ini").string();
    EXPECT_EQ(Load("input.ini", c), "Input config: " + path + " had no controller bindings; added the defaults\n");
    EXPECT_EQ(QmTest::ReadFile(dir / "input.ini"),
              "cross = space\n\n# Added by qmport: this file had no controller or keyboard lines\n" +
                  std::string(ControllerBlock()));
    // Space from the file and the controller's cross from the added block: the record already
    // holds what this load added.
    EXPECT_EQ(Count(c, "cross"), 2);
    EXPECT_EQ(First(c, "axis_left_x").kind, INPUT_KIND_AXIS);
    EXPECT_EQ(Count(c, "axis_left_x_minus"), 0);  // no keyboard block

    // The added controller lines now count as the file's own, which stops a second block from
    // being added.
    input_config again;
    EXPECT_EQ(Load("input.ini", again), "");  // the second start adds nothing
    EXPECT_EQ(std::memcmp(&c, &again, sizeof(c)), 0);
}

TEST_F(InputFile, AMouseOnlyFileGetsBothBlocks) {
    // A mouse binding counts neither as a keyboard nor as a controller line, so both blocks are
    // missing here.
    QmTest::WriteFile(dir / "input.ini", "r1 = leftbutton\n");
    input_config c;
    const std::string message = Load("input.ini", c);
    EXPECT_NE(message.find(" had no controller or keyboard bindings; added the defaults\n"), std::string::npos)
        << message;
    EXPECT_EQ(QmTest::ReadFile(dir / "input.ini"),
              "r1 = leftbutton\n\n# Added by qmport: this file had no controller or keyboard lines\n" +
                  std::string(ControllerBlock()) + std::string(KeyboardBlock()));
    // The file's own leftbutton plus two bindings from the added blocks: an added line joins an
    // existing binding and does not replace it.
    EXPECT_EQ(Count(c, "r1"), 3);
    EXPECT_EQ(First(c, "axis_left_x_minus").code, SDL_SCANCODE_A);
}

TEST_F(InputFile, TheBlocksAreTheDefaultTextsSections) {
    EXPECT_EQ(ControllerBlock().substr(0, 13), "# Controller\n");
    // The numbers in this test are the lengths of the expected texts: 29 here counts the two
    // newlines, so the block ends with a blank line. That keeps the keyboard block apart when both
    // are appended.
    EXPECT_EQ(ControllerBlock().substr(ControllerBlock().size() - 29), "axis_right_y = axis_right_y\n\n");
    EXPECT_EQ(KeyboardBlock().substr(0, 11), "# Keyboard\n");
    EXPECT_EQ(KeyboardBlock().substr(KeyboardBlock().size() - 26), "axis_right_y_plus = down\n\n");
    // The half-mode and mouse button lines are outside this block, so a file that gets the block
    // does not receive them with it.
    EXPECT_EQ(KeyboardBlock().find("halfmode"), std::string_view::npos);
    EXPECT_EQ(KeyboardBlock().find("leftbutton"), std::string_view::npos);
}

TEST(InputLines, CaseBlanksAndCommentsDoNotMatter) {
    const input_config a = Parse("CROSS = SPACE\n");
    // Blanks are dropped even inside a name, so "cr oss" is cross and "sp ace" is space; the
    // carriage return of a Windows line end goes too.
    const input_config b = Parse("  cr oss=sp ace   # a comment\r\n");
    EXPECT_EQ(Count(a, "cross"), 1);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(First(a, "cross").code, SDL_SCANCODE_SPACE);
    // Comment lines and blank lines are no mistakes and are not counted as ignored.
    EXPECT_EQ(Parse("# only a comment\n\n").ignored_lines, 0u);
    // Text from the last colon of each side on is not read.
    EXPECT_EQ(First(Parse("cross:x = e:y\n"), "cross").code, SDL_SCANCODE_E);
    // Only the part after the last colon goes: "e:y:z" becomes "e:y", not "e".
    EXPECT_EQ(Parse("cross = e:y:z\n").ignored_lines, 1u);  // "e:y" is no input
}

TEST(InputLines, ADuplicateBindsOnceAndAFifthBindingIsIgnored) {
    // The repeated line is accepted without taking a second slot, so it does not count as ignored
    // either.
    const input_config once = Parse("r3 = q\nr3 = q\n");
    EXPECT_EQ(Count(once, "r3"), 1);
    EXPECT_EQ(once.ignored_lines, 0u);
    // Five different inputs for one output. The first four fill its slots and the fifth line,
    // leftbutton, is dropped and counted.
    const input_config five = Parse("r3 = q\nr3 = c\nr3 = x\nr3 = r3\nr3 = leftbutton\n");
    EXPECT_EQ(Count(five, "r3"), 4);
    EXPECT_EQ(five.ignored_lines, 1u);
}

TEST(InputLines, ChordsTakeKeysButtonsAndWheelsOnly) {
    const input_config c = Parse("cross = lshift, e\n");
    ASSERT_EQ(Count(c, "cross"), 1);
    // The first input of a chord is stored in the binding itself and the others in extras, in the
    // order written. Three inputs thus give an extra_count of 2, and there is no place for a
    // fourth.
    const input_binding& chord = First(c, "cross");
    EXPECT_EQ(chord.kind, INPUT_KIND_KEY);
    EXPECT_EQ(chord.code, SDL_SCANCODE_LSHIFT);
    ASSERT_EQ(chord.extra_count, 1);
    EXPECT_EQ(chord.extras[0].kind, INPUT_KIND_KEY);
    EXPECT_EQ(chord.extras[0].code, SDL_SCANCODE_E);

    const input_config three = Parse("cross = lctrl, mousewheelup, cross\n");
    ASSERT_EQ(Count(three, "cross"), 1);
    EXPECT_EQ(First(three, "cross").extra_count, 2);
    EXPECT_EQ(First(three, "cross").extras[1].kind, INPUT_KIND_BUTTON);

    // In turn: an axis in a chord, the same key twice, four inputs, an empty last input, unmapped
    // inside a chord, and an unknown name. One bad part refuses the whole line, so not even the
    // valid keys before it are bound.
    for (const char* bad : {"cross = lshift, axis_left_x\n", "cross = e, e\n", "cross = a, b, c, d\n",
                            "cross = a,\n", "cross = unmapped, e\n", "cross = nosuchkey\n"}) {
        const input_config ignored = Parse(bad);
        EXPECT_EQ(Count(ignored, "cross"), 0) << bad;
        EXPECT_EQ(ignored.ignored_lines, 1u) << bad;
    }
    // Alone, unmapped is a valid value that binds nothing, so the line is not counted as ignored.
    const input_config unmapped = Parse("cross = unmapped\n");
    EXPECT_EQ(Count(unmapped, "cross"), 0);
    EXPECT_EQ(unmapped.ignored_lines, 0u);
}

TEST_F(InputFile, ReservedKeysAreRefused) {
    // Insert is the menu key when the environment names no other, and f7 and f8 are the default
    // hotkeys. The last line shows that a reserved key is refused inside a chord as well.
    for (const char* line : {"cross = insert\n", "cross = f9\n", "cross = f7\n", "cross = f8\n",
                             "cross = lshift, f9\n"}) {
        const input_config c = Parse(line);
        EXPECT_EQ(Count(c, "cross"), 0) << line;
        EXPECT_EQ(c.ignored_lines, 1u) << line;
    }
    // Hotkey lines are read first, wherever they stand.
    const input_config moved = Parse("cross = f7\nhotkey_toggle_mouse_to_joystick = f6\n");
    EXPECT_EQ(Count(moved, "cross"), 1);
    EXPECT_EQ(moved.hotkey_toggle_mouse, SDL_SCANCODE_F6);
    // A hotkey can take neither the reserved f9 nor a chord. Both lines are counted, and the
    // reload key stays at its default, f8.
    const input_config refused = Parse("hotkey_reload_inputs = f9\nhotkey_reload_inputs = a,b\n");
    EXPECT_EQ(refused.hotkey_reload, SDL_SCANCODE_F8);
    EXPECT_EQ(refused.ignored_lines, 2u);
}

TEST_F(InputFile, TheMenuKeyComesFromTheEnvironment) {
    ::setenv("QM_MENU_KEY", "NoNe", 1);
    // Dropping the remembered key makes the next lookup read the variable just set. The word none,
    // in any case, means no menu key: the scancode is 0 and insert becomes free to bind.
    ForgetMenuKey();
    EXPECT_EQ(MenuKeyScancode(), 0);
    EXPECT_EQ(Count(Parse("cross = insert\n"), "cross"), 1);
    ::setenv("QM_MENU_KEY", "no such key", 1);
    ForgetMenuKey();
    // An unknown key name falls back to insert, which is then reserved again.
    EXPECT_EQ(MenuKeyScancode(), SDL_SCANCODE_INSERT);
    EXPECT_EQ(Count(Parse("cross = insert\n"), "cross"), 0);
    ::setenv("QM_MENU_KEY", "Home", 1);
    ForgetMenuKey();
    EXPECT_EQ(MenuKeyScancode(), SDL_SCANCODE_HOME);
    // The reservation moves with the menu key: with home chosen, insert can be bound and home
    // cannot.
    EXPECT_EQ(Count(Parse("cross = insert\n"), "cross"), 1);
    EXPECT_EQ(Count(Parse("cross = home\n"), "cross"), 0);
    ::setenv("QM_MENU_KEY", "", 1);
    ForgetMenuKey();
    EXPECT_EQ(MenuKeyScancode(), SDL_SCANCODE_INSERT);
}

TEST(InputLines, OptionsTakeOnlyValuesInRange) {
    const input_config good = Parse(
        "mouse_to_joystick = RIGHT\nmouse_movement_params = 0.25, 2, 0.5\nanalog_deadzone = l2, 10, 100\n"
        "mouse_camera = direct\nmouse_camera_sensitivity = 20\nmouse_invert_x = on\nmouse_invert_y = On\n"
        "mouse_camera_sync = off\nmouse_sensitivity_y = 0.1\nmouse_lock_switch = 12.9\nstick_socd = neutral\n"
        "stick_release_delay_ms = 0\nstick_circular = on\nstick_turn_rate = 0\n");
    EXPECT_EQ(good.ignored_lines, 0u);
    // The value RIGHT is matched without regard to case and stored as 2, the right stick.
    EXPECT_EQ(good.mouse_to_stick, 2);
    EXPECT_FLOAT_EQ(good.mouse_params[0], 0.25f);
    EXPECT_FLOAT_EQ(good.mouse_params[1], 2.0f);
    // Index 2 is l2 here, while index 0 below is the left stick.
    EXPECT_EQ(good.deadzones[2].min, 10);
    EXPECT_EQ(good.deadzones[2].max, 100);
    EXPECT_EQ(good.mouse_camera, 1);
    EXPECT_FLOAT_EQ(good.mouse_camera_sensitivity, 20.0f);
    EXPECT_EQ(good.mouse_invert_x, 1);
    EXPECT_EQ(good.mouse_invert_y, 1);
    EXPECT_EQ(good.mouse_camera_sync, 0);
    // 12.9 is accepted and cut to 12, not rounded to 13.
    EXPECT_EQ(good.mouse_lock_switch, 12);
    EXPECT_EQ(good.stick_socd, 0);
    EXPECT_EQ(good.stick_release_delay_ms, 0);
    EXPECT_EQ(good.stick_circular, 1);
    EXPECT_EQ(good.stick_turn_rate, 0);

    // These values are out of range, in the wrong order, incomplete, followed by stray characters,
    // or unknown words. Each one refuses its whole line.
    for (const char* bad : {"analog_deadzone = leftjoystick, 0, 127\n", "analog_deadzone = l2, 50, 40\n",
                            "analog_deadzone = l2, 1\n", "stick_turn_rate = 5001\n", "stick_turn_rate = 9x\n",
                            "mouse_movement_params = 0.5, 0, 0.1\n", "mouse_camera_sensitivity = 0.04\n",
                            "mouse_lock_switch = 2001\n", "stick_release_delay_ms = 201\n",
                            "mouse_to_joystick = up\n", "mouse_invert_x = yes\n"}) {
        const input_config c = Parse(bad);
        EXPECT_EQ(c.ignored_lines, 1u) << bad;
        // A refused value is not clamped: 5001 leaves the turn rate at its default of 900 and does
        // not become 5000. The next two lines check defaults in the same way.
        EXPECT_EQ(c.stick_turn_rate, 900) << bad;
        EXPECT_EQ(c.deadzones[0].min, 1) << bad;
        EXPECT_EQ(c.mouse_to_stick, 0) << bad;
    }
}

TEST(InputLines, LongLinesAreJudgedOnTheirFirst256Characters) {
    const std::string padding(250, ' ');
    // "cross=" and 250 blanks make exactly 256 characters, so the e is the 257th and is not seen.
    EXPECT_EQ(Count(Parse("cross=" + padding + "e\n"), "cross"), 0);  // the value is cut away
    // Here the blanks come first, but the count is the same: 250 and 6 put the e just past the
    // limit again.
    EXPECT_EQ(Count(Parse(padding + "cross=e" + std::string(300, 'x') + "\n"), "cross"), 0);
    // With 240 blanks the binding ends at character 249, inside the limit; what is cut away
    // belongs to the comment.
    const input_config kept = Parse(std::string(240, ' ') + "cross = e # " + std::string(300, 'x') + "\nl1 = q\n");
    EXPECT_EQ(Count(kept, "cross"), 1);
    EXPECT_EQ(Count(kept, "l1"), 1);  // the rest of the long line is skipped, not the next line
    const std::string long_name(48, 'a');
    EXPECT_EQ(Parse(long_name + " = e\n").ignored_lines, 1u);
    EXPECT_EQ(Parse("no equals sign\n").ignored_lines, 1u);
}

// Every key row against SDL2's own scancodes (the SDL3 key numbers are
// SDL2's).
TEST(InputTables, The106KeyRowsAgreeWithSdl2) {
    struct Row {
        const char* name;
        SDL_Scancode scancode;
    };
    // A sample of the rows, with the spellings that differ from SDL's names, such as pgup, kpslash
    // and pausebreak. lmeta and lwin are two names for one scancode, as are rmeta and rwin.
    const Row rows[] = {
        {"a", SDL_SCANCODE_A}, {"m", SDL_SCANCODE_M}, {"z", SDL_SCANCODE_Z}, {"0", SDL_SCANCODE_0},
        {"1", SDL_SCANCODE_1}, {"9", SDL_SCANCODE_9}, {"f1", SDL_SCANCODE_F1}, {"f12", SDL_SCANCODE_F12},
        {"escape", SDL_SCANCODE_ESCAPE}, {"backspace", SDL_SCANCODE_BACKSPACE}, {"delete", SDL_SCANCODE_DELETE},
        {"insert", SDL_SCANCODE_INSERT}, {"home", SDL_SCANCODE_HOME}, {"end", SDL_SCANCODE_END},
        {"pgup", SDL_SCANCODE_PAGEUP}, {"pgdown", SDL_SCANCODE_PAGEDOWN}, {"tab", SDL_SCANCODE_TAB},
        {"capslock", SDL_SCANCODE_CAPSLOCK}, {"enter", SDL_SCANCODE_RETURN}, {"lshift", SDL_SCANCODE_LSHIFT},
        {"rshift", SDL_SCANCODE_RSHIFT}, {"lctrl", SDL_SCANCODE_LCTRL}, {"rctrl", SDL_SCANCODE_RCTRL},
        {"lalt", SDL_SCANCODE_LALT}, {"ralt", SDL_SCANCODE_RALT}, {"lmeta", SDL_SCANCODE_LGUI},
        {"rmeta", SDL_SCANCODE_RGUI}, {"lwin", SDL_SCANCODE_LGUI}, {"rwin", SDL_SCANCODE_RGUI},
        {"space", SDL_SCANCODE_SPACE}, {"up", SDL_SCANCODE_UP}, {"down", SDL_SCANCODE_DOWN},
        {"left", SDL_SCANCODE_LEFT}, {"right", SDL_SCANCODE_RIGHT}, {"kp0", SDL_SCANCODE_KP_0},
        {"kp9", SDL_SCANCODE_KP_9}, {"kpperiod", SDL_SCANCODE_KP_PERIOD}, {"kpcomma", SDL_SCANCODE_KP_COMMA},
        {"kpslash", SDL_SCANCODE_KP_DIVIDE}, {"kpasterisk", SDL_SCANCODE_KP_MULTIPLY},
        {"kpminus", SDL_SCANCODE_KP_MINUS}, {"kpplus", SDL_SCANCODE_KP_PLUS},
        {"kpequals", SDL_SCANCODE_KP_EQUALS}, {"kpenter", SDL_SCANCODE_KP_ENTER},
        {"grave", SDL_SCANCODE_GRAVE}, {"minus", SDL_SCANCODE_MINUS}, {"equals", SDL_SCANCODE_EQUALS},
        {"lbracket", SDL_SCANCODE_LEFTBRACKET}, {"rbracket", SDL_SCANCODE_RIGHTBRACKET},
        {"backslash", SDL_SCANCODE_BACKSLASH}, {"semicolon", SDL_SCANCODE_SEMICOLON},
        {"apostrophe", SDL_SCANCODE_APOSTROPHE}, {"comma", SDL_SCANCODE_COMMA}, {"period", SDL_SCANCODE_PERIOD},
        {"slash", SDL_SCANCODE_SLASH}, {"printscreen", SDL_SCANCODE_PRINTSCREEN},
        {"scrolllock", SDL_SCANCODE_SCROLLLOCK}, {"pausebreak", SDL_SCANCODE_PAUSE},
    };
    for (const Row& row : rows) {
        input_binding b{};
        ASSERT_TRUE(ResolveInput(row.name, b)) << row.name;
        EXPECT_EQ(b.kind, INPUT_KIND_KEY) << row.name;
        EXPECT_EQ(b.code, row.scancode) << row.name;
    }
    // Every row resolves to a scancode of its own name's key, letters and
    // digits by their own character.
    ASSERT_EQ(KeyNames().size(), 106u);
    // Rows outside the sample above are checked here too: each must resolve, and not to 0, which
    // is SDL's unknown scancode.
    for (const NamedValue& row : KeyNames()) {
        input_binding b{};
        EXPECT_TRUE(ResolveInput(row.name, b)) << row.name;
        EXPECT_NE(b.code, 0) << row.name;
        if (std::strlen(row.name) == 1) {
            // For a one-character name the table value is the character itself, so "a" has the
            // value 97.
            EXPECT_EQ(row.value, row.name[0]) << row.name;
        }
    }
}

// The controller numbers as the bindings file names them, which are SDL2's.
TEST(InputTables, ControllerButtonAndAxisNumbersAreSdl2s) {
    // The code is the number expected from the program's table, and sdl2 is the constant from
    // SDL's header. Checking the code against both catches a change on either side.
    struct Row {
        const char* name;
        int kind;
        int code;
        int sdl2;
    };
    // Kind 4 is a button, 5 a whole axis and 6 half an axis. Rows that repeat a code, such as back
    // and share, are two names for one button.
    const Row rows[] = {
        {"cross", 4, 0, SDL_CONTROLLER_BUTTON_A}, {"circle", 4, 1, SDL_CONTROLLER_BUTTON_B},
        {"square", 4, 2, SDL_CONTROLLER_BUTTON_X}, {"triangle", 4, 3, SDL_CONTROLLER_BUTTON_Y},
        {"back", 4, 4, SDL_CONTROLLER_BUTTON_BACK}, {"share", 4, 4, SDL_CONTROLLER_BUTTON_BACK},
        {"options", 4, 6, SDL_CONTROLLER_BUTTON_START}, {"l3", 4, 7, SDL_CONTROLLER_BUTTON_LEFTSTICK},
        {"r3", 4, 8, SDL_CONTROLLER_BUTTON_RIGHTSTICK}, {"l1", 4, 9, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
        {"r1", 4, 10, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}, {"pad_up", 4, 11, SDL_CONTROLLER_BUTTON_DPAD_UP},
        {"pad_down", 4, 12, SDL_CONTROLLER_BUTTON_DPAD_DOWN}, {"pad_left", 4, 13, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
        {"pad_right", 4, 14, SDL_CONTROLLER_BUTTON_DPAD_RIGHT}, {"qam", 4, 15, SDL_CONTROLLER_BUTTON_MISC1},
        {"rpaddle_high", 4, 16, SDL_CONTROLLER_BUTTON_PADDLE1}, {"r4", 4, 16, SDL_CONTROLLER_BUTTON_PADDLE1},
        {"lpaddle_high", 4, 17, SDL_CONTROLLER_BUTTON_PADDLE2}, {"l4", 4, 17, SDL_CONTROLLER_BUTTON_PADDLE2},
        {"rpaddle_low", 4, 18, SDL_CONTROLLER_BUTTON_PADDLE3}, {"r5", 4, 18, SDL_CONTROLLER_BUTTON_PADDLE3},
        {"lpaddle_low", 4, 19, SDL_CONTROLLER_BUTTON_PADDLE4}, {"l5", 4, 19, SDL_CONTROLLER_BUTTON_PADDLE4},
        {"l2", 5, 4, SDL_CONTROLLER_AXIS_TRIGGERLEFT}, {"r2", 5, 5, SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
        {"axis_left_x", 5, 0, SDL_CONTROLLER_AXIS_LEFTX}, {"axis_left_y", 5, 1, SDL_CONTROLLER_AXIS_LEFTY},
        {"axis_right_x", 5, 2, SDL_CONTROLLER_AXIS_RIGHTX}, {"axis_right_y", 5, 3, SDL_CONTROLLER_AXIS_RIGHTY},
        {"axis_right_y_minus", 6, 3, SDL_CONTROLLER_AXIS_RIGHTY},
    };
    for (const Row& row : rows) {
        input_binding b{};
        ASSERT_TRUE(ResolveInput(row.name, b)) << row.name;
        EXPECT_EQ(b.kind, row.kind) << row.name;
        EXPECT_EQ(b.code, row.code) << row.name;
        EXPECT_EQ(row.code, row.sdl2) << row.name;
    }
    EXPECT_EQ(SDL_CONTROLLER_BUTTON_TOUCHPAD, 20);
    EXPECT_EQ(ControllerButtonNames().size(), 24u);
    input_binding half{};
    // Names resolve without regard to case. A half axis keeps the code of its axis and carries the
    // side in direction, -1 for minus.
    ASSERT_TRUE(ResolveInput("AXIS_LEFT_X_MINUS", half));
    EXPECT_EQ(half.direction, -1);
    input_binding wheel{};
    ASSERT_TRUE(ResolveInput("mousewheelright", wheel));
    EXPECT_EQ(wheel.kind, INPUT_KIND_WHEEL);
    EXPECT_EQ(wheel.code, 3);
}

TEST(InputPath, FollowsTheEnvironment) {
    // A null entry stands for a variable that is not set.
    struct Case {
        const char* input;
        const char* config;
        const char* expected;
    };
    // QM_INPUT_CONFIG is taken as it is. Without it the file goes beside the one QM_CONFIG names,
    // and the directory ends before the last slash of either kind: "a/b\c.ini" gives
    // "a/b/input.ini". If nothing stands before that slash, or there is none, the bare name is
    // used.
    const Case cases[] = {
        {"/tmp/my.ini", "/x/qmport.ini", "/tmp/my.ini"},
        {"", "/home/u/cfg/qmport.ini", "/home/u/cfg/input.ini"},
        {nullptr, "C:\\games\\qm\\qmport.ini", "C:\\games\\qm/input.ini"},
        {nullptr, "/qmport.ini", "input.ini"},
        {nullptr, "qmport.ini", "input.ini"},
        {nullptr, nullptr, "input.ini"},
        {nullptr, "a/b\\c.ini", "a/b/input.ini"},
    };
    for (const Case& c : cases) {
        c.input != nullptr ? ::setenv("QM_INPUT_CONFIG", c.input, 1) : ::unsetenv("QM_INPUT_CONFIG");
        c.config != nullptr ? ::setenv("QM_CONFIG", c.config, 1) : ::unsetenv("QM_CONFIG");
        char buffer[1024];
        ASSERT_TRUE(input_config_path(buffer, sizeof(buffer))) << c.expected;
        EXPECT_STREQ(buffer, c.expected);
    }
    ::setenv("QM_INPUT_CONFIG", "/tmp/my.ini", 1);
    // The path has 11 characters and needs 12 bytes with its terminator. A buffer that is one byte
    // short is refused, not filled with a shortened path, and 12 bytes are just enough.
    char small[11];
    EXPECT_FALSE(input_config_path(small, sizeof(small)));
    char exact[12];
    EXPECT_TRUE(input_config_path(exact, sizeof(exact)));
    ::unsetenv("QM_INPUT_CONFIG");
    ::unsetenv("QM_CONFIG");
}

TEST(InputTables, OutputNames) {
    EXPECT_STREQ(input_output_name(0), "cross");
    // 33 is the last valid output number. Numbers on either side of the range give "?" and not a
    // null pointer, so the result can be printed without a check.
    EXPECT_STREQ(input_output_name(33), "hotkey_reload_inputs");
    EXPECT_STREQ(input_output_name(34), "?");
    EXPECT_STREQ(input_output_name(-1), "?");
    int id = -1;
    EXPECT_TRUE(input_output_from_name("TouchPad_Center", &id));
    EXPECT_EQ(id, INPUT_TOUCHPAD_CENTER);
    // The two hotkey outputs are set by their option lines, never bound.
    EXPECT_EQ(Count(Parse("hotkey_reload_inputs = f6\n"), "hotkey_reload_inputs"), 0);
}

} // namespace
