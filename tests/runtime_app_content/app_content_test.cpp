/*
 * Drives the AppContent imports the way a guest program would: each function is looked up by its
 * import name and called through the pointer. The calls depend on an order, which Ready follows:
 * configure a profile, load the module, then initialize; queries come after that. The state behind
 * them is shared by the whole process, so the fixture resets it before each test. Calls out of
 * order end the process, and those tests use EXPECT_EXIT, which runs the statement in a child
 * process and leaves the state here unchanged.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "runtime/app_content/app_content.h"
#include "runtime/app_content/app_content_state.h"
#include "runtime/fs/file_system.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace QmTest {
namespace {

// The error codes have the top bit set, so they are cast to the negative int32_t values that the
// functions return.
constexpr int32_t kModuleId = static_cast<int32_t>(0x805A1000);
constexpr int32_t kNotLoaded = static_cast<int32_t>(0x805A1001);
constexpr int32_t kParameter = static_cast<int32_t>(0x80D90002);
constexpr int32_t kBusy = static_cast<int32_t>(0x80D90003);

using LoadFn = int32_t(uint32_t);
using InitFn = int32_t(const void*, void*);
using ParamFn = int32_t(uint32_t, int32_t*);
using ListFn = int32_t(uint32_t, void*, uint32_t, uint32_t*);

template <typename F>
F* Resolve(const char* name) {
    // The cast checks nothing: F has to be the signature of the function behind the name. An
    // unknown name gives null, which must not be called.
    return reinterpret_cast<F*>(runtime_content_resolve(name));
}

LoadFn* Load() { return Resolve<LoadFn>("g8cM39EUZ6o#M#N"); }
LoadFn* Loaded() { return Resolve<LoadFn>("fMP5NHUOaMk#M#N"); }
LoadFn* Unload() { return Resolve<LoadFn>("eR2bZFAAU0Q#M#N"); }
InitFn* Init() { return Resolve<InitFn>("R9lA82OraNs#c#d"); }
ParamFn* Param() { return Resolve<ParamFn>("99b82IKXpH4#c#d"); }
ListFn* List() { return Resolve<ListFn>("xnd8BJzAxmk#c#d"); }

class AppContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A profile set after a module load ends the run, so without this reset the Configure of a
        // later test would exit.
        Runtime::AppContent::ResetForTest();
        std::filesystem::create_directories(dir_ / "app");
        runtime_file_configure((dir_ / "app").c_str(), (dir_ / "user").c_str());
    }
    void TearDown() override {
        // Runs before dir_ is destroyed, so that no mount is left pointing into the removed
        // folder.
        for (const char* prefix : {"/app0", "/hostapp", "/temp0", "/download0", "/data"}) {
            runtime_file_unmount(prefix);
        }
    }
    void Configure() {
        // The four numbers after the first are spaced so that a parameter read shows its index:
        // parameter 4 gives 40.
        const uint32_t values[5] = {3, 10, 20, 30, 40};
        runtime_content_configure(values);
    }
    void Ready() {
        Configure();
        // An ASSERT in a helper returns from the helper only; the calling test goes on.
        ASSERT_EQ(Load()(0xB4), 0);
        unsigned char init[32] = {};
        unsigned char boot[40];
        ASSERT_EQ(Init()(init, boot), 0);
    }
    std::string Profile(const std::string& bytes) {
        // The path is the same for each call, so a new profile replaces the last one.
        const fs::path path = dir_ / "profile.bin";
        WriteFile(path, bytes);
        return path.string();
    }

    TempDir dir_;
};

TEST_F(AppContentTest, ResolvesExactlyItsSixImports) {
    for (const char* name : {"g8cM39EUZ6o#M#N", "fMP5NHUOaMk#M#N", "eR2bZFAAU0Q#M#N",
                             "R9lA82OraNs#c#d", "99b82IKXpH4#c#d", "xnd8BJzAxmk#c#d"}) {
        EXPECT_NE(runtime_content_resolve(name), nullptr) << name;
    }
    // The whole name counts, including the part after the first '#': another suffix or none gives
    // null.
    EXPECT_EQ(runtime_content_resolve("g8cM39EUZ6o#M#X"), nullptr);
    EXPECT_EQ(runtime_content_resolve("g8cM39EUZ6o"), nullptr);
    EXPECT_EQ(runtime_content_resolve(nullptr), nullptr);
}

TEST_F(AppContentTest, ProfileFilesAreCheckedWhole) {
    // A valid profile here is 28 bytes: an 8-byte tag, a 4-byte little-endian 1 and 16 zero bytes.
    // The bad ones have 29 bytes, 27 bytes, or another tag at the right length.
    const std::string good = std::string("QMCONT01") + std::string("\x01\0\0\0", 4) +
                             std::string(16, '\0');
    const struct {
        std::string bytes;
        const char* error;
    } bad[] = {
        {good + "x", "invalid content profile"},
        {good.substr(0, 27), "invalid content profile"},
        {"QMCONT02" + good.substr(8), "invalid content profile"},
    };
    for (const auto& c : bad) {
        const char* error = nullptr;
        EXPECT_EQ(runtime_content_load_profile(Profile(c.bytes).c_str(), &error), -1);
        EXPECT_STREQ(error, c.error);
    }
    const char* error = nullptr;
    EXPECT_EQ(runtime_content_load_profile((dir_ / "none").c_str(), &error), -1);
    EXPECT_STREQ(error, "cannot open content profile");
    EXPECT_EQ(runtime_content_load_profile(Profile(good).c_str(), &error), 0);
    // The load would stop the program without a profile, so its success shows that the file was
    // taken even after the refused ones.
    EXPECT_EQ(Load()(0xB4), 0);
}

TEST_F(AppContentTest, BadOrLateProfilesEndTheRun) {
    const uint32_t two[5] = {2, 0, 0, 0, 0};
    // The child process exits; the parent still has no profile, so the Configure below is
    // accepted.
    EXPECT_EXIT(runtime_content_configure(two), ::testing::ExitedWithCode(1),
                "ERROR: invalid or late content profile");
    Configure();
    ASSERT_EQ(Load()(0xB4), 0);
    EXPECT_EXIT(Configure(), ::testing::ExitedWithCode(1), "ERROR: invalid or late content profile");
}

TEST_F(AppContentTest, AppContentNeedsAProfile) {
    // The stops are checked in the order of the set-up: first the missing profile, then the
    // missing module load, then the missing initialization. Between them the parent takes one more
    // step, so that the next check is the one that fails.
    EXPECT_EXIT(Load()(0xB4), ::testing::ExitedWithCode(21), "STOP: AppContent needs --content-profile");
    unsigned char init[32] = {};
    unsigned char boot[40];
    EXPECT_EXIT(Init()(init, boot), ::testing::ExitedWithCode(21),
                "STOP: AppContent needs --content-profile");
    Configure();
    EXPECT_EXIT(Init()(init, boot), ::testing::ExitedWithCode(21),
                "STOP: AppContent called before module load");
    ASSERT_EQ(Load()(0xB4), 0);
    int32_t value;
    EXPECT_EXIT(Param()(0, &value), ::testing::ExitedWithCode(21),
                "STOP: AppContent query before initialization");
}

TEST_F(AppContentTest, ModulesCountReferences) {
    Configure();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Load()(0xB4), 0);
    // 0x100B4 & 0xFFFF is 0xB4, so this is a second reference to the same module.
    EXPECT_EQ(Load()(0x100B4), 0) << "only the low 16 bits count";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("references=1\n"), std::string::npos);
    EXPECT_NE(out.find("references=2\n"), std::string::npos);
    EXPECT_EQ(Load()(0), kModuleId);
    EXPECT_EQ(Loaded()(0), kModuleId);
    EXPECT_EQ(Unload()(0), kModuleId);
    EXPECT_EQ(Loaded()(0x80), kNotLoaded);
    EXPECT_EQ(Unload()(0x80), kNotLoaded);
    // Two loads need two unloads: the count goes 2, 1, 0, and the module still answers as loaded
    // at 1.
    EXPECT_EQ(Load()(0x80), 0);
    EXPECT_EQ(Load()(0x80), 0);
    EXPECT_EQ(Unload()(0x80), 0);
    EXPECT_EQ(Loaded()(0x80), 0);
    EXPECT_EQ(Unload()(0x80), 0);
    EXPECT_EQ(Loaded()(0x80), kNotLoaded);
}

TEST_F(AppContentTest, InitialisationAndParameters) {
    Configure();
    ASSERT_EQ(Load()(0xB4), 0);
    unsigned char init[32] = {};
    unsigned char boot[40];
    // The fill shows that a successful initialization clears all 40 bytes.
    std::memset(boot, 0xFF, sizeof(boot));
    EXPECT_EQ(Init()(nullptr, boot), kParameter);
    init[31] = 1;
    EXPECT_EQ(Init()(init, boot), kParameter);
    init[31] = 0;
    // Success here also shows that the two refused calls did not count as an initialization; the
    // next call, after a real one, is busy.
    EXPECT_EQ(Init()(init, boot), 0);
    for (unsigned char b : boot) EXPECT_EQ(b, 0);
    EXPECT_EQ(Init()(init, boot), kBusy);
    int32_t value = 0;
    EXPECT_EQ(Param()(4, &value), 0);
    EXPECT_EQ(value, 40);
    EXPECT_EQ(Param()(5, &value), kParameter);
    EXPECT_EQ(Param()(0, nullptr), kParameter);
    // Unloading the last reference clears the initialisation.
    EXPECT_EQ(Unload()(0xB4), 0);
    // Initialization needs a loaded module, so the module is loaded again first.
    EXPECT_EQ(Load()(0xB4), 0);
    EXPECT_EQ(Init()(init, boot), 0);
    testing::internal::CaptureStdout();
    runtime_content_report();
    // The refused parameter reads are not counted, and the count of one outlives the unload.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: AppContent references=1, initialized=1, parameter queries=1, list "
              "queries=0\n");
}

TEST_F(AppContentTest, AddonsAreTheFoldersBelowAddcont) {
    Ready();
    const fs::path addcont = dir_ / "user/addcont";
    // Folders two levels below addcont give the labels. DLC1 lies under both a and b and counts
    // once; the hidden folder and the 17-character name are left out, while 16 characters still
    // fit.
    for (const char* label : {"a/DLC0", "a/DLC1", "b/DLC1", "b/DLC2", "a/.hidden",
                              "b/LABEL_OF_17_CHARS", "a/SIXTEEN_CHARS_XY"}) {
        fs::create_directories(addcont / label);
    }
    WriteFile(addcont / "a/file", "not a folder");
    const fs::path extra = dir_ / "dlc";
    // Folders directly below QM_DLC_DIR are labels too, without a level in between.
    fs::create_directories(extra / "DLC9");
    setenv("QM_DLC_DIR", extra.c_str(), 1);

    uint32_t hits = 0;
    // Without a list the call reports how many labels there are; with one it reports how many it
    // wrote, here 2 of 5.
    EXPECT_EQ(List()(0, nullptr, 0, &hits), 0);
    EXPECT_EQ(hits, 5u) << "DLC0 DLC1 DLC2 SIXTEEN_CHARS_XY DLC9";
    // A set, since the test relies on no order among the labels.
    const std::set<std::string> expected = {"DLC0", "DLC1", "DLC2", "SIXTEEN_CHARS_XY", "DLC9"};
    unsigned char list[24 * 2];
    std::memset(list, 0xEE, sizeof(list));
    EXPECT_EQ(List()(0, list, 2, &hits), 0);
    EXPECT_EQ(hits, 2u);
    for (int i = 0; i < 2; ++i) {
        // An entry is 24 bytes: 16 for the label, 4 zero bytes and a 4-byte status. A 16-character
        // label is ended by the first of the zero bytes.
        const unsigned char* entry = list + 24 * i;
        const std::string label(reinterpret_cast<const char*>(entry));
        EXPECT_TRUE(expected.count(label)) << label;
        for (int k = 16; k < 20; ++k) EXPECT_EQ(entry[k], 0);
        uint32_t status;
        std::memcpy(&status, entry + 20, 4);
        EXPECT_EQ(status, 4u);
    }
    EXPECT_EQ(List()(0, nullptr, 0, nullptr), kParameter);
    EXPECT_EXIT(List()(1, nullptr, 0, &hits), ::testing::ExitedWithCode(21),
                "STOP: nonzero AppContent service label unsupported");
    // The variable belongs to the process and would otherwise reach later tests.
    unsetenv("QM_DLC_DIR");
}

TEST_F(AppContentTest, AtMostSixtyFourLabels) {
    Ready();
    for (int i = 0; i < 70; ++i) {
        fs::create_directories(dir_ / "user/addcont/p" / ("L" + std::to_string(i)));
    }
    uint32_t hits = 0;
    EXPECT_EQ(List()(0, nullptr, 0, &hits), 0);
    // 70 folders are there, so the count stops at the limit of 64 instead of failing.
    EXPECT_EQ(hits, 64u);
}

} // namespace
} // namespace QmTest
