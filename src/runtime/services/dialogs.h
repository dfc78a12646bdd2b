#pragma once

#include <cstddef>
#include <cstdint>

namespace Runtime::Services {

/// UTF-16 units (until a zero unit or the count) as zero-terminated UTF-8; a
/// surrogate pair becomes one four-byte sequence, a lone surrogate a
/// three-byte one. Stops while fewer than five bytes of room remain, so a
/// whole sequence and the terminator always fit. A null source gives an empty
/// text. Returns the length in bytes.
size_t utf16_to_utf8(const uint16_t* source, size_t units, char* destination, size_t size);

} // namespace Runtime::Services
