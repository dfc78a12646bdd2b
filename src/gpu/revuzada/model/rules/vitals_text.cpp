/*
 * Converts vitals rows to blank-separated text and back, and folds updates heard directly from
 * peers into a board. Update and board lines share one reader for their leading fields, so both
 * accept the same values there. Parsing is all or nothing: one bad field or line yields nullopt,
 * not a partial result. A peer's payload passes through the identity check before it counts as an
 * update; a list is then cut to one update per member and merged into a copy of the board. The
 * functions keep no state between calls.
 */
#include "model/rules/vitals_text.h"

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/format.h>

#include "model/rules/map_boards.h"
#include "model/rules/text_fields.h"

namespace Core::Quillmoor {

namespace {

// The position of a word is the numeric value of its Vital, in both directions: value 3 is written
// "dead", and "dead" is read back as 3. Reordering the words changes the meaning of texts already
// sent.
constexpr std::array<std::string_view, 5> kVitalWords{"off", "up", "down", "dead", "spectate"};
// Eight fields from member to revive_needed, then three position floats, which start at index 8.
constexpr std::size_t kUpdateFields = 11;

std::optional<u32> Decimal(std::string_view text) {
    return ParseTraceNumber<u32>(text);
}

/// The 11 fields of an update, from `fields[0]` on; false when one fails.
bool ReadUpdateFields(std::span<const std::string_view> fields, MemberVitals& row) {
    // The size check makes each fixed index up to 10 valid, including the axis reads further down.
    if (fields.size() < kUpdateFields || fields[0].empty()) {
        return false;
    }
    const auto map = ParseTraceNumber<u32>(fields[1], 16);
    const auto vital = ParseVital(fields[2]);
    const auto hp = ParseTraceNumber<s32>(fields[3]);
    const auto max_hp = ParseTraceNumber<s32>(fields[4]);
    const auto down = Decimal(fields[5]);
    const auto done = Decimal(fields[6]);
    const auto needed = Decimal(fields[7]);
    if (!map || !vital || !hp || !max_hp || !down || !done || !needed) {
        return false;
    }
    // The position is written as it is read, so a bad third axis leaves the first two already
    // changed. On false the row must be dropped, as both callers do.
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const auto value = ParseFloatField(fields[8 + axis]);
        if (!value) {
            return false;
        }
        row.position[axis] = *value;
    }
    // The fields are views into the caller's text, so the member is copied into a string that can
    // outlive it.
    row.member = std::string(fields[0]);
    row.map = *map;
    row.vital = *vital;
    row.hp = *hp;
    row.max_hp = *max_hp;
    row.down_number = *down;
    row.revive_done = *done;
    row.revive_needed = *needed;
    return true;
}

// Cuts at the first two colons: "ann:2:150" has them at 3 and 5, giving target "ann", down 2 and
// amount 150. An empty target or a missing second colon gives nullopt.
std::optional<ReviveHitTotal> ParseReviveHit(std::string_view field) {
    const std::size_t first = field.find(':');
    if (first == 0 || first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t second = field.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto down = Decimal(field.substr(first + 1, second - first - 1));
    const auto amount = Decimal(field.substr(second + 1));
    if (!down || !amount) {
        return std::nullopt;
    }
    return ReviveHitTotal{std::string(field.substr(0, first)), *down, *amount};
}

// Needs four fields: the leading word, number, hexadecimal tag and one member. The leading word
// isn't checked here, because the board reader has already matched it.
std::optional<PartyWipe> ParseWipe(std::span<const std::string_view> fields) {
    if (fields.size() < 4) {
        return std::nullopt;
    }
    const auto number = Decimal(fields[1]);
    const auto tag = ParseTraceNumber<u32>(fields[2], 16);
    if (!number || !tag) {
        return std::nullopt;
    }
    PartyWipe wipe{*number, *tag, {}};
    for (const std::string_view member : fields.subspan(3)) {
        wipe.members.emplace_back(member);
    }
    return wipe;
}

} // namespace

std::string_view VitalName(Vital vital) {
    const auto index = static_cast<std::size_t>(vital);
    // A value outside the table is written as "off", so the text still carries a word that
    // ParseVital accepts.
    return index < kVitalWords.size() ? kVitalWords[index] : kVitalWords[0];
}

std::optional<Vital> ParseVital(std::string_view word) {
    const auto found = std::find(kVitalWords.begin(), kVitalWords.end(), word);
    if (found == kVitalWords.end()) {
        return std::nullopt;
    }
    return static_cast<Vital>(found - kVitalWords.begin());
}

// Member and target must hold no blank, and target no colon, because the readers cut there. The
// map goes out in hexadecimal without a prefix, matching the base 16 read.
std::string EncodeVitalsUpdate(const MemberVitals& row, std::span<const ReviveHitTotal> revive_hits) {
    std::string out = fmt::format("{} {:x} {} {} {} {} {} {}", row.member, row.map, VitalName(row.vital), row.hp,
                                  row.max_hp, row.down_number, row.revive_done, row.revive_needed);
    for (const float axis : row.position) {
        out += ' ';
        AppendShortestFloat(out, axis);
    }
    for (const ReviveHitTotal& hit : revive_hits) {
        fmt::format_to(std::back_inserter(out), " {}:{}:{}", hit.target, hit.down_number, hit.amount);
    }
    return out;
}

std::optional<DirectVitals> ParseVitalsUpdate(std::string_view text) {
    const std::vector<std::string_view> fields = SplitFields(text);
    DirectVitals update;
    if (!ReadUpdateFields(fields, update.row)) {
        return std::nullopt;
    }
    // With exactly 11 fields the loop doesn't run and the hit list stays empty. One malformed
    // total refuses the whole update, row included.
    for (std::size_t i = kUpdateFields; i < fields.size(); ++i) {
        auto hit = ParseReviveHit(fields[i]);
        if (!hit) {
            return std::nullopt;
        }
        update.revive_hits.push_back(std::move(*hit));
    }
    return update;
}

std::optional<DirectVitals> VitalsUpdateFromPeer(std::span<const u8> payload, std::string_view peer_online_id) {
    if (peer_online_id.empty()) {
        return std::nullopt;
    }
    // The payload is viewed as text without a copy, and needs no terminating zero because the view
    // carries its size.
    auto update = ParseVitalsUpdate(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    if (!update || update->row.member != BoardMemberOfOnlineId(peer_online_id)) {
        return std::nullopt;
    }
    return update;
}

std::optional<VitalsBoard> ParseVitalsBoard(std::string_view text) {
    VitalsBoard board;
    for (const std::string_view line : TextLines(text)) {
        const std::vector<std::string_view> fields = SplitFields(line);
        if (fields.empty()) {
            continue;
        }
        if (fields[0] == "wipe") {
            auto wipe = ParseWipe(fields);
            if (!wipe) {
                return std::nullopt;
            }
            board.wipes.push_back(std::move(*wipe));
            continue;
        }
        MemberVitals row;
        // A board row has exactly 12 fields, the last being revive_received. Unlike a direct
        // update it can't carry hit totals, so 11 or 13 fields refuse the board.
        const auto received = fields.size() == kUpdateFields + 1 ? Decimal(fields.back()) : std::nullopt;
        if (!received || !ReadUpdateFields(std::span(fields).first(kUpdateFields), row)) {
            return std::nullopt;
        }
        row.revive_received = *received;
        board.rows.push_back(std::move(row));
    }
    return board;
}

// Keeps the first update seen for each member: newest A, B, older A becomes newest A, B. Each
// update is compared with those already kept, so the cost grows with the square of the list, which
// suits small parties.
std::vector<DirectVitals> NewestOfEachMember(std::span<const DirectVitals> newest_first) {
    std::vector<DirectVitals> out;
    out.reserve(newest_first.size());
    for (const DirectVitals& update : newest_first) {
        const bool seen = std::any_of(out.begin(), out.end(),
                                      [&](const DirectVitals& kept) { return kept.row.member == update.row.member; });
        if (!seen) {
            out.push_back(update);
        }
    }
    return out;
}

// Works in two passes over a copy. Rows are first replaced or appended, and only then are hits
// totalled, so a hit can count for a row that a later update appended and is matched against the
// down number now in force.
VitalsBoard MergeDirectVitals(const VitalsBoard& board, std::span<const DirectVitals> direct) {
    VitalsBoard out = board;
    for (const DirectVitals& update : direct) {
        const auto found = std::find_if(out.rows.begin(), out.rows.end(),
                                        [&](const MemberVitals& row) { return row.member == update.row.member; });
        if (found == out.rows.end()) {
            MemberVitals row = update.row;
            row.revive_received = 0;
            out.rows.push_back(std::move(row));
            continue;
        }
        MemberVitals row = update.row;
        // Revive damage belongs to one down. If the board has 80 received for down 2, an update
        // still on down 2 keeps 80, while one on down 3 starts again from 0.
        row.revive_received = found->down_number == update.row.down_number ? found->revive_received : 0;
        row.board_a = found->board_a;
        row.vials = found->vials;
        row.bullets = found->bullets;
        row.board_b = found->board_b;
        // These claims are moved out of the old row, so this must come before that row is
        // overwritten below.
        row.boss_claims = std::move(found->boss_claims);
        *found = std::move(row);
    }
    // Takes the larger of the board's figure and the summed hits, so damage present in both isn't
    // added twice. Hits of 30 and 50 for the current down raise 60 to 80 but leave 100 alone. Two
    // updates from one member would both be summed here, which is why duplicates must be removed
    // beforehand.
    for (MemberVitals& row : out.rows) {
        u32 sum = 0;
        for (const DirectVitals& update : direct) {
            for (const ReviveHitTotal& hit : update.revive_hits) {
                if (hit.target == row.member && hit.down_number == row.down_number) {
                    sum += hit.amount;
                }
            }
        }
        row.revive_received = std::max(row.revive_received, sum);
    }
    return out;
}

// The result points into board.wipes, so it is valid only while the board lives and its wipes are
// not changed.
const PartyWipe* FindWipe(const VitalsBoard& board, std::string_view member) {
    if (member.empty()) {
        return nullptr;
    }
    for (const PartyWipe& wipe : board.wipes) {
        if (std::find(wipe.members.begin(), wipe.members.end(), member) != wipe.members.end()) {
            return &wipe;
        }
    }
    return nullptr;
}

// Copies the number out, so the result doesn't depend on the board's lifetime, and a wipe numbered
// 0 stays distinct from no wipe.
std::optional<u32> WipeFor(const VitalsBoard& board, std::string_view member) {
    const PartyWipe* wipe = FindWipe(board, member);
    return wipe != nullptr ? std::optional<u32>(wipe->number) : std::nullopt;
}

} // namespace Core::Quillmoor
