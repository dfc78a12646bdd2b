#pragma once

// The port's one settings record: renderer, upscaler, frame generation,
// overlay, input prompts and game tweaks, plus the status fields through
// which the upscaler and frame-generation back ends report what works. It is
// loaded once at start-up from defaults, the environment and "qmport.ini";
// readers look at the fields they need whenever they need them, so a change
// made by a menu takes effect at the next look. Every field is its own atomic:
// no lock guards the record and no field is written together with another.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class QmSettings {
public:
    static constexpr int kEffectCount = 25;
    static constexpr int kOutputCount = 10;

    struct Effect {
        const char* key;
        const char* label;
        bool on;
    };
    static constexpr std::array<Effect, kEffectCount> Effects = {{
        {"effect_chromatic_aberration", "Chromatic aberration", true},
        {"effect_dof", "Depth of field (DoF)", true},
        {"effect_motion_blur", "Motion blur", true},
        {"effect_ssao", "Ambient occlusion (SSAO)", true},
        {"effect_game_aa", "Game anti-aliasing", true},
        {"effect_dynamic_shadows", "Dynamic shadows", true},
        {"effect_ssr", "Screen-space reflections (SSR)", false},
        {"skip_intro", "Skip intro logos and movie", false},
        {"debug_camera", "Free camera (Cross + L3)", false},
        {"debug_menu", "Debug menu (requires font files)", false},
        {"cheat_no_death", "Cheat: never die (minimum 1 HP)", false},
        {"cheat_stealth", "Cheat: enemies cannot see you", false},
        {"cheat_silent", "Cheat: enemies cannot hear you", false},
        {"cheat_rally_no_decay", "Cheat: Rally never decays", false},
        {"cheat_enemy_control", "Cheat: control targeted enemy (R3 / L3)", false},
        {"tweak_no_rally", "Disable Rally (health recovery)", false},
        {"tweak_camera_distance", "Increase camera distance", false},
        {"tweak_no_camera_rotation", "Disable automatic camera rotation", false},
        {"tweak_easy_run", "Run with less stick tilt", false},
        {"tweak_ragdoll", "Alternative ragdoll physics", false},
        {"tweak_circle_confirm", "Japanese/Asian buttons (Circle confirms)", false},
        {"quit_to_desktop", "Quit to Desktop in the title and System menus", true},
        {"pc_menu", "PC Settings in the System menu", true},
        {"rebirth", "Rebirth at the Doll (5 Insight)", true},
        {"steady_cloth", "Cloth as on PS4 (30 FPS)", true},
    }};

    static constexpr std::array<std::int32_t, kOutputCount> OutputWidths = {
        1280, 1920, 2560, 3840, 2560, 3440, 3840, 5120, 3840, 5120};
    static constexpr std::array<std::int32_t, kOutputCount> OutputHeights = {
        720, 1080, 1440, 2160, 1080, 1440, 1600, 2160, 1080, 1440};
    /// Frame caps the menus offer; -1 is none.
    static constexpr std::array<std::int32_t, 7> FrameCaps = {-1, 60, 90, 120, 144, 165, 240};
    static constexpr std::array<const char*, 4> FpsModeNames = {"30", "60", "90", "uncap"};
    static constexpr std::array<const char*, 5> ButtonPromptNames = {"auto", "playstation",
                                                                     "keyboard", "xbox", "switch"};

    template <typename T>
    using A = std::atomic<T>;

    /// The record. Default construction gives the built-in defaults and is a
    /// constant expression, so the process's record exists before main.
    struct Values {
        A<std::int32_t> upscaler{1};
        A<std::int32_t> preset{0};
        A<bool> sharpen{true};
        A<float> sharpness{0.3f};
        A<bool> jitter{true};
        A<bool> reactive{false};
        A<bool> object_motion{true};
        A<std::int32_t> fsr411_backend{0};
        A<std::int32_t> fsr41_version{6};
        A<std::int32_t> fsr411_backend_active{0};
        /// Indexed by (version is 4.1.2) * 2 + route (0 Vulkan, 1 DX12).
        A<bool> fsr41_route_ok[4]{false, false, false, false};
        A<std::int32_t> fsr41_route_state[4]{5, 5, 5, 5};
        A<const char*> fsr4_front_note{nullptr};
        A<bool> object_motion_cache{false};
        A<bool> fsr_compatibility_options{false};
        A<float> reactive_scale{1.0f};
        A<float> reactive_threshold{0.2f};
        A<float> reactive_max{0.9f};
        A<std::int32_t> debug_view{0};
        A<bool> show_fps{false};
        A<bool> show_frame_times{false};
        A<bool> show_latency{false};
        A<bool> counter_colors{true};
        A<bool> show_vram{false};
        A<bool> show_gpu{false};
        A<bool> show_cpu{false};
        A<bool> show_ram{false};
        A<bool> show_fps_graph{false};
        A<bool> mute_unfocused{false};
        A<std::int32_t> button_prompts{0};
        A<bool> fsr4_auto_exposure{true};
        A<bool> fsr4_invert_jitter{false};
        A<std::int32_t> scene_width{1920};
        A<std::int32_t> scene_height{1080};
        A<bool> effects[kEffectCount]{true,  true,  true,  true,  true,  true,  false,
                                      false, false, false, false, false, false, false,
                                      false, false, false, false, false, false, false,
                                      true,  true,  true,  true};
        A<std::int32_t> model_lod{0};
        A<std::int32_t> output_res{1};
        A<std::int32_t> hud_position{100};
        A<bool> sharp_ui{false};
        A<std::int32_t> fov{43};
        A<std::int32_t> fps_mode{3};
        A<std::int32_t> frame_cap{-1};
        A<std::int32_t> live_resolution{0};
        A<const char*> upscaler_fallback_note{nullptr};
        A<bool> fsr4_supported{false};
        A<bool> fsr411_supported{false};
        A<const char*> fsr411_problem{nullptr};
        A<bool> dlss_available{false};
        A<const char*> dlss_problem{nullptr};
        /// FSR 3.1 upscaling and frame generation can run (the FidelityFX
        /// SDK is part of the build and the device has what they need);
        /// the texts say why not, null when they can.
        A<bool> fsr3_available{true};
        A<const char*> fsr3_problem{nullptr};
        A<bool> fsr3_fg_available{true};
        A<const char*> fsr3_fg_problem{nullptr};
        A<std::int32_t> frame_gen{0};
        A<std::int32_t> fg_fallback{-1};
        A<std::int32_t> fg_failed_kind{-1};
        A<std::int32_t> frame_gen_multiplier{2};
        A<bool> frame_gen_fit_display{false};
        A<bool> mlfg401_available{false};
        A<const char*> mlfg401_problem{nullptr};
        A<bool> mlfg402_available{false};
        A<const char*> mlfg402_problem{nullptr};
        A<bool> hdr_output{false};
        A<std::int32_t> dlss_fg_max{1};
        A<const char*> fg_failure_text{nullptr};
        A<std::int32_t> fg_extra_frames{0};
        A<std::int32_t> display_hz{0};
        A<float> game_fps{0.0f};
        A<float> latency_ms{0.0f};
        A<std::int32_t> latency_mode{0};
        /// Frame rate to which V-Sync (FIFO) caps the game, 0 when none.
        A<std::int32_t> fifo_game_cap{0};
        A<const char*> object_motion_note{nullptr};

        // Copies taken at the end of Load; a live field that differs from its
        // copy is a change still waiting for a restart.
        A<std::int32_t> startup_preset{0};
        A<std::int32_t> startup_upscaler{1};
        A<bool> startup_object_motion{true};
        A<std::int32_t> startup_fsr411_backend{0};
        A<bool> startup_object_motion_cache{false};
        A<bool> startup_effects[kEffectCount]{true,  true,  true,  true,  true,  true,  false,
                                              false, false, false, false, false, false, false,
                                              false, false, false, false, false, false, false,
                                              true,  true,  true,  true};
        A<std::int32_t> startup_model_lod{0};
        A<std::int32_t> startup_output_res{1};
        A<std::int32_t> startup_hud_position{100};
        A<std::int32_t> startup_fov{43};
        A<std::int32_t> startup_fps_mode{3};
        A<std::int32_t> startup_frame_cap{-1};
        A<std::int32_t> startup_live_resolution{0};
    };

    /// What Set made of one key and value: Applied, the value as given;
    /// Replaced, a value the key cannot take as it stands, read as far as it
    /// goes or clamped (what is kept is the field's value now); UnknownValue,
    /// a value that names nothing, the field left as it was.
    enum class SetResult { Applied, Replaced, UnknownKey, UnknownValue };

    /// The process's one record.
    static Values& Get();
    /// Fills the process's record from the environment and the settings file.
    /// Runs once, before any reader.
    static void Load();
    /// Writes the process's record to the settings file, replacing the file
    /// whole or not at all. False, with "Settings: cannot write <path>" and
    /// a line with the reason and QM_CONFIG printed, when the file could not
    /// be replaced.
    static bool Save();
    /// After a Save that failed: "PATH: reason" (errno's text); empty before
    /// any save and after one that worked. The menu shows it.
    static std::string SaveProblem();

    /// The settings file: QM_CONFIG when set and not empty, else "qmport.ini"
    /// in the current folder.
    static std::string ConfigPath();
    /// Applies one key and its text value to a record. For Replaced and
    /// UnknownValue, `expected` (when given) receives what the key takes.
    static SetResult Set(Values& values, std::string_view key, std::string_view value,
                         std::string* expected = nullptr);
    /// Set, with a value the key cannot take said once on standard error
    /// under `source` (an environment variable's name), with what is used
    /// instead. False for an unknown key.
    static bool Apply(Values& values, std::string_view key, std::string_view value,
                      std::string_view source);
    /// The text Format writes after "key=" for the record (empty for an
    /// unknown key or an empty value).
    static std::string SavedValue(const Values& values, std::string_view key);
    /// Applies every line of a settings file's text; `name` labels the log
    /// line of each line that is ignored or whose value cannot be used as it
    /// stands: "Settings: NAME:LINE: key=value is not ...; using ...".
    static void Parse(Values& values, std::string_view text, std::string_view name);
    /// The settings file's text for a record: 65 lines, each ending in a line
    /// feed, in a fixed order.
    static std::string Format(const Values& values);
    /// Puts every field of a record back to its default. No other thread may
    /// use the record meanwhile.
    static void Reset(Values& values);

    /// The leading decimal integer as atoi reads it (leading white space, an
    /// optional sign, digits; none gives 0), saturated to the 32-bit range.
    static std::int32_t LeadingInt(std::string_view text);
    static const char* UpscalerName(int index);
    static const char* FrameGenName(int index);
    static const char* PresetName(int index);
    static float PresetScale(int index);

    /// The preset the renderer must use now.
    static std::int32_t RenderPreset();
    /// True when QM_RENDER_RES fixes the scene size for the whole run.
    static bool FixedRenderSession();
    static bool ResolutionNeedsRestart();
    static bool FsrSettingsNeedRestart();

    // Called by the back ends when they are created or fail. Each is called
    // from one thread at a time. A text they publish in a field stays
    // readable for the rest of the run, so a reader on another thread may
    // still be using the previous one when the next call replaces it.
    static void ConfigureUpscalerSupport(bool fsr4_ok, bool fsr411_ok, const char* problem);
    static void ConfigureDlssSupport(bool ok, const char* problem);
    static void ConfigureFsr3Support(bool ok, const char* problem);
    static void ConfigureFsr3FrameGenSupport(bool ok, const char* problem);
    static void ConfigureFg401Support(bool ok, const char* problem, std::int32_t kind);
    static void FrameGenFailure(std::int32_t kind, const char* text);
    static void SelectFrameGen(int kind);
};
