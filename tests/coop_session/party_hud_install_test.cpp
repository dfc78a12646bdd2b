// What the party sees of each other, as the program runs it: the co-op install
// over the synthetic image with the complete site table puts the party HUD
// hooks in; the fake online service sends the party's vitals board; the
// per-frame co-op tick posts this member's vitals and stores the party panel
// and compass; a synthetic HUD movie (party rows, sprites, supply fields,
// prompt, banner) answers the game's element lookup, and fakes of the game's
// tag, text and frame routines record what the HUD hooks draw; seven remote
// tag records carry the nameplates; the game's bloodstain records show what
// a guest keeps and sees of its own stain.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/game_fixture.h"
#include "coop_game/synthetic_game.h"
#include "coop_game/synthetic_world.h"
#include "coop_session/fake_service.h"
#include "coop_session/install_rig.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/rules/map_boards.h"
#include "model/rules/party_controller.h"
#include "np/room_rig.h"
#include "qmcoop/qmcoop.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/fault/fault.h"
#include "runtime/thread/thread.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {
namespace party_hud_install_test {

namespace Coop = Core::Quillmoor::Coop;
namespace Q = Core::Quillmoor;

// Offsets from the start of the game image, not addresses. CallSite and the world's reads and
// writes need game->base() added, while WriteRoutineStub, SetGlobal, game->at and game->Bytes take
// the bare offset.
constexpr std::uint64_t kPerFrameRoutine = 0x1872360;
constexpr std::uint64_t kNoDeadExit = 0x1A57923;
constexpr std::uint64_t kLethalCaller = 0x1A2BF7D;
constexpr std::uint64_t kHudTagsDone = 0x1BF8A50;
constexpr std::uint64_t kHudConstructor = 0x1BF41C0;
constexpr std::uint64_t kTagUpdateExit = 0x1B5A3AE;
constexpr std::uint64_t kLookUp = 0x1ADB220;
constexpr std::uint64_t kBuildTag = 0x1B58E40;
constexpr std::uint64_t kBuildPrompt = 0x1B56E60;
constexpr std::uint64_t kDrawTag = 0x1B59E20;
constexpr std::uint64_t kDrawPrompt = 0x1B57460;
constexpr std::uint64_t kHideTag = 0x1ACB760;
constexpr std::uint64_t kShowStain = 0x1868A50;
// Start of an array of 168-byte tag records. Record 0 shares its address with the template words
// that SetTemplate writes at +0x50 and +0x88. TagRecord writes +0x68 to +0x87, so a name stored in
// record 0 leaves both words alone.
constexpr std::uint64_t kTagTemplate = 0x553F5C8;
constexpr std::uint64_t kStainHolderPlace = 0x553B130;
constexpr std::uint64_t kStainRoot = 0x553B108;
constexpr std::uint64_t kStainVtable = 0x532EA40;
/// Free code of the synthetic image for the test's call frames and the
/// entries of the HUD owner's class table.
constexpr std::uint64_t kFrameStub = CoopGame::kCodeSize - 0x100;
// The two call frames sit 0x100 apart and are 20 and 18 bytes long, so writing one cannot touch
// the other.
constexpr std::uint64_t kNameplateStub = CoopGame::kCodeSize - 0x200;
// This entry and the next two are reached through the owner's class table that MakeHud fills, not
// through fixed places in the game's code.
constexpr std::uint64_t kTextEntry = CoopGame::kCodeSize - 0x1000;
constexpr std::uint64_t kFrameEntry = CoopGame::kCodeSize - 0xF00;
constexpr std::uint64_t kReleaseEntry = CoopGame::kCodeSize - 0xE00;
constexpr std::uint32_t kMap = 0x0A0B0000;

// One text write. The data word tells which element was written, and the text is copied because
// the caller's buffer may be gone when the test looks at it.
struct TextCall {
    std::uint64_t data = 0;
    std::string text;
    std::uint64_t html = 0;
};
struct FrameCall {
    std::uint64_t data = 0;
    std::uint64_t frame = 0;
};
// One drawn row. The 168 data bytes are copied at the time of the draw, but a string they point to
// is not, so SecondLine reads that string from wherever it still lives.
struct TagDraw {
    std::uint64_t tag = 0;
    std::array<std::uint8_t, 168> data{};
    float frame = 0;
};

/// The synthetic HUD movie and what the game's routines were asked.
struct HudRig {
    // Decides which elements the HUD has: a path erased here is not found by FakeLookUp, while its
    // entry in names stays.
    std::map<std::string, std::uint64_t> elements; ///< path -> data word
    std::map<std::uint64_t, std::string> names;    ///< data word -> path
    std::uint64_t owner = 0;
    std::vector<TextCall> texts;
    std::vector<FrameCall> frames;
    std::vector<TagDraw> draws;
    std::vector<std::array<std::uint8_t, 64>> prompts;
    int tags_built = 0;
    int hides = 0;
    int releases = 0;
    std::vector<std::uint64_t> stains_shown;

    // Goes from data word back to path, so writes to words that MakeHud did not hand out, such as
    // the nameplate words 0x300 and 0x250, match no path and are left out.
    std::vector<TextCall> TextsOf(const std::string& path) const {
        std::vector<TextCall> out;
        for (const TextCall& call : texts) {
            const auto it = names.find(call.data);
            if (it != names.end() && it->second == path) {
                out.push_back(call);
            }
        }
        return out;
    }
    // Turns the path into its data word first. A path without an element therefore gives an empty
    // list, and the frames come in the order they were set.
    std::vector<std::uint64_t> FramesOf(const std::string& path) const {
        std::vector<std::uint64_t> out;
        const auto it = elements.find(path);
        for (const FrameCall& call : frames) {
            if (it != elements.end() && call.data == it->second) {
                out.push_back(call.frame);
            }
        }
        return out;
    }
};
// Global because the fakes are plain functions entered from game code and get no pointer to the
// fixture. SetUp replaces it, so one test's records are not counted in the next.
HudRig g_rig;

// Expands the path as a printf format with the row index: a path "CoopParty%d" with index 2 asks
// for "CoopParty2". A hit stores the owner at +0x40 and the element's data word at +0x50 of the
// value, where FakeBuildTag picks the word up.
void FakeLookUp(std::uint8_t* value, std::uint64_t, const char* path, std::uint64_t index) {
    char name[96];
    std::snprintf(name, sizeof(name), path, static_cast<int>(index));
    const auto it = g_rig.elements.find(name);
    if (it == g_rig.elements.end()) {
        // A miss leaves the value untouched, which is how the hooks learn that the HUD lacks the
        // element.
        return;
    }
    const std::uint32_t flags = 0x41;
    std::memcpy(value + 0x40, &g_rig.owner, 8);
    std::memcpy(value + 0x48, &flags, 4);
    std::memcpy(value + 0x50, &it->second, 8);
}
// Moves the word from +0x50 of the looked-up value to +0x348 of the tag. A text later set on that
// line then arrives in FakeSetText with the row's own word, and TextsOf("CoopParty0") finds it.
// The element layout (owner +0x38, found +0x40, word +0x48) is the one NameplateHolder uses too.
void FakeBuildTag(std::uint8_t* tag, const std::uint8_t* value, std::uint64_t, std::uint64_t) {
    // The row's first text line: an element of the row's own data word.
    const std::uint8_t found = 1;
    std::memcpy(tag + 0x300 + 0x38, &g_rig.owner, 8);
    std::memcpy(tag + 0x300 + 0x40, &found, 1);
    std::memcpy(tag + 0x300 + 0x48, value + 0x50, 8);
    ++g_rig.tags_built;
}
// Records nothing. It still has to be stubbed so that the hook's call to the prompt builder lands
// in a host function.
void FakeBuildPrompt(std::uint8_t*, const std::uint8_t*, std::uint64_t, std::uint64_t) {}
// Reads 168 bytes from data, so the caller must pass a whole tag record. Rows are drawn in order,
// so with four rows draws[4] is row 0 of the second pass.
void FakeDrawTag(std::uint8_t* tag, const std::uint8_t* data, float frame) {
    TagDraw draw;
    draw.tag = reinterpret_cast<std::uint64_t>(tag);
    std::memcpy(draw.data.data(), data, draw.data.size());
    draw.frame = frame;
    g_rig.draws.push_back(draw);
}
void FakeDrawPrompt(std::uint8_t*, const std::uint8_t* data, float) {
    std::array<std::uint8_t, 64> bytes{};
    std::memcpy(bytes.data(), data, bytes.size());
    g_rig.prompts.push_back(bytes);
}
void FakeHideTag(std::uint8_t*, std::uint64_t) {
    ++g_rig.hides;
}
// Entered through +0x130 of the owner's class table. The text must not be null, since a
// std::string is built from it.
void FakeSetText(std::uint64_t, std::uint64_t data, const char* text, std::uint64_t html) {
    g_rig.texts.push_back({data, text, html});
}
void FakeSetFrame(std::uint64_t, std::uint64_t data, std::uint64_t frame, std::uint64_t) {
    g_rig.frames.push_back({data, frame});
}
void FakeRelease(std::uint64_t, void*, std::uint64_t) {
    ++g_rig.releases;
}
// Keeps the first argument, which the tests compare with the object that MakeStain linked in.
void FakeShowStain(std::uint64_t stain, std::uint64_t, std::uint64_t) {
    g_rig.stains_shown.push_back(stain);
}

/// The tag data's second line: its UTF-16 units as bytes (they are one byte each).
std::string SecondLine(const TagDraw& draw, std::uint64_t* length = nullptr) {
    std::uint64_t address = 0;
    std::uint64_t count = 0;
    // The second line is a string field at +96: pointer at +8, length at +24. Records made by
    // TagRecord hold the characters themselves at +8 instead, so this helper is not for them.
    std::memcpy(&address, draw.data.data() + 96 + 8, 8);
    std::memcpy(&count, draw.data.data() + 96 + 24, 8);
    if (length != nullptr) {
        *length = count;
    }
    std::string text;
    const auto* units = reinterpret_cast<const char16_t*>(address);
    // Stops at a null pointer, a zero unit or 64 units. The stored length does not bound the loop
    // and is handed out separately, so a test can check that it agrees with the text.
    for (std::size_t i = 0; units != nullptr && units[i] != 0 && i < 64; ++i) {
        text += static_cast<char>(units[i]);
    }
    return text;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The part must not be empty,
// because the search moves on by its length.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Installs the hooks over a fresh synthetic game for each test, then leaves the test to drive
// them: Frame runs the co-op tick, HudTagsDone the HUD hook, Nameplate the tag hook and RunUntil
// the service. A test that needs the party calls JoinSession before Board, and one that needs the
// HUD calls MakeHud before HudTagsDone.
class PartyHud : public ::testing::Test {
protected:
    // Derived fixtures inherit this, so it runs once more for each of their suites and has to
    // succeed again there.
    static void SetUpTestSuite() { ASSERT_EQ(runtime_fault_install(), 0); }

    // Runs ahead of the install, so a derived fixture can set environment variables here that the
    // install reads. TearDown removes them again.
    virtual void BeforeInstall() {}

    // The order matters: the environment first, then the install, then the world built on the
    // installed image, and the stubs last. The HUD is left out, because several tests check what
    // happens before it exists.
    void SetUp() override {
        runtime_thread_attach_host("game");
        BeforeInstall();
        g_rig = HudRig{};
        ASSERT_TRUE(PrepareCoopInstall(app0.path(), game, clock));
        installed_log = InstallCoopCapturingLog(*game, app0.path());
        world = std::make_unique<CoopGame::SyntheticWorld>(*game, 2);
        world->SetMaps({kMap, kMap + 1}, 0);
        // The loading flag: 0 means play, and Reload sets it to 1 for two frames to stand for a
        // load.
        world->Put<std::uint8_t>(world->global() + 0x8, 0);
        // Takes over the block the world already linked, if there is one, and allocates its own
        // when the pointer is null, so an existing link is not replaced.
        holder = world->Get<std::uint64_t>(world->local() + 0x3B0);
        if (holder == 0) {
            holder = world->Allocate(0x40);
            world->Put<std::uint64_t>(world->local() + 0x3B0, holder);
        }
        stats = world->Allocate(0x210);
        world->Put<std::uint64_t>(holder + 0x08, world->Allocate(0x200));
        world->Put<std::uint64_t>(holder + 0x20, stats);
        // The record points back to the local player, and LethalCheck passes this same record in
        // rbx, so the check is about this player.
        world->Put<std::uint64_t>(stats + 0x8, world->local());
        world->Put<std::int32_t>(stats + 0xF8, 40);
        world->Put<std::int32_t>(stats + 0xFC, 900);
        // The game data manager, which also holds the bloodstain record.
        data_manager = world->Allocate(0x100);
        game_data = world->Allocate(0x200);
        // The record holds the position as three floats at +0, the echoes at +0x38 and the map at
        // +0x3C. Whether a stain exists is told by the byte at +0x28 of the data manager, not by
        // the record.
        stain_record = world->Allocate(0x100);
        world->Put<std::uint64_t>(data_manager + 0x8, game_data);
        world->Put<std::uint64_t>(data_manager + 0x30, stain_record);
        CoopGame::SetGlobal(*game, kStainHolderPlace, data_manager);
        WriteStubs();
    }
    void TearDown() override {
        ::unsetenv("LARKSPUR_QUILLMOOR_REVUZADA_COOP");
        ::unsetenv("QM_PARTY_HUD");
    }

    void WriteStubs() {
        // A near jump counts its distance from the end of its own instruction. The jump ends 20
        // bytes into the stub, so the distance is taken from there and written into the last four
        // bytes, at +16.
        const std::uint64_t jump_from = kFrameStub + 20;
        const auto rel = static_cast<std::int32_t>(static_cast<std::int64_t>(kNoDeadExit) -
                                                   static_cast<std::int64_t>(jump_from));
        std::uint8_t code[20] = {0x55, 0x4C, 0x89, 0xED, 0xE8, 0x02, 0x00, 0x00, 0x00, 0x5D,
                                 0xC3, 0x48, 0x83, 0xEC, 0x08, 0xE9, 0, 0, 0, 0};
        std::memcpy(code + 16, &rel, sizeof(rel));
        std::memcpy(game->at(kFrameStub), code, sizeof(code));
        // The tag update's exit drops its 0xC8-byte frame: call inner; ret;
        // inner: sub rsp, 0xC8; jmp exit.
        const auto exit_rel = static_cast<std::int32_t>(static_cast<std::int64_t>(kTagUpdateExit) -
                                                        static_cast<std::int64_t>(kNameplateStub + 18));
        // Same scheme as the frame stub with other numbers: 18 bytes long, the distance at +14,
        // counted from +18. The stack the inner part takes must equal what the game's exit gives
        // back, or the return would use a wrong slot.
        std::uint8_t exit_code[18] = {0xE8, 0x01, 0x00, 0x00, 0x00, 0xC3, 0x48, 0x81, 0xEC,
                                      0xC8, 0x00, 0x00, 0x00, 0xE9, 0,    0,    0,    0};
        std::memcpy(exit_code + 14, &exit_rel, sizeof(exit_rel));
        std::memcpy(game->at(kNameplateStub), exit_code, sizeof(exit_code));
        // Takes the target as auto* because the fakes have different signatures. The stub needs
        // just the address, so the types are not checked: a fake's parameters have to match the
        // game routine it replaces.
        const auto stub = [&](std::uint64_t offset, auto* target) {
            CoopGame::WriteRoutineStub(*game, offset, reinterpret_cast<const void*>(target));
        };
        stub(kLookUp, &FakeLookUp);
        stub(kBuildTag, &FakeBuildTag);
        stub(kBuildPrompt, &FakeBuildPrompt);
        stub(kDrawTag, &FakeDrawTag);
        stub(kDrawPrompt, &FakeDrawPrompt);
        stub(kHideTag, &FakeHideTag);
        stub(kTextEntry, &FakeSetText);
        stub(kFrameEntry, &FakeSetFrame);
        stub(kReleaseEntry, &FakeRelease);
        stub(kShowStain, &FakeShowStain);
    }

    /// The HUD movie with party rows 0 to rows - 1 and everything else.
    void MakeHud(int rows) {
        // The owner's first word points to its class table, and the table holds full addresses,
        // hence game->base() in the entries.
        const std::uint64_t table = world->Allocate(0x200);
        g_rig.owner = world->Allocate(0x40);
        world->Put<std::uint64_t>(g_rig.owner, table);
        world->Put<std::uint64_t>(table + 0x130, game->base() + kTextEntry);
        world->Put<std::uint64_t>(table + 0x158, game->base() + kFrameEntry);
        world->Put<std::uint64_t>(table + 0x18, game->base() + kReleaseEntry);
        // Words count up from 0x1000, so they are unique, not zero and clear of the nameplate
        // words 0x300 and 0x250.
        std::uint64_t next = 0x1000;
        const auto add = [&](const std::string& path) {
            g_rig.elements[path] = next;
            g_rig.names[next] = path;
            ++next;
        };
        for (int row = 0; row < 4; ++row) {
            const std::string n = std::to_string(row);
            // Just the row element depends on the count. MakeHud(3) leaves out CoopParty3 but
            // still adds the icon, face, badge and supplies of row 3.
            if (row < rows) {
                add("CoopParty" + n);
            }
            for (const char* part : {"CoopPartyIcon", "CoopPartyFace", "CoopPartyBadge", "CoopSupply"}) {
                add(part + n);
            }
            add("CoopSupply" + n + "/SupplyVials");
            add("CoopSupply" + n + "/SupplyBullets");
        }
        add("CoopPrompt");
        add("CoopDownedBanner");
        hud = world->Allocate(0x200);
        // Points 0x700 into the block because the hooked code reads below its frame pointer: the
        // float at -0x6C8 lands at +0x38 of the allocation. Its value 3.5 should come back as the
        // frame argument of FakeDrawTag.
        frame_slot = world->Allocate(0x800) + 0x700;
        world->Put<float>(frame_slot - 0x6C8, 3.5f);
        SetTemplate(0x20000);
    }
    // Sets both template words together. MakeHud writes 0x20000, with which rows are drawn; 0xFFFF
    // stands for a template the game has not filled yet, with which they are hidden.
    void SetTemplate(std::uint64_t word) {
        world->Put<std::uint64_t>(game->base() + kTagTemplate + 0x50, word);
        world->Put<std::uint64_t>(game->base() + kTagTemplate + 0x88, word);
    }
    // Enters the hooked place after the game has updated its tags, with the HUD in r15 and the
    // frame pointer in rbp. Both are zero until MakeHud has run. The call also marks the HUD as
    // drawn at the current clock time.
    void HudTagsDone() {
        CoopGame::SiteRegisters registers;
        registers.r15 = hud;
        registers.rbp = frame_slot;
        CoopGame::CallSite(game->base() + kHudTagsDone, registers);
    }
    // Tells the hooks that a HUD was constructed. The next HudTagsDone then looks the elements up
    // and builds the rows again, even though the HUD's address is unchanged.
    void HudMade() { CoopGame::CallSite(game->base() + kHudConstructor); }
    /// The remote tag record of the index with this inline name.
    std::uint64_t TagRecord(int index, const std::u16string& name) {
        const std::uint64_t record = game->base() + kTagTemplate + 168 * static_cast<std::uint64_t>(index);
        // Starts as zeros, so a shorter name ends itself. Names may have at most 7 units, since
        // the eighth is needed for the terminator.
        std::array<char16_t, 8> units{};
        std::copy(name.begin(), name.end(), units.begin());
        std::memcpy(reinterpret_cast<void*>(record + 0x60 + 8), units.data(), 16);
        // Goes with the characters being stored inside the record: 7 units is what the 16 bytes
        // hold besides the terminator.
        world->Put<std::uint64_t>(record + 0x60 + 32, 7);
        return record;
    }
    /// The nameplate's element holder: two text elements at +0x300 and +0x250
    /// whose data words are those offsets.
    std::uint64_t NameplateHolder() {
        // The element at 0x300 takes the name and the one at 0x250 the role line. As each data
        // word equals its offset, a recorded text shows directly which line was written.
        const std::uint64_t plate = world->Allocate(0x400);
        for (const std::uint64_t at : {std::uint64_t{0x300}, std::uint64_t{0x250}}) {
            world->Put<std::uint64_t>(plate + at + 0x38, g_rig.owner);
            world->Put<std::uint8_t>(plate + at + 0x40, 1);
            world->Put<std::uint64_t>(plate + at + 0x48, at);
        }
        return plate;
    }
    // The record goes in r13 and the plate in r14. The record need not be a valid one: a test
    // passes addresses between two records and past the last to see them ignored.
    void Nameplate(std::uint64_t record, std::uint64_t plate) {
        CoopGame::SiteRegisters registers;
        registers.r13 = record;
        registers.r14 = plate;
        CoopGame::CallSite(game->base() + kNameplateStub, registers);
    }

    // The return address at +8 of the frame names the caller of the check, and the check's answer
    // depends on it. The result 1 means that the player does not die. The catch is only noted
    // here; the player goes down in the next Frame.
    std::uint8_t LethalCheck() {
        const std::uint64_t frame = world->Allocate(0x20);
        world->Put<std::uint64_t>(frame + 8, game->base() + kLethalCaller);
        CoopGame::SiteRegisters registers;
        registers.rbx = stats;
        registers.r13 = frame;
        return static_cast<std::uint8_t>(CoopGame::CallSite(game->base() + kFrameStub, registers) & 0xFF);
    }
    // Runs one co-op tick and leaves the clock alone, so two frames in a row happen at the same
    // time unless the test advances it.
    void Frame() { CoopGame::CallSite(game->base() + kPerFrameRoutine); }
    s64 Now() const { return CoopGame::FakeClock::now_ns.load() / 1'000'000; }
    // Makes at most 2000 rounds of 50 ms, which is 100 seconds on the fake clock. Each failed
    // round moves that clock, so a test of exact times has to start its measure after this
    // returns. The predicate is asked once more at the end because the last step may have
    // fulfilled it.
    bool RunUntil(const std::function<bool()>& predicate) {
        for (int round = 0; round < 2000; ++round) {
            if (predicate()) {
                return true;
            }
            clock->Advance(50);
            Coop::TickServerWorld({}, false, Now());
            // Real time, not fake: the boards thread runs beside the test and needs a moment to
            // send and receive before the service is stepped.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            service.Step(Now());
        }
        return predicate();
    }
    // Three answers are possible: "on", the text saying why the feature was skipped, or nothing
    // when it was not reported. The switched-off HUD must give nothing, not a reason.
    std::optional<std::string> Reason(const std::string& feature) const {
        for (const auto& result : Coop::coop_features.Results()) {
            if (result.name == feature) {
                return result.skipped.value_or("on");
            }
        }
        return std::nullopt;
    }
    /// In a party session, in the session's world, with the teammates (their
    /// online ids) as the game's other session members; waits for this
    /// game's board name.
    void JoinSession(const std::vector<std::string>& teammates) {
        // The value 3 puts the game in a party session; tests write 0 here to take it out again.
        world->Put<std::int32_t>(world->matching() + 0x124, 3);
        const std::uint64_t own_identity = world->Allocate(0x200);
        // One 32-byte slot per member, this player first, and a spare slot at the end. With two
        // teammates that is 128 bytes, of which the end pointer covers 96.
        const std::uint64_t members = world->Allocate(32 * (teammates.size() + 2));
        world->Put<std::uint64_t>(members, own_identity);
        for (std::size_t i = 0; i < teammates.size(); ++i) {
            const std::uint64_t identity = world->Allocate(0x200);
            // The online id is what ties a board row to this session. A row whose member is not
            // among these identities is ignored by the party rules.
            std::memcpy(reinterpret_cast<void*>(identity + 0x101), teammates[i].data(), teammates[i].size());
            world->Put<std::uint64_t>(members + 32 * (i + 1), identity);
        }
        world->Put<std::uint64_t>(world->matching() + 0xF8, members);
        world->Put<std::uint64_t>(world->matching() + 0x100, members + 32 * (teammates.size() + 1));
        world->Put<std::uint64_t>(world->matching() + 0xD0, own_identity);
        WaitForBoardName();
    }
    // Waits for the name under the mutex because the session code stores it on its own schedule. A
    // failed ASSERT leaves this function alone, not the calling test.
    void WaitForBoardName() {
        ASSERT_TRUE(RunUntil([&] {
            const std::lock_guard lock(Coop::vitals_mutex);
            own = Coop::vitals_member;
            return !own.empty();
        }));
    }
    // The defaults describe a member who is up, at the origin and has not been down.
    struct Row {
        std::string member;
        std::uint32_t vital = 1;
        std::array<float, 3> position{};
        std::uint32_t down_number = 0;
    };
    /// The service's board: this member up, then the rows.
    bool Board(const std::vector<Row>& others) {
        qmcoop::Envelope envelope;
        // This player's own row comes first and takes its name from own, so JoinSession must have
        // run before.
        std::vector<Row> rows{{own, 1, {}, 0}};
        rows.insert(rows.end(), others.begin(), others.end());
        for (const Row& r : rows) {
            auto* row = envelope.mutable_vitals_board()->add_members();
            row->set_member(r.member);
            auto* vitals = row->mutable_vitals();
            vitals->set_map(kMap);
            vitals->set_vital(r.vital);
            vitals->set_hp(500);
            vitals->set_max_hp(900);
            vitals->set_down_number(r.down_number);
            // A member who is down (vital 2) needs 900 to be revived; for the others the total is
            // 0.
            vitals->set_revive_needed(r.vital == 2 ? 900 : 0);
            vitals->mutable_position()->set_x(r.position[0]);
            vitals->mutable_position()->set_y(r.position[1]);
            vitals->mutable_position()->set_z(r.position[2]);
        }
        // Pushing does not yet make the board visible to the game. The wait below ends when the
        // stored board has the same number of rows and the same last member and vital, so boards
        // sent one after another need to differ in one of these.
        service.Push(envelope, Now());
        return RunUntil([&] {
            const std::lock_guard lock(Coop::vitals_mutex);
            return Coop::vitals_board.rows.size() == rows.size() &&
                   Coop::vitals_board.rows.back().member == rows.back().member &&
                   Coop::vitals_board.rows.back().vital == static_cast<Q::Vital>(rows.back().vital);
        });
    }
    /// Runs frames until the last vitals this game posted to the service are
    /// the wanted ones; those vitals.
    std::optional<qmcoop::Vitals> PostedVitals(const std::function<bool(const qmcoop::Vitals&)>& wanted) {
        std::optional<qmcoop::Vitals> found;
        RunUntil([&] {
            Frame();
            const std::vector<qmcoop::Envelope> got = service.Got(qmcoop::Envelope::kVitals);
            // Looks at the newest post alone. In the level test 0 is expected twice, with 999
            // between, and a search through older posts would be satisfied by the first 0.
            if (!got.empty() && wanted(got.back().vitals())) {
                found = got.back().vitals();
            }
            return found.has_value();
        });
        return found;
    }
    /// A camera that looks along +z from behind the player.
    void PutCamera() {
        const auto position = Coop::LocalPlayerPosition();
        ASSERT_TRUE(position);
        const auto [x, y, z] = *position;
        // Both points share the player's x and y and lie 5 units apart in z, so the view runs
        // straight along that axis. The panel's heading comes from this camera.
        world->Put(world->camera_manager() + 0x28, world->MakeCamera({x, y, z + 1}, {x, y, z - 4}));
    }

    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
    std::unique_ptr<CoopGame::FakeClock> clock;
    std::unique_ptr<CoopGame::SyntheticWorld> world;
    std::uint64_t holder = 0;
    std::uint64_t stats = 0;
    std::uint64_t data_manager = 0;
    std::uint64_t game_data = 0;
    std::uint64_t stain_record = 0;
    // This and frame_slot stay 0 until MakeHud, which a test calls once the game's HUD should
    // exist.
    std::uint64_t hud = 0;
    std::uint64_t frame_slot = 0;
    std::string installed_log;
    std::string own;
    FakeService service;
};

TEST_F(PartyHud, TheInstallPutsTheHudHooksInAndSetsThePanelSteps) {
    EXPECT_EQ(Reason("party death"), "on") << installed_log;
    EXPECT_EQ(Reason("party nameplates"), "on");
    EXPECT_EQ(Reason("party list in the HUD"), "on");
    // Compares addresses, not just non-null, so the death code is known to call these two
    // functions.
    EXPECT_EQ(Coop::party_death_seams.post_vitals_and_panel, &Coop::PostVitalsAndPanel);
    EXPECT_EQ(Coop::party_death_seams.clear_party_panel, &Coop::ClearPartyPanel);
}

// ---- Vitals post, party panel and compass ----

TEST_F(PartyHud, OutsideASessionWorldTheVitalIsOffThePanelEmptyAndTheCompassSaysWhy) {
    JoinSession({"Tm-2"});
    ASSERT_TRUE(Board({{Q::BoardMemberOfOnlineId("Tm-2"), 1, {}, 0}}));
    // In the session's world: the level as the game data holds it, 1 to 999.
    for (const auto& [level, shown] :
         {std::pair{57u, 57u}, std::pair{1000u, 0u}, std::pair{999u, 999u}, std::pair{0u, 0u}}) {
        world->Put<std::uint32_t>(game_data + 0x90, level);
        // The lambda captures this plain copy, since a structured binding cannot be captured
        // before C++20. The cases show the range: 57 and 999 pass through, 1000 and 0 are posted
        // as 0.
        const std::uint32_t expected = shown;
        const auto posted = PostedVitals([&](const qmcoop::Vitals& v) { return v.level() == expected; });
        ASSERT_TRUE(posted) << level;
        EXPECT_EQ(posted->vital(), 1u);
        EXPECT_EQ(posted->map(), kMap);
    }
    Q::PartyPanelView panel;
    ASSERT_TRUE(Q::ReadPartyPanel(panel));
    EXPECT_EQ(panel.members.size(), 1u);

    // Out of the session: one "off" row with map 0.
    world->Put<std::int32_t>(world->matching() + 0x124, 0);
    const auto off = PostedVitals([](const qmcoop::Vitals& v) { return v.vital() == 0; });
    ASSERT_TRUE(off);
    EXPECT_EQ(off->map(), 0u);

    // The view still holds one member from the read above. A read that fails must also empty it,
    // or a caller that ignores the result would keep drawing an old party.
    EXPECT_FALSE(Q::ReadPartyPanel(panel));
    EXPECT_TRUE(panel.members.empty());
    EXPECT_EQ(panel.target_index, -1);
    EXPECT_EQ(panel.own_state, 0);
    Q::CompassView compass;
    EXPECT_FALSE(Q::ReadCompass(compass));
    EXPECT_EQ(compass.reason, "no party session here");
    qmcoop_party_view view;
    EXPECT_EQ(qmcoop_party_panel(&view), 0);
}

TEST_F(PartyHud, ADownedTeammateInReachIsTheTargetWhileUpAndTheGiveUpHoldShowsWhileDown) {
    JoinSession({"Tm-2", "Tm-3"});
    const std::string downed = Q::BoardMemberOfOnlineId("Tm-2");
    const std::string standing = Q::BoardMemberOfOnlineId("Tm-3");
    // Service names are markup and a malformed byte: shown escaped and as U+FFFD.
    Coop::SetCharacterName(downed, "<b>Ann</b>\xFF");
    Coop::SetCharacterName(standing, "Bo");
    PutCamera();
    const auto own_position = Coop::LocalPlayerPosition();
    ASSERT_TRUE(own_position);
    std::array<float, 3> near = *own_position;
    // The reach test: 2.4 m to the side is near enough to be the revive target, while the standing
    // teammate is put 10 m ahead.
    near[0] += 2.4f;
    std::array<float, 3> far = *own_position;
    far[2] += 10.0f;
    ASSERT_TRUE(Board({{downed, 2, near, 5}, {standing, 1, far, 0}}));
    clock->Advance(1000);
    Frame();
    Frame();
    // Depends on the teammate who is up. With just the downed one on the map, party death is not
    // armed and the lethal check further down would not be caught for the party.
    ASSERT_TRUE(Coop::party_death_armed.load());

    Q::PartyPanelView panel;
    ASSERT_TRUE(Q::ReadPartyPanel(panel));
    ASSERT_EQ(panel.members.size(), 2u);
    EXPECT_EQ(panel.members[0].board_name, downed);
    // The panel keeps the markup as it came and replaces only the malformed byte. Escaping happens
    // later, when a name is written into the game's text.
    EXPECT_EQ(panel.members[0].shown_name, "<b>Ann</b>\xEF\xBF\xBD");
    EXPECT_EQ(panel.members[0].state, 2);
    EXPECT_EQ(panel.target_index, 0) << "2.4 m away while up";
    EXPECT_EQ(panel.target_needed, 900u);
    EXPECT_EQ(panel.own_state, 1);
    EXPECT_EQ(panel.map, kMap);
    ASSERT_TRUE(panel.position);
    ASSERT_TRUE(panel.heading) << "the camera is found";
    EXPECT_TRUE(Q::PartyPanelHasDowned());
    qmcoop_party_view view;
    ASSERT_EQ(qmcoop_party_panel(&view), 1);
    EXPECT_EQ(view.count, 2);
    EXPECT_EQ(view.revive_target, 0);
    EXPECT_EQ(std::string(view.members[1].name), "Bo");

    // The compass waits for the game's HUD.
    Q::CompassView compass;
    EXPECT_FALSE(Q::ReadCompass(compass));
    EXPECT_EQ(compass.reason, "the game's HUD is not up");
    MakeHud(4);
    // Records that the HUD was drawn at this clock time, which the compass needs. The checks at
    // 499 and 500 ms below count from here.
    HudTagsDone();
    // The HUD's rows and the nameplates take the names the tick stored: the
    // service's markup escaped before it reaches the game's text.
    const auto row_names = g_rig.TextsOf("CoopParty0");
    ASSERT_EQ(row_names.size(), 1u);
    EXPECT_EQ(row_names[0].text, "<font color=\"#ece8df\">&lt;b&gt;Ann&lt;/b&gt;\xEF\xBF\xBD</font>");
    // Drops the texts of the party rows, so that the next count holds the nameplate's two lines
    // alone.
    g_rig.texts.clear();
    Nameplate(TagRecord(1, u"Tm-2"), NameplateHolder());
    ASSERT_EQ(g_rig.texts.size(), 2u) << "the name and, with Ann down, the role line";
    EXPECT_EQ(g_rig.texts[0].text, "&lt;b&gt;Ann&lt;/b&gt;\xEF\xBF\xBD");
    EXPECT_EQ(g_rig.texts[1].text, "<font color=\"#e74141\">Downed 0%</font>");
    // The compass is stored by the tick, so the HUD being drawn does not change it until a frame
    // has run.
    Frame();
    ASSERT_TRUE(Q::ReadCompass(compass)) << compass.reason;
    ASSERT_EQ(compass.markers.size(), 2u);
    // The order differs from the panel, where the downed member is at index 0. An index into one
    // list must not be used in the other; the keys tell who a marker is.
    EXPECT_EQ(compass.keys[0], standing) << "those not down first";
    EXPECT_EQ(compass.keys[1], downed);
    EXPECT_EQ(compass.states[1], 2);
    qmcoop_compass compass_view;
    EXPECT_EQ(qmcoop_compass_view(&compass_view), 1);
    EXPECT_EQ(compass_view.count, 2);
    // The HUD counts as up for less than 500 ms after its last draw: at 499 the compass is still
    // there, and one more millisecond takes it away.
    clock->Advance(499);
    Frame();
    EXPECT_TRUE(Q::ReadCompass(compass)) << "drawn 499 ms ago";
    clock->Advance(1);
    Frame();
    EXPECT_FALSE(Q::ReadCompass(compass));
    EXPECT_EQ(compass.reason, "the game's HUD is not up");

    // Down: no revive target; Circle held 1500 ms is half the give-up hold.
    EXPECT_EQ(LethalCheck(), 1);
    Frame();
    ASSERT_EQ(Coop::party_death_run.down_state.vital, Q::Vital::Down);
    ASSERT_TRUE(Q::ReadPartyPanel(panel));
    EXPECT_EQ(panel.target_index, -1) << "the same teammate while down";
    EXPECT_EQ(panel.own_state, 2);
    EXPECT_EQ(panel.revive_needed, Coop::party_death_run.down_state.damage_needed);
    EXPECT_EQ(panel.progress, 0.0f);
    Coop::party_pad_buttons = 0x2000;
    // This frame sees the button down and starts the hold. The next one comes 1500 ms later, and
    // 1500 of 3000 gives a progress of 0.5.
    Frame();
    clock->Advance(1500);
    Frame();
    ASSERT_TRUE(Q::ReadPartyPanel(panel));
    EXPECT_FLOAT_EQ(panel.progress, 0.5f);
    // 1500 and 1600 make 3100 ms, past the 3000 ms of the hold, so it fires and the progress
    // starts again at 0.
    clock->Advance(1600);
    Frame();
    Frame();
    Q::ReadPartyPanel(panel);
    EXPECT_EQ(panel.progress, 0.0f) << "after the hold fired";
    // The button state is global, so it is let go here and not carried into the next test.
    Coop::party_pad_buttons = 0;
}

TEST_F(PartyHud, ASwingAtADownedTeammateReachesTheServiceAsItsReviveTotal) {
    JoinSession({"Tm-2", "Tm-3"});
    const std::string downed = Q::BoardMemberOfOnlineId("Tm-2");
    const auto own_position = Coop::LocalPlayerPosition();
    ASSERT_TRUE(own_position);
    std::array<float, 3> near = *own_position;
    near[0] += 2.4f;
    ASSERT_TRUE(Board({{downed, 2, near, 5}, {Q::BoardMemberOfOnlineId("Tm-3"), 1, *own_position, 0}}));
    Frame();
    Frame();
    ASSERT_TRUE(Coop::party_death_armed.load());
    // A press whose real hit does not land counts after 400 ms.
    Coop::party_attack_presses.fetch_add(1);
    // The press is a bare counter with no time in it, so a frame has to notice it before the clock
    // moves. The 450 ms that follow then exceed the 400 ms wait.
    Frame();
    clock->Advance(450);
    const auto posted = PostedVitals([](const qmcoop::Vitals& v) { return v.revive_hits_size() > 0; });
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->revive_hits(0).target(), downed);
    // The number 5 is the one in the teammate's board row. It ties the total to this particular
    // down.
    EXPECT_EQ(posted->revive_hits(0).down_number(), 5u);
    EXPECT_GT(posted->revive_hits(0).amount(), 0u);
}

TEST_F(PartyHud, AloneOnTheMapTheCompassShowsOnlyTheOwnBloodstainOfThisMap) {
    JoinSession({"Tm-2"});
    ASSERT_TRUE(Board({{Q::BoardMemberOfOnlineId("Tm-2"), 0, {}, 0}}));
    PutCamera();
    MakeHud(4);
    HudTagsDone();
    Frame();
    Q::CompassView compass;
    EXPECT_FALSE(Q::ReadCompass(compass));
    EXPECT_EQ(compass.reason, "nobody else on this map") << "an off member has no row";
    const auto own_position = Coop::LocalPlayerPosition();
    ASSERT_TRUE(own_position);
    world->Put<std::uint8_t>(data_manager + 0x28, 1);
    // The stain lies 8 units from the player along the view, and it has 100 echoes.
    world->Put<std::array<float, 3>>(stain_record, {(*own_position)[0], (*own_position)[1], (*own_position)[2] + 8});
    world->Put<std::uint32_t>(stain_record + 0x38, 100);
    struct Case {
        std::uint32_t map;
        bool shown;
    };
    // The same stain is tried on this map and on the next one. Only the compass is expected to
    // filter by map; the panel reports the stain in both cases.
    for (const Case& c : {Case{kMap, true}, Case{kMap + 1, false}}) {
        world->Put<std::uint32_t>(stain_record + 0x3C, c.map);
        HudTagsDone();
        Frame();
        EXPECT_EQ(Q::ReadCompass(compass), c.shown) << c.map;
        EXPECT_EQ(compass.stain.has_value(), c.shown) << c.map;
        EXPECT_TRUE(compass.markers.empty());
        Q::PartyPanelView panel;
        Q::ReadPartyPanel(panel);
        EXPECT_EQ(panel.stain.map, c.map);
        EXPECT_EQ(panel.stain.echoes, 100u);
    }
}

// ---- Party list in the game's HUD ----

/// A stored panel of these members (board names, names, vitals).
void StorePanel(const std::vector<std::tuple<std::string, std::string, Q::Vital>>& members, s32 reach = -1,
                Q::Vital own = Q::Vital::Up) {
    // Stores a panel directly, without the tick. Tests using it run no Frame afterwards, because a
    // tick stores a panel of its own. Each member goes into two lists, the rules' and the view's,
    // and both must keep the same order.
    Q::PartyPanelView view;
    for (const auto& [member, name, vital] : members) {
        Q::PanelMember row;
        row.member = member;
        row.online_id = Q::OnlineIdOfBoardMember(member).value_or("");
        row.name = name;
        row.vital = vital;
        row.same_map = true;
        row.hp = 300;
        row.max_hp = 900;
        row.vials = 3;
        row.bullets = 12;
        // Half of the 900 needed, which a nameplate shows as "Downed 50%".
        row.revive_done = 450;
        row.revive_needed = vital == Q::Vital::Down ? 900 : 0;
        view.rules.members.push_back(row);
        Q::PanelViewMember shown;
        shown.state = static_cast<std::uint8_t>(vital);
        view.members.push_back(shown);
    }
    // An index into the members, or -1 when nobody is in reach. It is what makes the revive prompt
    // appear.
    view.rules.reach = reach;
    view.rules.own_vital = own;
    view.own_state = static_cast<s32>(own);
    Q::SetPartyPanel(view);
}

TEST_F(PartyHud, AHudWithoutItsFourthRowBuildsThreeRowsAndDrawsNothing) {
    MakeHud(3);
    StorePanel({{"m1", "Ann", Q::Vital::Up}});
    ::testing::internal::CaptureStderr();
    HudTagsDone();
    // The second pass must not try again: three tags stay three, and the message about the missing
    // row appears once.
    HudTagsDone();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_rig.tags_built, 3);
    EXPECT_TRUE(g_rig.draws.empty());
    EXPECT_TRUE(g_rig.prompts.empty());
    EXPECT_EQ(Count(log, "Quillmoor party HUD: no CoopParty3 in the HUD; the overlay keeps the party list"), 1u)
        << log;
    EXPECT_FALSE(Q::NativePartyListShown());
    EXPECT_TRUE(Q::GameHudUp()) << "the HUD ran all the same";
    EXPECT_EQ(g_rig.FramesOf("CoopDownedBanner"), std::vector<std::uint64_t>{1}) << "the banner is still told";
}

TEST_F(PartyHud, AMissingElementTurnsOnlyItsPieceOff) {
    // One missing element and what should still be drawn without it. Pieces fall out as groups:
    // losing the face of row 2 also stops faces and badges in the other rows.
    struct Case {
        const char* missing;
        bool faces;    ///< faces and badges are put on frames
        bool supplies; ///< supply sprites and texts are written
        bool prompt;
        bool banner;
    };
    const Case cases[] = {
        {"CoopPartyFace2", false, true, true, true},
        {"CoopPartyBadge0", false, true, true, true},
        {"CoopSupply1/SupplyBullets", true, false, true, true},
        {"CoopPrompt", true, true, false, true},
        {"CoopDownedBanner", true, true, true, false},
    };
    MakeHud(4);
    // A copy taken before anything was drawn. Restoring it brings back the erased element and
    // clears the records of the previous case.
    const HudRig movie = g_rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        g_rig = movie;
        g_rig.elements.erase(c.missing);
        StorePanel({{"m1", "Ann", Q::Vital::Up}, {"m2", "Bo", Q::Vital::Down}}, 1);
        // Needed because the HUD keeps its address through all cases. Without it the hooks would
        // go on using the elements they found for the case before.
        HudMade();
        HudTagsDone();
        EXPECT_EQ(g_rig.draws.size(), 4u) << "the rows are the HUD's all the same";
        EXPECT_EQ(g_rig.FramesOf("CoopPartyIcon0").size(), 1u);
        EXPECT_EQ(g_rig.FramesOf("CoopPartyFace0").size(), c.faces ? 1u : 0u);
        EXPECT_EQ(g_rig.FramesOf("CoopPartyBadge1").size(), c.faces ? 1u : 0u);
        EXPECT_EQ(g_rig.FramesOf("CoopSupply0").size(), c.supplies ? 1u : 0u);
        EXPECT_EQ(g_rig.TextsOf("CoopSupply0/SupplyVials").size(), c.supplies ? 1u : 0u);
        EXPECT_EQ(g_rig.prompts.size(), c.prompt ? 1u : 0u);
        EXPECT_EQ(g_rig.FramesOf("CoopDownedBanner").size(), c.banner ? 1u : 0u);
    }
}

TEST_F(PartyHud, AHudMadeAgainAtTheSameAddressIsBuiltAgain) {
    MakeHud(4);
    HudTagsDone();
    // A second pass over the same HUD reuses the four rows; the count goes to 8 only after the
    // constructor has run again.
    HudTagsDone();
    EXPECT_EQ(g_rig.tags_built, 4);
    HudMade();
    HudTagsDone();
    EXPECT_EQ(g_rig.tags_built, 8);
    EXPECT_GT(g_rig.releases, 0) << "the old list's values are released";
}

TEST_F(PartyHud, TheDownedBannerShowsUntil4100MsAfterTheDownAndIsToldOnlyOnChanges) {
    MakeHud(4);
    // Starts the banner 4099 ms in the past. It is still on (frame 2) at this point, and one
    // millisecond later, at 4100, it goes to frame 1.
    Coop::downed_banner_ms = Coop::SteadyMilliseconds() - 4099;
    HudTagsDone();
    EXPECT_EQ(g_rig.FramesOf("CoopDownedBanner"), std::vector<std::uint64_t>{2});
    clock->Advance(1);
    HudTagsDone();
    HudTagsDone();
    // Three passes but two frame changes: the third finds the banner already off and does not set
    // it again.
    EXPECT_EQ(g_rig.FramesOf("CoopDownedBanner"), (std::vector<std::uint64_t>{2, 1}));
}

TEST_F(PartyHud, RowsCarryTheNamesSuppliesAndPromptOfThePanel) {
    MakeHud(4);
    const std::string long_name(80, 'n');
    StorePanel({{Q::BoardMemberOfOnlineId("Tm-2"), long_name, Q::Vital::Down},
                {Q::BoardMemberOfOnlineId("Tm-3"), "A<b>&", Q::Vital::Up}},
               0);
    HudTagsDone();
    HudTagsDone();
    // Two passes over four rows. Empty rows are drawn as well, with their shown byte at 0, so
    // entries 0 to 3 are the first pass.
    ASSERT_EQ(g_rig.draws.size(), 8u);
    std::uint64_t length = 0;
    // The 80 letters are cut to 63, and the stored length has to follow the cut.
    EXPECT_EQ(SecondLine(g_rig.draws[0], &length), std::string(63, 'n')) << "an 80-byte line";
    EXPECT_EQ(length, 63u);
    EXPECT_EQ(g_rig.draws[0].data[0], 1) << "shown";
    EXPECT_EQ(g_rig.draws[3].data[0], 0) << "row 3 has nobody";
    EXPECT_EQ(g_rig.draws[0].frame, 3.5f);
    const auto names = g_rig.TextsOf("CoopParty1");
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back().text, "<font color=\"#ece8df\">A&lt;b&gt;&amp;</font>");
    EXPECT_EQ(names.back().html, 1u);
    // A non-empty unchanged supply text is written once; an empty one every frame.
    EXPECT_EQ(g_rig.TextsOf("CoopSupply0/SupplyVials").size(), 1u);
    EXPECT_EQ(g_rig.TextsOf("CoopSupply0/SupplyVials")[0].text, "3");
    EXPECT_EQ(g_rig.TextsOf("CoopSupply1/SupplyBullets")[0].text, "12");
    EXPECT_EQ(g_rig.TextsOf("CoopSupply3/SupplyVials").size(), 2u);
    EXPECT_TRUE(Q::NativePartyListShown());
    EXPECT_TRUE(Q::NativePartySuppliesShown());
    // Own state up with a member in reach: the revive prompt is shown.
    ASSERT_EQ(g_rig.prompts.size(), 2u);
    EXPECT_EQ(g_rig.prompts[0][0], 1);
    EXPECT_TRUE(Q::NativePartyPromptShown());
    qmcoop_party_view view;
    qmcoop_party_panel(&view);
    EXPECT_EQ(view.game_party_list_shown, 1);
}

TEST_F(PartyHud, OnlyTheFirst200PromptChangesAreLogged) {
    MakeHud(4);
    ::testing::internal::CaptureStderr();
    // A new name in each round changes the prompt text each time, so 250 changes happen. Counting
    // from 0, Ann199 is the two hundredth and last one logged.
    for (int i = 0; i < 250; ++i) {
        StorePanel({{"m1", "Ann" + std::to_string(i), Q::Vital::Down}}, 0);
        HudTagsDone();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, "Quillmoor party HUD: prompt \"Strike to revive Ann"), 200u);
    EXPECT_NE(log.find("prompt \"Strike to revive Ann199\""), std::string::npos);
    EXPECT_EQ(log.find("prompt \"Strike to revive Ann200\""), std::string::npos);
    EXPECT_EQ(g_rig.prompts.size(), 250u) << "every change is still drawn";
}

TEST_F(PartyHud, BeforeTheGameFillsItsTagTemplateEveryRowIsHidden) {
    MakeHud(4);
    SetTemplate(0xFFFF);
    StorePanel({{"m1", "Ann", Q::Vital::Up}});
    HudTagsDone();
    // One hide per row. The icons, faces and badges are separate elements, so they are put on
    // frame 1 on their own.
    EXPECT_EQ(g_rig.hides, 4);
    EXPECT_TRUE(g_rig.draws.empty());
    for (int row = 0; row < 4; ++row) {
        for (const char* part : {"CoopPartyIcon", "CoopPartyFace", "CoopPartyBadge"}) {
            EXPECT_EQ(g_rig.FramesOf(part + std::to_string(row)), std::vector<std::uint64_t>{1}) << part << row;
        }
    }
    // Hiding is not final: once the template is filled, the next pass draws the same four rows
    // without building a new HUD.
    SetTemplate(0x20000);
    HudTagsDone();
    EXPECT_EQ(g_rig.draws.size(), 4u);
}

// ---- Party nameplates ----

TEST_F(PartyHud, NameplatesOfMembersCarryTheirEscapedNamesAndTheRoleLineWhileSomeoneIsDown) {
    MakeHud(4);
    const std::string ann = Q::BoardMemberOfOnlineId("Tm-2");
    const std::string bo = Q::BoardMemberOfOnlineId("Tm-3");
    StorePanel({{ann, "<i>Ann</i>", Q::Vital::Up}, {bo, "Bo", Q::Vital::Up}});
    const std::uint64_t member = TagRecord(1, u"Tm-2");
    const std::uint64_t stranger = TagRecord(2, u"Xy-9");
    const std::uint64_t downed = TagRecord(3, u"Tm-3");
    const std::uint64_t plate = NameplateHolder();
    struct Case {
        const char* name;
        std::uint64_t record;
        std::vector<std::pair<std::uint64_t, std::string>> texts; ///< element, text
        const char* note;                                          ///< logged, or null
    };
    // The panel has nobody down during these cases, so a member gets the name line alone. An
    // address must hit the start of one of the seven records: 4 bytes off, or 7 * 168 bytes on,
    // and nothing is written or logged.
    const Case quiet[] = {
        {"between two records", member + 4, {}, nullptr},
        {"past the seventh", game->base() + kTagTemplate + 7 * 168, {}, nullptr},
        {"a stranger keeps the game's text", stranger, {}, "nameplate 2 is \"Xy-9\""},
        {"a member", member, {{0x300, "&lt;i&gt;Ann&lt;/i&gt;"}},
         "nameplate 1 is \"Tm-2 shown as &lt;i&gt;Ann&lt;/i&gt;\""},
        {"nobody down: no role line", downed, {{0x300, "Bo"}}, "nameplate 3 is \"Tm-3 shown as Bo\""},
    };
    for (const Case& c : quiet) {
        g_rig.texts.clear();
        ::testing::internal::CaptureStderr();
        Nameplate(c.record, plate);
        const std::string log = ::testing::internal::GetCapturedStderr();
        std::vector<std::pair<std::uint64_t, std::string>> got;
        for (const TextCall& call : g_rig.texts) {
            got.emplace_back(call.data, call.text);
        }
        EXPECT_EQ(got, c.texts) << c.name;
        if (c.note != nullptr) {
            EXPECT_NE(log.find(std::string("Quillmoor party HUD: ") + c.note), std::string::npos) << c.name << log;
        } else {
            EXPECT_EQ(log.find("Quillmoor party HUD: nameplate"), std::string::npos) << c.name << log;
        }
    }
    // With Bo down, Bo's nameplate gets the role line.
    StorePanel({{ann, "<i>Ann</i>", Q::Vital::Up}, {bo, "Bo", Q::Vital::Down}});
    g_rig.texts.clear();
    Nameplate(downed, plate);
    ASSERT_EQ(g_rig.texts.size(), 2u);
    // The second write goes to the role element, so the name line keeps the name.
    EXPECT_EQ(g_rig.texts[1].data, 0x250u);
    EXPECT_EQ(g_rig.texts[1].text, "<font color=\"#e74141\">Downed 50%</font>");
    g_rig.texts.clear();
    Nameplate(member, plate);
    ASSERT_EQ(g_rig.texts.size(), 1u) << "Ann is up: only her name";
}

TEST_F(PartyHud, The401stNameplateChangeIsRememberedButNotLogged) {
    MakeHud(4);
    const std::uint64_t plate = NameplateHolder();
    ::testing::internal::CaptureStderr();
    // Uses record 0 throughout, so each name is a change of the same nameplate. N0 to N399 are the
    // 400 logged changes, and N400 is the first past the limit.
    for (int i = 0; i < 401; ++i) {
        const std::string name = "N" + std::to_string(i);
        Nameplate(TagRecord(0, std::u16string(name.begin(), name.end())), plate);
    }
    // The same name again is no change, so it must not add a line either.
    Nameplate(TagRecord(0, u"N400"), plate);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(log, "Quillmoor party HUD: nameplate 0 is"), 400u);
    EXPECT_NE(log.find("nameplate 0 is \"N399\""), std::string::npos);
    EXPECT_EQ(log.find("nameplate 0 is \"N400\""), std::string::npos);
}

// ---- Guest bloodstains ----

class GuestBloodstains : public PartyHud {
protected:
    // The base comes first because it allocates the data manager and the stain record written
    // here. The result is a guest with 1200 lost echoes on the current map.
    void SetUp() override {
        PartyHud::SetUp();
        world->Put<std::uint8_t>(data_manager + 0x28, 1);
        world->Put<std::uint32_t>(stain_record + 0x38, 1200);
        world->Put<std::uint32_t>(stain_record + 0x3C, kMap);
        Coop::character_slot = 0;
        Role(Q::PartyRole::Guest);
    }
    void Role(Q::PartyRole role) {
        // Sets the role straight in the controller, which exists only after a successful install.
        ASSERT_TRUE(Coop::party_controller.has_value());
        Coop::party_controller->mode = static_cast<std::uint32_t>(role);
    }
    /// A load: the next frames play a new visit of the map.
    void Reload() {
        // The tick has to see the flag set to notice the load, hence the frames in between. No
        // frame runs after the flag is cleared, so the caller's next Frame is the first of the new
        // visit.
        world->Put<std::uint8_t>(world->global() + 0x8, 1);
        Frame();
        Frame();
        world->Put<std::uint8_t>(world->global() + 0x8, 0);
    }
    std::uint8_t Mark() const { return world->Get<std::uint8_t>(data_manager + 0x28); }
    /// The stain object of the game's class through its two links.
    std::uint64_t MakeStain() {
        // The game reaches the stain from a global root, through the link at root +0x80 and then
        // the object at link +0x08. The class table address marks the object as being of the right
        // class.
        const std::uint64_t stain = CoopGame::MakeGameObject(*game, *world, kStainVtable, 0x100);
        const std::uint64_t link = world->Allocate(0x20);
        const std::uint64_t root = world->Allocate(0x100);
        world->Put<std::uint64_t>(link + 0x08, stain);
        world->Put<std::uint64_t>(root + 0x80, link);
        CoopGame::SetGlobal(*game, kStainRoot, root);
        return stain;
    }
};

TEST_F(GuestBloodstains, AGuestsClearedMarkIsWrittenBackAndAHostsIsLeft) {
    // Lets the tick see the mark while it is set, so that clearing it afterwards is noticed as a
    // loss and written back.
    Frame();
    world->Put<std::uint8_t>(data_manager + 0x28, 0);
    ::testing::internal::CaptureStderr();
    Frame();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Mark(), 1);
    EXPECT_NE(log.find("Quillmoor party: kept the guest's lost echoes (1200) through the join"), std::string::npos)
        << log;
    const auto stain = Coop::ReadOwnBloodstain();
    ASSERT_TRUE(stain);
    EXPECT_EQ(stain->map, kMap);
    EXPECT_EQ(stain->echoes, 1200);

    Role(Q::PartyRole::Host);
    // The mark is 1 again from the guest's part, and the host's tick sees it before it is cleared.
    // The two parts then differ in the role alone.
    Frame();
    world->Put<std::uint8_t>(data_manager + 0x28, 0);
    ::testing::internal::CaptureStderr();
    Frame();
    Frame();
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Mark(), 0);
    EXPECT_EQ(log.find("kept the guest's lost echoes"), std::string::npos);
    EXPECT_FALSE(Coop::ReadOwnBloodstain()) << "no mark, no stain";
}

TEST_F(GuestBloodstains, AStainIsShownOnItsMapThreeTimesAVisitAndOnlyInASessionOutsideLoads) {
    const std::uint64_t stain = MakeStain();
    world->Put<std::int32_t>(world->matching() + 0x124, 3);
    struct Case {
        const char* name;
        std::uint32_t stain_map;
        bool in_session;
        std::uint8_t loading;
        std::size_t shown;
    };
    const Case cases[] = {
        {"the same map", kMap, true, 0, 3},
        {"only the lower 16 bits differ", kMap ^ 0x1234, true, 0, 3},
        {"the upper bits differ", kMap ^ 0x10000, true, 0, 0},
        {"outside a session", kMap, false, 0, 0},
        {"while loading", kMap, true, 1, 0},
    };
    for (const Case& c : cases) {
        world->Put<std::uint32_t>(stain_record + 0x3C, c.stain_map);
        world->Put<std::int32_t>(world->matching() + 0x124, c.in_session ? 3 : 0);
        Reload();
        // Cleared after the reload, so just the shows of the new visit count. Six frames follow,
        // twice the limit of three.
        g_rig.stains_shown.clear();
        world->Put<std::uint8_t>(world->global() + 0x8, c.loading);
        for (int i = 0; i < 6; ++i) {
            Frame();
        }
        world->Put<std::uint8_t>(world->global() + 0x8, 0);
        EXPECT_EQ(g_rig.stains_shown.size(), c.shown) << c.name;
        if (!g_rig.stains_shown.empty()) {
            EXPECT_EQ(g_rig.stains_shown[0], stain);
        }
    }
    // A stain already shown by the game is not shown again.
    world->Put<std::uint32_t>(stain_record + 0x3C, kMap);
    world->Put<std::int32_t>(world->matching() + 0x124, 3);
    // A non-null pointer at +0x88 is how a stain shown by the game is recognised. The map and
    // session are the ones that gave three shows above.
    world->Put<std::uint64_t>(stain + 0x88, world->Allocate(0x100));
    Reload();
    g_rig.stains_shown.clear();
    for (int i = 0; i < 6; ++i) {
        Frame();
    }
    EXPECT_TRUE(g_rig.stains_shown.empty());
}

TEST_F(GuestBloodstains, TheTraceWritesALineOnlyWhenTheStateChanges) {
    Coop::SetCoopTraceOn(true);
    ::testing::internal::CaptureStderr();
    Frame();
    Frame();
    // Four frames with one change between them give two lines: the state seen first and the one
    // with 1300 echoes.
    world->Put<std::uint32_t>(stain_record + 0x38, 1300);
    Frame();
    Frame();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The trace switch is global, so it is turned off again before the next test.
    Coop::SetCoopTraceOn(false);
    EXPECT_EQ(Count(log, "Quillmoor bloodstain state map="), 2u) << log;
    EXPECT_NE(log.find("has_mark=1 record_valid=0 record_30=0 record_38=1300"), std::string::npos) << log;
}

// ---- The switch ----

class PartyHudSwitchedOff : public PartyHud {
protected:
    void BeforeInstall() override { ::setenv("QM_PARTY_HUD", "0", 1); }
};

TEST_F(PartyHudSwitchedOff, NoHudHookGoesInAndNoHudFeatureIsReported) {
    EXPECT_EQ(Reason("party death"), "on");
    EXPECT_EQ(Reason("party nameplates"), std::nullopt);
    EXPECT_EQ(Reason("party list in the HUD"), std::nullopt);
    // The seven bytes the image holds at this place without a hook. Finding them unchanged after
    // the install shows that nothing was put in.
    const std::vector<std::uint8_t> tags_done{0x49, 0x8B, 0xBF, 0xF8, 0x00, 0x00, 0x00};
    const std::vector<std::uint8_t> tag_exit{0x48, 0x81, 0xC4, 0xC8, 0x00, 0x00, 0x00};
    EXPECT_EQ(game->Bytes(kHudTagsDone, 7), tags_done);
    EXPECT_EQ(game->Bytes(kTagUpdateExit, 7), tag_exit);
    MakeHud(4);
    // Runs the place as the game left it. As no hook sees the call, no row is built and the HUD
    // does not count as up.
    HudTagsDone();
    EXPECT_EQ(g_rig.tags_built, 0);
    EXPECT_FALSE(Q::GameHudUp());
}

} // namespace party_hud_install_test
} // namespace
} // namespace SessionTest
