#pragma once

// The local player's inventory in guest memory for the trade tests: the game
// data manager and the player's record (echoes word, key-item and item
// arrays, key split, last index, gesture record), the gaitem table with
// weapon objects whose serialiser and deserialiser work through the stream
// they are handed, the item manager, and fakes of the game's inventory
// routines (find index, remove entry, change count, make gaitem, release
// handle, give items, add echoes) behind stubs that keep each routine's
// function entry. The fakes change the inventory as the game would and
// record their calls. One at a time per process.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "coop_game/game_fixture.h"

namespace CoopGame {

/// The game's item-get list as the give-items fake received it.
struct ItemGetCall {
    std::uint32_t count = 0;
    std::array<std::array<std::uint32_t, 4>, 6> entries{};
    bool silent = false;
};

/// One inventory entry as it lies in memory.
struct InventoryEntry {
    std::uint32_t index = 0;
    std::uint32_t handle = 0;
    std::uint32_t id = 0;
    std::uint32_t count = 0;
};

class FakeInventory {
public:
    /// key_split: the inventory indices that are key-item entries.
    FakeInventory(MappedGame& game, SyntheticWorld& world, std::uint32_t key_split = 8);
    ~FakeInventory();
    FakeInventory(const FakeInventory&) = delete;
    FakeInventory& operator=(const FakeInventory&) = delete;

    std::uint64_t data() const { return data_; }
    void SetEchoes(std::int32_t echoes);
    std::int32_t Echoes() const;

    /// Goods (its number) in the next free key-item or item entry; the index.
    std::uint32_t AddKeyGoods(std::uint32_t goods, std::uint32_t count);
    std::uint32_t AddGoods(std::uint32_t goods, std::uint32_t count);
    /// A weapon entry with a gaitem of its own holding these serialised bytes.
    std::uint32_t AddWeapon(std::uint32_t id, const std::string& bytes);
    /// An equipment entry without a gaitem (handle as given).
    std::uint32_t AddPlainEquipment(std::uint32_t id, std::uint32_t handle);
    /// The serialised bytes of a weapon entry's gaitem.
    std::string WeaponBytes(std::uint32_t index) const;

    std::vector<InventoryEntry> Entries() const;
    /// The count of the goods over all entries (0 when none).
    std::uint32_t GoodsCount(std::uint32_t goods) const;
    std::uint32_t EquipmentCount(std::uint32_t id) const;

    /// The game hands the player another key-item array, empty; the one it had.
    std::uint64_t NewKeyList();
    /// The game puts a key-item array back in place.
    void SetKeyList(std::uint64_t keys);

    /// The character's name as the game keeps it: the record behind the
    /// player record's +0x5D0 holder, its game string at +0x18 (up to 7 units
    /// inline, longer ones in a buffer of their own).
    void SetCharacterName(const std::u16string& name);

    /// Gesture slot k's word.
    void SetGestureWord(int slot, std::uint32_t word);
    std::uint32_t GestureWord(int slot) const;

    /// The game's serialiser of weapons asks for something other than bytes.
    bool serialiser_fails = false;

    // What the fakes were called with.
    std::vector<std::uint32_t> removed;
    std::vector<std::pair<std::uint32_t, std::int32_t>> changes; ///< index, delta
    std::vector<std::uint32_t> made;
    std::vector<std::uint32_t> released;
    std::vector<ItemGetCall> gives;
    std::vector<std::uint32_t> echoes_added;

    static FakeInventory* current;

private:
    std::uint64_t EntryAddress(std::uint32_t index) const;
    std::uint32_t Place(std::uint32_t first, std::uint32_t handle, std::uint32_t id, std::uint32_t count);
    std::uint32_t NewGaitem(const std::string& bytes);

    static std::int32_t FindRoutine(std::uint64_t lookup, const std::uint32_t* id);
    static void RemoveRoutine(std::uint64_t inventory, std::uint32_t index, std::uint32_t one);
    static std::int32_t ChangeRoutine(std::uint64_t inventory, std::int32_t index, std::int32_t delta, std::uint32_t,
                                      std::uint32_t, std::uint32_t);
    static void MakeRoutine(std::uint32_t* handle, std::uint64_t table, const std::uint32_t* id);
    static void ReleaseRoutine(const std::uint32_t* handle);
    static void GiveRoutine(std::uint64_t manager, const void* list);
    static void EchoesRoutine(std::uint64_t character, std::uint32_t amount, std::uint32_t, std::uint32_t);
    static void Serialise(std::uint64_t object, void* stream);
    static void Deserialise(std::uint64_t object, void* stream);

    MappedGame& game_;
    SyntheticWorld& world_;
    std::uint32_t split_ = 0;
    std::uint64_t data_ = 0;
    std::uint64_t keys_ = 0;
    std::uint64_t items_ = 0;
    std::uint64_t gestures_ = 0;
    std::uint64_t table_ = 0;
    std::uint32_t next_slot_ = 0;
    std::map<std::uint64_t, std::string> gaitem_bytes_;
};

} // namespace CoopGame
