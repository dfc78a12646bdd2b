/*
 * Reads, judges, builds and repairs the fixed-size records of the chalice altars, and tracks which
 * altar was picked. A record is a bit field that also maps onto event flags, highest bit of each
 * byte first, with big-endian numbers in its front part. Classification, repair and the check of a
 * team's record share the same tests: a first byte of 29 with a known dungeon, or four leading
 * 0xFF bytes for an empty altar. The table of standard chalices supplies the slots and feature
 * bits for built and repaired records. The pick and removal trackers at the end keep state between
 * calls, so their results depend on what was observed before.
 */
#include "model/party/altar_records.h"

#include <algorithm>

namespace Core::Quillmoor {

// Key, folder and greatest depth. {20, 90, 1} admits depths 0 and 1 in folder 90, while {21, 90,
// 0} admits depth 0 only. Each key in StandardChalices needs a row with folder 90, or its standard
// record would not count as a known dungeon.
const std::array<ChaliceMapFolder, 33> ChaliceMapFolders{{
    {10, 0, 99}, {10, 90, 1},
    {20, 0, 99}, {20, 90, 1},
    {21, 0, 99}, {21, 90, 0},
    {30, 0, 99}, {30, 20, 99}, {30, 90, 1},
    {31, 0, 99}, {31, 20, 99}, {31, 90, 0},
    {40, 10, 99}, {40, 11, 99}, {40, 90, 1},
    {42, 0, 99}, {42, 1, 99}, {42, 90, 1},
    {50, 0, 99}, {50, 1, 99}, {50, 20, 99}, {50, 21, 99}, {50, 90, 1},
    {52, 0, 99}, {52, 1, 99}, {52, 20, 99}, {52, 21, 99}, {52, 90, 1},
    {53, 0, 99}, {53, 1, 99}, {53, 20, 99}, {53, 21, 99}, {53, 90, 1},
}};

namespace {

constexpr u8 kDungeonRecord = 29;
constexpr u8 kStandardFolder = 90;
// A standard channel is this base plus the chalice key, so key 21 has channel 2000000021.
constexpr u32 kChannelBase = 2000000000;
constexpr std::size_t kSlotsAt = 20;
constexpr u32 kFeatureFirst = 5300;

// One filled slot: its index, the item and code stored there, and the feature as an offset from
// bit 5300.
struct SlotRow {
    u32 slot;
    u32 item;
    u8 code;
    u8 feature;
};

StandardChalice Chalice(u32 key, u32 id, std::initializer_list<SlotRow> rows) {
    StandardChalice chalice{key, id, {}};
    // Slot 5 is the same for every chalice; slots without a row keep their default values.
    chalice.slots[5] = {994500000, 45, 45};
    for (const SlotRow& row : rows) {
        chalice.slots[row.slot] = {row.item, row.code, row.feature};
    }
    return chalice;
}

// Does not check the length; callers make sure that at + 4 bytes exist.
u32 ReadBe32(std::span<const u8> bytes, std::size_t at) {
    return (u32{bytes[at]} << 24) | (u32{bytes[at + 1]} << 16) | (u32{bytes[at + 2]} << 8) | bytes[at + 3];
}

void PutBe32(AltarRecord& record, std::size_t at, u32 value) {
    for (std::size_t i = 0; i < 4; ++i) {
        record[at + i] = static_cast<u8>(value >> (24 - 8 * i));
    }
}

// Bit 0 is the highest bit of byte 0, so bit 5001 is mask 0x40 in byte 625. AltarRecordChanges
// numbers flags in the same order.
void SetBit(AltarRecord& record, u32 bit) {
    record[bit / 8] |= static_cast<u8>(0x80u >> (bit % 8));
}

void ClearBit(AltarRecord& record, u32 bit) {
    record[bit / 8] &= static_cast<u8>(~(0x80u >> (bit % 8)));
}

bool AllFf(std::span<const u8> record) {
    return record.size() >= 4 && std::all_of(record.begin(), record.begin() + 4, [](u8 b) { return b == 0xFF; });
}

// The pointer leads into the static table and stays valid; it is null for a key without a standard
// chalice.
const StandardChalice* ChaliceOf(u32 key) {
    const auto& chalices = StandardChalices();
    const auto it =
        std::find_if(chalices.begin(), chalices.end(), [&](const StandardChalice& c) { return c.key == key; });
    return it == chalices.end() ? nullptr : &*it;
}

void PutSlots(AltarRecord& record, const StandardChalice& chalice) {
    for (std::size_t i = 0; i < chalice.slots.size(); ++i) {
        const ChaliceSlot& slot = chalice.slots[i];
        PutBe32(record, kSlotsAt + 8 * i, slot.item);
        // The code 255 marks a slot without a code and is widened to all ones. Slot 2 has its item
        // at byte 36 and its code at byte 40.
        PutBe32(record, kSlotsAt + 8 * i + 4, slot.code == 255 ? 0xFFFFFFFFu : slot.code);
    }
}

void PutFeatures(AltarRecord& record, const StandardChalice& chalice) {
    // Clears old features first so that none survive from a copied record. Feature 78 then sets
    // bit 5378; feature 0 lands on bit 5300, which this loop does not touch.
    for (u32 bit = 5310; bit <= 5399; ++bit) {
        ClearBit(record, bit);
    }
    for (const ChaliceSlot& slot : chalice.slots) {
        if (slot.code != 255) {
            SetBit(record, kFeatureFirst + slot.feature);
        }
    }
}

bool KnownDungeon(std::span<const u8> record) {
    const std::optional<AltarDungeon> dungeon = AltarRecordDungeon(record);
    return dungeon && ChaliceDungeonExists(*dungeon);
}

} // namespace

const std::array<StandardChalice, 10>& StandardChalices() {
    static const std::array<StandardChalice, 10> chalices{
        Chalice(10, 6109, {{2, 995010110, 90, 78}}),
        Chalice(20, 6209, {{2, 995010110, 90, 78}, {3, 995010120, 91, 0}}),
        Chalice(21, 6219, {{2, 995010220, 94, 78}, {3, 991000000, 10, 10}}),
        Chalice(30, 6309,
                {{0, 996100000, 61, 60}, {1, 998500000, 85, 85}, {2, 995010110, 90, 78}, {3, 995010120, 91, 0}}),
        Chalice(31, 6319,
                {{1, 998600000, 86, 86}, {2, 995010220, 94, 78}, {3, 995010230, 95, 0}, {4, 991000000, 10, 10}}),
        Chalice(40, 6409,
                {{0, 996200000, 62, 0},
                 {1, 997000000, 70, 70},
                 {2, 995010110, 90, 78},
                 {3, 995010120, 91, 0},
                 {4, 995010140, 93, 0}}),
        Chalice(42, 6429, {{2, 995010340, 96, 78}}),
        Chalice(50, 6509,
                {{0, 996200000, 62, 0},
                 {1, 998700000, 87, 87},
                 {2, 995010110, 90, 78},
                 {3, 995010120, 91, 0},
                 {4, 995010140, 93, 0}}),
        Chalice(52, 6529, {{1, 998800000, 88, 88}, {2, 995010340, 96, 78}, {3, 995010350, 97, 0}}),
        Chalice(53, 6539,
                {{0, 995010110, 90, 78},
                 {1, 998900000, 89, 89},
                 {2, 995010450, 98, 78},
                 {3, 995010120, 91, 0},
                 {4, 995010220, 94, 78}}),
    };
    return chalices;
}

std::optional<s32> AltarOfFlag(s32 flag) {
    // Widened to 64 bits so that the subtraction cannot overflow. Each altar owns the first 6000
    // of its 100000 flags: an offset of 305999 belongs to altar 3, 306000 to none.
    const s64 d = s64{flag} - kAltarFirstFlag;
    if (d < 0 || d > 699999 || d % 100000 >= 6000) {
        return std::nullopt;
    }
    return static_cast<s32>(d / 100000);
}

std::optional<AltarDungeon> AltarRecordDungeon(std::span<const u8> record) {
    if (record.size() < 4 || record[0] != kDungeonRecord) {
        return std::nullopt;
    }
    return AltarDungeon{record[1], record[2], record[3]};
}

bool ChaliceDungeonExists(const AltarDungeon& dungeon) {
    return std::any_of(ChaliceMapFolders.begin(), ChaliceMapFolders.end(), [&](const ChaliceMapFolder& entry) {
        return entry.key == dungeon.key && entry.folder == dungeon.folder && entry.depth_most >= dungeon.depth;
    });
}

AltarRecordKind ClassifyAltarRecord(std::span<const u8> record) {
    if (record.size() <= 7) {
        return AltarRecordKind::Other;
    }
    if (record[0] == kDungeonRecord) {
        return KnownDungeon(record) ? AltarRecordKind::Dungeon : AltarRecordKind::Other;
    }
    return AllFf(record) ? AltarRecordKind::Empty : AltarRecordKind::Other;
}

// Returns 256 plus the key, or 0 when the channel is not that of a standard chalice. Channel
// 2000000021 gives 277; callers subtract 256 to get the key back.
u16 StandardChannelKey(std::span<const u8> record) {
    if (record.size() <= 7) {
        return 0;
    }
    const u32 channel = ReadBe32(record, 4);
    if (channel < kChannelBase || channel - kChannelBase > 255) {
        return 0;
    }
    const u32 key = channel - kChannelBase;
    return ChaliceOf(key) != nullptr ? static_cast<u16>(256 + key) : 0;
}

// Lists every bit, set or not, so that applying the changes also clears flags left over from an
// earlier record.
std::vector<std::pair<s32, bool>> AltarRecordChanges(s32 altar, const AltarRecord& record) {
    std::vector<std::pair<s32, bool>> changes;
    changes.reserve(kAltarRecordBytes * 8);
    const s32 first = kAltarFirstFlag + 100000 * altar;
    for (std::size_t i = 0; i < record.size(); ++i) {
        for (u32 j = 0; j < 8; ++j) {
            changes.emplace_back(first + static_cast<s32>(8 * i + j), (record[i] & (0x80u >> j)) != 0);
        }
    }
    return changes;
}

// All four conditions must hold, and both time limits are inclusive.
bool SharesAltarRecord(const AltarShareFrame& frame) {
    return frame.settled && frame.map == 0x15000000 && frame.in_place >= 10000 && frame.since_write >= 20000;
}

std::optional<AltarRecord> StandardAltarRecord(u8 key, std::span<const u8> existing) {
    const StandardChalice* chalice = ChaliceOf(key);
    if (chalice == nullptr) {
        return std::nullopt;
    }
    AltarRecord record{};
    const std::array<u8, 4> head{kDungeonRecord, key, kStandardFolder, 0};
    std::copy(head.begin(), head.end(), record.begin());
    PutBe32(record, 4, kChannelBase + key);
    // The dungeon head is stored twice, at bytes 0 and 12. The chalice id after the second copy is
    // what AltarRecordChalice reads.
    std::copy(head.begin(), head.end(), record.begin() + 12);
    PutBe32(record, 16, chalice->chalice);
    PutSlots(record, *chalice);
    constexpr std::array<u8, 8> kMark{0x74, 0x6E, 0x75, 0x48, 0x00, 0x00, 0x72, 0x65};
    std::copy(kMark.begin(), kMark.end(), record.begin() + 92);
    std::copy(kMark.begin(), kMark.end(), record.begin() + 108);
    record[124] = 2;
    record[126] = 0x30;
    PutBe32(record, 128, 6);
    // The key is split into two base-32 digits here and at byte 139: key 53 gives alphabet indexes
    // 1 and 21.
    record[132] = static_cast<u8>(kAltarCodeAlphabet[key / 32]);
    constexpr std::array<u8, 4> kTag{0x73, 0x68, 0x63, 0x00};
    std::copy(kTag.begin(), kTag.end(), record.begin() + 133);
    record[139] = static_cast<u8>(kAltarCodeAlphabet[key % 32]);
    constexpr std::array<u8, 8> kStamp{0x00, 0x18, 0x37, 0xDF, 0x00, 0x18, 0x37, 0xDF};
    std::copy(kStamp.begin(), kStamp.end(), record.begin() + 164);
    // Byte 625 begins at bit 5000. A full-length existing record keeps everything from there on,
    // and only then are the features rewritten; otherwise a fixed set of starting bits is used.
    if (existing.size() == kAltarRecordBytes) {
        std::copy(existing.begin() + 625, existing.end(), record.begin() + 625);
    } else {
        for (const u32 bit : {5001u, 5002u, 5100u, 5200u, 5300u, 5500u}) {
            SetBit(record, bit);
        }
    }
    PutFeatures(record, *chalice);
    return record;
}

// The four leading 0xFF bytes are what makes ClassifyAltarRecord report this record as Empty.
AltarRecord EmptyAltarRecord() {
    AltarRecord record{};
    std::fill_n(record.begin(), 4, 0xFF);
    record[8] = 0x80;
    std::fill(record.begin() + 12, record.begin() + 92, 0xFF);
    record[124] = 2;
    record[126] = 0x30;
    return record;
}

// Works on a copy and leaves the outcome at its default when nothing has to change. A known
// dungeon is kept, with slots and features refreshed if it is a standard one. An empty altar is
// kept too. Anything else is rebuilt from its standard channel or, failing that, emptied.
AltarRepair RepairAltarRecord(std::span<const u8> record) {
    AltarRepair repair;
    std::copy_n(record.begin(), std::min(record.size(), kAltarRecordBytes), repair.record.begin());
    if (record.size() > 7 && record[0] == kDungeonRecord && KnownDungeon(record)) {
        const u16 channel = StandardChannelKey(record);
        const u8 key = record[1];
        // The channel must name the same key as the head. That match also proves the chalice
        // exists, so the lookup below can be dereferenced, and the full length is needed for the
        // comparison.
        if (record.size() == kAltarRecordBytes && channel == 256 + key && record[2] == kStandardFolder) {
            const StandardChalice& chalice = *ChaliceOf(key);
            PutSlots(repair.record, chalice);
            PutFeatures(repair.record, chalice);
            if (!std::equal(repair.record.begin(), repair.record.end(), record.begin())) {
                repair.outcome = AltarRepair::Repaired;
            }
        }
        return repair;
    }
    if (record.size() > 7 && AllFf(record)) {
        return repair;
    }
    if (const u16 channel = StandardChannelKey(record); channel != 0) {
        repair.outcome = AltarRepair::Standard;
        // A nonzero channel key means the chalice was found, so the optional holds a record.
        // Passing the old record keeps its bits from 5000 on.
        repair.record = *StandardAltarRecord(static_cast<u8>(channel - 256), record);
        return repair;
    }
    repair.outcome = AltarRepair::Empty;
    repair.record = EmptyAltarRecord();
    // Read from the original bytes, since the emptied record no longer holds the chalice id.
    repair.chalice = AltarRecordChalice(record);
    return repair;
}

std::optional<u32> AltarRecordChalice(std::span<const u8> record) {
    if (record.size() < 20) {
        return std::nullopt;
    }
    const u32 id = ReadBe32(record, 16);
    if (!IsChaliceGoods(id)) {
        return std::nullopt;
    }
    return id;
}

bool IsChaliceGoods(s64 goods) {
    return goods >= 6100 && goods <= 6599;
}

// Accepts exactly one set bit up to 64, counted downwards: 64 is altar 0, 16 is altar 2 and 1 is
// altar 6.
std::optional<s32> AltarOfPickBits(u32 bits) {
    if (bits == 0 || bits > 64 || (bits & (bits - 1)) != 0) {
        return std::nullopt;
    }
    s32 index = 0;
    while ((bits >> index) != 1) {
        ++index;
    }
    return 6 - index;
}

// The flags must be sorted for the binary search. Flag 9022 alone gives altar 2; no flag or
// several at once give nothing.
std::optional<s32> AltarPickedIn(std::span<const s32> flags) {
    u32 bits = 0;
    for (s32 altar = 0; altar < kAltars; ++altar) {
        if (std::binary_search(flags.begin(), flags.end(), 9020 + altar)) {
            bits |= 1u << (6 - altar);
        }
    }
    return AltarOfPickBits(bits);
}

std::optional<s32> AltarOfWarpRequest(s32 flag) {
    if (flag < 72100420 || flag > 72100426) {
        return std::nullopt;
    }
    return flag - 72100420;
}

// The first value after a load is only a baseline; a later different one becomes the pick. Own
// altar 2 and then 4 picks 4, while a missing value changes nothing.
void ChaliceAltarPick::ObserveOwn(std::optional<s32> own) {
    if (!own) {
        return;
    }
    if (own_seen && own != last_own) {
        pick = own;
    }
    own_seen = true;
    last_own = own;
}

void ChaliceAltarPick::ObserveTeam(std::optional<s32> team) {
    if (!team) {
        return;
    }
    // Only a change counts, so a team value that keeps arriving does not override a newer own pick
    // or warp.
    if (team != last_team) {
        pick = team;
    }
    last_team = team;
}

void ChaliceAltarPick::Warps(s32 altar) {
    pick = altar;
}

// Makes the next own value a baseline again. The pick and the last team value survive the load.
void ChaliceAltarPick::Loaded() {
    own_seen = false;
    last_own.reset();
}

void ChaliceAltarPick::Reset() {
    *this = ChaliceAltarPick{};
}

// Returns the pick only if it differs from the current altar; an unknown current altar counts as
// different.
std::optional<s32> ChaliceAltarPick::ForLoad(std::optional<s32> current) const {
    if (!pick || (current && *current == *pick)) {
        return std::nullopt;
    }
    return pick;
}

// Returns 0 for a team record that is not usable, 1 if it equals the own record, 2 for a new
// dungeon and 3 for an empty altar.
u8 TakeTeamAltarRecord(std::span<const u8> own, std::span<const u8> team) {
    if (team.size() < 8) {
        return 0;
    }
    const bool dungeon = team[0] == kDungeonRecord;
    if ((dungeon && !KnownDungeon(team)) || (!dungeon && !AllFf(team))) {
        return 0;
    }
    // The four-iterator form also compares lengths, so records of different size are never equal.
    if (std::equal(own.begin(), own.end(), team.begin(), team.end())) {
        return 1;
    }
    return dungeon ? 2 : 3;
}

std::vector<s32> AltarRemovals::Observe(const std::array<std::optional<AltarRecordKind>, kAltars>& kinds,
                                        bool report) {
    std::vector<s32> removed;
    for (s32 altar = 0; altar < kAltars; ++altar) {
        const auto& kind = kinds[static_cast<std::size_t>(altar)];
        if (!kind) {
            // An altar without a reading keeps its last known kind, so a gap does not hide a
            // removal.
            continue;
        }
        auto& seen = last[static_cast<std::size_t>(altar)];
        if (report && seen == AltarRecordKind::Dungeon && *kind == AltarRecordKind::Empty) {
            removed.push_back(altar);
        }
        // Updated even when report is false: a removal seen then is absorbed and not reported by a
        // later call.
        seen = kind;
    }
    return removed;
}

// With no kinds remembered, the next observation cannot report a removal.
void AltarRemovals::Reset() {
    last.fill(std::nullopt);
}

} // namespace Core::Quillmoor
