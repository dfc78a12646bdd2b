// The window thread's calls and the presenter's frames at once, built with
// the thread sanitizer over the overlay's own code: every shared field is
// reached under its lock or as an atomic.

#include <atomic>
#include <thread>

#include <SDL.h>
#include <gtest/gtest.h>

#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/overlay.h"
#include "overlay/offscreen_target.h"
#include "overlay/overlay_device.h"

namespace {
namespace overlay_threads_test {

SDL_Event Event(Uint32 type) {
    SDL_Event event{};
    event.type = type;
    return event;
}

TEST(OverlayThreads, WindowEventsAndFramesOnTwoThreads) {
    Vulkan::Instance* instance = QmOverlayTest::StartedOverlay();
    if (instance == nullptr) {
        GTEST_SKIP() << "no Vulkan device";
    }
    QmSettings::Get().show_fps = true;
    QmOverlayTest::OffscreenTarget target{*instance};
    std::atomic<int> frames{0};
    std::thread window([&] {
        SDL_Event insert = Event(SDL_KEYDOWN);
        insert.key.keysym.sym = SDLK_INSERT;
        SDL_Event motion = Event(SDL_MOUSEMOTION);
        SDL_Event text = Event(SDL_TEXTINPUT);
        text.text.text[0] = 'a';
        SDL_Event enter = Event(SDL_KEYDOWN);
        enter.key.keysym.sym = SDLK_RETURN;
        // Until the presenter's thread has drawn its frames, and at least 200 rounds.
        for (int i = 0; i < 200 || frames.load() < 12; ++i) {
            QmOverlay::HandleEvent(insert);
            motion.motion.x = i % 640;
            QmOverlay::HandleEvent(motion);
            QmOverlay::HandleEvent(text);
            QmOverlay::HandleEvent(enter);
            QmOverlay::UpdateTextInput(nullptr);
            QmOverlay::SetTextEntry(i % 3 == 0, "Name", "abc");
            QmOverlay::CapturesInput();
            if (i % 50 == 0) {
                QmOverlay::Warn("Video memory is running low", "detail", 0.5f);
                QmOverlay::TrophyUnlocked(i);
                QmOverlay::SetVramUsage(1u << 30, 2u << 30, 0, 0, 1u << 29);
            }
        }
    });
    for (int f = 0; f < 12; ++f) {
        target.Frame();
        frames.fetch_add(1);
    }
    window.join();
    QmOverlay::SetMenuOpen(false);
    QmOverlay::SetTextEntry(false, "", "");
    QmSettings::Get().show_fps = false;
}

} // namespace overlay_threads_test
} // namespace
