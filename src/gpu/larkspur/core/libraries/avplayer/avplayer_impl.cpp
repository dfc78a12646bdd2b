/*
 * Puts a player handle in front of the state machine, turning most bool results into 0 or a
 * failure code. The constructor keeps two copies of the game's record: one untouched, and one
 * whose callbacks point back at this object. A callback made by the library therefore arrives here
 * first, finds the game's own function in the untouched copy and calls it. The file callbacks
 * share one mutex, while the memory callbacks take no lock. Both copies have to outlive the state
 * machine, which still frees memory through them while it is torn down.
 */
#include "core/libraries/avplayer/avplayer_impl.h"

#include "common/logging/log.h"
#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_state.h"

namespace Libraries::AvPlayer {

namespace {

// The handle is the object pointer that the constructor stored in the patched record, so the cast
// holds only for callbacks reached through that record.
AvPlayer& Self(void* handle) {
    return *static_cast<AvPlayer*>(handle);
}

// False carries no reason, so the game sees the same code whatever failed below.
s32 Answer(bool ok) {
    return ok ? 0 : ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
}

} // namespace

// The forwarders call the game's own function of the same slot with the
// game's own object pointer.

void* AVPLAYER_GAME_CALL AvPlayer::Allocate(void* handle, u32 alignment, u32 size) {
    // Reads the untouched record; the patched one would lead straight back into this function and
    // recurse without end.
    const AvPlayerMemAllocator& game = Self(handle).init_data_original_.memory_replacement;
    return game.allocate(game.object_ptr, alignment, size);
}

void AVPLAYER_GAME_CALL AvPlayer::Deallocate(void* handle, void* memory) {
    const AvPlayerMemAllocator& game = Self(handle).init_data_original_.memory_replacement;
    game.deallocate(game.object_ptr, memory);
}

// Texture memory has its own pair of game functions, so what is allocated here has to go back
// through DeallocateTexture, not Deallocate.
void* AVPLAYER_GAME_CALL AvPlayer::AllocateTexture(void* handle, u32 alignment, u32 size) {
    const AvPlayerMemAllocator& game = Self(handle).init_data_original_.memory_replacement;
    return game.allocate_texture(game.object_ptr, alignment, size);
}

void AVPLAYER_GAME_CALL AvPlayer::DeallocateTexture(void* handle, void* memory) {
    const AvPlayerMemAllocator& game = Self(handle).init_data_original_.memory_replacement;
    game.deallocate_texture(game.object_ptr, memory);
}

s32 AVPLAYER_GAME_CALL AvPlayer::OpenFile(void* handle, const char* filename) {
    AvPlayer& self = Self(handle);
    // The lock is held across the game's own callback, so file calls from other threads wait for
    // it. The mutex is not recursive: the game's function must not come back into these file
    // forwarders on the same thread.
    std::lock_guard lock(self.file_io_mutex_);
    const AvPlayerFileReplacement& game = self.init_data_original_.file_replacement;
    return game.open(game.object_ptr, filename);
}

s32 AVPLAYER_GAME_CALL AvPlayer::CloseFile(void* handle) {
    AvPlayer& self = Self(handle);
    std::lock_guard lock(self.file_io_mutex_);
    const AvPlayerFileReplacement& game = self.init_data_original_.file_replacement;
    return game.close(game.object_ptr);
}

s32 AVPLAYER_GAME_CALL AvPlayer::ReadOffsetFile(void* handle, u8* buffer, u64 position,
                                                u32 length) {
    AvPlayer& self = Self(handle);
    std::lock_guard lock(self.file_io_mutex_);
    const AvPlayerFileReplacement& game = self.init_data_original_.file_replacement;
    // The position travels with each read, so no seek has to be paired with it. The game's answer
    // passes unchanged, and the caller sorts out short, zero and negative results.
    return game.read_offset(game.object_ptr, buffer, position, length);
}

u64 AVPLAYER_GAME_CALL AvPlayer::SizeFile(void* handle) {
    AvPlayer& self = Self(handle);
    std::lock_guard lock(self.file_io_mutex_);
    const AvPlayerFileReplacement& game = self.init_data_original_.file_replacement;
    return game.size(game.object_ptr);
}

AvPlayer::AvPlayer(const AvPlayerInitData& data) : init_data_(data), init_data_original_(data) {
    AvPlayerMemAllocator& memory = init_data_.memory_replacement;
    // The memory functions are replaced without a test, so the game has to supply all four.
    memory.object_ptr = this;
    memory.allocate = &AvPlayer::Allocate;
    memory.deallocate = &AvPlayer::Deallocate;
    memory.allocate_texture = &AvPlayer::AllocateTexture;
    memory.deallocate_texture = &AvPlayer::DeallocateTexture;

    const AvPlayerFileReplacement& game_file = data.file_replacement;
    AvPlayerFileReplacement& file = init_data_.file_replacement;
    // AvPlayerSource::Init looks only at `open` to choose its route, so a partial set must not
    // leave that pointer in place.
    if (game_file.open != nullptr && game_file.close != nullptr &&
        game_file.read_offset != nullptr && game_file.size != nullptr) {
        file.object_ptr = this;
        file.open = &AvPlayer::OpenFile;
        file.close = &AvPlayer::CloseFile;
        file.read_offset = &AvPlayer::ReadOffsetFile;
        file.size = &AvPlayer::SizeFile;
    } else {
        // All four or none: the source reads through the host's files.
        file = {};
    }
    // Built last, once every callback in the record has its final value.
    state_ = std::make_unique<AvPlayerState>(init_data_);
}

AvPlayer::~AvPlayer() {
    // The state machine first: it stops the source, whose buffers go back
    // through the forwarders above.
    state_.reset();
}

s32 AvPlayer::PostInit(const AvPlayerPostInitData& data) {
    state_->PostInit(data);
    return 0;
}

s32 AvPlayer::AddSource(std::string_view path) {
    return AddSourceEx(path, AvPlayerSourceType::Unknown);
}

s32 AvPlayer::AddSourceEx(std::string_view path, AvPlayerSourceType source_type) {
    // Worked out even when the caller names a type, because the state machine receives the path's
    // type; the caller's own type only decides the refusal below.
    const AvPlayerSourceType from_path = GetSourceType(path);
    if (source_type == AvPlayerSourceType::Unknown) {
        source_type = from_path;
    }
    if (source_type == AvPlayerSourceType::Hls) {
        LOG_ERROR("Lib.AvPlayer", "HTTP Live Streaming is not implemented");
        return ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED;
    }
    if (state_ == nullptr) {
        return ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
    }
    return Answer(state_->AddSource(path, from_path));
}

s32 AvPlayer::GetStreamCount() {
    return state_ != nullptr ? state_->GetStreamCount() : ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
}

s32 AvPlayer::GetStreamInfo(u32 stream_index, AvPlayerStreamInfo& info) {
    return Answer(state_ != nullptr && state_->GetStreamInfo(stream_index, info));
}

s32 AvPlayer::EnableStream(u32 stream_index) {
    return Answer(state_ != nullptr && state_->EnableStream(stream_index));
}

s32 AvPlayer::Start() {
    return Answer(state_ != nullptr && state_->Start());
}

s32 AvPlayer::Pause() {
    return Answer(state_ != nullptr && state_->Pause());
}

s32 AvPlayer::Resume() {
    return Answer(state_ != nullptr && state_->Resume());
}

s32 AvPlayer::Stop() {
    return Answer(state_ != nullptr && state_->Stop());
}

s32 AvPlayer::SetAvSyncMode(AvPlayerAvSyncMode sync_mode) {
    if (state_ != nullptr) {
        state_->SetAvSyncMode(sync_mode);
    }
    return 0;
}

// False means that no frame was handed out, which is an ordinary answer during playback and so has
// no error code.
bool AvPlayer::GetVideoData(AvPlayerFrameInfo& video_info) {
    return state_ != nullptr && state_->GetVideoData(video_info);
}

bool AvPlayer::GetVideoData(AvPlayerFrameInfoEx& video_info) {
    return state_ != nullptr && state_->GetVideoData(video_info);
}

bool AvPlayer::GetAudioData(AvPlayerFrameInfo& audio_info) {
    return state_ != nullptr && state_->GetAudioData(audio_info);
}

bool AvPlayer::IsActive() {
    return state_ != nullptr && state_->IsActive();
}

u64 AvPlayer::CurrentTime() {
    return state_ != nullptr ? state_->CurrentTime() : 0;
}

bool AvPlayer::SetLooping(bool is_looping) {
    return state_ != nullptr && state_->SetLooping(is_looping);
}

} // namespace Libraries::AvPlayer
