/*
 * Works out name text and key item differences from the values passed in, and keeps a per-thread
 * count that silences item notices. The two list functions compare entries against totals from
 * Held, which adds up the entries of one goods id. That count is the sole state here: a
 * SilentItemGets raises it, its destructor lowers it, and ItemGetsSilent reads it.
 */
#include "model/party/character_items.h"

#include <algorithm>
#include <set>

namespace Core::Quillmoor {

namespace {

thread_local s32 silent_gets = 0;

bool NotRestored(s32 goods) {
    return std::find(kKeyItemsNotRestored.begin(), kKeyItemsNotRestored.end(), goods) != kKeyItemsNotRestored.end();
}

s64 Held(const std::vector<HeldGoods>& list, s32 goods) {
    s64 sum = 0;
    for (const HeldGoods& entry : list) {
        sum += entry.goods == goods ? entry.count : 0;
    }
    return sum;
}

} // namespace

std::string TitleLoadCharacterName(bool skip, std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    if (skip || text.empty()) {
        return {};
    }
    // Counts code points by skipping UTF-8 continuation bytes (0x80 to 0xBF), so 16 two-byte
    // letters take 32 bytes and still pass.
    const auto points = std::count_if(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<u8>(c);
        return byte < 0x80 || byte > 0xBF;
    });
    return static_cast<std::size_t>(points) > kCharacterNameMost ? std::string() : std::string(text);
}

bool CharacterNameReadable(s64 load_start, s64 save_opened, s64 now) {
    return load_start == 0 || (save_opened > load_start && now - save_opened >= 3000);
}

std::vector<HeldGoods> OwnKeyItemsForPhantom(const std::vector<HeldGoods>& own,
                                             const std::vector<HeldGoods>& phantom) {
    std::vector<HeldGoods> add;
    std::set<s32> done;
    for (const HeldGoods& entry : own) {
        // Held already totals the entries of this id, so a second entry must be skipped or the
        // shortfall would be added twice.
        if (NotRestored(entry.goods) || !done.insert(entry.goods).second) {
            continue;
        }
        const s64 have = Held(own, entry.goods);
        const s64 held = Held(phantom, entry.goods);
        if (held < have) {
            add.push_back({entry.goods, static_cast<s32>(have - held)});
        }
    }
    return add;
}

std::vector<HeldGoods> PhantomKeyItemsToGiveBack(const std::vector<HeldGoods>& first,
                                                 const std::vector<HeldGoods>& last,
                                                 const std::vector<HeldGoods>& now) {
    std::vector<HeldGoods> back;
    for (const HeldGoods& entry : last) {
        if (NotRestored(entry.goods)) {
            continue;
        }
        // The smaller of the loss since `last` and the gain since `first`: first 3, last 5, now 1
        // gives min(4, 2) = 2.
        const s64 d = std::min(s64{entry.count} - Held(now, entry.goods), s64{entry.count} - Held(first, entry.goods));
        if (d > 0) {
            back.push_back({entry.goods, static_cast<s32>(d)});
        }
    }
    return back;
}

SilentItemGets::SilentItemGets() {
    ++silent_gets;
}

SilentItemGets::~SilentItemGets() {
    --silent_gets;
}

bool ItemGetsSilent() {
    return silent_gets != 0;
}

} // namespace Core::Quillmoor
