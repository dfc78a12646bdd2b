#pragma once

// A bit per sparse block of game memory, set while the block is backed (the
// buffer cache keeps it beside its list of backings, set where a backing is
// added and cleared where one is taken away), with a second bit per 64-block
// word set while that word is all ones: whether a range is backed all
// through takes a load for each end word and one for each 4,096 blocks
// between them. The words are zero pages until written (calloc of a few
// MiB maps them).

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/assert.h"
#include "common/types.h"

namespace VideoCore {

class BlockMap {
public:
    explicit BlockMap(u64 blocks_)
        : blocks{blocks_}, words{Allocate((blocks_ + 63) / 64)},
          full{Allocate((blocks_ + 4095) / 4096)} {}

    /// Blocks [first, end) are backed.
    void Set(u64 first, u64 end) { Change<true>(first, end); }
    /// Blocks [first, end) are backed no more.
    void Clear(u64 first, u64 end) { Change<false>(first, end); }

    /// Whether every block of [first, last] is backed.
    bool AllSet(u64 first, u64 last) const {
        if (first > last || last >= blocks) {
            return false;
        }
        const u64 first_word = first / 64;
        const u64 last_word = last / 64;
        if (first_word == last_word) {
            return AllOnes(words[first_word], first % 64, last % 64);
        }
        // The head word, the tail word, and the words between them by their
        // summary bits.
        return AllOnes(words[first_word], first % 64, 63) &&
               AllOnes(words[last_word], 0, last % 64) &&
               (first_word + 1 == last_word || AllFull(first_word + 1, last_word - 1));
    }

private:
    struct Free {
        void operator()(u64* p) const { std::free(p); }
    };
    using Words = std::unique_ptr<u64[], Free>;

    static Words Allocate(u64 count) {
        auto* const p = static_cast<u64*>(std::calloc(count, sizeof(u64)));
        ASSERT_MSG(p != nullptr, "Block map: out of memory");
        return Words{p};
    }
    static bool AllOnes(u64 word, u64 lo, u64 hi) {
        const u64 want = Mask(lo, hi);
        return (word & want) == want;
    }
    /// Whether words [first, last] of `words` are all ones, by their bits in `full`.
    bool AllFull(u64 first, u64 last) const {
        const u64 a = first / 64;
        const u64 b = last / 64;
        if (a == b) {
            return AllOnes(full[a], first % 64, last % 64);
        }
        if (!AllOnes(full[a], first % 64, 63) || !AllOnes(full[b], 0, last % 64)) {
            return false;
        }
        for (u64 i = a + 1; i < b; ++i) {
            if (full[i] != ~u64{0}) {
                return false;
            }
        }
        return true;
    }
    /// Bits lo to hi of a word, both included.
    static u64 Mask(u64 lo, u64 hi) { return (~u64{0} >> (63 - hi)) & (~u64{0} << lo); }

    template <bool set>
    void Change(u64 first, u64 end) {
        ASSERT(first <= end && end <= blocks);
        for (u64 at = first; at < end;) {
            const u64 w = at / 64;
            const u64 hi = std::min<u64>(end - w * 64, 64) - 1;
            const u64 mask = Mask(at % 64, hi);
            words[w] = set ? words[w] | mask : words[w] & ~mask;
            const u64 bit = u64{1} << (w % 64);
            full[w / 64] = words[w] == ~u64{0} ? full[w / 64] | bit : full[w / 64] & ~bit;
            at = w * 64 + hi + 1;
        }
    }

    u64 blocks;
    Words words;
    Words full;  ///< a bit per word of `words`: all ones
};

} // namespace VideoCore
