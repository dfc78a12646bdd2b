/*
 * Fills the HUD's tag and prompt records at fixed byte offsets and answers small questions about
 * HUD addresses, positions and values. Both writers zero the record, set the party's values and
 * copy chosen bytes from a template, so what neither step touches stays 0. `HudTextUnits` makes
 * the text units separately, under the same limit of 63 that the records' lengths keep.
 * `SetHudEdgeShift` stores the shift that `PartyListPosition` subtracts.
 */
#include "model/rules/hud_records.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace Core::Quillmoor {

namespace {

constexpr u64 kRemoteTagsOffset = 2984;
constexpr u64 kRemoteTags = 7;
constexpr u32 kReferenceFlag = 0x40;

std::atomic<float> g_shift_x{0.0f};
std::atomic<float> g_shift_y{0.0f};

// The type of `value` decides how many bytes are written, so a changed field type changes the
// record's layout. Nothing checks the bounds: `offset` plus that size must stay within `out`.
template <typename T>
void Put(std::span<u8> out, std::size_t offset, T value) {
    std::memcpy(out.data() + offset, &value, sizeof(value));
}

void Copy(std::span<u8> out, std::size_t to, std::span<const u8> from, std::size_t at, std::size_t count) {
    std::memcpy(out.data() + to, from.data() + at, count);
}

u64 TextLength(std::string_view text) {
    return std::min<u64>(text.size(), kHudTextMost);
}

/// A string record at `at` in a tag: its bytes 0-7 and 16-23 from the
/// template, the text's address, length and capacity.
void PutString(std::span<u8> out, std::span<const u8> tmpl, std::size_t at, u64 address, u64 length) {
    Copy(out, at, tmpl, at, 8);
    Put(out, at + 8, address);
    Copy(out, at + 16, tmpl, at + 16, 8);
    Put(out, at + 24, length);
    Put(out, at + 32, kHudTextMost);
}

s32 RoundedShift(const std::atomic<float>& shift) {
    return static_cast<s32>(std::lround(shift.load(std::memory_order_relaxed)));
}

} // namespace

void WriteTagData(std::span<u8, kHudTagBytes> out, std::span<const u8, kHudTagBytes> tmpl, const PartyListEntry& entry,
                  s32 x, s32 y, u64 first_text, u64 second_text) {
    std::fill(out.begin(), out.end(), u8{0});
    out[0] = entry.shown ? 1 : 0;
    out[1] = 1;
    Put(out, 4, x);
    Put(out, 8, y);
    Put(out, 12, entry.value);
    Put(out, 20, entry.maximum);
    // The two string records take bytes 40 to 79 and 96 to 135, each followed by 16 template
    // bytes. Bytes 152 to 167 stay 0.
    PutString(out, tmpl, 40, first_text, TextLength(entry.first_line));
    Copy(out, 80, tmpl, 80, 16);
    PutString(out, tmpl, 96, second_text, TextLength(entry.name));
    Copy(out, 136, tmpl, 136, 16);
}

void WritePromptData(std::span<u8, kHudPromptBytes> out, std::span<const u8, kHudPromptTemplateBytes> tmpl,
                     const PartyPrompt& prompt, u64 text, u64 length) {
    std::fill(out.begin(), out.end(), u8{0});
    out[0] = prompt.shown ? 1 : 0;
    // The template lacks the record's first 8 bytes, so its offset n lands at n + 8: 0 goes to 8,
    // 16 to 24 and 40 to 48. The template bytes between these are replaced by address, length and
    // capacity.
    Copy(out, 8, tmpl, 0, 8);
    Put(out, 16, text);
    Copy(out, 24, tmpl, 16, 8);
    Put(out, 32, std::min(length, kHudTextMost));
    Put(out, 40, kHudTextMost);
    Copy(out, 48, tmpl, 40, 16);
}

std::vector<char16_t> HudTextUnits(std::string_view text) {
    std::vector<char16_t> units;
    units.reserve(TextLength(text) + 1);
    for (std::size_t i = 0; i < TextLength(text); ++i) {
        // The cast to `u8` stops sign extension where `char` is signed: byte 0xC3 becomes 0x00C3,
        // not 0xFFC3.
        units.push_back(static_cast<u8>(text[i]));
    }
    units.push_back(u'\0');
    return units;
}

void SetHudEdgeShift(float x, float y) {
    g_shift_x.store(x, std::memory_order_release);
    g_shift_y.store(y, std::memory_order_release);
}

std::pair<s32, s32> PartyListPosition(s32 row) {
    // Row 2 with a shift of (10.4, 5.5) gives (204 - 10, 330 + 190 - 6) = (194, 514); halves round
    // away from zero.
    return {204 - RoundedShift(g_shift_x), 330 + 95 * row - RoundedShift(g_shift_y)};
}

std::optional<u32> RemoteTagIndex(u64 address, u64 hud) {
    // Keeps the sum below from wrapping round to a small address.
    if (hud > ~u64{0} - kRemoteTagsOffset) {
        return std::nullopt;
    }
    const u64 first = hud + kRemoteTagsOffset;
    if (address < first) {
        return std::nullopt;
    }
    const u64 distance = address - first;
    // The 7 records span 1176 bytes. A distance of 336 is index 2; 340 lies inside a record and
    // 1176 is past the last, so both give none.
    if (distance >= kRemoteTags * kHudTagBytes || distance % kHudTagBytes != 0) {
        return std::nullopt;
    }
    return static_cast<u32>(distance / kHudTagBytes);
}

u32 HudValueFate(u32 flags, bool keep) {
    if ((flags & kReferenceFlag) == 0) {
        return 0;
    }
    return keep ? 2 : 1;
}

bool PartyListOutdated(u64 record, u64 owner, u64 known_record, u64 known_owner) {
    return record != known_record || owner != known_owner;
}

} // namespace Core::Quillmoor
