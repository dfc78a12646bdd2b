#pragma once

// The read-only core of a save editor: the player's live stats read from the
// game's memory, the game's item catalogue (from the game's item message
// archive, else from the JSON lists of a separately installed data folder),
// item names by game item code, and the game's BND4 / FMG message files.
// The editing operations are present and do nothing.
//
// Game item codes: category bits | id, with the categories 0 weapons,
// 0x10000000 armour and 0x40000000 goods (0x80000000 for the menu archive's
// names). The byte readers here are pure; Read, Items, ItemsSource, ItemName
// and the tick live with the co-op entries (they need the game's memory and
// files).

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/ui/game_text.h"

extern "C" {
/// Once per co-op tick on the game thread: logs the stats once per level
/// change (as soon as they are readable), then runs the queued work.
void qmgpu_game_thread_tick(void);
}

class QmSaveEditor {
public:
    static constexpr std::uint32_t kWeapons = 0;
    static constexpr std::uint32_t kArmour = 0x10000000;
    static constexpr std::uint32_t kGoods = 0x40000000;
    static constexpr std::uint32_t kMenu = 0x80000000;

    /// Image offsets of the player-data chain and the loaded-world check.
    static constexpr std::uint64_t kPlayerHolder = 0x553B130;
    static constexpr std::uint64_t kWorldObject = 0x553E878;

    struct Stats {
        std::uint32_t level = 0;
        std::uint32_t echoes = 0;
        std::uint32_t insight = 0;
        std::int32_t attributes[6] = {};
        std::int32_t hp = 0;
        std::int32_t max_hp = 0;
        bool valid = false;
    };

    struct Item {
        std::uint32_t category = 0;
        std::uint32_t id = 0;
        std::string name;
        bool operator==(const Item&) const = default;
    };

    using ItemNames = std::map<std::uint32_t, std::string>;

    /// Where the item list came from, and the list.
    struct ItemList {
        std::vector<Item> items;
        std::string source;
    };

    static void SetImage(void* image_base);
    /// The live stats; valid false without an image base or when any link of
    /// the chain is not readable.
    static Stats Read();

    // Editing: present, and doing nothing.
    static void SetEchoes(int echoes);
    static void SetInsight(int insight);
    static void SetAttributes(const int (&attributes)[6]);
    static void GiveItem(std::uint32_t category, std::uint32_t id, std::uint32_t count);
    /// Runs the work queued for the game thread (always none).
    static void RunPending();

    /// Built on first use from the game's file or the data folder, kept.
    static const std::vector<Item>& Items();
    static const std::string& ItemsSource();
    /// The name of a game item code; empty when unknown.
    static std::string ItemName(std::uint32_t code);

    /// The texts of FMG file `file` of a BND4 archive; empty when none.
    static QmGameArt::GameTextMap GameText(std::span<const std::uint8_t> archive, std::int32_t file);
    /// Names of the item archive's files 10, 11, 12 and the menu archive's 31.
    static ItemNames ItemNamesFromGameText(std::span<const std::uint8_t> item_archive,
                                           std::span<const std::uint8_t> menu_archive);
    /// Items of the item archive's files 10, 11 and 12 (base weapons only, no
    /// goods 800 to 899), sorted.
    static std::vector<Item> ItemsFromGameText(std::span<const std::uint8_t> item_archive);
    /// Items of the three JSON lists, sorted; bad JSON adds nothing.
    static std::vector<Item> ParseItems(std::string_view items, std::string_view weapons,
                                        std::string_view armours);
    /// The list as first use builds it: from the unpacked item archive (its
    /// host path as source) when it gives items, else from the first data
    /// folder holding "items.json" (QM_SAVE_EDITOR_DATA, then
    /// "DATA/Quillmoor Save Editor/resources" under the current directory and
    /// up to three of its ancestors). Prints where it came from.
    static ItemList LoadItemList(std::span<const std::uint8_t> item_archive, const std::string& archive_path);
    /// Empty, "*", "NOT NEEDED" / "(not needed)" inside, or "en" and digits.
    static bool Placeholder(std::string_view text);
    /// The whole file; empty when it cannot be opened.
    static std::string ReadFile(const std::string& path);
};
