// One player of the shared-world run, as a process of its own: the synthetic
// game (image with the complete site table, world, flag manager, enemy
// table) with the co-op layer installed by the program's own install entry,
// the network libraries registered as at start-up (which signs this player
// in through NpHandler from QM_ONLINE, QM_LARKNET_NPID and the server
// variables), and the game's per-frame routine run at 60 Hz on the game
// thread. What the game would do is read from stdin, one command a line, and
// done on the game thread: matching by NID, flags, enemies' HP and kills in
// game memory. Every answer is one line on stdout, "<command> ..." or
// "fail <command> <why>".
//
// Commands: status; create; join; save SLOT; choose C; session; flag F 0|1; flagget F;
// enemy H E HP MAX; hit H HP; kill H; enemyget H; reload; log;
// member ONLINE_ID; goods G N; held G; offer G N [for G2 N2]; accept; lethal;
// own; press; vitals; inbox ADDRESS PORT; notices; quit.

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coop_enemies/enemy_world.h"
#include "coop_world/hand_peer.h"
#include "coop_game/fake_inventory.h"
#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np_matching2/np_matching2.h"
#include "emulator/core/libraries/np_matching2/np_matching2_entries.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/world/quillmoor_host_log.h"
#include "emulator/core/world/quillmoor_world_changes.h"
#include "emulator/core/world/quillmoor_world_log.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "model/party/altar_records.h"
#include "model/rules/coop_sites.h"
#include "runtime/binding/hle_symbols.h"
#include "gpu/shim/net_glue.h"
#include "qmcoop/qmcoop.h"
#include "qmcoop/qmcoop_duel_trade.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/fault/fault.h"
#include "runtime/fs/file_system.h"
#include "runtime/pad/coop_pad.h"
#include "runtime/thread/thread.h"

namespace {
namespace world_peer {

namespace Mm = Libraries::Np::NpMatching2;
namespace Coop = Core::Quillmoor::Coop;
using Clock = std::chrono::steady_clock;

/// The game's per-frame routine, hooked by the install: the co-op tick.
constexpr std::uint64_t kPerFrameRoutine = 0x1872360;
constexpr std::uint32_t kPerBlock = 1000;
constexpr std::uint32_t kBlockBytes = kPerBlock / 8;
/// The party's session kind in the matching state.
constexpr std::int32_t kPartySession = 3;
constexpr auto kFrame = std::chrono::microseconds(16667);
/// The game's kill routine, and its entry and undo.
constexpr std::uint64_t kKillRoutine = 0x18BF9A0;
constexpr std::uint8_t kKillPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57};
constexpr std::uint8_t kKillUndo[] = {0x41, 0x5F, 0x5D};
/// A character's byte that keeps it out of the world while set.
constexpr std::uint64_t kHiddenByte = 0x28;
/// The exit of the game's no-dead check, a caller of it that keeps the
/// player alive, and free code of the image for the check's call frame.
constexpr std::uint64_t kNoDeadExit = 0x1A57923;
constexpr std::uint64_t kLethalCaller = 0x1A2BF7D;
constexpr std::uint64_t kFrameStub = CoopGame::kCodeSize - 0x100;
/// The pad's R1: a light attack.
constexpr std::uint32_t kAttackButton = 0x800;
/// The map the run plays on.
constexpr std::uint32_t kPlayedMap = 0x16040000;
/// The global state's save slot of the title load.
constexpr std::uint64_t kTitleSlotField = 0x1490;

std::mutex say_mutex;

void Say(const std::string& line) {
    const std::lock_guard lock(say_mutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string PeerText(std::uint32_t address, std::uint16_t port) {
    char text[32];
    std::snprintf(text, sizeof(text), "%08x:%u", address, ntohs(port));
    return text;
}

// ---- Matching callbacks (the dispatcher's thread) --------------------------

std::atomic<bool> context_started{false};
std::atomic<std::uint64_t> room{0};
std::atomic<std::uint64_t> found_room{0};
std::atomic<int> requests_done{0};
std::atomic<int> established{0};
std::atomic<int> dead{0};
std::atomic<int> members_left{0};

void OnContext(std::uint16_t, std::uint16_t event, std::uint8_t, std::int32_t error, void*) {
    if (event == 0x6F02) {
        context_started = error == 0;
    }
}

void OnRequest(std::uint16_t, std::uint32_t, std::uint16_t event, std::int32_t error, const void* data, void*) {
    if (data != nullptr && (event == 0x0101 || event == 0x0102)) {
        const std::uint8_t* record = nullptr;
        std::memcpy(&record, data, sizeof(record));
        std::uint64_t id = 0;
        std::memcpy(&id, record + 24, sizeof(id));
        room = id;
    }
    if (data != nullptr && (event == 0x0106 || event == 0x7106)) {
        const std::uint8_t* rooms = nullptr;
        std::memcpy(&rooms, static_cast<const std::uint8_t*>(data) + 16, sizeof(rooms));
        if (rooms != nullptr) {
            std::uint64_t id = 0;
            std::memcpy(&id, rooms + 32, sizeof(id));
            found_room = id;
        }
    }
    if (error != 0) {
        Say("note request " + std::to_string(event) + " error " + std::to_string(static_cast<std::uint32_t>(error)));
    }
    ++requests_done;
}

void OnSignaling(std::uint16_t, std::uint64_t, std::uint16_t, std::uint16_t event, std::int32_t, void*) {
    if (event == 0x5102) {
        ++established;
    }
    if (event == 0x5101) {
        ++dead;
    }
}

void OnRoomEvent(std::uint16_t, std::uint64_t, std::uint16_t event, const void*, void*) {
    if (event == 0x1102 || event == 0x8102) {
        ++members_left;
    }
}

template <typename F>
F* ByNid(const char* nid) {
    return reinterpret_cast<F*>(Core::Loader::FindSymbol(nid));
}

struct OptParam {
    void* callback = reinterpret_cast<void*>(&OnRequest);
    void* arg = nullptr;
};

// ---- The game --------------------------------------------------------------

/// The attack ratings record the character's class-table virtual hands back.
std::uint64_t ratings_record = 0;
std::uint64_t RatingsOf(std::uint64_t) {
    return ratings_record;
}

/// What the game's kill routine does to a character: no HP left, dead.
void KillCharacter(std::uint64_t character) {
    const std::uint64_t holder = *reinterpret_cast<const std::uint64_t*>(character + 0x3B0);
    const std::uint64_t parameters = *reinterpret_cast<const std::uint64_t*>(holder + 0x20);
    *reinterpret_cast<std::int32_t*>(parameters + 0xF8) = 0;
    *reinterpret_cast<std::uint8_t*>(character + 0x1E3) = 0x01;
}

std::map<std::uint32_t, CoopGame::FakeBlock> FlagBlocks() {
    std::map<std::uint32_t, CoopGame::FakeBlock> blocks;
    // The shared flags the run sets: doors of the party's world.
    for (std::uint32_t id = 12200; id <= 12209; ++id) {
        blocks[id] = {{}, 2};
    }
    // The seven ritual altars' records and the current altar's, 6000 flags
    // each: empty, as a game where no ritual was made keeps them.
    const Core::Quillmoor::AltarRecord empty = Core::Quillmoor::EmptyAltarRecord();
    std::vector<std::int32_t> records{Coop::kCurrentAltarFirstFlag};
    for (std::int32_t altar = 0; altar < Core::Quillmoor::kAltars; ++altar) {
        records.push_back(Coop::AltarFirstFlag(altar));
    }
    for (const std::int32_t first : records) {
        for (std::uint32_t part = 0; part * kBlockBytes < empty.size(); ++part) {
            const auto from = empty.begin() + part * kBlockBytes;
            blocks[static_cast<std::uint32_t>(first) / kPerBlock + part] = {{from, from + kBlockBytes}, 2};
        }
    }
    return blocks;
}

class Game {
public:
    explicit Game(const std::string& folder) : folder_(folder) {}

    bool Start() {
        CoopGame::WriteParamSfo(folder_, "CUSA99901", "01.09");
        game_ = std::make_unique<CoopGame::MappedGame>();
        // The game's own routines are in its image before anything hooks it.
        CoopGame::WriteRoutineStub(*game_, kKillRoutine, reinterpret_cast<const void*>(&KillCharacter), kKillPrologue,
                                   kKillUndo);
        qmcoop_install(game_->image(), CoopGame::kImageSize, game_->code_area(), CoopGame::kCodeAreaSize,
                       folder_.c_str());
        world_ = std::make_unique<CoopGame::SyntheticWorld>(*game_, 4);
        flags_ = std::make_unique<CoopGame::FakeFlagManager>(*game_, *world_, kPerBlock, kBlockBytes, FlagBlocks());
        enemies_ = std::make_unique<EnemyTest::EnemyWorld>(*game_, *world_, kEnemyBlocks, kEnemySlots);
        enemies_->AddExisting(world_->local());
        enemies_->MoveTo(world_->local(), {0, 0, 0});
        // The player's own HP out of its maximum, and its action record.
        world_->Put<std::int32_t>(Parameters(world_->local()) + 0xFC, 1000);
        const std::uint64_t instance = world_->Get<std::uint64_t>(world_->local() + 0x3B0);
        if (world_->Get<std::uint64_t>(instance + 0x08) == 0) {
            world_->Put<std::uint64_t>(instance + 0x08, world_->Allocate(0x200));
        }
        inventory_ = std::make_unique<CoopGame::FakeInventory>(*game_, *world_);
        // The save's character has the name the driver gave it.
        if (const char* name = std::getenv("QM_PEER_CHARACTER"); name != nullptr && *name != '\0') {
            inventory_->SetCharacterName(std::u16string(name, name + std::strlen(name)));
        }
        // The stats record names its character.
        world_->Put<std::uint64_t>(Parameters(world_->local()) + 0x8, world_->local());
        // Its attack ratings (light 300) through its class table, and its equipment.
        ratings_record = world_->Allocate(0x600);
        world_->Put<std::uint32_t>(ratings_record + 0x5E4, 300);
        const std::uint64_t table = world_->Get<std::uint64_t>(world_->local());
        world_->Put<std::uint64_t>(table + 0x1C8, reinterpret_cast<std::uint64_t>(&RatingsOf));
        world_->Put<std::uint64_t>(world_->local() + 0x4B8, world_->Allocate(0x80));
        WriteFrameStub();
        return true;
    }

    void Frame() {
        if (const int left = members_left.load(); left != members_left_seen_) {
            // The matching library said a member left the room: the game's
            // session lists this player alone from now on.
            members_left_seen_ = left;
            LeaveSessionAlone();
        }
        if (reload_frames_ > 0 && --reload_frames_ == 0) {
            // The map's characters come back as the map holds them: whole.
            for (const auto& [handle, enemy] : enemies_by_handle_) {
                world_->Put<std::int32_t>(Parameters(enemy) + 0xF8, world_->Get<std::int32_t>(Parameters(enemy) + 0xFC));
                enemies_->SetDeathFlags(enemy, 0);
            }
            world_->Put<std::uint8_t>(world_->global() + 0x8, 0);
        }
        if (title_slot_) {
            TitleLoadStep();
        }
        if (hand_ && InSession()) {
            CoopWorldHand::WorldFrame(*game_, *world_);
        }
        CoopGame::CallSite(game_->base() + kPerFrameRoutine);
        ++frames_;
    }
    /// At the title the game loads the save of this slot: each frame it
    /// tries the load (the hooked title-load routine) until the routine runs,
    /// then opens the save file.
    void LoadAtTitle(int slot) {
        world_->Put<std::uint32_t>(world_->global() + kTitleSlotField, static_cast<std::uint32_t>(slot));
        title_slot_ = slot;
        title_frames_ = 0;
    }
    /// Frames the title load was held, none while it has not gone on.
    std::optional<std::uint64_t> TitleLoaded() const { return title_loaded_after_; }
    /// The map loads again: half a second of loading.
    void Reload() {
        world_->Put<std::uint8_t>(world_->global() + 0x8, 1);
        reload_frames_ = 30;
    }
    std::uint64_t frames() const { return frames_; }
    /// The player acts by hand: the game's world also has its camera and HUD step.
    void SetHand() { hand_ = true; }

    /// The game's matching state says: a party session.
    void EnterSession() {
        // Loaded and playing: the global state's loading byte is clear.
        world_->Put<std::uint8_t>(world_->global() + 0x8, 0);
        world_->Put<std::int32_t>(world_->matching() + 0x124, kPartySession);
        world_->SetSessionMembers(2);
        world_->SetMaps({kPlayedMap}, 0);
        // The other member's character in the game's player table.
        if (other_player_ == 0) {
            other_player_ = world_->MakeCharacter({5, 0, 0}, 1);
            world_->SetSlot(1, other_player_);
            world_->Put<std::uint32_t>(enemies_->manager() + 0x30, 2);
        }
    }
    /// The game's session member records: this player's and the other's,
    /// each naming its member by the online id in its identity block.
    void SessionMembers(const std::string& own, const std::string& other) {
        const std::uint64_t array = world_->Get<std::uint64_t>(world_->matching() + 0xF8);
        if (array < 0x10000) {
            return;
        }
        const std::string ids[] = {own, other};
        for (int i = 0; i < 2; ++i) {
            const std::uint64_t identity = world_->Allocate(0x200);
            std::memcpy(reinterpret_cast<void*>(identity + 0x10), ids[i].data(), std::min<std::size_t>(ids[i].size(), 16));
            world_->Put<std::uint64_t>(array + 32 * i, identity);
            if (i == 0) {
                world_->Put<std::uint64_t>(world_->matching() + 0xD0, identity);
            }
        }
    }
    /// The game's session member array keeps this player's record only.
    void LeaveSessionAlone() {
        const std::uint64_t array = world_->Get<std::uint64_t>(world_->matching() + 0xF8);
        if (array >= 0x10000) {
            world_->Put<std::uint64_t>(world_->matching() + 0x100, array + 32);
        }
    }
    bool InSession() const { return world_->Get<std::int32_t>(world_->matching() + 0x124) == kPartySession; }

    CoopGame::FakeFlagManager& flags() { return *flags_; }
    CoopGame::FakeInventory& inventory() { return *inventory_; }

    /// The character table's room: 4 blocks of 64 slots.
    static constexpr std::uint32_t kEnemyBlocks = 4;
    static constexpr std::uint32_t kEnemySlots = 64;
    bool EnemyTableFull() const { return enemies_added_ >= kEnemyBlocks * kEnemySlots; }

    void AddEnemy(std::uint32_t handle, std::uint32_t entity, std::int32_t hp, std::int32_t max_hp) {
        const std::uint64_t enemy = enemies_->AddCharacter(handle, entity, hp, {10, 0, 0});
        world_->Put<std::int32_t>(Parameters(enemy) + 0xFC, max_hp);
        enemies_by_handle_[handle] = enemy;
        ++enemies_added_;
    }
    std::uint64_t Parameters(std::uint64_t character) const {
        return world_->Get<std::uint64_t>(world_->Get<std::uint64_t>(character + 0x3B0) + 0x20);
    }
    /// The local player's blow, through the game's hit sites the install hooked.
    void Hit(std::uint32_t handle, std::int32_t hp_left) {
        const std::uint64_t enemy = Enemy(handle);
        if (hit_record_ == 0) {
            hit_record_ = world_->Allocate(0x20);
        }
        world_->Put(hit_record_ + 0x08, enemy);
        const auto site = [&](const char* row) { return game_->base() + Core::Quillmoor::FindCoopSite(row)->offset; };
        CoopGame::CallSite(site("hit"), {.rdi = hit_record_, .rsi = world_->local()});
        enemies_->SetHp(enemy, hp_left);
        CoopGame::CallSite(site("hit applied"), {.r14 = hit_record_});
    }
    /// The game reaches the exit of its no-dead check inside a routine whose
    /// frame pointer (r13) holds the check's return address at +8 and whose
    /// exit drops one more stack slot:
    /// push rbp; mov rbp, r13; call inner; pop rbp; ret; inner: sub rsp, 8; jmp exit.
    void WriteFrameStub() {
        const std::uint64_t jump_from = kFrameStub + 20;
        const auto rel = static_cast<std::int32_t>(static_cast<std::int64_t>(kNoDeadExit) -
                                                   static_cast<std::int64_t>(jump_from));
        std::uint8_t code[20] = {0x55, 0x4C, 0x89, 0xED, 0xE8, 0x02, 0x00, 0x00, 0x00, 0x5D,
                                 0xC3, 0x48, 0x83, 0xEC, 0x08, 0xE9, 0, 0, 0, 0};
        std::memcpy(code + 16, &rel, sizeof(rel));
        std::memcpy(game_->at(kFrameStub), code, sizeof(code));
    }
    /// A lethal hit on the player: before its HP runs out the game asks its
    /// no-dead check from the lethal caller; the check's answer (1: no death).
    std::uint8_t LethalHit() {
        const std::uint64_t stats = Parameters(world_->local());
        const std::uint64_t frame = world_->Allocate(0x20);
        world_->Put<std::uint64_t>(frame + 8, game_->base() + kLethalCaller);
        CoopGame::SiteRegisters registers;
        registers.rbx = stats;
        registers.r13 = frame;
        registers.r14 = 0;
        return static_cast<std::uint8_t>(CoopGame::CallSite(game_->base() + kFrameStub, registers) & 0xFF);
    }
    std::int32_t OwnHp() const { return world_->Get<std::int32_t>(Parameters(world_->local()) + 0xF8); }
    /// The enemy dies in this game.
    void Kill(std::uint32_t handle) {
        enemies_->SetHp(Enemy(handle), 0);
        enemies_->SetDeathFlags(Enemy(handle), 0x01);
    }
    std::uint64_t Enemy(std::uint32_t handle) const {
        const auto found = enemies_by_handle_.find(handle);
        return found == enemies_by_handle_.end() ? 0 : found->second;
    }
    CoopGame::SyntheticWorld& world() { return *world_; }

private:
    std::string folder_;
    std::unique_ptr<CoopGame::MappedGame> game_;
    std::unique_ptr<CoopGame::SyntheticWorld> world_;
    std::unique_ptr<CoopGame::FakeFlagManager> flags_;
    std::unique_ptr<EnemyTest::EnemyWorld> enemies_;
    std::uint32_t enemies_added_ = 0; ///< slots taken, one per add
    std::unique_ptr<CoopGame::FakeInventory> inventory_;
    std::map<std::uint32_t, std::uint64_t> enemies_by_handle_;
    std::uint64_t other_player_ = 0;
    int members_left_seen_ = 0;
    int reload_frames_ = 0;
    std::uint64_t hit_record_ = 0;
    std::uint64_t frames_ = 0;
    bool hand_ = false;
    std::optional<int> title_slot_;
    std::uint64_t title_frames_ = 0;
    std::optional<std::uint64_t> title_loaded_after_;

    void TitleLoadStep() {
        const std::uint64_t site = Core::Quillmoor::FindCoopSite("title load state")->offset;
        const std::uint64_t before = game_->Calls(site).value_or(0);
        CoopGame::CallSite(game_->base() + site);
        ++title_frames_;
        if (game_->Calls(site).value_or(0) == before) {
            return; // held: the team screen decides
        }
        const std::string path = "/savedata0/userdata000" + std::to_string(*title_slot_ % 10);
        const int fd = runtime_file_open(path.c_str(), 0, 0);
        if (fd >= 0) {
            runtime_file_close(fd);
        }
        title_loaded_after_ = title_frames_;
        title_slot_.reset();
    }
};

// ---- Commands (read on their own thread, done on the game thread) ----------

std::mutex commands_mutex;
std::deque<std::string> commands;
std::atomic<bool> input_ended{false};

void ReadCommands() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::lock_guard lock(commands_mutex);
        commands.push_back(line);
    }
    input_ended = true;
}

std::optional<std::string> NextCommand() {
    const std::lock_guard lock(commands_mutex);
    if (commands.empty()) {
        return std::nullopt;
    }
    std::string line = std::move(commands.front());
    commands.pop_front();
    return line;
}

class Player {
public:
    Player(Game& game, bool hand) : game_(game), hand_(hand) {}

    bool OpenMatching() {
        alignas(8) std::uint8_t init[0x28]{};
        const std::uint64_t init_size = 0x28;
        std::memcpy(init + 32, &init_size, sizeof(init_size));
        if (ByNid<decltype(Mm::sceNpMatching2Initialize)>("10t3e5+JPnU")(init) != 0) {
            return false;
        }
        ByNid<decltype(Mm::sceNpMatching2RegisterContextCallback)>("fQQfP87I7hs")(
            reinterpret_cast<void*>(&OnContext), nullptr);
        alignas(8) std::uint8_t param[0x10]{};
        const std::int32_t user = 1;
        const std::uint64_t param_size = 0x10;
        std::memcpy(param, &user, sizeof(user));
        std::memcpy(param + 8, &param_size, sizeof(param_size));
        if (ByNid<decltype(Mm::sceNpMatching2CreateContextA)>("ajvzc8e2upo")(param, &ctx_) != 0) {
            return false;
        }
        ByNid<decltype(Mm::sceNpMatching2RegisterSignalingCallback)>("0UMeWRGnZKA")(
            ctx_, reinterpret_cast<void*>(&OnSignaling), nullptr);
        ByNid<decltype(Mm::sceNpMatching2RegisterRoomEventCallback)>("p+2EnxmaAMM")(
            ctx_, reinterpret_cast<void*>(&OnRoomEvent), nullptr);
        return ByNid<decltype(Mm::sceNpMatching2ContextStart)>("7vjNQ6Z1op0")(ctx_, 0) == 0;
    }

    void Do(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "status") {
            Status();
        } else if (verb == "create") {
            Create();
        } else if (verb == "join") {
            Join();
        } else if (verb == "session") {
            game_.EnterSession();
            Say("session " + std::to_string(game_.InSession() ? 1 : 0));
        } else if (verb == "member") {
            std::string other;
            in >> other;
            game_.SessionMembers(Coop::LocalOnlineId(), other);
            Say("member " + other);
        } else if (verb == "goods") {
            std::uint32_t goods = 0;
            std::uint32_t count = 0;
            in >> goods >> count;
            game_.inventory().AddGoods(goods, count);
            Say("goods " + std::to_string(goods) + " " + std::to_string(game_.inventory().GoodsCount(goods)));
        } else if (verb == "held") {
            std::uint32_t goods = 0;
            in >> goods;
            Say("held " + std::to_string(goods) + " " + std::to_string(game_.inventory().GoodsCount(goods)));
        } else if (verb == "offer") {
            // Goods to the first partner the trade menu lists. The menu's
            // entries ask nothing back; goods for goods go through the
            // session's offer as the scripted play's trade offer makes it.
            std::uint32_t goods = 0;
            std::uint32_t count = 0;
            std::string word;
            std::uint32_t wanted = 0;
            std::uint32_t wanted_count = 0;
            in >> goods >> count >> word >> wanted >> wanted_count;
            char key[64]{};
            char name[64]{};
            if (qmcoop_trade_partner_count() < 1 || qmcoop_trade_partner(0, key, sizeof(key), name, sizeof(name)) != 1) {
                Say("fail offer no partner");
                return;
            }
            if (word != "for") {
                Say("offer " + std::to_string(qmcoop_trade_offer_to(key, 2, goods, count, 0)));
                return;
            }
            using QuillmoorCoop::TradeItemKind;
            const int result = Coop::OfferTrade(key, {{TradeItemKind::Goods, goods, count, {}, {}}},
                                                {{TradeItemKind::Goods, wanted, wanted_count, {}, {}}}, 0);
            Say("offer " + std::to_string(result == Coop::kTradeOffered ? 1 : 0));
        } else if (verb == "accept") {
            // The trade menu's question: the oldest open ask, accepted.
            std::uint64_t id = 0;
            char question[256]{};
            if (qmcoop_trade_ask(&id, question, sizeof(question)) != 1) {
                Say("fail accept no ask");
                return;
            }
            Say("accept " + std::to_string(qmcoop_trade_answer(id, 1)));
        } else if (verb == "lethal") {
            const int answer = game_.LethalHit();
            Say("lethal " + std::to_string(answer) + " hp " + std::to_string(game_.OwnHp()));
        } else if (verb == "press") {
            // The pad as the runtime reads it: the attack button down, then up.
            for (const std::uint32_t buttons : {kAttackButton, 0u}) {
                std::uint32_t pad = buttons;
                std::uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
                std::uint8_t l2 = 0;
                std::uint8_t r2 = 0;
                qmcoop_party_death_pad(&pad, sticks, &l2, &r2);
                game_.Frame();
            }
            Say("press");
        } else if (verb == "own") {
            // The game's HP, whether party death holds this player down,
            // whether a lethal hit would put it down (its fresh view of the
            // party has another member standing on its map), and whether the
            // team's load view still covers the game.
            Say("own hp " + std::to_string(game_.OwnHp()) + " down " + (Coop::party_death_down.load() ? "1" : "0") +
                " armed " + (Coop::party_death_armed.load() ? "1" : "0") + " covered " +
                (Coop::TeamLoadCovers() ? "1" : "0"));
        } else if (verb == "vitals") {
            // This player's vitals board, as its party panel and trade menu read it.
            const Coop::VitalsView view = Coop::ReadVitalsBoard();
            std::string line = "vitals own " + (view.member.empty() ? std::string("-") : view.member) + " rows " +
                               std::to_string(view.board.rows.size());
            for (const Core::Quillmoor::MemberVitals& row : view.board.rows) {
                line += " " + row.member + ":" + std::string(Core::Quillmoor::VitalName(row.vital)) + ":" +
                        std::to_string(row.hp);
            }
            Say(line);
        } else if (verb == "log") {
            const Coop::MemberView log = Coop::ServerMemberView(Coop::SteadyMilliseconds());
            Say("log epoch " + std::to_string(log.log) + " seq " + std::to_string(log.seq));
        } else if (verb == "hostlog") {
            // The host's own log, or the member's copy of it: epoch, applied
            // sequence, the handles it holds killed and (the host's) flags on.
            HostLog();
        } else if (verb == "logstate") {
            // The host's snapshots this member took, and the enemy HP the host's
            // log (or the member's copy of it) holds: the lowest of its reports
            // for each handle.
            std::map<std::uint32_t, std::int32_t> lowest;
            const bool host = !Coop::IsPartyGuestRole();
            for (const auto& [source, report] :
                 host ? Coop::world_log_host.hp_reports : Coop::world_log_member.hp_reports) {
                for (const auto& [handle, hp] : report.enemies) {
                    const auto [at, added] = lowest.try_emplace(handle, hp.first);
                    at->second = std::min(at->second, hp.first);
                }
            }
            std::string hp;
            for (const auto& [handle, value] : lowest) {
                hp += (hp.empty() ? "" : ",") + std::to_string(handle) + ":" + std::to_string(value);
            }
            // And this game's board name, the name its hello binds.
            const std::string name = Coop::ThisGamesBoardName();
            Say("logstate snapshots " + std::to_string(Coop::HostSnapshotsTaken()) + " hp " +
                (hp.empty() ? std::string("-") : hp) + " name " + (name.empty() ? std::string("-") : name));
        } else if (verb == "reload") {
            game_.Reload();
            Say("reload");
        } else if (verb == "save") {
            // The title loads the character's save: the game's title load
            // (held while the team decides), then its save file.
            int slot = 0;
            in >> slot;
            game_.LoadAtTitle(slot % 10);
            Say("save " + std::to_string(slot % 10));
        } else if (verb == "choose") {
            // The team screen's choice, as the overlay passes it.
            int choice = 0;
            in >> choice;
            Say("choose " + std::to_string(choice) + " " + std::to_string(qmcoop_team_choose(choice)));
        } else if (verb == "flag") {
            std::int32_t flag = 0;
            int on = 0;
            in >> flag >> on;
            game_.flags().Set(flag, on != 0);
            Say("flag " + std::to_string(flag) + " " + std::to_string(game_.flags().Get(flag) ? 1 : 0));
        } else if (verb == "flagget") {
            std::int32_t flag = 0;
            in >> flag;
            Say("flagget " + std::to_string(flag) + " " + std::to_string(game_.flags().Get(flag) ? 1 : 0));
        } else if (verb == "enemy") {
            std::uint32_t handle = 0;
            std::uint32_t entity = 0;
            std::int32_t hp = 0;
            std::int32_t max_hp = 0;
            in >> handle >> entity >> hp >> max_hp;
            if (game_.EnemyTableFull()) {
                // Past its last slot the table would be written beyond its end.
                Say("fail enemy table full");
            } else {
                game_.AddEnemy(handle, entity, hp, max_hp);
                Say("enemy " + std::to_string(handle));
            }
        } else if (verb == "hit") {
            std::uint32_t handle = 0;
            std::int32_t hp = 0;
            in >> handle >> hp;
            if (game_.Enemy(handle) == 0) {
                Say("fail hit no enemy " + std::to_string(handle));
                return;
            }
            game_.Hit(handle, hp);
            Say("hit " + std::to_string(handle) + " " + std::to_string(hp));
        } else if (verb == "kill") {
            std::uint32_t handle = 0;
            in >> handle;
            if (game_.Enemy(handle) == 0) {
                Say("fail kill no enemy " + std::to_string(handle));
                return;
            }
            game_.Kill(handle);
            Say("kill " + std::to_string(handle));
        } else if (verb == "enemyget") {
            std::uint32_t handle = 0;
            in >> handle;
            EnemyGet(handle);
        } else if (verb == "inbox") {
            // How many of the direct inboxes hold a record of this sender
            // (its address and port as the frames carry them).
            std::uint32_t address = 0;
            std::uint32_t port = 0;
            in >> address >> port;
            const std::uint64_t key =
                Core::Quillmoor::DirectDamageInbox::SenderKey(address, static_cast<std::uint16_t>(port));
            int held = Coop::direct_damage_inbox.Holds(key) ? 1 : 0;
            {
                const std::lock_guard lock(Coop::direct_boards_mutex);
                held += Coop::direct_kills_inbox.Of(key) ? 1 : 0;
                held += Coop::direct_vitals_inbox.Of(key) ? 1 : 0;
            }
            Say("inbox " + std::to_string(held));
        } else if (verb == "notices") {
            // The notices the player is shown, as the overlay reads them.
            std::string texts;
            const auto history = ImGui::LarkNetNotify::GetHistory();
            for (const auto& entry : history) {
                texts += (texts.empty() ? "" : "|") + entry.text;
            }
            Say("notices " + std::to_string(history.size()) + " " + texts);
        } else if (hand_ && CoopWorldHand::Command(verb, in, &Say)) {
        } else if (verb == "quit") {
            Say("bye");
            std::fflush(stdout);
            std::_Exit(0);
        } else {
            Say("fail " + verb + " unknown command");
        }
    }

private:
    void Status() {
        std::string line = "status frames " + std::to_string(game_.frames());
        line += " id " + (Coop::LocalOnlineId().empty() ? std::string("-") : Coop::LocalOnlineId());
        line += " room " + std::to_string(room.load());
        line += " established " + std::to_string(established.load());
        line += " dead " + std::to_string(dead.load());
        line += " left " + std::to_string(members_left.load());
        const std::vector<Mm::RoomPeerAddress> peers = Mm::GetActiveRoomPeers();
        line += " peers " + std::to_string(peers.size()) + " ";
        for (std::size_t i = 0; i < peers.size(); ++i) {
            line += (i == 0 ? "" : ",") + PeerText(peers[i].address, peers[i].port);
        }
        if (peers.empty()) {
            line += "-";
        }
        const auto host = Coop::PartyHostPeer();
        line += " host " + (host ? PeerText(host->address, host->port) : std::string("none"));
        line += " owns " + std::to_string(Mm::OwnsItsRoom() ? 1 : 0);
        line += " guest " + std::to_string(Coop::IsPartyGuestRole() ? 1 : 0);
        line += " session " + std::to_string(Coop::InPartySession() ? 1 : 0);
        // The frames the room peers sent, as the direct inboxes keep them.
        std::size_t inbox = Coop::direct_damage_inbox.Size();
        {
            const std::lock_guard lock(Coop::direct_boards_mutex);
            inbox += Coop::direct_kills_inbox.Size() + Coop::direct_vitals_inbox.Size();
        }
        line += " inbox " + std::to_string(inbox);
        const auto loaded = game_.TitleLoaded();
        line += " loaded " + (loaded ? std::to_string(*loaded) : std::string("-"));
        Say(line);
    }

    void Create() {
        if (!context_started.load()) {
            Say("fail create the matching context has not started");
            return;
        }
        alignas(8) std::uint8_t request[0xB8]{};
        const std::uint16_t slots = 4;
        std::memcpy(request, &slots, sizeof(slots));
        OptParam opt;
        std::uint32_t request_id = 0;
        const std::int32_t result =
            ByNid<decltype(Mm::sceNpMatching2CreateJoinRoom)>("zCWZmXXN600")(ctx_, request, &opt, &request_id);
        Say(result == 0 ? "create asked" : "fail create " + std::to_string(result));
    }

    // Searches; the first room found is joined by a later "join" once the
    // search's answer came (the harness asks again).
    void Join() {
        if (!context_started.load()) {
            Say("fail join the matching context has not started");
            return;
        }
        OptParam opt;
        std::uint32_t request_id = 0;
        if (found_room.load() == 0) {
            alignas(8) std::uint8_t search[0x100]{};
            ByNid<decltype(Mm::sceNpMatching2SearchRoom)>("VqZX7POg2Mk")(ctx_, search, &opt, &request_id);
            Say("join searching");
            return;
        }
        if (join_asked_) {
            Say("join asked " + std::to_string(found_room.load()));
            return;
        }
        alignas(8) std::uint8_t join[0x100]{};
        const std::uint64_t id = found_room.load();
        std::memcpy(join, &id, sizeof(id));
        const std::int32_t result =
            ByNid<decltype(Mm::sceNpMatching2JoinRoom)>("CSIMDsVjs-g")(ctx_, join, &opt, &request_id);
        join_asked_ = result == 0;
        Say(result == 0 ? "join asked " + std::to_string(id) : "fail join " + std::to_string(result));
    }

    void HostLog() {
        const bool host = !Coop::IsPartyGuestRole();
        std::set<std::uint32_t> kills;
        std::string line;
        if (host) {
            for (const auto& [map, handles] : Coop::world_log_host.Kills()) {
                kills.insert(handles.begin(), handles.end());
            }
            line = "hostlog epoch " + std::to_string(Coop::world_log_host.epoch) + " seq " +
                   std::to_string(Coop::world_log_host.sequence);
        } else {
            for (const auto& [map, handles] : Coop::world_log_member.kills) {
                kills.insert(handles.begin(), handles.end());
            }
            line = "hostlog epoch " + std::to_string(Coop::world_log_member.epoch) + " seq " +
                   std::to_string(Coop::world_log_member.applied);
        }
        std::string killed;
        for (const std::uint32_t handle : kills) {
            killed += (killed.empty() ? "" : ",") + std::to_string(handle);
        }
        line += " kills " + (killed.empty() ? std::string("-") : killed);
        if (host) {
            std::map<std::int32_t, bool> flags;
            for (const QuillmoorCoop::WorldLogEntry& entry : Coop::world_log_host.recent_flags) {
                flags[static_cast<std::int32_t>(entry.a)] = entry.kind == QuillmoorCoop::WorldLogKind::FlagOn;
            }
            std::string on;
            for (const auto& [flag, value] : flags) {
                if (value) {
                    on += (on.empty() ? "" : ",") + std::to_string(flag);
                }
            }
            line += " flags " + (on.empty() ? std::string("-") : on);
            // The members the host's log knows: by their kills, HP or flags.
            std::set<std::string> names;
            for (const auto& [name, member] : Coop::world_log_host.members) {
                names.insert(name);
            }
            for (const auto& [name, sender] : Coop::world_log_host.hp_senders) {
                names.insert(name);
            }
            for (const auto& [name, sender] : Coop::world_log_host.flag_senders) {
                names.insert(name);
            }
            std::string known;
            for (const std::string& name : names) {
                known += (known.empty() ? "" : ",") + name;
            }
            line += " members " + (known.empty() ? std::string("-") : known);
        }
        Say(line);
    }
    void EnemyGet(std::uint32_t handle) {
        const std::uint64_t enemy = game_.Enemy(handle);
        if (enemy == 0) {
            Say("fail enemyget no enemy " + std::to_string(handle));
            return;
        }
        // HP in the character's parameter record, where the game keeps it.
        CoopGame::SyntheticWorld& world = game_.world();
        const std::uint64_t parameters = world.Get<std::uint64_t>(world.Get<std::uint64_t>(enemy + 0x3B0) + 0x20);
        const std::int32_t hp = world.Get<std::int32_t>(parameters + 0xF8);
        Say("enemyget " + std::to_string(handle) + " hp " + std::to_string(hp) + " hidden " +
            std::to_string(world.Get<std::uint8_t>(enemy + kHiddenByte)));
    }

    Game& game_;
    /// The player acts by hand: keys, text and clicks on the overlay's screens.
    bool hand_ = false;
    std::uint16_t ctx_ = 0;
    bool join_asked_ = false;
};

int Run(int argc, char** argv) {
    if (argc < 2 || (argc > 2 && std::strcmp(argv[2], "--hand") != 0)) {
        std::fprintf(stderr, "usage: qm-coop-world-peer GAME_FOLDER [--hand]\n");
        return 2;
    }
    if (runtime_fault_install() != 0) {
        Say("fail start fault handler");
        return 1;
    }
    runtime_thread_attach_host("game");
    Game game(argv[1]);
    if (!game.Start()) {
        Say("fail start game");
        return 1;
    }
    Say("installed");

    // Start-up's network registration: with QM_ONLINE=1 it signs this player in.
    // By hand, the GPU side comes up as at start-up, after the kernel's and
    // the network's libraries.
    const bool hand = argc > 2;
    if (hand) {
        game.SetHand();
    }
    static Core::Loader::SymbolsResolver resolver;
    if (hand) {
        CoopWorldHand::RegisterLibraries();
    } else {
        qmnet_register(&resolver);
    }
    if (!Libraries::Np::NpHandler::GetInstance().IsPsnSignedIn(1)) {
        Say("fail sign-in");
        return 1;
    }
    Say("signed-in " + Coop::LocalOnlineId());

    Player player(game, hand);
    if (!player.OpenMatching()) {
        Say("fail matching");
        return 1;
    }
    if (hand && !CoopWorldHand::StartGpuSide()) {
        Say("fail the overlay did not come up");
        return 1;
    }
    std::thread(ReadCommands).detach();
    Say("ready");

    auto next = Clock::now();
    for (;;) {
        while (const auto line = NextCommand()) {
            player.Do(*line);
        }
        if (input_ended.load()) {
            // The harness is gone: end as the game would when closed.
            return 0;
        }
        game.Frame();
        next += kFrame;
        std::this_thread::sleep_until(next);
        if (Clock::now() > next + 10 * kFrame) {
            next = Clock::now();
        }
    }
}

} // namespace world_peer
} // namespace

int main(int argc, char** argv) {
    const int code = world_peer::Run(argc, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    // The handler's and the transport's threads are not waited for.
    std::_Exit(code);
}
