// The services library through its place in the binding chain: user and
// system services, the command channel and quitting, trophies, the offline
// answers and the dialogs.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "gpu/shim/gpu_shim.h"
#include "runtime/binding/binding.h"
#include "runtime/fs/file_system.h"
#include "runtime/save_data/save_data.h"
#include "runtime/save_data/save_exports.h"
#include "runtime/services/dialogs.h"
#include "runtime/services/services.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

/// The services' function for a console symbol, found through the import
/// name that the game's boot file would carry.
template <typename F>
F* Service(const char* symbol) {
    // Only the import name goes to the resolver; the console symbol is just the search key, and
    // the first matching pair wins. The cast to `F*` is unchecked, so each caller must spell out
    // the service's real signature unless it only looks at the address.
    for (const auto& pair : Runtime::Binding::ImportNames()) {
        if (std::strcmp(pair.symbol, symbol) == 0) {
            return reinterpret_cast<F*>(runtime_services_resolve(pair.import_name));
        }
    }
    // The failure is recorded but the test goes on, so a caller that uses the result at once calls
    // a null pointer. Inside an `EXPECT_EXIT` block the recorded failure stays in the child, and
    // the parent sees only how that child ended.
    ADD_FAILURE() << "no import name for " << symbol;
    return nullptr;
}

// Error codes are written as unsigned hex above the `int32_t` range while the services return
// signed values. The cast keeps the bits, so 0x80960005 becomes -2137653243 and both sides of the
// comparison have one type.
constexpr int32_t Code(uint32_t value) {
    return static_cast<int32_t>(value);
}

// A file that cannot be opened gives an empty vector, so a missing log shows up as a wrong line
// count. A last line without a newline still counts.
std::vector<std::string> Lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/// A user folder and app0 for the run, the save library initialised.
class ServicesTest : public ::testing::Test {
protected:
    // Only the app folder is made by name here. Tests that prepare `trophies.log` open it straight
    // away, so they count on the user folder being there once the file layer is configured. The
    // environment is cleared because a value set by one test, such as "Eileen", would otherwise
    // reach the next one in the same process.
    void SetUp() override {
        fs::create_directories(dir_ / "app" / "sce_sys");
        runtime_file_configure((dir_ / "app").c_str(), (dir_ / "user").c_str());
        runtime_savedata_configure("CUSA99901");
        ::unsetenv("QM_USER_NAME");
        ::unsetenv("QM_IME_TEXT");
    }
    // The quit clock and the mounts are shared by the whole process. An empty clock makes sure
    // that no lambda is left pointing at a finished test's locals, and the mounts go while `dir_`,
    // the folder they point into, still exists.
    void TearDown() override {
        Runtime::Services::SetQuitClock({});
        for (const char* prefix : {"/app0", "/hostapp", "/temp0", "/download0", "/data"}) {
            runtime_file_unmount(prefix);
        }
    }
    fs::path User() const { return dir_ / "user"; }
    fs::path App() const { return dir_ / "app"; }

    // GoogleTest builds a new fixture for each test, so each one starts with its own folder and no
    // trophy log or chunk file from a test before it.
    QmTest::TempDir dir_;
};

using Launch = int32_t(const char*, uint64_t);

// --- binding ---------------------------------------------------------------

TEST(ServicesBinding, TheChainBindsEveryServiceNameAndTrueIsNotOnline) {
    // "true" is on for the class-based switches but not here: only a
    // leading "1" sends network names to the online libraries.
    ::setenv("QM_ONLINE", "true", 1);
    // A name that was sent to the online side and fell back would print a line. The empty capture
    // therefore shows that "true" did not switch any of these names over.
    testing::internal::CaptureStdout();
    size_t bound = 0;
    for (const char* symbol : {"sceNetSocket", "sceNpGetState", "sceHttpInit", "sceSslInit",
                               "sceUserServiceGetUserName", "sceNpTrophyUnlockTrophy", "sceImeDialogInit",
                               "sceDiscMap_8A828CAEE7EDD5E9"}) {
        // These functions are never called, only compared with null, so the `void()` type need not
        // match. The expected total below has to change together with the list.
        bound += Service<void()>(symbol) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(bound, 8u);
    ::unsetenv("QM_ONLINE");
}

TEST(ServicesBinding, OnlineNamesWithoutAnOnlineVersionFallBackWithOneLine) {
    // A fresh process: the switch is read once per run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The "threadsafe" style runs the test binary again for the child, so the variable is set
    // before anything there has read the switch; a plain fork could inherit a value already read.
    // The checks are folded into the exit code because assertions made in a child do not reach the
    // parent. Both names must resolve, yet only the first may print the line.
    EXPECT_EXIT(
        {
            ::setenv("QM_ONLINE", "1", 1);
            testing::internal::CaptureStdout();
            const bool net = Service<void()>("sceNpWebApiCreateContext") != nullptr;
            const bool trophy = Service<void()>("sceNpTrophyCreateContext") != nullptr;
            const std::string out = testing::internal::GetCapturedStdout();
            const bool line = out == "Co-op: sceNpWebApiCreateContext has no online version; using the "
                                     "offline one\n";
            std::_Exit(net && trophy && line ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ServicesBinding, TheOnlineHttpSendIsFoundWithoutAFallBackLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The kernel functions are registered before the lookup, and the same import name is then
    // resolved by two routes. Equal, non-null addresses prove that the online function was bound;
    // a non-null result alone could also be the offline one.
    EXPECT_EXIT(
        {
            ::setenv("QM_ONLINE", "1", 1);
            qmgpu_register_kernel();
            const char* import_name = nullptr;
            for (const auto& pair : Runtime::Binding::ImportNames()) {
                if (std::strcmp(pair.symbol, "sceHttpSendRequest") == 0) import_name = pair.import_name;
            }
            testing::internal::CaptureStdout();
            void* bound = import_name != nullptr ? runtime_services_resolve(import_name) : nullptr;
            const std::string out = testing::internal::GetCapturedStdout();
            const bool online = bound != nullptr && bound == qmgpu_resolve(import_name);
            std::_Exit(online && out.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// --- user and system services -------------------------------------------------

TEST_F(ServicesTest, UserNameNeedsRoomForItsTerminator) {
    // "Hunter" has six letters, so with its terminator it needs seven bytes: a size of 7 succeeds
    // and 6 is refused. An unknown user and a null buffer share a different code from the one for
    // too little room.
    auto* name = Service<int32_t(int32_t, char*, uint64_t)>("sceUserServiceGetUserName");
    char buffer[16] = {};
    EXPECT_EQ(name(1, buffer, 7), 0);
    EXPECT_STREQ(buffer, "Hunter");
    EXPECT_EQ(name(1, buffer, 6), Code(0x8096000A));
    EXPECT_EQ(name(2, buffer, 16), Code(0x80960005));
    EXPECT_EQ(name(1, nullptr, 16), Code(0x80960005));
    ::setenv("QM_USER_NAME", "Eileen", 1);
    // The new name shows up without any configuring in between, so the service must not keep the
    // name from its first call.
    EXPECT_EQ(name(1, buffer, 16), 0);
    EXPECT_STREQ(buffer, "Eileen");
}

TEST_F(ServicesTest, TheLoginEventIsHandedOutOnce) {
    // The first call must find the login event still pending, so no other test here may take it in
    // the same process. The -5 fill shows that both fields are really written.
    auto* event = Service<int32_t(int32_t*)>("sceUserServiceGetEvent");
    int32_t record[2] = {-5, -5};
    EXPECT_EQ(event(record), 0);
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(record[1], 1);
    EXPECT_EQ(event(record), Code(0x80960007));
}

TEST_F(ServicesTest, SystemParameters) {
    auto* param = Service<int32_t(int32_t, int32_t*)>("sceSystemServiceParamGetInt");
    int32_t value = -1;
    // `value` starts at -1, so a call that returned 0 without storing anything would be noticed. A
    // null pointer is answered with an error code, whereas an unknown parameter number ends the
    // process.
    EXPECT_EQ(param(1000, &value), 0);
    EXPECT_EQ(value, 1);
    ::setenv("QM_LANGUAGE", "12", 1);
    EXPECT_EQ(param(1, &value), 0);
    EXPECT_EQ(value, 12);
    ::unsetenv("QM_LANGUAGE");
    EXPECT_EQ(param(1, nullptr), Code(0x80A10003));
}

TEST(SystemParameter, TimeZoneOffsetIsInMinutes) {
    // India is 5 hours 30 minutes ahead, Newfoundland in winter 3 hours 30
    // behind: both round toward zero from seconds.
    for (const auto& [zone, minutes] : {std::pair{"Asia/Kolkata", 330}, std::pair{"America/St_Johns", -210}}) {
        // Each zone gets its own child because `TZ` and `tzset` change the whole process. Worked
        // through, 19800 seconds / 60 gives 330 for India and -12600 / 60 gives -210 for
        // Newfoundland, or -9000 / 60 = -150 in summer.
        EXPECT_EXIT(
            {
                ::setenv("TZ", zone, 1);
                ::tzset();
                auto* param = Service<int32_t(int32_t, int32_t*)>("sceSystemServiceParamGetInt");
                int32_t value = 0;
                param(4, &value);
                // St John's keeps summer time; in summer it is 2 hours 30 behind.
                const bool ok = value == minutes || (minutes == -210 && value == -150);
                std::_Exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST(SystemParameter, AnUnknownParameterStopsTheRun) {
    auto* param = Service<int32_t(int32_t, int32_t*)>("sceSystemServiceParamGetInt");
    int32_t value = 0;
    // The text is matched against the child's stderr, so the message has to go there and not to
    // stdout. The stop happens inside `param`; if the call returned, the death test would fail.
    EXPECT_EXIT(param(6, &value), testing::ExitedWithCode(21), "STOP: unsupported system parameter 6\n");
}

// --- the command channel and quitting ---------------------------------------

TEST_F(ServicesTest, MenuCommandsGiveTheGamesOwnTexts) {
    auto* launch = Service<Launch>("sceSystemServiceLaunchWebBrowser");
    // The web browser call doubles as the command channel: the text picks the command and the
    // return value carries the answer.
    EXPECT_EQ(launch("qm:l", 0), 40330);
    EXPECT_EQ(launch("qm:r", 0), 40300);
    EXPECT_EQ(launch("qm:y", 0), 0);
    // None of these three texts is a command, and each must print the line and return 0. "qm:lx"
    // shows that a command is compared as a whole, since a prefix match would answer it like
    // "qm:l"; null takes the same path as a web address.
    testing::internal::CaptureStdout();
    EXPECT_EQ(launch("https://example.invalid/", 0), 0);
    EXPECT_EQ(launch(nullptr, 0), 0);
    EXPECT_EQ(launch("qm:lx", 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: SystemService: web browser request ignored (offline)\n"
              "Runtime: SystemService: web browser request ignored (offline)\n"
              "Runtime: SystemService: web browser request ignored (offline)\n");
}

TEST_F(ServicesTest, ConfirmWithoutAPendingQuitDisarms) {
    // This test runs in the main test process, so a quit carried out by mistake would end the
    // whole run with code 0 instead of failing one check. Each call that must not quit is
    // therefore tested simply by returning.
    auto* launch = Service<Launch>("sceSystemServiceLaunchWebBrowser");
    EXPECT_EQ(launch("qm:d", 0), 0);
    // Not armed: the logo screen does nothing and "qm:t" does not quit.
    runtime_quit_on_open("/app0/menu/logo_sce.dds");
    EXPECT_EQ(launch("qm:t", 0), 0);
    EXPECT_EQ(launch("qm:p", 0), 0);
    // "qm:p" makes a quit pending and "qm:d" uses it up: the first "qm:d" answers 1 and arms, the
    // next finds nothing pending, answers 0 and disarms.
    EXPECT_EQ(launch("qm:d", 0), 1);
    EXPECT_EQ(launch("qm:d", 0), 0); // taken, and the arming cleared again
    runtime_quit_on_open("/app0/menu/logo_sce.dds");
}

/// The quit sequence without a window: the process ends with code 0 once the
/// quit is carried out. Each case runs in its own process.
TEST_F(ServicesTest, ArmedQuitEndsAtTheLogoScreenThirtySecondsLater) {
    // The clock reads `now` by reference, so adding to the variable moves time without sleeping:
    // armed at 1000, logo screen at 1030. Exit code 2 means the arming was refused, 3 means that
    // the logo screen returned without quitting, and 0 can only come from the quit itself.
    EXPECT_EXIT(
        {
            int64_t now = 1000;
            Runtime::Services::SetQuitClock([&] { return now; });
            auto* launch = Service<Launch>("sceSystemServiceLaunchWebBrowser");
            launch("qm:p", 0);
            if (launch("qm:d", 0) != 1) std::_Exit(2);
            now += 30;
            runtime_quit_on_open("/app0/menu/other.dds");
            runtime_quit_on_open("/app0/menu/logo_sce.dds");
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ServicesTest, ArmingLapsesAfter120Seconds) {
    // Here reaching the last line is the success, hence the expected code 3. The arming is made at
    // 1000 and tried at 1120, so it must already be gone at exactly 120 seconds, both for the logo
    // screen and for "qm:t".
    EXPECT_EXIT(
        {
            int64_t now = 1000;
            Runtime::Services::SetQuitClock([&] { return now; });
            auto* launch = Service<Launch>("sceSystemServiceLaunchWebBrowser");
            launch("qm:p", 0);
            launch("qm:d", 0);
            now += 120;
            runtime_quit_on_open("/app0/menu/logo_sce.dds");
            launch("qm:t", 0);
            std::_Exit(3);
        },
        testing::ExitedWithCode(3), "");
}

TEST_F(ServicesTest, QuitWaitsForTheLastSaveUnmount) {
    // The distinct exit codes tell the failures apart: 4 for a save function not in the table, 5
    // for a mount that failed or was not counted, 3 for a quit that had still not come after the
    // unmount. The save must be mounted before the logo screen is opened, or there is nothing for
    // the quit to wait for.
    EXPECT_EXIT(
        {
            int64_t now = 1000;
            Runtime::Services::SetQuitClock([&] { return now; });
            auto save = [](const char* symbol) {
                // The save functions are taken straight from the export table by their console
                // names, not through `Service`, and the caller casts each one to its signature.
                for (size_t i = 0; i < Runtime::SaveData::kSaveExportCount; ++i) {
                    if (std::strcmp(Runtime::SaveData::kSaveExports[i].name, symbol) == 0) {
                        return Runtime::SaveData::kSaveExports[i].function;
                    }
                }
                std::_Exit(4);
            };
            reinterpret_cast<int32_t (*)(const void*)>(save("sceSaveDataInitialize3"))(nullptr);
            unsigned char request[64] = {};
            const int32_t user = 1;
            const char* folder = "SAVEDATA00";
            const uint32_t mode = 4 | 32;
            std::memcpy(request, &user, 4);
            std::memcpy(request + 16, &folder, 8);
            std::memcpy(request + 40, &mode, 4);
            unsigned char result[64] = {};
            auto* mount = reinterpret_cast<int32_t (*)(const void*, void*)>(save("sceSaveDataMount"));
            if (mount(request, result) != 0 || runtime_savedata_mounted() != 1) std::_Exit(5);
            auto* launch = Service<Launch>("sceSystemServiceLaunchWebBrowser");
            launch("qm:p", 0);
            launch("qm:d", 0);
            now += 30;
            runtime_quit_on_open("/app0/menu/logo_sce.dds");
            // Still running with the save mounted; the unmount ends the game.
            auto* umount = reinterpret_cast<int32_t (*)(const char*)>(save("sceSaveDataUmount"));
            umount(reinterpret_cast<const char*>(result));
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ServicesTest, QuitWithoutAWindowClosesDownWithCodeZero) {
    // "qm:q" needs neither the pending step nor a confirmation, so no clock is set. The call
    // itself must not return; if it does, the child ends with 3.
    EXPECT_EXIT(
        {
            Service<Launch>("sceSystemServiceLaunchWebBrowser")("qm:q", 0);
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
}

// --- trophies ------------------------------------------------------------------

using Unlock = int32_t(int32_t, int32_t, int32_t, int32_t*);

TEST_F(ServicesTest, ATrophyIsLoggedOnce) {
    auto* unlock = Service<Unlock>("sceNpTrophyUnlockTrophy");
    // The seed 7 is neither of the results used in these tests: -1 means that no platinum came
    // with this unlock, and 0 is the id of the platinum trophy.
    int32_t platinum = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(unlock(1, 2, 5, &platinum), 0);
    EXPECT_EQ(platinum, -1);
    // Unlocking again still succeeds and prints, but must not add a second line to the log. The
    // check with `rfind("5 ", 0)` looks at position 0 only, so it is a "starts with" test that "15
    // " would not pass; the rest of the line is left unchecked.
    EXPECT_EQ(unlock(1, 2, 5, &platinum), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: trophy 5 unlocked\nRuntime: trophy 5 unlocked\n");
    const auto lines = Lines(User() / "trophies.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("5 ", 0), 0u) << lines[0];
}

TEST_F(ServicesTest, TheLastOfTrophies1To33AddsPlatinum) {
    {
        // The inner block closes the stream, so the lines are on disk before the service reads
        // them. The file then holds 32 + 2 = 34 lines, with only trophy 33 still needed for
        // platinum.
        std::ofstream log(User() / "trophies.log");
        for (int id = 1; id <= 32; ++id) log << id << " 1700000000\n";
        log << "200 1700000000\n"; // out of range: ignored
        log << "not a line\n";
    }
    auto* unlock = Service<Unlock>("sceNpTrophyUnlockTrophy");
    int32_t platinum = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(unlock(1, 2, 33, &platinum), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: trophy 33 unlocked\nRuntime: trophy 0 unlocked\n");
    EXPECT_EQ(platinum, 0);
    const auto lines = Lines(User() / "trophies.log");
    // The two ignored lines stay in the file, so the new entries land at index 34 and 35: first
    // the trophy that completed the set, then the platinum with id 0.
    ASSERT_EQ(lines.size(), 36u);
    EXPECT_EQ(lines[34].rfind("33 ", 0), 0u);
    EXPECT_EQ(lines[35].rfind("0 ", 0), 0u);
}

TEST_F(ServicesTest, AnIgnoredLogLineDoesNotCountAsUnlocked) {
    {
        std::ofstream log(User() / "trophies.log");
        log << "200 1700000000\n";
    }
    testing::internal::CaptureStdout();
    // A party unlock prints its own line and then the ordinary one. Both calls return 0 and print,
    // although the file grows by just one line over the two of them, from 1 to 2.
    EXPECT_EQ(runtime_trophy_unlock_from_party(200), 0);
    EXPECT_EQ(runtime_trophy_unlock_from_party(8), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: trophy 200 unlocked (party)\nRuntime: trophy 200 unlocked\n"
              "Runtime: trophy 8 unlocked (party)\nRuntime: trophy 8 unlocked\n");
    EXPECT_EQ(Lines(User() / "trophies.log").size(), 2u);
}

TEST_F(ServicesTest, TrophyInfoClearsSizedRecords) {
    // The first eight bytes of each record hold its size as set by the caller. With 24, bytes 8 to
    // 23 are cleared, while the size field is skipped and byte 24 keeps its 0xAB.
    auto* info = Service<int32_t(int32_t, int32_t, void*, void*)>("sceNpTrophyGetGameInfo");
    unsigned char details[32];
    std::memset(details, 0xAB, sizeof(details));
    const uint64_t size = 24;
    std::memcpy(details, &size, 8);
    unsigned char huge[16];
    std::memset(huge, 0xAB, sizeof(huge));
    // A size of 5000 is taken as not plausible: the record is left alone and the call still
    // returns 0. The array has only 16 bytes, so clearing by the stated size would overrun it.
    const uint64_t too_big = 5000;
    std::memcpy(huge, &too_big, 8);
    EXPECT_EQ(info(1, 1, details, huge), 0);
    for (int i = 8; i < 24; ++i) EXPECT_EQ(details[i], 0) << i;
    EXPECT_EQ(details[24], 0xAB);
    EXPECT_EQ(huge[8], 0xAB);
}

// --- offline answers ---------------------------------------------------------------

TEST_F(ServicesTest, CreationsOfAnyKindTakeConsecutiveIds) {
    // Network, HTTP and trophy creations draw from one shared counter. The ids are compared with
    // each other and not with fixed numbers, since tests that ran earlier in the process may have
    // moved the counter on.
    const int32_t a = Service<int32_t()>("sceNetPoolCreate")();
    const int32_t b = Service<int32_t()>("sceHttpCreateTemplate")();
    int32_t c = 0;
    EXPECT_EQ(Service<int32_t(int32_t*)>("sceNpTrophyCreateHandle")(&c), 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, b + 1);
}

TEST_F(ServicesTest, SocketCallsAreUnreachable) {
    // The service hands out a pointer to its error number, so the value is read again after each
    // failing call: 51 for the socket, then 47 for the unsupported address family.
    auto* errno_loc = Service<int32_t*()>("sceNetErrnoLoc");
    EXPECT_EQ(Service<int32_t(int32_t, int32_t, int32_t)>("sceNetSocket")(2, 1, 0), Code(0x80410133));
    EXPECT_EQ(*errno_loc(), 51);
    auto* pton = Service<int32_t(int32_t, const char*, void*)>("sceNetInetPton");
    uint32_t address = 0;
    EXPECT_EQ(pton(10, "::1", &address), Code(0x80410116));
    EXPECT_EQ(*errno_loc(), 47);
    EXPECT_EQ(pton(2, "127.0.0.1", &address), 1);
    EXPECT_EQ(address, Service<uint32_t(uint32_t)>("sceNetHtonl")(0x7F000001));
    EXPECT_EQ(pton(2, "localhost", &address), 0);
    char text[16];
    auto* ntop = Service<const char*(int32_t, const void*, char*, uint32_t)>("sceNetInetNtop");
    EXPECT_STREQ(ntop(2, &address, text, sizeof(text)), "127.0.0.1");
    EXPECT_EQ(ntop(2, &address, text, 4), nullptr);
}

TEST_F(ServicesTest, HttpAndNpAnswerSignedOut) {
    EXPECT_EQ(Service<int32_t()>("sceHttpSendRequest")(), Code(0x80431063));
    uint64_t epoll = 0;
    EXPECT_EQ(Service<int32_t(int32_t, uint64_t*)>("sceHttpCreateEpoll")(1, &epoll), 0);
    EXPECT_GT(epoll, 256u);
    int32_t state = 0;
    EXPECT_EQ(Service<int32_t(int32_t, int32_t*)>("sceNpGetState")(1, &state), 0);
    EXPECT_EQ(state, 1);
    int32_t result = 0;
    // Two results are in play: the poll itself succeeds with 0, and the error of the request it
    // asks about arrives through the pointer.
    EXPECT_EQ(Service<int32_t(int32_t, int32_t*)>("sceNpPollAsync")(1, &result), 0);
    EXPECT_EQ(result, Code(0x80550006));
    // The names differ only in their last letter, so a comparison that stopped early would call
    // them equal. A mismatch and a null argument have separate codes.
    const char a[16] = "hunter";
    const char b[16] = "hunted";
    auto* compare = Service<int32_t(const void*, const void*)>("sceNpCmpOnlineId");
    EXPECT_EQ(compare(a, a), 0);
    EXPECT_EQ(compare(a, b), Code(0x80550609));
    EXPECT_EQ(compare(a, nullptr), Code(0x80550003));
}

TEST_F(ServicesTest, MouseReadsOneStillRecord) {
    // There is room for eight records of 40 bytes, and eight are asked for, but just one is
    // returned. Byte 39 ends the first record and must be zero; byte 40 starts the second and must
    // keep its fill.
    unsigned char records[8 * 40];
    std::memset(records, 0xCD, sizeof(records));
    auto* read = Service<int32_t(int32_t, void*, int32_t)>("sceMouseRead");
    EXPECT_EQ(read(1, records, 8), 1);
    EXPECT_EQ(records[39], 0);
    EXPECT_EQ(records[40], 0xCD);
    EXPECT_EQ(read(1, records, 0), Code(0x80DF0001));
}

using ChunkIds = int32_t(int32_t, uint16_t*, uint32_t, uint32_t*);
using Locus = int32_t(int32_t, const uint16_t*, uint32_t, uint8_t*);

TEST_F(ServicesTest, PlayGoReadsItsChunkCountFromTheChunkFile) {
    // The chunk count is taken from offset 10 of the file, so twelve bytes are enough for this
    // header. The file has to exist before `scePlayGoInitialize`, which reports the count it
    // found.
    std::string header(12, '\0');
    header[10] = 4;
    QmTest::WriteFile(App() / "sce_sys" / "playgo-chunk.dat", header);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Service<int32_t(const void*)>("scePlayGoInitialize")(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: PlayGo initialized; 4 chunks, all installed locally\n");
    int32_t handle = 0;
    EXPECT_EQ(Service<int32_t(int32_t*, const void*)>("scePlayGoOpen")(&handle, nullptr), 0);
    EXPECT_EQ(handle, 1);

    auto* ids = Service<ChunkIds>("scePlayGoGetChunkId");
    uint16_t list[8] = {};
    uint32_t count = 0;
    EXPECT_EQ(ids(handle, list, 8, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(list[3], 3);
    // A list shorter than the total is filled as far as it goes, and `count` tells how many were
    // written: 2 of 4. A null list with room 0 asks for the total instead, while a real list with
    // room 0 is an error.
    EXPECT_EQ(ids(handle, list, 2, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids(handle, nullptr, 0, &count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(ids(handle, list, 0, &count), Code(0x80B2000B));
    EXPECT_EQ(ids(2, list, 8, &count), Code(0x80B20009));

    auto* locus = Service<Locus>("scePlayGoGetLocus");
    // Ids run from 0 to 3, so 4 is one past the end. The call works through the list in order and
    // fails at the bad id: the first two results are already stored, and the third keeps its 9.
    const uint16_t asked[3] = {0, 3, 4};
    uint8_t loci[3] = {9, 9, 9};
    EXPECT_EQ(locus(handle, asked, 3, loci), Code(0x80B2000C));
    EXPECT_EQ(loci[0], 3);
    EXPECT_EQ(loci[1], 3);
    EXPECT_EQ(loci[2], 9);
}

TEST_F(ServicesTest, PlayGoWithoutTheChunkFileHasOneChunk) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The binary is run again for this case, so no count loaded by an earlier PlayGo test can be
    // mistaken for the fallback. The null list asks for the total number of chunks.
    EXPECT_EXIT(
        {
            Service<int32_t(const void*)>("scePlayGoInitialize")(nullptr);
            int32_t handle = 0;
            Service<int32_t(int32_t*, const void*)>("scePlayGoOpen")(&handle, nullptr);
            uint32_t count = 0;
            Service<ChunkIds>("scePlayGoGetChunkId")(handle, nullptr, 0, &count);
            std::_Exit(count == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// --- dialogs ---------------------------------------------------------------------

TEST_F(ServicesTest, MessageDialogCompletesAtOnce) {
    auto* init = Service<int32_t(const void*)>("sceMsgDialogInitialize");
    auto* open = Service<int32_t(const void*)>("sceMsgDialogOpen");
    auto* status = Service<int32_t()>("sceMsgDialogUpdateStatus");
    auto* term = Service<int32_t()>("sceMsgDialogTerminate");
    // The calls must come in the order initialize, open, terminate, and the status follows them: 1
    // once initialized, 3 once opened, 0 after the end. Opening too early and terminating twice
    // give the same code; a second initialize has its own. The test ends terminated, so the dialog
    // is left as it was found.
    EXPECT_EQ(open(nullptr), Code(0x80B80003));
    EXPECT_EQ(init(nullptr), 0);
    EXPECT_EQ(init(nullptr), Code(0x80B80004));
    EXPECT_EQ(status(), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(open(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: MsgDialog opened; completed immediately (no dialog UI yet)\n");
    EXPECT_EQ(status(), 3);
    EXPECT_EQ(term(), 0);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(term(), Code(0x80B80003));
}

/// The game's IME parameter record with its text buffer.
struct ImeParameter {
    unsigned char record[96] = {};
    std::vector<uint16_t> buffer;
    // Eight spare units follow the allowed length, filled with 0xEEEE, so that a missing
    // terminator or a write past the end can be seen. The first unit is zero, which makes the
    // starting text empty.
    explicit ImeParameter(uint32_t max_length) : buffer(max_length + 8, 0xEEEE) {
        buffer[0] = 0;
        std::memcpy(record + 36, &max_length, 4);
        // The record holds the raw address of the vector's storage, at byte 40 after the length at
        // byte 36. The buffer must therefore not be resized, and a copy of this struct would still
        // point at the first one's text.
        uint16_t* text = buffer.data();
        std::memcpy(record + 40, &text, 8);
    }
};

using ImeInit = int32_t(const void*, const void*);

TEST_F(ServicesTest, PresetImeTextIsCutToTheMaximumLength) {
    ::setenv("QM_IME_TEXT", "ABCDEFGHIJKLMNOPQRST", 1);
    // The preset has 20 letters and the limit is 16, so the text ends at "P" and unit 16 holds the
    // terminator. The limit does not include the terminator, so the caller's buffer needs one unit
    // more than it.
    ImeParameter parameter(16);
    EXPECT_EQ(Service<ImeInit>("sceImeDialogInit")(parameter.record, nullptr), 0);
    EXPECT_EQ(Service<int32_t()>("sceImeDialogGetStatus")(), 2);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(parameter.buffer.data())), u"ABCDEFGHIJKLMNOP");
    EXPECT_EQ(parameter.buffer[16], 0);
    int32_t end = -1;
    EXPECT_EQ(Service<int32_t(int32_t*)>("sceImeDialogGetResult")(&end), 0);
    EXPECT_EQ(end, 0);
    // A second init without a term is refused.
    EXPECT_EQ(Service<ImeInit>("sceImeDialogInit")(parameter.record, nullptr), Code(0x80BC0003));
    // Terminating resets the status to 0 and discards the result, so a result has to be fetched
    // before this call.
    EXPECT_EQ(Service<int32_t()>("sceImeDialogTerm")(), 0);
    EXPECT_EQ(Service<int32_t()>("sceImeDialogGetStatus")(), 0);
    EXPECT_EQ(Service<int32_t(int32_t*)>("sceImeDialogGetResult")(&end), Code(0x80BC0101));
}

TEST_F(ServicesTest, ACharacterAboveTheBasicPlaneNeedsTwoUnitsOfRoom) {
    // "ab" then U+1F600: with room for 3 units the pair does not fit.
    ::setenv("QM_IME_TEXT", "ab\xF0\x9F\x98\x80", 1);
    // The letters take two units and the pair two more, 4 in all. With a limit of 3 the whole
    // character is dropped, since storing its first half would leave a lone surrogate in the
    // game's text.
    ImeParameter tight(3);
    EXPECT_EQ(Service<ImeInit>("sceImeDialogInit")(tight.record, nullptr), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(tight.buffer.data())), u"ab");
    // The dialog has to be terminated here, or the second init would be refused as already
    // running.
    Service<int32_t()>("sceImeDialogTerm")();
    ImeParameter roomy(4);
    EXPECT_EQ(Service<ImeInit>("sceImeDialogInit")(roomy.record, nullptr), 0);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(roomy.buffer.data())), u"ab\U0001F600");
    Service<int32_t()>("sceImeDialogTerm")();
}

TEST_F(ServicesTest, WithoutAWindowTheImeCompletesWithTheDefaultText) {
    ImeParameter parameter(16);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Service<ImeInit>("sceImeDialogInit")(parameter.record, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Runtime: ImeDialog text: Hunter\n");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(parameter.buffer.data())), u"Hunter");
    // Even a dialog that has completed blocks the next init until it is terminated. The null
    // record is tried only after that, so that its own code is seen and not the one for a busy
    // dialog.
    EXPECT_EQ(Service<ImeInit>("sceImeDialogInit")(parameter.record, nullptr), Code(0x80BC0003));
    Service<int32_t()>("sceImeDialogTerm")();
    EXPECT_EQ(Service<ImeInit>("sceImeDialogInit")(nullptr, nullptr), Code(0x80BC0004));
}

TEST(Utf16ToUtf8, PairsLoneSurrogatesAndRoom) {
    using Runtime::Services::utf16_to_utf8;
    const uint16_t pair[] = {u'a', 0xD83D, 0xDE00, 0xDC00, 0};
    char out[32];
    // The return value counts bytes without the terminator: 1 for "a", 4 for the pair and 3 for
    // the lone 0xDC00, which is encoded on its own, make 8. The zero unit ends the input before
    // the limit of 8 units.
    EXPECT_EQ(utf16_to_utf8(pair, 8, out, sizeof(out)), 8u);
    EXPECT_STREQ(out, "a\xF0\x9F\x98\x80\xED\xB0\x80");
    // A sequence is written only while five bytes of room remain.
    EXPECT_EQ(utf16_to_utf8(pair, 8, out, 6), 5u);
    EXPECT_STREQ(out, "a\xF0\x9F\x98\x80");
    // With 6 bytes, "a" leaves 5 and the pair still fits, giving 5. With 5 bytes, "a" leaves only
    // 4, so the pair is left out whole and the result is 1. The output is terminated in both
    // cases.
    EXPECT_EQ(utf16_to_utf8(pair, 8, out, 5), 1u);
    EXPECT_STREQ(out, "a");
    // Null input counts as empty text: nothing is read, but the terminator is still written, so
    // `out` no longer holds the earlier result.
    EXPECT_EQ(utf16_to_utf8(nullptr, 8, out, sizeof(out)), 0u);
    EXPECT_STREQ(out, "");
}

} // namespace
