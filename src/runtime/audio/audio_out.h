#pragma once

// The console's audio output library (sceAudioOut...): ports that take one
// buffer of 48 kHz samples at a time, paced in real time, played on the
// host's default device through SDL audio (or paced silently by the clock).
// Functions return 0 or a 0x8026xxxx code unless noted.

#include <stddef.h>
#include <stdint.h>

#include "runtime/library_table.h"

extern "C" {

struct AudioOutOutputParam {
    int32_t handle;
    uint32_t unused;
    const void* data;
};

struct AudioOutPortState {
    uint16_t output;
    uint8_t channel;
    uint8_t reserved0;
    int16_t volume;
    uint16_t reroute_counter;
    uint64_t flag;
    uint64_t reserved1[2];
};

int32_t sceAudioOutInit(void);
/// The port's handle, or a code.
int32_t sceAudioOutOpen(int32_t user, int32_t type, int32_t index, uint32_t length, uint32_t frequency,
                        uint32_t format);
int32_t sceAudioOutClose(int32_t handle);
/// Samples taken (length × input channels), or a code.
int32_t sceAudioOutOutput(int32_t handle, const void* data);
int32_t sceAudioOutOutputs(const AudioOutOutputParam* entries, uint32_t count);
int32_t sceAudioOutSetVolume(int32_t handle, int32_t channel_bits, const int32_t* volumes);
int32_t sceAudioOutGetPortState(int32_t handle, AudioOutPortState* state);
int32_t sceAudioOutGetLastOutputTime(int32_t handle, uint64_t* time);

/// The library table (8 entries) that import binding looks names up in.
const runtime_export* runtime_audio_table(size_t* count);
void* runtime_audio_resolve(const char* import_name);
/// "Runtime: audio ports opened=..., buffers output=..." on stdout.
void runtime_audio_report(void);

} // extern "C"

#ifdef __cplusplus
namespace Runtime::AudioOut {

/// One buffer's conversion into the port's output: volumes, gain and fade in
/// factors (one per input channel), the console's 8-channel order to the
/// host's, and the downmix to fewer output channels.
struct Conversion {
    int input_channels;
    int output_channels;
    bool float_samples;   ///< 32-bit float in and out, else 16-bit integers
    bool standard_order;  ///< an 8-channel input already in the host's order
    float factors[8];
};

void ConvertBuffer(const Conversion& conversion, const void* input, uint32_t frames, void* output);

} // namespace Runtime::AudioOut
#endif
