#pragma once

// The game hands enemies over between the games of a session in hand-out
// packets, each listing the enemies the sending game gives to one player. In a
// party the outgoing packets are rewritten: bosses go only to the member whose
// boss fight it is, and an enemy that newly shows up in a member's hand-out is
// held until it has stayed there for a second, so that enemies near a
// boundary do not flap between games.
//
// Hand-out packet (little-endian): a u32 entry count n, then n 4-byte entries
// whose bytes 0-1 are the enemy handle (0xFFFF: empty); the rules keep each
// entry as the u32 of its four bytes.

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

/// The entry written in place of an enemy held back.
inline constexpr u32 kHandOutHeldEntry = 0xFFFF;
/// Most entries a hand-out packet is read with.
inline constexpr u32 kHandOutMostEntries = 2048;

/// The handles of a whole packet's entries, empty ones skipped; none for a
/// short packet or more than 2048 entries.
std::vector<u32> HandOutIds(std::span<const u8> packet);
bool HandedOut(std::span<const u32> list, u32 handle);

/// Whose boss fight a boss is.
struct BossHand {
    u32 boss = 0;       ///< the boss's handle
    std::string member; ///< board name; empty for none

    bool operator==(const BossHand&) const = default;
};

/// The bosses that are not the member's fight, in order.
std::vector<u32> BossesKeptFrom(std::span<const BossHand> hands, std::string_view member);
/// The bosses that are the member's fight, in order.
std::vector<u32> BossesGivenTo(std::span<const BossHand> hands, std::string_view member);
/// Each boss not handed out yet takes the first empty entry, else the last
/// entry that is not a boss; the list never grows.
std::vector<u32> GiveBosses(std::vector<u32> entries, std::span<const u32> bosses);

class HandOutSettle {
public:
    struct Member {
        std::map<u16, s64> seen; ///< when each handle first showed up
        std::set<u16> passed;    ///< handles let through
        s64 last_ms = 0;
        bool had_entries = false;
    };

    /// The entries to send the member, as many as given: kept bosses and
    /// handles that newly showed up less than 1000 ms ago become empty. The
    /// first hand-out, and the first after more than 1000 ms, passes whole.
    std::vector<u32> Filter(const std::string& member, std::span<const u32> entries, s64 now_ms,
                            std::span<const u32> kept);

    const std::map<std::string, Member>& Members() const { return members_; }

private:
    std::map<std::string, Member> members_;
};

} // namespace Core::Quillmoor
