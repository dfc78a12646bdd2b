// The overlay's start on the presenter's device and its frame: the GUI
// context with its style and fonts, the renderer, and each frame's drawing.

#include "gpu/ui/overlay/overlay_vulkan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <imgui.h>

#include "gpu/ui/overlay/coop_ui.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "gpu/ui/overlay/renderer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace QmOverlay {

namespace {

using Detail::St;

// Never destroyed at exit: the device may be gone by then. Shutdown ends it
// while the device is still there.
std::unique_ptr<Detail::Renderer>& TheRenderer() {
    // The pointer inside is null before a successful Init and after Shutdown, so users test it
    // first.
    static auto* const renderer = new std::unique_ptr<Detail::Renderer>();
    return *renderer;
}

void ApplyStyle() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 6.0f;
    style.FrameRounding = 4.0f;
    style.GrabRounding = 4.0f;
    style.Colors[ImGuiCol_WindowBg].w = 0.92f;
}

// The font atlas as one coverage byte per pixel, handed to the renderer.
bool UploadFonts(Detail::Renderer& renderer) {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // The pixels belong to the font atlas, so they are handed to the renderer before ClearTexData
    // frees them.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    void* id = renderer.AddTexture(pixels, width, height, true);
    io.Fonts->SetTexID(id);
    io.Fonts->ClearTexData();
    return id != nullptr;
}

} // namespace

namespace Detail {
// The picture functions forward to the renderer and do nothing, or return null, false or 0, while
// there is none.
void* RegisterPicture(const unsigned char* rgba, int width, int height) {
    return TheRenderer() ? TheRenderer()->AddTexture(rgba, width, height, false) : nullptr;
}
void RetirePicture(void* picture) {
    if (TheRenderer()) {
        TheRenderer()->Retire(picture);
    }
}
bool PictureDestroyed(void* picture) {
    return TheRenderer() && TheRenderer()->Destroyed(picture);
}
std::size_t PictureCount() {
    return TheRenderer() ? TheRenderer()->TextureCount() : 0;
}
bool RebuildFonts() {
    if (!TheRenderer()) {
        return false;
    }
    ImGuiIO& io = ImGui::GetIO();
    // The old texture is released only after the new one is uploaded; on failure its id is put
    // back, so the atlas never points at a missing texture.
    void* old = io.Fonts->TexID;
    if (!io.Fonts->Build() || !UploadFonts(*TheRenderer())) {
        io.Fonts->SetTexID(old);
        return false;
    }
    TheRenderer()->Release(old);
    return true;
}
} // namespace Detail

void Init(const Vulkan::Instance& instance, vk::Format format, std::uint32_t image_count) {
    Detail::State& s = St();
    // The GUI context is shared by several threads, so start, shutdown and drawing hold this
    // mutex. A second call while initialized does nothing.
    std::scoped_lock lock{s.imgui_mutex};
    if (s.initialized) {
        return;
    }
    s.gpu_name = std::string{instance.GetProperties().deviceName.data()}.substr(0, 256);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendPlatformName = "qmport";
    io.BackendRendererName = "qmport_vulkan";
    InputAdapter::MapKeys(io);
    ApplyStyle();
    // The style was just set at its unscaled sizes; Render scales relative to this value, so the
    // two must be reset together.
    s.base_scale = 1.0f;

    // Fonts must be in the atlas before Build below.
    Detail::AddFonts();
    QmRevuzadaUi::AddFonts();

    auto renderer = std::make_unique<Detail::Renderer>();
    // The steps stop at the first failure, and the fonts are uploaded only to a renderer that was
    // created.
    const bool started = instance.GetAllocator() != nullptr &&
                         renderer->Create(instance.GetDevice(), instance.GetAllocator(), format,
                                          std::max<std::uint32_t>(2, image_count)) &&
                         io.Fonts->Build() && UploadFonts(*renderer);
    if (!started) {
        renderer.reset();
        std::printf("Overlay: ImGui Vulkan backend init failed\n");
        std::fflush(stdout);
        ImGui::DestroyContext();
        return;
    }
    TheRenderer() = std::move(renderer);
    s.initialized = true;
    QmRevuzadaUi::Ready();
    {
        // Taken inside imgui_mutex, the same order as when DrawTrophy runs within Render; the
        // reverse order elsewhere could deadlock.
        std::scoped_lock trophy_lock{s.trophy_mutex};
        s.overlay_ready = Detail::Clock::now();
    }
    std::printf("Overlay: menu ready (%s)\n", MenuOpeners().c_str());
    std::fflush(stdout);
}

void Shutdown() {
    Detail::State& s = St();
    std::scoped_lock lock{s.imgui_mutex};
    if (!s.initialized) {
        return;
    }
    // The pictures were the renderer's textures: a later start reads them again.
    s.trophy_icons.clear();
    TheRenderer().reset();
    ImGui::DestroyContext();
    s.initialized = false;
    // The input state and the font pointer refer to the destroyed context, so a later Init must
    // not find them.
    s.input = InputAdapter{};
    s.main_font = nullptr;
}

void Render(vk::CommandBuffer cmd, vk::ImageView view, vk::Extent2D extent, vk::Fence done) {
    Detail::State& s = St();
    // Stored before the visibility test, so the size is current as soon as the readouts appear.
    s.output_width = extent.width;
    s.output_height = extent.height;
    if (!Visible()) {
        return;
    }
    std::scoped_lock lock{s.imgui_mutex};
    if (!s.initialized || !TheRenderer()) {
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    const float width = static_cast<float>(extent.width);
    const float height = static_cast<float>(extent.height);
    io.DisplaySize = ImVec2{width, height};
    // ImGui needs a positive time step. No measurement yet, or a pause of a second or more, counts
    // as 1/60 s, so animations do not jump.
    io.DeltaTime = s.last_present_ms > 0.0f && s.last_present_ms < 1000.0f
                       ? s.last_present_ms / 1000.0f
                       : 1.0f / 60.0f;

    // The height sets the base size: 1080 gives 1.0 and 2160 gives 2.0, while 720 is raised from
    // 0.67 to 0.75.
    const float k = QmRevuzadaUi::Scale(std::max(0.75f, height / 1080.0f), width);
    if (std::fabs(k - s.base_scale) > 0.01f) {
        // The style already carries the old scale, so only the ratio is applied: going from 1.5 to
        // 2.0 multiplies by 1.33. Differences up to 0.01 are ignored.
        ImGui::GetStyle().ScaleAllSizes(k / s.base_scale);
        if (s.main_font != nullptr) {
            s.main_font->Scale = k;
        }
        s.base_scale = k;
    }

    const bool menu_open = s.menu_open.load();
    QmRevuzadaUi::BeforeFrame(menu_open, s.base_scale, width, height);
    // Collected input must reach ImGui before NewFrame, which evaluates it for this frame.
    s.input.Apply(io);
    ImGui::NewFrame();
    QmRevuzadaUi::Draw(menu_open);
    Detail::DrawWindows();
    ImGui::Render();

    const ImDrawData* data = ImGui::GetDrawData();
    // The draw data stays valid until the next NewFrame, which imgui_mutex holds off while it is
    // recorded.
    std::scoped_lock submit{Vulkan::Scheduler::SubmitMutex()};
    TheRenderer()->Record(cmd, view, extent, *data, done);
}

} // namespace QmOverlay
