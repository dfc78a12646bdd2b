// Scripted play's verbs that play the game: waits for session, map, vital,
// death-mode and duel states; moving the local player and placing others;
// fighting (hurt, kill, attack, hit, revive, duel strikes); pressing buttons
// and sticks; event flags, gestures, the return point and the ritual altars;
// god mode; the expectations, waits and watches on characters, the session,
// the map, the other players, the rot and the bullets; and the routines of
// lamp travel, attack cycles and gestures they share. Every game read and
// write goes through the guarded accessors; an unreadable value reads as 0.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "emulator/core/diagnostics/quillmoor_autoplay_verbs.h"
#include "emulator/core/diagnostics/quillmoor_change_logs.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_feature_handlers.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_camera.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "model/wire/schema/qmcoop.pb.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_world_changes.h"
#include "model/party/host_rules.h"
#include "model/rules/lamps.h"
#include "model/rules/map_items.h"
#include "model/rules/vitals.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Autoplay {

namespace {

using Coop::ReadPointer;
using Coop::ReadValue;
using Coop::SteadyNanoseconds;

// Byte offset, from the pointer that GetGlobalState returns, of the s32 that holds the return
// point as a lamp number. Travel arrival and the return-point verb both write it.
constexpr u64 kReturnPoint = 0x1528;
// Offset from image_base, not an absolute address. KillCallable checks that base and the bytes at
// this place before the routine is called.
constexpr u64 kKillRoutine = 0x18BF9A0;
// Used by AutoplayTravelTo when the script names no lamp or the argument doesn't read as a number.
constexpr s32 kDreamLamp = 2102962;
// The two board limits are the same three seconds in different units: the vitals board reports its
// age in milliseconds, while the map board is compared in steady-clock nanoseconds.
constexpr s64 kBoardFreshMs = 3000;
constexpr s64 kMapBoardFreshNs = 3'000'000'000;
constexpr std::size_t kMostGlidePoints = 4096;
constexpr u32 kDownedTeam = 21;
// The order matters: AutoplayWaitDuel uses a word's index as the duel role number, so "fighting"
// at index 4 is the role that AutoplayDuelStrike tests for.
constexpr std::array<const char*, 6> kDuelParts = {"none", "asked", "answered", "countdown", "fighting", "out"};

using KillRoutine = void(QM_GAME_CALL*)(u64 character);

/// The fields of the run record that only the play verbs use. The travel and
/// walk fields are shared with the other steps' ticks under the run's mutex;
/// the rest belong to one handler across its own ticks.
struct PlayRecord {
    // Packed map of the lamp being travelled to. AutoplayTravelTo treats the trip as arrived only
    // when the current map equals it.
    u32 travel_map = 0;
    // Where the trip is planned to end. Empty when StartTripToLamp gave no point, which
    // ArrivalNeedsMove then sees as null.
    std::optional<LampPoint> travel_lamp;
    // Step time in seconds at which the arrival was handled, empty until then. It makes the
    // arrival fix run once per trip and starts the two-second settling time.
    std::optional<double> travel_arrived_after;
    // Where the player stood on the first tick of a walk or glide. AutoplayExpectWalks measures
    // from it and AutoplayGlide uses it as the first point of its path.
    Coop::Position walk_origin{};
    // Handle of the character under attack or being hit. The handle is kept instead of an address,
    // and the character is looked up again on every tick.
    u32 attack_target = 0;
    u32 attack_cycle = 0;
    // False until a stance has been taken in the current fight; attack_cycle means nothing before
    // that.
    bool attack_cycle_set = false;
    s32 hit_start_hp = 0;
    u32 pickup_item = 0;
    Coop::Position pickup_point{};
    // Left by AutoplayNoteMaxHp for a later step, where AutoplayExpectMaxHp reads it when its
    // wanted value is the word "noted".
    s32 noted_max_hp = 0;
    u64 bullets_before = 0;
};
// Outlives a single step, so values from an earlier step are still here when a new one starts.
// Handlers overwrite what they need on the tick where step.resumed is false.
PlayRecord play;

// ---- Arguments ----

s64 WholeArg(const AutoplayCommand& command, std::size_t index, double fallback) {
    // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2.
    const double value = std::trunc(NumberArg(command, index, fallback));
    // True only for NaN, which compares unequal to itself. It must be caught before the clamp and
    // cast below, because converting NaN to an integer is undefined.
    if (!(value == value)) {
        return static_cast<s64>(fallback);
    }
    // The bounds lie just inside the s64 range of about 9.22e18, so a huge argument saturates
    // instead of making the conversion undefined.
    return static_cast<s64>(std::clamp(value, -9.0e18, 9.0e18));
}
// Saturates rather than wraps: an argument of 3000000000 becomes 2147483647, not a negative
// number.
s32 Whole32(const AutoplayCommand& command, std::size_t index, double fallback) {
    return static_cast<s32>(std::clamp<s64>(WholeArg(command, index, fallback), std::numeric_limits<s32>::min(),
                                            std::numeric_limits<s32>::max()));
}
// Negative arguments become 0, so a count of -3 can't turn into a huge unsigned number that no
// wait would reach.
u64 Count(const AutoplayCommand& command, std::size_t index, double fallback) {
    return static_cast<u64>(std::max<s64>(0, WholeArg(command, index, fallback)));
}
/// On unless the argument is present, not empty and reads as the number 0.
bool OnArg(const AutoplayCommand& command, std::size_t index) {
    return Arg(command, index).empty() || NumberArg(command, index, 1) != 0;
}

/// Fails the step with the elapsed seconds once they pass the limit.
bool TimedOut(const Step& step, std::size_t index, double fallback) {
    // The comparison is strict, so a limit of 0 still lets a tick at exactly 0 seconds pass. Most
    // callers ignore the result, since they return false either way and the error text is what
    // marks the failure.
    if (step.elapsed > NumberArg(step.command, index, fallback)) {
        step.error = fmt::format("timed out after {:.0f} s", step.elapsed);
        return true;
    }
    return false;
}

// ---- Game records ----

u64 Physics(u64 character) {
    // Follows two pointers, from the character to its modules and from there to the physics
    // module. Zero means that one of them is missing or unreadable.
    const u64 modules = ReadPointer(character + 0x3B0);
    return modules == 0 ? 0 : ReadPointer(modules + 0x68);
}
// Empty only when there is no physics module. A single coordinate that can't be read becomes 0 and
// the point is still returned.
std::optional<Coop::Position> PhysicsPoint(u64 character) {
    const u64 physics = Physics(character);
    if (physics == 0) {
        return std::nullopt;
    }
    return Coop::Position{Coop::ReadGame<float>(physics + 0x1E0).value_or(0),
                          Coop::ReadGame<float>(physics + 0x1E4).value_or(0),
                          Coop::ReadGame<float>(physics + 0x1E8).value_or(0)};
}
u32 Handle(u64 character) {
    return ReadValue<unsigned int>(character, 0x08);
}
s32 Hp(const Character& c) {
    return ReadValue<int>(c.stats, 0xF8);
}
// 252 is 0xF8 + 4, so the check reaches just past the HP word that the fighting verbs write.
bool StatusWritable(const Character& c) {
    return c.stats >= kPointerFloor && Coop::HasMemoryAccess(c.stats, 252, MemoryProt::Write);
}
// An argument that doesn't parse and a character that isn't found both come back empty, so callers
// report the same "no such character" for either.
std::optional<Character> TargetOf(const Step& step, std::size_t index = 0) {
    const std::optional<u32> target = ParseAutoplayTarget(Arg(step.command, index));
    if (!target) {
        return std::nullopt;
    }
    return FindCharacter(*target);
}
// Leaves out index 1, the height, so a body on a slope or a player who falls doesn't add to the
// distance.
float GroundDistance(const Coop::Position& a, const Coop::Position& b) {
    return std::hypot(a[0] - b[0], a[2] - b[2]);
}
float Distance(const Coop::Position& a, const Coop::Position& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}
void Teleport(const Coop::Position& at, float heading) {
    Coop::TeleportLocalPlayer(at, heading);
}
/// The game's kill routine can be called on this thread.
bool KillCallable() {
    // All the conditions guard one direct call into game code: the image must be loaded, the
    // routine's first 16 bytes readable, and the calling thread must have the guest's thread-local
    // storage. AutoplayHurtOrKill writes HP instead when any of them fails.
    return Coop::image_base != 0 && Coop::KillCharacterCallable() &&
           Coop::HasMemoryAccess(Coop::image_base + kKillRoutine, 16, MemoryProt::Read) &&
           runtime_thread_has_guest_tls() != 0;
}
std::string_view Verb(const Step& step) {
    return step.command.word;
}
std::string FlagText(bool on) {
    return on ? "1" : "0";
}

// ---- Downed members ----

struct Downed {
    std::string member;
    Coop::Position position{};
};

/// Board rows of other members down on the playing map; none while the board
/// is stale or the local position is unknown.
std::vector<Downed> DownedMembers() {
    std::vector<Downed> rows;
    if (!Coop::LocalPlayerPosition()) {
        return rows;
    }
    const Coop::VitalsView view = Coop::ReadVitalsBoard();
    // An age of exactly 3000 ms still counts as fresh. AutoplayWaitMemberVital draws the line at
    // the same place.
    if (view.age > kBoardFreshMs) {
        return rows;
    }
    const u32 map = Coop::PlayingMap();
    for (const MemberVitals& row : view.board.rows) {
        // The map test matters because positions are only compared and teleported to within the
        // map being played.
        if (row.member != view.member && row.vital == Vital::Down && row.map == map) {
            rows.push_back({row.member, row.position});
        }
    }
    return rows;
}

/// The body's place refined with the other players near the board's place:
/// team 21 (the downed body's) first, then the nearest.
Coop::Position RefineBody(const Coop::Position& board) {
    std::optional<std::pair<bool, float>> best;
    Coop::Position at = board;
    for (const Coop::OtherPlayer& other : Coop::OtherPlayers()) {
        // 140 is 0x88 + 4, which covers the team word read further down.
        if (!other.has_position || other.character < kPointerFloor ||
            !Coop::HasMemoryAccess(other.character, 140, MemoryProt::Read)) {
            continue;
        }
        const float ground = GroundDistance(other.position, board);
        // Written as a negated "less than" so that a NaN distance is skipped too, along with
        // others 4 m or more away from the board's place.
        if (!(ground < 4.0f)) {
            continue;
        }
        const bool downed_team = ReadValue<unsigned int>(other.character, 0x88) == kDownedTeam;
        // Team outranks distance. With a first candidate of another team at 0.5 m and a second of
        // team 21 at 3.5 m, the second replaces the first; in the opposite order the team 21 body
        // stays. Within the same team the nearer one wins, and the earlier one wins a tie.
        if (!best || (downed_team && !best->first) || (downed_team == best->first && ground < best->second)) {
            best = {downed_team, ground};
            at = other.position;
        }
    }
    // Still the board's own position when no other player qualified.
    return at;
}

} // namespace

// ---- Routines ----

bool AutoplayTravelTo(const Step& step, std::size_t index) {
    // The lamp sits at the given index and the time limit right after it. That lets travel start
    // at argument 0, while ensure-map, whose first argument is the map, starts at 1.
    const std::string_view lamp_text = Arg(step.command, index);
    const s32 lamp = lamp_text.empty() ? kDreamLamp : Whole32(step.command, index, kDreamLamp);
    // The first tick only starts the trip and records it. Arrival is judged on later ticks, so
    // even a trip within the same map goes through them.
    if (!step.resumed) {
        if (Coop::GetGlobalState() < kPointerFloor) {
            step.error = "no game state";
            return false;
        }
        const std::optional<LampPoint> point = Coop::StartTripToLamp(lamp);
        // Set for a guest in a party session after the trip has been started, and left for other
        // code to act on.
        if (Coop::IsPartyGuestRole() && Coop::InPartySession()) {
            Coop::guest_trip_in_flight.store(true);
        }
        std::lock_guard lock(RunMutex());
        // All three travel fields are replaced together. Without the reset, an arrival time left
        // by an earlier trip would skip the arrival fix for this one.
        play.travel_map = PackedMapOfWarpPoint(lamp);
        play.travel_lamp = point;
        play.travel_arrived_after.reset();
        return false;
    }
    u32 travel_map = 0;
    std::optional<double> arrived_after;
    {
        // The fields are copied out in a short scope because FixAutoplayTravelArrival, called
        // below, locks the same mutex itself.
        std::lock_guard lock(RunMutex());
        travel_map = play.travel_map;
        arrived_after = play.travel_arrived_after;
    }
    // The five-second floor keeps the first ticks from passing as an arrival while the player
    // still stands on the old map, which matters most when the target map is the current one.
    if (step.elapsed > 5 && InWorld() && !Coop::PartyTripActive() && Coop::GetCurrentPackedMap() == travel_map) {
        // First tick on which the player has arrived: fix the arrival, note the time and look
        // again later. If this happens at 12.0 s, the position is judged on the first tick after
        // 14.0 s.
        if (!arrived_after) {
            FixAutoplayTravelArrival(step, lamp);
            return false;
        }
        if (step.elapsed > *arrived_after + 2) {
            const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
            // Success needs a known position no lower than -500. A player without a position at
            // this moment fails the step in the same way as one below that height.
            if (here && !((*here)[1] < -500.0f)) {
                return true;
            }
            step.error = "arrived in the void";
            return false;
        }
    }
    // Reached while the trip is still under way and also during the two seconds of settling, so
    // the limit covers both.
    TimedOut(step, index + 1, 180);
    return false;
}

void FixAutoplayTravelArrival(const Step& step, s32 lamp) {
    const u64 global = Coop::GetGlobalState();
    // Writing the lamp as return point comes before the possible move to the respawn point below.
    // When the memory isn't writable the write is skipped and the arrival goes on without it.
    if (global >= kPointerFloor && Coop::HasMemoryAccess(global + kReturnPoint, 4, MemoryProt::Write)) {
        (void)Coop::WriteGame<s32>(global + kReturnPoint, lamp);
    }
    const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
    std::optional<LampPoint> point;
    {
        std::lock_guard lock(RunMutex());
        point = play.travel_lamp;
    }
    // The zero position serves the log line only; ArrivalNeedsMove gets the optional itself and
    // can tell an unknown position from the origin.
    const Coop::Position at = here.value_or(Coop::Position{0, 0, 0});
    Say("FixAutoplayTravelArrival",
        fmt::format("Quillmoor autoplay: travel arrived at ({}, {}, {}) planned at the lamp={}", at[0], at[1], at[2],
                    point.has_value()));
    // The planned point is passed as null when the trip had none, so the decision can then rest
    // only on the current position.
    if (ArrivalNeedsMove(point ? &*point : nullptr, here)) {
        Coop::MoveToRespawnPoint(true);
    }
    std::lock_guard lock(RunMutex());
    // Set whether or not a move was made. It stops AutoplayTravelTo from fixing the arrival again
    // on the next tick and starts its two-second wait.
    play.travel_arrived_after = step.elapsed;
}

// Drives one tick of a fight: the elapsed seconds choose the cycle, a new cycle moves the player
// to a new stance beside the target, and the phase within the cycle decides whether r1 is held.
// The caller decides when the fight ends. The result is the button word that was set before this
// tick.
u32 AutoplayAttackCycle(const Character& character, double seconds, bool missed) {
    const u32 cycle = AttackCycleAt(seconds);
    const u64 physics = Physics(character.character);
    // Teleporting only when the cycle number changes leaves the player in place for the rest of
    // the cycle, so a swing can play out. With no physics module there is no move, but the button
    // is still driven.
    if (physics != 0 && (!play.attack_cycle_set || cycle != play.attack_cycle)) {
        // A cycle change while the fight is still going means the previous cycle didn't end it.
        // The first stance has no previous cycle and logs nothing.
        if (missed && play.attack_cycle_set) {
            Say("AutoplayAttackCycle", fmt::format("Quillmoor autoplay: attack cycle {} missed (heading {:.2f})",
                                                   play.attack_cycle, Coop::LocalPlayerHeading().value_or(0.0f)));
        }
        const float x = Coop::ReadGame<float>(physics + 0x1E0).value_or(0);
        const float z = Coop::ReadGame<float>(physics + 0x1E8).value_or(0);
        // The lift of 0.2 puts the player slightly above the target's height instead of level with
        // it.
        const float y = Coop::ReadGame<float>(physics + 0x1E4).value_or(0) + 0.2f;
        const auto [sx, sz] = AttackStanceFor(x, z, cycle);
        // The heading is worked out from the stance towards the target, so the player faces it
        // from whichever side the cycle picked.
        Teleport({sx, y, sz}, HeadingTowards(sx, sz, x, z));
        play.attack_cycle = cycle;
        play.attack_cycle_set = true;
    }
    // Writes 0 outside the hold phase, which releases the button so that the next hold is a new
    // press.
    return buttons.exchange(AttackHoldsR1(seconds) ? AutoplayButton("r1") : 0);
}

// Slots 1, 4 and 7 give "1 4 7"; with nothing learned the text is empty.
std::string LearnedGesturesText() {
    std::string text;
    for (const GestureSlot& gesture : Coop::PlayerGestures()) {
        if (gesture.learned) {
            if (!text.empty()) {
                text += ' ';
            }
            text += std::to_string(gesture.slot);
        }
    }
    return text;
}

// ---- Waits ----

bool AutoplayWait(const Step& step) {
    // This shows the handlers' common contract: true means done, false with step.error set means
    // failed, and false without an error means the step is ticked again with a larger elapsed
    // time. The default wait is one second.
    return step.elapsed >= NumberArg(step.command, 0, 1);
}

bool AutoplayWaitSession(const Step& step) {
    const u64 wanted = Count(step.command, 0, 2);
    // Enough members alone isn't sufficient; the step also holds until the team load no longer
    // covers the game, so the next verb doesn't act behind it.
    if (SessionMembers() >= wanted && !Coop::TeamLoadCovers()) {
        return true;
    }
    TimedOut(step, 1, 180);
    return false;
}

bool AutoplayWaitSolo(const Step& step) {
    // A count of 0 passes as well as 1, so this also succeeds when there is no session at all.
    if (SessionMembers() < 2) {
        return true;
    }
    TimedOut(step, 0, 180);
    return false;
}

bool AutoplayWaitMembers(const Step& step) {
    const double wanted = NumberArg(step.command, 0, 2);
    const u32 map = Coop::PlayingMap();
    u64 count = 0;
    {
        std::lock_guard lock(Coop::map_board_mutex);
        // A stale board leaves the count at 0 instead of using old rows, so the step keeps waiting
        // until the board is refreshed.
        if (SteadyNanoseconds() - Coop::map_board_time <= kMapBoardFreshNs) {
            // No row is left out for being the local member's own, unlike the vitals checks that
            // compare the row's member with view.member.
            count = static_cast<u64>(std::count_if(Coop::map_board.begin(), Coop::map_board.end(),
                                                   [&](const MemberMap& row) { return row.map == map; }));
        }
    }
    // Compared as doubles, so the wanted number isn't truncated: 1.5 needs two members.
    if (static_cast<double>(count) >= wanted) {
        return true;
    }
    TimedOut(step, 1, 180);
    return false;
}

bool AutoplayWaitMap(const Step& step) {
    // The target parser doubles as the reader for packed map numbers. Text that doesn't parse
    // matches no map, and the step then ends by its time limit.
    const std::optional<u32> map = ParseAutoplayTarget(Arg(step.command, 0));
    if (map && InWorld() && Coop::GetCurrentPackedMap() == *map) {
        return true;
    }
    TimedOut(step, 1, 180);
    return false;
}

bool AutoplayWaitVital(const Step& step) {
    const std::optional<Vital> wanted = ParseVital(Arg(step.command, 0));
    // A misspelt vital fails at once instead of using up the whole time limit.
    if (!wanted) {
        step.error = "no such vital";
        return false;
    }
    // Looks at the local player's own down state; AutoplayWaitMemberVital is the counterpart for
    // the others.
    if (Coop::party_death_run.down_state.vital == *wanted) {
        return true;
    }
    TimedOut(step, 1, 60);
    return false;
}

bool AutoplayWaitMemberVital(const Step& step) {
    const std::optional<Vital> wanted = ParseVital(Arg(step.command, 0));
    if (!wanted) {
        step.error = "no such vital";
        return false;
    }
    const Coop::VitalsView view = Coop::ReadVitalsBoard();
    if (view.age <= kBoardFreshMs) {
        for (const MemberVitals& row : view.board.rows) {
            // One other member in the wanted state is enough, on whatever map that member is.
            if (row.member != view.member && row.vital == *wanted) {
                return true;
            }
        }
    }
    TimedOut(step, 1, 60);
    return false;
}

bool AutoplayDeathMode(const Step& step) {
    const std::string_view word = Arg(step.command, 0);
    if (word != "spectate" && word != "down") {
        step.error = "no such death mode";
        return false;
    }
    // Mode 1 is spectate and anything else counts as down, so both comparisons below reduce the
    // current mode to a yes or no first.
    const bool spectate = word == "spectate";
    // Only the verb "death-mode" asks for a change, once on its first tick and only if the mode
    // differs. Any other verb routed here just waits. Sending it once matters because the new mode
    // may take several ticks to show.
    if (Verb(step) == "death-mode" && !step.resumed && (Coop::TeamDeathModeNow() == 1) != spectate) {
        Coop::TeamLobbyRequest(qmcoop::TeamRequest::DEATH_MODE, spectate ? "1" : "0");
    }
    if ((Coop::TeamDeathModeNow() == 1) == spectate) {
        return true;
    }
    TimedOut(step, 1, 60);
    return false;
}

bool AutoplayFreeCamera(const Step& step) {
    const std::string_view word = Arg(step.command, 0);
    if (word != "on" && word != "off") {
        step.error = "free-camera takes on or off";
        return false;
    }
    const bool on = word == "on";
    // The camera call is a toggle, so it is made once and only when the state differs. Repeating
    // it on later ticks could switch the camera back again.
    if (!step.resumed && Coop::FreeCameraOn() != on) {
        (void)Coop::ToggleFreeCameraNow(false);
    }
    if (Coop::FreeCameraOn() == on) {
        return true;
    }
    TimedOut(step, 1, 10);
    return false;
}

bool AutoplayLampUse(const Step&) {
    // fetch_add returns the count before the increment, so 1 is added to log the new total.
    const s32 count = Coop::lamp_uses.fetch_add(1) + 1;
    Say("AutoplayLampUse", fmt::format("Quillmoor autoplay: a lamp use counted ({} this run)", count));
    return true;
}

bool AutoplayEnsureMap(const Step& step) {
    // The shortcut applies to the first tick alone. Once a trip has started, later ticks must go
    // through AutoplayTravelTo, or reaching the map would end the step before the arrival was
    // fixed.
    if (!step.resumed) {
        const std::optional<u32> map = ParseAutoplayTarget(Arg(step.command, 0));
        if (!map) {
            step.error = "no such map";
            return false;
        }
        const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
        // Being on the right map isn't enough: a player at or below -500 is taken as fallen out of
        // the world and is sent travelling again.
        if (here && (*here)[1] > -500.0f && Coop::GetCurrentPackedMap() == *map) {
            return true;
        }
    }
    return AutoplayTravelTo(step, 1);
}

bool AutoplayTravel(const Step& step) {
    return AutoplayTravelTo(step, 0);
}

// ---- Fighting ----

bool AutoplayHurtOrKill(const Step& step) {
    const std::optional<Character> target = TargetOf(step);
    if (!target || !StatusWritable(*target)) {
        step.error = "no such character";
        return false;
    }
    const bool kill = Verb(step) == "kill";
    // Handle and old HP are read before anything is done to the character, because the log line
    // below needs them after the kill.
    const u32 handle = Handle(target->character);
    const s32 old_hp = Coop::ReadGame<s32>(target->stats + 0xF8).value_or(0);
    // The smaller value wins, so hurt can't heal: a target at 500 stays at 500 when asked for 800,
    // and drops to 1 with the default.
    const s32 new_hp = kill ? 0 : std::min(Whole32(step.command, 1, 1), old_hp);
    // The game's own routine is preferred for a kill. When the character check or KillCallable
    // fails, the same step falls back to writing 0 HP directly.
    if (kill && Coop::IsCharacter(target->character, "autoplay kill") && KillCallable()) {
        reinterpret_cast<KillRoutine>(Coop::image_base + kKillRoutine)(target->character);
    } else {
        (void)Coop::WriteGame<s32>(target->stats + 0xF8, new_hp);
        if (old_hp > new_hp) {
            // A direct write involves no hit by the game, so the loss is entered in own_damage by
            // hand, under the mutex that guards it. Going from 500 to 1 enters 499; an unchanged
            // HP enters nothing.
            std::lock_guard lock(Coop::own_hits_mutex);
            Coop::own_damage.Hit(handle, true, old_hp - new_hp);
        }
    }
    Say("AutoplayHurtOrKill",
        fmt::format("Quillmoor autoplay: {} {:#x} hp {} -> {} at {:.1f} m", Verb(step), handle, old_hp, new_hp,
                    target->distance));
    return true;
}

bool AutoplayMark(const Step& step) {
    const std::optional<Character> target = TargetOf(step);
    if (!target) {
        step.error = "no such character";
        return false;
    }
    const u32 handle = Handle(target->character);
    // Stores the handle, not the address, as the attack steps do for their target.
    marked.store(handle);
    Say("AutoplayMark",
        fmt::format("Quillmoor autoplay: marked {:#x} hp {} at {:.1f} m", handle, Hp(*target), target->distance));
    return true;
}

bool AutoplayApproach(const Step& step) {
    const std::optional<Character> target = TargetOf(step);
    // Takes the position from the physics module, so a character that exists but has none is
    // reported as missing too.
    const std::optional<Coop::Position> at = target ? PhysicsPoint(target->character) : std::nullopt;
    if (!at) {
        step.error = "no such character";
        return false;
    }
    // The offsets are along the world axes, not relative to where the target faces. By default the
    // player lands 1.5 beside it on x.
    const float dx = static_cast<float>(NumberArg(step.command, 1, 1.5));
    const float dz = static_cast<float>(NumberArg(step.command, 2, 0));
    Teleport({(*at)[0] + dx, (*at)[1] + 0.2f, (*at)[2] + dz}, static_cast<float>(NumberArg(step.command, 3, 0)));
    return true;
}

bool AutoplayAttack(const Step& step) {
    if (!step.resumed) {
        const std::optional<Character> target = TargetOf(step);
        if (!target || !StatusWritable(*target)) {
            step.error = "no such character";
            return false;
        }
        const s32 hp = Hp(*target);
        // Bringing the target down to 1 HP means that the next hit that costs it HP is enough. A
        // target already at 0 is left alone, since writing 1 would bring its HP back up.
        if (hp > 1) {
            (void)Coop::WriteGame<s32>(target->stats + 0xF8, 1);
        }
        play.attack_target = Handle(target->character);
        // Makes the first tick take a stance at once, even if an earlier fight stopped on the same
        // cycle number.
        play.attack_cycle_set = false;
        Say("AutoplayAttack", fmt::format("Quillmoor autoplay: attacking {:#x} (hp {} -> 1) at {:.1f} m",
                                          play.attack_target, hp, target->distance));
    }
    // Looked up by handle on each tick, since the character can disappear between two ticks. That
    // counts as success here, while AutoplayHit treats it as a failure.
    const std::optional<Character> target = FindCharacter(play.attack_target);
    const std::optional<s32> hp = target ? Coop::ReadGame<s32>(target->stats + 0xF8) : std::nullopt;
    // A target at exactly 0 HP is dead and falls through to the end of the step.
    if (target && hp && *hp > 0) {
        AutoplayAttackCycle(*target, step.elapsed, true);
        if (step.elapsed > NumberArg(step.command, 1, 40)) {
            step.error = fmt::format("still alive after {:.0f} s: hp {}", step.elapsed, *hp);
        }
        return false;
    }
    // Releases the button that the last attack tick may have left held.
    buttons.exchange(0);
    Say("AutoplayAttack", fmt::format("Quillmoor autoplay: {:#x} {} in attack cycle {}", play.attack_target,
                                      target ? "died" : "is gone", play.attack_cycle_set ? play.attack_cycle : 0));
    return true;
}

bool AutoplayHit(const Step& step) {
    if (!step.resumed) {
        const std::optional<Character> target = TargetOf(step);
        if (!target) {
            step.error = "no such character";
            return false;
        }
        play.attack_target = Handle(target->character);
        play.attack_cycle_set = false;
        // Unlike AutoplayAttack, this leaves the target's HP alone and only remembers it, so that
        // a later drop shows that a hit landed.
        play.hit_start_hp = Hp(*target);
        Say("AutoplayHit", fmt::format("Quillmoor autoplay: hitting {:#x} (hp {}) at {:.1f} m", play.attack_target,
                                       play.hit_start_hp, target->distance));
    }
    const std::optional<Character> target = FindCharacter(play.attack_target);
    if (!target) {
        buttons.exchange(0);
        step.error = "the target is gone";
        return false;
    }
    const s32 hp = Hp(*target);
    // Any drop below the starting HP counts, whoever caused it. A target that heals above its
    // start needs to fall below the original number, not just below its latest one.
    if (hp < play.hit_start_hp) {
        buttons.exchange(0);
        Say("AutoplayHit", fmt::format("Quillmoor autoplay: hit {:#x}: hp {} -> {} in attack cycle {}",
                                       play.attack_target, play.hit_start_hp, hp,
                                       play.attack_cycle_set ? play.attack_cycle : 0));
        return true;
    }
    // Misses aren't logged here, because passing false turns off the message about the cycle that
    // just ended.
    AutoplayAttackCycle(*target, step.elapsed, false);
    if (step.elapsed > NumberArg(step.command, 1, 30)) {
        buttons.exchange(0);
        step.error = fmt::format("no hit landed in {:.0f} s: hp {}", step.elapsed, hp);
    }
    return false;
}

bool AutoplayDuelStrike(const Step& step) {
    // Role 4 is "fighting" in kDuelParts. The step ends as soon as the duel leaves that part, for
    // whatever reason, and also ends at once if no fight is on when it starts.
    if (Coop::ReadDuel().role != 4) {
        buttons.exchange(0);
        Say("AutoplayDuelStrike", fmt::format("Quillmoor autoplay: duel strikes done after {:.1f} s", step.elapsed));
        return true;
    }
    // A tick without a foe is passed over without an error; the time limit below decides how long
    // that may last.
    if (const std::optional<Character> foe = FindCharacter(kAutoplayPlayer)) {
        AutoplayAttackCycle(*foe, step.elapsed, false);
    }
    if (step.elapsed > NumberArg(step.command, 0, 60)) {
        buttons.exchange(0);
        step.error = fmt::format("still fighting after {:.0f} s", step.elapsed);
    }
    return false;
}

bool AutoplayApproachDowned(const Step& step) {
    const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
    std::optional<Downed> nearest;
    float best = 0;
    for (const Downed& row : DownedMembers()) {
        // Measured in three dimensions, so somebody on the floor above is farther away than the
        // ground distance suggests.
        const float d = Distance(row.position, *here);
        if (!nearest || d < best) {
            nearest = row;
            best = d;
        }
    }
    if (!nearest) {
        step.error = "nobody down on this map";
        return false;
    }
    // Lands 1 beside the body on x and slightly above it, using the board's position without the
    // refinement that reviving applies.
    Teleport({nearest->position[0] + 1.0f, nearest->position[1] + 0.2f, nearest->position[2]}, 0.0f);
    return true;
}

bool AutoplayReviveDowned(const Step& step) {
    // The time limit is argument 0 and the swing argument 1. A wrong swing is refused before the
    // pad is touched.
    const std::string_view swing = Arg(step.command, 1);
    if (!swing.empty() && swing != "r1" && swing != "r2") {
        step.error = "revive-downed swings r1 or r2";
        return false;
    }
    const u32 button = AutoplayButton(swing.empty() ? "r1" : swing);
    if (!step.resumed) {
        play.attack_cycle_set = false;
    }
    const std::vector<Downed> downed = DownedMembers();
    if (downed.empty()) {
        buttons.exchange(0);
        // An empty list means two different things: on the first tick there was nobody to revive,
        // which is an error, while on a later tick the hits have done their work.
        if (!step.resumed) {
            step.error = "nobody down on this map";
            return false;
        }
        Say("AutoplayReviveDowned",
            fmt::format("Quillmoor autoplay: nobody down after {:.1f} s of revive hits", step.elapsed));
        return true;
    }
    // Aims at the last row of the list. The board's place is refined on every tick, but it moves
    // the player only when a new cycle begins.
    const Coop::Position body = RefineBody(downed.back().position);
    const u32 cycle = AttackCycleAt(step.elapsed);
    // The same stance logic as AutoplayAttackCycle, kept apart because the body's place comes from
    // the board instead of a physics module and because the swing may be r2.
    if (!play.attack_cycle_set || cycle != play.attack_cycle) {
        const auto [sx, sz] = AttackStanceFor(body[0], body[2], cycle);
        Teleport({sx, body[1] + 0.2f, sz}, HeadingTowards(sx, sz, body[0], body[2]));
        play.attack_cycle = cycle;
        play.attack_cycle_set = true;
    }
    // AttackHoldsR1 supplies only the timing here; the button pressed is the chosen one, r2
    // included.
    buttons.exchange(AttackHoldsR1(step.elapsed) ? button : 0);
    if (step.elapsed > NumberArg(step.command, 0, 60)) {
        buttons.exchange(0);
        step.error = fmt::format("still down after {:.0f} s of revive hits", step.elapsed);
    }
    return false;
}

// ---- Movement ----

bool AutoplayTeleport(const Step& step) {
    // Arguments are x, y, z and heading, each 0 when absent. The position is used as given,
    // without the 0.2 lift the other verbs add.
    Teleport({static_cast<float>(NumberArg(step.command, 0, 0)), static_cast<float>(NumberArg(step.command, 1, 0)),
              static_cast<float>(NumberArg(step.command, 2, 0))},
             static_cast<float>(NumberArg(step.command, 3, 0)));
    return true;
}

bool AutoplayExpectWalks(const Step& step) {
    if (!step.resumed) {
        const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
        if (!here) {
            step.error = "no player";
            return false;
        }
        std::lock_guard lock(RunMutex());
        play.walk_origin = *here;
    }
    Coop::Position origin{};
    {
        // Read back under the lock on every tick, because the origin was stored on the first one
        // and the record is shared with other steps' ticks.
        std::lock_guard lock(RunMutex());
        origin = play.walk_origin;
    }
    const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
    // The straight ground distance from the origin, not the length of the path: walking 3 m out
    // and 3 m back counts as 0. While the position is unknown it is 0 as well, so the step keeps
    // trying.
    const float walked = here ? GroundDistance(*here, origin) : 0.0f;
    if (walked >= NumberArg(step.command, 0, 2)) {
        // The stick is centred on success and on timeout alike; otherwise the player would keep
        // walking into the next step.
        sticks.exchange(kCentredSticks);
        Say("AutoplayExpectWalks",
            fmt::format("Quillmoor autoplay: walked {:.1f} m in {:.1f} s", walked, step.elapsed));
        return true;
    }
    if (step.elapsed > NumberArg(step.command, 1, 10)) {
        sticks.exchange(kCentredSticks);
        step.error = fmt::format("walked {:.1f} m in {:.0f} s", walked, step.elapsed);
        return false;
    }
    sticks.exchange(0x80800080); // left stick fully forward, right stick centred
    return false;
}

bool AutoplayPlace(const Step& step) {
    const std::optional<Character> target = TargetOf(step);
    // The local player is refused here; moving that one is the job of the teleport verb.
    if (!target || target->character == Coop::GetLocalPlayer()) {
        step.error = "no such character";
        return false;
    }
    const float x = static_cast<float>(NumberArg(step.command, 1, 0));
    const float y = static_cast<float>(NumberArg(step.command, 2, 0));
    const float z = static_cast<float>(NumberArg(step.command, 3, 0));
    const float heading = static_cast<float>(NumberArg(step.command, 4, 0));
    // The position's fourth component is 1, and the heading goes in as the second rotation
    // component, about the vertical axis.
    if (!Coop::PlaceCharacterAt(target->character, {x, y, z, 1.0f}, {0.0f, heading, 0.0f, 0.0f}, "AutoplayPlace",
                                true)) {
        step.error = "no teleport";
        return false;
    }
    Say("AutoplayPlace", fmt::format("Quillmoor autoplay: placed {:#x} at ({:.1f}, {:.1f}, {:.1f})",
                                     Handle(target->character), x, y, z));
    return true;
}

bool AutoplayGlide(const Step& step) {
    const std::size_t numbers = step.command.args.size();
    // Points come as triples, so a count that isn't a multiple of 3 means a number is missing, and
    // the rest would be read as the wrong axes.
    if (numbers == 0 || numbers % 3 != 0) {
        step.error = "glide takes x y z points";
        return false;
    }
    // Bounds the path, which is rebuilt on every tick. The limit of 4096 points equals 12288
    // numbers.
    if (numbers / 3 > kMostGlidePoints) {
        step.error = fmt::format("glide takes at most {} points", kMostGlidePoints);
        return false;
    }
    std::vector<TrailPoint> path;
    if (!step.resumed) {
        const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
        if (!here) {
            step.error = "no player";
            return false;
        }
        std::lock_guard lock(RunMutex());
        // Saved once, on the first tick. Starting from the current position on each tick would
        // change the path's length while the player moves along it.
        play.walk_origin = *here;
    }
    {
        std::lock_guard lock(RunMutex());
        path.push_back(play.walk_origin);
    }
    for (std::size_t i = 0; i < numbers; i += 3) {
        path.push_back({static_cast<float>(NumberArg(step.command, i, 0)),
                        static_cast<float>(NumberArg(step.command, i + 1, 0)),
                        static_cast<float>(NumberArg(step.command, i + 2, 0))});
    }
    // The place is worked out from the elapsed time alone, so a late tick lands farther along
    // instead of slowing the glide. An empty result means the time has passed the end; the player
    // is then put on the last point and the step finishes.
    const std::optional<TrailPoint> reached = GlidePoint(path, step.elapsed);
    const TrailPoint at = reached.value_or(path.back());
    // A look a quarter of a second ahead gives the direction of travel. Near the end it settles on
    // the last point.
    const TrailPoint ahead = GlidePoint(path, step.elapsed + 0.25).value_or(path.back());
    const float dx = ahead[0] - at[0];
    const float dz = ahead[2] - at[2];
    // Gliding towards +z gives heading 0 and towards +x gives atan2(-1, 0), about -1.57. With no
    // ground movement, as on the final tick or a purely vertical stretch, there is no direction
    // and the heading is set to 0.
    const float heading = dx == 0.0f && dz == 0.0f ? 0.0f : std::atan2(-dx, dz);
    Teleport(at, heading);
    return !reached.has_value();
}

bool AutoplayPickup(const Step& step) {
    const std::optional<Coop::MapPoint> here = Coop::MapItemSearchPlayerPosition();
    const std::vector<std::pair<float, Coop::MapItemSpot>> items =
        here ? Coop::UsableMapItemsNear(*here) : std::vector<std::pair<float, Coop::MapItemSpot>>{};
    if (!step.resumed) {
        // Picks the first item in list order that lies within 8 of the player's height, passing
        // over those on other floors. The distance limit is then checked on that item alone.
        const auto chosen = std::find_if(items.begin(), items.end(), [&](const auto& item) {
            return std::fabs(item.second.y - (*here)[1]) <= 8.0f;
        });
        if (chosen == items.end() || chosen->first > NumberArg(step.command, 0, 30)) {
            step.error = "no usable map item near";
            return false;
        }
        play.pickup_item = chosen->second.handle;
        // The same lifted point is used for the first teleport, for the check whether the player
        // has slipped off, and for the way back.
        play.pickup_point = {chosen->second.x, chosen->second.y + 0.2f, chosen->second.z};
        Teleport(play.pickup_point, 0.0f);
        Say("AutoplayPickup", fmt::format("Quillmoor autoplay: picking up map item {:#x} {:.1f} m away",
                                          play.pickup_item, chosen->first));
    }
    // Success is read from the item's handle no longer being among the usable items nearby, not
    // from the button press.
    const bool there = std::any_of(items.begin(), items.end(),
                                   [&](const auto& item) { return item.second.handle == play.pickup_item; });
    if (!there) {
        buttons.exchange(0);
        Say("AutoplayPickup", fmt::format("Quillmoor autoplay: map item {:#x} picked up after {:.1f} s",
                                          play.pickup_item, step.elapsed));
        return true;
    }
    // Puts the player back when something has moved them off the item. The first tick is left out
    // because it has just teleported, and its position was read before that.
    if (step.resumed && here && PickupPlayerOffTheItem(*here, play.pickup_point)) {
        Teleport(play.pickup_point, 0.0f);
        Say("AutoplayPickup",
            fmt::format("Quillmoor autoplay: back on map item {:#x} from ({:.1f}, {:.1f}, {:.1f}) after {:.1f} s",
                        play.pickup_item, (*here)[0], (*here)[1], (*here)[2], step.elapsed));
    }
    // Presses for 0.3 s out of every 1.5 s, once the first second has passed. At 1.6 s the
    // remainder is 0.1 and the button is down; at 1.9 s it is 0.4 and the button is up. The gaps
    // make each try a fresh press.
    const bool press = step.elapsed > 1 && std::fmod(step.elapsed, 1.5) < 0.3;
    buttons.exchange(press ? AutoplayButton("cross") : 0);
    if (step.elapsed > NumberArg(step.command, 1, 20)) {
        buttons.exchange(0);
        step.error = fmt::format(
            "map item {:#x} still there after {:.0f} s (item button found {} not busy {} pressed {})",
            play.pickup_item, step.elapsed, Coop::item_button_counts[1].load(), Coop::item_button_counts[2].load(),
            Coop::item_button_counts[3].load());
    }
    return false;
}

bool AutoplayRise(const Step& step) {
    const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
    if (!here) {
        step.error = "not in the world";
        return false;
    }
    // Adds to the current height, 8 by default, and keeps the ground position and heading.
    Teleport({(*here)[0], (*here)[1] + static_cast<float>(NumberArg(step.command, 0, 8)), (*here)[2]},
             Coop::LocalPlayerHeading().value_or(0.0f));
    return true;
}

// ---- Pad ----

bool AutoplayPressOrStick(const Step& step) {
    // Serves two verbs with different argument places: press takes a button and then milliseconds,
    // stick takes two axis values and then milliseconds.
    const bool press = Verb(step) == "press";
    if (press) {
        const u32 bit = AutoplayButton(Arg(step.command, 0));
        if (bit == 0) {
            step.error = "no such button";
            return false;
        }
        // Each verb sets the whole pad: a press centres the sticks, and a stick move releases the
        // buttons. Nothing from an earlier step gets mixed in.
        buttons.exchange(bit);
        sticks.exchange(kCentredSticks);
    } else {
        const auto axis = [&](std::size_t index) {
            // Clamped to one byte so that a value out of range can't spill into the neighbouring
            // axis when the word is put together. A missing value is 128, the centre.
            return static_cast<u32>(std::trunc(std::clamp(NumberArg(step.command, index, 128), 0.0, 255.0)));
        };
        buttons.exchange(0);
        // The first axis goes in the lowest byte and the second in the next; the upper half is the
        // centred right stick. Values 128 and 0 give 0x80800080, the forward push of
        // AutoplayExpectWalks.
        sticks.exchange(axis(0) | axis(1) << 8 | 0x80800000u);
    }
    const double ms = std::max(0.0, std::trunc(NumberArg(step.command, press ? 1 : 2, 150)));
    // Capped at 1.0e12 ms, which is 1.0e18 ns and still fits an s64 before the clock is added.
    const s64 hold_ns = static_cast<s64>(std::min(ms, 1.0e12) * 1'000'000.0);
    // The end of the hold is passed on as a point in steady-clock time. The handler itself returns
    // false even when all went well.
    HoldPad(SteadyNanoseconds() + hold_ns);
    return false;
}

// ---- Flags, gestures, return point, altars ----

bool AutoplaySetFlag(const Step& step) {
    const s32 flag = Whole32(step.command, 0, 0);
    // The second argument is optional and means on, so a bare flag number switches it on and a 0
    // switches it off.
    if (!Coop::SetEventFlag(flag, OnArg(step.command, 1))) {
        step.error = "the event flags are not writable";
        return false;
    }
    return true;
}

bool AutoplayReturnPoint(const Step& step) {
    const u64 global = Coop::GetGlobalState();
    if (global < kPointerFloor || !Coop::HasMemoryAccess(global + kReturnPoint, 4, MemoryProt::Write)) {
        step.error = "no global state";
        return false;
    }
    (void)Coop::WriteGame<s32>(global + kReturnPoint, Whole32(step.command, 0, 0));
    // Logs the value read back from memory, not the argument, so the line shows what is really
    // stored.
    Say("AutoplayReturnPoint", fmt::format("Quillmoor autoplay: return point {}",
                                           Coop::ReadGame<s32>(global + kReturnPoint).value_or(0)));
    return true;
}

bool AutoplayExpectOrWaitFlag(const Step& step) {
    const bool on = Coop::EventFlagOn(Whole32(step.command, 0, 0));
    if (on == OnArg(step.command, 1)) {
        return true;
    }
    // One comparison, two verbs: expect-flag fails on the first mismatch, while the waiting verb
    // keeps ticking up to the limit in argument 2.
    if (Verb(step) == "expect-flag") {
        step.error = fmt::format("flag is {}", FlagText(on));
        return false;
    }
    TimedOut(step, 2, 180);
    return false;
}

bool AutoplayTalkGesture(const Step& step) {
    const s32 gesture = Whole32(step.command, 0, 0);
    const s32 flag = Whole32(step.command, 1, 0);
    // A flag that is already on means the gesture was given before. That is a success, and nothing
    // is learned a second time.
    if (Coop::EventFlagOn(flag)) {
        Say("AutoplayTalkGesture",
            fmt::format("Quillmoor autoplay: talk gives no gesture {}: its flag {} is on", gesture, flag));
        return true;
    }
    // The gesture comes before the flag. If no slot is found, the flag stays off, so the talk can
    // still give the gesture later.
    if (!Coop::LearnGesture(gesture)) {
        step.error = "no slot for the gesture";
        return false;
    }
    if (!Coop::SetEventFlag(flag, true)) {
        step.error = "the event flags are not writable";
        return false;
    }
    Say("AutoplayTalkGesture", fmt::format("Quillmoor autoplay: talk gave gesture {} (flag {}); learned: {}", gesture,
                                           flag, LearnedGesturesText()));
    return true;
}

bool AutoplayExpectGesture(const Step& step) {
    const s32 gesture = Whole32(step.command, 0, 0);
    const bool wanted = OnArg(step.command, 1);
    const std::vector<GestureSlot> gestures = Coop::PlayerGestures();
    const bool learned = std::any_of(gestures.begin(), gestures.end(),
                                     [&](const GestureSlot& g) { return g.slot == gesture && g.learned; });
    if (learned == wanted) {
        return true;
    }
    // The wait defaults to 0, which makes the first mismatch fail. With a longer wait the check is
    // repeated until that time is reached.
    if (step.elapsed >= NumberArg(step.command, 2, 0)) {
        step.error = fmt::format("gesture {} {}learned ({} slots; learned: {})", gesture, learned ? "" : "not ",
                                 gestures.size(), LearnedGesturesText());
    }
    return false;
}

bool AutoplayLogFlags(const Step& step) {
    std::string text;
    // Stops at the first empty argument; flags listed after it aren't logged.
    for (std::size_t i = 0; i < step.command.args.size() && !step.command.args[i].empty(); ++i) {
        const s32 flag = Whole32(step.command, i, 0);
        text += fmt::format(" {}={}", flag, FlagText(Coop::EventFlagOn(flag)));
    }
    Say("AutoplayLogFlags", fmt::format("Quillmoor autoplay flags (map {:#x}):{}", Coop::GetCurrentPackedMap(), text));
    return true;
}

bool AutoplayAltarRecord(const Step& step) {
    const std::string_view which = Arg(step.command, 0);
    s64 first = 92'900'000;
    if (which != "view") {
        const double n = std::trunc(NumberArg(step.command, 0, -1));
        // A missing or non-numeric altar falls back to -1 and is refused. The negated form refuses
        // NaN as well.
        if (!(n >= 0 && n <= 6)) {
            step.error = "altar-record takes an altar 0-6 or view";
            return false;
        }
        // Each altar has its own block of 100000 flags: altar 3 starts at 94300000.
        first = 94'000'000 + static_cast<s64>(n) * 100'000;
    }
    std::string hex;
    // The loop below runs for 750 offsets, 0 to 5992 in steps of 8, and adds two hex digits for
    // each: 1500 characters.
    hex.reserve(1500);
    for (s64 offset = 0; offset <= 5992; offset += 8) {
        const std::optional<u32> bits = Coop::EventFlagBits(static_cast<s32>(first + offset), 8);
        if (!bits) {
            step.error = "the event flags are not readable";
            return false;
        }
        // The padding to two digits keeps every group of eight flags at a fixed place in the text,
        // so two records can be compared character by character.
        hex += fmt::format("{:02x}", *bits & 0xFF);
    }
    Say("AutoplayAltarRecord", fmt::format("Quillmoor autoplay altar-record {} (map {:#x}): {}", which,
                                           Coop::GetCurrentPackedMap(), hex));
    return true;
}

bool AutoplayAltarState(const Step& step) {
    const s32 altar = Whole32(step.command, 0, -1);
    // A missing altar object is reported in the log and isn't an error; this verb only records
    // what it finds.
    const std::optional<u32> status = Coop::RitualAltarStatus(altar);
    Say("AutoplayAltarState",
        fmt::format("Quillmoor autoplay altar-state {} (map {:#x}): {}", altar, Coop::GetCurrentPackedMap(),
                    status ? fmt::format("status {}", *status) : std::string("no object")));
    return true;
}

bool AutoplayFlagList(const Step& step) {
    const s32 first = Whole32(step.command, 0, 0);
    // With one argument the range is that single flag. A last flag below the first gives an empty
    // list.
    const s32 last = Whole32(step.command, 1, first);
    std::string on;
    u64 count = 0;
    // Counts in s64 because a range ending at the largest s32 would otherwise overflow on the
    // final increment.
    for (s64 flag = first; flag <= last; ++flag) {
        if (Coop::EventFlagOn(static_cast<s32>(flag))) {
            ++count;
            on += fmt::format(" {}", flag);
        }
    }
    Say("AutoplayFlagList", fmt::format("Quillmoor autoplay flag-list {}-{} (map {:#x}): {} on:{}", first, last,
                                        Coop::GetCurrentPackedMap(), count, on));
    return true;
}

bool AutoplayGodmode(const Step& step) {
    // Any word other than "off" switches it on, an absent one included.
    SetGodMode(Arg(step.command, 0) != "off");
    return true;
}

// ---- Duels ----

bool AutoplayDuelPropose(const Step&) {
    // Proposes with an empty list of picks; the variant below names a team for each member.
    Coop::ProposeDuel({});
    return true;
}

bool AutoplayDuelProposeTeams(const Step& step) {
    std::vector<std::pair<std::string, u32>> picks;
    for (const std::string& pick : step.command.args) {
        // A pick has the form member=digit, split at the first equals sign: "abc=2" becomes the
        // pair "abc" and 2. The digit character is turned into its number by subtracting '0'.
        const std::size_t equals = pick.find('=');
        if (equals == std::string::npos || equals + 1 >= pick.size()) {
            step.error = fmt::format("bad pick {}", pick);
            return false;
        }
        picks.emplace_back(pick.substr(0, equals), static_cast<u32>(pick[equals + 1] - '0'));
    }
    // Reached only when all picks have been read, so one malformed pick stops the whole proposal
    // before anything is sent.
    Coop::ProposeDuel(std::move(picks));
    return true;
}

bool AutoplayDuelCancel(const Step&) {
    Coop::CancelDuel();
    return true;
}

bool AutoplayDuelAnswer(const Step& step) {
    // The question may not have arrived yet, so the step waits for one, 30 seconds by default, and
    // answers it on the tick it appears.
    if (const std::optional<Coop::DuelQuestion> ask = Coop::DuelAsk()) {
        // Only "yes" accepts; every other word, or none, declines.
        const bool accept = Arg(step.command, 0) == "yes";
        Coop::AnswerDuel(ask->duel, accept);
        Say("AutoplayDuelAnswer", fmt::format("Quillmoor autoplay: duel {} from {} answered {}", ask->duel,
                                              ask->proposer, Arg(step.command, 0)));
        return true;
    }
    TimedOut(step, 1, 30);
    return false;
}

bool AutoplayWaitDuel(const Step& step) {
    const auto part = std::find(kDuelParts.begin(), kDuelParts.end(), Arg(step.command, 0));
    if (part == kDuelParts.end()) {
        step.error = "no such duel part";
        return false;
    }
    // The word's position in kDuelParts is the role to wait for, so "countdown" waits for role 3.
    if (Coop::ReadDuel().role == static_cast<u32>(part - kDuelParts.begin())) {
        return true;
    }
    TimedOut(step, 1, 60);
    return false;
}

// ---- Expectations, waits and watches ----

namespace {

// The same word as Hp, read without a sign: a stored -1 appears as 4294967295 in the HP
// comparisons and their messages.
u32 UnsignedHp(const Character& c) {
    return ReadValue<unsigned int>(c.stats, 0xF8);
}
u32 MaxHp(const Character& c) {
    return ReadValue<unsigned int>(c.stats, 0xFC);
}
bool Holds(s64 value, const Step& step, s64 wanted) {
    // The comparison operator is argument 1. One that isn't recognised yields no result and counts
    // as not holding.
    return CompareAutoplay(value, Arg(step.command, 1), wanted).value_or(false);
}

/// expect-hidden and expect-disabled: the state against the expectation,
/// with an optional wait.
bool ExpectState(const Step& step, const char* name, bool (*state)(u64 character)) {
    const std::optional<Character> target = TargetOf(step);
    if (!target) {
        step.error = "no such character";
        return false;
    }
    const bool expected = OnArg(step.command, 1);
    const bool actual = state(target->character);
    if (actual == expected) {
        return true;
    }
    // A missing character has already failed above, whatever the wait; only a wrong state is given
    // time to change.
    if (step.elapsed >= NumberArg(step.command, 2, 0)) {
        step.error = fmt::format("{} is {}", name, FlagText(actual));
    }
    return false;
}
bool Hidden(u64 character) {
    return ReadValue<unsigned char>(character, 0x28) != 0;
}
bool Disabled(u64 character) {
    return Coop::IsCharacterDisabled(character);
}

/// A seconds argument as nanoseconds of its whole milliseconds.
s64 DurationNs(const AutoplayCommand& command, std::size_t index, double fallback) {
    // 1.2345 s becomes 1234 ms and then 1234000000 ns. The clamp to 9.0e9 ms turns negative
    // durations into 0 and keeps the multiplication far from overflow.
    const double ms = std::trunc(NumberArg(command, index, fallback) * 1000.0);
    return static_cast<s64>(std::clamp(ms, 0.0, 9.0e9)) * 1'000'000;
}

} // namespace

bool AutoplayExpectHp(const Step& step) {
    const std::optional<Character> target = TargetOf(step);
    if (!target) {
        step.error = "no such character";
        return false;
    }
    const u32 hp = UnsignedHp(*target);
    if (Holds(hp, step, WholeArg(step.command, 2, 0))) {
        return true;
    }
    step.error = fmt::format("hp is {}", hp);
    return false;
}

bool AutoplayWaitHp(const Step& step) {
    const std::optional<Character> target = TargetOf(step);
    // A character that isn't there yet is kept apart from one with the wrong HP. Both are waited
    // for, and the timeout message says which it was.
    const std::optional<u32> hp = target ? std::optional<u32>(UnsignedHp(*target)) : std::nullopt;
    if (hp && Holds(*hp, step, WholeArg(step.command, 2, 0))) {
        return true;
    }
    if (step.elapsed > NumberArg(step.command, 3, 30)) {
        step.error = hp ? fmt::format("hp is {} after {:.0f} s", *hp, step.elapsed) : "no such character";
    }
    return false;
}

bool AutoplayExpectHidden(const Step& step) {
    return ExpectState(step, "hidden", Hidden);
}

bool AutoplayExpectDisabled(const Step& step) {
    return ExpectState(step, "disabled", Disabled);
}

bool AutoplayNoteMaxHp(const Step& step) {
    const u64 local = Coop::GetLocalPlayer();
    const u64 modules = local < kPointerFloor ? 0 : ReadPointer(local + 0x3B0);
    // Walks the local player's pointers directly, from the character to its modules and then to
    // the stats; a zero anywhere is reported as no player.
    const u64 stats = modules == 0 ? 0 : ReadPointer(modules + 0x20);
    if (stats == 0) {
        step.error = "no player";
        return false;
    }
    play.noted_max_hp = ReadValue<int>(stats, 0xFC);
    Say("AutoplayNoteMaxHp", fmt::format("Quillmoor autoplay: max hp {}", play.noted_max_hp));
    return true;
}

bool AutoplayExpectMaxHp(const Step& step) {
    const std::optional<Character> target = TargetOf(step);
    if (!target) {
        step.error = "no such character";
        return false;
    }
    const u32 most = MaxHp(*target);
    // "noted" compares with the value saved by an earlier AutoplayNoteMaxHp, so a script can check
    // a change without knowing the number beforehand.
    const s64 wanted = Arg(step.command, 2) == "noted" ? play.noted_max_hp : WholeArg(step.command, 2, 0);
    if (Holds(most, step, wanted)) {
        return true;
    }
    step.error = fmt::format("max hp is {}", most);
    return false;
}

bool AutoplayExpectEffect(const Step& step) {
    // The target comes last here, after the effect and the expected state, and is the local player
    // when left out.
    const std::size_t target_at = 2;
    const std::optional<u32> target =
        ParseAutoplayTarget(Arg(step.command, target_at).empty() ? "self" : Arg(step.command, target_at));
    const std::optional<Character> found = target ? FindCharacter(*target) : std::nullopt;
    if (!found) {
        step.error = "no such character";
        return false;
    }
    const u32 effect = static_cast<u32>(Whole32(step.command, 0, 0));
    const std::vector<u32> effects = Coop::EffectsOf(found->character);
    const bool present = std::find(effects.begin(), effects.end(), effect) != effects.end();
    if (present == OnArg(step.command, 1)) {
        return true;
    }
    step.error = fmt::format("effect {} is {}", Arg(step.command, 0), present ? "on" : "off");
    return false;
}

bool AutoplayExpectSession(const Step& step) {
    const u64 members = SessionMembers();
    // Needs the exact number and doesn't wait, whereas AutoplayWaitSession is content with at
    // least that many.
    if (members == Count(step.command, 0, 1)) {
        return true;
    }
    step.error = fmt::format("{} in the session", members);
    return false;
}

bool AutoplayExpectMap(const Step& step) {
    const std::optional<u32> map = ParseAutoplayTarget(Arg(step.command, 0));
    const u32 current = Coop::GetCurrentPackedMap();
    if (map && *map == current) {
        return true;
    }
    step.error = fmt::format("on map {:#x}", current);
    return false;
}

bool AutoplayExpectOthersNear(const Step& step) {
    const double radius = NumberArg(step.command, 1, 10);
    const u64 wanted = Count(step.command, 0, 1);
    const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
    std::string description;
    u64 counted = 0;
    for (const Coop::OtherPlayer& other : Coop::OtherPlayers()) {
        // -1 marks an unknown distance. It shows up in the message and fails the distance test
        // below.
        const float distance = here && other.has_position ? Distance(other.position, *here) : -1.0f;
        // Taken as signed, so an HP word of 0xFFFFFFFF is -1 and not a very healthy player.
        const s32 hp = static_cast<s32>(other.hp_word);
        description += fmt::format(" [type={} hp={} dead={:#x} at {:.1f} m]", other.type, hp, other.death_mark,
                                   distance);
        if (hp >= 1 && (other.death_mark & 0x5) == 0 && distance >= 0 && distance <= radius) {
            ++counted;
        }
    }
    // At least the wanted number must be near; extra players don't fail the step.
    if (counted >= wanted) {
        return true;
    }
    step.error = fmt::format("{} alive within {} m:{}", counted, radius, description.empty() ? " none" : description);
    return false;
}

bool AutoplayExpectOthersShown(const Step& step) {
    std::string description;
    u64 shown = 0;
    for (const Coop::OtherPlayer& other : Coop::OtherPlayers()) {
        const bool disabled = Coop::IsCharacterDisabled(other.character);
        const float fade = Coop::CharacterFade(other.character);
        const char* state = disabled ? "hidden" : fade < 1.0f ? "faded out" : "shown";
        description += fmt::format(" [{:#x} {} fade {:.2f}]", Handle(other.character), state, fade);
        // A character counts as shown only if it is neither disabled nor faded below 1. A partly
        // faded one is listed as faded out.
        if (!disabled && !(fade < 1.0f)) {
            ++shown;
        }
    }
    // The count must match exactly, and with no argument the step expects that nobody is shown.
    if (shown == Count(step.command, 0, 0)) {
        return true;
    }
    step.error = fmt::format("{} shown:{}", shown, description.empty() ? " none" : description);
    return false;
}

bool AutoplayExpectRot(const Step& step) {
    const Coop::RotView view = Coop::ReadRotView();
    const std::vector<u32> effects = Coop::LocalEffects();
    bool all_active = true;
    for (const s32 penalty : view.values) {
        // Penalty numbers start at 1, so number 3 looks up RotRows[2]. The range is tested first
        // because the index is used in the same condition. A penalty without its effect on the
        // local player makes the view not yet consistent.
        if (penalty < 1 || penalty > static_cast<s32>(RotRows.size()) ||
            std::find(effects.begin(), effects.end(), RotRows[static_cast<std::size_t>(penalty - 1)].row) ==
                effects.end()) {
            all_active = false;
            break;
        }
    }
    // The number of penalties must match as well. With an empty view nothing contradicts
    // all_active, so an expected count of 0 passes.
    if (all_active && view.values.size() == Count(step.command, 0, 0)) {
        // The rot HUD shows the penalty numbers; this text names them.
        const std::string hud = fmt::format("{}", fmt::join(view.values, " "));
        Say("AutoplayExpectRot", fmt::format("Quillmoor autoplay expect-rot: {} ({})", view.values.size(),
                                             hud.empty() ? "none" : hud));
        return true;
    }
    TimedOut(step, 1, 20);
    return false;
}

bool AutoplayWatchUnseen(const Step& step) {
    const std::optional<u32> target = ParseAutoplayTarget(Arg(step.command, 0));
    if (!target) {
        step.error = "no such character";
        return false;
    }
    // The step is done once the watch is armed and doesn't sit out its duration. The target is
    // only parsed here, not looked up.
    ArmDrawWatch(*target, DurationNs(step.command, 1, 30));
    return true;
}

bool AutoplayWatchEffects(const Step& step) {
    const std::optional<u32> target = ParseAutoplayTarget(Arg(step.command, 0));
    if (!target) {
        step.error = "no such character";
        return false;
    }
    ArmEffectsWatch(*target, DurationNs(step.command, 1, 30));
    return true;
}

bool AutoplayWaitBullets(const Step& step) {
    const s32 id = Whole32(step.command, 0, 0);
    if (!step.resumed) {
        // The starting count is taken once, so that only bullets made during this step are
        // counted: 40 at the start and 43 now give 3.
        play.bullets_before = Coop::BulletsMade(id);
    }
    const u64 made = Coop::BulletsMade(id) - play.bullets_before;
    if (made >= Count(step.command, 1, 1)) {
        Say("AutoplayWaitBullets",
            fmt::format("Quillmoor autoplay: {} bullets {} in {:.1f} s", made, id, step.elapsed));
        return true;
    }
    if (step.elapsed > NumberArg(step.command, 2, 60)) {
        step.error = fmt::format("{} bullets {} in {:.0f} s", made, id, step.elapsed);
    }
    return false;
}

} // namespace Core::Quillmoor::Autoplay
