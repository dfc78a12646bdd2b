/*
 * Splits script text into commands and resolves their words to button bits, menu lines, target
 * handles, comparison results and chapter times; a word that does not fit yields an empty optional
 * or 0, so the caller decides how to react. Commands are addressed by their index in the parsed
 * list, which is how chapters are found. The rules on movement and timing take the time as an
 * argument and read no clock. Only the position trail keeps state between calls, and its list of
 * points has the form that the glide and the trail text work on.
 */
#include "model/rules/autoplay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "model/rules/trace_record.h"

namespace Core::Quillmoor {

namespace {

struct Button {
    std::string_view name;
    u32 bit;
};

// Each name has its own single non-zero bit, so results can be combined with OR and 0 is left to
// mean an unknown name.
constexpr Button kButtons[] = {
    {"cross", 0x4000}, {"circle", 0x2000}, {"square", 0x8000}, {"triangle", 0x1000}, {"options", 0x8},
    {"up", 0x10},      {"right", 0x20},    {"down", 0x40},     {"left", 0x80},       {"l1", 0x400},
    {"r1", 0x800},     {"l2", 0x100},      {"r2", 0x200},      {"l3", 0x2},          {"r3", 0x4},
};

// A separate vocabulary from the pad names: "cross", "options", "l2" and "r2" are buttons but are
// refused here, while "toggle", "enter" or "kup" exist only here.
constexpr std::string_view kMenuKeys[] = {"toggle", "up",  "down",   "left",   "right",    "enter",
                                          "back",   "l1",  "r1",     "kdown",  "kup",      "map",
                                          "circle", "square", "triangle", "r3", "l3"};

constexpr double kGlideMetresPerSecond = 4.0;
constexpr double kAttackCycleSeconds = 1.5;
constexpr std::size_t kTrailPoints = 20;
constexpr u64 kTrailNoteEveryMs = 500;
constexpr std::size_t kLongestName = 40;

bool IsWordBreak(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Dots and slashes are left out, so a name stays a single path component in its folder and brings
// no extension of its own.
bool IsNameCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

// Only builds the path and creates nothing on disk. "plays/a.txt" with "shots", "hit1" and ".png"
// gives "plays/shots/hit1.png"; a script path without a folder gives the relative
// "shots/hit1.png".
std::optional<std::string> PathBeside(std::string_view script_path, std::string_view folder,
                                      std::string_view name, std::string_view suffix) {
    if (script_path.empty() || name.empty() || name.size() > kLongestName ||
        !std::all_of(name.begin(), name.end(), IsNameCharacter)) {
        return std::nullopt;
    }
    const std::filesystem::path path = std::filesystem::path(std::string(script_path)).parent_path() /
                                       std::string(folder) / (std::string(name) + std::string(suffix));
    return path.string();
}

} // namespace

std::vector<AutoplayCommand> ParseAutoplayScript(std::string_view script) {
    std::vector<AutoplayCommand> commands;
    while (!script.empty()) {
        const auto end = script.find('\n');
        std::string_view line = script.substr(0, end);
        // The line feed goes with its line. A last line without one takes all the rest, which ends
        // the loop.
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
        // The comment is cut before the words are split, so "wait 5#x" still yields "wait" and
        // "5". There is no way to quote a "#".
        line = line.substr(0, line.find('#'));

        AutoplayCommand command;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && IsWordBreak(line[i])) {
                ++i;
            }
            const std::size_t start = i;
            while (i < line.size() && !IsWordBreak(line[i])) {
                ++i;
            }
            if (i > start) {
                std::string word(line.substr(start, i - start));
                if (command.word.empty()) {
                    command.word = std::move(word);
                } else {
                    command.args.push_back(std::move(word));
                }
            }
        }
        // Blank and comment-only lines add nothing, so an index into the result counts commands,
        // not script lines.
        if (!command.word.empty()) {
            commands.push_back(std::move(command));
        }
    }
    return commands;
}

u32 AutoplayButton(std::string_view name) {
    for (const Button& button : kButtons) {
        if (button.name == name) {
            return button.bit;
        }
    }
    return 0;
}

std::optional<std::string> AutoplayMenuKeys(const std::vector<std::string>& words) {
    if (words.empty()) {
        return std::nullopt;
    }
    std::string line;
    for (const std::string& word : words) {
        // One unknown word discards the whole line; a partial key sequence is never returned.
        if (std::find(std::begin(kMenuKeys), std::end(kMenuKeys), word) == std::end(kMenuKeys)) {
            return std::nullopt;
        }
        if (!line.empty()) {
            line += ' ';
        }
        line += word;
    }
    line += '\n';
    return line;
}

// The names are matched first and in lower case only. They map to reserved handle values, so a hex
// number equal to one of those values means the same as the name.
std::optional<u32> ParseAutoplayTarget(std::string_view text) {
    if (text == "self") {
        return kAutoplaySelf;
    }
    if (text == "marked") {
        return kAutoplayMarked;
    }
    if (text == "player") {
        return kAutoplayPlayer;
    }
    if (text == "nearest") {
        return kAutoplayNearest;
    }
    if (text.size() >= 2 && text.starts_with("0x")) {
        text.remove_prefix(2);
    }
    // Past 8 significant digits the number no longer fits 32 bits.
    return ParseTraceNumber<u32>(text, 16);
}

std::optional<bool> CompareAutoplay(s64 lhs, std::string_view op, s64 rhs) {
    if (op == "<=") {
        return lhs <= rhs;
    }
    if (op == "==") {
        return lhs == rhs;
    }
    if (op == "!=") {
        return lhs != rhs;
    }
    if (op == ">=") {
        return lhs >= rhs;
    }
    if (op == "<") {
        return lhs < rhs;
    }
    if (op == ">") {
        return lhs > rhs;
    }
    // No value, rather than false, keeps a mistyped operator distinct from a comparison that
    // failed.
    return std::nullopt;
}

std::optional<u64> NextAutoplayChapter(const std::vector<AutoplayCommand>& commands, u64 index) {
    // The test for 0 covers the largest index: adding 1 wraps to 0, and without it the search
    // would start over at the first command.
    for (u64 i = index + 1; i < commands.size() && i != 0; ++i) {
        if (commands[i].word == "chapter") {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<double> AutoplayChapterBudget(const AutoplayCommand& command) {
    if (command.word != "chapter" || command.args.size() < 2) {
        return std::nullopt;
    }
    const std::string& text = command.args[1];
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, seconds, std::chars_format::general);
    // The number must fill the whole argument, so "30s" is refused while "1.5e2" gives 150. The
    // finite test is needed because from_chars also accepts "inf" and "nan".
    if (ec != std::errc{} || ptr != end || !std::isfinite(seconds) || !(seconds > 0)) {
        return std::nullopt;
    }
    return seconds;
}

bool TitlePressesCross(u64 ms) {
    // Held for 2000 to 2149, released for 2150 to 3999, held again from 4000. The lower bound
    // keeps 0 to 149 from matching too.
    return ms >= 2000 && ms % 2000 < 150;
}

void PositionTrail::Note(u64 now_ms, const TrailPoint& position) {
    // A time before the last note is dropped first, as the unsigned difference would wrap to a
    // huge value and pass the interval test. Dropped calls leave last_note alone, so after a note
    // at 1000 the next one is taken at 1500 or later.
    if (last_note && (now_ms < *last_note || now_ms - *last_note < kTrailNoteEveryMs)) {
        return;
    }
    last_note = now_ms;
    points.push_back(position);
    if (points.size() > kTrailPoints) {
        points.erase(points.begin());
    }
}

std::string FormatTrail(const std::vector<TrailPoint>& points) {
    std::string text;
    for (const TrailPoint& p : points) {
        fmt::format_to(std::back_inserter(text), "{}{:.1f} {:.1f} {:.1f}", text.empty() ? "" : " ", p[0],
                       p[1], p[2]);
    }
    return text;
}

// Walks the segments from the oldest point, using up the distance covered. For (0,0,0), (3,0,0),
// (3,0,4) and 1 s, 4 m are due: 3 go on the first segment and 1 of 4 on the second, giving
// (3,0,1). At 1.75 s all 7 m are used up and there is no point.
std::optional<TrailPoint> GlidePoint(const std::vector<TrailPoint>& trail, double seconds) {
    if (trail.size() < 2) {
        return std::nullopt;
    }
    double left = seconds * kGlideMetresPerSecond;
    for (std::size_t i = 0; i + 1 < trail.size(); ++i) {
        const TrailPoint& a = trail[i];
        const TrailPoint& b = trail[i + 1];
        const double dx = double{b[0]} - a[0];
        const double dy = double{b[1]} - a[1];
        const double dz = double{b[2]} - a[2];
        const double length = std::hypot(dx, dy, dz);
        // The strict comparison passes over repeated points for times of 0 or more, so the
        // division below never meets a zero length.
        if (left < length) {
            const double t = left / length;
            return TrailPoint{static_cast<float>(a[0] + dx * t), static_cast<float>(a[1] + dy * t),
                              static_cast<float>(a[2] + dz * t)};
        }
        left -= length;
    }
    return std::nullopt;
}

// Either limit is enough. The height difference is signed, so an item below the player counts only
// by its ground distance.
bool PickupPlayerOffTheItem(const TrailPoint& player, const TrailPoint& item) {
    const double ground = std::hypot(double{item[0]} - player[0], double{item[2]} - player[2]);
    return ground > 0.75 || double{item[1]} - player[1] > 2.0;
}

std::optional<std::string> AutoplayShotPath(std::string_view script_path, std::string_view name) {
    return PathBeside(script_path, "shots", name, ".png");
}

std::optional<std::string> AutoplaySyncPath(std::string_view script_path, std::string_view name) {
    return PathBeside(script_path, "sync", name, "");
}

// The sets fold duplicates, so an effect going from two copies to one leaves no mark. Before 3, 7,
// 7 and after 7, 2 gives "+2 -3".
std::string DescribeEffectChanges(std::vector<s32> before, std::vector<s32> after) {
    const std::set<s32> old_set(before.begin(), before.end());
    const std::set<s32> new_set(after.begin(), after.end());
    std::vector<std::pair<s32, char>> marks; // '+' sorts before '-'
    for (const s32 id : new_set) {
        if (!old_set.contains(id)) {
            marks.emplace_back(id, '+');
        }
    }
    for (const s32 id : old_set) {
        if (!new_set.contains(id)) {
            marks.emplace_back(id, '-');
        }
    }
    std::sort(marks.begin(), marks.end());
    std::string text;
    for (const auto& [id, mark] : marks) {
        fmt::format_to(std::back_inserter(text), "{}{}{}", text.empty() ? "" : " ", mark, id);
    }
    return text;
}

std::pair<float, float> AttackStanceFor(float x, float z, u32 side) {
    constexpr float kReach = 1.2f;
    constexpr std::array<std::pair<float, float>, 4> kSides{{{0, 1}, {1, 0}, {0, -1}, {-1, 0}}};
    // The remainder lets a running counter be passed as the side: side 6 at (10, 5) is side 2 and
    // gives (10, 3.8).
    const auto& [dx, dz] = kSides[side % 4];
    return {x + dx * kReach, z + dz * kReach};
}

// The angle is in radians: 0 faces +z, and the negated x difference makes +x minus a quarter turn
// and -x plus a quarter turn.
float HeadingTowards(float x0, float z0, float x1, float z1) {
    return std::atan2(-(x1 - x0), z1 - z0);
}

u32 AttackCycleAt(double seconds) {
    // Written as a negation so that NaN also ends up in cycle 0.
    if (!(seconds > 0)) {
        return 0;
    }
    const double cycles = std::floor(seconds / kAttackCycleSeconds);
    // The limit is tested before the cast because converting a double beyond the u32 range is
    // undefined.
    return cycles >= double{std::numeric_limits<u32>::max()} ? std::numeric_limits<u32>::max()
                                                              : static_cast<u32>(cycles);
}

bool AttackHoldsR1(double seconds) {
    // Taking the cycle from AttackCycleAt keeps the press aligned with its count: 1.9 s is 0.4 s
    // into cycle 1 and holds, 2.0 s is at 0.5 and does not.
    const double phase = seconds <= 0 ? 0.0 : seconds - kAttackCycleSeconds * AttackCycleAt(seconds);
    return phase >= 0.3 && phase < 0.5;
}

} // namespace Core::Quillmoor
