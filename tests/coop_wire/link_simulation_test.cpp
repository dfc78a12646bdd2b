// Two ends of a game link over a channel that loses, duplicates, delays and
// reorders datagrams, with each end restarted once (a new life with a new
// session word). Checks, for the peer's reliable packets and for the co-op
// stream's whole messages:
//   - within one pair of lives and one stream epoch of the sender, the
//     receiver gets a gapless prefix of what was sent: once each, in order;
//   - after the channel drains, everything of the last epoch has arrived;
//   - a restart of one end starts the other's streams over exactly once;
//   - an unreliable key is never starved by a run of stale drops.
// The seed is printed; QM_SIM_SEED replays one.

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "model/wire/coop_stream.h"
#include "model/wire/game_link_peer.h"

namespace {
namespace link_simulation_test {

using namespace QuillmoorCoop;
using Packets = std::vector<std::vector<uint8_t>>;

// Restart times must be multiples of this, as the run compares them with the clock for equality.
constexpr int64_t kTickMs = 20;
constexpr int64_t kTrafficMs = 60000;
// Time without new traffic in which lost packets can be resent and acknowledged before the final
// checks demand that nothing is missing.
constexpr int64_t kDrainMs = 30000;
// Few keys, so that many packets share one and overtake each other in the channel. The key is the
// first byte of an unreliable packet and must stay below kReliableMark (82), or the receiver would
// take the packet for a reliable one.
constexpr std::size_t kUnreliableKeys = 4;
constexpr uint8_t kReliableMark = 'R';
constexpr uint8_t kUnreliableMark = 0x55;

// ---- channel ----------------------------------------------------------------

class Channel {
public:
    // Keeps a reference to the run's generator, which must outlive the channel. Sharing it lets
    // one seed determine losses and delays as well as traffic.
    explicit Channel(std::mt19937_64& rng) : rng_(rng) {}

    void Send(int to, std::vector<uint8_t> bytes, int64_t now) {
        // Decided before copying, so a lost datagram is lost with its duplicate.
        if (Chance(0.15)) {
            return;
        }
        const int copies = Chance(0.10) ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            // Drawn anew for each copy. With 5 to 250 ms of delay and a tick of 20 ms, later
            // datagrams often overtake earlier ones.
            const int64_t delay = std::uniform_int_distribution<int64_t>(5, 250)(rng_);
            queue_.push({now + delay, order_++, to, bytes});
        }
    }

    /// Datagrams for `to` that have arrived by `now`, in arrival order.
    Packets Arrived(int to, int64_t now) {
        Packets out;
        std::vector<InTransit> others;
        while (!queue_.empty() && queue_.top().at <= now) {
            InTransit datagram = queue_.top();
            queue_.pop();
            if (datagram.to == to) {
                out.push_back(std::move(datagram.bytes));
            } else {
                others.push_back(std::move(datagram));
            }
        }
        // Datagrams for the other end go back only after the loop. Pushed back inside it, they
        // would be on top again at once and the loop would not end. They keep their time and
        // order, so their place in the queue is unchanged.
        for (auto& datagram : others) {
            queue_.push(std::move(datagram));
        }
        return out;
    }

private:
    struct InTransit {
        int64_t at;
        // Breaks ties between equal arrival times by sending order, which keeps a replayed run
        // identical.
        uint64_t order;
        int to;
        std::vector<uint8_t> bytes;
        // Used through std::greater, which turns the priority queue into one with the earliest
        // arrival on top.
        bool operator>(const InTransit& other) const {
            return std::tie(at, order) > std::tie(other.at, other.order);
        }
    };

    bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    std::mt19937_64& rng_;
    std::priority_queue<InTransit, std::vector<InTransit>, std::greater<>> queue_;
    uint64_t order_ = 0;
};

// ---- labelled payloads -------------------------------------------------------

struct Label {
    // How often the sending end had been restarted.
    uint32_t life;
    // How many restarts of the other end the sender's link had seen. Its reliable stream starts
    // over with each one.
    uint32_t epoch;
    // Position within one life and epoch, from 0.
    uint32_t index;
};

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Needs four bytes from `at` on and doesn't check for them. The top byte is cast before the shift,
// since as a promoted int a value of 0x80 or more would reach the sign bit.
uint32_t GetU32(const std::vector<uint8_t>& in, std::size_t at) {
    return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

// Depends on both label and position, so bytes from another message or from a shifted place show
// up. Label {1, 0, 2} gives 31 + 0 + 14 = 45, and its payload runs 45, 46, 47 and on, modulo 256.
uint8_t Filler(const Label& label, std::size_t i) {
    return static_cast<uint8_t>(label.life * 31 + label.epoch * 17 + label.index * 7 + i);
}

std::vector<uint8_t> Reliable(const Label& label, std::size_t payload) {
    std::vector<uint8_t> out{kReliableMark};
    PutU32(out, label.life);
    PutU32(out, label.epoch);
    PutU32(out, label.index);
    for (std::size_t i = 0; i < payload; ++i) {
        out.push_back(Filler(label, i));
    }
    return out;
}

std::optional<Label> ReadReliable(const std::vector<uint8_t>& data) {
    // The mark and three words take 13 bytes. Checking the size first also keeps the reads below
    // within the data.
    if (data.size() < 13 || data[0] != kReliableMark) {
        return std::nullopt;
    }
    const Label label{GetU32(data, 1), GetU32(data, 5), GetU32(data, 9)};
    for (std::size_t i = 13; i < data.size(); ++i) {
        if (data[i] != Filler(label, i - 13)) {
            return std::nullopt;
        }
    }
    return label;
}

// Unreliable packets: the key in the first four bytes (its top byte the mark),
// then a number unique for the whole run.
std::vector<uint8_t> Unreliable(uint8_t key, uint32_t unique) {
    std::vector<uint8_t> out{key, 0, 0, kUnreliableMark};
    PutU32(out, unique);
    return out;
}

// ---- ends ----------------------------------------------------------------------

class Link {
public:
    // The common face of both transports, so that Simulate can run the same traffic and checks
    // over either. Whole datagrams go in and come out, while the payloads are what the application
    // would see.
    virtual ~Link() = default;
    virtual void SendReliable(std::span<const uint8_t> data, int64_t now) = 0;
    virtual void SendUnreliable(std::span<const uint8_t> data, int64_t now) = 0;
    virtual Packets Receive(std::span<const uint8_t> datagram, int64_t now) = 0;
    virtual Packets Flush(int64_t now) = 0;
    virtual const GameLinkPeer& Peer() const = 0;
    virtual bool CarriesUnreliable() const = 0;
    // Upper bound for the random payload, to which the 13 bytes of mark and label are added.
    virtual std::size_t LongestReliable() const = 0;
};

class PeerLink : public Link {
public:
    PeerLink(std::string name, std::string remote, uint32_t session)
        : peer_(std::move(name), session, GamePacketLinkSettings(std::move(remote))) {}

    void SendReliable(std::span<const uint8_t> data, int64_t now) override {
        peer_.Send(PacketClass::Reliable, data, now);
    }
    void SendUnreliable(std::span<const uint8_t> data, int64_t now) override {
        peer_.Send(PacketClass::Unreliable, data, now);
    }
    Packets Receive(std::span<const uint8_t> datagram, int64_t now) override {
        const auto frame = DecodeGameFrame(datagram);
        // A datagram that doesn't decode yields no packets, just like one the peer refuses.
        return frame ? peer_.Receive(*frame, now) : Packets{};
    }
    Packets Flush(int64_t now) override {
        Packets datagrams;
        for (const GameFrame& frame : peer_.Flush(now)) {
            datagrams.push_back(EncodeGameFrame(frame));
        }
        return datagrams;
    }
    const GameLinkPeer& Peer() const override { return peer_; }
    bool CarriesUnreliable() const override { return true; }
    std::size_t LongestReliable() const override { return 900; }

private:
    GameLinkPeer peer_;
};

class StreamLink : public Link {
public:
    // The unnamed remote name is accepted and ignored, so that Simulate can construct both link
    // types with the same arguments.
    StreamLink(std::string name, std::string, uint32_t session) : stream_(std::move(name), session) {}

    void SendReliable(std::span<const uint8_t> data, int64_t now) override {
        stream_.Send(data, now);
    }
    // The stream has no unreliable packets. CarriesUnreliable() keeps Simulate from calling this.
    void SendUnreliable(std::span<const uint8_t>, int64_t) override {}
    Packets Receive(std::span<const uint8_t> datagram, int64_t now) override {
        return stream_.Receive(datagram, now);
    }
    Packets Flush(int64_t now) override { return stream_.Flush(now); }
    const GameLinkPeer& Peer() const override { return stream_.Peer(); }
    bool CarriesUnreliable() const override { return false; }
    // Long messages go well past the 1200-byte frame budget, so the check for whole messages
    // covers more than those that fit in one frame.
    std::size_t LongestReliable() const override { return 2600; }

private:
    CoopStream stream_;
};

// One side of the link. A restart replaces `link` and resets the counters, but the object itself
// stays and keeps the history the final checks need.
struct End {
    std::unique_ptr<Link> link;
    uint32_t life = 0;
    // Start of the current life. Only restarts of the other end after this moment can have been
    // seen by it.
    int64_t born_ms = 0;
    uint32_t epoch = 0;
    // Index for the next message, and so also the number of messages sent in the current epoch.
    uint32_t next_index = 0;
    std::vector<int64_t> restarts_ms;  ///< when this end was replaced by a new life
};

// ---- the run -------------------------------------------------------------------

struct Outcome {
    int order_faults = 0;
    int corrupt = 0;
    std::size_t reliable_delivered = 0;
    std::size_t unreliable_delivered = 0;
    std::size_t longest_stale_run = 0;
};

template <class LinkType>
Outcome Simulate(uint64_t seed) {
    // Every random choice of the run comes from here, in a fixed order. Adding or moving a draw
    // changes what each seed produces.
    std::mt19937_64 rng(seed);
    Channel channel(rng);
    const char* names[2] = {"end-a", "end-b"};
    // The lowest bit is set so that a session is never 0, which in a frame's peer_session means
    // that no session is known yet.
    auto session = [&rng] { return static_cast<uint32_t>(rng()) | 1u; };
    End ends[2];
    for (int i = 0; i < 2; ++i) {
        ends[i].link = std::make_unique<LinkType>(names[i], names[1 - i], session());
    }
    const int64_t restart_at[2] = {15000, 35000};

    Outcome outcome;
    // Per (sender life, sender epoch, receiver life): the next index expected.
    std::map<std::tuple<int, uint32_t, uint32_t, uint32_t>, uint32_t> expected;
    // Per receiver and key: unreliable packets of that key taken from accepted
    // frames and dropped, in a row.
    std::map<std::pair<int, uint8_t>, std::size_t> stale_run;
    uint32_t unique = 0;

    auto send = [&](int i, int64_t now) {
        End& end = ends[i];
        if (now >= kTrafficMs) {
            return;
        }
        // Asked before every send, because a restart of the other end makes the link drop its
        // reliable packets. Those may never arrive, so indexes start over under a new epoch
        // instead of leaving a gap.
        const uint32_t epoch = static_cast<uint32_t>(end.link->Peer().Restarts());
        if (epoch != end.epoch) {
            end.epoch = epoch;
            end.next_index = 0;
        }
        if (std::bernoulli_distribution(0.4)(rng)) {
            const std::size_t payload =
                std::uniform_int_distribution<std::size_t>(0, end.link->LongestReliable())(rng);
            end.link->SendReliable(Reliable({end.life, end.epoch, end.next_index++}, payload), now);
        }
        if (end.link->CarriesUnreliable()) {
            const auto key = static_cast<uint8_t>(rng() % kUnreliableKeys);
            end.link->SendUnreliable(Unreliable(key, unique++), now);
        }
    };

    auto receive = [&](int i, int64_t now) {
        End& end = ends[i];
        const int from = 1 - i;
        for (const auto& datagram : channel.Arrived(i, now)) {
            // Decoded here as well, because Receive returns only what was delivered, while the
            // stale count also needs the entries that were dropped.
            const auto frame = DecodeGameFrame(datagram);
            const Packets packets = end.link->Receive(datagram, now);
            std::vector<uint32_t> delivered_unreliable;
            for (const auto& packet : packets) {
                if (!packet.empty() && packet[0] == kReliableMark) {
                    const auto label = ReadReliable(packet);
                    if (!label) {
                        ++outcome.corrupt;
                        continue;
                    }
                    // A stream seen for the first time gets 0 from the map, so its first message
                    // must have index 0.
                    uint32_t& next = expected[{from, label->life, label->epoch, end.life}];
                    if (label->index != next) {
                        ++outcome.order_faults;
                    }
                    // Continues from the message received, so one gap counts as one fault and
                    // doesn't turn every later message into another.
                    next = label->index + 1;
                    ++outcome.reliable_delivered;
                } else if (packet.size() == 8 && packet[3] == kUnreliableMark) {
                    delivered_unreliable.push_back(GetU32(packet, 4));
                    ++outcome.unreliable_delivered;
                } else {
                    ++outcome.corrupt;
                }
            }
            const GameLinkPeer& peer = end.link->Peer();
            // Judged after Receive, when a frame that opened a new life has already become the
            // current session. Frames from an ended life, or addressed to an earlier life of this
            // end, are refused whole and say nothing about stale drops.
            const bool accepted = frame && peer.PeerSession() == frame->session &&
                                  (frame->peer_session == 0 || frame->peer_session == peer.Session());
            if (!accepted || !end.link->CarriesUnreliable()) {
                continue;
            }
            for (const auto& entry : frame->entries) {
                if (entry.packet_class != PacketClass::Unreliable) {
                    continue;
                }
                const uint32_t id = GetU32(entry.data, 4);
                std::size_t& run = stale_run[{i, entry.data[0]}];
                // The number is unique in the whole run, so finding it among the delivered packets
                // means this very entry was taken. A duplicated datagram counts as dropped the
                // second time.
                const bool taken = std::find(delivered_unreliable.begin(),
                                             delivered_unreliable.end(),
                                             id) != delivered_unreliable.end();
                run = taken ? 0 : run + 1;
                outcome.longest_stale_run = std::max(outcome.longest_stale_run, run);
            }
        }
    };

    for (int64_t now = 0; now <= kTrafficMs + kDrainMs; now += kTickMs) {
        for (int i = 0; i < 2; ++i) {
            End& end = ends[i];
            if (now == restart_at[i]) {
                // The old link goes with all its queues, but its datagrams stay in the channel.
                // The new life thus receives frames meant for the old one, and the other end still
                // gets late ones from it.
                end.link = std::make_unique<LinkType>(names[i], names[1 - i], session());
                ++end.life;
                end.born_ms = now;
                // A new link has seen no restarts, so its epoch is 0 again.
                end.epoch = 0;
                end.next_index = 0;
                end.restarts_ms.push_back(now);
            }
            // Sending before and after taking datagrams leaves packets queued
            // while a restart of the streams may happen.
            send(i, now);
            receive(i, now);
            send(i, now);
            for (auto& datagram : end.link->Flush(now)) {
                channel.Send(1 - i, std::move(datagram), now);
            }
        }
    }

    for (int i = 0; i < 2; ++i) {
        const End& sender = ends[i];
        const End& receiver = ends[1 - i];
        // Only the last pair of lives and the sender's last epoch must be complete. Earlier
        // streams may end early, and for them the order check in receive is enough.
        const auto found =
            expected.find({i, sender.life, sender.epoch, receiver.life});
        const uint32_t arrived = found == expected.end() ? 0 : found->second;
        EXPECT_EQ(arrived, sender.next_index) << "from end " << i << " in its last epoch, seed " << seed;
        // The other end's restarts during this end's life, each seen once.
        std::size_t other_restarts = 0;
        for (int64_t at : receiver.restarts_ms) {
            // End 0 is reborn at 15000 and sees end 1 restart at 35000, so it expects 1. End 1's
            // last life begins at 35000, after the other restart, and expects 0.
            other_restarts += at > sender.born_ms ? 1 : 0;
        }
        EXPECT_EQ(sender.link->Peer().Restarts(), other_restarts) << "end " << i << ", seed " << seed;
        // Also requires the last acknowledgements to have made it back through the lossy channel.
        EXPECT_EQ(sender.link->Peer().InFlight(), 0u) << "end " << i << ", seed " << seed;
    }
    return outcome;
}

// Runs the simulation with the parameter's seed, or QM_SIM_SEED when set, and
// prints the seed first so that a failure can be replayed.
template <class LinkType>
Outcome SimulateSeeded(uint64_t fallback, uint64_t& seed) {
    seed = fallback;
    if (const char* text = std::getenv("QM_SIM_SEED"); text != nullptr && *text != '\0') {
        // Base 0 accepts decimal and 0x-prefixed numbers. With the variable set, all parameters
        // run the same seed.
        seed = std::strtoull(text, nullptr, 0);
    }
    std::printf("link simulation seed %llu (set QM_SIM_SEED to replay)\n",
                static_cast<unsigned long long>(seed));
    return Simulate<LinkType>(seed);
}

class LinkSimulation : public testing::TestWithParam<uint64_t> {};

TEST_P(LinkSimulation, PeerDeliversReliablePacketsOnceInOrderAcrossRestarts) {
    uint64_t seed = 0;
    const Outcome outcome = SimulateSeeded<PeerLink>(GetParam(), seed);
    EXPECT_EQ(outcome.order_faults, 0) << "seed " << seed;
    EXPECT_EQ(outcome.corrupt, 0) << "seed " << seed;
    // Guards against a run that passes because hardly anything was sent. Each end makes two sends
    // per tick for 3000 ticks with a chance of 0.4, so about 4800 messages are expected from both.
    EXPECT_GT(outcome.reliable_delivered, 1000u);
    EXPECT_GT(outcome.unreliable_delivered, 2000u);
    // Some drops are normal, since late packets of a key are stale. A long run would mean that a
    // key's remembered number is ahead of what the sender now uses.
    EXPECT_LE(outcome.longest_stale_run, 16u) << "seed " << seed;
}

TEST_P(LinkSimulation, StreamDeliversWholeMessagesOnceInOrderAcrossRestarts) {
    uint64_t seed = 0;
    const Outcome outcome = SimulateSeeded<StreamLink>(GetParam(), seed);
    EXPECT_EQ(outcome.order_faults, 0) << "seed " << seed;
    EXPECT_EQ(outcome.corrupt, 0) << "seed " << seed;
    EXPECT_GT(outcome.reliable_delivered, 1000u);
}

// Fixed seeds make ordinary runs repeatable.
INSTANTIATE_TEST_SUITE_P(Seeded, LinkSimulation, testing::Values(20261215u, 7u, 424242u));

} // namespace link_simulation_test
} // namespace
