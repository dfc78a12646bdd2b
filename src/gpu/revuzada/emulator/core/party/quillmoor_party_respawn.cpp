// Where a member comes back after a real death (the own lamp or the host's,
// placed on the spot or reached by a trip), the move after a trip's arrival,
// and the last alive state of the local character.

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/rules/boss_runner.h"
#include "model/rules/coop_types.h"
#include "model/rules/map_items.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor {

// Settles where the local player goes after a death or at the end of a trip: placed on the spot,
// sent on a trip, or left lying. On a death MoveToRespawnPoint first takes the recorded reset
// level and reports a wipe, then picks a lamp, looks it up in the game's table and acts on the
// choice. A trip is handed on through guest_trip_point and guest_lamp_trip_at, while
// party_death_trip_point lets the arrival aim at the same lamp. ObserveLocalAliveState separately
// keeps the state that a revive writes back over the dead one.
std::atomic<s64> last_party_wipe_ms{0};

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

std::atomic<s32> guest_trip_point{0};
// Due time of the trip in SteadyMilliseconds, not a duration: a death at 5000 with a delay of 200
// sets 5200.
std::optional<s64> guest_lamp_trip_at;
std::atomic<bool> wipe_trip_respawn_pending{false};
std::atomic<s32> lamp_uses{0};
// Set only when a death's trip goes to a lamp other than the player's own. The matching arrival
// uses it up, and the next death drops it.
std::optional<s32> party_death_trip_point;
std::optional<AliveState> local_alive_state;
std::vector<LocalPlacement> local_placements;

namespace {

constexpr u64 kHudStatePlace = 0x5562878;
constexpr u64 kBossBarsOffset = 0x1658;
constexpr std::size_t kBossBarsBytes = 60;
constexpr u64 kLampTablePlace = 0x553B148;
constexpr u64 kLampLookupRoutine = 0x154AFC0;
constexpr u64 kOwnLampField = 0x1528;
constexpr s64 kTripDelayMs = 200;

using LampLookup = bool(QM_GAME_CALL*)(u64 table, float* position, float* rotation, s32 lamp);

// Returns a bool so that a variable's initialiser can run the registration. The reset takes
// own_point_mutex because MoveToRespawnPoint reads the point under the same lock.
bool RegisterOwnPointReset() {
    return RegisterLifecycleReset("return point before death", {Lifecycle::NewCharacter}, [] {
        const std::lock_guard lock(own_point_mutex);
        own_point_before_death = {};
    });
}

// Works on a copy of the bars: reads the block, lets ClearBossGauges edit it and name the ids it
// cleared, then writes the whole block back.
void ClearBossBars() {
    const u64 hud = image_base == 0 ? 0 : ReadPointer(image_base + kHudStatePlace);
    if (hud == 0 ||
        !HasMemoryAccess(hud + kBossBarsOffset, kBossBarsBytes, MemoryProt::Read | MemoryProt::Write)) {
        return;
    }
    std::array<u8, kBossBarsBytes> bars{};
    if (!ReadGameBytes(hud + kBossBarsOffset, bars.data(), bars.size())) {
        return;
    }
    const std::vector<u32> cleared = ClearBossGauges(bars);
    // The write is tested first, so the block goes back even when nothing was cleared; an empty
    // list only skips the log.
    if (!WriteGameBytes(hud + kBossBarsOffset, bars.data(), bars.size()) || cleared.empty()) {
        return;
    }
    std::string ids;
    for (const u32 id : cleared) {
        ids += fmt::format(" {:#x}", id);
    }
    LOG_INFO("Debug", "Quillmoor party death: boss bars cleared:{}", ids);
}

} // namespace

bool own_point_registered = RegisterOwnPointReset();

/// The lamp lookup, when the image reaches the routine and this thread runs
/// with the game's TLS; false (not known) otherwise.
bool LookUpLamp(u64 table, s32 lamp, std::array<float, 4>& position, std::array<float, 4>& rotation) {
    // The image must be larger than the routine's offset plus 16, here 0x154AFD0, so that the 16
    // bytes checked next lie inside it. These early exits leave position and rotation as the
    // caller set them.
    if (image_base == 0 || MemoryPatcher::g_eboot_image_size <= kLampLookupRoutine + 16 ||
        !HasMemoryAccess(image_base + kLampLookupRoutine, 16, MemoryProt::Read) ||
        runtime_thread_has_guest_tls() == 0) {
        return false;
    }
    return reinterpret_cast<LampLookup>(image_base + kLampLookupRoutine)(table, position.data(), rotation.data(),
                                                                       lamp);
}

std::optional<s32> HostReturnPointNow() {
    // Only a guest in a party session follows the host's return point; the
    // host's own is not one to follow.
    const s32 lamp = host_return_point.load();
    if (lamp <= 0 || !IsPartyGuestRole() || !InPartySession()) {
        return std::nullopt;
    }
    return lamp;
}

bool PlaceLocalPlayer(const std::array<float, 4>& position, const std::array<float, 4>& rotation,
                      std::string_view reason) {
    LocalPlacement placement{position, rotation, std::string(reason)};
    // Recorded before the seam is asked, so the list also holds placements that were refused or
    // had no seam to carry them out.
    local_placements.push_back(placement);
    return party_death_seams.place_local_player != nullptr && party_death_seams.place_local_player(placement);
}

s64 LastPartyWipeMs() {
    return last_party_wipe_ms.load();
}

// With arrived false this handles the death itself: reset level, boss bars, wipe reports and a
// fresh choice of lamp. With arrived true it skips all that and only resolves the lamp and places
// the player.
void MoveToRespawnPoint(bool arrived) {
    // Taken on both paths, so a fall noted now cannot colour a later death.
    const bool void_fall = party_death_void_fall.exchange(false);
    bool reset = false;
    if (!arrived) {
        // The low seven bits are the level: 2 is a party wipe, 1 a death while another member
        // stood, 0 no reset. A value of 0x82 gives 2.
        const u8 level = party_death_reset.Take() & 0x7F;
        reset = level != 0;
        ClearBossBars();
        if (level == 2) {
            // Stored before OnLifecycle, so a handler that asks LastPartyWipeMs gets the time of
            // this wipe.
            last_party_wipe_ms.store(SteadyMilliseconds());
            OnLifecycle(Lifecycle::Wipe);
        } else if (level == 1) {
            LOG_INFO("Debug",
                     "Quillmoor party death: another member stood when this member died: this death is no party "
                     "wipe (the party's kills stay, but on its own map if nobody stands there)");
            const u32 map = PlayingMap();
            // Both values count as no map, and then no map wipe is told or logged.
            if (map != 0 && map != 0xFFFFFFFF) {
                TellServerMapWipe(map);
                ResetMapOnTheLog(map);
            }
        }
    }

    const u64 global = GetGlobalState();
    const s32 own = global == 0 ? -1 : ReadValue<int>(global, kOwnLampField);
    s32 point = own;
    if (arrived) {
        // With own lamp 3 and a death trip to 7, both values are 7 on arrival and the player is
        // placed at 7. If guest_trip_point has since become 9, the own lamp 3 is used.
        if (party_death_trip_point && *party_death_trip_point == guest_trip_point.load()) {
            point = *party_death_trip_point;
            party_death_trip_point.reset();
        }
    } else {
        party_death_trip_point.reset();
        if (IsPartyGuestRole() && InPartySession()) {
            const std::optional<s32> host = HostReturnPointNow();
            std::optional<s32> before;
            {
                // The point is copied out in this small scope so that the choice and the logging
                // run without the lock.
                const std::lock_guard lock(own_point_mutex);
                if (own_point_before_death.has_current) {
                    before = own_point_before_death.current;
                }
            }
            point = PartyRespawnPoint(true, own, before, host);
            if (!host) {
                LOG_INFO("Debug", "Quillmoor revive: the host's point is not known; respawn at own {}", point);
            } else if (point == *host) {
                LOG_INFO("Debug", "Quillmoor revive: respawn at the host's point {} (own {})", point, own);
            } else {
                LOG_INFO("Debug",
                         "Quillmoor revive: respawn at the own special point {} (the host's {}, before the death {})",
                         point, *host, before.value_or(-1));
            }
        }
    }

    const u64 table = image_base == 0 ? 0 : ReadPointer(image_base + kLampTablePlace);
    if (table == 0 || GetLocalPlayer() == 0) {
        return;
    }
    std::array<float, 4> position{};
    std::array<float, 4> rotation{};
    // A point of zero or less, such as the -1 used without a global state, never reaches the
    // game's lookup.
    const bool found = point > 0 && LookUpLamp(table, point, position, rotation);
    const bool fell = void_fall && !arrived;
    const DeathRespawn choice = ChooseDeathRespawn(point, found, arrived, reset, fell);
    if (WipeTripRespawnsOnArrival(reset, choice)) {
        wipe_trip_respawn_pending.store(true);
    }
    switch (choice) {
    case DeathRespawn::TravelThere:
        guest_trip_point.store(point);
        // The own lamp needs no note, since the arrival falls back to it anyway.
        if (point != own) {
            party_death_trip_point = point;
        }
        guest_lamp_trip_at = SteadyMilliseconds() + kTripDelayMs;
        LOG_INFO("Debug", "Quillmoor revive: respawn point {} is on map {:#x}; travelling there (reset={}, void fall={})",
                 point, PackedMapOfWarpPoint(point), reset, fell);
        break;
    case DeathRespawn::Stay:
        LOG_INFO("Debug", "Quillmoor revive: respawn point {} not reachable; staying put", point);
        break;
    case DeathRespawn::LampHere:
        if (PlaceLocalPlayer(position, rotation, "revive teleport")) {
            LOG_INFO("Debug", "Quillmoor revive: moved to last lamp {} at ({}, {}, {}) rotation ({}, {}, {})", point,
                     position[0], position[1], position[2], rotation[0], rotation[1], rotation[2]);
        }
        break;
    }
}

// Returns nothing when a pointer on the way to the stats or the action is bad. A dead character
// still yields a state with alive false, which the revive uses to check and log what it
// overwrites.
std::optional<AliveState> ReadLocalAliveState(u64 character, bool& alive) {
    alive = false;
    if (character < kPointerFloor) {
        return std::nullopt;
    }
    const std::optional<u64> holder = ReadGame<u64>(character + 0x3B0);
    if (!holder || *holder < kPointerFloor) {
        return std::nullopt;
    }
    const std::optional<u64> stats = ReadGame<u64>(*holder + 0x20);
    const u64 action = ReadPointer(*holder + 0x08);
    if (!stats || *stats < kPointerFloor || action == 0) {
        return std::nullopt;
    }
    AliveState state;
    state.flags = ReadGame<u64>(character + 0x1E0).value_or(0);
    state.action = ReadValue<unsigned int>(action, 0x1B4);
    state.sub_action = ReadValue<unsigned int>(action, 0x1B8);
    const std::optional<s32> hp = ReadGame<s32>(*stats + 0xF8);
    const std::optional<u8> death = ReadGame<u8>(character + 0x1E3);
    // Unreadable HP counts as dead, while an unreadable death byte does not. That byte lies inside
    // the 64-bit flags at 0x1E0, its bit 0 being bit 24 there, so writing back living flags also
    // clears the death bit.
    alive = hp && *hp > 0 && (!death || (*death & 0x01) == 0);
    return state;
}

void ObserveLocalAliveState() {
    NoteGameThread();
    bool alive = false;
    const std::optional<AliveState> state = ReadLocalAliveState(GetLocalPlayer(), alive);
    // A dead state must not replace the saved one, or a revive would write death back.
    if (state && alive) {
        local_alive_state = state;
    }
}

} // namespace Core::Quillmoor::Coop
