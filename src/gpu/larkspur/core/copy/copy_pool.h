#pragma once

// The copy pool: a few worker threads that run the GPU side's host copies.
// Small copy items are batched per thread into one task; plain tasks run
// asynchronously; AfterCopies callbacks run once every task submitted before
// them has finished; ParallelFor spreads an index range over the workers and
// the caller. With no workers, or while the runtime's optimisation mask
// switches the pool off (bit 17), everything runs on the caller at once.

#include <cstdint>
#include <functional>

namespace QmCopy {

/// One copy item. The pool reads only `run` and `bytes`; the operands belong
/// to the producer.
struct Item {
    void (*run)(const Item& item) = nullptr;
    std::uint64_t context = 0;
    std::uint64_t source = 0;
    std::uint64_t destination = 0;
    std::uint64_t bytes = 0;
    std::uint64_t target = 0;
};

/// Bit of runtime_disabled_optimizations that switches the pool off.
inline constexpr std::uint64_t kDisableBit = 0x20000;

/// The number of workers for a QM_COPY_THREADS text (null when unset) on a
/// machine with this many processors.
unsigned WorkerCountFor(const char* setting, unsigned processors);
unsigned WorkerCount();

bool Enabled();
/// Adds the item to the calling thread's batch, which is handed to the pool
/// at 256 items or past 512 KiB. Items left when the thread ends are run.
void QueueCopy(const Item& item);
void FlushBatch();
void Async(std::function<void()> task);
/// Runs the callback after every task submitted before it (the caller's
/// flushed batch included) and every earlier callback.
void AfterCopies(std::function<void()> callback);
/// Returns when every submitted task has finished and every callback has run;
/// the calling thread's own batch runs inline first. Inside a callback it
/// waits for the tasks only: the callbacks behind it run once it returns.
void WaitAsync();
/// Whether the calling thread is running an AfterCopies callback.
bool InCallback();
/// fn(0) ... fn(n - 1) on the workers and the caller; returns when all are done.
void ParallelFor(std::uint64_t n, const std::function<void(std::uint64_t)>& fn);

} // namespace QmCopy
