// The three PC settings pages inside the game's System menu. The patched game
// code adds their items, opens pages of the "PcSettings" layout and asks for
// lines, button and question texts and the confirmation through web-browser
// requests, which the runtime routes here. The game writes the lines' bound
// values; the applier thread applies a line once it has rested 0.8 s and saves
// the settings 0.4 s after the last applied change.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "gpu/shim/settings/qm_settings.h"
#include "qmcoop/coop_game_menu.h"
#include "runtime/memory/address_range.h"
#include "runtime/runtime_state.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using u64 = std::uint64_t;
using s32 = std::int32_t;

// qmgpu_pc_menu_prepare looks for the table at every eighth byte from the first offset to the
// last, both included, so a table that starts off that grid is not found.
constexpr u64 kMarkerFirst = 0x50D9B00;
constexpr u64 kMarkerLast = 0x50D9FC0;
// Compared as eight raw bytes, the closing zero included. The seven 8-byte address words follow
// directly, so a whole table takes 8 + 7 * 8 = 64 bytes.
constexpr char kTableMagic[8] = {'q', 'm', 'P', 'C', 'p', 'a', 'g', '\0'};
constexpr int kTableAddresses = 7;

// Offsets from the start of the image, which GameFunction turns into callable addresses. They fit
// one layout of the game's code only; nothing here checks what is found at them.
constexpr u64 kFetchElement = 0x1ADB220;
constexpr u64 kOnOffPair = 0x1B2B3B0;
constexpr u64 kAddSwitchLine = 0x1B2A100;
constexpr u64 kAddChoicesLine = 0x1B29370;
constexpr u64 kAppendLabel = 0x1B1C0C0;
constexpr u64 kStringCopy = 0x26279A0;
constexpr u64 kViewMember = 0xDF0;

constexpr s32 kItemTexts = 119001;
constexpr s32 kLineTexts = 119010;
constexpr s32 kDialogText = 119009;
constexpr s32 kGameButton = 40330;
constexpr s32 kGameQuestion = 40300;

constexpr int kLines = 24;
// Layout of the game's choice list: 32 entries of 72 bytes fill the first 2304 bytes, and the
// 8-byte entry count at 2312 ends the block at 2320.
constexpr std::size_t kChoicesBytes = 2320;
constexpr std::size_t kChoiceEntry = 72;
constexpr std::size_t kChoiceCount = 2312;

constexpr std::array<float, 13> SharpnessSteps = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f,
                                                  0.7f, 0.8f, 0.9f, 1.0f, 1.5f, 2.0f};
constexpr std::array<s32, 14> FovSteps = {30, 35, 40, 43, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90};

struct EffectLine {
    int line;
    const char* key;
    bool inverted;
};
constexpr std::array<EffectLine, 10> EffectLines = {{
    {9, "effect_ssao", false},
    {10, "effect_dynamic_shadows", false},
    {11, "effect_ssr", false},
    {12, "effect_game_aa", false},
    {13, "effect_motion_blur", false},
    {14, "effect_dof", false},
    {15, "effect_chromatic_aberration", false},
    {17, "tweak_camera_distance", false},
    {18, "tweak_no_camera_rotation", true},
    {23, "skip_intro", false},
}};

// The line numbers of each page, top to bottom. A line number also indexes the arrays in State and
// picks the line's text, so it must stay below kLines and appear once.
constexpr std::array<std::array<int, 8>, 3> Pages = {{
    {0, 1, 2, 3, 4, 5, 6, 7},
    {8, 9, 10, 11, 12, 13, 14, 15},
    {16, 17, 18, 19, 20, 21, 22, 23},
}};

/// Defaults of the choice lines and of the two plain switch lines (20, 22);
/// the effect lines take theirs from the effect table.
constexpr std::array<s32, kLines> LineDefaults = {1, 1, 5, 0, 2, 1, 3, -1, 0, 0, 0, 0,
                                                 0, 0, 0, 0, 43, 0, 0, 100, 0, 0, 0, 0};

// Null means that the line is no effect line; IsSwitch, Apply and OneTimeSetup all use that answer
// to choose their path.
const EffectLine* EffectOf(int line) {
    for (const EffectLine& effect : EffectLines) {
        if (effect.line == line) {
            return &effect;
        }
    }
    return nullptr;
}

// Decides which array holds a line's live value: State::switches for these lines, State::values
// for the others. Build and CurrentValue must agree on it, or the applier would watch memory the
// game does not write.
bool IsSwitch(int line) {
    return EffectOf(line) != nullptr || line == 20 || line == 22;
}

// Returns -1 for a key the settings do not know. Callers test for that before they index the
// effects, so an unknown key leaves its line without effect.
int EffectIndex(const char* key) {
    for (int i = 0; i < QmSettings::kEffectCount; ++i) {
        if (std::string_view(QmSettings::Effects[static_cast<std::size_t>(i)].key) == key) {
            return i;
        }
    }
    return -1;
}

// Shared by the game's menu calls and the applier thread. The game gets plain pointers into
// values, switches and both default arrays, so these must keep their type and address while a page
// can use them; our own code reads and writes the live values with atomic built-ins.
struct State {
    std::atomic<std::uint8_t*> image{nullptr};
    std::atomic<bool> table_refused{false};
    // building_page is the page whose button texts are still to be asked for, and building_texts
    // counts those requests. pc_page is the page that the question and the confirmation are then
    // matched against.
    std::atomic<u64> building_page{0};
    std::atomic<u64> pc_page{0};
    std::atomic<s32> building_texts{0};
    std::once_flag applier_started;
    alignas(4) s32 values[kLines] = {};
    bool switches[kLines] = {};
    s32 defaults[kLines] = {};
    bool switch_defaults[kLines] = {};
    // The value of each line that the settings already hold. The applier acts on a difference from
    // it, so whoever loads settings into the lines must update it too.
    std::atomic<s32> applied[kLines] = {};
};

State& S() {
    static State state;
    return state;
}

// The image must have been set first, since a null base would turn the offset itself into the call
// address. The entries that lead here from the menu refuse to run until then.
template <typename F>
F GameFunction(u64 offset) {
    return reinterpret_cast<F>(S().image.load() + offset);
}

s32 Clamp(s32 value, s32 low, s32 high) {
    return value < low ? low : (value > high ? high : value);
}

// Turns the settings into line values. All 24 elements get written, the effect lines by the loop
// at the end, and callers rely on this because they pass an uninitialised array.
void ReadSettings(s32 (&line)[kLines]) {
    const QmSettings::Values& v = QmSettings::Get();
    line[0] = v.upscaler.load();
    line[1] = v.preset.load();
    if (!v.sharpen.load()) {
        line[2] = 0;
    } else {
        const float sharpness = v.sharpness.load();
        int best = 1;
        for (int i = 2; i <= 12; ++i) {
            // The strict comparison keeps the lower step on a tie. A sharpness of 1.2 lies 0.2
            // from 1.0 and 0.3 from 1.5, so the line shows index 10.
            if (std::fabs(SharpnessSteps[static_cast<std::size_t>(i)] - sharpness) <
                std::fabs(SharpnessSteps[static_cast<std::size_t>(best)] - sharpness)) {
                best = i;
            }
        }
        line[2] = best;
    }
    line[3] = v.frame_gen.load();
    line[4] = Clamp(v.frame_gen_multiplier.load(), 2, 4);
    line[5] = v.output_res.load();
    line[6] = v.fps_mode.load();
    line[7] = v.frame_cap.load();
    line[8] = v.model_lod.load();
    const s32 fov = v.fov.load();
    s32 nearest = FovSteps[0];
    for (s32 step : FovSteps) {
        // A field of view set elsewhere may fall between the steps: 42 shows as 43, and 44,
        // equally far from 43 and 45, stays at 43.
        if (std::abs(step - fov) < std::abs(nearest - fov)) {
            nearest = step;
        }
    }
    line[16] = nearest;
    // Integer division rounds down to a step the line offers, so 47 shows as 40. The setting
    // itself stays 47 until the player changes the line.
    line[19] = v.hud_position.load() / 10 * 10;
    line[20] = v.show_fps.load() ? 1 : 0;
    line[21] = v.button_prompts.load();
    line[22] = v.mute_unfocused.load() ? 1 : 0;
    for (const EffectLine& effect : EffectLines) {
        const int index = EffectIndex(effect.key);
        const bool on = index >= 0 && v.effects[index].load();
        // The comparison flips the flag for inverted lines. The index test is repeated so that an
        // unknown effect reads 0 even when its line is inverted.
        line[effect.line] = (index >= 0 && (on != effect.inverted)) ? 1 : 0;
    }
}

// The reverse of ReadSettings for a single line. It changes the settings in memory; writing them
// out is left to the applier's later save.
void Apply(int line, s32 value) {
    QmSettings::Values& v = QmSettings::Get();
    if (const EffectLine* effect = EffectOf(line)) {
        const int index = EffectIndex(effect->key);
        if (index >= 0) {
            v.effects[index].store((value != 0) != effect->inverted);
        }
        return;
    }
    switch (line) {
    case 0: v.upscaler.store(Clamp(value, 0, 6)); break;
    case 1: v.preset.store(Clamp(value, 0, 4)); break;
    case 2:
        // Choice 0 switches sharpening off and leaves the stored sharpness as it was. The test for
        // a positive value and the cap at 12 together keep the table index in range.
        v.sharpen.store(value > 0);
        if (value > 0) {
            v.sharpness.store(SharpnessSteps[static_cast<std::size_t>(std::min(value, 12))]);
        }
        break;
    case 3: QmSettings::SelectFrameGen(Clamp(value, 0, 4)); break;
    case 4: v.frame_gen_multiplier.store(Clamp(value, 2, 4)); break;
    case 5: v.output_res.store(Clamp(value, 0, 9)); break;
    case 6: v.fps_mode.store(Clamp(value, 0, 3)); break;
    case 7: v.frame_cap.store(value); break;
    case 8: v.model_lod.store(Clamp(value, -2, 2)); break;
    case 16: v.fov.store(Clamp(value, 30, 90)); break;
    case 19: v.hud_position.store(Clamp(value, 0, 100)); break;
    case 20: v.show_fps.store(value != 0); break;
    case 21: v.button_prompts.store(Clamp(value, 0, 4)); break;
    case 22: v.mute_unfocused.store(value != 0); break;
    default: break;
    }
}

// The game writes these as ordinary memory, hence the atomic loads. A switch is widened to 0 or 1
// so that it compares directly with the applied value.
s32 CurrentValue(int line) {
    State& s = S();
    if (IsSwitch(line)) {
        return __atomic_load_n(&s.switches[line], __ATOMIC_RELAXED) ? 1 : 0;
    }
    return __atomic_load_n(&s.values[line], __ATOMIC_RELAXED);
}

// Polls every 50 ms, because the game writes the bound values without telling anyone. seen and
// seen_at record when each line last moved, so stepping quickly through a list applies just the
// choice the player stops on.
[[noreturn]] void Applier() {
    State& s = S();
    s32 seen[kLines];
    std::int64_t seen_at[kLines];
    const std::int64_t start = Coop::SteadyNanoseconds();
    for (int i = 0; i < kLines; ++i) {
        // Starting from the applied values, not the live ones, makes a change that came before the
        // thread's first pass count as new.
        seen[i] = s.applied[i].load();
        seen_at[i] = start;
    }
    std::int64_t last_change = start;
    bool unsaved = false;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::int64_t now = Coop::SteadyNanoseconds();
        for (int line = 0; line < kLines; ++line) {
            const s32 value = CurrentValue(line);
            if (value != seen[line]) {
                seen[line] = value;
                seen_at[line] = now;
            }
            // A line that is back at its applied value needs no work, so a switch flipped twice
            // within 0.8 s has no effect. Any other change restarts that line's own wait.
            if (value == s.applied[line].load() || now - seen_at[line] < 800'000'000) {
                continue;
            }
            s.applied[line].store(value);
            Apply(line, value);
            last_change = now;
            unsaved = true;
        }
        // Each applied line moves last_change, so neighbouring changes share one save: lines
        // applied at 1.00 s and 1.20 s are written together shortly after 1.60 s.
        if (unsaved && now - last_change >= 400'000'001) {
            QmSettings::Save();
            unsaved = false;
        }
    }
}

// Sets the live and the applied value of each line to the same number, so the applier does not
// mistake the loading for a change by the player. Both arrays are filled for every line; IsSwitch
// decides later which of them counts.
void LoadLines() {
    State& s = S();
    s32 lines[kLines];
    ReadSettings(lines);
    for (int i = 0; i < kLines; ++i) {
        __atomic_store_n(&s.values[i], lines[i], __ATOMIC_RELAXED);
        s.applied[i].store(lines[i]);
        __atomic_store_n(&s.switches[i], lines[i] != 0, __ATOMIC_RELAXED);
    }
}

// Runs once, when the first page is built. The thread starts last because it takes its starting
// point from the applied values, which LoadLines has to fill first.
void OneTimeSetup() {
    State& s = S();
    LoadLines();
    for (int i = 0; i < kLines; ++i) {
        s32 fallback = LineDefaults[static_cast<std::size_t>(i)];
        if (const EffectLine* effect = EffectOf(i)) {
            const int index = EffectIndex(effect->key);
            const bool on = index >= 0 && QmSettings::Effects[static_cast<std::size_t>(index)].on;
            fallback = (on != effect->inverted) ? 1 : 0;
        }
        s.defaults[i] = fallback;
        s.switch_defaults[i] = fallback != 0;
    }
    std::thread(Applier).detach();
}

using TextFn = void (*)(u64 out, std::uint32_t table, std::uint32_t id);
using AppendFn = void (*)(u64 list, u64 entry);
using StringCopyFn = void (*)(u64 destination, u64 source, u64 position, u64 count);

/// Appends one choice (message 200/id, value) while the list has room.
void AppendChoice(u64 list, std::uint32_t id, s32 value) {
    u64 count = 0;
    std::memcpy(&count, reinterpret_cast<const void*>(list + kChoiceCount), sizeof(count));
    // The list has room for 32 entries, and a further choice is dropped without a message.
    if (count >= 32) {
        return;
    }
    alignas(16) std::uint8_t label[64] = {};
    QmGameMenu::BuildText(reinterpret_cast<u64>(label), QmGameMenu::kNameTable, id);
    alignas(16) std::uint8_t entry[kChoiceEntry] = {};
    std::memcpy(entry, &value, sizeof(value));
    std::uint8_t* text = entry + 8;
    std::memcpy(text, label, 8);
    // A capacity of 7 with all other bytes zero describes an empty string that keeps its
    // characters inline. The copy below needs a valid string to assign to.
    const u64 seven = 7;
    std::memcpy(text + 40, &seven, 8);
    std::memcpy(text + 48, label + 48, 8);
    u64 length = 0;
    std::memcpy(&length, label + 32, 8);
    // The characters go through the game's own copy because label and entry are destroyed
    // separately below; copying the bytes could leave both owning one buffer.
    GameFunction<StringCopyFn>(kStringCopy)(reinterpret_cast<u64>(text + 8), reinterpret_cast<u64>(label + 8), 0,
                                            length);
    text[56] = label[56];
    GameFunction<AppendFn>(kAppendLabel)(list, reinterpret_cast<u64>(entry));
    QmGameMenu::DestroyGameText(reinterpret_cast<u64>(label));
    QmGameMenu::DestroyGameText(reinterpret_cast<u64>(text));
}

// Fills the list for one line, with the text id running along with the position. A choice this
// machine lacks is left out unless it is the current one, so the line can still show what is set.
void LineChoices(int line, const s32 (&values)[kLines], u64 list) {
    const QmSettings::Values& v = QmSettings::Get();
    const s32 current = values[line];
    auto offer = [&](std::uint32_t id, s32 value) { AppendChoice(list, id, value); };
    switch (line) {
    case 0:
        for (s32 i = 0; i <= 6; ++i) {
            // The conditional applies to the whole chain of tests: if one of them finds a missing
            // upscaler, the choice stays only when it is the current value; otherwise it is
            // offered.
            const bool ok = (i == 2 && !v.fsr4_supported.load()) || (i == 3 && !v.fsr411_supported.load()) ||
                                    (i == 5 && !v.dlss_available.load())
                                ? i == current
                                : true;
            if (ok) offer(119100 + i, i);
        }
        break;
    case 1:
        for (s32 i = 0; i <= 4; ++i) offer(119110 + i, i);
        break;
    case 2:
        for (s32 i = 0; i <= 12; ++i) offer(119120 + i, i);
        break;
    case 3:
        for (s32 i = 0; i <= 4; ++i) {
            const bool ok = (i == 2 && v.dlss_fg_max.load() < 2) || (i == 3 && !v.mlfg401_available.load())
                                ? i == current
                                : true;
            if (ok) offer(119140 + i, i);
        }
        break;
    case 4: {
        // The upper end is the larger of what is supported and what is set, held between 2 and 4.
        // With a supported maximum of 0 and a current value of 3, the line offers 2 and 3.
        const s32 most = std::min(std::max({2, v.dlss_fg_max.load(), current}), 4);
        for (s32 k = 2; k <= most; ++k) offer(119150 + (k - 2), k);
        break;
    }
    case 5:
        for (s32 i = 0; i <= 9; ++i) offer(119160 + i, i);
        break;
    case 6:
        for (s32 i = 0; i <= 3; ++i) offer(119180 + i, i);
        break;
    case 7:
        for (std::size_t k = 0; k < QmSettings::FrameCaps.size(); ++k)
            offer(119190 + static_cast<std::uint32_t>(k), QmSettings::FrameCaps[k]);
        break;
    case 8:
        // The ids run from 119220 for -2 to 119224 for 2. The sum is formed as a signed number
        // before the cast, so the negative values work.
        for (s32 i = -2; i <= 2; ++i) offer(static_cast<std::uint32_t>(119222 + i), i);
        break;
    case 16:
        for (std::size_t k = 0; k < FovSteps.size(); ++k) offer(119200 + static_cast<std::uint32_t>(k), FovSteps[k]);
        break;
    case 19:
        for (s32 k = 0; k <= 10; ++k) offer(119230 + static_cast<std::uint32_t>(k), 10 * k);
        break;
    case 21:
        for (s32 i = 0; i <= 4; ++i) offer(119250 + i, i);
        break;
    default: break;
    }
}

using FetchFn = void (*)(u64 handle, u64 view, const char* name);
using ShowFn = void (*)(u64 handle, bool visible);
using ReleaseFn = void (*)(u64 object, u64 data, u64 word);

/// Fetches a named element of a view, sets its visibility and releases the
/// handle. A view or handle that cannot be read is left alone.
void ShowElement(u64 view, const char* name, bool visible) {
    if (view == 0 || !Coop::HasMemoryAccess(view, 8, Core::MemoryProt::Read)) {
        return;
    }
    alignas(16) std::uint8_t handle[96] = {};
    const u64 at = reinterpret_cast<u64>(handle);
    // The game fills the local handle. Its first word is a function table whose second slot is
    // called to set the visibility; a null table or slot skips that call.
    GameFunction<FetchFn>(kFetchElement)(at, view, name);
    u64 table = 0;
    std::memcpy(&table, handle, 8);
    if (table != 0) {
        const u64 show = Coop::ReadPointer(table + 8);
        if (show != 0) {
            reinterpret_cast<ShowFn>(show)(at, visible);
        }
    }
    // This bit tells whether the handle holds an object to give back. The release is separate from
    // the visibility call above and also happens when that one was skipped.
    if ((handle[0x48] & 0x40) != 0) {
        u64 object = 0;
        u64 word = 0;
        std::memcpy(&object, handle + 0x40, 8);
        std::memcpy(&word, handle + 0x50, 8);
        const u64 object_table = Coop::ReadPointer(object);
        const u64 release = object_table != 0 ? Coop::ReadPointer(object_table + 0x18) : 0;
        if (release != 0) {
            reinterpret_cast<ReleaseFn>(release)(object, at + 0x30, word);
        }
    }
}

using SwitchPairFn = void (*)(u64 pair);
using SwitchLineFn = void (*)(u64 page, u64 texts, bool* value, u64 pair, const bool* fallback);
using ChoicesLineFn = void (*)(u64 page, u64 texts, s32* value, u64 choices, const s32* fallback);

// The game calls this to fill a new page, and the page number N is a template argument because the
// callback has no parameter for it.
template <int N>
void Build(u64 page) {
    State& s = S();
    // Must be set before the texts are asked for, since qmgpu_pc_menu_button_text recognises one
    // of our pages by this address.
    s.building_page.store(page);
    s.building_texts.store(0);
    std::call_once(s.applier_started, OneTimeSetup);
    // Loaded again for each page, so a setting changed elsewhere since the last visit shows up.
    // The setup above does its own load because the applier needs it.
    LoadLines();
    const u64 view = Coop::ReadPointer(page + kViewMember);
    static constexpr const char* Titles[3] = {"PcTitle_0", "PcTitle_1", "PcTitle_2"};
    for (int k = 0; k < 3; ++k) {
        // The three pages share one layout that contains all three titles, so two of them have to
        // be hidden each time.
        ShowElement(view, Titles[k], k == N);
    }
    s32 lines[kLines];
    for (int i = 0; i < kLines; ++i) {
        lines[i] = __atomic_load_n(&s.values[i], __ATOMIC_RELAXED);
    }
    for (int line : Pages[N]) {
        alignas(16) std::uint8_t pair[128] = {};
        const auto id = static_cast<std::uint32_t>(kLineTexts + line);
        QmGameMenu::BuildPair(reinterpret_cast<u64>(pair), id, id);
        if (IsSwitch(line)) {
            alignas(16) std::uint8_t choices[160] = {};
            GameFunction<SwitchPairFn>(kOnOffPair)(reinterpret_cast<u64>(choices));
            // The game gets the address of the live value and writes the player's choice there,
            // which is what the applier polls. Passing a local copy would leave the game with a
            // dangling pointer.
            GameFunction<SwitchLineFn>(kAddSwitchLine)(page, reinterpret_cast<u64>(pair), &s.switches[line],
                                                       reinterpret_cast<u64>(choices), &s.switch_defaults[line]);
            // The on and off choices are two 72-byte entries, each with its text 8 bytes in, so
            // the texts to destroy lie at 8 and 80.
            QmGameMenu::DestroyGameText(reinterpret_cast<u64>(choices + 8));
            QmGameMenu::DestroyGameText(reinterpret_cast<u64>(choices + kChoiceEntry + 8));
        } else {
            struct alignas(16) Choices {
                std::uint8_t bytes[kChoicesBytes];
            };
            auto list = std::make_unique<Choices>();
            // The count at the end of the block must be 0 before the first AppendChoice, which
            // reads it to see whether there is room.
            std::memset(list->bytes, 0, sizeof(list->bytes));
            const u64 at = reinterpret_cast<u64>(list->bytes);
            LineChoices(line, lines, at);
            GameFunction<ChoicesLineFn>(kAddChoicesLine)(page, reinterpret_cast<u64>(pair), &s.values[line], at,
                                                         &s.defaults[line]);
            u64 count = 0;
            std::memcpy(&count, list->bytes + kChoiceCount, sizeof(count));
            // The texts in the list are still ours once the line has been added. The limit of 32
            // keeps the loop inside the block whatever the count says.
            for (u64 i = 0; i < std::min<u64>(count, 32); ++i) {
                QmGameMenu::DestroyGameText(at + i * kChoiceEntry + 8);
            }
        }
        QmGameMenu::DestroyPair(reinterpret_cast<u64>(pair));
    }
}

using CreatePageFn = u64 (*)(u64 result, u64 context, const char* layout, const void* build, u64, u64);
using OpenPageFn = u64 (*)(u64 result, u64 context, u64 function);

template <int N>
u64 Factory(u64 result, u64 context) {
    return GameFunction<CreatePageFn>(QmGameMenu::kCreatePage)(result, context, "PcSettings",
                                                               reinterpret_cast<const void*>(&Build<N>), 0, 0);
}

// Runs when the player picks item N. It wraps Factory<N> in a game function object, lets the game
// open the page through it and destroys the object afterwards; the game then reaches Build<N> by
// way of Factory<N>.
template <int N>
u64 Handler(u64 result, u64 context) {
    alignas(16) std::uint8_t function[40] = {};
    QmGameMenu::BuildPageFactory(reinterpret_cast<u64>(function), reinterpret_cast<const void*>(&Factory<N>));
    GameFunction<OpenPageFn>(QmGameMenu::kOpenPage)(result, context, reinterpret_cast<u64>(function));
    QmGameMenu::DestroyGameFunction(reinterpret_cast<u64>(function));
    return result;
}

// Indexed like the item texts, so entry i must open the page that text 119001 + i names.
const std::array<const void*, 3> Handlers = {reinterpret_cast<const void*>(&Handler<0>),
                                                 reinterpret_cast<const void*>(&Handler<1>),
                                                 reinterpret_cast<const void*>(&Handler<2>)};

// Saves at once, because the applier's own save may still be waiting. The restart runs 0.8 s later
// on its own thread, so this call can return to the game first.
void RestartSoon() {
    QmSettings::Save();
    std::printf("PC Settings: restarting the game to apply the changes\n");
    std::fflush(stdout);
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        runtime_restart();
    }).detach();
}

using AddItemFn = u64 (*)(u64 list, u64 pair, u64 function, u64 extra);

} // namespace

extern "C" {

void qmgpu_pc_menu_set_image(void* image_base) {
    S().image.store(static_cast<std::uint8_t*>(image_base));
}

// Turns the table's offsets into addresses in place. It must run once per freshly loaded image:
// the magic stays, and a second pass would take the finished addresses for offsets.
void qmgpu_pc_menu_prepare(void* image_base) {
    auto* image = static_cast<std::uint8_t*>(image_base);
    S().table_refused.store(false);
    if (image == nullptr) {
        return;
    }
    // The image's size is what start-up recorded for this image; an image it
    // does not know has no room for a relocated address.
    const u64 size = runtime_state.image == image ? runtime_state.image_size : 0;
    constexpr u64 kTableBytes = 8 + 8 * kTableAddresses;
    for (u64 offset = kMarkerFirst; offset <= kMarkerLast; offset += 8) {
        // The size test comes first so that the comparison cannot read past the image. With a size
        // of 0 no offset passes and the table stays untouched.
        if (offset + kTableBytes > size || std::memcmp(image + offset, kTableMagic, 8) != 0) {
            continue;
        }
        u64 relative[kTableAddresses];
        std::memcpy(relative, image + offset + 8, sizeof(relative));
        for (int i = 0; i < kTableAddresses; ++i) {
            // All seven words are checked before one is changed, so a refused table keeps its
            // original content, and table_refused then keeps the menu items from being added.
            if (relative[i] >= size) {
                std::printf("Settings: the PC pages' table at %#llx points outside the image (%#llx), "
                            "the pages are off\n",
                            static_cast<unsigned long long>(offset), static_cast<unsigned long long>(relative[i]));
                std::fflush(stdout);
                S().table_refused.store(true);
                return;
            }
        }
        for (int i = 0; i < kTableAddresses; ++i) {
            relative[i] += reinterpret_cast<u64>(image);
        }
        std::memcpy(image + offset + 8, relative, sizeof(relative));
        std::printf("PC Settings: %d settings pages\n", kTableAddresses);
        return;
    }
}

// Adds the three items to the list whose pointer is stored at the page address. It returns 0 in
// every case, so the caller cannot tell from the result whether the items were added.
int32_t qmgpu_pc_menu_add_line(void* page) {
    State& s = S();
    const u64 p = reinterpret_cast<u64>(page);
    if (p == 0 || s.image.load() == nullptr || s.table_refused.load()) {
        return 0;
    }
    const auto first = Coop::ReadGame<u64>(p);
    // Write access is tested before the first item is added, because the new list pointer has to
    // be stored back at the end.
    if (!first || !Coop::HasMemoryAccess(p, 8, Core::MemoryProt::Write)) {
        return 0;
    }
    u64 list = *first;
    for (int i = 0; i < 3; ++i) {
        alignas(16) std::uint8_t pair[128] = {};
        alignas(16) std::uint8_t holder[40] = {};
        alignas(16) std::uint8_t copy[40] = {};
        alignas(16) std::uint8_t extra[16] = {};
        const auto id = static_cast<std::uint32_t>(kItemTexts + i);
        QmGameMenu::BuildPair(reinterpret_cast<u64>(pair), id, id);
        QmGameMenu::BuildItemAction(reinterpret_cast<u64>(copy), reinterpret_cast<u64>(holder),
                                    Handlers[static_cast<std::size_t>(i)]);
        // Each call returns the list to use for the next one, so the result is carried along and
        // written back once after the third item.
        list = GameFunction<AddItemFn>(QmGameMenu::kAddItem)(list, reinterpret_cast<u64>(pair),
                                                             reinterpret_cast<u64>(copy),
                                                             reinterpret_cast<u64>(extra));
        QmGameMenu::DestroyGameFunction(reinterpret_cast<u64>(copy));
        QmGameMenu::DestroyGameFunction(reinterpret_cast<u64>(holder));
        QmGameMenu::DestroyPair(reinterpret_cast<u64>(pair));
    }
    Coop::WriteGame<u64>(p, list);
    return 0;
}

int32_t qmgpu_pc_menu_hide(void* page) {
    State& s = S();
    if (page == nullptr || s.image.load() == nullptr || s.table_refused.load()) {
        return 0;
    }
    ShowElement(reinterpret_cast<u64>(page), "PcSettings", false);
    return 0;
}

// Choosing a text also records whose dialog comes next. A page just built gets our text twice; the
// second request clears building_page, so a later page at the same address is not taken for ours.
// A request from another page clears pc_page, and its question and confirmation stay the game's
// own.
int32_t qmgpu_pc_menu_button_text(void* page) {
    State& s = S();
    const u64 p = reinterpret_cast<u64>(page);
    if (p != 0 && p == s.building_page.load()) {
        s.pc_page.store(p);
        if (s.building_texts.fetch_add(1) + 1 >= 2) {
            s.building_page.store(0);
        }
        return kDialogText;
    }
    s.pc_page.store(0);
    return kGameButton;
}

// The null test matters because pc_page is 0 while no PC page is current, and a null page would
// otherwise match it.
int32_t qmgpu_pc_menu_question(void* page) {
    const u64 p = reinterpret_cast<u64>(page);
    return p != 0 && p == S().pc_page.load() ? kDialogText : kGameQuestion;
}

// Returns 1 when the confirmation belonged to a PC page and the restart is under way, and 0 when
// it is the game's to handle.
int32_t qmgpu_pc_menu_yes(void* page) {
    const u64 p = reinterpret_cast<u64>(page);
    if (p != 0 && p == S().pc_page.load()) {
        RestartSoon();
        return 1;
    }
    return 0;
}

} // extern "C"
