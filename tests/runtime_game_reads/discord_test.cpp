// The Discord status against a fake Discord client: an AF_UNIX stream
// socket "discord-ipc-0" in a temporary XDG_RUNTIME_DIR whose replies each
// test scripts, with the game values read from synthetic guest memory. The
// payloads are checked with Python's JSON parser.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "runtime/game_reads/discord.h"
#include "runtime_game_reads/game_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_time.h"

namespace fs = std::filesystem;
using namespace GameReads;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One message of the socket protocol. On the wire it is an 8-byte header, the op and then the
// payload length, followed by the payload.
struct Frame {
    uint32_t op = 0;
    std::string payload;
};

// A stream socket may deliver a message in pieces, so this keeps receiving until size bytes are
// there. It gives false when the peer closes or an error comes first; a size of 0 succeeds without
// a receive, which lets empty payloads through.
bool ReadAll(int fd, void* buffer, size_t size) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::recv(fd, out, size, 0);
        if (n <= 0) return false;
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The length is passed apart from the payload so that a test can announce more than it sends.
// MSG_NOSIGNAL keeps a peer that has gone from ending the test program with SIGPIPE.
void SendFrame(int fd, uint32_t op, const std::string& payload, uint32_t length) {
    std::string frame(8, '\0');
    std::memcpy(frame.data(), &op, 4);
    std::memcpy(frame.data() + 4, &length, 4);
    frame += payload;
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

/// What the fake client answers a handshake with.
enum class Reply { Ready, Silence, Oversize };

/// The fake Discord client: accepts connections one after another, answers
/// each handshake as scripted, and records every frame it receives.
class FakeDiscord {
public:
    FakeDiscord(const fs::path& folder, Reply reply) : reply_(reply) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder / "discord-ipc-0").string();
        // The address starts zeroed and the last byte is never written, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        // Started last, once the socket listens: a client can connect from here on, even before
        // the thread reaches accept, because the connection waits in the backlog.
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeDiscord() {
        // The flag comes first so that Serve does not go round again. The shutdowns then wake it
        // from accept or recv, and the listener is closed only after the join, when no thread uses
        // it. The lock is given up before the join because Serve takes it on its way out.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        {
            const std::lock_guard guard(lock_);
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        }
        thread_.join();
        ::close(listener_);
    }

    /// Sends a close notice on the current connection.
    void CloseNotice() {
        // Serve closes the descriptor under the same lock, so it cannot go away during the send. A
        // connection must be current when a test calls this.
        const std::lock_guard guard(lock_);
        const std::string text = "{\"code\":1000,\"message\":\"bye\"}";
        SendFrame(client_, 2, text, static_cast<uint32_t>(text.size()));
    }

    // Hands out a copy, so a test can go through the frames while the thread adds more.
    std::vector<Frame> Frames() {
        const std::lock_guard guard(lock_);
        return frames_;
    }
    /// Waits until this many frames arrived.
    bool WaitFrames(size_t count) {
        // The frames are recorded on another thread, so this looks every 5 ms and gives false once
        // the give-up time has passed. More frames than asked for also count as success.
        for (const auto give_up = QmTest::GiveUpTime(); QmTest::TestClock::now() < give_up;) {
            if (Frames().size() >= count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    int connections() const { return connections_.load(); }

private:
    void Serve() {
        while (!stop_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            // A shut-down listener makes accept fail, which is how the thread ends.
            if (fd < 0) return;
            ++connections_;
            {
                const std::lock_guard guard(lock_);
                client_ = fd;
            }
            while (true) {
                Frame f;
                uint32_t header[2];
                // The client closing its side, or a shutdown from the destructor, ends the inner
                // loop here and leads to the next accept.
                if (!ReadAll(fd, header, sizeof(header))) break;
                f.op = header[0];
                f.payload.resize(header[1]);
                if (!ReadAll(fd, f.payload.data(), f.payload.size())) break;
                {
                    const std::lock_guard guard(lock_);
                    // Recorded before the reply goes out, so a client that has seen READY has its
                    // handshake in the list already.
                    frames_.push_back(f);
                }
                // Op 0 is the handshake; other frames are recorded but get no answer.
                if (f.op == 0 && reply_ == Reply::Ready) {
                    const std::string ready = "{\"cmd\":\"DISPATCH\",\"evt\":\"READY\"}";
                    SendFrame(fd, 1, ready, static_cast<uint32_t>(ready.size()));
                } else if (f.op == 0 && reply_ == Reply::Oversize) {
                    // Announces 65537 bytes and sends two, so the client has to refuse on the
                    // header alone and not wait for the rest.
                    SendFrame(fd, 1, "{}", 64 * 1024 + 1);
                }
            }
            // Closing and clearing happen under one lock, so no other thread is left holding a
            // number the system may already have given to something else.
            const std::lock_guard guard(lock_);
            ::close(fd);
            client_ = -1;
        }
    }

    Reply reply_;
    int listener_ = -1;
    int client_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<Frame> frames_;
    std::thread thread_;
};

/// A JSON value read by Python: the expression over `d` printed.
std::string Python(const std::string& json, const std::string& expression) {
    const QmTest::TempDir dir;
    const fs::path file = dir / "payload.json";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // Python opens it.
    std::ofstream(file) << json;
    // The expression lands inside print(), so values separated by commas come out with blanks
    // between them and a newline at the end. sys.argv[1] is the file.
    const auto r = QmTest::RunProcess(
        {"/usr/bin/python3", "-c", "import json,sys; d=json.load(open(sys.argv[1])); print(" + expression + ")", file.string()});
    EXPECT_EQ(r.exit_code, 0) << json << "\n" << r.err;
    return r.out;
}

// Offsets from the image base at which SetGame stores the pointers to its records.
constexpr uint64_t kPlaceRoot = 0x553B148;
constexpr uint64_t kBossRoot = 0x5562878;
constexpr uint64_t kPlayerRoot = 0x553B130;

/// The game's place, boss and level records in guest memory.
void SetGame(uint32_t place, int32_t boss, uint32_t level) {
    // Builds the pointer chains by hand. The place is reached from its root through a and b to c,
    // an array of three 160-byte entries, where it sits at byte 8 of entry 2, so at 2 * 160 + 8 =
    // 328. The 2 at a + 0x20 equals that index, and the 3 at b + 0x18 the number of entries.
    const uint64_t base = World().base();
    const uint64_t a = Allocate(0x40);
    const uint64_t b = Allocate(0x40);
    const uint64_t c = Allocate(160 * 3);
    Put<uint64_t>(base + kPlaceRoot, a);
    Put<int32_t>(a + 0x20, 2);
    Put<uint64_t>(a + 0x10, b);
    Put<int32_t>(b + 0x18, 3);
    Put<uint64_t>(b + 0x20, c);
    Put<uint32_t>(c + 2 * 160 + 8, place);
    const uint64_t d = Allocate(0x1700);
    Put<uint64_t>(base + kBossRoot, d);
    // The three slots lie 20 bytes apart, and -1 in the second field marks each as empty.
    for (const uint64_t slot : {0x1658, 0x166C, 0x1680}) Put<int32_t>(d + slot + 4, -1);
    // A boss goes into the middle slot, so a reader that looked at the first one alone would miss
    // it. With boss -1 all three stay empty.
    if (boss != -1) {
        Put<int32_t>(d + 0x166C, boss);
        Put<int32_t>(d + 0x166C + 4, 0);
    }
    const uint64_t e = Allocate(16);
    const uint64_t f = Allocate(0x100);
    Put<uint64_t>(base + kPlayerRoot, e);
    Put<uint64_t>(e + 8, f);
    Put<uint32_t>(f + 0x90, level);
}

// The area is the top byte and the block the next one: Place(21, 1) gives 0x15010101. The low half
// is filled so that a reader which fails to mask it off is noticed.
constexpr uint32_t Place(uint32_t area, uint32_t block) {
    return (area << 24) | (block << 16) | 0x0101;
}

class DiscordStatus : public ::testing::Test {
protected:
    // Points the status at the folder where the fake client binds its socket; it has to be set
    // before a round tries to connect.
    void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_RUNTIME_DIR"); }

    Runtime::Discord::Status Make(const std::string& application = "1234", Runtime::Discord::Names names = {}) {
        // Tests pass the time into Round themselves, so the 20 s retry costs no waiting. The 200
        // ms reply time is short because a silent client makes a round really wait for it.
        Runtime::Discord::Timing timing;
        timing.round = 1ms;
        timing.retry = 20000ms;
        timing.reply = 200ms;
        return Runtime::Discord::Status(World().base(), application, std::move(names), timing);
    }

    QmTest::TempDir dir_;
};

Runtime::Discord::Names TestNames() {
    const QmTest::TempDir dir;
    const fs::path file = dir / "names.txt";
    // One boss and two places are usable. The quotes and the tab in the boss name test escaping;
    // "p2200" has no name, "x1" an unknown letter and "b12nospace" no blank, so these three are
    // skipped.
    std::ofstream(file) << "l Lv\nb100 Father \"G\"\tthe Hunter\np2100 Central Yharnam\np2110 Cathedral Ward\n"
                        << "p2200\nx1 nothing\nb12nospace\n";
    // The folder goes away on return, so the names must be complete by the time LoadNames comes
    // back.
    return Runtime::Discord::LoadNames(file.c_str());
}

TEST(DiscordNames, PlaceNames) {
    const auto names = TestNames();
    EXPECT_EQ(names.level_label, "Lv");
    EXPECT_EQ(names.bosses.size(), 1u);
    EXPECT_EQ(names.places.size(), 2u);
    EXPECT_EQ(Runtime::Discord::PlaceName(names, Place(21, 1)), "Cathedral Ward");
    // Area 21 with block 1 is entry 2110. Block 2 has no entry of its own and falls back to 2100,
    // the area's name.
    EXPECT_EQ(Runtime::Discord::PlaceName(names, Place(21, 2)), "Central Yharnam");
    // Area 29 has its name without an entry in the list; an unlisted area such as 5 is shown by
    // its numbers, two digits each.
    EXPECT_EQ(Runtime::Discord::PlaceName(names, Place(29, 3)), "Chalice Dungeon");
    EXPECT_EQ(Runtime::Discord::PlaceName(names, Place(5, 7)), "m05_07");
}

TEST_F(DiscordStatus, HandshakeAndActivityParseAsJson) {
    FakeDiscord discord(dir_.path(), Reply::Ready);
    SetGame(Place(21, 1), -1, 42);
    // The quote and the backslash would break the handshake's JSON if they were not escaped.
    auto status = Make("ab\"cd\\ef", TestNames());
    testing::internal::CaptureStdout();
    // A single round reads the game, connects, waits for READY and sends the activity.
    status.Round(Clock::now());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Discord status: Cathedral Ward | Lv 42\nDiscord status: connected to Discord\n");
    // The round may return before the fake client's thread has recorded the activity.
    ASSERT_TRUE(discord.WaitFrames(2));
    const auto frames = discord.Frames();
    EXPECT_EQ(frames[0].op, 0u);
    EXPECT_EQ(Python(frames[0].payload, "d['v'], d['client_id']"), "1 ab\"cd\\ef\n");
    EXPECT_EQ(frames[1].op, 1u);
    const std::string activity = frames[1].payload;
    EXPECT_EQ(Python(activity, "d['cmd'], d['args']['pid'], d['nonce']"),
              "SET_ACTIVITY " + std::to_string(::getpid()) + " 1\n");
    EXPECT_EQ(Python(activity, "d['args']['activity']['details'], '|', d['args']['activity']['state'], '|', "
                               "d['args']['activity']['assets']['large_text']"),
              "Cathedral Ward | Lv 42 | Quillmoor\n");
    // Nothing new to say: nothing sent.
    status.Round(Clock::now());
    // That nothing arrives cannot be waited for, so a frame sent by mistake gets a fixed time to
    // show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(discord.Frames().size(), 2u);
}

TEST_F(DiscordStatus, BossNamesAreEscapedAndBlanked) {
    FakeDiscord discord(dir_.path(), Reply::Ready);
    SetGame(Place(21, 1), 100, 42);
    auto status = Make("1234", TestNames());
    status.Round(Clock::now());
    ASSERT_TRUE(discord.WaitFrames(2));
    // The quotes come back whole and the tab has become a blank. During a boss fight the boss
    // takes the details line and the place moves to the picture's text, where the game's name
    // stands otherwise.
    EXPECT_EQ(Python(discord.Frames()[1].payload, "d['args']['activity']['details'], '|', "
                                                  "d['args']['activity']['assets']['large_text']"),
              "Father \"G\" the Hunter | Cathedral Ward\n");
}

TEST_F(DiscordStatus, ABossWithoutANameShowsThePlace) {
    FakeDiscord discord(dir_.path(), Reply::Ready);
    SetGame(Place(29, 0), 555, 7);
    // Made without names, so the level label is the built-in "Level" and boss 555 cannot be named.
    auto status = Make();
    testing::internal::CaptureStdout();
    status.Round(Clock::now());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Discord status: Chalice Dungeon | Level 7\nDiscord status: connected to Discord\n");
    ASSERT_TRUE(discord.WaitFrames(2));
    EXPECT_EQ(Python(discord.Frames()[1].payload, "d['args']['activity']['assets']['large_text']"),
              "Chalice Dungeon\n");
}

TEST_F(DiscordStatus, ACloseNoticeIsFollowedByANewHandshake) {
    FakeDiscord discord(dir_.path(), Reply::Ready);
    SetGame(Place(21, 1), -1, 42);
    auto status = Make();
    status.Round(Clock::now());
    ASSERT_TRUE(discord.WaitFrames(2));
    discord.CloseNotice();
    // Lets the notice reach the socket before the round that has to find it.
    std::this_thread::sleep_for(50ms);
    testing::internal::CaptureStdout();
    status.Round(Clock::now());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Discord status: Discord closed the connection: {\"code\":1000,\"message\":\"bye\"}\n");
    EXPECT_FALSE(status.Connected());
    // The new connection comes in the very next round; the 20 s retry time does not apply after a
    // close notice.
    status.Round(Clock::now());
    EXPECT_TRUE(status.Connected());
    // Two handshakes and two activities: the new connection is told the status again although the
    // game has not changed.
    ASSERT_TRUE(discord.WaitFrames(4));
    const auto frames = discord.Frames();
    EXPECT_EQ(frames[2].op, 0u);
    EXPECT_EQ(frames[3].op, 1u);
    // The nonce counts on across connections.
    EXPECT_EQ(Python(frames[3].payload, "d['nonce']"), "2\n");
    EXPECT_EQ(discord.connections(), 2);
}

TEST_F(DiscordStatus, WithoutAClientItRetriesSilentlyEveryRetryTime) {
    SetGame(Place(21, 1), -1, 42);
    auto status = Make();
    const auto start = Clock::now();
    testing::internal::CaptureStdout();
    status.Round(start);
    // Five seconds is inside the retry time and the status has not changed, so this round neither
    // connects nor prints.
    status.Round(start + 5s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Discord status: m21_01 | Level 42\n");
    FakeDiscord discord(dir_.path(), Reply::Ready);
    // The client is there now, but the retry counts from the failed try at start: 19 s is too
    // early, 20 s is due.
    status.Round(start + 19s);
    EXPECT_FALSE(status.Connected());
    EXPECT_EQ(discord.connections(), 0);
    status.Round(start + 20s);
    EXPECT_TRUE(status.Connected());
}

TEST_F(DiscordStatus, ASilentClientFailsTheHandshake) {
    FakeDiscord discord(dir_.path(), Reply::Silence);
    SetGame(Place(21, 1), -1, 42);
    auto status = Make();
    const auto start = Clock::now();
    testing::internal::CaptureStdout();
    // Blocks for the 200 ms reply time, then gives the connection up without a message.
    status.Round(start);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Discord status: m21_01 | Level 42\n");
    EXPECT_FALSE(status.Connected());
    // A failed handshake starts the retry time like a failed connect, so one second later there is
    // still just one connection.
    status.Round(start + 1s);
    EXPECT_EQ(discord.connections(), 1);
}

TEST_F(DiscordStatus, AnOversizeFrameClosesTheConnection) {
    FakeDiscord discord(dir_.path(), Reply::Oversize);
    SetGame(Place(21, 1), -1, 42);
    auto status = Make();
    status.Round(Clock::now());
    EXPECT_FALSE(status.Connected());
    ASSERT_TRUE(discord.WaitFrames(1));
    std::this_thread::sleep_for(50ms);
    // An activity is sent only after a valid READY, so the handshake stays alone.
    EXPECT_EQ(discord.Frames().size(), 1u); // the handshake, and no activity
}

TEST_F(DiscordStatus, StartUpRunsItWhenThePresenceIsSwitchedOff) {
    FakeDiscord discord(dir_.path(), Reply::Ready);
    const QmTest::TempDir run;
    fs::create_directories(run / "app0" / "sce_sys");
    QmTest::ProcessOptions options;
    options.set_env = {{"QM_SKIP_CPU_CHECK", "1"},
                       {"ZIRI_DISCORD_STATUS", "false"},
                       {"QM_DISCORD_APP_ID", "99\"x"},
                       {"XDG_RUNTIME_DIR", dir_.path().string()}};
    // Removed so that settings in the environment of whoever runs the tests cannot change the
    // result.
    options.unset_env = {"QM_STRICT_HANDLES", "QM_DISCORD", "QM_DISCORD_NAMES"};
    const auto r = QmTest::RunProcess({QmTest::BuiltProgram("qm-runner"), QM_LINGER_BOOT, "--cpu-only", "--app0",
                                       (run / "app0").string(), "--user", (run / "user").string()},
                                      options);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Discord status: on (shown while the Discord app runs; QM_DISCORD=0 turns it off)\n"),
              std::string::npos)
        << r.out;
    // The boot file's image has none of the game's records: nothing to show
    // but the game's name.
    EXPECT_NE(r.out.find("Discord status: - | -\nDiscord status: connected to Discord\n"), std::string::npos)
        << r.out;
    // The program has ended by now, but the fake client's thread may still be reading what it
    // sent.
    ASSERT_TRUE(discord.WaitFrames(2));
    const auto frames = discord.Frames();
    EXPECT_EQ(Python(frames[0].payload, "d['client_id']"), "99\"x\n");
    // The pid is that of the started program, which is not known here, so it is only checked to be
    // positive.
    EXPECT_EQ(Python(frames[1].payload, "d['args']['activity']['assets']['large_text'], d['args']['pid'] > 0"),
              "Quillmoor True\n");
}

TEST(DiscordJson, TheApplicationIdIsCutAndEscaped) {
    // Quotes and backslashes are escaped, while the tab and the newline each become a blank.
    EXPECT_EQ(Runtime::Discord::JsonString("a\"b\\c\td\n", 255), "\"a\\\"b\\\\c d \"");
    // The limit counts characters of the source text, not the quotes around it: 40 come down to
    // 31, and the result has 33.
    EXPECT_EQ(Runtime::Discord::JsonString(std::string(40, 'x'), 31), "\"" + std::string(31, 'x') + "\"");
}

TEST(DiscordStart, NothingRunsWithoutAnApplicationId) {
    void* const image = reinterpret_cast<void*>(World().base());
    ::unsetenv("QM_DISCORD_APP_ID");
    // One capture spans all three start calls, so a line printed by any of them fails the test.
    testing::internal::CaptureStdout();
    runtime_discord_start(image);
    ::setenv("QM_DISCORD_APP_ID", "", 1);
    runtime_discord_start(image);
    ::setenv("QM_DISCORD_APP_ID", "1234", 1);
    ::setenv("QM_DISCORD", "0", 1);
    // The id is set this time, so QM_DISCORD=0 alone has to keep the status from starting.
    runtime_discord_start(image);
    ::unsetenv("QM_DISCORD");
    ::unsetenv("QM_DISCORD_APP_ID");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
