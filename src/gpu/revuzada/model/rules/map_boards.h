#pragma once

// The map board (where each member is) and the trophy board (what each
// unlocked) in a text form, the decisions the game side takes over the map
// board, and board member names: online ids with every byte as two lower-case
// hexadecimal digits. ASCII, "\n" line ends; readers never throw.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/board_records.h"

namespace Core::Quillmoor {

/// "<member> <map in lower-case hex>", no line end.
std::string EncodeMapUpdate(std::string_view member, u32 packed_map);
/// "<name> <hex map>" lines (empty lines skipped); none for any bad line.
std::optional<std::vector<MemberMap>> ParseMapBoard(std::string_view text);

// `self` is this member's board name; the others are the rows of other names.
bool EveryoneElseOnMap(std::span<const MemberMap> board, std::string_view self, u32 packed_map);
bool NoOneElseOnMap(std::span<const MemberMap> board, std::string_view self, u32 packed_map);
bool SomeoneElsewhere(std::span<const MemberMap> board, std::string_view self, u32 packed_map);
bool HostIsHere(std::optional<u32> host_map, std::span<const MemberMap> board, std::string_view self, u32 packed_map);
bool HostAway(std::optional<u32> host_map, std::span<const MemberMap> board, std::string_view self, u32 packed_map);
/// One member per map posts its kill echoes: the smallest name there, while
/// someone else is on another map.
bool PostsKillEchoes(std::span<const MemberMap> board, std::string_view self, u32 packed_map);

std::string BoardMemberOfOnlineId(std::string_view online_id);
/// None unless every byte is a digit, an ASCII letter, '-' or '_' written as two lower-case hex digits.
std::optional<std::string> OnlineIdOfBoardMember(std::string_view name);
/// The one known online id that stands alone (0 after it, no id character
/// before it) in the block; none when none does or two different ones do.
std::optional<std::string> FindOnlineIdIn(std::span<const u8> memory, std::span<const std::string> ids);

/// "<member> <id> <id> ...", no line end.
std::string EncodeTrophyUpdate(std::string_view member, std::span<const s32> trophies);
/// One id a line (empty lines skipped); none for any other line.
std::optional<std::vector<s32>> ParseTrophyBoard(std::string_view text);
/// The board's ids not unlocked yet, in board order.
std::vector<s32> TrophiesToUnlock(std::span<const s32> board, std::span<const s32> unlocked);

} // namespace Core::Quillmoor
