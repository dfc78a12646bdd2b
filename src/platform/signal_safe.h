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

/// A line built in a fixed buffer; text beyond the capacity is dropped.
class SafeText {
public:
    static constexpr std::size_t kCapacity = 512;

    SafeText& Str(std::string_view text);
    SafeText& Char(char c);
    /// Lower-case hex digits, at least min_digits of them (zero-padded).
    SafeText& Hex(std::uint64_t value, int min_digits = 1);
    /// printf's "%#llx": "0x" and the digits, but plain "0" for zero.
    SafeText& AltHex(std::uint64_t value);
    /// printf's "%p": "(nil)" for zero, else "0x" and the digits.
    SafeText& Pointer(std::uint64_t value);
    SafeText& Dec(std::uint64_t value);
    SafeText& SignedDec(std::int64_t value);
    /// value / divisor with three decimals, rounded half up ("%.3f" of a
    /// non-negative quotient).
    SafeText& Fixed3(std::uint64_t value, std::uint64_t divisor);

    void Clear() { length_ = 0; }
    std::string_view View() const { return {buffer_, length_}; }
    void WriteTo(int fd) const { SafeWrite(fd, buffer_, length_); }

private:
    char buffer_[kCapacity];
    std::size_t length_ = 0;
};

} // namespace Platform
