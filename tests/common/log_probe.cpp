// Logs one line at each level, then asserts when asked: driven by log_test.
#include <cstdio>
#include <cstring>

#include "common/assert.h"

// With no argument it logs the six levels and returns 0; a known argument picks one way to fail
// after them.
int main(int argc, char** argv) {
    LOG_TRACE("Render.Vulkan", "level {}", 0);
    LOG_DEBUG("Render.Vulkan", "level {}", 1);
    LOG_INFO("Render.Vulkan", "level {}", 2);
    LOG_WARNING("Render.Vulkan", "level {}", 3);
    LOG_ERROR("Render.Vulkan", "level {}", 4);
    LOG_CRITICAL("Render.Vulkan", "level {}", 5);
    if (argc > 1 && std::strcmp(argv[1], "assert") == 0) {
        std::printf("before assert\n");
        // argc is at least 1 here, because argv[1] was just compared, so the condition is false
        // and the assertion fires.
        ASSERT_MSG(argc == 0, "SlotVector: reserving address space failed");
    }
    if (argc > 1 && std::strcmp(argv[1], "assert-plain") == 0) {
        ASSERT(argc == 0);
    }
    if (argc > 1 && std::strcmp(argv[1], "unreachable") == 0) {
        UNREACHABLE_MSG("Impossible SeekOrigin {}", 7);
    }
    return 0;
}
