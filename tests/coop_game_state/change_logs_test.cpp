// The co-op change loggers and the item diagnostics on the synthetic world:
// the loggers through the per-frame tick with the trace on, the item hooks
// as the co-op install places them on the image with the complete site table.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_install_fixture.h"
#include "emulator/core/diagnostics/quillmoor_change_logs.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/libraries/np_matching2/np_matching2_entries.h"
#include "qmcoop/guest_hooks.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;

// Runs the per-frame routine or single item sites over hand-built guest lists, then checks what
// the loggers print and how often. Stderr is captured around the frames, and Lines and Occurrences
// pick out the text of one logger. Other tests look at installation itself, comparing image bytes
// to tell a hooked site from an untouched one and reading the feature report for the reason. The
// last test covers the call chain logged when the game leaves a room.
constexpr std::uint64_t kItemHolderPlace = 0x553D6E0;
// An image offset, and also the label under which the summary prints this site's hits.
constexpr std::uint64_t kItemCheckRow3 = 0x17D6AD2;
constexpr std::uint64_t kFoundSite = 0x12FDC17;

// A site with the bytes the image holds there before a hook is written, so a difference from them
// shows that the site was patched.
struct ButtonSite {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
};
// The order matters: tests pick sites by index and expect those before a failing one to be hooked
// already.
const std::vector<ButtonSite> kButtonSites = {
    {0x12FD8CD, {0x48, 0x8D, 0x7D, 0xC0, 0x41, 0xBC, 0x04, 0x10, 0x00, 0x00}},
    {0x12FDC17, {0x8B, 0x45, 0xA8, 0x89, 0x45, 0x9C, 0x85, 0xC0}},
    {0x12FDC84, {0x49, 0x8B, 0x85, 0xB0, 0x03, 0x00, 0x00}},
    {0x12FDD95, {0x49, 0x8B, 0x85, 0xB0, 0x03, 0x00, 0x00}},
    {0x17DA58B, {0xC4, 0xC1, 0x7A, 0x10, 0x46, 0x30}},
    {0x17DA7CE, {0x41, 0x8B, 0x46, 0x20, 0x48, 0x8B, 0x8D, 0x10, 0xFF, 0xFF, 0xFF}},
};

/// The report's entry for the feature: none, "on" or the skip reason.
std::string Feature(const std::string& name) {
    // The first entry with the name wins, so a test that installs again must clear the results or
    // it reads the old outcome.
    for (const auto& result : Coop::coop_features.Results()) {
        if (result.name == name) {
            return result.skipped.value_or("on");
        }
    }
    return "none";
}

/// The lines of the log that contain the text.
std::vector<std::string> Lines(const std::string& log, const std::string& part) {
    // Each string starts at the match, not at the start of its line, so a line that holds the text
    // twice is returned twice.
    std::vector<std::string> lines;
    for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) {
        const auto end = log.find('\n', at);
        // On a last line without a newline, end is npos and the length is huge; substr cuts it to
        // the end of the log.
        lines.push_back(log.substr(at, end - at));
    }
    return lines;
}

class ChangeLogs : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        // The loggers stay quiet without the trace. It is switched on after the install, and the
        // base TearDown switches it off again.
        Coop::SetCoopTraceOn(true);
    }

    bool Unchanged(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) const {
        return std::memcmp(game->image() + offset, bytes.data(), bytes.size()) == 0;
    }
    /// A map item in the list at the holder's offset; returns the node.
    std::uint64_t AddItem(std::uint64_t list, std::uint32_t handle, std::array<float, 3> at, std::uint16_t flags) {
        // Node layout: the next link at 0, the handle at +0x20, the position at +0x30 and the
        // flags at +0x48.
        const std::uint64_t node = world->Allocate(0x58);
        world->Put(node + 0x20, handle);
        world->Put(node + 0x30, at);
        world->Put(node + 0x48, flags);
        // The list head and a node's link are both a plain pointer to the next node, so one loop
        // handles an empty list and appending to a longer one.
        std::uint64_t link = holder() + list;
        // Ends only at a null link. A test that links a node to itself must do so after its last
        // AddItem to that list, or this loop never finishes.
        while (world->Get<std::uint64_t>(link) != 0) {
            link = world->Get<std::uint64_t>(link);
        }
        world->Put(link, node);
        return node;
    }
    std::uint64_t holder() {
        // Made on first use, so a test that adds no items runs with no holder in the image at all.
        if (holder_ == 0) {
            holder_ = world->Allocate(0x40);
            world->Put(game->base() + kItemHolderPlace, holder_);
        }
        return holder_;
    }
    /// The chain from the local player to the point the game searches items from.
    void SetSearchPosition(std::array<float, 3> at) {
        // Builds local +0x58, +8, +0x3B0, +0x68 and then the position at +0x1E0. Each block is
        // just large enough for the field read from it, and without this call the chain is broken
        // and there is no search position.
        const std::uint64_t a1 = world->Allocate(0x10);
        const std::uint64_t a2 = world->Allocate(0x3B8);
        const std::uint64_t a3 = world->Allocate(0x70);
        const std::uint64_t a4 = world->Allocate(0x1F0);
        world->Put(world->local() + 0x58, a1);
        world->Put(a1 + 8, a2);
        world->Put(a2 + 0x3B0, a3);
        world->Put(a3 + 0x68, a4);
        world->Put(a4 + 0x1E0, at);
    }

    // Zero until the first item is added.
    std::uint64_t holder_ = 0;
};

TEST_F(ChangeLogs, OtherPlayersJoinAndLeave) {
    // An empty party at the start is no change, so five frames print nothing.
    world->SetSlotCount(0);
    EXPECT_EQ(Occurrences(Frames(5), "Quillmoor other players"), 0);

    world->SetSlotCount(1);
    const auto joined = Lines(Frames(5), "Quillmoor other players");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0], "Quillmoor other players: [type=0 hp=1000/1000 dead=0x0]");

    // Emptying the party after someone was in it is a change and gets its own line, again once for
    // five frames.
    world->SetSlotCount(0);
    const auto left = Lines(Frames(5), "Quillmoor other players");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], "Quillmoor other players: none");
}

TEST_F(ChangeLogs, NinePlayersListEight) {
    for (std::uint32_t slot = 2; slot < 9; ++slot) {
        // The health identifies the slot: slot 7 has 2007 and slot 8 has 2008, so the line shows
        // where the list was cut.
        world->SetSlot(slot, world->MakeCharacter({0, 0, 0}, 0, 2000 + slot));
    }
    world->SetSlotCount(9);
    const auto lines = Lines(Frames(2), "Quillmoor other players");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Occurrences(lines[0], " [type="), 8) << lines[0];
    EXPECT_NE(lines[0].find("hp=2007/2007"), std::string::npos);
    EXPECT_EQ(lines[0].find("hp=2008/2008"), std::string::npos);
}

TEST_F(ChangeLogs, EffectWalksEndAtASelfLinkAndAfter128) {
    world->AddEffect(world->local(), 11, 0);
    world->AddEffect(world->local(), 12, 0x00040000); // hidden
    const std::uint64_t last = world->AddEffect(world->local(), 13, 0x10);
    // The link to the next effect is at +0x58. Pointing it at its own node would trap a walk that
    // only looked for null.
    world->Put(last + 0x58, last);
    auto lines = Lines(Frames(3), "Quillmoor local effects");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Quillmoor local effects: 11 13");

    // Restores the null end, so that the effects added next can be appended behind this one.
    world->Put<std::uint64_t>(last + 0x58, 0);
    for (int id = 100; id < 297; ++id) { // 200 nodes in all
        world->AddEffect(world->local(), static_cast<std::uint32_t>(id), 0);
    }
    lines = Lines(Frames(1), "Quillmoor local effects");
    ASSERT_EQ(lines.size(), 1u);
    // Ids 11 and 13, then 100 .. 224: 128 nodes walked, one of them hidden.
    EXPECT_EQ(Occurrences(lines[0], " "), 2 + 2 + 125) << lines[0];
    // Three nodes come before id 100, so the 128th node is 100 + 124 = 224 and 225 is never
    // reached. The hidden node uses up one of the 128 although it is not printed.
    EXPECT_NE(lines[0].find(" 224"), std::string::npos);
    EXPECT_EQ(lines[0].find(" 225"), std::string::npos);
}

TEST_F(ChangeLogs, ActionStateAtMostTwiceASecond) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 120; ++i) { // 1.92 s
        // The value differs in every frame, so the number of lines is held down by the time limit
        // alone.
        world->Put<std::uint64_t>(world->local() + 0x1E0, 0x100 + i);
        Frame();
        clock->Advance(16);
    }
    const auto lines = Lines(::testing::internal::GetCapturedStderr(), "Quillmoor action state: ");
    // Half a second apart from time 0, 1.92 s has room for four lines; a fifth would be due at 2 s
    // or later.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Quillmoor action state: returning=-1 flags=0x100 action=-1 sub=-1 type=0 warp=0 "
                        "pickups=0 f4000=false f4047=false");
}

TEST_F(ChangeLogs, WithoutTheSwitchOrAPartyNoItemCheckHook) {
    // The install in SetUp reads this switch, so the test means nothing if the environment already
    // has it set.
    ASSERT_EQ(std::getenv("LARKSPUR_QUILLMOOR_RE_TRACE"), nullptr);
    EXPECT_EQ(Feature("item diagnostics"), "none");
    EXPECT_TRUE(Unchanged(kItemCheckRow3, {0x83, 0xB8, 0x24, 0x01, 0x00, 0x00, 0x06}));
    // The button diagnostics do not depend on the switch, only the item check hook does.
    EXPECT_EQ(Feature("item button diagnostics"), "on");

    ::setenv("LARKSPUR_QUILLMOOR_RE_TRACE", "1", 1);
    // The switch is on now, so the missing party is the one reason left for not installing.
    Coop::party_controller.reset();
    Coop::InstallItemModuleDiagnostics(game->base(), CoopGame::kImageSize);
    ::unsetenv("LARKSPUR_QUILLMOOR_RE_TRACE");
    EXPECT_EQ(Feature("item diagnostics"), "none");
    EXPECT_TRUE(Unchanged(kItemCheckRow3, {0x83, 0xB8, 0x24, 0x01, 0x00, 0x00, 0x06}));
}

class TracedItems : public ChangeLogs {
protected:
    // The variable has to be set before the base SetUp, because the install that runs there
    // decides on the hook.
    void SetUp() override {
        ::setenv("LARKSPUR_QUILLMOOR_RE_TRACE", "1", 1);
        ChangeLogs::SetUp();
    }
    void TearDown() override {
        ::unsetenv("LARKSPUR_QUILLMOOR_RE_TRACE");
        ChangeLogs::TearDown();
    }
};

TEST_F(TracedItems, TwoHitsOnRowThreeInTheNextSummary) {
    EXPECT_EQ(Feature("item diagnostics"), "on") << install_log;
    // No site has been hit yet, and a summary without hits is not printed.
    EXPECT_EQ(Occurrences(Frames(1), "Quillmoor item checks"), 0);
    SetSessionType(6);
    for (int i = 0; i < 2; ++i) {
        // rax carries the matching object, the same one SetSessionType writes the type into.
        CoopGame::CallSite(game->base() + kItemCheckRow3, {.rax = world->matching()});
    }
    // Two seconds are enough for the next summary to be due; both hits are then reported as one
    // +2.
    clock->Advance(2000);
    const auto lines = Lines(Frames(1), "Quillmoor item checks");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Quillmoor item checks (state 6): 0x17d6ad2+2");
    clock->Advance(2000);
    // Printing clears the counts, so the next interval, with no hits, stays silent.
    EXPECT_EQ(Occurrences(Frames(1), "Quillmoor item checks"), 0);
}

TEST_F(ChangeLogs, TheFoundSiteCountsOnlyAHandle) {
    // Points into the middle of the block, so that the handle below the frame pointer at -0x58 is
    // still inside it.
    const std::uint64_t frame = world->Allocate(0x100) + 0x80;
    // The handle is still zero, so this hit must not count; only the second call, with 0x4321,
    // makes found 1.
    CoopGame::CallSite(game->base() + kFoundSite, {.rbp = frame});
    world->Put<std::uint32_t>(frame - 0x58, 0x4321);
    CoopGame::CallSite(game->base() + kFoundSite, {.rbp = frame});
    const auto lines = Lines(Frames(1), "Quillmoor map items: ");
    ASSERT_EQ(lines.size(), 1u);
    // No holder and no search position: the counters alone.
    EXPECT_EQ(lines[0], "Quillmoor map items: button updates no examined 0 in range 0 found 1 (last handle 0x4321) "
                        "not busy 0 pressed 0;");
}

// Items from all lists are merged and sorted by distance from x = 2: 0x333 at 0 m, 0x222 at 1 m,
// 0x111 at 3 m, and 0x5 from the other list at 4 m. The item with flags 0 is listed but not
// counted as usable.
TEST_F(ChangeLogs, TheMapItemLineListsTheNearestFromTheSearchPosition) {
    SetSearchPosition({2, 0, 0});
    AddItem(0x28, 0x111, {5, 0, 0}, 0x40);
    AddItem(0x28, 0x222, {1, 0, 0}, 0);
    AddItem(0x28, 0x333, {2, 0, 0}, 0x40);
    AddItem(0x18, 0x5, {2, 4, 0}, 0x40);
    const auto lines = Lines(Frames(1), "Quillmoor map items: ");
    ASSERT_EQ(lines.size(), 1u);
    // The match starts at the semicolon, so the counters in front of it are left to the test
    // above.
    EXPECT_NE(lines[0].find(";"
                            " [0x18: 1 items, 1 usable, 0 with handle]"
                            " [0x28: 3 items, 2 usable, 3 with handle]"
                            " [0x38: 0 items, 0 usable, 0 with handle]"
                            " player at (2.0, 0.0, 0.0);"
                            " 0.0 m [0x333 at (2.0, 0.0, 0.0) flags 0x40]"
                            " 1.0 m [0x222 at (1.0, 0.0, 0.0) flags 0x0]"
                            " 3.0 m [0x111 at (5.0, 0.0, 0.0) flags 0x40]"
                            " 4.0 m [0x5 at (2.0, 4.0, 0.0) flags 0x40]"),
              std::string::npos)
        << lines[0];
}

TEST_F(ChangeLogs, UsableItemsNearestFirst) {
    AddItem(0x28, 0x111, {5, 0, 0}, 0x40);
    AddItem(0x28, 0x222, {2, 0, 0}, 0x02);
    const std::uint64_t last = AddItem(0x28, 0x333, {2, 0, 1}, 0x41);
    world->Put(last, last); // a self-link ends the walk
    AddItem(0x18, 0x444, {2, 0, 1}, 0x40);
    const auto items = Coop::UsableMapItemsNear({2, 0, 1});
    // Two of four remain: 0x222 lacks flag 0x40, and 0x444 is in the 0x18 list, which is not
    // searched here although the item lies at the very point asked for.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].second.handle, 0x333u);
    EXPECT_EQ(items[0].first, 0.0f);
    EXPECT_EQ(items[1].second.handle, 0x111u);
    // From (2, 0, 1) to (5, 0, 0) the squares are 9 + 0 + 1.
    EXPECT_FLOAT_EQ(items[1].first, std::sqrt(10.0f));
    // No chain was built from the local player, so the position comes back empty rather than as
    // the origin.
    EXPECT_FALSE(Coop::MapItemSearchPlayerPosition());
}

// Changes one byte of the third button site in the image, so its signature no longer matches when
// the install gets there.
class DifferentButtonSite : public ChangeLogs {
protected:
    std::vector<CoopGame::Site> ImageSites() override {
        auto sites = CoopGame::GameSites();
        for (CoopGame::Site& site : sites) {
            if (site.offset == 0x12FDC84) {
                site.bytes.back() ^= 0xFF;
            }
        }
        return sites;
    }
};

TEST_F(DifferentButtonSite, KeepsTheFirstTwoAndSkipsTheRest) {
    EXPECT_EQ(Feature("item button diagnostics"), "signature mismatch at 0x12fdc84");
    EXPECT_NE(install_log.find("Quillmoor item button diagnostics unavailable"), std::string::npos);
    // Sites hooked before the mismatch stay hooked; the install stops but does not undo them.
    EXPECT_FALSE(Unchanged(kButtonSites[0].offset, kButtonSites[0].bytes));
    EXPECT_FALSE(Unchanged(kButtonSites[1].offset, kButtonSites[1].bytes));
    // Starts after the changed site, whose bytes differ from the table whether or not it is
    // hooked.
    for (std::size_t i = 3; i < kButtonSites.size(); ++i) {
        EXPECT_TRUE(Unchanged(kButtonSites[i].offset, kButtonSites[i].bytes)) << i;
    }
}

TEST_F(ChangeLogs, AButtonSitePastTheImageEndIsNotWritten) {
    for (const ButtonSite& site : kButtonSites) {
        // SetUp has already hooked every site. The original bytes must be back before a second
        // install can match the signatures.
        ASSERT_TRUE(Core::RemoveGuestCodeHook(game->base() + site.offset));
        ASSERT_TRUE(Unchanged(site.offset, site.bytes));
    }
    // Drops the "on" from the first install, which Feature would otherwise find first.
    Coop::coop_features = {};
    const ButtonSite& last = kButtonSites.back();
    ::testing::internal::CaptureStderr();
    // The size is one byte short: the last site is 11 bytes at 0x17DA7CE, so its final byte, at
    // 0x17DA7D8, lies just outside.
    Coop::InstallItemButtonDiagnostics(game->base(), last.offset + last.bytes.size() - 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Feature("item button diagnostics"), "signature mismatch at 0x17da7ce") << log;
    EXPECT_TRUE(Unchanged(last.offset, last.bytes));
    // The site before it fits and was hooked again, so the install really ran up to the last one.
    EXPECT_FALSE(Unchanged(kButtonSites[4].offset, kButtonSites[4].bytes));
}

namespace Matching = Libraries::Np::NpMatching2;

/// The game's leave-room call, made with 40 game addresses on the stack
/// above it; returns what it logged.
__attribute__((noinline)) std::string LeaveRoomWithGameWords(std::uint64_t base) {
    // Volatile makes the compiler carry out each store, so the addresses are really on the stack
    // when the call looks there.
    volatile std::uint64_t words[40];
    for (int i = 0; i < 40; ++i) {
        // Forty different addresses inside the image, from base + 0x1000 to base + 0x1138.
        words[i] = base + 0x1000 + 8 * i;
    }
    const std::array<std::uint64_t, 2> leave{91, 0};
    std::uint32_t request_id = 0;
    ::testing::internal::CaptureStderr();
    // No such context: the request is refused after the call chain is logged.
    EXPECT_NE(Matching::sceNpMatching2LeaveRoom(1, leave.data(), nullptr, &request_id), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Reading the array after the call keeps it in use until then. The first word is never zero,
    // so the log is what comes back.
    return words[0] == 0 ? std::string() : log;
}

TEST_F(ChangeLogs, TheLeaveRoomCallChainListsAtMost24GameAddresses) {
    std::array<std::uint64_t, 6> init{};
    init[4] = 0x28;
    ASSERT_EQ(Matching::sceNpMatching2Initialize(init.data()), 0);
    const auto lines = Lines(LeaveRoomWithGameWords(game->base()), "Quillmoor Matching2 leave room from the game:");
    ASSERT_EQ(lines.size(), 1u);
    // Forty words qualify, well over the limit, so exactly 24 shows that the list was cut.
    EXPECT_EQ(Occurrences(lines[0], " eboot+0x"), 24) << lines[0];

    // Before the image is known nothing is logged.
    const std::uint64_t base = Coop::image_base;
    // Addresses can only be told from other stack words by the image base, so zero must turn the
    // log off.
    Coop::image_base = 0;
    EXPECT_EQ(Occurrences(LeaveRoomWithGameWords(game->base()), "from the game"), 0);
    // The base is a global that outlives this test, so it is put back.
    Coop::image_base = base;
    // Pairs with the initialize call above, so the library is not left running for later tests.
    Matching::sceNpMatching2Terminate();
}

} // namespace
