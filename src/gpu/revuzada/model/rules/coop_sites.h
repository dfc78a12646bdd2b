#pragma once

// The places in the game's code that the co-op layer patches, hooks or calls,
// and the features they serve: two immutable tables and pure functions over
// them. Nothing here touches game memory; callers pass the image (from its base)
// or the bytes found at one place.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace Core::Quillmoor {

enum class CoopSiteKind : u8 {
    Patch = 0, ///< bytes replaced at install
    Hook = 1,  ///< a guest code hook goes there
    Call = 2,  ///< the entry of a game routine the co-op layer calls; checked, never written
};

/// One place of the game's code. Patterns are hex tokens separated by one blank
/// ("0F 87 ?? 00"); "??" matches any byte. A row whose bytes this build of the
/// table does not know has an empty `original` and never matches.
struct CoopSite {
    std::string_view name;
    std::string_view feature;
    CoopSiteKind kind = CoopSiteKind::Hook;
    u64 offset = 0; ///< from the game image base
    std::string_view original;
    std::string_view patched;  ///< patches only, as many bytes as `original`
    std::string_view variants; ///< further accepted patterns, '|'-separated
};

struct CoopFeature {
    std::string_view name;
    bool required = false;
};

/// One byte patch of a feature; owns its bytes.
struct CodePatch {
    u64 offset = 0;
    std::vector<u8> original;
    std::vector<u8> patched;

    bool operator==(const CodePatch&) const = default;
};

/// The 214 sites, the rows of one feature together, in install order.
std::span<const CoopSite> CoopSites();
/// The 67 co-op features.
std::span<const CoopFeature> CoopFeatures();

/// One byte per token at 0, 3, 6, ... while two characters remain; "??" and a
/// token that is no hex number give 0.
std::vector<u8> HexBytes(std::string_view pattern);
/// Exactly as many bytes as tokens, each equal or matched by "??". An empty span
/// matches an empty pattern.
bool MatchesHexPattern(std::span<const u8> bytes, std::string_view pattern);
/// `variants` split at '|'; no empty entries from a trailing '|'.
std::vector<std::string_view> AcceptedVariants(const CoopSite& site);
/// `original` or any accepted variant matches. A row without known bytes never does.
bool MatchesCoopSite(std::span<const u8> bytes, const CoopSite& site);

const CoopFeature* FindCoopFeature(std::string_view name);
const CoopSite* FindCoopSite(std::string_view name);
/// The patch rows of a feature in table order; empty for an unknown feature.
std::vector<CodePatch> CoopPatchesOf(std::string_view feature);
/// The first row of the feature (any kind, table order) outside the image, running
/// past its end, without known bytes, or not matching; null when all match or the
/// feature is unknown.
const CoopSite* FirstMismatchedCoopSite(std::span<const u8> image, std::string_view feature);
/// A hook row has this offset and its `original` bytes equal `bytes` exactly.
bool IsRegisteredCoopHook(u64 offset, std::span<const u8> bytes);

/// The fixed patch lists, built once and kept for the life of the process.
const std::vector<CodePatch>& GhostDeathKeepSessionPatches();
const std::vector<CodePatch>& GuestBloodstainPatches();
const std::vector<CodePatch>& NoEchoTheftPatches();
const std::vector<CodePatch>& HostDeathKeepGuestsPatches();
const std::vector<CodePatch>& BossClearKeepSessionPatches();
const std::vector<CodePatch>& JoinAnywherePatches();
const std::vector<CodePatch>& QuietSummonBannerPatches();

/// The source file that holds the site table, as the JSON dump names it.
inline constexpr std::string_view kCoopSitesSource = "src/gpu/revuzada/model/rules/coop_sites_table.cpp";

/// Both tables as JSON, one item a line.
std::string CoopSitesJson();

/// The target of a 5-byte near call (E8) or jump (E9) at `address`; 0 for any
/// other span.
u64 DecodeNearCallTarget(u64 address, std::span<const u8> bytes);
u64 DecodeNearJumpTarget(u64 address, std::span<const u8> bytes);

/// One of the four sign-timer stores: the game stores a float constant at
/// displacement 0x28 of a record (movl $imm32, 0x28(%reg)).
struct SignTimerSite {
    u64 offset = 0;     ///< from the game image base
    u8 modrm = 0;       ///< 0x47 (rdi) for the first-post delays, 0x43 (rbx) for the re-post times
    float game_value = 0.0f;
    float stored_value = 0.0f;
};

/// The four sites in install order: two first-post delays (5.0 s to 0.0 s), two
/// re-post times (30.0 s to 1.0 s).
std::span<const SignTimerSite> SignTimerSites();

using SignTimerStore = std::array<u8, 7>;
/// C7, the ModR/M byte, 28, then the float's four little-endian bytes.
SignTimerStore EncodeSignTimerStore(u8 modrm, float value);
/// At least 7 bytes holding C7, the site's ModR/M byte and 28; the value is not compared.
bool IsSignTimerStore(std::span<const u8> bytes, const SignTimerSite& site);

} // namespace Core::Quillmoor
