#pragma once

// The NP records that cross to the game (layouts fixed by the game's ABI) and
// the sign-in state shared by the NP libraries.

#include <cstring>
#include <string_view>

#include "common/types.h"

namespace Libraries::Np {

/// 16 characters of handle text (not necessarily terminated), a terminator
/// byte and 3 padding bytes.
struct OrbisNpOnlineId {
    char data[16];
    char term;
    char dummy[3];
};
static_assert(sizeof(OrbisNpOnlineId) == 20);

/// An online id, 8 option bytes and 8 reserved bytes.
struct OrbisNpId {
    OrbisNpOnlineId handle;
    u8 opt[8];
    u8 reserved[8];
};
static_assert(sizeof(OrbisNpId) == 36);

/// All zero, then the first 16 bytes of the text (fewer when it is shorter).
inline OrbisNpId MakeNpId(std::string_view online_id) {
    OrbisNpId id{};
    std::memcpy(id.handle.data, online_id.data(), online_id.size() < 16 ? online_id.size() : 16);
    return id;
}

/// The handle texts compared as C strings over at most 16 characters.
inline int CompareHandles(const OrbisNpOnlineId& a, const OrbisNpOnlineId& b) {
    return std::strncmp(a.data, b.data, sizeof(a.data));
}

namespace NpManager {
enum class OrbisNpState : u32 {
    Unknown = 0,
    SignedOut = 1,
    SignedIn = 2,
};
} // namespace NpManager

} // namespace Libraries::Np
