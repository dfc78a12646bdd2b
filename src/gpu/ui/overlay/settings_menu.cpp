// The settings menu: every setting a user may change, with a hint each, the
// upscaler and frame-generation back ends' status, the FSR 4.1 route window,
// the restart line with "Apply and restart", and closing and quitting.
//
// The menu keeps no copy of the settings: each frame it reads the record,
// clamps what it shows into each control's range (a hand-edited file may
// hold anything) and stores a value only when the user changes a control.

#include "gpu/ui/overlay/settings_menu.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "platform/environment.h"

namespace QmOverlay {

namespace {
void (*g_restart)() = nullptr;
} // namespace

void SetRestartHandler(void (*restart)()) {
    g_restart = restart;
}

namespace Detail {

namespace {

using Values = QmSettings::Values;

std::vector<MenuItem>* g_probe = nullptr;
bool g_quit_armed = false;

const ImVec4 kWarning{1.0f, 0.5f, 0.3f, 1.0f};
const ImVec4 kRestart{1.0f, 0.75f, 0.3f, 1.0f};
constexpr ImU32 kSelectedRow = IM_COL32(45, 42, 34, 255);

constexpr std::array<const char*, 7> kUpscalers = {
    "Off", "FSR 3.1", "FSR 4 (INT8)", "FSR 4.1.1 (experimental)", "TAA (native anti-aliasing)",
    "DLSS (NVIDIA RTX)", "FSR 4.1.2 (experimental)"};
constexpr std::array<int, 6> kUpscalerOrder = {0, 1, 2, 6, 4, 5};

struct Fsr41Route {
    int version;
    int route;
    const char* label;
    const char* short_label;
    int tip;
};
constexpr std::array<Fsr41Route, 4> kRoutes = {{
    {6, 0, "FSR 4.1.2 - AMD Vulkan", "AMD Vulkan", 24},
    {6, 1, "FSR 4.1.2 - AMD DX12", "AMD DX12", 25},
    {3, 1, "FSR 4.1.1 - AMD DX12", "AMD DX12", 26},
    {3, 0, "FSR 4.1.1 - Vulkan (fsr4vk)", "Vulkan (fsr4vk)", 27},
}};

constexpr std::array<const char*, 5> kFrameGens = {
    "Off", "FSR 3.1 (any GPU)", "DLSS (NVIDIA RTX 40/50)",
    "AMD ML-FG 4.0.1 (RX 9000, 2x SDR, experimental)",
    "AMD ML-FG 4.0.2 (RX 9000, 2x SDR, experimental)"};
constexpr std::array<const char*, QmSettings::kOutputCount> kOutputs = {
    "1280 x 720",         "1920 x 1080",        "2560 x 1440",        "3840 x 2160",
    "2560 x 1080 (21:9)", "3440 x 1440 (21:9)", "3840 x 1600 (21:9)", "5120 x 2160 (21:9)",
    "3840 x 1080 (32:9)", "5120 x 1440 (32:9)"};

struct Choice {
    const char* label;
    int value;
};
constexpr std::array<Choice, 3> kLiveModes = {
    {{"Auto (based on GPU)", -1}, {"Off (faster)", 0}, {"On", 1}}};
constexpr std::array<Choice, 4> kLods = {
    {{"Highest (-2)", -2}, {"Original", 0}, {"Lower (1)", 1}, {"Lowest (2)", 2}}};
constexpr std::array<const char*, 5> kPromptModes = {
    "Follow the device in use", "PlayStation", "Keyboard and mouse", "Xbox", "Nintendo Switch"};

const char* T(int entry) {
    return Fsr41Ui::Text(Fsr41Ui::Language(), entry);
}

void SetDirty() {
    St().dirty = true;
}

bool IsFsr41(int upscaler) {
    return upscaler == 3 || upscaler == 6;
}

bool IsFsrUpscaler(int upscaler) {
    return upscaler == 1 || upscaler == 2 || IsFsr41(upscaler);
}

// The index of a route in the record's route fields, or -1.
int RouteSlot(int version, int route) {
    if ((version != 3 && version != 6) || (route != 0 && route != 1)) {
        return -1;
    }
    return (version == 6 ? 2 : 0) + route;
}

bool RouteOk(const Values& v, const Fsr41Route& row) {
    return v.fsr41_route_ok[RouteSlot(row.version, row.route)].load();
}

bool AnyRouteOk(const Values& v) {
    return std::any_of(kRoutes.begin(), kRoutes.end(),
                       [&](const Fsr41Route& row) { return RouteOk(v, row); });
}

// Appends the last item to the probe.
void Note(const std::string& label, bool on = false) {
    if (g_probe == nullptr) {
        return;
    }
    const ImVec2 lo = ImGui::GetItemRectMin();
    const ImVec2 hi = ImGui::GetItemRectMax();
    const bool disabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    g_probe->push_back(MenuItem{label, disabled, on, lo.x, lo.y, hi.x, hi.y});
}

enum class Look { Plain, Disabled, Warning, Restart };

// One line of text, formatted; wrapped at the window's edge when asked.
void Say(Look look, bool wrapped, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (wrapped) {
        ImGui::PushTextWrapPos(0.0f);
    }
    switch (look) {
    case Look::Plain:
        ImGui::TextUnformatted(text);
        break;
    case Look::Disabled:
        ImGui::TextDisabled("%s", text);
        break;
    case Look::Warning:
        ImGui::TextColored(kWarning, "%s", text);
        break;
    case Look::Restart:
        ImGui::TextColored(kRestart, "%s", text);
        break;
    }
    if (wrapped) {
        ImGui::PopTextWrapPos();
    }
    Note(text);
}

// A "(?)" on the same line whose tooltip is the text.
void Hint(const char* text) {
    ImGui::SameLine();
    ImGui::TextDisabled("(?)");
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
        ImGui::TextUnformatted(text);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    Note(std::string{"(?) "} + text);
}

void Section(const char* title) {
    ImGui::Spacing();
    ImGui::TextUnformatted(title);
    Note(title);
    ImGui::Separator();
}

bool Check(const char* label, std::atomic<bool>& field) {
    bool value = field.load();
    const bool changed = ImGui::Checkbox(label, &value);
    if (changed) {
        field.store(value);
        SetDirty();
    }
    Note(label, value);
    return changed;
}

// A debug-view switch: stores `view` or 0 without marking a change.
void DebugCheck(const char* label, std::atomic<std::int32_t>& field, int view) {
    bool value = field.load() == view;
    if (ImGui::Checkbox(label, &value)) {
        field.store(value ? view : 0);
    }
    Note(label, value);
}

void SliderF(const char* label, std::atomic<float>& field, float lo, float hi) {
    const float stored = field.load();
    float value = std::isfinite(stored) ? std::clamp(stored, lo, hi) : lo;
    if (ImGui::SliderFloat(label, &value, lo, hi, "%.2f", ImGuiSliderFlags_AlwaysClamp)) {
        field.store(std::clamp(value, lo, hi));
        SetDirty();
    }
    Note(label);
}

void SliderI(const char* label, std::atomic<std::int32_t>& field, int lo, int hi,
             const char* format, int shown) {
    int value = shown;
    if (ImGui::SliderInt(label, &value, lo, hi, format, ImGuiSliderFlags_AlwaysClamp)) {
        field.store(std::clamp(value, lo, hi));
        SetDirty();
    }
    Note(label);
}

bool BeginCombo(const char* label, const char* preview) {
    const bool open = ImGui::BeginCombo(label, preview);
    Note(std::string{"preview:"} + label + "=" + preview);
    return open;
}

// One combo item, disabled with a note beside it when not usable; true when chosen.
bool Item(const char* label, bool selected, bool usable = true, const char* note = nullptr) {
    ImGui::BeginDisabled(!usable);
    const bool chosen = ImGui::Selectable(label, selected);
    Note(label, selected);
    ImGui::EndDisabled();
    if (!usable && note != nullptr) {
        ImGui::SameLine();
        ImGui::TextDisabled("%s", note);
        Note(note);
    }
    if (selected) {
        ImGui::SetItemDefaultFocus();
    }
    return chosen && usable;
}

void ChooseFsr41(Values& v) {
    if (IsFsr41(v.upscaler.load())) {
        return;
    }
    const int saved = RouteSlot(v.fsr41_version.load(), v.fsr411_backend.load());
    if (saved >= 0 && v.fsr41_route_ok[saved].load()) {
        v.upscaler.store(v.fsr41_version.load());
        SetDirty();
        return;
    }
    for (const Fsr41Route& row : kRoutes) {
        if (RouteOk(v, row)) {
            v.fsr41_version.store(row.version);
            v.fsr411_backend.store(row.route);
            v.upscaler.store(row.version);
            SetDirty();
            return;
        }
    }
}

void UpscalerCombo(Values& v, int upscaler) {
    const char* preview = IsFsr41(upscaler) ? T(1) : kUpscalers[upscaler];
    if (!BeginCombo("Upscaler", preview)) {
        return;
    }
    const std::string fsr41_note = std::string{"- "} + T(19);
    for (const int item : kUpscalerOrder) {
        switch (item) {
        case 2:
        case 5:
            if (Item(kUpscalers[item], upscaler == item,
                     (item == 2 ? v.fsr4_supported : v.dlss_available).load(),
                     "- unsupported by this GPU")) {
                v.upscaler.store(item);
                SetDirty();
            }
            break;
        case 6:
            if (Item(T(1), IsFsr41(upscaler), AnyRouteOk(v), fsr41_note.c_str())) {
                ChooseFsr41(v);
            }
            break;
        case 1: {
            // Without its SDK FSR 3.1 cannot run: shown as FSR 4.1 is when
            // no route is there, with the reason as its hint.
            const bool usable = v.fsr3_available.load();
            if (Item(kUpscalers[item], upscaler == item, usable, "- unavailable")) {
                v.upscaler.store(item);
                SetDirty();
            }
            if (const char* problem = v.fsr3_problem.load(); !usable && problem != nullptr) {
                Hint(problem);
            }
            break;
        }
        default:
            if (Item(kUpscalers[item], upscaler == item)) {
                v.upscaler.store(item);
                SetDirty();
            }
            break;
        }
    }
    Item("XeSS", false, false, "- in development");
    ImGui::EndCombo();
}

const std::string& Fsr41PopupId() {
    static const std::string id = std::string{T(0)} + "###FSR41Settings";
    return id;
}

void Fsr41Window(Values& v, float s) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = std::min(std::max(viewport->Size.x - 60.0f * s, 300.0f), 420.0f * s);
    ImGui::SetNextWindowSizeConstraints({width, 0.0f}, {width, FLT_MAX});
    if (!ImGui::BeginPopupModal(Fsr41PopupId().c_str(), nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    Say(Look::Plain, false, "%s", T(0));
    ImGui::Spacing();
    if (ImGui::BeginTable("FSR41Methods", 2)) {
        ImGui::TableSetupColumn("Method", ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn("Support", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        const int upscaler = v.upscaler.load();
        const int backend = v.fsr411_backend.load();
        for (std::size_t i = 0; i < kRoutes.size(); ++i) {
            const Fsr41Route& row = kRoutes[i];
            if (i == 0 || i == 2) {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                Say(Look::Plain, false, "FSR %s", i == 0 ? "4.1.2" : "4.1.1");
            }
            ImGui::TableNextRow();
            const bool selected = upscaler == row.version && backend == row.route;
            if (selected) {
                ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, kSelectedRow);
            }
            ImGui::TableSetColumnIndex(0);
            const bool ok = RouteOk(v, row);
            ImGui::BeginDisabled(!ok);
            const std::string radio = std::string{row.short_label} + "###" + row.label;
            if (ImGui::RadioButton(radio.c_str(), selected) && ok) {
                v.fsr41_version.store(row.version);
                v.fsr411_backend.store(row.route);
                v.upscaler.store(row.version);
                SetDirty();
            }
            Note(row.label, selected);
            ImGui::EndDisabled();
            ImGui::SameLine();
            const std::string info = std::string{"(i)##"} + row.label;
            ImGui::SmallButton(info.c_str());
            if (ImGui::IsItemHovered() || ImGui::IsItemFocused()) {
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
                ImGui::TextUnformatted(T(row.tip));
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
            }
            ImGui::TableSetColumnIndex(1);
            const int state = v.fsr41_route_state[RouteSlot(row.version, row.route)].load();
            const int c = ok ? 0 : (state >= 1 && state <= 8 ? state : 5);
            static const std::array<ImVec4, 9> kSupport = {{
                {0.47f, 0.74f, 0.57f, 1.0f},
                {0.88f, 0.47f, 0.44f, 1.0f},
                {0.85f, 0.64f, 0.25f, 1.0f},
                {0.85f, 0.64f, 0.25f, 1.0f},
                {0.85f, 0.64f, 0.25f, 1.0f},
                {0.54f, 0.55f, 0.56f, 1.0f},
                {0.54f, 0.55f, 0.56f, 1.0f},
                {0.85f, 0.64f, 0.25f, 1.0f},
                {0.54f, 0.55f, 0.56f, 1.0f},
            }};
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextColored(kSupport[c], "%s", T(5 + c));
            ImGui::PopTextWrapPos();
            Note(std::string{row.label} + ": " + T(5 + c));
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button(T(17))) {
        ImGui::CloseCurrentPopup();
    }
    Note(std::string{"fsr41:"} + T(17));
    ImGui::EndPopup();
}

void TemporalUpscaling(Values& v, float s) {
    Section("Temporal upscaling");
    const int upscaler = std::clamp<int>(v.upscaler.load(), 0, 6);
    UpscalerCombo(v, upscaler);

    ImGui::BeginDisabled(!IsFsr41(upscaler));
    const std::string button = std::string{T(0)} + "##FSR41SettingsButton";
    if (ImGui::Button(button.c_str())) {
        ImGui::OpenPopup(Fsr41PopupId().c_str());
    }
    Note(button);
    ImGui::EndDisabled();
    if (IsFsr41(upscaler)) {
        const int backend = v.fsr411_backend.load() == 1 ? 1 : 0;
        const auto row = std::find_if(kRoutes.begin(), kRoutes.end(), [&](const Fsr41Route& r) {
            return r.version == upscaler && r.route == backend;
        });
        ImGui::SameLine();
        Say(Look::Disabled, false, "%s: %s", T(18), row->label);
    } else if (!AnyRouteOk(v)) {
        Say(Look::Disabled, false, "%s", T(19));
    }
    Fsr41Window(v, s);

    if (const char* note = v.fsr4_front_note.load(); IsFsr41(upscaler) && note != nullptr) {
        Say(Look::Warning, true, "%s", note);
    }
    if (const char* problem = v.dlss_problem.load(); upscaler == 5 && problem != nullptr) {
        Say(Look::Warning, false, "DLSS: %s", problem);
    }
    if (const char* problem = v.fsr3_problem.load();
        upscaler == 1 && !v.fsr3_available.load() && problem != nullptr) {
        Say(Look::Warning, true,
            "FSR 3.1 unavailable: %s. The own TAA takes its frames, with FSR 1 where the preset "
            "renders below the output size.",
            problem);
    }
    if (const char* note = v.upscaler_fallback_note.load(); note != nullptr) {
        Say(Look::Warning, true, "FSR 4 unavailable: %s", note);
        if (upscaler != 2 && !IsFsr41(upscaler)) {
            Say(Look::Plain, false, "The selected mode is active. You can select FSR 4 again.");
        }
    }
    if (upscaler == 2 || IsFsr41(upscaler)) {
        Hint(upscaler == 6
                 ? "FSR 4.1.2 uses the original AMD Vulkan driver or AMD DX12 bridge. Both FSR "
                   "4.1.1 methods remain available."
             : upscaler == 3
                 ? "FSR 4.1.1 temporal upscaling uses the method selected above. AMD DX12 is "
                   "included in the Windows package; Vulkan assets can be downloaded in the "
                   "launcher. Quality presets and sharpening apply to both methods."
                 : "FSR 4 INT8 uses the v07 model from the AMD FidelityFX SDK. Higher quality "
                   "than FSR 3.1, with more GPU work. Changing presets rebuilds the model and may "
                   "pause briefly. Assets: tools/fetch_fsr4_assets.sh.");
        Check("FSR 4: auto exposure", v.fsr4_auto_exposure);
        Check("FSR 4: invert jitter", v.fsr4_invert_jitter);
        Hint("Ghosting diagnostics: FSR 4 uses exposure to normalize color and decide when to "
             "discard history. These options apply immediately.");
    }
}

void PresetCombo(Values& v, int upscaler) {
    const bool taa = upscaler == 4;
    const int preset = taa ? 0 : std::clamp<int>(v.preset.load(), 0, 4);
    char preview[128];
    std::snprintf(preview, sizeof(preview), "%s (x%.1f)", QmSettings::PresetName(preset),
                  static_cast<double>(QmSettings::PresetScale(preset)));
    ImGui::BeginDisabled(taa);
    if (BeginCombo("Preset", preview)) {
        const int res = std::clamp<int>(v.output_res.load(), 0, QmSettings::kOutputCount - 1);
        for (int i = 0; i < 5; ++i) {
            const float scale = QmSettings::PresetScale(i);
            const auto even = [&](int size) {
                return 2 * static_cast<int>(std::lround(size / scale / 2.0f));
            };
            char label[160];
            std::snprintf(label, sizeof(label), "%s (x%.1f, render %dx%d)",
                          QmSettings::PresetName(i), static_cast<double>(scale),
                          even(QmSettings::OutputWidths[res]), even(QmSettings::OutputHeights[res]));
            if (Item(label, preset == i)) {
                v.preset.store(i);
                SetDirty();
            }
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (taa) {
        Say(Look::Plain, true,
            "TAA smooths the scene at output resolution without FSR upscaling. The saved "
            "upscaling preset returns when you select an upscaler.");
    }
}

void UpscalerDetails(Values& v, int upscaler) {
    PresetCombo(v, upscaler);
    Say(Look::Plain, false, "Active scene resolution: %d x %d", v.scene_width.load(),
        v.scene_height.load());
    if (QmSettings::FixedRenderSession()) {
        Say(Look::Plain, false, "Startup preset: %s",
            QmSettings::PresetName(v.startup_preset.load()));
        Hint(Platform::Environment::Bit("QM_AUTO_RENDER_RES", false)
                 ? "At outputs other than 1080p, the scene resolution is patched at startup. "
                   "Changes to the preset or output require a restart. This saves GPU work on "
                   "older GPUs. Non-16:9 outputs always use this path to keep camera and HUD "
                   "geometry synchronized."
                 : "QM_RENDER_RES fixes the scene resolution at startup. Remove this explicit "
                   "override to allow live resolution and preset changes. Changes to aspect "
                   "ratio still require a restart.");
    } else {
        Hint("Native AA uses the upscaler for anti-aliasing. Other presets reduce scene "
             "resolution relative to the output. The HUD is drawn at output resolution. Preset "
             "changes apply on the next frame in a live session.");
    }
    Check("Sharpening (RCAS)", v.sharpen);
    ImGui::BeginDisabled(!v.sharpen.load());
    SliderF("Sharpness", v.sharpness, 0.0f, 2.0f);
    ImGui::EndDisabled();
    Hint("Up to 1 uses the upscaler sharpening pass (RCAS). Values above 1 add another RCAS "
         "pass. Ctrl+click the slider to enter an exact value.");
    Check("Subpixel jitter", v.jitter);
    Hint("The camera shifts by a fraction of a pixel each frame so the upscaler can recover "
         "detail across multiple frames. Without jitter, it only smooths using frame history.");
}

void ReactiveMask(Values& v, int upscaler) {
    Section("Reactive mask");
    ImGui::BeginDisabled(upscaler == 4);
    Check("Enable mask", v.reactive);
    Hint("Marks transparent effects such as particles and fog so the upscaler relies less on "
         "history. Reduces trails, but can increase shimmer behind those effects.");
    ImGui::BeginDisabled(!v.reactive.load());
    SliderF("Scale", v.reactive_scale, 0.0f, 4.0f);
    SliderF("Threshold", v.reactive_threshold, 0.0f, 1.0f);
    SliderF("Maximum", v.reactive_max, 0.0f, 1.0f);
    DebugCheck("Show mask (debug)", v.debug_view, 1);
    ImGui::EndDisabled();
    ImGui::EndDisabled();

    const char* motion_note = v.object_motion_note.load();
    ImGui::BeginDisabled(motion_note != nullptr);
    Check("Object motion vectors", v.object_motion);
    ImGui::EndDisabled();
    if (motion_note != nullptr) {
        Say(Look::Disabled, false, "%s", motion_note);
    }
    Hint("Accurate vectors for animated objects reduce breakup on clothing and weapons during "
         "movement. Static geometry receives no extra pass. Changes require a restart.");
    const bool cache_usable =
        motion_note == nullptr && v.object_motion.load() && IsFsrUpscaler(upscaler);
    ImGui::BeginDisabled(!cache_usable);
    Check(T(28), v.object_motion_cache);
    ImGui::EndDisabled();
    Hint(T(29));
    if (cache_usable && QmSettings::FsrSettingsNeedRestart()) {
        const bool startup_on = v.startup_object_motion_cache.load() &&
                                v.startup_object_motion.load() &&
                                IsFsrUpscaler(v.startup_upscaler.load());
        Say(Look::Disabled, false, "Startup cache mode: %s; changes apply after restart",
            startup_on ? "On" : "Off");
    }
    DebugCheck("Show motion vectors (debug)", v.debug_view, 2);
    Hint("Red/green: horizontal/vertical motion (8 pixels = full brightness). Blue: the pixel "
         "has accurate object motion, beyond camera motion. A moving object with no blue or "
         "red/green is treated as stationary and may leave trails.");
}

void FrameGeneration(Values& v) {
    Section("Frame generation");
    const int frame_gen = std::clamp<int>(v.frame_gen.load(), 0, 4);
    if (BeginCombo("Frame generation", kFrameGens[frame_gen])) {
        for (int i = 0; i < 5; ++i) {
            bool usable = true;
            const char* note = nullptr;
            const char* problem = nullptr;
            if (i == 1) {
                usable = v.fsr3_fg_available.load();
                note = "- unavailable";
                problem = v.fsr3_fg_problem.load();
            } else if (i == 2) {
                usable = v.dlss_fg_max.load() >= 2;
                note = "- unsupported by this GPU";
            } else if (i == 3 || i == 4) {
                usable = (i == 3 ? v.mlfg401_available : v.mlfg402_available).load();
                note = "- unavailable";
                problem = (i == 3 ? v.mlfg401_problem : v.mlfg402_problem).load();
            }
            if (Item(kFrameGens[i], frame_gen == i, usable, note)) {
                QmSettings::SelectFrameGen(i);
                SetDirty();
            }
            if (!usable && problem != nullptr) {
                Hint(problem);
            }
        }
        ImGui::EndCombo();
    }
    Hint("Generates frames between two of the game's frames: 60 FPS on screen becomes 120. Needs "
         "a display with that refresh rate (120 Hz or more at 60 FPS); it pauses when the display "
         "cannot show the extra frames, and 3x/4x drop to what it can. Adds a little input "
         "latency. Menus and movies are not generated.");
    const int m = frame_gen == 2 ? v.dlss_fg_max.load() : 2;
    const int top = std::max(m, 2);
    const int shown = std::clamp<int>(std::min<int>(m, v.frame_gen_multiplier.load()), 2, top);
    ImGui::BeginDisabled(m < 3 || frame_gen == 0);
    SliderI("Multiplier", v.frame_gen_multiplier, 2, top, "%dx", shown);
    ImGui::EndDisabled();
    ImGui::BeginDisabled(frame_gen == 0);
    Check("Fit to display refresh", v.frame_gen_fit_display);
    ImGui::EndDisabled();
    Hint("On: no more frames than the display shows (an uncapped game gets fewer generated "
         "frames, and the GPU does less). Off: the multiplier as chosen; past the refresh rate "
         "the display shows the newest frames.");

    const bool ml = frame_gen == 3 || frame_gen == 4;
    const int kind = ml && v.fg_failed_kind.load() == frame_gen && v.fg_fallback.load() >= 0
                         ? v.fg_fallback.load()
                         : frame_gen;
    const bool hdr = v.hdr_output.load();
    const int hz = v.display_hz.load();
    if (kind != 0 && !hdr && hz > 0) {
        const int n = std::min(shown - 1, v.fg_extra_frames.load());
        if (n < 1) {
            if (v.frame_gen_fit_display.load()) {
                Say(Look::Disabled, false, "Paused: no room on a %d Hz display at this frame rate",
                    hz);
            } else {
                Say(Look::Disabled, false,
                    "Paused: presenting fell behind (V-Sync on a slower display?)");
            }
        } else if (const int cap = v.fifo_game_cap.load(); cap >= 1) {
            Say(Look::Disabled, false,
                "Now %dx on a %d Hz display; V-Sync (FIFO) caps the game at %d FPS", n + 1, hz,
                cap);
        } else {
            Say(Look::Disabled, false, "Now %dx on a %d Hz display", n + 1, hz);
        }
    }
    if (ml) {
        const char* problem = (frame_gen == 3 ? v.mlfg401_problem : v.mlfg402_problem).load();
        if (problem != nullptr) {
            Say(Look::Warning, true, "%s", problem);
        }
        if (hdr) {
            Say(Look::Plain, false, "ML-FG paused: HDR output.");
        }
    }
    if (const char* failure = v.fg_failure_text.load(); failure != nullptr && !hdr) {
        Say(Look::Warning, false, "%s", failure);
    }
}

template <std::size_t N>
void ChoiceCombo(const char* label, const std::array<Choice, N>& choices, const char* preview,
                 std::atomic<std::int32_t>& field, int current) {
    if (!BeginCombo(label, preview)) {
        return;
    }
    for (const Choice& choice : choices) {
        if (Item(choice.label, current == choice.value)) {
            field.store(choice.value);
            SetDirty();
        }
    }
    ImGui::EndCombo();
}

template <std::size_t N>
void IndexCombo(const char* label, const std::array<const char*, N>& labels,
                std::atomic<std::int32_t>& field) {
    const int current = std::clamp<int>(field.load(), 0, static_cast<int>(N) - 1);
    if (!BeginCombo(label, labels[current])) {
        return;
    }
    for (int i = 0; i < static_cast<int>(N); ++i) {
        if (Item(labels[i], current == i)) {
            field.store(i);
            SetDirty();
        }
    }
    ImGui::EndCombo();
}

void OutputResolution(Values& v) {
    Section("Output resolution");
    IndexCombo("Output resolution", kOutputs, v.output_res);
    const int res = std::clamp<int>(v.output_res.load(), 0, QmSettings::kOutputCount - 1);
    if (9 * QmSettings::OutputWidths[res] > 16 * QmSettings::OutputHeights[res]) {
        const int hud = std::clamp<int>(v.hud_position.load(), 0, 100);
        SliderI("HUD position", v.hud_position, 0, 100,
                hud == 0 ? "Centred (16:9)" : (hud == 100 ? "Screen edges" : "%d%%"), hud);
        Hint("Ultrawide (21:9, 32:9): moves the health, items and Blood Echoes from the centred "
             "16:9 area toward the screen edges. Changes require a restart.");
    }
    Hint(QmSettings::FixedRenderSession()
             ? "Final image and HUD resolution. The preset controls scene resolution relative to "
               "the output. 4K Performance is approximately 1920x1080. Changes require a restart."
             : "Output and HUD resolution changes at the next frame boundary. The preset controls "
               "scene resolution relative to the output. Resizing resets upscaler history and may "
               "pause briefly.");
    const int live = std::clamp<int>(v.live_resolution.load(), -1, 1);
    ChoiceCombo("Live resolution changes", kLiveModes, kLiveModes[live + 1].label,
                v.live_resolution, live);
    Hint("On: output and presets change without restarting, while game post-processing stays at "
         "1080p. Off: the scene is patched to the preset resolution at startup. Auto enables the "
         "live path on capable discrete GPUs, except for outputs above 1080p with depth of field "
         "on (the live path blurs those scenes). Changes apply after restarting the game.");
}

bool RestartPending(const Values& v) {
    if (QmSettings::FsrSettingsNeedRestart() || QmSettings::ResolutionNeedsRestart() ||
        v.object_motion.load() != v.startup_object_motion.load() ||
        v.model_lod.load() != v.startup_model_lod.load() || v.fov.load() != v.startup_fov.load() ||
        v.live_resolution.load() != v.startup_live_resolution.load() ||
        v.fps_mode.load() != v.startup_fps_mode.load() ||
        v.frame_cap.load() != v.startup_frame_cap.load()) {
        return true;
    }
    for (int i = 0; i < QmSettings::kEffectCount; ++i) {
        if (v.effects[i].load() != v.startup_effects[i].load()) {
            return true;
        }
    }
    return false;
}

void GameEffects(Values& v) {
    Section("Game effects (restart required)");
    const int lod = v.model_lod.load();
    const char* preview = lod == 2    ? "Lowest (2)"
                          : lod == 1  ? "Lower (1)"
                          : lod == -2 ? "Highest (-2)"
                                      : "Original";
    ChoiceCombo("Model detail", kLods, preview, v.model_lod, lod);
    const int fov = std::clamp<int>(v.fov.load(), 30, 90);
    SliderI("Field of view", v.fov, 30, 90, fov == 43 ? "%d (game)" : "%d", fov);
    Hint("Vertical field of view in degrees; the game's camera has 43. Every camera is scaled by "
         "the same amount (scripts/fov.py).");
    // Each help mark on the row of the switches it explains: the patches'
    // note on the last of the picture effects it names, the free camera's
    // and debug menu's keys on the debug menu's row.
    static constexpr std::pair<std::string_view, const char*> kEffectHints[] = {
        {"effect_dynamic_shadows",
         "Effects are applied through game patches at startup (patches/Quillmoor.xml). Motion "
         "blur and dynamic shadows can increase GPU load."},
        {"debug_menu",
         "Free camera: hold Cross and press L3 (keyboard: Space + Z). Debug menu: left touchpad "
         "/ Tab. Requires DbgFont14h.ccm and DbgFont14h.tpf in dvdroot_ps4/font from the "
         "debug-font mod. Right touchpad: Backspace."},
    };
    for (int i = 0; i < QmSettings::kEffectCount; ++i) {
        const QmSettings::Effect& effect = QmSettings::Effects[static_cast<std::size_t>(i)];
        Check(effect.label, v.effects[i]);
        for (const auto& [key, hint] : kEffectHints) {
            if (key == effect.key) {
                Hint(hint);
            }
        }
    }
    if (RestartPending(v)) {
        Say(Look::Restart, false, "Changes will apply after restarting the game");
        const bool apply = ImGui::Button("Apply and restart");
        Note("Apply and restart");
        if (apply) {
            St().dirty = false;
            QmSettings::Save();
            if (g_restart != nullptr) {
                g_restart();
            }
        }
    }
}

// The section "Other"; true when "Close" was pressed.
bool Other(Values& v) {
    Section("Other");
    Say(Look::Disabled, false, "Counter (top right), one switch per line it shows:");
    Check("FPS", v.show_fps);
    ImGui::SameLine();
    Check("Frame times", v.show_frame_times);
    ImGui::SameLine();
    Check("Render latency", v.show_latency);
    ImGui::SameLine();
    Check("VRAM", v.show_vram);
    Check("GPU usage", v.show_gpu);
    ImGui::SameLine();
    Check("CPU usage", v.show_cpu);
    ImGui::SameLine();
    Check("RAM usage", v.show_ram);
    Check("Frame time graph", v.show_fps_graph);
    ImGui::SameLine();
    Check("Colour-coded values", v.counter_colors);
    Check("Mute when the game is in the background", v.mute_unfocused);
    IndexCombo("Button prompts", kPromptModes, v.button_prompts);
    Hint("The game's button icons: keyboard and mouse keys from input.ini while you play with "
         "them, the controller's (PlayStation, Xbox or Switch) while you use it.");
    ImGui::Spacing();
    const bool close = ImGui::Button("Close");
    Note("Close");
    ImGui::SameLine();
    // The button stays armed while the mouse is over it, or while the keyboard
    // or pad holds its focus and the mouse stays still: a mouse press also
    // focuses it (and this GUI version reports the focused item as hovered),
    // yet moving the mouse off it must disarm it. A move is taken before the
    // frame's press: on a slow frame the move off and the next press arrive
    // together, and that press is a first one, not the second of a pair.
    const ImGuiIO& io = ImGui::GetIO();
    static ImVec2 last_mouse{-FLT_MAX, -FLT_MAX};
    static ImVec2 quit_min{};
    static ImVec2 quit_max{};
    const bool moved = io.MousePos.x != last_mouse.x || io.MousePos.y != last_mouse.y;
    last_mouse = io.MousePos;
    const auto stays_armed = [&](bool focused_item) {
        const bool over = ImGui::IsMousePosValid() && ImGui::IsMouseHoveringRect(quit_min, quit_max);
        return over || (focused_item && !GImGui->NavDisableHighlight && !moved);
    };
    if (g_quit_armed && !stays_armed(GImGui->NavId == ImGui::GetID("###qm_quit"))) {
        g_quit_armed = false;
    }
    const bool quit =
        ImGui::Button(g_quit_armed ? "Press again to quit###qm_quit" : "Quit game###qm_quit");
    Note(g_quit_armed ? "Press again to quit" : "Quit game");
    quit_min = ImGui::GetItemRectMin();
    quit_max = ImGui::GetItemRectMax();
    if (quit) {
        if (g_quit_armed) {
            SDL_Event event{};
            event.type = SDL_QUIT;
            SDL_PushEvent(&event);
            g_quit_armed = false;
        } else {
            g_quit_armed = true;
        }
    } else if (!stays_armed(ImGui::IsItemFocused())) {
        g_quit_armed = false;
    }
    ImGui::SameLine();
    if (const std::string problem = QmSettings::SaveProblem(); !problem.empty()) {
        // The last save failed: the changes last only as long as this run.
        Say(Look::Warning, true, "Settings cannot be saved to %s; set QM_CONFIG to a file that "
                                 "can be written", problem.c_str());
    } else {
        Say(Look::Disabled, false, "Settings are saved to qmport.ini");
    }
    return close;
}

} // namespace

void SetMenuProbe(std::vector<MenuItem>* probe) {
    g_probe = probe;
}

void Menu() {
    State& s = St();
    const float scale = s.base_scale;
    Values& v = QmSettings::Get();
    static const std::string title = "Quillmoor - Settings (" + MenuOpeners() + ")###settings";
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = 620.0f * scale;
    const float height = std::max(200.0f * scale, viewport->Size.y - 60.0f * scale);
    ImGui::SetNextWindowPos({viewport->Pos.x + 40.0f * scale, viewport->Pos.y + 40.0f * scale},
                            ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints({width, 0.0f}, {width, height});
    bool open = true;
    bool close = false;
    if (ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_AlwaysAutoResize)) {
        const float u = s.frame_ms_avg > 0.0f ? 1000.0f / s.frame_ms_avg : 0.0f;
        const float game = v.game_fps.load();
        if (v.frame_gen.load() != 0 && v.fg_extra_frames.load() > 0 && game > 0.0f) {
            Say(Look::Plain, false, "%.0f FPS (game %.0f, frame gen %dx)", static_cast<double>(u),
                static_cast<double>(game), static_cast<int>(std::lround(u / game)));
        } else {
            Say(Look::Plain, false, "%.0f FPS", static_cast<double>(u));
        }
        TemporalUpscaling(v, scale);
        const int upscaler = std::clamp<int>(v.upscaler.load(), 0, 6);
        ImGui::BeginDisabled(upscaler == 0);
        UpscalerDetails(v, upscaler);
        ReactiveMask(v, upscaler);
        ImGui::EndDisabled();
        FrameGeneration(v);
        OutputResolution(v);
        GameEffects(v);
        close = Other(v);
    }
    ImGui::End();
    if (!open || close) {
        SetMenuOpenLocked(false);
    }
}

} // namespace Detail
} // namespace QmOverlay
