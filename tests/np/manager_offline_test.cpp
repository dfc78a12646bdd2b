// NpManager with QM_ONLINE off: its registration connects nothing, the game
// reads the user as signed out, and the 58 records it adds are the console's
// NIDs of libSceNpManager and its two companion libraries, in order.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_handler.h"
#include "emulator/core/libraries/np/np_manager.h"
#include "np/np_rig.h"
#include "runtime/binding/hle_symbols.h"

namespace {

using namespace Libraries::Np::NpManager;

const bool kOffline = [] { return unsetenv("QM_ONLINE") == 0; }();

struct Published {
    const char* nid;
    const char* library;
};

// libSceNpManager's records as the console publishes them: M =
// libSceNpManager, T = libSceNpManagerForToolkit, C = libSceNpManagerCompat.
constexpr Published kManagerRecords[] = {
    {"GpLQDNKICac", "M"}, {"eiqMCt9UshI", "M"}, {"2rsFmlGWleQ", "M"}, {"8Z2Jc5GvGDI", "M"},
    {"KfGZg2y73oM", "M"}, {"r6MyYJkryz8", "M"}, {"KZ1Mj9yEGYc", "M"}, {"TPMbgIxvog0", "M"},
    {"ilwLM4zOmu4", "M"}, {"m9L3O6yst-U", "M"}, {"OzKvTvg3ZYU", "M"}, {"-QglDeRr8D8", "M"},
    {"jyi5p9XWUSs", "M"}, {"uqcPJLWL08M", "M"}, {"S7QTn72PrDw", "M"}, {"Ghz9iWDUtC4", "M"},
    {"JT+t00a3TxA", "M"}, {"8VBTeRf1ZwI", "M"}, {"q3M7XzBKC3s", "M"}, {"IPb1hd1wAGc", "M"},
    {"oPO9U42YpgI", "M"}, {"KO+11cgC7N0", "M"}, {"C0gNCiRIi4U", "M"}, {"uFJpaKNBAj4", "M"},
    {"KswxLxk4c1Y", "M"}, {"aJZyCcHxzu4", "M"}, {"Ybu6AxV6S0o", "M"}, {"GImICnh+boA", "M"},
    {"xViqJdDgKl0", "M"}, {"e-ZuhGEoeC4", "M"}, {"a8R9-75u4iM", "M"}, {"rbknaUjpqWo", "M"},
    {"p-o74CnoNzY", "M"}, {"XDncXQIJUSk", "M"}, {"eQH7nWPcAgc", "M"}, {"VgYczPGB5ss", "M"},
    {"F6E4ycq9Dbg", "M"}, {"A2CQ3kgSopQ", "M"}, {"Ec63y59l9tw", "M"}, {"Oad3rvY-NJQ", "M"},
    {"3Zl8BePTh9Y", "M"}, {"JELHf4xPufo", "M"}, {"VfRSmPmj8Q8", "M"}, {"mjjTXh+NHWY", "M"},
    {"qQJfO8HAiaY", "M"}, {"M3wFXbYQtAA", "M"}, {"hw5KNqAAels", "M"}, {"cRILAEvn+9M", "M"},
    {"JELHf4xPufo", "T"}, {"0c7HbXRKUt4", "T"}, {"YIvqqvJyjEc", "T"},
    {"2rsFmlGWleQ", "C"}, {"a8R9-75u4iM", "C"}, {"KZ1Mj9yEGYc", "C"}, {"Ghz9iWDUtC4", "C"},
    {"8VBTeRf1ZwI", "C"}, {"IPb1hd1wAGc", "C"}, {"ilwLM4zOmu4", "C"},
};

std::string LibraryName(const char* letter) {
    switch (letter[0]) {
    case 'T':
        return "libSceNpManagerForToolkit";
    case 'C':
        return "libSceNpManagerCompat";
    default:
        return "libSceNpManager";
    }
}

class Offline : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool done = false;
        if (done) {
            return;
        }
        done = true;
        ASSERT_TRUE(kOffline);
        NpTest::FakeTransport().bridge_calls = 0;
        NpTest::FakeTransport().bridge_port = 1;
        Libraries::Np::NpHandler::GetInstance().SetNetCalls(NpTest::FakeNetCalls());
        first = Core::Loader::SymbolCount();
        testing::internal::CaptureStderr();
        Core::Loader::SymbolsResolver resolver;
        RegisterLib(&resolver);
        log = testing::internal::GetCapturedStderr();
        count = Core::Loader::SymbolCount() - first;
    }
    static inline std::uint32_t first = 0;
    static inline std::uint32_t count = 0;
    static inline std::string log;
};

TEST_F(Offline, RegistrationConnectsNothing) {
    EXPECT_NE(log.find("larkNet disabled globally we are in offline mode"), std::string::npos) << log;
    EXPECT_EQ(NpTest::FakeTransport().bridge_calls, 0);
    EXPECT_FALSE(Libraries::Np::NpHandler::GetInstance().IsPsnSignedIn(1));
}

TEST_F(Offline, TheGameReadsSignedOut) {
    OrbisNpState state{};
    EXPECT_EQ(sceNpGetState(1, &state), 0);
    EXPECT_EQ(state, OrbisNpState::SignedOut);
    Libraries::Np::OrbisNpId np_id{};
    EXPECT_EQ(sceNpGetNpId(1, &np_id), ORBIS_NP_ERROR_SIGNED_OUT);
    Libraries::Np::OrbisNpOnlineId online_id{};
    EXPECT_EQ(sceNpGetOnlineId(1, &online_id), ORBIS_NP_ERROR_SIGNED_OUT);
    u64 account = 5;
    EXPECT_EQ(sceNpGetAccountIdA(1, &account), ORBIS_NP_ERROR_SIGNED_OUT);
    EXPECT_EQ(account, 0u);
    OrbisNpCountryCode country{};
    EXPECT_EQ(sceNpGetAccountCountryA(1, &country), ORBIS_NP_ERROR_SIGNED_OUT);
    bool signed_up = false;
    EXPECT_EQ(sceNpHasSignedUp(1, &signed_up), 0);
    EXPECT_TRUE(signed_up) << "QM_LARKNET_NPID is set";
    EXPECT_EQ(sceNpHasSignedUp(2, &signed_up), ORBIS_NP_ERROR_USER_NOT_FOUND);
    EXPECT_FALSE(signed_up);
    s32 user = 0;
    EXPECT_EQ(sceNpGetUserIdByAccountId(4242, &user), ORBIS_NP_ERROR_SIGNED_OUT);
}

TEST_F(Offline, TheRecordsAreThePublishedNidsInOrder) {
    ASSERT_EQ(count, std::size(kManagerRecords));
    for (std::uint32_t i = 0; i < count; ++i) {
        const Core::Loader::SymbolRecord record = Core::Loader::SymbolAt(first + i);
        EXPECT_EQ(record.nid, kManagerRecords[i].nid) << "record " << i;
        EXPECT_EQ(record.library, LibraryName(kManagerRecords[i].library)) << "record " << i;
        EXPECT_EQ(record.module, "libSceNpManager");
        EXPECT_EQ(record.type, Core::Loader::SymbolType::Function);
        EXPECT_NE(record.address, 0u);
    }
    // The same entry point under each of its libraries.
    EXPECT_EQ(Core::Loader::SymbolAt(first + 41).address, Core::Loader::SymbolAt(first + 48).address);
    EXPECT_EQ(Core::Loader::SymbolAt(first + 2).address, Core::Loader::SymbolAt(first + 51).address);
    EXPECT_EQ(Core::Loader::FindSymbol("eQH7nWPcAgc"), reinterpret_cast<std::uint64_t>(&sceNpGetState));
    EXPECT_EQ(Core::Loader::FindSymbol("3Zl8BePTh9Y"), reinterpret_cast<std::uint64_t>(&sceNpCheckCallback));
}

} // namespace
