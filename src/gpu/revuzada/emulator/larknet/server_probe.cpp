/*
 * Takes one connection through a fixed series of steps, and the first step that fails decides the
 * status. Failures up to and including the connect give Unreachable; failures from there until the
 * whole packet is read give BadHandshake. Only a complete packet gets as far as the version
 * comparison. Header parsing and size limits come from the shared framing code.
 */
#include "emulator/larknet/server_probe.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "common/logging/log.h"
#include "emulator/larknet/client.h"
#include "emulator/larknet/packet.h"
#include "platform/socket.h"

namespace LarkNet {

namespace {

constexpr const char* Log = "LarkNet";

} // namespace

ProbeResult ProbeServer(const std::string& host, std::uint16_t port, std::uint32_t timeout_ms) {
    if (host.empty()) {
        LOG_WARNING(Log, "probe skipped: empty larkNet host");
        return {ProbeStatus::Unreachable, 0};
    }
    const auto endpoint = Platform::ResolveIpv4(host, port);
    if (!endpoint) {
        LOG_WARNING(Log, "probe: DNS resolution failed for '{}'", host);
        return {ProbeStatus::Unreachable, 0};
    }
    // The socket closes itself on every return; the paths below close it
    // before they log.
    Platform::TcpSocket sock;
    if (!sock.Open()) {
        return {ProbeStatus::Unreachable, 0};
    }
    // The socket calls take a signed int, so larger values are clamped first: 3000000000 becomes
    // 2147483647 instead of turning negative.
    const int timeout = static_cast<int>(std::min<std::uint32_t>(timeout_ms, INT_MAX));
    if (!sock.Connect(*endpoint, timeout)) {
        sock.Close();
        LOG_WARNING(Log, "probe: server {}:{} is unreachable (timeout {} ms)", host, port,
                    timeout_ms);
        return {ProbeStatus::Unreachable, 0};
    }
    // The connect was given its own limit; this one covers the two reads below, so a server that
    // accepts and then stays silent cannot hold the caller indefinitely.
    sock.SetReceiveTimeout(timeout);

    // The header is read alone because its total size tells how many body bytes follow.
    std::uint8_t header_bytes[HeaderSize];
    if (!sock.ReceiveAll(header_bytes, HeaderSize)) {
        sock.Close();
        LOG_WARNING(Log, "probe: {}:{} reachable but no ServerInfo header received", host, port);
        return {ProbeStatus::BadHandshake, 0};
    }
    const PacketHeader header = ParseHeader(header_bytes);
    if (header.type != static_cast<std::uint8_t>(PacketType::ServerInfo)) {
        sock.Close();
        LOG_WARNING(Log, "probe: {}:{} sent packet type {:02x} instead of ServerInfo", host, port,
                    header.type);
        return {ProbeStatus::BadHandshake, 0};
    }
    // Bounded before anything is allocated or read.
    if (!IsValidTotalSize(header.total_size)) {
        sock.Close();
        LOG_WARNING(Log, "probe: {}:{} sent corrupt ServerInfo (total_sz={})", host, port,
                    header.total_size);
        return {ProbeStatus::BadHandshake, 0};
    }
    // The size check above keeps this subtraction from wrapping. A total size of 19 leaves 4 body
    // bytes, and 15 leaves an empty body.
    std::vector<std::uint8_t> body(header.total_size - HeaderSize);
    if (!sock.ReceiveAll(body.data(), body.size())) {
        sock.Close();
        LOG_WARNING(Log, "probe: {}:{} ServerInfo payload read failed", host, port);
        return {ProbeStatus::BadHandshake, 0};
    }
    sock.Close();

    // A short body still counts as reachable, and leaving here keeps the 4-byte read below inside
    // the vector.
    if (body.size() < 4) {
        LOG_INFO(Log, "probe: server {}:{} is reachable (no version field in ServerInfo)", host,
                 port);
        return {ProbeStatus::Reachable, 0};
    }
    // Only the first four body bytes matter; anything after them is ignored.
    const std::uint32_t version = LarkNetClient::GetLE32(body.data());
    if (version == ProtocolVersion) {
        LOG_INFO(Log, "probe: server {}:{} is reachable (protocol v{})", host, port, version);
        return {ProbeStatus::Reachable, version};
    }
    LOG_WARNING(Log, "probe: server {}:{} protocol version mismatch (server v{}, ours v{})", host,
                port, version, ProtocolVersion);
    // A server that reports version 0 also ends here, so the status, not a zero version, tells
    // whether a version was read.
    return {ProbeStatus::VersionMismatch, version};
}

} // namespace LarkNet
