#include "shader_recompiler/backend/spirv/builder/module.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/builder/builder_internal.h"

namespace Spirv {

namespace {

constexpr u32 kMagic = 0x07230203;
// Tools register generator numbers with Khronos; 0 means "unregistered".
constexpr u32 kGenerator = 0;

void Append(std::vector<u32>& out, const std::vector<u32>& words) {
    out.insert(out.end(), words.begin(), words.end());
}

} // namespace

std::vector<u32>& Builder::Target() {
    Module::Storage& s = *module_.s_;
    switch (section_) {
    case Module::Section::Code:
        return s.code;
    case Module::Section::Declarations:
    case Module::Section::Dedup:
        return s.declarations;
    }
    return s.code;
}

Id Builder::Finish() {
    ASSERT_MSG(words_.size() < 0x10000, "SPIR-V instruction of {} words", words_.size());
    Module::Storage& s = *module_.s_;
    Id result{};
    if (section_ == Module::Section::Dedup) {
        std::vector<u32>& key = s.key;
        key.assign(words_.begin(), words_.end());
        if (result_slot_ != SIZE_MAX) {
            key.erase(key.begin() + static_cast<std::ptrdiff_t>(result_slot_));
        }
        if (const auto it = s.dedup.find(std::span<const u32>(key)); it != s.dedup.end()) {
            return it->second;
        }
        result = module_.AllocateId();
        s.dedup.emplace(key, result);
    } else if (result_slot_ != SIZE_MAX) {
        result = module_.AllocateId();
    }
    if (result_slot_ != SIZE_MAX) {
        words_[result_slot_] = result.value;
    }
    words_[0] |= static_cast<u32>(words_.size()) << 16;
    Append(Target(), words_);
    return result;
}

Module::Module(u32 version) : version_(version), s_(std::make_unique<Storage>()) {}

Module::~Module() = default;

Id Module::AllocateId() {
    return Id{next_id_++};
}

std::vector<u32> Module::Assemble() const {
    std::vector<u32> out{kMagic, version_, kGenerator, next_id_, 0};
    for (const spv::Capability capability : s_->capabilities) {
        out.push_back((2u << 16) | static_cast<u32>(spv::Op::OpCapability));
        out.push_back(static_cast<u32>(capability));
    }
    // Extensions and imports are written through a throw-away builder so that
    // strings are encoded one way only.
    Module& self = const_cast<Module&>(*this);
    for (const std::string& name : s_->extensions) {
        std::vector<u32> words;
        std::swap(words, self.s_->code);
        Builder b(self, Section::Code, spv::Op::OpExtension);
        b.String(name);
        b.Finish();
        std::swap(words, self.s_->code);
        Append(out, words);
    }
    for (const auto& [name, id] : s_->ext_imports) {
        std::vector<u32> words;
        std::swap(words, self.s_->code);
        Builder b(self, Section::Code, spv::Op::OpExtInstImport);
        b.Word(id.value);
        b.String(name);
        b.Finish();
        std::swap(words, self.s_->code);
        Append(out, words);
    }
    out.push_back((3u << 16) | static_cast<u32>(spv::Op::OpMemoryModel));
    out.push_back(static_cast<u32>(s_->addressing));
    out.push_back(static_cast<u32>(s_->memory));
    Append(out, s_->entry_points);
    Append(out, s_->execution_modes);
    Append(out, s_->debug);
    Append(out, s_->annotations);
    Append(out, s_->declarations);
    Append(out, s_->code);
    return out;
}

void Module::AddCapability(spv::Capability capability) {
    if (!HasCapability(capability)) {
        s_->capabilities.push_back(capability);
    }
}

bool Module::HasCapability(spv::Capability capability) const {
    return std::find(s_->capabilities.begin(), s_->capabilities.end(), capability) !=
           s_->capabilities.end();
}

void Module::AddExtension(std::string_view name) {
    if (!HasExtension(name)) {
        s_->extensions.emplace_back(name);
    }
}

bool Module::HasExtension(std::string_view name) const {
    return std::find(s_->extensions.begin(), s_->extensions.end(), name) != s_->extensions.end();
}

Id Module::GetExtInstImport(std::string_view name) {
    for (const auto& [existing, id] : s_->ext_imports) {
        if (existing == name) {
            return id;
        }
    }
    const Id id = AllocateId();
    s_->ext_imports.emplace_back(std::string(name), id);
    return id;
}

void Module::SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory) {
    s_->addressing = addressing;
    s_->memory = memory;
}

namespace {

// Writes an instruction into a given word vector through a Code builder.
template <typename Fill>
void WriteInto(Module& module, std::vector<u32>& code, std::vector<u32>& target, spv::Op op,
               Fill&& fill) {
    std::vector<u32> saved;
    std::swap(saved, code);
    Builder b(module, Module::Section::Code, op);
    fill(b);
    b.Finish();
    std::swap(saved, code);
    Append(target, saved);
}

} // namespace

void Module::AddEntryPoint(spv::ExecutionModel model, Id function, std::string_view name,
                           IdList interface) {
    WriteInto(*this, s_->code, s_->entry_points, spv::Op::OpEntryPoint, [&](Builder& b) {
        b.Word(static_cast<u32>(model));
        b.Word(function.value);
        b.String(name);
        for (const Id id : interface) {
            b.Word(id.value);
        }
    });
}

void Module::AddExecutionMode(Id entry_point, spv::ExecutionMode mode, LiteralList literals) {
    WriteInto(*this, s_->code, s_->execution_modes, spv::Op::OpExecutionMode, [&](Builder& b) {
        b.Word(entry_point.value);
        b.Word(static_cast<u32>(mode));
        for (const u32 literal : literals) {
            b.Word(literal);
        }
    });
}

void Module::AddExecutionModeId(Id entry_point, spv::ExecutionMode mode, IdList ids) {
    WriteInto(*this, s_->code, s_->execution_modes, spv::Op::OpExecutionModeId, [&](Builder& b) {
        b.Word(entry_point.value);
        b.Word(static_cast<u32>(mode));
        for (const Id id : ids) {
            b.Word(id.value);
        }
    });
}

Id Module::Name(Id target, std::string_view name) {
    WriteInto(*this, s_->code, s_->debug, spv::Op::OpName, [&](Builder& b) {
        b.Word(target.value);
        b.String(name);
    });
    return target;
}

Id Module::MemberName(Id type, u32 member, std::string_view name) {
    WriteInto(*this, s_->code, s_->debug, spv::Op::OpMemberName, [&](Builder& b) {
        b.Word(type.value);
        b.Word(member);
        b.String(name);
    });
    return type;
}

namespace {

// Keeps one copy of each identical annotation.
void AddAnnotation(Module::Storage& s, std::vector<u32> words) {
    if (s.annotation_keys.insert(words).second) {
        Append(s.annotations, words);
    }
}

} // namespace

Id Module::Decorate(Id target, spv::Decoration decoration, LiteralList literals) {
    std::vector<u32> words{static_cast<u32>(3 + literals.size()) << 16 |
                               static_cast<u32>(spv::Op::OpDecorate),
                           target.value, static_cast<u32>(decoration)};
    words.insert(words.end(), literals.begin(), literals.end());
    AddAnnotation(*s_, std::move(words));
    return target;
}

Id Module::MemberDecorate(Id type, u32 member, spv::Decoration decoration, LiteralList literals) {
    std::vector<u32> words{static_cast<u32>(4 + literals.size()) << 16 |
                               static_cast<u32>(spv::Op::OpMemberDecorate),
                           type.value, member, static_cast<u32>(decoration)};
    words.insert(words.end(), literals.begin(), literals.end());
    AddAnnotation(*s_, std::move(words));
    return type;
}

Id Module::DecorateString(Id target, spv::Decoration decoration, std::string_view text) {
    std::vector<u32> words;
    WriteInto(*this, s_->code, words, spv::Op::OpDecorateString, [&](Builder& b) {
        b.Word(target.value);
        b.Word(static_cast<u32>(decoration));
        b.String(text);
    });
    AddAnnotation(*s_, std::move(words));
    return target;
}

Id Module::Constant(Id type, u32 value) {
    Builder b(*this, Section::Dedup, spv::Op::OpConstant);
    b.Word(type.value);
    b.Result();
    b.Word(value);
    return b.Finish();
}

Id Module::Constant(Id type, u64 value) {
    Builder b(*this, Section::Dedup, spv::Op::OpConstant);
    b.Word(type.value);
    b.Result();
    b.Word(static_cast<u32>(value));
    b.Word(static_cast<u32>(value >> 32));
    return b.Finish();
}

Id Module::Constant(Id type, f32 value) {
    return Constant(type, std::bit_cast<u32>(value));
}

Id Module::Constant(Id type, f64 value) {
    return Constant(type, std::bit_cast<u64>(value));
}

Id Module::SpecConstant(Id type, u32 value) {
    Builder b(*this, Section::Declarations, spv::Op::OpSpecConstant);
    b.Word(type.value);
    b.Result();
    b.Word(value);
    return b.Finish();
}

namespace {

Id AddVariable(Module& module, Module::Section section, Id pointer_type,
               spv::StorageClass storage, Id initializer) {
    Builder b(module, section, spv::Op::OpVariable);
    b.Word(pointer_type.value);
    b.Result();
    b.Word(static_cast<u32>(storage));
    if (initializer.IsValid()) {
        b.Word(initializer.value);
    }
    return b.Finish();
}

} // namespace

Id Module::AddGlobalVariable(Id pointer_type, spv::StorageClass storage, Id initializer) {
    return AddVariable(*this, Section::Declarations, pointer_type, storage, initializer);
}

Id Module::AddLocalVariable(Id pointer_type, spv::StorageClass storage, Id initializer) {
    return AddVariable(*this, Section::Code, pointer_type, storage, initializer);
}

Id Module::OpLabel() {
    return AddLabel(AllocateId());
}

Id Module::AddLabel(Id label) {
    s_->code.push_back((2u << 16) | static_cast<u32>(spv::Op::OpLabel));
    s_->code.push_back(label.value);
    return label;
}

Id Module::OpPhi(Id result_type, IdList value_parent_pairs) {
    ASSERT_MSG(value_parent_pairs.size() % 2 == 0, "OpPhi needs (value, parent) pairs");
    Builder b(*this, Section::Code, spv::Op::OpPhi);
    b.Word(result_type.value);
    b.Result();
    for (const Id id : value_parent_pairs) {
        b.Word(id.value);
    }
    return b.Finish();
}

Id Module::DeferredOpPhi(Id result_type, IdList parents) {
    Builder b(*this, Section::Code, spv::Op::OpPhi);
    b.Word(result_type.value);
    b.Result();
    for (const Id parent : parents) {
        b.Word(0);
        b.Word(parent.value);
    }
    // The pairs start three words into the instruction: opcode, type, result.
    const std::size_t start = s_->code.size() + 3;
    const Id result = b.Finish();
    s_->deferred_phis.push_back({start, parents.size()});
    return result;
}

void Module::PatchDeferredPhi(
    const std::function<std::pair<Id, Id>(std::size_t index, Id parent)>& callback) {
    for (const Storage::DeferredPhi& phi : s_->deferred_phis) {
        for (std::size_t i = 0; i < phi.pairs; ++i) {
            u32* pair = s_->code.data() + phi.first_pair + 2 * i;
            const auto [value, parent] = callback(i, Id{pair[1]});
            pair[0] = value.value;
            pair[1] = parent.value;
        }
    }
    s_->deferred_phis.clear();
}

void Module::OpSwitch(Id selector, Id default_label, LiteralList literals, IdList labels) {
    ASSERT_MSG(literals.size() == labels.size(), "OpSwitch needs one label per literal");
    Builder b(*this, Section::Code, spv::Op::OpSwitch);
    b.Word(selector.value);
    b.Word(default_label.value);
    for (std::size_t i = 0; i < literals.size(); ++i) {
        b.Word(literals[i]);
        b.Word(labels[i].value);
    }
    b.Finish();
}

Id Module::ExtInst(Id result_type, Id set, u32 instruction, IdList operands) {
    Builder b(*this, Section::Code, spv::Op::OpExtInst);
    b.Word(result_type.value);
    b.Result();
    b.Word(set.value);
    b.Word(instruction);
    for (const Id id : operands) {
        b.Word(id.value);
    }
    return b.Finish();
}

} // namespace Spirv
