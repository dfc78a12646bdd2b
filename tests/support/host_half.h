#pragma once

// IEEE binary16 conversions done by the CPU's own instructions (F16C): the
// reference the tests hold the project's own conversions against. Floats
// become halves rounded to nearest, ties to even.

#include <cstdint>

#include <immintrin.h>

namespace QmTest {

__attribute__((target("f16c"))) inline std::uint16_t HostHalf(float value) {
    return static_cast<std::uint16_t>(_cvtss_sh(value, _MM_FROUND_TO_NEAREST_INT));
}

__attribute__((target("f16c"))) inline float HostHalfValue(std::uint16_t bits) {
    return _cvtsh_ss(bits);
}

/// The float nearest to value that a half holds.
inline float HostHalfRound(float value) {
    return HostHalfValue(HostHalf(value));
}

} // namespace QmTest
