/*
 * Chooses where a guest resumes, tells how long to wait for what that choice needs, and handles
 * the map-state text. `HostPlaceOf` turns the host's vitals row into a point, the form in which
 * `PickResumePoint` takes its `host` argument. The wait tests hold no state: the caller passes the
 * elapsed time on each call.
 */
#include "model/rules/host_place.h"

#include <algorithm>

#include <fmt/format.h>

#include "model/rules/flag_table.h"
#include "model/rules/text_fields.h"
#include "model/rules/trace_record.h"

namespace Core::Quillmoor {

std::optional<ResumePoint> HostPlaceOf(std::span<const MemberVitals> vitals, std::string_view host) {
    // Without this check an empty host name could match a row whose member is empty too.
    if (host.empty()) {
        return std::nullopt;
    }
    const auto row =
        std::find_if(vitals.begin(), vitals.end(), [&](const MemberVitals& r) { return r.member == host; });
    if (row == vitals.end() || row->map == 0 || (row->vital != Vital::Up && row->vital != Vital::Down)) {
        return std::nullopt;
    }
    return ResumePoint{row->map, row->position[0], row->position[1], row->position[2], 0};
}

std::optional<ResumePoint> PickResumePoint(bool no_own, const std::optional<ResumePoint>& own,
                                           const std::optional<ResumePoint>& server,
                                           const std::optional<ResumePoint>& host) {
    if (host) {
        return host;
    }
    if (server) {
        return server;
    }
    // `no_own` drops only this last fallback; it has no effect when a host or server point exists.
    return no_own ? std::nullopt : own;
}

bool WaitsForTeamSession(bool due, bool started, s64 waited_ms) {
    // At 59999 ms this still waits, at 60000 it does not, so a session that never starts cannot
    // hold the resume for good.
    return due && !started && waited_ms < 60000;
}

bool WaitsForHostPlace(bool due, bool known, s64 waited_ms) {
    return due && !known && waited_ms < 20000;
}

bool TakesHostMapFlag(s32 flag) {
    return RuleFor(flag).Has(FlagCategory::kFromHostMap);
}

std::string EncodeMapStateUpdate(std::string_view member, u32 packed_map, std::span<const u8> payload) {
    std::string out = fmt::format("{} {}", member, packed_map);
    // Unlike a board line, an update without payload ends right after the map, with no blank.
    if (!payload.empty()) {
        out += ' ';
        out += TraceHex(payload);
    }
    return out;
}

std::optional<std::vector<MemberMapState>> ParseMapStateBoard(std::string_view text) {
    std::vector<MemberMapState> board;
    for (const std::string_view line : TextLines(text)) {
        if (line.empty()) {
            continue;
        }
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view hex = line.substr(blank + 1);
        // Upper-case digits and further blanks are refused before the hex is parsed: "5 0aff"
        // gives map 5 with bytes 0a ff, while "5 0AFF" refuses the whole board.
        const bool lower_hex = std::all_of(hex.begin(), hex.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
        const auto map = ParseTraceNumber<u32>(line.substr(0, blank));
        auto payload = lower_hex ? ParseTraceHex(hex) : std::nullopt;
        if (!map || !payload) {
            return std::nullopt;
        }
        board.push_back({*map, std::move(*payload)});
    }
    return board;
}

} // namespace Core::Quillmoor
