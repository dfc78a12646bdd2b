#pragma once

// The team verbs of scripted play: the lobby and team-screen verbs that the
// title phase runs ("team-..."), and the team-menu and invasion verbs that
// run in play ("menu-...", "wait-invader"). Each call of a runner is one tick
// of a step: it reads copies of the team state, makes the requests a player
// would make through the overlay, and says whether the step is done. A
// runner returns false while the step waits, and also when it fails, with
// the failure text set. They touch no game memory.

#include <string>
#include <string_view>

#include "model/rules/autoplay.h"

namespace Core::Quillmoor::Coop {

/// At least 5 characters beginning "team-".
bool IsTeamTitleVerb(std::string_view word);
/// "team-ready", "team-start", "team-alone", "team-screen" and "team-worlds".
bool IsTeamScreenVerb(std::string_view word);

/// `continuing` is false on the step's first call; `elapsed` counts the
/// step's seconds.
bool RunTeamTitleVerb(const AutoplayCommand& command, bool continuing, double elapsed, std::string& failure);
bool RunTeamMenuVerb(const AutoplayCommand& command, bool continuing, double elapsed, std::string& failure);

} // namespace Core::Quillmoor::Coop
