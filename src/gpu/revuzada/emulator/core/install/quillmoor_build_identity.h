#pragma once

// This build's identity, recorded once by the co-op install: the build label
// and three file hashes become the build fingerprint text that peers and the
// server link compare, and this player's peer hello. The server link's events
// go into the co-op trace.

#include <string>
#include <string_view>

#include "common/types.h"

namespace Core::Quillmoor {

void SetBuildIdentity(std::string_view label, u64 events_hash, u64 image_hash, u64 patch_hash);
/// The fingerprint text the last SetBuildIdentity made (empty before).
std::string BuildFingerprintText();

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// The server link's observer: one trace line "link" with "event" and "detail".
void TraceServerLinkEvent(std::string_view event, const std::string& detail);

} // namespace Core::Quillmoor::Coop
