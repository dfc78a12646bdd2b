/*
 * Runs both sides of the Noise NK handshake over one symmetric state: chaining key, handshake
 * hash, cipher key and nonce. StartNk seeds the state, each message mixes in a clear ephemeral key
 * and one DH result before its payload is encrypted or decrypted, and Split derives the transport
 * keys at the end. Both sides have to mix the same values in the same order, or the next tag check
 * fails.
 */
#include "emulator/core/libraries/network/link/noise.h"

#include <algorithm>

#include "common/assert.h"

namespace Libraries::Net::LinkAuth::Noise {

namespace {

constexpr std::size_t kBlockSize = 128; // BLAKE2b block, the HMAC block

std::span<const u8> Bytes(std::string_view text) {
    return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

} // namespace

std::optional<Key> Dh(const Key& private_key, const Key& public_key) {
    return Crypto::X25519(private_key, public_key);
}

Hash Hmac(std::span<const u8> key, std::span<const u8> a, std::span<const u8> b) {
    // HMAC hashes a key longer than a block first; that step is absent here, so such a key is not
    // accepted.
    ASSERT(key.size() <= kBlockSize);
    std::array<u8, kBlockSize> pad{};
    std::copy(key.begin(), key.end(), pad.begin());

    for (u8& byte : pad) {
        byte ^= 0x36;
    }
    Crypto::Blake2b inner;
    inner.Update(pad);
    inner.Update(a);
    inner.Update(b);
    Hash inner_hash = inner.Final();

    for (u8& byte : pad) {
        // The pad holds key ^ 0x36; this XOR cancels the 0x36 and leaves key ^ 0x5C, the outer
        // pad, without reading the key again.
        byte ^= 0x36 ^ 0x5C;
    }
    Hash out = Crypto::Blake2b512(pad, inner_hash);
    Crypto::Wipe(pad);
    Crypto::Wipe(inner_hash);
    return out;
}

std::pair<Hash, Hash> Hkdf(const Hash& chaining_key, std::span<const u8> input) {
    static const std::array<u8, 1> one{0x01};
    static const std::array<u8, 1> two{0x02};
    Hash temp = Hmac(chaining_key, input);
    Hash out1 = Hmac(temp, one);
    // The second output covers the first one followed by 0x02, so the order of the two calls
    // matters.
    Hash out2 = Hmac(temp, out1, two);
    Crypto::Wipe(temp);
    return {out1, out2};
}

Symmetric::~Symmetric() {
    Crypto::Wipe(chaining_key);
    Crypto::Wipe(handshake_hash);
    Crypto::Wipe(cipher_key);
}

Symmetric Symmetric::Start(std::string_view protocol_name) {
    Symmetric s;
    const auto name = Bytes(protocol_name);
    // A name that fits is padded with zeros rather than hashed: the default one has 33 characters,
    // leaving 31 zero bytes of 64.
    if (name.size() <= s.handshake_hash.size()) {
        std::copy(name.begin(), name.end(), s.handshake_hash.begin());
    } else {
        s.handshake_hash = Crypto::Blake2b512(name);
    }
    s.chaining_key = s.handshake_hash;
    return s;
}

void Symmetric::MixHash(std::span<const u8> data) {
    handshake_hash = Crypto::Blake2b512(handshake_hash, data);
}

void Symmetric::MixKey(std::span<const u8> input) {
    auto [ck, temp_k] = Hkdf(chaining_key, input);
    chaining_key = ck;
    // The cipher key is the first 32 bytes of the 64-byte output. A fresh key restarts the nonce
    // at 0, so no nonce repeats under one key.
    std::copy_n(temp_k.begin(), cipher_key.size(), cipher_key.begin());
    nonce = 0;
    has_key = true;
    Crypto::Wipe(ck);
    Crypto::Wipe(temp_k);
}

void Symmetric::EncryptAndHash(std::span<u8> text, Tag& tag) {
    if (!has_key) {
        // Before any key the text travels as it is and no tag is written.
        tag = {};
        MixHash(text);
        return;
    }
    // The associated data is the hash as it stood before this text; the ciphertext and tag enter
    // it only afterwards.
    Crypto::AeadSeal(cipher_key, Crypto::CounterNonce(nonce), handshake_hash, text, tag);
    ++nonce;
    Crypto::Blake2b hash;
    hash.Update(handshake_hash);
    hash.Update(text);
    hash.Update(tag);
    handshake_hash = hash.Final();
}

bool Symmetric::DecryptAndHash(std::span<u8> text, const Tag& tag) {
    // Without a key the tag is ignored and the text only enters the hash, mirroring
    // EncryptAndHash.
    if (!has_key) {
        MixHash(text);
        return true;
    }
    // The hash takes the ciphertext, so it is computed before decrypting.
    Crypto::Blake2b hash;
    hash.Update(handshake_hash);
    hash.Update(text);
    hash.Update(tag);
    Hash next = hash.Final();
    // The new hash waits in `next`, so a failed tag leaves the nonce and hash as they were.
    if (!Crypto::AeadOpen(cipher_key, Crypto::CounterNonce(nonce), handshake_hash, text, tag)) {
        return false;
    }
    ++nonce;
    handshake_hash = next;
    return true;
}

std::pair<Key, Key> Symmetric::Split() const {
    // Both sides derive the same pair from the chaining key alone, so the responder has to use the
    // two keys the other way round.
    auto [k1, k2] = Hkdf(chaining_key, {});
    std::pair<Key, Key> keys;
    std::copy_n(k1.begin(), keys.first.size(), keys.first.begin());
    std::copy_n(k2.begin(), keys.second.size(), keys.second.begin());
    Crypto::Wipe(k1);
    Crypto::Wipe(k2);
    return keys;
}

Symmetric StartNk(std::span<const u8> prologue, const Key& responder_static) {
    Symmetric s = Symmetric::Start();
    // The prologue goes in before the static key; swapping the two would give a different hash and
    // no common handshake.
    s.MixHash(prologue);
    s.MixHash(responder_static);
    return s;
}

namespace {

// Both messages of NK are one ephemeral key in clear, one DH of a private key
// with the other side's key, and the encrypted payload.
std::optional<Message> WriteEphemeral(Symmetric& state, const Key& e_private, const Key& remote,
                                      std::span<u8> payload) {
    Message message{Crypto::X25519Public(e_private), {}};
    state.MixHash(message.e_public);
    auto dh = Dh(e_private, remote);
    if (!dh) {
        // The ephemeral key is already in the hash by now, so the state cannot be reused for
        // another try.
        return std::nullopt;
    }
    state.MixKey(*dh);
    Crypto::Wipe(*dh);
    state.EncryptAndHash(payload, message.tag);
    return message;
}

bool ReadEphemeral(Symmetric& state, const Key& local_private, const Key& remote_e_public,
                   std::span<u8> payload, const Tag& tag) {
    state.MixHash(remote_e_public);
    // X25519 gives both sides the same secret: the writer's private key with the reader's public
    // key equals the reverse.
    auto dh = Dh(local_private, remote_e_public);
    if (!dh) {
        return false;
    }
    state.MixKey(*dh);
    Crypto::Wipe(*dh);
    return state.DecryptAndHash(payload, tag);
}

} // namespace

std::optional<Message> WriteNkFirst(Symmetric& state, const Key& e_private,
                                    const Key& responder_static, std::span<u8> payload) {
    return WriteEphemeral(state, e_private, responder_static, payload); // e, es
}

// `e_private` has to be the key given to WriteNkFirst, and `state` the one that call left behind.
bool ReadNkSecond(Symmetric& state, const Key& e_private, const Key& responder_e_public,
                  std::span<u8> payload, const Tag& tag) {
    return ReadEphemeral(state, e_private, responder_e_public, payload, tag); // e, ee
}

bool ReadNkFirst(Symmetric& state, const Key& static_private, const Key& initiator_e_public,
                 std::span<u8> payload, const Tag& tag) {
    return ReadEphemeral(state, static_private, initiator_e_public, payload, tag); // e, es
}

std::optional<Message> WriteNkSecond(Symmetric& state, const Key& e_private,
                                     const Key& initiator_e_public, std::span<u8> payload) {
    return WriteEphemeral(state, e_private, initiator_e_public, payload); // e, ee
}

} // namespace Libraries::Net::LinkAuth::Noise
