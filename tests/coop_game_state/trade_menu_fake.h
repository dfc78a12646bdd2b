#pragma once

// The game's inventory and dialog routines that the trade menu hooks, on the
// synthetic image: the bytes of the sites the trade menu patches, and fakes
// of the item-command list, its add-row routine, the equipment and select
// checks, the quantity picker, the menu step, the current menu, the question
// and notice boxes and the box push, each recording what it was handed. Game
// objects (boxes, their handles, the dialog manager) live in guest memory.
// One at a time per process; everything on the game thread.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coop_game/synthetic_world.h"
#include "qmcoop/qmport_trade_menu.h"

namespace TradeMenuFake {

using u64 = std::uint64_t;
using u32 = std::uint32_t;

/// The game's call of its select check, as it stands in the item commands.
constexpr std::uint8_t kSelectCheckCallBytes[5] = {0xE8, 0x7A, 0x21, 0xB4, 0xFF};
/// The dialog manager's answer of the box on screen (1 yes, 2 no, -1 none)
/// and its busy word.
constexpr u64 kDialogAnswer = 0x1CC;
constexpr u64 kDialogBusy = 0x2FC;

/// A row the add-row routine was handed.
struct Row {
    std::u16string label;
    std::u16string help;
    u64 list = 0;
    u64 table = 0;
    std::array<std::uint8_t, 24> callable{};
    std::int32_t kind() const { return Word<std::int32_t>(8); }
    u32 id() const { return Word<u32>(12); }
    u32 handle() const { return Word<u32>(16); }
    u32 partner() const { return Word<u32>(20); }
    template <typename T>
    T Word(std::size_t at) const;
};

/// A quantity picker the game was asked to open.
struct PickerCall {
    u64 result = 0;
    u64 boxes = 0;
    u64 datum = 0;
    std::u16string question;
    u32 start = 0;
    u32 most = 0;
    QmTradeMenu::PickerSteps steps_inside{};
    std::array<std::uint8_t, 24> ok{};
    u64 ok_table = 0;
};

struct Recorder {
    std::vector<Row> rows;
    std::vector<std::array<u64, 3>> commands; // first, list, context
    std::vector<std::pair<u64, u64>> equipment_checks;
    std::int32_t equipment_state = 0;
    std::vector<u64> select_checks;
    std::vector<PickerCall> pickers;
    std::vector<u64> menu_steps;
    struct Box {
        u64 routine = 0; ///< kQuestionBox or kNoticeBox
        u64 object = 0;
        std::u16string text;
    };
    std::vector<Box> boxes;
    std::vector<std::array<std::uint8_t, 24>> aborts; ///< the pushed boxes' abort callables
    u64 abort_table = 0;
    int destroyed = 0;
    u64 menu = 0;
    CoopGame::SyntheticWorld* world = nullptr;
    u64 box_table = 0;
    u64 dialog = 0; ///< the game's dialog manager
};

/// Writes the sites' bytes and the routines' fakes into the image, makes the
/// current menu, the boxes' table and the dialog manager, and records into
/// `record` from now on. The trade menu's patch comes after (start-up's
/// qmrevuzada_patch_image).
void Install(CoopGame::MappedGame& game, CoopGame::SyntheticWorld& world, Recorder& record);
/// Records no more.
void Uninstall();

/// The game's entry of the item commands once patched: the target of the
/// redirected call.
u64 ItemCommandsEntry(CoopGame::MappedGame& game);
/// The game opening an item's commands through it (what the game's routine answers).
u64 OpenCommands(u64 entry, u64 first, u64 list, u64 context);
/// The game running a row's command (the call entry of its table).
u64 RunRow(const Row& row, u64 result, u64 context);
/// The game confirming a picker with the count.
u64 ConfirmPicker(const PickerCall& picker, std::array<std::uint8_t, 24> ok, u64 result, u64 count_at);
/// The game's abort poll of the pushed box.
bool AbortPoll(const Recorder& record, std::size_t box);
/// The game lets go of a box (its own reference).
void GameCloses(const Recorder& record, std::size_t box);

/// Calls the select check stub as the game's code does, with its frame pointer.
class SelectThunk {
public:
    explicit SelectThunk(u64 stub);
    ~SelectThunk();
    SelectThunk(const SelectThunk&) = delete;
    SelectThunk& operator=(const SelectThunk&) = delete;
    bool operator()(u64 row, u64 frame) const;

private:
    std::uint8_t* page_ = nullptr;
};

template <typename T>
T Row::Word(std::size_t at) const {
    T v;
    std::memcpy(&v, callable.data() + at, sizeof(T));
    return v;
}

} // namespace TradeMenuFake
