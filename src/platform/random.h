#pragma once

#include <cstddef>

namespace Platform {

/// Fills the buffer from the kernel's random generator. False when it fails.
bool RandomBytes(void* buffer, std::size_t length);

} // namespace Platform
