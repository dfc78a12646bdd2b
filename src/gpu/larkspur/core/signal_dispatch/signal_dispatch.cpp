/*
 * Keeps the graphics side's access-fault handlers in a table sorted by priority and offers each
 * fault to them in turn. Registration builds a changed copy under a mutex and publishes it through
 * an atomic pointer, so dispatch can run at the same time without a lock. The C function at the
 * end is the way in for callers outside the class and returns 1 once a handler has taken the
 * fault.
 */
#include "core/signal_dispatch/signal_dispatch.h"

#include "common/logging/log.h"
#include "runtime/fault/fault.h"

namespace Core {

SignalDispatch& SignalDispatch::Instance() {
    static SignalDispatch* const instance = new SignalDispatch();
    return *instance;
}

bool SignalDispatch::RegisterAccessViolationHandler(SignalHandler handler, u32 priority) {
    if (handler == nullptr) {
        return false;
    }
    std::lock_guard lock{mutex_};
    // Relaxed is enough here, since the pointer is only stored with the mutex held.
    const Table* current = current_.load(std::memory_order_relaxed);
    auto next = std::make_unique<Table>();
    if (current != nullptr) {
        *next = *current;
    }
    std::size_t at = 0;
    while (at < next->count && next->entries[at].priority < priority) {
        ++at;
    }
    if (at < next->count && next->entries[at].priority == priority) {
        return false;
    }
    if (next->count == kMaxHandlers) {
        LOG_ERROR("Core", "fault handler registry full; handler of priority {} dropped", priority);
        return false;
    }
    // Shifts from the end so that no entry is overwritten before it has moved: adding priority 1
    // to 0 and 2 moves 2 to slot 2 and leaves slot 1 for the new entry.
    for (std::size_t i = next->count; i > at; --i) {
        next->entries[i] = next->entries[i - 1];
    }
    next->entries[at] = HandlerEntry{handler, priority};
    ++next->count;
    // Release pairs with the acquire loads of the readers, which therefore see a finished table.
    current_.store(next.get(), std::memory_order_release);
    tables_.push_back(std::move(next));
    return true;
}

bool SignalDispatch::DispatchAccessViolation(void* context, void* fault_address) const {
    const Table* table = current_.load(std::memory_order_acquire);
    if (table == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < table->count; ++i) {
        if (table->entries[i].handler(context, fault_address)) {
            return true;
        }
    }
    return false;
}

std::size_t SignalDispatch::HandlerCount() const {
    const Table* table = current_.load(std::memory_order_acquire);
    return table != nullptr ? table->count : 0;
}

} // namespace Core

extern "C" int qmgpu_handle_fault(void* context, void* fault_address) {
    return Core::SignalDispatch::Instance().DispatchAccessViolation(context, fault_address) ? 1 : 0;
}
