// Revives in place and the host-death and host-leaves hooks: the twelve
// revive calls with their own steps (the revive object's word, the restock,
// the blood mark with the global state's byte put back, the alive state
// written back, the move to the respawn point), and the three handlers at the
// game's sites.

#include "emulator/core/party/quillmoor_party_revive.h"

#include <array>
#include <atomic>
#include <optional>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/rules/party_death_rules.h"
#include "qmcoop/guest_hooks.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

namespace {

// The revive's game routines, image offsets.
constexpr u64 kReviveAllowedRoutine = 0x1331D80; // step 1
constexpr u64 kReviveStepFour = 0x1337550;
constexpr u64 kReviveStepSeven = 0x1332B20;
constexpr u64 kReviveStepEight = 0x13179B0;
constexpr u64 kReviveStepTen = 0x1338DF0;    // (0, 10000, 1)
constexpr u64 kReviveStepEleven = 0x13370F0; // (0, 10000)
constexpr u64 kBloodMarkRoutine = 0x13308B0;
/// push rbp; mov rbp, rsp: how the game's routines begin.

constexpr u64 kReviveWordObject = 0x553B108;
constexpr u64 kReviveBloodByte = 0x1592;
constexpr u64 kReviveButtonsPlace = 0x5540048;
constexpr u64 kReviveButtonsField = 0x52;
constexpr u64 kReviveTypeField = 0x78;
constexpr u64 kReviveStateField = 0x1E3;
constexpr u64 kReviveSessionWord = 0x124;
constexpr u64 kReviveMatchingBytes = 296;
constexpr u64 kRevivePlayerBytes = 124;
constexpr u64 kLeaveRecordSize = 142;
constexpr u64 kLeaveLoadWait = 0x8D;
constexpr s32 kLeaveStayFlag = 4047;

std::atomic<bool> invader_death_noted{false};

/// The routine's address when the image holds its prologue and this thread
/// runs with the game's TLS; 0 otherwise.
u64 ReviveRoutineAt(u64 offset) {
    return runtime_thread_has_guest_tls() == 0 ? 0 : RoutineWithFramePrologue(image_base, offset);
}

template <typename Routine>
Routine ReviveRoutine(u64 offset) {
    const u64 at = ReviveRoutineAt(offset);
    return at == 0 ? nullptr : reinterpret_cast<Routine>(at);
}

/// The game's flag-write routine, called as every co-op part calls it: inside the image.
GhostDeathCalls::SetFlag ReviveFlagWrite() {
    if (image_base == 0 || kFlagWriteRoutine >= MemoryPatcher::g_eboot_image_size) {
        return nullptr;
    }
    return reinterpret_cast<GhostDeathCalls::SetFlag>(image_base + kFlagWriteRoutine);
}

// ---- Own steps ----

/// Step 3: the u32 at (object at image + 0x553B108) + 0x10, then + 0x8, to 0.
void QM_GAME_CALL ClearReviveObjectWord() {
    const u64 object = ReadPointer(image_base + kReviveWordObject);
    const u64 inner = object == 0 ? 0 : ReadPointer(object + 0x10);
    if (inner == 0 || inner + 0x8 < kPointerFloor || !HasMemoryAccess(inner + 0x8, 4, MemoryProt::Write)) {
        return;
    }
    WriteGame<u32>(inner + 0x8, 0);
}

/// Step 5: the restock a death asks for.
void QM_GAME_CALL RestockAfterDeath() {
    if (party_trip_seams.restock_from_storage != nullptr) {
        party_trip_seams.restock_from_storage("a death");
    }
}

/// Step 6: the game's blood mark with the global state's byte + 0x1592 set
/// around it and then put back.
void QM_GAME_CALL UpdateGuestBloodMark() {
    const auto routine = ReviveRoutine<u32(QM_GAME_CALL*)()>(kBloodMarkRoutine);
    if (routine == nullptr) {
        return;
    }
    const u64 global = GetGlobalState();
    if (global < kPointerFloor ||
        !HasMemoryAccess(global, kReviveBloodByte + 1, MemoryProt::Read | MemoryProt::Write)) {
        routine();
        return;
    }
    const u8 kept = ReadGame<u8>(global + kReviveBloodByte).value_or(0);
    WriteGame<u8>(global + kReviveBloodByte, 1);
    routine();
    WriteGame<u8>(global + kReviveBloodByte, kept);
}

/// Step 9: the last alive state written back over the dead one.
void QM_GAME_CALL RestoreLocalAliveState() {
    const u64 player = GetLocalPlayer();
    bool alive = false;
    const std::optional<AliveState> current = ReadLocalAliveState(player, alive);
    if (!current || !local_alive_state) {
        LOG_ERROR("Debug", "Quillmoor revive: no alive state to restore");
        return;
    }
    const AliveState saved = *local_alive_state;
    WriteGame<u64>(player + 0x1E0, saved.flags);
    const u64 holder = ReadPointer(player + 0x3B0);
    const u64 action = holder == 0 ? 0 : ReadPointer(holder + 0x08);
    if (action != 0) {
        WriteGame<u32>(action + 0x1B4, saved.action);
        WriteGame<u32>(action + 0x1B8, saved.sub_action);
    }
    LOG_INFO("Debug", "Quillmoor revive restored alive state flags {:#x}->{:#x} action {}->{} sub {}->{}",
             current->flags, saved.flags, current->action, saved.action, current->sub_action, saved.sub_action);
}

/// Step 12 of a party member: the respawn point.
void QM_GAME_CALL WarpGuestToLastLamp() {
    MoveToRespawnPoint(false);
}

/// Step 12 of an invader, who goes home by the game's own way.
void QM_GAME_CALL StayWhereTheInvaderLies() {}

/// The invader's revive; false when a step it needs is missing.
bool ReviveInvader() {
    const bool revived = ReviveDeadPartyHost(MakeReviveCalls(&StayWhereTheInvaderLies));
    invader_death_noted.exchange(true);
    LOG_INFO("Debug", "Co-op invasion: the invader died in the target's world; revived to go home");
    return revived;
}

} // namespace

GhostDeathCalls MakeReviveCalls(GhostDeathCalls::Step last) {
    GhostDeathCalls calls;
    calls.step0 = ReviveRoutine<GhostDeathCalls::Check>(kReviveAllowedRoutine);
    calls.set_flag = ReviveFlagWrite();
    calls.steps[0] = &ClearReviveObjectWord;
    calls.steps[1] = ReviveRoutine<GhostDeathCalls::Step>(kReviveStepFour);
    calls.steps[2] = &RestockAfterDeath;
    calls.steps[3] = ReviveRoutineAt(kBloodMarkRoutine) != 0 ? &UpdateGuestBloodMark : nullptr;
    calls.steps[4] = ReviveRoutine<GhostDeathCalls::Step>(kReviveStepSeven);
    calls.steps[5] = ReviveRoutine<GhostDeathCalls::Step>(kReviveStepEight);
    calls.steps[6] = &RestoreLocalAliveState;
    calls.step9 = ReviveRoutine<GhostDeathCalls::SetFlag>(kReviveStepTen);
    calls.step10 = ReviveRoutine<GhostDeathCalls::FlagOf>(kReviveStepEleven);
    calls.step11 = last;
    return calls;
}

void ReviveGuestAfterGhostDeath() {
    if (Invading()) {
        ReviveInvader();
        return;
    }
    const bool revived = ReviveDeadPartyGuest(MakeReviveCalls(&WarpGuestToLastLamp));
    const u64 player = GetLocalPlayer();
    const s32 type = player == 0 ? -1 : ReadGame<s32>(player + kReviveTypeField).value_or(0);
    const u32 state = player == 0 ? 255 : ReadGame<u8>(player + kReviveStateField).value_or(0);
    LOG_INFO("Debug", "Quillmoor party guest died; revived in place={} type={} flags1e3={:#x}", revived, type,
             state);
}

void ReviveInvaderInPlace() {
    ReviveInvader();
}

bool TakeInvaderDeath() {
    return invader_death_noted.exchange(false);
}

bool OverrideHostDeathRespawn(u64, const GuestRegisterSnapshot*) {
    // A revive that cannot run leaves the game's respawn in place: skipping
    // it then would leave the player dead where it lies.
    if (Invading()) {
        return ReviveInvader();
    }
    const u64 matching = GetMatchingState();
    s32 state = -1;
    if (matching >= kPointerFloor && HasMemoryAccess(matching, kReviveMatchingBytes, MemoryProt::Read)) {
        state = ReadGame<s32>(matching + kReviveSessionWord).value_or(0);
    }
    if (!ShouldReviveHostInPlace(state)) {
        return false;
    }
    if (!ReviveDeadPartyHost(MakeReviveCalls(&WarpGuestToLastLamp))) {
        LOG_WARNING("Debug", "Quillmoor live player died in a party session (state {}); the revive's routines are "
                             "not the game's, so the game respawns it",
                    state);
        return false;
    }
    LOG_INFO("Debug", "Quillmoor live player died in a party session (state {}); revived without a world reload",
             state);
    return true;
}

bool StayWhenTheHostLeaves(u64, const GuestRegisterSnapshot* snapshot) {
    const u64 player = GetLocalPlayer();
    if (player == 0 || !party_controller.has_value() || !HasMemoryAccess(player, kRevivePlayerBytes, MemoryProt::Read)) {
        return false;
    }
    const s32 type = ReadGame<s32>(player + kReviveTypeField).value_or(0);
    const u64 others = OtherSessionMembers().size();
    if (!SkipsLeaveLimit(type, others)) {
        LOG_INFO("Debug", "Quillmoor party guest lost its host and the session; going home");
        return false;
    }
    if (snapshot != nullptr && type != 1) {
        LogGameCallChainAt("leave limit", snapshot->rsp);
    }
    SetEventFlag(kLeaveStayFlag, false);
    const u64 record = snapshot == nullptr ? 0 : snapshot->rsi;
    s32 load_wait = -1;
    if (record >= kPointerFloor &&
        HasMemoryAccess(record, kLeaveRecordSize, MemoryProt::Read | MemoryProt::Write)) {
        load_wait = ReadGame<u8>(record + kLeaveLoadWait).value_or(0);
        if (load_wait == 1) {
            WriteGame<u8>(record + kLeaveLoadWait, 0);
        }
    }
    const u64 buttons_object = image_base == 0 ? 0 : ReadPointer(image_base + kReviveButtonsPlace);
    const s32 buttons = buttons_object == 0 ? -1 : ReadGame<u8>(buttons_object + kReviveButtonsField).value_or(0);
    LOG_INFO("Debug",
             "Quillmoor party member (type {}) lost a member; staying where it is map={:#x} load wait {} (action "
             "buttons {}) cleared",
             type, CurrentPlace().map, load_wait, buttons);
    return true;
}

} // namespace Core::Quillmoor::Coop
