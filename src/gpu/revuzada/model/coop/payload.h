#pragma once

// Byte layout shared by the co-op model's payloads: little-endian, unaligned
// integers and a leading text of one length byte and at most 255 bytes.
// Readers check every field against the bytes left before reading it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace QuillmoorCoop {

/// Most bytes of a payload's leading text.
inline constexpr std::size_t kPayloadTextMax = 255;

/// A text as a payload carries it: its first 255 bytes.
inline std::string_view PayloadText(std::string_view text) {
    return text.substr(0, kPayloadTextMax);
}

/// Reads fields in order; a read past the end fails, and once one read failed
/// every further read fails too. A payload is whole when `Done()` holds.
class PayloadReader {
public:
    explicit PayloadReader(std::span<const u8> bytes) : bytes_{bytes} {}

    u8 U8() { return static_cast<u8>(Take(1)); }
    u16 U16() { return static_cast<u16>(Take(2)); }
    u32 U32() { return static_cast<u32>(Take(4)); }
    s32 S32() { return static_cast<s32>(static_cast<u32>(Take(4))); }
    u64 U64() { return Take(8); }

    /// The next n bytes; empty (and failed) when fewer are left.
    std::span<const u8> Bytes(std::size_t n);

    /// One length byte and that many bytes.
    std::string Text();

    /// True when at least `count` records of `size` bytes are still left; a
    /// false answer fails the reader, so counts are checked before they drive a loop.
    bool Holds(std::size_t count, std::size_t size);

    /// Marks the payload invalid for a reason the caller found in a field.
    void Fail() { failed_ = true; }
    bool Failed() const { return failed_; }
    std::size_t Left() const { return failed_ ? 0 : bytes_.size() - offset_; }
    /// No read failed and every byte was read.
    bool Done() const { return !failed_ && offset_ == bytes_.size(); }

private:
    u64 Take(std::size_t n);

    std::span<const u8> bytes_;
    std::size_t offset_ = 0;
    bool failed_ = false;
};

class PayloadWriter {
public:
    void U8(u8 v) { bytes_.push_back(v); }
    void U16(u16 v) { Put(v, 2); }
    void U32(u32 v) { Put(v, 4); }
    void S32(s32 v) { Put(static_cast<u32>(v), 4); }
    void U64(u64 v) { Put(v, 8); }
    void Bytes(std::span<const u8> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    /// One length byte and the first min(length, 255) bytes of the text.
    void Text(std::string_view text);

    std::vector<u8> Take() { return std::move(bytes_); }

private:
    void Put(u64 v, int width);

    std::vector<u8> bytes_;
};

} // namespace QuillmoorCoop
