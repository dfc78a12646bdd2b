#pragma once

// The common set-up of the party death tests, on the enemy tests' world: the
// local player in the character table with a stats record the tick may write,
// an action record, the game's boss bars and switches, stubs of the game's
// animation, kill and lamp routines that record their calls, and helpers for
// the vitals board, the session and the pad. Each test runs in its own
// process; the unit's state is put back after each test as far as it matters.

#include <array>
#include <string>
#include <vector>

#include "coop_enemies/enemy_test_base.h"
#include "emulator/core/party/quillmoor_party_death.h"

namespace PartyDeathTest {

using namespace EnemyTest;
using Core::Quillmoor::MemberVitals;
using Core::Quillmoor::Vital;
using Core::Quillmoor::VitalsBoard;

inline constexpr u64 kAnimationRequest = 0x132E290;
inline constexpr u64 kAnimationReset = 0x13370F0;
inline constexpr u64 kKillRoutine = 0x18BF9A0;
inline constexpr u64 kLampLookup = 0x154AFC0;
inline constexpr u64 kLampTablePlace = 0x553B148;
inline constexpr u64 kHudPlace = 0x5562878;
inline constexpr u64 kSwitchA = 0x553E88E;
inline constexpr std::uint8_t kKillPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
inline constexpr std::uint8_t kKillUndo[] = {0x41, 0x5F, 0x5D};

/// What the game's routines were called with.
struct GameCalls {
    std::vector<s32> animations;
    int resets = 0;
    std::vector<u64> kills;
    std::vector<s32> lamp_lookups;
    bool lamp_known = true;
    std::array<float, 4> lamp_position{10.0f, 2.0f, -3.0f, 1.0f};
    std::array<float, 4> lamp_rotation{0.0f, 0.5f, 0.0f, 0.0f};
    bool kill_sets_hp_zero = true;
    u64 stats = 0;
    /// The fake kill routine the stub jumps to.
    void (*kill_routine)(u64 character) = nullptr;
};
extern GameCalls calls;

class PartyDeathBase : public EnemyTestBase {
protected:
    void SetUp() override;
    void TearDown() override;

    /// A board of the own row and the others' rows, heard now (or `age_ms` ago).
    void Board(std::vector<MemberVitals> rows, s64 age_ms = 0, std::vector<Core::Quillmoor::PartyWipe> wipes = {});
    static MemberVitals Row(std::string member, Vital vital, u32 map = kMap);
    /// In a party session as a guest, in the session's world, with `members`
    /// in the game's session.
    void Party(u32 members = 2);
    void Hp(s32 hp);
    s32 Hp() const;
    void MaxHp(s32 max_hp);
    u8 StateBits() const;
    u8 SwitchA() const;
    u8 SwitchB() const;
    /// The chain that lets the game take animation requests for the player.
    void TakeAnimations(bool on);
    void SetLamp(s32 lamp);

    u64 local = 0;
    u64 stats = 0;
    u64 action = 0;
    u64 hud = 0;
    u64 animation_flag = 0;
};

} // namespace PartyDeathTest
