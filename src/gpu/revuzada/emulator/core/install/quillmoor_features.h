#pragma once

// The optional co-op features, installed once after the core hooks in one
// fixed order. Each goes in whole and is reported on, or leaves the game as it
// was and is reported skipped with its reason; features that the party alone
// needs are left out without a party configuration.

#include "common/types.h"

namespace Core::Quillmoor::Coop {

/// Installs every optional co-op feature over the image in its fixed order.
void InstallCoopFeatures(u64 image_base, u64 image_size);

} // namespace Core::Quillmoor::Coop
