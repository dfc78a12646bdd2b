#pragma once

// The optional features' install over the synthetic game image with the
// complete site table: the image's patch module, the process-wide values the
// install reads, and the trampoline bytes of a run of hooks (to make the code
// area run out at a chosen hook).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "coop_game/synthetic_game.h"

namespace CoopFeatureTest {

/// Registers the image's patch module with a code area of this size and sets
/// the image values the install reads.
void PrepareImage(const CoopGame::MappedGame& game, std::uint64_t code_area_size = CoopGame::kCodeAreaSize);

/// InstallCoopFeatures over the image; returns what it logged.
std::string InstallFeatures(const CoopGame::MappedGame& game);

enum class HookKind { Observing, Override, Result, RegisterEdit };
struct HookOf {
    std::string_view row; ///< a row of the site table
    HookKind kind;
};
/// The code-area bytes that the trampolines of these hooks take, measured on a
/// copy of the image of its own.
std::uint64_t TrampolineBytes(std::span<const HookOf> hooks);
/// The code area's fill level after a whole feature install, measured on a copy.
std::uint64_t WholeInstallBytes();

/// The report's entry of a feature: "on", the skip reason, or "-" when absent.
std::string Entry(std::string_view feature);

} // namespace CoopFeatureTest
