#include "emulator/core/session/quillmoor_world_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "model/rules/slot_files.h"
#include "platform/file_io.h"

namespace Core::Quillmoor::Coop {

namespace {

std::mutex writer_mutex;
WholeFileWriter whole_file_writer; // writer_mutex; the platform's when empty

/// The log text stops growing once it passes this many characters.
constexpr std::size_t kFlagLogTextMost = 599;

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
    return UserFile(slot < 0 ? std::string("quillmoor_party_character_last.txt") : SlotFileName("character", slot));
}

std::optional<std::filesystem::path> RigTeamCodeFile() {
    const char* script = std::getenv("LARKSPUR_QUILLMOOR_AUTOPLAY");
    if (script == nullptr || *script == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(script).parent_path().parent_path() / "rig-team-code.txt";
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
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

bool WriteWholeFile(const std::filesystem::path& path, std::string_view text) {
    WholeFileWriter writer;
    {
        const std::lock_guard lock(writer_mutex);
        writer = whole_file_writer;
    }
    errno = 0;
    const bool written = writer ? writer(path.string(), text.data(), text.size())
                                : Platform::ReplaceFile(path.string(), text.data(), text.size());
    if (!written) {
        const int error = errno;
        LOG_ERROR("Debug", "Co-op team world: could not write {}: {}", path.string(),
                  error != 0 ? std::strerror(error) : "the write failed");
    }
    return written;
}

void WriteLineInPlace(const std::filesystem::path& path, std::string_view line) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return;
    }
    out << line << '\n';
}

std::optional<WorldStore> MakeWorldStore(u32 flags_per_block, std::vector<WorldStore::Block> blocks, bool whole) {
    if (!whole || flags_per_block == 0 || blocks.empty()) {
        return std::nullopt;
    }
    WorldStore store;
    store.flags_per_block = flags_per_block;
    store.read_whole = whole;
    store.blocks = std::move(blocks);
    store.views.reserve(store.blocks.size());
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
    const std::vector<FlagValue> changes = WorldFlagChanges(store.flags_per_block, store.views, world, false);
    std::string text;
    for (const auto& [flag, on] : changes) {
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
    return changes.size();
}

namespace {

std::optional<WorldFlags> TeamWorldForGuest() {
    const std::lock_guard lock(team_mutex);
    if (team_host || !team_world || !team_world->has_world()) {
        return std::nullopt;
    }
    return WorldFlagsOf(*team_world);
}

} // namespace

std::vector<u32> TeamWorldBlocksForGuest() {
    if (flag_store_seams.team_blocks) {
        return flag_store_seams.team_blocks();
    }
    std::optional<WorldFlags> world = TeamWorldForGuest();
    return world ? std::move(world->blocks) : std::vector<u32>{};
}

std::vector<s32> TeamWorldFlagsOnForGuest() {
    std::optional<WorldFlags> world = TeamWorldForGuest();
    return world ? std::move(world->on) : std::vector<s32>{};
}

} // namespace Core::Quillmoor::Coop
