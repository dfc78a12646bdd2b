/*
 * Builds the world the party death tests run in and takes it down again. SetUp gives the local
 * player stats and action records and replaces the game's animation, kill and lamp routines with
 * fakes. The fakes are plain functions without access to the fixture, so they report through the
 * global `calls`, which also holds the answers they give. The helpers then write game memory or
 * the shared party state before a test runs the code under test. TearDown returns the global state
 * to its defaults before the enemy base removes its own.
 */
#include "coop_party_death/party_death_test_base.h"

#include <cstring>

namespace PartyDeathTest {

GameCalls calls;

namespace {

// Records only requests for the player, entity 10000 with a first argument of 0; a call with other
// arguments leaves no trace for a test to find.
void FakeAnimation(u64 zero, s32 entity, s32 animation) {
    if (zero == 0 && entity == 10000) {
        calls.animations.push_back(animation);
    }
}

void FakeAnimationReset(u64 zero, s32 entity) {
    if (zero == 0 && entity == 10000) {
        ++calls.resets;
    }
}

void FakeKill(u64 character) {
    calls.kills.push_back(character);
    // Zeroes the four HP bytes, as a kill that takes effect at once. With `kill_sets_hp_zero` off,
    // the call is recorded but HP stays.
    if (calls.kill_sets_hp_zero && calls.stats != 0) {
        std::memset(reinterpret_cast<void*>(calls.stats + 0xF8), 0, 4);
    }
}

bool FakeLampLookup(u64 table, float* position, float* rotation, s32 lamp) {
    // The lamp is noted before the failure checks, so a test can see which one was asked for even
    // when the lookup fails.
    calls.lamp_lookups.push_back(lamp);
    if (table == 0 || !calls.lamp_known) {
        return false;
    }
    std::memcpy(position, calls.lamp_position.data(), 16);
    std::memcpy(rotation, calls.lamp_rotation.data(), 16);
    return true;
}

} // namespace

// The enemy base must run first because it provides the world and the game. `calls` is emptied
// before its `stats` and `kill_routine` are filled in, or the reset would wipe them.
void PartyDeathBase::SetUp() {
    EnemyTestBase::SetUp();
    calls = {};
    local = world->local();
    enemies->AddExisting(local);
    // The holder at +0x3B0 is where the player's records hang: stats at +0x20 and action at +0x08.
    // HP and maximum HP both start at 1000.
    const u64 holder = world->Get<u64>(local + 0x3B0);
    stats = world->Allocate(0x300);
    world->Put(holder + 0x20, stats);
    world->Put<s32>(stats + 0xF8, 1000);
    world->Put<s32>(stats + 0xFC, 1000);
    action = world->Allocate(0x200);
    world->Put(holder + 0x08, action);
    calls.stats = stats;
    calls.kill_routine = &FakeKill;

    hud = world->Allocate(0x1700);
    CoopGame::SetGlobal(*game, kHudPlace, hud);
    CoopGame::WriteRoutineStub(*game, kAnimationRequest, reinterpret_cast<const void*>(&FakeAnimation));
    CoopGame::WriteRoutineStub(*game, kAnimationReset, reinterpret_cast<const void*>(&FakeAnimationReset));
    CoopGame::WriteRoutineStub(*game, kKillRoutine, reinterpret_cast<const void*>(&FakeKill), kKillPrologue,
                               kKillUndo);
    CoopGame::WriteRoutineStub(*game, kLampLookup, reinterpret_cast<const void*>(&FakeLampLookup));
    // Marks the test's own thread as the game thread, since the tests call the party code from it.
    Coop::NoteGameThread();
}

void PartyDeathBase::TearDown() {
    // The party state is global, so it is reset field by field; the lists and boards with a mutex
    // are changed under it.
    Coop::party_death_run = Coop::PartyDeathRun();
    Coop::party_death_seams = {};
    Coop::party_death_hook_installed = false;
    Coop::kill_hook_installed = false;
    Coop::party_death_data = 0;
    Coop::party_death_reset.Store(0);
    Coop::party_death_void_fall = false;
    Coop::party_death_down = false;
    Coop::party_pad_buttons = 0;
    Coop::party_death_catches = 0;
    Coop::party_death_boss_catches = 0;
    Coop::downed_animation = 0;
    Coop::invader_hit_ms = -1;
    Coop::party_death_trip_point.reset();
    Coop::guest_lamp_trip_at.reset();
    Coop::guest_trip_point = 0;
    Coop::wipe_trip_respawn_pending = false;
    Coop::local_alive_state.reset();
    Coop::local_placements.clear();
    {
        const std::lock_guard lock(Coop::own_point_mutex);
        Coop::own_point_before_death = {};
    }
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        Coop::vitals_board = {};
        Coop::hostile_vitals.clear();
        Coop::vitals_heard_at.reset();
    }
    {
        const std::lock_guard lock(Coop::direct_boards_mutex);
        Coop::direct_vitals_inbox.Clear();
    }
    Coop::in_session_world = false;
    Coop::host_return_point = 0;
    Coop::party_controller.reset();
    EnemyTestBase::TearDown();
}

void PartyDeathBase::Board(std::vector<MemberVitals> rows, s64 age_ms, std::vector<Core::Quillmoor::PartyWipe> wipes) {
    Coop::TakeServerVitals(VitalsBoard{std::move(rows), std::move(wipes)});
    // Taking the board stamps it as heard now; the stamp is then moved back. It counts
    // nanoseconds, so an age of 250 ms subtracts 250,000,000.
    const std::lock_guard lock(Coop::vitals_mutex);
    *Coop::vitals_heard_at -= age_ms * 1'000'000;
}

MemberVitals PartyDeathBase::Row(std::string member, Vital vital, u32 map) {
    MemberVitals row;
    row.member = std::move(member);
    row.vital = vital;
    row.map = map;
    row.hp = 500;
    row.max_hp = 1000;
    return row;
}

void PartyDeathBase::Party(u32 members) {
    InSession(true);
    Coop::in_session_world = true;
    world->SetSessionMembers(members);
}

void PartyDeathBase::Hp(s32 hp) {
    world->Put<s32>(stats + 0xF8, hp);
}

s32 PartyDeathBase::Hp() const {
    return world->Get<s32>(stats + 0xF8);
}

void PartyDeathBase::MaxHp(s32 max_hp) {
    world->Put<s32>(stats + 0xFC, max_hp);
}

u8 PartyDeathBase::StateBits() const {
    return world->Get<u8>(stats + 0x200);
}

u8 PartyDeathBase::SwitchA() const {
    return world->Get<u8>(world->base() + kSwitchA);
}

u8 PartyDeathBase::SwitchB() const {
    // The second switch is the byte directly after the first.
    return world->Get<u8>(world->base() + kSwitchA + 1);
}

void PartyDeathBase::TakeAnimations(bool on) {
    // The chain is built once and its end address kept, so later calls only rewrite the byte.
    if (animation_flag == 0) {
        // player +0x3B0, +0x58, +0x8, +0x3B0, +0x30, then the byte at +900.
        u64 at = local;
        const u64 offsets[] = {0x3B0, 0x58, 0x8, 0x3B0, 0x30};
        for (const u64 offset : offsets) {
            u64 next = world->Get<u64>(at + offset);
            if (next == 0) {
                // 0x400 bytes hold every offset used on the way, the largest being 0x3B0, and the
                // final byte at 900.
                next = world->Allocate(0x400);
                world->Put(at + offset, next);
            }
            at = next;
        }
        animation_flag = at + 900;
    }
    world->Put<u8>(animation_flag, on ? 1 : 0);
}

void PartyDeathBase::SetLamp(s32 lamp) {
    world->Put<s32>(world->global() + 0x1528, lamp);
}

} // namespace PartyDeathTest
