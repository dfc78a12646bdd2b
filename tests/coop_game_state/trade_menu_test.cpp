// The trade menu inside the game's inventory code on the synthetic game: the
// co-op layer installed, the game menu's hooks and the trade menu's sites
// patched by start-up's entry, and fakes of the game's item-command, row,
// picker, equipment and select routines that record what they were handed.
// Game objects (the item, its context, results, counts) live in guest memory.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/fake_game_menu.h"
#include "coop_game/fake_inventory.h"
#include "coop_game_state/coop_install_fixture.h"
#include "coop_game_state/trade_menu_fake.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "qmcoop/coop_game_menu.h"
#include "qmcoop/qmcoop_duel_trade.h"
#include "qmcoop/qmport_trade_menu.h"

namespace {
namespace trade_menu_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using u64 = std::uint64_t;
using u32 = std::uint32_t;

using TradeMenuFake::PickerCall;
using TradeMenuFake::Recorder;
using TradeMenuFake::Row;
using TradeMenuFake::SelectThunk;

// Runs the patched trade menu against the fakes. SetUp builds the inventory and menu, installs the
// fakes, patches the image and then looks up the redirected entry. A test sets up partners and
// held goods, opens an item's commands, runs the recorded rows or ticks the co-op layer, and
// compares the recorder and the captured output with what it expects.
class TradeMenu : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        menu = std::make_unique<CoopGame::FakeGameMenu>(*game, *world);
        Coop::TakeServerTradeWelcome(true);
        // Has to precede the patch: it lays down the site bytes and the routine stubs that the
        // patched code goes on to call.
        TradeMenuFake::Install(*game, *world, record);
        dialog = record.dialog;
        ::testing::internal::CaptureStdout();
        qmrevuzada_patch_image(game->image(), CoopGame::kImageSize);
        const std::string out = ::testing::internal::GetCapturedStdout();
        // The start-up line shows the patch went in. Without it the call site would not lead to
        // the trade menu, so the test stops here.
        ASSERT_NE(out.find("Trade menu: in (Give rows, offers asked in the world)\n"), std::string::npos) << out;
        // Read after the patch, because the target is decoded from the call's current
        // displacement.
        stub = TradeMenuFake::ItemCommandsEntry(*game);
    }
    void TearDown() override {
        // The two fakes built over game and world go in reverse order of creation, ahead of the
        // base fixture's teardown.
        menu.reset();
        inventory.reset();
        TradeMenuFake::Uninstall();
        InstalledGame::TearDown();
    }

    /// Members up on this map; "me" first.
    void Partners(const std::vector<std::string>& members) {
        {
            // The lock covers just the member name; the block ends it before the board is handed
            // to TakeServerVitals.
            const std::lock_guard lock(Coop::vitals_mutex);
            Coop::vitals_member = "me";
        }
        Core::Quillmoor::VitalsBoard board;
        // Positions run 0, 1, 2 and so on along x, with "me" at 0, so the partners stand at
        // growing distances in the order given.
        float x = 0;
        for (const std::string& member : std::vector<std::string>{"me"}) {
            board.rows.push_back(Vitals(member, x));
        }
        for (const std::string& member : members) {
            x += 1;
            board.rows.push_back(Vitals(member, x));
        }
        Coop::TakeServerVitals(std::move(board));
    }
    // Each row is on the same map and Up, so neither place nor state rules a member out as a
    // partner.
    static Core::Quillmoor::MemberVitals Vitals(const std::string& member, float x) {
        Core::Quillmoor::MemberVitals row;
        row.member = member;
        row.map = CoopInstallTest::kFirstMap;
        row.vital = Core::Quillmoor::Vital::Up;
        row.position = {x, 0.0f, 0.0f};
        return row;
    }

    /// An inventory item object (the game's item table) in a command context.
    u64 Context(u32 code, u32 handle) {
        // The trade menu finds the item at offset 0x20 of the context, and reads the item's code
        // at 0x54 and its handle at 0x78. The object table marks it as an inventory item; one with
        // another table is passed over.
        const u64 item = CoopGame::MakeGameObject(*game, *world, QmTradeMenu::kInventoryItemTable);
        world->Put<u32>(item + 0x54, code);
        world->Put<u32>(item + 0x78, handle);
        const u64 context = world->Allocate(0x100);
        world->Put<u64>(context + 0x20, item);
        return context;
    }
    /// The game opening an item's commands, through the redirected call.
    std::string OpenCommands(u64 context, u64 list = 0x5000) {
        ::testing::internal::CaptureStdout();
        // 0x11 is a marker for the first argument, which a test can look for in the recorded
        // commands.
        const u64 answer = TradeMenuFake::OpenCommands(stub, 0x11, list, context);
        EXPECT_EQ(answer, 0x77u) << "the game's own routine answers";
        return ::testing::internal::GetCapturedStdout();
    }
    /// The game running a row's command (the call entry of its table).
    std::string Give(const Row& row, u64 context) {
        // The command writes its result through this pointer, so it needs real guest memory even
        // though the tests don't read it back.
        const u64 result = world->Allocate(0x10);
        ::testing::internal::CaptureStdout();
        TradeMenuFake::RunRow(row, result, context);
        return ::testing::internal::GetCapturedStdout();
    }

    /// Co-op ticks; the lines the trade menu printed.
    std::string Ticks(int count) {
        ::testing::internal::CaptureStdout();
        Frames(count);
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::string lines;
        for (std::size_t at = 0; at < out.size();) {
            // The end is one past the newline, or the end of the text when the last line has none.
            // For "ab\ncd" the ends are 3 and 5: the second search finds nothing, and size - 1 is
            // the smaller value. An empty text never enters the loop, so size - 1 can't wrap.
            const std::size_t end = std::min(out.find('\n', at), out.size() - 1) + 1;
            // 12 is the length of the prefix, so lines printed by other parts of the tick are
            // dropped.
            if (out.compare(at, 12, "Trade menu: ") == 0) {
                lines += out.substr(at, end - at);
            }
            at = end;
        }
        return lines;
    }
    // Puts an offer from "them" in front of the player, as a server message would. Close with the
    // same trade number withdraws it.
    void Ask(std::uint64_t trade) {
        qmcoop::Envelope envelope;
        auto* ask = envelope.mutable_trade_ask();
        ask->set_trade(trade);
        ask->set_from("them");
        ask->set_from_name("Eileen");
        QuillmoorCoop::PutTradeItems({{QuillmoorCoop::TradeItemKind::Echoes, 0, 10, {}, {}}}, ask->mutable_given());
        Coop::TakeServerTrade(envelope);
    }
    void Close(std::uint64_t trade) {
        qmcoop::Envelope envelope;
        envelope.mutable_trade_closed()->set_trade(trade);
        Coop::TakeServerTrade(envelope);
    }
    /// The game's abort poll of the pushed box.
    bool AbortPoll(std::size_t box) { return TradeMenuFake::AbortPoll(record, box); }
    /// The game lets go of a box (its own reference).
    void GameCloses(std::size_t box) { TradeMenuFake::GameCloses(record, box); }

    // Install keeps its address, so it has to stay in place until Uninstall. The test framework
    // builds a new fixture for each test, so the lists start empty.
    Recorder record;
    u64 dialog = 0;
    std::unique_ptr<CoopGame::FakeInventory> inventory;
    std::unique_ptr<CoopGame::FakeGameMenu> menu;
    // Entry of the patched item commands; the select check's stub lies 64 bytes further on.
    u64 stub = 0;
};

// The rows stop at three, so p4 gets none. Each row carries its partner's position, 0 to 2, and
// not a name, and the game's own routine still runs once with unchanged arguments.
TEST_F(TradeMenu, FourPartnersGiveThreeGiveRowsAndTheGamesCommandsFollow) {
    Partners({"p1", "p2", "p3", "p4"});
    Coop::SetCharacterName("p1", "Alice");
    inventory->AddGoods(1000, 5);
    const u64 context = Context(0x40000000u | 1000, 0xB0000007);
    const std::string out = OpenCommands(context);
    // The line prints the full code, 0x40000000 | 1000 = 0x400003e8, and the handle as the item
    // has them, while the rows below carry the reduced form.
    EXPECT_EQ(out, "Trade menu: commands of item 0x400003e8 (handle 0xb0000007), 3 to give to, Give\n");
    ASSERT_EQ(record.rows.size(), 3u);
    EXPECT_EQ(record.rows[0].label, u"Give to Alice");
    EXPECT_EQ(record.rows[0].help, u"Give some to this party member");
    for (std::size_t i = 0; i < record.rows.size(); ++i) {
        EXPECT_EQ(record.rows[i].list, 0x5000u);
        EXPECT_EQ(record.rows[i].partner(), i);
        // A consumable: kind 2, the id without its category bits, handle 0.
        EXPECT_EQ(record.rows[i].kind(), 2);
        EXPECT_EQ(record.rows[i].id(), 1000u);
        EXPECT_EQ(record.rows[i].handle(), 0u);
    }
    ASSERT_EQ(record.commands.size(), 1u);
    EXPECT_EQ(record.commands[0], (std::array<u64, 3>{0x11, 0x5000, context})) << "the arguments it was given";
}

// Unlike goods, equipment is identified by its handle as well, so the inventory entry and the
// context are given the same code and handle, and both must reach the row unchanged as kind 3.
TEST_F(TradeMenu, AWeaponKeepsItsCodeAndHandle) {
    Partners({"p1"});
    inventory->AddPlainEquipment(0x00D59F80, 0x80000042);
    OpenCommands(Context(0x00D59F80, 0x80000042));
    ASSERT_EQ(record.rows.size(), 1u);
    EXPECT_EQ(record.rows[0].kind(), 3);
    EXPECT_EQ(record.rows[0].id(), 0x00D59F80u);
    EXPECT_EQ(record.rows[0].handle(), 0x80000042u);
}

// Echoes can be given from any inventory item's commands, so an item that can't be traded still
// brings up one echoes row per partner. Kind 1 needs no id, which is why the row holds 0 there.
TEST_F(TradeMenu, NotTradeableButEchoesHeldGivesOnlyEchoesRows) {
    Partners({"p1", "p2"});
    inventory->SetEchoes(500);
    // Goods 200 is one the session never trades.
    const std::string out = OpenCommands(Context(0x40000000u | 200, 0));
    EXPECT_EQ(out, "Trade menu: commands of item 0x400000c8 (handle 0), 2 to give to, Give Blood Echoes\n");
    ASSERT_EQ(record.rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // Compares just the start of the label, since no character names were set for these
        // partners.
        EXPECT_EQ(record.rows[i].label.rfind(u"Give Blood Echoes to ", 0), 0u);
        EXPECT_EQ(record.rows[i].help, u"Give some of your Blood Echoes to this party member");
        EXPECT_EQ(record.rows[i].kind(), 1);
        EXPECT_EQ(record.rows[i].id(), 0u);
        EXPECT_EQ(record.rows[i].partner(), i);
    }
}

// The trade menu must pass the call on in each of three cases: an object with a different table, a
// zero context, and a real item with nobody to give it to.
TEST_F(TradeMenu, NoItemOrNoPartnerLeavesTheGamesCommandsAlone) {
    // A context whose item is no inventory item.
    const u64 other = world->Allocate(0x100);
    world->Put<u64>(other + 0x20, CoopGame::MakeGameObject(*game, *world, 0x1000));
    EXPECT_EQ(OpenCommands(other), "");
    EXPECT_EQ(OpenCommands(0), "");
    // No partner: the line says so and no row is added.
    inventory->SetEchoes(500);
    Partners({});
    EXPECT_EQ(OpenCommands(Context(0x40000000u | 1000, 0)), "Trade menu: commands of item 0x400003e8 (handle 0), 0 to give to\n");
    EXPECT_TRUE(record.rows.empty());
    // One forwarded call for each opening, including the one with a zero context.
    EXPECT_EQ(record.commands.size(), 3u);
}

// The picker's steps are shared state: they are set for the echoes held just before the picker
// opens and put back afterwards. Holding 150000 gives steps of 10000 and 100000, holding 50 gives
// 1 and 10, and the most on offer is the whole sum held.
TEST_F(TradeMenu, TheEchoesPickerStepsWithTheEchoesHeldAndRestsAfterwards) {
    Partners({"p1"});
    Coop::SetCharacterName("p1", "Alice");
    struct Case {
        std::int32_t echoes;
        QmTradeMenu::PickerSteps inside;
        u32 most;
    };
    for (const Case& c : {Case{150000, {10000, 10000, 100000}, 150000}, Case{50, {1, 1, 10}, 50}}) {
        SCOPED_TRACE(c.echoes);
        // The recorder adds up over the loop, so it is cleared to make index 0 this case's row and
        // picker.
        record.rows.clear();
        record.pickers.clear();
        inventory->SetEchoes(c.echoes);
        const u64 context = Context(0x40000000u | 200, 0);
        OpenCommands(context);
        ASSERT_EQ(record.rows.size(), 1u);
        const std::string out = Give(record.rows[0], context);
        ASSERT_EQ(record.pickers.size(), 1u) << out;
        const PickerCall& picker = record.pickers[0];
        EXPECT_EQ(picker.start, c.inside.start);
        EXPECT_EQ(picker.most, c.most);
        EXPECT_EQ((std::array<u32, 3>{picker.steps_inside.start, picker.steps_inside.step, picker.steps_inside.big_step}),
                  (std::array<u32, 3>{c.inside.start, c.inside.step, c.inside.big_step}));
        EXPECT_EQ(picker.boxes, context + 0x48);
        EXPECT_EQ(picker.datum, game->base() + QmTradeMenu::kPickerDatum);
        EXPECT_FALSE(picker.question.empty());
        // The steps at rest are 1, 1 and 10. The case of 50 uses the same values inside the
        // picker, so it is the case of 150000 that shows they were put back.
        const auto rest = QmTradeMenu::Steps();
        EXPECT_EQ((std::array<u32, 3>{rest.start, rest.step, rest.big_step}), (std::array<u32, 3>{1, 1, 10}));
        EXPECT_NE(out.find("Trade menu: echoes picker of " + std::to_string(c.most) + ", step " +
                           std::to_string(c.inside.step) + "\n"),
                  std::string::npos)
            << out;
        // 1/0 is the row's kind and id: echoes, which have no id. Held and max agree because
        // nothing caps the sum in these cases.
        EXPECT_NE(out.find("Trade menu: Give 1/0 to p1: held " + std::to_string(c.echoes) + ", max " +
                           std::to_string(c.most) + ", question ok, a box none\n"),
                  std::string::npos)
            << out;
    }
}

// A confirmed picker whose item or count is not acceptable must leave the goods where they are.
// The refused cases reuse one picker's callable with its id or count changed; an acceptable
// confirmation then shows the same callable working.
TEST_F(TradeMenu, AnOfferTheSessionRefusesLeavesTheInventoryAsItWas) {
    Partners({"p1"});
    Coop::HoldStreamThread();
    inventory->AddGoods(1000, 2);
    const u64 context = Context(0x40000000u | 1000, 0);
    OpenCommands(context);
    ASSERT_EQ(record.rows.size(), 1u);
    Give(record.rows[0], context);
    ASSERT_EQ(record.pickers.size(), 1u);
    EXPECT_EQ(record.pickers[0].start, 1u);
    EXPECT_EQ(record.pickers[0].most, 2u);
    // Goods 200 are held as well, so refusing them below can't be put down to having none.
    inventory->AddGoods(200, 3);
    const auto before = inventory->Entries();
    u64 table[8];
    // The confirm entry is the third of the table, index 2, the same place as a row's call entry.
    std::memcpy(table, reinterpret_cast<const void*>(record.pickers[0].ok_table), sizeof(table));
    struct Case {
        const char* what;
        std::uint32_t id;
        std::uint32_t count;
        const char* line;
    };
    // A peer's code or a count the session will not take: the session's
    // checks refuse (items refused, or items not taken) and nothing leaves.
    const Case cases[] = {
        {"more than is held", 1000, 5, "Trade menu: could not offer 5 of 2/1000 to p1\n"},
        {"goods never traded", 200, 1, "Trade menu: could not offer 1 of 2/200 to p1\n"},
        {"no count", 1000, 0, "Trade menu: could not offer 0 of 2/1000 to p1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ok = record.pickers[0].ok;
        // Offset 12 is the captured id. Kind, handle and partner keep their values, and the fresh
        // copy stops one case's id from leaking into the next.
        std::memcpy(ok.data() + 12, &c.id, 4);
        const u64 count = world->Allocate(0x10);
        // The count is handed over by address, so it is placed in guest memory first.
        world->Put<u32>(count, c.count);
        const u64 result = world->Allocate(0x10);
        ::testing::internal::CaptureStdout();
        reinterpret_cast<u64 (*)(u64, void*, const u32*)>(table[2])(result, ok.data(),
                                                                    reinterpret_cast<const u32*>(count));
        // (The session names the goods through the save editor on first use.)
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string line = c.line;
        // Tests the end of the output, because other lines may come before it on first use. The
        // size comparison comes first so that the subtraction can't wrap on shorter output.
        EXPECT_TRUE(out.size() >= line.size() && out.compare(out.size() - line.size(), line.size(), line) == 0) << out;
        EXPECT_EQ(out.find("Trade menu: offered"), std::string::npos) << out;
        EXPECT_EQ(inventory->GoodsCount(1000), 2u);
        EXPECT_EQ(inventory->GoodsCount(200), 3u);
        EXPECT_EQ(inventory->Entries().size(), before.size());
    }
    // The steps add up over the loop: three refusals, each of which passed 2 as the third
    // argument.
    EXPECT_EQ(record.menu_steps, (std::vector<u64>{2, 2, 2})) << "each command ends in the game's no-op menu step";
    // One the session takes: the offer goes out with the goods taken.
    auto ok = record.pickers[0].ok;
    const u64 count = world->Allocate(0x10);
    // The callable still has id 1000 here, so this offers one of the two held and leaves one.
    world->Put<u32>(count, 1);
    const u64 result = world->Allocate(0x10);
    ::testing::internal::CaptureStdout();
    reinterpret_cast<u64 (*)(u64, void*, const u32*)>(table[2])(result, ok.data(), reinterpret_cast<const u32*>(count));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Trade menu: offered 1 of 2/1000 to p1\n");
    EXPECT_EQ(inventory->GoodsCount(1000), 1u);
}

// A picked row is recognised by its label. A goods row runs unless the equipment check answers 3,
// an echoes row runs without asking, and a label that isn't the trade menu's goes to the game's
// own check.
TEST_F(TradeMenu, AnEquipmentCheckOfThreeRefusesTheGiveRow) {
    Partners({"p1"});
    Coop::SetCharacterName("p1", "Alice");
    inventory->AddGoods(1000, 2);
    inventory->SetEchoes(10);
    OpenCommands(Context(0x40000000u | 1000, 0));
    // Goods and echoes are both held, so the single partner gets two rows, one of each sort.
    ASSERT_EQ(record.rows.size(), 2u);
    const SelectThunk select(stub + 64);
    // The picked row's label: the game's string object at frame - 0xA8.
    const u64 frame_area = world->Allocate(0x200);
    // The frame sits in the middle of the block because the label is read below it: frame - 0xA8
    // is offset 0x58, still inside the allocation.
    const u64 frame = frame_area + 0x100;
    const auto pick = [&](const std::u16string& label, u64 row) {
        // Two bytes per character plus the terminator, so "Use" takes 8 bytes.
        const u64 text = world->Allocate((label.size() + 1) * 2);
        std::memcpy(reinterpret_cast<void*>(text), label.c_str(), (label.size() + 1) * 2);
        world->Put<u64>(frame - 0xA8, text);
        ::testing::internal::CaptureStdout();
        const bool runs = select(row, frame);
        return std::make_pair(runs, ::testing::internal::GetCapturedStdout());
    };
    record.equipment_state = 3;
    auto [runs, out] = pick(u"Give to Alice", 4);
    EXPECT_FALSE(runs);
    EXPECT_EQ(out, "Trade menu: Give row picked (inventory index 4): not now (the player can't change equipment)\n");
    ASSERT_EQ(record.equipment_checks.size(), 1u);
    // The inventory index goes through to the equipment check unchanged.
    EXPECT_EQ(record.equipment_checks[0].second, 4u);
    record.equipment_state = 0;
    std::tie(runs, out) = pick(u"Give to Alice", 5);
    EXPECT_TRUE(runs);
    EXPECT_EQ(out, "Trade menu: Give row picked (inventory index 5): runs\n");
    std::tie(runs, out) = pick(u"Give Blood Echoes to Alice", 6);
    EXPECT_TRUE(runs);
    EXPECT_EQ(record.equipment_checks.size(), 2u) << "an echoes row needs no equipment check";
    std::tie(runs, out) = pick(u"Use", 7);
    EXPECT_FALSE(runs) << "the game's own check answers";
    EXPECT_EQ(out, "");
    // Just index 7 reached the game's check; the three Give picks before it were settled by the
    // trade menu.
    EXPECT_EQ(record.select_checks, (std::vector<u64>{7}));
}

// One box is up at a time. A notice waits for the dialog manager to be free, and a question waits
// for the notice to go, which the trade menu notices when its own reference is the last one left.
TEST_F(TradeMenu, AQuestionArrivingUnderANoticeWaitsForItAndABusyDialogQueues) {
    Coop::HoldStreamThread();
    // The team-won notice reads the team's name in the menu language.
    Coop::PostDuelNotice({Coop::DuelNoticeKind::TeamWon, "", 2});
    world->Put<std::int32_t>(dialog + 0x2FC, 1);
    EXPECT_EQ(Ticks(2), "") << "a busy dialog manager: the notice waits";
    EXPECT_TRUE(record.boxes.empty());
    world->Put<std::int32_t>(dialog + 0x2FC, 0);
    std::string out = Ticks(1);
    ASSERT_EQ(record.boxes.size(), 1u) << out;
    EXPECT_EQ(record.boxes[0].routine, QmTradeMenu::kNoticeBox);
    EXPECT_EQ(record.boxes[0].text, u"The Hunters won the duel.");
    EXPECT_EQ(out, "Trade menu: box pushed: The Hunters won the duel.\n");
    // A push makes a handle with a count of 1, so letting it go destroys it at once. The box
    // itself lives on with two references.
    EXPECT_EQ(record.destroyed, 1) << "the pushed handle's reference was released";

    Ask(30);
    out = Ticks(3);
    EXPECT_EQ(record.boxes.size(), 1u) << "the notice is still up: " << out;
    // The count drops to 1, so the next tick releases the notice and can push the waiting question
    // in the same pass.
    GameCloses(0);
    out = Ticks(1);
    ASSERT_EQ(record.boxes.size(), 2u) << out;
    EXPECT_EQ(record.boxes[1].routine, QmTradeMenu::kQuestionBox);
    // No abort poll ran while the notice was up, and that poll is what makes a box count as shown.
    EXPECT_EQ(out.rfind("Trade menu: box gone (never shown)\nTrade menu: box pushed: ", 0), 0u) << out;
    EXPECT_EQ(record.destroyed, 3) << "the notice box and the question's handle";

    // Shown and answered yes: the session takes the answer once.
    EXPECT_FALSE(AbortPoll(0));
    // Clearing to -1 keeps an answer left by an earlier box from being taken as the answer to this
    // one.
    EXPECT_EQ(world->Get<std::int32_t>(dialog + 0x1CC), -1) << "the first poll clears the answer";
    world->Put<std::int32_t>(dialog + 0x1CC, 1);
    out = Ticks(1);
    EXPECT_NE(out.find("Trade menu: offer 30 answered yes\n"), std::string::npos) << out;
    GameCloses(1);
    out = Ticks(2);
    // The exact match over two ticks also shows that the answer isn't given a second time.
    EXPECT_EQ(out, "Trade menu: box gone (shown)\n");
    EXPECT_FALSE(Coop::FrontTradeAsk().has_value());
}

// The trade menu doesn't remove a box itself. Its abort poll answers true once the offer is gone,
// and the game then closes the box.
TEST_F(TradeMenu, AnOfferWithdrawnWhileItsBoxIsUpClosesThroughTheAbortPoll) {
    Coop::HoldStreamThread();
    Ask(41);
    std::string out = Ticks(1);
    ASSERT_EQ(record.boxes.size(), 1u) << out;
    EXPECT_FALSE(AbortPoll(0)) << "still open";
    Close(41);
    // The tick comes between the withdrawal and the poll, so the poll is asked after the trade
    // menu has had a chance to see the change.
    out = Ticks(1);
    EXPECT_TRUE(AbortPoll(0)) << "withdrawn: the box closes";
    GameCloses(0);
    out = Ticks(1);
    EXPECT_EQ(out, "Trade menu: box gone (shown)\n") << "nothing more answered for it";
    EXPECT_EQ(record.boxes.size(), 1u);
}

// Team 1 reads as the Hollowmereites, while team 4 has no name and so brings up no box. The other
// kinds use the member's name or a fixed sentence.
TEST_F(TradeMenu, DuelNoticesReadTheirTexts) {
    struct Case {
        Coop::DuelNoticeKind kind;
        std::string name;
        std::uint32_t team;
        std::u16string text; ///< empty: no box
    };
    const Case cases[] = {
        {Coop::DuelNoticeKind::TeamWon, "", 1, u"The Hollowmereites won the duel."},
        {Coop::DuelNoticeKind::TeamWon, "", 4, u""},
        {Coop::DuelNoticeKind::Cancelled, "Alice", 0, u"Alice ended the duel."},
        {Coop::DuelNoticeKind::LeftArea, "Bob", 0, u"Bob left the area: the duel is over."},
        {Coop::DuelNoticeKind::Refused, "", 0, u"A duel is already under way."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Boxes add up over the cases, so each case compares with the count before it.
        const std::size_t before = record.boxes.size();
        Coop::PostDuelNotice({c.kind, c.name, c.team});
        Ticks(1);
        if (c.text.empty()) {
            EXPECT_EQ(record.boxes.size(), before);
            continue;
        }
        ASSERT_EQ(record.boxes.size(), before + 1);
        EXPECT_EQ(record.boxes.back().text, c.text);
        // Closing the box and ticking once more lets the trade menu drop it; otherwise the next
        // case's notice would wait behind it.
        GameCloses(record.boxes.size() - 1);
        Ticks(1);
    }
}

// Team numbers count from 1 while the list counts from 0: my_team 2 is teams[1], the one with
// "Me", and it is listed first as the Hunters. Alice and Bob in teams[0] follow as the
// Hollowmereites, and the empty third team is left out.
TEST_F(TradeMenu, DuelQuestionsListTheTeamsOwnTeamFirstAndTakeTheAnswer) {
    // The stored step, run as the co-op tick runs it.
    Coop::DuelAskTeams split;
    split.my_team = 2;
    split.teams = {std::vector<std::string>{"Alice", "Bob"}, std::vector<std::string>{"Me"}, std::vector<std::string>{}};
    Coop::SetDuelQuestion(Coop::DuelQuestion{7, "Alice"}, split);
    ::testing::internal::CaptureStdout();
    QmTradeMenu::TickCall();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(record.boxes.size(), 1u);
    EXPECT_EQ(record.boxes[0].routine, QmTradeMenu::kQuestionBox);
    EXPECT_EQ(record.boxes[0].text,
              u"Alice challenges you to a team duel. Accept?\nThe Hunters: Me\nThe Hollowmereites: Alice, Bob");
    EXPECT_FALSE(AbortPoll(0));
    // 2 is the dialog manager's no. It is set after the first poll, which would otherwise have
    // cleared it.
    world->Put<std::int32_t>(dialog + 0x1CC, 2);
    ::testing::internal::CaptureStdout();
    QmTradeMenu::TickCall();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Trade menu: duel 7 answered no\n");
    // The answer waits in a queue with the duel's number, so the test can read it there without a
    // server.
    const auto answers = Coop::QueuedDuelAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].duel, 7u);
    EXPECT_FALSE(answers[0].accept);

    // Without a split: the plain question.
    GameCloses(0);
    // The first box is down to its last reference, so the single tick below both drops it and
    // pushes this question.
    Coop::SetDuelQuestion(Coop::DuelQuestion{8, "Bob"}, std::nullopt);
    ::testing::internal::CaptureStdout();
    QmTradeMenu::TickCall();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(record.boxes.size(), 2u);
    EXPECT_EQ(record.boxes[1].text, u"Bob challenges you to a duel. Accept?");
}

} // namespace trade_menu_test
} // namespace
