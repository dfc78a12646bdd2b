/*
 * Handles trace-site hits: TraceEntry first performs the site's co-op action, if it has one, then
 * lets the filters and the per-site hit bound decide whether the hit becomes a JSON line, which
 * CaptureLine formats and WriteCaptureLine appends under capture_mutex.
 * InstallReverseEngineeringTrace checks title, version and site bytes, opens the capture, writes
 * its header and only then places the remaining hooks, so that their first hits find an open file.
 * The hit counters are relaxed atomics shared by the hooked threads, while the bell handed from
 * site 78 to site 79 is kept per thread.
 */
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_clock.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/install/quillmoor_coop_tick.h"
#include "emulator/core/install/quillmoor_game_memory.h"
#include "emulator/core/install/quillmoor_game_state.h"
#include "emulator/core/party/quillmoor_join.h"
#include "emulator/core/party/quillmoor_join_session.h"
#include "emulator/core/party/quillmoor_join_trips.h"
#include "emulator/core/party/quillmoor_party_revive.h"
#include "emulator/core/diagnostics/quillmoor_re_capture.h"
#include "emulator/core/install/quillmoor_site_checks.h"
#include "emulator/core/file_format/psf.h"
#include "common/fs/path_util.h"
#include "common/singleton.h"

namespace Core::Quillmoor::Coop {

std::array<std::atomic<u64>, kTraceSiteCount> site_hits{};
std::atomic<u64> event_sequence{0};
std::atomic<u32> observed_sos_area{0};

namespace {

constexpr u64 kFrequentLimit = 2048;
constexpr u64 kHitLimit = 64;
constexpr u64 kEveryNthHit = 300;
constexpr u64 kLoggedFirstHits = 8;
// Marks "no bell remembered"; site 78 stores only 205 or 225, so a real entry never equals it.
constexpr u32 kNoBell = 0xFFFFFFFF;
constexpr std::array<u32, 8> kTracedGoods = {100, 111, 200, 201, 205, 206, 225, 226};
constexpr std::string_view kTraceTitle = "CUSA99901";
constexpr std::string_view kTraceVersion = "01.09";

/// The responder-bell frame remembered at site 78 for site 79.
struct BellFrame {
    u64 frame = 0;
    u32 bell = kNoBell;
};
// One per thread, so sites 78 and 79 hit on two threads at once cannot mix up their frames, and no
// lock is needed.
thread_local BellFrame bell_frame;

bool TracedGoods(u32 id) {
    return std::find(kTracedGoods.begin(), kTracedGoods.end(), id) != kTracedGoods.end();
}

// The filters compare 32-bit ids, so the upper half of a register is dropped first: 0x1000000E1
// becomes 0xE1, which is 225 and a traced id.
u32 Low32(u64 value) {
    return static_cast<u32>(value);
}

/// The site-62 step: placement steps, then the whole co-op tick.
void PerFrameStep() {
    const s64 t0 = SteadyNanoseconds();
    {
        const TickPartTimer timer("placement and summons");
        RefreshRevuzadaLocalPlacement();
        ApplyPreMatchCrossMapGuestWarp();
        ApplyDeferredSummonReload();
        ResumePreMatchCrossMapResponder();
    }
    TickPartyController();
    const s64 end = SteadyNanoseconds();
    // t0 is taken before the placement steps, so this figure covers them as well as the party
    // controller. The last argument is the end time in milliseconds: 5,000,000,000 ns gives 5000.
    CoopTime().Add("co-op tick", end - t0, end / 1'000'000);
    ReportCoopTime(SteadyMilliseconds());
}

// Each action also needs the flag of its own co-op hook. When that hook is absent and the trace
// has hooked the site itself, the flag is false and the hit is only offered to the capture. Sites
// 21, 102 and 116 are in kCoreHookSites too but have no action here.
void RunSiteAction(u64 site, const GuestRegisterSnapshot* s) {
    switch (site) {
    case 45:
        if (summon_build_host_placement_hook_installed) {
            ApplyCrossMapSummonHostPlacement(s);
        }
        break;
    case 92:
        if (cross_map_guest_handoff_hook_installed) {
            ApplyCrossMapSummonGuestPlacement(s);
        }
        break;
    case 118:
        if (summon_reload_state_hook_installed) {
            ApplySummonReloadStateAtDescriptor(s);
        }
        break;
    case kSosStatusUpdateSite:
        if (deferred_summon_reload_hook_installed) {
            PerFrameStep();
        }
        break;
    case 104:
        if (healing_fountain_host_availability_hook_installed) {
            ApplyHealingFountainHostAvailability(s);
        }
        break;
    case 101:
        if (world_teardown_hook_installed) {
            EndSessionOnWorldTeardown();
        }
        break;
    case 103:
        if (ghost_death_revive_hook_installed) {
            ReviveGuestAfterGhostDeath();
        }
        break;
    default:
        break;
    }
}

/// False when the hit is filtered out; `bell` gets the bell goods of sites 78 and 79.
bool PassesFilters(u64 site, const GuestRegisterSnapshot& s, s32& bell) {
    switch (site) {
    case 112: {
        const u64 back = ReadGame<u64>(s.rsp).value_or(0);
        // Wraps when the word at the stack top lies below the image, hence the separate range test
        // in the result. Image offsets 0x18BEE67 and 0x18BEF34 are dropped and other values kept;
        // an unreadable stack counts as 0 and is kept as well.
        const u64 offset = back - image_base;
        return back < image_base || (offset != 0x18BEE67 && offset != 0x18BEF34);
    }
    case 71:
    case 72:
    case 74:
    case 75:
        return TracedGoods(Low32(s.rsi));
    case 73: {
        // A frame pointer too small for the subtraction gives -1 and an unreadable slot gives 0;
        // neither is in kTracedGoods, so both drop the hit.
        const s32 goods = s.rbp < 0xD8 ? -1 : ReadGame<s32>(s.rbp - 0xD8).value_or(0);
        return TracedGoods(static_cast<u32>(goods));
    }
    case 67: {
        if (s.rdi < kPointerFloor) {
            return false;
        }
        // The sum is compared with rdi to catch a wrap past the top of the address space. A
        // wrapped or unreadable word counts as 0, so when both fail they are equal and the hit is
        // dropped like any other without a change.
        const u64 current = s.rdi + 0x10 < s.rdi ? 0 : ReadGame<u64>(s.rdi + 0x10).value_or(0);
        const u64 previous = s.rdi + 0x18 < s.rdi ? 0 : ReadGame<u64>(s.rdi + 0x18).value_or(0);
        return current != previous;
    }
    case 78:
        if (Low32(s.r12) != 225 && Low32(s.r12) != 205) {
            return false;
        }
        // Overwrites an entry that site 79 has not used yet, so only the latest site-78 hit of the
        // thread can be matched.
        bell_frame = {s.rbp, Low32(s.r12)};
        bell = static_cast<s32>(bell_frame.bell);
        return true;
    case 79: {
        // Only after a site-78 hit of this thread in the same frame.
        if (bell_frame.bell == kNoBell || s.rbp != bell_frame.frame) {
            return false;
        }
        bell = static_cast<s32>(bell_frame.bell);
        // Uses the entry up: a second site-79 hit in the same frame is dropped until site 78 is
        // reached again. A hit in another frame returns earlier and leaves the entry in place.
        bell_frame = {};
        return true;
    }
    case 2:
        // Stored before the hit bound is applied, so the value stays current even for hits that
        // the capture leaves out.
        observed_sos_area.store(Low32(s.rax), std::memory_order_relaxed);
        return true;
    default:
        return true;
    }
}

std::string CaptureLine(const TraceSite& row, const GuestRegisterSnapshot& s, u64 hits, u64 seq, s64 time_ms,
                        s32 bell) {
    std::ostringstream out;
    out << fmt::format(R"({{"type":"entry","seq":{},"time_ms":{},"site":)", seq, time_ms);
    WriteText(out, row.name);
    out << fmt::format(R"(,"offset":"{:#x}","hit":{},"registers":{{)", row.offset, hits);
    const std::pair<std::string_view, u64> registers[] = {{"rax", s.rax}, {"rdi", s.rdi}, {"rsi", s.rsi},
                                                          {"rdx", s.rdx}, {"rcx", s.rcx}, {"r8", s.r8},
                                                          {"r9", s.r9},   {"rsp", s.rsp}};
    bool first = true;
    for (const auto& [name, value] : registers) {
        out << (first ? "\"" : ",\"") << name << "\":";
        WriteHex(out, value);
        first = false;
    }
    out << '}';
    // The writers begin their members with a comma, so none is added here, and a group that writes
    // nothing still leaves a well-formed object.
    WriteGroupObjects(out, row, s, bell);
    out << "}\n";
    return out.str();
}

/// The sites that the co-op layer hooks itself, with the flag of each hook.
struct CoreHookSite {
    u64 site;
    const bool* installed;
};
// Holds the addresses of the flags, not their values, because the table is built at program start,
// before the co-op hooks set them.
const std::array<CoreHookSite, 10> kCoreHookSites{{
    {21, &stop_request_hook_installed},
    {45, &summon_build_host_placement_hook_installed},
    {62, &deferred_summon_reload_hook_installed},
    {92, &cross_map_guest_handoff_hook_installed},
    {101, &world_teardown_hook_installed},
    {102, &host_death_respawn_hook_installed},
    {103, &ghost_death_revive_hook_installed},
    {104, &healing_fountain_host_availability_hook_installed},
    {116, &revuzada_travel_hooks_installed},
    {118, &summon_reload_state_hook_installed},
}};

bool CoreHookInstalled(u64 site) {
    return std::any_of(kCoreHookSites.begin(), kCoreHookSites.end(),
                       [site](const CoreHookSite& hook) { return hook.site == site && *hook.installed; });
}

/// Set once every site is covered; a later install returns at once.
bool trace_installed = false;

} // namespace

// The action runs before filters and bounds, so it happens on every hit, even one that is never
// captured or comes while no capture is open.
void TraceEntry(u64 site, const GuestRegisterSnapshot* snapshot) {
    if (site >= kTraceSiteCount || snapshot == nullptr) {
        return;
    }
    RunSiteAction(site, snapshot);

    const GuestRegisterSnapshot& s = *snapshot;
    s32 bell = -1;
    if (!PassesFilters(site, s, bell)) {
        return;
    }
    const u64 hits = site_hits[site].fetch_add(1, std::memory_order_relaxed) + 1;
    // The first hits are all taken, then only multiples of 300. At an ordinary site hit 64 passes,
    // 65 to 299 are dropped and 300 and 600 pass; at sites 67 and 75 the first one after 2048 is
    // 2100.
    const u64 limit = site == 67 || site == 75 ? kFrequentLimit : kHitLimit;
    if (hits > limit && hits % kEveryNthHit != 0) {
        return;
    }
    // Numbered before the stream is checked and the line is written, so the file can have gaps in
    // seq, and lines of two threads can stand out of seq order.
    const u64 seq = event_sequence.fetch_add(1, std::memory_order_relaxed) + 1;
    const s64 time_ms = SystemMilliseconds();
    const TraceSite& row = Sites()[site];
    try {
        // The line is built whole before the lock, so a failure while it is
        // formatted leaves nothing half-written in the file.
        {
            // Only spares the formatting when the capture is closed. The lock is released again
            // meanwhile, so the stream can close in between, and the result of WriteCaptureLine
            // below is what counts.
            const std::lock_guard lock(capture_mutex);
            if (!capture_file.is_open() || !capture_file.good()) {
                return;
            }
        }
        const std::string text = CaptureLine(row, s, hits, seq, time_ms, bell);
        const std::lock_guard lock(capture_mutex);
        if (!WriteCaptureLine(text)) {
            return;
        }
        // The log gets fewer hits than the file: at an ordinary site 1 to 8, then 300, 600 and so
        // on, while 9 to 64 appear in the capture alone.
        if (hits <= kLoggedFirstHits || hits % kEveryNthHit == 0) {
            LOG_INFO("Debug", "Quillmoor RE entry {} hit={} rdi={:#x} rsi={:#x} rdx={:#x} capture={}", row.name, hits,
                     s.rdi, s.rsi, s.rdx, capture_path);
        }
    } catch (...) {
        // A capture line never stops the game.
    }
}

bool ReverseEngineeringTraceInstalled() {
    return trace_installed;
}

} // namespace Core::Quillmoor::Coop

namespace Core::Quillmoor {

void InstallReverseEngineeringTrace() {
    using namespace Coop;
    if (trace_installed || !EnvFlagEnabled("LARKSPUR_QUILLMOOR_RE_TRACE")) {
        return;
    }
    if (MemoryPatcher::g_game_serial != kTraceTitle) {
        LOG_WARNING("Debug", "Quillmoor RE trace ignored for title {}", MemoryPatcher::g_game_serial);
        return;
    }
    const std::string version(Common::Singleton<PSF>::Instance()->GetString("APP_VER").value_or("Unknown"));
    if (version != kTraceVersion) {
        LOG_ERROR("Debug", "Quillmoor RE trace requires CUSA99901 01.09; loaded version is {}", version);
        return;
    }
    // Needed before any hook goes in: the hook addresses are offsets from it, and the site-112
    // filter subtracts it.
    image_base = MemoryPatcher::g_eboot_address;
    if (image_base == 0 || !VerifySites()) {
        LOG_ERROR("Debug", "Quillmoor RE trace was not installed");
        return;
    }
    const std::filesystem::path folder = Common::FS::GetUserPath(Common::FS::PathType::CapturesDir) / "quillmoor-re";
    std::error_code error;
    // The return value is ignored because it is false for a folder that already exists too; the
    // error code and the directory test decide instead.
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        LOG_ERROR("Debug", "Could not create Quillmoor RE capture directory {}: {}", folder.string(),
                  error ? error.message() : std::string("not a directory"));
        return;
    }
    const s64 started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const u64 process_id = static_cast<u64>(::getpid());
    // Process id and start time together keep one run from truncating the capture of another,
    // since OpenCapture empties an existing file.
    const std::string path = (folder / fmt::format("cusa99901-109-p{}-{}.jsonl", process_id, started_ms)).string();
    if (!OpenCapture(path)) {
        LOG_ERROR("Debug", "Could not open Quillmoor RE capture {}", path);
        return;
    }
    {
        const std::lock_guard lock(capture_mutex);
        WriteCaptureLine(CaptureHeader(image_base, process_id));
    }
    std::size_t covered = 0;
    const std::span<const TraceSite> sites = Sites();
    for (u64 site = 0; site < sites.size(); ++site) {
        const TraceSite& row = sites[site];
        // Such a site already carries a hook; it counts as covered and must not be patched a
        // second time.
        if (CoreHookInstalled(site)) {
            ++covered;
            continue;
        }
        const u64 address = image_base + row.offset;
        // The hook moves whole instructions of the known bytes only: when the
        // known bytes end in a relative branch, the run before it; when they
        // end inside an instruction and no shorter run holds the jump, the
        // site stays unhooked rather than patching bytes nobody checked.
        const std::size_t moved = CopyableGuestHookLength(row.Signature());
        if (moved == 0) {
            LOG_ERROR("Debug", "Quillmoor RE hook {} at {:#x} skipped: its known bytes ({}) hold no whole "
                      "instructions for the hook's jump", row.name, address, row.count);
            continue;
        }
        // The site id given here comes back as the first argument of TraceEntry, where it indexes
        // site_hits and Sites().
        if (InstallGuestCodeHook(address, row.Signature().first(moved), site, TraceEntry)) {
            ++covered;
            continue;
        }
        LOG_ERROR("Debug", "Failed to install Quillmoor RE hook {} at {:#x}", row.name, address);
    }
    // A single skipped or failed site, 148 of 149, leaves this false, yet the hooks that did go in
    // keep capturing.
    trace_installed = covered == kTraceSiteCount;
    LOG_INFO("Debug", "Quillmoor RE trace installed {}/{} hooks; capture={}", covered, kTraceSiteCount, path);
}

} // namespace Core::Quillmoor
