// Lamps lit for the party and local flags kept against other players: the
// game's lamp routine for the lamps the team lit, the light requests that lit
// nothing, the pair of hooks around the game's lamp registration, and the two
// hooks where the game applies another player's flag or event end.

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "emulator/core/world/quillmoor_world_changes.h"
#include "model/party/altar_records.h"
#include "model/rules/coop_sites.h"
#include "model/rules/flag_fixes.h"
#include "model/rules/flag_table.h"
#include "model/rules/lamps.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

namespace {

// Each reach is the number of bytes the image must hold from the site's offset on;
// PlaceLampsItemsHook refuses a site when the image size is below offset plus reach.
constexpr u64 kLampRegistrationStartReach = 7;
constexpr u64 kLampRegistrationEndReach = 8;
constexpr u64 kRemoteSetFlagReach = 11;
constexpr u64 kRemoteEndEventReach = 14;
constexpr s32 kDollBlessingFlag = 72100100;
constexpr s32 kFlagLogFirst = 12100000;
constexpr s32 kStepLogFirst = 72100000;
constexpr s32 kLoggedRange = 10000;
constexpr u64 kLow32 = 0xFFFFFFFFull;

/// This thread's registration between the start and the end hook.
struct PendingRegistration {
    // The rbx value at the start hook; the end hook uses the record only when its own rbx is the
    // same.
    u64 key = 0;
    s32 first = -1;
    // Bit i stands for the flag `first` + i, set when that flag was on before the registration
    // ran.
    u16 mask = 0;
};
// Per thread, so registrations on two threads cannot mix their records and no lock is needed
// between the two hooks.
thread_local PendingRegistration pending_registration;

// Half-open range: with first 12100000, flag 12109999 passes (difference 9999) and 12110000 does
// not. The lower bound is tested first, which also keeps the subtraction from overflowing on a
// very negative flag.
bool InLoggedRange(s32 flag, s32 first) {
    return flag >= first && flag - first < kLoggedRange;
}

/// The lamp routine when the image reaches it and it begins as a function does.
LampLightRoutine CheckedLampRoutine() {
    const u64 at = RoutineWithFramePrologue(MemoryPatcher::g_eboot_address, kLampLightRoutine);
    return at == 0 ? nullptr : reinterpret_cast<LampLightRoutine>(at);
}

/// The hook of a site-table row at its offset, when the image reaches `reach`
/// bytes past it; true when it went in.
template <typename Handler>
bool PlaceLampsItemsHook(u64 base, u64 size, std::string_view row_name, u64 offset, u64 reach, u64 site_id,
                         Handler handler) {
    const CoopSite* row = FindCoopSite(row_name);
    // The row found by name must carry the same offset as the caller's constant, so a table and a
    // constant that have drifted apart give no hook rather than one at the wrong place.
    if (row == nullptr || row->offset != offset || size < offset + reach) {
        return false;
    }
    const std::vector<u8> expected = HexBytes(row->original);
    return InstallCoopHook(base + offset, expected, site_id, handler);
}

bool FlagReadsOn(s32 flag) {
    return EventFlagOn(flag);
}

} // namespace

// ---- Lamps ---------------------------------------------------------------------

void ListLamps(std::span<const s32> lamps) {
    if (lamps.empty()) {
        return;
    }
    const LampLightRoutine routine = CheckedLampRoutine();
    // Checked once before the loop, so either the routine is called for every listed lamp or for
    // none.
    if (routine == nullptr) {
        LOG_ERROR("Debug", "Quillmoor party: the lamp routine is not the game's; {} lamps stay as they are",
                  lamps.size());
        return;
    }
    std::string text;
    for (const s32 lamp : lamps) {
        routine(lamp, 0, 0, 0);
        text += fmt::format(" {}", lamp);
    }
    LOG_INFO("Debug", "Quillmoor party: lamps{} are lit for this player too", text);
}

void ClearLightRequestsThatLitNothing() {
    const u32 map = GetCurrentPackedMap();
    const std::vector<s32> requests = LightRequestsThatLitNothing(map, FlagReadsOn);
    std::string text;
    for (const s32 request : requests) {
        SetEventFlag(request, false);
        text += fmt::format(" {}", request);
    }
    // Stays silent when no request was cleared.
    if (!text.empty()) {
        LOG_INFO("Debug", "Quillmoor party: lamp light requests that lit nothing cleared on map {:#x}:{}", map, text);
    }
}

void InstallLampsStayLitAtRegistration(u64 image_base, u64 image_size) {
    if (!party_controller.has_value()) {
        return;
    }
    constexpr std::string_view kLine = "Quillmoor lamp registration hooks unavailable; a lamp a guest lit stays unlit "
                                       "for the host";
    // The start hook is useless without the end hook: both need the image to reach past the end site.
    const bool fits = image_size >= kLampRegistrationEndSite + kLampRegistrationEndReach;
    if (!fits || !PlaceLampsItemsHook(image_base, image_size, "lamp registration start", kLampRegistrationStartSite,
                                      kLampRegistrationStartReach, 0, NoteLampFlagsBeforeRegistration)) {
        LOG_ERROR("Debug", "{}", kLine);
        coop_features.Skipped("lamp registration", SiteFailure(image_base, image_size, kLampRegistrationStartSite));
        return;
    }
    // If this hook fails, the start hook stays in place; alone it only reads flags and fills its
    // thread's record, and the feature is reported as skipped.
    if (!PlaceLampsItemsHook(image_base, image_size, "lamp registration end", kLampRegistrationEndSite,
                             kLampRegistrationEndReach, 1, KeepLampLitAfterRegistration)) {
        LOG_ERROR("Debug", "{}", kLine);
        coop_features.Skipped("lamp registration", SiteFailure(image_base, image_size, kLampRegistrationEndSite));
        return;
    }
    coop_features.On("lamp registration");
}

void NoteLampFlagsBeforeRegistration(u64, GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr) {
        return;
    }
    PendingRegistration& pending = pending_registration;
    // Replaces the whole record, so nothing is left from a registration whose end hook never ran.
    // The first flag is the low 32 bits of r12 read as signed: 0xFFFFFFFF becomes -1 and leaves
    // the mask at 0.
    pending = {snapshot->rbx, static_cast<s32>(static_cast<u32>(snapshot->r12)), 0};
    if (pending.first < 0 || !party_controller.has_value()) {
        return;
    }
    // Twelve consecutive flags, which fit the 16-bit mask. With first 500 and flags 500 and 503
    // on, the mask becomes 1 + 8 = 9.
    for (s32 i = 0; i < 12; ++i) {
        if (EventFlagOn(pending.first + i)) {
            pending.mask = static_cast<u16>(pending.mask | (1u << i));
        }
    }
}

void KeepLampLitAfterRegistration(u64, GuestRegisterSnapshot* snapshot) {
    // Takes the record and empties it in one step, before any early return, so one start note
    // serves at most one end hook.
    const PendingRegistration pending = std::exchange(pending_registration, PendingRegistration{});
    if (snapshot == nullptr || pending.key != snapshot->rbx) {
        return;
    }
    const std::vector<s32> kept = LampFlagsKeptAtRegistration(party_controller.has_value(), pending.first, pending.mask);
    u32 count = 0;
    for (const s32 flag : kept) {
        // Only a kept flag that is off now is written, so `count` is the number of flags turned
        // back on and the log stays quiet when the registration changed none of them.
        if (!EventFlagOn(flag)) {
            SetEventFlag(flag, true);
            ++count;
        }
    }
    if (count > 0) {
        LOG_INFO("Debug", "Quillmoor party: lamp registration at flag {} kept {} lit flags", pending.first, count);
    }
}

// ---- Local flags against other players -----------------------------------------------

void InstallKeepLocalFlags(u64 image_base, u64 image_size) {
    if (!party_controller.has_value()) {
        return;
    }
    std::optional<std::string> failure;
    if (!PlaceLampsItemsHook(image_base, image_size, "remote set flag", kRemoteSetFlagSite, kRemoteSetFlagReach, 0,
                             KeepLocalFlagsFromOthers)) {
        LOG_ERROR("Debug", "Quillmoor remote flag hook unavailable; messenger gifts are shared");
        failure = SiteFailure(image_base, image_size, kRemoteSetFlagSite);
    }
    // Tried even when the first hook failed; the two work independently, but the feature counts as
    // on only when both went in.
    if (!PlaceLampsItemsHook(image_base, image_size, "remote end event", kRemoteEndEventSite, kRemoteEndEventReach, 1,
                             KeepLocalEventsFromOthers)) {
        LOG_ERROR("Debug", "Quillmoor remote event hook unavailable; messenger gifts are shared");
        // Keeps the first site's failure as the reported reason when both fail.
        if (!failure) {
            failure = SiteFailure(image_base, image_size, kRemoteEndEventSite);
        }
    }
    if (failure) {
        coop_features.Skipped("keep local flags", *failure);
        return;
    }
    coop_features.On("keep local flags");
}

void KeepLocalFlagsFromOthers(u64, GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr) {
        return;
    }
    // The flag number is the low half of rbx and the sent value the low byte of r15; any non-zero
    // byte counts as on.
    const s32 flag = static_cast<s32>(static_cast<u32>(snapshot->rbx));
    const u8 value = static_cast<u8>(snapshot->r15);
    const bool sent = value != 0;
    const bool party = party_controller.has_value();
    // Changes only the low byte of r15 and keeps the upper 56 bits: 0x1201 written as off becomes
    // 0x1200.
    const auto write_value = [snapshot](bool on) { snapshot->r15 = (snapshot->r15 & ~u64{0xFF}) | (on ? 1u : 0u); };

    // Runs before any rule below, so the log shows the value as it was sent even when it is then
    // replaced. Altar warp requests are looked for only inside these two ranges.
    if (party && (InLoggedRange(flag, kFlagLogFirst) || InLoggedRange(flag, kStepLogFirst))) {
        LOG_INFO("Debug", "Quillmoor party: the other player sends flag {} = {}", flag, value);
        if (const std::optional<s32> altar = AltarOfWarpRequest(flag)) {
            const std::lock_guard lock(chalice_altar_mutex);
            chalice_altar_pick.Warps(*altar);
        }
    }
    if (party) {
        // An answer here comes from this player's own lamps and overrides the sent value as well
        // as the later rules; no answer lets the flag go on to them.
        if (const std::optional<bool> lit = HeadstoneLampsLit(flag, FlagReadsOn)) {
            if (*lit != sent) {
                LOG_INFO("Debug", "Quillmoor party: headstone flag {} {} by this player's lamps, against the other "
                                  "player's",
                         flag, *lit ? "on" : "off");
            }
            write_value(*lit);
            return;
        }
    }
    const bool invading = Invading();
    // Returning without a write leaves r15 as sent, so the other player's value goes through. This
    // must come before the keep rule, which would put the local value in its place.
    if (party && !invading && TakesDollBlessingStep(flag, sent, EventFlagOn(kDollBlessingFlag))) {
        return;
    }
    // During an invasion every flag that gets this far keeps its local value, with or without a
    // party controller.
    if (KeepsLocalFlag(party, flag) || invading) {
        const bool here = EventFlagOn(flag);
        if (here != sent) {
            LOG_INFO("Debug", "Quillmoor party: kept flag {} {} against the other player's", flag, here ? "on" : "off");
        }
        // Written even when both sides agree, which turns a sent byte such as 2 into a plain 1.
        write_value(here);
    }
}

void KeepLocalEventsFromOthers(u64, GuestRegisterSnapshot* snapshot) {
    if (snapshot == nullptr) {
        return;
    }
    // The registers differ from the flag hook: here r15 carries the event number and r14 the slot.
    const s32 event = static_cast<s32>(static_cast<u32>(snapshot->r15));
    const s32 slot = static_cast<s32>(static_cast<u32>(snapshot->r14));
    const bool party = party_controller.has_value();
    if (party && InLoggedRange(event, kFlagLogFirst)) {
        LOG_INFO("Debug", "Quillmoor party: the other player ends event {} (slot {})", event, slot);
    }
    if (KeepsLocalFlag(party, event) || Invading()) {
        LOG_INFO("Debug", "Quillmoor party: kept event {} running against the other player's end", event);
        // Sets the low 32 bits to all ones, so the code after the hook finds event -1 in place of
        // the sent number; the upper half of r15 is kept.
        snapshot->r15 = (snapshot->r15 & ~kLow32) | kLow32;
    }
}

} // namespace Core::Quillmoor::Coop
