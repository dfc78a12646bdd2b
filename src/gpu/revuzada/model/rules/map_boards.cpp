/*
 * Converts the map and trophy boards and their member names to and from text, and answers
 * questions about who is on which map. Parsed rows feed the map decisions, which all go through
 * AnyOther and so leave out the member's own row. Names are compared as encoded text, so `self`
 * must be in the same hexadecimal form as the rows. The functions keep no state, and the parsers
 * return either a complete result or none.
 */
#include "model/rules/map_boards.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

#include "common/string_util.h"
#include "model/rules/text_fields.h"

namespace Core::Quillmoor {

namespace {

// False when the board is empty or holds only `self`, which decides how each caller treats a
// member who is alone.
bool AnyOther(std::span<const MemberMap> board, std::string_view self, auto&& test) {
    return std::any_of(board.begin(), board.end(),
                       [&](const MemberMap& row) { return row.name != self && test(row); });
}

bool SomeoneElseOn(std::span<const MemberMap> board, std::string_view self, u32 packed_map) {
    return AnyOther(board, self, [&](const MemberMap& row) { return row.map == packed_map; });
}

} // namespace

std::string EncodeMapUpdate(std::string_view member, u32 packed_map) {
    return fmt::format("{} {:x}", member, packed_map);
}

std::optional<std::vector<MemberMap>> ParseMapBoard(std::string_view text) {
    std::vector<MemberMap> board;
    for (const std::string_view line : TextLines(text)) {
        if (line.empty()) {
            continue;
        }
        const std::size_t blank = line.find(' ');
        if (blank == 0 || blank == std::string_view::npos) {
            // One bad line rejects the whole text, so a caller never decides on a board with rows
            // left out.
            return std::nullopt;
        }
        const std::string_view digits = line.substr(blank + 1);
        // from_chars would take a leading '-' for a signed type only; u32 has none.
        const auto map = ParseTraceNumber<u32>(digits, 16);
        if (!map) {
            return std::nullopt;
        }
        board.push_back({std::string(line.substr(0, blank)), *map});
    }
    return board;
}

bool EveryoneElseOnMap(std::span<const MemberMap> board, std::string_view self, u32 packed_map) {
    // The first test is needed because "no other row is elsewhere" also holds when there are no
    // other rows.
    return AnyOther(board, self, [](const MemberMap&) { return true; }) &&
           !AnyOther(board, self, [&](const MemberMap& row) { return row.map != packed_map; });
}

bool NoOneElseOnMap(std::span<const MemberMap> board, std::string_view self, u32 packed_map) {
    // A member who is alone gets true here, unlike in EveryoneElseOnMap, but map 0 gives false.
    return packed_map != 0 && !SomeoneElseOn(board, self, packed_map);
}

bool SomeoneElsewhere(std::span<const MemberMap> board, std::string_view self, u32 packed_map) {
    return AnyOther(board, self, [&](const MemberMap& row) { return row.map != packed_map; });
}

bool HostIsHere(std::optional<u32> host_map, std::span<const MemberMap> board, std::string_view self, u32 packed_map) {
    // The host's reported map is not enough: some other member's row must also show this map,
    // though that row is not checked to be the host's.
    return host_map && *host_map == packed_map && packed_map != 0 && SomeoneElseOn(board, self, packed_map);
}

bool HostAway(std::optional<u32> host_map, std::span<const MemberMap> board, std::string_view self, u32 packed_map) {
    // Map 0 differs by branch: with a known host it counts as away, with an unknown host it does
    // not.
    if (host_map) {
        return !HostIsHere(host_map, board, self, packed_map);
    }
    return NoOneElseOnMap(board, self, packed_map);
}

bool PostsKillEchoes(std::span<const MemberMap> board, std::string_view self, u32 packed_map) {
    // AnyOther has already dropped equal names, so !(self < row.name) means a smaller name. With
    // "6161" and "6162" here and "6163" elsewhere, only "6161" posts; once all three share the
    // map, nobody does.
    return SomeoneElsewhere(board, self, packed_map) &&
           !AnyOther(board, self, [&](const MemberMap& row) { return row.map == packed_map && !(self < row.name); });
}

std::string BoardMemberOfOnlineId(std::string_view online_id) {
    std::string out;
    out.reserve(online_id.size() * 2);
    for (const char c : online_id) {
        // The cast to u8 keeps bytes from 0x80 up from being formatted as negative numbers. "a-1"
        // becomes "612d31".
        fmt::format_to(std::back_inserter(out), "{:02x}", static_cast<u8>(c));
    }
    return out;
}

std::optional<std::string> OnlineIdOfBoardMember(std::string_view name) {
    if (name.empty() || name.size() % 2 != 0) {
        return std::nullopt;
    }
    // Upper-case digits are refused so that an id has just one board name: "612d31" decodes,
    // "612D31" does not.
    const auto lower_hex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ? Common::HexDigitValue(c) : -1;
    };
    std::string id;
    id.reserve(name.size() / 2);
    for (std::size_t i = 0; i < name.size(); i += 2) {
        const int high = lower_hex(name[i]);
        const int low = lower_hex(name[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        const u8 byte = static_cast<u8>(high * 16 + low);
        if (!IsOnlineIdCharacter(byte)) {
            return std::nullopt;
        }
        id.push_back(static_cast<char>(byte));
    }
    return id;
}

std::optional<std::string> FindOnlineIdIn(std::span<const u8> memory, std::span<const std::string> ids) {
    const std::string_view block(reinterpret_cast<const char*>(memory.data()), memory.size());
    const std::string* found = nullptr;
    for (const std::string& id : ids) {
        // An empty id would match at every position, and an id as long as the block leaves no room
        // for the 0 after it.
        if (id.empty() || id.size() >= block.size()) {
            continue;
        }
        // Moving on by one byte after a failed match also tries overlapping and later places,
        // since an id may first occur inside a longer one.
        for (std::size_t p = block.find(id); p != std::string_view::npos; p = block.find(id, p + 1)) {
            if (p + id.size() >= block.size()) {
                break;
            }
            const bool ends = memory[p + id.size()] == 0;
            // With the 0 test, this keeps "bob" from matching inside "bobby" or "xbob".
            const bool starts = p == 0 || !IsOnlineIdCharacter(memory[p - 1]);
            if (ends && starts) {
                // Compared by value, so the same id listed twice in `ids` is not a conflict.
                if (found != nullptr && *found != id) {
                    return std::nullopt;
                }
                found = &id;
                break;
            }
        }
    }
    return found != nullptr ? std::optional<std::string>(*found) : std::nullopt;
}

std::string EncodeTrophyUpdate(std::string_view member, std::span<const s32> trophies) {
    std::string out(member);
    for (const s32 id : trophies) {
        fmt::format_to(std::back_inserter(out), " {}", id);
    }
    return out;
}

std::optional<std::vector<s32>> ParseTrophyBoard(std::string_view text) {
    std::vector<s32> ids;
    for (const std::string_view line : TextLines(text)) {
        if (line.empty()) {
            continue;
        }
        // The first character must be a digit, so "-5" rejects the whole board even though an s32
        // could hold it.
        const auto id = line.front() >= '0' && line.front() <= '9' ? ParseTraceNumber<s32>(line) : std::nullopt;
        if (!id) {
            return std::nullopt;
        }
        ids.push_back(*id);
    }
    return ids;
}

std::vector<s32> TrophiesToUnlock(std::span<const s32> board, std::span<const s32> unlocked) {
    const std::unordered_set<s32> have(unlocked.begin(), unlocked.end());
    std::vector<s32> out;
    for (const s32 id : board) {
        // Repeats on the board are kept: board 5, 5, 7 with 7 unlocked gives 5, 5.
        if (!have.contains(id)) {
            out.push_back(id);
        }
    }
    return out;
}

} // namespace Core::Quillmoor
