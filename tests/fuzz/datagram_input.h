#pragma once

// Fuzz inputs that carry several datagrams, for the targets of the network
// and co-op readers: each datagram is a little-endian 16-bit length and that
// many bytes; a length that runs past the end takes what is left. Each
// datagram is copied into a buffer of exactly its size, as a socket hands it
// over, so that a reader that goes one byte too far meets AddressSanitizer
// rather than the next datagram. The corpus
// writers build their seeds with AppendDatagram and write them with WriteSeed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "corpus_writer.h"

namespace FuzzInput {

inline std::vector<std::vector<std::uint8_t>> SplitDatagrams(std::span<const std::uint8_t> bytes) {
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t at = 0;
    while (bytes.size() - at >= 2) {
        const std::size_t length = bytes[at] | (static_cast<std::size_t>(bytes[at + 1]) << 8);
        at += 2;
        const std::size_t taken = length < bytes.size() - at ? length : bytes.size() - at;
        const auto datagram = bytes.subspan(at, taken);
        out.emplace_back(datagram.begin(), datagram.end());
        at += taken;
    }
    return out;
}

inline void AppendDatagram(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> datagram) {
    const std::size_t length = datagram.size() < 0xFFFF ? datagram.size() : 0xFFFF;
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.insert(out.end(), datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(length));
}

/// A network between two ends that delivers datagrams as a schedule says: one
/// byte for each datagram (low two bits: 0 lost, 1 delivered, 2 delivered
/// twice, 3 held back and delivered after the next one), in the first
/// kBadRounds rounds only; after them, or once the schedule is used up, every
/// datagram is delivered. Release delivers what is held back.
class ScheduledNetwork {
public:
    explicit ScheduledNetwork(std::span<const std::uint8_t> schedule) : schedule_(schedule) {}

    /// The rounds in which the schedule applies.
    static constexpr int kBadRounds = 200;

    template <typename Deliver>
    void Carry(int round, std::vector<std::vector<std::uint8_t>> datagrams, Deliver deliver) {
        for (auto& datagram : datagrams) {
            const bool bad = round < kBadRounds && next_ < schedule_.size();
            const std::uint8_t step = bad ? (schedule_[next_++] & 3) : 1;
            if (step == 0) {
                continue;
            }
            if (step == 3) {
                held_.push_back(std::move(datagram));
                continue;
            }
            deliver(datagram);
            if (step == 2) {
                deliver(datagram);
            }
            for (const auto& held : held_) {
                deliver(held);
            }
            held_.clear();
        }
    }

    template <typename Deliver>
    void Release(Deliver deliver) {
        for (const auto& held : held_) {
            deliver(held);
        }
        held_.clear();
    }

private:
    std::span<const std::uint8_t> schedule_;
    std::size_t next_ = 0;
    std::vector<std::vector<std::uint8_t>> held_;
};

} // namespace FuzzInput
