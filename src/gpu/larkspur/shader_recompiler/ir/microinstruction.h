#pragma once

// One IR operation. Every argument that refers to another instruction is
// mirrored by a use record in that instruction, so that all users of a value
// can be found and rewritten in time proportional to their number.

#include <array>
#include <cstring>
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

/// An instruction's use records, newest first.
struct ReversedUses {
    const std::vector<Use>* uses;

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

    explicit Inst(Opcode op, u32 flags) noexcept;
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
    const RegTag& GetRegTag() const noexcept { return reg_tag; }
    void SetRegTag(const RegTag& tag) noexcept { reg_tag = tag; }
    u32 SccIndex() const noexcept { return scc_index; }
    void SetSccIndex(u32 index) noexcept { scc_index = index; }
    /// The live mark of dead code elimination: set while the pass runs, clear
    /// on every instruction outside it.
    bool IsMarkedLive() const noexcept { return live_mark != 0; }
    void SetMarkedLive(bool live) noexcept { live_mark = live ? 1 : 0; }

private:
    bool IsPhi() const noexcept { return op == Opcode::Phi; }
    void Use(Inst* used, u32 operand);
    void UndoUse(Inst* used, u32 operand);

    u32 scc_index = 0;
    Opcode op;
    u32 definition = 0;
    u32 live_mark = 0;  // in what was padding before flags
    u64 flags = 0;
    Block* parent = nullptr;
    RegTag reg_tag{};
    union {
        std::array<Value, 6> args;
        PhiArgs phi_args;
    };
    std::vector<IR::Use> uses;
};

using InstList = boost::intrusive::list<Inst, boost::intrusive::constant_time_size<true>>;

} // namespace Shader::IR
