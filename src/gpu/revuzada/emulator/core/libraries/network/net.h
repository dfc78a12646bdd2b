#pragma once

// The console's network library (libSceNet and libSceNetDebug) as the game's
// code sees it: the socket calls with the console's error codes
// (0x80410100 | errno) and per-thread errno, byte order, the adapter's
// hardware address, pools, and the address-text conversions; the epoll and
// resolver entry points are in net_epoll.h and net_resolver.h. Every other
// entry point is a logged stub that returns 0. RegisterLib adds all 219
// records under their NIDs.

#include <span>

#include "common/types.h"
#include "emulator/core/libraries/network/net_types.h"
#include "emulator/core/libraries/network/sockets.h"

namespace Core::Loader {
class SymbolsResolver;
enum class SymbolType : std::uint32_t;
} // namespace Core::Loader

namespace Libraries::Net {

using OrbisNetId = s32;

/// The calling thread's errno of this library.
extern thread_local s32 net_errno;

/// One record of the registration: the entry point's name, its NID, its
/// library and its address (a function, or one of the IPv6 address constants).
struct LibraryEntry {
    const char* name;
    const char* nid;
    const char* library;
    const void* address;
    bool data;
};

/// Every record, in registration order.
std::span<const LibraryEntry> Entries();
void RegisterLib(Core::Loader::SymbolsResolver* sym);

int* sceNetErrnoLoc();
int sceNetAccept(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen);
int sceNetBind(OrbisNetId s, const OrbisNetSockaddr* addr, u32 addrlen);
int sceNetConnect(OrbisNetId s, const OrbisNetSockaddr* addr, u32 addrlen);
int sceNetGetpeername(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen);
int sceNetGetsockname(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen);
int sceNetGetsockopt(OrbisNetId s, int level, int optname, void* optval, u32* optlen);
int sceNetListen(OrbisNetId s, int backlog);
int sceNetRecv(OrbisNetId s, void* buf, u64 len, int flags);
int sceNetRecvfrom(OrbisNetId s, void* buf, u64 len, int flags, OrbisNetSockaddr* addr,
                   u32* paddrlen);
int sceNetRecvmsg(OrbisNetId s, OrbisNetMsghdr* msg, int flags);
int sceNetSend(OrbisNetId s, const void* buf, u64 len, int flags);
int sceNetSendmsg(OrbisNetId s, const OrbisNetMsghdr* msg, int flags);
int sceNetSendto(OrbisNetId s, const void* buf, u64 len, int flags, const OrbisNetSockaddr* addr,
                 u32 addrlen);
int sceNetSetsockopt(OrbisNetId s, int level, int optname, const void* optval, u32 optlen);
int sceNetShutdown(OrbisNetId s, int how);
int sceNetSocket(const char* name, int family, int type, int protocol);
int sceNetSocketAbort(OrbisNetId s, int flags);
int sceNetSocketClose(OrbisNetId s);

u16 sceNetHtons(u16 host16);
u16 sceNetNtohs(u16 net16);
u32 sceNetHtonl(u32 host32);
u32 sceNetNtohl(u32 net32);
u64 sceNetHtonll(u64 host64);
u64 sceNetNtohll(u64 net64);

int sceNetGetMacAddress(Libraries::NetCtl::OrbisNetEtherAddr* addr, int flags);
int sceNetPoolCreate(const char* name, int size, int flags);
int sceNetInit();

// Address text.
const char* sceNetInetNtop(int af, const void* src, char* dst, u32 size);
int sceNetInetPton(int af, const char* src, void* dst);
int sceNetInetPtonEx(int af, const char* src, void* dst, int flags);
const char* freebsd_inet_ntop4(const unsigned char* src, char* dst, u64 size);
const char* freebsd_inet_ntop6(const unsigned char* src, char* dst, u64 size);
u64 strlcpy(char* dst, const char* src, u64 size);

/// The console code for an errno value (0x80410100 | errno), with net_errno set.
int NetError(s32 errno_value);

/// After a failed socket-layer call: the console code for the kernel errno
/// the call left (a full console code passes as it stands, 167 reads as 4 and
/// 38 as 9), with net_errno set; or `again` when the call was interrupted.
int SocketCallFailed(bool& again);

/// The socket call rule: a result of 0 or more is returned; a failure gives
/// its console code, and an interrupted call is made again.
template <typename Call>
int SocketCall(Call&& call) {
    for (;;) {
        const s64 result = call();
        if (result >= 0) {
            return static_cast<int>(result);
        }
        bool again = false;
        const int code = SocketCallFailed(again);
        if (!again) {
            return code;
        }
    }
}

} // namespace Libraries::Net
