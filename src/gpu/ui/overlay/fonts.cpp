// The overlay's fonts: the embedded main font with the glyphs its texts
// need, and, for Chinese, Japanese or Korean texts, the fonts of a fonts
// folder (QM_FONTS_DIR) or else fontconfig's font for the language, merged
// into it so that the first font with a glyph supplies it.

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "gpu/ui/overlay/font_data.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"

namespace QmOverlay::Detail {

namespace {

// Fills the GUI's font atlas at one pixel size. The embedded font goes in first and becomes the
// main font; if the interface or the trophy texts are in Chinese, Japanese or Korean, candidate
// files are gathered, filtered by their leading bytes and merged into it. Both steps use the same
// glyph ranges, collected from the texts themselves. A GUI context must exist before the fonts are
// added.
constexpr float kFontPixels = 18.0f;

bool IsCjk(std::string_view code) {
    return code == "zh" || code == "ja" || code == "ko";
}

// Collects only the characters the texts use, which keeps the atlas far smaller than full CJK
// ranges would. The result is static because ImGui keeps the pointer instead of copying the
// ranges. It is built on the first call, from the language and trophy texts of that moment.
const ImWchar* PickerGlyphs() {
    static ImVector<ImWchar> ranges = [] {
        ImFontGlyphRangesBuilder builder;
        // This atlas only supplies the predefined range tables; no font is added to it.
        ImFontAtlas scratch;
        builder.AddRanges(scratch.GetGlyphRangesDefault());
        builder.AddRanges(scratch.GetGlyphRangesCyrillic());
        const int language = Fsr41Ui::Language();
        for (int i = 0; i < Fsr41Ui::kTextCount; ++i) {
            builder.AddText(Fsr41Ui::Text(language, i));
        }
        const TrophyTable& trophies = TrophyTexts();
        builder.AddText(trophies.heading.c_str());
        for (const auto& [id, entry] : trophies.entries) {
            builder.AddText(entry.name.c_str());
            builder.AddText(entry.description.c_str());
        }
        ImVector<ImWchar> built;
        builder.BuildRanges(&built);
        return built;
    }();
    return ranges.Data;
}

} // namespace

// The font files of the fonts folder, in name order.
std::vector<std::string> FolderFonts(const char* folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator{folder, error}) {
        if (!entry.is_regular_file(error)) {
            continue;
        }
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension == ".ttf" || extension == ".ttc" || extension == ".otf") {
            files.push_back(entry.path().string());
        }
    }
    // Directory order is unspecified, and the order here decides which font supplies a glyph that
    // several have.
    std::sort(files.begin(), files.end());
    return files;
}

// Fontconfig's best font for a language, when it covers that language.
std::string FontconfigFont(std::string_view code) {
    // Fontconfig knows Chinese only by territory, so a bare "zh" is narrowed to "zh-cn".
    const std::string lang = code == "zh" ? "zh-cn" : std::string{code};
    if (FcInit() == FcFalse) {
        return {};
    }
    std::string file;
    FcPattern* pattern = FcPatternCreate();
    FcLangSet* wanted = FcLangSetCreate();
    FcLangSetAdd(wanted, reinterpret_cast<const FcChar8*>(lang.c_str()));
    FcPatternAddLangSet(pattern, FC_LANG, wanted);
    // Both substitutions have to be applied to the pattern before FcFontMatch.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match != nullptr) {
        FcLangSet* has = nullptr;
        FcChar8* path = nullptr;
        // FcFontMatch returns the closest font even if it lacks the language, so coverage is
        // checked here. A font for another territory of the same language is accepted.
        if (FcPatternGetLangSet(match, FC_LANG, 0, &has) == FcResultMatch &&
            FcLangSetHasLang(has, reinterpret_cast<const FcChar8*>(lang.c_str())) != FcLangDifferentLang &&
            FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
            // The path belongs to the match, so it is copied before the match is destroyed.
            file = reinterpret_cast<const char*>(path);
        }
        FcPatternDestroy(match);
    }
    FcLangSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return file;
}

// A font file the GUI's reader takes: TrueType, OpenType or a collection.
bool LooksLikeFont(const std::string& file) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    unsigned char tag[4] = {};
    const bool read = std::fread(tag, 1, 4, in) == 4;
    std::fclose(in);
    const std::string_view text{reinterpret_cast<const char*>(tag), 4};
    // Only the first four bytes are judged: 00 01 00 00, "OTTO", "ttcf" or "true". A file shorter
    // than that is refused.
    return read && ((tag[0] == 0 && tag[1] == 1 && tag[2] == 0 && tag[3] == 0) || text == "OTTO" ||
                    text == "ttcf" || text == "true");
}

void AddFonts() {
    ImGuiIO& io = ImGui::GetIO();
    const ImWchar* glyphs = PickerGlyphs();
    const std::span<const unsigned char> main = MainFont();
    ImFontConfig config;
    // The bytes are part of the program image; an atlas that owned them would try to free them.
    config.FontDataOwnedByAtlas = false;
    St().main_font = io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(main.data()),
                                                    static_cast<int>(main.size()), kFontPixels,
                                                    &config, glyphs);

    const std::string_view ui_code = Fsr41Ui::languages[Fsr41Ui::Language()];
    const std::string& trophy_code = TrophyTexts().language;
    if (!IsCjk(ui_code) && !IsCjk(trophy_code)) {
        return;
    }
    // The interface language wins if both are CJK: "ja" with trophies in "zh" searches for "ja",
    // while "en" with "ko" searches for "ko".
    const std::string_view code = IsCjk(ui_code) ? ui_code : std::string_view{trophy_code};
    std::vector<std::string> files;
    const char* folder = std::getenv("QM_FONTS_DIR");
    // A folder that is set replaces fontconfig entirely, even when it yields no font.
    if (folder != nullptr && *folder != '\0') {
        files = FolderFonts(folder);
    } else if (std::string found = FontconfigFont(code); !found.empty()) {
        files.push_back(std::move(found));
    }
    std::erase_if(files, [](const std::string& file) { return !LooksLikeFont(file); });
    if (files.empty()) {
        std::printf("Overlay: no font for \"%.*s\" texts found, the main font stays\n",
                    static_cast<int>(code.size()), code.data());
        std::fflush(stdout);
        return;
    }
    for (const std::string& file : files) {
        ImFontConfig merge;
        // Merging adds to the font added before it, so the main font must already be in the atlas.
        // Glyphs it has are kept, and each file fills only what is still absent.
        merge.MergeMode = true;
        io.Fonts->AddFontFromFileTTF(file.c_str(), kFontPixels, &merge, glyphs);
    }
}

} // namespace QmOverlay::Detail
