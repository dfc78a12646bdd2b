#pragma once

// The primitives of the server link, over libsodium: X25519, BLAKE2b-512,
// ChaCha20-Poly1305 in its IETF form, SHA-256 and wiping. Nothing here keeps
// state between calls.

#include <array>
#include <optional>
#include <span>

#include "common/types.h"

namespace Libraries::Net::LinkAuth {

using Key = std::array<u8, 32>;
using Hash = std::array<u8, 64>;
using Tag = std::array<u8, 16>;
using Cookie = std::array<u8, 16>;
using Nonce = std::array<u8, 12>;
using Digest = std::array<u8, 32>;

namespace Crypto {

/// Overwrites memory in a way the compiler keeps.
void Wipe(void* data, std::size_t size);

template <typename T, std::size_t N>
void Wipe(std::array<T, N>& value) {
    Wipe(value.data(), sizeof(T) * N);
}

/// X25519 of a private scalar and a public point; empty when the result is all
/// zero (a low-order point).
std::optional<Key> X25519(const Key& scalar, const Key& point);

/// The X25519 public key of a private scalar.
Key X25519Public(const Key& scalar);

/// BLAKE2b with 64 bytes of output, fed in pieces.
class Blake2b {
public:
    Blake2b();
    ~Blake2b();
    Blake2b(const Blake2b&) = delete;
    Blake2b& operator=(const Blake2b&) = delete;

    void Update(std::span<const u8> data);
    Hash Final();

private:
    alignas(64) std::array<u8, 384> state_;
};

/// BLAKE2b-512 of the concatenation of two spans.
Hash Blake2b512(std::span<const u8> a, std::span<const u8> b = {});

/// The IETF nonce for a 64-bit counter: four zero bytes, then the counter little-endian.
Nonce CounterNonce(u64 counter);

/// Encrypts `data` in place and writes the tag.
void AeadSeal(const Key& key, const Nonce& nonce, std::span<const u8> ad, std::span<u8> data,
              Tag& tag);

/// Authenticates and decrypts `data` in place. On failure `data` is left as it was.
bool AeadOpen(const Key& key, const Nonce& nonce, std::span<const u8> ad, std::span<u8> data,
              const Tag& tag);

} // namespace Crypto

/// SHA-256 (FIPS 180-4), fed in pieces. Copyable, so that a common prefix is
/// hashed once and each copy goes on with its own tail.
class Sha256 {
public:
    Sha256();

    void Update(std::span<const u8> data);
    Digest Final();

private:
    alignas(8) std::array<u8, 104> state_;
};

} // namespace Libraries::Net::LinkAuth
