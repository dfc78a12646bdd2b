// What np_matching2_fuzz needs of the libraries around NpMatching2's payload
// builders, in place of the real ones (which bring the runtime): guest memory
// as host memory, and a thread service and thread naming that are never used
// (the fuzz target starts no dispatcher).

#include <cstdlib>
#include <string_view>

#include "common/thread.h"
#include "emulator/core/libraries/np/np_common.h"
#include "runtime/memory/memory_map.h"

namespace Runtime::Memory {

int32_t map_flexible_named(void** address, uint64_t length, int32_t, int32_t, const char*) noexcept {
    *address = std::calloc(1, length);
    return *address != nullptr ? 0 : -1;
}

int32_t release_flexible(void* address, uint64_t) noexcept {
    std::free(address);
    return 0;
}

} // namespace Runtime::Memory

namespace Libraries::Np::NpCommon {

s32 sceNpCreateThread(void**, OrbisNpThreadEntry, void*, s32, u64, u64, const char*) {
    __builtin_trap();
}
s32 sceNpJoinThread(void*, void**) {
    __builtin_trap();
}

} // namespace Libraries::Np::NpCommon

namespace Common {
void SetCurrentThreadName(std::string_view) {}
} // namespace Common
