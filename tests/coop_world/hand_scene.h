#pragma once

// qm-coop-world --scene hand: two players who act only through their hands
// (keys, typed text and clicks on the co-op overlay's screens), each check
// read in the other player's process.

#include <filesystem>
#include <string>

#include "coop_world/world_services.h"

namespace CoopWorld {

struct HandOptions {
    u64 seed = 1;
    std::filesystem::path work;
    std::string peer;
    double time_scale = 1.0;
    double loss = 0.10;
    double duplicate = 0.05;
    double reorder = 0.10;
    s64 delay_ms = 0;
};

/// Runs the scene; prints one line per check and "hand: P/N checks, seed S"
/// last. 0 when every check passed.
int RunHandScene(const HandOptions& options);

} // namespace CoopWorld
