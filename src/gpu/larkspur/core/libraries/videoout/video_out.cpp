/*
 * Implements the video-out calls that the game makes, as a thin layer over one VideoOutDriver. A
 * call typically checks its arguments, turns the handle into a port through Port or OpenPort, and
 * then hands the work to the driver or reads and writes port state under the mutex that guards it.
 * Flips go to the driver either directly or, for end-of-pipe flips, later from a one-shot GPU
 * interrupt handler. RegisterLib must run first, because it makes the driver and binds the
 * functions to their symbol ids; the presenter has to be set before that.
 */
#include "core/libraries/videoout/video_out.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/videoout/presenter.h"
#include "core/platform/irq_controller.h"
#include "runtime/binding/hle_symbols.h"
#include "video_core/renderer_vulkan/device/vk_switches.h"

namespace Libraries::VideoOut {

// Empty until RegisterLib fills it and again after StopDriver or exit. Port turns the empty state
// into a null port, which callers report as an invalid handle.
std::unique_ptr<VideoOutDriver> driver;

namespace {

constexpr const char* kLog = "Lib.VideoOut";
constexpr s16 kVideoOutFilter = Kernel::OrbisKernelEvent::VideoOut;
// Bit 29 of the game's PSF attributes, tested in GameDeclaresHdr.
constexpr u32 kPsfHdrAttribute = 1u << 29;

// Not owned here: nothing in the library deletes it, so whoever sets it must keep it alive while
// the driver uses it.
VideoOutPresenter* g_presenter = nullptr;

// The driver is destroyed at exit, before the statics it uses.
const int g_driver_cleanup = [] {
    // Exit handlers and static destructors run in reverse order of registration, so this one runs
    // before the destructors of statics that were completed earlier. After StopDriver the pointer
    // is already empty and the reset does nothing.
    std::atexit([] { driver.reset(); });
    return 0;
}();

// A copy of a record taken under its lock.
template <typename T>
T CopyLocked(std::mutex& mutex, const T& record) {
    // The returned copy is made before the lock's destructor runs, so a caller never sees a record
    // half updated by another thread.
    std::scoped_lock lock(mutex);
    return record;
}

// Does not look at is_open, so calls that use this one also work on a port that has not been
// opened or was closed. Calls that need an open port go through OpenPort.
VideoOutPort* Port(s32 handle) {
    return driver ? driver->GetPort(handle) : nullptr;
}

VideoOutPort* OpenPort(s32 handle) {
    VideoOutPort* port = Port(handle);
    return port != nullptr && port->is_open.load() ? port : nullptr;
}

bool GameDeclaresHdr() {
    return (Common::ElfInfo::Instance().GetPSFAttributes() & kPsfHdrAttribute) != 0;
}

// Registers an event in two places: on the kernel queue itself, and as a queue handle in the
// port's list for that kind of event. The list stores the handle rather than a queue pointer.
s32 AddEvent(s64 eq, s32 handle, void* udata, u64 ident) {
    LOG_INFO(kLog, "handle = {}", handle);
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    Kernel::EqueueHandle queue = Kernel::GetEqueue(eq);
    if (!queue) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE;
    }
    Kernel::EqueueEvent event =
        Kernel::NewEvent(ident, kVideoOutFilter, Kernel::OrbisKernelEvent::Add, 0, udata);
    // The event is on the queue before the handle enters the port's list, so whoever finds the
    // handle in the list finds a queue that already knows the event. No port mutex is held during
    // this call.
    queue->AddEvent(event);
    // Each list has its own mutex: flip queues go with the flip status, vblank queues with the
    // vblank status. Taking the wrong one would leave the vector open to a concurrent change.
    if (ident == kFlipEventIdent) {
        std::scoped_lock lock(port->status_mutex);
        port->flip_queues.push_back(eq);
    } else {
        std::scoped_lock lock(port->signal_mutex);
        port->vblank_queues.push_back(eq);
    }
    return 0;
}

// Undoes AddEvent in the same order, queue first and then list. A queue that was never added to
// the list still gives 0.
s32 DeleteEvent(s64 eq, s32 handle, u64 ident) {
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    Kernel::EqueueHandle queue = Kernel::GetEqueue(eq);
    if (!queue) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE;
    }
    queue->RemoveEvent(ident, kVideoOutFilter);
    // Erases one entry at most, so a handle that was added twice stays in the list once.
    const auto remove_first = [eq](std::vector<s64>& queues) {
        if (const auto it = std::find(queues.begin(), queues.end(), eq); it != queues.end()) {
            queues.erase(it);
        }
    };
    if (ident == kFlipEventIdent) {
        std::scoped_lock lock(port->status_mutex);
        remove_first(port->flip_queues);
    } else {
        std::scoped_lock lock(port->signal_mutex);
        remove_first(port->vblank_queues);
    }
    return 0;
}

// The index must be below kMaxDisplayBuffers, which callers check first, as the array access is
// unchecked. The answer holds only for the moment of the lock; the slot may be unregistered right
// after.
bool SlotRegistered(VideoOutPort* port, u32 index) {
    std::scoped_lock lock(port->status_mutex);
    return port->slots[index].group >= 0;
}

// Waits, yielding, up to 20 ms for the buffer's label; says so for the first
// five buffers whose label never came.
void WaitForLabel(VideoOutPort* port, u32 index) {
    // Shared by all calls, so the limit of five messages is for the whole run and not per buffer.
    static std::atomic<u32> reported{0};
    std::atomic<u64>& label = port->labels[index];
    // The usual case leaves here without reading the clock.
    if (label.load() == 1) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    while (label.load() != 1) {
        // A timeout returns just like success, so the caller goes on with the flip either way.
        // Without the limit, a label that is never set to 1 would hold the interrupt handler
        // forever.
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(20)) {
            if (reported.fetch_add(1) < 5) {
                std::printf("VideoOut: flip IRQ for buffer %u before its label was set; "
                            "flipping anyway\n",
                            index);
                std::fflush(stdout);
            }
            return;
        }
        std::this_thread::yield();
    }
}

} // namespace

// The driver keeps its presenter in a const member, so a call made after RegisterLib does not
// reach a driver that already exists.
void SetPresenter(VideoOutPresenter* presenter) {
    g_presenter = presenter;
}

VideoOutPresenter* GetPresenter() {
    return g_presenter;
}

// Destroying the driver stops and joins its threads, so this blocks until they are done. Calls
// that look up a port afterwards get an invalid handle error.
void StopDriver() {
    driver.reset();
}

namespace Settings {
// The static makes this a single read: a later change of the variable has no effect, even when
// RegisterLib runs again and makes a new driver.
u32 GetInternalScreenWidth() {
    static const u32 width = static_cast<u32>(EmulatorSettingsImpl::Number("QM_INTERNAL_WIDTH", 1920));
    return width;
}
u32 GetInternalScreenHeight() {
    static const u32 height =
        static_cast<u32>(EmulatorSettingsImpl::Number("QM_INTERNAL_HEIGHT", 1080));
    return height;
}
} // namespace Settings

// A bus type other than 0 stops at the assertion, while a non-zero index is an ordinary error that
// the game can handle.
s32 sceVideoOutOpen(s32 userId, s32 busType, s32 index, const ServiceThreadParams* param) {
    LOG_INFO(kLog, "called");
    ASSERT(busType == 0);
    if (index != 0) {
        LOG_ERROR(kLog, "Index != 0");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    const s32 handle = driver->Open(param);
    // Error codes have the top bit set, so 0x80290009 is negative as an s32 while the handle 1 is
    // not. Whatever negative code the driver gives, the game sees RESOURCE_BUSY.
    if (handle < 0) {
        LOG_ERROR(kLog, "All available handles are open");
        return ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY;
    }
    return handle;
}

// Returns 0 for every handle, valid or not; what to do with a wrong one is left to the driver.
s32 sceVideoOutClose(s32 handle) {
    driver->Close(handle);
    return 0;
}

void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, PixelFormat pixelFormat,
                                   u32 tilingMode, u32 aspectRatio, u32 width, u32 height,
                                   u32 pitchInPixel) {
    if (attribute == nullptr) {
        LOG_ERROR(kLog, "Attribute is null");
        return;
    }
    // Checked up front so that the format's name is not looked up when the message would be
    // dropped.
    if (Common::Log::ShouldLog(Common::Log::Level::Info)) {
        LOG_INFO(kLog,
                 "pixelFormat = {}, tilingMode = {}, aspectRatio = {}, width = {}, height = {}, "
                 "pitchInPixel = {}",
                 GetPixelFormatString(pixelFormat), tilingMode, aspectRatio, width, height,
                 pitchInPixel);
    }
    attribute->pixelFormat = pixelFormat;
    attribute->tilingMode = tilingMode;
    attribute->aspectRatio = aspectRatio;
    attribute->width = width;
    attribute->height = height;
    attribute->pitchInPixel = pitchInPixel;
    // The record is the game's own memory and may hold leftovers, so the fields without a
    // parameter are cleared too.
    attribute->option = 0;
    attribute->reserved0 = 0;
    attribute->reserved1 = 0;
}

// The pointers are checked before the handle, so a call with both wrong reports the address. On
// success the result is the attribute group used, 0 to 3, and not simply 0; the game passes that
// number back to unregister or change the group.
s32 sceVideoOutRegisterBuffers(s32 handle, s32 startIndex, void* const* addresses, s32 bufferNum,
                               const BufferAttribute* attribute) {
    if (addresses == nullptr || attribute == nullptr) {
        LOG_ERROR(kLog, "Addresses are null");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr) {
        LOG_ERROR(kLog, "Invalid handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    return driver->RegisterBuffers(port, startIndex, addresses, bufferNum, attribute);
}

s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attributeIndex) {
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    return driver->UnregisterBuffers(port, attributeIndex);
}

// Here the handle is checked before the attribute, the reverse of sceVideoOutRegisterBuffers,
// which decides the error code when both are wrong.
s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attributeIndex,
                                           const BufferAttribute* attribute) {
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    if (attribute == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    return driver->ChangeBufferAttribute(port, attributeIndex, attribute);
}

s32 sceVideoOutSubmitFlip(s32 handle, s32 bufferIndex, s32 flipMode, s64 flipArg) {
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        LOG_ERROR(kLog, "Invalid handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // Other modes are only logged; the flip is queued in the same way, and the mode is not passed
    // on to the driver.
    if (flipMode != 1) {
        LOG_WARNING(kLog, "flipmode = {}", flipMode);
    }
    if (bufferIndex < -1 || bufferIndex > 15) {
        LOG_ERROR(kLog, "Invalid bufferIndex = {}", bufferIndex);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    // -1 asks for a blank flip and has no slot. It must be ruled out before the cast, which would
    // turn it into 4294967295 and index far outside the slots.
    if (bufferIndex != -1 && !SlotRegistered(port, static_cast<u32>(bufferIndex))) {
        LOG_ERROR(kLog, "Slot in bufferIndex = {} is not registered", bufferIndex);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    LOG_DEBUG(kLog, "bufferIndex = {}, flipMode = {}, flipArg = {}", bufferIndex, flipMode,
              flipArg);
    // The last argument marks a direct flip, which the driver prepares on the command processor's
    // thread rather than on this one.
    if (!driver->SubmitFlip(port, bufferIndex, flipArg, false)) {
        LOG_ERROR(kLog, "Flip queue is full");
        return ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL;
    }
    return 0;
}

// Queues nothing itself: it leaves a handler for the next GfxFlip interrupt, so 0 means the flip
// is armed, not that it is in the queue. The index is unsigned, so a -1 arrives as 4294967295 and
// fails the range check; blank flips are possible only through sceVideoOutSubmitFlip.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 bufferIndex, u32 flipMode, s64 flipArg, void**) {
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // The handler reads the buffer's label and the driver prepares its slot.
    if (bufferIndex >= kMaxDisplayBuffers || !SlotRegistered(port, bufferIndex)) {
        LOG_ERROR(kLog, "Invalid bufferIndex = {} for an end-of-pipe flip", bufferIndex);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX;
    }
    // The index and argument are captured by value because this call's parameters are gone when
    // the interrupt comes. The port is captured by pointer and is part of the driver object.
    Platform::IrqController::Instance().RegisterOnce(
        Platform::InterruptId::GfxFlip, [port, bufferIndex, flipArg](Platform::InterruptId id) {
            ASSERT_MSG(id == Platform::InterruptId::GfxFlip, "An unexpected IRQ occured");
            WaitForLabel(port, bufferIndex);
            // The driver prepares an end-of-pipe flip on the calling thread, which here is the one
            // running the interrupt handler.
            const bool queued =
                driver->SubmitFlip(port, static_cast<s32>(bufferIndex), flipArg, true);
            // The game's call returned long ago, so a full queue cannot be reported as
            // FLIP_QUEUE_FULL as it is for a direct flip.
            ASSERT_MSG(queued, "EOP flip submission failed");
        });
    return 0;
}

// Gives the number of pending flips rather than a yes or no; 0 means none, and a negative result
// is an error code.
s32 sceVideoOutIsFlipPending(s32 handle) {
    LOG_TRACE(kLog, "called");
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    return CopyLocked(port->status_mutex, port->flip_status).flipPendingNum;
}

s32 sceVideoOutSetFlipRate(s32 handle, s32 rate) {
    LOG_TRACE(kLog, "called");
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // Stored without a range check. The port takes flips on every (rate + 1)-th vblank, so at 60
    // vblanks a second a rate of 0 allows 60 flips a second, 1 allows 30 and 2 allows 20.
    port->flip_rate = rate;
    return 0;
}

s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status) {
    if (status == nullptr) {
        LOG_ERROR(kLog, "Flip status is null");
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        LOG_ERROR(kLog, "Invalid port handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // One copy serves both the game and the log, so the two agree, and neither the write to game
    // memory nor the logging happens under status_mutex.
    const FlipStatus copy = CopyLocked(port->status_mutex, port->flip_status);
    *status = copy;
    LOG_TRACE(kLog,
              "count = {}, processTime = {}, tsc = {}, submitTsc = {}, flipArg = {}, "
              "gcQueueNum = {}, flipPendingNum = {}, currentBuffer = {}",
              copy.count, copy.processTime, copy.tsc, copy.submitTsc, copy.flipArg,
              copy.gcQueueNum, copy.flipPendingNum, copy.currentBuffer);
    return 0;
}

// Vblank status is guarded by signal_mutex, unlike the flip status, which is under status_mutex.
s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status) {
    if (status == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        LOG_ERROR(kLog, "Invalid port handle = {}", handle);
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    *status = CopyLocked(port->signal_mutex, port->vblank_status);
    return 0;
}

s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status) {
    LOG_INFO(kLog, "called");
    VideoOutPort* port = OpenPort(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    if (status == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    // The fields take 44 bytes (four u32, a u64, a float, two u16 and three u32: 16 + 8 + 4 + 4 +
    // 12), and alignment to 8 pads the struct to 48. Copying sizeof, or assigning the struct,
    // could write 4 bytes past the game's record.
    std::memcpy(static_cast<void*>(status), &port->resolution, kResolutionStatusGuestSize);
    return 0;
}

// The handle is not looked at. HDR is reported only when there is a presenter, its swapchain can
// show HDR and the game declares it; otherwise the capability is 0, still with a success result.
s32 sceVideoOutGetDeviceCapabilityInfo(s32 handle, SceVideoOutDeviceCapabilityInfo* info) {
    if (info == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPresenter* presenter = driver ? driver->Presenter() : nullptr;
    const bool hdr = presenter != nullptr && presenter->IsHdrAvailable() && GameDeclaresHdr();
    info->capability = hdr ? kCapabilityHdr : 0;
    return 0;
}

s32 sceVideoOutWaitVblank(s32 handle) {
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    std::unique_lock lock(port->signal_mutex);
    // The count is read under the same lock that the wait releases, so a tick cannot slip in
    // between and be missed. Comparing counts also filters out spurious wakeups. There is no
    // timeout: the call lasts until the count changes.
    const u64 count = port->vblank_status.count;
    port->vblank_cv.wait(lock, [port, count] { return port->vblank_status.count != count; });
    return 0;
}

// Hands out the address of the port's own label array, so the game reads and writes the labels
// directly. They are 8 bytes each, which puts the label of slot 3 at the address plus 24. Success
// returns the number of labels, 16, and not 0.
s32 sceVideoOutGetBufferLabelAddress(s32 handle, uintptr_t* label_addr) {
    if (label_addr == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    *label_addr = reinterpret_cast<uintptr_t>(port->labels.data());
    return kMaxDisplayBuffers;
}

s32 sceVideoOutAddFlipEvent(s64 eq, s32 handle, void* udata) {
    return AddEvent(eq, handle, udata, kFlipEventIdent);
}

s32 sceVideoOutAddVblankEvent(s64 eq, s32 handle, void* udata) {
    return AddEvent(eq, handle, udata, kVblankEventIdent);
}

s32 sceVideoOutDeleteFlipEvent(s64 eq, s32 handle) {
    return DeleteEvent(eq, handle, kFlipEventIdent);
}

s32 sceVideoOutDeleteVblankEvent(s64 eq, s32 handle) {
    return DeleteEvent(eq, handle, kVblankEventIdent);
}

s32 sceVideoOutGetEventId(const Kernel::OrbisKernelEvent* ev) {
    if (ev == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    if (ev->filter != kVideoOutFilter) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
    // Only the low 16 bits choose the id. 0x06 and 0x07 are the idents that AddEvent registers, so
    // a flip event gives 0 and a vblank event gives 1.
    switch (ev->ident & 0xFFFF) {
    case 0x06: return 0;
    case 0x07: return 1;
    case 0x63: return 1;
    case 0x59: return 2;
    case 0x51: return 8;
    case 0x58: return 12;
    default: return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
}

// The result is the upper 48 bits of the event's data: 0x50003 gives 5. The cast to unsigned
// before the shift fills the top with zeros, so data with its highest bit set does not come out
// negative.
s32 sceVideoOutGetEventData(const Kernel::OrbisKernelEvent* ev, s64* data) {
    if (ev == nullptr || data == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    if (ev->filter != kVideoOutFilter) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
    }
    *data = static_cast<s64>(static_cast<u64>(ev->data) >> 16);
    return 0;
}

// Only the filter is checked; the event's ident and data play no part in the result.
s32 sceVideoOutGetEventCount(const Kernel::OrbisKernelEvent* ev) {
    if (ev == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    return ev->filter == kVideoOutFilter ? 0 : ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT;
}

// Changes only the game's record; the picture is affected when that record is passed to
// sceVideoOutAdjustColor. Both limits, 0.1 and 2.0, are accepted, and a rejected value leaves the
// record as it was.
s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, float gamma) {
    if (settings == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    // Written so that a NaN fails too.
    if (!(gamma >= 0.1f && gamma <= 2.0f)) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    settings->gamma = gamma;
    return 0;
}

s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings) {
    if (settings == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    if (Port(handle) == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    // The value goes on as it stands in the record, with no range check here. Without a presenter
    // the call still succeeds and changes nothing.
    if (VideoOutPresenter* presenter = driver->Presenter()) {
        presenter->SetGamma(settings->gamma);
    }
    return 0;
}

void sceVideoOutModeSetAny_(Mode* mode, u32 size) {
    if (mode == nullptr) {
        return;
    }
    // The fill covers the size field as well, so the size has to be written after it. The caller's
    // size decides how many bytes are written, and everything but the size field ends up with all
    // bits set.
    std::memset(mode, 0xFF, size);
    mode->size = size;
}

s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const Mode* mode, const void*, u32,
                                    u32) {
    VideoOutPort* port = Port(handle);
    if (port == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE;
    }
    if (reserved != 0) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
    }
    if (mode == nullptr) {
        return ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS;
    }
    // Only the port's request flag is set in this function; the presenter's HDR state is not
    // switched here.
    if (mode->colorimetry == kColorimetryAny) {
        port->hdr_requested = false;
        return 0;
    }
    if (mode->colorimetry == kColorimetryHdr) {
        // A game without the HDR attribute still gets success, but the flag keeps its earlier
        // value.
        if (GameDeclaresHdr()) {
            port->hdr_requested = true;
        }
        return 0;
    }
    return ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE;
}

s32 sceVideoOutSetWindowModeMargins(s32 handle, s32 top, s32 bottom) {
    LOG_ERROR(kLog, "(STUBBED) called top = {}, bottom = {}", top, bottom);
    return 0;
}

// May run more than once; each run makes a new driver with a fresh, closed port and binds the
// functions again.
void RegisterLib(Core::Loader::SymbolsResolver* resolver) {
    auto made = std::make_unique<VideoOutDriver>(Settings::GetInternalScreenWidth(),
                                                 Settings::GetInternalScreenHeight());
    // The old driver goes once the new one is in place.
    std::unique_ptr<VideoOutDriver> old = std::exchange(driver, std::move(made));
    // The exchange comes first, so while the old driver's threads are being joined, calls already
    // find the new driver and not a half-destroyed one.
    old.reset();

    using Core::Loader::HleNid;
    // Each entry ties a symbol id to a host function, and a function is bound only through its
    // entry here. Some functions stand under two ids: the vblank event, resolution status and
    // vblank status calls.
    static const Core::Loader::HleFunction kFunctions[] = {
        HleNid("SbU3dwp80lQ", HleAddress(&sceVideoOutGetFlipStatus)),
        HleNid("U46NwOiJpys", HleAddress(&sceVideoOutSubmitFlip)),
        HleNid("w3BY+tAEiQY", HleAddress(&sceVideoOutRegisterBuffers)),
        HleNid("HXzjK9yI30k", HleAddress(&sceVideoOutAddFlipEvent)),
        HleNid("Xru92wHJRmg", HleAddress(&sceVideoOutAddVblankEvent)),
        HleNid("CBiu4mCE1DA", HleAddress(&sceVideoOutSetFlipRate)),
        HleNid("i6-sR91Wt-4", HleAddress(&sceVideoOutSetBufferAttribute)),
        HleNid("6kPnj51T62Y", HleAddress(&sceVideoOutGetResolutionStatus)),
        HleNid("8XGijEoThE0", HleAddress(&sceVideoOutGetResolutionStatus)),
        HleNid("Ek+VR4lcJQI", HleAddress(&sceVideoOutAddVblankEvent)),
        HleNid("Up36PTk687E", HleAddress(&sceVideoOutOpen)),
        HleNid("zgXifHT9ErY", HleAddress(&sceVideoOutIsFlipPending)),
        HleNid("N5KDtkIjjJ4", HleAddress(&sceVideoOutUnregisterBuffers)),
        HleNid("OcQybQejHEY", HleAddress(&sceVideoOutGetBufferLabelAddress)),
        HleNid("uquVH4-Du78", HleAddress(&sceVideoOutClose)),
        HleNid("1FZBKy8HeNU", HleAddress(&sceVideoOutGetVblankStatus)),
        HleNid("d1AjT2uZJn0", HleAddress(&sceVideoOutGetVblankStatus)),
        HleNid("kGVLc3htQE8", HleAddress(&sceVideoOutGetDeviceCapabilityInfo)),
        HleNid("j6RaAUlaLv0", HleAddress(&sceVideoOutWaitVblank)),
        HleNid("U2JJtSqNKZI", HleAddress(&sceVideoOutGetEventId)),
        HleNid("rWUTcKdkUzQ", HleAddress(&sceVideoOutGetEventData)),
        HleNid("Mt4QHHkxkOc", HleAddress(&sceVideoOutGetEventCount)),
        HleNid("DYhhWbJSeRg", HleAddress(&sceVideoOutColorSettingsSetGamma)),
        HleNid("pv9CI5VC+R0", HleAddress(&sceVideoOutAdjustColor)),
        HleNid("-Ozn0F1AFRg", HleAddress(&sceVideoOutDeleteFlipEvent)),
        HleNid("oNOQn3knW6s", HleAddress(&sceVideoOutDeleteVblankEvent)),
        HleNid("pjkDsgxli6c", HleAddress(&sceVideoOutModeSetAny_)),
        HleNid("N1bEoJ4SRw4", HleAddress(&sceVideoOutConfigureOutputMode_)),
        HleNid("MTxxrOCeSig", HleAddress(&sceVideoOutSetWindowModeMargins)),
        HleNid("IOdgHlCGU-k", HleAddress(&sceVideoOutSubmitChangeBufferAttribute)),
    };
    Core::Loader::RegisterFunctions(*resolver, "libSceVideoOut", "libSceVideoOut", kFunctions);
}

} // namespace Libraries::VideoOut
