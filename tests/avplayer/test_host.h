#pragma once

// The process around the library in its tests. In the main tree it is the
// runtime's (guest threads, the guest file system's /app0 mount); the
// sanitizer builds, which cannot hold the runtime, use plain host threads and
// a mount of their own.

#include <filesystem>

namespace AvPlayerTest {

/// Installs the threads, paths and memory reports, with /app0 on the folder.
void InstallHost(const std::filesystem::path& app0);

/// Called by every fake game function: remembers a call made on a thread
/// that could not run game code.
void NoteGameCall();
/// Game functions called on a thread without guest thread state (always 0
/// where the host has no such state).
int CallsOffGuestThreads();

} // namespace AvPlayerTest
