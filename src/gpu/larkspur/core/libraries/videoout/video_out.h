#pragma once

// libSceVideoOut as the game calls it: opening the port, display buffers,
// flips, flip, vblank and resolution status, vblank waits and the flip and
// vblank events of the game's queues. Every export answers bad arguments with
// the console's codes and changes nothing; the work goes to the one driver.

#include <memory>

#include "common/types.h"
#include "core/libraries/videoout/buffer.h"
#include "core/libraries/videoout/driver.h"

namespace Core::Loader {
class SymbolsResolver;
}
namespace Libraries::Kernel {
struct OrbisKernelEvent;
}

namespace Libraries::VideoOut {

constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_VALUE = static_cast<s32>(0x80290001);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_ADDRESS = static_cast<s32>(0x80290002);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_PITCH = static_cast<s32>(0x80290004);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_TILING_MODE = static_cast<s32>(0x80290007);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_ASPECT_RATIO = static_cast<s32>(0x80290008);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_RESOURCE_BUSY = static_cast<s32>(0x80290009);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_INDEX = static_cast<s32>(0x8029000A);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_HANDLE = static_cast<s32>(0x8029000B);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT_QUEUE = static_cast<s32>(0x8029000C);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_INVALID_EVENT = static_cast<s32>(0x8029000D);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_NO_EMPTY_SLOT = static_cast<s32>(0x8029000F);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_SLOT_OCCUPIED = static_cast<s32>(0x80290010);
constexpr s32 ORBIS_VIDEO_OUT_ERROR_FLIP_QUEUE_FULL = static_cast<s32>(0x80290012);

/// Guest record: bit 7 of capability says HDR output is possible.
struct SceVideoOutDeviceCapabilityInfo {
    u64 capability;
};
constexpr u64 kCapabilityHdr = 0x80;

/// Guest record; only gamma is read or written.
struct SceVideoOutColorSettings {
    float gamma;
};

/// Guest record; only size and colorimetry are read.
struct Mode {
    u32 size;
    u8 reserved0[2];
    u8 colorimetry; ///< 12 HDR output, 0xFF any
};
constexpr u8 kColorimetryHdr = 12;
constexpr u8 kColorimetryAny = 0xFF;

/// The one driver, made by RegisterLib.
extern std::unique_ptr<VideoOutDriver> driver;

/// Makes the driver with the internal size and adds the 30 exports.
void RegisterLib(Core::Loader::SymbolsResolver* resolver);

namespace Settings {
/// QM_INTERNAL_WIDTH and QM_INTERNAL_HEIGHT (1920 by 1080), read once.
u32 GetInternalScreenWidth();
u32 GetInternalScreenHeight();
} // namespace Settings

// Exports (the game's calling convention).
s32 sceVideoOutOpen(s32 userId, s32 busType, s32 index, const ServiceThreadParams* param);
s32 sceVideoOutClose(s32 handle);
void sceVideoOutSetBufferAttribute(BufferAttribute* attribute, PixelFormat pixelFormat,
                                   u32 tilingMode, u32 aspectRatio, u32 width, u32 height,
                                   u32 pitchInPixel);
s32 sceVideoOutRegisterBuffers(s32 handle, s32 startIndex, void* const* addresses, s32 bufferNum,
                               const BufferAttribute* attribute);
s32 sceVideoOutUnregisterBuffers(s32 handle, s32 attributeIndex);
s32 sceVideoOutSubmitChangeBufferAttribute(s32 handle, s32 attributeIndex,
                                           const BufferAttribute* attribute);
s32 sceVideoOutSubmitFlip(s32 handle, s32 bufferIndex, s32 flipMode, s64 flipArg);
s32 sceVideoOutIsFlipPending(s32 handle);
s32 sceVideoOutSetFlipRate(s32 handle, s32 rate);
s32 sceVideoOutGetFlipStatus(s32 handle, FlipStatus* status);
s32 sceVideoOutGetVblankStatus(s32 handle, SceVideoOutVblankStatus* status);
s32 sceVideoOutGetResolutionStatus(s32 handle, SceVideoOutResolutionStatus* status);
s32 sceVideoOutGetDeviceCapabilityInfo(s32 handle, SceVideoOutDeviceCapabilityInfo* info);
s32 sceVideoOutWaitVblank(s32 handle);
s32 sceVideoOutGetBufferLabelAddress(s32 handle, uintptr_t* label_addr);
s32 sceVideoOutAddFlipEvent(s64 eq, s32 handle, void* udata);
s32 sceVideoOutAddVblankEvent(s64 eq, s32 handle, void* udata);
s32 sceVideoOutDeleteFlipEvent(s64 eq, s32 handle);
s32 sceVideoOutDeleteVblankEvent(s64 eq, s32 handle);
s32 sceVideoOutGetEventId(const Kernel::OrbisKernelEvent* ev);
s32 sceVideoOutGetEventData(const Kernel::OrbisKernelEvent* ev, s64* data);
s32 sceVideoOutGetEventCount(const Kernel::OrbisKernelEvent* ev);
s32 sceVideoOutColorSettingsSetGamma(SceVideoOutColorSettings* settings, float gamma);
s32 sceVideoOutAdjustColor(s32 handle, const SceVideoOutColorSettings* settings);
void sceVideoOutModeSetAny_(Mode* mode, u32 size);
s32 sceVideoOutConfigureOutputMode_(s32 handle, u32 reserved, const Mode* mode,
                                    const void* options, u32 a, u32 b);
s32 sceVideoOutSetWindowModeMargins(s32 handle, s32 top, s32 bottom);

/// The GnmDriver library's end-of-pipe flip (host convention): the flip is
/// handed to the driver when the command processor raises GfxFlip.
s32 sceVideoOutSubmitEopFlip(s32 handle, u32 bufferIndex, u32 flipMode, s64 flipArg,
                             void** extra);

} // namespace Libraries::VideoOut
