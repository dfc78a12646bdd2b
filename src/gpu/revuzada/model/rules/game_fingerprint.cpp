/*
 * Hashes the game's files and puts the results, with settings read through the caller's reader,
 * into a build fingerprint. `HashBuildIdentity` does the file reading; `CoopBuildFingerprint` then
 * works from that identity and the settings alone. A hash of 0 means "no hash" all the way
 * through: `NeverZero` keeps a computed hash off that value, and `HashValue` turns it into an
 * empty field.
 */
#include "model/rules/game_fingerprint.h"

#include <algorithm>
#include <span>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/fs/io_file.h"
#include "model/rules/param_edits.h"

namespace Core::Quillmoor {

namespace {

constexpr u64 kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr u64 kFnvPrime = 0x100000001b3ull;
constexpr std::size_t kHashBlock = 65536;
constexpr std::string_view kEventFileEnding = ".emevd.dcx";
constexpr std::string_view kDirty = "-dirty";

// The running hash is passed in and returned, so pieces can be chained: hashing "a" and then "b"
// from that result equals hashing "ab". The multiplication wraps modulo 2^64.
u64 Fnv1a(u64 hash, std::span<const u8> bytes) {
    for (const u8 byte : bytes) {
        hash = (hash ^ byte) * kFnvPrime;
    }
    return hash;
}

u64 Fnv1a(u64 hash, std::string_view text) {
    return Fnv1a(hash, std::span(reinterpret_cast<const u8*>(text.data()), text.size()));
}

/// Feeds every byte of the file into `hash`; false when it cannot be read. Only
/// regular files are opened: a folder or a pipe is no file to hash.
bool HashFileInto(u64& hash, const std::filesystem::path& file, std::vector<u8>& buffer) {
    std::error_code ec;
    // The `error_code` overload reports a failed lookup as false instead of throwing, so a missing
    // file takes the same way out as a folder.
    if (!std::filesystem::is_regular_file(file, ec)) {
        return false;
    }
    const Common::FS::IOFile in(file, Common::FS::FileAccessMode::Read);
    if (!in.IsOpen()) {
        return false;
    }
    while (true) {
        const std::size_t read = in.ReadRaw(buffer.data(), buffer.size());
        hash = Fnv1a(hash, std::span(buffer.data(), read));
        // A short read is taken as the end. A file that fills the last block exactly needs one
        // more read of 0 bytes, which leaves the hash unchanged. The buffer must not be empty, or
        // this test could never be true.
        if (read < buffer.size()) {
            return true;
        }
    }
}

u64 NeverZero(u64 hash) {
    return hash == 0 ? 1 : hash;
}

// An absent setting and an empty one look alike from here on, so the fallback of `Or` applies to
// both.
std::string_view Setting(const SettingReader& reader, const char* name) {
    const char* text = reader ? reader(name) : nullptr;
    return text == nullptr ? std::string_view{} : std::string_view(text);
}

std::string Or(std::string_view text, std::string_view fallback) {
    return std::string(text.empty() ? fallback : text);
}

std::string HashValue(u64 hash) {
    // The low 48 bits become 12 digits padded with zeros: 1 gives "000000000001". The zero test
    // looks at all 64 bits, so a hash with only high bits set still gives twelve zeros, not an
    // empty text.
    return hash == 0 ? std::string() : fmt::format("{:012x}", hash & 0xFFFFFFFFFFFFull);
}

} // namespace

std::string BuildRevision(std::string_view text) {
    std::string_view suffix;
    // The suffix comes off before the cut to 12 bytes, which would otherwise lose it:
    // "0123456789abcdef-dirty" becomes "0123456789ab-dirty".
    if (text.size() > 5 && text.ends_with(kDirty)) {
        suffix = kDirty;
        text.remove_suffix(kDirty.size());
    }
    // An empty text has no other character than '0' either, so "", "-dirty" and "000-dirty" all
    // give an empty revision.
    if (text.find_first_not_of('0') == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(0, 12)) + std::string(suffix);
}

QuillmoorCoop::BuildFingerprint CoopBuildFingerprint(const BuildIdentity& identity, const SettingReader& reader) {
    QuillmoorCoop::BuildFingerprint fingerprint;
    fingerprint.Set("version", Or(Setting(reader, "QM_RELEASE_VERSION"), "dev"));
    fingerprint.Set("revision", BuildRevision(identity.text));
    fingerprint.Set("protocol", std::to_string(kCoopProtocol));
    fingerprint.Set("eboot", HashValue(identity.eboot_hash));
    fingerprint.Set("events", HashValue(identity.events_hash));
    const auto harder = ParseHarderEnemies(Setting(reader, "LARKSPUR_QUILLMOOR_HARDER_ENEMIES"));
    // `{:g}` drops trailing zeros, so 1.50 and 1.5 make the same field.
    fingerprint.Set("harder", harder ? fmt::format("{:g},{:g},{:g}", harder->hp, harder->damage, harder->poise)
                                     : std::string("off"));
    fingerprint.Set("cheats", Or(Setting(reader, "QM_PATCH_GAMEPLAY"), "none"));
    // Only the exact texts "1" and "presses" change these; with both settings absent the text is
    // "lamp rests off, revive hits real".
    std::string rules = fmt::format("lamp rests {}, revive hits {}",
                                    Setting(reader, "LARKSPUR_QUILLMOOR_LAMP_REST") == "1" ? "on" : "off",
                                    Setting(reader, "LARKSPUR_QUILLMOOR_REVIVE_HITS") == "presses" ? "presses"
                                                                                                  : "real");
    if (Setting(reader, "LARKSPUR_QUILLMOOR_GUEST_AS_HOST") == "1") {
        rules += ", guest as host";
    }
    fingerprint.Set("rules", rules);
    std::string fps = Or(Setting(reader, "QM_FPS_PRESET"), "?");
    if (Setting(reader, "QM_ONLINE_UNLOCKED_FPS") == "1") {
        fps += " unlocked";
    }
    fingerprint.Set("fps", fps);
    // Here only an exact "0" counts, so an absent setting means "on".
    fingerprint.Set("mods", Setting(reader, "QM_MODS_ENABLED") == "0" ? "off" : "on");
    fingerprint.Set("patches", Or(Setting(reader, "QM_PATCH_OTHER"), "none"));
    fingerprint.Set("pbin", HashValue(identity.patches_hash));
    return fingerprint;
}

u64 FileHash(const std::filesystem::path& file) {
    std::vector<u8> buffer(kHashBlock);
    u64 hash = kFnvOffsetBasis;
    return HashFileInto(hash, file, buffer) ? NeverZero(hash) : 0;
}

u64 EventFilesHash(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::u8string name = it->path().filename().u8string();
        std::string text(name.begin(), name.end());
        if (text.ends_with(kEventFileEnding)) {
            names.push_back(std::move(text));
        }
    }
    // A failed open or step also ends the loop above, so the error is checked here: a listing
    // broken off midway must not pass as the hash of the whole folder.
    if (ec || names.empty()) {
        return 0;
    }
    // Directory order is unspecified; unsorted, the same files could hash differently on two
    // machines.
    std::sort(names.begin(), names.end());
    std::vector<u8> buffer(kHashBlock);
    u64 hash = kFnvOffsetBasis;
    for (const std::string& name : names) {
        // With the name in the hash, renaming an event file changes the result even when its bytes
        // stay the same.
        hash = Fnv1a(hash, name);
        if (!HashFileInto(hash, folder / std::u8string(name.begin(), name.end()), buffer)) {
            return 0;
        }
    }
    return NeverZero(hash);
}

BuildIdentity HashBuildIdentity(std::string_view text, const std::filesystem::path& game_folder,
                                const std::filesystem::path& patches_file) {
    const std::filesystem::path folder = game_folder.empty() ? std::filesystem::path(".") : game_folder;
    BuildIdentity identity;
    identity.text = std::string(text);
    identity.events_hash = EventFilesHash(folder / "dvdroot_ps4" / "event");
    identity.eboot_hash = FileHash(folder / "eboot.bin");
    identity.patches_hash = patches_file.empty() ? 0 : FileHash(patches_file);
    return identity;
}

} // namespace Core::Quillmoor
