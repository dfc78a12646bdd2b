#include "emulator/core/libraries/network/link/crypto.h"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "common/assert.h"

namespace Libraries::Net::LinkAuth {

namespace {

// libsodium picks its fastest code paths in sodium_init; every entry below
// makes sure it ran once.
void EnsureSodium() {
    static const bool ready = [] {
        ASSERT_MSG(sodium_init() >= 0, "libsodium failed to start");
        return true;
    }();
    (void)ready;
}

} // namespace

namespace Crypto {

static_assert(sizeof(crypto_generichash_state) <= 384);
static_assert(alignof(crypto_generichash_state) <= 64);

void Wipe(void* data, std::size_t size) {
    sodium_memzero(data, size);
}

std::optional<Key> X25519(const Key& scalar, const Key& point) {
    EnsureSodium();
    Key out{};
    // libsodium refuses (and zeroes) an all-zero shared secret.
    if (crypto_scalarmult(out.data(), scalar.data(), point.data()) != 0) {
        Wipe(out);
        return std::nullopt;
    }
    return out;
}

Key X25519Public(const Key& scalar) {
    EnsureSodium();
    Key out{};
    crypto_scalarmult_base(out.data(), scalar.data());
    return out;
}

Blake2b::Blake2b() {
    EnsureSodium();
    auto* state = reinterpret_cast<crypto_generichash_state*>(state_.data());
    crypto_generichash_init(state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Blake2b::~Blake2b() {
    Wipe(state_);
}

void Blake2b::Update(std::span<const u8> data) {
    auto* state = reinterpret_cast<crypto_generichash_state*>(state_.data());
    crypto_generichash_update(state, data.data(), data.size());
}

Hash Blake2b::Final() {
    static_assert(crypto_generichash_BYTES_MAX == std::tuple_size_v<Hash>);
    auto* state = reinterpret_cast<crypto_generichash_state*>(state_.data());
    Hash out{};
    crypto_generichash_final(state, out.data(), out.size());
    return out;
}

Hash Blake2b512(std::span<const u8> a, std::span<const u8> b) {
    Blake2b hash;
    hash.Update(a);
    hash.Update(b);
    return hash.Final();
}

Nonce CounterNonce(u64 counter) {
    Nonce nonce{};
    for (int i = 0; i < 8; ++i) {
        nonce[4 + i] = static_cast<u8>(counter >> (8 * i));
    }
    return nonce;
}

void AeadSeal(const Key& key, const Nonce& nonce, std::span<const u8> ad, std::span<u8> data,
              Tag& tag) {
    EnsureSodium();
    static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == std::tuple_size_v<Nonce>);
    static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == std::tuple_size_v<Tag>);
    // libsodium declares the text pointer non-null even for an empty text.
    u8 empty = 0;
    u8* const text = data.empty() ? &empty : data.data();
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(
        text, tag.data(), nullptr, text, data.size(), ad.data(), ad.size(), nullptr,
        nonce.data(), key.data());
}

bool AeadOpen(const Key& key, const Nonce& nonce, std::span<const u8> ad, std::span<u8> data,
              const Tag& tag) {
    EnsureSodium();
    // libsodium zeroes its output when the tag fails, so the plaintext goes to
    // a scratch buffer first and the caller's bytes change only on success.
    std::array<u8, 2048> small;
    std::vector<u8> large;
    u8* scratch = small.data();
    if (data.size() > small.size()) {
        large.resize(data.size());
        scratch = large.data();
    }
    const u8 empty = 0;
    const bool ok = crypto_aead_chacha20poly1305_ietf_decrypt_detached(
                        scratch, nullptr, data.empty() ? &empty : data.data(), data.size(),
                        tag.data(), ad.data(),
                        ad.size(), nonce.data(), key.data()) == 0;
    if (ok && !data.empty()) {
        std::memcpy(data.data(), scratch, data.size());
    }
    Wipe(scratch, data.size());
    return ok;
}

} // namespace Crypto

static_assert(sizeof(crypto_hash_sha256_state) == 104);

Sha256::Sha256() {
    EnsureSodium();
    crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()));
}

void Sha256::Update(std::span<const u8> data) {
    crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()),
                              data.data(), data.size());
}

Digest Sha256::Final() {
    Digest out{};
    crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()),
                             out.data());
    return out;
}

} // namespace Libraries::Net::LinkAuth
