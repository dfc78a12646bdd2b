/*
 * Reconciles enemy HP between party members. While members are apart, Update reports this game's
 * own damage and takes others' reported damage off the local copies; in one world it only keeps
 * its records current. OwnDamage gathers the damage credited to this player from hits and effects.
 * LowerToHostHp, SharedEnemyHp and LowestSharedHp work on reported HP instead of damage, and can
 * only lower a copy, never below 1.
 */
#include "model/rules/shared_damage.h"

#include <algorithm>
#include <limits>

#include "model/coop/world_log_payloads.h"

namespace Core::Quillmoor {

namespace {

using QuillmoorCoop::EnemyHp;
using QuillmoorCoop::EnemyHpReport;

constexpr s64 kEchoHoldMs = 250;

// Limits a 64-bit sum to the s32 range, so that running totals stop at the ends instead of
// wrapping.
s32 Clamp32(s64 v) {
    return static_cast<s32>(std::clamp<s64>(v, std::numeric_limits<s32>::min(), std::numeric_limits<s32>::max()));
}

bool OneWorld(u64 key) {
    return (key & kOneWorldReportBit) != 0;
}

/// One reported entry of an apart report, found by handle.
struct ReportedDamage {
    u32 handle;
    u64 key;
    // Points into the caller's reports, so it is valid only during one Update call.
    const EnemyHp* entry;
};

} // namespace

// Each enemy's record balances top_hp against current HP, own damage and others' damage already
// applied. With top 1000, HP 850, own damage 100 and nothing applied, 50 is loss from elsewhere.
// In apart reports the `hp` field carries a damage total, not the HP left.
SharedDamage::Step SharedDamage::Update(u64 visit, bool apart, std::span<const EnemyCopy> copies,
                                        std::span<const EnemyHpReport> reports, s64 now_ms,
                                        PartyRole role) {
    const bool same = visit == visit_;
    const bool switched = same && apart != apart_;
    // Counts per reporter hold for one visit and one mode only; echoing_ and forgotten_ are left
    // alone and outlast both.
    if (!same || apart != apart_) {
        counted_.clear();
        applied_by_reporter_.clear();
        hold_since_.clear();
    }
    // A guest starts its records anew on a mode switch, while other roles keep theirs so that loss
    // carried from the shared world can still be reported.
    if (!same || (switched && role == PartyRole::Guest)) {
        records_.clear();
    }
    visit_ = visit;
    apart_ = apart;
    Step step;

    // The apart reports' usable entries by handle, in report order then entry order.
    std::vector<ReportedDamage> reported;
    if (apart) {
        for (const EnemyHpReport& report : reports) {
            if (OneWorld(report.source) || forgotten_.contains(report.source)) {
                continue;
            }
            for (const EnemyHp& entry : report.enemies) {
                // Besides dropping entries without damage, this keeps the later division by max_hp
                // away from zero.
                if (entry.max_hp > 0 && entry.hp > 0) {
                    reported.push_back({entry.handle, report.source, &entry});
                }
            }
        }
        // Sorting by handle makes the binary search per copy possible; stability keeps report
        // order within a handle, which decides whose damage is matched first.
        std::stable_sort(reported.begin(), reported.end(),
                         [](const ReportedDamage& a, const ReportedDamage& b) { return a.handle < b.handle; });
    }

    for (const EnemyCopy& copy : copies) {
        if (copy.hp <= 0 || copy.max_hp <= 0) {
            continue;
        }
        auto [it, created] = records_.try_emplace(copy.handle);
        Record& rec = it->second;
        if (created) {
            // The first sight of an enemy sets its baseline: HP already missing and own damage
            // already dealt are not counted.
            rec.top_hp = copy.hp;
            rec.own_base = copy.own_damage.value_or(0);
        }

        s64 g = 0;
        const bool tracked = copy.own_damage.has_value();
        if (tracked) {
            if (switched) {
                if (apart) {
                    // Lowering the base turns the carried loss into own damage: with a total of
                    // 500, a base of 500 and 40 carried, the base becomes 460 and 40 is reported.
                    rec.own_base -= static_cast<u64>(static_cast<s64>(rec.carried));
                }
                rec.carried = 0;
                rec.unexplained = 0;
            }
            // Subtracting in 32 bits and then reading the result as signed keeps the difference
            // right across a wrap, and lets it be negative.
            g = static_cast<s32>(static_cast<u32>(*copy.own_damage) - static_cast<u32>(rec.own_base));
        }

        const s64 expected = s64{copy.hp} + g + rec.applied;
        s64 loss = s64{rec.top_hp} - expected;
        // More HP than the record explains, as after healing, raises the top; matched loss
        // belonged to the old top and is reset with it.
        if (loss < 0) {
            rec.top_hp = Clamp32(expected);
            rec.matched = 0;
            loss = 0;
        }

        if (!apart) {
            if (tracked) {
                const s64 l = std::max<s64>(loss - rec.matched, 0);
                // Only loss present in two updates running is carried: after 30 and then 80, 30 is
                // carried and 80 waits for the next update.
                rec.carried = Clamp32(std::min<s64>(rec.unexplained, l));
                rec.unexplained = Clamp32(l);
            } else {
                rec.unexplained = Clamp32(loss);
            }
            continue;
        }

        s64 loose = tracked ? std::max<s64>(loss - rec.matched, 0) : 0;
        if (tracked) {
            if (g > 0) {
                step.report.push_back({copy.handle, Clamp32(g), copy.max_hp});
            }
        } else {
            // Without an own total, loss is reported only once it has lasted two updates, so a dip
            // seen once is not sent as damage.
            const s64 r = std::min<s64>(rec.unexplained, loss);
            rec.unexplained = Clamp32(loss);
            if (r > 0) {
                step.report.push_back({copy.handle, Clamp32(r), copy.max_hp});
            }
        }

        s64 hp_now = copy.hp;
        const auto first = std::lower_bound(reported.begin(), reported.end(), copy.handle,
                                            [](const ReportedDamage& d, u32 h) { return d.handle < h; });
        for (auto d_it = first; d_it != reported.end() && d_it->handle == copy.handle; ++d_it) {
            const ReporterKey key{d_it->key, copy.handle};
            s32& counted = counted_[key];
            const EnemyHp& entry = *d_it->entry;
            // Scales the damage to this copy's maximum, rounded to nearest: 2 of 3 on a maximum of
            // 100 gives (200 + 1) / 3 = 67.
            const s64 scaled = (s64{entry.hp} * copy.max_hp + entry.max_hp / 2) / entry.max_hp;
            // Reports carry running totals, so only the part beyond what was counted is new; a
            // repeated report changes nothing.
            s64 d = scaled - counted;
            if (d <= 0) {
                continue;
            }
            // Loss the copy already shows on its own is set against the reported damage first, so
            // the same hit is not taken off twice.
            const s64 t = std::min(loose, d);
            loose -= t;
            rec.matched = Clamp32(s64{rec.matched} + t);
            counted = Clamp32(s64{counted} + t);
            d -= t;
            if (d <= 0) {
                hold_since_.erase(key);
                continue;
            }
            // A reporter whose damage has arrived twice before gets 250 ms for it to show up by
            // itself before it is applied. The first sighting starts the wait; a time of 0 turns
            // waiting off.
            if (now_ms != 0 && echoing_.contains(key.first)) {
                const s64 held = hold_since_.try_emplace(key, now_ms).first->second;
                if (now_ms - held < kEchoHoldMs) {
                    continue;
                }
            }
            hold_since_.erase(key);
            if (hp_now < 2) {
                continue;
            }
            // Others' damage never takes the last point. At HP 30 with 50 new damage, HP becomes 1
            // and only 29 is counted; the other 21 stays due should the HP rise again.
            s64 new_hp = hp_now - d;
            if (new_hp < 2) {
                new_hp = 1;
            }
            const s64 a = hp_now - new_hp;
            counted = Clamp32(s64{counted} + a);
            rec.applied = Clamp32(s64{rec.applied} + a);
            s32& by_reporter = applied_by_reporter_[key];
            by_reporter = Clamp32(s64{by_reporter} + a);
            hp_now = new_hp;
        }

        // Loss the game saw on its own while it had already applied others' damage:
        // the same damage arrived twice, so the applied part goes back.
        const s64 back = std::min<s64>(rec.applied, loose);
        if (back > 0) {
            s64 rest = back;
            for (auto& [key, value] : applied_by_reporter_) {
                if (rest <= 0) {
                    break;
                }
                if (key.second != copy.handle || value <= 0) {
                    continue;
                }
                const s64 t = std::min<s64>(rest, value);
                value = Clamp32(value - t);
                rest -= t;
                // Marks the reporter so that its later damage waits first. Its counted total stays
                // as it is, or the returned damage would be applied again.
                echoing_.insert(key.first);
            }
            rec.applied = Clamp32(rec.applied - back);
            rec.matched = Clamp32(s64{rec.matched} + back);
            hp_now = std::min<s64>(copy.max_hp, hp_now + back);
        }

        if (hp_now != copy.hp) {
            // The record already treats this write as done; if the caller skipped it, the next
            // update could mistake the higher HP for healing.
            step.writes.push_back({copy.handle, Clamp32(hp_now)});
        }
    }
    return step;
}

void SharedDamage::ForgetDamageBefore(std::span<const EnemyHpReport> reports) {
    for (const EnemyHpReport& report : reports) {
        forgotten_.insert(report.source);
    }
}

// The last hitter is noted even for a hit without damage, because unknown hits and effects are
// credited by it.
void OwnDamage::Hit(u32 handle, bool own, s32 damage) {
    last_hit_own_[handle] = own;
    if (own && damage > 0) {
        totals_[handle] += static_cast<u64>(damage);
    }
}

void OwnDamage::Hit(u32 handle, HitBy by, s32 damage) {
    switch (by) {
    case HitBy::ThisPlayer:
        Hit(handle, true, damage);
        return;
    case HitBy::Other:
        Hit(handle, false, damage);
        return;
    case HitBy::Unknown:
        break;
    }
    // An unknown hit counts as own unless the last known hit was another's, and leaves that memory
    // unchanged.
    const auto last = last_hit_own_.find(handle);
    if (damage >= 1 && (last == last_hit_own_.end() || last->second)) {
        totals_[handle] += static_cast<u64>(damage);
    }
}

void OwnDamage::Effect(u32 handle, s32 damage) {
    const auto last = last_hit_own_.find(handle);
    // Stricter than an unknown hit: with no known hit on the enemy, effect damage is not credited.
    if (damage > 0 && last != last_hit_own_.end() && last->second) {
        totals_[handle] += static_cast<u64>(damage);
    }
}

std::optional<u64> OwnDamage::Total(u32 handle) const {
    const auto it = totals_.find(handle);
    return it == totals_.end() ? std::nullopt : std::optional<u64>(it->second);
}

void OwnDamage::HitLeft(u32 handle, s32 hp_left, s64 now_ms) {
    // Each hit that leaves nothing renews the time; one that leaves HP clears it.
    if (hp_left <= 0) {
        zero_at_[handle] = now_ms;
    } else {
        zero_at_.erase(handle);
    }
}

std::optional<bool> OwnDamage::LastHitOwn(u32 handle) const {
    const auto it = last_hit_own_.find(handle);
    return it == last_hit_own_.end() ? std::nullopt : std::optional<bool>(it->second);
}

std::optional<s64> OwnDamage::ZeroHitMs(u32 handle) const {
    const auto it = zero_at_.find(handle);
    return it == zero_at_.end() ? std::nullopt : std::optional<s64>(it->second);
}

std::vector<EnemyWrite> LowerToHostHp(std::span<const EnemyCopy> copies, std::span<const EnemyHpReport> reports) {
    std::vector<EnemyWrite> writes;
    for (const EnemyCopy& copy : copies) {
        std::optional<s32> lowest;
        for (const EnemyHpReport& report : reports) {
            if (!OneWorld(report.source)) {
                continue;
            }
            for (const EnemyHp& entry : report.enemies) {
                if (entry.handle != copy.handle) {
                    continue;
                }
                const s32 cur = lowest.value_or(copy.hp);
                if (entry.hp < 0 || cur <= 0 || copy.max_hp <= 0 || entry.max_hp <= 0) {
                    continue;
                }
                const u64 product = static_cast<u64>(entry.hp) * static_cast<u64>(copy.max_hp);
                const u64 maximum = static_cast<u64>(entry.max_hp);
                // Rounds up, so 1 of 3 on a maximum of 100 gives 34, and a reported 0 becomes 1.
                // Starting from the copy's own HP, the lowest result over all matching reports
                // wins.
                const u64 scaled = product == 0 ? 1 : (product + maximum - 1) / maximum;
                if (scaled < static_cast<u64>(cur)) {
                    lowest = static_cast<s32>(scaled);
                }
            }
        }
        if (lowest) {
            writes.push_back({copy.handle, *lowest});
        }
    }
    return writes;
}

std::optional<s32> SharedEnemyHp(s32 hp, s32 max_hp, s32 reported_hp, s32 reported_max) {
    if (reported_hp < 0 || hp <= 0 || max_hp <= 0 || reported_max <= 0) {
        return std::nullopt;
    }
    const s64 product = s64{reported_hp} * max_hp;
    // A reported 150 of 400 on a maximum of 1000 gives 375, returned only if the copy has more
    // than that.
    const s64 scaled = std::max<s64>((product + reported_max - 1) / reported_max, 1);
    if (scaled < hp) {
        return static_cast<s32>(scaled);
    }
    return std::nullopt;
}

std::optional<s32> LowestSharedHp(u32 handle, s32 hp, s32 max_hp, u32 packed_map,
                                  std::span<const MemberMapState> states) {
    s32 lowest = hp;
    for (const MemberMapState& state : states) {
        // Only the top byte of the packed map has to agree; a difference in the lower 24 bits
        // still counts as the same map.
        if ((state.map ^ packed_map) > 0xFFFFFF) {
            continue;
        }
        const auto report = QuillmoorCoop::DecodeEnemyHp(state.payload);
        if (!report) {
            continue;
        }
        for (const EnemyHp& entry : report->enemies) {
            if (entry.handle != handle) {
                continue;
            }
            // Passing the running lowest as the current HP means that each accepted value is lower
            // than the one before.
            if (const auto shared = SharedEnemyHp(lowest, max_hp, entry.hp, entry.max_hp)) {
                lowest = *shared;
            }
        }
    }
    if (lowest < hp) {
        return lowest;
    }
    return std::nullopt;
}

} // namespace Core::Quillmoor
