#pragma once

// What stands between the site tables and the game image: every change the
// co-op layer makes to the game's code is made only where the image holds
// exactly the bytes that the supported build holds there. Per-feature checks
// of the co-op site table with their report entries and log lines, the texts
// that explain a failure, the byte-patch writers, the hook installers behind
// the table check, the all-or-nothing core hooks, the world-teardown hook, the
// feature summary and the signature check of the trace sites.

#include <span>
#include <string>
#include <string_view>

#include "common/types.h"
#include "emulator/core/diagnostics/quillmoor_trace_sites.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor::Coop {

/// One core hook: an observing hook with the common trace handler.
struct CoreHook {
    u64 offset = 0;                 ///< from the image base
    const TraceSite* site = nullptr; ///< gives the expected bytes and the site id
    bool* installed = nullptr;      ///< set while the hook is in place
    std::string_view name;
};

/// True when every co-op site row of the feature matches the image. Otherwise
/// logs the first failing row with the consequence text and reports the
/// feature as skipped: with "no known bytes ({N} rows)" (Warning) when that row's
/// bytes are not known, else with "signature mismatch at {:#x}" (Error).
bool CoopSitesMatch(u64 base, u64 size, std::string_view feature, std::string_view consequence);
/// The reason of the feature's first failing row ("no known bytes ({N} rows)" or
/// "signature mismatch at {:#x}"), else "not found".
std::string FeatureMismatch(u64 base, u64 size, std::string_view feature);
/// One Warning per feature with rows whose bytes the table does not know:
/// "Co-op sites without known bytes: {feature} ({N}): {row}, {row}, ...".
void LogCoopSitesWithoutBytes();
/// Why a hook at this offset failed: "signature mismatch at {:#x}" when a hook
/// row of that offset does not match the image (a row without known bytes never
/// does), else "hook failed at {:#x}".
std::string SiteFailure(u64 base, u64 size, u64 offset);
/// Two lower-case hex digits per byte, no separators.
std::string BytesToHex(std::span<const u8> bytes);

/// Writes the feature's byte patches through the code writer; false (each
/// failure logged) when one could not be written. The caller has matched the
/// feature's sites first.
bool WriteCoopPatches(u64 base, std::string_view feature);
/// The "revuzada core" patches; sets the thirteen core byte-patch flags once
/// they are all written.
bool WriteRevuzadaCoreBytePatches(u64 base);

/// Logs (Error, "Debug") a hook whose offset and bytes are not a hook row of
/// the co-op site table. It never blocks the install.
void CheckCoopHookRegistered(u64 site, std::span<const u8> expected);

/// The table check, then the hook installer of the handler's kind.
bool InstallCoopHook(u64 site, std::span<const u8> expected, u64 site_id, GuestCodeHookHandler handler);
bool InstallCoopHook(u64 site, std::span<const u8> expected, u64 site_id,
                     GuestFunctionOverrideHandler handler);
bool InstallCoopHook(u64 site, std::span<const u8> expected, u64 site_id,
                     GuestFunctionResultHandler handler);
bool InstallCoopHook(u64 site, std::span<const u8> expected, u64 site_id,
                     GuestRegisterEditHandler handler);

/// All or nothing: on the first failure the hooks already placed are removed
/// again and their flags cleared, "revuzada core" is reported as skipped with
/// the site failure and "; rolled back", and the summary is logged.
bool InstallCoreHooks(u64 base, u64 size, std::span<const CoreHook> hooks);
/// The hook at image offset 0x194716E, reported as "world teardown".
void InstallWorldTeardownHook(u64 base, u64 size, const TraceSite& row);

/// The report's summary at Info, or at Error when a required feature was skipped.
void LogCoopFeatures();

/// The trace sites' signatures against the image at `image_base`, skipping the
/// sites whose hooks are in; false (logged) at the first site outside the image
/// or not matching.
bool VerifySites();

} // namespace Core::Quillmoor::Coop
