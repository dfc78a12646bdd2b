// Two diagnostics of the co-op trace: the control state of the nearest
// characters (with the enemy tracer's arming), and whom the enemies near this
// player target or remember beside whether each player can be targeted.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_kills_hp.h"

namespace Core::Quillmoor::Coop {

namespace {
namespace enemy_trace_logs {

// Logs the state of characters near the local player, each report at its own pace and only when
// its text differs from the last one. LogNearbyEnemyControl sorts living characters by distance,
// may arm the enemy tracer on the nearest and formats the closest few; LogEnemyTargets lists the
// players first, then what nearby enemies target or remember. The helpers give 0 or nothing for an
// absent record, so a gap shows up in the text and does not end the walk. Check times and last
// texts are shared state without a lock, cleared by ResetEnemyTraceLogs.
constexpr s64 kControlPeriodNs = 2'000'000'000;
// In milliseconds, while the period above is in nanoseconds; each is compared with its own clock.
constexpr s64 kTargetsPeriodMs = 1000;
constexpr float kControlRange = 40.0f;
constexpr float kTracerRange = 6.0f;
constexpr float kTargetsRange = 30.0f;
constexpr std::size_t kControlListed = 4;
constexpr std::size_t kTargetsListed = 6;
constexpr u64 kAiListPlace = 0x553B098;
// 2048 bytes hold 256 addresses of eight bytes; a longer span is taken for a bad pair of pointers.
constexpr u64 kMostAiListBytes = 2048;

std::optional<s64> control_checked;
std::string control_last;
std::optional<s64> targets_checked;
// Optional, because an empty line can itself be the last one logged. control_last needs no such
// mark, as its empty text is replaced by " none" before the comparison.
std::optional<std::string> targets_last;

// An absent base and an unreadable field both give 0, so a 0 in the log need not be a stored
// value.
template <typename T>
T Field(u64 base, u64 offset) {
    return base < kPointerFloor ? T{0} : ReadGame<T>(base + offset).value_or(T{0});
}

/// The character's transform (the module record's +0x68), 0 when absent.
u64 TransformOf(u64 character) {
    const u64 modules = ReadPointer(character + 0x3B0);
    return modules == 0 ? 0 : ReadPointer(modules + 0x68);
}

std::optional<float> DistanceTo(const Position& from, u64 transform) {
    Position at{};
    // The three floats are read in one go, so a partly readable transform gives no distance at
    // all.
    if (transform == 0 || !ReadGameBytes(transform + 0x1E0, at.data(), sizeof(at))) {
        return std::nullopt;
    }
    const float dx = at[0] - from[0];
    const float dy = at[1] - from[1];
    const float dz = at[2] - from[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

/// The class table of the object at the character's field, minus the image
/// base; 0 when below it or absent.
u64 ClassOffsetAt(u64 character, u64 offset) {
    const u64 object = ReadPointer(character + offset);
    const u64 table = object == 0 ? 0 : Field<u64>(object, 0);
    // The offset is the same wherever the image is loaded: a table at base + 0x1234 shows as
    // 0x1234. The test keeps a table below the base from wrapping to a huge number.
    return table < image_base ? 0 : table - image_base;
}

std::string ControlEntry(u64 manager, u64 c) {
    std::string effects;
    for (const u32 effect : EffectsOf(c)) {
        effects += fmt::format(" {}", effect);
    }
    std::string ctrl;
    const u64 control = ReadPointer(c + 0x18);
    if (control != 0) {
        // Sixteen words cover offsets 0 to 0x3C. The sixth, at +0x14, is where the tracer's "ctrl"
        // choice points.
        for (u64 word = 0; word < 16; ++word) {
            ctrl += fmt::format(" {:x}", Field<u32>(control, 4 * word));
        }
    }
    // A missing ownership word is printed as 0, the same as a word that holds 0.
    const u64 own = OwnershipWordAddress(manager, c);
    return fmt::format(" [{:#x} type {} b28 {} b29 {} b359 {:#x} auth {:#x} flags {:#x} vt58 {:#x} vt60 {:#x} vt68 "
                       "{:#x} own {:#x} effects{} ctrl{}]",
                       Field<u32>(c, 0x08), Field<u32>(c, 0x78), Field<u8>(c, 0x28), Field<u8>(c, 0x29),
                       Field<u8>(c, 0x359), Field<u32>(c, 0x1EC), Field<u64>(c, 0x1E0), ClassOffsetAt(c, 0x58),
                       ClassOffsetAt(c, 0x60), ClassOffsetAt(c, 0x68), own == 0 ? 0 : Field<u16>(own, 0),
                       effects.empty() ? " none" : effects, ctrl.empty() ? " none" : ctrl);
}

/// The byte the enemy tracer's switch names on the character; 0 for none.
u64 TracedByteOf(u64 c, const std::string& what) {
    if (what == "sleep") {
        // Watched only while the byte is 0. Field also gives 0 for unreadable memory, so the
        // access test is needed to tell the two apart.
        return Field<u8>(c, 0x28) == 0 && HasMemoryAccess(c + 0x28, 1, MemoryProt::Read) ? c + 0x28 : 0;
    }
    if (what == "ctrl") {
        const u64 control = ReadPointer(c + 0x18);
        return control == 0 ? 0 : control + 0x14;
    }
    // Every other switch text ends here, at +0xF8 of the data record in which IsBossSized reads
    // the maximum health at +0xFC.
    const u64 modules = ReadPointer(c + 0x3B0);
    const u64 data = modules == 0 ? 0 : ReadPointer(modules + 0x20);
    return data == 0 ? 0 : data + 0xF8;
}

/// The AI list's character addresses; empty when any of its bounds fails.
std::vector<u64> AiList() {
    const u64 holder = image_base == 0 ? 0 : ReadPointer(image_base + kAiListPlace);
    if (holder == 0) {
        return {};
    }
    const u64 begin = Field<u64>(holder, 0x08);
    const u64 end = Field<u64>(holder, 0x10);
    // Order matters: once `end` is known to be above `begin`, the unsigned difference cannot wrap.
    // An empty list is refused here too, with the same empty result.
    if (end <= begin || begin < kPointerFloor || end - begin > kMostAiListBytes) {
        return {};
    }
    // The division rounds down: a span of 0x40 bytes gives eight addresses, and a rest shorter
    // than eight bytes is ignored.
    std::vector<u64> list((end - begin) / 8);
    if (!ReadGameBytes(begin, list.data(), list.size() * 8)) {
        return {};
    }
    return list;
}

std::string PlayerEntry(u64 character, u32 type, const std::vector<u64>& ai_list) {
    TargetCandidate candidate;
    const u64 state = ReadPointer(character + 0x30);
    // -1 here, and 255 for the control byte below, mark an absent record, so it does not look like
    // a stored 0.
    candidate.state = state == 0 ? -1 : Field<s32>(state, 0x18);
    candidate.built = ReadGame<u8>(character + 0x4B5).value_or(0) != 0;
    candidate.in_ai_list = std::find(ai_list.begin(), ai_list.end(), character) != ai_list.end();
    const u64 control = ReadPointer(character + 0x18);
    candidate.control = control == 0 ? u8{255} : Field<u8>(control, 0x20);
    candidate.wake = control == 0 ? -1 : Field<s32>(control, 0x10);
    const u64 info = control == 0 ? 0 : ReadPointer(control + 0x30);
    candidate.info_valid = info != 0;
    candidate.info_0d = info == 0 ? 0 : Field<u8>(info, 0x0D);
    candidate.info_18 = info == 0 ? 0 : Field<u8>(info, 0x18);
    // An empty text means that nothing keeps enemies from targeting this player, which the entry
    // prints as "a target".
    const std::string block = TargetCandidateBlock(candidate);
    return fmt::format(" [player {:#x} type {} team {} info18 {:#x}: {}]", Field<u32>(character, 0x08), type,
                       Field<u32>(character, 0x88), candidate.info_18, block.empty() ? "a target" : block);
}

} // namespace enemy_trace_logs
} // namespace

void LogNearbyEnemyControl() {
    using namespace enemy_trace_logs;
    const s64 now = SteadyNanoseconds();
    if (control_checked && now - *control_checked < kControlPeriodNs) {
        return;
    }
    // Set before the manager and the player are checked, so a failed try also waits out the full
    // two seconds.
    control_checked = now;
    const u64 manager = CharacterManager();
    const std::optional<Position> here = LocalPlayerPosition();
    if (manager == 0 || !here) {
        return;
    }
    const u64 local = GetLocalPlayer();
    std::vector<std::pair<float, u64>> near;
    for (const u64 c : CharacterRecords(manager)) {
        // Only the local player and the dead are left out, so characters of other players can be
        // listed too.
        if (c == local || static_cast<s32>(CharacterHp(c)) <= 0) {
            continue;
        }
        const std::optional<float> distance = DistanceTo(*here, TransformOf(c));
        if (distance && *distance < kControlRange) {
            near.emplace_back(*distance, c);
        }
    }
    // Compares distance alone and is stable, so characters equally far away keep their record
    // order and do not change the text by swapping.
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::optional<std::string>& traced = TraceEnemyHpSwitch();
    // Comes before the text comparison, so the watch follows the nearest character even when no
    // line is written.
    if (traced && !near.empty() && near.front().first < kTracerRange) {
        const u64 c = near.front().second;
        if (const u64 address = TracedByteOf(c, *traced); address != 0) {
            WatchEnemyHp(address, Field<u32>(c, 0x08));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < std::min(near.size(), kControlListed); ++i) {
        text += ControlEntry(manager, near[i].second);
    }
    // Differs from the empty starting value of control_last, so the first check with nobody near
    // is logged once.
    if (text.empty()) {
        text = " none";
    }
    if (text == control_last) {
        return;
    }
    control_last = text;
    LOG_INFO("Debug", "Quillmoor nearby enemies (map {:#x}):{}", CurrentPlace().map, text);
}

// Only `line` is compared: going from 12 to 13 in the AI list with the same line gives no text. A
// new line is remembered here, so the caller must log what it gets back.
std::optional<std::string> EnemyTargetsLogText(u32 map, std::size_t in_ai_list, std::string line) {
    using namespace enemy_trace_logs;
    if (targets_last && *targets_last == line) {
        return std::nullopt;
    }
    targets_last = line;
    return fmt::format("Quillmoor enemy targets (map {:#x}, {} in the AI list):{}", map, in_ai_list,
                       line.empty() ? " none" : line);
}

void LogEnemyTargets() {
    using namespace enemy_trace_logs;
    const s64 now = SteadyMilliseconds();
    if (targets_checked && now - *targets_checked < kTargetsPeriodMs) {
        return;
    }
    targets_checked = now;
    const u64 manager = CharacterManager();
    const std::optional<Position> here = LocalPlayerPosition();
    if (manager == 0 || !here) {
        return;
    }
    // Read once, so all players are checked against the same list.
    const std::vector<u64> ai_list = AiList();
    std::string line;
    const u64 local = GetLocalPlayer();
    if (local != 0) {
        line += PlayerEntry(local, Field<u32>(local, 0x78), ai_list);
    }
    for (const OtherPlayer& other : OtherPlayers()) {
        line += PlayerEntry(other.character, other.type, ai_list);
    }

    // Distance comes first in the pair because the sort below orders by it.
    std::vector<std::pair<float, std::string>> entries;
    for (const u64 c : CharacterRecords(manager)) {
        if (c == local || static_cast<s32>(CharacterHp(c)) <= 0) {
            continue;
        }
        const u64 transform = TransformOf(c);
        const u64 targeting = transform == 0 ? 0 : EnemyTargeting(c);
        // Characters without a known targeting object drop out before any distance is worked out.
        if (targeting == 0) {
            continue;
        }
        const std::optional<float> distance = DistanceTo(*here, transform);
        if (!distance || *distance >= kTargetsRange) {
            continue;
        }
        std::string memory;
        std::vector<u32> targets;
        for (const TargetNodeView& node : TargetNodesOf(targeting)) {
            if (node.state != 1) {
                continue;
            }
            // The mask drops the top bit, so 0x07 and 0x87 are both memories, and 0x01 and 0x81
            // are both targets. Other kinds are ignored.
            if ((node.kind & 0x7F) == 7) {
                memory += fmt::format(" {:#x}", node.handle);
            } else if ((node.kind & 0x7F) == 1) {
                targets.push_back(node.handle);
            }
        }
        const u32 handle = ReadValue<unsigned int>(c, 0x08);
        if (!memory.empty()) {
            // One enemy can add two entries, and each counts towards the limit: three enemies with
            // both fill all six.
            entries.emplace_back(*distance, fmt::format(" [enemy {:#x} memory:{}]", handle, memory));
        }
        if (!targets.empty()) {
            // Sorted so that a mere change of node order does not count as new text. Memories keep
            // the order of the nodes.
            std::sort(targets.begin(), targets.end());
            std::string joined;
            for (const u32 target : targets) {
                joined += fmt::format(" {:#x}", target);
            }
            entries.emplace_back(*distance, fmt::format(" [enemy {:#x}:{}]", handle, joined));
        }
    }
    // Equal distances fall back to the text. For the two entries of one enemy the memory comes
    // first, because a space sorts before a colon.
    std::sort(entries.begin(), entries.end());
    for (std::size_t i = 0; i < std::min(entries.size(), kTargetsListed); ++i) {
        line += entries[i].second;
    }
    if (auto text = EnemyTargetsLogText(CurrentPlace().map, ai_list.size(), std::move(line))) {
        LOG_INFO("Debug", "{}", *text);
    }
}

// Clearing the times lets the next calls through at once, and clearing the texts makes them log
// even if nothing has changed.
void ResetEnemyTraceLogs() {
    using namespace enemy_trace_logs;
    control_checked.reset();
    control_last.clear();
    targets_checked.reset();
    targets_last.reset();
}

} // namespace Core::Quillmoor::Coop
