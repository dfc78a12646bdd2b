// Signaling datagrams from outside, through both receive paths of NpSignaling
// (the control queue and the signaling queue) into its connection state,
// with the callouts' handlers and the clock driven by the input too. The
// input is datagrams (datagram_input.h); the first byte of each says what it
// is:
//   bits 0-1: 0 a control datagram, 1 a signaling datagram, 2 a callout
//             (bit 4: the time-out, else the keep-alive step) on the
//             connection picked by the next byte, 3 the clock moved on by the
//             next four bytes' microseconds;
//   bits 2-3: the source: 0 the peer's endpoint, 1 a stranger, 2 the peer's
//             address from another port, 3 the peer's endpoint;
//   bit 5 of the first datagram: the transport connects peers without a
//             handshake.
// The rest of the datagram is its bytes. The state starts with a context of
// "bob" (and a second of the same user) and an established connection to
// "alice" at her endpoint. Whatever comes from elsewhere than that endpoint
// must leave the connection to alice as it was.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_state.h"
#include "fuzz/datagram_input.h"

namespace {

namespace Sig = Libraries::Np::NpSignaling;

constexpr u32 kAliceAddr = 0x0100000A;
constexpr u16 kAlicePort = 0x8913;
constexpr u32 kStrangerAddr = 0x6600000A;
constexpr u16 kStrangerPort = 0x2222;

s64 g_now = 1'000'000'000;
s64 Now() {
    return g_now;
}
u32 Seed() {
    return 16385u * 100;
}
s32 Swallow(const void*, u32 length, u32, u16) {
    return static_cast<s32>(length);
}
void Handler(s32, s32, s32, s32, u64) {}

void Reset() {
    Sig::SignalingMutexGuard lock;
    Sig::g_contexts.clear();
    Sig::g_connections.clear();
    Sig::g_npid_to_conn.clear();
    Sig::g_pending_activations.clear();
    Sig::g_peer_netinfo_results.clear();
    Sig::g_last_assigned_context_id = 0;
    Sig::g_connection_id_seed = 0;
    for (const char* owner : {"bob", "bob"}) {
        const int id = Sig::AllocateContextIdLocked();
        Sig::NpSignalingContext ctx;
        ctx.handler = &Handler;
        ctx.valid = true;
        ctx.owner_np_id = Libraries::Np::MakeNpId(owner);
        ctx.owner_online_id = ctx.owner_np_id.handle;
        Sig::g_contexts[id] = ctx;
    }
    Sig::ConnectionInfo conn;
    conn.conn_id = Sig::AllocateConnectionIdLocked();
    conn.ctx_id = 1;
    conn.peer_addr = kAliceAddr;
    conn.peer_port = kAlicePort;
    conn.status = 2;
    conn.state = Sig::kStateEstablished;
    conn.established = true;
    conn.locally_activated = true;
    conn.peer_np_id = Libraries::Np::MakeNpId("alice");
    conn.peer_online_id = conn.peer_np_id.handle;
    conn.last_heard_us = g_now;
    Sig::g_connections[conn.conn_id] = conn;
    Sig::g_npid_to_conn[Sig::MakeCtxNpIdKey(1, conn.peer_np_id)] = conn.conn_id;
}

struct AliceView {
    bool present = false;
    s32 id = 0;
    u32 addr = 0;
    u16 port = 0;
    u32 state = 0;
    s64 heard = 0;
    bool peer_established = false;
    bool operator==(const AliceView&) const = default;
};

AliceView Alice() {
    Sig::SignalingMutexGuard lock;
    for (const auto& [id, conn] : Sig::g_connections) {
        if (conn.state != 0 && !conn.closed && Sig::OnlineIdToString(conn.peer_online_id) == "alice" &&
            conn.peer_addr == kAliceAddr && conn.peer_port == kAlicePort) {
            return {true, id, conn.peer_addr, conn.peer_port, conn.state, conn.last_heard_us, conn.peer_established};
        }
    }
    return {};
}

} // namespace

// The transport's answer, set by the input.
namespace FuzzSignaling {
bool g_connects_without_handshake = false;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        Sig::SetSignalingClock(&Now);
        Sig::SetSeedSource(&Seed);
        Sig::Stubs::TransportHooks hooks;
        hooks.signaling_send_to = &Swallow;
        hooks.control_send_to = &Swallow;
        Sig::Stubs::SetTransportHooks(hooks);
        return true;
    }();
    (void)once;
    g_now = 1'000'000'000;
    Reset();
    const auto datagrams = FuzzInput::SplitDatagrams(std::span<const std::uint8_t>(data, size));
    FuzzSignaling::g_connects_without_handshake = !datagrams.empty() && !datagrams[0].empty() && (datagrams[0][0] & 0x20);
    for (const auto& datagram : datagrams) {
        if (datagram.empty()) {
            continue;
        }
        const std::uint8_t op = datagram[0];
        // The datagram's own bytes, in a buffer of exactly their size.
        const std::vector<std::uint8_t> bytes(datagram.begin() + 1, datagram.end());
        const int source = (op >> 2) & 3;
        const u32 addr = source == 1 ? kStrangerAddr : kAliceAddr;
        const u16 port = source == 1 || source == 2 ? kStrangerPort : kAlicePort;
        const AliceView before = Alice();
        switch (op & 3) {
        case 0:
            Sig::ReceiveControlDatagram(addr, port, bytes.data(), bytes.size());
            break;
        case 1:
            Sig::ReceiveSignalingDatagram(addr, port, bytes.data(), bytes.size());
            break;
        case 2: {
            s32 id = 0;
            {
                Sig::SignalingMutexGuard lock;
                if (!Sig::g_connections.empty()) {
                    auto it = Sig::g_connections.begin();
                    std::advance(it, (bytes.empty() ? 0 : bytes[0]) % Sig::g_connections.size());
                    id = it->first;
                }
            }
            void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<u32>(id)));
            if (op & 0x10) {
                Sig::TimeoutCalloutHandler(arg);
            } else {
                Sig::StepCalloutHandler(arg);
            }
            continue;
        }
        default: {
            u32 step = 0;
            for (std::size_t i = 0; i < bytes.size() && i < 4; ++i) {
                step |= static_cast<u32>(bytes[i]) << (8 * i);
            }
            g_now += step;
            continue;
        }
        }
        if (source == 1 || source == 2) {
            // From elsewhere than alice's endpoint: her connection is untouched.
            if (!(Alice() == before)) {
                __builtin_trap();
            }
        }
        Sig::ProcessPendingActivations();
        std::scoped_lock lock(Sig::g_dispatch_mutex);
        Sig::g_dispatch_queue.clear();
    }
    return 0;
}
