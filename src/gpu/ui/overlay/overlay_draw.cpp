// What the overlay draws inside a GUI frame: the settings menu (its own
// source), the readouts with the frame-time graph, the text-entry box, the
// warning and the trophy pop-up.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "gpu/ui/overlay/settings_menu.h"

namespace QmOverlay::Detail {

namespace {

constexpr float kPi = 3.14159265358979f;
// The colours below fall into three groups: level colours for the readouts (good, caution, bad),
// badge colours for the upscalers, and fixed colours for the warning and trophy windows. Only
// those passed through Thresholded obey the counter_colors setting.
const ImVec4 kPlain{0.80f, 0.80f, 0.80f, 1.0f};
const ImVec4 kGood{0.55f, 0.95f, 0.55f, 1.0f};
const ImVec4 kCaution{1.0f, 0.82f, 0.45f, 1.0f};
const ImVec4 kBad{1.0f, 0.45f, 0.40f, 1.0f};
const ImVec4 kFsrBadge{0.95f, 0.40f, 0.35f, 1.0f};
const ImVec4 kTaaBadge{0.75f, 0.75f, 0.75f, 1.0f};
const ImVec4 kDlssBadge{0.55f, 0.90f, 0.30f, 1.0f};
const ImVec4 kGraphMs{0.62f, 0.80f, 0.92f, 1.0f};
const ImVec4 kGraphBackground{0.0f, 0.0f, 0.0f, 0.42f};
const ImVec4 kGraphGrid{1.0f, 1.0f, 1.0f, 0.08f};
const ImVec4 kWarnBackground{0.42f, 0.20f, 0.02f, 1.0f};
const ImVec4 kWarnBorder{0.95f, 0.60f, 0.20f, 1.0f};
const ImVec4 kWarnBar{1.0f, 0.72f, 0.30f, 1.0f};
const ImVec4 kPrompt{0.85f, 0.72f, 0.45f, 1.0f};
const ImVec4 kTrophyWindow{0.11f, 0.11f, 0.12f, 0.96f};
const ImVec4 kPlaceholder{0.18f, 0.18f, 0.20f, 1.0f};
const ImVec4 kTrophyName{0.96f, 0.96f, 0.96f, 1.0f};
const ImVec4 kTrophyHeading{0.66f, 0.66f, 0.69f, 1.0f};
const ImVec4 kCupHighlight{1.0f, 1.0f, 1.0f, 0.55f};

// Flags of the readout, text-entry and warning windows. They size themselves to their content and
// take neither mouse nor navigation, so they never pull focus from the menu or react to a click.
constexpr ImGuiWindowFlags kInfoFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoFocusOnAppearing;

// With counter_colors off, a colour that carries meaning becomes plain grey, so callers choose the
// level first and pass the result through here.
ImVec4 Thresholded(const ImVec4& colour) {
    return QmSettings::Get().counter_colors ? colour : kPlain;
}

// Any grade other than 's', 'g' or 'p' gets the default colour, including the 'b' that DrawTrophy
// falls back to.
ImVec4 GradeColour(char grade) {
    switch (grade) {
    case 's':
        return {0.76f, 0.78f, 0.80f, 1.0f};
    case 'g':
        return {0.90f, 0.75f, 0.31f, 1.0f};
    case 'p':
        return {0.80f, 0.88f, 0.94f, 1.0f};
    default:
        return {0.80f, 0.51f, 0.27f, 1.0f};
    }
}

// The limits are frame times: up to 20 ms (50 FPS or more) is good, up to 33.5 ms is caution, and
// longer is bad. The extra half millisecond keeps a steady 30 FPS at 33.3 ms in the caution
// colour. An average of 0, before there is a measurement, counts as good.
ImVec4 FpsColour(float frame_ms) {
    return Thresholded(frame_ms <= 20.0f ? kGood : (frame_ms <= 33.5f ? kCaution : kBad));
}

// The text goes through "%s" because TextDisabled takes a format string; a percent sign in a
// device name would otherwise be read as a conversion.
void Disabled(const char* text) {
    ImGui::TextDisabled("%s", text);
}

// Draws the cup inside a square of side x at origin. Every measure is a fraction of x, so the same
// shape serves the large placeholder and the small mark beside the name. The visible cup covers
// 0.14 to 0.82 of the height, which DrawTrophy relies on when it sizes the small one.
void DrawTrophyCup(ImDrawList* list, ImVec2 origin, float x, ImU32 colour, ImU32 highlight) {
    const float centre = origin.x + 0.5f * x;
    const ImVec2 bowl_min{origin.x + 0.27f * x, origin.y + 0.14f * x};
    const ImVec2 bowl_max{origin.x + 0.73f * x, origin.y + 0.52f * x};
    list->AddRectFilled(bowl_min, bowl_max, colour, 0.18f * x, ImDrawFlags_RoundCornersBottom);
    const float handle_y = origin.y + 0.29f * x;
    // Small cups would get hairline handles, so the stroke stays at least 1.5 pixels wide: at x =
    // 20 the fraction gives 1.2 and 1.5 is used.
    const float thickness = std::max(0.06f * x, 1.5f);
    // The handles are half circles centred on the bowl's side edges. The left one runs from 90 to
    // 270 degrees and the right one from -90 to 90, so both bulge outwards. PathStroke also clears
    // the path, which lets the second arc start afresh.
    list->PathArcTo({bowl_min.x, handle_y}, 0.1f * x, 0.5f * kPi, 1.5f * kPi, 12);
    list->PathStroke(colour, ImDrawFlags_None, thickness);
    list->PathArcTo({bowl_max.x, handle_y}, 0.1f * x, -0.5f * kPi, 0.5f * kPi, 12);
    list->PathStroke(colour, ImDrawFlags_None, thickness);
    // The stem begins one pixel inside the bowl so that no gap shows between the two shapes.
    list->AddRectFilled({centre - 0.05f * x, bowl_max.y - 1.0f},
                        {centre + 0.05f * x, origin.y + 0.71f * x}, colour);
    list->AddRectFilled({centre - 0.19f * x, origin.y + 0.71f * x},
                        {centre + 0.19f * x, origin.y + 0.82f * x}, colour, 0.03f * x);
    list->AddRectFilled({bowl_min.x + 0.06f * x, bowl_min.y + 0.05f * x},
                        {bowl_min.x + 0.11f * x, bowl_min.y + 0.24f * x}, highlight, 0.02f * x);
}

// Draws the frame-time curve with milliseconds on the left axis and the matching FPS on the right,
// then a key line below it. It works on the ring buffer in the state and must be called inside an
// open window, since it takes its place from that window's cursor.
void DrawGraph(const State& s, float scale, const ImVec4& fps_colour) {
    const std::size_t count = s.frame_history_count;
    // A curve needs two points; with fewer, neither the graph nor its key line takes up space.
    if (count < 2) {
        return;
    }
    // Index of the oldest sample. Adding kHistory before subtracting keeps the unsigned value from
    // wrapping below zero. Once the ring is full, count equals kHistory and the oldest sample is
    // the one at frame_history_next.
    const std::size_t first = (s.frame_history_next + kHistory - count) % kHistory;
    float lo = 1e9f, hi = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = s.frame_history[(first + i) % kHistory];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // A nearly steady frame rate is given a span of at least 4 ms, so that tiny jitter does not
    // fill the whole plot and y_of never divides by zero. Samples from 16.0 to 17.0 ms give 14.5
    // to 18.5 here, and 14.1 to 18.9 after the margins below.
    if (hi - lo < 4.0f) {
        const float mid = 0.5f * (hi + lo);
        lo = mid - 2.0f;
        hi = mid + 2.0f;
    }
    // The lower bound stops at zero because a frame time cannot be negative. Very short frames do
    // reach it: samples all at 1.0 ms give a lo of 0.
    lo = std::max(0.0f, lo - 0.4f);
    hi += 0.4f;
    // Grid lines at the bottom, middle and top of the range. For 14.1 to 18.9 ms they are labelled
    // 14.1, 16.5 and 18.9 on the left and 71, 61 and 53 FPS on the right.
    const float lines[3] = {lo, 0.5f * (lo + hi), hi};
    char ms_text[3][32];
    char fps_text[3][32];
    float ms_width = 0.0f, fps_width = 0.0f;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(ms_text[i], sizeof(ms_text[i]), "%.1f", static_cast<double>(lines[i]));
        // The bottom line may sit at 0 ms, where the division has no meaning, so its label shows
        // 0.
        std::snprintf(fps_text[i], sizeof(fps_text[i]), "%.0f",
                      lines[i] > 0.0f ? 1000.0 / lines[i] : 0.0);
        ms_width = std::max(ms_width, ImGui::CalcTextSize(ms_text[i]).x);
        fps_width = std::max(fps_width, ImGui::CalcTextSize(fps_text[i]).x);
    }
    ms_width += 8.0f * scale;
    fps_width += 8.0f * scale;
    const float plot_w = 210.0f * scale;
    const float font = ImGui::GetFontSize();
    const float plot_h = 60.0f * scale;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 size{ms_width + plot_w + fps_width, plot_h + font + 8.0f * scale};
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(at, {at.x + size.x, at.y + size.y},
                        ImGui::ColorConvertFloat4ToU32(kGraphBackground), 4.0f * scale);
    // Half a text line is left above the plot, and as much below, because the labels are centred
    // on the grid lines and would otherwise stick out of the background.
    const float top = at.y + 0.5f * font + 4.0f * scale;
    const float left = at.x + ms_width;
    // Screen y grows downwards, so the fraction is inverted: lo lands on the bottom line and hi on
    // the top one, and a slow frame shows as a peak.
    const auto y_of = [&](float ms) { return top + plot_h * (1.0f - (ms - lo) / (hi - lo)); };
    const ImU32 ms_colour = ImGui::ColorConvertFloat4ToU32(Thresholded(kGraphMs));
    const ImU32 fps_label = ImGui::ColorConvertFloat4ToU32(Thresholded(kGood));
    for (int i = 0; i < 3; ++i) {
        const float y = y_of(lines[i]);
        list->AddLine({left, y}, {left + plot_w, y}, ImGui::ColorConvertFloat4ToU32(kGraphGrid));
        list->AddText({at.x + 4.0f * scale, y - 0.5f * font}, ms_colour, ms_text[i]);
        list->AddText({left + plot_w + 4.0f * scale, y - 0.5f * font}, fps_label, fps_text[i]);
    }
    const float step = plot_w / static_cast<float>(kHistory - 1);
    const float bottom = y_of(lo);
    ImVec4 fill_top = fps_colour;
    fill_top.w = 0.35f;
    ImVec4 fill_bottom = fps_colour;
    fill_bottom.w = 0.02f;
    const ImU32 line_colour = ImGui::ColorConvertFloat4ToU32(fps_colour);
    ImVec2 previous{};
    for (std::size_t i = 0; i < count; ++i) {
        const float v = s.frame_history[(first + i) % kHistory];
        // Samples are aligned to the right: the newest, at i = count - 1, lands exactly on the
        // right edge of the plot. A history that is still filling leaves the left part empty and
        // grows towards it.
        const float x = left + step * static_cast<float>(kHistory - count + i);
        const ImVec2 point{x, y_of(std::clamp(v, lo, hi))};
        // One strip per sample, fading from the curve down to the bottom line. It is at least one
        // pixel wide, so that a small scale leaves no gaps.
        list->AddRectFilledMultiColor({x, point.y}, {x + std::max(step, 1.0f), bottom},
                                      ImGui::ColorConvertFloat4ToU32(fill_top),
                                      ImGui::ColorConvertFloat4ToU32(fill_top),
                                      ImGui::ColorConvertFloat4ToU32(fill_bottom),
                                      ImGui::ColorConvertFloat4ToU32(fill_bottom));
        // The first sample has no predecessor; a line from the zeroed previous point would start
        // in the corner of the screen.
        if (i > 0) {
            list->AddLine(previous, point, line_colour, 1.5f * scale);
        }
        previous = point;
    }
    // After the loop, previous holds the newest sample, which gets a dot.
    list->AddCircleFilled(previous, 2.2f * scale, line_colour);
    // Drawing through the draw list does not move the layout cursor, so an empty item of the same
    // size reserves the space. Without it the key line would be drawn over the graph.
    ImGui::Dummy(size);
    const ImVec2 key = ImGui::GetCursorScreenPos();
    const float square = 9.0f * scale;
    list->AddRectFilled({key.x, key.y + 0.5f * (font - square)},
                        {key.x + square, key.y + 0.5f * (font + square)}, line_colour,
                        1.5f * scale);
    ImGui::Dummy({square, font});
    ImGui::SameLine(0.0f, 6.0f * scale);
    ImGui::Text("Frame: %.1f ms", static_cast<double>(s.frame_ms_avg));
    ImGui::SameLine(0.0f, 14.0f * scale);
    ImGui::TextDisabled("%.0f FPS", s.frame_ms_avg > 0.0f ? 1000.0 / s.frame_ms_avg : 0.0);
}

void DrawReadouts(State& s, float scale) {
    const QmSettings::Values& v = QmSettings::Get();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot {1, 0} pins the window's top right corner, so the window grows to the left and
    // down as its text changes and stays inside the screen edge.
    ImGui::SetNextWindowPos({viewport->Pos.x + viewport->Size.x - 12.0f * scale,
                             viewport->Pos.y + 12.0f * scale},
                            ImGuiCond_Always, {1.0f, 0.0f});
    ImGui::SetNextWindowBgAlpha(0.5f);
    // End must follow Begin even when Begin returns false.
    if (!ImGui::Begin("##fps", nullptr, kInfoFlags)) {
        ImGui::End();
        return;
    }
    // The value column starts after the widest label, measured over the full list rather than the
    // rows switched on, so values do not shift when a row is turned off.
    float column = 0.0f;
    for (const char* label : {"FPS:", "Frame:", "Latency:", "VRAM:", "GPU:", "CPU:", "RAM:"}) {
        column = std::max(column, ImGui::CalcTextSize(label).x);
    }
    column += 10.0f * scale;
    const float gap = 12.0f * scale;
    const auto label = [&](const char* text) {
        ImGui::TextDisabled("%s", text);
        ImGui::SameLine(column);
    };
    const float avg = s.frame_ms_avg;
    const ImVec4 fps_colour = FpsColour(avg);
    if (v.show_fps) {
        label("FPS:");
        ImGui::TextColored(fps_colour, "%.1f", avg > 0.0f ? 1000.0 / avg : 0.0);
        // Render stores the size of the presented image here. While either side is still 0, the
        // configured output resolution stands in, with its index clamped to the table.
        std::uint32_t w = s.output_width;
        std::uint32_t h = s.output_height;
        const int res = std::clamp<int>(v.output_res, 0, QmSettings::kOutputCount - 1);
        if (w == 0) {
            w = static_cast<std::uint32_t>(QmSettings::OutputWidths[res]);
        }
        if (h == 0) {
            h = static_cast<std::uint32_t>(QmSettings::OutputHeights[res]);
        }
        ImGui::SameLine(0.0f, gap);
        ImGui::TextDisabled("|  %ux%u", w, h);
        static const char* const badges[] = {"FSR 3.1", "FSR 4", "FSR 4.1.1", "TAA", "DLSS",
                                             "FSR 4.1.2"};
        // FSR 3.1 that cannot run here: its frames are the own TAA's.
        const int upscaler = v.upscaler == 1 && !v.fsr3_available ? 4 : v.upscaler.load();
        // Values 1 to 6 name an upscaler and index the badges from 1: a 3 shows "FSR 4.1.1". Other
        // values, such as 0, show no badge. The substitution above turns a 1 that is not available
        // into 4, which shows "TAA".
        if (upscaler >= 1 && upscaler <= 6) {
            const ImVec4 badge =
                upscaler == 4 ? kTaaBadge : (upscaler == 5 ? kDlssBadge : kFsrBadge);
            ImGui::SameLine(0.0f, 6.0f * scale);
            ImGui::TextColored(Thresholded(badge), "%s", badges[upscaler - 1]);
        }
        // The game's own rate is shown only when frames are really being generated and a rate is
        // known, since the FPS figure then differs from it.
        if (v.frame_gen != 0 && v.fg_extra_frames > 0 && v.game_fps > 0.0f) {
            ImGui::SameLine(0.0f, 6.0f * scale);
            ImGui::TextDisabled("(game %.0f, %dx)", static_cast<double>(v.game_fps.load()),
                                v.fg_extra_frames.load());
        }
    }
    if (v.show_frame_times) {
        label("Frame:");
        ImGui::TextColored(fps_colour, "%.1f ms", static_cast<double>(avg));
    }
    if (v.show_latency) {
        label("Latency:");
        if (v.latency_ms > 0.0f) {
            ImGui::TextColored(kPlain, "%.1f ms", static_cast<double>(v.latency_ms.load()));
        } else {
            Disabled("--");
        }
        static const char* const modes[] = {"Low latency off", "Reflex", "Reflex + Boost",
                                            "Anti-Lag 2", "Low latency"};
        ImGui::SameLine(0.0f, gap);
        ImGui::TextDisabled("|  render latency, %s", modes[std::clamp<int>(v.latency_mode, 0, 4)]);
    }
    // The figure is read once, so the test and the printed number agree even if SetVramUsage runs
    // on another thread in between.
    const std::uint64_t used = s.vram_used.load();
    if (v.show_vram && used != 0) {
        constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
        const std::uint64_t limit = s.vram_limit.load();
        const std::uint64_t pressure = s.vram_pressure.load();
        const std::uint64_t critical = s.vram_critical.load();
        // The higher limit is tested first, because use above critical is normally above pressure
        // too. A limit of 0 means none is set and is skipped; with both at 0 the colour stays
        // good.
        const ImVec4 colour = Thresholded(critical != 0 && used >= critical
                                              ? kBad
                                              : (pressure != 0 && used >= pressure ? kCaution
                                                                                   : kGood));
        label("VRAM:");
        if (limit != 0) {
            ImGui::TextColored(colour, "%.1f / %.1f GB", used / kGiB, limit / kGiB);
        } else {
            ImGui::TextColored(colour, "%.1f GB", used / kGiB);
        }
        ImGui::SameLine(0.0f, 8.0f * scale);
        ImGui::TextDisabled("(card: %.1f GB free)", s.vram_card_free.load() / kGiB);
    } else if (v.show_vram) {
        // A device that reports no memory use (lavapipe): the ticked readout says so.
        label("VRAM:");
        Disabled("no VRAM figure on this device");
    }
    if (v.show_gpu) {
        label("GPU:");
        const float gpu = s.load.gpu.load();
        // A negative load means that there is no figure, shown as dashes; 0 is a real reading and
        // prints as 0%.
        if (gpu >= 0.0f) {
            ImGui::TextColored(Thresholded(gpu >= 97.0f ? kBad : (gpu >= 90.0f ? kCaution : kGood)),
                               "%.0f%%", static_cast<double>(gpu));
        } else {
            Disabled("--");
        }
        if (!s.gpu_name.empty()) {
            ImGui::SameLine(0.0f, gap);
            Disabled(s.gpu_name.c_str());
        }
    }
    if (v.show_cpu) {
        label("CPU:");
        const float cpu = s.load.cpu.load();
        if (cpu >= 0.0f) {
            ImGui::TextColored(Thresholded(cpu >= 90.0f ? kBad : (cpu >= 70.0f ? kCaution : kGood)),
                               "%.0f%%", static_cast<double>(cpu));
        } else {
            Disabled("--");
        }
        if (!CpuName().empty()) {
            ImGui::SameLine(0.0f, gap);
            Disabled(CpuName().c_str());
        }
    }
    if (v.show_ram) {
        constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
        label("RAM:");
        const std::uint64_t ram_used = s.load.ram_used.load();
        const std::uint64_t ram_free = s.load.ram_free.load();
        if (ram_used != 0) {
            ImGui::TextColored(kPlain, "%.1f GB", ram_used / kGiB);
            if (ram_free != 0) {
                ImGui::SameLine(0.0f, 8.0f * scale);
                ImGui::TextDisabled("(%.1f GB free)", ram_free / kGiB);
            }
        } else {
            Disabled("--");
        }
    }
    if (v.show_fps_graph) {
        DrawGraph(s, scale, fps_colour);
    }
    ImGui::End();
}

// Shows the text and prompt held in the state; it only draws, and typing is handled elsewhere. The
// window is centred slightly above the middle of the screen.
void DrawTextEntry(const State& s) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos({viewport->Pos.x + 0.5f * viewport->Size.x,
                             viewport->Pos.y + 0.42f * viewport->Size.y},
                            ImGuiCond_Always, {0.5f, 0.5f});
    // The window fits its text but stays between 32% and 80% of the screen width, so it neither
    // collapses on an empty text nor spreads over the full width.
    ImGui::SetNextWindowSizeConstraints({0.32f * viewport->Size.x, 0.0f},
                                        {0.80f * viewport->Size.x, viewport->Size.y});
    ImGui::SetNextWindowBgAlpha(0.92f);
    if (ImGui::Begin("##text_entry", nullptr, kInfoFlags)) {
        ImGui::TextColored(kPrompt, "%s", s.text_entry_prompt.c_str());
        ImGui::Separator();
        ImGui::SetWindowFontScale(1.4f);
        // The underscore stands in for a caret at the end of the text. The font scale is put back
        // afterwards so that the key hints keep their normal size.
        ImGui::Text("%s_", s.text_entry_text.c_str());
        ImGui::SetWindowFontScale(1.0f);
        ImGui::Separator();
        Disabled("Keyboard: type, Backspace to erase, Enter = OK, Esc = cancel");
        Disabled("Controller: Cross (A) = OK, Circle (B) = cancel");
    }
    ImGui::End();
}

void DrawWarning(State& s, float scale) {
    std::string headline, detail;
    float fraction = -1.0f;
    {
        // Warn may run on any thread, so the texts are copied under the lock and drawn after it is
        // released. An expired warning is skipped here but not cleared.
        std::scoped_lock lock{s.warn_mutex};
        if (s.warn_headline.empty() || Clock::now() >= s.warn_until) {
            return;
        }
        headline = s.warn_headline;
        detail = s.warn_detail;
        fraction = s.warn_fraction;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos({viewport->Pos.x + 0.5f * viewport->Size.x,
                             viewport->Pos.y + 24.0f * scale},
                            ImGuiCond_Always, {0.5f, 0.0f});
    ImGui::SetNextWindowBgAlpha(0.92f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, kWarnBackground);
    ImGui::PushStyleColor(ImGuiCol_Border, kWarnBorder);
    if (ImGui::Begin("##vram-warning", nullptr, kInfoFlags)) {
        // Long text wraps at the width of the bar, because a window that sizes itself has no width
        // of its own to wrap to.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 560.0f * scale);
        ImGui::TextColored(kCaution, "%s", headline.c_str());
        if (fraction >= 0.0f) {
            // ProgressBar takes its fill from the histogram colour. A negative fraction means no
            // bar; above 0.9 the bar turns red, and a value over 1 is drawn as full. The empty
            // overlay text suppresses the percentage ImGui would print.
            ImGui::PushStyleColor(ImGuiCol_PlotHistogram, fraction > 0.9f ? kBad : kWarnBar);
            ImGui::ProgressBar(std::min(fraction, 1.0f), {560.0f * scale, 5.0f * scale}, "");
            ImGui::PopStyleColor();
        }
        if (!detail.empty()) {
            ImGui::Spacing();
            ImGui::TextUnformatted(detail.c_str());
        }
        ImGui::PopTextWrapPos();
    }
    ImGui::End();
    ImGui::PopStyleColor(2);
}

// Draws the note at the front of the queue. The note is started and copied under the lock, then
// its animation is worked out from the time since its start. Nothing is removed from the queue
// here.
void DrawTrophy(State& s, float scale) {
    TrophyNote note;
    bool first = false;
    {
        std::scoped_lock lock{s.trophy_mutex};
        if (s.trophy_queue.empty()) {
            return;
        }
        TrophyNote& front = s.trophy_queue.front();
        // The clock starts at the first drawing and not when the trophy was queued, so a note that
        // waited behind others still gets its full time on screen.
        if (!front.started) {
            front.started = true;
            front.start = Clock::now();
            first = true;
        }
        note = front;
    }
    const float t = std::chrono::duration<float>(Clock::now() - note.start).count();
    const TrophyTable& table = TrophyTexts();
    std::string name;
    // Fallback for an id without an entry in the table: id 0 counts as 'p' and others as 'b', and
    // id 7 would be named "Trophy 7".
    char grade = note.id == 0 ? 'p' : 'b';
    if (const auto found = table.entries.find(note.id); found != table.entries.end()) {
        name = found->second.name;
        grade = found->second.grade;
    } else {
        name = "Trophy " + std::to_string(note.id);
    }
    void* picture = TrophyIcon(note.id);
    // The log line and the sound belong to the first drawn frame only; otherwise they would repeat
    // on every frame.
    if (first) {
        std::printf("Overlay: trophy %d pop-up (%s)%s\n", note.id, name.c_str(),
                    picture != nullptr ? ", its picture" : "");
        std::fflush(stdout);
        PlayTrophySound();
    }
    // p rises from 0 to 1 over the first 0.35 s. The alpha follows it, then falls from 1 at 4.5 s
    // to 0 at 5 s; at 4.75 s it is 0.5.
    const float p = std::clamp(t / 0.35f, 0.0f, 1.0f);
    const float alpha = std::min(p, std::clamp((5.0f - t) * 2.0f, 0.0f, 1.0f));
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float slide = 1.0f - p;
    // The cubed remainder makes the window slow down as it arrives. At scale 1 it starts at x =
    // -536, just its own width outside the left edge, stands at -46 when p is 0.5, and rests at
    // 24.
    ImGui::SetNextWindowPos({viewport->Pos.x + 24.0f * scale - 560.0f * scale * slide * slide * slide,
                             viewport->Pos.y + 24.0f * scale},
                            ImGuiCond_Always);
    ImGui::SetNextWindowSize({536.0f * scale, 0.0f}, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, alpha);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {14.0f * scale, 12.0f * scale});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 22.0f * scale);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, kTrophyWindow);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_NoFocusOnAppearing;
    if (ImGui::Begin("##trophy", nullptr, flags)) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const float side = 64.0f * scale;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // GetColorU32 multiplies in the pushed style alpha, so shapes drawn through the draw list
        // fade together with the window; ColorConvertFloat4ToU32 would leave them fully opaque.
        const ImU32 grade_colour = ImGui::GetColorU32(GradeColour(grade));
        if (picture != nullptr) {
            list->AddImageRounded(picture, at, {at.x + side, at.y + side}, {0, 0}, {1, 1},
                                  ImGui::GetColorU32(ImVec4{1, 1, 1, 1}), 6.0f * scale);
        } else {
            list->AddRectFilled(at, {at.x + side, at.y + side}, ImGui::GetColorU32(kPlaceholder),
                                6.0f * scale);
            DrawTrophyCup(list, at, side, grade_colour, ImGui::GetColorU32(kCupHighlight));
        }
        ImGui::Dummy({side, side});
        ImGui::SameLine(0.0f, 14.0f * scale);
        const float font = ImGui::GetFontSize();
        // Height of the name line at its largest scale, the item spacing and the heading line; it
        // centres the two lines on the picture's height.
        const float name_height = font * 1.3f + ImGui::GetStyle().ItemSpacing.y + font;
        ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x,
                                   at.y + 0.5f * (side - name_height)});
        ImGui::BeginGroup();
        const float available = ImGui::GetContentRegionAvail().x;
        // The cup fills only 0.68 of its square, so the square is enlarged to make the visible
        // part 0.72 of the name's height. With a font of 20 the square is about 27.5 and the cup
        // about 18.7 high.
        const float cup = 0.72f * font * 1.3f / 0.68f;
        float name_scale = 1.3f;
        const float name_width = ImGui::CalcTextSize(name.c_str()).x * name_scale;
        const float room = available - cup - 7.0f * scale;
        // A long name is shrunk to fit the room beside the cup, but not below 0.95. A name 400
        // wide in a room of 350 goes from 1.3 to about 1.14.
        if (name_width > room && name_width > 0.0f) {
            name_scale = std::max(0.95f, name_scale * room / name_width);
        }
        const ImVec2 cup_at = ImGui::GetCursorScreenPos();
        DrawTrophyCup(list, {cup_at.x, cup_at.y + 0.5f * (font * name_scale - cup)}, cup,
                      grade_colour, ImGui::GetColorU32(kCupHighlight));
        ImGui::Dummy({cup, font * name_scale});
        ImGui::SameLine(0.0f, 7.0f * scale);
        ImGui::SetWindowFontScale(name_scale);
        ImGui::TextColored(kTrophyName, "%s", name.c_str());
        ImGui::SetWindowFontScale(1.0f);
        ImGui::TextColored(kTrophyHeading, "%s", table.heading.c_str());
        ImGui::EndGroup();
    }
    ImGui::End();
    // The pops must match the one colour and four variables pushed above, and they run whether or
    // not Begin succeeded.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(4);
}

} // namespace

// Draws all overlay windows and must run between NewFrame and Render of the GUI. The menu replaces
// the readouts, while the text entry, warning and trophy appear with either.
void DrawWindows() {
    State& s = St();
    const float scale = s.base_scale;
    // Read once, so that a menu which closes itself while being drawn does not bring the readouts
    // into the same frame.
    const bool menu_open = s.menu_open.load();
    if (menu_open) {
        Menu();
    }
    if (ReadoutsOn() && !menu_open) {
        DrawReadouts(s, scale);
    }
    if (s.text_entry_active.load()) {
        DrawTextEntry(s);
    }
    DrawWarning(s, scale);
    DrawTrophy(s, scale);
}

} // namespace QmOverlay::Detail
