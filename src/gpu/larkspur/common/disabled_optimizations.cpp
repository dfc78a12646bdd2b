#include "common/disabled_optimizations.h"

// 0 at start: every optimisation on.
u64 runtime_disabled_optimizations = 0;
