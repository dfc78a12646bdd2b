// No packed art is held and no decoder for it exists yet: every entry
// answers none (see coop_art.h).

#include "gpu/ui/coop_art.h"

namespace QmCoopArt {
std::span<const std::uint8_t> Packed() {
    return {};
}
std::optional<Atlas> Decode(std::span<const std::uint8_t>) {
    return std::nullopt;
}
void Greyed(Atlas&, std::uint8_t, std::uint8_t, std::uint8_t) {}
} // namespace QmCoopArt

namespace QmPartyIcons {
std::span<const std::uint8_t> Packed() {
    return {};
}
std::optional<Strip> Decode(std::span<const std::uint8_t>) {
    return std::nullopt;
}
} // namespace QmPartyIcons

namespace QmGameArt {
std::optional<std::vector<std::uint8_t>> TtfFromGfxFont(std::span<const std::uint8_t>) {
    return std::nullopt;
}
} // namespace QmGameArt
