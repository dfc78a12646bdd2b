#pragma once

// Shared inside scripted play: the step a verb handler gets, the character
// lookup, the run record's pad outputs and the verb table. Not for use
// outside the scripted-play units.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "common/logging/log.h"
#include "common/types.h"
#include "model/rules/autoplay.h"

namespace Core::Quillmoor::Autoplay {

/// What a verb handler gets: the command, whether the step had a tick
/// already, seconds since it began, and the failure text it may write.
struct Step {
    const AutoplayCommand& command;
    bool resumed = false;
    double elapsed = 0;
    std::string& error;
};

using Handler = bool (*)(const Step& step);

/// The handler of an exactly matching verb; null for an unknown verb.
Handler FindVerb(std::string_view verb);

// The game's character table: its root's place in the image, the blocks and
// entries (at most 64 and 1024), and the bytes a taken record must have.
inline constexpr u64 kCharacterTable = 0x553E878;
inline constexpr u32 kMostBlocks = 64;
inline constexpr u32 kMostEntries = 1024;
inline constexpr u64 kBlockBytes = 352;
inline constexpr u64 kEntryBytes = 56;
inline constexpr u64 kCharacterBytes = 952;

struct Character {
    u64 character = 0;
    u64 stats = 0;
    float distance = 0;
};

/// The character a target value stands for (see ParseAutoplayTarget).
std::optional<Character> FindCharacter(u32 target);
/// The local player is in the world.
bool InWorld();

/// The script's buttons and sticks, read by the pad hook on its thread.
extern std::atomic<u32> buttons;
extern std::atomic<u32> sticks; ///< left x, left y, right x, right y (low byte first)
extern std::atomic<u32> marked;
inline constexpr u32 kCentredSticks = 0x80808080;

/// The argument as a number from its start (locale-free, exponents allowed,
/// trailing characters ignored); `fallback` when missing or not a number.
double NumberArg(const AutoplayCommand& command, std::size_t index, double fallback);
/// The argument, empty when missing.
std::string_view Arg(const AutoplayCommand& command, std::size_t index);

/// One Info line of class "Debug" under the given function name.
void Say(const char* function, std::string_view message,
         Common::Log::Level level = Common::Log::Level::Info);

// The verbs that look into the game and change it (inspection unit).
bool Snapshot(const Step& step);
bool Census(const Step& step);
bool Log(const Step& step);
bool CutsceneOptions(const Step& step);
bool Dump(const Step& step);
bool RaiseStat(const Step& step);
bool AddEffect(const Step& step);
bool Object(const Step& step);
bool PeekOrPoke(const Step& step);
bool SetDisabled(const Step& step);
bool CutLink(const Step& step);
bool QuitTitle(const Step& step);
/// Members of the game's session (1 when unreadable or empty, at most 8).
u64 SessionMembers();

} // namespace Core::Quillmoor::Autoplay
