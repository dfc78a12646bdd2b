// The process's book of game names, read through the game-file reader in the
// menu language of the co-op settings.

#include "gpu/ui/coop_overlay/map_names.h"

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/menu_art.h"
#include "gpu/ui/game_text.h"

namespace QmMapCharts {
namespace {

QmGameArt::GameNames& Book() {
    static QmGameArt::GameNames book([](const std::string& name) { return MenuArt::ReadGameFile(name); });
    return book;
}

std::string Named(const char* archive, int file, int id) {
    const char* code = QmCoopSettings::LanguageCode(QmCoopSettings::Get().language.load());
    return Book().Named(code, archive, file, static_cast<std::uint32_t>(id));
}

} // namespace

std::string LampName(int id) {
    return Named("menu.msgbnd.dcx", 30, id);
}

std::string AreaName(int id) {
    return Named("item.msgbnd.dcx", 19, id);
}

} // namespace QmMapCharts
