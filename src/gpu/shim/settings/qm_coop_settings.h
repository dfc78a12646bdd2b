#pragma once

// The co-op layer's display options and the language of every text that the
// co-op screens, the co-op HUD, the trade menu and the pages added to the
// game's menu show. The options come once, on first use, from environment
// variables named QM_COOP_ followed by a key; the language follows the game's
// system language (QM_LANGUAGE). Each co-op text is written by its caller as
// an English text with its Russian text; the other languages come from one
// built-in table keyed by the English text (menu_texts.txt).

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

class QmCoopSettings {
public:
    /// The 20 menu languages; the value is the row of `Languages()`.
    enum MenuLanguage : std::int32_t {
        English = 0,
        Russian = 1,
        Japanese = 2,
        French = 3,
        Spanish = 4,
        SpanishLatinAmerica = 5,
        German = 6,
        Italian = 7,
        Dutch = 8,
        Portuguese = 9,
        Korean = 10,
        ChineseTraditional = 11,
        ChineseSimplified = 12,
        Finnish = 13,
        Swedish = 14,
        Danish = 15,
        Norwegian = 16,
        Polish = 17,
        PortugueseBrazil = 18,
        Turkish = 19,
    };
    static constexpr int kLanguageCount = 20;

    enum CompassPosition : std::int32_t {
        CompassTop = 0,
        CompassBottom = 1,
        CompassReticle = 2, ///< markers on a ring around the screen centre
    };

    /// Keyboard keys that may ping, by `ping_key` index.
    static constexpr std::array<const char*, 12> PingKeyNames = {
        "T", "V", "Z", "X", "B", "H", "N", "Y", "U", "O", "P", "CapsLock"};

    /// The options record. Every field is its own atomic, stored once by the
    /// initialiser and read by any thread afterwards. Default construction
    /// gives the start values.
    struct Values {
        std::atomic<MenuLanguage> language{English};
        std::atomic<bool> compass{true};
        std::atomic<CompassPosition> compass_position{CompassTop};
        std::atomic<bool> bloodstains{true};
        std::atomic<bool> team_pings{true};
        std::atomic<std::int32_t> ping_key{0};
        std::atomic<bool> free_camera{false};
        /// 3D map mode (0 off, 1 prerendered, 2 live); nothing sets it.
        std::atomic<std::int32_t> map_3d{0};
        std::atomic<bool> map_fog{true};
    };

    struct LanguageInfo {
        const char* code;
        const char* name;
        std::vector<std::int32_t> console_languages;
    };

    /// One row of the translation table: the English text, then the texts of
    /// the languages 2 to 19 in order (language L in column L - 1).
    static constexpr int kTableColumns = 19;
    using TableText = std::array<const char*, kTableColumns>;

    /// The process's record; the first call from any thread reads the
    /// environment, later calls return the same record.
    static Values& Get();

    /// The text of `english` (with `russian` beside it) in the menu language.
    /// Both are NUL-terminated UTF-8 texts with static lifetime; the result
    /// is one of them or a table text, never a new allocation.
    static const char* MenuText(const char* english, const char* russian);
    static const char* Translate(MenuLanguage language, const char* english, const char* russian);

    /// The menu language of the game's system language (QM_LANGUAGE, else
    /// English (US)).
    static MenuLanguage GameLanguage();
    /// The menu language of a console system-language number, English when
    /// no row holds it.
    static MenuLanguage LanguageFromPs4(std::int32_t number);
    /// The row's code and display name; a value outside 0 to 19 gives
    /// English's.
    static const char* LanguageCode(MenuLanguage language);
    static const char* LanguageName(MenuLanguage language);
    /// The language whose code is exactly `code` (same bytes, same case).
    static std::optional<MenuLanguage> LanguageFromCode(std::string_view code);
    static const std::vector<LanguageInfo>& Languages();

    /// Every row of the translation table, in its order.
    static std::span<const TableText> Table();

    /// Reads the options (not the language) into `values` through `env`, a
    /// lookup like getenv that answers null for an unset variable. Get's
    /// initialiser runs it with the process environment.
    using EnvLookup = const char* (*)(const char* name);
    static void ReadOptions(Values& values, EnvLookup env);
    /// A boolean option's value: empty keeps `current`; false only for
    /// exactly "0", "off" or "false"; anything else is true.
    static bool ParseSwitch(std::string_view value, bool current);
};
