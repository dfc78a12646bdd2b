#pragma once

// The client half of the server link's cryptography. The hello travels as the
// payload of the first Noise NK message, with its clear head (magic, kind,
// version, cookie) as the prologue; the server's answers (welcome, work request,
// redirect) are the second message; an accepted welcome yields the session.
// No socket, thread or lock here: the transport drives one Client under its
// link lock.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/core/libraries/network/link/crypto.h"
#include "emulator/core/libraries/network/link/noise.h"
#include "emulator/core/libraries/network/link/session.h"

namespace Libraries::Net::LinkAuth {

/// The clear head of a hello: magic (8), kind (1), version (1), cookie (16).
inline constexpr std::size_t kHelloHeadSize = 26;
/// What sealing adds to a hello: the ephemeral public key and the tag.
inline constexpr std::size_t kHelloSealOverhead = 32 + 16;
/// A handshake answer worth trying: header (9), ephemeral key (32), the
/// repeated header inside the ciphertext (9), tag (16).
inline constexpr std::size_t kMinAnswerSize = 9 + 32 + 9 + 16;

/// 64 lowercase hexadecimal digits.
std::string HexOf(const Key& key);

/// Exactly 64 hexadecimal digits (either case), high nibble first; else empty.
std::optional<Key> ParseServerKey(std::string_view text);

class Client {
public:
    struct Pending {
        std::vector<u8> hello;  ///< as given to SealHello (holds the password)
        std::vector<u8> sealed; ///< as returned by SealHello
        Noise::Symmetric state; ///< after the first handshake message
        Key ephemeral_private{};
        Key responder_key{}; ///< the server key this hello was sealed to

        // Defined out of line: clang asks whether std::optional<Pending> can be
        // made while Client is still incomplete, and would take the answer
        // "no" from the default member initializers above.
        Pending();
        Pending(const Pending&) = default;
        Pending& operator=(const Pending&) = default;
        ~Pending();
    };

    struct SolvedWork {
        Cookie cookie{};
        u64 answer = 0;
    };

    enum class CookieResult {
        Stored,     ///< the cookie was taken (with its key when none was held)
        KeyIgnored, ///< not pinned, and an earlier cookie of this attempt gave
                    ///< another key: the cookie is ignored, nothing changed
        KeyRefused, ///< the key is pinned and the cookie's differs: the cookie
                    ///< is ignored, nothing changed
    };

    /// The hello to send for an encoded hello (its first 26 bytes are the clear
    /// head). Without a cookie or a server key it is the bare hello (head and
    /// 48 zero bytes). The same hello again gives the same bytes again.
    std::vector<u8> SealHello(std::span<const u8> hello, const Key& ephemeral_private);

    /// Opens a datagram from the server: header (9) and body in clear, or empty.
    /// Clear kinds (the cookie datagram) and bytes that are no link datagram
    /// never open.
    std::optional<std::vector<u8>> Open(std::span<const u8> datagram);

    /// Opens a handshake answer (welcome, work request or redirect).
    std::optional<std::vector<u8>> OpenAnswer(std::span<const u8> datagram);

    /// Seals a session datagram for the server; empty without a session.
    std::optional<std::vector<u8>> Seal(std::vector<u8> datagram);

    /// The proof-of-work answer for the current cookie, when one is solved.
    std::optional<u64> WorkToSend() const;

    /// Applies a cookie datagram's cookie and key. The cookie datagram is clear,
    /// so anyone can send one: a pinned key must match, and an unpinned client
    /// takes the key of the first cookie of this attempt (since the last Reset)
    /// on trust until a welcome confirms it, and ignores cookies with another
    /// key, so that an injected cookie cannot redirect the sealed hello (which
    /// carries the password) to a key of its own.
    CookieResult TakeCookie(const Cookie& cookie, const Key& server_key);

    /// Forgets everything: keys, flags, cookie, work, pending hello, session.
    void Reset();
    /// Sets the server key, pinned.
    void PinServerKey(const Key& key);
    void SetSolvedWork(const Cookie& cookie, u64 answer);
    void DropSolvedWork();
    void DropPending();
    /// The key that the first accepted welcome confirmed, once.
    std::optional<Key> TakeNewlyTrustedKey();

    const std::optional<Key>& ServerKey() const {
        return server_key_;
    }
    bool Pinned() const {
        return pinned_;
    }
    const std::optional<Cookie>& CurrentCookie() const {
        return cookie_;
    }
    const std::optional<SolvedWork>& Solved() const {
        return solved_work_;
    }
    const std::optional<Pending>& PendingHello() const {
        return pending_;
    }
    bool HasSession() const {
        return session_.has_value();
    }
    const std::optional<Session>& CurrentSession() const {
        return session_;
    }

private:
    std::optional<Key> server_key_;
    bool pinned_ = false;
    std::optional<Key> newly_trusted_key_;
    std::optional<Cookie> cookie_;
    std::optional<SolvedWork> solved_work_;
    std::optional<Pending> pending_;
    std::optional<Session> session_;
};

} // namespace Libraries::Net::LinkAuth
