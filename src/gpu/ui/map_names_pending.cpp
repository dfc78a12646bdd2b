// Lamp and area names until the game's message archives are read: weak
// stand-ins that answer empty (the map screen then shows its own forms).
// The message readers' definitions replace them.

#include "gpu/ui/map_charts.h"

namespace QmMapCharts {

__attribute__((weak)) std::string LampName(std::int32_t) {
    return {};
}

__attribute__((weak)) std::string AreaName(std::int32_t) {
    return {};
}

} // namespace QmMapCharts
