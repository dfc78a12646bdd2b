/*
 * Walks a fixed table of steps once per tick, in order, and fills a facts struct partway through,
 * so early steps see empty facts and later ones see values read after their predecessors ran. The
 * map fact is also published in an atomic for other threads. One step drains a mutex-guarded map
 * of counted talk answers into the log. The placement helpers resolve the game's routines by
 * address, check that they can be reached, and hand them to PlaceCharacter as a set of callbacks.
 */
#include "emulator/core/party/quillmoor_join_players.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/diagnostics/quillmoor_change_logs.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/party/quillmoor_join_resume.h"
#include "emulator/core/party/quillmoor_join_tasks.h"
#include "emulator/core/party/quillmoor_kept_flags.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_member_data.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "emulator/core/world/quillmoor_world_changes.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "emulator/core/party/quillmoor_party_gifts.h"
#include "model/rules/coop_types.h"
#include "model/rules/kill_rules.h"
#include "model/rules/placement.h"
#include "model/rules/tick_meter.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

std::atomic<u32> party_map_now{0};
std::mutex esd_answers_mutex;
std::map<std::pair<s32, s32>, u64> esd_answers;
std::atomic<bool> esd_answers_wanted{false};

namespace {

// ---- The driver's own steps ----

constexpr s64 kEsdLogEveryNs = 5'000'000'000;
// Keeps talk commands apart from functions in the one counter map: command 12 is stored under 1012
// and logged as c12.
constexpr s32 kEsdCommandBase = 1000;

// Steady time of the last turn of the log, even if that turn had nothing to print. It has no lock,
// as only LogEsdAnswers uses it, on the tick.
s64 esd_logged_ns = 0;

void PlayersKeepGuestProgress(const MapTickFacts& facts) {
    KeepGuestProgress(facts.in_session);
}

void PlayersLogFlagChanges(const MapTickFacts& facts) {
    LogFlagChangesInSession(facts.sharing);
}

// The time goes to the meter under its own name as well, because the table's timer for step 10
// reports under the step's name.
void PlayersEnemyStep(const MapTickFacts& facts) {
    const s64 start = SteadyNanoseconds();
    KeepEnemyDeathsInStep(facts.sharing);
    const s64 end = SteadyNanoseconds();
    CoopTime().Add("enemy step", end - start, SteadyMilliseconds());
}

void PlayersEsdAnswers(const MapTickFacts& facts) {
    LogEsdAnswers(facts.in_session);
}

void PlayersUnlockPartyTrophies(const MapTickFacts& facts) {
    UnlockPartyTrophies(facts.sharing);
}

void PlayersGrantPartyEchoes(const MapTickFacts&) {
    GrantPartyEchoes();
}

void PlayersKeepRitualAltars(const MapTickFacts&) {
    KeepRitualAltarsWhole();
}

void PlayersWorldChanges(const MapTickFacts& facts) {
    SetPartyWorldChanges(facts.sharing);
}

void PlayersHostMapState(const MapTickFacts& facts) {
    SnapshotHostMapState(facts.sharing);
}

void PlayersEnemyOwner(const MapTickFacts& facts) {
    // Without the enemy owner a lone member would claim its enemies; that
    // step belongs to the enemy owner's fallback, which this build leaves out.
    if (EnemyOwnerOn()) {
        // Step 20 comes after the map is read, so usable_map is current here; an unusable map
        // arrives as 0.
        TickEnemyOwner(facts.in_session, facts.usable_map);
    }
}

void PlayersGuestAsHost(const MapTickFacts& facts) {
    PlayGuestAsHost(facts.in_session);
}

void PlayersRestoreSearch(const MapTickFacts& facts) {
    RestoreSearchAfterTrip(facts.in_session);
}

void PlayersMultiplayerWalls(const MapTickFacts& facts) {
    TurnOffMultiplayerWalls(facts.in_session);
}

void PlayersNpcDeathDrops(const MapTickFacts& facts) {
    GiveNpcDeathDrops(facts.in_session, facts.usable_map);
}

void PlayersRecreateOthers(const MapTickFacts& facts) {
    RecreateMembersAfterJoin(facts.in_session, facts.playing_map);
}

void PlayersGuestResume(const MapTickFacts& facts) {
    ResumeWhereTheGuestLeft(facts.in_session);
}

// Names for the table's two bool columns. kAlways is the false value of trace_only, so such a row
// runs whether or not the trace is on.
constexpr bool kTimed = true;
constexpr bool kUntimed = false;
constexpr bool kTraceOnly = true;
constexpr bool kAlways = false;

// The order is part of the contract. Steps 1 to 4 run before the session is read and so ignore the
// facts; the rows that use playing_map or usable_map all stand after step 19. A row moved above
// its read point would still compile, but would be handed false or 0 on each tick.
constexpr MapStep kPlayersSteps[] = {
    {1, "LogItemModuleChecks", kTimed, kTraceOnly, [](const MapTickFacts&) { LogItemModuleChecks(); }, {}},
    {2, "LogItemButtonAndMapItems", kTimed, kTraceOnly, [](const MapTickFacts&) { LogItemButtonAndMapItems(); }, {}},
    {3, "KeepGuestFullHp", kTimed, kAlways, [](const MapTickFacts&) { KeepGuestFullHp(); }, {}},
    {4, "PolishMultiplayerUi", kTimed, kAlways, [](const MapTickFacts&) { PolishMultiplayerUi(); }, {}},
    {5, "UnlockPartyTrophies", kTimed, kAlways, PlayersUnlockPartyTrophies, {}},
    {6, "KeepRitualAltarsWhole", kTimed, kAlways, PlayersKeepRitualAltars, {}},
    {7, "SetPartyWorldChanges", kTimed, kAlways, PlayersWorldChanges, {}},
    {8, "KeepGuestProgress", kTimed, kAlways, PlayersKeepGuestProgress, {}},
    {9, "LogFlagChangesInSession", kTimed, kAlways, PlayersLogFlagChanges, {}},
    {10, "KeepEnemyDeathsInStep", kTimed, kAlways, PlayersEnemyStep, {}},
    {11, "SnapshotHostMapState", kTimed, kAlways, PlayersHostMapState, {}},
    {12, "ResumeWhereTheGuestLeft", kTimed, kAlways, PlayersGuestResume, {}},
    {13, "LogWatchedWrites", kTimed, kAlways, [](const MapTickFacts&) { LogWatchedWrites(); }, {}},
    {14, "GiveDeferredBossItems", kTimed, kAlways, [](const MapTickFacts&) { GiveDeferredBossItems(); }, {}},
    {15, "TurnOffMultiplayerWalls", kTimed, kAlways, PlayersMultiplayerWalls, {}},
    {16, "PlayGuestAsHost", kTimed, kAlways, PlayersGuestAsHost, {}},
    {17, "TickGuestLampTrip", kTimed, kAlways, [](const MapTickFacts&) { TickGuestLampTrip(); }, {}},
    {18, "talk-answer log", kUntimed, kAlways, PlayersEsdAnswers, {}},
    {19, "RestoreSearchAfterTrip", kTimed, kAlways, PlayersRestoreSearch, {}},
    {20, "TickEnemyOwner", kTimed, kAlways, PlayersEnemyOwner, {}},
    {21, "GrantPartyEchoes", kTimed, kAlways, PlayersGrantPartyEchoes, {}},
    {22, "TickTrades", kTimed, kAlways, [](const MapTickFacts&) { TickTrades(); }, {}},
    {23, "FinishWaitingJoins", kTimed, kAlways,
     [](const MapTickFacts& facts) { FinishWaitingJoins(facts.in_session); }, {}},
    {24, "ResendOwnDataOnChange", kTimed, kAlways,
     [](const MapTickFacts& facts) { ResendOwnDataOnChange(facts.in_session); }, {}},
    {25, "LogMemberDataChanges", kTimed, kTraceOnly,
     [](const MapTickFacts& facts) { LogMemberDataChanges(facts.in_session); }, {}},
    {26, "GiveEncounterInsight", kTimed, kAlways,
     [](const MapTickFacts& facts) { GiveEncounterInsight(facts.in_session); }, {}},
    {27, "KeepImpurityBonus", kTimed, kAlways,
     [](const MapTickFacts& facts) { KeepImpurityBonus(facts.in_session); }, {}},
    {28, "Dream flags of a guest", kUntimed, kAlways,
     [](const MapTickFacts& facts) { SetGuestDreamFlags(facts.in_session, facts.playing_map); }, {}},
    {29, "shop lines", kUntimed, kAlways, [](const MapTickFacts& facts) { RecheckShopLinesOnce(facts.usable_map); },
     {}},
    {30, "GiveNpcDeathDrops", kTimed, kAlways, PlayersNpcDeathDrops, {}},
    {31, "phantom key items", kUntimed, kAlways, [](const MapTickFacts&) { GiveBackPhantomKeyItems(); }, {}},
    {32, "held-item flags", kUntimed, kAlways, [](const MapTickFacts&) { KeepHeldItemFlagsOwn(); }, {}},
    {33, "gesture flags", kUntimed, kAlways, [](const MapTickFacts&) { KeepGestureFlagsOwn(); }, {}},
    {34, "gift-talk flags", kUntimed, kAlways, [](const MapTickFacts&) { KeepGiftTalkFlagsOwn(); }, {}},
    {35, "owned-weapon flags", kUntimed, kAlways, [](const MapTickFacts&) { KeepOwnedWeaponFlagsOwn(); }, {}},
    {36, "starter weapons", kUntimed, kAlways,
     [](const MapTickFacts& facts) { GiveStarterWeaponsToLateJoiner(facts.in_session); }, {}},
    {37, "headstone flags", kUntimed, kAlways, [](const MapTickFacts&) { KeepHeadstoneFlagsOwn(); }, {}},
    {38, "re-create the others", kUntimed, kAlways, PlayersRecreateOthers, {}},
};
// Catches a lost or added row only. The numbers inside the rows are not checked, and the driver
// compares those numbers, not positions.
static_assert(std::size(kPlayersSteps) == 38);

// Step numbers after which the driver reads the facts. If rows are renumbered, these two must
// follow, or the facts are read at another point of the tick.
constexpr u8 kSessionReadAfter = 4;
constexpr u8 kMapReadAfter = 19;

// The trace check comes before the timer is built, so a skipped step leaves no entry in the meter.
// The timer is a local object and therefore spans the whole call of the step.
void RunPlayersStep(const MapStep& step, const MapTickFacts& facts) {
    if (step.trace_only && !TraceTickPartsOn()) {
        return;
    }
    if (!step.timed) {
        if (step.run != nullptr) {
            step.run(facts);
        }
        return;
    }
    const TickPartTimer timer(step.name);
    if (step.run != nullptr) {
        step.run(facts);
    }
}

// ---- Placement ----

using PlacementWarp = PlacementCalls::Warp;
using PlacementPlace = PlacementCalls::Place;
using PlacementUpdate = PlacementCalls::Update;

// Wraps SnapCamera in the game's calling convention, which the settle callback's type asks for.
void QM_GAME_CALL PlacementSnapCamera() {
    SnapCamera();
}

// Fills the settle callback when the camera is to stay as it is, so the callback set has no empty
// place.
void QM_GAME_CALL PlacementNothingAfter() {}

/// The record at character + 0x3B0, then its + 0x68: where the rotation lies.
u64 CharacterTransform(u64 character) {
    if (character < kPointerFloor) {
        return 0;
    }
    const u64 instance = ReadPointer(character + 0x3B0);
    // A zero first hop has to end the walk here; adding 0x68 to it would give a small bogus
    // address to read from.
    return instance == 0 ? 0 : ReadPointer(instance + 0x68);
}

// Writes the four floats at transform + 0x1D0, 0x1D4, 0x1D8 and 0x1DC. The last one ends at 0x1E0,
// which is the length the first access check asks for. It returns nothing, so a skipped write does
// not show in the placement's result.
void QM_GAME_CALL SetCharacterRotation(u64 character, const float* rotation) {
    const u64 transform = CharacterTransform(character);
    if (transform == 0 || !HasMemoryAccess(transform, 0x1E0, MemoryProt::Write)) {
        return;
    }
    for (u64 i = 0; i < 4; ++i) {
        const u64 at = transform + 0x1D0 + 4 * i;
        if (HasMemoryAccess(at, 4, MemoryProt::Write)) {
            WriteGame(at, rotation[i]);
        }
    }
}

/// A fixed game routine of the image, when the image reaches it.
u64 ImageRoutine(u64 offset) {
    // The image must reach past the routine's first 16 bytes: for offset 0x18C16A0 its size has to
    // be greater than 0x18C16B0. The base is tested first because it is 0 until the image is
    // known.
    if (image_base == 0 || MemoryPatcher::g_eboot_image_size <= offset + 16 ||
        !HasMemoryAccess(image_base + offset, 16, MemoryProt::Read)) {
        return 0;
    }
    return image_base + offset;
}

} // namespace

std::span<const MapStep> PlayersOnThisMapSteps() {
    return kPlayersSteps;
}

// The facts start empty on each tick, so nothing carries over from the tick before.
void TickPlayersOnThisMap() {
    MapTickFacts facts;
    for (const MapStep& step : kPlayersSteps) {
        RunPlayersStep(step, facts);
        // Read after the step has run, so whatever steps 1 to 4 changed is already in the values
        // that step 5 gets.
        if (step.number == kSessionReadAfter) {
            facts.in_session = InPartySession();
            facts.sharing = SharesWithParty(party_controller.has_value(), GetLocalPlayer() >= kPointerFloor);
        } else if (step.number == kMapReadAfter) {
            facts.playing_map = PlayingMap();
            facts.usable_map = IsUsablePackedMap(facts.playing_map) ? facts.playing_map : 0;
            // Other threads get 0 while there is no party, even on a usable map; the steps still
            // see the map itself in usable_map.
            party_map_now.exchange(party_controller.has_value() ? facts.usable_map : 0);
        }
    }
}

// Keeps the switch that tells the talk hooks to count, and empties their counters into one log
// line. The log is on for a party member who is not the host, or for any role when the environment
// variable is set, and in both cases only inside a session.
void LogEsdAnswers(bool in_session) {
    // Looked up on the first call only, so a later change has no effect. Being set is enough; the
    // value is not looked at.
    static const bool esd_log_all = std::getenv("LARKSPUR_QUILLMOOR_ESD_LOG") != nullptr;
    const bool guest_role =
        party_controller.has_value() && party_controller->mode != static_cast<u32>(PartyRole::Host);
    if (!party_controller.has_value() || !in_session || !(esd_log_all || guest_role)) {
        // Counting stops but the map is not emptied, so answers counted before this appear in the
        // first line written after logging resumes.
        esd_answers_wanted.store(false);
        return;
    }
    // Counting is wanted only while an info line would really be written.
    esd_answers_wanted.store(Common::Log::ShouldLog(Common::Log::Level::Info));
    const s64 now = SteadyNanoseconds();
    if (now - esd_logged_ns < kEsdLogEveryNs) {
        return;
    }
    esd_logged_ns = now;
    std::string text;
    {
        // The lock covers building the text and clearing the map together, so no answer counted in
        // between is lost. It is released before the log call, so the hooks do not wait on log
        // output.
        const std::lock_guard lock(esd_answers_mutex);
        for (const auto& [key, count] : esd_answers) {
            // Key {1012, 0} counted 3 times prints as "c12x3", key {22, 1} counted 4 times as
            // "f22=1x4".
            if (key.first >= kEsdCommandBase) {
                text += fmt::format("c{}x{} ", key.first - kEsdCommandBase, count);
            } else {
                text += fmt::format("f{}={}x{} ", key.first, key.second, count);
            }
        }
        esd_answers.clear();
    }
    if (!text.empty()) {
        LOG_INFO("Debug", "Quillmoor guest talk answers: {}", text);
    }
}

// The warp routine comes from the character's own vtable, the other two from fixed places in the
// image. All are resolved before the first of them is called, so a missing routine leaves the
// character where it was rather than half moved.
bool PlaceCharacterAt(u64 character, const std::array<float, 4>& position, const std::array<float, 4>& rotation,
                      std::string_view label, bool snap_camera) {
    if (!IsCharacter(character, label)) {
        return false;
    }
    const u64 vtable = ReadPointer(character);
    const u64 warp = vtable == 0 ? 0 : ReadPointer(vtable + kWarpSlot);
    const u64 set_position = ImageRoutine(kSetPositionRoutine);
    const u64 finish = ImageRoutine(kFinishPlacementRoutine);
    // The routines run on the calling thread, so a thread without guest TLS is turned away too.
    if (warp == 0 || set_position == 0 || finish == 0 || runtime_thread_has_guest_tls() == 0) {
        return false;
    }
    PlacementCalls calls;
    calls.warp = reinterpret_cast<PlacementWarp>(warp);
    calls.place = reinterpret_cast<PlacementPlace>(set_position);
    calls.rotate = SetCharacterRotation;
    calls.update = reinterpret_cast<PlacementUpdate>(finish);
    calls.settle = snap_camera ? PlacementSnapCamera : PlacementNothingAfter;
    // These copies live in this frame, so the pointers handed on hold only until PlaceCharacter
    // returns.
    float at[4] = {position[0], position[1], position[2], position[3]};
    float turn[4] = {rotation[0], rotation[1], rotation[2], rotation[3]};
    return PlaceCharacter(calls, character, at, turn);
}

bool PlaceLocalPlayerNow(const std::array<float, 4>& position, const std::array<float, 4>& rotation,
                         std::string_view label) {
    const u64 player = GetLocalPlayer();
    if (!PlaceCharacterAt(player, position, rotation, label, true)) {
        return false;
    }
    // The mark is set only after a placement that succeeded. The byte's other bits are kept: 0x05
    // becomes 0x07.
    const u64 flag = player + kPlacementFlagOffset;
    if (HasMemoryAccess(flag, 1, MemoryProt::Write)) {
        const u8 old = ReadGame<u8>(flag).value_or(0);
        WriteGame<u8>(flag, static_cast<u8>(old | 2));
    }
    return true;
}

// The heading goes into the second rotation component, which lands at transform + 0x1D4, the place
// LocalPlayerHeading reads. The result is dropped, so a caller cannot tell whether the player
// moved.
void TeleportLocalPlayer(const std::array<float, 3>& position, float heading) {
    PlaceLocalPlayerNow({position[0], position[1], position[2], 1.0f}, {0.0f, heading, 0.0f, 0.0f},
                        "TeleportLocalPlayer");
}

void SnapCamera() {
    const u64 root = image_base == 0 ? 0 : ReadPointer(image_base + kCameraRootPlace);
    const u64 camera = root == 0 ? 0 : ReadPointer(root + 0x2830);
    // 0x81 bytes reach just far enough to include the byte at 0x80 that is written below.
    if (camera == 0 || !HasMemoryAccess(camera, 0x81, MemoryProt::Write)) {
        return;
    }
    WriteGame<u8>(camera + 0x80, 1);
}

std::optional<float> LocalPlayerHeading() {
    const u64 transform = CharacterTransform(GetLocalPlayer());
    // 0x1D8 is the end of the four-byte heading at 0x1D4.
    if (transform == 0 || !HasMemoryAccess(transform, 0x1D8, MemoryProt::Read)) {
        return std::nullopt;
    }
    return ReadGame<float>(transform + 0x1D4).value_or(0.0f);
}

void LogGameCallChainAt(std::string_view label, u64 stack_address) {
    LogGameCallChainFrom(label, stack_address, 1024);
}

} // namespace Core::Quillmoor::Coop
