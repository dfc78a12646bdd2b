#pragma once

// SIGINT, SIGTERM and SIGHUP (the terminal closed) as an orderly end: what the program must do before it
// goes (save what the user changed) runs on a thread of its own, then the
// process ends as the signal would have ended it.

namespace Platform {

/// From now on the first SIGINT, SIGTERM or SIGHUP runs `at_stop` on a
/// thread made for it, then ends the process by that signal (its default
/// action), so that the parent sees the same end as before. A SIGINT or
/// SIGTERM while `at_stop` runs ends the process at once; a SIGHUP then
/// changes nothing (a closed terminal sends two, one hang-up). SIGHUP
/// ignored when this is called (nohup) stays ignored. Called once, on any
/// thread.
void HandleStopSignals(void (*at_stop)());

} // namespace Platform
