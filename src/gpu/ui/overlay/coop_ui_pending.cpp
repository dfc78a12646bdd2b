// The co-op overlay's least form: nothing to show.

#include "gpu/ui/overlay/coop_ui.h"

namespace QmRevuzadaUi {
void AddFonts() {}
void Ready() {}
bool HandleEvent(const SDL_Event&, bool) {
    return false;
}
bool LoadingCover() {
    return false;
}
bool TakesEvents() {
    return false;
}
bool Visible() {
    return false;
}
bool HoldsGame() {
    return false;
}
float Scale(float scale, float) {
    return scale;
}
void BeforeFrame(bool, float, float, float) {}
void Draw(bool) {}
} // namespace QmRevuzadaUi
