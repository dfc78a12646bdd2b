// The movie player in the program: its threads are the runtime's guest
// threads, its host paths come from the guest file system's mounts and the
// frames it writes are reported to the GPU side's memory tracking.

#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_host.h"
#include "core/libraries/avplayer/hle_thread.h"
#include "core/libraries/avplayer/runtime/runtime_host.h"
#include "core/memory/memory_manager.h"
#include "runtime/binding/hle_symbols.h"
#include "runtime/fs/file_system.h"
#include "runtime/thread/thread.h"

namespace Libraries::AvPlayer {

namespace {

struct Start {
    void (*entry)(void*);
    void* argument;
};

std::uint64_t RunEntry(std::uint64_t argument) {
    const Start start = *reinterpret_cast<Start*>(argument);
    delete reinterpret_cast<Start*>(argument);
    start.entry(start.argument);
    return 0;
}

void* StartGuestThread(void (*entry)(void*), void* argument) {
    auto* start = new Start{entry, argument};
    RuntimeThread* thread = nullptr;
    // The guest name of every library thread; the wrapper names the host
    // thread after its job.
    if (runtime_thread_spawn(&thread, &RunEntry, reinterpret_cast<std::uint64_t>(start), 0,
                             "qm:hle") != 0) {
        delete start;
        return nullptr;
    }
    return thread;
}

int JoinGuestThread(void* handle) {
    return runtime_thread_join_spawned(static_cast<RuntimeThread*>(handle), nullptr);
}

int DetachGuestThread(void* handle) {
    return runtime_thread_detach_spawned(static_cast<RuntimeThread*>(handle));
}

int TranslatePath(const char* guest_path, char* host_path, std::size_t size) {
    return runtime_file_translate(guest_path, host_path, size);
}

void MemoryWritten(u64 address, u64 size) {
    Core::MemoryManager::Instance().InvalidateMemory(address, size);
}

} // namespace

void UseRuntimeHost() {
    Kernel::SetThreadHost({&StartGuestThread, &JoinGuestThread, &DetachGuestThread});
    SetHost({&TranslatePath, &MemoryWritten});
}

void RegisterLib(Core::Loader::SymbolsResolver* resolver) {
    UseRuntimeHost();
    static const std::vector<Core::Loader::HleFunction> functions = [] {
        std::vector<Core::Loader::HleFunction> list;
        for (const Export& e : Exports()) {
            list.push_back(Core::Loader::HleNid(e.nid, e.function));
        }
        return list;
    }();
    Core::Loader::RegisterFunctions(*resolver, "libSceAvPlayer", "libSceAvPlayer", functions);
}

} // namespace Libraries::AvPlayer
