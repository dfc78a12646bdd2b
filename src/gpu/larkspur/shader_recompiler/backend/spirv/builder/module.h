#pragma once

// A SPIR-V module builder. Types and constants are made once and found again;
// capabilities and extensions are sets; extended-instruction imports are made
// on first use. Instructions are appended to the section that SPIR-V's logical
// layout puts them in, and Assemble() writes the sections in that order.
//
// The instruction methods (OpIAdd, OpLoad, OpTypeInt, OpFAbs ...) are generated
// from the SPIR-V grammar; the ones declared here by hand need more than a
// plain operand mapping.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spirv/unified1/spirv.hpp11>

#include "common/types.h"

namespace Spirv {

/// A result id. 0 is never a valid id and stands for "none".
struct Id {
    u32 value = 0;

    constexpr bool IsValid() const { return value != 0; }
    constexpr explicit operator bool() const { return value != 0; }
    friend constexpr bool operator==(Id a, Id b) = default;
};
static_assert(sizeof(Id) == 4);

/// A read-only run of elements given as a braced list, a span or a vector.
template <typename T>
class ListView {
public:
    constexpr ListView() = default;
    // A view of a braced list lives as long as the call it is passed to
    // (g++ warns of such views; clang has no such warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
    constexpr ListView(std::initializer_list<T> list) : data_(list.begin()), size_(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    constexpr ListView(std::span<const T> span) : data_(span.data()), size_(span.size()) {}
    ListView(const std::vector<T>& v) : data_(v.data()), size_(v.size()) {}

    constexpr const T* begin() const { return data_; }
    constexpr const T* end() const { return data_ + size_; }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }
    constexpr const T& operator[](std::size_t i) const { return data_[i]; }

private:
    const T* data_ = nullptr;
    std::size_t size_ = 0;
};

/// One operand word: an id or a literal.
struct Operand {
    u32 word;
    constexpr Operand(Id id) : word(id.value) {}
    static constexpr Operand Literal(u32 value) { return Operand(value, 0); }

private:
    constexpr Operand(u32 value, int) : word(value) {}
};

using IdList = ListView<Id>;
using LiteralList = ListView<u32>;
using OperandList = ListView<Operand>;

class Module {
public:
    enum class Section : u8 { Code, Declarations, Dedup };
    /// The sections' words; defined by the builder's sources only.
    struct Storage;

    /// version: the SPIR-V version word, 0x00010300 for 1.3.
    explicit Module(u32 version = 0x00010300);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    /// The module's words, sections in the order SPIR-V requires.
    std::vector<u32> Assemble() const;

    /// A fresh id, to be defined later.
    Id AllocateId();
    u32 Bound() const { return next_id_; }

    void AddCapability(spv::Capability capability);
    void AddExtension(std::string_view name);
    bool HasCapability(spv::Capability capability) const;
    bool HasExtension(std::string_view name) const;
    /// The OpExtInstImport of the set, made on first use. A NonSemantic set
    /// also declares SPV_KHR_non_semantic_info before SPIR-V 1.6.
    Id GetExtInstImport(std::string_view name);
    Id GetGLSLstd450() { return GetExtInstImport("GLSL.std.450"); }
    void SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory);

    void AddEntryPoint(spv::ExecutionModel model, Id function, std::string_view name,
                       IdList interface = {});
    void AddExecutionMode(Id entry_point, spv::ExecutionMode mode, LiteralList literals = {});
    void AddExecutionModeId(Id entry_point, spv::ExecutionMode mode, IdList ids);

    /// A debug string; the same text gives the same id.
    Id OpString(std::string_view text);
    /// The source language record. A text longer than one instruction holds
    /// continues in OpSourceContinued records.
    void OpSource(spv::SourceLanguage language, u32 version, Id file = {},
                  std::optional<std::string_view> source = std::nullopt);
    void OpSourceContinued(std::string_view continued_source);
    void OpSourceExtension(std::string_view extension);
    /// A processing step the module went through.
    void OpModuleProcessed(std::string_view process);

    /// Debug names; both return the target.
    Id Name(Id target, std::string_view name);
    Id MemberName(Id type, u32 member, std::string_view name);

    /// Decorations; an identical decoration of the same target is kept once.
    /// Decorating a structure, array or pointer type takes it out of
    /// de-duplication: a later request for the same type makes a new,
    /// undecorated one. Decorating one that several requests already share is a
    /// fatal error, since their users cannot be told apart; make such types
    /// with the Distinct forms below.
    Id Decorate(Id target, spv::Decoration decoration, LiteralList literals = {});
    Id MemberDecorate(Id type, u32 member, spv::Decoration decoration, LiteralList literals = {});
    Id DecorateString(Id target, spv::Decoration decoration, std::string_view text);
    Id DecorateId(Id target, spv::Decoration decoration, IdList ids);
    Id MemberDecorateString(Id type, u32 member, spv::Decoration decoration,
                            std::string_view text);

    /// Aggregates that are never shared with another request of the same shape,
    /// for layouts of their own (block members with offsets, arrays with a
    /// stride).
    Id DistinctTypeStruct(IdList member_types);
    Id DistinctTypeArray(Id element_type, Id length);
    Id DistinctTypeRuntimeArray(Id element_type);

    /// A pointer type declared ahead of its pointee, for structures that point
    /// at themselves. Define it with the OpTypePointer overload below.
    Id OpTypeForwardPointer(spv::StorageClass storage);
    /// Defines a forward-declared pointer type; later requests of the same
    /// pointer type find it.
    Id OpTypePointer(Id forward_pointer, spv::StorageClass storage, Id type);

    /// Scalar constants, made once. The type must be an integer or float type
    /// of this module: the value is written in as many words as the type's
    /// width needs. A value that the type cannot hold, or an integer value for
    /// a float type (and the reverse), is a fatal error.
    Id Constant(Id type, u32 value);
    Id Constant(Id type, s32 value);
    Id Constant(Id type, u64 value);
    Id Constant(Id type, s64 value);
    Id Constant(Id type, f32 value);
    Id Constant(Id type, f64 value);
    /// A specialization constant with its default (never shared).
    Id SpecConstant(Id type, u32 value);
    /// A constant computed from specialization constants (never shared).
    Id OpSpecConstantOp(Id result_type, spv::Op opcode, OperandList operands);

    Id AddGlobalVariable(Id pointer_type, spv::StorageClass storage, Id initializer = {});
    /// A function-local variable at the current position; call it in the first
    /// block of the function.
    Id AddLocalVariable(Id pointer_type, spv::StorageClass storage, Id initializer = {});

    /// A fresh label, not yet placed: blocks can be named before they are
    /// written. AddLabel places it.
    Id OpLabel();
    /// Places a label at the current position; a label is placed once.
    Id AddLabel(Id label);
    /// Makes a label and places it.
    Id AddLabel() { return AddLabel(OpLabel()); }

    /// OpPhi with its (value, parent) pairs.
    Id OpPhi(Id result_type, IdList value_parent_pairs);
    /// OpPhi whose values are filled in later by PatchDeferredPhi; each
    /// operand pair starts with the given parent label and a placeholder.
    Id DeferredOpPhi(Id result_type, IdList parents);
    /// Visits the deferred phis in creation order and their pairs in order,
    /// storing what the callback returns for (pair index, recorded parent).
    void PatchDeferredPhi(const std::function<std::pair<Id, Id>(std::size_t index, Id parent)>&
                              callback);

    void OpSwitch(Id selector, Id default_label, LiteralList literals, IdList labels);

    /// An instruction of an extended set.
    Id ExtInst(Id result_type, Id set, u32 instruction, IdList operands);

#include "shader_recompiler/backend/spirv/builder/instructions.inc"

private:
    friend class Builder;

    Id IntegerConstant(Id type, u64 bits, bool negative);
    Id FloatConstant(Id type, f64 value, bool from_f32);
    Id WriteConstant(Id type, u64 bits, u32 words);
    // Takes a decorated target out of de-duplication (see Decorate).
    void Undedup(Id target);

    u32 version_;
    u32 next_id_ = 1;
    std::unique_ptr<Storage> s_;
};

} // namespace Spirv
