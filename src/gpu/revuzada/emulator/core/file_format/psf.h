#pragma once

// The console's parameter file (param.sfo): an ordered list of keyed values,
// text, 32-bit integers and raw bytes, read into memory and encoded again.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.h"

enum class PSFEntryFmt : u16 {
    Binary = 0x0004,
    Text = 0x0204,
    Integer = 0x0404,
};

class PSF {
public:
    struct Entry {
        std::string key;
        PSFEntryFmt param_fmt;
        u32 max_len;
    };

    PSF() = default;
    ~PSF() = default;

    /// Reads and decodes the file; false when it cannot be read or is not a
    /// valid parameter file.
    bool Open(const std::filesystem::path& filepath);
    /// Decodes an image held in memory, replacing everything held before.
    /// Nothing outside the bytes is read; a malformed image leaves the object empty.
    bool Open(const std::vector<u8>& psf_buffer);

    std::optional<std::string_view> GetString(std::string_view key) const;
    std::optional<s32> GetInteger(std::string_view key) const;
    std::optional<std::span<const u8>> GetBinary(std::string_view key) const;

    std::vector<u8> Encode() const;
    void Encode(std::vector<u8>& buf) const;
    /// Writes the encoding; true only when every byte was written.
    bool Encode(const std::filesystem::path& filepath);

    void AddBinary(std::string key, std::vector<u8> value, bool update = false);
    /// The eight bytes of the value, little-endian, as a binary entry.
    void AddBinary(std::string key, u64 value, bool update = false);
    void AddString(std::string key, std::string value, bool update = false);
    void AddInteger(std::string key, s32 value, bool update = false);

    /// The first entry with exactly this key and its index; end() when none has it.
    std::pair<std::vector<Entry>::iterator, size_t> FindEntry(std::string_view key);
    std::pair<std::vector<Entry>::const_iterator, size_t> FindEntry(std::string_view key) const;

    const std::vector<Entry>& GetEntries() const { return entry_list; }
    std::chrono::system_clock::time_point GetLastWrite() const { return last_write; }

private:
    void Clear();
    /// Files or updates the entry of a key being added; false when the key
    /// exists and update is not set. index receives the entry's index.
    bool PrepareAdd(std::string& key, PSFEntryFmt format, u32 max_len, bool update,
                    std::string_view kind, size_t& index);

    std::chrono::system_clock::time_point last_write;
    std::vector<Entry> entry_list;
    std::unordered_map<size_t, std::vector<u8>> map_binaries;
    std::unordered_map<size_t, std::string> map_strings;
    std::unordered_map<size_t, s32> map_integers;
};
