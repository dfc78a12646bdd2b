// The save editor's pure readers: item lists from the game's message archive
// and from the add-on JSON lists, item names, and the data-folder search.

#include "gpu/ui/qmport_save_editor.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

namespace {

// Builds the save editor's item list and its table of item names. The list comes from the item
// archive when that yields any items, else from JSON files in the first data folder that has them;
// the names come from the item and menu archives. Both archive paths unpack the files by number,
// parse their texts and drop placeholders, but only the list also leaves out hidden goods and
// weapon variants. The functions keep no state between calls, and missing or malformed JSON leads
// to fewer items, not to an exception.
constexpr std::int32_t kGoodsFile = 10;
constexpr std::int32_t kWeaponsFile = 11;
constexpr std::int32_t kArmourFile = 12;
constexpr std::int32_t kMenuFile = 31;
// The low 28 bits hold the id and the top four the category, so a larger id would spill into the
// category bits.
constexpr std::uint32_t kIdMask = 0x0FFFFFFF;
constexpr std::uint32_t kBaseWeaponStep = 10000;
constexpr std::uint32_t kNoWeapon = 1000000;
constexpr std::uint32_t kFirstHiddenGoods = 800;
constexpr std::uint32_t kLastHiddenGoods = 899;
constexpr const char* kDataFolder = "DATA/Quillmoor Save Editor/resources";
constexpr int kFoldersSearched = 4;

// Orders by category value, so weapons come first, then armour, then goods. Names compare byte by
// byte, which puts "Z" before "a", and equal names keep the order in which they were added.
void SortItems(std::vector<QmSaveEditor::Item>& items) {
    std::stable_sort(items.begin(), items.end(), [](const QmSaveEditor::Item& a, const QmSaveEditor::Item& b) {
        if (a.category != b.category) {
            return a.category < b.category;
        }
        return a.name < b.name;
    });
}

nlohmann::json ParseJson(std::string_view text) {
    try {
        // With exceptions turned off the parser returns a discarded value for bad text. The catch
        // covers what can still be thrown, such as a failed allocation, and gives the same result,
        // which callers skip because it is not an object.
        return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    } catch (...) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

// An object of items: fully numeric keys whose values are objects.
void AddItemsOf(const nlohmann::json& object, std::uint32_t category, std::vector<QmSaveEditor::Item>& out) {
    if (!object.is_object()) {
        return;
    }
    for (const auto& [key, value] : object.items()) {
        if (key.empty() || !value.is_object()) {
            continue;
        }
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
        // The whole key must be used up: "120" is an item, while "12a" stops early and is skipped.
        if (error != std::errc{} || end != key.data() + key.size() || key.front() == '-' || key.front() == '+') {
            continue;
        }
        const auto name = value.find("item_name");
        // An item without a usable name is still listed, under its number as text.
        out.push_back({category, static_cast<std::uint32_t>(number),
                       name != value.end() && name->is_string() ? name->get<std::string>() : key});
    }
}

// Goods and weapons are nested one level deeper than armour: the outer keys are group names, which
// are ignored, and each group holds the items.
void AddGroupsOf(const nlohmann::json& top, std::uint32_t category, std::vector<QmSaveEditor::Item>& out) {
    if (!top.is_object()) {
        return;
    }
    for (const auto& group : top) {
        AddItemsOf(group, category, out);
    }
}

// The error_code overload makes an unreadable path count as "no file" instead of throwing.
bool IsFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

bool QmSaveEditor::Placeholder(std::string_view text) {
    if (text.empty() || text == "*" || text.find("NOT NEEDED") != std::string_view::npos ||
        text.find("(not needed)") != std::string_view::npos) {
        return true;
    }
    // At least one digit is needed: "en123" is a placeholder, but a bare "en" or a word such as
    // "end" is a real text.
    if (text.size() < 3 || text.substr(0, 2) != "en") {
        return false;
    }
    return std::all_of(text.begin() + 2, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string QmSaveEditor::ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

QmGameArt::GameTextMap QmSaveEditor::GameText(std::span<const std::uint8_t> archive, std::int32_t file) {
    return QmGameArt::GameText(archive, file);
}

QmSaveEditor::ItemNames QmSaveEditor::ItemNamesFromGameText(std::span<const std::uint8_t> item_archive,
                                                            std::span<const std::uint8_t> menu_archive) {
    ItemNames names;
    const auto add = [&names](const QmGameArt::GameTextMap& texts, std::uint32_t bits) {
        for (const auto& [id, text] : texts) {
            // Ids above the mask are dropped, not cut down, since a cut id would name some other
            // item.
            if (id <= kIdMask && !Placeholder(text)) {
                // Goods id 1000 (0x3E8) is stored under 0x400003E8. If a code turns up twice, the
                // later text wins.
                names.insert_or_assign(bits | id, text);
            }
        }
    };
    const auto item_files = QmGameArt::Bnd4Files(item_archive);
    const auto menu_files = QmGameArt::Bnd4Files(menu_archive);
    // Points at the two file maps above, so both must outlive the loop. An archive without the
    // wanted file adds no names.
    const struct {
        const decltype(item_files)* files;
        std::int32_t file;
        std::uint32_t bits;
    } sources[] = {{&item_files, kGoodsFile, kGoods},
                   {&item_files, kWeaponsFile, kWeapons},
                   {&item_files, kArmourFile, kArmour},
                   {&menu_files, kMenuFile, kMenu}};
    for (const auto& source : sources) {
        const auto found = source.files->find(source.file);
        if (found != source.files->end()) {
            add(QmGameArt::ParseFmg(found->second), source.bits);
        }
    }
    return names;
}

std::vector<QmSaveEditor::Item> QmSaveEditor::ItemsFromGameText(std::span<const std::uint8_t> item_archive) {
    std::vector<Item> items;
    const auto files = QmGameArt::Bnd4Files(item_archive);
    const struct {
        std::int32_t file;
        std::uint32_t category;
    } sources[] = {{kGoodsFile, kGoods}, {kWeaponsFile, kWeapons}, {kArmourFile, kArmour}};
    for (const auto& source : sources) {
        const auto found = files.find(source.file);
        if (found == files.end()) {
            continue;
        }
        for (const auto& [id, text] : QmGameArt::ParseFmg(found->second)) {
            if (Placeholder(text)) {
                continue;
            }
            if (source.category == kGoods && id >= kFirstHiddenGoods && id <= kLastHiddenGoods) {
                continue;
            }
            // Weapon ids that are not multiples of 10000 are variants of a base weapon: 2010000 is
            // kept and 2010100 dropped. 1000000 would pass that test, so it is excluded by name.
            if (source.category == kWeapons && (id == kNoWeapon || id % kBaseWeaponStep != 0)) {
                continue;
            }
            items.push_back({source.category, id, text});
        }
    }
    SortItems(items);
    return items;
}

// The three texts are independent: if one is empty or broken, the items of the other two are still
// returned.
std::vector<QmSaveEditor::Item> QmSaveEditor::ParseItems(std::string_view items, std::string_view weapons,
                                                         std::string_view armours) {
    std::vector<Item> out;
    AddGroupsOf(ParseJson(items), kGoods, out);
    AddGroupsOf(ParseJson(weapons), kWeapons, out);
    AddItemsOf(ParseJson(armours), kArmour, out);
    SortItems(out);
    return out;
}

QmSaveEditor::ItemList QmSaveEditor::LoadItemList(std::span<const std::uint8_t> item_archive,
                                                  const std::string& archive_path) {
    ItemList list;
    if (!item_archive.empty()) {
        list.items = ItemsFromGameText(item_archive);
        // An archive that gives no items does not end the search; the data folders are tried next.
        if (!list.items.empty()) {
            list.source = archive_path;
            std::printf("Save editor: %zu items from the game's text (%s)\n", list.items.size(), archive_path.c_str());
            std::fflush(stdout);
            return list;
        }
    }
    // The folder comes from the environment or the directories above the
    // current one, never from a file's contents.
    std::vector<std::filesystem::path> candidates;
    // Added first, so a folder named by the user wins over those found by walking up.
    if (const char* named = std::getenv("QM_SAVE_EDITOR_DATA"); named != nullptr && named[0] != '\0') {
        candidates.emplace_back(named);
    }
    std::error_code error;
    std::filesystem::path directory = std::filesystem::current_path(error);
    if (!error) {
        for (int i = 0; i < kFoldersSearched; ++i) {
            candidates.push_back(directory / kDataFolder);
            const std::filesystem::path parent = directory.parent_path();
            // The parent of a root directory is the root itself, so this stops the same folder
            // from being added again.
            if (parent == directory) {
                break;
            }
            directory = parent;
        }
    }
    for (const std::filesystem::path& folder : candidates) {
        // Only items.json decides. The first folder that has it is used even if its lists turn out
        // empty, and a missing weapons.json or armors.json just reads as empty text.
        if (!IsFile(folder / "items.json")) {
            continue;
        }
        list.source = folder.string();
        list.items = ParseItems(ReadFile((folder / "items.json").string()), ReadFile((folder / "weapons.json").string()),
                                ReadFile((folder / "armors.json").string()));
        std::printf("Save editor: %zu items from %s\n", list.items.size(), list.source.c_str());
        std::fflush(stdout);
        return list;
    }
    // The source stays empty too, which tells this case from a folder whose lists gave no items.
    list.items.clear();
    std::printf("Save editor: no item list (QM_SAVE_EDITOR_DATA or %s)\n", kDataFolder);
    std::fflush(stdout);
    return list;
}
