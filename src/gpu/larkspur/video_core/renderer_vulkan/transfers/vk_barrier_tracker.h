#pragma once

// Which buffer byte ranges were read or written since the last barrier: 64
// red-black trees (32 buffer buckets times the two access kinds) of disjoint
// ranges, ordered by (buffer, begin). Nodes live in one vector and link to
// each other by 21-bit indices packed into one word; freed nodes are reused
// from a stack, and `Clear` releases whole subtrees that are freed lazily,
// one level per reuse, so nothing allocates in the steady state.
//
// Removals do not rebalance: they flag their tree (the root's colour bit),
// which then takes insertions without fix-ups until the next `Clear`. A
// tree's root node never moves; rotations exchange payloads instead.

#include <vector>

#include "common/types.h"

namespace Vulkan {

/// A byte range of one buffer: buffer identity, first and last byte (inclusive).
struct AddressRange {
    u64 buffer = 0;
    u64 begin = 0;
    u64 end = 0;

    bool operator==(const AddressRange&) const = default;
};

enum class Access : u32 {
    Read = 1,
    Write = 2,
};

/// links: bit 0 colour (1 = red), bits 1-21 left child, 22-42 right child,
/// 43-63 parent; index 0 means none.
struct BarrierTreeNode {
    u64 links = 0;
    AddressRange range;
};

class BarrierTracker {
public:
    /// Node indices are 21-bit.
    static constexpr u32 MAX_NODE_INDEX = (1u << 21) - 1;
    static constexpr u32 TREE_COUNT = 64;

    /// `max_node_index` lowers the limit for tests; it never exceeds the
    /// 21-bit maximum.
    explicit BarrierTracker(u32 max_node_index = MAX_NODE_INDEX);

    /// Whether a range of that kind overlaps `range`.
    bool FindRange(const AddressRange& range, Access access) const;
    /// Adds the range, merging it with every range of its kind it overlaps.
    /// At most one node is allocated; past `Full()` that is a fatal assertion.
    void InsertRange(const AddressRange& range, Access access);
    /// Forgets every range.
    void Clear();
    /// True when an insertion might need a node past the index limit: the
    /// owner clears (flushes) first.
    bool Full() const { return free_list.empty() && nodes.size() > max_index; }

    /// The tree of a buffer and kind.
    static u32 TreeOf(u64 buffer, Access access);

    // For tests and benchmarks.
    u32 NodeCount() const { return static_cast<u32>(nodes.size()); }
    u32 FreeCount() const { return static_cast<u32>(free_list.size()); }
    /// Checks the tree's order, links and (for unflagged trees) red-black
    /// shape; false with the first fault in `fault`.
    bool CheckTree(u32 tree, const char** fault) const;
    /// The ranges of a tree in order.
    std::vector<AddressRange> Ranges(u32 tree) const;

private:
    static constexpr u64 INDEX_MASK = (u64{1} << 21) - 1;

    u32 Left(u32 node) const { return static_cast<u32>((nodes[node].links >> 1) & INDEX_MASK); }
    u32 Right(u32 node) const { return static_cast<u32>((nodes[node].links >> 22) & INDEX_MASK); }
    u32 Parent(u32 node) const { return static_cast<u32>(nodes[node].links >> 43); }
    bool IsRed(u32 node) const { return (nodes[node].links & 1) != 0; }
    /// The right child when `right`, else the left one.
    u32 Child(u32 node, bool right) const { return right ? Right(node) : Left(node); }
    void SetChild(u32 node, bool right, u32 child) { SetField(node, right ? 22 : 1, child); }
    void SetLeft(u32 node, u32 child) { SetField(node, 1, child); }
    void SetRight(u32 node, u32 child) { SetField(node, 22, child); }
    void SetParent(u32 node, u32 parent) { SetField(node, 43, parent); }
    void SetRed(u32 node, bool red) { nodes[node].links = (nodes[node].links & ~u64{1}) | red; }
    void SetField(u32 node, u32 shift, u32 value) {
        nodes[node].links =
            (nodes[node].links & ~(INDEX_MASK << shift)) | (u64{value} << shift);
    }

    u32 FindNode(const AddressRange& range, u32 root) const;
    u32 InsertNode(const AddressRange& range, u32 root);
    void RemoveNode(u32 node, u32 root);
    u32 AllocateNode();
    void FreeNode(u32 index);
    void RebalancePostInsert(u32 node, u32 root);
    /// Left: the right child rises; right: the left child does.
    void Rotate(u32 node, u32 root, bool left);

    u64 occupied = 0;
    u64 grown = 0;
    std::vector<BarrierTreeNode> nodes;
    std::vector<u32> free_list;
    u32 max_index;
};

} // namespace Vulkan
