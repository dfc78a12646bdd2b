// The co-op layer's close hook for programs built without the co-op layer.

#include "common/logging/log.h"
#include "qmcoop/qmcoop.h"

// Weak: the co-op layer's entry replaces it wherever the co-op layer is linked.
extern "C" __attribute__((weak)) void qmcoop_window_closing(void) {
    LOG_INFO("Core", "Window closing: no co-op layer to report on");
}
