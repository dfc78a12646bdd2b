// GameLinkPeer: delivery, resends, silence, restarts and the checks of who a
// frame comes from.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/wire/game_link_peer.h"

namespace {

using namespace QuillmoorCoop;
using Packets = std::vector<std::vector<uint8_t>>;

// The two words differ so that a frame carrying the wrong one of them is noticed.
constexpr uint32_t kOwnSession = 0x1001;
constexpr uint32_t kRemoteSession = 0x2001;

// Gives a braced list the type of a byte vector, which plain auto would not deduce.
std::vector<uint8_t> Data(std::initializer_list<uint8_t> bytes) { return bytes; }

// The defaults make a frame from the remote's first life, correctly addressed to this end and
// acknowledging nothing. Tests override peer_session to play a remote that knows no session (0) or
// an outdated one, and session to play a restarted remote.
GameFrame Remote(std::vector<GameFrameEntry> entries, uint32_t peer_session = kOwnSession,
                 uint32_t ack = 0, uint32_t session = kRemoteSession) {
    GameFrame frame;
    frame.sender = "remote";
    frame.session = session;
    frame.peer_session = peer_session;
    frame.ack = ack;
    frame.entries = std::move(entries);
    return frame;
}

GameFrameEntry Reliable(uint32_t seq, std::vector<uint8_t> data) {
    return {PacketClass::Reliable, seq, std::move(data)};
}

GameFrameEntry Unreliable(uint32_t seq, std::vector<uint8_t> data) {
    return {PacketClass::Unreliable, seq, std::move(data)};
}

// Every entry of the frames, in order.
std::vector<GameFrameEntry> EntriesOf(const std::vector<GameFrame>& frames) {
    std::vector<GameFrameEntry> entries;
    for (const GameFrame& frame : frames) {
        entries.insert(entries.end(), frame.entries.begin(), frame.entries.end());
    }
    return entries;
}

TEST(GameLinkPeer, ReliablePacketsAreDeliveredInOrderOnce) {
    GameLinkPeer peer("own", kOwnSession);
    EXPECT_EQ(peer.Receive(Remote({Reliable(0, Data({0}))}), 0), Packets({{0}}));
    EXPECT_EQ(peer.Receive(Remote({Reliable(2, Data({2}))}), 0), Packets());
    // Packet 2 was held because 1 was missing. The arrival of 1 closes the gap and releases both
    // in one call.
    EXPECT_EQ(peer.Receive(Remote({Reliable(1, Data({1}))}), 0), Packets({{1}, {2}}));
    EXPECT_EQ(peer.Receive(Remote({Reliable(1, Data({1}))}), 0), Packets());
    EXPECT_EQ(peer.HeldCount(), 0u);
    const auto frames = peer.Flush(0);
    ASSERT_EQ(frames.size(), 1u);
    // The acknowledgement names the next sequence number expected, not the last one received: 0, 1
    // and 2 have arrived, so it is 3.
    EXPECT_EQ(frames[0].ack, 3u);
    EXPECT_EQ(frames[0].peer_session, kRemoteSession);
}

TEST(GameLinkPeer, HeldLimitDropsPacketsAheadUntilResent) {
    GameLinkSettings settings;
    settings.held_limit = 2;
    GameLinkPeer peer("own", kOwnSession, settings);
    // With 0 missing, 1 and 2 fill the two places and 3 is discarded. That loses nothing for good,
    // since the acknowledgement can't pass 3 until it is delivered and the sender keeps resending
    // it.
    peer.Receive(Remote({Reliable(1, {1}), Reliable(2, {2}), Reliable(3, {3})}), 0);
    EXPECT_EQ(peer.HeldCount(), 2u);
    EXPECT_EQ(peer.Receive(Remote({Reliable(0, {0})}), 0), Packets({{0}, {1}, {2}}));
    EXPECT_EQ(peer.Receive(Remote({Reliable(3, {3})}), 0), Packets({{3}}));
}

// Each key has its own latest sequence number, and a packet is delivered only when its number is
// higher. After 5, both 4 and a second 5 count as stale, while key_b may still start at 1.
TEST(GameLinkPeer, UnreliablePacketsOlderThanTheirKeyAreDropped) {
    GameLinkPeer peer("own", kOwnSession);
    const auto key_a = Data({1, 0, 0, 0, 9});
    const auto key_b = Data({2});
    EXPECT_EQ(peer.Receive(Remote({Unreliable(5, key_a)}), 0).size(), 1u);
    EXPECT_EQ(peer.Receive(Remote({Unreliable(4, key_a)}), 0).size(), 0u);
    EXPECT_EQ(peer.Receive(Remote({Unreliable(5, key_a)}), 0).size(), 0u);
    EXPECT_EQ(peer.StaleDrops(), 2u);
    EXPECT_EQ(peer.Receive(Remote({Unreliable(1, key_b)}), 0).size(), 1u);
    EXPECT_EQ(peer.Receive(Remote({Unreliable(6, key_a)}), 0).size(), 1u);
    EXPECT_EQ(peer.StaleDrops(), 2u);
}

TEST(GameLinkPeer, LatestKeysLimitForgetsTheOldestKey) {
    GameLinkSettings settings;
    settings.latest_keys_limit = 2;
    GameLinkPeer peer("own", kOwnSession, settings);
    EXPECT_EQ(peer.Receive(Remote({Unreliable(0, {1}), Unreliable(1, {2})}), 0).size(), 2u);
    // Key 1 is delivered again, so key 2 is now the oldest and makes room for 3.
    EXPECT_EQ(peer.Receive(Remote({Unreliable(2, {1}), Unreliable(3, {3})}), 0).size(), 2u);
    EXPECT_EQ(peer.LatestKeys(), 2u);
    EXPECT_EQ(peer.ForgottenKeys(), 1u);
    // Key 1 is still known (its stale copy is dropped); key 2 starts over.
    EXPECT_EQ(peer.Receive(Remote({Unreliable(2, {1})}), 0).size(), 0u);
    // Number 1 of key 2 was already delivered above. Taking it again is the price of forgetting a
    // key: the first packet after that has nothing to be compared with.
    EXPECT_EQ(peer.Receive(Remote({Unreliable(1, {2})}), 0).size(), 1u);
    EXPECT_EQ(peer.StaleDrops(), 1u);
}

TEST(GameLinkPeer, GamePacketPeerRemembersABoundedNumberOfKeys) {
    // These settings also name the remote, so the frames must carry the sender text that Remote()
    // fills in.
    GameLinkPeer peer("own", kOwnSession, GamePacketLinkSettings("remote"));
    // Hostile frames, each with a new key: the table stops growing at its bound
    // and every fresh key is still delivered.
    std::size_t delivered = 0;
    for (uint32_t frame = 0; frame < 64; ++frame) {
        std::vector<GameFrameEntry> entries;
        for (uint32_t i = 0; i < 128; ++i) {
            // Runs from 0 to 8191 without repeating and doubles as the sequence number. Its low
            // bytes open the packet, so 8191 (0x1fff) becomes ff 1f 00 00 and no two packets share
            // a key.
            const uint32_t key = frame * 128 + i;
            entries.push_back(Unreliable(key, {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                               static_cast<uint8_t>(key >> 16), 0}));
        }
        delivered += peer.Receive(Remote(std::move(entries)), 0).size();
    }
    EXPECT_EQ(delivered, 64u * 128u);
    EXPECT_EQ(peer.LatestKeys(), kGamePacketLatestKeys);
    // Once the table is full, each new key pushes out exactly one old key, so the keys forgotten
    // are the 8192 seen less those still in the table.
    EXPECT_EQ(peer.ForgottenKeys(), 64u * 128u - kGamePacketLatestKeys);
}

TEST(GameLinkPeer, FrameWithAnOversizedPacketIsDroppedWhole) {
    GameLinkSettings settings;
    settings.packet_limit = 2;
    GameLinkPeer peer("own", kOwnSession, settings);
    // Puts one packet in flight, so that the acknowledgement in the refused frame below has
    // something to remove.
    peer.Send(PacketClass::Reliable, Data({9}), 0);
    peer.Flush(0);
    // A duplicate may be large: it is not taken anyway.
    EXPECT_EQ(peer.Receive(Remote({Reliable(0, {0})}), 0), Packets({{0}}));
    EXPECT_EQ(peer.Receive(Remote({Reliable(0, {0, 0, 0}), Reliable(1, {1})}), 0), Packets({{1}}));
    // A packet to be taken above the limit drops the frame after its ack counted.
    EXPECT_EQ(peer.Receive(Remote({Reliable(2, {2}), Unreliable(0, {1, 2, 3})}, kOwnSession, 1), 0),
              Packets());
    // Only the last frame counts. The three-byte duplicate of packet 0 was above the limit too,
    // but was skipped as already delivered.
    EXPECT_EQ(peer.OversizeDrops(), 1u);
    EXPECT_EQ(peer.InFlight(), 0u);
    // Packet 2 was within the limit but fell with its frame, so it must still be the next one
    // expected and be taken when resent.
    EXPECT_EQ(peer.Receive(Remote({Reliable(2, {2})}), 0), Packets({{2}}));
}

TEST(GameLinkPeer, AcknowledgementRemovesPacketsInFlight) {
    GameLinkPeer peer("own", kOwnSession);
    for (uint8_t i = 0; i < 3; ++i) {
        peer.Send(PacketClass::Reliable, Data({i, i}), 0);
    }
    // Checked before the first Flush: the bytes count from Send on, not from when they go out.
    EXPECT_EQ(peer.UnackedBytes(), 6u);
    peer.Flush(0);
    EXPECT_EQ(peer.InFlight(), 3u);
    // Without the own session named, an acknowledgement counts for nothing.
    peer.Receive(Remote({}, 0, 2), 10);
    EXPECT_EQ(peer.InFlight(), 3u);
    // An acknowledgement of 2 covers packets 0 and 1, which leaves packet 2 with its two bytes.
    peer.Receive(Remote({}, kOwnSession, 2), 10);
    EXPECT_EQ(peer.InFlight(), 1u);
    EXPECT_EQ(peer.UnackedBytes(), 2u);
}

TEST(GameLinkPeer, ResendIntervalsDoubleUpToTwoSeconds) {
    GameLinkPeer peer("own", kOwnSession);
    peer.Send(PacketClass::Reliable, Data({7}), 0);
    peer.Flush(0);
    std::vector<int64_t> resent_at;
    for (int64_t now = 1; now <= 7000; ++now) {
        // Looks at entries rather than frames, because a quiet second also produces a keep-alive
        // frame without entries.
        if (!EntriesOf(peer.Flush(now)).empty()) {
            resent_at.push_back(now);
        }
    }
    // The gaps are 200, 400, 800, 1600, 2000 and 2000 ms. The fifth would be 3200 if doubling went
    // on.
    EXPECT_EQ(resent_at, (std::vector<int64_t>{200, 600, 1400, 3000, 5000, 7000}));
    EXPECT_EQ(peer.Resends(), 6u);
}

TEST(GameLinkPeer, OneFlushResendsAtMost64LowestFirst) {
    GameLinkPeer peer("own", kOwnSession);
    for (int i = 0; i < 100; ++i) {
        peer.Send(PacketClass::Reliable, Data({static_cast<uint8_t>(i)}), 0);
    }
    // Sends all 100 at once, since the limit of 64 holds for resends and not for first sends.
    // Otherwise the flush at 200 would mix new packets with resent ones.
    peer.Flush(0);
    const auto first = EntriesOf(peer.Flush(200));
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first.front().seq, 0u);
    EXPECT_EQ(first.back().seq, 63u);
    // The first 64 have just gone out and are not due again, so the remaining 36 get their turn
    // one millisecond later.
    const auto second = EntriesOf(peer.Flush(201));
    ASSERT_EQ(second.size(), 36u);
    EXPECT_EQ(second.front().seq, 64u);
    EXPECT_EQ(second.back().seq, 99u);
}

TEST(GameLinkPeer, FramesStayWithinTheBudget) {
    GameLinkPeer peer("own", kOwnSession);
    for (int i = 0; i < 5; ++i) {
        peer.Send(PacketClass::Unreliable, std::vector<uint8_t>(500, 1), 0);
    }
    // A packet larger than the whole budget is neither refused nor split. It also can't join the
    // fifth small packet, which is why that one travels alone.
    peer.Send(PacketClass::Unreliable, std::vector<uint8_t>(3000, 2), 0);
    const auto frames = peer.Flush(0);
    // 32 + 2 x 509 fits in 1200, a third entry does not; the large one is alone.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].entries.size(), 2u);
    EXPECT_EQ(frames[1].entries.size(), 2u);
    EXPECT_EQ(frames[2].entries.size(), 1u);
    EXPECT_EQ(frames[3].entries.size(), 1u);
    EXPECT_EQ(frames[3].entries[0].data.size(), 3000u);
}

TEST(GameLinkPeer, SilentPeerGetsNoResendsUntilHeardAgain) {
    GameLinkPeer peer("own", kOwnSession);
    // A frame without entries is enough to count as heard, and the silence clock starts from it.
    peer.Receive(Remote({}), 0);
    for (int i = 0; i < 100; ++i) {
        peer.Send(PacketClass::Reliable, Data({1}), 0);
    }
    peer.Flush(0);
    EXPECT_EQ(EntriesOf(peer.Flush(9999)).size(), 64u);
    // At 9999 ms only 64 of the 100 due packets went out. The other 36 are still due here, so an
    // empty result shows that the silence limit of 10000 ms holds them back, not the resend timer.
    EXPECT_TRUE(EntriesOf(peer.Flush(10000)).empty());
    EXPECT_TRUE(peer.Silent());
    EXPECT_TRUE(EntriesOf(peer.Flush(30000)).empty());
    peer.Receive(Remote({}), 30001);
    // Being heard again ends the silence at once. By now all 100 packets are overdue, so they
    // leave in the usual portions of 64 and 36.
    EXPECT_EQ(EntriesOf(peer.Flush(30001)).size(), 64u);
    EXPECT_EQ(EntriesOf(peer.Flush(30002)).size(), 36u);
}

TEST(GameLinkPeer, PeerNeverHeardIsNeverSilent) {
    GameLinkPeer peer("own", kOwnSession);
    peer.Send(PacketClass::Reliable, Data({1}), 0);
    peer.Flush(0);
    // The resend times are multiples of 100, so these steps hit each one exactly and the count
    // below doesn't drift.
    for (int64_t now = 100; now <= 20000; now += 100) {
        peer.Flush(now);
    }
    EXPECT_FALSE(peer.Silent());
    // 200, 600, 1400, 3000 and then every 2000 ms up to 19000.
    EXPECT_EQ(peer.Resends(), 4u + 8u);
}

TEST(GameLinkPeer, KeepAliveAfterOneSecond) {
    GameLinkPeer peer("own", kOwnSession);
    // An unreliable packet is not resent, so whatever comes out at 1000 ms can only be the
    // keep-alive.
    peer.Send(PacketClass::Unreliable, Data({1}), 0);
    EXPECT_EQ(peer.Flush(0).size(), 1u);
    EXPECT_TRUE(peer.Flush(999).empty());
    const auto frames = peer.Flush(1000);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].entries.empty());
}

TEST(GameLinkPeer, FrameToAnEarlierLifeIsAnsweredButNotTaken) {
    GameLinkPeer peer("own", kOwnSession);
    peer.Send(PacketClass::Reliable, Data({1}), 0);
    peer.Flush(0);
    // The frame names a session this end doesn't have, so its packet is not delivered and its
    // acknowledgement of 1 is not applied.
    EXPECT_TRUE(peer.Receive(Remote({Reliable(0, {9})}, 0x0bad, 1), 10).empty());
    EXPECT_EQ(peer.InFlight(), 1u);
    // At 11 ms neither a resend nor a keep-alive is due, so this single empty frame is the answer
    // to the misaddressed one.
    const auto frames = peer.Flush(11);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].entries.empty());
    EXPECT_EQ(frames[0].ack, 0u);
}

TEST(GameLinkPeer, RemoteRestartStartsBothDirectionsOver) {
    GameLinkPeer peer("own", kOwnSession);
    peer.Receive(Remote({Reliable(0, {0}), Reliable(1, {1})}), 0);
    peer.Send(PacketClass::Reliable, Data({5}), 0);
    peer.Flush(0);
    // Left unflushed on purpose: at the restart one reliable packet is in flight and one is still
    // queued, and both must go.
    peer.Send(PacketClass::Reliable, Data({6}), 1);

    const uint32_t reborn = 0x3001;
    // Number 0 was delivered in the old life and would be a duplicate there. The new session word
    // makes it the first packet of a new stream.
    EXPECT_EQ(peer.Receive(Remote({Reliable(0, {42})}, 0, 0, reborn), 2), Packets({{42}}));
    EXPECT_EQ(peer.Restarts(), 1u);
    EXPECT_EQ(peer.InFlight(), 0u);
    EXPECT_EQ(peer.UnackedBytes(), 0u);
    const auto frames = peer.Flush(3);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].entries.empty());
    EXPECT_EQ(frames[0].peer_session, reborn);
    EXPECT_EQ(frames[0].ack, 1u);
    peer.Send(PacketClass::Reliable, Data({7}), 4);
    const auto next = EntriesOf(peer.Flush(4));
    ASSERT_EQ(next.size(), 1u);
    // Sending also starts over at 0, because the new life expects its first reliable packet under
    // that number.
    EXPECT_EQ(next[0].seq, 0u);
}

TEST(GameLinkPeer, QueuedUnreliablePacketsAreRenumberedOnRestart) {
    GameLinkPeer sender("own", kOwnSession);
    GameLinkPeer old_remote("remote", kRemoteSession);
    const auto key = Data({3, 0, 0, 0});
    for (int i = 0; i < 50; ++i) {
        sender.Send(PacketClass::Unreliable, key, 0);
    }
    // Lets the sender learn the old session first. Without it the new remote would be a first
    // contact and not a restart.
    sender.Receive(Remote({}), 0);
    for (const GameFrame& frame : sender.Flush(0)) {
        old_remote.Receive(frame, 0);
    }
    // The first 50 packets used numbers 0 to 49, so these two are queued as 50 and 51 until the
    // restart renumbers them to 0 and 1.
    sender.Send(PacketClass::Unreliable, key, 1);
    sender.Send(PacketClass::Unreliable, key, 1);

    // The remote side restarts before the last two went out.
    GameLinkPeer new_remote("remote", 0x3001);
    for (const GameFrame& frame : new_remote.Flush(1000)) {
        sender.Receive(frame, 1000);
    }
    std::size_t delivered = 0;
    for (const GameFrame& frame : sender.Flush(1000)) {
        delivered += new_remote.Receive(frame, 1000).size();
    }
    for (int i = 0; i < 5; ++i) {
        sender.Send(PacketClass::Unreliable, key, 1001);
    }
    for (const GameFrame& frame : sender.Flush(1001)) {
        delivered += new_remote.Receive(frame, 1001).size();
    }
    // Two queued packets and five later ones. Had the queued ones kept 50 and 51, the new remote
    // would have dropped the five, numbered from 0 again, as stale.
    EXPECT_EQ(delivered, 7u);
    EXPECT_EQ(new_remote.StaleDrops(), 0u);
}

TEST(GameLinkPeer, FramesOfAnEndedRemoteLifeAreIgnored) {
    GameLinkPeer peer("own", kOwnSession);
    peer.Receive(Remote({Reliable(0, {0})}), 0);
    const uint32_t reborn = 0x3001;
    peer.Receive(Remote({Reliable(0, {1})}, 0, 0, reborn), 10);
    ASSERT_EQ(peer.Restarts(), 1u);
    // A delayed datagram of the old life must not start the streams over again.
    EXPECT_TRUE(peer.Receive(Remote({Reliable(1, {2})}), 20).empty());
    EXPECT_EQ(peer.Restarts(), 1u);
    EXPECT_EQ(peer.PeerSession(), reborn);
    // Delivering number 1 here shows that the delayed frame, which carried the same number, did
    // not advance the new stream.
    EXPECT_EQ(peer.Receive(Remote({Reliable(1, {3})}, 0, 0, reborn), 30), Packets({{3}}));
}

TEST(GameLinkPeer, FrameFromAnotherSenderIsDropped) {
    GameLinkPeer peer("own", kOwnSession, GamePacketLinkSettings("remote"));
    EXPECT_EQ(peer.Settings().first_resend_ms, 150);
    GameFrame spoofed = Remote({Reliable(0, {1})});
    spoofed.sender = "intruder";
    EXPECT_TRUE(peer.Receive(spoofed, 0).empty());
    EXPECT_FALSE(peer.PeerSession().has_value());
    // A frame with the wrong sender leaves no trace: no session is learned and no answer is owed.
    // The genuine packet 0 is therefore still new below.
    EXPECT_TRUE(peer.Flush(1).empty());
    EXPECT_EQ(peer.Receive(Remote({Reliable(0, {2})}), 2), Packets({{2}}));
}

TEST(GameLinkPeer, LongRemoteNameMatchesItsCutSenderText) {
    GameLinkSettings settings;
    // The encoder cuts the sender to 255 bytes, so the configured name must be cut the same way
    // before comparing. Otherwise an end with a longer name could never be heard.
    settings.remote_name = std::string(300, 'r');
    GameLinkPeer peer("own", kOwnSession, settings);
    GameFrame frame = Remote({Reliable(0, {1})});
    frame.sender = std::string(255, 'r');
    EXPECT_EQ(peer.Receive(frame, 0).size(), 1u);
}

} // namespace
