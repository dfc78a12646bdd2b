// The three threads of a started source: the demuxer fills the packet
// queues, the decoders turn packets into NV12 frames and signed 16-bit audio
// in the game's frame buffers; and the plane copy into a frame buffer.

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/logging/log.h"
#include "core/libraries/avplayer/avplayer_ffmpeg.h"
#include "core/libraries/avplayer/avplayer_host.h"
#include "core/libraries/avplayer/avplayer_source.h"

namespace Libraries::AvPlayer {

using namespace Detail;

namespace {

// These are soft limits. The demuxer reads on while either queue is below its own limit, because
// it cannot choose which stream the next packet belongs to. With 40 video packets and 3 audio
// packets it still reads, so the audio decoder is not starved.
constexpr std::size_t kMaxVideoPackets = 31;
constexpr std::size_t kMaxAudioPackets = 9;

} // namespace

// Wakes the waiters of all six queues so that they test their conditions again. The demuxer needs
// this after setting is_eof_, since a decoder blocked on an empty packet queue would otherwise not
// notice the end.
void AvPlayerSource::NotifyAll() {
    for (EventCV* cv : {&video_packets_cv_, &audio_packets_cv_, &video_frames_cv_,
                        &audio_frames_cv_, &video_buffers_cv_, &audio_buffers_cv_}) {
        cv->Notify();
    }
}

// Reads packets until the end of the movie, a stop or an error, and then waits for both decoders.
// The error paths return directly after OnError, so only an exit through the end of the loop sets
// is_eof_ and is_drained_.
void AvPlayerSource::DemuxerThread(std::stop_token stop) {
    LOG_INFO(kLog, "Demuxer Thread started");
    bool reached_end = false;
    while (!stop.stop_requested()) {
        // Evaluated anew on each round because the decoder threads can end their stream through
        // EndStream at any time.
        const bool video_open = video_stream_index_ && !video_ended_;
        const bool audio_open = audio_stream_index_ && !audio_ended_;
        if (!video_open && !audio_open) {
            // Every stream ended at an error of its decoder: nothing more is played.
            LOG_INFO(kLog, "Every stream has ended in demuxer. Exiting.");
            reached_end = true;
            break;
        }
        // A movie without video never waits for the video queue (it stays
        // empty); one whose video ended waits only for the audio queue.
        const bool read = (!video_ended_ && video_packets_.Size() < kMaxVideoPackets) ||
                          (audio_open && audio_packets_.Size() < kMaxAudioPackets);
        // The decoders send no notification when they take a packet, so a full queue is polled. A
        // stop request is therefore noticed after roughly one 5 ms sleep.
        if (!read) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        AVPacketPtr packet(Av().av_packet_alloc());
        if (packet == nullptr) {
            LOG_ERROR(kLog, "Could not allocate a packet");
            state_.OnError();
            return;
        }
        const int result = Av().av_read_frame(avformat_context_, packet.get());
        if (result >= 0) {
            // An empty optional compares unequal to every index, so a missing stream receives
            // nothing. A packet of an unselected stream matches neither branch and is freed with
            // its pointer at the end of the round.
            const auto stream = static_cast<u32>(packet->stream_index);
            if (video_stream_index_ == stream) {
                video_packets_.Push(std::move(packet));
                video_packets_cv_.Notify();
            } else if (audio_stream_index_ == stream) {
                audio_packets_.Push(std::move(packet));
                audio_packets_cv_.Notify();
            }
            continue;
        }
        if (result == AVERROR_EOF && is_looping_) {
            LOG_INFO(kLog, "EOF reached in demuxer. Looping the source...");
            state_.OnWarning(ORBIS_AVPLAYER_ERROR_WAR_LOOPING_BACK);
            // The byte position is rewound first, then each selected stream is sought to timestamp
            // 0. is_eof_ stays false, so the decoders are not drained and keep running across the
            // jump.
            Av().avio_seek(avformat_context_->pb, 0, SEEK_SET);
            for (const std::optional<u32>& index : {video_stream_index_, audio_stream_index_}) {
                if (index) {
                    Av().avformat_seek_file(avformat_context_, static_cast<int>(*index), 0, 0,
                                       SeekLimit(*avformat_context_->streams[*index]), 0);
                }
            }
            continue;
        }
        if (result == AVERROR_EOF) {
            LOG_INFO(kLog, "EOF reached in demuxer. Exiting.");
            reached_end = true;
            break;
        }
        LOG_ERROR(kLog, "Could not read AV frame: error = {}", result);
        state_.OnError();
        return;
    }
    // The order matters: the flag is set before the wake-up so that the woken decoders see it, and
    // is_drained_ follows only when both have finished and can add no more frames. OnEOF comes
    // last, when the frame queues have received everything.
    is_eof_ = true;
    NotifyAll();
    video_decoder_thread_.WaitDone();
    audio_decoder_thread_.WaitDone();
    is_drained_ = true;
    // A stop is not the end of the movie: only a real end moves the player on.
    if (reached_end) {
        state_.OnEOF();
    }
    LOG_INFO(kLog, "Demuxer Thread exited normally");
}

void AvPlayerSource::EndStream(bool video) {
    // The stream ends here as at its last packet: what is still queued is
    // never decoded, and the demuxer's later packets of it are dropped, so
    // the source ends once the other stream and the frames handed out have.
    (video ? video_packets_ : audio_packets_).Close();
    (video ? video_ended_ : audio_ended_) = true;
}

void AvPlayerSource::VideoDecoderThread(std::stop_token stop) {
    LOG_INFO(kLog, "Video Decoder Thread started");
    DecoderLoop(stop, true);
}

void AvPlayerSource::AudioDecoderThread(std::stop_token stop) {
    LOG_INFO(kLog, "Audio Decoder Thread started");
    DecoderLoop(stop, false);
}

// Serves both streams, with the flag choosing queue, codec and wake-up. The loop ends on a stop,
// at the end of the file once the queue is empty, or on a codec failure; only the failure goes
// through EndStream.
void AvPlayerSource::DecoderLoop(std::stop_token stop, bool video) {
    AvPlayerQueue<AVPacketPtr>& packets = video ? video_packets_ : audio_packets_;
    EventCV& packets_cv = video ? video_packets_cv_ : audio_packets_cv_;
    AVCodecContext* const context = video ? video_codec_context_ : audio_codec_context_;
    const bool enabled = video ? video_stream_index_.has_value() : audio_stream_index_.has_value();
    const char* const kind = video ? "video" : "audio";
    const auto exited = [&] {
        if (video) {
            LOG_INFO(kLog, "Video Decoder Thread exited normally");
        } else {
            LOG_INFO(kLog, "Audio Decoder Thread exited normally");
        }
    };
    // The last frames the decoder holds back for reordering come out only
    // after an empty packet.
    const auto drain = [&] {
        // A null packet puts the codec into draining mode, after which it takes no more input
        // without a flush. That is why this runs only just before the thread returns.
        if (enabled && context != nullptr && Av().avcodec_send_packet(context, nullptr) >= 0) {
            ReceiveFrames(stop, video);
        }
    };
    while (true) {
        if (stop.stop_requested()) {
            exited();
            return;
        }
        // is_eof_ has to be read before the queue. The demuxer sets it after its last push, so an
        // empty queue seen afterwards is final; in the opposite order a last packet could arrive
        // between the two tests and be lost.
        if (is_eof_ && packets.Empty()) {
            drain();
            exited();
            return;
        }
        if (packets.Empty()) {
            // The wait can end for a packet, the end of the file or a stop, so the loop starts
            // over and lets the tests above tell which it was.
            packets_cv.Wait(stop, [&] { return !packets.Empty() || is_eof_; });
            continue;
        }
        std::optional<AVPacketPtr> packet = packets.Pop();
        if (!packet || !enabled || context == nullptr) {
            continue;
        }
        int result = Av().avcodec_send_packet(context, packet->get());
        if (result == AVERROR(EAGAIN)) {
            // The decoder's output must be taken first; then the packet fits.
            if (!ReceiveFrames(stop, video)) {
                EndStream(video);
                return;
            }
            // ReceiveFrames also returns true when it was stopped, possibly without having emptied
            // the codec. Going back to the top leaves through the stop test instead of sending
            // again.
            if (stop.stop_requested()) {
                continue;
            }
            result = Av().avcodec_send_packet(context, packet->get());
        }
        if (result < 0 && result != AVERROR(EAGAIN)) {
            LOG_ERROR(kLog, "Could not send packet to the {} codec. Error = {}", kind,
                      ErrorText(result));
            // What was decoded before the refused packet still plays.
            EndStream(video);
            drain();
            return;
        }
        if (result >= 0 && !ReceiveFrames(stop, video)) {
            EndStream(video);
            return;
        }
    }
}

// Takes frames until the codec wants more input or is fully drained. True covers those two cases
// and a stop; false means that the stream cannot go on and the caller must end it.
bool AvPlayerSource::ReceiveFrames(std::stop_token stop, bool video) {
    AvPlayerQueue<GuestBuffer>& buffers = video ? video_buffers_ : audio_buffers_;
    EventCV& buffers_cv = video ? video_buffers_cv_ : audio_buffers_cv_;
    AVCodecContext* const context = video ? video_codec_context_ : audio_codec_context_;
    const char* const kind = video ? "video" : "audio";
    while (true) {
        // A free buffer is awaited before a frame is taken from the codec, so that the frame has
        // somewhere to go. This also paces decoding: with all buffers in use the thread sleeps
        // here until one comes back or a stop is requested.
        buffers_cv.Wait(stop, [&] { return !buffers.Empty(); });
        if (stop.stop_requested()) {
            return true;
        }
        AVFramePtr frame(Av().av_frame_alloc());
        if (frame == nullptr) {
            LOG_ERROR(kLog, "Could not allocate a {} frame", kind);
            return false;
        }
        const int result = Av().avcodec_receive_frame(context, frame.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return true;
        }
        if (result < 0) {
            LOG_ERROR(kLog, "Could not receive frame from the {} codec. Error = {}", kind,
                      ErrorText(result));
            return false;
        }
        // The buffer leaves the pool only once a frame exists, so the returns above for more input
        // or the end need not give one back.
        std::optional<GuestBuffer> buffer = buffers.Pop();
        if (!buffer) {
            continue;
        }
        if (!HandOver(*frame, std::move(*buffer), video)) {
            return false;
        }
    }
}

// Owns the buffer from here on. It moves into the queued frame, returns to the pool when the frame
// does not fit, or is released when conversion fails. Only the last case returns false and ends
// the stream.
bool AvPlayerSource::HandOver(const AVFrame& decoded, GuestBuffer buffer, bool video) {
    AvPlayerQueue<GuestBuffer>& buffers = video ? video_buffers_ : audio_buffers_;
    // AV_SAMPLE_FMT_S16 is the interleaved layout. Planar 16-bit audio has a different format
    // value and is converted, which PrepareAudioFrame relies on when it copies plane 0 alone.
    const bool native = video ? decoded.format == AV_PIX_FMT_NV12
                              : decoded.format == AV_SAMPLE_FMT_S16;
    AVFramePtr converted;
    if (!native) {
        converted = video ? ConvertVideoFrame(decoded) : ConvertAudioFrame(decoded);
        if (converted == nullptr) {
            // The buffer's memory goes back to the game with the source.
            return false;
        }
    }
    const AVFrame& frame = native ? decoded : *converted;
    // The prepare functions take the buffer by reference and move from it only on success, so
    // after an empty result it still owns its memory and can be reused. Putting it back needs no
    // wake-up, as this thread tests the pool itself before it waits.
    std::optional<Frame> prepared =
        video ? PrepareVideoFrame(buffer, frame) : PrepareAudioFrame(buffer, frame);
    if (!prepared) {
        // A frame that does not fit its buffer is skipped; the buffer is free.
        buffers.Push(std::move(buffer));
        return true;
    }
    if (video) {
        video_frames_.Push(std::move(*prepared));
        video_frames_cv_.Notify();
    } else {
        audio_frames_.Push(std::move(*prepared));
        audio_frames_cv_.Notify();
    }
    return true;
}

AVFramePtr AvPlayerSource::ConvertVideoFrame(const AVFrame& frame) {
    AVFramePtr out(Av().av_frame_alloc());
    if (out == nullptr) {
        return nullptr;
    }
    // The scaler writes pixels only, so the timestamps, aspect ratio and cropping that
    // PrepareVideoFrame reads have to be carried over by hand.
    out->best_effort_timestamp = frame.best_effort_timestamp;
    out->pts = frame.pts;
    out->pkt_dts = frame.pkt_dts < 0 ? 0 : frame.pkt_dts;
    out->width = frame.width;
    out->height = frame.height;
    out->sample_aspect_ratio = frame.sample_aspect_ratio;
    out->crop_left = frame.crop_left;
    out->crop_right = frame.crop_right;
    out->crop_top = frame.crop_top;
    out->crop_bottom = frame.crop_bottom;
    out->format = AV_PIX_FMT_NV12;
    // The allocation is sized from the width, height and format set above, so those must come
    // first.
    if (Av().av_frame_get_buffer(out.get(), 0) < 0) {
        LOG_ERROR(kLog, "Could not convert to NV12: no frame of {}x{}", frame.width, frame.height);
        return nullptr;
    }
    // One scaler for the source, made again only when the frames change
    // size or format: a scaler made for other frames would read past these.
    sws_context_ = Av().sws_getCachedContext(sws_context_, frame.width, frame.height,
                                        static_cast<AVPixelFormat>(frame.format), frame.width,
                                        frame.height, AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr,
                                        nullptr, nullptr);
    // sws_getCachedContext frees the old scaler when the parameters differ. The member therefore
    // has to take the result even when it is null, or it would point at freed memory.
    if (sws_context_ == nullptr) {
        LOG_ERROR(kLog, "Could not convert to NV12: no scaler for pixel format {}", frame.format);
        return nullptr;
    }
    const int result = Av().sws_scale(sws_context_, frame.data, frame.linesize, 0, frame.height,
                                 out->data, out->linesize);
    if (result < 0) {
        LOG_ERROR(kLog, "Could not convert to NV12: {}", ErrorText(result));
        return nullptr;
    }
    return out;
}

AVFramePtr AvPlayerSource::ConvertAudioFrame(const AVFrame& frame) {
    AVFramePtr out(Av().av_frame_alloc());
    if (out == nullptr) {
        return nullptr;
    }
    out->best_effort_timestamp = frame.best_effort_timestamp;
    out->pts = frame.pts;
    out->pkt_dts = frame.pkt_dts < 0 ? 0 : frame.pkt_dts;
    if (Av().av_channel_layout_copy(&out->ch_layout, &frame.ch_layout) < 0) {
        return nullptr;
    }
    out->sample_rate = frame.sample_rate;
    out->format = AV_SAMPLE_FMT_S16;
    // The resampler is built from the first frame that needs it and then kept. Layout and sample
    // rate are the same on both sides, so only the sample format changes.
    if (swr_context_ == nullptr) {
        // FFmpeg 5.1 takes the layouts without const; it only reads them.
        AVChannelLayout* layout = const_cast<AVChannelLayout*>(&frame.ch_layout);
        if (Av().swr_alloc_set_opts2(&swr_context_, layout, AV_SAMPLE_FMT_S16,
                                frame.sample_rate, layout,
                                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                nullptr) < 0 ||
            Av().swr_init(swr_context_) < 0) {
            // swr_free also sets the member to null, so a context whose setup failed cannot be
            // taken for a usable one.
            Av().swr_free(&swr_context_);
            return nullptr;
        }
    }
    // This call allocates the output samples itself, from the layout, rate and format set above,
    // so there is no av_frame_get_buffer as in the video path.
    if (Av().swr_convert_frame(swr_context_, out.get(), &frame) < 0) {
        return nullptr;
    }
    return out;
}

// Tries the best-effort timestamp, then the presentation time, then the packet's decoding time.
// For example, 180000 in a time base of 1/90000 is 2 seconds and gives 2000.
u64 AvPlayerSource::FrameTimestampMs(const AVFrame& frame, u32 stream_index) const {
    s64 timestamp = frame.best_effort_timestamp;
    if (timestamp == AV_NOPTS_VALUE) {
        timestamp = frame.pts;
    }
    if (timestamp == AV_NOPTS_VALUE) {
        timestamp = frame.pkt_dts;
    }
    // AV_NOPTS_VALUE is negative, so this also covers a frame for which all three timestamps are
    // missing.
    if (timestamp < 0) {
        return 0;
    }
    const AVRational time_base = avformat_context_->streams[stream_index]->time_base;
    if (time_base.den <= 0) {
        return 0;
    }
    const s64 ms = Av().av_rescale_q(timestamp, time_base, kMillis);
    return ms < 0 ? 0 : static_cast<u64>(ms);
}

std::optional<Frame> AvPlayerSource::PrepareVideoFrame(GuestBuffer& buffer, const AVFrame& frame) {
    const u32 width = static_cast<u32>(frame.width);
    const u32 height = static_cast<u32>(frame.height);
    const u32 pitch = VideoPitch(width);
    const u32 buffer_height = VideoBufferHeight(height);
    // NV12 has a full luma plane followed by a chroma plane of half that size. A pitch of 1920 and
    // a buffer height of 1088 need 1920 * 1088 * 3 / 2 = 3133440 bytes. The cast comes first so
    // that the product is formed in 64 bits.
    const u64 size = static_cast<u64>(pitch) * buffer_height * 3 / 2;
    if (size > buffer.GetSize() ||
        !Videodec::CopyNV12Data(buffer.GetBuffer(), buffer.GetSize(), frame)) {
        LOG_WARNING(kLog, "Skipping a video frame of {}x{}: it needs {} bytes, its buffer holds {}",
                    width, height, size, buffer.GetSize());
        return std::nullopt;
    }
    const Host& host = GetHost();
    // The hook is optional and is told of the written range before the frame is queued, so it runs
    // before the game can receive the picture.
    if (host.memory_written != nullptr) {
        host.memory_written(reinterpret_cast<u64>(buffer.GetBuffer()), size);
    }
    Frame out{std::move(buffer), {}};
    AvPlayerFrameInfoEx& info = out.info;
    // The address is read from out.buffer because the parameter has been moved from by now.
    info.data = out.buffer.GetBuffer();
    info.timestamp = FrameTimestampMs(frame, *video_stream_index_);
    AvPlayerVideoFrameDetailsEx& details = info.details.video;
    details.width = AlignUp(width, 16);
    details.height = buffer_height;
    // This is the shape of a single pixel, not of the picture: 4:3 gives about 1.333, and a zero
    // denominator gives 0.
    details.aspect_ratio =
        frame.sample_aspect_ratio.den != 0
            ? static_cast<f32>(static_cast<double>(frame.sample_aspect_ratio.num) /
                               frame.sample_aspect_ratio.den)
            : 0.0f;
    details.crop_left_offset = static_cast<u32>(frame.crop_left);
    details.crop_top_offset = static_cast<u32>(frame.crop_top);
    // The right and bottom crops include the padding added to the picture. A height of 1080 in a
    // buffer of 1088 rows with no crop of its own gives a bottom crop of 8.
    details.crop_right_offset = pitch - width + static_cast<u32>(frame.crop_right);
    details.crop_bottom_offset = buffer_height - height + static_cast<u32>(frame.crop_bottom);
    details.pitch = pitch;
    details.luma_bit_depth = 8;
    details.chroma_bit_depth = 8;
    return out;
}

std::optional<Frame> AvPlayerSource::PrepareAudioFrame(GuestBuffer& buffer, const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    // Two bytes per sample and channel: 1024 samples in 2 channels take 4096 bytes. Negative
    // counts are raised to 0 first, since the cast would turn them into huge sizes.
    const u64 size = static_cast<u64>(std::max(frame.nb_samples, 0)) *
                     static_cast<u64>(std::max(channels, 0)) * 2;
    if (size > buffer.GetSize() || frame.data[0] == nullptr) {
        LOG_WARNING(kLog, "Skipping an audio frame of {} samples in {} channels: it needs {} "
                          "bytes, its buffer holds {}",
                    frame.nb_samples, channels, size, buffer.GetSize());
        return std::nullopt;
    }
    std::memcpy(buffer.GetBuffer(), frame.data[0], size);
    Frame out{std::move(buffer), {}};
    AvPlayerFrameInfoEx& info = out.info;
    info.data = out.buffer.GetBuffer();
    info.timestamp = FrameTimestampMs(frame, *audio_stream_index_);
    info.details.audio.channel_count = static_cast<u16>(channels);
    info.details.audio.sample_rate = static_cast<u32>(frame.sample_rate);
    info.details.audio.size = static_cast<u32>(size);
    return out;
}

} // namespace Libraries::AvPlayer

namespace Libraries::Videodec {

// Copies both planes and fills the padding rows, or returns false before writing anything. Bytes
// between the end of a row and the pitch are left as they were.
bool CopyNV12Data(u8* destination, u64 size, const AVFrame& frame) {
    if (destination == nullptr || frame.width <= 0 || frame.height <= 0 ||
        frame.data[0] == nullptr || frame.data[1] == nullptr) {
        return false;
    }
    const u32 width = static_cast<u32>(frame.width);
    const u32 height = static_cast<u32>(frame.height);
    const u32 pitch = AvPlayer::AvPlayerSource::VideoPitch(width);
    const u32 buffer_height = AvPlayer::AvPlayerSource::VideoBufferHeight(height);
    if (size < static_cast<u64>(pitch) * buffer_height * 3 / 2) {
        return false;
    }
    // An odd width or height still has a whole chroma sample for its last
    // column and row.
    const u32 chroma_width = (width + 1) / 2 * 2;
    // A 5x5 picture has 6 chroma bytes in each of 3 rows, because every U and V pair covers two
    // columns and two rows.
    const u32 chroma_height = (height + 1) / 2;
    u8* const luma = destination;
    // Chroma starts after the padded luma plane, so the offset uses the buffer height and not the
    // picture height.
    u8* const chroma = destination + static_cast<u64>(pitch) * buffer_height;
    const auto copy_rows = [](u8* to, u32 to_pitch, const u8* from, int from_pitch, u32 bytes,
                              u32 rows) {
        // One copy is enough only when neither side has gaps between its rows; otherwise the rows
        // would land at the wrong offsets.
        if (static_cast<s64>(from_pitch) == bytes && to_pitch == bytes) {
            std::memcpy(to, from, static_cast<u64>(bytes) * rows);
            return;
        }
        for (u32 row = 0; row < rows; ++row) {
            // The source offset is signed because FFmpeg allows a negative line size for pictures
            // stored bottom-up.
            std::memcpy(to + static_cast<u64>(row) * to_pitch,
                        from + static_cast<s64>(row) * from_pitch, bytes);
        }
    };
    copy_rows(luma, pitch, frame.data[0], frame.linesize[0], width, height);
    copy_rows(chroma, pitch, frame.data[1], frame.linesize[1], chroma_width, chroma_height);
    // The rows below the picture repeat its last row: with 1080 rows in 1088, rows 1080 to 1087
    // are copies of row 1079. Filtering across the lower edge then meets picture colours, not old
    // buffer contents.
    for (u32 row = height; row < buffer_height; ++row) {
        std::memcpy(luma + static_cast<u64>(row) * pitch,
                    luma + static_cast<u64>(height - 1) * pitch, width);
    }
    // The same for chroma at half height: rows 540 to 543 repeat row 539 in that example.
    for (u32 row = chroma_height; row < buffer_height / 2; ++row) {
        std::memcpy(chroma + static_cast<u64>(row) * pitch,
                    chroma + static_cast<u64>(chroma_height - 1) * pitch, chroma_width);
    }
    return true;
}

} // namespace Libraries::Videodec
