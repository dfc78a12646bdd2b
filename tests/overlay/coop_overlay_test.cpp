// The co-op overlay inside the port overlay: its pure layout tables and text
// fitting, its events as the window thread hands them to the port overlay,
// and its HUD drawn on the installed driver with the views set through the
// co-op layer's own setters.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/ui_kit.h"
#include "gpu/ui/overlay/coop_ui.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "overlay/offscreen_target.h"
#include "overlay/overlay_device.h"
#include "emulator/core/party/quillmoor_duel_game.h"

namespace {
namespace coop_overlay_test {

namespace Coop = Core::Quillmoor::Coop;
namespace Quillmoor = Core::Quillmoor;
using QmOverlayTest::kHeight;
using QmOverlayTest::kWidth;
using QmOverlayTest::Picture;
using QmOverlayTest::Pixel;

// ---- Pure tables ----

SDL_Event CoopGlyphKey(SDL_Keycode key, bool down) {
    // Zero-filling leaves key.repeat at 0, so a down event built here counts as a first press and
    // not as the repeat of a held key.
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = key;
    return event;
}

// Checks the three ways a key guide is laid out: centred at full size, squeezed into one row by
// scaling, or wrapped into centred rows. A row 1.1 times too wide is squeezed and one 1.2 times
// too wide wraps, so the switch lies between these two ratios.
TEST(CoopKeyGuide, ArrangeTable) {
    struct Case {
        const char* what;
        std::vector<QmKeyGuide::Entry> entries;
        float width;
        float scale;
        int rows;
        std::vector<QmKeyGuide::Place> places;
    };
    // Two entries of 40 + 6 + 54 = 100 each with spacing 20: total 220.
    const std::vector<QmKeyGuide::Entry> two = {{40, 54}, {40, 54}};
    // Each entry is a glyph width and a label width, and a place is a row and a left edge. In the
    // squeezed case 220 must fit 200, so the scale is 0.909 and the second entry moves from 120 to
    // about 109.1. In the wrapped case the width is 183.3, so an entry of 100 alone on its row
    // starts at 41.7. The entry without a label fits exactly 30; a gap of 6 added to it would make
    // it too wide.
    const std::vector<Case> cases = {
        {"no entries", {}, 300, 1.0f, 1, {}},
        {"fits: centred at scale 1", two, 300, 1.0f, 1, {{0, 40}, {0, 160}}},
        {"10 % too wide: one squeezed row", two, 200, 200.0f / 220.0f, 1, {{0, 0}, {0, 200.0f / 220.0f * 120}}},
        {"20 % too wide: wraps at scale 1", two, 220.0f / 1.2f, 1.0f, 2,
         {{0, (220.0f / 1.2f - 100) / 2}, {1, (220.0f / 1.2f - 100) / 2}}},
        {"an over-wide entry gets its own row at 0", {{10, 0}, {500, 0}, {10, 0}}, 100, 1.0f, 3,
         {{0, 45}, {1, 0}, {2, 45}}},
        {"no gap without a label", {{30, 0}}, 30, 1.0f, 1, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QmKeyGuide::Layout layout = QmKeyGuide::Arrange(c.entries, 6.0f, 20.0f, c.width);
        EXPECT_NEAR(layout.scale, c.scale, 1e-5f);
        EXPECT_EQ(layout.rows, c.rows);
        // A fatal check, because the loop below indexes both lists by the expected size.
        ASSERT_EQ(layout.places.size(), c.places.size());
        for (std::size_t i = 0; i < c.places.size(); ++i) {
            EXPECT_EQ(layout.places[i].row, c.places[i].row) << i;
            EXPECT_NEAR(layout.places[i].x, c.places[i].x, 1e-3f) << i;
        }
    }
}

// Walks the focus over item rectangles given as left, top, right and bottom. The tables cover
// wrapping at the edges, skipping disabled items and a focus index that is not valid to begin
// with.
TEST(CoopMenuFocus, StepTable) {
    using Item = QmMenuFocus::Item;
    // Two rows of two: 0 1 / 2 3; and a column of three with the middle disabled.
    const std::vector<Item> grid = {{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 20, 10, 30}, {20, 20, 30, 30}};
    // The fifth value is the enabled flag; an item that leaves it out counts as enabled.
    const std::vector<Item> column = {{0, 0, 10, 10}, {0, 20, 10, 30, false}, {0, 40, 10, 50}};
    const std::vector<Item> none = {{0, 0, 10, 10, false}, {0, 20, 10, 30, false}};
    struct Case {
        const char* what;
        const std::vector<Item>* items;
        int current;
        int dir;
        int expected;
    };
    // The cases hold pointers to these vectors, so the empty list needs a name and a lifetime that
    // lasts through the loop below.
    const std::vector<Item> empty;
    // An empty list gives -1, but a list whose items are all disabled gives 0, so a result of 0
    // does not prove that item 0 can be chosen. In the grid, down from 2 finds no lower row and
    // wraps to 0, in the same column.
    const std::vector<Case> cases = {
        {"empty list", &empty, 0, QmMenuFocus::Down, -1},
        {"-1 with nothing enabled", &none, -1, QmMenuFocus::Down, 0},
        {"out of range: the first enabled", &column, 7, QmMenuFocus::Up, 0},
        {"down to the row below, same column", &grid, 1, QmMenuFocus::Down, 3},
        {"down from the bottom row wraps to the top", &grid, 2, QmMenuFocus::Down, 0},
        {"up from the top wraps to the bottom", &grid, 1, QmMenuFocus::Up, 3},
        {"right from the rightmost wraps to the leftmost", &grid, 1, QmMenuFocus::Right, 0},
        {"left", &grid, 3, QmMenuFocus::Left, 2},
        {"down skips the disabled item", &column, 0, QmMenuFocus::Down, 2},
        {"next skips the disabled item", &column, 0, QmMenuFocus::Next, 2},
        {"next wraps", &column, 2, QmMenuFocus::Next, 0},
        {"an unknown direction keeps the focus", &grid, 2, 9, 2},
        {"left with nothing on the row keeps it", &column, 0, QmMenuFocus::Left, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QmMenuFocus::Step(*c.items, c.current, c.dir), c.expected) << c.what;
    }
}

// Bytes that are not valid UTF-8 are replaced one for one by U+FFFD (EF BF BD), and a cut by byte
// count backs up to the last whole character.
TEST(CoopText, PeerBytesBecomeValidTextAndCutsKeepWholeCharacters) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string valid;
    };
    // The replacement is counted per bad byte: the three bytes of the surrogate give three marks
    // and the two of the overlong slash give two. The literal after \x80 is split because a hex
    // escape swallows every hex digit that follows, and the letter b is one.
    const std::vector<Case> cases = {
        {"plain", "Hunter", "Hunter"},
        {"two-byte", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"a lone continuation byte", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"a cut-off sequence", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ui::ValidUtf8(c.bytes), c.valid) << c.what;
    }
    // The limit is in bytes. Two characters of two bytes cut at 3 leave one character of 2 bytes,
    // since the third byte would be half of the second character.
    EXPECT_EQ(Ui::CutUtf8("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");
    // The text is 2 + 4 = 6 bytes long, so a limit of 5 drops the whole four-byte character.
    EXPECT_EQ(Ui::CutUtf8("ab\xF0\x9F\x98\x80", 5), "ab");
    EXPECT_EQ(Ui::CutUtf8("abc", 9), "abc");
}

TEST(CoopText, BracedButtonNamesAreGlyphsAndOtherBracedTextStaysLiteral) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::pair<bool, std::string>> runs;
    };
    // Text in braces that is not a button name stays in the same run as the words around it, so
    // "Press {Foo} now" is one run and not three. An opening brace without a match does not hide a
    // real button after it: "{x {Circle}" still yields Circle.
    const std::vector<Case> cases = {
        {"plain", "Press on", {{false, "Press on"}}},
        {"a button", "Press {Cross} to go", {{false, "Press "}, {true, "Cross"}, {false, " to go"}}},
        {"not a button name", "Press {Foo} now", {{false, "Press {Foo} now"}}},
        {"no closing brace", "Press {Cross now", {{false, "Press {Cross now"}}},
        {"two buttons together", "{L1}{R1}", {{true, "L1"}, {true, "R1"}}},
        {"a literal brace before a button", "{x {Circle}", {{false, "{x "}, {true, "Circle"}}},
    };
    for (const Case& c : cases) {
        // The runs are turned into pairs of flag and string so that a whole list can be compared
        // with the expected one, its order and length included.
        const std::vector<Ui::TextRun> runs = Ui::ButtonRuns(c.text);
        std::vector<std::pair<bool, std::string>> got;
        for (const Ui::TextRun& run : runs) {
            got.emplace_back(run.button, std::string(run.text));
        }
        EXPECT_EQ(got, c.runs) << c.what;
    }
}

/// A GUI frame of the started overlay for measuring (the overlay's lock held).
class CoopGuiFrame : public ::testing::Test {
protected:
    // When there is no device the skip leaves the lock empty and no frame begun. TearDown still
    // runs after a skip, which is why it tests the lock first.
    void SetUp() override {
        if (QmOverlayTest::StartedOverlay() == nullptr) {
            GTEST_SKIP() << "no Vulkan device";
        }
        // Taken before ImGui is touched and held through the whole test body. std::mutex is not
        // recursive, so a test on this fixture must not call anything that locks imgui_mutex
        // again.
        lock.emplace(QmOverlay::Detail::St().imgui_mutex);
        // NewFrame reads the display size and the time step, so both have to be set before it.
        ImGui::GetIO().DisplaySize = ImVec2{1280, 720};
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
    }
    void TearDown() override {
        if (lock) {
            // Closes the frame begun in SetUp while the lock is still held; releasing first would
            // let another thread into the open frame.
            ImGui::EndFrame();
        }
        lock.reset();
    }
    std::optional<std::unique_lock<std::mutex>> lock;
};

// Checks text shortening with real font widths: the result ends in three dots, stays within the
// width, and what comes before the dots is an unbroken start of the original.
TEST_F(CoopGuiFrame, FitCutsWholeCharactersAndKeepsWhatFits) {
    const float size = ImGui::GetFontSize();
    // The letters take two bytes each and the blank takes one, so a cut made by bytes alone could
    // land inside a letter.
    const std::string text = "\xD0\x9E\xD1\x85\xD0\xBE\xD1\x82\xD0\xBD\xD0\xB8\xD0\xBA \xD0\xB6\xD0\xB4\xD1\x91\xD1\x82";
    const float full = Ui::TextWidth(nullptr, size, text);
    EXPECT_EQ(Ui::Fit(text, full + 1.0f), text) << "a text that fits is unchanged";
    for (const float share : {0.3f, 0.5f, 0.8f}) {
        const std::string fitted = Ui::Fit(text, full * share);
        SCOPED_TRACE(share);
        // Fatal, because size() - 3 below would wrap around for a shorter string.
        ASSERT_GE(fitted.size(), 3u);
        EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
        EXPECT_LE(Ui::TextWidth(nullptr, size, fitted), full * share);
        EXPECT_EQ(Ui::ValidUtf8(fitted), fitted) << "no character is split";
        EXPECT_EQ(text.compare(0, fitted.size() - 3, fitted, 0, fitted.size() - 3), 0);
    }
    // The dots are the shortest result: they come back even when they are wider than the space
    // given, so a caller cannot rely on the limit at very small widths.
    EXPECT_EQ(Ui::Fit(text, 1.0f), "...") << "under the width of the dots";
}

// With a null draw list Glyphs and Cap return the width without drawing. Layout code can depend on
// that width only if it equals what the drawing call returns, so both are compared for the same
// input.
TEST_F(CoopGuiFrame, GlyphsMeasureAsTheyDrawAndCapsAreNeverNarrowerThanTall) {
    ImDrawList* list = ImGui::GetForegroundDrawList();
    struct Case {
        const char* text;
        bool caps;
    };
    const std::vector<Case> cases = {{"Cross", false}, {"L1", false}, {"L3+Square", false}, {"L1 R1", false},
                                     {"Ctrl+Shift", true}, {"Foo", false}, {"+", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const float measured = Ui::Keys::Glyphs(nullptr, c.text, c.caps, Ui::Vec2{10, 50}, 30.0f, 1.0f);
        // The foreground list keeps growing across the cases, so drawing is shown by growth from
        // this count and not by the list being non-empty.
        const int before = list->VtxBuffer.Size;
        const float drawn = Ui::Keys::Glyphs(list, c.text, c.caps, Ui::Vec2{10, 50}, 30.0f, 1.0f);
        EXPECT_FLOAT_EQ(measured, drawn);
        // The empty text is left out because it has nothing to draw; only its measured and drawn
        // widths must agree.
        if (c.text[0] != '\0') {
            EXPECT_GT(list->VtxBuffer.Size, before) << "drawn";
        }
    }
    for (const float size : {8.0f, 20.0f, 64.0f}) {
        EXPECT_GE(Ui::Keys::Cap(nullptr, "A", Ui::Vec2{}, size, 1.0f), size);
        EXPECT_GE(Ui::Keys::Cap(nullptr, "", Ui::Vec2{}, size, 1.0f), size);
    }
    // A listed button without its picture is a cap of its first two letters;
    // "L1" keeps both; a name not in the table is a cap of the whole name.
    EXPECT_FLOAT_EQ(Ui::Keys::Glyphs(nullptr, "Cross", false, {}, 30, 1),
                    Ui::Keys::Cap(nullptr, "Cr", {}, 30, 1));
    EXPECT_FLOAT_EQ(Ui::Keys::Glyphs(nullptr, "L1", false, {}, 30, 1), Ui::Keys::Cap(nullptr, "L1", {}, 30, 1));
    // With caps set the name is not shortened to two letters: "Cross" is a cap of the full word,
    // where the same call without caps gives "Cr".
    EXPECT_FLOAT_EQ(Ui::Keys::Glyphs(nullptr, "Cross", true, {}, 30, 1), Ui::Keys::Cap(nullptr, "Cross", {}, 30, 1));
    EXPECT_FLOAT_EQ(Ui::Keys::Glyphs(nullptr, "Foobar", false, {}, 30, 1),
                    Ui::Keys::Cap(nullptr, "Foobar", {}, 30, 1));
    // Two glyphs apart by a blank are 0.12 x size apart.
    EXPECT_FLOAT_EQ(Ui::Keys::Glyphs(nullptr, "L1 R1", false, {}, 30, 1),
                    Ui::Keys::Cap(nullptr, "L1", {}, 30, 1) + Ui::Keys::Cap(nullptr, "R1", {}, 30, 1) + 0.12f * 30);
}

// The glyph set with QM_ICONS_SET=auto (the set is read once per process:
// these cases run in a process of their own, overlay_glyph_set_tests).
class CoopGlyphSets : public CoopGuiFrame {
protected:
    // The variable is tested before the base SetUp, so a skipped run never takes the lock or
    // begins a frame, and the base TearDown then has nothing to undo.
    void SetUp() override {
        const char* set = std::getenv("QM_ICONS_SET");
        if (set == nullptr || std::string(set) != "auto") {
            GTEST_SKIP() << "runs with QM_ICONS_SET=auto";
        }
        CoopGuiFrame::SetUp();
    }
    /// The width of what Guide drew for one hint.
    static float GuideWidth(const Ui::Keys::Hint& hint) {
        ImDrawList* list = ImGui::GetForegroundDrawList();
        // Guide appends to a shared list, so only vertices from this index on belong to the hint.
        // The extremes start inverted at 1e9 and -1e9; if nothing is added, right stays below left
        // and the result is 0.
        const int before = list->VtxBuffer.Size;
        Ui::Keys::Guide(list, std::span<const Ui::Keys::Hint>(&hint, 1), 100.0f, 1100.0f, 600.0f);
        float left = 1e9f, right = -1e9f;
        for (int i = before; i < list->VtxBuffer.Size; ++i) {
            left = std::min(left, list->VtxBuffer[i].pos.x);
            right = std::max(right, list->VtxBuffer[i].pos.x);
        }
        return right > left ? right - left : 0.0f;
    }
};

// Pads SDL knows by their USB ids: Xbox pads give the Xbox set, Nintendo
// pads the Switch set, a PlayStation pad the PlayStation set; a key press
// gives the keyboard's, whose key guide then shows the hints' key caps.
TEST_F(CoopGlyphSets, RealPadTypesPickTheSetAndTheKeyboardsGuideShowsKeyCaps) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    struct Case {
        const char* what;
        Uint16 vendor;
        Uint16 product;
        SDL_GameControllerType type;
        int shown;
        char set;
    };
    // The expected numbers pair with the set letters: 0 with p, 1 with x and 3 with s, while 2 is
    // the keyboard's k. The PlayStation row has to stay last, because the guide checks after the
    // loop start from the set it leaves behind.
    const std::vector<Case> cases = {
        {"Xbox One S", 0x045E, 0x02EA, SDL_CONTROLLER_TYPE_XBOXONE, 1, 'x'},
        {"Xbox 360", 0x045E, 0x028E, SDL_CONTROLLER_TYPE_XBOX360, 1, 'x'},
        {"Switch Pro", 0x057E, 0x2009, SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, 3, 's'},
        {"Joy-Con (L)", 0x057E, 0x2006, SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, 3, 's'},
        {"DualShock 4", 0x054C, 0x09CC, SDL_CONTROLLER_TYPE_PS4, 0, 'p'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the set back to the keyboard before each pad. Without it the second Xbox row would
        // pass on the value left by the first, even if its own press changed nothing.
        QmRevuzadaUi::HandleEvent(CoopGlyphKey(SDLK_LSHIFT, true), false);
        ASSERT_EQ(QmRevuzada::QmPrompts::Shown(), 2);
        // A virtual joystick stands in for the hardware: SDL works out the controller type from
        // the vendor and product ids given here, which the type check below confirms.
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.vendor_id = c.vendor;
        desc.product_id = c.product;
        desc.name = c.what;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(index, 0) << SDL_GetError();
        SDL_GameController* pad = SDL_GameControllerOpen(index);
        ASSERT_NE(pad, nullptr) << SDL_GetError();
        EXPECT_EQ(SDL_GameControllerGetType(pad), c.type) << "SDL's own type of the pad";
        SDL_Event press{};
        press.type = SDL_CONTROLLERBUTTONDOWN;
        press.cbutton.button = SDL_CONTROLLER_BUTTON_A;
        // The event carries the joystick's instance id, not the device index returned by the
        // attach call.
        press.cbutton.which = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
        QmRevuzadaUi::HandleEvent(press, false);
        EXPECT_EQ(QmRevuzada::QmPrompts::Shown(), c.shown);
        EXPECT_EQ(Ui::Keys::GlyphSet(), c.set);
        // The pad is closed before its device is detached, and both happen in each round so that
        // the next row attaches to a clean list.
        SDL_GameControllerClose(pad);
        SDL_JoystickDetachVirtual(index);
    }

    // The pad's set draws the pad text ("Cross": a cap of its first two
    // letters); the keyboard's draws the keyboard text as key caps, and a
    // hint without one keeps its pad text.
    const Ui::Keys::Hint both{"Cross", "Enter", nullptr};
    const Ui::Keys::Hint pad_only{"Cross", nullptr, nullptr};
    // Has to match the glyph size Guide itself draws with, since the widths measured at this size
    // are compared with what Guide put on the list.
    const float size = 1.45f * ImGui::GetFontSize();
    const float pad_width = Ui::Keys::Glyphs(nullptr, "Cross", false, {}, size, 1.0f);
    const float key_width = Ui::Keys::Glyphs(nullptr, "Enter", true, {}, size, 1.0f);
    // Both widths are checked below to within 2, so they must differ by more than 4; otherwise one
    // drawn width could satisfy both checks.
    ASSERT_GT(key_width, pad_width + 4.0f);
    EXPECT_NEAR(GuideWidth(both), pad_width, 2.0f) << "after a PlayStation pad";
    QmRevuzadaUi::HandleEvent(CoopGlyphKey(SDLK_LSHIFT, true), false);
    EXPECT_EQ(Ui::Keys::GlyphSet(), 'k');
    EXPECT_NEAR(GuideWidth(both), key_width, 2.0f) << "key caps after a key press";
    EXPECT_NEAR(GuideWidth(pad_only), pad_width, 2.0f) << "no keyboard text: the pad text";
    QmRevuzadaUi::HandleEvent(CoopGlyphKey(SDLK_LSHIFT, false), false);
}

// ---- Through the port overlay ----

SDL_Event CoopKey(SDL_Keycode key, bool down, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.sym = key;
    // Marks the event as coming from a held key. The shortcuts act on the first press only, so
    // most tests below send the same key again with this set.
    event.key.repeat = repeat ? 1 : 0;
    return event;
}

// Counts the aim pings queued since the last call. Taking the commands empties the queue, so two
// calls in a row give the count and then 0, and commands of other kinds are dropped uncounted.
int AimPings() {
    int n = 0;
    for (const Quillmoor::CoopCommand& command : Quillmoor::TakeCoopCommands()) {
        n += command.kind == Quillmoor::CoopCommand::Kind::AimPing ? 1 : 0;
    }
    return n;
}

// Draws the co-op HUD into an offscreen picture and reads pixels back. The views and settings are
// shared by the whole process, so each test starts from quiet ones and TearDown clears what the
// tests set.
class CoopHud : public ::testing::Test {
protected:
    void SetUp() override {
        Vulkan::Instance* instance = QmOverlayTest::StartedOverlay();
        if (instance == nullptr) {
            GTEST_SKIP() << "no Vulkan device";
        }
        target.emplace(*instance);
        QmCoopSettings::Get().free_camera = true;
        // Throws away commands left by earlier tests, so that ping counts start at zero.
        Quillmoor::TakeCoopCommands();
    }
    void TearDown() override {
        // The camera can only be flipped here, so it is flipped only when on; an unconditional
        // call would switch it on for the next test.
        if (Coop::FreeCameraOn()) {
            Quillmoor::ToggleFreeCamera();
        }
        QmCoopSettings::Get().free_camera = false;
        Coop::SetCutsceneVote(std::nullopt);
        Coop::SetInvasionView({});
        Coop::SetTeamLoadView({});
        Coop::SetTeamTravel(std::nullopt);
        QmOverlay::SetMenuOpen(false);
        // The target is missing after a skip. The frames are drawn after the views are cleared and
        // before the target goes, so the overlay has run with the empty views once the test ends.
        if (target) {
            Frame();
            Frame();
        }
        target.reset();
    }
    Picture Frame() { return target->Frame(); }
    std::optional<QmOverlayTest::OffscreenTarget> target;
};

TEST_F(CoopHud, FreeCameraBannerSkipVoteAndInvasionDrawWhereTheyBelong) {
    // The baseline for the pixel checks below: with no co-op state set not one pixel is drawn, so
    // whatever appears later comes from the view just set.
    EXPECT_EQ(Frame().Drawn(0, 0, kWidth - 1, kHeight - 1), 0u) << "nothing co-op to show";

    EXPECT_TRUE(QmOverlay::HandleEvent(CoopKey(SDLK_F7, true))) << "F7 acts and is taken";
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_F7, false)));
    EXPECT_TRUE(Coop::FreeCameraOn());
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_F7, true, true))) << "a repeat passes on";
    EXPECT_TRUE(Coop::FreeCameraOn()) << "and never acts";
    Frame();
    // The frame before this one lets the overlay take in the new state; the picture is taken from
    // the second. The text starts at 0.88 x 720 = 633.6, inside the band from 630 to 660.
    const Picture banner = Frame();
    // "Free camera" at 0.88 of the height, centred.
    EXPECT_GT(banner.Drawn(kWidth / 2 - 80, 630, kWidth / 2 + 80, 660), 60u) << "the banner";
    EXPECT_EQ(banner.Drawn(0, 0, kWidth - 1, 600), 0u) << "nothing above it";

    // With the port menu open nothing co-op is drawn.
    QmOverlay::SetMenuOpen(true);
    Frame();
    const Picture menu = Frame();
    EXPECT_EQ(menu.Drawn(kWidth / 2 - 80, 630, kWidth / 2 + 80, 660), 0u) << "no banner under the menu";
    QmOverlay::SetMenuOpen(false);
    // The menu hid the banner but left the camera on, so this press turns it off.
    EXPECT_TRUE(QmOverlay::HandleEvent(CoopKey(SDLK_F7, true)));
    EXPECT_FALSE(Coop::FreeCameraOn());

    Coop::SetCutsceneVote(Coop::CutsceneVoteState{.want = 1, .watching = 3});
    Frame();
    const Picture vote = Frame();
    // "1 of 3 want to skip" at 0.86 of the 16:9 box (619), the key guide under it.
    EXPECT_GT(vote.Drawn(kWidth / 2 - 90, 615, kWidth / 2 + 90, 640), 40u) << "the vote";
    EXPECT_GT(vote.Drawn(kWidth / 2 - 120, 645, kWidth / 2 + 120, 690), 40u) << "its key guide";
    Coop::SetCutsceneVote(std::nullopt);

    Coop::SetInvasionView(Coop::InvasionView{.kind = 2, .first = 2, .second = 5});
    Frame();
    const Picture invading = Frame();
    // "Invading in 5" at 0.16 of the height (115), in the invasion red.
    const std::size_t red = invading.Count(kWidth / 2 - 120, 112, kWidth / 2 + 120, 150,
                                           [](Pixel p) { return p.r > 120 && p.g < 80 && p.b < 80; });
    EXPECT_GT(red, 60u) << "the notice in red";
    EXPECT_EQ(invading.Drawn(0, 200, kWidth - 1, kHeight - 1), 0u);
}

TEST_F(CoopHud, JoiningCoverDrawsAtMostFiveCardsAndHandsTheGameNothing) {
    std::vector<Coop::TeamLoadRow> rows;
    // Seven rows go past the limit of five cards. Row 0 has a different stage and row 1 an empty
    // name, so those forms are drawn as well.
    for (int i = 0; i < 7; ++i) {
        rows.push_back({.name = i == 1 ? std::string() : "Hunter " + std::to_string(i), .done = 50, .total = 100,
                        .stage = i == 0 ? 3u : 1u});
    }
    Coop::SetTeamLoadView(rows);
    Frame();
    const Picture cover = Frame();
    EXPECT_TRUE(QmRevuzadaUi::LoadingCover());
    EXPECT_TRUE(QmRevuzadaUi::HoldsGame());
    EXPECT_TRUE(QmOverlay::CapturesInput()) << "the runtime pad hands the game a neutral pad";
    // The cover holds the game back without taking key events itself, so holding the game and
    // taking events are separate answers.
    EXPECT_FALSE(QmRevuzadaUi::TakesEvents());
    // The cards from 0.30 to 0.72 of the height: count the card columns of the
    // fill colour (20, 17, 14) along a row inside them.
    const std::uint32_t y = static_cast<std::uint32_t>(0.36 * kHeight);
    // Counts the changes from another colour to the fill, so neighbouring cards need a gap between
    // them. The row is 0.36 x 720 = 259, inside the cards' 216 to 518. It must cross them where
    // nothing interrupts the fill, or one card would count twice.
    int cards = 0;
    bool inside = false;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
        const Pixel p = cover.At(x, y);
        const bool fill = p.r == 20 && p.g == 17 && p.b == 14;
        cards += fill && !inside ? 1 : 0;
        inside = fill;
    }
    EXPECT_EQ(cards, 5);
    const Pixel background = cover.At(5, 5);
    EXPECT_EQ(background.r, 6u);
    EXPECT_EQ(background.g, 5u);
    EXPECT_EQ(background.b, 4u);
    Coop::SetTeamLoadView({});
    Frame();
    EXPECT_FALSE(QmRevuzadaUi::LoadingCover());
    EXPECT_FALSE(QmOverlay::CapturesInput());
}

TEST_F(CoopHud, DuelBannerFadesInAndIsGoneAfterItsTime) {
    struct Case {
        const char* what;
        std::uint8_t kind;
        std::int32_t team;
        bool drawn;
    };
    static std::uint32_t serial = 0;
    const std::vector<Case> cases = {{"kind 1: victory", 1, 0, true},
                                     {"kind 3 team 0: nothing", 3, 0, false},
                                     {"kind 3 team 2", 3, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Coop::RaiseDuelBanner(c.kind, static_cast<std::uint32_t>(c.team));
        ++serial;
        // The poll notices the serial and starts the banner at the GUI time;
        // the banner's start is then moved back by the age under test (the
        // GUI time itself may still be below it early in the process).
        Frame();
        // A reference to the live state, so moving shown_at changes the age of the banner on the
        // next frame without waiting for real time to pass.
        QmRevuzadaUi::State::DuelBannerState& banner = QmRevuzadaUi::State::DuelBanner();
        ASSERT_EQ(banner.kind, c.kind);
        const double now = QmRevuzadaUi::State::GuiTime();
        banner.shown_at = now - 0.5;
        // The centre is 0.255 x 720 = 183.6 and the height 0.085 x 720 = 61.2, so the banner
        // covers about 153 to 214, inside the rows 150 to 220 counted below.
        const Picture half = Frame();
        // Vertical centre at 0.255 of the height (184), 8.5 % of 720 high.
        const std::size_t opaque = half.Count(0, 150, kWidth - 1, 220, [](Pixel p) { return p.r > 150; });
        if (c.drawn) {
            EXPECT_GT(opaque, 200u) << "opaque at 0.5 s";
            EXPECT_EQ(half.Drawn(0, 0, kWidth - 1, 120), 0u) << "nothing far above its centre";
        } else {
            EXPECT_EQ(half.Drawn(0, 0, kWidth - 1, kHeight - 1), 0u);
        }
        banner.shown_at = now - 4.5;
        EXPECT_EQ(Frame().Drawn(0, 0, kWidth - 1, kHeight - 1), 0u) << "gone at 4.5 s";
    }
}

TEST_F(CoopHud, TripQuestionIgnoresItsFirstFrameAndEscapeRefuses) {
    // A member's call shows first; the team's own question then replaces it
    // while the overlay already takes the keys.
    Coop::SetTeamTravel(Coop::TeamTravelQuestion{.kind = 2, .lamp = 2102962, .member = "p2"});
    Frame();
    EXPECT_TRUE(QmRevuzadaUi::TakesEvents());
    EXPECT_TRUE(QmRevuzadaUi::HoldsGame());
    Frame();
    // A key pressed in the frame in which the question is first shown is ignored.
    EXPECT_TRUE(QmOverlay::HandleEvent(CoopKey(SDLK_ESCAPE, true))) << "taken while the question is up";
    // The Escape press was sent before the question is swapped in, so the frame that first shows
    // the new question is the one that meets the key.
    Coop::SetTeamTravel(Coop::TeamTravelQuestion{.kind = 1, .lamp = 2102962, .asker = "p1"});
    const Picture first = Frame();
    EXPECT_TRUE(QmOverlay::HandleEvent(CoopKey(SDLK_ESCAPE, false)));
    EXPECT_GT(first.Drawn(kWidth / 2 - 300, kHeight / 2 - 100, kWidth / 2 + 300, kHeight / 2 + 100), 1000u);
    // One more frame shows that the early press is dropped and not merely kept for later.
    Frame();
    EXPECT_FALSE(Coop::LastTeamTravelAnswer().has_value()) << "the first frame's Escape did nothing";
    EXPECT_TRUE(QmRevuzadaUi::TakesEvents());
    EXPECT_TRUE(QmOverlay::HandleEvent(CoopKey(SDLK_ESCAPE, true)));
    // The answer is given while the frame is drawn, so it is read only after this one.
    Frame();
    QmOverlay::HandleEvent(CoopKey(SDLK_ESCAPE, false));
    // Fatal, because the next line reads the value inside the optional.
    ASSERT_TRUE(Coop::LastTeamTravelAnswer().has_value());
    EXPECT_FALSE(*Coop::LastTeamTravelAnswer()) << "Escape refuses though the focus is on travel";
    Frame();
    EXPECT_FALSE(QmRevuzadaUi::TakesEvents()) << "the answered question is gone";
}

// Compares the shortcuts by what they return: true means the overlay keeps the key, false that the
// game gets it too. The ping key acts and still returns false, while F2 and M return true when
// they act.
TEST_F(CoopHud, PingKeyActsAndReachesTheGameRepeatsAndPromptsNeverAct) {
    QmCoopSettings::Get().team_pings = true;
    QmCoopSettings::Get().ping_key = 0; // "T"
    Frame();
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_t, true))) << "the ping key still reaches the game";
    EXPECT_EQ(AimPings(), 1);
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_t, true, true)));
    EXPECT_EQ(AimPings(), 0) << "a repeat never pings";
    QmOverlay::HandleEvent(CoopKey(SDLK_t, false));
    QmCoopSettings::Get().ping_key = 11; // "CapsLock"; an index beyond 11 is clamped to it
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_CAPSLOCK, true)));
    EXPECT_EQ(AimPings(), 1);
    // An index of 40 is past the end and is brought down to 11, so CapsLock still pings.
    QmCoopSettings::Get().ping_key = 40;
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_CAPSLOCK, true)));
    EXPECT_EQ(AimPings(), 1);
    QmCoopSettings::Get().ping_key = 0;
    QmCoopSettings::Get().team_pings = false;
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_t, true)));
    EXPECT_EQ(AimPings(), 0) << "with pings off T is an ordinary game key";
    QmCoopSettings::Get().team_pings = true;
    // M without a map is a game key.
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_m, true)));
    // F2 with a lobby (here its notice form) opens the team screen and is
    // taken; its repeat does nothing and passes on.
    ASSERT_FALSE(Quillmoor::Coop::TeamMenuOpen());
    EXPECT_TRUE(QmOverlay::HandleEvent(CoopKey(SDLK_F2, true)));
    EXPECT_TRUE(Quillmoor::Coop::TeamMenuOpen()) << "the team menu is open";
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_F2, true, true)));
    EXPECT_TRUE(Quillmoor::Coop::TeamMenuOpen()) << "the repeat did not close it again";
    qmcoop_team_menu(0);

    // M once the map view (read in every 120th closed frame) says a map is there.
    Quillmoor::MapScreenView map;
    map.open = true;
    map.map = 0x01020304;
    Quillmoor::SetMapScreen(map);
    // The closed map is looked at once in 120 calls, so 120 calls in a row contain one look
    // wherever the counter stood. With fewer, the result would depend on the tests that ran
    // before.
    for (int i = 0; i < 120; ++i) {
        QmOverlay::Visible();
    }
    EXPECT_TRUE(QmOverlay::HandleEvent(CoopKey(SDLK_m, true))) << "M opens the map screen";
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_m, true, true))) << "its repeat passes on";
    // Sent straight to the co-op layer, because its second argument, which says that the text box
    // is up, is not part of the port overlay's call.
    EXPECT_FALSE(QmRevuzadaUi::HandleEvent(CoopKey(SDLK_m, true), true)) << "not while the text box is up";
    qmcoop_map_menu(0);
    Quillmoor::SetMapScreen(std::nullopt);
    // The same full round again, so that the overlay notices the map is gone and M goes back to
    // the game.
    for (int i = 0; i < 120; ++i) {
        QmOverlay::Visible();
    }
    EXPECT_FALSE(QmOverlay::HandleEvent(CoopKey(SDLK_m, true)));

    // The glyph set follows the last device: a key press gives the keyboard's,
    // a pad of an unknown type the PlayStation's.
    SDL_Event pad{};
    pad.type = SDL_CONTROLLERBUTTONDOWN;
    pad.cbutton.button = SDL_CONTROLLER_BUTTON_A;
    // An instance id that belongs to no opened pad, so no type can be found for it and the set
    // falls back to 0.
    pad.cbutton.which = 12345;
    QmOverlay::HandleEvent(pad);
    EXPECT_EQ(QmRevuzada::QmPrompts::Shown(), 0);
    QmOverlay::HandleEvent(CoopKey(SDLK_LSHIFT, true));
    EXPECT_EQ(QmRevuzada::QmPrompts::Shown(), 2);
    QmOverlay::HandleEvent(CoopKey(SDLK_LSHIFT, false));
}

// An open team screen caps the scale at the width divided by 1680: 1280 / 1680 is about 0.762,
// which replaces 1.333 but leaves 0.75 alone, so the cap only ever lowers the scale.
TEST(CoopScale, TeamScreenLimitsTheScaleToTheWidth) {
    EXPECT_FLOAT_EQ(QmRevuzadaUi::Scale(1440.0f / 1080.0f, 1280.0f), 1440.0f / 1080.0f) << "closed";
    QmRevuzadaUi::State::Team().open = true; // as the poll sets it for an open team screen
    EXPECT_FLOAT_EQ(QmRevuzadaUi::Scale(1440.0f / 1080.0f, 1280.0f), 1280.0f / 1680.0f);
    EXPECT_FLOAT_EQ(QmRevuzadaUi::Scale(0.75f, 1280.0f), 0.75f);
    // The flag is shared by the process and must be cleared for later tests. The checks above are
    // not fatal, so this line is reached even when one of them fails.
    QmRevuzadaUi::State::Team().open = false;
}

TEST(CoopMapReads, ClosedMapViewIsReadEvery120thFrame) {
    if (QmOverlayTest::StartedOverlay() == nullptr) {
        GTEST_SKIP() << "no Vulkan device";
    }
    // Both counters run on through the process, so the test works with differences and not with
    // their absolute values.
    const int reads = QmRevuzadaUi::State::Map().view_reads;
    const int shut = QmRevuzadaUi::State::Map().shut_reads;
    for (int i = 0; i < 240; ++i) {
        QmRevuzadaUi::Visible();
    }
    // Counts the multiples of 120 passed on the way from shut to shut + 240. From 50 that is 290 /
    // 120 - 50 / 120 = 2 - 0, and from 120 it is 3 - 1, so any start gives 2.
    const int expected = (shut + 240) / 120 - shut / 120;
    EXPECT_EQ(QmRevuzadaUi::State::Map().view_reads - reads, expected);
    EXPECT_EQ(expected, 2);
}

} // namespace coop_overlay_test
} // namespace
