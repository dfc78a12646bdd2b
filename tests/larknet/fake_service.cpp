#include "larknet/fake_service.h"

#include <chrono>

#include "emulator/larknet/client.h"
#include "emulator/larknet/packet.h"

namespace LarkNetTest {

Bytes Frame(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id, const Bytes& body) {
    return LarkNet::FramePacket(static_cast<LarkNet::PacketType>(type), command, packet_id, body);
}

FakeService::FakeService(FakeScript script_) : script(std::move(script_)) {
    listener.Listen(0);
    acceptor = std::thread([this] { AcceptLoop(); });
}

FakeService::~FakeService() {
    {
        std::scoped_lock lock{mutex};
        stopping = true;
        for (auto& socket : sockets) {
            socket->Shutdown();
        }
    }
    acceptor.join();
    for (auto& server : servers) {
        server.join();
    }
}

int FakeService::Connections() const {
    std::scoped_lock lock{mutex};
    return connections;
}

void FakeService::AcceptLoop() {
    for (;;) {
        {
            std::scoped_lock lock{mutex};
            if (stopping) {
                return;
            }
        }
        auto socket = listener.Accept(20);
        if (!socket) {
            continue;
        }
        std::scoped_lock lock{mutex};
        if (stopping) {
            return;
        }
        Platform::TcpSocket& ref = *socket;
        sockets.push_back(std::move(socket));
        const int index = connections++;
        servers.emplace_back([this, &ref, index] { Serve(ref, index); });
        cv.notify_all();
    }
}

void FakeService::Send(Platform::TcpSocket& socket, const Bytes& bytes) {
    socket.SendAll(bytes.data(), bytes.size());
}

void FakeService::Serve(Platform::TcpSocket& socket, int index) {
    const auto finish = [&] {
        std::scoped_lock lock{mutex};
        ++closed_connections;
        cv.notify_all();
    };
    const FirstPacket first = index < script.silent_connections ? FirstPacket::Silence : script.first;
    switch (first) {
    case FirstPacket::ServerInfo:
        Send(socket, Frame(3, 0, 0, script.server_info_body));
        break;
    case FirstPacket::Silence:
        break;
    case FirstPacket::WrongType:
        Send(socket, Frame(1, 0, 0, {}));
        break;
    case FirstPacket::Oversize: {
        Bytes header = Frame(3, 0, 0, {});
        LarkNet::LarkNetClient::PutLE32(header, 3, LarkNet::MaxPacketSize + 1);
        Send(socket, header);
        break;
    }
    case FirstPacket::Undersize: {
        Bytes header = Frame(3, 0, 0, {1, 0, 0, 0});
        LarkNet::LarkNetClient::PutLE32(header, 3, LarkNet::HeaderSize - 1);
        Send(socket, header);
        break;
    }
    case FirstPacket::CutServerInfo: {
        Bytes packet = Frame(3, 0, 0, {1, 0, 0, 0});
        packet.resize(LarkNet::HeaderSize + 2);
        Send(socket, packet);
        socket.Shutdown();
        break;
    }
    }
    for (;;) {
        std::uint8_t header_bytes[LarkNet::HeaderSize];
        if (!socket.ReceiveAll(header_bytes, sizeof(header_bytes))) {
            break;
        }
        const auto header = LarkNet::ParseHeader(header_bytes);
        if (!LarkNet::IsValidTotalSize(header.total_size)) {
            break;
        }
        RecordedPacket packet{header.type, header.command, header.packet_id,
                              Bytes(header.total_size - LarkNet::HeaderSize)};
        if (!socket.ReceiveAll(packet.body.data(), packet.body.size())) {
            break;
        }
        {
            std::scoped_lock lock{mutex};
            requests.push_back(packet);
            cv.notify_all();
        }
        if (script.close_mid_reply_on == header.command) {
            Bytes reply = Frame(1, header.command, header.packet_id, Bytes(64, 0));
            reply.resize(LarkNet::HeaderSize + 10);
            Send(socket, reply);
            socket.Shutdown();
            break;
        }
        const auto reply = script.replies.find(header.command);
        if (reply != script.replies.end()) {
            Send(socket, Frame(1, header.command, header.packet_id, reply->second));
        }
    }
    finish();
}

std::vector<RecordedPacket> FakeService::WaitForRequests(std::size_t count, int timeout_ms) {
    std::unique_lock lock{mutex};
    cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                [&] { return requests.size() >= count; });
    return requests;
}

void FakeService::Push(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id,
                       const Bytes& body) {
    PushRaw(Frame(type, command, packet_id, body));
}

void FakeService::PushRaw(const Bytes& bytes) {
    std::unique_lock lock{mutex};
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return !sockets.empty(); });
    if (!sockets.empty()) {
        Send(*sockets.back(), bytes);
    }
}

void FakeService::DropNewest() {
    std::scoped_lock lock{mutex};
    if (!sockets.empty()) {
        sockets.back()->Shutdown();
    }
}

bool FakeService::WaitForPeerClose(int timeout_ms) {
    std::unique_lock lock{mutex};
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                       [&] { return closed_connections >= connections && connections > 0; });
}

} // namespace LarkNetTest
