#pragma once

// The game side's test fixture on top of the synthetic image and world: stubs
// of the game's routines that jump into C++ fakes, the game's event-flag
// manager with its block tree built from a map of block id to bytes (which the
// fake flag routines read and write, most significant bit first), and a
// steady clock driven by hand.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "coop_game/synthetic_world.h"

namespace CoopGame {

/// pop rbp: the undo of the common prologue (kFramePrologue).
inline constexpr std::uint8_t kFrameUndo[] = {0x5D};

/// Writes at the image offset the prologue, its undo, then
/// movabs rax, target; jmp rax. Returns the stub's bytes.
std::vector<std::uint8_t> WriteRoutineStub(MappedGame& game, std::uint64_t offset, const void* target,
                                           std::span<const std::uint8_t> prologue = kFramePrologue,
                                           std::span<const std::uint8_t> undo = kFrameUndo);

/// An object of a game class: its first 8 bytes are image base + the table's
/// offset, the rest zero.
std::uint64_t MakeGameObject(MappedGame& game, SyntheticWorld& world, std::uint64_t vtable_offset,
                             std::uint64_t size = 0x100);
/// Sets the image's 8-byte global at the offset.
void SetGlobal(MappedGame& game, std::uint64_t offset, std::uint64_t value);

/// One guest page of its own, zeroed: readable and writable, or readable only
/// once `MakeReadOnly` ran. `Unmapped` gives the address of a page that was
/// mapped and released again.
class GuestPage {
public:
    GuestPage();
    ~GuestPage();
    GuestPage(const GuestPage&) = delete;
    GuestPage& operator=(const GuestPage&) = delete;

    std::uint64_t address() const { return address_; }
    void MakeReadOnly();
    static std::uint64_t Unmapped();

private:
    std::uint64_t address_ = 0;
};

/// A block as the manager's tree holds it: storage kind 1 (the flat array),
/// 2 (its own address) or any other (no storage).
struct FakeBlock {
    std::vector<std::uint8_t> bytes;
    std::uint32_t kind = 2;
};

/// The game's flag manager at its place in the image, with the fake read and
/// write routines written at theirs. One at a time per process.
class FakeFlagManager {
public:
    enum class Shape { Balanced, LeftChain };

    FakeFlagManager(MappedGame& game, SyntheticWorld& world, std::uint32_t flags_per_block,
                    std::uint32_t bytes_per_block, const std::map<std::uint32_t, FakeBlock>& blocks,
                    Shape shape = Shape::Balanced);
    ~FakeFlagManager();
    FakeFlagManager(const FakeFlagManager&) = delete;
    FakeFlagManager& operator=(const FakeFlagManager&) = delete;

    std::uint64_t manager() const { return manager_; }
    std::uint64_t head() const { return head_; }
    /// The node of a block id (0 when none).
    std::uint64_t node(std::uint32_t id) const;
    /// The guest address of a block's bytes (0 when it has no storage).
    std::uint64_t block_address(std::uint32_t id) const;

    bool Get(std::int32_t flag) const;
    void Set(std::int32_t flag, bool on);
    /// Flags the fake write routine refuses to change (it records the call only).
    void Refuse(std::int32_t flag) { refused_.push_back(flag); }

    std::uint64_t reads() const { return reads_; }
    std::uint64_t writes() const { return writes_; }
    std::uint64_t last_manager() const { return last_manager_; }

    static std::uint32_t ReadRoutine(std::uint64_t manager, std::int32_t flag, std::uint32_t count);
    static void WriteRoutine(std::uint64_t zero, std::int32_t flag, std::uint32_t value);

private:
    std::uint8_t* BitByte(std::int32_t flag, std::uint8_t& mask) const;

    MappedGame& game_;
    SyntheticWorld& world_;
    std::uint32_t flags_per_block_;
    std::uint32_t bytes_per_block_;
    std::uint64_t manager_ = 0;
    std::uint64_t head_ = 0;
    std::map<std::uint32_t, std::uint64_t> nodes_;
    std::map<std::uint32_t, std::uint64_t> addresses_;
    std::vector<std::int32_t> refused_;
    std::uint64_t reads_ = 0;
    std::uint64_t writes_ = 0;
    std::uint64_t last_manager_ = 0;
};

/// push rbp; mov rbp, rsp; push r15: the function entry of the complete site
/// table's made-up call rows, and its undo.
inline constexpr std::uint8_t kFunctionEntry[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
inline constexpr std::uint8_t kFunctionEntryUndo[] = {0x41, 0x5F, 0x5D};

/// Like WriteRoutineStub, for a routine with little room before the next one:
/// the prologue, its undo and a near jump to `far_offset`, where
/// movabs rax, target; jmp rax goes.
void WriteNearRoutineStub(MappedGame& game, std::uint64_t offset, std::uint64_t far_offset, const void* target,
                          std::span<const std::uint8_t> prologue = kFunctionEntry,
                          std::span<const std::uint8_t> undo = kFunctionEntryUndo);

/// One call of a fake join routine: its name and first argument.
struct JoinCall {
    std::string routine;
    std::uint64_t argument = 0;
    std::uint64_t second = 0;

    bool operator==(const JoinCall&) const = default;
};

/// What the joining steps find in the game: the summon-manager root with the
/// player's area, the local transform chain (ending at the local player's
/// physics record), the reload-state object, the add-effect virtual in the
/// local player's class table, and fakes (with the complete table's function
/// entry) of the warp routines, the summon reload and the reload-state setter,
/// each recording its call. One at a time per process.
class FakeJoinGame {
public:
    FakeJoinGame(MappedGame& game, SyntheticWorld& world);
    ~FakeJoinGame();
    FakeJoinGame(const FakeJoinGame&) = delete;
    FakeJoinGame& operator=(const FakeJoinGame&) = delete;

    std::uint64_t summon_root() const { return summon_root_; }
    std::uint64_t reload_state() const { return reload_state_; }
    std::uint64_t physics() const { return physics_; }
    void SetArea(std::uint32_t area);
    void SetTransform(float x, float y, float z, float heading);
    /// Cuts the transform chain at its third link.
    void CutTransformChain();

    /// The routines' calls in order, and their names.
    std::vector<JoinCall> calls;
    std::vector<std::string> Names() const;
    std::size_t Count(const std::string& routine) const;
    /// The calls of the routine with this second argument.
    std::size_t Count(const std::string& routine, std::uint64_t second) const;

    // How the fakes answer.
    bool select_answer = true;
    /// The requested map the select leaves; none: the transported map.
    std::optional<std::uint32_t> select_map;
    std::int32_t transition_answer = 1;
    std::int32_t phase_after_reload = 3;
    std::int32_t phase_after_setter = 3;
    /// The reload marks as the transition call saw them.
    std::uint32_t marks_at_transition = 0;

    static FakeJoinGame* current;

private:
    MappedGame& game_;
    SyntheticWorld& world_;
    std::uint64_t summon_root_ = 0;
    std::uint64_t reload_state_ = 0;
    std::uint64_t physics_ = 0;
    std::uint64_t chain_link_ = 0;
};

/// One row of a parameter table: its id and its data.
struct ParamRow {
    std::int32_t id = 0;
    std::vector<std::uint8_t> data;
};

/// The game's parameter repository at its place in the image: 1024 slots, each
/// a record whose pointer at +0x70 leads to a holder whose pointer at +0x70 is
/// the table, in the game's format (64-byte header with the row count at +0x0A
/// and the type name at +0x0C, then 24-byte row entries sorted by id, then the
/// rows' data). One at a time per process.
class FakeParamRepository {
public:
    FakeParamRepository(MappedGame& game, SyntheticWorld& world);
    ~FakeParamRepository();
    FakeParamRepository(const FakeParamRepository&) = delete;
    FakeParamRepository& operator=(const FakeParamRepository&) = delete;

    std::uint64_t repository() const { return repository_; }
    /// A table of the type in the slot (0 to 1023); its address. Rows are sorted by id.
    std::uint64_t AddTable(std::uint32_t slot, std::string_view type, std::vector<ParamRow> rows);
    /// The same, written at `at` (which has room for TableBytes of the rows).
    std::uint64_t AddTableAt(std::uint64_t at, std::uint32_t slot, std::string_view type, std::vector<ParamRow> rows);
    static std::uint64_t TableBytes(const std::vector<ParamRow>& rows);
    /// Empties the slot (the table stays where it was).
    void ClearSlot(std::uint32_t slot);

private:
    MappedGame& game_;
    SyntheticWorld& world_;
    std::uint64_t repository_ = 0;
};

/// The co-op clocks on a hand-driven steady clock, put back when it goes. The
/// time is atomic: other threads of a test may read the clock while it moves.
class FakeClock {
public:
    explicit FakeClock(std::int64_t start_ms = 100'000);
    ~FakeClock();
    void Advance(std::int64_t ms) { now_ns += ms * 1'000'000; }
    static std::atomic<std::int64_t> now_ns;
};

} // namespace CoopGame
