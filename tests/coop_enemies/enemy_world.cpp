/*
 * Builds the character table in the synthetic world's memory and plays the online session for the
 * enemy tests. EnemyWorld's constructor lays out the manager, slots, word table and map piece, and
 * its other methods then write the fields of characters already placed there. FakeServerWorld
 * feeds kills, HP and shown reports into one WorldLogHost, so what a test posts comes back through
 * Tick, HpReports and Shown. Whichever of these writes first starts the log, and a test may start
 * it earlier to put in other members' claims.
 */
#include "coop_enemies/enemy_world.h"

#include <cstring>

#include "emulator/core/install/quillmoor_game_state.h"

namespace EnemyTest {

namespace Coop = Core::Quillmoor::Coop;

namespace {
constexpr u64 kBlockStride = 0x160;
constexpr u64 kSlotStride = 0x38;
// 32 blocks of 0x800 words give 65536 words, one for each value of an entity handle's low 16 bits.
constexpr u32 kWordBlocks = 32;
constexpr u32 kWordsPerBlock = 0x800;
// The piece's entry array is allocated once at this size, so at most 512 NameEntity calls fit in
// one world.
constexpr u32 kPieceEntries = 512;
} // namespace

EnemyWorld::EnemyWorld(CoopGame::MappedGame& game, CoopGame::SyntheticWorld& world, u32 blocks, u32 slots)
    : world_(world), block_count_(blocks), slot_count_(slots) {
    manager_ = world.Allocate(0xB00);
    // The copy must come before the writes below: offsets 0x20, 0x28, 0x90 and 0x98 lie within
    // these 0x100 bytes and would be overwritten by it.
    std::memcpy(reinterpret_cast<void*>(manager_), reinterpret_cast<const void*>(world.player_manager()), 0x100);
    world.Put(game.base() + Coop::kPlayerManagerPlace, manager_);

    blocks_ = world.Allocate(kBlockStride * blocks);
    world.Put<s32>(manager_ + 0x20, static_cast<s32>(blocks));
    world.Put(manager_ + 0x28, blocks_);
    for (u32 i = 0; i < blocks; ++i) {
        const u64 block = blocks_ + i * kBlockStride;
        world.Put<s32>(block + 0xB8, static_cast<s32>(slots));
        world.Put(block + 0xC0, world.Allocate(kSlotStride * slots));
    }

    table_ = world.Allocate(0x700);
    world.Put(manager_ + 0xA40, table_);
    world.Put<s32>(table_ + 0x08, static_cast<s32>(kWordBlocks));
    for (u32 i = 0; i < kWordBlocks; ++i) {
        // Room for the block's position entries (+0x20) and send flags (+0x38).
        const u64 block = world.Allocate(0x40);
        world.Put<s32>(block + 0x10, static_cast<s32>(kWordsPerBlock));
        // The words start out as the game's own: run here.
        world.Put(block + 0x18, world.Allocate(2 * kWordsPerBlock));
        world.Put(table_ + 0x10 + 8 * u64{i}, block);
        word_blocks_.push_back(block);
    }

    piece_ = world.Allocate(0x100);
    world.Put(piece_ + 0xE8, world.Allocate(8 * kPieceEntries));
    world.Put<u32>(manager_ + 0x90, 1);
    world.Put(manager_ + 0x98, piece_);
}

// Slots are filled in order and never freed, so blocks times slots is the limit, 128 by default.
// The code keeps the block above bit 14: with 64 slots per block, the 65th character gets block 1,
// slot 0 and code 0x4000.
void EnemyWorld::AddExisting(u64 character) {
    const u32 block = used_ / slot_count_;
    const u32 slot = used_ % slot_count_;
    ++used_;
    const u64 slots = world_.Get<u64>(blocks_ + block * kBlockStride + 0xC0);
    world_.Put(slots + slot * kSlotStride, character);
    slot_codes_[character] = (block << 14) | slot;
}

u64 EnemyWorld::AddCharacter(u32 handle, u32 entity, s32 hp, std::array<float, 3> position) {
    const u64 c = world_.MakeCharacter(position, 0, static_cast<u32>(hp));
    world_.Put(c + 0x08, handle);
    world_.Put(c + 0x90, entity);
    AddExisting(c);
    return c;
}

void EnemyWorld::MakeBoss(u64 character) {
    world_.Put<u32>(world_.Get<u64>(character + 0x18) + 0x14, 4);
}

void EnemyWorld::SetDeathFlags(u64 character, u8 flags) {
    world_.Put(character + 0x1E3, flags);
}

// Only the HP changes; a dead character also needs SetDeathFlags.
void EnemyWorld::SetHp(u64 character, s32 hp) {
    const u64 parameters = world_.Get<u64>(world_.Get<u64>(character + 0x3B0) + 0x20);
    world_.Put(parameters + 0xF8, hp);
}

void EnemyWorld::MoveTo(u64 character, std::array<float, 3> position) {
    const u64 physics = world_.Get<u64>(world_.Get<u64>(character + 0x3B0) + 0x68);
    world_.Put(physics + 0x1E0, position);
}

// The entry pairs the entity id with the slot code from AddExisting, so a character that was never
// added makes at() throw. The stored count is raised after the entry is written.
void EnemyWorld::NameEntity(u64 character, u32 entity_id) {
    const u64 entries = world_.Get<u64>(piece_ + 0xE8);
    const std::array<s32, 2> entry{static_cast<s32>(entity_id), static_cast<s32>(slot_codes_.at(character))};
    world_.Put(entries + 8 * u64{piece_entries_}, entry);
    ++piece_entries_;
    world_.Put<s32>(piece_ + 0xE0, static_cast<s32>(piece_entries_));
}

// Bits 11 to 15 choose the block and bits 0 to 10 the word: 0x1005 is word 5 of block 2, at byte
// 10. Higher bits are ignored, so handles that differ only there share a word.
u64 EnemyWorld::word_address(u32 entity) const {
    const u64 block = word_blocks_.at((entity >> 11) & 0x1F);
    return world_.Get<u64>(block + 0x18) + 2 * u64{entity & 0x7FF};
}

u16 EnemyWorld::Word(u32 entity) const {
    return world_.Get<u16>(word_address(entity));
}

void EnemyWorld::SetWord(u32 entity, u16 word) {
    world_.Put(word_address(entity), word);
}

float EnemyWorld::Period(u64 offset) const {
    return world_.Get<float>(table_ + offset);
}

// Entries come out in order: the log's start if this call made it, then those of the proposal,
// then the extra ones. The time argument is not used.
Coop::ServerWorldKills FakeServerWorld::Tick(const std::map<u32, std::set<u32>>& standing, bool propose, s64) {
    ticks.push_back({standing, propose});
    Coop::ServerWorldKills r;
    if (log.epoch == 0) {
        for (auto& entry : log.Start(QuillmoorCoop::WorldLogEpoch(7, 1), false)) {
            r.entries.push_back(entry);
        }
    }
    if (propose) {
        // The number rises with each proposal because the host refuses one whose number is not
        // above the last of the same run.
        QuillmoorCoop::WorldLogProposal proposal{member, log.epoch, 7, ++number, standing};
        for (auto& entry : log.Propose(proposal, member).entries) {
            r.entries.push_back(entry);
        }
    }
    for (auto& entry : std::exchange(extra_entries, {})) {
        r.entries.push_back(entry);
    }
    // The kills of all maps go into one set of handles, so the result does not tell which map a
    // kill was on.
    for (const auto& [map, handles] : log.Kills()) {
        r.kills.insert(handles.begin(), handles.end());
    }
    // The wipe is told once, while the return point is repeated at every tick.
    r.after_wipe = std::exchange(after_wipe, false);
    r.return_point = return_point;
    return r;
}

void FakeServerWorld::PostHp(u32 map, const QuillmoorCoop::EnemyHpReport& report, bool force) {
    posted_hp.push_back({map, report, force});
    OtherHp(member, map, report.source, report.enemies);
}

// Each name has its own report count, starting at 1, so one member's reports do not make another's
// look stale.
void FakeServerWorld::OtherHp(const std::string& name, u32 map, u64 source,
                              std::vector<QuillmoorCoop::EnemyHp> enemies) {
    if (log.epoch == 0) {
        log.Start(QuillmoorCoop::WorldLogEpoch(7, 1), false);
    }
    log.ProposeHp({name, log.epoch, 7, ++hp_numbers[name], map, source, std::move(enemies)}, name);
}

void FakeServerWorld::PostShown(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown) {
    posted_shown.emplace_back(map, std::vector(shown.begin(), shown.end()));
    // The entries of a start made here are dropped, and a later Tick will not return them because
    // the epoch is already set.
    if (log.epoch == 0) {
        log.Start(QuillmoorCoop::WorldLogEpoch(7, 1), false);
    }
    log.Show(map, shown);
}

// The override wins over the log, and map 0 in the log means that nothing has been shown yet.
std::optional<QuillmoorCoop::WorldLogShown> FakeServerWorld::Shown() {
    if (shown_override) {
        return shown_override;
    }
    if (log.shown.map == 0) {
        return std::nullopt;
    }
    return log.shown;
}

} // namespace EnemyTest
