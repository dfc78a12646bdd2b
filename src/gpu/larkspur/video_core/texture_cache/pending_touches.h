#pragma once

// The LRU touches that lookups without the cache lock leave to the lock's
// holder: a bounded ring of words that any thread appends to (a slot taken
// by a compare-and-swap of the tail, refused when the ring is full) and the
// lock's holder takes from in the order they were taken, before it reads or
// changes the LRU, so that the LRU's order is the one the touches would
// have made at once. A word is an image slot and the collector tick it was
// touched at; zero marks a cell not written yet.

#include <array>
#include <atomic>

#include "common/types.h"

namespace VideoCore {

class PendingTouches {
public:
    static constexpr u64 kCells = u64{1} << 15;
    static constexpr u32 kIdBits = 24;
    /// Slots from this one on are never appended.
    static constexpr u32 kMaxId = (1u << kIdBits) - 1;

    /// Any thread: appends the touch of slot `id` (below kMaxId) at `tick`
    /// (below 2^40); false when the ring is full.
    bool TryPush(u32 id, u64 tick) {
        u64 pos = tail.load(std::memory_order_relaxed);
        do {
            if (pos - head.load(std::memory_order_acquire) >= kCells) {
                return false;
            }
        } while (!tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed,
                                             std::memory_order_relaxed));
        cells[pos & (kCells - 1)].store(u64{id + 1} | tick << kIdBits, std::memory_order_release);
        return true;
    }

    /// Whether a touch may wait (a cell taken, written or not).
    bool Any() const {
        return tail.load(std::memory_order_acquire) != head.load(std::memory_order_relaxed);
    }

    /// The lock's holder: hands each written touch to `apply(id, tick)` in
    /// order, up to the first cell still being written.
    template <typename Apply>
    void Drain(Apply&& apply) {
        u64 at = head.load(std::memory_order_relaxed);
        const u64 end = tail.load(std::memory_order_acquire);
        for (; at != end; ++at) {
            std::atomic<u64>& cell = cells[at & (kCells - 1)];
            const u64 word = cell.load(std::memory_order_acquire);
            if (word == 0) {
                break;
            }
            cell.store(0, std::memory_order_relaxed);
            apply(static_cast<u32>(word & ((u64{1} << kIdBits) - 1)) - 1, word >> kIdBits);
        }
        head.store(at, std::memory_order_release);
    }

private:
    alignas(64) std::atomic<u64> tail{0};
    alignas(64) std::atomic<u64> head{0};
    alignas(64) std::array<std::atomic<u64>, kCells> cells{};
};

} // namespace VideoCore
