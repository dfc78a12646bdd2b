// The co-op serif font, DejaVu Serif Book, embedded from the installed file
// at build time (the build checks that the file is a TrueType font).

#include <cstddef>

#include "gpu/ui/coop_overlay/serif_font_data.h"

asm(".section .rodata\n"
    ".balign 16\n"
    "qm_coop_serif_font_begin:\n"
    ".incbin \"" QM_SERIF_FONT_FILE "\"\n"
    "qm_coop_serif_font_end:\n"
    ".previous\n");

extern "C" const unsigned char qm_coop_serif_font_begin[];
extern "C" const unsigned char qm_coop_serif_font_end[];

namespace QmRevuzadaUi {
std::span<const unsigned char> SerifFont() {
    return {qm_coop_serif_font_begin, static_cast<std::size_t>(qm_coop_serif_font_end - qm_coop_serif_font_begin)};
}
} // namespace QmRevuzadaUi
