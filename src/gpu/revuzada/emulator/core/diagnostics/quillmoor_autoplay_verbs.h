#pragma once

// Shared inside scripted play: the step a verb handler gets, the character
// lookup, the run record's pad outputs and the verb table. Not for use
// outside the scripted-play units.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// The script file's path, beside which the "sync" and "shots" folders lie
/// (copied under the run's lock).
std::string SyncFolder();

// The verbs of the party's shared orientation, lamps, files and the team menu
// (world unit).
bool ExpectCompass(const Step& step);
bool ExpectStains(const Step& step);
bool PingAim(const Step& step);
bool PingMap(const Step& step);
bool ExpectPings(const Step& step);
bool PickupStain(const Step& step);
bool UseLamp(const Step& step);
bool TeamTravel(const Step& step);
bool Sync(const Step& step);
/// Also the title phase's "title-shot", called with the run's lock held.
bool Shot(const Step& step);
bool Keys(const Step& step);
bool TeamMenuVerb(const Step& step);
/// Writes the menu keys file (QM_MENU_KEYS_FILE) whole; false with the error set.
bool WriteMenuKeys(const std::vector<std::string>& words, std::string& error);

// The trading verbs (trade unit).
/// A script's item: kind 1 echoes, 2 goods, 3 equipment; its id and count.
struct ScriptItem {
    u32 kind = 0;
    u32 id = 0;
    u32 count = 0;

    bool operator==(const ScriptItem&) const = default;
};
/// The whole text as an unsigned 32-bit decimal number (leading zeros allowed).
std::optional<u32> WholeDecimal(std::string_view text);
/// The item code after the prefix: a whole decimal number within the 28 bits
/// below an id's category.
std::optional<u32> TradeItemId(std::string_view name, std::string_view prefix);
/// "goods:n", "weapon:n", "armor:n", "gem:n", "vials", "echoes" or
/// "bullets", with the count as a whole decimal number.
std::optional<ScriptItem> ParseTradeItem(std::string_view name, std::string_view count);
bool TradeGive(const Step& step);
bool TradeStock(const Step& step);
/// "trade-socket" and "expect-socketed".
bool TradeSocket(const Step& step);
bool TradeOffer(const Step& step);
bool TradeAnswer(const Step& step);
bool Held(const Step& step);
bool ExpectHeld(const Step& step);
bool WaitTrade(const Step& step);

/// The run record's mutex, for the fields the play verbs keep beside it.
std::mutex& RunMutex();
/// Starts a hold of the pad outputs until the steady time; the tick ends the
/// step then and clears the pad. Takes the run's mutex.
void HoldPad(s64 until_ns);
/// Arm the draw watch and the effects watch on a target value for a time;
/// `CheckAutoplayWatch` runs and ends them. Take the run's mutex.
void ArmDrawWatch(u32 target, s64 duration_ns);
void ArmEffectsWatch(u32 target, s64 duration_ns);
/// Keeps the local player's HP at its maximum while on.
void SetGodMode(bool on);

// The play verbs: waits, movement, combat, flags and duels (play unit).
bool AutoplayWait(const Step& step);
bool AutoplayWaitSession(const Step& step);
bool AutoplayWaitSolo(const Step& step);
bool AutoplayWaitMembers(const Step& step);
bool AutoplayWaitMap(const Step& step);
bool AutoplayWaitVital(const Step& step);
bool AutoplayWaitMemberVital(const Step& step);
bool AutoplayDeathMode(const Step& step);
bool AutoplayFreeCamera(const Step& step);
bool AutoplayLampUse(const Step& step);
bool AutoplayEnsureMap(const Step& step);
bool AutoplayTravel(const Step& step);
bool AutoplayHurtOrKill(const Step& step);
bool AutoplayMark(const Step& step);
bool AutoplayApproach(const Step& step);
bool AutoplayAttack(const Step& step);
bool AutoplayHit(const Step& step);
bool AutoplayTeleport(const Step& step);
bool AutoplayExpectWalks(const Step& step);
bool AutoplayPlace(const Step& step);
bool AutoplayGlide(const Step& step);
bool AutoplayPickup(const Step& step);
bool AutoplayRise(const Step& step);
bool AutoplayApproachDowned(const Step& step);
bool AutoplayReviveDowned(const Step& step);
bool AutoplayPressOrStick(const Step& step);
bool AutoplaySetFlag(const Step& step);
bool AutoplayReturnPoint(const Step& step);
bool AutoplayExpectOrWaitFlag(const Step& step);
bool AutoplayTalkGesture(const Step& step);
bool AutoplayExpectGesture(const Step& step);
bool AutoplayDuelPropose(const Step& step);
bool AutoplayDuelProposeTeams(const Step& step);
bool AutoplayDuelCancel(const Step& step);
bool AutoplayDuelAnswer(const Step& step);
bool AutoplayWaitDuel(const Step& step);
bool AutoplayDuelStrike(const Step& step);
bool AutoplayLogFlags(const Step& step);
bool AutoplayAltarRecord(const Step& step);
bool AutoplayAltarState(const Step& step);
bool AutoplayFlagList(const Step& step);
bool AutoplayGodmode(const Step& step);

// The expectations, waits and watches (play unit).
bool AutoplayExpectHp(const Step& step);
bool AutoplayWaitHp(const Step& step);
bool AutoplayExpectHidden(const Step& step);
bool AutoplayExpectDisabled(const Step& step);
bool AutoplayNoteMaxHp(const Step& step);
bool AutoplayExpectMaxHp(const Step& step);
bool AutoplayExpectEffect(const Step& step);
bool AutoplayExpectSession(const Step& step);
bool AutoplayExpectMap(const Step& step);
bool AutoplayExpectOthersNear(const Step& step);
bool AutoplayExpectOthersShown(const Step& step);
bool AutoplayExpectRot(const Step& step);
bool AutoplayWatchUnseen(const Step& step);
bool AutoplayWatchEffects(const Step& step);
bool AutoplayWaitBullets(const Step& step);

// The routines of lamp travel, attack cycles and gestures (play unit).
/// A trip to the lamp of argument `index`, its time-out in the next one.
bool AutoplayTravelTo(const Step& step, std::size_t index);
/// Notes the arrival of a trip and moves a player that landed off the lamp.
void FixAutoplayTravelArrival(const Step& step, s32 lamp);
/// One tick of the attack rhythm on the character; the buttons exchanged out.
u32 AutoplayAttackCycle(const Character& character, double seconds, bool missed);
/// The learned gestures' ids, in slot order, separated by blanks.
std::string LearnedGesturesText();

} // namespace Core::Quillmoor::Autoplay
