#pragma once

// SIGINT, SIGTERM and SIGHUP (the terminal closed) as an orderly end: what
// the program must do before it goes (save what the user changed) runs on a
// thread of its own, then the process ends as the signal would have ended
// it. SIGPIPE and SIGXFSZ as the failed writes they stand for.

namespace Platform {

/// From now on the first SIGINT, SIGTERM or SIGHUP runs `at_stop` on a
/// thread made for it, then ends the process by that signal (its default
/// action), so that the parent sees the same end as before. A SIGINT or
/// SIGTERM while `at_stop` runs ends the process at once; a SIGHUP then
/// changes nothing (a closed terminal sends two, one hang-up). SIGHUP
/// ignored when this is called (nohup) stays ignored. Called once, on any
/// thread.
void HandleStopSignals(void (*at_stop)());

/// From now on a write to a pipe whose reader has gone, or past the file-size
/// limit (ulimit -f), fails with EPIPE or EFBIG for its writer to name, where
/// SIGPIPE or SIGXFSZ would end the process without a word, before what it
/// was saving is written. Programs this process starts get both back at
/// their default. Called once, on any thread.
void IgnoreWriteSignals();

} // namespace Platform
