// The whole sign-in road: NpHandler with the process's own peer transport,
// server link and RPC bridge, the fake relay of the transport tests as the
// service's relay (its key pinned), and behind it a service end that carries
// the tunnel's bytes to and from the online service's fake on 127.0.0.1.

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
#include "emulator/core/libraries/np/np_handler.h"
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

constexpr const char* kAccount = "lark_user_abcdefghij";

s64 NowMs() {
    return Platform::SteadyNowNs() / 1'000'000;
}

// The service's side of the tunnel: what the relay received from the bridge
// goes to a TCP connection to the service, and the service's bytes go back
// through the relay.
class ServiceProxy {
public:
    ServiceProxy(RelayTest::FakeRelay& relay, u16 service_port)
        : relay_(relay), service_port_(service_port), tunnel_(0x5EC0 | 1u, "larknet") {
        relay_.SetStreamScript({.echo = false});
        thread_ = std::thread([this] { Pump(); });
    }
    ~ServiceProxy() {
        stop_ = true;
        thread_.join();
        CloseService();
        relay_.SetStreamScript({});
    }

private:
    void CloseService() {
        if (socket_) {
            socket_->Shutdown();
        }
        if (reader_.joinable()) {
            reader_.join();
        }
        socket_.reset();
    }

    void OpenService() {
        CloseService();
        socket_ = std::make_unique<Platform::TcpSocket>();
        if (!socket_->Open() || !socket_->Connect({0x7F000001, service_port_}, 5000)) {
            ADD_FAILURE() << "the service's fake did not take the connection";
            return;
        }
        reader_ = std::thread([this, socket = socket_.get()] {
            u8 buffer[4096];
            for (;;) {
                const long n = socket->Receive(buffer, sizeof(buffer));
                if (n <= 0) {
                    break;
                }
                std::scoped_lock lock{mutex_};
                from_service_.emplace_back(buffer, buffer + n);
            }
        });
    }

    void Pump() {
        while (!stop_) {
            const std::vector<std::vector<u8>> bodies = relay_.Streams(kAccount);
            const s64 now = NowMs();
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
                answers.swap(from_service_);
            }
            for (const std::vector<u8>& bytes : answers) {
                tunnel_.Put(Message::Data, bytes, now);
            }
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
    std::mutex mutex_;
    std::deque<std::vector<u8>> from_service_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(TransportSignIn, SignsInOverTheServerLinkAndTheRpcBridge) {
    RelayTest::FakeRelay relay;
    LarkNetTest::FakeService service(LarkNetTest::LoginScript());
    ServiceProxy proxy(relay, service.Port());
    const std::string server = "127.0.0.1:" + std::to_string(relay.Port());
    setenv("QM_LARKNET_SERVER", server.c_str(), 1);
    setenv("QM_LARKNET_SERVER_KEY", Libraries::Net::LinkAuth::HexOf(relay.PublicKey()).c_str(), 1);

    Libraries::Np::NpHandler handler;
    Libraries::Np::NpHandler::Pacing pacing = NpTest::FastPacing(false);
    pacing.client_timings->server_info_timeout_ms = 20000;
    handler.SetPacing(pacing);
    int signed_in = 0;
    handler.RegisterStateCallback(
        [&](s32, Libraries::Np::NpManager::OrbisNpState state) {
            signed_in += state == Libraries::Np::NpManager::OrbisNpState::SignedIn;
        },
        nullptr);
    handler.Initialize();

    ASSERT_TRUE(handler.IsPsnSignedIn(1));
    EXPECT_EQ(signed_in, 1);
    EXPECT_EQ(handler.GetAccountId(1), 4242u);
    EXPECT_EQ(std::string(handler.GetOnlineId(1).data, 16), std::string(kAccount, 16));
    // The login travelled through the relay to the service as this user.
    const auto requests = service.WaitForRequests(1);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].command, 0);
    EXPECT_EQ(service.Connections(), 1);
    EXPECT_FALSE(relay.Streams(kAccount).empty());
    handler.Shutdown();
}

} // namespace
