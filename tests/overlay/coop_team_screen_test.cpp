// The team screen drawn by the port overlay on the installed driver, with the
// lobby set through the co-op layer's own setters: frames read back and
// checked by region, input handed to the overlay as the window thread hands
// it, and what the screen sent read back from the co-op command queue.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/session/quillmoor_server_stream.h"
#include "gpu/ui/coop_overlay/coop_state.h"
#include "gpu/ui/coop_overlay/team_screen.h"
#include "gpu/ui/overlay/overlay.h"
#include "gpu/ui/overlay/overlay_state.h"
#include "coop_session/team_request_field.h"
#include "overlay/drawn_images.h"
#include "overlay/drawn_text.h"
#include "overlay/offscreen_target.h"
#include "overlay/sdl_events.h"
#include "overlay/overlay_device.h"

namespace {
namespace coop_team_screen_test {

namespace Coop = Core::Quillmoor::Coop;
namespace Quillmoor = Core::Quillmoor;
namespace Team = QmRevuzadaUi::Team;
using QmOverlayTest::Picture;
using QmOverlayTest::Pixel;
using QmOverlayTest::Key;
using QmOverlayTest::Pad;
using QmOverlayTest::Motion;
using QmOverlayTest::Click;
using QmOverlayTest::Typed;


qmcoop::LobbyPlayer* Hunter(google::protobuf::RepeatedPtrField<qmcoop::LobbyPlayer>* list, const std::string& member,
                            const std::string& name, int state = 1) {
    qmcoop::LobbyPlayer* p = list->Add();
    p->set_member(member);
    p->set_name(name);
    p->set_state(static_cast<qmcoop::LobbyPlayer::State>(state));
    return p;
}

/// A lobby with a team of `members` led by `leader` (the player is "me").
qmcoop::LobbyState TeamLobby(int members, const std::string& leader = "me") {
    qmcoop::LobbyState lobby;
    qmcoop::Team* team = lobby.mutable_team();
    team->set_id("team-1");
    team->set_leader(leader);
    team->set_code("ABCDEF");
    for (int i = 0; i < members; ++i) {
        qmcoop::TeamMember* m = team->add_members();
        m->set_member(i == 0 ? leader : "m" + std::to_string(i));
        m->set_name(i == 0 ? "Lead" : "Mate " + std::to_string(i));
        m->set_state(qmcoop::LobbyPlayer::TITLE);
    }
    return lobby;
}

struct Sent {
    int kind = 0;
    std::string text;
    bool operator==(const Sent&) const = default;
};

class CoopTeamScreen : public ::testing::Test {
protected:
    void SetUp() override {
        Vulkan::Instance* instance = QmOverlayTest::StartedOverlay();
        if (instance == nullptr) {
            GTEST_SKIP() << "no Vulkan device";
        }
        target.emplace(*instance);
        Coop::SetTeamLobbyMember("me");
        Coop::SetTeamPlaying(false, false);
        Coop::SetTeamMenuOpen(false);
        Coop::SetTeamScreenUp(true);
        Team::Focus() = {};
        Team::Friends() = {};
        Team::Settings() = {};
        Team::DuelSetup() = {};
        Team::Asking() = 0;
        Team::QuickPressed() = -100.0;
        Requests();
        Quillmoor::TakeCoopCommands();
    }
    void TearDown() override {
        Coop::SetTeamScreenUp(false);
        Coop::SetTeamMenuOpen(false);
        Coop::SetTeamLobbyState(std::nullopt);
        Coop::SetTeamPlaying(false, false);
        Coop::SetDuelCandidates({});
        Coop::SetDuelView({});
        Team::SetTextEntry(nullptr, nullptr);
        Team::SetDealRandom(nullptr);
        if (target) {
            Frame();
            Frame();
        }
        Requests();
        Quillmoor::TakeCoopCommands();
        {
            const std::lock_guard lock(Coop::team_mutex);
            Coop::lobby_playing = false;
            Coop::team_gate.reset();
        }
        target.reset();
    }
    Picture Frame() { return target->Frame(); }
    /// Two frames: the first takes the record, the second is drawn from a settled focus.
    Picture Show(std::optional<qmcoop::LobbyState> lobby) {
        Coop::SetTeamLobbyState(std::move(lobby));
        Frame();
        return Frame();
    }
    /// A key or button pressed and released, each seen for a frame.
    void Tap(const SDL_Event& down, const SDL_Event& up) {
        EXPECT_TRUE(QmOverlay::HandleEvent(down));
        Frame();
        QmOverlay::HandleEvent(up);
        Frame();
    }
    void TapKey(SDL_Keycode key) { Tap(Key(key, true), Key(key, false)); }
    void TapPad(SDL_GameControllerButton b) { Tap(Pad(b, true), Pad(b, false)); }
    void ClickAt(float x, float y) {
        QmOverlay::HandleEvent(Motion(x, y));
        Frame();
        Tap(Click(true), Click(false));
    }
    /// The rectangle of this frame's control with the id; none when absent.
    static std::optional<QmMenuFocus::Item> Control(const std::string& id) {
        const Team::FocusState& f = Team::Focus();
        for (std::size_t i = 0; i < f.ids.size(); ++i) {
            if (f.ids[i] == id) {
                return f.items[i];
            }
        }
        return std::nullopt;
    }
    static int ControlsStartingWith(const std::string& prefix) {
        const Team::FocusState& f = Team::Focus();
        return static_cast<int>(std::count_if(f.ids.begin(), f.ids.end(),
                                              [&](const std::string& id) { return id.rfind(prefix, 0) == 0; }));
    }
    void ClickControl(const std::string& id) {
        const std::optional<QmMenuFocus::Item> c = Control(id);
        ASSERT_TRUE(c.has_value()) << id;
        ClickAt((c->min_x + c->max_x) / 2.0f, (c->min_y + c->max_y) / 2.0f);
    }
    /// The team requests the screen's presses queued for the lobby (taken),
    /// each with the field its kind fills, as the screen gave it.
    static std::vector<Sent> Requests() {
        std::deque<qmcoop::Envelope> queued;
        {
            const std::lock_guard lock(Coop::team_mutex);
            queued.swap(Coop::lobby_outbox);
        }
        std::vector<Sent> sent;
        for (const qmcoop::Envelope& envelope : queued) {
            if (envelope.has_team_request()) {
                sent.push_back({envelope.team_request().action(), SessionTest::TeamRequestField(envelope.team_request())});
            }
        }
        return sent;
    }
    /// A save that plays alone: the menu's join of the hunt sends its requests.
    static void PlayingAlone(std::optional<qmcoop::LobbyState> lobby) {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::lobby_playing = true;
        Coop::team_party.clear();
        Coop::team_gate = std::move(lobby);
    }
    /// Bright text pixels (labels and names) in a control's rectangle.
    static std::size_t Bright(const Picture& p, const QmMenuFocus::Item& c) {
        return p.Count(static_cast<std::uint32_t>(c.min_x) + 2, static_cast<std::uint32_t>(c.min_y) + 2,
                       static_cast<std::uint32_t>(c.max_x) - 2, static_cast<std::uint32_t>(c.max_y) - 2,
                       [](Pixel x) { return x.r > 150 && x.g > 140; });
    }
    /// The UI scale the screen was drawn at.
    static float Scale() { return Ui::base_scale; }
    std::optional<QmOverlayTest::OffscreenTarget> target;
};

// A team of one: the leader's card reads "Leader, hosts the hunt" and the four
// other places are empty; the leader of five has four "Remove" plates.
TEST_F(CoopTeamScreen, CardsShowTheLeaderEmptyPlacesAndRemovePlates) {
    Picture one = Show(TeamLobby(1));
    ASSERT_TRUE(QmRevuzadaUi::State::Team().open);
    const float s = Scale();
    ASSERT_GT(s, 0.3f);
    const std::optional<QmMenuFocus::Item> by_name = Control("byname");
    ASSERT_TRUE(by_name);
    const float card_bottom = by_name->min_y + 4.0f * s - 30.0f * s;
    const float top = card_bottom - 270.0f * s;
    const float w = 250.0f * s, gap = 24.0f * s;
    const float x0 = (QmOverlayTest::kWidth - (5.0f * w + 4.0f * gap)) / 2.0f;
    auto line = [&](const Picture& p, int card, float y, float h) {
        const float x = x0 + static_cast<float>(card) * (w + gap);
        return p.Count(static_cast<std::uint32_t>(x + 10), static_cast<std::uint32_t>(top + y * s),
                       static_cast<std::uint32_t>(x + w - 10), static_cast<std::uint32_t>(top + (y + h) * s),
                       [](Pixel px) { return px.r > 50; });
    };
    EXPECT_GT(line(one, 0, 222, 20), 40u) << "Leader, hosts the hunt";
    EXPECT_GT(line(one, 0, 156, 26), 40u) << "the leader's name";
    for (int card = 1; card < 5; ++card) {
        SCOPED_TRACE(card);
        EXPECT_GT(line(one, card, 156, 26), 40u) << "An empty place";
        EXPECT_GT(line(one, card, 194, 20), 30u) << "Invite a hunter below";
        EXPECT_EQ(line(one, card, 222, 20), 0u) << "no leader line";
    }
    EXPECT_EQ(ControlsStartingWith("remove"), 0);

    const Picture five = Show(TeamLobby(5));
    EXPECT_EQ(ControlsStartingWith("remove"), 4);
    for (int i = 1; i < 5; ++i) {
        const std::optional<QmMenuFocus::Item> plate = Control("removem" + std::to_string(i));
        ASSERT_TRUE(plate) << i;
        EXPECT_GT(five.Drawn(static_cast<std::uint32_t>(plate->min_x), static_cast<std::uint32_t>(plate->min_y),
                             static_cast<std::uint32_t>(plate->max_x), static_cast<std::uint32_t>(plate->max_y)),
                  200u);
    }
    ClickControl("removem3");
    EXPECT_EQ(Requests(), (std::vector<Sent>{{6, "m3"}}));
}

// Seven hunters online show four rows; with a quick-match row five
// invitations show four; an invitation's "Join" in play joins the hunt.
TEST_F(CoopTeamScreen, ListsShowFourRowsAndJoinInPlayJoinsTheHunt) {
    qmcoop::LobbyState lobby;
    for (int i = 0; i < 7; ++i) {
        Hunter(lobby.mutable_online(), "h" + std::to_string(i), "Hunter " + std::to_string(i));
    }
    lobby.set_quick_match(true);
    for (int i = 0; i < 5; ++i) {
        qmcoop::TeamInvite* invite = lobby.add_invites();
        invite->set_team("t" + std::to_string(i));
        invite->set_from_name("Caller " + std::to_string(i));
    }
    const Picture p = Show(lobby);
    EXPECT_EQ(ControlsStartingWith("invite"), 4) << "four hunter rows of seven";
    EXPECT_EQ(ControlsStartingWith("accept"), 4) << "four invitations under the quick-match row";
    ASSERT_TRUE(Control("quickmatch"));
    EXPECT_TRUE(Control("quickmatch")->enabled);

    Coop::SetTeamPlaying(true, false);
    Coop::SetTeamMenuOpen(true);
    PlayingAlone(lobby);
    Frame();
    Frame();
    Requests();
    ClickControl("acceptt1");
    // In play the invitation's Accept joins the hunt: the team's accept, then ready.
    const std::vector<Sent> sent = Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Sent{qmcoop::TeamRequest::ACCEPT, "t1"}));
    EXPECT_EQ(sent[1].kind, qmcoop::TeamRequest::READY);
}

// The program's own co-op art on the lobby: the settings button wears the
// atlas's settings icon (rectangle 13, 0.9 of the 58 x s button tall, its
// width in proportion, centred on the button) and every invitation row the
// invitation icon (rectangle 11, 26 x s tall) at its left end; its dividers
// are the atlas's divider (rectangle 7).
TEST_F(CoopTeamScreen, TheSettingsButtonAndInvitationsWearTheProgramsIcons) {
    qmcoop::LobbyState lobby;
    for (int i = 0; i < 2; ++i) {
        qmcoop::TeamInvite* invite = lobby.add_invites();
        invite->set_team("t" + std::to_string(i));
        invite->set_from_name("Caller " + std::to_string(i));
    }
    Show(lobby);
    const float s = Scale();
    const std::optional<QmMenuFocus::Item> settings = Control("settings");
    ASSERT_TRUE(settings);
    std::vector<QmOverlayTest::DrawnImage> images;
    std::vector<QmRevuzadaUi::State::CoopArtState::Rect> rects;
    {
        std::scoped_lock lock{QmOverlay::Detail::St().imgui_mutex};
        const QmRevuzadaUi::State::Picture& atlas = QmRevuzadaUi::State::CoopArt().texture;
        ASSERT_TRUE(atlas) << "the co-op art is loaded with the team screen";
        images = QmOverlayTest::DrawnImages(ImGui::GetDrawData(), atlas.id);
        rects = QmRevuzadaUi::State::CoopArt().rects;
    }
    ASSERT_EQ(rects.size(), 14u);
    auto of_rect = [&](int k) {
        const auto& r = rects[static_cast<std::size_t>(k)];
        std::vector<QmOverlayTest::DrawnImage> found;
        for (const QmOverlayTest::DrawnImage& image : images) {
            if (std::abs(image.uv_min.x * 2048.0f - static_cast<float>(r.x)) < 0.05f &&
                std::abs(image.uv_min.y * 2048.0f - static_cast<float>(r.y)) < 0.05f &&
                std::abs(image.uv_max.x * 2048.0f - static_cast<float>(r.x + r.width)) < 0.05f &&
                std::abs(image.uv_max.y * 2048.0f - static_cast<float>(r.y + r.height)) < 0.05f) {
                found.push_back(image);
            }
        }
        return found;
    };
    const auto cog = of_rect(13);
    ASSERT_EQ(cog.size(), 1u) << "the settings icon, once";
    EXPECT_NEAR((cog[0].min.x + cog[0].max.x) / 2.0f, (settings->min_x + settings->max_x) / 2.0f, 0.5f);
    EXPECT_NEAR((cog[0].min.y + cog[0].max.y) / 2.0f, (settings->min_y + settings->max_y) / 2.0f, 0.5f);
    EXPECT_NEAR(cog[0].max.y - cog[0].min.y, 0.9f * 58.0f * s, 0.05f);
    EXPECT_FALSE(of_rect(7).empty()) << "the screen's dividers are the atlas's divider";
    const auto invitations = of_rect(11);
    ASSERT_EQ(invitations.size(), 2u) << "one icon per invitation row";
    for (int i = 0; i < 2; ++i) {
        const std::optional<QmMenuFocus::Item> join = Control("acceptt" + std::to_string(i));
        ASSERT_TRUE(join) << i;
        const QmOverlayTest::DrawnImage& icon = invitations[static_cast<std::size_t>(i)];
        EXPECT_NEAR(icon.max.y - icon.min.y, 26.0f * s, 0.05f) << i;
        EXPECT_LT(icon.max.y, join->max_y + 1.0f) << i << ": on the row of its Join button";
        EXPECT_GT(icon.min.y, join->min_y - 6.0f * s) << i;
        EXPECT_LT(icon.max.x, join->min_x) << i << ": at the row's left end";
    }
}

// Offline every action that needs the server is drawn disabled (a record
// as the server link leaves it, with the menu open during play).
TEST_F(CoopTeamScreen, OfflineActionsAreDisabled) {
    Show(std::nullopt);
    for (const char* id : {"create", "bycode", "friends"}) {
        ASSERT_TRUE(Control(id)) << id;
        EXPECT_FALSE(Control(id)->enabled) << id;
    }
    // The same record with the menu open during play and the quick-match
    // row, drawn in a GUI frame of its own.
    Coop::SetTeamScreenUp(false);
    Frame();
    std::unique_lock lock(QmOverlay::Detail::St().imgui_mutex);
    qmcoop_lobby& record = QmRevuzadaUi::State::Team().lobby;
    record = {};
    record.team_menu_open = 1;
    record.playing = 1;
    record.lobby_flag = 1;
    ImGui::GetIO().DisplaySize = ImVec2{1280, 720};
    ImGui::NewFrame();
    Team::Screen();
    ImGui::EndFrame();
    for (const char* id : {"create", "invade", "bycode", "friends", "quickmatch"}) {
        ASSERT_TRUE(Control(id)) << id;
        EXPECT_FALSE(Control(id)->enabled) << id;
    }
    EXPECT_TRUE(Control("close")->enabled);
}

// Without the co-op server the lobby says it is reaching it; once that has
// gone on for 15 s of GUI time it names the server that does not answer and
// the setting that names it, and says so until the server answers.
double server_clock = 0.0;
double ServerClock() {
    return server_clock;
}

TEST_F(CoopTeamScreen, AServerThatDoesNotAnswerIsNamedWithItsSetting) {
    QmRevuzadaUi::State::SetClock(&ServerClock);
    // An answered lobby first: the wait starts with this test.
    server_clock = 90.0;
    Show(TeamLobby(1));
    const auto drawn = [&](double at) {
        server_clock = at;
        Show(std::nullopt);
        std::unique_lock lock(QmOverlay::Detail::St().imgui_mutex);
        return QmOverlayTest::DrawnGlyphs(ImGui::GetDrawData());
    };
    const std::string reaching = QmOverlayTest::Squeezed("Reaching the co-op server...");
    const std::string silent =
        QmOverlayTest::Squeezed("The co-op server 127.0.0.1:31314 does not answer (QM_LARKNET_SERVER names it)");
    for (const double at : {100.0, 114.0}) {
        const std::string text = drawn(at);
        EXPECT_NE(text.find(reaching), std::string::npos) << at << ": " << text;
        EXPECT_EQ(text.find(silent), std::string::npos) << at;
    }
    for (const double at : {115.5, 300.0}) {
        const std::string text = drawn(at);
        EXPECT_NE(text.find(silent), std::string::npos) << at << ": " << text;
        EXPECT_EQ(text.find(reaching), std::string::npos) << at;
    }
    // The server answers: the lobby's own line; a later wait starts afresh.
    server_clock = 310.0;
    const std::string answered = [&] {
        Show(TeamLobby(1));
        std::unique_lock lock(QmOverlay::Detail::St().imgui_mutex);
        return QmOverlayTest::DrawnGlyphs(ImGui::GetDrawData());
    }();
    EXPECT_EQ(answered.find(silent), std::string::npos) << answered;
    EXPECT_NE(drawn(320.0).find(reaching), std::string::npos);
    QmRevuzadaUi::State::SetClock(nullptr);
}

// The focus: the pad moves it while the mouse rests over a button; a
// disabled button holds it but neither Enter nor a click acts; Cross on the
// settings button opens only the settings view.
TEST_F(CoopTeamScreen, FocusFollowsThePadAndDisabledButtonsNeverAct) {
    Coop::SetTeamMenuOpen(true);
    Show(TeamLobby(1));
    const std::optional<QmMenuFocus::Item> close = Control("close");
    ASSERT_TRUE(close);
    QmOverlay::HandleEvent(Motion((close->min_x + close->max_x) / 2, (close->min_y + close->max_y) / 2));
    Frame();
    Frame();
    EXPECT_EQ(Team::Focus().id, "close") << "the moving mouse took the focus";
    TapPad(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    EXPECT_EQ(Team::Focus().id, "leave") << "the pad moves it (past the disabled places) while the mouse rests";

    // "Duel" (nobody to fight) and "Join the hunt" (no character in play) are disabled.
    Team::Focus().id = "duel";
    Frame();
    EXPECT_FALSE(Control("duel")->enabled);
    // Had the join been pressed, the save's lobby would take its requests.
    PlayingAlone(TeamLobby(1));
    Requests();
    TapKey(SDLK_RETURN);
    EXPECT_EQ(Team::Focus().id, "duel") << "a disabled button holds the focus";
    EXPECT_FALSE(Team::DuelSetup().open) << "Enter did nothing";
    ClickControl("hunt");
    EXPECT_FALSE(Control("hunt")->enabled);
    EXPECT_TRUE(Requests().empty()) << "the click on the disabled \"Join the hunt\" did nothing";

    Team::Focus().id = "settings";
    Frame();
    TapPad(SDL_CONTROLLER_BUTTON_A);
    EXPECT_TRUE(Team::Settings().open);
    EXPECT_FALSE(Team::Friends().open);
    EXPECT_TRUE(Requests().empty()) << "no lobby control was pressed with it";
}

// Two controls with one id: the focus lands on the first.
TEST_F(CoopTeamScreen, TwoControlsWithOneIdFocusTheFirst) {
    std::unique_lock lock(QmOverlay::Detail::St().imgui_mutex);
    ImGui::GetIO().DisplaySize = ImVec2{1280, 720};
    ImGui::NewFrame();
    ImGui::Begin("##focus_case");
    Team::FocusState& f = Team::Focus();
    f = {};
    f.id = "same";
    f.index = 2;
    bool focused = false;
    Team::Press("other", {0, 0}, {10, 10}, true, focused);
    Team::Press("same", {0, 20}, {10, 10}, true, focused);
    Team::Press("same", {0, 40}, {10, 10}, true, focused);
    Team::SettleFocus();
    ImGui::End();
    ImGui::EndFrame();
    EXPECT_EQ(f.index, 1);
    EXPECT_EQ(f.id, "same");
}

// The team gate keeps Escape and Circle; the team menu closes on them, and F2
// closes it; while it is open the game gets a neutral pad and no keys.
TEST_F(CoopTeamScreen, GateKeepsEscapeMenuClosesAndHoldsTheGame) {
    Show(TeamLobby(1));
    TapKey(SDLK_ESCAPE);
    TapPad(SDL_CONTROLLER_BUTTON_B);
    Frame();
    EXPECT_TRUE(QmRevuzadaUi::State::Team().open) << "the gate stays up";
    EXPECT_TRUE(QmOverlay::CapturesInput()) << "the runtime pad hands the game a neutral pad";
    EXPECT_TRUE(QmOverlay::HandleEvent(Key(SDLK_d, true))) << "keys do not reach the game";
    QmOverlay::HandleEvent(Key(SDLK_d, false));

    Coop::SetTeamScreenUp(false);
    Coop::SetTeamMenuOpen(true);
    Frame();
    ASSERT_TRUE(QmRevuzadaUi::State::Team().open);
    TapKey(SDLK_ESCAPE);
    EXPECT_FALSE(Coop::TeamMenuOpen()) << "Escape closes the team menu";
    Frame();
    EXPECT_FALSE(QmRevuzadaUi::State::Team().open);

    Coop::SetTeamMenuOpen(true);
    Frame();
    EXPECT_TRUE(QmOverlay::HandleEvent(Key(SDLK_F2, true)));
    QmOverlay::HandleEvent(Key(SDLK_F2, false));
    EXPECT_FALSE(Coop::TeamMenuOpen()) << "F2 closes the screen";
    Frame();
    EXPECT_FALSE(QmOverlay::CapturesInput());
}

// The online filter: ALI lists Alice and Malik; zzz with nobody matching and
// Enter opens the friends view with zzz and searches the server.
TEST_F(CoopTeamScreen, FilterMatchesAndAnUnknownNameSearchesTheServer) {
    qmcoop::LobbyState lobby;
    for (const char* name : {"Alice", "Bob", "Malik", "Carol"}) {
        Hunter(lobby.mutable_online(), std::string("id-") + name, name);
    }
    Show(lobby);
    ASSERT_EQ(ControlsStartingWith("invite"), 4);
    const std::optional<QmMenuFocus::Item> by_name = Control("byname");
    const float s = Scale();
    const float hy = by_name->min_y + 4.0f * s;
    ClickAt(QmOverlayTest::kWidth / 4.0f, hy + 50.0f * s + 18.0f * s);
    EXPECT_TRUE(Team::Friends().filter_active);
    QmOverlay::HandleEvent(Typed("ALI"));
    Frame();
    Frame();
    EXPECT_EQ(ControlsStartingWith("invite"), 2);
    EXPECT_TRUE(Control("inviteid-Alice"));
    EXPECT_TRUE(Control("inviteid-Malik"));
    const std::string focus = Team::Focus().id;
    TapKey(SDLK_DOWN);
    EXPECT_EQ(Team::Focus().id, focus) << "the arrows type, not move, while the field has the keyboard";

    for (int i = 0; i < 3; ++i) {
        TapKey(SDLK_BACKSPACE);
    }
    QmOverlay::HandleEvent(Typed("zzz"));
    Frame();
    Requests();
    TapKey(SDLK_RETURN);
    EXPECT_TRUE(Team::Friends().open);
    EXPECT_STREQ(Team::Friends().search, "zzz");
    EXPECT_EQ(Requests(), (std::vector<Sent>{{22, "zzz"}}));
}

// "Quick match" reads "Searching for a team" and stays disabled for 4 s.
TEST_F(CoopTeamScreen, QuickMatchWaitsFourSeconds) {
    qmcoop::LobbyState lobby;
    lobby.set_quick_match(true);
    Show(lobby);
    ClickControl("quickmatch");
    EXPECT_EQ(Requests(), (std::vector<Sent>{{29, ""}}));
    Frame();
    EXPECT_FALSE(Control("quickmatch")->enabled) << "searching";
    ClickControl("quickmatch");
    EXPECT_TRUE(Requests().empty());
    // The press is moved back on the real clock; the margins leave room for
    // a loaded machine between the move and the frame.
    Team::QuickPressed() -= 2.0;
    Frame();
    EXPECT_FALSE(Control("quickmatch")->enabled) << "still within 4 s";
    Team::QuickPressed() -= 2.1;
    Frame();
    EXPECT_TRUE(Control("quickmatch")->enabled);
}

// A leader hosting the hunt with others cannot leave and reads why; alone
// the leader can.
TEST_F(CoopTeamScreen, HostingLeaderCannotLeave) {
    Coop::SetTeamMenuOpen(true);
    Coop::SetTeamPlaying(true, true);
    const Picture hosting = Show(TeamLobby(2));
    ASSERT_TRUE(Control("leave"));
    EXPECT_FALSE(Control("leave")->enabled);
    const std::optional<QmMenuFocus::Item> close = Control("close");
    const float s = Scale();
    const std::uint32_t hint_y = static_cast<std::uint32_t>(close->max_y + 20.0f * s);
    const std::size_t hint = hosting.Count(100, hint_y, QmOverlayTest::kWidth - 100, hint_y + 18,
                                           [](Pixel p) { return p.r > 90; });
    EXPECT_GT(hint, 200u) << "the hint says why";
    Show(TeamLobby(1));
    EXPECT_TRUE(Control("leave")->enabled);
}

// The questions: without a window none opens; with one, the answer is sent
// as typed, an empty or cancelled answer sends nothing, and while it is open
// the arrows and Enter do nothing.
std::int32_t poll_result = 0;
std::string poll_text;
std::string begun_title;
bool FakeBegin(const char*, const char* title) {
    begun_title = title;
    return true;
}
std::int32_t FakePoll(char* buffer, std::uint64_t size) {
    std::snprintf(buffer, size, "%s", poll_text.c_str());
    return poll_result;
}

TEST_F(CoopTeamScreen, QuestionsSendWhatIsTypedAndHoldTheFocus) {
    Show(TeamLobby(1));
    EXPECT_FALSE(Team::BeginAsk(Team::InviteByName)) << "no window";
    EXPECT_EQ(Team::Asking(), 0);

    Team::SetTextEntry(FakeBegin, FakePoll);
    struct Case {
        const char* what;
        std::int32_t result;
        std::string text;
        std::vector<Sent> sent;
    };
    const std::vector<Case> cases = {
        {"typed and confirmed", 1, "Bob \"; drop", {{14, "Bob \"; drop"}}},
        {"empty", 1, "", {}},
        {"cancelled", 2, "Bob", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        poll_result = 0;
        Team::Focus().id = "byname";
        Frame();
        TapKey(SDLK_RETURN);
        ASSERT_EQ(Team::Asking(), Team::InviteByName);
        EXPECT_EQ(begun_title, "Name of the hunter to invite");
        TapKey(SDLK_LEFT);
        TapKey(SDLK_RETURN);
        EXPECT_EQ(Team::Focus().id, "byname") << "nothing moves while the question is open";
        EXPECT_TRUE(Requests().empty());
        poll_result = c.result;
        poll_text = c.text;
        Frame();
        EXPECT_EQ(Team::Asking(), 0);
        EXPECT_EQ(Requests(), c.sent);
    }
}

// ---- The friends view ----

qmcoop::LobbyState FriendsLobby(int members, int friends) {
    qmcoop::LobbyState lobby = members > 0 ? TeamLobby(members) : qmcoop::LobbyState();
    for (int i = 0; i < friends; ++i) {
        Hunter(lobby.mutable_friends(), "f" + std::to_string(i), "Friend " + std::to_string(i))
            ->set_relation(qmcoop::LobbyPlayer::FRIEND);
    }
    return lobby;
}

// "Remove" asks "Sure?" first: a second press within 4 s removes, later it
// starts over, and "Remove" on another friend moves the question there.
TEST_F(CoopTeamScreen, FriendRemovalAsksFirst) {
    Show(FriendsLobby(1, 2));
    ClickControl("friends");
    ASSERT_TRUE(Team::Friends().open);
    Frame();
    ClickControl("fremovef0");
    EXPECT_EQ(Team::Friends().remove_pending, "f0") << "the button reads \"Sure?\"";
    EXPECT_TRUE(Requests().empty());
    ClickControl("fremovef0");
    EXPECT_EQ(Requests(), (std::vector<Sent>{{20, "f0"}}));
    EXPECT_TRUE(Team::Friends().remove_pending.empty());

    ClickControl("fremovef0");
    Team::Friends().remove_pending_at -= 4.1;
    ClickControl("fremovef0");
    EXPECT_TRUE(Requests().empty()) << "after 4 s the confirmation starts over";
    EXPECT_EQ(Team::Friends().remove_pending, "f0");
    ClickControl("fremovef1");
    EXPECT_EQ(Team::Friends().remove_pending, "f1") << "moved to the second friend";
    EXPECT_TRUE(Requests().empty());
}

// Who can be invited from the friends list.
TEST_F(CoopTeamScreen, FriendInvitesFollowTheirStateAndTheTeam) {
    struct Case {
        const char* what;
        int members;
        int state;
        bool in_a_team;
        bool in_yours;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"a friend choosing, a team of one", 1, 1, false, false, true},
        {"away", 1, 0, false, false, false},
        {"already in a team", 1, 2, true, false, false},
        {"in the player's team", 1, 2, false, true, false},
        {"the player has no team", 0, 1, false, false, false},
        {"the player's team is full", 5, 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qmcoop::LobbyState lobby = c.members > 0 ? TeamLobby(c.members) : qmcoop::LobbyState();
        qmcoop::LobbyPlayer* f = Hunter(lobby.mutable_friends(), "f0", "Friend", c.state);
        f->set_relation(qmcoop::LobbyPlayer::FRIEND);
        if (c.in_a_team) {
            f->set_team("other");
            f->set_team_leader("Other");
            f->set_team_members(2);
        }
        if (c.in_yours) {
            f->set_team("team-1");
        }
        Team::Friends().open = true;
        Show(lobby);
        ASSERT_TRUE(Control("finvitef0"));
        EXPECT_EQ(Control("finvitef0")->enabled, c.enabled);
    }
}

// The search field keeps Escape, Circle and the arrows while it has the
// keyboard; an empty search still asks the server; "Clear" needs a text.
TEST_F(CoopTeamScreen, FriendSearchFieldKeepsItsKeys) {
    Team::Friends().open = true;
    Show(FriendsLobby(1, 1));
    ASSERT_TRUE(Control("friend_clear"));
    EXPECT_FALSE(Control("friend_clear")->enabled) << "both texts empty";
    ClickControl("friend_search");
    EXPECT_EQ(Requests(), (std::vector<Sent>{{22, ""}}));

    const std::optional<QmMenuFocus::Item> search = Control("friend_search");
    const std::string focus = Team::Focus().id;
    struct Case {
        const char* what;
        SDL_Event down, up;
    };
    // The first key may end the field's hold on the keyboard (as the GUI's
    // text field does with Escape); it never acts on the view.
    const std::vector<Case> cases = {{"Down", Key(SDLK_DOWN, true), Key(SDLK_DOWN, false)},
                                     {"Circle", Pad(SDL_CONTROLLER_BUTTON_B, true), Pad(SDL_CONTROLLER_BUTTON_B, false)},
                                     {"Escape", Key(SDLK_ESCAPE, true), Key(SDLK_ESCAPE, false)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClickAt(search->min_x - 100.0f, (search->min_y + search->max_y) / 2.0f);
        ASSERT_TRUE(Team::Friends().search_active);
        Tap(c.down, c.up);
        EXPECT_TRUE(Team::Friends().open) << "the field keeps the key";
        EXPECT_EQ(Team::Focus().id, focus) << "the focus does not move";
    }
    Frame();
    TapKey(SDLK_ESCAPE);
    EXPECT_FALSE(Team::Friends().open) << "without the field Escape leaves";
}

// Forty friends: the record holds 32; the rows that fit show and the rest is
// counted in the "and more" line.
TEST_F(CoopTeamScreen, ManyFriendsShowWhatFitsAndCountTheRest) {
    Team::Friends().open = true;
    const Picture p = Show(FriendsLobby(1, 40));
    const int rows = ControlsStartingWith("fremove");
    ASSERT_GE(rows, 1);
    EXPECT_LT(rows, 32);
    const std::optional<QmMenuFocus::Item> last = Control("fremovef" + std::to_string(rows - 1));
    ASSERT_TRUE(last);
    const float s = Scale();
    const float below = last->min_y + 42.0f * s;
    EXPECT_GT(p.Count(40, static_cast<std::uint32_t>(below + 4.0f * s), QmOverlayTest::kWidth / 3,
                      static_cast<std::uint32_t>(below + 34.0f * s), [](Pixel x) { return x.r > 90; }),
              60u)
        << "the \"and more\" line";
}

// ---- The settings view ----

TEST_F(CoopTeamScreen, SettingsShowChoicesAtOnceAndLeaveOnThreeKeys) {
    Coop::SetTeamMenuOpen(true);
    Show(TeamLobby(2));
    Team::Focus().id = "settings";
    Frame();
    TapKey(SDLK_RETURN);
    ASSERT_TRUE(Team::Settings().open);
    EXPECT_EQ(Team::Focus().id, "set_join");
    std::vector<int> shown;
    for (int i = 0; i < 3; ++i) {
        TapKey(SDLK_RETURN);
        const Team::SettingsState& st = Team::Settings();
        shown.push_back(st.join_pending >= 0 ? st.join_pending : 0);
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 0})) << "On request, Open to all, Invite only";
    EXPECT_EQ(Requests(), (std::vector<Sent>{{23, "1"}, {23, "2"}, {23, "0"}}));
    TapKey(SDLK_RETURN);
    ASSERT_EQ(Team::Settings().join_pending, 1);
    Team::Settings().changed_at -= 2.1;
    Frame();
    EXPECT_EQ(Team::Settings().join_pending, -1) << "an unconfirmed change falls back after 2 s";
    Requests();

    struct Case {
        const char* what;
        SDL_Event down, up;
    };
    const std::vector<Case> cases = {{"Triangle", Pad(SDL_CONTROLLER_BUTTON_Y, true), Pad(SDL_CONTROLLER_BUTTON_Y, false)},
                                     {"Escape", Key(SDLK_ESCAPE, true), Key(SDLK_ESCAPE, false)},
                                     {"Circle", Pad(SDL_CONTROLLER_BUTTON_B, true), Pad(SDL_CONTROLLER_BUTTON_B, false)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Team::Settings().open = true;
        Frame();
        Tap(c.down, c.up);
        EXPECT_FALSE(Team::Settings().open);
        EXPECT_TRUE(QmRevuzadaUi::State::Team().open) << "back to the lobby, not closed";
        EXPECT_EQ(Team::Focus().id, "settings");
    }
}

TEST_F(CoopTeamScreen, MembersReadTheHelpOnRowsThatSendNothing) {
    Show(TeamLobby(2, "m1"));
    ASSERT_FALSE(QmRevuzadaUi::State::Team().lobby.i_lead);
    Team::Settings().open = true;
    Team::Focus().id = "deaths";
    Frame();
    const Picture p = Frame();
    const std::optional<QmMenuFocus::Item> row = Control("deaths");
    ASSERT_TRUE(row);
    const float s = Scale();
    EXPECT_GT(p.Count(static_cast<std::uint32_t>(row->min_x), static_cast<std::uint32_t>(row->max_y + 30.0f * s),
                      static_cast<std::uint32_t>(row->max_x), static_cast<std::uint32_t>(row->max_y + 60.0f * s),
                      [](Pixel x) { return x.r > 90; }),
              100u)
        << "the help of the focused row";
    // The invaders row's request would go to the lobby's queue too.
    Coop::InstallInvasionSeams();
    for (const char* id : {"set_join", "set_invaders", "deaths"}) {
        ClickControl(id);
    }
    TapKey(SDLK_RETURN);
    EXPECT_TRUE(Requests().empty());
}

TEST(CoopTeamSettings, HostRulesLine) {
    struct Case {
        std::int32_t rules[6];
        const char* line;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0, 0, 0}, "none"},
        {{0, 0, 0, 0, 1, 0}, "Boss tempo: Aggressive"},
        {{0, 0, 0, 0, 2, 0}, "Boss tempo: Relentless"},
        {{1, 1, 1, 0, 0, 1}, "Rot  \xC2\xB7  Travel together (vote)  \xC2\xB7  No revive"},
        {{0, 1, 0, 1, 0, 0}, "Travel together  \xC2\xB7  Enemies scale with the team"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Team::Detail::HostRulesLine(c.rules), c.line);
    }
}

// ---- The duel setup view ----

std::vector<std::uint32_t> fake_random;
std::size_t fake_next = 0;
std::uint32_t FakeRandom() {
    return fake_random[fake_next++ % fake_random.size()];
}

class CoopDuelSetup : public CoopTeamScreen {
protected:
    void Open(int candidates) {
        std::vector<Coop::DuelCandidate> list;
        for (int i = 0; i < candidates; ++i) {
            list.push_back({.member = "k" + std::to_string(i), .name = i == 0 ? "Me" : "Hunter " + std::to_string(i),
                            .self = i == 0});
        }
        Coop::SetDuelCandidates(list);
        Coop::DuelView view;
        view.someone_here = true;
        Coop::SetDuelView(view);
        Coop::SetTeamMenuOpen(true);
        Show(TeamLobby(std::max(candidates, 1)));
        ClickControl("duel");
        ASSERT_TRUE(Team::DuelSetup().open);
        Frame();
    }
    static std::vector<int> Teams() {
        const Team::DuelSetupState& d = Team::DuelSetup();
        return std::vector<int>(d.team, d.team + d.count);
    }
};

TEST_F(CoopDuelSetup, DealPressesAndProblems) {
    Open(5);
    EXPECT_EQ(Teams(), (std::vector<int>{1, 2, 1, 2, 1}));
    EXPECT_FALSE(Control("dh1")->enabled) << "free for all: rows cannot be pressed";
    ClickControl("dteams");
    ASSERT_TRUE(Team::DuelSetup().teams);
    EXPECT_TRUE(Control("dh1")->enabled);
    std::vector<int> own, other;
    for (int i = 0; i < 4; ++i) {
        ClickControl("dh0");
        own.push_back(Team::DuelSetup().team[0]);
        ClickControl("dh1");
        other.push_back(Team::DuelSetup().team[1]);
    }
    EXPECT_EQ(own, (std::vector<int>{2, 3, 1, 2})) << "the player's own row never leaves the duel";
    EXPECT_EQ(other, (std::vector<int>{3, 0, 1, 2})) << "another row leaves it after team 3";

    for (int i = 0; i < 5; ++i) {
        Team::DuelSetup().team[i] = 1;
    }
    Frame();
    EXPECT_FALSE(Control("dsend")->enabled) << "Put hunters on at least two teams.";
    Team::DuelSetup().team[3] = 3;
    Frame();
    EXPECT_TRUE(Control("dsend")->enabled);
    Requests();
    ClickControl("dsend");
    const auto proposal = Coop::QueuedDuelProposal();
    ASSERT_TRUE(proposal.has_value());
    EXPECT_EQ(*proposal, (std::vector<std::pair<std::string, std::uint32_t>>{
                             {"k0", 1}, {"k1", 1}, {"k2", 1}, {"k3", 3}, {"k4", 1}}));
    EXPECT_FALSE(Team::DuelSetup().open);
}

TEST_F(CoopDuelSetup, ShuffleDealsAlternatelyAlongTheShuffledOrder) {
    Open(5);
    ClickControl("dteams");
    Team::SetDealRandom(FakeRandom);
    // Fisher-Yates from the front: positions 0..3 swap with 0 + 3, 1 + 0, 2 + 2, 3 + 1.
    fake_random = {3, 0, 2, 1};
    fake_next = 0;
    ClickControl("dshuffle");
    // order 3 1 4 2 0: teams 1 2 1 2 1 along it.
    EXPECT_EQ(Teams(), (std::vector<int>{1, 2, 2, 1, 1}));
    fake_random = {0, 0, 0, 0};
    fake_next = 0;
    ClickControl("dshuffle");
    EXPECT_EQ(Teams(), (std::vector<int>{1, 2, 1, 2, 1})) << "a second deal of its own";
}

TEST_F(CoopDuelSetup, FreeForAllAndNobodyHere) {
    Open(1);
    EXPECT_FALSE(Control("dsend")->enabled) << "Nobody else of your team is here.";
    ClickControl("dteams");
    EXPECT_FALSE(Control("dsend")->enabled);
    ClickControl("dback");
    EXPECT_FALSE(Team::DuelSetup().open);
    EXPECT_EQ(Team::Focus().id, "duel");
}

} // namespace coop_team_screen_test
} // namespace
