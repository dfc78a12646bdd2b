// The hand-out between members: the owner's outgoing hand-out packets shaped
// by the boss pick and the settle time, and a follower's record of what it
// received, each reached through hand-made packets and register snapshots.

#include <cstring>
#include <optional>
#include <vector>

#include "coop_enemies/enemy_test_base.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "model/rules/map_boards.h"
#include "qmcoop/guest_hooks.h"

namespace EnemyTest {
namespace {

// Builds hand-out packets, a 32-bit count followed by 32-bit enemy handles, passes them through
// the co-op layer's send and receive entry points, and compares the bytes left in game memory with
// the handles recorded. A slot holding 0xFFFF is empty and never reaches a record. Most send tests
// call NoteHandOutSent through the fixture; one goes through DecidePacketSend with hand-made
// registers, and the follower tests use TakeHandOut. The records are globals read under
// hand_out_mutex, and time moves only through the fixture's clock, so ages are exact.
std::vector<u8> Packet(const std::vector<u32>& entries) {
    std::vector<u8> bytes(4 + 4 * entries.size());
    const u32 n = static_cast<u32>(entries.size());
    std::memcpy(bytes.data(), &n, 4);
    std::memcpy(bytes.data() + 4, entries.data(), 4 * entries.size());
    return bytes;
}

// The number of entries comes from the byte length, not from the count in front: 12 bytes give (12
// - 4) / 4 = 2. The packet needs at least 4 bytes, since the unsigned subtraction would wrap below
// that.
std::vector<u32> Entries(const std::vector<u8>& packet) {
    std::vector<u32> entries((packet.size() - 4) / 4);
    std::memcpy(entries.data(), packet.data() + 4, 4 * entries.size());
    return entries;
}

class HandOut : public EnemyTestBase {
protected:
    /// Sends the packet from the game's memory, as the send hook hands it over.
    std::string Send(std::vector<u8>& packet, bool writable = true) {
        const u64 at = world->Allocate(packet.size() + 1);
        std::memcpy(reinterpret_cast<void*>(at), packet.data(), packet.size());
        ::testing::internal::CaptureStderr();
        Coop::NoteHandOutSent(kRecipient, {reinterpret_cast<u8*>(at), packet.size()}, writable);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Shaping edits the game's buffer in place, so the bytes are copied back for the caller to
        // compare.
        std::memcpy(packet.data(), reinterpret_cast<const void*>(at), packet.size());
        return log;
    }
    // Throws when nothing was ever noted for the recipient, so a Send has to come first. The
    // handles are copied while the lock is still held.
    std::vector<u32> SentTo() {
        const std::lock_guard lock(Coop::hand_out_mutex);
        return Coop::handed_by_me.at(kRecipient).handles;
    }
    static constexpr const char* kRecipient = "bob";
};

TEST_F(HandOut, AnotherMembersBossIsKeptAndTheRecipientsBossGiven) {
    // Boss indexes are noted under board names while a hand-out names its recipient by online id,
    // so the id is converted before bob's own boss is noted.
    const std::string bob = Core::Quillmoor::BoardMemberOfOnlineId(kRecipient);
    Coop::NoteBossIndex(0x40, "carol", Coop::SteadyMilliseconds());
    Coop::NoteBossIndex(0x41, bob, Coop::SteadyMilliseconds());
    std::vector<u8> packet = Packet({0x40, 0x10, 0xFFFF});
    const std::string log = Send(packet);
    // The given boss takes the first free slot, the one the kept boss left.
    EXPECT_EQ(Entries(packet), (std::vector<u32>{0x41, 0x10, 0xFFFF}));
    EXPECT_NE(log.find("Quillmoor enemy owner: bosses in the hand-out to bob by the boss pick: kept 40, given 41"),
              std::string::npos)
        << log;
    // The record leaves out the empty third slot: three slots sent, two handles recorded.
    EXPECT_EQ(SentTo(), (std::vector<u32>{0x41, 0x10}));
    EXPECT_NE(log.find("Quillmoor party: enemy hand-out to bob: 41 10"), std::string::npos) << log;

    // A boss index older than 10 s no longer counts.
    clock->Advance(10001);
    std::vector<u8> later = Packet({0x40, 0x10, 0xFFFF});
    Send(later);
    EXPECT_EQ(Entries(later)[0], 0x40u);
}

TEST_F(HandOut, AnotherMembersBossBecomesAnEmptySlot) {
    Coop::NoteBossIndex(0x40, "carol", Coop::SteadyMilliseconds());
    // With no free slot and no boss of bob's to give, 0x40 is overwritten where it stands; the
    // packet keeps its length and its other entry.
    std::vector<u8> packet = Packet({0x10, 0x40});
    const std::string log = Send(packet);
    EXPECT_EQ(Entries(packet), (std::vector<u32>{0x10, 0xFFFF}));
    EXPECT_NE(log.find("by the boss pick: kept 40, given none"), std::string::npos) << log;
    EXPECT_EQ(SentTo(), std::vector<u32>{0x10});
}

TEST_F(HandOut, ANewEnemyWaitsASecondInTheHandOut) {
    std::vector<u8> first = Packet({0x10});
    Send(first);
    EXPECT_EQ(Entries(first), std::vector<u32>{0x10}) << "the first hand-out passes whole";

    // 0x11 first appears here, at 200 ms, and its settle time counts from now.
    clock->Advance(200);
    std::vector<u8> second = Packet({0x10, 0x11});
    const std::string log = Send(second);
    EXPECT_EQ(Entries(second), (std::vector<u32>{0x10, 0xFFFF}));
    EXPECT_NE(log.find("Quillmoor enemy owner: 1 of 2 enemies for bob held here until their hand-out settles"),
              std::string::npos)
        << log;

    // At 700 ms 0x11 is only 500 ms old, so its slot is emptied again.
    clock->Advance(500);
    std::vector<u8> third = Packet({0x10, 0x11});
    const std::string quiet = Send(third);
    EXPECT_EQ(Entries(third)[1], 0xFFFFu);
    EXPECT_EQ(CountOf(quiet, "held here"), 0) << "the held count did not change";
    EXPECT_EQ(CountOf(quiet, "enemy hand-out to bob"), 0) << "the same handles";

    // At 1200 ms 0x11 is exactly 1000 ms old, which is enough to let it through.
    clock->Advance(500);
    std::vector<u8> settled = Packet({0x10, 0x11});
    Send(settled);
    EXPECT_EQ(Entries(settled), (std::vector<u32>{0x10, 0x11}));
}

TEST_F(HandOut, MalformedHandOutsPassUnshaped) {
    Coop::NoteBossIndex(0x40, "carol", Coop::SteadyMilliseconds());
    // Every entry is a boss that would be kept if the packet were shaped, so unchanged bytes show
    // that 2049 entries are left alone. A record is still made, with no handles.
    std::vector<u32> many(2049, 0x40);
    std::vector<u8> big = Packet(many);
    const std::vector<u8> big_before = big;
    Send(big);
    EXPECT_EQ(big, big_before);
    EXPECT_TRUE(SentTo().empty());

    struct Case {
        std::vector<u8> packet;
        bool writable;
    };
    std::vector<u8> short_one = Packet({0x40, 0x41});
    short_one.pop_back();
    // In turn: a packet flagged as not writable, one that counts 2 entries but is a byte short of
    // them, and one shorter than the count itself. Each case is a copy because Send writes into
    // its packet.
    for (Case c : std::vector<Case>{{Packet({0x40}), false}, {short_one, true}, {{1, 0}, true}}) {
        const std::vector<u8> before = c.packet;
        Send(c.packet, c.writable);
        EXPECT_EQ(c.packet, before);
    }
    EXPECT_EQ(SentTo(), std::vector<u32>{}) << "the last was too short to name anything";
}

TEST_F(HandOut, TheGamesSendHookShapesAndRecordsTheOwnersHandOut) {
    InSession(true);
    // A global set by hand; the last line of the test clears it again.
    Coop::enemy_owner_installed = true;
    Coop::NoteBossIndex(0x40, "carol", Coop::SteadyMilliseconds());
    // The recipient as the game names it: a pointer to its member record.
    const u64 record = world->Allocate(0x60);
    std::memcpy(reinterpret_cast<void*>(record + 0x36), kRecipient, std::strlen(kRecipient) + 1);
    const u64 member = world->Allocate(8);
    world->Put<u64>(member, record);
    // Fills the registers the hook reads: the packet's address in rcx, its length in r8, and in
    // rsi the place holding the pointer to the member record. True means the packet is held back.
    // Shaping happens in the allocated copy, so a caller that wants to see it takes the address
    // through at.
    const auto game_sends = [&](const std::vector<u8>& packet, u64* at = nullptr) {
        const u64 bytes = world->Allocate(packet.size() + 1);
        std::memcpy(reinterpret_cast<void*>(bytes), packet.data(), packet.size());
        Core::GuestRegisterSnapshot snapshot{};
        snapshot.rdx = 0x17;
        snapshot.rcx = bytes;
        snapshot.r8 = packet.size();
        snapshot.rsi = member;
        if (at != nullptr) {
            *at = bytes;
        }
        return Coop::DecidePacketSend(0, &snapshot);
    };
    // Unlike SentTo, tells no record at all (nullopt) from a record without handles.
    const auto recorded = [] {
        const std::lock_guard lock(Coop::hand_out_mutex);
        const auto it = Coop::handed_by_me.find(kRecipient);
        return it == Coop::handed_by_me.end() ? std::optional<std::vector<u32>>{} : it->second.handles;
    };

    // A follower holds its hand-outs back and records nothing.
    server.owners = {{kMap, "host", 1}};
    Coop::TickEnemyOwner(true, kMap);
    ASSERT_EQ(Coop::CurrentEnemyRole(), EnemyRole::Follower);
    EXPECT_TRUE(game_sends(Packet({0x40, 0x10})));
    EXPECT_FALSE(recorded().has_value());

    // The owner's goes out as the game sends it, shaped in the game's buffer.
    server.owners = {{kMap, "guest", 1}};
    // The role follows server.owners only at a tick, so the new owner takes effect here.
    Coop::TickEnemyOwner(true, kMap);
    ASSERT_EQ(Coop::CurrentEnemyRole(), EnemyRole::Owner);
    u64 at = 0;
    EXPECT_FALSE(game_sends(Packet({0x40, 0x10}), &at));
    std::vector<u8> shaped(12);
    std::memcpy(shaped.data(), reinterpret_cast<const void*>(at), shaped.size());
    EXPECT_EQ(Entries(shaped), (std::vector<u32>{0xFFFF, 0x10})) << "another member's boss is kept";
    EXPECT_EQ(recorded(), (std::vector<u32>{0x10}));

    // Shorter than its count is no hand-out to note.
    EXPECT_FALSE(game_sends({1, 0, 0}));
    EXPECT_EQ(recorded(), (std::vector<u32>{0x10}));
    Coop::enemy_owner_installed = false;
}

TEST_F(HandOut, AFollowerRecordsWhatItReceived) {
    InSession(true);
    server.owners = {{kMap, "host", 1}};
    Coop::TickEnemyOwner(true, kMap);
    ASSERT_EQ(Coop::CurrentEnemyRole(), EnemyRole::Follower);

    const std::vector<u8> packet = Packet({0x10, 0xFFFF, 0x12});
    // A received packet lies at a fixed place from the game's base; TakeHandOut is given only its
    // length, in rax.
    std::memcpy(reinterpret_cast<void*>(game->base() + Coop::kReceivedHandOutPlace), packet.data(), packet.size());
    Core::GuestRegisterSnapshot regs{};
    regs.rax = 3;
    Coop::TakeHandOut(0, &regs);
    {
        const std::lock_guard lock(Coop::hand_out_mutex);
        EXPECT_TRUE(Coop::handed_to_me.handles.empty()) << "3 bytes record nothing";
        EXPECT_EQ(Coop::handed_to_me.at_ms, 0);
    }
    // The same bytes now count in full: 4 + 3 * 4 = 16.
    regs.rax = packet.size();
    Coop::TakeHandOut(0, &regs);
    {
        const std::lock_guard lock(Coop::hand_out_mutex);
        EXPECT_EQ(Coop::handed_to_me.handles, (std::vector<u32>{0x10, 0x12}));
    }
    // The clock has not moved since the record was made, so the time passed in is its age: 999 ms
    // is still fresh, 1000 ms is not.
    EXPECT_EQ(Coop::FreshHandOut(EnemyRole::Follower, Coop::SteadyMilliseconds() + 999),
              (std::unordered_set<u32>{0x10, 0x12}));
    EXPECT_TRUE(Coop::FreshHandOut(EnemyRole::Follower, Coop::SteadyMilliseconds() + 1000).empty());
}

// The packet and its length are valid here, but no session was entered and no owner tick ran, so
// this game is not a follower.
TEST_F(HandOut, OnlyAFollowerRecordsAReceivedHandOut) {
    const std::vector<u8> packet = Packet({0x10});
    std::memcpy(reinterpret_cast<void*>(game->base() + Coop::kReceivedHandOutPlace), packet.data(), packet.size());
    Core::GuestRegisterSnapshot regs{};
    regs.rax = packet.size();
    Coop::TakeHandOut(0, &regs);
    const std::lock_guard lock(Coop::hand_out_mutex);
    EXPECT_TRUE(Coop::handed_to_me.handles.empty());
}

} // namespace
} // namespace EnemyTest
