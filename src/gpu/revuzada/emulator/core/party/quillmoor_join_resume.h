#pragma once

// Two steps of the players-on-this-map driver. `ResumeWhereTheGuestLeft`
// keeps a party guest's own place in the save slot's resume file while it
// plays and, after a load that put it somewhere else (sent home by the game, a
// team load, a fresh start), puts it back there: at the host's place during a
// team load, at the place the online service kept, or at its own, moved on
// the same map or by a lamp trip to the place's map. `TickGuestLampTrip`
// carries out a guest lamp trip's timed actions: the lamp-touch animation,
// the trip itself and the position fix-up after the arrival.
//
// Game thread. The resume file and the service's place are outside input: a
// file that is missing, cut or malformed counts as no own point, and a place
// on an unusable map or with a coordinate that is not finite is ignored.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "common/types.h"
#include "model/rules/lamps.h"
#include "model/rules/resume_point.h"

namespace Core::Quillmoor::Coop {

/// Step 12 of the driver; acts only on a party guest.
void ResumeWhereTheGuestLeft(bool in_session);
/// Step 17 of the driver.
void TickGuestLampTrip();

/// The save slot's resume file in the user folder.
std::filesystem::path ResumeFile(s32 slot);
/// A point the resume may go to: a usable map and finite coordinates.
bool UsableResumePoint(const ResumePoint& point);

/// Steady ms: when the lamp-touch animation plays (set by the lamp rest).
extern std::optional<s64> guest_lamp_touch_at;
/// The lamp point of the guest trip under way, for the arrival's fix-up.
extern std::optional<LampPoint> guest_trip_planned;

/// The team load's resume, from the team lobby; each null seam means no team
/// resume is due, no host is known, the service kept no place, nothing to end.
struct TeamResumeSeams {
    bool (*team_resume_due)() = nullptr;
    std::string (*team_start_host)() = nullptr;
    std::optional<ResumePoint> (*take_server_resume_point)() = nullptr;
    void (*end_team_resume)() = nullptr;
};
extern TeamResumeSeams team_resume_seams;

} // namespace Core::Quillmoor::Coop
