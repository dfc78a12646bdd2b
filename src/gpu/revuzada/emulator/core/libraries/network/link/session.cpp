#include "emulator/core/libraries/network/link/session.h"

#include <algorithm>

namespace Libraries::Net::LinkAuth {

void SealWithCounter(const Key& key, u64 counter, std::vector<u8>& datagram) {
    const std::size_t ad_size = std::min(datagram.size(), kSealedHeaderSize);
    Tag tag{};
    const std::span<u8> all(datagram);
    Crypto::AeadSeal(key, Crypto::CounterNonce(counter), all.first(ad_size), all.subspan(ad_size),
                     tag);
    for (int i = 0; i < 8; ++i) {
        datagram.push_back(static_cast<u8>(counter >> (8 * i)));
    }
    datagram.insert(datagram.end(), tag.begin(), tag.end());
}

Session::Session(const Key& send_key, const Key& receive_key)
    : send_key_(send_key), receive_key_(receive_key) {
}

Session::~Session() {
    Crypto::Wipe(send_key_);
    Crypto::Wipe(receive_key_);
}

void Session::Seal(std::vector<u8>& datagram) {
    SealWithCounter(send_key_, next_send_counter_++, datagram);
}

bool Session::Seen(u64 counter) const {
    const u64 bit = counter % kWindowBits;
    return (window_[bit / 64] >> (bit % 64)) & 1;
}

void Session::Mark(u64 counter) {
    const u64 bit = counter % kWindowBits;
    window_[bit / 64] |= u64{1} << (bit % 64);
}

Session::OpenResult Session::Open(std::span<u8> datagram) {
    if (datagram.size() < kSealedHeaderSize + kSealTrailerSize) {
        return OpenResult::TooShort;
    }
    const std::size_t body_end = datagram.size() - kSealTrailerSize;
    u64 counter = 0;
    for (int i = 0; i < 8; ++i) {
        counter |= u64{datagram[body_end + i]} << (8 * i);
    }
    if (counter == 0) {
        return OpenResult::Replayed;
    }
    if (counter <= highest_received_ &&
        (highest_received_ - counter >= kWindowBits || Seen(counter))) {
        return OpenResult::Replayed;
    }

    Tag tag{};
    std::copy_n(datagram.begin() + body_end + 8, tag.size(), tag.begin());
    const auto header = datagram.first(kSealedHeaderSize);
    const auto body = datagram.subspan(kSealedHeaderSize, body_end - kSealedHeaderSize);
    if (!Crypto::AeadOpen(receive_key_, Crypto::CounterNonce(counter), header, body, tag)) {
        return OpenResult::AuthenticationFailed;
    }

    if (counter > highest_received_) {
        if (counter - highest_received_ >= kWindowBits) {
            window_.fill(0);
        } else {
            // The window slides: the counters skipped over lose their old bits.
            for (u64 c = highest_received_ + 1; c < counter; ++c) {
                const u64 bit = c % kWindowBits;
                window_[bit / 64] &= ~(u64{1} << (bit % 64));
            }
        }
        highest_received_ = counter;
    }
    Mark(counter);
    return OpenResult::Opened;
}

std::optional<std::vector<u8>> Session::Unseal(std::span<const u8> datagram) {
    std::vector<u8> copy(datagram.begin(), datagram.end());
    if (Open(copy) != OpenResult::Opened) {
        return std::nullopt;
    }
    copy.resize(copy.size() - kSealTrailerSize);
    return copy;
}

} // namespace Libraries::Net::LinkAuth
