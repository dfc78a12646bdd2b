/*
 * Declares the records and entry points through which a caller drives the upscaler. Every request
 * record opens with an Fsr4DescHeader, whose 64-bit type tells the receiver which record it is
 * looking at and whose next pointer leads to a further one. Context creation, configuration,
 * queries and dispatch take such a chain together with a pointer to a 64-bit context word. The
 * remaining functions need no context: they work from sizes and preset numbers and fill asset
 * names or group counts.
 */
#pragma once

// The FSR 4 INT8 (v07) upscale context over the INT8 back end: the model's
// asset names per preset and output size, its working buffers and images,
// and per dispatch the auto-exposure, pre, twelve model, post and RCAS jobs.
// Plain functions over the FidelityFX API's descriptor chains (records that
// begin with a 64-bit type and a pointer to the next record).

#include <cstdint>

#include "gpu/upscaling/fsr4/int8/fsr4_int8_backend.h"

extern "C" {

inline constexpr std::uint64_t FSR4_DESC_CREATE_UPSCALE = 0x00010000;
inline constexpr std::uint64_t FSR4_DESC_DISPATCH_UPSCALE = 0x00010001;
inline constexpr std::uint64_t FSR4_DESC_QUERY_JITTER_COUNT = 0x00010004;
inline constexpr std::uint64_t FSR4_DESC_QUERY_JITTER_OFFSET = 0x00010005;

// Has to stay the first member of each record, since a reader inspects type through this header
// before it can cast to the full record.
struct Fsr4DescHeader {
    std::uint64_t type;
    Fsr4DescHeader* next;
};
struct Fsr4Dimensions {
    std::uint32_t width, height;
};
struct Fsr4FloatCoords {
    float x, y;
};

struct Fsr4CreateDescUpscale {
    Fsr4DescHeader header;
    std::uint32_t flags;
    Fsr4Dimensions max_render_size;
    Fsr4Dimensions max_upscale_size;
    void (*message)(std::uint32_t type, const wchar_t* text);
};

struct Fsr4DispatchDescUpscale {
    Fsr4DescHeader header;
    void* command_list;  ///< VkCommandBuffer
    Fsr4ApiResource colour, depth, motion_vectors, exposure, reactive, transparency, output;
    Fsr4FloatCoords jitter_offset;
    Fsr4FloatCoords motion_vector_scale;
    Fsr4Dimensions render_size;
    Fsr4Dimensions upscale_size;
    bool enable_sharpening;
    // Sits in what would otherwise be padding: with enable_sharpening at offset k, a multiple of
    // 4, this byte is at k + 1 and sharpness at k + 4 with or without it. A wider type here would
    // move every later field.
    std::uint8_t auto_exposure;  ///< this system's switch, the byte after enable_sharpening
    float sharpness;
    float frame_time_delta;
    float pre_exposure;
    bool reset;
    float camera_near, camera_far, camera_fov_vertical, view_space_to_meters;
    std::uint32_t flags;
};

struct Fsr4QueryJitterCount {
    Fsr4DescHeader header;
    std::uint32_t render_width, display_width;
    std::int32_t* out_count;
};
struct Fsr4QueryJitterOffset {
    Fsr4DescHeader header;
    std::int32_t index, phase_count;
    float* out_x;
    float* out_y;
};

// Capacity of each name buffer, enough for 95 characters and a terminator.
inline constexpr std::uint32_t FSR4_NAME_SIZE = 96;
struct Fsr4V07AssetSet {
    std::uint32_t preset;
    char tier[5];
    char pre[FSR4_NAME_SIZE];
    char passes[12][FSR4_NAME_SIZE];
    char post[FSR4_NAME_SIZE];
    char initializer[FSR4_NAME_SIZE];
    char pre_weights[FSR4_NAME_SIZE];
    char rcas[FSR4_NAME_SIZE];
    char auto_exposure[FSR4_NAME_SIZE];
};

// Each triple has the shape of Fsr4VkComputeJob::dispatch, where ScheduleJob refuses a zero in any
// of the three counts.
struct Fsr4Dot4Schedule {
    std::uint32_t padded_width, padded_height;
    std::uint32_t pre[3];
    std::uint32_t model[12][3];
    std::uint32_t post[3];
    std::uint32_t rcas[3];
};

struct Fsr4SpdSchedule {
    std::uint32_t x, y, z, groups, mips;
};

void ffxFsr4V07SetBackendInterface(FfxInterface* table);
std::int32_t ffxFsr4V07CreateContext(std::uint64_t* context, const Fsr4DescHeader* chain);
std::int32_t ffxFsr4V07DestroyContext(std::uint64_t* context);
std::int32_t ffxFsr4V07Configure(std::uint64_t* context, const Fsr4DescHeader* chain);
std::int32_t ffxFsr4V07Query(std::uint64_t* context, Fsr4DescHeader* chain);
std::int32_t ffxFsr4V07Dispatch(std::uint64_t* context, const Fsr4DescHeader* chain);
bool ffxFsr4GetDebugResource(std::uint64_t* context, std::uint32_t which, Fsr4ApiResource* out);

const char* ffxFsr4V07SelectAssetTier(std::uint32_t width, std::uint32_t height);
bool ffxFsr4V07BuildAssetSet(std::uint32_t preset, std::uint32_t width, std::uint32_t height,
                             Fsr4V07AssetSet* out);
const char* ffxFsr4ModelPresetName(std::int32_t preset);
std::uint32_t ffxFsr4SelectModelPreset(std::uint32_t render_width, std::uint32_t display_width,
                                       bool dynamic);
bool ffxFsr4BuildDot4Schedule(std::uint32_t width, std::uint32_t height, Fsr4Dot4Schedule* out);
bool ffxFsr4BuildSpdSchedule(std::uint32_t width, std::uint32_t height, Fsr4SpdSchedule* out);
std::uint64_t ffxFsr4GetDot4ScratchSize(std::uint32_t width, std::uint32_t height);
std::uint16_t float_to_half(float value);

} // extern "C"
