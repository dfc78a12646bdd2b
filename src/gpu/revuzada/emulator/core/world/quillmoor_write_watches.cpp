// The write watch on one flag or enemy byte: its state, the flag tracer, the
// recorder the watch's handler calls, the per-frame log of the records, and
// the one-shot arming threads.

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/rules/flag_table.h"
#include "platform/write_watch.h"
#include "runtime/memory/memory_services.h"

namespace Core::Quillmoor::Coop {

// One watch exists at a time, and the flag tracer and the enemy HP tracer share this state, so
// whichever sets it later replaces the other's address, mask and number. The handler fills the
// records, and LogWatchedWrites reads them on another path.
WriteWatchState write_watch;
// ParkEnemyWatch points the watch at this byte, so that it stops covering game memory without
// being taken down.
unsigned char parked_watch_byte = 0;

namespace {
namespace write_watches {

// Holds the variable's text as it stood at install, with none when it was unset. ParkEnemyWatch
// tests only whether it is present.
std::optional<std::string> trace_enemy_hp;

/// The runtime's memory map answers for the console range; the process's
/// own mapping list for the rest (the game's stacks are host stacks).
bool GuestRegion(u64 address, Platform::ReadableRegion& region) {
    if (!Runtime::Memory::IsValidMapping(address, 1)) {
        return false;
    }
    u64 start = 0;
    u64 end = 0;
    u32 protection = 0;
    // A failed query still answers true, with a one-byte region marked unreadable, so the address
    // counts as unreadable and is not passed on to the other lookup.
    if (Runtime::Memory::QueryProtection(address, &start, &end, &protection, nullptr) != 0) {
        region = {address, address + 1, false};
        return true;
    }
    region = {start, end, (protection & 0x01) != 0};
    return true;
}

/// The byte under the watch, read only when the memory map says it can be.
s32 ReadWatchedByte(u64 address) {
    // An unreadable address gives 0, which the caller cannot tell from a byte that holds 0.
    if (address == 0 || Platform::ReadableBytesAt(address, 1) < 1) {
        return 0;
    }
    return *reinterpret_cast<const volatile u8*>(address);
}

u32 ReadWatchedDword(u64 address) {
    // Rounds down to the dword that contains the byte: 0x1003 and 0x1001 both read the four bytes
    // at 0x1000.
    const u64 aligned = address & ~u64{3};
    if (aligned == 0 || Platform::ReadableBytesAt(aligned, 4) < 4) {
        return 0;
    }
    return *reinterpret_cast<const volatile u32*>(aligned);
}

void LogFlagArmed(u64 address, u64 flag, bool armed) {
    LOG_INFO("Debug", "Quillmoor flag tracer: watching flag {} at {:#x} (armed={})", static_cast<s32>(flag), address,
             armed);
}

// Runs on the detached thread. A null log makes the arming quiet, including its failure.
void ArmOnThisThread(u64 address, void (*log)(u64, u64, bool), u64 tag) {
    const bool armed = Platform::WatchByteWrites(address, RecordWatchedWrite);
    if (log != nullptr) {
        log(address, tag, armed);
        if (!armed) {
            std::string reason = Platform::WriteWatchUnavailableReason();
            if (reason.empty()) {
                reason = "no thread could be armed";
            }
            LOG_INFO("Debug", "write watch unavailable: {}", reason);
        }
    }
    // Raised last, after any logging, so equal start and end counts mean that no arming thread is
    // still at work here.
    write_watch.armings_ended.fetch_add(1);
}

} // namespace write_watches
} // namespace

void InstallWriteWatches() {
    using namespace write_watches;
    traced_flag = TracedFlagSetting(std::getenv("LARKSPUR_QUILLMOOR_TRACE_FLAG"));
    const char* enemy = std::getenv("LARKSPUR_QUILLMOOR_TRACE_ENEMY_HP");
    trace_enemy_hp = enemy == nullptr ? std::nullopt : std::optional<std::string>(enemy);
    Platform::SetReadableRegionQuery(GuestRegion);
    party_trip_seams.park_enemy_watch = ParkEnemyWatch;
}

const std::optional<std::string>& TraceEnemyHpSwitch() {
    using namespace write_watches;
    return trace_enemy_hp;
}

// The thread is detached and may outlive the caller, so it gets plain values and a bare function
// pointer, never a reference to the caller's data.
void StartWriteWatchArming(u64 address, void (*log)(u64, u64, bool), u64 tag) {
    using namespace write_watches;
    // Counted before the thread exists; otherwise a quick thread could raise the end count above
    // the start count. A thread that fails to start takes its count back.
    write_watch.armings_started.fetch_add(1);
    try {
        std::thread(ArmOnThisThread, address, log, tag).detach();
    } catch (const std::system_error& error) {
        write_watch.armings_started.fetch_sub(1);
        LOG_WARNING("Debug", "Quillmoor write watch: the arming thread for {:#x} could not start ({})", address,
                    error.what());
    }
}

void WatchFlagWrites(s32 flag, const FlagStore& store) {
    using namespace write_watches;
    if (store.flags_per_block == 0) {
        return;
    }
    const std::optional<FlagBit> bit = FlagBitLocation(flag, store.flags_per_block);
    if (!bit) {
        return;
    }
    const FlagBlock* block = nullptr;
    for (const FlagBlock& candidate : store.blocks) {
        // The size test keeps the byte offset inside the block, so a block with the right id but
        // too few bytes is passed over.
        if (candidate.id == bit->group && candidate.bytes.size() > bit->byte) {
            block = &candidate;
            break;
        }
    }
    if (block == nullptr || block->address == 0) {
        return;
    }
    const u64 address = block->address + bit->byte;
    // Repeated calls for the same flag and byte cost nothing. If the block has moved, the address
    // differs and the watch is armed again.
    if (write_watch.watched_flag.load() == flag && write_watch.watched_flag_byte.load() == address) {
        return;
    }
    write_watch.watched_flag_byte.exchange(address);
    write_watch.watched_flag_mask.exchange(bit->mask);
    write_watch.watched_flag.exchange(flag);
    // The cast through u32 prevents sign extension: flag -1 travels as 0xFFFFFFFF, and
    // LogFlagArmed turns it back into -1.
    StartWriteWatchArming(address, LogFlagArmed, static_cast<u64>(static_cast<u32>(flag)));
}

// Called from the watch's handler, so it only fills a preallocated record and leaves formatting
// and logging to LogWatchedWrites.
void RecordWatchedWrite(u64 rip, u64 rsp) {
    using namespace write_watches;
    const u64 byte_address = write_watch.watched_flag_byte.load();
    const s32 value = ReadWatchedByte(byte_address);
    const s32 previous_value = write_watch.watched_last_value.exchange(value);
    const u64 previous_rip = write_watch.last_rip.exchange(rip);
    // A write is skipped only if both the value and the writing instruction match the last one, so
    // a loop storing the same value takes one slot.
    if (value == previous_value && rip == previous_rip) {
        return;
    }
    // Each handler call gets its own slot from the counter. The count keeps rising once the slots
    // are used up, which is why the logger caps it.
    const u64 index = write_watch.watched_write_count.fetch_add(1);
    if (index >= kMostWatchedWrites) {
        return;
    }
    WatchedWrite& record = write_watch.watched_writes[index];
    record.writer = rip;
    record.on = (static_cast<u8>(value) & write_watch.watched_flag_mask.load()) != 0;
    record.dword = ReadWatchedDword(byte_address);
    record.stack.fill(0);
    const u64 base = image_base;
    const u64 end = base + MemoryPatcher::g_eboot_image_size;
    // Reads at most 256 words and only whole readable ones: 100 readable bytes give 12 words.
    const u64 words = std::min<u64>(Platform::ReadableBytesAt(rsp, 2048) / 8, 256);
    std::size_t kept = 0;
    for (u64 i = 0; i < words && kept < record.stack.size(); ++i) {
        u64 word = 0;
        std::memcpy(&word, reinterpret_cast<const void*>(rsp + 8 * i), sizeof(word));
        // Keeps words that point inside the game's image. These are likely return addresses, but
        // other data with such a value is kept too.
        if (base != 0 && word > base && word < end) {
            record.stack[kept++] = word;
        }
    }
    // The release store pairs with the logger's acquire load, so a record seen as ready has all
    // its fields written.
    record.ready.store(true, std::memory_order_release);
}

void LogWatchedWrites() {
    const u64 base = image_base;
    const u64 count = std::min(write_watch.watched_write_count.load(), kMostWatchedWrites);
    while (write_watch.logged < count) {
        const WatchedWrite& record = write_watch.watched_writes[write_watch.logged];
        // Records are logged strictly in slot order, so an unfinished one holds back those after
        // it until a later call.
        if (!record.ready.load(std::memory_order_acquire)) {
            break; // its handler is still filling it
        }
        std::string stack;
        for (const u64 value : record.stack) {
            if (value != 0) {
                stack += fmt::format(" {:#x}", value - base);
            }
        }
        LOG_INFO("Debug", "Quillmoor flag tracer: write to flag {} ({}, dword {}) at {:#x}, stack{}",
                 write_watch.watched_flag.load(), record.on ? "on" : "off", record.dword,
                 record.writer >= base ? record.writer - base : record.writer, stack);
        ++write_watch.logged;
    }
    const u64 watched = write_watch.watched_flag_byte.load();
    const s64 now = SteadyNanoseconds();
    // Arms the current byte again once more than ten seconds have passed, with a null log to keep
    // the repeat quiet.
    if (watched != 0 && now - write_watch.last_arm > 10'000'000'000) {
        write_watch.last_arm = now;
        StartWriteWatchArming(watched, nullptr, 0);
    }
}

void WatchEnemyHp(u64 address, u32 id) {
    if (address == write_watch.watched_flag_byte.load()) {
        return;
    }
    // An address of all ones is not read and starts from 0. The value is stored before the address
    // changes, so the handler compares the first write with the new byte's own value.
    const s32 value = address == ~u64{0} ? 0 : ReadGame<u8>(address).value_or(0);
    write_watch.watched_last_value.exchange(value);
    write_watch.watched_flag_byte.exchange(address);
    // With the full mask a record reads "on" while the byte is nonzero and "off" at 0.
    write_watch.watched_flag_mask.exchange(0xFF);
    write_watch.watched_flag.exchange(static_cast<s32>(id));
    StartWriteWatchArming(
        address,
        [](u64 at, u64 handle, bool armed) {
            LOG_INFO("Debug", "Quillmoor enemy HP tracer: watching {:#x} HP at {:#x} (armed={})", handle, at, armed);
        },
        id);
}

void ParkEnemyWatch() {
    using namespace write_watches;
    if (!trace_enemy_hp.has_value()) {
        return;
    }
    const u64 parked = reinterpret_cast<u64>(&parked_watch_byte);
    const u64 watched = write_watch.watched_flag_byte.load();
    // Zero means nothing is watched and the parked address means the work is done, so repeated
    // calls start no further threads.
    if (watched == 0 || watched == parked) {
        return;
    }
    write_watch.watched_flag_byte.exchange(parked);
    StartWriteWatchArming(parked, nullptr, 0);
}

void ResetWriteWatch() {
    write_watch.watched_flag_byte = 0;
    write_watch.watched_flag_mask = 0;
    write_watch.watched_flag = 0;
    // No byte reads as -1, so the first write after a reset always differs from the last value and
    // is recorded.
    write_watch.watched_last_value = -1;
    write_watch.last_rip = 0;
    write_watch.watched_write_count = 0;
    for (WatchedWrite& record : write_watch.watched_writes) {
        // Without this, the logger could take a reused slot for finished while its handler is
        // still filling it.
        record.ready = false;
    }
    write_watch.logged = 0;
    write_watch.last_arm = 0;
}

} // namespace Core::Quillmoor::Coop
