#pragma once

// A GUI context of a test's own, made current for its lifetime: no ini file,
// 60 frames a second, its font atlas built, and a display tall enough that
// the whole settings menu shows without scrolling. The context current
// before it is current again at its end.

#include <imgui.h>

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

} // namespace QmTest
