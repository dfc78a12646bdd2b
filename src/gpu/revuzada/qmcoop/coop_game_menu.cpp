// The System menu's "Map" and "Co-op Team" items and the system's message
// texts, through two hooks on the game's menu code (see coop_game_menu.h).

#include "qmcoop/coop_game_menu.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/game_art.h"
#include "gpu/ui/qmport_save_editor.h"
#include "platform/environment.h"
#include "platform/page_access.h"
#include "qmcoop/guest_hooks.h"
#include "qmcoop/qmport_trade_menu.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/memory/memory_map.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using u64 = std::uint64_t;
using u32 = std::uint32_t;

using LookupFn = const char16_t* (*)(u64 repository, u64 selector, u32 table, u32 id);
using AddFn = u64 (*)(u64 list, u64 pair, u64 function, u64 extra);
using TextCtorFn = void (*)(u64 out, u32 table, u32 id);
using CopyCallableFn = u64 (*)(u64 callable, u64 buffer);
using OpenPageFn = u64 (*)(u64 result, u64 context, u64 function);
using CreatePageFn = u64 (*)(u64 result, u64 context, u64 layout, const void* build, u64, u64);
using AppendChoiceFn = void (*)(u64 list, u64 entry);
using AddLineFn = void (*)(u64 page, u64 pair, std::int32_t* value, u64 choices, const std::int32_t* fallback);
using FreeFn = void (*)(u64 allocator, u64 buffer);
using DestroyFn = void (*)(u64 callable, u64 flag);
using RowsFn = void (*)(u64 page);

// While title_override is set, LookupHook answers this id with the port's own page name instead of
// the game's text.
constexpr u32 kTitleMessage = 113020;
// The text behind this id marks the menu item after which AddHook places the port's items.
constexpr u32 kScreenSoundMessage = 110001;
// Room for 32 entries of 72 bytes (2304) plus the list's own fields, among them the entry count at
// offset 2312, which OneLinePage reads back.
constexpr std::size_t kChoiceListBytes = 2336;

using Text = std::array<std::u16string, QmCoopSettings::kLanguageCount>;

// Shared by the two hooks, the page callbacks and the start-up code. The hooks are plain functions
// entered from game code with no context argument, so whatever they need has to be reachable from
// here.
struct State {
    std::atomic<std::uint8_t*> image_base{nullptr};
    std::mutex texts_mutex;
    std::deque<Text> texts; ///< stable addresses; only start-up appends
    std::atomic<u32> text_count{0};
    std::array<std::u16string, 8> dynamic_texts;
    LookupFn lookup_original = nullptr;
    AddFn add_original = nullptr;
    // Ids returned by AddText, not indexes. PatchImage fills them before either hook goes in, so
    // AddHook never sees a zero id.
    u32 team_page_name = 0, team_page_help = 0, team_row_name = 0, team_row_help = 0, team_row_value = 0;
    u32 map_page_name = 0, map_page_help = 0, map_row_name = 0, map_row_help = 0;
    // Non-null only from OpenPortPage until the page's content callback clears it.
    std::atomic<const char16_t*> title_override{nullptr};
    // The game's own pointer, kept for comparison by address in AddHook. It is null until the game
    // first looks that message up, and no port item is added before then.
    std::atomic<const char16_t*> screen_sound_text{nullptr};
    // The game's choice line receives the address of this value and of team_value, so both live in
    // the static state and not on a callback's stack.
    std::int32_t map_value = 0;
    std::int32_t team_value = 0;
    std::atomic<u64> lookups{0};
    // -1 means that no trace interval has started yet.
    std::atomic<std::int64_t> last_report_s{-1};
    std::mutex shown_mutex;
    std::map<std::pair<u32, u32>, std::int64_t> shown;
};

State& S() {
    static State state;
    return state;
}

constexpr std::int32_t kTeamDefault = 0;

bool Tracing() {
    static const bool on = Platform::Environment::Bit("QM_GAME_MENU_TRACE", false);
    return on;
}

// Reads items such as "110000-110099,113020-113020" into inclusive ranges. A single id needs both
// ends, since "113020" alone gives one number and counts as unread. An unset variable (null)
// yields no ranges and no complaint.
std::vector<std::pair<u32, u32>> ParseTraceIds(const char* text) {
    std::vector<std::pair<u32, u32>> ranges;
    if (text == nullptr) {
        return ranges;
    }
    std::string all(text);
    bool unread = false;
    std::size_t at = 0;
    // The <= lets an empty item after a trailing comma, or an empty string, be seen and reported
    // as unread. The last item sets comma to the size, so at becomes size + 1 and the loop ends.
    while (at <= all.size()) {
        std::size_t comma = all.find(',', at);
        if (comma == std::string::npos) {
            comma = all.size();
        }
        const std::string item = all.substr(at, comma - at);
        unsigned first = 0;
        unsigned last = 0;
        if (std::sscanf(item.c_str(), "%u-%u", &first, &last) == 2) {
            ranges.emplace_back(first, last);
        } else {
            unread = true;
        }
        at = comma + 1;
    }
    if (unread) {
        Platform::Environment::SayUnusable("QM_GAME_MENU_TRACE_IDS", text,
                                           "a list of first-last id ranges (110000-110099,...)",
                                           "the ranges that read (" + std::to_string(ranges.size()) +
                                               ")");
    }
    return ranges;
}

const std::vector<std::pair<u32, u32>>& TraceIds() {
    static const std::vector<std::pair<u32, u32>> ranges = ParseTraceIds(std::getenv("QM_GAME_MENU_TRACE_IDS"));
    return ranges;
}

// Turns an offset inside the game image into a callable pointer. It only works once PatchImage has
// stored image_base; before that the sum is a bare offset.
template <typename F>
F GameFunction(u64 offset) {
    return reinterpret_cast<F>(S().image_base.load() + offset);
}

// The returned pointer outlives the lock: appending to a deque leaves its existing elements in
// place, and a stored text is not changed afterwards. The index must be below text_count.
const char16_t* StaticText(u32 index, QmCoopSettings::MenuLanguage language) {
    std::scoped_lock lock(S().texts_mutex);
    return S().texts[index][static_cast<std::size_t>(language)].c_str();
}

// Prints a text's id when it falls in a listed range, then stays quiet about the same table and id
// for about five seconds. Menu texts can be looked up over and over, and each line is flushed, so
// unthrottled output would flood the log.
void ReportTrace(u32 table, u32 id) {
    const auto& ranges = TraceIds();
    bool listed = false;
    for (const auto& [first, last] : ranges) {
        listed = listed || (id >= first && id <= last);
    }
    if (!listed) {
        return;
    }
    const std::int64_t now = Coop::SteadyNanoseconds();
    std::scoped_lock lock(S().shown_mutex);
    const auto it = S().shown.find({table, id});
    if (it == S().shown.end() || now - it->second >= 5'000'000'001) {
        S().shown[{table, id}] = now;
        std::printf("Game menu: shows %#x/%u\n", table, id);
        std::fflush(stdout);
    }
}

// The hooks: entered from the hook page with the game's own arguments.
__attribute__((noinline)) const char16_t* LookupHook(u64 repository, u64 selector, u32 table, u32 id) {
    State& s = S();
    // Clearing the low three bits maps the eight ids from kDynamicTextBase onto the base itself,
    // which holds only while the base is a multiple of 8. The subtraction then yields a slot from
    // 0 to 7.
    if ((id & ~7u) == QmGameMenu::kDynamicTextBase) {
        return s.dynamic_texts[id - QmGameMenu::kDynamicTextBase].c_str();
    }
    // Ids at or past text_count go on to the game, so an index that has not been filled is never
    // used.
    if (id >= QmGameMenu::kStaticTextBase && id < QmGameMenu::kStaticTextBase + s.text_count.load()) {
        const u32 index = id - QmGameMenu::kStaticTextBase;
        if (Tracing()) {
            const u64 count = s.lookups.fetch_add(1) + 1;
            const std::int64_t now_s = Coop::SteadyNanoseconds() / 1'000'000'000;
            // The first lookup only starts the interval. With a start at 10 s, a lookup at 11 s
            // just counts and one at 12 s prints. The compare-exchange lets a single thread win
            // the report when several arrive together.
            std::int64_t last = s.last_report_s.load();
            if (last < 0) {
                s.last_report_s.compare_exchange_strong(last, now_s);
            } else if (now_s - last >= 2 && s.last_report_s.compare_exchange_strong(last, now_s)) {
                std::printf("Game menu: %llu lookups of the port's texts in 2 s (last id %u)\n",
                            static_cast<unsigned long long>(count), index);
                s.lookups.store(0);
            }
        }
        // Read once, on the first lookup of a port text, and kept for the life of the process.
        static const QmCoopSettings::MenuLanguage game = QmCoopSettings::GameLanguage();
        return StaticText(index, game);
    }
    const char16_t* title = s.title_override.load();
    if (id < QmGameMenu::kStaticTextBase && table == QmGameMenu::kNameTable && id == kTitleMessage &&
        title != nullptr) {
        return title;
    }
    // Goes through the stub, which runs the displaced first instructions and jumps back behind
    // them. Calling the game function's own address here would enter this hook again without end.
    const char16_t* answer = s.lookup_original(repository, selector, table, id);
    if (!TraceIds().empty()) {
        ReportTrace(table, id);
    }
    // The hook is reached by jumps, not calls, so the return address is still that of the game
    // code that asked for the text. Subtracting the image base gives an offset that stays the same
    // wherever the image is loaded.
    if (Tracing() && id >= 110000 && id <= 119999) {
        const u64 from = reinterpret_cast<u64>(__builtin_return_address(0)) -
                         reinterpret_cast<u64>(s.image_base.load());
        std::printf("Game menu: text %#x/%u%s from %#llx\n", table, id, title != nullptr ? " (our page)" : "",
                    static_cast<unsigned long long>(from));
    }
    // Remembered so that AddHook can recognise the item by its text pointer, which works in
    // whatever language the game shows.
    if (id == kScreenSoundMessage && table == QmGameMenu::kNameTable && answer != nullptr) {
        s.screen_sound_text.store(answer);
    }
    return answer;
}

// Builds the temporary objects the game's add function takes: the name and help pair, the callable
// that opens the page, and a zeroed extra argument. It calls add_original, not the hooked address,
// so adding an item does not re-enter AddHook. The copy and the pair are destroyed once the call
// returns.
void AddItem(u64 list, u32 name, u32 help, const void* factory) {
    alignas(16) std::uint8_t pair[128] = {};
    alignas(16) std::uint8_t holder[40] = {};
    alignas(16) std::uint8_t copy[40] = {};
    QmGameMenu::BuildPair(reinterpret_cast<u64>(pair), name, help);
    QmGameMenu::BuildItemAction(reinterpret_cast<u64>(copy), reinterpret_cast<u64>(holder), factory);
    alignas(16) std::uint8_t extra[16] = {};
    S().add_original(list, reinterpret_cast<u64>(pair), reinterpret_cast<u64>(copy), reinterpret_cast<u64>(extra));
    QmGameMenu::DestroyGameFunction(reinterpret_cast<u64>(copy));
    QmGameMenu::DestroyPair(reinterpret_cast<u64>(pair));
}

u64 MapPageFactory(u64 result, u64 context);
u64 TeamPageFactory(u64 result, u64 context);

// Asked anew each time the marked item is added, so the team item follows the current lobby. A
// failed view counts as team mode off.
bool TeamModeOn() {
    auto view = std::make_unique<qmcoop_lobby>();
    std::memset(view.get(), 0, sizeof(qmcoop_lobby));
    return qmcoop_lobby_view(view.get()) != 0 && view->team_mode != 0;
}

// Lets the game add its own item first, then appends the port's items if that item was the marked
// one. This puts Map, and Co-op Team when team mode is on, directly after it. The game gets back
// the result for its own item, not for the added ones.
__attribute__((noinline)) u64 AddHook(u64 list, u64 pair, u64 function, u64 extra) {
    State& s = S();
    const u64 kept = s.add_original(list, pair, function, extra);
    const char16_t* screen_sound = s.screen_sound_text.load();
    if (screen_sound != nullptr) {
        // The first eight bytes of the pair are compared as the name's text pointer. An unreadable
        // address gives no value and the item is treated as an ordinary one.
        const auto name = Coop::ReadGame<u64>(pair);
        if (name && *name == reinterpret_cast<u64>(screen_sound)) {
            AddItem(list, s.map_page_name, s.map_page_help, reinterpret_cast<const void*>(&MapPageFactory));
            if (TeamModeOn()) {
                AddItem(list, s.team_page_name, s.team_page_help, reinterpret_cast<const void*>(&TeamPageFactory));
            }
        }
    }
    return kept;
}

// Sets the title override, wraps the content callback in a game callable and has the game open a
// page with it. The name must be an id from AddText, because the static base is subtracted to get
// the index. The game calls content to create the page, and that callback ends the override.
u64 OpenPortPage(u64 result, u64 context, u32 name, const void* content) {
    S().title_override.store(StaticText(name - QmGameMenu::kStaticTextBase, QmCoopSettings::GameLanguage()));
    alignas(16) std::uint8_t function[40] = {};
    QmGameMenu::BuildPageFactory(reinterpret_cast<u64>(function), content);
    GameFunction<OpenPageFn>(QmGameMenu::kOpenPage)(result, context, reinterpret_cast<u64>(function));
    QmGameMenu::DestroyGameFunction(reinterpret_cast<u64>(function));
    return result;
}

void MapRows(u64 page);
void TeamRows(u64 page);

// The override ends here, before the page is created, so that later lookups of the title message
// get the game's text again. MapRows is handed over as the function that fills the page.
u64 MapContent(u64 result, u64 context) {
    S().title_override.store(nullptr);
    return GameFunction<CreatePageFn>(QmGameMenu::kCreatePage)(
        result, context, reinterpret_cast<u64>(S().image_base.load()) + QmGameMenu::kMenuLayoutName,
        reinterpret_cast<const void*>(&MapRows), 0, 0);
}

u64 TeamContent(u64 result, u64 context) {
    S().title_override.store(nullptr);
    return GameFunction<CreatePageFn>(QmGameMenu::kCreatePage)(
        result, context, reinterpret_cast<u64>(S().image_base.load()) + QmGameMenu::kMenuLayoutName,
        reinterpret_cast<const void*>(&TeamRows), 0, 0);
}

u64 MapPageFactory(u64 result, u64 context) {
    return OpenPortPage(result, context, S().map_page_name, reinterpret_cast<const void*>(&MapContent));
}

u64 TeamPageFactory(u64 result, u64 context) {
    return OpenPortPage(result, context, S().team_page_name, reinterpret_cast<const void*>(&TeamContent));
}

// Adds one choice line with a single choice to the page. The pair, the entry and the choice list
// belong to this function and are destroyed after the game's call, while value must outlive it.
void OneLinePage(u64 page, u32 name, u32 help, std::int32_t* value) {
    alignas(16) std::uint8_t pair[128] = {};
    QmGameMenu::BuildPair(reinterpret_cast<u64>(pair), name, help);
    struct alignas(16) ChoiceList {
        std::uint8_t bytes[kChoiceListBytes];
    };
    auto list = std::make_unique<ChoiceList>();
    std::memset(list->bytes, 0, sizeof(list->bytes));
    // A list entry is 72 bytes: 8 bytes left at zero here, then a 64-byte game text at offset 8.
    alignas(16) std::uint8_t entry[72] = {};
    QmGameMenu::BuildText(reinterpret_cast<u64>(entry + 8), QmGameMenu::kNameTable, S().team_row_value);
    GameFunction<AppendChoiceFn>(QmGameMenu::kAppendChoice)(reinterpret_cast<u64>(list->bytes),
                                                            reinterpret_cast<u64>(entry));
    *value = 0;
    GameFunction<AddLineFn>(QmGameMenu::kAddChoiceLine)(page, reinterpret_cast<u64>(pair), value,
                                                        reinterpret_cast<u64>(list->bytes), &kTeamDefault);
    // The list holds its own text for each entry, so these are destroyed apart from the local one.
    // With one choice the loop frees the text at offset 8. The cap of 32 keeps the last access at
    // 31 * 72 + 8 = 2240, inside the block, even if the count reads too large.
    u64 count = 0;
    std::memcpy(&count, list->bytes + 2312, sizeof(count));
    for (u64 i = 0; i < std::min<u64>(count, 32); ++i) {
        QmGameMenu::DestroyGameText(reinterpret_cast<u64>(list->bytes + i * 72 + 8));
    }
    QmGameMenu::DestroyGameText(reinterpret_cast<u64>(entry + 8));
    QmGameMenu::DestroyPair(reinterpret_cast<u64>(pair));
}

// Called by the game while it builds the page. The row is added first, then the co-op side is told
// that its map menu is open.
void MapRows(u64 page) {
    OneLinePage(page, S().map_row_name, S().map_row_help, &S().map_value);
    qmcoop_map_menu(1);
}

void TeamRows(u64 page) {
    OneLinePage(page, S().team_row_name, S().team_row_help, &S().team_value);
    qmcoop_team_menu(1);
}

// Stores the text in every menu language and returns the id under which LookupHook finds it. The
// third text added has index 2 and the id kStaticTextBase + 2.
u32 AddText(const char* english, const char* russian) {
    Text text;
    for (int language = 0; language < QmCoopSettings::kLanguageCount; ++language) {
        const char* translated =
            QmCoopSettings::Translate(static_cast<QmCoopSettings::MenuLanguage>(language), english, russian);
        text[static_cast<std::size_t>(language)] = QmGameMenu::Utf16(QmGameArt::GameMenuIcons(translated).c_str());
    }
    std::scoped_lock lock(S().texts_mutex);
    S().texts.push_back(std::move(text));
    const u32 index = static_cast<u32>(S().texts.size() - 1);
    // Raised only after the text is in place, because LookupHook checks the count without taking
    // the lock.
    S().text_count.store(index + 1);
    return QmGameMenu::kStaticTextBase + index;
}

/// A fixed, never-replacing 4096-byte read-write page within jump range of
/// the image, through the runtime's memory services.
std::uint8_t* ReserveHookPage(u64 image, u64 size) {
    // Places above the image count from its end rounded up to the page: a
    // fixed mapping starts on a page.
    const u64 page = QmGameMenu::kHookPageSize;
    // For an image ending at 0x12345 and a 0x1000 page this gives 0x13000.
    const u64 end = (image + size + page - 1) & ~(page - 1);
    // Tries ever greater distances, below the image first and then above, and takes the first
    // place that can be mapped. The test against step keeps the subtraction from reaching zero or
    // wrapping. Null means that none of the 64 steps worked either way.
    for (u64 k = 1; k <= 64; ++k) {
        const u64 step = k * QmGameMenu::kHookPageStep;
        if (image > step) {
            if (void* below = runtime_fixed_map(image - step, page, 3)) {
                return static_cast<std::uint8_t*>(below);
            }
        }
        if (void* above = runtime_fixed_map(end + step, page, 3)) {
            return static_cast<std::uint8_t*>(above);
        }
    }
    return nullptr;
}

// A relative jump counts from the end of its own instruction. The unsigned difference wraps for a
// backward jump and the cast makes it negative: from 0x2005 to 0x1000 gives -0x1005.
bool FitsRel32(u64 from_end, u64 to) {
    const std::int64_t distance = static_cast<std::int64_t>(to - from_end);
    return distance >= INT32_MIN && distance <= INT32_MAX;
}

// Writes a five-byte relative jump. From 0x1000 to 0x1100 the stored distance is 0x1100 - 0x1005 =
// 0xFB. The cast would cut a longer distance, so callers check it with FitsRel32 first.
void PutJump(std::uint8_t* at, u64 target) {
    const u64 end = reinterpret_cast<u64>(at) + 5;
    const std::int32_t distance = static_cast<std::int32_t>(static_cast<std::int64_t>(target - end));
    at[0] = 0xE9;
    std::memcpy(at + 1, &distance, 4);
}

// Writes twelve bytes: load the address into rax, then jump to rax. The handler may lie anywhere
// in the address space, beyond a relative jump's reach. Only rax is overwritten, so the game's
// arguments arrive in the handler untouched.
void PutAbsoluteJump(std::uint8_t* at, const void* target) {
    const u64 address = reinterpret_cast<u64>(target);
    at[0] = 0x48;
    at[1] = 0xB8;
    std::memcpy(at + 2, &address, 8);
    at[10] = 0xFF;
    at[11] = 0xE0;
}

enum class HookResult { Installed, Failed };

/// One entry hook: the site's bytes checked (and that the hook layer can move
/// them), the page's stub and entry written, the distances checked, then the
/// site turned into a jump to the entry. Nothing of the game changes on a
/// refusal.
HookResult HookEntry(u64 image, u64 size, std::uint8_t* page, u64 site_offset,
                     std::span<const std::uint8_t> prologue, std::size_t stub, std::size_t entry,
                     const void* handler) {
    const u64 site = image + site_offset;
    // A site past the image's end has no game code to compare.
    if (site_offset + prologue.size() > size ||
        std::memcmp(reinterpret_cast<const void*>(site), prologue.data(), prologue.size()) != 0 ||
        !Core::CanCopyGuestHookInstructions(site, prologue)) {
        std::printf("Game menu: unexpected code at %#llx, not hooked\n", static_cast<unsigned long long>(site_offset));
        return HookResult::Failed;
    }
    const u64 back = site + prologue.size();
    // The stub's jump back sits right behind the copied instructions, so a stub takes
    // prologue.size() + 5 bytes and must end before the entry's offset.
    const u64 stub_jump = reinterpret_cast<u64>(page) + stub + prologue.size();
    const u64 entry_address = reinterpret_cast<u64>(page) + entry;
    // Covers both relative jumps, stub to game and game to entry. The entry's own jump is absolute
    // and needs no check.
    if (!FitsRel32(stub_jump + 5, back) || !FitsRel32(site + 5, entry_address)) {
        std::printf("Game menu: stubs out of jump range, not hooked\n");
        return HookResult::Failed;
    }
    // The copied instructions and the jump back together act as the original function, which the
    // caller then keeps as its pointer.
    std::memcpy(page + stub, prologue.data(), prologue.size());
    PutJump(page + stub + prologue.size(), back);
    PutAbsoluteJump(page + entry, handler);
    // The jump needs five bytes; the rest of the replaced instructions becomes breakpoints, so
    // that a stray jump into the remainder traps instead of running half an instruction. A 14-byte
    // prologue would leave nine of them.
    std::vector<std::uint8_t> jump(prologue.size(), 0xCC);
    const std::int32_t distance = static_cast<std::int32_t>(static_cast<std::int64_t>(entry_address - (site + 5)));
    jump[0] = 0xE9;
    std::memcpy(jump.data() + 1, &distance, 4);
    // Comes last, because from this write on the game's calls lead into the page, whose stub and
    // entry must already be complete.
    if (!Core::WriteCode(site, jump)) {
        std::printf("Game menu: cannot write the code at %#llx, not hooked\n",
                    static_cast<unsigned long long>(site_offset));
        return HookResult::Failed;
    }
    return HookResult::Installed;
}

// Ends the writing phase. The page was mapped for reading and writing only, so no hook can run
// before this call, and all stubs must be written before it.
void SealPage(std::uint8_t* page, const char* status) {
    Platform::ProtectPages(page, QmGameMenu::kHookPageSize, Platform::PageAccess::Execute);
    __builtin___clear_cache(reinterpret_cast<char*>(page), reinterpret_cast<char*>(page + QmGameMenu::kHookPageSize));
    std::printf("Game menu: %s\n", status);
    std::fflush(stdout);
}

} // namespace

void QmGameMenu::PatchImage(void* image, std::uint64_t size) {
    if (!Platform::Environment::Bit("QM_GAME_MENU", true)) {
        return;
    }
    State& s = S();
    // Set before anything else because GameFunction and the table addresses build on it. It stays
    // set when a later step fails, so a non-null ImageBase does not prove that the hooks are in.
    s.image_base.store(static_cast<std::uint8_t*>(image));
    const u64 base = reinterpret_cast<u64>(image);
    std::uint8_t* page = ReserveHookPage(base, size);
    if (page == nullptr) {
        std::printf("Game menu: no memory near the image, the port's pages are off\n");
        std::fflush(stdout);
        return;
    }
    // All texts are registered before the first hook goes in, so the hooks find complete ids.
    s.team_page_name = AddText("Co-op Team", "Кооп-команда");
    s.team_page_help = AddText("Your team: invite hunters, remove a member, leave, or join the hunt",
                               "Ваша команда: пригласить охотников, исключить, покинуть или вступить в охоту");
    s.team_row_name = AddText("Team screen", "Экран команды");
    s.team_row_help = AddText("The team screen is open over the game: its Close button comes back here",
                              "Экран команды открыт поверх игры: кнопка «Закрыть» вернёт сюда");
    s.team_row_value = AddText("Open", "Открыт");
    s.map_page_name = AddText("Map", "Карта");
    s.map_page_help = AddText("The map: where you and your team are, and travel to a lit lamp",
                              "Карта: где вы и ваша команда, и путь к зажжённой лампе");
    s.map_row_name = AddText("Map screen", "Экран карты");
    s.map_row_help = AddText("The map is open over the game: {Circle} comes back here",
                             "Карта открыта поверх игры: {Circle} вернёт сюда");

    // The stub starts at offset 0 and the entry at 32, which leaves room for a prologue of up to
    // 27 bytes plus the five-byte jump.
    if (HookEntry(base, size, page, kMessageLookup, kLookupPrologue, 0, 32, reinterpret_cast<const void*>(&LookupHook)) !=
        HookResult::Installed) {
        SealPage(page, "hooks failed, off");
        return;
    }
    s.lookup_original = reinterpret_cast<LookupFn>(page);
    if (HookEntry(base, size, page, kAddItem, kAddItemPrologue, 64, 96, reinterpret_cast<const void*>(&AddHook)) !=
        HookResult::Installed) {
        // The lookup hook is already in place here, so the page has to become executable even
        // though the item hook failed. Lookups keep working through it, and no port items are
        // added.
        SealPage(page, "hooks failed, off");
        return;
    }
    s.add_original = reinterpret_cast<AddFn>(page + 64);
    // Bytes 128 onward hold the trade menu's stubs.
    std::uint8_t* cursor = page + 128;
    // Must run before SealPage, while the page can still be written. The item entry's twelve bytes
    // end at 108, below the cursor.
    QmTradeMenu::PatchImage(image, size, cursor);
    SealPage(page, "the co-op pages are in (Map, Co-op Team)");
}

std::uint8_t* QmGameMenu::ImageBase() {
    return S().image_base.load();
}

std::uint32_t QmGameMenu::AddGameText(const char* english, const char* russian) {
    return AddText(english, russian);
}

// Out-of-range slots are clamped, so -3 writes slot 0 and 12 writes slot 7. Null becomes an empty
// text. The returned id stays the same for a slot however often its text changes.
std::uint32_t QmGameMenu::SetDynamicText(int slot, const char* utf8) {
    const int at = slot < 0 ? 0 : (slot > 7 ? 7 : slot);
    S().dynamic_texts[static_cast<std::size_t>(at)] = Utf16(utf8 != nullptr ? utf8 : "");
    return kDynamicTextBase + static_cast<std::uint32_t>(at);
}

// Releases a 64-byte game text. The characters sit inline at offset 16 while the capacity at 40 is
// 7 or less; from 8 up, offset 16 holds a buffer pointer that goes back to the text's allocator
// through its function table.
void QmGameMenu::DestroyGameText(std::uint64_t text) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(text);
    u64 capacity = 0;
    std::memcpy(&capacity, bytes + 40, 8);
    if (capacity >= 8) {
        u64 buffer = 0;
        u64 allocator = 0;
        std::memcpy(&buffer, bytes + 16, 8);
        std::memcpy(&allocator, bytes + 48, 8);
        const u64 table = Coop::ReadPointer(allocator);
        const u64 free_op = table != 0 ? Coop::ReadPointer(table + 0x70) : 0;
        if (free_op != 0) {
            reinterpret_cast<FreeFn>(free_op)(allocator, buffer);
        }
    }
    // Leaves an empty inline text: capacity 7, length 0 and a zero first character. Destroying it
    // again then frees nothing.
    const u64 inline_capacity = 7;
    const u64 zero = 0;
    std::memcpy(bytes + 40, &inline_capacity, 8);
    std::memcpy(bytes + 32, &zero, 8);
    std::memset(bytes + 16, 0, 2);
}

// Offset 32 points to the callable, which is either stored inside the object itself or elsewhere.
// The flag is 1 only in the second case. Clearing the pointer afterwards makes a repeated call
// return early.
void QmGameMenu::DestroyGameFunction(std::uint64_t function) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(function);
    u64 callable = 0;
    std::memcpy(&callable, bytes + 32, 8);
    if (callable == 0) {
        return;
    }
    const u64 table = Coop::ReadPointer(callable);
    const u64 destroy = table != 0 ? Coop::ReadPointer(table + 0x20) : 0;
    if (destroy != 0) {
        const u64 flag = callable != function ? 1 : 0;
        reinterpret_cast<DestroyFn>(destroy)(callable, flag);
    }
    std::memset(bytes + 32, 0, 8);
}

void QmGameMenu::BuildText(std::uint64_t out, std::uint32_t table, std::uint32_t id) {
    std::memset(reinterpret_cast<void*>(out), 0, 64);
    GameFunction<TextCtorFn>(kTextConstructor)(out, table, id);
}

// Two 64-byte texts in a row, the name at 0 and the help at 64, so out needs 128 bytes.
void QmGameMenu::BuildPair(std::uint64_t out, std::uint32_t name, std::uint32_t help) {
    BuildText(out, kNameTable, name);
    BuildText(out + 64, kHelpTable, help);
}

void QmGameMenu::DestroyPair(std::uint64_t pair) {
    DestroyGameText(pair);
    DestroyGameText(pair + 64);
}

// Lays out a callable by hand in holder: the game's function table at 0, the host function at 8
// and a pointer to itself at 32. The game's copy routine then fills out and returns where the copy
// lives, which becomes out's own pointer. Both buffers need 40 bytes.
void QmGameMenu::BuildItemAction(std::uint64_t out, std::uint64_t holder, const void* function) {
    const u64 table = reinterpret_cast<u64>(S().image_base.load()) + kItemActionTable;
    const u64 host = reinterpret_cast<u64>(function);
    auto* held = reinterpret_cast<std::uint8_t*>(holder);
    std::memset(held, 0, 40);
    std::memcpy(held, &table, 8);
    std::memcpy(held + 8, &host, 8);
    std::memcpy(held + 32, &holder, 8);
    std::memset(reinterpret_cast<void*>(out), 0, 40);
    const u64 copy = GameFunction<CopyCallableFn>(kCopyItemAction)(holder, out);
    std::memcpy(reinterpret_cast<std::uint8_t*>(out) + 32, &copy, 8);
}

// Builds the callable in place, without the copy step of BuildItemAction. The pointer at 32 refers
// to out itself, so the bytes must not be moved to another address afterwards.
void QmGameMenu::BuildPageFactory(std::uint64_t out, const void* function) {
    const u64 table = reinterpret_cast<u64>(S().image_base.load()) + kPageFactoryTable;
    const u64 host = reinterpret_cast<u64>(function);
    auto* bytes = reinterpret_cast<std::uint8_t*>(out);
    std::memset(bytes, 0, 40);
    std::memcpy(bytes, &table, 8);
    std::memcpy(bytes + 8, &host, 8);
    std::memcpy(bytes + 32, &out, 8);
}

// Lets other code add menu items without passing through AddHook. Null until the item hook is
// installed.
void* QmGameMenu::AddOriginal() {
    return reinterpret_cast<void*>(S().add_original);
}

// Converts a non-null, zero-terminated string. For the Cyrillic letter encoded as D0 9A, the lead
// gives 0x10, and shifting by six and adding 0x1A gives 0x41A.
std::u16string QmGameMenu::Utf16(const char* utf8) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p != 0) {
        const unsigned lead = *p++;
        std::uint32_t code = 0;
        int more = 0;
        if (lead < 0xC0) {
            code = lead;
        } else if (lead < 0xE0) {
            code = lead & 0x1F;
            more = 1;
        } else if (lead < 0xF0) {
            code = lead & 0x0F;
            more = 2;
        } else {
            code = lead & 0x07;
            more = 3;
        }
        // Stopping at the terminator keeps a sequence cut off at the end of the string from
        // reading past it.
        for (int i = 0; i < more && *p != 0; ++i) {
            code = (code << 6) | (*p++ & 0x3F);
        }
        // Codes above 0xFFFF become a surrogate pair. 0x1F600 less 0x10000 is 0xF600, whose upper
        // bits give 0xD83D and whose low ten bits give 0xDE00. The low half needs no subtraction,
        // since 0x10000 has no bits there.
        if (code > 0xFFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

// The save editor gets the image even when PatchImage returns early, so it does not depend on the
// menu hooks.
extern "C" void qmrevuzada_patch_image(void* image_base, uint64_t image_size) {
    QmGameMenu::PatchImage(image_base, image_size);
    QmSaveEditor::SetImage(image_base);
}
