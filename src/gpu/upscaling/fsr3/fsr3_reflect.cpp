// The bridge's own SPIR-V reflection: one pass over the instructions of a
// compute module records names, binding decorations and the types behind
// each variable, then the variables with a binding become the bindings of the
// pipeline. Modules may come from files the user supplies, so every word read
// is checked against the module's length and every id against its bound.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gpu/upscaling/fsr3/ffx_vk_fsr3_bridge.h"

namespace {

// The first word of a module. A byte-swapped module does not match it and is refused, so later
// reads need no endian handling.
constexpr std::uint32_t SPIRV_MAGIC = 0x07230203;
// Caps the id table that a module's header can demand: a bound of 1048576 is accepted, 1048577 is
// refused before anything is allocated.
constexpr std::uint32_t MAX_ID_BOUND = 1u << 20;
constexpr std::uint32_t MAX_BINDING = 1024;

// Opcodes, decorations, storage classes and the execution model read here.
constexpr std::uint32_t OP_NAME = 5;
constexpr std::uint32_t OP_ENTRY_POINT = 15;
constexpr std::uint32_t OP_TYPE_IMAGE = 25;
constexpr std::uint32_t OP_TYPE_SAMPLER = 26;
constexpr std::uint32_t OP_TYPE_SAMPLED_IMAGE = 27;
constexpr std::uint32_t OP_TYPE_STRUCT = 30;
constexpr std::uint32_t OP_TYPE_POINTER = 32;
constexpr std::uint32_t OP_VARIABLE = 59;
constexpr std::uint32_t OP_DECORATE = 71;
constexpr std::uint32_t DECORATION_BINDING = 33;
constexpr std::uint32_t DECORATION_DESCRIPTOR_SET = 34;
constexpr std::uint32_t STORAGE_UNIFORM_CONSTANT = 0;
constexpr std::uint32_t STORAGE_UNIFORM = 2;
constexpr std::uint32_t STORAGE_STORAGE_BUFFER = 12;
constexpr std::uint32_t MODEL_GL_COMPUTE = 5;

// None marks an id whose defining instruction was not recorded, such as an array type.
enum class Kind : std::uint8_t { None, Image, Sampler, SampledImage, Struct, Pointer, Variable };

// One slot per id, shared by types and variables and indexed by the id itself. Fields keep their
// defaults until an instruction sets them, in whatever order names, decorations and definitions
// arrive. `name` points into the module's words, so those must outlive the table.
struct IdInfo {
    Kind kind = Kind::None;
    bool has_binding = false;
    bool has_set = false;
    std::uint32_t binding = 0;
    std::uint32_t set = 0;
    std::uint32_t sampled = 0;        ///< image: the sampled operand
    std::uint32_t storage_class = 0;  ///< pointer and variable
    std::uint32_t type = 0;           ///< pointer: pointee; variable: pointer type
    const char* name = nullptr;       ///< OpName's literal, within its instruction
    std::size_t name_limit = 0;       ///< bytes of the instruction from `name` on
};

/// Length of a literal string that must end within `limit` bytes; `limit`
/// when it does not.
std::size_t LiteralLength(const char* text, std::size_t limit) {
    const void* end = std::memchr(text, 0, limit);
    return end == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(end) - text);
}

// Cuts an overlong name to FFX_VK_FSR3_NAME_CHARS - 1 bytes. The zero fill supplies the terminator
// and leaves no stale bytes behind it; an unnamed id gives an empty string.
void CopyName(const IdInfo& info, char out[FFX_VK_FSR3_NAME_CHARS]) {
    std::memset(out, 0, FFX_VK_FSR3_NAME_CHARS);
    if (info.name == nullptr) {
        return;
    }
    const std::size_t length =
        std::min<std::size_t>(LiteralLength(info.name, info.name_limit), FFX_VK_FSR3_NAME_CHARS - 1);
    std::memcpy(out, info.name, length);
}

/// The descriptor class of a bound variable, or -6 for a kind the bridge does
/// not create.
std::int32_t ClassOf(const std::vector<IdInfo>& ids, const IdInfo& variable, std::uint32_t bound,
                     std::uint32_t* out) {
    // Follows variable to pointer type to pointee. The kind test matters because `type` names a
    // pointee only in a Pointer slot.
    if (variable.type >= bound || ids[variable.type].kind != Kind::Pointer) {
        return FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED;
    }
    const IdInfo& pointer = ids[variable.type];
    if (pointer.type >= bound) {
        return FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED;
    }
    const IdInfo& pointee = ids[pointer.type];
    switch (pointer.storage_class) {
    case STORAGE_UNIFORM_CONSTANT:
        if (pointee.kind == Kind::Sampler) {
            *out = FFX_VK_FSR3_BINDING_SAMPLER;
            return 0;
        }
        // The image's sampled operand decides: 1 is used with a sampler, 2 is read and written as
        // storage. 0, known only at run time, matches neither and is refused.
        if (pointee.kind == Kind::Image && pointee.sampled == 1) {
            *out = FFX_VK_FSR3_BINDING_SAMPLED_IMAGE;
            return 0;
        }
        if (pointee.kind == Kind::Image && pointee.sampled == 2) {
            *out = FFX_VK_FSR3_BINDING_STORAGE_IMAGE;
            return 0;
        }
        // Combined image samplers end here, and so do arrays of images or samplers, whose pointee
        // kind stayed None.
        return FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED;
    case STORAGE_STORAGE_BUFFER: {
        // Direction comes from the variable's name alone: "rw_counter" is read-write, while
        // "counter" or a variable without a name is read-only. Renaming a buffer in a shader can
        // therefore change its class.
        const bool read_write = variable.name != nullptr && variable.name_limit >= 3 &&
                                std::memcmp(variable.name, "rw_", 3) == 0;
        *out = read_write ? FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ_WRITE
                          : FFX_VK_FSR3_BINDING_STORAGE_BUFFER_READ;
        return 0;
    }
    case STORAGE_UNIFORM:
        if (pointee.kind == Kind::Struct) {
            *out = FFX_VK_FSR3_BINDING_UNIFORM_BUFFER;
            return 0;
        }
        return FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED;
    default:
        return FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED;
    }
}

} // namespace

extern "C" {

// Fills `out` with the bindings in ascending binding number. `*count` is the capacity on entry and
// the number found on return, once the module itself has been accepted; earlier errors leave it
// untouched. Names are copied, so the results do not depend on `words` afterwards.
std::int32_t ffxVkFsr3_3_1_5ReflectSpirv(const std::uint32_t* words, std::size_t word_count,
                                         FfxVkFsr3_3_1_5ReflectedBinding* out,
                                         std::uint32_t* count) {
    if (words == nullptr || count == nullptr || (out == nullptr && *count != 0)) {
        return FFX_VK_FSR3_BRIDGE_ERROR_NULL;
    }
    // The header takes five words, and word 3 holds the id bound. Ids run below it, so a table of
    // `bound` slots covers each id that passes id_at.
    if (word_count < 5 || words[0] != SPIRV_MAGIC) {
        return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
    }
    const std::uint32_t bound = words[3];
    if (bound < 1 || bound > MAX_ID_BOUND) {
        return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
    }
    std::vector<IdInfo> ids;
    try {
        ids.resize(bound);
    } catch (const std::bad_alloc&) {
        return FFX_VK_FSR3_BRIDGE_ERROR_OUT_OF_MEMORY;
    }
    // Operand `k` of the instruction at `at` (k counts from 1), as an id that
    // must lie below the bound.
    const auto id_at = [&](std::size_t at, std::size_t k, std::uint32_t* id) {
        *id = words[at + k];
        return *id < bound;
    };
    // Each instruction starts with its length in words in the high half and its opcode in the low
    // half: 0x00040047 is four words of opcode 71, a decoration.
    for (std::size_t at = 5; at < word_count;) {
        const std::uint32_t opcode = words[at] & 0xFFFFu;
        const std::size_t length = words[at] >> 16;
        // A zero length would loop forever. `at` is below word_count here, so the subtraction
        // cannot wrap, and passing this test keeps the whole instruction inside the module.
        if (length == 0 || length > word_count - at) {
            return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
        }
        std::uint32_t id = 0;
        switch (opcode) {
        case OP_NAME:
            if (length >= 3) {
                if (!id_at(at, 1, &id)) {
                    return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
                }
                // The literal starts after the target id. For a five-word instruction the limit is
                // (5 - 2) * 4 = 12 bytes, padding included.
                ids[id].name = reinterpret_cast<const char*>(&words[at + 2]);
                ids[id].name_limit = (length - 2) * sizeof(std::uint32_t);
            }
            break;
        case OP_DECORATE:
            // Decorations without an operand are three words long and are skipped; reading at + 3
            // for them would run into the next instruction.
            if (length >= 4) {
                if (!id_at(at, 1, &id)) {
                    return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
                }
                if (words[at + 2] == DECORATION_BINDING) {
                    ids[id].has_binding = true;
                    ids[id].binding = words[at + 3];
                } else if (words[at + 2] == DECORATION_DESCRIPTOR_SET) {
                    ids[id].has_set = true;
                    ids[id].set = words[at + 3];
                }
            }
            break;
        case OP_TYPE_IMAGE:
            // The length test has to come first, since id_at does not check it. The sampled
            // operand sits at at + 7, hence the minimum of eight words.
            if (length < 8 || !id_at(at, 1, &id)) {
                return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
            }
            ids[id].kind = Kind::Image;
            ids[id].sampled = words[at + 7];
            break;
        case OP_TYPE_SAMPLER:
        case OP_TYPE_SAMPLED_IMAGE:
        case OP_TYPE_STRUCT:
            if (length < 2 || !id_at(at, 1, &id)) {
                return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
            }
            ids[id].kind = opcode == OP_TYPE_SAMPLER         ? Kind::Sampler
                           : opcode == OP_TYPE_SAMPLED_IMAGE ? Kind::SampledImage
                                                             : Kind::Struct;
            break;
        case OP_TYPE_POINTER: {
            std::uint32_t pointee = 0;
            if (length < 4 || !id_at(at, 1, &id) || !id_at(at, 3, &pointee)) {
                return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
            }
            ids[id].kind = Kind::Pointer;
            ids[id].storage_class = words[at + 2];
            ids[id].type = pointee;
            break;
        }
        case OP_VARIABLE: {
            std::uint32_t type = 0;
            // Unlike the type instructions, a variable carries its result type first and its own
            // id second.
            if (length < 4 || !id_at(at, 1, &type) || !id_at(at, 2, &id)) {
                return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
            }
            ids[id].kind = Kind::Variable;
            ids[id].type = type;
            ids[id].storage_class = words[at + 3];
            break;
        }
        default:
            break;
        }
        at += length;
    }

    std::vector<FfxVkFsr3_3_1_5ReflectedBinding> found;
    std::vector<bool> used(MAX_BINDING, false);
    // Resolving waits until the scan is complete, so that each slot is final. Variables without a
    // binding, such as workgroup memory or built-in inputs, are passed over.
    for (const IdInfo& info : ids) {
        if (info.kind != Kind::Variable || !info.has_binding) {
            continue;
        }
        // Only set 0 is accepted, and it must be stated explicitly. The range test also guards the
        // index into `used`: 1023 passes, 1024 does not.
        if (info.binding >= MAX_BINDING || !info.has_set || info.set != 0) {
            return FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED;
        }
        FfxVkFsr3_3_1_5ReflectedBinding binding{};
        const std::int32_t kind = ClassOf(ids, info, bound, &binding.descriptor_class);
        if (kind != 0) {
            return kind;
        }
        // Two variables sharing a binding number are refused, which also means the sort below
        // never meets equal keys.
        if (used[info.binding]) {
            return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
        }
        used[info.binding] = true;
        binding.binding = info.binding;
        CopyName(info, binding.name);
        try {
            found.push_back(binding);
        } catch (const std::bad_alloc&) {
            return FFX_VK_FSR3_BRIDGE_ERROR_OUT_OF_MEMORY;
        }
    }
    // The capacity is saved before `*count` is overwritten. With a null `out` and a count of 0, a
    // module with three bindings returns the malformed code with `*count` set to 3 and writes no
    // entry.
    const std::uint32_t capacity = *count;
    *count = static_cast<std::uint32_t>(found.size());
    if (capacity < found.size()) {
        return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
    }
    // `found` is in id order, which need not follow the binding numbers.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.binding < b.binding; });
    std::copy(found.begin(), found.end(), out);
    return FFX_VK_FSR3_BRIDGE_OK;
}

std::int32_t ffxVkFsr3_3_1_5ReflectSpirvBytes(const void* bytes, std::size_t byte_count,
                                              FfxVkFsr3_3_1_5ReflectedBinding* out,
                                              std::uint32_t* count) {
    if (bytes == nullptr) {
        return FFX_VK_FSR3_BRIDGE_ERROR_NULL;
    }
    // Checked before any word is read: a partial last word is never read.
    if (byte_count == 0 || byte_count % sizeof(std::uint32_t) != 0) {
        return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
    }
    // The copy gives the words proper alignment, which `bytes` need not have. It lives until the
    // call below returns, long enough for the name pointers taken into it.
    std::vector<std::uint32_t> words(byte_count / sizeof(std::uint32_t));
    std::memcpy(words.data(), bytes, byte_count);
    return ffxVkFsr3_3_1_5ReflectSpirv(words.data(), words.size(), out, count);
}

// Finds the name of the module's single compute entry point; entry points of other models are
// ignored. `out_name` is meaningful only on OK, because it is filled before the rest of the module
// has been scanned.
std::int32_t ffxVkFsr3_3_1_5ReflectComputeEntryPoint(const std::uint32_t* words,
                                                     std::size_t word_count,
                                                     char out_name[FFX_VK_FSR3_NAME_CHARS]) {
    if (words == nullptr || out_name == nullptr) {
        return FFX_VK_FSR3_BRIDGE_ERROR_NULL;
    }
    if (word_count < 6 || words[0] != SPIRV_MAGIC) {
        return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
    }
    bool found = false;
    for (std::size_t at = 5; at < word_count;) {
        const std::uint32_t opcode = words[at] & 0xFFFFu;
        const std::size_t length = words[at] >> 16;
        if (length == 0 || length > word_count - at) {
            return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
        }
        if (opcode == OP_ENTRY_POINT && length >= 4 && words[at + 1] == MODEL_GL_COMPUTE) {
            // A second compute entry point is refused rather than letting the first one win.
            if (found) {
                return FFX_VK_FSR3_BRIDGE_ERROR_UNSUPPORTED;
            }
            const char* name = reinterpret_cast<const char*>(&words[at + 3]);
            const std::size_t limit = (length - 3) * sizeof(std::uint32_t);
            const std::size_t name_length = LiteralLength(name, limit);
            // The name shares its instruction with the interface ids that follow, so a missing
            // terminator is an error. An overlong name is refused, not cut as binding names are,
            // since a shortened one would no longer match the entry point.
            if (name_length == limit || name_length >= FFX_VK_FSR3_NAME_CHARS) {
                return FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
            }
            std::memset(out_name, 0, FFX_VK_FSR3_NAME_CHARS);
            std::memcpy(out_name, name, name_length);
            found = true;
        }
        at += length;
    }
    return found ? FFX_VK_FSR3_BRIDGE_OK : FFX_VK_FSR3_BRIDGE_ERROR_MALFORMED;
}

} // extern "C"
