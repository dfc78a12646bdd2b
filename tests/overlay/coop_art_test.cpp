// The co-op overlay's menu art and its frame preparation: the geometry of
// the art's drawing calls, and, through the port overlay's frames on the
// installed driver, a game folder written by the art writer served through
// the co-op layer's game-file entry: the joining cover in the game's
// backdrop, the load lines, lazy loading, corrupt archives, the menu
// language's fonts, and a retired picture kept alive while frames that
// sampled it are in flight.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "game_art/writer/art_writer.h"
#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/map_names.h"
#include "gpu/ui/coop_overlay/menu_art.h"
#include "gpu/ui/overlay/coop_ui.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "gpu/ui/coop_art.h"
#include "overlay/drawn_images.h"
#include "overlay/offscreen_target.h"
#include "overlay/overlay_device.h"
#include "support/temp_dir.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {
namespace coop_art_test {

namespace Coop = Core::Quillmoor::Coop;
namespace St = QmRevuzadaUi::State;
using QmOverlayTest::kHeight;
using QmOverlayTest::kWidth;
using QmOverlayTest::Picture;
using QmOverlayTest::Pixel;

// ---- Geometry ----

TEST(MenuArtGeometry, CoverNineRuneAndKeyGuideTables) {
    const MenuArt::Box cover = MenuArt::CoverSource(1920, 1080, 1000, 1000);
    EXPECT_FLOAT_EQ(cover.min.x, 420.0f);
    EXPECT_FLOAT_EQ(cover.max.x, 1500.0f);
    EXPECT_FLOAT_EQ(cover.min.y, 0.0f);
    EXPECT_FLOAT_EQ(cover.max.y, 1080.0f) << "the full height";
    const MenuArt::Box tall = MenuArt::CoverSource(100, 400, 200, 200);
    EXPECT_FLOAT_EQ(tall.min.y, 150.0f) << "a taller texture is cropped vertically";
    EXPECT_FLOAT_EQ(tall.max.y, 250.0f);

    // A rectangle 20 pixels tall with a margin of 14: corners of 10 on screen,
    // the source margin unchanged.
    const auto nine = MenuArt::NineSlices({100, 50}, {300, 70}, 64, 48, 14, 14);
    EXPECT_FLOAT_EQ(nine[0].screen.max.x - nine[0].screen.min.x, 10.0f);
    EXPECT_FLOAT_EQ(nine[0].screen.max.y - nine[0].screen.min.y, 10.0f);
    EXPECT_FLOAT_EQ(nine[8].screen.min.x, 290.0f);
    EXPECT_FLOAT_EQ(nine[0].source.max.x, 14.0f);
    EXPECT_FLOAT_EQ(nine[4].source.min.y, 14.0f) << "the centre from (m, m)";
    EXPECT_FLOAT_EQ(nine[4].source.max.x, 50.0f) << "to (tw - m, th - m)";
    EXPECT_FLOAT_EQ(nine[4].screen.min.x, 110.0f);
    EXPECT_FLOAT_EQ(nine[1].screen.min.x, 110.0f) << "the top edge between the corners";
    EXPECT_FLOAT_EQ(nine[1].screen.max.x, 290.0f);

    struct RuneCase {
        int number;
        float left;
    };
    for (const RuneCase c : {RuneCase{5, 160}, RuneCase{0, 0}, RuneCase{13, 160}}) {
        const MenuArt::Box cell = MenuArt::RuneCell(c.number, 32);
        EXPECT_FLOAT_EQ(cell.min.x, c.left) << c.number;
        EXPECT_FLOAT_EQ(cell.max.x, c.left + 32) << c.number;
    }

    struct KeyCase {
        const char* name;
        int row;
    };
    for (const KeyCase c : {KeyCase{"KG_Cancel", 15}, KeyCase{"KG_RS", 34}, KeyCase{"KG_L_UDLR", 17},
                            KeyCase{"MENU_Common_00001", -1}, KeyCase{"MENU_Common_00002", -1},
                            KeyCase{"KG_Foo", -1}, KeyCase{"", -1}}) {
        EXPECT_EQ(MenuArt::KeyGuidePiece(c.name), c.row) << c.name;
    }
    EXPECT_EQ(MenuArt::Sources().size(), 35u);
}

// ---- A game folder of the writer's making ----

/// A BC7 texture of one colour (red and green even below 128, blue odd from 129).
ArtWriter::TpfTexture Solid(const char* name, int width, int height, std::uint8_t r, std::uint8_t g,
                            std::uint8_t b) {
    return ArtWriter::TiledTexture(name, 98, width, height, [&](int, int) { return ArtWriter::SolidBc7(r, g, b); });
}

/// The common menu archive: the backdrop's texture, the panel's, the HP-bar
/// art and one key-guide icon.
ArtWriter::Bytes CommonArchive() {
    return ArtWriter::Dcx(ArtWriter::Tpf({Solid("MENU_Common_00001", 1920, 1080, 40, 120, 201),
                                          Solid("MENU_Common_00002", 256, 1024, 90, 60, 31),
                                          Solid("MENU_Common_00091", 1024, 512, 150, 20, 20),
                                          Solid("KG_Cancel", 32, 32, 200 & ~1, 200 & ~1, 201)}));
}

void WriteGameFile(const std::filesystem::path& folder, const std::string& name, const ArtWriter::Bytes& bytes) {
    const std::filesystem::path path = folder / "dvdroot_ps4" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class CoopArt : public ::testing::Test {
protected:
    void SetUp() override {
        Vulkan::Instance* instance = QmOverlayTest::StartedOverlay();
        if (instance == nullptr) {
            GTEST_SKIP() << "no Vulkan device";
        }
        target.emplace(*instance);
        Forget();
    }
    void TearDown() override {
        Coop::SetTeamLoadView({});
        Coop::game_folder.clear();
        QmCoopSettings::Get().language = QmCoopSettings::English;
        if (target) {
            Frame();
        }
        target.reset();
        Forget();
    }
    static void Forget() {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        StartOver();
    }
    /// Every picture retired and every art line forgotten, as at a start.
    static void StartOver() {
        St::ForgetArt(true);
        St::ForgetSaidArtLines();
    }
    static void Cover() {
        Coop::SetTeamLoadView({{.name = "Alice", .done = 50, .total = 100, .stage = 3},
                               {.name = "Bob", .done = 10, .total = 100, .stage = 1}});
    }
    /// Frames until the cover is drawn, with what they printed.
    Picture CoverFrames(std::string& printed) {
        testing::internal::CaptureStdout();
        Frame();
        const Picture picture = Frame();
        printed = testing::internal::GetCapturedStdout();
        return picture;
    }
    Picture Frame() { return target->Frame(); }
    std::optional<QmOverlayTest::OffscreenTarget> target;
};

bool Near(Pixel p, unsigned r, unsigned g, unsigned b) {
    auto close = [](unsigned a, unsigned e) { return a + 3 >= e && a <= e + 3; };
    return close(p.r, r) && close(p.g, g) && close(p.b, b);
}

TEST_F(CoopArt, JoiningCoverShowsTheBackdropFromTheGameFolderAndItsFallbackWithout) {
    // Without a game folder: nothing of the game's, the plain cover.
    Cover();
    std::string printed;
    const Picture plain = CoverFrames(printed);
    // One line says what the menus are drawn with: the program's own co-op
    // art, and plain shapes where the game's art would be.
    EXPECT_NE(printed.find("Overlay: the co-op menus are drawn with the program's own co-op art (cards, seals, "
                           "runes, dividers and icons), plain shapes for the rest (no piece of the game's menu art "
                           "was found) and the built-in fonts\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("the game's menu art is used"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Overlay: party icons use the program's own art (7 icons of 128x128)\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("HP bar"), std::string::npos) << "no game folder: the bar art is not tried";
    EXPECT_TRUE(Near(plain.At(5, 5), 6, 5, 4)) << "the plain background";
    EXPECT_EQ(plain.Count(300, 165, 500, 185, [](Pixel p) { return Near(p, 40, 120, 201); }), 0u);

    // Each load reports once and is never retried.
    Frame();
    EXPECT_TRUE(St::MenuArt().tried);

    StartOver();
    QmTest::TempDir game;
    WriteGameFile(game.path(), "menu/common.tpf.dcx", CommonArchive());
    Coop::game_folder = game.path().string();
    const Picture art = CoverFrames(printed);
    // The backdrop (1920 x 1080), the panel and the key-guide icon load; the
    // rectangles beyond the written textures do not.
    EXPECT_NE(printed.find("Overlay: the co-op menus are drawn with the program's own co-op art (cards, seals, "
                           "runes, dividers and icons), 3 of 35 pieces of the game's menu art and the built-in "
                           "fonts\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Overlay: party HP bars use the game's own art (656x48)\n"), std::string::npos)
        << printed;
    EXPECT_TRUE(MenuArt::Has(MenuArt::Panel));
    EXPECT_TRUE(MenuArt::Has(MenuArt::KeyGuidePiece("KG_Cancel")));
    EXPECT_TRUE(MenuArt::Has(MenuArt::Seal)) << "the co-op art's seal, which the game's archive lacks";
    EXPECT_FALSE(MenuArt::Has(MenuArt::RuneStrip));
    EXPECT_EQ(MenuArt::NativeSize(MenuArt::Backdrop).x, 1920.0f);
    EXPECT_EQ(MenuArt::NativeSize(MenuArt::Panel).y, 258.0f);
    // Between the vignette's bands and above the title: the backdrop's colour.
    EXPECT_EQ(art.Count(300, 165, 500, 185, [](Pixel p) { return Near(p, 40, 120, 201); }), 201u * 21u);
    EXPECT_FALSE(Near(art.At(5, 5), 6, 5, 4)) << "no plain background";
    EXPECT_LT(art.At(2, 2).b, 201u / 2) << "the corner darkened twice by the vignette";
    // The title's text coverage at 290u.
    EXPECT_GT(art.Count(kWidth / 2 - 100, 193, kWidth / 2 + 100, 222,
                        [](Pixel p) { return p.r > 180 && p.g > 170; }),
              100u);
    // Two cards 200 px wide (300u) centred with 24 px (36u) between them.
    const std::uint32_t y = 330;
    EXPECT_TRUE(Near(art.At(kWidth / 2, y), 40, 120, 201)) << "the gap's centre shows the backdrop";
    EXPECT_FALSE(Near(art.At(kWidth / 2 - 112, y), 40, 120, 201)) << "the first card covers it";
    EXPECT_TRUE(Near(art.At(kWidth / 2 - 200, 250), 40, 120, 201)) << "left of the co-op art's flourish";

    std::string again;
    CoverFrames(again);
    EXPECT_EQ(again.find("Overlay:"), std::string::npos) << again;
}

std::size_t Occurrences(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) {
        ++count;
    }
    return count;
}

/// Gold as the co-op art draws it before its grey recolouring.
bool Gold(Pixel p) {
    return p.r > 100 && p.r > p.b + 40 && p.g > p.b + 15;
}
bool BloodRed(Pixel p) {
    return p.r > 150 && p.g < 80 && p.b < 80;
}
/// The grey the co-op art's gold takes: light, with blue at least as strong as red.
bool LightGrey(Pixel p) {
    return p.r > 140 && p.b + 2 >= p.r && p.b <= p.r + 12;
}

// The art cover (the game's backdrop and panel in the game folder) dressed in
// the program's own co-op art: the draw list takes the card, both seals, the
// rows' runes and the flourish from the atlas's rectangles; on the screen the
// atlas's gold is grey while the marked seal keeps its blood-red ring. The
// lines say so once: after the overlay is ended and started again (as the
// presenter does) the art is loaded again without a word.
TEST_F(CoopArt, TheProgramsCoopArtDressesTheArtCoverGreyedAndItsLinesAreSaidOnce) {
    QmTest::TempDir game;
    WriteGameFile(game.path(), "menu/common.tpf.dcx", CommonArchive());
    Coop::game_folder = game.path().string();
    Coop::SetTeamLoadView({{.name = "Alice", .done = 100, .total = 100, .stage = 3},
                           {.name = "Bob", .done = 10, .total = 100, .stage = 1}});
    std::string printed;
    const Picture cover = CoverFrames(printed);
    const std::string art_line =
        "Overlay: the co-op menus are drawn with the program's own co-op art (cards, seals, runes, dividers and "
        "icons), 3 of 35 pieces of the game's menu art and the built-in fonts\n";
    const std::string icons_line = "Overlay: party icons use the program's own art (7 icons of 128x128)\n";
    EXPECT_EQ(Occurrences(printed, art_line), 1u) << printed;
    EXPECT_EQ(Occurrences(printed, icons_line), 1u) << printed;

    std::set<int> used;
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        const St::Picture& atlas = St::CoopArt().texture;
        ASSERT_TRUE(atlas) << "the atlas decoded and was uploaded";
        EXPECT_EQ(atlas.width, 2048);
        EXPECT_EQ(atlas.height, 2048);
        ASSERT_EQ(St::CoopArt().rects.size(), 14u);
        for (const QmOverlayTest::DrawnImage& image : QmOverlayTest::DrawnImages(ImGui::GetDrawData(), atlas.id)) {
            const float x0 = image.uv_min.x * 2048.0f, y0 = image.uv_min.y * 2048.0f;
            const float x1 = image.uv_max.x * 2048.0f, y1 = image.uv_max.y * 2048.0f;
            int found = -1;
            for (int k = 0; k < 14; ++k) {
                const auto& r = St::CoopArt().rects[static_cast<std::size_t>(k)];
                if (x0 >= static_cast<float>(r.x) - 0.05f && y0 >= static_cast<float>(r.y) - 0.05f &&
                    x1 <= static_cast<float>(r.x + r.width) + 0.05f && y1 <= static_cast<float>(r.y + r.height) + 0.05f) {
                    found = k;
                }
            }
            EXPECT_GE(found, 0) << "a quad of the atlas outside its rectangles: " << x0 << ", " << y0;
            used.insert(found);
        }
    }
    for (const int k : {6, 4, 5, 0, 1, 8}) {
        EXPECT_EQ(used.count(k), 1u) << "rectangle " << k << " drawn";
    }

    // The atlas holds gold where the screen shows grey.
    const auto atlas = QmCoopArt::Decode(QmCoopArt::Packed());
    ASSERT_TRUE(atlas);
    std::size_t gold = 0;
    const QmCoopArt::Rect& marked = atlas->rects[5];
    for (int y = marked.y; y < marked.y + marked.height; ++y) {
        for (int x = marked.x; x < marked.x + marked.width; ++x) {
            const std::uint32_t v = atlas->pixels[static_cast<std::size_t>(y) * 2048 + static_cast<std::size_t>(x)];
            gold += (v >> 24) > 200 && Gold({v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24}) ? 1 : 0;
        }
    }
    EXPECT_GT(gold, 1000u) << "the marked seal's rings are gold in the atlas";
    // The seals of the two cards (200 pixels wide, 24 apart), centred 383 down.
    auto seal = [&](std::uint32_t cx, bool (*match)(Pixel)) {
        return cover.Count(cx - 48, 383 - 48, cx + 48, 383 + 48, [&](Pixel p) { return match(p); });
    };
    EXPECT_EQ(seal(528, Gold), 0u) << "no gold on the marked seal";
    EXPECT_EQ(seal(752, Gold), 0u) << "no gold on the seal";
    EXPECT_GT(seal(528, BloodRed), 100u) << "the marked seal's ring stays blood red";
    EXPECT_EQ(seal(752, BloodRed), 0u);
    EXPECT_GT(seal(752, LightGrey), 100u) << "the seal's gold rings in grey";

    // Ended and started again: loaded again, not said again.
    QmOverlay::Shutdown();
    QmOverlay::Init(*QmOverlayTest::StartedOverlay(), QmOverlayTest::kTargetFormat, 3);
    std::string again;
    CoverFrames(again);
    EXPECT_EQ(again.find("Overlay: the co-op menus"), std::string::npos) << again;
    EXPECT_EQ(again.find("Overlay: party icons"), std::string::npos) << again;
    EXPECT_EQ(again.find("HP bar"), std::string::npos) << again;
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        ASSERT_TRUE(St::CoopArt().texture) << "loaded again into the new renderer";
        EXPECT_FALSE(QmOverlayTest::DrawnImages(ImGui::GetDrawData(), St::CoopArt().texture.id).empty());
        EXPECT_TRUE(St::Party().icons);
        StartOver();
    }
    CoverFrames(again);
    EXPECT_EQ(Occurrences(again, art_line), 1u) << "said again once forgotten: " << again;
}

TEST_F(CoopArt, NothingIsTriedWhileNoPanelCoverOrMenuShowsAndCorruptArchivesGiveNoPieces) {
    QmTest::TempDir game;
    Coop::game_folder = game.path().string();
    WriteGameFile(game.path(), "menu/common.tpf.dcx", CommonArchive());
    QmCoopSettings::Get().free_camera = true;
    Core::Quillmoor::ToggleFreeCamera();
    Frame();
    Frame();
    EXPECT_FALSE(St::Party().gauge_tried) << "the free-camera banner needs no party art";
    EXPECT_FALSE(St::MenuArt().tried);
    Core::Quillmoor::ToggleFreeCamera();
    QmCoopSettings::Get().free_camera = false;

    const ArtWriter::Bytes good = CommonArchive();
    ArtWriter::Bytes bad_magic = good;
    bad_magic[0] = 'X';
    ArtWriter::Bytes tpf = ArtWriter::Tpf({Solid("MENU_Common_00001", 1920, 1080, 40, 120, 201)});
    ArtWriter::Poke<std::uint32_t>(tpf, ArtWriter::kTpfCountAt, 0x7FFFFFFF);
    struct Case {
        const char* what;
        ArtWriter::Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"truncated", ArtWriter::Cut(good, good.size() / 2)},
        {"bad DCX magic", bad_magic},
        {"hostile texture count", ArtWriter::Dcx(tpf)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartOver();
        WriteGameFile(game.path(), "menu/common.tpf.dcx", c.bytes);
        Cover();
        std::string printed;
        const Picture plain = CoverFrames(printed);
        EXPECT_NE(printed.find("Overlay: the co-op menus are drawn with the program's own co-op art (cards, seals, "
                               "runes, dividers and icons), plain shapes for the rest"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("Overlay: the game's HP bar art was not found in " + game.path().string() +
                               "/dvdroot_ps4/menu/common.tpf.dcx; drawing its own\n"),
                  std::string::npos)
            << printed;
        EXPECT_TRUE(Near(plain.At(5, 5), 6, 5, 4)) << "the plain cover";
    }
}

TEST_F(CoopArt, GameFilesPastTheCapOrWithPathsTooLongGiveNothing) {
    QmTest::TempDir game;
    WriteGameFile(game.path(), "menu/small.bin", ArtWriter::Bytes(70000, 7));
    EXPECT_TRUE(MenuArt::ReadGameFile("menu/small.bin").empty()) << "no game folder";
    Coop::game_folder = game.path().string();
    EXPECT_EQ(MenuArt::ReadGameFile("menu/small.bin").size(), 70000u) << "two 64 KiB blocks";
    EXPECT_TRUE(MenuArt::ReadGameFile("menu/missing.bin").empty());
    EXPECT_TRUE(MenuArt::ReadGameFile(std::string(1100, 'a')).empty()) << "a path over 1024 bytes";
    EXPECT_EQ(MenuArt::GameFileCap(), std::uint64_t{256} << 20);
}

TEST_F(CoopArt, KoreanTakesTheFirstFontOfTheFolderPresentAndSaysSo) {
    QmTest::TempDir fonts;
    const std::filesystem::path sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ASSERT_TRUE(std::filesystem::exists(sans));
    std::filesystem::copy_file(sans, fonts / "gulim.ttc");
    std::filesystem::copy_file(sans, fonts / "aaa.ttf");
    setenv("QM_FONTS_DIR", fonts.path().c_str(), 1);
    const auto listed = MenuArt::SystemFont(QmCoopSettings::Korean);
    ASSERT_GE(listed.size(), 3u);
    EXPECT_EQ(listed[0].first, (fonts / "malgun.ttf").string());
    EXPECT_EQ(listed[1].first, (fonts / "gulim.ttc").string());
    EXPECT_TRUE(MenuArt::SystemFont(QmCoopSettings::French).empty());

    const std::size_t pictures = [] {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        return QmOverlay::Detail::PictureCount();
    }();
    const void* atlas_before = ImGui::GetIO().Fonts->TexID;
    QmCoopSettings::Get().language = QmCoopSettings::Korean;
    Cover();
    std::string printed;
    const Picture korean = CoverFrames(printed);
    EXPECT_NE(printed.find("Overlay: ko text from the game's korkr font and " + (fonts / "gulim.ttc").string() +
                           "\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(St::MenuArt().language_fonts[QmCoopSettings::Korean], nullptr);
    EXPECT_EQ(MenuArt::Font(), St::MenuArt().language_fonts[QmCoopSettings::Korean]);
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, atlas_before) << "the atlas was uploaded again";
    EXPECT_GT(korean.Count(kWidth / 2 - 200, 100, kWidth / 2 + 200, 150,
                           [](Pixel p) { return p.r > 150; }),
              50u)
        << "the title drawn from the new atlas";
    Frame();
    Frame();
    Frame();
    Frame();
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        EXPECT_EQ(QmOverlay::Detail::PictureCount(), pictures) << "the old atlas was destroyed";
    }

    // Tried once per language; with no font in the folder no " and " part.
    StartOver();
    std::filesystem::remove(fonts / "gulim.ttc");
    std::filesystem::remove(fonts / "aaa.ttf");
    CoverFrames(printed);
    EXPECT_NE(printed.find("Overlay: ko text from the game's korkr font\n"), std::string::npos) << printed;
    unsetenv("QM_FONTS_DIR");
}

TEST_F(CoopArt, RetiredPictureStaysAliveWhileFramesThatSampledItAreInFlight) {
    QmTest::TempDir game;
    WriteGameFile(game.path(), "menu/common.tpf.dcx", CommonArchive());
    Coop::game_folder = game.path().string();
    Cover();
    std::string printed;
    CoverFrames(printed);
    ASSERT_TRUE(MenuArt::Has(MenuArt::Backdrop));

    // Two frames that draw the backdrop, held on the GPU by a semaphore the
    // test signals later.
    Vulkan::Instance& instance = *QmOverlayTest::StartedOverlay();
    const vk::Device device = instance.GetDevice();
    vk::SemaphoreTypeCreateInfo timeline{vk::SemaphoreType::eTimeline, 0};
    auto [semaphore_result, gate] = device.createSemaphore(vk::SemaphoreCreateInfo{{}, &timeline});
    ASSERT_EQ(semaphore_result, vk::Result::eSuccess);
    std::vector<vk::Fence> fences;
    for (int i = 0; i < 2; ++i) {
        fences.push_back(device.createFence({}).value);
        target->FrameInFlight(fences.back(), gate, 1);
    }
    void* backdrop = St::MenuArt().textures[MenuArt::Backdrop].id;
    std::size_t alive = 0;
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        St::MenuArt().textures[MenuArt::Backdrop] = {};
        QmRevuzadaUi::RetirePicture(backdrop);
        alive = QmOverlay::Detail::PictureCount();
        QmRevuzadaUi::BeforeFrame(false, 1.0f, kWidth, kHeight);
        QmRevuzadaUi::BeforeFrame(false, 1.0f, kWidth, kHeight);
        EXPECT_EQ(St::Map().dying.size(), 1u) << "kept while its frames are in flight";
        EXPECT_EQ(QmOverlay::Detail::PictureCount(), alive);
    }
    const vk::SemaphoreSignalInfo signal{gate, 1};
    ASSERT_EQ(device.signalSemaphore(signal), vk::Result::eSuccess);
    ASSERT_EQ(device.waitForFences(fences, VK_TRUE, UINT64_MAX), vk::Result::eSuccess);
    // The next frame's preparation frees it; the cover draws on without it.
    const Picture after = Frame();
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        EXPECT_TRUE(St::Map().dying.empty()) << "freed once their fences signalled";
        EXPECT_EQ(QmOverlay::Detail::PictureCount(), alive - 1);
    }
    EXPECT_EQ(after.Count(300, 165, 500, 185, [](Pixel p) { return Near(p, 40, 120, 201); }), 0u);
    target->FinishInFlight();
    for (const vk::Fence fence : fences) {
        device.destroyFence(fence);
    }
    device.destroySemaphore(gate);
}

TEST(CoopArtValidation, ArtAndRetirementAreCleanUnderTheValidationLayer) {
    if (!Vulkan::DeviceTest::VulkanDeviceExists()) {
        GTEST_SKIP() << "no Vulkan device";
    }
    Vulkan::DeviceTest::ExpectCleanValidationRun("CoopArt.RetiredPicture*:CoopArt.JoiningCover*", 2);
}

TEST_F(CoopArt, VignetteOfStrengthZeroIsTransparent) {
    std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
    ImGui::GetIO().DisplaySize = ImVec2{1280, 720};
    ImGui::NewFrame();
    ImDrawList* list = ImGui::GetForegroundDrawList();
    const int before = list->VtxBuffer.Size;
    MenuArt::Vignette(list, {0, 0}, {1280, 720}, 0.0f);
    for (int i = before; i < list->VtxBuffer.Size; ++i) {
        EXPECT_EQ(list->VtxBuffer[i].col & IM_COL32_A_MASK, 0u);
    }
    MenuArt::Vignette(list, {0, 0}, {1280, 720}, 0.5f);
    int dark = 0;
    for (int i = before; i < list->VtxBuffer.Size; ++i) {
        dark += (list->VtxBuffer[i].col >> IM_COL32_A_SHIFT) == 127u ? 1 : 0;
    }
    EXPECT_EQ(dark, 8) << "two outer corners of each of the four bands";
    EXPECT_FALSE(MenuArt::Draw(list, MenuArt::Panel, {0, 0}, {10, 10}, 1.0f)) << "nothing loaded: nothing drawn";
    EXPECT_FALSE(MenuArt::Cover(list, MenuArt::Backdrop, {0, 0}, {10, 10}, 1.0f));
    EXPECT_FALSE(MenuArt::Nine(list, MenuArt::Plate, {0, 0}, {10, 10}, 12, 9, 1.0f));
    ImGui::EndFrame();
}

// The game's menu font from the game folder, converted and handed to the
// GUI's font loader: every printable ASCII glyph a filled square, so the
// cover's title becomes a row of blocks.
TEST_F(CoopArt, GameMenuFontIsConvertedAndDrawsTheTitles) {
    using ArtWriter::ShapeOp;
    ArtWriter::GfxFont font;
    for (std::uint16_t code = 32; code < 127; ++code) {
        const ArtWriter::Bytes square =
            code == ' ' ? ArtWriter::Shape({})
                        : ArtWriter::Shape({{ShapeOp::Move, 1000, 0}, {ShapeOp::Line, 0, -14000},
                                            {ShapeOp::Line, 14000, 0}, {ShapeOp::Line, 0, 14000}});
        font.glyphs.push_back({square, code, 16000});
    }
    QmTest::TempDir game;
    WriteGameFile(game.path(), "menu/engus/font.gfx",
                  ArtWriter::GfxMovie({{75, ArtWriter::DefineFont3(font)}, {0, {}}}));
    Coop::game_folder = game.path().string();
    Cover();
    std::string printed;
    const Picture blocks = CoverFrames(printed);
    EXPECT_NE(printed.find("Overlay: the co-op menus are drawn with the program's own co-op art (cards, seals, "
                           "runes, dividers and icons), plain shapes for the rest (no piece of the game's menu art "
                           "was found) and the game's menu font\n"),
              std::string::npos)
        << printed;
    ASSERT_NE(St::MenuArt().font, nullptr);
    EXPECT_EQ(MenuArt::Font(), St::MenuArt().font);
    // The title's row: solid blocks cover far more than letters would.
    const std::size_t covered =
        blocks.Count(kWidth / 2 - 100, 118, kWidth / 2 + 100, 142, [](Pixel p) { return p.r > 150; });
    EXPECT_GT(covered, 1500u) << "about 2300 with the blocks, far fewer with letters";
}

// A menu font without height (none, or one unit of its em) is refused with
// one line: the atlas keeps the overlay's built-in fonts, every one of them
// with sane metrics, and the cover's title is drawn in them.
TEST_F(CoopArt, AGameMenuFontWithoutHeightLeavesTheBuiltInFonts) {
    for (const char* name : {"font_zero_ascent.gfx", "font_one_unit_line.gfx"}) {
        SCOPED_TRACE(name);
        Forget();
        std::ifstream in(std::filesystem::path(QM_FONT_FIXTURES) / name, std::ios::binary);
        const ArtWriter::Bytes gfx(std::istreambuf_iterator<char>(in), {});
        ASSERT_FALSE(gfx.empty());
        QmTest::TempDir game;
        WriteGameFile(game.path(), "menu/engus/font.gfx", gfx);
        Coop::game_folder = game.path().string();
        Cover();
        std::string printed;
        const Picture cover = CoverFrames(printed);
        EXPECT_NE(printed.find("Overlay: the game's menu font is not used: its line is "), std::string::npos)
            << printed;
        EXPECT_NE(printed.find("Overlay: the co-op menus are drawn with the program's own co-op art (cards, "
                               "seals, runes, dividers and icons), plain shapes for the rest (no piece of the "
                               "game's menu art was found) and the built-in fonts\n"),
                  std::string::npos)
            << printed;
        {
            std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
            EXPECT_EQ(St::MenuArt().font, nullptr);
            const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
            ASSERT_GT(atlas.Fonts.Size, 0);
            for (const ImFont* font : atlas.Fonts) {
                EXPECT_TRUE(std::isfinite(font->Ascent) && font->Ascent > 0.0f && font->Ascent < 2 * font->FontSize)
                    << "ascent " << font->Ascent << " at " << font->FontSize << " px";
                EXPECT_TRUE(std::isfinite(font->Descent) && font->Descent <= 0.0f &&
                            font->Descent > -font->FontSize)
                    << "descent " << font->Descent << " at " << font->FontSize << " px";
            }
        }
        const std::size_t covered =
            cover.Count(kWidth / 2 - 100, 118, kWidth / 2 + 100, 142, [](Pixel p) { return p.r > 150; });
        EXPECT_GT(covered, 50u) << "the title in the built-in font";
        EXPECT_LT(covered, 1500u) << "letters, not glyphs larger than the line";
    }
}

// The trip question's title is the lamp's name from the game's messages in
// the menu language: pt_BR reads msg/porbr/, and a lamp the messages do not
// name keeps its number. The names book is the process's own, so the folder
// used here (porbr) is used by no other case.
TEST_F(CoopArt, TripQuestionTitleIsTheGameLampNameInTheMenuLanguage) {
    QmTest::TempDir game;
    Coop::game_folder = game.path().string();
    auto archive = [](std::int32_t file, const std::u16string& name) {
        return ArtWriter::Dcx(ArtWriter::Bnd4({{file, ArtWriter::Fmg({{70002110, name}})}}));
    };
    WriteGameFile(game.path(), "msg/porbr/menu.msgbnd.dcx", archive(30, u"  Catedral da Ala Superior de Yharnam  "));
    WriteGameFile(game.path(), "msg/engus/menu.msgbnd.dcx", archive(30, u"Ward"));
    WriteGameFile(game.path(), "msg/engus/item.msgbnd.dcx", archive(19, u"Central Yharnam"));
    QmCoopSettings::Get().language = QmCoopSettings::PortugueseBrazil;
    // The title's row, left of where a short title ends: covered only by a long one.
    auto title_left = [](const Picture& p) {
        return p.Count(kWidth / 2 - 200, kHeight / 2 - 70, kWidth / 2 - 100, kHeight / 2 - 40,
                       [](Pixel px) { return px.r > 180 && px.g > 160; });
    };
    // Lamp 2112950 has text id 70002110; lamp 2112951 (70002111) has no text.
    Coop::SetTeamTravel(Coop::TeamTravelQuestion{.kind = 1, .lamp = 2112951, .asker = "p1"});
    Frame();
    const std::size_t numbered = title_left(Frame());
    Coop::SetTeamTravel(Coop::TeamTravelQuestion{.kind = 1, .lamp = 2112950, .asker = "p1"});
    Frame();
    const Picture named = Frame();
    const std::size_t game_name = title_left(named);
    Coop::SetTeamTravel(std::nullopt);
    EXPECT_EQ(numbered, 0u) << "\"Lamp 2112951\" stays inside the centre";
    EXPECT_GT(game_name, 30u) << "the long Portuguese name reaches far left of the centre";
    EXPECT_EQ(QmMapCharts::LampName(70002110), "Catedral da Ala Superior de Yharnam");
    EXPECT_EQ(QmMapCharts::AreaName(70002110), "Central Yharnam") << "porbr lacks the item archive: English";
    QmCoopSettings::Get().language = QmCoopSettings::English;
    EXPECT_EQ(QmMapCharts::LampName(70002110), "Ward");
}

} // namespace coop_art_test
} // namespace
