#pragma once

// The gate in front of every read and write of game memory by the co-op layer.
// Game pointers are untrusted: before any access the whole byte range must lie
// in one mapped run with the wanted rights, and before an object is used as a
// game class its vtable must be the game's. The check asks the memory manager
// and never touches the bytes; a per-thread cache of eight windows, valid for
// one even map generation, answers almost every check without a lock.
//
// The guarded copies also run under the calling thread's fault recovery point:
// another game thread may unmap a range between the check and the copy, and
// then the copy gives up instead of crashing the process.

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "common/types.h"

namespace Core {

/// Bit set: 1 read, 2 write, 4 execute. A check passes when every asked bit is
/// in the range's protection.
enum class MemoryProt : u32 {
    None = 0,
    Read = 1,
    Write = 2,
    Execute = 4,
};

constexpr MemoryProt operator|(MemoryProt a, MemoryProt b) {
    return static_cast<MemoryProt>(static_cast<u32>(a) | static_cast<u32>(b));
}
/// Every bit of `wanted` is in `have`.
constexpr bool HasAllOf(MemoryProt have, MemoryProt wanted) {
    return (static_cast<u32>(wanted) & ~static_cast<u32>(have)) == 0;
}

} // namespace Core

namespace Core::Quillmoor {

/// No game pointer below this is followed.
inline constexpr u64 kPointerFloor = 0x10000;

/// Offsets of the four vtables that mark a game character.
inline constexpr std::array<u64, 4> CharacterVtables = {0x538E2D0, 0x538EBC0, 0x538F310, 0x538FA80};

/// One thread's eight cached answers of the memory manager.
struct MemoryWindows {
    struct Window {
        u64 generation = 0;
        u64 start = 0;
        u64 end = 0; ///< exclusive; 0 is an empty window
        MemoryProt protection = MemoryProt::None;
    };
    std::array<Window, 8> windows{};
    u64 next = 0;

    /// A window of this (even) generation covers the range with the rights.
    bool Covers(u64 generation, u64 address, u64 length, MemoryProt wanted) const;
    /// Overwrites the windows in turn.
    void Store(const Window& window);
};

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

/// Checks of this thread that missed its windows and asked the memory manager.
u64 MemoryChecksOnThisThread();

/// The length bytes from the address lie in one mapped run whose protection
/// holds every asked bit. Ranges of the console address space [1, 2^40) are
/// answered from the memory map and the game image; the host stacks of the
/// runtime's threads, where the game keeps its stack variables, count as
/// readable and writable.
bool HasMemoryAccess(u64 address, u64 length, MemoryProt wanted);

/// Copies length bytes of game memory, checked for reading and copied under
/// the thread's fault recovery point; false (the buffer unspecified) when
/// either refuses.
bool ReadGameBytes(u64 address, void* out, u64 length);
/// The same for a write into game memory.
bool WriteGameBytes(u64 address, const void* bytes, u64 length);

/// The address of the game routine at the offset into the image at base when
/// the image reaches it and it begins with the common frame prologue
/// (push rbp; mov rbp, rsp); 0 otherwise.
u64 RoutineWithFramePrologue(u64 base, u64 offset);

/// A value of game memory, none when unreadable (or the address wraps).
template <typename T>
std::optional<T> ReadGame(u64 address) {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    if (!ReadGameBytes(address, &value, sizeof(T))) {
        return std::nullopt;
    }
    return value;
}

/// Writes a value into game memory; false when not writable.
template <typename T>
bool WriteGame(u64 address, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return WriteGameBytes(address, &value, sizeof(T));
}

/// The value at base + offset, 0 when the sum wraps, its last byte would pass
/// 2^64 - 1 or it is not readable. A caller that must tell an unreadable field
/// from a stored 0 checks the range first.
template <typename T>
T ReadValue(u64 base, u64 offset) {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, unsigned int> || std::is_same_v<T, unsigned char>);
    const u64 address = base + offset;
    if (address < base || address > ~u64{0} - (sizeof(T) - 1)) {
        return 0;
    }
    return ReadGame<T>(address).value_or(T{0});
}

/// The pointer at the address when it is readable and not below the floor, else 0.
u64 ReadPointer(u64 address);

/// The object's vtable is the game's at one of these image offsets.
bool HasVtable(u64 object, std::span<const u64> offsets, std::string_view caller);
bool HasVtable(u64 object, u64 offset, std::string_view caller);
/// HasVtable against the four character vtables.
bool IsCharacter(u64 object, std::string_view caller);
/// The vtable slot at this byte offset holds the game function at this image offset.
bool HasVirtual(u64 object, u64 slot_offset, u64 function_offset, std::string_view caller);

/// Reports a refused game call once per (caller, vtable), for at most 32 pairs.
void LogRefusedCall(std::string_view caller, u64 object);

/// The presence reconcile's list of character copies it vouches for; until it
/// publishes one, every copy counts as vouched for.
extern std::mutex vouched_mutex;
extern bool vouched_known;
extern std::unordered_set<u64> vouched_characters;
bool CopyVouchedFor(u64 character);

} // namespace Core::Quillmoor::Coop
