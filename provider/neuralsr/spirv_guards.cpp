/*
 * Patches SPIR-V binaries by splicing words into them at places identified by literal result ids.
 * Both guards work in two stages: a walk over the instructions collects evidence that the module
 * has the expected shape, then a second vector is built and swapped in. The input therefore stays
 * unchanged whenever a guard throws. New ids are taken from the module's id bound in word 3, which
 * is raised to match. Neither patch can be applied twice, because the patched code no longer has
 * the shape that the first stage demands.
 */
#include "spirv_guards.h"

#include <cstddef>
#include <initializer_list>
#include <stdexcept>

namespace fsr4 {

namespace {

// The first word of a SPIR-V module in the host's byte order; a byte-swapped module does not match
// and is refused.
constexpr uint32_t kMagic = 0x07230203;
constexpr std::size_t kHeaderWords = 5;

namespace Op {
constexpr uint32_t EntryPoint = 15;
constexpr uint32_t ExecutionMode = 16;
constexpr uint32_t TypeVoid = 19;
constexpr uint32_t TypeBool = 20;
constexpr uint32_t TypeInt = 21;
constexpr uint32_t TypeVector = 23;
constexpr uint32_t TypePointer = 32;
constexpr uint32_t Constant = 43;
constexpr uint32_t Function = 54;
constexpr uint32_t Variable = 59;
constexpr uint32_t Load = 61;
constexpr uint32_t Decorate = 71;
constexpr uint32_t CompositeExtract = 81;
constexpr uint32_t ULessThan = 176;
constexpr uint32_t BitwiseAnd = 199;
constexpr uint32_t ControlBarrier = 224;
constexpr uint32_t Phi = 245;
constexpr uint32_t SelectionMerge = 247;
constexpr uint32_t Label = 248;
constexpr uint32_t Branch = 249;
constexpr uint32_t BranchConditional = 250;
constexpr uint32_t Return = 253;
constexpr uint32_t GroupNonUniformQuadSwap = 366;
} // namespace Op

constexpr uint32_t kExecutionModelGLCompute = 5;
constexpr uint32_t kExecutionModeLocalSize = 17;
constexpr uint32_t kStorageInput = 1;
constexpr uint32_t kDecorationBuiltIn = 11;
constexpr uint32_t kBuiltInGlobalInvocationId = 28;
// The characters are packed lowest byte first: 0x6D 'm', 0x61 'a', 0x69 'i', 0x6E 'n'. The
// terminating zero needs a word of its own, which is the 0 after this literal in the entry point
// check.
constexpr uint32_t kMainLiteral = 0x6E69616D;  // "main"

// Builds an instruction's first word: word0(7, 15) is 0x0007000F, seven words of OpEntryPoint, the
// first one included.
constexpr uint32_t word0(uint32_t count, uint32_t opcode) {
    return count << 16 | opcode;
}

struct ContractError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One instruction of a module: its position and its words.
struct Instruction {
    std::size_t at;
    uint32_t count;
    uint32_t opcode;
    const uint32_t* w;
};

// Calls visit(instruction) for every instruction from word 5; a word count of
// 0 or one running past the end breaks the contract.
template <typename Visit>
void walk(const std::vector<uint32_t>& module, const char* contract, Visit&& visit) {
    std::size_t at = kHeaderWords;
    while (at < module.size()) {
        const uint32_t count = module[at] >> 16;
        // A zero count would loop forever. Comparing with the words left, rather than testing at +
        // count, keeps the check free of overflow and makes every operand within count readable by
        // the visitor.
        if (count == 0 || count > module.size() - at) {
            throw ContractError(contract);
        }
        visit(Instruction{at, count, module[at] & 0xFFFFu, module.data() + at});
        at += count;
    }
}

// Matches the whole instruction, length included, so one with extra operands is rejected even when
// its leading words agree.
bool is(const Instruction& in, std::initializer_list<uint32_t> words) {
    if (in.count != words.size()) {
        return false;
    }
    std::size_t i = 0;
    for (uint32_t word : words) {
        if (in.w[i++] != word) {
            return false;
        }
    }
    return true;
}

constexpr const char* kModel11Contract = "unsupported model-11 SPIR-V row-bounds contract";
constexpr const char* kPrepassContract = "unsupported 4.1.1 prepass quad-bounds contract";

} // namespace

bool guard_model11_rows(std::vector<uint32_t>& module) {
    // The patch names ids up to 95, which a bound of at least 100 leaves room for. It adds five
    // ids, so the upper limit keeps the new bound a + 5 from wrapping around 32 bits.
    if (module.size() < kHeaderWords + 1 || module[0] != kMagic || module[3] < 100 ||
        module[3] > 4294967290u) {
        throw std::runtime_error(kModel11Contract);
    }
    bool entry = false, localSize = false, typeVoid = false, typeBool = false, typeInt = false;
    bool vec3 = false, pointer = false, variable = false, builtIn = false, rowsFound = false;
    bool function = false;
    bool phiNamesEntry = false;
    uint32_t rows = 0;
    std::size_t branchAt = 0;
    int afterFunction = 0;  // instructions seen since the OpFunction of %4
    bool branchFound = false;

    walk(module, kModel11Contract, [&](const Instruction& in) {
        // The counter is set to 1 while OpFunction itself is visited, so this test first sees the
        // instruction after it. The entry block must be just the label %5 and an OpBranch; the
        // patch goes between the two.
        if (afterFunction == 1) {
            if (!is(in, {word0(2, Op::Label), 5})) {
                throw ContractError(kModel11Contract);
            }
        } else if (afterFunction == 2) {
            if (in.opcode != Op::Branch) {
                throw ContractError(kModel11Contract);
            }
            branchAt = in.at;
            branchFound = true;
        }
        if (afterFunction > 0) {
            ++afterFunction;
        }
        switch (in.opcode) {
        case Op::EntryPoint:
            if (entry || !is(in, {word0(7, Op::EntryPoint), kExecutionModelGLCompute, 4,
                                  kMainLiteral, 0, 17, 25})) {
                throw ContractError(kModel11Contract);
            }
            entry = true;
            break;
        // With the patch some invocations return early and would never reach a barrier that the
        // rest of their workgroup waits at, so a module with one is refused.
        case Op::ControlBarrier:
            throw ContractError(kModel11Contract);
        case Op::Function:
            if (in.count >= 3 && in.w[2] == 4) {
                if (function || !is(in, {word0(5, Op::Function), 2, 4, 0, 3})) {
                    throw ContractError(kModel11Contract);
                }
                function = true;
                afterFunction = 1;
            }
            break;
        case Op::Phi:
            // Parents are the odd operands after the result type and id.
            for (uint32_t i = 4; i < in.count; i += 2) {
                // In a seven-word OpPhi, w[3] and w[5] are values and w[4] and w[6] their parent
                // blocks. A match is only noted here, because it matters only if the patch is
                // applied.
                phiNamesEntry = phiNamesEntry || in.w[i] == 5;
            }
            break;
        default:
            localSize = localSize || is(in, {word0(6, Op::ExecutionMode), 4,
                                             kExecutionModeLocalSize, 64, 1, 1});
            typeVoid = typeVoid || is(in, {word0(2, Op::TypeVoid), 2});
            typeBool = typeBool || is(in, {word0(2, Op::TypeBool), 93});
            typeInt = typeInt || is(in, {word0(4, Op::TypeInt), 6, 32, 0});
            vec3 = vec3 || is(in, {word0(4, Op::TypeVector), 15, 6, 3});
            pointer = pointer || is(in, {word0(4, Op::TypePointer), 16, kStorageInput, 15});
            variable = variable || is(in, {word0(4, Op::Variable), 16, 17, kStorageInput});
            builtIn = builtIn || is(in, {word0(4, Op::Decorate), 17, kDecorationBuiltIn,
                                         kBuiltInGlobalInvocationId});
            // Reads the value of the 32-bit constant %95, the row count, which the inserted
            // comparison uses as its limit.
            if (in.count == 4 && in.opcode == Op::Constant && in.w[1] == 6 && in.w[2] == 95) {
                rows = in.w[3];
                rowsFound = true;
            }
            break;
        }
    });

    // The patch reuses these ids without declaring them, so a single missing match means that it
    // could refer to something of another type.
    if (!(entry && localSize && typeVoid && typeBool && typeInt && vec3 && pointer && variable &&
          builtIn && rowsFound && function && branchFound) ||
        (rows != 480 && rows != 960)) {
        throw std::runtime_error(kModel11Contract);
    }
    // 960 is exactly 15 groups of 64. Covering 480 takes eight groups, or 512 invocations, and
    // those with x from 480 to 511 have no row to work on.
    if (rows % 64 == 0) {
        return false;
    }
    // The patch splits the entry block %5: the recorded OpBranch moves into a
    // new block, so an OpPhi that names %5 as its predecessor would name a
    // block that no longer branches to it, and the module would be invalid.
    if (phiNamesEntry) {
        throw std::runtime_error(kModel11Contract);
    }

    const uint32_t a = module[3];
    // Loads the invocation id, takes x and compares it with %95. If x is below, control goes to
    // the merge block a + 3, otherwise to a + 4, which returns. The label a + 3 comes last so that
    // the original OpBranch, copied right behind it, ends that block.
    const uint32_t patch[] = {
        word0(4, Op::Load), 15, a, 17,
        word0(5, Op::CompositeExtract), 6, a + 1, a, 0,
        word0(5, Op::ULessThan), 93, a + 2, a + 1, 95,
        word0(3, Op::SelectionMerge), a + 3, 0,
        word0(4, Op::BranchConditional), a + 2, a + 3, a + 4,
        word0(2, Op::Label), a + 4,
        word0(1, Op::Return),
        word0(2, Op::Label), a + 3,
    };
    static_assert(sizeof patch / sizeof patch[0] == 26);
    std::vector<uint32_t> patched;
    patched.reserve(module.size() + 26);
    patched.insert(patched.end(), module.begin(), module.begin() + static_cast<std::ptrdiff_t>(branchAt));
    patched.insert(patched.end(), std::begin(patch), std::end(patch));
    patched.insert(patched.end(), module.begin() + static_cast<std::ptrdiff_t>(branchAt), module.end());
    patched[3] = a + 5;
    module.swap(patched);
    return true;
}

void guard_fsr411_prepass_quads(std::vector<uint32_t>& module) {
    // Three ids are added later, and this limit leaves ample room for them below the 32-bit
    // maximum.
    if (module.size() < kHeaderWords + 1 || module[0] != kMagic || module[3] > 4294967040u) {
        throw std::runtime_error(kPrepassContract);
    }
    bool localSize = false, quadSwap = false;
    uint32_t type = 0;
    bool extractX = false, extractY = false;
    std::size_t compareX = 0, compareY = 0, firstFunction = 0;

    walk(module, kPrepassContract, [&](const Instruction& in) {
        switch (in.opcode) {
        case Op::ExecutionMode:
            localSize = localSize || (in.count == 6 && in.w[2] == kExecutionModeLocalSize &&
                                      in.w[3] == 256 && in.w[4] == 1 && in.w[5] == 1);
            break;
        case Op::CompositeExtract:
            // Here 81 and 84 are result ids, not the opcode of the same number. The x and y bounds
            // are components 0 and 1 of %80; the result type of x also serves the new constant and
            // both masks.
            if (in.count == 5 && in.w[2] == 81 && in.w[3] == 80 && in.w[4] == 0) {
                type = in.w[1];
                extractX = true;
            }
            if (in.count == 5 && in.w[2] == 84 && in.w[3] == 80 && in.w[4] == 1) {
                extractY = true;
            }
            break;
        case Op::ULessThan:
            if (in.count == 5 && in.w[2] == 83 && in.w[3] == 71 && in.w[4] == 81) {
                compareX = in.at;
            }
            if (in.count == 5 && in.w[2] == 85 && in.w[3] == 72 && in.w[4] == 84) {
                compareY = in.at;
            }
            break;
        // Quad swaps exchange values between neighbouring lanes, so lanes on different sides of a
        // bound would mix. With a bound of 1079, lane 1078 passes and 1079 fails; rounded down to
        // 1078, both fail. Even bounds stay as they are.
        case Op::GroupNonUniformQuadSwap:
            quadSwap = true;
            break;
        case Op::Function:
            if (firstFunction == 0) {
                firstFunction = in.at;
            }
            break;
        default:
            break;
        }
    });

    // Zero can stand for "not found" because instructions start at word 5 and no valid SPIR-V id
    // is 0.
    if (!(localSize && quadSwap && extractX && extractY && type != 0 && compareX != 0 &&
          compareY != 0 && firstFunction != 0)) {
        throw std::runtime_error(kPrepassContract);
    }

    const uint32_t a = module[3];
    std::vector<uint32_t> patched(module.begin(), module.begin() + kHeaderWords);
    // The 14 extra words are one four-word constant and two five-word masks.
    patched.reserve(module.size() + 14);
    patched[3] = a + 3;
    // The offsets from the first walk remain valid, since the module is only read here and the
    // insertions go into the other vector.
    walk(module, kPrepassContract, [&](const Instruction& in) {
        if (in.at == firstFunction) {
            // Module-level constants must come before the first function, and by then their type
            // is declared. The value clears the lowest bit.
            patched.insert(patched.end(), {word0(4, Op::Constant), type, a, 0xFFFFFFFEu});
        } else if (in.at == compareX) {
            patched.insert(patched.end(), {word0(5, Op::BitwiseAnd), type, a + 1, 81, a});
        } else if (in.at == compareY) {
            patched.insert(patched.end(), {word0(5, Op::BitwiseAnd), type, a + 2, 84, a});
        }
        // Taken after a mask has been inserted, so it marks the start of the copied instruction.
        // Word 4 of the comparison is its right operand, which now names the masked bound; the
        // result id stays the same, so later uses need no change.
        const std::size_t own = patched.size();
        patched.insert(patched.end(), in.w, in.w + in.count);
        if (in.at == compareX) {
            patched[own + 4] = a + 1;
        } else if (in.at == compareY) {
            patched[own + 4] = a + 2;
        }
    });
    module.swap(patched);
}

} // namespace fsr4
