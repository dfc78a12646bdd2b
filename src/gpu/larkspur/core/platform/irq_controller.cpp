/*
 * Delivers GPU interrupts to the handlers registered for their id, on the thread that signals.
 * Registration, removal and signalling all go through Context, which checks the id, and then take
 * the mutex of that id alone, so different ids do not block each other. Persistent handlers stay
 * until they are unregistered, while a one-shot handler leaves its queue just before it runs.
 */
#include "core/platform/irq_controller.h"

#include "common/assert.h"
#include "common/singleton.h"

namespace Platform {

std::string_view InterruptName(InterruptId id) {
    switch (id) {
    case InterruptId::Compute0RelMem: return "Compute0RelMem";
    case InterruptId::Compute1RelMem: return "Compute1RelMem";
    case InterruptId::Compute2RelMem: return "Compute2RelMem";
    case InterruptId::Compute3RelMem: return "Compute3RelMem";
    case InterruptId::Compute4RelMem: return "Compute4RelMem";
    case InterruptId::Compute5RelMem: return "Compute5RelMem";
    case InterruptId::Compute6RelMem: return "Compute6RelMem";
    case InterruptId::GfxFlip: return "GfxFlip";
    case InterruptId::GpuIdle: return "GpuIdle";
    case InterruptId::GfxEop: return "GfxEop";
    }
    // Ids such as 7 have a context but no name.
    return {};
}

IrqController& IrqController::Instance() {
    return *Common::Singleton<IrqController>::Instance();
}

IrqController::IrqContext& IrqController::Context(InterruptId id, const char* what) {
    // Id 64 passes and 65 stops; the check has to come before the array is indexed.
    ASSERT_MSG(static_cast<u32>(id) < kInterruptCount, "{}", what);
    return contexts[static_cast<u32>(id)];
}

void IrqController::Register(InterruptId id, Handler handler, void* key) {
    IrqContext& context = Context(id, "Invalid IRQ number");
    std::scoped_lock lock(context.context_mutex);
    // Without this check, emplace would silently keep the old handler and drop the new one.
    ASSERT_MSG(!context.keyed_handlers.contains(key), "The handler is already registered!");
    context.keyed_handlers.emplace(key, std::move(handler));
}

void IrqController::RegisterOnce(InterruptId id, Handler handler) {
    IrqContext& context = Context(id, "Invalid IRQ number");
    std::scoped_lock lock(context.context_mutex);
    context.once_handlers.push_back(std::move(handler));
}

// Waits for a Signal in progress on the id, so once this returns the key's handler is not running
// on another thread.
void IrqController::Unregister(InterruptId id, void* key) {
    IrqContext& context = Context(id, "Invalid IRQ number");
    std::scoped_lock lock(context.context_mutex);
    context.keyed_handlers.erase(key);
}

void IrqController::Signal(InterruptId id) {
    IrqContext& context = Context(id, "Unexpected IRQ signaled");
    std::scoped_lock lock(context.context_mutex);
    LOG_TRACE("Core", "IRQ signaled: {}", InterruptName(id));
    // The map is unordered, so handlers must not rely on running in the order they were
    // registered.
    for (auto& [key, handler] : context.keyed_handlers) {
        handler(id);
    }
    if (!context.once_handlers.empty()) {
        // Taken out first so that the handler runs once even if it throws.
        Handler handler = std::move(context.once_handlers.front());
        context.once_handlers.pop_front();
        handler(id);
    }
}

} // namespace Platform
