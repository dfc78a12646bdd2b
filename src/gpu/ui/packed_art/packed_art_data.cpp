// The co-op overlay's own packed art, the party icon strip ("QMIC") and the
// co-op art atlas ("QMCA"), drawn at build time by draw_packed_art.py and
// held in the program as they were written.

#include <cstddef>

#include "gpu/ui/coop_art.h"

asm(".section .rodata\n"
    ".balign 16\n"
    "qm_packed_party_icons_begin:\n"
    ".incbin \"" QM_PACKED_ICONS_FILE "\"\n"
    "qm_packed_party_icons_end:\n"
    ".balign 16\n"
    "qm_packed_coop_art_begin:\n"
    ".incbin \"" QM_PACKED_ATLAS_FILE "\"\n"
    "qm_packed_coop_art_end:\n"
    ".previous\n");

extern "C" const std::uint8_t qm_packed_party_icons_begin[];
extern "C" const std::uint8_t qm_packed_party_icons_end[];
extern "C" const std::uint8_t qm_packed_coop_art_begin[];
extern "C" const std::uint8_t qm_packed_coop_art_end[];

namespace QmCoopArt {
std::span<const std::uint8_t> Packed() {
    return {qm_packed_coop_art_begin, static_cast<std::size_t>(qm_packed_coop_art_end - qm_packed_coop_art_begin)};
}
} // namespace QmCoopArt

namespace QmPartyIcons {
std::span<const std::uint8_t> Packed() {
    return {qm_packed_party_icons_begin,
            static_cast<std::size_t>(qm_packed_party_icons_end - qm_packed_party_icons_begin)};
}
} // namespace QmPartyIcons
