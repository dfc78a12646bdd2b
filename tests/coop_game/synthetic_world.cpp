/*
 * Builds a small game world as linked records in one block of flexible guest memory and points the
 * image's fixed places at it, where the co-op readers look. The constructor maps and zeroes the
 * block, sets the image base, then allocates and links the records; its order matters, because
 * later steps and methods write through the addresses it stored. Memory is handed out by moving
 * one pointer forward, and the destructor releases the block as a whole. The other methods change
 * the same records, so a test can alter the world between frames.
 */
#include "coop_game/synthetic_world.h"

#include <stdexcept>

#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "runtime/memory/memory_map.h"

namespace CoopGame {

namespace {

namespace Coop = Core::Quillmoor::Coop;
using u8 = std::uint8_t;
using u64 = std::uint64_t;

// Room for a whole world. A character with its side records takes 2624 bytes and SetMaps 160 bytes
// a map, so ordinary tests stay far below it.
constexpr u64 kAreaSize = 8ull << 20;
constexpr int32_t kReadWrite = 0x03;
constexpr u64 kCharacterSize = 0x400;
constexpr u64 kPhysicsSize = 0x200;

} // namespace

SyntheticWorld::SyntheticWorld(MappedGame& game, int players) : game_(game) {
    void* area = nullptr;
    if (Runtime::Memory::map_flexible(&area, kAreaSize, kReadWrite, 0) != 0) {
        throw std::runtime_error("no flexible memory for the synthetic world");
    }
    area_ = reinterpret_cast<u64>(area);
    area_size_ = kAreaSize;
    next_ = area_;
    // Allocate promises zeroed memory but clears nothing itself. A zero pointer also ends an
    // effect list, so AddEffect relies on this too.
    std::memset(area, 0, kAreaSize);

    Coop::image_base = game.base();
    MemoryPatcher::g_eboot_address = game.base();
    MemoryPatcher::g_eboot_image_size = kImageSize;

    player_manager_ = Allocate(0x100);
    // Sixteen slots of 56 bytes; a slot number passed to SetSlot has to stay below 16.
    slots_ = Allocate(56 * 16);
    Put(player_manager_ + 0x38, slots_);
    Put(game.base() + Coop::kPlayerManagerPlace, player_manager_);
    for (int i = 0; i < players; ++i) {
        const float x = 10.0f * static_cast<float>(i);
        const u64 character = MakeCharacter({x, 1.0f, -x}, 0, 1000 + static_cast<std::uint32_t>(i));
        SetSlot(static_cast<std::uint32_t>(i), character);
    }
    SetSlotCount(static_cast<std::uint32_t>(players));
    // local() throws when there are no characters, so a world without players leaves this pointer
    // zero.
    if (players > 0) {
        Put(player_manager_ + 0x60, local());
    }

    matching_ = Allocate(0x460);
    Put(game.base() + Coop::kMatchingStatePlace, matching_);
    global_ = Allocate(0x1800);
    Put(game.base() + Coop::kGlobalStatePlace, global_);
    const u64 session_players = Allocate(0x20);
    Put(global_ + 0x16F8, session_players);
    Put<std::uint32_t>(session_players + 0x14, static_cast<std::uint32_t>(players));

    const u64 camera_root = Allocate(0x2840);
    camera_manager_ = Allocate(0x1150);
    Put(camera_root + 0x2830, camera_manager_);
    Put(game.base() + Coop::kCameraRootPlace, camera_root);
    routine_record_ = Allocate(sizeof(RoutineCall));
}

SyntheticWorld::~SyntheticWorld() {
    Runtime::Memory::release_flexible(reinterpret_cast<void*>(area_), area_size_);
}

u64 SyntheticWorld::Allocate(u64 size) {
    // Rounds up to 16: 0x1008 becomes 0x1010, and 0x1010 stays. The check comes before next_
    // moves, so a refused request leaves the allocator as it was.
    const u64 at = (next_ + 15) / 16 * 16;
    if (at + size > area_ + area_size_) {
        throw std::runtime_error("the synthetic world is full");
    }
    next_ = at + size;
    return at;
}

u64 SyntheticWorld::MakeCharacter(std::array<float, 3> position, std::uint32_t type, std::uint32_t hp) {
    const u64 c = Allocate(kCharacterSize);
    // The tables are taken in turn by the number of characters made so far: the fifth character
    // gets the first table again. The same number makes the identity below distinct, so the
    // push_back comes last.
    const u64 vtable = Core::Quillmoor::CharacterVtables[characters_.size() % 4];
    Put(c, game_.base() + vtable);
    const u64 state = Allocate(0x40);
    const u64 collision = Allocate(0x120);
    const u64 session = Allocate(0xE0);
    const u64 identity = Allocate(8);
    Put<u64>(identity, 0xC0DE0000 + characters_.size());
    Put(session + 0xD0, identity);
    const u64 holder = Allocate(0x20);
    const u64 instance = Allocate(0x80);
    const u64 parameters = Allocate(0x140);
    const u64 physics = Allocate(kPhysicsSize);
    const u64 ground = Allocate(0x10);
    Put(c + 0x18, state);
    Put(c + 0x58, collision);
    Put(c + 0x60, session);
    Put(c + 0x78, type);
    Put(c + 0x1C8, holder);
    Put(c + 0x20C, 1.0f);
    // The character and its physics record hold the same ground address, so a change to that
    // record shows through both.
    Put(c + 0x288, ground);
    Put(c + 0x3B0, instance);
    Put(instance + 0x20, parameters);
    Put(instance + 0x68, physics);
    Put(parameters + 0xF8, hp);
    Put(parameters + 0x128, hp);
    Put(parameters + 0x12C, hp);
    Put(physics + 0xA8, ground);
    Put(physics + 0x1E0, position);
    characters_.push_back(c);
    return c;
}

void SyntheticWorld::SetSlot(std::uint32_t slot, u64 character) {
    Put(slots_ + 56 * slot, character);
}

void SyntheticWorld::SetSlotCount(std::uint32_t count) {
    Put(player_manager_ + 0x30, count);
}

u64 SyntheticWorld::AddEffect(u64 character, std::uint32_t id, std::uint32_t flags, bool with_parameters) {
    const u64 link = Allocate(0x60);
    Put(link + 0x1C, flags);
    Put(link + 0x40, id);
    if (with_parameters) {
        Put(link + 0x48, Allocate(0x10));
    }
    const u64 holder = Get<u64>(character + 0x1C8);
    // This is the address of a pointer cell, not of a link: first the head at holder + 8, then the
    // +0x58 cell of each link passed. An empty list and a longer one are thus extended by the same
    // write.
    u64 at = holder + 8;
    while (Get<u64>(at) != 0) {
        at = Get<u64>(at) + 0x58;
    }
    Put(at, link);
    return link;
}

u64 SyntheticWorld::FirstEffect(u64 character) const {
    return Get<u64>(Get<u64>(character + 0x1C8) + 8);
}

void SyntheticWorld::SetMaps(const std::vector<std::uint32_t>& maps, std::int32_t current) {
    const u64 manager = Allocate(0x30);
    const u64 list = Allocate(0x30);
    const u64 entries = Allocate(160 * (maps.size() + 1));
    for (std::size_t i = 0; i < maps.size(); ++i) {
        Put(entries + 160 * i + 8, maps[i]);
    }
    Put(list + 0x18, static_cast<std::uint32_t>(maps.size()));
    Put(list + 0x20, entries);
    Put(manager + 0x10, list);
    Put(manager + 0x20, current);
    Put(game_.base() + Coop::kMapManagerPlace, manager);
}

void SyntheticWorld::SetSessionMembers(std::uint32_t members) {
    const u64 array = Allocate(32 * (members + 1));
    // The count is held as a begin and an end address: three members put the end 96 bytes after
    // the begin.
    Put(matching_ + 0xF8, array);
    Put(matching_ + 0x100, array + 32 * members);
}

u64 SyntheticWorld::MakeCamera(std::array<float, 3> focus, std::array<float, 3> eye) {
    const u64 camera = Allocate(0x120);
    Put(camera + 0xD0, focus);
    Put(camera + 0x100, eye);
    return camera;
}

void SyntheticWorld::WriteEndEffectRoutine(bool with_prologue) {
    // push rbp; mov rbp, rsp; push r15; push r14
    std::vector<u8> code = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56};
    if (!with_prologue) {
        code[7] = 0x55; // push r13: another routine
    }
    code.insert(code.end(), {0x48, 0xB8}); // movabs rax, record
    for (int i = 0; i < 8; ++i) {
        code.push_back(static_cast<u8>(routine_record_ >> (8 * i)));
    }
    // The stores follow the System V argument registers and the field order of RoutineCall, so a
    // field moved there needs a new offset here. Each call overwrites the arguments, while the
    // call count adds up.
    code.insert(code.end(), {
                                0x48, 0x89, 0x38,       // mov [rax], rdi
                                0x48, 0x89, 0x70, 0x08, // mov [rax+8], rsi
                                0x48, 0x89, 0x50, 0x10, // mov [rax+16], rdx
                                0x48, 0x89, 0x48, 0x18, // mov [rax+24], rcx
                                0x4C, 0x89, 0x40, 0x20, // mov [rax+32], r8
                                0x48, 0xFF, 0x40, 0x28, // inc qword [rax+40]
                                0x41, 0x5E,             // pop r14
                                0x41, 0x5F,             // pop r15
                                0x5D,                   // pop rbp
                                0xC3,                   // ret
                            });
    std::memcpy(game_.at(Coop::kEndEffectRoutine), code.data(), code.size());
}

RoutineCall SyntheticWorld::LastRoutineCall() const {
    return Get<RoutineCall>(routine_record_);
}

} // namespace CoopGame
