/*
 * Matches echo payments the game made against kills other members report and hands out only what
 * stayed unpaid; beside that it reads and writes the board texts and keeps a set of kill handles
 * per member. Paid and Received only record, while Due does the matching and the clearing out, so
 * neither list shrinks until Due runs. Both parsers give NumberedLines a line reader that returns
 * none for a bad line. The changes ParseKillBoard returns are in the form PartyKills::Apply takes.
 */
#include "model/rules/kill_echoes.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "model/rules/text_fields.h"

namespace Core::Quillmoor {

std::string FormatEchoGrant(s32 amount) {
    return fmt::format("added {} echoes from a kill another member made apart", amount);
}

void KillEchoLedger::Paid(KillEchoes echoes, s64 now) {
    paid_.emplace_back(echoes, now);
}

void KillEchoLedger::Received(KillEchoes echoes, s64 now) {
    received_.emplace_back(echoes, now);
}

// Goes through the received kills in the order they came. A kill received at 50000 is covered by
// an equal payment made from 30000 to 52000; without one it is due as soon as `now` reaches 52000.
std::vector<KillEchoes> KillEchoLedger::Due(s64 now) {
    std::vector<KillEchoes> due;
    std::vector<std::pair<KillEchoes, s64>> waiting;
    for (const auto& [r, tr] : received_) {
        const auto paid = std::find_if(paid_.begin(), paid_.end(), [&, &r = r, &tr = tr](const auto& entry) {
            const auto& [p, tp] = entry;
            return p.amount == r.amount && (r.map == 0 || r.map == p.map) && tr - kPaidBeforeMs <= tp &&
                   tp <= tr + kPaidAfterMs;
        });
        if (paid != paid_.end()) {
            // A payment covers one kill only: two equal kills need two payments, else the second
            // becomes due.
            paid_.erase(paid);
        } else if (now - tr >= kPaidAfterMs) {
            // The search for a payment comes first, so one already recorded at exactly 2000 ms
            // after the kill still covers it.
            due.push_back(r);
        } else {
            waiting.emplace_back(r, tr);
        }
    }
    received_ = std::move(waiting);
    // 22000 is both windows added up: a kill can wait 2000 ms and then still match a payment 20000
    // ms older than itself. At `now` 52000 a payment from 30000 stays and one from 29999 goes.
    std::erase_if(paid_, [&](const auto& entry) { return entry.second < now - kForgetPaidMs; });
    return due;
}

// With number 7 and the echoes 100 on map 5 and 30 on map 0, the text after the name is " 7 100:5
// 30".
std::string EncodeEchoUpdate(std::string_view name, s64 number, std::span<const KillEchoes> echoes) {
    std::string out = fmt::format("{} {}", name, number);
    for (const KillEchoes& e : echoes) {
        if (e.map != 0) {
            fmt::format_to(std::back_inserter(out), " {}:{}", e.amount, e.map);
        } else {
            fmt::format_to(std::back_inserter(out), " {}", e.amount);
        }
    }
    return out;
}

namespace {

/// Only digits: no sign.
std::optional<u32> UnsignedDigits(std::string_view text) {
    // Looks at the first character only, to keep a sign out; the remaining characters are left to
    // ParseTraceNumber.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    return ParseTraceNumber<u32>(text);
}

std::optional<KillEchoes> EchoLine(std::string_view line) {
    const std::size_t space = line.find(' ');
    // Without a blank `space` is npos, and substr then takes the whole line as the amount.
    const auto amount = ParseTraceNumber<s32>(line.substr(0, space));
    if (!amount || *amount <= 0) {
        return std::nullopt;
    }
    if (space == std::string_view::npos) {
        return KillEchoes{*amount, 0};
    }
    // A line that ends in its blank gives an empty text here and is refused, not read as map 0.
    const auto map = UnsignedDigits(line.substr(space + 1));
    if (!map) {
        return std::nullopt;
    }
    return KillEchoes{*amount, *map};
}

// Cuts by position and not into fields, so a member name may hold blanks: "12 1 Old Friend" is
// handle 12, killed, "Old Friend". Both "12 0" and "12 0 " give an empty member.
std::optional<KillChange> KillLine(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const auto handle = ParseTraceNumber<s32>(line.substr(0, space));
    // The length test must come before the flag is read at `space + 1`.
    if (!handle || space + 1 >= line.size()) {
        return std::nullopt;
    }
    const char flag = line[space + 1];
    if (flag != '0' && flag != '1') {
        return std::nullopt;
    }
    const std::string_view rest = line.substr(space + 2);
    if (!rest.empty() && rest.front() != ' ') {
        return std::nullopt;
    }
    return KillChange{*handle, flag == '1', std::string(rest.empty() ? rest : rest.substr(1))};
}

} // namespace

std::optional<EchoBoardAnswer> ParseEchoBoard(std::string_view text) {
    auto board = NumberedLines<KillEchoes>(text, EchoLine);
    if (!board) {
        return std::nullopt;
    }
    return EchoBoardAnswer{board->first, std::move(board->second)};
}

std::optional<KillBoardAnswer> ParseKillBoard(std::string_view text) {
    auto board = NumberedLines<KillChange>(text, KillLine);
    if (!board) {
        return std::nullopt;
    }
    return KillBoardAnswer{board->first, std::move(board->second)};
}

// Changes apply in order, so the last one for a member and handle wins. Negative handles wrap to
// u32: -1 is stored as 0xFFFFFFFF.
void PartyKills::Apply(std::span<const KillChange> changes) {
    for (const KillChange& change : changes) {
        const u32 handle = static_cast<u32>(change.handle);
        if (change.killed) {
            // Creates the member's entry when needed. The other branch uses find, so taking back a
            // kill adds no member; a set that runs empty stays in the map.
            members_[change.member].insert(handle);
        } else if (const auto it = members_.find(change.member); it != members_.end()) {
            it->second.erase(handle);
        }
    }
}

bool PartyKills::Contains(u32 handle) const {
    for (const auto& [member, handles] : members_) {
        if (handles.contains(handle)) {
            return true;
        }
    }
    return false;
}

std::unordered_set<u32> PartyKills::All() const {
    std::unordered_set<u32> all;
    for (const auto& [member, handles] : members_) {
        all.insert(handles.begin(), handles.end());
    }
    return all;
}

// A handle the left-out member stands by is still returned when another member stands by it too.
std::unordered_set<u32> PartyKills::AllExcept(std::string_view member) const {
    std::unordered_set<u32> all;
    for (const auto& [name, handles] : members_) {
        if (name != member) {
            all.insert(handles.begin(), handles.end());
        }
    }
    return all;
}

} // namespace Core::Quillmoor
