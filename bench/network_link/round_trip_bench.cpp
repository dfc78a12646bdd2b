// A frame from peer A through the relay to peer B and back, on loopback, beside
// a raw UDP ping-pong between two 127.0.0.1 sockets in the same run.

#include <arpa/inet.h>
#include <memory>

#include <benchmark/benchmark.h>

#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "network_transport/fake_relay.h"
#include "support/temp_dir.h"
#include "support/report_main.h"

namespace {

namespace Net = Libraries::Net;

// Bounces a payload between two endpoints from a single thread and counts the bytes of both
// directions. The transport benchmark points two BenchPeers at one FakeRelay, waits until both
// links are welcomed, then alternates SendInternal on one peer with Poll on the other. The raw
// benchmark makes the same trip with two bound UDP sockets and no relay, as the floor to compare
// with.
struct BenchPeer {
    // The transport's options hold this member's address. It is declared first so that it is
    // destroyed after the transport, and moving a BenchPeer would leave that pointer aimed at the
    // old object.
    NetUtil::NetUtilInternal host_info;
    std::unique_ptr<Net::P2PTransport> transport;

    BenchPeer(const QmTest::TempDir& dir, const std::string& name) {
        Net::P2PTransport::Options options;
        options.port_text = "";
        options.delay_text = "";
        options.host_info = &host_info;
        // The peers share one directory, so the name keeps their key files apart.
        options.server_key_file = dir / (name + "_keys.txt");
        transport = std::make_unique<Net::P2PTransport>(std::move(options));
    }
};

// Spins without sleeping, so that no timer granularity enters the latency. A negative result means
// try again, and any other ends the wait, even zero bytes. The bound on the spins turns a lost
// frame into false instead of an endless loop.
bool Poll(Net::P2PTransport& transport, std::vector<char>& buffer) {
    for (long spins = 0; spins < 2'000'000'000L; ++spins) {
        if (transport.ReceiveInternal(Net::InternalChannel::Coop, buffer.data(),
                                      static_cast<u32>(buffer.size()), nullptr, nullptr) >= 0) {
            return true;
        }
    }
    return false;
}

void BM_TransportRoundTripThroughRelay(benchmark::State& state) {
    // The directory and the relay are declared before the peers and so outlive both transports.
    QmTest::TempDir dir;
    RelayTest::FakeRelay relay;
    BenchPeer a(dir, "a"), b(dir, "b");
    a.transport->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "abc", "pw", "");
    b.transport->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "bob", "pw", "");
    if (!a.transport->Start() || !b.transport->Start() ||
        !RelayTest::WaitUntil([&] {
            return a.transport->ServerLinkWelcomed() && b.transport->ServerLinkWelcomed();
        })) {
        state.SkipWithError("the peers did not sign in");
        return;
    }
    // The prefix adds five bytes to the argument, so the frames are 69 and 1205 bytes long for 64
    // and 1200.
    const std::string frame = "LARK0" + std::string(static_cast<std::size_t>(state.range(0)), 'f');
    std::vector<char> buffer(70000);
    const u32 to_a = a.transport->AdvertisedAddr();
    const u32 to_b = b.transport->AdvertisedAddr();
    for (auto _ : state) {
        a.transport->SendInternal(frame.data(), static_cast<u32>(frame.size()), to_b, htons(1));
        if (!Poll(*b.transport, buffer)) {
            state.SkipWithError("lost on the way to B");
            break;
        }
        b.transport->SendInternal(frame.data(), static_cast<u32>(frame.size()), to_a, htons(1));
        if (!Poll(*a.transport, buffer)) {
            state.SkipWithError("lost on the way back");
            break;
        }
    }
    // Each iteration carries the frame both ways: for the argument 64 that is 2 * 69 = 138 bytes.
    state.SetBytesProcessed(static_cast<s64>(state.iterations()) * 2 * static_cast<s64>(frame.size()));
}
BENCHMARK(BM_TransportRoundTripThroughRelay)->Arg(64)->Arg(1200)->UseRealTime();

void BM_RawUdpPingPong(benchmark::State& state) {
    Platform::UdpSocket a, b;
    // Port 0 lets the system pick a free port, so the endpoints can be read only after the binds.
    if (!a.Open() || !b.Open() || !a.Bind({0x7F000001, 0}) || !b.Bind({0x7F000001, 0})) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    const Platform::Ipv4Endpoint to_a = *a.LocalEndpoint();
    const Platform::Ipv4Endpoint to_b = *b.LocalEndpoint();
    // No prefix here: the payload is exactly the argument's size, five bytes less than the
    // transport's frame.
    const std::vector<char> payload(static_cast<std::size_t>(state.range(0)), 'f');
    std::vector<char> buffer(70000);
    for (auto _ : state) {
        a.SendTo(payload.data(), payload.size(), to_b);
        b.ReceiveFrom(buffer.data(), buffer.size(), nullptr);
        b.SendTo(payload.data(), payload.size(), to_a);
        a.ReceiveFrom(buffer.data(), buffer.size(), nullptr);
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations()) * 2 * static_cast<s64>(payload.size()));
}
BENCHMARK(BM_RawUdpPingPong)->Arg(64)->Arg(1200)->UseRealTime();

} // namespace

QM_BENCHMARK_MAIN();
