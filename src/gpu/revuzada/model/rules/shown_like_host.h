#pragma once

// While the party plays apart the host's game is the reference for how the
// map's characters stand: hidden, switched off, not to be hit, dead. The host
// publishes its characters' shown states; each guest compares them with its own
// and these rules say what to change. Log lines of the game side:
//   "characters as the host has them on map {:#x}: hid {}, showed {}:{}"
//   "characters switched like the host has them on map {:#x} (off, +on):{}"
//   "characters' hits like the host has them on map {:#x} (off, +on):{}"
// The host's `status_set` bit is the character's hidden byte.

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/types.h"
#include "model/coop/world_log.h"

namespace Core::Quillmoor {

using QuillmoorCoop::CharacterShown;
using HandleSet = std::unordered_set<u32>;
using Position = std::optional<std::array<float, 3>>;

/// A character's switch; as an output only `handle` and `disabled` (switch off) count.
struct CharacterSwitch {
    u32 handle = 0;
    bool disabled = false;
    bool dead = false; ///< dead in this game's world
    bool boss = false; ///< a boss the enemy-ownership rules hand out

    bool operator==(const CharacterSwitch&) const = default;
};

struct CharacterHits {
    u32 handle = 0;
    bool hits_off = false;

    bool operator==(const CharacterHits&) const = default;
};

/// Bits 0x01 or 0x04.
bool IsDeadInItsWorld(u8 bits);
/// The above, or no HP left of a positive maximum.
bool IsDeadInItsWorld(u8 bits, s32 hp, s32 max_hp);
HandleSet DeadInTheHostsWorld(std::span<const CharacterShown> host);
/// Within 40 units the character dies rather than being hidden.
bool DiesInsteadOfHiding(const Position& host, const Position& character);
/// Beyond 50 units.
bool FarFromHost(const Position& host, const Position& character);
/// Characters 2200500 to 2200508 stand in the ambush slots 12204000 to 12204008.
std::optional<s32> AmbushSlotFlag(s32 character_id);

/// The host's last report of each character while it was near the host.
class HostNearStates {
public:
    /// One state per input: a far character's last near state when known.
    std::vector<CharacterShown> Fill(u32 packed_map, std::span<const CharacterShown> host);

private:
    u32 map_ = 0;
    std::map<u32, CharacterShown> near_;
};

/// The hidden bytes to write (only `handle` and `status_set` are set).
std::vector<CharacterShown> ShownLikeTheHost(std::span<const CharacterShown> host, std::span<const CharacterShown> own,
                                             const HandleSet& skip, const HandleSet& hidden_by_rule);
/// The switches to apply; a handed-out boss is never switched off.
std::vector<CharacterSwitch> SwitchedLikeTheHost(std::span<const CharacterShown> host,
                                                 std::span<const CharacterSwitch> own,
                                                 const HandleSet& switched_by_rule, const HandleSet& skip,
                                                 const HandleSet& ambush);

/// A switch-on this rule did not undo waits until it was proposed in every call for 2000 ms.
class SwitchOnWait {
public:
    static constexpr s64 kWaitMs = 2000;

    std::vector<CharacterSwitch> Due(std::span<const CharacterSwitch> proposed, const HandleSet& switched_by_rule,
                                     s64 now);

private:
    std::map<u32, s64> since_;
};

/// Switches back on what this rule switched off.
std::vector<CharacterSwitch> UndoneOnMapChange(const HandleSet& switched_by_rule, std::span<const CharacterSwitch> own);
std::vector<CharacterHits> HitsLikeTheHost(std::span<const CharacterShown> host, std::span<const CharacterHits> own,
                                           const HandleSet& skip);

} // namespace Core::Quillmoor
