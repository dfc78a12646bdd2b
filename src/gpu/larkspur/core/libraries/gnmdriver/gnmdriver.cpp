#include "core/libraries/gnmdriver/gnmdriver.h"

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/equeue.h"
#include "core/platform/irq_controller.h"

namespace Libraries::GnmDriver {

namespace {

constexpr const char* kLog = "Lib.GnmDriver";
constexpr s32 kErrorBadQueue = static_cast<s32>(0x80020009);
constexpr s16 kGraphicsFilter = Kernel::OrbisKernelEvent::GraphicsCore;

bool TriggersGameEvent(Platform::InterruptId id) {
    return id <= Platform::InterruptId::Compute6RelMem || id == Platform::InterruptId::GfxEop;
}

} // namespace

s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata) {
    LOG_TRACE(kLog, "called");
    Kernel::EqueueHandle queue = Kernel::GetEqueue(eq);
    if (!queue) {
        return kErrorBadQueue;
    }
    Kernel::EqueueEvent event = Kernel::NewEvent(id, kGraphicsFilter, Kernel::OrbisKernelEvent::Add,
                                                 static_cast<s64>(id), udata);
    queue->AddEvent(event);

    const auto irq = static_cast<Platform::InterruptId>(static_cast<u32>(id));
    auto& controller = Platform::IrqController::Instance();
    // A second add for the same queue and id replaces the first connection.
    controller.Unregister(irq, queue.get());
    controller.Register(
        irq,
        [irq, queue](Platform::InterruptId signalled) {
            ASSERT_MSG(signalled == irq, "An unexpected IRQ occured");
            if (TriggersGameEvent(signalled)) {
                queue->TriggerEvent(static_cast<u64>(signalled), kGraphicsFilter,
                                    static_cast<u64>(signalled));
            }
        },
        queue.get());
    return 0;
}

s32 sceGnmDeleteEqEvent(s64 eq, u64 id) {
    LOG_TRACE(kLog, "called");
    Kernel::EqueueHandle queue = Kernel::GetEqueue(eq);
    if (!queue) {
        return kErrorBadQueue;
    }
    queue->RemoveEvent(id, kGraphicsFilter);
    Platform::IrqController::Instance().Unregister(
        static_cast<Platform::InterruptId>(static_cast<u32>(id)), queue.get());
    return 0;
}

u64 sceGnmGetEqEventType(const Kernel::OrbisKernelEvent* ev) {
    LOG_TRACE(kLog, "called");
    return static_cast<u64>(Kernel::sceKernelGetEventData(ev));
}

} // namespace Libraries::GnmDriver
