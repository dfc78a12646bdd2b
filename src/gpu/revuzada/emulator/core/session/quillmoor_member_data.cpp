/*
 * Reduces game-data records to 64-bit fingerprints, so a change of stats or face shows as a
 * changed number without a copy of the record being kept. ResendOwnDataOnChange feeds this
 * player's fingerprint to a watch and, when the watch reports a change, calls the game's own
 * routine for sending it. LogMemberDataChanges compares each member slot with the fingerprint of
 * the tick before. Both keep their state in plain globals without a lock, so they belong on one
 * thread, the game's.
 */
#include "emulator/core/session/quillmoor_member_data.h"

#include <array>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "model/rules/coop_types.h"
#include "model/rules/join_tasks.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

namespace {

// Covers the last hashed range: the face ends at 0x4AC + 240 = 0x59C, below 0x5A0.
constexpr u64 kFingerprintReadable = 0x5A0;
constexpr u64 kFirstStatField = 0x40;
constexpr u64 kFaceField = 0x4AC;
constexpr u64 kFaceBytes = 240;

// Carries the hash on through the reference, so successive calls hash their ranges as one stream
// in call order. A byte that cannot be read counts as 0.
void HashBytes(u64& hash, u64 address, u64 count) {
    for (u64 i = 0; i < count; ++i) {
        const u8 byte = ReadGame<u8>(address + i).value_or(0);
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
}

// Follows image, manager and array pointers and steps by the record size: slot 2 lies at array +
// 0xD40. Gives 0 when a pointer is missing; the slot is not range-checked here, so callers keep it
// below kMemberDataSlots.
u64 MemberRecord(int slot) {
    if (image_base == 0) {
        return 0;
    }
    const u64 manager = ReadPointer(image_base + kGameDataManagerPlace);
    const u64 array = manager == 0 ? 0 : ReadPointer(manager + kMemberGameDataField);
    return array == 0 ? 0 : array + kMemberGameDataBytes * static_cast<u64>(slot);
}

/// The game's session manager: its link word, and its state, 4 once joined.
constexpr u64 kSessionManagerPlace = 0x553D6D0;
constexpr u64 kSessionManagerBytes = 0x88;
constexpr u64 kSessionLinkField = 0x10;
constexpr u64 kSessionStateField = 0x84;
constexpr s32 kSessionJoined = 4;
/// The global state's loading byte.
constexpr u64 kGlobalStateBytes = 9;
constexpr u64 kGlobalLoadingField = 0x8;
/// The game's routine that sends this player's data to the session again.
constexpr u64 kResendOwnDataRoutine = 0x1781AC0;

using ResendRoutine = void(QM_GAME_CALL*)();

// By slot, the reading of the last tick; empty when that tick had none.
std::array<std::optional<u64>, kMemberDataSlots> seen_fingerprints;
OwnDataWatch own_data_watch;
bool resend_refusal_said = false;

/// The game's session takes this player's data now: joined, linked, and the
/// game not loading.
bool SessionTakesOwnData() {
    if (image_base == 0) {
        return false;
    }
    const u64 manager = ReadPointer(image_base + kSessionManagerPlace);
    if (manager == 0 || !HasMemoryAccess(manager, kSessionManagerBytes, MemoryProt::Read) ||
        ReadGame<s32>(manager + kSessionStateField).value_or(0) != kSessionJoined ||
        ReadGame<u64>(manager + kSessionLinkField).value_or(0) == 0) {
        return false;
    }
    const u64 global = GetGlobalState();
    return global >= kPointerFloor && HasMemoryAccess(global, kGlobalStateBytes, MemoryProt::Read) &&
           ReadGame<u8>(global + kGlobalLoadingField).value_or(0) == 0;
}

} // namespace

std::optional<u64> MemberDataFingerprint(u64 record) {
    if (record < kPointerFloor || !HasMemoryAccess(record, kFingerprintReadable, MemoryProt::Read)) {
        return std::nullopt;
    }
    u64 hash = 0xCBF29CE484222325ull;
    // Four bytes are taken every eight: k = 0 reads +0x40 and k = 10 reads +0x90, the character
    // level's field.
    for (u64 k = 0; k <= 10; ++k) {
        HashBytes(hash, record + kFirstStatField + 8 * k, 4);
    }
    HashBytes(hash, record + 0xD4, 4);
    HashBytes(hash, record + 0xE0, 8);
    HashBytes(hash, record + kFaceField, kFaceBytes);
    return hash;
}

std::optional<u64> OwnDataFingerprint() {
    const u64 record = OwnGameData();
    return record == 0 ? std::nullopt : MemberDataFingerprint(record);
}

void ResendOwnDataOnChange(bool in_session) {
    const std::optional<u64> fingerprint =
        in_session && SessionTakesOwnData() ? OwnDataFingerprint() : std::nullopt;
    // The watch is fed on every call, with an empty reading outside a session or while the game
    // loads.
    if (!own_data_watch.Observe(fingerprint, SteadyMilliseconds())) {
        return;
    }
    if (!GameRoutineIntact(kResendOwnDataRoutine)) {
        // Nothing here clears the flag, so a refusal is logged once however often the stats
        // change.
        if (!resend_refusal_said) {
            resend_refusal_said = true;
            LOG_WARNING("Debug",
                        "Quillmoor party: the player's stats or face changed, but the game's routine at {:#x} that "
                        "sends its data to the session again is not the expected one; not called, so the session "
                        "keeps this player's earlier level, stats and face",
                        kResendOwnDataRoutine);
        }
        return;
    }
    // The game's routine is entered only on a thread that has the guest's thread-local storage.
    if (runtime_thread_has_guest_tls() == 0) {
        return;
    }
    reinterpret_cast<ResendRoutine>(image_base + kResendOwnDataRoutine)();
    LOG_INFO("Debug", "Quillmoor party: the player's stats or face changed; sent its data to the session again");
}

void LogMemberDataChanges(bool in_session) {
    for (int slot = 0; slot < kMemberDataSlots; ++slot) {
        const u64 record = in_session ? MemberRecord(slot) : 0;
        const std::optional<u64> fingerprint = record == 0 ? std::nullopt : MemberDataFingerprint(record);
        std::optional<u64>& seen = seen_fingerprints[static_cast<std::size_t>(slot)];
        // Both readings must exist. The sequence A, B logs one change, while A, none, B logs
        // nothing, because the empty reading overwrites the old one below.
        if (fingerprint && seen && *fingerprint != *seen) {
            LOG_INFO("Debug", "Quillmoor party: member slot {} stats or face changed (first {})", slot,
                     ReadValue<unsigned int>(record, kFirstStatField));
        }
        seen = fingerprint;
    }
}

} // namespace Core::Quillmoor::Coop
