/*
 * Reads the save's event flags as copied blocks, writes them back one flag at a time, and handles
 * the per-slot files that keep worlds aside. ReadWorldStore gives a store only for a complete
 * read, and SetWorldFlags writes just the differences between such a copy and a wanted world. An
 * invasion home goes back the same way, but the store is then read a second time and the file is
 * deleted only if nothing is missing or different. The guest helpers copy the team's world under
 * team_mutex, so their callers work on data of their own.
 */
#include "emulator/core/session/quillmoor_world_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "model/party/invasion.h"
#include "model/rules/slot_files.h"
#include "platform/file_io.h"

namespace Core::Quillmoor::Coop {

namespace {

std::mutex writer_mutex;
WholeFileWriter whole_file_writer; // writer_mutex; the platform's when empty

/// The log text stops growing once it passes this many characters.
constexpr std::size_t kFlagLogTextMost = 599;
/// Bytes of the rig team code file read at most.
constexpr std::size_t kRigTeamCodeMost = 64;
/// The global state's respawn lamp (u32).
constexpr u64 kRespawnLampField = 0x1528;

std::filesystem::path UserFile(const std::string& name) {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / name;
}

} // namespace

std::filesystem::path PersonalWorldFile(s32 slot) {
    return UserFile(SlotFileName("personal_world", slot));
}

std::filesystem::path TeamWorldHintFile(s32 slot) {
    return UserFile(SlotFileName("team_world", slot));
}

std::filesystem::path InvasionHomeFile(s32 slot) {
    return UserFile(SlotFileName("invasion_home", slot));
}

std::filesystem::path CharacterNameFile(s32 slot) {
    // Without a slot the name goes to one shared file. The three files above have no such
    // fallback, so their callers check the slot first.
    return UserFile(slot < 0 ? std::string("quillmoor_party_character_last.txt") : SlotFileName("character", slot));
}

std::optional<std::filesystem::path> RigTeamCodeFile() {
    const char* script = std::getenv("LARKSPUR_QUILLMOOR_AUTOPLAY");
    if (script == nullptr || *script == '\0') {
        return std::nullopt;
    }
    // Two levels up from the script: for /rig/scripts/run.txt the file is /rig/rig-team-code.txt.
    return std::filesystem::path(script).parent_path().parent_path() / "rig-team-code.txt";
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened and an empty file give the same result, and OwnWorldBack takes
    // both as nothing kept.
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

void SetWholeFileWriter(WholeFileWriter writer) {
    const std::lock_guard lock(writer_mutex);
    whole_file_writer = std::move(writer);
}

std::optional<std::string> TryWriteWholeFile(const std::filesystem::path& path, std::string_view text) {
    WholeFileWriter writer;
    {
        const std::lock_guard lock(writer_mutex);
        // Copied so that the write itself runs without the lock; a writer may then take its time,
        // or even call SetWholeFileWriter, without blocking on it.
        writer = whole_file_writer;
    }
    // Cleared so that an error left by some earlier call is not reported as the cause. If the
    // writer fails without setting it, the general text below is used.
    errno = 0;
    const bool written = writer ? writer(path.string(), text.data(), text.size())
                                : Platform::ReplaceFile(path.string(), text.data(), text.size());
    if (written) {
        return std::nullopt;
    }
    // Saved at once, before the calls that build the message can change it.
    const int error = errno;
    return std::string(error != 0 ? std::strerror(error) : "the write failed");
}

bool WriteWholeFile(const std::filesystem::path& path, std::string_view text) {
    const std::optional<std::string> error = TryWriteWholeFile(path, text);
    if (error) {
        LOG_ERROR("Debug", "Co-op team world: could not write {}: {}", path.string(), *error);
    }
    return !error;
}

std::string ReadRigTeamCode() {
    const std::optional<std::filesystem::path> path = RigTeamCodeFile();
    if (!path) {
        return {};
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return {};
    }
    // The first line only, and no more of it than a team code can be.
    std::string code(kRigTeamCodeMost, '\0');
    // A file shorter than the buffer puts the stream in a failed state, but gcount still tells how
    // many bytes came, and the text is cut to that.
    in.read(code.data(), static_cast<std::streamsize>(code.size()));
    code.resize(static_cast<std::size_t>(in.gcount()));
    // Cuts at either kind of line end, so a first line ending in "\r\n" keeps neither character.
    const std::size_t end = code.find_first_of("\r\n");
    if (end != std::string::npos) {
        code.resize(end);
    }
    return code;
}

void WriteLineInPlace(const std::filesystem::path& path, std::string_view line) {
    // Truncates and rewrites the file itself, without the replacing writer that TryWriteWholeFile
    // uses.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return;
    }
    out << line << '\n';
}

std::optional<WorldStore> MakeWorldStore(u32 flags_per_block, std::vector<WorldStore::Block> blocks, bool whole) {
    // A partial read is refused outright, because a block missing by chance would look like one
    // the save does not have. Callers treat an empty result as not readable now.
    if (!whole || flags_per_block == 0 || blocks.empty()) {
        return std::nullopt;
    }
    WorldStore store;
    store.flags_per_block = flags_per_block;
    store.read_whole = whole;
    store.blocks = std::move(blocks);
    store.views.reserve(store.blocks.size());
    // The views are made after the blocks have reached their final vector, since each one points
    // into a block's bytes. Views may be used only while their store lives.
    for (const WorldStore::Block& block : store.blocks) {
        store.views.push_back({block.id, std::span<const u8>(block.bytes)});
    }
    return store;
}

std::optional<WorldStore> ReadWorldStore() {
    FlagStore game = ReadFlagStore();
    std::vector<WorldStore::Block> blocks;
    blocks.reserve(game.blocks.size());
    for (FlagBlock& block : game.blocks) {
        blocks.push_back({block.id, std::move(block.bytes)});
    }
    return MakeWorldStore(game.flags_per_block, std::move(blocks), game.complete);
}

std::size_t SetWorldFlags(const WorldStore& store, const WorldFlags& world, const FlagSetter& setter) {
    return SetWorldFlags(store.flags_per_block, store.views, world, setter);
}

std::size_t SetWorldFlags(u32 flags_per_block, std::span<const FlagBlockBits> views, const WorldFlags& world,
                          const FlagSetter& setter) {
    // All changes are worked out from the copied blocks before the first write, so setting one
    // flag does not affect the rest of the list.
    const std::vector<FlagValue> changes = WorldFlagChanges(flags_per_block, views, world, false);
    std::string text;
    for (const auto& [flag, on] : changes) {
        // Noted ahead of the write, so the note is in place when the setter runs.
        NoteTeamFlagWrite(flag, on);
        if (setter) {
            setter(flag, on);
        } else {
            SetEventFlag(flag, on);
        }
        if (text.size() <= kFlagLogTextMost) {
            text += fmt::format(" {}{}", on ? "" : "-", flag);
        }
    }
    if (!text.empty()) {
        LOG_INFO("Debug", "Co-op team world: flags set to the world's (-off):{}", text);
    }
    // Counts every change, including those left out of the log text.
    return changes.size();
}

namespace {

std::optional<WorldFlags> TeamWorldForGuest() {
    const std::lock_guard lock(team_mutex);
    // A host gets none, because its own save is where the team's world comes from. Both list
    // functions below therefore return an empty list for a host, for no team world and for one
    // without content.
    if (team_host || !team_world || !team_world->has_world()) {
        return std::nullopt;
    }
    return WorldFlagsOf(*team_world);
}

} // namespace

std::vector<u32> TeamWorldBlocksForGuest() {
    std::optional<WorldFlags> world = TeamWorldForGuest();
    return world ? std::move(world->blocks) : std::vector<u32>{};
}

std::vector<s32> TeamWorldFlagsOnForGuest() {
    std::optional<WorldFlags> world = TeamWorldForGuest();
    return world ? std::move(world->on) : std::vector<s32>{};
}

void ApplyTeamTimeOfDayOnLoad() {
    static u32 flags_per_block = 0;
    // The block size is kept across calls; 0 means that no read has given it yet, so the next call
    // tries again.
    if (flags_per_block == 0) {
        flags_per_block = ReadFlagStore().flags_per_block;
    }
    std::vector<FlagValue> changes;
    {
        const std::lock_guard lock(team_mutex);
        if (team_host || !team_world_taken || !team_world || !team_world->has_world()) {
            return;
        }
        // Worked out under the lock because it reads the team's world; the flags are written after
        // the lock is released.
        changes = TeamTimeOfDayAtLoad(WorldFlagsOf(*team_world), flags_per_block, EventFlagOn);
    }
    std::string text;
    for (const auto& [flag, on] : changes) {
        SetEventFlag(flag, on);
        text += fmt::format(" {}{}", on ? "" : "-", flag);
    }
    if (!text.empty()) {
        LOG_INFO("Debug", "Co-op team world: the team's time of day in this load (-off):{}", text);
    }
}

std::optional<std::filesystem::path> SetUnreadableInvasionHomeAside(const std::filesystem::path& file) {
    // Never over another file: the first free ".unreadable" name takes it.
    std::error_code error;
    // Tries ".unreadable", then ".unreadable.1" up to ".unreadable.999". If all are taken, the
    // file stays where it is.
    for (int n = 0; n < 1000; ++n) {
        std::filesystem::path aside = file;
        aside += n == 0 ? std::string(".unreadable") : fmt::format(".unreadable.{}", n);
        // A name whose test fails counts as taken, so the rename is not tried on a name that might
        // be in use.
        if (std::filesystem::exists(aside, error) || error) {
            error.clear();
            continue;
        }
        std::filesystem::rename(file, aside, error);
        if (!error) {
            return aside;
        }
        // A failed rename ends the search at once, and the file keeps its old name.
        return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// Waits is the one result that asks for another attempt; the other three mean the matter is
// settled for this file.
enum class HomeRestore { Nothing, Back, SetAside, Waits };

HomeRestore RestoreInvasionHomeAs(bool set_respawn) {
    const s32 slot = character_slot.load();
    // Without a slot it is unknown whether a world was kept, so the answer is to wait and not that
    // there is nothing.
    if (slot < 0) {
        return HomeRestore::Waits;
    }
    const std::filesystem::path file = InvasionHomeFile(slot);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return HomeRestore::Nothing;
    }
    const std::string text = ReadWholeFile(file);
    const std::optional<InvasionHome> home = ParseInvasionHome(text);
    if (!home) {
        // The character's own world is in no other place: the file goes
        // aside, where nothing overwrites it, and nothing is restored from it.
        const std::optional<std::filesystem::path> aside = SetUnreadableInvasionHomeAside(file);
        LOG_ERROR("Debug",
                  "Co-op invasion: slot {}'s kept world {} does not read: {}; the character keeps the world it has",
                  slot, file.string(),
                  aside ? fmt::format("set aside as {}", aside->string()) : std::string("left in place"));
        return HomeRestore::SetAside;
    }
    const std::optional<WorldStore> store = ReadWorldStore();
    const u64 global = GetGlobalState();
    // Checked before the first write, so a game that is not ready gets no half-restored world.
    if (!store || global < kPointerFloor) {
        return HomeRestore::Waits;
    }
    const std::vector<FlagValue> changes = WorldFlagChanges(store->flags_per_block, store->views, home->flags, true);
    for (const auto& [flag, on] : changes) {
        SetEventFlag(flag, on);
    }
    // The sum test rejects an address that wraps round. The lamp is written on each attempt,
    // including one that ends in waiting below.
    if (set_respawn && global + kRespawnLampField > global) {
        WriteGame<s32>(global + kRespawnLampField, home->respawn);
    }
    // The file goes only once the store holds every kept block as kept.
    const std::optional<WorldStore> after = ReadWorldStore();
    std::size_t missing = 0;
    std::size_t left = 0;
    if (after) {
        // Absent blocks are counted separately because a block with no view has nothing to be
        // compared with. If the home keeps blocks 3, 5 and 8 and the store holds 3 and 5,
        // `missing` is 1 even when `left` is 0, and the file stays.
        for (const u32 block : home->flags.blocks) {
            const bool present = std::any_of(after->views.begin(), after->views.end(),
                                             [&](const FlagBlockBits& view) { return view.block == block; });
            missing += present ? 0 : 1;
        }
        left = WorldFlagChanges(after->flags_per_block, after->views, home->flags, true).size();
    }
    if (!after || missing != 0 || left != 0) {
        static s64 warned_ms = -1;
        const s64 now = SteadyMilliseconds();
        // Repeated attempts log this at most every 5000 ms; -1 means it has not been logged yet.
        if (warned_ms < 0 || now - warned_ms >= 5000) {
            warned_ms = now;
            LOG_WARNING("Debug",
                        "Co-op invasion: slot {}'s own world is not all back yet ({} kept blocks not in the flag "
                        "store, {} flags still differ): {} kept",
                        slot, missing, left, file.string());
        }
        return HomeRestore::Waits;
    }
    std::filesystem::remove(file, error);
    LOG_INFO("Debug", "Co-op invasion: slot {}'s own world is back ({} flags changed, respawn {})", slot,
             changes.size(), home->respawn);
    return HomeRestore::Back;
}

} // namespace

bool RestoreInvasionHome(bool set_respawn) {
    // An unreadable file that was set aside, or could not be moved, also counts as done, so
    // callers do not keep retrying it.
    return RestoreInvasionHomeAs(set_respawn) != HomeRestore::Waits;
}

void RestoreInvasionHomeOnLoad() {
    // A visit under way keeps its home aside until it ends.
    if (InvasionTripUnderWay()) {
        return;
    }
    const s32 slot = character_slot.load();
    if (slot < 0) {
        return;
    }
    std::error_code error;
    if (!std::filesystem::exists(InvasionHomeFile(slot), error)) {
        return;
    }
    // Only a world actually put back is reported here. After Waits the file is still there, and
    // the next load tries again.
    if (RestoreInvasionHomeAs(true) == HomeRestore::Back) {
        LOG_WARNING("Debug",
                    "Co-op invasion: slot {} loaded with its world still kept aside (the game stopped mid-visit): put "
                    "back",
                    slot);
    }
}

} // namespace Core::Quillmoor::Coop
