// Lamps lit for the party, local flags kept against other players, a guest's
// pickups before map items, NPC gifts, death drops and held boss items, and
// the search of the loaded parameter tables: the co-op install over the
// synthetic image with the complete site table places the hooks, which run
// through CallSite; the game's flag manager, parameter repository, item man
// and inventory are fakes in guest memory; stubs of the lamp routine and of
// the award routine (behind its hook) record their calls; the slot files lie
// in the test program's user folder.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game/fake_inventory.h"
#include "coop_game_state/coop_install_fixture.h"
#include "common/fs/path_util.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "model/rules/coop_types.h"
#include "model/rules/flag_table.h"
#include "model/rules/lamps.h"
#include "model/rules/map_items.h"
#include "model/rules/slot_files.h"
#include "qmcoop/guest_hooks.h"
#include "runtime/memory/memory_map.h"

namespace {
namespace lamps_items_test {

namespace Coop = Core::Quillmoor::Coop;
namespace fs = std::filesystem;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s32 = std::int32_t;

// Flags are grouped by flag / 1000, so flag 12001500 lies in block 12001. A block's 1000 flags
// take 125 bytes at a bit each, which fits the 128 given to it.
constexpr u32 kPerBlock = 1000;
constexpr u32 kBlockBytes = 128;

// Maps: area 22 block 1 has lamps (M = 221); 0x22000000 has NPC death drops.
constexpr u32 kLampMap = 0x16010000;
// The top byte of a map number is the area and the next one the block: 0x16010000 is area 22
// (0x16), block 1, and M joins them as 22 * 10 + 1 = 221.
constexpr u32 kDropMap = 0x22000000;
// The arithmetic is 10000000 + 221 * 10000 + 7810 = 12217810. The tests below take the next lamp's
// active flag to lie 20 further on.
constexpr s32 kFirstLamp = 12217810;  ///< M 221, lamp 0's active flag
// The arithmetic is 70000000 + 221 * 10000 + 200 = 72210200; here the next lamp's request is the
// next flag.
constexpr s32 kFirstRequest = 72210200; ///< M 221, lamp 0's light request

constexpr s32 kOwnFlag = 5000;         ///< each player's own
constexpr s32 kHostFlag = 12000005;    ///< the host's world
constexpr s32 kHostLotFlag = 12001500; ///< the host's world, no pickup
constexpr s32 kOwnLotFlag = 5100;      ///< each player's own
constexpr s32 kPickA = 50000010;       ///< map pickups
constexpr s32 kPickB = 50000020;
constexpr s32 kFiller = 12001000;      ///< flags set to give the store a count
// Unlike the constants above, this is a block number and no flag: SetUp uses it directly as a key,
// without dividing by kPerBlock.
constexpr s32 kBrokenBlock = 99000;    ///< a block whose storage cannot be read, when asked for

// Item lots and their flags.
constexpr s32 kGiftLot = 24060;   ///< the gift of trigger 72410359 (kind 0)
constexpr s32 kGiftTrigger = 72410359;
constexpr s32 kOwnGiftLot = 17010; ///< the gift of trigger 9043 (kind 0)
constexpr s32 kOwnGiftTrigger = 9043;
constexpr s32 kDropLot = 43200;   ///< death flags 1710 (0x22000000) and 1712 (0x23000000)
constexpr s32 kDropLotFlag = 50300000;
constexpr s32 kBossLot = 2605000;
// Being neither kHostLotFlag nor kOwnLotFlag, this flag gives the boss lot a row of its own in the
// item lot table that SetUp builds.
constexpr s32 kBossLotFlag = 50300010;

// The sub takes 4 bytes and the call 5, so the return address is 0x132E4AC + 9 = 0x132E4B5. The
// award hook tells a boss clear by that address.
constexpr u64 kBossClearCall = 0x132E4AC; ///< sub rsp, 8; call award: returns to 0x132E4B5

// One recorded call of the award routine. The defaulted comparison lets tests compare whole lists,
// so order, item man and lot are checked together.
struct Award {
    u64 man = 0;
    s32 lot = 0;
    bool operator==(const Award&) const = default;
};
// Guest code reaches the fake through a bare address, which leaves no room for a captured object;
// the record is therefore global, and SetUp empties it for each test.
std::vector<Award> awards;
// Reached by a jump from the patched award routine, so the arguments are still in the registers
// where the caller put them, and the return goes straight to that caller. The third argument is
// accepted and not recorded.
void QM_GAME_CALL FakeAward(u64 man, s32 lot, u32) {
    awards.push_back({man, lot});
}
std::vector<s32> lit_lamps;
// Only the first argument, the lamp number, is recorded.
void QM_GAME_CALL FakeLampLight(s32 lamp, u64, u64, u64) {
    lit_lamps.push_back(lamp);
}

// Builds a row of 0x90 zero bytes with the lot's flag as a 32-bit value at byte 128, where
// Coop::ItemLotFlag is expected to read it.
std::vector<u8> ItemLotRow(s32 flag) {
    std::vector<u8> data(0x90, 0);
    std::memcpy(data.data() + 128, &flag, sizeof(flag));
    return data;
}

/// Drops or raises the overriding of file permissions on this thread (root ignores them otherwise).
bool SetFileOverride(bool on) {
    // Version 3 of the header goes with two data entries of 32 capabilities each, and pid 0 means
    // the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // Both capabilities have numbers below 32, so changing data[0] is enough; data[1] goes back as
    // it was read.
    const u32 bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Dropping clears the effective bits and leaves the permitted ones, which is what allows
    // raising them again later. Raising takes only bits that are permitted, so an unprivileged run
    // asks for nothing new and the call still succeeds.
    data[0].effective = on ? (data[0].effective | (bits & data[0].permitted)) : (data[0].effective & ~bits);
    return syscall(SYS_capset, &header, data) == 0;
}

// A file that cannot be opened reads as an empty string, just like an empty file. Tests that must
// tell the two apart ask fs::exists as well.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Replaces the whole content. The stream is a temporary, so it is flushed and closed at the end of
// the statement, before the code under test opens the file.
void WriteAll(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Fixture for all tests here: the installed hooks over the synthetic image, with flag store,
// parameter tables and inventory faked in guest memory. It picks no role, so a test calls BeGuest
// or BeHost where the role matters. Much of the tested state is global in Coop, hence the resets
// in SetUp.
class LampsItems : public InstalledGame {
protected:
    void SetUp() override {
        InstalledGame::SetUp();
        ASSERT_TRUE(Coop::party_controller);
        Coop::party_controller->waiting = false;
        // A user folder of the case's own: cases run side by side.
        folder = user.path();
        // Slot() and Owner() build their paths from the same folder, so what a test writes there
        // is what the code under test reads.
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, folder);
        // Keyed by block number, so flags of one block share an entry: 1710 and 1712 both give
        // block 1. The list includes kFirstLamp + 380 = 12218190 because that flag, lamp 19's,
        // already falls into block 12218 while lamp 0's is in 12217. A flag whose block is not
        // listed has no storage in the store.
        std::map<u32, CoopGame::FakeBlock> blocks;
        for (const s32 flag : {1710, 1712, kOwnFlag, kOwnLotFlag, 9043, kHostFlag, kHostLotFlag, kFiller, 12100122,
                               12105030, 12417810, kFirstLamp, kFirstLamp + 380, 13400970, kPickA, kDropLotFlag,
                               72100100, kFirstRequest, kGiftTrigger}) {
            blocks[static_cast<u32>(flag) / kPerBlock] = CoopGame::FakeBlock{std::vector<u8>(kBlockBytes), 2};
        }
        // This block starts out readable like the rest; the one test that needs it broken
        // overwrites its node's storage pointer.
        blocks[kBrokenBlock] = CoopGame::FakeBlock{std::vector<u8>(kBlockBytes), 2};
        // The fakes are built on game and world, so they can exist only after the base SetUp, and
        // TearDown drops them before the base goes.
        flags = std::make_unique<CoopGame::FakeFlagManager>(*game, *world, kPerBlock, kBlockBytes, blocks);
        params = std::make_unique<CoopGame::FakeParamRepository>(*game, *world);
        // Slot 40 matters later, when a test clears it to imitate a reload. The two gift lots
        // differ on purpose: one has a flag of the host's world, the other a flag of the player's
        // own, and the gift test expects only the first to be cleared.
        item_lots = params->AddTable(40, "ITEMLOT_PARAM_ST",
                                     {{kGiftLot, ItemLotRow(kHostLotFlag)},
                                      {kOwnGiftLot, ItemLotRow(kOwnLotFlag)},
                                      {kDropLot, ItemLotRow(kDropLotFlag)},
                                      {kBossLot, ItemLotRow(kBossLotFlag)},
                                      {43800, ItemLotRow(50300020)}});
        npcs = params->AddTable(12, "NPC_PARAM_ST", {{271000, std::vector<u8>(0x184, 0)}});
        inventory = std::make_unique<CoopGame::FakeInventory>(*game, *world);
        // The award routine's body after its prologue (the hook displaced the
        // first instructions): undo the prologue and go to the fake.
        const std::vector<u8> undo = {0x41, 0x5D, 0x41, 0x5E, 0x41, 0x5F, 0x5D};
        // The pops restore r13, r14, r15 and rbp, the reverse of the order in which they were
        // pushed. The stack is then as at the routine's entry, which the jump to FakeAward depends
        // on.
        std::vector<u8> tail = undo;
        tail.insert(tail.end(), {0x48, 0xB8});
        const u64 target = reinterpret_cast<u64>(&FakeAward);
        // An immediate operand on x86 is stored low byte first, so the address is appended from
        // its lowest byte up.
        for (int i = 0; i < 8; ++i) {
            tail.push_back(static_cast<u8>(target >> (8 * i)));
        }
        tail.insert(tail.end(), {0xFF, 0xE0});
        // The patch starts behind the first ten bytes. Writing from the routine's start instead
        // would wipe out the hook's jump, and no award would pass through the hook.
        Patch(Coop::kAwardItemLotRoutine + 10, tail);
        // The stub begins with an ordinary frame setup because ListLamps checks how the routine
        // begins before it calls it. The pop right after undoes that setup, so the jump to
        // FakeLampLight leaves the caller's stack untouched.
        std::vector<u8> lamp = {0x55, 0x48, 0x89, 0xE5, 0x5D, 0x48, 0xB8};
        const u64 lamp_target = reinterpret_cast<u64>(&FakeLampLight);
        for (int i = 0; i < 8; ++i) {
            lamp.push_back(static_cast<u8>(lamp_target >> (8 * i)));
        }
        lamp.insert(lamp.end(), {0xFF, 0xE0});
        Patch(Coop::kLampLightRoutine, lamp);
        awards.clear();
        lit_lamps.clear();
        // Held items, the record of given drops and the times of the last passes are globals; left
        // over from an earlier test, they would hold back or duplicate this one's awards and
        // passes.
        Coop::ResetItemLots();
        Coop::ResetMapItemsPass();
        world->SetMaps({kLampMap}, 0);
    }
    void TearDown() override {
        // A test may stop between dropping the permission override and raising it again. Raising
        // it and restoring the folder's mode here lets the folder be written and emptied again
        // whatever the test did.
        SetFileOverride(true);
        fs::permissions(folder, static_cast<fs::perms>(0755), fs::perm_options::replace);
        // These live in memory of game and world, which the base TearDown takes down, so they go
        // first.
        inventory.reset();
        params.reset();
        flags.reset();
        InstalledGame::TearDown();
    }

    // Slot 0 is set along with the role because Slot() and Owner() name the files of slot 0.
    void BeGuest() {
        Coop::party_controller->mode = static_cast<u32>(Core::Quillmoor::PartyRole::Guest);
        Coop::character_slot = 0;
    }
    void BeHost() {
        Coop::party_controller->mode = static_cast<u32>(Core::Quillmoor::PartyRole::Host);
        Coop::character_slot = 0;
    }
    /// Writes into the image's code, which the installed hooks left read-only.
    void Patch(u64 offset, std::span<const u8> bytes) {
        // The offset counts from the image base. A failed ASSERT leaves only this helper: the test
        // is marked failed, yet its next line still runs.
        ASSERT_TRUE(Core::WriteCode(game->base() + offset, bytes)) << std::hex << offset;
    }
    // Reads the game's global anew on each call, so it gives 0 while a test has cleared the place.
    // A test that restores the pointer must save it first.
    u64 ItemMan() const { return world->Get<u64>(game->base() + Coop::kItemManagerPlace); }

    fs::path Slot(std::string_view kind) const { return folder / Core::Quillmoor::SlotFileName(kind, 0); }
    fs::path Owner() const { return folder / "quillmoor_party_owner_slot0.txt"; }
    /// Sets filler flags so that the store counts `count` set flags in all.
    void SetCount(u32 count) {
        // Clears 12001000 to 12001999, and kHostLotFlag (12001500) is among them: a test that
        // needs that flag on has to set it after this call.
        for (s32 i = 0; i < 1000; ++i) {
            flags->Set(kFiller + i, false);
        }
        const u32 now = Coop::CountSetFlags().value_or(0);
        // Without this check the unsigned difference count - now would wrap when more flags are
        // already on than wanted. Example: with kPickA on and a count of 200, now is 1 and 199
        // fillers are set.
        ASSERT_LE(now, count);
        for (u32 i = 0; i < count - now; ++i) {
            flags->Set(kFiller + static_cast<s32>(i), true);
        }
        // Also catches a store that does not read: value_or(0) above hides that case, but an empty
        // optional does not equal count.
        ASSERT_EQ(Coop::CountSetFlags(), count);
    }
    // The list is copied while the lock is held, so the caller can look at it after the lock is
    // gone.
    std::vector<s32> Picked() {
        std::lock_guard lock(Coop::guest_picked_mutex);
        return Coop::GuestPickedFlags();
    }
    /// One creation of a map's items, as the shared-loot hook runs it first thing; its log.
    std::string CreateMapItems() {
        ::testing::internal::CaptureStderr();
        // Calls the pass directly and not through the hook's site, so a test decides by the clock
        // alone whether the five seconds have passed.
        Coop::SetGuestPickupsBeforeMapItems();
        return ::testing::internal::GetCapturedStderr();
    }
    // Takes a plain function pointer, so a lambda passed here cannot capture anything. That is why
    // the tests build their lamp lists inside the lambda. A Coop function without arguments can be
    // passed as it is.
    std::string Logged(void (*step)()) {
        ::testing::internal::CaptureStderr();
        step();
        return ::testing::internal::GetCapturedStderr();
    }

    QmTest::TempDir user;
    fs::path folder;
    std::unique_ptr<CoopGame::FakeFlagManager> flags;
    std::unique_ptr<CoopGame::FakeParamRepository> params;
    std::unique_ptr<CoopGame::FakeInventory> inventory;
    // Guest addresses of the two tables, as AddTable returned them; the table search must find
    // exactly these.
    u64 item_lots = 0;
    u64 npcs = 0;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A feature counts as on when its result carries no skip reason. The ASSERT on the iterator has to
// come before its use, since a missing feature would leave it at the end.
TEST_F(LampsItems, TheFeatureInstallReportsTheThreeFeaturesOn) {
    for (const char* feature : {"lamp registration", "boss items", "keep local flags"}) {
        const auto& results = Coop::coop_features.Results();
        const auto it = std::find_if(results.begin(), results.end(), [&](const auto& r) { return r.name == feature; });
        ASSERT_NE(it, results.end()) << feature;
        EXPECT_EQ(it->skipped, std::nullopt) << feature;
    }
    for (const u64 site : {Coop::kLampRegistrationStartSite, Coop::kLampRegistrationEndSite,
                           Coop::kAwardItemLotRoutine, Coop::kRemoteSetFlagSite, Coop::kRemoteEndEventSite}) {
        // 0xE9 is the opcode of the x86 near jump: each site must now begin with the jump to its
        // hook, so a report of success alone is not enough to pass.
        EXPECT_EQ(*game->at(site), 0xE9) << std::hex << site;
    }
}

TEST_F(LampsItems, AHookThatDoesNotGoInIsReportedSkippedWithItsSiteFailure) {
    const u64 base = game->base();
    // Gives "on" for an installed feature and nullopt for one without a result, so a failed
    // comparison shows which it was. It stops at the first result of that name; SetUp already left
    // an "on" there, so the check can hold only if a new install replaces that entry.
    const auto reason = [](const char* feature) -> std::optional<std::string> {
        for (const auto& result : Coop::coop_features.Results()) {
            if (result.name == feature) {
                return result.skipped.value_or("on");
            }
        }
        return std::nullopt;
    };
    // One repeated install: the image size passed in, the site whose failure must become the
    // feature's reason, and the number of error lines. Keep local flags expects two lines, one for
    // each of its two hooks, though a single reason is stored.
    struct Case {
        const char* feature;
        void (*install)(u64, u64);
        u64 size;
        u64 failing_site;
        int error_lines;
        const char* line;
    };
    // Installed once already, the sites hold the hooks' jumps now: a second
    // install finds other bytes there. An image that ends short of a site
    // gets no hook at all.
    const Case cases[] = {
        {"lamp registration", Coop::InstallLampsStayLitAtRegistration, CoopGame::kImageSize,
         Coop::kLampRegistrationStartSite, 1,
         "Quillmoor lamp registration hooks unavailable; a lamp a guest lit stays unlit for the host"},
        {"lamp registration", Coop::InstallLampsStayLitAtRegistration, Coop::kLampRegistrationEndSite + 7,
         Coop::kLampRegistrationStartSite, 1, "Quillmoor lamp registration hooks unavailable"},
        {"boss items", Coop::InstallDeferredBossItems, CoopGame::kImageSize, Coop::kAwardItemLotRoutine, 1,
         "Quillmoor boss item hook unavailable; a guest's boss item dialog may leave it stuck"},
        {"keep local flags", Coop::InstallKeepLocalFlags, CoopGame::kImageSize, Coop::kRemoteSetFlagSite, 2,
         "Quillmoor remote flag hook unavailable; messenger gifts are shared"},
        {"keep local flags", Coop::InstallKeepLocalFlags, Coop::kRemoteEndEventSite + 13, Coop::kRemoteSetFlagSite, 2,
         "Quillmoor remote event hook unavailable; messenger gifts are shared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.feature << " over " << std::hex << c.size);
        ::testing::internal::CaptureStderr();
        c.install(base, c.size);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // The expected text comes from SiteFailure for the same base and size, so the test does
        // not depend on how a failure is worded.
        EXPECT_EQ(reason(c.feature), Coop::SiteFailure(base, c.size, c.failing_site));
        EXPECT_TRUE(Contains(log, c.line)) << log;
        EXPECT_EQ(Occurrences(log, "[Debug] <Error>"), c.error_lines) << log;
    }
    // Without a party controller nothing is installed or reported.
    Coop::party_controller.reset();
    const std::size_t results = Coop::coop_features.Results().size();
    for (const Case& c : cases) {
        c.install(base, c.size);
    }
    EXPECT_EQ(Coop::coop_features.Results().size(), results);
}

// ---- Lamps -------------------------------------------------------------------------

TEST_F(LampsItems, ListingLampsLightsEachThroughTheGamesRoutine) {
    // An empty list must neither call the routine nor write a line.
    std::string log = Logged([] { Coop::ListLamps({}); });
    EXPECT_TRUE(lit_lamps.empty());
    EXPECT_EQ(Occurrences(log, "lamps"), 0) << log;

    log = Logged([] {
        const std::vector<s32> lamps = {2211950, 2211953};
        Coop::ListLamps(lamps);
    });
    EXPECT_EQ(lit_lamps, (std::vector<s32>{2211950, 2211953}));
    EXPECT_TRUE(Contains(log, "Quillmoor party: lamps 2211950 2211953 are lit for this player too")) << log;

    // A routine that does not begin as the game's is not called.
    Patch(Coop::kLampLightRoutine, std::vector<u8>{0xC3});
    log = Logged([] {
        const std::vector<s32> lamps = {2211950};
        Coop::ListLamps(lamps);
    });
    // The size is still 2 from the call before, so the third lamp did not reach the fake.
    EXPECT_EQ(lit_lamps.size(), 2u);
    EXPECT_FALSE(Contains(log, "are lit for this player too")) << log;
}

// The hook at the start site notes which flags are on, and the hook at the end site sets back
// those that went off in between. Both get the registration's record in rbx, which ties an end to
// its start.
TEST_F(LampsItems, ALampFlagTheRegistrationTurnedOffIsSetBack) {
    const u64 record = world->Allocate(0x40);
    const u64 other = world->Allocate(0x40);
    const u64 start = game->base() + Coop::kLampRegistrationStartSite;
    const u64 end = game->base() + Coop::kLampRegistrationEndSite;
    flags->Set(kFirstLamp, true);
    flags->Set(kFirstLamp + 2, true);
    flags->Set(kFirstLamp + 11, true);

    // The registration turns two of the lit flags off; the end puts them back.
    CoopGame::CallSite(start, {.rbx = record, .r12 = static_cast<u32>(kFirstLamp)});
    // The hook displaced the game's store of r12 into the record; finding the flag there shows
    // that the displaced instruction was carried out.
    EXPECT_EQ(world->Get<s32>(record + 0x14), kFirstLamp) << "the game's own store still runs";
    flags->Set(kFirstLamp + 2, false);
    flags->Set(kFirstLamp + 11, false);
    ::testing::internal::CaptureStderr();
    CoopGame::CallSite(end, {.rbx = record});
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(flags->Get(kFirstLamp + 2));
    EXPECT_TRUE(flags->Get(kFirstLamp + 11));
    EXPECT_FALSE(flags->Get(kFirstLamp + 1)) << "off before the registration: not kept";
    // Three flags were lit before, but kFirstLamp stayed on throughout, so the count is 2.
    EXPECT_TRUE(Contains(log, fmt::format("Quillmoor party: lamp registration at flag {} kept 2 lit flags", kFirstLamp)))
        << log;

    struct Case {
        const char* what;
        s32 first;
        u64 end_record;
    };
    const Case cases[] = {
        {"a first lamp flag below 0", -1, record},
        {"an end with another record in rbx", kFirstLamp, other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // -1 travels as 0xFFFFFFFF in the low half of r12, so the hook must take it as a signed
        // 32-bit number to see that it is below 0.
        CoopGame::CallSite(start, {.rbx = record, .r12 = static_cast<u32>(c.first)});
        flags->Set(kFirstLamp, false);
        // Taken after the test's own Set. Comparing the number of writes, and not just the flag,
        // would also show a write that changed nothing.
        const u64 writes = flags->writes();
        CoopGame::CallSite(end, {.rbx = c.end_record});
        EXPECT_EQ(flags->writes(), writes);
        // The end cleared the pending registration: the right record now keeps nothing either.
        CoopGame::CallSite(end, {.rbx = record});
        EXPECT_EQ(flags->writes(), writes);
        EXPECT_FALSE(flags->Get(kFirstLamp));
        // Lit again for the next case: with the flag off at the start, nothing could be kept
        // anyway and the case would show nothing.
        flags->Set(kFirstLamp, true);
    }
}

// Request n belongs to the active flag kFirstLamp + 20 * n. Lamp 19 is checked at kFirstLamp + 380
// = 12218190, in the next flag block, so the test also covers a map whose lamps span two blocks.
TEST_F(LampsItems, OnlyLightRequestsThatLitNothingAreCleared) {
    flags->Set(kFirstRequest, true);          // lamp 0 unlit: lit nothing
    flags->Set(kFirstRequest + 1, true);      // lamp 1 lit
    flags->Set(kFirstLamp + 20, true);
    flags->Set(kFirstRequest + 19, true);     // lamp 19 unlit
    const std::string log = Logged(Coop::ClearLightRequestsThatLitNothing);
    EXPECT_FALSE(flags->Get(kFirstRequest));
    EXPECT_TRUE(flags->Get(kFirstRequest + 1));
    EXPECT_FALSE(flags->Get(kFirstRequest + 19));
    EXPECT_TRUE(Contains(log, fmt::format("Quillmoor party: lamp light requests that lit nothing cleared on map "
                                          "0x16010000: {} {}",
                                          kFirstRequest, kFirstRequest + 19)))
        << log;
    // A map outside the lamp maps clears nothing.
    flags->Set(kFirstRequest, true);
    // The request flag is on as before; only the loaded map differs, so the map alone must keep it
    // from being cleared.
    world->SetMaps({0x0A000000}, 0);
    Coop::ClearLightRequestsThatLitNothing();
    EXPECT_TRUE(flags->Get(kFirstRequest));
}

// ---- Local flags -----------------------------------------------------------------------

TEST_F(LampsItems, AnotherPlayersFlagKeepsThisWorldsValueWhereItIsOwn) {
    // The cases below rest on how the rules sort these two flags. If the flag table changes, the
    // test stops here and not in a case that no longer fits.
    ASSERT_TRUE(Core::Quillmoor::KeepsLocalFlag(true, kOwnFlag));
    ASSERT_FALSE(Core::Quillmoor::KeepsLocalFlag(true, kHostFlag));
    const u64 site = game->base() + Coop::kRemoteSetFlagSite;
    // One flag arriving from another player. The sent value has 64 bits because the hook gets a
    // whole register, of which only the low byte counts: 2 is on, 0x100 is off.
    struct Case {
        const char* what;
        s32 flag;
        u64 sent;
        std::vector<s32> on_here;
        bool party;
        bool applied; ///< what the game sets the flag to
        const char* line; ///< logged, or null for nothing about this flag
    };
    // The headstone cases depend on lamp flag 12417810, the first lamp of M 241 by the arithmetic
    // of kFirstLamp (10000000 + 2410000 + 7810). Headstone flag 12105030 itself is not set
    // anywhere in the test, so the expected value comes from the lamp and not from the headstone's
    // stored state.
    const Case cases[] = {
        {"an own flag sent on", kOwnFlag, 1, {}, true, false, "kept flag 5000 off against the other player's"},
        {"an own flag sent off", kOwnFlag, 0, {kOwnFlag}, true, true, "kept flag 5000 on against the other player's"},
        {"sent value 2 counts as on", kOwnFlag, 2, {kOwnFlag}, true, true, nullptr},
        {"sent value 0x100 is off", kOwnFlag, 0x100, {kOwnFlag}, true, true, "kept flag 5000 on"},
        {"the host's flag passes", kHostFlag, 1, {}, true, true, nullptr},
        {"a headstone follows this world's lamps", 12105030, 0, {12417810}, true, true,
         "headstone flag 12105030 on by this player's lamps, against the other player's"},
        {"a headstone without a lit lamp", 12105030, 1, {}, true, false, "headstone flag 12105030 off"},
        {"a headstone that agrees", 12105030, 1, {12417810}, true, true, nullptr},
        {"a blessing step sent on without 72100100", 72100101, 1, {}, true, false,
         "the other player sends flag 72100101 = 1"},
        {"a blessing step sent on with 72100100", 72100101, 1, {72100100}, true, true, nullptr},
        {"a blessing step sent off", 72100101, 0, {72100101}, true, false, nullptr},
        {"without a party controller all pass", kOwnFlag, 1, {}, false, true, nullptr},
    };
    // This copy keeps the controller alive while a case resets the global one, and the last line
    // of the test puts it back.
    const auto controller = Coop::party_controller;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier case may have turned on; otherwise a lamp or 72100100 left on
        // would decide a later case.
        for (const s32 flag : {kOwnFlag, 12417810, 72100100, 72100101}) {
            flags->Set(flag, false);
        }
        for (const s32 flag : c.on_here) {
            flags->Set(flag, true);
        }
        if (c.party) {
            Coop::party_controller = controller;
        } else {
            Coop::party_controller.reset();
        }
        ::testing::internal::CaptureStderr();
        const u64 set_to = CoopGame::CallSite(site, {.rbx = static_cast<u32>(c.flag), .r15 = c.sent});
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Only the low byte of the returned register is compared, as the value is a byte-sized on
        // or off.
        EXPECT_EQ(set_to & 0xFF, c.applied ? 1u : 0u);
        if (c.line != nullptr) {
            EXPECT_TRUE(Contains(log, c.line)) << log;
        } else if (c.party) {
            // A flag that passes may still be logged as sent, so only the two phrases that report
            // a changed value are ruled out here. Without a controller the log must be empty
            // altogether.
            EXPECT_FALSE(Contains(log, "kept flag")) << log;
            EXPECT_FALSE(Contains(log, "headstone flag")) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    Coop::party_controller = controller;
}

TEST_F(LampsItems, AnOwnEventEndBecomesAnEndOfNoEvent) {
    ASSERT_TRUE(Core::Quillmoor::KeepsLocalFlag(true, 12100122));
    const u64 site = game->base() + Coop::kRemoteEndEventSite;
    // After the site the game has the event in esi: hand it back in eax.
    ASSERT_EQ(game->Bytes(Coop::kRemoteEndEventSite + 14, 3), (std::vector<u8>{0xC3, 0x00, 0x00}));
    const u8 tail[] = {0x89, 0xF0, 0xC3};
    Patch(Coop::kRemoteEndEventSite + 14, tail);
    struct Case {
        s32 event;
        bool party;
        u32 ended;
        const char* line;
    };
    // 0xFFFFFFFF is -1 as a 32-bit event number, the end of no event. Event 12100500 is not kept
    // local and goes through unchanged; its "slot 3" is the value passed in r14.
    const Case cases[] = {
        {12100122, true, 0xFFFFFFFF, "kept event 12100122 running against the other player's end"},
        {12100500, true, 12100500, "the other player ends event 12100500 (slot 3)"},
        {12100122, false, 12100122, nullptr},
    };
    const auto controller = Coop::party_controller;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        if (c.party) {
            Coop::party_controller = controller;
        } else {
            Coop::party_controller.reset();
        }
        ::testing::internal::CaptureStderr();
        const u64 ended = CoopGame::CallSite(site, {.r14 = 3, .r15 = static_cast<u32>(c.event)});
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<u32>(ended), c.ended);
        if (c.line != nullptr) {
            EXPECT_TRUE(Contains(log, c.line)) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
    Coop::party_controller = controller;
}

// ---- Guest pickups before map items -------------------------------------------------------

TEST_F(LampsItems, AHostGetsOnlyTheFirstStep) {
    BeHost();
    // The file lists a pickup that a guest's pass would set, so kPickA staying off shows that the
    // host did not apply the list.
    WriteAll(Slot("progress"), fmt::format("{}\n", kPickA));
    flags->Set(kFirstRequest, true);
    CreateMapItems();
    EXPECT_FALSE(flags->Get(kFirstRequest)) << "the light requests are cleared for everybody";
    EXPECT_FALSE(flags->Get(kPickA));
    EXPECT_FALSE(fs::exists(Owner()));
}

TEST_F(LampsItems, TheSlotPassRunsAtMostEveryFiveSeconds) {
    BeGuest();
    SetCount(300);
    WriteAll(Slot("progress"), fmt::format("{}\n{}\n", kPickA, kPickB));
    // The pass finds both pickups in the progress file, but only kPickA reads as on afterwards.
    // Hence "set 1" in the log and a single line in the confirmed file.
    flags->Refuse(kPickB); // this one does not take: never confirmed
    std::string log = CreateMapItems();
    EXPECT_TRUE(flags->Get(kPickA));
    EXPECT_TRUE(Contains(log, "set 1 of the guest's pickup flags before its map items were created")) << log;
    // The count is 300 although the same pass turned kPickA on: it was taken before the pickups
    // were set. The next full pass finds 301.
    EXPECT_EQ(ReadAll(Owner()), "300\n");
    EXPECT_EQ(ReadAll(Slot("confirmed")), fmt::format("{}\n", kPickA));

    // With the file gone, its return shows whether a slot pass ran.
    fs::remove(Owner());
    clock->Advance(2000);
    flags->Set(kFirstRequest, true);
    CreateMapItems();
    EXPECT_FALSE(fs::exists(Owner())) << "2 s later only steps 1 to 3 run";
    EXPECT_FALSE(flags->Get(kFirstRequest));
    // 2000 + 3000 ms make exactly five seconds since the first pass, so the limit itself is
    // enough. The call at 2 s did not start the interval anew.
    clock->Advance(3000);
    CreateMapItems();
    EXPECT_EQ(ReadAll(Owner()), "301\n") << "5 s after the pass";

    // Inside a multiplayer session the pickups are set but the slot check and
    // the confirmed file are skipped.
    SetSessionType(6);
    fs::remove(Owner());
    fs::remove(Slot("confirmed"));
    // Turned off so that finding it on again proves that the pickups are still set inside a
    // session.
    flags->Set(kPickA, false);
    clock->Advance(5000);
    CreateMapItems();
    EXPECT_TRUE(flags->Get(kPickA));
    EXPECT_FALSE(fs::exists(Owner()));
    EXPECT_FALSE(fs::exists(Slot("confirmed")));
}

TEST_F(LampsItems, OnePartyTripAppliesTheHostsMapStateOnce) {
    BeGuest();
    // Starts a trip as the party code would: the trip is replaced under its mutex and the count of
    // started trips goes up. Map and player are the same both times, so a second application
    // cannot come from a change of map.
    const auto trip = [&] {
        const std::lock_guard lock(Coop::party_trip_mutex);
        Coop::party_trip = {Coop::SteadyNanoseconds(), kLampMap, world->local(), false, false, false};
        ++Coop::party_trips_started;
    };
    trip();
    ASSERT_TRUE(Coop::PartyTripActive());
    std::string log = CreateMapItems();
    clock->Advance(1000);
    log += CreateMapItems();
    EXPECT_EQ(Occurrences(log, "flags of the host's state for map 0x16010000"), 1) << log;
    EXPECT_EQ(Occurrences(log, "as a trip loads the guest's own world"), 1) << log;
    // No time passes before the next call, so applying the host's state once per trip does not
    // depend on the five-second limit.
    trip();
    log = CreateMapItems();
    EXPECT_EQ(Occurrences(log, "flags of the host's state for map"), 1) << "another trip: " << log;
}

TEST_F(LampsItems, ANewCharacterInTheSlotStartsClean) {
    BeGuest();
    // With a confirmed file, the character is new when all confirmed flags are off, whatever the
    // count says. Without one, it is new when count + owner / 4 is below the owner's count, in
    // whole numbers.
    struct Case {
        const char* what;
        u32 count;
        std::optional<s32> owner;
        std::vector<s32> confirmed;
        std::vector<s32> confirmed_on;
        bool forgets;
        std::string owner_after;
    };
    // The margin traced: for owner 100 it is 25, so 70 (95) is a new character and 80 (105) is
    // not. For owner 83 it is 83 / 4 = 20, so 62 gives 82 and forgets, while 63 gives 83 and
    // keeps. After a forget the owner file holds the new count, otherwise the larger of the two.
    const Case cases[] = {
        {"confirmed flags all off", 500, 480, {kPickA, kPickB}, {}, true, "500\n"},
        {"a confirmed flag on", 500, 480, {kPickA, kPickB}, {kPickB}, false, "500\n"},
        {"no confirmed file, a count far below the owner's", 70, 100, {}, {}, true, "70\n"},
        {"no confirmed file, within a quarter of 100", 80, 100, {}, {}, false, "100\n"},
        {"owner 83: the margin is 20 (62 + 20 < 83)", 62, 83, {}, {}, true, "62\n"},
        {"owner 83: 63 + 20 is not below", 63, 83, {}, {}, false, "83\n"},
        {"owner 84: the margin is 21 (63 + 21 is not below)", 63, 84, {}, {}, false, "84\n"},
        {"the owner file keeps the larger count", 490, 500, {}, {}, false, "500\n"},
        {"a larger count replaces it", 650, 500, {}, {}, false, "650\n"},
        {"no owner file", 90, std::nullopt, {}, {}, false, "90\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lets the pass run for each case without moving the clock by five seconds.
        Coop::ResetMapItemsPass();
        for (const s32 flag : {kPickA, kPickB}) {
            flags->Set(flag, false);
        }
        for (const s32 flag : c.confirmed_on) {
            flags->Set(flag, true);
        }
        // Comes after the pickups are set, as SetCount takes flags already on into the total: with
        // kPickB on, 499 fillers make up the 500.
        SetCount(c.count);
        fs::remove(Owner());
        fs::remove(Slot("confirmed"));
        if (c.owner) {
            WriteAll(Owner(), fmt::format("{}\n", *c.owner));
        }
        if (!c.confirmed.empty()) {
            WriteAll(Slot("confirmed"), fmt::format("{}\n{}\n", c.confirmed[0], c.confirmed[1]));
        }
        {
            // The inner block releases the mutex before the pass runs and before Picked locks it
            // again further down.
            std::lock_guard lock(Coop::guest_picked_mutex);
            Coop::GuestPickedFlags() = {6000001};
        }
        // Flag 6000001 would be in block 6000, which SetUp does not create, so this list cannot
        // shift the counts on which the cases depend.
        WriteAll(Slot("progress"), "6000001\n");
        WriteAll(Slot("resume"), "resume point\n");
        const std::string log = CreateMapItems();
        EXPECT_EQ(ReadAll(Owner()), c.owner_after);
        EXPECT_EQ(Contains(log, "Quillmoor party: new character in save slot 0"), c.forgets) << log;
        EXPECT_EQ(Picked().empty(), c.forgets);
        // ReadAll gives "" for an emptied and for a missing file alike, so either satisfies this
        // check. The resume file must be gone.
        EXPECT_EQ(ReadAll(Slot("progress")), c.forgets ? "" : "6000001\n");
        EXPECT_EQ(fs::exists(Slot("resume")), !c.forgets);
    }
}

TEST_F(LampsItems, TheNewestFiveBackupsOfAFileAreKept) {
    BeGuest();
    SetCount(200);
    // kPickA is off in the store, so the one confirmed flag is off and the pass takes the slot for
    // a new character's.
    WriteAll(Slot("confirmed"), fmt::format("{}\n", kPickA));
    WriteAll(Slot("progress"), "6000001\n");
    const std::string name = Core::Quillmoor::SlotFileName("progress", 0);
    // Six old copies and the new one make seven. Five stay, so the two oldest, ending in 0 and 1,
    // must go.
    for (int i = 0; i < 6; ++i) {
        WriteAll(folder / Core::Quillmoor::SlotBackupName(name, fmt::format("20200101-00000{}", i)), "old\n");
    }
    const std::string log = CreateMapItems();
    ASSERT_TRUE(Contains(log, "(old ones copied aside as .bak files)")) << log;
    std::set<std::string> backups;
    std::string copy;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with(name + ".bak-")) {
            backups.insert(file);
            // The prepared copies are all stamped 2020, so any other stamp marks the copy made by
            // this pass.
            if (!file.starts_with(name + ".bak-2020")) {
                copy = ReadAll(entry.path());
            }
        }
    }
    EXPECT_EQ(backups.size(), 5u);
    EXPECT_EQ(backups.count(Core::Quillmoor::SlotBackupName(name, "20200101-000000")), 0u);
    EXPECT_EQ(backups.count(Core::Quillmoor::SlotBackupName(name, "20200101-000001")), 0u);
    EXPECT_EQ(copy, "6000001\n") << "the new copy holds the old character's list";
    EXPECT_FALSE(fs::exists(Slot("confirmed")));
    const std::string world_name = Core::Quillmoor::SlotFileName("world", 0);
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(world_name + ".bak-"))
            << "a file that does not exist is not copied";
    }
}

TEST_F(LampsItems, AFailedBackupLeavesTheListFileAndIsTriedAgain) {
    BeGuest();
    SetCount(200);
    WriteAll(Slot("confirmed"), fmt::format("{}\n", kPickA));
    WriteAll(Slot("progress"), "6000001\n");
    // Must come before the pass: a thread with the override could create files in the folder
    // whatever its mode says.
    ASSERT_TRUE(SetFileOverride(false));
    // Without write permission on the folder no entry can be added or removed, so the copy fails.
    // Files already in it can still be opened.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    std::string log = CreateMapItems();
    EXPECT_TRUE(Contains(log, "Quillmoor party: could not copy quillmoor_party_progress_slot0.txt aside: ")) << log;
    EXPECT_TRUE(Contains(log, "their files stay until they can be copied aside")) << log;
    // The folder's mode does not stop writes to an existing file, so the list survives because the
    // pass holds back its clearing until a copy exists.
    EXPECT_EQ(ReadAll(Slot("progress")), "6000001\n");
    EXPECT_TRUE(fs::exists(Slot("confirmed")));
    EXPECT_TRUE(Picked().empty()) << "the new character starts clean in memory";

    // Writable again: the next pass copies the files aside and clears them.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    // Raised again before the second pass, so that neither the folder's mode nor the missing
    // override stands in the way of the copy.
    ASSERT_TRUE(SetFileOverride(true));
    clock->Advance(5000);
    log = CreateMapItems();
    EXPECT_TRUE(Contains(log, "the kept lists of save slot 0 are copied aside now and start clean")) << log;
    EXPECT_EQ(ReadAll(Slot("progress")), "");
    EXPECT_FALSE(fs::exists(Slot("confirmed")));
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("quillmoor_party_progress_slot0.txt.bak-")) {
            EXPECT_EQ(ReadAll(entry.path()), "6000001\n");
            ++copies;
        }
    }
    // One copy in all: the failed attempt left none behind, and the retry made just one.
    EXPECT_EQ(copies, 1);
}

TEST_F(LampsItems, BadSlotFilesReadAsEmptyAndAStoreThatDoesNotReadWholeChangesNothing) {
    BeGuest();
    // Set before SetCount, so it is part of the 200, and on, so the confirmed file speaks for the
    // same character.
    flags->Set(kPickA, true);
    SetCount(200);
    // A malformed owner file reads as 0; of the confirmed file only the good lines count.
    WriteAll(Owner(), "12ab\n");
    // Of these lines only kPickA is a usable flag: the others are text, an empty line, a lone sign
    // and a number too large for 32 bits.
    WriteAll(Slot("confirmed"), fmt::format("x\n{}\n\n-\n99999999999\n", kPickA));
    WriteAll(Slot("progress"), "6000001\n");
    std::string log = CreateMapItems();
    EXPECT_EQ(ReadAll(Owner()), "200\n");
    EXPECT_FALSE(Contains(log, "new character")) << "the one good confirmed flag is on: " << log;

    // A cut owner file.
    WriteAll(Owner(), "");
    clock->Advance(5000);
    CreateMapItems();
    EXPECT_EQ(ReadAll(Owner()), "200\n");

    // The store does not read whole: the lists stay as they are.
    flags->Set(kPickA, false); // the confirmed flag is off now: a new character, if the count could tell
    // Points the block's storage at an unmapped page. The node itself stays readable, so the store
    // can be walked but not counted in full.
    world->Put<u64>(flags->node(kBrokenBlock) + 0x30, CoopGame::GuestPage::Unmapped());
    ASSERT_EQ(Coop::CountSetFlags(), std::nullopt);
    clock->Advance(5000);
    log = CreateMapItems();
    EXPECT_TRUE(Contains(log, "Quillmoor party: the flag store of save slot 0 did not read whole; its kept lists stay"))
        << log;
    EXPECT_EQ(ReadAll(Slot("progress")), "6000001\n");
    // Neither a forget nor a smaller count is written: without a whole count the pass leaves both
    // the lists and the owner file alone.
    EXPECT_EQ(ReadAll(Owner()), "200\n");
}

// ---- NPC gifts, death drops and held boss items ----------------------------------------------

TEST_F(LampsItems, AGiftIsGivenTwoSecondsAfterItsTalk) {
    BeGuest();
    // Checked before its use, because the lambdas below dereference the result of the same lookup
    // without asking.
    const auto gift = Core::Quillmoor::NpcGiftFor(kGiftTrigger);
    ASSERT_TRUE(gift);
    ASSERT_EQ(gift->item_lot, kGiftLot);
    ASSERT_TRUE(Core::Quillmoor::ClearsNpcGiftLotFlag(kHostLotFlag, true));
    flags->Set(kGiftTrigger, true);
    flags->Set(kHostLotFlag, true);
    std::string log = Logged([] {
        Coop::QueueGuestNpcGift(*Core::Quillmoor::NpcGiftFor(kGiftTrigger));
        Coop::QueueGuestNpcGift(*Core::Quillmoor::NpcGiftFor(kGiftTrigger));
    });
    EXPECT_EQ(Coop::HeldNpcGifts(), 1u) << "the same trigger is held once";
    EXPECT_EQ(Occurrences(log, "the guest's talk set NPC gift trigger 72410359: item lot 24060 next"), 1) << log;
    // 1999 ms and then one more show that the wait ends at exactly 2000 ms.
    clock->Advance(1999);
    Coop::GiveDeferredBossItems();
    EXPECT_TRUE(awards.empty());
    clock->Advance(1);
    log = Logged(Coop::GiveDeferredBossItems);
    EXPECT_EQ(awards, (std::vector<Award>{{ItemMan(), kGiftLot}}));
    EXPECT_FALSE(flags->Get(kHostLotFlag)) << "the host's lot flag is cleared for the guest's own";
    EXPECT_FALSE(flags->Get(kGiftTrigger)) << "kind 0 clears its trigger";
    EXPECT_TRUE(Contains(log, "NPC gift item lot 24060: its flag 12001500 was the host's; cleared for the guest's own"))
        << log;
    EXPECT_TRUE(Contains(log, "gave the guest its NPC gift, item lot 24060 (trigger 72410359)")) << log;
    EXPECT_EQ(Coop::HeldNpcGifts(), 0u);

    // A lot flag that is on but the player's own stays on, and the gift is still given.
    flags->Set(kOwnLotFlag, true);
    // This lot's flag is each player's own, so it says nothing about the host and must not be
    // cleared before the award.
    Coop::QueueGuestNpcGift(*Core::Quillmoor::NpcGiftFor(kOwnGiftTrigger));
    clock->Advance(2000);
    Coop::GiveDeferredBossItems();
    EXPECT_EQ(awards.back(), (Award{ItemMan(), kOwnGiftLot}));
    EXPECT_TRUE(flags->Get(kOwnLotFlag));
}

TEST_F(LampsItems, WithoutAnItemManADueGiftIsDroppedWithAnErrorLine) {
    BeGuest();
    CoopGame::SetGlobal(*game, Coop::kItemManagerPlace, 0);
    Coop::QueueGuestNpcGift(*Core::Quillmoor::NpcGiftFor(kGiftTrigger));
    clock->Advance(2000);
    const std::string log = Logged(Coop::GiveDeferredBossItems);
    EXPECT_TRUE(awards.empty());
    // The gift is not kept for a later try. A death drop without an item man, in the next test,
    // does wait.
    EXPECT_EQ(Coop::HeldNpcGifts(), 0u);
    EXPECT_TRUE(Contains(log, "Quillmoor party: no item man for NPC gift item lot 24060")) << log;
}

TEST_F(LampsItems, ADeathDropIsGivenOncePerSlotAndOnlyForItsMap) {
    BeGuest();
    flags->Set(1710, true); // map 0x22000000's row of item lot 43200
    flags->Set(1712, true); // the same lot's row of map 0x23000000
    // Without an item man the drop waits for the next pass.
    const u64 man = ItemMan();
    CoopGame::SetGlobal(*game, Coop::kItemManagerPlace, 0);
    Coop::GiveNpcDeathDrops(true, kDropMap);
    EXPECT_TRUE(awards.empty());
    CoopGame::SetGlobal(*game, Coop::kItemManagerPlace, man);
    // Passes are at least 2 s apart, and the pass without an item man counted as one.
    clock->Advance(2000);
    std::string log = Logged([] { Coop::GiveNpcDeathDrops(true, kDropMap); });
    EXPECT_EQ(awards, (std::vector<Award>{{ItemMan(), kDropLot}}));
    EXPECT_TRUE(Contains(log, "NPC death flag 1710 on (map 0x22000000); gave the guest its drop, item lot 43200 (its "
                              "flag 50300000 off)"))
        << log;
    clock->Advance(2000);
    Coop::GiveNpcDeathDrops(true, kDropMap);
    EXPECT_EQ(awards.size(), 1u) << "once per slot";
    // Deactivated, the pass forgets what it gave; another character gets it again.
    Coop::GiveNpcDeathDrops(false, kDropMap);
    clock->Advance(2000);
    Coop::GiveNpcDeathDrops(true, kDropMap);
    EXPECT_EQ(awards.size(), 2u);
    // A new slot forgets too, and 2 s must pass between passes.
    Coop::character_slot = 1;
    Coop::GiveNpcDeathDrops(true, kDropMap);
    EXPECT_EQ(awards.size(), 2u) << "less than 2 s since the last pass";
    clock->Advance(2000);
    Coop::GiveNpcDeathDrops(true, kDropMap);
    EXPECT_EQ(awards.size(), 3u);
    // The other map's row is given on its own map only.
    clock->Advance(2000);
    Coop::GiveNpcDeathDrops(true, 0x23000000);
    // Lot 43200 was already given in this slot for flag 1710. That it comes again for flag 1712
    // shows that the record of given drops is not kept by lot alone.
    EXPECT_EQ(awards.size(), 4u);
    // A host gets nothing.
    BeHost();
    // Clears the interval and the record of given drops, so the host's role is the one thing left
    // that can prevent an award.
    Coop::ResetItemLots();
    Coop::GiveNpcDeathDrops(true, kDropMap);
    EXPECT_EQ(awards.size(), 4u);
}

TEST_F(LampsItems, AGuestsBossRewardFromTheBossClearWaitsEightSeconds) {
    // sub rsp, 8; call award; add rsp, 8; ret — the call returns to 0x132E4B5.
    ASSERT_EQ(game->Bytes(kBossClearCall, 15), std::vector<u8>(15, 0));
    // A relative call counts from the instruction after it, hence the 9: 4 bytes of sub and 5 of
    // the call itself.
    const s32 rel = static_cast<s32>(Coop::kAwardItemLotRoutine - (kBossClearCall + 9));
    std::vector<u8> code = {0x48, 0x83, 0xEC, 0x08, 0xE8};
    for (int i = 0; i < 4; ++i) {
        code.push_back(static_cast<u8>(static_cast<u32>(rel) >> (8 * i)));
    }
    code.insert(code.end(), {0x48, 0x83, 0xC4, 0x08, 0xC3});
    Patch(kBossClearCall, code);
    // Ties the code built here to the address that the rules use to recognise a boss clear; any
    // other return address would let the award run at once.
    ASSERT_EQ(kBossClearCall + 9, Core::Quillmoor::kItemLotAwardSite);
    const u64 man = ItemMan();
    // The registers of the first two arguments, which FakeAward records as man and lot.
    const CoopGame::SiteRegisters award{.rdi = man, .rsi = static_cast<u32>(kBossLot)};

    BeGuest();
    ::testing::internal::CaptureStderr();
    CoopGame::CallSite(game->base() + kBossClearCall, award);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(awards.empty()) << "the game's award does not run";
    EXPECT_EQ(Coop::HeldBossItems(), 1u);
    EXPECT_TRUE(Contains(log, "Quillmoor party: item lot 2605000 awarded from eboot+0x132e4b5")) << log;
    EXPECT_TRUE(Contains(log, "guest's boss item lot 2605000 held until the boss clear ends")) << log;
    clock->Advance(7999);
    Coop::GiveDeferredBossItems();
    EXPECT_TRUE(awards.empty());
    clock->Advance(1);
    log = Logged(Coop::GiveDeferredBossItems);
    // The delayed award goes through the hooked routine too. Had the hook held it again, the list
    // would still be empty.
    EXPECT_EQ(awards, (std::vector<Award>{{man, kBossLot}})) << "this part's own award is not held again";
    EXPECT_EQ(Coop::HeldBossItems(), 0u);
    EXPECT_TRUE(Contains(log, "gave the guest's held boss item lot 2605000")) << log;

    // From another call site the award runs at once; so does the host's.
    CoopGame::CallSite(game->base() + Coop::kAwardItemLotRoutine, award);
    EXPECT_EQ(awards.size(), 2u);
    BeHost();
    CoopGame::CallSite(game->base() + kBossClearCall, award);
    EXPECT_EQ(awards.size(), 3u);
    EXPECT_EQ(Coop::HeldBossItems(), 0u);
}

// ---- Loaded parameter tables ------------------------------------------------------------------

TEST_F(LampsItems, LoadedParamTablesAreFoundByTypeName) {
    EXPECT_EQ(Coop::FindLoadedParam("ITEMLOT_PARAM_ST"), item_lots);
    EXPECT_EQ(Coop::FindLoadedParam("NPC_PARAM_ST"), npcs);
    EXPECT_EQ(Coop::FindLoadedParam("SP_EFFECT_PARAM_ST"), 0u);
    EXPECT_EQ(Coop::FindLoadedParam("NPC_PARAM"), 0u) << "a prefix is another type";
    EXPECT_EQ(Coop::ItemLotFlag(kGiftLot), kHostLotFlag);
    EXPECT_EQ(Coop::ItemLotFlag(kDropLot), kDropLotFlag);
    EXPECT_EQ(Coop::ItemLotFlag(99), 0) << "no such row";
    EXPECT_EQ(Coop::ItemLotFlag(0), 0);
    EXPECT_EQ(Coop::ItemLotFlag(-kGiftLot), 0);

    // The game reloaded its tables elsewhere: the cached slot no longer holds
    // the type, and the full scan finds the new place.
    params->ClearSlot(40);
    // The new table gives the same lot another flag, so an answer from the old table would differ
    // and be noticed. Slot 1023 also makes the scan go far beyond the cached place.
    const u64 moved = params->AddTable(1023, "ITEMLOT_PARAM_ST", {{kGiftLot, ItemLotRow(kOwnLotFlag)}});
    EXPECT_EQ(Coop::FindLoadedParam("ITEMLOT_PARAM_ST"), moved);
    EXPECT_EQ(Coop::ItemLotFlag(kGiftLot), kOwnLotFlag);
    // Takes over slot 1023 with another type, which leaves no item lot table in any slot; the
    // cached place must not be believed.
    params->AddTable(1023, "NPC_PARAM_ST", {});
    EXPECT_EQ(Coop::FindLoadedParam("ITEMLOT_PARAM_ST"), 0u);

    // A row count that runs past the readable bytes gives no row, though the
    // row's own entry lies in the readable part.
    void* pages = nullptr;
    // Two adjacent pages, the second made inaccessible, give a table whose end can be placed right
    // at the edge of readable memory.
    ASSERT_EQ(Runtime::Memory::map_flexible(&pages, 2 * Runtime::Memory::kPageSize, 0x03, 0), 0);
    const u64 second = reinterpret_cast<u64>(pages) + Runtime::Memory::kPageSize;
    Runtime::Memory::kernel_mprotect(reinterpret_cast<void*>(second), Runtime::Memory::kPageSize, 0x00);
    const std::vector<CoopGame::ParamRow> rows = {{kGiftLot, ItemLotRow(kHostLotFlag)}};
    // Placed so that the table's last byte is the last readable one: with its true row count it
    // must still be found.
    const u64 at = second - CoopGame::FakeParamRepository::TableBytes(rows);
    params->AddTableAt(at, 7, "ITEMLOT_PARAM_ST", rows);
    EXPECT_EQ(Coop::FindLoadedParam("ITEMLOT_PARAM_ST"), at);
    EXPECT_EQ(Coop::ItemLotFlag(kGiftLot), kHostLotFlag);
    // The count is now 65535 rows, whose entries would reach into the inaccessible page. The whole
    // table is then refused, with the one row that could still be read.
    world->Put<std::uint16_t>(at + 0x0A, 0xFFFF);
    EXPECT_EQ(Coop::FindLoadedParam("ITEMLOT_PARAM_ST"), 0u);
    EXPECT_EQ(Coop::ItemLotFlag(kGiftLot), 0);
    // A readable table in a later slot is still found.
    const u64 later = params->AddTable(900, "ITEMLOT_PARAM_ST", {{kGiftLot, ItemLotRow(kOwnLotFlag)}});
    EXPECT_EQ(Coop::FindLoadedParam("ITEMLOT_PARAM_ST"), later);
    EXPECT_EQ(Coop::ItemLotFlag(kGiftLot), kOwnLotFlag);
    // The slot is cleared before the pages are released, so it does not go on pointing at memory
    // that is gone.
    params->ClearSlot(7);
    Runtime::Memory::release_flexible(pages, 2 * Runtime::Memory::kPageSize);
}

// ---- Through the production tick -----------------------------------------------------------

TEST_F(LampsItems, ThroughTheTickADueGiftAndADeathDropReachTheAward) {
    BeGuest();
    SetSessionType(6);
    world->SetMaps({kDropMap}, 0);
    Frames(120, 100);
    ASSERT_EQ(Coop::PlayingMap(), kDropMap);
    // The frames that settle the map may have given something already; the counts below are to
    // cover only what follows.
    awards.clear();
    Coop::QueueGuestNpcGift(*Core::Quillmoor::NpcGiftFor(kGiftTrigger));
    flags->Set(1710, true);
    const std::string log = Frames(40, 100);
    // Counts each award by itself, since the order of the gift and the drop is not part of what is
    // tested. Exactly one of each also shows that repeated ticks do not give them again.
    EXPECT_EQ(std::count(awards.begin(), awards.end(), Award{ItemMan(), kGiftLot}), 1) << log;
    EXPECT_EQ(std::count(awards.begin(), awards.end(), Award{ItemMan(), kDropLot}), 1) << log;
}

} // namespace lamps_items_test
} // namespace
