/*
 * Fits the optional co-op behaviour onto a game image by checking known bytes at fixed offsets,
 * then writing patches or placing hooks there. InstallCoopFeatures walks the features in a fixed
 * order; it hands the simple ones to PatchFeature or HookFeature, while those with dependencies or
 * a rollback have an installer of their own. Outcomes go to coop_features as on or skipped, and a
 * skipped feature does not stop the walk. Some steps depend on earlier ones through shared flags:
 * the channel table's result decides whether the enemy owner may install, and the enemy owner in
 * turn gates the whole-map hooks.
 */
#include "emulator/core/install/quillmoor_features.h"
#include "emulator/core/diagnostics/quillmoor_change_logs.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/libraries/network/p2p_channels.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_feature_handlers.h"
#include "emulator/core/session/quillmoor_game_link.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_boards_client.h"
#include "emulator/core/session/quillmoor_team_title.h"
#include "emulator/core/session/quillmoor_camera.h"
#include "emulator/core/party/quillmoor_join_lamps.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/party/quillmoor_party_guards.h"
#include "emulator/core/party/quillmoor_party_revive.h"
#include "emulator/core/party/quillmoor_trade.h"
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"
#include "emulator/core/install/quillmoor_save_backups.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/diagnostics/quillmoor_trace_sites.h"
#include "emulator/core/world/quillmoor_world_changes.h"
#include "emulator/core/world/quillmoor_lamps_items.h"
#include "model/rules/coop_sites.h"
#include "model/rules/flag_table.h"
#include "model/rules/party_death_rules.h"
#include "model/rules/save_backups.h"

namespace Core::Quillmoor::Coop {

namespace {

using Handler = std::variant<GuestCodeHookHandler, GuestFunctionOverrideHandler, GuestFunctionResultHandler,
                             GuestRegisterEditHandler>;

/// One hook of a feature: its site-table row (found by name), site id and handler.
struct FeatureHook {
    std::string_view row;
    // Rows that share one handler carry different ids, as the seven cutscene steps do with 0 to 6
    // for NoteRemoStep.
    u64 site_id = 0;
    Handler handler;
};

// Offsets from the image base, not addresses. The first two must also have a row in the trace-site
// table, because their installers take the expected bytes and the site id from there.
constexpr u64 kGhostDeathRevive = 0x1382354;
constexpr u64 kHostDeathRespawn = 0x1381DE0;
constexpr u64 kLeaveLimit = 0x138A4A0;
// Highest offset that must exist for the leave-limit hook. InstallHostLeaves asks for size > this
// value, so an image of exactly 0x138A4A5 bytes is refused and one byte more is accepted.
constexpr u64 kLeaveLimitEnd = 0x138A4A5;
// Feeds the log text alone. The patch bytes are found by feature name in WriteCoopPatches, so a
// change here without one to that patch makes the log disagree with the game.
constexpr u32 kSummonSlotHoldSeconds = 15;

// The image bytes at an offset, or an empty span when they do not all fit. Testing offset > size
// first keeps size - offset from wrapping below zero: with size 0x100, offset 0xFE and count 4,
// two bytes are left and the span is empty. Callers must check for empty before they compare.
std::span<const u8> ImageBytes(u64 base, u64 size, u64 offset, std::size_t count) {
    if (offset > size || size - offset < count) {
        return {};
    }
    return {reinterpret_cast<const u8*>(base + offset), count};
}

/// Places one hook of a row; false when the row is unknown or the hook did not go in.
bool PlaceHook(u64 base, const CoopSite& row, u64 site_id, const Handler& handler) {
    // The row keeps its original bytes as hex text; the decoded copy is what InstallCoopHook is
    // told to expect at the address.
    const std::vector<u8> expected = HexBytes(row.original);
    // The visit calls InstallCoopHook with the concrete function type held in the variant, so the
    // four handler kinds can share one FeatureHook list.
    return std::visit(
        [&](auto function) { return InstallCoopHook(base + row.offset, expected, site_id, function); },
        handler);
}

/// The hooks in order, stopping at the first that fails; its offset, or none when all went in.
/// `placed` gets the offsets that went in.
std::optional<u64> PlaceHooks(u64 base, std::span<const FeatureHook> hooks, std::vector<u64>* placed = nullptr) {
    for (const FeatureHook& hook : hooks) {
        const CoopSite* row = FindCoopSite(hook.row);
        if (row == nullptr) {
            // An unknown row has no offset to report. The optional still holds a value, so this 0
            // counts as a failure like a real offset does.
            return u64{0};
        }
        if (!PlaceHook(base, *row, hook.site_id, hook.handler)) {
            return row->offset;
        }
        if (placed != nullptr) {
            placed->push_back(row->offset);
        }
    }
    return std::nullopt;
}

// Takes the offsets that PlaceHooks collected in `placed`, so a hook that never went in is not
// touched.
void RemoveHooks(u64 base, std::span<const u64> offsets) {
    for (const u64 offset : offsets) {
        RemoveGuestCodeHook(base + offset);
    }
}

void InfoLine(std::string_view info) {
    if (!info.empty()) {
        LOG_INFO("Debug", "{}", info);
    }
}

/// Writes a matching feature's byte patches; on, or skipped when a patch could not be written.
void PatchFeature(u64 base, u64 size, std::string_view feature, std::string_view consequence,
                  std::string_view info = {}) {
    // This return adds no Skipped entry of its own; the consequence text is handed to
    // CoopSitesMatch for that case.
    if (!CoopSitesMatch(base, size, feature, consequence)) {
        return;
    }
    if (!WriteCoopPatches(base, feature)) {
        coop_features.Skipped(feature, "a patch could not be written");
        return;
    }
    coop_features.On(feature);
    InfoLine(info);
}

/// A matching feature's hooks in order; the ones placed before a failure stay.
bool HookFeature(u64 base, u64 size, std::string_view feature, std::string_view consequence,
                 std::string_view reason, std::span<const FeatureHook> hooks, std::string_view info = {}) {
    if (!CoopSitesMatch(base, size, feature, consequence)) {
        return false;
    }
    if (PlaceHooks(base, hooks)) {
        coop_features.Skipped(feature, std::string(reason));
        return false;
    }
    coop_features.On(feature);
    InfoLine(info);
    return true;
}

// Turns a guest's death into a revive in the host's world. The order matters: the bytes are
// compared first, then the revive hook goes in, and the patches that keep the session are written
// last. A mismatch or a failed hook therefore leaves those bytes alone, and no session is kept
// without the hook that revives the guest.
void InstallGhostDeath(u64 base, u64 size) {
    // Rows without known bytes are reported as such before any byte is compared.
    if (!CoopSitesMatch(base, size, "ghost death", "deaths still send guests home")) {
        return;
    }
    for (const CodePatch& patch : GhostDeathKeepSessionPatches()) {
        const std::span<const u8> found = ImageBytes(base, size, patch.offset, patch.original.size());
        // ImageBytes returns either exactly patch.original.size() bytes or none, so once the empty
        // case is ruled out the two ranges have equal length and std::equal cannot run past the
        // patch's bytes.
        if (found.empty() || !std::equal(found.begin(), found.end(), patch.original.begin())) {
            LOG_ERROR("Debug", "Quillmoor ghost-death signature mismatch at {:#x}; deaths still send guests home",
                      patch.offset);
            coop_features.Skipped("ghost death", fmt::format("signature mismatch at {:#x}", patch.offset));
            return;
        }
    }
    const TraceSite* revive = FindTraceSite(kGhostDeathRevive);
    // This hook comes from the trace-site table and not from a CoopSite row, so its signature and
    // id are taken from there and PlaceHook is not used.
    if (revive == nullptr ||
        !InstallCoopHook(base + kGhostDeathRevive, revive->Signature(), TraceSiteId(*revive), TraceEntry)) {
        LOG_ERROR("Debug", "Failed to install Quillmoor ghost-death revive hook at {:#x}", kGhostDeathRevive);
        coop_features.Skipped("ghost death", SiteFailure(base, size, kGhostDeathRevive));
        return;
    }
    ghost_death_revive_hook_installed = true;
    WriteCoopPatches(base, "ghost death");
    coop_features.On("ghost death");
    // Reached only with ghost death on, but reported as a feature of its own: if its bytes do not
    // match, ghost death stays on.
    PatchFeature(base, size, "guest bloodstain", "a guest cannot pick up its own bloodstain");
    LOG_INFO("Debug", "Quillmoor ghost-death patch: party guests revive in the host's world");
}

// Same order as ghost death: the respawn hook first, the patches after it, so that the patches are
// not written when the hook is refused.
void InstallHostDeath(u64 base, u64 size) {
    // The flag is read here and not set, so the world teardown hook has to be installed before
    // InstallCoopFeatures runs.
    if (!world_teardown_hook_installed) {
        LOG_ERROR("Debug", "Quillmoor host-death patch unavailable; host deaths send guests home");
        coop_features.Skipped("host death", "needs world teardown");
        return;
    }
    if (!CoopSitesMatch(base, size, "host death", "host deaths send guests home")) {
        return;
    }
    const TraceSite* respawn = FindTraceSite(kHostDeathRespawn);
    if (respawn == nullptr || !InstallCoopHook(base + kHostDeathRespawn, respawn->Signature(),
                                               TraceSiteId(*respawn), OverrideHostDeathRespawn)) {
        LOG_ERROR("Debug", "Failed to install Quillmoor host-death respawn hook at {:#x}", kHostDeathRespawn);
        coop_features.Skipped("host death", SiteFailure(base, size, kHostDeathRespawn));
        return;
    }
    host_death_respawn_hook_installed = true;
    WriteCoopPatches(base, "host death");
    coop_features.On("host death");
    LOG_INFO("Debug", "Quillmoor host-death patch: a host with a party revives without a reload");
}

// Hooks four send points with a pacing handler each. Called only with a party and with the
// LARKSPUR_QUILLMOOR_SEND_PACE switch on.
void InstallSendPace(u64 base, u64 size) {
    if (!CoopSitesMatch(base, size, "send pace",
                        "an unlocked frame rate sends the game's state as often as it draws")) {
        return;
    }
    const FeatureHook hooks[] = {
        {"player state send count", 0, PacePlayerState},
        {"second sync send count", 0, PaceSecondCounter},
        {"enemy HP round count", 0, PaceEnemyHpRound},
        {"event sync send", 0, PaceEventSync},
    };
    // Walks the list itself instead of calling HookFeature, so that the log line can name the row
    // that failed next to its offset. An unknown row is logged with offset 0.
    for (const FeatureHook& hook : hooks) {
        const CoopSite* row = FindCoopSite(hook.row);
        const u64 offset = row != nullptr ? row->offset : 0;
        if (row == nullptr || !PlaceHook(base, *row, hook.site_id, hook.handler)) {
            LOG_ERROR("Debug", "Quillmoor send pace unavailable at {:#x} ({})", offset, hook.row);
            coop_features.Skipped("send pace", SiteFailure(base, size, offset));
            return;
        }
    }
    coop_features.On("send pace");
    LOG_INFO("Debug",
             "Quillmoor send pace: player state, sync, enemy HP and event sync packets at the 60 FPS mode's rates");
}

// Hooks the sites of the death-flag table, which bring their own expected bytes. The table index
// becomes the site id, so reordering the table changes the ids that TraceCharacterDeath's hooks
// are installed with.
void InstallBossDeathTracer(u64 base, u64 size) {
    const std::span<const DeathFlagSite> sites = DeathFlagSites();
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const DeathFlagSite& site = sites[i];
        // Compares by subtraction for the same reason as ImageBytes: site.offset <= size is tested
        // first, so size - site.offset cannot wrap.
        const bool inside = site.offset <= size && size - site.offset >= site.bytes.size();
        if (!inside || !InstallCoopHook(base + site.offset, site.bytes, i, TraceCharacterDeath)) {
            LOG_ERROR("Debug", "Quillmoor boss-death tracer unavailable at {:#x}", site.offset);
            coop_features.Skipped("boss death tracer", SiteFailure(base, size, site.offset));
            return;
        }
    }
    coop_features.On("boss death tracer");
    LOG_INFO("Debug", "Quillmoor boss-death tracer: big characters' deaths are logged with their call chain");
}

void InstallHostLeaves(u64 base, u64 size) {
    const CoopSite* row = FindCoopSite("leave limit");
    // The size is tested before the hook is tried, so on an image too short for the site PlaceHook
    // is not called at all. The bytes themselves are checked through the row's expected bytes.
    if (size > kLeaveLimitEnd && row != nullptr && PlaceHook(base, *row, 0, StayWhenTheHostLeaves)) {
        coop_features.On("host leaves");
        LOG_INFO("Debug", "Quillmoor party guests stay where they are when their host leaves");
        return;
    }
    LOG_ERROR("Debug", "Quillmoor leave-limit hook unavailable; a guest whose host leaves goes home");
    coop_features.Skipped("host leaves", SiteFailure(base, size, kLeaveLimit));
}

// Starts the link that carries the game's packets in our own frames. Its two hooks, one for
// delivery and one for sending, go in together or not at all.
void InstallGamePacketLink(u64 base) {
    std::random_device random;
    // Setting the lowest bit keeps the random instance from being 0: a draw of 0 becomes 1, and
    // 0x10 becomes 0x11.
    const u32 instance = static_cast<u32>(random()) | 1u;
    {
        // The instance is stored before the hooks go in, because a game thread may reach a hook as
        // soon as it is placed. The inner scope releases the lock before any hook is installed.
        const std::lock_guard lock(game_link.lock);
        game_link.instance = instance;
    }
    const FeatureHook hooks[] = {
        {"net sync update", 0, DeliverAtNetSyncUpdate},
        {"transport send", 0, TakeGamePacket},
    };
    std::vector<u64> placed;
    // If "transport send" fails after "net sync update" went in, `placed` holds that one offset
    // and RemoveHooks takes it out again. StartGamePacketLink is then not reached.
    if (PlaceHooks(base, hooks, &placed)) {
        RemoveHooks(base, placed);
        coop_features.Skipped("game packet link", "a hook did not go in");
        return;
    }
    StartGamePacketLink(instance);
    coop_features.On("game packet link");
    LOG_INFO("Debug", "Quillmoor game packet link: on (the game's packets in our frames, instance {:08x})",
             instance);
}

// Called once the enemy owner is on. The wake groups are the base: without them neither the
// position hooks nor the keep-awake step is tried.
void InstallWholeMap(u64 base, u64 size) {
    // The activation pass's two hooks go in as a pair or not at all.
    if (!InstallWakeGroups(base, size)) {
        return;
    }

    const FeatureHook positions[] = {
        {"position packet entry", 0, SendFullPositionPacket},
        {"position receive entry", 0, CountPositionTaken},
        {"hand-out received", 0, TakeHandOut},
    };
    // A failure here is reported but does not return, so InstallKeepAwake below runs with or
    // without the position hooks.
    if (PlaceHooks(base, positions)) {
        coop_features.Skipped("whole-map positions", SiteFailure(base, size, 0x18EE910));
    } else {
        coop_features.On("whole-map positions");
    }

    InstallKeepAwake(base, size);
}

// Installs six hooks that belong together. When one fails, those before it are removed, so enemies
// do not run with half of the owner's rules.
void InstallEnemyOwner(u64 base, u64 size) {
    // Has to run after the channel table step of InstallCoopFeatures, which sets this flag from
    // HookFeature's result.
    if (!channel_table_installed) {
        coop_features.Skipped("enemy owner", "the channel table is off");
        return;
    }
    if (!CoopSitesMatch(base, size, "enemy owner", "enemies keep the old path")) {
        return;
    }
    const FeatureHook hooks[] = {
        {"enemy HP round check", 0, SetEnemyHpRoundState},
        {"enemy HP state read", 1, SetEnemyHpSendState},
        {"enemy HP send branch", 2, RestoreEnemyHpSession},
        {"enemy HP receive branch", 3, RestoreEnemyHpSession},
        {"receive from host member", 4, ReceiveHpFromOwner},
        {"enemy hit state read", 5, SetEnemyHitState},
    };
    std::vector<u64> placed;
    // Tests whether the optional holds a value, not whether the offset is non-zero, so the 0 for
    // an unknown row also lands in this rollback.
    if (const auto failed = PlaceHooks(base, hooks, &placed)) {
        RemoveHooks(base, placed);
        coop_features.Skipped("enemy owner", SiteFailure(base, size, *failed));
        return;
    }
    enemy_owner_installed = true;
    coop_features.On("enemy owner");
    InstallWholeMap(base, size);
    LOG_INFO("Debug",
             "Quillmoor enemy owner: on (the server's owner of each area runs its enemies, the others follow it)");
}

// Three features in steps. The lobby hooks come first, and when they fail the other two are not
// tried. Team join and cutscene skip are then judged separately, so one can be skipped while the
// other goes on.
void InstallTeamLobby(u64 base, u64 size) {
    const FeatureHook hooks[] = {
        {"title load state", 0, HoldTitleLoad},
        {"title menu state", 0, NoteTitleMenu},
    };
    if (!HookFeature(base, size, "team lobby", "loads do not wait for the team", "a hook did not go in", hooks,
                     "Quillmoor team lobby: a save's load waits for the team's Start")) {
        return;
    }
    if (CoopSitesMatch(base, size, "team join", "the team cannot join its host")) {
        // Team join has no patch or hook in this function: matching sites are enough to set the
        // flag that allows it.
        team_join_ready = true;
        coop_features.On("team join");
    }
    if (CoopSitesMatch(base, size, "cutscene skip", "cutscenes under a load play")) {
        const FeatureHook steps[] = {
            {"cutscene step init", 0, NoteRemoStep}, {"cutscene step 2", 1, NoteRemoStep},
            {"cutscene step 3", 2, NoteRemoStep},    {"cutscene step 4", 3, NoteRemoStep},
            {"cutscene step 5", 4, NoteRemoStep},    {"cutscene step 6", 5, NoteRemoStep},
            {"cutscene step epilog wait", 6, NoteRemoStep},
        };
        // The lobby and team join stay on when a cutscene step fails; only the cutscene skip is
        // reported as skipped.
        if (PlaceHooks(base, steps)) {
            coop_features.Skipped("cutscene skip", "a cutscene step hook did not go in");
        } else {
            coop_features.On("cutscene skip");
        }
    }
}

void StartSaveBackupsStep() {
    StartSaveBackupsFromEnvironment();
}

void InstallNativePacketTrace(u64 base, u64 size) {
    const PacketTraceMode mode = ParsePacketTraceMode(std::getenv("LARKSPUR_QUILLMOOR_PACKET_TRACE"));
    // Stored before the early return, so packet_trace_mode holds the parsed mode even when the
    // hooks stay out.
    packet_trace_mode = mode;
    // Both conditions are needed: a mode other than Off in the environment and the co-op trace
    // being on.
    if (mode == PacketTraceMode::Off || !CoopTraceOn()) {
        return;
    }
    const FeatureHook hooks[] = {
        {"packet sent", 0, TracePacketSent},
        {"reliable packet queued", 0, TracePacketReceived},
        {"unreliable packet queued", 1, TracePacketReceived},
    };
    // The formatted text is a temporary that lives until this call ends. HookFeature may log the
    // view it gets but must not keep it.
    HookFeature(base, size, "native packet trace", "game packets are not traced", "a hook did not go in", hooks,
                fmt::format("Quillmoor native packet trace: on ({})",
                            mode == PacketTraceMode::EveryPayload ? "every payload" : "unknown payloads"));
}

// Replaces the constants in the game's sign timer stores in two passes. The first checks every
// site and the second writes, so a mismatch at the last site still leaves the earlier ones as they
// were.
void InstallSignTimers(u64 base, u64 size) {
    const std::span<const SignTimerSite> sites = SignTimerSites();
    for (const SignTimerSite& site : sites) {
        const std::span<const u8> found = ImageBytes(base, size, site.offset, sizeof(SignTimerStore));
        // The store must hold the game's own value, not only its instruction.
        const SignTimerStore expected = EncodeSignTimerStore(site.modrm, site.game_value);
        if (found.empty() || !IsSignTimerStore(found, site) ||
            !std::equal(found.begin(), found.end(), expected.begin())) {
            LOG_ERROR("Debug",
                      "Quillmoor sign timer signature mismatch at {:#x} (found {}); keeping the game's sign timers",
                      site.offset, BytesToHex(found));
            coop_features.Skipped("sign timers", fmt::format("signature mismatch at {:#x}", site.offset));
            return;
        }
    }
    // Same instruction and same modrm as the bytes just checked, with only the value exchanged, so
    // the new store has the old length and the code after it is not moved.
    for (const SignTimerSite& site : sites) {
        const SignTimerStore store = EncodeSignTimerStore(site.modrm, site.stored_value);
        if (!WriteCode(base + site.offset, store)) {
            LOG_ERROR("Debug", "Quillmoor sign timer at {:#x} could not be written", site.offset);
            coop_features.Skipped("sign timers", "a patch could not be written");
            return;
        }
    }
    coop_features.On("sign timers");
    // The log takes the first row as the delay of the first post and the last row as the re-post
    // delay, so the order of the table matters and the table must not be empty.
    LOG_INFO("Debug", "Quillmoor sign timers patched: first post after {} s, re-post every {} s",
             sites.front().stored_value, sites.back().stored_value);
}

} // namespace

// Runs the steps one after another on the calling thread. Before moving a step, look for the flags
// it reads: the channel table must come before the enemy owner, and the trading check before the
// echo diagnostics. The functions called without a `party` test here also run in a game without a
// party configuration.
void InstallCoopFeatures(u64 base, u64 size) {
    const bool party = party_controller.has_value();
    // A static initialiser runs once per process, so a second call of this function does not log
    // the door flags again.
    static const bool doors_logged = [] {
        if (const std::size_t unknown = UnknownDoorFlags(); unknown != 0) {
            LOG_INFO("Debug",
                     "Quillmoor flag table: {} of the game's {} door flags are not known here; they follow the maps' "
                     "row (the host's world)",
                     unknown, kDoorFlagRows);
        }
        return true;
    }();
    (void)doors_logged;

    InstallGhostDeath(base, size);                                                      // 1
    PatchFeature(base, size, "no echo theft", "enemies steal bloodstains",
                 "Quillmoor no echo theft: enemies leave bloodstains where they are"); // 2
    InstallHostDeath(base, size);                                                       // 3
    PatchFeature(base, size, "boss clear", "boss kills end sessions",
                 "Quillmoor boss-clear patch: a boss kill keeps the session"); // 4
    if (party) {
        PatchFeature(base, size, "join anywhere", "closed areas stay closed",
                     "Quillmoor join-anywhere patch: a party joins in any area");
        PatchFeature(base, size, "quiet summon banners", "joins keep the chime banner",
                     "Quillmoor summon banner patch: no chime banner before a join's own");
        const FeatureHook banners[] = {
            {"network banner", 0, SkipNetworkBanner},
            {"member left notice", 0, SkipMemberLeftNotice},
            {"session lost window", 0, SkipSessionLostWindow},
        };
        HookFeature(base, size, "no multiplayer banners", "join and leave banners show", "the hook did not go in",
                    banners);
        const FeatureHook items[] = {{"item get popup", 0, SkipSilentItemGet}};
        HookFeature(base, size, "silent key items", "a joining guest's key items show their popups",
                    "the hook did not go in", items);
    }
    // Outside the party blocks, so the boss tempo hooks also go in without a party. Both rows
    // share BossTempoGoal and differ by ids 0 and 1.
    const FeatureHook tempo[] = {
        {"AddSubGoal life", 0, BossTempoGoal},
        {"AddSubGoal_Front life", 1, BossTempoGoal},
    };
    HookFeature(base, size, "boss tempo", "the boss tempo rule leaves the bosses' breathers as they are",
                "the hook did not go in", tempo); // 9
    if (party) {
        PatchFeature(base, size, "character names", "nameplates and messages show online ids");
        const FeatureHook lan_cut[] = {{"lan cut error", 0, SkipLanCutError}};
        HookFeature(base, size, "no lost-connection popup", "a dropped connection shows the title-return popup",
                    "the hook did not go in", lan_cut);
        PatchFeature(base, size, "guests hit NPCs", "guests cannot hit NPCs");
        const FeatureHook numbers[] = {{"player number handed out", 0, MovePlayerNumberOn}};
        HookFeature(base, size, "own player numbers", "two joining guests may share a player number",
                    "the hook did not go in", numbers);
    }
    PatchFeature(base, size, "movie player delete delay", "movie players are freed after 5 frames"); // 14
    // The pacing needs its environment switch as well as a party; with the switch off it is not
    // tried and gets no report.
    if (party && EnvFlagEnabled("LARKSPUR_QUILLMOOR_SEND_PACE")) {
        InstallSendPace(base, size);
    }
    if (party) {
        PatchFeature(base, size, "summon slot hold", "a third member waits up to 180 s to join",
                     fmt::format("Quillmoor summon slot patch: a summon in flight holds its slot for {} s",
                                 kSummonSlotHoldSeconds));
        InstallBossDeathTracer(base, size);
        const char* autoplay = std::getenv("LARKSPUR_QUILLMOOR_AUTOPLAY");
        // Any non-empty value turns this on, "0" included; an unset or empty variable turns it
        // off. It is set before the bullet hook goes in, so TraceBullet finds it decided from its
        // first call.
        bullets_logged_each = autoplay != nullptr && autoplay[0] != '\0';
        const FeatureHook bullets[] = {{"bullet creation", 0, TraceBullet}};
        HookFeature(base, size, "bullet tracer", "bullets are not logged", "the hook did not go in", bullets);
        InstallHostLeaves(base, size);
        PatchFeature(base, size, "server owns leaves", "the game may end its own session (a save, a stall)",
                     "Quillmoor party: only the server ends a session (the game's own time-outs are off)");
    }
    InstallRevuzadaTravel(base, size); // 21
    InstallLampsAsCampfires(base, size);
    InstallNoLevelSyncInParty(base, size);
    InstallSolidNpcsInParty(base, size);
    if (party) {
        const FeatureHook channels[] = {
            {"packet send", 0, DecidePacketSend},
            {"reliable channel check", 0, DecidePacketReceived},
            {"unreliable channel check", 1, DecidePacketReceived},
        };
        // Keeps HookFeature's answer because InstallEnemyOwner refuses to start without a working
        // channel table.
        channel_table_installed =
            HookFeature(base, size, "channel table", "packets keep the old path", "a hook did not go in", channels,
                        "Quillmoor channel table: on (larkNet routes the packets; a follower's hits go to the "
                        "enemies' owner)");
        // Independent of the channel table's result: the link asks for its own switch and its own
        // matching sites.
        if (Libraries::Net::ServerLinkSwitchOn() &&
            CoopSitesMatch(base, size, "game packet link", "the game sends its own packets")) {
            InstallGamePacketLink(base);
        }
    }
    if (EnemyOwnerOn()) {
        InstallEnemyOwner(base, size); // 24
    }
    if (TeamModeOn()) {
        InstallTeamLobby(base, size); // 25
    }
    InstallFloorGuard(base, size); // 26
    InstallFlagBlockGuard(base, size);
    InstallChaliceAltarPick(base, size);
    InstallMemberPacketGuard(base, size);
    // Trading checks the echo routine's bytes before the echo diagnostics hook it.
    if (TradeSwitchOn() && CoopSitesMatch(base, size, "trading", "no trading")) {
        EnableTrading();
        coop_features.On("trading");
    }
    InstallSharedLoot(base, size);
    InstallLampsStayLitAtRegistration(base, size);
    InstallDeferredBossItems(base, size);
    InstallKeepLocalFlags(base, size);
    InstallItemModuleDiagnostics(base, size);
    InstallItemButtonDiagnostics(base, size);
    InstallPartyDeath(base, size);
    InstallSharedEnemyHp();
    // The host rules hear of the hit hooks' blows and of the lamp talk's trips.
    enemy_seams.note_hit_on_me = NoteHitOnMe;
    enemy_seams.note_own_kill = NoteOwnKill;
    lamp_seams.offer_team_travel = OfferTeamTravel;
    InstallMemberKills();
    InstallKillDrops();
    InstallEnemyRunners();
    InstallOwnHitCount(base, size);
    // Like the boss tempo, this is not tied to a party, so spectating and the free camera are
    // available without one.
    const FeatureHook camera[] = {{"camera manager result", 0, CoopCameraStep}};
    HookFeature(base, size, "co-op camera", "spectating and the free camera keep the game's camera",
                "the hook did not go in", camera); // 28
    StartSaveBackupsStep();                        // 29
    // Comes before the packet trace, which checks CoopTraceOn before it places its hooks.
    StartCoopTrace();                              // 30
    InstallNativePacketTrace(base, size);          // 31
    StartRestBoardClient();                        // 32
    StartVitalsBoardClient();
    InstallSignTimers(base, size); // 33
}

} // namespace Core::Quillmoor::Coop
