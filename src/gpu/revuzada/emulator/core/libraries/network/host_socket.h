#pragma once

// What the two socket kinds on a host socket share: the host descriptor and
// its close, listen, shut-down and stat, the readiness check of the
// do-not-wait flag and the translation of the console's message flags.
//
// A close may come from any thread while another blocks in a receive or an
// accept on the same socket: it marks the socket closed, shuts its receiving
// side down so that the host wakes the waiter (who then reports 9), and only
// closes the host descriptor once no receive is inside the host any more, so
// that the number cannot name another socket under a waiter.

#include <atomic>
#include <optional>

#include "emulator/core/libraries/network/sockets.h"

namespace Libraries::Net {

/// The host's flags for a console flag word: peek, wait-all (streams only) and,
/// when `dontwait` is kept, do-not-wait; no other console bit reaches the host.
/// Sends also carry MSG_NOSIGNAL.
int HostFlags(s32 console_flags, bool stream, bool send, bool dontwait);

/// Whether a console socket type is a stream (ORBIS_NET_SOCK_STREAM or _STREAM_P2P).
bool IsStreamType(s32 socket_type);

class HostSocket : public Socket {
public:
    HostSocket(int fd, s32 socket_type, s32 base_type)
        : Socket(base_type), sock(fd), type(socket_type) {}
    /// A socket that was never closed gives its host descriptor back.
    ~HostSocket() override;

    bool IsValid() const override {
        return sock.load(std::memory_order_acquire) >= 0;
    }
    s32 Close() override;
    s32 Listen(s32 backlog) override;
    s32 Shutdown(s32 how) override;
    s32 fstat(Libraries::Kernel::OrbisKernelStat* stat) override;
    std::optional<int> Native() override;

    /// The type given at creation (0 for the ends of a socket pair).
    s32 Type() const {
        return type;
    }

protected:
    /// The descriptor for an operation under one of the two locks; -1 with
    /// error number 9 stored once the socket is closed.
    int Usable() const;
    /// After a host receive under the receive lock: a receive that a close
    /// woke reports 9.
    bool ClosedUnder() const {
        return closed.load(std::memory_order_acquire);
    }
    /// The host calls on a host address (an IPv4 or UNIX form), each under the
    /// lock it belongs to, with the result converted. A connect logs its raw
    /// result; an accept gives the new descriptor, or -1 (9 when a close woke it).
    s32 HostBind(const void* host, unsigned length);
    s32 HostConnect(const void* host, unsigned length);
    int HostAccept(void* host, unsigned length);
    s32 HostName(void* host, unsigned length, bool peer);

    /// Zero-time readiness of the descriptor for a send (write) or a receive;
    /// 0 when ready, else -1 with 35 or the host's error stored.
    s32 ReadyNow(int fd, bool write) const;

    /// Written only by Close, under both locks.
    std::atomic<int> sock{-1};
    s32 type = 0;
    std::atomic<bool> closed{false};
};

} // namespace Libraries::Net
