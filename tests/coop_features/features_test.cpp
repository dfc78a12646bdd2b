// The optional features' install over the synthetic image: what each case
// reports for every feature (on, skipped with its reason, or nothing), the
// bytes it writes or leaves, and the hooks that stay or go when one fails.

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "coop_features/feature_install.h"
#include "coop_game/synthetic_game.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_feature_handlers.h"
#include "emulator/core/install/quillmoor_features.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "model/rules/coop_sites.h"
#include "qmcoop/guest_hooks.h"

namespace {

namespace Coop = Core::Quillmoor::Coop;
using CoopFeatureTest::Entry;
using CoopFeatureTest::HookKind;
using CoopFeatureTest::HookOf;

// The send pace goes in only when this variable is set and a party is configured as well.
constexpr const char* kSendPace = "LARKSPUR_QUILLMOOR_SEND_PACE";
constexpr const char* kAutoplay = "LARKSPUR_QUILLMOOR_AUTOPLAY";

bool Contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

/// The features that need a party configuration.
const char* const kPartyFeatures[] = {
    "join anywhere",   "quiet summon banners", "no multiplayer banners", "silent key items",
    "character names", "no lost-connection popup", "guests hit NPCs",    "own player numbers",
    "send pace",       "summon slot hold",     "boss death tracer",      "bullet tracer",
    "host leaves",     "server owns leaves",   "channel table",          "game packet link",
    "whole-map owner", "whole-map positions",  "whole-map runs",
};

// Gives each test a fresh image with nothing installed, a party configured and world teardown
// marked as in place; a test then takes away what its case lacks. The party and the install's
// flags are process-wide, not part of the image.
class CoopFeatures : public ::testing::Test {
protected:
    void SetUp() override {
        // Values from the shell that runs the tests could change what gets installed, so they go
        // before the first image is made.
        for (const char* name : {kSendPace, kAutoplay, "LARKSPUR_QUILLMOOR_PACKET_TRACE",
                                 "LARKSPUR_QUILLMOOR_SAVE_BACKUPS"}) {
            ::unsetenv(name);
        }
        Fresh();
    }
    void TearDown() override {
        ::unsetenv(kSendPace);
        ::unsetenv(kAutoplay);
        Coop::party_controller.reset();
    }

    /// A fresh image, nothing installed, world teardown in and a party configured.
    void Fresh(std::uint64_t code_area = CoopGame::kCodeAreaSize) {
        // The clear comes first, since the image values, the teardown flag and the party are set
        // anew below it.
        CoopGame::ClearCoopState();
        game = std::make_unique<CoopGame::MappedGame>();
        CoopFeatureTest::PrepareImage(*game, code_area);
        // Host death depends on this flag; without it the feature is skipped with "needs world
        // teardown".
        Coop::world_teardown_hook_installed = true;
        Coop::party_controller = Core::Quillmoor::PartyController{};
    }

    std::string Install() { return CoopFeatureTest::InstallFeatures(*game); }
    std::uint64_t Hooks() const { return Core::PatchModuleUsage(game->base())->hooks; }
    std::vector<std::uint8_t> Original(std::string_view row_name) const {
        return Core::Quillmoor::HexBytes(Core::Quillmoor::FindCoopSite(row_name)->original);
    }
    // Reads as many bytes as the table has for the row, so the result can be compared with
    // Original. At a hooked row the first byte is 0xE9, the x86 near jump.
    std::vector<std::uint8_t> At(std::string_view row_name) const {
        const Core::Quillmoor::CoopSite* row = Core::Quillmoor::FindCoopSite(row_name);
        return game->Bytes(row->offset, Core::Quillmoor::HexBytes(row->original).size());
    }

    std::unique_ptr<CoopGame::MappedGame> game;
};

// Runs the install under four sets of conditions. A case lists just the features it is about, and
// "-" means that the report must not name the feature at all, which differs from a skip with a
// reason.
TEST_F(CoopFeatures, EachCaseReportsEachFeature) {
    struct Case {
        const char* name;
        bool party;
        bool send_pace;
        bool teardown;
        std::map<std::string, std::string> entries; ///< "-": no entry
    };
    // The third case sets the send pace variable but has no party, and the send pace still gets no
    // entry. Enemy owner is not in the party list, yet it needs the channel table, which is, so it
    // is skipped with that reason.
    const Case cases[] = {
        {"a party, the send pace off",
         true,
         false,
         true,
         {{"ghost death", "on"},       {"guest bloodstain", "on"},   {"no echo theft", "on"},
          {"host death", "on"},        {"boss clear", "on"},         {"join anywhere", "on"},
          {"send pace", "-"},          {"boss death tracer", "on"},  {"host leaves", "on"},
          {"channel table", "on"},     {"game packet link", "on"},   {"enemy owner", "on"},
          {"whole-map owner", "on"},   {"whole-map positions", "on"}, {"whole-map runs", "on"},
          {"team lobby", "on"},        {"team join", "on"},          {"cutscene skip", "on"},
          {"co-op camera", "on"},      {"trading", "on"},            {"native packet trace", "-"},
          {"sign timers", "on"}}},
        {"a party with the send pace", true, true, true, {{"send pace", "on"}, {"server owns leaves", "on"}}},
        {"no party configuration",
         false,
         true,
         true,
         {{"ghost death", "on"},
          {"boss tempo", "on"},
          {"movie player delete delay", "on"},
          {"enemy owner", "the channel table is off"},
          {"team lobby", "on"},
          {"sign timers", "on"}}},
        {"no world teardown", true, false, false, {{"host death", "needs world teardown"}, {"boss clear", "on"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The report and the flags outlast an install, so each case starts anew. Fresh also
        // configures a party and sets the teardown flag, so the case's own values have to follow
        // it.
        Fresh();
        if (!c.party) {
            Coop::party_controller.reset();
        }
        if (c.send_pace) {
            ::setenv(kSendPace, "1", 1);
        } else {
            ::unsetenv(kSendPace);
        }
        Coop::world_teardown_hook_installed = c.teardown;
        const std::string log = Install();
        for (const auto& [feature, entry] : c.entries) {
            EXPECT_EQ(Entry(feature), entry) << feature;
        }
        // Without a party each feature in the list must be missing from the report, and the two
        // flags confirm that neither the channel table nor the enemy owner went in.
        if (!c.party) {
            for (const char* feature : kPartyFeatures) {
                EXPECT_EQ(Entry(feature), "-") << feature;
            }
            EXPECT_FALSE(Coop::channel_table_installed);
            EXPECT_FALSE(Coop::enemy_owner_installed);
        }
        // The warning must appear exactly when world teardown is missing, so the expected value is
        // the opposite of c.teardown.
        EXPECT_EQ(Contains(log, "Quillmoor host-death patch unavailable; host deaths send guests home"),
                  !c.teardown);
        EXPECT_EQ(Coop::host_death_respawn_hook_installed, c.teardown);
        EXPECT_TRUE(Coop::ghost_death_revive_hook_installed);
        EXPECT_TRUE(Contains(log, "Quillmoor sign timers patched: first post after 0 s, re-post every 1 s")) << log;
    }
}

TEST_F(CoopFeatures, AWholeInstallWritesAndHooksItsSites) {
    ::setenv(kAutoplay, "1", 1);
    const std::string log = Install();
    EXPECT_TRUE(Contains(log, "Quillmoor summon slot patch: a summon in flight holds its slot for 15 s")) << log;
    EXPECT_TRUE(Contains(log, "Quillmoor game packet link: on (the game's packets in our frames, instance "));
    EXPECT_TRUE(Contains(log, "Quillmoor enemy owner: on (the server's owner of each area runs its enemies"));
    EXPECT_TRUE(Contains(log, "Quillmoor save backups: every 10 min into ")) << log;
    EXPECT_TRUE(Contains(log, "save-backups, the newest 20 kept"));
    EXPECT_TRUE(Coop::channel_table_installed && Coop::enemy_owner_installed && Coop::team_join_ready);
    EXPECT_TRUE(Coop::bullets_logged_each);
    // These features overwrite code in place, so the whole patched sequence is compared.
    for (const std::string_view feature : {"no echo theft", "boss clear", "join anywhere", "server owns leaves"}) {
        for (const Core::Quillmoor::CodePatch& patch : Core::Quillmoor::CoopPatchesOf(feature)) {
            EXPECT_EQ(game->Bytes(patch.offset, patch.patched.size()), patch.patched) << feature;
        }
    }
    // Hooked rows are checked by their first byte alone, because the rest of the jump depends on
    // where the trampoline lies.
    for (const std::string_view row : {"network banner", "enemy HP receive branch", "title menu state",
                                       "camera manager result", "leave limit", "death flag of the game's kill"}) {
        EXPECT_EQ(At(row)[0], 0xE9) << row;
    }
    // The game link's instance number has its lowest bit set.
    const auto at = log.find("instance ");
    // Asserted before use: npos + 9 would wrap around to 8 and read digits from an unrelated place
    // in the log.
    ASSERT_NE(at, std::string::npos);
    // "instance " has 9 characters, so the number starts at + 9; its 8 hex digits are read in base
    // 16. An instance ending in 3 passes and one ending in 4 fails.
    EXPECT_EQ(std::stoul(log.substr(at + 9, 8), nullptr, 16) & 1, 1u);
}

// Makes a chosen hook fail by giving the image a code area that runs out just there, then checks
// what the feature takes back, what stays hooked and which later features are not tried. The list
// has to follow the install's order and give each hook its right kind, or the failure lands on
// another hook.
TEST_F(CoopFeatures, AFailingHookSkipsItsFeatureAndRemovesWhatTheFeatureSays) {
    // After the hook that must fail, the install places these trampolines.
    const HookOf after_enemy_owner[] = {
        {"enemy HP receive branch", HookKind::RegisterEdit}, {"receive from host member", HookKind::RegisterEdit},
        {"enemy hit state read", HookKind::RegisterEdit},    {"activation pass", HookKind::Observing},
        {"activation pass end", HookKind::Observing},        {"position packet entry", HookKind::RegisterEdit},
        {"position receive entry", HookKind::Observing},     {"hand-out received", HookKind::Observing},
        {"ownership step end", HookKind::Observing},         {"title load state", HookKind::Override},
        {"title menu state", HookKind::Observing},           {"cutscene step init", HookKind::Observing},
        {"cutscene step 2", HookKind::Observing},            {"cutscene step 3", HookKind::Observing},
        {"cutscene step 4", HookKind::Observing},            {"cutscene step 5", HookKind::Observing},
        {"cutscene step 6", HookKind::Observing},            {"cutscene step epilog wait", HookKind::Observing},
        {"IsNoDeadExit", HookKind::RegisterEdit},            {"HUD tag update exit", HookKind::Observing},
        {"HUD constructor", HookKind::Observing},            {"HUD tags done", HookKind::Observing},
        {"hit reaction", HookKind::Override},
        {"kill character", HookKind::Override},              {"entity in area", HookKind::Override},
        {"enemy bar damage", HookKind::Override},            {"hit damage stored", HookKind::Observing},
        {"hit", HookKind::Observing},                        {"hit applied", HookKind::Observing},
        {"status effect SetHp", HookKind::Observing},        {"status effect SetHp 2", HookKind::Observing},
        {"camera manager result", HookKind::Observing},      {"chalice view pick read", HookKind::RegisterEdit},
        {"lamp registration start", HookKind::RegisterEdit}, {"lamp registration end", HookKind::RegisterEdit},
        {"award item lot", HookKind::Override},              {"remote set flag", HookKind::RegisterEdit},
        {"remote end event", HookKind::RegisterEdit},
        {"item button update", HookKind::Observing},         {"item button found", HookKind::Observing},
        {"item button not busy", HookKind::Observing},       {"item button pressed", HookKind::Observing},
        {"map item search examined", HookKind::Observing},   {"map item search in range", HookKind::Observing},
        {"character floor read", HookKind::RegisterEdit},    {"stands on part floor read", HookKind::RegisterEdit},
        {"contact object read", HookKind::RegisterEdit},     {"flag value first block", HookKind::RegisterEdit},
        {"flag value second block", HookKind::RegisterEdit}, {"member receive", HookKind::Result},
        {"AddDevor", HookKind::RegisterEdit},                {"menu client condition", HookKind::RegisterEdit},
        {"map item create state check", HookKind::RegisterEdit},
        {"map item create session check", HookKind::RegisterEdit},
        {"map item handle state check", HookKind::RegisterEdit},
        {"map item take state check", HookKind::RegisterEdit},
        {"map item handle session check", HookKind::RegisterEdit},
        {"drop handle state check", HookKind::RegisterEdit},
        {"drop handle session check", HookKind::RegisterEdit},
        {"drop lot guest state check", HookKind::RegisterEdit},
        {"drop lot guest session check", HookKind::RegisterEdit},
        {"map item pickup check", HookKind::RegisterEdit},   {"map item pickup check 2", HookKind::RegisterEdit},
    };
    // The fill level of a complete install, measured while the party from SetUp is configured, as
    // it is in the cases below. The measuring clears the coop state, and Fresh sets it up again
    // for each case.
    const std::uint64_t whole = CoopFeatureTest::WholeInstallBytes();
    struct Case {
        const char* name;
        std::size_t failing; ///< index of the failing hook in the list above
        const char* feature;
        const char* reason;
        // Includes the failing hook itself, whose site must still hold the game's bytes, besides
        // those that went in and were taken out.
        std::vector<const char*> removed; ///< hold the game's bytes again
        std::vector<const char*> kept;    ///< stay hooked
        std::vector<const char*> absent;  ///< not attempted
    };
    // Features differ in what they take back. Enemy owner removes its three placed hooks when the
    // fourth fails, and whole-map owner removes its first, but team lobby keeps "title load state"
    // although its second hook failed.
    const Case cases[] = {
        {"the fourth enemy-owner hook",
         0,
         "enemy owner",
         "hook failed at 0x18ef684",
         {"enemy HP round check", "enemy HP state read", "enemy HP send branch", "enemy HP receive branch"},
         {"unreliable channel check"},
         {"whole-map owner", "whole-map positions", "whole-map runs"}},
        {"the activation pass's end hook",
         4,
         "whole-map owner",
         "hook failed at 0x191987e",
         {"activation pass", "activation pass end"},
         {"enemy hit state read"},
         {"whole-map positions", "whole-map runs"}},
        {"the second team-lobby hook",
         10,
         "team lobby",
         "a hook did not go in",
         {"title menu state"},
         {"title load state", "enemy hit state read", "ownership step end"},
         {"team join", "cutscene skip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes used from the failing hook to the end. Say the whole is 10,000 and the tail
        // 3,000: the area becomes 7,001, the hooks before take 7,000, and the one byte left is too
        // few for a trampoline.
        const std::uint64_t tail = CoopFeatureTest::TrampolineBytes(std::span(after_enemy_owner).subspan(c.failing));
        Fresh(whole - tail + 1);
        Install();
        EXPECT_EQ(Entry(c.feature), c.reason);
        for (const char* row : c.removed) {
            EXPECT_EQ(At(row), Original(row)) << row;
        }
        for (const char* row : c.kept) {
            EXPECT_EQ(At(row)[0], 0xE9) << row;
        }
        // Later features that build on the failed one are not reported as skipped; they have no
        // entry.
        for (const char* feature : c.absent) {
            EXPECT_EQ(Entry(feature), "-") << feature;
        }
        // Sign timers rewrite bytes in place and need no trampoline, so a full code area does not
        // stop them.
        EXPECT_EQ(Entry("sign timers"), "on") << "the order goes on after a failure";
    }
    EXPECT_FALSE(Coop::team_join_ready);
}

TEST_F(CoopFeatures, TheHitHooksGoInWithAPartyAndAnImageThatHoldsThem) {
    const char* const rows[] = {"hit", "hit applied", "status effect SetHp", "status effect SetHp 2"};
    // An image that ends one byte before the end of the hit sites: nothing goes in or is reported.
    const std::uint64_t hooks = Hooks();
    // The sizes differ from a full image only in where it ends, and an unchanged hook count shows
    // that not even the sites that would fit were hooked.
    Coop::InstallOwnHitCount(game->base(), 0x1A2C069);
    EXPECT_EQ(Hooks(), hooks);
    EXPECT_EQ(Entry("own hits"), "-");
    EXPECT_EQ(Entry("effect hits"), "-");
    EXPECT_FALSE(Coop::hit_hooks_installed.load());

    // Emptied so that the pointers found below were put there by this install.
    Coop::enemy_seams = {};
    Install();
    EXPECT_EQ(Entry("own hits"), "on");
    EXPECT_EQ(Entry("effect hits"), "on");
    EXPECT_TRUE(Coop::hit_hooks_installed.load());
    for (const char* row : rows) {
        EXPECT_EQ(At(row)[0], 0xE9) << row;
    }
    // The seams are function pointers that the install fills. Comparing with the function itself
    // catches two stages put in each other's place, which a test for null would miss.
    EXPECT_EQ(Coop::enemy_seams.share_enemy_hp, &Coop::ShareEnemyHp);
    EXPECT_EQ(Coop::enemy_seams.hold_own_hits, &Coop::HoldOwnHits);
    // The enemy step's later stages are the install's too.
    EXPECT_EQ(Coop::enemy_seams.apply_member_kills, &Coop::ApplyMemberKills);
    EXPECT_EQ(Coop::enemy_seams.shown_state, &Coop::KeepShownState);
    EXPECT_EQ(Coop::enemy_seams.hold_story_removals, &Coop::HoldStoryRemovals);
    EXPECT_EQ(Coop::enemy_seams.switch_off_lone_guest, &Coop::SwitchOffWhatALoneGuestKeepsLoaded);
    EXPECT_EQ(Coop::enemy_seams.undo_on_map_change, &Coop::UndoGuestChangesOnMapChange);
    EXPECT_EQ(Coop::enemy_seams.give_member_kill_drop, &Coop::GiveMemberKillDrop);
    EXPECT_NE(Coop::enemy_seams.host_shown_now, nullptr);
    // And the owner tick's: places, fights, the boss runner, the enemies near this player.
    EXPECT_EQ(Coop::enemy_seams.put_back_owners_places, &Coop::PutBackOwnersEnemyPlaces);
    EXPECT_EQ(Coop::enemy_seams.send_moved_places, &Coop::SendMovedEnemyPlaces);
    EXPECT_NE(Coop::enemy_seams.enemy_places_now, nullptr);
    EXPECT_NE(Coop::enemy_seams.give_fight_on, nullptr);
    EXPECT_EQ(Coop::enemy_seams.is_boss_sized, &Coop::IsBossSized);
    EXPECT_EQ(Coop::enemy_seams.boss_runner_of, &Coop::BossRunnerOf);
    EXPECT_EQ(Coop::enemy_seams.enemies_by_me, &Coop::EnemiesByMe);
    EXPECT_EQ(Coop::enemy_seams.log_wake_groups, &Coop::LogWakeGroups);

    // Without a party configuration the hooks stay out; the shared HP still runs.
    Fresh();
    // Cleared by hand so that a true value afterwards could come only from the install below.
    Coop::hit_hooks_installed = false;
    Coop::party_controller.reset();
    Coop::enemy_seams = {};
    Install();
    EXPECT_EQ(Entry("own hits"), "-");
    EXPECT_FALSE(Coop::hit_hooks_installed.load());
    for (const char* row : rows) {
        EXPECT_EQ(At(row), Original(row)) << row;
    }
    EXPECT_EQ(Coop::enemy_seams.share_enemy_hp, &Coop::ShareEnemyHp);
    // The seams are process-wide and not part of TearDown, so they are emptied for the tests that
    // follow.
    Coop::enemy_seams = {};
}

TEST_F(CoopFeatures, AfterTheInstallTheHandOutSiteRecordsAFollowersHandOut) {
    Install();
    ASSERT_EQ(Entry("whole-map positions"), "on");
    // The game's received hand-out: two enemies and an empty slot.
    const std::uint32_t packet[] = {3, 0x10, 0xFFFF, 0x12};
    // The handler reads the packet from its place in the image, so it is written there before the
    // site is called. The leading 3 counts the slots, and 0xFFFF marks the empty one.
    std::memcpy(reinterpret_cast<void*>(game->base() + Coop::kReceivedHandOutPlace), packet, sizeof(packet));
    const std::uint64_t site = game->base() + Core::Quillmoor::FindCoopSite("hand-out received")->offset;
    // Returns a copy made while the lock is held, so the comparison can run after it is released.
    const auto handed = [] {
        const std::lock_guard lock(Coop::hand_out_mutex);
        return Coop::handed_to_me.handles;
    };
    // Only a follower takes it; the site's rax is the length received.
    Coop::enemy_role = static_cast<std::uint8_t>(Core::Quillmoor::EnemyRole::Owner);
    // rax is 16, the size of four 32-bit numbers. The owner gets the same packet first, so an
    // empty list here is due to the role and not to the data.
    CoopGame::CallSite(site, {.rax = sizeof(packet)});
    EXPECT_TRUE(handed().empty());
    Coop::enemy_role = static_cast<std::uint8_t>(Core::Quillmoor::EnemyRole::Follower);
    CoopGame::CallSite(site, {.rax = sizeof(packet)});
    // The empty slot is dropped and the other two keep their order.
    EXPECT_EQ(handed(), (std::vector<std::uint32_t>{0x10, 0x12}));
    Coop::enemy_role = 0;
}

// The sign timer stores are rewritten together or not at all: one differing byte at one site
// leaves them all alone, and that site is named in the report and the log.
TEST_F(CoopFeatures, SignTimersRewriteOnlyTheGameValues) {
    struct Case {
        const char* name;
        std::uint64_t offset; ///< 0: the game's bytes
        std::size_t byte;
        std::uint8_t value;
    };
    // Each changed case alters one byte of a 7-byte store whose last four bytes are the float,
    // lowest first: 31.0 is 0x41F80000, so its F8 is at index 5 and its top byte at index 6. Index
    // 1 lies before the value.
    const Case cases[] = {
        {"the game's values", 0, 0, 0},
        {"another value", 0x18A9757, 5, 0xF8}, // 31.0
        {"another instruction", 0x18A9324, 1, 0x46},
        {"another value in the last byte", 0x18A988F, 6, 0x42},
    };
    const auto& sites = Core::Quillmoor::SignTimerSites();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.offset != 0) {
            game->at(c.offset)[c.byte] = c.value;
        }
        // Taken after the change and before the install, so the changed byte itself is also
        // expected to survive.
        std::vector<std::vector<std::uint8_t>> before;
        for (const auto& site : sites) {
            before.push_back(game->Bytes(site.offset, 7));
        }
        const std::string log = Install();
        if (c.offset == 0) {
            EXPECT_EQ(Entry("sign timers"), "on");
            for (const auto& site : sites) {
                const auto store = Core::Quillmoor::EncodeSignTimerStore(site.modrm, site.stored_value);
                EXPECT_EQ(game->Bytes(site.offset, 7), std::vector<std::uint8_t>(store.begin(), store.end()));
            }
            // These two are the figures in the install's log line: first post after 0 s, re-post
            // every 1 s.
            EXPECT_EQ(sites[0].stored_value, 0.0f);
            EXPECT_EQ(sites[3].stored_value, 1.0f);
            continue;
        }
        EXPECT_EQ(Entry("sign timers"), fmt::format("signature mismatch at {:#x}", c.offset));
        EXPECT_TRUE(Contains(log, fmt::format("Quillmoor sign timer signature mismatch at {:#x} (found {}); keeping "
                                              "the game's sign timers",
                                              c.offset, Coop::BytesToHex(game->Bytes(c.offset, 7)))))
            << log;
        // Covers the sites that matched as well: rewriting only those would leave some timers
        // changed and others not.
        for (std::size_t i = 0; i < sites.size(); ++i) {
            EXPECT_EQ(game->Bytes(sites[i].offset, 7), before[i]) << "nothing is written";
        }
    }
}

} // namespace
