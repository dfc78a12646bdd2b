// The runtime host's Discord status. The Discord desktop client listens on a
// local stream socket "discord-ipc-N" (N from 0 to 9); frames are {op (u32),
// payload length (u32), JSON payload}, little-endian: op 0 the handshake,
// op 1 a command, op 2 a close notice.

#include "runtime/game_reads/discord.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <unistd.h>

#include "emulator/core/install/quillmoor_game_memory.h"
#include "platform/environment.h"

namespace Runtime::Discord {

namespace {

namespace Coop = Core::Quillmoor::Coop;

constexpr size_t kMaxNames = 512;
constexpr size_t kNameLength = 95;
constexpr size_t kLabelLength = 47;
constexpr size_t kApplicationLength = 31;
// Offsets from the image base. Each spot holds a pointer that ReadGameValues() follows further, so
// they fit only an image with this exact layout.
constexpr uint64_t kPlaceRoot = 0x553B148;
constexpr uint64_t kBossRoot = 0x5562878;
constexpr uint64_t kPlayerRoot = 0x553B130;
constexpr uint64_t kBossSlots[3] = {0x1658, 0x166C, 0x1680};
using DiscordIpc::kOpClose;
using DiscordIpc::kOpFrame;
using DiscordIpc::kOpHandshake;

// Wall clock, not the steady clock used for retries, because the value leaves the process as the
// activity's start time.
int64_t WallSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

template <typename T>
std::optional<T> At(uint64_t address) {
    // An address below the floor gives no value instead of being read. A broken pointer chain
    // therefore just ends, and every result must be tested before it is dereferenced.
    if (address < Core::Quillmoor::kPointerFloor) return std::nullopt;
    return Coop::ReadGame<T>(address);
}

// Searches in table order, so the first of two entries with the same id wins. The pointer leads
// into the table and holds only while the table is unchanged.
const std::string* Find(const std::vector<Names::Entry>& entries, int32_t id) {
    for (const auto& e : entries) {
        if (e.id == id) return &e.name;
    }
    return nullptr;
}

} // namespace

std::string SocketFolder() {
    return DiscordIpc::SocketFolder();
}

Names LoadNames(const char* path) {
    Names names;
    if (path == nullptr || path[0] == '\0') return names;
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) return names;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), file) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.size() >= 2 && line[0] == 'l' && line[1] == ' ') {
            names.level_label = line.substr(2, kLabelLength);
            continue;
        }
        if (line.empty() || (line[0] != 'b' && line[0] != 'p')) continue;
        char* end = nullptr;
        const long id = std::strtol(line.c_str() + 1, &end, 10);
        // The id needs at least one digit and a space right after it: "p2410 Old Yard" gives id
        // 2410 and the name "Old Yard", while "p Old Yard" and "p2410" are passed over.
        if (end == line.c_str() + 1 || *end != ' ') continue;
        auto& table = line[0] == 'b' ? names.bosses : names.places;
        // A full table skips the entry but not the rest of the file, since the other table or the
        // label may still follow.
        if (table.size() >= kMaxNames) continue;
        table.push_back({static_cast<int32_t>(id), std::string(end + 1).substr(0, kNameLength)});
    }
    std::fclose(file);
    return names;
}

std::string JsonString(const std::string& text, size_t limit) {
    return DiscordIpc::JsonString(text, limit);
}

GameValues ReadGameValues(uint64_t image) {
    GameValues v;
    if (image == 0) return v;
    // The root leads to an index, a count and an array of 160-byte records. The place word sits 8
    // bytes into a record, so index 3 reads at array + 488. The index is checked against 0 and the
    // count first, as a negative one would turn into a huge unsigned offset.
    if (const auto a = At<uint64_t>(image + kPlaceRoot)) {
        const auto index = At<int32_t>(*a + 0x20);
        const auto b = At<uint64_t>(*a + 0x10);
        const auto count = b ? At<int32_t>(*b + 0x18) : std::nullopt;
        const auto c = b ? At<uint64_t>(*b + 0x20) : std::nullopt;
        if (index && count && c && *index >= 0 && *index < *count) {
            const auto word = At<uint32_t>(*c + static_cast<uint64_t>(*index) * 160 + 8);
            if (word && *word != 0 && *word != 0xFFFFFFFF) v.place = *word;
        }
    }
    if (const auto d = At<uint64_t>(image + kBossRoot)) {
        // The first slot whose marker is readable and not -1 decides, together with its id.
        // Without one, boss stays -1, which the other methods take as no boss.
        for (const uint64_t slot : kBossSlots) {
            const auto id = At<int32_t>(*d + slot);
            const auto marker = At<int32_t>(*d + slot + 4);
            if (id && marker && *marker != -1) {
                v.boss = *id;
                break;
            }
        }
    }
    if (const auto e = At<uint64_t>(image + kPlayerRoot)) {
        if (const auto f = At<uint64_t>(*e + 8)) {
            const auto level = At<uint32_t>(*f + 0x90);
            if (level && *level >= 1 && *level <= 999) v.level = *level;
        }
    }
    return v;
}

std::string PlaceName(const Names& names, uint32_t place) {
    // The top byte is the area, the next one the block; the low 16 bits play no part. 0x18010000
    // gives area 24 and block 1, so the ids tried are 2410 and then 2400, and without either the
    // result is "m24_01".
    const int32_t area = static_cast<int32_t>(place >> 24);
    const int32_t block = static_cast<int32_t>((place >> 16) & 0xFF);
    if (const std::string* name = Find(names.places, area * 100 + block * 10)) return *name;
    if (const std::string* name = Find(names.places, area * 100)) return *name;
    if (area == 29) return "Chalice Dungeon";
    char text[16];
    std::snprintf(text, sizeof(text), "m%02d_%02d", area, block);
    return text;
}

Activity MakeActivity(const Names& names, const GameValues& values, int64_t start_seconds) {
    std::optional<std::string> place;
    if (values.place) place = PlaceName(names, *values.place);
    std::optional<std::string> details;
    // A boss with a known name takes the details. An unknown id falls back to the place, yet still
    // counts as a fight for the large text below.
    if (values.boss != -1) {
        if (const std::string* boss = Find(names.bosses, values.boss)) {
            details = *boss;
        } else {
            details = place;
        }
    } else {
        details = place;
    }
    std::optional<std::string> state;
    if (place && values.level) {
        state = names.level_label + " " + std::to_string(*values.level);
    }
    const std::string large = values.boss != -1 && place ? *place : "Quillmoor";

    Activity a;
    a.json = "{";
    // Both optional members bring their own trailing comma, which stays valid because the
    // timestamps always follow.
    if (details) a.json += "\"details\":" + JsonString(*details, 255) + ",";
    if (state) a.json += "\"state\":" + JsonString(*state, 127) + ",";
    a.json += "\"timestamps\":{\"start\":" + std::to_string(start_seconds) +
              "},\"assets\":{\"large_image\":\"quillmoor\",\"large_text\":" + JsonString(large, 159) + "}}";
    a.status = (details ? *details : "-") + " | " + (state ? *state : "-");
    return a;
}

// The class declares started_ before boss_since_, so it is already set when boss_since_ copies it.
// Keep that order.
Status::Status(uint64_t image, std::string application, Names names, Timing timing)
    : image_(image), application_(std::move(application)), names_(std::move(names)), timing_(timing),
      started_(WallSeconds()), boss_since_(started_) {}

Status::~Status() {
    Close();
}

void Status::Close() {
    connection_.Close();
}

bool Status::Send(uint32_t op, const std::string& payload) {
    return connection_.Send(op, payload);
}

// Reads until no frame is waiting and drops every payload but that of a close notice. With `wait`,
// only the first read waits, and a missing reply counts as a failure. After false the connection
// is already closed.
bool Status::Drain(bool wait) {
    bool first = true;
    while (true) {
        DiscordIpc::Frame frame;
        const DiscordIpc::ReadResult read = connection_.Read(frame, first && wait, timing_.reply);
        first = false;
        if (read == DiscordIpc::ReadResult::Nothing) return true;
        if (read == DiscordIpc::ReadResult::Failed) {
            Close();
            return false;
        }
        if (frame.op == kOpClose) {
            std::printf("Discord status: Discord closed the connection: %s\n", frame.payload.c_str());
            std::fflush(stdout);
            Close();
            return false;
        }
    }
}

bool Status::Connect() {
    if (!connection_.Open(SocketFolder(), [this](const std::string& path, const std::string& reason) {
            if (skipped_.insert(path).second) {
                std::printf("Discord status: %s is not used: %s\n", path.c_str(), reason.c_str());
                std::fflush(stdout);
            }
        })) {
        return false;
    }
    // The id enters the JSON through the same escaping as every other text.
    const std::string handshake = "{\"v\":1,\"client_id\":" + JsonString(application_, kApplicationLength) + "}";
    // Success needs a first frame within the reply time and no close notice among the frames
    // drained. Close() may run a second time after a failed Drain(), which does nothing.
    if (!Send(kOpHandshake, handshake) || !Drain(true)) {
        Close();
        return false;
    }
    return true;
}

void Status::Round(std::chrono::steady_clock::time_point now) {
    const GameValues values = ReadGameValues(image_);
    // This must come before MakeActivity(), which is given the start time. In a session started at
    // 400 with a fight seen from 1000 to 1300, the activity counts from 400, then from 1000, then
    // from 400 again.
    if (values.boss != boss_) {
        boss_ = values.boss;
        boss_since_ = WallSeconds();
    }
    const Activity activity = MakeActivity(names_, values, boss_ != -1 ? boss_since_ : started_);
    if (!have_status_ || activity.status != last_status_) {
        std::printf("Discord status: %s\n", activity.status.c_str());
        std::fflush(stdout);
        last_status_ = activity.status;
        have_status_ = true;
    }
    // Only a failed attempt moves retry_at_. The first round therefore tries at once, and a
    // connection lost later is tried again in the next round without the retry delay.
    if (!connection_.IsOpen() && now >= retry_at_) {
        if (!Connect()) {
            retry_at_ = now + timing_.retry;
        } else {
            if (!connected_once_) {
                std::printf("Discord status: connected to Discord\n");
                std::fflush(stdout);
                connected_once_ = true;
            }
            // The new connection has not been given an activity yet. The JSON is never empty, so
            // clearing this forces a send even if nothing in the game changed.
            last_sent_.clear();
        }
    }
    // Drain() runs even when there is nothing new to send: it takes Discord's replies off the
    // socket and notices a hang-up.
    if (connection_.IsOpen() && Drain(false) && activity.json != last_sent_) {
        const std::string command = "{\"cmd\":\"SET_ACTIVITY\",\"args\":{\"pid\":" +
                                    std::to_string(static_cast<unsigned long>(::getpid())) +
                                    ",\"activity\":" + activity.json + "},\"nonce\":\"" +
                                    std::to_string(nonce_++) + "\"}";
        if (Send(kOpFrame, command)) {
            last_sent_ = activity.json;
        } else {
            Close();
        }
    }
}

} // namespace Runtime::Discord

extern "C" void runtime_discord_start(void* image_base) {
    using namespace Runtime::Discord;
    if (!Platform::Environment::Bit("QM_DISCORD", true)) return;
    const char* application = std::getenv("QM_DISCORD_APP_ID");
    if (application == nullptr || application[0] == '\0') return;
    const uint64_t image = reinterpret_cast<uint64_t>(image_base);
    std::string id(application);
    std::thread([image, id] {
        Status status(image, id, LoadNames(std::getenv("QM_DISCORD_NAMES")), Timing{});
        // The sleep comes first, so the game is first read one round (2 seconds by default) after
        // the names are loaded.
        while (true) {
            std::this_thread::sleep_for(status.timing().round);
            status.Round(std::chrono::steady_clock::now());
        }
    }).detach();
    std::printf("Discord status: on (shown while the Discord app runs; QM_DISCORD=0 turns it off)\n");
}
