// The world store: file names per slot, the whole-file writer that keeps the
// old file on any failure, the flag store snapshot, the world flags set in the
// game, and the team world a guest reads.

#include <cstdlib>

#include "coop_session/session_test_base.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/session/quillmoor_world_store.h"
#include "model/party/world_flags.h"
#include "support/temp_dir.h"

namespace SessionTest {
namespace {

using Core::Quillmoor::WorldFlags;

// Gives each test its own temporary user folder, named to the code through an environment
// variable, and clears the process-wide writer and script variable afterwards so that no test sees
// another's settings.
class WorldStoreFiles : public SessionBase {
protected:
    void SetUp() override {
        SessionBase::SetUp();
        // The temporary directory holds only the parent, so this subfolder has to be made before a
        // test writes to it or lists it.
        std::filesystem::create_directories(user);
        ::setenv("QM_GPU_USER_DIR", user.c_str(), 1);
    }
    void TearDown() override {
        // The writer set by a test is shared by the whole process; clearing it here also covers a
        // test that ends before its own reset.
        Coop::SetWholeFileWriter({});
        ::unsetenv("LARKSPUR_QUILLMOOR_AUTOPLAY");
        SessionBase::TearDown();
    }

    QmTest::TempDir dir;
    // Must stay declared after dir, because members are initialised in declaration order and this
    // path is built from it.
    std::filesystem::path user = dir / "user";
};

TEST_F(WorldStoreFiles, SlotsNameTheirFiles) {
    // Slot -1 is a valid argument and gives the suffix "last" instead of a slot number.
    EXPECT_EQ(Coop::CharacterNameFile(-1).filename(), "quillmoor_party_character_last.txt");
    EXPECT_EQ(Coop::CharacterNameFile(0).filename(), "quillmoor_party_character_slot0.txt");
    EXPECT_EQ(Coop::PersonalWorldFile(2).filename(), "quillmoor_party_personal_world_slot2.txt");
    EXPECT_EQ(Coop::TeamWorldHintFile(9).filename(), "quillmoor_party_team_world_slot9.txt");
    EXPECT_EQ(Coop::InvasionHomeFile(1).filename(), "quillmoor_party_invasion_home_slot1.txt");
    EXPECT_EQ(Coop::PersonalWorldFile(2).parent_path(), user);
}

TEST_F(WorldStoreFiles, TheRigTeamCodeLiesTwoFoldersAboveTheScript) {
    EXPECT_FALSE(Coop::RigTeamCodeFile().has_value());
    ::setenv("LARKSPUR_QUILLMOOR_AUTOPLAY", "", 1);
    // An empty variable counts the same as an unset one.
    EXPECT_FALSE(Coop::RigTeamCodeFile().has_value());
    const std::pair<const char*, const char*> cases[] = {
        {"r/a/s.txt", "r/rig-team-code.txt"},
        {"C:/runs/a/script.txt", "C:/runs/rig-team-code.txt"},
    };
    // Two folders are dropped from the script path: r/a/s.txt lies in r/a, whose parent r receives
    // rig-team-code.txt.
    for (const auto& [script, code] : cases) {
        ::setenv("LARKSPUR_QUILLMOOR_AUTOPLAY", script, 1);
        ASSERT_TRUE(Coop::RigTeamCodeFile().has_value());
        // generic_string gives forward slashes on every platform, so the expected text needs no
        // variants.
        EXPECT_EQ(Coop::RigTeamCodeFile()->generic_string(), code);
    }
}

TEST_F(WorldStoreFiles, AWriteThatFailsLeavesTheOldFile) {
    const std::filesystem::path file = Coop::PersonalWorldFile(0);
    ASSERT_TRUE(Coop::WriteWholeFile(file, "blocks\n1\non\nend\n"));
    EXPECT_EQ(Coop::ReadWholeFile(file), "blocks\n1\non\nend\n");

    // A write that stops short: the writer reports it, the old file stays.
    Coop::SetWholeFileWriter([](const std::string&, const void*, std::size_t) {
        errno = ENOSPC;
        return false;
    });
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(Coop::WriteWholeFile(file, "blocks\n2\non\n"));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // The match ends at the colon after the path, which leaves the system's wording of the error
    // unpinned.
    EXPECT_NE(logged.find("Co-op team world: could not write " + file.string() + ": "), std::string::npos) << logged;
    EXPECT_EQ(Coop::ReadWholeFile(file), "blocks\n1\non\nend\n");
    Coop::SetWholeFileWriter({});

    // A rename that fails (a folder holds the name): nothing is left behind.
    const std::filesystem::path taken = Coop::InvasionHomeFile(4);
    // The inner folder makes the target a non-empty directory, which a rename cannot replace with
    // a regular file.
    std::filesystem::create_directories(taken / "inside");
    EXPECT_FALSE(Coop::WriteWholeFile(taken, "respawn 3\n"));
    EXPECT_TRUE(std::filesystem::is_directory(taken / "inside"));
    // The listing is not recursive and skips directories, so a temporary file left in this folder
    // by either failed write would raise the count to 2.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(user)) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 1u); // the personal world only
    // A missing file reads as an empty string, so a caller cannot tell it from an empty file.
    EXPECT_EQ(Coop::ReadWholeFile(user / "missing.txt"), "");
}

TEST_F(WorldStoreFiles, AStoreNeedsAHeaderABlockAndAWholeRead) {
    // Builds a fresh block 3 for each call; 125 bytes hold the 1000 flags at one bit each.
    const auto blocks = [] { return std::vector<Coop::WorldStore::Block>{{3, std::vector<u8>(125, 0)}}; };
    EXPECT_FALSE(Coop::MakeWorldStore(0, blocks(), true).has_value());
    EXPECT_FALSE(Coop::MakeWorldStore(1000, {}, true).has_value());
    EXPECT_FALSE(Coop::MakeWorldStore(1000, blocks(), false).has_value());
    const auto store = Coop::MakeWorldStore(1000, blocks(), true);
    ASSERT_TRUE(store.has_value());
    ASSERT_EQ(store->views.size(), 1u);
    EXPECT_EQ(store->views[0].block, 3u);
    // The view points into the store's own bytes rather than a copy, so replacing or resizing that
    // buffer would invalidate it.
    EXPECT_EQ(store->views[0].bits.data(), store->blocks[0].bytes.data());
}

TEST_F(WorldStoreFiles, TwoHundredChangesAreAllSetAndNotedWithAShortLine) {
    // Which flags of a full block the team world carries.
    const u32 per_block = 1000;
    const std::vector<Coop::WorldStore::Block> full{{3, std::vector<u8>(per_block / 8, 0xFF)}};
    auto full_store = Coop::MakeWorldStore(per_block, full, true);
    ASSERT_TRUE(full_store);
    const WorldFlags all = Core::Quillmoor::CaptureWorldFlags(per_block, full_store->views, false);
    // Stops the test here if fewer flags come back, since begin() + 200 below would then run past
    // the end.
    ASSERT_GE(all.on.size(), 200u);
    WorldFlags wanted;
    wanted.blocks = {3};
    wanted.on.assign(all.on.begin(), all.on.begin() + 200);

    // All bits start at zero, so each of the 200 wanted flags differs from the store and counts as
    // a change.
    auto store = Coop::MakeWorldStore(per_block, {{3, std::vector<u8>(per_block / 8, 0)}}, true);
    ASSERT_TRUE(store);
    std::vector<std::pair<s32, bool>> set;
    ::testing::internal::CaptureStderr();
    const std::size_t changed =
        Coop::SetWorldFlags(*store, wanted, [&set](s32 flag, bool on) { set.emplace_back(flag, on); });
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(changed, 200u);
    ASSERT_EQ(set.size(), 200u);
    EXPECT_EQ(set.front(), std::pair(wanted.on.front(), true));
    {
        const std::lock_guard lock(Coop::team_flag_writes_mutex);
        // The exact count holds only if the shared list was empty before the call.
        EXPECT_EQ(Coop::team_flag_writes.Size(), 200u);
    }
    const std::string head = "Co-op team world: flags set to the world's (-off):";
    const auto at = logged.find(head);
    ASSERT_NE(at, std::string::npos) << logged;
    // Takes what follows the heading up to the line break; the bounds below allow 600 to 619
    // characters.
    const std::string text = logged.substr(at + head.size(), logged.find('\n', at) - at - head.size());
    EXPECT_GT(text.size(), 599u);
    EXPECT_LT(text.size(), 620u);
    // The last flag set is absent from the text, which shows that the list is cut short in the log
    // although all 200 were set.
    EXPECT_EQ(text.find(std::to_string(wanted.on.back())), std::string::npos);
}

TEST_F(WorldStoreFiles, OnlyAGuestOfATeamWithAWorldReadsIt) {
    qmcoop::TeamWorld world;
    world.set_has_world(true);
    world.add_flags(4000);
    world.add_blocks(3);
    // The lock covers only the two assignments and is released when the lambda returns, before the
    // guest functions are called.
    const auto set = [](bool host, std::optional<qmcoop::TeamWorld> team) {
        const std::lock_guard lock(Coop::team_mutex);
        Coop::team_host = host;
        Coop::team_world = std::move(team);
    };
    set(false, std::nullopt);
    EXPECT_TRUE(Coop::TeamWorldBlocksForGuest().empty());
    set(true, world);
    EXPECT_TRUE(Coop::TeamWorldBlocksForGuest().empty());
    EXPECT_TRUE(Coop::TeamWorldFlagsOnForGuest().empty());
    // The copy keeps block 3 and flag 4000, so the empty result below comes from has_world alone.
    qmcoop::TeamWorld none = world;
    none.set_has_world(false);
    set(false, none);
    EXPECT_TRUE(Coop::TeamWorldBlocksForGuest().empty());
    set(false, world);
    EXPECT_EQ(Coop::TeamWorldBlocksForGuest(), (std::vector<u32>{3}));
    EXPECT_EQ(Coop::TeamWorldFlagsOnForGuest(), (std::vector<s32>{4000}));
}

} // namespace
} // namespace SessionTest
