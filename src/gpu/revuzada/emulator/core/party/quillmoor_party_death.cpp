// The party death state machine: up, down, dead and spectating, run once per
// co-op tick on the game's thread; and the enemy targets of downed members,
// the invader facts and the test of the game's kill routine.

#include "emulator/core/party/quillmoor_party_death.h"

#include <algorithm>
#include <cstdlib>
#include <sys/random.h>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/coop_types.h"
#include "model/rules/enemy_targets.h"
#include "model/party/spectate.h"
#include "model/rules/party_death_rules.h"
#include "model/rules/session_members.h"
#include "runtime/thread/thread.h"

namespace Core::Quillmoor {

// The low bits rank the reset: 0 for none, 1 when others still stand somewhere, 2 when nobody
// does. kRecorded is added even for a death without a reset, so StillDead can tell a recorded
// death from an empty byte.
void DeathResetCall::Record(bool reset, bool others_stand) {
    byte_.store(static_cast<u8>(kRecorded + (reset ? (others_stand ? 1 : 2) : 0)));
}

// Raises a recorded death to the reset that is now needed and never lowers it. True means this
// call did the raising. Example: a death recorded with 0 while others stand elsewhere goes to 1
// and returns true; the same call again returns false; once nobody stands anywhere, 2 is needed
// and it returns true once more.
bool DeathResetCall::StillDead(bool someone_stands_here, bool others_stand_anywhere) {
    if (someone_stands_here) {
        return false;
    }
    const u8 needed = others_stand_anywhere ? 1 : 2;
    u8 value = byte_.load();
    // A failed exchange reloads value, so both tests run again on what another thread stored. If
    // the byte was cleared meanwhile, the recorded bit is gone and the loop ends without a write.
    while ((value & kRecorded) != 0 && (value & 0x7F) < needed) {
        if (byte_.compare_exchange_weak(value, static_cast<u8>(kRecorded + needed))) {
            return true;
        }
    }
    return false;
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

namespace {

// Game places, offsets from the image base.
constexpr u64 kDownSwitchA = 0x553E88E;
constexpr u64 kDownSwitchB = 0x553E88F;
constexpr u64 kHudStatePlace = 0x5562878;
constexpr u64 kBossBarsOffset = 0x1658;
constexpr u64 kBossBarsBytes = 60;
constexpr u64 kAnimationRequestRoutine = 0x132E290;
constexpr u64 kAnimationResetRoutine = 0x13370F0;
constexpr u64 kKillRoutine = 0x18BF9A0;
// KillCharacterCallable compares these bytes with the start of the routine, so that a different
// image is not called at this offset.
constexpr std::array<u8, 6> kKillPrologue = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
// A list is taken for a target list only when its first eight bytes are the image base plus one of
// these two offsets.
constexpr u64 kTargetListTables[] = {0x531B9F0, 0x5366280};

// Record fields.
constexpr u64 kHolderField = 0x3B0;
constexpr u64 kStatsField = 0x20;
// Reaches to the end of the four bytes at kStateBitsField (0x200 + 4), so a record that passes
// UsableStats can have its HP, maximum HP and state bits written without a further check.
constexpr u64 kStatsBytes = 0x204;
constexpr u64 kHpField = 0xF8;
constexpr u64 kMaxHpField = 0xFC;
constexpr u64 kStateBitsField = 0x200;
constexpr u8 kDownBits = 0x0A;
constexpr u64 kFadeField = 0x20C;
constexpr u64 kOwnLampField = 0x1528;
constexpr s32 kLocalEntity = 10000;
constexpr s32 kKneelAnimation = 101260;
constexpr s32 kStandUpAnimation = 101262;
constexpr s64 kGraceMs = 2000;
// How long a downed member may be without company before EndOfDown is told that nobody else is
// here.
constexpr s64 kAloneMs = 3000;
constexpr s64 kInvaderHitFreshMs = 1000;
// Small but not zero. It doubles as the mark of a node already handled: ForgetDownedTargets skips
// nodes that hold exactly this weight.
constexpr float kForgottenWeight = 0.0001f;

using AnimationRequest = void(QM_GAME_CALL*)(u64 zero, s32 entity, s32 animation);
using AnimationReset = void(QM_GAME_CALL*)(u64 zero, s32 entity);
using KillRoutine = void(QM_GAME_CALL*)(u64 character);

// Falls back to the clock when the system gives fewer than four bytes, so a word comes back in
// either case.
u32 RandomWord() {
    u32 word = 0;
    if (getrandom(&word, sizeof(word), 0) != static_cast<ssize_t>(sizeof(word))) {
        word = static_cast<u32>(SteadyNanoseconds());
    }
    return word;
}

s32 DownedAnimationSetting() {
    return DownedAnimation(std::getenv("LARKSPUR_QUILLMOOR_DOWNED_ANIMATION"));
}

// An unreadable byte comes back as 0, the same as a real 0. Callers that must tell the two apart
// read through ReadGame, as SetBits does.
u8 ReadByte(u64 address) {
    return address < kPointerFloor ? 0 : ReadGame<u8>(address).value_or(0);
}

bool Writable(u64 address, u64 length) {
    return address >= kPointerFloor && HasMemoryAccess(address, length, MemoryProt::Read | MemoryProt::Write);
}

/// The routine at the image offset may be called from here: the image
/// reaches it and this thread runs with the game's TLS.
bool RoutineCallable(u64 offset) {
    // All the conditions matter: an offset past the image or an unreadable page would crash the
    // call, and game code needs the game's thread-local storage on the calling thread. When one
    // fails, AskAnimation and ResetAnimation do nothing.
    return image_base != 0 && MemoryPatcher::g_eboot_image_size > offset + 16 &&
           HasMemoryAccess(image_base + offset, 16, MemoryProt::Read) && runtime_thread_has_guest_tls() != 0;
}

void AskAnimation(s32 animation) {
    if (RoutineCallable(kAnimationRequestRoutine)) {
        reinterpret_cast<AnimationRequest>(image_base + kAnimationRequestRoutine)(0, kLocalEntity, animation);
    }
}

void ResetAnimation() {
    if (RoutineCallable(kAnimationResetRoutine)) {
        reinterpret_cast<AnimationReset>(image_base + kAnimationResetRoutine)(0, kLocalEntity);
    }
}

const GameRead& GuestReader() {
    static const GameRead reader = [](u64 address, u64 length) { return ReadGuest(address, length); };
    return reader;
}

std::string_view Word(bool on, std::string_view yes, std::string_view no) {
    return on ? yes : no;
}

/// The stats record of the player when its first 0x204 bytes are writable, else 0.
u64 UsableStats(u64 player) {
    if (player < kPointerFloor) {
        return 0;
    }
    const u64 holder = ReadPointer(player + kHolderField);
    const u64 stats = holder == 0 ? 0 : ReadPointer(holder + kStatsField);
    return Writable(stats, kStatsBytes) ? stats : 0;
}

// The reduced report for when the death hook is not installed: it only says Up or Off, with HP and
// position, and leaves the state machine alone. Outside a shared world it posts map 0 and Off, but
// still the HP.
void PostBasicVitals() {
    const u64 player = GetLocalPlayer();
    if (player < kPointerFloor) {
        return;
    }
    const u64 holder = ReadPointer(player + kHolderField);
    const u64 stats = holder == 0 ? 0 : ReadPointer(holder + kStatsField);
    // Only 0x100 bytes are needed here, as the last field read is the maximum HP at 0xFC, four
    // bytes long. UsableStats asks for more because its callers write the state bits.
    if (stats == 0 || !HasMemoryAccess(stats, 0x100, MemoryProt::Read)) {
        return;
    }
    MemberVitals vitals;
    const bool in_world = InPartySession() && InSessionWorld();
    vitals.map = in_world ? PlayingMap() : 0;
    vitals.vital = in_world ? Vital::Up : Vital::Off;
    vitals.hp = ReadValue<int>(stats, kHpField);
    vitals.max_hp = ReadValue<int>(stats, kMaxHpField);
    vitals.position = LocalPlayerPosition().value_or(Position{});
    PostVitals(vitals, {});
}

// Turns bits on and adds to set_bits only those that were off, so that ending the down leaves the
// game's own bits alone. Example: the byte holds 0x02 and bits is 0x0A; set_bits gains 0x08, the
// byte becomes 0x0A, and taking 0x08 off later gives 0x02 again.
void SetBits(u64 address, u8 bits, u8& set_bits) {
    const std::optional<u8> before = address < kPointerFloor ? std::nullopt : ReadGame<u8>(address);
    if (!before) {
        set_bits |= bits;
        WriteGame<u8>(address, bits);
        return;
    }
    set_bits |= static_cast<u8>(bits & ~*before);
    if ((*before & bits) != bits) {
        WriteGame<u8>(address, static_cast<u8>(*before | bits));
    }
}

void TakeBitsOff(u64 address, u8 bits) {
    if (bits == 0 || !Writable(address, 1)) {
        return;
    }
    const u8 value = ReadByte(address);
    WriteGame<u8>(address, static_cast<u8>(value & ~bits));
}

void WriteSwitches(u8 a, u8 b) {
    if (image_base == 0) {
        return;
    }
    WriteGame<u8>(image_base + kDownSwitchA, a);
    WriteGame<u8>(image_base + kDownSwitchB, b);
}

// Moves the state to dead and records whether the respawn resets the map. Outside a shared world
// the death is still recorded, but without a reset. Reads the armed and others-stand flags, so
// those must have been refreshed earlier in the tick.
void RecordDeath(PartyDeathRun& run, const DeathTick& tick) {
    run.down_state.Died();
    if (tick.in_world) {
        const bool reset = DeathResetsMap(false, party_death_armed.load());
        party_death_reset.Record(reset, party_death_others_stand.load());
    } else {
        party_death_reset.Record(false, false);
    }
}

bool RecordedReset() {
    return (party_death_reset.Load() & 0x7F) != 0;
}

// Starts a down in place of a death. What the down changes is remembered in run (bits it set,
// earlier switch values), and EndDown needs exactly that to undo it, so the old values must be
// read before the new ones are written.
void GoDown(PartyDeathRun& run, const DeathTick& tick) {
    const s32 max_hp = ReadValue<int>(tick.stats, kMaxHpField);
    const u32 id = run.down_state.GoDown(tick.now, max_hp);
    // Passes in whether Circle is already pressed, so the hold knows the button's state at the
    // moment the down begins.
    run.give_up_hold.Restart((party_pad_buttons.load() & PadButton::kCircle) != 0);
    party_death_down.store(true);
    // SetBits only adds to this mask, so it has to start empty or bits from an earlier down would
    // be taken off at the end of this one.
    run.set_flag_bits = 0;
    SetBits(tick.stats + kStateBitsField, kDownBits, run.set_flag_bits);
    WriteGame<s32>(tick.stats + kHpField, 1);
    run.saved_switches = {image_base == 0 ? u8{0} : ReadByte(image_base + kDownSwitchA),
                          image_base == 0 ? u8{0} : ReadByte(image_base + kDownSwitchB)};
    WriteSwitches(1, 1);
    downed_banner_ms.store(SteadyMilliseconds());
    // The pose is only marked here. TickDown asks for it later, once the game takes animation
    // requests for the player; a setting of 0 or less means no pose.
    run.pose_pending = downed_animation.load() > 0;
    run.down_since = tick.now;
    LOG_INFO("Debug", "Quillmoor party death: down {} on map {:#x}, {} damage to get up (max HP {}, pose {})", id,
             CurrentPlace().map, run.down_state.damage_needed, max_hp, downed_animation.load());
}

// Undoes the down, then puts the same bits back for the grace period. EndDown must run first:
// StartGraceBits notes which bits were off, and with the down's bits still on it would note none
// and they would stay on after the grace.
void StandUp(PartyDeathRun& run, const DeathTick& tick) {
    EndDown(run, tick.stats);
    StartGraceBits(run, tick.stats, tick.now);
    const s32 hp = RevivedHp(ReadValue<int>(tick.stats, kMaxHpField));
    WriteGame<s32>(tick.stats + kHpField, hp);
    run.down_state.GetUp(tick.now);
    const s32 animation = downed_animation.load();
    bool stood_up = false;
    // The stand-up animation fits only a kneel that was really asked for. A kneel still pending,
    // another pose, or a player who takes no request now gets a plain animation reset instead.
    if (animation == kKneelAnimation && !run.pose_pending && TakesAnimationRequest(GetLocalPlayer(), GuestReader())) {
        AskAnimation(kStandUpAnimation);
        stood_up = true;
    } else if (animation > 0) {
        ResetAnimation();
    }
    run.pose_pending = false;
    LOG_INFO("Debug", "Quillmoor party death: revived from down {} with {} HP (stood up {})",
             run.down_state.down_number, hp, stood_up);
}

// Handles a member who is up or not in a shared world. A caught lethal hit on a living player
// leads to spectating or a down; a living player without one goes to the revive strikes; a player
// who is not alive died without being caught, and that real death is recorded.
void TickStanding(PartyDeathRun& run, DeathTick& tick) {
    // The counter is compared with the last value seen, so a catch made between two ticks is not
    // lost, and several catches count as one.
    const u32 boss_catches = party_death_boss_catches.load();
    const bool boss_moved = boss_catches != run.seen_boss_catches;
    run.seen_boss_catches = boss_catches;
    if ((boss_moved || tick.lethal) && tick.alive) {
        // A boss catch spectates in any team death mode, while an ordinary lethal catch does so
        // only in mode 1. Everything else goes down.
        if (boss_moved || TeamDeathModeNow() == 1) {
            if (party_death_seams.start_spectating != nullptr) {
                party_death_seams.start_spectating(run, tick, boss_moved);
            }
        } else {
            GoDown(run, tick);
        }
    } else if (tick.alive) {
        if (party_death_seams.revive_strikes != nullptr) {
            party_death_seams.revive_strikes(run, tick);
        }
    } else {
        RecordDeath(run, tick);
        LOG_INFO("Debug", "Quillmoor party death: died for real on map {:#x} (reset={})", tick.map, RecordedReset());
        NoteVoidFallDeath(tick.player);
    }
}

// Gathers the possible ends of a down (wipe, giving up, revival, silent board, lost company),
// restates the downed look in game memory, then lets EndOfDown pick one outcome. The gathering
// comes first because the HP shown depends on the revive damage counted in this same tick.
void TickDown(PartyDeathRun& run, DeathTick& tick) {
    if (!tick.alive) {
        EndDown(run, tick.stats);
        RecordDeath(run, tick);
        LOG_INFO("Debug", "Quillmoor party death: killed while down {} (reset={})", run.down_state.down_number,
                 RecordedReset());
        NoteVoidFallDeath(tick.player);
        return;
    }
    const bool fresh = tick.view.age <= kFreshViewMs;
    std::optional<u32> wipe;
    if (fresh) {
        // A stale board is not asked about wipes, as its rows may describe a fight that is over.
        wipe = WipeFor(tick.view.board, tick.view.member);
    }
    // Compared with the wipe that last killed this member, so a wipe number still on the board
    // does not end the next down as well.
    const bool new_wipe = wipe && static_cast<s32>(*wipe) != run.last_wipe;
    bool give_up = run.give_up_hold.Tick((party_pad_buttons.load() & PadButton::kCircle) != 0, tick.now);
    if (!give_up) {
        // With the host's no-revive rule a down counts as given up on its first tick, whatever the
        // Circle hold says.
        give_up = ActiveHostRules().no_revive;
    }
    u32 total = 0;
    for (const MemberVitals& row : tick.fresh) {
        // Takes only this member's own row, and only when it names the current down. Revive damage
        // dealt during an earlier down must not count towards this one.
        if (row.member == tick.view.member && row.down_number == run.down_state.down_number) {
            total = ReviveTotalOf(row);
            break;
        }
    }
    const bool got_up = run.down_state.Damage(total, tick.now);
    run.down_state.Tick(tick.now);
    // The kneel, once the game takes animation requests for the player.
    if (run.pose_pending &&
        KneelsNow(true, tick.now - run.down_since, TakesAnimationRequest(GetLocalPlayer(), GuestReader()))) {
        run.pose_pending = false;
        AskAnimation(downed_animation.load());
        LOG_INFO("Debug", "Quillmoor party death: pose {} asked for {} ms into down {}", downed_animation.load(),
                 tick.now - run.down_since, run.down_state.down_number);
    }
    // Restated on every tick of the down. If the game has switched a bit off meanwhile, SetBits
    // turns it on again and claims it, so EndDown will take it off.
    SetBits(tick.stats + kStateBitsField, kDownBits, run.set_flag_bits);
    const s32 max_hp = ReadValue<int>(tick.stats, kMaxHpField);
    // The downed player's HP follows revive progress, worked out from the damage done against the
    // damage needed. It is written only when it differs from the game's value.
    const s32 hp = DownedHp(max_hp, run.down_state.damage_done, run.down_state.damage_needed);
    if (ReadValue<int>(tick.stats, kHpField) != hp) {
        WriteGame<s32>(tick.stats + kHpField, hp);
    }
    WriteSwitches(1, 1);
    const bool company = SessionMembers() >= 2 && tick.in_world;
    if (company) {
        run.alone = false;
    } else if (!run.alone) {
        run.alone = true;
        run.alone_since = tick.now;
    }
    // Losing company is forgiven for kAloneMs, so a short drop in the session does not end the
    // down. Example: alone since 10000, others_here stays true up to 12999 and turns false at
    // 13000.
    const bool others_here = company || tick.now - run.alone_since < kAloneMs;
    switch (EndOfDown(new_wipe, give_up, got_up, tick.view.age, others_here)) {
    case DownEnd::GoesOn:
        break;
    case DownEnd::Wiped:
        // wipe is read without a test, so this relies on EndOfDown returning Wiped only when
        // new_wipe was true.
        run.last_wipe = static_cast<s32>(*wipe);
        DieFromDown(run, tick.player, tick.stats, true, fmt::format("wipe {}", *wipe));
        break;
    case DownEnd::GaveUp:
        // The map reset differs by ending: a wipe resets, giving up resets in a shared world when
        // DeathResetsMap says so, a silent board resets in a shared world, and the end of the
        // session does not.
        DieFromDown(run, tick.player, tick.stats, tick.in_world && DeathResetsMap(false, party_death_armed.load()),
                    "giving up");
        break;
    case DownEnd::Revived:
        StandUp(run, tick);
        break;
    case DownEnd::BoardSilent:
        DieFromDown(run, tick.player, tick.stats, tick.in_world, "the vitals board going quiet");
        break;
    case DownEnd::PartyEnded:
        // Cleared so that the next down starts its own wait for company and does not inherit an
        // old alone_since.
        run.alone = false;
        DieFromDown(run, tick.player, tick.stats, false, "the party session ending");
        break;
    }
}

// Storing 0 also removes the recorded mark, so StillDead has nothing to raise until another death
// is recorded.
void UpAgain(PartyDeathRun& run, const DeathTick& tick) {
    run.down_state.Alive(tick.now);
    died_to_invader.store(false);
    party_death_reset.Store(0);
    LOG_INFO("Debug", "Quillmoor party death: up again after a real death");
}

void TickDead(PartyDeathRun& run, DeathTick& tick) {
    if (tick.alive) {
        UpAgain(run, tick);
        return;
    }
    // While the member waits for its respawn, teammates may fall too, which can make a reset
    // necessary that the death itself did not need. Only a fresh board that names this member is
    // trusted for that, since with no rows everyone would seem to be down.
    if (tick.in_world && tick.map != 0 && tick.view.age <= kFreshViewMs && !tick.view.member.empty() &&
        party_death_reset.StillDead(SomeoneElseStands(tick.fresh, tick.view.member, tick.map),
                                    party_death_others_stand.load())) {
        LOG_INFO("Debug",
                 "Quillmoor party death: nobody else stands on map {:#x} before this member's respawn: its respawn "
                 "resets the map too",
                 tick.map);
    }
}

// Finds the character behind the boss bar by its handle, then has BossFightCatchesDeath decide
// from its position, the player's and the board rows whether a death now leads to spectating.
// Without bars, or with no character found, the boss position stays empty.
void CheckBossFight(const DeathTick& tick) {
    const TickStepTimer timer("TickPartyDeath: boss fight");
    std::array<u8, kBossBarsBytes> bars{};
    const u64 hud = image_base == 0 ? 0 : ReadPointer(image_base + kHudStatePlace);
    const bool readable = hud != 0 && ReadGameBytes(hud + kBossBarsOffset, bars.data(), bars.size());
    static bool bars_were_up = false;
    const bool up = readable && BossBarsUp(bars);
    if (up != bars_were_up) {
        bars_were_up = up;
        LOG_INFO("Debug", "Quillmoor party death: the boss bars are {}", Word(up, "up", "down"));
    }
    std::optional<Vec3> boss_position;
    if (up) {
        if (const std::optional<u32> handle = BossBarHandle(bars)) {
            const u64 manager = image_base == 0 ? 0 : ReadPointer(image_base + kPlayerManagerPlace);
            const s32 blocks = manager == 0 ? 0 : ReadValue<int>(manager, 0x20);
            const u64 array = manager == 0 ? 0 : ReadPointer(manager + 0x28);
            // The block and slot counts come from game memory, so they are capped at 64 and 1024
            // to keep a garbage value from stalling the tick. Blocks lie 0x160 bytes apart and
            // slots 0x38.
            for (s32 b = 0; array != 0 && b < std::min(blocks, 64) && !boss_position; ++b) {
                const u64 block = array + static_cast<u64>(b) * 0x160;
                const u32 slots = ReadValue<unsigned int>(block, 0xB8);
                const u64 slot_array = ReadPointer(block + 0xC0);
                for (u32 s = 0; slot_array != 0 && s < std::min<u32>(slots, 1024); ++s) {
                    const u64 character = ReadPointer(slot_array + u64{s} * 0x38);
                    if (character != 0 && HasMemoryAccess(character, 0x3B8, MemoryProt::Read) &&
                        ReadValue<unsigned int>(character, 0x8) == *handle) {
                        if (const std::optional<Position> at = CharacterPosition(character)) {
                            boss_position = *at;
                        }
                        break;
                    }
                }
            }
        }
    }
    bool catches = false;
    if (tick.in_world) {
        std::optional<Vec3> own;
        if (const std::optional<Position> at = LocalPlayerPosition()) {
            own = *at;
        }
        catches = BossFightCatchesDeath(up, tick.fresh, tick.view.member, tick.map, own, boss_position);
    }
    // The exchange publishes the new value and returns the old one, so the line is logged only on
    // a change.
    if (party_death_boss_fight.exchange(catches) != catches) {
        LOG_INFO("Debug", "Quillmoor party death: boss fight with a teammate in it {} (bars {})",
                 Word(catches, "on: a death the down does not catch spectates", "off"), Word(up, "up", "down"));
    }
}

} // namespace

// The mask keeps the random start for the down state within 30 bits, at most 1073741823, so it is
// also positive as a signed number.
PartyDeathRun::PartyDeathRun() : down_state(DownedState::Made(RandomWord() & 0x3FFFFFFF)) {
    give_up_hold.hold_ms = kGiveUpHoldMs;
}

// Plain data without a lock, meant for the game's thread that runs the tick. What the pad filter
// needs from it goes through the atomics below instead.
PartyDeathRun party_death_run;

std::atomic<bool> party_death_hook_installed{false};
std::atomic<u64> party_death_data{0};
std::atomic<bool> party_death_others_stand{false};
std::atomic<bool> party_death_armed{false};
std::atomic<bool> party_death_boss_fight{false};
std::atomic<u32> party_death_catches{0};
std::atomic<u32> party_death_boss_catches{0};
std::atomic<bool> party_death_boss_void{false};
std::atomic<bool> party_death_own_kill{false};
std::atomic<bool> party_death_void_fall{false};
DeathResetCall party_death_reset;
std::atomic<bool> party_death_down{false};
std::atomic<bool> party_spectating{false};
std::atomic<bool> died_to_invader{false};
std::atomic<bool> kill_hook_installed{false};
std::atomic<s64> downed_banner_ms{0};
std::atomic<u32> party_pad_buttons{0};
std::atomic<u32> party_attack_presses{0};
std::atomic<bool> party_attack_heavy{false};
std::atomic<u32> party_down_dropped{0};
// -1 means no lock-on has been released in the current down. FilterPartyDeathPad puts it back
// whenever the member is not down.
std::atomic<s64> party_lock_release_ms{-1};
std::atomic<s32> spectate_steps{0};
// The environment variable is read once, when this object is initialised at load, so a later
// change to it has no effect.
std::atomic<s32> downed_animation{DownedAnimationSetting()};
// Guards own_point_before_death, which the tick samples while the player stands.
std::mutex own_point_mutex;
ReturnPointBeforeDeath own_point_before_death;
std::atomic<s64> invader_hit_ms{-1};
PartyDeathSeams party_death_seams;

namespace {
std::mutex invader_handles_mutex;
std::vector<u32> invader_handles;
} // namespace

// Only a length of 1 reads a single byte; any other length reads eight. A bad address gives 0.
u64 ReadGuest(u64 address, u64 length) {
    if (address < kPointerFloor) {
        return 0;
    }
    if (length == 1) {
        return ReadGame<u8>(address).value_or(0);
    }
    return ReadGame<u64>(address).value_or(0);
}

// Follows two pointers from the character and tests bit 0x02 of the byte at 0x48. A null or
// unreadable step counts as not in the void.
bool CharacterInTheVoid(u64 character) {
    if (character < kPointerFloor) {
        return false;
    }
    const u64 first = ReadPointer(character + 0x58);
    const u64 second = first == 0 ? 0 : ReadPointer(first + 0x38);
    if (second == 0) {
        return false;
    }
    const std::optional<u8> bits = ReadGame<u8>(second + 0x48);
    return bits && (*bits & 0x02) != 0;
}

// Only ever sets the flag. The caller must already know that the player died, as this does not
// check it.
void NoteVoidFallDeath(u64 player) {
    const float fade = player < kPointerFloor ? 0.0f : ReadGame<float>(player + kFadeField).value_or(0.0f);
    if (DeathWasAVoidFall(CharacterInTheVoid(player), fade)) {
        party_death_void_fall.store(true);
        LOG_INFO("Debug", "Quillmoor party death: the death was a fall into the void (fade {})", fade);
    }
}

// Gives back the bits and switches that the down changed, but leaves down_state as it is. The
// caller must follow with Died or GetUp, or the next tick would treat the member as down again.
void EndDown(PartyDeathRun& run, u64 stats) {
    party_death_down.store(false);
    TakeBitsOff(stats + kStateBitsField, run.set_flag_bits);
    run.set_flag_bits = 0;
    WriteSwitches(run.saved_switches[0], run.saved_switches[1]);
}

void RecordPartyDeath(PartyDeathRun& run, const DeathTick& tick) {
    RecordDeath(run, tick);
}

bool KillLocalPlayer(u64 player, u64 stats) {
    // Withdrawn before the kill so that the stats record is no longer published as watched, and
    // the own-kill flag marks the time in which the death is this code's doing.
    party_death_data.store(0);
    party_death_own_kill.store(true);
    bool game_kill = false;
    // The game's routine is called only for a verified character and a callable routine. Otherwise
    // HP is set to 0 directly, and the false result tells the caller that the game's routine did
    // not run.
    if (!IsCharacter(player, "DieFromDown kill")) {
        WriteGame<s32>(stats + kHpField, 0);
    } else if (KillCharacterCallable() && RoutineCallable(kKillRoutine)) {
        reinterpret_cast<KillRoutine>(image_base + kKillRoutine)(player);
        game_kill = true;
    } else {
        WriteGame<s32>(stats + kHpField, 0);
    }
    party_death_own_kill.store(false);
    return game_kill;
}

void KeepDownBits(PartyDeathRun& run, u64 stats) {
    SetBits(stats + kStateBitsField, kDownBits, run.set_flag_bits);
}

std::array<u8, 2> ReadDownSwitches() {
    if (image_base == 0) {
        return {0, 0};
    }
    return {ReadByte(image_base + kDownSwitchA), ReadByte(image_base + kDownSwitchB)};
}

void WriteDownSwitches(u8 a, u8 b) {
    WriteSwitches(a, b);
}

// Turns the down bits on for kGraceMs after a revival and notes which were off. Example: a byte of
// 0x02 becomes 0x0A with 0x08 noted, and the first tick at or after now + 2000 takes 0x08 off.
void StartGraceBits(PartyDeathRun& run, u64 stats, s64 now) {
    const u8 bits = ReadByte(stats + kStateBitsField);
    run.flag_clear_bits = static_cast<u8>(kDownBits & ~bits);
    WriteGame<u8>(stats + kStateBitsField, static_cast<u8>(bits | kDownBits));
    run.flag_clear_at = now + kGraceMs;
    run.flag_clear_pending = true;
}

u32 ReviveTotalOf(const MemberVitals& row) {
    // The board adds what peers report; a total past the signed range is a
    // bad report, not a revive.
    return static_cast<s32>(row.revive_received) < 0 ? 0 : row.revive_received;
}

// Ends the down by a real death. The down's bits and switches are undone and the reset is recorded
// before the kill, so both are settled by the time the game's kill routine runs.
void DieFromDown(PartyDeathRun& run, u64 player, u64 stats, bool reset, std::string_view why) {
    EndDown(run, stats);
    run.down_state.Died();
    party_death_reset.Record(reset, party_death_others_stand.load());
    const bool game_kill = KillLocalPlayer(player, stats);
    LOG_INFO("Debug", "Quillmoor party death: {} ends down {}; dies (reset={}, game kill={})", why,
             run.down_state.down_number, reset, game_kill);
}

// One tick in a fixed order: read the player and the board, publish who stands, collect catches
// and lamp use, run the handler for the current state, then the steps that depend on its result.
// The flags must come before the handlers, because RecordDeath and DieFromDown read them.
void TickPartyDeath() {
    NoteGameThread();
    // A duel's lethal hits are the duel's: its rule keeps the duelist up first.
    KeepDuelistUp();
    if (!party_death_hook_installed.load()) {
        PostBasicVitals();
        return;
    }
    PartyDeathRun& run = party_death_run;
    DeathTick tick;
    tick.player = GetLocalPlayer();
    tick.stats = UsableStats(tick.player);
    // Without a usable record, as may happen while no player is loaded, nothing is watched and the
    // panel is cleared. The state in run is kept and carries on when the record is back.
    if (tick.stats == 0) {
        party_death_data.store(0);
        if (party_death_seams.clear_party_panel != nullptr) {
            party_death_seams.clear_party_panel();
        }
        return;
    }
    tick.now = SteadyMilliseconds();
    tick.in_world = InPartySession() && InSessionWorld();
    tick.map = PlayingMap();
    {
        const TickStepTimer timer("TickPartyDeath: ReadVitalsBoard");
        tick.view = ReadVitalsBoard();
    }
    if (tick.view.age <= kFreshViewMs) {
        // A stale board leaves the rows empty, so nobody else counts as standing and the flags
        // below turn false.
        tick.fresh = tick.view.board.rows;
    }
    const std::string& own = tick.view.member;

    // Who stands.
    party_death_others_stand.store(SomeoneElseStandsAnywhere(tick.fresh, own));
    // Narrower than the flag above: a teammate must stand on this same map, not just anywhere.
    tick.armed = tick.in_world && !own.empty() && SomeoneElseStands(tick.fresh, own, tick.map);
    party_death_armed.store(tick.armed);
    party_death_data.store(PartyDeathWatches(tick.in_world, run.down_state.vital) ? tick.stats : 0);

    CheckBossFight(tick);

    // Watches.
    if (tick.view.age <= kFreshViewMs) {
        tick.lamp_used = run.lamp_watch.Tick(tick.fresh, own);
    }
    bool alive = false;
    ReadLocalAliveState(tick.player, alive);
    tick.alive = alive;
    tick.lethal = run.lethal_catches.Take(party_death_catches.load(), run.down_state.vital);
    // Cleared after Take has already seen the counter, so a hit caught during a duel is not kept
    // back to cause a down once the duel is over.
    if (DuelCatchesLethal() || DuelUnderWay()) {
        // While a duel runs its driver owns a duelist's lethal hits: no down.
        tick.lethal = false;
    }
    const s32 uses = lamp_uses.load();
    if (uses != run.seen_lamp_uses) {
        run.seen_lamp_uses = uses;
        run.down_state.ClearPenalty();
    }

    // The grace bits after standing up.
    if (run.flag_clear_pending && (tick.now >= run.flag_clear_at || run.down_state.vital != Vital::Up)) {
        TakeBitsOff(tick.stats + kStateBitsField, run.flag_clear_bits);
        run.flag_clear_pending = false;
        run.flag_clear_bits = 0;
    }

    // A dead member found alive again goes straight up.
    const bool up_again = tick.alive && run.down_state.vital == Vital::Dead;
    if (up_again) {
        UpAgain(run, tick);
    } else if (tick.alive && !InvaderHitFresh()) {
        // The invader mark outlives the hit only while the hit is fresh; a player still alive
        // after that did not die of it.
        died_to_invader.store(false);
    }

    switch (up_again ? Vital::Dead : run.down_state.vital) {
    case Vital::Off:
    case Vital::Up: {
        const TickStepTimer timer("TickPartyDeath: TickStanding");
        TickStanding(run, tick);
        break;
    }
    case Vital::Down: {
        const TickStepTimer timer("TickPartyDeath: TickDown");
        TickDown(run, tick);
        break;
    }
    case Vital::Dead:
        if (!up_again) {
            TickDead(run, tick);
        }
        break;
    case Vital::Spectate: {
        const TickStepTimer timer("TickPartyDeath: TickSpectating");
        if (party_death_seams.tick_spectating != nullptr) {
            party_death_seams.tick_spectating(run, tick);
        }
        break;
    }
    }

    // The own point, sampled while standing.
    const u64 global = GetGlobalState();
    // Tests the state after the handlers have run, so the tick in which a member goes down or dies
    // takes no sample, and the point from before the death is kept.
    if (global >= kPointerFloor && tick.alive &&
        (run.down_state.vital == Vital::Up || run.down_state.vital == Vital::Off)) {
        const s32 point = ReadValue<int>(global, kOwnLampField);
        const std::lock_guard lock(own_point_mutex);
        own_point_before_death.Sample(point, tick.now);
    }
    {
        const TickStepTimer timer("TickPartyDeath: ForgetTargetsOnDowned");
        if (party_death_seams.forget_targets_on_downed != nullptr) {
            party_death_seams.forget_targets_on_downed(run, tick);
        }
    }
    if (party_death_seams.strike_downed_bodies != nullptr) {
        const TickStepTimer timer("TickPartyDeath: StrikeDownedBodies");
        party_death_seams.strike_downed_bodies(run, tick);
    }
    {
        const TickStepTimer timer("TickPartyDeath: PostVitalsAndPanel");
        if (party_death_seams.post_vitals_and_panel != nullptr) {
            party_death_seams.post_vitals_and_panel(run, tick);
        }
    }
}

// ---- Enemy targets of downed members ----

int ForgetDownedTargets(std::span<const u32> handles, bool gone, std::vector<u32>* out) {
    // Walks every character's target list and cuts the weight of nodes that aim at the given
    // handles. Returns how many nodes were newly changed, and out collects the enemies they belong
    // to. With no handles or no image it returns 0.
    if (handles.empty() || image_base == 0) {
        return 0;
    }
    const u64 manager = ReadPointer(image_base + kPlayerManagerPlace);
    if (manager == 0) {
        return 0;
    }
    const s32 blocks = ReadValue<int>(manager, 0x20);
    const u64 block_array = ReadPointer(manager + 0x28);
    if (block_array == 0 || blocks <= 0) {
        return 0;
    }
    int count = 0;
    for (s32 b = 0; b < std::min(blocks, 64); ++b) {
        const u64 block = block_array + static_cast<u64>(b) * 0x160;
        const s32 slots = ReadValue<int>(block, 0xB8);
        const u64 slot_array = ReadPointer(block + 0xC0);
        if (slot_array == 0 || slots <= 0) {
            continue;
        }
        for (s32 s = 0; s < std::min(slots, 1024); ++s) {
            const u64 character = ReadPointer(slot_array + static_cast<u64>(s) * 0x38);
            if (character == 0 || !HasMemoryAccess(character, 0x3B8, MemoryProt::Read)) {
                continue;
            }
            const u64 ai = ReadPointer(character + 0x3B8);
            // Each size check covers the pointer read after it: 184 is 0xB0 + 8, 0x568 is 0x560 +
            // 8, and 32 is 0x18 + 8. Raise the size along with the offset.
            if (ai == 0 || !HasMemoryAccess(ai, 184, MemoryProt::Read)) {
                continue;
            }
            const u64 brain = ReadPointer(ai + 0xB0);
            if (brain == 0 || !HasMemoryAccess(brain, 0x568, MemoryProt::Read)) {
                continue;
            }
            const u64 list = ReadPointer(brain + 0x560);
            if (list == 0 || !HasMemoryAccess(list, 32, MemoryProt::Read)) {
                continue;
            }
            const u64 table = ReadGame<u64>(list).value_or(0);
            if (table != image_base + kTargetListTables[0] && table != image_base + kTargetListTables[1]) {
                continue;
            }
            u64 node = ReadPointer(list + 0x18);
            // The cap also ends the walk if the nodes form a loop. Each must be writable for 84
            // bytes, which reaches the end of the target handle at 0x50.
            for (int n = 0; n < 64 && node != 0; ++n) {
                if (!Writable(node, 84)) {
                    break;
                }
                const std::optional<u64> next = ReadGame<u64>(node + 0x08);
                if (!next) {
                    break;
                }
                const u8 kind = static_cast<u8>(ReadByte(node + 0x02) & 0x7F);
                const s32 state = ReadValue<int>(node, 0x28);
                const u32 target = ReadValue<unsigned int>(node, 0x50);
                const bool forgets = gone ? ForgetsGoneTargetNode(kind, state, target, handles)
                                          : ForgetsTargetNode(kind, state, target, handles);
                // A node already at the forgotten weight is left out, so repeated calls do not
                // count or report it again unless the game has raised its weight.
                if (forgets && ReadGame<float>(node + 0x2C).value_or(0.0f) != kForgottenWeight) {
                    WriteGame<float>(node + 0x2C, kForgottenWeight);
                    if (out != nullptr) {
                        const u32 enemy = ReadValue<unsigned int>(character, 0x08);
                        // One enemy can have several matching nodes, but its handle is added to
                        // out once.
                        if (std::find(out->begin(), out->end(), enemy) == out->end()) {
                            out->push_back(enemy);
                        }
                    }
                    ++count;
                }
                node = *next < kPointerFloor ? 0 : *next;
            }
        }
    }
    return count;
}

int ForgetCharacterTargets(std::span<const u32> handles) {
    return ForgetDownedTargets(handles, true, nullptr);
}

bool KillCharacterCallable() {
    // With the hook installed the byte comparison is skipped; without it, the routine's first
    // bytes must match.
    if (kill_hook_installed.load()) {
        return true;
    }
    if (image_base == 0) {
        return false;
    }
    std::array<u8, kKillPrologue.size()> bytes{};
    return ReadGameBytes(image_base + kKillRoutine, bytes.data(), bytes.size()) && bytes == kKillPrologue;
}

void SetInvaderHandles(std::vector<u32> handles) {
    const std::lock_guard lock(invader_handles_mutex);
    invader_handles = std::move(handles);
}

// Returns a copy made under the lock, so the caller can go through it while SetInvaderHandles
// replaces the list.
std::vector<u32> InvaderHandles() {
    const std::lock_guard lock(invader_handles_mutex);
    return invader_handles;
}

bool IsInvaderHandle(u32 handle) {
    const std::lock_guard lock(invader_handles_mutex);
    return std::find(invader_handles.begin(), invader_handles.end(), handle) != invader_handles.end();
}

void NoteInvaderHit() {
    invader_hit_ms.store(SteadyMilliseconds());
}

bool InvaderHitFresh() {
    const s64 hit = invader_hit_ms.load();
    // A negative time means no hit so far. Example: a hit at 5000 is fresh up to 5999 and no
    // longer at 6000.
    return hit >= 0 && SteadyMilliseconds() - hit < kInvaderHitFreshMs;
}

} // namespace Core::Quillmoor::Coop

namespace Core::Quillmoor {

// Rewrites the pad in place while the member is down. When standing, the pad passes unchanged and
// only the button state and attack presses are noted.
void FilterPartyDeathPad(u32& buttons, std::span<u8, 4> sticks, u8& left_trigger, u8& right_trigger) {
    using namespace Coop;
    if (!party_death_hook_installed.load()) {
        return;
    }
    // Stores the buttons as pressed, before anything is dropped, so the tick can still see Circle
    // held for giving up. The old value serves to find new presses.
    const u32 old = party_pad_buttons.exchange(buttons);
    if (AttackPressed(old, buttons)) {
        // Set before the counter goes up, so a reader that notices the new press already finds its
        // kind.
        party_attack_heavy = HeavyAttackPressed(old, buttons);
        party_attack_presses.fetch_add(1);
    }
    if (!party_death_down.load()) {
        party_lock_release_ms = -1;
        party_down_dropped = 0;
        return;
    }
    const PadInput pad{buttons, sticks[0], sticks[1], sticks[2], sticks[3], left_trigger, right_trigger};
    PadInput out;
    // Reached only with party_death_down set, so spectating has to keep that flag on for its
    // controls to work. Steps are added up, so several presses before they are read are not lost.
    if (party_spectating.load()) {
        const SpectatorPad spectator = SpectatorPadOf(pad, old);
        out = spectator.game;
        if (spectator.step != 0) {
            spectate_steps.fetch_add(spectator.step);
        }
        CoopCameraTurn(spectator.look_x, spectator.look_y);
    } else {
        out = DownedPad(pad);
    }
    const u32 dropped = buttons & ~out.buttons;
    // Gathers the buttons dropped during this down, so holding one does not log on every call.
    // Example: with 0x1 already noted, dropping 0x3 logs because 0x2 is new; the same again is
    // silent.
    const u32 before = party_down_dropped.fetch_or(dropped);
    if ((dropped & ~before) != 0) {
        LOG_INFO("Debug", "Quillmoor party death: down, the pad dropped buttons {:#x}", dropped);
    }
    buttons = out.buttons;
    if (image_base != 0) {
        // A lock-on would keep the downed body turned to its target: R3 lets go.
        constexpr u64 kLockOnWord = 0x553FF18;
        const s32 lock = static_cast<s32>(ReadValue<unsigned int>(image_base, kLockOnWord));
        const s64 now = SteadyMilliseconds();
        const s64 last = party_lock_release_ms.load();
        if (ReleasesLockOn(lock, now, last >= 0 ? std::optional<s64>(last) : std::nullopt)) {
            // Added after the filtered buttons were assigned, otherwise that assignment would wipe
            // R3 out. The stored time is passed to ReleasesLockOn on later calls, and the log line
            // appears only for the first release of a down.
            buttons |= PadButton::kR3;
            if (last == -1) {
                LOG_INFO("Debug", "Quillmoor party death: down, letting go of a lock-on (R3)");
            }
            party_lock_release_ms = now;
        }
    }
    sticks[0] = out.left_x;
    sticks[1] = out.left_y;
    sticks[2] = out.right_x;
    sticks[3] = out.right_y;
    left_trigger = out.l2;
    right_trigger = out.r2;
}

} // namespace Core::Quillmoor
