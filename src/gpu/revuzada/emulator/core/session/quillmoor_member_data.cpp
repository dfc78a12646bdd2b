#include "emulator/core/session/quillmoor_member_data.h"

#include <array>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/session/quillmoor_own_data.h"

namespace Core::Quillmoor::Coop {

namespace {

constexpr u64 kFingerprintReadable = 0x5A0;
constexpr u64 kFirstStatField = 0x40;
constexpr u64 kFaceField = 0x4AC;
constexpr u64 kFaceBytes = 240;

void HashBytes(u64& hash, u64 address, u64 count) {
    for (u64 i = 0; i < count; ++i) {
        const u8 byte = ReadGame<u8>(address + i).value_or(0);
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
}

u64 MemberRecord(int slot) {
    if (image_base == 0) {
        return 0;
    }
    const u64 manager = ReadPointer(image_base + kGameDataManagerPlace);
    const u64 array = manager == 0 ? 0 : ReadPointer(manager + kMemberGameDataField);
    return array == 0 ? 0 : array + kMemberGameDataBytes * static_cast<u64>(slot);
}

std::array<std::optional<u64>, kMemberDataSlots> seen_fingerprints;

} // namespace

std::optional<u64> MemberDataFingerprint(u64 record) {
    if (record < kPointerFloor || !HasMemoryAccess(record, kFingerprintReadable, MemoryProt::Read)) {
        return std::nullopt;
    }
    u64 hash = 0xCBF29CE484222325ull;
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

void LogMemberDataChanges(bool in_session) {
    for (int slot = 0; slot < kMemberDataSlots; ++slot) {
        const u64 record = in_session ? MemberRecord(slot) : 0;
        const std::optional<u64> fingerprint = record == 0 ? std::nullopt : MemberDataFingerprint(record);
        std::optional<u64>& seen = seen_fingerprints[static_cast<std::size_t>(slot)];
        if (fingerprint && seen && *fingerprint != *seen) {
            LOG_INFO("Debug", "Quillmoor party: member slot {} stats or face changed (first {})", slot,
                     ReadValue<unsigned int>(record, kFirstStatField));
        }
        seen = fingerprint;
    }
}

} // namespace Core::Quillmoor::Coop
