#pragma once

// The overlay's file-level state and the helpers its sources share. Only the
// overlay's own sources include this header.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/ui/overlay/input_adapter.h"

struct ImFont;

namespace QmOverlay::Detail {

using Clock = std::chrono::steady_clock;

struct TrophyNote {
    std::int32_t id = 0;
    bool started = false;
    Clock::time_point start{};
};

struct TrophyEntry {
    char grade = 'b';
    std::string name;
    std::string description;
};
struct TrophyTable {
    std::string language = "en";
    std::string heading = "Trophy earned";
    std::map<std::int32_t, TrophyEntry> entries;
};

/// The load sample: written by NotePresent and the GPU sampler, read by Render.
struct LoadSample {
    std::atomic<float> cpu{-1.0f};
    std::atomic<float> gpu{-1.0f};
    std::atomic<std::uint64_t> ram_used{0};
    std::atomic<std::uint64_t> ram_free{0};
};

inline constexpr int kHistory = 240;

struct State {
    // Guarded by imgui_mutex.
    std::mutex imgui_mutex;
    bool initialized = false;
    std::string gpu_name;
    bool dirty = false;
    std::string text_entry_prompt;
    std::string text_entry_text;
    InputAdapter input;
    float base_scale = 1.0f;
    ImFont* main_font = nullptr;
    /// Trophy pictures by id (null: none); textures of the renderer in use.
    std::map<std::int32_t, void*> trophy_icons;
    /// Mirror of the text-entry flag for lock-free readers (written under imgui_mutex).
    std::atomic<bool> text_entry_active{false};
    std::atomic<bool> menu_open{false};

    // Window thread.
    bool l3_down = false, r3_down = false, back_down = false, start_down = false;

    // Guarded by trophy_mutex.
    std::mutex trophy_mutex;
    Clock::time_point overlay_ready{};
    std::deque<TrophyNote> trophy_queue;
    bool trophy_test_fired = false;

    // Guarded by warn_mutex.
    std::mutex warn_mutex;
    std::string warn_headline;
    std::string warn_detail;
    float warn_fraction = -1.0f;
    Clock::time_point warn_until{};
    std::uint64_t warn_count = 0;

    // Presenter's thread.
    Clock::time_point last_present{};
    float last_present_ms = 0.0f;
    float frame_ms_avg = 0.0f;
    std::array<float, kHistory> frame_history{};
    std::size_t frame_history_next = 0;
    std::size_t frame_history_count = 0;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    std::atomic<std::uint64_t> presents{0};

    std::atomic<std::uint64_t> vram_used{0}, vram_limit{0}, vram_pressure{0}, vram_critical{0},
        vram_card_free{0}, vram_count{0};
    LoadSample load;
};

State& St();

/// Opens or closes the menu; the caller holds imgui_mutex.
void SetMenuOpenLocked(bool open);
/// Builds the fonts into the GUI's atlas (imgui_mutex held, context current).
void AddFonts();
/// The font files (.ttf, .ttc, .otf) of a folder, in name order.
std::vector<std::string> FolderFonts(const char* folder);
/// Fontconfig's font for a language code ("ja", "ko", "zh", "zh-tw"), empty
/// when none covers it.
std::string FontconfigFont(std::string_view code);
/// A file that the GUI's font reader takes: TrueType, OpenType or a collection.
bool LooksLikeFont(const std::string& file);
/// The trophy texts (QM_TROPHY_TEXT), built once.
const TrophyTable& TrophyTexts();
/// Queues a not-started note; the caller holds trophy_mutex.
void QueueTrophyLocked(std::int32_t id);
/// The chime of a trophy pop-up.
void PlayTrophySound();
/// The processor's name from /proc/cpuinfo (empty when unknown).
const std::string& CpuName();
/// Draws the overlay's windows into the current GUI frame (imgui_mutex held).
void DrawWindows();
/// The texture id of a trophy picture (null without one); imgui_mutex held.
void* TrophyIcon(std::int32_t id);
/// Registers an RGBA picture with the renderer (imgui_mutex held); null
/// without a renderer or when it cannot be made.
void* RegisterPicture(const unsigned char* rgba, int width, int height);
/// Takes a registered picture out of use (imgui_mutex held).
void RetirePicture(void* picture);
/// Whether a retired picture is destroyed: once every frame in flight that
/// sampled it is done; the first true answer frees it (imgui_mutex held).
bool PictureDestroyed(void* picture);
/// The pictures and the font atlas alive in the renderer (imgui_mutex held).
std::size_t PictureCount();
/// Builds the font atlas again after fonts were added between frames and
/// hands it to the renderer, the old atlas texture retired (imgui_mutex held,
/// outside a GUI frame). False when it could not be built or uploaded.
bool RebuildFonts();

} // namespace QmOverlay::Detail
