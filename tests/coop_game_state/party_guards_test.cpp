// The party guard hooks and the shared loot and echo hooks, placed by the
// co-op install over the synthetic image with the complete site table and
// reached through CallSite with chosen registers (a handler is called with a
// snapshot only where its register cannot be chosen there): what each leaves
// outside a party session, missing flag blocks, floors and contact objects
// that are gone, two copies of one member, the all-or-nothing echo-rate
// rewrite, the echoes booked for the party and the ignored map-item packets.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game_state/coop_install_fixture.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/party/quillmoor_party_guards.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/coop_sites.h"
#include "model/rules/map_items.h"
#include "qmcoop/guest_hooks.h"

namespace {
namespace party_guards_test {

namespace Coop = Core::Quillmoor::Coop;
using CoopInstallTest::InstalledGame;
using CoopInstallTest::Occurrences;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s32 = std::int32_t;

std::optional<std::string> FeatureState(const char* feature) {
    for (const auto& result : Coop::coop_features.Results()) {
        if (result.name == feature) {
            return result.skipped.value_or("on");
        }
    }
    return std::nullopt;
}

u64 Offset(const char* row) {
    return Core::Quillmoor::FindCoopSite(row)->offset;
}

u64 SoloRecord() {
    return reinterpret_cast<u64>(Core::Quillmoor::SoloMapItemStandIn().data());
}

class PartyGuards : public InstalledGame {
protected:
    u64 Site(const char* row) const { return game->base() + Offset(row); }

    void InSession(bool on) { SetSessionType(on ? 3 : 0); }

    /// A character standing on floor record F whose block pointer is `block`;
    /// R (the kind record) is left 0 so a floor with a block counts as gone.
    u64 CharacterOnFloor(u64 block) {
        const u64 character = world->Allocate(0x400);
        const u64 floor = world->Allocate(0x100);
        world->Put<u64>(floor + 0x20, block);
        world->Put<u64>(character + 0x288, floor);
        return character;
    }
};

TEST_F(PartyGuards, TheInstallReportsEveryGuardAndLootFeature) {
    for (const char* feature : {"level sync", "flag block guard", "floor guard", "packet guard", "solid NPCs",
                                "full echoes", "echo diagnostics", "menu client", "shared loot", "map item pickup"}) {
        EXPECT_EQ(FeatureState(feature), "on") << feature << "\n" << install_log;
    }
    // The channel table is in, so the host's map item packets never reach the game.
    EXPECT_EQ(FeatureState("map item sync"), "the channel table drops map item packets");
    EXPECT_NE(*game->at(Offset("map item packet header")), 0xE9);
    EXPECT_EQ(*game->at(Offset("level sync decision")), 0xE9);
    EXPECT_TRUE(install_log.find("Quillmoor party guests keep their own level (no effect 9200)") != std::string::npos);
    // The three echo loads now read the full rate at image + 0x4927EBC.
    for (const char* row : {"kill reward echo rate", "echo rate calculation", "boss reward echo rate"}) {
        const u64 at = Offset(row);
        s32 displacement = 0;
        std::memcpy(&displacement, game->at(at + 4), 4);
        EXPECT_EQ(at + 8 + displacement, 0x4927EBCu) << row;
        const auto* patch = Core::Quillmoor::FindCoopSite(row);
        EXPECT_EQ(game->Bytes(at, 8), Core::Quillmoor::HexBytes(patch->patched)) << row;
    }
}

TEST_F(PartyGuards, OutsideAPartySessionTheHandlersLeaveTheRegisters) {
    InSession(false);
    // NPC wander check: a wandering NPC's record stays the game's.
    const u64 npc = world->Allocate(0x200);
    world->Put<u32>(npc + 0x145, 0x80);
    EXPECT_EQ(CoopGame::CallSite(Site("NPC wander check"), {.rax = npc}), npc);
    // Floor: a floor that is gone stays.
    const u64 character = CharacterOnFloor(world->Allocate(0x100));
    const u64 floor = world->Get<u64>(character + 0x288);
    CoopGame::CallSite(Site("character floor read"), {.rbx = character});
    EXPECT_EQ(world->Get<u64>(character + 0x288), floor);
    // Contact object: a freed object stays held.
    const u64 physics = world->Allocate(0x100);
    const u64 freed = world->Allocate(0x40);
    world->Put<u64>(physics + 0xA8, freed);
    CoopGame::CallSite(Site("contact object read"), {.rax = physics});
    EXPECT_EQ(world->Get<u64>(physics + 0xA8), freed);
    // Packet guard: every copy receives.
    const u64 receive = Offset("member receive");
    const u64 first = world->Allocate(0x40);
    const u64 second = world->Allocate(0x40);
    world->Put<u64>(first, 0x1234);
    world->Put<u64>(second, 0x1234);
    const u64 before = game->Calls(receive).value_or(0);
    CoopGame::CallSite(Site("member receive"), {.rdi = first});
    CoopGame::CallSite(Site("member receive"), {.rdi = second});
    CoopGame::CallSite(Site("member receive"), {.rdi = first});
    EXPECT_EQ(game->Calls(receive).value_or(0), before + 3);
    // Level sync: the game's decision stays.
    Core::GuestRegisterSnapshot regs{};
    regs.rbx = 0x4401;
    Coop::KeepPartyGuestsLevel(0, &regs);
    EXPECT_EQ(regs.rbx, 0x4401u);
    // The flag block guard works in every session.
    EXPECT_EQ(CoopGame::CallSite(Site("flag value first block"), {.rax = 0}), Coop::MissingFlagBlockAddress());
}

TEST_F(PartyGuards, InASessionGuestsKeepTheirLevelAndNpcsStaySolid) {
    InSession(true);
    Core::GuestRegisterSnapshot regs{};
    regs.rbx = 0x4401;
    Coop::KeepPartyGuestsLevel(0, &regs);
    EXPECT_EQ(regs.rbx, 0x4400u);
    // The wander check keeps rax; the type check loads the flag word over it.
    struct Case {
        const char* row;
        u32 flags;
        bool replaced;
        bool loads_flags;
    };
    const Case cases[] = {
        {"NPC wander check", 0x80, true, false},
        {"NPC wander check", 0x01, false, false},
        {"NPC wander type check", 0x81, true, true},
        {"NPC wander type check", 0x01, false, true},
    };
    for (const Case& c : cases) {
        const u64 npc = world->Allocate(0x200);
        world->Put<u32>(npc + 0x145, c.flags);
        const u64 expected = c.loads_flags ? (c.replaced ? 0 : c.flags)
                                           : (c.replaced ? Coop::NoWanderNpcParamAddress() : npc);
        EXPECT_EQ(CoopGame::CallSite(Site(c.row), {.rax = npc}), expected) << c.row << " " << c.flags;
    }
    // A low pointer is never followed.
    regs = {};
    regs.rax = 0x100;
    Coop::KeepNpcsSolidForPartyGuests(0, &regs);
    EXPECT_EQ(regs.rax, 0x100u);
}

TEST_F(PartyGuards, MissingFlagBlocksReadZerosWithEightNotesARun) {
    // Both blocks missing: "first" then "second", both read the zero block.
    Core::GuestRegisterSnapshot regs{};
    ::testing::internal::CaptureStderr();
    Coop::GuardFlagValueFirstBlock(0, &regs);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(regs.rax, Coop::MissingFlagBlockAddress());
    EXPECT_EQ(regs.rdx, Coop::MissingFlagBlockAddress());
    const std::array<u8, 16> zeros{};
    EXPECT_TRUE(std::equal(zeros.begin(), zeros.end(), reinterpret_cast<const u8*>(regs.rax)));
    const auto first = log.find("a flag value's first block is missing");
    const auto second = log.find("a flag value's second block is missing");
    ASSERT_NE(first, std::string::npos) << log;
    ASSERT_NE(second, std::string::npos) << log;
    EXPECT_LT(first, second);
    // A present block is left as the game has it.
    const u64 block = world->Allocate(0x100);
    regs = {};
    regs.rax = block;
    regs.rdx = block;
    Coop::GuardFlagValueFirstBlock(0, &regs);
    EXPECT_EQ(regs.rax, block);
    EXPECT_EQ(regs.rdx, block);
    // Through the hooked sites: ten more missing blocks, six more notes.
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) {
        CoopGame::CallSite(Site("flag value first block"), {.rax = 0});
    }
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(log, "Quillmoor flag block guard: a flag value's"), 6) << log;
}

TEST_F(PartyGuards, AFloorThatIsGoneIsClearedAndLoggedOncePerCharacter) {
    InSession(true);
    // No block pointer: the floor is left alone.
    const u64 keeps = CharacterOnFloor(0);
    const u64 kept_floor = world->Get<u64>(keeps + 0x288);
    CoopGame::CallSite(Site("character floor read"), {.rbx = keeps});
    EXPECT_EQ(world->Get<u64>(keeps + 0x288), kept_floor);
    // A block but no readable kind record: gone, cleared, logged once.
    const u64 block = world->Allocate(0x100);
    const u64 loses = CharacterOnFloor(block);
    ::testing::internal::CaptureStderr();
    CoopGame::CallSite(Site("character floor read"), {.rbx = loses});
    EXPECT_EQ(world->Get<u64>(loses + 0x288), 0u);
    const u64 again = world->Allocate(0x100);
    world->Put<u64>(again + 0x20, block);
    world->Put<u64>(loses + 0x288, again);
    CoopGame::CallSite(Site("character floor read"), {.rbx = loses});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(world->Get<u64>(loses + 0x288), 0u);
    EXPECT_EQ(Occurrences(log, fmt::format("character {:#x} stood on a floor that is gone", loses)), 1) << log;
    // A live floor of kind 3 with its block data readable stays.
    const u64 kind = world->Allocate(0x10);
    world->Put<u32>(kind, 3);
    const u64 kind_record = world->Allocate(0x100);
    world->Put<u64>(kind_record + 0x88, kind);
    const u64 live_block = world->Allocate(0x100);
    world->Put<u64>(live_block + 0xB8, world->Allocate(0x40));
    const u64 stands = CharacterOnFloor(live_block);
    const u64 live_floor = world->Get<u64>(stands + 0x288);
    world->Put<u64>(live_floor + 0x18, kind_record);
    CoopGame::CallSite(Site("character floor read"), {.rbx = stands});
    EXPECT_EQ(world->Get<u64>(stands + 0x288), live_floor);
}

TEST_F(PartyGuards, AContactObjectIsLetGoOfOnlyWhenItIsGone) {
    InSession(true);
    const u64 live = world->Allocate(0x40);
    world->Put<u64>(live, game->base() + 0x538E2D0);
    struct Case {
        const char* name;
        u64 object;
        bool cleared;
    };
    const Case cases[] = {
        {"none", 0, false},
        {"a live object", live, false},
        {"a freed object", world->Allocate(0x40), true},
        {"a low pointer", 0x1000, true},
    };
    for (const Case& c : cases) {
        const u64 physics = world->Allocate(0x100);
        world->Put<u64>(physics + 0xA8, c.object);
        CoopGame::CallSite(Site("contact object read"), {.rax = physics});
        EXPECT_EQ(world->Get<u64>(physics + 0xA8), c.cleared ? 0 : c.object) << c.name;
    }
}

TEST_F(PartyGuards, OfTwoCopiesOfOneMemberOnlyTheNewestReceives) {
    InSession(true);
    const u64 receive = Offset("member receive");
    const u64 older = world->Allocate(0x40);
    const u64 newer = world->Allocate(0x40);
    const u64 nobody = world->Allocate(0x40);
    world->Put<u64>(older, 0xABCD);
    world->Put<u64>(newer, 0xABCD);
    const auto calls = [&] { return game->Calls(receive).value_or(0); };
    const u64 start = calls();
    CoopGame::CallSite(Site("member receive"), {.rdi = older});
    clock->Advance(100);
    CoopGame::CallSite(Site("member receive"), {.rdi = newer});
    EXPECT_EQ(calls(), start + 2);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(CoopGame::CallSite(Site("member receive"), {.rdi = older}), 0u);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls(), start + 2);
    EXPECT_NE(log.find(fmt::format("a second copy of member 0xabcd (state {:#x}) takes none", older)),
              std::string::npos)
        << log;
    CoopGame::CallSite(Site("member receive"), {.rdi = newer});
    EXPECT_EQ(calls(), start + 3);
    // Member 0 always receives, however many records carry it.
    for (int i = 0; i < 3; ++i) {
        CoopGame::CallSite(Site("member receive"), {.rdi = nobody});
        CoopGame::CallSite(Site("member receive"), {.rdi = world->Allocate(0x40)});
    }
    EXPECT_EQ(calls(), start + 9);
}

TEST_F(PartyGuards, OneDifferingEchoLoadLeavesAllThreeAndNamesTheFirst) {
    // The game's own loads back in place, the second one differing by a byte.
    for (const char* row : {"kill reward echo rate", "echo rate calculation", "boss reward echo rate"}) {
        const std::vector<u8> original = Core::Quillmoor::HexBytes(Core::Quillmoor::FindCoopSite(row)->original);
        ASSERT_TRUE(Core::WriteCode(game->base() + Offset(row), original)) << row;
    }
    std::vector<u8> differing = game->Bytes(Offset("echo rate calculation"), 8);
    differing[4] ^= 0x01;
    ASSERT_TRUE(Core::WriteCode(game->base() + Offset("echo rate calculation"), differing));
    const std::vector<u8> first = game->Bytes(Offset("kill reward echo rate"), 8);
    const std::vector<u8> second = game->Bytes(Offset("echo rate calculation"), 8);
    const std::vector<u8> third = game->Bytes(Offset("boss reward echo rate"), 8);
    ::testing::internal::CaptureStderr();
    Coop::InstallSharedLoot(game->base(), CoopGame::kImageSize);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(game->Bytes(Offset("kill reward echo rate"), 8), first);
    EXPECT_EQ(game->Bytes(Offset("echo rate calculation"), 8), second);
    EXPECT_EQ(game->Bytes(Offset("boss reward echo rate"), 8), third);
    const std::string at = fmt::format("{:#x}", Offset("echo rate calculation"));
    EXPECT_EQ(FeatureState("full echoes"), "signature mismatch at " + at);
    EXPECT_NE(log.find("Quillmoor guest echo rate not found at " + at), std::string::npos) << log;
    EXPECT_EQ(log.find("Quillmoor party guests get full echoes"), std::string::npos) << log;
}

TEST_F(PartyGuards, EchoesAreBookedOnlyForKillsThisGamePaid) {
    InSession(true);
    const auto booked = [] {
        const std::lock_guard lock(Coop::echo_board_mutex);
        return Coop::echo_ledger.PaidCount();
    };
    const u64 stack = world->Allocate(0x40);
    const auto add = [&](u64 back_offset, u32 amount, u64 killed = 0) {
        world->Put<u64>(stack, game->base() + back_offset);
        Core::GuestRegisterSnapshot regs{};
        regs.rsp = stack;
        regs.rsi = amount;
        regs.rcx = 0x0102;
        regs.r14 = killed != 0 ? killed : world->Allocate(0x40);
        Coop::NoteAddDevor(0, &regs);
        return regs.rsi;
    };
    const std::size_t start = booked();
    // Through the hooked routine: the caller is no kill reward, so it is logged only.
    ::testing::internal::CaptureStderr();
    CoopGame::CallSite(Site("AddDevor"), {.rsi = 500});
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quillmoor echoes: +500 (rates "), std::string::npos) << log;
    EXPECT_EQ(booked(), start);
    // The game's kill-reward call site: booked with the place's map.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(add(0x1385263, 700), 700u);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quillmoor echoes: +700 (rates 2) from 0x1385263"), std::string::npos) << log;
    EXPECT_EQ(booked(), start + 1);
    // Nothing, or a loss, is never booked.
    add(0x1385263, 0);
    EXPECT_EQ(booked(), start + 1);
    // A kill the party already paid, put down again by this game: no echoes, no booking.
    const u64 killed = world->Allocate(0x40);
    world->Put<u32>(killed + 0x08, 0x1234);
    {
        const std::lock_guard lock(Coop::quiet_kills_mutex);
        Coop::quiet_kills.Killed(killed, Coop::SteadyMilliseconds());
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(add(0x18FC99B, 900, killed), 0u);
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Quillmoor echoes: +900 for 0x1234 not paid: a party kill put down again"), std::string::npos)
        << log;
    EXPECT_EQ(booked(), start + 1);
    // The same call site for a kill nobody paid is booked.
    EXPECT_EQ(add(0x18FC99B, 900), 900u);
    EXPECT_EQ(booked(), start + 2);
    // While invading nothing is booked.
    Coop::invader_away = true;
    add(0x1385263, 700);
    Coop::invader_away = false;
    EXPECT_EQ(booked(), start + 2);
}

TEST_F(PartyGuards, EachIgnoredMapItemPacketKindIsLoggedOncePerRun) {
    const u64 frame = world->Allocate(0x400);
    const u64 rbp = frame + 0x300;
    const auto packet = [&](u32 header) {
        world->Put<u32>(rbp - 0x1A0, header);
        Core::GuestRegisterSnapshot regs{};
        regs.rbp = rbp;
        Coop::IgnorePartyMapItemSync(0, &regs);
        return world->Get<u32>(rbp - 0x1A0);
    };
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(packet(0x00030001), 0u);
    EXPECT_EQ(packet(0x00030002), 0u);
    EXPECT_EQ(packet(0x00050001), 0u);
    EXPECT_EQ(packet(0x00080000), 0u); // above 0x7FFFF: ignored silently
    EXPECT_EQ(packet(0xFFFFFFFF), 0u);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(log, "ignored a map item sync packet (kind 3)"), 1) << log;
    EXPECT_EQ(Occurrences(log, "ignored a map item sync packet (kind 5)"), 1) << log;
    EXPECT_EQ(Occurrences(log, "ignored a map item sync packet"), 2) << log;
}

TEST_F(PartyGuards, MapItemChecksAndMenusSeeAPlayerAlone) {
    const u64 record = world->Allocate(0x200);
    for (const char* row : {"map item create state check", "map item handle state check", "map item take state check",
                            "drop handle state check", "drop lot guest state check", "map item pickup check",
                            "map item pickup check 2"}) {
        EXPECT_EQ(CoopGame::CallSite(Site(row), {.rax = record}), SoloRecord()) << row;
    }
    Core::GuestRegisterSnapshot regs{};
    regs.rdx = record;
    Coop::CreateMapItemsInJoinedSession(0, &regs);
    EXPECT_EQ(regs.rdx, SoloRecord());
    regs.r15 = record;
    Coop::GiveMapItemsAHandleInJoinedSession(0, &regs);
    EXPECT_EQ(regs.r15, SoloRecord());
    // The menus' client check: both flags become 0.
    EXPECT_EQ(CoopGame::CallSite(Site("menu client condition"), {.rax = 0x1201}) & 0xFF, 0u);
}

} // namespace party_guards_test
} // namespace
