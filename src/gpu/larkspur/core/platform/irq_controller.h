#pragma once

// GPU interrupts. The command processor raises an interrupt with Signal; the
// handlers registered for its id run on the signalling thread: persistent
// handlers (one per key) first, then the oldest one-shot handler. Ids are 0
// to 64.

#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "common/types.h"

namespace Platform {

enum class InterruptId : u32 {
    Compute0RelMem = 0,
    Compute1RelMem = 1,
    Compute2RelMem = 2,
    Compute3RelMem = 3,
    Compute4RelMem = 4,
    Compute5RelMem = 5,
    Compute6RelMem = 6,
    GfxFlip = 8,
    GpuIdle = 9,
    GfxEop = 64,
};

constexpr u32 kInterruptCount = 65;

/// The id's name, empty for an id without one.
std::string_view InterruptName(InterruptId id);

class IrqController {
public:
    using Handler = std::function<void(InterruptId)>;

    /// The process-wide controller.
    static IrqController& Instance();

    /// Adds a persistent handler under key (null allowed). An id above 64 or
    /// a key that already has a handler for the id is an assertion stop.
    void Register(InterruptId id, Handler handler, void* key);
    /// Appends a one-shot handler; each signal of the id consumes the oldest.
    void RegisterOnce(InterruptId id, Handler handler);
    /// Removes the persistent handler of key, if any.
    void Unregister(InterruptId id, void* key);
    /// Calls the id's persistent handlers and its oldest one-shot handler,
    /// with the id's context mutex held: a handler must not register,
    /// unregister or signal on its own id.
    void Signal(InterruptId id);

private:
    struct IrqContext {
        std::unordered_map<void*, Handler> keyed_handlers;
        std::deque<Handler> once_handlers;
        std::mutex context_mutex;
    };

    IrqContext& Context(InterruptId id, const char* what);

    // Every context exists from the start, so no lookup ever changes the table.
    std::array<IrqContext, kInterruptCount> contexts;
};

} // namespace Platform
