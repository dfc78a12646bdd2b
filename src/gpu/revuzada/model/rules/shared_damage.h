#pragma once

// Every member runs its own copy of each enemy. These rules keep the copies' HP
// in step: while the members' worlds are apart each game reports the damage it
// dealt and lowers its copies by what the others reported (`SharedDamage`);
// while the party plays in one world a guest lowers its copies to the host's
// reported HP (`LowerToHostHp`). `OwnDamage` books the damage this player dealt.
// No game memory, no clock, no lock: the game side owns one of each for the run.

#include <map>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/coop/world_log.h"
#include "model/rules/coop_types.h"

namespace Core::Quillmoor {

/// Bit 63 of an HP report key: the reporter plays in one world with the host.
inline constexpr u64 kOneWorldReportBit = u64{1} << 63;

/// One copy of an enemy in this game on the current map.
struct EnemyCopy {
    u32 handle = 0;
    s32 hp = 0;
    s32 max_hp = 0;
    std::optional<u64> own_damage; ///< this player's booked damage, while the game side books it
};

/// An HP to write into this game's copy.
struct EnemyWrite {
    u32 handle = 0;
    s32 hp = 0;

    bool operator==(const EnemyWrite&) const = default;
};

class SharedDamage {
public:
    struct Step {
        /// (handle, this member's cumulative damage, this copy's maximum HP): this
        /// member's HP payload.
        std::vector<QuillmoorCoop::EnemyHp> report;
        std::vector<EnemyWrite> writes;
    };

    /// `visit`: the visit key in a party session, 0 outside one; `apart`: the
    /// worlds are apart; `reports`: one per key. Report entries carry cumulative
    /// damage while apart (bit 63 clear); one-world reports are ignored here.
    Step Update(u64 visit, bool apart, std::span<const EnemyCopy> copies,
                std::span<const QuillmoorCoop::EnemyHpReport> reports, s64 now_ms, PartyRole role);

    /// The damage of these reports' keys is ignored from now on.
    void ForgetDamageBefore(std::span<const QuillmoorCoop::EnemyHpReport> reports);

private:
    struct Record {
        s32 top_hp = 0;     ///< highest HP the copy was explained to have
        s32 applied = 0;    ///< the others' damage applied to the copy
        s32 unexplained = 0;
        u64 own_base = 0;   ///< own-damage total when the record began
        s32 matched = 0;    ///< unexplained loss already matched with reported damage
        s32 carried = 0;    ///< unexplained loss carried over from one-world play
    };
    using ReporterKey = std::pair<u64, u32>; ///< (report key, handle)
    struct ReporterKeyHash {
        std::size_t operator()(const ReporterKey& k) const noexcept {
            return std::hash<u64>{}(k.first ^ (u64{k.second} * 0x9E3779B97F4A7C15ull));
        }
    };

    u64 visit_ = 0;
    bool apart_ = false;
    std::map<u32, Record> records_;
    std::unordered_map<ReporterKey, s32, ReporterKeyHash> counted_;
    std::map<ReporterKey, s32> applied_by_reporter_; ///< walked in (key, handle) order
    std::unordered_map<ReporterKey, s64, ReporterKeyHash> hold_since_;
    std::set<u64> echoing_;
    std::set<u64> forgotten_;
};

enum class HitBy : u8 {
    ThisPlayer = 0,
    Other = 1,   ///< a known character other than this player
    Unknown = 2, ///< the attacker could not be identified
};

/// The book of the damage this player dealt, per enemy handle.
class OwnDamage {
public:
    void Hit(u32 handle, bool own, s32 damage);
    void Hit(u32 handle, HitBy by, s32 damage);
    /// Damage of a lasting effect (bleeding after a hit): booked only after an own last hit.
    void Effect(u32 handle, s32 damage);
    std::optional<u64> Total(u32 handle) const;
    /// Notes when an own hit left the enemy at zero HP; forgets it otherwise.
    void HitLeft(u32 handle, s32 hp_left, s64 now_ms);
    std::optional<s64> ZeroHitMs(u32 handle) const;
    /// Whether the last hit booked on the enemy was this player's own; none before any.
    std::optional<bool> LastHitOwn(u32 handle) const;

private:
    std::map<u32, u64> totals_;
    std::map<u32, bool> last_hit_own_;
    std::map<u32, s64> zero_at_;
};

/// One world, used by a guest: each copy is lowered to the lowest HP the
/// one-world reports (bit 63 set) give for it, scaled to its maximum; never below 1.
std::vector<EnemyWrite> LowerToHostHp(std::span<const EnemyCopy> copies,
                                      std::span<const QuillmoorCoop::EnemyHpReport> reports);

/// The reported HP scaled to this copy (rounded up, at least 1) when it is below `hp`.
std::optional<s32> SharedEnemyHp(s32 hp, s32 max_hp, s32 reported_hp, s32 reported_max);

/// The lowest HP the members on maps of the same area report for the handle,
/// when it is below `hp`.
std::optional<s32> LowestSharedHp(u32 handle, s32 hp, s32 max_hp, u32 packed_map,
                                  std::span<const MemberMapState> states);

/// Milliseconds the HP board loop waits before its next round: 0 while a post is pending.
inline int HpBoardWait(bool pending) {
    return pending ? 0 : 100;
}

} // namespace Core::Quillmoor
