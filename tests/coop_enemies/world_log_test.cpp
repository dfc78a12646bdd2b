// The world-log link on the game side: the frames room peers send (taken from
// the party host's peer only), the flag entries, the "applied" line, and the
// party's kills gathered through the session's log.

#include <algorithm>
#include <functional>
#include <set>
#include <vector>

#include <deque>
#include <memory>

#include "coop_enemies/enemy_test_base.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/world/quillmoor_host_log.h"
#include "model/coop/world_log_frames.h"
#include "model/coop/world_log_payloads.h"
#include "model/coop/world_log_snapshot_frames.h"
#include "model/rules/coop_frame.h"
#include "model/rules/peer_hello.h"
#include "model/rules/world_snapshot.h"
#include "np/room_rig.h"

namespace EnemyTest {
namespace {

using QuillmoorCoop::WorldLogEntry;
using QuillmoorCoop::WorldLogKind;

constexpr Coop::PeerAddress kHost{0x7F000002, 4000};
constexpr Coop::PeerAddress kStranger{0x7F000003, 4000};

// Numbers the entries from the given sequence upwards and stamps them all with the epoch. The
// batch's own last sequence is that of its final entry: two entries from 1 give 1, 2 and a last of
// 2. An empty list gives one less than the first.
std::vector<u8> Batch(u64 epoch, u64 first, std::vector<WorldLogEntry> entries) {
    u64 sequence = first;
    for (WorldLogEntry& entry : entries) {
        entry.sequence = sequence++;
        entry.epoch = epoch;
    }
    return QuillmoorCoop::EncodeWorldLogBatch({"host", epoch, sequence - 1, std::move(entries)});
}

std::vector<WorldLogEntry> FlagOn(s32 flag) {
    // The sequence and epoch are left 0 because Batch fills them in. The map is 0 too, as a flag
    // entry here is not tied to one.
    return {{0, 0, 0, WorldLogKind::FlagOn, static_cast<u32>(flag), 0}};
}

class WorldLogLink : public EnemyTestBase {
protected:
    // The type decides how the payload is read. In these tests 52, 57 and 59 propose kills, flags
    // and HP to a host's log, 53 is a batch from it, 54 asks for a snapshot, and 55, 56, 58, 60
    // and 61 are the snapshot's kills, shown, map state, HP and flags parts.
    std::string Take(const std::vector<u8>& payload, Coop::PeerAddress from = kHost, u8 type = 53) {
        ::testing::internal::CaptureStderr();
        Coop::TakeWorldLogFrame(type, payload, from.address, from.port);
        return ::testing::internal::GetCapturedStderr();
    }
    std::vector<std::pair<s32, bool>> FlagsToSet() {
        const std::lock_guard lock(Coop::flag_board_mutex);
        return Coop::flags_to_set;
    }
};

TEST_F(WorldLogLink, AHostWithoutRoomPeersDropsEveryFrame) {
    InSession(false);
    server.host_peer = kHost;
    const std::vector<u8> batch = Batch(QuillmoorCoop::WorldLogEpoch(1, 1), 1, FlagOn(4000));
    // The same valid batch is given under each type from 52 to 61, from the address the server
    // names as the host's. Without room peers none is taken, and none counts as refused, since
    // that counter is for frames from the wrong sender.
    for (u8 type = 52; type <= 61; ++type) {
        EXPECT_EQ(Take(batch, kHost, type), "");
    }
    EXPECT_EQ(Coop::world_log_member.epoch, 0u);
    EXPECT_TRUE(FlagsToSet().empty());
    EXPECT_EQ(Coop::RefusedWorldLogFrames(), 0u);
}

TEST_F(WorldLogLink, AGuestFollowsTheHostsPeerOnly) {
    InSession(true);
    // The first argument is the epoch's high half and the second its low half, so this value is
    // 0x100000001, as the log line at the end of the test prints it.
    const u64 epoch = QuillmoorCoop::WorldLogEpoch(1, 1);
    // No host peer known yet: every frame is dropped, counted and logged once.
    std::string log = Take(Batch(epoch, 1, FlagOn(4000)));
    EXPECT_NE(log.find("Co-op world log: dropped frame 53 from 127.0.0.2:4000, which is not the party host's (the "
                       "host's peer is not known yet; 1 in all)"),
              std::string::npos)
        << log;
    EXPECT_EQ(Coop::world_log_member.epoch, 0u);

    server.host_peer = kHost;
    // A forged frame from another room peer changes nothing; its line is rate-limited.
    log = Take(Batch(epoch, 1, FlagOn(4001)), kStranger);
    EXPECT_EQ(log, "") << "within 10 s of the last line";
    // The counter goes up even when the line is held back. That is why the next line to be written
    // says "3 in all" although it is only the second one.
    EXPECT_EQ(Coop::RefusedWorldLogFrames(), 2u);
    clock->Advance(10000);
    // 10000 ms after the first line the limit has run out. The frame is still refused: waiting
    // brings back the logging, not the sender's right to speak.
    log = Take(Batch(epoch, 1, FlagOn(4001)), kStranger);
    EXPECT_NE(log.find("from 127.0.0.3:4000, which is not the party host's (the host is 127.0.0.2:4000; 3 in all)"),
              std::string::npos)
        << log;
    EXPECT_EQ(Coop::world_log_member.epoch, 0u);
    EXPECT_FALSE(Coop::log_host_peer.has_value());
    EXPECT_TRUE(FlagsToSet().empty());

    log = Take(Batch(epoch, 1, FlagOn(4002)));
    // The member takes the epoch and the sender's address from the first accepted batch; neither
    // was set by the refused frames.
    EXPECT_EQ(Coop::world_log_member.epoch, epoch);
    ASSERT_TRUE(Coop::log_host_peer.has_value());
    EXPECT_EQ(*Coop::log_host_peer, kHost);
    EXPECT_EQ(FlagsToSet(), (std::vector<std::pair<s32, bool>>{{4002, true}}));
    EXPECT_NE(log.find("Co-op world log: following the host's log 0x100000001"), std::string::npos) << log;
    EXPECT_NE(log.find("Co-op world log: applied "), std::string::npos) << log;
}

TEST_F(WorldLogLink, BadFramesChangeNothing) {
    InSession(true);
    server.host_peer = kHost;
    const std::vector<u8> batch = Batch(QuillmoorCoop::WorldLogEpoch(1, 1), 1, FlagOn(4000));
    // Three bytes are cut off the end, which leaves a payload that starts well but cannot be
    // decoded whole. It must fail before any part of it is applied.
    std::vector<u8> cut(batch.begin(), batch.end() - 3);
    EXPECT_EQ(Take(cut), "");
    EXPECT_EQ(Take(batch, kHost, 52), "") << "a guest's message to a host log";
    EXPECT_EQ(Take({}, kHost, 61), "");
    EXPECT_EQ(Coop::world_log_member.epoch, 0u);
    EXPECT_FALSE(Coop::log_host_peer.has_value());
    EXPECT_TRUE(FlagsToSet().empty());
}

TEST_F(WorldLogLink, AStaleFrameAppliesNothing) {
    InSession(true);
    server.host_peer = kHost;
    Take(Batch(QuillmoorCoop::WorldLogEpoch(1, 2), 1, FlagOn(4000)));
    // An earlier log of the same run, from another port of the host's address.
    server.host_peer = Coop::PeerAddress{kHost.address, 4001};
    // The server now names this port as the host's, so the frame passes the sender check. It fails
    // on its age: epoch 0x100000001 is below the 0x100000002 already followed. Neither its flag
    // nor its port may be taken over.
    const std::string log = Take(Batch(QuillmoorCoop::WorldLogEpoch(1, 1), 1, FlagOn(4001)), *server.host_peer);
    EXPECT_EQ(FlagsToSet(), (std::vector<std::pair<s32, bool>>{{4000, true}}));
    EXPECT_EQ(*Coop::log_host_peer, kHost) << "a stale step keeps the peer";
    EXPECT_EQ(CountOf(log, "behind the host"), 0) << log;
    EXPECT_EQ(CountOf(log, "applied"), 0) << log;
}

TEST_F(WorldLogLink, AFlagEntryIsTakenOncePerTenSeconds) {
    // Flag 4000 comes twice and must be queued once. The last entry is a kill with the same
    // number, 4000, which must not be read as a flag.
    const std::vector<WorldLogEntry> twice = {{1, 1, 0, WorldLogKind::FlagOn, 4000, 0},
                                              {2, 1, 0, WorldLogKind::FlagOn, 4000, 0},
                                              {3, 1, 0, WorldLogKind::FlagOff, 4001, 0},
                                              {4, 1, 0, WorldLogKind::Kill, 4000, 0}};
    // What each application added, as the tick that writes them takes it.
    const auto taken = [] {
        const std::lock_guard lock(Coop::flag_board_mutex);
        // The exchange empties the queue, so each check sees what the latest application added and
        // nothing from an earlier one.
        return std::exchange(Coop::flags_to_set, {});
    };
    const std::vector<std::pair<s32, bool>> once{{4000, true}, {4001, false}};
    Coop::ApplyFlagEntries(twice, 1000);
    EXPECT_EQ(taken(), once);
    // 10999 is 9999 ms after the first application, so the entries are still held back. At 11000
    // the full 10000 ms have passed. The refused attempt in between did not restart the wait.
    Coop::ApplyFlagEntries(twice, 10999);
    EXPECT_TRUE(taken().empty());
    Coop::ApplyFlagEntries(twice, 11000);
    EXPECT_EQ(taken(), once);
}

TEST_F(WorldLogLink, AFlagWaitsAsOneEntryWithItsLatestValueAtItsLatestPlace) {
    Coop::ApplyFlagEntries(std::vector<WorldLogEntry>{{1, 1, 0, WorldLogKind::FlagOn, 4000, 0},
                                                      {2, 1, 0, WorldLogKind::FlagOn, 4001, 0},
                                                      {3, 1, 0, WorldLogKind::FlagOff, 4000, 0}},
                           1000);
    // Setting 4000 on and then 4001 on queues both. The later off removes the waiting 4000 and
    // adds it at the end, so the writes follow the order of the latest changes. The ten-second
    // limit does not hold it back, because the value differs.
    EXPECT_EQ(FlagsToSet(), (std::vector<std::pair<s32, bool>>{{4001, true}, {4000, false}}));
}

TEST_F(WorldLogLink, NineKillsLogTheFirstEight) {
    std::vector<WorldLogEntry> kills;
    for (u32 i = 0; i < 9; ++i) {
        // Handles run from 0x100 to 0x108, one more than the text lists. The ninth, kills[8], may
        // show up only in the total.
        kills.push_back({i + 1, 1, kMap, WorldLogKind::Kill, 0x100 + i, 0});
    }
    kills.push_back({10, 1, kMap, WorldLogKind::Shown, 5, 1});
    const auto text = Coop::LoggedEntries(kills);
    ASSERT_TRUE(text.has_value());
    // A position of 0 means that the text begins with the first kill. The later checks find the
    // eighth and miss the ninth.
    EXPECT_EQ(text->find(Core::Quillmoor::FormatWorldLogEntry(kills[0])), 0u);
    EXPECT_NE(text->find(Core::Quillmoor::FormatWorldLogEntry(kills[7])), std::string::npos);
    EXPECT_EQ(text->find(Core::Quillmoor::FormatWorldLogEntry(kills[8])), std::string::npos);
    EXPECT_NE(text->find(", ... (9 in all) (1 shown changes)"), std::string::npos) << *text;

    // No entries give no text at all, which differs from an empty string. Showing and hiding
    // entries are counted together and never listed.
    EXPECT_FALSE(Coop::LoggedEntries({}).has_value());
    const std::vector<WorldLogEntry> shown_only = {{1, 1, kMap, WorldLogKind::Unshown, 5, 0}};
    EXPECT_EQ(Coop::LoggedEntries(shown_only), " (1 shown changes)");
}

/// A visit in which this member killed the handles.
Core::Quillmoor::VisitKills KilledInAVisit(std::vector<u32> handles, u32 map = kMap) {
    Core::Quillmoor::VisitKills visit;
    std::vector<Core::Quillmoor::SeenCharacter> seen;
    for (const u32 handle : handles) {
        seen.push_back({handle, 100, 0x1000 + handle});
    }
    // The key holds the map in its upper half and a 1 in its lower half. Both observations use the
    // same key, so the second continues the visit instead of starting a new one.
    const u64 key = u64{map} << 32 | 1;
    // A kill is recognised as a change: the characters are first seen with 100 HP and then with 0.
    // A single observation with 0 HP would not show that they died during this visit.
    visit.Observe(key, seen, {}, map);
    for (auto& c : seen) {
        c.hp = 0;
    }
    visit.Observe(key, seen, {}, map);
    return visit;
}

TEST_F(WorldLogLink, ExcludedHandlesAreNeverProposed) {
    InSession(true);
    const auto visit = KilledInAVisit({0x10, 0x11});
    // The last argument lists handles that must not be proposed. Both enemies died in the visit,
    // but 0x11 is kept out of the proposal and so out of the logged kills.
    const auto party = Coop::GatherPartyKills(visit, kMap, {}, false, {0x11});
    ASSERT_EQ(server.ticks.size(), 1u);
    EXPECT_TRUE(server.ticks[0].propose);
    EXPECT_EQ(server.ticks[0].standing, (std::map<u32, std::set<u32>>{{kMap, {0x10}}}));
    EXPECT_EQ(party.logged_kills, (std::unordered_set<u32>{0x10}));

    // A map whose every handle is excluded leaves the proposal.
    Coop::GatherPartyKills(visit, kMap, {}, false, {0x10, 0x11});
    // The map's key disappears along with its last handle; a map with an empty set is not sent.
    EXPECT_TRUE(server.ticks[1].standing.empty());
}

TEST_F(WorldLogLink, KillsHoldTheLoggedKillsAndThisVisitsOwn) {
    InSession(true);
    server.log.Start(QuillmoorCoop::WorldLogEpoch(7, 1), false);
    // Carol's kill is already on the log before this member's call. The result then joins 0x30
    // from the log with 0x10 from the visit.
    QuillmoorCoop::WorldLogProposal other{"carol", server.log.epoch, 7, 1, {{kMap, {0x30}}}};
    server.log.Propose(other, "carol");
    const auto visit = KilledInAVisit({0x10});
    const auto party = Coop::GatherPartyKills(visit, kMap, {}, false, {});
    EXPECT_EQ(party.logged_kills, (std::unordered_set<u32>{0x10, 0x30}));
    // Whatever the log holds must also be among the party's kills, which is the set that takes in
    // this visit's own.
    for (const u32 handle : party.logged_kills) {
        EXPECT_TRUE(party.kills.contains(handle));
    }

    // Outside a session nothing is proposed and the log's kills are not used.
    OutOfSession();
    // The server's log still holds 0x30, but without a session it is not consulted, so 0x10 from
    // the visit is all that remains.
    const auto alone = Coop::GatherPartyKills(visit, kMap, {}, false, {});
    EXPECT_FALSE(server.ticks.back().propose);
    EXPECT_TRUE(alone.logged_kills.empty());
    EXPECT_EQ(alone.kills, (std::unordered_set<u32>{0x10}));
}

TEST_F(WorldLogLink, TheHostSendsItsReturnPoint) {
    InSession(false);
    const Core::Quillmoor::VisitKills visit;
    // This field of the global state is where the host's return point is read from. A readable 0
    // is still a value to send.
    world->Put<s32>(world->global() + 0x1528, 0);
    Coop::GatherPartyKills(visit, kMap, {}, false, {});
    ASSERT_EQ(server.return_points.size(), 1u);
    EXPECT_EQ(server.return_points[0], (std::pair<s32, u32>{0, 0}));

    CoopGame::GuestPage page;
    // The global state's address is set but cannot be read. The host then sends zeros, unlike the
    // last case, where the address itself is 0 and no return point is sent.
    CoopGame::SetGlobal(*game, Coop::kGlobalStatePlace, CoopGame::GuestPage::Unmapped());
    Coop::GatherPartyKills(visit, kMap, {}, false, {});
    ASSERT_EQ(server.return_points.size(), 2u);
    EXPECT_EQ(server.return_points[1], (std::pair<s32, u32>{0, 0})) << "an unreadable lamp";

    CoopGame::SetGlobal(*game, Coop::kGlobalStatePlace, 0);
    Coop::GatherPartyKills(visit, kMap, {}, false, {});
    EXPECT_EQ(server.return_points.size(), 2u) << "no global state, nothing sent";
}

TEST_F(WorldLogLink, AGuestKeepsTheHostsReturnPoint) {
    InSession(true);
    server.return_point = {21, 0x0A0B0000};
    ::testing::internal::CaptureStderr();
    // The second call brings the same return point, so it is kept without another log line.
    Coop::GatherPartyKills({}, kMap, {}, false, {});
    Coop::GatherPartyKills({}, kMap, {}, false, {});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Coop::host_return_point.load(), 21);
    EXPECT_EQ(CountOf(log, "Co-op server world: the host's return point is 21 (map 0xa0b0000)"), 1) << log;
    // The guest has only taken the host's value; it has not sent one of its own.
    EXPECT_TRUE(server.return_points.empty());

    // A member reset forgets it, and the member log with it.
    Coop::member_reset = true;
    // The server's value is emptied as well, or the call after the reset would fill in 21 again
    // and hide the forgetting.
    server.return_point = {};
    Coop::GatherPartyKills({}, kMap, {}, false, {});
    EXPECT_EQ(Coop::host_return_point.load(), 0);
}

TEST_F(WorldLogLink, AMapResetOfThisMapStartsTheWipeHold) {
    InSession(true);
    // Map 0 on a start entry stands for the whole log, and the second entry names another map.
    // Neither starts a hold here, and of the two only the named map is passed on as a map reset.
    server.extra_entries = {{1, 1, 0, WorldLogKind::Start, 0, 0}, {2, 1, kOtherMap, WorldLogKind::Start, 0, 0}};
    Coop::GatherPartyKills({}, kMap, {}, false, {});
    EXPECT_FALSE(Coop::wipe_hold.wipe.has_value()) << "another map, or the whole log";
    EXPECT_EQ(Coop::TakeLogMapResets(), std::vector<u32>{kOtherMap});
    // Taking the resets empties the list, so a second call finds nothing.
    EXPECT_TRUE(Coop::TakeLogMapResets().empty());

    server.extra_entries = {{3, 1, kMap, WorldLogKind::Start, 0, 0}};
    Coop::GatherPartyKills({}, kMap, {}, false, {});
    // The hold is stamped with the present time, and the next call, made at the same moment, falls
    // inside it.
    EXPECT_EQ(Coop::wipe_hold.wipe, Coop::SteadyMilliseconds());
    EXPECT_EQ(Coop::TakeLogMapResets(), std::vector<u32>{kMap});

    // While the hold lasts nothing is proposed.
    Coop::GatherPartyKills({}, kMap, {}, false, {});
    EXPECT_FALSE(server.ticks.back().propose);
}


// ---- The host's own log ----------------------------------------------------------

/// What the co-op layer sent on the co-op channel: (peer, type, payload).
struct SentFrame {
    Coop::PeerAddress to;
    u8 type = 0;
    std::vector<u8> payload;
};
std::vector<SentFrame> sent_frames;

// Reports that nothing has arrived. Incoming frames are handed over through Take instead, so each
// test decides exactly what is received and when.
s32 NoFrame(void*, u32, u32*, u16*) {
    return -1;
}
// Opens the outer frame and keeps its type and payload with the address it was meant for. It
// returns the full size, so the sender sees a complete send.
s32 SendFrame(const void* data, u32 size, u32 address, u16 port) {
    const u8* bytes = static_cast<const u8*>(data);
    if (const auto frame = Core::Quillmoor::DecodeCoopFrame(std::span<const u8>(bytes, size))) {
        sent_frames.push_back({{address, port}, frame->type, frame->payload});
    }
    return static_cast<s32>(size);
}

constexpr NpTest::RoomPeerAddress kAmy{0x0200007F, 0x1111};
constexpr NpTest::RoomPeerAddress kBen{0x0300007F, 0x2222};
constexpr Coop::PeerAddress kAmyAt{kAmy.address, kAmy.port};
constexpr Coop::PeerAddress kBenAt{kBen.address, kBen.port};
constexpr Coop::PeerAddress kCarlAt{0x0400007F, 0x3333};

/// This game hosts a party session whose room lists Amy and Ben, each bound
/// to its name by its hello; the co-op channel's sends are kept.
class HostsLog : public WorldLogLink {
protected:
    void SetUp() override {
        WorldLogLink::SetUp();
        // No host-log schedule or state of an earlier case.
        Coop::ResetHostLogForTest();
        // The room's peers and the send function must be in place before the first step below,
        // which already sends the log's start.
        room = std::make_unique<NpTest::RoomRig>("host-log-rules");
        ASSERT_TRUE(room->SetRoomPeers({kAmy, kBen}));
        Coop::SetPeerLink({&NoFrame, &SendFrame});
        sent_frames.clear();
        InSession(false);
        {
            // The name is the one this game signs its frames with. The inner block releases the
            // mutex before the calls that follow.
            const std::lock_guard lock(Coop::vitals_mutex);
            Coop::vitals_member = "host";
        }
        // A proposal counts only under the name bound to the peer that sent it. Amy and Ben are
        // bound here and Carl on purpose is not.
        ASSERT_TRUE(Coop::BindPeerName(Coop::PeerKey(kAmyAt.address, kAmyAt.port), "amy"));
        ASSERT_TRUE(Coop::BindPeerName(Coop::PeerKey(kBenAt.address, kBenAt.port), "ben"));
        // The first step starts the log. Its frames stay in sent_frames after SetUp, and tests
        // that feed a member's copy rely on that to begin at the log's start; others clear the
        // list first.
        Step();
        ASSERT_TRUE(Coop::HostLogRouted());
        ASSERT_NE(Coop::world_log_host.epoch, 0u) << "the first routed step starts the log";
    }
    void TearDown() override {
        // The link goes before the room and the base fixture, so nothing is sent through it while
        // they are taken down.
        Coop::SetPeerLink({});
        room.reset();
        WorldLogLink::TearDown();
    }
    /// One enemy step's log part, 100 ms later.
    void Step(const Core::Quillmoor::VisitKills& visit = {}) {
        // The clock moves first, so repeats that are due after 100 ms are sent by this very step.
        clock->Advance(100);
        Coop::GatherPartyKills(visit, kMap, {}, false, {});
    }
    static std::vector<u8> Proposal(const std::string& member, u32 number, std::set<u32> handles) {
        // A proposal carries a number that must grow for each member, and the member's whole set
        // of handles, not the newest ones alone.
        return QuillmoorCoop::EncodeWorldLogProposal({member, 0, 9, number, {{kMap, std::move(handles)}}});
    }
    /// The entries of the batches sent to the peer since the last call.
    static std::vector<WorldLogEntry> BatchedTo(Coop::PeerAddress peer) {
        // Walks through all of sent_frames and does not empty it, so the caller sets the span by
        // clearing the list beforehand. The entries are joined in the order of sending, repeats
        // included.
        std::vector<WorldLogEntry> entries;
        for (const SentFrame& frame : sent_frames) {
            if (frame.to == peer && frame.type == 53) {
                const auto batch = QuillmoorCoop::DecodeWorldLogBatch(frame.payload);
                EXPECT_TRUE(batch.has_value());
                if (batch) {
                    entries.insert(entries.end(), batch->entries.begin(), batch->entries.end());
                }
            }
        }
        return entries;
    }
    static std::vector<u8> TypesTo(Coop::PeerAddress peer) {
        std::vector<u8> types;
        for (const SentFrame& frame : sent_frames) {
            // Batches, hellos and direct kills go out on their own schedule, so they are left out;
            // what remains are the answers a test asked for.
            if (frame.to == peer && frame.type != 53 && frame.type != Core::Quillmoor::kCoopFrameHello &&
                frame.type != Core::Quillmoor::kCoopFrameDirectKills) {
                types.push_back(frame.type);
            }
        }
        return types;
    }

    std::unique_ptr<NpTest::RoomRig> room;
};

TEST_F(HostsLog, ProposalsAreTakenOnlyInTheNameTheSendersHelloBound) {
    sent_frames.clear();
    Take(Proposal("amy", 1, {0x40}), kAmyAt, 52);
    Take(Proposal("amy", 2, {0x41}), kBenAt, 52);  // Ben speaking for Amy
    Take(Proposal("carl", 1, {0x42}), kCarlAt, 52); // no hello bound this peer
    Take(Proposal("amy", 1, {0x43}), kAmyAt, 52);   // not newer than Amy's last
    // The four proposals differ in their handle, so the log's kills tell which was accepted: 0x40
    // and none of 0x41, 0x42 and 0x43.
    EXPECT_EQ(Coop::world_log_host.Kills(), (QuillmoorCoop::WorldLogKills{{kMap, {0x40}}}));
    // The next step sends the kill to every room peer (after the log's start
    // repeated), and the host counts it as the party's.
    Step();
    // The first batch repeats the log's start, so the entries are filtered by kind before they are
    // counted. One kill must be left for each peer, at the log's newest sequence.
    for (const Coop::PeerAddress peer : {kAmyAt, kBenAt}) {
        std::vector<WorldLogEntry> kills;
        for (const WorldLogEntry& entry : BatchedTo(peer)) {
            if (entry.kind == WorldLogKind::Kill) {
                kills.push_back(entry);
            }
        }
        ASSERT_EQ(kills.size(), 1u);
        EXPECT_EQ(kills[0].a, 0x40u);
        EXPECT_EQ(kills[0].sequence, Coop::world_log_host.sequence);
    }
    const Core::Quillmoor::VisitKills none;
    // The visit passed in has no kills of its own, so 0x40 can come only from Amy's accepted
    // proposal.
    EXPECT_TRUE(Coop::GatherPartyKills(none, kMap, {}, false, {}).logged_kills.contains(0x40));
    // A flag change Amy proposes is set in this game too.
    const QuillmoorCoop::WorldLogFlagProposal flags{"amy", 0, 9, {{1, 4003, true}}};
    Take(QuillmoorCoop::EncodeWorldLogFlagProposal(flags), kAmyAt, 57);
    EXPECT_EQ(FlagsToSet(), (std::vector<std::pair<s32, bool>>{{4003, true}}));
    // And the guests' own frames of a host's log are no host's to take.
    const u64 sequence = Coop::world_log_host.sequence;
    Take(Batch(QuillmoorCoop::WorldLogEpoch(1, 1), 1, FlagOn(4004)), kAmyAt, 53);
    // If the batch had been taken, the log would have grown or this game would have begun to
    // follow Amy's epoch. Neither happened.
    EXPECT_EQ(Coop::world_log_host.sequence, sequence);
    EXPECT_EQ(Coop::world_log_member.epoch, 0u);
}

TEST_F(HostsLog, ASnapshotGoesOnlyToThePeerThatAskedInItsOwnName) {
    Take(Proposal("amy", 1, {0x40, 0x41}), kAmyAt, 52);
    Step();
    sent_frames.clear();
    const u64 epoch = Coop::world_log_host.epoch;
    // The request names Amy but comes from Ben's peer, so it gets no answer, and neither does Amy,
    // who did not ask.
    Take(QuillmoorCoop::EncodeWorldLogSnapshotRequest({"amy", epoch, 0}), kBenAt, 54);
    EXPECT_TRUE(sent_frames.empty()) << "Ben asked in Amy's name";
    Take(QuillmoorCoop::EncodeWorldLogSnapshotRequest({"ben", epoch, 0}), kBenAt, 54);
    // One request is answered with five parts in this order: kills, shown, map states, HP, flags.
    // The packed snapshot checked below also holds five.
    EXPECT_EQ(TypesTo(kBenAt), (std::vector<u8>{55, 56, 58, 60, 61}));
    EXPECT_TRUE(TypesTo(kAmyAt).empty());
    // The kills part holds the log's kills; the answer is the packed snapshot's.
    const auto kills = QuillmoorCoop::DecodeWorldLogSnapshot(sent_frames[0].payload);
    ASSERT_TRUE(kills.has_value());
    EXPECT_EQ(kills->kills, (QuillmoorCoop::WorldLogKills{{kMap, {0x40, 0x41}}}));
    // The snapshot carries the sequence it was taken at, which tells the member where later
    // batches go on.
    EXPECT_EQ(kills->sequence, Coop::world_log_host.sequence);
    const std::optional<Coop::PackedHostSnapshot> packed = Coop::HostLogPackedSnapshot();
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(Core::Quillmoor::DecodeWorldSnapshot(packed->bytes)->size(), 5u);
    // Asked again at once: one answer per peer in 500 ms.
    sent_frames.clear();
    Take(QuillmoorCoop::EncodeWorldLogSnapshotRequest({"ben", epoch, 0}), kBenAt, 54);
    // No time has passed since the first answer, so the request is dropped. It is not kept for
    // later: after the gap Ben has to ask again.
    EXPECT_TRUE(sent_frames.empty());
    clock->Advance(Coop::kHostLogAnswerGapMs);
    Take(QuillmoorCoop::EncodeWorldLogSnapshotRequest({"ben", epoch, 0}), kBenAt, 54);
    EXPECT_EQ(TypesTo(kBenAt).size(), 5u);
}

TEST_F(HostsLog, APartyWipeStartsTheLogOverAndTheHostsOwnKillsAreProposedAgain) {
    const u64 first = Coop::world_log_host.epoch;
    // The same visit is passed before and after the wipe, so the host still stands behind its kill
    // when the new log begins.
    const auto visit = KilledInAVisit({0x10});
    Step(visit);
    EXPECT_EQ(Coop::world_log_host.Kills(), (QuillmoorCoop::WorldLogKills{{kMap, {0x10}}})) << "the host's own kill";
    Coop::OnLifecycle(Core::Quillmoor::Lifecycle::Wipe);
    sent_frames.clear();
    Step(visit);
    // The lower half of the epoch goes up by one, for example from 1 to 2, and the new epoch ranks
    // above the old one for members that compare them.
    EXPECT_EQ(Coop::world_log_host.epoch & 0xFFFFFFFF, (first & 0xFFFFFFFF) + 1) << "the next epoch of the run";
    const std::vector<WorldLogEntry> entries = BatchedTo(kAmyAt);
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(QuillmoorCoop::StartsAfterAWipe(entries)) << "the start after a wipe";
    // The new log starts empty, and the kill is back after a single step because the host proposes
    // it again in that step.
    EXPECT_EQ(Coop::world_log_host.Kills(), (QuillmoorCoop::WorldLogKills{{kMap, {0x10}}}));
}

TEST_F(HostsLog, ThisMembersKillsGoStraightToTheRoomsPeersToo) {
    sent_frames.clear();
    Step(KilledInAVisit({0x10, 0x11}));
    for (const Coop::PeerAddress peer : {kAmyAt, kBenAt}) {
        std::vector<Core::Quillmoor::DirectKills> kills;
        for (const SentFrame& frame : sent_frames) {
            if (frame.to == peer && frame.type == Core::Quillmoor::kCoopFrameDirectKills) {
                kills.push_back(*Core::Quillmoor::DecodeDirectKills(frame.payload));
            }
        }
        // Two kills in one step go out as one frame per peer, under this game's board name, beside
        // the batches of the log.
        ASSERT_EQ(kills.size(), 1u);
        EXPECT_EQ(kills[0].sender, "host");
        EXPECT_EQ(kills[0].handles, (std::vector<u32>{0x10, 0x11}));
    }
}

TEST_F(HostsLog, AQuietLogSendsItsNewestEntriesAgainSoonThenEverySecond) {
    Take(Proposal("amy", 1, {0x40}), kAmyAt, 52);
    Step();
    const u64 sequence = Coop::world_log_host.sequence;
    sent_frames.clear();
    // The steps (100 ms each) after the change at which a batch went to Amy.
    std::vector<int> steps;
    std::vector<QuillmoorCoop::WorldLogBatch> batches;
    // 45 steps of 100 ms cover 4.5 seconds, long enough for the gap to grow to its limit and then
    // repeat three times.
    for (int step = 1; step <= 45; ++step) {
        Step();
        for (const SentFrame& frame : sent_frames) {
            if (frame.to == kAmyAt && frame.type == 53) {
                const auto batch = QuillmoorCoop::DecodeWorldLogBatch(frame.payload);
                ASSERT_TRUE(batch.has_value());
                batches.push_back(*batch);
                steps.push_back(step);
            }
        }
        sent_frames.clear();
    }
    // The gaps between these steps are 2, 4, 8, 10, 10 and 10, so 200, 400 and 800 ms and then
    // 1000 ms, where doubling would have given 1600.
    EXPECT_EQ(steps, (std::vector<int>{1, 3, 7, 15, 25, 35, 45}))
        << "100 ms after the change, the gap doubling to a second";
    for (const QuillmoorCoop::WorldLogBatch& batch : batches) {
        EXPECT_EQ(batch.host, "host");
        EXPECT_EQ(batch.epoch, Coop::world_log_host.epoch);
        EXPECT_EQ(batch.last, sequence) << "it tells the members where the log stands";
        ASSERT_FALSE(batch.entries.empty()) << "and repeats its newest entries, for a member that lost a batch";
        EXPECT_EQ(batch.entries.back().sequence, sequence);
        EXPECT_EQ(batch.entries.back().kind, WorldLogKind::Kill);
    }
    // A member that lost every batch so far takes the log from a repeat.
    InSession(true);
    server.host_peer = kAmyAt;
    Take(QuillmoorCoop::EncodeWorldLogBatch(batches.back()), kAmyAt, 53);
    // The log is short enough for the repeat to reach back to its first entry, so this member
    // needs no snapshot to have everything.
    EXPECT_EQ(Coop::world_log_member.applied, sequence) << "based from sequence 1";
    EXPECT_EQ(Coop::world_log_member.kills, (QuillmoorCoop::WorldLogKills{{kMap, {0x40}}}));
}

TEST_F(HostsLog, AMemberThatLostTheBatchesOfAChangeHasItFromTheNextStepQuietOrBusy) {
    // Amy's copy of the log, fed the batches that reach her.
    QuillmoorCoop::WorldLogMember amy;
    const auto reach = [&](bool lost) {
        for (const SentFrame& frame : sent_frames) {
            // Lost batches are skipped but still cleared, so they cannot reach Amy's copy in a
            // later call.
            if (!lost && frame.to == kAmyAt && frame.type == 53) {
                const auto batch = QuillmoorCoop::DecodeWorldLogBatch(frame.payload);
                ASSERT_TRUE(batch.has_value());
                amy.Take(*batch, Coop::SteadyMilliseconds());
            }
        }
        sent_frames.clear();
    };
    reach(false);
    ASSERT_EQ(amy.applied, Coop::world_log_host.sequence) << "the log's start";
    // Quiet: one change, its batches lost.
    Take(Proposal("amy", 1, {0x40}), kAmyAt, 52);
    Step();
    reach(true);
    // Nothing changed in this step. What reaches Amy is the first repeat, 100 ms after the change
    // whose batches she lost.
    Step();
    reach(false);
    EXPECT_EQ(amy.applied, Coop::world_log_host.sequence);
    EXPECT_EQ(amy.kills, (QuillmoorCoop::WorldLogKills{{kMap, {0x40}}}));
    // Busy: a change every step (the repeat is not put off by the next
    // change), the batches of every other step lost.
    std::set<u32> handles{0x40};
    for (u32 step = 1; step <= 12; ++step) {
        handles.insert(0x40 + step);
        // The first proposal had number 1, so these go on from 2. Each carries all the handles so
        // far, the new one included.
        Take(Proposal("amy", 1 + step, handles), kAmyAt, 52);
        Step();
        // Step 1 adds 0x41 and is lost; step 2 adds 0x42 and arrives. Amy is up to date after step
        // 2 only if its batches also repeat the entry from step 1.
        const bool lost = step % 2 == 1;
        reach(lost);
        if (!lost) {
            EXPECT_EQ(amy.applied, Coop::world_log_host.sequence) << "step " << step;
            // An entry that arrives before the ones preceding it would wait here. An empty list
            // shows that there was no gap to wait for.
            EXPECT_TRUE(amy.pending.empty()) << "step " << step;
        }
    }
    EXPECT_EQ(amy.kills, (QuillmoorCoop::WorldLogKills{{kMap, handles}}));
}

TEST_F(HostsLog, AMembersChangedKillsGoAgainSoonThenEverySecond) {
    // This game a member of Amy's party.
    InSession(true);
    server.host_peer = kAmyAt;
    Step();
    // The step has sent whatever the change of role brought about. Clearing it keeps those frames
    // out of the counts below.
    sent_frames.clear();
    // Returns the step, counted from 0, and the proposed handles of each kill proposal sent to
    // Amy. A proposal without this map counts as an empty set, not as a missing frame.
    const auto proposals = [&](const Core::Quillmoor::VisitKills& visit, int count) {
        std::vector<std::pair<int, std::set<u32>>> out;
        for (int step = 0; step < count; ++step) {
            Step(visit);
            for (const SentFrame& frame : sent_frames) {
                if (frame.to == kAmyAt && frame.type == 52) {
                    const auto proposal = QuillmoorCoop::DecodeWorldLogProposal(frame.payload);
                    EXPECT_TRUE(proposal.has_value());
                    if (proposal) {
                        out.emplace_back(step, proposal->kills.contains(kMap) ? proposal->kills.at(kMap)
                                                                              : std::set<u32>{});
                    }
                }
            }
            sent_frames.clear();
        }
        return out;
    };
    using Sent = std::vector<std::pair<int, std::set<u32>>>;
    const std::set<u32> one{0x10};
    // Gaps of 1, 2, 4, 8, 10 and 10 steps follow the first send. The run covers steps 0 to 35, so
    // its last send falls on its last step.
    EXPECT_EQ(proposals(KilledInAVisit({0x10}), 36),
              (Sent{{0, one}, {1, one}, {3, one}, {7, one}, {15, one}, {25, one}, {35, one}}))
        << "at once, 100 ms later, the gap doubling to a second";
    const std::set<u32> two{0x10, 0x11};
    // The added handle 0x11 makes the set differ from the last one sent, so it goes out at once
    // and the short gaps begin again.
    EXPECT_EQ(proposals(KilledInAVisit({0x10, 0x11}), 4), (Sent{{0, two}, {1, two}, {3, two}}))
        << "a change starts over";
}


TEST_F(HostsLog, EveryFrameAMemberSendsToTheHostsLogGoesBehindItsHello) {
    // The host takes a member's frames only in the name its hello bound, and
    // the room's hellos back off to one in 10 s: each of a member's frames to
    // the host's log brings the name itself, the hello just before it.
    struct Case {
        const char* name;
        u8 type;
        /// Makes the member send frames of the type (from the first step on).
        std::function<void()> start;
        /// Steps of 100 ms; the frames expected among them.
        int steps;
        std::size_t frames;
    };
    const auto behind = [&] {
        // The batch says that the log stands at 150 but brings no entries. The member then knows
        // it is behind, which is what makes it ask for a snapshot.
        Take(QuillmoorCoop::EncodeWorldLogBatch({"amy", QuillmoorCoop::WorldLogEpoch(11, 1), 150, {}}), kAmyAt, 53);
        ASSERT_TRUE(Coop::world_log_member.Behind());
    };
    // The kill case follows the schedule of the test above: in steps 0 to 11 the sends fall on 0,
    // 1, 3 and 7, which makes 4.
    const std::vector<Case> cases{
        {"a kill proposal", 52, [] {}, 12, 4},
        {"a flag proposal", 57,
         [] {
             const std::vector<std::pair<s32, bool>> flags{{4000, true}};
             Coop::FlagsForHostLog(flags, Coop::SteadyMilliseconds());
         },
         12, 3},
        {"an HP proposal", 59, [] {}, 2, 2},
        {"a snapshot request while behind", 54, behind, 12, 2},
    };
    Core::Quillmoor::PeerHello hello;
    hello.protocol = 9;
    hello.build = "world-log-test";
    hello.world_log = true;
    Coop::SetOwnHello(hello);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This game a member of Amy's party.
        Coop::ResetHostLogForTest();
        // Both the sending schedules and the followed log are dropped between cases, or the gaps
        // and the epoch of one case would shape the counts of the next.
        Coop::world_log_member.Reset();
        InSession(true);
        server.host_peer = kAmyAt;
        sent_frames.clear();
        c.start();
        // The frames to Amy in order, the hellos among them checked.
        std::vector<u8> types;
        for (int step = 0; step < c.steps; ++step) {
            // The kill case alone has a visit with a kill; the other cases pass an empty visit.
            Step(c.type == 52 ? KilledInAVisit({0x10}) : Core::Quillmoor::VisitKills{});
            if (c.type == 59) {
                // The HP report goes as it is made, not by the step.
                Coop::HpForHostLog(kMap, {0x77, {{0x20, 300, 1000}}}, true, Coop::SteadyMilliseconds());
            }
            for (const SentFrame& frame : sent_frames) {
                // Amy is the host here, so frames to Ben are passed over and cannot come between a
                // hello and the frame it belongs to.
                if (frame.to != kAmyAt) {
                    continue;
                }
                if (frame.type == Core::Quillmoor::kCoopFrameHello) {
                    const auto said = Core::Quillmoor::DecodePeerHello(frame.payload);
                    ASSERT_TRUE(said.has_value());
                    EXPECT_EQ(said->name, "host") << "this game's board name, which Amy binds to its peer";
                }
                // The hellos and the case's type are kept and other types dropped, so "just
                // before" is judged among these two kinds.
                if (frame.type == Core::Quillmoor::kCoopFrameHello || frame.type == c.type) {
                    types.push_back(frame.type);
                }
            }
            sent_frames.clear();
        }
        std::size_t frames = 0;
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (types[i] == c.type) {
                ++frames;
                // The first kept frame has nothing ahead of it, so the index is checked before
                // looking back. Two frames in a row behind a single hello would fail at the
                // second.
                EXPECT_TRUE(i > 0 && types[i - 1] == Core::Quillmoor::kCoopFrameHello)
                    << "frame " << frames << " without the hello just before it";
            }
        }
        EXPECT_EQ(frames, c.frames);
    }
}

/// A member's copy of the host's log that takes the batches the host sent its peer.
class CopyOfTheLog {
public:
    explicit CopyOfTheLog(Coop::PeerAddress peer) : peer_(peer) {}
    /// Takes the batches sent to the peer since the last call.
    void Reach() {
        for (const SentFrame& frame : sent_frames) {
            if (frame.to == peer_ && frame.type == 53) {
                const auto batch = QuillmoorCoop::DecodeWorldLogBatch(frame.payload);
                ASSERT_TRUE(batch.has_value());
                log.Take(*batch, Coop::SteadyMilliseconds());
            }
        }
        // The list is emptied for all peers, not just this one, so a second copy read after this
        // call would find nothing.
        sent_frames.clear();
    }
    std::set<u32> Kills() const {
        // A map without kills may have no entry at all, and that case gives an empty set.
        const auto kills = log.kills.find(kMap);
        return kills == log.kills.end() ? std::set<u32>{} : std::set<u32>(kills->second.begin(), kills->second.end());
    }

    QuillmoorCoop::WorldLogMember log;

private:
    Coop::PeerAddress peer_;
};

// HP reports are stored under their source and not under the member's name, so the tests look for
// Amy's report with this key.
constexpr u64 kAmysSource = 0xA0;

std::vector<u8> AmysHp(u32 number, u32 handle) {
    // Reports one enemy at 300 of 1000 HP under Amy's source. The number must grow from report to
    // report, as with kill proposals.
    return QuillmoorCoop::EncodeWorldLogHpProposal({"amy", 0, 9, number, kMap, kAmysSource, {{handle, 300, 1000}}});
}

TEST_F(HostsLog, AMemberWhoLeftHasItsKillsAndHpLetGoInTheOthersCopies) {
    CopyOfTheLog ben(kBenAt);
    // The host stands behind 0x41 as well; Amy claims 0x40 and 0x41, reports
    // her HP of 0x42 and sets a flag; Ben claims 0x43.
    const auto hosts = KilledInAVisit({0x41});
    // The host's visit is passed to each step of this test, so that the host goes on standing
    // behind 0x41 while Amy's claims come and go.
    Step(hosts);
    Take(Proposal("amy", 1, {0x40, 0x41}), kAmyAt, 52);
    Take(AmysHp(1, 0x42), kAmyAt, 59);
    Take(QuillmoorCoop::EncodeWorldLogFlagProposal({"amy", 0, 9, {{1, 4005, true}}}), kAmyAt, 57);
    Take(Proposal("ben", 1, {0x43}), kBenAt, 52);
    Step(hosts);
    ben.Reach();
    // 0x40 has Amy behind it, 0x41 both Amy and the host, and 0x43 Ben. These three kinds of claim
    // decide what stays after she leaves.
    ASSERT_EQ(ben.Kills(), (std::set<u32>{0x40, 0x41, 0x43}));
    ASSERT_TRUE(ben.log.hp_reports.contains(kAmysSource));

    // A member left the game's session while Amy is still in the room: she stays.
    Coop::OnLifecycle(Core::Quillmoor::Lifecycle::MemberLeft);
    Step(hosts);
    ben.Reach();
    // The event does not say who left; the room's list decides. Amy is still on it, so nothing of
    // hers is let go.
    EXPECT_EQ(ben.Kills(), (std::set<u32>{0x40, 0x41, 0x43}));
    EXPECT_TRUE(Coop::world_log_host.members.contains("amy"));

    // Amy leaves the room, and the game says a member left.
    ASSERT_TRUE(room->SetRoomPeers({kBen}));
    ::testing::internal::CaptureStderr();
    // The room's list no longer has Amy when this event is raised, and the next step finds by it
    // which member to drop.
    Coop::OnLifecycle(Core::Quillmoor::Lifecycle::MemberLeft);
    Step(hosts);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ben.Reach();
    EXPECT_EQ(ben.Kills(), (std::set<u32>{0x41, 0x43})) << "her kill alone is let go, the host's and Ben's stand";
    EXPECT_FALSE(ben.log.hp_reports.contains(kAmysSource)) << "her last HP report is gone from Ben's copy";
    // The release is itself a pair of entries on the log, so Ben's copy gets it through batches
    // and stays level with the host, with no need for a snapshot.
    EXPECT_EQ(ben.log.applied, Coop::world_log_host.sequence);
    EXPECT_FALSE(ben.log.Behind());
    EXPECT_FALSE(Coop::world_log_host.members.contains("amy"));
    EXPECT_FALSE(Coop::world_log_host.hp_senders.contains("amy"));
    EXPECT_FALSE(Coop::world_log_host.flag_senders.contains("amy"));
    EXPECT_TRUE(Coop::world_log_host.members.contains("ben"));
    EXPECT_TRUE(Coop::world_log_host.members.contains("host")) << "this game's own claims stay";
    // The two entries are the release of 0x40 and that of her HP report. 0x41 needs none, as the
    // host still claims it.
    EXPECT_NE(said.find("Co-op world log: amy left the party: the host's log lets its kills and HP go (2 entries)"),
              std::string::npos)
        << said;
    // The host's own table of the others' HP no longer holds hers either.
    EXPECT_FALSE(Coop::HostLogHpReports().contains(kAmysSource));
}

TEST_F(HostsLog, ARespawnThatResetsTheHostsMapResetsItOnTheLogForEveryMember) {
    CopyOfTheLog ben(kBenAt);
    const auto hosts = KilledInAVisit({0x41});
    Step(hosts);
    Take(Proposal("amy", 1, {0x40}), kAmyAt, 52);
    Take(AmysHp(1, 0x42), kAmyAt, 59);
    Step(hosts);
    ben.Reach();
    // Both kills and Amy's HP report must be in Ben's copy first, or their absence after the reset
    // would prove nothing.
    ASSERT_EQ(ben.Kills(), (std::set<u32>{0x40, 0x41}));
    ASSERT_TRUE(ben.log.hp_reports.contains(kAmysSource));
    (void)Coop::TakeLogMapResets();

    // The host died while Amy stood elsewhere: its respawn resets its map.
    Coop::party_death_reset.Store(0x81);
    ::testing::internal::CaptureStderr();
    Coop::MoveToRespawnPoint(false);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Co-op world log: the host's log resets map 0xa0b0000"), std::string::npos) << said;
    // The host learns of its own reset by the same list that a guest fills from start entries, and
    // here it names this one map.
    EXPECT_EQ(Coop::TakeLogMapResets(), (std::vector<u32>{kMap})) << "this game takes its own kills there back";
    // This step still passes the visit in which 0x41 died, so the host's own old kill is offered
    // again right after the reset and must not return.
    Step(hosts);
    ben.Reach();
    EXPECT_TRUE(ben.Kills().empty()) << "the map's kills are gone from Ben's copy";
    EXPECT_FALSE(ben.log.hp_reports.contains(kAmysSource));
    EXPECT_FALSE(ben.log.Behind());
    // Amy and the host, still reporting the enemies they killed before the
    // reset, do not kill them again.
    Take(Proposal("amy", 2, {0x40}), kAmyAt, 52);
    // Amy's number 2 is newer than her last, so the proposal is not dropped for its age. Her old
    // kill is kept off the log because it dates from before the reset.
    Step(hosts);
    ben.Reach();
    EXPECT_TRUE(ben.Kills().empty());
}

// ---- Enemy HP through the host's log -------------------------------------------

/// The host's log of HostsLog with the shared enemy HP of the enemy step: this
/// game's enemies, and the players-on-this-map tick that reads and writes them.
class HpOnHostsLog : public HostsLog {
protected:
    // The top bit of a report's source. The tests put it on the sources of members who share one
    // game world, and mask it off where just the rest matters.
    static constexpr u64 kOneWorld = u64{1} << 63;

    void SetUp() override {
        // The base SetUp comes first, because it makes the room, the link and the log that the HP
        // part sends through.
        HostsLog::SetUp();
        Coop::InstallSharedEnemyHp();
        enemies->AddExisting(world->local());
        world->Put<u32>(world->local() + 0x08, 0x7000);
        Coop::enemy_role = 0;
        {
            // The HP table, the role and the wipe hold are shared by all tests in the process, so
            // they are put back to a known state here.
            const std::lock_guard lock(Coop::enemy_hp_mutex);
            Coop::local_enemy_hp = {};
        }
        Coop::wipe_hold = {};
    }
    /// A second player joined into this world by the game: one world.
    void OneWorld() {
        // The second character goes into slot 1, and both the slot count and the manager's player
        // count become 2 so that they agree.
        const u64 other = world->MakeCharacter({5, 0, 0}, 1);
        world->SetSlot(1, other);
        world->SetSlotCount(2);
        world->Put<u32>(enemies->manager() + 0x30, 2);
    }
    /// One tick of the players-on-this-map part, 100 ms later.
    void Tick() {
        clock->Advance(100);
        Coop::enemy_step_due = true;
        ::testing::internal::CaptureStderr();
        Coop::TickPlayersOnThisMap();
        ::testing::internal::GetCapturedStderr();
    }
    /// A member's copy of the log takes the batches sent to its peer since the last call.
    static void Reach(QuillmoorCoop::WorldLogMember& copy, Coop::PeerAddress peer) {
        // Reads sent_frames without emptying it, so that one list can feed a copy for Amy and then
        // one for Ben. A batch already taken may be offered again.
        for (const SentFrame& frame : sent_frames) {
            if (frame.to == peer && frame.type == 53) {
                const auto batch = QuillmoorCoop::DecodeWorldLogBatch(frame.payload);
                ASSERT_TRUE(batch.has_value());
                copy.Take(*batch, Coop::SteadyMilliseconds());
            }
        }
    }
    /// The HP each report of a log's table gives the handle, by source.
    static std::map<u64, s32> HpOf(const QuillmoorCoop::WorldLogHpTable& table, u32 handle) {
        std::map<u64, s32> hp;
        // A report that does not name the handle is left out, so an empty result means that no
        // source speaks of this enemy. The first number of the pair is the HP, the second its
        // maximum.
        for (const auto& [source, report] : table) {
            if (const auto enemy = report.enemies.find(handle); enemy != report.enemies.end()) {
                hp[source] = enemy->second.first;
            }
        }
        return hp;
    }
};

TEST_F(HpOnHostsLog, TheHostsAndAMembersReportsStandInEveryMembersCopyOfTheHostsLog) {
    OneWorld();
    const u64 enemy = Enemy(0x10, 600);
    Tick();
    // The enemy goes from 600 to 550, and the further ticks leave time for the new reading to be
    // sent. The copies must end with 550 alone, not with both values.
    enemies->SetHp(enemy, 550);
    Tick();
    Tick();
    Tick();
    // Amy's frame in her own name, and one Ben sends in her name.
    const QuillmoorCoop::WorldLogHpProposal amys{"amy", 0, 9, 1, kMap, 0xA0 | kOneWorld, {{0x20, 300, 1000}}};
    Take(QuillmoorCoop::EncodeWorldLogHpProposal(amys), kAmyAt, 59);
    // The forged report has its own source, handle and a newer number, so it would stand beside
    // Amy's true report if it were taken. Ben's peer is bound to another name, which rules it out.
    const QuillmoorCoop::WorldLogHpProposal forged{"amy", 0, 9, 2, kMap, 0xB0 | kOneWorld, {{0x21, 1, 1000}}};
    Take(QuillmoorCoop::EncodeWorldLogHpProposal(forged), kBenAt, 59);
    Tick();

    // The lower half of the key is cleared, because the comparison is about the sender's part of
    // the source. The found key has its lower half and the one-world bit masked off in the same
    // way.
    const u64 own = Coop::EnemyHpReportKey(0) & ~u64{0xFFFFFFFF};
    for (const Coop::PeerAddress peer : {kAmyAt, kBenAt}) {
        QuillmoorCoop::WorldLogMember copy;
        Reach(copy, peer);
        ASSERT_FALSE(copy.Behind()) << "the batches since the log's start";
        const std::map<u64, s32> hurt = HpOf(copy.hp_reports, 0x10);
        ASSERT_EQ(hurt.size(), 1u) << "the host's own report";
        EXPECT_EQ(hurt.begin()->first & ~u64{0xFFFFFFFF} & ~kOneWorld, own) << "under the host's source";
        EXPECT_EQ(hurt.begin()->second, 550) << "the host's newest reading";
        EXPECT_EQ(HpOf(copy.hp_reports, 0x20), (std::map<u64, s32>{{0xA0 | kOneWorld, 300}}));
        EXPECT_TRUE(HpOf(copy.hp_reports, 0x21).empty()) << "Ben spoke in Amy's name";
    }
}

TEST_F(HpOnHostsLog, AMembersCopiesTakeTheHpOfTheHostsLogByBatchAndBySnapshot) {
    struct Case {
        const char* name;
        bool by_snapshot;
    };
    // The second case uses another handle and a higher epoch, 12 after 11, so neither the enemy
    // nor the log of the first case can satisfy it.
    for (const Case& c : {Case{"a batch", false}, Case{"the snapshot of a member that fell behind", true}}) {
        SCOPED_TRACE(c.name);
        // This game a member of Amy's party, in one world with her.
        InSession(true);
        server.host_peer = kAmyAt;
        Coop::world_log_member.Reset();
        OneWorld();
        const u32 handle = c.by_snapshot ? 0x31 : 0x30;
        const u64 copy = Enemy(handle, 800);
        // This game reads its own copy at 800 before any report arrives, so the later 300 is a
        // change made from the log.
        Tick();
        // Amy's log holds her hurt enemy.
        QuillmoorCoop::WorldLogHost amy;
        const u64 epoch = QuillmoorCoop::WorldLogEpoch(c.by_snapshot ? 12 : 11, 1);
        std::vector<WorldLogEntry> entries = amy.Start(epoch, false);
        const QuillmoorCoop::WorldLogHpProposal report{"amy", epoch, 3, 1, kMap, 0x77 | kOneWorld,
                                                      {{handle, 300, 1000}}};
        // The HP entries are added behind those of the log's start, so the batch case hands over
        // an unbroken run from the first sequence.
        for (WorldLogEntry& entry : amy.ProposeHp(report, "amy").entries) {
            entries.push_back(entry);
        }
        if (c.by_snapshot) {
            // Only the log's newest sequence reaches this game; it asks for the snapshot.
            Take(QuillmoorCoop::EncodeWorldLogBatch({"amy", epoch, amy.sequence, {}}), kAmyAt, 53);
            sent_frames.clear();
            // The batch told this game the newest sequence without the entries, so its next tick
            // must send Amy a frame of type 54.
            Tick();
            bool asked = false;
            for (const SentFrame& frame : sent_frames) {
                asked = asked || (frame.to == kAmyAt && frame.type == 54);
            }
            ASSERT_TRUE(asked);
            EXPECT_EQ(Hp(copy), 800) << "not before the snapshot";
            // The parts are given in the order in which a host sends them, ending with the flags.
            // The member's log counts as based after the last one.
            for (const auto& part : amy.Snapshot("amy")) {
                Take(QuillmoorCoop::EncodeWorldLogSnapshot(part), kAmyAt, 55);
            }
            for (const auto& part : amy.ShownSnapshot("amy")) {
                Take(QuillmoorCoop::EncodeWorldLogShownSnapshot(part), kAmyAt, 56);
            }
            Take(QuillmoorCoop::EncodeWorldLogMapStateSnapshot(amy.MapStateSnapshot("amy")), kAmyAt, 58);
            for (const auto& part : amy.HpSnapshot("amy")) {
                Take(QuillmoorCoop::EncodeWorldLogHpSnapshot(part), kAmyAt, 60);
            }
            Take(QuillmoorCoop::EncodeWorldLogFlagsSnapshot(amy.FlagsSnapshot("amy")), kAmyAt, 61);
            EXPECT_TRUE(Coop::world_log_member.based) << "the snapshot completed";
        } else {
            Take(QuillmoorCoop::EncodeWorldLogBatch({"amy", epoch, amy.sequence, entries}), kAmyAt, 53);
        }
        ASSERT_FALSE(Coop::world_log_member.Behind());
        Tick();
        // The copy falls from 800 to the 300 in Amy's report, by the same tick in both cases; how
        // the report got into the log makes no difference.
        EXPECT_EQ(Hp(copy), 300) << "lowered to the HP on the host's log";
    }
}

TEST_F(HpOnHostsLog, AMembersReportGoesToTheHostsPeerAtOnceAgainSoonThenEvery500Ms) {
    InSession(true);
    {
        const std::lock_guard lock(Coop::vitals_mutex);
        // A name other than the usual "host" shows that the frames are signed with the current
        // board name.
        Coop::vitals_member = "cleo";
    }
    server.host_peer = kAmyAt;
    Step();
    ASSERT_TRUE(Coop::HostLogRouted());
    // Amy's log takes what reaches her.
    QuillmoorCoop::WorldLogHost amy;
    amy.Start(QuillmoorCoop::WorldLogEpoch(11, 1), false);
    const u64 source = 0x55 | kOneWorld;
    const auto report = [&](s32 hp) {
        return Core::Quillmoor::MemberMapState{kMap, QuillmoorCoop::EncodeEnemyHp(source, {{{0x40, hp, 1000}}})};
    };
    struct Case {
        const char* name;
        s32 hp;
        bool changed;
        int steps;
        std::vector<int> sent; ///< steps (50 ms each) at which a frame went
    };
    // The cases share one clock. The first sends at 0, then after 100, 200, 400, 500 and 500 ms,
    // which is steps 0, 2, 6, 14, 24 and 34 of 50 ms. It ends at step 36, so the next two sends,
    // at 44 and 54, are steps 8 and 18 of the second case. The third starts afresh.
    const Case cases[] = {
        {"a change at once, 100 ms later, the gap doubling to 500 ms", 700, true, 36, {0, 2, 6, 14, 24, 34}},
        {"unchanged, every 500 ms", 700, false, 21, {8, 18}},
        {"a change starts over", 650, true, 8, {0, 2, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> sent;
        for (int step = 0; step < c.steps; ++step) {
            sent_frames.clear();
            // The change is announced in the first step alone; later calls bring the same report,
            // and the schedule decides which of them send.
            Coop::SendEnemyHp(report(c.hp), c.changed && step == 0);
            for (const SentFrame& frame : sent_frames) {
                if (frame.to == kAmyAt && frame.type == 59) {
                    sent.push_back(step);
                    const auto proposal = QuillmoorCoop::DecodeWorldLogHpProposal(frame.payload);
                    ASSERT_TRUE(proposal.has_value());
                    EXPECT_EQ(proposal->member, "cleo") << "this game's board name";
                    amy.ProposeHp(*proposal, "cleo");
                }
            }
            // The clock moves after the send, so step 0 happens at the very moment of the change.
            clock->Advance(50);
        }
        EXPECT_EQ(sent, c.sent);
        // Amy's log holds one report for the source with the case's HP: the 650 of the last case
        // replaces 700 and does not stand beside it.
        EXPECT_EQ(HpOf(amy.hp_reports, 0x40), (std::map<u64, s32>{{source, c.hp}})) << "what the host's log holds";
    }
}

} // namespace
} // namespace EnemyTest
