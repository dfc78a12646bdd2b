/*
 * Writes and reads the hello that tells peers which build a game runs, and words the differences
 * between two of them. EncodePeerHello and DecodePeerHello must keep the same field order, as the
 * payload carries no field tags. A received payload goes through PeerHelloFromPeer, which decodes
 * it and checks the name it claims; PeerBuildCheck::Take then compares the result with the hello
 * from OwnPeerHello. Only that check keeps state, namely the combinations it has already reported.
 */
#include "model/rules/peer_hello.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/log_text.h"
#include "model/coop/payload.h"
#include "model/rules/map_boards.h"

namespace Core::Quillmoor {

namespace {

constexpr std::size_t kMostFingerprint = 65535;

std::string_view OnOff(u8 value) {
    return (value & 1) != 0 ? "on" : "off";
}

// The view may point into `build`, so the string must outlive the result.
std::string_view OrQuestionMark(const std::string& build) {
    return build.empty() ? std::string_view("?") : std::string_view(build);
}

} // namespace

std::vector<u8> EncodePeerHello(const PeerHello& hello) {
    // Cut first so that the length written below fits its u16 and matches the bytes that follow.
    const std::string_view fingerprint = std::string_view(hello.fingerprint).substr(0, kMostFingerprint);
    QuillmoorCoop::PayloadWriter writer;
    writer.U8(hello.protocol);
    writer.Text(hello.build);
    writer.U64(hello.event_files);
    writer.Text(hello.name);
    writer.U8(hello.world_log);
    writer.U16(static_cast<u16>(fingerprint.size()));
    writer.Bytes(std::span(reinterpret_cast<const u8*>(fingerprint.data()), fingerprint.size()));
    return writer.Take();
}

std::optional<PeerHello> DecodePeerHello(std::span<const u8> payload) {
    QuillmoorCoop::PayloadReader reader(payload);
    PeerHello hello;
    hello.protocol = reader.U8();
    hello.build = reader.Text();
    hello.event_files = reader.U64();
    hello.name = reader.Text();
    // One check covers the four reads above; nothing they returned is used before it.
    if (reader.Failed()) {
        return std::nullopt;
    }
    // The number of bytes left tells the forms apart. Two bytes would be the world log and half of
    // the u16 length, which no form has. Three or more hold the complete length, and an empty
    // fingerprint leaves exactly three.
    switch (reader.Left()) {
    case 0: // an older release: no world-log byte, no fingerprint
        return hello;
    case 1:
        hello.world_log = reader.U8();
        return hello;
    case 2:
        return std::nullopt;
    default:
        break;
    }
    hello.world_log = reader.U8();
    const u16 length = reader.U16();
    const std::span<const u8> fingerprint = reader.Bytes(length);
    // The length comes from the peer and may promise more bytes than the payload holds, so the
    // read is checked before the fingerprint is copied.
    if (reader.Failed()) {
        return std::nullopt;
    }
    hello.fingerprint.assign(fingerprint.begin(), fingerprint.end());
    return hello;
}

std::optional<PeerHello> PeerHelloFromPeer(std::span<const u8> payload, std::string_view peer_online_id) {
    auto hello = DecodePeerHello(payload);
    // A claimed name needs a known peer id to compare with, so a named hello is refused while that
    // id is empty.
    if (!hello || (!hello->name.empty() &&
                   (peer_online_id.empty() || hello->name != BoardMemberOfOnlineId(peer_online_id)))) {
        return std::nullopt;
    }
    return hello;
}

std::string PeerAddressLabel(u32 address, u16 port) {
    return fmt::format("peer {:08x}:{}", address, port);
}

PeerHello OwnPeerHello(const BuildIdentity& identity, bool world_log, std::string fingerprint) {
    PeerHello hello;
    hello.protocol = kCoopProtocol;
    hello.build = identity.text;
    hello.event_files = identity.events_hash;
    hello.world_log = world_log ? 1 : 0;
    hello.fingerprint = std::move(fingerprint);
    return hello;
}

std::optional<std::string> PeerBuildCheck::Take(const PeerHello& peer, const PeerHello& own) {
    // A hash of 0 means unknown, so it counts as a difference only when both sides have one.
    const bool files_differ = peer.event_files != 0 && own.event_files != 0 && peer.event_files != own.event_files;
    const auto own_fingerprint = QuillmoorCoop::ParseBuildFingerprint(own.fingerprint);
    const auto peer_fingerprint = QuillmoorCoop::ParseBuildFingerprint(peer.fingerprint);
    const bool both_read = own_fingerprint && peer_fingerprint;
    const std::string differences =
        both_read ? QuillmoorCoop::DescribeDifferences(*own_fingerprint, *peer_fingerprint) : std::string();
    // Set only when this game's own fingerprint parses and the peer's does not; if neither parses,
    // the missing fingerprint alone is no reason to warn.
    const bool note = own_fingerprint && !peer_fingerprint;
    const bool world_log_differs = peer.world_log != own.world_log;
    if (peer.protocol == own.protocol && peer.build == own.build && !world_log_differs && !files_differ &&
        differences.empty() && !note) {
        return std::nullopt;
    }

    // The key is made of the peer's fields alone, and a hello that matched above is not recorded.
    // A repeated hello finds its key present and stays silent, while a change in any field counts
    // as a new combination.
    const auto [at, added] = seen_.emplace(peer.name, peer.protocol, peer.build, peer.event_files, peer.world_log,
                                           peer.fingerprint);
    if (!added) {
        return std::nullopt;
    }
    order_.push_back(at);
    // Set iterators stay valid while other elements come and go, so the queue can hold them in
    // order of arrival. The element is erased through the front iterator before that iterator is
    // dropped. The 65th combination pushes out the first, which would be reported again if it came
    // back.
    if (order_.size() > kMostRemembered) {
        seen_.erase(order_.front());
        order_.pop_front();
    }

    const std::string_view label = peer.name.empty() ? std::string_view("a peer") : std::string_view(peer.name);
    std::string text;
    if (both_read) {
        // The fingerprints can agree while another field differs; the peer's build text then
        // stands in for the empty list.
        text = fmt::format("Co-op: {}'s build differs from this game's: {}", label,
                           differences.empty() ? "build " + peer.build : differences);
    } else {
        text = fmt::format("Co-op: {} runs build {}{}, this game runs {}", label, OrQuestionMark(peer.build),
                           note ? " (no build fingerprint: an older release)" : "", OrQuestionMark(own.build));
        if (peer.protocol != own.protocol) {
            text += fmt::format(" (co-op protocol {}, this game's {})", peer.protocol, own.protocol);
        }
        if (files_differ) {
            text += fmt::format("; event files {:016x}, this game's {:016x}", peer.event_files, own.event_files);
        }
    }
    if (world_log_differs) {
        text += fmt::format("; world log {}, this game's {}", OnOff(peer.world_log), OnOff(own.world_log));
    }
    // The name, the build and the fingerprint's values are the peer's text.
    return Common::LogText(text);
}

} // namespace Core::Quillmoor
