// NpSignaling's threads under ThreadSanitizer while contexts come and go: the
// game's threads make and delete contexts and activate a peer, a peer thread
// feeds the receive thread control packets and handshakes through the
// transport hooks, a reader asks for the peer's address as the game link
// does, and the library is initialised and terminated between rounds. Exits
// 0 when every round ran; ThreadSanitizer's report fails the run.

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "emulator/core/libraries/np/np_signaling/np_signaling.h"
#include "emulator/core/libraries/np/np_signaling/np_signaling_helpers.h"

namespace {

namespace Sig = Libraries::Np::NpSignaling;

// Runs four rounds of initialise, concurrent use and terminate, with the network replaced by two
// in-memory queues. The peer thread encodes packets and pushes them, and the receive hooks pop
// them on whichever thread the library calls from. Hooks and resolver are installed before the
// first initialise and stay in place for all rounds, as do the queues and counters. Each round
// joins the game threads first, then stops the peer and reader, and terminates the library once no
// thread of the test is left running.
const u32 kAliceAddr = htonl(0x0A000001);
// Address and port are held in network byte order, and the hooks hand them out unchanged.
const u16 kAlicePort = htons(5001);

// Guards both queues; every push and pop below takes it.
std::mutex g_queue_mutex;
std::deque<std::vector<u8>> g_control;
std::deque<std::vector<u8>> g_signaling;
// Atomic so that concurrent increments in Send and OnEvent are not data races of the test's own.
std::atomic<u64> g_sent{0};
std::atomic<u64> g_events{0};

// Claims the whole length was sent and drops the data, so nothing the library sends comes back
// through the queues.
s32 Send(const void*, u32 length, u32, u16) {
    ++g_sent;
    return static_cast<s32>(length);
}

// Pops one packet without blocking; -1 means the queue is empty. A packet longer than the buffer
// is cut and its tail lost, as with a datagram: 40 bytes into a capacity of 16 gives 16.
s32 Take(std::deque<std::vector<u8>>& queue, void* buffer, u32 capacity, u32* addr, u16* port) {
    std::scoped_lock lock(g_queue_mutex);
    if (queue.empty()) {
        return -1;
    }
    // The bytes are moved out first because pop_front destroys the element.
    const std::vector<u8> bytes = std::move(queue.front());
    queue.pop_front();
    const u32 size = std::min<u32>(capacity, static_cast<u32>(bytes.size()));
    std::memcpy(buffer, bytes.data(), size);
    if (addr != nullptr) *addr = kAliceAddr;
    if (port != nullptr) *port = kAlicePort;
    return static_cast<s32>(size);
}
s32 TakeControl(void* buffer, u32 capacity, u32* addr, u16* port) {
    return Take(g_control, buffer, capacity, addr, port);
}
s32 TakeSignaling(void* buffer, u32 capacity, u32* addr, u16* port) {
    return Take(g_signaling, buffer, capacity, addr, port);
}
bool Ready() {
    return true;
}
// Every name resolves to the same endpoint that Take reports as the source of each packet.
bool Resolve(std::string_view, u32* addr, u16* port) {
    *addr = kAliceAddr;
    *port = kAlicePort;
    return true;
}

void OnEvent(s32, s32, s32, s32, u64) {
    ++g_events;
}

// Encoding happens before the lock is taken, so the receiving side waits for no more than the
// push.
void Feed(Sig::ControlKind kind, u16 reason) {
    Sig::SignalingControl packet;
    packet.kind = static_cast<u8>(kind);
    packet.sender = Sig::IdBytes("alice");
    packet.receiver = Sig::IdBytes("bob");
    packet.external_addr = kAliceAddr;
    packet.reason = reason;
    const auto bytes = Sig::EncodeControl(packet);
    std::scoped_lock lock(g_queue_mutex);
    g_control.emplace_back(bytes.begin(), bytes.end());
}

// Queues the handshake and then an echo under one lock, so they are received in that order.
void FeedHandshake(u8 kind) {
    Sig::SignalingHandshake packet;
    packet.kind = kind;
    packet.sender = Sig::IdBytes("alice");
    packet.timestamp = 1;
    const auto bytes = Sig::EncodeHandshake(packet);
    const auto echo = Sig::EncodeEcho({false, 1, 2});
    std::scoped_lock lock(g_queue_mutex);
    g_signaling.emplace_back(bytes.begin(), bytes.end());
    g_signaling.emplace_back(echo.begin(), echo.end());
}

} // namespace

int main() {
    Sig::Stubs::TransportHooks hooks;
    hooks.signaling_send_to = &Send;
    hooks.control_send_to = &Send;
    hooks.control_recv_from = &TakeControl;
    hooks.signaling_recv_from = &TakeSignaling;
    hooks.transport_is_ready = &Ready;
    Sig::Stubs::SetTransportHooks(hooks);
    Sig::Stubs::SetPeerResolver(&Resolve);
    const auto bob = Libraries::Np::MakeNpId("bob");
    const auto alice = Libraries::Np::MakeNpId("alice");

    for (int round = 0; round < 4; ++round) {
        if (Sig::sceNpSignalingInitialize(0, 0, 0, 0) != 0) {
            std::fprintf(stderr, "round %d: no initialisation\n", round);
            return 1;
        }
        // Captured by reference in the peer and reader threads, so both must be joined before the
        // round's scope ends.
        std::atomic<bool> stop{false};
        std::thread peer([&] {
            for (int i = 0; !stop; ++i) {
                // The remainders mix the packet kinds: i = 0 gives a request, handshake 3 and a
                // close with reason 0; i = 7 gives a notice, handshake 4 and a close with reason
                // 1.
                Feed(i % 3 == 0 ? Sig::ControlKind::ActivationRequest : Sig::ControlKind::EstablishedNotice, 0);
                FeedHandshake(i % 2 == 0 ? 3 : 4);
                if (i % 7 == 0) Feed(Sig::ControlKind::Close, static_cast<u16>(i % 2));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        std::thread reader([&] {
            while (!stop) {
                u32 addr = 0;
                u16 port = 0;
                Sig::GetPeerAddress("alice", &addr, &port);
                int conn = 0;
                Sig::GetConnectionStatusForPeer("alice", &conn);
                std::this_thread::yield();
            }
        });
        std::vector<std::thread> games;
        for (int g = 0; g < 3; ++g) {
            games.emplace_back([&] {
                for (int i = 0; i < 40; ++i) {
                    s32 ctx = 0;
                    if (Sig::sceNpSignalingCreateContext(&bob, &OnEvent, nullptr, &ctx) != 0) {
                        // No context was made, so there is nothing to use or delete.
                        continue;
                    }
                    s32 conn = 0;
                    Sig::sceNpSignalingActivateConnection(ctx, &alice, &conn);
                    s32 status = 0;
                    Sig::sceNpSignalingGetConnectionStatus(ctx, conn, &status, nullptr, nullptr);
                    // At i = 0, 15 and 30 both calls run, while at i = 1 neither does and the
                    // context is deleted without them.
                    if (i % 3 == 0) Sig::sceNpSignalingDeactivateConnection(ctx, conn);
                    if (i % 5 == 0) Sig::sceNpSignalingTerminateConnection(ctx, conn);
                    Sig::sceNpSignalingDeleteContext(ctx);
                }
            });
        }
        // The peer and reader keep running until the last game thread is done, so context deletion
        // overlaps with incoming packets.
        for (auto& game : games) game.join();
        stop = true;
        peer.join();
        reader.join();
        if (Sig::sceNpSignalingTerminate() != 0) {
            std::fprintf(stderr, "round %d: no termination\n", round);
            return 1;
        }
    }
    std::printf("4 rounds, %llu packets sent, %llu events delivered\n", static_cast<unsigned long long>(g_sent.load()),
                static_cast<unsigned long long>(g_events.load()));
    return 0;
}
