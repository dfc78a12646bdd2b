// The link learns a member's address from the online service: a packet for a
// member whose address it does not know waits until the service answers the
// signaling-address look-up, then goes over UDP on 127.0.0.1 to the address
// and port the service gave. The service is a scripted stand-in on loopback,
// reached through a signed-in client that routes its replies to matching.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "np/room_rig.h"
#include "coop_link/link_world.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "larknet/client_support.h"
#include "model/wire/game_frame.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
namespace Matching = Libraries::Np::NpMatching2;

// Alice is the local, signed-in player, and Bob is the member whose address has to be looked up.
constexpr const char* kAlice = "Alice-1";
constexpr const char* kBob = "Bob-1";

/// A UDP socket on 127.0.0.1 with a port the system picked.
class LoopbackUdp {
public:
    LoopbackUdp() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        // The address has port 0, so the bind lets the system choose one and getsockname reads it
        // back. The checks run from left to right, so each call is made only when the one before
        // it worked.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("no loopback UDP socket");
        }
        // The port is kept in host byte order, as the service's reply carries it; the link's own
        // table holds it in network order.
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackUdp() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    LoopbackUdp(const LoopbackUdp&) = delete;
    LoopbackUdp& operator=(const LoopbackUdp&) = delete;

    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    /// One datagram, waiting at most the bound given; none when nothing came.
    std::optional<std::vector<std::uint8_t>> Receive(int bound_ms) {
        pollfd entry{fd_, POLLIN, 0};
        // The result is 0 when the time runs out and -1 on an error; both give an empty result.
        if (::poll(&entry, 1, bound_ms) != 1) {
            return std::nullopt;
        }
        // Larger than the biggest UDP payload over IPv4, 65507 bytes, so a datagram is not cut
        // short. The buffer is then shrunk to what arrived.
        std::vector<std::uint8_t> bytes(70000);
        const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), 0);
        if (got < 0) {
            return std::nullopt;
        }
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// The send hook is a plain function and cannot carry the fixture, so it finds the socket here. The
// pointer does not own the socket; SetUp sets it and TearDown clears it.
LoopbackUdp* g_sender = nullptr;

// Stands in for the link's receive hook and reports failure each time, so a pass of the link gets
// no incoming packet.
s32 NothingReceived(void*, u32, u32*, u16*) {
    return -1;
}

s32 SendOverUdp(const void* data, u32 length, u32 address, u16 port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Address and port arrive in network byte order and are stored as they are. Converting them
    // again would swap the bytes on a little-endian machine and send the packet elsewhere.
    to.sin_addr.s_addr = address;
    to.sin_port = port;
    return static_cast<s32>(::sendto(g_sender->fd(), data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
}

// Builds the body of a look-up reply about Bob. The port is 32 bits wide here, so a test can also
// send a value that does not fit a UDP port.
LarkNetTest::Bytes SignalingReply(std::uint8_t error, const std::string& ip, std::uint32_t port) {
    larknet::RequestSignalingInfosReply reply;
    reply.set_target_npid(kBob);
    reply.set_target_ip(ip);
    reply.set_target_port(port);
    return LarkNetTest::ReplyBody(error, reply);
}

// A packet goes from the game's registers into the link, the look-up goes to the scripted service,
// and the result is read from Bob's socket or from the link's tables. The link is shared by the
// process, so it is cleared before and after each test.
class LinkAddressFromService : public ::testing::Test {
protected:
    void SetUp() override {
        CoopLink::ClearGameLink();
        ASSERT_TRUE(NpTest::SignInAs(kAlice));
        g_sender = &sender_;
        // Starts from the normal hooks and replaces two of them, so the rest of the set keeps its
        // usual functions.
        Coop::GameLinkIo io = Coop::PeerTransportGameLinkIo();
        io.receive = &NothingReceived;
        io.send = &SendOverUdp;
        Coop::SetGameLinkIo(io);
    }
    void TearDown() override {
        // Matching lets go of the client before the client is stopped, so no new look-up can start
        // on a stopped one.
        Matching::ClearMmLarkNetClient();
        // Stays null in a test that does not call SignIn.
        if (client_) {
            client_->Stop();
        }
        // The normal hooks come back before g_sender is cleared, because SendOverUdp reads that
        // pointer without checking it.
        Coop::SetGameLinkIo(Coop::PeerTransportGameLinkIo());
        CoopLink::ClearGameLink();
        g_sender = nullptr;
    }

    /// A signed-in client of a service that answers the look-up with this body.
    void SignIn(const LarkNetTest::Bytes& answer) {
        LarkNetTest::FakeScript script = LarkNetTest::LoginScript();
        // Adds the look-up's answer to the login script, under the command's number. The login
        // replies stay, so the client can still sign in.
        script.replies[static_cast<std::uint16_t>(LarkNet::CommandType::RequestSignalingInfos)] = answer;
        service_ = std::make_unique<LarkNetTest::FakeService>(script);
        client_ = std::make_shared<LarkNet::LarkNetClient>();
        // Set before the client starts, so that no reply can arrive without a handler. It passes
        // the reply on to matching, where the look-up gets its answer.
        client_->on_reply = [](LarkNet::CommandType command, u64 id, LarkNet::ErrorType error,
                               const std::vector<u8>& payload) {
            Matching::OnMatchingReply(command, id, error, payload);
        };
        LarkNetTest::StartClient(*client_, service_->Port());
        ASSERT_TRUE(LarkNetTest::SignedIn(*client_));
        // Matching gets the client only after the sign-in worked, and from then on look-ups go
        // through it.
        Matching::SetMmLarkNetClient(client_);
    }
    /// The game sends one packet to Bob; one pass of the link.
    void GameSendsToBobAndTheLinkPasses(const std::vector<std::uint8_t>& packet) {
        Core::GuestRegisterSnapshot snapshot{};
        // The packet is handed over as the game's call would leave it in registers: its address in
        // rcx, its size in r8 and the member in rdx. The bytes and the member are placed in the
        // link world first.
        snapshot.rcx = world_.Bytes(packet);
        snapshot.r8 = packet.size();
        snapshot.rsi = 1;
        snapshot.rdx = world_.Member(kBob);
        ASSERT_TRUE(Coop::TakeGamePacket(0, &snapshot));
        // The pass comes after the packet is taken, so it finds one waiting for a member without
        // an address and has a reason to ask the service.
        Coop::GamePacketLinkPass(state_);
    }
    bool BobsAddressKnown() {
        std::scoped_lock lock(Coop::game_link.lock);
        return Coop::game_link.addresses.contains(kBob);
    }

    CoopLink::LinkWorld world_;
    LoopbackUdp sender_;
    LoopbackUdp bob_;
    Coop::GameLinkPassState state_;
    std::unique_ptr<LarkNetTest::FakeService> service_;
    std::shared_ptr<LarkNet::LarkNetClient> client_;
};

TEST_F(LinkAddressFromService, ThePacketGoesToTheAddressTheServiceGives) {
    SignIn(SignalingReply(0, "127.0.0.1", bob_.port()));
    const std::vector<std::uint8_t> packet = CoopLink::GamePacket(9, {1, 2, 3, 4});
    GameSendsToBobAndTheLinkPasses(packet);

    // The service was asked for Bob by his online id.
    bool asked = false;
    // Goes through the recorded requests instead of taking the first, since others may stand
    // beside the look-up. Command, message and online id must all match.
    for (const LarkNetTest::RecordedPacket& request : service_->WaitForRequests(1)) {
        larknet::RequestSignalingInfosRequest message;
        if (request.command == static_cast<std::uint16_t>(LarkNet::CommandType::RequestSignalingInfos) &&
            message.ParseFromString(LarkNet::ReadBlob(request.body, 0).value_or("")) &&
            message.target_npid() == kBob) {
            asked = true;
        }
    }
    EXPECT_TRUE(asked);
    {
        std::scoped_lock lock(Coop::game_link.lock);
        ASSERT_TRUE(Coop::game_link.addresses.contains(kBob));
        // The table holds address and port in network byte order, which is why both expected
        // values are converted. The hook can then use them unchanged.
        EXPECT_EQ(Coop::game_link.addresses.at(kBob), (Coop::MemberAddress{htonl(INADDR_LOOPBACK), htons(bob_.port())}));
        // Once the address is known, Bob must no longer be marked for another look-up.
        EXPECT_FALSE(Coop::game_link.address_wanted.contains(kBob));
    }
    const auto datagram = bob_.Receive(10000);
    ASSERT_TRUE(datagram.has_value()) << "nothing reached Bob's port";
    ASSERT_GT(datagram->size(), 5u);
    EXPECT_EQ(std::string(datagram->begin(), datagram->begin() + 5), std::string("LARK\x40"));
    // The five bytes checked above come before the frame, so decoding starts after them.
    const auto frame = QuillmoorCoop::DecodeGameFrame(std::span(*datagram).subspan(5));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->sender, kAlice);
    // Builds Bob's end of the link with Alice as its peer. Feeding it the frame shows that the
    // receiver gets back the same packet, byte for byte, and just that one.
    QuillmoorCoop::GameLinkPeer bob_side(kBob, 0x77, QuillmoorCoop::GamePacketLinkSettings(kAlice));
    EXPECT_EQ(bob_side.Receive(*frame, 0), (std::vector<std::vector<std::uint8_t>>{packet}));
}

TEST_F(LinkAddressFromService, AnAnswerWithoutAUsableAddressLeavesThePacketWaiting) {
    struct Case {
        const char* name;
        LarkNetTest::Bytes answer;
    };
    // Each row fails for a different reason. In the third, 0x10000 is not zero as a whole, but its
    // low 16 bits are, so cutting it down to a UDP port gives 0.
    const Case cases[] = {
        {"service error", SignalingReply(1, "127.0.0.1", 4000)},
        {"port 0", SignalingReply(0, "127.0.0.1", 0)},
        {"port 0 in the low half", SignalingReply(0, "127.0.0.1", 0x10000)},
        {"no dotted address", SignalingReply(0, "localhost", 4000)},
        {"empty address", SignalingReply(0, "", 4000)},
        {"not the reply message", {0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with an empty link and pass state, so an address, a mark or a packet
        // from the row before cannot decide the result.
        CoopLink::ClearGameLink();
        state_ = {};
        if (client_) {
            Matching::ClearMmLarkNetClient();
            // The client of the row before is stopped before SignIn puts a new service and a new
            // client in its place.
            client_->Stop();
        }
        SignIn(c.answer);
        GameSendsToBobAndTheLinkPasses(CoopLink::GamePacket(9, {1, 2, 3, 4}));
        EXPECT_FALSE(BobsAddressKnown());
        // Taken after BobsAddressKnown has returned, because that method takes the same lock. It
        // is held until the end of the row while the tables are read.
        std::scoped_lock lock(Coop::game_link.lock);
        EXPECT_TRUE(Coop::game_link.address_wanted.contains(kBob)) << "looked up again later";
        // Flush gives what the peer still has to send, so a result that is not empty shows the
        // packet was kept. The call to at() would throw if Bob had no peer.
        EXPECT_FALSE(Coop::game_link.peers.at(kBob).Flush(Coop::SteadyMilliseconds()).empty())
            << "the packet waits in Bob's peer";
    }
}

TEST_F(LinkAddressFromService, WithoutASignedInClientNothingIsAsked) {
    Matching::ClearMmLarkNetClient();
    GameSendsToBobAndTheLinkPasses(CoopLink::GamePacket(9, {1, 2, 3, 4}));
    EXPECT_FALSE(BobsAddressKnown());
    u32 address = 0;
    u16 port = 0;
    // Asks directly, without the link: the look-up must fail at once and leave the address at the
    // zero it was given.
    EXPECT_FALSE(Matching::RequestSignalingInfos(kBob, &address, &port));
    EXPECT_EQ(address, 0u);
}

} // namespace
