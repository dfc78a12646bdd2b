// The RPC bridge of this process against the fake relay: a loopback TCP
// client's bytes travel as tunnel messages over the server link's kind 8
// stream and back, either through the relay's own echo (the bridge's stream
// then talks to itself) or to a service end played by the test, a tunnel of
// its own that reads what the relay received and answers through it.
//
// The bridge is one per process: every case starts by making sure the bridge
// speaks with the peer of that case, so the cases hold in any order, in one
// process or in a process each.

#include <arpa/inet.h>
#include <dirent.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/link/link_header.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/network/rpc_bridge.h"
#include "model/wire/game_frame.h"
#include "model/wire/rpc_tunnel.h"
#include "network_transport/fake_relay.h"
#include "platform/sleep.h"
#include "platform/socket.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace Net = Libraries::Net;
namespace Link = Libraries::Net::Link;
using RelayTest::FakeRelay;
using RelayTest::WaitUntil;
using Message = QuillmoorCoop::RpcTunnel::Message;
using Event = QuillmoorCoop::RpcTunnel::Event;

constexpr const char* kAccount = "rpc-player";

s64 NowMs() {
    return Platform::SteadyNowNs() / 1'000'000;
}

std::size_t Threads() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        closedir(dir);
    }
    return count;
}

std::unique_ptr<Platform::TcpSocket> ConnectToBridge(u16 port) {
    auto socket = std::make_unique<Platform::TcpSocket>();
    EXPECT_TRUE(socket->Open());
    EXPECT_TRUE(socket->Connect({0x7F000001, port}, 5000));
    socket->SetReceiveTimeout(20000);
    return socket;
}

// The bytes a socket reads until the stream ends or times out.
bool ReadsEnd(Platform::TcpSocket& socket) {
    char byte;
    return socket.Receive(&byte, 1) == 0;
}

std::optional<QuillmoorCoop::GameFrame> FrameOf(const std::vector<u8>& body) {
    return QuillmoorCoop::DecodeGameFrame(body);
}

class RpcBridge : public testing::Test {
protected:
    // A child keeps its server keys in a folder of its own.
    QmTest::ProcessOptions ChildOptions() {
        QmTest::ProcessOptions options;
        options.set_env = {{"QM_GPU_USER_DIR", child_dir.path().string()}};
        return options;
    }
    QmTest::TempDir child_dir;

    static void SetUpTestSuite() {
        relay = new FakeRelay();
        Net::ConfigureServerLink(relay->AddrNet(), relay->PortNet(), kAccount, "pw",
                                 Libraries::Net::LinkAuth::HexOf(relay->PublicKey()));
        ASSERT_TRUE(Net::EnsureP2PTransport());
        ASSERT_TRUE(WaitUntil([] { return Net::ServerLinkWelcomed(); }));
        port = static_cast<u16>(Net::StartRpcBridge());
        ASSERT_NE(port, 0);
    }

    static std::vector<std::vector<u8>> Streams() {
        return relay->Streams(kAccount);
    }

    static FakeRelay* relay;
    static u16 port;
};

FakeRelay* RpcBridge::relay = nullptr;
u16 RpcBridge::port = 0;

// The service's end of the tunnel: what the relay received from the bridge is
// fed to a tunnel of its own, whose frames go back to the bridge through the
// relay. Its events are kept in order.
class ServiceEnd {
public:
    explicit ServiceEnd(FakeRelay& relay)
        : relay_(relay), tunnel_(static_cast<u32>(std::random_device{}()) | 1u, "larknet"),
          taken_(relay.Streams(kAccount).size()) {
        relay_.SetStreamScript({.echo = false});
        thread_ = std::thread([this] { Pump(); });
        // The bridge speaks to this end once a frame of its addresses this session.
        EXPECT_TRUE(WaitUntil([this] { return Addressed(); }));
    }

    ~ServiceEnd() {
        stop_ = true;
        thread_.join();
        relay_.SetStreamScript({});
    }

    void Put(Message message, std::string_view bytes) {
        std::scoped_lock lock{mutex_};
        tunnel_.Put(message, std::span(reinterpret_cast<const u8*>(bytes.data()), bytes.size()), NowMs());
    }

    std::vector<Event> Events() {
        std::scoped_lock lock{mutex_};
        return events_;
    }

    /// The kinds of the events, the data joined: "open", "data:abc", "close".
    std::vector<std::string> Story() {
        std::vector<std::string> story;
        for (const Event& event : Events()) {
            if (event.kind == Event::Kind::Received) {
                std::string data(event.bytes.begin(), event.bytes.end());
                if (!story.empty() && story.back().starts_with("data:")) {
                    story.back() += data;
                } else {
                    story.push_back("data:" + data);
                }
            } else {
                story.push_back(event.kind == Event::Kind::Opened ? "open" : "close");
            }
        }
        return story;
    }

    bool Addressed() {
        std::scoped_lock lock{mutex_};
        return addressed_;
    }

private:
    void Pump() {
        while (!stop_) {
            const std::vector<std::vector<u8>> bodies = relay_.Streams(kAccount);
            std::vector<std::vector<u8>> frames;
            {
                std::scoped_lock lock{mutex_};
                const s64 now = NowMs();
                for (; taken_ < bodies.size(); ++taken_) {
                    const auto frame = FrameOf(bodies[taken_]);
                    addressed_ = addressed_ || (frame && frame->peer_session == tunnel_.Stream().Peer().Session());
                    for (Event& event : tunnel_.Receive(bodies[taken_], now)) {
                        events_.push_back(std::move(event));
                    }
                }
                frames = tunnel_.Stream().Flush(now);
            }
            for (std::vector<u8>& frame : frames) {
                const auto header = Link::HeaderOf(Link::Kind::RpcViaServer);
                std::vector<u8> datagram(header.begin(), header.end());
                datagram.insert(datagram.end(), frame.begin(), frame.end());
                relay_.SendSealed(kAccount, std::move(datagram));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    FakeRelay& relay_;
    std::mutex mutex_;
    QuillmoorCoop::RpcTunnel tunnel_;
    std::size_t taken_;
    bool addressed_ = false;
    std::vector<Event> events_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(RpcBridge, TwoStartsGiveOnePortAndOneThread) {
    const std::size_t threads = Threads();
    EXPECT_EQ(Net::StartRpcBridge(), port);
    EXPECT_EQ(Net::StartRpcBridge(), port);
    EXPECT_EQ(Threads(), threads);
}

TEST_F(RpcBridge, BytesComeBackInOrderThroughTheRelaysEchoWhileItDropsAndReorders) {
    FakeRelay::StreamScript script;
    for (u64 i = 3; i < 100000; i += 5) {
        script.drop.insert(i);
    }
    script.swap_pairs = true;
    const std::size_t before = Streams().size();
    relay->SetStreamScript(script);
    // The bridge talks to itself once one of its frames names its own session as the peer's.
    ASSERT_TRUE(WaitUntil([&] {
        const auto bodies = Streams();
        for (std::size_t i = before; i < bodies.size(); ++i) {
            const auto frame = FrameOf(bodies[i]);
            if (frame && frame->peer_session == frame->session) {
                return true;
            }
        }
        return false;
    }));

    std::string sent(200 * 1024, '\0');
    std::mt19937 random(75);
    for (char& c : sent) {
        c = static_cast<char>(random());
    }
    auto client = ConnectToBridge(port);
    std::thread writer([&] {
        for (std::size_t at = 0; at < sent.size(); at += 7000) {
            ASSERT_TRUE(client->SendAll(sent.data() + at, std::min<std::size_t>(7000, sent.size() - at)));
        }
    });
    std::string got(sent.size(), '\0');
    const bool complete = client->ReceiveAll(got.data(), got.size());
    writer.join();
    ASSERT_TRUE(complete) << "the echo stopped";
    EXPECT_TRUE(got == sent) << "bytes lost, doubled or out of order";
    EXPECT_GT(Streams().size() - before, 400u) << "many datagrams";

    client.reset();
    relay->SetStreamScript({});
}

TEST_F(RpcBridge, TheServiceReadsTheGamesBytesAndAnswersInOrder) {
    ServiceEnd service(*relay);
    auto client = ConnectToBridge(port);
    ASSERT_TRUE(WaitUntil([&] { return service.Story() == std::vector<std::string>{"open"}; }));

    const std::string request(40000, 'q');
    ASSERT_TRUE(client->SendAll(request.data(), request.size()));
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 2 && service.Story()[1].size() == 5 + request.size(); }));
    EXPECT_EQ(service.Story()[1], "data:" + request);

    // An answer in several messages, each cut into many datagrams.
    std::string answer;
    for (int part = 0; part < 5; ++part) {
        std::string piece(20000, static_cast<char>('a' + part));
        piece[0] = static_cast<char>('0' + part);
        service.Put(Message::Data, piece);
        answer += piece;
    }
    std::string got(answer.size(), '\0');
    ASSERT_TRUE(client->ReceiveAll(got.data(), got.size()));
    EXPECT_TRUE(got == answer);

    client.reset();
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 3; }));
    EXPECT_EQ(service.Story()[2], "close") << "the game's connection ended";
}

TEST_F(RpcBridge, ASecondConnectionOfThisProcessReplacesTheFirst) {
    ServiceEnd service(*relay);
    auto first = ConnectToBridge(port);
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 1; }));
    ASSERT_TRUE(first->SendAll("one", 3));
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 2; }));

    auto second = ConnectToBridge(port);
    EXPECT_TRUE(ReadsEnd(*first)) << "the first connection was closed";
    ASSERT_TRUE(second->SendAll("two", 3));
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 5; }));
    EXPECT_EQ(service.Story(), (std::vector<std::string>{"open", "data:one", "close", "open", "data:two"}));

    second.reset();
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 6; }));
}

TEST_F(RpcBridge, ACloseFromTheServiceDropsTheConnection) {
    ServiceEnd service(*relay);
    auto client = ConnectToBridge(port);
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 1; }));
    service.Put(Message::Close, {});
    EXPECT_TRUE(ReadsEnd(*client)) << "the bridge closed the game's connection";

    // The next connection is taken and announced with a new open message.
    auto next = ConnectToBridge(port);
    ASSERT_TRUE(next->SendAll("again", 5));
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 3; }));
    EXPECT_EQ(service.Story(), (std::vector<std::string>{"open", "open", "data:again"}))
        << "no close goes back for a close the service sent";
    next.reset();
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 4; }));
}

TEST_F(RpcBridge, AConnectionFromAnotherProcessIsRefused) {
    ServiceEnd service(*relay);
    auto client = ConnectToBridge(port);
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 1; }));

    const QmTest::ProcessResult child = QmTest::RunProcess(
        {QmTest::BuiltProgram("qm-rpc-bridge-peer"), "connect", std::to_string(port)}, ChildOptions());
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.out, "closed\n") << "closed at once by the bridge";

    // This process's connection stayed the bridge's.
    ASSERT_TRUE(client->SendAll("still", 5));
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 2; }));
    EXPECT_EQ(service.Story(), (std::vector<std::string>{"open", "data:still"}));
    client.reset();
    ASSERT_TRUE(WaitUntil([&] { return service.Story().size() == 3; }));
}

TEST_F(RpcBridge, AProcessExitsWithTheBridgeRunning) {
    relay->SetStreamScript({}); // the echo answers the child's bridge
    for (int run = 0; run < 3; ++run) {
        const QmTest::ProcessResult child = QmTest::RunProcess(
            {QmTest::BuiltProgram("qm-rpc-bridge-peer"), "run", std::to_string(relay->Port()),
             "rpc-exit-" + std::to_string(run), Libraries::Net::LinkAuth::HexOf(relay->PublicKey())},
            ChildOptions());
        EXPECT_EQ(child.exit_code, 0) << child.err;
        EXPECT_EQ(child.out, "echoed\n");
    }
}

} // namespace
