#pragma once

// Spare host threads for guest threads. Starting a host thread costs far more
// than handing work to one that waits: the clone, the alternate signal stack
// and, where user code cannot write the GS base itself, the kernel call that
// points GS at the thread's slot block. A refill thread of the runtime's own
// keeps a couple of host threads started ahead of time, each on a pooled host
// stack with its fault stack installed and GS pointing at its own block, so
// that Create only hands one its record and wakes it. Each spare still serves
// one guest thread only and ends with it: whatever lives in thread-locals
// starts fresh for every guest thread.
//
// Spares are kept for the host stack size that the latest two Creates in a
// row asked for; a size asked for once gets its own host thread as before.
// QM_SPARE_THREADS=0 turns them off, so that every Create starts its own.
//
// What this costs: the process spends more CPU time per guest thread (two
// more wakes, and a host thread started by the refill thread costs the
// kernel more than one started by the thread that later joins it). On an
// idle machine that buys nothing, since a new host thread starts within tens
// of microseconds there, so spares are refilled only while the host threads
// that Create starts find the machine busy: a new thread there waits for a
// processor until the next scheduler tick, while a woken spare, having slept,
// gets one at once (NoteHostThreadStart). Spares still waiting are handed out
// either way.
//
// A guest thread on a spare starts with what the refill thread has rather
// than what its creator has: the signal mask and nice value the process
// started with, the normal scheduling class, and the affinity of the thread
// whose Create started the refill thread (the runtime never changes a host
// thread's affinity, so that is the process's). A guest thread on a host
// thread of its own inherits its creator's, as any host thread does.

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "runtime/thread/thread_record.h"

namespace Runtime::Thread {

/// A started host thread waiting for a record. It lives at the low end of
/// its own stack, which holds nothing else until the thread runs deep.
struct SpareThread {
    pthread_t thread{};
    /// The pooled host stack it runs on, [stack_low, stack_low + stack_size).
    std::uint64_t stack_low = 0;
    std::uint64_t stack_size = 0;
    RuntimeThread* record = nullptr;
    /// Without a record (awake or asleep), handed a record, or told to end.
    std::atomic<std::uint32_t> state{0};
};

/// Takes a spare on a host stack of the size that has set up and sleeps out
/// of the pool; null when there is none (spares turned off, none kept for
/// that size yet, or the refill thread behind). Called once by every
/// Create: the size becomes the kept one when the Create before asked for it
/// too.
SpareThread* TakeSpareThread(std::uint64_t host_stack_size);

/// Gives a taken spare the record, complete and listed, and wakes it: it runs
/// the record's thread with HostStart and ends. The spare is not touched
/// afterwards.
void StartOnSpareThread(SpareThread* spare, RuntimeThread* record);

/// Called at the end of every Create: starts the refill thread the first time
/// and wakes it when the pool lacks spares of the kept size.
void RefillSpareThreads();

/// The clock of NoteHostThreadStart, in nanoseconds.
std::uint64_t HostStartClock();

/// Called first by a host thread that Create started for a guest thread,
/// with the HostStartClock reading taken before its start was asked for (0:
/// not measured). Starts that waited long for a processor mark the machine
/// busy, and spares are refilled from then on; quick ones mark it idle
/// again, and the spares still waiting are handed out but no more are
/// started.
void NoteHostThreadStart(std::uint64_t asked_at);

/// Whether the latest host thread starts marked the machine busy (spares
/// are refilled while it is). For tests.
bool HostStartsFindTheMachineBusy();

/// Blocks until a spare on a host stack of the size sleeps in the pool,
/// having the refill thread start one whether the machine is busy or not. False
/// at once when none will come: spares turned off, that size not the kept
/// one, or the last start failed. For tests.
bool AwaitSpareThread(std::uint64_t host_stack_size);

} // namespace Runtime::Thread
