#pragma once

// Bounds-checked little-endian reads over a file held in memory, shared by the
// game-file readers of this folder. Every read names the offset it wants and
// answers whether the bytes lie wholly inside the file; nothing here reads
// outside the span, whatever the offsets found in the file.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace QmArtBytes {

using Bytes = std::span<const std::uint8_t>;

/// True when `length` bytes from `offset` lie inside `bytes` (no overflow).
inline bool Holds(Bytes bytes, std::uint64_t offset, std::uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

/// Holds() for a signed offset as the files store it; negative never holds.
inline bool HoldsSigned(Bytes bytes, std::int64_t offset, std::uint64_t length) {
    return offset >= 0 && Holds(bytes, static_cast<std::uint64_t>(offset), length);
}

template <typename T>
inline T Load(Bytes bytes, std::uint64_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

/// The value at `offset`, or `fallback` when it does not lie inside the file.
template <typename T>
inline T Read(Bytes bytes, std::uint64_t offset, T fallback = T{}) {
    return Holds(bytes, offset, sizeof(T)) ? Load<T>(bytes, offset) : fallback;
}

/// Reads `value` at `offset`; false (value untouched) when outside the file.
template <typename T>
inline bool TryRead(Bytes bytes, std::uint64_t offset, T& value) {
    if (!Holds(bytes, offset, sizeof(T))) {
        return false;
    }
    value = Load<T>(bytes, offset);
    return true;
}

/// Three floats at `offset`, or zeros when the twelve bytes run past the end.
inline void ReadVec3(Bytes bytes, std::uint64_t offset, float* out) {
    if (Holds(bytes, offset, 12)) {
        std::memcpy(out, bytes.data() + offset, 12);
    } else {
        out[0] = out[1] = out[2] = 0.0f;
    }
}

inline bool StartsWith(Bytes bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

/// A UTF-16LE name from `offset`: units are taken while two bytes remain and
/// the unit is not 0, at most `limit` of them; a unit below `ascii_end` adds
/// its own byte, any other adds '?'. An offset outside the file gives "".
inline std::string ReadUtf16Name(Bytes bytes, std::uint64_t offset, std::size_t limit,
                                 unsigned ascii_end) {
    std::string name;
    if (offset >= bytes.size()) {
        return name;
    }
    for (std::uint64_t at = offset; name.size() < limit && Holds(bytes, at, 2); at += 2) {
        const std::uint16_t unit = Load<std::uint16_t>(bytes, at);
        if (unit == 0) {
            break;
        }
        name.push_back(unit < ascii_end ? static_cast<char>(unit) : '?');
    }
    return name;
}

/// Sets the caller's reason, when it asked for one, to a constant text.
inline void Say(std::string_view* why, std::string_view text) {
    if (why) {
        *why = text;
    }
}

} // namespace QmArtBytes
