// Registration, the graphics events, the entry points with fixed answers and
// the unimplemented ones.

#include <cstdlib>
#include <memory>
#include <utility>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/submission.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_time.h"
#include "core/platform/irq_controller.h"
#include "gpu/shim/hle_symbols.h"
#include "video_core/amdgpu/liverpool.h"

namespace Libraries::GnmDriver {

// Connects a game's libSceGnmDriver imports to host functions and turns GPU interrupts into events
// on the game's kernel queues. RegisterLib sets everything up: it makes the command processor,
// stores the compiled SDK version in sdk_version, hooks the idle interrupt and hands the symbol
// tables to the resolver, after which the game's calls land here or in the packet and submission
// code. sceGnmAddEqEvent and sceGnmDeleteEqEvent pair a queue event with an interrupt connection,
// and both must name the queue, id and filter in the same way. Many entry points are generated by
// macros that log a line and give a fixed answer.
u32 sdk_version = 0;

namespace {

constexpr const char* kLog = "Lib.GnmDriver";
// The cast keeps the bits and changes the sign: 0x80020009 becomes -2147352567, so a caller that
// tests for a negative result sees the failure.
constexpr s32 kErrorBadQueue = static_cast<s32>(0x80020009);
// Adding, triggering and removing an event all pass this same filter together with the id. If one
// of the three used another filter, it would no longer name the same event.
constexpr s16 kGraphicsFilter = Kernel::OrbisKernelEvent::GraphicsCore;

// A game that turns core clock counts into time with this rate gets 1 ms for 800,000 ticks.
constexpr u64 kGpuCoreClockHz = 800'000'000;
// The address needs 35 bits, so it has to travel as u64; a 32-bit variable would cut it to
// 0xF0000000. The code here hands out the number and neither maps nor reserves memory at it.
constexpr u64 kTessellationFactorRingAddr = 0x7F0000000;
// 8 * 1024 * 1024 = 8,388,608, which fits the u32 that the getter returns.
constexpr u32 kOffChipTessellationBufferSize = 0x800000;

// 0 means that the address has not been asked for yet. Once set it keeps its value, and a further
// RegisterLib call does not clear it.
u64 tessellation_factors_ring_addr = 0;

// Decides which interrupts reach the game as queue events. It is asked when the interrupt arrives
// and not when the event is added, so sceGnmAddEqEvent accepts other ids too and answers 0 for
// them.
bool TriggersGameEvent(Platform::InterruptId id) {
    // The first test relies on the order of the enumerators: whatever has a value up to
    // Compute6RelMem passes. An enumerator inserted below it would start to trigger game events,
    // while one placed above it stays silent unless it is named here as GfxEop is.
    return id <= Platform::InterruptId::Compute6RelMem || id == Platform::InterruptId::GfxEop;
}

} // namespace

// Works in two halves: the event is put on the queue, then a callback is connected that triggers
// this event when the interrupt with the same number arrives. The queue is looked up first, so a
// bad handle returns before either half has changed anything.
s32 sceGnmAddEqEvent(s64 eq, u64 id, void* udata) {
    LOG_TRACE(kLog, "called");
    Kernel::EqueueHandle queue = Kernel::GetEqueue(eq);
    if (!queue) {
        return kErrorBadQueue;
    }
    // The event is identified by id and filter. The id is also passed a second time as a signed
    // value, and udata goes along untouched for the game to get back.
    Kernel::EqueueEvent event = Kernel::NewEvent(id, kGraphicsFilter, Kernel::OrbisKernelEvent::Add,
                                                 static_cast<s64>(id), udata);
    // The event goes onto the queue before the interrupt is connected, so that a signal arriving
    // right after Register finds an event to trigger.
    queue->AddEvent(event);

    // The controller knows interrupts by InterruptId, hence the narrowing to 32 bits and the cast
    // to the enum. sceGnmDeleteEqEvent converts the id in the same way, and the two must stay
    // alike or the delete would look for a different interrupt.
    const auto irq = static_cast<Platform::InterruptId>(static_cast<u32>(id));
    auto& controller = Platform::IrqController::Instance();
    // A second add for the same queue and id replaces the first connection.
    controller.Unregister(irq, queue.get());
    // This has to follow the Unregister call above: both use the same interrupt and key, so in the
    // opposite order the new connection would be the one removed. The raw queue pointer in the
    // last argument serves as the key that tells this queue's connection from another queue's on
    // the same interrupt. The callback carries its own copy of the handle, since it runs long
    // after this function has returned.
    controller.Register(
        irq,
        [irq, queue](Platform::InterruptId signalled) {
            // The callback was connected for exactly one interrupt, so being called with another
            // number means that the controller mixed up its connections.
            ASSERT_MSG(signalled == irq, "An unexpected IRQ occured");
            // For an interrupt outside the game's set the callback ends here without touching the
            // queue.
            if (TriggersGameEvent(signalled)) {
                // The interrupt number is passed twice: first as the id that, with the filter,
                // finds the event added above, then as the data delivered with it. The second is
                // what lets a game ask which interrupt woke it.
                queue->TriggerEvent(static_cast<u64>(signalled), kGraphicsFilter,
                                    static_cast<u64>(signalled));
            }
        },
        queue.get());
    return 0;
}

// Undoes both halves of sceGnmAddEqEvent. It does not check whether the id was ever added, so
// deleting an unknown id takes the same path and also answers 0.
s32 sceGnmDeleteEqEvent(s64 eq, u64 id) {
    LOG_TRACE(kLog, "called");
    Kernel::EqueueHandle queue = Kernel::GetEqueue(eq);
    if (!queue) {
        return kErrorBadQueue;
    }
    // The filter must be the one used when adding; the id alone does not name the event.
    queue->RemoveEvent(id, kGraphicsFilter);
    // Without this the callback would stay connected and go on triggering an id that the queue no
    // longer holds. The match depends on GetEqueue giving the same queue object for the handle as
    // it did at the time of the add.
    Platform::IrqController::Instance().Unregister(
        static_cast<Platform::InterruptId>(static_cast<u32>(id)), queue.get());
    return 0;
}

// Reads the event's data through the kernel library's accessor instead of the id field, and casts
// it to unsigned so that it can be compared directly with the ids given to sceGnmAddEqEvent. The
// pointer is passed on without a check here.
u64 sceGnmGetEqEventType(const Kernel::OrbisKernelEvent* ev) {
    LOG_TRACE(kLog, "called");
    return static_cast<u64>(Kernel::sceKernelGetEventData(ev));
}


// A constant and not a measurement of the host GPU. It is listed in two symbol tables, under
// libSceGnmDriver and under a library of its own, and both records point to this one function.
u64 sceGnmGetGpuCoreClockFrequency() {
    LOG_TRACE(kLog, "called");
    return kGpuCoreClockHz;
}

// The stored address is filled in on the first call and repeated afterwards, so a game may ask as
// often as it likes and gets 0x7F0000000 each time.
u64 sceGnmGetTheTessellationFactorRingBufferBaseAddress() {
    LOG_TRACE(kLog, "called");
    // 0 works as the "not set" mark because the address handed out is never 0.
    if (tessellation_factors_ring_addr == 0) {
        tessellation_factors_ring_addr = kTessellationFactorRingAddr;
    }
    return tessellation_factors_ring_addr;
}

// Gives the same number whatever state the driver is in, so it can be called before any
// submission.
u32 sceGnmGetOffChipTessellationBufferSize() {
    LOG_TRACE(kLog, "called");
    return kOffChipTessellationBufferSize;
}

// Logical and physical compute units are numbered alike here, so the mask comes back as it went
// in: 0x3FF gives 0x3FF. The unnamed first parameter has to stay, because in the System V
// convention the mask arrives in the second argument register; without it the function would read
// the wrong one.
s32 sceGnmLogicalCuMaskToPhysicalCuMask(s64, s32 logical_cu_mask) {
    LOG_INFO(kLog, "called, logical_cu_mask: {}", logical_cu_mask);
    return logical_cu_mask;
}

namespace {

// The entry points without behaviour of their own: whatever the game passes
// is ignored, nothing changes, and each gives its group's answer.
#define GNM_ANSWER(name, text, level, result)                                                 \
    s32 name() {                                                                               \
        QM_LOG(kLog, ::Common::Log::Level::level, text);                                       \
        return static_cast<s32>(result);                                                       \
    }
// The form for entry points without a result. Like the functions of GNM_ANSWER these take no
// parameters, although a game may pass some: under System V x86-64 the caller puts arguments in
// registers and cleans up its own stack, so a callee can leave them unread.
#define GNM_SILENT(name, text, level)                                                         \
    void name() {                                                                              \
        QM_LOG(kLog, ::Common::Log::Level::level, text);                                       \
    }
// For calls that must not look successful, such as queries whose output the caller would then read
// although nothing wrote it. The top bit of 0x8EEE00FF is set, so the s32 answer is negative.
#define GNM_FAILS(name) GNM_ANSWER(name, "called", Trace, ORBIS_GNM_ERROR_FAILURE)
// Tells the game that the call succeeded although nothing was done. The line is logged at Error so
// that it stands out when a game misbehaves after relying on the call.
#define GNM_STUBBED(name) GNM_ANSWER(name, "(STUBBED) called", Error, 0)
// The same answer as GNM_STUBBED but logged quietly at Trace. For the yes/no queries in this
// group, such as sceRazorIsLoaded, 0 reads as "no".
#define GNM_ZERO(name) GNM_ANSWER(name, "called", Trace, 0)
// The u suffix keeps the literal unsigned and the cast in GNM_ANSWER then reinterprets it, so the
// game sees the bits 0x80D13FFF as a negative s32.
#define GNM_VALIDATION(name) GNM_ANSWER(name, "called", Trace, 0x80D13FFFu)
// Only the top bit is set, which as s32 is the smallest value, -2147483648.
#define GNM_NO_INTERFACE(name) GNM_ANSWER(name, "called", Trace, 0x80000000u)
// Differs from GNM_NO_CAPTURE in the last digit only, 0x80D1500F against 0x80D15001, so take care
// not to swap the two.
#define GNM_NO_RAZOR(name) GNM_ANSWER(name, "called", Trace, 0x80D1500Fu)
#define GNM_NO_CAPTURE(name) GNM_ANSWER(name, "called", Trace, 0x80D15001u)
// After the cast to s32 this is -1.
#define GNM_NO_HANDLE(name) GNM_ANSWER(name, "called", Trace, 0xFFFFFFFFu)
// There is no result to report through, so the Trace line is the only sign that the game made the
// call.
#define GNM_NOTHING(name) GNM_SILENT(name, "called", Trace)
// Differs from GNM_NOTHING in the text alone. Unlike GNM_STUBBED it logs at Trace, so it does not
// show up among the errors.
#define GNM_NOTHING_STUBBED(name) GNM_SILENT(name, "(STUBBED) called", Trace)

// 0x8EEE00FF, "called" at Trace
GNM_FAILS(sceGnmDebuggerGetAddressWatch)
GNM_FAILS(sceGnmDebuggerHaltWavefront)
GNM_FAILS(sceGnmDebuggerReadGds)
GNM_FAILS(sceGnmDebuggerReadSqIndirectRegister)
GNM_FAILS(sceGnmDebuggerResumeWavefront)
GNM_FAILS(sceGnmDebuggerResumeWavefrontCreation)
GNM_FAILS(sceGnmDebuggerSetAddressWatch)
GNM_FAILS(sceGnmDebuggerWriteGds)
GNM_FAILS(sceGnmDebuggerWriteSqIndirectRegister)
GNM_FAILS(sceGnmFindResourcesPublic)
GNM_FAILS(sceGnmGetOwnerName)
GNM_FAILS(sceGnmGetPhysicalCounterFromVirtualized)
GNM_FAILS(sceGnmGetResourceBaseAddressAndSizeInBytes)
GNM_FAILS(sceGnmGetResourceName)
GNM_FAILS(sceGnmGetResourceShaderGuid)
GNM_FAILS(sceGnmGetResourceType)
GNM_FAILS(sceGnmGetResourceUserData)
GNM_FAILS(sceGnmQueryResourceRegistrationUserMemoryRequirements)
GNM_FAILS(sceGnmRegisterGdsResource)
GNM_FAILS(sceGnmRegisterOwner)
GNM_FAILS(sceGnmRegisterResource)
GNM_FAILS(sceGnmSdmaClose)
GNM_FAILS(sceGnmSdmaConstFill)
GNM_FAILS(sceGnmSdmaCopyLinear)
GNM_FAILS(sceGnmSdmaCopyTiled)
GNM_FAILS(sceGnmSdmaCopyWindow)
GNM_FAILS(sceGnmSdmaFlush)
GNM_FAILS(sceGnmSdmaGetMinCmdSize)
GNM_FAILS(sceGnmSdmaOpen)
GNM_FAILS(sceGnmSetResourceRegistrationUserMemory)
GNM_FAILS(sceGnmSetResourceUserData)
GNM_FAILS(sceGnmSetSpiEnableSqCounters)
GNM_FAILS(sceGnmSetSpiEnableSqCountersForUnitInstance)
GNM_FAILS(sceGnmSpmEndSpm)
GNM_FAILS(sceGnmSpmInit)
GNM_FAILS(sceGnmSpmInit2)
GNM_FAILS(sceGnmSpmSetDelay)
GNM_FAILS(sceGnmSpmSetMuxRam)
GNM_FAILS(sceGnmSpmSetMuxRam2)
GNM_FAILS(sceGnmSpmSetSelectCounter)
GNM_FAILS(sceGnmSpmSetSpmSelects)
GNM_FAILS(sceGnmSpmSetSpmSelects2)
GNM_FAILS(sceGnmSpmStartSpm)
GNM_FAILS(sceGnmSqttFini)
GNM_FAILS(sceGnmSqttFinishTrace)
GNM_FAILS(sceGnmSqttGetBcInfo)
GNM_FAILS(sceGnmSqttGetGpuClocks)
GNM_FAILS(sceGnmSqttGetHiWater)
GNM_FAILS(sceGnmSqttGetStatus)
GNM_FAILS(sceGnmSqttGetTraceCounter)
GNM_FAILS(sceGnmSqttGetTraceWptr)
GNM_FAILS(sceGnmSqttGetWrapCounts)
GNM_FAILS(sceGnmSqttGetWrapCounts2)
GNM_FAILS(sceGnmSqttGetWritebackLabels)
GNM_FAILS(sceGnmSqttInit)
GNM_FAILS(sceGnmSqttSelectMode)
GNM_FAILS(sceGnmSqttSelectTarget)
GNM_FAILS(sceGnmSqttSelectTokens)
GNM_FAILS(sceGnmSqttSetCuPerfMask)
GNM_FAILS(sceGnmSqttSetDceEventWrite)
GNM_FAILS(sceGnmSqttSetHiWater)
GNM_FAILS(sceGnmSqttSetTraceBuffer2)
GNM_FAILS(sceGnmSqttSetTraceBuffers)
GNM_FAILS(sceGnmSqttSetUserData)
GNM_FAILS(sceGnmSqttSetUserdataTimer)
GNM_FAILS(sceGnmSqttStartTrace)
GNM_FAILS(sceGnmSqttStopTrace)
GNM_FAILS(sceGnmSqttSwitchTraceBuffer)
GNM_FAILS(sceGnmSqttSwitchTraceBuffer2)
GNM_FAILS(sceGnmSqttWaitForEvent)
GNM_FAILS(sceGnmUnregisterAllResourcesForOwner)
GNM_FAILS(sceGnmUnregisterOwnerAndResources)
GNM_FAILS(sceGnmUnregisterResource)
GNM_FAILS(sceGnmDebugModuleReset)
GNM_FAILS(sceGnmDebugReset)
GNM_FAILS(sceGnmFindResources)
GNM_FAILS(sceGnmGetResourceRegistrationBuffers)
GNM_FAILS(sceGnmRegisterOwnerForSystem)

// 0, "(STUBBED) called" at Error
GNM_STUBBED(sceGnmDebugHardwareStatus)
GNM_STUBBED(sceGnmDestroyWorkloadStream)
GNM_STUBBED(sceGnmDisableMipStatsReport)
GNM_STUBBED(sceGnmGetCoredumpAddress)
GNM_STUBBED(sceGnmGetCoredumpMode)
GNM_STUBBED(sceGnmGetCoredumpProtectionFaultTimestamp)
GNM_STUBBED(sceGnmGetDebugTimestamp)
GNM_STUBBED(sceGnmGetEqTimeStamp)
GNM_STUBBED(sceGnmGetNumTcaUnits)
GNM_STUBBED(sceGnmIsCoredumpValid)
GNM_STUBBED(sceGnmLogicalTcaUnitToPhysical)
GNM_STUBBED(sceGnmRequestFlipAndSubmitDone)
GNM_STUBBED(sceGnmRequestFlipAndSubmitDoneForWorkload)
GNM_STUBBED(sceGnmRequestMipStatsReportAndReset)
GNM_STUBBED(sceGnmSetupMipStatsReport)
GNM_STUBBED(sceGnmSetWaveLimitMultiplier)
GNM_STUBBED(sceGnmSetWaveLimitMultipliers)
GNM_STUBBED(Func_063D065A2D6359C3)
GNM_STUBBED(Func_0CABACAFB258429D)
GNM_STUBBED(Func_150CF336FC2E99A3)
GNM_STUBBED(Func_17CA687F9EE52D49)
GNM_STUBBED(Func_1870B89F759C6B45)
GNM_STUBBED(Func_26F9029EF68A955E)
GNM_STUBBED(Func_301E3DBBAB092DB0)
GNM_STUBBED(Func_30BAFE172AF17FEF)
GNM_STUBBED(Func_3E6A3E8203D95317)
GNM_STUBBED(Func_40FEEF0C6534C434)
GNM_STUBBED(Func_416B9079DE4CBACE)
GNM_STUBBED(Func_4774D83BB4DDBF9A)
GNM_STUBBED(Func_50678F1CCEEB9A00)
GNM_STUBBED(Func_54A2EC5FA4C62413)
GNM_STUBBED(Func_5A9C52C83138AE6B)
GNM_STUBBED(Func_5D22193A31EA1142)
GNM_STUBBED(Func_725A36DEBB60948D)
GNM_STUBBED(Func_8021A502FA61B9BB)
GNM_STUBBED(Func_9D002FE0FA40F0E6)
GNM_STUBBED(Func_9D297F36A7028B71)
GNM_STUBBED(Func_A2D7EC7A7BCF79B3)
GNM_STUBBED(Func_AA12A3CB8990854A)
GNM_STUBBED(Func_ADC8DDC005020BC6)
GNM_STUBBED(Func_B0A8688B679CB42D)
GNM_STUBBED(Func_B489020B5157A5FF)
GNM_STUBBED(Func_BADE7B4C199140DD)
GNM_STUBBED(Func_D1511B9DCFFB3DD9)
GNM_STUBBED(Func_D53446649B02E58E)
GNM_STUBBED(Func_D8B6E8E28E1EF0A3)
GNM_STUBBED(Func_D93D733A19DD7454)
GNM_STUBBED(Func_DE995443BC2A8317)
GNM_STUBBED(Func_DF6E9528150C23FF)
GNM_STUBBED(Func_ECB4C6BA41FE3350)
GNM_STUBBED(Func_C4C328B7CF3B4171)
GNM_STUBBED(Func_1C43886B16EE5530)
GNM_STUBBED(Func_81037019ECCD0E01)
GNM_STUBBED(Func_BFB41C057478F0BF)
GNM_STUBBED(Func_E51D44DB8151238C)
GNM_STUBBED(Func_F916890425496553)
GNM_STUBBED(sceGnmInsertSetColorMarker)
GNM_STUBBED(sceGnmComputeWaitSemaphore)
GNM_STUBBED(sceGnmSetGsRingSizes)

// 0, "called" at Trace
GNM_ZERO(sceGnmDriverCaptureInProgress)
GNM_ZERO(sceGnmDriverInternalVirtualQuery)
GNM_ZERO(sceGnmDriverTraceInProgress)
GNM_ZERO(sceGnmGetGpuBlockStatus)
GNM_ZERO(sceGnmGetGpuInfoStatus)
GNM_ZERO(sceGnmGetLastWaitedAddress)
GNM_ZERO(sceGnmGetProtectionFaultTimeStamp)
GNM_ZERO(sceGnmGetShaderProgramBaseAddress)
GNM_ZERO(sceGnmGetShaderStatus)
GNM_ZERO(sceGnmIsUserPaEnabled)
GNM_ZERO(sceGnmLogicalCuIndexToPhysicalCuIndex)
GNM_ZERO(sceGnmPaDisableFlipCallbacks)
GNM_ZERO(sceGnmPaEnableFlipCallbacks)
GNM_ZERO(sceGnmPaHeartbeat)
GNM_ZERO(sceGnmRaiseUserExceptionEvent)
GNM_ZERO(sceGnmValidateGetVersion)
GNM_ZERO(sceGnmValidateOnSubmitEnabled)
GNM_ZERO(sceRazorIsLoaded)

// 0x80D13FFF, "called" at Trace
GNM_VALIDATION(sceGnmValidateCommandBuffers)
GNM_VALIDATION(sceGnmValidateDisableDiagnostics)
GNM_VALIDATION(sceGnmValidateDisableDiagnostics2)
GNM_VALIDATION(sceGnmValidateDispatchCommandBuffers)
GNM_VALIDATION(sceGnmValidateDrawCommandBuffers)
GNM_VALIDATION(sceGnmValidateGetDiagnosticInfo)
GNM_VALIDATION(sceGnmValidateGetDiagnostics)
GNM_VALIDATION(sceGnmValidateResetState)
GNM_VALIDATION(sceGnmValidationRegisterMemoryCheckCallback)

// 0x80000000, "called" at Trace
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterface)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForGpuException)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForReplay)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration)
GNM_NO_INTERFACE(sceGnmDriverInternalRetrieveGnmInterfaceForValidation)

// 0x80D1500F, "called" at Trace
GNM_NO_RAZOR(sceRazorCaptureCommandBuffersOnlyImmediate)
GNM_NO_RAZOR(sceRazorCaptureCommandBuffersOnlySinceLastFlip)
GNM_NO_RAZOR(sceRazorCaptureImmediate)
GNM_NO_RAZOR(sceRazorCaptureSinceLastFlip)

// none, "called" at Trace
GNM_NOTHING(sceGnmGpuPaDebugEnter)
GNM_NOTHING(sceGnmGpuPaDebugLeave)
GNM_NOTHING(sceGnmRegisterGnmLiveCallbackConfig)

// 0x80D15001, "called" at Trace
GNM_NO_CAPTURE(sceGnmDriverTriggerCapture)

// none, "(STUBBED) called" at Trace
GNM_NOTHING_STUBBED(sceGnmFlushGarlic)

// 0xFFFFFFFF, "called" at Trace
GNM_NO_HANDLE(sceGnmGetDbgGcHandle)

#undef GNM_ANSWER
#undef GNM_SILENT
#undef GNM_FAILS
#undef GNM_STUBBED
#undef GNM_ZERO
#undef GNM_VALIDATION
#undef GNM_NO_INTERFACE
#undef GNM_NO_RAZOR
#undef GNM_NO_CAPTURE
#undef GNM_NO_HANDLE
#undef GNM_NOTHING
#undef GNM_NOTHING_STUBBED

using Core::Loader::HleName;
using Core::Loader::HleNid;
// The exported string is made from the identifier itself, so name and address cannot drift apart.
// It also means that renaming a function changes the symbol that games look up. A function known
// only by its NID needs HleNid instead, because its C++ name is not the console's.
#define HLE_NAME(name) HleName(#name, HleAddress(&name))

// The symbol records in registration order, by library name. Console
// functions known only by their NID are added under it.
// libSceGnmDriver
const Core::Loader::HleFunction kGnmDriver[] = {
    HLE_NAME(sceGnmAddEqEvent),
    HLE_NAME(sceGnmAreSubmitsAllowed),
    HLE_NAME(sceGnmBeginWorkload),
    HLE_NAME(sceGnmComputeWaitOnAddress),
    HLE_NAME(sceGnmComputeWaitSemaphore),
    HLE_NAME(sceGnmCreateWorkloadStream),
    HLE_NAME(sceGnmDebuggerGetAddressWatch),
    HLE_NAME(sceGnmDebuggerHaltWavefront),
    HLE_NAME(sceGnmDebuggerReadGds),
    HLE_NAME(sceGnmDebuggerReadSqIndirectRegister),
    HLE_NAME(sceGnmDebuggerResumeWavefront),
    HLE_NAME(sceGnmDebuggerResumeWavefrontCreation),
    HLE_NAME(sceGnmDebuggerSetAddressWatch),
    HLE_NAME(sceGnmDebuggerWriteGds),
    HLE_NAME(sceGnmDebuggerWriteSqIndirectRegister),
    HLE_NAME(sceGnmDebugHardwareStatus),
    HLE_NAME(sceGnmDeleteEqEvent),
    HLE_NAME(sceGnmDestroyWorkloadStream),
    HLE_NAME(sceGnmDingDong),
    HLE_NAME(sceGnmDingDongForWorkload),
    HLE_NAME(sceGnmDisableMipStatsReport),
    HLE_NAME(sceGnmDispatchDirect),
    HLE_NAME(sceGnmDispatchIndirect),
    HLE_NAME(sceGnmDispatchIndirectOnMec),
    HLE_NAME(sceGnmDispatchInitDefaultHardwareState),
    HLE_NAME(sceGnmDrawIndex),
    HLE_NAME(sceGnmDrawIndexAuto),
    HLE_NAME(sceGnmDrawIndexIndirect),
    HLE_NAME(sceGnmDrawIndexIndirectCountMulti),
    HLE_NAME(sceGnmDrawIndexIndirectMulti),
    HLE_NAME(sceGnmDrawIndexMultiInstanced),
    HLE_NAME(sceGnmDrawIndexOffset),
    HLE_NAME(sceGnmDrawIndirect),
    HLE_NAME(sceGnmDrawIndirectCountMulti),
    HLE_NAME(sceGnmDrawIndirectMulti),
    HLE_NAME(sceGnmDrawInitDefaultHardwareState),
    HLE_NAME(sceGnmDrawInitDefaultHardwareState175),
    HLE_NAME(sceGnmDrawInitDefaultHardwareState200),
    HLE_NAME(sceGnmDrawInitDefaultHardwareState350),
    HLE_NAME(sceGnmDrawInitToDefaultContextState),
    HLE_NAME(sceGnmDrawInitToDefaultContextState400),
    HLE_NAME(sceGnmDrawOpaqueAuto),
    HLE_NAME(sceGnmDriverCaptureInProgress),
    HLE_NAME(sceGnmDriverInternalRetrieveGnmInterface),
    HLE_NAME(sceGnmDriverInternalRetrieveGnmInterfaceForGpuDebugger),
    HLE_NAME(sceGnmDriverInternalRetrieveGnmInterfaceForGpuException),
    HLE_NAME(sceGnmDriverInternalRetrieveGnmInterfaceForHDRScopes),
    HLE_NAME(sceGnmDriverInternalRetrieveGnmInterfaceForReplay),
    HLE_NAME(sceGnmDriverInternalRetrieveGnmInterfaceForResourceRegistration),
    HLE_NAME(sceGnmDriverInternalRetrieveGnmInterfaceForValidation),
    HLE_NAME(sceGnmDriverInternalVirtualQuery),
    HLE_NAME(sceGnmDriverTraceInProgress),
    HLE_NAME(sceGnmDriverTriggerCapture),
    HLE_NAME(sceGnmEndWorkload),
    HLE_NAME(sceGnmFindResourcesPublic),
    HLE_NAME(sceGnmFlushGarlic),
    HLE_NAME(sceGnmGetCoredumpAddress),
    HLE_NAME(sceGnmGetCoredumpMode),
    HLE_NAME(sceGnmGetCoredumpProtectionFaultTimestamp),
    HLE_NAME(sceGnmGetDbgGcHandle),
    HLE_NAME(sceGnmGetDebugTimestamp),
    HLE_NAME(sceGnmGetEqEventType),
    HLE_NAME(sceGnmGetEqTimeStamp),
    HLE_NAME(sceGnmGetGpuBlockStatus),
    HLE_NAME(sceGnmGetGpuCoreClockFrequency),
    HLE_NAME(sceGnmGetGpuInfoStatus),
    HLE_NAME(sceGnmGetLastWaitedAddress),
    HLE_NAME(sceGnmGetNumTcaUnits),
    HLE_NAME(sceGnmGetOffChipTessellationBufferSize),
    HLE_NAME(sceGnmGetOwnerName),
    HLE_NAME(sceGnmGetPhysicalCounterFromVirtualized),
    HLE_NAME(sceGnmGetProtectionFaultTimeStamp),
    HLE_NAME(sceGnmGetResourceBaseAddressAndSizeInBytes),
    HLE_NAME(sceGnmGetResourceName),
    HLE_NAME(sceGnmGetResourceShaderGuid),
    HLE_NAME(sceGnmGetResourceType),
    HLE_NAME(sceGnmGetResourceUserData),
    HLE_NAME(sceGnmGetShaderProgramBaseAddress),
    HLE_NAME(sceGnmGetShaderStatus),
    HLE_NAME(sceGnmGetTheTessellationFactorRingBufferBaseAddress),
    HLE_NAME(sceGnmGpuPaDebugEnter),
    HLE_NAME(sceGnmGpuPaDebugLeave),
    HLE_NAME(sceGnmInsertDingDongMarker),
    HLE_NAME(sceGnmInsertPopMarker),
    HLE_NAME(sceGnmInsertPushColorMarker),
    HLE_NAME(sceGnmInsertPushMarker),
    HLE_NAME(sceGnmInsertSetColorMarker),
    HLE_NAME(sceGnmInsertSetMarker),
    HLE_NAME(sceGnmInsertThreadTraceMarker),
    HLE_NAME(sceGnmInsertWaitFlipDone),
    HLE_NAME(sceGnmIsCoredumpValid),
    HLE_NAME(sceGnmIsUserPaEnabled),
    HLE_NAME(sceGnmLogicalCuIndexToPhysicalCuIndex),
    HLE_NAME(sceGnmLogicalCuMaskToPhysicalCuMask),
    HLE_NAME(sceGnmLogicalTcaUnitToPhysical),
    HLE_NAME(sceGnmMapComputeQueue),
    HLE_NAME(sceGnmMapComputeQueueWithPriority),
    HLE_NAME(sceGnmPaDisableFlipCallbacks),
    HLE_NAME(sceGnmPaEnableFlipCallbacks),
    HLE_NAME(sceGnmPaHeartbeat),
    HLE_NAME(sceGnmQueryResourceRegistrationUserMemoryRequirements),
    HLE_NAME(sceGnmRaiseUserExceptionEvent),
    HLE_NAME(sceGnmRegisterGdsResource),
    HLE_NAME(sceGnmRegisterGnmLiveCallbackConfig),
    HLE_NAME(sceGnmRegisterOwner),
    HLE_NAME(sceGnmRegisterResource),
    HLE_NAME(sceGnmRequestFlipAndSubmitDone),
    HLE_NAME(sceGnmRequestFlipAndSubmitDoneForWorkload),
    HLE_NAME(sceGnmRequestMipStatsReportAndReset),
    HLE_NAME(sceGnmResetVgtControl),
    HLE_NAME(sceGnmSdmaClose),
    HLE_NAME(sceGnmSdmaConstFill),
    HLE_NAME(sceGnmSdmaCopyLinear),
    HLE_NAME(sceGnmSdmaCopyTiled),
    HLE_NAME(sceGnmSdmaCopyWindow),
    HLE_NAME(sceGnmSdmaFlush),
    HLE_NAME(sceGnmSdmaGetMinCmdSize),
    HLE_NAME(sceGnmSdmaOpen),
    HLE_NAME(sceGnmSetCsShader),
    HLE_NAME(sceGnmSetCsShaderWithModifier),
    HLE_NAME(sceGnmSetEmbeddedPsShader),
    HLE_NAME(sceGnmSetEmbeddedVsShader),
    HLE_NAME(sceGnmSetEsShader),
    HLE_NAME(sceGnmSetGsRingSizes),
    HLE_NAME(sceGnmSetGsShader),
    HLE_NAME(sceGnmSetHsShader),
    HLE_NAME(sceGnmSetLsShader),
    HLE_NAME(sceGnmSetPsShader),
    HLE_NAME(sceGnmSetPsShader350),
    HLE_NAME(sceGnmSetResourceRegistrationUserMemory),
    HLE_NAME(sceGnmSetResourceUserData),
    HLE_NAME(sceGnmSetSpiEnableSqCounters),
    HLE_NAME(sceGnmSetSpiEnableSqCountersForUnitInstance),
    HLE_NAME(sceGnmSetupMipStatsReport),
    HLE_NAME(sceGnmSetVgtControl),
    HLE_NAME(sceGnmSetVsShader),
    HLE_NAME(sceGnmSetWaveLimitMultiplier),
    HLE_NAME(sceGnmSetWaveLimitMultipliers),
    HLE_NAME(sceGnmSpmEndSpm),
    HLE_NAME(sceGnmSpmInit),
    HLE_NAME(sceGnmSpmInit2),
    HLE_NAME(sceGnmSpmSetDelay),
    HLE_NAME(sceGnmSpmSetMuxRam),
    HLE_NAME(sceGnmSpmSetMuxRam2),
    HLE_NAME(sceGnmSpmSetSelectCounter),
    HLE_NAME(sceGnmSpmSetSpmSelects),
    HLE_NAME(sceGnmSpmSetSpmSelects2),
    HLE_NAME(sceGnmSpmStartSpm),
    HLE_NAME(sceGnmSqttFini),
    HLE_NAME(sceGnmSqttFinishTrace),
    HLE_NAME(sceGnmSqttGetBcInfo),
    HLE_NAME(sceGnmSqttGetGpuClocks),
    HLE_NAME(sceGnmSqttGetHiWater),
    HLE_NAME(sceGnmSqttGetStatus),
    HLE_NAME(sceGnmSqttGetTraceCounter),
    HLE_NAME(sceGnmSqttGetTraceWptr),
    HLE_NAME(sceGnmSqttGetWrapCounts),
    HLE_NAME(sceGnmSqttGetWrapCounts2),
    HLE_NAME(sceGnmSqttGetWritebackLabels),
    HLE_NAME(sceGnmSqttInit),
    HLE_NAME(sceGnmSqttSelectMode),
    HLE_NAME(sceGnmSqttSelectTarget),
    HLE_NAME(sceGnmSqttSelectTokens),
    HLE_NAME(sceGnmSqttSetCuPerfMask),
    HLE_NAME(sceGnmSqttSetDceEventWrite),
    HLE_NAME(sceGnmSqttSetHiWater),
    HLE_NAME(sceGnmSqttSetTraceBuffer2),
    HLE_NAME(sceGnmSqttSetTraceBuffers),
    HLE_NAME(sceGnmSqttSetUserData),
    HLE_NAME(sceGnmSqttSetUserdataTimer),
    HLE_NAME(sceGnmSqttStartTrace),
    HLE_NAME(sceGnmSqttStopTrace),
    HLE_NAME(sceGnmSqttSwitchTraceBuffer),
    HLE_NAME(sceGnmSqttSwitchTraceBuffer2),
    HLE_NAME(sceGnmSqttWaitForEvent),
    HLE_NAME(sceGnmSubmitAndFlipCommandBuffers),
    HLE_NAME(sceGnmSubmitAndFlipCommandBuffersForWorkload),
    HLE_NAME(sceGnmSubmitCommandBuffers),
    HLE_NAME(sceGnmSubmitCommandBuffersForWorkload),
    HLE_NAME(sceGnmSubmitDone),
    HLE_NAME(sceGnmUnmapComputeQueue),
    HLE_NAME(sceGnmUnregisterAllResourcesForOwner),
    HLE_NAME(sceGnmUnregisterOwnerAndResources),
    HLE_NAME(sceGnmUnregisterResource),
    HLE_NAME(sceGnmUpdateGsShader),
    HLE_NAME(sceGnmUpdateHsShader),
    HLE_NAME(sceGnmUpdatePsShader),
    HLE_NAME(sceGnmUpdatePsShader350),
    HLE_NAME(sceGnmUpdateVsShader),
    HLE_NAME(sceGnmValidateCommandBuffers),
    HLE_NAME(sceGnmValidateDisableDiagnostics),
    HLE_NAME(sceGnmValidateDisableDiagnostics2),
    HLE_NAME(sceGnmValidateDispatchCommandBuffers),
    HLE_NAME(sceGnmValidateDrawCommandBuffers),
    HLE_NAME(sceGnmValidateGetDiagnosticInfo),
    HLE_NAME(sceGnmValidateGetDiagnostics),
    HLE_NAME(sceGnmValidateGetVersion),
    HLE_NAME(sceGnmValidateOnSubmitEnabled),
    HLE_NAME(sceGnmValidateResetState),
    HLE_NAME(sceGnmValidationRegisterMemoryCheckCallback),
    HLE_NAME(sceRazorCaptureCommandBuffersOnlyImmediate),
    HLE_NAME(sceRazorCaptureCommandBuffersOnlySinceLastFlip),
    HLE_NAME(sceRazorCaptureImmediate),
    HLE_NAME(sceRazorCaptureSinceLastFlip),
    HLE_NAME(sceRazorIsLoaded),
    HleNid("Bj0GWi1jWcM", HleAddress(&Func_063D065A2D6359C3)),
    HleNid("DKusr7JYQp0", HleAddress(&Func_0CABACAFB258429D)),
    HleNid("FQzzNvwumaM", HleAddress(&Func_150CF336FC2E99A3)),
    HleNid("F8pof57lLUk", HleAddress(&Func_17CA687F9EE52D49)),
    HleNid("GHC4n3Wca0U", HleAddress(&Func_1870B89F759C6B45)),
    HleNid("JvkCnvaKlV4", HleAddress(&Func_26F9029EF68A955E)),
    HleNid("MB49u6sJLbA", HleAddress(&Func_301E3DBBAB092DB0)),
    HleNid("MLr+Fyrxf+8", HleAddress(&Func_30BAFE172AF17FEF)),
    HleNid("Pmo+ggPZUxc", HleAddress(&Func_3E6A3E8203D95317)),
    HleNid("QP7vDGU0xDQ", HleAddress(&Func_40FEEF0C6534C434)),
    HleNid("QWuQed5Mus4", HleAddress(&Func_416B9079DE4CBACE)),
    HleNid("R3TYO7Tdv5o", HleAddress(&Func_4774D83BB4DDBF9A)),
    HleNid("UGePHM7rmgA", HleAddress(&Func_50678F1CCEEB9A00)),
    HleNid("VKLsX6TGJBM", HleAddress(&Func_54A2EC5FA4C62413)),
    HleNid("WpxSyDE4rms", HleAddress(&Func_5A9C52C83138AE6B)),
    HleNid("XSIZOjHqEUI", HleAddress(&Func_5D22193A31EA1142)),
    HleNid("clo23rtglI0", HleAddress(&Func_725A36DEBB60948D)),
    HleNid("gCGlAvphubs", HleAddress(&Func_8021A502FA61B9BB)),
    HleNid("nQAv4PpA8OY", HleAddress(&Func_9D002FE0FA40F0E6)),
    HleNid("nSl-NqcCi3E", HleAddress(&Func_9D297F36A7028B71)),
    HleNid("otfsenvPebM", HleAddress(&Func_A2D7EC7A7BCF79B3)),
    HleNid("qhKjy4mQhUo", HleAddress(&Func_AA12A3CB8990854A)),
    HleNid("rcjdwAUCC8Y", HleAddress(&Func_ADC8DDC005020BC6)),
    HleNid("sKhoi2ectC0", HleAddress(&Func_B0A8688B679CB42D)),
    HleNid("tIkCC1FXpf8", HleAddress(&Func_B489020B5157A5FF)),
    HleNid("ut57TBmRQN0", HleAddress(&Func_BADE7B4C199140DD)),
    HleNid("0VEbnc-7Pdk", HleAddress(&Func_D1511B9DCFFB3DD9)),
    HleNid("1TRGZJsC5Y4", HleAddress(&Func_D53446649B02E58E)),
    HleNid("2Lbo4o4e8KM", HleAddress(&Func_D8B6E8E28E1EF0A3)),
    HleNid("2T1zOhnddFQ", HleAddress(&Func_D93D733A19DD7454)),
    HleNid("3plUQ7wqgxc", HleAddress(&Func_DE995443BC2A8317)),
    HleNid("326VKBUMI-8", HleAddress(&Func_DF6E9528150C23FF)),
    HleNid("7LTGukH+M1A", HleAddress(&Func_ECB4C6BA41FE3350)),
};
// libSceGnmDebugModuleReset
const Core::Loader::HleFunction kGnmDebugModuleReset[] = {
    HLE_NAME(sceGnmDebugModuleReset),
};
// libSceGnmDebugReset
const Core::Loader::HleFunction kGnmDebugReset[] = {
    HLE_NAME(sceGnmDebugReset),
    HleNid("xMMot887QXE", HleAddress(&Func_C4C328B7CF3B4171)),
};
// libSceGnmDriverCompat
const Core::Loader::HleFunction kGnmDriverCompat[] = {
    HLE_NAME(sceGnmDrawInitToDefaultContextStateInternalCommand),
    HLE_NAME(sceGnmDrawInitToDefaultContextStateInternalSize),
};
// libSceGnmDriverResourceRegistration
const Core::Loader::HleFunction kGnmDriverResourceRegistration[] = {
    HLE_NAME(sceGnmFindResources),
    HLE_NAME(sceGnmGetResourceRegistrationBuffers),
    HLE_NAME(sceGnmRegisterOwnerForSystem),
    HleNid("HEOIaxbuVTA", HleAddress(&Func_1C43886B16EE5530)),
    HleNid("gQNwGezNDgE", HleAddress(&Func_81037019ECCD0E01)),
    HleNid("v7QcBXR48L8", HleAddress(&Func_BFB41C057478F0BF)),
    HleNid("5R1E24FRI4w", HleAddress(&Func_E51D44DB8151238C)),
    HleNid("+RaJBCVJZVM", HleAddress(&Func_F916890425496553)),
};
// libSceGnmGetGpuCoreClockFrequency
const Core::Loader::HleFunction kGnmGetGpuCoreClockFrequency[] = {
    HLE_NAME(sceGnmGetGpuCoreClockFrequency),
};
// libSceGnmWaitFreeSubmit
const Core::Loader::HleFunction kGnmWaitFreeSubmit[] = {
    HleNid("R3TYO7Tdv5o", HleAddress(&Func_4774D83BB4DDBF9A)),
    HleNid("ut57TBmRQN0", HleAddress(&Func_BADE7B4C199140DD)),
};

#undef HLE_NAME

// All seven libraries registered below belong to this one module; only the library name changes
// from call to call.
constexpr const char* kModule = "libSceGnmDriver";

// At exit the command processor goes first, while the interrupt controller
// that its thread signals still exists.
void DestroyAtExit() {
    // Comes first, while liverpool still points to a command processor; the next line leaves the
    // pointer empty.
    EndSubmissionWatches();
    // Destroys the command processor now instead of leaving it to the destruction of globals,
    // whose order relative to the interrupt controller is not fixed here. If there is none, the
    // reset does nothing.
    liverpool.reset();
}

} // namespace

// Builds the state first and publishes the symbols last, so that no entry point can be found
// through the resolver before the command processor, SDK version and idle hook are in place. It
// may run again: the command processor and the idle connection are replaced, while the exit hook
// is installed once only.
void RegisterLib(Core::Loader::SymbolsResolver* resolver) {
    LOG_INFO(kLog, "Initializing presenter");
    // The old command processor goes once the new one is in place.
    std::unique_ptr<AmdGpu::Liverpool> old = std::exchange(liverpool, std::make_unique<AmdGpu::Liverpool>());
    // On the first call there is no earlier command processor and this does nothing. On a later
    // call it destroys the old one at this point, not at the end of the function, so that it is
    // gone before the state below is reset.
    old.reset();
    // Runs after the exchange, so the submission bookkeeping starts afresh together with the new
    // command processor and carries nothing over from the old one.
    ResetSubmissionState();

    s32 version = 0;
    // The version counts only if the kernel call answers 0. On any other answer the stored value
    // becomes 0, even if an earlier RegisterLib call had read a version.
    sdk_version = Kernel::sceKernelGetCompiledSdkVersion(&version) == 0 ? static_cast<u32>(version)
                                                                        : 0;
    // Fetching the controller here also settles the order at exit: it exists before the exit hook
    // below is registered, and exit work runs in reverse order. Moving this call below the hook
    // could let the controller be destroyed first.
    auto& irq = Platform::IrqController::Instance();
    // Clears the connection left by an earlier RegisterLib call, so that one idle interrupt does
    // not run the callback twice.
    irq.Unregister(Platform::InterruptId::GpuIdle, nullptr);
    // The null key marks the driver's own connection. Event connections use the address of a queue
    // that was found, which is not null, so adding or deleting a game event cannot remove this
    // one. The callback is what lets held-back submissions go on once the GPU reports that it is
    // idle.
    irq.Register(Platform::InterruptId::GpuIdle, &ResetSubmissionLock, nullptr);
    // Registered after the controller was made, so it runs before the
    // controller is destroyed.
    static const int exit_hook = std::atexit(&DestroyAtExit);
    (void)exit_hook;

    // The main table. The header states the total number of records over all the tables, so adding
    // or removing an entry means updating that number as well.
    Core::Loader::RegisterFunctions(*resolver, "libSceGnmDriver", kModule, kGnmDriver);
    // sceGnmDebugModuleReset is listed under this library alone, so a game that imports it from
    // libSceGnmDriver would not match this record.
    Core::Loader::RegisterFunctions(*resolver, "libSceGnmDebugModuleReset", kModule,
                                    kGnmDebugModuleReset);
    // Pairs sceGnmDebugReset with one function that is known only by its NID.
    Core::Loader::RegisterFunctions(*resolver, "libSceGnmDebugReset", kModule, kGnmDebugReset);
    // The two InternalCommand and InternalSize context-state functions have no record in the main
    // table; this library name is how a game reaches them.
    Core::Loader::RegisterFunctions(*resolver, "libSceGnmDriverCompat", kModule, kGnmDriverCompat);
    // The functions here are separate from the resource functions in the main table:
    // sceGnmFindResources is found under this library, sceGnmFindResourcesPublic under
    // libSceGnmDriver.
    Core::Loader::RegisterFunctions(*resolver, "libSceGnmDriverResourceRegistration", kModule,
                                    kGnmDriverResourceRegistration);
    // A second record for a function that the main table already has. Symbols are registered per
    // library name, so a game importing it from this library needs its own entry.
    Core::Loader::RegisterFunctions(*resolver, "libSceGnmGetGpuCoreClockFrequency", kModule,
                                    kGnmGetGpuCoreClockFrequency);
    // Both NIDs also appear in the main table with the same functions behind them, so a change to
    // either function shows under both libraries.
    Core::Loader::RegisterFunctions(*resolver, "libSceGnmWaitFreeSubmit", kModule,
                                    kGnmWaitFreeSubmit);
}

} // namespace Libraries::GnmDriver
