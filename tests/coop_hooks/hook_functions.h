#pragma once

// The functions of hook_functions.s, copied into a fresh block of the low
// mapping area that is registered as a patch module with its own code area.

#include <cstdint>
#include <span>
#include <vector>

namespace HookTest {

using u8 = std::uint8_t;
using u64 = std::uint64_t;

// Offsets of hook_functions.s.
inline constexpr u64 kSum = 0x000;
inline constexpr u64 kStackProbe = 0x100;
inline constexpr u64 kStackProbeSite = 0x103;
inline constexpr u64 kStateProbe = 0x200;
inline constexpr u64 kStateProbeSite = 0x203;
inline constexpr u64 kNops = 0x300;
inline constexpr u64 kRipLoad = 0x400;
inline constexpr u64 kCallInside = 0x500;
inline constexpr u64 kJumpInside = 0x600;

inline constexpr u64 kImageBytes = 0x10000;
inline constexpr u64 kCodeAreaBytes = 0x100000;

/// Two results: rax and rdx.
struct Pair {
    u64 rax;
    u64 rdx;
};
using SumFunction = Pair (*)(u64, u64);
using StackProbeFunction = u64 (*)();
using StateProbeFunction = Pair (*)(u64, u64, double);

enum class Area {
    Near,  ///< beside the image, as the runtime host maps it
    Far,   ///< anywhere the system puts it: out of reach of a 32-bit jump
};

class HookImage {
public:
    explicit HookImage(u64 code_area_bytes = kCodeAreaBytes, Area area = Area::Near);

    u64 base() const { return base_; }
    u64 at(u64 offset) const { return base_ + offset; }
    std::vector<u8> Bytes(u64 offset, std::size_t count) const;
    /// The expected bytes of a site: what the image holds there now.
    std::vector<u8> Expected(u64 offset, std::size_t count) const { return Bytes(offset, count); }
    template <typename F>
    F Function(u64 offset) const {
        return reinterpret_cast<F>(at(offset));
    }
    u64 code_area() const { return code_area_; }
    /// The code area's fill level.
    u64 CodeBytes() const;

private:
    u64 base_ = 0;
    u64 code_area_ = 0;
};

} // namespace HookTest
