#pragma once

// Trading between party members, the game side. The inventory part reads what
// the local player holds, takes traded items out through the game's own
// inventory routines and gives received ones through its item-get routine
// (with or without the game's pop-up); a piece of equipment travels as the
// serialised bytes of its game item object. The flow part keeps this member's
// `TradeClient`, offers and answers with the items taken out first, and once
// a frame feeds the service's trade envelopes to the client, gives granted
// items and queues the replies.
//
// Game memory is touched only on the game's thread and only through the
// guarded accessors; a game routine is called only while its first bytes are
// those of its call row of the site table (feature "trading").

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "model/party/character_items.h"
#include "model/party/trade_client.h"
#include "model/party/trade_items.h"
#include "model/rules/flag_fixes.h"

namespace Core::Quillmoor::Coop {

// ---- The game's places (image offsets) ----------------------------------------

inline constexpr u64 kGaitemTablePlace = 0x553E990;
inline constexpr u64 kItemManagerPlace = 0x553D6E0;
inline constexpr u64 kItemManagerVtable = 0x532D850;
inline constexpr std::array<u64, 3> GaitemVtables = {0x5336330, 0x53362D0, 0x5336180};

inline constexpr u64 kInventoryFindRoutine = 0x14D9F60;
inline constexpr u64 kInventoryRemoveRoutine = 0x14D0310;
inline constexpr u64 kInventoryChangeCountRoutine = 0x14D0BE0;
inline constexpr u64 kMakeGaitemRoutine = 0x1A86FF0;
inline constexpr u64 kReleaseHandleRoutine = 0x1A8BC00;
inline constexpr u64 kGiveItemsRoutine = 0x17D89F0;
inline constexpr u64 kAddEchoesRoutine = 0x18FC600;
/// The character's vtable slot that holds the add-echoes routine.
inline constexpr u64 kAddEchoesSlot = 0x3D0;

// Player data fields.
inline constexpr u64 kEchoesField = 0x94;
inline constexpr u64 kInventoryField = 0x1D0;
inline constexpr u64 kItemLookupField = 0x328;
inline constexpr u64 kKeySplitField = 0x34C;
inline constexpr u64 kItemArrayField = 0x370;
inline constexpr u64 kKeyArrayField = 0x380;
inline constexpr u64 kLastIndexField = 0x3B0;
inline constexpr u64 kGestureRecordField = 0x5B8;

/// The game's item-get list: a count (at most 6) and six entries.
struct ItemGetEntry {
    u32 first = 0;
    u32 id = 0;
    u32 count = 0;
    u32 end = 0xFFFFFFFF;
};
struct ItemGetList {
    u32 count = 0;
    std::array<ItemGetEntry, 6> entries{};
};
static_assert(sizeof(ItemGetList) == 100);

/// The goods never traded, taken out of the inventory while trading is on.
inline constexpr std::array<u32, 4> BellGoods = {200, 205, 225, 4312};
/// The bell goods check runs at most this often.
inline constexpr s64 kBellCheckMs = 3000;
/// Most bytes of a serialised game item.
inline constexpr std::size_t kGaitemBytesMax = 1024;

/// The stream handed to a game item's serialiser or deserialiser.
struct GaitemStream {
    const void* const* vtable = nullptr;
    std::string* buffer = nullptr;
    u64 position = 0;
    bool failed = false;
};

/// A weapon game item's serialised form.
struct WeaponSocket {
    u32 word = 0;
    u32 gem = 0;
    std::array<u32, 9> gem_words{};

    bool operator==(const WeaponSocket&) const = default;
};
struct WeaponData {
    std::array<u32, 3> head{};
    std::array<WeaponSocket, 5> sockets{};

    bool operator==(const WeaponData&) const = default;
};
/// None when the bytes end inside a field or go on after the fifth socket.
std::optional<WeaponData> ParseWeaponData(std::span<const u8> bytes);
std::string WeaponDataBytes(const WeaponData& data);
/// Bit 0x800000 set and the low 24 bits not 0xFFFFFF.
bool IsGaitemHandle(u32 handle);

enum class ItemPopup : u32 {
    Show = 0,   ///< the game shows its item pop-up
    Silent = 1, ///< no pop-up
};

// ---- What the player holds ----------------------------------------------------

bool PlayerItemsReadable();
/// The key-item array, 0 when it cannot be read.
u64 KeyItemList();
std::vector<HeldGoods> HeldKeyGoods();
std::vector<HeldGoods> HeldItemGoods();
/// Weapon ids with a positive count, in inventory order, repeats kept.
std::vector<u32> HeldWeaponIds();
u32 TradeHeld(const QuillmoorCoop::TradeItem& item);
std::vector<u64> GestureSlotAddresses();
std::vector<GestureSlot> PlayerGestures();
bool LearnGesture(int gesture);

// ---- Taking and giving --------------------------------------------------------

/// All or nothing; fills each equipment item's data. A handle other than 0
/// picks the one inventory entry of the equipment.
bool TakeTradeItems(std::span<QuillmoorCoop::TradeItem> items, u32 handle);
void AddTradeItems(std::span<const QuillmoorCoop::TradeItem> items, ItemPopup popup);
bool TradeItemsCanBeAdded();
bool SocketTradeGem(u32 weapon_id, u32 gem_id, u32 gem_word);
bool HasSocketedGem(u32 weapon_id, u32 gem_id, u32 gem_word);
void RemoveBellItems();

// ---- The flow -----------------------------------------------------------------

/// The install's switch of trading (the server world is always on).
bool TradeSwitchOn();
/// Turns trading on; the previous value.
bool EnableTrading();
bool TradesOn();
/// From the stream thread: a trade envelope for the next frame.
void TakeServerTrade(qmcoop::Envelope envelope);
/// Trade envelopes waiting for a frame.
std::size_t TradeInboxSize();
/// Members up on this map, nearest first.
std::vector<std::string> TradePartners();
/// The member's character name, "Hunter" when none is known.
std::string TradeName(const std::string& member);
std::string TradeItemName(const QuillmoorCoop::TradeItem& item);
using TradeItemNamer = std::string (*)(const QuillmoorCoop::TradeItem& item);
void SetTradeItemNamer(TradeItemNamer namer);

/// What `OfferTrade` answers.
enum TradeOfferResult : int {
    kTradeOffered = 0,
    kTradingOff = 1,
    kTradeItemsRefused = 2,
    kTradeItemsNotTaken = 3,
};
int OfferTrade(const std::string& partner, std::vector<QuillmoorCoop::TradeItem> give,
               std::vector<QuillmoorCoop::TradeItem> want, u32 handle);
std::optional<qmcoop::TradeAsk> FrontTradeAsk();
std::string TradeAskQuestion(const qmcoop::TradeAsk& ask);
/// Answers the oldest open ask; true when accepted with this side's items taken.
bool AnswerTrade(u64 ask_id, bool accept);
/// Notices of the kind produced since start.
u64 TradeNoticesSeen(u32 kind);
/// Most notices waiting for the trade menu.
inline constexpr std::size_t kTradeNoticesKept = 16;
std::optional<QuillmoorCoop::TradeNotice> NextTradeNotice();
/// The per-frame step (the players-on-this-map driver).
void TickTrades();
void SetTradeUiTick(void (*tick)());

} // namespace Core::Quillmoor::Coop
