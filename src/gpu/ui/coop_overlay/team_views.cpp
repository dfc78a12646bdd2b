// The team screen's friends, team settings and duel setup views: not drawn yet.

#include <imgui.h>

#include "gpu/ui/coop_overlay/team_screen.h"

namespace QmRevuzadaUi::Team {

void OpenDuelSetup() {
    DuelSetup().open = false;
}
void DealDuelTeams(bool) {}
Ui::Colour DuelTeamColor(std::int32_t) {
    return Ui::Colour{0.48f, 0.46f, 0.42f, 0.7f};
}
void SetDealRandom(RandomSource) {}

namespace Detail {
void DrawFriends(ImDrawList*) {
    SettleFocus();
}
void DrawSettings(ImDrawList*) {
    SettleFocus();
}
void DrawDuelSetup(ImDrawList*) {
    DuelSetup().open = false;
    SettleFocus();
}
} // namespace Detail

} // namespace QmRevuzadaUi::Team
