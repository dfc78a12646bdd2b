// The co-op display options, the menu languages and the translation table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gpu/shim/settings/qm_coop_settings.h"
#include "support/counting_new.h"

namespace {

using Lang = QmCoopSettings::MenuLanguage;
using Values = QmCoopSettings::Values;

// A fake environment for ReadOptions.
std::map<std::string, std::string> g_env;
// A name missing from the map gives null, so an unset variable stays distinct from one set to the
// empty text. The pointer leads into g_env itself and lasts only until the map is next assigned or
// cleared.
const char* FakeEnv(const char* name) {
    const auto found = g_env.find(name);
    return found != g_env.end() ? found->second.c_str() : nullptr;
}

// The rule behind the table: the empty text keeps the start value, the exact words 0, off and
// false give false, and the other texts tried here give true, wrong case and stray characters
// included. So "offf", "00" and " 0" all read as on.
TEST(CoopSwitch, DecidedByLengthAndExactWords) {
    struct Case {
        const char* value;
        // The value the switch has before the text is read. The off words start from true and
        // words such as "1" and "x" from false, so for them the expected answer cannot come from
        // leaving the value as it was.
        bool start;
        bool want;
    };
    const Case cases[] = {
        {"0", true, false},      {"off", true, false},   {"false", true, false},
        {"OFF", true, true},     {"no", true, true},     {"False", true, true},
        {"", true, true},        {"", false, false},     {"1", false, true},
        {"on", false, true},     {"yes", false, true},   {"00", true, true},
        {"offf", true, true},    {"falsey", true, true}, {"x", false, true},
        {" 0", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QmCoopSettings::ParseSwitch(c.value, c.start), c.want)
            << "value \"" << c.value << "\" start " << c.start;
    }
}

// Each case sets at most one variable and lists all five fields the table covers, so a key that
// reached a neighbour's field would show in its own row. The first row, with nothing set, pins the
// defaults that the other rows differ from.
TEST(CoopOptions, ReadFromTheEnvironmentByKey) {
    struct Case {
        std::map<std::string, std::string> env;
        bool compass, free_camera, map_fog;
        QmCoopSettings::CompassPosition position;
        // A word that is not matched exactly gives 0, the same as with nothing set: "P" gives 10
        // and "CapsLock" 11, while "capslock" and "t" both give 0.
        int ping_key;
    };
    const Case cases[] = {
        {{}, true, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_COMPASS", "0"}}, false, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_COMPASS", "off"}}, false, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_COMPASS", "false"}}, false, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_COMPASS", "OFF"}}, true, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_COMPASS", "no"}}, true, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_COMPASS", "False"}}, true, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_COMPASS", ""}}, true, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_FREE_CAMERA", "1"}}, true, true, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_FREE_CAMERA", "on"}}, true, true, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_MAP_FOG", "false"}}, true, false, false, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_COMPASS_POSITION", "Top"}}, true, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_COMPASS_POSITION", "reticle"}}, true, false, true, QmCoopSettings::CompassReticle, 0},
        {{{"QM_COOP_COMPASS_POSITION", "bottom"}}, true, false, true, QmCoopSettings::CompassBottom, 0},
        {{{"QM_COOP_COMPASS_POSITION", "bottom "}}, true, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_PING_KEY", "CapsLock"}}, true, false, true, QmCoopSettings::CompassTop, 11},
        {{{"QM_COOP_PING_KEY", "t"}}, true, false, true, QmCoopSettings::CompassTop, 0},
        {{{"QM_COOP_PING_KEY", "P"}}, true, false, true, QmCoopSettings::CompassTop, 10},
        {{{"QM_COOP_PING_KEY", "capslock"}}, true, false, true, QmCoopSettings::CompassTop, 0},
        // Names are the whole key: COMPASS does not answer for COMPASS_POSITION.
        {{{"QM_COOP_COMPASS_POSITION", "0"}}, true, false, true, QmCoopSettings::CompassTop, 0},
        {{{"COMPASS", "0"}}, true, false, true, QmCoopSettings::CompassTop, 0},
    };
    for (const Case& c : cases) {
        // The whole map is replaced, and the record below is a new one, so neither a variable nor
        // a field carries over from the case before.
        g_env = c.env;
        Values v;
        QmCoopSettings::ReadOptions(v, FakeEnv);
        // The first entry is enough for the label because no case has more than one.
        const std::string what = c.env.empty() ? "(none)" : c.env.begin()->first + "=" + c.env.begin()->second;
        EXPECT_EQ(v.compass.load(), c.compass) << what;
        EXPECT_EQ(v.free_camera.load(), c.free_camera) << what;
        EXPECT_EQ(v.map_fog.load(), c.map_fog) << what;
        EXPECT_EQ(v.compass_position.load(), c.position) << what;
        EXPECT_EQ(v.ping_key.load(), c.ping_key) << what;
        // No case sets a variable for these three, so they must keep their defaults whatever else
        // was read.
        EXPECT_TRUE(v.bloodstains.load()) << what;
        EXPECT_TRUE(v.team_pings.load()) << what;
        EXPECT_EQ(v.map_3d.load(), 0) << what;
    }
    g_env.clear();
}

// GameLanguage takes no lookup function as ReadOptions does: it reads QM_LANGUAGE from the real
// environment of the process, so the cases go through setenv and the variable is removed at the
// end. Text that is not wholly a number with a language of its own gives English.
TEST(CoopLanguage, FollowsTheConsoleLanguageNumber) {
    struct Case {
        const char* setting; // null: unset
        Lang want;
    };
    const Case cases[] = {
        {"18", QmCoopSettings::English},
        {"20", QmCoopSettings::SpanishLatinAmerica},
        {"8", QmCoopSettings::Russian},
        {"21", QmCoopSettings::English},
        {nullptr, QmCoopSettings::English},
        {"", QmCoopSettings::English},
        {"0", QmCoopSettings::Japanese},
        {"abc", QmCoopSettings::English},   // no number: the default, not 0 (Japanese)
        {"  17x", QmCoopSettings::English}, // a number is the whole text
        {"17", QmCoopSettings::PortugueseBrazil},
        {"5", QmCoopSettings::Italian},
        {"-3", QmCoopSettings::English},
        {"99999999999", QmCoopSettings::English}, // past the console's numbers
        {"4294967301", QmCoopSettings::English},  // would wrap to 5 if cut to 32 bits
    };
    for (const Case& c : cases) {
        // Null stands for a variable that is absent, which setenv cannot express. The empty text
        // is a separate case with the same answer.
        if (c.setting != nullptr) {
            ::setenv("QM_LANGUAGE", c.setting, 1);
        } else {
            ::unsetenv("QM_LANGUAGE");
        }
        EXPECT_EQ(QmCoopSettings::GameLanguage(), c.want)
            << "QM_LANGUAGE " << (c.setting != nullptr ? c.setting : "(unset)");
    }
    ::unsetenv("QM_LANGUAGE");
}

// A console number is not the enumerator's own value, so a cast cannot replace this lookup: 1 and
// 18 both give English. The rows for 21 and -1 lie just past either end of the range and fall back
// to English as well.
TEST(CoopLanguage, EveryConsoleNumberHasItsRow) {
    const std::map<int, Lang> want = {
        {0, QmCoopSettings::Japanese},   {1, QmCoopSettings::English},
        {2, QmCoopSettings::French},     {3, QmCoopSettings::Spanish},
        {4, QmCoopSettings::German},     {5, QmCoopSettings::Italian},
        {6, QmCoopSettings::Dutch},      {7, QmCoopSettings::Portuguese},
        {8, QmCoopSettings::Russian},    {9, QmCoopSettings::Korean},
        {10, QmCoopSettings::ChineseTraditional}, {11, QmCoopSettings::ChineseSimplified},
        {12, QmCoopSettings::Finnish},   {13, QmCoopSettings::Swedish},
        {14, QmCoopSettings::Danish},    {15, QmCoopSettings::Norwegian},
        {16, QmCoopSettings::Polish},    {17, QmCoopSettings::PortugueseBrazil},
        {18, QmCoopSettings::English},   {19, QmCoopSettings::Turkish},
        {20, QmCoopSettings::SpanishLatinAmerica}, {21, QmCoopSettings::English},
        {-1, QmCoopSettings::English},
    };
    for (const auto& [number, language] : want) {
        EXPECT_EQ(QmCoopSettings::LanguageFromPs4(number), language) << number;
    }
}

// Unlike the console number, a code that is not known gives no language at all instead of English,
// so the caller can tell a bad code from "en".
TEST(CoopLanguage, CodesMatchExactly) {
    EXPECT_EQ(QmCoopSettings::LanguageFromCode("pt"), QmCoopSettings::Portuguese);
    EXPECT_EQ(QmCoopSettings::LanguageFromCode("pt_BR"), QmCoopSettings::PortugueseBrazil);
    EXPECT_EQ(QmCoopSettings::LanguageFromCode("PT"), std::nullopt);
    EXPECT_EQ(QmCoopSettings::LanguageFromCode("pt-BR"), std::nullopt);
    EXPECT_EQ(QmCoopSettings::LanguageFromCode(""), std::nullopt);
    // The view is three bytes long and includes the zero byte. A comparison that stopped at the
    // zero, as C string functions do, would take it for "pt".
    EXPECT_EQ(QmCoopSettings::LanguageFromCode(std::string_view("pt\0", 3)), std::nullopt);
    EXPECT_EQ(QmCoopSettings::LanguageFromCode("p"), std::nullopt);
    // Every code and name round-trips, and the codes are distinct.
    std::set<std::string> codes;
    // Walks the enumerators from 0 up to the count, so a language added without a code of its own
    // fails here: the code must lead back to the same enumerator.
    for (int i = 0; i < QmCoopSettings::kLanguageCount; ++i) {
        const auto language = static_cast<Lang>(i);
        const char* code = QmCoopSettings::LanguageCode(language);
        EXPECT_EQ(QmCoopSettings::LanguageFromCode(code), language) << code;
        // insert reports false in second when the code was already in the set, which is how two
        // languages sharing a code are found.
        EXPECT_TRUE(codes.insert(code).second) << code;
    }
    EXPECT_STREQ(QmCoopSettings::LanguageName(QmCoopSettings::Russian), "Русский");
    EXPECT_STREQ(QmCoopSettings::LanguageName(QmCoopSettings::SpanishLatinAmerica),
                 "Español (Latinoamérica)");
    // 20 and -1 lie outside the enumerators. Both lookups must check the range before using the
    // value as an index, and then answer as for English.
    EXPECT_STREQ(QmCoopSettings::LanguageCode(static_cast<Lang>(20)), "en");
    EXPECT_STREQ(QmCoopSettings::LanguageName(static_cast<Lang>(-1)), "English");
}

// Translate picks one of three sources: the Russian argument for Russian, the English argument for
// English, and the table, keyed by the English text, for the rest. EXPECT_EQ on these pointers
// compares addresses, so it proves that the very argument came back; EXPECT_STREQ compares the
// bytes.
TEST(CoopTranslate, RussianEnglishAndTheTable) {
    const char* yes = "Yes";
    const char* da = "Да";
    EXPECT_EQ(QmCoopSettings::Translate(QmCoopSettings::Russian, yes, da), da);
    EXPECT_EQ(QmCoopSettings::Translate(QmCoopSettings::English, yes, da), yes);
    EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::Italian, yes, da), "Sì");
    EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::PortugueseBrazil, yes, da), "Sim");
    // A language outside the table gives the English text.
    EXPECT_EQ(QmCoopSettings::Translate(static_cast<Lang>(20), yes, da), yes);
    // A negative language is the dangerous end for an index computed from it, so it is tried
    // beside the one past the end.
    EXPECT_EQ(QmCoopSettings::Translate(static_cast<Lang>(-7), yes, da), yes);

    // An English text without a row passes through for every language but Russian.
    const char* unknown = "Not a text of the table";
    const char* russian = "Нет такого текста";
    // With no row to find, the answer is still one of the two arguments and not null, and it is
    // the same pointer that was passed in.
    for (int i = 0; i < QmCoopSettings::kLanguageCount; ++i) {
        const char* got = QmCoopSettings::Translate(static_cast<Lang>(i), unknown, russian);
        EXPECT_EQ(got, i == QmCoopSettings::Russian ? russian : unknown) << i;
    }
    // The lookup is by bytes, not by pointer; near misses do not match.
    const std::string copy = "Yes";
    // The copy lives at an address the table cannot hold, so a match proves that the bytes were
    // compared. The next two keys differ by one letter's case and by one trailing blank, and come
    // back untranslated.
    EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::German, copy.c_str(), da), "Ja");
    EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::German, "yes", da), "yes");
    EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::German, "Yes ", da), "Yes ");
}

TEST(CoopTranslate, FragmentsKeepTheirSpaces) {
    // The team screen joins fragments to names and counts: the blanks at
    // either end are part of the text.
    EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::German, " of ", " из "), " von ");
    EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::French, " asks to join", ""),
                 " demande à rejoindre");
    EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::Japanese, "%s's team %d/%d", ""),
                 "%sのチーム %d/%d");
    // The row is keyed " of " with its blanks. Without them there is no match, and the English
    // text comes back as it went in.
    EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::German, "of", ""), "of");
}

// A few whole rows are pinned in four languages. The conversions stand in the same order in each
// cell, even where the sentence is turned round: the Turkish revive text starts with the name, yet
// %s still comes before %d%%.
TEST(CoopTranslate, TellingRowsAsWritten) {
    struct Case {
        const char* english;
        const char* ja;
        const char* fr;
        const char* de;
        const char* tr;
    };
    const Case cases[] = {
        {"On", "ON", "Activé", "Ein", "Açık"},
        {"Yes", "はい", "Oui", "Ja", "Evet"},
        {"Generating: game %d FPS, shown %d FPS (%dx)", "生成中：ゲーム %d FPS、表示 %d FPS（%dx）",
         "Génération : jeu %d FPS, affiché %d FPS (%dx)",
         "Generiert: Spiel %d FPS, angezeigt %d FPS (%dx)",
         "Üretiliyor: oyun %d FPS, gösterilen %d FPS (%dx)"},
        {"strike to revive %s  %d%%", "攻撃して%sを蘇生  %d%%", "frappez pour relever %s  %d%%",
         "zuschlagen, um %s wiederzubeleben  %d%%", "%s: kaldırmak için vur  %d%%"},
        {"The map is open over the game: {Circle} comes back here",
         "マップはゲームの上に開いています：{Circle}で戻ります",
         "La carte est ouverte par-dessus le jeu : {Circle} revient ici",
         "Die Karte ist über dem Spiel geöffnet: {Circle} kehrt hierher zurück",
         "Harita oyunun üstünde açık: {Circle} buraya döner"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::Japanese, c.english, ""), c.ja);
        EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::French, c.english, ""), c.fr);
        EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::German, c.english, ""), c.de);
        EXPECT_STREQ(QmCoopSettings::Translate(QmCoopSettings::Turkish, c.english, ""), c.tr);
    }
}

// Checks every table cell by address and that a lookup takes no memory. The call before the first
// reading of the counter lets any one-time set-up happen outside the measured part.
TEST(CoopTranslate, EveryCellIsReachedAndNothingIsAllocated) {
    const auto table = QmCoopSettings::Table();
    ASSERT_FALSE(table.empty());
    (void)QmCoopSettings::Translate(QmCoopSettings::Japanese, "warm up", "");
    const auto before = QmBench::allocations.load();
    // Mismatches are only counted inside the loop and asserted after the second reading, because a
    // test message built between the two readings could itself allocate.
    int mismatches = 0;
    for (const auto& row : table) {
        for (int language = QmCoopSettings::Japanese; language < QmCoopSettings::kLanguageCount;
             ++language) {
            const char* got = QmCoopSettings::Translate(static_cast<Lang>(language), row[0], "");
            // Column 0 holds the English text, so language n sits in column n - 1: language 2
            // reads column 1. Comparing pointers shows that the cell itself is returned and not a
            // copy.
            if (got != row[static_cast<std::size_t>(language) - 1]) {
                ++mismatches;
            }
        }
    }
    const auto after = QmBench::allocations.load();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(after - before, 0u);

    // The counter is live: a string too long for its inner buffer counts.
    const std::string longer(100, 'x');
    // Without this check a counter that stood still would let the zero above pass.
    EXPECT_GT(QmBench::allocations.load(), after) << longer;
}

// Button tokens in braces and printf conversions, in order of appearance.
std::vector<std::string> Matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> out;
    // A default-built iterator marks the end. Matches come from left to right without overlap and
    // are copied out, so the result does not depend on the text staying alive.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        out.push_back(it->str());
    }
    return out;
}

// The arguments reach printf by position, so a translation with its conversions in another order
// would read the wrong type. Hence the lists must be equal in order and not just in content.
TEST(CoopTable, RowsKeepTheirEnglishTokensAndConversions) {
    const std::regex braces(R"(\{[^{}]*\})");
    // Matches "%d%%" as "%d" and "%%". A blank counts as a flag, so "50% of" would yield "% o": a
    // bare percent sign in a text is picked up too.
    const std::regex conversions(R"(%[-+ #0]*[0-9]*(\.[0-9]+)?[a-zA-Z%])");
    std::set<std::string> english;
    int with_tokens = 0;
    for (const auto& row : QmCoopSettings::Table()) {
        for (const char* cell : row) {
            // These two are fatal because a null cell cannot be turned into a std::string further
            // down.
            ASSERT_NE(cell, nullptr);
            ASSERT_NE(cell[0], '\0') << row[0];
        }
        const std::string key = row[0];
        // Lookup goes by the English text, so a second row with the same key would compete with
        // the first.
        EXPECT_TRUE(english.insert(key).second) << "repeated: " << key;
        const auto want_tokens = Matches(key, braces);
        const auto want_conversions = Matches(key, conversions);
        with_tokens += want_tokens.empty() ? 0 : 1;
        for (int column = 1; column < QmCoopSettings::kTableColumns; ++column) {
            const std::string text = row[static_cast<std::size_t>(column)];
            EXPECT_EQ(Matches(text, braces), want_tokens)
                << QmCoopSettings::LanguageCode(static_cast<Lang>(column + 1)) << ": " << text;
            EXPECT_EQ(Matches(text, conversions), want_conversions)
                << QmCoopSettings::LanguageCode(static_cast<Lang>(column + 1)) << ": " << text;
        }
    }
    // If no row held a button token, the comparison of tokens would pass on empty lists and prove
    // nothing.
    EXPECT_GT(with_tokens, 0);
}

} // namespace
