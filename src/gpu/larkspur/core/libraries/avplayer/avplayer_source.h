#pragma once

// The playback source of one player: it opens the movie through FFmpeg (by
// the game's file callbacks or a host path), lists the streams it can play,
// owns the frame buffers in game memory, runs the demuxer and the two
// decoder threads, keeps the playback clock and hands frames out. FFmpeg's
// own types are only named here; its headers stay in the .cpp files.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_types.h"
#include "core/libraries/avplayer/hle_thread.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace Libraries::AvPlayer {

/// What the source tells its player, from any of its threads.
class AvPlayerStateCallback {
public:
    virtual ~AvPlayerStateCallback() = default;
    virtual AvPlayerAvSyncMode GetSyncMode() = 0;
    virtual void OnWarning(u32 id) = 0;
    virtual void OnError() = 0;
    virtual void OnEOF() = 0;
};

/// Memory from the game's allocator, given back to it when dropped.
class GuestBuffer {
public:
    GuestBuffer() = default;
    GuestBuffer(const AvPlayerMemAllocator& allocator, u32 alignment, u32 size, bool is_texture);
    ~GuestBuffer();
    GuestBuffer(GuestBuffer&& other) noexcept;
    GuestBuffer& operator=(GuestBuffer&& other) noexcept;
    GuestBuffer(const GuestBuffer&) = delete;
    GuestBuffer& operator=(const GuestBuffer&) = delete;

    u8* GetBuffer() const {
        return data_;
    }
    u64 GetSize() const {
        return size_;
    }

private:
    void Release();

    const AvPlayerMemAllocator* allocator_ = nullptr;
    u8* data_ = nullptr;
    u64 size_ = 0;
    bool is_texture_ = false;
};

/// A decoded frame in game memory and the record that describes it (audio
/// frames use the record in the shape of an AvPlayerFrameInfo).
struct Frame {
    GuestBuffer buffer;
    AvPlayerFrameInfoEx info;
};

struct AVPacketDeleter {
    void operator()(AVPacket* packet) const;
};
struct AVFrameDeleter {
    void operator()(AVFrame* frame) const;
};
using AVPacketPtr = std::unique_ptr<AVPacket, AVPacketDeleter>;
using AVFramePtr = std::unique_ptr<AVFrame, AVFrameDeleter>;

/// Lets FFmpeg read a movie through something other than a host path.
class IDataStreamer {
public:
    virtual ~IDataStreamer() = default;
    virtual bool Init(std::string_view path) = 0;
    virtual void Reset() = 0;
    virtual AVIOContext* GetContext() = 0;
};

/// Reads through the game's file replacement callbacks.
class AvPlayerFileStreamer final : public IDataStreamer {
public:
    explicit AvPlayerFileStreamer(const AvPlayerFileReplacement& file_replacement);
    ~AvPlayerFileStreamer() override;

    bool Init(std::string_view path) override;
    void Reset() override;
    AVIOContext* GetContext() override {
        return avio_context_;
    }

    /// FFmpeg's read and seek callbacks (opaque = the streamer).
    static int ReadPacket(void* opaque, u8* buffer, int size);
    static s64 Seek(void* opaque, s64 offset, int whence);

private:
    AvPlayerFileReplacement file_replacement_;
    s32 fd_ = -1;
    std::atomic<u64> position_{0};
    u64 file_size_ = 0;
    AVIOContext* avio_context_ = nullptr;
};

class AvPlayerSource {
public:
    explicit AvPlayerSource(AvPlayerStateCallback& state);
    ~AvPlayerSource();
    AvPlayerSource(const AvPlayerSource&) = delete;
    AvPlayerSource& operator=(const AvPlayerSource&) = delete;

    bool Init(const AvPlayerInitData& init_data, std::string_view path);
    bool FindStreams();
    u32 GetStreamCount() const;
    bool GetStreamInfo(u32 stream_index, AvPlayerStreamInfo& info) const;
    bool EnableStream(u32 stream_index);
    bool Start();
    bool Stop();
    void Pause();
    void Resume();
    void SetLooping(bool is_looping);
    bool GetVideoData(AvPlayerFrameInfo& video_info);
    bool GetVideoData(AvPlayerFrameInfoEx& video_info);
    bool GetAudioData(AvPlayerFrameInfo& audio_info);
    bool IsActive() const;
    bool HasFrames(u32 num_frames) const;
    u64 CurrentTime() const;
    bool HasRunningThreads() const;

    /// The buffers a started source allocates (for the records' sizes).
    static u32 VideoPitch(u32 width);
    static u32 VideoBufferHeight(u32 height);

private:
    struct Stream {
        u64 index;
        AvPlayerStreamInfo info;
    };
    using Clock = std::chrono::steady_clock;

    void DemuxerThread(std::stop_token stop);
    void VideoDecoderThread(std::stop_token stop);
    void AudioDecoderThread(std::stop_token stop);

    /// One decoder thread's loop; video selects the queues and contexts.
    void DecoderLoop(std::stop_token stop, bool video);
    /// Receives every frame the decoder has ready; false (logged) at an
    /// error, which ends the stream.
    bool ReceiveFrames(std::stop_token stop, bool video);
    /// Converts, copies and queues one decoded frame; false at an error.
    bool HandOver(const AVFrame& decoded, GuestBuffer buffer, bool video);
    /// Ends a stream whose decoder met an error, as its last packet would.
    void EndStream(bool video);
    AVFramePtr ConvertVideoFrame(const AVFrame& frame);
    AVFramePtr ConvertAudioFrame(const AVFrame& frame);
    /// The frame copied into the buffer (which moves into it); none, with a
    /// warning and the buffer left as it was, when the frame does not fit.
    std::optional<Frame> PrepareVideoFrame(GuestBuffer& buffer, const AVFrame& frame);
    std::optional<Frame> PrepareAudioFrame(GuestBuffer& buffer, const AVFrame& frame);
    u64 FrameTimestampMs(const AVFrame& frame, u32 stream_index) const;
    AvPlayerStreamInfo CreateStreamInfo(u32 stream_index) const;
    u64 DurationMillis(u32 stream_index) const;
    bool OpenDecoder(u32 stream_index, bool video);
    void NotifyAll();
    /// Stops and joins the decoders, then the demuxer.
    void StopThreads();
    /// Gives every frame buffer back to the game and resets the clock and flags.
    void ClearPlayback();
    s64 NowNs() const;

    AvPlayerStateCallback& state_;
    std::vector<Stream> streams_;
    u64 duration_ = 0;
    AvPlayerMemAllocator memory_replacement_{};
    u32 num_output_video_framebuffers_ = 2;

    std::atomic<bool> is_looping_{false};
    std::atomic<bool> is_paused_{false};
    std::atomic<bool> is_eof_{false};
    /// Set once the decoders have ended after the end of the file: until
    /// then a decoder may still give out the frames it holds back.
    std::atomic<bool> is_drained_{false};
    /// Set when the stream's decoder ended at an error (its packet queue is
    /// closed then).
    std::atomic<bool> video_ended_{false};
    std::atomic<bool> audio_ended_{false};

    std::unique_ptr<IDataStreamer> up_data_streamer_;

    AvPlayerQueue<GuestBuffer> audio_buffers_;
    AvPlayerQueue<GuestBuffer> video_buffers_;
    AvPlayerQueue<AVPacketPtr> audio_packets_;
    AvPlayerQueue<AVPacketPtr> video_packets_;
    AvPlayerQueue<Frame> audio_frames_;
    AvPlayerQueue<Frame> video_frames_;
    /// The frames last handed to the game, whose memory it may still read.
    std::mutex handout_mutex_;
    std::optional<Frame> current_video_frame_;
    std::optional<Frame> current_audio_frame_;

    /// The streams the game enabled (container indexes), under enable_mutex_.
    std::mutex enable_mutex_;
    std::optional<u32> enabled_video_;
    std::optional<u32> enabled_audio_;
    /// The enabled streams taken when playback starts, which the playback
    /// threads use.
    std::optional<u32> video_stream_index_;
    std::optional<u32> audio_stream_index_;

    EventCV audio_packets_cv_;
    EventCV audio_frames_cv_;
    EventCV audio_buffers_cv_;
    EventCV video_packets_cv_;
    EventCV video_frames_cv_;
    EventCV video_buffers_cv_;

    std::mutex state_mutex_;
    Kernel::Thread demuxer_thread_;
    Kernel::Thread video_decoder_thread_;
    Kernel::Thread audio_decoder_thread_;

    AVFormatContext* avformat_context_ = nullptr;
    AVCodecContext* video_codec_context_ = nullptr;
    AVCodecContext* audio_codec_context_ = nullptr;
    SwrContext* swr_context_ = nullptr;
    SwsContext* sws_context_ = nullptr;

    // The clock, read without a lock by the game's threads. Times are
    // steady-clock nanoseconds; kNoTime marks an unset one.
    static constexpr s64 kNoTime = INT64_MIN;
    std::atomic<s64> last_audio_ts_{kNoTime};
    std::atomic<s64> last_audio_time_{kNoTime};
    std::atomic<s64> start_time_{kNoTime};
    std::atomic<s64> pause_time_{0};
    std::atomic<s64> paused_total_{0};
};

} // namespace Libraries::AvPlayer

namespace Libraries::Videodec {

/// Copies an NV12 frame into a frame buffer of pitch (width rounded up to
/// 64) times height rounded up to 16 rows of luma and half as many of
/// chroma, repeating the last rows below the frame. False, and nothing
/// written, when the buffer of size bytes is too small for that layout.
bool CopyNV12Data(u8* destination, u64 size, const AVFrame& frame);

} // namespace Libraries::Videodec
