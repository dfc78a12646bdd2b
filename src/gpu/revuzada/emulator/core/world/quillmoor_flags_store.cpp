/*
 * Reads the game's event flags through the game's own routine or as a whole copy of its flag tree,
 * and turns the difference between two copies into the changes a party acts on. Each shared cycle
 * swaps a new copy in as the baseline, then lights lamps, records a guest's changes and posts the
 * shareable ones. A guest's world changes and pickups wait in lists cached per save slot and
 * mirrored to files, until the player has been home for ten seconds and they are written back into
 * the game. The baseline, both lists, the file generations and the noted team writes each have
 * their own mutex. Comparing may run on a worker, while its results are acted on through the
 * worker's finished queue.
 */
#include "emulator/core/world/quillmoor_flags_store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <bit>
#include <fstream>
#include <iterator>
#include <unordered_set>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_worker.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/party/world_flags.h"
#include "model/rules/flag_table.h"
#include "model/rules/lamps.h"
#include "model/rules/slot_files.h"
#include "platform/error.h"
#include "platform/file_io.h"

namespace Core::Quillmoor::Coop {

namespace {

/// Image base + offset when the offset lies inside the image, else 0.
u64 ImageAddress(u64 offset) {
    const u64 base = MemoryPatcher::g_eboot_address;
    // The offset must be strictly below the image size: with a size of 0x1000, 0xFFF passes and
    // 0x1000 gives 0. Only the start of the place is checked, not how far it reaches.
    if (base == 0 || offset >= MemoryPatcher::g_eboot_image_size) {
        return 0;
    }
    return base + offset;
}

/// The flag manager when it is there and has the game's table, else 0.
u64 UsableFlagManager() {
    const u64 place = ImageAddress(kFlagManagerPlace);
    if (place == 0) {
        return 0;
    }
    const u64 manager = ReadPointer(place);
    // Not there yet (or unreadable): silently absent. A readable object of
    // another class is refused and logged by the table check.
    if (manager == 0 || !HasMemoryAccess(manager, 8, MemoryProt::Read)) {
        return 0;
    }
    return HasVtable(manager, kFlagManagerVtable, "EventFlagOn") ? manager : 0;
}

// Both the manager and the routine are resolved anew on every call, so a manager that appears
// later is picked up without any reset. None means the routine was not called, which differs from
// a run of flags that are all off.
std::optional<u32> CallFlagRead(s32 flag, u32 count) {
    const u64 manager = UsableFlagManager();
    const u64 routine = ImageAddress(kFlagReadRoutine);
    if (manager == 0 || routine == 0) {
        return std::nullopt;
    }
    return reinterpret_cast<FlagReadRoutine>(routine)(manager, flag, count);
}

/// A node of the flag tree, read whole: one guarded copy instead of one per field.
struct TreeNode {
    u64 at = 0;
    std::array<u8, 0x38> bytes{};

    template <typename T>
    T Field(std::size_t offset) const {
        // The copy goes through memcpy because the byte array promises no alignment for wider
        // types. The offset plus the size of T must stay within 0x38 bytes; the furthest read
        // here, a u64 at 0x30, ends exactly there.
        T value;
        std::memcpy(&value, bytes.data() + offset, sizeof(T));
        return value;
    }
};

} // namespace

std::mutex team_flag_writes_mutex;
TeamFlagWrites team_flag_writes;

bool EventFlagOn(s32 flag) {
    // With a count of 1, the first flag is both the highest and the lowest of the returned bits,
    // so bit 0 holds the answer.
    const auto bits = CallFlagRead(flag, 1);
    return bits.has_value() && (*bits & 1u) != 0;
}

std::optional<u32> EventFlagBits(s32 flag, u32 count) {
    if (count == 0 || count > 32) {
        return std::nullopt;
    }
    return CallFlagRead(flag, count);
}

bool SetEventFlag(s32 flag, bool on) {
    const u64 routine = ImageAddress(kFlagWriteRoutine);
    if (routine == 0) {
        return false;
    }
    // True only says that the routine was called. Code that must know whether the flag took the
    // value reads it back with EventFlagOn, as the two setters of guest lists do.
    reinterpret_cast<FlagWriteRoutine>(routine)(0, flag, on ? 1u : 0u);
    return true;
}

// The time is stored with the write because KeepWorldChanges later passes its own time to
// LeaveOut. Both must come from the same steady clock.
void NoteTeamFlagWrite(s32 flag, bool on) {
    std::lock_guard lock(team_flag_writes_mutex);
    team_flag_writes.Note(flag, on, SteadyMilliseconds());
}

// ---- The flag store -------------------------------------------------------

FlagStore ReadFlagStore() {
    FlagStore store;
    const u64 place = ImageAddress(kFlagManagerPlace);
    const u64 manager = place == 0 ? 0 : ReadPointer(place);
    if (manager == 0 || !HasMemoryAccess(manager, 64, MemoryProt::Read)) {
        return store;
    }
    const u32 flags_per_block = ReadValue<unsigned int>(manager, 0x1C);
    const u32 block_bytes = ReadValue<unsigned int>(manager, 0x20);
    const u64 array_base = ReadGame<u64>(manager + 0x28).value_or(0);
    const u64 head = ReadPointer(manager + 0x38);
    // The upper bound on the block size limits each allocation below, since the size comes
    // straight from game memory. Any failed check returns a store with zero flags per block, no
    // blocks and complete left false.
    if (flags_per_block == 0 || block_bytes == 0 || block_bytes > 65536 || head == 0 ||
        !HasMemoryAccess(head, 0x38, MemoryProt::Read)) {
        return store;
    }
    store.flags_per_block = flags_per_block;
    bool complete = true;
    std::size_t copied = 0;
    std::vector<TreeNode> stack;
    stack.reserve(kFlagTreeStackDepth);
    // The walk starts at the node the head points to at 0x08 and visits left child (0x00), node,
    // right child (0x10). That order yields ascending block ids, which ChangedFlagsBetween depends
    // on.
    u64 next = ReadGame<u64>(head + 0x08).value_or(0);
    while (true) {
        // Down the left side of the subtree.
        while (true) {
            TreeNode node{next};
            // A node that cannot be read ends only its own branch. Nodes already on the stack are
            // still visited, so an incomplete store can hold many good blocks.
            if (next < kPointerFloor || !ReadGameBytes(next, node.bytes.data(), node.bytes.size())) {
                complete = false;
                break;
            }
            if (node.Field<u8>(0x19) != 0) {
                break; // the sentinel: the branch ends
            }
            // The depth limit also stops a chain of left pointers that loops back on itself, which
            // would otherwise never reach a sentinel.
            if (stack.size() >= kFlagTreeStackDepth) {
                complete = false;
                break;
            }
            next = node.Field<u64>(0x00);
            stack.push_back(node);
        }
        if (stack.empty()) {
            break;
        }
        const TreeNode current = stack.back();
        stack.pop_back();
        // Both limits are tested before the next block is allocated. With blocks of 65536 bytes
        // the 4 MiB limit admits 64 of them and stops at the 65th; with blocks of 128 bytes the
        // limit of 20000 blocks is reached first.
        if (store.blocks.size() >= kMaxFlagBlocks || copied + block_bytes > kMaxFlagStoreBytes) {
            complete = false;
            break;
        }
        const u32 kind = current.Field<u32>(0x28);
        u64 address = 0;
        if (kind == 1) {
            // Kind 1 stores an index into one shared array, kind 2 a direct address. The index is
            // widened to 64 bits before the multiplication so that the product cannot wrap at 32
            // bits: index 3 with blocks of 128 bytes lies 384 bytes past the array base.
            address = array_base + u64{current.Field<u32>(0x30)} * block_bytes;
        } else if (kind == 2) {
            address = current.Field<u64>(0x30);
        }
        // A node of another kind adds no block and does not make the store incomplete; its right
        // subtree is still walked.
        if (kind == 1 || kind == 2) {
            FlagBlock block{current.Field<u32>(0x20), std::vector<u8>(block_bytes), address};
            if (address < kPointerFloor || !ReadGameBytes(address, block.bytes.data(), block_bytes)) {
                complete = false;
            } else {
                copied += block_bytes;
                store.blocks.push_back(std::move(block));
            }
        }
        next = current.Field<u64>(0x10);
    }
    store.complete = complete;
    return store;
}

FlagChanges ChangedFlagsBetween(std::span<const FlagBlock> before, std::span<const FlagBlock> after,
                                u32 flags_per_block) {
    // Both lists are walked once, side by side, so both must be sorted by id. With ids 1, 3, 5
    // before and 3, 4, 5 after, blocks 3 and 5 are compared. Block 4 has no earlier copy and is
    // skipped, so a newly appeared block reports no changes.
    FlagChanges changes;
    std::size_t old_index = 0;
    for (const FlagBlock& block : after) {
        while (old_index < before.size() && before[old_index].id < block.id) {
            ++old_index;
        }
        if (old_index == before.size()) {
            break;
        }
        if (before[old_index].id != block.id) {
            continue;
        }
        FlagChanges part = ChangedFlags(block.id, flags_per_block, before[old_index].bytes, block.bytes);
        changes.on.insert(changes.on.end(), part.on.begin(), part.on.end());
        changes.off.insert(changes.off.end(), part.off.begin(), part.off.end());
    }
    return changes;
}

std::optional<u32> CountSetFlags() {
    const FlagStore store = ReadFlagStore();
    // A partial copy would give too low a count, and an empty one would look like a world with no
    // flag set, so both give none.
    if (!store.complete || store.blocks.empty()) {
        return std::nullopt;
    }
    u32 count = 0;
    for (const FlagBlock& block : store.blocks) {
        for (const u8 byte : block.bytes) {
            count += static_cast<u32>(std::popcount(byte));
        }
    }
    return count;
}

// ---- The change watch -----------------------------------------------------

std::atomic<bool> flags_shared_now{false};
// Steady milliseconds of the last bulk change seen by ActOnFlagChanges; 0 until the first one.
std::atomic<s64> world_changed_ms{0};
std::map<s32, s64> guest_world_kept_ms;
std::optional<s32> traced_flag;

namespace {

// Guards the baseline pointer. The stores behind it are const, so a comparison can go on reading
// one after the lock is released.
std::mutex flags_compared_mutex;
std::shared_ptr<const FlagStore> flags_compared;
s64 last_cycle_ns = 0;
bool cycle_started = false;

std::string FlagListText(const std::vector<s32>& flags) {
    constexpr std::size_t kShown = 48;
    std::string text;
    for (std::size_t i = 0; i < flags.size() && i < kShown; ++i) {
        // At most 48 flags are written out and the rest are counted: a list of 50 ends in " (+2)".
        text += fmt::format(" {}", flags[i]);
    }
    if (flags.size() > kShown) {
        text += fmt::format(" (+{})", flags.size() - kShown);
    }
    return text;
}

void KeepWorldChanges(const FlagChanges& shared) {
    // The filter works on a copy because the caller still posts the unfiltered changes to the
    // party afterwards.
    FlagChanges kept = shared;
    const s64 now = SteadyMilliseconds();
    u64 removed = 0;
    {
        // This lock is released before guest_world_mutex is taken, so the two are never held
        // together here.
        std::lock_guard lock(team_flag_writes_mutex);
        removed = team_flag_writes.LeaveOut(kept, now);
    }
    if (removed != 0) {
        LOG_INFO("Debug",
                 "Quillmoor party: {} changes were the host's or the team's world set here; not kept for the "
                 "guest's own world",
                 removed);
    }
    if (kept.on.empty() && kept.off.empty()) {
        return;
    }
    std::lock_guard lock(guest_world_mutex);
    WorldChanges& world = GuestWorldChanges();
    const std::size_t before = world.size();
    RecordWorldChanges(world, kept);
    // SetGuestWorldChanges reads these times to decide whether a kept change yields to the team's
    // world, so flags turned off are stamped as well as those turned on.
    for (const s32 flag : kept.on) {
        guest_world_kept_ms[flag] = now;
    }
    for (const s32 flag : kept.off) {
        guest_world_kept_ms[flag] = now;
    }
    SaveGuestWorldChanges();
    LOG_INFO("Debug", "Quillmoor party: guest's world keeps {} changes ({} new)", world.size(),
             world.size() - before);
}

} // namespace

void ResetFlagWatch() {
    std::lock_guard lock(flags_compared_mutex);
    flags_compared.reset();
    // With this cleared, the next call of the watch runs without waiting for the interval. Its
    // first comparison finds no previous store and only sets the baseline.
    cycle_started = false;
    last_cycle_ns = 0;
}

std::optional<std::pair<FlagChanges, std::shared_ptr<const FlagStore>>> CompareFlagStore(FlagStore store) {
    auto current = std::make_shared<const FlagStore>(std::move(store));
    std::shared_ptr<const FlagStore> previous;
    {
        std::lock_guard lock(flags_compared_mutex);
        // The new store becomes the baseline even when none is returned below, so a change is
        // reported once and not again in the next cycle. The local pointer keeps the old store
        // alive for the comparison after the swap.
        previous = std::exchange(flags_compared, current);
    }
    // A different number of flags per block would map the same bit to another flag, so such a pair
    // only renews the baseline.
    if (!previous || previous->flags_per_block != current->flags_per_block) {
        return std::nullopt;
    }
    FlagChanges changes = ChangedFlagsBetween(previous->blocks, current->blocks, current->flags_per_block);
    if (changes.on.empty() && changes.off.empty()) {
        return std::nullopt;
    }
    return std::make_pair(std::move(changes), std::move(current));
}

void ActOnFlagChanges(const std::vector<s32>& on, const std::vector<s32>& off, const FlagStore& store) {
    if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
        LOG_INFO("Debug", "Quillmoor flags in session: set{} | cleared{}", FlagListText(on), FlagListText(off));
    }
    // Lamps and altar records are handled before the bulk test, so they are still acted on when a
    // load turns many flags at once. Keeping and posting come after it and are skipped then.
    std::vector<s32> lamps;
    for (const s32 flag : on) {
        if (const auto lamp = LampOfActiveFlag(flag)) {
            lamps.push_back(*lamp);
        }
    }
    ListLamps(lamps);
    const bool altar = std::any_of(on.begin(), on.end(), IsCurrentAltarFlag) ||
                       std::any_of(off.begin(), off.end(), IsCurrentAltarFlag);
    if (altar) {
        ShareRitualAltarRecord(on.size() + off.size());
    }
    // A flag chosen for tracing keeps the write watch to itself; lamp flags are watched only when
    // there is none.
    if (!IsPartyGuestRole() && !traced_flag.has_value()) {
        for (const s32 flag : on) {
            if (LampOfActiveFlag(flag).has_value()) {
                WatchFlagWrites(flag, store);
            }
        }
    }
    const u64 total = on.size() + off.size();
    if (IsBulkFlagChange(total)) {
        world_changed_ms.exchange(SteadyMilliseconds());
        LOG_INFO("Debug", "Quillmoor party: {} flags changed at once (a load), not kept or shared", total);
        return;
    }
    FlagChanges shared{on, off};
    // Relit lamps are taken out before both uses, so they reach neither the guest's kept list nor
    // the party.
    LeaveOutRelitLamps(shared);
    if (IsPartyGuestRole()) {
        KeepWorldChanges(shared);
    }
    PostWorldChanges(shared);
}

void LogFlagChangesInSession(bool shares) {
    // Stored on every call, ahead of the interval test, so that a result still queued from the
    // worker sees at once that sharing has ended.
    flags_shared_now.store(shares);
    if (!party_controller.has_value()) {
        return;
    }
    const s64 now = SteadyNanoseconds();
    // The interval is 3000 ms, or 3,000,000,000 ns. The separate started flag lets the first cycle
    // through whatever the clock reads.
    if (cycle_started && now - last_cycle_ns < kFlagWatchEveryMs * 1'000'000) {
        return;
    }
    cycle_started = true;
    last_cycle_ns = now;
    if (!shares) {
        // Without sharing the baseline is dropped, so flags changed while playing apart are not
        // taken for session changes later. The first shared cycle then only sets a new baseline.
        ForgetRelitLamps();
        std::lock_guard lock(flags_compared_mutex);
        flags_compared.reset();
        return;
    }
    FlagStore store = ReadFlagStore();
    // An empty store must not replace the baseline, or the changes across a brief gap in the flag
    // manager would be lost.
    if (store.blocks.empty()) {
        return;
    }
    if (traced_flag.has_value()) {
        WatchFlagWrites(*traced_flag, store);
    }
    if (OffMainOn(OffMainPart::Flags)) {
        auto shared = std::make_shared<FlagStore>(std::move(store));
        // A refused post (eight jobs waiting) loses this cycle; the baseline stays.
        CoopOffMain().Post([shared] {
            auto result = CompareFlagStore(std::move(*shared));
            if (!result) {
                return;
            }
            // The worker only compares; acting is handed back because it touches the game. Sharing
            // is tested again there, since it can end between the post and the moment the result
            // is handled.
            CoopOffMain().AddFinished([changes = std::move(result->first), compared = std::move(result->second)] {
                if (flags_shared_now.load()) {
                    ActOnFlagChanges(changes.on, changes.off, *compared);
                }
            });
        });
        return;
    }
    if (auto result = CompareFlagStore(std::move(store))) {
        ActOnFlagChanges(result->first.on, result->first.off, *result->second);
    }
}

// ---- Per-slot guest files -------------------------------------------------

std::mutex guest_world_mutex;
std::mutex guest_picked_mutex;

namespace {

// Each cached list is paired with the slot it was loaded for. An empty optional forces the first
// load whatever the slot number is.
std::optional<WorldChanges> guest_world;
s32 guest_world_slot = -1;
std::optional<std::vector<s32>> guest_picked;
s32 guest_picked_slot = -1;

// Held during the file replacement too, so that the generation test and the write are one step and
// no newer save can slip between them.
std::mutex guest_file_mutex;
std::map<std::string, u64> guest_file_generations;

std::string SlotPath(std::string_view kind) {
    return (Common::FS::GetUserPath(Common::FS::PathType::UserDir) / SlotFileName(kind, character_slot.load()))
        .string();
}

} // namespace

std::string ReadGuestFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A carriage return is dropped before a line feed or at the very end of the text, and kept
        // elsewhere. The text "a\r\n\rb\r" becomes "a\n\rb".
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n')) {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string GuestOwnerFile() {
    return (Common::FS::GetUserPath(Common::FS::PathType::UserDir) /
            fmt::format("quillmoor_party_owner_slot{}.txt", character_slot.load()))
        .string();
}
std::string GuestConfirmedFile() {
    return SlotPath("confirmed");
}
std::string GuestWorldFile() {
    return SlotPath("world");
}
std::string GuestProgressFile() {
    return SlotPath("progress");
}

WorldChanges& GuestWorldChanges() {
    const s32 slot = character_slot.load();
    // A slot change replaces the list in place with the other slot's file, so edits must be saved
    // before the slot changes and the reference must not be used after the lock is released.
    if (!guest_world || guest_world_slot != slot) {
        guest_world_slot = slot;
        guest_world = ParseWorldChanges(ReadGuestFile(GuestWorldFile()));
    }
    return *guest_world;
}

std::vector<s32>& GuestPickedFlags() {
    const s32 slot = character_slot.load();
    if (!guest_picked || guest_picked_slot != slot) {
        guest_picked_slot = slot;
        guest_picked = ParseFlagList(ReadGuestFile(GuestProgressFile()));
    }
    return *guest_picked;
}

u64 BeginGuestFileWrite(const std::string& path) {
    std::lock_guard lock(guest_file_mutex);
    // Numbers start at 1 for each path. If saves 1 and 2 are begun and 2 is written first, save 1
    // later finds 2 as the current number and leaves the file alone.
    return ++guest_file_generations[path];
}

bool FinishGuestFileWrite(const std::string& path, u64 generation, const std::string& text) {
    std::lock_guard lock(guest_file_mutex);
    if (guest_file_generations[path] != generation) {
        return false; // a later save of this path was begun: this text is stale
    }
    if (Platform::ReplaceFile(path, text.data(), text.size())) {
        return true;
    }
    // The old file stays; a full disk or a read-only folder is said once.
    const int error = errno;
    if (Platform::FirstFailedWrite(path)) {
        LOG_WARNING("Debug", "Quillmoor party: cannot write {} ({}); the old file is kept", path,
                    Platform::ErrorText(error));
    }
    return false;
}

void SaveGuestWorldChanges() {
    // Text, path and generation are fixed here under the caller's lock. The worker gets its own
    // copies, so it needs no access to the list and still writes to the right file if the slot
    // changes meanwhile.
    std::string text = FormatWorldChanges(GuestWorldChanges());
    std::string path = GuestWorldFile();
    const u64 generation = BeginGuestFileWrite(path);
    // The job captures copies, which leaves the text intact for the direct write below when the
    // post is refused.
    if (OffMainOn(OffMainPart::WorldFile) &&
        CoopOffMain().Post([path, generation, text] { FinishGuestFileWrite(path, generation, text); })) {
        return;
    }
    FinishGuestFileWrite(path, generation, text);
}

void SaveGuestProgress(std::span<const s32> flags) {
    const std::string path = GuestProgressFile();
    FinishGuestFileWrite(path, BeginGuestFileWrite(path), FormatFlagList(flags));
}

// ---- Guest progress -------------------------------------------------------

namespace {

struct ProgressWatch {
    bool ran = false;
    s64 last_ns = 0;
    s32 slot = -1;
    std::vector<s32> watched;
    // Flags already on at the session's first pass, plus those noticed since. A flag that goes off
    // and on again is therefore not counted as a second pickup.
    std::unordered_set<s32> seen_on;
    bool have_baseline = false;
    // When the player was first found in its own world; empty during a session or while there is
    // no local player.
    std::optional<s64> home_since_ns;
    bool set_at_home = false;
};
ProgressWatch progress_watch;
u32 world_flags_per_block = 0;

/// The item-lot table's map-pickup flags, in row order, each once.
std::vector<s32> WatchedPickupFlags() {
    std::vector<s32> flags;
    const u64 table = FindLoadedParam("ITEMLOT_PARAM_ST");
    if (table < kPointerFloor) {
        return flags;
    }
    const u32 rows = ReadGame<u16>(table + 0x0A).value_or(0);
    for (u32 row = 0; row < rows; ++row) {
        // Row entries are 24 bytes long and start at 0x40, with the data offset 8 bytes in: for
        // row 2 that is 64 + 48 + 8 = 120, or 0x78.
        const u64 data_offset = ReadGame<u64>(table + 0x40 + u64{row} * 24 + 8).value_or(0);
        // The second test catches an offset so large that the sum wraps past the end of the
        // address space.
        if (data_offset == 0 || table + data_offset < table) {
            continue;
        }
        const s32 flag = static_cast<s32>(ReadValue<unsigned int>(table + data_offset, 0x80));
        if (IsMapPickupFlag(flag) && std::find(flags.begin(), flags.end(), flag) == flags.end()) {
            flags.push_back(flag);
        }
    }
    return flags;
}

} // namespace

void ResetGuestProgressWatch() {
    progress_watch = ProgressWatch{};
    world_flags_per_block = 0;
}

u32 SetGuestPickedFlags() {
    std::lock_guard lock(guest_picked_mutex);
    u32 set = 0;
    // The list is not shortened, so these flags are set again on every return home. Flags already
    // on are skipped and left out of the count.
    for (const s32 flag : GuestPickedFlags()) {
        if (EventFlagOn(flag)) {
            continue;
        }
        SetEventFlag(flag, true);
        if (EventFlagOn(flag)) {
            ++set;
        }
    }
    return set;
}

u32 SetGuestWorldChanges(bool keep) {
    std::lock_guard lock(guest_world_mutex);
    WorldChanges& world = GuestWorldChanges();
    const std::vector<u32> team_blocks = TeamWorldBlocksForGuest();
    // The size is fetched only when there are team blocks to compare with, and then remembered. An
    // unusable manager gives 0, so the next call tries again.
    if (!team_blocks.empty() && world_flags_per_block == 0) {
        world_flags_per_block = ReadFlagStore().flags_per_block;
    }
    const s64 now = SteadyMilliseconds();
    u32 applied = 0;
    u32 yielded = 0;
    std::string note;
    for (auto it = world.begin(); it != world.end();) {
        const auto [flag, value] = *it;
        std::optional<s64> kept_at;
        if (const auto found = guest_world_kept_ms.find(flag); found != guest_world_kept_ms.end()) {
            kept_at = found->second;
        }
        if (!team_blocks.empty() &&
            KeptChangeYieldsToTeam(flag, kept_at, now, team_blocks, world_flags_per_block)) {
            ++yielded;
            // The length is tested before appending, so the note may end slightly above 299
            // characters; later flags are still counted.
            if (note.size() <= 299) {
                note += fmt::format(" {}{}", value ? "" : "-", flag);
            }
            // Without keep, a change that yields is dropped for good, just like one that was
            // applied. Erasing returns the next entry, which keeps the loop valid.
            it = keep ? std::next(it) : world.erase(it);
            continue;
        }
        SetEventFlag(flag, value);
        if (EventFlagOn(flag) == value) {
            ++applied;
            it = keep ? std::next(it) : world.erase(it);
        } else {
            // A flag that does not read back as wanted stays in the list whatever keep says, so
            // that a later call can try again.
            ++it;
        }
    }
    SaveGuestWorldChanges();
    if (yielded != 0) {
        LOG_INFO("Debug", "Quillmoor party: {} of the session's story steps left to the team's world (-off):{}",
                 yielded, note);
    }
    return applied;
}

void KeepGuestProgress(bool in_session) {
    ProgressWatch& w = progress_watch;
    if (!IsPartyGuestRole()) {
        return;
    }
    const s64 now = SteadyNanoseconds();
    if (w.ran && now - w.last_ns < 2'000'000'000) {
        return;
    }
    w.ran = true;
    w.last_ns = now;
    // Another slot is another character with its own lists, so its time at home starts from zero
    // and its flags are set separately.
    if (character_slot.load() != w.slot) {
        w.slot = character_slot.load();
        w.set_at_home = false;
        w.home_since_ns.reset();
    }
    if (w.watched.empty()) {
        // The list is built once the table is loaded; until then each pass ends here and tries
        // again two seconds later.
        w.watched = WatchedPickupFlags();
        if (w.watched.empty()) {
            return;
        }
        LOG_INFO("Debug", "Quillmoor party: watching {} pickup flags for the guest's own save", w.watched.size());
    }
    if (in_session) {
        w.home_since_ns.reset();
        w.set_at_home = false;
        // The first pass of a session only notes what is on already. Those flags were not picked
        // up during this session and must not enter the guest's list.
        if (!w.have_baseline) {
            w.seen_on.clear();
            for (const s32 flag : w.watched) {
                if (EventFlagOn(flag)) {
                    w.seen_on.insert(flag);
                }
            }
            w.have_baseline = true;
            return;
        }
        std::lock_guard lock(guest_picked_mutex);
        std::vector<s32>& picked = GuestPickedFlags();
        bool appended = false;
        for (const s32 flag : w.watched) {
            if (w.seen_on.contains(flag) || !EventFlagOn(flag)) {
                continue;
            }
            w.seen_on.insert(flag);
            // A flag kept from an earlier session is already in the list and is not added twice.
            if (std::find(picked.begin(), picked.end(), flag) == picked.end()) {
                picked.push_back(flag);
                appended = true;
                LOG_INFO("Debug", "Quillmoor party: guest picked up item flag {}", flag);
            }
        }
        if (appended) {
            SaveGuestProgress(picked);
        }
        return;
    }
    // Leaving the session ends its baseline, so the next one starts by noting the flags of that
    // world afresh.
    w.have_baseline = false;
    if (w.set_at_home) {
        return;
    }
    if (GetLocalPlayer() < kPointerFloor) {
        // Losing the player, as during a load, restarts the wait: the ten seconds must pass
        // without a break.
        w.home_since_ns.reset();
        return;
    }
    if (!w.home_since_ns) {
        w.home_since_ns = now;
    }
    if (now - *w.home_since_ns < 10'000'000'000) {
        return;
    }
    // Set before the writes, so they run once per return home; joining a session or changing the
    // slot arms them again.
    w.set_at_home = true;
    const u32 picked = SetGuestPickedFlags();
    LOG_INFO("Debug", "Quillmoor party: set {} of the guest's pickup flags in its own world", picked);
    const u32 changes = SetGuestWorldChanges(false);
    LOG_INFO("Debug", "Quillmoor party: set {} of the session's world changes in the guest's own world", changes);
}

// ---- Posting this player's changes -------------------------------------------

std::vector<std::pair<s32, bool>> flags_to_post;

namespace {

std::mutex lone_shares_mutex;
LoneGuestShares lone_shares; // lone_shares_mutex

std::string LoneGuestStepsText(std::span<const FlagUpdate> extra) {
    std::string text;
    for (const auto& [flag, on] : extra) {
        text += fmt::format(" {}{}", on ? "" : "-", flag);
    }
    return text;
}

} // namespace

void PostWorldChanges(const FlagChanges& changes) {
    std::vector<FlagUpdate> shares = FlagsToShare(changes);
    if (IsPartyGuestRole()) {
        const Place place = CurrentPlace();
        // Outside play there is no current map to attribute the steps to, so 0 is passed.
        const u32 map = place.state == PlaceState::Playing ? place.map : 0;
        const s64 since_load = SteadyMilliseconds() - world_loaded_ms.load();
        std::vector<FlagUpdate> extra;
        {
            const std::lock_guard lock(lone_shares_mutex);
            // Called for every change set of a guest, even when the result is dropped below, so
            // the tracker sees the changes made while the guest was not alone too.
            extra = lone_shares.Take(changes, map, since_load);
        }
        if (!extra.empty() && (CurrentEnemyRole() == EnemyRole::Owner || HostAwayFromThisMap())) {
            LOG_INFO("Debug", "Quillmoor party: this lone guest's map steps go to the team (-off):{}",
                     LoneGuestStepsText(extra));
            shares.insert(shares.end(), extra.begin(), extra.end());
        }
    }
    if (shares.empty()) {
        return;
    }
    // Each batch goes one way only: what the log takes is done, and the rest is queued for the
    // flag board under that board's mutex.
    if (!TakeFlagsForTheLog(shares)) {
        const std::lock_guard lock(flag_board_mutex);
        flags_to_post.insert(flags_to_post.end(), shares.begin(), shares.end());
    }
}

} // namespace Core::Quillmoor::Coop
