#pragma once

// The object behind a player handle: the game's initialisation record, the
// copy handed to the state machine with the allocator and file callbacks
// replaced by forwarders of its own, the lock that serialises the game's file
// callbacks, and the state machine.

#include <memory>
#include <mutex>
#include <string_view>

#include "core/libraries/avplayer/avplayer_types.h"

namespace Libraries::AvPlayer {

class AvPlayerState;

class AvPlayer {
public:
    explicit AvPlayer(const AvPlayerInitData& data);
    ~AvPlayer();
    AvPlayer(const AvPlayer&) = delete;
    AvPlayer& operator=(const AvPlayer&) = delete;

    s32 PostInit(const AvPlayerPostInitData& data);
    s32 AddSource(std::string_view path);
    s32 AddSourceEx(std::string_view path, AvPlayerSourceType source_type);
    s32 GetStreamCount();
    s32 GetStreamInfo(u32 stream_index, AvPlayerStreamInfo& info);
    s32 EnableStream(u32 stream_index);
    s32 Start();
    s32 Pause();
    s32 Resume();
    s32 Stop();
    s32 SetAvSyncMode(AvPlayerAvSyncMode sync_mode);
    bool GetVideoData(AvPlayerFrameInfo& video_info);
    bool GetVideoData(AvPlayerFrameInfoEx& video_info);
    bool GetAudioData(AvPlayerFrameInfo& audio_info);
    bool IsActive();
    u64 CurrentTime();
    bool SetLooping(bool is_looping);

    /// The state machine (for the tests of the library).
    AvPlayerState* State() const {
        return state_.get();
    }

private:
    static void* AVPLAYER_GAME_CALL Allocate(void* handle, u32 alignment, u32 size);
    static void AVPLAYER_GAME_CALL Deallocate(void* handle, void* memory);
    static void* AVPLAYER_GAME_CALL AllocateTexture(void* handle, u32 alignment, u32 size);
    static void AVPLAYER_GAME_CALL DeallocateTexture(void* handle, void* memory);
    static s32 AVPLAYER_GAME_CALL OpenFile(void* handle, const char* filename);
    static s32 AVPLAYER_GAME_CALL CloseFile(void* handle);
    static s32 AVPLAYER_GAME_CALL ReadOffsetFile(void* handle, u8* buffer, u64 position,
                                                 u32 length);
    static u64 AVPLAYER_GAME_CALL SizeFile(void* handle);

    AvPlayerInitData init_data_;
    AvPlayerInitData init_data_original_;
    std::mutex file_io_mutex_;
    std::unique_ptr<AvPlayerState> state_;
};

} // namespace Libraries::AvPlayer
