// The overlay's language switch and its text table. The table carries the
// English texts; the other languages fall back to them entry by entry until
// their translations are added.

#include <cstdlib>
#include <cstring>

#include "gpu/ui/overlay/overlay.h"

namespace Fsr41Ui {

const char* const languages[kLanguageCount] = {"en", "de", "ru", "ar", "es", "pt", "fr",
                                               "it", "pl", "tr", "zh", "ja", "ko"};

namespace {
const char* const kEnglish[kTextCount] = {
    "FSR 4.1 Settings",
    "FSR 4.1 (experimental)",
    "Recommended",
    "Alternative",
    "Compatibility",
    "Supported",
    "GPU not supported",
    "GPU/driver feature missing",
    "Driver support missing",
    "Files missing",
    "Support check failed",
    "Disabled",
    "Shared GPU resources unavailable",
    "Checking support\u2026",
    "Choose a supported method.",
    "Download fsr4vk",
    "Recheck support",
    "Close",
    "Selected",
    "FSR 4.1 unavailable",
    "Version / method",
    "Availability",
    "Support",
    "Details",
    "Recommended. Best performance in our tests.",
    "Alternative if AMD Vulkan causes issues.",
    "Recommended if FSR 4.1.2 is unavailable or causes issues.",
    "Alternative with lower performance. Use if the AMD methods cause issues.",
    "Motion-vector cache (experimental)",
    "May solve general FSR FPS drops; uses extra VRAM. Requires object motion vectors. "
    "Applies at next game start.",
};
} // namespace

const char* Text(int language, int entry) {
    (void)language;
    if (entry < 0 || entry >= kTextCount) {
        return "";
    }
    return kEnglish[entry];
}

int LanguageOf(const char* value) {
    if (value == nullptr || value[0] == '\0' || value[1] == '\0') {
        return 0;
    }
    const char third = value[2];
    if (third != '\0' && third != '-' && third != '_') {
        return 0;
    }
    for (int i = 1; i < kLanguageCount; ++i) {
        if (std::strncmp(value, languages[i], 2) == 0) {
            return i;
        }
    }
    return 0;
}

int Language() {
    return LanguageOf(std::getenv("QM_UI_LANGUAGE"));
}

} // namespace Fsr41Ui
