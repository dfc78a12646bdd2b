/*
 * Fixes the binary interface between the player and the game: record layouts, numeric codes and
 * callback signatures on which both must agree byte for byte. An init record brings nested tables
 * of callbacks for memory, file access and events, while the source, stream and frame records
 * describe what is played and what comes out. Static assertions pin many sizes and offsets, so a
 * change that shifts a covered field stops the build. Reserved and padding fields keep later
 * fields at their offsets and cannot be dropped.
 */
#pragma once

// The records libSceAvPlayer shares with the game, its result codes, events
// and states. Every record is little-endian with the console's layout; the
// callbacks in them are game functions, called with the game's convention.

#include <cstddef>

#include "common/types.h"

/// The calling convention of the game's functions and of every function the
/// game calls (System V x86-64).
#define AVPLAYER_GAME_CALL __attribute__((sysv_abi))

namespace Libraries::AvPlayer {

/// The log class of the library's messages.
inline constexpr const char* kLog = "Lib.AvPlayer";

// Only declared here, so code that includes just this header can pass a handle around but cannot
// look inside the player.
class AvPlayer;
using AvPlayerHandle = AvPlayer*;

// The top bit is set, so as s32 these codes are negative and a caller can test for a result below
// zero. The looping code further down stays u32 because it travels as an event payload, not as a
// result.
constexpr s32 ORBIS_AVPLAYER_ERROR_INVALID_PARAMS = static_cast<s32>(0x806A0001);
constexpr s32 ORBIS_AVPLAYER_ERROR_OPERATION_FAILED = static_cast<s32>(0x806A0002);
constexpr s32 ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED = static_cast<s32>(0x806A0004);
/// Sent with `WarningId` each time a looping source starts over.
constexpr u32 ORBIS_AVPLAYER_ERROR_WAR_LOOPING_BACK = 0x806A00A1;

using AvPlayerAllocate = void*(AVPLAYER_GAME_CALL*)(void* object, u32 alignment, u32 size);
using AvPlayerDeallocate = void(AVPLAYER_GAME_CALL*)(void* object, void* memory);
using AvPlayerAllocateTexture = void*(AVPLAYER_GAME_CALL*)(void* object, u32 alignment, u32 size);
using AvPlayerDeallocateTexture = void(AVPLAYER_GAME_CALL*)(void* object, void* memory);

// object_ptr goes back to the game as the first argument of each callback. The texture pair has
// the same signatures as the plain pair, so swapping them would compile and keep the size of 40:
// the order of the fields must be kept by hand.
struct AvPlayerMemAllocator {
    void* object_ptr;
    AvPlayerAllocate allocate;
    AvPlayerDeallocate deallocate;
    AvPlayerAllocateTexture allocate_texture;
    AvPlayerDeallocateTexture deallocate_texture;
};
static_assert(sizeof(AvPlayerMemAllocator) == 40);

using AvPlayerOpenFile = s32(AVPLAYER_GAME_CALL*)(void* object, const char* filename);
using AvPlayerCloseFile = s32(AVPLAYER_GAME_CALL*)(void* object);
using AvPlayerReadOffsetFile = s32(AVPLAYER_GAME_CALL*)(void* object, u8* buffer, u64 position,
                                                          u32 length);
using AvPlayerSizeFile = u64(AVPLAYER_GAME_CALL*)(void* object);

// No file handle appears in these signatures: object_ptr is the only context, and each read names
// its own position, so there is no separate seek.
struct AvPlayerFileReplacement {
    void* object_ptr;
    AvPlayerOpenFile open;
    AvPlayerCloseFile close;
    AvPlayerReadOffsetFile read_offset;
    AvPlayerSizeFile size;
};
static_assert(sizeof(AvPlayerFileReplacement) == 40);

using AvPlayerEventCallback = void(AVPLAYER_GAME_CALL*)(void* object, s32 event_id, s32 source_id,
                                                        void* event_data);

struct AvPlayerEventReplacement {
    void* object_ptr;
    AvPlayerEventCallback event_callback;
};
static_assert(sizeof(AvPlayerEventReplacement) == 16);

// The offsets add up as 40 + 40 = 0x50 for the event table, 0x60 for reserved0, 0x68 for the frame
// buffer count and 0x6C for auto_start. The three bytes of reserved1 then bring the language
// pointer to 0x70, a multiple of 8, and the total to 120.
struct AvPlayerInitData {
    AvPlayerMemAllocator memory_replacement;
    AvPlayerFileReplacement file_replacement;
    AvPlayerEventReplacement event_replacement;
    u8 reserved0[8];
    s32 num_output_video_framebuffers;
    u8 auto_start;
    u8 reserved1[3];
    const char* default_language;
};
static_assert(sizeof(AvPlayerInitData) == 120);
static_assert(offsetof(AvPlayerInitData, event_replacement) == 0x50);
static_assert(offsetof(AvPlayerInitData, num_output_video_framebuffers) == 0x68);
static_assert(offsetof(AvPlayerInitData, auto_start) == 0x6C);
static_assert(offsetof(AvPlayerInitData, default_language) == 0x70);

// Not an extension of AvPlayerInitData: this_size moves the tables up by 8 and the language
// pointer comes before the reserved block, so one record cannot be cast to the other and fields
// have to be copied by name. The 52 reserved bytes run from 0x70 to 0xA4.
struct AvPlayerInitDataEx {
    u64 this_size;
    AvPlayerMemAllocator memory_replacement;
    AvPlayerFileReplacement file_replacement;
    AvPlayerEventReplacement event_replacement;
    const char* default_language;
    u8 reserved0[52];
    s32 num_output_video_framebuffers;
    u8 auto_start;
    u8 reserved1[7];
};
static_assert(offsetof(AvPlayerInitDataEx, memory_replacement) == 0x08);
static_assert(offsetof(AvPlayerInitDataEx, file_replacement) == 0x30);
static_assert(offsetof(AvPlayerInitDataEx, event_replacement) == 0x58);
static_assert(offsetof(AvPlayerInitDataEx, default_language) == 0x68);
static_assert(offsetof(AvPlayerInitDataEx, num_output_video_framebuffers) == 0xA4);
static_assert(offsetof(AvPlayerInitDataEx, auto_start) == 0xA8);

// An array of bytes has alignment 1, so the record may sit at any address and its size is exactly
// 132.
struct AvPlayerPostInitData {
    u8 data[132];
};
static_assert(sizeof(AvPlayerPostInitData) == 132);

enum class AvPlayerSourceType : u32 {
    Unknown = 0,
    FileMp4 = 1,
    Hls = 8,
};

// uri_length ends at 0x0C, and 68 reserved bytes from there reach 0x50, where source_type is
// expected.
struct AvPlayerSourceDetails {
    const char* uri;
    u32 uri_length;
    u8 reserved0[68];
    AvPlayerSourceType source_type;
};
static_assert(offsetof(AvPlayerSourceDetails, uri_length) == 0x08);
static_assert(offsetof(AvPlayerSourceDetails, source_type) == 0x50);

enum class AvPlayerStreamType : u32 {
    Video = 0,
    Audio = 1,
    TimedText = 2,
    Unknown = 3,
};

struct AvPlayerAudioInfo {
    u16 channel_count;
    u16 reserved;
    u32 sample_rate;
    u32 size;
    u8 language_code[4];
};

struct AvPlayerVideoInfo {
    u32 width;
    u32 height;
    f32 aspect_ratio;
    u8 language_code[4];
};

struct AvPlayerTextInfo {
    u8 language_code[4];
    u16 text_size;
    u16 font_size;
    u8 reserved[8];
};

// Each view fills all 16 bytes, and the union does not record which one applies; the type stored
// beside it in AvPlayerStreamInfo has to be consulted first.
union AvPlayerStreamDetails {
    AvPlayerAudioInfo audio;
    AvPlayerVideoInfo video;
    AvPlayerTextInfo subs;
    u8 bytes[16];
};
static_assert(sizeof(AvPlayerStreamDetails) == 16);

struct AvPlayerStreamInfo {
    // A plain u32 rather than AvPlayerStreamType, so comparing it with the enum needs a cast.
    u32 type;
    u32 reserved;
    AvPlayerStreamDetails details;
    u64 duration;
    u64 start_time;
};
static_assert(sizeof(AvPlayerStreamInfo) == 40);

struct AvPlayerAudioFrameDetails {
    u16 channel_count;
    u16 reserved;
    u32 sample_rate;
    u32 size;
    u32 padding;
};

struct AvPlayerVideoFrameDetails {
    u32 width;
    u32 height;
    f32 aspect_ratio;
    u32 language_code;
};

// Unlike the stream record, AvPlayerFrameInfo has no type field. The same record serves
// GetVideoData and GetAudioData, so the call that was made tells which view to read.
union AvPlayerFrameDetails {
    AvPlayerAudioFrameDetails audio;
    AvPlayerVideoFrameDetails video;
};
static_assert(sizeof(AvPlayerFrameDetails) == 16);

struct AvPlayerFrameInfo {
    u8* data;
    u64 reserved;
    u64 timestamp;
    AvPlayerFrameDetails details;
};
static_assert(sizeof(AvPlayerFrameInfo) == 40);

struct AvPlayerVideoFrameDetailsEx {
    u32 width;
    u32 height;
    f32 aspect_ratio;
    u32 language_code;
    u32 framerate;
    u32 crop_left_offset;
    u32 crop_right_offset;
    u32 crop_top_offset;
    u32 crop_bottom_offset;
    u32 pitch;
    u8 luma_bit_depth;
    u8 chroma_bit_depth;
    // The named fields end at byte 42, and 38 more make 80. The audio view gets there with 12 +
    // 68, so both views cover the whole union.
    u8 reserved[38];
};

struct AvPlayerAudioFrameDetailsEx {
    u16 channel_count;
    u16 reserved;
    u32 sample_rate;
    u32 size;
    u8 padding[68];
};

union AvPlayerFrameDetailsEx {
    AvPlayerVideoFrameDetailsEx video;
    AvPlayerAudioFrameDetailsEx audio;
};
static_assert(sizeof(AvPlayerFrameDetailsEx) == 80);

// Details begin at 0x18 as in AvPlayerFrameInfo, but they are 80 bytes instead of 16. The pitch
// lies 0x24 into the video view, which gives the 0x3C checked below.
struct AvPlayerFrameInfoEx {
    u8* data;
    u32 reserved;
    u32 padding;
    u64 timestamp;
    AvPlayerFrameDetailsEx details;
};
static_assert(sizeof(AvPlayerFrameInfoEx) == 104);
static_assert(offsetof(AvPlayerFrameInfoEx, details) == 0x18);
static_assert(offsetof(AvPlayerFrameInfoEx, details.video.pitch) == 0x3C);
static_assert(offsetof(AvPlayerFrameInfoEx, details.video.luma_bit_depth) == 0x40);

enum class AvPlayerAvSyncMode : u32 {
    Default = 0,
    None = 1,
};

/// The events the game's callback receives.
enum class AvPlayerEvents : s32 {
    // These numbers fit the s32 event_id of the game's callback and are separate from
    // AvPlayerEventKind, the player's internal queue: a warning is 22 there and 0x20, or 32, here.
    StateStop = 0x01,
    StateReady = 0x02,
    StatePlay = 0x03,
    StatePause = 0x04,
    StateBuffering = 0x05,
    TimedTextDelivery = 0x10,
    WarningId = 0x20,
    Encryption = 0x30,
    DrmError = 0x40,
};

/// The name of an event as the log shows it.
const char* EventName(AvPlayerEvents event);

} // namespace Libraries::AvPlayer
