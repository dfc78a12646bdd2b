// The pass layout check: a walk over a module's SPIR-V words that finds every
// bound variable's descriptor type and compares it with the pass's binding
// table. Every word read is checked against the module's length first.

#include <cstring>
#include <memory>
#include <new>

#include "gpu/upscaling/fsr4/int8/backend_internal.h"

namespace Fsr4Int8 {
namespace {

// First word of a SPIR-V module in the host's byte order. A byte-swapped module reads as
// 0x03022307 and is turned away, so the later word reads need no swapping.
constexpr std::uint32_t MAGIC = 0x07230203;
// Caps the id count taken from the header, since it decides how much IdTables allocates. The
// tables cost 34 bytes per id, so the largest accepted bound takes 34 MiB.
constexpr std::uint32_t MAX_BOUND = 0x100000;

// KIND_NONE has to stay zero: the kind table is zero-initialised, and an id whose type was not
// recorded must read as no kind at all.
enum Kind : std::uint8_t { KIND_NONE, KIND_IMAGE, KIND_SAMPLER, KIND_SAMPLED_IMAGE, KIND_ARRAY,
                           KIND_STRUCT, KIND_POINTER };

// One slot per SPIR-V id, kept as parallel arrays. ReflectShaderLayout fills them in one pass over
// the instructions and resolves the variables afterwards, because decorations come before the
// types and variables they refer to. Allocate must succeed before a slot is touched.
struct IdTables {
    explicit IdTables(std::uint32_t bound) : count{bound} {}
    bool Allocate() {
        kind.reset(new (std::nothrow) std::uint8_t[count]());
        sampled.reset(new (std::nothrow) std::uint32_t[count]());
        buffer_block.reset(new (std::nothrow) std::uint8_t[count]());
        element.reset(new (std::nothrow) std::uint32_t[count]());
        var_type.reset(new (std::nothrow) std::uint32_t[count]());
        // These three arrays skip zero-initialisation because zero is a real value in each of
        // them; the loop below writes -1 as the "not given" mark instead.
        storage.reset(new (std::nothrow) std::int32_t[count]);
        binding.reset(new (std::nothrow) std::int64_t[count]);
        set.reset(new (std::nothrow) std::int64_t[count]);
        if (!kind || !sampled || !buffer_block || !element || !var_type || !storage || !binding ||
            !set) {
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            storage[i] = -1;
            binding[i] = -1;
            set[i] = -1;
        }
        return true;
    }
    std::uint32_t count;
    std::unique_ptr<std::uint8_t[]> kind;
    std::unique_ptr<std::uint32_t[]> sampled;
    std::unique_ptr<std::uint8_t[]> buffer_block;
    std::unique_ptr<std::uint32_t[]> element;
    std::unique_ptr<std::uint32_t[]> var_type;
    std::unique_ptr<std::int32_t[]> storage;
    // Signed and 64 bits wide, so that any 32-bit operand, even 0xFFFFFFFF, stays non-negative and
    // cannot be mistaken for the -1 mark.
    std::unique_ptr<std::int64_t[]> binding;
    std::unique_ptr<std::int64_t[]> set;
};

/// Whether the words [at, at + words) hold a NUL-terminated string equal to `name`.
bool StringIs(const std::uint32_t* code, std::size_t at, std::size_t words, const char* name) {
    const std::size_t bytes = words * 4;
    const char* text = reinterpret_cast<const char*>(code + at);
    const std::size_t length = std::strlen(name);
    // Leaves room for the terminator, so text[length] below stays inside the given words. "main"
    // needs five bytes: one word (4 bytes) is refused here, two words pass.
    if (length >= bytes) {
        return false;
    }
    return std::memcmp(text, name, length) == 0 && text[length] == '\0';
}

} // namespace

// The binding table that a module must agree with. Passes 1 to 12 have just storage buffers at 0
// to 3, in line with the two read and two written buffers the context schedules for them; passes
// 0, 13, 14 and 15 share the larger table. None means the pass may not use that binding.
Descriptor ExpectedDescriptorType(std::uint32_t pass, std::uint32_t binding) {
    if (pass >= 1 && pass <= 12) {
        return binding <= 3 ? Descriptor::StorageBuffer : Descriptor::None;
    }
    if (pass > 15 || binding >= FSR4VK_BINDING_COUNT) {
        return Descriptor::None;
    }
    if (binding <= 20) {
        return Descriptor::SampledImage;
    }
    if (binding <= 31 || binding == 33) {
        return Descriptor::StorageImage;
    }
    // The one binding whose type depends on the pass: pass 14 writes a texture here, while the
    // other passes on the shared table have a buffer.
    if (binding == 32) {
        return pass == 14 ? Descriptor::StorageImage : Descriptor::StorageBuffer;
    }
    if (binding == 34 || binding == 43) {
        return Descriptor::UniformBuffer;
    }
    if (binding == 35) {
        return Descriptor::Sampler;
    }
    return Descriptor::None;
}

// Descriptor::None would also end up as a storage buffer here, so convert a type only once it has
// been matched against the table, as ReflectShaderLayout does.
VkDescriptorType ToVk(Descriptor type) {
    switch (type) {
    case Descriptor::Sampler:
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    case Descriptor::SampledImage:
        return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case Descriptor::StorageImage:
        return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case Descriptor::UniformBuffer:
        return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    default:
        return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    }
}

VkResult ReflectShaderLayout(const std::uint32_t* code, std::size_t size, std::uint32_t pass,
                             const char* entry_point, ReflectedLayout* layout) {
    // The header takes five words, so the size test must come before code[0] and code[3] are read.
    // The size is in bytes and has to be a whole number of words.
    if (pass >= FSR4VK_PASS_COUNT || code == nullptr || size % 4 != 0 || size < 5 * 4 ||
        code[0] != MAGIC) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    const std::size_t words = size / 4;
    const std::uint32_t bound = code[3];
    if (bound < 1 || bound > MAX_BOUND) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    IdTables ids{bound};
    if (!ids.Allocate()) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    const char* wanted_entry = entry_point != nullptr ? entry_point : "main";
    bool entry_found = false;
    for (std::size_t at = 5; at < words;) {
        const std::uint32_t count = code[at] >> 16;
        const std::uint32_t opcode = code[at] & 0xFFFF;
        // A zero count would keep the loop on the same word for good, and a count past the end
        // would let the cases below read outside the module. The subtraction cannot wrap because
        // at < words. Each case then needs to test its operands against count alone.
        if (count == 0 || count > words - at) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
        const std::uint32_t* op = code + at;
        const auto id_ok = [&](std::uint32_t id) { return id < bound; };
        switch (opcode) {
        case 15:  // OpEntryPoint: model, id, name
            // Execution model 5 is GLCompute, so an entry point of the right name for another
            // stage does not count. With count >= 4 there is at least one word of name to compare.
            if (count >= 4 && op[1] == 5 && StringIs(code, at + 3, count - 3, wanted_entry)) {
                entry_found = true;
            }
            break;
        case 25:  // OpTypeImage
            if (count >= 9 && id_ok(op[1])) {
                ids.kind[op[1]] = KIND_IMAGE;
                // Word 7 is the image's Sampled operand: 1 for an image read through a sampler, 2
                // for a storage image. It is what tells the two image descriptor types apart
                // later.
                ids.sampled[op[1]] = op[7];
            }
            break;
        case 26:
            if (count > 1 && id_ok(op[1])) {
                ids.kind[op[1]] = KIND_SAMPLER;
            }
            break;
        case 27:
            if (count >= 3 && id_ok(op[1])) {
                // A combined image and sampler type is recorded under its own kind, which no
                // branch of the final classification accepts, so a module that binds one is
                // rejected.
                ids.kind[op[1]] = KIND_SAMPLED_IMAGE;
                ids.element[op[1]] = op[2];
            }
            break;
        case 28:
        case 29:
            if (count >= 3 && id_ok(op[1])) {
                ids.kind[op[1]] = KIND_ARRAY;
                ids.element[op[1]] = op[2];
            }
            break;
        case 30:
            if (count > 1 && id_ok(op[1])) {
                ids.kind[op[1]] = KIND_STRUCT;
            }
            break;
        case 32:  // OpTypePointer: result, storage class, pointee
            if (count >= 4 && id_ok(op[1])) {
                ids.kind[op[1]] = KIND_POINTER;
                ids.element[op[1]] = op[3];
            }
            break;
        case 59:  // OpVariable: type, result, storage class
            if (count >= 4 && id_ok(op[2])) {
                // The type id is stored unchecked; the walk through the type chain tests it
                // against the bound before using it as an index.
                ids.var_type[op[2]] = op[1];
                ids.storage[op[2]] = static_cast<std::int32_t>(op[3]);
            }
            break;
        case 71:  // OpDecorate: target, decoration, operand
            if (count >= 4 && id_ok(op[1])) {
                if (op[2] == 3) {
                    ids.buffer_block[op[1]] = 1;
                } else if (op[2] == 33) {
                    ids.binding[op[1]] = op[3];
                } else if (op[2] == 34) {
                    ids.set[op[1]] = op[3];
                }
            }
            break;
        default:
            break;
        }
        at += count;
    }
    if (!entry_found) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    bool seen[FSR4VK_BINDING_COUNT] = {};
    // Cleared only once the module has parsed and its entry point was found. A later rejection
    // leaves the layout partly filled, so callers may use it only after VK_SUCCESS.
    if (layout != nullptr) {
        *layout = ReflectedLayout{};
    }
    for (std::uint32_t id = 0; id < bound; ++id) {
        // Skips ids that are not variables and variables without a binding, such as function-local
        // or workgroup ones, which need no descriptor.
        if (ids.binding[id] < 0 || ids.storage[id] < 0) {
            continue;
        }
        // Everything must live in set 0. A variable with a binding but no set decoration still
        // holds -1 and fails here too.
        if (ids.set[id] != 0) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
        const std::int64_t binding = ids.binding[id];
        // The range test must come first, as it guards the index into seen. Two variables on one
        // binding are refused, even if their types agree.
        if (binding > 43 || seen[binding]) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
        seen[binding] = true;
        // Through pointers and arrays to the final type; a chain longer than
        // the id count is a loop.
        std::uint32_t type = ids.var_type[id];
        // A variable's type is a pointer, so a texture takes one step (pointer to image) and an
        // array of textures two. Both the first id and each element id are range-checked here, on
        // the way round, before they index a table.
        for (std::uint32_t steps = 0;; ++steps) {
            if (type >= bound || steps > bound) {
                return VK_ERROR_INVALID_SHADER_NV;
            }
            if (ids.kind[type] != KIND_POINTER && ids.kind[type] != KIND_ARRAY) {
                break;
            }
            type = ids.element[type];
        }
        Descriptor found = Descriptor::None;
        switch (ids.storage[id]) {
        case 12:
            found = Descriptor::StorageBuffer;
            break;
        case 2:
            found = ids.buffer_block[type] ? Descriptor::StorageBuffer : Descriptor::UniformBuffer;
            break;
        // UniformConstant storage holds the opaque types. An image whose Sampled operand is
        // neither 1 nor 2 leaves its use open and is rejected with the rest.
        case 0:
            if (ids.kind[type] == KIND_SAMPLER) {
                found = Descriptor::Sampler;
            } else if (ids.kind[type] == KIND_IMAGE && ids.sampled[type] == 1) {
                found = Descriptor::SampledImage;
            } else if (ids.kind[type] == KIND_IMAGE && ids.sampled[type] == 2) {
                found = Descriptor::StorageImage;
            } else {
                return VK_ERROR_INVALID_SHADER_NV;
            }
            break;
        default:
            return VK_ERROR_INVALID_SHADER_NV;
        }
        // By now found is a real type, so a binding for which the table says None fails as well.
        // The check is one-way: table entries that the module does not use are no error.
        if (found != ExpectedDescriptorType(pass, static_cast<std::uint32_t>(binding))) {
            return VK_ERROR_INVALID_SHADER_NV;
        }
        // Entries are appended in id order, not binding order; present is indexed by binding
        // number and answers whether a given binding was declared.
        if (layout != nullptr && layout->count < FSR4VK_BINDING_COUNT) {
            VkDescriptorSetLayoutBinding& b = layout->bindings[layout->count++];
            b = {};
            b.binding = static_cast<std::uint32_t>(binding);
            b.descriptorType = ToVk(found);
            b.descriptorCount = 1;
            b.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
            layout->present[binding] = 1;
        }
    }
    return VK_SUCCESS;
}

} // namespace Fsr4Int8

extern "C" VkResult ffxFsr4VkValidateShaderLayout(const Fsr4VkPassModule* module,
                                                  std::uint32_t pass) {
    if (module == nullptr) {
        return VK_ERROR_INVALID_SHADER_NV;
    }
    // With a null layout this runs the same checks and only the verdict comes back.
    return Fsr4Int8::ReflectShaderLayout(module->code, module->size, pass, module->entry_point,
                                         nullptr);
}
