/*
 * Turns the vitals rows into a party panel and derives what the HUD shows from it: list rows,
 * supply counts, the prompt and the nameplate lines. BuildPartyPanel comes first and leaves each
 * character name and the own vital at their defaults; once those are filled in, the other
 * functions read the finished panel. PartyListEntries makes the entries that SupplyTexts and
 * SupplyFrame then take. The two game string readers stand apart from the panel and share
 * RecordUnits, which finds the text inline or through the caller's read function. No state is kept
 * between calls.
 */
#include "model/rules/party_panel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "model/rules/map_boards.h"
#include "model/rules/revive_hits.h"

namespace Core::Quillmoor {

namespace {

constexpr std::size_t kInlineUnits = 8;
constexpr u64 kMostInlineCapacity = 7;
constexpr std::size_t kMostHudCharacters = 64;
// The 16 units a name may have plus the 0 that must end it.
constexpr u64 kNameUnitsRead = 17;
// SupplyNameWidth tests this set and the wide one before its capital-letter range, so 'I' counts
// as narrow and 'M' and 'W' as wide.
constexpr std::string_view kNarrow = "iljtfr.,'!|I1 ";
constexpr std::string_view kWide = "mwMW";

/// Dead, spectating, or any value past them (read as spectating).
bool DeadOrSpectating(Vital vital) {
    return vital >= Vital::Dead;
}

// Progress beyond the need is capped at 100, and a need of 0 gives 0 instead of a division by
// zero. For example, 3 of 8 is 37.5 percent, which rounds to 38.
u32 RevivePercent(const PanelMember& member) {
    if (member.revive_needed == 0) {
        return 0;
    }
    const double share = std::min(1.0, static_cast<double>(member.revive_done) / member.revive_needed);
    return static_cast<u32>(std::lround(share * 100.0));
}

// Copies the bytes because a byte span promises no alignment for a direct u64 load. The offset may
// be at most 32, so that 8 bytes remain in the 40-byte record.
u64 RecordU64(std::span<const u8, 40> record, std::size_t offset) {
    u64 value = 0;
    std::memcpy(&value, record.data() + offset, sizeof(value));
    return value;
}

// The capacity at offset 32 decides what offset 8 holds: up to 7 it is the text itself, above that
// the text's address. The inline case ignores `count` and returns all 8 units, including whatever
// follows the ending 0, so callers must look for that 0 themselves. Without a read function, an
// addressed text comes back empty.
std::vector<char16_t> RecordUnits(std::span<const u8, 40> record, const GameUnitsRead& read, u64 count) {
    if (RecordU64(record, 32) > kMostInlineCapacity) {
        return read ? read(RecordU64(record, 8), count) : std::vector<char16_t>{};
    }
    std::vector<char16_t> units(kInlineUnits);
    std::memcpy(units.data(), record.data() + 8, kInlineUnits * sizeof(char16_t));
    return units;
}

// Each branch puts the top bits in a lead byte and six more in each following byte. For example,
// 0x20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, u32 code) {
    if (code <= 0x7F) {
        out += static_cast<char>(code);
    } else if (code <= 0x7FF) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code <= 0xFFFF) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

PartyPanel BuildPartyPanel(std::span<const MemberVitals> rows, std::string_view self, u32 map,
                           const std::optional<std::array<float, 3>>& position) {
    PartyPanel panel;
    std::optional<DownedMember> target;
    // Without a position no target is looked up, so `reach` stays -1.
    if (position) {
        target = ReviveTarget(rows, self, map, *position);
    }
    for (const MemberVitals& row : rows) {
        if (row.member == self || row.vital == Vital::Off) {
            continue;
        }
        if (target && row.member == target->member) {
            // Taken before the row is appended, so the current size is the index the member is
            // about to get. Rows skipped above do not count, which makes this an index into
            // `members`, not into `rows`.
            panel.reach = static_cast<s32>(panel.members.size());
        }
        PanelMember& member = panel.members.emplace_back();
        member.member = row.member;
        member.online_id = OnlineIdOfBoardMember(row.member).value_or("");
        member.vital = row.vital;
        // Map 0 matches nothing, so two unknown maps are not taken for the same place.
        member.same_map = map != 0 && map == row.map;
        member.hp = row.hp;
        member.max_hp = row.max_hp;
        member.revive_done = row.revive_done;
        member.revive_needed = row.revive_needed;
        member.position = row.position;
        member.has_position = member.same_map && row.vital < Vital::Spectate;
        member.map = row.map;
        member.vials = row.vials;
        member.bullets = row.bullets;
    }
    return panel;
}

bool PanelHasDowned(const PartyPanel& panel) {
    return std::any_of(panel.members.begin(), panel.members.end(),
                       [](const PanelMember& m) { return m.vital == Vital::Down; });
}

std::string ShownName(const PanelMember& member) {
    return member.name.empty() ? std::string("Hunter") : member.name;
}

std::array<PartyListEntry, 4> PartyListEntries(const PartyPanel& panel) {
    std::array<PartyListEntry, 4> entries{};
    for (std::size_t i = 0; i < entries.size() && i < panel.members.size(); ++i) {
        const PanelMember& member = panel.members[i];
        PartyListEntry& entry = entries[i];
        entry.shown = true;
        entry.name = ShownName(member);
        entry.member = member.member;
        entry.vials = member.vials;
        entry.bullets = member.bullets;
        // Only the markup copy is escaped. `name` stays plain because SupplyFrame measures it, and
        // entities would make it look wider than it is drawn.
        entry.name_markup = fmt::format("<font color=\"#{}\">{}</font>", "ece8df", HtmlText(entry.name));
        // The maximum is at least 1, and the test comes before the cast so that a negative value
        // cannot turn into a huge unsigned one. The HP below is guarded the same way and capped at
        // this maximum.
        entry.maximum = member.max_hp < 2 ? 1 : static_cast<u32>(member.max_hp);
        entry.value = member.hp < 0 ? 0 : std::min(static_cast<u32>(member.hp), entry.maximum);
        entry.style = 2;
        // The order sets the priority: dead or spectating wins over downed, and both win over
        // being on another map, so a downed member elsewhere still shows revive progress.
        if (DeadOrSpectating(member.vital)) {
            entry.value = 0;
            entry.style = 4;
        } else if (member.vital == Vital::Down) {
            const u32 percent = RevivePercent(member);
            // The bar now counts percent out of 100 instead of HP, and starts at 1 so that a
            // downed member without progress differs from a dead one at 0.
            entry.value = std::max(percent, 1u);
            entry.maximum = 100;
            // Rounds to the nearest tenth and shifts it into 5..15: 0 percent gives 5, 38 gives 43
            // / 10 + 5 = 9, and 100 gives 15.
            entry.style = static_cast<s32>((percent + 5) / 10 + 5);
        } else if (!member.same_map) {
            entry.style = 3;
        }
    }
    return entries;
}

std::pair<std::string, std::string> SupplyTexts(const PartyListEntry& entry) {
    if (!entry.shown) {
        return {};
    }
    return {std::to_string(entry.vials), std::to_string(entry.bullets)};
}

float SupplyNameWidth(std::string_view text) {
    float width = 0.0f;
    for (const char c : text) {
        const auto byte = static_cast<u8>(c);
        // UTF-8 continuation bytes add nothing, so a multi-byte character counts once, through its
        // lead byte, at the default width of 12.
        if (byte >= 0x80 && byte <= 0xBF) {
            continue;
        }
        if (kNarrow.find(c) != std::string_view::npos) {
            width += 7.0f;
        } else if (kWide.find(c) != std::string_view::npos) {
            width += 17.0f;
        } else if (c >= 'A' && c <= 'Z') {
            width += 14.0f;
        } else {
            width += 12.0f;
        }
    }
    return width;
}

u32 SupplyFrame(const PartyListEntry& entry) {
    if (!entry.shown) {
        return 1;
    }
    // Names up to 71 units wide need no shift; beyond that, each started 6 units move one frame
    // further, up to 33. "Hunter" measures 64 and gets frame 2; a width of 100 is 29 over, which
    // rounds up to 5 steps and gives frame 7.
    const float over = std::max(SupplyNameWidth(entry.name) - 71.0f, 0.0f);
    const auto frame = static_cast<u32>(std::ceil(over / 6.0f));
    return frame < 31 ? frame + 2 : 33;
}

PartyPrompt PartyPromptFor(const PartyPanel& panel) {
    // Being down comes first: the give-up prompt hides a revive target even when `reach` is set.
    if (panel.own_vital == Vital::Down) {
        return {true, "Hold to give up", 1};
    }
    // The sign is tested before the cast, since -1 as an unsigned index would be huge.
    if (panel.own_vital < Vital::Spectate && panel.reach >= 0 &&
        static_cast<std::size_t>(panel.reach) < panel.members.size()) {
        return {true, "Strike to revive " + ShownName(panel.members[static_cast<std::size_t>(panel.reach)]), 5};
    }
    return {};
}

std::optional<std::string> NameplateNameLine(const PartyPanel& panel, std::string_view shown_text) {
    // Members whose board name did not decode have an empty online id, which an empty nameplate
    // text would otherwise match.
    if (shown_text.empty()) {
        return std::nullopt;
    }
    for (const PanelMember& member : panel.members) {
        if (member.online_id == shown_text && !member.name.empty()) {
            return HtmlText(member.name);
        }
    }
    return std::nullopt;
}

std::optional<std::string> NameplateRoleLine(const PartyPanel& panel, std::string_view shown_text) {
    if (shown_text.empty()) {
        return std::nullopt;
    }
    for (const PanelMember& member : panel.members) {
        // A member without an online id is matched by board name instead. The character name is
        // accepted too, and the search goes on past a matching member who is not down.
        const std::string& id = member.online_id.empty() ? member.member : member.online_id;
        if ((id == shown_text || member.name == shown_text) && member.vital == Vital::Down) {
            return fmt::format("<font color=\"#e74141\">Downed {}%</font>", RevivePercent(member));
        }
    }
    return std::nullopt;
}

// Escapes in a single pass over the input, so the '&' of an entity just written is not escaped
// again. Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string HtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '>':
            out += "&gt;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string GameHudString(std::span<const u8, 40> record, const GameUnitsRead& read) {
    const u64 capacity = RecordU64(record, 32);
    const std::vector<char16_t> units =
        RecordUnits(record, read, std::min<u64>(capacity, kMostHudCharacters));
    // Each unit adds exactly one byte, so the text's size also counts the units used. Unlike
    // GameStringUtf8, a missing 0 is accepted and the text simply ends at the limit or with the
    // units read.
    std::string text;
    for (const char16_t unit : units) {
        if (unit == 0 || text.size() == kMostHudCharacters) {
            break;
        }
        text += unit > 127 ? '?' : static_cast<char>(unit);
    }
    return text;
}

std::string GameStringUtf8(std::span<const u8, 40> record, const GameUnitsRead& read) {
    const std::vector<char16_t> units = RecordUnits(record, read, kNameUnitsRead);
    const std::size_t searched = std::min<std::size_t>(units.size(), kNameUnitsRead);
    const auto end = std::find(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(searched), u'\0');
    // No 0 among the searched units means the name is too long or the read came up short, so
    // nothing is returned rather than a cut name.
    if (end == units.begin() + static_cast<std::ptrdiff_t>(searched)) {
        return {};
    }
    std::string text;
    for (auto it = units.begin(); it != end; ++it) {
        const u32 unit = *it;
        // The check against `end` comes before `it[1]` is looked at, so a high surrogate in last
        // place is not paired with the ending 0. For example, D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && it + 1 != end && it[1] >= 0xDC00 && it[1] <= 0xDFFF) {
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (static_cast<u32>(it[1]) - 0xDC00));
            ++it;
        } else {
            AppendUtf8(text, unit);
        }
    }
    return text;
}

} // namespace Core::Quillmoor
