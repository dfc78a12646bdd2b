#pragma once

// Shared between the thread library's host side and its guest functions.

#include <cstdint>
#include <mutex>

#include "runtime/thread/thread_record.h"

namespace Runtime::Thread {

inline constexpr std::uint32_t kDefaultPolicy = 1;
inline constexpr std::int32_t kDefaultPriority = 700;
inline constexpr std::uint32_t kDefaultInherit = 4;
inline constexpr std::uint64_t kDefaultStack = 1048576;
inline constexpr std::uint64_t kMinStack = 16384;
inline constexpr std::uint64_t kDefaultGuard = 4096;
inline constexpr std::uint64_t kDefaultAffinity = 0x7F;

/// Guards the lists of records and attribute objects and the counters.
std::mutex& Lock();

/// The record if it is in the list of threads, else null.
RuntimeThread* FindThread(const void* handle);
/// The attribute object if the handle names a live one, else null.
RuntimeThreadAttrObject* FindAttr(const void* handle);

/// The attributes a new attribute object starts with.
RuntimeThreadAttr NewAttrDefaults();
/// A new attribute object with the defaults in the list; null when out of
/// memory.
RuntimeThreadAttrObject* NewAttr();
/// Unlinks and frees a live attribute object; false when it is not one.
bool DeleteAttr(RuntimeThreadAttrObject* object);

/// Creates and starts a thread; console error code.
std::int32_t Create(RuntimeThread** out, RuntimeThreadAttrObject* const* attr, std::uint64_t start,
                    std::uint64_t argument, const char* name);
/// Console error code.
std::int32_t Join(RuntimeThread* thread, std::uint64_t* value);
/// Console error code.
std::int32_t Detach(RuntimeThread* thread);
[[noreturn]] void Exit(std::uint64_t value);

/// The low end of a pooled host stack of the size (a multiple of the page
/// size) above an inaccessible page, mapping one when none is kept; 0 when
/// none can be mapped. Below that page lies the fault stack of the thread
/// that runs on it (AttachPooledStacksFaultStack), above one more inaccessible page.
std::uint64_t TakeStack(std::uint64_t size);
/// Makes the fault stack that comes with the pooled host stack whose low end
/// is `low` the calling thread's (Platform::AttachNewThreadFaultStackAt).
bool AttachPooledStacksFaultStack(std::uint64_t low);
/// Keeps a host stack no thread runs on any more for the next one, or
/// unmaps it when enough are kept.
void GiveStack(std::uint64_t low, std::uint64_t size);

/// Whether the memory that records and TLS blocks are carved from wants its
/// next chunk prepared.
bool RecordMemoryWanted();
/// One step of preparing that chunk: maps it, touches a few of its pages, and
/// once all are touched keeps it for the creates that need it next, so that
/// they find its pages ready. For one thread off their path, the refill
/// thread of the spares, which starts spares between steps.
void PrepareRecordMemory();

/// The host side of a guest thread, run on the host thread started for the
/// record (the argument): attaches it, runs the routine and ends it.
void* HostStart(void* record);

/// Raises the calling host thread's priority for guest priorities of at most
/// 399 unless QM_THREAD_PRIORITY turns the mapping off.
void ApplyHostPriority(std::int32_t priority);

} // namespace Runtime::Thread
