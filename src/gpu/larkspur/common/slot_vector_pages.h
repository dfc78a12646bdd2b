#pragma once

// Pages of slot vectors, whose element arrays grow in place inside one
// reservation. Failures are fatal.

#include <cstddef>

namespace Common {

void* SlotVectorReservePages(std::size_t size);
void SlotVectorCommitPages(void* address, std::size_t size);
void SlotVectorReleasePages(void* address, std::size_t size);

} // namespace Common
