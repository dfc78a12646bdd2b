#pragma once

// The console's epoll for network handles. A game registers sockets and
// resolvers under their handles with user data of its own, then waits:
// sockets through a host epoll instance into which each socket's readiness
// descriptor is added, resolvers by resolving them inside the wait, on the
// waiting thread, reported as descriptor events (0x10000).
//
// The registrations have a lock of their own, held only briefly, never
// during the host wait or a name lookup, so a game may add and delete while
// another thread waits.

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Libraries::Net {

using OrbisNetId = s32;

struct OrbisNetEpollEvent {
    u32 events;
    u32 reserved;
    u64 ident;
    u64 data;
};
static_assert(sizeof(OrbisNetEpollEvent) == 24);

enum OrbisNetEpollFlag : u32 {
    ORBIS_NET_EPOLL_CTL_ADD = 1,
    ORBIS_NET_EPOLL_CTL_MOD = 2,
    ORBIS_NET_EPOLL_CTL_DEL = 3,
};

inline constexpr u32 ORBIS_NET_EPOLLIN = 0x1;
inline constexpr u32 ORBIS_NET_EPOLLOUT = 0x2;
inline constexpr u32 ORBIS_NET_EPOLLERR = 0x8;
inline constexpr u32 ORBIS_NET_EPOLLHUP = 0x10;
inline constexpr u32 ORBIS_NET_EPOLLDESCID = 0x10000;

/// The host wait's time-out in ms for a console time-out in microseconds:
/// whole milliseconds (1 to 999 µs poll), negative waits without limit, and
/// queued resolvers make it a poll.
int EpollHostTimeout(int timeout_us, bool resolvers_queued);

/// Console event bits to the host's, and back (other bits are dropped).
u32 ConvertEpollEventsIn(u32 orbis_events);
u32 ConvertEpollEventsOut(u32 host_events);

class Epoll {
public:
    /// Creating the host epoll cannot fail short of the process's limits;
    /// when it does, the program stops.
    explicit Epoll(std::string name);
    /// The host epoll goes with the last reference, so that a wait still
    /// running after a destroy never waits on a reused descriptor number.
    ~Epoll();
    Epoll(const Epoll&) = delete;
    Epoll& operator=(const Epoll&) = delete;

    void Destroy();

    std::mutex mutex;
    std::vector<std::pair<u32, OrbisNetEpollEvent>> events;
    std::string name;
    int epoll_fd = -1;
    std::deque<u32> async_resolutions;
    bool destroyed = false;
};

int sceNetEpollCreate(const char* name, int flags);
int sceNetEpollControl(OrbisNetId epollid, OrbisNetEpollFlag op, OrbisNetId id,
                       OrbisNetEpollEvent* event);
int sceNetEpollWait(OrbisNetId epollid, OrbisNetEpollEvent* events, int maxevents, int timeout);
int sceNetEpollDestroy(OrbisNetId epollid);

} // namespace Libraries::Net
