/*
 * Routes the library's datagram traffic, peer lookup and matching settings through one replaceable
 * table of function pointers and values. Getters and forwarding calls load the current table and
 * read or call through it, while setters copy it, change the copy and publish the result. A hook
 * that is not set gives a failure value: -1 for sends and receives, false or 0 for the rest. The
 * table starts with no peer resolver; PeerTransportHooks only builds a set of hooks, which takes
 * effect once it is passed to SetTransportHooks.
 */
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "emulator/core/libraries/network/p2p_channels.h"

namespace Libraries::Np::NpSignaling {

namespace {

// Everything the stubs hold, published as one immutable value: a reader
// takes the whole table, so no thread sees half of a replacement.
struct StubTable {
    Stubs::TransportHooks hooks;
    Stubs::PeerResolver resolver = nullptr;
    bool matching2_enabled = false;
    u32 mm_server_addr = 0;
    u16 mm_server_udp_port = 0;
};

// Starts with a default table, not null, so readers dereference what Table() returns without a
// check.
std::atomic<std::shared_ptr<const StubTable>> g_stubs{std::make_shared<const StubTable>()};
// Serialises setters only. Without it two setters could copy the same table, and the later store
// would lose the earlier change.
std::mutex g_stubs_writer;

std::shared_ptr<const StubTable> Table() {
    return g_stubs.load(std::memory_order_acquire);
}

// Copies, changes and publishes the table. A reader still using the old table keeps it alive
// through its own shared_ptr. The change runs with the writer mutex held, so it must not call a
// setter itself.
template <typename Change>
void Replace(Change change) {
    std::scoped_lock lock(g_stubs_writer);
    auto next = std::make_shared<StubTable>(*Table());
    change(*next);
    g_stubs.store(std::shared_ptr<const StubTable>(std::move(next)), std::memory_order_release);
}

} // namespace

// --- Stubs ---------------------------------------------------------------------

namespace Stubs {

TransportHooks PeerTransportHooks() {
    TransportHooks hooks;
    hooks.signaling_send_to = &Libraries::Net::P2PSignalingSendTo;
    hooks.signaling_recv_from = &Libraries::Net::P2PSignalingRecvFrom;
    hooks.control_send_to = &Libraries::Net::P2PControlSendTo;
    hooks.control_recv_from = &Libraries::Net::P2PControlRecvFrom;
    hooks.transport_is_ready = &Libraries::Net::P2PTransportIsReady;
    hooks.configured_port = &Libraries::Net::GetP2PConfiguredPort;
    hooks.advertised_addr = &Libraries::Net::GetP2PAdvertisedAddr;
    hooks.ensure_transport = &Libraries::Net::EnsureP2PTransport;
    return hooks;
}

// Replaces the whole set: a hook left null in the argument clears the one set earlier.
void SetTransportHooks(const TransportHooks& hooks) {
    Replace([&](StubTable& table) { table.hooks = hooks; });
}

s32 SignalingSendTo(const void* data, u32 length, u32 address, u16 port) {
    // The local pointer keeps this table alive during the call, so a hook replaced meanwhile still
    // finishes from the old one.
    const auto table = Table();
    return table->hooks.signaling_send_to ? table->hooks.signaling_send_to(data, length, address, port) : -1;
}

s32 SignalingRecvFrom(void* buffer, u32 capacity, u32* address, u16* port) {
    const auto table = Table();
    return table->hooks.signaling_recv_from ? table->hooks.signaling_recv_from(buffer, capacity, address, port) : -1;
}

s32 ControlSendTo(const void* data, u32 length, u32 address, u16 port) {
    const auto table = Table();
    return table->hooks.control_send_to ? table->hooks.control_send_to(data, length, address, port) : -1;
}

s32 ControlRecvFrom(void* buffer, u32 capacity, u32* address, u16* port) {
    const auto table = Table();
    return table->hooks.control_recv_from ? table->hooks.control_recv_from(buffer, capacity, address, port) : -1;
}

bool TransportIsReady() {
    const auto table = Table();
    return table->hooks.transport_is_ready ? table->hooks.transport_is_ready() : false;
}

u16 ConfiguredPort() {
    const auto table = Table();
    return table->hooks.configured_port ? table->hooks.configured_port() : 0;
}

u32 AdvertisedAddr() {
    const auto table = Table();
    return table->hooks.advertised_addr ? table->hooks.advertised_addr() : 0;
}

bool EnsureTransport() {
    const auto table = Table();
    if (table->hooks.ensure_transport) {
        return table->hooks.ensure_transport();
    }
    // With no hook to bring the transport up, the answer is whether it is ready already.
    return table->hooks.transport_is_ready ? table->hooks.transport_is_ready() : false;
}

void SetPeerResolver(PeerResolver resolver) {
    Replace([&](StubTable& table) { table.resolver = resolver; });
}

bool ResolvePeer(std::string_view peer, u32* address, u16* port) {
    const auto table = Table();
    // Without a resolver the outputs stay untouched.
    return table->resolver ? table->resolver(peer, address, port) : false;
}

void SetMatching2Enabled(bool enabled) {
    Replace([&](StubTable& table) { table.matching2_enabled = enabled; });
}

bool Matching2Enabled() {
    return Table()->matching2_enabled;
}

void SetMmServerEndpoint(u32 address, u16 port) {
    // Both values go out in one store, so no published table pairs a new address with an old port.
    Replace([&](StubTable& table) {
        table.mm_server_addr = address;
        table.mm_server_udp_port = port;
    });
}

u32 MmServerAddr() {
    return Table()->mm_server_addr;
}

u16 MmServerUdpPort() {
    return Table()->mm_server_udp_port;
}

} // namespace Stubs

} // namespace Libraries::Np::NpSignaling
