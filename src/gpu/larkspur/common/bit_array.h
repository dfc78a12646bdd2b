#pragma once

// A fixed array of bits with run queries: the page bits of one 4 MiB region
// (1024 pages) of the GPU page tracking. Runs are half-open {start, end}.

#include <array>
#include <bit>
#include <cstddef>

#include "common/types.h"

namespace Common {

template <std::size_t N>
class BitArray {
    static_assert(N % 64 == 0, "whole words only");

public:
    static constexpr std::size_t kWords = N / 64;

    /// A run of set bits; {N, N} is "no run".
    struct Range {
        std::size_t start = N;
        std::size_t end = N;
        bool operator==(const Range&) const = default;
    };

    class Iterator {
    public:
        Iterator(const BitArray* bits_, Range range_) : bits{bits_}, range{range_} {}
        const Range& operator*() const { return range; }
        Iterator& operator++() {
            range = bits->FirstRangeFrom(range.end);
            return *this;
        }
        bool operator==(const Iterator& other) const { return range == other.range; }

    private:
        const BitArray* bits;
        Range range;
    };

    constexpr BitArray() = default;

    bool Get(std::size_t bit) const { return (words[bit / 64] >> (bit % 64)) & 1; }
    void Set(std::size_t bit) { words[bit / 64] |= u64{1} << (bit % 64); }
    void Clear(std::size_t bit) { words[bit / 64] &= ~(u64{1} << (bit % 64)); }

    /// Sets or clears the bits [start, end).
    void SetRange(std::size_t start, std::size_t end, bool value = true) {
        while (start < end) {
            const std::size_t word = start / 64;
            const std::size_t first = start % 64;
            const std::size_t last = std::min<std::size_t>(64, first + (end - start));
            const u64 mask = (last == 64 ? ~u64{0} : ((u64{1} << last) - 1)) & ~((u64{1} << first) - 1);
            if (value) {
                words[word] |= mask;
            } else {
                words[word] &= ~mask;
            }
            start += last - first;
        }
    }
    void ClearRange(std::size_t start, std::size_t end) { SetRange(start, end, false); }
    void Fill(bool value) { words.fill(value ? ~u64{0} : 0); }

    /// True when any bit of [start, end) is set (end at most N).
    bool AnyInRange(std::size_t start, std::size_t end) const {
        if (start >= end) {
            return false;
        }
        const std::size_t first = start / 64;
        const std::size_t last = (end - 1) / 64;
        const u64 head = ~u64{0} << (start % 64);
        const u64 tail = ~u64{0} >> (63 - (end - 1) % 64);
        if (first == last) {
            return (words[first] & head & tail) != 0;
        }
        if ((words[first] & head) != 0) {
            return true;
        }
        for (std::size_t i = first + 1; i < last; ++i) {
            if (words[i] != 0) {
                return true;
            }
        }
        return (words[last] & tail) != 0;
    }
    /// Bit w set when word w (bits 64w to 64w + 63) holds a set bit.
    u64 NonZeroWords() const
        requires(kWords <= 64)
    {
        u64 out = 0;
        for (std::size_t i = 0; i < kWords; ++i) {
            out |= u64{words[i] != 0} << i;
        }
        return out;
    }
    /// The words NonZeroWords names that hold bits of [start, end), start < end <= N.
    static u64 WordsOf(std::size_t start, std::size_t end)
        requires(kWords <= 64)
    {
        const std::size_t first = start / 64;
        const std::size_t count = (end - 1) / 64 - first + 1;
        return (count == 64 ? ~u64{0} : (u64{1} << count) - 1) << first;
    }
    bool None() const {
        for (const u64 word : words) {
            if (word != 0) {
                return false;
            }
        }
        return true;
    }
    std::size_t Count() const {
        std::size_t count = 0;
        for (const u64 word : words) {
            count += static_cast<std::size_t>(std::popcount(word));
        }
        return count;
    }

    /// The first run of set bits at or after pos (a run that began before pos
    /// starts at pos); {N, N} when there is none.
    Range FirstRangeFrom(std::size_t pos) const {
        const std::size_t start = FindFrom(pos, true);
        if (start >= N) {
            return {};
        }
        return {start, FindFrom(start, false)};
    }
    Range FirstRange() const { return FirstRangeFrom(0); }
    /// The last run of set bits; {0, 0} when no bit is set.
    Range LastRange() const {
        for (std::size_t w = kWords; w-- > 0;) {
            if (words[w] == 0) {
                continue;
            }
            const std::size_t end = w * 64 + 64 - static_cast<std::size_t>(std::countl_zero(words[w]));
            std::size_t start = end;
            while (start > 0 && Get(start - 1)) {
                const std::size_t bit = start - 1;
                if (bit % 64 == 63 && words[bit / 64] == ~u64{0}) {
                    start -= 64;
                } else {
                    --start;
                }
            }
            return {start, end};
        }
        return {0, 0};
    }

    Iterator begin() const { return Iterator{this, FirstRange()}; }
    Iterator end() const { return Iterator{this, Range{}}; }

    BitArray operator^(const BitArray& other) const { return Combine(other, [](u64 a, u64 b) { return a ^ b; }); }
    BitArray operator&(const BitArray& other) const { return Combine(other, [](u64 a, u64 b) { return a & b; }); }
    BitArray operator|(const BitArray& other) const { return Combine(other, [](u64 a, u64 b) { return a | b; }); }
    BitArray operator~() const {
        BitArray out;
        for (std::size_t i = 0; i < kWords; ++i) {
            out.words[i] = ~words[i];
        }
        return out;
    }
    BitArray& operator|=(const BitArray& other) { return *this = *this | other; }
    BitArray& operator&=(const BitArray& other) { return *this = *this & other; }
    bool operator==(const BitArray&) const = default;

    const std::array<u64, kWords>& Words() const { return words; }

private:
    template <typename F>
    BitArray Combine(const BitArray& other, F f) const {
        BitArray out;
        for (std::size_t i = 0; i < kWords; ++i) {
            out.words[i] = f(words[i], other.words[i]);
        }
        return out;
    }

    /// The first bit at or after pos with the value; N when none.
    std::size_t FindFrom(std::size_t pos, bool value) const {
        if (pos >= N) {
            return N;
        }
        std::size_t w = pos / 64;
        u64 word = (value ? words[w] : ~words[w]) & (~u64{0} << (pos % 64));
        while (word == 0) {
            if (++w == kWords) {
                return N;
            }
            word = value ? words[w] : ~words[w];
        }
        return w * 64 + static_cast<std::size_t>(std::countr_zero(word));
    }

    std::array<u64, kWords> words{};
};

} // namespace Common
