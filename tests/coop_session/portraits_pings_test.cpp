// Party portraits and team pings through the session: portrait bodies and
// pings pushed by the fake service reach the portrait slots and the pings
// view; this game's pings and portrait go to the service; peer portrait parts
// count only in their sender's own name.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_session/session_test_base.h"
#include "emulator/core/install/quillmoor_coop_commands.h"
#include "emulator/core/install/quillmoor_coop_views.h"
#include "emulator/core/party/quillmoor_pings_game.h"
#include "emulator/core/session/quillmoor_boards.h"
#include "emulator/core/session/quillmoor_portraits.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "model/party/portraits.h"
#include "np/room_rig.h"
#include "qmcoop/qmcoop_views.h"

namespace {
namespace portraits_pings_test {

namespace Coop = Core::Quillmoor::Coop;
namespace Q = Core::Quillmoor;
using SessionTest::s64;
using SessionTest::u32;
using SessionTest::u8;

// The bytes wrap at 256 and the seed shifts them by 31 a step, so the small seeds used here give
// clearly different pictures. With seed 3 the first pixel is 93, 100, 107 and then 255, because
// the fourth byte of a pixel stays opaque.
std::vector<u8> Picture(u8 seed) {
    std::vector<u8> pixels(Q::kPortraitBytes);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = (i % 4 == 3) ? 255 : static_cast<u8>(i * 7 + seed * 31);
    }
    return pixels;
}

// Drops the fourth byte of each pixel to get the form a portrait body travels in: 16384 pixels of
// four bytes become 49152 bytes. The input size must be a multiple of 4, or the last copy could
// read past the end.
std::vector<u8> Rgb(const std::vector<u8>& pixels) {
    std::vector<u8> rgb;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        rgb.insert(rgb.end(), pixels.begin() + static_cast<std::ptrdiff_t>(i),
                   pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    return rgb;
}

// An empty vector stands for "no picture", so one call tells tests both whether there is a picture
// and what is in it. The buffer has the full picture size, which rules out a short buffer as the
// reason for a 0.
std::vector<u8> ReadMember(const std::string& member) {
    std::vector<u8> buffer(Q::kPortraitBytes);
    u32 version = 0;
    if (qmcoop_member_portrait(member.c_str(), buffer.data(), buffer.size(), &version) == 0) {
        return {};
    }
    return buffer;
}

// Portraits, pings and the command queue are reached through free functions and outlive a test, so
// the fixture resets them before and after each one. Tests push through the fake service or call
// the Coop functions directly, then run the ticks by hand.
class PortraitsAndPings : public SessionTest::SessionBase {
protected:
    void SetUp() override {
        SessionBase::SetUp();
        Coop::ResetPortraitsForTest();
        Coop::ResetPingsForTest();
        Q::TakeCoopCommands();
        Q::SetTeamPingsOn(true);
        // Drained again after the switch, so that the first frame of a test finds only the asks
        // the test made, whatever the switch may have queued.
        Q::TakeCoopCommands();
        Coop::TakeTeamPings();
    }
    // Tests change the pings switch and the identity, so both go back to their starting values
    // here, while the base session is still up.
    void TearDown() override {
        Coop::ResetPortraitsForTest();
        Coop::ResetPingsForTest();
        Q::SetTeamPingsOn(true);
        Q::TakeCoopCommands();
        Identity("", "");
        SessionBase::TearDown();
    }

    void PushPortrait(const std::string& member, u32 id, const std::vector<u8>& bytes) {
        qmcoop::Envelope envelope;
        envelope.mutable_portrait()->set_member(member);
        envelope.mutable_portrait()->set_id(id);
        envelope.mutable_portrait()->set_picture(std::string(bytes.begin(), bytes.end()));
        service.Push(envelope, now);
        // Push only hands the envelope to the fake service; the steps let the stream carry it to
        // the game. Nothing here checks that it arrived, so the test has to assert that.
        for (int i = 0; i < 10; ++i) {
            Step();
        }
    }

    // The steps bring the ping only as far as the session; it is logged and shown when a later
    // PingFrame takes it. The caller picks the sequence, and using one again for the same member
    // is how a test makes a repeated ping.
    void PushPing(const std::string& member, u32 map, std::array<float, 3> at, u32 sequence, u32 enemy = 0) {
        qmcoop::Envelope envelope;
        qmcoop::Ping* ping = envelope.mutable_ping();
        ping->set_member(member);
        ping->set_map(map);
        ping->mutable_position()->set_x(at[0]);
        ping->mutable_position()->set_y(at[1]);
        ping->mutable_position()->set_z(at[2]);
        ping->set_seq(sequence);
        ping->set_enemy(enemy);
        service.Push(envelope, now);
        for (int i = 0; i < 10; ++i) {
            Step();
        }
    }

    /// One frame of the pings step; what it logged.
    std::string PingFrame() {
        ::testing::internal::CaptureStderr();
        // The clock does not move here: two calls in a row are two frames at the same time, and
        // tests advance it themselves to pass a cooldown or a lifetime. GoogleTest allows one
        // stderr capture at a time, so this must not run inside another one.
        Coop::TickPings();
        return ::testing::internal::GetCapturedStderr();
    }

    /// One portrait tick 250 ms on; what it logged.
    std::string PortraitTick() {
        // Time moves before the tick and outside the capture, so six calls put the last tick 1500
        // ms after the starting time.
        Advance(Coop::kPortraitTickMs);
        ::testing::internal::CaptureStderr();
        Coop::TickPortraits();
        return ::testing::internal::GetCapturedStderr();
    }

    // The outbox keeps what was sent earlier in the test, so the sizes that tests compare are
    // running totals and not pings per frame.
    std::vector<qmcoop::Envelope> SentPings() { return Outbox(qmcoop::Envelope::kPing); }

    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t count = 0;
        // The search goes on one character after each hit, so overlapping matches count too: "aa"
        // is found twice in "aaa".
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++count;
        }
        return count;
    }
};

TEST_F(PortraitsAndPings, ServerPortraitBodiesOfEachSize) {
    const std::vector<u8> picture = Picture(3);
    // The id comes from the four-byte pixels and is the same in each case below, so the length of
    // the body alone decides the outcome.
    const u32 id = Q::PortraitId(picture);
    struct Case {
        const char* name;
        std::size_t bytes;
        bool complete;
    };
    const Case cases[] = {
        {"49152 bytes: one picture", 49152, true},
        {"one byte short", 49151, false},
        {"one part more", 49152 + 1024, false},
        {"one part", 1024, false},
    };
    for (const Case& c : cases) {
        // Without this reset the picture completed by the first case would still be held for ana,
        // and the cases that expect none would find it.
        Coop::ResetPortraitsForTest();
        std::vector<u8> body = Rgb(picture);
        // Cuts the body or fills it up with zeros. The 50176 bytes of the third case begin with a
        // whole picture and are still refused.
        body.resize(c.bytes, 0);
        ::testing::internal::CaptureStderr();
        Coop::TakeServerPortrait("ana", id, body);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Count(log, "ana's portrait came"), c.complete ? 1u : 0u) << c.name;
        EXPECT_EQ(ReadMember("ana").empty(), !c.complete) << c.name;
        if (c.complete) {
            EXPECT_EQ(ReadMember("ana"), *Q::CircularPortrait(picture)) << c.name;
        }
    }
}

TEST_F(PortraitsAndPings, AnEmptyBodyClearsOnce) {
    const std::vector<u8> picture = Picture(5);
    // The first picture goes through the stream, which covers the way from envelope to portraits.
    // The empty bodies below are handed over directly, so the log of each can be captured by
    // itself.
    PushPortrait("bo", Q::PortraitId(picture), Rgb(picture));
    ASSERT_FALSE(ReadMember("bo").empty()) << "the stream hands the body to the portraits";
    ASSERT_TRUE(Coop::ShowPartyPortrait(1, "bo"));
    // Read while the slot still shows the picture, so that a different number afterwards proves
    // the clearing reached the slot too.
    const s32 shown = qmcoop_portrait_version(1);

    std::vector<std::string> logs;
    for (int n = 0; n < 2; ++n) {
        ::testing::internal::CaptureStderr();
        Coop::TakeServerPortrait("bo", 0, {});
        logs.push_back(::testing::internal::GetCapturedStderr());
    }
    EXPECT_EQ(Count(logs[0], "bo has no portrait any more"), 1u);
    EXPECT_EQ(Count(logs[1], "has no portrait any more"), 0u) << "a second empty body changes nothing";
    EXPECT_TRUE(ReadMember("bo").empty());
    EXPECT_NE(qmcoop_portrait_version(1), shown) << "the slot shows no picture any more";
    std::vector<u8> buffer(Q::kPortraitBytes);
    u32 version = 0;
    EXPECT_EQ(qmcoop_portrait_slot(1, buffer.data(), buffer.size(), &version), 0);
}

TEST_F(PortraitsAndPings, SlotReadsAndRefusedSlots) {
    const std::vector<u8> picture = Picture(9);
    Coop::TakeServerPortrait("cy", Q::PortraitId(picture), Rgb(picture));
    // Slots run from 0 to 3, so 4 and -1 lie just outside. The third refusal has a valid slot but
    // a member without a picture.
    EXPECT_FALSE(Coop::ShowPartyPortrait(4, "cy"));
    EXPECT_FALSE(Coop::ShowPartyPortrait(-1, "cy"));
    EXPECT_FALSE(Coop::ShowPartyPortrait(0, "nobody"));
    ASSERT_TRUE(Coop::ShowPartyPortrait(2, "cy"));
    const s32 version = qmcoop_portrait_version(2);
    EXPECT_NE(version, 0);

    struct Case {
        const char* name;
        s32 slot;
        std::size_t size;
        bool read;
        s32 version;
    };
    const Case cases[] = {
        {"whole picture", 2, Q::kPortraitBytes, true, version},
        {"one byte short: false, with the version", 2, Q::kPortraitBytes - 1, false, version},
        {"slot 4", 4, Q::kPortraitBytes, false, 77},
        {"slot -1", -1, Q::kPortraitBytes, false, 77},
    };
    for (const Case& c : cases) {
        std::vector<u8> buffer(Q::kPortraitBytes, 0);
        // The 77 is a mark that shows whether the call wrote a version. It survives for slots out
        // of range, while a buffer that is too small still gets the real version, so a failed read
        // can have set it.
        u32 got = 77;
        EXPECT_EQ(qmcoop_portrait_slot(c.slot, buffer.data(), c.size, &got) != 0, c.read) << c.name;
        EXPECT_EQ(got, static_cast<u32>(c.version)) << c.name;
        if (c.read) {
            EXPECT_EQ(buffer, *Q::CircularPortrait(picture)) << c.name;
        } else {
            // The buffer has its full size in each case and only the size passed in is short, so a
            // partial copy would show up here as bytes that are no longer zero.
            EXPECT_EQ(buffer, std::vector<u8>(Q::kPortraitBytes, 0)) << c.name;
        }
    }
    EXPECT_EQ(qmcoop_portrait_version(4), 0);
    EXPECT_EQ(qmcoop_portrait_version(-1), 0);
}

TEST_F(PortraitsAndPings, PeerPartsCountOnlyInTheSendersOwnName) {
    const std::vector<u8> picture = Picture(11);
    const std::vector<Q::PortraitPart> parts = Q::SplitPortrait("ana", picture);
    // 48 parts of 1024 bytes make up the 49152 bytes of one picture.
    ASSERT_EQ(parts.size(), 48u);
    // A peer speaking as "bo" sends ana's picture: nothing taken.
    for (const Q::PortraitPart& part : parts) {
        // The second argument is the name the sending peer is bound to, while the part itself
        // carries "ana". Because they differ, not even a pending picture is started, which the
        // count of 0 below shows.
        Coop::TakePeerPortraitPart(Q::EncodePortraitPart(part), "bo");
    }
    EXPECT_TRUE(ReadMember("ana").empty());
    EXPECT_EQ(Coop::PendingPortraitsOf("ana"), 0u);
    for (const Q::PortraitPart& part : parts) {
        Coop::TakePeerPortraitPart(Q::EncodePortraitPart(part), "");
    }
    EXPECT_TRUE(ReadMember("ana").empty()) << "no bound name, nothing taken";

    // In its own name the picture comes.
    for (const Q::PortraitPart& part : parts) {
        Coop::TakePeerPortraitPart(Q::EncodePortraitPart(part), "ana");
    }
    EXPECT_EQ(ReadMember("ana"), *Q::CircularPortrait(picture));
    ASSERT_TRUE(Coop::ShowPartyPortrait(0, "ana"));
    const s32 slot_version = qmcoop_portrait_version(0);

    // 1000 made-up ids from that peer: pending pictures stay bounded, the
    // picture and the slot as they were.
    for (u32 id = 1; id <= 1000; ++id) {
        // The index stays within 0 to 46 (id 1000 takes part 13). Each made-up id gets a single
        // part, so none of these pictures can complete and replace ana's.
        Q::PortraitPart part = parts[id % 47];
        part.id = 0x10000 + id;
        Coop::TakePeerPortraitPart(Q::EncodePortraitPart(part), "ana");
        // Checked after each part, since a count that grew and was trimmed later would pass a
        // single check at the end.
        ASSERT_LE(Coop::PendingPortraitsOf("ana"), 2u) << id;
    }
    EXPECT_EQ(ReadMember("ana"), *Q::CircularPortrait(picture));
    EXPECT_EQ(qmcoop_portrait_version(0), slot_version);
}

TEST_F(PortraitsAndPings, TheDispatcherTakesPortraitFramesOnlyFromTheBoundName) {
    // Peer frames of type 0x3E through the peer-frame dispatcher: bound by
    // the first hello to "ana", the peer may not send "bo"'s parts.
    const u64 key = Coop::PeerKey(0x7F000002, 4000);
    ASSERT_TRUE(Coop::BindPeerName(key, "ana"));
    // Hands the queued frames over once: the exchange leaves the list empty, so the second
    // member's batch does not bring the first one's frames again.
    struct Frames final : Coop::ServerWorld {
        std::vector<Coop::PeerFrame> frames;
        std::vector<Coop::PeerFrame> TakePeerFrames() override { return std::exchange(frames, {}); }
    } world;
    Coop::SetServerWorld(&world);
    for (const char* member : {"bo", "ana"}) {
        const std::vector<u8> picture = Picture(member[0] == 'b' ? 1 : 2);
        for (const Q::PortraitPart& part : Q::SplitPortrait(member, picture)) {
            // Both batches come from the address and port bound above; only the name inside the
            // parts differs.
            world.frames.push_back({0x3E, Q::EncodePortraitPart(part), {0x7F000002, 4000}, "", ""});
        }
        // Whatever its name says, this call also takes the peer frames from the world and passes
        // portrait parts on.
        Coop::TakeDirectDamage();
    }
    // The world is a local object, so the session must let go of the pointer before the test
    // returns.
    Coop::SetServerWorld(nullptr);
    EXPECT_TRUE(ReadMember("bo").empty()) << "a forged part in another's name";
    EXPECT_EQ(ReadMember("ana"), *Q::CircularPortrait(Picture(2)));
}

TEST_F(PortraitsAndPings, TheStatusModelCaptureSettlesAndIsSent) {
    // Without a game there is no key: nothing is built or kept, and the
    // capture still runs when the GPU side delivers a drawn model.
    std::vector<u8> model(Q::kModelPictureWidth * Q::kModelPictureHeight * 4);
    for (std::size_t i = 0; i < model.size(); ++i) {
        // The three colour bytes of a pixel are equal and count from 0 to 250 before starting
        // over: pixel 252 is 1, 1, 1, 255.
        model[i] = (i % 4 == 3) ? 255 : static_cast<u8>((i / 4) % 251);
    }
    const std::optional<Q::PortraitPicture> face =
        Q::FacePortraitFromModel(model, Q::kModelPictureWidth, Q::kModelPictureHeight);
    ASSERT_TRUE(face);

    Q::NoteStatusModel(model, Q::kModelPictureWidth, Q::kModelPictureHeight);
    PortraitTick();
    EXPECT_FALSE(Coop::OwnPortrait()) << "no read-back was wanted";

    Q::SetOffscreenPortraitWanted(true);
    // The ignored picture must also leave the wish for a read-back standing, or the real model
    // after it would not be taken.
    Q::NoteStatusModel(std::vector<u8>(16), 2, 2); // another size: ignored
    Q::NoteStatusModel(model, Q::kModelPictureWidth, Q::kModelPictureHeight);
    std::string log;
    for (int n = 0; n < 5; ++n) { // 1250 ms: not settled yet
        log += PortraitTick();
    }
    EXPECT_FALSE(Coop::OwnPortrait());
    // The sixth tick comes 1500 ms after the model was noted, and only then does the picture count
    // as settled.
    log += PortraitTick();
    ASSERT_TRUE(Coop::OwnPortrait()) << log;
    EXPECT_EQ(*Coop::OwnPortrait(), *face);
    EXPECT_NE(log.find("not kept: no face"), std::string::npos) << log;
    EXPECT_TRUE(Outbox(qmcoop::Envelope::kPortrait).empty()) << "never before the board name";

    // Sending needs a settled picture, an identity and a room peer. The last two are added one at
    // a time, so each is seen to hold the portrait back while it is absent.
    Identity("party", "me-1");
    PortraitTick();
    EXPECT_TRUE(Outbox(qmcoop::Envelope::kPortrait).empty()) << "no room peer yet";
    NpTest::RoomRig room("portraits-self");
    ASSERT_TRUE(room.SetRoomPeers({{0x7F000002, 4100}}));
    PortraitTick();
    std::vector<qmcoop::Envelope> sent = Outbox(qmcoop::Envelope::kPortrait);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].portrait().id(), Q::PortraitId(*face));
    EXPECT_EQ(sent[0].portrait().picture().size(), 49152u);
    // The first send happened on the tick before this loop, so 59 ticks stop 250 ms short of the
    // repeat and the tick after the loop lands on 15000.
    for (int n = 0; n < 59; ++n) { // 14750 ms: not due again
        PortraitTick();
    }
    EXPECT_EQ(Outbox(qmcoop::Envelope::kPortrait).size(), 1u);
    PortraitTick();
    EXPECT_EQ(Outbox(qmcoop::Envelope::kPortrait).size(), 2u) << "every 15000 ms";

    // A new picture goes out at once.
    std::vector<u8> other = model;
    // Reversing byte by byte also turns each pixel around, which puts its opaque byte first and a
    // colour byte last. The loop below makes the fourth byte opaque again.
    std::reverse(other.begin(), other.end());
    for (std::size_t i = 3; i < other.size(); i += 4) {
        other[i] = 255;
    }
    Q::SetOffscreenPortraitWanted(true);
    Q::NoteStatusModel(other, Q::kModelPictureWidth, Q::kModelPictureHeight);
    // Six ticks settle the new picture after 1500 ms, long before the next repeat is due, so the
    // third send can only come from the change.
    for (int n = 0; n < 6; ++n) {
        PortraitTick();
    }
    const std::vector<u8> second = *Q::FacePortraitFromModel(other, Q::kModelPictureWidth, Q::kModelPictureHeight);
    ASSERT_NE(second, *face);
    sent = Outbox(qmcoop::Envelope::kPortrait);
    ASSERT_EQ(sent.size(), 3u) << "the changed picture";
    EXPECT_EQ(sent.back().portrait().id(), Q::PortraitId(second));
    sent.pop_back();

    // The service hands what this game sent to another member's game, in
    // the sender's name: its slot then shows this game's round picture. Both
    // games are this process here; the envelope travels as the service's.
    qmcoop::Envelope relayed = sent[0];
    relayed.mutable_portrait()->set_member("me-1-elsewhere");
    service.Push(relayed, now);
    ASSERT_TRUE(StepUntil([] { return !ReadMember("me-1-elsewhere").empty(); }));
    ASSERT_TRUE(Coop::ShowPartyPortrait(3, "me-1-elsewhere"));
    std::vector<u8> pixels(Q::kPortraitBytes);
    u32 version = 0;
    ASSERT_EQ(qmcoop_portrait_slot(3, pixels.data(), pixels.size(), &version), 1);
    EXPECT_EQ(pixels, *Q::CircularPortrait(*face));
    EXPECT_EQ(version, static_cast<u32>(qmcoop_portrait_version(3)));
}

TEST_F(PortraitsAndPings, APingPlacedHereShowsInTheOtherGamesView) {
    Q::RequestMapPing(0x0A000100, {7.0f, 8.0f, 9.0f});
    PingFrame();
    ASSERT_EQ(SentPings().size(), 1u);
    // The service passes it on in the sender's name.
    qmcoop::Envelope relayed = SentPings()[0];
    relayed.mutable_ping()->set_member("me-1");
    service.Push(relayed, now);
    Q::PingsView view;
    // The stream only delivers; a pings frame puts the ping in the view, so the wait runs one on
    // each try. Two entries are expected because this game's own ping stays next to the relayed
    // copy.
    ASSERT_TRUE(StepUntil([&] {
        PingFrame();
        Q::ReadPings(view);
        return view.pings.size() == 2;
    }));
    // This game's own entry has an empty member name, so searching for "me-1" finds the relayed
    // one whatever the order of the view.
    const auto theirs = std::find_if(view.pings.begin(), view.pings.end(),
                                     [](const Q::PingViewEntry& entry) { return entry.member == "me-1"; });
    ASSERT_NE(theirs, view.pings.end());
    EXPECT_EQ(theirs->map, 0x0A000100u);
    EXPECT_EQ(theirs->position, (std::array<float, 3>{7.0f, 8.0f, 9.0f}));
    EXPECT_EQ(theirs->flags[0], 1) << "from the map";
}

TEST_F(PortraitsAndPings, MapPingsAreSentOncePerCooldown) {
    struct Case {
        const char* name;
        s64 after_ms;
        bool placed;
    };
    // The waits add up, so the asks come at 0, 999 and 1000 ms. The last one is placed just 1 ms
    // after the refusal, which shows that a refused ask does not restart the cooldown.
    const Case cases[] = {
        {"first", 0, true}, {"999 ms later", 999, false}, {"1000 ms after the first", 1, true}};
    u32 sent = 0;
    for (const Case& c : cases) {
        Advance(c.after_ms);
        Q::RequestMapPing(0x0A000100, {1.0f, 2.0f, 3.0f});
        const std::string log = PingFrame();
        sent += c.placed ? 1 : 0;
        EXPECT_EQ(SentPings().size(), sent) << c.name;
        EXPECT_EQ(log.find("too soon after the last one (on the map)") != std::string::npos, !c.placed) << c.name;
    }
    const std::vector<qmcoop::Envelope> pings = SentPings();
    // The third ask has number 2: the refused one used up no sequence.
    EXPECT_EQ(pings.back().ping().seq(), 2u);
    EXPECT_TRUE(pings.back().ping().from_map());
    Q::PingsView view;
    ASSERT_TRUE(Q::ReadPings(view));
    // Two pings were placed but one is shown, as this game's newer ping takes the place of its
    // older one.
    ASSERT_EQ(view.pings.size(), 1u);
    EXPECT_TRUE(view.pings[0].member.empty());
    EXPECT_EQ(view.pings[0].flags[0], 1) << "from the map";
    EXPECT_EQ(view.pings[0].flags[1], 0) << "not on the map being played";
    EXPECT_EQ(view.pings[0].screen, (std::array<float, 2>{0.0f, 0.0f}));
    EXPECT_FALSE(view.pings[0].spot);
}

TEST_F(PortraitsAndPings, AMapPingWinsOverAimedAsksOfItsFrame) {
    Q::RequestAimPing();
    // The map ask sits between two aimed ones, so neither being first nor being last in the queue
    // decides which ask wins.
    Q::RequestMapPing(0x0A000100, {4.0f, 5.0f, 6.0f});
    Q::RequestAimPing();
    const std::string log = PingFrame();
    EXPECT_EQ(SentPings().size(), 1u);
    EXPECT_EQ(log.find("not in the world"), std::string::npos) << "the aimed asks were dropped";
    EXPECT_TRUE(Q::TakeCoopCommands().empty()) << "the frame took every ask";

    Q::RequestAimPing();
    // A full cooldown passes first, so the refusal below is due to the absent world and not to the
    // ping placed before.
    Advance(1000);
    const std::string aimed = PingFrame();
    EXPECT_NE(aimed.find("Co-op ping: not in the world (camera false, map 0x0), not placed"), std::string::npos)
        << aimed;
    EXPECT_EQ(SentPings().size(), 1u);
}

TEST_F(PortraitsAndPings, BadMapAsksAreRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        u32 map;
        std::array<float, 3> at;
    };
    const Case cases[] = {
        {"map 0", 0, {1, 2, 3}}, {"map ffffffff", 0xFFFFFFFF, {1, 2, 3}},
        {"NaN", 0x0A000100, {nan, 2, 3}}, {"infinite", 0x0A000100, {1, 2, inf}}};
    for (const Case& c : cases) {
        Q::RequestMapPing(c.map, c.at);
        PingFrame();
        // Sent pings add up over the cases, so a bad ask that got through would fail its own case
        // and those after it.
        EXPECT_TRUE(SentPings().empty()) << c.name;
    }
}

TEST_F(PortraitsAndPings, TeamPingsHeardShownAndGone) {
    PushPing("bb22", 0x0B000200, {10.0f, 0.0f, 10.0f}, 7);
    std::string log = PingFrame();
    EXPECT_NE(log.find("Co-op ping: from bb22 () seq 7 on map 0xb000200 at (10.00, 0.00, 10.00) enemy 0x0"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("heard before"), std::string::npos);

    // The same member and sequence again: it is logged as a repeat, and the view read below still
    // holds one entry for bb22.
    PushPing("bb22", 0x0B000200, {10.0f, 0.0f, 10.0f}, 7);
    log = PingFrame();
    EXPECT_NE(log.find(", heard before"), std::string::npos) << log;

    // Bad pings are skipped.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One bad ping has a coordinate that is not a number, the other has map 0. A single frame goes
    // through both and must leave bb22's entry as it was.
    PushPing("cc33", 0x0B000200, {nan, 0.0f, 0.0f}, 1);
    PushPing("dd44", 0, {1.0f, 0.0f, 0.0f}, 1);
    log = PingFrame();
    EXPECT_EQ(log.find("from cc33"), std::string::npos);
    EXPECT_EQ(log.find("from dd44"), std::string::npos);

    Q::PingsView view;
    ASSERT_TRUE(Q::ReadPings(view));
    ASSERT_EQ(view.pings.size(), 1u);
    EXPECT_EQ(view.pings[0].member, "bb22");
    EXPECT_EQ(view.pings[0].flags[1], 0) << "another map: here false";

    // After 20000 ms it is gone, logged once.
    Advance(20000);
    // Both frames run at the same time, past the limit. The first removes the entry, so the second
    // has nothing left to report.
    log = PingFrame() + PingFrame();
    EXPECT_EQ(Count(log, "Co-op ping: bb22's ping seq 7 is gone"), 1u) << log;
    Q::ReadPings(view);
    EXPECT_TRUE(view.pings.empty());
}

TEST_F(PortraitsAndPings, PingsOffEmptiesTheBoardAndDropsIncoming) {
    Q::RequestMapPing(0x0A000100, {1.0f, 2.0f, 3.0f});
    PingFrame();
    Q::PingsView view;
    ASSERT_TRUE(Q::ReadPings(view));
    Q::SetTeamPingsOn(false);
    // Arrives while pings are off. It has to be thrown away, or it would appear in the view once
    // the switch is on again below.
    PushPing("bb22", 0x0B000200, {1.0f, 0.0f, 1.0f}, 1);
    const std::string log = PingFrame();
    EXPECT_EQ(log.find("from bb22"), std::string::npos);
    Q::ReadPings(view);
    EXPECT_TRUE(view.pings.empty());
    EXPECT_EQ(SentPings().size(), 1u);
    Q::SetTeamPingsOn(true);
    PingFrame();
    Q::ReadPings(view);
    EXPECT_TRUE(view.pings.empty()) << "dropped, not kept";
}

} // namespace portraits_pings_test
} // namespace
