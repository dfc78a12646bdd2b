/*
 * Runs the co-op work of one game frame and measures what it costs. TickPartyController walks the
 * kTickParts table in order, wraps each part in a timer that feeds the meter and the spike log,
 * and then lets the party controller act. That last step gathers a PartyObservation, asks the
 * controller for an action and carries it out by ending an effect or starting a bell search. It
 * takes part only once InitPartyController has run. Beside the tick stand the off-main switches,
 * which a text file can change while the game runs.
 */
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/diagnostics/quillmoor_trace_diag.h"
#include "emulator/core/diagnostics/quillmoor_autoplay.h"
#include "emulator/core/diagnostics/quillmoor_change_logs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "common/fs/path_util.h"
#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_worker.h"
#include "emulator/core/install/quillmoor_crash_reports.h"
#include "emulator/core/world/quillmoor_flags_store.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/world/quillmoor_kills_hp.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_duel_game.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_party_death.h"
#include "emulator/core/install/quillmoor_feature_handlers.h"
#include "emulator/core/install/quillmoor_lifecycle.h"
#include "emulator/core/party/quillmoor_host_rules_game.h"
#include "emulator/core/session/quillmoor_server_world.h"
#include "emulator/core/session/quillmoor_map_screen.h"
#include "emulator/core/party/quillmoor_join_lamps.h"
#include "emulator/core/party/quillmoor_join_players.h"
#include "emulator/core/party/quillmoor_join_tasks.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/session/quillmoor_invasion.h"
#include "emulator/core/party/quillmoor_pings_game.h"
#include "emulator/core/session/quillmoor_team_lobby.h"
#include "emulator/core/world/quillmoor_presence.h"
#include "model/rules/trip_rules.h"
#include "platform/environment.h"

namespace Core::Quillmoor {

// For "all=0" followed by "flags=1", the first line turns both parts off and the second turns
// flags on again, so worldfile ends up off. A switch that no line names keeps its value.
void OffMainSwitches::Apply(std::string_view text) {
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text = feed == std::string_view::npos ? std::string_view() : text.substr(feed + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Three characters are the least that leave a key before "=0" or "=1". "flags=10" is
        // dropped here because its last character but one is not "=".
        if (line.size() < 3 || line[line.size() - 2] != '=' || (line.back() != '0' && line.back() != '1')) {
            continue;
        }
        const bool on = line.back() == '1';
        const std::string_view key = line.substr(0, line.size() - 2);
        if (key == "flags" || key == "all") {
            parts_[static_cast<u8>(OffMainPart::Flags)].store(on, std::memory_order_relaxed);
        }
        if (key == "worldfile" || key == "all") {
            parts_[static_cast<u8>(OffMainPart::WorldFile)].store(on, std::memory_order_relaxed);
        }
    }
}

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

std::optional<PartyController> party_controller;

namespace {

constexpr s64 kOutOfSessionGapMs = 10000;
constexpr u64 kSlowestParts = 4;
constexpr u32 kHostBell = 9000;
constexpr u32 kGuestBell = 9005;
constexpr u32 kGuestSessionEffect = 9001;

// -1: the co-op trace decides; 0 or 1: set by SetCoopTraceOn.
std::atomic<int> trace_parts_on{-1};
s64 said_ms = 0;
std::atomic<void (*)()> game_thread_tick{nullptr};

void RunGameThreadTick() {
    // The pointer is loaded once, so the null test and the call see the same value even if
    // SetGameThreadTick stores another in between.
    if (const auto tick = game_thread_tick.load(); tick != nullptr) {
        tick();
    }
}

TickSpikeLog& TickSpikes() {
    // The lambda runs on first use only, so a later change of QM_COOP_SPIKE_MS has no effect.
    static TickSpikeLog log([] {
        const char* setting = std::getenv("QM_COOP_SPIKE_MS");
        const s64 threshold = SpikeThresholdNs(setting);
        Platform::Environment::SayUnlessWhole("QM_COOP_SPIKE_MS", setting, 1, INT64_MAX,
                                              "a whole number of ms above 0",
                                              std::to_string(threshold / 1'000'000));
        return threshold;
    }());
    return log;
}

std::string_view EnemyRoleName(u32 role) {
    switch (role) {
    case 1:
        return "owner";
    case 2:
        return "follower";
    default:
        return "none";
    }
}

/// The parts of the tick in their order. A trace part runs only while the
/// co-op trace is on; a part with a section is also timed into the co-op time.
struct TickPart {
    std::string_view name;
    void (*run)();
    bool trace_only = false;
    std::string_view section = {};
};

// Array order is run order. OffMainApply comes first, so the worker's results are applied before
// the other parts run. The section is the fourth field, which is why "party death" and "pings"
// need an explicit false before them.
constexpr TickPart kTickParts[] = {
    {"OffMainApply", OffMainApply},
    {"NoteGameThreadTick", Core::Quillmoor::NoteGameThreadTick},
    {"TickPlace", TickPlace},
    {"TickAutoplay", TickAutoplay},
    {"TickPartyTrip", TickPartyTrip},
    {"TickPlayersOnThisMap", TickPlayersOnThisMap},
    {"TickHostRules", TickHostRules},
    {"TickMapScreen", TickMapScreen},
    {"CheckAutoplayWatch", CheckAutoplayWatch},
    {"LogBossFightBullets", LogBossFightBullets, true},
    {"LogJoinTaskChanges", LogJoinTaskChanges, true},
    {"WatchSummonJoin", WatchSummonJoin},
    {"KeepGuestBloodstainMark", KeepGuestBloodstainMark},
    {"ShowGuestBloodstain", ShowGuestBloodstain},
    {"LogBloodstainStateChanges", LogBloodstainStateChanges, true},
    {"LogMapChanges", LogMapChanges},
    {"LogLocalEffectChanges", LogLocalEffectChanges, true},
    {"LogActionBlockingState", LogActionBlockingState, true},
    {"KeepBossHpInStep", KeepBossHpInStep},
    {"LogNearbyEnemyControl", LogNearbyEnemyControl, true},
    {"LogEnemyTargets", LogEnemyTargets, true},
    {"ClearStaleDeathMarks", ClearStaleDeathMarks},
    {"LogJoinTasksOnChange", LogJoinTasksOnChange, true},
    {"ReconcileMemberPresence", ReconcileMemberPresence},
    {"LogUnsharedNearbyCharacters", LogUnsharedNearbyCharacters, true},
    {"LogOtherPlayersChanges", LogOtherPlayersChanges, true},
    {"ObserveLocalAliveState", ObserveLocalAliveState},
    {"TickPartyDeath", TickPartyDeath, false, "party death"},
    {"TickDuel", TickDuel},
    {"TickPings", TickPings, false, "pings"},
    {"TickLampRest", TickLampRest},
    {"GameThreadTick", RunGameThreadTick},
};

/// The global state is readable far enough and no load or transition runs.
bool InTransition() {
    const u64 global = GetGlobalState();
    // A global state that can't be read counts as a transition, so the answer is true when nothing
    // is known. The length 0x1521 just covers the byte at 0x1520.
    if (global < kPointerFloor || !HasMemoryAccess(global, 0x1521, MemoryProt::Read)) {
        return true;
    }
    return ReadValue<unsigned char>(global, 0x8) != 0 || ReadValue<unsigned char>(global, 0x1520) != 0 ||
           pending_summon_reload_map != 0 || pending_summon_reload_state_map != 0;
}

bool MatchingIdle(u64 matching) {
    // A responder resume waiting on a usable map rules out idle whatever the matching state holds,
    // and so does a state that can't be read. The length 0x128 covers the four bytes of the int at
    // 0x124.
    if (matching < kPointerFloor || IsUsablePackedMap(pending_responder_resume.map) ||
        !HasMemoryAccess(matching, 0x128, MemoryProt::Read)) {
        return false;
    }
    return ReadValue<int>(matching, 0x124) == 0 && ReadPointer(matching + 0x18) == 0;
}

/// The matching state's session type when 0x128 bytes of it are readable.
std::optional<s32> SessionType(u64 matching) {
    if (matching < kPointerFloor || !HasMemoryAccess(matching, 0x128, MemoryProt::Read)) {
        return std::nullopt;
    }
    return ReadValue<int>(matching, 0x124);
}

// Needs an engaged party_controller, which TickPartyController tests before it starts the step.
// The bell and phantom fields are false whenever the player pointer is not readable.
PartyObservation Observe(u64 player, u32 bell) {
    PartyObservation o;
    o.player = player >= kPointerFloor && HasMemoryAccess(player, 8, MemoryProt::Read);
    {
        // The inner block releases place_mutex before the reads of game memory that follow.
        const std::lock_guard lock(place_mutex);
        const Place& place = place_tracker.Current();
        o.playing = place.state == PlaceState::Playing && place.map != 0;
    }
    o.transition = InTransition();
    const u64 matching = GetMatchingState();
    o.idle = MatchingIdle(matching);
    o.bell = o.player && HasPlayerEffect(player, bell);
    o.phantom = o.player && HasMemoryAccess(player, 0x7C, MemoryProt::Read) && ReadValue<unsigned int>(player, 0x78) == 1;
    // Room is reported in mode 0 alone; in other modes HostHasRoomForMore is not even called.
    o.room = party_controller->mode == 0 && HostHasRoomForMore();
    o.boss = EventFlagOn(4000) || EventFlagOn(4047);
    if (const auto posted = LastSummonSearchPost()) {
        o.last_search = *posted;
    }
    return o;
}

s64 MsSinceSearchPost(SteadyTime now) {
    const auto posted = LastSummonSearchPost();
    if (!posted) {
        return -1;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - *posted).count();
}

void LogRingState(u64 player) {
    if (!Common::Log::ShouldLog(Common::Log::Level::Info)) {
        return;
    }
    const u64 global = GetGlobalState();
    const bool global_readable = global >= kPointerFloor && HasMemoryAccess(global, 0x1580, MemoryProt::Read);
    const u64 matching = GetMatchingState();
    const bool matching_readable = matching >= kPointerFloor && HasMemoryAccess(matching, 0x128, MemoryProt::Read);
    // Fetches the pointer straight from the image too, so the log line can show its values beside
    // those from GetMatchingState. While image_base is 0 there is no image place to read, and 0 is
    // used.
    const u64 direct = image_base == 0 ? 0 : ReadPointer(image_base + kMatchingStatePlace);
    const bool direct_readable = direct >= kPointerFloor && HasMemoryAccess(direct, 0x128, MemoryProt::Read);
    const auto closing = direct < kPointerFloor ? std::nullopt : ReadGame<u8>(direct + 0x118);
    LOG_INFO("Debug",
             "Quillmoor party ring state: type {} player +0x52C {:#x} global +0x08 {:#x} +0x1520 {:#x} +0x1547 "
             "{:#x} +0x1578 {:#x} matching +0x18 {:#x} +0x124 {} session +0x124 {} closing {}",
             player == 0 ? -1 : ReadValue<int>(player, 0x78), player == 0 ? 0 : ReadValue<unsigned char>(player, 0x52C),
             global_readable ? ReadValue<unsigned char>(global, 0x8) : 0xFF,
             global_readable ? ReadValue<unsigned int>(global, 0x1520) : 0,
             global_readable ? ReadValue<unsigned char>(global, 0x1547) : 0xFF,
             global_readable ? ReadValue<unsigned int>(global, 0x1578) : 0,
             matching_readable ? ReadGame<u64>(matching + 0x18).value_or(0) : 0,
             matching_readable ? ReadValue<int>(matching, 0x124) : -1,
             direct_readable ? ReadValue<int>(direct, 0x124) : -1, closing ? *closing : 0xFF);
}

// Acts on two results of Tick: 1 asks for a bell search and 2 for ending the bell effect still on
// the player. The code below starts or ends at most one effect itself in a tick and then returns.
void PartyControllerStep() {
    ReopenClosedPartySession();
    const u64 player = GetLocalPlayer();
    const u32 bell = party_controller->mode == 0 ? kHostBell : kGuestBell;
    const PartyObservation observation = Observe(player, bell);
    const SteadyTime now{std::chrono::nanoseconds(SteadyNanoseconds())};
    const s32 action = party_controller->Tick(observation, now);

    const auto session_type = SessionType(GetMatchingState());
    const bool in_session = session_type && IsPartySession(party_controller.has_value(), *session_type);
    const s64 now_ms = SteadyMilliseconds();
    // With said_ms at 50000, a tick at 59999 stays silent and one at 60000 logs again. Entering a
    // session doesn't clear said_ms, so the gap runs on through a short one.
    if (!in_session && (said_ms == 0 || now_ms - said_ms >= kOutOfSessionGapMs)) {
        said_ms = now_ms;
        LOG_INFO("Debug",
                 "Co-op team join: out of a session: action {} player {} map {} transition {} boss {} idle {} effect "
                 "{} phantom {} waiting {}",
                 action, observation.player, observation.playing, observation.transition, observation.boss,
                 observation.idle, observation.bell, observation.phantom, party_controller->waiting);
    }

    // The invasion and team-join ticks run whatever the action is. When TickTeamJoin returns true
    // the step ends, and none of the bell work below happens in this tick.
    TickInvasion();
    if (TickTeamJoin(action == 1)) {
        return;
    }
    if (action == 2) {
        const bool ended = EndPlayerEffect(player, bell);
        LOG_INFO("Debug",
                 "Quillmoor party: ended the host's stale bell effect {} to ring again (ended={}, last search posted {} "
                 "ms ago)",
                 bell, ended, MsSinceSearchPost(now));
        return;
    }
    if (action != 1) {
        return;
    }
    const auto effects = EffectsOf(player);
    const std::vector<s32> effect_ids(effects.begin(), effects.end());
    const PartyRole role = IsPartyGuestRole() ? PartyRole::Guest : PartyRole::Host;
    // The guest's session effect is ended in place of starting the search. The bell then has to
    // wait for a later tick in which the controller returns 1 again.
    if (EndsStaleSessionEffect(role, in_session, effect_ids)) {
        const bool ended = EndPlayerEffect(player, kGuestSessionEffect);
        LOG_INFO("Debug", "Quillmoor party: a guest out of its session ended the session effect {} to ring (ended={})",
                 kGuestSessionEffect, ended);
        return;
    }
    LogRingState(player);
    const bool result = StartPlayerSummonSearch(player, bell);
    LOG_INFO("Debug", "Quillmoor party auto-rejoin started search effect={} map={:#x} result={}", bell,
             CurrentPlace().map, result);
}

s64 LeadingNumber(const char* text) {
    // A successful strtoll doesn't reset errno, so an ERANGE left by an earlier call would
    // otherwise pass for an overflow here.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text) {
        return 0;
    }
    // A number too large is held at the s64 maximum. One too far below zero comes back negative,
    // which SpikeThresholdNs answers with the default.
    return errno == ERANGE && value > 0 ? std::numeric_limits<s64>::max() : value;
}

} // namespace

bool IsPartyGuestRole() {
    // Before the game has opened a save file there is no character of a slot
    // to keep anything for, so this game is not yet a guest.
    return party_controller.has_value() && party_controller->mode != static_cast<u32>(PartyRole::Host) &&
           character_slot.load() >= 0;
}

CoopTimeMeter& CoopTickParts() {
    static CoopTimeMeter meter;
    return meter;
}

CoopTimeMeter& CoopTime() {
    static CoopTimeMeter meter;
    return meter;
}

// Members are set in declaration order, so the clock is read last and fetching the check counter
// is not charged to the part. name_ is only a view, so its text must outlive the timer.
TickPartTimer::TickPartTimer(std::string_view name)
    : name_{name}, checks_{MemoryChecksOnThisThread()}, start_ns_{SteadyNanoseconds()} {}

// The clock is read before the meter and the spike log do their work, which keeps their cost out
// of elapsed. The check counter belongs to the current thread, so the timer must end on the thread
// that made it.
TickPartTimer::~TickPartTimer() {
    const s64 now_ns = SteadyNanoseconds();
    const s64 elapsed = now_ns - start_ns_;
    CoopTickParts().Add(name_, elapsed, now_ns / 1'000'000);
    NoteTickSpike(name_, elapsed, MemoryChecksOnThisThread() - checks_);
}

TickStepTimer::TickStepTimer(std::string_view name)
    : name_{name}, checks_{MemoryChecksOnThisThread()}, start_ns_{SteadyNanoseconds()} {}

// Nothing is added to the meter here: the timer of the enclosing part already covers this time,
// and it would be counted twice.
TickStepTimer::~TickStepTimer() {
    NoteTickSpike(name_, SteadyNanoseconds() - start_ns_, MemoryChecksOnThisThread() - checks_);
}

void TimeTickPart(std::string_view name, void (*part)()) {
    // The timer needs a name, since an unnamed temporary would be destroyed before part() starts
    // and would measure nothing.
    const TickPartTimer timer(name);
    part();
}

s64 SpikeThresholdNs(const char* setting) {
    constexpr s64 kNsPerMs = 1'000'000;
    const s64 ms = setting == nullptr ? 0 : LeadingNumber(setting);
    if (ms <= 0) {
        return TickSpikeLog::kDefaultThresholdNs;
    }
    // The limit is tested before multiplying, because the product could overflow. "5" gives
    // 5000000 ns, while a number above 9223372036854 gives the s64 maximum.
    return ms > std::numeric_limits<s64>::max() / kNsPerMs ? std::numeric_limits<s64>::max() : ms * kNsPerMs;
}

void NoteTickSpike(std::string_view name, s64 elapsed_ns, u64 memory_checks) {
    TickSpikeLog& log = TickSpikes();
    const auto line =
        log.Note(name, elapsed_ns, SteadyMilliseconds(), EnemyRoleName(static_cast<u32>(CurrentEnemyRole())), memory_checks);
    if (line) {
        LOG_WARNING("Debug", "{}", *line);
    }
}

void ReportCoopTime(s64 now_ms) {
    // The sections are listed without a practical limit, the tick parts only up to kSlowestParts.
    if (const auto text = CoopTime().Report(now_ms, std::numeric_limits<u64>::max())) {
        LOG_WARNING("Debug", "Co-op time: {}", *text);
    }
    if (const auto text = CoopTickParts().Report(now_ms, kSlowestParts)) {
        LOG_WARNING("Debug", "Co-op tick slowest parts: {}", *text);
    }
}

void TickPartyController() {
    for (const TickPart& part : kTickParts) {
        // Asked anew for each part, so a change through SetCoopTraceOn counts from the next trace
        // part on, even within a frame.
        if (part.trace_only && !TraceTickPartsOn()) {
            continue;
        }
        if (part.section.empty()) {
            TimeTickPart(part.name, part.run);
            continue;
        }
        // This outer pair of clock reads encloses TimeTickPart, so a part with a section is
        // entered in both meters.
        const s64 start = SteadyNanoseconds();
        TimeTickPart(part.name, part.run);
        const s64 end = SteadyNanoseconds();
        CoopTime().Add(part.section, end - start, end / 1'000'000);
    }
    // Runs last, so the controller observes the state that the parts above have left in this tick.
    if (party_controller) {
        TimeTickPart("party controller", PartyControllerStep);
    }
}

void SetGameThreadTick(void (*tick)()) {
    game_thread_tick.store(tick);
}

void InitPartyController() {
    // Starting from a fresh PartyController keeps a repeated install from carrying old state over.
    // The lobby is started last, when the controller is already engaged.
    party_controller.reset();
    PartyController controller;
    controller.mode = static_cast<u32>(PartyRole::Host);
    controller.waiting = true;
    party_controller = controller;
    LOG_INFO("Debug", "Quillmoor party: the team lobby decides the party (team mode)");
    StartTeamLobby();
}

OffMainSwitches& OffMainParts() {
    static OffMainSwitches parts(Platform::Environment::Exact("QM_COOP_OFFMAIN", true));
    return parts;
}

bool OffMainOn(OffMainPart part) {
    return OffMainParts().On(part);
}

std::filesystem::path OffMainFilePath() {
    return Common::FS::GetUserPath(Common::FS::PathType::LogDir) / "coop-offmain.txt";
}

namespace {

/// The text ReadOffMainFile applied last. Never destroyed: it is made on the
/// worker's thread, after the worker's exit stop was registered.
std::string& LastOffMainText() {
    static std::string& last = *new std::string;
    return last;
}

} // namespace

void ReadOffMainFile() {
    std::string& last = LastOffMainText();
    std::ifstream file(OffMainFilePath(), std::ios::binary);
    // A missing file leaves the switches as they are, so deleting it doesn't bring back their
    // starting values.
    if (!file) {
        return;
    }
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The stored text begins empty, so an empty file at the start is no change. Going from
    // "flags=0" to "worldfile=1" leaves flags off, since Apply touches only what the new text
    // names.
    if (text == last) {
        return;
    }
    OffMainParts().Apply(text);
    LOG_INFO("Debug", "Co-op worker: switches changed: {}", text);
    last = text;
}

void PrepareReadOffMainFile() {
    (void)OffMainFilePath();
    (void)OffMainParts();
    (void)LastOffMainText();
    // The answer is dropped; the call is made for its effect of having the logging ready by now.
    Common::Log::ShouldLog(Common::Log::Level::Info);
}

void OffMainApply() {
    CoopOffMain().ApplyPending();
}

bool TraceTickPartsOn() {
    const int set = trace_parts_on.load(std::memory_order_relaxed);
    return set < 0 ? CoopTraceOn() : set != 0;
}

void SetCoopTraceOn(bool on) {
    // Stores 0 or 1 but never -1, so after the first call TraceTickPartsOn no longer consults
    // CoopTraceOn.
    trace_parts_on.store(on ? 1 : 0, std::memory_order_relaxed);
}

} // namespace Core::Quillmoor::Coop
