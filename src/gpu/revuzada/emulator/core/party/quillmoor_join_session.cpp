/*
 * Reads and drives the running game's multiplayer session through fixed offsets into its image and
 * its state structures. Routines called by offset are first compared with expected bytes, so a
 * game image that differs ends in an early return. On the host, OpenTeamSession opens the session
 * and TeamSessionJoinData turns it into bytes; on the guest, JoinTeamSession feeds such bytes back
 * to the game. Member records from OtherSessionMembers get their board names by a pointer search
 * whose hits and misses are cached. A lamp trip tries a direct placement first and falls back to
 * the game's own lamp warp.
 */
#include "emulator/core/party/quillmoor_join_session.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/map_boards.h"
#include "model/rules/map_items.h"
#include "model/rules/search_caches.h"
#include "model/rules/session_rules.h"

namespace Core::Quillmoor::Coop {

// Each thread has its own copy, so the outcome of the lamp step can be read only on the thread
// that ran it; another thread sees the "invalid_object" default or its own last result.
thread_local HealingFountainAvailability healing_fountain_availability;

namespace {

constexpr u64 kSummonRootPlace = 0x553B120;
constexpr u64 kSummonManagerField = 0xC50;
constexpr u64 kSessionObjectPlace = 0x553D6D0;

// The session array of the matching state.
constexpr u64 kMatchingBytes = 0x128;
constexpr u64 kLocalMemberField = 0xD0;
constexpr u64 kMembersFirstField = 0xF8;
constexpr u64 kMembersEndField = 0x100;
// The last field read from the matching state: 0x124 plus its 4 bytes ends at 0x128, exactly the
// span that is access-checked. A field added further on needs a larger kMatchingBytes.
constexpr u64 kSessionKindField = 0x124;
constexpr u64 kMemberRecordBytes = 32;
// Room for 0x100 / 32 = 8 records. A longer span is taken as a bad pointer pair and not walked.
constexpr u64 kMostMemberArrayBytes = 0x100;
constexpr s32 kHostingSession = 3;
constexpr s64 kFreshMapBoardNs = 3'000'000'000;

// The name search.
constexpr u64 kIdentityBlock = 512;
// The pointers followed fill 32 * 8 = 256 bytes, the first half of the 512-byte identity block. At
// the second level 16 * 8 = 128 bytes are used, again half of the 256-byte block searched there.
constexpr u64 kFirstLevelPointers = 32;
constexpr u64 kFirstLevelBlock = 256;
constexpr u64 kSecondLevelPointers = 16;
constexpr u64 kSecondLevelBlock = 128;
constexpr u64 kLeastPointedBytes = 64;
constexpr std::size_t kMostLoggedIdentities = 15;

// The game's routines this unit calls (System V, game's thread).
constexpr u64 kSameMember = 0xCA1C70;
constexpr u64 kOpenSession = 0x1788ED0;
constexpr u64 kPrepareJoinData = 0xC8F500;
constexpr u64 kBuildJoinData = 0xC90270;
constexpr u64 kJoinDataValid = 0xC90D80;
constexpr u64 kSerializeJoinData = 0xC90B00;
constexpr u64 kEmptyJoinData = 0xC8FBF0;
constexpr u64 kReadJoinData = 0xC90DD0;
constexpr u64 kJoinSession = 0x1789010;
constexpr u64 kAfterJoin = 0x1FF58B0;
constexpr u64 kDestroyJoinData = 0xC90520;
constexpr u64 kLampWarp = 0x132E050;
constexpr u64 kWriterTable = 0x53B2C80;
constexpr u64 kReaderTable = 0x53B2BE0;
// One size serves the join data object, the serialized output and the largest input a guest
// accepts, so whatever the host's side produces also fits the guest's copy buffer.
constexpr u64 kJoinDataBytes = 512;
constexpr float kSessionOpenArgument = 86400.0f;

/// The image must reach past the last routine entry the warp sequence calls.
constexpr u64 kWarpImageBytes = 0x1ED07A1;
constexpr u32 kOpeningEffect = 9001;

// Only adds the offset to the image base and casts; nothing is checked here. Callers must have
// confirmed the entry with GameRoutineIntact or RoutinesIntact, and the type given must match the
// routine's real signature and calling convention.
template <typename Routine>
Routine SessionRoutine(u64 offset) {
    return reinterpret_cast<Routine>(image_base + offset);
}

bool SessionReadable(u64 address, u64 length) {
    return address >= kPointerFloor && HasMemoryAccess(address, length, MemoryProt::Read);
}

bool SessionWritable(u64 address, u64 length) {
    return address >= kPointerFloor && HasMemoryAccess(address, length, MemoryProt::Write);
}

// All 8 bytes of the pointer must lie inside the image, hence `place + 8`. The value comes back
// unchecked and 0 stands for any failure, so callers compare it with kPointerFloor before using
// it.
u64 ImagePointer(u64 place) {
    if (image_base == 0 || MemoryPatcher::g_eboot_image_size < place + 8) {
        return 0;
    }
    return ReadGame<u64>(image_base + place).value_or(0);
}

/// Each routine checked by its first bytes; the first one that fails is named
/// once per run in a Warning, and none is called.
bool RoutinesIntact(std::initializer_list<u64> routines, std::string_view caller) {
    // The set is shared by all callers, so a routine already reported for one caller stays silent
    // for the next. The lock covers just the insert and is released before logging.
    static std::mutex said_mutex;
    static std::set<u64> said;
    for (const u64 routine : routines) {
        if (GameRoutineIntact(routine)) {
            continue;
        }
        bool first = false;
        {
            const std::lock_guard lock(said_mutex);
            first = said.insert(routine).second;
        }
        if (first) {
            LOG_WARNING("Debug", "Quillmoor {}: the game's routine at {:#x} is not the expected one; not called",
                        caller, routine);
        }
        return false;
    }
    return true;
}

/// Two session records denote the same member: the game's comparison when its
/// routine can be checked, else the same identity value in their first 8 bytes.
bool SameSessionMember(u64 a, u64 b) {
    if (GameRoutineIntact(kSameMember)) {
        return SessionRoutine<bool(QM_GAME_CALL*)(u64, u64)>(kSameMember)(a, b);
    }
    // If either record cannot be read the answer is "not the same", which makes
    // OtherSessionMembers keep that record as another member.
    const std::optional<u64> first = ReadGame<u64>(a);
    const std::optional<u64> second = ReadGame<u64>(b);
    return first && second && *first == *second;
}

std::string SpacedUpperHex(std::span<const u8> bytes) {
    std::string text;
    for (const u8 byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += fmt::format("{:02X}", byte);
    }
    return text;
}

// ---- the name search ----

struct SessionNames {
    // Guards both the cache and the set of identities already logged; SessionMemberBoardName holds
    // it from the lookup through the search to the stored result.
    std::mutex mutex;
    SessionNameCache cache;
    std::set<u64> logged;
};

SessionNames& Names() {
    static SessionNames names;
    return names;
}

/// The online id one of the candidates has in the block, when it is readable.
std::optional<std::string> IdInBlock(u64 address, u64 length, std::span<const std::string> ids) {
    // The whole block has to be readable. One that runs into unmapped memory is skipped rather
    // than searched in part, though SearchIdentity may still follow the pointers at its start.
    if (!SessionReadable(address, length)) {
        return std::nullopt;
    }
    std::vector<u8> bytes(length);
    if (!ReadGameBytes(address, bytes.data(), length)) {
        return std::nullopt;
    }
    return FindOnlineIdIn(bytes, ids);
}

/// The pointers stored in the first `count` words at the address (0 for an
/// unreadable word).
std::vector<u64> PointersAt(u64 address, u64 count) {
    std::vector<u64> pointers(count, 0);
    for (u64 i = 0; i < count; ++i) {
        pointers[i] = ReadGame<u64>(address + i * 8).value_or(0);
    }
    return pointers;
}

struct FoundName {
    SessionNameCache::Block block;
    std::string id;
};

// Searches depth first: the identity block, then each block it points to, followed by that block's
// own pointers before the next first-level one. The first hit wins and is returned with its block,
// so that a later lookup can reread that block alone. A complete miss can cost up to 1 + 32 + 32 *
// 16 = 545 block scans, which is why the caller caches misses as well.
std::optional<FoundName> SearchIdentity(u64 identity, std::span<const std::string> ids) {
    if (identity < kPointerFloor) {
        return std::nullopt;
    }
    if (auto id = IdInBlock(identity, kIdentityBlock, ids)) {
        return FoundName{{identity, kIdentityBlock}, std::move(*id)};
    }
    for (const u64 first : PointersAt(identity, kFirstLevelPointers)) {
        // Drops the zeros that PointersAt gives for unreadable words, along with values that are
        // no pointers. The 64 bytes asked for are fewer than the block searched next, so a short
        // allocation fails the id search yet still has its pointers followed.
        if (!SessionReadable(first, kLeastPointedBytes)) {
            continue;
        }
        if (auto id = IdInBlock(first, kFirstLevelBlock, ids)) {
            return FoundName{{first, kFirstLevelBlock}, std::move(*id)};
        }
        for (const u64 second : PointersAt(first, kSecondLevelPointers)) {
            if (!SessionReadable(second, kLeastPointedBytes)) {
                continue;
            }
            if (auto id = IdInBlock(second, kSecondLevelBlock, ids)) {
                return FoundName{{second, kSecondLevelBlock}, std::move(*id)};
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> BoardNameOfSessionMember(u64 member, std::span<const std::string> ids, bool force) {
    return SessionMemberBoardName(member, ids, force);
}

// ---- lamps ----

struct LampLogs {
    std::mutex mutex;
    std::set<u32> missing_logged;
    std::map<u32, std::string> described;
};

LampLogs& Lamps() {
    static LampLogs logs;
    return logs;
}

} // namespace

u64 GetSummonManagerRoot() {
    return ImagePointer(kSummonRootPlace);
}

u64 GetSummonManager() {
    const u64 root = GetSummonManagerRoot();
    if (root < kPointerFloor) {
        return 0;
    }
    return ReadGame<u64>(root + kSummonManagerField).value_or(0);
}

std::vector<u64> OtherSessionMembers() {
    std::vector<u64> others;
    const u64 matching = GetMatchingState();
    if (!SessionReadable(matching, kMatchingBytes)) {
        return others;
    }
    const u64 first = ReadGame<u64>(matching + kMembersFirstField).value_or(0);
    const u64 end = ReadGame<u64>(matching + kMembersEndField).value_or(0);
    // `end <= first` is tested before the subtraction, since an unsigned `end - first` would
    // otherwise wrap to a huge length.
    if (first < kPointerFloor || end <= first || end - first > kMostMemberArrayBytes ||
        !SessionReadable(first, end - first)) {
        return others;
    }
    const u64 local = matching + kLocalMemberField;
    // The remaining length is compared instead of `record + 32 <= end`, and it cannot wrap because
    // `record` never passes `end`. A trailing partial record is ignored: a span of 80 bytes gives
    // two records and leaves 16 bytes unused.
    for (u64 record = first; end - record >= kMemberRecordBytes; record += kMemberRecordBytes) {
        if (!SameSessionMember(record, local)) {
            others.push_back(record);
        }
    }
    return others;
}

bool HostHasRoomForMore() {
    const u64 matching = GetMatchingState();
    if (!SessionReadable(matching, kMatchingBytes) ||
        ReadValue<int>(matching, kSessionKindField) != kHostingSession) {
        return false;
    }
    const u64 first = ReadGame<u64>(matching + kMembersFirstField).value_or(0);
    const u64 end = ReadGame<u64>(matching + kMembersEndField).value_or(0);
    // Without a usable array the host still counts itself, so the number is 1 and not 0. Otherwise
    // a span of 64 bytes gives 2 members.
    const u64 members = first < kPointerFloor || end <= first ? 1 : (end - first) / kMemberRecordBytes;
    const s64 now = SteadyNanoseconds();
    const std::lock_guard lock(map_board_mutex);
    const s64 age = now - map_board_time;
    // A time of 0 means no board has been stored. The age turns negative if a board is stored
    // between reading the clock and taking the lock; that counts as not fresh, and the answer is
    // simply no for this call.
    if (map_board_time == 0 || age < 0 || age > kFreshMapBoardNs) {
        return false;
    }
    return RoomForMore(true, members, map_board.size());
}

std::optional<std::string> SessionMemberBoardName(u64 member, std::span<const std::string> online_ids,
                                                  bool force) {
    SessionNames& names = Names();
    const std::lock_guard lock(names.mutex);
    // The cache is keyed by the value in the record's first 8 bytes, not by the record's address,
    // so a member whose record moves within the array keeps its entry. An unreadable record gives
    // identity 0, which SearchIdentity turns down at once.
    const u64 identity = member >= kPointerFloor ? ReadGame<u64>(member).value_or(0) : 0;
    const s64 now = SteadyMilliseconds();
    const SessionNameCache::LookupResult cached = names.cache.Lookup(identity, online_ids, now, force);
    if (cached.kind == SessionNameCache::Answer::Wait) {
        return std::nullopt;
    }
    if (cached.kind == SessionNameCache::Answer::Found) {
        // The cache remembers where an id was found, not a name to trust: the block is read again
        // each time, because the game may have reused that memory. If no candidate id is there any
        // more, the entry is dropped and the full search runs in the same call.
        if (auto id = IdInBlock(cached.block.address, cached.block.size, online_ids)) {
            return BoardMemberOfOnlineId(*id);
        }
        names.cache.Forget(identity);
    }
    if (std::optional<FoundName> found = SearchIdentity(identity, online_ids)) {
        names.cache.Found(identity, online_ids, found->block);
        return BoardMemberOfOnlineId(found->id);
    }
    names.cache.Missed(identity, online_ids, now);
    // The insert comes before the size test, so the count includes this identity and the 15th is
    // still logged while the 16th is not. The head of the memory is read only for those first
    // misses.
    const bool first_miss = names.logged.insert(identity).second;
    std::array<u8, 64> head{};
    if (first_miss && names.logged.size() <= kMostLoggedIdentities && identity >= kPointerFloor &&
        ReadGameBytes(identity, head.data(), head.size())) {
        LOG_INFO("Debug", "Quillmoor party: no online id in session member {:#x}, identity {}", member,
                 SpacedUpperHex(head));
    }
    return std::nullopt;
}

void InstallSessionMemberSeams() {
    party_death_seams.other_session_members = &OtherSessionMembers;
    party_death_seams.session_member_board_name = &BoardNameOfSessionMember;
}

// ---- the team session ----

bool OpenTeamSession() {
    const u64 session = ImagePointer(kSessionObjectPlace);
    if (session < kPointerFloor || image_base == 0 || !team_join_ready ||
        !RoutinesIntact({kOpenSession}, "team join")) {
        return false;
    }
    const bool ok = SessionRoutine<bool(QM_GAME_CALL*)(u64, float)>(kOpenSession)(session, kSessionOpenArgument);
    LOG_INFO("Debug", "Quillmoor team join: the host opens its session (ok={})", ok);
    return ok;
}

std::optional<std::vector<u8>> TeamSessionJoinData() {
    const u64 matching = GetMatchingState();
    // Write access is required, not just read, because the prepare routine is handed addresses
    // inside the matching state. All five routines are checked up front, so the sequence cannot
    // stop halfway with a built object left undestroyed.
    if (!SessionWritable(matching, kMatchingBytes) || image_base == 0 || !team_join_ready ||
        !RoutinesIntact({kPrepareJoinData, kBuildJoinData, kJoinDataValid, kSerializeJoinData, kDestroyJoinData},
                        "team join")) {
        return std::nullopt;
    }
    using PrepareRoutine = void(QM_GAME_CALL*)(u64, u64, u32);
    using PairRoutine = void(QM_GAME_CALL*)(void*, u64);
    using TestRoutine = bool(QM_GAME_CALL*)(void*);
    using StreamRoutine = void(QM_GAME_CALL*)(void*, void*);
    using ObjectRoutine = void(QM_GAME_CALL*)(void*);
    alignas(16) std::array<u8, kJoinDataBytes> work{};
    SessionRoutine<PrepareRoutine>(kPrepareJoinData)(matching + 0x18, matching + 0x38, 1);
    SessionRoutine<PairRoutine>(kBuildJoinData)(work.data(), matching + 0x38);
    std::optional<std::vector<u8>> data;
    if (SessionRoutine<TestRoutine>(kJoinDataValid)(work.data())) {
        alignas(16) std::array<u8, kJoinDataBytes> output{};
        alignas(16) std::array<u8, 96> writer{};
        const u64 table = image_base + kWriterTable;
        const u64 buffer = reinterpret_cast<u64>(output.data());
        const u64 capacity = kJoinDataBytes;
        // Sets up the game's stream writer by hand: its routine table at 0x00, the buffer at 0x10
        // and the capacity at both 0x18 and 0x38. The serializer leaves the number of bytes
        // written at 0x30, read back below.
        std::memcpy(writer.data() + 0x00, &table, 8);
        std::memcpy(writer.data() + 0x10, &buffer, 8);
        std::memcpy(writer.data() + 0x18, &capacity, 8);
        std::memcpy(writer.data() + 0x38, &capacity, 8);
        SessionRoutine<StreamRoutine>(kSerializeJoinData)(work.data(), writer.data());
        u64 written = 0;
        std::memcpy(&written, writer.data() + 0x30, 8);
        // A count of 0 or one above 512 is refused, since copying it would return an empty result
        // or read past `output`.
        if (written >= 1 && written <= kJoinDataBytes) {
            data.emplace(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(written));
        }
    }
    // Runs on the invalid path too: the build routine has already filled `work`, whatever the
    // validity test said.
    SessionRoutine<ObjectRoutine>(kDestroyJoinData)(work.data());
    LOG_INFO("Debug", "Quillmoor team join: the host's session join data: {} bytes", data ? data->size() : 0);
    return data;
}

int JoinTeamSession(std::span<const u8> join_data, u32 session_word, u32 player_slot) {
    const u64 session = ImagePointer(kSessionObjectPlace);
    const u64 global = GetGlobalState();
    const u64 root = GetSummonManagerRoot();
    if (session < kPointerFloor || join_data.empty() || join_data.size() > kJoinDataBytes ||
        !SessionWritable(global, 0x1650) || !SessionWritable(root, 0xAA0) || image_base == 0 || !team_join_ready ||
        !RoutinesIntact({kEmptyJoinData, kReadJoinData, kJoinSession, kAfterJoin, kDestroyJoinData},
                        "team join")) {
        return 0;
    }
    // The guest's own spot is read before anything is written, so a failure here leaves the game's
    // state as it was. The same spot is written back after the join, which keeps the guest in
    // place.
    SummonPlacementDescriptor own;
    std::string_view why;
    if (!ReadLocalSummonPlacement(own, why)) {
        LOG_INFO("Debug", "Quillmoor team join: no spot to join from ({})", why);
        return 0;
    }
    using ObjectRoutine = void(QM_GAME_CALL*)(void*);
    using ReadRoutine = bool(QM_GAME_CALL*)(void*, void*);
    using JoinRoutine = s32(QM_GAME_CALL*)(u64, void*);
    using PlainRoutine = void(QM_GAME_CALL*)();
    // The reader gets the address of this local copy instead of the caller's read-only span. Input
    // over 512 bytes was refused above, and shorter input is followed by zeros.
    alignas(16) std::array<u8, kJoinDataBytes> copy{};
    std::memcpy(copy.data(), join_data.data(), join_data.size());
    alignas(16) std::array<u8, 48> reader{};
    const u64 table = image_base + kReaderTable;
    const u64 length = join_data.size();
    const u64 buffer = reinterpret_cast<u64>(copy.data());
    // The reader's layout differs from the writer's: the length sits at 0x08 and the buffer at
    // 0x10, and the byte at 0x24 is set to 1 before use.
    std::memcpy(reader.data() + 0x00, &table, 8);
    std::memcpy(reader.data() + 0x08, &length, 8);
    std::memcpy(reader.data() + 0x10, &buffer, 8);
    reader[0x24] = 1;
    alignas(16) std::array<u8, kJoinDataBytes> work{};
    SessionRoutine<ObjectRoutine>(kEmptyJoinData)(work.data());
    const bool read = SessionRoutine<ReadRoutine>(kReadJoinData)(work.data(), reader.data());
    s32 joined = 0;
    if (read) {
        // These two values go in before the join routine runs. Just the low byte of the slot is
        // kept, so 0x103 would be stored as 3.
        WriteGame<u32>(global + 0x16F0, session_word);
        WriteGame<u8>(global + 0x16F4, static_cast<u8>(player_slot & 0xFF));
        joined = SessionRoutine<JoinRoutine>(kJoinSession)(session, work.data());
        const std::array<float, 4> position{own.x, own.y, own.z, 1.0f};
        const std::array<float, 4> rotation{0.0f, own.heading, 0.0f, 0.0f};
        // The placement is written whatever the join routine returned, and before kAfterJoin is
        // called. Map, position and rotation go to several places in the global state and have to
        // agree, so a change to one group belongs in the others as well.
        WriteGame<u32>(global + 0x14C0, own.map);
        WriteGame(global + 0x14A0, position);
        WriteGame(global + 0x14B0, rotation);
        WriteGame<u32>(global + 0x14C4, own.map);
        WriteGame(global + 0x14D0, position);
        WriteGame(global + 0x14E0, rotation);
        WriteGame(global + 0x1620, position);
        WriteGame(global + 0x1630, rotation);
        WriteGame<u32>(global + 0x1640, own.area);
        WriteGame<u32>(global + 0x1644, own.map);
        WriteGame<u8>(global + 0x1648, 1);
        WriteGame<u32>(root + 0xA98, 1);
        SessionRoutine<PlainRoutine>(kAfterJoin)();
        ReceiveRevuzadaPlacement(own);
    }
    SessionRoutine<ObjectRoutine>(kDestroyJoinData)(work.data());
    LOG_INFO("Debug",
             "Quillmoor team join: joining the host's session ({} bytes, read={} joined={}) in place on map {:#x} "
             "({}, {}, {})",
             join_data.size(), read, joined, own.map, own.x, own.y, own.z);
    return read ? joined : 0;
}

// ---- lamps ----

void ApplyHealingFountainHostAvailability(const GuestRegisterSnapshot* snapshot) {
    HealingFountainAvailability& r = healing_fountain_availability;
    // Resetting first makes every early return leave a truthful record: an unreadable lamp keeps
    // the default "invalid_object", with no values left over from the previous lamp.
    r = {};
    r.object = snapshot != nullptr ? snapshot->r13 : 0;
    const u64 lamp = r.object;
    if (!SessionReadable(lamp, 0x4C)) {
        return;
    }
    const bool blocked = ReadValue<unsigned char>(lamp, 0x49) != 0;
    const bool missing = ReadValue<unsigned char>(lamp, 0x4A) != 0;
    r.blocked_before = r.blocked_after = blocked;
    if (!blocked && !missing) {
        r.result = "already_allowed";
        return;
    }
    if (Invading()) {
        r.result = "invader";
        return;
    }
    r.player = GetLocalPlayer();
    r.has_effect_9001 = r.player >= kPointerFloor && HasPlayerEffect(r.player, kOpeningEffect);
    // Which bytes may be cleared is decided by the rule in LampBytesToClear from both flags, the
    // effect and the party state. If it clears neither, the lamp is left alone.
    const LampBytes clear = LampBytesToClear(blocked, missing, r.has_effect_9001, InPartySession());
    if (!clear.clear_first && !clear.clear_second) {
        r.result = "not_multiplayer_host";
        return;
    }
    const u32 id = ReadValue<unsigned int>(lamp, 0x20);
    LampLogs& logs = Lamps();
    if (clear.clear_second) {
        bool first = false;
        {
            const std::lock_guard lock(logs.mutex);
            first = logs.missing_logged.insert(id).second;
        }
        if (first) {
            LOG_INFO("Debug", "Quillmoor lamp {} read its entity missing; cleared for the party", id);
        }
        // A failed write here is passed over, while a failed write of the byte at 0x49 ends the
        // step with "write_rejected" and leaves `blocked_after` at its old value.
        if (SessionWritable(lamp + 0x4A, 1)) {
            WriteGame<u8>(lamp + 0x4A, 0);
        }
    }
    if (clear.clear_first) {
        if (!SessionWritable(lamp + 0x49, 1) || !WriteGame<u8>(lamp + 0x49, 0)) {
            r.result = "write_rejected";
            return;
        }
    }
    r.blocked_after = false;
    r.result = "applied";
    // Built after the writes, so "missing" shows the byte as it now stands. Comparing it with the
    // last text for this lamp id keeps a step that runs repeatedly from logging the same state
    // again.
    const std::string description =
        fmt::format("special={} missing={} level={}", ReadValue<unsigned char>(lamp, 0x48),
                    ReadValue<unsigned char>(lamp, 0x4A), ReadValue<unsigned int>(lamp, 0x28));
    bool changed = false;
    {
        const std::lock_guard lock(logs.mutex);
        std::string& last = logs.described[id];
        changed = last != description;
        if (changed) {
            last = description;
        }
    }
    if (changed) {
        LOG_INFO("Debug", "Quillmoor lamp {} unlocked for the party: {}", id, description);
    }
}

bool WarpGuestToLampPoint(const LampPoint& point) {
    const u64 global = GetGlobalState();
    if (!SessionWritable(global, 0x1530)) {
        return false;
    }
    // Refuses before anything is written when the byte at 0x8 is set or the image is too short for
    // the warp sequence, so the fallback in StartTripToLamp starts without a half-made placement.
    if (ReadValue<unsigned char>(global, 0x8) != 0 || image_base == 0 ||
        MemoryPatcher::g_eboot_image_size < kWarpImageBytes) {
        return false;
    }
    SummonPlacementDescriptor d;
    d.map = point.map;
    d.x = point.x;
    d.y = point.y;
    d.z = point.z;
    d.heading = point.yaw;
    d.area = 0;
    if (!WriteTransportedSummonPlacement(global, d)) {
        return false;
    }
    NativeWarpRun run;
    const std::string_view failed = RunNativeWarp(global, point.map, false, run);
    if (failed.empty()) {
        return true;
    }
    // Only this failure clears the byte at 0x1520 again; after other failures it stays as
    // RunNativeWarp left it.
    if (failed == "native_select_failed" && SessionWritable(global + 0x1520, 1)) {
        WriteGame<u8>(global + 0x1520, 0);
    }
    return false;
}

std::optional<LampPoint> StartTripToLamp(s32 lamp_id) {
    const u64 global = GetGlobalState();
    if (global >= kPointerFloor) {
        LOG_INFO("Debug", "Quillmoor party guest trip: summon warp byte was {}",
                 ReadGame<u8>(global + 0x1520).value_or(0));
        // The lamp id is stored and the warp byte cleared before either kind of warp is tried; the
        // log above keeps the byte's old value. If the global state is unusable this is skipped,
        // and the placement below fails too, leaving the game's own warp.
        if (SessionWritable(global + 0x1528, 4)) {
            WriteGame<u32>(global + 0x1528, static_cast<u32>(lamp_id));
        }
        if (SessionWritable(global + 0x1520, 1)) {
            WriteGame<u8>(global + 0x1520, 0);
        }
    }
    const LampPoint* point = FindLampPoint(lamp_id);
    // The null test comes first, so a true `placed` also proves that `point` can be dereferenced
    // at the end.
    const bool placed = point != nullptr && WarpGuestToLampPoint(*point);
    if (!placed && RoutinesIntact({kLampWarp}, "party guest trip")) {
        SessionRoutine<void(QM_GAME_CALL*)(u64, s32)>(kLampWarp)(0, lamp_id);
    }
    LOG_INFO("Debug", "Quillmoor party guest warps to {} ({:#x}) placed at the lamp={}", lamp_id,
             PackedMapOfWarpPoint(lamp_id), placed);
    // No value means no placement, not necessarily no trip: the game's lamp warp may have been
    // called, or its routine may have failed the check. Callers get a point only when the guest
    // was sent to those exact coordinates.
    if (!placed) {
        return std::nullopt;
    }
    return *point;
}

} // namespace Core::Quillmoor::Coop
