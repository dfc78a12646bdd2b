#pragma once

// The player behind one handle: its state, the validated state changes, the
// controller thread with its event queue, auto start, buffering and the end
// of the movie, and the events the game's callback receives.
//
// The game's callback is never called with the source lock or the state lock
// held: events wait in a queue of their own and are delivered, in order, by
// the thread that sent them once it has released its locks (or by the thread
// already delivering). A handler may therefore call any operation of the same
// player.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string_view>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_source.h"
#include "core/libraries/avplayer/avplayer_types.h"
#include "core/libraries/avplayer/hle_thread.h"

namespace Libraries::AvPlayer {

enum class AvState : u32 {
    Unknown = 0,
    Initial = 1,
    AddingSource = 2,
    Ready = 3,
    Play = 4,
    Stop = 5,
    EndOfFile = 6,
    Pause = 7,
    C0x08 = 8,
    Jump = 9,
    TrickMode = 10,
    C0x0B = 11,
    Buffering = 12,
    Starting = 13,
    Error = 14,
};

const char* StateName(AvState state);

enum class AvPlayerEventKind : u32 {
    Warning = 22,
    SourceAdded = 40,
};

struct AvPlayerEvent {
    AvPlayerEventKind event;
    u32 payload;
};

class AvPlayerState final : public AvPlayerStateCallback {
public:
    explicit AvPlayerState(const AvPlayerInitData& init_data);
    ~AvPlayerState() override;
    AvPlayerState(const AvPlayerState&) = delete;
    AvPlayerState& operator=(const AvPlayerState&) = delete;

    void PostInit(const AvPlayerPostInitData& post_init_data);
    bool AddSource(std::string_view path, AvPlayerSourceType source_type);
    s32 GetStreamCount();
    bool GetStreamInfo(u32 stream_index, AvPlayerStreamInfo& info);
    bool EnableStream(u32 stream_index);
    bool Start();
    bool Stop();
    bool Pause();
    bool Resume();
    void SetAvSyncMode(AvPlayerAvSyncMode sync_mode);
    bool GetVideoData(AvPlayerFrameInfo& video_info);
    bool GetVideoData(AvPlayerFrameInfoEx& video_info);
    bool GetAudioData(AvPlayerFrameInfo& audio_info);
    bool IsActive();
    u64 CurrentTime();
    bool SetLooping(bool is_looping);

    AvState GetState() const {
        return current_state_;
    }

    // From the source's threads.
    AvPlayerAvSyncMode GetSyncMode() override;
    void OnWarning(u32 id) override;
    void OnError() override;
    void OnEOF() override;

private:
    struct GameEvent {
        AvPlayerEvents event;
        bool has_payload;
        u32 payload;
    };

    static void AVPLAYER_GAME_CALL DefaultEventCallback(void* handle, s32 event_id,
                                                        s32 source_id, void* event_data);
    static void AVPLAYER_GAME_CALL AutoPlayEventCallback(void* handle, s32 event_id,
                                                         s32 source_id, void* event_data);

    /// Queues an event for the game; DeliverEvents calls the callback.
    void EmitEvent(AvPlayerEvents event);
    void EmitEvent(AvPlayerEvents event, u32 payload);
    /// Calls the callback for every queued event, in order. Called with no
    /// lock of the player held; returns at once on a thread that is already
    /// delivering or while another thread delivers (which takes these too).
    void DeliverEvents();
    void OnPlaybackStateChanged(AvState state);
    /// A change by the transition rules; false (logged) when refused.
    bool SetState(AvState state);
    /// A change without the rules.
    void ForceState(AvState state);
    bool IsStateTransitionValid(AvState state) const;
    /// Stop's steps, with the source lock held in either mode.
    bool StopSource();
    void ProcessEvent();
    void UpdateBufferingState();
    void UpdateEndOfFileState();
    void AvControllerThread(std::stop_token stop);

    std::unique_ptr<AvPlayerSource> up_source_;
    AvPlayerInitData init_data_;
    AvPlayerPostInitData post_init_data_{};
    AvPlayerEventReplacement event_replacement_;
    bool auto_start_ = false;
    u8 default_language_[4] = {};
    std::atomic<AvPlayerAvSyncMode> sync_mode_{AvPlayerAvSyncMode::Default};

    std::atomic<AvState> current_state_{AvState::Unknown};
    std::atomic<AvState> previous_state_{AvState::Unknown};
    std::atomic<bool> stop_event_sent_{false};

    std::shared_mutex source_mutex_;
    std::mutex state_mutex_;
    std::mutex event_handler_mutex_;

    std::mutex delivery_mutex_;
    std::deque<GameEvent> game_events_;
    bool delivering_ = false;

    AvPlayerQueue<AvPlayerEvent> event_queue_;
    EventCV controller_wake_;
    Kernel::Thread controller_thread_;
};

} // namespace Libraries::AvPlayer
