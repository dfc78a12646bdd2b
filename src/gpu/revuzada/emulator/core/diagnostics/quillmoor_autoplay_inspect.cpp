// Scripted play's verbs that look into the running game and, for tests,
// change it: the snapshot and census of the characters nearby, dumps, peek
// and poke of a character's fields, a raised stat, an added effect, map
// objects, switching a character off, free log lines, the quit to the title,
// the cut server link and the armed cutscene options. Every game read and
// write goes through the guarded accessors; an unreadable value reads as 0.

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "emulator/core/diagnostics/quillmoor_autoplay_verbs.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/session/quillmoor_own_data.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_team_title.h"
#include "emulator/core/world/quillmoor_kills_hp.h"

namespace Core::Quillmoor::Autoplay {

namespace {

using Coop::ReadPointer;
using Coop::ReadValue;

// kObjectRegistry and kSessionList are offsets from the image base of slots holding a pointer, so
// both are read through ReadPointer. The routine offsets below are different: the code itself lies
// there and is called directly.
constexpr u64 kObjectRegistry = 0x553B168;
constexpr u64 kSessionList = 0x5540290;
constexpr u64 kAddEffectSlot = 0x3F0;
constexpr u64 kAddEffectRoutine = 0x18C6DB0;
constexpr u64 kQuitRoutine = 0x1C0D050;
constexpr std::array<u8, 3> kQuitRoutineStart = {0x48, 0x8D, 0x05};
// Metres, as the log prints them. The snapshot is limited by both this range and a count of six,
// while the census takes its radius from the script and lists every match.
constexpr float kSnapshotRange = 30.0f;
constexpr std::size_t kSnapshotMost = 6;
constexpr u64 kMostPeekOffset = 0x2000;
// Three seconds in nanoseconds. Once the map board is older than this, the snapshot counts none of
// its rows.
constexpr s64 kBoardFreshNs = 3'000'000'000;

// The floor rejects null and small integers that happen to sit in a pointer field, before the
// memory map is asked about the whole span. Pass the full length about to be read, not just the
// first byte.
bool Readable(u64 address, u64 length) {
    return address >= kPointerFloor && Coop::HasMemoryAccess(address, length, MemoryProt::Read);
}

/// One character of the game's character table, as the walk reads it.
struct Seen {
    // WalkCharacters keeps an entry only if both addresses are non-zero, so users of a Seen read
    // its health without another null test.
    u64 character = 0;
    u64 stats = 0;
    Coop::Position position{};
    float distance = 0;
};

/// The characters of the game's table with their module table, status block
/// and physics block, other than the local player.
std::vector<Seen> WalkCharacters(u64 root, const Coop::Position& here) {
    // The table is read as blocks of entries, and an entry starts with the character's address.
    // Both counts come from game memory and are capped, so a garbage count cannot make the walk
    // run away. A null array pointer ends its loop at once.
    std::vector<Seen> seen;
    const u64 local = Coop::GetLocalPlayer();
    const u32 block_count = std::min(ReadValue<unsigned int>(root, 0x20), kMostBlocks);
    const u64 blocks = ReadPointer(root + 0x28);
    for (u32 b = 0; b < block_count && blocks != 0; ++b) {
        const u64 block = blocks + kBlockBytes * b;
        const u32 entry_count = std::min(ReadValue<unsigned int>(block, 0xB8), kMostEntries);
        const u64 entries = ReadPointer(block + 0xC0);
        for (u32 e = 0; e < entry_count && entries != 0; ++e) {
            const u64 character = Coop::ReadGame<u64>(entries + kEntryBytes * e).value_or(0);
            // The local player is left out here, which is why Snapshot reads its own health
            // separately. The span check covers the whole character, so the fixed-offset reads
            // that follow stay inside known memory.
            if (character < kPointerFloor || character == local || !Readable(character, kCharacterBytes)) {
                continue;
            }
            const u64 modules = ReadPointer(character + 0x3B0);
            const u64 stats = modules == 0 ? 0 : ReadPointer(modules + 0x20);
            const u64 physics = modules == 0 ? 0 : ReadPointer(modules + 0x68);
            // An entry without a status or physics block has no health or position to report, so
            // it is dropped rather than listed with zeros.
            if (stats == 0 || physics == 0) {
                continue;
            }
            Seen one{character, stats, {}, 0};
            for (u64 i = 0; i < 3; ++i) {
                // Three consecutive floats, at 0x1E0, 0x1E4 and 0x1E8. A coordinate that cannot be
                // read becomes 0 and still enters the distance.
                one.position[i] = Coop::ReadGame<float>(physics + 0x1E0 + 4 * i).value_or(0);
            }
            const float dx = one.position[0] - here[0];
            const float dy = one.position[1] - here[1];
            const float dz = one.position[2] - here[2];
            one.distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            seen.push_back(one);
        }
    }
    return seen;
}

// Returns 0 when the image base is not set or the table pointer is null. Snapshot then reports
// nobody nearby, and Census reports no world.
u64 CharacterRoot() {
    return Coop::image_base == 0 ? 0 : ReadPointer(Coop::image_base + kCharacterTable);
}

/// Texts sorted by distance, then text.
void SortByDistance(std::vector<std::pair<float, std::string>>& rows) {
    // Pairs compare by distance first, so equal distances fall back to the text and the order is
    // repeatable. A NaN distance would break the ordering std::sort needs; both callers drop such
    // rows before they get here.
    std::sort(rows.begin(), rows.end());
}

/// An unsigned hex word from the start: at most 8 significant digits, else 0.
u32 HexArg(std::string_view text) {
    // Leading zeros go first so that they do not count against the eight-digit limit: "0000001E3F"
    // is read as 1E3F. One character is always kept, so "0" still parses as zero.
    while (text.size() > 1 && text[0] == '0') {
        text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && std::isxdigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
    }
    // Digits are bare, without a prefix: "1E3" gives 0x1E3, while "0x1E3" loses its zero, then
    // starts with x and gives 0. Nine significant digits would not fit 32 bits and also give 0.
    if (digits == 0 || digits > 8) {
        return 0;
    }
    u32 value = 0;
    std::from_chars(text.data(), text.data() + digits, value, 16);
    return value;
}

// An argument that does not parse and a target that is not found both come back empty, so the
// verbs report the same "no such character" for either.
std::optional<Character> TargetArg(const Step& step) {
    const std::optional<u32> target = ParseAutoplayTarget(Arg(step.command, 0));
    if (!target) {
        return std::nullopt;
    }
    return FindCharacter(*target);
}

/// Whole milliseconds of a seconds argument, clamped to the 32-bit range.
u32 Milliseconds(double seconds) {
    const double ms = std::trunc(seconds * 1000.0);
    // Written as a negated comparison so that NaN lands here too, along with zero and negative
    // times. The cast below would be undefined for NaN or a negative value. For example, 2.5
    // seconds gives 2500, and -1 gives 0.
    if (!(ms > 0)) {
        return 0;
    }
    return ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(ms);
}

// Writes one log line per 32 bytes, so 256 bytes make 8 lines. A block that is null or not
// readable over its full length is skipped without a line, which lets Dump pass pointers it has
// not tested.
void DumpBlock(u32 handle, std::string_view name, u64 address, u64 length) {
    if (address < kPointerFloor || !Readable(address, length)) {
        return;
    }
    for (u64 offset = 0; offset < length; offset += 32) {
        std::string digits;
        digits.reserve(64);
        for (u64 i = 0; i < 32 && offset + i < length; ++i) {
            // Bytes are read one at a time, so one that fails in the middle of the dump shows as
            // 00 and the columns after it keep their place.
            digits += fmt::format("{:02x}", Coop::ReadGame<u8>(address + offset + i).value_or(0));
        }
        Say("operator()", fmt::format("Quillmoor autoplay dump {:#x} {} +{:03x}: {}", handle, name, offset, digits));
    }
}

/// The location of an entity in the object registry, or none.
std::optional<u64> FindObject(u64 registry, u32 id) {
    // Two levels are walked, groups and then their blocks, each capped at 64. Every block has its
    // own array of 8-byte pairs, entity id first and location second, which the search below
    // requires to be in ascending id order.
    const u32 groups = std::min(ReadValue<unsigned int>(registry, 0x10), 64u);
    const u64 group_array = ReadPointer(registry + 0x18);
    for (u32 g = 0; g < groups && group_array != 0; ++g) {
        const u64 group = group_array + 32 * u64{g};
        const u32 block_count = std::min(ReadValue<unsigned int>(group, 0x10), 64u);
        const u64 block_array = ReadPointer(group + 0x18);
        for (u32 b = 0; b < block_count && block_array != 0; ++b) {
            const u64 block = block_array + 504 * u64{b};
            const u32 pairs = ReadValue<unsigned int>(block, 0xF0);
            const u64 pair_array = ReadPointer(block + 0xF8);
            if (pair_array == 0) {
                continue;
            }
            s64 lower = 0;
            // Signed on purpose: with no pairs this is -1 and the loop does not start, and an id
            // below the first one moves the bound from 0 to -1. An unsigned bound would wrap to a
            // huge index instead.
            s64 upper = static_cast<s64>(pairs) - 1;
            while (lower <= upper) {
                const s64 middle = (lower + upper) / 2;
                const u64 pair = pair_array + 8 * static_cast<u64>(middle);
                // The pair count is not capped, so each probe is checked before it is read.
                // Halving keeps the number of probes small even for a huge count.
                if (!Readable(pair, 8)) {
                    break;
                }
                const u32 at = ReadValue<unsigned int>(pair, 0);
                if (at == id) {
                    const s32 location = ReadValue<int>(pair, 4);
                    // A negative location means the id is listed without a usable place. The break
                    // leaves only this block's search, and later blocks may still supply the id.
                    if (location >= 0) {
                        return static_cast<u64>(location);
                    }
                    break;
                }
                if (at < id) {
                    lower = middle + 1;
                } else {
                    upper = middle - 1;
                }
            }
        }
    }
    return std::nullopt;
}

/// The object record of an entity id, or 0.
u64 ObjectRecord(u32 id) {
    const u64 registry = Coop::image_base == 0 ? 0 : ReadPointer(Coop::image_base + kObjectRegistry);
    // 48 bytes reach the end of the last registry field used, the block pointer at 0x28.
    if (registry == 0 || !Readable(registry, 48)) {
        return 0;
    }
    const std::optional<u64> location = FindObject(registry, id);
    if (!location) {
        return 0;
    }
    // A location packs two indices: bits 20 to 27 pick the block and the low 20 bits the record
    // within it. For example, 0x300005 is record 5 of block 3, found 3680 bytes into that block's
    // records. Both indices are compared with the game's own counts before they are used.
    const u64 block_index = (*location >> 20) & 0xFF;
    const u64 index = *location & 0xFFFFF;
    if (block_index >= ReadValue<unsigned int>(registry, 0x20)) {
        return 0;
    }
    const u64 blocks = ReadPointer(registry + 0x28);
    if (blocks == 0) {
        return 0;
    }
    const u64 block = blocks + 504 * block_index;
    if (index >= ReadValue<unsigned int>(block, 0xC8)) {
        return 0;
    }
    const u64 records = ReadPointer(block + 0xD0);
    const u64 record = records == 0 ? 0 : records + 736 * index;
    // The 512 bytes checked end exactly after the flags word at 0x1FC that Object reads. A wider
    // read from the record needs a larger check here.
    return record != 0 && Readable(record, 512) ? record : 0;
}

using AddSpEffectCall = void (*)(u64 player, s32 effect, u64 source, s32, s32, s32, float, float, float, float, float,
                                 s32);
using QuitCall = void (*)(s32);

} // namespace

// Derives the count from the begin and end addresses of an array of 32-byte entries, so 96 bytes
// mean 3 members. A missing, unreadable, empty or implausibly long list counts as 1, the player
// alone. The 256-byte limit matches the cap of 8.
u64 SessionMembers() {
    const u64 list = Coop::image_base == 0 ? 0 : ReadPointer(Coop::image_base + kSessionList);
    if (list == 0 || !Readable(list, 296)) {
        return 1;
    }
    const u64 begin = Coop::ReadGame<u64>(list + 0xF8).value_or(0);
    const u64 end = Coop::ReadGame<u64>(list + 0x100).value_or(0);
    if (begin < kPointerFloor || begin >= end || end - begin > 256) {
        return 1;
    }
    return std::min<u64>((end - begin) / 32, 8);
}

// Always succeeds, so a script may ask for it at any time: without a world or a player the missing
// parts print as zeros and the nearby list as "none".
bool Snapshot(const Step&) {
    const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
    std::vector<std::pair<float, std::string>> rows;
    const u64 root = CharacterRoot();
    if (root != 0 && here) {
        for (const Seen& one : WalkCharacters(root, *here)) {
            // The negated test also drops a NaN distance, which a plain "greater or equal" test
            // would let through to the sort.
            if (!(one.distance < kSnapshotRange)) {
                continue;
            }
            rows.emplace_back(one.distance,
                              fmt::format("{:#x} hp {}/{} dead {:#x} at {:.1f} m ({:.1f}, {:.1f}, {:.1f})",
                                          ReadValue<unsigned int>(one.character, 0x08),
                                          ReadValue<unsigned int>(one.stats, 0xF8),
                                          ReadValue<unsigned int>(one.stats, 0xFC),
                                          ReadValue<unsigned char>(one.character, 0x1E3), one.distance,
                                          one.position[0], one.position[1], one.position[2]));
        }
    }
    // Sorting has to come before the cut to kSnapshotMost, otherwise the six shown would be the
    // first in table order rather than the nearest.
    SortByDistance(rows);
    std::string nearby;
    for (std::size_t i = 0; i < rows.size() && i < kSnapshotMost; ++i) {
        nearby += " [" + rows[i].second + "]";
    }
    if (nearby.empty()) {
        nearby = " none";
    }
    const u64 local = Coop::GetLocalPlayer();
    const u64 modules = local < kPointerFloor ? 0 : ReadPointer(local + 0x3B0);
    const u64 stats = modules == 0 ? 0 : ReadPointer(modules + 0x20);
    const u32 hp = stats == 0 ? 0 : ReadValue<unsigned int>(stats, 0xF8);
    const u32 most = stats == 0 ? 0 : ReadValue<unsigned int>(stats, 0xFC);
    u64 on_map = 0;
    {
        const u32 playing = Coop::PlayingMap();
        // The board's time and rows are read under one lock, so the age test applies to the same
        // rows that are counted. The inner scope releases the lock before the log line is built.
        std::lock_guard lock(Coop::map_board_mutex);
        if (Coop::SteadyNanoseconds() - Coop::map_board_time <= kBoardFreshNs) {
            on_map = static_cast<u64>(std::count_if(Coop::map_board.begin(), Coop::map_board.end(),
                                                    [&](const MemberMap& row) { return row.map == playing; }));
        }
    }
    const Coop::Position at = here.value_or(Coop::Position{0, 0, 0});
    const float heading = local < kPointerFloor ? 0.0f : Coop::CharacterHeading(local).value_or(0.0f);
    Say("LogAutoplaySnapshot",
        fmt::format("Quillmoor autoplay snapshot: map {:#x} at ({:.1f}, {:.1f}, {:.1f}) heading {:.2f} hp {}/{} "
                    "session {} members on map {} in party session {} nearby:{}",
                    Coop::GetCurrentPackedMap(), at[0], at[1], at[2], heading, hp, most, SessionMembers(), on_map,
                    Coop::InPartySession(), nearby));
    return true;
}

// A wider and more detailed list than the snapshot: the radius defaults to 60 m and no row is cut
// off. Having no world is logged but is not a failure, so the script goes on.
bool Census(const Step& step) {
    const double radius = NumberArg(step.command, 0, 60);
    const std::optional<Coop::Position> here = Coop::LocalPlayerPosition();
    const u64 root = CharacterRoot();
    if (root == 0 || !here) {
        Say("LogAutoplayCensus", "Quillmoor autoplay census: no world");
        return true;
    }
    // Entity ids are collected once for the whole table and looked up by character address,
    // instead of searching for each row.
    const std::unordered_map<u64, u32> entities = Coop::CharacterEntityIds(root);
    std::vector<std::pair<float, std::string>> rows;
    for (const Seen& one : WalkCharacters(root, *here)) {
        if (!(one.distance < radius)) {
            continue;
        }
        const u64 control = ReadPointer(one.character + 0x18);
        // -1 marks a character without a control block, which keeps it apart from a block whose
        // value is really 0.
        const s32 back0 = control == 0 ? -1 : ReadValue<int>(control, 0x10);
        const s32 back1 = control == 0 ? -1 : ReadValue<int>(control, 0x14);
        const u64 model = ReadPointer(one.character + 0x58);
        // 278 bytes reach just past the 16-bit field at 0x114 (276 + 2). All ones means the model
        // was not readable; a real value never exceeds 0xFFFF, so the two cannot be confused.
        const u32 draw = model == 0 || !Readable(model, 278)
                             ? 0xFFFFFFFFu
                             : Coop::ReadGame<u16>(model + 0x114).value_or(0);
        // Characters without an entity id print -1. The id is widened to 64 bits first, so a large
        // unsigned id is not shown as negative.
        const auto entity = entities.find(one.character);
        rows.emplace_back(
            one.distance,
            fmt::format("{:#x} hp {}/{} dead {:#x} hidden {} disabled {} at {:.1f} m ({:.1f}, {:.1f}, {:.1f}) "
                        "backread {}/{} draw {:#x} team {} entity {}",
                        ReadValue<unsigned int>(one.character, 0x08), ReadValue<unsigned int>(one.stats, 0xF8),
                        ReadValue<unsigned int>(one.stats, 0xFC), ReadValue<unsigned char>(one.character, 0x1E3),
                        ReadValue<unsigned char>(one.character, 0x28),
                        Coop::IsCharacterDisabled(one.character) ? 1 : 0, one.distance, one.position[0],
                        one.position[1], one.position[2], back0, back1, draw,
                        ReadValue<unsigned int>(one.character, 0x88),
                        entity == entities.end() ? s64{-1} : s64{entity->second}));
    }
    SortByDistance(rows);
    Say("LogAutoplayCensus",
        fmt::format("Quillmoor autoplay census: map {:#x}, {} characters within {:.0f} m of ({:.1f}, {:.1f}, {:.1f})",
                    Coop::GetCurrentPackedMap(), rows.size(), radius, (*here)[0], (*here)[1], (*here)[2]));
    for (const auto& row : rows) {
        Say("LogAutoplayCensus", fmt::format("Quillmoor autoplay census: {}", row.second));
    }
    return true;
}

// Joins the arguments with single spaces and writes them as they are, which lets a script mark its
// own place in the log.
bool Log(const Step& step) {
    Say("AutoplayLog", fmt::format("Quillmoor autoplay log: {}", fmt::join(step.command.args, " ")));
    return true;
}

bool CutsceneOptions(const Step& step) {
    const double seconds = NumberArg(step.command, 0, 5);
    const double ms = std::trunc(seconds * 1000.0);
    // The limit lies just under 2^53, where a double still holds every whole number exactly and
    // the cast stays in range. Infinity, NaN or a larger value falls back to 5000 ms, the same as
    // the default of 5 seconds.
    Coop::ArmCutsceneOptions(std::isfinite(ms) && std::fabs(ms) < 9.0e15 ? static_cast<s64>(ms) : 5000);
    return true;
}

bool Dump(const Step& step) {
    const std::optional<Character> found = TargetArg(step);
    // This check covers the pointer fields followed below, the furthest being the module table at
    // 0x3B0. Each block dumped then checks its own, possibly longer, span. The error can be set
    // through a const Step, so that field has to be mutable.
    if (!found || !Readable(found->character, 1024)) {
        step.error = "no such character";
        return false;
    }
    const u64 c = found->character;
    const u32 handle = ReadValue<unsigned int>(c, 0x08);
    DumpBlock(handle, "chr", c, 2048);
    DumpBlock(handle, "ctrl", ReadPointer(c + 0x18), 256);
    DumpBlock(handle, "model", ReadPointer(c + 0x58), 1024);
    const u64 modules = ReadPointer(c + 0x3B0);
    DumpBlock(handle, "modules", modules, 256);
    if (modules != 0) {
        // The module table is treated as 32 pointers of 8 bytes, which fills the 256 bytes dumped
        // above. Empty slots print nothing. With every block present a dump is 368 lines, 256 of
        // them from the modules.
        for (u64 i = 0; i < 32; ++i) {
            DumpBlock(handle, fmt::format("module{:02x}", i), ReadPointer(modules + 8 * i), 256);
        }
    }
    return true;
}

// One body serves both verbs, and the command word decides whether anything is written. The second
// and third arguments are hex without a prefix.
bool PeekOrPoke(const Step& step) {
    const std::optional<Character> found = TargetArg(step);
    const u32 offset = HexArg(Arg(step.command, 1));
    const u32 value = HexArg(Arg(step.command, 2));
    // The offset is limited before it is added to the address, and four bytes must be readable
    // even for a one-byte poke, since the old value is always read as a full word.
    if (!found || offset > kMostPeekOffset || !Readable(found->character + offset, 4)) {
        step.error = "no such character";
        return false;
    }
    const u64 address = found->character + offset;
    // Read before the write, so the log line of a poke shows the word that was replaced.
    const u32 old = ReadValue<unsigned int>(address, 0);
    const bool poke = step.command.word == "poke";
    if (poke) {
        // A fourth argument of exactly "1" narrows the write to the low byte, leaving its
        // neighbours alone: the value 1FF then stores FF. Otherwise all four bytes are written.
        if (step.command.args.size() >= 4 && step.command.args[3] == "1") {
            (void)Coop::WriteGame(address, static_cast<u8>(value));
        } else {
            (void)Coop::WriteGame(address, value);
        }
    }
    Say("AutoplayPeekOrPoke",
        fmt::format("Quillmoor autoplay {}: {:#x} +{:#x} = {:#x}{}", step.command.word,
                    ReadValue<unsigned int>(found->character, 0x08), offset, old,
                    poke ? fmt::format(" -> {:#x}", value) : std::string{}));
    return true;
}

bool RaiseStat(const Step& step) {
    const double index = std::trunc(NumberArg(step.command, 0, 0));
    // A negative or huge index lands past the last stat and is refused.
    const u64 offset = index < 0 || index > 64 ? ~u64{0} : 0x40 + 8 * static_cast<u64>(index);
    const u64 data = Coop::OwnGameData();
    // Stats lie 8 bytes apart from 0x40, so index 0 is 0x40 and index 10 is 0x90, the last one
    // accepted. The all-ones offset of a refused index fails the range test before it can be added
    // to the address.
    if (data == 0 || offset > 0x90 || !Coop::HasMemoryAccess(data + offset, 4, MemoryProt::Write)) {
        step.error = "no player data";
        return false;
    }
    const u32 old = ReadValue<unsigned int>(data, offset);
    const double amount = NumberArg(step.command, 1, 1);
    // Added as doubles, which hold any 32-bit value exactly, so a negative amount works too: 20
    // with -5 gives 15. A sum that is not finite or is too large leaves the old value in place.
    const double sum = std::trunc(amount + static_cast<double>(old));
    // The sum as a 32-bit word, wrapping as the game's own unsigned field does.
    const u32 written = std::isfinite(sum) && std::fabs(sum) < 9.0e15
                            ? static_cast<u32>(static_cast<s64>(sum))
                            : old;
    (void)Coop::WriteGame(data + offset, written);
    Say("AutoplayRaiseStat", fmt::format("Quillmoor autoplay raise-stat: +{:#x} {} -> {}", offset, old,
                                         ReadValue<unsigned int>(data, offset)));
    return true;
}

bool AddEffect(const Step& step) {
    const u64 player = Coop::GetLocalPlayer();
    // The routine is called at a fixed address, so the player's virtual slot is first compared
    // with it. Without a match the call could jump into unrelated code, and the step fails
    // instead.
    if (player < kPointerFloor || Coop::image_base == 0 ||
        !Coop::HasVirtual(player, kAddEffectSlot, kAddEffectRoutine, "autoplay AddSpEffect")) {
        step.error = "no player";
        return false;
    }
    const double id = std::trunc(NumberArg(step.command, 0, 0));
    // Both comparisons are false for NaN, so it becomes 0 like any id outside the signed 32-bit
    // range; casting such a value directly would be undefined.
    const s32 effect = id >= -2147483648.0 && id <= 2147483647.0 ? static_cast<s32>(id) : 0;
    // The player is passed twice, as the character receiving the effect and as its source.
    reinterpret_cast<AddSpEffectCall>(Coop::image_base + kAddEffectRoutine)(player, effect, player, 0, 1, 0, 1.0f,
                                                                            1.0f, 1.0f, 1.0f, 1.0f, 0);
    Say("AutoplayAddEffect", fmt::format("Quillmoor autoplay add-effect: {}", effect));
    return true;
}

bool Object(const Step& step) {
    // Takes any number of ids and stops at the first empty argument. An id without a record is
    // logged as "none" and the rest are still tried, so the verb itself does not fail.
    for (const std::string& arg : step.command.args) {
        if (arg.empty()) {
            break;
        }
        // The argument's position is recovered from its address in the vector, because NumberArg
        // takes an index. The loop must therefore iterate by reference; a copy would give a
        // meaningless difference.
        const double number = std::trunc(NumberArg(step.command, &arg - step.command.args.data(), 0));
        const u32 id = number >= 0 && number <= 4294967295.0 ? static_cast<u32>(number) : 0;
        const u64 record = ObjectRecord(id);
        if (record == 0) {
            Say("AutoplayObject", fmt::format("Quillmoor autoplay object {}: none", id));
            continue;
        }
        // Bit 14 of this word is reported as the enabled state: flags of 0x4000 print "enabled 1".
        // The whole word is printed as well, so the other bits can be compared between runs.
        const u32 flags = ReadValue<unsigned int>(record, 0x1FC);
        Say("AutoplayObject", fmt::format("Quillmoor autoplay object {}: enabled {} flags {:#x} at {:#x} (map {:#x})",
                                          id, (flags >> 14) & 1, flags, record, Coop::GetCurrentPackedMap()));
    }
    return true;
}

bool SetDisabled(const Step& step) {
    const std::optional<Character> found = TargetArg(step);
    // Without a second argument the character is switched off; 0 switches it back on, and any
    // other number counts as off.
    const bool on = NumberArg(step.command, 1, 1) != 0;
    if (!found || !Coop::SetCharacterDisabled(found->character, on)) {
        step.error = "no such character";
        return false;
    }
    Say("AutoplaySetDisabled", fmt::format("Quillmoor autoplay set-disabled: {:#x} -> {}",
                                           ReadValue<unsigned int>(found->character, 0x08), on ? 1 : 0));
    return true;
}

bool QuitTitle(const Step& step) {
    std::array<u8, 3> start{};
    // The first bytes of the routine are compared before it is called, since the address fits only
    // one build of the game. On a mismatch or a failed read the step ends with an error and
    // nothing is called.
    if (Coop::image_base == 0 || !Coop::ReadGameBytes(Coop::image_base + kQuitRoutine, start.data(), start.size()) ||
        start != kQuitRoutineStart) {
        step.error = "the game's quit is not where 1.09 has it";
        return false;
    }
    reinterpret_cast<QuitCall>(Coop::image_base + kQuitRoutine)(0);
    Say("AutoplayQuitTitle", "Quillmoor autoplay: quit to the title (the System menu's Exit Game)");
    return true;
}

bool CutLink(const Step& step) {
    const double seconds = NumberArg(step.command, 0, 3);
    // Milliseconds turns a negative or NaN time into 0 and caps a huge one. The log line prints
    // the argument rounded to whole seconds, so 0.25 passes 250 ms but shows as 0 s.
    Libraries::Net::CutServerLinkForTest(Milliseconds(seconds));
    Say("AutoplayCutLink", fmt::format("Quillmoor autoplay: connection cut for {:.0f} s", seconds));
    return true;
}

} // namespace Core::Quillmoor::Autoplay
