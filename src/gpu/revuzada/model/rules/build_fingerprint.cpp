/*
 * Turns a fingerprint's ordered key/value list into a text of bounded length and back, and words
 * the differences between two fingerprints. Set cleans values of the two separator characters,
 * which is what lets the encoded text be split again at ';' and '='. Encoding first drops optional
 * fields from the end through Selected and Text, and shortens values only when the fields marked
 * always do not fit by themselves. The field table drives both halves: it tells which fields may
 * be dropped, and it gives the order, labels and treatment of the differences.
 */
#include "model/rules/build_fingerprint.h"

#include <algorithm>
#include <array>

#include "model/rules/text_fields.h"

namespace QuillmoorCoop {

namespace {

// Row order is the order in which differences are listed. A key missing here is still encoded and
// parsed, but counts as optional and never appears in a difference text. The code below tests
// `kind` only for 2, so 0 and 1 behave alike here.
constexpr std::array<BuildField, 12> kBuildFields{{
    {"version", "version", "your game is version", "run", "your game is version", "", 0, true},
    {"protocol", "co-op protocol", "your game speaks co-op protocol", "speak", "your co-op protocol is", "", 0,
     true},
    {"revision", "build", "", "", "", "build", 1, true},
    {"eboot", "eboot", "", "", "", "game files", 1, true},
    {"events", "map events", "", "", "", "game files", 1, true},
    {"harder", "harder-enemies setting", "", "", "", "harder enemies", 1, true},
    {"cheats", "cheats and tweaks", "", "", "", "cheats", 1, true},
    {"rules", "co-op rules", "", "", "", "co-op rules", 1, true},
    {"fps", "frame rate", "", "", "", "", 2, false},
    {"mods", "mods", "", "", "", "mods", 1, false},
    {"patches", "other patches", "", "", "", "patches", 1, false},
    {"pbin", "patches.bin", "", "", "", "game files", 1, false},
}};

using Fields = std::vector<std::pair<std::string, std::string>>;

// A key without a row counts as optional, so unknown fields give way before known required ones.
bool AlwaysWritten(std::string_view key) {
    const BuildField* row = FindBuildField(key);
    return row != nullptr && row->always;
}

/// The fields written for a budget of `k` optional fields.
Fields Selected(const Fields& fields, std::size_t k) {
    // Fields marked always do not use up the budget, and the order is kept. With version, fps,
    // mods and k = 1 the result is version and fps; with k = 0 only version is left.
    Fields out;
    std::size_t optional_written = 0;
    for (const auto& field : fields) {
        if (AlwaysWritten(field.first)) {
            out.push_back(field);
        } else if (optional_written < k) {
            out.push_back(field);
            ++optional_written;
        }
    }
    return out;
}

// Each field, the last one included, ends in ';'. Nothing is escaped here, so a key or value that
// did not go through the cleaning in Set is written with its separators.
std::string Text(const Fields& fields) {
    std::string text(kBuildFingerprintHead);
    for (const auto& [key, value] : fields) {
        text += key;
        text += '=';
        text += value;
        text += ';';
    }
    return text;
}

/// Cuts bytes off the longest values (the first of equally long ones) until
/// the text loses `excess` bytes or no value is left to cut.
void ShortenValues(Fields& fields, std::size_t excess) {
    // Each round trims the longest value down to the length of the runner-up, or by one byte on a
    // tie, so long values are levelled and short ones stay whole. Lengths 40, 25, 10 with an
    // excess of 20: the first round cuts 15, then single bytes come off the two long ones in turn,
    // ending at 22, 23, 10.
    while (excess > 0) {
        std::size_t longest = 0;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            if (fields[i].second.size() > fields[longest].second.size()) {
                longest = i;
            }
        }
        // The empty list must be tested before `longest` is used as an index. An empty longest
        // value means that all are empty, so the caller may still have a text that is too long.
        if (fields.empty() || fields[longest].second.empty()) {
            return;
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i != longest) {
                next = std::max(next, fields[i].second.size());
            }
        }
        std::string& value = fields[longest].second;
        // On a tie the difference to the runner-up is 0, and cutting nothing would loop forever;
        // hence the one byte. The value is not empty here, so the subtraction below cannot wrap.
        const std::size_t cut = value.size() > next ? std::min(excess, value.size() - next) : 1;
        value.resize(value.size() - cut);
        excess -= cut;
    }
}

void Join(std::string& out, const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += "; ";
        }
        out += items[i];
    }
}

// A missing key and a stored empty value give the same result, and of repeated keys the first one
// counts.
std::string FirstValue(const BuildFingerprint& fingerprint, std::string_view key) {
    for (const auto& field : fingerprint.fields) {
        if (field.first == key) {
            return field.second;
        }
    }
    return {};
}

std::string Shown(std::string_view key, const std::string& value) {
    return value.empty() ? std::string("?") : ShownBuildValue(key, value);
}

} // namespace

void BuildFingerprint::Set(std::string_view key, std::string_view value) {
    std::string cleaned(value);
    for (char& c : cleaned) {
        // Plain char may be signed; without the cast, bytes from 0x80 up, as in UTF-8 text, could
        // compare as negative and be turned into blanks.
        const auto byte = static_cast<u8>(c);
        if (c == ';') {
            c = ',';
        } else if (c == '=') {
            c = ':';
        } else if (byte <= 0x20) {
            c = ' ';
        }
    }
    // An existing key keeps its position, which matters because the encoder drops optional fields
    // from the end.
    for (auto& field : fields) {
        if (field.first == key) {
            field.second = std::move(cleaned);
            return;
        }
    }
    fields.emplace_back(std::string(key), std::move(cleaned));
}

std::span<const BuildField> BuildFields() {
    return kBuildFields;
}

// The pointer leads into the constant table, so it stays valid and must not be freed.
const BuildField* FindBuildField(std::string_view key) {
    for (const BuildField& row : kBuildFields) {
        if (row.key == key) {
            return &row;
        }
    }
    return nullptr;
}

std::string EncodeBuildFingerprint(const BuildFingerprint& fingerprint) {
    // Counts down from the number of fields to 0 inclusive; the test before the decrement keeps
    // the unsigned counter from wrapping. Three fields try k = 3, 2, 1, 0, so the first text that
    // fits is the fullest one.
    for (std::size_t k = fingerprint.fields.size() + 1; k-- > 0;) {
        std::string text = Text(Selected(fingerprint.fields, k));
        if (text.size() <= kBuildFingerprintMost) {
            return text;
        }
    }
    // Even the fields that are always written are too long: a cut inside a
    // key would make the whole text unreadable, so the values give way.
    Fields always = Selected(fingerprint.fields, 0);
    // The subtraction cannot wrap: the loop's last pass, k = 0, found this same text over the
    // limit. A text of 300 bytes gives an excess of 45.
    ShortenValues(always, Text(always).size() - kBuildFingerprintMost);
    std::string text = Text(always);
    // Has an effect only when the head and keys alone exceed the limit. The min keeps resize from
    // padding a shorter text with zero bytes.
    text.resize(std::min(text.size(), kBuildFingerprintMost));
    return text;
}

std::optional<BuildFingerprint> ParseBuildFingerprint(std::string_view text) {
    if (!text.starts_with(kBuildFingerprintHead)) {
        return std::nullopt;
    }
    BuildFingerprint fingerprint;
    for (const std::string_view piece : Core::Quillmoor::SplitAt(text.substr(kBuildFingerprintHead.size()), ';')) {
        const std::size_t equals = piece.find('=');
        // One piece without '=' or with an empty key rejects the whole text, not just that field.
        if (equals == std::string_view::npos || equals == 0) {
            return std::nullopt;
        }
        // Splits at the first '=' only, so "a=b=c" gives key "a" and value "b=c". Appending
        // instead of calling Set keeps repeated keys and the bytes as they were read.
        fingerprint.fields.emplace_back(std::string(piece.substr(0, equals)), std::string(piece.substr(equals + 1)));
    }
    return fingerprint;
}

std::string ShownBuildValue(std::string_view key, const std::string& value) {
    if (key == "harder") {
        const std::size_t first = value.find(',');
        const std::size_t second = first == std::string::npos ? first : value.find(',', first + 1);
        // Needs exactly two commas: "1.5,2,1" becomes "HP x1.5 damage x2 poise x1", while "1.5,2"
        // or a value with three commas is returned unchanged.
        if (second != std::string::npos && value.find(',', second + 1) == std::string::npos) {
            return "HP x" + value.substr(0, first) + " damage x" + value.substr(first + 1, second - first - 1) +
                   " poise x" + value.substr(second + 1);
        }
    } else if (key == "revision" && value.size() > 8) {
        return value.substr(0, 8) + (value.ends_with("-dirty") ? "-dirty" : "");
    }
    return value;
}

std::string DescribeDifferences(const BuildFingerprint& ours, const BuildFingerprint& theirs) {
    std::vector<std::string> checked;
    std::vector<std::string> not_checked;
    for (const BuildField& row : kBuildFields) {
        const std::string our_value = FirstValue(ours, row.key);
        const std::string their_value = FirstValue(theirs, row.key);
        // Compares the full stored values; shortening applies only to what is shown. Fields empty
        // or missing on both sides are equal and end here.
        if (our_value == their_value) {
            continue;
        }
        std::string item(row.label);
        item += ' ';
        item += Shown(row.key, our_value);
        item += ", theirs ";
        item += Shown(row.key, their_value);
        // Unchecked fields are listed even when one side has no value, as in "frame rate 60,
        // theirs ?". A compared field with one side empty is left out.
        if (row.kind == 2) {
            not_checked.push_back(std::move(item));
        } else if (!our_value.empty() && !their_value.empty()) {
            checked.push_back(std::move(item));
        }
    }
    std::string text;
    Join(text, checked);
    if (!not_checked.empty()) {
        text += checked.empty() ? "not checked: " : "; not checked: ";
        Join(text, not_checked);
    }
    return text;
}

} // namespace QuillmoorCoop
