/*
 * Ties the tests to the runtime: InstallHost attaches the calling thread and mounts the folder,
 * and one atomic, never reset here, counts game calls made on threads without guest TLS.
 */
#include <atomic>

#include "core/libraries/avplayer/runtime/runtime_host.h"
#include "runtime/fs/file_system.h"
#include "runtime/thread/thread.h"
#include "test_host.h"

namespace AvPlayerTest {

namespace {
std::atomic<int> off_guest{0};
} // namespace

void InstallHost(const std::filesystem::path& app0) {
    // The test's own thread stands for the game's thread.
    runtime_thread_attach_host("test");
    Libraries::AvPlayer::UseRuntimeHost();
    runtime_file_mount("/app0", app0.c_str());
}

void NoteGameCall() {
    if (runtime_thread_has_guest_tls() == 0) {
        ++off_guest;
    }
}

int CallsOffGuestThreads() {
    return off_guest;
}

} // namespace AvPlayerTest
