// Audio output ports on SDL audio. Each port owns a queued-audio device on
// the default playback device; the game's buffers are paced by the monotonic
// clock, converted (volumes, master gain, mute, the fade while the co-op team
// holds the sound, 8-channel order and downmix) and queued, keeping the
// device's queue between a primed target and a limit.

#include "runtime/audio/audio_out.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/environment.h"
#include "platform/thread.h"
#include "runtime/audio/audio_out_internal.h"
#include "runtime/compat.h"

/// True while the co-op team's loading screen keeps the game silent; absent
/// without the co-op layer.
extern "C" int32_t qmcoop_sound_held(void) __attribute__((weak));
/// True while the window lets the game be heard no longer (muted when it
/// loses the focus). Weak so that programs without the graphics side's shim
/// link the audio output without pulling the whole shim in.
extern "C" bool qmgpu_audio_muted(void) __attribute__((weak));

namespace Runtime::AudioOut {
namespace {

// Must equal the slots handed out by kRanges (8+1+4+4+4+2+2 = 25), because slot numbers index
// State::ports directly.
constexpr int kPorts = 25;
// The one rate ports accept. Pacing, the device spec and the queue sizes in Feed are worked out
// from it, so frames convert to time as frames / 48000: 256 frames last about 5.33 ms.
constexpr std::uint32_t kRate = 48000;
// 1/sqrt(2), about -3 dB, the weight for a channel that is shared out or folded into another.
constexpr float kCentre = 0.70710677f;
constexpr Uint16 kDeviceBufferFrames = 1024;

constexpr std::int32_t Code(std::uint32_t code) {
    return static_cast<std::int32_t>(code);
}

// The error codes have the top bit set, so Code() turns them into negative numbers.
// sceAudioOutOutputs relies on this when it tells an error from a sample count with result < 0.
constexpr std::uint32_t kNotOpen = 0x80260001u;
constexpr std::uint32_t kBadHandle = 0x80260003u;
constexpr std::uint32_t kNullPointer = 0x80260004u;
constexpr std::uint32_t kNoPort = 0x80260005u;
constexpr std::uint32_t kBadLength = 0x80260006u;
constexpr std::uint32_t kBadFormat = 0x80260007u;
constexpr std::uint32_t kBadFrequency = 0x80260008u;
constexpr std::uint32_t kBadVolume = 0x80260009u;
constexpr std::uint32_t kBadType = 0x8026000Au;
constexpr std::uint32_t kAlreadyInitialised = 0x8026000Eu;
constexpr std::uint32_t kNotInitialised = 0x8026000Fu;

// Figures for one five-second window, gathered by NoteStats. Zero in the two times means not yet
// taken, and -1 in min_queued means no queue size seen.
struct Stats {
    bool on = false;
    std::uint64_t window_start = 0;
    std::uint64_t last_call = 0;
    double max_gap_ms = 0;
    std::uint32_t starved = 0;
    std::uint32_t buffers = 0;
    int min_queued = -1;
};

// One slot of the port table. Its lock is held for a whole output call, including the pacing
// sleep, so a close or volume change on the same port waits for that call to end.
struct Port {
    bool in_use = false;
    int type = 0;
    int input_channels = 0;
    // Starts equal to input_channels and is lowered when the default device has fewer channels, so
    // conversion keeps the count or reduces it.
    int output_channels = 0;
    bool float_samples = false;
    std::uint32_t frames = 0;
    int sample_bytes = 2;
    bool standard_order = false;
    std::int32_t volumes[8] = {};
    // 0 when no device could be opened; output calls then still convert, pace and count, but queue
    // nothing.
    SDL_AudioDeviceID device = 0;
    // Monotonic time in nanoseconds at which the next paced buffer is due; 0 until the first one.
    std::uint64_t deadline = 0;
    // Signed nanoseconds added to the deadline per paced buffer. Positive slows the game's output
    // down, negative speeds it up.
    std::int64_t drift = 0;
    // Lowest queue size in bytes within the current run of 32 buffers, -1 at its start. Separate
    // from the figure in stats, which covers a time window.
    int min_queued = -1;
    std::uint32_t drift_buffers = 0;
    std::uint64_t last_output_us = 0;
    std::mutex lock;
    std::FILE* dump = nullptr;
    Stats stats;
    bool primed = false;
    bool backed_up = false;
    float fade = 1.0f;
};

enum class SdlState { kNotTried, kReady, kOff };

// State shared by the ports. table_lock guards the slots' claiming and the one-time SDL and device
// setup, and where both are needed it is taken before a port's lock. The gain and device period
// are read without it during output; they are written once, before the first port with a device is
// handed out.
struct State {
    bool initialized = false;
    std::mutex table_lock;
    Port ports[kPorts];
    SdlState sdl = SdlState::kNotTried;
    // 0 means not asked yet, -1 asked but unknown, otherwise 1 to 8. AudioLevels uses the 0 as its
    // run-once test.
    int device_channels = 0;
    int device_period_frames = 0;
    float master_gain = 1.0f;
    std::atomic<bool> sound_held{false};
    std::atomic<unsigned long> silenced{0};
    // Makes the compare and change of sound_held one step, so that with several ports playing on
    // different threads a change is printed once.
    std::mutex held_lock;
    std::atomic<std::uint64_t> ports_opened{0};
    std::atomic<std::uint64_t> buffers_out{0};
};

// Allocated on first use and not deleted, so a thread still playing while the process exits does
// not meet destroyed mutexes. Port pointers from CheckHandle stay valid for the same reason.
State& S() {
    static State* state = new State;
    return *state;
}

// Monotonic, so setting the wall clock neither stalls the pacing nor makes it rush.
std::uint64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The block of slots belonging to a port type: count slots starting at first. A type whose block
// is full gets no port, even if other blocks have room.
struct TypeRange {
    int type;
    int first;
    int count;
};
constexpr TypeRange kRanges[] = {{0, 0, 8}, {1, 8, 1}, {2, 9, 4}, {3, 13, 4}, {4, 17, 4}, {126, 21, 2}, {127, 23, 2}};

const TypeRange* RangeOf(int type) {
    for (const TypeRange& r : kRanges) {
        if (r.type == type) {
            return &r;
        }
    }
    return nullptr;
}

// Channels by format number. sceAudioOutOpen refuses formats above 7 before indexing here, and
// derives the sample type and channel order from the same number.
constexpr int kFormatChannels[8] = {1, 2, 8, 1, 2, 8, 8, 8};

// Checks the 0x20 tag and that the low byte is a slot inside the table, so callers may index the
// ports with handle & 0xFF afterwards. For type 3 in slot 13 the handle is 0x2003000D. Error codes
// passed back as handles fail the tag test.
bool ValidHandle(std::int32_t handle) {
    const auto h = static_cast<std::uint32_t>(handle);
    return (h & 0x3F000000u) == 0x20000000u && (h & 0xFF) < kPorts;
}

/// 0 with the port, or the handle's error.
std::int32_t CheckHandle(std::int32_t handle, Port** port) {
    if (!ValidHandle(handle)) {
        return Code(kBadHandle);
    }
    // Released on return, before the caller takes the port's lock. A close may come in between,
    // which is why OutputOne tests in_use again once it holds that lock.
    const std::lock_guard guard(S().table_lock);
    Port& p = S().ports[handle & 0xFF];
    if (!p.in_use) {
        return Code(kNotOpen);
    }
    *port = &p;
    return 0;
}

// Runs once, under table_lock held by sceAudioOutOpen. A failed start is remembered as kOff and
// not tried again, so later ports are paced by the clock alone. A non-empty QM_AUDIO other than
// "none" is reported and then treated as if it were not set.
void StartSdl() {
    State& s = S();
    if (s.sdl != SdlState::kNotTried) {
        return;
    }
    const char* mode = std::getenv("QM_AUDIO");
    if (mode != nullptr && mode[0] != '\0' && std::strcmp(mode, "none") != 0) {
        Platform::Environment::SayUnusable("QM_AUDIO", mode, "none",
                                           "the SDL audio device");
    }
    if (mode != nullptr && std::strcmp(mode, "none") == 0) {
        s.sdl = SdlState::kOff;
    } else {
        s.sdl = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? SdlState::kReady : SdlState::kOff;
    }
    const char* driver = s.sdl == SdlState::kReady ? SDL_GetCurrentAudioDriver() : nullptr;
    std::printf("Runtime: audio backend %s\n", driver != nullptr ? driver : "timer (silent)");
}

/// The master gain and the default device's channels and period, once.
void AudioLevels() {
    State& s = S();
    if (s.device_channels != 0) {
        return;
    }
    if (const std::optional<double> gain = Platform::Environment::Real(
            "QM_AUDIO_GAIN", [](double value) { return value > 0 && value <= 8; },
            "a number above 0 and at most 8", "1")) {
        s.master_gain = static_cast<float>(*gain);
    }
    // Set before asking, so a failed query or an odd channel count still counts as done. Being
    // below 1, it leaves ports at their own channel count.
    s.device_channels = -1;
    SDL_AudioSpec spec{};
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
        if (spec.channels >= 1 && spec.channels <= 8) {
            s.device_channels = spec.channels;
        }
        if (spec.samples >= 1 && spec.samples <= 16384 && spec.freq > 0) {
            // Rescales the period from the device's rate to 48 kHz frames, the unit Feed works in:
            // 1024 samples at 44100 Hz become 1114 frames.
            s.device_period_frames = static_cast<int>(static_cast<std::int64_t>(spec.samples) * kRate / spec.freq);
        }
        SDL_free(name);
    }
    std::printf("Runtime: audio device %d ch, period %d frames (%.1f ms), gain %.2f\n",
                s.device_channels > 0 ? s.device_channels : 0, s.device_period_frames,
                s.device_period_frames * 1000.0 / kRate, static_cast<double>(s.master_gain));
}

// Opens a device in queue mode: the callback in the zeroed spec is null, which is what lets
// SDL_QueueAudio feed it. Needs the final output_channels and float_samples. On failure the device
// stays 0 and the port goes on without sound.
void OpenDevice(Port& p, int slot) {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(kRate);
    want.format = p.float_samples ? AUDIO_F32SYS : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(p.output_channels);
    // The device's own buffer, about 21 ms; the queue in front of it holds
    // the port's buffers.
    want.samples = kDeviceBufferFrames;
    SDL_AudioSpec have{};
    // The last 0 allows no changes to the spec, so SDL converts to the hardware's format itself
    // and the queue sizes computed from the port's own format stay right.
    p.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (p.device == 0) {
        std::fprintf(stderr, "Runtime: SDL audio stream failed (%s); port %d uses the timer sink\n", SDL_GetError(),
                     slot);
        return;
    }
    // SDL opens devices paused; without this the queue would fill and nothing would play.
    SDL_PauseAudioDevice(p.device, 0);
}

// Gives 16-bit samples in their own units, up to 32768 in size, not scaled to 1. ConvertBuffer
// does the scaling when it downmixes.
float ReadSample(const Conversion& c, const void* input, std::size_t index) {
    if (c.float_samples) {
        return static_cast<const float*>(input)[index];
    }
    return static_cast<float>(static_cast<const std::int16_t*>(input)[index]);
}

// Writes floats as they are. For 16-bit output, clamp_unit says the value was already clamped to
// -1..1 and needs scaling, so 0.5 becomes 16383. Otherwise it is in sample units and is clamped
// here, so a gain above 1 flattens peaks instead of overflowing the cast.
void WriteSample(const Conversion& c, void* output, std::size_t index, float value, bool clamp_unit) {
    if (c.float_samples) {
        static_cast<float*>(output)[index] = value;
        return;
    }
    if (clamp_unit) {
        static_cast<std::int16_t*>(output)[index] = static_cast<std::int16_t>(value * 32767.0f);
        return;
    }
    value = std::clamp(value, -32768.0f, 32767.0f);
    static_cast<std::int16_t*>(output)[index] = static_cast<std::int16_t>(value);
}

// Folds eight channels into fewer. The input order is front left and right, centre, low frequency,
// side pair (4, 5), back pair (6, 7); the outputs follow SDL's channel layouts. Sums may pass 1,
// so the caller clamps them.
void Downmix(const float s[8], int outputs, float out[8]) {
    const float c = kCentre;
    switch (outputs) {
    case 1:
        // The average of the two sums in the stereo case; the centre gets 1.414 inside the bracket
        // because it appears in both at 0.707. With two input channels the rest are zero and this
        // is just (left + right) / 2.
        out[0] = 0.5f * (s[0] + s[1] + 1.4142135f * s[2] + s[3] + c * (s[4] + s[5] + s[6] + s[7]));
        break;
    case 2:
        out[0] = s[0] + c * s[2] + 0.5f * s[3] + c * s[4] + c * s[6];
        out[1] = s[1] + c * s[2] + 0.5f * s[3] + c * s[5] + c * s[7];
        break;
    case 3:
        out[0] = s[0] + c * (s[2] + s[4] + s[6]);
        out[1] = s[1] + c * (s[2] + s[5] + s[7]);
        out[2] = s[3];
        break;
    case 4:
        out[0] = s[0] + c * s[2] + 0.5f * s[3] + c * s[4];
        out[1] = s[1] + c * s[2] + 0.5f * s[3] + c * s[5];
        out[2] = s[6];
        out[3] = s[7];
        break;
    case 5:
        out[0] = s[0] + c * (s[2] + s[4]);
        out[1] = s[1] + c * (s[2] + s[5]);
        out[2] = s[3];
        out[3] = s[6];
        out[4] = s[7];
        break;
    case 6:
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[2];
        out[3] = s[3];
        out[4] = s[6] + c * s[4];
        out[5] = s[7] + c * s[5];
        break;
    default:
        // Reached for seven outputs: the back pair becomes one back centre and the side pair moves
        // behind it.
        out[0] = s[0];
        out[1] = s[1];
        out[2] = s[2];
        out[3] = s[3];
        out[4] = c * (s[6] + s[7]);
        out[5] = s[4];
        out[6] = s[5];
        break;
    }
}

/// The port's buffer bytes in its output format.
std::size_t BufferBytes(const Port& p) {
    return static_cast<std::size_t>(p.frames) * p.output_channels * p.sample_bytes;
}

// Works for both sample types, since zero bytes are silence in 16-bit and in float. Long stretches
// go in pieces of up to 4096 bytes: 16384 bytes take four calls.
void QueueSilence(Port& p, std::uint32_t bytes) {
    static const std::uint8_t zeros[4096] = {};
    while (bytes > 0) {
        const std::uint32_t piece = std::min<std::uint32_t>(bytes, sizeof(zeros));
        SDL_QueueAudio(p.device, zeros, piece);
        bytes -= piece;
    }
}

// Rounds down to whole frames, with 0 for negative amounts. Queuing part of a frame would shift
// the channels of everything after it. With 4-byte frames, 1001 becomes 1000.
std::uint32_t WholeFrames(std::int64_t bytes, std::uint32_t frame_bytes) {
    return bytes <= 0 ? 0 : static_cast<std::uint32_t>(bytes / frame_bytes * frame_bytes);
}

/// The device's queue: primed once, padded when it starves, tracked for the
/// drift correction, and never let past its limit.
void Feed(Port& p, const std::vector<std::uint8_t>& converted, int slot) {
    const State& s = S();
    const std::uint32_t frame_bytes = static_cast<std::uint32_t>(p.output_channels * p.sample_bytes);
    const std::int64_t period = s.device_period_frames;
    const std::int64_t length = p.frames;
    // Four device periods or four buffers, whichever is longer, kept between 80 ms and 200 ms.
    // With a period of 1024 and buffers of 256 frames it is 4096 frames, which is 16384 bytes in
    // 16-bit stereo. An unknown period counts as 0, leaving the buffer length and the lower bound
    // to decide.
    const std::int64_t target_frames = std::clamp<std::int64_t>(std::max(4 * period, 4 * length), 3840, 9600);
    const std::int64_t target = target_frames * frame_bytes;
    const std::int64_t buffer = static_cast<std::int64_t>(converted.size());
    std::int64_t queued = SDL_GetQueuedAudioSize(p.device);
    if (!p.primed) {
        QueueSilence(p, WholeFrames(target - queued, frame_bytes));
        p.primed = true;
    } else if (queued < buffer) {
        const std::int64_t period_bytes = period > 0 ? period * frame_bytes : buffer;
        // Adds enough silence to reach one device period, but at least one buffer, and does not
        // pass the target. In 16-bit stereo with a 1024-frame period, 256-frame buffers and an
        // empty queue, that is max(4096, 1024) = 4096 bytes.
        const std::int64_t pad = std::min(std::max(period_bytes - queued, buffer), target - queued);
        QueueSilence(p, WholeFrames(pad, frame_bytes));
    }
    // Read again because silence may just have been added; the drift and limit tests below must
    // see the real level.
    queued = SDL_GetQueuedAudioSize(p.device);
    if (p.min_queued < 0 || queued < p.min_queued) {
        p.min_queued = static_cast<int>(queued);
    }
    // Every 32 buffers the lowest level picks the drift for the next 32. The minimum is used since
    // single readings jump as the device takes its periods. One 32nd of a buffer time per call
    // adds up to one whole buffer over the run: for 256 frames, 5333333 ns / 32 = 166666 ns each.
    if (++p.drift_buffers == 32) {
        const auto buffer_time = static_cast<std::int64_t>(length * 1000000000ll / kRate);
        // More than two buffers above the target means the game runs ahead of the device, so
        // deadlines are stretched. Below the target they are shortened; in between, pacing follows
        // the clock exactly.
        if (p.min_queued > target + 2 * buffer) {
            p.drift = buffer_time / 32;
        } else if (p.min_queued < target) {
            p.drift = -buffer_time / 32;
        } else {
            p.drift = 0;
        }
        p.drift_buffers = 0;
        p.min_queued = -1;
    }
    // Leaves room above the target for two buffers or two device periods, whichever is longer.
    // With the 4096-frame target, 256-frame buffers and a 1024-frame period, the limit is 6144
    // frames.
    const std::int64_t limit = (target_frames + 2 * std::max(length, period)) * frame_bytes;
    if (queued > limit) {
        if (!p.backed_up) {
            std::fprintf(stderr, "Runtime: audio queue backed up (%d bytes, limit %d), dropping one buffer\n",
                         static_cast<int>(queued), static_cast<int>(limit));
            p.backed_up = true;
        }
        // The buffer is left out of the queue, yet the caller still counts it and reports it as
        // output.
        return;
    }
    // The message is armed again once the queue has sunk below the target, so one long backlog
    // prints a single line.
    if (queued < target) {
        p.backed_up = false;
    }
    SDL_QueueAudio(p.device, converted.data(), static_cast<Uint32>(converted.size()));
}

// Called before the pacing sleep and before Feed, so the gaps are between the game's calls and the
// queue is seen at its lowest, before this buffer or any padding joins it.
void NoteStats(Port& p, int slot, std::uint64_t now) {
    Stats& st = p.stats;
    if (!st.on) {
        return;
    }
    if (st.window_start == 0) {
        st.window_start = now;
    }
    ++st.buffers;
    if (st.last_call != 0) {
        st.max_gap_ms = std::max(st.max_gap_ms, (now - st.last_call) / 1e6);
    }
    st.last_call = now;
    if (p.device != 0) {
        const int queued = static_cast<int>(SDL_GetQueuedAudioSize(p.device));
        if (st.min_queued < 0 || queued < st.min_queued) {
            st.min_queued = queued;
        }
        if (queued == 0) {
            ++st.starved;
        }
    }
    if (now - st.window_start >= 5000000000ull) {
        // The expected count is five seconds of frames over the buffer length: 240000 / 256 = 937.
        std::printf("Audio stats port %d: %u buffers/5s (expected %u), max gap %.2f ms, min queued %d bytes, "
                    "starved %u\n",
                    slot, st.buffers, 240000u / p.frames, st.max_gap_ms, st.min_queued, st.starved);
        const bool on = st.on;
        // Clears last_call too, so the gap across the window's edge is not measured.
        st = Stats{};
        st.on = on;
        st.window_start = now;
    }
}

/// The gain, the held-sound state and the port's fade for this buffer.
float BufferGain(Port& p) {
    State& s = S();
    // The mute takes effect at once with this buffer, unlike the held sound, which goes through
    // the fade below.
    const float gain = qmgpu_audio_muted != nullptr && qmgpu_audio_muted() ? 0.0f : s.master_gain;
    const bool held = qmcoop_sound_held != nullptr && qmcoop_sound_held() != 0;
    {
        const std::lock_guard guard(s.held_lock);
        if (held != s.sound_held.load()) {
            s.sound_held = held;
            if (held) {
                std::printf("Runtime: sound held under the team's loading screen\n");
                s.silenced = 0;
            } else {
                std::printf("Runtime: sound back after %lu silent buffers\n", s.silenced.load());
            }
        }
    }
    // Moves by an eighth per buffer, so a full fade takes eight buffers each way. Eighths are
    // exact in binary, so the value lands on 0 and the equality test below holds.
    p.fade = std::clamp(p.fade + (held ? -0.125f : 0.125f), 0.0f, 1.0f);
    if (held && p.fade == 0.0f) {
        ++s.silenced;
    }
    return gain;
}

// Set before the attempt, so a thread tries to raise itself once, whether or not it succeeds.
thread_local bool thread_raised = false;

// Plays one buffer: look up the port, convert, wait for the deadline if pace is set, then queue.
// The data must hold the port's frames times input channels in its format; no length is passed to
// check. Returns that sample count, such as 256 * 2 = 512, or a negative error.
std::int32_t OutputOne(std::int32_t handle, const void* data, bool pace) {
    Port* port = nullptr;
    if (const std::int32_t error = CheckHandle(handle, &port); error != 0) {
        return error;
    }
    if (!thread_raised) {
        thread_raised = true;
        // The highest level of the normal class; without the right to raise
        // it the thread stays where it is.
        Platform::SetCurrentThreadNice(-2);
    }
    Port& p = *port;
    const int slot = handle & 0xFF;
    const std::lock_guard guard(p.lock);
    if (!p.in_use) {
        return Code(kNotOpen);
    }
    // A null buffer just records the time: it neither waits for the deadline nor counts as a
    // buffer.
    if (data == nullptr) {
        p.last_output_us = NowNs() / 1000;
        return 0;
    }
    const float gain = BufferGain(p);
    Conversion c{};
    c.input_channels = p.input_channels;
    c.output_channels = p.output_channels;
    c.float_samples = p.float_samples;
    c.standard_order = p.standard_order;
    for (int i = 0; i < 8; ++i) {
        // A volume of 32768 is unity, so with gain 1 and the fade half done a channel's factor is
        // 0.5. The factors belong to input channels.
        c.factors[i] = static_cast<float>(p.volumes[i]) / 32768.0f * gain * p.fade;
    }
    std::vector<std::uint8_t> converted(BufferBytes(p));
    ConvertBuffer(c, data, p.frames, converted.data());
    if (p.dump != nullptr) {
        std::fwrite(converted.data(), 1, converted.size(), p.dump);
    }
    const std::uint64_t now = NowNs();
    NoteStats(p, slot, now);
    if (pace) {
        const std::uint64_t buffer_time = static_cast<std::uint64_t>(p.frames) * 1000000000ull / kRate;
        // Starts the schedule afresh on the first buffer or when more than eight buffers late
        // (about 43 ms at 256 frames), so a long stall is not followed by a burst. Smaller delays
        // keep the old deadline, and the next calls catch up by not waiting.
        if (p.deadline == 0 || p.deadline + 8 * buffer_time < now) {
            p.deadline = now;
        } else {
            // Loops because a sleep may end early.
            for (std::uint64_t t = NowNs(); t < p.deadline; t = NowNs()) {
                compat_sleep_ns(p.deadline - t);
            }
        }
        // Counted from the previous deadline, not from the time of waking, so sleep overruns do
        // not pile up. The sum is signed because the drift may be negative.
        p.deadline = static_cast<std::uint64_t>(static_cast<std::int64_t>(p.deadline + buffer_time) + p.drift);
    }
    if (p.device != 0) {
        Feed(p, converted, slot);
    }
    ++S().buffers_out;
    p.last_output_us = NowNs() / 1000;
    return static_cast<std::int32_t>(p.frames * static_cast<std::uint32_t>(p.input_channels));
}

} // namespace

// Applies the factors and, where the counts differ, downmixes. Expects output to have room for
// frames times output channels. With equal counts, samples stay in their own units and floats are
// not clamped; a downmix works in -1..1 and clamps both types.
void ConvertBuffer(const Conversion& c, const void* input, std::uint32_t frames, void* output) {
    const int in_ch = c.input_channels;
    const int out_ch = c.output_channels;
    if (in_ch == out_ch) {
        // The console's default 8-channel order has the side pair before the
        // back pair; the host's has the back pair first.
        int position[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        if (in_ch == 8 && !c.standard_order) {
            position[4] = 6;
            position[5] = 7;
            position[6] = 4;
            position[7] = 5;
        }
        for (std::uint32_t f = 0; f < frames; ++f) {
            for (int ch = 0; ch < in_ch; ++ch) {
                const std::size_t at = static_cast<std::size_t>(f) * in_ch;
                // The factor goes by the input channel while position picks the output place, so a
                // volume stays with its channel when the pairs swap.
                WriteSample(c, output, at + position[ch], ReadSample(c, input, at + ch) * c.factors[ch], false);
            }
        }
        return;
    }
    const float unit = c.float_samples ? 1.0f : 1.0f / 32768.0f;
    for (std::uint32_t f = 0; f < frames; ++f) {
        float s[8] = {};
        for (int ch = 0; ch < std::min(in_ch, 8); ++ch) {
            s[ch] = ReadSample(c, input, static_cast<std::size_t>(f) * in_ch + ch) * unit * c.factors[ch];
        }
        // Downmix expects the side pair before the back pair, so input with the back pair first is
        // swapped here. This comes after the factors, which are numbered in input order.
        if (c.standard_order && in_ch == 8) {
            std::swap(s[4], s[6]);
            std::swap(s[5], s[7]);
        }
        float out[8] = {};
        Downmix(s, out_ch, out);
        for (int ch = 0; ch < out_ch; ++ch) {
            WriteSample(c, output, static_cast<std::size_t>(f) * out_ch + ch, std::clamp(out[ch], -1.0f, 1.0f), true);
        }
    }
}

Counters GetCounters() {
    return {S().ports_opened.load(), S().buffers_out.load()};
}

} // namespace Runtime::AudioOut

using namespace Runtime::AudioOut;

extern "C" {

// Has to come before sceAudioOutOpen, which refuses to work until the flag is set. A second call
// returns an error and changes nothing.
int32_t sceAudioOutInit(void) {
    const std::lock_guard guard(S().table_lock);
    if (S().initialized) {
        return Code(kAlreadyInitialised);
    }
    S().initialized = true;
    return 0;
}

// Checks the arguments before claiming a slot, so a refused call leaves nothing to undo. The table
// lock is held to the end, which keeps opens and the one-time SDL setup from overlapping.
int32_t sceAudioOutOpen(int32_t user, int32_t type, int32_t index, uint32_t length, uint32_t frequency,
                        uint32_t format) {
    State& s = S();
    const std::lock_guard guard(s.table_lock);
    if (!s.initialized) {
        return Code(kNotInitialised);
    }
    // Allows 256 to 2048 frames in steps of 256, so frames is not zero where NoteStats divides by
    // it.
    if (length < 256 || length > 2048 || length % 256 != 0) {
        return Code(kBadLength);
    }
    if (frequency != kRate) {
        return Code(kBadFrequency);
    }
    if (format > 7) {
        return Code(kBadFormat);
    }
    const TypeRange* range = RangeOf(type);
    if (range == nullptr) {
        return Code(kBadType);
    }
    int slot = -1;
    for (int i = range->first; i < range->first + range->count; ++i) {
        if (!s.ports[i].in_use) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        return Code(kNoPort);
    }
    Port& p = s.ports[slot];
    const std::lock_guard port_guard(p.lock);
    // Slots are reused after a close, so each setting from the previous use must be reset here. A
    // stale deadline or primed flag would upset the first buffers.
    p.in_use = true;
    p.type = type;
    p.input_channels = kFormatChannels[format];
    p.output_channels = p.input_channels;
    p.float_samples = format == 3 || format == 4 || format == 5 || format == 7;
    p.frames = length;
    p.sample_bytes = p.float_samples ? 4 : 2;
    p.standard_order = format == 6 || format == 7;
    std::fill(std::begin(p.volumes), std::end(p.volumes), 32768);
    p.device = 0;
    p.deadline = 0;
    p.drift = 0;
    p.min_queued = -1;
    p.drift_buffers = 0;
    p.last_output_us = 0;
    p.dump = nullptr;
    p.stats = Stats{};
    p.primed = false;
    p.backed_up = false;
    p.fade = 1.0f;

    StartSdl();
    if (s.sdl == SdlState::kReady) {
        AudioLevels();
        // Must come before OpenDevice and the dump's name, which both use output_channels. An
        // eight-channel port on a stereo device becomes 8 -> 2; a mono port on it stays mono.
        if (s.device_channels > 0 && s.device_channels < p.output_channels) {
            p.output_channels = s.device_channels;
        }
        OpenDevice(p, slot);
    }
    p.stats.on = std::getenv("QM_AUDIO_STATS") != nullptr;
    if (const char* prefix = std::getenv("QM_AUDIO_DUMP"); prefix != nullptr && prefix[0] != '\0') {
        // The dump has no header, so the name carries the slot, channels and sample type, as in
        // prefix.port0.2ch.s16. It holds converted samples with the gain and fade applied; opening
        // the same name again overwrites it.
        char name[4096];
        std::snprintf(name, sizeof(name), "%s.port%d.%dch.%s", prefix, slot, p.output_channels,
                      p.float_samples ? "f32" : "s16");
        p.dump = std::fopen(name, "wb");
    }
    ++s.ports_opened;
    std::printf("Runtime: audio port %d opened (type %d, %d ch -> %d ch, %s, %u frames)\n", slot, type,
                p.input_channels, p.output_channels, p.float_samples ? "float" : "s16", length);
    // Packs the tag, the type from bit 16 and the slot in the low byte, the layout ValidHandle and
    // the lookups take apart.
    return static_cast<int32_t>(0x20000000u | (static_cast<uint32_t>(type) << 16) | static_cast<uint32_t>(slot));
}

// Takes the table lock first and then the port's, the same order as opening. An output call
// waiting for the port's lock finds in_use false afterwards and returns an error.
int32_t sceAudioOutClose(int32_t handle) {
    if (!ValidHandle(handle)) {
        return Code(kBadHandle);
    }
    const std::lock_guard guard(S().table_lock);
    Port& p = S().ports[handle & 0xFF];
    if (!p.in_use) {
        return Code(kNotOpen);
    }
    // An output call in progress on another thread finishes before its
    // device goes away.
    const std::lock_guard port_guard(p.lock);
    if (p.device != 0) {
        // Sound still in the queue is dropped, not played out.
        SDL_CloseAudioDevice(p.device);
        p.device = 0;
    }
    if (p.dump != nullptr) {
        std::fclose(p.dump);
        p.dump = nullptr;
    }
    p.in_use = false;
    return 0;
}

int32_t sceAudioOutOutput(int32_t handle, const void* data) {
    return OutputOne(handle, data, true);
}

// Plays entries in order and stops at the first error; earlier entries have then already been
// queued. On success the result is the sample count of the last entry.
int32_t sceAudioOutOutputs(const AudioOutOutputParam* entries, uint32_t count) {
    if (entries == nullptr) {
        return Code(kNullPointer);
    }
    if (count < 1 || count > kPorts) {
        return Code(kNoPort);
    }
    int32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The first entry alone waits, so the group goes out on one port's schedule. Pacing the
        // others too would make the call sleep on several deadlines.
        result = OutputOne(entries[i].handle, entries[i].data, i == 0);
        if (result < 0) {
            break;
        }
    }
    return result;
}

// Bit i of channel_bits selects volumes[i], so the array is indexed by channel, not packed: bits
// 0x5 read entries 0 and 2. The port's lock keeps a change from landing in the middle of a
// buffer's conversion; it is heard from the next one.
int32_t sceAudioOutSetVolume(int32_t handle, int32_t channel_bits, const int32_t* volumes) {
    Port* port = nullptr;
    if (const int32_t error = CheckHandle(handle, &port); error != 0) {
        return error;
    }
    if (volumes == nullptr) {
        return Code(kNullPointer);
    }
    const std::lock_guard guard(port->lock);
    for (int i = 0; i < 8; ++i) {
        if ((channel_bits & (1 << i)) == 0) {
            continue;
        }
        if (volumes[i] > 32768) {
            return Code(kBadVolume);
        }
        port->volumes[i] = volumes[i];
    }
    return 0;
}

int32_t sceAudioOutGetPortState(int32_t handle, AudioOutPortState* state) {
    Port* port = nullptr;
    if (const int32_t error = CheckHandle(handle, &port); error != 0) {
        return error;
    }
    if (state == nullptr) {
        return Code(kNullPointer);
    }
    // Fields not set below read as zero, among them the volume for types other than 4.
    std::memset(state, 0, sizeof(*state));
    if (port->type == 2 || port->type == 3) {
        state->output = 0x40;
        state->channel = 1;
    } else if (port->type == 4) {
        state->output = 4;
        state->channel = 1;
        state->volume = 127;
    } else {
        state->output = 1;
        // Reports at most two channels, so an eight-channel port gives 2.
        state->channel = static_cast<uint8_t>(std::min(port->input_channels, 2));
    }
    return 0;
}

// Microseconds on the monotonic clock, taken at the end of the last output call, after its wait
// and queuing; 0 if nothing was output since the port was opened.
int32_t sceAudioOutGetLastOutputTime(int32_t handle, uint64_t* time) {
    Port* port = nullptr;
    if (const int32_t error = CheckHandle(handle, &port); error != 0) {
        return error;
    }
    if (time == nullptr) {
        return Code(kNullPointer);
    }
    const std::lock_guard guard(port->lock);
    *time = port->last_output_us;
    return 0;
}

namespace {
// The table that runtime_audio_resolve searches and runtime_audio_table hands out; a new entry
// point needs a row here to be found by name.
const runtime_export kAudioExports[] = {
    RUNTIME_EXPORT("sceAudioOutInit", sceAudioOutInit),
    RUNTIME_EXPORT("sceAudioOutOpen", sceAudioOutOpen),
    RUNTIME_EXPORT("sceAudioOutClose", sceAudioOutClose),
    RUNTIME_EXPORT("sceAudioOutOutput", sceAudioOutOutput),
    RUNTIME_EXPORT("sceAudioOutOutputs", sceAudioOutOutputs),
    RUNTIME_EXPORT("sceAudioOutSetVolume", sceAudioOutSetVolume),
    RUNTIME_EXPORT("sceAudioOutGetPortState", sceAudioOutGetPortState),
    RUNTIME_EXPORT("sceAudioOutGetLastOutputTime", sceAudioOutGetLastOutputTime),
};
} // namespace

// The count is optional. The returned table is static, so the caller must not free it.
const runtime_export* runtime_audio_table(size_t* count) {
    if (count != nullptr) {
        *count = sizeof(kAudioExports) / sizeof(kAudioExports[0]);
    }
    return kAudioExports;
}

void* runtime_audio_resolve(const char* import_name) {
    return runtime_lookup(kAudioExports, import_name);
}

// The buffer count includes those dropped at the queue limit or output on a port without a device.
void runtime_audio_report(void) {
    const Counters c = GetCounters();
    std::printf("Runtime: audio ports opened=%zu, buffers output=%zu\n", static_cast<size_t>(c.ports_opened),
                static_cast<size_t>(c.buffers_out));
}

} // extern "C"
