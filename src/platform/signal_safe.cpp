/*
 * Writes bytes, probes memory and formats text without allocating or locking, as a signal handler
 * needs. BasicSafeText appends to a buffer handed to it; its formatters all pass their characters
 * through Char, the one place that checks the capacity, and return the object so that calls chain.
 * A text that grows too long is therefore cut, not refused.
 */
#include "platform/signal_safe.h"

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

namespace Platform {

void SafeWrite(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
}

bool SafeRead(std::uint64_t address, void* out, std::size_t size) {
    if (size == 0) {
        return true;
    }
    // A range that wraps past the top of the address space is refused; one that ends exactly at
    // 2^64 sums to 0 and counts as wrapped too.
    if (address + size < address) {
        return false;
    }
    // The kernel copies from our own address space and reports EFAULT for
    // unmapped or unreadable pages instead of raising a fault.
    const int saved = errno;
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    const ssize_t n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    errno = saved;
    // A range that runs into an unreadable page can give a short count. That is a failure,
    // although out may already hold the first bytes.
    return n == static_cast<ssize_t>(size);
}

BasicSafeText& BasicSafeText::Str(std::string_view text) {
    for (const char c : text) {
        Char(c);
    }
    return *this;
}

BasicSafeText& BasicSafeText::Char(char c) {
    if (length_ < capacity_) {
        buffer_[length_++] = c;
    }
    return *this;
}

BasicSafeText& BasicSafeText::Hex(std::uint64_t value, int min_digits) {
    // Sixteen digits hold any 64-bit value. They are produced lowest first and emitted in reverse:
    // 0x2f is stored as 'f', '2'. The do loop gives zero its one digit.
    char digits[16];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int i = count; i < min_digits && i < 16; ++i) {
        Char('0');
    }
    while (count > 0) {
        Char(digits[--count]);
    }
    return *this;
}

BasicSafeText& BasicSafeText::AltHex(std::uint64_t value) {
    if (value == 0) {
        return Char('0');
    }
    return Str("0x").Hex(value);
}

BasicSafeText& BasicSafeText::PrefixedHex(std::uint64_t value) {
    return Str("0x").Hex(value);
}

bool BasicSafeText::CString(char* out, std::size_t size) const {
    if (length_ + 1 > size) {
        return false;
    }
    for (std::size_t i = 0; i < length_; ++i) {
        out[i] = buffer_[i];
    }
    out[length_] = '\0';
    return true;
}

BasicSafeText& BasicSafeText::Pointer(std::uint64_t value) {
    if (value == 0) {
        return Str("(nil)");
    }
    return Str("0x").Hex(value);
}

BasicSafeText& BasicSafeText::Dec(std::uint64_t value) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        Char(digits[--count]);
    }
    return *this;
}

BasicSafeText& BasicSafeText::SignedDec(std::int64_t value) {
    if (value < 0) {
        Char('-');
        // Negating in unsigned arithmetic also covers the smallest int64, whose magnitude does not
        // fit the signed type.
        return Dec(0 - static_cast<std::uint64_t>(value));
    }
    return Dec(static_cast<std::uint64_t>(value));
}

BasicSafeText& BasicSafeText::Fixed3(std::uint64_t value, std::uint64_t divisor) {
    if (divisor == 0) {
        return Str("0.000");
    }
    // Adding half the divisor rounds the result: 2 / 3 gives (2000 + 1) / 3 = 667, printed as
    // 0.667. The 128-bit type keeps value * 1000 from overflowing.
    const unsigned __int128 scaled =
        (static_cast<unsigned __int128>(value) * 1000 + divisor / 2) / divisor;
    const std::uint64_t whole = static_cast<std::uint64_t>(scaled / 1000);
    const unsigned milli = static_cast<unsigned>(scaled % 1000);
    Dec(whole).Char('.');
    Char(static_cast<char>('0' + milli / 100));
    Char(static_cast<char>('0' + milli / 10 % 10));
    return Char(static_cast<char>('0' + milli % 10));
}

} // namespace Platform
