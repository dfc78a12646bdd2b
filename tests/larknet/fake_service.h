#pragma once

// A scriptable stand-in for the online service, on 127.0.0.1 only. Each
// accepted connection gets the scripted first packet, then every request is
// recorded and answered from the script; notifications and further packets
// are pushed by the test. Misbehaviour switches cover silence, a wrong first
// packet, oversize, undersize and cut headers and a close in the middle of a
// reply.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace LarkNetTest {

using Bytes = std::vector<std::uint8_t>;

struct RecordedPacket {
    std::uint8_t type = 0;
    std::uint16_t command = 0;
    std::uint64_t packet_id = 0;
    Bytes body;
};

enum class FirstPacket {
    ServerInfo,   ///< type 3 with server_info_body
    Silence,      ///< nothing at all
    WrongType,    ///< a reply packet instead
    Oversize,     ///< a ServerInfo header whose total_size is above the limit
    Undersize,    ///< a ServerInfo header whose total_size is below the header's 15
    CutServerInfo,  ///< a ServerInfo whose body breaks off, then the connection closes
};

struct FakeScript {
    FirstPacket first = FirstPacket::ServerInfo;
    /// Connections accepted before this count get silence whatever `first` says.
    int silent_connections = 0;
    Bytes server_info_body = {1, 0, 0, 0};
    /// Reply bodies by command; a command without an entry gets no reply.
    std::map<std::uint16_t, Bytes> replies;
    /// On a request with this command, half of a reply is sent and the
    /// connection closed.
    std::optional<std::uint16_t> close_mid_reply_on;
};

/// An error byte followed by a blob of the serialised message.
template <typename Message>
Bytes ReplyBody(std::uint8_t error, const Message& message) {
    const std::string bytes = message.SerializeAsString();
    Bytes body{error, 0, 0, 0, 0};
    const auto size = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
        body[1 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    body.insert(body.end(), bytes.begin(), bytes.end());
    return body;
}

class FakeService {
public:
    explicit FakeService(FakeScript script);
    ~FakeService();

    std::uint16_t Port() const { return listener.Port(); }
    int Connections() const;

    /// Waits until at least count requests arrived (bounded); returns them all.
    std::vector<RecordedPacket> WaitForRequests(std::size_t count, int timeout_ms = 5000);
    /// Sends a packet on the newest connection.
    void Push(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id, const Bytes& body);
    /// Raw bytes on the newest connection.
    void PushRaw(const Bytes& bytes);
    /// Cuts the newest connection, as a network drop would.
    void DropNewest();
    /// True once the newest connection's peer has closed (bounded wait).
    bool WaitForPeerClose(int timeout_ms = 5000);

private:
    void AcceptLoop();
    void Serve(Platform::TcpSocket& socket, int index);
    void Send(Platform::TcpSocket& socket, const Bytes& bytes);

    FakeScript script;
    Platform::LoopbackListener listener;
    std::thread acceptor;
    std::vector<std::thread> servers;
    std::vector<std::unique_ptr<Platform::TcpSocket>> sockets;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<RecordedPacket> requests;
    int connections = 0;
    int closed_connections = 0;
    bool stopping = false;
};

Bytes Frame(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id, const Bytes& body);

} // namespace LarkNetTest
