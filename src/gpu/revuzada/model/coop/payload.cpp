/*
 * Moves integers low byte first and texts behind a length byte; the reader advances an offset and
 * stays failed after its first short read.
 */
#include "model/coop/payload.h"

#include <algorithm>

namespace QuillmoorCoop {

u64 PayloadReader::Take(std::size_t n) {
    if (failed_ || bytes_.size() - offset_ < n) {
        failed_ = true;
        return 0;
    }
    u64 v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes 34 12 become 0x1234.
        v |= u64{bytes_[offset_ + i]} << (8 * i);
    }
    offset_ += n;
    return v;
}

std::span<const u8> PayloadReader::Bytes(std::size_t n) {
    // Subtracting cannot wrap, as the offset never passes the size; adding a huge n could.
    if (failed_ || bytes_.size() - offset_ < n) {
        failed_ = true;
        return {};
    }
    const auto out = bytes_.subspan(offset_, n);
    offset_ += n;
    return out;
}

std::string PayloadReader::Text() {
    const u8 length = U8();
    const auto bytes = Bytes(length);
    return std::string(bytes.begin(), bytes.end());
}

bool PayloadReader::Holds(std::size_t count, std::size_t size) {
    // Division avoids overflow in count * size, and size must not be 0. Ten bytes left hold two
    // 4-byte records, not three.
    if (failed_ || (bytes_.size() - offset_) / size < count) {
        failed_ = true;
        return false;
    }
    return true;
}

void PayloadWriter::Text(std::string_view text) {
    const std::string_view cut = PayloadText(text);
    bytes_.push_back(static_cast<u8>(cut.size()));
    bytes_.insert(bytes_.end(), cut.begin(), cut.end());
}

void PayloadWriter::Put(u64 v, int width) {
    for (int i = 0; i < width; ++i) {
        bytes_.push_back(static_cast<u8>(v >> (8 * i)));
    }
}

} // namespace QuillmoorCoop
