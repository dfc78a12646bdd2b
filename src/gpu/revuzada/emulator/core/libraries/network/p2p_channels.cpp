// The process's peer transport and its plain entry points.

#include "emulator/core/libraries/network/p2p_channels.h"

#include <cstdlib>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/net_firewall.h"
#include "emulator/core/libraries/network/net_util.h"
#include "emulator/core/libraries/network/p2p_transport.h"

namespace Libraries::Net {

namespace {

P2PTransport* g_transport = nullptr;

// At exit: the threads stop (receive, proof of work, delay), held datagrams
// are dropped and the socket closes; then queues, bindings, texts and keys are
// released. The object itself stays, so that a late call from a thread the
// process did not join finds a stopped transport instead of freed memory.
void ShutDownAtExit() {
    g_transport->ShutdownForGood();
}

} // namespace

P2PTransport& P2PTransport::Instance() {
    static P2PTransport* const instance = [] {
        // What the transport's threads use is made first, so that it is
        // destroyed only after the exit handler below has stopped them.
        Common::Singleton<NetUtil::NetUtilInternal>::Instance();
        NetFirewall::ProcessRules();
        Common::Log::ShouldLog(Common::Log::Level::Info);
        g_transport = new P2PTransport();
        std::atexit(ShutDownAtExit);
        return g_transport;
    }();
    return *instance;
}

bool EnsureP2PTransport() {
    return P2PTransport::Instance().Start();
}

bool P2PTransportIsReady() {
    return P2PTransport::Instance().IsRunning();
}

u16 GetP2PConfiguredPort() {
    return P2PTransport::Instance().PhysicalPort();
}

u32 GetP2PAdvertisedAddr() {
    return P2PTransport::Instance().AdvertisedAddr();
}

s32 P2PSignalingRecvFrom(void* buf, u32 len, u32* addr, u16* port) {
    return P2PTransport::Instance().ReceiveInternal(InternalChannel::Signaling, buf, len, addr, port);
}

s32 P2PControlRecvFrom(void* buf, u32 len, u32* addr, u16* port) {
    return P2PTransport::Instance().ReceiveInternal(InternalChannel::Control, buf, len, addr, port);
}

s32 P2PCoopRecvFrom(void* buf, u32 len, u32* addr, u16* port) {
    return P2PTransport::Instance().ReceiveInternal(InternalChannel::Coop, buf, len, addr, port);
}

s32 P2PGamePacketsRecvFrom(void* buf, u32 len, u32* addr, u16* port) {
    return P2PTransport::Instance().ReceiveInternal(InternalChannel::GamePackets, buf, len, addr,
                                                    port);
}

s32 ServerCoopReceive(void* buf, u32 len) {
    return P2PTransport::Instance().ReceiveInternal(InternalChannel::ServerCoop, buf, len, nullptr,
                                                    nullptr);
}

s32 ServerRpcReceive(void* buf, u32 len) {
    return P2PTransport::Instance().ReceiveInternal(InternalChannel::ServerRpc, buf, len, nullptr,
                                                    nullptr);
}

s32 P2PSignalingSendTo(const void* data, u32 len, u32 addr, u16 port) {
    return P2PTransport::Instance().SendInternal(data, len, addr, port);
}

s32 P2PControlSendTo(const void* data, u32 len, u32 addr, u16 port) {
    return P2PTransport::Instance().SendInternal(data, len, addr, port);
}

s32 P2PCoopSendTo(const void* data, u32 len, u32 addr, u16 port) {
    P2PTransport& transport = P2PTransport::Instance();
    if (!transport.IsRunning()) {
        return -1;
    }
    return transport.SendInternal(data, len, addr, port);
}

bool ServerCoopSend(const void* data, u32 len) {
    return P2PTransport::Instance().SendToServer(Link::Kind::CoopViaServer, data, len);
}

bool ServerRpcSend(const void* data, u32 len) {
    return P2PTransport::Instance().SendToServer(Link::Kind::RpcViaServer, data, len);
}

void ConfigureServerLink(u32 server_addr, u16 server_port, std::string account,
                         std::string password, std::string_view key_text) {
    P2PTransport::Instance().ConfigureServerLink(server_addr, server_port, std::move(account),
                                                 std::move(password), key_text);
}

void SetServerLinkBuild(std::string build) {
    P2PTransport::Instance().SetServerLinkBuild(std::move(build));
}

void SetServerLinkObserver(ServerLinkObserver observer) {
    P2PTransport::Instance().SetServerLinkObserver(observer);
}

bool ServerLinkSwitchOn() {
    return true;
}

bool ServerLinkWelcomed() {
    return P2PTransport::Instance().ServerLinkWelcomed();
}

bool ConnectsPeersWithoutHandshake() {
    return P2PTransport::Instance().ConnectsPeersWithoutHandshake();
}

std::string ServerLinkRefusal() {
    return P2PTransport::Instance().ServerLinkRefusal();
}

std::string ServerLinkWarning() {
    return P2PTransport::Instance().ServerLinkWarning();
}

void CutServerLinkForTest(u32 ms) {
    P2PTransport::Instance().CutServerLinkForTest(ms);
}

} // namespace Libraries::Net
