/*
 * Lays out a player record, item arrays and a gaitem table in guest memory, publishes their
 * addresses through the image's globals and plants stubs that lead to the static fakes. The fakes
 * have no object argument, so they reach the instance through `current`. An entry is a 16-byte row
 * of handle, id and count, and a zero handle marks it free: Place fills such rows and Entries
 * walks them up to the last index. Weapon bytes stay in a host map keyed by the gaitem's guest
 * address, and Serialise and Deserialise move them through the caller's stream.
 */
#include "coop_game/fake_inventory.h"

#include <cstring>
#include <stdexcept>

#include "emulator/core/party/quillmoor_trade.h"
#include "model/party/character_items.h"

namespace CoopGame {

namespace {
namespace fake_inventory {

namespace Coop = Core::Quillmoor::Coop;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr u64 kGameDataManagerPlace = 0x553B130;
// EntryAddress indexes the key array up to the split, so key_split must not exceed this count.
constexpr u32 kKeyEntries = 64;
constexpr u32 kItemEntries = 256;
constexpr u32 kGaitemSlots = 64;
constexpr u64 kGaitemObjectBytes = 0x40;

using StreamCall = u64 (*)(void* stream, void* bytes, u64 size);

// The call goes through the stream's own function table, so the bytes end up wherever the stream
// handed in by the caller puts them.
StreamCall BytesEntry(void* stream) {
    const auto* object = static_cast<const Coop::GaitemStream*>(stream);
    return reinterpret_cast<StreamCall>(const_cast<void*>(object->vtable[4]));
}

StreamCall OtherEntry(void* stream) {
    const auto* object = static_cast<const Coop::GaitemStream*>(stream);
    return reinterpret_cast<StreamCall>(const_cast<void*>(object->vtable[1]));
}

// Bit 23 must be set and the low 24 bits must not all be ones: 0x80800003 passes, while 0xB0000064
// and 0xFFFFFFFF do not.
bool IsGaitem(u32 handle) {
    return (handle & 0x800000) != 0 && (handle & 0xFFFFFF) != 0xFFFFFF;
}

} // namespace fake_inventory
} // namespace

namespace Coop = Core::Quillmoor::Coop;
using fake_inventory::BytesEntry;
using fake_inventory::IsGaitem;
using fake_inventory::kGaitemObjectBytes;
using fake_inventory::kGaitemSlots;
using fake_inventory::kGameDataManagerPlace;
using fake_inventory::kItemEntries;
using fake_inventory::kKeyEntries;
using fake_inventory::OtherEntry;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

FakeInventory* FakeInventory::current = nullptr;

FakeInventory::FakeInventory(MappedGame& game, SyntheticWorld& world, u32 key_split)
    : game_(game), world_(world), split_(key_split) {
    // Thrown before `current` is touched. The destructor does not run for an object whose
    // constructor threw, so the first instance stays registered.
    if (current != nullptr) {
        throw std::logic_error("one fake inventory at a time");
    }
    current = this;
    const u64 manager = world.Allocate(0x20);
    data_ = world.Allocate(0x600);
    // Readers go from the global to the manager and from its +0x8 to the player record, so both
    // links have to be in place.
    world.Put(manager + 0x8, data_);
    SetGlobal(game, kGameDataManagerPlace, manager);
    keys_ = world.Allocate(16 * kKeyEntries);
    items_ = world.Allocate(16 * kItemEntries);
    // The split is kept twice: guest readers see this word, while the fakes use split_.
    world.Put<u32>(data_ + Coop::kKeySplitField, split_);
    world.Put(data_ + Coop::kKeyArrayField, keys_);
    world.Put(data_ + Coop::kItemArrayField, items_);
    // -1 stands for an empty inventory: the loop in Entries runs from 0 to this index and so makes
    // no pass.
    world.Put<std::int32_t>(data_ + Coop::kLastIndexField, -1);
    gestures_ = world.Allocate(0x100);
    world.Put(data_ + Coop::kGestureRecordField, gestures_);

    // Eight bytes of head, then one object pointer per slot, so slot 3 lies at +32.
    table_ = world.Allocate(8 + 8 * kGaitemSlots);
    SetGlobal(game, Coop::kGaitemTablePlace, table_);
    SetGlobal(game, Coop::kItemManagerPlace, MakeGameObject(game, world, Coop::kItemManagerVtable));
    // Each listed gaitem class gets the same pair of functions, whichever class table an object
    // points to.
    for (const u64 vtable : Coop::GaitemVtables) {
        SetGlobal(game, vtable + 0x40, reinterpret_cast<u64>(&Serialise));
        SetGlobal(game, vtable + 0x48, reinterpret_cast<u64>(&Deserialise));
    }
    // The local character's class table holds the add-echoes routine.
    const u64 local_vtable = world.Get<u64>(world.local());
    // The slot takes the address inside the image, not that of the fake, so a call through the
    // class table still passes the stub at the routine.
    const u64 echoes_routine = game.base() + Coop::kAddEchoesRoutine;
    std::memcpy(reinterpret_cast<void*>(local_vtable + Coop::kAddEchoesSlot), &echoes_routine, 8);

    // A stub runs the entry bytes, then the undo bytes, then jumps. The undo has to restore the
    // stack and registers, or the fake would find the wrong return address.
    WriteRoutineStub(game, Coop::kInventoryFindRoutine, reinterpret_cast<const void*>(&FindRoutine), kFunctionEntry,
                     kFunctionEntryUndo);
    WriteRoutineStub(game, Coop::kInventoryRemoveRoutine, reinterpret_cast<const void*>(&RemoveRoutine),
                     kFunctionEntry, kFunctionEntryUndo);
    WriteRoutineStub(game, Coop::kInventoryChangeCountRoutine, reinterpret_cast<const void*>(&ChangeRoutine),
                     kFunctionEntry, kFunctionEntryUndo);
    WriteRoutineStub(game, Coop::kMakeGaitemRoutine, reinterpret_cast<const void*>(&MakeRoutine), kFunctionEntry,
                     kFunctionEntryUndo);
    WriteRoutineStub(game, Coop::kReleaseHandleRoutine, reinterpret_cast<const void*>(&ReleaseRoutine),
                     kFunctionEntry, kFunctionEntryUndo);
    WriteRoutineStub(game, Coop::kGiveItemsRoutine, reinterpret_cast<const void*>(&GiveRoutine), kFunctionEntry,
                     kFunctionEntryUndo);
    // The add-echoes routine keeps the game's own entry, which the site table knows.
    static constexpr std::uint8_t kEchoesEntry[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x56, 0x53, 0x48, 0x83, 0xEC, 0x10};
    // Belongs to the entry above; a change to one needs the matching change to the other.
    static constexpr std::uint8_t kEchoesUndo[] = {0x48, 0x83, 0xC4, 0x10, 0x5B, 0x41, 0x5E, 0x5D};
    WriteRoutineStub(game, Coop::kAddEchoesRoutine, reinterpret_cast<const void*>(&EchoesRoutine), kEchoesEntry,
                     kEchoesUndo);
}

// The globals and stubs stay in the image and the fakes use `current` unchecked, so no stubbed
// routine may be called after this.
FakeInventory::~FakeInventory() {
    current = nullptr;
}

void FakeInventory::SetEchoes(std::int32_t echoes) {
    world_.Put(data_ + Coop::kEchoesField, echoes);
}

void FakeInventory::SetCharacterName(const std::u16string& name) {
    constexpr u64 kNameHolderField = 0x5D0;
    constexpr u64 kNameRecordBytes = 0xF0;
    constexpr u64 kNameString = 0x18;
    constexpr u64 kInlineUnits = 7;
    const u64 record = world_.Allocate(kNameRecordBytes);
    const u64 holder = world_.Allocate(0x10);
    world_.Put(holder, record);
    world_.Put(data_ + kNameHolderField, holder);
    const u64 string = record + kNameString;
    u64 units = string + 8;
    u64 capacity = kInlineUnits;
    // Seven units and their NUL take 16 bytes, from +8 right up to the length at +24. An eighth
    // unit would run into it, so a longer name gets a buffer and +8 holds its address. A capacity
    // above 7 therefore goes only with a buffer.
    if (name.size() > kInlineUnits) {
        units = world_.Allocate(2 * (name.size() + 1));
        world_.Put(string + 8, units);
        capacity = name.size();
    }
    // Runs one step past the last unit to write the NUL.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        world_.Put<std::uint16_t>(units + 2 * i, i < name.size() ? static_cast<std::uint16_t>(name[i]) : 0);
    }
    world_.Put<u64>(string + 24, name.size());
    world_.Put<u64>(string + 32, capacity);
}

std::int32_t FakeInventory::Echoes() const {
    return world_.Get<std::int32_t>(data_ + Coop::kEchoesField);
}

// The old array is left as it was, so passing the returned address to SetKeyList brings its
// entries back. The last index does not change with the swap.
u64 FakeInventory::NewKeyList() {
    const u64 old = keys_;
    SetKeyList(world_.Allocate(16 * kKeyEntries));
    return old;
}

void FakeInventory::SetKeyList(u64 keys) {
    keys_ = keys;
    world_.Put(data_ + Coop::kKeyArrayField, keys_);
}

// With a split of 8, index 3 is at keys_ + 48 and index 10 at items_ + 32.
u64 FakeInventory::EntryAddress(u32 index) const {
    return index < split_ ? keys_ + 16 * u64{index} : items_ + 16 * u64{index - split_};
}

// The search stays within the array that holds `first`: with a split of 8, 0 covers indices 0 to 7
// and 8 covers 8 to 263. It never merges with an entry of the same id.
u32 FakeInventory::Place(u32 first, u32 handle, u32 id, u32 count) {
    const u32 end = first < split_ ? split_ : split_ + kItemEntries;
    for (u32 index = first; index < end; ++index) {
        const u64 at = EntryAddress(index);
        if (world_.Get<u32>(at) != 0) {
            continue;
        }
        world_.Put(at, handle);
        world_.Put(at + 4, id);
        world_.Put(at + 8, count);
        const std::int32_t last = world_.Get<std::int32_t>(data_ + Coop::kLastIndexField);
        // The last index only grows. Removing an entry leaves a hole below it, which Entries
        // skips.
        if (static_cast<std::int32_t>(index) > last) {
            world_.Put<std::int32_t>(data_ + Coop::kLastIndexField, static_cast<std::int32_t>(index));
        }
        return index;
    }
    throw std::runtime_error("the fake inventory is full");
}

// Goods 100 becomes handle 0xB0000064 and id 0x40000064, so the number must leave the top bits
// clear.
u32 FakeInventory::AddKeyGoods(u32 goods, u32 count) {
    return Place(0, 0xB0000000 | goods, 0x40000000 | goods, count);
}

u32 FakeInventory::AddGoods(u32 goods, u32 count) {
    return Place(split_, 0xB0000000 | goods, 0x40000000 | goods, count);
}

// The slot number forms the low bits of the handle, and that is how WeaponBytes finds the object
// again: slot 3 gives 0x80800003. Slots are not reused after a release, so one instance can make
// 64 gaitems at most.
u32 FakeInventory::NewGaitem(const std::string& bytes) {
    const u32 slot = next_slot_++;
    if (slot >= kGaitemSlots) {
        throw std::runtime_error("no gaitem slot left");
    }
    const u32 handle = 0x80800000 | slot;
    const u64 object = MakeGameObject(game_, world_, Coop::GaitemVtables[0], kGaitemObjectBytes);
    world_.Put(object + 0x8, handle);
    world_.Put(table_ + 8 + 8 * u64{slot}, object);
    gaitem_bytes_[object] = bytes;
    return handle;
}

u32 FakeInventory::AddWeapon(u32 id, const std::string& bytes) {
    return Place(split_, NewGaitem(bytes), id, 1);
}

// The handle must not be 0, or the row would still count as free.
u32 FakeInventory::AddPlainEquipment(u32 id, u32 handle) {
    return Place(split_, handle, id, 1);
}

// Follows the entry's handle to its table slot, then to the object and its stored bytes. Meant for
// entries with a gaitem, since the low 16 bits are taken as a slot number unchecked.
std::string FakeInventory::WeaponBytes(u32 index) const {
    const u32 handle = world_.Get<u32>(EntryAddress(index));
    const u64 object = world_.Get<u64>(table_ + 8 + 8 * u64{handle & 0xFFFF});
    const auto it = gaitem_bytes_.find(object);
    return it == gaitem_bytes_.end() ? std::string() : it->second;
}

std::vector<InventoryEntry> FakeInventory::Entries() const {
    std::vector<InventoryEntry> entries;
    const std::int32_t last = world_.Get<std::int32_t>(data_ + Coop::kLastIndexField);
    for (std::int32_t i = 0; i <= last; ++i) {
        const u64 at = EntryAddress(static_cast<u32>(i));
        const u32 handle = world_.Get<u32>(at);
        if (handle != 0) {
            entries.push_back({static_cast<u32>(i), handle, world_.Get<u32>(at + 4), world_.Get<u32>(at + 8)});
        }
    }
    return entries;
}

// Sums over key and item entries alike, so goods held in both arrays are counted together.
u32 FakeInventory::GoodsCount(u32 goods) const {
    u32 count = 0;
    for (const InventoryEntry& entry : Entries()) {
        count += entry.id == (0x40000000 | goods) ? entry.count : 0;
    }
    return count;
}

u32 FakeInventory::EquipmentCount(u32 id) const {
    u32 count = 0;
    for (const InventoryEntry& entry : Entries()) {
        count += entry.id == id ? entry.count : 0;
    }
    return count;
}

// Words start at +0x10 of the 0x100-byte record, so slots 0 to 59 fit.
void FakeInventory::SetGestureWord(int slot, u32 word) {
    world_.Put(gestures_ + 0x10 + 4 * static_cast<u64>(slot), word);
}

u32 FakeInventory::GestureWord(int slot) const {
    return world_.Get<u32>(gestures_ + 0x10 + 4 * static_cast<u64>(slot));
}

// ---- The game's routines ----

std::int32_t FakeInventory::FindRoutine(u64 lookup, const u32* id) {
    FakeInventory& self = *current;
    // A wrong lookup address gets the same answer as an item that is not there.
    if (lookup != self.data_ + Coop::kItemLookupField) {
        return -1;
    }
    // The lowest index wins, so a key entry is found before an item entry of the same id.
    for (const InventoryEntry& entry : self.Entries()) {
        if (entry.id == *id) {
            return static_cast<std::int32_t>(entry.index);
        }
    }
    return -1;
}

void FakeInventory::RemoveRoutine(u64 inventory, u32 index, u32) {
    FakeInventory& self = *current;
    // A call for another inventory is not recorded, so `removed` lists only removals that took
    // effect.
    if (inventory != self.data_ + Coop::kInventoryField) {
        return;
    }
    self.removed.push_back(index);
    std::memset(reinterpret_cast<void*>(self.EntryAddress(index)), 0, 16);
}

std::int32_t FakeInventory::ChangeRoutine(u64 inventory, std::int32_t index, std::int32_t delta, u32, u32, u32) {
    FakeInventory& self = *current;
    if (inventory != self.data_ + Coop::kInventoryField || index < 0) {
        return 0;
    }
    self.changes.emplace_back(static_cast<u32>(index), delta);
    const u64 at = self.EntryAddress(static_cast<u32>(index));
    const std::int32_t count = self.world_.Get<std::int32_t>(at + 8) + delta;
    // A count of 5 with a delta of -2 is stored and returned as 3; with -5 the whole row is
    // cleared and becomes free.
    if (count <= 0) {
        std::memset(reinterpret_cast<void*>(at), 0, 16);
        return 0;
    }
    self.world_.Put(at + 8, count);
    return count;
}

void FakeInventory::MakeRoutine(u32* handle, u64 table, const u32* id) {
    FakeInventory& self = *current;
    if (table != self.table_) {
        *handle = 0;
        return;
    }
    *handle = self.NewGaitem({});
    // The new gaitem has no bytes yet; they arrive when Deserialise runs on its object.
    self.made.push_back(*id);
}

// Only records the handle. The object and its bytes remain in the table.
void FakeInventory::ReleaseRoutine(const u32* handle) {
    current->released.push_back(*handle);
}

void FakeInventory::GiveRoutine(u64 manager, const void* list) {
    FakeInventory& self = *current;
    ItemGetCall call;
    std::memcpy(&call.count, list, 4);
    // All six entries are copied whatever the count says, so the list must have 100 readable
    // bytes.
    std::memcpy(call.entries.data(), static_cast<const std::uint8_t*>(list) + 4, 96);
    call.silent = Core::Quillmoor::ItemGetsSilent();
    self.gives.push_back(call);
    for (u32 i = 0; i < call.count && i < 6; ++i) {
        const auto& [first, id, count, end] = call.entries[i];
        // Ids with a top digit of 4 are goods and add to an existing entry behind the split; a key
        // entry of the same id is passed over. Other ids take a new row each time.
        if (id >> 28 == 4) {
            bool added = false;
            for (const InventoryEntry& entry : self.Entries()) {
                if (entry.id == id && entry.index >= self.split_) {
                    self.world_.Put(self.EntryAddress(entry.index) + 8, entry.count + count);
                    added = true;
                    break;
                }
            }
            if (!added) {
                self.Place(self.split_, first, id, count);
            }
        } else {
            self.Place(self.split_, first, id, count);
        }
    }
}

void FakeInventory::EchoesRoutine(u64 character, u32 amount, u32, u32) {
    FakeInventory& self = *current;
    self.echoes_added.push_back(amount);
    self.SetEchoes(self.Echoes() + static_cast<std::int32_t>(amount));
}

void FakeInventory::Serialise(u64 object, void* stream) {
    FakeInventory& self = *current;
    // The failing case calls a different stream entry, with no data, and sends none of the
    // weapon's bytes.
    if (self.serialiser_fails) {
        OtherEntry(stream)(stream, nullptr, 0);
        return;
    }
    std::string bytes = self.gaitem_bytes_[object];
    // In words, as the game's serialiser writes its fields.
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        // The last piece may be shorter: 10 bytes go out as 4, 4 and 2.
        BytesEntry(stream)(stream, bytes.data() + at, std::min<std::size_t>(4, bytes.size() - at));
    }
}

void FakeInventory::Deserialise(u64 object, void* stream) {
    FakeInventory& self = *current;
    // The weapon's layout: three head words, five sockets of a word and a gem
    // handle, nine gem words after a gaitem gem handle.
    std::string bytes;
    // Reads one word, keeps its bytes and returns its value, so the caller can decide from it how
    // much follows.
    auto word = [&] {
        u32 value = 0;
        BytesEntry(stream)(stream, &value, 4);
        bytes.append(reinterpret_cast<const char*>(&value), 4);
        return value;
    };
    for (int i = 0; i < 3; ++i) {
        word();
    }
    for (int socket = 0; socket < 5; ++socket) {
        word();
        // The call in the condition consumes the gem handle. Without gaitem gems the weapon takes
        // 13 words, or 52 bytes; each such gem adds 36, so one makes 88.
        if (IsGaitem(word())) {
            for (int i = 0; i < 9; ++i) {
                word();
            }
        }
    }
    self.gaitem_bytes_[object] = bytes;
}

} // namespace CoopGame
