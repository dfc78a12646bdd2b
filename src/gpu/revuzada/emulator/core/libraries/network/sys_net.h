#pragma once

// The console's socket system calls as the Net library's entry points reach
// them: each looks its descriptor up in the kernel handle table, checks that
// it names a socket, logs, and forwards to the socket's operation. The
// creating calls choose the socket kind from the console family and type.
// Each returns 0, a count or a descriptor, or -1 with a positive console
// error number in the calling guest thread's errno.

#include "common/types.h"
#include "emulator/core/libraries/network/sockets.h"

namespace Libraries::Net {

using OrbisNetId = s32;

int sys_connect(OrbisNetId s, const OrbisNetSockaddr* addr, u32 addrlen);
int sys_bind(OrbisNetId s, const OrbisNetSockaddr* addr, u32 addrlen);
int sys_accept(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen);
int sys_getpeername(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen);
int sys_getsockname(OrbisNetId s, OrbisNetSockaddr* addr, u32* paddrlen);
int sys_getsockopt(OrbisNetId s, int level, int optname, void* optval, u32* optlen);
int sys_listen(OrbisNetId s, int backlog);
int sys_setsockopt(OrbisNetId s, int level, int optname, const void* optval, u32 optlen);
/// Shuts the receiving (0), sending (1) or both (2) directions down.
int sys_shutdown(OrbisNetId s, int how);
int sys_socketex(const char* name, int family, int type, int protocol);
int sys_socket(int family, int type, int protocol);
int sys_netabort(OrbisNetId s, int flags);
int sys_socketclose(OrbisNetId s);
int sys_sendto(OrbisNetId s, const void* buf, u64 len, int flags, const OrbisNetSockaddr* addr,
               u32 addrlen);
int sys_send(OrbisNetId s, const void* buf, u64 len, int flags);
int sys_sendmsg(OrbisNetId s, const OrbisNetMsghdr* msg, int flags);
s64 sys_recvfrom(OrbisNetId s, void* buf, u64 len, int flags, OrbisNetSockaddr* addr,
                 u32* paddrlen);
s64 sys_recv(OrbisNetId s, void* buf, u64 len, int flags);
s64 sys_recvmsg(OrbisNetId s, OrbisNetMsghdr* msg, int flags);
/// A connected pair of UNIX-family stream sockets in sv[0] and sv[1].
int sys_socketpair(int family, int type, int protocol, int sv[2]);
u16 sys_htons(u16 host16);
u32 sys_htonl(u32 host32);

} // namespace Libraries::Net
