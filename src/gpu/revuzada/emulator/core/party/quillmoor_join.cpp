/*
 * Carries a co-op placement (map, position, heading, area) between players and brings the local
 * player to it. A placement is read from game memory, sent and received as a comma-separated
 * header value, and stored under one mutex. Two paths can then warp through RunNativeWarp: one
 * runs before matching has begun and arms a fresh summon search at the destination, the other
 * serves a summoned client and arms the summon reload through two map marks. The working records
 * are thread-local, so steps that hand over to each other, such as the pre-match warp and the
 * responder resume, must run on the same thread.
 */
#include "emulator/core/party/quillmoor_join.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/diagnostics/quillmoor_re_capture.h"
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"
#include "emulator/core/diagnostics/quillmoor_trace_sites.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/libraries/network/http/summon_placement.h"
#include "model/rules/coop_sites.h"
#include "model/rules/placement.h"

namespace Core::Quillmoor::Coop {

// Guards the two stored placements and the two flags of the received one. It is not held while
// game routines run, so a placement copied out under it may have been replaced by the time a warp
// returns.
std::mutex revuzada_placement_mutex;
// The placement offered to other players through the header; it is sent only while its valid flag
// is set.
StoredPlacement revuzada_host_placement;
StoredPlacement revuzada_received_host_placement;
// Set once a session of kind 6 has been seen while the received placement was valid. The next idle
// state after that drops the placement, so an ended session cannot pull the player back to its
// map.
bool revuzada_received_host_placement_life = false;
// Set after a successful pre-match warp, so the same placement does not warp the player again. A
// different placement clears it.
bool revuzada_received_host_placement_consumed = false;
// The two marks hold the map a summon reload is wanted for, 0 when none is pending. This one is
// served by ApplyDeferredSummonReload once the player is on the map, the next one by
// ApplySummonReloadStateAtDescriptor. Whichever runs first also takes the other's mark, so one
// warp does not reload twice.
std::atomic<u32> pending_summon_reload_map{0};
std::atomic<u32> pending_summon_reload_state_map{0};
thread_local PendingResponderResume pending_responder_resume;

// These records describe the latest run of their step on this thread; the step resets its own
// record before it does anything else.
thread_local HostPlacementRewrite host_placement_rewrite;
thread_local GuestPlacementHandoff guest_placement_handoff;
thread_local SummonReloadState summon_reload_state;
thread_local DeferredSummonReload deferred_summon_reload;
thread_local PreMatchGuestWarp pre_match_guest_warp;
thread_local ResponderResume responder_resume;

namespace {

// Offsets from image_base of places that hold pointers, not the addresses of the objects
// themselves.
constexpr u64 kSummonManagerPlace = 0x553B120;
constexpr u64 kReloadStateObjectPlace = 0x553D6D0;
constexpr u64 kAreaField = 0xA80;
// Links followed from the player manager to the object that holds the player's transform. Each
// value is added to the current pointer and the result is read as the next pointer.
constexpr std::array<u64, 5> kTransformChain = {0x60, 0x58, 0x8, 0x3B0, 0x68};

// The game routines the join drives (System V, on the game's thread).
constexpr u64 kSetForcedMap = 0x156CF10;
constexpr u64 kSetForcedPosition = 0x156CF20;
constexpr u64 kSetForcedOrientation = 0x156CF40;
constexpr u64 kSetForcedWarp = 0x156CF60;
constexpr u64 kSelectPlacement = 0x1332BC0;
constexpr u64 kStageTransition = 0x13CDE30;
constexpr u64 kSummonReload = 0x1336B90;
constexpr u64 kReloadStateSetter = 0x178D9A0;
constexpr u64 kAddEffect = 0x18C6DB0;
// Offset in the player's virtual table; StartPlayerSummonSearch requires that it leads to
// kAddEffect before it uses that routine.
constexpr u64 kAddEffectSlot = 0x3F0;
/// The image must reach past the last routine entry the sequence calls.
constexpr u64 kWarpImageSize = 0x1ED07A1;

// The effect the resumed search is started with, and also the one whose presence on the player
// counts as success.
constexpr u32 kJoinerBell = 9005;
// Ready calls that must follow one another without a break before a search is started; one call
// that is not ready starts the count again.
constexpr u32 kReadyFramesBeforeSearch = 20;
constexpr u32 kMostSearchAttempts = 2;
// Compared with <=, so the wait ends once a full 15 seconds (15,000,000,000 ns) have passed since
// the dispatch.
constexpr s64 kEffectWaitNs = 14'999'999'999;
// The longest value GetRevuzadaHostPlacementHeader can write is 58 characters: 1 for the leading
// "1", 5 times 9 for a comma and eight hex digits, then a comma and at most 11 for "-2147483648".
constexpr std::size_t kMostHeaderLength = 64;

using PointerRoutine = void(QM_GAME_CALL*)(u64);
using PlainRoutine = void(QM_GAME_CALL*)();
using SelectRoutine = bool(QM_GAME_CALL*)(u32, u32);
using TransitionRoutine = s32(QM_GAME_CALL*)();

std::atomic<bool> summon_delivered{false};
// Steady-clock time of the last posted search; 0 stands for none so far.
std::atomic<s64> last_summon_search_ns{0};

// The floor is tested first, so null and other addresses below it are turned down without asking
// about their memory. The length must cover the end of the last field read: a 4-byte field at
// 0x124 needs 0x128.
bool JoinReadable(u64 address, u64 length) {
    return address >= kPointerFloor && HasMemoryAccess(address, length, MemoryProt::Read);
}

bool JoinWritable(u64 address, u64 length) {
    return address >= kPointerFloor && HasMemoryAccess(address, length, MemoryProt::Write);
}

bool AllFinite(std::span<const float> values) {
    for (const float v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

bool DescriptorFinite(const SummonPlacementDescriptor& d) {
    const std::array<float, 4> values = {d.x, d.y, d.z, d.heading};
    return AllFinite(values);
}

} // namespace

/// The routine still starts with the bytes its call row of the site table
/// gives, or for a routine without a call row, the bytes of its trace-site
/// row; a row without known bytes never passes. The stage transition may
/// stand behind the travel hook, which was placed over those same bytes.
bool GameRoutineIntact(u64 offset) {
    // Without a known image base there is nothing to compare, so the answer is false and callers
    // leave the routine alone.
    if (image_base == 0) {
        return false;
    }
    if (offset == kStageTransition && revuzada_travel_hooks_installed) {
        return true;
    }
    const u64 size = MemoryPatcher::g_eboot_image_size;
    for (const CoopSite& row : CoopSites()) {
        if (row.kind != CoopSiteKind::Call || row.offset != offset) {
            continue;
        }
        const std::size_t count = HexBytes(row.original).size();
        // offset > size must be tested before the subtraction, which is unsigned and would wrap.
        // With size 0x100, offset 0xF8 and 16 bytes to compare, 8 bytes are left and the row
        // fails.
        if (count == 0 || offset > size || size - offset < count) {
            return false;
        }
        std::vector<u8> bytes(count);
        // The first call row for the offset decides alone; when its bytes differ, the trace-site
        // row is not tried as a second chance.
        return ReadGameBytes(image_base + offset, bytes.data(), count) && MatchesCoopSite(bytes, row);
    }
    const TraceSite* trace = FindTraceSite(offset);
    if (trace == nullptr || trace->count == 0 || offset > size || size - offset < trace->count) {
        return false;
    }
    std::vector<u8> bytes(trace->count);
    const std::span<const u8> expected = trace->Signature();
    return ReadGameBytes(image_base + offset, bytes.data(), bytes.size()) &&
           std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end());
}

namespace {

bool RoutineIntact(u64 offset) {
    return GameRoutineIntact(offset);
}

template <typename Routine>
Routine GameRoutine(u64 offset) {
    // Only builds the pointer. Callers have to ask RoutineIntact first, since a call into changed
    // code could do anything.
    return reinterpret_cast<Routine>(image_base + offset);
}

// Returns a copy, so the caller can work on one consistent placement without holding the mutex
// across game calls.
StoredPlacement CopyReceived() {
    const std::lock_guard lock(revuzada_placement_mutex);
    return revuzada_received_host_placement;
}

} // namespace

/// The game's warp routines toward the transported placement: the position,
/// rotation and map setters, the forced warp, the select (it must answer true
/// and leave the target as the requested map) and the stage transition. Every
/// routine's first bytes are checked before any is called. With `arm_reload`
/// the summon reload marks are set to the requested map just before the
/// transition and cleared again when it fails. Empty on success, else the
/// result word.
std::string_view RunNativeWarp(u64 global, u32 target, bool arm_reload, NativeWarpRun& run) {
    if (image_base == 0 || MemoryPatcher::g_eboot_image_size < kWarpImageSize) {
        return "native_call_out_of_range";
    }
    for (const u64 routine : {kSetForcedPosition, kSetForcedOrientation, kSetForcedMap, kSetForcedWarp,
                              kSelectPlacement, kStageTransition}) {
        if (!RoutineIntact(routine)) {
            return "native_routine_changed";
        }
    }
    // The setters receive addresses inside the global state, not values. The placement must
    // therefore already stand in these fields, either from WriteTransportedSummonPlacement or from
    // the game, before this function is called.
    GameRoutine<PointerRoutine>(kSetForcedPosition)(global + 0x14D0);
    GameRoutine<PointerRoutine>(kSetForcedOrientation)(global + 0x14E0);
    GameRoutine<PointerRoutine>(kSetForcedMap)(global + 0x14C4);
    GameRoutine<PlainRoutine>(kSetForcedWarp)();
    const bool selected = GameRoutine<SelectRoutine>(kSelectPlacement)(0, 0xFFFFFFFF);
    run.select_result = selected ? 1 : 0;
    // Read back after the select, because a true answer alone does not show which map was chosen.
    // An unreadable field gives 0 and counts as a failed select unless 0 was the target.
    run.requested_map = ReadGame<u32>(global + 0xC).value_or(0);
    if (!selected || run.requested_map != target) {
        return "native_select_failed";
    }
    // Stored before the call, so code that looks at the marks during the transition already finds
    // the map. A failed select returned earlier and has left both marks untouched.
    if (arm_reload) {
        pending_summon_reload_map.store(run.requested_map);
        pending_summon_reload_state_map.store(run.requested_map);
        run.reload_armed = true;
    }
    run.transition_result = GameRoutine<TransitionRoutine>(kStageTransition)();
    // 0 is the failure answer. Both marks go back to 0, since a mark left behind would start a
    // reload, or hold back the pre-match warp, for a transition that never began.
    if (run.transition_result == 0) {
        if (arm_reload) {
            pending_summon_reload_map.store(0);
            pending_summon_reload_state_map.store(0);
            run.reload_armed = false;
        }
        return "stage_transition_failed";
    }
    return {};
}

namespace {

/// The global state is readable for the warp checks and neither a stage
/// transition nor a forced warp is pending.
bool StateSettled(u64 global) {
    // The length 0x1521 reaches just past the last byte read here, at 0x1520. Both flags must be
    // 0.
    return JoinReadable(global, 0x1521) && ReadValue<unsigned char>(global, 0x8) == 0 &&
           ReadValue<unsigned char>(global, 0x1520) == 0;
}

// ---- the header value ------------------------------------------------------

std::optional<u32> HexWord(std::string_view field) {
    if (field.empty()) {
        return std::nullopt;
    }
    u64 value = 0;
    for (const char c : field) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<u64>(digit);
        // Tested after each digit, which keeps the next multiplication by 16 far from the limit of
        // u64. "ffffffff" passes; "1ffffffff" fails at its ninth digit.
        if (value > 0xFFFFFFFFull) {
            return std::nullopt;
        }
    }
    return static_cast<u32>(value);
}

// Reads the area as a signed decimal number. An empty field, a lone "-" and a value outside the
// s32 range give no result.
std::optional<s32> DecimalArea(std::string_view field) {
    const bool negative = !field.empty() && field.front() == '-';
    if (negative) {
        field.remove_prefix(1);
    }
    if (field.empty()) {
        return std::nullopt;
    }
    s64 value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
        // The bound allows 2147483648, one more than the largest s32, because the negative side
        // needs it: "-2147483648" is accepted. Stopping here also keeps a long row of digits from
        // overflowing the s64.
        if (value > 0x80000000ll) {
            return std::nullopt;
        }
    }
    value = negative ? -value : value;
    // Turns down a positive 2147483648, which the loop above lets through for the sake of the
    // negative case.
    if (value > 0x7FFFFFFFll) {
        return std::nullopt;
    }
    return static_cast<s32>(value);
}

// Accepts exactly seven fields: "1", five hex words (map, x, y, z, heading) and the decimal area.
// The floats travel as their bit patterns, so 1.0 is "3f800000" and comes back without rounding.
std::optional<SummonPlacementDescriptor> ParsePlacementHeader(std::string_view value) {
    if (value.size() > kMostHeaderLength) {
        return std::nullopt;
    }
    std::array<std::string_view, 7> fields;
    std::size_t count = 0;
    for (;;) {
        const std::size_t comma = value.find(',');
        // Checked before the store, so an eighth field ends the parse instead of running past the
        // array. An empty value yields one empty field and fails the count below.
        if (count == fields.size()) {
            return std::nullopt;
        }
        fields[count++] = value.substr(0, comma);
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    if (count != fields.size() || fields[0] != "1") {
        return std::nullopt;
    }
    std::array<u32, 5> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto word = HexWord(fields[1 + i]);
        if (!word) {
            return std::nullopt;
        }
        words[i] = *word;
    }
    const auto area = DecimalArea(fields[6]);
    if (!area) {
        return std::nullopt;
    }
    SummonPlacementDescriptor d;
    d.map = words[0];
    d.x = std::bit_cast<float>(words[1]);
    d.y = std::bit_cast<float>(words[2]);
    d.z = std::bit_cast<float>(words[3]);
    d.heading = std::bit_cast<float>(words[4]);
    // Undoes the signed form of the header: an area of 0xFFFFFFFF is sent as "-1" and becomes
    // 0xFFFFFFFF again.
    d.area = static_cast<u32>(*area);
    // Any bit pattern is valid hex, so infinity ("7f800000") or a NaN gets as far as this line and
    // is turned down here before it can reach the game's position fields.
    if (!IsUsablePackedMap(d.map) || !DescriptorFinite(d)) {
        return std::nullopt;
    }
    return d;
}

// ---- the capture -----------------------------------------------------------

void JoinKey(std::ostream& out, std::string_view name, bool first = false) {
    out << (first ? "" : ",") << '"' << name << "\":";
}
void JoinHex(std::ostream& out, std::string_view name, u64 value, bool first = false) {
    JoinKey(out, name, first);
    WriteHex(out, value);
}

} // namespace

// Fills the descriptor with the local player's map, area, position and heading. On false, `result`
// names the reason and the descriptor may be partly filled, so callers must not use it.
bool ReadLocalSummonPlacement(SummonPlacementDescriptor& descriptor, std::string_view& result) {
    result = "invalid_manager";
    if (image_base == 0 || MemoryPatcher::g_eboot_image_size < kSummonManagerPlace + 8) {
        return false;
    }
    const u64 root = ReadGame<u64>(image_base + kSummonManagerPlace).value_or(0);
    if (!JoinReadable(root, kAreaField + 4)) {
        return false;
    }
    descriptor.map = GetCurrentPackedMap();
    descriptor.area = ReadGame<u32>(root + kAreaField).value_or(0);
    if (!IsUsablePackedMap(descriptor.map)) {
        result = "invalid_map";
        return false;
    }
    // Set ahead of the walk, so every early return until the finite check reports the transform as
    // the cause.
    result = "invalid_transform";
    u64 object = ReadPointer(image_base + kPlayerManagerPlace);
    for (const u64 link : kTransformChain) {
        // Stops at the first null link, because adding the next offset to null would give a
        // meaningless address. The pointer read by the last link is covered by the readable check
        // after the loop.
        if (object == 0) {
            return false;
        }
        object = ReadPointer(object + link);
    }
    if (!JoinReadable(object, 0x1EC)) {
        return false;
    }
    descriptor.heading = ReadGame<float>(object + 0x1D4).value_or(0.0f);
    descriptor.x = ReadGame<float>(object + 0x1E0).value_or(0.0f);
    descriptor.y = ReadGame<float>(object + 0x1E4).value_or(0.0f);
    descriptor.z = ReadGame<float>(object + 0x1E8).value_or(0.0f);
    if (!DescriptorFinite(descriptor)) {
        result = "non_finite_transform";
        return false;
    }
    result = "captured";
    return true;
}

void RefreshRevuzadaLocalPlacement() {
    SummonPlacementDescriptor local;
    std::string_view result;
    // A failed read leaves the stored host placement as it was instead of clearing it.
    if (!ReadLocalSummonPlacement(local, result)) {
        return;
    }
    const std::lock_guard lock(revuzada_placement_mutex);
    revuzada_host_placement = {local, true};
}

void ReceiveRevuzadaPlacement(const SummonPlacementDescriptor& descriptor) {
    const std::lock_guard lock(revuzada_placement_mutex);
    // The same placement may arrive many times during one join. Its flags then stay, so a
    // placement already used for a warp does not warp again; a different one, or one that follows
    // a clear, starts with both flags off.
    if (!revuzada_received_host_placement.valid ||
        !IsSameSummonPlacement(revuzada_received_host_placement.descriptor, descriptor)) {
        revuzada_received_host_placement_consumed = false;
        revuzada_received_host_placement_life = false;
    }
    revuzada_received_host_placement = {descriptor, true};
}

// Runs on the host with the prepared summon data in rsi. When that data names another map than the
// host's own, the host's current placement is written over it and also offered through the header.
void ApplyCrossMapSummonHostPlacement(const GuestRegisterSnapshot* snapshot) {
    HostPlacementRewrite& r = host_placement_rewrite;
    r = {};
    r.prepared = snapshot != nullptr ? snapshot->rsi : 0;
    {
        const std::lock_guard lock(revuzada_placement_mutex);
        // Cleared before any check, so a run that ends early offers no placement left from an
        // earlier summon.
        revuzada_host_placement.valid = false;
    }
    if (!JoinReadable(r.prepared, 28) ||
        !ReadGameBytes(r.prepared + 4, &r.prepared_descriptor, sizeof(r.prepared_descriptor))) {
        return;
    }
    if (!IsUsablePackedMap(r.prepared_descriptor.map)) {
        r.result = "invalid_map";
        return;
    }
    std::string_view read;
    if (!ReadLocalSummonPlacement(r.local, read)) {
        r.result = read;
        return;
    }
    if (r.prepared_descriptor.map == r.local.map) {
        r.result = "same_map";
        return;
    }
    if (!JoinWritable(r.prepared + 4, sizeof(r.local)) ||
        !WriteGameBytes(r.prepared + 4, &r.local, sizeof(r.local))) {
        r.result = "write_rejected";
        return;
    }
    {
        const std::lock_guard lock(revuzada_placement_mutex);
        revuzada_host_placement = {r.local, true};
    }
    r.result = "applied";
}

// Runs with the client object in rbx. It takes its target from the received placement when there
// is one, else from the game's own fields, and warps there with the summon reload armed.
void ApplyCrossMapSummonGuestPlacement(const GuestRegisterSnapshot* snapshot) {
    GuestPlacementHandoff& r = guest_placement_handoff;
    r = {};
    r.object = snapshot != nullptr ? snapshot->rbx : 0;
    if (!JoinReadable(r.object, 0xEC)) {
        return;
    }
    if (ReadValue<unsigned int>(r.object, 0xE8) != 0) {
        r.result = "not_summoned_client";
        return;
    }
    const u64 global = GetGlobalState();
    r.global_state = global;
    if (!JoinReadable(global, 0x1649)) {
        r.result = "invalid_state";
        return;
    }
    if (ReadValue<unsigned char>(global, 0x1648) == 0) {
        r.result = "received_placement_not_ready";
        return;
    }
    const StoredPlacement received = CopyReceived();
    r.received_valid = received.valid ? 1 : 0;
    r.current_map = GetCurrentPackedMap();
    u32 copied = 0;
    if (received.valid) {
        r.target_map = copied = received.descriptor.map;
    } else {
        // The game keeps the target map in two fields, and the comparison below waits until they
        // agree. With a received placement both values are the same by construction, so that wait
        // does not apply.
        r.target_map = ReadValue<unsigned int>(global, 0x14C4);
        copied = ReadValue<unsigned int>(global, 0x1644);
    }
    if (!IsUsablePackedMap(r.current_map) || !IsUsablePackedMap(r.target_map)) {
        r.result = "invalid_map";
        return;
    }
    if (copied != r.target_map) {
        r.result = "placement_copy_pending";
        return;
    }
    // No warp is needed on the same map. A party guest still gets the received position written
    // into the global state; whether that worked shows in placement_written, while the result
    // stays "same_map".
    if (r.target_map == r.current_map) {
        if (received.valid && IsPartyGuestRole() && JoinWritable(global, 0x14F0)) {
            r.placement_written = WriteTransportedSummonPlacement(global, received.descriptor);
        }
        r.result = "same_map";
        return;
    }
    if (!JoinWritable(global, 0x1521)) {
        r.result = "state_not_writable";
        return;
    }
    // Must come before RunNativeWarp, which passes the game pointers to these fields. Without a
    // received placement, the values the game already holds there are used.
    if (received.valid) {
        if (!WriteTransportedSummonPlacement(global, received.descriptor)) {
            r.result = "transport_write_rejected";
            return;
        }
        r.placement_written = true;
    }
    if (ReadValue<unsigned char>(global, 0x8) != 0) {
        r.result = "stage_transition_pending";
        return;
    }
    if (ReadValue<unsigned char>(global, 0x1520) != 0) {
        r.result = "native_forced_warp_pending";
        return;
    }
    // Eight floats from 0x14D0 cover both the position at 0x14D0 and the orientation at 0x14E0.
    // This also checks values that came from the game and not from a parsed header.
    std::array<float, 8> transported{};
    if (!ReadGameBytes(global + 0x14D0, transported.data(), sizeof(transported)) || !AllFinite(transported)) {
        r.result = "non_finite_placement";
        return;
    }
    NativeWarpRun run;
    const std::string_view failed = RunNativeWarp(global, r.target_map, true, run);
    r.select_result = run.select_result;
    r.requested_map = run.requested_map;
    r.reload_armed = run.reload_armed;
    r.transition_result = run.transition_result;
    r.result = failed.empty() ? std::string_view("applied") : failed;
}

// Starts the summon reload when the game handles the descriptor (r9) of the map the warp went to.
// Success means the reload state object has reached state 3; otherwise the marks are put back for
// a later descriptor.
void ApplySummonReloadStateAtDescriptor(const GuestRegisterSnapshot* snapshot) {
    SummonReloadState& r = summon_reload_state;
    r = {};
    r.target_map = pending_summon_reload_state_map.load();
    const u32 target = r.target_map;
    if (!IsUsablePackedMap(target)) {
        return;
    }
    const u64 descriptor = snapshot != nullptr ? snapshot->r9 : 0;
    if (!JoinReadable(descriptor, 12)) {
        r.result = "invalid_descriptor";
        return;
    }
    r.descriptor_map = ReadValue<unsigned int>(descriptor, 0x8);
    // Descriptors of other maps leave the marks alone, so the step simply waits for the right one.
    if (r.descriptor_map != target) {
        r.result = "waiting_for_target_descriptor";
        return;
    }
    if (!RoutineIntact(kSummonReload)) {
        r.result = "native_routine_changed";
        return;
    }
    u32 expected = target;
    // Claims the mark in one step. If it was cleared or changed since it was loaded above,
    // somebody else has handled it and no second reload starts.
    if (!pending_summon_reload_state_map.compare_exchange_strong(expected, 0)) {
        r.result = "already_dispatched";
        return;
    }
    r.reload_state = image_base == 0 ? 0 : ReadPointer(image_base + kReloadStateObjectPlace);
    if (!JoinWritable(r.reload_state, 0x88)) {
        // The mark was already claimed, so it is restored here; otherwise the reload would be lost
        // when the state object is not ready yet.
        pending_summon_reload_state_map.store(target);
        r.result = "invalid_reload_state";
        return;
    }
    r.state_before = ReadValue<int>(r.reload_state, 0x84);
    expected = target;
    // Also takes the deferred mark, so ApplyDeferredSummonReload does not reload again on arrival.
    // The answer is remembered because a failure may put back only a mark that was taken here.
    const bool took_reload_mark = pending_summon_reload_map.compare_exchange_strong(expected, 0);
    GameRoutine<PlainRoutine>(kSummonReload)();
    r.reload_started = true;
    r.state_after = ReadValue<int>(r.reload_state, 0x84);
    // When the reload routine alone did not lead to state 3, the state setter is called on the
    // object and the state is read once more.
    if (r.state_after != 3 && RoutineIntact(kReloadStateSetter)) {
        GameRoutine<PointerRoutine>(kReloadStateSetter)(r.reload_state);
        r.state_setter_used = true;
        r.state_after = ReadValue<int>(r.reload_state, 0x84);
    }
    if (r.state_after != 3) {
        pending_summon_reload_state_map.store(target);
        if (took_reload_mark) {
            pending_summon_reload_map.store(target);
        }
        r.result = "state_transition_failed";
        return;
    }
    const StoredPlacement received = CopyReceived();
    const u64 global = GetGlobalState();
    // Hands the received placement to the game's setters again after the reload. If any of these
    // conditions fails, just this refresh is left out and the result is still "applied".
    if (received.valid && received.descriptor.map == target && global >= kPointerFloor &&
        RoutineIntact(kSetForcedPosition) && RoutineIntact(kSetForcedOrientation) &&
        RoutineIntact(kSetForcedMap) && WriteTransportedSummonPlacement(global, received.descriptor)) {
        GameRoutine<PointerRoutine>(kSetForcedPosition)(global + 0x14D0);
        GameRoutine<PointerRoutine>(kSetForcedOrientation)(global + 0x14E0);
        GameRoutine<PointerRoutine>(kSetForcedMap)(global + 0x14C4);
        r.placement_refreshed = true;
    }
    r.result = "applied";
}

// The other way to the summon reload: it waits until the player stands on the target map and no
// transition or forced warp is pending. It finds nothing to do if the descriptor step has already
// taken both marks.
void ApplyDeferredSummonReload() {
    DeferredSummonReload& r = deferred_summon_reload;
    r = {};
    r.target_map = pending_summon_reload_map.load();
    const u32 target = r.target_map;
    if (!IsUsablePackedMap(target)) {
        return;
    }
    r.current_map = GetCurrentPackedMap();
    if (r.current_map != target) {
        r.result = "waiting_for_target_map";
        return;
    }
    const u64 global = GetGlobalState();
    if (!JoinReadable(global, 0x1521)) {
        r.result = "invalid_state";
        return;
    }
    if (!StateSettled(global)) {
        r.result = "waiting_for_transition";
        return;
    }
    if (!RoutineIntact(kSummonReload)) {
        r.result = "native_routine_changed";
        return;
    }
    u32 expected = target;
    if (!pending_summon_reload_map.compare_exchange_strong(expected, 0)) {
        r.result = "already_dispatched";
        return;
    }
    // Cleared before the call, so a descriptor of the same map that comes up during or after the
    // reload does not start another one.
    pending_summon_reload_state_map.store(0);
    GameRoutine<PlainRoutine>(kSummonReload)();
    r.reload_started = true;
    r.result = "applied";
}

// Warps to the received placement while no session exists yet, then arms the responder resume. It
// also retires a placement whose session has come and gone.
void ApplyPreMatchCrossMapGuestWarp() {
    PreMatchGuestWarp& r = pre_match_guest_warp;
    r = {};
    const u64 matching = GetMatchingState();
    const bool matching_readable = JoinReadable(matching, 0x128);
    u64 controller = 0;
    if (matching_readable) {
        r.session_kind = ReadValue<int>(matching, 0x124);
        controller = ReadGame<u64>(matching + 0x18).value_or(0);
    }
    const u64 global = GetGlobalState();
    r.global_state = global;
    // The idle state that ends a placement's life: no session, no controller, no pending
    // transition or warp and no pending reload. Requiring all of them avoids dropping the
    // placement in the middle of a map change.
    const bool ready = matching_readable && r.session_kind == 0 && controller == 0 && StateSettled(global) &&
                       pending_summon_reload_map.load() == 0 && pending_summon_reload_state_map.load() == 0;
    StoredPlacement received;
    bool consumed = false;
    std::optional<u32> spent;
    {
        const std::lock_guard lock(revuzada_placement_mutex);
        if (revuzada_received_host_placement.valid) {
            // For example, kind 6 is seen on one call and sets the life flag; a later call finds
            // kind 0 with everything idle and drops the placement. Idle calls before any session
            // leave it valid, so it can still be used for the warp.
            if (r.session_kind == 6) {
                revuzada_received_host_placement_life = true;
            } else if (revuzada_received_host_placement_life && ready) {
                revuzada_received_host_placement_life = false;
                spent = revuzada_received_host_placement.descriptor.map;
                revuzada_received_host_placement.valid = false;
                revuzada_received_host_placement_consumed = false;
            }
        }
        // Copied after the update above, so a placement dropped in this very call ends below as
        // "no_placement" and does not warp.
        received = revuzada_received_host_placement;
        consumed = revuzada_received_host_placement_consumed;
    }
    if (spent) {
        LOG_INFO("Debug", "Quillmoor party: the join's placement on map {:#x} is spent", *spent);
    }
    if (!received.valid) {
        r.result = "no_placement";
        return;
    }
    if (consumed) {
        r.result = "placement_consumed";
        return;
    }
    r.current_map = GetCurrentPackedMap();
    r.target_map = received.descriptor.map;
    if (!IsUsablePackedMap(r.current_map) || !IsUsablePackedMap(r.target_map)) {
        r.result = "invalid_map";
        return;
    }
    if (r.current_map == r.target_map) {
        r.result = "destination_reached";
        return;
    }
    if (matching_readable && (r.session_kind != 0 || controller != 0)) {
        r.result = "matching_already_active";
        return;
    }
    if (!JoinWritable(global, 0x1521)) {
        r.result = "invalid_state";
        return;
    }
    if (ReadValue<unsigned char>(global, 0x8) != 0) {
        r.result = "stage_transition_pending";
        return;
    }
    if (ReadValue<unsigned char>(global, 0x1520) != 0) {
        r.result = "native_forced_warp_pending";
        return;
    }
    if (pending_summon_reload_map.load() != 0 || pending_summon_reload_state_map.load() != 0) {
        r.result = "summon_reload_pending";
        return;
    }
    if (!WriteTransportedSummonPlacement(global, received.descriptor)) {
        r.result = "transport_write_rejected";
        return;
    }
    r.placement_written = true;
    NativeWarpRun run;
    // The reload is not armed here because no summon is under way; the search restarted by
    // ResumePreMatchCrossMapResponder follows this warp instead.
    const std::string_view failed = RunNativeWarp(global, r.target_map, false, run);
    r.select_result = run.select_result;
    r.selected_map = run.requested_map;
    r.transition_result = run.transition_result;
    if (!failed.empty()) {
        r.result = failed;
        return;
    }
    {
        const std::lock_guard lock(revuzada_placement_mutex);
        // The lock was free during the warp, so another placement may have come in. It must not be
        // marked as consumed by a warp that went somewhere else.
        if (revuzada_received_host_placement.valid &&
            IsSameSummonPlacement(revuzada_received_host_placement.descriptor, received.descriptor)) {
            revuzada_received_host_placement_consumed = true;
        }
    }
    // Handed to ResumePreMatchCrossMapResponder, with the counters at 0 and nothing dispatched
    // yet.
    pending_responder_resume = {r.target_map, received.descriptor.area, 0, 0, false, 0};
    responder_resume = {};
    responder_resume.result = "armed";
    responder_resume.target_map = r.target_map;
    responder_resume.target_area = received.descriptor.area;
    r.responder_armed = true;
    r.result = "applied";
}

// Waits after a pre-match warp until the player is on the target map and area with matching idle,
// then starts the summon search, at most twice. It moves on by one decision per call and has to be
// called repeatedly.
void ResumePreMatchCrossMapResponder() {
    PendingResponderResume& p = pending_responder_resume;
    if (!IsUsablePackedMap(p.map)) {
        return;
    }
    ResponderResume& r = responder_resume;
    r = {};
    r.target_map = p.map;
    r.target_area = p.area;
    r.attempts = p.attempts;
    // Resets the count of ready calls but keeps `dispatched` and the dispatch time, so the wait
    // for the effect of a search already started goes on across a short interruption.
    const auto not_ready = [&](std::string_view result) {
        p.ready_observations = 0;
        r.ready_observations = 0;
        r.result = result;
    };
    r.current_map = GetCurrentPackedMap();
    if (r.current_map != p.map) {
        return not_ready("waiting_for_target_map");
    }
    SummonPlacementDescriptor local;
    std::string_view read;
    if (!ReadLocalSummonPlacement(local, read)) {
        return not_ready(read);
    }
    r.current_area = local.area;
    if (local.area != p.area) {
        return not_ready("waiting_for_target_area");
    }
    r.global_state = GetGlobalState();
    if (!JoinReadable(r.global_state, 0x1521)) {
        return not_ready("invalid_state");
    }
    if (!StateSettled(r.global_state)) {
        return not_ready("waiting_for_stage_transition");
    }
    r.matching_state = GetMatchingState();
    if (!JoinReadable(r.matching_state, 0x128)) {
        return not_ready("invalid_matching_state");
    }
    r.session_kind = ReadValue<int>(r.matching_state, 0x124);
    r.matching_controller = ReadGame<u64>(r.matching_state + 0x18).value_or(0);
    if (r.session_kind != 0 || r.matching_controller != 0) {
        return not_ready("waiting_for_matching_idle");
    }
    r.player = GetLocalPlayer();
    if (!JoinReadable(r.player, 8)) {
        return not_ready("invalid_player");
    }
    // Tested before the dispatch branch, so an effect that is already there ends the resume
    // without a new search. It also completes a resume that has reported "effect_timeout" before.
    r.effect_active = HasPlayerEffect(r.player, kJoinerBell);
    if (r.effect_active) {
        r.result = "completed";
        LOG_INFO("Debug", "Quillmoor revuzada responder resumed at map={:#x} area={} after {} native attempt(s)",
                 p.map, p.area, p.attempts);
        p = {};
        return;
    }
    if (!p.dispatched) {
        ++p.ready_observations;
        r.ready_observations = p.ready_observations;
        // The count is raised first: ready calls 1 to 19 wait, and the 20th starts the search.
        if (p.ready_observations < kReadyFramesBeforeSearch) {
            r.result = "waiting_for_destination_stability";
            return;
        }
        r.native_result = StartPlayerSummonSearch(r.player, kJoinerBell);
        ++p.attempts;
        r.attempts = p.attempts;
        // Set even when the routine rejected the search, so a second attempt comes after the full
        // wait and not on the next call.
        p.dispatched = true;
        p.dispatch_ns = SteadyNanoseconds();
        r.result = r.native_result ? "native_dispatched" : "native_rejected";
        LOG_INFO("Debug", "Quillmoor revuzada responder search dispatch map={:#x} area={} attempt={} result={}",
                 p.map, p.area, p.attempts, r.native_result);
        return;
    }
    r.ready_observations = p.ready_observations;
    if (SteadyNanoseconds() - p.dispatch_ns <= kEffectWaitNs) {
        r.result = "waiting_for_effect";
        return;
    }
    if (p.attempts < kMostSearchAttempts) {
        // Opens the way for the second attempt. This call counts as the first ready one, so the
        // search starts 19 ready calls later.
        p.dispatched = false;
        p.ready_observations = 1;
        r.ready_observations = 1;
        r.result = "waiting_for_destination_stability";
        return;
    }
    r.result = "effect_timeout";
}

bool StartPlayerSummonSearch(u64 player, u32 bell_effect) {
    // The add-effect routine is passed on by address, so the player's virtual slot has to lead to
    // that same routine first; otherwise nothing is started.
    if (image_base == 0 || !HasVirtual(player, kAddEffectSlot, kAddEffect, "StartPlayerSummonSearch AddSpEffect")) {
        LOG_WARNING("Debug", "Quillmoor summon search skipped: player {:#x} has no 01.09 add-effect virtual",
                    player);
        return false;
    }
    return StartSummonSearch(player, static_cast<s32>(bell_effect),
                             reinterpret_cast<SummonSearchRoutine>(image_base + kAddEffect));
}

// Writes the form ParsePlacementHeader reads. No value is returned unless a valid host placement
// is stored.
std::optional<std::string> GetRevuzadaHostPlacementHeader() {
    StoredPlacement host;
    {
        const std::lock_guard lock(revuzada_placement_mutex);
        host = revuzada_host_placement;
    }
    if (!host.valid) {
        return std::nullopt;
    }
    const SummonPlacementDescriptor& d = host.descriptor;
    return fmt::format("1,{:08x},{:08x},{:08x},{:08x},{:08x},{}", d.map, std::bit_cast<u32>(d.x),
                       std::bit_cast<u32>(d.y), std::bit_cast<u32>(d.z), std::bit_cast<u32>(d.heading),
                       static_cast<s32>(d.area));
}

// Returns false for a value that does not parse and keeps the stored placement then. The parse
// comes first, so this holds for a party guest too.
bool SetRevuzadaHostPlacementHeader(std::string_view value) {
    std::optional<SummonPlacementDescriptor> parsed = ParsePlacementHeader(value);
    if (!parsed) {
        return false;
    }
    SummonPlacementDescriptor local;
    std::string_view read;
    // A party guest stores its own current placement instead of the host's. Source and target map
    // are then the same and the warp steps end as "destination_reached" or "same_map" as long as
    // the guest stays on that map.
    if (IsPartyGuestRole() && ReadLocalSummonPlacement(local, read)) {
        LOG_INFO("Debug",
                 "Quillmoor party: guest joins in place on map {:#x} ({}, {}, {}) instead of the host's map {:#x}",
                 local.map, local.x, local.y, local.z, parsed->map);
        parsed = local;
    }
    ReceiveRevuzadaPlacement(*parsed);
    return true;
}

// The life flag can stay as it is: it is looked at only while the placement is valid, and
// ReceiveRevuzadaPlacement resets it when the stored one is not.
void ClearRevuzadaHostPlacementHeader() {
    const std::lock_guard lock(revuzada_placement_mutex);
    revuzada_received_host_placement.valid = false;
    revuzada_received_host_placement_consumed = false;
}

void NoteSummonDelivered() {
    summon_delivered.store(true);
}

void NoteSummonSearchPosted() {
    last_summon_search_ns.store(SteadyNanoseconds());
}

bool TakeSummonDelivered() {
    // Reads and clears in one step, so a delivery is reported once. Several deliveries between two
    // calls count as one.
    return summon_delivered.exchange(false);
}

std::optional<SteadyTime> LastSummonSearchPost() {
    const s64 ns = last_summon_search_ns.load();
    if (ns == 0) {
        return std::nullopt;
    }
    return SteadyTime{std::chrono::nanoseconds(ns)};
}

void TakeOverSummonRoutePlacement() {
    // Static, because a pointer to it is handed out and has to stay valid after this function
    // returns.
    static const PlacementHeaderHandlers handlers{Coop::GetRevuzadaHostPlacementHeader,
                                                  Coop::SetRevuzadaHostPlacementHeader,
                                                  Coop::ClearRevuzadaHostPlacementHeader, Coop::NoteSummonDelivered,
                                                  Coop::NoteSummonSearchPosted};
    HandPlacementHeaderTo(&handlers);
}

} // namespace Core::Quillmoor::Coop

namespace Core::Quillmoor {

// Writes one JSON line and one log line about the game leaving a room, with the state of the
// reload and the maps at that moment. It only reads game memory and the marks.
void TraceMatching2LeaveRoom(u64 return_address, u64 room_id) {
    using namespace Coop;
    const u64 base = MemoryPatcher::g_eboot_address;
    if (base == 0 || MemoryPatcher::g_game_serial != "CUSA99901") {
        return;
    }
    const u64 size = MemoryPatcher::g_eboot_image_size;
    // Offset of the caller inside the game image; 0 when the return address lies outside it.
    const u64 caller_offset =
        return_address >= base && return_address - base < size ? return_address - base : 0;
    const u64 reload = size >= kReloadStateObjectPlace + 8 ? ReadPointer(base + kReloadStateObjectPlace) : 0;
    // -1 stands both for a missing reload object and for a phase that could not be read.
    const s32 phase = reload == 0 ? -1 : ReadGame<s32>(reload + 0x84).value_or(-1);
    const u64 global = GetGlobalState();
    const u32 requested = global < kPointerFloor ? 0 : ReadValue<unsigned int>(global, 0xC);
    const u32 current = GetCurrentPackedMap();
    const u32 reload_map = pending_summon_reload_map.load();
    const u32 state_map = pending_summon_reload_state_map.load();
    // Relaxed order is enough, because the counter has to give distinct numbers and does not
    // publish other data.
    const u64 seq = event_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
    const s64 time_ms = SystemMilliseconds();
    try {
        std::ostringstream out;
        out << "{\"type\":\"matching2_leave_room\",\"seq\":" << seq << ",\"time_ms\":" << time_ms;
        JoinHex(out, "return_address", return_address);
        JoinHex(out, "caller_offset", caller_offset);
        out << ",\"room_id\":" << room_id;
        JoinHex(out, "reload_state", reload);
        out << ",\"reload_phase\":" << phase;
        JoinHex(out, "global_state", global);
        JoinHex(out, "current_map", current);
        JoinHex(out, "requested_map", requested);
        JoinHex(out, "pending_reload_map", reload_map);
        JoinHex(out, "pending_state_map", state_map);
        out << "}\n";
        // The line is complete before the lock is taken, so other capture writers wait only for
        // the write itself.
        const std::lock_guard lock(capture_mutex);
        WriteCaptureLine(out.str());
    } catch (...) {
        // A capture line never stops the game.
    }
    LOG_INFO("Debug",
             "Quillmoor RE Matching2 leave room={} caller={:#x} offset={:#x} reload_phase={} current_map={:#x} "
             "requested_map={:#x}",
             room_id, return_address, caller_offset, phase, current, requested);
}

} // namespace Core::Quillmoor
