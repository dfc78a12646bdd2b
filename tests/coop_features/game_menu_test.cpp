// The System menu's "Map" and "Co-op Team" items and the PC settings pages,
// through start-up's entries on the synthetic image with the fake menu code:
// the hooks and what the menu gains, the texts behind the system's ids, the
// refusals (no game byte changed), and the PC pages' lines, applier and
// dialog.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/fake_game_menu.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "gpu/shim/settings/qm_settings.h"
#include "qmcoop/coop_game_menu.h"
#include "qmcoop/qmport_trade_menu.h"
#include "game_art/writer/art_writer.h"
#include "support/temp_dir.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/fault/fault.h"
#include "runtime/runtime_state.h"
#include "runtime/thread/thread.h"
#include "support/test_time.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using CoopGame::FakeGameMenu;
using u64 = std::uint64_t;

// Spacing of the places near the image where a hook page may go. TakenPlaces walks the same grid,
// so it must use this constant and not a number of its own.
constexpr u64 kStep = QmGameMenu::kHookPageStep;

// Copies the whole image, so a test can show that nothing in it was written, not just that the
// hook sites kept their bytes.
std::vector<std::uint8_t> Snapshot(const CoopGame::MappedGame& game) {
    return game.Bytes(0, CoopGame::kImageSize);
}

// Runs start-up's patch entry and returns what it printed. Googletest allows one stdout capture at
// a time, so the caller must not have one open. The size is a separate argument so that a test can
// claim an image larger than the one mapped.
std::string Patch(CoopGame::MappedGame& game, u64 size = CoopGame::kImageSize) {
    ::testing::internal::CaptureStdout();
    qmrevuzada_patch_image(game.image(), size);
    return ::testing::internal::GetCapturedStdout();
}

/// Takes every free hook-page place near the image (below, above or both);
/// gives them back when it goes.
class TakenPlaces {
public:
    // The end is rounded up to a whole page, since the image's size need not be a multiple of
    // 4096. The places above are then counted from that rounded end and the places below from the
    // image's start, 64 each way.
    TakenPlaces(u64 image, u64 size, bool below, bool above) {
        const u64 end = (image + size + 4095) & ~u64{4095};
        for (u64 k = 1; k <= 64; ++k) {
            if (below) Take(image - k * kStep);
            if (above) Take(end + k * kStep);
        }
    }
    // Only the mappings made here are in the list, so nothing that already stood near the image is
    // unmapped.
    ~TakenPlaces() {
        for (void* at : taken_) ::munmap(at, 4096);
    }

private:
    void Take(u64 at) {
        // MAP_FIXED_NOREPLACE makes the call fail where something is already mapped, instead of
        // replacing it. Such a failure is fine here, as that place is occupied anyway. PROT_NONE
        // is enough because the page only has to hold the address.
        void* p = ::mmap(reinterpret_cast<void*>(at), 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                         -1, 0);
        if (p != MAP_FAILED) taken_.push_back(p);
    }
    std::vector<void*> taken_;
};

// Fixture with a fresh image, a world on it and a fake menu on both. Tests that need a new image
// for each case call TearDown and SetUp from their own body, so the pair has to stay repeatable
// within one test.
class GameMenu : public ::testing::Test {
protected:
    // Runs once per suite: PcPages inherits it, so a full run installs the fault handling for
    // GameMenu and again for PcPages, and each call must return 0.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    void SetUp() override {
        runtime_thread_attach_host("game");
        ::unsetenv("QM_GAME_MENU");
        // Images are never unmapped, so the places below this one are taken
        // by the program's earlier images and a hook page lands above, where
        // the next image would go: that image is then mapped further on.
        for (int attempt = 0; !game; ++attempt) {
            // A failed mapping throws and the loop tries again. Failures at attempts 0, 1 and 2
            // pass the check, and a fourth one fails the test and leaves SetUp before the world
            // and the menu are built.
            try {
                game = std::make_unique<CoopGame::MappedGame>();
            } catch (const std::runtime_error&) {
                ASSERT_LT(attempt, 3);
            }
        }
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 1);
        menu = std::make_unique<FakeGameMenu>(*game, *world);
    }
    // The lobby state, the map menu and the command queue belong to the process, not to the
    // fixture, so they are emptied here or the next test would start with them. The objects go in
    // the reverse of the order they were built in.
    void TearDown() override {
        Coop::SetTeamLobbyState(std::nullopt);
        qmcoop_map_menu(0);
        Core::Quillmoor::TakeCoopCommands();
        menu.reset();
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
    }

    std::vector<std::u16string> Names() const {
        std::vector<std::u16string> names;
        for (const auto& item : menu->items) names.push_back(item.name);
        return names;
    }

    // Makes this player, m1, the leader and sole member of a team, which is what brings the Co-op
    // Team item into the System menu. The state outlives the call until TearDown sets it back to
    // nullopt.
    static void TeamModeOn() {
        qmcoop::LobbyState lobby;
        lobby.set_world("w1");
        qmcoop::Team* team = lobby.mutable_team();
        team->set_id("t1");
        team->set_leader("m1");
        team->set_join(qmcoop::Team::ASK);
        team->add_members()->set_member("m1");
        Coop::SetTeamLobbyMember("m1");
        Coop::SetTeamLobbyState(lobby);
    }

    // Declared in building order: members are destroyed in reverse, so the menu goes before the
    // world and the image it was built on, even without TearDown.
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::unique_ptr<FakeGameMenu> menu;
};

TEST_F(GameMenu, HooksInstallAndTheSystemMenuGainsMapAndWithTeamModeCoopTeam) {
    for (const bool team_mode : {false, true}) {
        SCOPED_TRACE(team_mode);
        // The first pass has already patched the fixture's image, so the second one needs a new
        // image. The team is set after SetUp because TearDown clears it.
        if (team_mode) {
            TearDown();
            SetUp();
            TeamModeOn();
        }
        const std::string out = Patch(*game);
        // The synthetic image has none of the inventory's code the trade menu looks for.
        EXPECT_EQ(out, "Trade menu: unexpected code in the inventory, no Give row\n"
                       "Game menu: the co-op pages are in (Map, Co-op Team)\n");
        // 0xE9 is a jump with a 32-bit distance, five bytes in all. The hook replaces ten bytes
        // here and six at the add-item routine, and the bytes left over, five and one, become 0xCC
        // breakpoints, so that running into them traps instead of executing half an instruction.
        EXPECT_EQ(game->Bytes(QmGameMenu::kMessageLookup, 10)[0], 0xE9);
        EXPECT_EQ(game->Bytes(QmGameMenu::kMessageLookup + 5, 5), std::vector<std::uint8_t>(5, 0xCC));
        EXPECT_EQ(game->Bytes(QmGameMenu::kAddItem, 6)[0], 0xE9);
        EXPECT_EQ(game->Bytes(QmGameMenu::kAddItem + 5, 1)[0], 0xCC);
        EXPECT_EQ(QmGameMenu::ImageBase(), game->image());

        menu->BuildSystemMenu(0x5000);
        std::vector<std::u16string> expected = {u"Items", u"Screen and sound", u"Map"};
        if (team_mode) expected.push_back(u"Co-op Team");
        expected.push_back(u"Quit");
        EXPECT_EQ(Names(), expected);
        EXPECT_EQ(menu->items[2].help, u"The map: where you and your team are, and travel to a lit lamp");
        EXPECT_EQ(menu->items[2].list, menu->items[1].list);
        EXPECT_EQ(menu->items[2].table, game->base() + QmGameMenu::kItemActionTable);
        // The chain starts at 0x5000 and Quit is the game's third item, so it gets 0x5002 whether
        // one or two port items were put in before it. The insertions must not shift the value the
        // game carries from one item to the next.
        EXPECT_EQ(menu->items.back().list, 0x5002u) << "the kept result goes on";
        // The port's items' texts and copied actions are given back.
        EXPECT_EQ(menu->destroys, team_mode ? 2 : 1);
    }
}

// The inventory's code as the trade menu expects it at its four sites.
constexpr std::uint8_t kSelectCheckCallBytes[5] = {0xE8, 0x7A, 0x21, 0xB4, 0xFF};
// Writes the bytes start-up compares against, at their full lengths of 8, 5, 43 and 5. It has to
// run before Patch, which otherwise refuses the trade menu as in the test above.
void PutTradeSites(CoopGame::MappedGame& game) {
    std::memcpy(game.at(QmTradeMenu::kRowFilter), QmTradeMenu::kRowFilterPrologue, 8);
    std::memcpy(game.at(QmTradeMenu::kItemCommandsCall), QmTradeMenu::kItemCommandsCallBytes, 5);
    std::memcpy(game.at(QmTradeMenu::kPickerSetUp), QmTradeMenu::kPickerSetUpBytes, 43);
    std::memcpy(game.at(QmTradeMenu::kSelectCheckCall), kSelectCheckCallBytes, 5);
}

// Takes the offset of a five-byte call in the image and returns the absolute address it calls. The
// distance is signed and counts from the next instruction, at call + 5. The bytes E8 7A 21 B4 FF,
// for example, hold 0xFFB4217A, which is -0x4BDE86, so the target lies that far before the next
// instruction.
u64 CallTarget(const CoopGame::MappedGame& game, u64 call) {
    std::int32_t rel = 0;
    std::memcpy(&rel, game.at(call + 1), 4);
    return game.base() + call + 5 + static_cast<std::int64_t>(rel);
}

TEST_F(GameMenu, TheTradeMenuPatchesTheInventoryAndNamesItemsFromTheGamesText) {
    PutTradeSites(*game);
    // The game's item archive names goods for the session's trade texts.
    QmTest::TempDir folder;
    // Two text tables in one archive: table 10 is where the goods name is found below, and table
    // 11 the weapon name. One entry in each gives the count of 2 in the printed line.
    const ArtWriter::Bytes archive = ArtWriter::Bnd4(
        {{10, ArtWriter::Fmg({{4321, u"Blood Vial"}})}, {11, ArtWriter::Fmg({{1010000, u"Saw Cleaver"}})}});
    std::filesystem::create_directories(folder.path() / "dvdroot_ps4/msg/engus");
    {
        const ArtWriter::Bytes dcx = ArtWriter::Dcx(archive);
        std::ofstream(folder.path() / "dvdroot_ps4/msg/engus/item.msgbnd.dcx", std::ios::binary)
            .write(reinterpret_cast<const char*>(dcx.data()), static_cast<std::streamsize>(dcx.size()));
    }
    // The names are read from under this folder. The setting is process-wide, so the test empties
    // it at the end, when the temporary folder goes away too.
    Coop::game_folder = folder.path().string();

    const std::string out = Patch(*game);
    EXPECT_EQ(out, "Trade menu: in (Give rows, offers asked in the world)\n"
                   "Game menu: the co-op pages are in (Map, Co-op Team)\n");
    // B0 01 C3 is "mov al, 1; ret": the row filter now answers true for each row without running
    // any of its old code.
    EXPECT_EQ(game->Bytes(QmTradeMenu::kRowFilter, 3), (std::vector<std::uint8_t>{0xB0, 0x01, 0xC3}));
    const u64 stub = CallTarget(*game, QmTradeMenu::kItemCommandsCall);
    EXPECT_EQ(stub % 4096, 128u) << "the stubs start at byte 128 of the game menu's page";
    const auto* code = reinterpret_cast<const std::uint8_t*>(stub);
    // The stub is a twelve-byte far jump: 48 B8 loads a 64-bit address into rax from bytes 2 to 9,
    // and FF E0 at bytes 10 and 11 jumps to it. That reaches a handler at any distance, which the
    // five-byte call at the site could not, and it ends before the next stub at +16.
    EXPECT_EQ(code[0], 0x48);
    EXPECT_EQ(code[1], 0xB8);
    EXPECT_EQ((std::vector<std::uint8_t>(code + 10, code + 12)), (std::vector<std::uint8_t>{0xFF, 0xE0}));
    const auto set_up = game->Bytes(QmTradeMenu::kPickerSetUp, 43);
    EXPECT_EQ(set_up[0], 0xE8);
    EXPECT_EQ(CallTarget(*game, QmTradeMenu::kPickerSetUp), stub + 16);
    // EB 24 is a short jump over 36 bytes. The call takes 5 bytes, the jump 2 and the filler 36,
    // which makes the 43 of the site, so the game goes on right behind it and never runs the
    // filler.
    EXPECT_EQ(set_up[5], 0xEB);
    EXPECT_EQ(set_up[6], 0x24);
    EXPECT_EQ(std::vector<std::uint8_t>(set_up.begin() + 7, set_up.end()), std::vector<std::uint8_t>(36, 0xCC));
    EXPECT_EQ(CallTarget(*game, QmTradeMenu::kSelectCheckCall), stub + 64);
    // The picker-values stub stores the two registers as the game did.
    EXPECT_EQ((std::vector<std::uint8_t>(code + 16, code + 29)),
              (std::vector<std::uint8_t>{0x44, 0x89, 0xB5, 0x3C, 0xFF, 0xFF, 0xFF, 0x89, 0x9D, 0x40, 0xFF, 0xFF, 0xFF}));
    // The picker-values stub is 43 bytes long with its return last, so it ends at +59, short of
    // the next stub at +64. Its first 13 bytes, checked just above, store r14d at rbp - 0xC4 and
    // ebx at rbp - 0xC0.
    EXPECT_EQ(code[16 + 42], 0xC3);
    const auto steps = QmTradeMenu::Steps();
    EXPECT_EQ((std::vector<std::uint32_t>{steps.start, steps.step, steps.big_step}),
              (std::vector<std::uint32_t>{1, 1, 10}));

    // The session names items through the save editor's names.
    ::testing::internal::CaptureStdout();
    // The capture spans just the two name calls, and the line that counts the names must turn up
    // in it: the archive is read when a name is first asked for, not at start-up.
    const std::string goods =
        Coop::TradeItemName({QuillmoorCoop::TradeItemKind::Goods, 4321, 1, {}, {}});
    const std::string weapon =
        Coop::TradeItemName({QuillmoorCoop::TradeItemKind::Equipment, 1010000, 1, {}, {}});
    const std::string names_out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(goods, "Blood Vial");
    EXPECT_EQ(weapon, "Saw Cleaver");
    EXPECT_NE(names_out.find("Save editor: 2 item names for trading\n"), std::string::npos) << names_out;
    char name[5];
    // The buffer holds five bytes, so four letters and the terminating zero fit. A size of 0 has
    // no room even for the zero and is refused, as is an id that has no name.
    EXPECT_TRUE(QmTradeMenu::NameItem(0x40000000u | 4321, name, sizeof(name)));
    EXPECT_STREQ(name, "Bloo") << "cut at the buffer";
    EXPECT_FALSE(QmTradeMenu::NameItem(0x40000000u | 4321, name, 0));
    EXPECT_FALSE(QmTradeMenu::NameItem(77, name, sizeof(name)));
    Coop::game_folder.clear();
}

TEST_F(GameMenu, AWrongByteAtATradeSiteInstallsNoRows) {
    // One changed bit per case. Three of the cases hit the last byte of their site, so a
    // comparison that stopped short of the full length would let them through.
    struct Case {
        const char* what;
        u64 at;
        const char* line;
    };
    const Case cases[] = {
        {"row filter", QmTradeMenu::kRowFilter + 7, "Trade menu: unexpected code in the inventory, no Give row\n"},
        {"item commands call", QmTradeMenu::kItemCommandsCall + 2,
         "Trade menu: unexpected code in the inventory, no Give row\n"},
        {"picker set-up", QmTradeMenu::kPickerSetUp + 42,
         "Trade menu: unexpected code in the inventory, no Give row\n"},
        {"select check call", QmTradeMenu::kSelectCheckCall + 4,
         "Trade menu: unexpected code in the item commands' select, no Give row\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        PutTradeSites(*game);
        *game->at(c.at) ^= 0x01;
        // Taken after the bit was changed, so the comparison is with the image exactly as start-up
        // met it.
        const auto before = Snapshot(*game);
        const std::string out = Patch(*game);
        EXPECT_EQ(out, std::string(c.line) + "Game menu: the co-op pages are in (Map, Co-op Team)\n");
        auto after = Snapshot(*game);
        // Only the game menu's own two hook sites changed.
        std::memcpy(after.data() + QmGameMenu::kMessageLookup, before.data() + QmGameMenu::kMessageLookup, 10);
        // The 10 and 6 bytes are the full lengths the two hooks overwrite. With these put back,
        // any difference left would be a trade site written before all four had been checked: the
        // last case leaves the first three sites correct.
        std::memcpy(after.data() + QmGameMenu::kAddItem, before.data() + QmGameMenu::kAddItem, 6);
        EXPECT_TRUE(after == before) << "no trade site byte was written";
    }
}

TEST_F(GameMenu, PickingTheItemsOpensTheirPagesAndFilesTheMenuCommands) {
    TeamModeOn();
    Patch(*game);
    menu->BuildSystemMenu();
    // Items, Screen and sound, Map, Co-op Team and Quit, in that order, so the port's two items
    // are at 2 and 3 below.
    ASSERT_EQ(menu->items.size(), 5u);
    Core::Quillmoor::TakeCoopCommands();

    // The page title is the port's while its page opens, and only in table 200.
    menu->Pick(menu->items[2]);
    ASSERT_EQ(menu->pages.size(), 1u);
    EXPECT_EQ(menu->pages[0].layout, "MenuCommon");
    ASSERT_EQ(menu->pages[0].lines.size(), 1u);
    const FakeGameMenu::Line& map_line = menu->pages[0].lines[0];
    EXPECT_EQ(map_line.name, u"Map screen");
    EXPECT_EQ(map_line.help, u"The map is open over the game: <img src=\"KG_OK\" vspace='-8'> comes back here")
        << "the button token becomes the game's image tag";
    EXPECT_EQ(map_line.choices, (std::vector<FakeGameMenu::Choice>{{0, u"Open"}}));
    EXPECT_EQ(qmcoop_map_screen(), 1);
    EXPECT_EQ(CoopGame::TextAt(menu->Lookup(200, 113020)), u"System") << "the page's content clears the title";

    ::testing::internal::CaptureStderr();
    menu->Pick(menu->items[3]);
    const std::string opened = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(menu->pages.size(), 2u);
    EXPECT_EQ(menu->pages[1].lines.at(0).name, u"Team screen");
    EXPECT_TRUE(Core::Quillmoor::Coop::TeamMenuOpen());
    EXPECT_NE(opened.find("Co-op team menu: the team screen is open from the game's System menu"), std::string::npos)
        << opened;
    EXPECT_EQ(menu->allocations, menu->frees + 4) << "only the game's own items keep their four long texts";
}

TEST_F(GameMenu, TheTitleMessageIsOverriddenOnlyInTableTwoHundredWhileAPortPageOpens) {
    Patch(*game);
    EXPECT_EQ(CoopGame::TextAt(menu->Lookup(200, 113020)), u"System");
    menu->BuildSystemMenu();
    // The page opener looks the title up while the Map page opens: swap the
    // fake's opener for one that records both tables' answers first.
    static std::vector<std::u16string> seen;
    // Static, like the two pointers below, because a lambda that captures nothing is the only kind
    // that converts to a plain function pointer. It is cleared first, since it keeps its contents
    // when the test is repeated in one process.
    seen.clear();
    using OpenFn = u64 (*)(u64, u64, u64);
    static OpenFn open = nullptr;
    static FakeGameMenu* fake = nullptr;
    fake = menu.get();
    open = [](u64 result, u64 context, u64 function) -> u64 {
        seen.push_back(CoopGame::TextAt(fake->Lookup(200, 113020)));
        seen.push_back(CoopGame::TextAt(fake->Lookup(201, 113020)));
        // Then the page's content, as the game's opener goes on.
        u64 callable = 0;
        u64 content = 0;
        // The function object holds a pointer to its callable at byte 32, and the callable holds
        // the routine that fills the page at byte 8. Calling that routine is what ends the title's
        // override, so the lookup after it must give the game's own text again.
        std::memcpy(&callable, reinterpret_cast<const void*>(function + 32), 8);
        std::memcpy(&content, reinterpret_cast<const void*>(callable + 8), 8);
        reinterpret_cast<u64 (*)(u64, u64)>(content)(result, context);
        seen.push_back(CoopGame::TextAt(fake->Lookup(200, 113020)));
        return result;
    };
    // Replaces the fake's opener once the menu is built and before the pick, so that the recorder
    // runs at the one moment when the title is overridden.
    CoopGame::WriteRoutineStub(*game, QmGameMenu::kOpenPage, reinterpret_cast<const void*>(open));
    menu->Pick(menu->items[2]);
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Map", u"System help", u"System"}));
}

TEST_F(GameMenu, TheSystemsTextIdsAnswerAndTheRestGoesToTheGame) {
    Patch(*game);
    const std::uint32_t probe = QmGameMenu::AddGameText("Probe", "Проба");
    EXPECT_EQ(CoopGame::TextAt(menu->Lookup(200, probe)), u"Probe");
    const std::uint64_t before = menu->game_lookups();
    // The id after the newest one has no text yet. It must reach the game's lookup, whose count
    // goes up by one, and the null from there comes back unchanged.
    EXPECT_EQ(menu->Lookup(200, probe + 1), nullptr);
    EXPECT_EQ(menu->game_lookups(), before + 1) << "0x7F0000 + n goes to the game's lookup";

    // A slot outside 0 to 7 is moved to the nearest end instead of being refused: 12 becomes 7 and
    // gives 0x7F8007, -1 becomes 0 and gives 0x7F8000.
    const struct {
        int slot;
        std::uint32_t id;
    } slots[] = {{12, 0x7F8007}, {-1, 0x7F8000}, {5, 0x7F8005}};
    // A slot that was given no text answers with an empty string and not with null, so whoever
    // shows it always has a string to read.
    const char16_t* empty = menu->Lookup(200, 0x7F8003);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CoopGame::TextAt(empty), u"");
    for (const auto& c : slots) {
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(QmGameMenu::SetDynamicText(c.slot, "Déjà 😀"), c.id);
        // Looked up in table 201, where the lookups above used 200: these ids answer whatever the
        // table. The emoji lies outside the basic plane and needs two UTF-16 units, so the
        // conversion has to make a surrogate pair.
        EXPECT_EQ(CoopGame::TextAt(menu->Lookup(201, c.id)), u"Déjà 😀");
    }
    EXPECT_EQ(QmGameMenu::Utf16("\xD0\x9A"), u"К");
}

// The test's program runs with QM_GAME_MENU_TRACE_IDS=113020-113020,abc,110000-110001.
TEST_F(GameMenu, TracedIdsPrintOncePerFiveSecondsAndMalformedItemsAreSkipped) {
    const char* ids = std::getenv("QM_GAME_MENU_TRACE_IDS");
    if (ids == nullptr || std::string_view(ids) != "113020-113020,abc,110000-110001") {
        GTEST_SKIP() << "run through CTest, which sets QM_GAME_MENU_TRACE_IDS";
    }
    Patch(*game);
    // Far past any print of the earlier tests.
    CoopGame::FakeClock clock(1'000'000'000'000);
    ::testing::internal::CaptureStdout();
    // Of these five lookups two print. The second comes at the same clock time as the first,
    // 113021 is past a range of one id, and 110002 is past the end of the other range, whose
    // 110001 prints although the malformed "abc" stands before it in the list.
    menu->Lookup(200, 113020);
    menu->Lookup(200, 113020);
    menu->Lookup(200, 113021);
    menu->Lookup(201, 110001);
    menu->Lookup(200, 110002);
    // One millisecond past the five seconds, so the same id prints again.
    clock.Advance(5001);
    menu->Lookup(200, 113020);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Game menu: shows 0xc8/113020\nGame menu: shows 0xc9/110001\nGame menu: shows 0xc8/113020\n");
}

TEST_F(GameMenu, RefusalsPrintTheirLinesAndChangeNoGameByte) {
    enum class Case { SwitchedOff, SwitchedOffPrefix, DifferingByte, OutOfRange, NoPage };
    const struct {
        Case what;
        std::string out;
    } cases[] = {
        {Case::SwitchedOff, ""},
        {Case::SwitchedOffPrefix, ""},
        {Case::DifferingByte, "Game menu: unexpected code at 0xf6f340, not hooked\nGame menu: hooks failed, off\n"},
        {Case::OutOfRange, "Game menu: stubs out of jump range, not hooked\nGame menu: hooks failed, off\n"},
        {Case::NoPage, "Game menu: no memory near the image, the port's pages are off\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.what));
        TearDown();
        SetUp();
        // Set after SetUp, which removes the variable. The second case shows that a value only has
        // to begin with 0 to switch the menu off.
        if (c.what == Case::SwitchedOff) ::setenv("QM_GAME_MENU", "0", 1);
        if (c.what == Case::SwitchedOffPrefix) ::setenv("QM_GAME_MENU", "0x", 1);
        // Byte 7 lies behind the five the jump itself would take, but within the ten the hook
        // replaces, so it has to be compared too.
        if (c.what == Case::DifferingByte) game->at(QmGameMenu::kMessageLookup)[7] ^= 0x01;
        // A size past the image puts every place above it out of jump range.
        const u64 size = c.what == Case::OutOfRange ? 0x100000000ull : CoopGame::kImageSize;
        // With the claimed 4 GiB size, the places above are beyond the 2 GiB a 32-bit jump can
        // reach, while those below would still do. Taking the lower ones leaves only places that
        // are too far. For the no-memory case both sides are taken.
        const bool below = c.what == Case::OutOfRange || c.what == Case::NoPage;
        const bool above = c.what == Case::NoPage;
        // Has to live until Patch returns. It goes at the end of each pass, which frees the places
        // before the next image is mapped.
        TakenPlaces places(game->base(), size, below, above);
        const std::vector<std::uint8_t> before = Snapshot(*game);
        EXPECT_EQ(Patch(*game, size), c.out);
        EXPECT_TRUE(Snapshot(*game) == before) << "a game byte changed";
        ::unsetenv("QM_GAME_MENU");
    }
}

// ---- PC settings pages ----

constexpr u64 kMarkerAt = 0x50D9C00;

// Adds what the PC pages use beyond the menu: a clock the test moves by hand, the image in
// runtime_state, a settings file of its own and the lines' texts.
class PcPages : public GameMenu {
protected:
    void SetUp() override {
        GameMenu::SetUp();
        clock = std::make_unique<CoopGame::FakeClock>();
        saved_image = runtime_state.image;
        saved_size = runtime_state.image_size;
        runtime_state.image = game->image();
        runtime_state.image_size = CoopGame::kImageSize;
        // The process id keeps test programs that run side by side from sharing a settings file.
        // Any leftover is removed, since two tests take the file's existence as the sign of a
        // save.
        config = std::filesystem::temp_directory_path() / ("qm-pc-pages-" + std::to_string(::getpid()) + ".ini");
        std::filesystem::remove(config);
        ::setenv("QM_CONFIG", config.c_str(), 1);
        QmSettings::Reset(QmSettings::Get());
        // Three pages of eight lines use the ids 119010 to 119033, lettered A to X, so a line's
        // letter tells its page and its place on it.
        for (int line = 0; line < 24; ++line) {
            menu->SetGameText(200, 119010 + line, u"Line " + std::u16string(1, char16_t(u'A' + line)));
        }
    }
    void TearDown() override {
        runtime_state.image = saved_image;
        runtime_state.image_size = saved_size;
        clock.reset();
        std::filesystem::remove(config);
        GameMenu::TearDown();
    }

    // The marker text has seven letters, and its terminating zero makes the eight bytes copied.
    // The words follow at once as offsets from the image's start, and they must be in place before
    // Prepare.
    void PlaceMarker(const std::vector<u64>& relative) {
        std::memcpy(game->at(kMarkerAt), "qmPCpag", 8);
        std::memcpy(game->at(kMarkerAt + 8), relative.data(), relative.size() * 8);
    }
    std::vector<u64> Words() const {
        std::vector<u64> words(7);
        std::memcpy(words.data(), game->at(kMarkerAt + 8), 56);
        return words;
    }
    // Gives the entry the image and then lets it look for the marker. The tests call this before
    // OpenPage, because the items can be added only once the table has been accepted.
    std::string Prepare() {
        ::testing::internal::CaptureStdout();
        qmgpu_pc_menu_set_image(game->image());
        qmgpu_pc_menu_prepare(game->image());
        return ::testing::internal::GetCapturedStdout();
    }
    /// Start-up, the System menu with the PC items, and page n picked.
    const FakeGameMenu::Page& OpenPage(int n) {
        // Only the first call patches the image and adds the items; later calls pick from the same
        // menu. A test that went through TearDown and SetUp has an empty new menu, so it gets the
        // whole start again.
        if (menu->items.empty()) {
            Patch(*game);
            // An eight-byte cell in the fake world with the list value 0x9000. The entry takes the
            // cell's address, and not the value, so that it can store the advanced list back.
            list = world->Allocate(8);
            world->Put<u64>(list, 0x9000);
            EXPECT_EQ(qmgpu_pc_menu_add_line(reinterpret_cast<void*>(list)), 0);
        }
        menu->Pick(menu->items.at(static_cast<std::size_t>(n)));
        return menu->pages.back();
    }
    // For lines bound to a 32-bit number. Switch lines such as the rotation line are bound to a
    // bool and must not be read through this.
    static std::int32_t Value(const FakeGameMenu::Line& line) { return *static_cast<std::int32_t*>(line.bound); }

    template <typename F>
    static bool WaitFor(F done) {
        return QmTest::PollUntil(done);
    }

    /// Waits while the co-op clock moves on 50 ms at a time, so that the
    /// applier's pass meets a time past its limit however late it runs.
    template <typename F>
    bool WaitMovingTheClock(F done) {
        // The give-up time is real time, while the co-op clock gains 50 ms for about every 10 ms
        // slept. The last call after the loop catches a condition that came true during the final
        // sleep.
        for (const auto give_up = QmTest::GiveUpTime(); QmTest::TestClock::now() < give_up;) {
            if (done()) return true;
            clock->Advance(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    std::unique_ptr<CoopGame::FakeClock> clock;
    std::uint8_t* saved_image = nullptr;
    std::uint64_t saved_size = 0;
    std::filesystem::path config;
    u64 list = 0;
};

TEST_F(PcPages, TheMarkerIsRelocatedAndEachPageGetsEightLinesFromTheSettings) {
    const std::vector<u64> relative = {0x100, 0x2000, 0x30000, 0x50D9C00, 0x1B4E2A0, 0x10, 0x5580000};
    PlaceMarker(relative);
    EXPECT_EQ(Prepare(), "PC Settings: 7 settings pages\n");
    const std::vector<u64> words = Words();
    // Each word must have become an absolute address, its offset plus the image's base.
    for (std::size_t i = 0; i < relative.size(); ++i) {
        EXPECT_EQ(words[i], relative[i] + game->base());
    }
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const FakeGameMenu::Page& page = OpenPage(n);
        EXPECT_EQ(page.layout, "PcSettings");
        ASSERT_EQ(page.lines.size(), 8u);
        EXPECT_EQ(page.lines[0].name, u"Line " + std::u16string(1, char16_t(u'A' + 8 * n)));
        // Each page sets all three titles, its own to shown and the other two to hidden, so the
        // title of a page opened earlier cannot stay visible.
        EXPECT_EQ(page.shown, (std::vector<std::pair<std::string, bool>>{
                                  {"PcTitle_0", n == 0}, {"PcTitle_1", n == 1}, {"PcTitle_2", n == 2}}));
    }
    // Three items advance the list from 0x9000 to 0x9003, and the cell holds the final value when
    // the call returns.
    EXPECT_EQ(world->Get<u64>(list), 0x9003u) << "the list after the last item is stored through p";
    EXPECT_EQ(menu->items.size(), 3u);
    const FakeGameMenu::Line& ssr = menu->pages[1].lines[3];
    EXPECT_TRUE(ssr.is_switch);
    EXPECT_EQ(ssr.fallback, 0);
    EXPECT_EQ(ssr.choices.size(), 2u);
    const FakeGameMenu::Line& rotation = menu->pages[2].lines[2];
    EXPECT_EQ(*static_cast<bool*>(rotation.bound), true) << "the inverted line shows on while the effect is 0";
    EXPECT_EQ(menu->releases, 9);
    qmgpu_pc_menu_hide(reinterpret_cast<void*>(menu->view()));
    EXPECT_EQ(menu->shown, (std::vector<std::pair<std::string, bool>>{{"PcSettings", false}}));
}

TEST_F(PcPages, TheLinesShowTheNearestStepsAndTheOfferedChoices) {
    PlaceMarker({1, 2, 3, 4, 5, 6, 7});
    Prepare();
    QmSettings::Values& v = QmSettings::Get();
    // Settings that fall between two steps show the nearest one: 42 and 44 both show 43. The frame
    // generation rows offer 2 up to the maximum, and 2 even when the maximum is 1. A current value
    // stays on offer beyond the maximum, as 3 does with a maximum of 0.
    const struct {
        const char* what;
        void (*set)(QmSettings::Values&);
        int page;
        int index;
        std::int32_t shown;
        std::vector<std::int32_t> choices; ///< empty: not checked
    } cases[] = {
        {"fov 42", [](QmSettings::Values& s) { s.fov = 42; }, 2, 0, 43, {}},
        {"fov 44", [](QmSettings::Values& s) { s.fov = 44; }, 2, 0, 43, {}},
        {"hud 95", [](QmSettings::Values& s) { s.hud_position = 95; }, 2, 3, 90, {}},
        {"sharpness 1.25", [](QmSettings::Values& s) { s.sharpen = true; s.sharpness = 1.25f; }, 0, 2, 10, {}},
        {"sharpen off", [](QmSettings::Values& s) { s.sharpen = false; }, 0, 2, 0, {}},
        {"fg max 4", [](QmSettings::Values& s) { s.dlss_fg_max = 4; }, 0, 4, 2, {2, 3, 4}},
        {"fg max 1", [](QmSettings::Values& s) { s.dlss_fg_max = 1; }, 0, 4, 2, {2}},
        {"fg max 0, current 3", [](QmSettings::Values& s) { s.dlss_fg_max = 0; s.frame_gen_multiplier = 3; }, 0, 4, 3,
         {2, 3}},
        {"fsr4 off, current 2", [](QmSettings::Values& s) { s.upscaler = 2; }, 0, 0, 2, {0, 1, 2, 4, 6}},
        {"frame caps", [](QmSettings::Values& s) {}, 0, 7, -1, {-1, 60, 90, 120, 144, 165, 240}},
        {"model lod", [](QmSettings::Values& s) { s.model_lod = -2; }, 1, 0, -2, {-2, -1, 0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset before each row so that no setting carries over, and changed before OpenPage,
        // because the lines take their values from the settings as the page is built.
        QmSettings::Reset(v);
        c.set(v);
        const FakeGameMenu::Page& page = OpenPage(c.page);
        const FakeGameMenu::Line& line = page.lines.at(static_cast<std::size_t>(c.index));
        EXPECT_EQ(Value(line), c.shown);
        if (!c.choices.empty()) {
            std::vector<std::int32_t> values;
            for (const auto& choice : line.choices) values.push_back(choice.value);
            EXPECT_EQ(values, c.choices);
        }
    }
    QmSettings::Reset(v);
}

TEST_F(PcPages, ScrollingAppliesOnlyTheRestingValueAndSavesLater) {
    PlaceMarker({1, 2, 3, 4, 5, 6, 7});
    Prepare();
    QmSettings::Values& v = QmSettings::Get();
    v.fsr4_supported = true;
    v.fsr411_supported = true;
    v.dlss_available = true;
    const FakeGameMenu::Page& page = OpenPage(0);
    auto* upscaler = static_cast<std::int32_t*>(page.lines[0].bound);
    ASSERT_EQ(*upscaler, 1);
    for (const std::int32_t value : {2, 3, 5}) {
        // The applier reads this value from another thread, so the store has to be atomic.
        __atomic_store_n(upscaler, value, __ATOMIC_RELAXED);
        // Real time for the applier to notice the new value while the co-op clock stands still.
        // The clock then moves 300 ms for each of the three values: 900 ms in all, but no single
        // value rests for 800.
        std::this_thread::sleep_for(std::chrono::milliseconds(120)); // a few applier passes
        clock->Advance(300);
    }
    __atomic_store_n(upscaler, 4, __ATOMIC_RELAXED);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(v.upscaler.load(), 1) << "no value rested for 800 ms";
    // 750 ms is still short of the 800 ms the value has to rest. The wait below then moves the
    // clock in 50 ms steps until the applier takes it.
    clock->Advance(750);
    ASSERT_TRUE(WaitMovingTheClock([&] { return v.upscaler.load() == 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(config)) << "saved before 0.4 s passed";
    // The clock stood still during the sleep above, so the save could not fall due. This step
    // takes it past the 400 ms.
    clock->Advance(401);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(config); }));
    // The file can exist before all of it is written, so its existence is not enough: the text is
    // read again until it equals the formatted settings.
    ASSERT_TRUE(WaitFor([&] {
        std::ifstream file(config);
        std::stringstream text;
        text << file.rdbuf();
        return text.str() == QmSettings::Format(v);
    }));
    QmSettings::Reset(v);
}

TEST_F(PcPages, TheInvertedLineSwitchedOffSetsItsEffect) {
    PlaceMarker({1, 2, 3, 4, 5, 6, 7});
    Prepare();
    const FakeGameMenu::Page& page = OpenPage(2);
    auto* rotation = static_cast<bool*>(page.lines[2].bound);
    ASSERT_TRUE(*rotation);
    __atomic_store_n(rotation, false, __ATOMIC_RELAXED);
    int index = 0;
    // Finds the effect by its key, so the test does not depend on the table's order. The loop has
    // no end check and needs the key to be in the table.
    while (std::string_view(QmSettings::Effects[static_cast<std::size_t>(index)].key) != "tweak_no_camera_rotation") {
        ++index;
    }
    EXPECT_TRUE(WaitMovingTheClock([&] { return QmSettings::Get().effects[index].load(); }));
    // The save follows (no later test finds it pending).
    EXPECT_TRUE(WaitMovingTheClock([&] { return std::filesystem::exists(config); }));
    QmSettings::Reset(QmSettings::Get());
}

TEST_F(PcPages, TheDialogAnswersByPageAndNullUnmappedOrForeignPagesGetTheGamesIds) {
    PlaceMarker({1, 2, 3, 4, 5, 6, 7});
    Prepare();
    const void* null = nullptr;
    void* unmapped = reinterpret_cast<void*>(CoopGame::GuestPage::Unmapped());
    void* foreign = reinterpret_cast<void*>(world->Allocate(0x100));
    // None of the three is a PC page. The port must then answer with the game's own text ids, and
    // with 0 for yes, and must not fault on the address that is not mapped.
    for (void* p : {const_cast<void*>(null), unmapped, foreign}) {
        SCOPED_TRACE(reinterpret_cast<u64>(p));
        EXPECT_EQ(qmgpu_pc_menu_button_text(p), 40330);
        EXPECT_EQ(qmgpu_pc_menu_question(p), 40300);
        EXPECT_EQ(qmgpu_pc_menu_yes(p), 0);
        // Hide gets null in place of the foreign block, so it is tried here with null and the
        // unmapped address only.
        EXPECT_EQ(qmgpu_pc_menu_hide(p == foreign ? nullptr : p), 0);
    }
    EXPECT_EQ(qmgpu_pc_menu_add_line(nullptr), 0);
    EXPECT_EQ(qmgpu_pc_menu_add_line(unmapped), 0);
    // OpenPage also relies on this: it does its start-up work only while the menu has no items.
    EXPECT_TRUE(menu->items.empty());

    const FakeGameMenu::Page& page = OpenPage(1);
    void* p = reinterpret_cast<void*>(page.object);
    // The text may be asked for more than once before the question, and both calls get the port's
    // id. After the question the same request gets the game's 40330, and from then on this page is
    // answered like a foreign one.
    EXPECT_EQ(qmgpu_pc_menu_button_text(p), 119009);
    EXPECT_EQ(qmgpu_pc_menu_button_text(p), 119009);
    EXPECT_EQ(qmgpu_pc_menu_question(p), 119009);
    EXPECT_EQ(qmgpu_pc_menu_yes(foreign), 0) << "another page's dialog is the game's";
    EXPECT_EQ(qmgpu_pc_menu_button_text(p), 40330) << "the build is over: a later request disarms";
    EXPECT_EQ(qmgpu_pc_menu_question(p), 40300);
    EXPECT_EQ(qmgpu_pc_menu_yes(p), 0);
}

TEST_F(PcPages, ConfirmingAPcPagesDialogSavesAndRunsTheRestartCommand) {
    // The threadsafe style starts the program anew for the child instead of going on from a bare
    // fork, which would carry over only the calling thread. The child therefore repeats all the
    // steps above the death test, so they have to tolerate a folder and a script that already
    // exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this body again: both name the folder after the parent.
    const int parent = ::testing::internal::InDeathTestChild() ? ::getppid() : ::getpid();
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qm-restart-" + std::to_string(parent));
    std::filesystem::create_directories(dir);
    const std::filesystem::path script = dir / "restart.sh";
    const std::filesystem::path marker = dir / "restarted";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho restarted > \"$1\"\n";
    }
    // The script is run by its path, so it needs the execute permission that a newly written file
    // lacks.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("QM_RESTART_COMMAND", (script.string() + " " + marker.string()).c_str(), 1);
    PlaceMarker({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EXIT(
        {
            Prepare();
            const FakeGameMenu::Page& page = OpenPage(0);
            void* p = reinterpret_cast<void*>(page.object);
            qmgpu_pc_menu_button_text(p);
            if (qmgpu_pc_menu_yes(p) != 1) std::_Exit(3);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        },
        ::testing::ExitedWithCode(0), "");
    // The child's body either exits with 3 or sleeps for ever, so the exit code 0 can only come
    // from the restart path. The command may finish after the child has gone, hence the wait for
    // its marker file.
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }));
    std::filesystem::remove_all(dir);
    ::unsetenv("QM_RESTART_COMMAND");
}

TEST_F(PcPages, AMarkerOutsideTheImageOrNoneLeavesTheTableUntouched) {
    const struct {
        const char* what;
        bool place;
        // The image's size is the first offset past its end, so the limit itself must be refused.
        // The other value is the largest there is, and adding the base to it would wrap round to a
        // small address.
        u64 last;
        std::string out;
    } cases[] = {
        {"outside", true, CoopGame::kImageSize,
         "Settings: the PC pages' table at 0x50d9c00 points outside the image (0x5580338), the pages are off\n"},
        {"far outside", true, ~0ull, ""},
        {"none", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::vector<u64> relative = {1, 2, 3, 4, 5, 6, c.last};
        if (c.place) PlaceMarker(relative);
        // Covers the marker at 0x50D9C00, its seven words and some bytes on both sides. The first
        // six words are valid, so an unchanged window shows that all seven are checked before any
        // is relocated.
        const std::vector<std::uint8_t> window = game->Bytes(0x50D9B00, 0x500);
        const std::string out = Prepare();
        if (std::string_view(c.what) == "far outside") {
            // A search from the back that starts at position 0 can match only there, so this asks
            // whether the output begins with the text.
            EXPECT_EQ(out.rfind("Settings: ", 0), 0u) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
        } else {
            EXPECT_EQ(out, c.out);
        }
        EXPECT_EQ(game->Bytes(0x50D9B00, 0x500), window);
        // A table that was refused must keep the pages off later as well: adding the items returns
        // 0, adds none and leaves the list at 0x9000, where an accepted table would bring it to
        // 0x9003.
        if (c.place) {
            Patch(*game);
            list = world->Allocate(8);
            world->Put<u64>(list, 0x9000);
            EXPECT_EQ(qmgpu_pc_menu_add_line(reinterpret_cast<void*>(list)), 0);
            EXPECT_TRUE(menu->items.empty()) << "the pages stay off";
            EXPECT_EQ(world->Get<u64>(list), 0x9000u);
        }
    }
}

} // namespace
