/*
 * Finds rows in a param file held in memory and rewrites single fields of them in place. The edits
 * check the file's type first, then reach rows in one of two ways: DistinctBlocks walks the whole
 * entry table for NPC and attack files, while EffectRow looks up single ids in effect files
 * through the binary search of FindParamRow. Both confirm that a row's data lies inside the file
 * before Read or Write touches it, as those two check nothing. Scaling starts from the current
 * values, so a second run scales what the first one wrote.
 */
#include "model/rules/param_edits.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

namespace Core::Quillmoor {

namespace {

constexpr std::size_t kRowCountAt = 10;
constexpr std::size_t kTypeAt = 12;
constexpr std::size_t kEntriesAt = 64;
constexpr std::size_t kEntrySize = 24;

constexpr std::string_view kNpcParam = "NPC_PARAM_ST";
constexpr std::string_view kAtkParam = "ATK_PARAM_ST";
constexpr std::string_view kSpEffectParam = "SP_EFFECT_PARAM_ST";

// Row fields.
constexpr std::size_t kNpcTurnSpeed = 12;
constexpr std::size_t kNpcHp = 32;
constexpr std::size_t kNpcPoise = 280;
constexpr std::size_t kNpcBoss = 302;
constexpr std::size_t kAtkPower = 80;
constexpr std::size_t kAtkPowerCount = 4;
constexpr std::size_t kEffectIcon = 0;
constexpr std::size_t kEffectHpRate = 16;

constexpr u32 kMostHp = 9999999;
constexpr int kMostPoise = 9998;

template <typename T>
T Read(std::span<const u8> file, u64 at) {
    // Copied with memcpy because offsets come from the file and need not be aligned for T. The
    // caller must already know that sizeof(T) bytes lie at the offset.
    T v;
    std::memcpy(&v, file.data() + at, sizeof(T));
    return v;
}

template <typename T>
void Write(std::span<u8> file, u64 at, T v) {
    std::memcpy(file.data() + at, &v, sizeof(T));
}

// Read and Write copy bytes in native order, so a big-endian build would get every multi-byte
// field reversed.
static_assert(std::endian::native == std::endian::little, "param files are little-endian");

u16 RowCount(std::span<const u8> file) {
    return Read<u16>(file, kRowCountAt);
}

u64 EntriesEnd(std::span<const u8> file) {
    // Three rows give 64 + 24 * 3 = 136. The count is 16-bit and the sum 64-bit, so it cannot
    // overflow.
    return kEntriesAt + u64{kEntrySize} * RowCount(file);
}

bool Usable(std::span<const u8> file) {
    // The first test guards the second, which reads the row count from the header.
    return file.size() >= kEntriesAt && file.size() >= EntriesEnd(file);
}

/// At least `size` bytes of data lie at `offset`.
bool Holds(std::span<const u8> file, u64 offset, u64 size) {
    // Compared by subtraction because offset + size could wrap for a huge offset read from the
    // file.
    return offset <= file.size() && file.size() - offset >= size;
}

/// Each distinct data block of the file's rows, in entry order, that holds
/// `size` bytes (and, with `after_entries`, starts past the entry table).
std::vector<u64> DistinctBlocks(std::span<const u8> file, u64 size, bool after_entries) {
    std::vector<u64> blocks;
    // Several rows may point at the same data. Without this set a scaling edit would multiply a
    // shared block once per row.
    std::set<u64> seen;
    // The entry table is read below without bounds checks, so callers must have passed the file
    // through Usable.
    const u64 end = EntriesEnd(file);
    for (u64 i = 0; i < RowCount(file); ++i) {
        const u64 offset = Read<u64>(file, kEntriesAt + i * kEntrySize + 8);
        if ((after_entries && offset < end) || !Holds(file, offset, size) || !seen.insert(offset).second) {
            continue;
        }
        blocks.push_back(offset);
    }
    return blocks;
}

double RoundAway(double v) {
    // Halves go away from zero, so 2.5 becomes 3.
    return std::round(v);
}

std::string_view Trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

std::optional<float> ParseFactor(std::string_view field) {
    const std::string_view text = Trim(field);
    if (text.empty()) {
        return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The negated range also refuses NaN, for which both comparisons are false. The end test
    // refuses trailing text, as in "2x".
    if (ec != std::errc{} || end != text.data() + text.size() || !(v >= 1.0 && v <= 10.0)) {
        return std::nullopt;
    }
    return static_cast<float>(v);
}

/// The data offset of a row of an SP_EFFECT file holding `size` bytes.
std::optional<u64> EffectRow(std::span<const u8> file, s32 id, u64 size) {
    const auto offset = FindParamRow(file, id);
    if (!offset || !Holds(file, *offset, size)) {
        return std::nullopt;
    }
    return offset;
}

bool IsEffectFile(std::span<const u8> file) {
    // Only the type is settled here; FindParamRow checks the entry table on each lookup.
    return file.size() > 30 && IsParamOfType(file, kSpEffectParam);
}

} // namespace

bool IsParamOfType(std::span<const u8> file, std::string_view type) {
    if (file.size() < type.size() + kTypeAt + 1) {
        return false;
    }
    // The NUL test makes the match exact: without it a longer name that merely starts with the
    // type would pass.
    return std::equal(type.begin(), type.end(), file.begin() + kTypeAt) && file[kTypeAt + type.size()] == 0;
}

std::optional<u64> FindParamRow(std::span<const u8> file, s32 id) {
    if (!Usable(file)) {
        return std::nullopt;
    }
    std::size_t low = 0;
    std::size_t high = RowCount(file);
    // The id, if present, lies in [low, high), which holds only while the entries are sorted. For
    // id 30 among 10, 20, 30, mid is 1, then low becomes 2 and the next probe finds it. No rows
    // means no pass and no result.
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const u64 entry = kEntriesAt + mid * kEntrySize;
        const s32 row = Read<s32>(file, entry);
        if (row == id) {
            // The offset is returned as stored, not compared with the file size, so a caller must
            // check it before reading the row, as EffectRow does.
            return Read<u64>(file, entry + 8);
        }
        if (row < id) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return std::nullopt;
}

std::optional<HarderEnemies> ParseHarderEnemies(std::string_view text) {
    std::array<float, 3> factors{};
    std::size_t n = 0;
    while (true) {
        const std::size_t comma = text.find(',');
        // Stops a fourth field from being written past the array. A trailing comma, as in
        // "1,2,3,", ends here too.
        if (n == factors.size()) {
            return std::nullopt;
        }
        // Without a comma the length is npos, and substr takes the rest of the text.
        const auto factor = ParseFactor(text.substr(0, comma));
        if (!factor) {
            return std::nullopt;
        }
        factors[n++] = *factor;
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    if (n != factors.size() || (factors[0] == 1.0f && factors[1] == 1.0f && factors[2] == 1.0f)) {
        return std::nullopt;
    }
    return HarderEnemies{factors[0], factors[1], factors[2]};
}

u32 HarderEnemyHp(u32 hp, float factor) {
    if (hp < 2) {
        return hp;
    }
    // The cap is applied in double, before the cast, because converting a double too large for u32
    // is undefined. 6000000 HP at factor 2 ends at 9999999.
    return static_cast<u32>(std::min<double>(RoundAway(double{factor} * hp), kMostHp));
}

s16 HarderEnemyPoise(s16 poise, u32 hp, float factor) {
    // Seen as unsigned, a negative poise such as -1 becomes 65535, which is above the limit and so
    // stays unchanged.
    const u16 raw = static_cast<u16>(poise);
    if (raw > kMostPoise || hp < 2 || factor <= 1.0f) {
        return poise;
    }
    // The base sets a floor for rows with little poise. With 1000 HP and factor 2, poise 0 becomes
    // 100, while poise 80 becomes 160.
    const double base = hp >= 1000 ? 50.0 : 15.0;
    const double scaled = std::max(RoundAway(base * factor), RoundAway(double{factor} * raw));
    return static_cast<s16>(std::min<double>(scaled, kMostPoise));
}

u16 HarderEnemyAttack(u16 attack, float factor) {
    // 40000 at factor 2 would be 80000, which a u16 cannot hold, so 65535 is stored.
    return static_cast<u16>(std::min<double>(RoundAway(double{factor} * attack), 65535.0));
}

u64 MakeNpcParamHarder(std::span<u8> file, const HarderEnemies& harder) {
    if (!Usable(file) || !IsParamOfType(file, kNpcParam)) {
        return 0;
    }
    u64 changed = 0;
    // Poise is the furthest field used, so a row needs 282 bytes. Blocks starting inside the entry
    // table are skipped, since a write there would damage ids and offsets.
    for (const u64 row : DistinctBlocks(file, kNpcPoise + 2, true)) {
        const u32 old_hp = Read<u32>(file, row + kNpcHp);
        if (old_hp < 2) {
            continue;
        }
        const s16 old_poise = Read<s16>(file, row + kNpcPoise);
        const u32 new_hp = HarderEnemyHp(old_hp, harder.hp);
        // Poise takes the old HP, because its floor changes at 1000: a row of 600 HP scaled to
        // 1200 must still get the lower one.
        const s16 new_poise = HarderEnemyPoise(old_poise, old_hp, harder.poise);
        Write(file, row + kNpcHp, new_hp);
        Write(file, row + kNpcPoise, new_poise);
        if (new_hp != old_hp || new_poise != old_poise) {
            ++changed;
        }
    }
    return changed;
}

u64 ScaleBossTurnSpeed(std::span<u8> file, float factor) {
    if (factor == 1.0f || !Usable(file) || !IsParamOfType(file, kNpcParam)) {
        return 0;
    }
    u64 scaled = 0;
    for (const u64 row : DistinctBlocks(file, kNpcBoss + 1, false)) {
        const float turn = Read<float>(file, row + kNpcTurnSpeed);
        // The negated comparison skips a NaN turn speed along with zero and negative ones.
        if (file[row + kNpcBoss] != 1 || !(turn > 0.0f)) {
            continue;
        }
        Write(file, row + kNpcTurnSpeed, turn * factor);
        ++scaled;
    }
    return scaled;
}

u64 MakeNpcAttacksHarder(std::span<u8> file, float damage) {
    if (!Usable(file) || RowCount(file) == 0 || !FindParamRow(file, kNpcAttackMarkerRow) ||
        !IsParamOfType(file, kAtkParam)) {
        return 0;
    }
    u64 changed = 0;
    for (const u64 row : DistinctBlocks(file, kAtkPower + 2 * kAtkPowerCount, false)) {
        bool any = false;
        for (std::size_t i = 0; i < kAtkPowerCount; ++i) {
            const u64 at = row + kAtkPower + 2 * i;
            const u16 old_power = Read<u16>(file, at);
            const u16 new_power = HarderEnemyAttack(old_power, damage);
            Write(file, at, new_power);
            // Gathered over the four powers, so a row counts once however many of them changed.
            any = any || new_power != old_power;
        }
        if (any) {
            ++changed;
        }
    }
    return changed;
}

u64 RemoveCoopBossHpBonus(std::span<u8> file) {
    if (!IsEffectFile(file)) {
        return 0;
    }
    u64 changed = 0;
    for (const s32 id : kCoopBossHpEffects) {
        const auto row = EffectRow(file, id, kEffectHpRate + 4);
        // A rate already at 1 is not counted, so a second call on the same file returns 0.
        if (row && Read<float>(file, *row + kEffectHpRate) != 1.0f) {
            Write(file, *row + kEffectHpRate, 1.0f);
            ++changed;
        }
    }
    return changed;
}

// Called before RemoveCoopBossHpBonus, this keeps the rates the removal overwrites, in the form
// SetCoopBossHpRates takes to put them back.
std::vector<EffectRate> CoopBossHpRates(std::span<const u8> file) {
    std::vector<EffectRate> rates;
    if (!IsEffectFile(file)) {
        return rates;
    }
    for (const s32 id : kCoopBossHpEffects) {
        if (const auto row = EffectRow(file, id, kEffectHpRate + 4)) {
            rates.emplace_back(id, Read<float>(file, *row + kEffectHpRate));
        }
    }
    return rates;
}

void SetCoopBossHpRates(std::span<u8> file, std::span<const EffectRate> rates) {
    if (!IsEffectFile(file)) {
        return;
    }
    for (const auto& [id, rate] : rates) {
        if (const auto row = EffectRow(file, id, kEffectHpRate + 4)) {
            Write(file, *row + kEffectHpRate, rate);
        }
    }
}

u64 RemoveEffectIcons(std::span<u8> file, std::span<const s32> effects) {
    if (!IsEffectFile(file)) {
        return 0;
    }
    u64 changed = 0;
    for (const s32 id : effects) {
        const auto row = EffectRow(file, id, kEffectIcon + 4);
        // An id listed twice is counted once, as the second pass already finds -1.
        if (row && Read<s32>(file, *row + kEffectIcon) != -1) {
            Write(file, *row + kEffectIcon, s32{-1});
            ++changed;
        }
    }
    return changed;
}

} // namespace Core::Quillmoor
