#pragma once

// The game's 149 trace sites: named instructions (mostly function entries) at
// fixed offsets of the supported game build, each with the bytes it must hold
// before a hook goes there. A site's index in the table is its site id, the
// number its hook hands to the common handler.

#include <array>
#include <span>
#include <string_view>

#include "common/types.h"

namespace Core::Quillmoor::Coop {

struct TraceSite {
    std::string_view name;
    u64 offset = 0;      ///< from the game image base
    u8 group = 0;        ///< which details a capture of the site writes (0 to 47)
    std::array<u8, 16> expected{};
    u8 count = 0;        ///< how many of the expected bytes are compared (5 to 16)

    std::span<const u8> Signature() const { return {expected.data(), count}; }
};
static_assert(sizeof(TraceSite) == 48);

inline constexpr std::size_t kTraceSiteCount = 149;

/// The table in site-id order.
std::span<const TraceSite> Sites();

/// The row at this image offset; null when none.
const TraceSite* FindTraceSite(u64 offset);

/// The site id of a row of the table.
u64 TraceSiteId(const TraceSite& site);

// Rows that the co-op layer hooks itself.
inline constexpr u64 kSummonBuildEntrySite = 45;
inline constexpr u64 kSosStatusUpdateSite = 62;
inline constexpr u64 kCrossMapGuestHandoffSite = 92;

} // namespace Core::Quillmoor::Coop
