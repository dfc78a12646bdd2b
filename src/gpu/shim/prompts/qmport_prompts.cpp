// The button prompts in the game's textures: recognition at upload by the
// XXH3-64 of the game's own blocks, and installation of the wanted set by
// writing BC7 blocks into guest memory through the runtime's memory map,
// after which the texture cache is told to upload the range again.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <xxhash.h>

#include "core/memory/memory_manager.h"
#include "gpu/shim/prompts/qmport_prompts.h"
#include "gpu/shim/settings/qm_settings.h"
#include "gpu/ui/overlay/font_data.h"
#include "platform/environment.h"
#include "runtime/memory/memory_services.h"

namespace QmPrompts {

using QmPromptIcons::kIconCount;
using Bytes = std::vector<std::uint8_t>;

// The hashes are passed in as a value, so a Prompts object can also be built to recognise other
// textures.
Tables Tables::Game() {
    Tables t;
    t.icons = QmPromptIcons::PlayStationHash;
    t.hud = QmPromptIcons::HudPlayStationHash;
    return t;
}

// Byte offsets of the 16-byte BC7 blocks, where a negative area means a whole icon texture.
// Replacement data is stored in this same order, block k going to offset k, so sprites have to be
// rendered row by row as well.
std::vector<std::uint32_t> BlockOffsets(int area) {
    std::vector<std::uint32_t> out;
    if (area < 0) {
        // A 32 x 32 texture has 8 x 8 = 64 blocks, taken one after another: offsets 0 to 1008,
        // 1024 bytes in all.
        for (std::uint32_t k = 0; k < 64; ++k) {
            out.push_back(k * 16);
        }
        return out;
    }
    const QmPromptIcons::Area& a = QmPromptIcons::HudAreas[static_cast<size_t>(area)];
    // The first area runs over block rows 30 to 37 and columns 165 to 171. Tiling scatters
    // neighbours in memory, so every block needs its own offset.
    for (int by = a.y / 4; by < (a.y + a.height) / 4; ++by) {
        for (int bx = a.x / 4; bx < (a.x + a.width) / 4; ++bx) {
            out.push_back(QmPromptIcons::TiledBlockOffset(bx, by, 1024));
        }
    }
    return out;
}

/// One recognised texture or HUD area: blocks as the game uploaded them, and the hash of
/// what guest memory holds there as far as the prompts know.
struct Entry {
    std::uint64_t address = 0;
    // Either icon or area is set and the other stays -1: an icon texture has no area, a HUD area
    // no icon.
    int icon = -1;
    int area = -1;
    // Kept unchanged for the entry's life, since Apply restores the game's own picture from them.
    Bytes blocks;
    // Starts as the hash of blocks and moves on with each write by Apply.
    std::uint64_t hash = 0;
};

namespace {

std::uint64_t Hash(const Bytes& bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
}

// The blocks at the offsets as guest memory holds them (gaps read as zeros).
Bytes Gather(std::uint64_t address, const std::vector<std::uint32_t>& offsets) {
    Bytes out(offsets.size() * 16);
    for (size_t k = 0; k < offsets.size(); ++k) {
        runtime_memory_read_backing(address + offsets[k], out.data() + k * 16, 16);
    }
    return out;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        const size_t end = space == std::string::npos ? text.size() : space;
        // Skipping empty pieces makes repeated spaces harmless. A text of spaces alone gives no
        // words, which Draw shows as a dash.
        if (end > at) {
            words.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return words;
}

// The numbers are positions in QmPromptIcons::Names. Two names may share an icon, as "back" and
// "share" do, and an unknown name gives -1.
int IconShowing(std::string_view name) {
    static constexpr std::pair<std::string_view, int> kTable[] = {
        {"cross", 0},  {"circle", 10},  {"square", 15},  {"triangle", 16}, {"l1", 1},
        {"l2", 2},     {"r2", 12},      {"l3", 3},       {"r3", 13},       {"r1", 11},
        {"options", 17}, {"back", 18},  {"share", 18},   {"pad_up", 7},    {"pad_down", 5}};
    for (const auto& [n, icon] : kTable) {
        if (n == name) {
            return icon;
        }
    }
    return -1;
}

bool TraceOn() {
    // Read once, at the first upload; later changes to the environment have no effect.
    static const bool on = Platform::Environment::Bit("QM_PROMPT_TRACE", false);
    return on;
}

std::mutex g_trace_mutex;
std::set<std::uint64_t> g_trace_seen;

void Trace(std::uint64_t address, std::uint64_t size, std::uint32_t width, std::uint32_t height,
           std::uint32_t levels, std::uint32_t bits) {
    // Uploads above 256 KiB are left out, which bounds the copy made below.
    if (!TraceOn() || size > 0x40000) {
        return;
    }
    Bytes bytes(size);
    runtime_memory_read_backing(address, bytes.data(), bytes.size());
    const std::uint64_t hash = Hash(bytes);
    std::scoped_lock lock(g_trace_mutex);
    // Each distinct content is reported once per run, whatever its address.
    if (!g_trace_seen.insert(hash).second) {
        return;
    }
    std::printf("Prompts trace: %ux%u levels %u bits %u, %zu bytes at %#llx, hash %016llx\n", width,
                height, levels, bits, static_cast<size_t>(size),
                static_cast<unsigned long long>(address), static_cast<unsigned long long>(hash));
    std::fflush(stdout);
    // The name is made of numbers only, in the current folder.
    char name[96];
    std::snprintf(name, sizeof(name), "prompt-trace-%ux%u-%016llx.bin", width, height,
                  static_cast<unsigned long long>(hash));
    if (std::FILE* file = std::fopen(name, "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

// One write under the map's read lock: the range must be mapped and
// still hold what this side last knew of it.
struct LockedWrite {
    const Entry* entry = nullptr;
    const std::vector<std::uint32_t>* offsets = nullptr;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    const Bytes* data = nullptr;  ///< null: check only
    // Set when the range was mapped and the hash matched, also in a check without data.
    bool intact = false;
    bool written = false;
};

// Runs as the callback of runtime_memory_read_locked, so the check and the writes fall under one
// lock and the range cannot be unmapped between them.
void WriteIfIntact(void* context) {
    auto& w = *static_cast<LockedWrite*>(context);
    // The mapping test has to come first: Gather would otherwise read a range that is gone.
    if (!runtime_memory_is_mapped(w.start, w.length) ||
        Hash(Gather(w.entry->address, *w.offsets)) != w.entry->hash) {
        return;
    }
    w.intact = true;
    if (w.data == nullptr) {
        return;
    }
    bool all = true;
    for (size_t k = 0; k < w.offsets->size(); ++k) {
        // The write stands on the left of && so that one failed block does not keep the following
        // ones from being written.
        all = runtime_memory_write_backing(w.entry->address + (*w.offsets)[k], w.data->data() + k * 16,
                                           16) &&
              all;
    }
    w.written = all;
}

} // namespace

// The mutex guards the plain containers. dirty, device and shown are atomics, so input events and
// simple queries do not wait for it.
struct Prompts::State {
    explicit State(const Tables& t) : tables(t) {}

    const Tables tables;
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    std::array<Bytes, kIconCount> keyboard_icons;
    std::array<Bytes, 3> keyboard_sprites;
    // First index the pad, second the icon. An empty entry means there is no picture for it, and
    // Apply then falls back to the game's blocks.
    std::array<std::array<Bytes, kIconCount>, 3> pad_icons;
    std::array<std::array<Bytes, 3>, 3> pad_sprites;
    // For each slot the icon to show instead, or -1 for its own. The constructor has to fill it,
    // because 0 is a valid icon number.
    std::array<int, kIconCount> pad_source;
    // Addresses of 1024 x 512 textures that have been searched for HUD areas.
    std::set<std::uint64_t> searched;
    bool keyboard_ready = false;
    // Asks the next Apply to do its work even if the wanted set is the one already shown.
    std::atomic<bool> dirty{false};
    std::atomic<int> device{-1};
    std::atomic<int> shown{kPlayStation};
    std::once_flag font_once;
    bool font_ok = false;
    std::array<std::string, kIconCount> texts;
    std::array<std::string, kIconCount> pad_names;

    void Add(std::uint64_t address, int icon, int area, Bytes blocks) {
        std::scoped_lock lock(mutex);
        for (const Entry& e : entries) {
            // The same texture uploaded again keeps its first entry, together with the hash of
            // what was last written there.
            if (e.address == address && e.area == area) {
                return;
            }
        }
        // Must be taken before the blocks are moved into the entry.
        const std::uint64_t hash = Hash(blocks);
        entries.push_back(Entry{address, icon, area, std::move(blocks), hash});
        dirty.store(true);
    }
};

Prompts::Prompts(const Tables& tables) : state_(std::make_unique<State>(tables)) {
    state_->pad_source.fill(-1);
}

Prompts::~Prompts() = default;

void Prompts::OnInput(int device) {
    // Only a change of device asks for work, so this can be called for every input event.
    if (state_->device.exchange(device) != device) {
        state_->dirty.store(true);
    }
}

void Prompts::OnControllerConnected(int device) {
    int none = -1;
    // Succeeds only while no device is known; a pad that is plugged in does not displace the
    // device in use.
    if (state_->device.compare_exchange_strong(none, device)) {
        state_->dirty.store(true);
    }
}

void Prompts::OnUpload(std::uint64_t address, std::uint64_t size, std::uint32_t width,
                       std::uint32_t height, std::uint32_t levels, std::uint32_t bits) {
    Trace(address, size, width, height, levels, bits);
    if (levels != 1 || bits != 128) {
        return;
    }
    State& s = *state_;
    if (size == 1024 && width == 32 && height == 32) {
        // Once Apply has put in another picture, the upload it causes hashes differently, matches
        // nothing and adds no entry.
        Bytes bytes = Gather(address, BlockOffsets(-1));
        const std::uint64_t hash = Hash(bytes);
        for (int i = 0; i < kIconCount; ++i) {
            if (hash == s.tables.icons[i]) {
                s.Add(address, i, -1, std::move(bytes));
                return;
            }
        }
        return;
    }
    if (width != 1024 || height != 512) {
        return;
    }
    {
        std::scoped_lock lock(s.mutex);
        // The address is noted before the search, so a large texture is gathered and hashed once,
        // whether or not it holds the prompts.
        if (!s.searched.insert(address).second) {
            return;
        }
    }
    // No return after a match: one texture can hold all three areas, and each becomes an entry of
    // its own.
    for (int a = 0; a < 3; ++a) {
        Bytes bytes = Gather(address, BlockOffsets(a));
        if (Hash(bytes) == s.tables.hud[a]) {
            s.Add(address, -1, a, std::move(bytes));
        }
    }
}

void Prompts::Configure(const char* const* texts, int count) {
    State& s = *state_;
    // SetFont writes globals that all drawing reads, so it runs once per object, before anything
    // is drawn here.
    std::call_once(s.font_once, [&] { s.font_ok = QmPromptIcons::SetFont(QmOverlay::MainFont()); });
    if (count != kIconCount || texts == nullptr) {
        return;
    }
    std::array<std::string, kIconCount> given;
    for (int i = 0; i < kIconCount; ++i) {
        // A null text counts as empty and is drawn as a dash.
        given[i] = texts[i] != nullptr ? texts[i] : "";
    }
    {
        std::scoped_lock lock(s.mutex);
        // Stored before the font is checked, so ConfiguredTexts answers even when nothing can be
        // drawn.
        s.texts = given;
    }
    if (!s.font_ok) {
        return;
    }
    // The slow part, drawing and encoding, works on local arrays without the lock. Only the
    // finished blocks are moved in under it.
    std::array<std::vector<std::string>, kIconCount> words;
    std::array<Bytes, kIconCount> icons;
    for (int i = 0; i < kIconCount; ++i) {
        words[i] = Words(given[i]);
        icons[i] = QmPromptIcons::Encode(QmPromptIcons::Draw(words[i]));
    }
    std::array<Bytes, 3> sprites;
    for (int k = 0; k < 3; ++k) {
        sprites[k] = QmPromptIcons::RenderArea(words[QmPromptIcons::HudIcon[k]],
                                               QmPromptIcons::HudAreas[k]);
    }
    std::scoped_lock lock(s.mutex);
    // Pad pictures do not depend on the texts, so they are made on the first successful call only.
    if (!s.keyboard_ready) {
        for (int p = 0; p < 3; ++p) {
            for (int j = 0; j < kIconCount; ++j) {
                QmPromptIcons::Picture picture;
                // Where DrawPad has no picture the blocks stay empty, which Apply takes as a sign
                // to use another source.
                if (QmPromptIcons::DrawPad(j, p, picture)) {
                    s.pad_icons[p][j] = QmPromptIcons::Encode(picture);
                }
            }
            for (int k = 0; k < 3; ++k) {
                QmPromptIcons::Picture picture;
                if (QmPromptIcons::DrawPad(QmPromptIcons::HudIcon[k], p, picture)) {
                    s.pad_sprites[p][k] =
                        QmPromptIcons::RenderIconArea(picture, QmPromptIcons::HudAreas[k]);
                }
            }
        }
    }
    s.keyboard_icons = std::move(icons);
    s.keyboard_sprites = std::move(sprites);
    s.keyboard_ready = true;
    s.dirty.store(true);
}

void Prompts::ConfigurePad(const char* const* names, int count) {
    if (count != kIconCount || names == nullptr) {
        return;
    }
    State& s = *state_;
    std::array<int, kIconCount> source;
    std::array<std::string, kIconCount> given;
    for (int i = 0; i < kIconCount; ++i) {
        given[i] = names[i] != nullptr ? names[i] : "";
        const int shows = IconShowing(given[i]);
        // Both an unknown name and the slot's own button become -1. Slot 0 given "circle" gets 10;
        // given "cross" it keeps its own picture.
        source[i] = shows == -1 || shows == i ? -1 : shows;
    }
    std::scoped_lock lock(s.mutex);
    s.pad_names = given;
    // Repeating the same mapping does not cause another round of writes.
    if (source != s.pad_source) {
        s.pad_source = source;
        s.dirty.store(true);
    }
}

void Prompts::Apply() {
    State& s = *state_;
    int wanted;
    // Values 1 to 4 force a set; any other value follows the last device, with the keyboard as the
    // choice until one is known.
    switch (QmSettings::Get().button_prompts.load(std::memory_order_relaxed)) {
    case 1: wanted = kPlayStation; break;
    case 2: wanted = kKeyboard; break;
    case 3: wanted = kXbox; break;
    case 4: wanted = kSwitch; break;
    default: {
        const int device = s.device.load();
        wanted = device < 0 ? kKeyboard : device;
    }
    }
    // Cleared before the data is read, so a change that arrives during this call sets it again and
    // is handled by the next one.
    const bool was_dirty = s.dirty.exchange(false);
    if (!was_dirty && wanted == s.shown.load()) {
        return;
    }
    s.shown.store(wanted);

    std::vector<Entry> entries;
    std::array<Bytes, kIconCount> icon_data;
    std::array<Bytes, 3> area_data;
    {
        std::scoped_lock lock(s.mutex);
        // The flag covers the drawn pad sets too, since Configure makes them together with the
        // keyboard's. It sets dirty when they are ready, which brings Apply back. The PlayStation
        // set can go on without it, as it rests on the game's blocks.
        if (wanted != kPlayStation && !s.keyboard_ready) {
            return;
        }
        // Copied so that the mutex is free again while guest memory is read and written.
        entries = s.entries;
        if (wanted == kKeyboard) {
            icon_data = s.keyboard_icons;
            area_data = s.keyboard_sprites;
        } else {
            // For the PlayStation set this value goes unused, because drawn_set guards each place
            // that reads it.
            const int pad = wanted == kXbox ? QmPromptIcons::kPadXbox : QmPromptIcons::kPadSwitch;
            const bool drawn_set = wanted != kPlayStation;
            const auto source_of = [&](int i) {
                return s.pad_source[i] == -1 ? i : s.pad_source[i];
            };
            for (int i = 0; i < kIconCount; ++i) {
                const int j = source_of(i);
                if (drawn_set && !s.pad_icons[pad][j].empty()) {
                    // Slots that stay empty after this loop get the game's own blocks further
                    // down.
                    icon_data[i] = s.pad_icons[pad][j];
                } else if (j != i) {
                    // The game's own picture of icon j is preferred when its texture has been
                    // recognised. Otherwise the drawn PlayStation version stands in.
                    const auto own = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
                        return e.area == -1 && e.icon == j;
                    });
                    if (own != entries.end()) {
                        icon_data[i] = own->blocks;
                    } else {
                        icon_data[i] = s.pad_icons[QmPromptIcons::kPadPlayStation][j];
                    }
                }
            }
            for (int k = 0; k < 3; ++k) {
                const int j = QmPromptIcons::HudIcon[k];
                const int kk = source_of(j);
                const QmPromptIcons::Area area = QmPromptIcons::HudAreas[k];
                QmPromptIcons::Picture picture;
                if (drawn_set) {
                    if (kk == j) {
                        // The ready sprite fits only when the slot shows its own button. A
                        // remapped one is drawn now, as pad_sprites holds nothing but the HUD's
                        // usual three icons.
                        area_data[k] = s.pad_sprites[pad][k];
                    } else if (QmPromptIcons::DrawPad(kk, pad, picture)) {
                        area_data[k] = QmPromptIcons::RenderIconArea(picture, area);
                    }
                } else if (kk != j) {
                    // Looks at HUD entries alone, because an area has 56 blocks and an icon
                    // texture 64, so their data cannot be exchanged.
                    const auto own = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
                        return e.area >= 0 && QmPromptIcons::HudIcon[e.area] == kk;
                    });
                    if (own != entries.end()) {
                        area_data[k] = own->blocks;
                    } else if (QmPromptIcons::DrawPad(kk, QmPromptIcons::kPadPlayStation, picture)) {
                        area_data[k] = QmPromptIcons::RenderIconArea(picture, area);
                    }
                }
            }
        }
    }

    // The loop works on copies, so its results are collected here and carried over under the lock
    // at the end.
    struct Mark {
        std::uint64_t address;
        int area;
        bool remove;
        std::uint64_t hash;
    };
    std::vector<Mark> marks;
    for (const Entry& e : entries) {
        const std::vector<std::uint32_t> offsets = BlockOffsets(e.area);
        // Tiled offsets are not in ascending order. The range spans from the lowest block to the
        // end of the highest, hence the 16: an icon gives 1008 + 16 - 0 = 1024 bytes.
        const auto [lowest, highest] = std::minmax_element(offsets.begin(), offsets.end());
        const std::uint64_t start = e.address + *lowest;
        const std::uint64_t length = *highest + 16 - *lowest;
        const Bytes& chosen = e.area < 0 ? icon_data[e.icon] : area_data[e.area];
        // No chosen picture means the game's own blocks go back in.
        const Bytes& data = chosen.empty() ? e.blocks : chosen;
        const std::uint64_t hash = Hash(data);
        // If memory should already hold this data, the null pointer turns the call into a check.
        LockedWrite write{&e, &offsets, start, length, hash != e.hash ? &data : nullptr};
        runtime_memory_read_locked(&WriteIfIntact, &write);
        if (!write.intact) {
            // The range is unmapped or the game has put something else there, so the entry is
            // dropped instead of overwriting it.
            marks.push_back({e.address, e.area, true, 0});
            continue;
        }
        if (write.data == nullptr) {
            continue;
        }
        // Needed after a partial write as well, since some of the blocks have changed.
        Core::MemoryManager::Instance().InvalidateMemory(start, length);
        // A write cut short by an unmapping leaves content no hash describes.
        marks.push_back({e.address, e.area, !write.written, hash});
    }
    std::scoped_lock lock(s.mutex);
    for (const Mark& m : marks) {
        // Looked up again by address and area, because uploads may have added entries while the
        // mutex was free.
        const auto it = std::find_if(s.entries.begin(), s.entries.end(), [&](const Entry& e) {
            return e.address == m.address && e.area == m.area;
        });
        if (it == s.entries.end()) {
            continue;
        }
        if (m.remove) {
            s.entries.erase(it);
        } else {
            // From now on WriteIfIntact expects this content at the address.
            it->hash = m.hash;
        }
    }
}

std::array<std::string, kIconCount> Prompts::ConfiguredTexts() const {
    std::scoped_lock lock(state_->mutex);
    return state_->texts;
}

std::array<std::string, kIconCount> Prompts::ConfiguredPadNames() const {
    std::scoped_lock lock(state_->mutex);
    return state_->pad_names;
}

// Returns a copy without the blocks, so the caller holds nothing that needs the lock.
std::vector<EntryView> Prompts::Entries() const {
    std::scoped_lock lock(state_->mutex);
    std::vector<EntryView> out;
    for (const Entry& e : state_->entries) {
        out.push_back({e.address, e.icon, e.area, e.hash});
    }
    return out;
}

int Prompts::DeviceUsed() const {
    return state_->device.load();
}

int Prompts::Shown() const {
    return state_->shown.load();
}

bool Prompts::Dirty() const {
    return state_->dirty.load();
}

namespace {
std::atomic<Prompts*> g_used{nullptr};

Prompts& Game() {
    // Built on first use, and not at all while another object is set through Use.
    static Prompts prompts{Tables::Game()};
    return prompts;
}
} // namespace

Prompts& Process() {
    Prompts* used = g_used.load(std::memory_order_acquire);
    return used != nullptr ? *used : Game();
}

void Use(Prompts* prompts) {
    // Null leads back to the game's own object. Ownership stays with the caller, who must keep the
    // object alive while it is set. The release pairs with the acquire in Process, so a thread
    // that sees the pointer also sees the finished object.
    g_used.store(prompts, std::memory_order_release);
}

// These free functions look up the current object on each call, so a change through Use takes
// effect with the next one.
void OnInput(int device) {
    Process().OnInput(device);
}
void OnControllerConnected(int device) {
    Process().OnControllerConnected(device);
}
void OnUpload(std::uint64_t address, std::uint64_t size, std::uint32_t width, std::uint32_t height,
              std::uint32_t levels, std::uint32_t bits) {
    Process().OnUpload(address, size, width, height, levels, bits);
}
void Apply() {
    Process().Apply();
}
void Configure(const char* const* texts, int count) {
    Process().Configure(texts, count);
}
void ConfigurePad(const char* const* names, int count) {
    Process().ConfigurePad(names, count);
}
std::array<std::string, kIconCount> ConfiguredTexts() {
    return Process().ConfiguredTexts();
}
std::array<std::string, kIconCount> ConfiguredPadNames() {
    return Process().ConfiguredPadNames();
}

} // namespace QmPrompts
