/*
 * Answers the hooks' questions from their arguments alone; the only stored data are two constant
 * tables. For a death-immunity query, ClassifyNoDeadCheck maps the caller's offset to a kind,
 * NoDeadCheckAt settles the kind that depends on HP, and KeepsPlayerAlive gives the verdict. That
 * verdict knows only KeepsAlive, so an AliveAtZeroHp kind has to go through NoDeadCheckAt first.
 */
#include "model/rules/party_death_rules.h"

#include <algorithm>
#include <bit>

namespace Core::Quillmoor {

namespace {

constexpr std::array<std::pair<u64, NoDeadCheck>, 12> kNoDeadCallers{{
    {0x1A2BF7D, NoDeadCheck::KeepsAlive},
    {0x1A2C05F, NoDeadCheck::AliveAtZeroHp},
    {0x1A2FB4A, NoDeadCheck::KeepsAlive},
    {0x1A2FBE6, NoDeadCheck::KeepsAlive},
    {0x1A2FDD4, NoDeadCheck::KeepsAlive},
    {0x1A35E10, NoDeadCheck::KeepsAlive},
    {0x1A35E7E, NoDeadCheck::KeepsAlive},
    {0x18BF9EE, NoDeadCheck::Dying},
    {0x18BF86C, NoDeadCheck::Dying},
    {0x18CE5EE, NoDeadCheck::Dying},
    {0x18BCD9C, NoDeadCheck::Dying},
    {0x18BC5C5, NoDeadCheck::Dying},
}};

constexpr std::size_t kBloodstainRecordSize = 64;

u32 LittleU32(std::span<const u8> bytes, std::size_t at) {
    return u32{bytes[at]} | u32{bytes[at + 1]} << 8 | u32{bytes[at + 2]} << 16 | u32{bytes[at + 3]} << 24;
}

bool NewlyPressed(u32 before, u32 now_buttons, u32 mask) {
    // Buttons held in both samples drop out. With before 0x200, now 0xA00 and mask 0xA00, 0x800
    // remains and counts as a press.
    return (now_buttons & ~before & mask) != 0;
}

} // namespace

std::span<const DeathFlagSite> DeathFlagSites() {
    // Static because the returned span points into this vector, which must outlive the call.
    static const std::vector<DeathFlagSite> sites{
        {0x18BF941, {0x80, 0x8B, 0xE3, 0x01, 0x00, 0x00, 0x01}, 0, "death"},
        {0x18CE6C5, {0x80, 0x89, 0xE3, 0x01, 0x00, 0x00, 0x01}, 1, "death in the character update"},
        {0x18BFAD3, {0x41, 0x80, 0x8F, 0xE3, 0x01, 0x00, 0x00, 0x01}, 2, "the game's kill"},
    };
    return sites;
}

bool TracesDeathOf(s32 id) {
    return id >= 1500;
}

std::span<const std::pair<u64, NoDeadCheck>> NoDeadCallers() {
    return kNoDeadCallers;
}

NoDeadCheck ClassifyNoDeadCheck(u64 offset) {
    const auto found = std::find_if(kNoDeadCallers.begin(), kNoDeadCallers.end(),
                                    [&](const auto& caller) { return caller.first == offset; });
    return found == kNoDeadCallers.end() ? NoDeadCheck::None : found->second;
}

NoDeadCheck NoDeadCheckAt(NoDeadCheck kind, s32 hp) {
    if (kind == NoDeadCheck::AliveAtZeroHp) {
        return hp <= 0 ? NoDeadCheck::KeepsAlive : NoDeadCheck::None;
    }
    return kind;
}

bool KeepsPlayerAlive(NoDeadCheck kind, bool a, bool b, bool forced) {
    // Forcing wins whatever the kind, even for a caller that is not in the table.
    return forced || (kind == NoDeadCheck::KeepsAlive && (a || b));
}

bool PartyDeathWatches(bool in_party, Vital vital) {
    if (vital == Vital::Dead) {
        return false;
    }
    return in_party || vital == Vital::Down || vital == Vital::Spectate;
}

bool DeathResetsMap(bool forced, bool someone_else_stands) {
    return forced || !someone_else_stands;
}

bool SkipsHitReaction(bool rule_on, u64 hit, u64 downed_body) {
    // Without the zero test a hit of 0 would match a downed_body of 0.
    return rule_on && hit != 0 && hit == downed_body;
}

PadInput DownedPad(const PadInput& pad) {
    PadInput out = pad;
    out.buttons = 0;
    // Zero is not neutral for a stick byte, so the left stick is centred while the triggers go to
    // 0.
    out.left_x = 0x80;
    out.left_y = 0x80;
    out.l2 = 0;
    out.r2 = 0;
    return out;
}

bool ReleasesLockOn(s32 lock_word, s64 now, std::optional<s64> last_release) {
    // With no earlier release there is nothing to wait for, so the first one passes at once.
    return lock_word == 0 && (!last_release || now - *last_release >= 600);
}

bool AttackPressed(u32 before, u32 now_buttons) {
    return NewlyPressed(before, now_buttons, PadButton::kR1 | PadButton::kR2);
}

bool HeavyAttackPressed(u32 before, u32 now_buttons) {
    // R1 is tested in the current buttons, so pressing both in the same sample is not a heavy
    // attack.
    return NewlyPressed(before, now_buttons, PadButton::kR2) && (now_buttons & PadButton::kR1) == 0;
}

bool PresenceHides(s64 now, s64 last_news, s64 shown_at) {
    // Both waits must be over: a copy shown at 0 with its last news at 10000 hides at 25000.
    return now - shown_at >= 3000 && now - last_news >= 15000;
}

bool ShowsHiddenCopies(bool party_session, bool a, bool b) {
    return party_session && !(a && b);
}

bool PostsShownState(s64 now, s64 last_post) {
    return now - last_post > 7999;
}

bool StartsNewWorld(const PlaceChange& change) {
    return change.to.state == PlaceState::Playing && change.to.map != change.from.map &&
           change.cause != PlaceCause::Border && change.cause != PlaceCause::Teleport;
}

bool InGameImage(u64 address, u64 base, u64 size) {
    // The first test keeps the subtraction from wrapping, and subtracting avoids base + size,
    // which could overflow.
    return address >= base && address - base < size;
}

bool SkipsLeaveLimit(s32 role, u64 reason) {
    return reason != 0 || role != 1;
}

std::optional<Bloodstain> BloodstainOf(bool on, u32 map, const std::array<float, 3>& position, s32 echoes) {
    if (!on || map == 0 || map == 0xFFFFFFFF || echoes <= 0) {
        return std::nullopt;
    }
    return Bloodstain{map, position, echoes};
}

std::optional<Bloodstain> BloodstainOfRecord(bool on, std::span<const u8> record) {
    // The furthest read below ends at byte 63, so this one check covers them all.
    if (record.size() < kBloodstainRecordSize) {
        return std::nullopt;
    }
    std::array<float, 3> position{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        // The bits are reinterpreted, not converted: 0x3F800000 becomes 1.0.
        position[axis] = std::bit_cast<float>(LittleU32(record, axis * 4));
    }
    // The cast makes echoes signed, so stored bytes of 0xFFFFFFFF become -1 and BloodstainOf
    // refuses them.
    return BloodstainOf(on, LittleU32(record, 60), position, static_cast<s32>(LittleU32(record, 56)));
}

} // namespace Core::Quillmoor
