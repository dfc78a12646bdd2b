// The least version of the co-op layer's close hook.

#include "common/logging/log.h"
#include "gpu/shim/presenter_startup.h"


// Weak: the co-op layer's entry replaces it wherever the co-op layer is linked.
extern "C" __attribute__((weak)) void qmcoop_window_closing(void) {
    LOG_INFO("Core", "Window closing: no co-op layer to report on");
}
