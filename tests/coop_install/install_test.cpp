// The co-op install over the synthetic game image, with the complete site
// table: the switch and the game checks, the core sites, the five core hooks
// (all or nothing), world teardown, the core byte patches and the summary.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_game/synthetic_game.h"
#include "emulator/core/install/quillmoor_coop_install.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "model/rules/coop_sites.h"
#include "qmcoop/guest_hooks.h"
#include "qmcoop/qmcoop.h"
#include "support/temp_dir.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using CoopGame::kCodeAreaSize;
using CoopGame::kImageSize;
using Result = Core::Quillmoor::CoopFeatureReport::Result;

// TearDown unsets this variable after each test, because the environment belongs to the whole
// process and would otherwise carry over into later tests.
constexpr const char* kSwitch = "LARKSPUR_QUILLMOOR_REVUZADA_COOP";

// Ties a hook's offset in the image to its row number in Coop::Sites() and Coop::site_hits and to
// the flag that says it is installed, so that one loop can check all three.
struct CoreSite {
    std::uint64_t offset;
    std::uint64_t site_id;
    bool* flag;
};
// The order must be the install order. The rollback test measures entries 0 and 1 as the hooks
// that go in before the third one fails, and the test without a hook area expects the failure at
// entry 0.
const CoreSite kCoreHooks[] = {
    {0x1874710, 45, &Coop::summon_build_host_placement_hook_installed},
    {0x1E4FF3A, 92, &Coop::cross_map_guest_handoff_hook_installed},
    {0x1944F23, 118, &Coop::summon_reload_state_hook_installed},
    {0x1872360, 62, &Coop::deferred_summon_reload_hook_installed},
    {0x12F836E, 104, &Coop::healing_fountain_host_availability_hook_installed},
};
// Kept out of kCoreHooks because it fails on its own: a mismatch here still leaves the core on,
// while a failure at a core site takes everything out. Its hits are counted under id 101.
constexpr std::uint64_t kWorldTeardown = 0x194716E;
/// The five core hooks, world teardown and the hooks of every optional feature
/// that the install places over the complete site table.
constexpr std::uint64_t kHooksOfAWholeInstall = 110;

/// The report's first entries: the core and world teardown.
std::vector<Result> FirstResults(std::size_t count) {
    // Works on a copy of the report and clamps the count, so a report that is too short gives a
    // shorter vector and a failed comparison instead of a read past its end.
    const std::vector<Result> results = Coop::coop_features.Results();
    return {results.begin(), results.begin() + std::min(count, results.size())};
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CoopInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // The flags, the report and the image base are globals of the process, so each test has to
        // clear them before it installs anything.
        CoopGame::ClearCoopState();
        ::setenv(kSwitch, "1", 1);
        CoopGame::WriteParamSfo(app0.path(), "CUSA99901", "01.09");
        // Held by pointer so that the tests that loop over cases can map a fresh image for each
        // one; hooks and patches of an earlier case would otherwise still be in the code.
        game = std::make_unique<CoopGame::MappedGame>();
    }
    void TearDown() override { ::unsetenv(kSwitch); }

    /// qmcoop_install with the game's hook area (or none, or a smaller one);
    /// returns what it logged.
    std::string Install(std::optional<std::uint64_t> area = kCodeAreaSize) {
        ::testing::internal::CaptureStderr();
        // Without a value the install gets a null area of size 0. A smaller value passes the real
        // area but declares less of it, which makes the room for trampolines run out at a chosen
        // point.
        qmcoop_install(game->image(), kImageSize, area ? game->code_area() : nullptr, area.value_or(0),
                       app0.path().c_str());
        return ::testing::internal::GetCapturedStderr();
    }

    /// Every row of the feature holds the game's bytes.
    void ExpectUntouched(std::string_view feature) {
        // Goes through the whole site table and compares the rows of one feature, reading as many
        // bytes as the row's original text has. The name has to match the table exactly, since a
        // name without rows compares nothing.
        for (const Core::Quillmoor::CoopSite& row : Core::Quillmoor::CoopSites()) {
            if (row.feature == feature) {
                SCOPED_TRACE(row.name);
                EXPECT_TRUE(Core::Quillmoor::MatchesCoopSite(
                    game->Bytes(row.offset, Core::Quillmoor::HexBytes(row.original).size()), row));
            }
        }
    }

    // An image that was never registered has no usage record; it counts as zero hooks here, so
    // callers need not tell the two cases apart.
    std::uint64_t Hooks() const { return Core::PatchModuleUsage(game->base()).value_or(Core::PatchModuleUse{}).hooks; }

    QmTest::TempDir app0;
    std::unique_ptr<CoopGame::MappedGame> game;
};

TEST_F(CoopInstall, TheCoreGoesInAndTheHooksFire) {
    const std::string log = Install();
    EXPECT_TRUE(Contains(log, "Run: Revision ziri100-p198")) << log;
    EXPECT_TRUE(Contains(log, "Co-op: started ")) << log;
    EXPECT_TRUE(Contains(log, " UTC, build ziri100-p198, FPS preset ?, extra patches none, event files unread"));
    EXPECT_TRUE(Contains(log, "(13 byte patches, 5 hooks)")) << log;
    // The second number is the count of report entries, 67, which is checked again after the
    // second install below. One of them is skipped, which leaves 66.
    EXPECT_TRUE(Contains(log, "Co-op features: 66/67 on (skipped: map item sync [the channel table drops map item packets])\n")) << log;

    // An entry without a reason is a feature that went in; a skipped one carries its text in the
    // second field.
    EXPECT_EQ(FirstResults(2),
              (std::vector<Result>{{"revuzada core", std::nullopt}, {"world teardown", std::nullopt}}));
    EXPECT_EQ(Coop::image_base, game->base());
    EXPECT_EQ(MemoryPatcher::g_game_serial, "CUSA99901");
    for (const bool* flag : Coop::kCoreBytePatchFlags) {
        EXPECT_TRUE(*flag);
    }
    for (const Core::Quillmoor::CodePatch& patch : Core::Quillmoor::CoopPatchesOf("revuzada core")) {
        EXPECT_EQ(game->Bytes(patch.offset, patch.patched.size()), patch.patched) << patch.offset;
    }
    EXPECT_TRUE(Coop::world_teardown_hook_installed);
    EXPECT_EQ(Hooks(), kHooksOfAWholeInstall);

    std::vector<std::uint64_t> before;
    for (const CoreSite& hook : kCoreHooks) {
        EXPECT_TRUE(*hook.flag);
        // 0xE9 is the opcode of the near jump that now stands at the start of the hooked site.
        EXPECT_EQ(*game->at(hook.offset), 0xE9);
        // The counters are compared as differences, so hits from earlier calls do not matter.
        before.push_back(Coop::site_hits[hook.site_id]);
    }
    const std::uint64_t teardown_before = Coop::site_hits[101];
    // The displaced instructions run for real and read memory. The healing fountain site compares
    // the byte at r13+0x48, so r13 has to point at readable memory of more than 0x48 bytes.
    std::vector<std::uint8_t> scratch(0x100);
    const auto scratch_address = reinterpret_cast<std::uint64_t>(scratch.data());
    for (const CoreSite& hook : kCoreHooks) {
        CoopGame::CallSite(game->base() + hook.offset, {.r13 = scratch_address});
    }
    const std::uint64_t pointer_to_scratch = reinterpret_cast<std::uint64_t>(&scratch_address);
    // This site first loads rbx from the address in rax and then compares the four bytes at
    // rbx+0x84. So rax must point to a pointer, and the 0x100 bytes behind that pointer cover the
    // second read.
    CoopGame::CallSite(game->base() + kWorldTeardown, {.rax = pointer_to_scratch});
    for (std::size_t i = 0; i < std::size(kCoreHooks); ++i) {
        EXPECT_EQ(Coop::site_hits[kCoreHooks[i].site_id], before[i] + 1) << kCoreHooks[i].offset;
    }
    EXPECT_EQ(Coop::site_hits[101], teardown_before + 1);
    // The two function entries ran their displaced prologue and their own code.
    EXPECT_EQ(game->Calls(0x1874710), 1u);
    EXPECT_EQ(game->Calls(0x1872360), 1u);

    // A second install changes nothing.
    ::testing::internal::CaptureStderr();
    // Calls the installer directly, past the handling of param.sfo. The report must stay at 67
    // entries, not double, and no hook may be added on top of an existing one.
    Core::Quillmoor::InstallRevuzadaCoopPatches();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Coop::coop_features.Results().size(), 67u);
    EXPECT_EQ(Hooks(), kHooksOfAWholeInstall);
}

TEST_F(CoopInstall, VerifySitesPassesOverTheHookedSites) {
    Install();
    EXPECT_TRUE(Coop::VerifySites());
    // Clearing the flag while the jump is still in the code makes the check treat the site as
    // unhooked, so it compares the game's bytes and finds the jump instead.
    Coop::world_teardown_hook_installed = false;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Coop::VerifySites());
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The expected text stops after the opcode e9, because the four displacement bytes behind it
    // depend on where the trampoline lies.
    EXPECT_TRUE(Contains(log, "Quillmoor RE signature mismatch at WorldTeardown.MatchingDecision (0x194716e): "
                              "expected=488b1883bb8400000003 actual=e9"))
        << log;
    // Set back so that the next failure can come only from the smaller image size.
    Coop::world_teardown_hook_installed = true;

    // Ends the image three bytes into a site. Trace sites have at least five bytes, so this one
    // reaches past the end although it starts inside.
    MemoryPatcher::g_eboot_image_size = 0x1308DC0 + 3;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Coop::VerifySites());
    EXPECT_TRUE(Contains(::testing::internal::GetCapturedStderr(),
                         "Quillmoor RE site IsValidSos.Update lies outside the eboot image"));
}

struct Corruption {
    const char* name;
    std::uint64_t offset;
    // Only the first entries of the report, in order; the length of this list decides how many are
    // compared.
    std::vector<Result> report;
    const char* log;
};

TEST_F(CoopInstall, OneCorruptedByteSkipsItsFeature) {
    const Corruption cases[] = {
        {"a core byte patch", 0x157F8C8, {{"revuzada core", "signature mismatch at 0x157f8c8"}},
         "Quillmoor revuzada core signature mismatch at 0x157f8c8 (Beckoning area comparison): "
         "expected=0F 87 90 00 00 00 actual=0e8790000000; no revuzada co-op"},
        {"a core hook site", 0x1E4FF3A, {{"revuzada core", "signature mismatch at 0x1e4ff3a"}},
         "Quillmoor revuzada core signature mismatch at 0x1e4ff3a (CSMultiPlayerIns.CrossMapGuestHandoff): "
         "expected=48 8D 83 ED 00 00 00 actual=498d83ed000000; no revuzada co-op"},
        {"the world-teardown site", kWorldTeardown,
         {{"revuzada core", std::nullopt},
          {"world teardown", "signature mismatch at 0x194716e"},
          {"ghost death", std::nullopt},
          {"guest bloodstain", std::nullopt},
          {"no echo theft", std::nullopt},
          {"host death", "needs world teardown"}},
         "Failed to install Quillmoor world-teardown hook at 0x194716e"},
    };
    for (const Corruption& corruption : cases) {
        SCOPED_TRACE(corruption.name);
        // The cases share one fixture, so each repeats the parts of SetUp that an install changes.
        // The switch and param.sfo stay as they are.
        CoopGame::ClearCoopState();
        game = std::make_unique<CoopGame::MappedGame>();
        // Flips the lowest bit of the first byte: 0F becomes 0e and 48 becomes 49, which are the
        // first bytes of the actual values in the expected logs.
        game->at(corruption.offset)[0] ^= 1;
        const std::vector<std::uint8_t> corrupted = game->Bytes(corruption.offset, 10);
        const std::string log = Install();
        EXPECT_EQ(FirstResults(corruption.report.size()), corruption.report);
        EXPECT_TRUE(Contains(log, corruption.log)) << log;
        EXPECT_EQ(game->Bytes(corruption.offset, 10), corrupted) << "the corrupted site is left alone";
        // The core stays on in this case, so it has its own expectations and leaves the loop body
        // before the checks for a core that stayed out. The four skipped features and the 61
        // installed ones make up the 65.
        if (corruption.offset == kWorldTeardown) {
            EXPECT_TRUE(Contains(log, "Co-op features: 61/65 on (skipped: world teardown [signature mismatch at "
                                      "0x194716e], host death [needs world teardown], revuzada travel [needs world "
                                      "teardown], map item sync [the channel table drops map item packets])\n"))
                << log;
            EXPECT_TRUE(Contains(log, "Quillmoor host-death patch unavailable; host deaths send guests home"));
            // Six hooks are missing: one for world teardown, one for host death and four for the
            // trips, so 104 of the 110 remain.
            EXPECT_EQ(Hooks(), kHooksOfAWholeInstall - 6)
                << "neither world teardown nor host death nor the four trip hooks";
            continue;
        }
        // A core that stays out ends the report after its own entry, hence one feature in total
        // and none on.
        EXPECT_TRUE(Contains(log, fmt::format("Co-op features: 0/1 on (skipped: revuzada core [signature "
                                              "mismatch at {:#x}])",
                                              corruption.offset)));
        EXPECT_EQ(Hooks(), 0u);
        EXPECT_FALSE(Coop::negative_area_patch_installed);
        // The same flip again restores the byte, so every core row, the corrupted one included,
        // can be compared with the game's bytes.
        game->at(corruption.offset)[0] ^= 1;
        ExpectUntouched("revuzada core");
    }
}

TEST_F(CoopInstall, AFailingThirdCoreHookRollsBackTheFirstTwo) {
    // The trampolines of the first two hooks alone, measured on another copy.
    std::uint64_t two_trampolines = 0;
    {
        // A separate image, so that measuring leaves no hooks in the one under test. It is
        // unmapped at the end of this block.
        const CoopGame::MappedGame scratch;
        ASSERT_TRUE(Core::RegisterPatchModule(scratch.base(), kImageSize, scratch.code_area(), kCodeAreaSize));
        for (const CoreSite& hook : {kCoreHooks[0], kCoreHooks[1]}) {
            const auto& row = Coop::Sites()[hook.site_id];
            ASSERT_TRUE(Core::InstallGuestCodeHook(scratch.base() + hook.offset, row.Signature(), hook.site_id,
                                                   Coop::TraceEntry));
        }
        two_trampolines = Core::PatchModuleUsage(scratch.base())->code_bytes;
    }
    // One byte more than the first two trampolines need: both fit and the third cannot. This holds
    // only while the install places these two hooks first and with the same trampoline sizes.
    const std::string log = Install(two_trampolines + 1);
    EXPECT_TRUE(Contains(log, "Failed to install Quillmoor summon-reload state hook at 0x1944f23")) << log;
    // Compares the whole report, not just its start, so an entry for a later feature would fail
    // the test.
    EXPECT_EQ(Coop::coop_features.Results(),
              (std::vector<Result>{{"revuzada core", "hook failed at 0x1944f23; rolled back"}}));
    EXPECT_TRUE(Contains(log, "Co-op features: 0/1 on (skipped: revuzada core [hook failed at 0x1944f23; "
                              "rolled back])"));
    for (const CoreSite& hook : kCoreHooks) {
        EXPECT_FALSE(*hook.flag);
    }
    EXPECT_EQ(Hooks(), 0u);
    EXPECT_FALSE(Coop::world_teardown_hook_installed);
    EXPECT_FALSE(Coop::negative_area_patch_installed);
    ExpectUntouched("revuzada core");
    ExpectUntouched("world teardown");
}

TEST_F(CoopInstall, WithoutAHookAreaNothingIsWritten) {
    const std::string log = Install(std::nullopt);
    EXPECT_EQ(Coop::coop_features.Results(),
              (std::vector<Result>{{"revuzada core", "hook failed at 0x1874710; rolled back"}}));
    EXPECT_TRUE(Contains(log, "Failed to install Quillmoor cross-map host-placement hook at 0x1874710")) << log;
    for (const CoreSite& hook : kCoreHooks) {
        EXPECT_FALSE(*hook.flag);
    }
    // There is no usage record at all, unlike after an ordinary install, because a module without
    // a hook area is not registered.
    EXPECT_FALSE(Core::PatchModuleUsage(game->base()));
    ExpectUntouched("revuzada core");
    ExpectUntouched("world teardown");
}

TEST_F(CoopInstall, TheSwitch) {
    // Unset, empty and exactly "0" mean off. Any other text switches the install on, even "00",
    // "no" and "false", since the value is not read as a number or a word.
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false}, {"", false}, {"0", false}, {"00", true}, {"no", true}, {"false", true},
    };
    for (const auto& [value, on] : cases) {
        SCOPED_TRACE(value != nullptr ? fmt::format("\"{}\"", value) : "unset");
        CoopGame::ClearCoopState();
        game = std::make_unique<CoopGame::MappedGame>();
        if (value != nullptr) {
            ::setenv(kSwitch, value, 1);
        } else {
            ::unsetenv(kSwitch);
        }
        const std::string log = Install();
        // The revision line is logged whether the switch is on or off; only the features depend on
        // it.
        EXPECT_TRUE(Contains(log, "Run: Revision ziri100-p198"));
        EXPECT_EQ(Coop::coop_features.Results().empty(), !on);
        EXPECT_EQ(Coop::summon_build_host_placement_hook_installed, on);
        EXPECT_EQ(Hooks(), on ? kHooksOfAWholeInstall : 0u);
    }
}

TEST_F(CoopInstall, OnlyTheSupportedGameBuild) {
    struct Build {
        const char* title;
        // Without a value param.sfo is written with no version entry, and the log then names the
        // loaded version as Unknown.
        std::optional<const char*> version;
        const char* log; ///< null: silent
    };
    const Build builds[] = {
        {"CUSA99901", std::nullopt,
         "Quillmoor revuzada patches require CUSA99901 01.09; loaded version is Unknown"},
        {"CUSA99901", "01.10", "Quillmoor revuzada patches require CUSA99901 01.09; loaded version is 01.10"},
        {"CUSA00001", "01.09", nullptr},
    };
    for (const Build& build : builds) {
        SCOPED_TRACE(build.version.value_or("no APP_VER"));
        CoopGame::ClearCoopState();
        // Removes the file of the case before, so that the version of one build cannot remain for
        // the next.
        std::filesystem::remove(app0.path() / "sce_sys" / "param.sfo");
        CoopGame::WriteParamSfo(app0.path(), build.title, build.version);
        const std::string log = Install();
        EXPECT_EQ(MemoryPatcher::g_game_serial, build.title);
        if (build.log != nullptr) {
            EXPECT_TRUE(Contains(log, build.log)) << log;
        } else {
            // Another title is passed over without a message, while the right title with a wrong
            // version is reported. The serial is kept in both cases.
            EXPECT_FALSE(Contains(log, "Quillmoor")) << log;
        }
        EXPECT_TRUE(Coop::coop_features.Results().empty());
        EXPECT_EQ(Hooks(), 0u);
        EXPECT_EQ(Coop::image_base, 0u);
    }
}

TEST_F(CoopInstall, WithoutAnApplicationFolderParamSfoIsReadFromTheCurrentOne) {
    // This first install fills in the serial, so the empty one expected below shows that it was
    // reset and not merely never set.
    Install();
    ASSERT_EQ(MemoryPatcher::g_game_serial, "CUSA99901");
    CoopGame::ClearCoopState();
    game = std::make_unique<CoopGame::MappedGame>();
    ::testing::internal::CaptureStderr();
    // A null folder makes the path relative to the working directory, so this test needs to run
    // where there is no sce_sys/param.sfo.
    qmcoop_install(game->image(), kImageSize, game->code_area(), kCodeAreaSize, nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(log, "Co-op: no param.sfo at ./sce_sys/param.sfo")) << log;
    EXPECT_EQ(MemoryPatcher::g_game_serial, "") << "nothing is kept of the earlier param.sfo";
    EXPECT_TRUE(Coop::coop_features.Results().empty());
}

TEST_F(CoopInstall, AnImageBaseOfZero) {
    ::testing::internal::CaptureStderr();
    // The image size is valid and only the base is null, so the refusal comes from the base. The
    // report stays empty, as no feature was tried.
    qmcoop_install(nullptr, kImageSize, nullptr, 0, app0.path().c_str());
    EXPECT_TRUE(Contains(::testing::internal::GetCapturedStderr(),
                         "Quillmoor revuzada patches lie outside the eboot image"));
    EXPECT_TRUE(Coop::coop_features.Results().empty());
}

} // namespace
