// Site checks over the synthetic image with the complete site table: feature
// matches and their texts, hook-site failures, the table check of a hook and
// byte patches; and the trace-site table with its handler's counting.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coop_game/synthetic_game.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/diagnostics/quillmoor_trace_sites.h"
#include "model/rules/coop_sites.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using CoopGame::kImageSize;

// Calls the checks directly, without qmcoop_install, so SetUp itself fills in the image base and
// size that an install would set.
class SiteChecks : public ::testing::Test {
protected:
    void SetUp() override {
        CoopGame::ClearCoopState();
        MemoryPatcher::g_eboot_address = game.base();
        MemoryPatcher::g_eboot_image_size = kImageSize;
    }

    // Returns only what the step writes to stderr, so messages from earlier calls in the same test
    // cannot satisfy a later search.
    std::string Logged(const std::function<void()>& step) {
        ::testing::internal::CaptureStderr();
        step();
        return ::testing::internal::GetCapturedStderr();
    }

    // GoogleTest builds a new fixture object for each test, so bytes changed in one test are not
    // seen by the next.
    CoopGame::MappedGame game;
};

TEST_F(SiteChecks, BytesToHex) {
    // Each byte gives two lowercase digits without a separator, and the leading zero stays: 0x0F
    // is "0f", not "f".
    EXPECT_EQ(Coop::BytesToHex(std::vector<u8>{0x0F, 0x87}), "0f87");
    EXPECT_EQ(Coop::BytesToHex(std::vector<u8>{0x0F, 0x87, 0x90}), "0f8790");
    EXPECT_EQ(Coop::BytesToHex({}), "");
}

TEST_F(SiteChecks, AFeatureRowPastTheImageEnd) {
    // The row has six bytes and only three of them lie inside. The log then shows nothing after
    // "actual=", not the three bytes that could be read.
    const u64 size = 0x157F8C8 + 3; // the first core row is cut
    const std::string log = Logged([&] {
        EXPECT_FALSE(Coop::CoopSitesMatch(game.base(), size, "revuzada core", "no revuzada co-op"));
    });
    EXPECT_NE(log.find("Quillmoor revuzada core signature mismatch at 0x157f8c8 (Beckoning area comparison): "
                       "expected=0F 87 90 00 00 00 actual=; no revuzada co-op"),
              std::string::npos)
        << log;
    ASSERT_EQ(Coop::coop_features.Results().size(), 1u);
    EXPECT_EQ(Coop::coop_features.Results()[0].skipped, "signature mismatch at 0x157f8c8");
    EXPECT_EQ(Coop::FeatureMismatch(game.base(), size, "revuzada core"), "signature mismatch at 0x157f8c8");
    // With the whole image every row matches, and "not found" is the answer when there is no
    // mismatch to name.
    EXPECT_EQ(Coop::FeatureMismatch(game.base(), kImageSize, "revuzada core"), "not found");
}

TEST_F(SiteChecks, AcceptedVariantsWithAnyBytes) {
    // The sign-timer rows also accept the store of any value ("C7 47 28 ?? ?? ?? ??").
    EXPECT_TRUE(Coop::CoopSitesMatch(game.base(), kImageSize, "sign timers", "keeps the game's sign timers"));
    // Bytes 3 to 6 are the stored value, the part that the pattern leaves open. They become 33,
    // 44, 55 and 66, and the site still matches.
    for (int i = 3; i < 7; ++i) {
        game.at(0x18A9264)[i] = static_cast<u8>(0x11 * i);
    }
    EXPECT_TRUE(Coop::CoopSitesMatch(game.base(), kImageSize, "sign timers", "keeps the game's sign timers"));
    // Byte 1 is fixed at 47 in the pattern, so changing it to 48 makes a different instruction and
    // the row must fail.
    game.at(0x18A9264)[1] = 0x48;
    Logged([&] {
        EXPECT_FALSE(Coop::CoopSitesMatch(game.base(), kImageSize, "sign timers", "keeps the game's sign timers"));
    });
    // The failure is the first entry, so the two successful checks before it put nothing ahead of
    // it.
    EXPECT_EQ(Coop::coop_features.Results()[0].skipped, "signature mismatch at 0x18a9264");
}

TEST_F(SiteChecks, SiteFailureTellsAMismatchFromAFailedHook) {
    EXPECT_EQ(Coop::SiteFailure(game.base(), kImageSize, 0x1874710), "hook failed at 0x1874710");
    EXPECT_EQ(Coop::SiteFailure(game.base(), kImageSize, 0x10), "hook failed at 0x10") << "no hook row there";
    // The image ends two bytes into a site of six, which counts as a mismatch although the bytes
    // themselves are unchanged.
    EXPECT_EQ(Coop::SiteFailure(game.base(), 0x1874712, 0x1874710), "signature mismatch at 0x1874710");
    // Changes the sixth and last byte of the signature, which shows that the comparison covers its
    // full length.
    game.at(0x1874715)[0] ^= 1;
    EXPECT_EQ(Coop::SiteFailure(game.base(), kImageSize, 0x1874710), "signature mismatch at 0x1874710");
}

TEST_F(SiteChecks, HooksOutsideTheSiteTableAreReported) {
    const Coop::TraceSite& entry = Coop::Sites()[Coop::kSummonBuildEntrySite];
    EXPECT_EQ(Logged([&] { Coop::CheckCoopHookRegistered(game.base() + 0x1874710, entry.Signature()); }), "");
    const std::string log =
        Logged([&] { Coop::CheckCoopHookRegistered(game.base() + 0x1874710, entry.Signature().first(5)); });
    EXPECT_NE(log.find("Quillmoor hook at 0x1874710 (5 bytes) is not in the co-op site table"), std::string::npos)
        << log;

    // The check only reports: the hook still goes in.
    const Coop::TraceSite& site = Coop::Sites()[2];
    // The image has to be registered with its code area before a hook can be placed, since the
    // trampoline is put there.
    ASSERT_TRUE(Core::RegisterPatchModule(game.base(), kImageSize, game.code_area(), CoopGame::kCodeAreaSize));
    const std::string unlisted = Logged([&] {
        EXPECT_TRUE(Coop::InstallCoopHook(game.base() + site.offset, site.Signature(), 2, Coop::TraceEntry));
    });
    EXPECT_NE(unlisted.find("Quillmoor hook at 0x1308e20 (10 bytes) is not in the co-op site table"),
              std::string::npos);
    EXPECT_TRUE(Core::RemoveGuestCodeHook(game.base() + site.offset));
}

TEST_F(SiteChecks, BytePatchesAreWritten) {
    const auto patches = Core::Quillmoor::CoopPatchesOf("boss clear");
    // Without patches the loop below would compare nothing and the test would pass for a
    // misspelled feature.
    ASSERT_FALSE(patches.empty());
    EXPECT_TRUE(Coop::WriteCoopPatches(game.base(), "boss clear"));
    for (const Core::Quillmoor::CodePatch& patch : patches) {
        EXPECT_EQ(game.Bytes(patch.offset, patch.patched.size()), patch.patched);
    }
}

TEST(TraceSites, TheTable) {
    const auto sites = Coop::Sites();
    // A site's id is its position in this table, so inserting or removing a row shifts the ids
    // after it, and the hooks and counters that use them.
    ASSERT_EQ(sites.size(), 149u);
    struct Known {
        u64 id;
        std::string_view name;
        u64 offset;
        std::vector<u8> bytes;
    };
    // Rows that carry co-op actions, as the game build holds them.
    const Known known[] = {
        {2, "IsValidSos.ValidityCode", 0x1308E20, {0x49, 0x63, 0xCF, 0x48, 0x69, 0xC9, 0x67, 0x66, 0x66, 0x66}},
        {45, "SummonBuild.Entry", 0x1874710, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}},
        {62, "SosStatus.Update", 0x1872360, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}},
        {92, "CSMultiPlayerIns.CrossMapGuestHandoff", 0x1E4FF3A, {0x48, 0x8D, 0x83, 0xED, 0x00, 0x00, 0x00}},
        {101, "WorldTeardown.MatchingDecision", 0x194716E, {0x48, 0x8B, 0x18, 0x83, 0xBB, 0x84, 0x00, 0x00, 0x00, 0x03}},
        {103, "PartyGhostDeath1.Revive", 0x1382354, {0x41, 0x80, 0x7E, 0x0C, 0x00}},
        {104, "HealingFountain.Availability.Host", 0x12F836E, {0x41, 0x80, 0x7D, 0x48, 0x00}},
        {118, "Warp.StageDescriptor.Finalize", 0x1944F23, {0xB8, 0x00, 0x00, 0x00, 0xFF}},
        {148, "WorldStateValidation.01FEC37C.Result", 0x1FEC381, {0x44, 0x89, 0xE1, 0x41, 0x88, 0xC4}},
    };
    for (const Known& row : known) {
        SCOPED_TRACE(row.name);
        const Coop::TraceSite& site = sites[row.id];
        EXPECT_EQ(site.name, row.name);
        EXPECT_EQ(site.offset, row.offset);
        EXPECT_EQ(std::vector<u8>(site.Signature().begin(), site.Signature().end()), row.bytes);
        // Compares addresses, not contents: the lookup by offset must return the row in the table
        // itself, from which TraceSiteId gets the position back.
        EXPECT_EQ(Coop::FindTraceSite(row.offset), &site);
        EXPECT_EQ(Coop::TraceSiteId(site), row.id);
    }
    for (const Coop::TraceSite& site : sites) {
        // The jump written over a site takes five bytes, one for the opcode and four for the
        // displacement, so a shorter signature would not cover it.
        EXPECT_GE(site.count, 5u) << site.name;
        EXPECT_LE(site.count, 16u) << site.name;
        EXPECT_LE(site.group, 47u) << site.name;
    }
    EXPECT_EQ(Coop::FindTraceSite(0x10), nullptr);
}

TEST(TraceSites, TheHandlerCountsHitsOfKnownSites) {
    const Core::GuestRegisterSnapshot snapshot{};
    const u64 before = Coop::site_hits[148];
    Coop::TraceEntry(148, &snapshot);
    Coop::TraceEntry(148, nullptr);
    // The last valid id is 148, so 149 is the first one past the table. Of the three calls only
    // the one with a known id and a snapshot may count, hence the single hit expected below.
    Coop::TraceEntry(149, &snapshot);
    EXPECT_EQ(Coop::site_hits[148], before + 1);
}

} // namespace
