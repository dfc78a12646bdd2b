#pragma once

// The registry of access-fault handlers of the graphics side. The runtime's
// fault handler offers every guest access fault to it first; handlers run in
// ascending priority until one reports the fault handled.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "common/types.h"

namespace Core {

/// Called inside fault dispatch on the faulting thread: must not fault and
/// must not take a lock the faulting thread may hold. The context is the
/// fault's Platform::FaultContext, read and changed through the helpers of
/// signal_context.h. True when the fault is dealt with and the thread may
/// resume with the context as left.
using SignalHandler = bool (*)(void* context, void* fault_address);

/// The registrations of this system: the GPU page tracker's write-fault
/// handler runs first, the shader resource-table walker's after it.
inline constexpr u32 kPageTrackerFaultPriority = 0;
inline constexpr u32 kSrtWalkerFaultPriority = 1;

class SignalDispatch {
public:
    struct HandlerEntry {
        SignalHandler handler = nullptr;
        u32 priority = 0;
    };

    static constexpr std::size_t kMaxHandlers = 16;

    /// The process-wide registry, created on first use and kept for the whole
    /// process so that a fault on any thread during exit still finds it.
    static SignalDispatch& Instance();

    SignalDispatch() = default;
    SignalDispatch(const SignalDispatch&) = delete;
    SignalDispatch& operator=(const SignalDispatch&) = delete;

    /// Adds the handler at its priority. False (and nothing changes) when that
    /// priority is taken, the handler is null or the registry is full.
    /// Safe while other threads dispatch faults.
    bool RegisterAccessViolationHandler(SignalHandler handler, u32 priority);

    /// Walks the handlers in ascending priority; true at the first that
    /// handles the fault. Takes no lock and allocates nothing.
    bool DispatchAccessViolation(void* context, void* fault_address) const;

    std::size_t HandlerCount() const;

private:
    // Registration copies the current table, inserts and publishes the copy;
    // a walker keeps reading the table it loaded. Published tables are never
    // freed while the registry lives, so no walker can see one disappear.
    struct Table {
        std::size_t count = 0;
        HandlerEntry entries[kMaxHandlers];
    };

    std::mutex mutex_;
    std::vector<std::unique_ptr<Table>> tables_;
    std::atomic<const Table*> current_{nullptr};
};

} // namespace Core
