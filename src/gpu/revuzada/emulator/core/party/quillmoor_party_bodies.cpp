// The striking side of party death and the other members' downed bodies in
// this world: revive presses and real hits counted per downed target, which
// copy belongs to which downed member, enemies dropping downed members as
// targets, downed bodies' teams and HP-bar numbers, spectators' copies unseen,
// stale death marks on standing copies, and this member's vitals row posted
// to the party. Game thread only, inside the co-op tick.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/rules/enemy_targets.h"
#include "model/rules/revive_hits.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor::Coop {

namespace {

// Links the downed members on the party board to the character copies in this world, then reads
// and changes those copies through raw fields. DownedBodies makes the link for striking, target
// dropping and team changes. StrikeDownedBodies publishes the downed handles under a mutex and
// drains the hits gathered for them, while ReviveStrikes turns attack presses into swings; both
// feed run.revive_hits, whose totals PostOwnVitals sends out. PartyDeathRun carries the counts,
// picker and team tracker from tick to tick, so one run object must serve all these calls.
constexpr u64 kBodyTeamField = 0x88;
constexpr u64 kBodyMarkLink = 0x18;
constexpr u64 kBodyMarkRecord = 0x30;
constexpr u64 kBodyMarkByte = 0x18;
constexpr u64 kBodyFadeField = 0x20C;
constexpr u64 kStrikeHpField = 0xF8;
constexpr u64 kStrikeMaxHpField = 0xFC;
constexpr u64 kRatingsSlot = 0x1C8;
constexpr u64 kEquipmentField = 0x4B8;
constexpr u64 kRatingsUpdateRoutine = 0x18FCCB0;
// Compared with the bytes found at kRatingsUpdateRoutine before that address is called. On a
// mismatch the update is skipped and the ratings are read as they stand.
constexpr std::array<u8, 6> kRatingsUpdatePrologue = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
constexpr float kStrikeReach = 2.5f;
constexpr float kSpectatorCopyReach = 4.0f;
// Caps on log lines only, not on counting. The missed-swing count lasts as long as the process,
// the real-hit count as long as the run.
constexpr u32 kMissedLinesMost = 20;
constexpr u32 kRealHitLinesMost = 64;
constexpr s32 kBossFightFlag = 4000;

using RatingsRoutine = u64(QM_GAME_CALL*)(u64 character);

u32 missed_logged = 0;
// Spectators' copies made unseen here, each with the fade it had.
std::unordered_map<u64, float> faded_copies;
StaleDeathMarks stale_marks;

// Gives 0 for a missing character, so callers that match by handle must not take 0 for a real
// body.
u32 BodyHandleOf(u64 character) {
    return character < kPointerFloor ? 0 : ReadValue<unsigned int>(character, 0x8);
}

bool BodyWritable(u64 address, u64 length) {
    return address >= kPointerFloor && HasMemoryAccess(address, length, MemoryProt::Read | MemoryProt::Write);
}

std::string RatingWords(std::span<const u32> values) {
    std::string text;
    for (const u32 value : values) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(value);
    }
    return text;
}

// All three axes count: a body 2 away on each of two axes is about 2.83 off and out of
// kStrikeReach, though neither offset exceeds 2.5.
float StrikeDistance(const Position& a, const Position& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

/// Copies of other members that spectate on this map are unseen here; their
/// handles join the targets the enemies drop.
void HideSpectatorCopies(const DeathTick& tick, std::vector<u32>& targets) {
    const auto spectating = [&](const MemberVitals& row) {
        return row.member != tick.view.member && row.vital == Vital::Spectate;
    };
    // Leaves early only when nobody spectates and nothing is still hidden. A copy hidden earlier
    // needs the pass below to be shown again.
    if (faded_copies.empty() && std::none_of(tick.fresh.begin(), tick.fresh.end(), spectating)) {
        return;
    }
    const std::vector<OtherPlayer> players = OtherPlayers();
    std::unordered_map<u64, float> now_faded;
    for (const MemberVitals& row : tick.fresh) {
        // Out of the world no row passes, so now_faded stays empty and the second loop restores
        // each hidden copy that is still present.
        if (!tick.in_world || !spectating(row) || row.map != tick.map) {
            continue;
        }
        const u32 handle = MemberCharacterHandle(tick.fresh, row.member, players, kSpectatorCopyReach);
        const auto found = std::find_if(players.begin(), players.end(), [&](const OtherPlayer& player) {
            return handle != 0 && BodyHandleOf(player.character) == handle;
        });
        if (found == players.end() || !BodyWritable(found->character + kBodyFadeField, 4)) {
            continue;
        }
        const float fade = ReadGame<float>(found->character + kBodyFadeField).value_or(0.0f);
        const auto before = faded_copies.find(found->character);
        // The fade is saved once, at first sight, because later reads would return the 0 written
        // here. A copy at 0.6 keeps 0.6 through later ticks; one first seen at 0 is saved as 1, so
        // that restoring it makes it visible.
        const float saved = before != faded_copies.end() ? before->second : (fade > 0.0f ? fade : 1.0f);
        now_faded[found->character] = saved;
        if (before == faded_copies.end()) {
            LOG_INFO("Debug", "Quillmoor spectate: {} spectates: its character {:#x} here is unseen",
                     CharacterNameOf(row.member), handle);
        }
        // Checked on each tick, so a fade that has become nonzero again is put back to 0.
        if (fade != 0.0f) {
            WriteGame<float>(found->character + kBodyFadeField, 0.0f);
        }
        targets.push_back(handle);
    }
    for (const auto& [character, saved] : faded_copies) {
        if (now_faded.contains(character)) {
            continue;
        }
        // A copy is written to only while it is still among the current players; the stored
        // address of one that has left may no longer be a character.
        const bool present = std::any_of(players.begin(), players.end(),
                                         [&](const OtherPlayer& player) { return player.character == character; });
        if (present && BodyWritable(character + kBodyFadeField, 4)) {
            WriteGame<float>(character + kBodyFadeField, saved);
            LOG_INFO("Debug", "Quillmoor spectate: player {:#x} is back in the fight: shown again", BodyHandleOf(character));
        }
    }
    // Entries of restored and departed copies disappear here, so a copy that spectates again later
    // has its fade saved anew.
    faded_copies = std::move(now_faded);
}

void CountRealReviveHits(PartyDeathRun& run, const std::vector<DownedBody>& bodies) {
    std::vector<RealHit> hits;
    {
        // One lock covers replacing the watched handles and taking the gathered hits. The swap
        // leaves real_hits empty, so a hit is handled once, and the slower rating reads happen
        // after the lock is released.
        const std::lock_guard lock(real_hits_mutex);
        real_hit_bodies.clear();
        for (const DownedBody& body : bodies) {
            real_hit_bodies.push_back(body.handle);
        }
        hits.swap(real_hits);
    }
    for (const RealHit& hit : hits) {
        const auto body = std::find_if(bodies.begin(), bodies.end(),
                                       [&](const DownedBody& b) { return b.handle == hit.handle; });
        // A hit counts only if its body is still downed in this tick's list and this member is up
        // itself; other hits are dropped for good.
        if (body == bodies.end() || run.down_state.vital != Vital::Up) {
            continue;
        }
        const s32 rating = ReadAttackRatings(GetLocalPlayer()).Rating();
        const bool heavy = party_attack_heavy.load();
        const u32 counted = run.hit_scale.Count(hit.damage, rating, heavy);
        // Presses and real hits feed the same tally. When press_fallback answers true, this hit
        // adds nothing to revive_hits.
        if (run.press_fallback.Landed(body->name, body->down_id, SteadyMilliseconds())) {
            continue;
        }
        run.revive_hits.Hit(body->name, body->down_id, counted);
        if (run.real_hit_logs < kRealHitLinesMost) {
            ++run.real_hit_logs;
            LOG_INFO("Debug",
                     "Quillmoor party death: real revive hit on {} (down {}) for {} damage (dealt {}, attack rating "
                     "{}, {})",
                     body->name, body->down_id, counted, hit.damage, rating, heavy ? "heavy" : "light");
        }
    }
}

} // namespace

// Chooses by the active right-hand slot. With ratings {100, 210, 90, 150}, slot 0 gives 210, slot
// 1 gives 150 and any other value gives 0.
s32 AttackRatings::Rating() const {
    if (right_hand == 0) {
        return static_cast<s32>(ratings[1]);
    }
    if (right_hand == 1) {
        return static_cast<s32>(ratings[3]);
    }
    return 0;
}

// Gets the ratings by running the game's own routines on the character, then copies four ratings
// and four weapon words. Each early return hands back the default AttackRatings.
AttackRatings ReadAttackRatings(u64 character) {
    AttackRatings out;
    u64 routine = 0;
    if (IsCharacter(character, "ReadAttackRatings")) {
        const u64 table = ReadPointer(character);
        // The routine comes from the character's own function table, so it fits that character's
        // class. It stays 0 when IsCharacter refuses the address.
        routine = table == 0 ? 0 : ReadPointer(table + kRatingsSlot);
    }
    const u64 equipment = character < kPointerFloor ? 0 : ReadPointer(character + kEquipmentField);
    // The calls below execute game code on this thread, which needs guest thread-local storage;
    // without it nothing is called.
    if (routine < kPointerFloor || equipment < kPointerFloor || runtime_thread_has_guest_tls() == 0) {
        return out;
    }
    std::array<u8, kRatingsUpdatePrologue.size()> prologue{};
    if (image_base != 0 && ReadGameBytes(image_base + kRatingsUpdateRoutine, prologue.data(), prologue.size()) &&
        prologue == kRatingsUpdatePrologue) {
        // The update must come before the stats are fetched, or the ratings read below could be
        // those from before the latest change.
        reinterpret_cast<RatingsRoutine>(image_base + kRatingsUpdateRoutine)(character);
    }
    const u64 stats = reinterpret_cast<RatingsRoutine>(routine)(character);
    // 0x5F0 is exactly the end of the last rating read below: 0x5E0 plus four words of 4 bytes.
    if (stats < kPointerFloor || !HasMemoryAccess(stats, 0x5F0, MemoryProt::Read)) {
        return out;
    }
    for (u64 i = 0; i < 4; ++i) {
        out.ratings[i] = ReadValue<unsigned int>(stats, 0x5E0 + i * 4);
        out.weapons[i] = ReadValue<unsigned int>(equipment, 0x64 + i * 4);
    }
    out.right_hand = ReadValue<unsigned int>(equipment, 0x10);
    return out;
}

// Offers the picker the positions of the other players and turns each chosen handle back into a
// character address. The caller passes the same picker each time, because its state carries over
// between calls.
std::vector<DownedBody> DownedBodies(DownedBodyPicker& picker, std::span<const MemberVitals> rows,
                                     std::string_view own, u32 map, std::span<const OtherPlayer> players) {
    const std::vector<u32> invaders = InvaderHandles();
    std::vector<BodyPosition> candidates;
    for (const OtherPlayer& player : players) {
        const u32 handle = BodyHandleOf(player.character);
        // Invaders are left out so that an invader standing near a downed member can't be taken
        // for its body. A player without a position can't be matched by place either.
        if (!player.has_position || std::find(invaders.begin(), invaders.end(), handle) != invaders.end()) {
            continue;
        }
        candidates.push_back({handle, player.position});
    }
    std::vector<DownedBody> bodies;
    for (const DownedBodyPick& pick : picker.Pick(rows, own, map, candidates)) {
        const auto player = std::find_if(players.begin(), players.end(), [&](const OtherPlayer& p) {
            return BodyHandleOf(p.character) == pick.body;
        });
        // A pick whose handle is not among the current players is dropped, so each returned body
        // has a character address from this list.
        if (player != players.end()) {
            bodies.push_back({pick.member, pick.down_number, player->character, pick.body});
        }
    }
    return bodies;
}

// Settles swings that are due, then looks for the target of a new press: first by the positions on
// the party board, then, with real hits installed, by the bodies in this world.
void ReviveStrikes(PartyDeathRun& run, DeathTick& tick) {
    const u32 presses = party_attack_presses.load();
    // Compares a running counter with the last one seen. Going from 7 to 9 between ticks is one
    // swing here, not two.
    const bool pressed = presses != run.seen_attack_presses;
    run.seen_attack_presses = presses;
    const bool real = real_hits_installed.load();
    // Runs on ticks without a press as well, since a swing remembered earlier comes due by time.
    for (const RevivePressFallback::Swing& swing : run.press_fallback.Due(tick.now)) {
        if (run.revive_hits.Press(swing.target, swing.down_number, swing.value, tick.now)) {
            LOG_INFO("Debug",
                     "Quillmoor party death: revive swing at {} (down {}) counted for {} damage: its hit did not "
                     "land on the body",
                     swing.target, swing.down_number, swing.value);
        }
    }
    const std::optional<Position> position = LocalPlayerPosition();
    std::optional<DownedMember> target;
    bool search = real;
    if (pressed && tick.in_world && position) {
        target = ReviveTarget(tick.fresh, tick.view.member, tick.map, *position);
        // The body search is a second chance for when the board gives no target; without real hits
        // the board alone decides.
        search = !target && real;
    }
    if (search && pressed && tick.in_world && position) {
        const std::vector<OtherPlayer> players = OtherPlayers();
        for (const DownedBody& body : DownedBodies(run.body_picker, tick.fresh, tick.view.member, tick.map, players)) {
            const std::optional<Position> at = CharacterPosition(body.character);
            // The first body within reach is taken, in the order DownedBodies returns them, not
            // the nearest one.
            if (at && StrikeDistance(*at, *position) <= kStrikeReach) {
                target = DownedMember{body.name, body.down_id};
                break;
            }
        }
        // Logged only if somebody is down on this map, so ordinary fighting doesn't use up the
        // limited lines.
        if (!target && missed_logged < kMissedLinesMost &&
            !OthersDownOnMap(tick.fresh, tick.view.member, tick.map).empty()) {
            ++missed_logged;
            LOG_INFO("Debug", "Quillmoor party death: a swing at ({:.1f}, {:.1f}, {:.1f}) reached no downed body",
                     (*position)[0], (*position)[1], (*position)[2]);
        }
    }
    if (!target) {
        return;
    }
    const AttackRatings ratings = ReadAttackRatings(tick.player);
    const s32 rating = ratings.Rating();
    const bool heavy = party_attack_heavy.load();
    const u32 damage = ReviveHitDamage(rating, heavy);
    // With real hits installed a press isn't counted at once. It is remembered with its damage and
    // reaches revive_hits only if Due hands it back; without them it is counted right below.
    if (real) {
        run.press_fallback.Swung(*target, damage, tick.now);
        return;
    }
    // Press can refuse, in which case neither this line nor the one for due swings is logged.
    if (run.revive_hits.Press(target->member, target->down_number, damage, tick.now)) {
        LOG_INFO("Debug",
                 "Quillmoor party death: revive hit on {} (down {}) for {} damage (attack rating {}, heavy={}; "
                 "ratings {} weapons {} right hand {})",
                 target->member, target->down_number, damage, rating, heavy, RatingWords(ratings.ratings),
                 RatingWords(ratings.weapons), ratings.right_hand);
    }
}

void ForgetTargetsOnDowned(PartyDeathRun& run, DeathTick& tick) {
    std::vector<DownedBody> bodies;
    if (tick.in_world) {
        const std::vector<OtherPlayer> players = OtherPlayers();
        bodies = DownedBodies(run.body_picker, tick.fresh, tick.view.member, tick.map, players);
    }
    const Vital state = run.down_state.vital;
    std::vector<u32> targets;
    // This member's own handle joins the list while it is down or spectating, so enemies let go of
    // it too.
    if (tick.player >= kPointerFloor && (state == Vital::Down || state == Vital::Spectate)) {
        targets.push_back(BodyHandleOf(tick.player));
    }
    for (const DownedBody& body : bodies) {
        targets.push_back(body.handle);
    }
    // Must run before the targets are dropped, because it adds the handles of hidden spectators to
    // the list. It is called out of the world as well, to bring hidden copies back.
    HideSpectatorCopies(tick, targets);
    std::vector<u32> enemies;
    const int forgotten = ForgetDownedTargets(targets, false, &enemies);
    if (forgotten > 0) {
        // One line per episode: if 3 targets are dropped and then 2 more, the first is logged and
        // the total becomes 5.
        if (run.forgotten_targets == 0) {
            LOG_INFO("Debug",
                     "Quillmoor party death: enemies forgot {} target(s) on downed players (self down={}, others "
                     "down={}) on {} by {}",
                     forgotten, state == Vital::Down, bodies.size(), EnemyHandlesText(targets),
                     EnemyHandlesText(enemies));
        }
        run.forgotten_targets += forgotten;
    } else if (targets.empty()) {
        // The episode ends only when there is nobody left to forget, which lets the next one log
        // again.
        run.forgotten_targets = 0;
    }
}

// Publishes the downed handles for the HP bars, brings the copies' teams up to date, and then
// counts the hits that landed. The body list is built once so that all three steps agree on who is
// down.
void StrikeDownedBodies(PartyDeathRun& run, DeathTick& tick) {
    const std::vector<OtherPlayer> players = OtherPlayers();
    std::vector<DownedBody> bodies;
    if (tick.in_world) {
        bodies = DownedBodies(run.body_picker, tick.fresh, tick.view.member, tick.map, players);
    }
    {
        const std::lock_guard lock(bar_bodies_mutex);
        // Rebuilt on each call, even when nobody is down, so the handle of a member who stands up
        // doesn't linger.
        bar_bodies.clear();
        for (const DownedBody& body : bodies) {
            bar_bodies.push_back(body.handle);
        }
    }
    std::vector<CopyTeam> downed;
    for (const DownedBody& body : bodies) {
        downed.push_back({body.handle, ReadValue<unsigned int>(body.character, kBodyTeamField)});
    }
    std::vector<CopyTeam> all;
    for (const OtherPlayer& player : players) {
        all.push_back({BodyHandleOf(player.character), ReadValue<unsigned int>(player.character, kBodyTeamField)});
    }
    const std::vector<u32> invaders = InvaderHandles();
    // The tracker compares the downed bodies with all copies and returns only the teams to write.
    // It is also ticked with no bodies, so it can notice that someone is no longer down.
    for (const CopyTeam& change : run.downed_teams.Tick(downed, all, invaders, false)) {
        for (const OtherPlayer& player : players) {
            // The handle is matched against the current list and the field is checked for write
            // access before the change is made.
            if (BodyHandleOf(player.character) == change.handle && BodyWritable(player.character + kBodyTeamField, 4)) {
                WriteGame<u32>(player.character + kBodyTeamField, change.team);
                LOG_INFO("Debug", "Quillmoor party death: body {:#x} takes team {}", change.handle, change.team);
            }
        }
    }
    CountRealReviveHits(run, bodies);
}

void ClearStaleDeathMarks() {
    if (!InPartySession() || !InSessionWorld()) {
        // An empty list tells the tracker that no bodies are present, so times gathered in one
        // session don't run on into the next.
        stale_marks.Tick({}, SteadyMilliseconds());
        return;
    }
    const std::vector<OtherPlayer> players = OtherPlayers();
    const std::vector<u32> invaders = InvaderHandles();
    std::vector<StaleDeathMarks::Body> bodies;
    std::vector<u64> records;
    for (const OtherPlayer& player : players) {
        const u64 link = ReadPointer(player.character + kBodyMarkLink);
        const u64 record = link < kPointerFloor ? 0 : ReadPointer(link + kBodyMarkRecord);
        // A copy whose mark byte can't be both read and written is left out, since its mark
        // couldn't be cleared anyway.
        if (record < kPointerFloor || !BodyWritable(record + kBodyMarkByte, 1)) {
            continue;
        }
        const u32 handle = BodyHandleOf(player.character);
        StaleDeathMarks::Body body;
        body.handle = handle;
        body.death_mark = (ReadValue<unsigned char>(record, kBodyMarkByte) & 0x01) != 0;
        // Taken from the player entry, not from the mark byte above: 0x05 tests bits 0 and 2, and
        // either one counts as dying.
        body.dying = (player.death_mark & 0x05) != 0;
        body.downed_team = ReadValue<unsigned int>(player.character, kBodyTeamField) == kDownedTeam;
        body.listed = std::find(invaders.begin(), invaders.end(), handle) != invaders.end();
        bodies.push_back(body);
        // Pushed together with the body, so index i names the same copy in both lists. A skip
        // placed between the two pushes would break that.
        records.push_back(record);
    }
    for (const u32 handle : stale_marks.Tick(bodies, SteadyMilliseconds())) {
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            if (bodies[i].handle != handle) {
                continue;
            }
            const u8 byte = ReadValue<unsigned char>(records[i], kBodyMarkByte);
            // Only bit 0 is cleared and the others are kept: 0x0D becomes 0x0C. The byte is read
            // again just before the write, so the rest of it is current.
            WriteGame<u8>(records[i] + kBodyMarkByte, static_cast<u8>(byte & ~0x01));
            LOG_INFO("Debug",
                     "Quillmoor party: body {:#x} is up but kept its death mark; cleared, the enemies take it as a "
                     "target again (map {:#x})",
                     handle, CurrentPlace().map);
            break;
        }
    }
}

void PostOwnVitals(PartyDeathRun& run, DeathTick& tick) {
    const Vital state = run.down_state.vital;
    MemberVitals vitals;
    vitals.map = tick.in_world ? tick.map : 0;
    // Out of the world the row still goes out, with map 0 and Off in place of the real state,
    // while HP and the revive counts are sent as usual.
    vitals.vital = tick.in_world ? state : Vital::Off;
    vitals.hp = ReadValue<int>(tick.stats, kStrikeHpField);
    vitals.max_hp = ReadValue<int>(tick.stats, kStrikeMaxHpField);
    vitals.down_number = run.down_state.down_number;
    vitals.revive_done = run.down_state.damage_done;
    vitals.revive_needed = run.down_state.damage_needed;
    vitals.position = LocalPlayerPosition().value_or(Position{});
    const u64 data = OwnGameData();
    const u32 level = data < kPointerFloor ? 0 : ReadValue<unsigned int>(data, 0x90);
    // A level outside 1 to 999 is posted as 0: 999 stays 999, 1000 becomes 0, and so does missing
    // data.
    vitals.level = level >= 1 && level <= 999 ? level : 0;
    vitals.boss_fight = tick.alive && EventFlagOn(kBossFightFlag);
    // Set only while the member is Dead, so an earlier death to an invader has no effect in other
    // states.
    vitals.death_resets = state == Vital::Dead && died_to_invader.load();
    if (tick.in_world) {
        vitals.boss_claims = OwnBossClaims();
    }
    // The board's rows go in together with whether they are recent: an age of 3000 still counts,
    // 3001 doesn't.
    const std::vector<ReviveHitTotal> totals = run.revive_hits.Totals(tick.view.board.rows, tick.view.age < 3001);
    PostVitals(vitals, totals);
}

} // namespace Core::Quillmoor::Coop
