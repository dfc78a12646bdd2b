// The rebirth and its ledger. The character record is found through the
// game's player pointer chain and read and written only through the co-op
// layer's guarded accessors, so a stale or foreign pointer yields "no
// character" instead of a fault.

#include "runtime/game_reads/rebirth.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "emulator/core/install/quillmoor_game_memory.h"
#include "runtime/fs/file_system.h"
#include "runtime/immortal.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;

// Added to the image base given to runtime_rebirth_set_image; the pointer stored there leads on to
// the character record.
constexpr uint64_t kPlayerRoot = 0x553B130;
constexpr uint64_t kCharacterLink = 8;
// Byte offsets of the six attributes in the character record. The ORIGINS rows, Record::attributes
// and the first six numbers after the bar in a long ledger line share this order, so none can be
// reordered alone.
constexpr std::array<uint64_t, 6> ATTRIBUTE = {64, 72, 88, 96, 104, 112};
constexpr uint64_t kInsight = 0x84;
constexpr uint64_t kLevel = 0x90;
constexpr uint64_t kName = 0xA8;
constexpr uint64_t kOrigin = 0xCE;
constexpr uint64_t kWeapons = 0x2A4;
constexpr uint32_t kCost = 5;
constexpr size_t kMaxWeapons = 2048;
constexpr int kReplaceTries = 40;
constexpr auto kReplacePause = std::chrono::milliseconds(50);

struct Origin {
    uint32_t level;
    std::array<int32_t, 6> attributes;
};
// Indexed by the record's origin byte. In each row the level is the attribute sum minus 50: the
// first sums to 60 and has level 10, the last sums to 54 and has level 4. runtime_rebirth relies
// on this when it adds one level per attribute point above the origin.
constexpr std::array<Origin, 9> ORIGINS = {{
    {10, {11, 10, 12, 10, 9, 8}},
    {10, {14, 11, 11, 10, 7, 7}},
    {10, {9, 14, 9, 13, 6, 9}},
    {10, {12, 11, 15, 9, 6, 7}},
    {10, {9, 12, 9, 15, 7, 8}},
    {10, {10, 10, 14, 13, 7, 6}},
    {10, {7, 8, 9, 13, 14, 9}},
    {10, {10, 12, 10, 9, 5, 14}},
    {4, {10, 9, 10, 9, 7, 9}},
}};

struct Weapon {
    uint32_t id;
    std::array<uint8_t, 4> needs; // attributes 2 to 5
};

/// The ten numbers of the long ledger line.
struct Record {
    bool valid = false;
    std::string key;
    std::array<uint32_t, 6> attributes{};
    uint32_t level_before = 0;
    uint32_t insight_before = 0;
    uint32_t level_after = 0;
    uint32_t free_before = 0;
};

struct State {
    // Not recursive. The exported functions take it and the helpers expect it held, so a helper
    // must not call an exported function.
    std::mutex lock;
    uint64_t image = 0;
    std::vector<Weapon> weapons;
    int weapon_count = -1;
    Record before;
    std::string cached_key;
    uint32_t cached_value = 0;
    bool cached = false;
    std::string logged_key;
    uint32_t logged_free = 0;
    int logged_answer = -1;
};

State& S() {
    return Runtime::Immortal<State>();
}

/// The character record read once per operation.
struct Character {
    uint64_t address = 0;
    std::array<int32_t, 6> attributes{};
    uint32_t insight = 0;
    uint32_t level = 0;
    uint8_t origin = 0;
    std::array<uint32_t, 4> weapons{};
    std::string key;
};

template <typename T>
bool Read(uint64_t address, T& out) {
    const std::optional<T> value = Coop::ReadGame<T>(address);
    if (!value) return false;
    out = *value;
    return true;
}

// Follows the image base to the player root to the record. One failed read gives no character, so
// callers never act on a half-filled one.
std::optional<Character> FindCharacter() {
    const State& s = S();
    if (s.image == 0) return std::nullopt;
    const uint64_t root = Coop::ReadPointer(s.image + kPlayerRoot);
    if (root == 0) return std::nullopt;
    const uint64_t record = Coop::ReadPointer(root + kCharacterLink);
    if (record == 0) return std::nullopt;
    Character c;
    c.address = record;
    std::array<uint16_t, 16> name{};
    for (size_t i = 0; i < ATTRIBUTE.size(); ++i) {
        if (!Read(record + ATTRIBUTE[i], c.attributes[i])) return std::nullopt;
    }
    if (!Read(record + kInsight, c.insight) || !Read(record + kLevel, c.level) ||
        !Read(record + kOrigin, c.origin) || !Read(record + kName, name) || !Read(record + kWeapons, c.weapons)) {
        return std::nullopt;
    }
    // runtime_rebirth indexes ORIGINS with this byte unchecked, so a value above 8 must end here.
    if (c.origin >= ORIGINS.size()) return std::nullopt;
    // Holds at most 2 characters for the origin and 16 name units of 4 digits: 66 plus the
    // terminator.
    char key[96];
    int n = std::snprintf(key, sizeof(key), "%u:", static_cast<unsigned>(c.origin));
    // Hex, low byte first, keeps spaces out of the key, because a space ends the key in the
    // ledger. Origin 2 with the name "Al" gives 2:41006c00. A name filling all 16 units has no
    // zero and ends with the loop.
    for (const uint16_t unit : name) {
        if (unit == 0) break;
        n += std::snprintf(key + n, sizeof(key) - static_cast<size_t>(n), "%02x%02x", unit & 0xFF, unit >> 8);
    }
    c.key = key;
    return c;
}

// Fills the table from the file named by QM_REBIRTH_WEAPONS, one weapon per line as an id and four
// needs. Without the variable or the file the table stays empty, and a rebirth then goes down to
// the bare origin.
void LoadWeapons() {
    State& s = S();
    if (s.weapon_count >= 0) return;
    // Set before anything can fail, so a missing file is not looked for again in this process.
    s.weapon_count = 0;
    const char* path = std::getenv("QM_REBIRTH_WEAPONS");
    if (path == nullptr || path[0] == '\0') return;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return;
    char line[256];
    while (s.weapons.size() < kMaxWeapons && std::fgets(line, sizeof(line), file) != nullptr) {
        unsigned id = 0, a = 0, b = 0, c = 0, d = 0;
        // The first line without five numbers, a blank one included, ends the table; the rows
        // before it stay.
        if (std::sscanf(line, "%u %u %u %u %u", &id, &a, &b, &c, &d) != 5) break;
        s.weapons.push_back({id, {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                                  static_cast<uint8_t>(d)}});
    }
    std::fclose(file);
    s.weapon_count = static_cast<int>(s.weapons.size());
}

// Searches the whole table for the exact id first, then for the id with its last four decimal
// digits zeroed: 7110205 falls back to 7110000. The pointer stays good because the table is filled
// once and not changed afterwards.
const Weapon* FindWeapon(uint32_t id) {
    for (const uint32_t wanted : {id, id / 10000 * 10000}) {
        for (const Weapon& w : S().weapons) {
            if (w.id == wanted) return &w;
        }
    }
    return nullptr;
}

std::string LedgerPath() {
    return std::string(runtime_file_user_dir()) + "/rebirth.txt";
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

/// 1 found, 0 not found, -1 no file. The last matching line wins.
int read_line(const std::string& path, const std::string& key, uint32_t& value, Record* record) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    int found = 0;
    char line[256];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        // The space check tells a key from a longer one that starts with it: 0:4100 must not match
        // a line for 0:41004200.
        if (std::strncmp(line, key.c_str(), key.size()) != 0 || line[key.size()] != ' ') continue;
        unsigned v = 0;
        if (std::sscanf(line + key.size() + 1, "%u", &v) != 1) continue;
        found = 1;
        value = v;
        if (record != nullptr) {
            *record = Record{};
            const char* bar = std::strstr(line + key.size(), " | ");
            unsigned n[10];
            if (bar != nullptr && std::sscanf(bar + 3, "%u %u %u %u %u %u %u %u %u %u", &n[0], &n[1], &n[2], &n[3],
                                              &n[4], &n[5], &n[6], &n[7], &n[8], &n[9]) == 10) {
                record->valid = true;
                record->key = key;
                for (int i = 0; i < 6; ++i) record->attributes[static_cast<size_t>(i)] = n[i];
                record->level_before = n[6];
                record->insight_before = n[7];
                record->level_after = n[8];
                record->free_before = n[9];
            }
        }
    }
    std::fclose(file);
    return found;
}

/// The ledger to read: "rebirth.txt", else a new ledger left by a run that
/// stopped before its replacement.
std::string ReadablePath() {
    const std::string path = LedgerPath();
    return Exists(path) ? path : path + ".new";
}

// The level up to which this character levels for free, or 0 without a file or line. That 0 is
// cached too, which spares a file read on the next call for the same key.
uint32_t read_target(const std::string& key) {
    State& s = S();
    if (s.cached && s.cached_key == key) return s.cached_value;
    uint32_t value = 0;
    if (read_line(ReadablePath(), key, value, nullptr) != 1) value = 0;
    s.cached = true;
    s.cached_key = key;
    s.cached_value = value;
    return value;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

/// Makes the rename itself durable.
void SyncFolder(const std::string& path) {
    const std::string folder = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Rewrites the ledger with this character's old line left out and the new one added at the end. A
// value of 0 adds nothing, which deletes the entry. A valid record makes the long line that
// runtime_rebirth_closed can cancel from. The cache changes only once the file is in place.
bool write_line(const std::string& key, uint32_t value, const Record* record) {
    State& s = S();
    const std::string path = LedgerPath();
    const std::string fresh = path + ".new";
    std::string text;
    // Read fully into memory before the new file is opened: ReadablePath may return that same .new
    // file, and O_TRUNC would empty it.
    if (FILE* file = std::fopen(ReadablePath().c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof(line), file) != nullptr) {
            if (std::strncmp(line, key.c_str(), key.size()) == 0 && line[key.size()] == ' ') continue;
            text += line;
        }
        std::fclose(file);
    }
    if (value != 0) {
        char line[256];
        if (record != nullptr && record->valid) {
            std::snprintf(line, sizeof(line), "%s %u | %u %u %u %u %u %u %u %u %u %u\n", key.c_str(), value,
                          record->attributes[0], record->attributes[1], record->attributes[2],
                          record->attributes[3], record->attributes[4], record->attributes[5],
                          record->level_before, record->insight_before, record->level_after, record->free_before);
        } else {
            std::snprintf(line, sizeof(line), "%s %u\n", key.c_str(), value);
        }
        text += line;
    }
    // Written beside the ledger, flushed to the disk and then renamed over
    // it, so that a crash leaves either the old ledger or the new one whole.
    bool ok = false;
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // The data must reach the disk before the rename, or a crash could leave the ledger's name
        // on incomplete content.
        ok = WriteAll(fd, text) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
    }
    if (ok) {
        ok = false;
        // Up to 40 renames with 39 pauses of 50 ms, so a lasting failure holds the state lock for
        // about 2 seconds.
        for (int attempt = 0; attempt < kReplaceTries && !ok; ++attempt) {
            if (attempt != 0) std::this_thread::sleep_for(kReplacePause);
            ok = std::rename(fresh.c_str(), path.c_str()) == 0;
        }
        if (ok) SyncFolder(path);
    }
    if (!ok) {
        std::remove(fresh.c_str());
        std::printf("Runtime: rebirth: %s could not be saved\n", path.c_str());
        return false;
    }
    s.cached = true;
    s.cached_key = key;
    s.cached_value = value;
    return true;
}

bool WriteCharacter(uint64_t record, const std::array<int32_t, 6>& attributes, uint32_t level, uint32_t insight) {
    bool ok = true;
    // The write stands before `&& ok`, so one failed field does not skip the ones after it.
    for (size_t i = 0; i < ATTRIBUTE.size(); ++i) ok = Coop::WriteGame(record + ATTRIBUTE[i], attributes[i]) && ok;
    ok = Coop::WriteGame(record + kLevel, level) && ok;
    return Coop::WriteGame(record + kInsight, insight) && ok;
}

} // namespace

extern "C" {

void runtime_rebirth_set_image(void* image_base) {
    State& s = S();
    const std::lock_guard guard(s.lock);
    s.image = reinterpret_cast<uint64_t>(image_base);
    s.before = Record{};
    s.cached = false;
    s.logged_key.clear();
    s.logged_answer = -1;
}

int32_t runtime_rebirth(void) {
    State& s = S();
    int32_t result = 0;
    {
        const std::lock_guard guard(s.lock);
        const std::optional<Character> found = FindCharacter();
        if (found) {
            const Character& c = *found;
            const uint32_t free = read_target(c.key);
            const Origin& origin = ORIGINS[c.origin];
            // An unfinished regain ends here with nothing charged or saved: at level 20 with 50 in
            // the ledger, another rebirth would replace the 50 with 20.
            if (c.level < free) {
                std::printf("Runtime: rebirth: levels %u to %u still free to regain\n", c.level, free);
                result = 1;
            } else {
                LoadWeapons();
                std::array<int32_t, 6> fresh = origin.attributes;
                uint32_t level = origin.level;
                for (size_t a = 2; a < 6; ++a) {
                    int32_t value = origin.attributes[a];
                    for (const uint32_t id : c.weapons) {
                        const Weapon* w = FindWeapon(id);
                        if (w == nullptr) continue;
                        const int32_t need = w->needs[a - 2];
                        // Keeps no more points than the character has. With an origin value of 12
                        // and a need of 18, an attribute of 25 gives 18 and adds 6 levels, while
                        // an attribute of 15 gives 15 and adds 3.
                        if (need > value) value = std::min(need, c.attributes[a]);
                    }
                    // For an attribute below its origin value the min above can return less than
                    // the origin; the max keeps the level sum from dropping.
                    fresh[a] = std::max(value, origin.attributes[a]);
                    level += static_cast<uint32_t>(fresh[a] - origin.attributes[a]);
                }
                if (c.level <= level) {
                    std::printf("Runtime: rebirth: already the origin's level %u (with the weapons' needs)\n", level);
                    result = 2;
                } else if (c.insight < kCost) {
                    std::printf("Runtime: rebirth refused: Insight %u (needs %d)\n", c.insight, static_cast<int>(kCost));
                } else {
                    Record record;
                    record.valid = true;
                    record.key = c.key;
                    for (size_t i = 0; i < 6; ++i) record.attributes[i] = static_cast<uint32_t>(c.attributes[i]);
                    record.level_before = c.level;
                    record.insight_before = c.insight;
                    record.level_after = level;
                    record.free_before = free;
                    // The ledger goes first: if it cannot be saved, the character is left as it
                    // was and no Insight is taken.
                    if (!write_line(c.key, c.level, &record)) {
                        std::printf("Runtime: rebirth refused: its free levels could not be saved\n");
                    } else {
                        s.before = record;
                        WriteCharacter(c.address, fresh, level, c.insight - kCost);
                        std::printf("Runtime: rebirth: level %u -> %u (origin %u, the rest for the equipped "
                                    "weapons), levels up to %u free, Insight %u -> %u\n",
                                    c.level, level, origin.level, c.level, c.insight, c.insight - kCost);
                        result = 1;
                    }
                }
            }
        }
    }
    std::fflush(stdout);
    return result;
}

bool runtime_rebirth_free_level(int32_t level) {
    State& s = S();
    if (level < 0) return false;
    const std::lock_guard guard(s.lock);
    const std::optional<Character> c = FindCharacter();
    if (!c) return false;
    const uint32_t free = read_target(c->key);
    // With 50 in the ledger, going from 49 to 50 is free and going from 50 to 51 is not.
    const bool answer = static_cast<uint32_t>(level) < free;
    if (free != 0) {
        if (s.logged_key != c->key || s.logged_free != free || s.logged_answer != (answer ? 1 : 0)) {
            std::printf("Runtime: rebirth: level %d %s (free up to level %u)\n", level + 1,
                        answer ? "free" : "costs Blood Echoes", free);
            std::fflush(stdout);
            s.logged_key = c->key;
            s.logged_free = free;
            s.logged_answer = answer ? 1 : 0;
        }
        // The regain is complete, so the entry is deleted. The answer was worked out before this
        // and still follows the old target.
        if (c->level >= free) {
            write_line(c->key, 0, nullptr);
            // Set even when the save failed, so the next call for this character sees 0 and does
            // not try the file again.
            s.cached = true;
            s.cached_key = c->key;
            s.cached_value = 0;
            std::printf("Runtime: rebirth: every level regained (%u)\n", free);
            std::fflush(stdout);
        }
    }
    return answer;
}

// Settles the last rebirth by comparing levels: a level other than level_after means something was
// bought and the rebirth stays, while an equal one puts the old attributes, level and cost back.
void runtime_rebirth_closed(void) {
    State& s = S();
    {
        const std::lock_guard guard(s.lock);
        const std::optional<Character> found = FindCharacter();
        if (found) {
            const Character& c = *found;
            // After a restart, or with another character, the record comes from the ledger's long
            // line; a short line leaves it invalid and nothing happens.
            if (!s.before.valid || s.before.key != c.key) {
                uint32_t value = 0;
                Record record;
                read_line(ReadablePath(), c.key, value, &record);
                s.before = record;
            }
            if (s.before.valid) {
                const Record r = s.before;
                if (c.level != r.level_after) {
                    // Rewrites the entry in short form, so a later close finds no record to cancel
                    // from. A target of 0 removes it.
                    write_line(c.key, read_target(c.key), nullptr);
                    std::printf("Runtime: rebirth kept (level %u)\n", c.level);
                } else {
                    std::array<int32_t, 6> attributes{};
                    for (size_t i = 0; i < 6; ++i) attributes[i] = static_cast<int32_t>(r.attributes[i]);
                    // Adds the cost to the present Insight instead of restoring insight_before, so
                    // other changes since the rebirth are kept.
                    WriteCharacter(c.address, attributes, r.level_before, c.insight + kCost);
                    // Puts back the target from before the rebirth; 0 removes the line.
                    write_line(c.key, r.free_before, nullptr);
                    std::printf("Runtime: rebirth cancelled (no level bought): level %u back, Insight %u\n",
                                r.level_before, c.insight + kCost);
                }
                s.before = Record{};
            }
        }
    }
    std::fflush(stdout);
}

} // extern "C"
