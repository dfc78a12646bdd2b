#pragma once

// A line said once per process at its place in the code. An error: for a
// kind of bad guest input that the run skips and goes on from, since a game
// that sends it once sends it every frame.

#include <atomic>

#include "common/logging/log.h"

#define QM_LOG_ONCE_(log_macro, log_class, ...)                                                \
    do {                                                                                       \
        static std::atomic<bool> said_once_{false};                                            \
        if (!said_once_.exchange(true, std::memory_order_relaxed)) {                           \
            log_macro(log_class, __VA_ARGS__);                                                 \
        }                                                                                      \
    } while (0)

#define LOG_ERROR_ONCE(log_class, ...) QM_LOG_ONCE_(LOG_ERROR, log_class, __VA_ARGS__)
/// A warning said once per process at its place: a setting or device limit
/// the run works around the same way every frame.
#define LOG_WARNING_ONCE(log_class, ...) QM_LOG_ONCE_(LOG_WARNING, log_class, __VA_ARGS__)
