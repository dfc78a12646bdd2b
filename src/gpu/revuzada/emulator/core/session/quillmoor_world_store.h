#pragma once

// The co-op session's small files per save slot (the slot's own world kept
// aside, the team world hint, the invasion home, the character name), the
// scripted-play team code file, the whole-file reader and writer they share,
// the snapshot of the game's flag store the world code works on, and what a
// party guest reads of the team's world.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/party/world_flags.h"

namespace Core::Quillmoor::Coop {

std::filesystem::path PersonalWorldFile(s32 slot);
std::filesystem::path TeamWorldHintFile(s32 slot);
std::filesystem::path InvasionHomeFile(s32 slot);
/// The slot's character file; for a negative slot the last character's.
std::filesystem::path CharacterNameFile(s32 slot);
/// "rig-team-code.txt" two folders above the script of
/// LARKSPUR_QUILLMOOR_AUTOPLAY; none while that is unset or empty.
std::optional<std::filesystem::path> RigTeamCodeFile();

/// The whole file; empty when missing or unreadable.
std::string ReadWholeFile(const std::filesystem::path& path);
/// Replaces the file with the text, or leaves the old one and logs: false then.
bool WriteWholeFile(const std::filesystem::path& path, std::string_view text);
/// The same without the log line: the system's reason when the write failed.
std::optional<std::string> TryWriteWholeFile(const std::filesystem::path& path, std::string_view text);
/// The rig team code: the file's first line, at most 64 bytes of it; empty
/// without the file or the script variable.
std::string ReadRigTeamCode();
/// The text and "\n", truncating the file in place; a file that cannot be
/// opened is skipped.
void WriteLineInPlace(const std::filesystem::path& path, std::string_view line);

/// The whole-file writer (the platform's checked one unless a test names another).
using WholeFileWriter = std::function<bool(const std::string& path, const void* data, std::size_t size)>;
void SetWholeFileWriter(WholeFileWriter writer);

/// A snapshot of the game's event-flag store.
struct WorldStore {
    struct Block {
        u32 id = 0;
        std::vector<u8> bytes;
    };
    u32 flags_per_block = 0;
    std::vector<Block> blocks;
    bool read_whole = false;
    std::vector<FlagBlockBits> views; ///< into `blocks`

    WorldStore() = default;
    WorldStore(const WorldStore&) = delete;
    WorldStore& operator=(const WorldStore&) = delete;
    WorldStore(WorldStore&&) = default;
    WorldStore& operator=(WorldStore&&) = default;
};

/// The store from its parts: none unless read whole, with a header above 0 and a block.
std::optional<WorldStore> MakeWorldStore(u32 flags_per_block, std::vector<WorldStore::Block> blocks, bool whole);
/// The game's flag store; none while it cannot be read.
std::optional<WorldStore> ReadWorldStore();

/// The game's flag setter: (flag, value).
using FlagSetter = std::function<void(s32 flag, bool on)>;
/// Makes the game's team-carried flags within the store's blocks those of
/// `world`: each change is noted as the team's write, then set. The number of changes.
std::size_t SetWorldFlags(const WorldStore& store, const WorldFlags& world, const FlagSetter& setter = {});

/// The same for the views of the blocks given (the caller picks them from the store).
std::size_t SetWorldFlags(u32 flags_per_block, std::span<const FlagBlockBits> views, const WorldFlags& world,
                          const FlagSetter& setter = {});

std::vector<u32> TeamWorldBlocksForGuest();
std::vector<s32> TeamWorldFlagsOnForGuest();

/// A guest in the team's world takes its time of day exactly (guest pick-up
/// step and party trip); the host, or before the world is taken, nothing.
void ApplyTeamTimeOfDayOnLoad();
/// Puts the own world kept aside by an invasion back, with its respawn lamp
/// when `set_respawn`: true when there was nothing to put back, it is back
/// (every kept block as kept, the file removed) or the file does not read (set
/// aside, one Error, nothing restored); false (the file kept) while the flags
/// or the global state cannot be read or a kept block did not take its flags.
bool RestoreInvasionHome(bool set_respawn);
/// Renames an unreadable kept file to the first free "<name>.unreadable"
/// (then ".unreadable.1" ...), never over another file; its new path, none
/// when it could not be renamed.
std::optional<std::filesystem::path> SetUnreadableInvasionHomeAside(const std::filesystem::path& file);
/// At a slot's load while no visit is under way: a world an interrupted
/// invasion kept aside goes back.
void RestoreInvasionHomeOnLoad();
} // namespace Core::Quillmoor::Coop
