#include "emulator/core/libraries/network/rpc_bridge.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "common/types.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "model/wire/rpc_tunnel.h"
#include "platform/sleep.h"
#include "platform/socket.h"

namespace Libraries::Net {

namespace {

constexpr const char* kLogClass = "Lib.Net";
constexpr int kWaitMs = 5;
constexpr int kBacklog = 4;
constexpr std::size_t kBufferBytes = 16384;
constexpr int kDatagramsPerPass = 256;

using Message = QuillmoorCoop::RpcTunnel::Message;
using Event = QuillmoorCoop::RpcTunnel::Event;

u32 SessionWord() {
    std::random_device device;
    return static_cast<u32>(device()) | 1u;
}

std::string EndpointText(const Platform::TcpSocket& socket) {
    const auto peer = socket.PeerEndpoint();
    return peer ? Platform::Ipv4Text(peer->address) + ":" + std::to_string(peer->port) : "an unknown peer";
}

class Bridge {
public:
    Bridge() : tunnel(SessionWord()) {
        // What the bridge thread uses is made first, so that it is torn down
        // only after this bridge has stopped its thread at exit.
        P2PTransportIsReady();
        Common::Log::ShouldLog(Common::Log::Level::Info);
    }

    ~Bridge() {
        stopping.store(true, std::memory_order_release);
        {
            // Wakes a send that waits for a game that does not read.
            std::scoped_lock lock{connection_mutex};
            if (connection) {
                connection->Shutdown();
            }
        }
        if (thread.joinable()) {
            thread.join();
        }
    }

    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    int Start() {
        std::scoped_lock lock{start_mutex};
        if (port != 0) {
            return port;
        }
        if (!listener.Listen(0, kBacklog)) {
            LOG_ERROR(kLogClass, "Rpc bridge: no listener on 127.0.0.1");
            listener.Close();
            return 0;
        }
        port = listener.Port();
        thread = std::thread([this] { Main(); });
        LOG_INFO(kLogClass, "Rpc bridge: larkNet's calls go through the server link (127.0.0.1:{})", port);
        return port;
    }

private:
    void Main() {
        std::vector<u8> buffer(kBufferBytes);
        while (!stopping.load(std::memory_order_acquire)) {
            const s64 now = Platform::SteadyNowNs() / 1'000'000;
            Pass(now, buffer);
        }
    }

    void Pass(s64 now, std::vector<u8>& buffer) {
        if (!connection) {
            if (auto accepted = AcceptOwn(kWaitMs)) {
                Open(std::move(accepted), now);
            }
        } else if (connection->WaitReadable(kWaitMs)) {
            const long received = connection->Receive(buffer.data(), buffer.size());
            if (received <= 0) {
                LOG_INFO(kLogClass, "Rpc bridge: the game's connection ended");
                Drop(now);
            } else {
                tunnel.Put(Message::Data, std::span(buffer.data(), static_cast<std::size_t>(received)), now);
            }
        }
        if (connection) {
            if (auto replacement = AcceptOwn(0)) {
                Drop(now);
                Open(std::move(replacement), now);
            }
        }
        for (int i = 0; i < kDatagramsPerPass; ++i) {
            const s32 size = ServerRpcReceive(buffer.data(), static_cast<u32>(buffer.size()));
            if (size < 0) {
                break;
            }
            for (Event& event : tunnel.Receive(std::span(buffer.data(), static_cast<std::size_t>(size)), now)) {
                Take(event, now);
            }
        }
        for (const std::vector<u8>& frame : tunnel.Stream().Flush(now)) {
            ServerRpcSend(frame.data(), static_cast<u32>(frame.size()));
        }
    }

    void Take(const Event& event, s64 now) {
        switch (event.kind) {
        case Event::Kind::Received:
            if (connection && !connection->SendAll(event.bytes.data(), event.bytes.size())) {
                Drop(now);
            }
            break;
        case Event::Kind::Closed:
            if (connection) {
                LOG_INFO(kLogClass, "Rpc bridge: larkNet ended the connection");
                Replace(nullptr);
            }
            break;
        case Event::Kind::Opened:
            break;
        }
    }

    // A pending connection of this process; any other is closed at once.
    std::unique_ptr<Platform::TcpSocket> AcceptOwn(int timeout_ms) {
        std::unique_ptr<Platform::TcpSocket> accepted = listener.Accept(timeout_ms);
        if (accepted && !Platform::IsConnectionOfThisProcess(*accepted)) {
            LOG_WARNING(kLogClass, "Rpc bridge: refused a connection from {}: not a socket of this process",
                        EndpointText(*accepted));
            accepted->Close();
            return nullptr;
        }
        return accepted;
    }

    void Open(std::unique_ptr<Platform::TcpSocket> accepted, s64 now) {
        Replace(std::move(accepted));
        tunnel.Put(Message::Open, {}, now);
        tunnel.SetOpen(true);
    }

    // Closes the game's connection and tells the server.
    void Drop(s64 now) {
        Replace(nullptr);
        if (tunnel.IsOpen()) {
            tunnel.Put(Message::Close, {}, now);
            tunnel.SetOpen(false);
        }
    }

    void Replace(std::unique_ptr<Platform::TcpSocket> next) {
        std::unique_ptr<Platform::TcpSocket> old;
        {
            std::scoped_lock lock{connection_mutex};
            old = std::exchange(connection, std::move(next));
            if (connection && stopping.load(std::memory_order_acquire)) {
                connection->Shutdown(); // taken while the exit path stops the bridge
            }
        }
        // Closed (by its destructor) outside the lock.
    }

    std::mutex start_mutex;
    u16 port = 0;
    Platform::LoopbackListener listener;
    // The bridge thread alone changes it; the exit path only shuts it down.
    std::mutex connection_mutex;
    std::unique_ptr<Platform::TcpSocket> connection;
    QuillmoorCoop::RpcTunnel tunnel;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

Bridge& Instance() {
    static Bridge bridge;
    return bridge;
}

} // namespace

int StartRpcBridge() {
    return Instance().Start();
}

} // namespace Libraries::Net
