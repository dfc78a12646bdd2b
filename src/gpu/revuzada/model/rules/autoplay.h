#pragma once

// The pure pieces of scripted play, the unattended test mode: the script
// reader and the words of its arguments (pad buttons, menu keys, targets,
// comparisons, chapters), and the small rules around the player's movement,
// screenshot and sync paths, effect changes and scripted attacks. Positions
// are the game's world coordinates (metres, y up).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

struct AutoplayCommand {
    std::string word;
    std::vector<std::string> args;

    bool operator==(const AutoplayCommand&) const = default;
};

inline constexpr u32 kAutoplaySelf = 0xFFFFFFFF;
inline constexpr u32 kAutoplayMarked = 0xFFFFFFFE;
inline constexpr u32 kAutoplayPlayer = 0xFFFFFFFD;
inline constexpr u32 kAutoplayNearest = 0;

/// One command per line with words: "#" starts a comment; words are split at
/// runs of blanks, tabs and carriage returns. Never fails.
std::vector<AutoplayCommand> ParseAutoplayScript(std::string_view script);
/// The pad button bit of an exactly matching name, else 0.
u32 AutoplayButton(std::string_view name);
/// The words joined by blanks and a line feed; none when empty or when a word
/// is not a menu key.
std::optional<std::string> AutoplayMenuKeys(const std::vector<std::string>& words);
/// "self", "marked", "player", "nearest", or a hex handle with an optional "0x"
/// and at most 8 significant digits.
std::optional<u32> ParseAutoplayTarget(std::string_view text);
/// "<=", "==", "!=", ">=", "<" or ">"; none for any other operator.
std::optional<bool> CompareAutoplay(s64 lhs, std::string_view op, s64 rhs);
/// The first "chapter" command after `index`.
std::optional<u64> NextAutoplayChapter(const std::vector<AutoplayCommand>& commands, u64 index);
/// A chapter's second argument as seconds above 0.
std::optional<double> AutoplayChapterBudget(const AutoplayCommand& command);
/// The title gets a cross press for 150 ms every 2 s, from 2 s on.
bool TitlePressesCross(u64 ms);

using TrailPoint = std::array<float, 3>;

/// The player's recent positions, oldest first: at most 20, one per 500 ms.
struct PositionTrail {
    std::vector<TrailPoint> points;
    std::optional<u64> last_note;

    void Note(u64 now_ms, const TrailPoint& position);
};

/// "x y z" with one decimal per point, points joined by blanks.
std::string FormatTrail(const std::vector<TrailPoint>& points);
/// The point a glide of 4 m/s has reached along the trail after `seconds`;
/// none with fewer than 2 points or at or past the trail's end.
std::optional<TrailPoint> GlidePoint(const std::vector<TrailPoint>& trail, double seconds);
/// More than 0.75 away over the ground, or more than 2.0 above the player.
bool PickupPlayerOffTheItem(const TrailPoint& player, const TrailPoint& item);
/// <folder of the script>/shots/<name>.png and <folder of the script>/sync/<name>;
/// none for an empty script path or a name that is not 1 to 40 of 0-9, A-Z,
/// a-z, "_" and "-".
std::optional<std::string> AutoplayShotPath(std::string_view script_path, std::string_view name);
std::optional<std::string> AutoplaySyncPath(std::string_view script_path, std::string_view name);
/// "+id" for effects added and "-id" for those removed, by id, joined by blanks.
std::string DescribeEffectChanges(std::vector<s32> before, std::vector<s32> after);
/// The point 1.2 from (x, z) on side (side mod 4): +z, +x, -z, -x.
std::pair<float, float> AttackStanceFor(float x, float z, u32 side);
float HeadingTowards(float x0, float z0, float x1, float z1);
/// Whole 1.5 s cycles elapsed; 0 for 0 or less.
u32 AttackCycleAt(double seconds);
/// From 0.3 s up to 0.5 s of every 1.5 s cycle.
bool AttackHoldsR1(double seconds);

} // namespace Core::Quillmoor
