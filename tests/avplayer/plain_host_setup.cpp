/*
 * Runs the player on plain pthreads and a host folder. InstallHost stores the folder for /app0 and
 * hands over the thread and path functions, so it has to come before a player opens a path through
 * them. Each new thread passes through RunEntry, which fits the entry's signature to pthread's.
 */
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include <pthread.h>

#include "core/libraries/avplayer/avplayer_host.h"
#include "core/libraries/avplayer/hle_thread.h"
#include "test_host.h"

namespace AvPlayerTest {

namespace {

std::string& App0() {
    static std::string folder;
    return folder;
}

struct Start {
    void (*entry)(void*);
    void* argument;
};

void* RunEntry(void* argument) {
    // Copied and freed before the entry runs, so nothing is left behind if the entry never
    // returns.
    const Start start = *static_cast<Start*>(argument);
    delete static_cast<Start*>(argument);
    start.entry(start.argument);
    return nullptr;
}

void* StartThread(void (*entry)(void*), void* argument) {
    auto* start = new Start{entry, argument};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &RunEntry, start) != 0) {
        // No thread took the block over, so it is freed here.
        delete start;
        return nullptr;
    }
    return reinterpret_cast<void*>(thread);
}

int JoinThread(void* handle) {
    return pthread_join(reinterpret_cast<pthread_t>(handle), nullptr);
}

int DetachThread(void* handle) {
    return pthread_detach(reinterpret_cast<pthread_t>(handle));
}

// Paths under /app0 (or relative ones) land in the folder; no other mount.
int Translate(const char* guest, char* host, std::size_t size) {
    if (guest == nullptr || guest[0] == '\0') {
        return ENOENT;
    }
    std::string_view path(guest);
    if (path.substr(0, 6) == "/app0/") {
        path.remove_prefix(6);
    } else if (path[0] == '/') {
        return ENOENT;
    }
    const std::string full = App0() + "/" + std::string(path);
    // The terminating zero needs a byte too, so a path of exactly size characters is refused, not
    // cut.
    if (full.size() + 1 > size) {
        return ENAMETOOLONG;
    }
    std::snprintf(host, size, "%s", full.c_str());
    return 0;
}

} // namespace

void InstallHost(const std::filesystem::path& app0) {
    App0() = app0.string();
    Libraries::Kernel::SetThreadHost({&StartThread, &JoinThread, &DetachThread});
    Libraries::AvPlayer::SetHost({&Translate, nullptr});
}

void NoteGameCall() {}

// Plain threads are not tracked: NoteGameCall counts nothing, so this stays 0.
int CallsOffGuestThreads() {
    return 0;
}

} // namespace AvPlayerTest
