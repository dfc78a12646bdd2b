/*
 * Wraps payloads in a tagged datagram and packs lists of killed handles as one such payload.
 * Decoding checks the frame first, then the exact payload length, and DirectKillsFromPeer finally
 * ties the named sender to the peer that delivered it.
 */
#include "model/rules/coop_frame.h"

#include <algorithm>
#include <array>

#include "model/coop/payload.h"

namespace Core::Quillmoor {

namespace {
constexpr std::array<u8, 4> kMagic{'L', 'A', 'R', 'K'};
constexpr std::size_t kHeaderSize = kMagic.size() + 1;
} // namespace

bool IsCoopFrameType(u8 type) {
    return (type >> 4) == 0x3;
}

std::vector<u8> EncodeCoopFrame(u8 type, std::span<const u8> payload) {
    std::vector<u8> frame(kHeaderSize + payload.size());
    std::copy(kMagic.begin(), kMagic.end(), frame.begin());
    frame[kMagic.size()] = type;
    std::copy(payload.begin(), payload.end(), frame.begin() + kHeaderSize);
    return frame;
}

std::optional<CoopFrame> DecodeCoopFrame(std::span<const u8> frame) {
    // The size test comes first because the magic comparison and the type read both need these
    // bytes. A frame of exactly 5 bytes passes with an empty payload.
    if (frame.size() < kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), frame.begin())) {
        return std::nullopt;
    }
    const u8 type = frame[kMagic.size()];
    if (!IsCoopFrameType(type)) {
        return std::nullopt;
    }
    return CoopFrame{type, std::vector<u8>(frame.begin() + kHeaderSize, frame.end())};
}

std::vector<u8> EncodeDirectKills(std::string_view sender, std::span<const u32> handles) {
    // Handles past the 300th are dropped without notice; the cap also keeps the count within a
    // u16.
    const std::span<const u32> sent = handles.first(std::min(handles.size(), kDirectKillsMostHandles));
    QuillmoorCoop::PayloadWriter writer;
    writer.Text(sender);
    writer.U16(static_cast<u16>(sent.size()));
    for (const u32 handle : sent) {
        writer.U32(handle);
    }
    return writer.Take();
}

std::optional<DirectKills> DecodeDirectKills(std::span<const u8> payload) {
    QuillmoorCoop::PayloadReader reader(payload);
    DirectKills kills;
    kills.sender = reader.Text();
    const u16 count = reader.U16();
    // Checked before reserving, so memory is bounded by the bytes that really arrived. A count of
    // 3 needs exactly 12 bytes left.
    if (reader.Failed() || reader.Left() != std::size_t{count} * 4) {
        return std::nullopt;
    }
    kills.handles.reserve(count);
    for (u16 i = 0; i < count; ++i) {
        kills.handles.push_back(reader.U32());
    }
    return kills;
}

std::optional<DirectKills> DirectKillsFromPeer(std::span<const u8> payload, std::string_view peer_online_id) {
    auto kills = DecodeDirectKills(payload);
    // Without the empty test, a payload with an empty sender would match a peer whose id is
    // unknown.
    if (!kills || peer_online_id.empty() || kills->sender != peer_online_id) {
        return std::nullopt;
    }
    return kills;
}

std::unordered_set<u32> DirectKillHandles(std::span<const DirectKills> list) {
    std::unordered_set<u32> handles;
    for (const DirectKills& kills : list) {
        handles.insert(kills.handles.begin(), kills.handles.end());
    }
    return handles;
}

} // namespace Core::Quillmoor
