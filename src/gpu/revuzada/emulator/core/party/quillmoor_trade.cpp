/*
 * Carries out trades between the player's inventory in game memory and the server world's
 * messages. What the player gives leaves the inventory before the offer or answer is queued, and
 * is put back if the queue has no room. Incoming messages wait in trade_inbox until TickTrades
 * feeds them to trade_client, then adds the granted items once trade_mutex is released. Game
 * routines are reached by offset from image_base or through an item's vtable, after their bytes or
 * vtables are checked. Taking and adding items both need EnableTrading to have run first.
 */
#include "emulator/core/party/quillmoor_trade.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "model/rules/coop_sites.h"

namespace Core::Quillmoor::Coop {

namespace {

using QuillmoorCoop::TradeItem;
using QuillmoorCoop::TradeItemKind;
using QuillmoorCoop::TradeNotice;

constexpr u32 kGoodsCategory = 4;
// Puts category 4 in the top four bits: goods 900 (0x384) has the inventory id 0x40000384.
constexpr u32 kGoodsIdBits = 0x40000000;
// Forms the handle of a goods entry handed to the give routine: goods 900 becomes 0xB0000384.
constexpr u32 kGoodsGetBits = 0xB0000000;
constexpr u32 kFixedHandleBits = 0xA0000000;
constexpr u32 kGemHandle = 0xC0800000;
// Bounds the inventory walk when the last index read from the game is garbage.
constexpr u64 kInventoryWalkMost = 4096;
constexpr u64 kEntryBytes = 16;
constexpr u64 kGestureSlots = 30;
constexpr u64 kGestureSlotsAt = 0x10;

// The master switch, off until EnableTrading. It is atomic because it is read without trade_mutex.
std::atomic<bool> trade_sites{false};
// Zero means that RemoveBellItems has not finished a check yet, so the first one is not delayed.
s64 checked_ms = 0; // game thread

// Guards trade_client, trade_inbox, both notice containers and trades_granted. It is not held
// while items are taken from or added to the inventory.
std::mutex trade_mutex;
QuillmoorCoop::TradeClient trade_client = [] {
    QuillmoorCoop::TradeClient client;
    // Offers are numbered from 1.
    client.next_offer = 1;
    return client;
}();
std::deque<qmcoop::Envelope> trade_inbox;
// Counts by notice kind. The counts only grow, so they include notices that have left
// notices_to_show.
std::map<u32, u64> notices_seen;
std::deque<TradeNotice> notices_to_show;
/// The trades whose grant to this member was applied: a grant sent again
/// under a new grant id (after the service started over) is not applied twice.
std::set<u64> trades_granted;
std::atomic<TradeItemNamer> trade_namer{nullptr};
std::atomic<void (*)()> trade_ui_tick{nullptr};

// ---- Game routines ----

/// The routine still starts with its call row's bytes (a row without known
/// bytes never passes).
bool TradeRoutineIntact(u64 offset) {
    if (image_base == 0) {
        return false;
    }
    for (const CoopSite& row : CoopSites()) {
        if (row.kind != CoopSiteKind::Call || row.offset != offset || row.feature != "trading") {
            continue;
        }
        const std::size_t count = HexBytes(row.original).size();
        if (count == 0) {
            return false;
        }
        std::vector<u8> bytes(count);
        return ReadGameBytes(image_base + offset, bytes.data(), count) && MatchesCoopSite(bytes, row);
    }
    // An offset without a trading row is refused, so a newly used routine also needs its row in
    // CoopSites.
    return false;
}

// Does no checking itself; callers must have had a true answer from TradeRoutineIntact for the
// same offset.
template <typename Routine>
Routine TradeRoutine(u64 offset) {
    return reinterpret_cast<Routine>(image_base + offset);
}

s32 FindIndex(u64 data, u32 goods) {
    // A routine that fails its check looks like goods not found, which callers already handle as a
    // negative index.
    if (!TradeRoutineIntact(kInventoryFindRoutine)) {
        return -1;
    }
    // The routine takes the full id by address, hence the local variable with the category bits
    // added.
    const u32 id = goods | kGoodsIdBits;
    return TradeRoutine<s32 (*)(u64, const u32*)>(kInventoryFindRoutine)(data + kItemLookupField, &id);
}

void RemoveEntry(u64 data, u32 index) {
    // Removes one entry by its inventory index, or does nothing when the routine fails its check.
    if (TradeRoutineIntact(kInventoryRemoveRoutine)) {
        TradeRoutine<void (*)(u64, u32, u32)>(kInventoryRemoveRoutine)(data + kInventoryField, index, 1);
    }
}

std::optional<s32> ChangeCount(u64 data, s32 index, s32 delta) {
    if (!TradeRoutineIntact(kInventoryChangeCountRoutine)) {
        // No value means that the routine was not called and the count is unchanged.
        return std::nullopt;
    }
    return TradeRoutine<s32 (*)(u64, s32, s32, u32, u32, u32)>(kInventoryChangeCountRoutine)(
        data + kInventoryField, index, delta, 1, 1, 0);
}

void ReleaseHandle(u32 handle) {
    // The routine gets the address of this function's own copy, so the caller's variable keeps its
    // value.
    if (handle != 0 && TradeRoutineIntact(kReleaseHandleRoutine)) {
        TradeRoutine<void (*)(u32*)>(kReleaseHandleRoutine)(&handle);
    }
}

// ---- The inventory ----

struct Entry {
    // One occupied inventory slot as read at one moment. The index goes over both arrays, and
    // address and index can go stale once the inventory changes.
    u64 address = 0;
    u32 index = 0;
    u32 handle = 0;
    u32 id = 0;
    u32 count = 0;
};

// The inventory is two arrays under one index: those below split lie in keys, the rest in items.
// With a split of 64, index 70 is item slot 6.
struct Arrays {
    u32 split = 0;
    bool split_known = false;
    u64 keys = 0;
    u64 items = 0;
};

Arrays ArraysOf(u64 data) {
    Arrays arrays;
    const std::optional<u32> split = ReadGame<u32>(data + kKeySplitField);
    arrays.split = split.value_or(0);
    // Tells a split that was read as 0 from one that could not be read.
    arrays.split_known = split.has_value();
    arrays.keys = ReadPointer(data + kKeyArrayField);
    arrays.items = ReadPointer(data + kItemArrayField);
    return arrays;
}

std::optional<Entry> EntryAt(u64 address, u32 index) {
    u32 words[3];
    // A slot whose first word is 0 is empty. Only 12 of the slot's 16 bytes are needed.
    if (!ReadGameBytes(address, words, sizeof(words)) || words[0] == 0) {
        return std::nullopt;
    }
    return Entry{address, index, words[0], words[1], words[2]};
}

std::vector<Entry> InventoryEntries(u64 data) {
    std::vector<Entry> entries;
    const std::optional<s32> last = ReadGame<s32>(data + kLastIndexField);
    // The field holds the last index, not a count, so a negative value means that there is nothing
    // to walk.
    if (!last || *last < 0) {
        return entries;
    }
    const Arrays arrays = ArraysOf(data);
    // The bound is inclusive: a last index of 10 visits 11 slots, while a bad value of 1,000,000
    // stops at 4095.
    const u64 end = std::min<u64>(static_cast<u64>(*last), kInventoryWalkMost - 1);
    for (u64 i = 0; i <= end; ++i) {
        const bool key = i < arrays.split;
        const u64 array = key ? arrays.keys : arrays.items;
        // Skips the slots of an array that is missing; those of the other array are still read.
        if (array < kPointerFloor) {
            continue;
        }
        const u64 address = array + kEntryBytes * (key ? i : i - arrays.split);
        if (std::optional<Entry> entry = EntryAt(address, static_cast<u32>(i))) {
            entries.push_back(*entry);
        }
    }
    return entries;
}

u32 EntryIndex(u64 data, u64 entry) {
    const Arrays arrays = ArraysOf(data);
    // The reverse of the address step in InventoryEntries. With a split of 64, a key array at
    // 0x1000 and an item array at 0x9000, entry 0x1030 is index 3 and entry 0x9020 is 64 + 2 = 66.
    // The address must come from one of the two arrays.
    if (arrays.keys != 0 && entry >= arrays.keys && entry < arrays.keys + kEntryBytes * arrays.split) {
        return static_cast<u32>((entry - arrays.keys) / kEntryBytes);
    }
    return arrays.split + static_cast<u32>((entry - arrays.items) / kEntryBytes);
}

std::vector<Entry> ItemEntries(u64 data, u32 id, u32 handle) {
    std::vector<Entry> entries = InventoryEntries(data);
    // A handle of 0 matches every entry with the id; any other handle narrows the result to that
    // piece.
    std::erase_if(entries, [&](const Entry& e) { return e.id != id || (handle != 0 && e.handle != handle); });
    return entries;
}

std::optional<Entry> GoodsEntry(u64 data, u32 goods) {
    const s32 index = FindIndex(data, goods);
    if (index < 0) {
        return std::nullopt;
    }
    const Arrays arrays = ArraysOf(data);
    const u32 i = static_cast<u32>(index);
    const bool key = i < arrays.split;
    const u64 array = key ? arrays.keys : arrays.items;
    if (array < kPointerFloor) {
        return std::nullopt;
    }
    std::optional<Entry> entry = EntryAt(array + kEntryBytes * (key ? i : i - arrays.split), i);
    // The slot is read again and its id compared, so an index that points at another item is not
    // believed.
    if (!entry || entry->id != (goods | kGoodsIdBits)) {
        return std::nullopt;
    }
    return entry;
}

std::vector<HeldGoods> GoodsOf(bool key_goods) {
    std::vector<HeldGoods> goods;
    const u64 data = OwnGameData();
    if (data == 0) {
        return goods;
    }
    const Arrays arrays = ArraysOf(data);
    for (const Entry& entry : InventoryEntries(data)) {
        // The count is read as signed, so 0xFFFFFFFF is -1 and the entry is skipped. For id
        // 0x40000384 the top digit is 4 and the low 28 bits give goods 900.
        if (entry.id >> 28 != kGoodsCategory || static_cast<s32>(entry.count) <= 0) {
            continue;
        }
        // When the split is unknown, no entry counts as key goods and everything is listed as
        // ordinary goods.
        const bool key = arrays.split_known && EntryIndex(data, entry.address) < arrays.split;
        if (key == key_goods) {
            goods.push_back({static_cast<s32>(entry.id & 0x0FFFFFFF), static_cast<s32>(entry.count)});
        }
    }
    return goods;
}

// ---- Game items ----

u64 StreamOther(GaitemStream* stream) {
    // Fills the stream slots that are not supported. An item that calls one marks the stream as
    // failed, and WriteGaitem and ReadGaitem then report failure.
    stream->failed = true;
    return 0;
}

u64 StreamWrite(GaitemStream* stream, const void* bytes, u64 size) {
    stream->buffer->append(static_cast<const char*>(bytes), size);
    return size;
}

u64 StreamRead(GaitemStream* stream, void* out, u64 size) {
    // The minimum keeps the unsigned subtraction from wrapping if the position lies past the end.
    const u64 left = stream->buffer->size() - std::min<u64>(stream->position, stream->buffer->size());
    if (left < size) {
        // A short read consumes nothing and hands out zeros: with 10 bytes, position 8 and a
        // request for 4, only 2 are left, so the stream fails.
        std::memset(out, 0, size);
        stream->failed = true;
        return 0;
    }
    std::memcpy(out, stream->buffer->data() + stream->position, size);
    stream->position += size;
    return size;
}

// A hand-made vtable that lets the game's serialiser call back into this file. Slot 4 does the
// transfer, and the order of the slots must match what the game calls.
const void* const WriteStreamVtable[8] = {
    reinterpret_cast<const void*>(&StreamOther), reinterpret_cast<const void*>(&StreamOther),
    reinterpret_cast<const void*>(&StreamOther), reinterpret_cast<const void*>(&StreamOther),
    reinterpret_cast<const void*>(&StreamWrite), reinterpret_cast<const void*>(&StreamOther),
    reinterpret_cast<const void*>(&StreamOther), reinterpret_cast<const void*>(&StreamOther),
};
// Uses the same slot 4 for reading, so the table put in the stream decides the direction.
const void* const ReadStreamVtable[8] = {
    reinterpret_cast<const void*>(&StreamOther), reinterpret_cast<const void*>(&StreamOther),
    reinterpret_cast<const void*>(&StreamOther), reinterpret_cast<const void*>(&StreamOther),
    reinterpret_cast<const void*>(&StreamRead),  reinterpret_cast<const void*>(&StreamOther),
    reinterpret_cast<const void*>(&StreamOther), reinterpret_cast<const void*>(&StreamOther),
};

u64 GaitemOf(u32 handle) {
    // The low 16 bits are the slot in the game's item table, with 0xFFFF standing for none.
    if (!IsGaitemHandle(handle) || (handle & 0xFFFF) == 0xFFFF || image_base == 0) {
        return 0;
    }
    const u64 table = ReadPointer(image_base + kGaitemTablePlace);
    // Handle 0x80800005 has slot 5, so its pointer is at table + 0x8 + 0x28.
    const u64 object = table == 0 ? 0 : ReadPointer(table + 0x8 + 8 * u64{handle & 0xFFFF});
    // The object must carry the whole handle, so an old handle whose slot now holds another item
    // is refused. The vtable check comes before any call through the object.
    if (object == 0 || ReadGame<u32>(object + 0x8) != handle || !HasVtable(object, GaitemVtables, "trade item")) {
        return 0;
    }
    return object;
}

using GaitemCall = void (*)(u64 object, GaitemStream* stream);

GaitemCall GaitemSlot(u64 object, u64 slot) {
    // The slot is a byte offset, not an index: 0x40 is the ninth pointer and 0x48 the tenth.
    const u64 vtable = ReadPointer(object);
    const u64 function = vtable == 0 ? 0 : ReadPointer(vtable + slot);
    return function == 0 ? nullptr : reinterpret_cast<GaitemCall>(function);
}

std::optional<std::string> WriteGaitem(u64 object) {
    const GaitemCall serialise = GaitemSlot(object, 0x40);
    if (serialise == nullptr) {
        return std::nullopt;
    }
    std::string buffer;
    GaitemStream stream{WriteStreamVtable, &buffer, 0, false};
    serialise(object, &stream);
    // Bytes from a failed stream are dropped whole, as a partial item could not be read back.
    if (stream.failed) {
        return std::nullopt;
    }
    return buffer;
}

bool ReadGaitem(u64 object, const std::string& bytes) {
    const GaitemCall deserialise = GaitemSlot(object, 0x48);
    if (deserialise == nullptr) {
        return false;
    }
    // A private copy, because the stream holds a pointer to a string that it may change.
    std::string buffer = bytes;
    GaitemStream stream{ReadStreamVtable, &buffer, 0, false};
    deserialise(object, &stream);
    // Success needs each byte to be consumed, which catches data made for an item of another
    // layout. The object may already be altered when this returns false.
    return !stream.failed && stream.position == bytes.size();
}

std::vector<u64> WeaponObjects(u32 weapon_id) {
    std::vector<u64> objects;
    const u64 data = OwnGameData();
    if (data == 0) {
        return objects;
    }
    for (const Entry& entry : ItemEntries(data, weapon_id, 0)) {
        // Entries whose handle leads to no valid item object are left out.
        if (const u64 object = GaitemOf(entry.handle)) {
            objects.push_back(object);
        }
    }
    return objects;
}

// ---- Giving ----

class ItemGets {
public:
    // The span serves the error text in Flush and owns nothing, so the items must outlive this
    // object.
    explicit ItemGets(std::span<const TradeItem> all) : all_(all) {}

    void Add(const ItemGetEntry& entry) {
        // A full list is handed to the game first, so a caller may add more entries than one list
        // holds.
        if (list_.count == list_.entries.size()) {
            Flush();
        }
        list_.entries[list_.count++] = entry;
    }
    void Remember(u32 handle) { handles_.push_back(handle); }

    // Must be called once more after the last Add, since no destructor does it.
    void Flush() {
        if (list_.count != 0) {
            const u64 manager = ReadPointer(image_base + kItemManagerPlace);
            if (manager != 0 && HasVtable(manager, kItemManagerVtable, "trade give") &&
                TradeRoutineIntact(kGiveItemsRoutine)) {
                TradeRoutine<void (*)(u64, ItemGetList*)>(kGiveItemsRoutine)(manager, &list_);
            } else {
                LOG_ERROR("Debug", "Quillmoor trade: no item man to add {}",
                          QuillmoorCoop::TradeItemsText({all_.begin(), all_.end()}));
            }
        }
        // The list is emptied even when it could not be given, so a later Flush does not repeat
        // old entries.
        list_ = ItemGetList{};
        for (const u32 handle : handles_) {
            ReleaseHandle(handle);
        }
        handles_.clear();
    }

private:
    std::span<const TradeItem> all_;
    ItemGetList list_;
    std::vector<u32> handles_;
};

void AddEchoes(u32 count) {
    const u64 character = GetLocalPlayer();
    // The character's virtual slot must hold the expected routine, and that routine must have its
    // known bytes, before it is called.
    if (character == 0 || !HasVirtual(character, kAddEchoesSlot, kAddEchoesRoutine, "trade AddDevor") ||
        !TradeRoutineIntact(kAddEchoesRoutine)) {
        return;
    }
    TradeRoutine<void (*)(u64, u32, u32, u32)>(kAddEchoesRoutine)(character, count, 0, 0);
}

void AddEquipment(ItemGets& gets, const TradeItem& item) {
    const u32 id = item.id;
    // Only ids with top digit 2 get a fixed handle: 0x20000123 becomes 0xA0000123. The others
    // start from 0.
    const u32 fixed = id >> 28 == 2 ? kFixedHandleBits | (id & 0xFFFFFF) : 0;
    // These ids are added without an item object. The rest, such as 0x10000123, need the game to
    // make an object first so that their data can be loaded into it.
    if ((id >= 0x20000000 && id <= 0x7FFFFFFF) || id >= 0x90000000) {
        gets.Add({fixed, id, 1, 0xFFFFFFFF});
        return;
    }
    u32 handle = 0;
    const u64 table = ReadPointer(image_base + kGaitemTablePlace);
    if (table != 0 && TradeRoutineIntact(kMakeGaitemRoutine)) {
        // The routine takes the id by address and writes the new handle through its first
        // argument; the handle stays 0 when it is not called.
        u32 wanted = id;
        TradeRoutine<void (*)(u32*, u64, u32*)>(kMakeGaitemRoutine)(&handle, table, &wanted);
    }
    const u64 object = GaitemOf(handle);
    if (object == 0) {
        LOG_ERROR("Debug", "Quillmoor trade: could not make item {:#x}", id);
        ReleaseHandle(handle);
        return;
    }
    gets.Remember(handle);
    // Data that does not fit is logged, and the item is still handed to the list below.
    if (!item.data.empty() && !ReadGaitem(object, item.data)) {
        LOG_ERROR("Debug", "Quillmoor trade: item {:#x}'s {} bytes did not fit", id, item.data.size());
    }
    gets.Add({handle, id, 1, 0xFFFFFFFF});
}

// ---- The flow's helpers ----

bool TradingReady() {
    return trade_sites.load() && ServerTradesAllowed();
}

void FillNames(std::vector<TradeItem>& items) {
    for (TradeItem& item : items) {
        // A name that the caller already set is kept.
        if (item.name.empty()) {
            item.name = TradeItemName(item);
        }
    }
}

/// Why a granted item is not given; none when it may be.
std::optional<std::string> GrantedItemProblem(const TradeItem& item) {
    // The kind comes from a message and may hold a number outside the enum's values.
    if (item.kind != TradeItemKind::Echoes && item.kind != TradeItemKind::Goods &&
        item.kind != TradeItemKind::Equipment) {
        return std::string("not a kind of item");
    }
    return QuillmoorCoop::TradeItemsProblem({item}, false);
}

/// The grant's items that may be given, one Error line for each other.
std::vector<TradeItem> GivableItems(const std::vector<TradeItem>& items) {
    std::vector<TradeItem> givable;
    for (const TradeItem& item : items) {
        if (const std::optional<std::string> problem = GrantedItemProblem(item)) {
            LOG_ERROR("Debug", "Quillmoor trade: a granted item refused (kind {}, id {:#x}, count {}, {} bytes): {}",
                      static_cast<u32>(item.kind), item.id, item.count, item.data.size(), *problem);
            continue;
        }
        givable.push_back(item);
    }
    return givable;
}

/// The model's rules for each item; the same goods or echoes twice is a
/// problem (their held counts would be checked apart), copies of one piece
/// of equipment are not: each takes an inventory entry of its own.
bool TakeProblem(std::span<const TradeItem> items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (QuillmoorCoop::TradeItemsProblem({items[i]}, true)) {
            return true;
        }
        for (std::size_t j = 0; j < i; ++j) {
            // Two goods rows for id 900 with 5 each would both pass against a stock of 5, so the
            // pair is refused.
            if (items[i].kind != TradeItemKind::Equipment && items[j].kind == items[i].kind &&
                items[j].id == items[i].id) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// ---- Weapon data ----

bool IsGaitemHandle(u32 handle) {
    // Needs bit 23 set and the low 24 bits not all ones: 0xC0800000 passes, 0x40000384 lacks the
    // bit and 0xFFFFFFFF is ruled out by the second test.
    return (handle & 0x800000) != 0 && (handle & 0xFFFFFF) != 0xFFFFFF;
}

std::optional<WeaponData> ParseWeaponData(std::span<const u8> bytes) {
    std::size_t at = 0;
    auto word = [&](u32& out) {
        // The subtraction cannot wrap, because the position moves on only after this test has
        // passed.
        if (bytes.size() - at < 4) {
            return false;
        }
        std::memcpy(&out, bytes.data() + at, 4);
        at += 4;
        return true;
    };
    WeaponData data;
    for (u32& head : data.head) {
        if (!word(head)) {
            return std::nullopt;
        }
    }
    for (WeaponSocket& socket : data.sockets) {
        if (!word(socket.word) || !word(socket.gem)) {
            return std::nullopt;
        }
        // The layout varies in length: a socket's gem words are present only when its gem is an
        // item handle.
        if (IsGaitemHandle(socket.gem)) {
            for (u32& gem_word : socket.gem_words) {
                if (!word(gem_word)) {
                    return std::nullopt;
                }
            }
        }
    }
    // Leftover bytes mean another layout, so the whole record is refused instead of being cut
    // short.
    if (at != bytes.size()) {
        return std::nullopt;
    }
    return data;
}

std::string WeaponDataBytes(const WeaponData& data) {
    std::string bytes;
    // Writes in the order ParseWeaponData reads, so parsing and writing an unchanged record gives
    // the same bytes.
    auto put = [&](u32 value) { bytes.append(reinterpret_cast<const char*>(&value), 4); };
    for (const u32 head : data.head) {
        put(head);
    }
    for (const WeaponSocket& socket : data.sockets) {
        put(socket.word);
        put(socket.gem);
        if (IsGaitemHandle(socket.gem)) {
            for (const u32 gem_word : socket.gem_words) {
                put(gem_word);
            }
        }
    }
    return bytes;
}

// ---- What the player holds ----

bool PlayerItemsReadable() {
    return OwnGameData() != 0;
}

u64 KeyItemList() {
    const u64 data = OwnGameData();
    // The address of the key array itself, or 0 without game data.
    return data == 0 ? 0 : ReadPointer(data + kKeyArrayField);
}

std::vector<HeldGoods> HeldKeyGoods() {
    return GoodsOf(true);
}

std::vector<HeldGoods> HeldItemGoods() {
    return GoodsOf(false);
}

std::vector<u32> HeldWeaponIds() {
    std::vector<u32> ids;
    const u64 data = OwnGameData();
    if (data == 0) {
        return ids;
    }
    for (const Entry& entry : InventoryEntries(data)) {
        // Weapon ids have a zero top digit. Each entry is listed, so an id held twice appears
        // twice.
        if (entry.id >> 28 == 0 && static_cast<s32>(entry.count) > 0) {
            ids.push_back(entry.id);
        }
    }
    return ids;
}

u32 TradeHeld(const TradeItem& item) {
    const u64 data = OwnGameData();
    if (data == 0) {
        return 0;
    }
    switch (item.kind) {
    case TradeItemKind::Echoes:
        return static_cast<u32>(std::max<s32>(0, ReadGame<s32>(data + kEchoesField).value_or(0)));
    case TradeItemKind::Equipment: {
        // Summed in 64 bits and then capped, so many entries cannot wrap the 32-bit result.
        u64 sum = 0;
        for (const Entry& entry : ItemEntries(data, item.id, 0)) {
            sum += static_cast<s32>(entry.count) > 0 ? entry.count : 0;
        }
        return static_cast<u32>(std::min<u64>(sum, 0xFFFFFFFF));
    }
    // Covers goods and any other kind; a count below 1 is reported as none held.
    default: {
        const std::optional<Entry> entry = GoodsEntry(data, item.id);
        return entry && static_cast<s32>(entry->count) >= 1 ? entry->count : 0;
    }
    }
}

std::vector<u64> GestureSlotAddresses() {
    const u64 data = OwnGameData();
    const u64 record = data == 0 ? 0 : ReadPointer(data + kGestureRecordField);
    // All 30 slots, 120 bytes from record + 0x10, must be readable, otherwise no address is
    // returned.
    if (record == 0 || !HasMemoryAccess(record + kGestureSlotsAt, 4 * kGestureSlots, MemoryProt::Read)) {
        return {};
    }
    std::vector<u64> slots;
    for (u64 k = 0; k < kGestureSlots; ++k) {
        slots.push_back(record + kGestureSlotsAt + 4 * k);
    }
    return slots;
}

std::vector<GestureSlot> PlayerGestures() {
    std::vector<GestureSlot> gestures;
    for (const u64 address : GestureSlotAddresses()) {
        if (const std::optional<u32> word = ReadGame<u32>(address)) {
            if (const std::optional<GestureSlot> slot = DecodeGestureSlot(*word)) {
                gestures.push_back(*slot);
            }
        }
    }
    return gestures;
}

bool LearnGesture(int gesture) {
    for (const u64 address : GestureSlotAddresses()) {
        const std::optional<u32> word = ReadGame<u32>(address);
        const std::optional<GestureSlot> slot = word ? DecodeGestureSlot(*word) : std::nullopt;
        if (slot && slot->slot == gesture) {
            // Sets the lowest bit and keeps the others: 0x0A becomes 0x0B. Just the slot's first
            // byte is written back, and a gesture already marked also returns true.
            const u8 first = static_cast<u8>(*word & 0xFF) | 1;
            WriteGame(address, first);
            return true;
        }
    }
    return false;
}

// ---- Taking and giving ----

bool TakeTradeItems(std::span<TradeItem> items, u32 handle) {
    // Works in two passes: the first checks every item and picks entries, the second changes the
    // inventory. A refusal in the first pass therefore leaves the inventory as it was. The items
    // are written to as well, because each piece of equipment receives its serialised bytes here.
    const u64 data = OwnGameData();
    if (data == 0 || !trade_sites.load() || TakeProblem(items)) {
        return false;
    }
    // Runs parallel to items and stays empty for goods and echoes. It keeps two copies of one
    // weapon from claiming the same inventory entry.
    std::vector<std::optional<Entry>> chosen(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        TradeItem& item = items[i];
        switch (item.kind) {
        case TradeItemKind::Equipment: {
            // A handle of 0 lets any entry with the id serve; otherwise only the piece the player
            // picked does.
            const std::vector<Entry> entries = ItemEntries(data, item.id, handle);
            const auto free = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
                return std::none_of(chosen.begin(), chosen.end(), [&](const std::optional<Entry>& taken) {
                    return taken && taken->address == entry.address;
                });
            });
            if (free == entries.end()) {
                return false;
            }
            // Whatever data came in is replaced by the bytes of the piece actually held; a piece
            // without an item handle travels with none.
            item.data.clear();
            if (IsGaitemHandle(free->handle)) {
                const u64 object = GaitemOf(free->handle);
                const std::optional<std::string> bytes = object == 0 ? std::nullopt : WriteGaitem(object);
                // A piece that cannot be serialised, or whose bytes exceed the limit, is refused
                // before it leaves the inventory, since it could not be made again on the other
                // side.
                if (!bytes || bytes->size() > kGaitemBytesMax) {
                    LOG_ERROR("Debug", "Quillmoor trade: could not write item {:#x} (handle {:#x})", item.id,
                              free->handle);
                    return false;
                }
                item.data = *bytes;
            }
            chosen[i] = *free;
            break;
        }
        case TradeItemKind::Goods:
            // Bell goods cannot be traded, however many are held.
            if (std::find(BellGoods.begin(), BellGoods.end(), item.id) != BellGoods.end() ||
                TradeHeld(item) < item.count) {
                return false;
            }
            break;
        case TradeItemKind::Echoes:
            if (TradeHeld(item) < item.count) {
                return false;
            }
            break;
        }
    }
    std::vector<u32> indices;
    for (const std::optional<Entry>& entry : chosen) {
        if (entry) {
            indices.push_back(EntryIndex(data, entry->address));
        }
    }
    // Sorting through reverse iterators gives the highest index first, such as 70, 12, 5. If a
    // removal moves the entries after it, the indices still to be removed stay right.
    std::sort(indices.rbegin(), indices.rend());
    for (const u32 index : indices) {
        RemoveEntry(data, index);
    }
    for (const TradeItem& item : items) {
        if (item.kind == TradeItemKind::Echoes) {
            const s32 echoes = ReadGame<s32>(data + kEchoesField).value_or(0);
            // Worked out in 64 bits and held at 0, so the subtraction can neither overflow nor
            // leave a negative amount.
            WriteGame(data + kEchoesField, static_cast<s32>(std::max<s64>(0, s64{echoes} - item.count)));
        } else if (item.kind == TradeItemKind::Goods) {
            // Looked up again at this point, because the equipment removals above may have changed
            // the inventory.
            const s32 index = FindIndex(data, item.id);
            if (index >= 0) {
                ChangeCount(data, index, -static_cast<s32>(item.count));
            }
        }
    }
    if (!items.empty()) {
        LOG_INFO("Debug", "Quillmoor trade: took {} out of the inventory",
                 QuillmoorCoop::TradeItemsText({items.begin(), items.end()}));
    }
    return true;
}

void AddTradeItems(std::span<const TradeItem> items, ItemPopup popup) {
    if (!trade_sites.load()) {
        return;
    }
    // Lives until the function returns, so it still exists when Flush makes the game add the
    // items.
    std::optional<SilentItemGets> silent;
    if (popup == ItemPopup::Silent) {
        silent.emplace();
    }
    ItemGets gets(items);
    for (const TradeItem& item : items) {
        switch (item.kind) {
        case TradeItemKind::Echoes:
            AddEchoes(item.count);
            break;
        case TradeItemKind::Equipment:
            AddEquipment(gets, item);
            break;
        case TradeItemKind::Goods:
            gets.Add({item.id | kGoodsGetBits, item.id | kGoodsIdBits, item.count, 0xFFFFFFFF});
            break;
        }
    }
    // Hands over the entries still waiting in the last, partly filled list.
    gets.Flush();
    LOG_INFO("Debug", "Quillmoor trade: added {}{}", QuillmoorCoop::TradeItemsText({items.begin(), items.end()}),
             popup == ItemPopup::Silent ? " (no popup)" : "");
}

bool TradeItemsCanBeAdded() {
    return trade_sites.load();
}

bool SocketTradeGem(u32 weapon_id, u32 gem_id, u32 gem_word) {
    const std::vector<u64> objects = WeaponObjects(weapon_id);
    if (objects.empty()) {
        return false;
    }
    // Changes the first held weapon with the id: its bytes are written out, parsed, given the new
    // gem and read back into the same object.
    const std::optional<std::string> bytes = WriteGaitem(objects.front());
    std::optional<WeaponData> data =
        bytes ? ParseWeaponData({reinterpret_cast<const u8*>(bytes->data()), bytes->size()}) : std::nullopt;
    if (!data) {
        return false;
    }
    // The first socket is overwritten, whatever gem it held.
    WeaponSocket& socket = data->sockets[0];
    socket.gem = kGemHandle;
    // Words 0 and 3 carry the gem's identity, and HasSocketedGem compares the same two, so their
    // places must change together.
    socket.gem_words = {gem_id, 0, 0, gem_word, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    if (!ReadGaitem(objects.front(), WeaponDataBytes(*data))) {
        return false;
    }
    LOG_INFO("Debug", "Quillmoor trade: gem {:#x} ({}) in weapon {:#x}", gem_id, gem_word, weapon_id);
    return true;
}

bool HasSocketedGem(u32 weapon_id, u32 gem_id, u32 gem_word) {
    // Looks at each held copy and each of its sockets, while SocketTradeGem changes only the first
    // of both.
    for (const u64 object : WeaponObjects(weapon_id)) {
        const std::optional<std::string> bytes = WriteGaitem(object);
        const std::optional<WeaponData> data =
            bytes ? ParseWeaponData({reinterpret_cast<const u8*>(bytes->data()), bytes->size()}) : std::nullopt;
        if (!data) {
            // A copy that cannot be read is passed over, so it does not hide a gem in another
            // copy.
            continue;
        }
        for (const WeaponSocket& socket : data->sockets) {
            if (IsGaitemHandle(socket.gem) && socket.gem_words[0] == gem_id && socket.gem_words[3] == gem_word) {
                return true;
            }
        }
    }
    return false;
}

void RemoveBellItems() {
    const s64 now = SteadyMilliseconds();
    if (checked_ms != 0 && now - checked_ms < kBellCheckMs) {
        return;
    }
    // Returns before the time is stamped, so the check runs at the first call after a player
    // appears.
    if (GetLocalPlayer() == 0) {
        return;
    }
    checked_ms = now;
    const u64 data = OwnGameData();
    if (data == 0) {
        return;
    }
    for (const u32 goods : BellGoods) {
        const std::optional<Entry> entry = GoodsEntry(data, goods);
        if (!entry || static_cast<s32>(entry->count) <= 0) {
            continue;
        }
        // The change routine takes an index, while GoodsEntry served to learn the count; the whole
        // stack is then removed at once.
        const s32 index = FindIndex(data, goods);
        if (index < 0) {
            continue;
        }
        const std::optional<s32> left = ChangeCount(data, index, -static_cast<s32>(entry->count));
        // If the routine could not be called, the old count is logged on both sides of the arrow.
        LOG_INFO("Debug", "Quillmoor team: bell item {} out of the inventory ({} -> {})", goods, entry->count,
                 left.value_or(static_cast<s32>(entry->count)));
    }
}

// ---- The flow ----

bool TradeSwitchOn() {
    return true;
}

bool EnableTrading() {
    // Returns the earlier state, so the first call gives false and later ones true.
    return trade_sites.exchange(true);
}

bool TradesOn() {
    return TradingReady();
}

void TakeServerTrade(qmcoop::Envelope envelope) {
    // Only queues the message; the work on the inventory is left to TickTrades.
    const std::lock_guard lock(trade_mutex);
    trade_inbox.push_back(std::move(envelope));
}

std::size_t TradeInboxSize() {
    const std::lock_guard lock(trade_mutex);
    return trade_inbox.size();
}

std::vector<std::string> TradePartners() {
    const VitalsView view = ReadVitalsBoard();
    // The own row may be missing, and the iterator is then tested against end before each use.
    const auto own = std::find_if(view.board.rows.begin(), view.board.rows.end(),
                                  [&](const MemberVitals& row) { return row.member == view.member; });
    std::vector<std::pair<float, std::string>> partners;
    for (const MemberVitals& row : view.board.rows) {
        if ((own != view.board.rows.end() && &row == &*own) || row.vital != Vital::Up) {
            continue;
        }
        float distance = 0.0f;
        if (own != view.board.rows.end()) {
            // Partners must be on the player's map. Without an own row there is nothing to
            // compare, and each row that is Up is listed at distance 0.
            if (row.map != own->map) {
                continue;
            }
            for (int axis = 0; axis < 3; ++axis) {
                const float d = row.position[axis] - own->position[axis];
                // Squared distance is enough here, as it only decides the order.
                distance += d * d;
            }
        }
        partners.emplace_back(distance, row.member);
    }
    // Nearest first; equal distances fall back to the member's name, which keeps the order steady.
    std::sort(partners.begin(), partners.end());
    std::vector<std::string> names;
    for (auto& [distance, name] : partners) {
        names.push_back(std::move(name));
    }
    return names;
}

std::string TradeName(const std::string& member) {
    std::string name = CharacterNameOf(member);
    // Gives the texts a word to show when no character name is known.
    return name.empty() ? std::string("Hunter") : name;
}

std::string TradeItemName(const TradeItem& item) {
    if (!item.name.empty()) {
        return item.name;
    }
    // Goods in the model's table get an empty name and the namer is not asked.
    if (QuillmoorCoop::FindTradeGood(item.kind, item.id) != nullptr) {
        return {};
    }
    // Loaded once, so the null test and the call use the same pointer.
    const TradeItemNamer namer = trade_namer.load();
    return namer != nullptr ? namer(item) : std::string();
}

void SetTradeItemNamer(TradeItemNamer namer) {
    trade_namer.store(namer);
}

int OfferTrade(const std::string& partner, std::vector<TradeItem> give, std::vector<TradeItem> want, u32 handle) {
    if (!TradingReady()) {
        return kTradingOff;
    }
    FillNames(give);
    FillNames(want);
    if (QuillmoorCoop::TradeItemsProblem(give, false) || QuillmoorCoop::TradeItemsProblem(want, true) ||
        std::any_of(want.begin(), want.end(),
                    [](const TradeItem& item) { return item.kind == TradeItemKind::Equipment; })) {
        return kTradeItemsRefused;
    }
    // The items leave the inventory before the offer exists, so they cannot be used or promised
    // again while it is open. This also fills in the equipment data that the offer carries.
    if (!TakeTradeItems(give, handle)) {
        return kTradeItemsNotTaken;
    }
    const std::string partner_name = TradeName(partner);
    qmcoop::Envelope envelope;
    {
        // Held just for the client's bookkeeping; the inventory work above runs without it.
        const std::lock_guard lock(trade_mutex);
        envelope = trade_client.Offer(partner, partner_name, OwnCharacterName(), give, want);
    }
    // Read before the envelope is moved into the queue, as the number is needed to withdraw the
    // offer.
    const u32 offer = envelope.trade_offer().offer();
    if (!QueueServerWorldIfRoom(std::move(envelope))) {
        // The items left the inventory for an offer that never goes out.
        {
            const std::lock_guard lock(trade_mutex);
            trade_client.outgoing.erase(offer);
        }
        // Restores the items from the data captured by TakeTradeItems, without a popup.
        AddTradeItems(give, ItemPopup::Silent);
        LOG_WARNING("Debug", "Quillmoor trade: could not offer {} {}: the server world took no more; put back",
                    partner_name, QuillmoorCoop::TradeItemsText(give));
        return kTradeItemsNotTaken;
    }
    LOG_INFO("Debug", "Quillmoor trade: offered {} {}{}", partner_name, QuillmoorCoop::TradeItemsText(give),
             want.empty() ? std::string() : " for " + QuillmoorCoop::TradeItemsText(want));
    return kTradeOffered;
}

std::optional<qmcoop::TradeAsk> FrontTradeAsk() {
    const std::lock_guard lock(trade_mutex);
    if (trade_client.asks.empty()) {
        return std::nullopt;
    }
    // Returns a copy, so the caller can read the ask after the lock is gone.
    return trade_client.asks.front();
}

std::string TradeAskQuestion(const qmcoop::TradeAsk& ask) {
    // The name sent with the ask comes first; the member's known name is the fallback.
    const std::string name = ask.from_name().empty() ? TradeName(ask.from()) : ask.from_name();
    return QuillmoorCoop::TradeAskText(name, QuillmoorCoop::TradeItemsOf(ask.given()),
                                       QuillmoorCoop::TradeItemsOf(ask.wanted()));
}

bool AnswerTrade(u64 ask_id, bool accept) {
    std::vector<TradeItem> items;
    if (accept) {
        const std::optional<qmcoop::TradeAsk> ask = FrontTradeAsk();
        // Only the ask at the front can be accepted. If it changed while the player was deciding,
        // nothing is taken and nothing is sent.
        if (!ask || ask->trade() != ask_id) {
            return false;
        }
        items = QuillmoorCoop::TradeItemsOf(ask->wanted());
        // When the wanted items are not all held, the acceptance turns into a decline that is
        // still sent.
        if (!TakeTradeItems(items, 0)) {
            accept = false;
            items.clear();
        }
    }
    qmcoop::Envelope envelope;
    {
        const std::lock_guard lock(trade_mutex);
        envelope = trade_client.Answer(ask_id, accept, items);
    }
    if (!QueueServerWorldIfRoom(std::move(envelope))) {
        // Puts back what was taken for an acceptance; a decline has taken nothing.
        if (!items.empty()) {
            AddTradeItems(items, ItemPopup::Silent);
        }
        LOG_WARNING("Debug", "Quillmoor trade: could not answer offer {}: the server world took no more", ask_id);
        return false;
    }
    LOG_INFO("Debug", "Quillmoor trade: {} offer {}", accept ? "accepted" : "declined", ask_id);
    // True only for an acceptance that was queued, not for a decline that went out well.
    return accept;
}

u64 TradeNoticesSeen(u32 kind) {
    const std::lock_guard lock(trade_mutex);
    const auto it = notices_seen.find(kind);
    return it == notices_seen.end() ? 0 : it->second;
}

std::optional<TradeNotice> NextTradeNotice() {
    const std::lock_guard lock(trade_mutex);
    if (notices_to_show.empty()) {
        return std::nullopt;
    }
    TradeNotice notice = std::move(notices_to_show.front());
    notices_to_show.pop_front();
    return notice;
}

void TickTrades() {
    if (!trade_sites.load()) {
        return;
    }
    // Comes before the grants are handled and limits its own rate, so it can be called every tick.
    RemoveBellItems();
    std::vector<std::vector<TradeItem>> grants;
    std::vector<qmcoop::Envelope> replies;
    {
        const std::lock_guard lock(trade_mutex);
        // Adding needs a player and readable game data. Until both exist, grants stay in the inbox
        // while other messages go on to the client.
        const bool ready = GetLocalPlayer() != 0 && PlayerItemsReadable();
        std::deque<qmcoop::Envelope> stayed;
        for (qmcoop::Envelope& envelope : trade_inbox) {
            const bool grant = envelope.body_case() == qmcoop::Envelope::kTradeGrant;
            if (grant && !ready) {
                stayed.push_back(std::move(envelope));
                continue;
            }
            // A failed insert means that this trade id is already recorded. Trade id 0 skips the
            // test and goes straight to the client.
            if (grant && envelope.trade_grant().trade() != 0 &&
                !trades_granted.insert(envelope.trade_grant().trade()).second) {
                // Applied before: acknowledged again, given nothing.
                qmcoop::Envelope reply;
                // The reply names the grant number that just arrived, not the one under which the
                // trade was first applied.
                reply.mutable_trade_granted()->set_grant(envelope.trade_grant().grant());
                replies.push_back(std::move(reply));
                continue;
            }
            QuillmoorCoop::TradeClient::Taken taken = trade_client.Take(envelope);
            for (std::vector<TradeItem>& items : taken.grants) {
                grants.push_back(std::move(items));
            }
            for (qmcoop::Envelope& reply : taken.replies) {
                replies.push_back(std::move(reply));
            }
        }
        // Leaves just the grants that were held back, in the order they came.
        trade_inbox = std::move(stayed);
        for (TradeNotice& notice : trade_client.TakeNotices()) {
            // Counted before the limit below applies, so TradeNoticesSeen also covers notices that
            // are never shown.
            ++notices_seen[notice.kind];
            notices_to_show.push_back(std::move(notice));
            // At the limit the oldest notice is dropped in favour of the newest.
            if (notices_to_show.size() > kTradeNoticesKept) {
                notices_to_show.pop_front();
            }
        }
    }
    // Runs after trade_mutex is released, so TakeServerTrade on another thread does not wait for
    // the game's routines.
    for (const std::vector<TradeItem>& items : grants) {
        // Each item is judged alone, so one refused item does not cost the player the rest of the
        // grant.
        const std::vector<TradeItem> givable = GivableItems(items);
        if (!givable.empty()) {
            AddTradeItems(givable, ItemPopup::Show);
        }
    }
    // Replies are queued after the items have been handed to AddTradeItems.
    for (qmcoop::Envelope& reply : replies) {
        QueueServerWorld(std::move(reply));
    }
    // Loaded once, so a SetTradeUiTick between the null test and the call cannot swap the pointer.
    const auto tick = trade_ui_tick.load();
    if (tick != nullptr && TradingReady()) {
        tick();
    }
}

void SetTradeUiTick(void (*tick)()) {
    trade_ui_tick.store(tick);
}

} // namespace Core::Quillmoor::Coop
