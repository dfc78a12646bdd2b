// Spectating: a member whose death party death caught to spectate stays in
// the world unseen, watches one teammate at a time (the co-op camera follows
// it), trails behind it so the game keeps its surroundings loaded, and ends
// with the party's wipe or wakes at its own lamp. Game thread only, inside
// the party death tick.

#include <cmath>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "model/party/spectate.h"
#include "model/rules/flag_fixes.h"
#include "model/rules/party_death_rules.h"
#include "model/rules/placement.h"
#include "model/rules/vitals_text.h"

namespace Core::Quillmoor::Coop {

namespace {

// Turns a dead member into an unseen watcher, keeps it so on each tick and decides when that ends.
// StartSpectating saves the fade and the switches in PartyDeathRun before KeepSpectating
// overwrites them. TickSpectating then renews the hidden state, chooses the teammate, moves the
// body after it and lets EndOfSpectate judge a freshly built check. Each way out goes through
// EndSpectating first, which puts the fade back and clears the target, before the player dies or
// wakes. The target's handle and name sit behind a mutex and go to the camera in the same step.
constexpr u64 kSpectateGroundField = 0x400;
constexpr u64 kSpectateGroundPosition = 0x30;
constexpr u64 kSpectateStandField = 0x288;
constexpr u64 kSpectateFadeField = 0x20C;
constexpr u64 kSpectateHpField = 0xF8;
constexpr u64 kSpectateMaxHpField = 0xFC;
constexpr u64 kSpectateOwnLamp = 0x1528;
constexpr u64 kSpectateLampTable = 0x553B148;
// How far a game character may stand from a member's reported position and still be taken for that
// member.
constexpr float kSpectateWatchReach = 25.0f;
constexpr s64 kSpectateBossCheckMs = 1000;
constexpr s64 kSpectatePartyGoneMs = 2999;
constexpr s64 kSpectateViewMs = 9999;
constexpr s64 kSpectateTripDelayMs = 200;

std::mutex spectate_target_mutex;
SpectateTarget spectate_target;

// Drops the trail together with its times, so that points left by another teammate or on another
// map are not followed later.
void ClearFollowTrail(PartyDeathRun& run) {
    run.follow.trail.clear();
    run.follow.last_sample_ms.reset();
    run.follow.last_move_ms.reset();
}

void ForgetWatchedTeammate(PartyDeathRun& run) {
    run.watched.reset();
    run.watched_handle = 0;
    ClearFollowTrail(run);
}

std::string SpectateDisplayName(const std::optional<std::string>& member) {
    return member ? CharacterNameOf(*member) : std::string();
}

float SpectateDistance(const Vec3& a, const Vec3& b) {
    return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The result points into the caller's rows and lives only as long as they do. The first row with
// the name wins, and null means there is none.
const MemberVitals* SpectateRowNamed(std::span<const MemberVitals> rows, std::string_view name) {
    for (const MemberVitals& row : rows) {
        if (row.member == name) {
            return &row;
        }
    }
    return nullptr;
}

// Moves the body towards the watched teammate when run.follow gives a point to go to. It needs a
// fresh row on this map as well as a live game character with the watched handle.
void FollowWatched(PartyDeathRun& run, DeathTick& tick) {
    const TickStepTimer timer("FollowWatched");
    if (!run.watched || run.watched_handle == 0 || !tick.in_world || tick.map == 0) {
        return;
    }
    const MemberVitals* row = SpectateRowNamed(tick.fresh, *run.watched);
    if (row == nullptr || row->map != tick.map) {
        ClearFollowTrail(run);
        return;
    }
    // A member that died in a boss fight itself may follow into one; another spectator's body is
    // kept out.
    if (row->boss_fight && !run.boss_spectate) {
        if (!run.boss_follow_logged) {
            run.boss_follow_logged = true;
            LOG_INFO("Debug", "Quillmoor spectate: {} is in a boss fight: the body stays out of it",
                     CharacterNameOf(*run.watched));
        }
        ClearFollowTrail(run);
        return;
    }
    run.boss_follow_logged = false;
    const std::vector<OtherPlayer> players = OtherPlayers();
    const OtherPlayer* teammate = nullptr;
    for (const OtherPlayer& player : players) {
        if (ReadValue<unsigned int>(player.character, 0x8) == run.watched_handle) {
            teammate = &player;
            break;
        }
    }
    const std::optional<Position> own = CharacterPosition(tick.player);
    // A missing character or position only skips this tick. Unlike the cases above, the trail is
    // kept.
    if (teammate == nullptr || !teammate->has_position || !own) {
        return;
    }
    const bool on_ground = ReadPointer(teammate->character + kSpectateStandField) >= kPointerFloor;
    const std::optional<Vec3> target = run.follow.Tick(tick.now, teammate->position, *own, on_ground);
    if (!target) {
        return;
    }
    TeleportLocalPlayer(*target, LocalPlayerHeading().value_or(0.0f));
    ++run.follow_moves;
    // The counter was just raised, so moves 1 to 5 are logged and then 50, 100 and so on.
    if (run.follow_moves < 6 || run.follow_moves % 50 == 0) {
        LOG_INFO("Debug", "Quillmoor spectate: the body follows {} (move {}): to ({:.1f}, {:.1f}, {:.1f}), {:.1f} m "
                          "from it",
                 CharacterNameOf(*run.watched), run.follow_moves, (*target)[0], (*target)[1], (*target)[2],
                 SpectateDistance(*target, teammate->position));
    }
}

// More than a read: it advances the give-up hold, the boss watch and the two timers in run, so it
// belongs once in a tick. wipe is filled only from a fresh view.
SpectateCheck BuildSpectateCheck(PartyDeathRun& run, DeathTick& tick, std::optional<u32>& wipe) {
    SpectateCheck check;
    const bool fresh = tick.view.age <= kFreshViewMs;
    if (fresh) {
        wipe = WipeFor(tick.view.board, tick.view.member);
        // A wipe number already handled does not count again: with last_wipe 4, a board showing 4
        // is ignored and 5 ends the spectating.
        check.wiped = wipe && static_cast<s32>(*wipe) != run.last_wipe;
    }
    check.gave_up = run.give_up_hold.Tick((party_pad_buttons.load() & PadButton::kCircle) != 0, tick.now);
    check.lamp_used = tick.lamp_used;
    // Reads the encounter flags at most once per kSpectateBossCheckMs. On the ticks between,
    // boss_down keeps its default.
    if (tick.now - run.insights_at >= kSpectateBossCheckMs) {
        run.insights_at = tick.now;
        std::vector<bool> flags;
        for (const EncounterInsight& insight : EncounterInsights()) {
            flags.push_back(EventFlagOn(insight.encounter));
        }
        check.boss_down = run.boss_watch.Tick(flags);
    }
    if (fresh) {
        SpectateCheckOthers(check, tick.fresh, tick.view.member, tick.map);
        // Times how long no other member has been up, down or dead here: empty since 40000, it
        // gives alone_ms 2500 at 42500. A stale view skips this block but leaves the start time,
        // so the gap counts once the view is fresh again.
        if (!check.others_up && !check.others_down && !check.others_dead) {
            if (!run.nobody) {
                run.nobody = true;
                run.nobody_since = tick.now;
            }
        } else {
            run.nobody = false;
        }
        check.alone_ms = run.nobody ? tick.now - run.nobody_since : 0;
    }
    // The party counts as present only with two members, this player in the world and a view no
    // older than kSpectateViewMs. One good tick restarts the wait.
    if (SessionMembers() >= 2 && tick.in_world && tick.view.age <= kSpectateViewMs) {
        run.alone = false;
        check.party_gone = false;
    } else {
        if (!run.alone) {
            run.alone = true;
            run.alone_since = tick.now;
        }
        // The comparison is strict, so with a start at 10000 the party is still there at 12999 and
        // gone at 13000.
        check.party_gone = tick.now - run.alone_since > kSpectatePartyGoneMs;
    }
    return check;
}

// Gets the player up without a death or reload. EndSpectating comes first because KeepSpectating's
// hidden state has to be lifted before the grace bits and the HP are set.
void WakeAtOwnLamp(PartyDeathRun& run, DeathTick& tick, SpectateEnd end) {
    const TickStepTimer timer("WakeAtOwnLamp");
    EndSpectating(run, tick.player, tick.stats);
    StartGraceBits(run, tick.stats, tick.now);
    const std::optional<s32> max_hp = ReadGame<s32>(tick.stats + kSpectateMaxHpField);
    // An unreadable maximum, or one below 2, gives 1 HP, so the player does not wake with none.
    const s32 hp = max_hp && *max_hp > 1 ? *max_hp : 1;
    WriteGame<s32>(tick.stats + kSpectateHpField, hp);
    run.down_state.GetUp(tick.now);
    if (party_trip_seams.restock_from_storage != nullptr) {
        party_trip_seams.restock_from_storage("spectating");
    }
    const u64 global = GetGlobalState();
    const s32 lamp = global < kPointerFloor ? -1 : ReadValue<int>(global, kSpectateOwnLamp);
    const u64 table = image_base == 0 ? 0 : ReadPointer(image_base + kSpectateLampTable);
    std::array<float, 4> position{};
    std::array<float, 4> rotation{};
    const bool found = lamp >= 1 && table >= kPointerFloor && LookUpLamp(table, lamp, position, rotation);
    std::string_view what = "staying put";
    // Uses the same choice as a death, but with arrival, reset and void fall all false, since
    // nobody died here.
    switch (ChooseDeathRespawn(lamp, found, false, false, false)) {
    case DeathRespawn::LampHere:
        what = PlaceLocalPlayer(position, rotation, "spectator wakes") ? "moved there" : "not moved";
        break;
    case DeathRespawn::TravelThere:
        // The trip goes to the own lamp, which MoveToRespawnPoint falls back to on arrival, so
        // party_death_trip_point is not set.
        guest_trip_point.store(lamp);
        guest_lamp_trip_at = SteadyMilliseconds() + kSpectateTripDelayMs;
        what = "its trip";
        break;
    case DeathRespawn::Stay:
        break;
    }
    LOG_INFO("Debug", "Quillmoor spectate: {} wakes this player at its own lamp {} ({}) with {} HP, no reload",
             SpectateEndName(end), lamp, what, hp);
}

} // namespace

// The camera is set while the lock is held, so target and camera change together.
// SetSpectateCamera must therefore not call SpectateTargetNow, as std::mutex cannot be locked
// twice by one thread.
void PublishSpectateTarget(u32 handle, std::string name) {
    const std::lock_guard lock(spectate_target_mutex);
    spectate_target.handle = handle;
    // Handle 0 means no target, and any name passed with it is dropped.
    spectate_target.name = handle == 0 ? std::string() : std::move(name);
    SetSpectateCamera(handle, spectate_target.name);
}

SpectateTarget SpectateTargetNow() {
    const std::lock_guard lock(spectate_target_mutex);
    return spectate_target;
}

// Finds a member's game character by place: the one nearest to the position in its row, within
// reach. With a reach of 25 and characters at 4 and 9, the one at 4 is taken. No row or no
// character near enough gives 0.
u32 MemberCharacterHandle(std::span<const MemberVitals> rows, std::string_view name,
                          std::span<const OtherPlayer> players, float reach) {
    const MemberVitals* row = SpectateRowNamed(rows, name);
    if (row == nullptr) {
        return 0;
    }
    const OtherPlayer* nearest = nullptr;
    float best = 0.0f;
    for (const OtherPlayer& player : players) {
        if (!player.has_position) {
            continue;
        }
        const float distance = SpectateDistance(player.position, row->position);
        // The limit itself is within reach, and on an equal distance the later character in the
        // list wins.
        if (distance <= reach && (nearest == nullptr || distance <= best)) {
            nearest = &player;
            best = distance;
        }
    }
    return nearest == nullptr ? 0 : ReadValue<unsigned int>(nearest->character, 0x8);
}

// Run again on every tick, so that bits, switches, HP or fade changed in the meantime are set
// back.
void KeepSpectating(PartyDeathRun& run, u64 player, u64 stats) {
    KeepDownBits(run, stats);
    const std::optional<s32> hp = ReadGame<s32>(stats + kSpectateHpField);
    // Unreadable HP is treated like zero: 1 is written, so the body does not count as dead on the
    // next tick.
    if (!hp || *hp <= 0) {
        WriteGame<s32>(stats + kSpectateHpField, 1);
    }
    WriteDownSwitches(1, 1);
    if (player >= kPointerFloor &&
        HasMemoryAccess(player + kSpectateFadeField, 4, MemoryProt::Read | MemoryProt::Write)) {
        if (ReadGame<float>(player + kSpectateFadeField).value_or(0.0f) != 0.0f) {
            WriteGame<float>(player + kSpectateFadeField, 0.0f);
        }
    }
}

// Chooses the target by name and then looks for its character. A teammate may be chosen while its
// handle is still 0; the target is then published as empty until a later tick finds the character.
void WatchTeammate(PartyDeathRun& run, DeathTick& tick, s32 step) {
    const std::vector<std::string> targets = SpectateTargets(tick.fresh, tick.view.member, tick.map);
    const std::optional<std::string> next = NextSpectateTarget(targets, run.watched, step);
    u32 handle = 0;
    if (next) {
        const std::vector<OtherPlayer> players = OtherPlayers();
        handle = MemberCharacterHandle(tick.fresh, *next, players, kSpectateWatchReach);
    }
    // True when a target appears, disappears or gets another name. The second part reads
    // run.watched only when both sides hold a value.
    const bool changed = next.has_value() != run.watched.has_value() || (next && *next != *run.watched);
    if (changed) {
        // Counts from 1 for the log: the second of three targets reads 2 of 3, and nobody reads 0.
        std::size_t position = 0;
        for (std::size_t i = 0; next && i < targets.size(); ++i) {
            if (targets[i] == *next) {
                position = i + 1;
                break;
            }
        }
        LOG_INFO("Debug", "Quillmoor spectate: watching {} ({} of {} teammates standing here)",
                 next ? CharacterNameOf(*next) : std::string("nobody"), position, targets.size());
    }
    // A new handle under the same name is published too, without the log line. The trail restarts
    // because it belongs to the old character.
    if (changed || handle != run.watched_handle) {
        run.watched = next;
        run.watched_handle = handle;
        ClearFollowTrail(run);
        PublishSpectateTarget(handle, SpectateDisplayName(next));
    }
}

// Order matters here: the switches and the fade are read before the first KeepSpectating changes
// them, and the old target is forgotten before WatchTeammate chooses one.
void StartSpectating(PartyDeathRun& run, DeathTick& tick, bool boss) {
    // Cleared so that a later respawn does not take this fall for its own.
    party_death_void_fall.store(false);
    // The void note is taken only for a boss death; otherwise it is left untouched. The body then
    // goes to the last ground position, if that can be read.
    if (boss && party_death_boss_void.exchange(false)) {
        const u64 ground = tick.player < kPointerFloor ? 0 : ReadPointer(tick.player + kSpectateGroundField);
        std::array<float, 3> last{};
        if (ground >= kPointerFloor &&
            ReadGameBytes(ground + kSpectateGroundPosition, last.data(), sizeof(float) * last.size())) {
            TeleportLocalPlayer(last, LocalPlayerHeading().value_or(0.0f));
            LOG_INFO("Debug",
                     "Quillmoor spectate: fell into the void in a boss fight; the body waits on its last ground "
                     "({:.1f}, {:.1f}, {:.1f})",
                     last[0], last[1], last[2]);
        }
    }
    run.down_state.Spectate();
    // The button's present state is passed in, since it may already be held when spectating
    // starts.
    run.give_up_hold.Restart((party_pad_buttons.load() & PadButton::kCircle) != 0);
    party_death_down.store(true);
    // Drops target steps left over from before, so the first tick does not jump past a teammate.
    spectate_steps.store(0);
    party_spectating.store(true);
    run.set_flag_bits = 0;
    run.saved_switches = ReadDownSwitches();
    const float fade =
        tick.player < kPointerFloor ? 0.0f : ReadGame<float>(tick.player + kSpectateFadeField).value_or(0.0f);
    // A fade of 0 or less, or an unreadable one, is saved as 1.0, because putting 0 back would
    // leave the player unseen. A fade of 0.6 is kept as it is.
    run.saved_fade = fade > 0.0f ? fade : 1.0f;
    ForgetWatchedTeammate(run);
    run.boss_spectate = boss;
    run.boss_follow_logged = false;
    run.follow_moves = 0;
    run.nobody = false;
    run.alone = false;
    run.boss_watch.last.clear();
    // With 0 here the first flag check is due as soon as tick.now reaches 1000.
    run.insights_at = 0;
    run.down_since = tick.now;
    KeepSpectating(run, tick.player, tick.stats);
    WatchTeammate(run, tick, 0);
    LOG_INFO("Debug", "Quillmoor spectate: out of the fight on map {:#x} ({}): unseen where it fell, watching its "
                      "teammates",
             tick.map, boss ? "a death in a boss fight" : "the team's death mode");
}

// Lifts the hidden state but neither kills nor heals; the caller does what follows. Call it only
// after StartSpectating, whose saved fade it writes back.
void EndSpectating(PartyDeathRun& run, u64 player, u64 stats) {
    party_spectating.store(false);
    EndDown(run, stats);
    if (player >= kPointerFloor &&
        HasMemoryAccess(player + kSpectateFadeField, 4, MemoryProt::Read | MemoryProt::Write)) {
        WriteGame<float>(player + kSpectateFadeField, run.saved_fade);
    }
    ForgetWatchedTeammate(run);
    PublishSpectateTarget(0, {});
}

void TickSpectating(PartyDeathRun& run, DeathTick& tick) {
    // A real death while spectating: the hidden state is lifted first, and only then is the death
    // recorded.
    if (!tick.alive) {
        EndSpectating(run, tick.player, tick.stats);
        RecordPartyDeath(run, tick);
        LOG_INFO("Debug", "Quillmoor spectate: killed while spectating (reset={})",
                 (party_death_reset.Load() & 0x7F) != 0);
        return;
    }
    KeepSpectating(run, tick.player, tick.stats);
    // The exchange takes all steps gathered since the last tick at once and leaves 0, so none is
    // applied twice.
    WatchTeammate(run, tick, spectate_steps.exchange(0));
    FollowWatched(run, tick);
    std::optional<u32> wipe;
    SpectateEnd end = SpectateEnd::None;
    {
        const TickStepTimer timer("TickSpectating");
        end = EndOfSpectate(BuildSpectateCheck(run, tick, wipe));
    }
    if (end == SpectateEnd::None) {
        return;
    }
    if (end == SpectateEnd::Wipe) {
        if (wipe) {
            // Remembered so that the same number on the board does not end the next spectating as
            // well.
            run.last_wipe = static_cast<s32>(*wipe);
        }
        EndSpectating(run, tick.player, tick.stats);
        run.down_state.Died();
        // Recorded before the kill, because the respawn after a death takes this level to tell a
        // wipe from a lone death.
        party_death_reset.Record(true, party_death_others_stand.load());
        const bool game_kill = KillLocalPlayer(tick.player, tick.stats);
        LOG_INFO("Debug", "Quillmoor spectate: the party's wipe ends spectating; dies (reset=true, game kill={})",
                 game_kill);
        return;
    }
    // Every end other than a wipe leads here, and the player gets up instead of dying.
    WakeAtOwnLamp(run, tick, end);
}

} // namespace Core::Quillmoor::Coop
