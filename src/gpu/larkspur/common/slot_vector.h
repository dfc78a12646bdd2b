#pragma once

// A vector of objects addressed by 32-bit slot ids whose objects never move:
// one 1 GiB address-space reservation, committed 2 MiB at a time, an in-use
// bit per slot and a free list. The most recently freed slot is reused
// first; a new chunk hands out its lowest slot first.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/slot_vector_pages.h"
#include "common/types.h"

namespace Common {

struct SlotId {
    static constexpr u32 INVALID_INDEX = 0xFFFFFFFF;

    u32 index = INVALID_INDEX;

    constexpr auto operator<=>(const SlotId&) const noexcept = default;
    constexpr explicit operator bool() const noexcept { return index != INVALID_INDEX; }
};

template <typename T>
class SlotVector {
public:
    static constexpr std::size_t RESERVED_BYTES = std::size_t{1} << 30;
    static constexpr std::size_t CHUNK_BYTES = std::size_t{2} << 20;
    static_assert(sizeof(T) <= CHUNK_BYTES);

    SlotVector() = default;
    SlotVector(const SlotVector&) = delete;
    SlotVector& operator=(const SlotVector&) = delete;

    ~SlotVector() {
        if (storage == nullptr) {
            return;
        }
        for (u32 index = 0; index < capacity; ++index) {
            if (IsUsed(index)) {
                std::destroy_at(Pointer(index));
            }
        }
        SlotVectorReleasePages(storage, RESERVED_BYTES);
    }

    template <typename... Args>
    SlotId insert(Args&&... args) {
        if (free_list.empty()) {
            AddChunk();
        }
        const u32 index = free_list.back();
        free_list.pop_back();
        std::construct_at(Pointer(index), std::forward<Args>(args)...);
        SetUsed(index, true);
        return SlotId{index};
    }

    void erase(SlotId id) {
        ValidateIndex(id);
        std::destroy_at(Pointer(id.index));
        SetUsed(id.index, false);
        free_list.push_back(id.index);
    }

    T& operator[](SlotId id) {
        ValidateIndex(id);
        return *Pointer(id.index);
    }
    const T& operator[](SlotId id) const {
        ValidateIndex(id);
        return *Pointer(id.index);
    }

    bool Contains(SlotId id) const { return id.index < capacity && IsUsed(id.index); }

    /// Slots that hold an object.
    std::size_t size() const { return capacity - free_list.size(); }

    /// Commits the next chunk and hands its slots to the free list.
    void AddChunk() {
        if (storage == nullptr) {
            storage = SlotVectorReservePages(RESERVED_BYTES);
        }
        ASSERT_MSG(committed + CHUNK_BYTES <= RESERVED_BYTES, "SlotVector out of space");
        SlotVectorCommitPages(static_cast<u8*>(storage) + committed, CHUNK_BYTES);
        committed += CHUNK_BYTES;
        const u32 old_capacity = capacity;
        capacity = static_cast<u32>(committed / sizeof(T));
        used.resize((capacity + 63) / 64);
        free_list.reserve(free_list.size() + (capacity - old_capacity));
        for (u32 index = capacity; index-- > old_capacity;) {
            free_list.push_back(index);
        }
    }

private:
    T* Pointer(u32 index) const { return static_cast<T*>(storage) + index; }
    bool IsUsed(u32 index) const { return (used[index / 64] >> (index % 64)) & 1; }
    void SetUsed(u32 index, bool value) {
        const u64 bit = u64{1} << (index % 64);
        used[index / 64] = value ? used[index / 64] | bit : used[index / 64] & ~bit;
    }
    void ValidateIndex(SlotId id) const {
        ASSERT_MSG(Contains(id), "SlotVector: slot {} holds nothing", id.index);
    }

    void* storage = nullptr;
    std::size_t committed = 0;
    u32 capacity = 0;
    std::vector<u64> used;
    std::vector<u32> free_list;
};

} // namespace Common
