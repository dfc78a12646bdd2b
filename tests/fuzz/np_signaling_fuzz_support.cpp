// What np_signaling_fuzz needs of the libraries around NpSignaling, in place
// of the real ones (which bring the runtime and the transport): the NP light
// mutex as a recursive mutex, callouts that only record that they are
// pending, the SDK version, and the transport's calls, which send nothing.

#include <map>
#include <mutex>

#include "emulator/core/libraries/np/np_common.h"

namespace FuzzSignaling {
extern bool g_connects_without_handshake;
}

namespace Libraries::Np::NpCommon {

s32 sceNpLwMutexInit(void** mutex, const char*, u64) {
    *mutex = new std::recursive_mutex;
    return 0;
}
s32 sceNpLwMutexLock(void** mutex) {
    static_cast<std::recursive_mutex*>(*mutex)->lock();
    return 0;
}
s32 sceNpLwMutexUnlock(void** mutex) {
    static_cast<std::recursive_mutex*>(*mutex)->unlock();
    return 0;
}
s32 sceNpCalloutStartOnCtx64(OrbisNpCalloutContext*, OrbisNpCalloutEntry* entry, s64 delay, OrbisNpCalloutFunc handler,
                             void* arg) {
    entry->due_usec = delay;
    entry->handler = handler;
    entry->arg = arg;
    return 0;
}
s32 sceNpCalloutStopOnCtx(OrbisNpCalloutContext*, OrbisNpCalloutEntry*, u32* removed) {
    if (removed != nullptr) *removed = 0;
    return 0;
}
s32 sceNpIntIsValidOnlineId(const OrbisNpOnlineId* id) {
    return id != nullptr && id->term == 0 ? 1 : 0;
}

} // namespace Libraries::Np::NpCommon

namespace Libraries::Kernel {
s32 sceKernelGetCompiledSdkVersion(s32* version) {
    *version = 0x05000000;
    return 0;
}
} // namespace Libraries::Kernel

namespace Libraries::Net {
bool ConnectsPeersWithoutHandshake() {
    return FuzzSignaling::g_connects_without_handshake;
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
    return false;
}
u16 GetP2PConfiguredPort() {
    return 0;
}
u32 GetP2PAdvertisedAddr() {
    return 0;
}
bool EnsureP2PTransport() {
    return false;
}
} // namespace Libraries::Net
