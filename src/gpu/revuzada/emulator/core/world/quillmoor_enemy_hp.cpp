// Shared enemy HP on game memory: once per enemy step the living characters'
// HP is read, this member's report goes to the party's log and the room's
// peers, the other members' reports are taken in and lowered HP values are
// written back. In a party session with an enemy role the area's owner is
// authoritative; otherwise every member lowers its copies by the damage the
// others report.

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_host_log.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "model/coop/world_log_member.h"
#include "model/coop/world_log_payloads.h"
#include "model/rules/enemy_places.h"
#include "model/rules/enemy_roles.h"
#include "model/rules/trace_samples.h"

namespace Core::Quillmoor::Coop {

// Guards local_enemy_hp, which PostReport compares, replaces and sends under one lock.
std::mutex enemy_hp_mutex;
// The last report this member built, sent or not; the next one is compared with it to tell whether
// anything changed.
MemberMapState local_enemy_hp;

namespace {

constexpr u64 kHpField = 0xF8;
constexpr u64 kMaxHpField = 0xFC;
// Bounds the walk over the player table, whose entry count comes from game memory.
constexpr u64 kMostPlayerEntries = 8;
constexpr u64 kPlayerEntryBytes = 0x38;
constexpr s32 kJoinedPlayerType = 1;
constexpr u32 kMostHpLines = 400;
constexpr u32 kMostDroppedHitLines = 100;
// An item is still added while the text is at most this long, so a logged list can run over by one
// item.
constexpr std::size_t kMostWriteText = 199;
// A wipe's hold ends after this time even if no trip was started.
constexpr s64 kWipeHoldMs = 30000;
// Compared with <=, so a new owner still takes HP from the log during its first five seconds, up
// to and including 4999 ms.
constexpr s64 kNewOwnerFollowsMs = 4999;

/// One enemy copy's place in game memory.
struct CopyPlace {
    u64 data_module = 0;
    s32 hp = 0;
    s32 max_hp = 0;
};

/// What both rules get from the common part of a step.
struct HpStep {
    u32 map = 0;
    u64 visit = 0;
    bool in_session = false;
    // True when in a session but no player was joined into this world by the game itself; see
    // WorldsApart.
    bool apart = false;
    std::vector<EnemyCopy> copies;
    // Filled together with `copies`, so a handle found among the copies is also found here, which
    // the .at() calls rely on. If a handle comes twice, the later character's place stays.
    std::unordered_map<u32, CopyPlace> by_handle;
    // The report key without the one-world bit; each rule adds the bit when it applies.
    u64 key = 0;
    std::vector<MemberMapState> others;
    s64 now = 0;
};

double HpSeconds(s64 ms) {
    return static_cast<double>(ms) / 1000.0;
}

/// In a session, whether no player of the game's player table was joined into
/// this world by the game's own multiplayer.
bool WorldsApart(bool in_session) {
    if (!in_session) {
        return false;
    }
    const u64 manager = CharacterManager();
    // A manager, count or table that cannot be read counts as worlds apart; only a joined player
    // actually found in the table makes it one world.
    if (manager < kPointerFloor) {
        return true;
    }
    const std::optional<s32> count = ReadGame<s32>(manager + 0x30);
    const u64 table = ReadPointer(manager + 0x38);
    if (!count || table < kPointerFloor) {
        return true;
    }
    // The count is forced into 0 to 8 before the walk: -1 gives no entries and 20 gives 8.
    const u64 entries = std::min<u64>(static_cast<u64>(std::max(*count, 0)), kMostPlayerEntries);
    for (u64 i = 0; i < entries; ++i) {
        const u64 player = ReadPointer(table + i * kPlayerEntryBytes);
        if (player >= kPointerFloor && ReadGame<s32>(player + 0x78).value_or(0) == kJoinedPlayerType) {
            return false;
        }
    }
    return true;
}

/// The data module of a character, 0 when absent or unreadable.
u64 DataModuleOf(u64 character) {
    const u64 modules = ReadPointer(character + 0x3B0);
    if (modules < kPointerFloor) {
        return 0;
    }
    const u64 data = ReadPointer(modules + 0x20);
    return data < kPointerFloor ? 0 : data;
}

/// Writes an HP value into a data module; false (silently) when it is not writable.
bool WriteEnemyHp(u64 data_module, s32 hp) {
    // The access check covers the 0xFC bytes before the maximum, which ends exactly after the
    // four-byte HP field at 0xF8. The maximum itself is not written.
    if (data_module < kPointerFloor || !HasMemoryAccess(data_module, kMaxHpField, MemoryProt::Write)) {
        return false;
    }
    return WriteGame<s32>(data_module + kHpField, hp);
}

bool SoundEntries(const QuillmoorCoop::EnemyHpReport& report) {
    // HP 0 is accepted, since it reports a death, while a maximum of 0 is not. One bad entry fails
    // the whole report, and an empty report passes.
    return std::all_of(report.enemies.begin(), report.enemies.end(), [](const QuillmoorCoop::EnemyHp& entry) {
        return entry.max_hp > 0 && entry.hp >= 0 && entry.hp <= entry.max_hp;
    });
}

/// Builds, compares and (when `send`) sends this member's report under `enemy_hp_mutex`.
void PostReport(u32 map, u64 key, std::span<const QuillmoorCoop::EnemyHp> entries, bool send) {
    const std::lock_guard lock(enemy_hp_mutex);
    MemberMapState report{map, QuillmoorCoop::EncodeEnemyHp(key, entries)};
    // The new report replaces the stored one even when it is not sent, so a follower's copy stays
    // current and `changed` is right on the first step it sends as owner.
    const bool changed = report != local_enemy_hp;
    if (changed) {
        local_enemy_hp = std::move(report);
    }
    if (send) {
        // An unchanged report is still passed on, with `changed` false; SendEnemyHp hands that on
        // as its `force` argument.
        SendEnemyHp(local_enemy_hp, changed);
    }
}

std::string WriteItem(u32 handle, s32 from, s32 to) {
    return fmt::format(" {:#x} {}->{}", handle, from, to);
}

// ---- The owner rule ----------------------------------------------------------

void ShareEnemyHpByOwner(const HpStep& step, EnemyRole role) {
    // The statics carry the rule's memory from step to step: what was logged last, how many lines
    // were written, and the hits the owner still has to check.
    static bool held_logged = false;
    static OwnerHitCatchUp catch_up;
    static u32 hit_lines = 0;
    static u32 dropped_lines = 0;
    static u32 taken_lines = 0;
    static std::optional<EnemyRole> last_role;
    const s64 now = step.now;
    const bool owner = role == EnemyRole::Owner;

    // 1. The hold after a party wipe.
    bool held = false;
    {
        const std::lock_guard lock(wipe_hp_hold_mutex);
        // The hold lasts while no further trip has started and 30 seconds have not passed. If the
        // wipe was noted at trip count 4, it ends as soon as the counter reads 5.
        held = wipe_hp_hold.active && wipe_hp_hold.trips == party_trips_started.load() &&
               now - wipe_hp_hold.at < kWipeHoldMs;
    }
    if (held != held_logged) {
        held_logged = held;
        LOG_INFO("Debug", "Quillmoor party: enemy HP {} on map {:#x} (t={:.1f})",
                 held ? "held until the wipe's trip loads the map again (no reports, no copies lowered)"
                      : "no longer held for a wipe",
                 step.map, HpSeconds(now));
    }

    // 2. The own list.
    std::vector<QuillmoorCoop::EnemyHp> own;
    // Only an owner outside a hold lists enemies, and only hurt ones; an enemy at full HP is left
    // out. For everyone else the list stays empty.
    if (owner && !held) {
        for (const EnemyCopy& copy : step.copies) {
            if (copy.hp < copy.max_hp) {
                own.push_back({copy.handle, copy.hp, copy.max_hp});
            }
        }
    }
    const auto first_copy = [&](u32 handle) -> const EnemyCopy* {
        const auto it = std::find_if(step.copies.begin(), step.copies.end(),
                                     [handle](const EnemyCopy& copy) { return copy.handle == handle; });
        return it == step.copies.end() ? nullptr : &*it;
    };

    // 3. Hit news.
    for (const EnemyHitNews& news : TakeHitNewsFromServer()) {
        // News from another map, or about an enemy without a living copy here, is dropped.
        // `fourth` serves as the sender's maximum, so HP outside 0 to `fourth` is dropped as well.
        const EnemyCopy* copy = news.map == step.map ? first_copy(news.enemy) : nullptr;
        if (copy == nullptr || news.fourth <= 0 || news.hp < 0 || news.hp > news.fourth) {
            continue;
        }
        // The owner does not write at once. It notes the hit, because its own game may still apply
        // it; step 4 deals with the hits that were dropped.
        if (owner) {
            catch_up.Heard(news.enemy, news.hp, news.fourth, now);
            continue;
        }
        const std::optional<s32> v = HitNewsHp(role, copy->hp, copy->max_hp, news.hp, news.fourth);
        const u64 data = step.by_handle.at(news.enemy).data_module;
        if (!v || !WriteEnemyHp(data, *v)) {
            continue;
        }
        // Reached only after the write succeeded, so a hit is not held for a value that never got
        // into memory.
        HoldHitNews(data, news.enemy, *v, now);
        if (++hit_lines <= kMostHpLines) {
            LOG_INFO("Debug", "Quillmoor party: {}'s hit damage on map {:#x}: {:#x} {}->{} (t={:.1f})", news.member,
                     step.map, news.enemy, copy->hp, *v, HpSeconds(now));
        }
        // A death is logged even when the line limit above has been used up.
        if (*v == 0) {
            LOG_INFO("Debug", "Quillmoor party: enemy death seen: {:#x} (t={:.1f})", news.enemy, HpSeconds(now));
        }
    }

    // 4. The owner's catch-up of hits its game dropped.
    if (!owner || held) {
        // Cleared before Take, so hits heard as owner are not applied after the role is lost or
        // while a wipe holds HP.
        catch_up.Clear();
    }
    for (const OwnerHitCatchUp::Hit& hit : catch_up.Take(now)) {
        const EnemyCopy* copy = first_copy(hit.enemy);
        if (copy == nullptr) {
            continue;
        }
        // The rule is asked as a follower although this game is the owner, since here the news has
        // to lower the owner's own copy.
        const std::optional<s32> v = HitNewsHp(EnemyRole::Follower, copy->hp, copy->max_hp, hit.hp, hit.max_hp);
        if (!v || !WriteEnemyHp(step.by_handle.at(hit.enemy).data_module, *v)) {
            continue;
        }
        if (++dropped_lines <= kMostDroppedHitLines) {
            LOG_INFO("Debug",
                     "Quillmoor party: the owner's game dropped a hit on map {:#x}: {:#x} {}->{} from the news "
                     "(t={:.1f})",
                     step.map, hit.enemy, copy->hp, *v, HpSeconds(now));
        }
    }

    // 5. The owner's HP from the log.
    std::vector<EnemyWrite> lowered;
    // A follower reads the owner's HP from the log. A new owner does so too for its first seconds,
    // to pick up the HP the enemies had under the owner before it.
    if (!held && (role == EnemyRole::Follower || (owner && now - became_owner_ms.load() <= kNewOwnerFollowsMs))) {
        // The map must match exactly here, while the shared-damage rule accepts the whole area.
        const std::vector<QuillmoorCoop::EnemyHpReport> reports = UsableEnemyHpReports(step.others, step.map, true);
        lowered = LowerToHostHp(step.copies, QuillmoorCoop::MergeEnemyHpReports(reports));
    }

    // 6. Post; only an owner sends.
    PostReport(step.map, step.key | kOneWorldReportBit, own, owner);

    // 7. and 8. Apply what was lowered.
    u32 written = 0;
    std::string text;
    for (const EnemyWrite& write : lowered) {
        const auto place = step.by_handle.find(write.handle);
        // HP is only ever lowered by this step, measured against the value read at its start: with
        // 500 read, 420 from the log is written, while 500 or 600 is skipped.
        if (place == step.by_handle.end() || write.hp >= place->second.hp ||
            !WriteEnemyHp(place->second.data_module, write.hp)) {
            continue;
        }
        ++written;
        if (text.size() <= kMostWriteText) {
            text += WriteItem(write.handle, place->second.hp, write.hp);
        }
    }
    // The line counter moves only on steps that wrote something, because `written` is tested
    // first.
    if (written > 0 && ++taken_lines <= kMostHpLines) {
        LOG_INFO("Debug", "Quillmoor party: {} copies took the owner's HP from the log: {} enemies on map {:#x}:{} "
                          "(t={:.1f})",
                 owner ? "the new owner's" : "this follower's", written, step.map, text, HpSeconds(now));
    }

    // 9. The role line.
    if (last_role != role) {
        last_role = role;
        LOG_INFO("Debug", "Quillmoor party: enemy HP from the area's owner ({}, map {:#x})",
                 owner ? "this game runs them" : "this game follows", step.map);
    }
}

// ---- The shared-damage rule --------------------------------------------------

void ShareEnemyHpByDamage(HpStep& step) {
    static SharedDamage damage;
    static std::unordered_map<u32, s32> last_hp;
    static std::string last_seen;
    static std::optional<std::size_t> last_hurt;
    static u32 logged = 0;
    static std::optional<bool> was_active;
    static TraceSampler sampler;

    // 1. The reports of this map's area.
    const std::vector<QuillmoorCoop::EnemyHpReport> reports = UsableEnemyHpReports(step.others, step.map, false);
    const std::vector<QuillmoorCoop::EnemyHpReport> merged = QuillmoorCoop::MergeEnemyHpReports(reports);
    // 2. The party's wipe forgets the damage seen before it.
    const bool reset = party_hp_reset.exchange(false);
    // The exchange has already cleared the flag, so one reset is handled once. Forgetting must
    // come before Update, or damage reported before the wipe would be counted against the enemies
    // that came back.
    if (reset) {
        damage.ForgetDamageBefore(merged);
    }
    // 3. The mode.
    const s64 now = step.now;
    const bool guest = IsPartyGuestRole();
    // In one world the game itself has members in the same world, so HP values can be compared
    // directly; in worlds apart only the damage is exchanged.
    const bool one_world = step.in_session && !step.apart;
    const char* mode = !step.in_session ? "off" : step.apart ? "apart" : guest ? "one-guest" : "one-host";
    // 4. The trace.
    if (CoopTraceOn()) {
        std::vector<std::string> alive;
        for (const EnemyCopy& copy : step.copies) {
            alive.push_back(TraceToken(copy));
        }
        std::vector<std::string> heard;
        for (const QuillmoorCoop::EnemyHpReport& report : merged) {
            heard.push_back(TraceToken(report));
        }
        TraceFields changed = sampler.Changes(step.map, {{"visit", fmt::format("{:x}", step.visit)}, {"mode", mode}},
                                              {{"alive", alive}, {"reports", heard}});
        const std::string_view mode_text = mode;
        // Steps in the modes apart and one-guest are traced even when nothing changed; in the
        // other modes only a change or a reset writes a line.
        if (!changed.empty() || reset || mode_text == "apart" || mode_text == "one-guest") {
            changed.insert(changed.begin(), {"now", std::to_string(now)});
            if (reset) {
                changed.emplace_back("forget", "1");
            }
            Trace("hp-in", std::move(changed));
        }
    }
    // 5. The rule's arithmetic.
    SharedDamage::Step result = damage.Update(step.in_session ? step.visit : 0, step.apart, step.copies, merged, now,
                                              guest ? PartyRole::Guest : PartyRole::Host);
    // 6. One world: a guest takes the host's HP, the host posts its hurt enemies.
    if (one_world && guest) {
        // Replaces the writes Update worked out: in one world a guest copies the host's HP down
        // instead of subtracting damage.
        result.writes = LowerToHostHp(step.copies, merged);
    } else if (one_world) {
        std::unordered_map<u32, s32> table;
        for (const EnemyCopy& copy : step.copies) {
            const auto last = last_hp.find(copy.handle);
            // Takes the higher of this step's and the last step's HP, so a drop is posted one step
            // late. With a maximum of 500, a fall to 450 counts as 500 now and is not listed, then
            // as 450 on the next step. An enemy not seen before counts as full.
            const s32 previous = last != last_hp.end() ? std::max(copy.hp, last->second) : copy.max_hp;
            table[copy.handle] = copy.hp;
            if (previous < copy.max_hp) {
                result.report.push_back({copy.handle, previous, copy.max_hp});
            }
        }
        // The table is replaced, not merged, so enemies that are no longer among the living copies
        // are forgotten.
        last_hp = std::move(table);
    }
    // 7. Post.
    PostReport(step.map, one_world ? step.key | kOneWorldReportBit : step.key, result.report, step.in_session);
    // 8. The board line.
    std::string board;
    for (const QuillmoorCoop::EnemyHpReport& report : reports) {
        board += fmt::format(" [{:#x}: {} hurt]", report.source, report.enemies.size());
    }
    if (board.empty()) {
        board = " nothing";
    }
    // The board text holds only sources and counts, so HP that changes while the number of hurt
    // enemies stays the same adds no line.
    if (board != last_seen) {
        last_seen = board;
        LOG_INFO("Debug", "Quillmoor party: HP board for map {:#x}:{} (t={:.1f})", step.map, board, HpSeconds(now));
    }
    // 9. The posted count.
    if (last_hurt != result.report.size()) {
        last_hurt = result.report.size();
        LOG_INFO("Debug", "Quillmoor party: posting {} hurt enemies on map {:#x} (t={:.1f})", result.report.size(),
                 step.map, HpSeconds(now));
    }
    // 10. and 11. Lower this game's copies.
    u32 written = 0;
    std::string text;
    for (const EnemyWrite& write : result.writes) {
        const auto place = step.by_handle.find(write.handle);
        // A write for an enemy without a living copy here is passed over, as is one whose memory
        // cannot be written.
        if (place == step.by_handle.end() || !WriteEnemyHp(place->second.data_module, write.hp)) {
            continue;
        }
        ++written;
        if (text.size() <= kMostWriteText) {
            text += WriteItem(write.handle, place->second.hp, write.hp);
        }
    }
    if (written > 0 && ++logged <= kMostHpLines) {
        LOG_INFO("Debug", "Quillmoor party: lowered {} enemies by the other members' damage on map {:#x}:{} (t={:.1f})",
                 written, step.map, text, HpSeconds(now));
    }
    // 12. The apart line.
    if (was_active != step.apart) {
        was_active = step.apart;
        LOG_INFO("Debug", "Quillmoor party: enemy HP {} (map {:#x})",
                 step.apart        ? "shared over the HP board (worlds apart)"
                 : step.in_session ? "sent by the game (one world)"
                                   : "own (no session)",
                 step.map);
    }
}

} // namespace

u64 EnemyHpReportKey(u64 visit) {
    // The source without its top bit fills the upper half and the visit's low 32 bits the lower
    // half: source 5 on visit 7 gives 0x0000000500000007.
    return (u64{enemy_hp_source & 0x7FFFFFFFu} << 32) | (visit & 0xFFFFFFFFu);
}

std::vector<QuillmoorCoop::EnemyHpReport> UsableEnemyHpReports(std::span<const MemberMapState> states, u32 map,
                                                              bool exact_map) {
    std::vector<QuillmoorCoop::EnemyHpReport> reports;
    for (const MemberMapState& state : states) {
        // Without `exact_map` the maps need only share their top byte: 0x18000000 and 0x18010000
        // differ by 0x00010000 and match, while 0x17000000 differs by 0x0F000000 and does not.
        const bool on_map = exact_map ? state.map == map : (state.map ^ map) <= 0xFFFFFFu;
        if (!on_map) {
            continue;
        }
        std::optional<QuillmoorCoop::EnemyHpReport> report = QuillmoorCoop::DecodeEnemyHp(state.payload);
        // A report that would give an enemy HP below 0 or above its maximum is no one's.
        if (report && SoundEntries(*report)) {
            reports.push_back(std::move(*report));
        }
    }
    return reports;
}

void SendEnemyHp(const MemberMapState& report, bool force) {
    const s64 now = SteadyMilliseconds();
    // Nothing goes out while the wipe hold asks for silence, without a map, or outside a party
    // session. The caller's stored report is kept all the same.
    const bool held = QuillmoorCoop::HoldsHpReports(wipe_hold, true, IsPartyGuestRole(), now);
    if (report.map == 0 || held || !InPartySession()) {
        return;
    }
    // The log and the server take the decoded report, the direct path the encoded one. A payload
    // that does not decode goes to none of them.
    const std::optional<QuillmoorCoop::EnemyHpReport> decoded = QuillmoorCoop::DecodeEnemyHp(report.payload);
    if (!decoded) {
        return;
    }
    // Through the host's log the report goes on it too; the service's world,
    // where it keeps one, still takes it for the members that follow it.
    if (HostLogRouted()) {
        HpForHostLog(report.map, *decoded, force, now);
    }
    PostHpToServer(report.map, *decoded, force);
    SendDirectDamage(report, force);
}

std::vector<MemberMapState> OthersEnemyHp(u64 own_key) {
    const s64 now = SteadyMilliseconds();
    std::vector<MemberMapState> result = direct_damage_inbox.Fresh(now);
    // The one-world bit is removed from both sides of the comparison below, so this member's own
    // report is recognised whichever rule built it.
    const u64 own = own_key & ~kOneWorldReportBit;
    // The party's log's reports: the service's world's, and through the host's
    // log the host's too (a source in both merges as two members' reports do).
    const auto add = [&](const QuillmoorCoop::WorldLogHpTable& table) {
        for (const auto& [map, report] : QuillmoorCoop::WorldLogHpReports(table)) {
            if ((report.source & ~kOneWorldReportBit) != own) {
                // Encoded again, so log reports have the same form as the direct ones and
                // UsableEnemyHpReports can check them all alike.
                result.push_back({map, QuillmoorCoop::EncodeEnemyHp(report.source, report.enemies)});
            }
        }
    };
    add(PartyHpReports());
    if (HostLogRouted()) {
        add(HostLogHpReports());
    }
    return result;
}

void ShareEnemyHp(u32 map, u64 visit, std::span<const u64> characters) {
    HpStep step;
    step.map = map;
    step.visit = visit;
    // 1. and 2. The session and the one-world test.
    step.in_session = InPartySession();
    step.apart = WorldsApart(step.in_session);
    // 3. This player's own damage, while the hit hooks book it.
    const bool books = hit_hooks_installed.load();
    std::optional<OwnDamage> own;
    if (books) {
        // The bookings are copied under the lock, and the lock is released before the walk through
        // game memory. The hit hooks are not held up by it, and every copy in the step sees the
        // same totals.
        const std::lock_guard lock(own_hits_mutex);
        own = own_damage;
    }
    // 4. The copies.
    for (const u64 character : characters) {
        const u64 data = DataModuleOf(character);
        if (data == 0) {
            continue;
        }
        // Characters with the low bit of this byte set are left out as dead. If the byte cannot be
        // read the character stays in and the HP test below decides.
        if (const std::optional<u8> death = ReadGame<u8>(character + 0x1E3); death && (*death & 1) != 0) {
            continue;
        }
        const u32 handle = ReadGame<u32>(character + 0x8).value_or(0);
        const s32 hp = ReadGame<s32>(data + kHpField).value_or(0);
        const std::optional<s32> max_hp = ReadGame<s32>(data + kMaxHpField);
        // Copies at 0 HP are skipped, so a step neither reports nor rewrites an enemy that is
        // already down.
        if (hp <= 0 || !max_hp || *max_hp <= 0) {
            continue;
        }
        step.by_handle[handle] = {data, hp, *max_hp};
        // An empty own damage means the hit hooks are not installed and nothing is known; 0 means
        // they are and this player has no damage booked on that enemy.
        step.copies.push_back(
            {handle, hp, *max_hp, own ? std::optional<u64>(own->Total(handle).value_or(0)) : std::nullopt});
    }
    // 5. The key and the others' reports.
    step.key = EnemyHpReportKey(visit);
    step.others = OthersEnemyHp(step.key);
    step.now = SteadyMilliseconds();
    // 6. The rule.
    const EnemyRole role = CurrentEnemyRole();
    // Exactly one rule runs per step. Outside a session the shared-damage rule still runs, but
    // with visit 0 and without sending its report.
    if (step.in_session && role != EnemyRole::None) {
        ShareEnemyHpByOwner(step, role);
        return;
    }
    ShareEnemyHpByDamage(step);
}

} // namespace Core::Quillmoor::Coop
