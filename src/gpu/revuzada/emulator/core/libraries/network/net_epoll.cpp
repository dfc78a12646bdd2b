/*
 * Registers network handles with an epoll object and turns readiness into the game's event
 * records. Each registration sits in the object's `events` list, and a socket is also added to the
 * host epoll, while a resolver is queued in `async_resolutions`. A wait gathers socket events from
 * the host first, then resolves queued resolvers into whatever output slots remain. The handle's
 * 32-bit value ties the parts together: it is the key of the list, the queue entry and the host
 * event's user data. The list and the queue may be touched only under the object's mutex.
 */
#include "emulator/core/libraries/network/net_epoll.h"

#include <algorithm>
#include <cerrno>

#include <sys/epoll.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/string_util.h"
#include "emulator/core/libraries/network/handle_table.h"
#include "emulator/core/libraries/network/net.h"
#include "emulator/core/libraries/network/net_resolver.h"
#include "emulator/core/libraries/network/sockets.h"

namespace Libraries::Net {

namespace {

constexpr const char* kLogClass = "Lib.Net";

using Core::FileSys::FileType;
using Core::FileSys::HandleTable;

// Yields an empty string for an unknown operation, because the control call logs the name before
// it validates the operation.
const char* OpName(u32 op) {
    switch (op) {
    case ORBIS_NET_EPOLL_CTL_ADD:
        return "ORBIS_NET_EPOLL_CTL_ADD";
    case ORBIS_NET_EPOLL_CTL_MOD:
        return "ORBIS_NET_EPOLL_CTL_MOD";
    case ORBIS_NET_EPOLL_CTL_DEL:
        return "ORBIS_NET_EPOLL_CTL_DEL";
    default:
        return "";
    }
}

using Registrations = std::vector<std::pair<u32, OrbisNetEpollEvent>>;

// A linear search by handle. The iterator stays usable only while the epoll's mutex is held and
// nothing is added or erased, so a caller that released the lock must search again.
Registrations::iterator Find(Registrations& list, u32 id) {
    return std::find_if(list.begin(), list.end(), [id](const auto& r) { return r.first == id; });
}

void LogEvent(int i, const OrbisNetEpollEvent& e) {
    LOG_DEBUG(kLogClass, "event[{}] = ( .events = {:#x}, .ident = {}, .data = {:#x} )", i,
              e.events, e.ident, e.data);
}

// The socket's readiness descriptor, or none with the line logged.
std::optional<int> ReadinessOf(Socket& socket) {
    const auto native = socket.Native();
    if (!native) {
        LOG_ERROR(kLogClass, "Socket has no native epoll readiness handle");
    }
    return native;
}

// Reads errno, so it has to run directly after the failed epoll_ctl, before any other call can
// overwrite it.
int HostControlError() {
    return NetError(ConsoleErrorOf(errno));
}

} // namespace

int EpollHostTimeout(int timeout_us, bool resolvers_queued) {
    // With resolvers queued the host is only polled, so that they are
    // resolved without waiting for a socket.
    if (resolvers_queued) {
        return 0;
    }
    // The division drops the remainder: 2500 µs waits 2 ms.
    return timeout_us < 0 ? -1 : timeout_us / 1000;
}

// Only the in and out bits need passing on, since the host reports EPOLLERR and EPOLLHUP whether
// or not they were asked for.
u32 ConvertEpollEventsIn(u32 orbis_events) {
    u32 host = 0;
    if (orbis_events & ORBIS_NET_EPOLLIN) {
        host |= EPOLLIN;
    }
    if (orbis_events & ORBIS_NET_EPOLLOUT) {
        host |= EPOLLOUT;
    }
    return host;
}

u32 ConvertEpollEventsOut(u32 host_events) {
    u32 orbis = 0;
    if (host_events & EPOLLIN) {
        orbis |= ORBIS_NET_EPOLLIN;
    }
    if (host_events & EPOLLOUT) {
        orbis |= ORBIS_NET_EPOLLOUT;
    }
    if (host_events & EPOLLERR) {
        orbis |= ORBIS_NET_EPOLLERR;
    }
    if (host_events & EPOLLHUP) {
        orbis |= ORBIS_NET_EPOLLHUP;
    }
    return orbis;
}

Epoll::Epoll(std::string name_) : name(std::move(name_)), epoll_fd(::epoll_create1(EPOLL_CLOEXEC)) {
    ASSERT(epoll_fd >= 0);
}

Epoll::~Epoll() {
    if (epoll_fd >= 0) {
        ::close(epoll_fd);
    }
}

// Empties the registrations under the lock, so a thread coming back from the host wait finds no
// match for its events and reports none of them. The host descriptor stays open here, as such a
// thread may still be using it; the destructor closes it.
void Epoll::Destroy() {
    std::scoped_lock lock{mutex};
    events.clear();
    name.clear();
    destroyed = true;
}

// A null name is taken as an empty one, and any flag is refused with EINVAL before the host epoll
// is created.
int sceNetEpollCreate(const char* name, int flags) {
    const std::string text = name != nullptr ? name : "";
    LOG_INFO(kLogClass, "called, name = {}, flags = {}", text, flags);
    if (flags != 0) {
        return NetError(ORBIS_NET_EINVAL);
    }
    auto epoll = std::make_shared<Epoll>(text);
    return HandleTable::Instance().CreateHandle(HandleTable::EpollFile(std::move(epoll), text));
}

int sceNetEpollControl(OrbisNetId epollid, OrbisNetEpollFlag op, OrbisNetId id,
                       OrbisNetEpollEvent* event) {
    auto& table = HandleTable::Instance();
    const auto epoll = table.GetEpoll(epollid);
    if (!epoll) {
        return NetError(ORBIS_NET_EBADF);
    }
    // Held until the call returns, so the lookup, the host change and the list change are one step
    // to other threads, and the iterator `found` stays valid throughout.
    std::unique_lock lock{epoll->mutex};
    LOG_WARNING(kLogClass, "called, epollid = {} ({}), op = {}, id = {}", epollid, epoll->name,
                OpName(op), id);
    if (op != ORBIS_NET_EPOLL_CTL_ADD && op != ORBIS_NET_EPOLL_CTL_MOD &&
        op != ORBIS_NET_EPOLL_CTL_DEL) {
        return NetError(ORBIS_NET_EINVAL);
    }
    // The event must be null for a delete and non-null for an add or a modify; either mismatch is
    // EINVAL. The code below relies on this when it dereferences the event.
    if ((op == ORBIS_NET_EPOLL_CTL_DEL) != (event == nullptr)) {
        return NetError(ORBIS_NET_EINVAL);
    }
    const u32 key = static_cast<u32>(id);
    const auto found = Find(epoll->events, key);
    const bool registered = found != epoll->events.end();
    if (op == ORBIS_NET_EPOLL_CTL_ADD && registered) {
        return NetError(ORBIS_NET_EEXIST);
    }
    if (op != ORBIS_NET_EPOLL_CTL_ADD && !registered) {
        return NetError(ORBIS_NET_EBADF);
    }
    const auto file = table.GetFile(id);
    if (!file) {
        LOG_ERROR(kLogClass, "file id is invalid = {}", id);
        return NetError(ORBIS_NET_EBADF);
    }
    const FileType type = file->type;
    if (type == FileType::Resolver) {
        if (op == ORBIS_NET_EPOLL_CTL_ADD) {
            // The queue makes the next wait resolve it, while the list entry keeps the user data
            // to report. Nothing is given to the host epoll for a resolver.
            epoll->async_resolutions.push_back(key);
            epoll->events.emplace_back(key, *event);
        } else if (op == ORBIS_NET_EPOLL_CTL_DEL) {
            std::erase(epoll->async_resolutions, key);
            epoll->events.erase(found);
        } else {
            LOG_ERROR(kLogClass, "file type {} ({}) passed", Core::FileSys::NameOf(type),
                      file->m_guest_name);
        }
        return 0;
    }
    if (type != FileType::Socket || !file->socket) {
        LOG_ERROR(kLogClass, "file type {} ({}) passed", Core::FileSys::NameOf(type),
                  file->m_guest_name);
        return 0;
    }
    const auto native = ReadinessOf(*file->socket);
    if (!native) {
        return NetError(ORBIS_NET_EBADF);
    }
    epoll_event host{};
    // The host hands this value back with each event, and the wait uses it to find the
    // registration again.
    host.data.u64 = key;
    switch (op) {
    case ORBIS_NET_EPOLL_CTL_ADD:
        host.events = ConvertEpollEventsIn(event->events);
        // The host is changed first and the list only on success, so a failed call leaves the list
        // as it was.
        if (::epoll_ctl(epoll->epoll_fd, EPOLL_CTL_ADD, *native, &host) < 0) {
            return HostControlError();
        }
        epoll->events.emplace_back(key, *event);
        return 0;
    case ORBIS_NET_EPOLL_CTL_MOD:
        host.events = ConvertEpollEventsIn(event->events);
        if (::epoll_ctl(epoll->epoll_fd, EPOLL_CTL_MOD, *native, &host) < 0) {
            return HostControlError();
        }
        found->second = *event;
        return 0;
    default:
        // A descriptor the host no longer watches (its socket was closed and
        // the number handed out again) leaves the list all the same.
        if (::epoll_ctl(epoll->epoll_fd, EPOLL_CTL_DEL, *native, nullptr) < 0 && errno != ENOENT) {
            return HostControlError();
        }
        epoll->events.erase(found);
        return 0;
    }
}

int sceNetEpollWait(OrbisNetId epollid, OrbisNetEpollEvent* events, int maxevents, int timeout) {
    const auto epoll = HandleTable::Instance().GetEpoll(epollid);
    if (!epoll) {
        return NetError(ORBIS_NET_EBADF);
    }
    std::unique_lock lock{epoll->mutex};
    LOG_DEBUG(kLogClass, "called, epollid = {} ({}), maxevents = {}, timeout = {}", epollid,
              epoll->name, maxevents, timeout);
    if (events == nullptr || maxevents <= 0) {
        return NetError(ORBIS_NET_EINVAL);
    }
    int count = 0;
    // Queued resolvers are also in the list, so equal sizes mean that there is nothing for the
    // host to watch. The host wait is then skipped whatever the time-out, and an epoll with no
    // registrations returns 0 at once.
    if (epoll->events.size() == epoll->async_resolutions.size()) {
        LOG_TRACE(kLogClass, "timed out");
    } else {
        const int host_timeout = EpollHostTimeout(timeout, !epoll->async_resolutions.empty());
        // No more events are asked for than there are registrations: with maxevents 16 and 3
        // registered, the buffer holds 3. The size is read before the lock is released.
        const std::size_t capacity =
            std::min<std::size_t>(static_cast<std::size_t>(maxevents), epoll->events.size());
        std::vector<epoll_event> native(capacity);
        lock.unlock();
        const int result = ::epoll_wait(epoll->epoll_fd, native.data(),
                                        static_cast<int>(capacity), host_timeout);
        // Saved at once, because taking the lock and logging may change errno before the switch
        // reads it.
        const int error = errno;
        lock.lock();
        if (result < 0) {
            LOG_ERROR(kLogClass, "epoll_wait failed with {}", Common::GetLastErrorMsg());
            switch (error) {
            case EINVAL:
                return NetError(ORBIS_NET_EINVAL);
            case EBADF:
                return NetError(ORBIS_NET_EBADF);
            case EINTR:
                return NetError(ORBIS_NET_EINTR);
            default:
                return NetError(ORBIS_NET_EINTERNAL);
            }
        }
        if (result == 0) {
            LOG_TRACE(kLogClass, "timed out");
        }
        for (int i = 0; i < result; ++i) {
            const u32 host_events = native[i].events;
            const u64 host_data = native[i].data.u64;
            LOG_DEBUG(kLogClass, "native_event[{}] = ( .events = {}, .data = {:#x} )", i,
                      host_events, host_data);
            const u32 id = static_cast<u32>(host_data);
            const auto it = Find(epoll->events, id);
            if (it == epoll->events.end()) {
                // Deleted while the host waited.
                continue;
            }
            // Indexed by `count`, not `i`, so skipped events leave no gaps: if the second of three
            // host events was deleted meanwhile, slots 0 and 1 are filled and 2 is returned.
            OrbisNetEpollEvent& out = events[count];
            out.events = ConvertEpollEventsOut(host_events);
            out.reserved = 0;
            out.ident = id;
            // Taken from the list after the wait, so a modify made while the host waited is
            // already reflected in the user data.
            out.data = it->second.data;
            LogEvent(count, out);
            ++count;
        }
    }
    // Resolvers share the output array with the sockets above. Those that no longer fit stay
    // queued for a later wait.
    while (!epoll->async_resolutions.empty() && count < maxevents) {
        const u32 id = epoll->async_resolutions.front();
        // Removed before the lock is released, so a second waiting thread cannot pick up the same
        // entry. The registration itself remains in the list after the event is reported, and
        // adding the handle again gives EEXIST until it is deleted.
        epoll->async_resolutions.pop_front();
        const auto resolver = HandleTable::Instance().GetResolver(static_cast<s32>(id));
        if (!resolver) {
            LOG_ERROR(kLogClass, "resolver {} does not exist", id);
            continue;
        }
        lock.unlock();
        resolver->Resolve();
        lock.lock();
        // Success or failure, the resolution is done: the game reads its
        // outcome through sceNetResolverGetError.
        const auto it = Find(epoll->events, id);
        // The list was open to other threads during the resolution; a resolver deleted in that
        // time gives no event.
        if (it == epoll->events.end()) {
            continue;
        }
        OrbisNetEpollEvent& out = events[count];
        out.events = ORBIS_NET_EPOLLDESCID;
        out.reserved = 0;
        out.ident = id;
        out.data = it->second.data;
        LogEvent(count, out);
        ++count;
    }
    return count;
}

int sceNetEpollDestroy(OrbisNetId epollid) {
    auto& table = HandleTable::Instance();
    const auto epoll = table.GetEpoll(epollid);
    if (!epoll) {
        return NetError(ORBIS_NET_EBADF);
    }
    LOG_DEBUG(kLogClass, "called, epollid = {} ({})", epollid, epoll->name);
    // The registrations are cleared before the handle is removed. The local reference keeps the
    // object alive through both steps.
    epoll->Destroy();
    table.DeleteHandle(epollid);
    return 0;
}

} // namespace Libraries::Net
