#pragma once

// A synthetic game world for the co-op readers: the game's records (player
// manager and slots, characters, effect lists, map manager, matching state,
// global state, camera root and manager) laid out in guest memory that the
// runtime's memory map holds, and linked from the fixed places of a mapped
// synthetic image. Host heap memory lies above the console range, where the
// guarded accessors refuse it, so every record is guest memory.

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "coop_game/synthetic_game.h"

namespace CoopGame {

/// What the game's effect-ending routine of the image was last called with.
struct RoutineCall {
    std::uint64_t holder = 0;
    std::uint64_t link = 0;
    std::uint64_t one = 0;
    std::uint64_t effect = 0;
    std::uint64_t zero = 0;
    std::uint64_t calls = 0;
};

class SyntheticWorld {
public:
    /// A world of `players` player characters in the game's image; slot 0 is
    /// the local player. Sets the co-op layer's image base and size.
    SyntheticWorld(MappedGame& game, int players);
    ~SyntheticWorld();
    SyntheticWorld(const SyntheticWorld&) = delete;
    SyntheticWorld& operator=(const SyntheticWorld&) = delete;

    /// Zeroed guest memory, 16-byte aligned.
    std::uint64_t Allocate(std::uint64_t size);

    template <typename T>
    void Put(std::uint64_t address, const T& value) {
        std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
    }
    template <typename T>
    T Get(std::uint64_t address) const {
        T value;
        std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
        return value;
    }

    std::uint64_t base() const { return game_.base(); }
    std::uint64_t player_manager() const { return player_manager_; }
    std::uint64_t slots() const { return slots_; }
    const std::vector<std::uint64_t>& characters() const { return characters_; }
    std::uint64_t local() const { return characters_.at(0); }
    std::uint64_t matching() const { return matching_; }
    std::uint64_t global() const { return global_; }
    std::uint64_t camera_manager() const { return camera_manager_; }

    /// A character record (vtable from the four character tables) with its
    /// instance, parameter, physics, state, collision, session and effect
    /// holder records, at a position.
    std::uint64_t MakeCharacter(std::array<float, 3> position, std::uint32_t type = 0, std::uint32_t hp = 1000);
    void SetSlot(std::uint32_t slot, std::uint64_t character);
    void SetSlotCount(std::uint32_t count);

    /// Appends an effect link to the character's list; returns the link.
    std::uint64_t AddEffect(std::uint64_t character, std::uint32_t id, std::uint32_t flags = 0,
                            bool with_parameters = true);
    /// The first link of the character's list.
    std::uint64_t FirstEffect(std::uint64_t character) const;

    /// The map list with these packed ids; the current one is the index.
    void SetMaps(const std::vector<std::uint32_t>& maps, std::int32_t current);
    /// The session member array: `members` entries of 32 bytes.
    void SetSessionMembers(std::uint32_t members);

    /// A camera record with this focus and eye.
    std::uint64_t MakeCamera(std::array<float, 3> focus, std::array<float, 3> eye);

    /// Writes the effect-ending routine at its offset: with the game's
    /// prologue (or without it), recording its arguments.
    void WriteEndEffectRoutine(bool with_prologue);
    RoutineCall LastRoutineCall() const;

private:
    MappedGame& game_;
    std::uint64_t area_ = 0;
    std::uint64_t area_size_ = 0;
    std::uint64_t next_ = 0;
    std::uint64_t player_manager_ = 0;
    std::uint64_t slots_ = 0;
    std::uint64_t matching_ = 0;
    std::uint64_t global_ = 0;
    std::uint64_t camera_manager_ = 0;
    std::uint64_t routine_record_ = 0;
    std::vector<std::uint64_t> characters_;
};

} // namespace CoopGame
