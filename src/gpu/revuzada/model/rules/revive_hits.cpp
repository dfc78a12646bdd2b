/*
 * Picks the downed member a swing is aimed at and keeps the amounts booked against each down. A
 * swing goes into the fallback through Swung and leaves it either through Landed, when the game
 * reports the hit, or through Due, when the wait runs out. The fallback and the totals do not call
 * each other, so the caller books what Due returns and uses the answer of Landed to avoid booking
 * twice. The down number ties every entry to one particular down of a member.
 */
#include "model/rules/revive_hits.h"

#include <algorithm>

#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

namespace {

constexpr float kReviveReachSquared = 6.25f; // 2.5 m
constexpr s64 kCountedSwingKeptMs = 2000;

bool OtherDownOn(const MemberVitals& row, std::string_view self, u32 map) {
    return row.member != self && row.map == map && row.vital == Vital::Down;
}

bool SameDown(const RevivePressFallback::Swing& swing, std::string_view target, u32 down_number) {
    return swing.target == target && swing.down_number == down_number;
}

} // namespace

std::optional<DownedMember> ReviveTarget(std::span<const MemberVitals> rows, std::string_view self, u32 map,
                                         const std::array<float, 3>& position) {
    const MemberVitals* best = nullptr;
    float best_distance = kReviveReachSquared;
    for (const MemberVitals& row : rows) {
        if (!OtherDownOn(row, self, map)) {
            continue;
        }
        const float distance = SquaredDistance(row.position, position);
        if (distance <= best_distance) {
            best = &row;
            best_distance = distance;
        }
    }
    if (best == nullptr) {
        return std::nullopt;
    }
    return DownedMember{best->member, best->down_number};
}

std::vector<std::array<float, 3>> OthersDownOnMap(std::span<const MemberVitals> rows, std::string_view self,
                                                  u32 map) {
    std::vector<std::array<float, 3>> out;
    // Without this, rows that also carry map 0 would match each other as if they shared a map.
    if (map == 0) {
        return out;
    }
    for (const MemberVitals& row : rows) {
        if (OtherDownOn(row, self, map)) {
            out.push_back(row.position);
        }
    }
    return out;
}

bool ReviveHits::Press(std::string_view target, u32 down_number, u32 amount, s64 now_ms) {
    // The gap is shared by all targets, and a refused press does not extend it: after a press at
    // 0, one at 300 is refused and one at 400 counts.
    if (last_press && now_ms - *last_press < kRevivePressGapMs) {
        return false;
    }
    last_press = now_ms;
    Book(target, down_number, amount);
    return true;
}

void ReviveHits::Hit(std::string_view target, u32 down_number, u32 amount) {
    if (amount != 0) {
        Book(target, down_number, amount);
    }
}

void ReviveHits::Book(std::string_view target, u32 down_number, u32 amount) {
    const auto entry = std::find_if(totals.begin(), totals.end(),
                                    [&](const ReviveHitTotal& total) { return total.target == target; });
    if (entry == totals.end()) {
        totals.push_back({std::string(target), down_number, amount});
    } else if (entry->down_number == down_number) {
        entry->amount += amount;
    } else {
        *entry = {std::string(target), down_number, amount};
    }
}

std::vector<ReviveHitTotal> ReviveHits::Totals(std::span<const MemberVitals> rows, bool prune) {
    // Pruning changes the stored totals, not just the returned copy. A member who is down again
    // under another number does not keep the old entry alive.
    if (prune) {
        std::erase_if(totals, [&](const ReviveHitTotal& total) {
            return std::none_of(rows.begin(), rows.end(), [&](const MemberVitals& row) {
                return row.member == total.target && row.vital == Vital::Down &&
                       row.down_number == total.down_number;
            });
        });
    }
    return totals;
}

void RevivePressFallback::Swung(const DownedMember& target, u32 value, s64 now_ms) {
    pending.push_back({target.member, target.down_number, value, now_ms});
}

bool RevivePressFallback::Landed(std::string_view target, u32 down_number, s64 now_ms) {
    std::erase_if(pending, [&](const Swing& swing) { return SameDown(swing, target, down_number); });
    // A swing counted at 1000 can still absorb a hit at 3000, but is dropped at 3001.
    std::erase_if(counted, [&](const Swing& swing) { return now_ms - swing.at > kCountedSwingKeptMs; });
    const auto found =
        std::find_if(counted.begin(), counted.end(), [&](const Swing& swing) { return SameDown(swing, target, down_number); });
    if (found == counted.end()) {
        return false;
    }
    // One landed hit uses up one counted swing, so two counted swings absorb two hits. The pending
    // swings of this down were all removed above.
    counted.erase(found);
    return true;
}

std::vector<RevivePressFallback::Swing> RevivePressFallback::Due(s64 now_ms) {
    std::vector<Swing> due;
    std::erase_if(pending, [&](Swing& swing) {
        if (now_ms - swing.at < kRevivePressGapMs) {
            return false;
        }
        due.push_back(std::move(swing));
        return true;
    });
    // Works on copies: the caller gets the original swing times, while the counted entries are
    // stamped with now, from which Landed measures its 2000 ms. A swing made at 1000 and collected
    // at 1450 is returned with 1000 and counted at 1450.
    for (Swing swing : due) {
        swing.at = now_ms;
        counted.push_back(std::move(swing));
    }
    return due;
}

bool TakesAnimationRequest(u64 player, const GameRead& read) {
    constexpr u64 kLowestPointer = 0x10000;
    constexpr u64 kChain[] = {944, 88, 8, 944, 48};
    if (player < kLowestPointer) {
        return false;
    }
    u64 at = player;
    // Each offset is added to the pointer read in the step before. An unreadable address reads as
    // 0, which falls below the lowest pointer and ends the walk with false.
    for (const u64 offset : kChain) {
        at = read(at + offset, 8);
        if (at < kLowestPointer) {
            return false;
        }
    }
    return read(at + 900, 1) != 0;
}

} // namespace Core::Quillmoor
