// The whole sign-in road: NpHandler with the process's own peer transport,
// server link and RPC bridge, the fake relay of the transport tests as the
// service's relay (its key pinned), and behind it a service end that carries
// the tunnel's bytes to and from the online service's fake on 127.0.0.1.

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/link/link_header.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/network/p2p_transport.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_packets.h"
#include "emulator/larknet/schema/larknet.pb.h"
#include "support/temp_dir.h"
#include "larknet/client_support.h"
#include "larknet/fake_service.h"
#include "model/wire/rpc_tunnel.h"
#include "network_transport/fake_relay.h"
#include "np/np_rig.h"
#include "platform/sleep.h"
#include "platform/socket.h"

namespace {

namespace Link = Libraries::Net::Link;
using Message = QuillmoorCoop::RpcTunnel::Message;
using Event = QuillmoorCoop::RpcTunnel::Event;

// The name has 20 characters, more than the 16 bytes compared from the handler's online id further
// down, so the test also covers a name that does not fit there whole.
constexpr const char* kAccount = "lark_user_abcdefghij";

// Steady-clock milliseconds, rounded down: 2,500,000 ns gives 2. The pump hands this to the tunnel
// as its time, so it must not jump with the wall clock.
s64 NowMs() {
    return Platform::SteadyNowNs() / 1'000'000;
}

// The service's side of the tunnel: what the relay received from the bridge
// goes to a TCP connection to the service, and the service's bytes go back
// through the relay.
class ServiceProxy {
public:
    // The thread starts in the body, after every member is built, because Pump uses them at once.
    // The relay is held by reference and must outlive this object.
    ServiceProxy(RelayTest::FakeRelay& relay, u16 service_port)
        : relay_(relay), service_port_(service_port), tunnel_(0x5EC0 | 1u, "larknet") {
        relay_.SetStreamScript({.echo = false});
        thread_ = std::thread([this] { Pump(); });
    }
    // The pump must be joined before CloseService runs here: until then the pump thread owns the
    // socket and the reader handle, and neither has a lock.
    ~ServiceProxy() {
        stop_ = true;
        thread_.join();
        CloseService();
        relay_.SetStreamScript({});
    }

private:
    // Ends the current connection, if there is one. Shutdown comes first because it wakes a reader
    // blocked in Receive; without it the join could wait forever. A call with no socket or no
    // reader does nothing for that part.
    void CloseService() {
        if (socket_) {
            socket_->Shutdown();
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        // Released only after the join, since the reader works on a raw pointer to this socket.
        socket_.reset();
    }

    void OpenService() {
        // Ends an earlier connection first. Assigning a new thread to a reader_ that is still
        // joinable would terminate the process.
        CloseService();
        socket_ = std::make_unique<Platform::TcpSocket>();
        if (!socket_->Open() || !socket_->Connect({0x7F000001, service_port_}, 5000)) {
            // Runs on the pump thread, so the failure is recorded and the pump goes on. No reader
            // is started in this case.
            ADD_FAILURE() << "the service's fake did not take the connection";
            return;
        }
        // The pointer is captured by value so that the reader never touches socket_, which the
        // pump may replace.
        reader_ = std::thread([this, socket = socket_.get()] {
            u8 buffer[4096];
            for (;;) {
                const long n = socket->Receive(buffer, sizeof(buffer));
                // Zero means the stream ended and a negative value an error; either one ends the
                // reader, including after CloseService shuts the socket down.
                if (n <= 0) {
                    break;
                }
                std::scoped_lock lock{mutex_};
                from_service_.emplace_back(buffer, buffer + n);
            }
        });
    }

    // Each pass first carries the relay's new bodies to the service, then queues the service's
    // bytes in the tunnel, then flushes the tunnel to the relay. The tunnel is used on this thread
    // alone and so needs no lock.
    void Pump() {
        while (!stop_) {
            const std::vector<std::vector<u8>> bodies = relay_.Streams(kAccount);
            const s64 now = NowMs();
            // taken_ is a cursor that is kept between passes, and it relies on the relay's list
            // only growing. With 5 bodies and taken_ at 3, this pass handles indices 3 and 4.
            for (; taken_ < bodies.size(); ++taken_) {
                for (const Event& event : tunnel_.Receive(bodies[taken_], now)) {
                    if (event.kind == Event::Kind::Opened) {
                        OpenService();
                    } else if (event.kind == Event::Kind::Received && socket_) {
                        socket_->SendAll(event.bytes.data(), event.bytes.size());
                    } else if (event.kind == Event::Kind::Closed) {
                        CloseService();
                    }
                }
            }
            std::deque<std::vector<u8>> answers;
            {
                std::scoped_lock lock{mutex_};
                // Swapping empties the shared queue in one short step, so the reader is not held
                // up while the tunnel takes the bytes. Arrival order is kept.
                answers.swap(from_service_);
            }
            for (const std::vector<u8>& bytes : answers) {
                tunnel_.Put(Message::Data, bytes, now);
            }
            // Flushed on every pass, even with no new answers, so that whatever the tunnel has due
            // at this time still goes out. Each frame gets its own link header in front.
            for (std::vector<u8>& frame : tunnel_.Stream().Flush(now)) {
                const auto header = Link::HeaderOf(Link::Kind::RpcViaServer);
                std::vector<u8> datagram(header.begin(), header.end());
                datagram.insert(datagram.end(), frame.begin(), frame.end());
                relay_.SendSealed(kAccount, std::move(datagram));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    RelayTest::FakeRelay& relay_;
    u16 service_port_;
    QuillmoorCoop::RpcTunnel tunnel_;
    std::size_t taken_ = 0;
    std::unique_ptr<Platform::TcpSocket> socket_;
    std::thread reader_;
    // Guards from_service_, the one container shared by the reader and the pump.
    std::mutex mutex_;
    std::deque<std::vector<u8>> from_service_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Context creation is given this callback, but the test judges activation by the datagram the peer
// receives, not by events.
void IgnoreSignalingEvent(s32, s32, s32, s32, u64) {}

// A member of the relay other than the signed-in user: a transport of its own.
class RelayMember {
public:
    // Returns after the relay has welcomed the member or the wait has run out, so in the good case
    // a test can address it straight away. EXPECT is used because googletest's ASSERT macros
    // cannot be used in a constructor.
    RelayMember(RelayTest::FakeRelay& relay, const std::string& account) : account_(account) {
        Libraries::Net::P2PTransport::Options options;
        options.port_text = "";
        options.delay_text = "";
        options.host_info = &host_;
        options.server_key_file = dir_ / "keys.txt";
        transport_ = std::make_unique<Libraries::Net::P2PTransport>(std::move(options));
        transport_->ConfigureServerLink(relay.AddrNet(), relay.PortNet(), account_, "pw-" + account_,
                                        Libraries::Net::LinkAuth::HexOf(relay.PublicKey()));
        EXPECT_TRUE(transport_->Start());
        EXPECT_TRUE(RelayTest::WaitUntil([&] { return transport_->ServerLinkWelcomed(); }));
    }
    ~RelayMember() { transport_->ShutdownForGood(); }
    u32 Addr() const { return Libraries::Net::AdvertisedAddressOf(account_); }
    // Host byte order: the scripted reply takes it as it is, while the signaling stubs need htons.
    u16 HostPort() const { return transport_->PhysicalPort(); }
    /// Waits (bounded) for a datagram on the channel; its bytes.
    std::string Receive(Libraries::Net::InternalChannel channel) {
        // Stays empty if the wait runs out, so the caller's comparison fails instead of the test
        // hanging. A datagram is taken off the channel once read.
        std::string got;
        RelayTest::WaitUntil([&] {
            u8 buffer[512];
            const int size = transport_->ReceiveInternal(channel, buffer, sizeof(buffer), nullptr, nullptr);
            if (size > 0) {
                got.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
            }
            return size > 0;
        });
        return got;
    }

private:
    std::string account_;
    QmTest::TempDir dir_;
    // The transport's options point at this member, so it is declared before transport_ and
    // destroyed after it.
    NetUtil::NetUtilInternal host_;
    std::unique_ptr<Libraries::Net::P2PTransport> transport_;
};

// One case: the process has one peer transport and one bridge. After the
// sign-in NpSignaling sends over that transport and resolves peers through
// the service; after the sign-out both are gone again.
TEST(TransportSignIn, SignsInOverTheServerLinkAndTheRpcBridgeAndSignalingUsesIt) {
    namespace Stubs = Libraries::Np::NpSignaling::Stubs;
    // Declared first and so destroyed last, since the member and the proxy both use it.
    RelayTest::FakeRelay relay;
    RelayMember alice(relay, "alice_member");
    char alice_text[INET_ADDRSTRLEN]{};
    const u32 alice_addr = alice.Addr();
    ASSERT_NE(::inet_ntop(AF_INET, &alice_addr, alice_text, sizeof(alice_text)), nullptr);
    LarkNetTest::FakeScript script = LarkNetTest::LoginScript();
    larknet::RequestSignalingInfosReply where;
    where.set_target_npid("alice_member");
    where.set_target_ip(alice_text);
    where.set_target_port(alice.HostPort());
    // The canned answer for the resolver: alice's advertised address as text and her port. It has
    // to be in the script before the service is built from it.
    script.replies[static_cast<std::uint16_t>(LarkNet::CommandType::RequestSignalingInfos)] =
        LarkNetTest::ReplyBody(0, where);
    LarkNetTest::FakeService service(script);
    ServiceProxy proxy(relay, service.Port());
    const std::string server = "127.0.0.1:" + std::to_string(relay.Port());
    // Both variables are set before the handler initializes, so that sign-in can find this relay
    // and its key.
    setenv("QM_LARKNET_SERVER", server.c_str(), 1);
    setenv("QM_LARKNET_SERVER_KEY", Libraries::Net::LinkAuth::HexOf(relay.PublicKey()).c_str(), 1);

    const char packet[] = "signaling-bytes";
    u32 addr = 0;
    u16 port = 0;
    // sizeof counts the terminating zero, so 16 bytes are sent for 15 characters; the later
    // comparison includes that zero too.
    EXPECT_EQ(Stubs::SignalingSendTo(packet, sizeof(packet), alice_addr, htons(alice.HostPort())), -1)
        << "nothing installed before the sign-in";
    EXPECT_FALSE(Stubs::ResolvePeer("alice_member", &addr, &port));

    Libraries::Np::NpHandler handler;
    Libraries::Np::NpHandler::Pacing pacing = NpTest::FastPacing(false);
    // Gives the server info step up to 20 seconds, as its bytes must pass the relay, the tunnel
    // and the proxy's polling.
    pacing.client_timings->server_info_timeout_ms = 20000;
    handler.SetPacing(pacing);
    int signed_in = 0;
    // Registered before Initialize so that the sign-in's own state change is counted. The
    // comparison adds 1 for SignedIn and 0 for any other state.
    handler.RegisterStateCallback(
        [&](s32, Libraries::Np::NpManager::OrbisNpState state) {
            signed_in += state == Libraries::Np::NpManager::OrbisNpState::SignedIn;
        },
        nullptr);
    handler.Initialize();

    // Checked without waiting: Initialize is expected to return with the sign-in done.
    ASSERT_TRUE(handler.IsPsnSignedIn(1));
    EXPECT_EQ(signed_in, 1);
    EXPECT_EQ(handler.GetAccountId(1), 4242u);
    EXPECT_EQ(std::string(handler.GetOnlineId(1).data, 16), std::string(kAccount, 16));
    // The login travelled through the relay to the service as this user.
    const auto requests = service.WaitForRequests(1);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].command, 0);
    // One connection shows that the proxy opened the service socket once for the whole sign-in.
    EXPECT_EQ(service.Connections(), 1);
    EXPECT_FALSE(relay.Streams(kAccount).empty());
    // The service's features reply may come after the sign-in; signaling reads
    // the client's flag at its next use, the resolve below.
    ASSERT_TRUE(NpTest::Eventually([&] { return handler.GetClient(1) && handler.GetClient(1)->IsMatching2Enabled(); }));

    // The resolver asks the service, through the bridge and the relay.
    ASSERT_TRUE(Stubs::ResolvePeer("alice_member", &addr, &port));
    EXPECT_TRUE(Stubs::Matching2Enabled());
    EXPECT_EQ(addr, alice_addr);
    // The reply carried the port in host order and the resolver returns it in network order; on a
    // little-endian host 0x1234 comes back as 0x3412.
    EXPECT_EQ(port, htons(alice.HostPort()));
    // Sends go out over the peer transport and reach the member.
    EXPECT_GE(Stubs::SignalingSendTo(packet, sizeof(packet), addr, port), 0);
    EXPECT_EQ(alice.Receive(Libraries::Net::InternalChannel::Signaling), std::string(packet, sizeof(packet)));
    namespace Sig = Libraries::Np::NpSignaling;
    Sig::SignalingControl control;
    control.kind = static_cast<u8>(Sig::ControlKind::ActivationRequest);
    control.sender = Sig::IdBytes(kAccount);
    control.receiver = Sig::IdBytes("alice_member");
    const auto control_bytes = Sig::EncodeControl(control);
    // The return value must equal the 50 bytes passed in, and the same 50 must arrive on the
    // Control channel, which is separate from Signaling.
    EXPECT_EQ(Stubs::ControlSendTo(control_bytes.data(), 50, addr, port), 50);
    EXPECT_EQ(alice.Receive(Libraries::Net::InternalChannel::Control),
              std::string(reinterpret_cast<const char*>(control_bytes.data()), 50));

    // The game's activation: the peer is resolved through the service and the
    // request reaches it over the transport.
    ASSERT_EQ(Sig::sceNpSignalingInitialize(0, 0, 0, 0), 0);
    const Libraries::Np::OrbisNpId me = Libraries::Np::MakeNpId(kAccount);
    const Libraries::Np::OrbisNpId peer = Libraries::Np::MakeNpId("alice_member");
    s32 ctx = 0;
    s32 conn = 0;
    ASSERT_EQ(Sig::sceNpSignalingCreateContext(&me, &IgnoreSignalingEvent, nullptr, &ctx), 0);
    ASSERT_EQ(Sig::sceNpSignalingActivateConnection(ctx, &peer, &conn), 0);
    // The hand-made control datagram was already read above, so this read waits for the one that
    // the activation sends.
    const std::string request = alice.Receive(Libraries::Net::InternalChannel::Control);
    const auto decoded = Sig::DecodeControl(std::span(reinterpret_cast<const u8*>(request.data()), request.size()));
    // Must hold before decoded is dereferenced; the message prints the size, which is 0 when
    // nothing arrived in time.
    ASSERT_TRUE(decoded) << "an activation request of " << request.size() << " bytes";
    EXPECT_EQ(decoded->kind, static_cast<u8>(Sig::ControlKind::ActivationRequest));
    EXPECT_EQ(Sig::IdText(decoded->receiver), "alice_member");
    // Signaling ends while the handler is still signed in, before the transport it sends over is
    // taken away.
    EXPECT_EQ(Sig::sceNpSignalingTerminate(), 0);

    // Called explicitly so that the state after sign-out can be checked while the relay, the
    // service and alice are still up.
    handler.Shutdown();
    // addr and port still hold the values that worked before, so the refusal comes from the
    // sign-out and not from a bad destination.
    EXPECT_EQ(Stubs::SignalingSendTo(packet, sizeof(packet), addr, port), -1) << "after sign-out";
    EXPECT_EQ(Stubs::ControlSendTo(control_bytes.data(), 50, addr, port), -1);
    EXPECT_FALSE(Stubs::ResolvePeer("alice_member", &addr, &port));
    EXPECT_FALSE(Stubs::Matching2Enabled());
}

} // namespace
