#pragma once

// The proof of work that the relay server may ask of a new account: find a
// nonce N such that SHA-256(cookie || account || N as 64-bit little-endian)
// starts with the wanted number of zero bits.

#include <functional>
#include <optional>
#include <string_view>

#include "emulator/core/libraries/network/link/crypto.h"

namespace Libraries::Net::LinkAuth {

/// More bits than this are never searched: the expected work doubles with each
/// bit and 40 already takes hours.
inline constexpr int kMaxWorkBits = 40;
/// Nonces tried between two checks whether the search should go on.
inline constexpr u64 kWorkSlice = 65536;

/// Leading zero bits of a digest, from the most significant bit of byte 0
/// (256 for an all-zero digest).
int LeadingZeroBits(const Digest& digest);

/// Tries the nonces first .. first + count - 1 in order and returns the first
/// that reaches `bits`. The account is hashed as the hello sends it (its first
/// 255 bytes). Above 40 bits, or with a count of 0, there is no answer; with 0
/// bits or fewer the first nonce is the answer.
std::optional<u64> SolveWork(const Cookie& cookie, std::string_view account, int bits, u64 first,
                             u64 count);

/// The whole search from nonce 0, in slices of 65536 nonces, asking
/// `keep_going` before each slice. A request for more than 40 bits is refused
/// at once with a logged warning.
std::optional<u64> SearchWork(const Cookie& cookie, std::string_view account, int bits,
                              const std::function<bool()>& keep_going);

} // namespace Libraries::Net::LinkAuth
