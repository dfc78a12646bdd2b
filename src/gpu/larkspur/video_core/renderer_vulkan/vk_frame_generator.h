#pragma once

// The frame generator as the presenter drives it. No generation back end is
// built yet: it is never wanted, and the presenter takes its off path on
// every frame (Skip, and Release when frame generation's images go).

#include "common/types.h"

namespace Vulkan {

class Instance;
class Scheduler;

class FrameGenerator {
public:
    FrameGenerator(const Instance& instance, Scheduler& scheduler)
        : instance{instance}, scheduler{scheduler} {}

    /// Whether frame generation is wanted now: not while no back end exists.
    static bool Wanted() { return false; }
    /// How many in-between frames per game frame are wanted.
    static u32 WantedCount() { return 0; }
    /// This frame makes no in-between frames.
    void Skip() { ++skipped; }
    /// Frees what generation holds (nothing yet).
    void Release() { ++released; }
    /// Waits for overlapped generation work (none yet).
    void DrainOverlap() {}

    u64 Skipped() const { return skipped; }
    u64 Released() const { return released; }

private:
    const Instance& instance;
    Scheduler& scheduler;
    u64 skipped = 0;
    u64 released = 0;
};

} // namespace Vulkan
