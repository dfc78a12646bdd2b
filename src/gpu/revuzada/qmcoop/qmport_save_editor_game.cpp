// The save editor's game side: the image base, the live stats through the
// guarded game-memory reads, the item list and names from the game's files,
// the editing operations (none) and the per-tick log.

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "gpu/ui/game_art.h"
#include "gpu/ui/qmport_save_editor.h"
#include "qmcoop/qmcoop_views.h"

namespace {
namespace save_editor {

namespace Coop = Core::Quillmoor::Coop;

// Link takes anything under 64 KiB as no pointer, so a null or a small integer found in a link
// field ends the walk; 0x10000 itself passes.
constexpr std::uint64_t kPointerFloor = 0x10000;
constexpr std::uint64_t kPlayerOfHolder = 8;
constexpr std::uint64_t kWorldLoaded = 0x60;
constexpr const char* kItemArchive = "dvdroot_ps4/msg/engus/item.msgbnd.dcx";
constexpr const char* kMenuArchive = "dvdroot_ps4/msg/engus/menu.msgbnd.dcx";

std::atomic<std::uint64_t> image_base{0};
// Starts at -1 so that the first valid reading is logged even when the level is 0.
std::atomic<int> logged_level{-1};
// Guards pending; RunPending holds it only for the swap, never while a step runs.
std::mutex pending_mutex;
std::vector<std::function<void()>> pending;

// The 64-bit pointer at the address when readable and not below the floor.
std::optional<std::uint64_t> Link(std::uint64_t address) {
    const auto value = Coop::ReadGame<std::uint64_t>(address);
    if (!value || *value < kPointerFloor) {
        return std::nullopt;
    }
    return value;
}

// A filled path does not prove that the bytes were loaded: it is set as soon as the name resolves,
// before the file is read or unpacked.
struct GameFile {
    std::string path;
    std::vector<std::uint8_t> bytes; // unpacked; empty when missing or not unpacked
};

GameFile ReadGameFile(const char* relative) {
    GameFile file;
    char path[1024] = {};
    if (qmcoop_game_file(relative, path, sizeof(path)) == 0) {
        return file;
    }
    file.path = path;
    const std::string packed = QmSaveEditor::ReadFile(file.path);
    if (packed.empty()) {
        return file;
    }
    // The span borrows packed's storage, so packed has to stay alive and unchanged until
    // InflateDcx returns.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    if (auto unpacked = QmGameArt::InflateDcx(bytes)) {
        file.bytes = std::move(*unpacked);
    }
    return file;
}

const QmSaveEditor::ItemList& List() {
    // Built once, on the first call, and kept until the process ends. A load that failed is kept
    // too: later calls do not read the archive again.
    static const QmSaveEditor::ItemList list = [] {
        const GameFile items = ReadGameFile(kItemArchive);
        return QmSaveEditor::LoadItemList(items.bytes, items.path);
    }();
    return list;
}

} // namespace save_editor
} // namespace


void QmSaveEditor::SetImage(void* base) {
    // The base is stored before the tick is set, so the first tick already finds it. A null base
    // makes Read give invalid stats and then takes the tick away.
    save_editor::image_base.store(reinterpret_cast<std::uint64_t>(base));
    save_editor::Coop::SetGameThreadTick(base != nullptr ? &qmgpu_game_thread_tick : nullptr);
}

// All or nothing: valid stays false unless both pointer chains and every field could be read. The
// player is reached from the image base through the holder, then the link at holder + 8.
QmSaveEditor::Stats QmSaveEditor::Read() {
    Stats stats;
    const std::uint64_t base = save_editor::image_base.load();
    if (base == 0) {
        return stats;
    }
    const auto holder = save_editor::Link(base + kPlayerHolder);
    const auto player = holder ? save_editor::Link(*holder + save_editor::kPlayerOfHolder) : std::nullopt;
    // The link at world + 0x60 is only tested for presence, as a condition for trusting the
    // player's fields; nothing is read through it.
    const auto world = save_editor::Link(base + kWorldObject);
    const auto loaded = world ? save_editor::Link(*world + save_editor::kWorldLoaded) : std::nullopt;
    if (!player || !loaded) {
        return stats;
    }
    const std::uint64_t p = *player;
    const auto level = save_editor::Coop::ReadGame<std::uint32_t>(p + 0x90);
    const auto echoes = save_editor::Coop::ReadGame<std::uint32_t>(p + 0x94);
    const auto insight = save_editor::Coop::ReadGame<std::uint32_t>(p + 0x84);
    const auto hp = save_editor::Coop::ReadGame<std::int32_t>(p + 0x14);
    const auto max_hp = save_editor::Coop::ReadGame<std::int32_t>(p + 0x18);
    if (!level || !echoes || !insight || !hp || !max_hp) {
        return stats;
    }
    // The offsets are unevenly spaced, so they are listed instead of computed: index 1 reads p +
    // 0x48, index 2 reads p + 0x58.
    constexpr std::uint64_t kAttributes[6] = {0x40, 0x48, 0x58, 0x60, 0x68, 0x70};
    for (int i = 0; i < 6; ++i) {
        const auto value = save_editor::Coop::ReadGame<std::int32_t>(p + kAttributes[i]);
        if (!value) {
            // A fresh record, because stats may be partly filled by now: a failure at index 3
            // comes after three attributes were stored.
            return Stats{};
        }
        stats.attributes[i] = *value;
    }
    stats.level = *level;
    stats.echoes = *echoes;
    stats.insight = *insight;
    stats.hp = *hp;
    stats.max_hp = *max_hp;
    stats.valid = true;
    return stats;
}

void QmSaveEditor::SetEchoes(int) {}
void QmSaveEditor::SetInsight(int) {}
void QmSaveEditor::SetAttributes(const int (&)[6]) {}
void QmSaveEditor::GiveItem(std::uint32_t, std::uint32_t, std::uint32_t) {}

void QmSaveEditor::RunPending() {
    std::vector<std::function<void()>> work;
    {
        std::scoped_lock lock(save_editor::pending_mutex);
        // Swapping empties the queue under the lock and lets the steps run outside it. A step may
        // therefore take the mutex to queue more work, which waits for the next call.
        work.swap(save_editor::pending);
    }
    for (auto& step : work) {
        step();
    }
}

const std::vector<QmSaveEditor::Item>& QmSaveEditor::Items() {
    return save_editor::List().items;
}

const std::string& QmSaveEditor::ItemsSource() {
    return save_editor::List().source;
}

// The first call reads both archives and builds the table, so it costs far more than later ones.
// An unknown code gives an empty string.
std::string QmSaveEditor::ItemName(std::uint32_t code) {
    static const ItemNames names = [] {
        const save_editor::GameFile items = save_editor::ReadGameFile(save_editor::kItemArchive);
        const save_editor::GameFile menus = save_editor::ReadGameFile(save_editor::kMenuArchive);
        ItemNames built = ItemNamesFromGameText(items.bytes, menus.bytes);
        std::printf("Save editor: %zu item names for trading\n", built.size());
        std::fflush(stdout);
        return built;
    }();
    const auto found = names.find(code);
    return found == names.end() ? std::string{} : found->second;
}

// Logs only when the level differs from the last one logged: 20 to 21 prints a line, a change in
// echoes alone does not. Invalid stats leave the logged level as it was, so coming back at the
// same level prints nothing.
extern "C" void qmgpu_game_thread_tick(void) {
    const QmSaveEditor::Stats stats = QmSaveEditor::Read();
    if (stats.valid && static_cast<int>(stats.level) != save_editor::logged_level.load()) {
        save_editor::logged_level.store(static_cast<int>(stats.level));
        std::printf("Save editor: level %d, echoes %d, insight %d, attributes %d %d %d %d %d %d, HP %d/%d\n",
                    static_cast<int>(stats.level), static_cast<int>(stats.echoes), static_cast<int>(stats.insight),
                    stats.attributes[0], stats.attributes[1], stats.attributes[2], stats.attributes[3],
                    stats.attributes[4], stats.attributes[5], stats.hp, stats.max_hp);
        std::fflush(stdout);
    }
    // Runs on every tick, even when the stats are invalid, so queued steps cannot assume a loaded
    // player.
    QmSaveEditor::RunPending();
}
