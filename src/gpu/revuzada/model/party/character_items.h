#pragma once

// Small rules around a player's character and items: the character name the
// title load shows for a save, the key items a phantom keeps while visiting
// another world (the game gives a phantom its own key item list, so the
// guest's are added and what the phantom gained is given back afterwards),
// and a per-thread scope inside which the co-op layer's own item adds raise
// no item-get notice.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

struct HeldGoods {
    s32 goods = 0;
    s32 count = 0;

    bool operator==(const HeldGoods&) const = default;
};

/// Goods that never take part in key-item restoring.
inline constexpr std::array<s32, 4> kKeyItemsNotRestored{200, 205, 225, 4312};
inline constexpr std::size_t kCharacterNameMost = 16; ///< code points

/// The first line of the slot's character file without its line ends; empty
/// when skipped, empty, or longer than 16 code points.
std::string TitleLoadCharacterName(bool skip, std::string_view text);
bool CharacterNameReadable(s64 load_start, s64 save_opened, s64 now);
/// The own goods the phantom holds fewer of, with the count missing.
std::vector<HeldGoods> OwnKeyItemsForPhantom(const std::vector<HeldGoods>& own,
                                             const std::vector<HeldGoods>& phantom);
/// What the phantom held more of than both the first look and now.
std::vector<HeldGoods> PhantomKeyItemsToGiveBack(const std::vector<HeldGoods>& first,
                                                 const std::vector<HeldGoods>& last,
                                                 const std::vector<HeldGoods>& now);

/// Item gets on this thread are silent while one of these lives; scopes nest.
class SilentItemGets {
public:
    SilentItemGets();
    ~SilentItemGets();
    SilentItemGets(const SilentItemGets&) = delete;
    SilentItemGets& operator=(const SilentItemGets&) = delete;
};
bool ItemGetsSilent();

} // namespace Core::Quillmoor
