// Audio output ports on SDL's dummy driver: the open and volume rules, the
// dump file, the fade while the co-op team holds the sound, the backed-up
// queue, and the conversion and downmix checked against ffmpeg's pan filter.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "at9_writer.h"
#include "runtime/audio/audio_out.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {
// Checks audio output ports by return codes, by lines printed and by samples read back from the
// files that QM_AUDIO_DUMP asks for. The two flags here stand for state owned by other parts of
// the program: a test sets one, and the functions below hand it to the runtime during later output
// calls. The AudioPorts fixture clears both flags and closes ports, since the runtime keeps its
// ports between tests in one process. The conversion tests at the end open no port and call
// ConvertBuffer directly.
bool sound_held = false;
bool window_muted = false;
} // namespace

// The co-op layer's answer, played by the test.
extern "C" int32_t qmcoop_sound_held(void);
// C linkage lets the runtime's call bind to this definition by name. Tests change the flag only
// between output calls, so a whole buffer sees one answer.
extern "C" int32_t qmcoop_sound_held(void) {
    return sound_held ? 1 : 0;
}

// The game window's mute (unfocused window), played by the test.
extern "C" bool qmgpu_audio_muted(void);
extern "C" bool qmgpu_audio_muted(void) {
    return window_muted;
}

namespace {

using namespace QmTest;

// The cast is needed because these values do not fit a positive int32_t. They come out negative,
// which is why a handle can be told from an error by h >= 0.
constexpr std::int32_t kNotOpen = static_cast<std::int32_t>(0x80260001u);
constexpr std::int32_t kBadHandle = static_cast<std::int32_t>(0x80260003u);
constexpr std::int32_t kNoPort = static_cast<std::int32_t>(0x80260005u);
constexpr std::int32_t kBadLength = static_cast<std::int32_t>(0x80260006u);
constexpr std::int32_t kBadFormat = static_cast<std::int32_t>(0x80260007u);
constexpr std::int32_t kBadFrequency = static_cast<std::int32_t>(0x80260008u);
constexpr std::int32_t kBadVolume = static_cast<std::int32_t>(0x80260009u);
constexpr std::int32_t kBadType = static_cast<std::int32_t>(0x8026000Au);

// The values go unchanged into sceAudioOutOpen as its format argument, so they must keep these
// numbers.
enum Format : std::uint32_t { kMono16 = 0, kStereo16 = 1, kEight16 = 2, kStereoFloat = 4, kEightFloat = 5 };

// A test gets a fresh fixture object, but ports live in the runtime. One left open would shift the
// slot numbers that later tests expect, both in handles and in dump file names.
class AudioPorts : public ::testing::Test {
protected:
    void SetUp() override {
        const std::int32_t init = sceAudioOutInit();
        // Initialisation holds for the whole process, so from the second test on the call may give
        // the other code accepted here instead of 0.
        ASSERT_TRUE(init == 0 || init == static_cast<std::int32_t>(0x8026000Eu));
        sound_held = false;
        window_muted = false;
        unsetenv("QM_AUDIO_DUMP");
    }
    void TearDown() override {
        // The results are ignored because the test is already over. Handles closed through Close
        // have left the list and are not closed twice.
        for (std::int32_t h : handles_) {
            sceAudioOutClose(h);
        }
        unsetenv("QM_AUDIO_DUMP");
    }
    // Opens at 48000 with the remaining arguments fixed at 0. Only successful handles are
    // recorded, so a test can provoke a refusal without leaving an error code for TearDown to
    // close.
    std::int32_t Open(std::uint32_t format, std::uint32_t length = 256, std::int32_t type = 0) {
        const std::int32_t h = sceAudioOutOpen(0, type, 0, length, 48000, format);
        if (h >= 0) {
            handles_.push_back(h);
        }
        return h;
    }
    // The handle must come from Open and still be in the list, because erase needs an element that
    // exists. It is taken by value, so passing handles_[3] is fine although that element is erased
    // here.
    void Close(std::int32_t h) {
        EXPECT_EQ(sceAudioOutClose(h), 0);
        handles_.erase(std::find(handles_.begin(), handles_.end(), h));
    }
    std::vector<std::int32_t> handles_;
};

TEST_F(AudioPorts, OpenRefusesBadArguments) {
    struct Case {
        std::int32_t type;
        std::uint32_t length;
        std::uint32_t frequency;
        std::uint32_t format;
        std::int32_t result;
    };
    // Each row is wrong in one argument, so the result tells which check refused it. Of the
    // lengths, 255 is one below the smallest used here, 2304 is one step of 256 above 2048, and
    // 300 is in range but not a multiple of 256.
    const Case cases[] = {
        {0, 255, 48000, 1, kBadLength},   {0, 2304, 48000, 1, kBadLength}, {0, 300, 48000, 1, kBadLength},
        {0, 256, 44100, 1, kBadFrequency}, {0, 256, 48000, 8, kBadFormat}, {5, 256, 48000, 1, kBadType},
        {125, 2048, 48000, 1, kBadType},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sceAudioOutOpen(0, c.type, 0, c.length, c.frequency, c.format), c.result)
            << c.type << " " << c.length << " " << c.frequency << " " << c.format;
    }
}

TEST_F(AudioPorts, EachTypeHasItsSlots) {
    // Type 0 has eight slots, handed out in ascending order, and the slot number forms the low
    // bits of the handle.
    for (int i = 0; i < 8; ++i) {
        const std::int32_t h = Open(kStereo16);
        ASSERT_GE(h, 0);
        EXPECT_EQ(h, 0x20000000 | i);
    }
    // The ninth open of type 0 fails, yet type 127 still gets a port: a full type does not use up
    // another's slots. That handle carries the type in bits 16 and up, 0x20000000 | 0x7F0000 | 23
    // = 0x207F0017.
    EXPECT_EQ(Open(kStereo16), kNoPort);
    EXPECT_EQ(Open(kStereo16, 256, 127), 0x20000000 | (127 << 16) | 23);
    // Slot 3 becomes the only free one of its type, so the next open must return the same handle
    // value again.
    Close(handles_[3]);
    EXPECT_EQ(Open(kStereo16), 0x20000003);
}

TEST_F(AudioPorts, HandlesAreCheckedBeforeArguments) {
    // Two ways for a handle to be malformed: the wrong high bits, and slot number 0x19 = 25. Slot
    // 5 below is well formed but closed, which gives a different code.
    EXPECT_EQ(sceAudioOutOutput(0x10000000, nullptr), kBadHandle);
    EXPECT_EQ(sceAudioOutOutput(0x20000019, nullptr), kBadHandle);
    // The null volume list would be an error of its own, as the open port further down shows.
    // Getting kNotOpen here proves that the handle is looked at first.
    EXPECT_EQ(sceAudioOutSetVolume(0x20000005, 1, nullptr), kNotOpen);
    EXPECT_EQ(sceAudioOutClose(0x20000005), kNotOpen);
    const std::int32_t h = Open(kStereo16);
    EXPECT_EQ(sceAudioOutSetVolume(h, 1, nullptr), static_cast<std::int32_t>(0x80260004u));
    // A null buffer only sets the last output time.
    EXPECT_EQ(sceAudioOutOutput(h, nullptr), 0);
    // Starting from zero makes the last check prove that the call wrote a time.
    std::uint64_t time = 0;
    EXPECT_EQ(sceAudioOutGetLastOutputTime(h, &time), 0);
    EXPECT_GT(time, 0u);
}

TEST_F(AudioPorts, PortStateByType) {
    AudioOutPortState state;
    // Filling the structure with ones means the zeros expected below must have been written by the
    // call.
    std::memset(&state, 0xFF, sizeof(state));
    ASSERT_EQ(sceAudioOutGetPortState(Open(kEight16), &state), 0);
    EXPECT_EQ(state.output, 1);
    // An eight-channel port of type 0 reports two channels here, not the eight of its format.
    EXPECT_EQ(state.channel, 2);
    EXPECT_EQ(state.volume, 0);
    EXPECT_EQ(state.flag, 0u);
    ASSERT_EQ(sceAudioOutGetPortState(Open(kMono16, 256, 4), &state), 0);
    EXPECT_EQ(state.output, 4);
    EXPECT_EQ(state.channel, 1);
    EXPECT_EQ(state.volume, 127);
    ASSERT_EQ(sceAudioOutGetPortState(Open(kStereo16, 256, 2), &state), 0);
    EXPECT_EQ(state.output, 0x40);
}

// Builds interleaved samples, so 256 frames of 8 channels give 2048 values. The cast comes before
// the product, which is then computed as size_t.
std::vector<std::int16_t> Constant16(int frames, int channels, std::int16_t value) {
    return std::vector<std::int16_t>(static_cast<std::size_t>(frames) * channels, value);
}

// Copies the bytes as they are, so the file must be in the host's byte order. An odd last byte
// would be dropped by the division.
std::vector<std::int16_t> ReadSamples16(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

TEST_F(AudioPorts, DumpFileHoldsEveryConvertedBuffer) {
    TempDir dir;
    const std::string prefix = (dir / "capture").string();
    setenv("QM_AUDIO_DUMP", prefix.c_str(), 1);
    const std::int32_t h = Open(kStereo16);
    // The second port differs in length and sample type, so mixing up the two ports would show in
    // the file sizes and contents.
    const std::int32_t f = Open(kStereoFloat, 512);
    std::vector<std::int16_t> ramp(512);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        // The ramp runs from -15000 to 511 * 61 - 15000 = 16171. It stays inside 16 bits and no
        // value repeats, so a shifted or swapped sample cannot go unnoticed.
        ramp[i] = static_cast<std::int16_t>(i * 61 - 15000);
    }
    std::vector<float> tone(1024);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = std::sin(static_cast<float>(i) * 0.01f) * 1.5f;  // float output is not clamped
    }
    // A successful output returns frames times channels: 256 * 2 = 512 here and 512 * 2 = 1024 for
    // the float port.
    EXPECT_EQ(sceAudioOutOutput(h, ramp.data()), 512);
    EXPECT_EQ(sceAudioOutOutput(h, ramp.data()), 512);
    EXPECT_EQ(sceAudioOutOutput(f, tone.data()), 1024);
    // Both ports are closed before their files are read, so the checks do not depend on when the
    // runtime writes the data out.
    Close(h);
    Close(f);
    std::vector<std::uint8_t> expected(reinterpret_cast<const std::uint8_t*>(ramp.data()),
                                       reinterpret_cast<const std::uint8_t*>(ramp.data() + ramp.size()));
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(ReadBytes(prefix + ".port0.2ch.s16"), expected);
    // The file name is built from the prefix, the port's slot, the channel count and the sample
    // type.
    const std::vector<std::uint8_t> floats = ReadBytes(prefix + ".port1.2ch.f32");
    ASSERT_EQ(floats.size(), tone.size() * 4);
    // The bytes must match exactly: at full volume the float samples pass through unchanged,
    // including those beyond 1.0.
    EXPECT_EQ(std::memcmp(floats.data(), tone.data(), floats.size()), 0);
}

TEST_F(AudioPorts, RefusedVolumeLeavesTheEarlierChannelsSet) {
    TempDir dir;
    const std::string prefix = (dir / "volume").string();
    setenv("QM_AUDIO_DUMP", prefix.c_str(), 1);
    const std::int32_t h = Open(kEight16);
    // Full volume is 32768, so 16384 halves channel 0 (10000 becomes 5000) and 8192 quarters
    // channel 1 (2500). 32769 is one too high and is refused.
    const std::int32_t volumes[8] = {16384, 8192, 32769, 0, 0, 0, 0, 0};
    // Mask 0x7 selects channels 0 to 2, which are taken in order. The first two keep their new
    // volume although the call fails, while channel 2 and the unselected channel 3 stay at full.
    EXPECT_EQ(sceAudioOutSetVolume(h, 0x7, volumes), kBadVolume);
    const auto buffer = Constant16(256, 8, 10000);
    sceAudioOutOutput(h, buffer.data());
    Close(h);
    const std::vector<std::int16_t> out = ReadSamples16(prefix + ".port0.8ch.s16");
    ASSERT_EQ(out.size(), 256u * 8);
    EXPECT_EQ(out[0], 5000);
    EXPECT_EQ(out[1], 2500);
    EXPECT_EQ(out[2], 10000);
    EXPECT_EQ(out[3], 10000);
}

TEST_F(AudioPorts, HeldSoundFadesOverEightBuffersAndBack) {
    TempDir dir;
    const std::string prefix = (dir / "fade").string();
    setenv("QM_AUDIO_DUMP", prefix.c_str(), 1);
    const std::int32_t h = Open(kMono16);
    const auto buffer = Constant16(256, 1, 16000);
    testing::internal::CaptureStdout();
    sound_held = true;
    // Each held buffer loses an eighth of the level. The eighth reaches zero, so ten buffers end
    // with three silent ones, the number in the message checked below.
    for (int i = 0; i < 10; ++i) {
        sceAudioOutOutput(h, buffer.data());
    }
    sound_held = false;
    // The way back also takes eight buffers, and the ninth shows that the level stops at 1.
    for (int i = 0; i < 9; ++i) {
        sceAudioOutOutput(h, buffer.data());
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    Close(h);
    const std::vector<std::int16_t> out = ReadSamples16(prefix + ".port0.1ch.s16");
    ASSERT_EQ(out.size(), 19u * 256);
    const double levels[19] = {0.875, 0.75,  0.625, 0.5, 0.375, 0.25,  0.125, 0, 0, 0,
                               0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1, 1};
    for (int i = 0; i < 19; ++i) {
        // 16000 divides evenly by eight, so each level gives a whole number, such as 16000 * 0.875
        // = 14000, and the cast loses nothing.
        EXPECT_EQ(out[i * 256], static_cast<std::int16_t>(16000 * levels[i])) << "buffer " << i;
        // The first and last sample agree because the level changes in steps between buffers, not
        // inside one.
        EXPECT_EQ(out[i * 256 + 255], out[i * 256]);
    }
    EXPECT_NE(printed.find("Runtime: sound held under the team's loading screen\n"), std::string::npos);
    EXPECT_NE(printed.find("Runtime: sound back after 3 silent buffers\n"), std::string::npos);
}

TEST_F(AudioPorts, AMutedWindowSilencesEveryBufferWhileMuted) {
    TempDir dir;
    const std::string prefix = (dir / "mute").string();
    setenv("QM_AUDIO_DUMP", prefix.c_str(), 1);
    const std::int32_t h = Open(kStereo16);
    const auto buffer = Constant16(256, 2, 12000);
    sceAudioOutOutput(h, buffer.data());
    // Unlike the held sound, the mute has no fade: the very next buffer is all zero, and the first
    // one after it is back at 12000.
    window_muted = true;
    sceAudioOutOutput(h, buffer.data());
    sceAudioOutOutput(h, buffer.data());
    window_muted = false;
    sceAudioOutOutput(h, buffer.data());
    Close(h);
    const std::vector<std::int16_t> out = ReadSamples16(prefix + ".port0.2ch.s16");
    ASSERT_EQ(out.size(), 4u * 512);
    const std::int16_t expected[4] = {12000, 0, 0, 12000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out[i * 512], expected[i]) << "buffer " << i;
        // Index 511 is the last right-channel sample of the buffer, so the mute is checked at both
        // ends and in both channels.
        EXPECT_EQ(out[i * 512 + 511], expected[i]) << "buffer " << i;
    }
}

TEST_F(AudioPorts, BackedUpQueueDropsBuffersAndSaysSoOnce) {
    const std::int32_t h = Open(kStereo16);
    const auto buffer = Constant16(256, 2, 1000);
    // The first entry is paced, the others follow at once: the queue passes
    // its limit after the third and every later buffer is dropped.
    std::vector<AudioOutOutputParam> entries(25, AudioOutOutputParam{h, 0, buffer.data()});
    // The device thread must not drain the queue during the burst: on a
    // loaded machine a pause of 11 ms lets it fall under the target, which
    // rightly ends the episode and says it again. Holding the device's lock
    // keeps the queue as the calls leave it (the lock is recursive, so the
    // port's own queueing on this thread still goes through).
    std::vector<SDL_AudioDeviceID> held;
    // SDL numbers opened devices from 1. The loop asks for each number's status because the port
    // does not tell which device it uses, and a number not in use does not report itself as
    // playing.
    for (SDL_AudioDeviceID id = 1; id <= 16; ++id) {
        if (SDL_GetAudioDeviceStatus(id) == SDL_AUDIO_PLAYING) {
            SDL_LockAudioDevice(id);
            held.push_back(id);
        }
    }
    // Without a lock the burst would race the device thread. Nothing is locked if this fails, so
    // returning early here leaves no lock behind.
    ASSERT_FALSE(held.empty());
    testing::internal::CaptureStderr();
    // The result is the size of one buffer, 256 * 2 = 512, not a sum over the 25 entries.
    EXPECT_EQ(sceAudioOutOutputs(entries.data(), static_cast<std::uint32_t>(entries.size())), 512);
    const std::string printed = testing::internal::GetCapturedStderr();
    // Unlock before the next ASSERT, which may leave the test early, and before TearDown closes
    // the port on this device.
    for (SDL_AudioDeviceID id : held) {
        SDL_UnlockAudioDevice(id);
    }
    const std::string line = "Runtime: audio queue backed up (";
    const std::size_t first = printed.find(line);
    ASSERT_NE(first, std::string::npos) << printed;
    // The second search starts just past the first match and must find nothing: many buffers are
    // dropped, but the line is printed once.
    EXPECT_EQ(printed.find(line, first + 1), std::string::npos) << printed;
    EXPECT_NE(printed.find(", limit 17408), dropping one buffer\n"), std::string::npos) << printed;
}

TEST_F(AudioPorts, OutputsChecksItsArguments) {
    EXPECT_EQ(sceAudioOutOutputs(nullptr, 1), static_cast<std::int32_t>(0x80260004u));
    AudioOutOutputParam entry{0x20000007, 0, nullptr};
    EXPECT_EQ(sceAudioOutOutputs(&entry, 0), kNoPort);
    // The entry count may be 1 to 25. Only one entry exists here, so 26 has to be refused before
    // the list is read.
    EXPECT_EQ(sceAudioOutOutputs(&entry, 26), kNoPort);
    EXPECT_EQ(sceAudioOutOutputs(&entry, 1), kNotOpen);
}

// ---- Conversion --------------------------------------------------------------

using Runtime::AudioOut::Conversion;
using Runtime::AudioOut::ConvertBuffer;

// Makes a conversion with every volume factor at 1, so what a test measures comes from the channel
// mapping alone. The floats flag must match the type of the buffers handed to ConvertBuffer, which
// takes them untyped.
Conversion Unity(int in, int out, bool floats, bool standard = false) {
    Conversion c{in, out, floats, standard, {}};
    std::fill(std::begin(c.factors), std::end(c.factors), 1.0f);
    return c;
}

TEST(AudioConversion, EightChannelsReachTheHostOrder) {
    std::int16_t frame[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    std::int16_t out[8] = {};
    // In the default order the last two pairs change places: 14 and 15 arrive at positions 4 and 5
    // and leave at 6 and 7. With the standard flag set, the order is kept.
    ConvertBuffer(Unity(8, 8, false), frame, 1, out);
    EXPECT_EQ(std::vector<std::int16_t>(out, out + 8), (std::vector<std::int16_t>{10, 11, 12, 13, 16, 17, 14, 15}));
    ConvertBuffer(Unity(8, 8, false, true), frame, 1, out);
    EXPECT_EQ(std::vector<std::int16_t>(out, out + 8), (std::vector<std::int16_t>{10, 11, 12, 13, 14, 15, 16, 17}));
    // 16-bit results are clamped; float results are not.
    Conversion loud = Unity(1, 1, false);
    // 20000 * 3 = 60000 does not fit 16 bits, so the result must stop at 32767 instead of wrapping
    // round.
    loud.factors[0] = 3.0f;
    const std::int16_t big = 20000;
    std::int16_t clamped = 0;
    ConvertBuffer(loud, &big, 1, &clamped);
    EXPECT_EQ(clamped, 32767);
}

TEST(AudioConversion, StereoDeviceTakesCentreAt0707AndLfeAtHalf) {
    struct Case {
        int channel;
        float left;
        float right;
    };
    const Case cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 0.70710677f, 0.70710677f}, {3, 0.5f, 0.5f},
                          {4, 0.70710677f, 0}, {5, 0, 0.70710677f}, {6, 0.70710677f, 0}, {7, 0, 0.70710677f}};
    // Only one channel carries a signal at a time, so each output value shows that channel's
    // weight alone. For the centre, 0.5 * 0.70710677 is expected on both sides.
    for (const Case& c : cases) {
        float frame[8] = {};
        frame[c.channel] = 0.5f;
        float out[2] = {};
        ConvertBuffer(Unity(8, 2, true), frame, 1, out);
        EXPECT_FLOAT_EQ(out[0], 0.5f * c.left) << c.channel;
        EXPECT_FLOAT_EQ(out[1], 0.5f * c.right) << c.channel;
        std::int16_t frame16[8] = {};
        frame16[c.channel] = 16384;
        std::int16_t out16[2] = {};
        ConvertBuffer(Unity(8, 2, false), frame16, 1, out16);
        // 16384 is read as 0.5 of 32768, but the result is scaled by 32767 and cut off: channel 0
        // gives 16383.5 and so 16383, not 16384.
        EXPECT_EQ(out16[0], static_cast<std::int16_t>(0.5f * c.left * 32767.0f)) << c.channel;
    }
}

TEST(AudioConversion, EightChannelToneMatchesFfmpegPanDownmix) {
    TempDir dir;
    const std::string tone = (dir / "tone.raw").string();
    const std::string mixed = (dir / "mixed.raw").string();
    // Eight tones of their own frequencies, in the console's default order.
    std::string exprs;
    for (int ch = 0; ch < 8; ++ch) {
        // The frequencies run from 200 to 970 Hz, so a swapped channel changes the mix. At 0.15
        // each, an output side peaks below 0.15 * 3.63, about 0.54, and stays clear of clipping.
        exprs += (ch ? "|" : "") + std::string("0.15*sin(2*PI*") + std::to_string(200 + 110 * ch) + "*t)";
    }
    ProcessResult r = RunProcess({kFfmpeg, "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "aevalsrc=exprs=" + exprs + ":s=48000:d=0.2", "-f", "f32le", tone});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string c = "0.70710677";
    // The same weights as in the test above, written for ffmpeg. The equals sign matters: pan
    // applies these gains as given, while its other form, with a less-than sign, would rescale
    // them.
    const std::string pan = "pan=stereo|c0=c0+" + c + "*c2+0.5*c3+" + c + "*c4+" + c + "*c6|c1=c1+" + c + "*c2+0.5*c3+" +
                            c + "*c5+" + c + "*c7";
    // The raw file has no header, so sample type, rate and channel layout must be given again for
    // the input.
    r = RunProcess({kFfmpeg, "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", "48000", "-ch_layout", "7.1",
                    "-i", tone, "-af", pan, "-f", "f32le", mixed});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::uint8_t> in_bytes = ReadBytes(tone);
    const std::vector<std::uint8_t> ref_bytes = ReadBytes(mixed);
    // An input frame is 8 floats, 32 bytes, and a stereo frame is 2 floats, 8 bytes. The size
    // check below also keeps the copy into ref within its bounds.
    const std::size_t frames = in_bytes.size() / 32;
    ASSERT_EQ(ref_bytes.size(), frames * 8);
    std::vector<float> in(frames * 8), ref(frames * 2), out(frames * 2);
    std::memcpy(in.data(), in_bytes.data(), in_bytes.size());
    std::memcpy(ref.data(), ref_bytes.data(), ref_bytes.size());
    ConvertBuffer(Unity(8, 2, true), in.data(), static_cast<std::uint32_t>(frames), out.data());
    float worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        worst = std::max(worst, std::fabs(out[i] - ref[i]));
    }
    // The two mixers may add in a different order, so the comparison allows for float rounding.
    EXPECT_LT(worst, 1e-5f);
}

} // namespace
