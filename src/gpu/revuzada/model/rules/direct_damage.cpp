/*
 * Carries enemy HP payloads between peers and holds the latest one from each sender. An outgoing
 * payload is packed into a frame behind the map id, an incoming frame is checked and unpacked into
 * a state, and the inbox files a state under its sender with the arrival time. Old states expire
 * only when the inbox is read.
 */
#include "model/rules/direct_damage.h"

#include <algorithm>
#include <array>

#include "model/coop/world_log_payloads.h"

namespace Core::Quillmoor {

namespace {

constexpr std::array<u8, 5> kHeader{'L', 'A', 'R', 'K', kDirectDamageFrameType};
constexpr std::size_t kMapOffset = kHeader.size();
constexpr std::size_t kPayloadOffset = kMapOffset + 4;
constexpr s64 kFreshMs = 2000;

} // namespace

std::vector<u8> EncodeDirectDamage(u32 packed_map, std::span<const u8> payload) {
    std::vector<u8> frame(kPayloadOffset + payload.size());
    std::copy(kHeader.begin(), kHeader.end(), frame.begin());
    for (int i = 0; i < 4; ++i) {
        // Low byte first, whatever the machine's byte order: map 0x01020304 goes out as 04 03 02
        // 01 at offsets 5 to 8.
        frame[kMapOffset + i] = static_cast<u8>(packed_map >> (8 * i));
    }
    std::copy(payload.begin(), payload.end(), frame.begin() + kPayloadOffset);
    return frame;
}

std::optional<MemberMapState> DecodeDirectDamage(std::span<const u8> bytes) {
    // The length test comes first, so at least 9 bytes exist before the header and the map id are
    // read.
    if (bytes.size() <= 8 || !std::equal(kHeader.begin(), kHeader.end(), bytes.begin())) {
        return std::nullopt;
    }
    MemberMapState state;
    for (int i = 0; i < 4; ++i) {
        state.map |= u32{bytes[kMapOffset + i]} << (8 * i);
    }
    state.payload.assign(bytes.begin() + kPayloadOffset, bytes.end());
    if (!QuillmoorCoop::DecodeEnemyHp(state.payload)) {
        return std::nullopt;
    }
    return state;
}

void DirectDamageInbox::Take(u64 sender, MemberMapState state, s64 now_ms) {
    received_.insert_or_assign(sender, Received{std::move(state), now_ms});
}

std::vector<MemberMapState> DirectDamageInbox::Fresh(s64 now_ms) {
    std::erase_if(received_, [&](const auto& item) { return now_ms - item.second.received_ms > kFreshMs; });
    std::vector<const Received*> kept;
    kept.reserve(received_.size());
    for (const auto& [sender, received] : received_) {
        kept.push_back(&received);
    }
    // The map iterates by ascending sender, and a stable sort keeps that order for equal times.
    // The pointers stay valid because nothing changes the map before the states are copied out.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Received* a, const Received* b) { return a->received_ms > b->received_ms; });
    std::vector<MemberMapState> states;
    states.reserve(kept.size());
    for (const Received* received : kept) {
        states.push_back(received->state);
    }
    return states;
}

void DirectDamageInbox::KeepOnly(std::span<const u64> senders) {
    std::erase_if(received_, [senders](const auto& entry) {
        return std::find(senders.begin(), senders.end(), entry.first) == senders.end();
    });
}

} // namespace Core::Quillmoor
