// The main font, DejaVu Sans Book, embedded from the installed file at build
// time (the build checks that the file is a TrueType font).

#include <cstddef>

#include "gpu/ui/overlay/font_data.h"

asm(".section .rodata\n"
    ".balign 16\n"
    "qm_overlay_main_font_begin:\n"
    ".incbin \"" QM_MAIN_FONT_FILE "\"\n"
    "qm_overlay_main_font_end:\n"
    ".previous\n");

extern "C" const unsigned char qm_overlay_main_font_begin[];
extern "C" const unsigned char qm_overlay_main_font_end[];

namespace QmOverlay {
std::span<const unsigned char> MainFont() {
    return {qm_overlay_main_font_begin,
            static_cast<std::size_t>(qm_overlay_main_font_end - qm_overlay_main_font_begin)};
}
} // namespace QmOverlay
