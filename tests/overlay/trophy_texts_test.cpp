// Trophy texts, the trophy test hook and the fonts for Chinese, Japanese and
// Korean texts. The switches are read once per process, so each setting runs
// in a child of its own.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "overlay/overlay_device.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {
namespace trophy_texts_test {

namespace fs = std::filesystem;

// Runs in the child, with the table below and the hook set to "3,7" at 0 s.
TEST(TrophyChild, DISABLED_TableHookAndFonts) {
    // The DISABLED_ prefix keeps this out of ordinary runs; it needs the environment that the
    // parent test sets up and passes only there.
    ASSERT_NE(QmOverlayTest::StartedOverlay(), nullptr);
    const QmOverlay::Detail::TrophyTable& table = QmOverlay::Detail::TrophyTexts();
    // The line ends in CR LF in the file, so a plain "ja" also shows that the CR is dropped. The
    // later empty heading must not replace "Earned!".
    EXPECT_EQ(table.language, "ja");
    EXPECT_EQ(table.heading, "Earned!");
    // Of the seven trophy lines, those for 7, 10 and 0 remain. The ones with three or five fields,
    // with "x9" and with no id are left out.
    ASSERT_EQ(table.entries.size(), 3u);
    struct Case {
        int id;
        char grade;
        const char* name;
        const char* description;
    };
    // The grade is one small letter: "Gold" becomes 'g', and the empty grade of trophy 10 becomes
    // 'b'. Id 0 is a valid id.
    const Case cases[] = {
        {7, 'g', "Seven", "The seventh"},
        {10, 'b', "Ten", "D"},
        {0, 's', "Zero \xe3\x83\x88", "x"},
    };
    for (const Case& c : cases) {
        const auto found = table.entries.find(c.id);
        ASSERT_NE(found, table.entries.end()) << c.id;
        EXPECT_EQ(found->second.grade, c.grade) << c.id;
        EXPECT_EQ(found->second.name, c.name) << c.id;
        EXPECT_EQ(found->second.description, c.description) << c.id;
    }

    // The hook fires from Visible(), not at start-up: nothing is queued before the first call,
    // then 3 and 7 are, although the table has no entry for 3.
    EXPECT_EQ(QmOverlay::QueuedTrophies(), 0u);
    EXPECT_TRUE(QmOverlay::Visible()) << "the hook's notes show";
    EXPECT_EQ(QmOverlay::QueuedTrophies(), 2u);
    QmOverlay::Visible();
    EXPECT_EQ(QmOverlay::QueuedTrophies(), 2u) << "the hook fires once";
    // With QM_TROPHY_POPUPS at 0 these calls queue nothing, while the hook's own two notes stay.
    QmOverlay::TrophyUnlocked(5);
    QmOverlay::TrophyUnlocked(-1);
    EXPECT_EQ(QmOverlay::QueuedTrophies(), 2u) << "pop-ups are off for unlocked trophies";

    std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
    // The atlas keeps one config entry for each font added to it, merged ones included. The parent
    // finds the count in this line of output.
    const int fonts = ImGui::GetIO().Fonts->ConfigData.Size;
    std::printf("font inputs: %d\n", fonts);
}

TEST(TrophyTexts, TableLinesHookAndFontsFolder) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    QmTest::TempDir dir;
    // Good and bad lines are mixed, with two line endings, so that a bad line is seen to be
    // skipped without ending the reading.
    QmTest::WriteFile(dir / "trophies.txt",
                      "lang\tja\r\n"
                      "heading\tEarned!\n"
                      "heading\t\n"
                      "7\tGold\tSeven\tThe seventh\n"
                      "8\tb\tonly three fields\n"
                      "x9\tb\tNot an id\tx\n"
                      "\tb\tNo id\tx\n"
                      "10\t\tTen\tD\r\n"
                      "0\ts\tZero \xe3\x83\x88\tx\n"
                      "11\tb\tfive\tfields\tx\n");
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", dir / "fonts" / "a.ttf");
    // Has a font's extension but no font in it, so it must not add to the count; with a.ttf alone,
    // 2 becomes 3.
    QmTest::WriteFile(dir / "fonts" / "b.ttf", "not a font");
    QmTest::WriteFile(dir / "fonts" / "notes.txt", "not a font either");
    struct Case {
        const char* what;
        fs::path fonts;
        bool no_font_line;
        const char* inputs;
    };
    const Case cases[] = {
        // The atlas holds the main font and the co-op overlay's serif font.
        {"an empty fonts folder", dir / "empty", true, "font inputs: 2\n"},
        {"a folder with one font", dir / "fonts", false, "font inputs: 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_TROPHY_TEXT", (dir / "trophies.txt").string()},
                           {"QM_TROPHY_TEST", "3,7"},
                           {"QM_TROPHY_TEST_AT", "0"},
                           {"QM_TROPHY_POPUPS", "0"},
                           {"QM_FONTS_DIR", c.fonts.string()}};
        // Keeps a language set in the caller's environment from reaching the child.
        options.unset_env = {"QM_UI_LANGUAGE"};
        const auto result = QmTest::RunProcess(
            {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
             "--gtest_filter=TrophyChild.DISABLED_TableHookAndFonts"},
            options);
        EXPECT_EQ(result.exit_code, 0) << Vulkan::DeviceTest::ChildOutput(result.out);
        // An exit code of 0 is not enough, since a filter that matches no test also gives 0.
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos)
            << Vulkan::DeviceTest::ChildOutput(result.out);
        const bool line =
            result.out.find("Overlay: no font for \"ja\" texts found, the main font stays\n") !=
            std::string::npos;
        EXPECT_EQ(line, c.no_font_line) << result.out;
        EXPECT_NE(result.out.find(c.inputs), std::string::npos) << result.out;
    }
}

} // namespace trophy_texts_test
} // namespace

namespace {
namespace trophy_chime_test {

// Runs in the child: two chimes on the audio driver the environment names.
TEST(TrophyChimeChild, DISABLED_TwoChimes) {
    // The first chime has to open the device and the second must find the matter settled, whether
    // it opened or failed.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    QmOverlay::Detail::PlayTrophySound();
    QmOverlay::Detail::PlayTrophySound();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

TEST(TrophyChime, OpensOnceOrSaysOnceThatItCannot) {
    QmTest::TempDir dir;
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        const char* line;
    };
    // The "disk" driver writes its sound to a file, and the file's folders do not exist, so
    // opening fails. That line is matched only up to the bracket, as the reason after it is SDL's.
    const Case cases[] = {
        {"a device that opens", {{"SDL_AUDIODRIVER", "dummy"}}, "Overlay: trophy sound ready (dummy)\n"},
        {"a device that cannot open",
         {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (dir / "no" / "such" / "file").string()}},
         "Overlay: trophy sound unavailable ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QmTest::ProcessOptions options;
        options.set_env = c.env;
        // A value of 0 inherited from the caller would silence the child and hide both lines.
        options.unset_env = {"QM_TROPHY_SOUND"};
        const auto result = QmTest::RunProcess(
            {std::filesystem::read_symlink("/proc/self/exe").string(),
             "--gtest_also_run_disabled_tests", "--gtest_filter=TrophyChimeChild.DISABLED_TwoChimes"},
            options);
        EXPECT_EQ(result.exit_code, 0) << Vulkan::DeviceTest::ChildOutput(result.out);
        const std::size_t first = result.out.find(c.line);
        EXPECT_NE(first, std::string::npos) << result.out;
        // Searches on from just behind the first match, so a second chime that reported again
        // would be found.
        EXPECT_EQ(result.out.find("Overlay: trophy sound", first + 1), std::string::npos)
            << "one line for two chimes: " << result.out;
    }
    // Switched off, nothing opens and nothing is said.
    QmTest::ProcessOptions off;
    // The same driver opens in the first case above, so the silence here comes from the switch
    // alone.
    off.set_env = {{"SDL_AUDIODRIVER", "dummy"}, {"QM_TROPHY_SOUND", "0"}};
    const auto quiet = QmTest::RunProcess(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=TrophyChimeChild.DISABLED_TwoChimes"},
        off);
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out.find("Overlay: trophy sound"), std::string::npos) << quiet.out;
}

} // namespace trophy_chime_test
} // namespace
