// Simplifies groups of phis that carry one value around a loop, on the
// strongly connected components of the phi graph (Tarjan's algorithm, run
// iteratively):
//
// - a conversion that every value entering a component shares (a bit cast,
//   an unpack, a composite extract of one index, any one-argument
//   operation but InverseBallot) moves behind the phis, so the loop carries
//   the unconverted value and converts it once after the phis (a read of a
//   register, an attribute or a handle stays: a phi cannot carry those);
// - components that compute the same thing from the same values in the same
//   blocks merge: the users of the later one read the earlier one.
//
// What becomes redundant stays in the IR without uses for dead code
// elimination.

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/passes/conversion_merge.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {
namespace {

bool IsPhiInst(const IR::Inst& inst) {
    return inst.GetOpcode() == IR::Opcode::Phi;
}

using IR::Inst;
using IR::Opcode;
using IR::Value;

// Marks a phi the search has not numbered yet; real indices count up from 0 in order of discovery.
constexpr u32 kUnvisited = 0xFFFFFFFF;

// Null stands for both an immediate and an empty value, so callers test once for "not produced by
// an instruction".
Inst* AsInst(const Value& value) {
    return value.IsImmediate() || value.IsEmpty() ? nullptr : value.InstValue();
}

// The operation that moves behind the phis. The index matters for composite extracts alone and
// stays 0 for one-argument operations.
struct CommonOp {
    Opcode opcode = Opcode::Void;
    u32 index = 0;
};

/// Whether the operation's argument is a value a phi can carry: a register,
/// an attribute or a resource handle is not.
bool CarriesValue(Opcode op) {
    // HasCommonOp asks this after checking that the operation has exactly one argument, so
    // argument 0 exists.
    switch (IR::ArgTypeOf(op, 0)) {
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::VirtualReg:
    case IR::Type::Attribute:
    case IR::Type::Patch:
    case IR::Type::StringLiteral:
    case IR::Type::Opaque:
    case IR::Type::Void:
        return false;
    default:
        return true;
    }
}

// Extracts take the vector and an index, so the one-argument test in HasCommonOp would turn them
// down. These three are accepted by name, with the index checked separately.
bool IsExtract(Opcode op) {
    return op == Opcode::CompositeExtractU32x2 || op == Opcode::CompositeExtractU32x3 ||
           op == Opcode::CompositeExtractU32x4;
}

// One strongly connected component of the phi graph. The order of phis matters: hashing,
// comparison and merging all pair the phis of two components by position, so it must not change
// once the hash is computed.
struct PhiScc {
    // True while the component waits in the work list of FoldSharedConversions, which keeps it
    // from being listed twice.
    bool queued = false;
    // Set when another component has taken over the users. The entry stays in the vector, because
    // the phis store their component's place in it.
    bool merged = false;
    u64 structure_hash = 0;
    boost::container::small_vector<Inst*, 4> phis;

    bool Contains(const Inst* inst) const {
        return std::ranges::find(phis, inst) != phis.end();
    }

    // Yields phis.size() for an instruction that is not in the component, so callers ask Contains
    // first.
    size_t Position(const Inst* inst) const {
        return static_cast<size_t>(std::ranges::find(phis, inst) - phis.begin());
    }

    // Finds the operation that all values entering the component from outside share. For
    // phi(cast(a), cast(b), itself) it yields the cast; for phi(cast(a), b) it fails unless b is
    // the same cast. One immediate or empty operand is enough to fail.
    bool HasCommonOp(CommonOp& op) const {
        // The fold loop passes the same object again on each round, so the last round's result is
        // cleared first.
        op = CommonOp{};
        bool found = false;
        for (Inst* const phi : phis) {
            for (size_t i = 0; i < phi->NumArgs(); ++i) {
                Inst* const operand = AsInst(phi->Arg(i));
                if (operand == nullptr) {
                    return false;
                }
                // An edge inside the component carries whatever its phis carry, so it puts no
                // condition on the operation.
                if (IsPhiInst(*operand) && Contains(operand)) {
                    continue;
                }
                const Opcode opcode = operand->GetOpcode();
                if (!found) {
                    if (IsExtract(opcode)) {
                        const Value index = operand->Arg(1);
                        if (!index.IsImmediate()) {
                            return false;
                        }
                        op = {opcode, index.U32()};
                    } else if (IR::NumArgsOf(opcode) == 1 && opcode != Opcode::InverseBallot &&
                               !IsPhiInst(*operand) && CarriesValue(opcode)) {
                        op = {opcode, 0};
                    } else {
                        // A phi of another component also ends up here. If that component later
                        // moves a conversion behind its phis, this one reads the conversion
                        // instead and is queued for another try.
                        return false;
                    }
                    found = true;
                    continue;
                }
                if (opcode != op.opcode) {
                    return false;
                }
                // Extracts must agree on the element too: element 0 and element 1 of two vectors
                // have no single extract that could follow the phi.
                if (IsExtract(opcode) &&
                    (!operand->Arg(1).IsImmediate() || operand->Arg(1).U32() != op.index)) {
                    return false;
                }
            }
        }
        // A component that reads nothing but itself (a loop of phis no path
        // from the entry defines, as a tangle of guest branches can leave)
        // carries an undefined value: nothing moves behind it.
        return found;
    }

    // The phis of other components that read this one. A phi reading it through several operands
    // appears several times; the queued flag absorbs the repeats.
    std::vector<Inst*> SccUses() const {
        std::vector<Inst*> users;
        for (Inst* const phi : phis) {
            for (const IR::Use& use : phi->Uses()) {
                if (IsPhiInst(*use.user) && !Contains(use.user)) {
                    users.push_back(use.user);
                }
            }
        }
        return users;
    }

    // Requires that HasCommonOp has just succeeded with this op: operands are used below without a
    // null check, and each one from outside is taken to be that operation.
    void FoldCommonOp(const CommonOp& op) {
        for (Inst* const phi : phis) {
            for (size_t i = 0; i < phi->NumArgs(); ++i) {
                Inst* const operand = AsInst(phi->Arg(i));
                if (IsPhiInst(*operand) && Contains(operand)) {
                    continue;
                }
                // The old conversion is not removed, since other instructions may still use it;
                // the phi just stops reading it.
                phi->SetArg(i, operand->Arg(0));
            }
            // The phi now yields the operation's argument type, for an extract the whole vector,
            // so the type in its flags has to follow.
            phi->SetFlags(static_cast<u32>(IR::ArgTypeOf(op.opcode, 0)));
            phi->SetRegTag(IR::RegTag{});
            // Collected before the new conversion exists. Its own read of the phi is therefore not
            // in the list, and the redirect below cannot make it read itself.
            std::vector<IR::Use> outside;
            for (const IR::Use& use : phi->Uses()) {
                if (!(IsPhiInst(*use.user) && Contains(use.user))) {
                    outside.push_back(use);
                }
            }
            if (outside.empty()) {
                continue;
            }
            IR::Block& block = *phi->GetParent();
            // The conversion goes behind the last leading phi, since phis must stay an unbroken
            // run at the start of the block; PhiSimplificationPass stops at the first other
            // instruction when it gathers them.
            auto after = block.begin();
            while (after != block.end() && IsPhiInst(*after)) {
                ++after;
            }
            const auto conversion =
                IsExtract(op.opcode)
                    ? block.PrependNewInst(after, op.opcode, {Value{phi}, Value{op.index}})
                    : block.PrependNewInst(after, op.opcode, {Value{phi}});
            for (const IR::Use& use : outside) {
                use.user->SetArg(use.operand, Value{&*conversion});
            }
        }
    }

    static u64 Combine(u64 h, u64 v) {
        return h ^ ((h << 12) + (h >> 4) + 0x9E3779B9 + v);
    }

    // Components that IsSameAs accepts must hash alike. Blocks, immediates and positions of inner
    // operands go in, while an outside instruction adds only a 0. Redirecting an outside operand
    // to another outside instruction thus leaves the hash as it was, and the groups in
    // DeduplicateSccs keep their keys.
    void ComputeStructureHash() {
        u64 h = phis.size() + 0x9E3779B9;
        for (Inst* const phi : phis) {
            h = Combine(h, reinterpret_cast<uintptr_t>(phi->GetParent()));
            for (size_t i = 0; i < phi->NumArgs(); ++i) {
                const Value arg = phi->Arg(i);
                h = Combine(h, arg.IsImmediate() ? 1 : 0);
                if (arg.IsImmediate()) {
                    h = Combine(h, arg.Hash());
                } else if (IsPhiInst(*arg.InstValue()) && Contains(arg.InstValue())) {
                    h = Combine(h, 1);
                    h = Combine(h, Position(arg.InstValue()));
                } else {
                    h = Combine(h, 0);
                }
            }
        }
        structure_hash = h;
    }

    // Compares phi by phi in stored order. With a = phi(x, a) and b = phi(x, b) in one block, x is
    // the same instruction and both second operands are inner ones at position 0, so the two
    // match.
    bool IsSameAs(const PhiScc& other) const {
        if (phis.size() != other.phis.size()) {
            return false;
        }
        for (size_t k = 0; k < phis.size(); ++k) {
            const Inst* const a = phis[k];
            const Inst* const b = other.phis[k];
            // Equal blocks mean that the operands belong to the same predecessors, and that the
            // earlier phi is available wherever the later one was.
            if (a->GetParent() != b->GetParent() || a->NumArgs() != b->NumArgs()) {
                return false;
            }
            for (size_t i = 0; i < a->NumArgs(); ++i) {
                const Value x = a->Arg(i);
                const Value y = b->Arg(i);
                if (x.IsImmediate() != y.IsImmediate()) {
                    return false;
                }
                if (x.IsImmediate()) {
                    if (x.Hash() != y.Hash()) {
                        return false;
                    }
                    continue;
                }
                const Inst* const xi = x.InstValue();
                const Inst* const yi = y.InstValue();
                if (xi->GetOpcode() != yi->GetOpcode()) {
                    return false;
                }
                // Values from outside that are not phis must be the very same instruction; two
                // separate instructions computing equal results do not match.
                if (!IsPhiInst(*xi)) {
                    if (xi != yi) {
                        return false;
                    }
                    continue;
                }
                if (xi->Type() != yi->Type()) {
                    return false;
                }
                const bool x_inside = Contains(xi);
                const bool y_inside = other.Contains(yi);
                // Inner operands match by position, as the two components consist of different
                // phis. Outer ones must be the same phi, and an inner one never matches an outer
                // one.
                if (x_inside && y_inside) {
                    if (Position(xi) != other.Position(yi)) {
                        return false;
                    }
                } else if (x_inside || y_inside || xi != yi) {
                    return false;
                }
            }
        }
        return true;
    }
};

// Tarjan's search over phi operands. For a = phi(x, b) and b = phi(a, y), a gets index 0 and b
// index 1. From b the search meets a on the stack, which lowers b's link to 0. Back at a, link and
// index are both 0, so b and a are popped as one component, in that order.
class PhiSccFinder {
public:
    struct NodeInfo {
        u32 index = kUnvisited;
        u32 low_link = kUnvisited;
        bool on_stack = false;
    };

    explicit PhiSccFinder(std::span<Inst* const> phis) {
        for (Inst* const phi : phis) {
            if (nodes[phi].index == kUnvisited) {
                StrongConnect(phi);
            }
        }
        // From here on a phi leads to its component through this number, so components must not be
        // reordered or erased.
        for (size_t i = 0; i < components.size(); ++i) {
            for (Inst* const phi : components[i].phis) {
                phi->SetSccIndex(static_cast<u32>(i));
            }
        }
    }

    void StrongConnect(Inst* root) {
        // Explicit frames replace recursion, so a long chain of phis does not use up the host's
        // stack. The next field is the operand to look at when the frame is resumed.
        struct Frame {
            Inst* phi;
            size_t next;
        };
        boost::container::small_vector<Frame, 8> frames;
        const auto enter = [&](Inst* phi) {
            NodeInfo& node = nodes[phi];
            node.index = node.low_link = next_index++;
            node.on_stack = true;
            stack.push_back(phi);
            frames.push_back({phi, 0});
        };
        enter(root);
        while (!frames.empty()) {
            Frame& frame = frames.back();
            Inst* const phi = frame.phi;
            if (frame.next < phi->NumArgs()) {
                // The counter advances before a new phi is entered, so the frame resumes at the
                // following operand. The frame reference must not be used after enter, whose
                // push_back may move the frames.
                Inst* const operand = AsInst(phi->Arg(frame.next++));
                if (operand == nullptr || !IsPhiInst(*operand)) {
                    continue;
                }
                NodeInfo& info = nodes[operand];
                if (info.index == kUnvisited) {
                    // An operand that is numbered but off the stack belongs to a finished
                    // component and does not affect the link.
                    enter(operand);
                } else if (info.on_stack) {
                    nodes[phi].low_link = std::min(nodes[phi].low_link, info.index);
                }
                continue;
            }
            frames.pop_back();
            NodeInfo& node = nodes[phi];
            // Takes the place of the step after a recursive call returns: the caller's link learns
            // how far back its operand could reach.
            if (!frames.empty()) {
                NodeInfo& parent = nodes[frames.back().phi];
                parent.low_link = std::min(parent.low_link, node.low_link);
            }
            // No phi below this one on the stack is reachable from it, so it and everything above
            // it form one component.
            if (node.low_link == node.index) {
                PhiScc component;
                Inst* popped = nullptr;
                do {
                    popped = stack.back();
                    stack.pop_back();
                    nodes[popped].on_stack = false;
                    component.phis.push_back(popped);
                } while (popped != phi);
                components.push_back(std::move(component));
            }
        }
    }

    std::unordered_map<Inst*, NodeInfo> nodes;
    boost::container::small_vector<Inst*, 4> stack;
    std::vector<PhiScc> components;
    u32 next_index = 0;
};

void FoldSharedConversions(std::vector<PhiScc>& components,
                           const std::unordered_map<Inst*, PhiSccFinder::NodeInfo>&) {
    std::vector<size_t> work(components.size());
    for (size_t i = 0; i < components.size(); ++i) {
        work[i] = i;
        components[i].queued = true;
    }
    const auto component_of = [&](const Inst* phi) { return static_cast<size_t>(phi->SccIndex()); };
    while (!work.empty()) {
        const size_t index = work.back();
        work.pop_back();
        PhiScc& component = components[index];
        component.queued = false;
        CommonOp op;
        if (!component.HasCommonOp(op)) {
            continue;
        }
        // Gathered before folding, because the fold redirects these users to the new conversions
        // and they would no longer show up among the phis' uses.
        const std::vector<Inst*> users = component.SccUses();
        // Each round peels one layer. From phi(cast(unpack(p)), cast(unpack(q))) the first round
        // moves the cast, the second puts the unpack between phi and cast, leaving phi(p, q),
        // unpack, cast.
        do {
            component.FoldCommonOp(op);
        } while (component.HasCommonOp(op));
        // These phis now read a conversion where they read a phi before, so a common operation may
        // appear where none was found.
        for (const Inst* const user : users) {
            const size_t other = component_of(user);
            if (other < components.size() && !components[other].queued) {
                components[other].queued = true;
                work.push_back(other);
            }
        }
    }
}

void DeduplicateSccs(std::vector<PhiScc>& components) {
    ConversionMerger merger;
    struct SccGroup {
        boost::container::small_vector<size_t, 4> members;
        bool queued = false;
    };
    std::unordered_map<u64, SccGroup> groups;
    for (size_t i = 0; i < components.size(); ++i) {
        // Hashes are taken after folding has finished, since folding replaces the operands they
        // are built from.
        components[i].ComputeStructureHash();
        groups[components[i].structure_hash].members.push_back(i);
    }
    std::vector<SccGroup*> work;
    for (auto& [hash, group] : groups) {
        if (group.members.size() >= 2) {
            group.queued = true;
            // Pointers to groups stay valid while the map grows, as unordered_map does not move
            // its elements.
            work.push_back(&group);
        }
    }
    while (!work.empty()) {
        SccGroup& group = *work.back();
        work.pop_back();
        group.queued = false;
        // Members were added in ascending component order, so the survivor of a match is the one
        // with the lower index.
        for (size_t a = 0; a < group.members.size(); ++a) {
            PhiScc& first = components[group.members[a]];
            if (first.merged) {
                continue;
            }
            for (size_t b = a + 1; b < group.members.size(); ++b) {
                PhiScc& later = components[group.members[b]];
                if (later.merged || !first.IsSameAs(later)) {
                    continue;
                }
                for (size_t k = 0; k < later.phis.size(); ++k) {
                    Inst* const from = later.phis[k];
                    // A copy, because SetArg changes the use list being walked.
                    const std::vector<IR::Use> uses(from->Uses().begin(), from->Uses().end());
                    for (const IR::Use& use : uses) {
                        // Replaced instructions stay in place as Void and need no update. The
                        // later component's inner edges are kept, so that it ends up read only by
                        // itself.
                        if (use.user->GetOpcode() == Opcode::Void ||
                            (IsPhiInst(*use.user) && later.Contains(use.user))) {
                            continue;
                        }
                        use.user->SetArg(use.operand, Value{first.phis[k]});
                        // The redirect can make the reading phi's component equal to another one,
                        // so its group is compared again, even if it is the group in hand. A group
                        // with a single member has nothing to match.
                        if (IsPhiInst(*use.user)) {
                            const size_t other = use.user->SccIndex();
                            if (other < components.size()) {
                                SccGroup& other_group = groups[components[other].structure_hash];
                                if (!other_group.queued && other_group.members.size() >= 2) {
                                    other_group.queued = true;
                                    work.push_back(&other_group);
                                }
                            }
                        }
                        merger.Merge(*use.user->GetParent());
                    }
                }
                later.merged = true;
            }
        }
    }
}

} // namespace

// Folding runs first, so that components differing only in where they convert can become equal
// before they are compared.
void PhiSimplificationPass(IR::Program& program) {
    std::vector<Inst*> phis;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : block->Instructions()) {
            if (!IsPhiInst(inst)) {
                break;
            }
            phis.push_back(&inst);
        }
    }
    if (phis.empty()) {
        return;
    }
    PhiSccFinder finder{phis};
    FoldSharedConversions(finder.components, finder.nodes);
    DeduplicateSccs(finder.components);
}

} // namespace Shader::Optimization
