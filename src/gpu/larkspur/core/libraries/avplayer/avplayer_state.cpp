/*
 * Keeps the playback state of one player and stands between the game's calls, the source and the
 * game's event callback. Game calls take source_mutex_, act on the source, change the state and
 * queue events in game_events_; DeliverEvents sends these once that lock is released, because the
 * callback may call straight back into the player. The source's own reports either force a state
 * or go through event_queue_ to the controller thread, which also searches for streams after
 * AddSource and polls for buffering and the end of playback. SetState checks a transition against
 * the current state, while ForceState skips the check.
 */
#include "core/libraries/avplayer/avplayer_state.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "common/logging/log.h"

namespace Libraries::AvPlayer {

namespace {

/// Text of at most 4 bytes, ending at the first zero byte.
std::string_view ShortText(const u8* bytes) {
    // The count is tested before the byte is read, so a code of four nonzero bytes needs no
    // terminator: "eng" followed by zero gives 3 characters, "engl" gives 4.
    std::size_t n = 0;
    while (n < 4 && bytes[n] != 0) {
        ++n;
    }
    return {reinterpret_cast<const char*>(bytes), n};
}

} // namespace

const char* StateName(AvState state) {
    switch (state) {
    case AvState::Unknown:
        return "Unknown";
    case AvState::Initial:
        return "Initial";
    case AvState::AddingSource:
        return "AddingSource";
    case AvState::Ready:
        return "Ready";
    case AvState::Play:
        return "Play";
    case AvState::Stop:
        return "Stop";
    case AvState::EndOfFile:
        return "EndOfFile";
    case AvState::Pause:
        return "Pause";
    case AvState::C0x08:
        return "C0x08";
    case AvState::Jump:
        return "Jump";
    case AvState::TrickMode:
        return "TrickMode";
    case AvState::C0x0B:
        return "C0x0B";
    case AvState::Buffering:
        return "Buffering";
    case AvState::Starting:
        return "Starting";
    case AvState::Error:
        return "Error";
    }
    // Reached only by a value outside the enumerators above; with no default case, the compiler
    // can still warn about an unhandled one.
    return "Unknown";
}

// Two sets of callbacks exist from here on: event_replacement_ keeps the game's own, while the
// copy in init_data_ is redirected to the player's static callbacks, which forward to the game.
AvPlayerState::AvPlayerState(const AvPlayerInitData& init_data)
    : init_data_(init_data), event_replacement_(init_data.event_replacement) {
    if (init_data.default_language != nullptr) {
        // Copies up to and including the zero byte. A text that fills the array is cut there and
        // gets no terminator, so readers must also stop by count, as ShortText does.
        for (std::size_t i = 0; i < sizeof(default_language_); ++i) {
            default_language_[i] = static_cast<u8>(init_data.default_language[i]);
            if (default_language_[i] == 0) {
                break;
            }
        }
    }
    // A game without an event callback can't answer StateReady by calling Start, so it gets auto
    // start even when its auto_start is 0.
    auto_start_ = event_replacement_.event_callback == nullptr || init_data.auto_start != 0;
    init_data_.event_replacement.object_ptr = this;
    init_data_.event_replacement.event_callback =
        auto_start_ ? &AvPlayerState::AutoPlayEventCallback : &AvPlayerState::DefaultEventCallback;
    ForceState(AvState::Initial);
    // Started last, since the thread at once uses the state, the queue and the callbacks set
    // above.
    controller_thread_.Run([this](std::stop_token stop) { AvControllerThread(stop); },
                           "Larkspur:AvController");
}

AvPlayerState::~AvPlayerState() {
    {
        // The exclusive lock waits for calls still using the source. It must be released before
        // the join below: the controller thread may itself be waiting for source_mutex_, and
        // holding it here would then deadlock. That thread copes with a null source until it ends.
        std::unique_lock lock(source_mutex_);
        up_source_.reset();
    }
    if (controller_thread_.Joinable()) {
        controller_thread_.RequestStop();
        controller_thread_.Join();
    }
    // With the controller joined, events still waiting in either queue are dropped without
    // reaching the game.
    event_queue_.Clear();
    std::lock_guard lock(delivery_mutex_);
    game_events_.clear();
}

void AvPlayerState::PostInit(const AvPlayerPostInitData& post_init_data) {
    post_init_data_ = post_init_data;
}

// Events for the game

void AVPLAYER_GAME_CALL AvPlayerState::DefaultEventCallback(void* handle, s32 event_id,
                                                            s32 source_id, void* event_data) {
    // The handle is the player, as set in the constructor. The game gets its own object pointer
    // instead, and source id 0 whatever came in.
    auto* const self = static_cast<AvPlayerState*>(handle);
    const AvPlayerEventReplacement& game = self->event_replacement_;
    if (game.event_callback != nullptr) {
        game.event_callback(game.object_ptr, event_id, 0, event_data);
    }
}

void AVPLAYER_GAME_CALL AvPlayerState::AutoPlayEventCallback(void* handle, s32 event_id,
                                                             s32 source_id, void* event_data) {
    auto* const self = static_cast<AvPlayerState*>(handle);
    // With auto start the game never sees StateReady; the player answers it here by choosing
    // streams and starting. Other events pass through unchanged.
    if (event_id != static_cast<s32>(AvPlayerEvents::StateReady)) {
        DefaultEventCallback(handle, event_id, source_id, event_data);
        return;
    }
    const s32 count = self->GetStreamCount();
    // Covers both a missing source (-1) and a movie with no streams (0).
    if (count <= 0) {
        self->Stop();
        return;
    }
    const std::string_view language = ShortText(self->default_language_);
    // One choice per stream type, indexed by the type's number; the check against TimedText must
    // therefore come before the indexing.
    std::optional<u32> chosen[3];
    for (s32 i = 0; i < count; ++i) {
        AvPlayerStreamInfo info{};
        if (!self->GetStreamInfo(static_cast<u32>(i), info)) {
            self->Stop();
            return;
        }
        if (info.type > static_cast<u32>(AvPlayerStreamType::TimedText)) {
            continue;
        }
        const u8* code = info.type == static_cast<u32>(AvPlayerStreamType::TimedText)
                             ? info.details.subs.language_code
                             : info.details.video.language_code;
        std::optional<u32>& choice = chosen[info.type];
        // The first stream of a type is the fallback, and each language match replaces the choice,
        // so the last match wins. With language "fre" and audio streams 1 "eng", 2 "fre" and 3
        // "fre", the choice goes from 1 to 2 to 3.
        if (!choice) {
            choice = static_cast<u32>(i);
        }
        if (!language.empty() && language == ShortText(code)) {
            choice = static_cast<u32>(i);
        }
    }
    // Enabling waits until the scan is complete, so at most one stream per type is enabled, and
    // comes before Start, when the source takes over the enabled streams.
    for (const std::optional<u32>& choice : chosen) {
        if (choice) {
            self->EnableStream(*choice);
        }
    }
    // This runs inside DeliverEvents, so the nested DeliverEvents in Start returns at once and the
    // outer loop sends the StatePlay queued here.
    self->Start();
}

// Only queues, so it may be called with source_mutex_ held; the caller's side has to reach
// DeliverEvents after releasing it.
void AvPlayerState::EmitEvent(AvPlayerEvents event) {
    std::lock_guard lock(delivery_mutex_);
    game_events_.push_back({event, false, 0});
}

// The separate flag lets a payload of 0 still reach the game as data, unlike an event that has
// none.
void AvPlayerState::EmitEvent(AvPlayerEvents event, u32 payload) {
    std::lock_guard lock(delivery_mutex_);
    game_events_.push_back({event, true, payload});
}

void AvPlayerState::DeliverEvents() {
    std::unique_lock lock(delivery_mutex_);
    // One loop delivers at a time, which keeps the events in order. A second thread, or a callback
    // calling back into the player, leaves its events to that loop; the loop sees them because it
    // checks the queue and clears delivering_ under the same lock.
    if (delivering_) {
        return;
    }
    delivering_ = true;
    while (!game_events_.empty()) {
        const GameEvent event = game_events_.front();
        game_events_.pop_front();
        // Unlocked for the call, so that the callback and other threads can queue further events
        // meanwhile.
        lock.unlock();
        LOG_INFO(kLog, "Sending event to the game: id = {}", EventName(event.event));
        // The data of a warning is valid only during the call.
        u32 payload = event.payload;
        init_data_.event_replacement.event_callback(this, static_cast<s32>(event.event), 0,
                                                    event.has_payload ? &payload : nullptr);
        lock.lock();
    }
    delivering_ = false;
}

// Queues the event that belongs to a state. States such as Starting, EndOfFile and Error have none
// and pass silently.
void AvPlayerState::OnPlaybackStateChanged(AvState state) {
    switch (state) {
    case AvState::Ready:
        EmitEvent(AvPlayerEvents::StateReady);
        break;
    case AvState::Play:
        EmitEvent(AvPlayerEvents::StatePlay);
        break;
    case AvState::Stop:
        EmitEvent(AvPlayerEvents::StateStop);
        break;
    case AvState::Pause:
        EmitEvent(AvPlayerEvents::StatePause);
        break;
    case AvState::Buffering:
        EmitEvent(AvPlayerEvents::StateBuffering);
        break;
    default:
        break;
    }
}

// States

bool AvPlayerState::IsStateTransitionValid(AvState state) const {
    // Read once, so that all comparisons below judge the same state.
    const AvState current = current_state_;
    // True when the current state is in the list, hence the negation in each case.
    const auto refused_from = [current](std::initializer_list<AvState> states) {
        for (const AvState s : states) {
            if (s == current) {
                return true;
            }
        }
        return false;
    };
    switch (state) {
    case AvState::Play:
        // Play can't follow Stop directly; Start forces Starting in between.
        return !refused_from({AvState::Stop, AvState::EndOfFile, AvState::Error});
    case AvState::Pause:
        return !refused_from({AvState::Stop, AvState::EndOfFile, AvState::Starting, AvState::Error});
    case AvState::Jump:
        return !refused_from({AvState::Stop, AvState::EndOfFile, AvState::TrickMode,
                              AvState::Starting, AvState::Error});
    case AvState::TrickMode:
        return !refused_from({AvState::Stop, AvState::EndOfFile, AvState::Jump, AvState::Starting,
                              AvState::Error});
    case AvState::Buffering:
        // Refusing Pause keeps the controller's poll from replacing a pause that came in after it
        // read Play.
        return !refused_from({AvState::Stop, AvState::EndOfFile, AvState::Pause, AvState::Starting,
                              AvState::Error});
    default:
        // Targets without a list, such as Ready or Stop, are accepted from every state.
        return true;
    }
}

// Check and store happen under one lock, so no other transition can slip in between. A refusal
// leaves both states as they were, and callers use the result to decide whether to queue an event.
bool AvPlayerState::SetState(AvState state) {
    std::lock_guard lock(state_mutex_);
    if (!IsStateTransitionValid(state)) {
        LOG_ERROR(kLog, "Invalid state transition: {} -> {}", StateName(current_state_),
                  StateName(state));
        return false;
    }
    previous_state_ = current_state_.load();
    current_state_ = state;
    return true;
}

// For facts that hold whatever the state was, such as an error or the end of the file. It moves
// previous_state_ along too.
void AvPlayerState::ForceState(AvState state) {
    std::lock_guard lock(state_mutex_);
    previous_state_ = current_state_.load();
    current_state_ = state;
}

// Operations

bool AvPlayerState::AddSource(std::string_view path, AvPlayerSourceType source_type) {
    if (path.empty()) {
        LOG_ERROR(kLog, "File path is empty.");
        return false;
    }
    {
        std::unique_lock lock(source_mutex_);
        if (up_source_ != nullptr) {
            LOG_ERROR(kLog, "Only one source is supported.");
            return false;
        }
        up_source_ = std::make_unique<AvPlayerSource>(*this);
        if (!up_source_->Init(init_data_, path)) {
            ForceState(AvState::Error);
            // Dropping the source lets a later AddSource try again instead of being refused as a
            // second one.
            up_source_.reset();
            return false;
        }
    }
    // Set before the event is pushed; the other way round, the controller could already have
    // reached Ready and this would overwrite it. Success means only that the source was opened, as
    // the streams are searched for later.
    ForceState(AvState::AddingSource);
    event_queue_.Push({AvPlayerEventKind::SourceAdded, 0});
    controller_wake_.Notify();
    return true;
}

// The result -1 distinguishes a missing source from one without streams.
s32 AvPlayerState::GetStreamCount() {
    std::shared_lock lock(source_mutex_);
    if (up_source_ == nullptr) {
        LOG_ERROR(kLog, "Could not get stream count. No source.");
        return -1;
    }
    return static_cast<s32>(up_source_->GetStreamCount());
}

bool AvPlayerState::GetStreamInfo(u32 stream_index, AvPlayerStreamInfo& info) {
    std::shared_lock lock(source_mutex_);
    if (up_source_ == nullptr) {
        LOG_ERROR(kLog, "Could not get stream {} info. No source.", stream_index);
        return false;
    }
    return up_source_->GetStreamInfo(stream_index, info);
}

bool AvPlayerState::EnableStream(u32 stream_index) {
    std::shared_lock lock(source_mutex_);
    return up_source_ != nullptr && up_source_->EnableStream(stream_index);
}

// Takes no lock itself: the caller holds source_mutex_, shared in Stop and exclusive in Start. A
// player already in Stop returns false before its source is touched.
bool AvPlayerState::StopSource() {
    if (up_source_ == nullptr || current_state_ == AvState::Stop || !up_source_->Stop()) {
        return false;
    }
    ForceState(AvState::Stop);
    // The controller thread may have seen the source end while it stopped
    // (both hold the lock shared) and sent the stop already: one a stop.
    if (!stop_event_sent_.exchange(true)) {
        EmitEvent(AvPlayerEvents::StateStop);
    }
    return true;
}

bool AvPlayerState::Start() {
    bool started = false;
    {
        // Exclusive, so the controller can't poll the source halfway through a restart.
        std::unique_lock lock(source_mutex_);
        const AvState state = current_state_;
        // Ready and Stop start directly. Another state, such as Play or EndOfFile, must first be
        // stopped, which queues StateStop ahead of StatePlay unless that stop was already
        // reported.
        if (up_source_ == nullptr ||
            (state != AvState::Ready && state != AvState::Stop && !StopSource())) {
            LOG_ERROR(kLog, "Could not start playback.");
        } else {
            // Still true after an earlier stop, which would suppress the StateStop of this
            // playback.
            stop_event_sent_ = false;
            ForceState(AvState::Starting);
            if (up_source_->Start()) {
                // The source's threads are running by now and may already have forced EndOfFile or
                // Error. Play is then refused and no StatePlay sent, yet the start itself counts
                // as done.
                if (SetState(AvState::Play)) {
                    EmitEvent(AvPlayerEvents::StatePlay);
                }
                started = true;
            } else {
                LOG_ERROR(kLog, "Could not start playback.");
                ForceState(AvState::Error);
            }
        }
    }
    DeliverEvents();
    return started;
}

bool AvPlayerState::Stop() {
    bool stopped = false;
    {
        std::shared_lock lock(source_mutex_);
        stopped = StopSource();
    }
    DeliverEvents();
    return stopped;
}

bool AvPlayerState::Pause() {
    bool paused = false;
    {
        std::shared_lock lock(source_mutex_);
        const AvState state = current_state_;
        // Pausing after the end counts as success, though nothing is paused and no event is sent.
        if (state == AvState::EndOfFile) {
            return true;
        }
        if (up_source_ == nullptr || state == AvState::Pause || state == AvState::Ready ||
            state == AvState::Initial || state == AvState::Unknown ||
            state == AvState::AddingSource) {
            LOG_ERROR(kLog, "Could not pause playback.");
            return false;
        }
        up_source_->Pause();
        if (SetState(AvState::Pause)) {
            EmitEvent(AvPlayerEvents::StatePause);
            paused = true;
        }
    }
    DeliverEvents();
    return paused;
}

bool AvPlayerState::Resume() {
    {
        std::shared_lock lock(source_mutex_);
        if (up_source_ == nullptr || current_state_ != AvState::Pause) {
            LOG_ERROR(kLog, "Could not resume playback.");
            return false;
        }
        up_source_->Resume();
        // Copied first, because SetState moves Pause into previous_state_ and the event still
        // needs the old value. After Play then Pause, this is Play, and StatePlay is queued.
        const AvState state = previous_state_;
        SetState(state);
        OnPlaybackStateChanged(state);
    }
    DeliverEvents();
    return true;
}

void AvPlayerState::SetAvSyncMode(AvPlayerAvSyncMode sync_mode) {
    sync_mode_ = sync_mode;
}

AvPlayerAvSyncMode AvPlayerState::GetSyncMode() {
    return sync_mode_;
}

bool AvPlayerState::GetVideoData(AvPlayerFrameInfo& video_info) {
    // The shared lock keeps the source from being dropped or restarted while a frame is taken,
    // without blocking other readers.
    std::shared_lock lock(source_mutex_);
    return up_source_ != nullptr && up_source_->GetVideoData(video_info);
}

bool AvPlayerState::GetVideoData(AvPlayerFrameInfoEx& video_info) {
    std::shared_lock lock(source_mutex_);
    return up_source_ != nullptr && up_source_->GetVideoData(video_info);
}

bool AvPlayerState::GetAudioData(AvPlayerFrameInfo& audio_info) {
    std::shared_lock lock(source_mutex_);
    return up_source_ != nullptr && up_source_->GetAudioData(audio_info);
}

bool AvPlayerState::IsActive() {
    std::shared_lock lock(source_mutex_);
    const AvState state = current_state_;
    // Stop and Error answer without asking the source; EndOfFile still asks, since decoded frames
    // may remain to be played.
    if (up_source_ == nullptr || state == AvState::Stop || state == AvState::Error) {
        return false;
    }
    return up_source_->IsActive();
}

u64 AvPlayerState::CurrentTime() {
    std::shared_lock lock(source_mutex_);
    if (up_source_ == nullptr) {
        LOG_ERROR(kLog, "Could not get current time. No source.");
        return 0;
    }
    return up_source_->CurrentTime();
}

bool AvPlayerState::SetLooping(bool is_looping) {
    std::shared_lock lock(source_mutex_);
    if (up_source_ == nullptr) {
        LOG_ERROR(kLog, "Could not set loop flag. No source.");
        return false;
    }
    up_source_->SetLooping(is_looping);
    return true;
}

// From the source

void AvPlayerState::OnWarning(u32 id) {
    // Queued for the controller rather than sent, so a warning raised on a decoder thread doesn't
    // run the game's callback there.
    event_queue_.Push({AvPlayerEventKind::Warning, id});
    controller_wake_.Notify();
}

// Like OnEOF, takes only state_mutex_. Start and Stop can hold source_mutex_ while the source
// joins its threads, so waiting for that mutex here could deadlock.
void AvPlayerState::OnError() {
    ForceState(AvState::Error);
}

// Marks the end of the file, not of playback: StateStop follows from UpdateEndOfFileState once the
// source is no longer active.
void AvPlayerState::OnEOF() {
    ForceState(AvState::EndOfFile);
}

// The controller thread

void AvPlayerState::ProcessEvent() {
    std::lock_guard lock(event_handler_mutex_);
    const std::optional<AvPlayerEvent> event = event_queue_.Pop();
    if (!event) {
        return;
    }
    switch (event->event) {
    case AvPlayerEventKind::Warning:
        EmitEvent(AvPlayerEvents::WarningId, event->payload);
        break;
    case AvPlayerEventKind::SourceAdded: {
        bool found = false;
        {
            // Exclusive while the stream list is built, and released before the state changes. The
            // source may already be gone if the player is being destroyed.
            std::unique_lock source_lock(source_mutex_);
            found = up_source_ != nullptr && up_source_->FindStreams();
        }
        if (found) {
            SetState(AvState::Ready);
            OnPlaybackStateChanged(AvState::Ready);
        } else {
            // Adds a new event for the next turn of the controller loop, so the state is already
            // Error when the game hears of the warning.
            OnWarning(static_cast<u32>(ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED));
            ForceState(AvState::Error);
        }
        break;
    }
    }
}

void AvPlayerState::UpdateBufferingState() {
    switch (current_state_) {
    case AvState::EndOfFile:
        UpdateEndOfFileState();
        break;
    case AvState::Buffering: {
        std::shared_lock lock(source_mutex_);
        // Leaving Buffering asks for 10 frames and entering it asks for 0, so the state doesn't
        // flip back and forth on one condition. SetState comes last in both tests: it runs only
        // when the source agrees, and the event follows only a transition that was made.
        if (up_source_ != nullptr && up_source_->HasFrames(10) && SetState(AvState::Play)) {
            EmitEvent(AvPlayerEvents::StatePlay);
        }
        break;
    }
    case AvState::Play: {
        std::shared_lock lock(source_mutex_);
        if (up_source_ != nullptr && !up_source_->HasFrames(0) && SetState(AvState::Buffering)) {
            EmitEvent(AvPlayerEvents::StateBuffering);
        }
        break;
    }
    default:
        break;
    }
}

void AvPlayerState::UpdateEndOfFileState() {
    std::shared_lock lock(source_mutex_);
    // The exchange must stay last, or a poll made while the source is still active would use up
    // the flag and StateStop would never be sent. The state itself stays EndOfFile.
    if (up_source_ != nullptr && !up_source_->IsActive() && !stop_event_sent_.exchange(true)) {
        EmitEvent(AvPlayerEvents::StateStop);
    }
}

void AvPlayerState::AvControllerThread(std::stop_token stop) {
    while (!stop.stop_requested()) {
        // Handles one event per turn and polls the source only when the queue is empty.
        if (!event_queue_.Empty()) {
            ProcessEvent();
        } else {
            // The timeout drives the polling: running out of frames or finishing playback pushes
            // no event, so the state is looked at about every 5 ms.
            controller_wake_.WaitFor(stop, std::chrono::milliseconds(5),
                                     [this] { return !event_queue_.Empty(); });
            if (stop.stop_requested()) {
                break;
            }
            UpdateBufferingState();
        }
        // No source lock is held here, so the game's callback may call Start or Stop from this
        // thread.
        DeliverEvents();
    }
}

} // namespace Libraries::AvPlayer
