/*
 * Holds the process-wide link record and finds or creates a member's peer in it on demand.
 */
#include "emulator/core/quillmoor_game_link.h"

namespace Core::Quillmoor::Coop {

GameLink game_link;
PacketTraceMode packet_trace_mode = PacketTraceMode::Off;

QuillmoorCoop::GameLinkPeer& GameLinkPeerOf(const std::string& id) {
    auto found = game_link.peers.find(id);
    if (found == game_link.peers.end()) {
        // Later inserts leave the returned reference valid, since map nodes do not move; erasing
        // this peer ends it.
        found = game_link.peers.try_emplace(id, game_link.own_id, game_link.instance).first;
    }
    return found->second;
}

} // namespace Core::Quillmoor::Coop
