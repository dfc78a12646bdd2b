#pragma once

// The byte buffer every on-disk pipeline-cache record is built in and read
// back from. No header, tags or names: a record is its fields one after the
// other, little-endian, without padding between fields; the reader asks for
// exactly the sequence the writer produced. Scalars and plain records are
// their bytes; strings, vectors and small vectors are a u64 count and then
// their elements; a fixed-capacity vector kept as a plain record is one block.
//
// Loaded records are outside input: every read is checked against the end of
// the data before anything is copied, and a failed read throws
// `Serialization::CorruptedRecord`. No container is reserved from a stored
// count: elements are appended one by one, so a count larger than the data
// fails at the first element that does not fit.

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Serialization {

/// A read or advance past the end of a record.
class CorruptedRecord : public std::runtime_error {
public:
    CorruptedRecord() : std::runtime_error{"Invalid or corrupted deserialization container/shader cache"} {}
};

struct Archive {
    Archive() = default;
    explicit Archive(std::vector<u8>&& bytes) : data{std::move(bytes)} {}

    /// Moves the offset by n and returns the old one; throws when that would
    /// pass the end of the data.
    u32 Advance(u64 n) {
        if (n > data.size() || offset > data.size() - n) {
            throw CorruptedRecord{};
        }
        const u32 old = offset;
        offset += static_cast<u32>(n);
        return old;
    }
    /// Bytes left behind the offset.
    u64 Remaining() const { return data.size() - offset; }
    std::vector<u8>&& TakeData() { return std::move(data); }

    u32 offset = 0;
    std::vector<u8> data;
};

template <typename T>
concept Plain = std::is_trivially_copyable_v<T> && !std::is_pointer_v<T>;

template <typename C>
concept Container = requires(C c) {
    typename C::value_type;
    c.size();
    c.push_back(typename C::value_type{});
};

class Writer {
public:
    explicit Writer(Archive& archive_) : archive{archive_} {}

    void WriteBytes(const void* bytes, u64 size) {
        Grow(size);
        if (size != 0) {
            std::memcpy(archive.data.data() + archive.offset, bytes, size);
        }
        archive.offset += static_cast<u32>(size);
    }

    template <Plain T>
    void Write(const T& value) {
        WriteBytes(&value, sizeof(T));
    }

    void Write(const std::string& text) {
        Write(static_cast<u64>(text.size()));
        WriteBytes(text.data(), text.size());
    }

    template <Container C>
        requires Plain<typename C::value_type>
    void Write(const C& list) {
        Write(static_cast<u64>(list.size()));
        for (const auto& element : list) {
            Write(element);
        }
    }

private:
    void Grow(u64 size) {
        if (archive.offset + size >= archive.data.size()) {
            archive.data.resize(archive.offset + size);
        }
    }

    Archive& archive;
};

class Reader {
public:
    explicit Reader(Archive& archive_) : archive{archive_} {}

    /// Copies `size` bytes from the offset; throws when they are not there.
    void Read(void* destination, u64 size) {
        const u32 at = archive.Advance(size);
        if (size != 0) {
            std::memcpy(destination, archive.data.data() + at, size);
        }
    }

    template <Plain T>
    void Read(T& value) {
        Read(&value, sizeof(T));
    }

    template <Plain T>
    T Read() {
        T value{};
        Read(&value, sizeof(T));
        return value;
    }

    void Read(std::string& text) {
        const u64 count = Read<u64>();
        if (count > archive.Remaining()) {
            throw CorruptedRecord{};
        }
        text.resize(count);
        Read(text.data(), count);
    }

    /// A count and its elements, each appended once read; a count above
    /// max_count is refused before any element is read.
    template <Container C>
        requires Plain<typename C::value_type>
    void Read(C& list, u64 max_count = ~u64{0}) {
        const u64 count = Read<u64>();
        if (count > max_count) {
            throw CorruptedRecord{};
        }
        for (u64 i = 0; i < count; ++i) {
            typename C::value_type element{};
            Read(element);
            list.push_back(element);
        }
    }

    /// The next `size` bytes in place, advancing past them.
    const u8* Take(u64 size) { return archive.data.data() + archive.Advance(size); }

private:
    Archive& archive;
};

} // namespace Serialization
