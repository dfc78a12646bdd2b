/*
 * Plays one movie: FFmpeg reads it through the game's file callbacks or from a translated host
 * path, and frames reach the game in memory from the game's own allocator. The order is Init,
 * FindStreams, EnableStream, then Start, which opens the decoders, fills the buffer pools and
 * launches the demuxer and decoder threads. The getters pop finished frames and keep the latest
 * one alive, returning its buffer to the pool when the next is fetched. Stop joins the threads
 * before it clears the queues, and the enabled streams survive it, so Start can follow again.
 */
#include "core/libraries/avplayer/avplayer_source.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "common/logging/log.h"
#include "core/libraries/avplayer/avplayer_ffmpeg.h"
#include "core/libraries/avplayer/avplayer_host.h"

namespace Libraries::AvPlayer {

using namespace Detail;

namespace {

// Bytes in one audio buffer. Start allocates two per video framebuffer, so 2 to 16 framebuffers
// mean 4 to 32 of these, or 128 KiB to 1 MiB.
constexpr u32 kAudioBufferSize = 32768;

// Kinds without a case, such as data or attachments, become Unknown, for which CreateStreamInfo
// leaves the details zero.
AvPlayerStreamType CodecTypeToStreamType(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return AvPlayerStreamType::Video;
    case AVMEDIA_TYPE_AUDIO:
        return AvPlayerStreamType::Audio;
    case AVMEDIA_TYPE_SUBTITLE:
        return AvPlayerStreamType::TimedText;
    default:
        return AvPlayerStreamType::Unknown;
    }
}

/// The first three characters of a language text, the rest zero.
void CopyLanguage(u8 (&code)[4], const char* text) {
    // The loop stops at three characters, so the fourth byte stays zero and ends the text:
    // "english" becomes "eng". A null text leaves all four bytes zero.
    std::memset(code, 0, sizeof(code));
    for (int i = 0; i < 3 && text != nullptr && text[i] != '\0'; ++i) {
        code[i] = static_cast<u8>(text[i]);
    }
}

/// A stream's duration in milliseconds by its time base, else the
/// container's, else 0.
u64 StreamDurationMillis(const AVFormatContext& format, const AVStream& stream) {
    // FFmpeg marks an unknown duration with a negative value, which fails this test. With a time
    // base of 1/90000, a duration of 900000 gives 10000 ms.
    if (stream.duration > 0 && stream.time_base.num > 0 && stream.time_base.den > 0) {
        const s64 ms = Av().av_rescale_q(stream.duration, stream.time_base, kMillis);
        // A very short stream can round to 0 ms; it then takes the container's duration like a
        // stream without one.
        if (ms > 0) {
            return static_cast<u64>(ms);
        }
    }
    // The container's duration is in microseconds, so 5000000 becomes 5000 ms.
    if (format.duration > 0) {
        return static_cast<u64>(format.duration / 1000);
    }
    return 0;
}

} // namespace

// FFmpeg drops the packet's data reference, frees the packet and nulls only this local copy of the
// pointer.
void AVPacketDeleter::operator()(AVPacket* packet) const {
    Av().av_packet_free(&packet);
}

void AVFrameDeleter::operator()(AVFrame* frame) const {
    Av().av_frame_free(&frame);
}

// GuestBuffer

GuestBuffer::GuestBuffer(const AvPlayerMemAllocator& allocator, u32 alignment, u32 size,
                         bool is_texture)
    : allocator_(&allocator), is_texture_(is_texture) {
    // The allocator is kept by address, not copied, so it has to outlive the buffer. The kind
    // chosen here also decides which function frees the memory later.
    void* memory = is_texture ? allocator.allocate_texture(allocator.object_ptr, alignment, size)
                              : allocator.allocate(allocator.object_ptr, alignment, size);
    data_ = static_cast<u8*>(memory);
    // A refused allocation raises nothing: it leaves null data and size 0, and callers test
    // GetBuffer.
    size_ = data_ != nullptr ? size : 0;
}

GuestBuffer::~GuestBuffer() {
    Release();
}

// The source is left empty, so its destructor frees nothing and the memory has one owner
// throughout.
GuestBuffer::GuestBuffer(GuestBuffer&& other) noexcept
    : allocator_(other.allocator_), data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)), is_texture_(other.is_texture_) {}

GuestBuffer& GuestBuffer::operator=(GuestBuffer&& other) noexcept {
    // Without this test a self-move would free the very memory it is meant to keep. The old memory
    // goes back before allocator_ changes, since it belongs to the old allocator.
    if (this != &other) {
        Release();
        allocator_ = other.allocator_;
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        is_texture_ = other.is_texture_;
    }
    return *this;
}

// Nulling the pointer at the end makes a second call do nothing, which the destructor relies on
// after a move.
void GuestBuffer::Release() {
    if (data_ == nullptr) {
        return;
    }
    if (is_texture_) {
        allocator_->deallocate_texture(allocator_->object_ptr, data_);
    } else {
        allocator_->deallocate(allocator_->object_ptr, data_);
    }
    data_ = nullptr;
    size_ = 0;
}

// AvPlayerFileStreamer

AvPlayerFileStreamer::AvPlayerFileStreamer(const AvPlayerFileReplacement& file_replacement)
    : file_replacement_(file_replacement) {}

AvPlayerFileStreamer::~AvPlayerFileStreamer() {
    if (avio_context_ != nullptr) {
        // The buffer may have been replaced by FFmpeg; the context owns it.
        Av().av_freep(&avio_context_->buffer);
        // This frees the context alone, which is why the buffer had to go first, while it could
        // still be reached.
        Av().avio_context_free(&avio_context_);
    }
    // A negative fd_ means that the game's open failed, so there is nothing to close.
    if (file_replacement_.close != nullptr && fd_ >= 0) {
        file_replacement_.close(file_replacement_.object_ptr);
    }
}

// Needs the game's open and size functions to be set. If a step after the open fails, the file
// stays open here and the destructor closes it.
bool AvPlayerFileStreamer::Init(std::string_view path) {
    // A string_view need not end in zero, but the game's function takes a C string.
    const std::string name(path);
    fd_ = file_replacement_.open(file_replacement_.object_ptr, name.c_str());
    if (fd_ < 0) {
        return false;
    }
    // Asked once; reads and seeks are bounded by this value from here on.
    file_size_ = file_replacement_.size(file_replacement_.object_ptr);
    constexpr int kBufferSize = 4096;
    auto* buffer = static_cast<u8*>(Av().av_malloc(kBufferSize));
    if (buffer == nullptr) {
        return false;
    }
    // The 0 makes the context read-only, hence no write callback. FFmpeg keeps `this` for its
    // callbacks, so the streamer must stay at the same address while the context lives.
    avio_context_ = Av().avio_alloc_context(buffer, kBufferSize, 0, this, &ReadPacket, nullptr, &Seek);
    if (avio_context_ == nullptr) {
        // No context took the buffer over, so it has to be freed here.
        Av().av_free(buffer);
        return false;
    }
    return true;
}

// Only the offset of the next read is rewound; the game's file stays open.
void AvPlayerFileStreamer::Reset() {
    position_ = 0;
}

int AvPlayerFileStreamer::ReadPacket(void* opaque, u8* buffer, int size) {
    auto* self = static_cast<AvPlayerFileStreamer*>(opaque);
    const u64 position = self->position_;
    // FFmpeg expects an explicit end-of-file code from a read callback, not a count of 0.
    if (position >= self->file_size_ || size <= 0) {
        return AVERROR_EOF;
    }
    const u64 left = self->file_size_ - position;
    // Trims the request to what the file still holds: at 8192 of 10000 bytes, a request for 4096
    // becomes 1808, and the next call reports the end.
    const u32 length = static_cast<u32>(std::min<u64>(static_cast<u64>(size), left));
    const s32 read = self->file_replacement_.read_offset(self->file_replacement_.object_ptr,
                                                         buffer, position, length);
    // A read of nothing before the expected size also counts as the end, so FFmpeg does not keep
    // asking.
    if (read == 0) {
        return AVERROR_EOF;
    }
    if (read < 0) {
        LOG_ERROR(kLog, "The game's file read at {} failed with {:#x}", position,
                  static_cast<u32>(read));
        return AVERROR(EIO);
    }
    if (static_cast<u32>(read) > length) {
        // More than was asked for cannot have fitted the buffer: the data is
        // not used.
        LOG_ERROR(kLog, "The game's file read at {} answered {} bytes for {}", position, read,
                  length);
        return AVERROR(EIO);
    }
    // Advances by what arrived, not by what was asked, so a short read continues at the right
    // byte.
    self->position_ = position + static_cast<u64>(read);
    return read;
}

s64 AvPlayerFileStreamer::Seek(void* opaque, s64 offset, int whence) {
    auto* self = static_cast<AvPlayerFileStreamer*>(opaque);
    const s64 size = static_cast<s64>(self->file_size_);
    // This is a question about the size, not a move, so it is answered before anything touches the
    // position.
    if ((whence & AVSEEK_SIZE) != 0) {
        return size;
    }
    s64 target = 0;
    // The force flag is only a hint; masking it off lets the plain whence values match.
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = static_cast<s64>(self->position_.load()) + offset;
        break;
    case SEEK_END:
        target = size + offset;
        break;
    default:
        return -1;
    }
    // Keeps the position inside the file: for 10000 bytes, 50 past the end becomes 10000 and -5
    // becomes 0. Standing at the end is allowed, and the next read then reports end of file.
    target = std::clamp<s64>(target, 0, size);
    self->position_ = static_cast<u64>(target);
    return target;
}

// AvPlayerSource: opening and streams

AvPlayerSource::AvPlayerSource(AvPlayerStateCallback& state) : state_(state) {}

AvPlayerSource::~AvPlayerSource() {
    // The threads use the contexts freed below, so they have to be joined first. The test avoids
    // Stop's warning when nothing runs.
    if (HasRunningThreads()) {
        Stop();
    }
    ClearPlayback();
    // Nothing of FFmpeg's was made when its libraries never loaded.
    if (Common::Ffmpeg::Loaded()) {
        Av().sws_freeContext(sws_context_);
        Av().swr_free(&swr_context_);
        Av().avcodec_free_context(&audio_codec_context_);
        Av().avcodec_free_context(&video_codec_context_);
        Av().avformat_close_input(&avformat_context_);
    }
    // Goes after the format context, whose `pb` points at this streamer's I/O context. With the
    // custom I/O flag FFmpeg leaves that context for its owner to free.
    up_data_streamer_.reset();
}

bool AvPlayerSource::Init(const AvPlayerInitData& init_data, std::string_view path) {
    // The buffers keep the address of this member, so they do not depend on the caller's record.
    memory_replacement_ = init_data.memory_replacement;
    // At least 2 and at most 16 buffers, whatever the game asks: 0 becomes 2 and 40 becomes 16.
    num_output_video_framebuffers_ =
        static_cast<u32>(std::clamp(init_data.num_output_video_framebuffers, 2, 16));

    // FFmpeg's libraries load with the first source; without them no
    // source opens, as a file FFmpeg cannot read does not.
    if (std::string error; Common::Ffmpeg::Load(&error) == nullptr) {
        LOG_ERROR(kLog, "Could not open {}: {}", path, error);
        return false;
    }
    AVFormatContext* context = Av().avformat_alloc_context();
    if (context == nullptr) {
        LOG_ERROR(kLog, "Could not allocate AVFormatContext for {}", path);
        return false;
    }
    const std::string name(path);
    int result = 0;
    // Testing `open` is enough, because AvPlayer passes on either all four file functions or none.
    if (init_data.file_replacement.open != nullptr) {
        LOG_INFO(kLog, "Opening {} through the game-provided file replacement", path);
        up_data_streamer_ = std::make_unique<AvPlayerFileStreamer>(init_data.file_replacement);
        if (!up_data_streamer_->Init(path)) {
            // No member owns the context yet, so each early exit has to free it.
            Av().avformat_free_context(context);
            return false;
        }
        // With `pb` set beforehand, the open call needs no path and reads through ReadPacket and
        // Seek.
        context->pb = up_data_streamer_->GetContext();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        result = Av().avformat_open_input(&context, nullptr, nullptr, nullptr);
    } else {
        char host_path[1024] = {};
        const Host& host = GetHost();
        // Without an installed translator the path counts as not found, and the source fails to
        // open.
        const int error = host.translate_path != nullptr
                              ? host.translate_path(name.c_str(), host_path, sizeof(host_path))
                              : ENOENT;
        if (error != 0) {
            LOG_ERROR(kLog, "Cannot translate guest path {}", path);
            Av().avformat_free_context(context);
            return false;
        }
        LOG_INFO(kLog, "Opening {} from host path {}", path, host_path);
        result = Av().avformat_open_input(&context, host_path, nullptr, nullptr);
    }
    // A failed avformat_open_input has already freed the context, so this exit must not free it
    // again.
    if (result < 0) {
        LOG_ERROR(kLog, "Could not open {}: {}", path, ErrorText(result));
        return false;
    }
    // Stored only after success, so a non-null member means an opened input; the later methods
    // test for exactly that.
    avformat_context_ = context;
    return true;
}

bool AvPlayerSource::FindStreams() {
    if (avformat_context_ == nullptr) {
        return false;
    }
    // Keeps a repeated call from listing the streams twice.
    streams_.clear();
    if (Av().avformat_find_stream_info(avformat_context_, nullptr) >= 0) {
        for (u32 i = 0; i < avformat_context_->nb_streams; ++i) {
            const AVCodecID codec = avformat_context_->streams[i]->codecpar->codec_id;
            // Only H.264 and AAC streams are listed, each with FFmpeg's index beside it, because
            // the two numberings can differ: with H.264, subtitles and AAC at 0, 1 and 2, the game
            // sees 0 and 1, standing for 0 and 2.
            if (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_AAC) {
                streams_.push_back({i, CreateStreamInfo(i)});
            }
        }
    }
    duration_ = 0;
    // Takes the longest of the container's streams, unlisted ones included. CurrentTime uses it as
    // its upper limit and as its answer after the end.
    for (u32 i = 0; i < avformat_context_->nb_streams; ++i) {
        duration_ = std::max(duration_, DurationMillis(i));
    }
    return !streams_.empty();
}

u64 AvPlayerSource::DurationMillis(u32 stream_index) const {
    if (avformat_context_ == nullptr || stream_index >= avformat_context_->nb_streams) {
        return 0;
    }
    return StreamDurationMillis(*avformat_context_, *avformat_context_->streams[stream_index]);
}

AvPlayerStreamInfo AvPlayerSource::CreateStreamInfo(u32 stream_index) const {
    AvPlayerStreamInfo info{};
    const AVStream& stream = *avformat_context_->streams[stream_index];
    const AVCodecParameters& parameters = *stream.codecpar;
    const AvPlayerStreamType type = CodecTypeToStreamType(parameters.codec_type);
    info.type = static_cast<u32>(type);
    info.duration = DurationMillis(stream_index);
    info.start_time = 0;

    const AVDictionaryEntry* language = Av().av_dict_get(stream.metadata, "language", nullptr, 0);
    if (language != nullptr) {
        LOG_INFO(kLog, "Stream {} language = {}", stream_index, language->value);
    } else {
        LOG_WARNING(kLog, "Stream {} language is unknown", stream_index);
    }
    const char* language_text = language != nullptr ? language->value : nullptr;
    switch (type) {
    case AvPlayerStreamType::Video:
        LOG_INFO(kLog, "Stream {} is a video stream.", stream_index);
        // The reported size is rounded up to multiples of 16, while the aspect ratio uses the true
        // one: 1920x1080 is reported as 1920x1088 with a ratio of about 1.78.
        info.details.video.width = AlignUp(static_cast<u32>(parameters.width), 16);
        info.details.video.height = AlignUp(static_cast<u32>(parameters.height), 16);
        info.details.video.aspect_ratio =
            parameters.height != 0
                ? static_cast<f32>(parameters.width) / static_cast<f32>(parameters.height)
                : 0.0f;
        CopyLanguage(info.details.video.language_code, language_text);
        break;
    case AvPlayerStreamType::Audio:
        LOG_INFO(kLog, "Stream {} is an audio stream.", stream_index);
        info.details.audio.channel_count = static_cast<u16>(parameters.ch_layout.nb_channels);
        info.details.audio.sample_rate = static_cast<u32>(parameters.sample_rate);
        // The size belongs to a single frame, and GetAudioData fills it in there.
        info.details.audio.size = 0;
        CopyLanguage(info.details.audio.language_code, language_text);
        break;
    case AvPlayerStreamType::TimedText:
        info.details.subs.text_size = 12;
        info.details.subs.font_size = 12;
        CopyLanguage(info.details.subs.language_code, language_text);
        break;
    default:
        break;
    }
    return info;
}

u32 AvPlayerSource::GetStreamCount() const {
    LOG_INFO(kLog, "Stream Count: {}", streams_.size());
    return static_cast<u32>(streams_.size());
}

bool AvPlayerSource::GetStreamInfo(u32 stream_index, AvPlayerStreamInfo& info) const {
    // The index counts the listed streams, not all the streams in the container.
    if (stream_index >= streams_.size()) {
        LOG_ERROR(kLog, "Could not get stream {} info.", stream_index);
        return false;
    }
    info = streams_[stream_index].info;
    return true;
}

bool AvPlayerSource::EnableStream(u32 stream_index) {
    if (avformat_context_ == nullptr || stream_index >= streams_.size()) {
        return false;
    }
    // Translates the game's index into FFmpeg's, which the enabled members hold.
    const u32 index = static_cast<u32>(streams_[stream_index].index);
    const AVMediaType type = avformat_context_->streams[index]->codecpar->codec_type;
    // Start copies both choices under this lock. One stream of each kind is kept, so enabling a
    // second video stream replaces the first, and a change during playback waits for the next
    // Start.
    std::lock_guard lock(enable_mutex_);
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        enabled_video_ = index;
        LOG_INFO(kLog, "Video stream {} enabled", index);
        break;
    case AVMEDIA_TYPE_AUDIO:
        enabled_audio_ = index;
        LOG_INFO(kLog, "Audio stream {} enabled", index);
        break;
    default: {
        const char* name = Av().av_get_media_type_string(type);
        LOG_WARNING(kLog, "Unknown stream type {} for stream {}", name != nullptr ? name : "unknown",
                    index);
        break;
    }
    }
    return true;
}

// Playback control

u32 AvPlayerSource::VideoPitch(u32 width) {
    // Rows are padded to a multiple of 64: a width of 850 gives a pitch of 896, while 1920 stays
    // as it is.
    return AlignUp(width, 64);
}

u32 AvPlayerSource::VideoBufferHeight(u32 height) {
    return AlignUp(height, 16);
}

bool AvPlayerSource::OpenDecoder(u32 stream_index, bool video) {
    AVStream& stream = *avformat_context_->streams[stream_index];
    // An earlier playback may have left the input anywhere, so it is rewound. The result is not
    // tested: a failed seek alone does not prevent the start.
    Av().avformat_seek_file(avformat_context_, static_cast<int>(stream_index), 0, 0, SeekLimit(stream), 0);
    const AVCodec* decoder = Av().avcodec_find_decoder(stream.codecpar->codec_id);
    if (decoder == nullptr) {
        return false;
    }
    // A reference to the member pointer, so the calls below replace the member itself. A context
    // left by a later failure stays there until the next OpenDecoder or the destructor frees it.
    AVCodecContext*& context = video ? video_codec_context_ : audio_codec_context_;
    Av().avcodec_free_context(&context);
    context = Av().avcodec_alloc_context3(decoder);
    if (context == nullptr) {
        return false;
    }
    // The picture size and the codec's setup data have to be in the context before avcodec_open2
    // reads them.
    if (Av().avcodec_parameters_to_context(context, stream.codecpar) < 0) {
        LOG_ERROR(kLog, "Could not copy stream {} avcodec parameters to context.", stream_index);
        return false;
    }
    if (Av().avcodec_open2(context, decoder, nullptr) < 0) {
        if (video) {
            LOG_ERROR(kLog, "Could not open avcodec for video stream {}.", stream_index);
        } else {
            LOG_ERROR(kLog, "Could not open avcodec for audio stream {}.", stream_index);
        }
        return false;
    }
    return true;
}

bool AvPlayerSource::Start() {
    // Keeps Start and Stop from overlapping; both hold it for their whole length.
    std::lock_guard lock(state_mutex_);
    if (avformat_context_ == nullptr) {
        return false;
    }
    {
        // Playback works from this snapshot, so EnableStream cannot switch a stream under running
        // threads.
        std::lock_guard enable_lock(enable_mutex_);
        video_stream_index_ = enabled_video_;
        audio_stream_index_ = enabled_audio_;
    }
    // Either kind alone is enough: a silent movie or plain audio can start.
    if (!video_stream_index_ && !audio_stream_index_) {
        LOG_ERROR(kLog, "Could not start playback. No streams.");
        return false;
    }
    const auto fail = [this] {
        // Nothing of a start that failed half-way stays in game memory.
        ClearPlayback();
        return false;
    };
    if (video_stream_index_) {
        if (!OpenDecoder(*video_stream_index_, true)) {
            return fail();
        }
        const u32 pitch = VideoPitch(static_cast<u32>(video_codec_context_->width));
        const u32 height = VideoBufferHeight(static_cast<u32>(video_codec_context_->height));
        // A full-size brightness plane plus half as much again for colour at quarter resolution:
        // 1920x1080 needs 1920 * 1088 * 3 / 2 = 3133440 bytes. The sum is done in 64 bits so that
        // the limit test below sees an oversized result before the cast to 32 bits.
        const u64 size = static_cast<u64>(pitch) * height * 3 / 2;
        if (pitch == 0 || height == 0 || size > UINT32_MAX) {
            LOG_ERROR(kLog, "Could not start playback: video of {}x{}", video_codec_context_->width,
                      video_codec_context_->height);
            return fail();
        }
        for (u32 i = 0; i < num_output_video_framebuffers_; ++i) {
            GuestBuffer buffer(memory_replacement_, 256, static_cast<u32>(size), true);
            // Buffers already pushed are given back by the failure path, so a partly filled pool
            // does not linger.
            if (buffer.GetBuffer() == nullptr) {
                LOG_ERROR(kLog, "Could not allocate frame buffer: the game's allocator gave none "
                                "for {} bytes",
                          size);
                return fail();
            }
            video_buffers_.Push(std::move(buffer));
        }
    }
    if (audio_stream_index_) {
        if (!OpenDecoder(*audio_stream_index_, false)) {
            return fail();
        }
        for (u32 i = 0; i < num_output_video_framebuffers_ * 2; ++i) {
            GuestBuffer buffer(memory_replacement_, 16, kAudioBufferSize, false);
            if (buffer.GetBuffer() == nullptr) {
                LOG_ERROR(kLog, "Could not allocate frame buffer: the game's allocator gave none "
                                "for {} bytes",
                          kAudioBufferSize);
                return fail();
            }
            audio_buffers_.Push(std::move(buffer));
        }
    }
    // The decoders first: the demuxer's end waits for them, so they must
    // exist before it can get there.
    const bool started =
        video_decoder_thread_.Run([this](std::stop_token stop) { VideoDecoderThread(stop); },
                                  "Larkspur:AvVideoDecoder") &&
        audio_decoder_thread_.Run([this](std::stop_token stop) { AudioDecoderThread(stop); },
                                  "Larkspur:AvAudioDecoder") &&
        demuxer_thread_.Run([this](std::stop_token stop) { DemuxerThread(stop); },
                            "Larkspur:AvDemuxer");
    // The chain stops at the first thread that fails to run, so earlier ones may be running; they
    // are joined before their queues are cleared.
    if (!started) {
        StopThreads();
        return fail();
    }
    // Set last: until then CurrentTime answers 0.
    start_time_ = NowNs();
    return true;
}

void AvPlayerSource::StopThreads() {
    // The decoders first: the demuxer's end waits for them.
    for (Kernel::Thread* thread :
         {&video_decoder_thread_, &audio_decoder_thread_, &demuxer_thread_}) {
        // Threads that never ran are skipped, which lets a half-finished Start use this too.
        if (thread->Joinable()) {
            thread->RequestStop();
            thread->Join();
        }
    }
}

bool AvPlayerSource::Stop() {
    std::lock_guard lock(state_mutex_);
    if (!HasRunningThreads()) {
        LOG_WARNING(kLog, "Could not stop playback: already stopped.");
        return false;
    }
    if (up_data_streamer_ != nullptr) {
        up_data_streamer_->Reset();
    }
    // The threads fill and drain the queues, so clearing comes after the join. Calling Stop from
    // one of them would make it wait for itself.
    StopThreads();
    ClearPlayback();
    return true;
}

// Needs the worker threads to be stopped or not yet started. The enabled streams, the looping
// choice and the decoder contexts are left alone.
void AvPlayerSource::ClearPlayback() {
    {
        // The getters hold this lock while they swap frames. Once the current frames are dropped,
        // the data pointers the game got with them are no longer valid.
        std::lock_guard lock(handout_mutex_);
        current_audio_frame_.reset();
        current_video_frame_.reset();
    }
    audio_buffers_.Clear();
    video_buffers_.Clear();
    audio_packets_.Clear();
    video_packets_.Clear();
    audio_frames_.Clear();
    video_frames_.Clear();
    last_audio_ts_ = kNoTime;
    last_audio_time_ = kNoTime;
    start_time_ = kNoTime;
    pause_time_ = 0;
    paused_total_ = 0;
    is_paused_ = false;
    is_eof_ = false;
    is_drained_ = false;
    video_ended_ = false;
    audio_ended_ = false;
}

void AvPlayerSource::Pause() {
    // The time is stored before the flag, so CurrentTime does not pair a new pause with an old
    // pause time.
    pause_time_ = NowNs();
    is_paused_ = true;
}

void AvPlayerSource::Resume() {
    // Pauses add up: pausing at 5 s and resuming at 8 s adds 3 s, which CurrentTime subtracts.
    paused_total_ += NowNs() - pause_time_;
    is_paused_ = false;
}

void AvPlayerSource::SetLooping(bool is_looping) {
    is_looping_ = is_looping;
}

bool AvPlayerSource::HasRunningThreads() const {
    return demuxer_thread_.Joinable() || video_decoder_thread_.Joinable() ||
           audio_decoder_thread_.Joinable();
}

bool AvPlayerSource::IsActive() const {
    // The end of the file is not the end of playback: the decoders give out
    // the frames they still hold after it.
    return !is_eof_ || !is_drained_ || !audio_packets_.Empty() || !video_packets_.Empty() ||
           !audio_frames_.Empty() || !video_frames_.Empty();
}

// Counts waiting packets, not decoded frames, and needs more than the number given: for 5 there
// have to be 6. The end of the file also answers true, since no further packets would come.
bool AvPlayerSource::HasFrames(u32 num_frames) const {
    // A video stream that ended at an error has no packets to wait for.
    return video_packets_.Size() > num_frames || is_eof_ || video_ended_;
}

s64 AvPlayerSource::NowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               Clock::now().time_since_epoch())
        .count();
}

u64 AvPlayerSource::CurrentTime() const {
    const s64 start = start_time_;
    // Has to come before the activity test, because a cleared source has its end flags false and
    // would count as active.
    if (start == kNoTime) {
        return 0;
    }
    if (!IsActive()) {
        return duration_;
    }
    // During a pause the clock stands still at the moment the pause began.
    const s64 now = is_paused_ ? pause_time_.load() : NowNs();
    if (audio_stream_index_) {
        const s64 ts = last_audio_ts_;
        const s64 at = last_audio_time_;
        // The audio last handed out drives the clock: its timestamp plus the time since, less
        // pauses. A frame stamped 2000 ms and handed out 3015 ms ago, with a 3000 ms pause
        // between, gives 2015 ms.
        const s64 ms = (ts == kNoTime ? 0 : ts) +
                       (now - (at == kNoTime ? 0 : at) - paused_total_) / 1000000;
        return static_cast<u64>(ms);
    }
    // Without audio the clock runs from the start: started at 100 s, now 112 s, with 2 s of
    // pauses, gives 10000 ms.
    const s64 elapsed = now - (start + paused_total_);
    // Also catches a negative difference, which would become a huge number once unsigned.
    if (elapsed < 1000000) {
        return 0;
    }
    const u64 ms = static_cast<u64>(elapsed / 1000000);
    // A duration of 0 means unknown, so it must not cap the time.
    return duration_ != 0 ? std::min(ms, duration_) : ms;
}

// Handing frames out

bool AvPlayerSource::GetVideoData(AvPlayerFrameInfoEx& video_info) {
    if (!IsActive() || is_paused_ || video_frames_.Empty()) {
        return false;
    }
    // In the default mode a frame waits for its time: one stamped 40 ms stays queued while the
    // clock shows 33. Other modes hand it out at once.
    if (state_.GetSyncMode() == AvPlayerAvSyncMode::Default) {
        u64 timestamp = 0;
        if (!video_frames_.Peek([&](const Frame& frame) { timestamp = frame.info.timestamp; }) ||
            timestamp > CurrentTime()) {
            return false;
        }
    }
    std::lock_guard lock(handout_mutex_);
    // The game may use a frame's memory only until this point of its next call. The buffer returns
    // to the pool, and the notification wakes a decoder waiting for one.
    if (current_video_frame_) {
        video_buffers_.Push(std::move(current_video_frame_->buffer));
        current_video_frame_.reset();
        video_buffers_cv_.Notify();
    }
    std::optional<Frame> frame = video_frames_.Pop();
    // The queue may have been emptied since the first test, which ran without the lock.
    if (!frame) {
        return false;
    }
    video_info = frame->info;
    // Keeping the frame here keeps its buffer allocated; moving it does not change the data
    // address just given to the game.
    current_video_frame_ = std::move(frame);
    return true;
}

bool AvPlayerSource::GetVideoData(AvPlayerFrameInfo& video_info) {
    AvPlayerFrameInfoEx info{};
    if (!GetVideoData(info)) {
        return false;
    }
    // The smaller record gets only the fields it shares with the extended one; the rest stay zero.
    video_info = {};
    video_info.data = info.data;
    video_info.timestamp = info.timestamp;
    video_info.details.video.width = info.details.video.width;
    video_info.details.video.height = info.details.video.height;
    video_info.details.video.aspect_ratio = info.details.video.aspect_ratio;
    return true;
}

bool AvPlayerSource::GetAudioData(AvPlayerFrameInfo& audio_info) {
    // Unlike video, audio is not held back by the clock, because handing it out is what sets the
    // clock.
    if (!IsActive() || is_paused_ || audio_frames_.Empty()) {
        return false;
    }
    std::lock_guard lock(handout_mutex_);
    if (current_audio_frame_) {
        audio_buffers_.Push(std::move(current_audio_frame_->buffer));
        current_audio_frame_.reset();
        audio_buffers_cv_.Notify();
    }
    std::optional<Frame> frame = audio_frames_.Pop();
    if (!frame) {
        return false;
    }
    // The new reference point for CurrentTime: this timestamp was reached at this moment.
    last_audio_ts_ = static_cast<s64>(frame->info.timestamp);
    last_audio_time_ = NowNs();
    // Earlier pauses lie before the new reference time, so counting them again would set the clock
    // back.
    paused_total_ = 0;
    audio_info = {};
    audio_info.data = frame->info.data;
    audio_info.timestamp = frame->info.timestamp;
    audio_info.details.audio.channel_count = frame->info.details.audio.channel_count;
    audio_info.details.audio.sample_rate = frame->info.details.audio.sample_rate;
    audio_info.details.audio.size = frame->info.details.audio.size;
    // Holds the buffer until the next audio call that passes the first test, or until playback is
    // cleared.
    current_audio_frame_ = std::move(frame);
    return true;
}

} // namespace Libraries::AvPlayer
