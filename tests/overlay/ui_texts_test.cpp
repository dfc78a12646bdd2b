// The FSR 4.1 texts of the port menu in each of its languages: every
// language has its own translation, and every character of the languages
// the built-in font serves is one that font (DejaVu Sans, read here by
// stb_truetype) has a glyph for, so nothing of it is drawn as a stand-in.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

#include "gpu/ui/overlay/font_data.h"
#include "gpu/ui/overlay/overlay.h"

namespace {
namespace ui_texts_test {

// The code points of a UTF-8 text; a byte that starts no sequence is 0xFFFD.
std::vector<std::uint32_t> CodePoints(std::string_view text) {
    std::vector<std::uint32_t> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80 ? 1 : byte >> 5 == 6 ? 2 : byte >> 4 == 14 ? 3 : byte >> 3 == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            points.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::uint32_t point = length == 1 ? byte : byte & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            point = point << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

bool Cjk(std::string_view code) {
    return code == "zh" || code == "ja" || code == "ko";
}

TEST(UiTexts, EveryLanguageHasItsOwnTranslation) {
    for (int language = 1; language < Fsr41Ui::kLanguageCount; ++language) {
        int same = 0;
        for (int entry = 0; entry < Fsr41Ui::kTextCount; ++entry) {
            const std::string_view text = Fsr41Ui::Text(language, entry);
            EXPECT_FALSE(text.empty()) << Fsr41Ui::languages[language] << " " << entry;
            same += text == Fsr41Ui::Text(0, entry) ? 1 : 0;
        }
        // A word a language keeps ("Alternative", "Details") may stand as in
        // English; a table that falls back to English does not pass.
        EXPECT_LE(same, 3) << Fsr41Ui::languages[language];
        // The product names and the file to download stay as they are.
        EXPECT_NE(std::string_view{Fsr41Ui::Text(language, 0)}.find("4.1"), std::string_view::npos)
            << Fsr41Ui::languages[language];
        EXPECT_NE(std::string_view{Fsr41Ui::Text(language, 15)}.find("fsr4vk"), std::string_view::npos)
            << Fsr41Ui::languages[language];
        EXPECT_NE(std::string_view{Fsr41Ui::Text(language, 26)}.find("FSR 4.1.2"), std::string_view::npos)
            << Fsr41Ui::languages[language];
    }
}

TEST(UiTexts, TheBuiltInFontDrawsEveryCharacterOfItsLanguages) {
    const std::span<const unsigned char> font = QmOverlay::MainFont();
    stbtt_fontinfo info;
    ASSERT_NE(stbtt_InitFont(&info, font.data(), stbtt_GetFontOffsetForIndex(font.data(), 0)), 0);
    for (int language = 0; language < Fsr41Ui::kLanguageCount; ++language) {
        if (Cjk(Fsr41Ui::languages[language])) {
            continue;  // a font of the system's draws these
        }
        for (int entry = 0; entry < Fsr41Ui::kTextCount; ++entry) {
            for (const std::uint32_t point : CodePoints(Fsr41Ui::Text(language, entry))) {
                EXPECT_NE(stbtt_FindGlyphIndex(&info, static_cast<int>(point)), 0)
                    << Fsr41Ui::languages[language] << " " << entry << ": U+" << std::hex << point;
            }
        }
    }
}

} // namespace ui_texts_test
} // namespace
