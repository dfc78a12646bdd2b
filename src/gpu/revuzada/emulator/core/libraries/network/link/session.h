#pragma once

// The transport keys of an established server link and the sealed form of its
// datagrams:
//   header (9, clear, the associated data) || body (encrypted) ||
//   counter (8, little-endian) || tag (16)
// The nonce is four zero bytes and the counter little-endian. Counters start at
// 1; the receiver keeps a window of the last 1024 counters against replays.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "emulator/core/libraries/network/link/crypto.h"

namespace Libraries::Net::LinkAuth {

/// Bytes of the clear header that a session datagram authenticates.
inline constexpr std::size_t kSealedHeaderSize = 9;
/// Bytes that sealing appends: the counter and the tag.
inline constexpr std::size_t kSealTrailerSize = 8 + 16;

/// Seals a datagram in place with an explicit counter: the bytes after the
/// first 9 are encrypted (fewer than 9 bytes are all associated data) and the
/// trailer is appended.
void SealWithCounter(const Key& key, u64 counter, std::vector<u8>& datagram);

class Session {
public:
    enum class OpenResult : int {
        Opened = 0,
        TooShort = 1,
        AuthenticationFailed = 2,
        Replayed = 3, ///< zero, already seen or older than the window
    };

    static constexpr u64 kWindowBits = 1024;

    Session(const Key& send_key, const Key& receive_key);
    Session(const Session&) = default;
    Session& operator=(const Session&) = default;
    ~Session();

    /// Seals one datagram with the next send counter.
    void Seal(std::vector<u8>& datagram);

    /// Authenticates and decrypts one session datagram in place (the trailer
    /// stays). Anything but Opened leaves the session unchanged.
    OpenResult Open(std::span<u8> datagram);

    /// Open on a copy: the header and the body in clear, without the trailer;
    /// empty when it does not open.
    std::optional<std::vector<u8>> Unseal(std::span<const u8> datagram);

    u64 NextSendCounter() const {
        return next_send_counter_;
    }
    u64 HighestReceived() const {
        return highest_received_;
    }

private:
    bool Seen(u64 counter) const;
    void Mark(u64 counter);

    Key send_key_;
    Key receive_key_;
    u64 next_send_counter_ = 1;
    u64 highest_received_ = 0;
    std::array<u64, kWindowBits / 64> window_{};
};

} // namespace Libraries::Net::LinkAuth
