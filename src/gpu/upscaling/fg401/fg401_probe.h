#pragma once

// Whether AMD's ML frame generation for Direct3D 12 (provider 4.0.1 or 4.0.2)
// can run on one adapter. The frame generator and qm-framegen-probe ask it.

#include <array>
#include <string>

#include "common/types.h"

/// Provider versions of the ML frame generation (major 4 from bit 22).
inline constexpr u32 kFg401ProviderVersion = 0x01000001;
inline constexpr u32 kFg402ProviderVersion = 0x01000002;

/// "4.0.1" or "4.0.2" for the two provider versions, nullptr for any other.
const char* Fg401ProviderName(u32 provider_version);

/// The answer of `ProbeFg401`: "ready" when supported, else the word of the
/// first failing check, with a detail that is empty unless the check gives one.
struct Fg401Support {
    bool supported = false;
    std::string reason;
    std::string detail;
};

/// Checks, in order and stopping at the first failure, what the provider needs
/// on the adapter of the given LUID (low u32, then high s32): Windows 11, DXGI,
/// the adapter, an RX 9000-class GPU, the files beside the program, a Direct3D
/// 12 device with shader model 6.6, the library and the requested version.
/// Linux has no Windows version to ask for, so the first check decides.
Fg401Support ProbeFg401(const std::array<u8, 8>& adapter_luid, u32 provider_version);

/// The text the settings page and the log show for a probe's answer, by its
/// reason ("ML-FG requires Windows 11." and so on); "ML-FG support check
/// failed." for "ready" and any reason without a text of its own.
std::string Fg401SupportMessage(const Fg401Support& support);
