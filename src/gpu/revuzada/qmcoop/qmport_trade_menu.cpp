// The trade menu: Give rows in the inventory's item commands, the quantity
// picker's question, and trade and duel questions and notices as the game's
// own boxes. Game memory is read and written through the guarded accessors.

#include "qmcoop/qmport_trade_menu.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "emulator/core/install/quillmoor_game_memory.h"
#include "gpu/shim/settings/qm_coop_settings.h"
#include "gpu/ui/qmport_save_editor.h"
#include "qmcoop/coop_game_menu.h"
#include "qmcoop/guest_hooks.h"
#include "qmcoop/qmcoop_duel_trade.h"

namespace {
namespace trade_menu {

namespace Coop = Core::Quillmoor::Coop;
using u64 = std::uint64_t;
using u32 = std::uint32_t;

constexpr u32 kBoxTable = 204;
constexpr u32 kLabelTable = 200;
constexpr u32 kHelpTable = 201;
constexpr std::size_t kKeySize = 48;
// Caps the partner keys kept in State and also fixes the text slots: item labels use slots 2 to 4
// and echoes labels 5 to 7. Raising it would make the two ranges overlap unless the slot bases in
// OpenItemCommands move too.
constexpr int kMostPartners = 3;
constexpr u64 kDialogAnswer = 0x1CC;
constexpr u64 kDialogBusy = 0x2FC;
constexpr u64 kMenuBoxes = 0x48;
constexpr u64 kItemOfContext = 0x20;
constexpr u64 kPickerOfContext = 0x48;
constexpr u64 kItemCode = 0x54;
constexpr u64 kItemHandle = 0x78;
constexpr u64 kEquipmentOfPlayer = 0x1D0;
constexpr u64 kRowLabelOfFrame = 0xA8;
constexpr int kNotNow = 3;
constexpr u64 kStringObjectSize = 48;

// What a Give row or picker callback remembers between calls. Kind 1 is Blood Echoes with id and
// handle zero, kind 2 is goods by id, and kind 3 is an item identified by its full code and
// handle. The partner is an index into State::partners, not a key.
struct Payload {
    std::int32_t kind;
    u32 id;
    u32 handle;
    u32 partner;
};

// The host's stored callable: its operation table, then the payload.
struct Impl {
    // Must stay the first member: the game calls through the table pointer at the start of the
    // object, as with a C++ virtual table.
    const void* const* table;
    Payload payload;
};
static_assert(sizeof(Impl) == 24);

// The game's function object: 32 bytes inline, then the stored callable.
struct alignas(16) FunctionObject {
    // Impl takes 24 of these 32 bytes, so BuildFunction can place it here without allocating.
    std::uint8_t inline_bytes[32];
    u64 callable;
};
// The members add up to 40 bytes; where the 16-byte alignment is applied the size rounds up to 48.
static_assert(sizeof(FunctionObject) == 48 || sizeof(FunctionObject) == 40);

struct alignas(16) TextObject {
    std::uint8_t bytes[64];
};

// Record of the single box that may be open. A zero box means none. Tick fills in at most one of
// the two ids after OpenBox succeeds; a notice leaves both at zero.
struct Shown {
    u64 box = 0;
    u64 trade_id = 0;
    bool shown = false;
    u32 duel_id = 0;
};

// State shared by the hooks, the callbacks and Tick. OpenItemCommands refreshes the partner keys
// and row labels, which SelectCheck, GiveCall and OkCall read later; OpenBox, AbortCall and Tick
// share the box record. There is no locking, so all of them must run on the same thread.
struct State {
    u64 image = 0;
    // Set as the last step of patching that can matter to Tick, which does nothing while this is
    // false.
    bool installed = false;
    char partners[kMostPartners][kKeySize] = {};
    u32 give_help = 0;
    u32 give_echoes_help = 0;
    QmTradeRows::GiveRows give_rows;
    Shown shown;
    // Notice text waiting for a box. It is cleared only once OpenBox succeeds, so a busy dialog
    // delays a notice rather than losing it.
    std::string notice;
};

State& S() {
    static State state;
    return state;
}

// Read by the picker-values stub inside the game's code.
alignas(8) u32 picker_steps[3] = {1, 1, 10};

void Print(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// Turns an image offset into a callable pointer. It depends on Patch having stored the image base
// first.
template <typename Fn>
Fn Game(u64 offset) {
    return reinterpret_cast<Fn>(S().image + offset);
}

using AllocateFn = u64 (*)(u64);
using FreeFn = void (*)(u64);
using ItemCommandsFn = u64 (*)(u64, u64, u64);
using AddRowFn = u64 (*)(u64, u64, u64, u64);
using MenuStepFn = u64 (*)(u64, u64, u64);
using PickerFn = u64 (*)(u64, u64, u64, u64, u64, u64, u64, u64);
using EquipmentCheckFn = std::int32_t (*)(u64, u64);
using SelectCheckFn = bool (*)(u64);
using CurrentMenuFn = u64 (*)();
using MakeBoxFn = u64 (*)(u64, u64, u64);
using PushBoxFn = u64 (*)(u64, u64, u64, u64);
using ReleaseFn = void (*)(u64);

// ---- the host's callables ----

void* ImplCopy(const Impl* self, void* place) {
    if (place == nullptr) {
        place = reinterpret_cast<void*>(Game<AllocateFn>(QmTradeMenu::kGameAllocate)(sizeof(Impl)));
        if (place == nullptr) {
            return nullptr;
        }
    }
    std::memcpy(place, self, sizeof(Impl));
    return place;
}
const void* ImplTargetType(const Impl*) {
    return nullptr;
}
// A nonzero flag asks for the memory to be released as well. An Impl lying in a FunctionObject's
// inline bytes was never allocated and must not get here with the flag set.
void ImplDelete(Impl* self, u64 free) {
    if (free != 0) {
        Game<FreeFn>(QmTradeMenu::kGameFree)(reinterpret_cast<u64>(self));
    }
}
void ImplDestroy(Impl*) {}
void ImplDeleting(Impl* self) {
    Game<FreeFn>(QmTradeMenu::kGameFree)(reinterpret_cast<u64>(self));
}
void* ImplGet(Impl* self) {
    return &self->payload;
}

// Both menu callbacks return an object through memory, so under System V the address of the result
// comes before the object itself. AbortCall returns a bool in a register and therefore starts with
// self.
u64 GiveCall(u64 result, Impl* self, u64 context);
u64 OkCall(u64 result, Impl* self, const u32* count);
bool AbortCall(Impl* self, u64 unused);
void NoopCall() {}

// The position of each entry is the interface the game calls through. The three tables differ only
// in the third entry, the call itself; reordering any entry would send the game to the wrong
// routine.
const void* const give_vtable[8] = {
    reinterpret_cast<const void*>(&ImplCopy),     reinterpret_cast<const void*>(&ImplCopy),
    reinterpret_cast<const void*>(&GiveCall),     reinterpret_cast<const void*>(&ImplTargetType),
    reinterpret_cast<const void*>(&ImplDelete),   reinterpret_cast<const void*>(&ImplDestroy),
    reinterpret_cast<const void*>(&ImplDeleting), reinterpret_cast<const void*>(&ImplGet)};
const void* const ok_vtable[8] = {
    reinterpret_cast<const void*>(&ImplCopy),     reinterpret_cast<const void*>(&ImplCopy),
    reinterpret_cast<const void*>(&OkCall),       reinterpret_cast<const void*>(&ImplTargetType),
    reinterpret_cast<const void*>(&ImplDelete),   reinterpret_cast<const void*>(&ImplDestroy),
    reinterpret_cast<const void*>(&ImplDeleting), reinterpret_cast<const void*>(&ImplGet)};
const void* const abort_vtable[8] = {
    reinterpret_cast<const void*>(&ImplCopy),     reinterpret_cast<const void*>(&ImplCopy),
    reinterpret_cast<const void*>(&AbortCall),    reinterpret_cast<const void*>(&ImplTargetType),
    reinterpret_cast<const void*>(&ImplDelete),   reinterpret_cast<const void*>(&ImplDestroy),
    reinterpret_cast<const void*>(&ImplDeleting), reinterpret_cast<const void*>(&ImplGet)};

// The callable points back into the same object, so a FunctionObject filled here must not be moved
// or copied as bytes: the copy would still refer to the old address.
void BuildFunction(FunctionObject& out, const void* const* table, const Payload& payload) {
    std::memset(&out, 0, sizeof(out));
    const Impl impl{table, payload};
    std::memcpy(out.inline_bytes, &impl, sizeof(impl));
    out.callable = reinterpret_cast<u64>(&out);
}

// The game's menu step of a command that does nothing more.
u64 NoopStep(u64 result) {
    FunctionObject callback;
    std::memset(&callback, 0, sizeof(callback));
    const u64 table = S().image + QmTradeMenu::kPlainCallbackTable;
    const u64 function = reinterpret_cast<u64>(&NoopCall);
    std::memcpy(callback.inline_bytes, &table, 8);
    std::memcpy(callback.inline_bytes + 8, &function, 8);
    callback.callable = reinterpret_cast<u64>(&callback);
    return Game<MenuStepFn>(QmTradeMenu::kMenuStep)(result, reinterpret_cast<u64>(&callback), 2);
}

// Drops one reference of a game box object; at zero its table's first entry destroys it.
void Release(u64 object) {
    const auto count = Coop::ReadGame<std::int32_t>(object + 8);
    if (!count) {
        return;
    }
    const std::int32_t left = *count - 1;
    Coop::WriteGame<std::int32_t>(object + 8, left);
    if (left <= 0) {
        const u64 table = Coop::ReadPointer(object);
        const u64 destroy = table != 0 ? Coop::ReadPointer(table) : 0;
        if (destroy != 0) {
            reinterpret_cast<ReleaseFn>(destroy)(object);
        }
    }
}

u64 DialogManager() {
    return Coop::ReadPointer(S().image + QmTradeMenu::kDialogManager);
}

const char* Tr(const char* english, const char* russian) {
    return QmCoopSettings::MenuText(english, russian);
}

// Returns null for a team outside 1 to 3, which a caller must check before formatting or appending
// the name.
const char* TeamName(std::int32_t team) {
    switch (team) {
    case 1:
        return Tr("The Hollowmereites", "Холлоумирцы");
    case 2:
        return Tr("The Hunters", "Охотники");
    case 3:
        return Tr("Zed Avure Ruzo", "Великие");
    default:
        return nullptr;
    }
}

const char* BoxState() {
    const Shown& shown = S().shown;
    return shown.box == 0 ? "none" : (shown.shown ? "shown" : "waiting");
}

// ---- hooks ----

u64 OpenItemCommands(u64 first, u64 list, u64 context) {
    State& s = S();
    // Labels of the previous list go first; otherwise SelectCheck could still recognise a row that
    // this item doesn't have.
    s.give_rows.Clear();
    // Patch redirects the call site, not the routine, so calling the routine by its offset doesn't
    // lead back into this hook.
    const auto original = Game<ItemCommandsFn>(QmTradeMenu::kItemCommands);
    const u64 item = context != 0 ? Coop::ReadPointer(context + kItemOfContext) : 0;
    if (item == 0 || Coop::ReadPointer(item) != s.image + QmTradeMenu::kInventoryItemTable ||
        qmcoop_trade_on() == 0) {
        return original(first, list, context);
    }
    const auto code = Coop::ReadGame<u32>(item + kItemCode);
    const auto read_handle = Coop::ReadGame<u32>(item + kItemHandle);
    if (!code || !read_handle) {
        return original(first, list, context);
    }
    // The top four bits tell goods apart. For example, 0x40000123 gives kind 2, id 0x123 and
    // handle 0, while 0x00000123 gives kind 3 with the whole code as id and the item's own handle.
    const bool goods = (*code >> 28) == 0x4;
    const std::int32_t kind = goods ? 2 : 3;
    const u32 id = goods ? (*code & 0x0FFFFFFF) : *code;
    const u32 handle = goods ? 0 : *read_handle;

    char names[kMostPartners][kKeySize] = {};
    int n = std::min(qmcoop_trade_partner_count(), kMostPartners);
    int fetched = 0;
    for (; fetched < n; ++fetched) {
        // Stopping at the first failure keeps the filled entries contiguous, so each index below n
        // has both a key and a name.
        if (qmcoop_trade_partner(fetched, s.partners[fetched], kKeySize, names[fetched], kKeySize) == 0) {
            break;
        }
    }
    n = fetched;
    const bool item_rows = n >= 1 && qmcoop_trade_tradeable(kind, id) != 0;
    // Echoes don't depend on the selected item, so their rows can appear even when the item itself
    // can't be traded.
    const bool echoes_rows = n >= 1 && qmcoop_trade_held(1, 0) != 0;
    std::printf("Trade menu: commands of item %#x (handle %#x), %d to give to%s%s\n", *code, *read_handle, n,
                item_rows ? ", Give" : "", echoes_rows ? ", Give Blood Echoes" : "");
    std::fflush(stdout);

    const auto add_rows = [&](bool echoes) {
        for (int i = 0; i < n; ++i) {
            // The English label is what gets recorded and set as the row's text; SelectCheck later
            // finds the row by comparing that text.
            std::string label = std::string(echoes ? "Give Blood Echoes to " : "Give to ") + names[i];
            if (echoes) {
                s.give_rows.AddEchoes(label);
            } else {
                s.give_rows.AddItem(label);
            }
            // Each visible row needs a slot of its own. With three partners, item rows take 2, 3
            // and 4 and echoes rows 5, 6 and 7; slots 0 and 1 belong to the picker's question and
            // the dialog box.
            const u32 text = QmGameMenu::SetDynamicText(i + (echoes ? 5 : 2), label.c_str());
            // Label and help text form a pair: only the address of the first is passed on, so the
            // second has to follow it directly.
            TextObject texts[2];
            QmGameMenu::BuildText(reinterpret_cast<u64>(&texts[0]), kLabelTable, text);
            QmGameMenu::BuildText(reinterpret_cast<u64>(&texts[1]), kHelpTable,
                                  echoes ? s.give_echoes_help : s.give_help);
            FunctionObject function;
            const Payload payload = echoes ? Payload{1, 0, 0, static_cast<u32>(i)}
                                           : Payload{kind, id, handle, static_cast<u32>(i)};
            BuildFunction(function, give_vtable, payload);
            Game<AddRowFn>(QmTradeMenu::kAddCommandRow)(list, reinterpret_cast<u64>(&texts[0]),
                                                        reinterpret_cast<u64>(&function), 0);
            QmGameMenu::DestroyGameFunction(reinterpret_cast<u64>(&function));
            QmGameMenu::DestroyGameText(reinterpret_cast<u64>(&texts[0]));
            QmGameMenu::DestroyGameText(reinterpret_cast<u64>(&texts[1]));
        }
    };
    if (item_rows) {
        add_rows(false);
    }
    if (echoes_rows) {
        add_rows(true);
    }
    return original(first, list, context);
}

// Decides whether a picked command may run. Rows that aren't ours go to the game's own check
// unchanged. Ours are recognised by the label text in the caller's stack frame, which is why the
// stub has to pass that frame.
bool SelectCheck(u64 row, u64 frame) {
    State& s = S();
    // The row's string object lies in the game's frame; an unreadable one is no Give row.
    const u64 label = frame - kRowLabelOfFrame;
    const int found = Coop::HasMemoryAccess(label, kStringObjectSize, Core::MemoryProt::Read)
                          ? s.give_rows.Find(QmTradeRows::LabelText(reinterpret_cast<const void*>(label)))
                          : 0;
    if (found == 0) {
        return Game<SelectCheckFn>(QmTradeMenu::kSelectCheck)(row);
    }
    bool allowed = true;
    // Only this kind of row is subject to the equipment check; other Give rows are allowed at
    // once. If the player can't be reached through the holder, the row is refused.
    if (found == 1) {
        const u64 holder = Coop::ReadPointer(s.image + QmTradeMenu::kPlayerHolder);
        const u64 player = holder != 0 ? Coop::ReadPointer(holder + 8) : 0;
        allowed = player != 0 &&
                  Game<EquipmentCheckFn>(QmTradeMenu::kEquipmentCheck)(player + kEquipmentOfPlayer, row) != kNotNow;
    }
    std::printf("Trade menu: Give row picked (inventory index %d): %s\n", static_cast<int>(row),
                allowed ? "runs" : "not now (the player can't change equipment)");
    std::fflush(stdout);
    return allowed;
}

// Runs when a Give row is chosen. It reads the payload back, asks how much is held at this moment
// and opens the picker with OkCall as its confirmation. If nothing is held or no question can be
// made, it ends with NoopStep and no picker opens.
u64 GiveCall(u64 result, Impl* self, u64 context) {
    State& s = S();
    const auto read = Coop::ReadGame<Payload>(reinterpret_cast<u64>(self) + offsetof(Impl, payload));
    if (!read) {
        return NoopStep(result);
    }
    const Payload p = *read;
    const u32 held = qmcoop_trade_held(p.kind, p.id);
    // The upper bound depends on the kind: echoes up to 999999999, a kind 3 item one at a time,
    // goods up to 99. Holding 150 of a goods item therefore gives a maximum of 99, and holding 20
    // gives 20.
    const u32 limit = p.kind == 1 ? 999999999u : (p.kind == 3 ? 1u : 99u);
    const u32 most = std::min(limit, held);
    // The index is checked before use because it comes from game memory; one out of range yields
    // an empty key.
    const char* key = p.partner < kMostPartners ? s.partners[p.partner] : "";
    char question[256] = {};
    const bool asked = held > 0 && qmcoop_trade_give_question_to(key, p.kind, p.id, question, sizeof(question)) != 0;
    std::printf("Trade menu: Give %u/%u to %s: held %u, max %u, question %s, a box %s\n", static_cast<u32>(p.kind),
                p.id, key, held, most, asked ? "ok" : "none", BoxState());
    std::fflush(stdout);
    if (!asked) {
        return NoopStep(result);
    }
    TextObject text;
    QmGameMenu::BuildText(reinterpret_cast<u64>(&text), kBoxTable, QmGameMenu::SetDynamicText(0, question));
    FunctionObject ok;
    BuildFunction(ok, ok_vtable, p);
    FunctionObject cancel;
    // A zeroed function object has a null callable, meaning there is no action on cancel, and so
    // it needs no destroying afterwards.
    std::memset(&cancel, 0, sizeof(cancel));
    u32 start = 1;
    if (p.kind == 1) {
        u32 step = 1;
        u32 big_step = 10;
        qmcoop_trade_echoes_picker(&step, &big_step);
        // The start can't exceed the maximum: with a step of 100 and only 30 echoes held, the
        // picker starts at 30.
        start = std::min(most, step);
        // These must be set before the picker call, because the stub reads them while the picker
        // is being set up.
        picker_steps[0] = start;
        picker_steps[1] = step;
        picker_steps[2] = big_step;
        std::printf("Trade menu: echoes picker of %u, step %u\n", most, step);
        std::fflush(stdout);
    }
    Game<PickerFn>(QmTradeMenu::kPicker)(result, context + kPickerOfContext, s.image + QmTradeMenu::kPickerDatum,
                                         reinterpret_cast<u64>(&text), start, most, reinterpret_cast<u64>(&ok),
                                         reinterpret_cast<u64>(&cancel));
    // The picker's result lies at the result address; a zero first word means that nothing was
    // opened.
    if (Coop::ReadGame<u64>(result).value_or(0) == 0) {
        Print("Trade menu: the game opened no picker\n");
    }
    // Back to the resting values, since the patched code serves the game's other pickers too and
    // they would otherwise start with the echoes steps.
    picker_steps[0] = 1;
    picker_steps[1] = 1;
    picker_steps[2] = 10;
    QmGameMenu::DestroyGameFunction(reinterpret_cast<u64>(&ok));
    QmGameMenu::DestroyGameText(reinterpret_cast<u64>(&text));
    return result;
}

// Runs when the quantity is confirmed and makes the offer. A null or unreadable count becomes 0,
// and 0 never produces an offer. Success or not, the menu continues through NoopStep; the outcome
// goes only to the log.
u64 OkCall(u64 result, Impl* self, const u32* count_at) {
    State& s = S();
    const auto read = Coop::ReadGame<Payload>(reinterpret_cast<u64>(self) + offsetof(Impl, payload));
    if (!read) {
        return NoopStep(result);
    }
    const Payload p = *read;
    const u32 count = count_at != nullptr ? Coop::ReadGame<u32>(reinterpret_cast<u64>(count_at)).value_or(0) : 0;
    const char* key = p.partner < kMostPartners ? s.partners[p.partner] : "";
    const bool offered = count != 0 && qmcoop_trade_offer_to(key, p.kind, p.id, count, p.handle) != 0;
    std::printf("Trade menu: %s %u of %u/%u to %s\n", offered ? "offered" : "could not offer", count,
                static_cast<u32>(p.kind), p.id, key);
    std::fflush(stdout);
    return NoopStep(result);
}

// Polled by the game for the pushed box, with true meaning that the box should close. That happens
// when the trade or duel it asks about is no longer open. A notice has neither id, so this never
// closes it.
bool AbortCall(Impl*, u64) {
    Shown& shown = S().shown;
    if (!shown.shown) {
        shown.shown = true;
        if (const u64 dialog = DialogManager(); dialog != 0) {
            // Wiping the answer on the first poll keeps the reply to an earlier dialog from being
            // taken as the reply to this box.
            Coop::WriteGame<std::int32_t>(dialog + kDialogAnswer, -1);
        }
    }
    return (shown.trade_id != 0 && qmcoop_trade_ask_open(shown.trade_id) == 0) ||
           (shown.duel_id != 0 && qmcoop_duel_ask_open(shown.duel_id) == 0);
}

// Builds a box with the given game routine and pushes it on the current menu. False means nothing
// is open and the caller may try again on a later tick.
bool OpenBox(u64 routine, const std::string& text) {
    State& s = S();
    const u64 menu = Game<CurrentMenuFn>(QmTradeMenu::kCurrentMenu)();
    const u64 dialog = DialogManager();
    // An unreadable busy flag counts as busy, so no box is opened over a dialog whose state is
    // unknown.
    if (menu == 0 || dialog == 0 || Coop::ReadGame<std::int32_t>(dialog + kDialogBusy).value_or(1) != 0) {
        return false;
    }
    TextObject object;
    QmGameMenu::BuildText(reinterpret_cast<u64>(&object), kBoxTable, QmGameMenu::SetDynamicText(1, text.c_str()));
    u64 box = 0;
    Game<MakeBoxFn>(routine)(reinterpret_cast<u64>(&box), menu + kMenuBoxes, reinterpret_cast<u64>(&object));
    QmGameMenu::DestroyGameText(reinterpret_cast<u64>(&object));
    if (box == 0) {
        return false;
    }
    // Recorded before the push so that AbortCall already finds the new box if it is polled early.
    // The trade or duel id is still zero here and is filled in by Tick.
    s.shown = Shown{box, 0, false, 0};
    FunctionObject abort;
    BuildFunction(abort, abort_vtable, Payload{0, 0, 0, 0});
    u64 pushed = 0;
    Game<PushBoxFn>(QmTradeMenu::kPushBox)(reinterpret_cast<u64>(&pushed), menu, box, reinterpret_cast<u64>(&abort));
    QmGameMenu::DestroyGameFunction(reinterpret_cast<u64>(&abort));
    if (pushed != 0) {
        // Only the reference handed back by the push is dropped. The one from making the box is
        // kept, so that Tick can read its count later.
        Release(pushed);
        std::printf("Trade menu: box pushed: %s\n", text.c_str());
        std::fflush(stdout);
        return true;
    }
    Release(box);
    s.shown = Shown{};
    std::printf("Trade menu: box not pushed: %s\n", text.c_str());
    std::fflush(stdout);
    return false;
}

// An empty result means there is nothing to show, as for an unknown kind or a won duel with an
// invalid team; Tick then opens no box.
std::string DuelNoticeText(std::int32_t kind, std::int32_t team, const char* name) {
    char text[512] = {};
    switch (kind) {
    case 0:
        return Tr("A duel is already under way.", "Дуэль уже идёт.");
    case 1:
        return Tr("Nobody else of your team is here to duel.", "Здесь нет никого из вашей команды для дуэли.");
    case 2:
        return Tr("Nobody accepted the duel.", "Никто не принял дуэль.");
    case 3:
        std::snprintf(text, sizeof(text), Tr("%s ended the duel.", "%s завершает дуэль."), name);
        return text;
    case 4:
        std::snprintf(text, sizeof(text), Tr("%s is gone: the duel is over.", "%s нет в игре: дуэль окончена."), name);
        return text;
    case 5:
        std::snprintf(text, sizeof(text),
                      Tr("%s left the area: the duel is over.", "%s покидает местность: дуэль окончена."), name);
        return text;
    case 6:
        return Tr("Only one team accepted: the duel is off.", "Согласилась только одна команда: дуэли не будет.");
    case 7: {
        const char* team_name = TeamName(team);
        if (team_name == nullptr) {
            return {};
        }
        std::snprintf(text, sizeof(text), Tr("%s won the duel.", "%s победили в дуэли."), team_name);
        return text;
    }
    default:
        return {};
    }
}

// Handles one thing per tick, and one box at a time. An open box is followed until it is gone;
// then a trade question comes first, a duel question next and notices last. A waiting question
// ends the tick even when its box couldn't open, so it keeps its turn.
void Tick() {
    State& s = S();
    if (!s.installed) {
        return;
    }
    if (s.shown.box != 0) {
        const u64 dialog = DialogManager();
        const std::int32_t answer =
            dialog != 0 ? Coop::ReadGame<std::int32_t>(dialog + kDialogAnswer).value_or(-1) : -1;
        // An answer counts only after AbortCall has marked the box as shown, because that is when
        // the old value was cleared. 1 is yes and 2 is no.
        if (s.shown.shown && (answer == 1 || answer == 2)) {
            if (s.shown.trade_id != 0) {
                qmcoop_trade_answer(s.shown.trade_id, answer == 1);
                std::printf("Trade menu: offer %llu answered %s\n", static_cast<unsigned long long>(s.shown.trade_id),
                            answer == 1 ? "yes" : "no");
                // Clearing the id makes the answer final: the cleanup below can't answer the same
                // offer a second time.
                s.shown.trade_id = 0;
            }
            if (s.shown.duel_id != 0) {
                qmcoop_duel_answer(s.shown.duel_id, answer == 1);
                std::printf("Trade menu: duel %u answered %s\n", s.shown.duel_id, answer == 1 ? "yes" : "no");
                s.shown.duel_id = 0;
            }
            std::fflush(stdout);
        }
        // A count above 1 means something besides this record still holds the box. At 1 only our
        // own reference is left, so the box has closed; an unreadable count is treated the same
        // way.
        if (Coop::ReadGame<std::int32_t>(s.shown.box + 8).value_or(0) > 1) {
            return;
        }
        std::printf("Trade menu: box gone (%s)\n", s.shown.shown ? "shown" : "never shown");
        std::fflush(stdout);
        // A box that closed without an answer counts as a no, but only while the question is still
        // open.
        if (s.shown.trade_id != 0 && qmcoop_trade_ask_open(s.shown.trade_id) != 0) {
            qmcoop_trade_answer(s.shown.trade_id, 0);
        }
        if (s.shown.duel_id != 0 && qmcoop_duel_ask_open(s.shown.duel_id) != 0) {
            qmcoop_duel_answer(s.shown.duel_id, 0);
        }
        Release(s.shown.box);
        s.shown = Shown{};
    }

    u64 trade_id = 0;
    char question[512] = {};
    if (qmcoop_trade_ask(&trade_id, question, sizeof(question)) != 0) {
        if (OpenBox(QmTradeMenu::kQuestionBox, question)) {
            s.shown.trade_id = trade_id;
        }
        return;
    }
    u32 duel_id = 0;
    char name[64] = {};
    if (qmcoop_duel_ask(&duel_id, name, sizeof(name)) != 0) {
        std::string text;
        u32 own_team = 0;
        char teams[3 * 256] = {};
        char line[512] = {};
        if (qmcoop_duel_ask_teams(duel_id, &own_team, teams) != 0) {
            std::snprintf(line, sizeof(line),
                          Tr("%s challenges you to a team duel. Accept?", "%s вызывает вас на командную дуэль. Принять?"),
                          name);
            text = line;
            std::int32_t order[3] = {1, 2, 3};
            if (own_team >= 1 && own_team <= 3) {
                // Puts the player's own team first and keeps the others in order: for team 2 the
                // order becomes 2, 1, 3.
                std::stable_partition(order, order + 3, [&](std::int32_t t) { return static_cast<u32>(t) == own_team; });
            }
            for (const std::int32_t t : order) {
                // Each team has a fixed block of 256 bytes, so team 3 starts at byte 512. The
                // bounded length also covers a block with no terminator, and an empty team gets no
                // line.
                const char* names = teams + (t - 1) * 256;
                const std::size_t length = strnlen(names, 256);
                if (length != 0) {
                    text += "\n";
                    text += TeamName(t);
                    text += ": ";
                    text.append(names, length);
                }
            }
            if (text.size() > 511) {
                text.resize(511);
            }
        } else {
            std::snprintf(line, sizeof(line), Tr("%s challenges you to a duel. Accept?", "%s вызывает вас на дуэль. Принять?"),
                          name);
            text = line;
        }
        if (OpenBox(QmTradeMenu::kQuestionBox, text)) {
            s.shown.duel_id = duel_id;
        }
        return;
    }
    if (s.notice.empty()) {
        u32 kind = 0;
        char text[512] = {};
        if (qmcoop_trade_notice(&kind, text, sizeof(text)) != 0) {
            s.notice = text;
        }
    }
    // A duel notice is fetched only when no trade notice is waiting, since there is room for just
    // one text.
    if (s.notice.empty()) {
        std::int32_t kind = 0;
        std::int32_t team = 0;
        char who[64] = {};
        if (qmcoop_duel_notice(&kind, &team, who, sizeof(who)) != 0) {
            s.notice = DuelNoticeText(kind, team, who);
        }
    }
    if (!s.notice.empty() && OpenBox(QmTradeMenu::kNoticeBox, s.notice)) {
        s.notice.clear();
    }
}

// Writes a terminated name, shortened if the buffer is too small, and still reports success in
// that case. An item without a name, a null buffer or a zero size gives false.
bool Name(std::uint32_t code, char* name, std::uint64_t size) {
    const std::string found = QmSaveEditor::ItemName(code);
    if (found.empty() || name == nullptr || size == 0) {
        return false;
    }
    std::snprintf(name, size, "%s", found.c_str());
    return true;
}

bool Matches(const std::uint8_t* image, std::uint64_t size, std::uint64_t at, std::span<const std::uint8_t> bytes) {
    return at + bytes.size() <= size && std::memcmp(image + at, bytes.data(), bytes.size()) == 0;
}

// A near call stores a signed 32-bit distance measured from the end of the instruction, which is
// why callers pass the site address plus 5.
bool InCallReach(u64 from_end, u64 to) {
    const std::int64_t d = static_cast<std::int64_t>(to - from_end);
    return d >= INT32_MIN && d <= INT32_MAX;
}

// Checks the expected code, writes the stubs and only then points the game's calls at them. The 80
// bytes at the cursor hold the item commands stub at 0, the picker stub at 16 and the select check
// stub at 64.
bool Patch(void* image_base, std::uint64_t size, std::uint8_t*& cursor) {
    using Q = QmTradeMenu;
    State& s = S();
    auto* image = static_cast<std::uint8_t*>(image_base);
    s.image = reinterpret_cast<u64>(image);
    if (image == nullptr || cursor == nullptr || size < Q::kRowFilter + sizeof(Q::kRowFilterPrologue) ||
        !Matches(image, size, Q::kRowFilter, Q::kRowFilterPrologue) || size < Q::kPickerSetUp + sizeof(Q::kPickerSetUpBytes) + 0 ||
        !Matches(image, size, Q::kItemCommandsCall, Q::kItemCommandsCallBytes) ||
        !Matches(image, size, Q::kPickerSetUp, Q::kPickerSetUpBytes)) {
        Print("Trade menu: unexpected code in the inventory, no Give row\n");
        return false;
    }
    if (!QmTradeRows::PatchSelectCheck(image, size, cursor + 64, reinterpret_cast<const void*>(&SelectCheck))) {
        Print("Trade menu: unexpected code in the item commands' select, no Give row\n");
        return false;
    }
    if (!Core::WriteCode(s.image + Q::kRowFilter, Q::kKeepEveryRow)) {
        Print("Trade menu: unexpected code in the inventory, no Give row\n");
        return false;
    }
    QmGameMenu::AddGameText("Give", "Отдать");
    s.give_help = QmGameMenu::AddGameText("Give some to this party member", "Отдать этому участнику группы");
    QmGameMenu::AddGameText("Give Blood Echoes", "Отдать Отголоски крови");
    s.give_echoes_help = QmGameMenu::AddGameText("Give some of your Blood Echoes to this party member",
                                                 "Отдать часть своих Отголосков крови этому участнику группы");

    // The hook stub: movabs rax, OpenItemCommands; jmp rax.
    std::uint8_t hook[12] = {0x48, 0xB8};
    const u64 open = reinterpret_cast<u64>(&OpenItemCommands);
    // The address fills bytes 2 to 9 and the jump bytes 10 and 11, which makes 12 in total and
    // leaves room before the next stub at 16.
    std::memcpy(hook + 2, &open, 8);
    hook[10] = 0xFF;
    hook[11] = 0xE0;
    std::memcpy(cursor, hook, sizeof(hook));
    // The picker-values stub: the two register stores the game made, then the
    // start value into -0xC8 and step and big step into -0xBC as one qword.
    std::uint8_t values[43] = {0x44, 0x89, 0xB5, 0x3C, 0xFF, 0xFF, 0xFF, 0x89, 0x9D, 0x40, 0xFF, 0xFF, 0xFF, 0x48, 0xB8};
    const u64 steps = reinterpret_cast<u64>(&picker_steps[0]);
    // 15 bytes of code, 8 of address and a 20-byte tail make 43, so this stub ends at byte 59,
    // before the one at 64.
    std::memcpy(values + 15, &steps, 8);
    const std::uint8_t tail[20] = {0x8B, 0x10, 0x89, 0x95, 0x38, 0xFF, 0xFF, 0xFF, 0x48, 0x8B,
                                   0x50, 0x04, 0x48, 0x89, 0x95, 0x44, 0xFF, 0xFF, 0xFF, 0xC3};
    std::memcpy(values + 23, tail, sizeof(tail));
    std::memcpy(cursor + 16, values, sizeof(values));

    const u64 stub = reinterpret_cast<u64>(cursor);
    if (!InCallReach(s.image + Q::kItemCommandsCall + 5, stub) || !InCallReach(s.image + Q::kPickerSetUp + 5, stub + 16)) {
        Print("Trade menu: stub out of call range, no Give row\n");
        return false;
    }
    const std::int32_t to_hook = static_cast<std::int32_t>(stub - (s.image + Q::kItemCommandsCall + 5));
    std::uint8_t call[5] = {0xE8};
    std::memcpy(call + 1, &to_hook, 4);
    // The replacement covers the original 43 bytes exactly: a 5-byte call, then a 2-byte jump over
    // the next 0x24 (36) bytes. 5 + 2 + 36 = 43, so execution resumes right after the old block
    // and never reaches the 0xCC filler.
    std::uint8_t set_up[43];
    std::memset(set_up, 0xCC, sizeof(set_up));
    const std::int32_t to_values = static_cast<std::int32_t>(stub + 16 - (s.image + Q::kPickerSetUp + 5));
    set_up[0] = 0xE8;
    std::memcpy(set_up + 1, &to_values, 4);
    set_up[5] = 0xEB;
    set_up[6] = 0x24;
    if (!Core::WriteCode(s.image + Q::kItemCommandsCall, call) || !Core::WriteCode(s.image + Q::kPickerSetUp, set_up)) {
        Print("Trade menu: unexpected code in the inventory, no Give row\n");
        return false;
    }
    // The cursor moves only on success, so after a failure the caller's position in the hook page
    // is unchanged.
    cursor += Q::kStubBytes;
    s.installed = true;
    qmcoop_trade_set_ui_tick(&QmTradeMenu::TickCall);
    qmcoop_trade_set_namer(&QmTradeMenu::NameItem);
    Print("Trade menu: in (Give rows, offers asked in the world)\n");
    return true;
}

} // namespace trade_menu
} // namespace

bool QmTradeMenu::PatchImage(void* image_base, std::uint64_t size, std::uint8_t*& cursor) {
    return trade_menu::Patch(image_base, size, cursor);
}

void QmTradeMenu::TickCall() {
    trade_menu::Tick();
}

bool QmTradeMenu::NameItem(std::uint32_t code, char* name, std::uint64_t size) {
    return trade_menu::Name(code, name, size);
}

// Gives the live values the stub would read now; they differ from the resting ones only while
// GiveCall is opening an echoes picker.
QmTradeMenu::PickerSteps QmTradeMenu::Steps() {
    return {trade_menu::picker_steps[0], trade_menu::picker_steps[1], trade_menu::picker_steps[2]};
}
