#pragma once

// The RPC tunnel: the game's one TCP connection to the service carried over a
// co-op stream as tunnel messages of one kind byte (1 open, 2 data, 3 close)
// and the data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/wire/coop_stream.h"

namespace QuillmoorCoop {

class RpcTunnel {
public:
    enum class Message : uint8_t {
        Open = 1,
        Data = 2,
        Close = 3,
    };

    struct Event {
        enum class Kind : uint8_t {
            Opened = 0,
            Received = 1,  ///< bytes carry the data
            Closed = 2,
        };
        Kind kind = Kind::Opened;
        std::vector<uint8_t> bytes;
    };

    /// Most data bytes of one tunnel message that Put makes: the most the bridge
    /// reads from the game's connection at once. Larger data is put as several
    /// messages. Received messages may be larger (up to the stream's limit).
    static constexpr std::size_t kMaxData = 16384;

    explicit RpcTunnel(uint32_t session, std::string name = "game");

    /// Sends one tunnel message (several for Data beyond kMaxData) on the
    /// stream; it goes out with the stream's next Flush.
    void Put(Message message, std::span<const uint8_t> data, int64_t now_ms);

    /// Feeds the datagram to the stream and reports what arrived. When the far
    /// side started over while the tunnel was open, the first event is Closed.
    /// Messages up to the stream's whole-message limit are taken; a larger one
    /// is dropped by the stream and the tunnel goes on.
    std::vector<Event> Receive(std::span<const uint8_t> datagram, int64_t now_ms);

    CoopStream& Stream() { return stream_; }
    const CoopStream& Stream() const { return stream_; }
    bool IsOpen() const { return open_; }
    /// The owner marks the tunnel open when it sends an open message and
    /// closed when it sends a close.
    void SetOpen(bool open) { open_ = open; }

private:
    CoopStream stream_;
    bool open_ = false;
};

} // namespace QuillmoorCoop
