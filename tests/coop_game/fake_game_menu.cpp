/*
 * Replaces the game's menu routines in a mapped game with recording fakes. The constructor lays
 * out the objects the routines expect and writes stubs at their offsets, so a call to a game
 * address lands in a function here. Those functions read the game's raw layouts and note items,
 * pages, lines and shown elements in the one live FakeGameMenu, reached through a static pointer.
 * CreatePage appends a page before running its build callback, and lines added meanwhile go to the
 * newest page. AddItem and Lookup also go through the game addresses, so code placed there is
 * exercised too.
 */
#include "coop_game/fake_game_menu.h"

#include <cstring>
#include <stdexcept>

#include "coop_game/game_fixture.h"
#include "qmcoop/coop_game_menu.h"

namespace CoopGame {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// The stubs lead to plain functions that receive no menu object, so they find the live one here.
FakeGameMenu* FakeGameMenu::current = nullptr;

namespace {

// Offsets in the mapped game where the constructor writes stubs, besides the ones QmGameMenu
// names.
constexpr u64 kFetchElement = 0x1ADB220;
constexpr u64 kOnOffPair = 0x1B2B3B0;
constexpr u64 kAddSwitchLine = 0x1B2A100;
constexpr u64 kAddChoicesLine = 0x1B29370;
constexpr u64 kAppendLabel = 0x1B1C0C0;
constexpr u64 kStringCopy = 0x26279A0;

// Copying bytes avoids alignment and aliasing trouble when raw addresses are read as typed values.
template <typename T>
T Get(u64 address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return value;
}
template <typename T>
void Put(u64 address, const T& value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
}

FakeGameMenu& Menu() {
    if (FakeGameMenu::current == nullptr) {
        throw std::logic_error("no fake game menu");
    }
    return *FakeGameMenu::current;
}

/// Fills a 16-bit string object at `string` (buffer +8, length +24, capacity
/// +32 relative to it) with the units, inline up to 7.
void FillString(u64 string, const char16_t* units, u64 length) {
    // Seven units take 14 of the 16 inline bytes, and the cleared rest ends the text.
    if (length <= 7) {
        std::memset(reinterpret_cast<void*>(string + 8), 0, 16);
        std::memcpy(reinterpret_cast<void*>(string + 8), units, length * 2);
        Put<u64>(string + 32, 7);
    } else {
        const u64 buffer = Menu().AllocateText(length);
        std::memcpy(reinterpret_cast<void*>(buffer), units, length * 2);
        Put<u64>(string + 8, buffer);
        // At least 8 on this path, which is how StringUnits knows that +8 holds a pointer and not
        // the text.
        Put<u64>(string + 32, length);
    }
    Put<u64>(string + 24, length);
    Put<u64>(string + 40, Menu().allocator());
}

const char16_t* StringUnits(u64 string) {
    const u64 capacity = Get<u64>(string + 32);
    return capacity >= 8 ? reinterpret_cast<const char16_t*>(Get<u64>(string + 8))
                         : reinterpret_cast<const char16_t*>(string + 8);
}

// A text object is the looked-up pointer at +0 followed by a string object at +8. An unknown id
// gives a null pointer and an empty string.
void TextConstructor(u64 out, u32 table, u32 id) {
    const char16_t* text = Menu().Lookup(table, id);
    Put<u64>(out, reinterpret_cast<u64>(text));
    const std::u16string units = TextAt(text);
    FillString(out + 8, units.c_str(), units.size());
}

void FreeText(u64 allocator, u64 buffer) {
    // Nothing is given back to the world; only buffers of this menu's own allocator are counted,
    // and null is not.
    if (allocator == Menu().allocator() && buffer != 0) {
        ++Menu().frees;
    }
}

u64 CopyCallable(u64 callable, u64 buffer) {
    // The 16 bytes are the callable's operation table at +0 and its action at +8.
    std::memcpy(reinterpret_cast<void*>(buffer), reinterpret_cast<const void*>(callable), 16);
    return buffer;
}

void DestroyCallable(u64, u64) {
    ++Menu().destroys;
}

using ActionFn = u64 (*)(u64 result, u64 context);
using BuildFn = void (*)(u64 page);

u64 OpenPage(u64 result, u64 context, u64 function) {
    // The function object keeps the pointer to its callable at +32. It is not checked here, so it
    // must be set.
    const u64 callable = Get<u64>(function + 32);
    const auto run = reinterpret_cast<ActionFn>(Get<u64>(callable + 8));
    run(result, context);
    return result;
}

u64 CreatePage(u64 result, u64 context, u64 layout, u64 build, u64, u64) {
    FakeGameMenu& menu = Menu();
    FakeGameMenu::Page page;
    page.layout = reinterpret_cast<const char*>(layout);
    page.object = menu.Allocate(0x1000);
    Put<u64>(page.object + 0xDF0, menu.view());
    // The page has to be in the list before the build callback runs, since the line routines write
    // to the last page.
    menu.pages.push_back(page);
    reinterpret_cast<BuildFn>(build)(page.object);
    return result;
}

/// Appends a deep copy of a 72-byte choice entry.
void AppendChoice(u64 list, u64 entry, u64 count_at) {
    const u64 count = Get<u64>(list + count_at);
    // Entries lie 72 bytes apart with the count behind them: a long list has 32 (2304 bytes, count
    // at 2312), an on/off pair two (144 bytes, count at 152). Callers must not add more than fit.
    const u64 to = list + count * 72;
    Put<std::int32_t>(to, Get<std::int32_t>(entry));
    Put<u64>(to + 8, Get<u64>(entry + 8));
    // The label's characters are copied into a new string, so the caller may drop its entry
    // afterwards; the raw text pointer at +8 stays shared.
    FillString(to + 16, StringUnits(entry + 16), Get<u64>(entry + 40));
    Put<u64>(list + count_at, count + 1);
}

void AppendChoiceToList(u64 list, u64 entry) {
    AppendChoice(list, entry, 2312);
}

std::vector<FakeGameMenu::Choice> Choices(u64 list, u64 count_at) {
    std::vector<FakeGameMenu::Choice> choices;
    const u64 count = Get<u64>(list + count_at);
    // Stops at 32 entries, so a corrupt count cannot send the loop far through memory.
    for (u64 i = 0; i < count && i < 32; ++i) {
        const u64 entry = list + i * 72;
        choices.push_back({Get<std::int32_t>(entry), std::u16string(StringUnits(entry + 16), Get<u64>(entry + 40))});
        // entry + 8 is the label's text object: its length lies at +32 of it.
    }
    return choices;
}

FakeGameMenu::Line LineOf(u64 pair) {
    FakeGameMenu::Line line;
    // A pair is two 64-byte text objects, name then help. The help's string is at 64 + 8 = 72 and
    // its length at 72 + 24 = 96.
    line.name = std::u16string(StringUnits(pair + 8), Get<u64>(pair + 32));
    line.help = std::u16string(StringUnits(pair + 72), Get<u64>(pair + 96));
    return line;
}

FakeGameMenu::Page& CurrentPage() {
    if (Menu().pages.empty()) {
        throw std::logic_error("no page being built");
    }
    return Menu().pages.back();
}

void AddChoicesLine(u64 page, u64 pair, std::int32_t* value, u64 list, const std::int32_t* fallback) {
    FakeGameMenu::Line line = LineOf(pair);
    // Keeps the address, so a test can change the setting as the menu would; the variable has to
    // outlive the recorded line. The fallback is copied at once.
    line.bound = value;
    line.fallback = *fallback;
    line.choices = Choices(list, 2312);
    CurrentPage().lines.push_back(line);
}

void OnOffPair(u64 pair) {
    std::memset(reinterpret_cast<void*>(pair), 0, 160);
    for (int i = 0; i < 2; ++i) {
        const u64 entry = pair + static_cast<u64>(i) * 72;
        Put<std::int32_t>(entry, i);
        // Ids 100 and 101 are "Off" and "On", so the entry's value 0 or 1 matches its label.
        TextConstructor(entry + 8, 200, 100 + static_cast<u32>(i));
    }
    Put<u64>(pair + 152, 2);
}

void AddSwitchLine(u64 page, u64 pair, bool* value, u64 choices, const bool* fallback) {
    FakeGameMenu::Line line = LineOf(pair);
    line.is_switch = true;
    line.bound = value;
    line.fallback = *fallback ? 1 : 0;
    line.choices = Choices(choices, 152);
    CurrentPage().lines.push_back(line);
}

// ShowElement gets a handle without a name, so it relies on the name from the latest fetch; fetch
// and show must come in pairs.
std::string last_element;

void ShowElement(u64 handle, bool visible) {
    FakeGameMenu& menu = Menu();
    // An element counts as the page's own only while the newest page has no lines and the name
    // starts with "PcTitle_". Anything else is noted on the menu.
    if (!menu.pages.empty() && menu.pages.back().lines.empty() && last_element.rfind("PcTitle_", 0) == 0) {
        menu.pages.back().shown.emplace_back(last_element, visible);
    } else {
        menu.shown.emplace_back(last_element, visible);
    }
}

void ReleaseElement(u64, u64, u64) {
    ++Menu().releases;
}

void StringCopy(u64 destination, u64 source, u64 position, u64 count) {
    // Position and count are not checked against the source's length, so the caller must keep them
    // inside it.
    FillString(destination, StringUnits(source) + position, count);
}

/// Fills a handle of a known view: the element's table at +0, and a
/// releasable part (bit 0x40 of +0x48, its object at +0x40, a word at +0x50).
void FetchElementFor(u64 handle, u64 view, const char* name) {
    FakeGameMenu& menu = Menu();
    last_element = name;
    // For a foreign view the handle is left untouched, though the name has already been
    // remembered.
    if (view != menu.view()) {
        return;
    }
    Put<u64>(handle, menu.element_table());
    Put<u8>(handle + 0x48, 0x40);
    Put<u64>(handle + 0x40, menu.release_object());
    Put<u64>(handle + 0x50, 7);
}

} // namespace

FakeGameMenu::FakeGameMenu(MappedGame& game, SyntheticWorld& world) : game_(game), world_(world) {
    // Throws before registering, so the menu that is already live stays the current one.
    if (current != nullptr) {
        throw std::logic_error("one fake game menu at a time");
    }
    current = this;
    // The repository: its pointer at +8 leads to a table of eight selectors,
    // which the lookup's prologue reads.
    repository_ = world_.Allocate(0x40);
    const u64 selectors = world_.Allocate(0x40);
    world_.Put<u64>(repository_ + 8, selectors);
    allocator_ = world_.Allocate(0x20);
    const u64 allocator_table = world_.Allocate(0x80);
    world_.Put<u64>(allocator_, allocator_table);
    // Freeing goes through the allocator's table, where the entry at +0x70 is the counting
    // FreeText.
    world_.Put<u64>(allocator_table + 0x70, reinterpret_cast<u64>(&FreeText));
    view_ = world_.Allocate(0x40);
    element_table_ = world_.Allocate(0x20);
    world_.Put<u64>(element_table_ + 8, reinterpret_cast<u64>(&ShowElement));
    release_object_ = world_.Allocate(0x20);
    const u64 release_table = world_.Allocate(0x20);
    world_.Put<u64>(release_object_, release_table);
    // The release object is reached from a fetched handle, and its table's entry at +0x18 counts
    // the release.
    world_.Put<u64>(release_table + 0x18, reinterpret_cast<u64>(&ReleaseElement));

    const std::span<const u8> lookup_prologue(QmGameMenu::kLookupPrologue);
    // This stub and the next begin with given entry bytes that run before the jump; the lookup's
    // read the repository, hence the selector table above.
    WriteRoutineStub(game_, QmGameMenu::kMessageLookup, reinterpret_cast<const void*>(&GameLookup), lookup_prologue,
                     {});
    WriteRoutineStub(game_, QmGameMenu::kAddItem, reinterpret_cast<const void*>(&GameAddItem), kFunctionEntry,
                     kFunctionEntryUndo);
    WriteRoutineStub(game_, QmGameMenu::kTextConstructor, reinterpret_cast<const void*>(&TextConstructor));
    WriteRoutineStub(game_, QmGameMenu::kCopyItemAction, reinterpret_cast<const void*>(&CopyCallable));
    WriteRoutineStub(game_, QmGameMenu::kOpenPage, reinterpret_cast<const void*>(&OpenPage));
    WriteRoutineStub(game_, QmGameMenu::kCreatePage, reinterpret_cast<const void*>(&CreatePage));
    WriteRoutineStub(game_, QmGameMenu::kAppendChoice, reinterpret_cast<const void*>(&AppendChoiceToList));
    WriteRoutineStub(game_, QmGameMenu::kAddChoiceLine, reinterpret_cast<const void*>(&AddChoicesLine));
    // Two offsets share one function here, as do the two choice-line routines, so either way in
    // leaves the same record.
    WriteRoutineStub(game_, kAppendLabel, reinterpret_cast<const void*>(&AppendChoiceToList));
    WriteRoutineStub(game_, kAddChoicesLine, reinterpret_cast<const void*>(&AddChoicesLine));
    WriteRoutineStub(game_, kOnOffPair, reinterpret_cast<const void*>(&OnOffPair));
    WriteRoutineStub(game_, kAddSwitchLine, reinterpret_cast<const void*>(&AddSwitchLine));
    WriteRoutineStub(game_, kFetchElement, reinterpret_cast<const void*>(&FetchElementFor));
    WriteRoutineStub(game_, kStringCopy, reinterpret_cast<const void*>(&StringCopy));
    // The two callable kinds' operation tables: destroy at +0x20.
    SetGlobal(game_, QmGameMenu::kItemActionTable + 0x20, reinterpret_cast<u64>(&DestroyCallable));
    SetGlobal(game_, QmGameMenu::kPageFactoryTable + 0x20, reinterpret_cast<u64>(&DestroyCallable));
    // Eleven bytes are the ten letters and the closing zero.
    std::memcpy(game_.at(QmGameMenu::kMenuLayoutName), "MenuCommon", 11);

    // Table 200 holds names and 201 help texts under the same id, which lets BuildSystemMenu pass
    // one id for both.
    SetGameText(200, 110000, u"Items");
    SetGameText(201, 110000, u"Your belongings");
    SetGameText(200, kScreenSound, u"Screen and sound");
    SetGameText(201, kScreenSound, u"Display and audio settings");
    SetGameText(200, 110002, u"Quit");
    SetGameText(201, 110002, u"Back to the title");
    SetGameText(200, 113020, u"System");
    SetGameText(201, 113020, u"System help");
    SetGameText(200, 100, u"Off");
    SetGameText(200, 101, u"On");
}

FakeGameMenu::~FakeGameMenu() {
    // The stubs stay in the mapped game; a routine that needs the menu now throws until another
    // one is made.
    current = nullptr;
}

u64 FakeGameMenu::Allocate(u64 size) {
    return world_.Allocate(size);
}

void FakeGameMenu::SetGameText(u32 table, u32 id, std::u16string text) {
    texts_[{table, id}] = std::move(text);
}

const char16_t* FakeGameMenu::Lookup(u32 table, u32 id) {
    using LookupFn = const char16_t* (*)(u64, u64, u32, u32);
    // Calls the game's address rather than GameLookup, so a replacement installed there answers
    // first.
    return reinterpret_cast<LookupFn>(game_.at(QmGameMenu::kMessageLookup))(repository_, 0, table, id);
}

const char16_t* FakeGameMenu::GameLookup(u64, u64, u32 table, u32 id) {
    FakeGameMenu& menu = Menu();
    // Counts only the lookups that get as far as the game's own routine.
    ++menu.game_lookups_;
    const auto it = menu.texts_.find({table, id});
    // The pointer leads into the stored string, so setting the same text again can invalidate it.
    return it == menu.texts_.end() ? nullptr : it->second.c_str();
}

u64 FakeGameMenu::GameAddItem(u64 list, u64 pair, u64 function, u64) {
    FakeGameMenu& menu = Menu();
    Item item;
    item.name = std::u16string(StringUnits(pair + 8), Get<u64>(pair + 32));
    item.help = std::u16string(StringUnits(pair + 72), Get<u64>(pair + 96));
    item.list = list;
    const u64 callable = Get<u64>(function + 32);
    // An item without a callable is still recorded, but has no action taken from the call.
    if (callable != 0) {
        item.table = Get<u64>(callable);
        item.action = Get<u64>(callable + 8);
    }
    menu.items.push_back(item);
    // The result differs from the argument on purpose: BuildSystemMenu passes each result on, so
    // its three items show list, list + 1 and list + 2.
    return list + 1;
}

u64 FakeGameMenu::AllocateText(std::size_t units) {
    ++allocations;
    // One extra unit leaves room for the closing zero, at two bytes a unit.
    return world_.Allocate((units + 1) * 2);
}

u64 FakeGameMenu::AddItem(u64 list, u32 name, u32 help) {
    const u64 pair = world_.Allocate(128);
    TextConstructor(pair, 200, name);
    TextConstructor(pair + 64, 201, help);
    const u64 function = world_.Allocate(48);
    const u64 extra = world_.Allocate(16);
    using AddFn = u64 (*)(u64, u64, u64, u64);
    return reinterpret_cast<AddFn>(game_.at(QmGameMenu::kAddItem))(list, pair, function, extra);
}

void FakeGameMenu::BuildSystemMenu(u64 list) {
    for (u32 id : {110000u, kScreenSound, 110002u}) {
        list = AddItem(list, id, id);
    }
}

void FakeGameMenu::Pick(const Item& item) {
    u8 result[64] = {};
    // The action gets a 64-byte result buffer and an arbitrary context. The item must have been
    // recorded with an action, since a null one would be called.
    reinterpret_cast<ActionFn>(item.action)(reinterpret_cast<u64>(result), 0x1234);
}

std::u16string TextAt(const char16_t* text) {
    return text == nullptr ? std::u16string() : std::u16string(text);
}

} // namespace CoopGame
