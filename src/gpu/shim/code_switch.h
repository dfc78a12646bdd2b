#pragma once

// Rewrites code that other threads may be running. The pages are made
// writable first; then every running guest thread is stopped by a signal and
// the bytes are written only while no stopped thread stands strictly inside
// any of the rewritten ranges, so no thread ever resumes inside a torn
// instruction. Each page gets back the protection the runtime records for it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace QmGpu {

struct CodeWrite {
    std::uint64_t address;
    const std::uint8_t* bytes;
    std::size_t size;
    bool written = false;  ///< set by WriteCodeStopped
};

/// Writes every range whose pages could be made writable; false when none
/// was, or the threads never stood clear of the ranges.
bool WriteCodeStopped(std::span<CodeWrite> writes);

/// Where the stopped threads stood at the last stop (tests).
std::size_t LastStoppedThreads();

} // namespace QmGpu
