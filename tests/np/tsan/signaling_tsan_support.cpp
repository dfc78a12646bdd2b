// What the ThreadSanitizer run of NpSignaling needs of the system around it,
// in place of the runtime, the kernel glue and the network libraries (the
// runtime reserves the console's address range, where ThreadSanitizer keeps
// its own shadow): guest threads as plain host threads, guest memory as host
// memory, the console socket that the library only opens and closes, and the
// NP and network facts the entry points read.

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/netctl.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "gpu/shim/net_glue.h"
#include "runtime/binding/hle_symbols.h"
#include "runtime/memory/memory_map.h"
#include "runtime/thread/thread.h"

namespace {
// Handed out as the runtime's thread record, which the wrappers only pass back.
struct HostThread {
    pthread_t handle;
    uint64_t (*start)(uint64_t);
    uint64_t argument;
    uint64_t result;
};

void* RunThread(void* record) {
    auto* thread = static_cast<HostThread*>(record);
    thread->result = thread->start(thread->argument);
    return nullptr;
}
} // namespace

extern "C" int runtime_thread_spawn(RuntimeThread** out, uint64_t (*start)(uint64_t), uint64_t argument,
                                    uint64_t, const char*) {
    auto* thread = new HostThread{{}, start, argument, 0};
    if (pthread_create(&thread->handle, nullptr, &RunThread, thread) != 0) {
        delete thread;
        return 11;
    }
    *out = reinterpret_cast<RuntimeThread*>(thread);
    return 0;
}

extern "C" int runtime_thread_join_spawned(RuntimeThread* record, uint64_t* value) {
    auto* thread = reinterpret_cast<HostThread*>(record);
    pthread_join(thread->handle, nullptr);
    if (value != nullptr) *value = thread->result;
    delete thread;
    return 0;
}

namespace Libraries::Kernel {
s32 ErrnoToSceKernelError(s32 e) {
    return e >= 1 && e <= 0xFFFF ? static_cast<s32>(0x80020000u | static_cast<u32>(e)) : e;
}
s32 sceKernelGetSystemSwVersion(void* record) {
    std::memset(record, 0, 40);
    return 0;
}
s32 sceKernelClockGettime(s32, void*) {
    return 0;
}
s32 sceKernelGetCompiledSdkVersion(s32* version) {
    *version = 0x05000000;
    return 0;
}
} // namespace Libraries::Kernel

void Core::Loader::SymbolsResolver::AddSymbol(std::string_view, std::string_view, std::string_view, SymbolType,
                                              std::uint64_t) {}

namespace Runtime::Memory {
int32_t map_flexible_named(void** address, uint64_t length, int32_t, int32_t, const char*) noexcept {
    *address = std::calloc(1, length);
    return *address != nullptr ? 0 : -1;
}
int32_t release_flexible(void* address, uint64_t) noexcept {
    std::free(address);
    return 0;
}
} // namespace Runtime::Memory

namespace Libraries::Net {
int sceNetSocket(const char*, int, int, int) {
    return 3;
}
int sceNetSocketClose(OrbisNetId) {
    return 0;
}
bool ConnectsPeersWithoutHandshake() {
    return true;
}
s32 P2PSignalingSendTo(const void*, u32, u32, u16) {
    return -1;
}
s32 P2PSignalingRecvFrom(void*, u32, u32*, u16*) {
    return -1;
}
s32 P2PControlSendTo(const void*, u32, u32, u16) {
    return -1;
}
s32 P2PControlRecvFrom(void*, u32, u32*, u16*) {
    return -1;
}
bool P2PTransportIsReady() {
    return true;
}
u16 GetP2PConfiguredPort() {
    return 0;
}
u32 GetP2PAdvertisedAddr() {
    return 0;
}
bool EnsureP2PTransport() {
    return true;
}
} // namespace Libraries::Net

namespace Libraries::NetCtl {
int sceNetCtlGetNatInfo(OrbisNetCtlNatInfo*) {
    return -1;
}
} // namespace Libraries::NetCtl

std::string NetUtil::NetUtilInternal::GetIp() const {
    return "127.0.0.1";
}

namespace Libraries::Np::NpManager {
s32 sceNpGetNpId(s32, OrbisNpId* np_id) {
    *np_id = MakeNpId("bob");
    return 0;
}
} // namespace Libraries::Np::NpManager
