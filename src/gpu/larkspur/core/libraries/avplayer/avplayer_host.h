#pragma once

// What the movie player needs of the process around it besides its threads
// (hle_thread.h): the guest file system's path translation and the report of
// game memory it has written. The program installs the runtime's services at
// registration (avplayer/runtime/); a test installs its own.

#include <cstddef>

#include "common/types.h"

namespace Libraries::AvPlayer {

struct Host {
    /// Writes the host path of a guest path, zero-terminated, into the
    /// buffer: 0 on success, else an errno number.
    int (*translate_path)(const char* guest_path, char* host_path, std::size_t size) = nullptr;
    /// The range of game memory the library has just written (a frame).
    void (*memory_written)(u64 address, u64 size) = nullptr;
};

void SetHost(const Host& host);
const Host& GetHost();

} // namespace Libraries::AvPlayer
