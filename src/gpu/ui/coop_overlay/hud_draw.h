#pragma once

// Small drawing helpers shared by the party panel and the compass: texts in
// the menu language, colours, shadowed text and the frame rectangle.

#include <algorithm>
#include <cmath>
#include <string_view>

#include <imgui.h>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/hud_layout.h"
#include "gpu/ui/coop_overlay/ui_kit.h"

namespace QmHudDraw {

inline constexpr float kPi = 3.14159265358979f;

inline const char* Tr(const char* english, const char* russian) {
    return QmCoopSettings::MenuText(english, russian);
}
inline ImU32 Rgba(float r, float g, float b, float a) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4{r, g, b, std::clamp(a, 0.0f, 1.0f)});
}
inline float AlphaOf(ImU32 colour) {
    return static_cast<float>((colour >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
}
/// Shadowed text at (floor(x), y): black at 0.8 of the colour's alpha,
/// max(0.07 z, 1) down and right, then the text in its colour.
inline void Shadowed(ImDrawList* list, ImFont* font, float z, float x, float y, ImU32 colour, std::string_view text) {
    if (list == nullptr || font == nullptr || text.empty()) {
        return;
    }
    const float d = std::max(0.07f * z, 1.0f);
    const float left = std::floor(x);
    list->AddText(font, z, ImVec2{left + d, y + d}, Rgba(0, 0, 0, 0.8f * AlphaOf(colour)), text.data(),
                  text.data() + text.size());
    list->AddText(font, z, ImVec2{left, y}, colour, text.data(), text.data() + text.size());
}
/// Shadowed text centred at cx.
inline void Centred(ImDrawList* list, ImFont* font, float z, float cx, float y, ImU32 colour, std::string_view text) {
    Shadowed(list, font, z, cx - Ui::TextWidth(font, z, text) / 2.0f, y, colour, text);
}
/// The frame rectangle of this frame (set before the GUI frame).
inline QmHudLayout::Rect Frame() {
    const auto& g = QmRevuzadaUi::State::Party().game;
    return QmHudLayout::Rect{g[0], g[1], g[2], g[3]};
}

} // namespace QmHudDraw
