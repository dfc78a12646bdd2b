#include <cstdio>
#include <cstring>

#include "runtime/vulkan_smoke.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--vulkan-only") == 0) {
        return vulkan_smoke();
    }
    std::fprintf(stderr,
                 "Usage: %s boot.bin [--cpu-only] [--strict-imports] [--content-profile file] "
                 "[--app0 dir] [--user dir] [--patches file] [--timeout seconds] | --vulkan-only\n",
                 argc > 0 ? argv[0] : "qm-runner");
    return 1;
}
