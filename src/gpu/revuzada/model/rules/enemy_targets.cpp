/*
 * Decides which enemy target nodes and fights still count, from plain values and times the caller
 * passes in. The target tests share one node check against a list of character handles. Two small
 * stores keep enemy handles across an interruption: one offers them again and again for a limited
 * time, the other gives them back at most once. The remaining code turns handles and refusal
 * reasons into log text.
 */
#include "model/rules/enemy_targets.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

namespace Core::Quillmoor {

namespace {

constexpr s64 kTakeoverMs = 15000;
constexpr s64 kTakeoverRetryMs = 1000;
constexpr s64 kOwnerGapMs = 5000;

bool Contains(std::span<const u32> handles, u32 handle) {
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
}

bool LiveNode(u8 kind, s32 state, u32 handle, std::span<const u32> handles, bool also_kind_7) {
    // The top bit of the kind is dropped before the comparison, so 0x81 counts as kind 1 just like
    // 0x01.
    const u8 k = kind & 0x7F;
    return (k == 1 || (also_kind_7 && k == 7)) && state == 1 && Contains(handles, handle);
}

} // namespace

bool HoldsLiveTarget(std::span<const TargetNodeView> nodes, std::span<const u32> handles, bool also_kind_7) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const TargetNodeView& node) {
        return LiveNode(node.kind, node.state, node.handle, handles, also_kind_7);
    });
}

std::vector<u32> LivePlayerHandlesOf(std::optional<u32> own, std::span<const PlayerCopyView> copies) {
    std::vector<u32> out;
    for (const PlayerCopyView& copy : copies) {
        if (copy.hp > 0 && !copy.disabled && copy.vouched) {
            out.push_back(copy.handle);
        }
    }
    // The own handle goes in without the hp, disabled and vouched tests that the copies pass, so a
    // caller leaves it empty when its own player must not count.
    if (own) {
        out.push_back(*own);
    }
    return out;
}

bool ForgetsTargetNode(u8 kind, s32 state, u32 handle, std::span<const u32> handles) {
    return LiveNode(kind, state, handle, handles, false);
}

void TakeoverFights::Start(std::vector<u32> enemies, s64 now_ms) {
    handles = std::move(enemies);
    started = now_ms;
    last_due.reset();
}

std::vector<u32> TakeoverFights::Due(s64 now_ms) {
    // Started at 0 and polled at 0, 400 and 1000, this gives the handles, nothing, then the
    // handles again; from 15000 on it gives nothing. Start resets last_due, so a new takeover is
    // due at once.
    if (handles.empty() || now_ms - started >= kTakeoverMs || (last_due && now_ms - *last_due < kTakeoverRetryMs)) {
        return {};
    }
    last_due = now_ms;
    return handles;
}

void OwnerGap::Leave(u32 left_map, std::vector<u32> enemies, s64 now_ms) {
    handles = std::move(enemies);
    map = left_map;
    left = now_ms;
}

std::vector<u32> OwnerGap::Back(u32 back_map, s64 now_ms) {
    // The handles leave the store before the map and time are checked, so a return to another map
    // or after 5000 ms drops them for good, and a second call gets nothing.
    std::vector<u32> taken = std::move(handles);
    handles.clear();
    if (back_map != map || now_ms - left >= kOwnerGapMs) {
        return {};
    }
    return taken;
}

std::string EnemyHandlesText(std::span<const u32> handles) {
    if (handles.empty()) {
        return "none";
    }
    std::string out;
    for (const u32 handle : handles) {
        fmt::format_to(std::back_inserter(out), "{}{:#x}", out.empty() ? "" : " ", handle);
    }
    return out;
}

std::string TargetCandidateBlock(const TargetCandidate& c) {
    // Worked out first because control bit 0x2 is let through for an enemy marked dead; such an
    // enemy is then refused further down, with the first reason that applies.
    const bool info_dead = c.info_valid && (c.info_18 & 0x1) != 0;
    if (c.state != 6) {
        return fmt::format("state {} (not 6)", c.state);
    }
    if (!c.built) {
        return "not built";
    }
    if (!c.in_ai_list) {
        return "not in the AI list";
    }
    if ((c.control & 0x1) != 0) {
        return "disabled";
    }
    if ((c.control & 0x4) != 0) {
        return "control 0x4";
    }
    if ((c.control & 0x2) != 0 && !info_dead) {
        return "control 0x2 without info bit 0";
    }
    if (c.wake != 4) {
        return fmt::format("wake {} (not 4)", c.wake);
    }
    if (c.info_valid && (c.info_0d & 0x10) != 0) {
        return "info 0xd bit 0x10";
    }
    if (info_dead) {
        return "marked dead (info 0x18 bit 0)";
    }
    return "";
}

} // namespace Core::Quillmoor
