#pragma once

// An error line said once per process at its place in the code: for a kind
// of bad guest input that the run skips and goes on from, since a game that
// sends it once sends it every frame.

#include <atomic>

#include "common/logging/log.h"

#define LOG_ERROR_ONCE(log_class, ...)                                                         \
    do {                                                                                       \
        static std::atomic<bool> said_once_{false};                                            \
        if (!said_once_.exchange(true, std::memory_order_relaxed)) {                           \
            LOG_ERROR(log_class, __VA_ARGS__);                                                 \
        }                                                                                      \
    } while (0)
