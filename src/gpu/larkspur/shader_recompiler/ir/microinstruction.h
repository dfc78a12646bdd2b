#pragma once

// One IR operation. Every argument that refers to another instruction is
// mirrored by a use record in that instruction, so that all users of a value
// can be found and rewritten in time proportional to their number.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <ranges>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list.hpp>

#include "common/assert.h"
#include "common/types.h"
#include "shader_recompiler/ir/opcodes.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

class Block;
class Inst;

struct Use {
    Inst* user = nullptr;
    u32 operand = 0;

    friend bool operator==(const Use&, const Use&) = default;
};

/// Storage for the use records of values with more than one user, handed
/// out in arrays of 4, 8, 16... records and taken back all at once: the
/// records of one program lie next to each other, no array goes through the
/// heap, and an array left behind by growth serves the next one of its size.
class UseArena {
public:
    UseArena() = default;
    UseArena(const UseArena&) = delete;
    UseArena& operator=(const UseArena&) = delete;

    /// An array of capacity records (a power of two, at least 4).
    Use* Allocate(u32 capacity);
    /// Gives back an array of Allocate (of this arena), for a later array of
    /// its size.
    void Free(Use* records, u32 capacity);
    /// Takes back every array; one chunk as large as all chunks stays.
    void Release();

private:
    static constexpr size_t kChunkRecords = 4096;
    static constexpr size_t kNumSizes = 32;

    struct Chunk {
        std::unique_ptr<Use[]> records;
        size_t size = 0;
    };
    void AddChunk(size_t size);

    std::vector<Chunk> chunks;
    size_t used = 0;  // records handed out from the last chunk
    std::array<std::vector<Use*>, kNumSizes> free_arrays;
};

/// An instruction's use records, oldest first: the first in place, since
/// most values have one user, and from the second on an array from the
/// arena when there is one, else on the heap.
class UseList {
public:
    UseList() noexcept : one{} {}
    ~UseList() {
        if (capacity > 1 && !in_arena) {
            delete[] many;
        }
    }
    UseList(const UseList&) = delete;
    UseList& operator=(const UseList&) = delete;

    const Use* data() const noexcept { return capacity > 1 ? many : &one; }
    const Use* begin() const noexcept { return data(); }
    const Use* end() const noexcept { return data() + count; }
    auto rbegin() const noexcept { return std::reverse_iterator<const Use*>(end()); }
    auto rend() const noexcept { return std::reverse_iterator<const Use*>(begin()); }
    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    const Use& back() const noexcept { return data()[count - 1]; }

    /// Appends a record; a grown array comes from the arena that arena_of
    /// names (none for nullptr), asked only when the records need more room.
    template <typename ArenaOf>
    void push_back(const Use& use, ArenaOf&& arena_of) {
        if (count == capacity) {
            Grow(arena_of());
        }
        (capacity > 1 ? many : &one)[count++] = use;
    }
    /// Removes the record at position, keeping the order of the others.
    void erase(const Use* position) noexcept {
        Use* const records = capacity > 1 ? many : &one;
        Use* const at = records + (position - records);
        std::copy(at + 1, records + count, at);
        --count;
    }

private:
    void Grow(UseArena* arena) {
        const u32 grown = capacity > 1 ? capacity * 2 : 4;
        Use* const records = arena != nullptr ? arena->Allocate(grown) : new Use[grown];
        std::copy(begin(), end(), records);
        if (capacity > 1) {
            if (!in_arena) {
                delete[] many;
            } else if (arena != nullptr) {
                // Without an arena here, the array's own arena takes it back
                // when it is released.
                arena->Free(many, capacity);
            }
        }
        many = records;
        capacity = grown;
        in_arena = arena != nullptr;
    }

    // The counts first: a walk that asks whether a value is used reads them
    // beside the opcode (see Inst).
    u32 count = 0;
    u32 capacity : 31 = 1;
    // The array came from an arena, which takes it back; never mixed with the heap.
    u32 in_arena : 1 = 0;
    union {
        Use one;
        Use* many;
    };
};

/// An instruction's use records, newest first.
struct ReversedUses {
    const UseList* uses;

    auto begin() const noexcept { return uses->rbegin(); }
    auto end() const noexcept { return uses->rend(); }
    size_t size() const noexcept { return uses->size(); }
    bool empty() const noexcept { return uses->empty(); }
};

using InstListHook =
    boost::intrusive::list_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;

class Inst : public InstListHook {
public:
    using PhiArgs = boost::container::small_vector<std::pair<Block*, Value>, 2>;

    /// A phi's operands and the register it stands for, out of line: phis are
    /// few, and the other instructions stay small.
    struct PhiData {
        PhiArgs args;
        RegTag reg_tag{};
        u32 scc_index = 0;
    };

    explicit Inst(Opcode op, u32 flags) noexcept;
    /// A phi whose operands live in phi_data, which its owner (a pool)
    /// destroys: the phis of one program then lie next to each other in the
    /// order they were made, as the SSA passes visit them.
    Inst(Opcode op, u32 flags, PhiData* phi_data) noexcept;
    /// A copy with the same opcode, flags and arguments, which registers its
    /// own uses; it has no parent, no tag and no users. Phis cannot be copied.
    explicit Inst(const Inst& base);
    ~Inst();

    Inst& operator=(const Inst&) = delete;
    Inst(Inst&&) = delete;
    Inst& operator=(Inst&&) = delete;

    Opcode GetOpcode() const noexcept { return op; }
    /// The opcode's arity; for a phi its current operand count.
    size_t NumArgs() const;
    Value Arg(size_t index) const noexcept;
    /// The result type: a phi's recorded type, a virtual register's type, or
    /// the table's.
    IR::Type Type() const;

    template <typename FlagsType>
        requires(sizeof(FlagsType) <= sizeof(u64) && std::is_trivially_copyable_v<FlagsType>)
    FlagsType Flags() const noexcept {
        FlagsType ret{};
        std::memcpy(static_cast<void*>(&ret), &flags, sizeof(ret));
        return ret;
    }

    template <typename FlagsType>
        requires(sizeof(FlagsType) <= sizeof(u64) && std::is_trivially_copyable_v<FlagsType>)
    void SetFlags(FlagsType value) noexcept {
        flags = 0;
        std::memcpy(&flags, &value, sizeof(value));
    }

    Block* GetParent() const;
    void SetParent(Block* block) noexcept { parent = block; }
    Block* PhiBlock(size_t index) const;

    bool MayHaveSideEffects() const noexcept;
    bool AreAllArgsImmediates() const;
    bool HasUses() const noexcept { return !uses.empty(); }
    size_t UseCount() const noexcept { return uses.size(); }
    /// Use records, newest first.
    auto Uses() const noexcept { return ReversedUses{&uses}; }

    void SetArg(size_t index, Value value);
    void AddPhiOperand(Block* predecessor, const Value& value);
    void ClearArgs();
    /// Clears the arguments and makes this a Void instruction.
    void Invalidate();
    void ReplaceOpcode(Opcode opcode);
    /// Every user refers to value instead; then this instruction is invalidated.
    void ReplaceUsesWith(Value value);

    u32 Definition() const noexcept { return definition; }
    void SetDefinition(u32 value) noexcept { definition = value; }
    /// The register a phi stands for (none on other instructions).
    const RegTag& GetRegTag() const noexcept;
    void SetRegTag(const RegTag& tag);
    /// The phi's strongly connected component (phi simplification); 0 on
    /// other instructions.
    u32 SccIndex() const noexcept { return IsPhi() ? phi->scc_index : 0; }
    void SetSccIndex(u32 index);
    /// The live mark of dead code elimination: set while the pass runs, clear
    /// on every instruction outside it.
    bool IsMarkedLive() const noexcept { return live_mark != 0; }
    void SetMarkedLive(bool live) noexcept { live_mark = live ? 1 : 0; }

private:
    static constexpr size_t kMaxArgs = 6;
    // The payloads kept in the instruction; an opcode of more arguments keeps
    // all of its payloads in an array of kMaxArgs on the heap (a few image,
    // composite and atomic opcodes).
    static constexpr size_t kInlineArgs = 3;
    // A value's kind is one bit of IR::Type (or none), kept as its index plus
    // one: an argument is a byte of kind and eight bytes of payload.
    static constexpr u8 kOpaqueKind = 1;

    bool IsPhi() const noexcept { return op == Opcode::Phi; }
    void Use(Inst* used, u32 operand);
    void UndoUse(Inst* used, u32 operand);
    /// An argument slot as a value, and back; the bits are kept as they are.
    Value LoadArg(size_t index) const noexcept;
    void StoreArg(size_t index, const Value& value) noexcept;
    bool ArgIsInst(size_t index) const noexcept { return arg_kinds[index] == kOpaqueKind; }
    /// The payload slots in use: in place, or the heap array of a wide opcode.
    u64* ArgBits() noexcept { return wide_args != 0 ? wide_bits : arg_bits.data(); }
    const u64* ArgBits() const noexcept { return wide_args != 0 ? wide_bits : arg_bits.data(); }
    size_t NumArgSlots() const noexcept { return wide_args != 0 ? kMaxArgs : kInlineArgs; }
    /// Moves the payloads out of line before an opcode of more than
    /// kInlineArgs arguments; they stay there until the instruction goes.
    void WidenArgs();

    // The opcode first, in the cache line of the list links, and then what
    // the walks over whole programs read besides it (argument kinds, the live
    // mark, the use records): most of them touch the arguments' payload only
    // where the opcode asks for it.
    Opcode op;
    u32 definition = 0;
    std::array<u8, kMaxArgs> arg_kinds{};
    u8 live_mark = 0;
    // The payloads are in wide_bits; on a phi, its PhiData is not its own.
    u8 wide_args = 0;
    UseList uses;
    Block* parent = nullptr;
    u64 flags = 0;
    union {
        std::array<u64, kInlineArgs> arg_bits;
        u64* wide_bits;
        PhiData* phi;
    };
};
// Passes walk the instruction lists from one end to the other: the smaller
// an instruction, the fewer bytes a walk streams through the cache.
static_assert(sizeof(Inst) <= 96);

using InstList = boost::intrusive::list<Inst, boost::intrusive::constant_time_size<true>>;

/// Asks for the cache line of the pool slot `slots` instructions after inst
/// (before it when negative). A block's instructions lie mostly in pool
/// order, so a walk along a list that asks this of each instruction has the
/// instructions ahead on their way while it works on the current one; past a
/// program of more than the L2 cache's size the hardware's prefetchers alone
/// leave a wait on each link. The address is only a hint: the slot need not
/// exist.
inline void PrefetchPoolSlot(const Inst& inst, std::intptr_t slots) noexcept {
    const std::intptr_t offset = slots * static_cast<std::intptr_t>(sizeof(Inst));
    const std::uintptr_t address =
        reinterpret_cast<std::uintptr_t>(&inst) + static_cast<std::uintptr_t>(offset);
    __builtin_prefetch(reinterpret_cast<const void*>(address));
}

/// How far ahead the walks over whole programs prefetch (PrefetchPoolSlot):
/// 16 instructions, about 24 cache lines.
inline constexpr std::intptr_t kWalkPrefetchSlots = 16;

} // namespace Shader::IR
