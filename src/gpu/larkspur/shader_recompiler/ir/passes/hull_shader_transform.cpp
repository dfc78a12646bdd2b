// The hull and domain stages of the guest exchange control points and patch
// constants through LDS, at addresses computed from a small buffer of
// tessellation constants whose V# sits in user data. The host has no such
// memory between stages: the buffer is read at compile time, its words
// become immediates, every LDS access is tagged with the region its address
// derives from, and the accesses become tessellation attribute reads and
// writes; tessellation-factor stores become patch writes.
//
// Guest code of a shape these rewrites cannot follow fails the shader.

#include <deque>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/frontend/translation_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/passes/resource_tracking.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Optimiation::PatternMatching {

/// Matches any value.
struct MatchIgnore {
    // Fills a pattern slot whose operand does not matter, such as the second operand of
    // GetAttributeU32 in the hull patterns.
    bool Match(const IR::Value&) const { return true; }
};

/// Matches the U32 immediate of that value.
struct MatchU32 {
    u32 value;
    // IsImmediate is tested first, so U32() is not called on the result of an instruction. The
    // patterns use this for the offset and count operands of a bit field extract.
    bool Match(const IR::Value& v) const { return v.IsImmediate() && v.U32() == value; }
};

/// Matches that attribute operand.
struct MatchAttribute {
    IR::Attribute attribute;
    bool Match(const IR::Value& v) const {
        return v.Type() == IR::Type::Attribute && v.Attribute() == attribute;
    }
};

/// Matches an instruction of the opcode whose operands match, in order.
template <typename... Args>
struct MatchInstObject {
    IR::Opcode opcode;
    std::tuple<Args...> args;

    // Immediates, empty values and values whose kind is not Opaque are rejected before InstValue()
    // is called, so a pattern can be tried on an arbitrary operand.
    bool Match(const IR::Value& v) const {
        if (v.IsImmediate() || v.IsEmpty() || v.Kind() != IR::Type::Opaque) {
            return false;
        }
        const IR::Inst* inst = v.InstValue();
        if (inst->GetOpcode() != opcode) {
            return false;
        }
        return MatchArgs(inst, std::index_sequence_for<Args...>{});
    }

private:
    template <size_t... I>
    bool MatchArgs(const IR::Inst* inst, std::index_sequence<I...>) const {
        // The fold stops at the first operand that fails. Only as many operands as the pattern
        // lists are looked at, so the opcode must have at least that many; operands beyond them go
        // unchecked.
        return (std::get<I>(args).Match(inst->Arg(I)) && ...);
    }
};

// Deduces the nested pattern type from the arguments, which lets patterns be written inline inside
// one another. Sub-patterns are held by value, so the result does not refer to temporaries.
template <typename... Args>
MatchInstObject<Args...> MakeInstPattern(IR::Opcode opcode, Args... args) {
    return {opcode, {args...}};
}

} // namespace Shader::Optimiation::PatternMatching

namespace Shader::Optimization {
namespace {

using Gcn::UntranslatableShader;
using IR::IREmitter;
using IR::Opcode;

// Stands in ptr_base for a V# that lies directly in user data. With any other ptr_base the field
// is the scalar register holding the low word of a pointer to the V#.
constexpr u32 kUserDataPtrBase = 104;
// Bounds the word index of a constant read: 0 to 8 are accepted, 9 and above fail the shader.
constexpr u32 kNumTessConstantWords = 9;
// Slots 0 to 5 of IR::Patch are taken by the tessellation factors, which FactorPatch casts
// straight from dword numbers, so the generic patch constants start after them.
constexpr u32 kFirstGenericPatch = 6;

// The values are part of the tagging scheme: GetAttributeRegionKind casts the sum of the tags on
// an access to this type. Renumbering them means changing the tags that TessellationPreprocess
// hands to the walker.
enum class AttributeRegion : u32 {
    ControlPointInputs = 0,
    ControlPointOutputs = 1,
    PatchConstants = 2,
};

// Where the V# of the tessellation constants comes from. Two reads are taken to address the same
// buffer when both fields are equal, which is how TessellationPreprocess picks out the reads to
// replace.
struct TessConstantLocation {
    u32 ptr_base;
    // A user data register number when ptr_base is kUserDataPtrBase, otherwise the index of the
    // V#'s first dword behind the pointer.
    u32 dword_offset;
    friend bool operator==(const TessConstantLocation&, const TessConstantLocation&) = default;
};

// The type is compared before U32() is called, so immediates of other types yield false.
bool IsImmU32(const IR::Value& value, u32 expected) {
    return value.IsImmediate() && value.Type() == IR::Type::U32 && value.U32() == expected;
}

// Covers the four opcodes whose operand 0 is the LDS address; the walker and both transforms rely
// on that operand order.
bool IsLdsAccess(Opcode op) {
    return op == Opcode::LoadSharedU32 || op == Opcode::LoadSharedU64 ||
           op == Opcode::WriteSharedU32 || op == Opcode::WriteSharedU64;
}

// Returns null for anything that is not the result of an instruction, so callers can follow
// operands without testing their kind first.
const IR::Inst* InstOf(const IR::Value& value) {
    if (value.IsEmpty() || value.IsImmediate() || value.Kind() != IR::Type::Opaque) {
        return nullptr;
    }
    return value.InstValue();
}

bool IsOp(const IR::Value& value, Opcode op) {
    const IR::Inst* inst = InstOf(value);
    return inst != nullptr && inst->GetOpcode() == op;
}

// True when the outputs start where the inputs do, with the same stride, and a patch has a single
// output control point. Two strides and the base are filled in by TessellationPreprocess from the
// constant buffer, so the answer means nothing before that has happened.
bool IsPassThrough(const RuntimeInfo& runtime_info) {
    const auto& tcs = runtime_info.sw_info.tcs_info;
    return tcs.hs_output_base == 0 && tcs.ls_stride == tcs.output_cp_stride &&
           tcs.num_output_cp == 1;
}

// Follows just the first dword of the V# back to its source and returns nothing for an unknown
// shape. Two shapes are known. A V# whose first dword is user data register 8 gives {104, 8}. One
// whose first dword is loaded at index 4 through a pointer whose low word is register 2 gives {2,
// 4}.
std::optional<TessConstantLocation> FindTessConstantSharp(const IR::Inst* read) {
    const IR::Inst* handle = InstOf(read->Arg(0));
    if (handle == nullptr || handle->GetOpcode() != Opcode::CompositeConstructU32x4) {
        return std::nullopt;
    }
    const IR::Value first = handle->Arg(0);
    if (IsOp(first, Opcode::GetUserData)) {
        return TessConstantLocation{kUserDataPtrBase,
                                    static_cast<u32>(InstOf(first)->Arg(0).ScalarReg())};
    }
    if (IsOp(first, Opcode::ReadConst)) {
        const IR::Inst* read_const = InstOf(first);
        const IR::Value index = read_const->Arg(1);
        const IR::Value pointer = read_const->Arg(0);
        // The index has to be an immediate, since it becomes part of a location that is resolved
        // at compile time.
        if (index.IsImmediate() && IsOp(pointer, Opcode::CompositeConstructU32x2)) {
            const IR::Value low = InstOf(pointer)->Arg(0);
            if (IsOp(low, Opcode::GetUserData)) {
                return TessConstantLocation{static_cast<u32>(InstOf(low)->Arg(0).ScalarReg()),
                                            index.U32()};
            }
        }
    }
    return std::nullopt;
}

/// The first ReadConstBuffer the address derives from, breadth first.
const IR::Inst* FindConstantRead(const IR::Inst* address) {
    std::deque<const IR::Inst*> queue{address};
    // Phis can make the operand graph cyclic. Each instruction is queued once, which ends the
    // search on loops.
    std::unordered_set<const IR::Inst*> visited{address};
    while (!queue.empty()) {
        const IR::Inst* inst = queue.front();
        queue.pop_front();
        if (inst->GetOpcode() == Opcode::ReadConstBuffer) {
            return inst;
        }
        // Operands are queued last to first, so among reads at the same depth the one under the
        // later operand is found first.
        for (size_t i = inst->NumArgs(); i-- > 0;) {
            const IR::Inst* operand = InstOf(inst->Arg(i));
            if (operand != nullptr && visited.insert(operand).second) {
                queue.push_back(operand);
            }
        }
    }
    return nullptr;
}

/// Tags the LDS accesses whose address derives from one tessellation
/// constant; an address reached through a phi whose operands derive from
/// different constants is ambiguous.
class TessConstantUseWalker {
public:
    // Must run while the read still has its users, that is before its uses are replaced by an
    // immediate. Call it once for each constant read; every call counts as a separate walk.
    void MarkTessAttributeUsers(IR::Inst* read, u32 tag) {
        const std::vector<IR::Use> uses(read->Uses().begin(), read->Uses().end());
        for (const IR::Use& use : uses) {
            WalkUsersOfTessConstantHelper(use, tag, false);
        }
        // Gives the next constant a new walk number, so that phis met during this walk are
        // recognised as visited earlier, not as a loop.
        ++walk;
    }

    // Follows the users depth first through whatever instructions they are until an LDS access
    // takes the value as its address. A value that is merely stored by an LDS write arrives at
    // operand 1 and does not tag it.
    void WalkUsersOfTessConstantHelper(IR::Use use, u32 tag, bool ambiguous) {
        IR::Inst* const user = use.user;
        if (IsLdsAccess(user->GetOpcode()) && use.operand == 0) {
            // Tags add up across walks. An address derived from word 3 alone ends at 1, one
            // derived from words 2 and 3 ends at 2, the same region as word 5, and one derived
            // from words 3 and 5 ends at 3, which is refused later.
            user->SetFlags<u32>(user->Flags<u32>() + tag);
            if (ambiguous) {
                throw UntranslatableShader(
                    "Assertion Failed!\nLDS instruction {} accesses ambiguous attribute type",
                    IR::NameOf(user->GetOpcode()));
            }
            return;
        }
        if (user->GetOpcode() == Opcode::Phi) {
            const auto [it, inserted] =
                phis.try_emplace(user, PhiVisit{walk, static_cast<u16>(use.operand)});
            if (!inserted) {
                PhiVisit& visit = it->second;
                // The same constant has come back to this phi, through a loop or another operand.
                // Its users were already followed in this walk, and going on would recurse without
                // end on a loop.
                if (visit.walk == walk) {
                    return;
                }
                ASSERT_MSG(visit.walk < walk, "A phi was walked by a later walk");
                visit.walk = walk;
                // An earlier constant entered through a different operand, so which one the
                // address holds depends on the path taken at run time. If constant A enters as
                // operand 0 and B as operand 1, B's walk carries the mark down and the LDS access
                // throws. Entering through the same operand is fine: both constants are then parts
                // of one sum.
                if (visit.operand != use.operand) {
                    ambiguous = true;
                }
            }
        }
        const std::vector<IR::Use> uses(user->Uses().begin(), user->Uses().end());
        for (const IR::Use& next : uses) {
            WalkUsersOfTessConstantHelper(next, tag, ambiguous);
        }
    }

private:
    // Records the latest walk that reached a phi and the operand through which the first walk
    // entered it.
    struct PhiVisit {
        u32 walk;
        u16 operand;
    };
    // Kept across walks, because ambiguity shows up only when a later constant reaches a phi that
    // an earlier one has passed. One walker must therefore serve all constants of a program.
    std::unordered_map<const IR::Inst*, PhiVisit> phis;
    u32 walk = 1;
};

// Turns the tags left by the walker into a region, so TessellationPreprocess must have run first.
// Without tags the address derives from none of the base constants and belongs to the hull's
// inputs.
AttributeRegion GetAttributeRegionKind(const IR::Inst* inst, const Info& info,
                                       const RuntimeInfo& runtime_info) {
    const u32 tags = inst->Flags<u32>();
    if (tags == 0) {
        return AttributeRegion::ControlPointInputs;
    }
    // A pass-through hull has its outputs on top of its inputs, so no separate output region is
    // told apart: a tag of 1 means patch constants here and ControlPointOutputs is not returned.
    // The stage is tested first, so the hull's runtime info is not consulted for the domain stage.
    if (info.l_stage == SwStage::TessellationControl && IsPassThrough(runtime_info)) {
        if (tags != 1) {
            throw UntranslatableShader("Assertion Failed!\nLDS address of tag {} in a pass-through "
                                       "hull shader",
                                       tags);
        }
        return AttributeRegion::PatchConstants;
    }
    // Holds the cast below to the enum's range: 1 becomes ControlPointOutputs and 2
    // PatchConstants.
    if (tags >= 3) {
        throw UntranslatableShader("Assertion Failed!\nLDS address derives from {} regions", tags);
    }
    return static_cast<AttributeRegion>(tags);
}

// Recognises a product with the stride as a factor. The test is conservative: false just means
// that the addend is kept. With stride 32 the immediate 32 passes, while 64 does not.
bool IsDivisibleByStride(const IR::Value& value, u32 stride) {
    if (value.IsImmediate()) {
        return value.Type() == IR::Type::U32 && value.U32() == stride;
    }
    const IR::Inst* inst = InstOf(value);
    if (inst == nullptr) {
        return false;
    }
    switch (inst->GetOpcode()) {
    case Opcode::BitFieldUExtract:
    case Opcode::BitFieldSExtract:
        // An extract of the low 24 bits, signed or unsigned, is looked through, so that a factor
        // of a 24-bit multiplication is still recognised. Other bit ranges are not.
        if (IsImmU32(inst->Arg(1), 0) && IsImmU32(inst->Arg(2), 24)) {
            return IsDivisibleByStride(inst->Arg(0), stride);
        }
        return false;
    case Opcode::IMul32:
        // One factor equal to the stride is enough, and products of products are searched as well.
        return IsDivisibleByStride(inst->Arg(0), stride) ||
               IsDivisibleByStride(inst->Arg(1), stride);
    default:
        return false;
    }
}

// Splits a tree of additions into its addends, collects those that must stay and returns whether
// at least one was dropped. For a stride of 32, vertex * 32 + 20 leaves 20 in the list and returns
// true.
bool TryOptimizeAddendInModulo(const IR::Value& value, u32 stride, std::vector<IR::U32>& addends) {
    if (IsOp(value, Opcode::IAdd32)) {
        const IR::Inst* add = InstOf(value);
        // Both sides are evaluated before they are combined. Writing the calls directly into the
        // || would skip the right side once the left had dropped something, and its addends would
        // be missing from the rebuilt address.
        const bool a = TryOptimizeAddendInModulo(add->Arg(0), stride, addends);
        const bool b = TryOptimizeAddendInModulo(add->Arg(1), stride, addends);
        return a || b;
    }
    if (IsDivisibleByStride(value, stride)) {
        return true;
    }
    addends.emplace_back(value);
    return false;
}

/// The address with the addends that are multiples of the stride dropped:
/// the same value modulo the stride.
IR::U32 TryOptimizeAddressModulo(const IR::U32& address, u32 stride, IREmitter& ir) {
    std::vector<IR::U32> addends;
    // With nothing dropped the original address is returned and no instructions are added.
    if (!TryOptimizeAddendInModulo(address, stride, addends)) {
        return address;
    }
    // If each addend was a multiple of the stride the list is empty and the result is the
    // immediate 0, the start of the control point.
    IR::U32 rebuilt = IREmitter::Imm32(0u);
    for (const IR::U32& addend : addends) {
        rebuilt = IR::U32{ir.IAdd(rebuilt, addend)};
    }
    return rebuilt;
}

// Splits a byte address within the region into vertex, attribute and component. At stride 32,
// address 84 gives vertex 2 and offset 20, hence attribute 1 and component 1. The addresses are
// relative to the region and the patch because TessellationPreprocess has replaced the region
// bases and the patch number by 0.
IR::F32 ReadTessControlPointAttribute(IR::U32 address, u32 stride, IREmitter& ir,
                                      u32 second_dword, bool output) {
    // The stride is the divisor of both the division and the modulo below.
    if (stride == 0) {
        throw UntranslatableShader("Control points of stride 0 in the tessellation constants");
    }
    // The second dword of a 64-bit load moves the address before it is split, so it carries
    // properly: offset 12 plus 4 is attribute 1, component 0.
    if (second_dword != 0) {
        address = IR::U32{ir.IAdd(address, IREmitter::Imm32(4u))};
    }
    // The vertex needs the full address. The shortened one is valid only modulo the stride, as the
    // addends it leaves out are what selects the vertex.
    const IR::U32 vertex = ir.IDiv(address, IREmitter::Imm32(stride));
    const IR::U32 offset =
        ir.IMod(TryOptimizeAddressModulo(address, stride, ir), IREmitter::Imm32(stride));
    // An attribute is 16 bytes, four dwords: the bits above the low four select the attribute, and
    // bits 2 and 3 the component.
    const IR::U32 attribute{ir.ShiftRightLogical(offset, IREmitter::Imm32(4u))};
    const IR::U32 component{ir.ShiftRightLogical(
        IR::U32{ir.BitwiseAnd(offset, IREmitter::Imm32(15u))}, IREmitter::Imm32(2u))};
    // The output form is for a hull shader reading back its own outputs. To the domain stage the
    // hull's outputs are inputs, so it passes false.
    return output ? ir.ReadTcsGenericOuputAttribute(vertex, attribute, component)
                  : ir.GetTessGenericAttribute(vertex, attribute, component);
}

// Patch slots are chosen at compile time, so the address must have folded to an immediate. That
// depends on TessellationPreprocess replacing the region base by 0 and running constant
// propagation afterwards.
u32 ImmediateAddress(const IR::Inst& inst, const char* message) {
    const IR::Value address = inst.Arg(0);
    if (!address.IsImmediate()) {
        throw UntranslatableShader("{}, inst {}", message, IR::NameOf(inst.GetOpcode()));
    }
    return address.U32();
}

// Converts a byte address in the patch constant region to a slot: address 20 is dword 5, so its
// first dword is slot 11 and the second slot 12. Hull writes and domain reads both go through
// here, which keeps the two stages on the same slots.
IR::Patch GenericPatch(u32 address, u32 second_dword) {
    return static_cast<IR::Patch>(kFirstGenericPatch + address / 4 + second_dword);
}

// Maps a dword of the factor buffer to a patch slot for the tessellation type. Dwords beyond the
// type's factors leave the switch and throw at the end.
IR::Patch FactorPatch(u32 dword, u32 tess_type) {
    switch (tess_type) {
    case 2:  // quads
        if (dword <= 5) {
            return static_cast<IR::Patch>(dword);
        }
        break;
    case 1:  // triangles
        if (dword <= 2) {
            return static_cast<IR::Patch>(dword);
        }
        // A triangle has three edge factors, so its inner factor follows directly as dword 3. A
        // plain cast would land on an outer factor, as the quad layout has four of those first.
        if (dword == 3) {
            return IR::Patch::TessellationLodInteriorU;
        }
        break;
    case 0:  // isolines
        if (dword <= 1) {
            return static_cast<IR::Patch>(dword);
        }
        break;
    default:
        throw UntranslatableShader("Unreachable code!\nUnknown tessellation type {}", tess_type);
    }
    throw UntranslatableShader("Assertion Failed!\nTessellation factor {} of type {}", dword,
                               tess_type);
}

/// The value read, as the load's type: one dword, or two packed.
IR::Value LoadResult(IREmitter& ir, const IR::Inst& load,
                     const std::function<IR::F32(u32 second_dword)>& read) {
    // The result has the type of the load it replaces, so it can be handed to ReplaceUsesWith
    // unchanged. The callback is called once for each dword, low one first.
    if (load.GetOpcode() == Opcode::LoadSharedU32) {
        return ir.BitCast<IR::U32, IR::F32>(read(0));
    }
    const IR::U32 lo = ir.BitCast<IR::U32, IR::F32>(read(0));
    const IR::U32 hi = ir.BitCast<IR::U32, IR::F32>(read(1));
    return ir.PackUint2x32(ir.CompositeConstruct(lo, hi));
}

/// The dwords an LDS write stores, as floats.
std::vector<IR::F32> WrittenDwords(IREmitter& ir, const IR::Inst& write) {
    // Operand 1 is the stored value. A 64-bit write gives its low dword first, so the position in
    // the result is the dword's distance from the address.
    if (write.GetOpcode() == Opcode::WriteSharedU32) {
        return {ir.BitCast<IR::F32, IR::U32>(IR::U32{write.Arg(1)})};
    }
    const IR::Value words = ir.UnpackUint2x32(IR::U64{write.Arg(1)});
    return {ir.BitCast<IR::F32, IR::U32>(IR::U32{ir.CompositeExtract(words, 0)}),
            ir.BitCast<IR::F32, IR::U32>(IR::U32{ir.CompositeExtract(words, 1)})};
}

// Expects a store for which IsFactorStore holds. Every check, including the mapping to patches,
// comes before the first patch write is emitted.
void RewriteFactorStore(IR::Block& block, IR::Block::iterator it, const RuntimeInfo& runtime_info) {
    IR::Inst& store = *it;
    const IR::U32 index = IR::GetBufferAddressComponent(&store, 0);
    const IR::U32 voffset = IR::GetBufferAddressComponent(&store, 1);
    // The factor number must be known at compile time, so the index has to be 0 and the offset an
    // immediate. The scalar offset is left out of the sum, being the base of the factor buffer
    // itself.
    if (!index.IsImmediate() || index.U32() != 0 || !voffset.IsImmediate()) {
        throw UntranslatableShader("Assertion Failed!\nunhandled pattern in tess factor store");
    }
    // Byte offsets become a dword number: an instruction offset of 8 plus a voffset of 4 makes the
    // store begin at dword 3.
    const u32 first = (store.Flags<IR::BufferInstInfo>().imm_offset + voffset.U32()) / 4;
    std::vector<IR::Value> dwords;
    if (store.GetOpcode() == Opcode::StoreBufferU32) {
        dwords.push_back(store.Arg(2));
    } else {
        const IR::Inst* vector = InstOf(store.Arg(2));
        const Opcode construct = store.GetOpcode() == Opcode::StoreBufferU32x2
                                     ? Opcode::CompositeConstructU32x2
                                 : store.GetOpcode() == Opcode::StoreBufferU32x3
                                     ? Opcode::CompositeConstructU32x3
                                     : Opcode::CompositeConstructU32x4;
        // The vector must be built in one step with the width of the store, so that each dword can
        // be taken from its operands.
        if (vector == nullptr || vector->GetOpcode() != construct) {
            throw UntranslatableShader("Assertion Failed!\nunhandled pattern in tess factor store");
        }
        for (size_t k = 0; k < vector->NumArgs(); ++k) {
            dwords.push_back(vector->Arg(k));
        }
    }
    const u32 tess_type = runtime_info.sw_info.tcs_info.tess_type;
    std::vector<IR::Patch> patches;
    for (u32 k = 0; k < dwords.size(); ++k) {
        patches.push_back(FactorPatch(first + k, tess_type));
    }
    IREmitter ir{block, it};
    for (size_t k = 0; k < dwords.size(); ++k) {
        const IR::Value& dword = dwords[k];
        // A dword that was a float before being cast for the store is used directly, which avoids
        // casting it there and back.
        const IR::F32 value = IsOp(dword, Opcode::BitCastU32F32)
                                  ? IR::F32{InstOf(dword)->Arg(0)}
                                  : ir.BitCast<IR::F32, IR::U32>(IR::U32{dword});
        ir.SetPatch(patches[k], value);
    }
    store.Invalidate();
}

// A store belongs to the tessellation factors if its scalar offset is the factor buffer's base
// attribute. Other buffer stores stay as they are.
bool IsFactorStore(const IR::Inst& store) {
    const IR::U32 soffset = IR::GetBufferAddressComponent(&store, 2);
    const IR::Inst* base = InstOf(soffset);
    return base != nullptr && base->GetOpcode() == Opcode::GetAttributeU32 &&
           base->Arg(0).Attribute() == IR::Attribute::TessFactorsBufferBase;
}

} // namespace

// Must run before HullShaderTransform and DomainShaderTransform, which depend on the strides it
// writes to runtime_info and the tags it leaves on LDS accesses. It first locates and reads the
// constants, then replaces their reads, then simplifies the hull's invocation info, and finally
// folds what has become constant.
void TessellationPreprocess(IR::Program& program, RuntimeInfo& runtime_info) {
    Info& info = program.info;
    const bool hull = info.l_stage == SwStage::TessellationControl;
    TessellationDataConstantBuffer constants{};
    std::optional<TessConstantLocation> location;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (!IsLdsAccess(inst.GetOpcode())) {
                continue;
            }
            const IR::Inst* address = InstOf(inst.Arg(0));
            const IR::Inst* read = address != nullptr ? FindConstantRead(address) : nullptr;
            // An address without a constant read is legitimate, for example in the hull's input
            // region, and gives no clue to the buffer's location.
            if (read == nullptr) {
                continue;
            }
            const std::optional<TessConstantLocation> found = FindTessConstantSharp(read);
            if (!found) {
                throw UntranslatableShader("Unreachable code!\nFailed to match tess constant sharp");
            }
            // The blocks examined must agree on one buffer, because just one set of constants is
            // read and substituted.
            if (location && *location != *found) {
                throw UntranslatableShader("Assertion Failed!\nTessConstants V# is ambiguous");
            }
            if (!location) {
                location = found;
                info.tess_consts_ptr_base = found->ptr_base;
                info.tess_consts_dword_offset = static_cast<s32>(found->dword_offset);
                // The two location fields are set before this call, which is given no other hint
                // of where the buffer is.
                info.ReadTessConstantBuffer(constants);
                if (hull) {
                    auto& tcs = runtime_info.sw_info.tcs_info;
                    // Later stages take the strides and base from here; IsPassThrough compares
                    // these three values. The domain stage needs just the output stride.
                    tcs.output_cp_stride = constants.words[1];
                    tcs.ls_stride = constants.words[0];
                    tcs.hs_output_base = constants.words[3];
                } else {
                    runtime_info.sw_info.tes_info.output_cp_stride = constants.words[1];
                }
            }
            // Leaves only the instruction loop: one access with a constant read is examined in
            // each block, and the next block is still compared with the location found.
            break;
        }
    }
    if (!location) {
        throw UntranslatableShader(
            "Assertion Failed!\nNo LDS access of the tessellation shader derives from the "
            "tessellation constants");
    }

    TessConstantUseWalker walker;
    for (IR::Block* const block : program.blocks) {
        for (IR::Inst& inst : *block) {
            // Reads of other constant buffers, and those whose V# has an unknown shape, compare
            // unequal to the location and are left alone.
            if (inst.GetOpcode() != Opcode::ReadConstBuffer ||
                FindTessConstantSharp(&inst) != location) {
                continue;
            }
            const IR::Value index = inst.Arg(1);
            if (!index.IsImmediate()) {
                throw UntranslatableShader(
                    "Assertion Failed!\nTessellation constant read with dynamic index");
            }
            const u32 word = index.U32();
            switch (word) {
            case 0:
                if (!hull) {
                    throw UntranslatableShader(
                        "Assertion Failed!\nThe domain shader reads tessellation constant 0");
                }
                // With the stride as an immediate, IsDivisibleByStride can recognise it as a
                // factor of the address.
                inst.ReplaceUsesWith(IREmitter::Imm32(constants.words[0]));
                break;
            case 1:
                inst.ReplaceUsesWith(IREmitter::Imm32(constants.words[1]));
                break;
            case 2:
            case 3:
            case 5:
                // Tagging comes before the replacement, which takes the users away from the read.
                // After it the base is 0, so addresses count from the start of their region and
                // the tag alone tells which region that is.
                walker.MarkTessAttributeUsers(&inst, word == 5 ? 2 : 1);
                inst.ReplaceUsesWith(IREmitter::Imm32(0u));
                break;
            default:
                // Words 4 and 6 to 8 are accepted and keep their reads; an index past the buffer
                // fails.
                if (word >= kNumTessConstantWords) {
                    throw UntranslatableShader(
                        "Assertion Failed!\nTessellation constant {} is past the buffer", word);
                }
                break;
            }
        }
    }

    if (hull) {
        using namespace Optimiation::PatternMatching;
        // Builds the pattern for a bit field taken from the packed invocation info; the
        // attribute's second operand is ignored.
        const auto extract = [](u32 offset, u32 count) {
            return MakeInstPattern(
                Opcode::BitFieldUExtract,
                MakeInstPattern(Opcode::GetAttributeU32,
                                MatchAttribute{IR::Attribute::PackedHullInvocationInfo},
                                MatchIgnore{}),
                MatchU32{offset}, MatchU32{count});
        };
        const auto patch_in_group = extract(0, 8);
        const auto output_point = extract(8, 5);
        const bool pass_through = IsPassThrough(runtime_info);
        for (IR::Block* const block : program.blocks) {
            for (auto it = block->begin(); it != block->end(); ++it) {
                IR::Inst& inst = *it;
                const IR::Value value{&inst};
                if (patch_in_group.Match(value)) {
                    // The patch's number within its group becomes 0, so the LDS address loses its
                    // per-patch part and vertex numbers count within one patch.
                    inst.ReplaceUsesWith(IREmitter::Imm32(0u));
                } else if (output_point.Match(value)) {
                    // Pass-through implies a single output control point, so its number can only
                    // be 0, and the immediate lets more of the address fold.
                    if (pass_through) {
                        inst.ReplaceUsesWith(IREmitter::Imm32(0u));
                    } else {
                        // The new instruction goes in before the current one, so the loop does not
                        // visit it.
                        IREmitter ir{*block, it};
                        inst.ReplaceUsesWith(ir.GetAttributeU32(IR::Attribute::InvocationId, 0));
                    }
                }
            }
        }
    }
    // Folds the zeros and strides just substituted. The transforms need this: ImmediateAddress
    // accepts a patch constant address only once it has become an immediate.
    ConstantPropagationPass(program.post_order_blocks);
}

// Rewrites the hull's LDS accesses and factor stores in place, then adds the input copy for a
// pass-through shader. New instructions are inserted before the one they replace, so the loop does
// not come across them.
void HullShaderTransform(IR::Program& program, const RuntimeInfo& runtime_info) {
    const Info& info = program.info;
    const auto& tcs = runtime_info.sw_info.tcs_info;
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            IR::Inst& inst = *it;
            switch (inst.GetOpcode()) {
            case Opcode::LoadSharedU32:
            case Opcode::LoadSharedU64: {
                const AttributeRegion region = GetAttributeRegionKind(&inst, info, runtime_info);
                if (region == AttributeRegion::PatchConstants) {
                    throw UntranslatableShader(
                        "Assertion Failed!\nUnhandled read of patchconst attribute in hull shader");
                }
                const bool output = region == AttributeRegion::ControlPointOutputs;
                // Input and output control points can have different sizes, so the stride has to
                // follow the region.
                const u32 stride = output ? tcs.output_cp_stride : tcs.ls_stride;
                IREmitter ir{*block, it};
                const IR::U32 address{inst.Arg(0)};
                // The uses move to the new value. The load stays in the block without users.
                inst.ReplaceUsesWith(LoadResult(ir, inst, [&](u32 second) {
                    return ReadTessControlPointAttribute(address, stride, ir, second, output);
                }));
                break;
            }
            case Opcode::WriteSharedU32:
            case Opcode::WriteSharedU64: {
                const AttributeRegion region = GetAttributeRegionKind(&inst, info, runtime_info);
                IREmitter ir{*block, it};
                if (region == AttributeRegion::ControlPointInputs) {
                    throw UntranslatableShader(
                        "Assertion Failed!\nThe hull shader writes its input control points");
                }
                if (region == AttributeRegion::PatchConstants) {
                    const u32 address = ImmediateAddress(inst, "Assertion Failed!\npatch addr non imm");
                    const std::vector<IR::F32> dwords = WrittenDwords(ir, inst);
                    for (u32 k = 0; k < dwords.size(); ++k) {
                        // The second dword of a 64-bit write goes to the slot after the first.
                        ir.SetPatch(GenericPatch(address, k), dwords[k]);
                    }
                } else {
                    if (tcs.output_cp_stride == 0) {
                        throw UntranslatableShader(
                            "Control points of stride 0 in the tessellation constants");
                    }
                    const std::vector<IR::F32> dwords = WrittenDwords(ir, inst);
                    for (u32 k = 0; k < dwords.size(); ++k) {
                        // Each dword is placed separately: with stride 32, a 64-bit write at
                        // offset 12 fills attribute 0, component 3 and attribute 1, component 0.
                        // No vertex is computed, since SetTcsGenericAttribute takes none; the
                        // address contributes just its offset within the control point.
                        IR::U32 address{inst.Arg(0)};
                        if (k != 0) {
                            address = IR::U32{ir.IAdd(address, IREmitter::Imm32(4u))};
                        }
                        const IR::U32 offset =
                            ir.IMod(TryOptimizeAddressModulo(address, tcs.output_cp_stride, ir),
                                    IREmitter::Imm32(tcs.output_cp_stride));
                        const IR::U32 attribute{ir.ShiftRightLogical(offset, IREmitter::Imm32(4u))};
                        const IR::U32 component{ir.ShiftRightLogical(
                            IR::U32{ir.BitwiseAnd(offset, IREmitter::Imm32(15u))},
                            IREmitter::Imm32(2u))};
                        ir.SetTcsGenericAttribute(dwords[k], attribute, component);
                    }
                }
                // Nothing uses the result of a write, so it has to be removed explicitly, and only
                // after its operands have been read.
                inst.Invalidate();
                break;
            }
            case Opcode::StoreBufferU32:
            case Opcode::StoreBufferU32x2:
            case Opcode::StoreBufferU32x3:
            case Opcode::StoreBufferU32x4:
                if (IsFactorStore(inst)) {
                    RewriteFactorStore(*block, it, runtime_info);
                }
                break;
            default:
                break;
            }
        }
    }

    // The copy is added after the loop above, so its attribute accesses are not examined there.
    if (!IsPassThrough(runtime_info)) {
        return;
    }
    // The outputs overlay the inputs: each invocation copies its input
    // control point to its output.
    IR::Block& entry = *program.blocks.front();
    auto at = entry.begin();
    while (at != entry.end() && at->GetOpcode() != Opcode::Prologue) {
        ++at;
    }
    // Steps over the prologue and the instruction after it. If the block has no prologue, or ends
    // within these two steps, there is no place to insert and the shader fails below.
    for (int step = 0; step < 2 && at != entry.end(); ++step) {
        ++at;
    }
    if (at == entry.end()) {
        throw UntranslatableShader(
            "Assertion Failed!\nThe pass-through hull shader has no prologue followed by code");
    }
    IREmitter ir{entry, at};
    const IR::U32 invocation = ir.GetAttributeU32(IR::Attribute::InvocationId, 0);
    // Rounds up to whole attributes: a stride of 40 bytes gives 3, and all four components of the
    // last one are copied too. A stride of 0 copies nothing.
    const u32 attributes = (tcs.ls_stride + 15) / 16;
    for (u32 i = 0; i < attributes; ++i) {
        for (u32 j = 0; j < 4; ++j) {
            const IR::F32 value = ir.GetTessGenericAttribute(invocation, IREmitter::Imm32(i),
                                                             IREmitter::Imm32(j));
            ir.SetTcsGenericAttribute(value, IREmitter::Imm32(i), IREmitter::Imm32(j));
        }
    }
}

// Replaces the domain shader's LDS loads by attribute and patch reads, using the output stride and
// the tags from TessellationPreprocess. Other instructions, LDS writes among them, are passed
// over.
void DomainShaderTransform(const IR::Program& program, const RuntimeInfo& runtime_info) {
    const Info& info = program.info;
    const u32 stride = runtime_info.sw_info.tes_info.output_cp_stride;
    for (IR::Block* const block : program.blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            IR::Inst& inst = *it;
            if (inst.GetOpcode() != Opcode::LoadSharedU32 &&
                inst.GetOpcode() != Opcode::LoadSharedU64) {
                continue;
            }
            const AttributeRegion region = GetAttributeRegionKind(&inst, info, runtime_info);
            IREmitter ir{*block, it};
            IR::Value result;
            switch (region) {
            case AttributeRegion::ControlPointOutputs: {
                const IR::U32 address{inst.Arg(0)};
                result = LoadResult(ir, inst, [&](u32 second) {
                    // The hull's output control points are this stage's input attributes, hence
                    // false for output.
                    return ReadTessControlPointAttribute(address, stride, ir, second, false);
                });
                break;
            }
            case AttributeRegion::PatchConstants: {
                // The slot must be known at compile time, and GenericPatch yields the one the hull
                // wrote for the same address.
                const u32 address = ImmediateAddress(
                    inst, "Assertion Failed!\npatch constant read at a computed address");
                result = LoadResult(ir, inst, [&](u32 second) {
                    return ir.GetPatch(GenericPatch(address, second));
                });
                break;
            }
            // An untagged address derives from none of the region bases, so there is no hull
            // output to map it to.
            case AttributeRegion::ControlPointInputs:
                throw UntranslatableShader(
                    "Assertion Failed!\nThe domain shader reads LDS outside the hull's outputs");
            }
            inst.ReplaceUsesWith(result);
        }
    }
}

} // namespace Shader::Optimization
