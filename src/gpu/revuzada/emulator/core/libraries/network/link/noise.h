#pragma once

// The Noise protocol framework's handshake pattern NK over X25519,
// ChaCha20-Poly1305 and BLAKE2b ("Noise_NK_25519_ChaChaPoly_BLAKE2b"):
//   <- s
//   ...
//   -> e, es
//   <- e, ee
// The initiator knows the responder's static key beforehand and stays
// anonymous. Both halves are here; this game is the initiator, the responder
// half serves relay servers written against this module (and its tests).

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "emulator/core/libraries/network/link/crypto.h"

namespace Libraries::Net::LinkAuth::Noise {

inline constexpr std::string_view kProtocolName = "Noise_NK_25519_ChaChaPoly_BLAKE2b";

/// DH(): X25519; empty when the shared secret is all zero.
std::optional<Key> Dh(const Key& private_key, const Key& public_key);

/// HMAC-BLAKE2b-512 over the concatenation of two data spans. The key is at
/// most one 128-byte block.
Hash Hmac(std::span<const u8> key, std::span<const u8> a, std::span<const u8> b = {});

/// HKDF with two outputs, as Noise defines it.
std::pair<Hash, Hash> Hkdf(const Hash& chaining_key, std::span<const u8> input);

/// The Noise symmetric state. Copies are independent; every copy wipes itself.
struct Symmetric {
    Hash chaining_key{};
    Hash handshake_hash{};
    Key cipher_key{};
    u64 nonce = 0;
    bool has_key = false;

    Symmetric() = default;
    Symmetric(const Symmetric&) = default;
    Symmetric& operator=(const Symmetric&) = default;
    ~Symmetric();

    /// InitializeSymmetric(protocol name).
    static Symmetric Start(std::string_view protocol_name = kProtocolName);

    void MixHash(std::span<const u8> data);
    void MixKey(std::span<const u8> input);

    /// Encrypts `text` in place (once a key is mixed in), with the handshake
    /// hash as associated data, and mixes the ciphertext and tag into the hash.
    void EncryptAndHash(std::span<u8> text, Tag& tag);

    /// The reverse of EncryptAndHash. On failure nothing changes.
    bool DecryptAndHash(std::span<u8> text, const Tag& tag);

    /// The two transport keys: the initiator sends with the first and receives
    /// with the second.
    std::pair<Key, Key> Split() const;
};

/// The state after the prologue and the pre-message "<- s".
Symmetric StartNk(std::span<const u8> prologue, const Key& responder_static);

/// What a handshake message adds around its payload: on the wire it is
/// e_public || encrypted payload || tag.
struct Message {
    Key e_public;
    Tag tag;
};

/// Initiator, "-> e, es": `payload` is encrypted in place. Empty when the DH
/// result is all zero.
std::optional<Message> WriteNkFirst(Symmetric& state, const Key& e_private,
                                    const Key& responder_static, std::span<u8> payload);

/// Initiator, "<- e, ee": `payload` is decrypted in place. False when the DH
/// result is all zero or the tag does not hold; `state` is then unspecified.
bool ReadNkSecond(Symmetric& state, const Key& e_private, const Key& responder_e_public,
                  std::span<u8> payload, const Tag& tag);

/// Responder, reading "-> e, es" with its static private key.
bool ReadNkFirst(Symmetric& state, const Key& static_private, const Key& initiator_e_public,
                 std::span<u8> payload, const Tag& tag);

/// Responder, "<- e, ee": `payload` is encrypted in place.
std::optional<Message> WriteNkSecond(Symmetric& state, const Key& e_private,
                                     const Key& initiator_e_public, std::span<u8> payload);

} // namespace Libraries::Net::LinkAuth::Noise
