/*
 * Stands in for the game routines that the trade menu hooks or calls, and plays the game's side
 * when the game would call back. Install writes the site bytes and points the routine addresses at
 * plain functions that log their arguments through one process-wide pointer. Callables handed over
 * by the trade menu are copied out as 24 raw bytes, and the driver functions later run such copies
 * through the third entry of their table. Install has to come before the image is patched, and the
 * fakes may run only until Uninstall clears the pointer.
 */
#include "coop_game_state/trade_menu_fake.h"

#include <sys/mman.h>

#include <cstring>

#include "coop_game/fake_game_menu.h"
#include "coop_game/game_fixture.h"

namespace TradeMenuFake {

namespace {

// The stubs carry no context argument, so the fakes find their log through this pointer and
// dereference it without a check.
Recorder* recorder = nullptr;

// The first eight bytes of a text object point at its UTF-16 characters.
std::u16string TextOf(u64 text_object) {
    const char16_t* text = nullptr;
    std::memcpy(&text, reinterpret_cast<const void*>(text_object), 8);
    return CoopGame::TextAt(text);
}

// Offset 32 of a function object holds the address of its callable; zero means empty and yields 24
// zero bytes. The copy lets a test run the command later without relying on the caller's object.
std::array<std::uint8_t, 24> CallableOf(u64 function) {
    u64 callable = 0;
    std::memcpy(&callable, reinterpret_cast<const void*>(function + 32), 8);
    std::array<std::uint8_t, 24> bytes{};
    if (callable != 0) {
        std::memcpy(bytes.data(), reinterpret_cast<const void*>(callable), 24);
    }
    return bytes;
}

u64 FakeItemCommands(u64 first, u64 list, u64 context) {
    recorder->commands.push_back({first, list, context});
    return 0x77;
}

u64 FakeAddRow(u64 list, u64 texts, u64 function, u64) {
    Row row;
    row.label = TextOf(texts);
    // Label and help are two text objects, the second 64 bytes after the first.
    row.help = TextOf(texts + 64);
    row.list = list;
    row.callable = CallableOf(function);
    std::memcpy(&row.table, row.callable.data(), 8);
    recorder->rows.push_back(row);
    return 1;
}

std::int32_t FakeEquipmentCheck(u64 equipment, u64 index) {
    recorder->equipment_checks.emplace_back(equipment, index);
    return recorder->equipment_state;
}

// Answers false, so a true from the patched check can't have come from here.
bool FakeSelectCheck(u64 index) {
    recorder->select_checks.push_back(index);
    return false;
}

u64 FakePicker(u64 result, u64 boxes, u64 datum, u64 question, u64 start, u64 most, u64 ok, u64) {
    PickerCall call;
    call.result = result;
    call.boxes = boxes;
    call.datum = datum;
    call.question = TextOf(question);
    call.start = static_cast<u32>(start);
    call.most = static_cast<u32>(most);
    // Read during the call, because the steps are back at their resting values once the picker has
    // returned.
    call.steps_inside = QmTradeMenu::Steps();
    call.ok = CallableOf(ok);
    std::memcpy(&call.ok_table, call.ok.data(), 8);
    recorder->pickers.push_back(call);
    const u64 opened = 0x1234;
    // The result travels through memory the caller supplies: the fake fills it with a marker and
    // returns the same address.
    std::memcpy(reinterpret_cast<void*>(result), &opened, 8);
    return result;
}

u64 FakeMenuStep(u64 result, u64, u64 two) {
    recorder->menu_steps.push_back(two);
    return result;
}

// Counts a release without freeing anything, so the object's memory stays readable for the test.
void FakeDestroy(u64) {
    ++recorder->destroyed;
}

u64 FakeCurrentMenu() {
    return recorder->menu;
}

u64 MakeBox(u64 routine, u64 out, u64 text) {
    const u64 box = recorder->world->Allocate(0x40);
    recorder->world->Put<u64>(box, recorder->box_table);
    // The count starts at 1 for the reference handed out through out; a push raises it to 2.
    recorder->world->Put<std::int32_t>(box + 8, 1);
    std::memcpy(reinterpret_cast<void*>(out), &box, 8);
    recorder->boxes.push_back({routine, box, TextOf(text)});
    return out;
}
u64 FakeQuestionBox(u64 out, u64, u64 text) {
    return MakeBox(QmTradeMenu::kQuestionBox, out, text);
}
u64 FakeNoticeBox(u64 out, u64, u64 text) {
    return MakeBox(QmTradeMenu::kNoticeBox, out, text);
}
// The menu takes a reference of the box and hands back a handle of its own.
u64 FakePushBox(u64 pushed, u64, u64 box, u64 function) {
    recorder->world->Put<std::int32_t>(box + 8, recorder->world->Get<std::int32_t>(box + 8) + 1);
    const u64 handle = recorder->world->Allocate(0x20);
    recorder->world->Put<u64>(handle, recorder->box_table);
    recorder->world->Put<std::int32_t>(handle + 8, 1);
    std::memcpy(reinterpret_cast<void*>(pushed), &handle, 8);
    const auto callable = CallableOf(function);
    // A box and its abort callable share an index as long as each box made is pushed once, in
    // order.
    recorder->aborts.push_back(callable);
    std::memcpy(&recorder->abort_table, callable.data(), 8);
    return pushed;
}

/// The call entry (the third) of a callable's operation table.
u64 CallEntry(u64 table) {
    u64 entries[8];
    std::memcpy(entries, reinterpret_cast<const void*>(table), sizeof(entries));
    return entries[2];
}

} // namespace

void Install(CoopGame::MappedGame& game, CoopGame::SyntheticWorld& world, Recorder& record) {
    recorder = &record;
    // These bytes go in before the patch; written afterwards, they would undo the redirected
    // sites.
    std::memcpy(game.at(QmTradeMenu::kRowFilter), QmTradeMenu::kRowFilterPrologue, 8);
    std::memcpy(game.at(QmTradeMenu::kItemCommandsCall), QmTradeMenu::kItemCommandsCallBytes, 5);
    std::memcpy(game.at(QmTradeMenu::kPickerSetUp), QmTradeMenu::kPickerSetUpBytes, 43);
    std::memcpy(game.at(QmTradeMenu::kSelectCheckCall), kSelectCheckCallBytes, 5);
    CoopGame::WriteRoutineStub(game, QmTradeMenu::kItemCommands, reinterpret_cast<const void*>(&FakeItemCommands));
    CoopGame::WriteRoutineStub(game, QmTradeMenu::kAddCommandRow, reinterpret_cast<const void*>(&FakeAddRow));
    CoopGame::WriteRoutineStub(game, QmTradeMenu::kEquipmentCheck, reinterpret_cast<const void*>(&FakeEquipmentCheck));
    CoopGame::WriteRoutineStub(game, QmTradeMenu::kSelectCheck, reinterpret_cast<const void*>(&FakeSelectCheck));
    CoopGame::WriteRoutineStub(game, QmTradeMenu::kPicker, reinterpret_cast<const void*>(&FakePicker));
    CoopGame::WriteRoutineStub(game, QmTradeMenu::kMenuStep, reinterpret_cast<const void*>(&FakeMenuStep));
    CoopGame::WriteRoutineStub(game, QmTradeMenu::kCurrentMenu, reinterpret_cast<const void*>(&FakeCurrentMenu));
    CoopGame::WriteRoutineStub(game, QmTradeMenu::kQuestionBox, reinterpret_cast<const void*>(&FakeQuestionBox));
    CoopGame::WriteRoutineStub(game, QmTradeMenu::kNoticeBox, reinterpret_cast<const void*>(&FakeNoticeBox));
    CoopGame::WriteRoutineStub(game, QmTradeMenu::kPushBox, reinterpret_cast<const void*>(&FakePushBox));
    record.world = &world;
    record.menu = world.Allocate(0x100);
    record.box_table = world.Allocate(0x10);
    world.Put<u64>(record.box_table, reinterpret_cast<u64>(&FakeDestroy));
    record.dialog = world.Allocate(0x400);
    CoopGame::SetGlobal(game, QmTradeMenu::kDialogManager, record.dialog);
}

void Uninstall() {
    recorder = nullptr;
}

u64 ItemCommandsEntry(CoopGame::MappedGame& game) {
    std::int32_t rel = 0;
    std::memcpy(&rel, game.at(QmTradeMenu::kItemCommandsCall + 1), 4);
    // The displacement is signed and counts from the end of the five-byte call: -16 gives a target
    // 11 bytes before the call.
    return game.base() + QmTradeMenu::kItemCommandsCall + 5 + static_cast<std::int64_t>(rel);
}

u64 OpenCommands(u64 entry, u64 first, u64 list, u64 context) {
    return reinterpret_cast<u64 (*)(u64, u64, u64)>(entry)(first, list, context);
}

u64 RunRow(const Row& row, u64 result, u64 context) {
    auto impl = row.callable;
    return reinterpret_cast<u64 (*)(u64, void*, u64)>(CallEntry(row.table))(result, impl.data(), context);
}

// The callable comes separately from the picker so a test can alter its captured words first; the
// table is still the picker's.
u64 ConfirmPicker(const PickerCall& picker, std::array<std::uint8_t, 24> ok, u64 result, u64 count_at) {
    return reinterpret_cast<u64 (*)(u64, void*, const u32*)>(CallEntry(picker.ok_table))(
        result, ok.data(), reinterpret_cast<const u32*>(count_at));
}

bool AbortPoll(const Recorder& record, std::size_t box) {
    auto impl = record.aborts.at(box);
    return reinterpret_cast<bool (*)(void*, u64)>(CallEntry(record.abort_table))(impl.data(), 0);
}

// Sets the count to 1 instead of lowering it, which leaves the trade menu's reference as the last
// one.
void GameCloses(const Recorder& record, std::size_t box) {
    record.world->Put<std::int32_t>(record.boxes.at(box).object + 8, 1);
}

// The row stays in rdi while the frame moves from rsi to rbp, where the stub looks for it. Pushing
// rbp saves the caller's value and also brings the stack to the 16-byte alignment a call needs.
SelectThunk::SelectThunk(u64 stub) {
    page_ = static_cast<std::uint8_t*>(
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    // push rbp; mov rbp, rsi; movabs rax, stub; call rax; pop rbp; ret
    std::uint8_t code[17] = {0x55, 0x48, 0x89, 0xF5, 0x48, 0xB8};
    std::memcpy(code + 6, &stub, 8);
    code[14] = 0xFF;
    code[15] = 0xD0;
    code[16] = 0x5D;
    std::memcpy(page_, code, sizeof(code));
    page_[17] = 0xC3;
}

SelectThunk::~SelectThunk() {
    ::munmap(page_, 4096);
}

bool SelectThunk::operator()(u64 row, u64 frame) const {
    return reinterpret_cast<bool (*)(u64, u64)>(page_)(row, frame);
}

} // namespace TradeMenuFake
