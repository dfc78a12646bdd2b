#pragma once

// This game's build fingerprint and the file hashes that go into it: the
// build identity (its text and the hashes of eboot.bin, the event files and
// the patch file), the 12 fields made from it and from the settings, and the
// 64-bit FNV-1a hashes of files. The install side makes them once at start-up,
// before the game runs.

#include <filesystem>
#include <functional>
#include <string>

#include "common/types.h"
#include "model/rules/build_fingerprint.h"

namespace Core::Quillmoor {

/// The co-op protocol this game speaks, in its fingerprint and its hello.
inline constexpr u8 kCoopProtocol = 9;
/// This build's identity text.
inline constexpr std::string_view kBuildIdentityText = "ziri100-p198";

struct BuildIdentity {
    std::string text;
    u64 eboot_hash = 0; ///< 0 for none
    u64 events_hash = 0;
    u64 patches_hash = 0;

    bool operator==(const BuildIdentity&) const = default;
};

/// A setting's text by its name, or null when the setting is absent. The game
/// reads environment variables through it.
using SettingReader = std::function<const char*(const char*)>;

/// The fields "version", "revision", "protocol", "eboot", "events", "harder",
/// "cheats", "rules", "fps", "mods", "patches" and "pbin", in that order, each
/// through `BuildFingerprint::Set`. An empty reader reads every setting as absent.
QuillmoorCoop::BuildFingerprint CoopBuildFingerprint(const BuildIdentity& identity, const SettingReader& reader);
/// The identity text's revision: without a "-dirty" suffix, its first 12
/// bytes and then the suffix; empty when nothing but zeros is left.
std::string BuildRevision(std::string_view text);

/// FNV-1a 64 over every byte of the file, read in blocks of 65536 bytes. 0 when
/// the file is missing or not a regular file; a hash of 0 comes out as 1.
u64 FileHash(const std::filesystem::path& file);
/// One running FNV-1a 64 over the name and then the bytes of every
/// "*.emevd.dcx" entry of the folder (not its subfolders), by name in byte
/// order, through one buffer. 0 when there is none or one cannot be read; a
/// hash of 0 comes out as 1.
u64 EventFilesHash(const std::filesystem::path& folder);

/// The identity of the game in `game_folder` ("." when empty): its
/// "dvdroot_ps4/event" files and "eboot.bin", and the patch file when one is
/// named (else 0).
BuildIdentity HashBuildIdentity(std::string_view text, const std::filesystem::path& game_folder,
                                const std::filesystem::path& patches_file);

} // namespace Core::Quillmoor
