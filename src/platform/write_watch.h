#pragma once

// A watch on writes to one byte of memory, in every thread of the process, and
// a bounds test for reading memory from inside a signal handler.
//
// Each watched thread gets a hardware breakpoint of its own: a perf event of
// the breakpoint type for one-byte writes, whose overflow signal (the reserved
// real-time signal below) is routed to that thread. The handler calls the
// observer with the writer's instruction pointer (the instruction after the
// write) and stack pointer. Signals of that number that no watch sent go on to
// the handler installed before.
//
// Where the kernel does not allow the watch (the event does not open, or its
// debug register does not fire), the first arming finds out with a probe byte
// written by a helper thread, and every arming then answers false with the
// reason kept for the caller's log. The observer is installed either way.

#include <cstdint>
#include <string>

namespace Platform {

/// Called on the writing thread, inside the signal handler: no locks, no
/// allocation.
using WriteObserver = void (*)(std::uint64_t rip, std::uint64_t rsp);

/// The real-time signal the write watch reserves.
int WriteWatchSignal();

/// Arms the watch on the byte in every thread of the process except the
/// calling one (re-targeting the threads armed before) and installs the
/// observer, which replaces the previous one. True when at least one thread
/// is armed.
bool WatchByteWrites(std::uint64_t address, WriteObserver observer);

/// Why no watch can be armed in this process; empty while the watch works or
/// before the first arming tested it.
std::string WriteWatchUnavailableReason();

/// One region of the address space as a memory map sees it.
struct ReadableRegion {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool readable = false;
};
/// A memory map that answers for some addresses: true with the region that
/// holds the address (not readable when nothing is mapped there), false when
/// it does not know the address. Called from signal handlers.
using RegionQuery = bool (*)(std::uint64_t address, ReadableRegion& region);
/// The map `ReadableBytesAt` asks first (the runtime's memory map); the
/// process's own mapping list answers for the rest. Null for that list alone.
void SetReadableRegionQuery(RegionQuery query);

/// How many of the wanted bytes from the address can be read without a fault,
/// looking only at the one region that holds the address. Never touches the
/// memory; safe inside a signal handler.
std::uint64_t ReadableBytesAt(std::uint64_t address, std::uint64_t wanted);

/// Tests: with a reason, the probe of the next arming fails with it; null
/// runs the probe for real. Either way the earlier probe result is forgotten.
void FailWriteWatchProbe(const char* reason);

} // namespace Platform
