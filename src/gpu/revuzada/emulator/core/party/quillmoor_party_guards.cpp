// Guard hooks for a party in one world, and the shared loot and echo hooks.
// Each handler edits only the registers its site's code uses next; every
// game-memory access goes through the guarded accessors.

#include "emulator/core/party/quillmoor_party_guards.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/rules/coop_sites.h"
#include "model/rules/downed_bodies.h"
#include "model/rules/kill_echoes.h"
#include "model/rules/kill_rules.h"
#include "model/rules/map_items.h"
#include "model/rules/party_death_rules.h"
#include "model/rules/trip_rules.h"

namespace Core::Quillmoor::Coop {

namespace {

// Hooks are placed at known sites of the game's code so that a party guest keeps its own level,
// sees solid NPCs, gets loot and full echoes, and survives pointers to things that are gone. The
// installers look up each site's offset and expected bytes, hook it through PlaceGuardHook and
// report the outcome to coop_features; without a party controller they do nothing. From then on
// the handlers run with the registers at their site and change what the game does next by
// rewriting a register or a game pointer. State shared between handler calls is atomic or under a
// mutex, and the image range must be stored before the contact hook goes in.
constexpr u32 kNoLevelSyncEffect = 9200;
// A limit for each log counter: fetch_add returns the count before the call, so values 0 to 7 log
// and later ones stay quiet.
constexpr u32 kMostGuardLines = 8;
constexpr u64 kFullEchoRate = 0x4927EBC;
// An image offset that NoteAddDevor compares with its caller's return address.
constexpr u64 kQuietKillReturn = 0x18FC99B;
constexpr u64 kFloorRecordBytes = 40;
constexpr u64 kFloorKindRecordBytes = 144;

// Handed to the game in place of a null block, so it must live as long as the program and stay all
// zeros. Its size bounds the offsets the game can read from it, 0 to 65535.
alignas(16) const std::array<u8, 65536> missing_flag_block{};
alignas(16) const std::array<u8, 0x200> no_wander_npc_param{};

// Filled by InstallFloorGuard and read by ClearContactObjectThatIsGone to tell a live object from
// a stale one.
std::atomic<u64> guard_image_base{0};
std::atomic<u64> guard_image_size{0};

std::mutex floor_logged_mutex;
// A ring of the last 64 characters logged: once it is full, the newest replaces the oldest, which
// may then be logged again.
std::array<u64, 64> floor_logged{};
std::size_t floor_logged_next = 0;

std::atomic<u32> flag_block_logged{0};
std::atomic<u32> contact_logged{0};
std::atomic<u32> packet_logged{0};

std::mutex takers_mutex;
// Touched only under takers_mutex.
MemberPacketTakers packet_takers;

// One entry for each packet kind from 0 to 7; IgnorePartyMapItemSync turns larger headers away
// before it indexes.
std::array<std::atomic<bool>, 8> map_item_kind_logged{};

/// One row of the site table for a guard hook: its offset and bytes, or none.
struct GuardRow {
    u64 offset = 0;
    std::vector<u8> expected;
};

std::optional<GuardRow> GuardSiteRow(std::string_view name) {
    const CoopSite* row = FindCoopSite(name);
    if (row == nullptr) {
        return std::nullopt;
    }
    return GuardRow{row->offset, HexBytes(row->original)};
}

/// Installs one row's hook; the failing offset when it did not go in.
template <typename Handler>
std::optional<u64> PlaceGuardHook(u64 base, u64 size, std::string_view name, Handler handler) {
    // The result is the reverse of a success flag: an empty optional means the hook is in, and a
    // value means it is not.
    const std::optional<GuardRow> row = GuardSiteRow(name);
    if (!row) {
        // A name without a table row has no offset to report, so 0 stands for it.
        return u64{0};
    }
    // The whole byte pattern must lie inside the image before the hook is tried: 8 bytes at offset
    // 0x100 need a size of at least 0x108.
    if (row->expected.empty() || row->offset + row->expected.size() > size ||
        !InstallCoopHook(base + row->offset, row->expected, 0, handler)) {
        return row->offset;
    }
    return std::nullopt;
}

bool ReadableFor(u64 address, u64 length) {
    return address >= kPointerFloor && HasMemoryAccess(address, length, MemoryProt::Read);
}

void NoteMissingFlagBlock(const char* which) {
    if (flag_block_logged.fetch_add(1) < kMostGuardLines) {
        LOG_WARNING("Debug",
                    "Quillmoor flag block guard: a flag value's {} block is missing: read as zeros instead of a "
                    "crash (map {:#x})",
                    which, GetCurrentPackedMap());
    }
}

// Follows the pointers from the floor record to its shape data and checks each step before taking
// the next, so a freed record ends in false and not in a bad read.
bool FloorIsAlive(u64 floor) {
    if (!ReadableFor(floor, kFloorRecordBytes)) {
        return false;
    }
    const std::optional<u64> block = ReadGame<u64>(floor + 0x20);
    // Without a block there is nothing further to follow, and the floor counts as alive.
    if (!block || *block == 0) {
        return true;
    }
    const u64 kind_record = ReadGame<u64>(floor + 0x18).value_or(0);
    if (!ReadableFor(kind_record, kFloorKindRecordBytes)) {
        return false;
    }
    const u64 kind_at = ReadGame<u64>(kind_record + 0x88).value_or(0);
    const std::optional<u32> kind = kind_at >= kPointerFloor ? ReadGame<u32>(kind_at) : std::nullopt;
    // A freed record often still points at readable memory, so a kind outside 0 to 16 is also
    // taken as a sign that the floor is gone.
    if (!kind || *kind > 16) {
        return false;
    }
    const bool long_kind = *kind >= 3;
    // Kinds 0 to 2 keep their data pointer at 0x70 and need 40 readable bytes; kinds 3 to 16 keep
    // it at 0xB8 and need 11. So kind 2 reads block + 0x70 and kind 3 reads block + 0xB8.
    const u64 data = ReadGame<u64>(*block + (long_kind ? 0xB8 : 0x70)).value_or(0);
    return ReadableFor(data, long_kind ? 11 : 40);
}

void ClearStaleFloor(u64 character) {
    // A character that cannot be read gives 0 here and is left alone, like one that stands on no
    // floor.
    const u64 floor = ReadGame<u64>(character + 0x288).value_or(0);
    if (floor == 0 || FloorIsAlive(floor)) {
        return;
    }
    // Done before the log ring is searched, so the pointer is cleared each time even when the
    // character was logged before. The lock guards the ring alone.
    WriteGame<u64>(character + 0x288, 0);
    const std::lock_guard lock(floor_logged_mutex);
    for (const u64 logged : floor_logged) {
        if (logged == character) {
            return;
        }
    }
    floor_logged[floor_logged_next] = character;
    floor_logged_next = (floor_logged_next + 1) % floor_logged.size();
    LOG_WARNING("Debug",
                "Quillmoor floor guard: character {:#x} stood on a floor that is gone ({:#x}, map {:#x}): floor "
                "cleared instead of a crash",
                character, floor, GetCurrentPackedMap());
}

// Clears the low byte, where the game keeps a one-byte condition, and keeps the rest: 0x1234
// becomes 0x1200.
u64 Lowered(u64 value) {
    return value & ~u64{0xFF};
}

// The loot handlers put this address in the register their site reads next, so the game examines
// the solo record and not the session's own.
u64 SoloRecordAddress() {
    return reinterpret_cast<u64>(SoloMapItemStandIn().data());
}

} // namespace

u64 MissingFlagBlockAddress() {
    return reinterpret_cast<u64>(missing_flag_block.data());
}

// KeepNpcsSolidForPartyGuests swaps this in; the flags it tests sit at 0x145, well inside the
// 0x200 zero bytes.
u64 NoWanderNpcParamAddress() {
    return reinterpret_cast<u64>(no_wander_npc_param.data());
}

// ---- Installers ----

void InstallNoLevelSyncInParty(u64 base, u64 size) {
    if (!party_controller.has_value()) {
        return;
    }
    // A failure here leaves the game's own level sync in force, and the log line says so.
    if (const std::optional<u64> failed = PlaceGuardHook(base, size, "level sync decision", KeepPartyGuestsLevel)) {
        LOG_ERROR("Debug", "Quillmoor level sync hook unavailable; party guests are synced to the host's level");
        coop_features.Skipped("level sync", SiteFailure(base, size, *failed));
        return;
    }
    coop_features.On("level sync");
    LOG_INFO("Debug", "Quillmoor party guests keep their own level (no effect {})", kNoLevelSyncEffect);
}

void InstallFlagBlockGuard(u64 base, u64 size) {
    if (!party_controller.has_value()) {
        return;
    }
    if (const std::optional<u64> failed =
            PlaceGuardHook(base, size, "flag value first block", GuardFlagValueFirstBlock)) {
        coop_features.Skipped("flag block guard", SiteFailure(base, size, *failed));
        return;
    }
    if (const std::optional<u64> failed =
            PlaceGuardHook(base, size, "flag value second block", GuardFlagValueSecondBlock)) {
        // The two hooks go in together or not at all: when the second site fails, the first hook
        // is taken out again.
        if (const std::optional<GuardRow> first = GuardSiteRow("flag value first block")) {
            RemoveGuestCodeHook(base + first->offset);
        }
        coop_features.Skipped("flag block guard", SiteFailure(base, size, *failed));
        return;
    }
    coop_features.On("flag block guard");
    LOG_INFO("Debug", "Quillmoor flag block guard: a flag value over a missing block reads as zeros");
}

void InstallFloorGuard(u64 base, u64 size) {
    if (!party_controller.has_value()) {
        return;
    }
    if (const std::optional<u64> failed = PlaceGuardHook(base, size, "character floor read", ClearFloorThatIsGone)) {
        LOG_ERROR("Debug", "Quillmoor floor guard unavailable; a stale floor can still crash a guest");
        coop_features.Skipped("floor guard", SiteFailure(base, size, *failed));
        return;
    }
    if (const std::optional<u64> failed =
            PlaceGuardHook(base, size, "stands on part floor read", ClearQueriedFloorThatIsGone)) {
        coop_features.Skipped("floor guard", SiteFailure(base, size, *failed));
        return;
    }
    // Stored before the contact hook is placed, because its handler can run as soon as it is in
    // and would otherwise judge objects against an empty range.
    guard_image_base.store(base);
    guard_image_size.store(size);
    if (const std::optional<u64> failed =
            PlaceGuardHook(base, size, "contact object read", ClearContactObjectThatIsGone)) {
        coop_features.Skipped("floor guard", SiteFailure(base, size, *failed));
        return;
    }
    coop_features.On("floor guard");
    LOG_INFO("Debug", "Quillmoor floor guard: a floor of a map block that is gone is cleared");
}

void InstallMemberPacketGuard(u64 base, u64 size) {
    if (!party_controller.has_value()) {
        return;
    }
    if (const std::optional<u64> failed = PlaceGuardHook(base, size, "member receive", SkipSecondCopyReceive)) {
        LOG_ERROR("Debug", "Quillmoor packet guard unavailable; two copies of one member can still crash a game");
        coop_features.Skipped("packet guard", SiteFailure(base, size, *failed));
        return;
    }
    coop_features.On("packet guard");
    LOG_INFO("Debug", "Quillmoor packet guard: one copy of each member takes its packets");
}

void InstallSolidNpcsInParty(u64 base, u64 size) {
    if (!party_controller.has_value()) {
        return;
    }
    // Both sites hold the parameter pointer in the same register, so one handler serves them.
    for (const std::string_view row : {"NPC wander check", "NPC wander type check"}) {
        if (const std::optional<u64> failed = PlaceGuardHook(base, size, row, KeepNpcsSolidForPartyGuests)) {
            LOG_ERROR("Debug", "Quillmoor NPC hooks unavailable; party guests see NPCs as ghosts");
            coop_features.Skipped("solid NPCs", SiteFailure(base, size, *failed));
            return;
        }
    }
    coop_features.On("solid NPCs");
    LOG_INFO("Debug", "Quillmoor party guests see NPCs as the host does");
}

namespace {

/// The three echo-rate loads, all matched before any is rewritten.
void GiveGuestsFullEchoes(u64 base, u64 size) {
    // Checking and writing are separate passes: a mismatch at any of the three sites leaves all of
    // them as the game has them, so guests are not paid full rates in one place and reduced ones
    // in another.
    constexpr std::array<std::string_view, 3> rows = {"kill reward echo rate", "echo rate calculation",
                                                      "boss reward echo rate"};
    std::array<GuardRow, 3> found{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::optional<GuardRow> row = GuardSiteRow(rows[i]);
        const u64 offset = row ? row->offset : 0;
        std::array<u8, 8> now{};
        // The order matters: the row is tested before its bytes are used, and the range before
        // memory is read. The length must be exactly 8, because the writing pass takes a fixed
        // span of 8 bytes.
        const bool matches = row && row->expected.size() == 8 && offset + 8 <= size &&
                             ReadGameBytes(base + offset, now.data(), now.size()) &&
                             std::equal(now.begin(), now.end(), row->expected.begin());
        if (!matches) {
            LOG_ERROR("Debug", "Quillmoor guest echo rate not found at {:#x}", offset);
            coop_features.Skipped("full echoes", fmt::format("signature mismatch at {:#x}", offset));
            return;
        }
        found[i] = *row;
    }
    for (const GuardRow& row : found) {
        const std::span<const u8, 8> bytes(row.expected.data(), 8);
        // A RIP-relative load counts from the end of its own instruction, so each site needs its
        // own displacement to reach the same constant. An 8-byte load at 0x1000 aimed at 0x5000
        // needs 0x5000 - 0x1008 = 0x3FF8.
        const std::optional<std::array<u8, 8>> retargeted =
            RetargetRipLoad(bytes, base + row.offset, base + kFullEchoRate);
        if (!retargeted || !WriteCode(base + row.offset, *retargeted)) {
            LOG_ERROR("Debug", "Quillmoor guest echo rate not found at {:#x}", row.offset);
            coop_features.Skipped("full echoes", fmt::format("signature mismatch at {:#x}", row.offset));
            return;
        }
    }
    coop_features.On("full echoes");
    LOG_INFO("Debug", "Quillmoor party guests get full echoes from kills");
    // Although reported as diagnostics, this handler also withholds the reward of a repeated kill
    // and records echoes for sharing, so both stop when the hook is not in. Full echoes stay on
    // either way.
    if (const std::optional<u64> failed = PlaceGuardHook(base, size, "AddDevor", NoteAddDevor)) {
        LOG_ERROR("Debug", "Quillmoor echo diagnostics unavailable");
        coop_features.Skipped("echo diagnostics", SiteFailure(base, size, *failed));
        return;
    }
    coop_features.On("echo diagnostics");
}

// Pairs a site with the handler that writes the register that site reads: rax for the state
// checks, rdx for the create session check, r15 for the other session checks.
struct LootRow {
    std::string_view name;
    GuestRegisterEditHandler handler;
};

} // namespace

// Each step reports its own feature, and a failure in the echo, menu or sync step does not stop
// the later ones. The guest's map item hooks are the exception: without them there is nothing to
// pick up, so the pickup hooks are not tried.
void InstallSharedLoot(u64 base, u64 size) {
    if (!party_controller.has_value()) {
        return;
    }
    // 1. Full echoes, then their diagnostics.
    GiveGuestsFullEchoes(base, size);
    // 2. Menus.
    if (const std::optional<u64> failed =
            PlaceGuardHook(base, size, "menu client condition", MenusTreatPartyGuestsAsHosts)) {
        LOG_ERROR("Debug", "Quillmoor menu client hook unavailable");
        coop_features.Skipped("menu client", SiteFailure(base, size, *failed));
    } else {
        coop_features.On("menu client");
    }
    // 3. The host's map item sync.
    if (channel_table_installed) {
        coop_features.Skipped("map item sync", "the channel table drops map item packets");
    } else if (const std::optional<u64> failed =
                   PlaceGuardHook(base, size, "map item packet header", IgnorePartyMapItemSync)) {
        LOG_ERROR("Debug", "Quillmoor map item sync hook unavailable; the host's sync clears the guest's map items");
        coop_features.Skipped("map item sync", SiteFailure(base, size, *failed));
    } else {
        coop_features.On("map item sync");
    }
    // 4. The guest's own map items.
    const std::array<LootRow, 9> loot = {{
        {"map item create state check", CreateMapItemsForPartyGuest},
        {"map item create session check", CreateMapItemsInJoinedSession},
        {"map item handle state check", CreateMapItemsForPartyGuest},
        {"map item take state check", CreateMapItemsForPartyGuest},
        {"map item handle session check", GiveMapItemsAHandleInJoinedSession},
        {"drop handle state check", GiveDropsAHandle},
        {"drop handle session check", GiveMapItemsAHandleInJoinedSession},
        {"drop lot guest state check", GiveDropsAHandle},
        {"drop lot guest session check", GiveMapItemsAHandleInJoinedSession},
    }};
    // The first site that fails ends the installation, and the feature is reported as skipped.
    for (const LootRow& row : loot) {
        if (const std::optional<u64> failed = PlaceGuardHook(base, size, row.name, row.handler)) {
            LOG_ERROR("Debug", "Quillmoor map item hooks unavailable; party guests see no map items");
            coop_features.Skipped("shared loot", SiteFailure(base, size, *failed));
            return;
        }
    }
    coop_features.On("shared loot");
    // 5. Picking them up.
    std::optional<u64> first_failed;
    // Both sites are tried even when the first fails. Each failure is logged, but only the first
    // one is reported to coop_features.
    for (const std::string_view row : {"map item pickup check", "map item pickup check 2"}) {
        if (const std::optional<u64> failed = PlaceGuardHook(base, size, row, LetPartyGuestPickUpMapItems)) {
            LOG_ERROR("Debug", "Quillmoor map item pickup hook unavailable at {:#x}", *failed);
            if (!first_failed) {
                first_failed = failed;
            }
        }
    }
    if (first_failed) {
        coop_features.Skipped("map item pickup", SiteFailure(base, size, *first_failed));
    } else {
        coop_features.On("map item pickup");
    }
    LOG_INFO("Debug", "Quillmoor party guests see and pick up their own map items");
}

// ---- Guard handlers ----

void KeepPartyGuestsLevel(u64, GuestRegisterSnapshot* regs) {
    const bool in_session = InPartySession();
    if (!in_session) {
        return;
    }
    const bool decision = (regs->rbx & 0xFF) != 0;
    // Only the low byte is the decision; the upper bytes of rbx go back unchanged. If the game
    // chose to sync (low byte 1) and the rule says no, 0x1201 becomes 0x1200.
    regs->rbx = Lowered(regs->rbx) | (LevelSyncsGuest(in_session, decision) ? 1 : 0);
}

void GuardFlagValueFirstBlock(u64, GuestRegisterSnapshot* regs) {
    // At this site rax holds the first block and rdx the second, and either may be missing without
    // the other, so each is replaced on its own.
    if (regs->rax == 0) {
        NoteMissingFlagBlock("first");
        regs->rax = MissingFlagBlockAddress();
    }
    if (regs->rdx == 0) {
        NoteMissingFlagBlock("second");
        regs->rdx = MissingFlagBlockAddress();
    }
}

void GuardFlagValueSecondBlock(u64, GuestRegisterSnapshot* regs) {
    // This site uses the second block alone, so rax is left untouched.
    if (regs->rdx == 0) {
        NoteMissingFlagBlock("second");
        regs->rdx = MissingFlagBlockAddress();
    }
}

void ClearFloorThatIsGone(u64, GuestRegisterSnapshot* regs) {
    if (InPartySession()) {
        // At this site rbx holds the character whose floor is about to be read.
        ClearStaleFloor(regs->rbx);
    }
}

void ClearQueriedFloorThatIsGone(u64, GuestRegisterSnapshot* regs) {
    // Here the character is in rsi, and only a disabled one is checked; an active one keeps its
    // floor pointer.
    if (InPartySession() && regs->rsi >= kPointerFloor && IsCharacterDisabled(regs->rsi)) {
        ClearStaleFloor(regs->rsi);
    }
}

void ClearContactObjectThatIsGone(u64, GuestRegisterSnapshot* regs) {
    if (!InPartySession()) {
        return;
    }
    const u64 record = regs->rax;
    const u64 object = ReadGame<u64>(record + 0xA8).value_or(0);
    if (object == 0) {
        return;
    }
    if (object >= kPointerFloor) {
        const std::optional<u64> first = ReadGame<u64>(object);
        // A live object begins with a pointer into the game image, as C++ objects with virtual
        // functions do. Memory that was freed and reused rarely does, so anything else there
        // counts as gone.
        if (first && Core::Quillmoor::InGameImage(*first, guard_image_base.load(), guard_image_size.load())) {
            return;
        }
    }
    // Also reached by a nonzero pointer below kPointerFloor, which is never followed. The field
    // becomes null, a value the handler itself treats as having no contact object.
    WriteGame<u64>(record + 0xA8, 0);
    if (contact_logged.fetch_add(1) < kMostGuardLines) {
        LOG_WARNING("Debug",
                    "Quillmoor floor guard: physics {:#x} held an object that is gone ({:#x}, map {:#x}): let go "
                    "of instead of a crash",
                    record, object, GetCurrentPackedMap());
    }
}

// The result tells whether the game's receive is to be skipped. False, the answer outside a
// session and for the copy that takes the packets, lets it run as usual.
bool SkipSecondCopyReceive(u64, GuestRegisterSnapshot* regs) {
    if (!InPartySession()) {
        return false;
    }
    const u64 record = regs->rdi;
    // A record that cannot be read gives member 0, which is still passed to the takers.
    const u64 member = record >= kPointerFloor ? ReadGame<u64>(record).value_or(0) : 0;
    bool takes = true;
    {
        // The braces end the lock before anything is logged, so other threads wait only for the
        // lookup.
        const std::lock_guard lock(takers_mutex);
        takes = packet_takers.Takes(record, member, SteadyMilliseconds());
    }
    if (takes) {
        return false;
    }
    if (packet_logged.fetch_add(1) < kMostGuardLines) {
        LOG_WARNING("Debug",
                    "Quillmoor packet guard: a second copy of member {:#x} (state {:#x}) takes none of its packets "
                    "(the newest copy does)",
                    member, record);
    }
    // rax carries a function's return value on x86-64, so the caller sees 0 from the skipped
    // receive.
    regs->rax = 0;
    return true;
}

void KeepNpcsSolidForPartyGuests(u64, GuestRegisterSnapshot* regs) {
    if (regs->rax < kPointerFloor) {
        return;
    }
    const std::optional<u32> flags = ReadGame<u32>(regs->rax + 0x145);
    // The value is read little-endian, so 0x80 is the top bit of the single byte at 0x145. With it
    // clear the NPC does not wander and its own parameters stay in use.
    if (!flags || (*flags & 0x80) == 0) {
        return;
    }
    if (!NpcTurnsIntoWanderGhost(InPartySession(), true)) {
        // Only the register changes, not the game's parameter record: the code after the site
        // finds the wander bit clear in the zero block, while other readers still see the real
        // one.
        regs->rax = NoWanderNpcParamAddress();
    }
}

// ---- Loot and echo handlers ----

void NoteAddDevor(u64, GuestRegisterSnapshot* regs) {
    // The amount is the low half of rsi read as signed, so 0xFFFFFFFF is -1, a loss, and is not
    // shared further down.
    const s32 amount = static_cast<s32>(static_cast<u32>(regs->rsi));
    // On entry to a function the top of the stack holds the return address, which tells which part
    // of the game is paying.
    const u64 back = ReadGame<u64>(regs->rsp).value_or(0);
    const u64 base = image_base;
    if (amount > 0 && back == base + kQuietKillReturn && TakesQuietKillReward(regs->r14)) {
        // Zeroing the low 32 bits makes the game add 0 echoes. The call still runs, and the early
        // return keeps the amount out of the ledger as well.
        regs->rsi = regs->rsi & ~u64{0xFFFFFFFF};
        const u32 handle = regs->r14 >= kPointerFloor ? ReadGame<u32>(regs->r14 + 0x08).value_or(0) : 0;
        LOG_INFO("Debug", "Quillmoor echoes: +{} for {:#x} not paid: a party kill put down again", amount, handle);
        return;
    }
    // A caller below the image base has no offset, so its raw address is logged; the test below
    // then keeps it from being shared.
    const u64 offset = back >= base ? back - base : back;
    LOG_INFO("Debug", "Quillmoor echoes: +{} (rates {}) from {:#x}", amount, regs->rcx & 0xFF, offset);
    if (amount <= 0 || back < base || !SharesKillEchoes(offset, true) || Invading()) {
        return;
    }
    const KillEchoes echoes{amount, CurrentPlace().map};
    // Asked before the lock is taken, so echo_board_mutex covers just the two updates.
    const bool posts = PostsKillEchoesInSession();
    const std::lock_guard lock(echo_board_mutex);
    // Every shared payment enters the ledger, whether or not it is also queued for posting.
    echo_ledger.Paid(echoes, SteadyMilliseconds());
    if (posts) {
        echoes_to_post.push_back(echoes);
    }
}

void MenusTreatPartyGuestsAsHosts(u64, GuestRegisterSnapshot* regs) {
    // The site combines two one-byte conditions, and either of them makes the menu treat the
    // player as a client, so both are cleared together.
    const bool either = (regs->rcx & 0xFF) != 0 || (regs->rax & 0xFF) != 0;
    if (!MenuSeesAClient(party_controller.has_value(), either)) {
        regs->rcx = Lowered(regs->rcx);
        regs->rax = Lowered(regs->rax);
    }
}

void IgnorePartyMapItemSync(u64, GuestRegisterSnapshot* regs) {
    // The header is a local of the game's function, 0x1A0 bytes below its frame pointer, so the
    // change has to be written to the stack and not to a register.
    const u64 at = regs->rbp - 0x1A0;
    const u32 header = ReadGame<u32>(at).value_or(0);
    const u32 seen = MapItemPacketHeaderSeen(header, party_controller.has_value());
    if (seen != header) {
        WriteGame<u32>(at, seen);
    }
    // The kind is the upper half of the header: 0x30010 >> 16 is 3. 0x7FFFF still gives 7, the
    // last entry of the log table, while 0x80000 would give 8 and run past its end.
    if (header > 0x7FFFF) {
        return;
    }
    const u32 kind = header >> 16;
    // exchange returns the old value, so of several threads seeing a kind for the first time only
    // one logs it.
    if (!map_item_kind_logged[kind].exchange(true)) {
        LOG_INFO("Debug", "Quillmoor party: ignored a map item sync packet (kind {})", kind);
    }
}

void CreateMapItemsForPartyGuest(u64, GuestRegisterSnapshot* regs) {
    // Runs before the role test and therefore on every pass through the site, so that the pickups
    // are in place before the game looks at its map items.
    SetGuestPickupsBeforeMapItems();
    if (GuestHandlesMapItemsAlone(party_controller.has_value())) {
        regs->rax = SoloRecordAddress();
    }
}

void CreateMapItemsInJoinedSession(u64, GuestRegisterSnapshot* regs) {
    // The session check at this site reads rdx, where the state check reads rax; both must see the
    // solo record for the item to be created.
    if (GuestHandlesMapItemsAlone(party_controller.has_value())) {
        regs->rdx = SoloRecordAddress();
    }
}

void GiveMapItemsAHandleInJoinedSession(u64, GuestRegisterSnapshot* regs) {
    // Used at the session checks for item handles, drop handles and drop lots, which all keep
    // their record in r15.
    if (GuestHandlesMapItemsAlone(party_controller.has_value())) {
        regs->r15 = SoloRecordAddress();
    }
}

void GiveDropsAHandle(u64, GuestRegisterSnapshot* regs) {
    // Writes the same register as CreateMapItemsForPartyGuest but leaves the guest's pickups
    // alone, as drops do not come from the map's item list.
    if (GuestHandlesMapItemsAlone(party_controller.has_value())) {
        regs->rax = SoloRecordAddress();
    }
}

void LetPartyGuestPickUpMapItems(u64, GuestRegisterSnapshot* regs) {
    // Creating an item is not enough to let the guest take it: the pickup checks test the state
    // again, so they are given the solo record too.
    if (GuestHandlesMapItemsAlone(party_controller.has_value())) {
        regs->rax = SoloRecordAddress();
    }
}

} // namespace Core::Quillmoor::Coop
