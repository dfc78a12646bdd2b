// Helper program of the common tests: logs one line at each level, asserts
// when asked, or prints the user-folder table (made as qm-runner's start-up
// makes it).
#include <cstdio>
#include <cstring>

#include "common/assert.h"
#include "common/fs/path_util.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "user-paths") == 0) {
        // As qm-runner starts: a write past a file-size limit fails, it does
        // not end the program.
        Platform::IgnoreWriteSignals();
        Common::FS::InitUserPaths();
        for (int type = 0; type <= 18; ++type) {
            std::printf("%d %s\n", type,
                        Common::FS::GetUserPathString(static_cast<Common::FS::PathType>(type)).c_str());
        }
        if (argc > 2) {
            // An unknown type ends the process.
            (void)Common::FS::GetUserPath(static_cast<Common::FS::PathType>(19));
        }
        return 0;
    }
    LOG_TRACE("Render.Vulkan", "level {}", 0);
    LOG_DEBUG("Render.Vulkan", "level {}", 1);
    LOG_INFO("Render.Vulkan", "level {}", 2);
    LOG_WARNING("Render.Vulkan", "level {}", 3);
    LOG_ERROR("Render.Vulkan", "level {}", 4);
    LOG_CRITICAL("Render.Vulkan", "level {}", 5);
    if (argc > 1 && std::strcmp(argv[1], "assert") == 0) {
        std::printf("before assert\n");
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
