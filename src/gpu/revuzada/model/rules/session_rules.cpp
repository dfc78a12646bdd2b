/*
 * Stateless decisions that map the caller's numbers and flags to yes or no, plus the parser that
 * is the checked way to a PartySetting, whose constructor itself accepts any text.
 */
#include "model/rules/session_rules.h"

namespace Core::Quillmoor {

namespace {
constexpr s64 kWipeKeepsSessionMs = 45000;
// Compared with "greater than", so a gap of 5000 ms is the first that counts as a stall.
constexpr s64 kStalledAfterMs = 4999;
constexpr std::size_t kPartySettingMost = 128;

bool PartyKind(s32 kind) {
    return kind == 3 || kind == 6;
}

bool Trimmed(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}
} // namespace

bool IsWorldReloadStopRequest(u64 request) {
    return request == kReloadStopRequest;
}

bool StartsTripOnWorldReload(u64 request, bool recent_trip, bool in_session) {
    return in_session && !recent_trip && request == kReloadStopRequest;
}

bool IsWorldReloadLeaveSession(u64 request) {
    return request == kReloadLeaveSession;
}

bool KeepsSessionAfterWipe(u64 request, bool in_session, s64 since_wipe_ms) {
    // The comparison is strict: at 44999 ms the session is kept, at 45000 no longer.
    return since_wipe_ms < kWipeKeepsSessionMs && in_session &&
           (request == kReloadWipeSiteA || request == kReloadWipeSiteB);
}

bool ShouldEndSessionOnWorldTeardown(s32 kind, s32 session_state, bool exempt) {
    return session_state != 3 && !exempt && PartyKind(kind);
}

bool RoomForMore(bool open, u64 members, u64 limit) {
    // The fixed cap of 3 holds even when `limit` is higher; a limit of 0 leaves no room at all.
    return open && members < 3 && members < limit;
}

bool WaitsForMemberData(s32 role, s32 step) {
    // The casts turn negative values into huge ones, so a role or step of -1 fails the test
    // without a separate check.
    return static_cast<u32>(role) <= 1 && static_cast<u32>(step) < 4;
}

bool ShouldRecreateAfterTrip(s32 role, s32 trip_state) {
    return trip_state == 6 && (role == 0 || role == 1);
}

bool TakenOverSyncStalled(bool waiting, s32 sync_state, bool arrived) {
    return waiting && sync_state == 3 && !arrived;
}

bool GameThreadStalled(s64 now_ms, s64 last_tick_ms) {
    // A last tick of 0 means none was seen yet, which is not a stall.
    return last_tick_ms > 0 && now_ms - last_tick_ms > kStalledAfterMs;
}

std::optional<PartySetting> ParsePartySetting(std::string_view text) {
    while (!text.empty() && Trimmed(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && Trimmed(text.back())) {
        text.remove_suffix(1);
    }
    // Measured after trimming, so surrounding blanks do not use up the 128 characters.
    if (text.size() > kPartySettingMost) {
        return std::nullopt;
    }
    for (const char c : text) {
        // Where char is signed, bytes from 128 up would be negative and fall below 32; as u8 they
        // pass, so UTF-8 names are accepted.
        const auto byte = static_cast<u8>(c);
        if (byte < 32 || byte == 127) {
            return std::nullopt;
        }
    }
    // Only the first colon splits: "a:b:c" passes with the name "a", while ":b" and "a:" are
    // refused.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
        return std::nullopt;
    }
    return PartySetting(std::string(text));
}

} // namespace Core::Quillmoor
