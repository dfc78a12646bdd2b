#pragma once

// The game's menu code as the System menu's extension and the PC settings
// pages see it, on the synthetic image: the message lookup (its ten-byte
// prologue, then a jump into a fake answering from a table of game texts),
// the add-item function (the function entry of the complete table, then its
// fake, which records the items of the System-menu list), and fakes of the
// text constructor, the callable copy, the page opener and creator, the choice
// and line builders, the element fetch and the string copy. Game objects live
// in guest memory; heap buffers of texts come from a fake allocator that
// counts what it hands out and takes back. One at a time per process.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "coop_game/synthetic_world.h"

namespace CoopGame {

class FakeGameMenu {
public:
    FakeGameMenu(MappedGame& game, SyntheticWorld& world);
    ~FakeGameMenu();
    FakeGameMenu(const FakeGameMenu&) = delete;
    FakeGameMenu& operator=(const FakeGameMenu&) = delete;

    static constexpr std::uint32_t kScreenSound = 110001;

    /// A game text of (table, id).
    void SetGameText(std::uint32_t table, std::uint32_t id, std::u16string text);
    /// The lookup through the image's entry (hooked or not), as the game calls it.
    const char16_t* Lookup(std::uint32_t table, std::uint32_t id);
    /// How often the game's own lookup answered.
    std::uint64_t game_lookups() const { return game_lookups_; }

    struct Item {
        std::u16string name;
        std::u16string help;
        std::uint64_t list = 0;    ///< the list it was added to
        std::uint64_t table = 0;   ///< the action callable's operation table
        std::uint64_t action = 0;  ///< the action callable's function
    };
    /// The System menu as the game builds it: three items of its own
    /// (110000, 110001 screen and sound, 110002) through the add-item entry.
    void BuildSystemMenu(std::uint64_t list = 0x5000);
    /// Adds one item through the add-item entry; returns what it answered.
    std::uint64_t AddItem(std::uint64_t list, std::uint32_t name, std::uint32_t help);
    /// Runs the action of an item with (result, context), as the game does on a pick.
    void Pick(const Item& item);
    std::vector<Item> items;

    struct Choice {
        std::int32_t value = 0;
        std::u16string label;
        bool operator==(const Choice&) const = default;
    };
    struct Line {
        std::u16string name;
        std::u16string help;
        bool is_switch = false;
        void* bound = nullptr; ///< the value the line edits (int32 or bool)
        std::int32_t fallback = 0;
        std::vector<Choice> choices;
    };
    /// The pages built so far: their layout and lines.
    struct Page {
        std::string layout;
        std::uint64_t object = 0;
        std::vector<Line> lines;
        std::vector<std::pair<std::string, bool>> shown; ///< element, visible
    };
    std::vector<Page> pages;
    /// Elements shown or hidden outside a page build (a hide request).
    std::vector<std::pair<std::string, bool>> shown;

    std::int64_t allocations = 0;
    std::int64_t frees = 0;
    std::int64_t destroys = 0;
    std::int64_t releases = 0;

    static FakeGameMenu* current;

    // The fakes, entered from the image's stubs.
    static const char16_t* GameLookup(std::uint64_t repository, std::uint64_t selector, std::uint32_t table,
                                      std::uint32_t id);
    static std::uint64_t GameAddItem(std::uint64_t list, std::uint64_t pair, std::uint64_t function,
                                     std::uint64_t extra);

    std::uint64_t repository() const { return repository_; }
    std::uint64_t AllocateText(std::size_t units);
    /// Zeroed guest memory (the guarded accessors refuse the host heap).
    std::uint64_t Allocate(std::uint64_t size);
    std::uint64_t allocator() const { return allocator_; }
    std::uint64_t view() const { return view_; }
    std::uint64_t element_table() const { return element_table_; }
    std::uint64_t release_object() const { return release_object_; }

private:
    MappedGame& game_;
    SyntheticWorld& world_;
    std::uint64_t repository_ = 0;
    std::uint64_t allocator_ = 0;
    std::uint64_t view_ = 0;
    std::uint64_t element_table_ = 0;
    std::uint64_t release_object_ = 0;
    std::uint64_t game_lookups_ = 0;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string> texts_;
};

/// A UTF-16 text at the address, up to its NUL (empty for null).
std::u16string TextAt(const char16_t* text);

} // namespace CoopGame
