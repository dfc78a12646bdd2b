#pragma once

// Standard output as the program's status lines meet it: unbuffered, and a
// write that fails (its reader gone, a file-size limit, a full disk, a closed
// terminal) said once on standard error, the run going on.

namespace Platform {

/// Makes `stdout` an unbuffered stream onto descriptor 1 whose first failed
/// write says on standard error, once, "Runtime: standard output cannot be
/// written (REASON); the run goes on without what it writes there". Every
/// later line is tried again (a full disk may have room by then); a failed
/// one is lost as before. A write that would block waits until it can go.
/// Called once, before other threads write to stdout; with SIGPIPE and
/// SIGXFSZ ignored (IgnoreWriteSignals), the reader gone and the file-size
/// limit are such failures rather than the process's end.
void GuardStandardOutput();

} // namespace Platform
