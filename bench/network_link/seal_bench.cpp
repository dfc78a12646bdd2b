// Sealed server-link datagrams of 1200 bytes against a bare ChaCha20-Poly1305
// seal of the same size.

#include <cstring>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "emulator/core/libraries/network/link/datagram.h"
#include "emulator/core/libraries/network/link/session.h"
#include "support/report_main.h"

namespace {

namespace LinkAuth = Libraries::Net::LinkAuth;
namespace Link = Libraries::Net::Link;

// Times sealing and opening of link datagrams in a Session, with a direct libsodium encryption as
// the baseline for the sealing. A Session takes two keys, and the receiver gets them in the
// opposite order to the sender so that the two ends match. The opening benchmark seals its whole
// batch before the loop and hands it to a new receiver in each iteration.
constexpr std::size_t kDatagramSize = 1200;
// Subtracted from the datagram size to get the frame: 1200 - 15 = 1185 bytes. If the layout made
// by EncodeData changes, this must follow, or the byte rates no longer fit.
constexpr std::size_t kDataHeader = 15; // header, address, port

LinkAuth::Key KeyOf(u8 byte) {
    LinkAuth::Key key;
    key.fill(byte);
    return key;
}

// What the transport does per frame: wrap it as a data datagram and seal it.
void BM_SealLinkDatagram(benchmark::State& state) {
    LinkAuth::Session session(KeyOf(1), KeyOf(2));
    const std::vector<u8> frame(kDatagramSize - kDataHeader, 0x5A);
    for (auto _ : state) {
        // Seal changes the datagram in place, so each iteration encodes a new one, and that
        // encoding is part of the measured time.
        auto datagram = Link::EncodeData(0x0100007F, 0x3930, frame);
        session.Seal(datagram);
        benchmark::DoNotOptimize(datagram.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kDatagramSize);
}
BENCHMARK(BM_SealLinkDatagram);

void BM_BareChaCha20Poly1305Seal(benchmark::State& state) {
    // libsodium must be initialised before use; a repeated call returns 1, so only a negative
    // result is a failure.
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium failed to start");
        return;
    }
    const auto key = KeyOf(1);
    std::array<u8, 12> nonce{};
    std::vector<u8> data(kDatagramSize, 0x5A);
    std::array<u8, 16> tag{};
    u64 counter = 0;
    for (auto _ : state) {
        ++counter;
        // The counter fills the last 8 of the 12 nonce bytes and the first four stay zero, so no
        // nonce repeats under this key.
        std::memcpy(nonce.data() + 4, &counter, sizeof(counter));
        // Input and output are the same buffer, so each round encrypts the previous round's
        // ciphertext; the length stays 1200 and the tag goes to its own array.
        crypto_aead_chacha20poly1305_ietf_encrypt_detached(data.data(), tag.data(), nullptr,
                                                           data.data(), data.size(), nullptr, 0,
                                                           nullptr, nonce.data(), key.data());
        benchmark::DoNotOptimize(tag.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kDatagramSize);
}
BENCHMARK(BM_BareChaCha20Poly1305Seal);

// The receiving side: authenticate, decrypt and pass the replay window.
void BM_OpenLinkDatagram(benchmark::State& state) {
    LinkAuth::Session sender(KeyOf(1), KeyOf(2));
    const std::vector<u8> frame(kDatagramSize - kDataHeader, 0x5A);
    std::vector<std::vector<u8>> sealed(4096);
    for (auto& datagram : sealed) {
        datagram = Link::EncodeData(0x0100007F, 0x3930, frame);
        sender.Seal(datagram);
    }
    std::vector<u8> scratch;
    for (auto _ : state) {
        state.PauseTiming();
        // A receiver that has already seen the batch would refuse it as replayed, so each
        // iteration starts with a new one, built while the clock is stopped.
        LinkAuth::Session receiver(KeyOf(2), KeyOf(1));
        state.ResumeTiming();
        for (const auto& datagram : sealed) {
            // Open works on a copy, which leaves the sealed batch intact for the next iteration.
            // The copy is timed, but scratch keeps its capacity between rounds.
            scratch = datagram;
            benchmark::DoNotOptimize(receiver.Open(scratch));
        }
    }
    state.SetItemsProcessed(state.iterations() * sealed.size());
    state.SetBytesProcessed(state.iterations() * sealed.size() * kDatagramSize);
}
BENCHMARK(BM_OpenLinkDatagram);

} // namespace

QM_BENCHMARK_MAIN();
