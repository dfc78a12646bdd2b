#pragma once

namespace QmTest {

/// Stops the arming thread inside its next host fsync, ftruncate, fstat or
/// pwrite (test programs that link host_call_gate.cpp only).
struct HostCallGate {
    /// Closes the gate again; before the thread that arms it starts.
    static void Reset();
    /// The calling thread stops in its next such host call.
    static void Arm();
    /// The armed thread has stopped.
    static bool Entered();
    /// Lets it go on; on_release, when set, runs on it first with the call's
    /// descriptor number, just before the host call.
    static void Release();
    static void (*on_release)(int fd);
};

} // namespace QmTest
