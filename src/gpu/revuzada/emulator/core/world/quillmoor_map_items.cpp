// A guest's pickups before the game creates a map's items: the team's world,
// the altars and the lamp requests on every creation; the host's map state
// once per party trip; and at most every 5 s the slot pass, which notices
// another character in the save slot (its old lists are copied aside and it
// starts clean), sets the guest's own pickups and the session's world changes
// and refreshes the confirmed file.

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "emulator/core/world/quillmoor_world_changes.h"
#include "model/rules/flag_fixes.h"
#include "model/rules/flag_texts.h"
#include "model/rules/slot_files.h"
#include "model/rules/text_fields.h"
#include "platform/file_io.h"

namespace Core::Quillmoor::Coop {

MapItemSeams map_item_seams;

namespace {

constexpr s64 kSlotPassEveryNs = 5'000'000'000;
constexpr std::size_t kConfirmedMost = 16;

std::optional<u64> trip_load;
std::optional<s64> slot_pass_ns;
/// The slot whose lists were forgotten in memory while their files could not
/// be copied aside; the copy is tried again on the next pass.
std::optional<s32> backup_owed_slot;

std::filesystem::path SlotFolder() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir);
}

std::string BackupStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, local.tm_sec);
}

/// The owner file's number: 0 when the file is missing, cut to nothing or its
/// first line is no count.
s32 ReadOwnerCount() {
    const std::string text = ReadGuestFile(GuestOwnerFile());
    const std::vector<std::string_view> lines = TextLines(text);
    const std::optional<s32> count = lines.empty() ? std::nullopt : ParseTraceNumber<s32>(lines.front());
    return count && *count > 0 ? *count : 0;
}

bool WriteSlotText(const std::string& path, const std::string& text) {
    return FinishGuestFileWrite(path, BeginGuestFileWrite(path), text);
}

/// Copies the slot's character files aside and keeps the newest five copies of
/// each; false when a file that exists could not be copied.
bool BackUpSlotLists(s32 slot) {
    const std::filesystem::path folder = SlotFolder();
    const std::string stamp = BackupStamp();
    bool whole = true;
    for (const std::string_view kind : CharacterSlotFiles) {
        const std::string name = SlotFileName(kind, slot);
        const std::filesystem::path file = folder / name;
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) {
            continue;
        }
        std::filesystem::copy_file(file, folder / SlotBackupName(name, stamp),
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            LOG_WARNING("Debug", "Quillmoor party: could not copy {} aside: {}", name, error.message());
            whole = false;
            continue;
        }
        std::vector<std::string> names;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        for (const std::string& old : SlotBackupsToRemove(name, names, kSlotBackupsKept)) {
            std::filesystem::remove(folder / old, error);
        }
    }
    return whole;
}

/// The forgotten lists' files: emptied or removed once their copies are aside.
void ClearSlotListFiles(s32 slot) {
    {
        const std::lock_guard lock(guest_picked_mutex);
        SaveGuestProgress(GuestPickedFlags());
    }
    {
        const std::lock_guard lock(guest_world_mutex);
        SaveGuestWorldChanges();
    }
    std::error_code error;
    std::filesystem::remove(GuestConfirmedFile(), error);
    std::filesystem::remove(SlotFolder() / SlotFileName("resume", slot), error);
    std::filesystem::remove(SlotFolder() / fmt::format("quillmoor_party_starter_weapons_slot{}.txt", slot), error);
}

void ForgetSlotIfNewCharacter() {
    const s32 slot = character_slot.load();
    if (backup_owed_slot) {
        if (*backup_owed_slot != slot) {
            backup_owed_slot.reset(); // another slot now: that one's files were never cleared
        } else if (!BackUpSlotLists(slot)) {
            return; // still owed: the files stay, the lists stay empty in memory
        } else {
            backup_owed_slot.reset();
            ClearSlotListFiles(slot);
            LOG_INFO("Debug", "Quillmoor party: the kept lists of save slot {} are copied aside now and start clean",
                     slot);
        }
    }
    const auto read = [] {
        const std::optional<u32> n = CountSetFlags();
        return n && *n <= 0x7FFFFFFFu ? std::optional<s32>(static_cast<s32>(*n)) : std::nullopt;
    };
    const std::optional<s32> first = read();
    const std::optional<s32> settled = SettledFlagCount(first, read());
    if (!settled) {
        LOG_INFO("Debug", "Quillmoor party: the flag store of save slot {} did not read whole; its kept lists stay",
                 slot);
        return;
    }
    const s32 count = *settled;
    const std::vector<s32> confirmed = ParseFlagList(ReadGuestFile(GuestConfirmedFile()));
    const u64 on = static_cast<u64>(std::count_if(confirmed.begin(), confirmed.end(), EventFlagOn));
    const s32 owner = ReadOwnerCount();
    const s32 kept = IsOtherCharacter(count, owner) || count >= owner ? count : owner;
    WriteSlotText(GuestOwnerFile(), fmt::format("{}\n", kept));
    const bool new_character = IsNewCharacterInSlot(confirmed, on);
    if (!ForgetsSlotLists(count, owner, new_character)) {
        return;
    }
    TraceLife("slot-lists-forgotten", {{"slot", fmt::format("{}", slot)}});
    const bool copied = BackUpSlotLists(slot);
    {
        const std::lock_guard lock(guest_picked_mutex);
        GuestPickedFlags().clear();
    }
    {
        const std::lock_guard lock(guest_world_mutex);
        GuestWorldChanges().clear();
    }
    if (map_item_seams.refuse_server_resume_point != nullptr) {
        map_item_seams.refuse_server_resume_point();
    }
    if (!copied) {
        // The files stay until their copies are aside: the old character's
        // lists are not lost, and this character starts clean in memory.
        backup_owed_slot = slot;
        LOG_WARNING("Debug",
                    "Quillmoor party: new character in save slot {} ({} event flags set, {} kept); its kept lists "
                    "start clean, and their files stay until they can be copied aside",
                    slot, count, owner);
        return;
    }
    ClearSlotListFiles(slot);
    LOG_INFO("Debug",
             "Quillmoor party: new character in save slot {} ({} event flags set, {} kept); its kept lists and resume "
             "point start clean (old ones copied aside as .bak files)",
             slot, count, owner);
}

void ApplyTeamWorld(bool after_trip) {
    if (party_trip_seams.apply_team_world_on_load != nullptr) {
        party_trip_seams.apply_team_world_on_load(after_trip);
    }
}

void ApplyTeamTimeOfDay() {
    if (party_trip_seams.follow_team_time_of_day != nullptr) {
        party_trip_seams.follow_team_time_of_day();
    }
}

} // namespace

void ResetMapItemsPass() {
    trip_load.reset();
    slot_pass_ns.reset();
    backup_owed_slot.reset();
}

void SetGuestPickupsBeforeMapItems() {
    ApplyTeamWorld(false);
    RepairRitualAltars();
    ClearLightRequestsThatLitNothing();
    const s64 now = SteadyNanoseconds();
    if (!IsPartyGuestRole()) {
        return;
    }
    if (PartyTripActive()) {
        const u64 trips = party_trips_started.load();
        if (!trip_load || *trip_load != trips) {
            trip_load = trips;
            ApplyTeamWorld(true);
            const u64 host_flags = ApplyHostMapState();
            LOG_INFO("Debug", "Quillmoor party: took {} flags of the host's state for map {:#x}", host_flags,
                     GetCurrentPackedMap());
            const u32 changes = SetGuestWorldChanges(true);
            LOG_INFO("Debug",
                     "Quillmoor party: set {} of the session's world changes as a trip loads the guest's own world",
                     changes);
            ApplyTeamTimeOfDay();
            ClearLightRequestsThatLitNothing();
        }
    }
    if (slot_pass_ns && now - *slot_pass_ns < kSlotPassEveryNs) {
        return;
    }
    slot_pass_ns = now;
    const bool session = InPartySession();
    if (!session) {
        ForgetSlotIfNewCharacter();
    }
    const u32 picked = SetGuestPickedFlags();
    if (picked > 0) {
        LOG_INFO("Debug", "Quillmoor party: set {} of the guest's pickup flags before its map items were created",
                 picked);
    }
    if (!session && !backup_owed_slot) {
        std::vector<s32> confirmed;
        {
            const std::lock_guard lock(guest_picked_mutex);
            for (const s32 flag : GuestPickedFlags()) {
                if (confirmed.size() == kConfirmedMost) {
                    break;
                }
                if (EventFlagOn(flag)) {
                    confirmed.push_back(flag);
                }
            }
        }
        if (!confirmed.empty()) {
            WriteSlotText(GuestConfirmedFile(), FormatFlagList(confirmed));
        }
    }
    // While the slot's files wait for their copies, nothing of this character is saved over them.
    if (!backup_owed_slot && SetsGuestWorldChangesOnLoad(session, PartyTripActive())) {
        const u32 changes = SetGuestWorldChanges(false);
        if (changes > 0) {
            LOG_INFO("Debug", "Quillmoor party: set {} of the session's world changes as the guest's own world loads",
                     changes);
        }
    }
    ApplyTeamTimeOfDay();
}

} // namespace Core::Quillmoor::Coop
