// The features' hook handlers, driven with register snapshots over the
// synthetic game world, and through real hooks on the synthetic image where
// the code after the site reads the edited registers.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_features/feature_install.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_feature_handlers.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "model/rules/coop_sites.h"
#include "qmcoop/guest_hooks.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using Core::GuestRegisterSnapshot;

// Counts matches that do not overlap: each search resumes just past the last hit. The part must
// not be empty, or the search position would stop advancing.
std::size_t Occurrences(const std::string& text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Each test gets its own game image and world, but the handlers keep state in globals of the Coop
// namespace that outlives a test, so teardown clears that too.
class FeatureHandlers : public ::testing::Test {
protected:
    // Runs once for the suite, ahead of the tests that hand handlers an unmapped address and
    // expect them to return.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    void SetUp() override {
        runtime_thread_attach_host("game");
        // The world is built inside this game, so the game has to exist first and TearDown
        // destroys the two in the opposite order.
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
    }
    void TearDown() override {
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
    }

    // All registers start at 0, so a test sets just the ones its handler reads and any other value
    // seen later was put there by the handler.
    static GuestRegisterSnapshot Registers() {
        GuestRegisterSnapshot regs;
        std::memset(&regs, 0, sizeof(regs));
        return regs;
    }

    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
};

// The handler takes the number just handed out from rax and stores the next one at +0x18 of the
// object in r15. 32765 gives 32766, the highest number, and 32766 wraps to 2, not 1. Zero and
// negative numbers store nothing.
TEST_F(FeatureHandlers, PlayerNumbersMoveOnAndWrapToTwo) {
    const struct {
        std::int32_t handed_out;
        std::int32_t next; ///< -1: nothing written
    } cases[] = {{1, 2}, {32765, 32766}, {32766, 2}, {0, -1}, {-5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handed_out);
        const std::uint64_t counter = world->Allocate(0x40);
        // No case expects -1 as a stored number, so finding it afterwards proves that the field
        // was left alone.
        world->Put<std::int32_t>(counter + 0x18, -1);
        GuestRegisterSnapshot regs = Registers();
        // The cast leaves the upper half of rax zero: -5 arrives as 0x00000000FFFFFFFB and is
        // negative only when the low 32 bits are read as signed.
        regs.rax = static_cast<std::uint32_t>(c.handed_out);
        regs.r15 = counter;
        ::testing::internal::CaptureStderr();
        Coop::MovePlayerNumberOn(0, &regs);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(world->Get<std::int32_t>(counter + 0x18), c.next);
        // Compares two truth values: the log line has to appear exactly when a number was written,
        // so a rejected number must stay silent as well.
        EXPECT_EQ(log.find(fmt::format("a joining member got player number {}", c.handed_out)) != std::string::npos,
                  c.next != -1)
            << log;
    }
    // A low object is never written.
    GuestRegisterSnapshot regs = Registers();
    // 7 lies in the range that gets moved on, so the low address in r15 is the one thing that can
    // hold the write back.
    regs.rax = 7;
    regs.r15 = 0x8000;
    Coop::MovePlayerNumberOn(0, &regs);
}

// Ninety percent of 166667 us is 150000.3 us, so 150000 us after the last allowed send is refused
// and 150001 us passes. The fake clock counts nanoseconds and moves only when the test adds to it.
TEST_F(FeatureHandlers, SendPaceAllowsAfterNinetyPercentOfTheInterval) {
    CoopGame::FakeClock clock;
    const std::uint64_t key = 0xA11CE;
    EXPECT_TRUE(Coop::SendPaceAllows(key, 166667)) << "a new key";
    CoopGame::FakeClock::now_ns += 150'000'000;
    EXPECT_FALSE(Coop::SendPaceAllows(key, 166667)) << "150000 us";
    CoopGame::FakeClock::now_ns += 1'000;
    // This also shows that a refused call does not restart the wait: had the refusal 1 us earlier
    // counted, this one would be refused too.
    EXPECT_TRUE(Coop::SendPaceAllows(key, 166667)) << "150001 us";
    EXPECT_FALSE(Coop::SendPaceAllows(key, 166667)) << "the allowed send restarts the wait";

    // The player-state counter is postponed to 2 only while the pace refuses.
    const std::uint64_t object = world->Allocate(0x100);
    // A counter of 1 means a send is due. An allowed send leaves it at 1 for the game to act on,
    // and a refused one raises it to 2, so the game comes back to it later.
    world->Put<std::int32_t>(object + 0xC8, 1);
    GuestRegisterSnapshot regs = Registers();
    regs.r12 = object;
    Coop::PacePlayerState(0, &regs);
    EXPECT_EQ(world->Get<std::int32_t>(object + 0xC8), 1) << "a new object sends";
    // The clock has not moved since the first call, so the pace refuses this object.
    Coop::PacePlayerState(0, &regs);
    EXPECT_EQ(world->Get<std::int32_t>(object + 0xC8), 2) << "too soon";
    world->Put<std::int32_t>(object + 0xC8, 5);
    CoopGame::FakeClock::now_ns += 500'000'000;
    Coop::PacePlayerState(0, &regs);
    EXPECT_EQ(world->Get<std::int32_t>(object + 0xC8), 5) << "no send due";

    // The second counter: refused sends leave 1 in rdx.
    regs = Registers();
    regs.rbx = 0xB0B;
    // The upper half starts filled to show that the handler sets the whole of rdx: the allowed
    // call has to leave a full 64-bit 0, and the refused one right after it a full 1.
    regs.rdx = 0xFFFFFFFF00000000;
    Coop::PaceSecondCounter(0, &regs);
    EXPECT_EQ(regs.rdx, 0u);
    Coop::PaceSecondCounter(0, &regs);
    EXPECT_EQ(regs.rdx, 1u);
}

// The result is the reverse of SendPaceAllows: true tells the game to skip the send. At 0 ms the
// new key passes, at 0.3 ms the one spare token is spent, and at 0.6 ms nothing is left.
TEST_F(FeatureHandlers, EventSyncSendsTwoInABurstThenSixtyASecond) {
    CoopGame::FakeClock clock;
    const std::uint64_t object = world->Allocate(0x60);
    world->Put<std::uint32_t>(object + 0x28, 7);
    world->Put<std::uint16_t>(object + 0x2C, 3);
    world->Put<std::uint16_t>(object + 0x48, 9);
    GuestRegisterSnapshot regs = Registers();
    regs.rdi = object;
    EXPECT_FALSE(Coop::PaceEventSync(0, &regs)) << "a new key sends";
    CoopGame::FakeClock::now_ns += 300'000;
    EXPECT_FALSE(Coop::PaceEventSync(0, &regs)) << "the bucket's one token";
    CoopGame::FakeClock::now_ns += 300'000;
    EXPECT_TRUE(Coop::PaceEventSync(0, &regs)) << "the third within a millisecond is skipped";
    // At sixty a second a token takes about 16.67 ms to come back, so 17 ms is just enough for one
    // more send.
    CoopGame::FakeClock::now_ns += 17'000'000;
    EXPECT_FALSE(Coop::PaceEventSync(0, &regs)) << "a sixtieth of a second later";

    // Without readable fields there is no key to pace by, and the handler falls back to false,
    // which leaves the game's own send in place.
    regs.rdi = CoopGame::GuestPage::Unmapped();
    EXPECT_FALSE(Coop::PaceEventSync(0, &regs)) << "unreadable fields let the game send";
}

// Uses its own SendPace and passes the time in as microseconds, so neither the fake clock nor keys
// from other tests play a part.
TEST_F(FeatureHandlers, TheSendPaceForgetsOnlyFromFiveHundredTwelveKeys) {
    Core::Quillmoor::SendPace pace;
    // Fills the table to one key below the limit, all stamped with time 0.
    for (std::uint64_t key = 0; key < 511; ++key) {
        EXPECT_TRUE(pace.Allows(key, 1000, 0));
    }
    // Ten seconds on, which makes the first 511 keys older than the 5 s limit.
    const std::int64_t later = 10'000'000;
    EXPECT_TRUE(pace.Allows(1000, 1000, later));
    EXPECT_EQ(pace.Size(), 512u) << "511 keys are kept however old";
    // The table holds 512 keys when this call comes in, so the 511 old ones are dropped. Key 1000
    // was stamped at the same moment and stays, and with 1001 added the size is 2.
    EXPECT_TRUE(pace.Allows(1001, 1000, later));
    EXPECT_EQ(pace.Size(), 2u) << "from 512 on, keys older than 5 s go";
    // A forgotten key would count as new and be allowed, so the refusal proves that key 1000 kept
    // its time stamp.
    EXPECT_FALSE(pace.Allows(1000, 1000, later)) << "a recent key stays";
}

TEST_F(FeatureHandlers, BulletsAreTalliedAndLoggedWithinTheirLimits) {
    // The handler reads the bullet record through rsi. In the log line +0 is the value after
    // "from", +4 the bullet's id, +8 the first of nine fields in hex, and +48 the start of the
    // position.
    const std::uint64_t bullet = world->Allocate(144);
    world->Put<std::uint32_t>(bullet, 0x1234);
    world->Put<std::int32_t>(bullet + 4, 501);
    world->Put<std::uint32_t>(bullet + 8, 0xABC);
    world->Put<float>(bullet + 48, 1.5f);
    GuestRegisterSnapshot regs = Registers();
    regs.rsi = bullet;

    // With the flag off a bullet still goes into the tally; the flag governs just the line per
    // bullet.
    Coop::bullets_logged_each = false;
    ::testing::internal::CaptureStderr();
    Coop::TraceBullet(0, &regs);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("Quillmoor bullet:"), std::string::npos);
    EXPECT_EQ(Coop::BulletsMade(501), 1u);
    EXPECT_EQ(Coop::BulletsMade(502), 0u);

    Coop::bullets_logged_each = true;
    ::testing::internal::CaptureStderr();
    // The first bullet was counted without a line, so the first one logged here is #2. Lines stop
    // after #3000 while the tally runs on to 3001.
    for (int i = 2; i <= 3001; ++i) {
        Coop::TraceBullet(0, &regs);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quillmoor bullet: 501 from 0x1234 (#2 in this game) fields abc 0 0 0 0 0 0 0 0 at 1.50 0.00"),
              std::string::npos)
        << log.substr(0, 400);
    EXPECT_NE(log.find("(#3000 in this game)"), std::string::npos);
    EXPECT_EQ(log.find("(#3001 in this game)"), std::string::npos);
    EXPECT_EQ(Coop::BulletsMade(501), 3001u);

    regs.rsi = CoopGame::GuestPage::Unmapped();
    Coop::TraceBullet(0, &regs);
    EXPECT_EQ(Coop::BulletsMade(501), 3001u) << "an unreadable bullet is not counted";
}

// The summary needs two things at once: a gauge that is up in the hud, and 30 s gone by on the
// clock. It does not depend on bullets_logged_each, which is off here.
TEST_F(FeatureHandlers, BossFightBulletsAtMostEveryThirtySecondsWhileAGaugeIsUp) {
    CoopGame::FakeClock clock;
    const std::uint64_t hud = world->Allocate(0x1700);
    CoopGame::SetGlobal(*game, 0x5562878, hud);
    // Bytes of 0xFF make each 32-bit value -1, which the handler takes as no gauge being up.
    std::vector<std::uint8_t> gauges(60, 0xFF);
    std::memcpy(reinterpret_cast<void*>(hud + 0x1658), gauges.data(), gauges.size());
    const std::uint64_t bullet = world->Allocate(144);
    world->Put<std::uint32_t>(bullet, 0x99);
    world->Put<std::int32_t>(bullet + 4, 77);
    GuestRegisterSnapshot regs = Registers();
    regs.rsi = bullet;
    Coop::bullets_logged_each = false;

    // One frame makes one bullet, gives the logger one chance to write, and then moves the clock
    // 16 ms.
    const auto run_frames = [&](int frames) {
        ::testing::internal::CaptureStderr();
        for (int frame = 0; frame < frames; ++frame) {
            Coop::TraceBullet(0, &regs);
            Coop::LogBossFightBullets();
            CoopGame::FakeClock::now_ns += 16'000'000;
        }
        return ::testing::internal::GetCapturedStderr();
    };
    // 2000 frames are 32 s, longer than the 30 s interval, so the missing gauge is what keeps the
    // log quiet.
    const std::string no_gauge = run_frames(2000);
    EXPECT_EQ(no_gauge.find("Quillmoor boss fight bullets"), std::string::npos) << "no bar is up";

    const std::int32_t boss = 0x3F1;
    // A single value other than -1 is enough to count as a bar, and it shows up in the summary as
    // 0x3f1.
    std::memcpy(reinterpret_cast<void*>(hud + 0x1658 + 4), &boss, 4);
    // 64 s hold two full spans of 30 s, and the 4 s left over are too short for a third line.
    const std::string log = run_frames(4000); // 64 s of frames
    EXPECT_EQ(Occurrences(log, "Quillmoor boss fight bullets in 30 s (bars 0x3f1): "), 2u) << log;
    EXPECT_NE(log.find("77 x"), std::string::npos) << log;
}

TEST_F(FeatureHandlers, EnemyHpSessionIsRestoredOnlyWhenSaved) {
    GuestRegisterSnapshot regs = Registers();
    regs.rdi = 0x5151;
    Coop::RestoreEnemyHpSession(2, &regs);
    EXPECT_EQ(regs.rdi, 0x5151u) << "nothing saved";

    // Without an owner the game's state stays and nothing is saved.
    const std::uint64_t enemy = world->Allocate(0x200);
    world->Put<std::int32_t>(enemy + 0x124, 3);
    regs.rdi = enemy;
    Coop::SetEnemyHpSendState(1, &regs);
    EXPECT_EQ(regs.rdi, enemy);
    // A value different from the enemy's address, so a pointer saved by mistake would show up in
    // rdi after the restore.
    regs.rdi = 0x6262;
    Coop::RestoreEnemyHpSession(3, &regs);
    EXPECT_EQ(regs.rdi, 0x6262u);

    EXPECT_EQ(std::memcmp(Coop::HostingStandIn() + 0x124, "\x03\0\0\0", 4), 0);
    EXPECT_EQ(std::memcmp(Coop::GuestStandIn() + 0x124, "\x06\0\0\0", 4), 0);
}

TEST_F(FeatureHandlers, AFollowerShowsTheGuestStateAndGetsItsEnemyBack) {
    Coop::enemy_role = static_cast<std::uint8_t>(Core::Quillmoor::EnemyRole::Follower);
    const std::uint64_t enemy = world->Allocate(0x200);
    world->Put<std::int32_t>(enemy + 0x124, 3);
    GuestRegisterSnapshot regs = Registers();
    regs.rdi = enemy;
    Coop::SetEnemyHpSendState(1, &regs);
    EXPECT_EQ(regs.rdi, reinterpret_cast<std::uint64_t>(Coop::GuestStandIn()));
    Coop::RestoreEnemyHpSession(2, &regs);
    EXPECT_EQ(regs.rdi, enemy) << "the send branch gets the enemy back";
    // The first restore used up the saved pointer. Were it kept, a later pass through the hook
    // would put a stale enemy into rdi.
    regs.rdi = 0x7171;
    Coop::RestoreEnemyHpSession(3, &regs);
    EXPECT_EQ(regs.rdi, 0x7171u) << "only once";

    // The round check: the zero flag tells the game whether it hosts the HP.
    regs.rax = enemy;
    // 0x40 is the zero flag in rflags. It starts set, so that the follower's clearing of it can be
    // seen.
    regs.rflags = 0x40;
    Coop::SetEnemyHpRoundState(0, &regs);
    EXPECT_EQ(regs.rflags & 0x40, 0u);
    Coop::enemy_role = static_cast<std::uint8_t>(Core::Quillmoor::EnemyRole::Owner);
    // The flag is still clear from the follower's call and the enemy still holds 3, so the owner's
    // handler has nothing to correct.
    Coop::SetEnemyHpRoundState(0, &regs);
    EXPECT_EQ(regs.rflags & 0x40, 0u) << "an enemy that shows the owner's state already is left alone";
    // With the guest state 6 in the enemy, the owner's handler has to set the flag itself.
    world->Put<std::int32_t>(enemy + 0x124, 6);
    Coop::SetEnemyHpRoundState(0, &regs);
    EXPECT_EQ(regs.rflags & 0x40, 0x40u);
    // The role is a global, so it is put back for the tests that follow.
    Coop::enemy_role = 0;
}

TEST_F(FeatureHandlers, TheOwnerSendsFullPositionsToEveryOtherMember) {
    Coop::enemy_role = static_cast<std::uint8_t>(Core::Quillmoor::EnemyRole::Owner);
    {
        // The lock covers these two writes and ends with the block, before the handler that fills
        // game_link.peers runs on this same thread.
        const std::lock_guard lock(Coop::game_link.lock);
        Coop::game_link.own_id = "self-id";
        Coop::game_link.instance = 0x11;
    }
    const std::vector<std::string> ids{"self-id", "member-a", "member-b"};
    // Entries are 32 bytes apart and start with a pointer to the member, whose id is a
    // zero-terminated string at +0x36. The extra entry is for the member without an id.
    const std::uint64_t array = world->Allocate(32 * (ids.size() + 1));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::uint64_t member = world->Allocate(0x60);
        std::memcpy(reinterpret_cast<void*>(member + 0x36), ids[i].c_str(), ids[i].size() + 1);
        world->Put(array + 32 * i, member);
    }
    world->Put(array + 32 * ids.size(), world->Allocate(0x60)); // a member without an id
    world->Put(world->matching() + 0xF8, array);
    // The end pointer lies one past the last entry: four members put it at array + 128.
    world->Put(world->matching() + 0x100, array + 32 * (ids.size() + 1));

    const std::uint64_t enemy = world->Allocate(0x800);
    // The bytes run from 1 to 96 with no zero and no repeat, so a shifted or shortened copy cannot
    // match.
    for (std::uint32_t i = 0; i < 96; ++i) {
        world->Put<std::uint8_t>(enemy + 0x6C8 + i, static_cast<std::uint8_t>(i + 1));
    }
    // This value and the 5 in the context below are the two numbers in the log's "slot 2 of 5".
    world->Put<std::int32_t>(enemy + 0x644, 2);
    const std::uint64_t context = world->Allocate(0x40);
    world->Put<std::int32_t>(context + 0x10, 5);
    GuestRegisterSnapshot regs = Registers();
    regs.r12 = enemy;
    regs.r15 = context;
    // Any value but 0 would do to show that the handler clears rbx, which is how the round is made
    // to go on.
    regs.rbx = 30;
    regs.r14 = 20;
    ::testing::internal::CaptureStderr();
    Coop::SendFullPositionPacket(0, &regs);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(regs.rbx, 0u) << "the round goes on";
    EXPECT_NE(log.find("sent a full position packet to 2 member(s), the round goes on (slot 2 of 5)"),
              std::string::npos)
        << log;

    // The packet is 104 bytes: two little-endian 32-bit values, the second being the payload
    // length of 96, and then the 96 bytes copied from the enemy.
    std::vector<std::uint8_t> expected{4, 0, 0, 0, 96, 0, 0, 0};
    for (std::uint32_t i = 0; i < 96; ++i) {
        expected.push_back(static_cast<std::uint8_t>(i + 1));
    }
    const std::lock_guard lock(Coop::game_link.lock);
    // Of the four members listed, the player's own id and the empty one get no packet, which
    // leaves the 2 named in the log.
    EXPECT_FALSE(Coop::game_link.peers.contains("self-id"));
    for (const char* id : {"member-a", "member-b"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(Coop::game_link.peers.contains(id));
        const auto frames = Coop::game_link.peers.at(id).Flush(0);
        ASSERT_FALSE(frames.empty());
        ASSERT_EQ(frames[0].entries.size(), 1u);
        EXPECT_EQ(frames[0].entries[0].packet_class, QuillmoorCoop::PacketClass::Unreliable);
        EXPECT_EQ(frames[0].entries[0].data, expected);
        // Frames carry the instance set in game_link above as their session.
        EXPECT_EQ(frames[0].session, 0x11u);
    }
    // The peers live in a global as well, and are emptied while the lock is still held.
    Coop::game_link.peers.clear();
    Coop::enemy_role = 0;
}

TEST_F(FeatureHandlers, HookedSitesSeeTheEditedRegisters) {
    CoopFeatureTest::PrepareImage(*game);
    // Takes the offset and the original bytes of the site from its row in the table, so the test
    // hooks the place that the feature's own table names.
    const auto install = [&](std::string_view row_name, auto handler) {
        const Core::Quillmoor::CoopSite* row = Core::Quillmoor::FindCoopSite(row_name);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(Coop::InstallCoopHook(game->base() + row->offset, Core::Quillmoor::HexBytes(row->original), 0,
                                          handler));
    };
    // The session-lost test reads the stand-in's flag through the edited rax.
    install("session lost window", Coop::SkipSessionLostWindow);
    const std::uint64_t site = game->base() + Core::Quillmoor::FindCoopSite("session lost window")->offset;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CoopGame::CallSite(site, {.rax = 0x10}), reinterpret_cast<std::uint64_t>(Coop::SessionLostStandIn()));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "Quillmoor party: the session's end shows no \"Session lost.\" window"),
              std::string::npos);

    // The banner functions return at once with 0: their own code never runs.
    install("network banner", Coop::SkipNetworkBanner);
    const std::uint64_t banner = Core::Quillmoor::FindCoopSite("network banner")->offset;
    // The synthetic function counts its own runs by offset. An equal count after the call shows
    // that the hook returned before the body was reached.
    const auto before = game->Calls(banner);
    ASSERT_TRUE(before);
    // rax goes in as 0x77, so the 0 that comes back was set by the handler and not left over.
    EXPECT_EQ(CoopGame::CallSite(game->base() + banner, {.rax = 0x77}), 0u);
    EXPECT_EQ(game->Calls(banner), before);
}

} // namespace
