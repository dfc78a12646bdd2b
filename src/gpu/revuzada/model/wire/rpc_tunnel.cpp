/*
 * Put sends each tunnel message as a kind byte followed by data, and Receive turns what the stream
 * hands back into events by reading that byte. Received opens and closes also set open_, which Put
 * leaves alone.
 */
#include "model/wire/rpc_tunnel.h"

#include <algorithm>

namespace QuillmoorCoop {

RpcTunnel::RpcTunnel(uint32_t session, std::string name)
    : stream_(std::move(name), session) {}

void RpcTunnel::Put(Message message, std::span<const uint8_t> data, int64_t now_ms) {
    std::vector<uint8_t> bytes;
    std::size_t offset = 0;
    // The body runs once even for empty data, so an open or close still sends its kind byte. 40000
    // data bytes go as 16384, 16384 and 7232.
    do {
        const std::size_t count = std::min(kMaxData, data.size() - offset);
        bytes.assign(1, static_cast<uint8_t>(message));
        bytes.insert(bytes.end(), data.begin() + offset, data.begin() + offset + count);
        stream_.Send(bytes, now_ms);
        offset += count;
    } while (message == Message::Data && offset < data.size());
}

std::vector<RpcTunnel::Event> RpcTunnel::Receive(std::span<const uint8_t> datagram,
                                                 int64_t now_ms) {
    std::vector<Event> events;
    std::vector<std::vector<uint8_t>> messages = stream_.Receive(datagram, now_ms);
    // Comes before the messages, so an open in the same datagram sets open_ again after the Closed
    // event.
    if (stream_.TakeRestarted() && open_) {
        open_ = false;
        events.push_back(Event{Event::Kind::Closed, {}});
    }
    for (std::vector<uint8_t>& message : messages) {
        if (message.empty()) {
            continue;
        }
        switch (message[0]) {
        case static_cast<uint8_t>(Message::Open):
            open_ = true;
            events.push_back(Event{Event::Kind::Opened, {}});
            break;
        case static_cast<uint8_t>(Message::Data):
            message.erase(message.begin());
            events.push_back(Event{Event::Kind::Received, std::move(message)});
            break;
        case static_cast<uint8_t>(Message::Close):
            open_ = false;
            events.push_back(Event{Event::Kind::Closed, {}});
            break;
        // An unknown kind gives no event and leaves open_ as it was.
        default:
            break;
        }
    }
    return events;
}

} // namespace QuillmoorCoop
