/*
 * Recognises and builds the nine-byte header: eight magic bytes, then the kind at index 8.
 */
#include "emulator/core/libraries/network/link/link_header.h"

#include <algorithm>

namespace Libraries::Net::Link {

std::optional<Kind> KindOf(std::span<const u8> datagram) {
    if (datagram.size() < kHeaderSize ||
        !std::equal(kMagic.begin(), kMagic.end(), datagram.begin())) {
        return std::nullopt;
    }
    const u8 kind = datagram[8];
    // Keeps the cast below within the declared kinds; a new enumerator needs this bound raised
    // too.
    if (kind < 1 || kind > 11) {
        return std::nullopt;
    }
    return static_cast<Kind>(kind);
}

std::array<u8, kHeaderSize> HeaderOf(Kind kind) {
    std::array<u8, kHeaderSize> header{};
    std::copy(kMagic.begin(), kMagic.end(), header.begin());
    header[8] = static_cast<u8>(kind);
    return header;
}

} // namespace Libraries::Net::Link
