#pragma once

// The party panel of party death: the other members from the vitals board
// (name, HP or revive progress, supplies), the four rows of the game HUD's
// party list, the revive and give-up prompt, the nameplate lines over the
// members' player copies, and the reads of the game's own 40-byte string
// records (UTF-16, up to 8 units inline, else at a game address).

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor {

struct PanelMember {
    std::string member;    ///< board name
    std::string online_id; ///< decoded from the board name; empty when it does not decode
    std::string name;      ///< the character name; empty until the game side fills it
    Vital vital = Vital::Off;
    bool same_map = false;
    s32 hp = 0;
    s32 max_hp = 0;
    u32 revive_done = 0;
    u32 revive_needed = 0;
    std::array<float, 3> position{};
    bool has_position = false; ///< on this map and not spectating
    u32 map = 0;
    u32 vials = 0;
    u32 bullets = 0;

    bool operator==(const PanelMember&) const = default;
};

struct PartyPanel {
    std::vector<PanelMember> members; ///< board order, without this member
    s32 reach = -1;                   ///< index of the downed member in revive reach, -1 for none
    Vital own_vital = Vital::Off;     ///< set by the game side: Down while down, Spectate while spectating

    bool operator==(const PartyPanel&) const = default;
};

struct PartyListEntry {
    bool shown = false;
    u32 value = 0;
    u32 maximum = 1;
    std::string first_line;
    std::string name;
    std::string name_markup;
    std::string member;
    s32 style = 1; ///< 2 on this map, 3 elsewhere, 4 dead or spectating, 5..15 downed (revive tenths)
    u32 vials = 0;
    u32 bullets = 0;

    bool operator==(const PartyListEntry&) const = default;
};

struct PartyPrompt {
    bool shown = false;
    std::string text;
    u32 icon = 0; ///< 1 give up, 5 revive

    bool operator==(const PartyPrompt&) const = default;
};

/// The other members of the board (rows of vital 0 left out); with a position,
/// `reach` is the revive target's index.
PartyPanel BuildPartyPanel(std::span<const MemberVitals> rows, std::string_view self, u32 map,
                           const std::optional<std::array<float, 3>>& position);
bool PanelHasDowned(const PartyPanel& panel);
/// The character name, or "Hunter" while it is not known.
std::string ShownName(const PanelMember& member);

/// The first four members as the HUD's party list rows; the rest unfilled.
std::array<PartyListEntry, 4> PartyListEntries(const PartyPanel& panel);
/// The decimal vials and bullets of a shown entry; two empty texts otherwise.
std::pair<std::string, std::string> SupplyTexts(const PartyListEntry& entry);
/// The name's width in HUD units, summed over its bytes.
float SupplyNameWidth(std::string_view text);
/// 1 when not shown, else 2..33: a long name pushes the supply counts right.
u32 SupplyFrame(const PartyListEntry& entry);

/// "Hold to give up" while down, "Strike to revive <name>" with a member in
/// reach while not spectating, else nothing.
PartyPrompt PartyPromptFor(const PartyPanel& panel);

/// The escaped name of the member whose online id is the nameplate's text.
std::optional<std::string> NameplateNameLine(const PartyPanel& panel, std::string_view shown_text);
/// "Downed N%" in red for the downed member the nameplate's text names.
std::optional<std::string> NameplateRoleLine(const PartyPanel& panel, std::string_view shown_text);

/// '<', '>' and '&' as the HUD's markup entities.
std::string HtmlText(std::string_view text);

/// Reads `count` UTF-16 units of game memory at an address; fewer (or none)
/// where it cannot.
using GameUnitsRead = std::function<std::vector<char16_t>(u64 address, u64 count)>;

/// A HUD text: at most 64 ASCII characters up to the first 0 unit; units above
/// 127 as '?'.
std::string GameHudString(std::span<const u8, 40> record, const GameUnitsRead& read);
/// A name of at most 16 units (a 0 unit must end it) as UTF-8, surrogate pairs
/// joined; empty otherwise.
std::string GameStringUtf8(std::span<const u8, 40> record, const GameUnitsRead& read);

} // namespace Core::Quillmoor
