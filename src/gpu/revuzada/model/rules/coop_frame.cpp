#include "model/rules/coop_frame.h"

#include <algorithm>
#include <array>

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
    if (frame.size() < kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), frame.begin())) {
        return std::nullopt;
    }
    const u8 type = frame[kMagic.size()];
    if (!IsCoopFrameType(type)) {
        return std::nullopt;
    }
    return CoopFrame{type, std::vector<u8>(frame.begin() + kHeaderSize, frame.end())};
}

} // namespace Core::Quillmoor
