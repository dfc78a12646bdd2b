// The qmcoop_ entries of the pad, the cameras, pings, the map screen, the
// portraits, the team screen and Discord, and the pings record.

#include <array>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_map_screen.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "emulator/core/session/quillmoor_team_menu.h"
#include "model/rules/party_death_rules.h"
#include "qmcoop/qmcoop_views.h"
#include "qmcoop/ziri_discord.h"
#include "runtime/pad/coop_pad.h"

namespace {

namespace Quillmoor = Core::Quillmoor;
namespace Coop = Core::Quillmoor::Coop;
namespace PadButton = Core::Quillmoor::PadButton;
using Command = Quillmoor::CoopCommand;
using Kind = Quillmoor::CoopCommand::Kind;

/// One pad state as the pad code hands it to the entries.
struct Pad {
    uint32_t buttons = 0;
    // 0x80 is the middle of a stick axis, so a default Pad is the neutral pad the tests compare
    // against. The first two bytes are the left stick and the last two the right one.
    std::array<uint8_t, 4> sticks{0x80, 0x80, 0x80, 0x80};
    uint8_t l2 = 0;
    uint8_t r2 = 0;

    // Compares all four fields, so one EXPECT_EQ on a whole Pad catches a change to any button,
    // axis or trigger.
    bool operator==(const Pad&) const = default;
};

// The entries work on process-wide state, so each test starts with an empty command queue and puts
// back afterwards the switches it may have set. State that TearDown does not name has to be reset
// inside the test that changes it.
class CoopCommands : public ::testing::Test {
protected:
    // Taking the commands empties the queue; the result is dropped on purpose.
    void SetUp() override { Quillmoor::TakeCoopCommands(); }
    void TearDown() override {
        Quillmoor::TakeCoopCommands();
        // Forbidding the camera also turns it off, so the next test starts with it both off and
        // not allowed. The mouse motion gathered so far is then taken and dropped.
        qmcoop_set_free_camera(0);
        Quillmoor::TakeCameraMouse();
        Coop::SetCutsceneVote(std::nullopt);
        Coop::SetCutsceneSkipPressed(false);
        Coop::SetTeamScreenUp(false);
        Coop::SetTeamTravel(std::nullopt);
        Coop::SetTeamLoadView({});
        Coop::SetTeamMenuOpen(false);
        Quillmoor::SetPings(std::nullopt);
        Coop::party_death_hook_installed = false;
        Coop::party_death_down = false;
        Coop::party_spectating = false;
        // These are the buttons of the last read, which decide whether a press is new. Left over
        // from one test, an R1 would count as still held in the next.
        Coop::party_pad_buttons = 0;
    }
};

// The pad entries take four separate output pointers. If one of them is null, the whole call must
// do nothing, so that the game never gets a half rewritten pad.
TEST_F(CoopCommands, PadEntriesWithAMissingOutputWriteNothing) {
    struct Case {
        const char* name;
        bool buttons, sticks, l2, r2;
    };
    const Case cases[] = {
        {"no buttons", false, true, true, true},
        {"no sticks", true, false, true, true},
        {"no left trigger", true, true, false, true},
        {"no right trigger", true, true, true, false},
    };
    // A state both filters would rewrite: down with the camera on.
    Coop::party_death_hook_installed = true;
    // With both filters active, an unchanged pad can only come from the null check, not from a
    // filter that had nothing to do.
    Coop::party_death_down = true;
    qmcoop_set_free_camera(1);
    // The toggle returns the new state. It is asserted because with the camera off its filter
    // would leave the pad alone anyway, and the cases below would prove nothing.
    ASSERT_EQ(qmcoop_free_camera_toggle(), 1);
    for (const Case& c : cases) {
        // Every field differs from the neutral pad, so even a partial write would show in the
        // comparison.
        Pad pad{PadButton::kCross, {1, 2, 3, 4}, 9, 9};
        const Pad before = pad;
        qmcoop_party_death_pad(c.buttons ? &pad.buttons : nullptr, c.sticks ? pad.sticks.data() : nullptr,
                               c.l2 ? &pad.l2 : nullptr, c.r2 ? &pad.r2 : nullptr);
        qmcoop_free_camera_pad(c.buttons ? &pad.buttons : nullptr, c.sticks ? pad.sticks.data() : nullptr,
                               c.l2 ? &pad.l2 : nullptr, c.r2 ? &pad.r2 : nullptr);
        EXPECT_EQ(pad, before) << c.name;
        // This entry has no trigger outputs. In the two trigger cases it therefore gets both of
        // its pointers, and its 0 comes from there being no script.
        EXPECT_EQ(qmcoop_autoplay_pad(c.buttons ? &pad.buttons : nullptr, c.sticks ? pad.sticks.data() : nullptr), 0)
            << c.name;
        EXPECT_EQ(pad, before) << c.name;
    }
    // No script is loaded: the scripted-play driver gives no pad state.
    Pad pad{PadButton::kCross, {1, 2, 3, 4}, 9, 9};
    const Pad before = pad;
    EXPECT_EQ(qmcoop_autoplay_pad(&pad.buttons, pad.sticks.data()), 0);
    EXPECT_EQ(pad, before);
}

// Walks the filter through its states: not installed, standing, down and spectating. The cases run
// in this order because the checks after the loop build on what the spectating case leaves behind.
TEST_F(CoopCommands, ThePartyDeathFilterRewritesThePadOnlyWhileDownOrSpectating) {
    struct Case {
        const char* name;
        bool installed, down, spectating;
        Pad in;
        Pad out;
    };
    // Each axis and trigger has its own value, so the expected pads show exactly which ones
    // survive: while down, the right stick keeps 30 and 40 but the left stick's 10 and 20 become
    // 0x80.
    const Pad moving{PadButton::kR1 | PadButton::kCircle, {10, 20, 30, 40}, 50, 60};
    const Case cases[] = {
        {"no hook", false, true, false, moving, moving},
        {"standing", true, false, false, moving, moving},
        {"down: no buttons, left stick centred, no triggers", true, true, false, moving,
         Pad{0, {0x80, 0x80, 30, 40}, 0, 0}},
        {"spectating: a neutral pad", true, true, true, moving, Pad{}},
    };
    for (const Case& c : cases) {
        Coop::party_death_hook_installed = c.installed;
        Coop::party_death_down = c.down;
        Coop::party_spectating = c.spectating;
        // Without this reset the R1 of the previous case would count as held, and no case after
        // the first installed one could count an attack.
        Coop::party_pad_buttons = 0;
        // The counter is never reset here, so each case measures the difference across its own
        // call.
        const u32 presses = Coop::party_attack_presses.load();
        Pad pad = c.in;
        qmcoop_party_death_pad(&pad.buttons, pad.sticks.data(), &pad.l2, &pad.r2);
        EXPECT_EQ(pad, c.out) << c.name;
        // The attack is counted whatever the player's state is: standing passes R1 on to the game,
        // down and spectating hide it, and all three add one.
        EXPECT_EQ(Coop::party_attack_presses.load() - presses, c.installed ? 1u : 0u)
            << c.name << ": R1 newly pressed counts as an attack once the hook is in";
    }
    // The spectator's right stick turns the spectate camera: (byte - 128) / 127.
    EXPECT_FLOAT_EQ(Coop::CameraTurn()[0], (30.0f - 128.0f) / 127.0f);
    // The values come from the last case, whose right stick was 30 and 40: about -0.77 and -0.69.
    // They are read from the pad before it is made neutral.
    EXPECT_FLOAT_EQ(Coop::CameraTurn()[1], (40.0f - 128.0f) / 127.0f);
    // A held R1 is no new attack; a newly pressed L1 steps the spectator back.
    const u32 presses = Coop::party_attack_presses.load();
    // The spectating flag and the remembered R1 are still set from the last case, so in the next
    // call only L1 is new.
    const s32 steps = Coop::spectate_steps.load();
    Pad pad{PadButton::kR1 | PadButton::kL1, {}, 0, 0};
    qmcoop_party_death_pad(&pad.buttons, pad.sticks.data(), &pad.l2, &pad.r2);
    EXPECT_EQ(Coop::party_attack_presses.load(), presses);
    EXPECT_EQ(Coop::spectate_steps.load(), steps - 1);
    // A button withheld from the game is also recorded in the dropped set, here L1.
    EXPECT_NE(Coop::party_down_dropped.load() & PadButton::kL1, 0u);
}

// Follows the camera through one sequence: not allowed, turned on by the hotkey, hotkey held,
// forbidden, and allowed again. Each step depends on the buttons remembered from the one before.
TEST_F(CoopCommands, TheFreeCameraFollowsItsSwitchItsHotkeyAndTakesThePadWhileOn) {
    EXPECT_EQ(qmcoop_free_camera_toggle(), 0) << "not allowed";
    EXPECT_EQ(qmcoop_free_camera_on(), 0);
    EXPECT_EQ(qmcoop_camera_mouse(3, 4), 0) << "no camera to take the motion";

    qmcoop_set_free_camera(1);
    const uint32_t hotkey = PadButton::kL3 | PadButton::kSquare;
    // Cross is pressed along with the hotkey to show that extra buttons do not block it, and that
    // they are withheld from the game as well.
    Pad pad{hotkey | PadButton::kCross, {1, 2, 3, 4}, 7, 8};
    qmcoop_free_camera_pad(&pad.buttons, pad.sticks.data(), &pad.l2, &pad.r2);
    EXPECT_EQ(qmcoop_free_camera_on(), 1) << "L3 + Square turns it on";
    EXPECT_EQ(pad, Pad{}) << "the game is handed a neutral pad while it is on";

    // The last call overwrote the pad with neutral values, so it has to be filled again. The entry
    // must remember the buttons as they came in; if it remembered the neutral pad, this held
    // hotkey would look newly pressed and turn the camera off.
    pad = Pad{hotkey, {1, 2, 3, 4}, 7, 8};
    qmcoop_free_camera_pad(&pad.buttons, pad.sticks.data(), &pad.l2, &pad.r2);
    EXPECT_EQ(qmcoop_free_camera_on(), 1) << "a held hotkey does not fire again";

    EXPECT_EQ(qmcoop_camera_mouse(3, 4), 1);
    EXPECT_EQ(qmcoop_camera_mouse(1, -1), 1);
    // Motion adds up between reads: 3 + 1 = 4 and 4 - 1 = 3. Taking it hands over the sum.
    EXPECT_EQ(Quillmoor::TakeCameraMouse(), (std::array<float, 2>{4, 3}));

    qmcoop_set_free_camera(0);
    EXPECT_EQ(qmcoop_free_camera_on(), 0) << "forbidding turns it off";
    pad = Pad{hotkey, {1, 2, 3, 4}, 7, 8};
    const Pad before = pad;
    // The hotkey is ignored here, but the buttons are still remembered, which the last step of
    // this test relies on.
    qmcoop_free_camera_pad(&pad.buttons, pad.sticks.data(), &pad.l2, &pad.r2);
    EXPECT_EQ(qmcoop_free_camera_on(), 0) << "no hotkey while forbidden";
    EXPECT_EQ(pad, before);

    // Allowing the camera does not turn it on by itself; that still takes a new press.
    qmcoop_set_free_camera(1);
    pad = Pad{hotkey | PadButton::kCross, {1, 2, 3, 4}, 7, 8};
    qmcoop_free_camera_pad(&pad.buttons, pad.sticks.data(), &pad.l2, &pad.r2);
    EXPECT_EQ(qmcoop_free_camera_on(), 0) << "Square was already held on the last read";
    // With the camera off, the pad reaches the game unchanged, hotkey buttons included.
    EXPECT_EQ(pad.buttons, hotkey | PadButton::kCross);
}

// The pad entry returns the local player's answer and the vote entry the two counts. Both read the
// same optional vote state, which is empty when no vote is open.
TEST_F(CoopCommands, TheCutsceneVotePassesOneAndTwoAndWritesBothCountsAlways) {
    struct Case {
        s32 answer;
        int32_t entry;
    };
    // Only 1 and 2 are answers; anything else reads as 0. 0x102 guards against narrowing: cut to
    // its low byte it would become 2 and pass as a real answer.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}, {0x102, 0}};
    for (const Case& c : cases) {
        Coop::SetCutsceneVote(Coop::CutsceneVoteState{2, 3, c.answer});
        EXPECT_EQ(qmcoop_cutscene_vote_pad(1), c.entry) << "answer " << c.answer;
    }
    // 7 matches neither count, so it shows that both outputs were written.
    uint32_t want = 7;
    uint32_t watching = 7;
    ASSERT_EQ(qmcoop_cutscene_vote(&want, &watching), 1);
    EXPECT_EQ(want, 2u);
    EXPECT_EQ(watching, 3u);
    EXPECT_EQ(qmcoop_cutscene_vote(nullptr, &watching), 1) << "a missing output is skipped";

    Coop::SetCutsceneVote(std::nullopt);
    // With no vote the counts must be overwritten with 0, so that a caller that ignores the result
    // does not show old numbers.
    want = watching = 7;
    EXPECT_EQ(qmcoop_cutscene_vote(&want, &watching), 0);
    EXPECT_EQ(want, 0u);
    EXPECT_EQ(watching, 0u);
    EXPECT_EQ(qmcoop_cutscene_vote_pad(1), 0);

    EXPECT_EQ(qmcoop_cutscene_skip(), 0);
    Coop::SetCutsceneSkipPressed(true);
    EXPECT_EQ(qmcoop_cutscene_skip(), 1);
}

/// The lobby envelopes waiting for the stream thread, taken.
std::vector<qmcoop::TeamRequest> TakeLobbyRequests() {
    // The outbox is shared with the stream thread and guarded by this mutex. It stays locked
    // through the clear, or an envelope added after the copy would be lost unseen.
    const std::lock_guard lock(Coop::team_mutex);
    std::vector<qmcoop::TeamRequest> requests;
    for (const qmcoop::Envelope& envelope : Coop::lobby_outbox) {
        requests.push_back(envelope.team_request());
    }
    Coop::lobby_outbox.clear();
    return requests;
}

// Each entry hands its work to a different place: the pings queue, the map trip request, the team
// menu state, the lobby outbox or the invasion handlers. The test checks the place for each, and
// at the end that nothing strayed into the pings queue.
TEST_F(CoopCommands, CommandEntriesReachTheUnitsThatActOnThem) {
    // The fixture does not clear the outbox, so requests left by an earlier test are dropped here.
    TakeLobbyRequests();
    qmcoop_ping_aim();
    EXPECT_EQ(Quillmoor::TakeCoopCommands(), std::vector<Command>{{.kind = Kind::AimPing}}) << "for the pings tick";

    qmcoop_map_travel(2102950);
    // The exchange reads the request and puts 0 back, so no trip stays pending after the test.
    EXPECT_EQ(Coop::map_trip_request.exchange(0), 2102950) << "for the map screen's tick";
    qmcoop_set_team_pings(0);
    EXPECT_FALSE(Quillmoor::TeamPingsOn());
    // Any non-zero value turns the team pings on. This also leaves them on for the tests that
    // follow.
    qmcoop_set_team_pings(5);
    EXPECT_TRUE(Quillmoor::TeamPingsOn());

    struct Menu {
        int32_t mode;
        bool open;
        const char* logged;
    };
    // Modes 1 and 2 open the screen and 0 closes it. The closing message names the menu the screen
    // was opened from, so each 0 has to follow its own opening row.
    const Menu menus[] = {
        {1, true, "the team screen is open from the game's System menu"},
        {0, false, "the team screen is closed back to the game's System menu"},
        {2, true, "the team screen is open from the port's Insert menu"},
        {0, false, "the team screen is closed back to the port's Insert menu"},
    };
    for (const Menu& m : menus) {
        ::testing::internal::CaptureStderr();
        qmcoop_team_menu(m.mode);
        // The log is captured anew for each row, so a message of an earlier row cannot satisfy
        // this one.
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Coop::TeamMenuOpen(), m.open) << m.logged;
        EXPECT_NE(logged.find(m.logged), std::string::npos) << logged;
    }

    // The menu's join of the hunt goes to the lobby: the invitation's team, then ready.
    {
        const std::lock_guard lock(Coop::team_mutex);
        // A join needs a lobby that is playing and a team state to ask about. The lock is confined
        // to this block because TakeLobbyRequests locks the same mutex below.
        Coop::lobby_playing = true;
        Coop::team_gate = qmcoop::LobbyState{};
    }
    qmcoop_team_join_hunt("bell 3");
    std::vector<qmcoop::TeamRequest> sent = TakeLobbyRequests();
    // The order matters: the team has to be accepted before the player can be ready in it. The
    // size is asserted first because both elements are read next.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].action(), qmcoop::TeamRequest::ACCEPT);
    EXPECT_EQ(sent[0].team(), "bell 3");
    EXPECT_EQ(sent[1].action(), qmcoop::TeamRequest::READY);
    // A null team falls back on the pending invitation, and the empty lobby state set above holds
    // none.
    qmcoop_team_join_hunt(nullptr);
    EXPECT_TRUE(TakeLobbyRequests().empty()) << "no team and no invitation: nothing to join";
    {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_playing = false;
        Coop::team_gate.reset();
    }

    // Before the team lobby starts there is nobody to ask: the asks are dropped, said so.
    Coop::SetInvasionHandlers(nullptr, nullptr);
    ::testing::internal::CaptureStderr();
    // With both handlers null, the two asks must only log that they were dropped, each in its own
    // words.
    qmcoop_invade(1);
    qmcoop_team_allow_invaders(3);
    const std::string dropped = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(dropped.find("Co-op invasion: an invasion asked before the team lobby started; nothing sent"),
              std::string::npos)
        << dropped;
    EXPECT_NE(dropped.find("Co-op invasion: invaders allowed asked before the team lobby started; nothing sent"),
              std::string::npos)
        << dropped;

    // Lobby requests go to the lobby's queue with their field.
    qmcoop_lobby_request(14, "find Ann");
    qmcoop_lobby_request(5, nullptr);
    qmcoop_lobby_request(-2, "x");
    sent = TakeLobbyRequests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].action(), qmcoop::TeamRequest::INVITE_NAME);
    EXPECT_EQ(sent[0].name(), "find Ann");
    EXPECT_EQ(sent[1].action(), qmcoop::TeamRequest::LEAVE);
    EXPECT_TRUE(Quillmoor::TakeCoopCommands().empty()) << "none of them waits in the pings queue";
}

// A null id is kept as an empty string and any non-zero answer counts as yes, so 5 reads as true.
// The answers keep the order of the calls.
TEST_F(CoopCommands, DiscordAnswersWaitForTheDiscordWorkerInTheirOrder) {
    qmcoop_discord_answer("1234", 1);
    qmcoop_discord_answer(nullptr, 0);
    qmcoop_discord_answer("77", 5);
    const std::vector<ZiriIntegration::DiscordAnswer> expected{{"1234", true}, {"", false}, {"77", true}};
    EXPECT_EQ(ZiriIntegration::PendingDiscordAnswers(), expected);
    EXPECT_TRUE(Quillmoor::TakeCoopCommands().empty()) << "not a command of the pings queue";
}

// Nobody may be taking the commands for a while, so the queue has a fixed size and gives up its
// oldest entry when full.
TEST_F(CoopCommands, WaitingCommandsAreBoundedAndTheOldestGoFirst) {
    for (int32_t area = 0; area < static_cast<int32_t>(Quillmoor::kCoopCommandQueue) + 3; ++area) {
        // The area serves as a serial number. For a queue of N, the areas 0 to N + 2 are sent, 0,
        // 1 and 2 are pushed out, and 3 up to N + 2 remain.
        Quillmoor::RequestMapPing(static_cast<u32>(area), {0, 0, 0});
    }
    const std::vector<Command> commands = Quillmoor::TakeCoopCommands();
    ASSERT_EQ(commands.size(), Quillmoor::kCoopCommandQueue);
    EXPECT_EQ(commands.front().value, 3);
    EXPECT_EQ(commands.back().value, static_cast<s64>(Quillmoor::kCoopCommandQueue) + 2);
}

// A point on the map screen becomes a world position by finding the area that holds it and
// subtracting that area's two offsets. The height is passed through from the caller.
TEST_F(CoopCommands, AMapPingTakesItsPlaceFromTheAreaAndItsHeightFromTheCaller) {
    // Each row is the map, the two ranges of the map screen it covers, and its two offsets. The
    // areas overlap between 50 and 100 so that one point can lie in both.
    const qmcoop_ping_area areas[] = {
        {0x0A000000, 0, 100, 0, 100, 10, 20},
        {0x0B000000, 50, 150, 50, 150, 5, 5},
    };
    struct Case {
        const char* name;
        const qmcoop_ping_area* areas;
        int32_t count;
        uint32_t map;
        float x, y;
        int32_t result;
        Command sent;
    };
    // In the first row (30, 40) less the offsets (10, 20) gives (20, 20). In the second, (60, 70)
    // lies in both areas; the given map picks the second one, and less (5, 5) that is (55, 65).
    const Case cases[] = {
        {"inside the first", areas, 2, 0x0A000000, 30, 40, 1,
         {.kind = Kind::MapPing, .value = 0x0A000000, .position = {20, 7.5f, 20}}},
        {"both hold it: the map's own wins", areas, 2, 0x0B000000, 60, 70, 1,
         {.kind = Kind::MapPing, .value = 0x0B000000, .position = {55, 7.5f, 65}}},
        {"outside every area", areas, 2, 0x0A000000, 300, 40, 0, {}},
        {"no areas counted", areas, 0, 0x0A000000, 30, 40, 0, {}},
        {"a negative count", areas, -1, 0x0A000000, 30, 40, 0, {}},
        {"null areas", nullptr, 2, 0x0A000000, 30, 40, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qmcoop_ping_map(c.areas, c.count, c.map, c.x, c.y, 7.5f), c.result) << c.name;
        // Taking the queue after every case also empties it for the next. A refused ping must
        // leave nothing in it.
        EXPECT_EQ(Quillmoor::TakeCoopCommands(), c.result != 0 ? std::vector<Command>{c.sent} : std::vector<Command>{})
            << c.name;
    }
}

// The entry fills a buffer owned by the caller and returns how many cells it wrote, never more
// than the given maximum.
TEST_F(CoopCommands, ExploredCellsAreCopiedInOrderUpToTheMax) {
    const u32 map = 0x0C000000;
    Quillmoor::SetExplored(map, {{map, 1, -2}, {map, 3, 4}, {map, -5, 6}});
    struct Case {
        const char* name;
        bool null_cells;
        int32_t max;
        int32_t written;
    };
    const Case cases[] = {
        {"null cells", true, 4, 0}, {"max 0", false, 0, 0}, {"max -1", false, -1, 0},
        {"max 2 of 3", false, 2, 2}, {"room for more", false, 4, 3},
    };
    for (const Case& c : cases) {
        qmcoop_map_cell cells[4];
        // Each 16-bit coordinate becomes 0x5A5A, a value none of the stored cells has, so a write
        // past the returned count can be seen.
        std::memset(cells, 0x5A, sizeof(cells));
        // The null case still checks the local array, which must then be untouched from its first
        // cell on.
        EXPECT_EQ(qmcoop_map_explored(map, c.null_cells ? nullptr : cells, c.max), c.written) << c.name;
        const int16_t expected[3][2] = {{1, -2}, {3, 4}, {-5, 6}};
        for (int32_t i = 0; i < 4; ++i) {
            if (i < c.written) {
                EXPECT_EQ(cells[i].x, expected[i][0]) << c.name << " cell " << i;
                EXPECT_EQ(cells[i].z, expected[i][1]) << c.name << " cell " << i;
            } else {
                EXPECT_EQ(static_cast<uint16_t>(cells[i].x), 0x5A5A) << c.name << ": cell " << i << " untouched";
            }
        }
    }
    qmcoop_map_cell cell;
    EXPECT_EQ(qmcoop_map_explored(0x0D000000, &cell, 1), 0) << "a map never explored";
    // TearDown does not know about explored cells, so the map is emptied here.
    Quillmoor::SetExplored(map, {});
}

TEST_F(CoopCommands, TheStatusModelIsNotedOnlyWithPixelsAndPositiveSizes) {
    // 2 x 3 pixels of 4 bytes each make 24 bytes.
    const std::vector<uint8_t> pixels(2 * 3 * 4, 0x7E);
    struct Case {
        const char* name;
        const uint8_t* pixels;
        int32_t width, height;
        bool noted;
    };
    const Case cases[] = {
        {"null pixels", nullptr, 2, 3, false}, {"zero width", pixels.data(), 0, 3, false},
        {"negative height", pixels.data(), 2, -3, false}, {"2 x 3", pixels.data(), 2, 3, true},
    };
    for (const Case& c : cases) {
        // The noted model outlives the call, so a refused picture is judged by comparing the state
        // before and after it.
        const std::optional<Quillmoor::StatusModel> before = Quillmoor::LastStatusModel();
        qmcoop_portrait_model(c.pixels, c.width, c.height);
        const std::optional<Quillmoor::StatusModel> after = Quillmoor::LastStatusModel();
        if (!c.noted) {
            EXPECT_EQ(after.has_value(), before.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(after->width, 2);
        EXPECT_EQ(after->height, 3);
        // The entry gets a bare pointer and must work out the length from the sizes. Comparing the
        // contents shows that all 24 bytes were taken.
        EXPECT_EQ(after->pixels, pixels) << "width x height x 4 bytes";
    }

    EXPECT_EQ(qmcoop_portrait_offscreen_wanted(), 0);
    Quillmoor::SetOffscreenPortraitWanted(true);
    EXPECT_EQ(qmcoop_portrait_offscreen_wanted(), 1);
    Quillmoor::SetOffscreenPortraitWanted(false);

    EXPECT_EQ(qmcoop_portrait_version(1), 0) << "a slot without a portrait";
    // The 12 is the portrait's version, which the entry returns. An empty slot and a slot number
    // below zero both give 0.
    Quillmoor::SetPortraitSlot(1, Quillmoor::Portrait{std::vector<u8>(4, 1), 12});
    EXPECT_EQ(qmcoop_portrait_version(1), 12);
    EXPECT_EQ(qmcoop_portrait_version(-1), 0);
    Quillmoor::SetPortraitSlot(1, std::nullopt);
}

// Each entry is asked before and after its piece of team state is set, which shows that the answer
// comes from that state.
TEST_F(CoopCommands, TheTeamScreenEntriesAnswerFromTheTeamState) {
    EXPECT_EQ(qmcoop_team_screen(), 0);
    EXPECT_EQ(qmcoop_team_choose(2), 0) << "no team screen to take the choice";
    Coop::SetTeamScreenUp(true);
    EXPECT_EQ(qmcoop_team_screen(), 1);
    EXPECT_EQ(qmcoop_team_choose(2), 1);
    EXPECT_TRUE(TakeLobbyRequests().empty()) << "no title gate waits: the choice sends nothing";

    EXPECT_EQ(qmcoop_sound_held(), 0);
    // One member in the load view is enough to hold the sound; TearDown sets the view back to
    // empty.
    Coop::SetTeamLoadView({{"Ann", 1, 4, 2}});
    EXPECT_EQ(qmcoop_sound_held(), 1) << "the load screen covers the game";

    EXPECT_EQ(qmcoop_team_world_list_asked(), 0);
    Coop::SetTeamWorldListAsked(true);
    EXPECT_EQ(qmcoop_team_world_list_asked(), 1);
    // Reset here because TearDown does not touch this flag.
    Coop::SetTeamWorldListAsked(false);

    EXPECT_EQ(qmcoop_team_travel_answer(1), 0) << "no question open";
    Coop::SetTeamTravel(Coop::TeamTravelQuestion{1, 5, "m9", "a1", 0.0f, 0, 0});
    EXPECT_EQ(qmcoop_team_travel_answer(0), 1);
    // The answer is optional, so a stored no differs from no answer at all.
    EXPECT_EQ(Coop::LastTeamTravelAnswer(), std::optional<bool>(false));
    qmcoop_team_travel travel;
    EXPECT_EQ(qmcoop_team_travel_view(&travel), 0) << "the answer closes the question";
    EXPECT_EQ(qmcoop_team_travel_answer(1), 0);
}

// Makes a ping of another member whose bearing, in radians, is the second value of its screen
// pair.
Quillmoor::PingViewEntry PingAt(float bearing) {
    Quillmoor::PingViewEntry ping;
    ping.label = "Ann";
    ping.member = "m1";
    ping.screen = {12.5f, bearing};
    return ping;
}

// The strip spans a quarter turn to each side. A bearing is first wrapped to within half a turn,
// then divided by a quarter turn, scaled to 1000 and pinned to -1000 or 1000.
TEST_F(CoopCommands, PingsArePlacedOnTheStripInThousandthsAndPinnedBeyondItsEnds) {
    constexpr float kHalfPi = std::numbers::pi_v<float> / 2;
    struct Case {
        const char* name;
        float bearing;
        int32_t strip;
        int32_t on_strip;
    };
    // A third left is -30 of 90 degrees, so -333; two thirds right is 666.7 and rounds to 667. The
    // last row is 405 degrees, which wraps to 45 and gives 500. The right end itself still counts
    // as on the strip.
    const Case cases[] = {
        {"ahead", 0.0f, 0, 1},
        {"half right", kHalfPi / 2, 500, 1},
        {"a third left", -kHalfPi / 3, -333, 1},
        {"two thirds right: rounded, not cut", 2 * kHalfPi / 3, 667, 1},
        {"the right end", kHalfPi, 1000, 1},
        {"behind", std::numbers::pi_v<float>, 1000, 0},
        {"behind, left", -3.0f, -1000, 0},
        {"past a full turn", 2 * std::numbers::pi_v<float> + kHalfPi / 2, 500, 1},
    };
    for (const Case& c : cases) {
        Quillmoor::SetPings(Quillmoor::PingsView{std::nullopt, {PingAt(c.bearing)}});
        qmcoop_pings view;
        ASSERT_EQ(qmcoop_pings_view(&view), 1) << c.name;
        EXPECT_EQ(view.pings[0].strip_position, c.strip) << c.name;
        EXPECT_EQ(view.pings[0].on_strip, c.on_strip) << c.name;
        // Wrapping and pinning affect only the strip position and must not be written back into
        // the pair.
        EXPECT_EQ(view.pings[0].screen[1], c.bearing) << c.name << ": the pair is kept as given";
    }
}

TEST_F(CoopCommands, ThePingsRecordHoldsFourPingsAsListed) {
    qmcoop_pings view;
    // Filling the record first shows that the entry clears the count and the heading flag even
    // when it returns 0.
    std::memset(&view, 0x5A, sizeof(view));
    EXPECT_EQ(qmcoop_pings_view(&view), 0) << "no pings view";
    EXPECT_EQ(view.count, 0);
    EXPECT_EQ(view.has_heading, 0);
    EXPECT_EQ(qmcoop_pings_view(nullptr), 0);

    Quillmoor::SetPings(Quillmoor::PingsView{1.25f, {}});
    // The result tells whether there are pings, but the heading is filled in regardless, so a
    // caller may use it after a 0.
    EXPECT_EQ(qmcoop_pings_view(&view), 0) << "a heading but no ping";
    EXPECT_EQ(view.has_heading, 1);
    EXPECT_EQ(view.heading, 1.25f);

    Quillmoor::PingsView pings;
    // Six pings go in for a record of four. Most of them make one field special, so the checks
    // below can tell the entries apart.
    for (int i = 0; i < 6; ++i) {
        Quillmoor::PingViewEntry ping = PingAt(0.1f * i);
        // A label of 45 characters is cut to 39, which leaves room for the closing zero.
        ping.label = i == 0 ? std::string(45, 'L') : "ping " + std::to_string(i);
        ping.member = i == 1 ? "" : "m" + std::to_string(i);
        ping.map = 0x0A000000u + i;
        ping.position = {1.0f * i, 2, 3};
        // The view holds an enemy's number, but the record only says whether there is one: 0x1234
        // becomes 1.
        ping.enemy = i == 2 ? 0x1234 : 0;
        ping.flags = {static_cast<u8>(i), 0xFF};
        ping.fade = 0.5f;
        if (i == 3) {
            ping.spot = Quillmoor::PingViewEntry::Spot{{0.25f, 0.75f}, 2, 9.0f};
        }
        pings.pings.push_back(ping);
    }
    Quillmoor::SetPings(pings);
    // Filled again so that the zeros expected for an absent heading or spot must have been written
    // by this call.
    std::memset(&view, 0x5A, sizeof(view));
    ASSERT_EQ(qmcoop_pings_view(&view), 1);
    EXPECT_EQ(view.has_heading, 0);
    EXPECT_EQ(view.heading, 0.0f) << "0 when absent";
    ASSERT_EQ(view.count, 4);
    EXPECT_EQ(std::string(view.pings[0].label), std::string(39, 'L'));
    EXPECT_EQ(std::string(view.pings[3].label), "ping 3");
    EXPECT_EQ(view.pings[0].mine, 0);
    EXPECT_EQ(view.pings[1].mine, 1) << "no member: the viewer's own";
    EXPECT_EQ(view.pings[2].map, 0x0A000002u);
    EXPECT_EQ(view.pings[2].position[0], 2.0f);
    EXPECT_EQ(view.pings[2].enemy, 1);
    EXPECT_EQ(view.pings[1].enemy, 0);
    EXPECT_EQ(view.pings[3].flags[0], 3);
    EXPECT_EQ(view.pings[3].flags[1], 0xFF);
    EXPECT_EQ(view.pings[3].has_spot, 1);
    EXPECT_EQ(view.pings[3].spot[1], 0.75f);
    EXPECT_EQ(view.pings[3].spot_flag, 2);
    EXPECT_EQ(view.pings[3].spot_value, 9.0f);
    EXPECT_EQ(view.pings[2].has_spot, 0);
    // Ping 2 has no spot, so its spot fields must be zero and not what the buffer held before.
    EXPECT_EQ(view.pings[2].spot_flag, 0);
    EXPECT_EQ(view.pings[2].fade, 0.5f);
    EXPECT_EQ(view.pings[2].screen[0], 12.5f);
}

} // namespace
