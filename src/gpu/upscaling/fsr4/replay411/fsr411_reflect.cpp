// Reflection of captured FSR 4.1.1 passes (see fsr411_reflect.h).

#include <algorithm>
#include <cstring>

#include "gpu/upscaling/fsr4/replay411/fsr411_reflect.h"

namespace Fsr411 {

// Walks a SPIR-V module once, collecting names, types, constants, bindings and variables into
// tables indexed by result id, then turns the variables that carry a binding into descriptor
// types. The work is split in two because a variable refers to its type by id, and an execution
// mode may refer to constants that appear later in the module. An id outside the declared bound is
// ignored, while a broken instruction length or an unterminated string fails the call. On failure
// `pass` may already be partly filled, so a caller must not use it.
bool ReflectPass(const std::uint32_t* code, std::size_t words, const std::string& path,
                 ReflectedPass& pass, std::string& error) {
    // One entry per result id; kind 0 marks an id that is no type of interest here. `pointee` and
    // `storage` matter for pointers, `dim` and `sampled` for images.
    struct Type {
        std::uint8_t kind = 0;  // 1 image, 2 sampler, 3 struct, 4 pointer
        std::uint32_t dim = 0, sampled = 0, storage = 0, pointee = 0;
    };
    struct Variable {
        std::uint32_t id, type, storage;
    };
    if (code == nullptr || words < 5) {
        error = "malformed SPIR-V";
        return false;
    }
    // Word 3 of the header is the id bound, and it sizes every table below. The cap keeps a
    // corrupt header from requesting huge allocations.
    const std::uint32_t bound = code[3];
    if (bound == 0 || bound > 0x100000) {
        error = "malformed SPIR-V";
        return false;
    }
    std::vector<Type> types(bound);
    std::vector<std::string> names(bound);
    // Signed 64-bit, so that -1 can mean "no binding" while a full 32-bit binding number still
    // fits.
    std::vector<std::int64_t> bindings(bound, -1);
    std::vector<std::uint32_t> constants(bound, 0);
    std::uint32_t local_ids[3] = {0, 0, 0};
    std::vector<Variable> variables;
    bool entry = false;
    std::uint32_t entry_id = 0;
    // Reads a string literal packed into words. The search for the terminator stops at the end of
    // the instruction, so a string without one returns false instead of running into the next
    // instruction.
    const auto text = [&](std::size_t at, std::size_t end, std::string& out) {
        const char* begin = reinterpret_cast<const char*>(code + at);
        const std::size_t bytes = (end - at) * 4;
        const void* nul = std::memchr(begin, 0, bytes);
        if (nul == nullptr) {
            return false;
        }
        out.assign(begin, static_cast<const char*>(nul));
        return true;
    };
    for (std::size_t at = 5; at < words;) {
        const std::uint32_t count = code[at] >> 16;
        const std::uint32_t opcode = code[at] & 0xFFFF;
        // A zero count would leave `at` in place and loop forever; a count beyond the remaining
        // words would read past the module.
        if (count == 0 || count > words - at) {
            error = "malformed SPIR-V";
            return false;
        }
        const std::uint32_t* op = code + at;
        const std::size_t end = at + count;
        switch (opcode) {
        case 5:
            if (count >= 3 && op[1] < bound && !text(at + 2, end, names[op[1]])) {
                error = "malformed SPIR-V";
                return false;
            }
            break;
        // Takes the first entry point with the compute execution model; later ones are ignored.
        // Its id is kept so that the execution modes of other entry points are not mistaken for
        // this one's.
        case 15:
            if (count >= 4 && op[1] == 5 && !entry) {
                if (!text(at + 3, end, pass.entry)) {
                    error = "malformed SPIR-V";
                    return false;
                }
                entry = true;
                entry_id = op[2];
            }
            break;
        case 16:
            if (count >= 6 && op[2] == 17 && entry && op[1] == entry_id) {
                pass.local[0] = op[3];
                pass.local[1] = op[4];
                pass.local[2] = op[5];
            }
            break;
        case 43:  // OpConstant: type, result, value
            if (count >= 4 && op[2] < bound) {
                constants[op[2]] = op[3];
            }
            break;
        case 331:  // OpExecutionModeId with LocalSizeId (38), as SPIR-V 1.6 compilers write it
            if (count >= 6 && op[2] == 38 && entry && op[1] == entry_id) {
                std::copy(op + 3, op + 6, local_ids);
            }
            break;
        case 25:
            if (count >= 9 && op[1] < bound) {
                types[op[1]] = {1, op[3], op[7], 0, 0};
            }
            break;
        case 26:
            if (count >= 2 && op[1] < bound) {
                types[op[1]].kind = 2;
            }
            break;
        case 30:
            if (count >= 2 && op[1] < bound) {
                types[op[1]].kind = 3;
            }
            break;
        case 32:
            if (count >= 4 && op[1] < bound) {
                types[op[1]] = {4, 0, 0, op[2], op[3]};
            }
            break;
        case 59:
            if (count >= 4 && op[2] < bound) {
                variables.push_back({op[2], op[1], op[3]});
            }
            break;
        case 71:
            if (count >= 4 && op[1] < bound && op[2] == 33) {
                bindings[op[1]] = op[3];
            }
            break;
        default:
            break;
        }
        at = end;
    }
    if (!entry) {
        error = path + ": no compute entry point";
        return false;
    }
    // Resolved after the walk because the three ids name constants defined after the execution
    // mode. An id that is out of range or has no recorded constant becomes 0 and is refused just
    // below.
    if (local_ids[0] != 0) {
        for (int i = 0; i < 3; ++i) {
            pass.local[i] = local_ids[i] < bound ? constants[local_ids[i]] : 0;
        }
    }
    if (pass.local[0] == 0 || pass.local[1] == 0 || pass.local[2] == 0) {
        error = path + ": dispatch size 0";
        return false;
    }
    std::vector<bool> taken(64, false);
    for (const Variable& v : variables) {
        if (bindings[v.id] < 0) {
            continue;
        }
        VkDescriptorType type;
        if (v.storage == 2) {
            type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        } else if (v.storage == 12) {
            type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        } else {
            // A variable's type is a pointer, so the resource type is one step further. `bound`
            // serves as the "not found" value, being outside every table.
            const std::uint32_t pointee =
                v.type < bound && types[v.type].kind == 4 ? types[v.type].pointee : bound;
            if (pointee >= bound) {
                continue;
            }
            const Type& t = types[pointee];
            if (t.kind == 2) {
                type = VK_DESCRIPTOR_TYPE_SAMPLER;
            } else if (t.kind == 1 && t.dim == 5) {
                type = t.sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER
                                      : VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
            } else if (t.kind == 1) {
                type = t.sampled == 2 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                                      : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
            } else {
                continue;
            }
        }
        const std::int64_t number = bindings[v.id];
        // Binding 100 grows the table to 101 entries. Growth stops at 65536, so binding 70000
        // still lies outside it and is skipped by the next test.
        if (number >= static_cast<std::int64_t>(taken.size())) {
            taken.resize(static_cast<std::size_t>(std::min<std::int64_t>(number + 1, 1 << 16)),
                         false);
        }
        // When two variables share a binding number the first one wins, which keeps the numbers
        // unique for the descriptor set layout.
        if (number >= static_cast<std::int64_t>(taken.size()) || taken[number]) {
            continue;
        }
        taken[number] = true;
        std::string name = names[v.id];
        const std::size_t suffix = name.find("_1");
        if (suffix != std::string::npos && suffix + 2 == name.size()) {
            name.erase(suffix);
        }
        pass.bindings.push_back({static_cast<std::uint32_t>(number), type, name});
    }
    return true;
}

} // namespace Fsr411
