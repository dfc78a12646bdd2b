/*
 * Decodes a parameter image into an ordered entry list and three value maps, one for each format,
 * and encodes them back into bytes. An entry's position in the list is also its value's key in the
 * map of its format, so list and maps must change together and entries keep their positions.
 * Decoding checks each row before it stores it; lookups find the entry first and then fetch the
 * value by index. The add methods all reserve their position through one shared step, and encoding
 * walks the list twice, for keys and then for values.
 */
#include "emulator/core/file_format/psf.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "common/assert.h"
#include "common/fs/io_file.h"
#include "common/logging/log.h"

namespace {

// Compared and written as a whole number; on a little-endian host its bytes in the file are a zero
// followed by "PSF".
constexpr u32 kPsfMagic = 0x46535000;
// Both versions are accepted when decoding, but Encode writes 0x101 whichever one was read.
constexpr u32 kPsfVersion10 = 0x00000100;
constexpr u32 kPsfVersion11 = 0x00000101;
// Five 32-bit fields: magic at 0, version at 4, key table offset at 8, data table offset at 12,
// entry count at 16.
constexpr size_t kHeaderSize = 20;
// One row: key offset (2 bytes), format (2), value length (4), reserved length (4), value offset
// (4).
constexpr size_t kEntrySize = 16;

// Keys whose reserved length is fixed whatever the value's own size.
const std::map<std::string_view, u32>& KnownMaxSizes() {
    static const std::map<std::string_view, u32> psf_known_max_sizes = {
        {"ACCOUNT_ID", 8},   {"CATEGORY", 4},         {"DETAIL", 1024},
        {"FORMAT", 4},       {"MAINTITLE", 128},      {"PARAMS", 1024},
        {"SAVEDATA_BLOCKS", 8}, {"SAVEDATA_DIRECTORY", 32}, {"SUBTITLE", 128},
        {"TITLE_ID", 12},
    };
    return psf_known_max_sizes;
}

// A nine-character TITLE_ID passes 10 as fallback but gets 12 from the table; a key that is not
// listed gets the fallback.
u32 MaxSizeFor(std::string_view key, u32 fallback) {
    const auto& known = KnownMaxSizes();
    const auto it = known.find(key);
    return it != known.end() ? it->second : fallback;
}

// Copies the bytes instead of casting the pointer, since an offset need not be aligned for T. The
// caller must already know that offset + sizeof(T) lies inside the buffer.
template <typename T>
T ReadLe(const std::vector<u8>& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void WriteLe(std::vector<u8>& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Grows the buffer, so pointers into it may be stale afterwards; Encode keeps offsets for this
// reason.
template <typename T>
void AppendLe(std::vector<u8>& bytes, T value) {
    const size_t at = bytes.size();
    bytes.resize(at + sizeof(T));
    WriteLe(bytes, at, value);
}

} // namespace

// Leaves last_write as it is; only the entries and their values go.
void PSF::Clear() {
    entry_list.clear();
    map_binaries.clear();
    map_strings.clear();
    map_integers.clear();
}

// The file time is taken before the file is opened or decoded, so it is kept even when the
// contents are refused; if it cannot be read, the earlier time stays. Each early failure clears
// the object so that entries of a previous file cannot pass for this one's.
bool PSF::Open(const std::filesystem::path& filepath) {
    std::error_code ec;
    const auto write_time = std::filesystem::last_write_time(filepath, ec);
    if (!ec) {
        last_write = std::chrono::file_clock::to_sys(write_time);
    }
    Common::FS::IOFile file(filepath, Common::FS::FileAccessMode::Read);
    if (!file.IsOpen()) {
        Clear();
        return false;
    }
    const u64 size = file.GetSize();
    if (size == 0) {
        LOG_ERROR("Core", "SFO file at {} is empty!", filepath.string());
        Clear();
        return false;
    }
    std::vector<u8> bytes(size);
    if (file.ReadSpan(std::span<u8>(bytes)) != size) {
        LOG_ERROR("Core", "SFO file at {} could not be read whole", filepath.string());
        Clear();
        return false;
    }
    return Open(bytes);
}

bool PSF::Open(const std::vector<u8>& psf_buffer) {
    Clear();
    const size_t size = psf_buffer.size();
    if (size < kHeaderSize) {
        LOG_ERROR("Core", "PSF header is truncated ({} bytes)", size);
        return false;
    }
    if (ReadLe<u32>(psf_buffer, 0) != kPsfMagic) {
        LOG_ERROR("Core", "Invalid PSF magic number");
        return false;
    }
    const u32 version = ReadLe<u32>(psf_buffer, 4);
    if (version != kPsfVersion10 && version != kPsfVersion11) {
        LOG_ERROR("Core", "Unsupported PSF version: 0x{:08x}", version);
        return false;
    }
    // Widened to 64 bits so that the sums and the product below cannot wrap: two offsets of
    // 0xFFFFFFFF would wrap in 32 bits and could then pass the range checks.
    const u64 key_table = ReadLe<u32>(psf_buffer, 8);
    const u64 data_table = ReadLe<u32>(psf_buffer, 12);
    const u64 count = ReadLe<u32>(psf_buffer, 16);
    // An image without entries is valid, and its table offsets are not looked at.
    if (count == 0) {
        return true;
    }
    if (kHeaderSize + count * kEntrySize > size) {
        LOG_ERROR("Core", "PSF entry table of {} entries lies beyond the end of the file", count);
        return false;
    }
    std::unordered_set<std::string> keys;
    // Drops the rows decoded so far, so a fault in row 5 does not leave rows 0 to 4 behind. It
    // returns false so that a check can return its result directly.
    auto fail = [this](std::string_view reason, size_t index) {
        LOG_ERROR("Core", "{} (entry {})", reason, index);
        Clear();
        return false;
    };
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kHeaderSize + i * kEntrySize;
        const u64 key_offset = key_table + ReadLe<u16>(psf_buffer, at);
        const auto format = static_cast<PSFEntryFmt>(ReadLe<u16>(psf_buffer, at + 2));
        const u32 param_len = ReadLe<u32>(psf_buffer, at + 4);
        const u32 max_len = ReadLe<u32>(psf_buffer, at + 8);
        const u64 value_at = data_table + ReadLe<u32>(psf_buffer, at + 12);
        if (key_offset >= size) {
            return fail("PSF key lies beyond the end of the file", i);
        }
        const auto* key_start = reinterpret_cast<const char*>(psf_buffer.data() + key_offset);
        // The search is limited to the bytes left in the image, so a key without a terminator is
        // refused instead of being read past the end.
        const void* key_end = std::memchr(key_start, 0, size - key_offset);
        if (key_end == nullptr) {
            return fail("PSF key is not terminated inside the file", i);
        }
        std::string key(key_start, static_cast<const char*>(key_end));
        switch (format) {
        case PSFEntryFmt::Integer:
            // The value is read below as exactly four bytes, so both lengths must say four.
            if (param_len != 4 || max_len != 4) {
                return fail("PSF integer entry size mismatch", i);
            }
            break;
        case PSFEntryFmt::Text:
        case PSFEntryFmt::Binary:
            break;
        default:
            return fail("Unknown PSF entry format", i);
        }
        if (value_at + param_len > size) {
            return fail("PSF value lies beyond the end of the file", i);
        }
        // The data table reserves the maximum length for every value, and the
        // writer lays the values out again in that space.
        if (value_at + max_len > size) {
            return fail("PSF value's reserved space lies beyond the end of the file", i);
        }
        const u8* value = psf_buffer.data() + value_at;
        // The text ends at its first zero, or at param_len when there is none: "AB" followed by
        // two zeros with param_len 4 gives 2.
        const size_t text_length =
            format == PSFEntryFmt::Text ? strnlen(reinterpret_cast<const char*>(value), param_len) : 0;
        // Encode always writes a terminator, so text needs one byte more than its length. "ABCD"
        // without a terminator and with max_len 4 is refused, as 4 + 1 > 4.
        if (param_len > max_len || (format == PSFEntryFmt::Text && text_length + 1 > max_len)) {
            return fail("PSF value is longer than its maximum length", i);
        }
        // FindEntry returns the first match only, so a second entry with the same key could never
        // be reached.
        if (!keys.insert(key).second) {
            return fail("PSF key " + key + " appears more than once", i);
        }
        // Every earlier row was either pushed or ended the decoding, so this entry lands at
        // position i, the key its value is stored under below.
        entry_list.push_back(Entry{std::move(key), format, max_len});
        switch (format) {
        case PSFEntryFmt::Integer:
            map_integers[i] = ReadLe<s32>(psf_buffer, value_at);
            break;
        case PSFEntryFmt::Text:
            map_strings[i] = std::string(reinterpret_cast<const char*>(value), text_length);
            break;
        case PSFEntryFmt::Binary:
            map_binaries[i] = std::vector<u8>(value, value + param_len);
            break;
        }
    }
    return true;
}

// Scans from the front. For an absent key the index equals the list's size, which PrepareAdd uses
// as the position of the entry it appends.
std::pair<std::vector<PSF::Entry>::iterator, size_t> PSF::FindEntry(std::string_view key) {
    auto it = std::find_if(entry_list.begin(), entry_list.end(),
                           [&](const Entry& entry) { return entry.key == key; });
    return {it, static_cast<size_t>(it - entry_list.begin())};
}

std::pair<std::vector<PSF::Entry>::const_iterator, size_t> PSF::FindEntry(
    std::string_view key) const {
    auto it = std::find_if(entry_list.begin(), entry_list.end(),
                           [&](const Entry& entry) { return entry.key == key; });
    return {it, static_cast<size_t>(it - entry_list.begin())};
}

// A key whose entry has another format reads as absent.
std::optional<std::string_view> PSF::GetString(std::string_view key) const {
    const auto [it, index] = FindEntry(key);
    if (it == entry_list.end() || it->param_fmt != PSFEntryFmt::Text) {
        return std::nullopt;
    }
    // The view points into the stored text. Adding other keys does not move it, but updating this
    // key, opening another image or destroying the object ends its validity.
    return std::string_view(map_strings.at(index));
}

std::optional<s32> PSF::GetInteger(std::string_view key) const {
    const auto [it, index] = FindEntry(key);
    if (it == entry_list.end() || it->param_fmt != PSFEntryFmt::Integer) {
        return std::nullopt;
    }
    return map_integers.at(index);
}

std::optional<std::span<const u8>> PSF::GetBinary(std::string_view key) const {
    const auto [it, index] = FindEntry(key);
    if (it == entry_list.end() || it->param_fmt != PSFEntryFmt::Binary) {
        return std::nullopt;
    }
    // An empty binary value gives an empty span, which differs from the nullopt of an absent key.
    // The span has the same lifetime limits as the view from GetString.
    return std::span<const u8>(map_binaries.at(index));
}

std::vector<u8> PSF::Encode() const {
    std::vector<u8> buf;
    Encode(buf);
    return buf;
}

// Replaces what buf held. The values need a second pass because the data table starts where the
// last key ends. With only TITLE_ID = "ABCD12345", the keys start at 20 + 16 = 36 and the data
// table at 36 + 9 = 45; the value is aligned to 48, so its stored offset is 3, its length 10 and
// its reserved length 12, and the image ends at 60.
void PSF::Encode(std::vector<u8>& buf) const {
    const size_t count = entry_list.size();
    buf.assign(kHeaderSize + kEntrySize * count, 0);
    WriteLe<u32>(buf, 0, kPsfMagic);
    WriteLe<u32>(buf, 4, kPsfVersion11);
    WriteLe<u32>(buf, 8, static_cast<u32>(kHeaderSize + kEntrySize * count));
    WriteLe<u32>(buf, 16, static_cast<u32>(count));
    const size_t key_table = kHeaderSize + kEntrySize * count;
    for (size_t i = 0; i < count; ++i) {
        const Entry& entry = entry_list[i];
        const size_t slot = kHeaderSize + kEntrySize * i;
        // Taken before the key is appended, while the buffer's end is still the place where the
        // key will start.
        WriteLe<u16>(buf, slot, static_cast<u16>(buf.size() - key_table));
        WriteLe<u16>(buf, slot + 2, static_cast<u16>(entry.param_fmt));
        WriteLe<u32>(buf, slot + 8, entry.max_len);
        buf.insert(buf.end(), entry.key.begin(), entry.key.end());
        buf.push_back(0);
    }
    const size_t data_table = buf.size();
    WriteLe<u32>(buf, 12, static_cast<u32>(data_table));
    for (size_t i = 0; i < count; ++i) {
        const Entry& entry = entry_list[i];
        const size_t slot = kHeaderSize + kEntrySize * i;
        // Rounds the position in the whole image, not the offset in the data table, up to a
        // multiple of 4.
        buf.resize((buf.size() + 3) & ~size_t{3}, 0);
        const size_t value_at = buf.size();
        WriteLe<u32>(buf, slot + 12, static_cast<u32>(value_at - data_table));
        size_t length = 0;
        switch (entry.param_fmt) {
        case PSFEntryFmt::Integer:
            AppendLe<s32>(buf, map_integers.at(i));
            length = 4;
            break;
        case PSFEntryFmt::Text: {
            const std::string& text = map_strings.at(i);
            buf.insert(buf.end(), text.begin(), text.end());
            buf.push_back(0);
            length = text.size() + 1;
            break;
        }
        case PSFEntryFmt::Binary: {
            const std::vector<u8>& bytes = map_binaries.at(i);
            buf.insert(buf.end(), bytes.begin(), bytes.end());
            length = bytes.size();
            break;
        }
        }
        // Checked before the resize below, which would cut off a value longer than its reserved
        // space.
        ASSERT_MSG(length <= entry.max_len, "PSF entry max size mismatch");
        WriteLe<u32>(buf, slot + 4, static_cast<u32>(length));
        // Zeros fill the rest of the reserved space, which the decoder requires to lie inside the
        // image.
        buf.resize(value_at + entry.max_len, 0);
    }
}

bool PSF::Encode(const std::filesystem::path& filepath) {
    const std::vector<u8> buf = Encode();
    Common::FS::IOFile file(filepath, Common::FS::FileAccessMode::Create);
    if (!file.IsOpen()) {
        LOG_ERROR("Core", "Failed to write PSF file. Written {} Expected {}", 0, buf.size());
        return false;
    }
    last_write = std::chrono::system_clock::now();
    const size_t written = file.WriteSpan(std::span<const u8>(buf));
    if (written != buf.size()) {
        LOG_ERROR("Core", "Failed to write PSF file. Written {} Expected {}", written, buf.size());
        return false;
    }
    return true;
}

// The key is moved from only when a new entry is appended, so callers must work out anything that
// depends on it beforehand. On success the caller must store its value at index in the map of this
// format; after a refusal it must leave the maps alone.
bool PSF::PrepareAdd(std::string& key, PSFEntryFmt format, u32 max_len, bool update,
                     std::string_view kind, size_t& index) {
    auto [it, found] = FindEntry(key);
    index = found;
    if (it != entry_list.end() && !update) {
        LOG_ERROR("Core", "PSF: Tried to add {} key that already exists: {}", kind, key);
        return false;
    }
    if (it != entry_list.end()) {
        // The value stays in the map of its first format, so a change of format would leave the
        // entry pointing at a map without it.
        ASSERT_MSG(it->param_fmt == format, "PSF: Change format is not supported");
        // The reserved length follows the new value: for an unlisted key, replacing 20 characters
        // with 3 lowers it from 21 to 4.
        it->max_len = max_len;
    } else {
        entry_list.push_back(Entry{std::move(key), format, max_len});
    }
    return true;
}

void PSF::AddBinary(std::string key, std::vector<u8> value, bool update) {
    const u32 max_len = MaxSizeFor(key, static_cast<u32>(value.size()));
    size_t index;
    if (PrepareAdd(key, PSFEntryFmt::Binary, max_len, update, "binary", index)) {
        map_binaries[index] = std::move(value);
    }
}

// The eight bytes exactly fill the fixed length of ACCOUNT_ID and SAVEDATA_BLOCKS.
void PSF::AddBinary(std::string key, u64 value, bool update) {
    std::vector<u8> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    AddBinary(std::move(key), std::move(bytes), update);
}

// The extra byte is for the terminator, which Encode adds and the map does not hold: "01.00" under
// an unlisted key reserves 6.
void PSF::AddString(std::string key, std::string value, bool update) {
    const u32 max_len = MaxSizeFor(key, static_cast<u32>(value.size() + 1));
    size_t index;
    if (PrepareAdd(key, PSFEntryFmt::Text, max_len, update, "string", index)) {
        map_strings[index] = std::move(value);
    }
}

void PSF::AddInteger(std::string key, s32 value, bool update) {
    size_t index;
    if (PrepareAdd(key, PSFEntryFmt::Integer, 4, update, "integer", index)) {
        map_integers[index] = value;
    }
}
