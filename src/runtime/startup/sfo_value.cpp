/*
 * Looks up one key by loading the start of the file into memory and walking its entry table in
 * file order until the first usable match. Offsets found in the file are compared with the number
 * of bytes read before they are followed, so a truncated file leads to skipped entries or a result
 * of 0.
 */
#include "runtime/startup/sfo_value.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kMaxRead = 65536;
constexpr std::size_t kHeaderSize = 20;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint16_t kFormatInteger = 0x0404;

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint16_t Le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

} // namespace

extern "C" int sfo_value(const char* path, const char* key, char* buffer, size_t size,
                         uint32_t* integer) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return 0;
    }
    auto bytes = std::make_unique<unsigned char[]>(kMaxRead);
    const std::size_t length = std::fread(bytes.get(), 1, kMaxRead, file);
    std::fclose(file);
    const unsigned char* d = bytes.get();
    static const unsigned char kMagic[4] = {0x00, 'P', 'S', 'F'};
    if (length < kHeaderSize || std::memcmp(d, kMagic, 4) != 0) {
        return 0;
    }
    // Held in 64 bits so that adding 32-bit offsets and lengths below cannot wrap around and slip
    // past the comparisons with length.
    const std::uint64_t key_table = Le32(d + 8);
    const std::uint64_t data_table = Le32(d + 12);
    const std::uint64_t count = Le32(d + 16);
    // The comparison below also covers the terminator, so "TITLE" does not match "TITLE_ID".
    const std::size_t key_length = std::strlen(key);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = kHeaderSize + i * kEntrySize;
        if (at + kEntrySize > length) {
            break;
        }
        const unsigned char* e = d + at;
        const std::uint64_t key_at = key_table + Le16(e);
        const std::uint16_t format = Le16(e + 2);
        const std::uint64_t used = Le32(e + 4);
        const std::uint64_t data_at = data_table + Le32(e + 12);
        if (key_at >= length || data_at + used > length) {
            continue;
        }
        // The key must match and end inside the bytes read.
        if (key_length + 1 > length - key_at ||
            std::memcmp(d + key_at, key, key_length + 1) != 0) {
            continue;
        }
        if (integer != nullptr && format == kFormatInteger && used >= 4) {
            *integer = Le32(d + data_at);
        } else if (buffer != nullptr && size != 0) {
            // With size 4 and used 10, three bytes are copied and the terminator goes to
            // buffer[3].
            const std::size_t n = used < size - 1 ? used : size - 1;
            std::memcpy(buffer, d + data_at, n);
            buffer[n] = '\0';
        }
        return 1;
    }
    return 0;
}
