/*
 * Forms the C boundary between the game and the player object, with the handle being a plain
 * pointer to that object. Both init functions create the player with new and sceAvPlayerClose
 * deletes it; the exports in between test their pointers for null and then call the matching
 * method. Status exports answer a null handle with an error code, while those returning bool
 * answer false. Exports() lists the entry points with the identifiers they are bound by.
 */
#include "core/libraries/avplayer/avplayer.h"

#include <cstring>
#include <exception>
#include <string_view>

#include "common/logging/log.h"
#include "core/libraries/avplayer/avplayer_impl.h"

namespace Libraries::AvPlayer {

namespace {

// Both init functions go through this check, so no player is built without all four memory
// callbacks. The file and event callbacks are not examined here.
bool HasAllocators(const AvPlayerMemAllocator& memory) {
    if (memory.allocate == nullptr || memory.deallocate == nullptr ||
        memory.allocate_texture == nullptr || memory.deallocate_texture == nullptr) {
        LOG_ERROR(kLog, "All allocators are required for AvPlayer Initialisation.");
        return false;
    }
    return true;
}

} // namespace

// There is no status to return, so a null handle is the only sign of failure, whether the data
// pointer or one of the allocators was missing.
AvPlayerHandle AVPLAYER_GAME_CALL sceAvPlayerInit(const AvPlayerInitData* data) {
    LOG_TRACE(kLog, "called");
    if (data == nullptr || !HasAllocators(data->memory_replacement)) {
        return nullptr;
    }
    // The caller owns the new player through the returned handle and releases it with
    // sceAvPlayerClose.
    return new AvPlayer(*data);
}

// Does the work of sceAvPlayerInit for the extended structure, but reports failures by code. When
// it returns an error before the construction, *handle keeps whatever value it had, so the caller
// must look at the result first.
s32 AVPLAYER_GAME_CALL sceAvPlayerInitEx(const AvPlayerInitDataEx* data, AvPlayerHandle* handle) {
    LOG_TRACE(kLog, "called");
    if (data == nullptr || handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    if (!HasAllocators(data->memory_replacement)) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // The player is constructed from the basic structure, so the settings are carried over one by
    // one. A field added to both structures has to be copied here too, or the player sees only its
    // value-initialised default.
    AvPlayerInitData init{};
    init.memory_replacement = data->memory_replacement;
    init.file_replacement = data->file_replacement;
    init.event_replacement = data->event_replacement;
    init.default_language = data->default_language;
    init.num_output_video_framebuffers = data->num_output_video_framebuffers;
    init.auto_start = data->auto_start;
    *handle = new AvPlayer(init);
    return 0;
}

s32 AVPLAYER_GAME_CALL sceAvPlayerPostInit(AvPlayerHandle handle, const AvPlayerPostInitData* data) {
    LOG_TRACE(kLog, "called");
    if (handle == nullptr || data == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return handle->PostInit(*data);
}

s32 AVPLAYER_GAME_CALL sceAvPlayerAddSource(AvPlayerHandle handle, const char* filename) {
    // The name is logged before it is checked, so null is replaced by a printable text; formatting
    // a null C string is an error.
    LOG_TRACE(kLog, "filename = {}", filename != nullptr ? filename : "(null)");
    if (handle == nullptr || filename == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // The length comes from strlen, so the name must be null-terminated, unlike the counted URI of
    // sceAvPlayerAddSourceEx.
    return handle->AddSource(std::string_view(filename, std::strlen(filename)));
}

// Accepts only URI type 0 and hands the player the source type named by the game along with the
// path.
s32 AVPLAYER_GAME_CALL sceAvPlayerAddSourceEx(AvPlayerHandle handle, s32 uri_type,
                                              const AvPlayerSourceDetails* details) {
    LOG_TRACE(kLog, "called");
    if (handle == nullptr || uri_type != 0 || details == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // A null URI passes only with length 0. A null pointer with length 5, for example, would
    // otherwise become a view over five unreadable bytes.
    if (details->uri == nullptr && details->uri_length != 0) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // The view takes its length from the structure, so the text needs no terminator and the player
    // must not read past the view's end.
    const std::string_view path(details->uri != nullptr ? details->uri : "", details->uri_length);
    return handle->AddSourceEx(path, details->source_type);
}

s32 AVPLAYER_GAME_CALL sceAvPlayerChangeStream() {
    LOG_ERROR(kLog, "(STUBBED) called");
    return 0;
}

s32 AVPLAYER_GAME_CALL sceAvPlayerClose(AvPlayerHandle handle) {
    LOG_TRACE(kLog, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // Every copy of the handle dangles after this, so the game must not pass it to another export.
    delete handle;
    return 0;
}

u64 AVPLAYER_GAME_CALL sceAvPlayerCurrentTime(AvPlayerHandle handle) {
    LOG_TRACE(kLog, "called");
    if (handle == nullptr) {
        // The return type is an unsigned 64-bit time, so an error code has to share its range.
        // Going through s64 sign-extends a negative code: -1 would come back with all 64 bits set,
        // not as 0x00000000FFFFFFFF.
        return static_cast<u64>(static_cast<s64>(ORBIS_AVPLAYER_ERROR_INVALID_PARAMS));
    }
    return handle->CurrentTime();
}

s32 AVPLAYER_GAME_CALL sceAvPlayerDisableStream(AvPlayerHandle handle, u32 stream_id) {
    LOG_ERROR(kLog, "(STUBBED) called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return 0;
}

s32 AVPLAYER_GAME_CALL sceAvPlayerEnableStream(AvPlayerHandle handle, u32 stream_id) {
    LOG_TRACE(kLog, "stream_id = {}", stream_id);
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return handle->EnableStream(stream_id);
}

bool AVPLAYER_GAME_CALL sceAvPlayerGetAudioData(AvPlayerHandle handle, AvPlayerFrameInfo* info) {
    LOG_TRACE(kLog, "called");
    // Bad arguments give the same false as a player that has nothing to deliver, so the game
    // cannot tell the two apart. The tests run left to right, and *info is dereferenced only after
    // both pointers passed.
    return handle != nullptr && info != nullptr && handle->GetAudioData(*info);
}

s32 AVPLAYER_GAME_CALL sceAvPlayerGetStreamInfo(AvPlayerHandle handle, u32 stream_id,
                                                AvPlayerStreamInfo* info) {
    LOG_TRACE(kLog, "stream_id = {}", stream_id);
    if (handle == nullptr || info == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // The stream number is not range-checked at this level; the player's own result decides.
    return handle->GetStreamInfo(stream_id, *info);
}

bool AVPLAYER_GAME_CALL sceAvPlayerGetVideoData(AvPlayerHandle handle, AvPlayerFrameInfo* info) {
    LOG_TRACE(kLog, "called");
    return handle != nullptr && info != nullptr && handle->GetVideoData(*info);
}

bool AVPLAYER_GAME_CALL sceAvPlayerGetVideoDataEx(AvPlayerHandle handle,
                                                  AvPlayerFrameInfoEx* info) {
    LOG_TRACE(kLog, "called");
    // The type of *info selects the GetVideoData overload for the extended structure, so this call
    // differs from the one in sceAvPlayerGetVideoData although it reads the same.
    return handle != nullptr && info != nullptr && handle->GetVideoData(*info);
}

bool AVPLAYER_GAME_CALL sceAvPlayerIsActive(AvPlayerHandle handle) {
    LOG_TRACE(kLog, "called");
    // A null handle counts as a player that is not active, which also ends a game loop that polls
    // this function.
    return handle != nullptr && handle->IsActive();
}

s32 AVPLAYER_GAME_CALL sceAvPlayerJumpToTime(AvPlayerHandle handle, u64 time) {
    LOG_ERROR(kLog, "(STUBBED) called, time (msec) = {}", time);
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return 0;
}

s32 AVPLAYER_GAME_CALL sceAvPlayerPause(AvPlayerHandle handle) {
    LOG_TRACE(kLog, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return handle->Pause();
}

s32 AVPLAYER_GAME_CALL sceAvPlayerResume(AvPlayerHandle handle) {
    LOG_TRACE(kLog, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return handle->Resume();
}

s32 AVPLAYER_GAME_CALL sceAvPlayerSetAvSyncMode(AvPlayerHandle handle, AvPlayerAvSyncMode mode) {
    LOG_TRACE(kLog, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return handle->SetAvSyncMode(mode);
}

s32 AVPLAYER_GAME_CALL sceAvPlayerSetLogCallback(AvPlayerLogCallback callback, void* user_data) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return 0;
}

s32 AVPLAYER_GAME_CALL sceAvPlayerSetLooping(AvPlayerHandle handle, bool loop) {
    LOG_TRACE(kLog, "called, looping = {}", loop);
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // SetLooping answers with a bool, where true means success, so it is turned round into the
    // convention of 0 for success.
    return handle->SetLooping(loop) ? 0 : ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
}

s32 AVPLAYER_GAME_CALL sceAvPlayerSetTrickSpeed(AvPlayerHandle handle, s32 speed) {
    LOG_ERROR(kLog, "(STUBBED) called speed = {}", speed);
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return 0;
}

s32 AVPLAYER_GAME_CALL sceAvPlayerStart(AvPlayerHandle handle) {
    LOG_TRACE(kLog, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    return handle->Start();
}

s32 AVPLAYER_GAME_CALL sceAvPlayerStop(AvPlayerHandle handle) {
    LOG_TRACE(kLog, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // An exception derived from std::exception is logged and becomes an error code here, because
    // it must not unwind into the game code that made the call.
    try {
        return handle->Stop();
    } catch (const std::exception& e) {
        LOG_ERROR(kLog, "Stop failed: {}", e.what());
        return ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
    }
}

s32 AVPLAYER_GAME_CALL sceAvPlayerStreamCount(AvPlayerHandle handle) {
    LOG_TRACE(kLog, "called");
    if (handle == nullptr) {
        return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    }
    // Any negative count is folded into one error code, so the player's internal value does not
    // reach the game: -1 becomes ORBIS_AVPLAYER_ERROR_OPERATION_FAILED, while 2 is returned as 2.
    const s32 count = handle->GetStreamCount();
    return count < 0 ? ORBIS_AVPLAYER_ERROR_OPERATION_FAILED : count;
}

s32 AVPLAYER_GAME_CALL sceAvPlayerVprintf(const char* format, void* arguments) {
    LOG_ERROR(kLog, "(STUBBED) called");
    return 0;
}

std::span<const Export> Exports() {
    // The table is static because the returned span only points at it and must stay valid after
    // the return. Each row ties an identifier to the address of its function, and the cast
    // discards the signature, so the compiler cannot notice a row that pairs a name with the wrong
    // function.
    static const Export kExports[] = {
        {"KMcEa+rHsIo", "sceAvPlayerAddSource", reinterpret_cast<const void*>(&sceAvPlayerAddSource)},
        {"x8uvuFOPZhU", "sceAvPlayerAddSourceEx",
         reinterpret_cast<const void*>(&sceAvPlayerAddSourceEx)},
        {"buMCiJftcfw", "sceAvPlayerChangeStream",
         reinterpret_cast<const void*>(&sceAvPlayerChangeStream)},
        {"NkJwDzKmIlw", "sceAvPlayerClose", reinterpret_cast<const void*>(&sceAvPlayerClose)},
        {"wwM99gjFf1Y", "sceAvPlayerCurrentTime",
         reinterpret_cast<const void*>(&sceAvPlayerCurrentTime)},
        {"BOVKAzRmuTQ", "sceAvPlayerDisableStream",
         reinterpret_cast<const void*>(&sceAvPlayerDisableStream)},
        {"ODJK2sn9w4A", "sceAvPlayerEnableStream",
         reinterpret_cast<const void*>(&sceAvPlayerEnableStream)},
        {"Wnp1OVcrZgk", "sceAvPlayerGetAudioData",
         reinterpret_cast<const void*>(&sceAvPlayerGetAudioData)},
        {"d8FcbzfAdQw", "sceAvPlayerGetStreamInfo",
         reinterpret_cast<const void*>(&sceAvPlayerGetStreamInfo)},
        {"o3+RWnHViSg", "sceAvPlayerGetVideoData",
         reinterpret_cast<const void*>(&sceAvPlayerGetVideoData)},
        {"JdksQu8pNdQ", "sceAvPlayerGetVideoDataEx",
         reinterpret_cast<const void*>(&sceAvPlayerGetVideoDataEx)},
        {"aS66RI0gGgo", "sceAvPlayerInit", reinterpret_cast<const void*>(&sceAvPlayerInit)},
        {"o9eWRkSL+M4", "sceAvPlayerInitEx", reinterpret_cast<const void*>(&sceAvPlayerInitEx)},
        {"UbQoYawOsfY", "sceAvPlayerIsActive", reinterpret_cast<const void*>(&sceAvPlayerIsActive)},
        {"XC9wM+xULz8", "sceAvPlayerJumpToTime",
         reinterpret_cast<const void*>(&sceAvPlayerJumpToTime)},
        {"9y5v+fGN4Wk", "sceAvPlayerPause", reinterpret_cast<const void*>(&sceAvPlayerPause)},
        {"HD1YKVU26-M", "sceAvPlayerPostInit", reinterpret_cast<const void*>(&sceAvPlayerPostInit)},
        {"w5moABNwnRY", "sceAvPlayerResume", reinterpret_cast<const void*>(&sceAvPlayerResume)},
        {"k-q+xOxdc3E", "sceAvPlayerSetAvSyncMode",
         reinterpret_cast<const void*>(&sceAvPlayerSetAvSyncMode)},
        {"eBTreZ84JFY", "sceAvPlayerSetLogCallback",
         reinterpret_cast<const void*>(&sceAvPlayerSetLogCallback)},
        {"OVths0xGfho", "sceAvPlayerSetLooping", reinterpret_cast<const void*>(&sceAvPlayerSetLooping)},
        {"av8Z++94rs0", "sceAvPlayerSetTrickSpeed",
         reinterpret_cast<const void*>(&sceAvPlayerSetTrickSpeed)},
        {"ET4Gr-Uu07s", "sceAvPlayerStart", reinterpret_cast<const void*>(&sceAvPlayerStart)},
        {"ZC17w3vB5Lo", "sceAvPlayerStop", reinterpret_cast<const void*>(&sceAvPlayerStop)},
        {"hdTyRzCXQeQ", "sceAvPlayerStreamCount",
         reinterpret_cast<const void*>(&sceAvPlayerStreamCount)},
        {"yN7Jhuv8g24", "sceAvPlayerVprintf", reinterpret_cast<const void*>(&sceAvPlayerVprintf)},
    };
    return kExports;
}

} // namespace Libraries::AvPlayer
