#pragma once

// The game's message archives: BND4 archives of FMG message files, read as
// pure functions over bytes, and the book of lamp and area names that loads
// each (language, archive, file) once and serves later lookups from memory.
//
// The readers never trust a count or offset in the file: a damaged archive
// reads as empty, a damaged message file as the texts read before the damage.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace QmGameArt {

/// Text id to UTF-8 text.
using GameTextMap = std::map<std::uint32_t, std::string>;

/// The files of a BND4 archive by id (a later entry wins an id), each a view
/// into `archive`. Empty when the archive is not BND4, lists more than 1000
/// files, has entry headers below 36 bytes, or any entry lies outside it.
std::map<std::int32_t, std::span<const std::uint8_t>> Bnd4Files(std::span<const std::uint8_t> archive);

/// The texts of an FMG message file, UTF-16LE converted to UTF-8. Reading
/// stops, keeping what was read, at the first damaged group or slot.
GameTextMap ParseFmg(std::span<const std::uint8_t> fmg);

/// The texts of the FMG file with id `file` in an unpacked BND4 archive;
/// empty when there is none.
GameTextMap GameText(std::span<const std::uint8_t> archive, std::int32_t file);

/// The game's message folder of a menu language code ("pt_BR" gives
/// "porbr"); "engus" for a code not in the table.
std::string_view TextFolder(std::string_view language_code);

/// The text without its leading and trailing space characters (0x20 only).
std::string TrimSpaces(std::string_view text);

/// Names from the game's message archives "msg/<folder>/<archive>" (DCX of a
/// BND4 of FMG files), falling back to the English folder when the
/// language's folder lacks the archive. Each (folder, archive, file) is read
/// once: a failed load stays empty for the life of the book. Any thread may
/// call Named; the first lookup of a combination holds the book's lock while
/// it reads, later ones take it only to find the finished entry.
class GameNames {
public:
    /// Reads a game file by its name below the game's root; no bytes when
    /// it is missing.
    using Reader = std::function<std::vector<std::uint8_t>(const std::string& name)>;

    explicit GameNames(Reader reader) : reader_(std::move(reader)) {}

    /// The trimmed text `id` of message file `file` in `archive`, in the
    /// folder of `language_code`; empty when unknown.
    std::string Named(std::string_view language_code, std::string_view archive, std::int32_t file,
                      std::uint32_t id);

private:
    Reader reader_;
    std::mutex mutex_;
    // Key: folder + "/" + archive + "#" + file. Entries are filled once and
    // never changed, so a reference to one stays valid without the lock.
    std::map<std::string, GameTextMap> loaded_;
};

} // namespace QmGameArt
