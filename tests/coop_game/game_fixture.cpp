/*
 * Sets up the parts of the game that tests need inside a mapped image: objects, globals and code
 * stubs that jump to host functions. The flag manager and the param repository are built as guest
 * structures and hung on their globals, while the clock replaces the time source by a settable
 * counter. The joining fake stubs the routines of those steps, logs their calls in order and
 * writes the results a test has chosen. Stubs carry no context, so the flag and joining fakes find
 * their object through a static pointer, which must be set while the stubs can be called.
 */
#include "coop_game/game_fixture.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "runtime/memory/memory_map.h"

namespace CoopGame {

namespace Coop = Core::Quillmoor::Coop;
using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

namespace {

FakeFlagManager* current = nullptr;
// Just covers the last field written to a node, the eight bytes at +0x30.
constexpr u64 kNodeSize = 0x38;

/// Writes a stub into the image's code. A hook placed by the install gives
/// its pages back the code's protection (read and execute), so the stub's
/// pages are made writable again first, as the mapped image starts out.
void WriteStubCode(MappedGame& game, u64 offset, std::span<const u8> code) {
    const u64 page = 0x1000;
    const u64 start = reinterpret_cast<u64>(game.at(offset)) & ~(page - 1);
    // Rounds up past the last byte, so code that crosses a page boundary gets both pages: 22 bytes
    // at 0x1FF8 give the range 0x1000 to 0x3000.
    const u64 end = (reinterpret_cast<u64>(game.at(offset)) + code.size() + page - 1) & ~(page - 1);
    ::mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ | PROT_WRITE | PROT_EXEC);
    std::memcpy(game.at(offset), code.data(), code.size());
}

} // namespace

// The code is the prologue, its undo and a 12-byte absolute jump that reaches any host address.
// Only rax is lost on the way, so register arguments arrive unchanged. The returned bytes are what
// now stands at the offset.
std::vector<u8> WriteRoutineStub(MappedGame& game, u64 offset, const void* target, std::span<const u8> prologue,
                                 std::span<const u8> undo) {
    std::vector<u8> code(prologue.begin(), prologue.end());
    code.insert(code.end(), undo.begin(), undo.end());
    code.insert(code.end(), {0x48, 0xB8}); // movabs rax, target
    const u64 address = reinterpret_cast<u64>(target);
    // Lowest byte first, as the instruction expects its operand.
    for (int i = 0; i < 8; ++i) {
        code.push_back(static_cast<u8>(address >> (8 * i)));
    }
    code.insert(code.end(), {0xFF, 0xE0}); // jmp rax
    WriteStubCode(game, offset, code);
    return code;
}

u64 MakeGameObject(MappedGame& game, SyntheticWorld& world, u64 vtable_offset, u64 size) {
    // The size is raised to 8 if needed, because the first eight bytes take the class table's
    // address.
    const u64 object = world.Allocate(std::max<u64>(size, 8));
    world.Put(object, game.base() + vtable_offset);
    return object;
}

void SetGlobal(MappedGame& game, u64 offset, u64 value) {
    std::memcpy(game.at(offset), &value, sizeof(value));
}

GuestPage::GuestPage() {
    void* at = nullptr;
    if (Runtime::Memory::map_flexible(&at, Runtime::Memory::kPageSize, 0x03, 0) != 0) {
        // After this throw the destructor does not run, so nothing is released that was never
        // mapped.
        throw std::runtime_error("no flexible memory for a guest page");
    }
    address_ = reinterpret_cast<u64>(at);
    std::memset(at, 0, Runtime::Memory::kPageSize);
}

GuestPage::~GuestPage() {
    Runtime::Memory::release_flexible(reinterpret_cast<void*>(address_), Runtime::Memory::kPageSize);
}

// Applies to the whole page, so anything a test wants in it has to be written first.
void GuestPage::MakeReadOnly() {
    Runtime::Memory::kernel_mprotect(reinterpret_cast<void*>(address_), Runtime::Memory::kPageSize, 0x01);
}

// The address is read before the page is released on return. It stays unmapped only until a later
// mapping takes the place.
u64 GuestPage::Unmapped() {
    const GuestPage page;
    return page.address();
}

FakeFlagManager::FakeFlagManager(MappedGame& game, SyntheticWorld& world, u32 flags_per_block,
                                 u32 bytes_per_block, const std::map<u32, FakeBlock>& blocks, Shape shape)
    : game_(game), world_(world), flags_per_block_(flags_per_block), bytes_per_block_(bytes_per_block) {
    if (current != nullptr) {
        throw std::logic_error("one fake flag manager at a time");
    }
    current = this;
    manager_ = MakeGameObject(game, world, Coop::kFlagManagerVtable);
    world.Put(manager_ + 0x1C, flags_per_block);
    world.Put(manager_ + 0x20, bytes_per_block);
    // Blocks of kind 1 share one array, so they are counted first to size it.
    u32 flat = 0;
    for (const auto& [id, block] : blocks) {
        flat += block.kind == 1 ? 1 : 0;
    }
    const u64 array = world.Allocate(std::max<u64>(u64{flat} * bytes_per_block, 16));
    world.Put(manager_ + 0x28, array);
    head_ = world.Allocate(kNodeSize);
    // Only the head gets this byte, which tells the sentinel from the nodes of real blocks.
    world.Put<u8>(head_ + 0x19, 1);
    world.Put(manager_ + 0x38, head_);

    std::vector<u32> ids;
    u32 index = 0;
    // The map yields ids in ascending order, and both tree shapes below rely on that for their
    // search order.
    for (const auto& [id, block] : blocks) {
        const u64 n = world.Allocate(kNodeSize);
        nodes_[id] = n;
        ids.push_back(id);
        world.Put(n + 0x20, id);
        world.Put(n + 0x28, block.kind);
        u64 address = 0;
        // Kind 1 stores its index in the shared array: with 0x80 bytes per block, index 2 lies at
        // +0x100. Kind 2 stores the address of its own buffer. Another kind gets a node but no
        // storage, so its flags read as off.
        if (block.kind == 1) {
            address = array + u64{index} * bytes_per_block;
            world.Put(n + 0x30, index++);
        } else if (block.kind == 2) {
            address = world.Allocate(bytes_per_block);
            world.Put(n + 0x30, address);
        }
        if (address != 0) {
            // Initial bytes beyond the block's size are cut off.
            std::memcpy(reinterpret_cast<void*>(address), block.bytes.data(),
                        std::min<std::size_t>(block.bytes.size(), bytes_per_block));
            addresses_[id] = address;
        }
    }
    // Children: the sentinel (head) ends every branch.
    auto link = [&](u64 node, u64 left, u64 right, u64 parent) {
        // A child of 0 stands for none and becomes the head, so a walk ends at the sentinel and
        // not at a null pointer.
        world.Put(node + 0x00, left == 0 ? head_ : left);
        world.Put(node + 0x08, parent);
        world.Put(node + 0x10, right == 0 ? head_ : right);
    };
    u64 root = head_;
    if (shape == Shape::LeftChain) {
        // Each node is the left child of the next: as deep as there are blocks.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Ids 1, 2 and 3 give root 3 with left child 2, whose left child is 1.
            const u64 left = i == 0 ? 0 : nodes_[ids[i - 1]];
            const u64 parent = i + 1 < ids.size() ? nodes_[ids[i + 1]] : head_;
            link(nodes_[ids[i]], left, 0, parent);
        }
        if (!ids.empty()) {
            root = nodes_[ids.back()];
        }
    } else {
        // The middle id becomes the node and each half a subtree: of five ids, the one at index 2
        // is the root with those at 0 and 3 below it. The bounds are signed because mid - 1 can be
        // -1, which ends the branch. The lambda receives itself as an argument in order to
        // recurse.
        auto build = [&](auto&& self, std::ptrdiff_t lo, std::ptrdiff_t hi, u64 parent) -> u64 {
            if (lo > hi) {
                return 0;
            }
            const std::ptrdiff_t mid = lo + (hi - lo) / 2;
            const u64 n = nodes_[ids[static_cast<std::size_t>(mid)]];
            const u64 left = self(self, lo, mid - 1, n);
            const u64 right = self(self, mid + 1, hi, n);
            link(n, left, right, parent);
            return n;
        };
        const u64 built = build(build, 0, static_cast<std::ptrdiff_t>(ids.size()) - 1, head_);
        root = built == 0 ? head_ : built;
    }
    // The head's parent field leads to the root; without blocks it points to the head itself.
    world.Put(head_ + 0x08, root);
    SetGlobal(game, Coop::kFlagManagerPlace, manager_);
    WriteRoutineStub(game, Coop::kFlagReadRoutine, reinterpret_cast<const void*>(&ReadRoutine));
    WriteRoutineStub(game, Coop::kFlagWriteRoutine, reinterpret_cast<const void*>(&WriteRoutine));
}

// Clearing the global lets readers see that there is no manager. The stubs remain and use
// `current` unchecked, so they must not be called any more.
FakeFlagManager::~FakeFlagManager() {
    SetGlobal(game_, Coop::kFlagManagerPlace, 0);
    current = nullptr;
}

u64 FakeFlagManager::node(u32 id) const {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? 0 : it->second;
}

u64 FakeFlagManager::block_address(u32 id) const {
    const auto it = addresses_.find(id);
    return it == addresses_.end() ? 0 : it->second;
}

// With 1000 flags per block, flag 2010 is number 10 of block 2: byte 1, mask 0x20, as the highest
// bit comes first. Negative flags, blocks without storage and flags past the block's bytes give
// null and leave the mask alone.
u8* FakeFlagManager::BitByte(std::int32_t flag, u8& mask) const {
    if (flag < 0) {
        return nullptr;
    }
    const u32 f = static_cast<u32>(flag);
    const u32 id = f / flags_per_block_;
    const u32 within = f % flags_per_block_;
    const auto it = addresses_.find(id);
    if (it == addresses_.end() || within / 8 >= bytes_per_block_) {
        return nullptr;
    }
    mask = static_cast<u8>(0x80u >> (within % 8));
    return reinterpret_cast<u8*>(it->second) + within / 8;
}

bool FakeFlagManager::Get(std::int32_t flag) const {
    u8 mask = 0;
    const u8* byte = BitByte(flag, mask);
    return byte != nullptr && (*byte & mask) != 0;
}

// A flag without storage is ignored silently, and Get goes on answering false for it.
void FakeFlagManager::Set(std::int32_t flag, bool on) {
    u8 mask = 0;
    if (u8* byte = BitByte(flag, mask)) {
        *byte = on ? static_cast<u8>(*byte | mask) : static_cast<u8>(*byte & ~mask);
    }
}

u32 FakeFlagManager::ReadRoutine(u64 manager, std::int32_t flag, u32 count) {
    ++current->reads_;
    current->last_manager_ = manager;
    u32 value = 0;
    for (u32 k = 0; k < count; ++k) {
        // The first flag ends up as the highest bit: three flags on, off, on give 5. Beyond 32
        // flags the earliest are shifted out.
        value = (value << 1) | (current->Get(flag + static_cast<std::int32_t>(k)) ? 1u : 0u);
    }
    return value;
}

void FakeFlagManager::WriteRoutine(u64, std::int32_t flag, u32 value) {
    // Counted before the refusal check, so refused writes are included.
    ++current->writes_;
    if (std::find(current->refused_.begin(), current->refused_.end(), flag) != current->refused_.end()) {
        return;
    }
    current->Set(flag, value != 0);
}

FakeParamRepository::FakeParamRepository(MappedGame& game, SyntheticWorld& world) : game_(game), world_(world) {
    repository_ = world.Allocate(Coop::kParamRepositoryBytes);
    SetGlobal(game, Coop::kParamRepositoryPlace, repository_);
}

FakeParamRepository::~FakeParamRepository() {
    SetGlobal(game_, Coop::kParamRepositoryPlace, 0);
}

// Head, 24 bytes per row and each row's data rounded up to 16: two rows of 20 bytes need 64 + 48 +
// 64 = 176.
u64 FakeParamRepository::TableBytes(const std::vector<ParamRow>& rows) {
    u64 size = 0x40 + 24 * rows.size();
    for (const ParamRow& row : rows) {
        size += (row.data.size() + 15) & ~u64{15};
    }
    return size;
}

u64 FakeParamRepository::AddTable(u32 slot, std::string_view type, std::vector<ParamRow> rows) {
    // The size has to be taken before the rows are moved away in the next line.
    const u64 at = world_.Allocate(TableBytes(rows));
    return AddTableAt(at, slot, type, std::move(rows));
}

// The memory at `table` must hold TableBytes(rows). Rows are sorted here, so callers may pass them
// in any order.
u64 FakeParamRepository::AddTableAt(u64 table, u32 slot, std::string_view type, std::vector<ParamRow> rows) {
    std::sort(rows.begin(), rows.end(), [](const ParamRow& a, const ParamRow& b) { return a.id < b.id; });
    // The count has 16 bits, so a table can describe at most 65535 rows.
    world_.Put<std::uint16_t>(table + 0x0A, static_cast<std::uint16_t>(rows.size()));
    // At most 0x33 bytes are copied, which ends at 0x3F and keeps a long name out of the rows at
    // 0x40.
    std::memcpy(reinterpret_cast<void*>(table + 0x0C), type.data(), std::min<std::size_t>(type.size(), 0x33));
    // Offsets count from the start of the table; with two rows the first data lies at 0x70.
    u64 data = 0x40 + 24 * rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        world_.Put<std::int32_t>(table + 0x40 + 24 * i, rows[i].id);
        world_.Put<u64>(table + 0x40 + 24 * i + 8, data);
        std::memcpy(reinterpret_cast<void*>(table + data), rows[i].data.data(), rows[i].data.size());
        data += (rows[i].data.size() + 15) & ~u64{15};
    }
    // A table is reached in three steps: the slot's record, the holder at its +0x70, and the table
    // at the holder's +0x70.
    const u64 holder = world_.Allocate(0x80);
    world_.Put<u64>(holder + 0x70, table);
    const u64 record = world_.Allocate(0x80);
    world_.Put<u64>(record + 0x70, holder);
    world_.Put<u64>(repository_ + 8 * u64{slot}, record);
    return table;
}

// Only detaches the table; its memory stays as it was.
void FakeParamRepository::ClearSlot(u32 slot) {
    world_.Put<u64>(repository_ + 8 * u64{slot}, 0);
}

std::atomic<std::int64_t> FakeClock::now_ns{0};

FakeClock::FakeClock(std::int64_t start_ms) {
    now_ns = start_ms * 1'000'000;
    // The lambda captures nothing so that it can serve as a plain function, which is why the time
    // is a static member.
    Coop::SetCoopClocks([] { return now_ns.load(); }, nullptr);
}

FakeClock::~FakeClock() {
    Coop::SetCoopClocks(nullptr, nullptr);
}

} // namespace CoopGame

namespace CoopGame {

namespace {

// The routines of the joining steps in the game image.
constexpr u64 kSetForcedMap = 0x156CF10;
constexpr u64 kSetForcedPosition = 0x156CF20;
constexpr u64 kSetForcedOrientation = 0x156CF40;
constexpr u64 kSetForcedWarp = 0x156CF60;
constexpr u64 kSelectPlacement = 0x1332BC0;
constexpr u64 kStageTransition = 0x13CDE30;
constexpr u64 kSummonReload = 0x1336B90;
constexpr u64 kReloadStateSetter = 0x178D9A0;
constexpr u64 kAddEffect = 0x18C6DB0;
constexpr u64 kSummonManagerPlace = 0x553B120;
constexpr u64 kReloadStatePlace = 0x553D6D0;
/// Free code of the synthetic image for the far halves of the stubs.
constexpr u64 kFarStubs = 0x20F0000;

void Record(const char* routine, u64 argument = 0, u64 second = 0) {
    // Without an instance the call is dropped.
    if (FakeJoinGame::current != nullptr) {
        FakeJoinGame::current->calls.push_back({routine, argument, second});
    }
}

void FakeSetMap(u64 address) {
    // Logs the address it was given, not the values stored there.
    Record("map", address);
}
void FakeSetPosition(u64 address) {
    Record("position", address);
}
void FakeSetOrientation(u64 address) {
    Record("rotation", address);
}
void FakeSetWarp() {
    Record("warp");
}
bool FakeSelect(u32 first, u32 second) {
    Record("select", first, second);
    FakeJoinGame* fake = FakeJoinGame::current;
    const u64 global = Coop::GetGlobalState();
    u32 requested = 0;
    std::memcpy(&requested, reinterpret_cast<const void*>(global + 0x14C4), 4);
    // A test can make the game select another map than the one requested. The map is written even
    // when the answer is false.
    if (fake->select_map) {
        requested = *fake->select_map;
    }
    std::memcpy(reinterpret_cast<void*>(global + 0xC), &requested, 4);
    return fake->select_answer;
}
std::int32_t FakeTransition() {
    Record("transition");
    // Keeps the pending mark as it stood during the call, so a test can tell whether it was set
    // before the transition.
    FakeJoinGame::current->marks_at_transition = Coop::pending_summon_reload_map.load();
    return FakeJoinGame::current->transition_answer;
}
void FakeSummonReload() {
    Record("reload");
    std::memcpy(reinterpret_cast<void*>(FakeJoinGame::current->reload_state() + 0x84),
                &FakeJoinGame::current->phase_after_reload, 4);
}
void FakeReloadStateSetter(u64 object) {
    Record("setter", object);
    // Writes to the object passed in, so a caller with a wrong address does not change the fake's
    // reload state.
    std::memcpy(reinterpret_cast<void*>(object + 0x84), &FakeJoinGame::current->phase_after_setter, 4);
}
void FakeAddEffect(u64 player, std::int32_t effect, u64 source, std::int32_t, std::int32_t, std::int32_t, float,
                   float, float, float, float, std::int32_t) {
    // The effect is widened with its sign, so a negative one has to be given to Count in the same
    // form.
    Record("add effect", player, static_cast<u64>(effect));
    (void)source;
}

} // namespace

FakeJoinGame* FakeJoinGame::current = nullptr;

// The near half needs five bytes for its jump, so routines only 0x10 apart do not overwrite each
// other; the 12-byte absolute jump stands at far_offset.
void WriteNearRoutineStub(MappedGame& game, u64 offset, u64 far_offset, const void* target,
                          std::span<const u8> prologue, std::span<const u8> undo) {
    std::vector<u8> code(prologue.begin(), prologue.end());
    code.insert(code.end(), undo.begin(), undo.end());
    // Counted from the end of the five-byte jump: from 0x156CF10 to 0x20F0000 without a prologue
    // it is 0xB830EB. Both places must lie within the reach of a signed 32-bit value.
    const auto displacement = static_cast<std::int32_t>(far_offset - (offset + code.size() + 5));
    code.push_back(0xE9); // jmp rel32
    const auto* raw = reinterpret_cast<const u8*>(&displacement);
    code.insert(code.end(), raw, raw + 4);
    WriteStubCode(game, offset, code);
    WriteRoutineStub(game, far_offset, target, {}, {});
}

FakeJoinGame::FakeJoinGame(MappedGame& game, SyntheticWorld& world) : game_{game}, world_{world} {
    current = this;
    summon_root_ = world.Allocate(0xAA0);
    SetGlobal(game, kSummonManagerPlace, summon_root_);
    reload_state_ = world.Allocate(0x90);
    SetGlobal(game, kReloadStatePlace, reload_state_);
    // The local transform: player manager +0x60 (the local player), its +0x58,
    // that record's +0x8 (back to the player), +0x3B0, +0x68 (its physics).
    const u64 local = world.local();
    // Kept so that CutTransformChain can break the link later.
    chain_link_ = world.Get<u64>(local + 0x58);
    world.Put(chain_link_ + 0x8, local);
    physics_ = world.Get<u64>(world.Get<u64>(local + 0x3B0) + 0x68);
    const std::pair<u64, const void*> routines[] = {
        {kSetForcedMap, reinterpret_cast<const void*>(&FakeSetMap)},
        {kSetForcedPosition, reinterpret_cast<const void*>(&FakeSetPosition)},
        {kSetForcedOrientation, reinterpret_cast<const void*>(&FakeSetOrientation)},
        {kSetForcedWarp, reinterpret_cast<const void*>(&FakeSetWarp)},
        {kSelectPlacement, reinterpret_cast<const void*>(&FakeSelect)},
        {kStageTransition, reinterpret_cast<const void*>(&FakeTransition)},
        {kSummonReload, reinterpret_cast<const void*>(&FakeSummonReload)},
        {kReloadStateSetter, reinterpret_cast<const void*>(&FakeReloadStateSetter)},
        {kAddEffect, reinterpret_cast<const void*>(&FakeAddEffect)},
    };
    u64 far = kFarStubs;
    for (const auto& [offset, target] : routines) {
        // A hook the install placed at a routine leaves its page without the write right.
        for (const u64 at : {offset, far}) {
            // Two pages are opened, as a stub may start near the end of the first.
            const u64 page = (game.base() + at) & ~u64{0xFFF};
            if (::mprotect(reinterpret_cast<void*>(page), 0x2000, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
                throw std::runtime_error("a routine's page cannot be made writable");
            }
        }
        WriteNearRoutineStub(game, offset, far, target);
        // Far halves are 12 bytes long, so steps of 0x20 keep them apart.
        far += 0x20;
    }
    // The local player's class table holds the game's add-effect in its slot.
    SetGlobal(game, Core::Quillmoor::CharacterVtables[0] + 0x3F0, game.base() + kAddEffect);
}

FakeJoinGame::~FakeJoinGame() {
    // The globals and the class table's slot are cleared, but the routine stubs stay in the image.
    SetGlobal(game_, kSummonManagerPlace, 0);
    SetGlobal(game_, kReloadStatePlace, 0);
    SetGlobal(game_, Core::Quillmoor::CharacterVtables[0] + 0x3F0, 0);
    current = nullptr;
}

void FakeJoinGame::SetArea(u32 area) {
    world_.Put(summon_root_ + 0xA80, area);
}

// Writes straight to the physics record, so it works even after the chain has been cut.
void FakeJoinGame::SetTransform(float x, float y, float z, float heading) {
    world_.Put(physics_ + 0x1D4, heading);
    world_.Put(physics_ + 0x1E0, std::array<float, 3>{x, y, z});
}

// Clears the link back to the player, so a reader that follows the chain finds null there while
// the transform itself is unchanged.
void FakeJoinGame::CutTransformChain() {
    world_.Put<u64>(chain_link_ + 0x8, 0);
}

// Names come in call order, so a test can compare the whole sequence of steps.
std::vector<std::string> FakeJoinGame::Names() const {
    std::vector<std::string> names;
    for (const JoinCall& call : calls) {
        names.push_back(call.routine);
    }
    return names;
}

std::size_t FakeJoinGame::Count(const std::string& routine) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const JoinCall& c) { return c.routine == routine; }));
}

// Also matches the second argument, which for "add effect" is the effect and for "select" the
// second number.
std::size_t FakeJoinGame::Count(const std::string& routine, std::uint64_t second) const {
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [&](const JoinCall& c) { return c.routine == routine && c.second == second; }));
}

} // namespace CoopGame
