#pragma once

// Duels between party members, the client's pure side. The online service runs
// a duel and sends the whole of it as one `qmcoop::DuelState` whenever it
// changes; `DuelFollower` digests each state into this player's role and a set
// of one-shot news. The stateless rules beside it decide who won as a team,
// how much HP comes back, which goods and ailments are given back or ended,
// what the countdown banner shows and which unnamed bodies belong to foes.
// Plain values only: no game memory, clock, lock or thread.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/party/character_items.h"
#include "model/wire/schema/qmcoop.pb.h"

namespace Core::Quillmoor {

/// Where this player stands in the duel the service runs.
enum class DuelRole : u32 {
    None = 0,
    Asked = 1,
    Accepted = 2,
    CountingDown = 3,
    Fighting = 4,
    Out = 5,
};

/// What one taken state changed for this player.
struct DuelNews {
    bool asked = false;
    bool began = false;
    bool fighting = false;
    bool out = false;
    bool ended = false;
    bool won = false;
    bool lost = false;
    std::string refused;
    /// Values of the state outside their range, clamped or skipped (0 when none).
    u32 odd_values = 0;
};

struct DuelBody {
    u32 handle = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct DuelMemberAt {
    std::string member;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct DuelCountdown {
    bool shown = false;
    u32 seconds = 0;
    float bar = 0.0f;
    bool fight = false;

    bool operator==(const DuelCountdown&) const = default;
};

/// The game's effect ids that count as ailments a duel may leave behind.
inline constexpr std::array<int, 52> DuelAilmentEffects = {
    1200, 1210, 1230, 2120, 2121, 2130, 2131, 3958, 3959, 3971, 4012, 4013, 4021, 4655, 4720, 4721, 4722, 4723,
    4724, 4725, 4726, 4727, 4801, 5248, 5249, 5250, 5251, 5252, 5253, 5254, 5255, 5259, 5260, 5261, 5262, 5263,
    5264, 5265, 5269, 5660, 5661, 5705, 6190, 6500, 6501, 6502, 6503, 6504, 6505, 6620, 6630, 6760};

/// The fight flash after the countdown lasts this long.
inline constexpr s64 kDuelFightFlashMs = 1200;
/// The bar fills during the last this many ms of a countdown.
inline constexpr s64 kDuelBarMs = 3000;

class DuelFollower {
public:
    /// Digests one incoming state at now (ms of the co-op clock). A state of
    /// an older duel while one is under way changes nothing but its refusal
    /// is still reported. Team numbers outside 1 to 3 in a team duel count as
    /// no team, and a countdown length with the sign bit set as 0 (both
    /// counted in `odd_values`).
    DuelNews Take(const qmcoop::DuelState& state, std::string_view me, s64 now_ms);

    std::optional<u32> AskedDuel() const;
    std::optional<u32> InDuel() const;
    bool MayPropose() const;
    /// The board names this player must fight now, in message order.
    std::vector<std::string> Foes() const;

    const qmcoop::DuelState& state() const { return state_; }
    DuelRole role() const { return role_; }
    /// Only the duel driver sets it (off the duel's map too long).
    void set_role(DuelRole role) { role_ = role; }
    std::optional<s64> countdown_end() const { return countdown_end_; }
    std::optional<s64> fight_start() const { return fight_start_; }

private:
    qmcoop::DuelState state_;
    std::string me_;
    DuelRole role_ = DuelRole::None;
    u32 timers_duel_ = 0;
    std::optional<s64> countdown_end_;
    std::optional<s64> fight_start_;
};

/// The first duelist whose member is `member`; a member listed twice counts
/// by its first entry.
const qmcoop::Duelist* FindDuelist(const qmcoop::DuelState& state, std::string_view member);
std::optional<u32> DuelTeamWon(const qmcoop::DuelState& state, std::string_view me);
std::optional<int> DuelHpBack(int kept_hp, int hp_now, int max_hp);
/// The goods used up during the duel: per goods id (in the order of
/// `before`), the count held before minus the count held now over all their
/// entries, when positive. Never more than was spent; gains are kept.
std::vector<HeldGoods> DuelGoodsGiveBack(std::span<const HeldGoods> before, std::span<const HeldGoods> now);
DuelCountdown DuelCountdownAt(std::optional<s64> countdown_end, std::optional<s64> fight_start, s64 now_ms);
std::vector<int> DuelAilmentsToEnd(std::span<const int> effects_before, std::span<const int> effects_now);
std::vector<u32> DuelFoeBodies(std::span<const DuelBody> bodies, std::span<const DuelMemberAt> members,
                               std::span<const std::string> foes);

} // namespace Core::Quillmoor
