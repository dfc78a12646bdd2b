#include "network_transport/transport_support.h"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

namespace RelayTest {

namespace {

std::array<EventLog, 4> g_events;

template <int Slot>
void Observe(std::string_view kind, const std::string& detail) {
    std::scoped_lock lock{g_events[Slot].mutex};
    g_events[Slot].events.emplace_back(std::string(kind), detail);
}

} // namespace

Peer::Peer(const std::string& key_file, Net::P2PTransport::Timing timing,
           const std::string& delay_text) {
    Net::P2PTransport::Options options;
    options.timing = timing;
    options.now_ms = [this] { return clock.ms.load(); };
    options.port_text = "";
    options.delay_text = delay_text;
    options.host_info = &host_info;
    options.server_key_file = key_file;
    transport = std::make_unique<Net::P2PTransport>(std::move(options));
}

void Peer::Settle() {
    // The pass counted first may have begun before the caller's datagrams
    // arrived; the one after it began later.
    const u64 seen = transport->IdlePasses();
    if (!transport->IsRunning()) {
        return;
    }
    EXPECT_TRUE(WaitUntil([&] { return transport->IdlePasses() >= seen + 2; }));
}

std::vector<std::pair<std::string, std::string>> EventLog::Take() {
    std::scoped_lock lock{mutex};
    return std::exchange(events, {});
}

int EventLog::Count(const std::string& kind) {
    std::scoped_lock lock{mutex};
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [&](const auto& event) { return event.first == kind; }));
}

EventLog& Events(int slot) {
    return g_events.at(static_cast<std::size_t>(slot));
}

Net::ServerLinkObserver ObserverFor(int slot) {
    static constexpr Net::ServerLinkObserver kObservers[] = {Observe<0>, Observe<1>, Observe<2>,
                                                             Observe<3>};
    return kObservers[slot];
}

Net::P2PTransport::Timing QuietTiming() {
    Net::P2PTransport::Timing timing;
    timing.ping_interval_ms = 100;
    timing.server_silence_ms = s64{1} << 40;
    timing.report_interval_ms = s64{1} << 40;
    return timing;
}

void Step(const std::vector<Peer*>& peers, const std::vector<FakeRelay*>& relays, s64 ms) {
    std::vector<u64> steps;
    for (Peer* peer : peers) {
        steps.push_back(peer->transport->HousekeepingSteps());
        peer->clock.ms += ms;
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (peers[i]->transport->IsRunning()) {
            EXPECT_TRUE(WaitUntil([&] { return peers[i]->transport->HousekeepingSteps() > steps[i]; }));
        }
    }
    // Answers may prompt further answers (a cookie, then a sealed hello): two rounds.
    for (int round = 0; round < 2; ++round) {
        for (FakeRelay* relay : relays) {
            relay->Sync();
        }
        for (Peer* peer : peers) {
            peer->Settle();
        }
    }
}

bool StepUntil(const std::vector<Peer*>& peers, const std::vector<FakeRelay*>& relays,
               const std::function<bool()>& predicate, int max_steps) {
    for (int i = 0; i < max_steps; ++i) {
        if (predicate()) {
            return true;
        }
        Step(peers, relays);
    }
    return predicate();
}

void Sink::EnqueuePacket(Net::P2PDatagram datagram) {
    std::scoped_lock lock{mutex};
    got.push_back(std::move(datagram));
}

std::string Lark(u8 type, std::string_view rest) {
    std::string text = "LARK";
    text.push_back(static_cast<char>(type));
    text += rest;
    return text;
}

std::vector<std::string> Drain(Net::P2PTransport& transport, Net::InternalChannel channel, u32* addr,
                               u16* port) {
    std::vector<std::string> frames;
    std::vector<char> buffer(70000);
    s32 size;
    while ((size = transport.ReceiveInternal(channel, buffer.data(), static_cast<u32>(buffer.size()),
                                             addr, port)) >= 0) {
        frames.emplace_back(buffer.data(), static_cast<std::size_t>(size));
    }
    return frames;
}

bool Holds(const std::vector<u8>& bytes, const std::string& text) {
    return !text.empty() && std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

} // namespace RelayTest
