/*
 * Turns the build label and three hashes into one fingerprint text, keeps it for later readers,
 * and passes it to the peer hello and the server link. The link's events come back through an
 * observer that writes them to the trace.
 */
#include "emulator/core/install/quillmoor_build_identity.h"

#include <cstdlib>
#include <mutex>

#include "common/logging/log.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "model/rules/build_fingerprint.h"
#include "model/rules/game_fingerprint.h"
#include "model/rules/peer_hello.h"

namespace Core::Quillmoor {

namespace {

// Guards fingerprint_text; readers get a copy made under the lock.
std::mutex fingerprint_mutex;
std::string fingerprint_text;

} // namespace

void SetBuildIdentity(std::string_view label, u64 events_hash, u64 image_hash, u64 patch_hash) {
    // The image hash goes before the events hash here, the reverse of the parameter order.
    const BuildIdentity identity{std::string(label), image_hash, events_hash, patch_hash};
    const std::string text = QuillmoorCoop::EncodeBuildFingerprint(
        CoopBuildFingerprint(identity, [](const char* name) -> const char* { return std::getenv(name); }));
    if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
        LOG_INFO("Debug", "Co-op: build fingerprint {}", text);
    }
    {
        // Held for the assignment only, so the calls below run without the lock.
        const std::lock_guard lock(fingerprint_mutex);
        fingerprint_text = text;
    }
    Coop::SetOwnHello(OwnPeerHello(identity, Coop::WorldLogSwitchOn(), text));
    Libraries::Net::SetServerLinkBuild(text);
    Libraries::Net::SetServerLinkObserver(Coop::TraceServerLinkEvent);
}

std::string BuildFingerprintText() {
    const std::lock_guard lock(fingerprint_mutex);
    return fingerprint_text;
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

void TraceServerLinkEvent(std::string_view event, const std::string& detail) {
    Trace("link", {{"event", std::string(event)}, {"detail", detail}});
}

} // namespace Core::Quillmoor::Coop
