#pragma once

#include "common/types.h"

struct QmProcessMemory {
    u64 private_bytes = 0;
    u64 working_set_bytes = 0;

    /// The process's memory counters; both 0 when the host cannot tell.
    static QmProcessMemory Get();
};
