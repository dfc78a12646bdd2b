/*
 * Settles which party member runs a boss and keeps the records around that choice. Tick turns the
 * members' board rows into a runner name, trying existing claims first, then the own player's
 * reach, then the nearest member; ClaimsBoss takes such a name and tells whether the own player
 * claims the boss. BossClaims remembers recently run bosses for a short time. The gauge functions
 * work directly on the bytes of a slot record, and the bullet tally counts until its summary is
 * taken.
 */
#include "model/rules/boss_runner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

namespace {

constexpr float kOwnReachM = 45.0f;
constexpr float kNearestReachM = 25.0f;
constexpr float kDistanceTieM = 0.5f;
constexpr s64 kClaimMs = 2000;

// A member who is down still keeps a claim or an own boss; only the nearest-member choice insists
// on Up.
bool Stands(const MemberVitals& row) {
    return row.vital == Vital::Up || row.vital == Vital::Down;
}

float Distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return std::sqrt(SquaredDistance(a, b));
}

s32 SlotHandle(std::span<const u8> record, std::size_t slot) {
    s32 handle = 0;
    // Copied bytewise because the record need not be aligned for an s32. The slot must lie wholly
    // inside the record.
    std::memcpy(&handle, record.data() + slot * kBossGaugeSlotBytes + 4, sizeof(handle));
    return handle;
}

} // namespace

bool HandsOutBoss(std::optional<u8> npc_type, bool boss_sized) {
    // A known type decides alone; the size counts only when there is none.
    return npc_type ? *npc_type == 1 : boss_sized;
}

// An empty result stands both for the own player and for nobody suitable. The returned reference
// is to the stored runner, which the next call overwrites.
const std::string& BossRunnerPick::Tick(u32 map, u32 boss, const std::array<float, 3>& boss_position,
                                        std::span<const MemberVitals> rows, std::string_view own_name) {
    // An empty own name matches no row, not even one with an empty member name.
    const auto is_own = [&](const MemberVitals& row) { return !own_name.empty() && row.member == own_name; };

    const MemberVitals* claimant = nullptr;
    bool own_claims = false;
    for (const MemberVitals& row : rows) {
        if (row.map != map || !Stands(row) ||
            std::find(row.boss_claims.begin(), row.boss_claims.end(), boss) == row.boss_claims.end()) {
            continue;
        }
        own_claims = own_claims || is_own(row);
        // The smallest name wins, so the choice does not depend on row order. The scan still
        // visits every row, because an own claim further down overrides it.
        if (claimant == nullptr || row.member < claimant->member) {
            claimant = &row;
        }
    }
    if (claimant != nullptr) {
        runner = own_claims ? std::string() : claimant->member;
        return runner;
    }

    const auto own = std::find_if(rows.begin(), rows.end(), is_own);
    if (own != rows.end() && own->map == map && Stands(*own) && Distance(own->position, boss_position) <= kOwnReachM) {
        runner.clear();
        return runner;
    }

    const MemberVitals* nearest = nullptr;
    float nearest_distance = 0.0f;
    for (const MemberVitals& row : rows) {
        if (row.map != map || row.vital != Vital::Up) {
            continue;
        }
        const float distance = Distance(row.position, boss_position);
        // The negated form also drops a NaN distance.
        if (!(distance <= kNearestReachM)) {
            continue;
        }
        // Within half a metre the smaller name wins, so small movements do not swap the runner.
        // With "beta" at 10.0, "alpha" replaces it at 10.4 but not at 10.6.
        const bool replaces = nearest == nullptr || distance < nearest_distance - kDistanceTieM ||
                              (distance <= nearest_distance + kDistanceTieM && row.member < nearest->member);
        if (replaces) {
            nearest = &row;
            nearest_distance = distance;
        }
    }
    runner = nearest == nullptr ? std::string() : nearest->member;
    return runner;
}

bool ClaimsBoss(std::string_view runner, std::string_view own_name, bool owner_role, bool claims_it, float distance) {
    if (!runner.empty()) {
        return runner == own_name;
    }
    // The role is required here; an existing claim then holds even beyond the own reach.
    return owner_role && (distance <= kOwnReachM || claims_it);
}

void BossClaims::Ran(u32 boss, s64 now_ms) {
    last_ran[boss] = now_ms;
}

std::vector<u32> BossClaims::Current(s64 now_ms) {
    // Expired claims are removed only here. One aged exactly 2000 ms still counts, one of 2001 ms
    // is gone.
    std::erase_if(last_ran, [&](const auto& claim) { return now_ms - claim.second > kClaimMs; });
    std::vector<u32> bosses;
    bosses.reserve(last_ran.size());
    for (const auto& claim : last_ran) {
        bosses.push_back(claim.first);
    }
    return bosses;
}

std::vector<u32> ClearBossGauges(std::span<u8> record) {
    std::vector<u32> bosses;
    const std::size_t slots = std::min(record.size() / kBossGaugeSlotBytes, kBossGaugeSlots);
    for (std::size_t slot = 0; slot < slots; ++slot) {
        // Must be read before the fill below overwrites it.
        const s32 handle = SlotHandle(record, slot);
        if (handle != -1) {
            bosses.push_back(static_cast<u32>(handle));
        }
        u8* bytes = record.data() + slot * kBossGaugeSlotBytes;
        // The fill covers the handle at bytes 4 to 7, which then reads as -1, the mark of a free
        // slot. Bytes 8 to 16 become zero and later ones keep their value.
        std::memset(bytes, 0xFF, 8);
        std::memset(bytes + 8, 0, 9);
    }
    return bosses;
}

std::vector<u32> BossGaugesUp(std::span<const u8> record) {
    std::vector<u32> bosses;
    for (std::size_t slot = 0; slot < record.size() / kBossGaugeSlotBytes; ++slot) {
        const s32 handle = SlotHandle(record, slot);
        if (handle != -1) {
            bosses.push_back(static_cast<u32>(handle));
        }
    }
    return bosses;
}

void BulletTally::Add(u32 owner, s32 bullet) {
    ++counts[{owner, bullet}];
}

std::string BulletTally::TakeSummary(u64 limit) {
    std::vector<std::pair<std::pair<u32, s32>, u32>> entries(counts.begin(), counts.end());
    // Emptied whatever the limit, so entries left out of the text are not carried into the next
    // summary.
    counts.clear();
    if (entries.empty()) {
        return "none";
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text;
    // With counts 4, 9 and 1 and a limit of 2, the text lists 9 and 4 and ends in "and 1 more".
    const std::size_t shown = std::min<u64>(entries.size(), limit);
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& [key, count] = entries[i];
        fmt::format_to(std::back_inserter(text), "{}{} x{} from {:#x}", i == 0 ? "" : ", ", key.second, count,
                       key.first);
    }
    if (entries.size() > shown) {
        fmt::format_to(std::back_inserter(text), ", and {} more", entries.size() - shown);
    }
    return text;
}

} // namespace Core::Quillmoor
