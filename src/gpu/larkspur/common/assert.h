/*
 * Macros that check conditions or mark impossible paths, log at the point of use and then hand
 * over to a function that never returns. ASSERT and UNREACHABLE stay active in every build;
 * DEBUG_ASSERT depends on NDEBUG.
 */
#pragma once

// The fatal stop for broken invariants and unrecoverable host failures: a
// Critical "Assertion Failed!" line, then the STOP line, then exit code 23.

#include "common/logging/log.h"

[[noreturn]] void assert_fail_impl();
[[noreturn]] void unreachable_impl();
// Takes a run-time string, where ASSERT_MSG needs a literal; null logs as empty text.
[[noreturn]] void assert_fail_debug_msg(const char* message);

// The do/while makes the macro one statement, so it fits an unbraced if/else. cond is evaluated
// exactly once.
#define ASSERT(cond)                                                                           \
    do {                                                                                       \
        if (!(cond)) [[unlikely]] {                                                            \
            LOG_CRITICAL("Debug", "Assertion Failed!");                                        \
            assert_fail_impl();                                                                \
        }                                                                                      \
    } while (0)

// fmt_text is joined to the prefix by literal concatenation, so it must be a string literal. The
// extra arguments are evaluated only on failure.
#define ASSERT_MSG(cond, fmt_text, ...)                                                        \
    do {                                                                                       \
        if (!(cond)) [[unlikely]] {                                                            \
            LOG_CRITICAL("Debug", "Assertion Failed!\n" fmt_text __VA_OPT__(, ) __VA_ARGS__);  \
            assert_fail_impl();                                                                \
        }                                                                                      \
    } while (0)

// As unreachable_impl is [[noreturn]], a non-void function may end here without a return value.
#define UNREACHABLE()                                                                          \
    do {                                                                                       \
        LOG_CRITICAL("Debug", "Unreachable code!");                                            \
        unreachable_impl();                                                                    \
    } while (0)

#define UNREACHABLE_MSG(fmt_text, ...)                                                         \
    do {                                                                                       \
        LOG_CRITICAL("Debug", "Unreachable code!\n" fmt_text __VA_OPT__(, ) __VA_ARGS__);      \
        unreachable_impl();                                                                    \
    } while (0)

#ifdef NDEBUG
// cond is dropped unevaluated under NDEBUG, so it must not carry side effects the program needs.
#define DEBUG_ASSERT(cond) ((void)0)
#else
#define DEBUG_ASSERT(cond) ASSERT(cond)
#endif
