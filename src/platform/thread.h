#pragma once

#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>

namespace Platform {

/// The kernel keeps at most this many bytes of a thread name.
inline constexpr std::size_t kThreadNameBytes = 15;

/// Cuts a UTF-8 name to the kernel's limit without splitting a character.
std::string FitThreadName(std::string_view name);

bool SetCurrentThreadName(std::string_view name);
bool SetThreadName(pthread_t thread, std::string_view name);
/// The calling thread's name as the kernel reports it; empty when unreadable.
std::optional<std::string> CurrentThreadName();

/// The kernel's id of the calling thread.
int CurrentThreadId();

/// Sets the calling thread's nice value. Raising priority above normal may be
/// refused without the right capability; the result tells.
bool SetCurrentThreadNice(int nice);
/// The calling thread's nice value.
int CurrentThreadNice();

/// Moves the calling thread to idle priority: the idle scheduling class, or
/// nice 19 where the class is refused. False when both are refused.
bool SetCurrentThreadIdlePriority();

/// Logical processors the process may run on: the processors of its affinity
/// mask, else the processors the host reports; at least 1.
unsigned AvailableProcessors();

} // namespace Platform
