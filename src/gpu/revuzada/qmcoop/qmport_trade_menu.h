#pragma once

// Trading and duel questions in the game's own menus. In the inventory the
// command list of an item gains Give rows (one per trade partner, at most
// three, when the item may be traded) and Give Blood Echoes rows (when echoes
// are held); picking one opens the game's quantity picker with a question,
// and confirming it offers the trade. Trade offers, duel challenges and the
// notices of both open as the game's own yes/no or notice box from the co-op
// tick. Everything runs on the game thread; game routines are called, and the
// hooks entered, with the game's (System V) convention.
//
// Installed at start-up by the game menu's patches (after its own hooks, with
// its hook page's cursor at byte 128); inert until then.

#include <cstdint>

class QmTradeMenu {
public:
    // Image offsets of the game's inventory and dialog code and data.
    static constexpr std::uint64_t kRowFilter = 0x1BD8150;
    static constexpr std::uint64_t kItemCommandsCall = 0x1BA152A;
    static constexpr std::uint64_t kItemCommands = 0x1BEA630;
    static constexpr std::uint64_t kSelectCheckCall = 0x1BA2D81;
    static constexpr std::uint64_t kPickerSetUp = 0x1C2040E;
    static constexpr std::uint64_t kPicker = 0x1C203C0;
    static constexpr std::uint64_t kPickerDatum = 0x49B4736;
    static constexpr std::uint64_t kAddCommandRow = 0x1B4C9A0;
    static constexpr std::uint64_t kMenuStep = 0x195DB60;
    static constexpr std::uint64_t kPlainCallbackTable = 0x533AED0;
    static constexpr std::uint64_t kInventoryItemTable = 0x533FE00;
    static constexpr std::uint64_t kPlayerHolder = 0x553B130;
    static constexpr std::uint64_t kEquipmentCheck = 0x14D0430;
    static constexpr std::uint64_t kSelectCheck = 0x16E4F00;
    static constexpr std::uint64_t kDialogManager = 0x5562878;
    static constexpr std::uint64_t kCurrentMenu = 0x176BAB0;
    static constexpr std::uint64_t kQuestionBox = 0x1C1ED10;
    static constexpr std::uint64_t kNoticeBox = 0x1C1F500;
    static constexpr std::uint64_t kPushBox = 0x1BB27A0;
    static constexpr std::uint64_t kGameAllocate = 0x2BBE9A8;
    static constexpr std::uint64_t kGameFree = 0x2BBE588;

    static constexpr std::uint8_t kRowFilterPrologue[8] = {0x55, 0x48, 0x89, 0xE5, 0x53, 0x50, 0x48, 0x89};
    static constexpr std::uint8_t kKeepEveryRow[3] = {0xB0, 0x01, 0xC3};
    static constexpr std::uint8_t kItemCommandsCallBytes[5] = {0xE8, 0x01, 0x91, 0x04, 0x00};
    static constexpr std::uint8_t kPickerSetUpBytes[43] = {
        0xC7, 0x85, 0x38, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x44, 0x89, 0xB5, 0x3C, 0xFF,
        0xFF, 0xFF, 0x89, 0x9D, 0x40, 0xFF, 0xFF, 0xFF, 0xC7, 0x85, 0x44, 0xFF, 0xFF, 0xFF, 0x01,
        0x00, 0x00, 0x00, 0xC7, 0x85, 0x48, 0xFF, 0xFF, 0xFF, 0x0A, 0x00, 0x00, 0x00};
    /// Stub bytes the trade menu takes from the hook page.
    static constexpr std::uint64_t kStubBytes = 80;

    /// Installs the rows, the picker values and the registrations; prints the
    /// outcome. Advances the cursor by kStubBytes on success. A wrong byte at
    /// any site installs nothing of the rows (one line says which check).
    static bool PatchImage(void* image, std::uint64_t size, std::uint8_t*& cursor);

    /// The per-tick step the co-op session runs on the game thread.
    static void TickCall();
    /// The session's namer: the save editor's name of the code.
    static bool NameItem(std::uint32_t code, char* name, std::uint64_t size);

    /// The picker's start value, step and big step (resting 1, 1, 10).
    struct PickerSteps {
        std::uint32_t start;
        std::uint32_t step;
        std::uint32_t big_step;
    };
    static PickerSteps Steps();
};
