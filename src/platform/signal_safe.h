#pragma once

// Output and memory access usable inside a signal handler: no locks, no
// allocation, only system calls that are async-signal-safe.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Platform {

/// Writes all bytes to the descriptor, retrying short writes and EINTR.
void SafeWrite(int fd, const char* data, std::size_t length);

/// Copies size bytes from address into out; false when any byte is not
/// readable. Never faults.
bool SafeRead(std::uint64_t address, void* out, std::size_t size);

/// Text built in a fixed buffer owned by the derived object; text beyond the
/// capacity is dropped.
class BasicSafeText {
public:
    BasicSafeText(const BasicSafeText&) = delete;
    BasicSafeText& operator=(const BasicSafeText&) = delete;

    BasicSafeText& Str(std::string_view text);
    BasicSafeText& Char(char c);
    /// Lower-case hex digits, at least min_digits of them (zero-padded).
    BasicSafeText& Hex(std::uint64_t value, int min_digits = 1);
    /// printf's "%#llx": "0x" and the digits, but plain "0" for zero.
    BasicSafeText& AltHex(std::uint64_t value);
    /// "0x" and the digits, "0x0" for zero.
    BasicSafeText& PrefixedHex(std::uint64_t value);
    /// printf's "%p": "(nil)" for zero, else "0x" and the digits.
    BasicSafeText& Pointer(std::uint64_t value);
    BasicSafeText& Dec(std::uint64_t value);
    BasicSafeText& SignedDec(std::int64_t value);
    /// value / divisor with three decimals, rounded half up ("%.3f" of a
    /// non-negative quotient).
    BasicSafeText& Fixed3(std::uint64_t value, std::uint64_t divisor);

    void Clear() { length_ = 0; }
    std::string_view View() const { return {buffer_, length_}; }
    void WriteTo(int fd) const { SafeWrite(fd, buffer_, length_); }
    /// Copies the text with a terminating zero; false (nothing written) when
    /// it does not fit.
    bool CString(char* out, std::size_t size) const;

protected:
    BasicSafeText(char* buffer, std::size_t capacity) : buffer_{buffer}, capacity_{capacity} {}
    ~BasicSafeText() = default;

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
};

template <std::size_t Capacity>
class SafeTextOf : public BasicSafeText {
public:
    static constexpr std::size_t kCapacity = Capacity;
    SafeTextOf() : BasicSafeText{storage_, Capacity} {}

private:
    char storage_[Capacity];
};

/// A line of text.
using SafeText = SafeTextOf<512>;

} // namespace Platform
