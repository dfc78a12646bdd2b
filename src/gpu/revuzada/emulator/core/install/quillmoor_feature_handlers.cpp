/*
 * Turns the register snapshot taken at a hook site into a decision or a change for the game.
 * Handlers that return bool answer whether the game's own step is to be left out; the others
 * rewrite registers or fields of game memory so that the game's next instructions see different
 * values, or only count and log. The pacing handlers share one SendPace behind send_pace_mutex,
 * and the bullet trace and its summary share a tally behind a mutex of their own.
 * SetEnemyHpSendState and RestoreEnemyHpSession work as a pair on one thread, in that order.
 */
#include "emulator/core/install/quillmoor_feature_handlers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_team_title.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "model/party/character_items.h"
#include "model/rules/boss_runner.h"
#include "model/rules/enemy_roles.h"
#include "model/rules/map_boards.h"
#include "model/rules/packet_trace.h"
#include "model/rules/party_death_rules.h"

namespace Core::Quillmoor {

namespace {

// Counts the entries of both maps together. It is a threshold for pruning and not a cap: while
// more than 512 keys are younger than five seconds, the maps keep growing.
constexpr std::size_t kSendPacePruneAt = 512;
constexpr s64 kSendPaceKeepUs = 5'000'000;
constexpr double kEventSyncPerSecond = 60.0;
constexpr double kEventSyncBurst = 2.0;

} // namespace

SendPace::SendPace() {
    last_.max_load_factor(1.0f);
    buckets_.max_load_factor(1.0f);
}

// Asking is also recording: a true answer starts a new interval for the key, so call this only
// when a send is really due. A refusal leaves the stored time alone, so repeated refused calls do
// not push the next send further away.
bool SendPace::Allows(u64 key, s64 interval_us, s64 now_us) {
    Forget(now_us);
    const auto [entry, added] = last_.try_emplace(key, now_us);
    if (added) {
        return true;
    }
    // The tenth of slack keeps a send that comes slightly early from waiting for a whole further
    // frame. With an interval of 166667 us the integer division gives 16666, so a call 150001 us
    // after the last allowed one passes and one at 150000 us does not.
    if (now_us - entry->second < interval_us - interval_us / 10) {
        return false;
    }
    entry->second = now_us;
    return true;
}

// A token bucket per key, with the answer inverted compared with Allows: true means do not send.
// Skipped calls still refill the bucket, so their elapsed time is not lost.
bool SendPace::SkipsEventSync(u64 key, s64 now_us) {
    Forget(now_us);
    // A new key sends at once and keeps one token, so a second send at the same instant passes too
    // and a third is skipped. That gives the burst of two without charging the first send.
    const auto [entry, added] = buckets_.try_emplace(key, Bucket{1.0, now_us});
    if (added) {
        return false;
    }
    Bucket& bucket = entry->second;
    const double seconds = static_cast<double>(now_us - bucket.last_refill_us) / 1e6;
    // Fractions of a token carry over. From an empty bucket, a call after 10 ms finds 0.6 and is
    // skipped; another 10 ms later it finds 1.2, sends and leaves 0.2. The cap keeps a long pause
    // from saving up more than two sends.
    bucket.tokens = std::min(bucket.tokens + seconds * kEventSyncPerSecond, kEventSyncBurst);
    bucket.last_refill_us = now_us;
    if (bucket.tokens < 1.0) {
        return true;
    }
    bucket.tokens -= 1.0;
    return false;
}

// Forgetting does not loosen the pace. The longest interval used here is a third of a second, far
// below five seconds, and a bucket idle that long would be full at 2 and hold 1 after its next
// send, just what a new key starts with.
void SendPace::Forget(s64 now_us) {
    if (Size() < kSendPacePruneAt) {
        return;
    }
    std::erase_if(last_, [now_us](const auto& entry) { return now_us - entry.second > kSendPaceKeepUs; });
    std::erase_if(buckets_,
                  [now_us](const auto& entry) { return now_us - entry.second.last_refill_us > kSendPaceKeepUs; });
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

std::mutex send_pace_mutex;
SendPace send_pace;
// Read for each bullet in TraceBullet; the counting there goes on whether or not this is set.
std::atomic<bool> bullets_logged_each{false};

namespace {

constexpr u64 kObjectStandInBytes = 304;
constexpr u64 kEnemyStateField = 0x124;
constexpr u64 kSessionLostBytes = 2576;
constexpr u64 kSessionLostFlag = 0xA05;
constexpr u64 kHudRecordPlace = 0x5562878;
constexpr u64 kBossGaugeField = 0x1658;
constexpr u64 kBossGaugeBytes = 60;
constexpr u64 kTitleFlagPlace = 0x5580334;
constexpr u64 kTitleSlotField = 0x1490;
constexpr u64 kMemberListBegin = 0xF8;
constexpr u64 kMemberListEnd = 0x100;
// Room for eight entries of 32 bytes. A longer range is taken as a damaged list, and MemberEntries
// then returns nothing instead of walking it.
constexpr u64 kMemberListMostBytes = 0x100;
constexpr u64 kMemberEntryBytes = 32;
constexpr u64 kMemberOnlineId = 0x36;
constexpr u64 kOnlineIdBytes = 17;
constexpr u64 kHostMemberEntryShift = 0xD0;
constexpr u64 kBulletBytes = 144;
constexpr u32 kBulletsLoggedMost = 3000;
constexpr s64 kBossBulletPeriodMs = 30'000;
constexpr u64 kPositionBlock = 0x6C8;
constexpr u32 kPositionBlockBytes = 96;
constexpr u32 kPositionChannel = 4;

// Zeroed blocks that take the place of game objects, with just the one field filled in that the
// redirected code is meant to find. The handlers put their addresses into registers, so the blocks
// must stay at a fixed place for as long as the game runs.
struct StandIns {
    std::array<u8, kSessionLostBytes> session_lost{};
    std::array<u8, kObjectStandInBytes> hosting{};
    std::array<u8, kObjectStandInBytes> guest{};

    StandIns() {
        session_lost[kSessionLostFlag] = 1;
        const u32 hosting_state = 3;
        const u32 guest_state = 6;
        std::memcpy(hosting.data() + kEnemyStateField, &hosting_state, sizeof(hosting_state));
        std::memcpy(guest.data() + kEnemyStateField, &guest_state, sizeof(guest_state));
    }
};

StandIns stand_ins;

// Carries the real rdi from SetEnemyHpSendState to RestoreEnemyHpSession; 0 means nothing was
// swapped. It is per thread, so both sites must be reached on the same thread.
thread_local u64 saved_enemy = 0;

// Guards bullet_tally and bullets_by_id, which TraceBullet updates together. The running number in
// bullets_made is atomic and needs no lock.
std::mutex bullet_tally_mutex;
BulletTally bullet_tally;
std::map<s32, u64> bullets_by_id;
std::atomic<u64> bullets_made{0};

/// Counts the call; true while the count before it was below the limit.
bool LogsThisTime(std::atomic<u32>& logged, u32 limit) {
    return logged.fetch_add(1, std::memory_order_relaxed) < limit;
}

s64 NowMicroseconds() {
    return SteadyNanoseconds() / 1000;
}

u32 Low32(u64 value) {
    return static_cast<u32>(value);
}

/// A field of an object: none for a low object, a wrapping address or an unreadable field.
template <typename T>
std::optional<T> Field(u64 object, u64 offset) {
    // Because a failed read can be turned into 0 with value_or, and 0 is below the floor, calls
    // can be nested along a pointer chain: one broken link makes the following reads yield nothing
    // as well.
    if (object < kPointerFloor || object + offset < object) {
        return std::nullopt;
    }
    return ReadGame<T>(object + offset);
}

// Applies the same address checks as Field and writes nothing when they fail. The handlers here
// ignore the result, so a failed write simply leaves the game's value in place.
template <typename T>
bool SetField(u64 object, u64 offset, const T& value) {
    if (object < kPointerFloor || object + offset < object) {
        return false;
    }
    return WriteGame(object + offset, value);
}

u64 Address(const void* block) {
    return reinterpret_cast<u64>(block);
}

/// The online id of a session member record, none when unreadable or malformed.
std::optional<std::string> MemberOnlineId(u64 member) {
    std::array<u8, kOnlineIdBytes> bytes{};
    if (member < kPointerFloor || !ReadGameBytes(member + kMemberOnlineId, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    return NpOnlineIdAt(bytes);
}

/// The member pointers of an object's session member list.
std::vector<u64> MemberEntries(u64 object) {
    // Holds the addresses of the 32-byte entries themselves; a caller still has to read the member
    // pointer out of each with ReadPointer. ReceiveHpFromOwner depends on getting the entry's
    // address.
    std::vector<u64> entries;
    const u64 begin = Field<u64>(object, kMemberListBegin).value_or(0);
    const u64 end = Field<u64>(object, kMemberListEnd).value_or(0);
    if (begin < kPointerFloor || end < begin || end - begin > kMemberListMostBytes) {
        return entries;
    }
    // Comparing the remaining distance drops an incomplete last entry and cannot wrap, since end
    // is not below begin. A range of 0x50 bytes gives two entries and ignores the last 0x10.
    for (u64 entry = begin; end - entry >= kMemberEntryBytes; entry += kMemberEntryBytes) {
        entries.push_back(entry);
    }
    return entries;
}

std::string ItemCategory(u32 id) {
    static constexpr std::array<std::string_view, 5> kCategories{"weapon", "armor", "accessory", "item", "goods"};
    // The top four bits select the name, so 0x10000000 is armor and 0x40000000 is goods. The bound
    // keeps the index at 4 or less, the last element of the array; larger ids fall back to "item".
    if (id < 0x50000000) {
        return std::string(kCategories[(id >> 28) & 7]);
    }
    return "item";
}

} // namespace

const u8* HostingStandIn() {
    return stand_ins.hosting.data();
}
const u8* GuestStandIn() {
    return stand_ins.guest.data();
}
const u8* SessionLostStandIn() {
    return stand_ins.session_lost.data();
}

// Takes send_pace_mutex itself, so it must not be called with that mutex held. The object
// addresses passed as keys by the pacing handlers all land in one map, apart from the event-sync
// buckets.
bool SendPaceAllows(u64 key, s64 interval_us) {
    const std::lock_guard lock(send_pace_mutex);
    return send_pace.Allows(key, interval_us, NowMicroseconds());
}

bool SkipNetworkBanner(u64, const GuestRegisterSnapshot* regs) {
    static std::atomic<u32> logged{0};
    if (LogsThisTime(logged, 50)) {
        LOG_INFO("Debug", "Quillmoor party: multiplayer banner {} not shown", static_cast<s32>(regs->rdi));
    }
    return true;
}

bool SkipMemberLeftNotice(u64, const GuestRegisterSnapshot*) {
    static std::atomic<u32> logged{0};
    if (LogsThisTime(logged, 50)) {
        LOG_INFO("Debug", "Quillmoor party: a left member's notice not shown");
    }
    return true;
}

void SkipSessionLostWindow(u64, GuestRegisterSnapshot* regs) {
    static std::atomic<u32> logged{0};
    // The game's code goes on with rax pointing at a zeroed block in which only the byte at 0xA05
    // is 1, so its check of that flag reads as set. This happens on every call; only the log line
    // is limited.
    regs->rax = Address(SessionLostStandIn());
    if (LogsThisTime(logged, 20)) {
        LOG_INFO("Debug", "Quillmoor party: the session's end shows no \"Session lost.\" window");
    }
}

bool SkipSilentItemGet(u64, const GuestRegisterSnapshot* regs) {
    static std::atomic<u32> logged{0};
    // Read once, so the log line and the returned decision cannot disagree.
    const bool silent = ItemGetsSilent();
    if (LogsThisTime(logged, 300)) {
        LOG_INFO("Debug", "Quillmoor party: item-get popup {} {} x {} {}", ItemCategory(Low32(regs->rdx)),
                 Low32(regs->rcx), Low32(regs->r8), silent ? "not shown (a silent grant)" : "queued");
    }
    return silent;
}

bool SkipLanCutError(u64, const GuestRegisterSnapshot*) {
    static std::atomic<u32> logged{0};
    if (LogsThisTime(logged, 20)) {
        LOG_INFO("Debug", "Quillmoor party: lost-connection popup (OnLanCutError) not shown");
    }
    return true;
}

void MovePlayerNumberOn(u64, const GuestRegisterSnapshot* regs) {
    const s32 number = static_cast<s32>(regs->rax);
    if (regs->r15 < kPointerFloor || number < 1) {
        return;
    }
    // Wraps before the signed 16-bit range ends: 5 is followed by 6, 32765 by 32766, and 32766 by
    // 2, so the number 1 is not given out again by the wrap. Numbers below 1 were turned away
    // above and leave the field untouched.
    const s32 next = number < 32766 ? number + 1 : 2;
    SetField<s32>(regs->r15, 0x18, next);
    LOG_INFO("Debug", "Quillmoor party: a joining member got player number {}", number);
}

void PacePlayerState(u64, GuestRegisterSnapshot* regs) {
    const u64 object = regs->r12;
    const std::optional<s32> counter = Field<s32>(object, 0xC8);
    // A counter of 1 or less is treated as a send that is due. The pace is asked last because an
    // allowed answer uses up the interval; asking while no send was due would delay the real one.
    // When refused, writing 2 holds the counter just above the threshold.
    if (counter && *counter <= 1 && !SendPaceAllows(object, 166667)) {
        SetField<s32>(object, 0xC8, 2);
    }
}

void PaceSecondCounter(u64, GuestRegisterSnapshot* regs) {
    const s32 counter = static_cast<s32>(regs->rdx);
    if (counter <= 0) {
        // The same idea in a register: a refused send sees 1 instead of a value of 0 or less. An
        // allowed one keeps its low 32 bits with the upper half cleared. With the slack, sends are
        // at least 300000 us apart.
        regs->rdx = SendPaceAllows(regs->rbx, 333333) ? u64{Low32(regs->rdx)} : u64{1};
    }
}

void PaceEnemyHpRound(u64, GuestRegisterSnapshot* regs) {
    const u64 object = regs->rbx;
    const std::optional<s32> round = Field<s32>(object, 0x680);
    // Every fourth round counts as due. Refused, a round of 8 is put back to 7, which is no
    // multiple of four; sends for one object stay at least 60001 us apart.
    if (round && *round % 4 == 0 && !SendPaceAllows(object, 66667)) {
        SetField<s32>(object, 0x680, *round - 1);
    }
}

bool PaceEventSync(u64, const GuestRegisterSnapshot* regs) {
    const u64 object = regs->rdi;
    const std::optional<u32> kind = Field<u32>(object, 0x28);
    const std::optional<u16> first = Field<u16>(object, 0x2C);
    const std::optional<u16> second = Field<u16>(object, 0x48);
    // An event that cannot be identified is let through, since a key built from partial fields
    // would mix its pace with that of other events.
    if (!kind || !first || !second) {
        return false;
    }
    // The three fields occupy separate bits, so different events cannot share a key: kind 2, first
    // 3 and second 4 give 0x200030004.
    const u64 key = u64{*kind} << 32 | u64{*first} << 16 | u64{*second};
    const std::lock_guard lock(send_pace_mutex);
    return send_pace.SkipsEventSync(key, NowMicroseconds());
}

void TraceCharacterDeath(u64 site_id, GuestRegisterSnapshot* regs) {
    const std::span<const DeathFlagSite> sites = DeathFlagSites();
    if (site_id >= sites.size()) {
        return;
    }
    const DeathFlagSite& site = sites[site_id];
    // Each death site holds the character in a different register, chosen by the site's number:
    // rbx for 0, rcx for 1 and r15 for the rest.
    const u64 character = site.number == 0 ? regs->rbx : site.number == 1 ? regs->rcx : regs->r15;
    const u64 parameters = Field<u64>(Field<u64>(character, 0x3B0).value_or(0), 0x20).value_or(0);
    const s32 most = Field<s32>(parameters, 0xFC).value_or(0);
    // Filters on the maximum hit points. If any link to the parameters is unreadable, the maximum
    // is 0 and that value goes to the filter.
    if (!TracesDeathOf(most)) {
        return;
    }
    LOG_INFO("Debug", "Quillmoor boss death: {:#x} ({}) hp {}/{} flags {:#x} map {:#x} in session {}",
             Field<u32>(character, 8).value_or(0), site.what, Field<s32>(parameters, 0xF8).value_or(0), most,
             Field<u64>(character, 0x1E0).value_or(0), CurrentPlace().map, InPartySession());
    LogGameCallChainAt("boss death", regs->rsp);
}

void TraceBullet(u64, const GuestRegisterSnapshot* regs) {
    // Works on a copy read in one go, so the fields parsed below need no further access to game
    // memory.
    std::array<u8, kBulletBytes> bullet{};
    if (regs->rsi < kPointerFloor || !ReadGameBytes(regs->rsi, bullet.data(), bullet.size())) {
        return;
    }
    u32 owner = 0;
    s32 id = 0;
    std::memcpy(&owner, bullet.data(), 4);
    std::memcpy(&id, bullet.data() + 4, 4);
    {
        const std::lock_guard lock(bullet_tally_mutex);
        bullet_tally.Add(owner, id);
        ++bullets_by_id[id];
    }
    // Numbers each readable bullet, logged or not. The limit therefore applies to the first 3000
    // bullets made, and switching the log on after those prints nothing.
    const u64 number = bullets_made.fetch_add(1) + 1;
    if (number > kBulletsLoggedMost || !bullets_logged_each.load()) {
        return;
    }
    std::string fields;
    // Nine words as hexadecimal from offset 8 to 40, then 24 floats from 48 to 140, the last
    // ending exactly at byte 144. The word at 44 is not printed.
    for (u64 offset = 8; offset <= 40; offset += 4) {
        u32 value = 0;
        std::memcpy(&value, bullet.data() + offset, 4);
        fields += fmt::format(" {:x}", value);
    }
    std::string at;
    for (u64 offset = 48; offset <= 140; offset += 4) {
        float value = 0;
        std::memcpy(&value, bullet.data() + offset, 4);
        at += fmt::format(" {:.2f}", value);
    }
    LOG_INFO("Debug", "Quillmoor bullet: {} from {:#x} (#{} in this game) fields{} at{}", id, owner, number, fields,
             at);
}

u64 BulletsMade(int id) {
    const std::lock_guard lock(bullet_tally_mutex);
    const auto found = bullets_by_id.find(id);
    return found != bullets_by_id.end() ? found->second : 0;
}

void LogBossFightBullets() {
    static std::optional<s64> remembered;
    const s64 now = SteadyMilliseconds();
    // The first call only starts the period, so the earliest summary comes 30 s later. The time is
    // kept without a lock, which ties this function to a single calling thread.
    if (!remembered) {
        remembered = now;
        return;
    }
    if (now - *remembered < kBossBulletPeriodMs) {
        return;
    }
    remembered = now;
    std::vector<u32> bars;
    const u64 hud = image_base != 0 ? ReadPointer(image_base + kHudRecordPlace) : 0;
    std::array<u8, kBossGaugeBytes> gauges{};
    if (hud >= kPointerFloor && ReadGameBytes(hud + kBossGaugeField, gauges.data(), gauges.size())) {
        bars = BossGaugesUp(gauges);
    }
    std::string summary;
    {
        const std::lock_guard lock(bullet_tally_mutex);
        // Taken even when no gauge is up and nothing will be logged, so the tally is drawn off
        // every period and not just during a boss fight. The lock is released before the
        // formatting.
        summary = bullet_tally.TakeSummary(8);
    }
    if (bars.empty()) {
        return;
    }
    std::string shown;
    for (const u32 bar : bars) {
        shown += fmt::format("{}{:#x}", shown.empty() ? "" : " ", bar);
    }
    LOG_INFO("Debug", "Quillmoor boss fight bullets in {} s (bars {}): {}", kBossBulletPeriodMs / 1000, shown,
             summary);
}

void SetEnemyHpRoundState(u64, GuestRegisterSnapshot* regs) {
    const s32 state = Field<s32>(regs->rax, kEnemyStateField).value_or(0);
    const std::optional<s32> shown = EnemySyncState(CurrentEnemyRole(), state);
    if (!shown) {
        return;
    }
    constexpr u64 kZeroFlag = u64{1} << 6;
    // Bit 6 is the x86 zero flag. Setting it makes a following conditional jump act as if the
    // state had compared equal to 3, and clearing it as if it had not; the enemy's state in memory
    // is not changed. Without a state to show, the flags stay as the game left them.
    regs->rflags = *shown == 3 ? regs->rflags | kZeroFlag : regs->rflags & ~kZeroFlag;
}

void SetEnemyHpSendState(u64, GuestRegisterSnapshot* regs) {
    // Cleared before any early return, so that a pointer left from an earlier call cannot be put
    // back by the next RestoreEnemyHpSession.
    saved_enemy = 0;
    const s32 state = Field<s32>(regs->rdi, kEnemyStateField).value_or(0);
    const std::optional<s32> shown = EnemySyncState(CurrentEnemyRole(), state);
    if (!shown) {
        return;
    }
    saved_enemy = regs->rdi;
    regs->rdi = Address(*shown == 3 ? HostingStandIn() : GuestStandIn());
}

void RestoreEnemyHpSession(u64, GuestRegisterSnapshot* regs) {
    if (saved_enemy != 0) {
        regs->rdi = saved_enemy;
        saved_enemy = 0;
    }
}

void SetEnemyHitState(u64, GuestRegisterSnapshot* regs) {
    const s32 state = Field<s32>(regs->rax, kEnemyStateField).value_or(0);
    const std::optional<s32> shown = EnemyHitState(CurrentEnemyRole(), state);
    if (shown) {
        regs->rax = Address(*shown == 3 ? HostingStandIn() : GuestStandIn());
    }
}

void ReceiveHpFromOwner(u64, GuestRegisterSnapshot* regs) {
    // Acts only when the low half of r12 is 5 and this player follows another's enemies; otherwise
    // the game's own choice of member stands.
    if (Low32(regs->r12) != 5 || CurrentEnemyRole() != EnemyRole::Follower) {
        return;
    }
    const std::string owner = CurrentEnemyOwner();
    if (owner.empty()) {
        return;
    }
    for (const u64 entry : MemberEntries(regs->rbx)) {
        const std::optional<std::string> id = MemberOnlineId(ReadPointer(entry));
        if (id && BoardMemberOfOnlineId(*id) == owner) {
            // Moves the base back so that rbx + 0xD0 is the owner's list entry: an entry at
            // 0x10000120 gives 0x10000050. If no member matches the owner, rbx stays as it was.
            regs->rbx = entry - kHostMemberEntryShift;
            return;
        }
    }
}

// Sends one enemy's position block straight to the other members through the game link, and
// changes the game's registers only if at least one send was made.
void SendFullPositionPacket(u64, GuestRegisterSnapshot* regs) {
    static u64 last_serial = 0;
    static u32 sends_this_frame = 0;
    static std::atomic<u32> logged{0};
    const u64 serial = EnemyFrameSerial();
    // A new frame serial resets the count that SendsFullPositionPacket gets, so its decision can
    // depend on the packets already sent in this frame. Both statics are plain variables and rely
    // on this site running on one thread.
    if (serial != last_serial) {
        last_serial = serial;
        sends_this_frame = 0;
    }
    const u64 enemy = regs->r12;
    const u64 context = regs->r15;
    std::array<u8, 8 + kPositionBlockBytes> packet{};
    if (enemy < kPointerFloor || context < kPointerFloor ||
        !ReadGameBytes(enemy + kPositionBlock, packet.data() + 8, kPositionBlockBytes)) {
        return;
    }
    const s32 slot = Field<s32>(enemy, 0x644).value_or(0);
    const s32 count = Field<s32>(context, 0x10).value_or(0);
    if (!SendsFullPositionPacket(CurrentEnemyRole(), static_cast<s32>(regs->rbx), static_cast<s32>(regs->r14), slot,
                                 count, sends_this_frame)) {
        return;
    }
    const u64 session = image_base != 0 ? ReadPointer(image_base + kMatchingStatePlace) : 0;
    // The packet is 104 bytes: the channel 4, the block length 96, then the block that was already
    // read in behind these eight header bytes.
    std::memcpy(packet.data(), &kPositionChannel, 4);
    std::memcpy(packet.data() + 4, &kPositionBlockBytes, 4);
    u32 sent = 0;
    {
        const std::lock_guard lock(game_link.lock);
        // Without an own id the loop could not leave this player out of the receivers, so nothing
        // is sent. The link's lock is held for the whole loop, covering the id comparison and the
        // peers.
        if (!game_link.own_id.empty()) {
            const s64 now = SteadyMilliseconds();
            for (const u64 entry : MemberEntries(session)) {
                const std::optional<std::string> id = MemberOnlineId(ReadPointer(entry));
                if (!id || id->empty() || *id == game_link.own_id) {
                    continue;
                }
                GameLinkPeerOf(*id).Send(QuillmoorCoop::PacketClass::Unreliable, packet, now);
                ++sent;
            }
        }
    }
    // With no receiver the function leaves without counting a packet or touching rbx, so the game
    // carries on as if the handler had not run.
    if (sent == 0) {
        return;
    }
    CountEnemyPacketSent(kPositionChannel);
    ++sends_this_frame;
    regs->rbx = 0;
    if (LogsThisTime(logged, 3)) {
        LOG_INFO("Debug",
                 "Quillmoor enemy owner: sent a full position packet to {} member(s), the round goes on "
                 "(slot {} of {})",
                 sent, slot, count);
    }
}

bool HoldTitleLoad(u64, const GuestRegisterSnapshot*) {
    const s32 stored = Field<s32>(GetGlobalState(), kTitleSlotField).value_or(0);
    // A negative or unreadable slot is passed on as slot 0.
    const s32 slot = stored > 0 ? stored : 0;
    const bool flag = image_base != 0 && Field<s32>(image_base, kTitleFlagPlace).value_or(0) == 1;
    return HoldTitleLoadForTeam(slot, flag);
}

void NoteTitleMenu(u64, const GuestRegisterSnapshot*) {
    TeamBackAtTitle();
}

} // namespace Core::Quillmoor::Coop
