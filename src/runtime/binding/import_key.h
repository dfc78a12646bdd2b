#pragma once

// Import names as fixed-width keys. An import name is an 11-letter symbol
// identifier (8 bytes in base64) followed by '#' and the library and module
// codes. The identifier decodes to a 64-bit number and short codes fit in a
// second word, so the binding tables compare two words instead of strings.
// Names of another shape (long library names, identifiers that are not
// canonical base64) have no key and take the string path.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace Runtime::Binding {

struct ImportKey {
    std::uint64_t nid = 0;
    /// The bytes after the identifier ('#' first, at most 7, zero-padded)
    /// above the 2 bits of the last letter that the 64 leave over.
    std::uint64_t rest = 0;

    friend bool operator==(const ImportKey&, const ImportKey&) = default;
};

inline constexpr std::size_t kNidLetters = 11;

/// The 6-bit value of a base64 letter ('-' stands for '/'), or 64.
inline std::uint8_t NidDigit(unsigned char c) {
    struct Table {
        std::uint8_t value[256];
        constexpr Table() : value{} {
            for (auto& v : value) {
                v = 64;
            }
            constexpr char kAlphabet[] =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
            for (std::uint8_t i = 0; i < 64; ++i) {
                value[static_cast<unsigned char>(kAlphabet[i])] = i;
            }
        }
    };
    static constexpr Table kTable;
    return kTable.value[c];
}

/// The number of an 11-letter identifier: 64 bits, and the 2 bits the last
/// letter carries beyond them (0 in every identifier made from a symbol
/// name). False when a letter is not base64.
inline bool DecodeNid(const char* text, std::uint64_t& nid, std::uint8_t& extra) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i + 1 < kNidLetters; ++i) {
        const std::uint8_t digit = NidDigit(static_cast<unsigned char>(text[i]));
        if (digit == 64) {
            return false;
        }
        value = value << 6 | digit;
    }
    const std::uint8_t last = NidDigit(static_cast<unsigned char>(text[kNidLetters - 1]));
    if (last == 64) {
        return false;
    }
    nid = value << 4 | last >> 2;
    extra = last & 3;
    return true;
}

/// The key of a NUL-terminated import name; false when it has none (fewer
/// than 11 base64 letters before the end or '#', or more than 7 bytes
/// after them).
inline bool KeyOf(const char* name, ImportKey& key) {
    // The terminator is no base64 letter: decoding stops at it.
    std::uint8_t extra = 0;
    if (!DecodeNid(name, key.nid, extra)) {
        return false;
    }
    const char* rest = name + kNidLetters;
    if (rest[0] != '\0' && rest[0] != '#') {
        return false;
    }
    // The bytes are gathered in a register as they are measured (first byte
    // lowest): copying them to memory and reading the word back would wait
    // for the byte stores.
    std::uint64_t packed = 0;
    std::size_t length = 0;
    for (; length < 8; ++length) {
        const auto c = static_cast<unsigned char>(rest[length]);
        if (c == '\0') {
            break;
        }
        packed |= std::uint64_t{c} << (8 * length);
    }
    if (length > 7) {
        return false;
    }
    key.rest = packed << 8 | extra;
    return true;
}

/// Whether a keyed name goes on after its identifier ('#' and the codes).
inline bool HasCodes(const ImportKey& key) {
    return key.rest >> 8 != 0;
}

/// The key of the identifier alone, the codes left out: what the name's
/// first 11 letters on their own give.
inline ImportKey IdentifierKey(const ImportKey& key) {
    return ImportKey{key.nid, key.rest & 0xFF};
}

/// Spreads a key over a word, for hashed tables.
inline std::uint64_t HashOf(const ImportKey& key) {
    std::uint64_t h = key.nid ^ (key.rest * 0x9E3779B97F4A7C15ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

struct ImportKeyHash {
    std::size_t operator()(const ImportKey& key) const noexcept { return static_cast<std::size_t>(HashOf(key)); }
};

/// An open-addressing table from import keys to values, with an O(1) clear:
/// each slot carries the generation it was written in, and clearing starts a
/// new generation. Not thread-safe; callers hold their own lock.
template <typename Value>
class ImportKeyMap {
public:
    /// The value of a key, or null.
    const Value* Find(const ImportKey& key) const {
        if (live_ == 0) {
            return nullptr;
        }
        for (std::size_t i = Home(key);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.generation != generation_) {
                return nullptr;
            }
            if (s.key == key) {
                return &s.value;
            }
        }
    }

    /// Adds the key unless present; the first value stays.
    void Insert(const ImportKey& key, const Value& value) {
        if ((live_ + 1) * 2 > capacity_) {
            Grow();
        }
        for (std::size_t i = Home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.generation != generation_) {
                s = Slot{key, value, generation_};
                ++live_;
                return;
            }
            if (s.key == key) {
                return;
            }
        }
    }

    void Clear() {
        live_ = 0;
        if (++generation_ == 0) {
            // Wrapped: stale slots could look current again.
            for (std::size_t i = 0; i < capacity_; ++i) {
                slots_[i].generation = 0;
            }
            generation_ = 1;
        }
    }

    std::size_t size() const { return live_; }

    /// Calls f(key, value) for every entry.
    template <typename F>
    void ForEach(F f) const {
        for (std::size_t i = 0; i < capacity_; ++i) {
            if (slots_[i].generation == generation_) {
                f(slots_[i].key, slots_[i].value);
            }
        }
    }

private:
    struct Slot {
        ImportKey key;
        Value value{};
        std::uint32_t generation = 0;
    };

    std::size_t Home(const ImportKey& key) const { return static_cast<std::size_t>(HashOf(key)) & mask_; }

    void Grow() {
        const std::size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
        std::unique_ptr<Slot[]> old = std::move(slots_);
        const std::size_t old_capacity = capacity_;
        const std::uint32_t old_generation = generation_;
        slots_.reset(new Slot[capacity]);
        capacity_ = capacity;
        mask_ = capacity - 1;
        live_ = 0;
        generation_ = 1;
        for (std::size_t i = 0; i < old_capacity; ++i) {
            if (old[i].generation == old_generation) {
                Insert(old[i].key, old[i].value);
            }
        }
    }

    std::unique_ptr<Slot[]> slots_;
    std::size_t capacity_ = 0;
    std::size_t mask_ = 0;
    std::size_t live_ = 0;
    std::uint32_t generation_ = 1;
};

/// The keys of the names that the import-name table pairs with a symbol
/// and of the whole import names in the rows of every library table asked
/// so far: the keyed names a library table can answer.
ImportKeyMap<bool> TableNameKeys();

} // namespace Runtime::Binding
