#pragma once

// Transports under a test's own clock, stepped against the fake relay so that
// every step ends with nothing in flight: the clock moves, the transport's
// housekeeping step has sent its datagrams, the relay has answered everything,
// and the transport has taken every answer.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "network_transport/fake_relay.h"
#include "support/temp_dir.h"

namespace RelayTest {

namespace Net = Libraries::Net;

struct ManualClock {
    std::atomic<s64> ms{1'000'000};
};

/// One transport with its clock, host facts and key store.
struct Peer {
    ManualClock clock;
    NetUtil::NetUtilInternal host_info;
    std::unique_ptr<Net::P2PTransport> transport;

    /// delay_text stands for LARKSPUR_P2P_DELAY_MS.
    Peer(const std::string& key_file, Net::P2PTransport::Timing timing,
         const std::string& delay_text = "");

    Net::P2PTransport* operator->() {
        return transport.get();
    }
    /// Handles every datagram that had reached the transport's socket.
    void Settle();
};

/// Events of an observer, by slot (observers are plain functions).
struct EventLog {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;

    std::vector<std::pair<std::string, std::string>> Take();
    int Count(const std::string& kind);
};
EventLog& Events(int slot);
Net::ServerLinkObserver ObserverFor(int slot);

/// Timing with pings every step and no silence or round-trip report unless a
/// test asks for them.
Net::P2PTransport::Timing QuietTiming();

/// Moves every peer's clock by ms, waits for their housekeeping steps, then
/// for the relays and the peers to settle.
void Step(const std::vector<Peer*>& peers, const std::vector<FakeRelay*>& relays, s64 ms = 100);

/// Steps until the predicate holds; false after max_steps.
bool StepUntil(const std::vector<Peer*>& peers, const std::vector<FakeRelay*>& relays,
               const std::function<bool()>& predicate, int max_steps = 200);

/// A P2P socket's end that keeps what the transport hands it.
struct Sink : Net::P2PPacketSink {
    std::mutex mutex;
    std::vector<Net::P2PDatagram> got;
    void EnqueuePacket(Net::P2PDatagram datagram) override;
};

/// "LARK", the type byte, then the rest.
std::string Lark(u8 type, std::string_view rest = "x");

/// Every frame of a queue, oldest first (the last one's peer in addr and port).
std::vector<std::string> Drain(Net::P2PTransport& transport, Net::InternalChannel channel,
                               u32* addr = nullptr, u16* port = nullptr);

/// The password bytes appear somewhere in the datagram.
bool Holds(const std::vector<u8>& bytes, const std::string& text);

} // namespace RelayTest
