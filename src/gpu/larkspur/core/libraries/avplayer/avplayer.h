#pragma once

// libSceAvPlayer as the game calls it: every export checks its arguments,
// answers bad ones with the console's codes and forwards the rest to the
// player behind the handle. The program registers them by NID in
// Libraries::AvPlayer::RegisterLib (avplayer/runtime/).

#include <span>

#include "core/libraries/avplayer/avplayer_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::AvPlayer {

using AvPlayerLogCallback = s32(AVPLAYER_GAME_CALL*)(void* user_data, const char* format,
                                                      void* arguments);

/// One export and the NID it is bound by.
struct Export {
    const char* nid;
    const char* name;
    const void* function;
};

/// The 26 exports in registration order.
std::span<const Export> Exports();

/// Installs the runtime's threads, paths and memory reports, then enters the
/// 26 exports into the symbol table.
void RegisterLib(Core::Loader::SymbolsResolver* resolver);

AvPlayerHandle AVPLAYER_GAME_CALL sceAvPlayerInit(const AvPlayerInitData* data);
s32 AVPLAYER_GAME_CALL sceAvPlayerInitEx(const AvPlayerInitDataEx* data, AvPlayerHandle* handle);
s32 AVPLAYER_GAME_CALL sceAvPlayerPostInit(AvPlayerHandle handle, const AvPlayerPostInitData* data);
s32 AVPLAYER_GAME_CALL sceAvPlayerAddSource(AvPlayerHandle handle, const char* filename);
s32 AVPLAYER_GAME_CALL sceAvPlayerAddSourceEx(AvPlayerHandle handle, s32 uri_type,
                                              const AvPlayerSourceDetails* details);
s32 AVPLAYER_GAME_CALL sceAvPlayerChangeStream();
s32 AVPLAYER_GAME_CALL sceAvPlayerClose(AvPlayerHandle handle);
u64 AVPLAYER_GAME_CALL sceAvPlayerCurrentTime(AvPlayerHandle handle);
s32 AVPLAYER_GAME_CALL sceAvPlayerDisableStream(AvPlayerHandle handle, u32 stream_id);
s32 AVPLAYER_GAME_CALL sceAvPlayerEnableStream(AvPlayerHandle handle, u32 stream_id);
bool AVPLAYER_GAME_CALL sceAvPlayerGetAudioData(AvPlayerHandle handle, AvPlayerFrameInfo* info);
s32 AVPLAYER_GAME_CALL sceAvPlayerGetStreamInfo(AvPlayerHandle handle, u32 stream_id,
                                                AvPlayerStreamInfo* info);
bool AVPLAYER_GAME_CALL sceAvPlayerGetVideoData(AvPlayerHandle handle, AvPlayerFrameInfo* info);
bool AVPLAYER_GAME_CALL sceAvPlayerGetVideoDataEx(AvPlayerHandle handle,
                                                  AvPlayerFrameInfoEx* info);
bool AVPLAYER_GAME_CALL sceAvPlayerIsActive(AvPlayerHandle handle);
s32 AVPLAYER_GAME_CALL sceAvPlayerJumpToTime(AvPlayerHandle handle, u64 time);
s32 AVPLAYER_GAME_CALL sceAvPlayerPause(AvPlayerHandle handle);
s32 AVPLAYER_GAME_CALL sceAvPlayerResume(AvPlayerHandle handle);
s32 AVPLAYER_GAME_CALL sceAvPlayerSetAvSyncMode(AvPlayerHandle handle, AvPlayerAvSyncMode mode);
s32 AVPLAYER_GAME_CALL sceAvPlayerSetLogCallback(AvPlayerLogCallback callback, void* user_data);
s32 AVPLAYER_GAME_CALL sceAvPlayerSetLooping(AvPlayerHandle handle, bool loop);
s32 AVPLAYER_GAME_CALL sceAvPlayerSetTrickSpeed(AvPlayerHandle handle, s32 speed);
s32 AVPLAYER_GAME_CALL sceAvPlayerStart(AvPlayerHandle handle);
s32 AVPLAYER_GAME_CALL sceAvPlayerStop(AvPlayerHandle handle);
s32 AVPLAYER_GAME_CALL sceAvPlayerStreamCount(AvPlayerHandle handle);
s32 AVPLAYER_GAME_CALL sceAvPlayerVprintf(const char* format, void* arguments);

} // namespace Libraries::AvPlayer
