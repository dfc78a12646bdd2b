// The host's shown characters on the party's log, and a guest's read of them:
// the least pair the enemy step needs, over the session's shown report.

#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "model/coop/world_log_payloads.h"

namespace Core::Quillmoor::Coop {

void ShowOnTheLog(u32 map, std::span<const QuillmoorCoop::CharacterShown> shown) {
    if (map != 0 && !IsPartyGuestRole() && InPartySession()) {
        ShownToServer(map, shown);
    }
}

std::optional<MemberMapState> HostShownNow() {
    const std::optional<QuillmoorCoop::WorldLogShown> shown = ServerShown();
    if (!shown || shown->map == 0) {
        return std::nullopt;
    }
    return MemberMapState{shown->map,
                          QuillmoorCoop::EncodeShownCharacters(QuillmoorCoop::WorldLogShownCharacters(*shown))};
}

} // namespace Core::Quillmoor::Coop
