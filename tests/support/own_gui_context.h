#pragma once

// A GUI context of a test's own, made current for its lifetime: no ini file,
// 60 frames a second, its font atlas built, and a display tall enough that
// the whole settings menu shows without scrolling. The context current
// before it is current again at its end. SettingsMenuFrames draws the
// settings menu in one and clicks the items it drew.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gpu/ui/overlay/overlay_state.h"
#include "gpu/ui/overlay/settings_menu.h"

namespace QmTest {

class OwnGuiContext {
public:
    OwnGuiContext() : previous_{ImGui::GetCurrentContext()} {
        ImGui::SetCurrentContext(nullptr);
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {1920.0f, 3000.0f};
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
    }
    ~OwnGuiContext() {
        ImGui::DestroyContext(context_);
        ImGui::SetCurrentContext(previous_);
    }
    OwnGuiContext(const OwnGuiContext&) = delete;
    OwnGuiContext& operator=(const OwnGuiContext&) = delete;

private:
    ImGuiContext* previous_;
    ImGuiContext* context_ = nullptr;
};

/// The settings menu in a GUI context of its own: each frame draws it while
/// it is open, the items it drew read back through the menu probe, and the
/// mouse clicks them.
class SettingsMenuFrames {
public:
    /// One GUI frame with the mouse at `at` (button down or not) and the
    /// keyboard's or pad's press of the focused control down or not; the menu
    /// draws while it is open.
    void Frame(ImVec2 at = {-1.0f, -1.0f}, bool down = false, bool activate = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        io.MouseDown[0] = down;
        io.NavInputs[ImGuiNavInput_Activate] = activate ? 1.0f : 0.0f;
        ImGui::NewFrame();
        items_.clear();
        QmOverlay::Detail::State& s = QmOverlay::Detail::St();
        {
            std::scoped_lock lock{s.imgui_mutex};
            if (s.menu_open.load()) {
                QmOverlay::Detail::SetMenuProbe(&items_);
                QmOverlay::Detail::Menu();
                QmOverlay::Detail::SetMenuProbe(nullptr);
            }
        }
        ImGui::Render();
    }

    const QmOverlay::Detail::MenuItem* Find(const std::string& label) const {
        const auto found = std::find_if(items_.begin(), items_.end(),
                                        [&](const QmOverlay::Detail::MenuItem& i) { return i.label == label; });
        return found == items_.end() ? nullptr : &*found;
    }
    /// Every item of the last frame, in the order drawn.
    const std::vector<QmOverlay::Detail::MenuItem>& Items() const { return items_; }
    /// The first item whose text begins with `prefix`.
    const QmOverlay::Detail::MenuItem* FindPrefix(const std::string& prefix) const {
        const auto found = std::find_if(items_.begin(), items_.end(), [&](const QmOverlay::Detail::MenuItem& i) {
            return i.label.rfind(prefix, 0) == 0;
        });
        return found == items_.end() ? nullptr : &*found;
    }

    /// Presses and releases the mouse over an item of the last frame at a
    /// fraction of its width, then draws a frame more to show the result.
    bool Click(const std::string& label, float across = 0.5f) {
        const QmOverlay::Detail::MenuItem* item = Find(label);
        if (item == nullptr) {
            ADD_FAILURE() << "no item " << label;
            return false;
        }
        const ImVec2 at{item->x0 + across * (item->x1 - item->x0), 0.5f * (item->y0 + item->y1)};
        Frame(at, true);
        Frame(at, false);
        Frame(at, false);
        return true;
    }

private:
    OwnGuiContext gui_;
    std::vector<QmOverlay::Detail::MenuItem> items_;
};

} // namespace QmTest
