#pragma once

// The build fingerprint: what a game runs that matters for playing together
// (release, build, co-op protocol, file hashes, settings, mods, patches) as
// ordered key/value texts, its short text form "qm-build 1;key=value;..." of
// at most 255 bytes, the table of known fields and the wording of the
// differences between two fingerprints. It travels in the peer hello and as
// the build the server link announces.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/types.h"

namespace QuillmoorCoop {

struct BuildFingerprint {
    /// In the order of setting or of reading; a read text may repeat keys.
    std::vector<std::pair<std::string, std::string>> fields;

    /// Stores the value under the key, replacing an equal key's value in place.
    /// The value is cleaned first: ';' becomes ',', '=' becomes ':' and every
    /// byte 0x00..0x20 a blank; the key is stored as given.
    void Set(std::string_view key, std::string_view value);

    bool operator==(const BuildFingerprint&) const = default;
};

/// One known field.
struct BuildField {
    std::string_view key;
    std::string_view label;
    std::string_view mismatch_head;
    std::string_view mismatch_verb;
    std::string_view own_phrase;
    std::string_view group;
    u8 kind = 0;         ///< 0 and 1 are compared, 2 is shown but not checked
    bool always = false; ///< never dropped to fit the length limit
};

/// The 12 known fields, in table order.
std::span<const BuildField> BuildFields();
/// The row whose key equals `key` exactly; null for any other key.
const BuildField* FindBuildField(std::string_view key);

inline constexpr std::string_view kBuildFingerprintHead = "qm-build 1;";
inline constexpr std::size_t kBuildFingerprintMost = 255;

/// The text form within 255 bytes: optional fields (and unknown keys) are
/// dropped from the last one backwards until it fits; when even the `always`
/// fields alone are too long, their values are shortened, the longest first,
/// so that every key stays and the text still reads.
std::string EncodeBuildFingerprint(const BuildFingerprint& fingerprint);
/// None unless the text begins with "qm-build 1;" and every ';'-piece after it
/// holds a '=' past its first byte. Values are not cleaned, keys not checked.
std::optional<BuildFingerprint> ParseBuildFingerprint(std::string_view text);

/// The value as a difference text shows it: "harder" a,b,c as
/// "HP xa damage xb poise xc", a "revision" past 8 characters as its first 8
/// (and "-dirty" when it ends so); any other value unchanged.
std::string ShownBuildValue(std::string_view key, const std::string& value);
/// "label ours, theirs theirs" items of the table's fields that differ, "; "
/// between them; the compared ones only where both sides have a value, the
/// frame rate after "not checked: ". Empty when nothing differs.
std::string DescribeDifferences(const BuildFingerprint& ours, const BuildFingerprint& theirs);

} // namespace QuillmoorCoop
