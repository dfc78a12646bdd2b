/*
 * Finds this player's game-data record through the game-data manager and reads the character name
 * from it by following two more pointers. Nothing is cached, so each call walks the chain again
 * and a missing link ends it with 0 or an empty name.
 */
#include "emulator/core/session/quillmoor_own_data.h"

#include <array>
#include <vector>

#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "model/rules/party_panel.h"

namespace Core::Quillmoor::Coop {

namespace {

constexpr u64 kNameHolderField = 0x5D0;
constexpr u64 kNameRecordBytes = 0xF0;
constexpr u64 kNameKindField = 0xC;
constexpr u64 kNameWhenKindOne = 0xC8;
constexpr u64 kNameOtherwise = 0x18;

// All or nothing: a low address, a zero count or a failed read gives an empty vector.
std::vector<char16_t> ReadUnits(u64 address, u64 count) {
    std::vector<char16_t> units(count);
    if (address < kPointerFloor || count == 0 || !ReadGameBytes(address, units.data(), count * sizeof(char16_t))) {
        return {};
    }
    return units;
}

} // namespace

u64 OwnGameData() {
    if (image_base == 0) {
        return 0;
    }
    const u64 manager = ReadPointer(image_base + kGameDataManagerPlace);
    return manager == 0 ? 0 : ReadPointer(manager + 0x8);
}

std::string OwnCharacterName() {
    const u64 data = OwnGameData();
    const u64 holder = data == 0 ? 0 : ReadPointer(data + kNameHolderField);
    const u64 record = holder == 0 ? 0 : ReadPointer(holder);
    if (record == 0 || !HasMemoryAccess(record, kNameRecordBytes, MemoryProt::Read)) {
        return {};
    }
    // The kind selects where the string's 40 bytes start. For kind 1 they end at 0xC8 + 40 = 0xF0,
    // exactly the length checked above.
    const u64 string = record + (ReadValue<unsigned int>(record, kNameKindField) == 1 ? kNameWhenKindOne : kNameOtherwise);
    std::array<u8, 40> bytes{};
    if (!ReadGameBytes(string, bytes.data(), bytes.size())) {
        return {};
    }
    return GameStringUtf8(bytes, &ReadUnits);
}

} // namespace Core::Quillmoor::Coop
