// Linked into the sanitizer tree's test programs.
//
// On AMD Zen processors the CPU detection of Mesa's software Vulkan driver
// (lavapipe) keeps an array of L3 cache masks on the heap that only the
// driver's own globals point to. The Vulkan loader unloads the driver when
// the last instance ends, and from then on nothing LeakSanitizer scans at
// exit points to the array: the run ends with a leak report of the driver's
// (128 bytes a load, from "<unknown module>", since the driver is gone by
// then), not of ours. Keeping the driver loaded for the program's life keeps
// its globals, and the pointer, where the scan finds them; the driver then
// also detects the processor once per program instead of once per load.

#include <dlfcn.h>

namespace {

struct KeepVulkanDriverLoaded {
    KeepVulkanDriverLoaded() {
        // Absent on machines without Mesa's driver: nothing to keep.
        (void)::dlopen("libvulkan_lvp.so", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    }
} const keep_vulkan_driver_loaded;

} // namespace
