/*
 * Interprets the site and feature tables: it parses hex patterns, compares them with bytes of the
 * game image and builds patch lists from matching rows. Sites refer to features by name, so each
 * lookup is a string comparison over the whole table. The pattern helpers share one token layout,
 * and TokenCount, HexBytes and MatchesHexPattern must agree on it. The branch and sign-timer
 * functions work on raw instruction bytes and do not use the tables.
 */
#include "model/rules/coop_sites.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "common/string_util.h"

namespace Core::Quillmoor {

namespace {

// NearBranchTarget copies a displacement straight from code bytes into an integer, which is right
// only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "site bytes are read as little-endian");

// Two characters and one blank. The separator itself is never checked, only skipped.
constexpr std::size_t kTokenStride = 3;

std::size_t TokenCount(std::string_view pattern) {
    return pattern.size() < 2 ? 0 : (pattern.size() - 2) / kTokenStride + 1;
}

// Reads two characters, so `at + 1` must lie inside the pattern; the callers' loop bounds ensure
// it.
bool IsAnyByte(std::string_view pattern, std::size_t at) {
    return pattern[at] == '?' && pattern[at + 1] == '?';
}

/// The token's value, read as hex up to the first non-digit; 0 without a digit.
u8 TokenValue(std::string_view pattern, std::size_t at) {
    // "4G" gives 4 and "G4" gives 0, so a mistyped token yields a value, not an error.
    const int high = Common::HexDigitValue(pattern[at]);
    if (high < 0) {
        return 0;
    }
    const int low = Common::HexDigitValue(pattern[at + 1]);
    return static_cast<u8>(low < 0 ? high : high * 16 + low);
}

std::vector<CodePatch> BuildPatches(std::string_view feature) {
    return CoopPatchesOf(feature);
}

std::string_view KindWord(CoopSiteKind kind) {
    switch (kind) {
    case CoopSiteKind::Patch:
        return "patch";
    case CoopSiteKind::Hook:
        return "hook";
    case CoopSiteKind::Call:
        return "call";
    }
    return "?";
}

// Escapes only the backslash and the quote. Control characters would pass through unchanged and
// make the JSON invalid, so table texts must not hold them.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

u64 NearBranchTarget(u8 opcode, u64 address, std::span<const u8> bytes) {
    if (bytes.size() != 5 || bytes[0] != opcode) {
        return 0;
    }
    u32 raw = 0;
    std::memcpy(&raw, bytes.data() + 1, sizeof(raw));
    // Widening through signed types extends the sign, so the unsigned addition wraps backwards for
    // negative displacements. E8 FB FF FF FF at 0x1000 holds -5, and 0x1000 + 5 - 5 gives 0x1000.
    // The 5 is the instruction's length, as the displacement counts from its end.
    const auto displacement = static_cast<u64>(static_cast<s64>(static_cast<s32>(raw)));
    return address + 5 + displacement;
}

} // namespace

std::vector<u8> HexBytes(std::string_view pattern) {
    std::vector<u8> bytes;
    bytes.reserve(TokenCount(pattern));
    for (std::size_t at = 0; at + 2 <= pattern.size(); at += kTokenStride) {
        bytes.push_back(IsAnyByte(pattern, at) ? u8{0} : TokenValue(pattern, at));
    }
    return bytes;
}

bool MatchesHexPattern(std::span<const u8> bytes, std::string_view pattern) {
    // Equal counts also keep every token position read below inside the pattern.
    if (bytes.size() != TokenCount(pattern)) {
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t at = i * kTokenStride;
        if (!IsAnyByte(pattern, at) && bytes[i] != TokenValue(pattern, at)) {
            return false;
        }
    }
    return true;
}

// The entries are views into the site's own text and must not outlive it.
std::vector<std::string_view> AcceptedVariants(const CoopSite& site) {
    std::vector<std::string_view> out;
    std::string_view rest = site.variants;
    while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        out.push_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(bar + 1);
    }
    return out;
}

bool MatchesCoopSite(std::span<const u8> bytes, const CoopSite& site) {
    // An empty pattern matches an empty span, so without this test a row with unknown bytes could
    // pass.
    if (site.original.empty()) {
        return false;
    }
    if (MatchesHexPattern(bytes, site.original)) {
        return true;
    }
    const auto variants = AcceptedVariants(site);
    return std::any_of(variants.begin(), variants.end(),
                       [&](std::string_view v) { return MatchesHexPattern(bytes, v); });
}

// Names are compared exactly and the first match wins. The result points into the table, not to a
// copy.
const CoopFeature* FindCoopFeature(std::string_view name) {
    const auto features = CoopFeatures();
    const auto it = std::find_if(features.begin(), features.end(),
                                 [&](const CoopFeature& f) { return f.name == name; });
    return it == features.end() ? nullptr : &*it;
}

const CoopSite* FindCoopSite(std::string_view name) {
    const auto sites = CoopSites();
    const auto it = std::find_if(sites.begin(), sites.end(),
                                 [&](const CoopSite& s) { return s.name == name; });
    return it == sites.end() ? nullptr : &*it;
}

std::vector<CodePatch> CoopPatchesOf(std::string_view feature) {
    std::vector<CodePatch> patches;
    for (const CoopSite& site : CoopSites()) {
        if (site.feature == feature && site.kind == CoopSiteKind::Patch) {
            // Only the main pattern supplies the original bytes; accepted variants are not carried
            // into the patch.
            patches.push_back({site.offset, HexBytes(site.original), HexBytes(site.patched)});
        }
    }
    return patches;
}

const CoopSite* FirstMismatchedCoopSite(std::span<const u8> image, std::string_view feature) {
    for (const CoopSite& site : CoopSites()) {
        if (site.feature != feature) {
            continue;
        }
        // The length comes from the main pattern, so a variant with a different number of tokens
        // can never match here.
        const std::size_t n = TokenCount(site.original);
        // The offset is tested before the subtraction, which would otherwise wrap. In an image of
        // 100 bytes, a 5-byte site at offset 98 has only 2 bytes left and is returned as
        // mismatched.
        if (site.offset > image.size() || image.size() - site.offset < n ||
            !MatchesCoopSite(image.subspan(site.offset, n), site)) {
            return &site;
        }
    }
    return nullptr;
}

bool IsRegisteredCoopHook(u64 offset, std::span<const u8> bytes) {
    for (const CoopSite& site : CoopSites()) {
        // Goes on to the next row after a miss, so several hook rows may share an offset.
        if (site.kind != CoopSiteKind::Hook || site.offset != offset || site.original.empty()) {
            continue;
        }
        const std::vector<u8> expected = HexBytes(site.original);
        if (std::equal(expected.begin(), expected.end(), bytes.begin(), bytes.end())) {
            return true;
        }
    }
    return false;
}

const std::vector<CodePatch>& GhostDeathKeepSessionPatches() {
    // Built on the first call and then shared; initialization of a local static is thread-safe,
    // and the returned reference stays valid. The text must equal the feature name in the table
    // exactly, or the list is empty. The getters below work the same way.
    static const std::vector<CodePatch> patches = BuildPatches("ghost death");
    return patches;
}

const std::vector<CodePatch>& GuestBloodstainPatches() {
    static const std::vector<CodePatch> patches = BuildPatches("guest bloodstain");
    return patches;
}

const std::vector<CodePatch>& NoEchoTheftPatches() {
    static const std::vector<CodePatch> patches = BuildPatches("no echo theft");
    return patches;
}

const std::vector<CodePatch>& HostDeathKeepGuestsPatches() {
    static const std::vector<CodePatch> patches = BuildPatches("host death");
    return patches;
}

const std::vector<CodePatch>& BossClearKeepSessionPatches() {
    static const std::vector<CodePatch> patches = BuildPatches("boss clear");
    return patches;
}

const std::vector<CodePatch>& JoinAnywherePatches() {
    static const std::vector<CodePatch> patches = BuildPatches("join anywhere");
    return patches;
}

const std::vector<CodePatch>& QuietSummonBannerPatches() {
    static const std::vector<CodePatch> patches = BuildPatches("quiet summon banners");
    return patches;
}

std::string CoopSitesJson() {
    std::string out = "{\n  \"generated_from\": ";
    AppendQuoted(out, kCoopSitesSource);
    out += ",\n  \"features\": [\n";
    const auto features = CoopFeatures();
    for (std::size_t i = 0; i < features.size(); ++i) {
        out += "    {\"name\": ";
        AppendQuoted(out, features[i].name);
        out += features[i].required ? ", \"required\": true}" : ", \"required\": false}";
        // JSON allows no comma after the last item, so the separator depends on the position.
        out += i + 1 < features.size() ? ",\n" : "\n";
    }
    out += "  ],\n  \"sites\": [\n";
    const auto sites = CoopSites();
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const CoopSite& site = sites[i];
        out += "    {\"name\": ";
        AppendQuoted(out, site.name);
        out += ", \"feature\": ";
        AppendQuoted(out, site.feature);
        out += ", \"kind\": ";
        AppendQuoted(out, KindWord(site.kind));
        out += ", \"offset\": ";
        // Written as a quoted text because JSON has no hex numbers.
        AppendQuoted(out, fmt::format("0x{:08X}", site.offset));
        out += ", \"original\": ";
        AppendQuoted(out, site.original);
        out += ", \"patched\": ";
        AppendQuoted(out, site.patched);
        out += ", \"accepted\": [";
        const auto variants = AcceptedVariants(site);
        for (std::size_t v = 0; v < variants.size(); ++v) {
            if (v > 0) {
                out += ", ";
            }
            AppendQuoted(out, variants[v]);
        }
        out += "]}";
        out += i + 1 < sites.size() ? ",\n" : "\n";
    }
    out += "  ]\n}\n";
    return out;
}

u64 DecodeNearCallTarget(u64 address, std::span<const u8> bytes) {
    return NearBranchTarget(0xE8, address, bytes);
}

u64 DecodeNearJumpTarget(u64 address, std::span<const u8> bytes) {
    return NearBranchTarget(0xE9, address, bytes);
}

// For ModR/M 0x43 and 1.0f, whose bits are 0x3F800000, the result is C7 43 28 00 00 80 3F.
SignTimerStore EncodeSignTimerStore(u8 modrm, float value) {
    SignTimerStore store{0xC7, modrm, 0x28};
    const u32 bits = std::bit_cast<u32>(value);
    for (int i = 0; i < 4; ++i) {
        store[3 + i] = static_cast<u8>(bits >> (8 * i));
    }
    return store;
}

bool IsSignTimerStore(std::span<const u8> bytes, const SignTimerSite& site) {
    // The size is tested before any byte is read. Leaving out the float lets the check accept the
    // store both before and after its value has been replaced.
    return bytes.size() >= 7 && bytes[0] == 0xC7 && bytes[1] == site.modrm && bytes[2] == 0x28;
}

} // namespace Core::Quillmoor
