/*
 * Builds a SPIR-V module as several separate word streams and joins them in the order the binary
 * format demands. An instruction is gathered in one shared scratch buffer by a Builder and copied
 * to the code or declarations stream when finished; types and constants are first looked up by
 * their words so that equal requests share an id. The other streams are filled by briefly swapping
 * the code vector out and catching what the Builder appends. Ids come from one counter, which also
 * gives the bound in the header. Decorating a shared aggregate or pointer takes it out of the
 * look-up table, and deferred phis must be patched before the module is assembled.
 */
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

// The two vectors must be different objects, because inserting a vector's own range into itself is
// undefined.
void Append(std::vector<u32>& out, const std::vector<u32>& words) {
    out.insert(out.end(), words.begin(), words.end());
}

} // namespace

// Dedup instructions share the declarations stream, so types, constants and global variables stay
// in creation order and an operand's declaration precedes its use.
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

// Fills in what was unknown while the words were gathered: the result id and the length in word 0.
// A Dedup hit returns early and appends nothing. The scratch buffer is shared, so a builder must
// be finished before the next one is constructed. Without a reserved result slot, a Code or
// Declarations instruction returns a default Id.
Id Builder::Finish() {
    // The length shares word 0 with the opcode and has 16 bits, so 65535 words is the limit.
    ASSERT_MSG(words_.size() < 0x10000, "SPIR-V instruction of {} words", words_.size());
    Module::Storage& s = *module_.s_;
    Id result{};
    if (section_ == Module::Section::Dedup) {
        std::vector<u32>& key = s.key;
        // The key is taken while word 0 is still the bare opcode, and without the result slot. A
        // constant 7 of type id 5 is gathered as {43, 5, 0, 7} and looked up as {43, 5, 7}.
        key.assign(words_.begin(), words_.end());
        if (result_slot_ != SIZE_MAX) {
            key.erase(key.begin() + static_cast<std::ptrdiff_t>(result_slot_));
        }
        if (const auto it = s.dedup.find(std::span<const u32>(key)); it != s.dedup.end()) {
            // Undedup reads this count to refuse decorating an id that several requests hold.
            ++it->second.requests;
            return it->second.id;
        }
        result = module_.AllocateId();
        s.dedup.emplace(key, Module::Storage::Shared{result, 1});
        s.dedup_key_of.emplace(result.value, key);
        const auto op = static_cast<spv::Op>(words_[0] & 0xFFFF);
        // Remembered so that IntegerConstant and FloatConstant can check and encode values for the
        // type. Word 1 is the result, so the width is word 2; the signedness in word 3 is read for
        // integers only, as a float type need not have that word.
        if (op == spv::Op::OpTypeInt || op == spv::Op::OpTypeFloat) {
            const bool is_signed = op == spv::Op::OpTypeInt && words_[3] != 0;
            s.scalars.emplace(result.value, Module::Storage::Scalar{op, words_[2], is_signed});
        }
    } else if (result_slot_ != SIZE_MAX) {
        result = module_.AllocateId();
    }
    if (result_slot_ != SIZE_MAX) {
        words_[result_slot_] = result.value;
    }
    // Length in the high half, opcode in the low half: a four-word OpConstant (43) starts with
    // 0x0004002B.
    words_[0] |= static_cast<u32>(words_.size()) << 16;
    Append(Target(), words_);
    return result;
}

// Used where the id was handed out before the definition, as with forward pointers. Dedup is
// refused because this path does no look-up; the caller registers the key itself.
void Builder::FinishAs(Id result) {
    ASSERT(result_slot_ != SIZE_MAX && section_ != Module::Section::Dedup);
    words_[result_slot_] = result.value;
    words_[0] |= static_cast<u32>(words_.size()) << 16;
    Append(Target(), words_);
}

Module::Module(u32 version) : version_(version), s_(std::make_unique<Storage>()) {}

// Defaulted here, where Storage is a complete type, since deleting it needs the full definition.
Module::~Module() = default;

// Ids rise by one and are not reused, so next_id_ lies above those handed out. Assemble writes it
// as the id bound and AddLabel checks labels against it.
Id Module::AllocateId() {
    return Id{next_id_++};
}

// Deferred phis are copied as they stand, so PatchDeferredPhi has to run first. Though const, this
// borrows the module's code vector and scratch buffer and puts the code back, so nothing else may
// use the module meanwhile.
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
        // Parks the real code in words, leaving an empty vector for the builder. The second swap
        // restores the code and leaves just the new instruction in words.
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
        // Written as a plain word instead of a reserved result, because GetExtInstImport already
        // gave this id to callers.
        b.Word(id.value);
        b.String(name);
        b.Finish();
        std::swap(words, self.s_->code);
        Append(out, words);
    }
    out.push_back((3u << 16) | static_cast<u32>(spv::Op::OpMemoryModel));
    out.push_back(static_cast<u32>(s_->addressing));
    out.push_back(static_cast<u32>(s_->memory));
    // The order from here on is fixed by SPIR-V's module layout; the debug instructions have three
    // streams because strings and sources, names, and processing notes must follow one another in
    // that order.
    Append(out, s_->entry_points);
    Append(out, s_->execution_modes);
    Append(out, s_->debug_sources);
    Append(out, s_->debug_names);
    Append(out, s_->debug_processed);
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

// Imports are matched by name, so callers can ask each time they need the set and get the same id.
Id Module::GetExtInstImport(std::string_view name) {
    for (const auto& [existing, id] : s_->ext_imports) {
        if (existing == name) {
            return id;
        }
    }
    // Non-semantic sets are part of core SPIR-V from 1.6; a 1.5 module (0x00010500) must declare
    // the extension.
    if (name.starts_with("NonSemantic.") && version_ < 0x00010600) {
        AddExtension("SPV_KHR_non_semantic_info");
    }
    const Id id = AllocateId();
    s_->ext_imports.emplace_back(std::string(name), id);
    return id;
}

// The last call wins, as Assemble writes a single OpMemoryModel from these fields. Without a call
// it is Logical with GLSL450.
void Module::SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory) {
    s_->addressing = addressing;
    s_->memory = memory;
}

namespace {

// Writes an instruction into a given word vector through a Code builder.
template <typename Fill>
Id WriteInto(Module& module, std::vector<u32>& code, std::vector<u32>& target, spv::Op op,
             Fill&& fill) {
    // Finish can append only to code or declarations, so code is emptied for the moment and its
    // contents kept here. The fill callback must only add words to the builder it is given: a
    // second builder would clear the shared scratch buffer.
    std::vector<u32> saved;
    std::swap(saved, code);
    Builder b(module, Module::Section::Code, op);
    fill(b);
    const Id result = b.Finish();
    std::swap(saved, code);
    Append(target, saved);
    return result;
}

} // namespace

void Module::AddEntryPoint(spv::ExecutionModel model, Id function, std::string_view name,
                           IdList interface) {
    WriteInto(*this, s_->code, s_->entry_points, spv::Op::OpEntryPoint, [&](Builder& b) {
        b.Word(static_cast<u32>(model));
        b.Word(function.value);
        b.String(name);
        // The interface ids follow the name without a count; a reader finds their number from the
        // instruction's length.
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

namespace {

// The longest string one instruction of `fixed` other words can carry, cut
// back to the start of a UTF-8 character.
std::size_t StringChunk(std::string_view text, std::size_t fixed) {
    // With 4 fixed words this gives (65535 - 1 - 4) * 4 - 1 = 262119 bytes, which with the
    // terminator fill exactly 65530 words.
    const std::size_t max_bytes = (0xFFFF - 1 - fixed) * 4 - 1;  // the terminator takes a byte
    if (text.size() <= max_bytes) {
        return text.size();
    }
    std::size_t cut = max_bytes;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to its lead byte. If
    // a two-byte character starts at byte 262118, a cut at 262119 becomes 262118 and the whole
    // character goes to the next chunk. Reading text[cut] is in range because the text is longer
    // than max_bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

} // namespace

// Strings have their own look-up table because they go to the debug stream, not through Dedup.
// Equal texts get the first one's id.
Id Module::OpString(std::string_view text) {
    if (const auto it = s_->strings.find(std::string(text)); it != s_->strings.end()) {
        return it->second;
    }
    const Id result =
        WriteInto(*this, s_->code, s_->debug_sources, spv::Op::OpString, [&](Builder& b) {
            b.Result();
            b.String(text);
        });
    s_->strings.emplace(std::string(text), result);
    return result;
}

void Module::OpSource(spv::SourceLanguage language, u32 version, Id file,
                      std::optional<std::string_view> source) {
    // Without a source the rest is empty, so first is 0 and the loop below does not run. A source
    // that is present but empty still writes its terminating zero word.
    std::string_view rest = source.value_or(std::string_view{});
    const std::size_t first = StringChunk(rest, 4);
    WriteInto(*this, s_->code, s_->debug_sources, spv::Op::OpSource, [&](Builder& b) {
        b.Word(static_cast<u32>(language));
        b.Word(version);
        // Operands are positional: the text can only follow a file id, while a file without text
        // is allowed.
        if (file.IsValid() || source) {
            ASSERT_MSG(file.IsValid(), "OpSource with a source text needs its file");
            b.Word(file.value);
        }
        if (source) {
            b.String(rest.substr(0, first));
        }
    });
    rest.remove_prefix(first);
    // The remainder goes out at once, because each OpSourceContinued must directly follow the
    // source instruction it extends in the same stream.
    while (!rest.empty()) {
        const std::size_t chunk = StringChunk(rest, 1);
        OpSourceContinued(rest.substr(0, chunk));
        rest.remove_prefix(chunk);
    }
}

void Module::OpSourceContinued(std::string_view continued_source) {
    WriteInto(*this, s_->code, s_->debug_sources, spv::Op::OpSourceContinued,
              [&](Builder& b) { b.String(continued_source); });
}

void Module::OpSourceExtension(std::string_view extension) {
    WriteInto(*this, s_->code, s_->debug_sources, spv::Op::OpSourceExtension,
              [&](Builder& b) { b.String(extension); });
}

void Module::OpModuleProcessed(std::string_view process) {
    WriteInto(*this, s_->code, s_->debug_processed, spv::Op::OpModuleProcessed,
              [&](Builder& b) { b.String(process); });
}

// Naming does not go through Undedup, so a shared type may be named. A second call for the same id
// adds a second OpName.
Id Module::Name(Id target, std::string_view name) {
    WriteInto(*this, s_->code, s_->debug_names, spv::Op::OpName, [&](Builder& b) {
        b.Word(target.value);
        b.String(name);
    });
    return target;
}

Id Module::MemberName(Id type, u32 member, std::string_view name) {
    WriteInto(*this, s_->code, s_->debug_names, spv::Op::OpMemberName, [&](Builder& b) {
        b.Word(type.value);
        b.Word(member);
        b.String(name);
    });
    return type;
}

// Keeps a decoration from leaking into later requests. Once a struct is decorated, its key is
// gone, so the next request with the same members gets a fresh, undecorated id.
void Module::Undedup(Id target) {
    const auto key = s_->dedup_key_of.find(target.value);
    // Covers ids that never went through Dedup, such as variables and Distinct types, and those an
    // earlier decoration already took out. Decorating one id several times therefore works.
    if (key == s_->dedup_key_of.end()) {
        return;
    }
    // Only aggregates and pointers may be declared twice; scalar and vector
    // types stay one type whatever decorates them.
    const auto op = static_cast<spv::Op>(key->second[0] & 0xFFFF);
    if (op != spv::Op::OpTypeStruct && op != spv::Op::OpTypeArray &&
        op != spv::Op::OpTypeRuntimeArray && op != spv::Op::OpTypePointer) {
        return;
    }
    const auto shared = s_->dedup.find(std::span<const u32>(key->second));
    // An earlier holder of the same id would otherwise receive the decoration too. The count
    // includes the request that created the id, so 1 means a single holder.
    ASSERT_MSG(shared->second.requests == 1,
               "SPIR-V id {} is decorated, but {} requests share it; make it with a Distinct "
               "type instead",
               target.value, shared->second.requests);
    s_->dedup.erase(shared);
    s_->dedup_key_of.erase(key);
}

namespace {

// Keeps one copy of each identical annotation.
void AddAnnotation(Module::Storage& s, std::vector<u32> words) {
    // The whole instruction is the key: the same decoration with another literal counts as a
    // different annotation.
    if (s.annotation_keys.insert(words).second) {
        Append(s.annotations, words);
    }
}

} // namespace

// The length is known up front, so the words are built directly. Binding 2 on id 7 becomes
// {0x00040047, 7, 33, 2}.
Id Module::Decorate(Id target, spv::Decoration decoration, LiteralList literals) {
    Undedup(target);
    std::vector<u32> words{static_cast<u32>(3 + literals.size()) << 16 |
                               static_cast<u32>(spv::Op::OpDecorate),
                           target.value, static_cast<u32>(decoration)};
    words.insert(words.end(), literals.begin(), literals.end());
    AddAnnotation(*s_, std::move(words));
    return target;
}

// Member offsets and the like belong to the struct id, so the struct is taken out of the look-up
// table just as with Decorate.
Id Module::MemberDecorate(Id type, u32 member, spv::Decoration decoration, LiteralList literals) {
    Undedup(type);
    std::vector<u32> words{static_cast<u32>(4 + literals.size()) << 16 |
                               static_cast<u32>(spv::Op::OpMemberDecorate),
                           type.value, member, static_cast<u32>(decoration)};
    words.insert(words.end(), literals.begin(), literals.end());
    AddAnnotation(*s_, std::move(words));
    return type;
}

Id Module::DecorateString(Id target, spv::Decoration decoration, std::string_view text) {
    Undedup(target);
    std::vector<u32> words;
    // Goes through a builder for the string encoding, but into a local vector, so that
    // AddAnnotation can still drop a duplicate.
    WriteInto(*this, s_->code, words, spv::Op::OpDecorateString, [&](Builder& b) {
        b.Word(target.value);
        b.Word(static_cast<u32>(decoration));
        b.String(text);
    });
    AddAnnotation(*s_, std::move(words));
    return target;
}

Id Module::DecorateId(Id target, spv::Decoration decoration, IdList ids) {
    Undedup(target);
    std::vector<u32> words{static_cast<u32>(3 + ids.size()) << 16 |
                               static_cast<u32>(spv::Op::OpDecorateId),
                           target.value, static_cast<u32>(decoration)};
    for (const Id id : ids) {
        words.push_back(id.value);
    }
    AddAnnotation(*s_, std::move(words));
    return target;
}

Id Module::MemberDecorateString(Id type, u32 member, spv::Decoration decoration,
                                std::string_view text) {
    Undedup(type);
    std::vector<u32> words;
    WriteInto(*this, s_->code, words, spv::Op::OpMemberDecorateString, [&](Builder& b) {
        b.Word(type.value);
        b.Word(member);
        b.Word(static_cast<u32>(decoration));
        b.String(text);
    });
    AddAnnotation(*s_, std::move(words));
    return type;
}

// Skips the look-up and leaves no key behind, so each call yields a new id that can be decorated
// without touching a struct of the same members.
Id Module::DistinctTypeStruct(IdList member_types) {
    Builder b(*this, Section::Declarations, spv::Op::OpTypeStruct);
    b.Result();
    for (const Id id : member_types) {
        b.Word(id.value);
    }
    return b.Finish();
}

// The length is the id of a constant, not the number itself. Being distinct, two arrays of one
// element type can carry different strides.
Id Module::DistinctTypeArray(Id element_type, Id length) {
    Builder b(*this, Section::Declarations, spv::Op::OpTypeArray);
    b.Result();
    b.Word(element_type.value);
    b.Word(length.value);
    return b.Finish();
}

Id Module::DistinctTypeRuntimeArray(Id element_type) {
    Builder b(*this, Section::Declarations, spv::Op::OpTypeRuntimeArray);
    b.Result();
    b.Word(element_type.value);
    return b.Finish();
}

// Lets a struct contain a pointer to itself: take the id here, build the struct with it, then
// define the pointer with OpTypePointer. The id is an operand of this instruction, not its result,
// hence the plain word.
Id Module::OpTypeForwardPointer(spv::StorageClass storage) {
    const Id pointer = AllocateId();
    Builder b(*this, Section::Declarations, spv::Op::OpTypeForwardPointer);
    b.Word(pointer.value);
    b.Word(static_cast<u32>(storage));
    b.Finish();
    s_->forward_pointers.emplace(pointer.value, storage);
    return pointer;
}

Id Module::OpTypePointer(Id forward_pointer, spv::StorageClass storage, Id type) {
    const auto it = s_->forward_pointers.find(forward_pointer.value);
    ASSERT_MSG(it != s_->forward_pointers.end(), "SPIR-V id {} is no pending forward pointer",
               forward_pointer.value);
    ASSERT_MSG(it->second == storage, "forward pointer {} was declared with another storage class",
               forward_pointer.value);
    // Removing the entry makes a second definition of the same forward pointer fail the assertion
    // above.
    s_->forward_pointers.erase(it);
    Builder b(*this, Section::Declarations, spv::Op::OpTypePointer);
    b.Result();
    b.Word(static_cast<u32>(storage));
    b.Word(type.value);
    b.FinishAs(forward_pointer);
    // Later requests of this pointer type find the forward-declared one.
    std::vector<u32> key{static_cast<u32>(spv::Op::OpTypePointer), static_cast<u32>(storage),
                         type.value};
    // The key must have the form Finish builds, a bare opcode and no result id, or look-ups would
    // miss it. It is copied here first because the next line moves it away.
    s_->dedup_key_of.emplace(forward_pointer.value, key);
    s_->dedup.emplace(std::move(key), Storage::Shared{forward_pointer, 1});
    return forward_pointer;
}

// The low word comes first: 0x100000002 is written as 2, then 1. Sharing goes by bits, so 0.0 and
// -0.0 remain separate constants.
Id Module::WriteConstant(Id type, u64 bits, u32 words) {
    Builder b(*this, Section::Dedup, spv::Op::OpConstant);
    b.Word(type.value);
    b.Result();
    b.Word(static_cast<u32>(bits));
    if (words == 2) {
        b.Word(static_cast<u32>(bits >> 32));
    }
    return b.Finish();
}

// Signed sources arrive sign-extended to 64 bits, and negative says that bits must be read that
// way for the range check.
Id Module::IntegerConstant(Id type, u64 bits, bool negative) {
    const auto it = s_->scalars.find(type.value);
    ASSERT_MSG(it != s_->scalars.end() && it->second.op == spv::Op::OpTypeInt,
               "integer constant of SPIR-V id {}, which is no integer type of this module",
               type.value);
    const Storage::Scalar scalar = it->second;
    // Every 64-bit pattern fits, and the mask below would need a shift by 64, which is undefined.
    if (scalar.width == 64) {
        return WriteConstant(type, bits, 2);
    }
    ASSERT_MSG(scalar.width < 64, "integer type of width {}", scalar.width);
    // The value must fit the width as a signed or as an unsigned number.
    const u64 mask = (u64{1} << scalar.width) - 1;
    // For 16 bits the accepted range is -32768 to 65535, whatever the signedness of the type;
    // 65536 fails.
    const s64 lowest = -static_cast<s64>(u64{1} << (scalar.width - 1));
    const bool fits = negative ? static_cast<s64>(bits) >= lowest : bits <= mask;
    ASSERT_MSG(fits, "constant {:#x} does not fit a {}-bit integer", bits, scalar.width);
    u64 value = bits & mask;
    // In a signed 16-bit type -2 is masked to 0xFFFE and widened to 0xFFFFFFFE; in an unsigned one
    // it stays 0x0000FFFE. At width 32 there are no upper bits to fill.
    if (scalar.is_signed && scalar.width < 32 && (value >> (scalar.width - 1)) != 0) {
        value |= 0xFFFFFFFFull & ~mask;  // narrow signed types are sign-extended to the word
    }
    return WriteConstant(type, value, 1);
}

namespace {

// The half-precision bits of a float, when it is exactly representable.
std::optional<u16> ExactHalf(f32 value) {
    const u32 bits = std::bit_cast<u32>(value);
    const u16 sign = static_cast<u16>((bits >> 16) & 0x8000);
    const u32 exponent = (bits >> 23) & 0xFF;
    const u32 mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF) {
        // Infinity keeps a zero mantissa. For a NaN, 0x200 keeps the mantissa nonzero even if its
        // top ten bits were zero, which would otherwise read as infinity.
        return static_cast<u16>(sign | 0x7C00 | (mantissa != 0 ? 0x200 | (mantissa >> 13) : 0));
    }
    if (exponent == 0 && mantissa == 0) {
        return sign;
    }
    const s32 e = static_cast<s32>(exponent) - 127;
    // 2^-24 is the smallest half denormal. Single-precision denormals have e = -127 here and are
    // rejected as well.
    if (e > 15 || e < -24) {
        return std::nullopt;
    }
    const u32 full = mantissa | 0x800000;  // 24 significant bits
    if (e >= -14) {
        // A half keeps 10 of the 23 mantissa bits, so the lower 13 must be zero. For 1.5, e is 0
        // and the mantissa 0x400000, giving 0x3C00 | 0x200 = 0x3E00.
        if ((mantissa & 0x1FFF) != 0) {
            return std::nullopt;
        }
        return static_cast<u16>(sign | static_cast<u32>(e + 15) << 10 | (mantissa >> 13));
    }
    // A half denormal: the value is m * 2^-24 with m below 1024.
    const u32 shift = static_cast<u32>(-e - 14 + 13);
    if ((full & ((1u << shift) - 1)) != 0) {
        return std::nullopt;
    }
    return static_cast<u16>(sign | (full >> shift));
}

} // namespace

Id Module::FloatConstant(Id type, f64 value, bool from_f32) {
    const auto it = s_->scalars.find(type.value);
    ASSERT_MSG(it != s_->scalars.end() && it->second.op == spv::Op::OpTypeFloat,
               "float constant of SPIR-V id {}, which is no float type of this module",
               type.value);
    const u32 width = it->second.width;
    if (width == 64) {
        return WriteConstant(type, std::bit_cast<u64>(value), 2);
    }
    const f32 single = static_cast<f32>(value);
    // An f64 0.1 fails for a 32-bit type because narrowing changes it, while an f32 0.1 has
    // already been rounded by the caller. A NaN never equals itself, so it is let through
    // explicitly.
    ASSERT_MSG(from_f32 || value != value || static_cast<f64>(single) == value,
               "constant {} does not fit a {}-bit float", value, width);
    if (width == 32) {
        return WriteConstant(type, std::bit_cast<u32>(single), 1);
    }
    ASSERT_MSG(width == 16, "float type of width {}", width);
    const std::optional<u16> half = ExactHalf(single);
    ASSERT_MSG(half.has_value(), "constant {} does not fit a 16-bit float", value);
    return WriteConstant(type, *half, 1);
}

Id Module::Constant(Id type, u32 value) {
    return IntegerConstant(type, value, false);
}

Id Module::Constant(Id type, s32 value) {
    // Widening through s64 copies the sign into the upper half, as IntegerConstant expects of a
    // negative value.
    return IntegerConstant(type, static_cast<u64>(static_cast<s64>(value)), value < 0);
}

Id Module::Constant(Id type, u64 value) {
    return IntegerConstant(type, value, false);
}

Id Module::Constant(Id type, s64 value) {
    return IntegerConstant(type, static_cast<u64>(value), value < 0);
}

Id Module::Constant(Id type, f32 value) {
    const auto it = s_->scalars.find(type.value);
    // Avoids the trip through f64 and back, which can change a signaling NaN. An unknown type
    // falls through to FloatConstant, whose assertion reports it.
    if (it != s_->scalars.end() && it->second.width == 32 && it->second.op == spv::Op::OpTypeFloat) {
        return WriteConstant(type, std::bit_cast<u32>(value), 1);  // every bit pattern kept
    }
    return FloatConstant(type, value, true);
}

Id Module::Constant(Id type, f64 value) {
    return FloatConstant(type, value, false);
}

// Not shared, so two specialization constants with the same default keep separate ids and can each
// carry their own SpecId. The value is one word, which suits types of up to 32 bits.
Id Module::SpecConstant(Id type, u32 value) {
    Builder b(*this, Section::Declarations, spv::Op::OpSpecConstant);
    b.Word(type.value);
    b.Result();
    b.Word(value);
    return b.Finish();
}

Id Module::OpSpecConstantOp(Id result_type, spv::Op opcode, OperandList operands) {
    Builder b(*this, Section::Declarations, spv::Op::OpSpecConstantOp);
    b.Word(result_type.value);
    b.Result();
    b.Word(static_cast<u32>(opcode));
    for (const Operand& operand : operands) {
        b.Word(operand.word);
    }
    return b.Finish();
}

namespace {

Id AddVariable(Module& module, Module::Section section, Id pointer_type,
               spv::StorageClass storage, Id initializer) {
    Builder b(module, section, spv::Op::OpVariable);
    b.Word(pointer_type.value);
    b.Result();
    b.Word(static_cast<u32>(storage));
    // The initializer is optional: an invalid id leaves its word out and shortens the instruction.
    if (initializer.IsValid()) {
        b.Word(initializer.value);
    }
    return b.Finish();
}

} // namespace

Id Module::AddGlobalVariable(Id pointer_type, spv::StorageClass storage, Id initializer) {
    return AddVariable(*this, Section::Declarations, pointer_type, storage, initializer);
}

// Written at the current end of the code, so it must be called at the start of the function's
// first block, where SPIR-V requires local variables to be.
Id Module::AddLocalVariable(Id pointer_type, spv::StorageClass storage, Id initializer) {
    return AddVariable(*this, Section::Code, pointer_type, storage, initializer);
}

// Only reserves an id and writes nothing, so branches can name a block before AddLabel places it.
Id Module::OpLabel() {
    return AllocateId();
}

Id Module::AddLabel(Id label) {
    ASSERT_MSG(label.IsValid() && label.value < next_id_, "label {} was never allocated",
               label.value);
    // A label id may start only one block; the insert reports false if this one was already
    // placed.
    ASSERT_MSG(s_->placed_labels.insert(label.value).second, "label {} is placed twice",
               label.value);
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

// For values not yet known, such as those from a loop's back edge: each value is written as 0 and
// filled in by PatchDeferredPhi.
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

// The index counts pairs within one phi, starting again at 0 for the next. The callback must not
// emit code or defer further phis, since pair points into the code vector and the loop walks the
// list.
void Module::PatchDeferredPhi(
    const std::function<std::pair<Id, Id>(std::size_t index, Id parent)>& callback) {
    for (const Storage::DeferredPhi& phi : s_->deferred_phis) {
        for (std::size_t i = 0; i < phi.pairs; ++i) {
            u32* pair = s_->code.data() + phi.first_pair + 2 * i;
            const auto [value, parent] = callback(i, Id{pair[1]});
            pair[0] = value.value;
            // The parent is written back too, so the callback can replace it as well as supply the
            // value.
            pair[1] = parent.value;
        }
    }
    // A later call handles only phis deferred after this one.
    s_->deferred_phis.clear();
}

void Module::OpSwitch(Id selector, Id default_label, LiteralList literals, IdList labels) {
    ASSERT_MSG(literals.size() == labels.size(), "OpSwitch needs one label per literal");
    Builder b(*this, Section::Code, spv::Op::OpSwitch);
    b.Word(selector.value);
    b.Word(default_label.value);
    // Each literal takes one word, which suits selectors of at most 32 bits.
    for (std::size_t i = 0; i < literals.size(); ++i) {
        b.Word(literals[i]);
        b.Word(labels[i].value);
    }
    b.Finish();
}

// The set is an id from GetExtInstImport, while instruction is a plain number whose meaning
// depends on that set.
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
