/*
 * Names the per-slot files, picks the backups to delete, reads the slot from a save path and
 * judges by flag counts whether a slot holds another character. Everything is computed from the
 * arguments: no file is opened or removed here, so the caller acts on the returned names and
 * answers.
 */
#include "model/rules/slot_files.h"

#include <algorithm>

#include <fmt/format.h>

namespace Core::Quillmoor {

namespace {
constexpr std::string_view kSavePathHead = "/savedata0/userdata000";
// The 22 characters of the head plus one digit, so a longer path, such as one to a file inside the
// folder, is refused.
constexpr std::size_t kSavePathSize = 23;
} // namespace

std::string SlotFileName(std::string_view kind, s32 slot) {
    return fmt::format("quillmoor_party_{}_slot{}.txt", kind, slot);
}

std::string SlotBackupName(std::string_view file, std::string_view stamp) {
    return fmt::format("{}.bak-{}", file, stamp);
}

std::vector<std::string> SlotBackupsToRemove(std::string_view file, std::span<const std::string> names, u64 keep) {
    const std::string prefix = std::string(file) + ".bak-";
    std::vector<std::string> backups;
    for (const std::string& name : names) {
        // A name that ends right after ".bak-" has no stamp and is not counted as a backup.
        if (name.size() > prefix.size() && name.starts_with(prefix)) {
            backups.push_back(name);
        }
    }
    // Must come before the subtraction below, which is unsigned and would wrap with fewer backups
    // than `keep`. With 7 backups and `keep` 5 the two oldest are returned.
    if (backups.size() <= keep) {
        return {};
    }
    std::sort(backups.begin(), backups.end());
    backups.resize(backups.size() - keep);
    return backups;
}

std::optional<s32> CharacterSlotOfSavePath(std::string_view path) {
    if (path.size() != kSavePathSize || !path.starts_with(kSavePathHead) || path.back() < '0' || path.back() > '9') {
        return std::nullopt;
    }
    return path.back() - '0';
}

// The allowance is a quarter of the new count, at least 20. For `now` 1000 it is 250: 749 before
// means another character, 750 does not. A count that shrank never does, nor does one of 0 or less
// on either side.
bool IsOtherCharacter(s32 before, s32 now) {
    return before > 0 && now > 0 && s64{now} > s64{before} + std::max(now / 4, 20);
}

// Without a positive saved count the answer is false, even for a new character.
bool ForgetsSlotLists(std::optional<s32> saved, s32 now, bool new_character) {
    return saved && *saved > 0 && (new_character || IsOtherCharacter(*saved, now));
}

bool IsNewCharacterInSlot(std::span<const s32> lists, u64 count) {
    return !lists.empty() && count == 0;
}

std::optional<s32> SettledFlagCount(std::optional<s32> first, std::optional<s32> second) {
    if (!first || !second || *first <= 0 || *second <= 0) {
        return std::nullopt;
    }
    const s32 larger = std::max(*first, *second);
    const s32 smaller = std::min(*first, *second);
    // Counts of 1000 and 1020 settle at 1020, since the allowance is 20; 5000 and 5060 differ by
    // more than 50 and give none.
    if (larger - smaller > std::max(larger / 100, 20)) {
        return std::nullopt;
    }
    return larger;
}

} // namespace Core::Quillmoor
