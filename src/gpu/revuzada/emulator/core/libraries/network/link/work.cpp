#include "emulator/core/libraries/network/link/work.h"

#include <bit>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/link/wire_text.h"

namespace Libraries::Net::LinkAuth {

int LeadingZeroBits(const Digest& digest) {
    int bits = 0;
    for (const u8 byte : digest) {
        if (byte != 0) {
            return bits + std::countl_zero(byte);
        }
        bits += 8;
    }
    return bits;
}

std::optional<u64> SolveWork(const Cookie& cookie, std::string_view account, int bits, u64 first,
                             u64 count) {
    if (count == 0 || bits > kMaxWorkBits) {
        return std::nullopt;
    }
    if (bits <= 0) {
        return first;
    }
    const std::string_view sent = WireText(account);
    Sha256 prefix;
    prefix.Update(cookie);
    prefix.Update({reinterpret_cast<const u8*>(sent.data()), sent.size()});

    for (u64 i = 0; i < count; ++i) {
        const u64 nonce = first + i;
        std::array<u8, 8> tail;
        for (int b = 0; b < 8; ++b) {
            tail[b] = static_cast<u8>(nonce >> (8 * b));
        }
        Sha256 hash = prefix;
        hash.Update(tail);
        if (LeadingZeroBits(hash.Final()) >= bits) {
            return nonce;
        }
    }
    return std::nullopt;
}

std::optional<u64> SearchWork(const Cookie& cookie, std::string_view account, int bits,
                              const std::function<bool()>& keep_going) {
    if (bits > kMaxWorkBits) {
        LOG_WARNING("Lib.Net",
                    "Server link: the server asks for {} bits of work, more than {}: not searched",
                    bits, kMaxWorkBits);
        return std::nullopt;
    }
    for (u64 first = 0; keep_going(); first += kWorkSlice) {
        if (auto answer = SolveWork(cookie, account, bits, first, kWorkSlice)) {
            return answer;
        }
        if (first > ~u64{0} - kWorkSlice) {
            break; // every nonce tried
        }
    }
    return std::nullopt;
}

} // namespace Libraries::Net::LinkAuth
