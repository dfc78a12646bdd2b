/*
 * Keeps disjoint byte ranges in 64 trees that share one node vector, and joins ranges as
 * overlapping ones arrive. An insertion descends from the root chosen by buffer and access kind,
 * and ends in a new leaf, a node grown in place, or the removal of several nodes followed by the
 * insertion of their union. Index 0 stands for no node, and indices 1 to 64 are permanent roots.
 * One bit mask tells which trees hold ranges and another which roots have had children, so a clear
 * need not walk the nodes. Allocation drains the free list before it extends the vector.
 */
#include "video_core/renderer_vulkan/transfers/vk_barrier_tracker.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "common/assert.h"

namespace Vulkan {

namespace {

// Both ends are inclusive, so [0, 255] and [256, 511] do not overlap and stay two nodes.
bool Overlaps(const AddressRange& node, const AddressRange& range) {
    return node.buffer == range.buffer && node.end >= range.begin && node.begin <= range.end;
}

/// Whether the descent goes right at a node: it orders below the range.
bool GoesRight(const AddressRange& node, const AddressRange& range) {
    // Comparing the begins is enough because the descents test Overlaps first: a disjoint node of
    // the same buffer lies wholly on one side of the range.
    return node.buffer < range.buffer || (node.buffer == range.buffer && node.begin < range.begin);
}

} // namespace

BarrierTracker::BarrierTracker(u32 max_node_index)
    : max_index{std::min(max_node_index, MAX_NODE_INDEX)} {
    // Index 0 is a placeholder that lets a zero link mean no child. The roots then take indices 1
    // to 64, tree t at t + 1. The limit must be at least 64, or the assertion in AllocateNode
    // fires during construction.
    nodes.emplace_back();
    for (u32 tree = 0; tree < TREE_COUNT; ++tree) {
        AllocateNode();
    }
}

u32 BarrierTracker::TreeOf(u64 buffer, Access access) {
    // Only the low 32 bits of the identity enter the hash. Different buffers can share a bucket,
    // which is why the node comparisons look at the buffer too.
    const u32 h = static_cast<u32>(buffer) * 0x16EBFu;
    const u32 bucket = (h ^ (h >> 16)) & 31;
    return bucket + (access == Access::Write ? 32 : 0);
}

bool BarrierTracker::FindRange(const AddressRange& range, Access access) const {
    return FindNode(range, TreeOf(range.buffer, access) + 1) != 0;
}

u32 BarrierTracker::FindNode(const AddressRange& range, u32 root) const {
    // A root keeps its old range after a clear, so the occupied bit, not the node, tells whether
    // the tree holds anything.
    if (((occupied >> (root - 1)) & 1) == 0) {
        return 0;
    }
    u32 node = root;
    while (node != 0) {
        const AddressRange& at = nodes[node].range;
        if (Overlaps(at, range)) {
            return node;
        }
        node = GoesRight(at, range) ? Right(node) : Left(node);
    }
    return 0;
}

// Returns 0 when the range went in as a new node, or else the index of the first overlapping node
// on the path, with the tree unchanged so that the caller can merge.
u32 BarrierTracker::InsertNode(const AddressRange& range, u32 root) {
    const u64 bit = u64{1} << (root - 1);
    if ((occupied & bit) == 0) {
        occupied |= bit;
        // Zeroing the links also drops a removal flag that the root may still carry from before
        // the tree became empty.
        nodes[root].links = 0;
        nodes[root].range = range;
        return 0;
    }
    u32 parent = 0;
    bool right = false;
    for (u32 node = root; node != 0;) {
        const AddressRange& at = nodes[node].range;
        if (Overlaps(at, range)) {
            return node;
        }
        parent = node;
        right = GoesRight(at, range);
        node = right ? Right(node) : Left(node);
    }
    // This can reallocate the vector, so no reference into `nodes` may be held across it.
    const u32 node = AllocateNode();
    nodes[node].range = range;
    nodes[node].links = 0;
    SetParent(node, parent);
    SetRed(node, true);
    if (right) {
        SetRight(parent, node);
    } else {
        SetLeft(parent, node);
    }
    // A red leaf directly under the root breaks no rule. In a flagged tree the black heights may
    // already differ, and the rebalancing would also erase the flag when it paints the root black
    // at its end.
    if (parent != root && !IsRed(root)) {
        RebalancePostInsert(node, root);
    }
    grown |= bit;
    return 0;
}

void BarrierTracker::InsertRange(const AddressRange& range, Access access) {
    const u32 root = TreeOf(range.buffer, access) + 1;
    const u32 hit = InsertNode(range, root);
    if (hit == 0) {
        return;
    }
    // The overlapping node may cover the range, stick out on one side or lie inside it; only the
    // uncovered parts can reach further nodes.
    const AddressRange found = nodes[hit].range;
    if (found.begin <= range.begin && range.end <= found.end) {
        return;
    }
    bool touches = false;
    if (range.begin < found.begin) {
        // The comparison above keeps found.begin - 1 from wrapping below zero, as the one below
        // does for found.end + 1.
        touches = FindNode({range.buffer, range.begin, found.begin - 1}, root) != 0;
    }
    if (!touches && found.end < range.end) {
        touches = FindNode({range.buffer, found.end + 1, range.end}, root) != 0;
    }
    if (!touches) {
        // Growing the node in place keeps the order of the tree.
        nodes[hit].range.begin = std::min(range.begin, found.begin);
        nodes[hit].range.end = std::max(range.end, found.end);
        return;
    }
    // Removes each overlapping node while widening to the union: with [0, 99] and [200, 299]
    // stored, inserting [50, 250] removes both and adds [0, 299]. At least two ranges go, which
    // frees a node, so the final insertion never extends the pool.
    u64 lo = range.begin;
    u64 hi = range.end;
    for (u32 node; (node = FindNode({range.buffer, lo, hi}, root)) != 0;) {
        // The bounds must be read before RemoveNode, which can move another payload into this
        // index.
        lo = std::min(lo, nodes[node].range.begin);
        hi = std::max(hi, nodes[node].range.end);
        RemoveNode(node, root);
    }
    InsertNode({range.buffer, lo, hi}, root);
}

void BarrierTracker::RemoveNode(u32 node, u32 root) {
    u32 target = node;
    if (Left(node) != 0 && Right(node) != 0) {
        // With two children, the node keeps its index and takes the payload of the next range in
        // order. That successor has no left child, so it is the simpler one to unlink.
        u32 successor = Right(node);
        while (Left(successor) != 0) {
            successor = Left(successor);
        }
        nodes[node].range = nodes[successor].range;
        target = successor;
    }
    if (target != root && !IsRed(target)) {
        // A black node goes: the tree's balance is no longer guaranteed.
        SetRed(root, true);
    }
    const u32 child = Left(target) != 0 ? Left(target) : Right(target);
    if (child != 0) {
        // The child's payload and links move up and the child's index is freed instead. This keeps
        // a root at its fixed index and the parent's link to the target valid.
        nodes[target].range = nodes[child].range;
        const u32 left = Left(child);
        const u32 right = Right(child);
        SetLeft(target, left);
        SetRight(target, right);
        // The root's bit is the removal flag, so the child's colour must not overwrite it.
        if (target != root) {
            SetRed(target, IsRed(child));
        }
        if (left != 0) {
            SetParent(left, target);
        }
        if (right != 0) {
            SetParent(right, target);
        }
        // The links must be cleared: AllocateNode also frees the children a reused index still
        // names, and these now belong to the target.
        nodes[child] = BarrierTreeNode{};
        FreeNode(child);
        return;
    }
    if (target == root) {
        const u64 bit = u64{1} << (root - 1);
        // The last range is gone. The root stays allocated, and without children it leaves Clear
        // nothing to release.
        occupied &= ~bit;
        grown &= ~bit;
        return;
    }
    const u32 parent = Parent(target);
    if (Left(parent) == target) {
        SetLeft(parent, 0);
    } else {
        SetRight(parent, 0);
    }
    nodes[target] = BarrierTreeNode{};
    FreeNode(target);
}

u32 BarrierTracker::AllocateNode() {
    if (free_list.empty()) {
        // The new index equals the current size, so max_index itself can still be used.
        ASSERT_MSG(nodes.size() <= max_index, "Barrier tracker node pool exhausted");
        nodes.emplace_back();
        return static_cast<u32>(nodes.size() - 1);
    }
    const u32 index = free_list.back();
    free_list.pop_back();
    // The top of a subtree that Clear released whole: its children follow.
    FreeNode(Left(index));
    FreeNode(Right(index));
    nodes[index].links = 0;
    return index;
}

void BarrierTracker::FreeNode(u32 index) {
    if (index != 0) {
        free_list.push_back(index);
    }
}

// Costs at most two pushes for each tree marked as grown, however many ranges it holds. For the
// other trees, dropping the occupied bit is enough.
void BarrierTracker::Clear() {
    occupied = 0;
    for (u64 bits = grown; bits != 0; bits &= bits - 1) {
        const u32 root = static_cast<u32>(std::countr_zero(bits)) + 1;
        if (nodes[root].links != 0) {
            FreeNode(Left(root));
            FreeNode(Right(root));
            nodes[root].links = 0;
        }
    }
    grown = 0;
}

// Rotations keep the node at its index and place: the rising child and the
// node exchange payloads, and colours travel with the payloads. A root stays
// black; the fix-up rotates at a root only after painting it red, so the
// payload it hands down is red. Rotating left, the right child rises.
void BarrierTracker::Rotate(u32 node, u32 root, bool left) {
    const u32 rising = Child(node, left);
    const u32 a = Child(node, !left);
    const u32 b = Child(rising, !left);
    const u32 c = Child(rising, left);
    std::swap(nodes[node].range, nodes[rising].range);
    const bool node_red = node == root || IsRed(node);
    const bool rising_red = IsRed(rising);
    SetChild(node, !left, rising);
    SetChild(node, left, c);
    SetChild(rising, !left, a);
    SetChild(rising, left, b);
    SetParent(rising, node);
    if (a != 0) {
        SetParent(a, rising);
    }
    if (c != 0) {
        SetParent(c, node);
    }
    if (node != root) {
        SetRed(node, rising_red);
    }
    SetRed(rising, node_red);
}

// Expects an unflagged tree with a red new leaf. A red uncle moves the conflict two levels up by
// recolouring; otherwise one or two rotations end it.
void BarrierTracker::RebalancePostInsert(u32 node, u32 root) {
    while (node != root) {
        u32 parent = Parent(node);
        if (parent == root || !IsRed(parent)) {
            break;
        }
        u32 grand = Parent(parent);
        const bool left_side = parent == Left(grand);
        const u32 uncle = left_side ? Right(grand) : Left(grand);
        if (uncle != 0 && IsRed(uncle)) {
            SetRed(parent, false);
            SetRed(uncle, false);
            // Painting the root red would mark the tree as flagged.
            if (grand != root) {
                SetRed(grand, true);
            }
            node = grand;
            continue;
        }
        // After a rotation at the parent the node's index holds the lower of
        // the two payloads, as an outer child: the same index goes on.
        if (node == Child(parent, left_side)) {
            Rotate(parent, root, left_side);
        }
        parent = Parent(node);
        grand = Parent(parent);
        SetRed(parent, false);
        if (grand != root) {
            SetRed(grand, true);
        }
        // Ranges beginning at 10, 20 and 30, inserted in that order into an empty tree, end here:
        // the root index receives 20, with 10 and 30 as red children.
        Rotate(grand, root, !left_side);
        break;
    }
    SetRed(root, false);
}

std::vector<AddressRange> BarrierTracker::Ranges(u32 tree) const {
    std::vector<AddressRange> out;
    if (((occupied >> tree) & 1) == 0) {
        return out;
    }
    // An in-order walk with its own stack, since a flagged tree can grow deep. `tree` counts from
    // 0, while its root index is one higher.
    std::vector<u32> stack;
    u32 node = tree + 1;
    while (node != 0 || !stack.empty()) {
        while (node != 0) {
            stack.push_back(node);
            node = Left(node);
        }
        node = stack.back();
        stack.pop_back();
        out.push_back(nodes[node].range);
        node = Right(node);
    }
    return out;
}

// `fault` is written only on failure and must then point to a valid pointer.
bool BarrierTracker::CheckTree(u32 tree, const char** fault) const {
    const auto fail = [fault](const char* text) {
        *fault = text;
        return false;
    };
    if (((occupied >> tree) & 1) == 0) {
        return true;
    }
    const u32 root = tree + 1;
    // Removals may leave colours and black heights uneven, so a flagged tree is checked only for
    // links, placement and order.
    const bool flagged = IsRed(root);
    // Links and colours, depth first with the black count on the way down.
    struct Visit {
        u32 node;
        u32 blacks;
    };
    std::vector<Visit> stack{{root, 0}};
    s64 leaf_blacks = -1;
    u64 visited = 0;
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        ++visited;
        if (visited > nodes.size()) {
            return fail("cycle");
        }
        const u32 node = visit.node;
        if (TreeOf(nodes[node].range.buffer, tree >= 32 ? Access::Write : Access::Read) != tree) {
            return fail("range in the wrong tree");
        }
        const bool red = node != root && IsRed(node);
        const u32 blacks = visit.blacks + (red ? 0 : 1);
        for (const u32 child : {Left(node), Right(node)}) {
            if (child == 0) {
                // leaf_blacks is -1 until the first missing child sets it; later ones must match
                // that count.
                if (!flagged && leaf_blacks >= 0 && leaf_blacks != blacks) {
                    return fail("black heights differ");
                }
                leaf_blacks = blacks;
                continue;
            }
            if (Parent(child) != node) {
                return fail("parent link");
            }
            if (!flagged && red && IsRed(child)) {
                return fail("red node with a red child");
            }
            stack.push_back({child, blacks});
        }
    }
    const std::vector<AddressRange> ranges = Ranges(tree);
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].end < ranges[i].begin) {
            return fail("inverted range");
        }
        if (i == 0) {
            continue;
        }
        const AddressRange& a = ranges[i - 1];
        const AddressRange& b = ranges[i];
        // Neighbours suffice because the ranges come in tree order. Equal end and begin already
        // count as an overlap, as ends are inclusive.
        if (a.buffer > b.buffer || (a.buffer == b.buffer && a.end >= b.begin)) {
            return fail("order or overlap");
        }
    }
    return true;
}

} // namespace Vulkan
