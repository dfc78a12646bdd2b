// The qmcoop_ entries and view records against views the tests fill.

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_wire/protoc_tool.h"
#include "emulator/core/libraries/network/link/link_auth.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "network_transport/fake_relay.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "model/party/team_lobby.h"
#include "qmcoop/qmcoop_views.h"
#include "runtime/pad/coop_pad.h"

namespace {

namespace Quillmoor = Core::Quillmoor;
namespace Coop = Core::Quillmoor::Coop;

// Moved by hand and not reset between tests, so a test takes its "now" from here. Starting far
// above zero keeps a stamp such as now - 10,000 positive.
std::atomic<s64> g_now_ms{500'000};
s64 NowNs() {
    return g_now_ms.load() * 1'000'000;
}

class CoopEntries : public ::testing::Test {
protected:
    void SetUp() override { Coop::SetCoopClocks(&NowNs, nullptr); }
    // GoogleTest runs this even after a failed ASSERT. State that is not listed here, such as the
    // portraits or the compass, is put back by the test that sets it.
    void TearDown() override {
        Coop::SetCoopClocks(nullptr, nullptr);
        Quillmoor::SetPartyPanel(std::nullopt);
        Quillmoor::SetMapScreen(std::nullopt);
        Coop::SetTeamLobbyState(std::nullopt);
        Coop::game_folder.clear();
    }
};

TEST_F(CoopEntries, TheGameFileFitsExactlyOrIsNotWrittenAtAll) {
    char out[64];
    EXPECT_EQ(qmcoop_game_file("eboot.bin", out, sizeof(out)), 0) << "no game folder yet";
    Coop::game_folder = "/games/app0";
    // The path has 21 characters, so 21 bytes are one too few for it and its closing zero, and 22
    // are exactly enough.
    const std::string path = "/games/app0/eboot.bin";
    std::memset(out, 'x', sizeof(out));
    EXPECT_EQ(qmcoop_game_file("eboot.bin", out, path.size()), 0);
    EXPECT_EQ(out[0], 'x') << "a short buffer is left untouched";
    EXPECT_EQ(qmcoop_game_file("eboot.bin", out, path.size() + 1), 1);
    EXPECT_EQ(std::string(out), path);
    EXPECT_EQ(qmcoop_game_file("/elsewhere/file", out, sizeof(out)), 1);
    EXPECT_EQ(std::string(out), "/elsewhere/file") << "an absolute name replaces the folder";
}

TEST_F(CoopEntries, ClosingAMapOpenedFromTheMenuStepsTheMenuBackOnlyBetween100And249Ms) {
    struct Read {
        s64 after_ms;
        int32_t back;
    };
    // Both bounds are tested on each side: 99 gives 0 and 100 gives 1, 249 gives 1 and 250 gives
    // 0. The 1 at 249 comes after the one at 100, so reading the answer does not use it up.
    const Read reads[] = {{0, 0}, {99, 0}, {100, 1}, {249, 1}, {250, 0}, {1000, 0}};
    for (const int32_t opened_as : {1, 2}) {
        qmcoop_map_menu(opened_as);
        EXPECT_EQ(qmcoop_map_screen(), 1);
        qmcoop_map_menu(0);
        EXPECT_EQ(qmcoop_map_screen(), 0);
        // The clock has not moved since the close, so this is its time.
        const s64 closed = g_now_ms.load();
        for (const Read& read : reads) {
            g_now_ms = closed + read.after_ms;
            EXPECT_EQ(qmcoop_team_menu_back(), opened_as == 1 ? read.back : 0)
                << "opened as " << opened_as << ", " << read.after_ms << " ms after the close";
        }
    }
}

TEST_F(CoopEntries, TheMapOpensFromThePadOnlyWhenTheScreenIsWanted) {
    qmcoop_map_from_pad();
    EXPECT_EQ(qmcoop_map_screen(), 0) << "no map screen view";
    Quillmoor::MapScreenView view;
    view.wanted = true;
    Quillmoor::SetMapScreen(view);
    qmcoop_map_from_pad();
    EXPECT_EQ(qmcoop_map_screen(), 1);
    // The open map is kept apart from the view that TearDown clears, so the test closes it itself.
    qmcoop_map_menu(0);
}

TEST_F(CoopEntries, APortraitIsCopiedOnlyIntoABufferThatHoldsIt) {
    Quillmoor::SetMemberPortrait("Bob-1", Quillmoor::Portrait{std::vector<u8>(16, 0xAB), 7});
    Quillmoor::SetPortraitSlot(2, Quillmoor::Portrait{std::vector<u8>(16, 0xCD), 9});
    std::vector<u8> pixels(16, 0);
    // 55 is the version of neither picture, so a 0, 7 or 9 read afterwards must have been written
    // by the call.
    u32 version = 55;
    EXPECT_EQ(qmcoop_member_portrait(nullptr, pixels.data(), pixels.size(), &version), 0);
    EXPECT_EQ(version, 0u) << "a null member still writes the version";
    EXPECT_EQ(qmcoop_member_portrait("Bob-1", nullptr, 0, &version), 0) << "no buffer: nothing copied";
    EXPECT_EQ(version, 7u) << "but the version is reported";

    struct Case {
        const char* name;
        bool slot;
        std::size_t size;
        int32_t result;
    };
    const Case cases[] = {
        {"member, one byte short", false, 15, 0}, {"member, exact", false, 16, 1},
        {"slot, one byte short", true, 15, 0},    {"slot, larger", true, 32, 1},
    };
    for (const Case& c : cases) {
        std::vector<u8> buffer(32, 0);
        version = 55;
        const int32_t result = c.slot ? qmcoop_portrait_slot(2, buffer.data(), c.size, &version)
                                      : qmcoop_member_portrait("Bob-1", buffer.data(), c.size, &version);
        EXPECT_EQ(result, c.result) << c.name;
        // Bytes 0 and 15 are the ends of the 16-byte picture and byte 16 is the first one after
        // it. The slot case with size 32 reads 0xCD, 0xCD and 0, so the room to spare is not
        // written.
        const u8 expected = c.result == 0 ? 0 : (c.slot ? 0xCD : 0xAB);
        EXPECT_EQ(buffer[0], expected) << c.name;
        EXPECT_EQ(buffer[15], expected) << c.name;
        EXPECT_EQ(buffer[16], 0) << c.name;
        // A picture that does not fit still reports its version.
        EXPECT_EQ(version, c.slot ? 9u : 7u) << c.name;
    }
    Quillmoor::SetMemberPortrait("Bob-1", std::nullopt);
    Quillmoor::SetPortraitSlot(2, std::nullopt);
}

// Members differ by index, so a row can be traced to its member: member 3 is "Member 3" with 103
// of 200 hp. The target and the spectated name keep their defaults.
Quillmoor::PartyPanelView PartyOf(int members) {
    Quillmoor::PartyPanelView panel;
    for (int i = 0; i < members; ++i) {
        Quillmoor::PanelViewMember member;
        member.shown_name = "Member " + std::to_string(i);
        member.board_name = "board" + std::to_string(i);
        member.hp = 100 + i;
        member.max_hp = 200;
        member.state = static_cast<u8>(i);
        member.on_this_map = 1;
        member.position = std::array<float, 3>{1.0f * i, 2.0f, 3.0f};
        panel.members.push_back(member);
    }
    return panel;
}

TEST_F(CoopEntries, APartyOfSixShowsFourRowsAndATargetPastThemIsNone) {
    qmcoop_party_view view;
    // Without a panel the result is 0, yet the record is written: its target must be -1, because 0
    // would point at the first row.
    EXPECT_EQ(qmcoop_party_panel(&view), 0);
    EXPECT_EQ(view.revive_target, -1);

    // Six members have indexes 0 to 5. Targets 5 and 4 exist in the party but not among rows 0 to
    // 3, so they read as -1; 3 is the last row and stays.
    for (const auto& [target, shown] : {std::pair{5, -1}, std::pair{3, 3}, std::pair{4, -1}}) {
        Quillmoor::PartyPanelView panel = PartyOf(6);
        panel.target_index = target;
        Quillmoor::SetPartyPanel(panel);
        // Filled with 0x5A so that a field the entry leaves unwritten does not pass for a zero.
        std::memset(&view, 0x5A, sizeof(view));
        ASSERT_EQ(qmcoop_party_panel(&view), 1);
        EXPECT_EQ(view.count, 4);
        EXPECT_EQ(std::string(view.members[3].name), "Member 3");
        EXPECT_EQ(view.members[3].hp, 103);
        EXPECT_EQ(view.revive_target, shown) << "target " << target;
        EXPECT_EQ(view.has_spectated_name, 0);
    }
}

TEST_F(CoopEntries, ThePanelShowsTheGamesOwnPartyElementsDrawnWithinTheLast500Ms) {
    Quillmoor::SetPartyPanel(PartyOf(1));
    struct Case {
        const char* name;
        s64 list_age;    ///< ms since drawn; -1 never
        s64 prompt_age;
        s64 supplies_age;
    };
    // The later rows mix the ages so that swapped fields would fail: 499, 500 and 499 expect 1, 0
    // and 1, while 10,000, 499 and 501 expect 0, 1 and 0.
    const Case cases[] = {
        {"never drawn", -1, -1, -1},
        {"just drawn", 0, 0, 0},
        {"499 ms and 500 ms ago", 499, 500, 499},
        {"long ago", 10'000, 499, 501},
    };
    const s64 now = g_now_ms.load();
    const auto stamp = [now](s64 age) { return age < 0 ? 0 : now - age; };
    for (const Case& c : cases) {
        Quillmoor::native_party_list_ms = stamp(c.list_age);
        Quillmoor::native_party_prompt_ms = stamp(c.prompt_age);
        Quillmoor::native_party_supplies_ms = stamp(c.supplies_age);
        qmcoop_party_view view;
        ASSERT_EQ(qmcoop_party_panel(&view), 1) << c.name;
        // The negative age is tested first, since -1 is under 500 and would otherwise count as
        // shown.
        const auto shown = [](s64 age) { return age >= 0 && age < 500 ? 1 : 0; };
        EXPECT_EQ(view.game_party_list_shown, shown(c.list_age)) << c.name;
        EXPECT_EQ(view.game_party_prompt_shown, shown(c.prompt_age)) << c.name;
        EXPECT_EQ(view.game_party_supplies_shown, shown(c.supplies_age)) << c.name;
    }
    // These stamps are process-wide and outside TearDown, so they return to never drawn here.
    Quillmoor::native_party_list_ms = 0;
    Quillmoor::native_party_prompt_ms = 0;
    Quillmoor::native_party_supplies_ms = 0;
}

TEST_F(CoopEntries, ALongNameIsCutInThePanelButKeptInTheMapsBoardName) {
    const std::string name(25, 'n');
    Quillmoor::PartyPanelView panel = PartyOf(1);
    panel.members[0].shown_name = name;
    panel.members[0].board_name = name;
    panel.spectated_name = std::string(45, 's');
    Quillmoor::SetPartyPanel(panel);
    qmcoop_party_view party;
    ASSERT_EQ(qmcoop_party_panel(&party), 1);
    EXPECT_EQ(std::string(party.members[0].name), name.substr(0, 19));
    EXPECT_EQ(std::string(party.spectated_name), std::string(39, 's'));

    // The screen view is given no members; the map's one member comes from the party panel set
    // above.
    Quillmoor::MapScreenView screen;
    screen.open = true;
    screen.map = 0x0A000000;
    Quillmoor::SetMapScreen(screen);
    qmcoop_map map;
    ASSERT_EQ(qmcoop_map_view(&map, 0), 1);
    ASSERT_EQ(map.member_count, 1);
    EXPECT_EQ(std::string(map.members[0].name), name.substr(0, 19));
    EXPECT_EQ(std::string(map.members[0].board_name), name);
    EXPECT_EQ(map.members[0].has_position, 1);
}

TEST_F(CoopEntries, TheMapsPendingMarksAreShownOnceWhenTheScreenBeginsToShow) {
    Quillmoor::MapScreenView screen;
    screen.open = true;
    screen.mark_a = std::array<float, 3>{1, 2, 3};
    screen.mark_b = 4.0f;
    // Set once, before the loop: setting the screen again between reads could hide whether a read
    // took the marks.
    Quillmoor::SetMapScreen(screen);
    struct Read {
        int32_t showing;
        int32_t marks;
    };
    // Reads that do not show keep the marks; the first that shows takes them.
    const Read reads[] = {{0, 1}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
    // One record serves the whole loop, so the last two reads also show that the entry clears the
    // marks an earlier read left in it.
    qmcoop_map map;
    for (const Read& read : reads) {
        ASSERT_EQ(qmcoop_map_view(&map, read.showing), 1);
        EXPECT_EQ(map.has_mark_a, read.marks);
        EXPECT_EQ(map.has_mark_b, read.marks);
        EXPECT_EQ(map.mark_a[2], read.marks != 0 ? 3.0f : 0.0f);
        EXPECT_EQ(map.mark_b, read.marks != 0 ? 4.0f : 0.0f);
        EXPECT_EQ(map.open, 1);
    }
}

// Turns protobuf text into a lobby by way of its wire bytes. The checks are EXPECT because
// GoogleTest's ASSERT needs a function that returns void; a bad text is reported and the helper
// still returns a lobby.
qmcoop::LobbyState Lobby(const std::string& text) {
    const std::optional<std::string> bytes = CoopWireTest::ProtocEncode("qmcoop.LobbyState", text);
    EXPECT_TRUE(bytes.has_value()) << text;
    qmcoop::LobbyState lobby;
    EXPECT_TRUE(lobby.ParseFromString(bytes.value_or("")));
    return lobby;
}

// One record shared by the lobby tests, in static storage and so not on the stack. It keeps what
// the previous test left, which is why some tests fill it with 0x5A before the call.
qmcoop_lobby& LobbyView() {
    static qmcoop_lobby view;
    return view;
}

TEST_F(CoopEntries, ALobbyWithoutATeamListsTheLobbysWorldAndEveryHunter) {
    Coop::SetTeamLobbyMember("me-1");
    Coop::SetTeamLobbyState(Lobby(R"(
        world: "w2"
        worlds { id: "w1" name: "First" last_played: 0 created: 0 }
        worlds { id: "w2" name: "Second" characters: "Ann" characters: "Ben" played_by: "t9" }
        online { member: "h1" name: "Hunter" state: PLAYING team: "t9" relation: FRIEND team_leader: "h1"
                 team_members: 2 team_join: OPEN team_hunting: true }
        online { member: "h2" name: "Other" state: TITLE }
        invites { team: "t9" from: "h1" from_name: "Hunter" }
    )"));
    qmcoop_lobby& view = LobbyView();
    ASSERT_EQ(qmcoop_lobby_view(&view), 1);
    EXPECT_EQ(view.shown, 1);
    EXPECT_EQ(view.in_team, 0);
    EXPECT_EQ(view.team_member_count, 0);
    EXPECT_EQ(std::string(view.own_member), "me-1");
    EXPECT_EQ(view.playing, 0);
    EXPECT_EQ(view.playing_out, 0);
    ASSERT_EQ(view.world_count, 2);
    // An index into worlds, not an id: the lobby's "w2" is the second entry, hence 1.
    EXPECT_EQ(view.current_world, 1);
    EXPECT_EQ(std::string(view.worlds[0].last_played), "") << "a world never played has no time";
    EXPECT_EQ(std::string(view.worlds[1].characters), "Ann, Ben");
    // "w2" is played by team "t9" and the viewer has no team, so others are using it.
    EXPECT_EQ(view.worlds[1].in_use_elsewhere, 1);
    ASSERT_EQ(view.online_count, 2);
    EXPECT_EQ(std::string(view.online[0].name), "Hunter");
    EXPECT_EQ(view.online[0].state, 2);
    EXPECT_EQ(view.online[0].kind, 1);
    EXPECT_EQ(view.online[0].same_team, 0);
    EXPECT_EQ(std::string(view.online[0].team_leader), "h1");
    EXPECT_EQ(view.online[0].team_size, 2u);
    EXPECT_EQ(view.online[0].team_flag, 1);
    EXPECT_EQ(view.online[0].team_bit, 1);
    EXPECT_EQ(view.online[1].state, 1);
    ASSERT_EQ(view.invite_count, 1);
    EXPECT_EQ(std::string(view.invites[0].name), "Hunter");
    // For an invite the member field holds the inviting team's id, not the sender's "h1"; the
    // sender appears through the name.
    EXPECT_EQ(std::string(view.invites[0].member), "t9");
    EXPECT_EQ(view.lobby_value, 5) << "a team size of 0 reads as 5";
}

// The leader "m3" comes last in the message and is also the viewer. The record has to move it to
// the front and keep the others in their order, "m1" before "m2".
TEST_F(CoopEntries, ATeamPutsItsLeaderFirstAndLeavesItsOwnPlayersOutOfTheHunters) {
    Coop::SetTeamLobbyMember("m3");
    Coop::SetTeamLobbyState(Lobby(R"(
        world: "lobby-world"
        team { id: "t1" leader: "m3" code: "ABC234" world: "w1" playing: true invaders: true join: ASK
               members { member: "m1" name: "One" state: TITLE ready: true }
               members { member: "m2" name: "Two" state: PLAYING }
               members { member: "m3" name: "Three" state: PLAYING } }
        worlds { id: "lobby-world" }
        worlds { id: "w1" played_by: "t1" }
        online { member: "m1" name: "One" team: "t1" }
        online { member: "x" name: "Stranger" team: "t2" }
        team_size: 4
    )"));
    Coop::SetTeamPlaying(true, true);
    qmcoop_lobby& view = LobbyView();
    ASSERT_EQ(qmcoop_lobby_view(&view), 1);
    Coop::SetTeamPlaying(false, false);
    EXPECT_EQ(view.playing, 1);
    EXPECT_EQ(view.playing_out, 1);
    EXPECT_EQ(view.in_team, 1);
    EXPECT_EQ(view.i_lead, 1);
    EXPECT_EQ(view.team_flag_a, 1);
    EXPECT_EQ(view.team_flag_b, 1);
    EXPECT_EQ(view.team_mode, 1);
    EXPECT_EQ(std::string(view.team_code), "ABC 234");
    EXPECT_EQ(std::string(view.team_id), "t1");
    ASSERT_EQ(view.team_member_count, 3);
    EXPECT_EQ(std::string(view.team_members[0].member), "m3");
    EXPECT_EQ(std::string(view.team_members[1].member), "m1");
    EXPECT_EQ(view.team_members[1].extra, 1);
    EXPECT_EQ(std::string(view.team_members[2].member), "m2");
    // The lobby names "lobby-world" at index 0 and the team names "w1" at index 1; the team's
    // choice wins.
    EXPECT_EQ(view.current_world, 1) << "the team's world";
    EXPECT_EQ(view.worlds[1].in_use_elsewhere, 0) << "played by the viewer's own team";
    // "m1" is online in the viewer's own team "t1" and is dropped; "x" of "t2" is the one left.
    ASSERT_EQ(view.online_count, 1);
    EXPECT_EQ(std::string(view.online[0].member), "x");
    EXPECT_EQ(view.lobby_value, 4);
}

// Six characters split after the third; the five-character code comes back as it is, not as 3 and
// 2.
TEST_F(CoopEntries, TeamCodesOfSixCharactersAreShownInTwoHalves) {
    EXPECT_EQ(QuillmoorCoop::FormatTeamCode("ABC234"), "ABC 234");
    EXPECT_EQ(QuillmoorCoop::FormatTeamCode("ABC23"), "ABC23");
    EXPECT_EQ(QuillmoorCoop::FormatTeamCode(""), "");
}

// The entry returns 1 even with no lobby state, so it is the shown field, not the result, that
// tells whether there is a lobby.
TEST_F(CoopEntries, WithoutALobbyStateOnlyANoticeAndNothingShown) {
    qmcoop_lobby& view = LobbyView();
    // The shared record may hold a former test's lobby; after this fill the values below have to
    // come from this call.
    std::memset(&view, 0x5A, sizeof(view));
    ASSERT_EQ(qmcoop_lobby_view(&view), 1);
    EXPECT_EQ(view.shown, 0);
    EXPECT_EQ(view.online_count, 0);
    EXPECT_EQ(view.current_world, -1);
}

TEST_F(CoopEntries, WhenTheServerLinkRefusesTheLobbyHoldsOnlyTheRefusalNotice) {
    // The process's own server link, signing in to a relay on loopback that
    // refuses the account.
    RelayTest::FakeRelay::Config config;
    config.refused["acct-64"] = "closed for the night (until 06:00)";
    RelayTest::FakeRelay relay(config);
    Libraries::Net::ConfigureServerLink(relay.AddrNet(), relay.PortNet(), "acct-64", "a password",
                                        Libraries::Net::LinkAuth::HexOf(relay.PublicKey()));
    ASSERT_TRUE(Libraries::Net::EnsureP2PTransport());
    // The refusal arrives over the network after the transport starts, so the test waits for its
    // text; a view read earlier might still show the lobby.
    ASSERT_TRUE(RelayTest::WaitUntil([] { return !Libraries::Net::ServerLinkRefusal().empty(); }));

    Coop::SetTeamLobbyMember("me-1");
    // The state has a world, a hunter and a team with the viewer in it, so the zeros below mean
    // that these were held back, not that they were missing.
    Coop::SetTeamLobbyState(Lobby(R"(
        world: "w1"
        worlds { id: "w1" name: "First" }
        online { member: "h1" name: "Hunter" }
        team { id: "t1" leader: "me-1" members { member: "me-1" name: "Me" } }
    )"));
    qmcoop_lobby& view = LobbyView();
    std::memset(&view, 0x5A, sizeof(view));
    ASSERT_EQ(qmcoop_lobby_view(&view), 1) << "the notice is still something to show";
    EXPECT_EQ(view.shown, 0);
    EXPECT_EQ(std::string(view.notice), "The co-op server refused this game: closed for the night");
    EXPECT_EQ(std::string(view.own_member), "") << "nothing of the lobby state";
    EXPECT_EQ(view.in_team, 0);
    EXPECT_EQ(view.team_member_count, 0);
    EXPECT_EQ(view.world_count, 0);
    EXPECT_EQ(view.current_world, -1);
    EXPECT_EQ(view.online_count, 0);
}

TEST_F(CoopEntries, DiscordAsksFillAtMostMaxEntries) {
    ZiriIntegration::SetDiscordJoinRequests({{"111", "Ann"}, {"222", std::string(50, 'b')}});
    qmcoop_lobby_entry entries[2];
    std::memset(entries, 0x5A, sizeof(entries));
    EXPECT_EQ(qmcoop_discord_asks(entries, 0), 0);
    EXPECT_EQ(static_cast<unsigned char>(entries[0].name[0]), 0x5A);
    EXPECT_EQ(qmcoop_discord_asks(entries, 2), 2);
    EXPECT_EQ(std::string(entries[0].member), "111");
    EXPECT_EQ(std::string(entries[1].name), std::string(39, 'b'));
    EXPECT_EQ(entries[1].state, 0);
    ZiriIntegration::SetDiscordJoinRequests({});
}

TEST_F(CoopEntries, APingLabelCarriesTheDistanceOrTheTextAndANullPingHasNoName) {
    qmcoop_ping ping{};
    std::strcpy(ping.label, "Ann");
    char out[16];
    // 4.25 has an exact binary form and lies midway between 4.2 and 4.3; the expected label has it
    // rounded to the even digit.
    qmcoop_ping_label(&ping, 1, 4.25f, "ignored", out, sizeof(out));
    EXPECT_EQ(std::string(out), "Ann  4.2 m");
    qmcoop_ping_label(&ping, 0, 0.0f, "look", out, sizeof(out));
    EXPECT_EQ(std::string(out), "Ann  look");
    qmcoop_ping_label(nullptr, 0, 0.0f, "look", out, sizeof(out));
    EXPECT_EQ(std::string(out), "  look");
    // The 16-byte buffer holds 15 characters and the closing zero: 5 for the name and spaces, then
    // the first 10 of the text.
    qmcoop_ping_label(&ping, 0, 0.0f, "a long text past the buffer", out, sizeof(out));
    EXPECT_EQ(std::string(out), std::string("Ann  a long tex")) << "cut to the size less one";
}

TEST_F(CoopEntries, APingLabelIsPlacedAwayFromTheBoxesGiven) {
    float out[4];
    // The result is left, top, right and bottom. The label is 40 wide and centred on x = 100, so
    // it runs from 80 to 120; its top is 100 + 10 + 2 = 112 and its bottom 122.
    qmcoop_ping_label_place(100, 100, 10, 40, 10, nullptr, 0, 2, out);
    EXPECT_EQ((std::vector<float>{out[0], out[1], out[2], out[3]}), (std::vector<float>{80, 112, 120, 122}))
        << "below the anchor when nothing is in the way";
    // This box spans y 105 to 130 and covers 112 to 122, so the label goes above: its bottom is
    // 100 - 10 - 2 = 88 and its top 78.
    const float below[4] = {0, 105, 200, 130};
    qmcoop_ping_label_place(100, 100, 10, 40, 10, below, 1, 2, out);
    EXPECT_EQ((std::vector<float>{out[0], out[1], out[2], out[3]}), (std::vector<float>{80, 78, 120, 88}));
}

TEST_F(CoopEntries, TheSmallViewsCopyWhatIsShownAndCutWhatIsTooMany) {
    qmcoop_rot rot;
    Coop::SetRotView({false, {1, 2}});
    EXPECT_EQ(qmcoop_rot_view(&rot), 0) << "not shown";
    Coop::SetRotView({true, {1, 2, 3, 4, 5, 6}});
    ASSERT_EQ(qmcoop_rot_view(&rot), 1);
    EXPECT_EQ(rot.count, 5);
    EXPECT_EQ(rot.values[4], 5);
    Coop::SetRotView({});

    qmcoop_team_load load;
    // The filler shows that a result of 0 leaves this record unwritten, unlike the party panel,
    // which writes its record even then.
    std::memset(&load, 0x5A, sizeof(load));
    EXPECT_EQ(qmcoop_team_load_view(&load), 0);
    EXPECT_EQ(load.count, 0x5A5A5A5A) << "no load view leaves the record untouched";
    Coop::SetTeamLoadView({{"Ann", 1, 4, 2}});
    ASSERT_EQ(qmcoop_team_load_view(&load), 1);
    EXPECT_EQ(load.count, 1);
    EXPECT_EQ(std::string(load.rows[0].name), "Ann");
    EXPECT_EQ(load.rows[0].stage, 2u);
    Coop::SetTeamLoadView({});

    qmcoop_invasion invasion;
    Coop::SetInvasionView({3, 0, 0, 0, "m9"});
    EXPECT_EQ(qmcoop_invasion_view(&invasion), 0) << "no first value";
    Coop::SetInvasionView({3, 7, 8, -1, "m9"});
    ASSERT_EQ(qmcoop_invasion_view(&invasion), 1);
    EXPECT_EQ(invasion.kind, 2);
    EXPECT_EQ(std::string(invasion.name), "m9") << "the id while no character name is known";
    // This name also serves the travel checks below, which expect "m9" to be shown as "Vex".
    Coop::SetCharacterName("m9", "Vex");
    ASSERT_EQ(qmcoop_invasion_view(&invasion), 1);
    EXPECT_EQ(std::string(invasion.name), "Vex");
    Coop::SetInvasionView({});

    qmcoop_team_travel travel;
    EXPECT_EQ(qmcoop_team_travel_view(&travel), 0);
    // The question carries both a member, "m9", and an asker, "a1"; the kind picks which of them
    // is named. The last value is the answer, here one that is not known.
    Coop::SetTeamTravel(Coop::TeamTravelQuestion{2, 2102962, "m9", "a1", 1.5f, 1, 7});
    ASSERT_EQ(qmcoop_team_travel_view(&travel), 1);
    EXPECT_EQ(travel.kind, 2);
    EXPECT_EQ(travel.lamp_name, -1);
    EXPECT_EQ(std::string(travel.name), "Vex") << "kind 2 names the member";
    EXPECT_EQ(travel.answer, 0) << "answers other than 1 and 2 read as 0";
    Coop::SetTeamTravel(Coop::TeamTravelQuestion{1, 5, "m9", "a1", 0.0f, 0, 1});
    ASSERT_EQ(qmcoop_team_travel_view(&travel), 1);
    EXPECT_EQ(std::string(travel.name), "a1") << "other kinds name the asker";
    EXPECT_EQ(travel.answer, 1);
    Coop::SetTeamTravel(std::nullopt);
}

// The view needs something to draw: a heading alone gives 0, while a stain alone gives a record
// with no markers.
TEST_F(CoopEntries, TheCompassShowsFourMarkersWithTheirListsOrOnlyTheStain) {
    qmcoop_compass compass;
    EXPECT_EQ(qmcoop_compass_view(&compass), 0);
    Quillmoor::CompassView view;
    view.heading = 1.5f;
    Quillmoor::SetCompass(view);
    EXPECT_EQ(qmcoop_compass_view(&compass), 0) << "nothing to draw";
    view.stain = Quillmoor::CompassViewStain{{0.25f, 0.5f}, 2.0f, 1};
    Quillmoor::SetCompass(view);
    ASSERT_EQ(qmcoop_compass_view(&compass), 1);
    EXPECT_EQ(compass.count, 0);
    EXPECT_EQ(compass.stain.present, 1);
    EXPECT_EQ(compass.stain.flag, 1);
    // The lists run parallel to the markers, so entry i of each belongs to marker i. Five go in
    // and four come out.
    for (u32 i = 0; i < 5; ++i) {
        view.markers.push_back({i, {0.1f * i, 0.0f}, 1.0f, 0});
        view.names.push_back("name" + std::to_string(i));
        view.keys.push_back(std::string(45, static_cast<char>('a' + i)));
        view.states.push_back(static_cast<s32>(i));
        view.shares.push_back(0.5f);
    }
    Quillmoor::SetCompass(view);
    ASSERT_EQ(qmcoop_compass_view(&compass), 1);
    EXPECT_EQ(compass.heading, 1.5f);
    EXPECT_EQ(compass.count, 4);
    // The last marker kept, index 3, must carry entry 3 of each list; its key is made of 'd',
    // which is 'a' + 3.
    EXPECT_EQ(std::string(compass.markers[3].name), "name3");
    EXPECT_EQ(std::string(compass.markers[3].member_key), std::string(39, 'd'));
    EXPECT_EQ(compass.markers[3].state, 3);
    EXPECT_EQ(compass.markers[3].revive_share, 0.5f);
    Quillmoor::SetCompass(std::nullopt);
}

// Written by the observer, a lambda without captures that therefore reports through a global.
std::atomic<int32_t> g_unlocked{0};

TEST_F(CoopEntries, TrophiesTheGameUnlocksReachTheObserverOnceOneIsSet) {
    qmcoop_trophy_unlocked(3);  // no observer yet: goes nowhere
    Libraries::Np::NpTrophy::SetTrophyUnlockObserver([](int32_t trophy) { g_unlocked = trophy; });
    qmcoop_trophy_unlocked(12);
    EXPECT_EQ(g_unlocked.load(), 12);
    // With the observer removed, 13 goes nowhere and the stored 12 stays.
    Libraries::Np::NpTrophy::SetTrophyUnlockObserver(nullptr);
    qmcoop_trophy_unlocked(13);
    EXPECT_EQ(g_unlocked.load(), 12);
}

} // namespace
