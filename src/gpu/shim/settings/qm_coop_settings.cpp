/*
 * Keeps the co-op options in one static record and turns English and Russian text pairs into the
 * menu language. Get fills the record on its first call, the language from the system-language
 * number and then the options through ReadOptions. MenuText takes the language from that record
 * and passes it to Translate, which returns one of its two arguments or a cell of the built-in
 * table, found through an index by English text. A row number of Languages() and a MenuLanguage
 * value are cast into each other throughout, so the two orders must stay the same.
 */
#include "gpu/shim/settings/qm_coop_settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "gpu/shim/settings/qm_settings.h"
#include "platform/environment.h"

namespace {

using TableText = QmCoopSettings::TableText;

// Generated from menu_texts.txt at build time.
constexpr TableText table_texts[] = {
#include "menu_texts.inc"
};

// The index is built on the first call. Its keys view the table's own texts and its values point
// at the table's rows, so both last as long as the program.
const std::unordered_map<std::string_view, const TableText*>& ByEnglish() {
    static const std::unordered_map<std::string_view, const TableText*> by_english = [] {
        std::unordered_map<std::string_view, const TableText*> map;
        // Set before reserve, which sizes the buckets by the load factor; the map then fills
        // without rehashing.
        map.max_load_factor(1.0f);
        map.reserve(std::size(table_texts));
        for (const TableText& row : table_texts) {
            map.emplace(row[0], &row); // a repeated English text keeps the first row
        }
        return map;
    }();
    return by_english;
}

// Turns null into "", so callers can build a string_view from the result. The key "COMPASS" looks
// up QM_COOP_COMPASS.
const char* EnvOrEmpty(QmCoopSettings::EnvLookup env, const char* key) {
    const std::string name = std::string("QM_COOP_") + key;
    const char* value = env(name.c_str());
    return value != nullptr ? value : "";
}

const char* ProcessEnv(const char* name) {
    return std::getenv(name);
}

} // namespace

const std::vector<QmCoopSettings::LanguageInfo>& QmCoopSettings::Languages() {
    // Row i belongs to enum value i, so a new language goes at the end of both. The numbers 0 to
    // 20 each stand in one row; English holds two of them, 1 and 18.
    static const std::vector<LanguageInfo> languages = {
        {"en", "English", {1, 18}},
        {"ru", "Русский", {8}},
        {"ja", "日本語", {0}},
        {"fr", "Français", {2}},
        {"es", "Español", {3}},
        {"es_419", "Español (Latinoamérica)", {20}},
        {"de", "Deutsch", {4}},
        {"it", "Italiano", {5}},
        {"nl", "Nederlands", {6}},
        {"pt", "Português", {7}},
        {"ko", "한국어", {9}},
        {"zh_TW", "繁體中文", {10}},
        {"zh_CN", "简体中文", {11}},
        {"fi", "Suomi", {12}},
        {"sv", "Svenska", {13}},
        {"da", "Dansk", {14}},
        {"no", "Norsk", {15}},
        {"pl", "Polski", {16}},
        {"pt_BR", "Português (Brasil)", {17}},
        {"tr", "Türkçe", {19}},
    };
    return languages;
}

std::span<const QmCoopSettings::TableText> QmCoopSettings::Table() {
    return table_texts;
}

// The length picks the one "off" word a value could be. "no" has length 2 and "OFF" differs in
// case, so both give true.
bool QmCoopSettings::ParseSwitch(std::string_view value, bool current) {
    switch (value.size()) {
    case 0:
        return current;
    case 1:
        return value != "0";
    case 3:
        return value != "off";
    case 5:
        return value != "false";
    default:
        return true;
    }
}

// An unset or empty variable leaves its field as `values` already holds it, so the caller's start
// values are the defaults.
void QmCoopSettings::ReadOptions(Values& values, EnvLookup env) {
    struct Switch {
        const char* key;
        std::atomic<bool> Values::*field;
    };
    static constexpr Switch kSwitches[] = {
        {"COMPASS", &Values::compass},         {"BLOODSTAINS", &Values::bloodstains},
        {"TEAM_PINGS", &Values::team_pings},   {"FREE_CAMERA", &Values::free_camera},
        {"MAP_FOG", &Values::map_fog},
    };
    // A value none of the rules below means as written is said, with what
    // is used (the rules stay as they are: "no" turns a switch on).
    const auto unusable = [](const char* key, std::string_view value, std::string_view expected,
                             std::string_view used) {
        Platform::Environment::SayUnusable(std::string("QM_COOP_") + key, value, expected, used);
    };
    for (const Switch& s : kSwitches) {
        std::atomic<bool>& field = values.*s.field;
        const std::string_view value = EnvOrEmpty(env, s.key);
        field.store(ParseSwitch(value, field.load()));
        // This list decides only whether a message is said; the field is already stored. "yes"
        // turns the switch on and is reported with "on" as the value used.
        static constexpr std::string_view kMeant[] = {"", "0", "1", "off", "on", "false", "true"};
        if (std::find(std::begin(kMeant), std::end(kMeant), value) == std::end(kMeant)) {
            unusable(s.key, value, "on or off (1 or 0, true or false)", field.load() ? "on" : "off");
        }
    }

    // In the order of CompassPosition, because the index found is cast to it: "reticle" at 2
    // becomes CompassReticle.
    static constexpr std::array<const char*, 3> kPositions = {"top", "bottom", "reticle"};
    const std::string_view position = EnvOrEmpty(env, "COMPASS_POSITION");
    if (const auto at = std::find(kPositions.begin(), kPositions.end(), position); at != kPositions.end()) {
        values.compass_position.store(static_cast<CompassPosition>(at - kPositions.begin()));
    } else if (!position.empty()) {
        unusable("COMPASS_POSITION", position, "one of top, bottom or reticle",
                 kPositions[static_cast<std::size_t>(values.compass_position.load())]);
    }

    const std::string_view key = EnvOrEmpty(env, "PING_KEY");
    // Compared by content and case: "Z" stores 2, while "t" matches nothing, keeps the current key
    // and is reported.
    const auto named = std::find(PingKeyNames.begin(), PingKeyNames.end(), key);
    if (named != PingKeyNames.end()) {
        values.ping_key.store(static_cast<std::int32_t>(named - PingKeyNames.begin()));
    } else if (!key.empty()) {
        unusable("PING_KEY", key, "one of " + Platform::Environment::OneOf(PingKeyNames),
                 PingKeyNames[static_cast<std::size_t>(values.ping_key.load())]);
    }
}

QmCoopSettings::Values& QmCoopSettings::Get() {
    // Constant initialisation makes the record exist before any code runs. The static below fills
    // it once, and other threads calling meanwhile wait until it is done.
    static constinit Values values;
    static const bool language_set = [] {
        values.language.store(GameLanguage());
        ReadOptions(values, ProcessEnv);
        return true;
    }();
    (void)language_set;
    return values;
}

// 20 gives row 5, Latin American Spanish; 21 is in no row and gives English.
QmCoopSettings::MenuLanguage QmCoopSettings::LanguageFromPs4(std::int32_t number) {
    const auto& languages = Languages();
    for (std::size_t i = 0; i < languages.size(); ++i) {
        for (const std::int32_t n : languages[i].console_languages) {
            if (n == number) {
                return static_cast<MenuLanguage>(i);
            }
        }
    }
    return English;
}

QmCoopSettings::MenuLanguage QmCoopSettings::GameLanguage() {
    return LanguageFromPs4(Platform::Environment::SystemLanguage());
}

const char* QmCoopSettings::LanguageCode(MenuLanguage language) {
    const auto& languages = Languages();
    // The range is checked before the cast, since a negative value would become a huge index.
    const auto row = static_cast<std::size_t>(
        language >= 0 && language < kLanguageCount ? language : English);
    return languages[row].code;
}

const char* QmCoopSettings::LanguageName(MenuLanguage language) {
    const auto& languages = Languages();
    const auto row = static_cast<std::size_t>(
        language >= 0 && language < kLanguageCount ? language : English);
    return languages[row].name;
}

std::optional<QmCoopSettings::MenuLanguage> QmCoopSettings::LanguageFromCode(std::string_view code) {
    const auto& languages = Languages();
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (code == languages[i].code) {
            return static_cast<MenuLanguage>(i);
        }
    }
    return std::nullopt;
}

const char* QmCoopSettings::Translate(MenuLanguage language, const char* english,
                                      const char* russian) {
    if (language == English) {
        return english;
    }
    if (language == Russian) {
        return russian;
    }
    // Turns away numbers outside the enum, which would otherwise index past the row below.
    if (language < Japanese || language >= kLanguageCount) {
        return english;
    }
    const auto& by_english = ByEnglish();
    const auto found = by_english.find(std::string_view(english));
    if (found == by_english.end()) {
        return english;
    }
    // Russian has no column, hence the minus one: Japanese (2) reads column 1 and Turkish (19)
    // column 18, the last.
    const char* text = (*found->second)[static_cast<std::size_t>(language) - 1];
    // A row with fewer texts than columns ends in null cells; those show the English text.
    return text != nullptr ? text : english;
}

const char* QmCoopSettings::MenuText(const char* english, const char* russian) {
    return Translate(Get().language.load(std::memory_order_relaxed), english, russian);
}
