// CoopStream chunks and limits, and the RPC tunnel's connection events.

#include <algorithm>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/wire/coop_stream.h"
#include "model/wire/rpc_tunnel.h"

namespace {
namespace coop_stream_test {

using namespace QuillmoorCoop;
using Messages = std::vector<std::vector<uint8_t>>;

// Drives a stream, and the tunnel built on it, without a network: datagrams are either made by
// hand or carried from one object's Flush to another's Receive, with time passed in as a plain
// number. Hand-made datagrams fix session and sequence numbers, which lets a test choose gaps,
// repeats and restarts exactly. The longer tests run two implementations side by side through the
// same losses and compare their bytes at each step. The tunnel tests put a type byte in front of
// each message and look at the events that come out, including those caused by a new remote
// session.
constexpr uint32_t kOwnSession = 0x1001;
// The far side's first life. Tests let it start over by sending from another session number, such
// as 0x3001.
constexpr uint32_t kRemoteSession = 0x2001;

// The reliable packets that the stream queued, as its next flush sends them.
std::vector<std::vector<uint8_t>> ChunksOf(CoopStream& stream, int64_t now) {
    std::vector<std::vector<uint8_t>> chunks;
    for (const auto& datagram : stream.Flush(now)) {
        const auto frame = DecodeGameFrame(datagram);
        for (const auto& entry : frame->entries) {
            chunks.push_back(entry.data);
        }
    }
    return chunks;
}

// One datagram from the remote side with the given reliable packets.
std::vector<uint8_t> RemoteDatagram(const std::vector<std::vector<uint8_t>>& packets,
                                    uint32_t first_seq = 0, uint32_t session = kRemoteSession) {
    GameFrame frame;
    frame.sender = "service";
    frame.session = session;
    frame.peer_session = kOwnSession;
    for (const auto& packet : packets) {
        frame.entries.push_back({PacketClass::Reliable, first_seq++, packet});
    }
    return EncodeGameFrame(frame);
}

// Builds a packet as the stream cuts it: one flag byte, whose lowest bit marks the last chunk of a
// message, and then the text.
std::vector<uint8_t> Chunk(uint8_t flag, const std::string& text) {
    std::vector<uint8_t> chunk(1 + text.size());
    chunk[0] = flag;
    std::copy(text.begin(), text.end(), chunk.begin() + 1);
    return chunk;
}

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// Each size is the payload plus one flag byte, so 2500 bytes become 1000 + 1000 + 500 and the
// sizes 1001, 1001 and 501.
struct ChunkCase {
    std::size_t length;
    std::vector<std::size_t> chunk_sizes;  ///< flag byte included
};

class ChunkingTest : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkingTest, CutsIntoChunksOfAtMost1000Bytes) {
    CoopStream stream("own", kOwnSession);
    std::vector<uint8_t> message(GetParam().length);
    for (std::size_t i = 0; i < message.size(); ++i) {
        // The pattern repeats after 256 bytes, which does not divide 1000, so full chunks start
        // differently (0, then 88) and a swapped pair would show in the joined message.
        message[i] = static_cast<uint8_t>(i * 7);
    }
    stream.Send(message, 0);
    const auto chunks = ChunksOf(stream, 0);
    ASSERT_EQ(chunks.size(), GetParam().chunk_sizes.size());
    std::vector<uint8_t> joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].size(), GetParam().chunk_sizes[i]);
        // Only the final chunk carries flag 1; the receiver has no other sign of where a message
        // ends.
        EXPECT_EQ(chunks[i][0], i + 1 == chunks.size() ? 1 : 0);
        joined.insert(joined.end(), chunks[i].begin() + 1, chunks[i].end());
    }
    EXPECT_EQ(joined, message);

    // Takes the own session although it plays the far side, because RemoteDatagram addresses its
    // frames to that session.
    CoopStream far("far", kOwnSession);
    EXPECT_EQ(far.Receive(RemoteDatagram(chunks), 0), Messages{message});
}

// An empty message still needs one chunk, the flag alone. Exactly 1000 bytes stay in one chunk
// with no empty one after it, and 1001 spill a single byte into a second.
INSTANTIATE_TEST_SUITE_P(CoopStream, ChunkingTest,
                         testing::Values(ChunkCase{0, {1}}, ChunkCase{1, {2}},
                                         ChunkCase{1000, {1001}}, ChunkCase{1001, {1001, 2}},
                                         ChunkCase{2500, {1001, 1001, 501}}));

// Flag 2 has the lowest bit clear and continues the message; flag 3 has it set and ends it.
TEST(CoopStream, OnlyTheLowestFlagBitEndsAMessage) {
    CoopStream stream("own", kOwnSession);
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(2, "ab"), Chunk(3, "cd")}), 0),
              Messages{Text("abcd")});
}

// The empty packet takes sequence number 1 but has no flag byte to read. The message goes on
// across it and ends with packet 2.
TEST(CoopStream, EmptyPacketNeitherAddsNorEnds) {
    CoopStream stream("own", kOwnSession);
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(0, "ab"), {}, Chunk(1, "c")}), 0),
              Messages{Text("abc")});
}

TEST(CoopStream, DatagramThatIsNoFrameChangesNothing) {
    CoopStream stream("own", kOwnSession);
    EXPECT_TRUE(stream.Receive(Text("not a frame"), 0).empty());
    EXPECT_FALSE(stream.Peer().PeerSession().has_value());
}

// The first session seen is no restart. The new session begins at sequence 0 and its text must not
// be joined to "old". TakeRestarted clears what it reports, so a second call gives false.
TEST(CoopStream, RemoteRestartDropsThePartialMessage) {
    CoopStream stream("own", kOwnSession);
    EXPECT_TRUE(stream.Receive(RemoteDatagram({Chunk(0, "old")}), 0).empty());
    EXPECT_FALSE(stream.TakeRestarted());
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(1, "new")}, 0, 0x3001), 1),
              Messages{Text("new")});
    EXPECT_TRUE(stream.TakeRestarted());
    EXPECT_FALSE(stream.TakeRestarted());
}

// The sink forms of Receive and Flush hand over what the vector forms return,
// also while packets are held ahead and buffers are reused: two pairs of
// streams driven alike through a channel that reverses each flush and loses
// every seventh datagram send the same bytes and deliver every message once,
// in order.
TEST(CoopStream, SinkFormsMatchTheVectorFormsThroughLossAndReordering) {
    CoopStream vector_sender("a", kOwnSession);
    CoopStream vector_receiver("b", kRemoteSession);
    CoopStream sink_sender("a", kOwnSession);
    CoopStream sink_receiver("b", kRemoteSession);
    const std::vector<std::size_t> sizes = {0, 1, 999, 1000, 1001, 2500, 3000, 7};
    Messages sent;
    Messages vector_delivered;
    Messages sink_delivered;
    int datagram_number = 0;
    for (int64_t now = 0; now < 4000; now += 50) {
        if (now < 1500) {
            for (std::size_t i = 0; i < 3; ++i) {
                // The index moves by two within a round, as sent grows along with i: the first
                // round takes sizes 0, 999 and 1001. Both senders get the same bytes, 90 messages
                // in all.
                const std::size_t size = sizes[(sent.size() + i) % sizes.size()];
                std::vector<uint8_t> message(size);
                for (std::size_t b = 0; b < size; ++b) {
                    message[b] = static_cast<uint8_t>(sent.size() * 31 + b);
                }
                vector_sender.Send(message, now);
                sink_sender.Send(message, now);
                sent.push_back(std::move(message));
            }
        }
        Messages vector_datagrams = vector_sender.Flush(now);
        Messages sink_datagrams;
        // A span owns nothing, so the bytes are copied inside the callback.
        sink_sender.Flush(now, [&](std::span<const uint8_t> datagram) {
            sink_datagrams.emplace_back(datagram.begin(), datagram.end());
        });
        ASSERT_EQ(sink_datagrams, vector_datagrams) << "at " << now;
        // Walking backwards hands over the newest datagram first, which makes the receivers hold
        // packets ahead. Loss is decided once per datagram for both receivers; separate decisions
        // would let the pairs drift apart.
        for (auto it = vector_datagrams.rbegin(); it != vector_datagrams.rend(); ++it) {
            if (++datagram_number % 7 == 0) {
                continue;
            }
            for (auto& message : vector_receiver.Receive(*it, now)) {
                vector_delivered.push_back(std::move(message));
            }
            sink_receiver.Receive(*it, now, [&](std::span<const uint8_t> message) {
                sink_delivered.emplace_back(message.begin(), message.end());
            });
        }
        Messages vector_acks = vector_receiver.Flush(now);
        Messages sink_acks;
        sink_receiver.Flush(now, [&](std::span<const uint8_t> datagram) {
            sink_acks.emplace_back(datagram.begin(), datagram.end());
        });
        ASSERT_EQ(sink_acks, vector_acks) << "at " << now;
        for (const auto& ack : vector_acks) {
            EXPECT_TRUE(vector_sender.Receive(ack, now).empty());
            // The receivers send no messages of their own, so what comes back may move the
            // acknowledgement but must not deliver anything.
            sink_sender.Receive(ack, now, [](std::span<const uint8_t>) { FAIL(); });
        }
    }
    // Sending stops at 1500, which leaves the rounds up to 4000 for resends. By then nothing may
    // be waiting for an acknowledgement or held behind a gap.
    EXPECT_EQ(vector_delivered, sent);
    EXPECT_EQ(sink_delivered, sent);
    EXPECT_EQ(sink_sender.Peer().InFlight(), 0u);
    EXPECT_EQ(sink_receiver.Peer().HeldCount(), 0u);
}

// The datagrams of a stream are byte for byte what a plain peer of the same
// name and session gives through EncodeGameFrame for the same chunks, sent as
// reliable packets: frames of one chunk (which the stream sends from where the
// chunk lies) and frames of several, first sends and resends, with the
// acknowledgement of what the far side sends back moving between them, and
// after the far side started over. Every fifth datagram and every third one of
// the far side is lost on the way.
struct FrameBytesCase {
    std::string name;
    std::vector<std::size_t> sizes;
};

// GoogleTest calls this to print a parameter. Giving lengths alone keeps the 300-byte name out of
// the test output.
void PrintTo(const FrameBytesCase& param, std::ostream* os) {
    *os << "sender of " << param.name.size() << " bytes, " << param.sizes.size() << " sizes";
}

class StreamFrameBytesTest : public testing::TestWithParam<FrameBytesCase> {};

TEST_P(StreamFrameBytesTest, DatagramsAreThoseOfAPlainPeerThroughLossResendsAndARestart) {
    const FrameBytesCase& param = GetParam();
    CoopStream stream(param.name, kOwnSession);
    // Takes its settings from the stream's own peer, since a difference in them could change when
    // and how packets are framed.
    GameLinkPeer reference(param.name, kOwnSession, stream.Peer().Settings());
    // Held by pointer so that the restart can replace it with a new stream of another session.
    auto far = std::make_unique<CoopStream>("far", kRemoteSession);
    Messages sent;
    Messages delivered;
    Messages sent_back;
    Messages delivered_back;
    // Sends a message through the stream and cuts the same message by hand for the plain peer. A
    // size of 2001 gives chunks of 1001, 1001 and 2 bytes with flags 0, 0 and 1. The loop tests at
    // its end so that an empty message still sends its one flag byte.
    const auto send = [&](std::size_t size, int64_t now) {
        std::vector<uint8_t> message(size);
        for (std::size_t b = 0; b < size; ++b) {
            message[b] = static_cast<uint8_t>(sent.size() * 13 + b * 5);
        }
        stream.Send(message, now);
        std::size_t offset = 0;
        do {
            const std::size_t count = std::min(kChunkBytes, size - offset);
            std::vector<uint8_t> chunk(1 + count);
            chunk[0] = offset + count == size ? 1 : 0;
            std::copy_n(message.begin() + offset, count, chunk.begin() + 1);
            reference.Send(PacketClass::Reliable, chunk, now);
            offset += count;
        } while (offset < size);
        sent.push_back(std::move(message));
    };
    int datagram_number = 0;
    int ack_number = 0;
    std::size_t single_entry_frames = 0;
    std::size_t resent_single_entry_frames = 0;
    for (int64_t now = 0; now < 9000; now += 50) {
        if (now == 4000) {
            // Everything so far arrived; the far side now starts over, and its
            // first frame makes both senders start over too.
            EXPECT_EQ(delivered, sent);
            EXPECT_EQ(delivered_back, sent_back);
            EXPECT_EQ(stream.Peer().InFlight(), 0u);
            far = std::make_unique<CoopStream>("far", kRemoteSession + 1);
            for (const auto& hello : far->Flush(now)) {
                EXPECT_TRUE(stream.Receive(hello, now).empty());
                EXPECT_TRUE(reference.Receive(*DecodeGameFrame(hello), now).empty());
            }
            EXPECT_EQ(stream.Peer().Restarts(), 1u);
            EXPECT_EQ(reference.Restarts(), 1u);
            // The lists start again so that the final comparison covers the second life alone. It
            // also restarts the cycle through the sizes, which is indexed by sent.
            sent.clear();
            delivered.clear();
            sent_back.clear();
            delivered_back.clear();
        }
        // The pause after each sending period gives lost packets time to be resent, so that all is
        // delivered by the checks at 4000 and at the end.
        if (now < 1500 || (now >= 4000 && now < 5000)) {
            send(param.sizes[sent.size() % param.sizes.size()], now);
            if (sent.size() % 2 == 0) {
                // Every second message is answered: with 5 bytes after the second, and with 1500,
                // which need two chunks, after the fourth. This moves the acknowledgement that the
                // compared datagrams carry.
                sent_back.emplace_back(sent.size() % 4 == 0 ? 1500 : 5, uint8_t(sent.size()));
                far->Send(sent_back.back(), now);
            }
        }
        // Read before Flush, so a higher count afterwards shows that this flush resent something.
        const uint64_t resends = stream.Peer().Resends();
        const Messages datagrams = stream.Flush(now);
        Messages expected;
        for (const GameFrame& frame : reference.Flush(now)) {
            expected.push_back(EncodeGameFrame(frame));
            single_entry_frames += frame.entries.size() == 1;
        }
        ASSERT_EQ(datagrams, expected) << "at " << now;
        if (stream.Peer().Resends() != resends) {
            for (const auto& datagram : datagrams) {
                resent_single_entry_frames += DecodeGameFrame(datagram)->entries.size() == 1;
            }
        }
        for (const auto& datagram : datagrams) {
            if (++datagram_number % 5 == 0) {
                continue;
            }
            for (auto& message : far->Receive(datagram, now)) {
                delivered.push_back(std::move(message));
            }
        }
        for (const auto& back : far->Flush(now)) {
            // A lost datagram is lost for both senders. If just one of them saw an
            // acknowledgement, their next frames would differ.
            if (++ack_number % 3 == 0) {
                continue;
            }
            for (auto& message : stream.Receive(back, now)) {
                delivered_back.push_back(std::move(message));
            }
            reference.Receive(*DecodeGameFrame(back), now);
        }
        // Equal bytes could hide a difference that shows only later, so the send state is compared
        // each round as well and the test stops at the first mismatch.
        ASSERT_EQ(stream.Peer().UnackedBytes(), reference.UnackedBytes()) << "at " << now;
        ASSERT_EQ(stream.Peer().InFlight(), reference.InFlight()) << "at " << now;
        ASSERT_EQ(stream.Peer().Resends(), reference.Resends()) << "at " << now;
    }
    EXPECT_EQ(stream.Peer().Restarts(), 1u);
    EXPECT_EQ(delivered, sent);
    EXPECT_EQ(delivered_back, sent_back);
    EXPECT_FALSE(sent_back.empty());
    EXPECT_EQ(stream.Peer().InFlight(), 0u);
    EXPECT_EQ(stream.Peer().UnackedBytes(), 0u);
    // Guards the test itself: without one-chunk frames, both first sent and in rounds with
    // resends, the byte comparison would miss the case it is meant for.
    EXPECT_GT(single_entry_frames, 0u);
    EXPECT_GT(resent_single_entry_frames, 0u);
}

// The sizes lie around the 1000-byte cut and its double, and the sender names are 3, 0 and 300
// bytes long. Tests are named after that length, which is unique and valid in a test name even
// when the sender name is empty.
INSTANTIATE_TEST_SUITE_P(
    CoopStream, StreamFrameBytesTest,
    testing::Values(FrameBytesCase{"own", {999, 1000, 1001, 2000, 2001}},
                    FrameBytesCase{"", {2001, 1, 1000, 0, 999, 7, 1001, 2000}},
                    FrameBytesCase{std::string(300, 'n'), {1001, 3, 2000, 999, 2001, 1000}}),
    [](const testing::TestParamInfo<FrameBytesCase>& info) {
        return "Sender" + std::to_string(info.param.name.size());
    });

// Changes the message limit alone; the other limits keep their defaults.
CoopStreamLimits MessageLimit(std::size_t bytes) {
    CoopStreamLimits limits;
    limits.message = bytes;
    return limits;
}

CoopStreamLimits HeldLimit(std::size_t bytes) {
    CoopStreamLimits limits;
    limits.held_bytes = bytes;
    return limits;
}

// One byte more than the largest chunk: flag, kChunkBytes of payload and one extra.
std::vector<uint8_t> Oversized() { return std::vector<uint8_t>(1 + kChunkBytes + 1, 1); }

// A frame to an earlier life of this side and a frame of an ended life of the
// far side are looked at for their session only: an oversized chunk in them
// changes nothing.
TEST(CoopStreamLimits, StaleOrForeignFrameWithAnOversizedChunkChangesNothing) {
    CoopStream stream("own", kOwnSession);
    EXPECT_TRUE(stream.Receive(RemoteDatagram({Chunk(0, "x")}, 0, 0x2001), 0).empty());
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(1, "new")}, 0, 0x3001), 1), Messages{Text("new")});
    ASSERT_TRUE(stream.TakeRestarted());

    testing::internal::CaptureStderr();
    // The far side's ended life 0x2001.
    EXPECT_TRUE(stream.Receive(RemoteDatagram({Oversized()}, 1, 0x2001), 2).empty());
    // Addressed to an earlier life of this side.
    GameFrame to_old_life = *DecodeGameFrame(RemoteDatagram({Oversized()}, 1, 0x3001));
    // RemoteDatagram always addresses the current life, so the frame is decoded and readdressed.
    to_old_life.peer_session = 0x0FF1;
    EXPECT_TRUE(stream.Receive(EncodeGameFrame(to_old_life), 3).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stream.Peer().OversizeDrops(), 0u);

    // Both ignored frames used sequence number 1. It is still free here, which shows that neither
    // of them moved the expected number.
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(1, "next")}, 1, 0x3001), 4), Messages{Text("next")});
}

TEST(CoopStreamLimits, OversizedChunkDropsItsFrameNotTheStream) {
    CoopStream stream("own", kOwnSession);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(stream.Receive(RemoteDatagram({Chunk(1, "a"), Oversized()}), 0).empty());
    EXPECT_TRUE(stream.Receive(RemoteDatagram({Oversized()}), 1).empty());
    const std::string log = testing::internal::GetCapturedStderr();
    // The count goes up once per dropped frame, although the message is logged a single time.
    EXPECT_EQ(stream.Peer().OversizeDrops(), 2u);
    // Logged once.
    EXPECT_NE(log.find("chunk limit"), std::string::npos);
    EXPECT_EQ(log.find("chunk limit"), log.rfind("chunk limit"));
    // The frame was dropped whole: its first chunk is still expected.
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(1, "a"), Chunk(1, "b")}), 2),
              (Messages{Text("a"), Text("b")}));
    // And after the far side restarts, the stream goes on.
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(1, "c")}, 0, 0x3001), 3), Messages{Text("c")});
}

// With a limit of 5, "abc" fits and "def" would make 6, so the message is given up. "g" still
// belongs to it and is skipped up to its end flag; "ok" then starts clean. The drop is counted per
// message, not per chunk.
TEST(CoopStreamLimits, MessagePastTheLimitIsDroppedAndTheNextArrives) {
    CoopStream stream("own", kOwnSession, MessageLimit(5));
    testing::internal::CaptureStderr();
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(0, "abc"), Chunk(0, "def"), Chunk(1, "g"),
                                             Chunk(1, "ok")}),
                             0),
              Messages{Text("ok")});
    // A last chunk that passes the limit ends the message it drops.
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(1, "toolong"), Chunk(1, "fine")}, 4), 1),
              Messages{Text("fine")});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream.DroppedMessages(), 2u);
}

// Packet 0 is missing, so 1 and 2 have to be held. "ab" fits in 4 bytes but "cde" no longer does
// and is refused. The resend brings all three, and "ab", which was already held, still appears
// only once.
TEST(CoopStreamLimits, PacketPastTheHeldBytesIsDroppedUntilResent) {
    CoopStream stream("own", kOwnSession, HeldLimit(4));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(stream.Receive(RemoteDatagram({Chunk(0, "ab"), Chunk(1, "cde")}, 1), 0).empty());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stream.Peer().HeldBytesRefusals(), 1u);
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(0, "x"), Chunk(0, "ab"), Chunk(1, "cde")}), 1),
              Messages{Text("xabcde")});
}

// The limit is inclusive and counts payload alone: 3 + 3 makes 6, while the two flag bytes are
// left out.
TEST(CoopStreamLimits, MessageOfExactlyTheLimitIsDelivered) {
    CoopStream stream("own", kOwnSession, MessageLimit(6));
    EXPECT_EQ(stream.Receive(RemoteDatagram({Chunk(0, "abc"), Chunk(1, "def")}), 0),
              Messages{Text("abcdef")});
}

// The RPC tunnel, fed with tunnel messages as the far side puts them.
class TunnelTest : public testing::Test {
protected:
    // Wraps each message in a single final chunk and feeds them as one datagram. The first
    // sequence number is saved before the loop moves the counter on.
    std::vector<RpcTunnel::Event> Deliver(std::initializer_list<std::vector<uint8_t>> messages,
                                          uint32_t session = kRemoteSession) {
        std::vector<std::vector<uint8_t>> chunks;
        // Each session counts its own packets. Any session other than kRemoteSession shares the
        // second counter, so a test can use one restarted session at most.
        uint32_t& next = session == kRemoteSession ? next_seq_ : reborn_seq_;
        const uint32_t first = next;
        for (const auto& message : messages) {
            chunks.push_back(Chunk(1, std::string(message.begin(), message.end())));
            ++next;
        }
        return tunnel_.Receive(RemoteDatagram(chunks, first, session), 0);
    }

    static std::vector<RpcTunnel::Event::Kind> Kinds(const std::vector<RpcTunnel::Event>& events) {
        std::vector<RpcTunnel::Event::Kind> kinds;
        for (const auto& event : events) {
            kinds.push_back(event.kind);
        }
        return kinds;
    }

    RpcTunnel tunnel_{kOwnSession};
    // A test that calls tunnel_.Receive directly must advance this by the number of chunks it
    // sent, or the next Deliver would repeat used numbers.
    uint32_t next_seq_ = 0;
    uint32_t reborn_seq_ = 0;
};

using Kind = RpcTunnel::Event::Kind;

// The first byte is the type: 1 opens, 2 carries data, 3 closes. Data without bytes is still an
// event, while the unknown type 9 and the empty message give none, so six messages become four
// events.
TEST_F(TunnelTest, OpenDataAndCloseBecomeEvents) {
    const auto events = Deliver({{1}, {2, 'h', 'i'}, {2}, {9, 'x'}, {}, {3}});
    EXPECT_EQ(Kinds(events), (std::vector<Kind>{Kind::Opened, Kind::Received, Kind::Received,
                                                 Kind::Closed}));
    EXPECT_EQ(events[1].bytes, Text("hi"));
    EXPECT_TRUE(events[2].bytes.empty());
    EXPECT_FALSE(tunnel_.IsOpen());
}

// The new session's Open arrives while the old connection still counts as open. Closed comes
// first, so a user of the events can end the old connection before the new one begins.
TEST_F(TunnelTest, RemoteRestartClosesAnOpenTunnelFirst) {
    Deliver({{1}});
    ASSERT_TRUE(tunnel_.IsOpen());
    const auto events = Deliver({{1}, {2, 'z'}}, 0x3001);
    EXPECT_EQ(Kinds(events), (std::vector<Kind>{Kind::Closed, Kind::Opened, Kind::Received}));
    EXPECT_TRUE(tunnel_.IsOpen());
}

// No Open was ever sent, so the restart has nothing to close. Data is reported even then.
TEST_F(TunnelTest, RestartOfAClosedTunnelReportsNothingExtra) {
    Deliver({{2, 'a'}});
    EXPECT_TRUE(Kinds(Deliver({{2, 'b'}}, 0x3001)) == std::vector<Kind>{Kind::Received});
}

// The chunks of one tunnel message as the far side's stream cuts it.
std::vector<std::vector<uint8_t>> ChunksOfMessage(const std::vector<uint8_t>& message) {
    std::vector<std::vector<uint8_t>> chunks;
    for (std::size_t offset = 0; offset < message.size(); offset += kChunkBytes) {
        const std::size_t count = std::min(kChunkBytes, message.size() - offset);
        chunks.push_back(Chunk(offset + count == message.size() ? 1 : 0,
                               std::string(message.begin() + offset,
                                           message.begin() + offset + count)));
    }
    return chunks;
}

TEST_F(TunnelTest, DataMessageLargerThanOneReadIsTaken) {
    Deliver({{1}});
    // One type byte and 20000 of data make 20001 bytes, cut into 21 chunks with a single byte in
    // the last. The event holds the 20000 without the type.
    std::vector<uint8_t> data(1 + 20000, 'd');
    data[0] = 2;
    const auto chunks = ChunksOfMessage(data);
    const auto events = tunnel_.Receive(RemoteDatagram(chunks, next_seq_), 0);
    next_seq_ += static_cast<uint32_t>(chunks.size());
    ASSERT_EQ(Kinds(events), std::vector<Kind>{Kind::Received});
    EXPECT_EQ(events[0].bytes.size(), 20000u);
    EXPECT_TRUE(tunnel_.IsOpen());
}

TEST_F(TunnelTest, MessagePastTheStreamLimitIsDroppedAndTheTunnelGoesOn) {
    Deliver({{1}});
    // One byte past the limit, with the type byte counted as part of the message.
    std::vector<uint8_t> data(tunnel_.Stream().Limits().message + 1, 'd');
    data[0] = 2;
    auto chunks = ChunksOfMessage(data);
    // The type byte is built separately because a literal "\x02after" would take the a and f as
    // further hex digits.
    chunks.push_back(Chunk(1, std::string(1, char{2}) + "after"));
    testing::internal::CaptureStderr();
    const auto events = tunnel_.Receive(RemoteDatagram(chunks, next_seq_), 0);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(Kinds(events), std::vector<Kind>{Kind::Received});
    EXPECT_EQ(events[0].bytes, Text("after"));
    EXPECT_TRUE(tunnel_.IsOpen());
    EXPECT_EQ(tunnel_.Stream().DroppedMessages(), 1u);
}

// Data of kMaxData + 10 bytes goes out as two Data messages, so three calls to Put give four
// events. Their order has to hold, or Close could overtake the last 10 bytes.
TEST(RpcTunnel, PutSendsOneMessageAndSplitsLargeData) {
    RpcTunnel tunnel(kOwnSession);
    RpcTunnel far(kRemoteSession, "far");
    std::vector<uint8_t> data(RpcTunnel::kMaxData + 10, 'q');
    tunnel.Put(RpcTunnel::Message::Open, {}, 0);
    tunnel.Put(RpcTunnel::Message::Data, data, 0);
    tunnel.Put(RpcTunnel::Message::Close, {}, 0);
    std::vector<RpcTunnel::Event> events;
    for (const auto& datagram : tunnel.Stream().Flush(0)) {
        for (auto& event : far.Receive(datagram, 0)) {
            events.push_back(std::move(event));
        }
    }
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, Kind::Opened);
    EXPECT_EQ(events[1].bytes.size(), RpcTunnel::kMaxData);
    EXPECT_EQ(events[2].bytes.size(), 10u);
    EXPECT_EQ(events[3].kind, Kind::Closed);
}

} // namespace coop_stream_test
} // namespace
