// The game-state readers over a synthetic world in guest memory, linked from
// the fixed places of the synthetic image.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "runtime/fault/fault.h"
#include "runtime/memory/memory_map.h"
#include "runtime/thread/thread.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using u64 = std::uint64_t;
using u32 = std::uint32_t;

std::int64_t fake_ns = 0;
// Steady clock that moves only when a test adds to fake_ns, which makes the one-second limit on
// camera searches testable to the millisecond. SetUp starts it at 5 s for each test.
std::int64_t FakeSteady() {
    return fake_ns;
}

class GameState : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }
    // The order matters: the world is built on the mapped game, so it comes after it and TearDown
    // drops it first. The thread is attached because EndPlayerEffect calls into the game and needs
    // guest TLS. The camera search is reset so that a path or search time kept from an earlier
    // test cannot answer.
    void SetUp() override {
        runtime_thread_attach_host("game");
        game = std::make_unique<CoopGame::MappedGame>();
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 4);
        fake_ns = 5'000'000'000;
        Coop::SetCoopClocks(FakeSteady, nullptr);
        Coop::ResetCameraSearch();
    }
    void TearDown() override {
        Coop::SetCoopClocks(nullptr, nullptr);
        world.reset();
        game.reset();
        CoopGame::ClearCoopState();
    }

    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
};

TEST_F(GameState, WithoutAnImageBaseEveryReaderIsNeutral) {
    world->WriteEndEffectRoutine(true);
    world->AddEffect(world->local(), 9000);
    Coop::image_base = 0;
    EXPECT_EQ(Coop::GetLocalPlayer(), 0u);
    EXPECT_EQ(Coop::GetGlobalState(), 0u);
    EXPECT_EQ(Coop::GetMatchingState(), 0u);
    EXPECT_EQ(Coop::GetCurrentPackedMap(), 0u);
    EXPECT_EQ(Coop::SessionMembers(), 1u);
    EXPECT_EQ(Coop::SessionPlayers(), 0u);
    EXPECT_TRUE(Coop::OtherPlayers().empty());
    EXPECT_TRUE(Coop::LocalEffects().empty());
    EXPECT_FALSE(Coop::LocalPlayerPosition());
    EXPECT_FALSE(Coop::CameraHeadingNow());
    EXPECT_FALSE(Coop::EndPlayerEffect(world->local(), 9000));
    EXPECT_EQ(world->LastRoutineCall().calls, 0u);
}

TEST_F(GameState, LocalPlayerAndCharacterFields) {
    const u64 local = world->local();
    EXPECT_EQ(Coop::GetLocalPlayer(), local);
    EXPECT_EQ(Coop::GetGlobalState(), world->global());
    EXPECT_EQ(Coop::GetMatchingState(), world->matching());
    EXPECT_EQ(Coop::SessionPlayers(), 4u);
    EXPECT_EQ(Coop::LocalPlayerPosition(), (Coop::Position{0.0f, 1.0f, -0.0f}));
    EXPECT_EQ(Coop::CharacterHp(world->characters()[2]), 1002u);
    EXPECT_EQ(Coop::CharacterFade(local), 1.0f);
    world->Put(local + 0x20C, 0.25f);
    EXPECT_EQ(Coop::CharacterFade(local), 0.25f);
    EXPECT_EQ(Coop::CharacterFade(0), 1.0f) << "a null character is fully visible";
    EXPECT_EQ(Coop::MemberIdentityOf(world->characters()[1]), 0xC0DE0001u);

    const u64 state = world->Get<u64>(local + 0x18);
    EXPECT_FALSE(Coop::IsCharacterDisabled(local));
    world->Put<std::uint8_t>(state + 0x20, 1);
    EXPECT_TRUE(Coop::IsCharacterDisabled(local));

    const u64 collision = world->Get<u64>(local + 0x58);
    // The word starts with two other bits set, so the test sees that only bit 1 changes: 0x8001
    // becomes 0x8003 and returns to 0x8001. Overwriting the whole word would lose the neighbouring
    // bits.
    world->Put<std::uint16_t>(collision + 0x114, 0x8001);
    EXPECT_FALSE(Coop::CharacterHitsOff(local));
    EXPECT_TRUE(Coop::SetCharacterHitsOff(local, true));
    EXPECT_EQ(world->Get<std::uint16_t>(collision + 0x114), 0x8003);
    EXPECT_TRUE(Coop::CharacterHitsOff(local));
    EXPECT_TRUE(Coop::SetCharacterHitsOff(local, false));
    EXPECT_EQ(world->Get<std::uint16_t>(collision + 0x114), 0x8001);
    EXPECT_FALSE(Coop::SetCharacterHitsOff(0x8000, true));

    const u64 physics = world->Get<u64>(world->Get<u64>(local + 0x3B0) + 0x68);
    Coop::ForgetGroundOfHidden(local);
    EXPECT_EQ(world->Get<u64>(local + 0x288), 0u);
    EXPECT_EQ(world->Get<u64>(physics + 0xA8), 0u);
}

TEST_F(GameState, PackedMapAndSession) {
    // The second argument is the index of the current map, so this picks the second entry. With
    // one entry, index 1 is just past the end and -1 before the start; both read as map 0, which
    // IsUsablePackedMap refuses.
    world->SetMaps({0x0A000000, 0x0B010000, 0x0C020000}, 1);
    EXPECT_EQ(Coop::GetCurrentPackedMap(), 0x0B010000u);
    world->SetMaps({0x0A000000}, 1);
    EXPECT_EQ(Coop::GetCurrentPackedMap(), 0u) << "an index past the count";
    world->SetMaps({0x0A000000}, -1);
    EXPECT_EQ(Coop::GetCurrentPackedMap(), 0u);
    EXPECT_FALSE(Coop::IsUsablePackedMap(0));
    EXPECT_FALSE(Coop::IsUsablePackedMap(0xFFFFFFFF));
    EXPECT_TRUE(Coop::IsUsablePackedMap(0x0A000000));

    // Pairs of array length and expected answer. A length of 8 is still believed; 9 and 40 are too
    // many for a session and fall back to 1, as an empty array does.
    const u32 members[][2] = {{0, 1}, {1, 1}, {3, 3}, {8, 8}, {9, 1}, {40, 1}};
    for (const auto& [entries, expected] : members) {
        world->SetSessionMembers(entries);
        EXPECT_EQ(Coop::SessionMembers(), expected) << entries << " entries";
    }
    world->Put(world->matching() + 0xF8, u64{0x8000});
    world->Put(world->matching() + 0x100, u64{0x8040});
    EXPECT_EQ(Coop::SessionMembers(), 1u) << "an array below 0x10000";

    // Values 3 and 6 of this field count as a party session and 2 does not, but 3 alone is not
    // enough until a party controller exists.
    world->Put(world->matching() + 0x124, 3);
    EXPECT_FALSE(Coop::InPartySession()) << "no party controller";
    Coop::party_controller.emplace();
    EXPECT_TRUE(Coop::InPartySession());
    world->Put(world->matching() + 0x124, 6);
    EXPECT_TRUE(Coop::InPartySession());
    world->Put(world->matching() + 0x124, 2);
    EXPECT_FALSE(Coop::InPartySession());
    Coop::party_controller.reset();
}

TEST_F(GameState, OtherPlayersSkipsWhatItMustNotList) {
    const auto& c = world->characters();
    auto players = Coop::OtherPlayers();
    ASSERT_EQ(players.size(), 3u);
    EXPECT_EQ(players[0].character, c[1]);
    EXPECT_EQ(players[0].hp_word, 1001u);
    EXPECT_TRUE(players[0].has_position);
    EXPECT_EQ(players[2].position, (Coop::Position{30.0f, 1.0f, -30.0f}));

    // The local player in a slot, a low pointer, a character whose last of
    // 952 bytes is not readable, and characters past the eighth slot.
    world->SetSlot(1, world->local());
    world->SetSlot(2, 0x9000);
    std::vector<u64> extra;
    for (int i = 0; i < 8; ++i) {
        extra.push_back(world->MakeCharacter({1.0f * i, 0, 0}));
    }
    // Only slots 0 to 7 are looked at. Slot 1 repeats the local player, slot 2 is a low pointer,
    // slot 3 keeps c[3] and slots 4 to 11 take the eight extras, so the list is c[3] and extra[0]
    // to extra[3]. The slot count of 12 does not widen the walk.
    for (u32 slot = 4; slot < 12; ++slot) {
        world->SetSlot(slot, extra[slot - 4]);
    }
    world->SetSlotCount(12);
    players = Coop::OtherPlayers();
    std::vector<u64> listed;
    for (const auto& p : players) {
        listed.push_back(p.character);
    }
    EXPECT_EQ(listed, (std::vector<u64>{c[3], extra[0], extra[1], extra[2], extra[3]}));
}

TEST_F(GameState, ACharacterCutShortIsNotListed) {
    // A character record placed so that only 951 bytes of it are mapped.
    void* at = nullptr;
    // Mapping twice the size and releasing the upper half leaves an unmapped address right after
    // the lower half; a plain 0x4000 mapping could happen to have a neighbour.
    ASSERT_EQ(Runtime::Memory::map_flexible(&at, 0x8000, 0x03, 0), 0);
    // The upper half goes away, so nothing continues the mapping.
    ASSERT_EQ(Runtime::Memory::release_flexible(static_cast<char*>(at) + 0x4000, 0x4000), 0);
    // The record needs 952 bytes. With 951 mapped, the byte at offset 951 falls exactly on the
    // released half, so the whole character is left out and players 2 and 3 remain.
    const u64 short_character = reinterpret_cast<u64>(at) + 0x4000 - 951;
    world->Put(short_character + 0x78, 1u);
    world->SetSlot(1, short_character);
    const auto players = Coop::OtherPlayers();
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[0].character, world->characters()[2]);
    Runtime::Memory::release_flexible(at, 0x4000);
}

TEST_F(GameState, EffectLists) {
    const u64 local = world->local();
    world->AddEffect(local, 9000);
    // The readers treat these entries differently: the one with 0x80000000 is hidden from both,
    // the one without parameters is hidden from HasPlayerEffect but listed by EffectsOf, and flag
    // 0x4 hides nothing.
    world->AddEffect(local, 9001, 0x80000000);
    world->AddEffect(local, 9005, 0, false);
    world->AddEffect(local, 42, 0x4);
    EXPECT_TRUE(Coop::HasPlayerEffect(local, 9000));
    EXPECT_FALSE(Coop::HasPlayerEffect(local, 9001)) << "ended";
    EXPECT_FALSE(Coop::HasPlayerEffect(local, 9005)) << "no parameters";
    EXPECT_TRUE(Coop::HasPlayerEffect(local, 42));
    EXPECT_EQ(Coop::EffectsOf(local), (std::vector<u32>{9000, 9005, 42}));
    EXPECT_EQ(Coop::LocalEffects(), Coop::EffectsOf(local));

    // A link pointing to itself ends the list after it.
    const u64 other = world->characters()[1];
    const u64 looped = world->AddEffect(other, 7);
    // 0x58 is the link to the next entry. EffectsOf lists 7 once and the search for the absent 8
    // comes to an end, so neither walk hangs on a list that loops like this.
    world->Put(looped + 0x58, looped);
    EXPECT_EQ(Coop::EffectsOf(other), (std::vector<u32>{7}));
    EXPECT_FALSE(Coop::HasPlayerEffect(other, 8));

    // A list longer than the walks' limits.
    const u64 third = world->characters()[2];
    // Entries are appended, so number i is link i + 1 of the list. EffectsOf stops at 128;
    // HasPlayerEffect looks at 512 links, which makes 1511 the last one it finds and leaves 1512
    // unseen though present.
    for (u32 i = 0; i < 600; ++i) {
        world->AddEffect(third, 1000 + i);
    }
    EXPECT_EQ(Coop::EffectsOf(third).size(), 128u);
    EXPECT_TRUE(Coop::HasPlayerEffect(third, 1000 + 511));
    EXPECT_FALSE(Coop::HasPlayerEffect(third, 1000 + 512));
}

TEST_F(GameState, EndPlayerEffectCallsTheGameOnlyWithItsPrologueAndGuestTls) {
    const u64 local = world->local();
    world->AddEffect(local, 11);
    // The ended flag would hide this effect from HasPlayerEffect; EndPlayerEffect searches the
    // list without looking at flags and must still pass this very link to the routine.
    const u64 second = world->AddEffect(local, 9000, 0x80000000);
    const u64 holder = world->Get<u64>(local + 0x1C8);

    world->WriteEndEffectRoutine(false);
    EXPECT_FALSE(Coop::EndPlayerEffect(local, 9000));
    EXPECT_EQ(world->LastRoutineCall().calls, 0u) << "another routine's bytes";

    world->WriteEndEffectRoutine(true);
    EXPECT_FALSE(Coop::EndPlayerEffect(local, 77)) << "no such effect";
    bool from_plain_thread = true;
    // The variable starts as true so that the check fails if the thread never stores an answer.
    // The calling thread was attached to the runtime in SetUp, which is why the same call succeeds
    // there further down.
    std::thread([&] { from_plain_thread = Coop::EndPlayerEffect(local, 9000); }).join();
    EXPECT_FALSE(from_plain_thread) << "a thread without guest TLS never calls the game";
    EXPECT_EQ(world->LastRoutineCall().calls, 0u);

    EXPECT_TRUE(Coop::EndPlayerEffect(local, 9000));
    const CoopGame::RoutineCall call = world->LastRoutineCall();
    EXPECT_EQ(call.calls, 1u);
    EXPECT_EQ(call.holder, holder);
    EXPECT_EQ(call.link, second) << "flags are not examined";
    EXPECT_EQ(call.one, 1u);
    EXPECT_EQ(call.effect, 9000u);
    EXPECT_EQ(call.zero, 0u);
}

TEST_F(GameState, CameraSearchFindsTheCameraByThePlayer) {
    const u64 manager = world->camera_manager();
    const u64 table = world->Allocate(0x400);
    const u64 good = world->MakeCamera({0.5f, 1, 0}, {0.5f, 3, -4});
    world->Put(table + 0x38, good);
    world->Put(manager + 0x100, table);
    // The player stands at (0, 1, 0). Cameras 40 and 0.2 units from their
    // focus, and one whose focus is far from the player, are never taken.
    world->Put(manager + 0x10, world->MakeCamera({0, 1, 0}, {0, 1, 40}));
    world->Put(manager + 0x18, world->MakeCamera({0, 1, 0}, {0, 1, 0.2f}));
    world->Put(manager + 0x20, world->MakeCamera({50, 1, 0}, {50, 1, 5}));

    ::testing::internal::CaptureStderr();
    const auto heading = Coop::CameraHeadingNow();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(heading) << log;
    // The heading is atan2 of focus minus eye in x and z: 0.5 - 0.5 = 0 and 0 - (-4) = 4 give 0.
    // After the eye moves to (-3.5, 3, 0), the differences 4 and 0 give a quarter turn. Height
    // plays no part.
    EXPECT_NEAR(*heading, std::atan2(0.0f, 4.0f), 1e-6);
    EXPECT_NE(log.find(fmt::format("Co-op compass: the camera is [[manager {:#x}]+0x100]+0x38 = {:#x}", manager,
                                   good)),
              std::string::npos)
        << log;

    // The found path keeps answering; the eye turns.
    world->Put(good + 0x100, Coop::Position{-3.5f, 3, 0});
    EXPECT_NEAR(*Coop::CameraHeadingNow(), std::atan2(4.0f, 0.0f), 1e-6);

    // A first-pass camera wins over the second pass in a new search.
    Coop::ResetCameraSearch();
    // Without the reset the remembered path would keep answering with the old camera, because no
    // search runs while it works. The new camera's differences are 0 and -5, a half turn.
    const u64 direct = world->MakeCamera({0, 1, 1}, {0, 1, 6});
    world->Put(manager + 0x28, direct);
    EXPECT_NEAR(*Coop::CameraHeadingNow(), std::atan2(0.0f, -5.0f), 1e-6);
}

TEST_F(GameState, CameraSearchRunsAtMostOncePerSecond) {
    const u64 manager = world->camera_manager();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Coop::CameraHeadingNow()) << "nothing to find";
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(fmt::format("Co-op compass: no camera found by the player in the camera manager {:#x} yet",
                                   manager)),
              std::string::npos)
        << log;

    const u64 camera = world->MakeCamera({0, 1, 0}, {0, 1, 5});
    world->Put(manager + 0x40, camera);
    // The last search ran at 5 s. At 5.999 s the new camera goes unseen; at 6 s the search runs
    // and finds it. Callers must therefore expect no heading for up to a second after a camera
    // appears.
    fake_ns += 999'000'000;
    EXPECT_FALSE(Coop::CameraHeadingNow()) << "999 ms after the last search";
    fake_ns += 1'000'000;
    EXPECT_TRUE(Coop::CameraHeadingNow()) << "1000 ms after it";

    // The known path stops working: nothing between searches.
    world->Put(manager + 0x40, u64{0});
    fake_ns += 10'000'000;
    EXPECT_FALSE(Coop::CameraHeadingNow());
    world->Put(manager + 0x48, camera);
    // The path broke after the search at 6 s. The camera is already reachable at 0x48 by 6.51 s
    // but is found only at 7.01 s, when a full second has passed.
    fake_ns += 500'000'000;
    EXPECT_FALSE(Coop::CameraHeadingNow());
    fake_ns += 500'000'000;
    EXPECT_TRUE(Coop::CameraHeadingNow());
}

TEST_F(GameState, SummonPlacementWrites) {
    const u64 record = world->Allocate(0x1500);
    Coop::SummonPlacementDescriptor d;
    d.map = 0x0B010000;
    d.x = 1;
    d.y = 2;
    d.z = 3;
    d.heading = 0.5f;
    EXPECT_TRUE(Coop::WriteTransportedSummonPlacement(record, d));
    EXPECT_EQ(world->Get<u32>(record + 0x14C4), 0x0B010000u);
    // The position is written with a fourth component of 1, and the heading goes into the second
    // component of a rotation whose others are 0.
    EXPECT_EQ((world->Get<std::array<float, 4>>(record + 0x14D0)), (std::array<float, 4>{1, 2, 3, 1}));
    EXPECT_EQ((world->Get<std::array<float, 4>>(record + 0x14E0)), (std::array<float, 4>{0, 0.5f, 0, 0}));
    EXPECT_FALSE(Coop::WriteTransportedSummonPlacement(0x100, d));

    Coop::SummonPlacementDescriptor e = d;
    EXPECT_TRUE(Coop::IsSameSummonPlacement(d, e));
    e.area = 1;
    EXPECT_FALSE(Coop::IsSameSummonPlacement(d, e));
}

} // namespace
