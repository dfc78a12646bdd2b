#pragma once

// Where a guest resumes when the team loads into its world: the host's place
// when known, else the server's point, else its own last save; the waits for
// the team session and the host's place; the flag rule of taking over the
// host's map state; and the map-state board's text form (each member's map and
// enemy HP payload).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "model/rules/coop_types.h"
#include "model/rules/resume_point.h"
#include "model/rules/vitals.h"

namespace Core::Quillmoor {

/// The host's row, when it is on a map and up or down: its map and position.
std::optional<ResumePoint> HostPlaceOf(std::span<const MemberVitals> vitals, std::string_view host);
/// The host's place, else the server's point, else (unless `no_own`) the own saved point.
std::optional<ResumePoint> PickResumePoint(bool no_own, const std::optional<ResumePoint>& own,
                                           const std::optional<ResumePoint>& server,
                                           const std::optional<ResumePoint>& host);
/// Waits up to 60000 ms for the team session while a team resume is due.
bool WaitsForTeamSession(bool due, bool started, s64 waited_ms);
/// Waits up to 20000 ms for the host's place while a team resume is due.
bool WaitsForHostPlace(bool due, bool known, s64 waited_ms);
/// The flag's rule takes it from the host's map.
bool TakesHostMapFlag(s32 flag);

/// "{member} {map}" and, for a payload, " " and its bytes in lower-case hex.
std::string EncodeMapStateUpdate(std::string_view member, u32 packed_map, std::span<const u8> payload);
/// "{map} {hex payload}" lines (the blank always there, the payload maybe
/// empty); empty lines skipped, any other line refuses the whole text.
std::optional<std::vector<MemberMapState>> ParseMapStateBoard(std::string_view text);

} // namespace Core::Quillmoor
