// The audio job manager: contexts, instances, the job builders and the batch
// walk. Jobs run at once, under the library's lock, while their batch starts.

#include "runtime/audio/ajm.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "runtime/audio/ajm_internal.h"
#include "runtime/audio/atrac9_decoder.h"
#include "runtime/audio/audio_trace.h"

namespace Runtime::Ajm {
namespace {

using Runtime::Audio::Atrac9CodecInfo;
using Runtime::Audio::Atrac9Decoder;

constexpr int kContexts = 8;
constexpr int kCodecs = 24;
constexpr int kInstances = 16384;
constexpr int kBatches = 256;
constexpr std::uint32_t kAtrac9 = 1;
constexpr std::uint32_t kSystemInstance = 0x80000;

struct Instance {
    std::uint32_t in_use = 0;
    std::uint32_t created = 0;
    std::uint32_t output_format = 0;
    std::uint32_t channel_field = 0;
    std::uint32_t loop = 0;
    std::uint32_t codec_flags = 0;
    std::unique_ptr<Atrac9Decoder> decoder;
    std::uint32_t config_word = 0;
    std::uint32_t ready = 0;
    Atrac9CodecInfo info;
    std::uint32_t superframe_left = 0;
    std::uint32_t superframe_frames = 0;
    std::uint32_t gapless_total = 0;
    std::uint16_t skip_samples = 0;
    std::uint32_t remaining = 0;
    std::uint16_t remaining_skip = 0;
    std::uint16_t discarded = 0;
    std::uint64_t total_written = 0;
};

struct Context {
    bool registered[kCodecs] = {};
    Instance instances[kInstances];
};

struct Batch {
    std::uint32_t in_use = 0;
    std::uint32_t context = 0;
    std::int32_t error = 0;
};

struct State {
    std::mutex lock;
    std::unique_ptr<Context> contexts[kContexts];
    Batch batches[kBatches];
    std::uint64_t batches_run = 0;
    std::uint64_t jobs_run = 0;
    std::uint64_t frames_decoded = 0;
};

State& S() {
    static State* state = new State;
    return *state;
}

Context* FindContext(std::uint32_t context) {
    if (context < 1 || context > kContexts) {
        return nullptr;
    }
    return S().contexts[context - 1].get();
}

std::uint32_t SampleBytes(const Instance& in) {
    return in.output_format == 0 ? 2 : 4;
}

void TraceInit(const Instance& in) {
    if (!Runtime::Audio::TakeTraceLine()) {
        return;
    }
    std::printf("Audio trace: ATRAC9 init %s: %d ch, %d Hz, frame %d samples, %d frames/superframe, superframe %d "
                "bytes, format %d, flags %#x\n",
                in.ready != 0 ? "ok" : "FAILED", in.info.channels, in.info.sample_rate, in.info.frame_samples,
                in.info.frames_in_superframe, in.info.superframe_size, static_cast<int>(in.output_format),
                in.codec_flags);
}

/// Sets the decoder up afresh from the instance's configuration word.
void ResetDecoder(Instance& in) {
    in.decoder.reset();
    in.ready = 0;
    in.info = {};
    in.decoder = Runtime::Audio::NewAtrac9Decoder();
    if (in.decoder != nullptr && in.decoder->Init(in.config_word) == 0) {
        in.ready = 1;
        in.info = in.decoder->CodecInfo();
    }
    in.superframe_left = static_cast<std::uint32_t>(in.info.superframe_size);
    in.superframe_frames = 0;
    TraceInit(in);
}

void RestartGapless(Instance& in) {
    in.total_written = 0;
    in.remaining = in.gapless_total;
    in.remaining_skip = in.skip_samples;
    in.discarded = 0;
}

template <typename T>
T ReadAt(const std::uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T>
void WriteAt(std::uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof(T));
}

// ---- Jobs ---------------------------------------------------------------

struct Region {
    std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

struct Job {
    std::uint32_t instance = 0;
    std::uint64_t flags = 0;
    bool has_flags = false;
    Region inputs[16];
    int input_count = 0;
    Region outputs[16];
    int output_count = 0;
    Region control;
    Region sideband;
};

/// The output buffers of a job, filled in order.
class OutputCursor {
public:
    OutputCursor(const Region* regions, int count) : regions_(regions), count_(count) {
        for (int i = 0; i < count; ++i) {
            capacity_ += regions[i].size;
        }
    }
    std::uint64_t Left() const { return capacity_ - written_; }
    std::uint64_t Written() const { return written_; }
    void Put(const std::uint8_t* bytes, std::uint64_t size) {
        while (size > 0 && index_ < count_) {
            const Region& r = regions_[index_];
            const std::uint64_t piece = std::min(size, r.size - offset_);
            if (piece > 0 && r.data != nullptr) {
                std::memcpy(r.data + offset_, bytes, piece);
            }
            bytes += piece;
            size -= piece;
            offset_ += piece;
            written_ += piece;
            if (offset_ == r.size) {
                ++index_;
                offset_ = 0;
            }
        }
    }

private:
    const Region* regions_;
    int count_;
    int index_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t capacity_ = 0;
    std::uint64_t written_ = 0;
};

/// A job's input, advanced as it is used.
struct InputCursor {
    const std::uint8_t* data = nullptr;
    std::uint64_t left = 0;
    std::uint64_t used = 0;
    void Advance(std::uint64_t bytes) {
        bytes = std::min(bytes, left);
        data += bytes;
        left -= bytes;
        used += bytes;
    }
};

struct JobResult {
    std::uint32_t result = 0;
    std::int32_t internal = 0;
    std::uint32_t frames = 0;
};

constexpr std::uint32_t kNotSetUp = 0x1;
constexpr std::uint32_t kBadGapless = 0x4;
constexpr std::uint32_t kPartialSuperframe = 0x8;
constexpr std::uint32_t kOutputFull = 0x10;
constexpr std::uint32_t kDecodeFailed = 0xC0000000u;
constexpr std::uint32_t kUnknownInstance = 0x80000004u;

/// Reads the gapless block {total: 32, skip: 16, unused: 16} of a control input.
void ApplyGapless(Instance& in, std::uint32_t total, std::uint16_t skip, JobResult& r) {
    if (total != 0 || skip == 0) {
        const std::uint32_t used = in.gapless_total - in.remaining;
        if (total >= used) {
            in.remaining = total - used;
            in.gapless_total = total;
        } else {
            r.result |= kBadGapless;
        }
        if (total != 0 && skip == 0) {
            return;
        }
    }
    const std::uint16_t skip_used = static_cast<std::uint16_t>(in.skip_samples - in.remaining_skip);
    if (skip >= skip_used) {
        in.remaining_skip = static_cast<std::uint16_t>(skip - skip_used);
        in.skip_samples = skip;
    } else {
        r.result |= kBadGapless;
    }
}

void ReadControl(Instance& in, const Job& job, JobResult& r) {
    const Region& c = job.control;
    std::uint64_t at = 0;
    const auto fits = [&](std::uint64_t bytes) { return c.data != nullptr && at + bytes <= c.size; };
    if ((job.flags & (1ull << 46)) != 0 && fits(24)) {
        at += 24;
    }
    if ((job.flags & (1ull << 45)) != 0 && fits(8)) {
        ApplyGapless(in, ReadAt<std::uint32_t>(c.data + at), ReadAt<std::uint16_t>(c.data + at + 4), r);
        at += 8;
    }
    if ((job.flags & (1ull << 15)) != 0 && fits(8)) {
        at += 8;
    }
    if ((job.flags & (1ull << 14)) != 0 && fits(8)) {
        in.config_word = ReadAt<std::uint32_t>(c.data + at);
        at += 8;
        ResetDecoder(in);
    }
}

/// A RIFF header at the start of the input: the "fmt " chunk's configuration
/// word sets the decoder up, "fact" gives the gapless total and skip, and the
/// input then begins with the "data" chunk's bytes. Every chunk is checked
/// against the input's end; the walk ends at one that runs past it, and
/// nothing is taken from that chunk.
void ReadRiff(Instance& in, InputCursor& input) {
    const std::uint8_t* base = input.data;
    const std::uint64_t size = input.left;
    std::uint64_t at = 12;
    while (at <= size && size - at >= 8) {
        const std::uint8_t* chunk = base + at;
        const std::uint32_t chunk_size = ReadAt<std::uint32_t>(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            input.Advance(at + 8);
            in.total_written = 0;
            return;
        }
        if (chunk_size > size - at - 8) {
            return;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && chunk_size > 51) {
            in.config_word = ReadAt<std::uint32_t>(chunk + 8 + 44);
            ResetDecoder(in);
        } else if (std::memcmp(chunk, "fact", 4) == 0 && chunk_size > 11) {
            in.gapless_total = ReadAt<std::uint32_t>(chunk + 8);
            in.skip_samples = static_cast<std::uint16_t>(ReadAt<std::uint32_t>(chunk + 12) & 0xFFFF);
            RestartGapless(in);
        }
        at += 8 + static_cast<std::uint64_t>(chunk_size);
    }
}

void WriteSamples(const Instance& in, const std::int16_t* pcm, std::uint32_t first, std::uint32_t count,
                  OutputCursor& out) {
    const int channels = in.info.channels;
    const bool planar = (in.codec_flags & 0x100) != 0;
    const std::uint32_t bytes = SampleBytes(in);
    std::vector<std::uint8_t> converted(static_cast<std::size_t>(count) * channels * bytes);
    std::size_t n = 0;
    const auto put = [&](std::int16_t v) {
        std::uint8_t* p = converted.data() + n * bytes;
        switch (in.output_format) {
        case 0:
            WriteAt<std::int16_t>(p, v);
            break;
        case 1:
            WriteAt<std::int32_t>(p, static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 16));
            break;
        default:
            WriteAt<float>(p, static_cast<float>(v) * (1.0f / 32768.0f));
            break;
        }
        ++n;
    };
    if (planar) {
        for (int c = 0; c < channels; ++c) {
            for (std::uint32_t i = 0; i < count; ++i) {
                put(pcm[(first + i) * channels + c]);
            }
        }
    } else {
        for (std::uint32_t i = 0; i < count; ++i) {
            for (int c = 0; c < channels; ++c) {
                put(pcm[(first + i) * channels + c]);
            }
        }
    }
    out.Put(converted.data(), converted.size());
}

/// Counts a decoded frame into its superframe; a complete superframe has its
/// leftover bytes skipped and a new one begins.
void EndFrame(Instance& in, InputCursor& input, int used) {
    input.Advance(static_cast<std::uint64_t>(used));
    ++in.superframe_frames;
    if (in.superframe_frames >= static_cast<std::uint32_t>(in.info.frames_in_superframe)) {
        input.Advance(std::min<std::uint64_t>(in.superframe_left, input.left));
        in.superframe_left = static_cast<std::uint32_t>(in.info.superframe_size);
        in.superframe_frames = 0;
    }
}

/// Decodes one frame; false (with the result set) when it failed.
bool DecodeFrame(Instance& in, const InputCursor& input, std::int16_t* pcm, int* used, JobResult& r) {
    *used = 0;
    const int rc = in.decoder->Decode(input.data, pcm, used);
    if (rc != 0) {
        r.result |= kDecodeFailed;
        r.internal = rc;
        return false;
    }
    ++r.frames;
    ++S().frames_decoded;
    in.superframe_left -= std::min<std::uint32_t>(in.superframe_left, static_cast<std::uint32_t>(*used));
    return true;
}

void RunDecode(Instance& in, const Job& job, InputCursor& input, OutputCursor& out, JobResult& r) {
    std::int16_t pcm[Runtime::Audio::kMaxFrameSamples];
    const bool several = (job.flags & (1ull << 12)) != 0;
    do {
        if (in.loop != 0 && in.gapless_total != 0 && in.remaining == 0) {
            RestartGapless(in);
        }
        if ((in.codec_flags & 1) != 0 && input.left >= 4 && std::memcmp(input.data, "RIFF", 4) == 0) {
            ReadRiff(in, input);
        }
        if (in.ready == 0) {
            r.result |= kNotSetUp;
            return;
        }
        const std::uint32_t channels = static_cast<std::uint32_t>(in.info.channels);
        const std::uint32_t frame_samples = static_cast<std::uint32_t>(in.info.frame_samples);
        const bool total_set = in.gapless_total != 0;
        const bool ended = total_set && in.remaining == 0;
        if (!ended) {
            std::uint32_t wanted = frame_samples - std::min<std::uint32_t>(in.remaining_skip, frame_samples);
            if (total_set) {
                wanted = std::min(wanted, in.remaining);
            }
            if (static_cast<std::uint64_t>(wanted) * channels * SampleBytes(in) > out.Left()) {
                r.result |= kOutputFull;
                return;
            }
        }
        if (input.left < in.superframe_left) {
            r.result |= kPartialSuperframe;
            return;
        }
        if (channels * frame_samples > static_cast<std::uint32_t>(Runtime::Audio::kMaxFrameSamples)) {
            r.result |= kDecodeFailed;
            r.internal = 0;
            return;
        }
        int used = 0;
        if (!DecodeFrame(in, input, pcm, &used, r)) {
            return;
        }
        const std::uint32_t dropped = std::min<std::uint32_t>(in.remaining_skip, frame_samples);
        std::uint32_t kept = frame_samples - dropped;
        if (total_set) {
            kept = std::min(kept, in.remaining);
        }
        kept = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(kept, out.Left() / (static_cast<std::uint64_t>(channels) * SampleBytes(in))));
        if (kept > 0) {
            WriteSamples(in, pcm, dropped, kept, out);
        }
        in.remaining_skip = static_cast<std::uint16_t>(in.remaining_skip - dropped);
        in.discarded = static_cast<std::uint16_t>(in.discarded + dropped);
        if (total_set) {
            in.remaining -= kept;
        }
        EndFrame(in, input, used);
        // The stream's end inside a superframe: its other frames are decoded
        // and dropped so that the superframe's bytes are all consumed.
        const bool reached_end = total_set && !ended && in.remaining == 0;
        while (reached_end && in.superframe_frames != 0) {
            int rest_used = 0;
            if (!DecodeFrame(in, input, pcm, &rest_used, r)) {
                return;
            }
            EndFrame(in, input, rest_used);
        }
        in.total_written += kept;
    } while (several);
}

constexpr std::uint32_t kChannelMasks[9] = {0, 0x4, 0x3, 0, 0x33, 0, 0x60F, 0, 0x63F};

/// The result record and the wanted sideband sections, each only when it fits.
void WriteSideband(const Instance* in, const Job& job, const InputCursor& input, const OutputCursor& out,
                   const JobResult& r) {
    const Region& sb = job.sideband;
    if (sb.data == nullptr) {
        return;
    }
    std::uint64_t at = 0;
    const auto fits = [&](std::uint64_t bytes) { return at + bytes <= sb.size; };
    if (fits(8)) {
        WriteAt<std::uint32_t>(sb.data, r.result);
        WriteAt<std::int32_t>(sb.data + 4, r.internal);
        at = 8;
    }
    if (in == nullptr) {
        return;
    }
    if ((job.flags & (1ull << 47)) != 0 && fits(16)) {
        WriteAt<std::uint32_t>(sb.data + at, static_cast<std::uint32_t>(input.used));
        WriteAt<std::uint32_t>(sb.data + at + 4, static_cast<std::uint32_t>(out.Written()));
        WriteAt<std::uint64_t>(sb.data + at + 8, in->total_written);
        at += 16;
    }
    if ((job.flags & (1ull << 46)) != 0 && fits(24)) {
        const Atrac9CodecInfo& i = in->info;
        const int channels = i.channels;
        const std::uint64_t per_superframe = static_cast<std::uint64_t>(i.frames_in_superframe) * i.frame_samples;
        const std::uint32_t bit_rate =
            per_superframe == 0 ? 0
                                : static_cast<std::uint32_t>(static_cast<std::uint64_t>(i.superframe_size) *
                                                             i.sample_rate * 8 / per_superframe);
        const std::uint32_t words[6] = {static_cast<std::uint32_t>(channels),
                                        channels >= 1 && channels <= 8 ? kChannelMasks[channels] : 0,
                                        static_cast<std::uint32_t>(i.sample_rate), in->output_format, bit_rate, 0};
        std::memcpy(sb.data + at, words, sizeof(words));
        at += 24;
    }
    if ((job.flags & (1ull << 45)) != 0 && fits(8)) {
        WriteAt<std::uint32_t>(sb.data + at, in->remaining);
        WriteAt<std::uint16_t>(sb.data + at + 4, in->remaining_skip);
        WriteAt<std::uint16_t>(sb.data + at + 6, in->discarded);
        at += 8;
    }
    if ((job.flags & (1ull << 12)) != 0 && fits(8)) {
        WriteAt<std::uint32_t>(sb.data + at, r.frames);
        WriteAt<std::uint32_t>(sb.data + at + 4, 0);
        at += 8;
    }
    if ((job.flags & (1ull << 11)) != 0 && fits(16)) {
        const std::uint32_t words[4] = {static_cast<std::uint32_t>(in->info.superframe_size),
                                        static_cast<std::uint32_t>(in->info.frames_in_superframe),
                                        in->superframe_left, static_cast<std::uint32_t>(in->info.frame_samples)};
        std::memcpy(sb.data + at, words, sizeof(words));
        at += 16;
    }
}

void TraceJob(const Job& job, const InputCursor& input, std::uint64_t input_size, const OutputCursor& out,
              std::uint64_t output_size, const JobResult& r) {
    if (r.result == 0 || !Runtime::Audio::TakeTraceLine()) {
        return;
    }
    std::printf("Audio trace: Ajm job instance %u flags %#llx -> result %#x internal %d; input %llu/%llu used, "
                "output %llu/%llu written, frames %u\n",
                job.instance, static_cast<unsigned long long>(job.flags), r.result, r.internal,
                static_cast<unsigned long long>(input.used), static_cast<unsigned long long>(input_size),
                static_cast<unsigned long long>(out.Written()), static_cast<unsigned long long>(output_size),
                r.frames);
}

void RunJob(Context& context, const Job& job) {
    ++S().jobs_run;
    const Region& sb = job.sideband;
    if (sb.data != nullptr && sb.size >= 8) {
        std::memset(sb.data, 0, 8);
    }
    if (job.instance == kSystemInstance) {
        if (sb.data != nullptr && sb.size > 8) {
            std::memset(sb.data + 8, 0, sb.size - 8);
        }
        return;
    }
    const std::uint32_t index = job.instance & 0x3FFF;
    Instance* in = ((job.instance >> 14) == kAtrac9 && index != 0) ? &context.instances[index] : nullptr;
    JobResult r;
    InputCursor input;
    OutputCursor out(job.outputs, job.output_count);
    if (in == nullptr || in->in_use == 0) {
        r.result = kUnknownInstance;
        WriteSideband(nullptr, job, input, out, r);
        return;
    }
    if ((job.flags & (1ull << 13)) != 0) {
        RestartGapless(*in);
        if (in->ready != 0) {
            ResetDecoder(*in);
        }
    }
    ReadControl(*in, job, r);

    std::uint64_t input_size = 0;
    for (int i = 0; i < job.input_count; ++i) {
        input_size += job.inputs[i].size;
    }
    std::unique_ptr<std::uint8_t[]> joined;
    bool have_input = true;
    if (job.input_count == 1) {
        input.data = job.inputs[0].data;
    } else if (job.input_count > 1 && input_size > 0) {
        joined.reset(new (std::nothrow) std::uint8_t[input_size]);
        if (joined == nullptr) {
            have_input = false;
        } else {
            std::uint64_t at = 0;
            for (int i = 0; i < job.input_count; ++i) {
                if (job.inputs[i].size > 0) {
                    std::memcpy(joined.get() + at, job.inputs[i].data, job.inputs[i].size);
                }
                at += job.inputs[i].size;
            }
            input.data = joined.get();
        }
    }
    input.left = input.data != nullptr ? input_size : 0;
    std::uint64_t output_size = 0;
    for (int i = 0; i < job.output_count; ++i) {
        output_size += job.outputs[i].size;
    }
    if (have_input && input.left > 0) {
        RunDecode(*in, job, input, out, r);
    }
    WriteSideband(in, job, input, out, r);
    TraceJob(job, input, input_size, out, output_size, r);
}

// ---- The batch walk -----------------------------------------------------

constexpr std::int32_t Code(std::uint32_t code) {
    return static_cast<std::int32_t>(code);
}

enum ChunkType : std::uint32_t {
    kInput = 1,
    kControlInput = 2,
    kControlFlags = 3,
    kRunFlags = 4,
    kReturnAddress = 6,
    kOutput = 17,
    kSideband = 18,
};

constexpr std::uint32_t kJobEntry = 0;
constexpr std::uint32_t kInlineEntry = 7;

Region BufferChunk(const std::uint8_t* chunk) {
    Region r;
    r.size = ReadAt<std::uint32_t>(chunk + 4);
    r.data = reinterpret_cast<std::uint8_t*>(ReadAt<std::uint64_t>(chunk + 8));
    return r;
}

/// Reads a job's chunks; false for a malformed job.
bool ParseJob(const std::uint8_t* entry, std::uint32_t size, Job& job) {
    job.instance = (ReadAt<std::uint32_t>(entry) >> 6) & 0xFFFFF;
    const std::uint8_t* p = entry + 8;
    const std::uint8_t* end = p + size;
    while (p < end) {
        const std::uint32_t header = ReadAt<std::uint32_t>(p);
        const std::uint32_t type = header & 0x3F;
        const std::uint64_t chunk_size = (type == kControlFlags || type == kRunFlags) ? 8 : 16;
        if (static_cast<std::uint64_t>(end - p) < chunk_size) {
            return false;
        }
        switch (type) {
        case kInput:
            if (job.input_count == 16) {
                return false;
            }
            job.inputs[job.input_count++] = BufferChunk(p);
            break;
        case kOutput:
            if (job.output_count == 16) {
                return false;
            }
            job.outputs[job.output_count++] = BufferChunk(p);
            break;
        case kControlInput:
            job.control = BufferChunk(p);
            break;
        case kSideband:
            job.sideband = BufferChunk(p);
            break;
        case kControlFlags:
        case kRunFlags:
            job.flags = ReadAt<std::uint32_t>(p + 4) | (static_cast<std::uint64_t>((header >> 6) & 0xFFFFF) << 32);
            job.has_flags = true;
            break;
        case kReturnAddress:
            break;
        default:
            return false;
        }
        p += chunk_size;
    }
    return job.has_flags;
}

void ReportMalformed(AjmBatchError* error, const std::uint8_t* buffer, const std::uint8_t* entry) {
    if (error == nullptr) {
        return;
    }
    std::memset(error, 0, sizeof(*error));
    error->error = Code(kMalformedBatch);
    error->entry = entry;
    error->offset = static_cast<std::uint32_t>(entry - buffer);
}

// ---- Job builders -------------------------------------------------------

std::uint8_t* PutBuffer(std::uint8_t* p, std::uint32_t type, const void* address, std::uint64_t size) {
    WriteAt<std::uint32_t>(p, type);
    WriteAt<std::uint32_t>(p + 4, static_cast<std::uint32_t>(size));
    WriteAt<std::uint64_t>(p + 8, reinterpret_cast<std::uint64_t>(address));
    return p + 16;
}

std::uint8_t* PutFlags(std::uint8_t* p, std::uint32_t type, std::uint64_t flags) {
    WriteAt<std::uint32_t>(p, type | (static_cast<std::uint32_t>(flags >> 32) << 6 & 0x03FFFFC0u));
    WriteAt<std::uint32_t>(p + 4, static_cast<std::uint32_t>(flags));
    return p + 8;
}

std::uint8_t* BeginJob(std::uint8_t* p, std::uint32_t instance, const void* return_address) {
    WriteAt<std::uint32_t>(p, (instance << 6) & 0x03FFFFC0u);
    std::uint8_t* chunks = p + 8;
    if (return_address != nullptr) {
        chunks = PutBuffer(chunks, kReturnAddress, return_address, 0);
    }
    return chunks;
}

void* EndJob(std::uint8_t* start, std::uint8_t* end) {
    WriteAt<std::uint32_t>(start + 4, static_cast<std::uint32_t>(end - start - 8));
    return end;
}

constexpr std::uint64_t kRunFlagMask = 0xE00000001FFFull;
constexpr std::uint64_t kControlFlagMask = 0x60000000E7FFull;
constexpr std::uint64_t kSystemControlFlagMask = 0xC0018007ull;

} // namespace

Counters GetCounters() {
    const std::lock_guard guard(S().lock);
    return {S().batches_run, S().jobs_run, S().frames_decoded};
}

} // namespace Runtime::Ajm

using namespace Runtime::Ajm;

extern "C" {

int32_t sceAjmInitialize(int64_t reserved, uint32_t* out_context) {
    if (reserved != 0 || out_context == nullptr) {
        return Code(kBadArgument);
    }
    const std::lock_guard guard(S().lock);
    for (int i = 0; i < kContexts; ++i) {
        if (S().contexts[i] == nullptr) {
            S().contexts[i].reset(new (std::nothrow) Context);
            if (S().contexts[i] == nullptr) {
                return Code(kOutOfResources);
            }
            *out_context = static_cast<uint32_t>(i + 1);
            std::printf("Runtime: Ajm context initialized (ATRAC9 via FFmpeg)\n");
            return 0;
        }
    }
    return Code(kOutOfResources);
}

int32_t sceAjmFinalize(uint32_t context) {
    const std::lock_guard guard(S().lock);
    if (FindContext(context) == nullptr) {
        return Code(kBadContext);
    }
    S().contexts[context - 1].reset();
    return 0;
}

int32_t sceAjmModuleRegister(uint32_t context, uint32_t codec, int64_t reserved) {
    if (codec >= kCodecs || reserved != 0) {
        return Code(kBadArgument);
    }
    const std::lock_guard guard(S().lock);
    Context* c = FindContext(context);
    if (c == nullptr) {
        return Code(kBadContext);
    }
    if (c->registered[codec]) {
        return Code(kAlreadyRegistered);
    }
    c->registered[codec] = true;
    return 0;
}

int32_t sceAjmModuleUnregister(uint32_t context, uint32_t codec) {
    const std::lock_guard guard(S().lock);
    Context* c = FindContext(context);
    if (c == nullptr) {
        return Code(kBadContext);
    }
    if (codec >= kCodecs) {
        return Code(kBadArgument);
    }
    if (!c->registered[codec]) {
        return Code(kNotRegistered);
    }
    c->registered[codec] = false;
    return 0;
}

int32_t sceAjmInstanceCreate(uint32_t context, uint32_t codec, uint64_t flags, uint32_t* out_instance) {
    if (out_instance == nullptr || codec >= kCodecs) {
        return Code(kBadArgument);
    }
    if ((flags & 7) == 0) {
        return Code(kBadInstanceFlags);
    }
    if (codec != kAtrac9) {
        std::fprintf(stderr, "STOP: Ajm codec %u (0=MP3, 2=AAC) is not implemented\n", codec);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(21);
    }
    const std::lock_guard guard(S().lock);
    Context* c = FindContext(context);
    if (c == nullptr) {
        return Code(kBadContext);
    }
    if (!c->registered[kAtrac9]) {
        return Code(kNotRegistered);
    }
    int index = 1;
    while (index < kInstances && c->instances[index].in_use != 0) {
        ++index;
    }
    if (index == kInstances) {
        return Code(kOutOfResources);
    }
    Instance& in = c->instances[index];
    in = Instance{};
    in.in_use = 1;
    in.created = 1;
    in.output_format = static_cast<uint32_t>((flags >> 7) & 7);
    in.channel_field = static_cast<uint32_t>((flags >> 3) & 0xF);
    in.loop = static_cast<uint32_t>((flags >> 10) & 1);
    in.codec_flags = static_cast<uint32_t>(flags >> 32);
    if (in.output_format >= 3) {
        in = Instance{};
        return Code(kBadArgument);
    }
    *out_instance = static_cast<uint32_t>(index) | 0x4000u;
    if (Runtime::Audio::TakeTraceLine()) {
        std::printf("Audio trace: Ajm instance create codec %u flags %#llx\n", codec,
                    static_cast<unsigned long long>(flags));
    }
    return 0;
}

int32_t sceAjmInstanceDestroy(uint32_t context, uint32_t instance) {
    const std::lock_guard guard(S().lock);
    Context* c = FindContext(context);
    if (c == nullptr) {
        return Code(kBadContext);
    }
    const uint32_t index = instance & 0x3FFF;
    if (index == 0 || c->instances[index].in_use == 0) {
        return Code(kBadInstance);
    }
    c->instances[index] = Instance{};
    return 0;
}

uint32_t sceAjmInstanceCodecType(uint32_t instance) {
    return (instance >> 14) & 0x1F;
}

void* sceAjmBatchJobControlBufferRa(void* position, uint32_t instance, uint64_t flags, const void* control_in,
                                    size_t control_in_size, void* sideband, size_t sideband_size,
                                    const void* return_address) {
    auto* start = static_cast<std::uint8_t*>(position);
    std::uint8_t* p = BeginJob(start, instance, return_address);
    p = PutBuffer(p, kControlInput, control_in, control_in_size);
    p = PutFlags(p, kControlFlags, flags & (instance == kSystemInstance ? kSystemControlFlagMask : kControlFlagMask));
    p = PutBuffer(p, kSideband, sideband, sideband_size);
    return EndJob(start, p);
}

void* sceAjmBatchJobRunBufferRa(void* position, uint32_t instance, uint64_t flags, const void* input,
                                size_t input_size, void* output, size_t output_size, void* sideband,
                                size_t sideband_size, const void* return_address) {
    auto* start = static_cast<std::uint8_t*>(position);
    std::uint8_t* p = BeginJob(start, instance, return_address);
    p = PutBuffer(p, kInput, input, input_size);
    p = PutFlags(p, kRunFlags, flags & kRunFlagMask);
    p = PutBuffer(p, kOutput, output, output_size);
    p = PutBuffer(p, kSideband, sideband, sideband_size);
    return EndJob(start, p);
}

void* sceAjmBatchJobRunSplitBufferRa(void* position, uint32_t instance, uint64_t flags, const AjmBuffer* inputs,
                                     size_t input_count, const AjmBuffer* outputs, size_t output_count,
                                     void* sideband, size_t sideband_size, const void* return_address) {
    auto* start = static_cast<std::uint8_t*>(position);
    std::uint8_t* p = BeginJob(start, instance, return_address);
    for (size_t i = 0; i < input_count; ++i) {
        p = PutBuffer(p, kInput, inputs[i].address, inputs[i].size);
    }
    p = PutFlags(p, kRunFlags, flags & kRunFlagMask);
    for (size_t i = 0; i < output_count; ++i) {
        p = PutBuffer(p, kOutput, outputs[i].address, outputs[i].size);
    }
    p = PutBuffer(p, kSideband, sideband, sideband_size);
    return EndJob(start, p);
}

void* sceAjmBatchJobInlineBuffer(void* position, const void* data, size_t size, const void** out_address) {
    auto* p = static_cast<std::uint8_t*>(position);
    const size_t rounded = (size + 7) & ~size_t{7};
    WriteAt<std::uint32_t>(p, kInlineEntry);
    WriteAt<std::uint32_t>(p + 4, static_cast<std::uint32_t>(rounded));
    if (size > 0) {
        std::memmove(p + 8, data, size);
    }
    if (rounded > size) {
        std::memset(p + 8 + size, 0, rounded - size);
    }
    if (out_address != nullptr) {
        *out_address = p + 8;
    }
    return p + 8 + rounded;
}

int32_t sceAjmBatchStartBuffer(uint32_t context, const void* buffer, size_t size, int32_t priority,
                               AjmBatchError* error, uint32_t* out_batch) {
    if (size % 8 != 0) {
        return Code(kMalformedBatch);
    }
    const std::lock_guard guard(S().lock);
    Context* c = FindContext(context);
    if (c == nullptr) {
        return Code(kBadContext);
    }
    int slot = 0;
    while (slot < kBatches && S().batches[slot].in_use != 0) {
        ++slot;
    }
    if (slot == kBatches) {
        return Code(kOutOfResources);
    }
    const auto* base = static_cast<const std::uint8_t*>(buffer);
    std::size_t at = 0;
    while (base != nullptr && size - at >= 8) {
        const std::uint8_t* entry = base + at;
        const std::uint32_t type = ReadAt<std::uint32_t>(entry) & 0x3F;
        const std::uint32_t entry_size = ReadAt<std::uint32_t>(entry + 4);
        if (type == kInlineEntry) {
            const std::uint64_t rounded = (static_cast<std::uint64_t>(entry_size) + 7) & ~std::uint64_t{7};
            if (rounded > size - at - 8) {
                ReportMalformed(error, base, entry);
                return Code(kMalformedBatch);
            }
            at += 8 + rounded;
            continue;
        }
        Job job;
        if (type != kJobEntry || entry_size == 0 || entry_size > size - at - 8 || !ParseJob(entry, entry_size, job)) {
            ReportMalformed(error, base, entry);
            return Code(kMalformedBatch);
        }
        RunJob(*c, job);
        at += 8 + ((static_cast<std::size_t>(entry_size) + 7) & ~std::size_t{7});
    }
    S().batches[slot] = {1, context, 0};
    ++S().batches_run;
    if (out_batch != nullptr) {
        *out_batch = static_cast<uint32_t>(slot + 1);
    }
    return 0;
}

int32_t sceAjmBatchWait(uint32_t context, uint32_t batch, uint32_t timeout, AjmBatchError* error) {
    const std::lock_guard guard(S().lock);
    if (FindContext(context) == nullptr) {
        return Code(kBadContext);
    }
    if (batch < 1 || batch > kBatches || S().batches[batch - 1].in_use == 0) {
        return Code(kBadBatch);
    }
    const std::int32_t stored = S().batches[batch - 1].error;
    S().batches[batch - 1] = {};
    return stored != 0 ? Code(kBatchFailed) : 0;
}

int32_t sceAjmBatchCancel(uint32_t context, uint32_t batch) {
    const std::lock_guard guard(S().lock);
    if (FindContext(context) == nullptr) {
        return Code(kBadContext);
    }
    if (batch < 1 || batch > kBatches || S().batches[batch - 1].in_use == 0) {
        return Code(kBadBatch);
    }
    return 0;
}

int32_t sceAjmBatchErrorDump(void) {
    return 0;
}

int32_t sceAjmMemoryRegister(uint32_t context, void* memory, size_t pages) {
    return context >= 1 && context <= kContexts && S().contexts[context - 1] != nullptr ? 0 : Code(kBadContext);
}

namespace {
const runtime_export kAjmExports[] = {
    RUNTIME_EXPORT("sceAjmInitialize", sceAjmInitialize),
    RUNTIME_EXPORT("sceAjmFinalize", sceAjmFinalize),
    RUNTIME_EXPORT("sceAjmModuleRegister", sceAjmModuleRegister),
    RUNTIME_EXPORT("sceAjmModuleUnregister", sceAjmModuleUnregister),
    RUNTIME_EXPORT("sceAjmInstanceCreate", sceAjmInstanceCreate),
    RUNTIME_EXPORT("sceAjmInstanceDestroy", sceAjmInstanceDestroy),
    RUNTIME_EXPORT("sceAjmInstanceCodecType", sceAjmInstanceCodecType),
    RUNTIME_EXPORT("sceAjmBatchJobControlBufferRa", sceAjmBatchJobControlBufferRa),
    RUNTIME_EXPORT("sceAjmBatchJobRunBufferRa", sceAjmBatchJobRunBufferRa),
    RUNTIME_EXPORT("sceAjmBatchJobRunSplitBufferRa", sceAjmBatchJobRunSplitBufferRa),
    RUNTIME_EXPORT("sceAjmBatchJobInlineBuffer", sceAjmBatchJobInlineBuffer),
    RUNTIME_EXPORT("sceAjmBatchStartBuffer", sceAjmBatchStartBuffer),
    RUNTIME_EXPORT("sceAjmBatchWait", sceAjmBatchWait),
    RUNTIME_EXPORT("sceAjmBatchCancel", sceAjmBatchCancel),
    RUNTIME_EXPORT("sceAjmBatchErrorDump", sceAjmBatchErrorDump),
    RUNTIME_EXPORT("sceAjmMemoryRegister", sceAjmMemoryRegister),
};
} // namespace

const runtime_export* runtime_ajm_table(size_t* count) {
    if (count != nullptr) {
        *count = sizeof(kAjmExports) / sizeof(kAjmExports[0]);
    }
    return kAjmExports;
}

void* runtime_ajm_resolve(const char* import_name) {
    return runtime_lookup(kAjmExports, import_name);
}

void runtime_ajm_report(void) {
    const Counters c = GetCounters();
    std::printf("Runtime: Ajm batches=%zu, jobs=%zu, ATRAC9 frames decoded=%zu\n", static_cast<size_t>(c.batches_run),
                static_cast<size_t>(c.jobs_run), static_cast<size_t>(c.frames_decoded));
}

} // extern "C"
