/*
 * Guards changes to the game image by comparing its bytes with the co-op site table and the trace
 * sites. Feature checks take the first failing row, log it and record the reason in coop_features,
 * from which the summary is made. Hook installs first look their offset up in the table, which
 * only logs, and then call the guest hook installers. The installed flags tie the parts together:
 * installers set them, a rollback clears them, and VerifySites reads them to leave out sites whose
 * bytes a hook has replaced.
 */
#include "emulator/core/install/quillmoor_site_checks.h"

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "emulator/core/install/quillmoor_coop_state.h"
#include "emulator/core/diagnostics/quillmoor_re_tracer.h"
#include "model/rules/coop_sites.h"
#include "model/rules/trace_record.h"

namespace Core::Quillmoor::Coop {

namespace {

constexpr u64 kWorldTeardownOffset = 0x194716E;
constexpr std::string_view kCoreFeature = "revuzada core";

std::span<const u8> ImageSpan(u64 base, u64 size) {
    return {reinterpret_cast<const u8*>(base), size};
}

std::string MismatchAt(u64 offset) {
    return fmt::format("signature mismatch at {:#x}", offset);
}

/// The feature's rows whose bytes the table does not know, in table order.
std::vector<const CoopSite*> RowsWithoutBytes(std::string_view feature) {
    std::vector<const CoopSite*> rows;
    for (const CoopSite& row : CoopSites()) {
        if (row.feature == feature && row.original.empty()) {
            rows.push_back(&row);
        }
    }
    return rows;
}

// The count covers the whole feature, not only the row that failed: with three unknown rows the
// text reads "no known bytes (3 rows)".
std::string NoKnownBytes(std::string_view feature) {
    return fmt::format("no known bytes ({} rows)", RowsWithoutBytes(feature).size());
}

/// Why the feature's first failing row fails: no known bytes, or a mismatch at its offset.
std::string FailureOf(const CoopSite& row) {
    return row.original.empty() ? NoKnownBytes(row.feature) : MismatchAt(row.offset);
}

/// The row's bytes at base + offset when they lie inside the image.
std::span<const u8> BytesInImage(u64 base, u64 size, u64 offset, std::size_t count) {
    // Testing offset first keeps the unsigned size - offset from wrapping. With size 0x1000 and
    // count 8, offset 0xFF8 still fits, while 0xFFC leaves 4 bytes and gives an empty span.
    if (offset > size || size - offset < count) {
        return {};
    }
    return {reinterpret_cast<const u8*>(base + offset), count};
}

// Shared by the InstallCoopHook overloads, which differ in handler type and installer. The table
// check has no result, so a site absent from the table is logged and still handed to the
// installer.
template <typename Handler, typename Installer>
bool CheckedInstall(u64 site, std::span<const u8> expected, u64 site_id, Handler handler,
                    Installer install) {
    CheckCoopHookRegistered(site, expected);
    return install(site, expected, site_id, handler);
}

/// The trace sites that stand replaced by a jump while their hook's flag is set.
struct HookedTraceSite {
    u64 offset;
    const bool* installed;
};

// The entries point at the live flags, so a hook installed or rolled back later is seen at the
// next VerifySites call. A hook placed on a trace site needs an entry here, or VerifySites would
// compare the site with the jump and fail.
const std::array<HookedTraceSite, 10> kHookedTraceSites{{
    {0x1874710, &summon_build_host_placement_hook_installed},
    {0x1E4FF3A, &cross_map_guest_handoff_hook_installed},
    {0x1944F23, &summon_reload_state_hook_installed},
    {0x1872360, &deferred_summon_reload_hook_installed},
    {0x12F836E, &healing_fountain_host_availability_hook_installed},
    {kWorldTeardownOffset, &world_teardown_hook_installed},
    {0x1382354, &ghost_death_revive_hook_installed},
    {0x1381DE0, &host_death_respawn_hook_installed},
    {0x13CDE30, &revuzada_travel_hooks_installed},
    {0x1ED07A0, &stop_request_hook_installed},
}};

} // namespace

bool CoopSitesMatch(u64 base, u64 size, std::string_view feature, std::string_view consequence) {
    const CoopSite* row = FirstMismatchedCoopSite(ImageSpan(base, size), feature);
    if (row == nullptr) {
        return true;
    }
    if (row->original.empty()) {
        // Nothing of the feature is written or hooked at a place whose bytes are unverified.
        LOG_WARNING("Debug", "Quillmoor {} left out: its site {} has no known bytes; {}", feature, row->name,
                    consequence);
        coop_features.Skipped(feature, NoKnownBytes(feature));
        return false;
    }
    // The table's hex text sets how many bytes are read back, so expected and actual have the same
    // length in the log; a row that leaves the image shows an empty actual.
    const std::size_t count = HexBytes(row->original).size();
    LOG_ERROR("Debug", "Quillmoor {} signature mismatch at {:#x} ({}): expected={} actual={}; {}",
              feature, row->offset, row->name, row->original,
              BytesToHex(BytesInImage(base, size, row->offset, count)), consequence);
    coop_features.Skipped(feature, MismatchAt(row->offset));
    return false;
}

// Compares the image anew and records nothing. The text "not found" means that no row of the
// feature failed, so the cause lies elsewhere.
std::string FeatureMismatch(u64 base, u64 size, std::string_view feature) {
    const CoopSite* row = FirstMismatchedCoopSite(ImageSpan(base, size), feature);
    return row != nullptr ? FailureOf(*row) : std::string("not found");
}

void LogCoopSitesWithoutBytes() {
    for (const CoopFeature& feature : CoopFeatures()) {
        const std::vector<const CoopSite*> rows = RowsWithoutBytes(feature.name);
        if (rows.empty()) {
            continue;
        }
        std::string names;
        for (const CoopSite* row : rows) {
            names += names.empty() ? "" : ", ";
            names += row->name;
        }
        LOG_WARNING("Debug", "Co-op sites without known bytes: {} ({}): {}", feature.name, rows.size(), names);
    }
}

// The search goes on past a matching row, since another hook row may carry the same offset; the
// first mismatch ends it. An offset without a hook row gives the "hook failed" text.
std::string SiteFailure(u64 base, u64 size, u64 offset) {
    for (const CoopSite& row : CoopSites()) {
        if (row.kind != CoopSiteKind::Hook || row.offset != offset) {
            continue;
        }
        // Bytes outside the image come back empty, and no row matches those.
        const std::size_t count = HexBytes(row.original).size();
        if (!MatchesCoopSite(BytesInImage(base, size, offset, count), row)) {
            return MismatchAt(offset);
        }
    }
    return fmt::format("hook failed at {:#x}", offset);
}

std::string BytesToHex(std::span<const u8> bytes) {
    return TraceHex(bytes);
}

bool WriteCoopPatches(u64 base, std::string_view feature) {
    bool written = true;
    // The loop goes on after a failure, so each patch is tried and each failure gets its own log
    // line. A feature without patches returns true.
    for (const CodePatch& patch : CoopPatchesOf(feature)) {
        if (!WriteCode(base + patch.offset, patch.patched)) {
            LOG_ERROR("Debug", "Quillmoor {} patch at {:#x} could not be written", feature, patch.offset);
            written = false;
        }
    }
    return written;
}

bool WriteRevuzadaCoreBytePatches(u64 base) {
    if (!WriteCoopPatches(base, kCoreFeature)) {
        return false;
    }
    // The flags stand for the set as a whole: one failed write leaves all of them unchanged.
    for (bool* flag : kCoreBytePatchFlags) {
        *flag = true;
    }
    return true;
}

void CheckCoopHookRegistered(u64 site, std::span<const u8> expected) {
    // The table holds image offsets, so the absolute site is turned back into one: 0x1000 above
    // g_eboot_address becomes 0x1000. A site built from another base would miss its row.
    const u64 offset = site - MemoryPatcher::g_eboot_address;
    if (!IsRegisteredCoopHook(offset, expected)) {
        LOG_ERROR("Debug", "Quillmoor hook at {:#x} ({} bytes) is not in the co-op site table", offset,
                  expected.size());
    }
}

bool InstallCoopHook(u64 site, std::span<const u8> expected, u64 site_id, GuestCodeHookHandler handler) {
    return CheckedInstall(site, expected, site_id, handler, InstallGuestCodeHook);
}

bool InstallCoopHook(u64 site, std::span<const u8> expected, u64 site_id,
                     GuestFunctionOverrideHandler handler) {
    return CheckedInstall(site, expected, site_id, handler, InstallGuestFunctionOverride);
}

bool InstallCoopHook(u64 site, std::span<const u8> expected, u64 site_id,
                     GuestFunctionResultHandler handler) {
    return CheckedInstall(site, expected, site_id, handler, InstallGuestFunctionResult);
}

bool InstallCoopHook(u64 site, std::span<const u8> expected, u64 site_id,
                     GuestRegisterEditHandler handler) {
    return CheckedInstall(site, expected, site_id, handler, InstallGuestRegisterEditHook);
}

bool InstallCoreHooks(u64 base, u64 size, std::span<const CoreHook> hooks) {
    for (std::size_t i = 0; i < hooks.size(); ++i) {
        const CoreHook& hook = hooks[i];
        const u64 site = base + hook.offset;
        // hook.site must be set and must describe the same place as hook.offset: the offset picks
        // the address, the site gives the bytes and the id.
        const std::span<const u8> expected = hook.site->Signature();
        CheckCoopHookRegistered(site, expected);
        if (InstallGuestCodeHook(site, expected, TraceSiteId(*hook.site), TraceEntry)) {
            *hook.installed = true;
            continue;
        }
        LOG_ERROR("Debug", "Failed to install Quillmoor {} hook at {:#x}", hook.name, hook.offset);
        // Only the hooks before this one are in place: a failure at index 2 removes 0 and 1, and
        // the flag of 2 was not set.
        for (std::size_t placed = 0; placed < i; ++placed) {
            RemoveGuestCodeHook(base + hooks[placed].offset);
            *hooks[placed].installed = false;
        }
        coop_features.Skipped(kCoreFeature,
                              fmt::format("{}; rolled back", SiteFailure(base, size, hook.offset)));
        LogCoopFeatures();
        return false;
    }
    return true;
}

// Unlike with the core hooks, a failure here undoes nothing and is not returned; it shows in the
// flag and the report. The row must be the trace site at kWorldTeardownOffset, since only its
// bytes and id are used, not its offset.
void InstallWorldTeardownHook(u64 base, u64 size, const TraceSite& row) {
    const u64 site = base + kWorldTeardownOffset;
    CheckCoopHookRegistered(site, row.Signature());
    world_teardown_hook_installed =
        InstallGuestCodeHook(site, row.Signature(), TraceSiteId(row), TraceEntry);
    if (world_teardown_hook_installed) {
        coop_features.On("world teardown");
        return;
    }
    LOG_ERROR("Debug", "Failed to install Quillmoor world-teardown hook at {:#x}", kWorldTeardownOffset);
    coop_features.Skipped("world teardown", SiteFailure(base, size, kWorldTeardownOffset));
}

void LogCoopFeatures() {
    const std::string summary = coop_features.Summary();
    if (coop_features.SkippedRequired().empty()) {
        LOG_INFO("Debug", "{}", summary);
    } else {
        LOG_ERROR("Debug", "{}", summary);
    }
}

bool VerifySites() {
    std::array<bool, kHookedTraceSites.size()> hooked{};
    for (std::size_t i = 0; i < kHookedTraceSites.size(); ++i) {
        // The flags are copied once, so all sites of this pass are judged by the same set.
        hooked[i] = *kHookedTraceSites[i].installed;
    }
    const u64 size = MemoryPatcher::g_eboot_image_size;
    for (const TraceSite& site : Sites()) {
        bool skip = false;
        for (std::size_t i = 0; i < kHookedTraceSites.size(); ++i) {
            // Both parts must hold: a listed site whose hook is not in is still compared.
            skip = skip || (hooked[i] && kHookedTraceSites[i].offset == site.offset);
        }
        if (skip) {
            continue;
        }
        const std::span<const u8> found = BytesInImage(image_base, size, site.offset, site.count);
        // A site that leaves the image comes back as an empty span, so this test must precede
        // memcmp, which reads site.count bytes.
        if (found.size() != site.count) {
            LOG_ERROR("Debug", "Quillmoor RE site {} lies outside the eboot image", site.name);
            return false;
        }
        if (std::memcmp(found.data(), site.expected.data(), site.count) != 0) {
            LOG_ERROR("Debug", "Quillmoor RE signature mismatch at {} ({:#x}): expected={} actual={}",
                      site.name, site.offset, BytesToHex(site.Signature()), BytesToHex(found));
            return false;
        }
    }
    return true;
}

} // namespace Core::Quillmoor::Coop
