// A scripted team start: three games at the title, each with its gate, join
// and load, fed from one fake lobby that keeps the team, takes the requests,
// starts the team and relays the session and the load progress. It ends with
// the three games in one session and every load row READY.

#include <map>

#include <gtest/gtest.h>

#include "coop_party/party_messages.h"
#include "model/party/team_load.h"
#include "model/party/team_lobby.h"

namespace {

using namespace Core::Quillmoor;
using LP = qmcoop::LoadProgress;

// The two maps must differ, or a game still at the title would count as standing in the world.
// Neither may be 0, which OthersHere counts as here.
constexpr u32 kTitleMap = 0x7F000000;
constexpr u32 kWorldMap = 0x15000000;

// One simulated player: the three machines under test plus the bit of game state the loop has to
// fake around them.
struct Game {
    std::string member;
    u32 slot = 0;
    s64 load_ms = 0; ///< how long its save takes to load
    TeamGate gate;
    TeamJoin join;
    TeamLoad load;
    // Taken once when the start arrives, so the rows stay the same for the whole load.
    std::vector<TeamLoadMember> load_members;
    bool playing = false;     ///< the title load went on
    s64 loaded_at = 0;
    // Set by the test itself: 0 outside a session, 3 as its host and 6 as a guest.
    s32 net_sync = 0;
    int joined_with_sign = 0;
    bool saw_cover = false;
};

// The co-op server's lobby for one team, and the session of its host.
class FakeLobby {
public:
    // Publishes at once so the gates have a lobby on their first tick. The games are held as plain
    // pointers, so they must outlive this object.
    explicit FakeLobby(std::vector<Game*> games) : games_(std::move(games)) {
        state_ = PartyTest::LobbyWith({.leader = "L",
                                       .members = {{"L", "Lia", 1}, {"A", "Ana", 1}, {"B", "Bo", 1}},
                                       .world = "w-1"});
        Publish();
    }

    // Handles a batch in order on state_, so a READY in front of a START already counts when the
    // start is judged. The gates keep their old copy until the Publish at the end.
    void Take(const Game& from, const std::vector<qmcoop::TeamRequest>& requests) {
        for (const qmcoop::TeamRequest& request : requests) {
            // What goes to the server is one envelope per request.
            const qmcoop::Envelope envelope = EnvelopeOf(request);
            // ASSERT_TRUE returns from the function on failure, which needs the void return type.
            ASSERT_TRUE(envelope.has_team_request());
            qmcoop::Team& team = *state_.mutable_team();
            if (request.action() == qmcoop::TeamRequest::READY) {
                for (qmcoop::TeamMember& row : *team.mutable_members()) {
                    if (row.member() == from.member) {
                        row.set_ready(true);
                        row.set_slot(request.slot());
                    }
                }
                // Counts requests and not members, so a second READY from the same player adds one
                // more.
                ++readies;
            } else if (request.action() == qmcoop::TeamRequest::START && team.leader() == from.member &&
                       TeamCanBegin(state_, from.member)) {
                team.set_playing(true);
                team.set_party("party-1");
                started = true;
                // The sender's gate gets the start the same way as the others; a gate passes it on
                // at its next Tick.
                for (Game* game : games_) {
                    game->gate.TakeStart(PartyTest::StartOf(team.id(), "party-1", team.leader()));
                }
            }
        }
        Publish();
    }

    // The progress is taken by value because the member is stamped on it here, as ToSend leaves it
    // empty. The sender is skipped: its own row comes from its own load.
    void Relay(const Game& from, LP progress, s64 now) {
        ASSERT_TRUE(EnvelopeOf(progress).has_load_progress());
        progress.set_member(from.member);
        for (Game* game : games_) {
            if (game != &from) {
                game->load.Take(progress, now);
            }
        }
    }

    bool started = false;
    int readies = 0;
    std::string session_host; ///< the published session's host; empty for none
    std::vector<std::string> session; ///< members in the host's session

private:
    void Publish() {
        for (Game* game : games_) {
            game->gate.lobby = state_;
        }
    }

    std::vector<Game*> games_;
    qmcoop::LobbyState state_;
};

TEST(TeamStart, ThreeGamesReachOneSessionWithEveryRowReady) {
    // The load times are spread out so the games enter the world one after another, the leader
    // first. The order in the session and the guest signs depend on that.
    Game leader{.member = "L", .slot = 1, .load_ms = 3000};
    Game ana{.member = "A", .slot = 2, .load_ms = 6000};
    Game bo{.member = "B", .slot = 3, .load_ms = 9000};
    std::vector<Game*> games{&leader, &ana, &bo};
    FakeLobby lobby(games);

    s64 start_at = -1;
    s64 end_at = -1;
    // Time moves in steps of 100 ms. The bound makes a start that hangs end in failed checks below
    // instead of an endless loop.
    for (s64 now = 0; now <= 60000; now += 100) {
        for (Game* game : games) {
            if (!game->playing) {
                // The title holds the load of the save until the team screen decides.
                const TeamGate::Verdict verdict = game->gate.Tick(game->member, game->slot, now);
                if (verdict.ask_ready) {
                    lobby.Take(*game, game->gate.Choose(TeamGate::Choice::Ready, game->member));
                }
                // The leader's screen: "Everyone is in: begin the hunt together."
                if (game == &leader && !lobby.started && TeamCanBegin(*game->gate.lobby, game->member)) {
                    lobby.Take(*game, game->gate.Choose(TeamGate::Choice::Start, game->member));
                }
                // The verdict was taken before the leader's START above, so the leader sees the
                // start one step later, while A and B, further down the list, can see it in the
                // same step.
                if (verdict.start) {
                    EXPECT_EQ(TeamHostOf(&*game->gate.lobby, *verdict.start), "L");
                    game->playing = true;
                    game->loaded_at = now + game->load_ms;
                    game->load.Start(now);
                    game->load_members = TeamLoadMembers(*game->gate.lobby, game->member);
                    if (start_at < 0) {
                        start_at = now;
                    }
                }
                continue;
            }
            const bool loading = now < game->loaded_at;
            // The start can be dereferenced because playing is set only after the gate handed one
            // out.
            const bool host = game->member == TeamHostOf(&*game->gate.lobby, *game->gate.start);

            // The phone rings from the end of the load until net_sync leaves 0, so a guest that
            // finished before the session was published would just keep asking.
            TeamJoin::Frame frame{.host_role = host,
                                  .net_sync = game->net_sync,
                                  .ringing = !loading && game->net_sync == 0,
                                  .session_known = !lobby.session_host.empty(),
                                  .members = lobby.session.size(),
                                  .may_leave = true,
                                  .now = now};
            switch (game->join.Tick(frame)) {
            case TeamJoin::Action::OpenSession:
                // Jumping straight to 3 lets the next step's Tick publish the session.
                game->net_sync = 3;
                lobby.session = {game->member};
                break;
            case TeamJoin::Action::PublishSession:
                lobby.session_host = game->member;
                break;
            case TeamJoin::Action::JoinSession:
                // The sign is worked out before this player is added to the session; it goes by
                // the lobby's member order and not by who joined first.
                game->joined_with_sign = TeamGuestSign(*game->gate.lobby, game->member, lobby.session_host);
                game->net_sync = 6;
                lobby.session.push_back(game->member);
                break;
            case TeamJoin::Action::None:
                break;
            default:
                // SessionClosed, LeaveAlone and BecomeHost end up here; none of them belongs in a
                // start that goes well.
                ADD_FAILURE() << game->member << " was told to leave or take over at " << now;
            }

            // Where each member stands, as the map board tells.
            std::vector<std::pair<std::string, u32>> placed;
            // Built after the join switch, so a player who joined in this very step already stands
            // in the world. It lists this player too; OthersHere skips it.
            for (const Game* other : games) {
                const bool in_world = other->net_sync == 3 || other->net_sync == 6;
                placed.emplace_back(other->member, in_world ? kWorldMap : kTitleMap);
            }
            const bool in_world = game->net_sync == 3 || game->net_sync == 6;
            const u64 seen = TeamLoad::OthersHere(game->load_members, game->member, placed, kWorldMap);
            // One is taken off for this player, who is always in its own member list, so the count
            // cannot drop below 0. Setting the stage before ToSend lets a change go out in the
            // same step.
            game->load.SetStage(TeamLoad::OwnStage(loading, in_world, seen, game->load_members.size() - 1), now);
            if (const std::optional<LP> progress = game->load.ToSend(now)) {
                lobby.Relay(*game, *progress, now);
            }
            const TeamLoad::View view = game->load.Tick(game->load_members, game->member, now);
            if (view.covers) {
                game->saw_cover = true;
                EXPECT_EQ(view.rows.size(), 3u);
            }
        }
        // The loads need not end in the same step: a report reaches games earlier in the list only
        // when their next turn comes. The loop therefore waits for all three.
        if (leader.load.done && ana.load.done && bo.load.done) {
            end_at = now;
            break;
        }
    }

    ASSERT_TRUE(lobby.started);
    EXPECT_EQ(lobby.readies, 4) << "one READY each from the gates, and the leader's START with its READY";
    EXPECT_EQ(lobby.session_host, "L");
    // The order follows the load times of 3000, 6000 and 9000 ms.
    EXPECT_EQ(lobby.session, (std::vector<std::string>{"L", "A", "B"}));
    EXPECT_EQ(ana.joined_with_sign, 7);
    EXPECT_EQ(bo.joined_with_sign, 6);
    for (const Game* game : games) {
        SCOPED_TRACE(game->member);
        EXPECT_TRUE(game->saw_cover);
        ASSERT_TRUE(game->load.done);
        EXPECT_EQ(game->load.stage, LP::READY);
        // Two rows, one for each other player, because a game's own progress is not relayed back
        // to it.
        ASSERT_EQ(game->load.heard.size(), 2u);
        for (const TeamLoad::Heard& heard : game->load.heard) {
            EXPECT_EQ(heard.progress.stage(), LP::READY) << heard.member;
            EXPECT_EQ(heard.progress.percent(), 100u) << heard.member;
        }
    }
    // The load ended because every row was READY, well before its 90000 ms.
    ASSERT_GE(start_at, 0);
    // -1 would mean the loop ran out before every load was done.
    ASSERT_GE(end_at, 0);
    // The slowest load takes 9000 ms and the rest is a few steps of 100 ms, so 15000 leaves room
    // and still rules out an end by timeout.
    EXPECT_LT(end_at - start_at, 15000);
}

} // namespace
